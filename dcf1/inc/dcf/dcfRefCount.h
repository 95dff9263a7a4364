// The counter base of every shared object of the supplicant. A counted object lives as
// long as somebody holds a reference; the Release that brings the count to 0 destroys it
// through its virtual destructor. Nobody deletes a counted object directly.
#pragma once

#include <cstdint>

class dcfRefCount {
  public:
    // The creator's reference: a new object starts with count 1.
    dcfRefCount() = default;
    // Does nothing else; it does not check the count.
    virtual ~dcfRefCount() = default;
    dcfRefCount(const dcfRefCount&) = delete;
    dcfRefCount& operator=(const dcfRefCount&) = delete;

    // Both move the count under the process-wide lock and return the new value.
    virtual int32_t AddRef();
    virtual int32_t Release();

    // The count as last written; for diagnostics and tests.
    int32_t GetRefCount() const { return count; }

  protected:
    int32_t count = 1;
};
