// What the TLS library's tests share: the started library, PEM and DER of the test PKI, and
// small owners for the library's handles.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "test_pki.h"
#include "vzlib.h"

namespace vzlib_test {

using Bytes = std::vector<uint8_t>;

inline Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

struct CryptoRelease {
    void operator()(vzlibCrypto* c) const { vzlibCryptoRelease(c); }
};
struct IdentityRelease {
    void operator()(vzlibIdentity* i) const { vzlibIdentityRelease(i); }
};
using CryptoPtr = std::unique_ptr<vzlibCrypto, CryptoRelease>;
using IdentityPtr = std::unique_ptr<vzlibIdentity, IdentityRelease>;

inline CryptoPtr make_crypto() {
    vzlibCrypto* c = nullptr;
    EXPECT_EQ(vzlibCreateCrypto(&c), vzlibOk);
    return CryptoPtr(c);
}

inline IdentityPtr make_identity(vzlibCrypto* crypto, bool server) {
    vzlibIdentity* id = nullptr;
    const int rc =
        server ? vzlibCryptoCreateServerIdentity(crypto, &id) : vzlibCryptoCreateClientIdentity(crypto, &id);
    EXPECT_EQ(rc, vzlibOk);
    return IdentityPtr(id);
}

// Every test runs with the library started.
class LibraryTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(vzlibInitialize(), vzlibOk); }
    void TearDown() override { vzlibCleanup(); }
};

}  // namespace vzlib_test
