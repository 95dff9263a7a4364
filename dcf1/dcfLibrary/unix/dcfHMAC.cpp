/*
 * Instantiates the HMAC template for SHA-1 and MD5 with 64-byte blocks, and wraps each in a
 * one-call form. Both forms share OneShot, which sets the key on the caller's object, starts it,
 * feeds the data and writes the result to out.
 */
#include "crypto/dcfHMAC.h"

template class dcfHMAC<dcfSHA1, 64u>;
template class dcfHMAC<dcfMD5, 64u>;

namespace {

template <class HMAC>
void OneShot(HMAC& hmac, const void* key, size_t keyLength, const void* data, size_t dataLength, void* out) {
    hmac.SetKey(key, keyLength);
    hmac.Init();
    hmac.Update(data, dataLength);
    hmac.Final(out);
}

}  // namespace

void dcfHmacSha1(dcfHMAC<dcfSHA1, 64u>& hmac, const void* key, size_t keyLength, const void* data,
                 size_t dataLength, void* out) {
    OneShot(hmac, key, keyLength, data, dataLength, out);
}

void dcfHmacMd5(dcfHMAC<dcfMD5, 64u>& hmac, const void* key, size_t keyLength, const void* data,
                size_t dataLength, void* out) {
    OneShot(hmac, key, keyLength, data, dataLength, out);
}
