// The crypto dependency marks its low-level AES calls deprecated; this unit is where the
// system deliberately uses them.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "crypto/dcfAES.h"

#include "dcf/dcfAssert.h"

dcfAES::~dcfAES() { dcfSecureZero(&m_key, sizeof m_key); }

void dcfAES::SetEncryptKey(const byte* key) {
    AES_set_encrypt_key(key, 128, &m_key);
    m_nDirection = AES_ENCRYPT;
}

void dcfAES::SetDecryptKey(const byte* key) {
    AES_set_decrypt_key(key, 128, &m_key);
    m_nDirection = AES_DECRYPT;
}

void dcfAES::CBC(byte* out, const byte* iv, const byte* in, size_t nSize) {
    dcfAssert(nSize % AES_BLOCK_SIZE == 0);
    // The CBC function advances the IV it is given; the caller's stays as it was.
    byte ivCopy[AES_BLOCK_SIZE];
    std::memcpy(ivCopy, iv, sizeof ivCopy);
    AES_cbc_encrypt(in, out, nSize, &m_key, ivCopy, m_nDirection);
    dcfSecureZero(ivCopy, sizeof ivCopy);
}

void dcfAES::DecryptCBC(byte* out, const byte* iv, const byte* key, const byte* in, size_t n) {
    dcfAES aes;
    aes.SetDecryptKey(key);
    aes.CBC(out, iv, in, n);
}

void dcfAES::EncryptCBC(byte* out, const byte* iv, const byte* key, const byte* in, size_t n) {
    dcfAES aes;
    aes.SetEncryptKey(key);
    aes.CBC(out, iv, in, n);
}
