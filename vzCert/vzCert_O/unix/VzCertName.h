// A distinguished name: text and DER forms and comparison of one X.509 name.
#pragma once

#include <openssl/x509.h>

#include "dcf/dcfcom.h"
#include "vzCertInterfaces.h"

// The free routines behind the name object.
//
// Parses ";"-separated KEY=value parts (E and S stand for emailAddress and ST) into a new
// name whose entries come in the reverse order of the text; NULL when the text does not
// parse. An empty text gives a name without entries.
X509_NAME* vzCertNameParse(BSTR text);
// 0 when the names are equal, else a signed difference.
int vzCertNameCompare(const X509_NAME* a, const X509_NAME* b);

class CVzCertName : public CComObjectRootEx<CComMultiThreadModel>,
                    public IVzCertName,
                    public IVzCert_ONamePrivate {
  public:
    ~CVzCertName();

    HRESULT GetString(BSTR* text) override;
    HRESULT SetString(BSTR text) override;
    HRESULT SetDER(const byte* der, uint32_t length) override;
    HRESULT GetDER(byte* buffer, uint32_t capacity, uint32_t* length) override;
    HRESULT Compare(IVzCertName* other, int32_t* match) override;
    HRESULT get_Reserved(int32_t* value) override;

    const X509_NAME* Name() const { return m_pName; }

  private:
    void Replace(X509_NAME* name);

    X509_NAME* m_pName = nullptr;
};
