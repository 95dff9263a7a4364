// The service's byte buffer: an owned copy of some bytes, wiped when it is freed or
// replaced (it carries PACs and keys as well as plain data).
#pragma once

#include <cstdint>
#include <cstring>

#include "collections/dcfPrimitiveArray.h"

class SuppBuffer {
  public:
    SuppBuffer() = default;
    SuppBuffer(const void* data, uint32_t length) { Make(data, length); }

    // Copies length bytes; 0 bytes (or no data) leaves the buffer empty.
    void Make(const void* data, uint32_t length) {
        if (data == nullptr || length == 0) {
            Free();
            return;
        }
        bytes_.Assign(static_cast<const byte*>(data), length);
    }
    void Free() { bytes_.Clear(); }

    const uint8_t* Data() const { return bytes_.GetSize() != 0 ? bytes_.GetData() : nullptr; }
    uint32_t Length() const { return bytes_.GetSize(); }
    bool Empty() const { return bytes_.GetSize() == 0; }

    friend bool operator==(const SuppBuffer& a, const SuppBuffer& b) {
        return a.Length() == b.Length() &&
               (a.Length() == 0 || std::memcmp(a.Data(), b.Data(), a.Length()) == 0);
    }

  private:
    dcfSecureByteArray bytes_;
};
