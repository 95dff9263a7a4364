// The crypto object (configuration shared by identities) and the certificate nodes it keeps.
#pragma once

#include <cstdint>

#include "collections/dcfList.h"
#include "collections/dcfNull.h"
#include "collections/dcfPrimitiveArray.h"
#include "dcf/dcfRefCount.h"
#include "strings/dcfDumbString.h"
#include "vzlib.h"

// A certificate held in memory: a trusted CA of a crypto object, or a peer certificate
// handed to the caller.
class vzlibCert : public dcfListNode<dcfNull<0>>, public dcfRefCount {
  public:
    vzlibCert(int format, const uint8_t* bytes, uint32_t length) : m_nFormat(format), m_data(bytes, length) {}

    int m_nFormat;
    dcfPrimitiveArray<byte> m_data;
};

// A trusted CA certificate file of a crypto object.
class vzlibCertFile : public dcfListNode<dcfNull<0>>, public dcfRefCount {
  public:
    vzlibCertFile(int format, const char* path) : m_nFormat(format), m_path(path) {}

    int m_nFormat;
    dcfDumbStringImp<char> m_path;
};

class vzlibCrypto : public dcfRefCount {
  public:
    vzlibCrypto() = default;
    ~vzlibCrypto() override;

    int m_nCaFormat = 0;
    dcfDumbStringImp<char> m_caPath;
    dcfPrimitiveArray<uint16_t> m_suites;
    dcfList<dcfNull<0>, vzlibCert> m_certs;
    dcfList<dcfNull<0>, vzlibCertFile> m_certFiles;
    dcfPrimitiveArray<byte> m_dhPrime;
    dcfPrimitiveArray<byte> m_dhGenerator;
    int m_nEmptyDh = 0;
    int m_nSessionCacheMode = 0;
};
