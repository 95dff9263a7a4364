// Fast hand-off against vectors of the independent model (tests/vzSupp/model/hvdp_model.py,
// written from the protocol description over OpenSSL): base keys, the hand-off PTK, request
// and response elements; then the response checks and the state table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dcf/dcfMonotonicClockAndRandom.h"
#include "hex.h"
#include "sim_hvdp.h"
#include "tessarySupplicantKeyRsnWpaBase.h"
#include "vzstk_trace.h"

namespace {

using Base = tessarySupplicantKeyRsnWpaBase;
using Bytes = std::vector<byte>;

using vexa_test::FromHex;

std::string ToHex(const byte* p, size_t n) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) s += {d[p[i] >> 4], d[p[i] & 15]};
    return s;
}

// The model's inputs and outputs.
const Bytes kPmk = [] {
    Bytes b;
    for (int i = 0; i < 32; ++i) b.push_back(byte(i));
    return b;
}();
const Bytes kAa = FromHex("004096000001"), kSpa = FromHex("004096aabbcc"),
            kNewBssid = FromHex("004096000002");
const Bytes kANonce(32, 0x11), kSNonce(32, 0x22), kTimestamp = FromHex("0102030405060708");
const char kKrk[] = "6e18ce0daf259ce64098c3e2c8f4fa74";
const char kBtk[] = "be9e3a212d87a7d2351a6c8f28d8f07a02e6bba9215a631e16f97b0658cc41e7";
const char kTptkRn1[] =
    "4d59c3b9a69f25ff1ac5ba7be6f4d4a88e059f12b9a559b0ccfa2c7540b1125c7bb098b0de0c84f8314f0b6f75cac49abbb95838"
    "f8d6a83a2"
    "0be3ee75c2f4fe7";
const char kPtkRn2[] =
    "bd87e9647ddf97600514c890ace1565be0dc22e458c151da0e2c4732606737a3f6aaafe97379e076f7ebf06501f5ff6d1b42e7b3"
    "e7621f03d"
    "5a17c455c9c9928";

struct Kind {
    const char* name;
    int32_t kind;
    uint32_t descriptorVersion, keyLength;
    const char* own;
    const char* ap;
    const char* request;
    const char* response;
    uint32_t pairwise, group;
    const char* groupKey;
};
const Kind kRsn = {
    "RSN, CCMP",
    Base::kKindRsn,
    2,
    16,
    "30140100000fac040100000fac040100004096000000",
    "30140100000fac040100000fac040100004096002800",
    "9c1800409600010203040506070802000000ea57b1969d360ad0",
    "9c340040960002000000000105000000000000001800412221a1827383cc45a6bf2b797fdca0ac5d6e6a62d665a3d6b69a"
    "8e81245449",
    0x000FAC04,
    0x000FAC04,
    "303132333435363738393a3b3c3d3e3f"};
const Kind kWpa = {
    "WPA, TKIP",
    Base::kKindWpa,
    1,
    32,
    "dd160050f20101000050f20201000050f2020100004096"
    "00",
    "dd160050f20101000050f20201000050f2020100004096"
    "00",
    "9c1800409600010203040506070802000000b37b755fc746186d",
    "9c3c0040960002000000000105000000000000002000a0203bfd8fa256b211c3ae8b5beb94ee824e90afc4a69d071fc2db"
    "af9d67dc73a2c02bb4b19e3639",
    0x0050F202,
    0x0050F202,
    "404142434445464748494a4b4c4d4e4f505152535455565758595a5b5c5d5e5f"};
const char kResponseRsnBadWrap[] =
    "9c34004096000200000000010500000000000000180067afbee3851b7ad045a6bf2a797fdca0ac5d6e6a62d665a3d6b69a8e8124"
    "5449";

class Recorder : public tessarySupplicantKeyObserver {
  public:
    void SendEapolKey(const byte*, uint32_t, uint32_t) override {}
    bool SetWpaKey(uint32_t suite, const byte* key, uint32_t n, uint32_t index, const byte*, uint32_t rscLow,
                   uint32_t) override {
        char head[64];
        snprintf(head, sizeof head, "key %08X %08X %u ", suite, index, rscLow);
        events.push_back(head + ToHex(key, n));
        return true;
    }
    void SetDynamicWepKey(const byte*, uint32_t, uint32_t) override {}
    void RemoveWpaKey(uint32_t, const byte*) override {}
    void RequestReauthentication(void*) override {}
    void HvdpRequest(uint32_t kind, const byte* element, uint32_t n) override {
        events.push_back("request " + std::to_string(kind) + " " + (element ? ToHex(element, n) : "-"));
    }
    void HvdpResult(uint32_t r) override { events.push_back("result " + std::to_string(r)); }
    void KeyHandshakeFailed(uint32_t c) override { events.push_back("failed " + std::to_string(c)); }
    bool PmkRequired() override { return true; }
    void PmkidMatched() override {}
    void PmksaCached() override {}
    void SetPmkidList(uint32_t, const tessaryPmkidMapEntry*) override {}
    void KeyNotice(uint32_t, uint32_t) override {}
    void MarkAuthenticated(const char*) override {}
    std::vector<std::string> Take() { return std::exchange(events, {}); }
    std::vector<std::string> events;
};

class Handler : public Base {
  public:
    explicit Handler(int32_t kind) : Base(kind, &rec) {}
    bool SendKeyMessage(byte, uint32_t, const byte*, uint16_t, uint16_t, uint64_t, const byte*, const byte*,
                        uint64_t, const byte*, uint32_t) override {
        return true;
    }
    int32_t State() const { return GetHvdpRecord().state; }
    Recorder rec;
};

std::vector<std::string> g_errors;
void Sink(unsigned level, int, const char* text, const void*, int) {
    if (level <= 2) g_errors.emplace_back(text);
}
struct TraceCapture {
    TraceCapture() {
        g_errors.clear();
        VZSTK_SetTraceCallback(&Sink);
        VZSTK_SetTraceLevel(4);
    }
    ~TraceCapture() {
        VZSTK_SetTraceCallback(nullptr);
        VZSTK_SetTraceLevel(0);
    }
};

// A full handshake with the fast-handoff AKM, as the handshake code drives the base.
void FullHandshake(Handler& h, const Kind& k) {
    const Bytes own = FromHex(k.own);
    h.SetPmk(kPmk.data(), 32);
    h.SetAuthenticatorAddress(kAa.data());
    h.SetSupplicantAddress(kSpa.data());
    h.SetSupplicantIe(own.data(), uint32_t(own.size()));
    dcfQueueRandomBytesForTest(kSNonce.data(), 32);
    h.DeriveTemporalKeys(kANonce.data(), k.keyLength);
    h.InstallPtk(k.descriptorVersion, k.keyLength);
}
// The reassociation to the new access point: the key manager resets the handler and gives
// it the new association's addresses and elements.
void Reassociate(Handler& h, const Kind& k, const Bytes& ownElements) {
    const Bytes ap = FromHex(k.ap);
    h.Reset();
    h.SetAuthenticatorAddress(kNewBssid.data());
    h.SetSupplicantAddress(kSpa.data());
    h.SetSupplicantIe(ownElements.data(), uint32_t(ownElements.size()));
    h.SetAuthenticatorIe(ap.data(), uint32_t(ap.size()));
}

TEST(Hvdp, ModelVectors) {
    for (const Kind* k : {&kRsn, &kWpa}) {
        SCOPED_TRACE(k->name);
        Handler h(k->kind);
        const Bytes own = FromHex(k->own);
        h.SetPmk(kPmk.data(), 32);
        h.SetAuthenticatorAddress(kAa.data());
        h.SetSupplicantAddress(kSpa.data());
        h.SetSupplicantIe(own.data(), uint32_t(own.size()));
        ASSERT_TRUE(h.IsHvdpAkm());
        dcfQueueRandomBytesForTest(kSNonce.data(), 32);
        h.DeriveTemporalKeys(kANonce.data(), k->keyLength);
        EXPECT_EQ(ToHex(h.GetHvdpRecord().krk.GetData(), 16), kKrk);
        EXPECT_EQ(ToHex(h.GetHvdpRecord().btk.GetData(), 32), kBtk);
        EXPECT_EQ(ToHex(h.GetTptk().GetData(), 64), kTptkRn1);
        h.InstallPtk(k->descriptorVersion, k->keyLength);
        EXPECT_EQ(h.rec.Take(), std::vector<std::string>{std::string("key 00000000 FFFFFFFF 0 ") + kKrk});
        EXPECT_EQ(h.State(), Base::HVDP_STATE_COMPLETE);
        EXPECT_EQ(h.GetHvdpRecord().requestNumber, 1u);

        h.StartHvdp(kTimestamp.data(), kNewBssid.data());
        EXPECT_EQ(h.rec.Take(), std::vector<std::string>{std::string("request 1 ") + k->request});
        EXPECT_EQ(h.GetHvdpRecord().requestNumber, 2u);

        Reassociate(h, *k, own);
        EXPECT_EQ(h.State(), Base::HVDP_STATE_FAST_HANDOFF);  // Reset keeps a hand-off under way
        const Bytes response = FromHex(k->response);
        EXPECT_TRUE(h.ProcessReassociationIes(response.data(), uint32_t(response.size())));
        char pairwise[64], group[64];
        snprintf(pairwise, sizeof pairwise, "key %08X E0000000 0 ", k->pairwise);
        snprintf(group, sizeof group, "key %08X 20000001 5 ", k->group);
        const std::string tk = std::string(kPtkRn2).substr(64, 2 * k->keyLength);
        EXPECT_EQ(h.rec.Take(),
                  (std::vector<std::string>{"result 0", pairwise + tk, group + std::string(k->groupKey)}));
        EXPECT_EQ(ToHex(h.GetPtk().GetData(), 64), kPtkRn2);
        EXPECT_EQ(h.State(), Base::HVDP_STATE_COMPLETE);
    }
}

TEST(Hvdp, ResponseCases) {
    struct Case {
        const char* name;
        const Kind* kind;
        std::string response;  // hex
        std::string own;       // hex of the own elements at the reassociation; empty: the kind's
        bool started;          // StartHvdp ran before the reassociation
        const char* error;     // nullptr: accepted
        std::vector<std::string> events;
    };
    const std::string rsnResponse = kRsn.response;
    std::string badMic = rsnResponse;
    badMic[44 + 1] = badMic[44 + 1] == '0' ? '1' : '0';  // a bit of the MIC (bytes 22-29)
    std::string shortResponse = "9c1b00409600" + rsnResponse.substr(12, 2 * 23);
    std::string noGroupKey = "9c1c00409600020000000001050000000000000000000000000000000000";
    const std::string otherCaps = "30140100000fac040100000fac040100004096000100";
    const std::string rn0Request = "9c18004096000102030405060708000000000000000000000000";
    const std::string rn0Response = "9c1c00409600000000000001050000000000000000000000000000000000";
    const Case cases[] = {
        {"29 bytes", &kRsn, shortResponse, "", true, "HVDP response element too short\n", {"result 1"}},
        {"30 bytes with group key length 0 passes the length checks",
         &kRsn,
         noGroupKey,
         "",
         true,
         "HVDP Reassociation Response contains invalid MIC)\n",
         {"result 1"}},
        {"RN 0 is refused even when the request number is 0",
         &kRsn,
         rn0Response,
         std::string(kRsn.own) + rn0Request,
         false,
         "HVDP Reassociation Response contains invalid RN\n",
         {"failed 6"}},
        {"wrong MIC",
         &kRsn,
         badMic,
         "",
         true,
         "HVDP Reassociation Response contains invalid MIC)\n",
         {"result 1"}},
        {"own element changed",
         &kRsn,
         rsnResponse,
         otherCaps,
         true,
         "HVDP failure due to supplicant IE mismatch\n",
         {"result 1"}},
        {"a corrupted wrapped key installs nothing",
         &kRsn,
         kResponseRsnBadWrap,
         "",
         true,
         "HVDP_TransformGroupKey: wrap.Decrypt incorrect!\n",
         {"result 1"}},
        {"a reassociation StartHvdp did not start, through the driver's request element",
         &kRsn,
         rsnResponse,
         std::string(kRsn.own) + kRsn.request,
         false,
         nullptr,
         {}},
        {"a response without a request element of its own",
         &kRsn,
         rsnResponse,
         "",
         false,
         nullptr,
         {"failed 6"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Handler h(c.kind->kind);
        FullHandshake(h, *c.kind);
        if (c.started) h.StartHvdp(kTimestamp.data(), kNewBssid.data());
        h.rec.Take();
        Reassociate(h, *c.kind, FromHex(c.own.empty() ? c.kind->own : c.own));
        const Bytes ptkBefore(h.GetPtk().GetData(), h.GetPtk().GetData() + h.GetPtk().GetSize());
        TraceCapture trace;
        const Bytes response = FromHex(c.response);
        const bool accepted = h.ProcessReassociationIes(response.data(), uint32_t(response.size()));
        if (c.error == nullptr && c.events.empty()) {
            EXPECT_TRUE(accepted);
            EXPECT_EQ(h.rec.Take().size(), 3u);  // result 0 and two keys
            EXPECT_EQ(h.State(), Base::HVDP_STATE_COMPLETE);
            continue;
        }
        EXPECT_FALSE(accepted);
        EXPECT_EQ(h.rec.Take(), c.events);  // no key installed
        EXPECT_EQ(Bytes(h.GetPtk().GetData(), h.GetPtk().GetData() + h.GetPtk().GetSize()), ptkBefore);
        if (c.error != nullptr) {
            ASSERT_FALSE(g_errors.empty());
            EXPECT_EQ(g_errors[0], c.error);
        }
        EXPECT_EQ(h.State(), Base::HVDP_STATE_NONE);
    }
}

TEST(Hvdp, StateTable) {
    // StartHvdp in NONE reports a first-time association and sends no element.
    Handler fresh(Base::kKindRsn);
    fresh.StartHvdp(kTimestamp.data(), kNewBssid.data());
    EXPECT_EQ(fresh.rec.Take(), std::vector<std::string>{"request 0 -"});
    EXPECT_EQ(fresh.State(), Base::HVDP_STATE_NONE);

    Handler h(Base::kKindRsn);
    FullHandshake(h, kRsn);
    h.rec.Take();
    // Every further StartHvdp adds 1 to the request number.
    for (uint32_t rn : {2u, 3u, 4u}) {
        h.StartHvdp(kTimestamp.data(), kNewBssid.data());
        EXPECT_EQ(h.GetHvdpRecord().requestNumber, rn);
        const auto events = h.rec.Take();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].substr(0, 40), "request 1 9c180040960001020304050607080" + std::to_string(rn));
    }
    // Reset keeps FAST_HANDOFF and turns COMPLETE into NONE; the base keys survive.
    h.Reset();
    EXPECT_EQ(h.State(), Base::HVDP_STATE_FAST_HANDOFF);
    EXPECT_EQ(h.GetKeyVersion(), 2);  // the hand-off's keys keep their descriptor version
    EXPECT_EQ(ToHex(h.GetHvdpRecord().btk.GetData(), 32), kBtk);
    // No response element after a started hand-off: NONE, with a warning.
    {
        TraceCapture trace;
        const Bytes own = FromHex(kRsn.own), other = FromHex("000474657374");
        h.SetSupplicantIe(own.data(), uint32_t(own.size()));
        EXPECT_FALSE(h.ProcessReassociationIes(other.data(), uint32_t(other.size())));
        EXPECT_EQ(g_errors, std::vector<std::string>{"HVDP response element not found\n"});
        EXPECT_EQ(h.State(), Base::HVDP_STATE_NONE);
    }
    Handler done(Base::kKindRsn);
    FullHandshake(done, kRsn);
    done.Reset();
    EXPECT_EQ(done.State(), Base::HVDP_STATE_NONE);
    EXPECT_EQ(done.GetKeyVersion(), 0);
    // Without the fast-handoff AKM a reassociation is never a hand-off.
    Handler plain(Base::kKindRsn);
    FullHandshake(plain, kRsn);
    plain.StartHvdp(kTimestamp.data(), kNewBssid.data());
    const Bytes other = FromHex("30140100000fac040100000fac040100000fac010000"),
                response = FromHex(kRsn.response);
    plain.Reset();
    plain.SetSupplicantIe(other.data(), uint32_t(other.size()));
    EXPECT_FALSE(plain.ProcessReassociationIes(response.data(), uint32_t(response.size())));
    EXPECT_EQ(plain.State(), Base::HVDP_STATE_NONE);
}

// The simulated access points' side of the hand-off, written on its own: from the same
// inputs it must accept the station's request element and build the very response element
// the vectors hold, so the two readings of the exchange agree.
TEST(Hvdp, AccessPointsAgreeWithTheVectors) {
    for (const Kind* k : {&kRsn, &kWpa}) {
        SCOPED_TRACE(k->name);
        tisim::Mac aa, spa, bssid;
        std::copy(kAa.begin(), kAa.end(), aa.begin());
        std::copy(kSpa.begin(), kSpa.end(), spa.begin());
        std::copy(kNewBssid.begin(), kNewBssid.end(), bssid.begin());
        tisim::HvdpBase base = tisim::hvdp_base_keys(kPmk, aa, spa, kSNonce, kANonce);
        EXPECT_EQ(ToHex(base.krk.data(), base.krk.size()), kKrk);
        EXPECT_EQ(ToHex(base.btk.data(), base.btk.size()), kBtk);
        base.station_element = FromHex(k->own);
        base.tk_len = k->keyLength;
        base.rsn = k->kind == Base::kKindRsn;
        const tisim::SecureBytes ptk = tisim::hvdp_ptk(base.btk, 2, bssid, 64);
        EXPECT_EQ(ToHex(ptk.data(), ptk.size()), kPtkRn2);
        const Bytes request = FromHex(k->request);
        EXPECT_EQ(tisim::hvdp_check_request(base, request, spa, bssid), std::optional<uint32_t>(2));
        const Bytes gtk = FromHex(k->groupKey), ap = FromHex(k->ap);
        tisim::HvdpGroup group;
        group.gtk = gtk;
        group.index = 1;
        group.rsc = 5;
        group.aes_wrap = k->pairwise == 0x000FAC04;
        const Bytes response = tisim::hvdp_response(base, 2, ptk, spa, ap, group);
        EXPECT_EQ(ToHex(response.data(), response.size()), k->response);
    }
}

}  // namespace
