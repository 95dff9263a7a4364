// The crypto family: configuration is only stored here; it is parsed when an identity
// applies it.
#include "vzlibCrypto.h"

#include <new>

vzlibCrypto::~vzlibCrypto() {
    while (vzlibCert* c = m_certs.RemoveHead()) c->Release();
    while (vzlibCertFile* f = m_certFiles.RemoveHead()) f->Release();
}

int vzlibCreateCrypto(vzlibCrypto** out) {
    *out = new (std::nothrow) vzlibCrypto;
    return *out != nullptr ? vzlibOk : vzlibErrNoMemory;
}

int vzlibCryptoAddRef(vzlibCrypto* crypto) {
    crypto->AddRef();
    return vzlibOk;
}

int vzlibCryptoRelease(vzlibCrypto* crypto) {
    crypto->Release();
    return vzlibOk;
}

int vzlibCryptoAddCipherSuite(vzlibCrypto* crypto, uint16_t suite) {
    crypto->m_suites.Add(suite);
    return vzlibOk;
}

int vzlibCryptoAddCaCertificate(vzlibCrypto* crypto, int format, const uint8_t* bytes, uint32_t length) {
    crypto->m_certs.AddTail(new vzlibCert(format, bytes, length));
    return vzlibOk;
}

int vzlibCryptoAddCaCertificateFile(vzlibCrypto* crypto, int format, const char* path) {
    crypto->m_certFiles.AddTail(new vzlibCertFile(format, path));
    return vzlibOk;
}

int vzlibCryptoSetCaFile(vzlibCrypto* crypto, int format, const char* path) {
    crypto->m_nCaFormat = format;
    crypto->m_caPath = path;
    return vzlibOk;
}

int vzlibCryptoSetDhParameters(vzlibCrypto* crypto, const uint8_t* prime, uint32_t prime_length,
                               const uint8_t* generator, uint32_t generator_length) {
    crypto->m_dhPrime.Assign(prime, prime_length);
    crypto->m_dhGenerator.Assign(generator, generator_length);
    crypto->m_nEmptyDh = 0;
    return vzlibOk;
}

int vzlibCryptoResetDhParameters(vzlibCrypto* crypto, int flag) {
    crypto->m_dhPrime.SetSize(0);
    crypto->m_dhGenerator.SetSize(0);
    crypto->m_nEmptyDh = flag;
    return vzlibOk;
}

int vzlibCryptoSetSessionCacheMode(vzlibCrypto* crypto, int mode) {
    crypto->m_nSessionCacheMode = mode;
    return vzlibOk;
}

int vzlibCryptoApply(vzlibCrypto*) { return vzlibOk; }

int vzlibCertAddRef(vzlibCert* cert) {
    cert->AddRef();
    return vzlibOk;
}

int vzlibCertRelease(vzlibCert* cert) {
    cert->Release();
    return vzlibOk;
}

const uint8_t* vzlibCertGetData(vzlibCert* cert) { return cert->m_data.GetData(); }

uint32_t vzlibCertGetLength(vzlibCert* cert) { return cert->m_data.GetSize(); }
