// The adapter object: the registry that shares one adapter per interface name, supplicant
// mode and its dispatcher, list retrieval, and the operations with payloads of their own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>

#include "CTI_WLAN_AdapterAPI.h"
#include "TI_AdapterApi.h"
#include "TI_OAL.h"
#include "recording_transport.h"

namespace {

Bytes Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
CTI_WLAN_AdapterAPI* Obj(TI_HANDLE h) { return static_cast<CTI_WLAN_AdapterAPI*>(h); }

class Adapter : public ::testing::Test {
  protected:
    void SetUp() override {
        Driver().Reset();
        base_ = TI_OAL::ReferenceCount();  // every live adapter holds one reference
    }
    int Live() const { return TI_OAL::ReferenceCount() - base_; }
    int base_ = 0;
};

TEST_F(Adapter, RegistrySharesOneAdapterPerName) {
    TI_HANDLE a = TI_AdapterInit("tiwlan0");
    TI_HANDLE b = TI_AdapterInit("tiwlan0");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(Live(), 1);
    EXPECT_EQ(TI_AdapterDeinit(a), 0);
    EXPECT_EQ(Live(), 1);  // one reference left
    EXPECT_EQ(TI_Disassociate(b), 0);
    EXPECT_EQ(TI_AdapterDeinit(b), 0);
    EXPECT_EQ(Live(), 0);

    EXPECT_EQ(TI_AdapterInit(nullptr), nullptr);
    EXPECT_EQ(Live(), 0);
    EXPECT_EQ(TI_AdapterDeinit(nullptr), -1);
}

TEST_F(Adapter, ReleasingTheNewestEntryKeepsTheOlderFindable) {
    TI_HANDLE first = TI_AdapterInit("tiwlan0");
    TI_HANDLE second = TI_AdapterInit("tiwlan1");  // now at the head
    ASSERT_NE(first, second);
    EXPECT_EQ(TI_AdapterDeinit(second), 0);
    TI_HANDLE again = TI_AdapterInit("tiwlan0");
    EXPECT_EQ(again, first);
    EXPECT_EQ(Live(), 1);
    // Names compare exactly.
    TI_HANDLE upper = TI_AdapterInit("TIWLAN0");
    EXPECT_NE(upper, first);
    TI_AdapterDeinit(upper);
    TI_AdapterDeinit(again);
    TI_AdapterDeinit(first);
    EXPECT_EQ(Live(), 0);
}

TEST_F(Adapter, PrivateAdaptersStayOutOfTheRegistry) {
    CTI_WLAN_AdapterAPI* p = CTI_WLAN_AdapterAPI::GetAdapter("tiwlan0", true);
    CTI_WLAN_AdapterAPI* q = CTI_WLAN_AdapterAPI::GetAdapter("tiwlan0", true);
    TI_HANDLE shared = TI_AdapterInit("tiwlan0");
    EXPECT_NE(p, q);
    EXPECT_NE(static_cast<TI_HANDLE>(p), shared);
    EXPECT_EQ(Live(), 3);
    EXPECT_EQ(p->ReleaseAdapter(true), 0);
    // An adapter released as shared that was never registered is destroyed all the same.
    EXPECT_EQ(q->ReleaseAdapter(false), -1);
    EXPECT_EQ(Live(), 1);
    TI_AdapterDeinit(shared);
    CTI_WLAN_AdapterAPI* lone = CTI_WLAN_AdapterAPI::GetAdapter("eth7", true);
    EXPECT_EQ(lone->ReleaseAdapter(false), -1);  // the registry is empty here
    EXPECT_EQ(Live(), 0);
}

TEST_F(Adapter, TheLastRequestSocketOfTheProcessIsShared) {
    // One request socket per process: destroying either adapter closes it for both.
    TI_HANDLE a = TI_AdapterInit("tiwlan0");
    TI_HANDLE b = TI_AdapterInit("tiwlan1");
    TI_AdapterDeinit(b);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(TI_Disassociate(a), kIpcNoSocket);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "**Socket error**\n");
    TI_AdapterDeinit(a);
}

TEST_F(Adapter, SupplicantModeForwardsOnlyTheSixteenCodes) {
    TI_HANDLE h = TI_AdapterInit("tiwlan0");
    CTI_WLAN_AdapterAPI* a = Obj(h);
    ::testing::internal::CaptureStdout();  // no supplicant daemon here: send errors
    EXPECT_EQ(TI_StartSM(h), 0);
    EXPECT_EQ(TI_StartSM(h), -1);
    EXPECT_TRUE(a->InSupplicantMode());

    uint8_t in[8] = {};
    Driver().Reset();
    for (uint32_t code : kTISupplicantCodes) a->SendRequest(code, in, sizeof(in), nullptr, 0, nullptr);
    EXPECT_TRUE(Driver().Requests().empty());
    // Both encryption setters share 0x223410, so both are forwarded.
    TI_SetEncryptionType(h, 1);
    TI_SetEncryptionTypeRaw(h, 1);
    EXPECT_TRUE(Driver().Requests().empty());
    uint8_t stats[316];
    EXPECT_EQ(TI_GetStatistics(h, stats), 0);
    ASSERT_EQ(Driver().Requests().size(), 1u);
    EXPECT_EQ(Driver().Requests()[0].block.code, 0x223810u);

    EXPECT_EQ(TI_StopSM(h), 0);
    EXPECT_EQ(TI_StopSM(h), -1);
    ::testing::internal::GetCapturedStdout();
    Driver().Reset();
    EXPECT_EQ(TI_SetBSSType(h, 1), 0);
    EXPECT_EQ(Driver().Requests().size(), 1u);  // back to the driver
    TI_AdapterDeinit(h);
}

// ---- list retrieval ----

struct ListCase {
    const char* what;
    std::vector<DriverAnswer> answers;
    int result;
    std::vector<uint32_t> sizes;  // buffer sizes asked for, in order
};

TEST_F(Adapter, ListRetrievalGrowsButNeverHandsOutATruncatedList) {
    const ListCase cases[] = {
        {"fits", {{0, {}, 1200u}}, 0, {40000}},
        {"longer than the buffer: fetched again", {{0, {}, 50000u}, {0, {}, 50000u}}, 0, {40000, 50000}},
        {"longer than the largest transfer: cut at it",
         {{0, {}, 100000u}, {0, {}, 100000u}},
         0,
         {40000, 65534}},
        {"driver answers nothing", {{0, {}, 0u}}, -1, {40000}},
        {"driver refuses", {{-5}}, -1, {40000}},
        {"driver keeps asking for more",
         {{0, {}, 41000u}, {0, {}, 42000u}, {0, {}, 43000u}, {0, {}, 44000u}},
         -1,
         {40000, 41000, 42000, 43000}},
    };
    TI_HANDLE h = TI_AdapterInit("tiwlan0");
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.what);
        Driver().Reset();
        Driver().Script(c.answers);
        ti_bssid_list_t* list = reinterpret_cast<ti_bssid_list_t*>(&list);  // not null before the call
        EXPECT_EQ(TI_GetFullBSSIDList(h, &list), c.result);
        EXPECT_EQ(list == nullptr, c.result != 0);
        std::free(list);
        auto reqs = Driver().Requests();
        ASSERT_EQ(reqs.size(), c.sizes.size());
        for (size_t i = 0; i < reqs.size(); ++i) EXPECT_EQ(reqs[i].block.length, c.sizes[i]);
    }
    // Association information needs its 44-byte fixed part.
    uint8_t* info = nullptr;
    Driver().Script({{0, {}, 30u}});
    EXPECT_EQ(Obj(h)->GetAssociationInfo(&info), -1);
    EXPECT_EQ(info, nullptr);
    Driver().Script({{0, {}, 44u}});
    EXPECT_EQ(Obj(h)->GetAssociationInfo(&info), 0);
    std::free(info);
    TI_AdapterDeinit(h);
}

// A list too long for any request arrives as far as the largest one holds: its whole
// entries, zeroes where the cut entry began, the driver's count. Other lists stay whole
// or fail.
TEST_F(Adapter, ListLongerThanAnyRequestArrivesCutAfterItsWholeEntries) {
    constexpr uint32_t kEntries = 100, kEntrySize = 1000, kWhole = 65;  // 4 + 65,000 of 65,534 bytes
    Bytes driver_list = Le32(kEntries);
    for (uint32_t i = 0; i < kEntries; ++i)
        driver_list = driver_list + Le32(kEntrySize) + Bytes(kEntrySize - 4, 0x5A);
    TI_HANDLE h = TI_AdapterInit("tiwlan0");
    Driver().Reset();
    Driver().Script({{0, driver_list}, {0, driver_list}});
    ti_bssid_list_t* list = nullptr;
    ASSERT_EQ(TI_GetFullBSSIDList(h, &list), 0);
    ASSERT_NE(list, nullptr);
    const uint8_t* got = reinterpret_cast<const uint8_t*>(list);
    const size_t end = 4 + kWhole * kEntrySize;
    EXPECT_EQ(Bytes(got, got + end), Bytes(driver_list.begin(), driver_list.begin() + end));
    EXPECT_EQ(Bytes(got + end, got + 65534), Bytes(65534 - end, 0)) << "nothing of the cut entry";
    std::free(list);
    // The association information is never handed out cut.
    uint8_t* info = nullptr;
    Driver().Script({{0, {}, 100000u}});
    EXPECT_EQ(Obj(h)->GetAssociationInfo(&info), -1);
    EXPECT_EQ(info, nullptr);
    TI_AdapterDeinit(h);
}

// ---- operations with payloads of their own ----

using Sent = std::vector<std::tuple<uint32_t, uint32_t, Bytes>>;

class Ops : public Adapter {
  protected:
    void SetUp() override {
        Adapter::SetUp();
        h_ = TI_AdapterInit("tiwlan0");
        Driver().Reset();
    }
    void TearDown() override { TI_AdapterDeinit(h_); }
    // (code, flags, input) of every request sent.
    Sent Requests() {
        Sent out;
        for (const auto& r : Driver().Requests()) out.emplace_back(r.block.code, r.block.flags, r.input);
        return out;
    }
    TI_HANDLE h_ = nullptr;
};

Bytes Text(const char* s) { return Bytes(s, s + std::strlen(s) + 1); }

TEST_F(Ops, TextsGoWithTheirNulAndAbsentTextsAsTheCodeAlone) {
    struct Case {
        const char* what;
        std::function<int(TI_HANDLE)> call;
        int result;
        Sent sent;
    };
    const Case cases[] = {
        {"credentials: null user name, one-character password",
         [](TI_HANDLE h) { return TI_SetCredentials(h, nullptr, "p"); },
         0,
         {{0x223468, 0, {}}, {0x22346C, 2, Text("p")}}},
        {"credentials: empty user name",
         [](TI_HANDLE h) { return TI_SetCredentials(h, "", "pw"); },
         0,
         {{0x22346C, 2, Text("pw")}}},
        {"credentials: both empty", [](TI_HANDLE h) { return TI_SetCredentials(h, "", ""); }, -1, {}},
        {"pass phrase: null", [](TI_HANDLE h) { return TI_SetPSK(h, nullptr); }, 0, {{0x223460, 0, {}}}},
        {"pass phrase: empty", [](TI_HANDLE h) { return TI_SetPSK(h, ""); }, -1, {}},
        {"certificate: null name, one-character key file",
         [](TI_HANDLE h) { return TI_SetCertificateParameters(h, nullptr, 1, "k"); },
         0,
         {{0x2234C0, 2, Text("k")}}},
        {"certificate: empty names",
         [](TI_HANDLE h) { return TI_SetCertificateParameters(h, "", 1, ""); },
         0,
         {{0x22349C, 2, Le32(1) + Bytes{0}}, {0x2234C0, 2, {0}}}},
        {"certificate: null key file",
         [](TI_HANDLE h) { return TI_SetCertificateParameters(h, "c", 0, nullptr); },
         0,
         {{0x22349C, 2, Le32(0) + Text("c")}, {0x2234C0, 0, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Driver().Reset();
        EXPECT_EQ(c.call(h_), c.result);
        EXPECT_EQ(Requests(), c.sent);
    }
}

TEST_F(Ops, AFailedFirstRequestIsNotHiddenByTheSecond) {
    Driver().Script({{-5}, {0}});
    EXPECT_EQ(TI_SetCredentials(h_, "user", "pw"), -5);
    Driver().Script({{-1}, {0}});
    EXPECT_EQ(TI_SetCredentials(h_, "user", "pw"), -1);
    Driver().Script({{-7}, {0}});
    EXPECT_EQ(TI_SetCertificateParameters(h_, "c.pem", 1, "k.pem"), -7);
    EXPECT_EQ(Driver().Requests().size(), 6u);
}

TEST_F(Ops, SsidIsCutTo32Bytes) {
    const std::string forty(40, 'x');
    ASSERT_EQ(TI_SetSSID(h_, forty.c_str()), 0);
    ASSERT_EQ(TI_SetSSID(h_, ""), 0);
    auto reqs = Driver().Requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].input, Le32(32) + Bytes(32, 'x'));
    EXPECT_EQ(reqs[1].input, Le32(0) + Bytes(32, 0));
}

TEST_F(Ops, EncryptionTypesAreMappedBothWays) {
    const std::pair<uint32_t, uint32_t> set[] = {{0, 1}, {1, 0}, {2, 4}, {3, 6}, {7, 1}};
    for (auto [type, driver] : set) {
        Driver().Reset();
        TI_SetEncryptionType(h_, type);
        EXPECT_EQ(Driver().Requests()[0].input, Le32(driver)) << type;
    }
    const struct {
        uint32_t driver;
        int result;
        uint32_t type;
    } get[] = {{1, 0, 0}, {0, 0, 1}, {4, 0, 2}, {6, 0, 3}, {5, -1, 99}};
    for (const auto& g : get) {
        uint32_t word = 99;
        Driver().Script({{0, Le32(g.driver)}});
        EXPECT_EQ(TI_GetEncryptionType(h_, &word), g.result) << g.driver;
        EXPECT_EQ(word, g.type) << g.driver;
    }
}

TEST_F(Ops, AnswerOf223864IsFolded) {
    const std::pair<uint32_t, uint32_t> cases[] = {{0, 0},  {8, 0},     {1, 1},    {2, 2},        {3, 3},
                                                   {6, 5},  {4, 4},     {5, 4},    {7, 4},        {9, 4},
                                                   {10, 4}, {0x106, 5}, {0xB, 11}, {0x1FF, 0x1FF}};
    for (auto [answer, folded] : cases) {
        uint32_t word = 77;
        Driver().Script({{0, Le32(answer)}});
        EXPECT_EQ(TI_Get_223864(h_, &word), 0);
        EXPECT_EQ(word, folded) << std::hex << answer;
    }
}

TEST_F(Ops, ByteResultsReadAsUnsigned) {
    uint8_t b[2];
    Driver().Script({{-22}, {-1}, {-22}});
    EXPECT_EQ(TI_GetListeninterval(h_, b), 234);
    EXPECT_EQ(TI_GetBeaconFiltering(h_, b), 255);
    EXPECT_EQ(TI_GetSleepOnNoUnicast(h_, b), 234);
}

TEST_F(Ops, EapTypeZeroIsRefused) {
    EXPECT_EQ(TI_SetEAPType(h_, 0), -1);
    EXPECT_EQ(TI_SetEAPType(h_, 25), 0);
    EXPECT_EQ(Requests(), (Sent{{0x223464, 2, Le32(25)}}));
}

TEST_F(Ops, Set223808CarriesTheValueThenTheData) {
    uint8_t data[3] = {7, 8, 9};
    uint32_t size = sizeof(data);
    EXPECT_EQ(Obj(h_)->Set_223808(5, data, &size), 0);
    EXPECT_EQ(Obj(h_)->Set_223808(5, data, nullptr), -1);
    EXPECT_EQ(Requests(), (Sent{{0x223808, 2, Le32(5) + Bytes{7, 8, 9}}}));
}

}  // namespace
