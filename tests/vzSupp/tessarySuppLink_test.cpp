// The link driven as its owner drives it: network information, port up, EAPOL frames from a
// test authenticator and the test clock; what the owner is told.
#include "tessarySuppLink.h"

#include <gtest/gtest.h>

#include "crypto/dcfHMAC.h"
#include "crypto/dcfRC4.h"
#include "eap_scripted_method.h"
#include "key_handshake_test_util.h"
#include "link_test_observer.h"
#include "sim_authenticator.h"
#include "sim_hvdp.h"

#include <functional>
#include <memory>

namespace {

using namespace key_test;

const Bytes kRsnPsk = FromHex("30140100000fac040100000fac040100000fac020000");
const Bytes kWpaPsk = FromHex("dd160050f20101000050f20201000050f20201000050f202");

struct Fixture {
    LinkTestObserver observer;
    tessarySuppLink link{&observer};
    Authenticator ap;

    Fixture() { dcfTestClockSet(100000); }
    ~Fixture() { dcfTestClockRelease(); }

    // A pre-shared-key association: RSN or WPA.
    void PskNetwork(bool rsn, const char* passphrase = "12345678") {
        tessarySuppNetworkInfo* info = new tessarySuppNetworkInfo;
        info->m_Passphrase = passphrase;
        info->m_Ssid.Assign(reinterpret_cast<const byte*>("net"), 3);
        std::copy(ap.aa.begin(), ap.aa.end(), info->m_aBssid);
        std::copy(ap.spa.begin(), ap.spa.end(), info->m_aOwnAddress);
        const Bytes& element = rsn ? kRsnPsk : kWpaPsk;
        info->m_AssociationRequestElements.Assign(element.data(), uint32_t(element.size()));
        info->m_ApElements.Assign(element.data(), uint32_t(element.size()));
        info->m_nAssociationType = VZ_802_11_ASSOCIATION_TYPE_INFRASTRUCTURE;
        info->m_nKeyType = VZ_802_11_KEY_TYPE_PRESHARED;
        info->m_nEncryptionType = rsn ? VZ_802_11_ENCRYPTION_TYPE_AES : VZ_802_11_ENCRYPTION_TYPE_TKIP;
        info->m_nAuthenticationMode =
            rsn ? VZ_802_11_AUTHENTICATION_MODE_RSN : VZ_802_11_AUTHENTICATION_MODE_WPA;
        link.SetNetworkInfo(info);
        info->Release();
        ap.pmk = Psk(passphrase, "net");
        if (!rsn) {
            ap.descriptor = 254;
            ap.version = 1;
            ap.keyLength = 32;
        }
    }
    void Feed(const Bytes& f) { link.ReceiveEapol(f.data(), uint32_t(f.size())); }
    // The EAPOL-Key frames the link sent.
    std::vector<Bytes> KeyFrames() const {
        std::vector<Bytes> out;
        for (const auto& s : observer.sent)
            if (s.frame.size() > 1 && s.frame[1] == 3) out.push_back(s.frame);
        return out;
    }
};

TEST(tessarySuppLink, PreSharedKeyHandshakes) {
    for (bool rsn : {true, false}) {
        SCOPED_TRACE(rsn ? "RSN" : "WPA");
        Fixture t;
        t.PskNetwork(rsn);
        t.link.Start();
        t.link.PortUp();
        EXPECT_EQ(t.observer.linkStates, (std::vector<uint32_t>{1, 5}));
        t.Feed(t.ap.Message1());
        auto sent = t.KeyFrames();
        ASSERT_EQ(sent.size(), 1u);
        t.ap.Learn(sent[0]);
        EXPECT_TRUE(MicVerifies(sent[0], t.ap.version, t.ap.Kck()));
        if (rsn) {
            t.Feed(t.ap.Message3(Pad(Concat({kRsnPsk, GtkKde(1, false, Bytes(16, 0x31))})), true));
        } else {
            t.Feed(t.ap.Message3(kWpaPsk, false, 0x01C8));
            t.Feed(t.ap.Group(Rc4Encrypt(Bytes(16, 0x29).data(), t.ap.Kek(), Bytes(32, 0x32)), 0x0391, 32));
        }
        EXPECT_EQ(t.KeyFrames().size(), rsn ? 2u : 3u);
        ASSERT_EQ(t.observer.keys.size(), 2u);
        EXPECT_EQ(t.observer.keys[0].index, 0xE0000000u);
        EXPECT_EQ(t.observer.keys[1].index, 0x20000001u);
        EXPECT_EQ(t.observer.linkStates, (std::vector<uint32_t>{1, 5, 6}));
        EXPECT_EQ(t.link.GetState(), tessarySuppLink::SM_UNAUTHENTICATED);
        EXPECT_TRUE(t.observer.errors.empty());
    }
}

TEST(tessarySuppLink, AnEmptyPassPhraseInstallsNothing) {
    Fixture t;
    t.PskNetwork(true, "");
    t.link.Start();
    t.link.PortUp();
    t.Feed(t.ap.Message1());
    EXPECT_TRUE(t.KeyFrames().empty());
    EXPECT_TRUE(t.observer.keys.empty());
}

TEST(tessarySuppLink, KeyTimerOfAPreSharedKeyRepeats) {
    Fixture t;
    t.PskNetwork(true);
    t.link.Start();
    t.link.PortUp();
    dcfTestClockAdvance(9999);
    t.link.Process();
    EXPECT_TRUE(t.observer.errors.empty());
    dcfTestClockAdvance(1);
    t.link.Process();
    EXPECT_EQ(t.observer.errors, std::vector<uint32_t>{1});
    dcfTestClockAdvance(500);
    t.link.Process();
    EXPECT_EQ(t.observer.errors, (std::vector<uint32_t>{1, 1}));
    EXPECT_EQ(t.link.GetState(), tessarySuppLink::SM_PSK_KEY_WAIT);
}

std::vector<std::string> g_errors;
void Sink(unsigned level, int, const char* text, const void*, int) {
    if (level == 1) g_errors.emplace_back(text);
}

TEST(tessarySuppLink, MalformedFramesAreDiscarded) {
    struct Case {
        const char* name;
        Bytes frame;
        const char* error;
    };
    const Case cases[] = {
        {"three bytes", {2, 3, 0}, "Discarding EAPOL packet: too small to contain EAPOL header\n"},
        {"a body longer than the frame",
         {2, 0, 0, 5, 1},
         "Discarding EAPOL packet: length requires longer message\n"},
        {"an EAPOL-Start from the network", {1, 1, 0, 0}, "Discarding EAPOL packet: unknown packet type 1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture t;
        t.PskNetwork(true);
        t.link.Start();
        t.link.PortUp();
        g_errors.clear();
        VZSTK_SetTraceCallback(&Sink);
        VZSTK_SetTraceLevel(1);
        t.Feed(c.frame);
        VZSTK_SetTraceCallback(nullptr);
        VZSTK_SetTraceLevel(0);
        EXPECT_EQ(g_errors, std::vector<std::string>{c.error});
    }
}

TEST(tessarySuppLink, OpenAssociationsAndTheNextTimeout) {
    Fixture t;
    t.link.Start();
    EXPECT_EQ(t.link.Process(), 60000u);  // nothing runs while idle
    t.link.SetNetworkInfo(nullptr);
    t.link.PortUp();
    EXPECT_EQ(t.observer.linkStates, (std::vector<uint32_t>{1, 6}));
    EXPECT_EQ(t.link.GetState(), tessarySuppLink::SM_UNAUTHENTICATED);
    // Frames are ignored without security.
    t.Feed(t.ap.Message1());
    EXPECT_TRUE(t.KeyFrames().empty());
}

TEST(tessarySuppLink, PortUpAgainOnTheSameOrAnotherSsid) {
    Fixture t;
    t.link.SetRoamHoldTime(3000);
    t.link.Start();
    t.link.SetNetworkInfo(nullptr);
    t.link.PortUp();
    EXPECT_EQ(t.observer.media, (std::vector<std::string>{"disconnect", "connect"}));
    // The same SSID: only the up event, which the port controller reports as a roam.
    t.link.PortUp();
    EXPECT_EQ(t.observer.media.back(), "connect");
    EXPECT_EQ(t.observer.media[2], "roam");
    // Another SSID: a reset first.
    t.observer.media.clear();
    tessarySuppNetworkInfo* info = new tessarySuppNetworkInfo;
    info->m_Ssid.Assign(reinterpret_cast<const byte*>("other"), 5);
    t.link.SetNetworkInfo(info);
    info->Release();
    t.link.PortUp();
    EXPECT_EQ(t.observer.media, (std::vector<std::string>{"disconnect", "connect"}));
}

TEST(tessarySuppLink, StopIsFinal) {
    Fixture t;
    t.PskNetwork(true);
    t.link.Start();
    t.link.PortUp();
    t.link.Stop();
    EXPECT_EQ(t.observer.linkStates.back(), 1u);
    t.link.PortUp();
    t.link.Process();
    EXPECT_EQ(t.link.GetState(), tessarySuppLink::SM_IDLE);
    EXPECT_EQ(t.observer.linkStates, (std::vector<uint32_t>{1, 5, 1}));
}

// ---- 802.1X

const Bytes k8021X = FromHex("30140100000fac040100000fac040100000fac010000");

// An EAPOL frame (version 2) around one EAP packet; built by index into its final size.
Bytes EapolEap(byte code, byte id, int type = -1, const Bytes& data = {}) {
    const size_t eapLength = 4 + (type >= 0 ? 1 : 0) + data.size();
    Bytes f(4 + eapLength, 0);
    f[0] = 2;
    f[3] = byte(eapLength);
    f[4] = code;
    f[5] = id;
    f[7] = byte(eapLength);
    if (type >= 0) f[8] = byte(type);
    for (size_t i = 0; i < data.size(); ++i) f[4 + eapLength - data.size() + i] = data[i];
    return f;
}

struct Dot1X : Fixture {
    tessarySuppIdentity* identity = tessarySuppIdentity::Create();
    eaptest::ScriptedFactory factory;

    explicit Dot1X(bool wep = false) {
        identity->SetUserName("alice");
        identity->SetPassword(tessarySuppIdentity::kPassword, "secret");
        const int32_t types[] = {4};
        identity->SetEapTypes(0, types, 1);
        link.SetIdentity(identity);
        factory.script[4] = {};
        tessarySuppNetworkInfo* info = new tessarySuppNetworkInfo;
        info->m_Ssid.Assign(reinterpret_cast<const byte*>("corp"), 4);
        std::copy(ap.aa.begin(), ap.aa.end(), info->m_aBssid);
        std::copy(ap.spa.begin(), ap.spa.end(), info->m_aOwnAddress);
        info->m_AssociationRequestElements.Assign(k8021X.data(), uint32_t(k8021X.size()));
        info->m_ApElements.Assign(k8021X.data(), uint32_t(k8021X.size()));
        info->m_nAssociationType = VZ_802_11_ASSOCIATION_TYPE_INFRASTRUCTURE;
        info->m_nAuthenticationType = VZ_802_11_AUTHENTICATION_TYPE_8021X;
        info->m_nKeyType = VZ_802_11_KEY_TYPE_DYNAMIC;
        info->m_nEncryptionType = wep ? VZ_802_11_ENCRYPTION_TYPE_WEP : VZ_802_11_ENCRYPTION_TYPE_AES;
        info->m_nAuthenticationMode =
            wep ? VZ_802_11_AUTHENTICATION_MODE_OPEN : VZ_802_11_AUTHENTICATION_MODE_RSN;
        link.SetNetworkInfo(info);
        info->Release();
        ap.pmk.clear();
        for (int i = 0; i < 32; ++i) ap.pmk.push_back(byte(4 + i));  // the scripted method's session key
    }
    ~Dot1X() { identity->Release(); }
    void Eap(bool success) {
        Feed(EapolEap(1, 1, 1));
        Feed(EapolEap(1, 2, 4, {0x10}));
        if (success) Feed(EapolEap(3, 2));
    }
    void FourWay(const Bytes& message1KeyData = {}) {
        Feed(ap.Message1(message1KeyData));
        ap.Learn(KeyFrames().back());
        Feed(ap.Message3(Pad(Concat({k8021X, GtkKde(1, false, Bytes(16, 0x33))})), true));
    }
    size_t EapResponses() const {
        size_t n = 0;
        for (const auto& s : observer.sent) n += s.frame.size() > 4 && s.frame[1] == 0 && s.frame[4] == 2;
        return n;
    }
};

TEST(tessarySuppLink, Dot1XThenKeys) {
    for (bool successLost : {false, true}) {
        SCOPED_TRACE(successLost ? "EAP-Success lost" : "EAP-Success received");
        Dot1X t;
        t.link.Start();
        t.link.PortUp();
        t.Eap(!successLost);
        t.FourWay();
        EXPECT_EQ(t.observer.linkStates, (std::vector<uint32_t>{1, 2, 3, 4}));
        ASSERT_EQ(t.observer.keys.size(), 2u);
        EXPECT_EQ(t.link.GetState(), tessarySuppLink::SM_AUTHENTICATED);
        EXPECT_TRUE(t.link.GetAuth().SPAESM_GetSuppStatus());
    }
}

TEST(tessarySuppLink, CachedPmksaReconnects) {
    Dot1X t;
    t.link.Start();
    t.link.PortUp();
    t.Eap(true);
    t.FourWay();
    ASSERT_EQ(t.observer.linkStates.back(), 4u);
    const size_t responses = t.EapResponses();
    // A new port up whose message 1 names the cached PMKSA: no EAP exchange.
    t.observer.linkStates.clear();
    t.observer.keys.clear();
    t.link.PortUp();
    t.ap.anonce.assign(32, 0xC4);
    byte pmkid[16];
    tessarySupplicantKeyRSN::ComputePmkid(t.ap.pmk.data(), 32, t.ap.aa.data(), t.ap.spa.data(), pmkid);
    t.FourWay(PmkidKde(pmkid));
    EXPECT_EQ(t.observer.linkStates, (std::vector<uint32_t>{2, 5, 4}));
    EXPECT_EQ(t.observer.keys.size(), 2u);
    EXPECT_EQ(t.EapResponses(), responses);
    EXPECT_EQ(t.link.GetState(), tessarySuppLink::SM_AUTHENTICATED);
}

TEST(tessarySuppLink, KeyTimerAfterAuthentication) {
    Dot1X t;
    t.link.Start();
    t.link.PortUp();
    t.Eap(true);
    EXPECT_EQ(t.observer.linkStates.back(), 3u);
    dcfTestClockAdvance(10000);
    t.link.Process();
    EXPECT_EQ(t.observer.errors, std::vector<uint32_t>{1});
    EXPECT_EQ(t.observer.linkStates.back(), 1u);
    EXPECT_EQ(t.link.GetState(), tessarySuppLink::SM_IDLE);
}

// A dynamic WEP key frame (descriptor 1) under the scripted session key: encryption key
// bytes 0-31, signature key bytes 32-63.
// With a method that takes every packet both keys are the session key's first 16 bytes.
Bytes WepKeyFrame(byte index, uint64_t replay, bool firstSixteenTwice = false) {
    const Bytes key = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    Bytes f(48 + key.size(), 0);
    f[0] = 1;
    f[1] = 3;
    dcfStoreBigEndian16(f.data() + 2, uint16_t(44 + key.size()));
    f[4] = 1;
    dcfStoreBigEndian16(f.data() + 5, uint16_t(key.size()));
    dcfWriteBigEndian32(f.data() + 11, uint32_t(replay));
    for (int i = 0; i < 16; ++i) f[15 + i] = byte(0x10 + i);
    f[31] = index;
    const uint32_t keySize = firstSixteenTwice ? 16 : 32;
    byte rc4Key[48];
    std::memcpy(rc4Key, f.data() + 15, 16);
    for (uint32_t i = 0; i < keySize; ++i) rc4Key[16 + i] = byte(4 + i);
    dcfRC4 rc4;
    rc4.SetKey(rc4Key, 16 + keySize);
    rc4.Crypt(f.data() + 48, key.data(), uint32_t(key.size()));
    byte signatureKey[32];
    for (uint32_t i = 0; i < keySize; ++i) signatureKey[i] = byte((firstSixteenTwice ? 4 : 36) + i);
    dcfHmacMd5Context hmac;
    dcfHmacMd5(hmac, signatureKey, keySize, f.data(), f.size(), f.data() + 32);
    return f;
}

TEST(tessarySuppLink, DynamicWep) {
    struct Case {
        const char* name;
        std::vector<byte> indexes;  // of the key frames sent
        uint32_t openAfter;         // ms after the keys until the port opens
    };
    const Case cases[] = {{"both keys", {0x80, 0x01}, 0}, {"the broadcast key alone", {0x01}, 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Dot1X t(true);
        t.link.Start();
        t.link.PortUp();
        t.Eap(true);
        ASSERT_EQ(t.observer.linkStates.back(), 3u);
        uint64_t replay = 1;
        for (byte index : c.indexes) t.Feed(WepKeyFrame(index, replay++));
        if (c.openAfter != 0) {
            EXPECT_EQ(t.observer.linkStates.back(), 3u);
            dcfTestClockAdvance(int32_t(c.openAfter - 1));
            t.link.Process();
            EXPECT_EQ(t.observer.linkStates.back(), 3u);
            dcfTestClockAdvance(1);
            t.link.Process();
        }
        EXPECT_EQ(t.observer.linkStates.back(), 4u);
        EXPECT_TRUE(t.observer.errors.empty());
    }
}

TEST(tessarySuppLink, KeysOfAMethodThatTakesEveryPacket) {
    // Such a method ends its exchange itself; the keys prove the lost EAP-Success.
    Dot1X t(true);
    t.factory.script[4].nonRequests = true;
    t.link.Start();
    t.link.PortUp();
    t.Eap(false);
    t.Feed(WepKeyFrame(0x80, 1, true));
    t.Feed(WepKeyFrame(0x01, 2, true));
    EXPECT_EQ(t.observer.linkStates.back(), 4u);
    EXPECT_TRUE(t.link.GetAuth().SPAESM_GetSuppStatus());
}

TEST(tessarySuppLink, ARoamWhileOpenGoesStraightToAuthenticating) {
    Dot1X t;
    t.link.Start();
    t.link.PortUp();
    t.Eap(true);
    t.FourWay();
    ASSERT_EQ(t.observer.linkStates, (std::vector<uint32_t>{1, 2, 3, 4}));
    t.link.PortUp();
    EXPECT_EQ(t.observer.linkStates, (std::vector<uint32_t>{1, 2, 3, 4, 2}));
}

TEST(tessarySuppLink, KeyTimerOfACachedPmksaReconnection) {
    Dot1X t;
    t.link.Start();
    t.link.PortUp();
    t.Eap(true);
    t.FourWay();
    t.link.PortUp();
    t.ap.anonce.assign(32, 0xC5);
    byte pmkid[16];
    tessarySupplicantKeyRSN::ComputePmkid(t.ap.pmk.data(), 32, t.ap.aa.data(), t.ap.spa.data(), pmkid);
    t.Feed(t.ap.Message1(PmkidKde(pmkid)));  // message 3 never comes
    EXPECT_EQ(t.observer.linkStates.back(), 5u);
    dcfTestClockAdvance(10000);
    t.link.Process();
    EXPECT_EQ(t.observer.errors, std::vector<uint32_t>{1});
    EXPECT_EQ(t.observer.linkStates.back(), 1u);
    EXPECT_EQ(t.link.GetReconnectionMark(), 0u);
}

TEST(tessarySuppLink, FastHandoffReassociationOpensAtOnce) {
    // The fast hand-off vectors (inputs PMK 00..1F, AA 00-40-96-00-00-01, SPA
    // 00-40-96-AA-BB-CC, new BSSID 00-40-96-00-00-02, ANonce 32 x 0x11, SNonce 32 x 0x22).
    const Bytes own = FromHex("30140100000fac040100000fac040100004096000000");
    const Bytes apElement = FromHex("30140100000fac040100000fac040100004096002800");
    const Bytes response = FromHex(
        "9c340040960002000000000105000000000000001800412221a1827383cc45a6bf2b797fdca0ac5d6e6a62d665a3d6b69a8e"
        "8124"
        "5449");
    const Bytes aa = FromHex("004096000001"), spa = FromHex("004096aabbcc"), bssid = FromHex("004096000002");
    Dot1X t;
    t.link.Start();
    auto network = [&](const Bytes& address, const Bytes& responseElements) {
        tessarySuppNetworkInfo* info = new tessarySuppNetworkInfo;
        info->m_Ssid.Assign(reinterpret_cast<const byte*>("corp"), 4);
        std::copy(address.begin(), address.end(), info->m_aBssid);
        std::copy(spa.begin(), spa.end(), info->m_aOwnAddress);
        info->m_AssociationRequestElements.Assign(own.data(), uint32_t(own.size()));
        info->m_ApElements.Assign(apElement.data(), uint32_t(apElement.size()));
        info->m_AssociationResponseElements.Assign(responseElements.data(),
                                                   uint32_t(responseElements.size()));
        info->m_nAssociationType = VZ_802_11_ASSOCIATION_TYPE_INFRASTRUCTURE;
        info->m_nAuthenticationType = VZ_802_11_AUTHENTICATION_TYPE_8021X;
        info->m_nKeyType = VZ_802_11_KEY_TYPE_DYNAMIC;
        info->m_nEncryptionType = VZ_802_11_ENCRYPTION_TYPE_AES;
        info->m_nAuthenticationMode = VZ_802_11_AUTHENTICATION_MODE_RSN;
        t.link.SetNetworkInfo(info);
        info->Release();
    };
    network(aa, {});
    t.link.PortUp();
    // The full handshake's keys, as the RSN handler derives them at message 1 and 3.
    tessarySupplicantKeyRSN& rsn = t.link.GetKeyManager().Rsn();
    Bytes pmk;
    for (int i = 0; i < 32; ++i) pmk.push_back(byte(i));
    rsn.tessarySupplicantKeyRsnWpaBase::SetPmk(pmk.data(), 32);
    const Bytes snonce(32, 0x22), anonce(32, 0x11);
    dcfQueueRandomBytesForTest(snonce.data(), 32);
    rsn.DeriveTemporalKeys(anonce.data(), 16);
    rsn.InstallPtk(2, 16);
    const Bytes timestamp = FromHex("0102030405060708");
    t.link.StartHvdp(timestamp.data(), bssid.data());
    // The reassociation to the new access point with its response element.
    t.observer.linkStates.clear();
    t.observer.keys.clear();
    network(bssid, response);
    t.link.PortUp();
    EXPECT_EQ(t.observer.linkStates, std::vector<uint32_t>{8});
    EXPECT_EQ(t.link.GetState(), tessarySuppLink::SM_AUTHENTICATED);
    EXPECT_EQ(t.observer.keys.size(), 2u);  // the hand-off's pairwise and group keys
    EXPECT_TRUE(t.link.GetAuth().SPAESM_GetSuppStatus());
}

TEST(tessarySuppLink, APreauthenticatedPmkJoinsThePmkidList) {
    Dot1X t;
    t.link.Start();
    t.link.PortUp();
    t.Eap(true);
    t.FourWay();
    const tessarySupplicantKeyRSN::PmkidCandidate candidate = {{2, 0, 0, 0, 0, 7}, 1, 0};
    t.link.SetPmkidCandidates(1, &candidate);
    byte next[6];
    ASSERT_TRUE(t.link.NextPreauthCandidate(next));
    const Bytes pmk(16, 0x61);
    t.link.PreauthPmkReady(next, pmk.data(), 16);
    ASSERT_FALSE(t.observer.pmkidMaps.empty());
    const auto& list = t.observer.pmkidMaps.back();
    ASSERT_EQ(list.size(), 1u);
    byte pmkid[16];
    tessarySupplicantKeyRSN::ComputePmkid(pmk.data(), 16, next, t.ap.spa.data(), pmkid);
    EXPECT_EQ(ToHex(list[0].pmkid, 16), ToHex(pmkid, 16));
    EXPECT_EQ(t.link.GetKeyManager().Rsn().GetCandidate(0).hasPmksa, 1);
}

// The simulated access points' own four-way and group handshakes against the link.
TEST(tessarySuppLink, HandshakesWithTheSimulatedAccessPoint) {
    for (bool rsn : {true, false}) {
        SCOPED_TRACE(rsn ? "WPA2-PSK" : "WPA-PSK");
        Fixture t;
        t.PskNetwork(rsn);
        const Bytes& element = rsn ? kRsnPsk : kWpaPsk;
        tisim::AuthenticatorConfig config;
        std::copy(t.ap.aa.begin(), t.ap.aa.end(), config.aa.begin());
        std::copy(t.ap.spa.begin(), t.ap.spa.end(), config.spa.begin());
        config.rsn = rsn;
        config.pairwise = rsn ? 4 : 2;
        config.ap_element = element;
        config.station_element = element;
        tisim::GroupKey group;
        group.gtk.assign(rsn ? 16 : 32, 0x6B);
        std::vector<Bytes> toStation;
        tisim::ApAuthenticator::Hooks hooks;
        hooks.send = [&](tisim::ByteView f) { toStation.emplace_back(f.begin(), f.end()); };
        hooks.random = [](uint8_t* p, size_t n) {
            for (size_t i = 0; i < n; ++i) p[i] = uint8_t(0x40 + i);
        };
        tisim::ApAuthenticator ap(config, group, hooks);
        t.link.Start();
        t.link.PortUp();
        ap.start_keys(t.ap.pmk, 0);
        // Frames both ways until nothing is left to say.
        size_t toAp = 0;
        for (int round = 0; round < 10 && !(toStation.empty() && toAp == t.observer.sent.size()); ++round) {
            std::vector<Bytes> frames;
            frames.swap(toStation);
            for (const Bytes& f : frames) t.Feed(f);
            for (; toAp < t.observer.sent.size(); ++toAp)
                if (t.observer.sent[toAp].frame[1] == 3) ap.on_frame(t.observer.sent[toAp].frame, 0);
        }
        EXPECT_TRUE(ap.keys_done());
        EXPECT_FALSE(ap.failed());
        EXPECT_EQ(t.observer.linkStates, (std::vector<uint32_t>{1, 5, 6}));
        ASSERT_EQ(t.observer.keys.size(), 2u);
        EXPECT_EQ(t.observer.keys[0].index, 0xE0000000u);
        EXPECT_EQ(t.observer.keys[0].length, ap.temporal_key().size());
        EXPECT_EQ(t.observer.keys[1].length, group.gtk.size());
        EXPECT_TRUE(t.observer.errors.empty());
    }
}

TEST(tessarySuppLink, Dot1XWithTheSimulatedAccessPoint) {
    Dot1X t;
    tisim::AuthenticatorConfig config;
    std::copy(t.ap.aa.begin(), t.ap.aa.end(), config.aa.begin());
    std::copy(t.ap.spa.begin(), t.ap.spa.end(), config.spa.begin());
    config.pairwise = 4;
    config.ap_element = k8021X;
    config.station_element = k8021X;
    config.eap = true;
    tisim::GroupKey group;
    group.gtk.assign(16, 0x6C);
    std::vector<Bytes> toStation, toServer;
    tisim::ApAuthenticator::Hooks hooks;
    hooks.send = [&](tisim::ByteView f) { toStation.emplace_back(f.begin(), f.end()); };
    hooks.eap_to_server = [&](tisim::ByteView e) { toServer.emplace_back(e.begin(), e.end()); };
    hooks.random = [](uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i) p[i] = uint8_t(0x50 + i);
    };
    tisim::ApAuthenticator ap(config, group, hooks);
    // The server's side: one method request (type 4), then success with the scripted
    // method's session key.
    Bytes msk;
    for (int i = 0; i < 64; ++i) msk.push_back(byte(4 + i));
    int serverRound = 0;
    t.link.Start();
    t.link.PortUp();
    ap.start_eap(0);
    size_t toAp = 0;
    for (int round = 0; round < 20; ++round) {
        std::vector<Bytes> frames;
        frames.swap(toStation);
        for (const Bytes& f : frames) t.Feed(f);
        for (; toAp < t.observer.sent.size(); ++toAp) ap.on_frame(t.observer.sent[toAp].frame, 0);
        std::vector<Bytes> answers;
        answers.swap(toServer);
        for (const Bytes& response : answers) {
            const byte id = byte(response[1] + 1);
            if (serverRound++ == 0) {
                const Bytes request = {1, id, 0, 6, 4, 0x10};
                ap.from_server(request, std::nullopt, 0);
            } else {
                const Bytes success = {3, id, 0, 4};
                ap.from_server(success, tisim::ByteView(msk), 0);
            }
        }
        if (ap.keys_done() || ap.failed()) break;
    }
    EXPECT_TRUE(ap.keys_done());
    EXPECT_FALSE(ap.failed());
    EXPECT_EQ(t.observer.linkStates, (std::vector<uint32_t>{1, 2, 3, 4}));
    EXPECT_EQ(t.observer.keys.size(), 2u);
}

// The simulated access point's authenticator beside a link, frames passed both ways; its
// server answers the identity with one request of the scripted method, then succeeds with
// that method's session key.
struct SimAp {
    tisim::GroupKey group;
    std::vector<Bytes> toStation, toServer;
    std::unique_ptr<tisim::ApAuthenticator> ap;
    Bytes msk;
    int serverRound = 0;
    size_t toAp;

    SimAp(const Fixture& t, tisim::AuthenticatorConfig config, size_t groupKeyLength = 16)
        : toAp(t.observer.sent.size()) {
        std::copy(t.ap.aa.begin(), t.ap.aa.end(), config.aa.begin());
        std::copy(t.ap.spa.begin(), t.ap.spa.end(), config.spa.begin());
        group.gtk.assign(groupKeyLength, 0x6D);
        for (int i = 0; i < 64; ++i) msk.push_back(byte(4 + i));
        tisim::ApAuthenticator::Hooks hooks;
        hooks.send = [this](tisim::ByteView f) { toStation.emplace_back(f.begin(), f.end()); };
        hooks.eap_to_server = [this](tisim::ByteView e) { toServer.emplace_back(e.begin(), e.end()); };
        hooks.random = [](uint8_t* p, size_t n) {
            for (size_t i = 0; i < n; ++i) p[i] = uint8_t(0x70 + i);
        };
        ap = std::make_unique<tisim::ApAuthenticator>(std::move(config), group, hooks);
    }
    static tisim::AuthenticatorConfig Rsn8021X() {
        tisim::AuthenticatorConfig config;
        config.pairwise = 4;
        config.ap_element = k8021X;
        config.station_element = k8021X;
        config.eap = true;
        return config;
    }
    // Until the access point is done or gave up; lost(frame) drops a frame to the station.
    void Pump(Fixture& t, const std::function<bool(const Bytes&)>& lost = {}) {
        for (int round = 0; round < 20 && !ap->keys_done() && !ap->failed(); ++round) {
            std::vector<Bytes> frames;
            frames.swap(toStation);
            for (const Bytes& f : frames)
                if (!lost || !lost(f)) t.Feed(f);
            for (; toAp < t.observer.sent.size(); ++toAp) ap->on_frame(t.observer.sent[toAp].frame, 0);
            std::vector<Bytes> answers;
            answers.swap(toServer);
            for (const Bytes& response : answers) {
                const byte id = byte(response[1] + 1);
                if (serverRound++ == 0) {
                    const Bytes request = {1, id, 0, 6, 4, 0x10};
                    ap->from_server(request, std::nullopt, 0);
                } else {
                    const Bytes success = {3, id, 0, 4};
                    ap->from_server(success, tisim::ByteView(msk), 0);
                }
            }
        }
        // What the last answers caused.
        std::vector<Bytes> frames;
        frames.swap(toStation);
        for (const Bytes& f : frames)
            if (!lost || !lost(f)) t.Feed(f);
    }
};

bool IsEapSuccess(const Bytes& f) { return f.size() > 4 && f[1] == 0 && f[4] == 3; }

TEST(tessarySuppLink, LostEapSuccessWithTheSimulatedAccessPoint) {
    // The group key in message 3 proves what the lost EAP-Success would have said.
    Dot1X t;
    SimAp sim(t, SimAp::Rsn8021X());
    t.link.Start();
    t.link.PortUp();
    sim.ap->start_eap(0);
    int lost = 0;
    sim.Pump(t, [&](const Bytes& f) { return IsEapSuccess(f) && ++lost; });
    EXPECT_EQ(lost, 1);
    EXPECT_TRUE(sim.ap->keys_done());
    EXPECT_EQ(t.observer.linkStates, (std::vector<uint32_t>{1, 2, 3, 4}));
    EXPECT_EQ(t.observer.keys.size(), 2u);
    EXPECT_TRUE(t.link.GetAuth().SPAESM_GetSuppStatus());
    EXPECT_EQ(t.link.GetState(), tessarySuppLink::SM_AUTHENTICATED);
}

bool IsMessage3(const Bytes& f) {
    return f.size() > 6 && f[1] == 3 && (dcfReadBigEndian16(f.data() + 5) & 0x01C8) == 0x01C8;
}

// Keys the link refuses count as not installed: the access point's retransmitted message 3
// installs them once the link takes keys. Here the EAP-Success is lost and the station's
// authentication times out before message 3 arrives, so the link refuses its keys, and
// message 4 is lost; the link opens after its EAPOL-Starts went unanswered.
TEST(tessarySuppLink, RefusedKeysGoInWithTheRetransmittedMessage3) {
    Dot1X t;
    t.link.GetAuth().GetPAEStateMachine().SetAuthorizeAfterMaxStart(true);
    SimAp sim(t, SimAp::Rsn8021X());
    t.link.Start();
    t.link.PortUp();
    sim.ap->start_eap(0);
    Bytes message3;
    sim.Pump(t, [&](const Bytes& f) {
        if (IsMessage3(f)) message3 = f;
        return IsEapSuccess(f) || IsMessage3(f);
    });
    ASSERT_FALSE(message3.empty());
    auto wait = [&](uint32_t ms) {
        for (uint32_t waited = 0; waited < ms; waited += 1000) {
            dcfTestClockAdvance(1000);
            t.link.Process();
        }
    };
    wait(30000);
    ASSERT_FALSE(t.link.GetAuth().SPAESM_GetSuppStatus());
    t.Feed(message3);
    EXPECT_TRUE(t.observer.keys.empty());  // refused: not authenticated
    sim.toAp = t.observer.sent.size();     // message 4 is lost
    wait(90000);
    ASSERT_TRUE(t.link.GetAuth().SPAESM_GetSuppStatus());
    ASSERT_TRUE(t.observer.keys.empty());

    sim.ap->on_timer(1000);
    ASSERT_EQ(sim.toStation.size(), 1u);
    ASSERT_TRUE(IsMessage3(sim.toStation[0]));
    sim.Pump(t);
    EXPECT_TRUE(sim.ap->keys_done());
    ASSERT_EQ(t.observer.keys.size(), 2u);
    EXPECT_EQ(t.observer.keys[0].index, 0xE0000000u);
    EXPECT_EQ(t.observer.keys[0].length, sim.ap->temporal_key().size());
    EXPECT_EQ(t.observer.keys[1].index & 0x20000000u, 0x20000000u);
    EXPECT_EQ(t.observer.keys[1].length, sim.group.gtk.size());
}

TEST(tessarySuppLink, CachedPmksaWithTheSimulatedAccessPoint) {
    Dot1X t;
    {
        SimAp full(t, SimAp::Rsn8021X());
        t.link.Start();
        t.link.PortUp();
        full.ap->start_eap(0);
        full.Pump(t);
        ASSERT_TRUE(full.ap->keys_done());
        ASSERT_EQ(t.observer.linkStates.back(), 4u);
    }
    const size_t responses = t.EapResponses();
    t.observer.linkStates.clear();
    t.observer.keys.clear();
    // The next association names the cached PMKSA in message 1: no EAP.
    tisim::AuthenticatorConfig config = SimAp::Rsn8021X();
    config.eap = false;
    config.first_replay = 7;
    std::array<uint8_t, 16> pmkid;
    tessarySupplicantKeyRSN::ComputePmkid(t.ap.pmk.data(), 32, t.ap.aa.data(), t.ap.spa.data(), pmkid.data());
    config.pmkid = pmkid;
    SimAp cached(t, config);
    t.link.PortUp();
    cached.ap->start_keys(tisim::ByteView(cached.msk).first(32), 0);
    cached.Pump(t);
    EXPECT_TRUE(cached.ap->keys_done());
    EXPECT_FALSE(cached.ap->failed());
    EXPECT_EQ(t.observer.linkStates, (std::vector<uint32_t>{2, 5, 4}));
    EXPECT_EQ(t.observer.keys.size(), 2u);
    EXPECT_EQ(t.EapResponses(), responses);
    EXPECT_TRUE(t.observer.errors.empty());
}

TEST(tessarySuppLink, DynamicWepWithTheSimulatedAccessPoint) {
    struct Case {
        const char* name;
        bool unicastLost;
        uint32_t openAfter;  // ms after the keys until the port opens
    };
    const Case cases[] = {{"both keys", false, 0}, {"the broadcast key alone", true, 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Dot1X t(true);
        tisim::AuthenticatorConfig config;
        config.eap = true;
        config.dynamic_wep = true;
        SimAp sim(t, config, 13);
        t.link.Start();
        t.link.PortUp();
        sim.ap->start_eap(0);
        // Key index octet: bit 7 marks the station's own key.
        int lost = 0;
        sim.Pump(t, [&](const Bytes& f) {
            return c.unicastLost && f.size() > 31 && f[1] == 3 && (f[31] & 0x80) && ++lost;
        });
        EXPECT_EQ(lost, c.unicastLost ? 1 : 0);
        EXPECT_TRUE(sim.ap->keys_done());
        if (c.openAfter != 0) {
            EXPECT_EQ(t.observer.linkStates.back(), 3u);
            dcfTestClockAdvance(int32_t(c.openAfter - 1));
            t.link.Process();
            EXPECT_EQ(t.observer.linkStates.back(), 3u);
            dcfTestClockAdvance(1);
            t.link.Process();
        }
        EXPECT_EQ(t.observer.linkStates, (std::vector<uint32_t>{1, 2, 3, 4}));
        EXPECT_TRUE(t.observer.errors.empty());
    }
}

TEST(tessarySuppLink, TheEapolStartLimit) {
    // No authenticator answers: three EAPOL-Starts 30 s apart, then the limit.
    struct Case {
        const char* name;
        bool authorizeAfterLimit;
        std::vector<uint32_t> linkStates;
        std::vector<uint32_t> errors;
    };
    const Case cases[] = {
        {"authorized after the limit", true, {1, 2, 7}, {}},
        {"left unauthorized", false, {1, 2}, {5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Dot1X t;
        t.link.GetAuth().GetPAEStateMachine().SetAuthorizeAfterMaxStart(c.authorizeAfterLimit);
        t.link.Start();
        t.link.PortUp();
        const uint32_t limit = 3 * 30000;
        uint32_t waited = 0;
        for (; waited < limit - 1000; waited += 1000) {
            dcfTestClockAdvance(1000);
            t.link.Process();
        }
        EXPECT_EQ(t.observer.linkStates, (std::vector<uint32_t>{1, 2}));
        for (; waited < limit + 2000; waited += 1000) {
            dcfTestClockAdvance(1000);
            t.link.Process();
        }
        EXPECT_EQ(t.observer.linkStates, c.linkStates);
        EXPECT_EQ(t.observer.errors, c.errors);
        EXPECT_EQ(t.link.GetState() == tessarySuppLink::SM_START_TIMEOUT, c.authorizeAfterLimit);
        if (!c.authorizeAfterLimit) continue;
        // An authenticator that answers later still authenticates the port and gives the keys.
        SimAp sim(t, SimAp::Rsn8021X());
        sim.ap->start_eap(0);
        sim.Pump(t);
        EXPECT_TRUE(sim.ap->keys_done());
        EXPECT_EQ(t.observer.linkStates.back(), 4u);
        EXPECT_EQ(t.observer.keys.size(), 2u);
        EXPECT_EQ(t.link.GetState(), tessarySuppLink::SM_AUTHENTICATED);
    }
}

TEST(tessarySuppLink, FastHandoffWithTheSimulatedAccessPoints) {
    // A full authentication with the hand-off key management, then a reassociation to a second
    // access point of the same air, which answers the station's request from the shared base
    // keys.
    const Bytes own = FromHex("30140100000fac040100000fac040100004096000000");
    const Bytes apElement = FromHex("30140100000fac040100000fac040100004096002800");
    const Bytes second = FromHex("020000000002");
    Dot1X t;
    auto network = [&](const Bytes& bssid, const Bytes& responseElements) {
        tessarySuppNetworkInfo* info = new tessarySuppNetworkInfo;
        info->m_Ssid.Assign(reinterpret_cast<const byte*>("corp"), 4);
        std::copy(bssid.begin(), bssid.end(), info->m_aBssid);
        std::copy(t.ap.spa.begin(), t.ap.spa.end(), info->m_aOwnAddress);
        info->m_AssociationRequestElements.Assign(own.data(), uint32_t(own.size()));
        info->m_ApElements.Assign(apElement.data(), uint32_t(apElement.size()));
        info->m_AssociationResponseElements.Assign(responseElements.data(),
                                                   uint32_t(responseElements.size()));
        info->m_nAssociationType = VZ_802_11_ASSOCIATION_TYPE_INFRASTRUCTURE;
        info->m_nAuthenticationType = VZ_802_11_AUTHENTICATION_TYPE_8021X;
        info->m_nKeyType = VZ_802_11_KEY_TYPE_DYNAMIC;
        info->m_nEncryptionType = VZ_802_11_ENCRYPTION_TYPE_AES;
        info->m_nAuthenticationMode = VZ_802_11_AUTHENTICATION_MODE_RSN;
        t.link.SetNetworkInfo(info);
        info->Release();
    };
    tisim::AuthenticatorConfig config = SimAp::Rsn8021X();
    config.ap_element = apElement;
    config.station_element = own;
    config.hvdp = true;
    SimAp first(t, config);
    network(Bytes(t.ap.aa.begin(), t.ap.aa.end()), {});
    t.link.Start();
    t.link.PortUp();
    first.ap->start_eap(0);
    first.Pump(t);
    ASSERT_TRUE(first.ap->keys_done());
    ASSERT_EQ(t.observer.linkStates.back(), 4u);
    ASSERT_TRUE(first.ap->hvdp_base().has_value());
    const tisim::HvdpBase& base = *first.ap->hvdp_base();

    const Bytes timestamp = FromHex("0102030405060708");
    t.link.StartHvdp(timestamp.data(), second.data());
    ASSERT_FALSE(t.observer.hvdpRequests.empty());
    const auto& request = t.observer.hvdpRequests.back();
    ASSERT_EQ(request.first, 1u);
    ASSERT_EQ(request.second.size(), tisim::kHvdpRequestSize);
    tisim::Mac spa, bssid;
    std::copy(t.ap.spa.begin(), t.ap.spa.end(), spa.begin());
    std::copy(second.begin(), second.end(), bssid.begin());
    const std::optional<uint32_t> rn = tisim::hvdp_check_request(base, request.second, spa, bssid);
    ASSERT_TRUE(rn.has_value());
    EXPECT_EQ(*rn, 2u);
    const tisim::SecureBytes ptk = tisim::hvdp_ptk(base.btk, *rn, bssid, 48);
    tisim::HvdpGroup group;
    group.gtk = tisim::ByteView(first.group.gtk);
    group.aes_wrap = true;
    const Bytes response = tisim::hvdp_response(base, *rn, ptk, spa, apElement, group);
    ASSERT_FALSE(response.empty());

    t.observer.linkStates.clear();
    t.observer.keys.clear();
    network(second, response);
    t.link.PortUp();
    EXPECT_EQ(t.observer.linkStates, std::vector<uint32_t>{8});
    EXPECT_EQ(t.link.GetState(), tessarySuppLink::SM_AUTHENTICATED);
    ASSERT_EQ(t.observer.keys.size(), 2u);
    EXPECT_EQ(t.observer.keys[1].length, first.group.gtk.size());
    EXPECT_TRUE(t.observer.errors.empty());

    // The new access point's group message with the hand-off's group key: acknowledged, and
    // the key not installed again.
    tisim::AuthenticatorConfig fast = SimAp::Rsn8021X();
    fast.eap = false;
    SimAp next(t, fast);
    next.group.gtk = first.group.gtk;
    next.group.index = group.index;
    next.ap->start_fast(tisim::ByteView(ptk));
    next.ap->rekey_group(0);
    next.Pump(t);
    EXPECT_TRUE(next.ap->keys_done());
    EXPECT_EQ(t.observer.keys.size(), 2u);
}

TEST(tessarySuppLink, DisconnectLogoffAndTheRogueReport) {
    {
        Fixture t;
        t.link.Start();
        t.link.SetNetworkInfo(nullptr);
        t.link.PortUp();
        t.link.Logoff();  // from the open state: idle
        EXPECT_EQ(t.link.GetState(), tessarySuppLink::SM_IDLE);
        t.link.PortUp();
        t.link.Disconnect();
        EXPECT_EQ(t.link.GetState(), tessarySuppLink::SM_PORT_DISCONNECTED);
        t.link.Logoff();  // a logoff while disconnected is dropped
        EXPECT_EQ(t.link.GetState(), tessarySuppLink::SM_PORT_DISCONNECTED);
        EXPECT_EQ(t.observer.linkStates, (std::vector<uint32_t>{1, 6, 1, 6, 1}));
    }
    {
        // No answer within 30 s of port up: one rogue report, with the identity request's nasid;
        // authentication goes on.
        Dot1X t;
        t.link.Start();
        t.link.PortUp();
        const std::string text = "x,nasid=AP9,portid=1";
        t.Feed(EapolEap(1, 1, 1, Bytes(text.begin(), text.end())));
        dcfTestClockAdvance(29999);
        t.link.Process();
        EXPECT_TRUE(t.observer.rogues.empty());
        dcfTestClockAdvance(1);
        t.link.Process();
        dcfTestClockAdvance(30000);
        t.link.Process();
        EXPECT_EQ(t.observer.rogues, std::vector<std::string>{"0 2 AP9"});  // no method yet: type 0
        EXPECT_EQ(t.link.GetState(), tessarySuppLink::SM_AUTHENTICATING);
    }
}

}  // namespace
