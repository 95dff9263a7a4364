// HMAC (RFC 2104) over the library's hashes: dcfHMAC<dcfSHA1, 64u> and dcfHMAC<dcfMD5, 64u>.
//
// Calling order: SetKey, then for each message Init, Update any number of times, Final.
// After Final the same object MACs the next message with the same key from Init again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "crypto/dcfHashWipe.h"
#include "crypto/dcfMD5.h"
#include "crypto/dcfSHA1.h"

template <class HASH, unsigned BLOCK>
class dcfHMAC {
  public:
    static constexpr size_t kDigestSize = HASH::kDigestSize;
    static_assert(BLOCK >= HASH::kDigestSize, "a hashed key must fit the key block");

    dcfHMAC() = default;
    // The pads and every state that absorbed them are derived from the key: wiped here.
    virtual ~dcfHMAC() {
        dcfHashWipe(m_innerPad, sizeof(m_innerPad));
        dcfHashWipe(m_outerPad, sizeof(m_outerPad));
    }
    dcfHMAC(const dcfHMAC&) = default;
    dcfHMAC& operator=(const dcfHMAC&) = default;

    // Builds both pads from a key of n bytes; a key longer than BLOCK is hashed first.
    void SetKey(const void* key, size_t n) {
        uint8_t block[BLOCK];
        memset(block, 0, sizeof(block));
        if (n <= BLOCK) {
            if (n > 0) memcpy(block, key, n);
        } else {
            HASH::Digest(block, key, n);
        }
        for (unsigned i = 0; i < BLOCK; ++i) {
            m_innerPad[i] = block[i] ^ 0x36;
            m_outerPad[i] = block[i] ^ 0x5C;
        }
        dcfHashWipe(block, sizeof(block));
        // Both pads are hashed once per key; Init starts each message from these states.
        m_innerKeyed.Init();
        m_innerKeyed.Update(m_innerPad, BLOCK);
        m_outerKeyed.Init();
        m_outerKeyed.Update(m_outerPad, BLOCK);
    }

    // Starts a message: the inner hash has absorbed the inner pad, the outer hash the outer.
    void Init() {
        m_inner = m_innerKeyed;
        m_outer = m_outerKeyed;
    }

    void Update(const void* data, size_t n) { m_inner.Update(data, n); }

    // Writes the MAC (the hash's digest size); out holds the inner digest meanwhile.
    void Final(void* out) {
        m_inner.Final(out);
        m_outer.Update(out, kDigestSize);
        m_outer.Final(out);
    }

  private:
    uint8_t m_innerPad[BLOCK];  // key block XOR 0x36
    uint8_t m_outerPad[BLOCK];  // key block XOR 0x5C
    HASH m_inner;
    HASH m_outer;
    HASH m_innerKeyed;  // after the inner pad
    HASH m_outerKeyed;  // after the outer pad
};

using dcfHmacSha1Context = dcfHMAC<dcfSHA1, 64u>;
using dcfHmacMd5Context = dcfHMAC<dcfMD5, 64u>;

// One-shot MACs on a given object: SetKey, Init, Update and Final.
void dcfHmacSha1(dcfHMAC<dcfSHA1, 64u>& hmac, const void* key, size_t keyLength, const void* data,
                 size_t dataLength, void* out);
void dcfHmacMd5(dcfHMAC<dcfMD5, 64u>& hmac, const void* key, size_t keyLength, const void* data,
                size_t dataLength, void* out);

extern template class dcfHMAC<dcfSHA1, 64u>;
extern template class dcfHMAC<dcfMD5, 64u>;
