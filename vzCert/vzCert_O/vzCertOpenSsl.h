// OpenSSL helpers of the key operations: provider start-up and owned PKCS#12 bag lists.
#pragma once

#include <openssl/pkcs12.h>

#include "collections/dcfPrimitiveArray.h"

// Makes the providers the library needs available (the legacy one for RC2-40 bags) before
// any key is opened or exported; cheap after the first call.
void vzCertStartProviders();

// A list of safe bags, freed with its bags.
class vzCertSafeBags {
  public:
    vzCertSafeBags() : m_p(sk_PKCS12_SAFEBAG_new_null()) {}
    ~vzCertSafeBags() { sk_PKCS12_SAFEBAG_pop_free(m_p, PKCS12_SAFEBAG_free); }
    vzCertSafeBags(const vzCertSafeBags&) = delete;
    vzCertSafeBags& operator=(const vzCertSafeBags&) = delete;
    // Takes the bag over, or frees it when it cannot be added.
    bool Push(PKCS12_SAFEBAG* bag) {
        if (m_p != nullptr && sk_PKCS12_SAFEBAG_push(m_p, bag) > 0) return true;
        PKCS12_SAFEBAG_free(bag);
        return false;
    }
    STACK_OF(PKCS12_SAFEBAG) * Get() const { return m_p; }

  private:
    STACK_OF(PKCS12_SAFEBAG) * m_p;
};

// A list of safes (PKCS#7 contents), freed with its safes.
class vzCertSafes {
  public:
    vzCertSafes() : m_p(sk_PKCS7_new_null()) {}
    ~vzCertSafes() { sk_PKCS7_pop_free(m_p, PKCS7_free); }
    vzCertSafes(const vzCertSafes&) = delete;
    vzCertSafes& operator=(const vzCertSafes&) = delete;
    bool Push(PKCS7* safe) {
        if (m_p != nullptr && sk_PKCS7_push(m_p, safe) > 0) return true;
        PKCS7_free(safe);
        return false;
    }
    STACK_OF(PKCS7) * Get() const { return m_p; }

  private:
    STACK_OF(PKCS7) * m_p;
};

// The DER of p12, through a memory BIO.
bool vzCertEncodePkcs12(PKCS12* p12, dcfPrimitiveArray<byte>& out);
