#include "dcf/dcfRefCount.h"

#include "dcf/os.h"

int32_t dcfRefCount::AddRef() { return os_interlocked_increment(&count); }

// The decision to destroy is taken on the value of the locked step, so exactly one
// caller sees 0.
int32_t dcfRefCount::Release() {
    int32_t n = os_interlocked_decrement(&count);
    if (n == 0) delete this;
    return n;
}
