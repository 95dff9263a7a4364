// AES-128 in CBC mode over the crypto dependency's AES: the encrypted attribute data of
// EAP-SIM and EAP-AKA.
#pragma once

#include <cstddef>
#include <cstdint>

#include <openssl/aes.h>

#include "dcf/dcfPrimitiveTypes.h"

class dcfAES {
  public:
    static constexpr size_t kBlockSize = 16;
    static constexpr size_t kKeySize = 16;

    dcfAES() = default;  // no key until SetEncryptKey or SetDecryptKey
    dcfAES(const dcfAES&) = delete;
    dcfAES& operator=(const dcfAES&) = delete;
    // The key schedule is wiped when the object goes.
    ~dcfAES();

    void SetEncryptKey(const byte* key);
    void SetDecryptKey(const byte* key);
    // CBC over n bytes in the direction of the key set last, with a private copy of the IV
    // (the caller's is not changed). n must be a multiple of 16: a length taken from a
    // received message is checked by the caller before it gets here.
    void CBC(byte* out, const byte* iv, const byte* in, size_t n);

    // One-shot forms with an object of their own.
    static void DecryptCBC(byte* out, const byte* iv, const byte* key, const byte* in, size_t n);
    static void EncryptCBC(byte* out, const byte* iv, const byte* key, const byte* in, size_t n);

  private:
    AES_KEY m_key;
    int32_t m_nDirection = AES_ENCRYPT;  // AES_ENCRYPT (1) or AES_DECRYPT (0)
};
