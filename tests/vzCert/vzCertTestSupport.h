// Shared helpers of the certificate library's tests: certificate objects made straight from
// the test PKI, captured console text, and a store directory tree in a temporary root.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "VzCert.h"
#include "clients/dcfComClient.h"
#include "dcf/dcfcom.h"
#include "test_pki.h"
#include "temp_root.h"

namespace vzcert_test {

// A certificate object holding a copy of the certificate, as a store would make it.
inline dcfComPtr<CComObject<CVzCert>> MakeCert(X509* x) {
    dcfComPtr<CComObject<CVzCert>> cert;
    dcfCreateInstance(&cert);
    cert->Attach(X509_dup(x));
    return cert;
}

inline std::vector<uint8_t> Der(X509* x) {
    unsigned char* p = nullptr;
    const int n = i2d_X509(x, &p);
    std::vector<uint8_t> out(p, p + n);
    OPENSSL_free(p);
    return out;
}

inline std::string Narrow(BSTR s) {
    std::string out;
    for (uint32_t i = 0; i < SysStringLen(s); ++i) out += char(s[i] & 0xFF);
    return out;
}

// Standard output of one statement.
template <class F>
std::string Stdout(F f) {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}
template <class F>
std::string Stderr(F f) {
    testing::internal::CaptureStderr();
    f();
    return testing::internal::GetCapturedStderr();
}

// A temporary root with the store directories my, ca and root, made the working directory
// for the fixture's life (stores are found relative to it).
struct StoreRoot {
    vexa_test::TempRoot root{"vzcert", {"my", "ca", "root"}};
    std::string old;
    StoreRoot() {
        char buf[4096];
        old = getcwd(buf, sizeof buf) ? buf : "/";
        EXPECT_EQ(chdir(root.dir.c_str()), 0);
    }
    ~StoreRoot() { EXPECT_EQ(chdir(old.c_str()), 0); }
    std::string Path(const std::string& rel) const { return root.dir + "/" + rel; }
};

}  // namespace vzcert_test
