// The synchronous toolkit link as a host drives it through the entries: what a new link
// refuses, what Start changes, the configuration copy, and which driver reports reach the
// supplicant link.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "key_handshake_test_util.h"
#include "link_test_operations.h"
#include "vzSuppLinkSynchronous.h"
#include "vzstk.h"
#include "vzstk_memory.h"

namespace {

struct Host {
    std::vector<uint32_t> types;
    std::vector<uint32_t> linkStates;
    static void Callback(void* userData, VZSTK_CALLBACK* record) {
        auto* host = static_cast<Host*>(userData);
        host->types.push_back(record->Type);
        if (record->Type == VZSTK_CB_LINK_STATE)
            host->linkStates.push_back(reinterpret_cast<VZSTK_CB_LINK_STATE_RECORD*>(record)->LinkState);
    }
};

// One link made by the create entry, released at the end.
struct Link {
    VZSTK_HANDLE handle = nullptr;
    Link() { EXPECT_EQ(VZSTK_LINK_CreateSynchronous(nullptr, &handle), VZSTK_STATUS_SUCCESS); }
    ~Link() { VZSTK_Release(handle); }
    vzSuppLinkSynchronous& operator*() const {
        return *static_cast<vzSuppLinkSynchronous*>(
            static_cast<vzSuppLink*>(static_cast<dcfRefCount*>(handle)));
    }
    vzSuppLinkSynchronous* operator->() const { return &**this; }
};

const byte kBssid[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const byte kStation[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};

// A WPA2 personal association with kBssid.
VZSTK_NETWORK_INFO Wpa2Personal() {
    static const byte ssid[] = {'l', 'a', 'b'};
    VZSTK_NETWORK_INFO info{};
    info.Length = sizeof(info);
    info.AssociationType = 2;
    info.AuthenticationMode = 4;
    info.KeyType = VZSTK_KEY_TYPE_PRESHARED;
    info.EncryptionType = VZSTK_ENCRYPTION_TYPE_AES;
    std::memcpy(info.StationAddress, kStation, 6);
    std::memcpy(info.Bssid, kBssid, 6);
    info.Passphrase = "correct horse";
    info.Ssid = ssid;
    info.SsidLength = sizeof(ssid);
    return info;
}

TEST(vzSuppLinkSynchronous, NewLinkTakesOnlyCallbackPassphraseAndStart) {
    auto before = [](const LinkOperation& op) { return std::string(op.name) == "SetPassphrase" ? 0 : -1; };
    Link link;
    for (const LinkOperation& op : LinkOperations())
        EXPECT_EQ(op.call(*link), before(op)) << op.name << " before Start";
    EXPECT_EQ(link->Run(), -1);
    Host first, second;
    EXPECT_EQ(link->SetCallback(&Host::Callback, &first), 0);
    EXPECT_EQ(link->Start(), 0);
    EXPECT_EQ(link->Start(), -1);
    EXPECT_EQ(link->SetCallback(&Host::Callback, &second), -1);
    for (const LinkOperation& op : LinkOperations())
        EXPECT_EQ(op.call(*link), 0) << op.name << " after Start";
    EXPECT_EQ(link->Run(), -1);
    // Stop leaves the link started: the port still comes up, through the first callback only.
    EXPECT_EQ(link->PortUp(), 0);
    EXPECT_TRUE(second.types.empty());
}

TEST(vzSuppLinkSynchronous, GetConfigBeforeAndAfterStart) {
    Link link;
    VZSTK_LINK_CONFIG* out = reinterpret_cast<VZSTK_LINK_CONFIG*>(&link);
    EXPECT_EQ(VZSTK_LINK_GetConfig(link.handle, &out), VZSTK_STATUS_REFUSED);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(VZSTK_LINK_GetConfig(link.handle, nullptr), VZSTK_STATUS_REFUSED);
    ASSERT_EQ(VZSTK_LINK_Start(link.handle), VZSTK_STATUS_SUCCESS);
    ASSERT_EQ(VZSTK_LINK_GetConfig(link.handle, &out), VZSTK_STATUS_SUCCESS);
    ASSERT_NE(out, nullptr);
    const VZSTK_LINK_CONFIG expected{28, 30000, 60000, 30000, 2000, 3, 0, {}};
    EXPECT_EQ(std::memcmp(out, &expected, sizeof(expected)), 0);
    VZSTK_Free(out);
}

TEST(vzSuppLinkSynchronous, SetConfigCopiesWhatTheCallerFilled) {
    struct Row {
        uint32_t size;
        VZSTK_LINK_CONFIG expected;
    };
    const VZSTK_LINK_CONFIG given{0, 1000, 2000, 3000, 4000, 7, 1, {}};
    const Row rows[] = {
        {12, {28, 1000, 2000, 30000, 2000, 3, 0, {}}},
        {28, {28, 1000, 2000, 3000, 4000, 7, 1, {}}},
        {100, {28, 1000, 2000, 3000, 4000, 7, 1, {}}},
    };
    for (const Row& row : rows) {
        Link link;
        ASSERT_EQ(VZSTK_LINK_Start(link.handle), VZSTK_STATUS_SUCCESS);
        // A caller's record may be longer than the toolkit's; only 28 bytes are read.
        byte buffer[100] = {};
        VZSTK_LINK_CONFIG record = given;
        record.Size = row.size;
        std::memcpy(buffer, &record, sizeof(record));
        std::memset(buffer + sizeof(record), 0xEE, sizeof(buffer) - sizeof(record));
        EXPECT_EQ(VZSTK_LINK_SetConfig(link.handle, reinterpret_cast<VZSTK_LINK_CONFIG*>(buffer)),
                  VZSTK_STATUS_SUCCESS);
        VZSTK_LINK_CONFIG* out = nullptr;
        ASSERT_EQ(VZSTK_LINK_GetConfig(link.handle, &out), VZSTK_STATUS_SUCCESS);
        EXPECT_EQ(std::memcmp(out, &row.expected, sizeof(row.expected)), 0) << "Size " << row.size;
        VZSTK_Free(out);
        const tessarySupplicantPAEStateMachine& pae = link->GetSuppLink().GetAuth().GetPAEStateMachine();
        EXPECT_EQ(pae.GetAuthPeriod(), row.expected.AuthPeriod);
        EXPECT_EQ(pae.GetHeldPeriod(), row.expected.HeldPeriod);
        EXPECT_EQ(pae.GetStartPeriod(), row.expected.StartPeriod);
        EXPECT_EQ(pae.GetInitialStartDelay(), row.expected.InitialStartDelay);
        EXPECT_EQ(pae.GetMaxStart(), row.expected.MaxStart);
        EXPECT_EQ(pae.GetAuthorizeAfterMaxStart(), row.expected.AuthorizeAfterMaxStart != 0);
    }
    Link link;
    ASSERT_EQ(VZSTK_LINK_Start(link.handle), VZSTK_STATUS_SUCCESS);
    EXPECT_EQ(VZSTK_LINK_SetConfig(link.handle, nullptr), VZSTK_STATUS_REFUSED);
}

TEST(vzSuppLinkSynchronous, AuthenticationRequestOnlyForThePendingAccessPoint) {
    struct Row {
        const char* name;
        bool networkInfo;
        int changedByte;  // -1: the pending BSSID itself
        bool reaches;
    };
    const Row rows[] = {
        {"same BSSID", true, -1, true},
        {"first byte differs", true, 0, false},
        {"last byte differs", true, 5, false},
        {"no network information", false, -1, false},
    };
    for (const Row& row : rows) {
        Link link;
        Host host;
        ASSERT_EQ(VZSTK_LINK_SetCallback(link.handle, &Host::Callback, &host), VZSTK_STATUS_SUCCESS);
        ASSERT_EQ(VZSTK_LINK_Start(link.handle), VZSTK_STATUS_SUCCESS);
        if (row.networkInfo) {
            const VZSTK_NETWORK_INFO info = Wpa2Personal();
            ASSERT_EQ(VZSTK_LINK_SetNetworkInfo(link.handle, &info), VZSTK_STATUS_SUCCESS);
            ASSERT_EQ(VZSTK_LINK_PortUp(link.handle), VZSTK_STATUS_SUCCESS);
        }
        VZSTK_AUTHENTICATION_REQUEST request{sizeof(request), {}, {}, 0x2};
        std::memcpy(request.Bssid, kBssid, 6);
        if (row.changedByte >= 0) request.Bssid[row.changedByte] ^= 0x01;
        bool seen = false;
        {
            key_test::TraceCapture trace;
            EXPECT_EQ(VZSTK_LINK_AuthenticationRequest(link.handle, &request), VZSTK_STATUS_SUCCESS);
            for (const auto& [level, text] : key_test::g_lines)
                if (text.find("Received auth indication") != std::string::npos) seen = true;
        }
        EXPECT_EQ(seen, row.reaches) << row.name;
    }
}

TEST(vzSuppLinkSynchronous, PortUpHandsThePendingNetworkInformationToTheLink) {
    Link link;
    Host host;
    ASSERT_EQ(VZSTK_LINK_SetCallback(link.handle, &Host::Callback, &host), VZSTK_STATUS_SUCCESS);
    ASSERT_EQ(VZSTK_LINK_Start(link.handle), VZSTK_STATUS_SUCCESS);
    const VZSTK_NETWORK_INFO info = Wpa2Personal();
    ASSERT_EQ(VZSTK_LINK_SetNetworkInfo(link.handle, &info), VZSTK_STATUS_SUCCESS);
    const size_t before = host.linkStates.size();
    ASSERT_EQ(VZSTK_LINK_PortUp(link.handle), VZSTK_STATUS_SUCCESS);
    uint32_t ms = 0;
    ASSERT_EQ(VZSTK_LINK_Process(link.handle, &ms), VZSTK_STATUS_SUCCESS);
    EXPECT_LE(ms, 60000u);
    ASSERT_GT(host.linkStates.size(), before);
    EXPECT_EQ(host.linkStates[before], 5u);  // a personal network waits for its keys
    // Stop, then PortUp: both still reach the link, no failure.
    EXPECT_EQ(link->Stop(), 0);
    EXPECT_EQ(link->PortUp(), 0);
    EXPECT_EQ(link->Process(&ms), 0);
}

// What a host sees of a personal handshake: the frames it sends and the keys it installs.
struct HandshakeHost : Host {
    std::vector<key_test::Bytes> sent;
    std::vector<VZSTK_CB_ADD_KEY_RECORD> keys;
    static void Callback(void* userData, VZSTK_CALLBACK* record) {
        Host::Callback(userData, record);
        auto* host = static_cast<HandshakeHost*>(userData);
        if (record->Type == VZSTK_CB_SEND_EAPOL) {
            const auto* send = reinterpret_cast<const VZSTK_CB_SEND_EAPOL_RECORD*>(record);
            host->sent.emplace_back(send->Frame, send->Frame + send->Length);
        } else if (record->Type == VZSTK_CB_ADD_KEY) {
            host->keys.push_back(*reinterpret_cast<const VZSTK_CB_ADD_KEY_RECORD*>(record));
        }
    }
};

TEST(vzSuppLinkSynchronous, CapturedHandshakeThroughTheEntries) {
    using namespace key_test;
    CaptureHandshake cap;
    ASSERT_TRUE(ReadHandshake("wpa2.eapol.cap", cap));
    ASSERT_GE(cap.frames.size(), 4u);
    Bytes ownElement;
    for (const auto& f : cap.frames)
        if (!f.fromAuthenticator && !(KeyInfo(f.pdu) & 0x0200) &&
            dcfReadBigEndian16(f.pdu.data() + 97) != 0) {
            ownElement.assign(f.pdu.begin() + 99, f.pdu.end());
            break;
        }
    static const byte ssid[] = {'H', 'a', 'r', 'k', 'o', 'n', 'e', 'n'};
    VZSTK_NETWORK_INFO info = Wpa2Personal();
    std::memcpy(info.StationAddress, cap.spa.data(), 6);
    std::memcpy(info.Bssid, cap.aa.data(), 6);
    info.Passphrase = "12345678";
    info.Ssid = ssid;
    info.SsidLength = sizeof(ssid);
    info.RequestElements = ownElement.data();
    info.RequestElementsLength = uint32_t(ownElement.size());
    info.ApElements = cap.beaconElements.data();
    info.ApElementsLength = uint32_t(cap.beaconElements.size());

    Link link;
    HandshakeHost host;
    ASSERT_EQ(VZSTK_LINK_SetCallback(link.handle, &HandshakeHost::Callback, &host), VZSTK_STATUS_SUCCESS);
    ASSERT_EQ(VZSTK_LINK_Start(link.handle), VZSTK_STATUS_SUCCESS);
    ASSERT_EQ(VZSTK_LINK_SetNetworkInfo(link.handle, &info), VZSTK_STATUS_SUCCESS);
    const size_t statesBefore = host.linkStates.size();
    ASSERT_EQ(VZSTK_LINK_PortUp(link.handle), VZSTK_STATUS_SUCCESS);
    uint32_t ms = 0;
    ASSERT_EQ(VZSTK_LINK_Process(link.handle, &ms), VZSTK_STATUS_SUCCESS);

    std::vector<Bytes> captured;  // the station's answers in the capture
    for (size_t i = 0; i < cap.frames.size(); ++i) {
        const auto& f = cap.frames[i];
        if (!f.fromAuthenticator) continue;
        size_t reply = i + 1;
        while (reply < cap.frames.size() && cap.frames[reply].fromAuthenticator) ++reply;
        if (reply == cap.frames.size()) break;
        captured.push_back(cap.frames[reply].pdu);
        if (!(KeyInfo(f.pdu) & 0x0100)) {
            const Bytes snonce = NonceOf(cap.frames[reply].pdu);
            dcfQueueRandomBytesForTest(snonce.data(), 32);
        }
        ASSERT_EQ(VZSTK_LINK_ReceiveEapol(link.handle, f.pdu.data(), uint32_t(f.pdu.size())),
                  VZSTK_STATUS_SUCCESS);
        ASSERT_EQ(VZSTK_LINK_Process(link.handle, &ms), VZSTK_STATUS_SUCCESS);
    }
    ASSERT_EQ(captured.size(), 2u);
    ASSERT_EQ(host.sent.size(), 2u);
    EXPECT_EQ(ToHex(host.sent[0]), ToHex(captured[0]));  // message 2 byte for byte
    // Message 4: this station sent zeros where the SNonce goes; the MIC differs with it.
    Bytes ours = host.sent[1], theirs = captured[1];
    ASSERT_EQ(ours.size(), theirs.size());
    for (Bytes* frame : {&ours, &theirs}) {
        std::fill(frame->begin() + 17, frame->begin() + 49, 0);
        std::fill(frame->begin() + 81, frame->begin() + 97, 0);
    }
    EXPECT_EQ(ToHex(ours), ToHex(theirs));

    ASSERT_EQ(host.keys.size(), 2u);
    const VZSTK_KEY& tk = host.keys[0].Key;
    EXPECT_EQ(host.keys[0].CipherSuite, 0x000FAC04u);
    EXPECT_EQ(tk.KeyIndex, 0xE0000000u);
    EXPECT_EQ(tk.KeyLength, 16u);
    EXPECT_EQ(ToHex(tk.Bssid, 6), ToHex(cap.aa.data(), 6));
    EXPECT_EQ(tk.RscLow, 0u);
    const VZSTK_KEY& gtk = host.keys[1].Key;
    EXPECT_EQ(gtk.KeyIndex, 0x20000001u);
    EXPECT_EQ(gtk.KeyLength, 16u);
    EXPECT_EQ(gtk.RscLow, 0x37u);
    EXPECT_EQ(gtk.RscHigh, 0u);
    // Both keys came from the handshake: the pairwise key is the PTK's temporal key.
    const Bytes psk = Psk("12345678", "Harkonen");
    Bytes ptk(64);
    tessarySupplicantKeyRsnWpaBase::DerivePtk(psk.data(), 32, NonceOf(cap.frames[0].pdu).data(),
                                              NonceOf(host.sent[0]).data(), cap.aa.data(), cap.spa.data(),
                                              ptk.data(), 64);
    EXPECT_EQ(ToHex(tk.KeyMaterial, 16), ToHex(ptk.data() + 32, 16));

    const std::vector<uint32_t> states(host.linkStates.begin() + statesBefore, host.linkStates.end());
    EXPECT_EQ(states, (std::vector<uint32_t>{5, 6}));
}

TEST(vzSuppLinkSynchronous, MissingRecordsAreRefused) {
    EXPECT_EQ(VZSTK_LINK_CreateSynchronous(nullptr, nullptr), VZSTK_STATUS_GENERAL_FAILURE);
    Link link;
    ASSERT_EQ(VZSTK_LINK_Start(link.handle), VZSTK_STATUS_SUCCESS);
    EXPECT_EQ(VZSTK_LINK_SetNetworkInfo(link.handle, nullptr), VZSTK_STATUS_GENERAL_FAILURE);
    EXPECT_EQ(link->SetNetworkInfo(nullptr), -1);
    EXPECT_EQ(link->PmkidCandidateList(nullptr), -1);
    EXPECT_EQ(link->HvdpStart(nullptr), -1);
    EXPECT_EQ(link->AuthenticationRequest(nullptr), 0);  // ignored like one for another BSSID
}

}  // namespace
