#pragma once

#include <stdint.h>
#include <string.h>

#include <new>
#include <vector>

// A zero-filled byte buffer that is overwritten before it is given up: requests and
// configuration messages carry keys and credentials.
class TI_WipedBuffer {
  public:
    TI_WipedBuffer() = default;
    TI_WipedBuffer(const TI_WipedBuffer&) = delete;
    TI_WipedBuffer& operator=(const TI_WipedBuffer&) = delete;
    ~TI_WipedBuffer() {
        if (!bytes_.empty()) explicit_bzero(bytes_.data(), bytes_.size());
    }

    // False when the memory cannot be had.
    bool allocate(size_t n) {
        try {
            bytes_.assign(n, 0);
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }
    uint8_t* data() { return bytes_.data(); }
    size_t size() const { return bytes_.size(); }

  private:
    std::vector<uint8_t> bytes_;
};
