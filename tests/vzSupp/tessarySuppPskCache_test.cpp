// The pass-phrase key: the reference vectors, the hexadecimal form and the cache's rule of
// deriving only when the pass phrase or the SSID changed.
#include "tessarySuppPskCache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tessarySuppNetworkInfo.h"

namespace {

std::string Hex(const byte* p, size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) s += {kDigits[p[i] >> 4], kDigits[p[i] & 15]};
    return s;
}

const byte* Bytes(const std::string& s) { return reinterpret_cast<const byte*>(s.data()); }

TEST(tessarySuppPskCache, PassPhraseVectors) {
    struct Case {
        const char* source;
        std::string passphrase, ssid;
        const char* psk;
    };
    const Case cases[] = {
        {"IEEE 802.11i H.4 test 1", "password", "IEEE",
         "f42c6fc52df0ebef9ebb4b90b38a5f902e83fe1b135a70e23aed762e9710a12e"},
        {"IEEE 802.11i H.4 test 2", "ThisIsAPassword", "ThisIsASSID",
         "0dc0d6eb90555ed6419756b9a15ec3e3209b63df707dd508d14581f8982721af"},
        {"IEEE 802.11i H.4 test 3", std::string(32, 'a'), std::string(32, 'Z'),
         "becb93866bb8c3832cb777c2f559807c8c59afcb6eae734885001300a981cc62"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        tessarySuppPskCache cache;
        byte key[32];
        ASSERT_TRUE(cache.Update(c.passphrase.c_str(), Bytes(c.ssid), uint32_t(c.ssid.size()), key));
        EXPECT_EQ(Hex(key, 32), c.psk);
    }
}

TEST(tessarySuppPskCache, DerivesOnlyWhenThePairChanges) {
    const std::string hex = "0dc0d6eb90555ed6419756b9a15ec3e3209b63df707dd508d14581f8982721AF";
    const std::string ssid = "ThisIsASSID", other = "ThisIsASSIE";
    struct Step {
        const char* name;
        std::string passphrase;  // "-": none given
        const std::string* ssid;
        bool accepted;
        uint32_t derivations;  // run by this step
        bool sameKey;          // the key handed out is the one of the step before
    };
    const Step steps[] = {
        {"64 hex digits are the key", hex, &ssid, true, 0, false},
        {"63 characters are derived", std::string(63, 'a'), &ssid, true, 1, false},
        {"the same pair again", std::string(63, 'a'), &ssid, true, 0, true},
        {"no pass phrase returns the cached key", "-", &ssid, true, 0, true},
        {"a changed SSID derives again", std::string(63, 'a'), &other, true, 1, false},
        {"64 characters, one not hexadecimal, are refused", hex.substr(0, 63) + "g", &ssid, false, 0, false},
        {"the refusal kept the previous pair", std::string(63, 'a'), &other, true, 0, true},
        {"a pass phrase of another hex length is derived", hex.substr(0, 62), &ssid, true, 1, false},
    };
    tessarySuppPskCache cache;
    std::string previous;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        const uint32_t before = tessarySuppPskCache::DerivationsForTest();
        byte key[32] = {};
        const char* pp = s.passphrase == "-" ? nullptr : s.passphrase.c_str();
        EXPECT_EQ(cache.Update(pp, Bytes(*s.ssid), uint32_t(s.ssid->size()), key), s.accepted);
        EXPECT_EQ(tessarySuppPskCache::DerivationsForTest() - before, s.derivations);
        if (!s.accepted) continue;
        EXPECT_EQ(Hex(key, 32) == previous, s.sameKey);
        previous = Hex(key, 32);
    }
    // The first step's key is the pass phrase itself, read as hexadecimal.
    tessarySuppPskCache direct;
    byte key[32];
    direct.Update(hex.c_str(), Bytes(ssid), uint32_t(ssid.size()), key);
    EXPECT_EQ(Hex(key, 32), "0dc0d6eb90555ed6419756b9a15ec3e3209b63df707dd508d14581f8982721af");
}

TEST(tessarySuppNetworkInfo, StartsEmptyAndTellsWpaOrRsn) {
    auto* info = new tessarySuppNetworkInfo;
    EXPECT_STREQ(info->GetPassphrase(), "");
    EXPECT_EQ(info->GetSsid().GetSize(), 0u);
    EXPECT_EQ(info->GetBssid()[5], 0);
    EXPECT_EQ(info->GetKeyType(), 0);
    for (int32_t mode : {-1, 0, 1, 2, 3, 4, 5}) {
        info->m_nAuthenticationMode = mode;
        EXPECT_EQ(info->IsWpaOrRsn(), mode == 3 || mode == 4) << mode;
    }
    EXPECT_EQ(info->Release(), 0);
}

}  // namespace
