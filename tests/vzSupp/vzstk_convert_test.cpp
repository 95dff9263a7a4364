// The host's link records turned into the link's own: network information, PMKID
// candidates and the UTF-8 copy of texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dcf/dcfcom.h"
#include "vzstk_convert.h"
#include "vzstk_trace.h"

namespace {

using Bytes = std::vector<uint8_t>;
Bytes Of(const dcfPrimitiveArray<byte>& a) { return Bytes(a.GetData(), a.GetData() + a.GetSize()); }

TEST(vzstkUtf8Copy, CutsAtTheFirstInvalidSequence) {
    const struct {
        const char* in;
        std::string out;
    } cases[] = {
        {nullptr, ""},          {"", ""},
        {"plain", "plain"},     {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
        {"pa\xffss", "pa"},     {"over\xc0\xaflong", "over"},
        {"cut\xe2\x82", "cut"},
    };
    for (const auto& c : cases) {
        const vzstkUtf8Copy copy(c.in);
        EXPECT_EQ(std::string(copy.c_str()), c.out);
        EXPECT_EQ(copy.GetLength(), c.out.size());
        EXPECT_EQ(copy.OrNull() == nullptr, c.out.empty());
    }
}

std::vector<std::string> g_errors;
void Sink(unsigned level, int, const char* text, const void*, int) {
    if (level == 1) g_errors.push_back(text);
}

TEST(vzstkConvertNetworkInfo, FieldsAndLength) {
    const Bytes ssid40(40, 'S'), req = {0x30, 1, 2}, ap = {0xDD, 4, 5, 6, 7, 8}, resp = {0x01};
    VZSTK_NETWORK_INFO full;
    std::memset(&full, 0, sizeof full);
    full.Length = sizeof full;
    full.AssociationType = 2;
    full.AuthenticationMode = 4;
    full.AuthenticationType = 1;
    full.KeyType = VZSTK_KEY_TYPE_DYNAMIC;
    full.EncryptionType = VZSTK_ENCRYPTION_TYPE_AES;
    std::memcpy(full.StationAddress, "\x02\x00\x00\x00\x00\x01", 6);
    std::memcpy(full.Bssid, "\x00\x11\x22\x33\x44\x55", 6);
    full.Passphrase = "pass\xc3\xa9\xff rest";
    full.Ssid = ssid40.data();
    full.SsidLength = 40;
    full.RequestElements = req.data();
    full.RequestElementsLength = 3;
    full.ApElements = ap.data();
    full.ApElementsLength = 6;
    full.ResponseElements = resp.data();
    full.ResponseElementsLength = 1;

    struct Case {
        const char* name;
        uint32_t length;
        bool refused;
        bool upToBssid;  // only the numbers and addresses were filled
    };
    const Case cases[] = {
        {"all of it", uint32_t(sizeof full), false, false},
        {"more than the record is the record", 200, false, false},
        {"up to the pass phrase", uint32_t(offsetof(VZSTK_NETWORK_INFO, Passphrase)), false, true},
        {"zero is refused", 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_errors.clear();
        VZSTK_SetTraceCallback(&Sink);
        VZSTK_SetTraceLevel(1);
        VZSTK_NETWORK_INFO record = full;
        record.Length = c.length;
        tessarySuppNetworkInfo* raw = reinterpret_cast<tessarySuppNetworkInfo*>(1);
        const uint32_t status = vzstkConvertNetworkInfo(record, &raw);
        VZSTK_SetTraceCallback(nullptr);
        VZSTK_SetTraceLevel(0);
        if (c.refused) {
            EXPECT_EQ(status, 0x80004005u);
            EXPECT_EQ(raw, nullptr);
            EXPECT_EQ(g_errors, std::vector<std::string>{
                                    "Length member of VZSTK_NETWORK_INFO structure may not be 0\n"});
            continue;
        }
        ASSERT_EQ(status, 0u);
        EXPECT_TRUE(g_errors.empty());
        dcfComPtr<tessarySuppNetworkInfo> info;
        info.Attach(raw);
        EXPECT_EQ(info->GetAssociationType(), 2);
        EXPECT_EQ(info->GetAuthenticationMode(), 4);
        EXPECT_EQ(info->GetAuthenticationType(), 1);
        EXPECT_EQ(info->GetKeyType(), 2);
        EXPECT_EQ(info->GetEncryptionType(), 3);
        EXPECT_EQ(Bytes(info->GetOwnAddress(), info->GetOwnAddress() + 6), Bytes({2, 0, 0, 0, 0, 1}));
        EXPECT_EQ(Bytes(info->GetBssid(), info->GetBssid() + 6), Bytes({0, 0x11, 0x22, 0x33, 0x44, 0x55}));
        EXPECT_EQ(std::string(info->GetPassphrase()), c.upToBssid ? "" : "pass\xc3\xa9");
        EXPECT_EQ(Of(info->GetSsid()), c.upToBssid ? Bytes{} : Bytes(32, 'S'));
        EXPECT_EQ(Of(info->GetAssociationRequestElements()), c.upToBssid ? Bytes{} : req);
        EXPECT_EQ(Of(info->GetApElements()), c.upToBssid ? Bytes{} : ap);
        EXPECT_EQ(Of(info->GetAssociationResponseElements()), c.upToBssid ? Bytes{} : resp);
    }
}

TEST(vzstkConvertPmkidCandidates, AtMostSixteenAndBitZero) {
    struct Case {
        uint32_t announced;
        uint32_t flags;
        uint32_t count;
        uint8_t flagsByte;
    };
    const Case cases[] = {{20, 3, 16, 1}, {2, 2, 2, 0}, {0, 1, 0, 0}, {0xFFFFFFFF, 1, 16, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.announced);
        // Version, count, then 10-byte packed entries.
        Bytes raw(8 + 20 * 10);
        std::memcpy(raw.data() + 4, &c.announced, 4);
        for (int i = 0; i < 20; ++i) {
            std::memset(raw.data() + 8 + 10 * i, i + 1, 6);
            std::memcpy(raw.data() + 8 + 10 * i + 6, &c.flags, 4);
        }
        vzstkPmkidCandidate out[kVzstkMaxPmkidCandidates];
        std::memset(out, 0xEE, sizeof out);
        const uint32_t n = vzstkConvertPmkidCandidates(
            *reinterpret_cast<const VZSTK_PMKID_CANDIDATE_LIST*>(raw.data()), out);
        ASSERT_EQ(n, c.count);
        for (uint32_t i = 0; i < n; ++i) {
            EXPECT_EQ(Bytes(out[i].bssid, out[i].bssid + 6), Bytes(6, uint8_t(i + 1)));
            EXPECT_EQ(out[i].flags, c.flagsByte);
            EXPECT_EQ(out[i].reserved, 0);
        }
    }
}

}  // namespace
