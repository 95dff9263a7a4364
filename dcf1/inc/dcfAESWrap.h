// The AES key unwrap of RFC 3394 (index form of section 2.2.2): the Key Data of EAPOL-Key
// frames of descriptor version 2, WPA group keys and the fast-handoff group key. Only
// unwrapping is provided.
#pragma once

#include <cstdint>

#include <openssl/aes.h>

#include "dcf/dcfPrimitiveTypes.h"

class dcfAESWrap {
  public:
    static constexpr uint32_t kSemiblock = 8;

    dcfAESWrap() = default;  // no key until SetKey
    dcfAESWrap(const dcfAESWrap&) = delete;
    dcfAESWrap& operator=(const dcfAESWrap&) = delete;
    // The key-encryption key's schedule is wiped when the object goes.
    ~dcfAESWrap();

    // Key-encryption key of nSize bytes: 16, 24 or 32.
    void SetKey(const byte* key, uint32_t nSize);

    // Unwraps the n + 8 bytes at in into the n-byte key at out. iv is the expected 8-byte
    // initial value, or NULL for the default A6A6A6A6A6A6A6A6. True, and out written, only
    // when n is a positive multiple of 8 and the integrity check holds; otherwise false and
    // out untouched.
    bool Unwrap(byte* out, uint32_t n, const byte* in, const byte* iv);

  private:
    AES_KEY m_key;
};
