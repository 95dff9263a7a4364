// Toolkit memory: a size header in front of every block, so that VZSTK_Free can wipe what
// it releases.
#include "vzstk_memory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "dcf/dcfPrimitiveTypes.h"

namespace {

constexpr uint32_t kOutOfMemory = 0x80004005;
// The header keeps the size and the block's alignment.
constexpr size_t kHeader = alignof(std::max_align_t);
static_assert(kHeader >= sizeof(size_t));

std::atomic<void (*)(const void*, size_t)> g_freeHook{nullptr};

void* Allocate(size_t size) {
    if (size == 0) return nullptr;
    auto* base = static_cast<byte*>(std::malloc(kHeader + size));
    if (base == nullptr) return nullptr;
    std::memcpy(base, &size, sizeof size);
    return base + kHeader;
}

}  // namespace

void VZSTK_SetFreeHookForTest(void (*hook)(const void*, size_t)) { g_freeHook = hook; }

extern "C" {

uint32_t VZSTK_Alloc(uint32_t size, void** out) {
    *out = Allocate(size);
    return size != 0 && *out == nullptr ? kOutOfMemory : 0;
}

uint32_t VZSTK_Free(void* p) {
    if (p == nullptr) return 0;
    byte* base = static_cast<byte*>(p) - kHeader;
    size_t size;
    std::memcpy(&size, base, sizeof size);
    dcfSecureZero(p, size);
    if (auto hook = g_freeHook.load()) hook(p, size);
    std::free(base);
    return 0;
}

uint32_t VZSTK_AllocString(const char* text, char** out) {
    const size_t n = text != nullptr ? std::strlen(text) : 0;
    *out = static_cast<char*>(Allocate(n + 1));
    if (*out == nullptr) return kOutOfMemory;
    if (n != 0) std::memcpy(*out, text, n);
    (*out)[n] = '\0';
    return 0;
}

uint32_t VZSTK_SetBuffer(VZSTK_BUFFER* buffer, const void* data, uint32_t length) {
    buffer->pData = static_cast<uint8_t*>(Allocate(length));
    buffer->nLength = buffer->pData != nullptr ? length : 0;
    if (length != 0 && buffer->pData == nullptr) return kOutOfMemory;
    if (length != 0) {
        if (data != nullptr)
            std::memcpy(buffer->pData, data, length);
        else
            std::memset(buffer->pData, 0, length);
    }
    return 0;
}
}
