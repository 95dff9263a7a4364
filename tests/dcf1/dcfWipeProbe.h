// A test seam on the array forms of new and delete, to show that the wiping containers
// really overwrite secrets before their memory is given back, and to make an allocation
// fail on purpose.
//
// While a WipeProbe is alive, every block the array form of new hands out is filled with
// kFreshByte, and every such block that reaches the array form of delete is searched for
// the probe's secret byte before it is freed.
#pragma once

#include <cstddef>

namespace dcftest {

constexpr unsigned char kFreshByte = 0xA5;

class WipeProbe {
  public:
    explicit WipeProbe(unsigned char secret);
    ~WipeProbe();
    WipeProbe(const WipeProbe&) = delete;
    WipeProbe& operator=(const WipeProbe&) = delete;

    // Blocks taken while the probe was alive and freed since.
    size_t Freed() const;
    // Of those, the blocks that still held the secret byte when they were freed.
    size_t Leaked() const;
};

// The next non-throwing array new of exactly this many bytes yields NULL.
void FailNextArrayNew(size_t bytes);

// False in a build whose sanitizer runtime brings its own array new and delete (clang's
// thread sanitizer, linked statically): the seam is not there, and the tests that need it
// skip.
bool ArrayNewSeam();

}  // namespace dcftest
