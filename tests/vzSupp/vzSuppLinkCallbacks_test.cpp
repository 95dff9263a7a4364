// Link events as the host sees them: the callback record each observer operation issues,
// byte by byte, and the answers the host writes back.
#include <gtest/gtest.h>

#include <cstring>
#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tessarySuppAuth.h"
#include "tessarySuppCertList.h"
#include "vzSuppLinkCallbacks.h"
#include "vzlib.h"
#include "vzstk_memory.h"
#include "vzstk_trace.h"

namespace {

using Bytes = std::vector<uint8_t>;

int g_linkObject;  // the records' Link handle

class Callbacks : public vzSuppLinkCallbacks {
  public:
    Callbacks() : vzSuppLinkCallbacks(&g_linkObject) {}
    ~Callbacks() = default;
};

// The recording host: a copy of every record as it arrived, then the test's answer.
struct Host {
    std::vector<Bytes> records;
    std::vector<const uint8_t*> targets;
    std::vector<std::string> texts;  // the texts named by the test's reader, as they arrived
    std::function<void(VZSTK_CALLBACK*)> answer;
    std::function<void(const VZSTK_CALLBACK*, Host&)> read;

    static void Callback(void* self, VZSTK_CALLBACK* r) {
        auto& host = *static_cast<Host*>(self);
        EXPECT_EQ(r->Link, &g_linkObject);
        host.records.emplace_back(reinterpret_cast<uint8_t*>(r), reinterpret_cast<uint8_t*>(r) + r->Size);
        host.targets.push_back(r->PreauthTarget);
        if (host.read) host.read(r, host);
        if (host.answer) host.answer(r);
    }
};

Bytes Of(const dcfPrimitiveArray<byte>& a) { return Bytes(a.GetData(), a.GetData() + a.GetSize()); }
uint32_t U32(const Bytes& r, size_t offset) {
    uint32_t v = 0;
    if (offset + 4 <= r.size()) std::memcpy(&v, r.data() + offset, 4);
    return v;
}
Bytes Slice(const Bytes& r, size_t offset, size_t n) {
    return offset + n <= r.size() ? Bytes(r.begin() + offset, r.begin() + offset + n) : Bytes{};
}
Bytes Seq(size_t n, uint8_t first = 1) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(first + i);
    return b;
}
const Bytes kBroadcast(6, 0xFF);
const uint8_t kBssid[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const uint8_t kTarget[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};

#define AT(R, field) offsetof(R, field)

struct Field {
    size_t offset;
    Bytes bytes;
};
Bytes Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

TEST(vzSuppLinkCallbacks, RecordLayouts) {
    const Bytes key40 = Seq(40);
    const Bytes wep13 = Seq(13, 0x40);
    const Bytes frame = Seq(99);
    tessaryPmkidMapEntry map[3] = {};
    for (int i = 0; i < 3; ++i) {
        std::memset(map[i].bssid, 0x10 + i, 6);
        std::memset(map[i].pmkid, 0xA0 + i, 16);
        map[i].reserved[0] = map[i].reserved[1] = 0xEE;  // dropped
    }
    const Bytes element = Seq(26, 0x70);
    const char nas20[] = "ABCDEFGHIJKLMNOPQRST";
    const Bytes ssid40 = Seq(40, 0x61);
    dcfPrimitiveArray<byte> aid(Seq(4).data(), 4);
    dcfSecureByteArray pac(Seq(7, 0x30).data(), 7);

    struct Case {
        const char* name;
        std::function<void(Callbacks&)> run;
        uint32_t type;
        size_t size;
        const uint8_t* target;
        std::vector<Field> fields;
        uint32_t size32;  // the record's size on the handset; 0 when it equals size
    };
    using AK = VZSTK_CB_ADD_KEY_RECORD;
    using WK = VZSTK_CB_SET_WEP_RECORD;
    using PM = VZSTK_CB_SET_PMKID_MAP_RECORD;
    using RA = VZSTK_CB_ROGUE_AP_RECORD;
    using NS = VZSTK_CB_NOTIFY_AUTH_SUCCESS_RECORD;
    using HR = VZSTK_CB_HVDP_REQUEST_RECORD;
    using CP = VZSTK_CB_CACHE_PAC_RECORD;
    const Case cases[] = {
        {"a 40-byte key is cut to 32",
         [&](Callbacks& c) { c.AddKey(0x000FAC04, 0xE0000000, key40.data(), 40, kBssid, 0, 0); },
         VZSTK_CB_ADD_KEY,
         AT(AK, Key.KeyMaterial) + 32,
         nullptr,
         {{AT(AK, CipherSuite), Le32(0x000FAC04)},
          {AT(AK, Key.Length), Le32(60)},
          {AT(AK, Key.KeyIndex), Le32(0xE0000000)},
          {AT(AK, Key.KeyLength), Le32(32)},
          {AT(AK, Key.Bssid), Bytes(kBssid, kBssid + 6)},
          {AT(AK, Key.KeyMaterial), Seq(32)}},
         84},
        {"key index -1: no index, broadcast address",
         [&](Callbacks& c) { c.AddKey(0x000FAC02, 0xFFFFFFFF, key40.data(), 16, kBssid, 0, 0); },
         VZSTK_CB_ADD_KEY_NO_INDEX,
         AT(AK, Key.KeyMaterial) + 16,
         nullptr,
         {{AT(AK, Key.KeyIndex), Le32(0)}, {AT(AK, Key.Bssid), kBroadcast}, {AT(AK, Key.Length), Le32(44)}},
         68},
        {"no BSSID: broadcast; the receive counter low word first",
         [&](Callbacks& c) { c.AddKey(0x000FAC04, 0x20000001, key40.data(), 16, nullptr, 2, 1); },
         VZSTK_CB_ADD_KEY,
         AT(AK, Key.KeyMaterial) + 16,
         nullptr,
         {{AT(AK, Key.Bssid), kBroadcast}, {AT(AK, Key.RscLow), {2, 0, 0, 0, 1, 0, 0, 0}}},
         68},
        {"a 13-byte WEP key",
         [&](Callbacks& c) { c.SetWepKey(0x80000000, wep13.data(), 13); },
         VZSTK_CB_SET_WEP,
         AT(WK, Key.KeyMaterial) + 13,
         nullptr,
         {{AT(WK, Key.Length), Le32(25)},
          {AT(WK, Key.KeyIndex), Le32(0x80000000)},
          {AT(WK, Key.KeyLength), Le32(13)},
          {AT(WK, Key.KeyMaterial), wep13}},
         41},
        {"three PMKIDs, packed",
         [&](Callbacks& c) { c.SetPmkidMap(3, map); },
         VZSTK_CB_SET_PMKID_MAP,
         AT(PM, Map.Entries) + 66,
         nullptr,
         {{AT(PM, Map.Length), Le32(74)},
          {AT(PM, Map.Count), Le32(3)},
          {AT(PM, Map.Entries), Bytes(6, 0x10)},
          {AT(PM, Map.Entries) + 6, Bytes(16, 0xA0)},
          {AT(PM, Map.Entries) + 22, Bytes(6, 0x11)},
          {AT(PM, Map.Entries) + 44, Bytes(6, 0x12)},
          {AT(PM, Map.Entries) + 50, Bytes(16, 0xA2)}},
         90},
        {"the link's own EAPOL frame",
         [&](Callbacks& c) { c.SendEapol(nullptr, frame.data(), 99); },
         VZSTK_CB_SEND_EAPOL,
         sizeof(VZSTK_CB_SEND_EAPOL_RECORD),
         nullptr,
         {{AT(VZSTK_CB_SEND_EAPOL_RECORD, Length), Le32(99)}},
         24},
        {"a pre-authentication EAPOL frame",
         [&](Callbacks& c) { c.SendEapol(kTarget, frame.data(), 99); },
         VZSTK_CB_PREAUTH_SEND_EAPOL,
         sizeof(VZSTK_CB_SEND_EAPOL_RECORD),
         kTarget,
         {{AT(VZSTK_CB_SEND_EAPOL_RECORD, Length), Le32(99)}},
         24},
        {"a 20-character NAS identifier keeps 16 bytes and no NUL",
         [&](Callbacks& c) { c.OnRogueAp(25, 3, kBssid, nas20); },
         VZSTK_CB_YRT_ROGUE_AP,
         sizeof(RA),
         nullptr,
         {{AT(RA, EapType), Le32(25)},
          {AT(RA, Reason), {3, 0}},
          {AT(RA, Bssid), Bytes(kBssid, kBssid + 6)},
          {AT(RA, NasIdentifier), Bytes(nas20, nas20 + 16)}},
         44},
        {"a short NAS identifier is zero-padded",
         [&](Callbacks& c) { c.OnRogueAp(0, 2, kBssid, "ap1"); },
         VZSTK_CB_YRT_ROGUE_AP,
         sizeof(RA),
         nullptr,
         {{AT(RA, NasIdentifier), {'a', 'p', '1', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}},
         44},
        {"a 40-byte SSID is cut to 32",
         [&](Callbacks& c) { c.OnNotifyAuthSuccess(13, ssid40.data(), 40, kBssid); },
         VZSTK_CB_YRT_NOTIFY_AUTH_SUCCESS,
         sizeof(NS),
         nullptr,
         {{AT(NS, EapType), Le32(13)},
          {AT(NS, SsidLength), Le32(32)},
          {AT(NS, Ssid), Seq(32, 0x61)},
          {AT(NS, Bssid), Bytes(kBssid, kBssid + 6)}},
         64},
        {"a fast hand-off request carries its element",
         [&](Callbacks& c) { c.OnHvdpRequest(1, element.data(), 26); },
         VZSTK_CB_YRT_HVDP_REQUEST,
         AT(HR, Element) + 26,
         nullptr,
         {{AT(HR, Kind), Le32(1)}, {AT(HR, ElementLength), Le32(26)}, {AT(HR, Element), element}},
         50},
        {"a first-time association request has none",
         [&](Callbacks& c) { c.OnHvdpRequest(0, nullptr, 0); },
         VZSTK_CB_YRT_HVDP_REQUEST,
         AT(HR, Element),
         nullptr,
         {{AT(HR, Kind), Le32(0)}, {AT(HR, ElementLength), Le32(0)}},
         24},
        {"remove a key",
         [&](Callbacks& c) { c.RemoveKey(0x40000000, kBssid); },
         VZSTK_CB_REMOVE_KEY,
         sizeof(VZSTK_CB_REMOVE_KEY_RECORD),
         nullptr,
         {{AT(VZSTK_CB_REMOVE_KEY_RECORD, Key.Length), Le32(16)},
          {AT(VZSTK_CB_REMOVE_KEY_RECORD, Key.KeyIndex), Le32(0x40000000)},
          {AT(VZSTK_CB_REMOVE_KEY_RECORD, Key.Bssid), Bytes(kBssid, kBssid + 6)}},
         32},
        {"link state",
         [&](Callbacks& c) { c.OnLinkState(5); },
         VZSTK_CB_LINK_STATE,
         sizeof(VZSTK_CB_LINK_STATE_RECORD),
         nullptr,
         {{AT(VZSTK_CB_LINK_STATE_RECORD, LinkState), Le32(5)}},
         20},
        {"connection error",
         [&](Callbacks& c) { c.OnConnectionError(4); },
         VZSTK_CB_CONNECTION_ERROR,
         sizeof(VZSTK_CB_CONNECTION_ERROR_RECORD),
         nullptr,
         {{AT(VZSTK_CB_CONNECTION_ERROR_RECORD, Error), Le32(4)}},
         20},
        {"fast hand-off result",
         [&](Callbacks& c) { c.OnHvdpResult(1); },
         VZSTK_CB_YRT_HVDP_RESULT,
         sizeof(VZSTK_CB_HVDP_RESULT_RECORD),
         nullptr,
         {{AT(VZSTK_CB_HVDP_RESULT_RECORD, Result), Le32(1)}},
         20},
        {"rogue APs to report",
         [&](Callbacks& c) { c.OnReportRogueAps(17, kBssid); },
         VZSTK_CB_YRT_REPORT_ROGUE_APS,
         sizeof(VZSTK_CB_REPORT_ROGUE_APS_RECORD),
         nullptr,
         {{AT(VZSTK_CB_REPORT_ROGUE_APS_RECORD, EapType), Le32(17)},
          {AT(VZSTK_CB_REPORT_ROGUE_APS_RECORD, Bssid), Bytes(kBssid, kBssid + 6)}},
         28},
        {"media connect",
         [&](Callbacks& c) { c.OnMediaConnect(); },
         VZSTK_CB_MEDIA_CONNECT,
         sizeof(VZSTK_CALLBACK),
         nullptr,
         {},
         16},
        {"media disconnect",
         [&](Callbacks& c) { c.OnMediaDisconnect(); },
         VZSTK_CB_MEDIA_DISCONNECT,
         sizeof(VZSTK_CALLBACK),
         nullptr,
         {},
         16},
        {"media roam",
         [&](Callbacks& c) { c.OnMediaRoam(); },
         VZSTK_CB_MEDIA_ROAM,
         sizeof(VZSTK_CALLBACK),
         nullptr,
         {},
         16},
        {"start of a pre-authentication",
         [&](Callbacks& c) { c.OnStartAuthentication(kTarget); },
         VZSTK_CB_PREAUTH_START_AUTHENTICATION,
         sizeof(VZSTK_CALLBACK),
         kTarget,
         {},
         16},
        {"start of an authentication",
         [&](Callbacks& c) { c.OnStartAuthentication(nullptr); },
         VZSTK_CB_START_AUTHENTICATION,
         sizeof(VZSTK_CALLBACK),
         nullptr,
         {},
         16},
        {"a PAC to keep",
         [&](Callbacks& c) { c.RequestCachePac(nullptr, "user", "info", aid, pac, 7776000); },
         VZSTK_CB_CACHE_PAC,
         sizeof(CP),
         nullptr,
         {{AT(CP, AuthorityId) + sizeof(void*), Le32(4)},
          {AT(CP, Pac) + sizeof(void*), Le32(7)},
          {AT(CP, Lifetime), Le32(7776000)}},
         44},
        {"a PAC result for a pre-authentication",
         [&](Callbacks& c) { c.ReportPacResult(kTarget, 0x1000, "user", "info", aid, pac); },
         VZSTK_CB_PREAUTH_PAC_RESULT,
         sizeof(VZSTK_CB_PAC_RESULT_RECORD),
         kTarget,
         {{AT(VZSTK_CB_PAC_RESULT_RECORD, Result), Le32(0x1000)},
          {AT(VZSTK_CB_PAC_RESULT_RECORD, Pac) + sizeof(void*), Le32(7)}},
         44},
        {"new SIM re-authentication data",
         [&](Callbacks& c) { c.StoreSimAkaData(nullptr, 18, aid); },
         VZSTK_CB_SIM_SET_REAUTH_DATA,
         sizeof(VZSTK_CB_SIM_SET_REAUTH_DATA_RECORD),
         nullptr,
         {{AT(VZSTK_CB_SIM_SET_REAUTH_DATA_RECORD, EapType), Le32(18)},
          {AT(VZSTK_CB_SIM_SET_REAUTH_DATA_RECORD, Data) + sizeof(void*), Le32(4)}},
         28},
        {"a new pseudonym",
         [&](Callbacks& c) { c.StoreSimAkaIdentity(kTarget, 23, 2, "pseudo"); },
         VZSTK_CB_PREAUTH_SIM_SET_IDENTITY,
         sizeof(VZSTK_CB_SIM_SET_IDENTITY_RECORD),
         kTarget,
         {{AT(VZSTK_CB_SIM_SET_IDENTITY_RECORD, EapType), Le32(23)},
          {AT(VZSTK_CB_SIM_SET_IDENTITY_RECORD, Kind), Le32(2)}},
         28},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Host host;
        Callbacks callbacks;
        callbacks.SetHostCallback(&Host::Callback, &host);
        c.run(callbacks);
        ASSERT_EQ(host.records.size(), 1u);
        const Bytes& r = host.records[0];
        EXPECT_EQ(U32(r, AT(VZSTK_CALLBACK, Size)), c.size);
        EXPECT_EQ(U32(r, AT(VZSTK_CALLBACK, Type)), c.type);
        EXPECT_EQ(host.targets[0], c.target);
#if UINTPTR_MAX == 0xFFFFFFFFu
        EXPECT_EQ(c.size, c.size32);
#endif
        for (const Field& f : c.fields)
            EXPECT_EQ(Slice(r, f.offset, f.bytes.size()), f.bytes) << "at " << f.offset;
    }
}

// Texts and buffers the record points at, read while the host holds it.
TEST(vzSuppLinkCallbacks, TextsAndBuffersReachTheHost) {
    Host host;
    Callbacks callbacks;
    callbacks.SetHostCallback(&Host::Callback, &host);
    const Bytes frame = Seq(60);
    dcfPrimitiveArray<byte> aid(Seq(4).data(), 4);
    dcfSecureByteArray pac(Seq(7, 0x30).data(), 7);
    auto text = [](const char* p) { return std::string(p != nullptr ? p : "(null)"); };
    auto bytes = [](const VZSTK_BUFFER& b) { return Bytes(b.pData, b.pData + b.nLength); };

    host.read = [&](const VZSTK_CALLBACK* r, Host& h) {
        auto* send = reinterpret_cast<const VZSTK_CB_SEND_EAPOL_RECORD*>(r);
        h.texts.push_back(bytes({const_cast<uint8_t*>(send->Frame), send->Length}) == frame ? "frame"
                                                                                            : "other");
    };
    callbacks.SendEapol(nullptr, frame.data(), 60);

    host.read = [&](const VZSTK_CALLBACK* r, Host& h) {
        auto* cache = reinterpret_cast<const VZSTK_CB_CACHE_PAC_RECORD*>(r);
        h.texts.push_back(text(cache->UserIdentity) + "|" + text(cache->AuthorityInfo));
        EXPECT_EQ(bytes(cache->AuthorityId), Seq(4));
        EXPECT_EQ(bytes(cache->Pac), Seq(7, 0x30));
    };
    callbacks.RequestCachePac(nullptr, "anna@example.org",
                              "\xc3\xa9t\xff"
                              "after",
                              aid, pac, 0);

    host.read = [&](const VZSTK_CALLBACK* r, Host& h) {
        auto* auth = reinterpret_cast<const VZSTK_CB_AUTH_STATE_RECORD*>(r);
        h.texts.push_back(text(auth->AuthenticationType) + "|" + text(auth->IdentityRequest) + "|" +
                          text(auth->Notification));
        EXPECT_EQ(auth->Authorized, 1);
        EXPECT_EQ(auth->PaeState, 4u);
        EXPECT_EQ(auth->AuthorizedWithoutAuthentication, 0);
        EXPECT_EQ(auth->Result, 0x1000u);
        EXPECT_EQ(auth->CipherSuite, auth->Notification == nullptr ? 0xFFFFFFFFu : 0x002Fu);
    };
    tessarySuppAuthStatus status;
    status.Reset(4);
    status.authorized = true;
    status.result = 0x1000;
    status.tlsCipherSuite = 0x2F;
    status.methodNames = "PEAP, MSCHAPv2";
    status.identityRequestText = "hello";
    status.notificationText = "note";
    callbacks.OnAuthState(nullptr, status);
    status.Reset(4);
    status.authorized = true;
    status.result = 0x1000;
    status.tlsCipherSuite = -1;
    callbacks.OnAuthState(kTarget, status);
    EXPECT_EQ(U32(host.records.back(), AT(VZSTK_CALLBACK, Type)), uint32_t(VZSTK_CB_PREAUTH_AUTH_STATE));
    // Empty texts are no pointers at all.
    EXPECT_EQ(
        Slice(host.records.back(), AT(VZSTK_CB_AUTH_STATE_RECORD, AuthenticationType), 3 * sizeof(void*)),
        Bytes(3 * sizeof(void*), 0));

    const std::vector<std::string> expected = {"frame", "anna@example.org|\xc3\xa9t",
                                               "PEAP, MSCHAPv2|hello|note", "(null)|(null)|(null)"};
    EXPECT_EQ(host.texts, expected);
}

// Blocks the toolkit freed, by address.
std::vector<const void*> g_freed;
void RecordFree(const void* block, size_t) { g_freed.push_back(block); }
struct FreeLog {
    FreeLog() {
        g_freed.clear();
        VZSTK_SetFreeHookForTest(&RecordFree);
    }
    ~FreeLog() { VZSTK_SetFreeHookForTest(nullptr); }
    static bool Freed(const void* p) { return std::find(g_freed.begin(), g_freed.end(), p) != g_freed.end(); }
};

char* HostString(const std::string& s) {
    char* p = nullptr;
    EXPECT_EQ(VZSTK_AllocString(s.c_str(), &p), 0u);
    return p;
}

TEST(vzSuppLinkCallbacks, TextAnswers) {
    struct Case {
        const char* name;
        uint32_t type;
        std::function<bool(Callbacks&, char*, uint32_t)> ask;
        uint32_t capacity;
        size_t answerOffset;
        std::string answer;
        bool accepted;
    };
    const Case cases[] = {
        {"513-byte password fits 514", VZSTK_CB_GET_PASSWORD,
         [](Callbacks& c, char* b, uint32_t n) { return c.RequestPassword(nullptr, b, n); }, 514,
         AT(VZSTK_CB_GET_PASSWORD_RECORD, Password), std::string(513, 'p'), true},
        {"514-byte password does not", VZSTK_CB_GET_PASSWORD,
         [](Callbacks& c, char* b, uint32_t n) { return c.RequestPassword(nullptr, b, n); }, 514,
         AT(VZSTK_CB_GET_PASSWORD_RECORD, Password), std::string(514, 'p'), false},
        {"pre-authentication password", VZSTK_CB_PREAUTH_GET_PASSWORD,
         [](Callbacks& c, char* b, uint32_t n) { return c.RequestPassword(kTarget, b, n); }, 514,
         AT(VZSTK_CB_GET_PASSWORD_RECORD, Password), "secret", true},
        {"an answer is cut before a 0xFF byte", VZSTK_CB_GET_PASSWORD,
         [](Callbacks& c, char* b, uint32_t n) { return c.RequestPassword(nullptr, b, n); }, 514,
         AT(VZSTK_CB_GET_PASSWORD_RECORD, Password), "pa\xffss", true},
        {"255-byte key password fits 256", VZSTK_CB_GET_KEY_PASSWORD,
         [](Callbacks& c, char* b, uint32_t n) { return c.RequestKeyPassword(Seq(20).data(), b, n); }, 256,
         AT(VZSTK_CB_GET_KEY_PASSWORD_RECORD, Password), std::string(255, 'k'), true},
        {"256-byte key password does not", VZSTK_CB_GET_KEY_PASSWORD,
         [](Callbacks& c, char* b, uint32_t n) { return c.RequestKeyPassword(Seq(20).data(), b, n); }, 256,
         AT(VZSTK_CB_GET_KEY_PASSWORD_RECORD, Password), std::string(256, 'k'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreeLog log;
        Host host;
        char* given = nullptr;
        host.answer = [&](VZSTK_CALLBACK* r) {
            given = HostString(c.answer);
            std::memcpy(reinterpret_cast<uint8_t*>(r) + c.answerOffset, &given, sizeof given);
        };
        Callbacks callbacks;
        callbacks.SetHostCallback(&Host::Callback, &host);
        std::string buffer(c.capacity, 'x');
        EXPECT_EQ(c.ask(callbacks, buffer.data(), c.capacity), c.accepted);
        ASSERT_EQ(host.records.size(), 1u);
        EXPECT_EQ(U32(host.records[0], AT(VZSTK_CALLBACK, Type)), c.type);
        EXPECT_TRUE(FreeLog::Freed(given));
        const std::string expected = c.accepted ? c.answer.substr(0, c.answer.find('\xff')) : "";
        EXPECT_EQ(std::string(buffer.c_str()), expected);
    }
    // The key password question carries the thumbprint.
    Host host;
    Callbacks callbacks;
    callbacks.SetHostCallback(&Host::Callback, &host);
    char buffer[256];
    EXPECT_FALSE(callbacks.RequestKeyPassword(Seq(20, 0x90).data(), buffer, sizeof buffer));
    EXPECT_EQ(Slice(host.records[0], AT(VZSTK_CB_GET_KEY_PASSWORD_RECORD, Thumbprint), 20), Seq(20, 0x90));
}

TEST(vzSuppLinkCallbacks, CredentialAnswers) {
    struct Case {
        const char* name;
        std::optional<std::string> user;  // nullopt: not answered
        std::optional<std::string> password;
        bool accepted;
        std::string userOut, passwordOut;
    };
    const Case cases[] = {
        {"both given", "anna", "pw", true, "anna", "pw"},
        {"no user name: the password is freed unread", std::nullopt, "pw", false, "", "keep"},
        {"a user name too long stops before the password", std::string(257, 'u'), "pw", false, "", "keep"},
        {"no password", "anna", std::nullopt, false, "anna", ""},
        {"256 bytes each fit", std::string(256, 'a'), std::string(256, 'b'), true, std::string(256, 'a'),
         std::string(256, 'b')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreeLog log;
        Host host;
        std::vector<char*> given;
        host.read = [](const VZSTK_CALLBACK* r, Host& h) {
            h.texts.push_back(reinterpret_cast<const VZSTK_CB_GET_CREDENTIALS_RECORD*>(r)->Prompt);
        };
        host.answer = [&](VZSTK_CALLBACK* r) {
            auto* rec = reinterpret_cast<VZSTK_CB_GET_CREDENTIALS_RECORD*>(r);
            if (c.user) given.push_back(rec->UserName = HostString(*c.user));
            if (c.password) given.push_back(rec->Password = HostString(*c.password));
        };
        Callbacks callbacks;
        callbacks.SetHostCallback(&Host::Callback, &host);
        char userOut[257] = "keep", passwordOut[257] = "keep";
        EXPECT_EQ(callbacks.RequestCredentials(nullptr, "Enter", userOut, 257, passwordOut, 257), c.accepted);
        EXPECT_EQ(host.texts, std::vector<std::string>{"Enter"});
        EXPECT_EQ(std::string(userOut), c.userOut);
        EXPECT_EQ(std::string(passwordOut), c.passwordOut);
        for (char* p : given) EXPECT_TRUE(FreeLog::Freed(p));
    }
}

VZSTK_BUFFER HostBuffer(const Bytes& b) {
    VZSTK_BUFFER buffer{};
    EXPECT_EQ(VZSTK_SetBuffer(&buffer, b.data(), uint32_t(b.size())), 0u);
    return buffer;
}

TEST(vzSuppLinkCallbacks, BufferAnswers) {
    Callbacks callbacks;
    Host host;
    callbacks.SetHostCallback(&Host::Callback, &host);
    FreeLog log;
    const Bytes answer = Seq(12, 0x50);
    const uint8_t* given = nullptr;

    // Token-card response: given replaces, none empties.
    dcfSecureByteArray response(Seq(3).data(), 3);
    host.answer = [&](VZSTK_CALLBACK* r) {
        auto* rec = reinterpret_cast<VZSTK_CB_GET_RESPONSE_RECORD*>(r);
        rec->Response = HostBuffer(answer);
        given = rec->Response.pData;
    };
    EXPECT_TRUE(callbacks.RequestResponse(nullptr, "challenge", response));
    EXPECT_EQ(Bytes(response.GetData(), response.GetData() + response.GetSize()), answer);
    EXPECT_TRUE(FreeLog::Freed(given));
    host.answer = nullptr;
    EXPECT_FALSE(callbacks.RequestResponse(kTarget, "challenge", response));
    EXPECT_EQ(response.GetSize(), 0u);
    EXPECT_EQ(U32(host.records.back(), AT(VZSTK_CALLBACK, Type)), uint32_t(VZSTK_CB_PREAUTH_GET_RESPONSE));

    // FIND_PAC: the handled byte decides; a PAC without it is freed unused.
    struct FindCase {
        const char* name;
        bool givePac;
        uint8_t handled;
        bool result;
        Bytes pacAfter;
    };
    const FindCase finds[] = {
        {"a PAC found", true, 1, true, answer},
        {"looked, none found", false, 1, true, {}},
        {"a PAC but not handled", true, 0, false, Seq(5)},
        {"nothing", false, 0, false, Seq(5)},
    };
    for (const FindCase& f : finds) {
        SCOPED_TRACE(f.name);
        given = nullptr;
        host.answer = [&](VZSTK_CALLBACK* r) {
            auto* rec = reinterpret_cast<VZSTK_CB_FIND_PAC_RECORD*>(r);
            EXPECT_STREQ(rec->UserIdentity, "anna");
            EXPECT_STREQ(rec->AuthorityInfo, "server");
            EXPECT_EQ(Bytes(rec->AuthorityId.pData, rec->AuthorityId.pData + rec->AuthorityId.nLength),
                      Seq(16));
            if (f.givePac) given = (rec->Pac = HostBuffer(answer)).pData;
            rec->Handled = f.handled;
        };
        dcfSecureByteArray pac(Seq(5).data(), 5);
        EXPECT_EQ(callbacks.RequestFindPac(nullptr, "anna", "server", Seq(16).data(), 16, pac), f.result);
        EXPECT_EQ(Bytes(pac.GetData(), pac.GetData() + pac.GetSize()), f.pacAfter);
        if (given) {
            EXPECT_TRUE(FreeLog::Freed(given));
        }
    }

    // SIM/AKA questions: a buffer or a nonzero status makes the answer.
    struct SimCase {
        const char* name;
        bool giveBuffer;
        uint32_t status;
        bool result;
    };
    const SimCase sims[] = {
        {"buffer, status 0", true, 0, true},
        {"no buffer, status 0", false, 0, false},
        {"no buffer, status 5", false, 5, true},
    };
    for (const SimCase& s : sims) {
        SCOPED_TRACE(s.name);
        host.answer = [&](VZSTK_CALLBACK* r) {
            if (r->Type == VZSTK_CB_SIM_RUN_ALGORITHM) {
                auto* rec = reinterpret_cast<VZSTK_CB_SIM_RUN_ALGORITHM_RECORD*>(r);
                EXPECT_EQ(Bytes(rec->Input.pData, rec->Input.pData + rec->Input.nLength), Seq(16));
                if (s.giveBuffer) rec->Output = HostBuffer(answer);
                rec->Status = s.status;
            } else if (r->Type == VZSTK_CB_PREAUTH_SIM_GET_REAUTH_DATA) {
                auto* rec = reinterpret_cast<VZSTK_CB_SIM_GET_REAUTH_DATA_RECORD*>(r);
                if (s.giveBuffer) rec->Data = HostBuffer(answer);
                rec->Status = s.status;
            } else {
                auto* rec = reinterpret_cast<VZSTK_CB_SIM_GET_IDENTITY_RECORD*>(r);
                EXPECT_EQ(rec->Kind, 2u);
                if (s.giveBuffer) rec->Identity = HostString("2pseudo@realm");
                rec->Status = s.status;
            }
        };
        const Bytes expected = s.giveBuffer ? answer : Bytes{};
        dcfPrimitiveArray<byte> input(Seq(16).data(), 16);
        dcfSecureByteArray output(Seq(2).data(), 2);
        uint32_t status = 99;
        EXPECT_EQ(callbacks.RunSimAkaAlgorithm(nullptr, 18, input, output, &status), s.result);
        EXPECT_EQ(status, s.status);
        EXPECT_EQ(Bytes(output.GetData(), output.GetData() + output.GetSize()), expected);
        dcfSecureByteArray data(Seq(2).data(), 2);
        status = 99;
        EXPECT_EQ(callbacks.FetchSimAkaData(kTarget, 23, data, &status), s.result);
        EXPECT_EQ(status, s.status);
        EXPECT_EQ(Bytes(data.GetData(), data.GetData() + data.GetSize()), expected);
        EXPECT_EQ(U32(host.records.back(), AT(VZSTK_CALLBACK, Type)),
                  uint32_t(VZSTK_CB_PREAUTH_SIM_GET_REAUTH_DATA));
        dcfSecureStringHolder identity("old");
        status = 99;
        EXPECT_EQ(callbacks.RequestSimAkaIdentity(nullptr, 18, 2, identity, &status), s.result);
        EXPECT_EQ(status, s.status);
        EXPECT_EQ(std::string(identity.c_str()), s.giveBuffer ? "2pseudo@realm" : "");
    }
}

TEST(vzSuppLinkCallbacks, PrivateKeyOperation) {
    const Bytes signature = Seq(64, 0x20);
    struct Case {
        const char* name;
        uint32_t operation;
        bool answer;
        uint8_t failed;
        uint32_t resultLength;
        uint32_t capacity;
        bool result;
        size_t records;
        uint32_t kind;
        uint32_t lengthOut;  // 777: left alone
    };
    const Case cases[] = {
        {"another operation is refused without a record", 115, false, 0, 0, 128, false, 0, 0, 777},
        {"unanswered RSA: not handled, length 0", 114, false, 0, 0, 128, true, 1, 1, 0},
        {"a signature that fits", 114, true, 0, 64, 64, true, 1, 1, 64},
        {"a signature one byte too long", 116, true, 0, 64, 63, false, 1, 2, 777},
        {"the host refuses", 116, true, 1, 64, 128, false, 1, 2, 777},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreeLog log;
        Host host;
        const uint8_t* given = nullptr;
        host.answer = [&](VZSTK_CALLBACK* r) {
            auto* rec = reinterpret_cast<VZSTK_CB_PRIVATE_KEY_OPERATION_RECORD*>(r);
            EXPECT_EQ(Bytes(rec->Data.pData, rec->Data.pData + rec->Data.nLength), Seq(36));
            EXPECT_EQ(Bytes(rec->Input2.pData, rec->Input2.pData + rec->Input2.nLength), Seq(5, 9));
            if (c.answer)
                given =
                    (rec->Output = HostBuffer(Bytes(signature.begin(), signature.begin() + c.resultLength)))
                        .pData;
            rec->Failed = c.failed;
        };
        Callbacks callbacks;
        callbacks.SetHostCallback(&Host::Callback, &host);
        Bytes output(128, 0);
        uint32_t length = 777;
        EXPECT_EQ(callbacks.PrivateKeyOperation(kTarget, c.operation, Seq(20, 0xC0).data(), Seq(36).data(),
                                                36, Seq(5, 9).data(), 5, output.data(), c.capacity, &length),
                  c.result);
        ASSERT_EQ(host.records.size(), c.records);
        EXPECT_EQ(length, c.lengthOut);
        if (given != nullptr) {
            EXPECT_TRUE(FreeLog::Freed(given));
        }
        if (c.records == 0) continue;
        const Bytes& r = host.records[0];
        EXPECT_EQ(U32(r, AT(VZSTK_CALLBACK, Type)), uint32_t(VZSTK_CB_PREAUTH_PRIVATE_KEY_OPERATION));
        EXPECT_EQ(U32(r, AT(VZSTK_CB_PRIVATE_KEY_OPERATION_RECORD, Kind)), c.kind);
        EXPECT_EQ(Slice(r, AT(VZSTK_CB_PRIVATE_KEY_OPERATION_RECORD, Thumbprint), 20), Seq(20, 0xC0));
        if (c.lengthOut == 64) {
            EXPECT_EQ(Bytes(output.begin(), output.begin() + 64), signature);
        }
    }
}

TEST(vzSuppLinkCallbacks, QuestionsWithoutHost) {
    Callbacks callbacks;  // no host callback: records are built and dropped
    char buffer[514] = "x";
    EXPECT_FALSE(callbacks.RequestPassword(nullptr, buffer, sizeof buffer));
    EXPECT_EQ(buffer[0], '\0');
    char user[257] = "x", password[257] = "x";
    EXPECT_FALSE(callbacks.RequestCredentials(nullptr, "p", user, 257, password, 257));
    EXPECT_EQ(callbacks.ValidateServerCertificate(nullptr, nullptr, nullptr, 0), 8u);
    uint8_t out[8];
    uint32_t length = 777;
    EXPECT_TRUE(
        callbacks.PrivateKeyOperation(nullptr, 114, Seq(20).data(), out, 8, nullptr, 0, out, 8, &length));
    EXPECT_EQ(length, 0u);
    dcfSecureByteArray pac;
    EXPECT_FALSE(callbacks.RequestFindPac(nullptr, "", "", nullptr, 0, pac));
    uint32_t status = 9;
    dcfSecureStringHolder identity;
    EXPECT_FALSE(callbacks.RequestSimAkaIdentity(nullptr, 18, 1, identity, &status));
    EXPECT_EQ(status, 0u);
    EXPECT_FALSE(callbacks.QueryMethodOption(nullptr, 1));
    EXPECT_FALSE(callbacks.QueryMethodOption2(1));
    EXPECT_FALSE(callbacks.QueryMethodOption3(1));
    uint32_t setting = 5;
    callbacks.GetMethodSetting(&setting);
    EXPECT_EQ(setting, 0u);
    callbacks.AddKey(0x000FAC04, 0, out, 8, nullptr, 0, 0);  // nothing to fail
}

TEST(vzSuppLinkCallbacks, ValidationAnswerIsPresetTo8) {
    Host host;
    Callbacks callbacks;
    callbacks.SetHostCallback(&Host::Callback, &host);
    EXPECT_EQ(callbacks.ValidateServerCertificate(kTarget, nullptr, nullptr, 0), 8u);
    EXPECT_EQ(U32(host.records[0], AT(VZSTK_CB_VALIDATE_SERVER_CERTIFICATE_RECORD, Result)), 8u);
    EXPECT_EQ(U32(host.records[0], AT(VZSTK_CALLBACK, Type)),
              uint32_t(VZSTK_CB_PREAUTH_VALIDATE_SERVER_CERTIFICATE));
    // The host sees the chain as a list in order, and may keep it with a reference of its own.
    const Bytes first = Seq(30), second = Seq(40, 0x80);
    const vzlibCertBlob chain[2] = {{first.data(), 30}, {second.data(), 40}};
    tessarySuppCertList* kept = nullptr;
    host.answer = [&](VZSTK_CALLBACK* r) {
        auto* rec = reinterpret_cast<VZSTK_CB_VALIDATE_SERVER_CERTIFICATE_RECORD*>(r);
        kept = static_cast<tessarySuppCertList*>(rec->CertificateList);
        kept->AddRef();
        rec->Result = 0;
    };
    EXPECT_EQ(callbacks.ValidateServerCertificate(nullptr, nullptr, chain, 2), 0u);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->GetRefCount(), 1);
    ASSERT_EQ(kept->GetNumCerts(), 2u);
    EXPECT_EQ(Of(kept->At(0)->GetBytes()), first);
    EXPECT_EQ(Of(kept->At(1)->GetBytes()), second);
    kept->Release();
}

// Operations answered without a record, and the trace line of every record.
std::vector<std::string> g_trace;
void TraceSink(unsigned level, int category, const char* text, const void* data, int) {
    EXPECT_EQ(level, 4u);
    EXPECT_EQ(category, 0);
    EXPECT_EQ(data, nullptr);
    g_trace.push_back(text);
}

TEST(vzSuppLinkCallbacks, TraceAtDetailLevel) {
    for (bool withHost : {true, false}) {
        SCOPED_TRACE(withHost ? "with a host callback" : "without one");
        g_trace.clear();
        VZSTK_SetTraceCallback(&TraceSink);
        VZSTK_SetTraceLevel(4);
        Host host;
        Callbacks callbacks;
        if (withHost) callbacks.SetHostCallback(&Host::Callback, &host);
        callbacks.OnLinkState(5);
        callbacks.SendEapol(kTarget, nullptr, 0);
        callbacks.AddKey(0, 0xFFFFFFFF, nullptr, 0, nullptr, 0, 0);
        callbacks.OnMediaDisconnectPending();  // no record
        callbacks.OnKeyNotice(1, 2);           // no record
        uint8_t out[1];
        uint32_t length;
        callbacks.PrivateKeyOperation(nullptr, 115, nullptr, nullptr, 0, nullptr, 0, out, 1, &length);
        VZSTK_SetTraceLevel(3);
        callbacks.OnLinkState(6);  // below detail: no line
        VZSTK_SetTraceCallback(nullptr);
        VZSTK_SetTraceLevel(0);
        EXPECT_EQ(g_trace, (std::vector<std::string>{"Issuing callback 1\n", "Issuing callback 25\n",
                                                     "Issuing callback 4096\n"}));
        EXPECT_EQ(host.records.size(), withHost ? 4u : 0u);
    }
}

}  // namespace
