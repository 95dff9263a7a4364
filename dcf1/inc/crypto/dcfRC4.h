// RC4 key state over the crypto dependency's RC4. Users: the Key Data of EAPOL-Key frames
// of descriptor version 1 (the caller discards the first 256 key-stream bytes), dynamic
// WEP keys, the MS-CHAP password-change block and the fast-handoff group key.
#pragma once

#include <cstddef>
#include <cstdint>

#include <openssl/rc4.h>

#include "dcf/dcfPrimitiveTypes.h"

class dcfRC4 {
  public:
    dcfRC4() = default;  // unkeyed until SetKey
    dcfRC4(const dcfRC4&) = delete;
    dcfRC4& operator=(const dcfRC4&) = delete;
    // The key state is derived from the key: it is wiped when the object goes.
    ~dcfRC4();

    void SetKey(const byte* key, uint32_t n);
    // XORs n bytes of in with the next n key-stream bytes into out; the stream continues
    // across calls. out may equal in.
    void Crypt(byte* out, const byte* in, size_t n);

  private:
    RC4_KEY m_key;
};
