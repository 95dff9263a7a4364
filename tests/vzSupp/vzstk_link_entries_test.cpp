// The link entries over a recording link: which operation each entry calls with what, whose
// refusal reaches the host, and that nothing thrown below crosses an entry.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "dcf/dcfException.h"
#include "vzSuppLink.h"
#include "vzstk.h"

namespace {

// Answers every operation with `result` after logging it; `fail` makes it throw instead.
class RecordingLink : public vzSuppLink {
  public:
    int32_t result = 0;
    int fail = 0;  // 1: a foundation exception, 2: an allocation failure
    std::vector<std::string> log;
    dcfComPtr<tessarySuppNetworkInfo> info;

    int32_t Answer(const std::string& what) {
        log.push_back(what);
        if (fail == 1) dcfSequenceException("link in a bad state").Throw(__LINE__, __FILE__);
        if (fail == 2) throw std::bad_alloc();
        return result;
    }
    int32_t SetCallback(VZSTK_CALLBACK_FUNCTION, void* user) override {
        return Answer("SetCallback " + std::to_string(reinterpret_cast<uintptr_t>(user)));
    }
    int32_t Start() override { return Answer("Start"); }
    int32_t SetConfig(const VZSTK_LINK_CONFIG* c) override {
        return Answer("SetConfig " + std::to_string(c->Size));
    }
    int32_t GetConfig(VZSTK_LINK_CONFIG** out) override {
        *out = nullptr;
        return Answer("GetConfig");
    }
    int32_t SetRoamHoldTime(uint32_t ms) override { return Answer("SetRoamHoldTime " + std::to_string(ms)); }
    int32_t PortDown() override { return Answer("PortDown"); }
    int32_t SetNetworkInfo(tessarySuppNetworkInfo* i) override {
        info = i;
        return Answer("SetNetworkInfo");
    }
    int32_t SetIdentity(tessarySuppIdentity* i) override {
        return Answer(i ? "SetIdentity" : "SetIdentity none");
    }
    int32_t SetResumptionLifetime(uint32_t s) override {
        return Answer("SetResumptionLifetime " + std::to_string(s));
    }
    int32_t SetPassphrase(const char* p, const byte*, uint32_t n) override {
        return Answer(std::string("SetPassphrase ") + p + " " + std::to_string(n));
    }
    int32_t PortUp() override { return Answer("PortUp"); }
    int32_t Reauthenticate() override { return Answer("Reauthenticate"); }
    int32_t ReceiveEapol(const byte*, uint32_t n) override {
        return Answer("ReceiveEapol " + std::to_string(n));
    }
    int32_t AuthenticationRequest(const VZSTK_AUTHENTICATION_REQUEST* r) override {
        return Answer("AuthenticationRequest " + std::to_string(r->Flags));
    }
    int32_t PmkidCandidateList(const VZSTK_PMKID_CANDIDATE_LIST* l) override {
        return Answer("PmkidCandidateList " + std::to_string(l->NumCandidates));
    }
    int32_t ReceivePreauthEapol(const byte* s, const byte*, uint32_t n) override {
        return Answer("ReceivePreauthEapol " + std::to_string(s[5]) + " " + std::to_string(n));
    }
    int32_t HvdpStart(const VZSTK_HVDP_START* h) override {
        return Answer("HvdpStart " + std::to_string(h->Bssid[0]));
    }
    int32_t SetRsnParameter(int32_t a, int32_t b) override {
        return Answer("SetRsnParameter " + std::to_string(a) + " " + std::to_string(b));
    }
    int32_t FlushCachedSecurityAssociations() override { return Answer("Flush"); }
    int32_t Stop() override { return Answer("Stop"); }
    int32_t Process(uint32_t* ms) override {
        const int32_t r = Answer("Process");
        if (r == 0) *ms = 1234;
        return r;
    }
    int32_t Run() override { return Answer("Run"); }
};

struct EntryCase {
    const char* call;
    std::function<uint32_t(VZSTK_HANDLE)> entry;
    bool passesRefusal;
};

TEST(VZSTK_LINK, EntriesCallTheirOperation) {
    const VZSTK_LINK_CONFIG config{12, 1, 2, 3, 4, 5, 0, {}};
    const VZSTK_AUTHENTICATION_REQUEST request{16, {1, 2, 3, 4, 5, 6}, {}, 7};
    const VZSTK_PMKID_CANDIDATE_LIST list{1, 0, {}};
    const VZSTK_HVDP_START hvdp{{}, {9, 0, 0, 0, 0, 0}};
    const uint8_t source[6] = {0, 0x11, 0x22, 0x33, 0x44, 0x55}, frame[99] = {};
    VZSTK_NETWORK_INFO info{};
    info.Length = sizeof info;
    uint32_t ms = 0;
    VZSTK_LINK_CONFIG* out = nullptr;
    const EntryCase cases[] = {
        {"SetCallback 7",
         [](VZSTK_HANDLE l) { return VZSTK_LINK_SetCallback(l, nullptr, reinterpret_cast<void*>(7)); },
         false},
        {"Start", VZSTK_LINK_Start, false},
        {"Start", VZSTK_LINK_Enable, false},
        {"SetConfig 12", [&](VZSTK_HANDLE l) { return VZSTK_LINK_SetConfig(l, &config); }, true},
        {"GetConfig", [&](VZSTK_HANDLE l) { return VZSTK_LINK_GetConfig(l, &out); }, true},
        {"SetRoamHoldTime 500", [](VZSTK_HANDLE l) { return VZSTK_LINK_SetRoamHoldTime(l, 500); }, true},
        {"PortDown", VZSTK_LINK_PortDown, false},
        {"SetNetworkInfo", [&](VZSTK_HANDLE l) { return VZSTK_LINK_SetNetworkInfo(l, &info); }, false},
        {"SetIdentity none", [](VZSTK_HANDLE l) { return VZSTK_LINK_SetIdentity(l, nullptr); }, false},
        {"SetResumptionLifetime 60", [](VZSTK_HANDLE l) { return VZSTK_LINK_SetResumptionLifetime(l, 60); },
         false},
        {"SetPassphrase biscotte 4",
         [](VZSTK_HANDLE l) {
             return VZSTK_LINK_SetPassphrase(l, "biscotte", reinterpret_cast<const uint8_t*>("test"), 4);
         },
         false},
        {"PortUp", VZSTK_LINK_PortUp, false},
        {"Reauthenticate", VZSTK_LINK_Reauthenticate, false},
        {"ReceiveEapol 99", [&](VZSTK_HANDLE l) { return VZSTK_LINK_ReceiveEapol(l, frame, 99); }, false},
        {"AuthenticationRequest 7",
         [&](VZSTK_HANDLE l) { return VZSTK_LINK_AuthenticationRequest(l, &request); }, false},
        {"PmkidCandidateList 0", [&](VZSTK_HANDLE l) { return VZSTK_LINK_PmkidCandidateList(l, &list); },
         false},
        {"ReceivePreauthEapol 85 99",
         [&](VZSTK_HANDLE l) { return VZSTK_LINK_ReceivePreauthEapol(l, source, frame, 99); }, false},
        {"HvdpStart 9", [&](VZSTK_HANDLE l) { return VZSTK_LINK_HvdpStart(l, &hvdp); }, false},
        {"SetRsnParameter 1 -2", [](VZSTK_HANDLE l) { return VZSTK_LINK_SetRsnParameter(l, 1, -2); }, false},
        {"Flush", VZSTK_LINK_FlushCachedSecurityAssociations, false},
        {"Process", [&](VZSTK_HANDLE l) { return VZSTK_LINK_Process(l, &ms); }, false},
        {"Run", VZSTK_LINK_Run, false},
        {"Stop", VZSTK_LINK_Stop, false},
        {"Stop", VZSTK_LINK_Disable, false},
    };
    for (const EntryCase& c : cases) {
        SCOPED_TRACE(c.call);
        struct Row {
            int32_t result;
            int fail;
            uint32_t expected;
        };
        const Row rows[] = {
            {0, 0, 0},
            {-1, 0, c.passesRefusal ? 0xFFFFFFFFu : 0u},
            {0, 1, 0x80004005u},
            {0, 2, 0x80004005u},
        };
        for (const Row& row : rows) {
            auto* link = new RecordingLink;
            link->result = row.result;
            link->fail = row.fail;
            const VZSTK_HANDLE handle = static_cast<dcfRefCount*>(link);
            EXPECT_EQ(c.entry(handle), row.expected) << "result " << row.result << " fail " << row.fail;
            EXPECT_EQ(link->log, std::vector<std::string>{c.call});
            VZSTK_Release(handle);
        }
    }
    EXPECT_EQ(ms, 1234u);
}

TEST(VZSTK_LINK, NetworkInfoIsConvertedOrRefused) {
    auto* link = new RecordingLink;
    const VZSTK_HANDLE handle = static_cast<dcfRefCount*>(link);
    const uint8_t ssid[40] = {'s', 's', 'i', 'd'};
    VZSTK_NETWORK_INFO info{};
    info.Length = 0;
    info.Ssid = ssid;
    info.SsidLength = 40;
    EXPECT_EQ(VZSTK_LINK_SetNetworkInfo(handle, &info), 0x80004005u);
    EXPECT_TRUE(link->log.empty());
    info.Length = sizeof info;
    EXPECT_EQ(VZSTK_LINK_SetNetworkInfo(handle, &info), 0u);
    ASSERT_NE(static_cast<tessarySuppNetworkInfo*>(link->info), nullptr);
    EXPECT_EQ(link->info->GetSsid().GetSize(), 32u);
    // The entry gave its own reference up: the link's holder is the only one.
    EXPECT_EQ(link->info->GetRefCount(), 1);
    VZSTK_Release(handle);
}

}  // namespace
