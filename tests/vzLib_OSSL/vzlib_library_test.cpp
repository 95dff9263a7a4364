// Start and stop of the library, the debug lines of the error queue and DH generation.
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <cstring>

#include "vzlibStartup.h"
#include "vzlib_test_util.h"

namespace {

TEST(VzlibStartStop, OnlyTheFirstStartAndTheLastStopTouchOpenSsl) {
    ASSERT_EQ(vzlibThreadLockCount(), 0);
    // A stop without a start drives the count below zero and sets nothing up or down.
    EXPECT_EQ(vzlibCleanup(), vzlibOk);
    EXPECT_EQ(vzlibInitialize(), vzlibOk);  // back to 0
    EXPECT_EQ(vzlibThreadLockCount(), 0);

    EXPECT_EQ(vzlibInitialize(), vzlibOk);  // 0 -> 1: set up
    EXPECT_EQ(vzlibThreadLockCount(), CRYPTO_num_locks());
    vzlibLockingCallback(CRYPTO_LOCK, 0, nullptr, 0);
    vzlibLockingCallback(0, 0, nullptr, 0);
    EXPECT_EQ(vzlibThreadLockTaken(0), 1u);
    EXPECT_EQ(vzlibInitialize(), vzlibOk);  // a second start sets nothing up again
    EXPECT_EQ(vzlibThreadLockTaken(0), 1u);
    EXPECT_EQ(vzlibCleanup(), vzlibOk);
    EXPECT_EQ(vzlibThreadLockCount(), CRYPTO_num_locks());
    EXPECT_EQ(vzlibCleanup(), vzlibOk);  // 1 -> 0: torn down
    EXPECT_EQ(vzlibThreadLockCount(), 0);

    // A restart after a full stop sets everything up again, counters from 0, and works.
    EXPECT_EQ(vzlibInitialize(), vzlibOk);
    EXPECT_EQ(vzlibThreadLockTaken(0), 0u);
    vzlibCrypto* crypto = nullptr;
    ASSERT_EQ(vzlibCreateCrypto(&crypto), vzlibOk);
    vzlibIdentity* id = nullptr;
    EXPECT_EQ(vzlibCryptoCreateClientIdentity(crypto, &id), vzlibOk);
    EXPECT_EQ(vzlibIdentityApply(id), vzlibOk);
    vzlibIdentityRelease(id);
    vzlibCryptoRelease(crypto);
    EXPECT_EQ(vzlibCleanup(), vzlibOk);
}

TEST(VzlibStartStop, LegacyAlgorithmsAreThereAfterStart) {
    ASSERT_EQ(vzlibInitialize(), vzlibOk);
    for (const char* name : {"MD4", "RC2-40-CBC", "DES-ECB"}) {
        EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
        EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, name, nullptr);
        EXPECT_TRUE(md != nullptr || c != nullptr) << name;
        EVP_MD_free(md);
        EVP_CIPHER_free(c);
    }
    vzlibCleanup();
}

class VzlibErrorText : public vzlib_test::LibraryTest {
  protected:
    void SetUp() override {
        LibraryTest::SetUp();
        ERR_clear_error();
    }
    void TearDown() override {
        ERR_clear_error();
        LibraryTest::TearDown();
    }
    static void Push(const char* file, int line, int lib, int reason) {
        ERR_new();
        ERR_set_debug(file, line, "f");
        ERR_set_error(lib, reason, nullptr);
    }
};

TEST_F(VzlibErrorText, LinesFollowTheQueueAndLeaveItAsItWas) {
    const struct {
        const char* file;
        int line;
        int lib, reason;
        const char* expect;
    } cases[] = {
        {"..\\crypto\\pem\\pem_lib.c", 7, ERR_LIB_PEM, PEM_R_BAD_PASSWORD_READ,
         "debug message 'bad password read' (pem_lib:7:1)\n"},
        {"../ssl/ssl_rsa.c", 12, ERR_LIB_SSL, SSL_R_NO_CERTIFICATE_ASSIGNED,
         "debug message 'no certificate assigned' (../ssl/ssl_rsa:12:2)\n"},
        {"ssl_lib.c", 30, ERR_LIB_SSL, 176, "debug message (ssl_lib:30:3)\n"},
        {"noext", 4, ERR_LIB_SSL, 178, "debug message (noext:4:4)\n"},
        {nullptr, 0, ERR_LIB_PEM, PEM_R_NO_START_LINE, "debug message 'no start line' (5)\n"},
        {nullptr, 0, ERR_LIB_SSL, 176, "debug message (6)\n"},
    };
    for (const auto& c : cases) Push(c.file, c.line, c.lib, c.reason);
    char buf[256];
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::memset(buf, 0, sizeof buf);
        const int rc =
            i == 0 ? vzlibGetFirstErrorText(buf, sizeof buf) : vzlibGetNextErrorText(buf, sizeof buf);
        EXPECT_EQ(rc, vzlibOk) << i;
        EXPECT_STREQ(buf, cases[i].expect) << i;
    }
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(vzlibGetNextErrorText(buf, sizeof buf), vzlibErrNoMoreErrors);
    EXPECT_EQ(buf[0], 'x');
    // Reading took nothing off the queue: a new first line starts over.
    EXPECT_NE(ERR_peek_error(), 0u);
    EXPECT_EQ(vzlibGetFirstErrorText(buf, sizeof buf), vzlibOk);
    EXPECT_STREQ(buf, cases[0].expect);
}

TEST_F(VzlibErrorText, RefusedBuffersAndAnEmptyQueue) {
    char buf[64];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(vzlibGetFirstErrorText(buf, sizeof buf), vzlibErrNoMoreErrors);
    EXPECT_EQ(vzlibGetNextErrorText(buf, sizeof buf), vzlibErrNoMoreErrors);
    EXPECT_EQ(buf[0], 'x');
    Push("a.c", 1, ERR_LIB_PEM, PEM_R_NO_START_LINE);
    EXPECT_EQ(vzlibGetFirstErrorText(nullptr, 64), vzlibFailure);
    EXPECT_EQ(vzlibGetFirstErrorText(buf, 10), vzlibFailure);  // the line does not fit
}

struct Progress {
    static int calls;
    static void Count(int, int) { ++calls; }
};
int Progress::calls = 0;

TEST_F(VzlibErrorText, DhPrimeGeneration) {
    const uint8_t three = 3, two = 2;
    uint8_t prime[64];
    uint32_t length = 0;
    EXPECT_EQ(vzlibGenerateDhPrime(512, &three, 1, nullptr, prime, sizeof prime, &length),
              vzlibErrDhGenerator);
    EXPECT_EQ(length, 0u);

    Progress::calls = 0;
    ASSERT_EQ(vzlibGenerateDhPrime(512, &two, 1, Progress::Count, prime, sizeof prime, &length), vzlibOk);
    EXPECT_EQ(length, 64u);
    EXPECT_GT(Progress::calls, 0);
    EXPECT_NE(prime[0] & 0x80, 0);  // a full 512-bit number
    BIGNUM* p = BN_bin2bn(prime, int(length), nullptr);
    EXPECT_EQ(BN_check_prime(p, nullptr, nullptr), 1);
    BN_free(p);

    uint8_t small[10];
    EXPECT_EQ(vzlibGenerateDhPrime(512, &two, 1, nullptr, small, sizeof small, &length),
              vzlibErrBufferTooSmall);
    EXPECT_EQ(length, 64u);
}

}  // namespace
