/*
 * Unless the seam is compiled out, array new and delete are replaced by forms that go through Take
 * and Give, which keep a header in front of the caller's bytes. Constructing a WipeProbe stores
 * the secret byte, zeroes both counters and turns probing on, so Take marks and fills blocks and
 * Give searches the marked ones. The state is global: a second probe restarts the counts of the
 * first.
 */
#include "dcfWipeProbe.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VEXA_NO_ARRAY_NEW_SEAM 1
#endif
#endif

namespace {

// Every block carries a header in front of it: its size and whether a probe saw it born.
struct alignas(16) BlockHeader {
    size_t size;
    uint32_t probed;
    uint32_t magic;
};
static_assert(sizeof(BlockHeader) == 16);

bool g_probing = false;
unsigned char g_secret = 0;
size_t g_freed = 0;
size_t g_leaked = 0;
size_t g_failSize = SIZE_MAX;

#ifndef VEXA_NO_ARRAY_NEW_SEAM
constexpr uint32_t kMagic = 0x57495045;

void* Take(size_t n) {
    // One byte is reserved even for n of 0, so h + 1 is the address of storage inside the block.
    auto* h = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + (n != 0 ? n : 1)));
    if (h == nullptr) return nullptr;
    h->size = n;
    h->probed = g_probing ? 1 : 0;
    h->magic = kMagic;
    if (g_probing) std::memset(h + 1, dcftest::kFreshByte, n);
    return h + 1;
}

void Give(void* p) {
    if (p == nullptr) return;
    BlockHeader* h = static_cast<BlockHeader*>(p) - 1;
    if (h->magic != kMagic) std::abort();
    // A block taken before the probe began has probed 0 and is freed without being counted.
    if (g_probing && h->probed) {
        ++g_freed;
        if (std::memchr(p, g_secret, h->size) != nullptr) ++g_leaked;
    }
    h->magic = 0;
    std::free(h);
}
#endif

}  // namespace

#ifndef VEXA_NO_ARRAY_NEW_SEAM
void* operator new[](size_t n) {
    void* p = Take(n);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
    // The setting is cleared on a match, so one armed failure hits one request and a retry of the
    // same size reaches Take.
    if (n == g_failSize) {
        g_failSize = SIZE_MAX;
        return nullptr;
    }
    return Take(n);
}
void operator delete[](void* p) noexcept { Give(p); }
void operator delete[](void* p, size_t) noexcept { Give(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Give(p); }
#endif

namespace dcftest {

WipeProbe::WipeProbe(unsigned char secret) {
    g_secret = secret;
    g_freed = g_leaked = 0;
    g_probing = true;
}
WipeProbe::~WipeProbe() { g_probing = false; }
size_t WipeProbe::Freed() const { return g_freed; }
size_t WipeProbe::Leaked() const { return g_leaked; }

void FailNextArrayNew(size_t bytes) { g_failSize = bytes; }

#ifdef VEXA_NO_ARRAY_NEW_SEAM
bool ArrayNewSeam() { return false; }
#else
bool ArrayNewSeam() { return true; }
#endif

}  // namespace dcftest
