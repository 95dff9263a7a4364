// The configuration datagrams as cellard's adapter sends them: the dispatcher's payload
// checks, the manager's value tables and commit, the private-key password, start and stop;
// and the whole road through the adapter's event thread, with the commit's driver settings
// read back from the simulated radio's request log.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CTI_WLAN_AdapterAPI.h"
#include "TI_AdapterApi.h"
#include "TI_IPC_Supplicant.h"
#include "keysmith_config.h"
#include "keysmith_service_env.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Bytes Text(const std::string& s) { return Bytes(s.c_str(), s.c_str() + s.size() + 1); }
Bytes Raw(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes Ssid(const std::string& s) {
    Bytes b = Le32(uint32_t(s.size())) + Raw(s);
    b.resize(36, 0);
    return b;
}
Bytes Wep(uint32_t index, uint8_t fill) {
    wlan_wep_key_t k{};
    k.Length = 44;
    k.WEPKeyIndex = index;
    k.WEPKeyLength = 40;
    std::memset(k.WEPKeyMaterial, fill, 10);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&k);
    return Bytes(p, p + sizeof k);
}
int Send(const Bytes& datagram) { return ConfigMessageHandler(datagram.data(), int(datagram.size())); }

// The supplicant side as the manager meets it: records what it is handed.
struct Recorder : TISMgrSupplicant {
    struct Identity {
        std::string user, password, anonymous, certificate, key;
        std::vector<int32_t> outer, peap, fast;
        bool has_certificate = false, validate = false;
    };
    struct Network {
        int32_t bss, auth, dot1x, key_type, encryption;
        std::string pass_phrase;
        bool has_pass_phrase;
        std::vector<WEP_KEY_SLOT> wep;
        std::string ssid;
    };

    int Initialize(const char* name) override {
        std::lock_guard<std::mutex> guard(lock);
        ++initializations;
        interface_name = name;
        if (with_adapter) adapter = CTI_WLAN_AdapterAPI::GetAdapter(name, true);
        cond.notify_all();
        return initialize_result;
    }
    void Terminate() override {
        std::lock_guard<std::mutex> guard(lock);
        ++terminations;
        cond.notify_all();
    }
    void ResetStateMachine() override { ++state_resets; }
    CTI_WLAN_AdapterAPI* Adapter() override { return adapter; }
    void ReleaseAdapter() override {
        std::lock_guard<std::mutex> guard(lock);
        if (adapter != nullptr) adapter->ReleaseAdapter(true);
        adapter = nullptr;
        cond.notify_all();
    }
    void CreateIdentity(const TISMgrIdentityRequest& r) override {
        auto s = [](const char* t) { return std::string(t != nullptr ? t : ""); };
        auto list = [](const int32_t* p, uint32_t n) { return std::vector<int32_t>(p, p + n); };
        identities.push_back({s(r.user_name), s(r.password), s(r.anonymous_identity), s(r.certificate_file),
                              s(r.private_key_file), list(r.outer_types, r.outer_count),
                              list(r.peap_types, r.peap_count), list(r.fast_types, r.fast_count),
                              r.certificate_file != nullptr, r.validate});
    }
    void ResetIdentity() override { ++identity_resets; }
    void SetNetworkInfo(const TISMgrNetworkParams& p) override {
        std::lock_guard<std::mutex> guard(lock);
        networks.push_back({p.bss_type, p.authentication_mode, p.dot1x, p.key_type, p.encryption,
                            p.pass_phrase != nullptr ? p.pass_phrase : "", p.pass_phrase != nullptr,
                            std::vector<WEP_KEY_SLOT>(p.wep, p.wep + kWepSlots),
                            std::string(reinterpret_cast<const char*>(p.ssid), p.ssid_length)});
        cond.notify_all();
    }
    bool WaitFor(const std::function<bool()>& done) {
        std::unique_lock<std::mutex> guard(lock);
        return cond.wait_for(guard, std::chrono::seconds(5), done);
    }

    std::mutex lock;
    std::condition_variable cond;
    bool with_adapter = false;
    int initialize_result = 1;
    int initializations = 0, terminations = 0, state_resets = 0, identity_resets = 0;
    std::string interface_name;
    CTI_WLAN_AdapterAPI* adapter = nullptr;
    std::vector<Identity> identities;
    std::vector<Network> networks;
};

class ConfigDispatch : public ::testing::Test {
  protected:
    void SetUp() override {
        TISManager().SetDefaults();
        TISMgrSetSupplicant(&recorder);
    }
    void TearDown() override {
        TerminateTIS_Manager();
        TISMgrSetSupplicant(nullptr);
        TISManager().SetDefaults();
    }
    static std::string KeyPassword() {
        dcfSecureStringHolder h;
        return TISMgrCopyKeyPassword(h) ? h.c_str() : "(none)";
    }
    Recorder recorder;
};

TEST_F(ConfigDispatch, NumberSettersFollowTheirTables) {
    struct Case {
        uint32_t code, value;
        int result;
        int32_t (TIS_Manager::*field)() const;
        int32_t stored;
    };
    const Case cases[] = {
        {kCfgBSSType, 0, 0, &TIS_Manager::BSSType, 1},
        {kCfgBSSType, 1, 0, &TIS_Manager::BSSType, 2},
        {kCfgBSSType, 2, -1, &TIS_Manager::BSSType, 0},
        {kCfgAuthenticationMode, 0, 0, &TIS_Manager::AuthenticationMode, 1},
        {kCfgAuthenticationMode, 1, 0, &TIS_Manager::AuthenticationMode, 2},
        {kCfgAuthenticationMode, 2, 0, &TIS_Manager::AuthenticationMode, -1},
        {kCfgAuthenticationMode, 3, 0, &TIS_Manager::AuthenticationMode, 3},
        {kCfgAuthenticationMode, 4, 0, &TIS_Manager::AuthenticationMode, 3},
        {kCfgAuthenticationMode, 5, -1, &TIS_Manager::AuthenticationMode, 0},
        {kCfgAuthenticationMode, 6, 0, &TIS_Manager::AuthenticationMode, 4},
        {kCfgAuthenticationMode, 7, 0, &TIS_Manager::AuthenticationMode, 4},
        {kCfgEncryption, 0, 0, &TIS_Manager::Encryption, 1},
        {kCfgEncryption, 1, 0, &TIS_Manager::Encryption, 0},
        {kCfgEncryption, 4, 0, &TIS_Manager::Encryption, 2},
        {kCfgEncryption, 6, 0, &TIS_Manager::Encryption, 3},
        {kCfgEncryption, 3, -1, &TIS_Manager::Encryption, 0},
        {kCfgKeyType, 0, 0, &TIS_Manager::KeyType, 1},
        {kCfgKeyType, 1, 0, &TIS_Manager::KeyType, 2},
        {kCfgKeyType, 2, -1, &TIS_Manager::KeyType, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code << " " << c.value);
        TISManager().SetDefaults();
        EXPECT_EQ(Send(Le32(c.code) + Le32(c.value)), c.result);
        EXPECT_EQ((TISManager().*c.field)(), c.stored);
    }
}

TEST_F(ConfigDispatch, PayloadsShorterThanTheirRecordChangeNothing) {
    const Bytes refused[] = {
        Bytes{},                                     // empty
        Bytes{0x34, 0x20, 0x22},                     // not even a code
        Le32(0x999999) + Le32(1),                    // not in the table
        Le32(kCfgBSSType),                           // a number setter without payload
        Le32(kCfgKeyType) + Bytes{1, 0, 0},          // a short number
        Le32(kCfgWEPKey) + Bytes(43, 1),             // a short WEP key
        Le32(kCfgPassPhrase) + Raw("no end"),        // a text without NUL
        Le32(kCfgUserName) + Raw("bob"),             //
        Le32(kCfgCertificate) + Le32(1) + Raw("c"),  // a certificate name without NUL
        Le32(kCfgCertificate) + Bytes{1, 0},         // no room for the flag word
        Le32(kCfgPrivateKeyFile),                    // a file name is required
        Le32(kCfgSSID) + Le32(10) + Raw("short"),    // fewer SSID bytes than named
        Le32(kCfgSSID) + Bytes{4, 0},                // no length word
        Le32(kCfgStart) + Raw("tiwlan0"),            // an interface name without NUL
        Le32(kCfgStart),                             //
    };
    TISManager().SetPSK("kept");
    for (const Bytes& d : refused) {
        SCOPED_TRACE(testing::PrintToString(d));
        EXPECT_EQ(Send(d), -1);
    }
    EXPECT_EQ(ConfigMessageHandler(nullptr, 8), -1);
    EXPECT_STREQ(TISManager().PassPhrase(), "kept");
    EXPECT_EQ(TISManager().KeyType(), 1);
    EXPECT_EQ(TISManager().BSSType(), 2);
    EXPECT_EQ(TISManager().WEPSlot(0).present, 0u);
    EXPECT_TRUE(recorder.networks.empty());
    EXPECT_EQ(recorder.initializations, 0);
    // The code alone clears a text; an SSID length above 32 reads 32 bytes.
    EXPECT_EQ(Send(Le32(kCfgPassPhrase)), 0);
    EXPECT_EQ(TISManager().PassPhrase(), nullptr);
    EXPECT_EQ(Send(Le32(kCfgSSID) + Le32(40) + Raw(std::string(32, 's'))), 0);
    ASSERT_EQ(recorder.networks.size(), 1u);
    EXPECT_EQ(recorder.networks[0].ssid, std::string(32, 's'));
}

TEST_F(ConfigDispatch, WepKeysFillTheSlotOfTheirIndex) {
    EXPECT_EQ(Send(Le32(kCfgWEPKey) + Wep(0x80000002, 0xA2)), 0);
    EXPECT_EQ(Send(Le32(kCfgWEPKey) + Wep(0, 0xA0)), 0);
    EXPECT_EQ(Send(Le32(kCfgWEPKey) + Wep(4, 0xA4)), -1);
    EXPECT_EQ(TISManager().WEPSlot(2).present, 1u);
    EXPECT_EQ(TISManager().WEPSlot(2).key.WEPKeyMaterial[0], char(0xA2));
    EXPECT_EQ(TISManager().WEPSlot(2).key.WEPKeyIndex, 0x80000002u);
    EXPECT_EQ(TISManager().WEPSlot(1).present, 0u);
    EXPECT_EQ(Send(Le32(kCfgSSID) + Ssid("wep-net")), 0);
    ASSERT_EQ(recorder.networks.size(), 1u);
    const auto& wep = recorder.networks[0].wep;
    EXPECT_EQ((std::vector<uint32_t>{wep[0].present, wep[1].present, wep[2].present, wep[3].present}),
              (std::vector<uint32_t>{1, 0, 1, 0}));
    EXPECT_EQ(TISManager().WEPSlot(2).present, 0u) << "the commit returns to the defaults";
}

TEST_F(ConfigDispatch, EapTypesAndTheIdentityTheyBuild) {
    struct Case {
        int32_t type;
        int result;
        int32_t eap_type, dot1x;
        std::vector<int32_t> peap, fast;
        const char* anonymous;
    };
    const Case cases[] = {
        {13, 0, 13, 0, {}, {}, ""},           {17, 0, 17, 1, {}, {}, ""},  {25, 0, 25, 1, {26, 6}, {}, ""},
        {43, 0, 43, 1, {}, {6}, "anonymous"}, {6, 0, -1, 0, {}, {}, ""},   {26, 0, -1, 0, {}, {}, ""},
        {21, -1, -1, 0, {}, {}, ""},          {-1, -1, -1, 0, {}, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        recorder.identities.clear();
        EXPECT_EQ(Send(Le32(kCfgUserName) + Text("alice")), 0);
        EXPECT_EQ(Send(Le32(kCfgPassword) + Text("pw")), 0);
        EXPECT_EQ(Send(Le32(kCfgEAPType) + Le32(uint32_t(c.type))), c.result);
        EXPECT_TRUE(TISManager().EAPFlag()) << "set for every value, a refused one too";
        EXPECT_EQ(TISManager().EAPType(), c.eap_type);
        EXPECT_EQ(TISManager().Dot1x(), c.dot1x);
        EXPECT_EQ(Send(Le32(kCfgSSID) + Ssid("corp")), 0);
        ASSERT_EQ(recorder.identities.size(), 1u);
        const Recorder::Identity& id = recorder.identities[0];
        EXPECT_EQ(id.outer, std::vector<int32_t>{c.eap_type});
        EXPECT_EQ(id.peap, c.peap);
        EXPECT_EQ(id.fast, c.fast);
        EXPECT_EQ(id.anonymous, c.anonymous);
        EXPECT_EQ(id.user, "alice");
        EXPECT_EQ(id.password, "pw");
        EXPECT_FALSE(id.has_certificate);
        EXPECT_FALSE(TISManager().EAPFlag());
    }
}

TEST_F(ConfigDispatch, CommitsHandOverTheSettingsAndReturnToTheDefaults) {
    ASSERT_EQ(Send(Le32(kCfgBSSType) + Le32(0)), 0);
    ASSERT_EQ(Send(Le32(kCfgAuthenticationMode) + Le32(7)), 0);
    ASSERT_EQ(Send(Le32(kCfgEncryption) + Le32(6)), 0);
    ASSERT_EQ(Send(Le32(kCfgKeyType) + Le32(0)), 0);
    ASSERT_EQ(Send(Le32(kCfgPassPhrase) + Text("correct horse")), 0);
    ASSERT_EQ(Send(Le32(kCfgSSID) + Ssid("vexa-voice")), 0);
    ASSERT_EQ(Send(Le32(kCfgSSID) + Ssid("")), 0);  // nothing in between: the defaults
    ASSERT_EQ(recorder.networks.size(), 2u);
    const Recorder::Network& a = recorder.networks[0];
    EXPECT_EQ((std::vector<int32_t>{a.bss, a.auth, a.dot1x, a.key_type, a.encryption}),
              (std::vector<int32_t>{1, 4, 0, 1, 3}));
    EXPECT_EQ(a.pass_phrase, "correct horse");
    EXPECT_EQ(a.ssid, "vexa-voice");
    const Recorder::Network& b = recorder.networks[1];
    EXPECT_EQ((std::vector<int32_t>{b.bss, b.auth, b.dot1x, b.key_type, b.encryption}),
              (std::vector<int32_t>{2, 0, 0, 1, 0}));
    EXPECT_FALSE(b.has_pass_phrase);
    EXPECT_EQ(b.ssid, "");
    EXPECT_TRUE(recorder.identities.empty());
    EXPECT_EQ(recorder.identity_resets, 2) << "a commit without EAP drops the held identity";
    EXPECT_EQ(TISManager().PassPhrase(), nullptr);
}

TEST_F(ConfigDispatch, AYrtNetworkEapMessageAloneTurnsEapOn) {
    ASSERT_EQ(Send(Le32(kCfgYrtNetworkEAP) + Le32(1)), 0);
    EXPECT_TRUE(TISManager().EAPFlag());
    ASSERT_EQ(Send(Le32(kCfgSSID) + Ssid("n")), 0);
    ASSERT_EQ(recorder.identities.size(), 1u);
    EXPECT_EQ(recorder.identities[0].outer, std::vector<int32_t>{-1});
    EXPECT_TRUE(TISManager().YrtFlag()) << "kept until a commit without EAP";
    ASSERT_EQ(Send(Le32(kCfgSSID) + Ssid("n")), 0);
    EXPECT_FALSE(TISManager().YrtFlag());
}

TEST_F(ConfigDispatch, CertificateNamesAreStoredWholeAndUsedOnlyWithTheirMessage) {
    const std::string name(300, 'c');
    ASSERT_EQ(Send(Le32(kCfgCertificate) + Le32(0x101) + Text(name)), 0);
    ASSERT_EQ(Send(Le32(kCfgPrivateKeyFile2) + Text("client.pfx")), 0);
    EXPECT_EQ(TISManager().Dot1x(), 1);
    ASSERT_EQ(Send(Le32(kCfgEAPType) + Le32(13)), 0);
    ASSERT_EQ(Send(Le32(kCfgSSID) + Ssid("tls")), 0);
    ASSERT_EQ(Send(Le32(kCfgEAPType) + Le32(13)), 0);
    ASSERT_EQ(Send(Le32(kCfgSSID) + Ssid("tls")), 0);
    ASSERT_EQ(recorder.identities.size(), 2u);
    EXPECT_TRUE(recorder.identities[0].has_certificate);
    EXPECT_EQ(recorder.identities[0].certificate, std::string(255, 'c'));
    EXPECT_EQ(recorder.identities[0].key, "client.pfx");
    EXPECT_TRUE(recorder.identities[0].validate) << "the flag word's low byte";
    EXPECT_FALSE(recorder.identities[1].has_certificate);
    EXPECT_STREQ(TISManager().PrivateKeyFile(), "client.pfx") << "the stores are not reset";
}

TEST_F(ConfigDispatch, ThePrivateKeyPasswordOutlivesCommitsUntilTheNextPassword) {
    struct Step {
        Bytes datagram;
        std::string key_password;
    };
    const Step steps[] = {
        {Le32(kCfgPassword) + Text("first"), "first"},   {Le32(kCfgSSID) + Ssid("a"), "first"},
        {Le32(kCfgPassword) + Text("second"), "second"}, {Le32(kCfgPassword) + Text(""), "(none)"},
        {Le32(kCfgPassword) + Text("third"), "third"},   {Le32(kCfgPassword), "(none)"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.key_password);
        EXPECT_EQ(Send(s.datagram), 0);
        EXPECT_EQ(KeyPassword(), s.key_password);
    }
    EXPECT_EQ(TISManager().Password(), nullptr);
    // The setter on its own: an empty password discards the key password, an absent one
    // keeps it.
    TISManager().SetPassword("direct");
    TISManager().SetPassword(nullptr);
    EXPECT_EQ(KeyPassword(), "direct");
    TISManager().SetPassword("");
    EXPECT_EQ(KeyPassword(), "(none)");
    ASSERT_EQ(Send(Le32(kCfgPassword) + Text("fourth")), 0);
    TerminateTIS_Manager();
    EXPECT_EQ(KeyPassword(), "(none)");
}

TEST_F(ConfigDispatch, TheKeyPasswordFallsBackToItsSetting) {
    vexa_test::TempRoot root("ks_keypw");
    const char* before = std::getenv("WLAN_ROOT");
    const std::string saved = before != nullptr ? before : "";
    setenv("WLAN_ROOT", root.dir.c_str(), 1);
    const std::string setting = root / kKeyPasswordSettingPath;
    struct Case {
        const char* what;
        const char* password;  // configured by a password message; null: none
        const char* file;      // the setting file's text; null: no file
        mode_t mode;
        const char* answer;
    };
    const Case cases[] = {
        {"nothing configured", nullptr, nullptr, 0600, "kelp"},
        {"the setting", nullptr, "sea-weed\n", 0600, "sea-weed"},
        {"a setting others may read is not used", nullptr, "sea-weed\n", 0644, "kelp"},
        {"a configured password wins", "pw", "sea-weed\n", 0600, "pw"},
        {"an empty password falls back", "", "sea-weed", 0600, "sea-weed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(setting.c_str());
        if (c.file != nullptr) {
            vexa_test::spit(setting, c.file);
            ::chmod(setting.c_str(), c.mode);
        }
        EXPECT_EQ(Send(c.password != nullptr ? Le32(kCfgPassword) + Text(c.password) : Le32(kCfgPassword)),
                  0);
        dcfSecureStringHolder answer;
        ::testing::internal::CaptureStderr();
        TISMgrKeyPassword(answer);
        ::testing::internal::GetCapturedStderr();
        EXPECT_STREQ(answer.Get(), c.answer);
    }
    // A FIFO in the setting's place is not waited on.
    ::unlink(setting.c_str());
    EXPECT_EQ(Send(Le32(kCfgPassword)), 0);
    std::string err;
    EXPECT_TRUE(vexa_test::returns_despite_fifo(setting, [&] {
        dcfSecureStringHolder answer;
        ::testing::internal::CaptureStderr();
        TISMgrKeyPassword(answer);
        err = ::testing::internal::GetCapturedStderr();
        EXPECT_STREQ(answer.Get(), "kelp");
    }));
    EXPECT_NE(err.find("is not a 0600 file of ours, not used"), std::string::npos) << err;
    ::unlink(setting.c_str());
    if (before != nullptr)
        setenv("WLAN_ROOT", saved.c_str(), 1);
    else
        unsetenv("WLAN_ROOT");
}

TEST_F(ConfigDispatch, StartOnceAndStopWithOrWithoutPayload) {
    recorder.initialize_result = 0;  // the toolkit fails
    EXPECT_EQ(Send(Le32(kCfgStart) + Text("tiwlan0")), 1);
    EXPECT_EQ(Send(Le32(kCfgStart) + Text("tiwlan0")), 0) << "a failed start is not retried";
    EXPECT_EQ(recorder.initializations, 1);
    EXPECT_EQ(recorder.state_resets, 1);
    EXPECT_EQ(recorder.interface_name, "tiwlan0");
    EXPECT_EQ(Send(Le32(kCfgStop)), 0);
    EXPECT_FALSE(TISMgrInitialised());
    recorder.initialize_result = 1;
    EXPECT_EQ(Send(Le32(kCfgStart) + Text("tiwlan0")), 0);
    EXPECT_EQ(Send(Le32(kCfgStop) + Raw("trailing")), 0);
    EXPECT_EQ(recorder.terminations, 2);
    EXPECT_EQ(recorder.initializations, 2);
}

TEST_F(ConfigDispatch, WithoutASupplicantACommitGoesNowhere) {
    TISMgrSetSupplicant(nullptr);
    ASSERT_EQ(Send(Le32(kCfgEAPType) + Le32(25)), 0);
    EXPECT_EQ(Send(Le32(kCfgSSID) + Ssid("early")), 0);
    EXPECT_EQ(Send(Le32(kCfgStart) + Text("tiwlan0")), 1);
    EXPECT_TRUE(recorder.identities.empty());
    EXPECT_TRUE(recorder.networks.empty());
    EXPECT_EQ(TISManager().EAPType(), -1);
}

// cellard's adapter sends, the event thread delivers, and the commit's driver settings go
// to the simulated radio through the service's own adapter instance.
class ConfigOverTheAir : public ::testing::Test {
  protected:
    void SetUp() override {
        keysmith_test::Air();
        recorder.with_adapter = true;
        TISManager().SetDefaults();
        TISMgrSetSupplicant(&recorder);
    }
    void TearDown() override {
        TerminateTIS_Manager();
        TISMgrSetSupplicant(nullptr);
    }
    static tisim::SimControl& Sim() { return keysmith_test::Air().sim->control(); }

    Recorder recorder;
};

TEST_F(ConfigOverTheAir, AProfileFromCellardReachesTheSupplicantAndTheDriver) {
    Sim().clear_log();
    TI_HANDLE cellard = TI_AdapterInit("tiwlan0");
    ASSERT_NE(cellard, nullptr);
    ASSERT_EQ(TI_StartSM(cellard), 0);
    ASSERT_TRUE(recorder.WaitFor([&] { return recorder.adapter != nullptr; }));
    EXPECT_EQ(recorder.interface_name, "tiwlan0");

    EXPECT_EQ(TI_SetAuthenticationMode(cellard, 6), 0);
    EXPECT_EQ(TI_SetEncryptionTypeRaw(cellard, 6), 0);
    EXPECT_EQ(TI_SetKeyType(cellard, 1), 0);
    EXPECT_EQ(TI_SetEAPType(cellard, 25), 0);
    EXPECT_EQ(TI_SetCredentials(cellard, "alice", "s3cret"), 0);
    EXPECT_EQ(TI_YRT_SetConfiguration(cellard, 5), 0);
    EXPECT_EQ(TI_YRT_SetNetworkEAP(cellard, 1), 0);
    EXPECT_EQ(TI_Set_2234AC(cellard, 3), 0);
    EXPECT_EQ(TI_SetSSID(cellard, "vexa-corp"), 0);
    ASSERT_TRUE(recorder.WaitFor([&] { return !recorder.networks.empty(); }));

    const Recorder::Network& n = recorder.networks[0];
    EXPECT_EQ((std::vector<int32_t>{n.bss, n.auth, n.dot1x, n.key_type, n.encryption}),
              (std::vector<int32_t>{2, 4, 1, 2, 3}));
    EXPECT_EQ(n.ssid, "vexa-corp");
    ASSERT_EQ(recorder.identities.size(), 1u);
    EXPECT_EQ(recorder.identities[0].peap, (std::vector<int32_t>{26, 6}));
    EXPECT_EQ(recorder.identities[0].password, "s3cret");

    // What the commit told the driver, in order, and nothing of the profile's secrets.
    std::vector<std::pair<uint32_t, Bytes>> sent;
    for (const tisim::SimLogEntry& e : Sim().log()) {
        if (e.source == "driver" && e.pid == getpid() &&
            (e.code == 0x22348C || e.code == 0x223494 || e.code == 0x2234AC))
            sent.emplace_back(e.code, Bytes(e.in.begin(), e.in.end()));
    }
    EXPECT_EQ(sent, (std::vector<std::pair<uint32_t, Bytes>>{
                        {0x22348C, Le32(5)}, {0x223494, Le32(1)}, {0x2234AC, Le32(3)}}));

    // The stop, as a datagram of the code alone.
    ASSERT_GE(ipc_send_tosuppl(Le32(kCfgStop).data(), 4), 0);
    ASSERT_TRUE(recorder.WaitFor([&] { return recorder.terminations == 1 && recorder.adapter == nullptr; }));
    // The event thread finishes the stop before the test's own clean-up runs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (TISMgrInitialised() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(TISMgrInitialised());
    TI_AdapterDeinit(cellard);
}

}  // namespace
