// Arbitrary bytes as a certificate and as a distinguished name, as a server's chain or a
// store file would bring them: decoding either fails cleanly or yields an object whose
// every property text, usage check, thumbprint and export reads only what OpenSSL decoded.
#include <stdio.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>

#include "VzCert.h"
#include "dcf/dcfcom.h"
#include "unix/VzCertName.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The library's diagnostics would drown the fuzzer's own output.
    if (freopen("/dev/null", "w", stdout) == nullptr) abort();
    return 0;
}

namespace {

void Certificate(const uint8_t* data, size_t size) {
    dcfComPtr<CComObject<CVzCert>> cert;
    dcfCreateInstance(&cert);
    vzOpenSslCertContext decoded;
    if (!decoded.LoadDer(data, uint32_t(size))) return;
    cert->Attach(decoded.Detach());
    cert->DeriveFriendlyName();
    for (int32_t id = 0; id < 20; ++id) {
        BSTR text = nullptr;
        if (cert->GetPropertyString(id, &text) == VZ_CERT_S_OK && text == nullptr) abort();
        SysFreeString(text);
        int32_t value = 0;
        cert->GetPropertyLong(id, &value);
        uint32_t length = 0;
        cert->GetPropertyBytes(id, nullptr, 0, &length);
    }
    for (int32_t usage = 0; usage < 4; ++usage) {
        int16_t valid = 7;
        cert->CheckUsage(usage, &valid);
        if (valid != 0 && valid != -1) abort();
    }
    byte hash[20];
    uint32_t length = 0;
    cert->get_Hash(hash, sizeof hash, &length);
    uint32_t needed = 0;
    byte probe[1];
    if (cert->ExportCert(VZ_CERT_EXPORT_FORMAT_DER, nullptr, 0, probe, 0, &needed) == VZ_CERT_S_OK &&
        needed == 0)
        abort();
}

void Name(const uint8_t* data, size_t size) {
    dcfComPtr<CComObject<CVzCertName>> name;
    dcfCreateInstance(&name);
    if (name->SetDER(data, uint32_t(size)) != VZ_CERT_S_OK) return;
    BSTR text = nullptr;
    name->GetString(&text);
    // The text form parses again, whatever it holds.
    dcfComPtr<CComObject<CVzCertName>> again;
    dcfCreateInstance(&again);
    again->SetString(text);
    SysFreeString(text);
    uint32_t n = 0;
    byte buffer[64];
    name->GetDER(buffer, sizeof buffer, &n);
    int32_t match = -1;
    if (name->Compare(name, &match) != VZ_CERT_S_OK || match != 3) abort();
    again->Compare(name, &match);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Certificate(data, size);
    Name(data, size);
    return 0;
}
