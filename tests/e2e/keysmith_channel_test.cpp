// cellard and keysmith under each other's faults, end to end: a keysmith that stops reading
// its configuration socket, one killed and started again whatever the link is doing, and
// configuration datagrams from a foreign sender of the daemons' uid. Each ends with the phone
// on its network: cellard says Connected, the radio's link to the AP is authorised and the
// keys keysmith installed are those the AP computed.
#include <gtest/gtest.h>

#include "radius_server.h"

#if VEXA_SERVER_TESTS

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "keysmith_world.h"
#include "sim_control.h"
#include "wlan_applib.h"
#include "wlan_ipc.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using vexa_test::KeysmithWorld;
using vexa_test::KeysmithWorldOptions;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// Two WPA2-PSK networks on 2.4 GHz, so that a change of profile is a change of network.
constexpr char kVoice[] = "vexa-voice";
constexpr char kVoiceAp[] = "02:00:00:57:00:01";
constexpr char kVoicePass[] = "vexa voice pass";
constexpr char kGuest[] = "vexa-guest";
constexpr char kGuestAp[] = "02:00:00:57:00:02";
constexpr char kGuestPass[] = "vexa guest pass";

constexpr uint32_t kCodeSsid = 0x222014;

KeysmithWorldOptions two_networks() {
    KeysmithWorldOptions o;
    o.air = nlohmann::json{
        {"station_mac", "02:00:00:57:00:99"},
        {"aps",
         {{{"bssid", kVoiceAp},
           {"ssid", kVoice},
           {"channel", 1},
           {"signal", -50},
           {"security", "wpa2-psk"},
           {"passphrase", kVoicePass}},
          {{"bssid", kGuestAp},
           {"ssid", kGuest},
           {"channel", 6},
           {"signal", -55},
           {"security", "wpa2-psk"},
           {"passphrase", kGuestPass}}}},
    };
    return o;
}

wlan_profile_t voice() { return vexa_test::psk_profile(kVoice, kVoicePass); }
wlan_profile_t guest() { return vexa_test::psk_profile(kGuest, kGuestPass); }

// The phone is on the AP: a "Connected" after the events seen so far, with the radio's link to
// that AP authorised and the keys agreeing. A connection elsewhere on the way is passed over.
testing::AssertionResult JoinsWithin(KeysmithWorld& world, const std::string& bssid, milliseconds limit) {
    const auto until = Clock::now() + limit;
    std::string last = "no Connected";
    for (;;) {
        const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now());
        if (left.count() <= 0)
            return testing::AssertionFailure()
                   << "not on " << bssid << " within " << limit.count() << " ms (" << last << ")\n"
                   << world.log_tails(60);
        if (!world.wait_connected(left)) continue;
        const nlohmann::json link = world.sim().state()["link"];
        if (!link.is_object() || link.value("bssid", "") != bssid || !link.value("authorized", false)) {
            last = "Connected with the radio's link " + link.dump();
            continue;
        }
        last = world.keys_agree(bssid);
        if (last.empty()) return testing::AssertionSuccess();
    }
}

// Reads the events that come in during ms.
void Pump(KeysmithWorld& world, int ms) {
    world.wait_event([](const vexa_test::WorldEvent&) { return false; }, milliseconds(ms));
}

// A command of the client, answered with 0 within a second.
testing::AssertionResult Answered(const char* what, const std::function<int()>& command) {
    const auto started = Clock::now();
    const int rc = command();
    const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - started);
    if (rc == 0 && took < seconds(1)) return testing::AssertionSuccess();
    return testing::AssertionFailure() << what << " answered " << rc << " after " << took.count() << " ms";
}

std::string keysmith_socket(const KeysmithWorld& world) { return world.root().dir + "/var/run/echo_server"; }

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// ---- a keysmith that stops reading --------------------------------------------------------

// Sends keysmith SIGCONT when the test ends, so that a failing test leaves nothing stopped.
struct Resume {
    KeysmithWorld& world;
    ~Resume() { world.signal_keysmith(SIGCONT); }
};

// keysmith stopped: its socket's queue fills with the first profile's settings, and cellard
// keeps what does not fit. Throughout five profile changes every command is answered at once;
// once keysmith runs again, the phone joins the last profile.
TEST(KeysmithChannel, AStoppedKeysmithHoldsUpNoCommandAndTheLastProfileJoins) {
    KeysmithWorld world(two_networks());
    std::string err;
    ASSERT_TRUE(world.start(&err)) << err;
    ASSERT_EQ(world.set_profile(voice()), 0);
    ASSERT_TRUE(JoinsWithin(world, kVoiceAp, seconds(20)));

    world.signal_keysmith(SIGSTOP);
    Resume resume{world};
    const wlan_profile_t changes[] = {guest(), voice(), guest(), voice(), guest()};
    for (const wlan_profile_t& profile : changes) {
        SCOPED_TRACE(profile.ssid);
        ASSERT_TRUE(Answered("Profile", [&] { return world.set_profile(profile); }));
        for (int probe = 0; probe < 8; ++probe) {
            uint8_t mac[WLAN_MAC_LEN];
            ASSERT_TRUE(Answered("Get MAC", [&] { return wlanAPI_get_macAddr(mac); }));
            Pump(world, 100);
        }
    }
    world.signal_keysmith(SIGCONT);
    EXPECT_TRUE(JoinsWithin(world, kGuestAp, seconds(20)));
}

// ---- a keysmith killed and started again -----------------------------------------------------

struct RestartCase {
    const char* name;
    // Brings the world into the state keysmith is killed in.
    std::function<void(KeysmithWorld&)> before;
    // What the client does once the new keysmith is up.
    std::function<void(KeysmithWorld&)> after;
};

void PrintTo(const RestartCase& c, std::ostream* os) { *os << c.name; }

void Connect(KeysmithWorld& world) {
    ASSERT_EQ(world.set_profile(voice()), 0);
    ASSERT_TRUE(JoinsWithin(world, kVoiceAp, seconds(20)));
}

// keysmith's own join request for the network, in the radio's request log.
bool KeysmithJoins(KeysmithWorld& world, const char* ssid) {
    for (const tisim::SimLogEntry& e : world.sim().log(0, kCodeSsid))
        if (e.pid == world.keysmith_pid() && e.in.size() >= 4 + std::strlen(ssid) &&
            std::memcmp(e.in.data() + 4, ssid, std::strlen(ssid)) == 0)
            return true;
    return false;
}

const RestartCase kRestartCases[] = {
    {"Idle", [](KeysmithWorld&) {}, [](KeysmithWorld& w) { ASSERT_EQ(w.set_profile(voice()), 0); }},
    {"WlanDisabled",
     [](KeysmithWorld& w) {
         Connect(w);
         ASSERT_EQ(w.wlan_disable(1), 0);
         const auto until = Clock::now() + seconds(10);
         while (w.sim().state()["link"].is_object() && Clock::now() < until) Pump(w, 20);
         ASSERT_FALSE(w.sim().state()["link"].is_object()) << "the WLAN is off";
     },
     [](KeysmithWorld& w) { ASSERT_EQ(w.wlan_disable(0), 0); }},
    {"Connecting",
     [](KeysmithWorld& w) {
         // The join takes long enough for keysmith to die in the middle of the attempt.
         w.sim().set_timing({{"assoc_ms", 1500}});
         ASSERT_EQ(w.set_profile(voice()), 0);
         const auto until = Clock::now() + seconds(20);
         while (!KeysmithJoins(w, kVoice) && Clock::now() < until) Pump(w, 20);
         ASSERT_TRUE(KeysmithJoins(w, kVoice)) << w.log_tails();
     },
     [](KeysmithWorld&) {}},
    {"Connected", Connect, [](KeysmithWorld&) {}},
};

class KeysmithRestart : public testing::TestWithParam<RestartCase> {};

// Killed in any state of the link and started again, keysmith is started by the same cellard
// and brings the phone back to its network.
TEST_P(KeysmithRestart, BringsThePhoneBackWithoutRestartingCellard) {
    const RestartCase& c = GetParam();
    KeysmithWorld world(two_networks());
    std::string err;
    ASSERT_TRUE(world.start(&err)) << err;
    const pid_t cellard = world.cellard_pid();
    ASSERT_NO_FATAL_FAILURE(c.before(world));

    world.signal_keysmith(SIGKILL);
    const size_t old_log = world.keysmith_log().size();
    ASSERT_TRUE(world.start_keysmith_again(&err)) << err;
    ASSERT_NO_FATAL_FAILURE(c.after(world));
    EXPECT_TRUE(JoinsWithin(world, kVoiceAp, seconds(15)));
    EXPECT_EQ(count(world.keysmith_log().substr(old_log), "Supplicant thread started."), 1)
        << "the new keysmith was started once";
    EXPECT_EQ(world.cellard_pid(), cellard);
    EXPECT_EQ(kill(cellard, 0), 0) << "cellard untouched";
}

INSTANTIATE_TEST_SUITE_P(EveryState, KeysmithRestart, testing::ValuesIn(kRestartCases),
                         [](const testing::TestParamInfo<RestartCase>& i) {
                             return std::string(i.param.name);
                         });

// keysmith killed and started again, a new profile, and cellard restarted after it: the pair
// connects the next profile, and no attempt on the way fails for an association one daemon
// made and the other did not know of.
TEST(KeysmithChannel, KeysmithRestartThenCellardRestartConnects) {
    KeysmithWorld world(two_networks());
    std::string err;
    ASSERT_TRUE(world.start(&err)) << err;
    ASSERT_NO_FATAL_FAILURE(Connect(world));
    world.signal_keysmith(SIGKILL);
    ASSERT_TRUE(world.start_keysmith_again(&err)) << err;
    ASSERT_EQ(world.set_profile(guest()), 0);
    Pump(world, 1500);
    ASSERT_TRUE(world.restart_cellard(&err)) << err;
    ASSERT_EQ(world.set_profile(voice()), 0);
    EXPECT_TRUE(JoinsWithin(world, kVoiceAp, seconds(20)));
    for (const vexa_test::WorldEvent& e : world.events())
        EXPECT_NE(e.type, WLAN_EVENT_CONNECTION_FAIL) << e.text();
}

// ---- foreign configuration datagrams --------------------------------------------------------

void put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

void put_text(Bytes& b, const std::string& text) {
    b.insert(b.end(), text.begin(), text.end());
    b.push_back(0);
}

Bytes ssid_message(const std::string& ssid) {
    Bytes b;
    put32(b, kCodeSsid);
    put32(b, uint32_t(ssid.size()));
    Bytes field(32, 0);
    std::memcpy(field.data(), ssid.data(), ssid.size());
    b.insert(b.end(), field.begin(), field.end());
    return b;
}

Bytes number_message(uint32_t code, uint32_t value) {
    Bytes b;
    put32(b, code);
    put32(b, value);
    return b;
}

Bytes text_message(uint32_t code, const std::string& text) {
    Bytes b;
    put32(b, code);
    put_text(b, text);
    return b;
}

// Configuration datagrams as a foreign sender of our uid might make them: single datagrams of
// any code keysmith knows, with values mostly from what each setting takes, and whole profiles
// as cellard sends them, for the air's networks (and one nobody serves), with their pass phrases
// (the profile file is readable to our uid) or made-up ones.
std::vector<Bytes> MakeForeignDatagrams(uint32_t seed, size_t n) {
    static constexpr uint32_t kCodes[] = {0x222014, 0x222034, 0x222040, 0x223404, 0x223410, 0x223458,
                                          0x22345C, 0x223460, 0x223464, 0x223468, 0x22346C, 0x223470,
                                          0x223488, 0x22348C, 0x223494, 0x22349C, 0x2234AC, 0x2234C0};
    static const char* const kSsids[] = {kVoice, kGuest, "nobody-here", ""};
    static const char* const kPasses[] = {kVoicePass, kGuestPass, "not the pass phrase"};
    static constexpr uint32_t kNumbers[] = {0, 1, 2, 3, 4, 6, 7, 13, 25, 43, 0xFFFFFFFF, 9};
    std::mt19937 rng(seed);
    auto pick = [&](size_t n) { return size_t(rng() % n); };
    auto text = [&] {
        std::string t(pick(16) + 1, 'a');
        for (char& ch : t) ch = char('a' + pick(26));
        return t;
    };
    std::vector<Bytes> out;
    while (out.size() < n) {
        if (pick(4) == 0) {  // a whole profile: BSS type, authentication, EAP, encryption, keys, SSID
            static constexpr uint32_t kAuth[] = {0, 6, 7}, kEncryption[] = {1, 4, 6}, kKeys[] = {0, 1};
            out.push_back(number_message(0x222034, 1));
            out.push_back(number_message(0x222040, kAuth[pick(3)]));
            out.push_back(number_message(0x223464, pick(2) != 0 ? 0xFFFFFFFF : 25));
            out.push_back(number_message(0x223410, kEncryption[pick(3)]));
            out.push_back(number_message(0x223488, kKeys[pick(2)]));
            out.push_back(text_message(0x223460, kPasses[pick(3)]));
            out.push_back(ssid_message(kSsids[pick(std::size(kSsids))]));
            continue;
        }
        const uint32_t code = kCodes[pick(std::size(kCodes))];
        if (code == kCodeSsid) {
            out.push_back(ssid_message(kSsids[pick(std::size(kSsids))]));
            continue;
        }
        Bytes b;
        put32(b, code);
        switch (code) {
            case 0x223404:  // WEP key: length, index (maybe the transmit key), key length, key
                put32(b, 44);
                put32(b, uint32_t(pick(5)) | (pick(2) != 0 ? 0x80000000u : 0));
                put32(b, pick(2) != 0 ? 5 : 13);
                for (int k = 0; k < 32; ++k) b.push_back(uint8_t(rng()));
                break;
            case 0x223458:  // start
                put_text(b, pick(2) != 0 ? "tiwlan0" : text());
                break;
            case 0x22345C:  // stop
                break;
            case 0x223460:
                put_text(b, kPasses[pick(3)]);
                break;
            case 0x223468:
            case 0x22346C:
            case 0x223470:
            case 0x2234C0:
                put_text(b, text());
                break;
            case 0x22349C:  // certificate: flag word, file name
                put32(b, uint32_t(pick(2)));
                put_text(b, text() + ".cer");
                break;
            default:
                put32(b, kNumbers[pick(std::size(kNumbers))]);
        }
        out.push_back(std::move(b));
    }
    out.resize(n);
    return out;
}

// Whether keysmith ends after the datagrams: a stop ends it unless a start follows.
bool KeysmithEnds(const std::vector<Bytes>& datagrams) {
    bool ends = false;
    for (const Bytes& d : datagrams) {
        uint32_t code;
        std::memcpy(&code, d.data(), 4);
        if (code == 0x22345C || code == 0x223458) ends = code == 0x22345C;
    }
    return ends;
}

void SendAll(const std::string& path, const std::vector<Bytes>& datagrams) {
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof(a.sun_path) - 1);
    for (const Bytes& d : datagrams)
        EXPECT_EQ(sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a),
                  ssize_t(d.size()));
    close(fd);
}

// The one saved sequence, replayed in every world. Among its settings and profiles it has
// keysmith join the air's networks, and its last datagram stops it.
constexpr uint32_t kForeignSeed = 12;
constexpr size_t kForeignCount = 100;

class ForeignDatagrams : public testing::TestWithParam<int> {};

// Whatever the foreign datagrams did to keysmith's settings, its association and its
// supplicant, the next profile cellard sets up connects; a keysmith they ended is started
// again, as the handset's init does.
TEST_P(ForeignDatagrams, LeaveNoPairStuck) {
    KeysmithWorld world(two_networks());
    std::string err;
    ASSERT_TRUE(world.start(&err)) << err;
    const std::vector<Bytes> datagrams = MakeForeignDatagrams(kForeignSeed, kForeignCount);
    ASSERT_NO_FATAL_FAILURE(SendAll(keysmith_socket(world), datagrams));
    if (KeysmithEnds(datagrams)) {
        const auto until = Clock::now() + seconds(10);
        while (world.keysmith_running() && Clock::now() < until) Pump(world, 50);
        ASSERT_FALSE(world.keysmith_running()) << "keysmith ends on the stop\n" << world.log_tails();
        ASSERT_TRUE(world.start_keysmith_again(&err)) << err;
    } else {
        Pump(world, 500);
    }
    ASSERT_EQ(world.set_profile(voice()), 0);
    EXPECT_TRUE(JoinsWithin(world, kVoiceAp, seconds(20)));
}

INSTANTIATE_TEST_SUITE_P(TenFreshWorlds, ForeignDatagrams, testing::Range(0, 10));

// A foreign sender hands keysmith a whole profile of a network in the air while cellard is
// idle: keysmith joins it. cellard's own profile then connects, and the end of keysmith's
// association is not taken for the failure of cellard's attempt.
TEST(KeysmithChannel, AForeignJoinWhileCellardIsIdleDoesNotFailItsAttempts) {
    KeysmithWorld world(two_networks());
    std::string err;
    ASSERT_TRUE(world.start(&err)) << err;
    const std::vector<Bytes> profile = {
        number_message(0x222034, 1), number_message(0x222040, 7), number_message(0x223464, 0xFFFFFFFF),
        number_message(0x223410, 6), number_message(0x223488, 0), text_message(0x223460, kVoicePass),
        ssid_message(kVoice)};
    ASSERT_NO_FATAL_FAILURE(SendAll(keysmith_socket(world), profile));
    auto authorized = [&] {
        const nlohmann::json link = world.sim().state()["link"];
        return link.is_object() && link.value("authorized", false);
    };
    const auto until = Clock::now() + seconds(10);
    while (!authorized() && Clock::now() < until) Pump(world, 20);
    ASSERT_TRUE(authorized()) << "keysmith joined on its own\n" << world.log_tails();

    ASSERT_EQ(world.set_profile(voice()), 0);
    EXPECT_TRUE(JoinsWithin(world, kVoiceAp, seconds(10)));
    for (const vexa_test::WorldEvent& e : world.events())
        EXPECT_NE(e.type, WLAN_EVENT_CONNECTION_FAIL) << e.text();
}

}  // namespace

#endif
