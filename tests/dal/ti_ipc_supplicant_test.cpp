// The configuration datagrams of supplicant mode, read by the receiving side the
// supplicant daemon uses, and the checks that keep the credentials they carry between
// processes of one uid.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <string>

#include "CTI_WLAN_AdapterAPI.h"
#include "TI_AdapterApi.h"
#include "TI_IPC_Supplicant.h"
#include "recording_transport.h"
#include "wlan_platform.h"

namespace {

Bytes Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Bytes Text(const char* s) { return Bytes(s, s + std::strlen(s) + 1); }
CTI_WLAN_AdapterAPI* Obj(TI_HANDLE h) { return static_cast<CTI_WLAN_AdapterAPI*>(h); }

std::vector<Bytes> g_datagrams;
int Collect(const uint8_t* msg, int length) {
    g_datagrams.emplace_back(msg, msg + length);
    return 0;
}

class ConfigChannel : public ::testing::Test {
  protected:
    void SetUp() override {
        Driver().Reset();
        g_datagrams.clear();
        ASSERT_EQ(config_ipc_server_init(), 0);
        LimitWait();
        config_ipc_params_t params{0, Collect, 0};
        ASSERT_EQ(ipc_RegisterConfigMessages(&params, sizeof(params)), 0);
        h_ = TI_AdapterInit("tiwlan0");
    }
    void TearDown() override { TI_AdapterDeinit(h_); }

    // A test never waits long for a datagram that does not come.
    static void LimitWait() {
        timeval tv{0, 200 * 1000};
        setsockopt(config_ipc_server_fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    }
    // Reads what has arrived on the server socket, as the event thread would.
    static std::vector<Bytes> Received(size_t expected) {
        uint8_t buf[kConfigMaxMessage];
        for (size_t i = 0; i < expected; ++i) config_ipc_receive(config_ipc_server_fd(), buf, sizeof(buf));
        return std::exchange(g_datagrams, {});
    }
    static std::string ServerPath() { return wlan_path(kConfigServerPath); }

    TI_HANDLE h_ = nullptr;
};

TEST_F(ConfigChannel, StartSendsTheInterfaceName) {
    ASSERT_EQ(TI_StartSM(h_), 0);
    EXPECT_EQ(Received(1), std::vector<Bytes>{Le32(0x223458) + Text("tiwlan0")});
    EXPECT_EQ(Le32(0x223458).size() + Text("tiwlan0").size(), 12u);
    struct stat st;
    ASSERT_EQ(::stat(ServerPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ConfigChannel, EachSupplicantCodeBecomesOneDatagram) {
    uint8_t wep[44];
    for (size_t i = 0; i < sizeof(wep); ++i) wep[i] = uint8_t(i);
    uint8_t twenty[20];
    std::memset(twenty, 0x33, sizeof(twenty));
    struct Case {
        const char* what;
        std::function<int(TI_HANDLE)> call;
        std::vector<Bytes> datagrams;
    };
    const Case cases[] = {
        {"SSID: 40 bytes",
         [](TI_HANDLE h) { return TI_SetSSID(h, "home"); },
         {Le32(0x222014) + Le32(4) + Bytes{'h', 'o', 'm', 'e'} + Bytes(28, 0)}},
        {"BSS type", [](TI_HANDLE h) { return TI_SetBSSType(h, 1); }, {Le32(0x222034) + Le32(1)}},
        {"authentication mode",
         [](TI_HANDLE h) { return TI_SetAuthenticationMode(h, 6); },
         {Le32(0x222040) + Le32(6)}},
        {"WEP key",
         [&wep](TI_HANDLE h) { return TI_AddWEPKey(h, wep); },
         {Le32(0x223404) + Bytes(wep, wep + sizeof(wep))}},
        {"encryption type, mapped",
         [](TI_HANDLE h) { return TI_SetEncryptionType(h, 3); },
         {Le32(0x223410) + Le32(6)}},
        {"encryption type, raw",
         [](TI_HANDLE h) { return TI_SetEncryptionTypeRaw(h, 0); },
         {Le32(0x223410) + Le32(0)}},
        {"pass phrase",
         [](TI_HANDLE h) { return TI_SetPSK(h, "correct horse"); },
         {Le32(0x223460) + Text("correct horse")}},
        {"null pass phrase: the code alone",
         [](TI_HANDLE h) { return TI_SetPSK(h, nullptr); },
         {Le32(0x223460)}},
        {"no EAP method",
         [](TI_HANDLE h) { return TI_SetEAPType(h, -1); },
         {Le32(0x223464) + Le32(0xFFFFFFFF)}},
        {"credentials",
         [](TI_HANDLE h) { return TI_SetCredentials(h, "alice", "s3cret"); },
         {Le32(0x223468) + Text("alice"), Le32(0x22346C) + Text("s3cret")}},
        {"0x223470 message",
         [&twenty](TI_HANDLE h) { return Obj(h)->Set_223470(twenty, 9); },
         {Le32(0x223470) + Le32(9) + Bytes(20, 0x33)}},
        {"key type", [](TI_HANDLE h) { return TI_SetKeyType(h, 1); }, {Le32(0x223488) + Le32(1)}},
        {"configuration value",
         [](TI_HANDLE h) { return TI_YRT_SetConfiguration(h, 7); },
         {Le32(0x22348C) + Le32(7)}},
        {"network EAP", [](TI_HANDLE h) { return TI_YRT_SetNetworkEAP(h, 1); }, {Le32(0x223494) + Le32(1)}},
        {"0x2234AC value", [](TI_HANDLE h) { return TI_Set_2234AC(h, 3); }, {Le32(0x2234AC) + Le32(3)}},
        {"certificate and key file",
         [](TI_HANDLE h) { return TI_SetCertificateParameters(h, "cert.pem", 1, "key.pem"); },
         {Le32(0x22349C) + Le32(1) + Text("cert.pem"), Le32(0x2234C0) + Text("key.pem")}},
        {"empty key-file name: the NUL alone",
         [](TI_HANDLE h) { return TI_SetCertificateParameters(h, nullptr, 1, ""); },
         {Le32(0x2234C0) + Bytes{0}}},
    };
    ASSERT_EQ(TI_StartSM(h_), 0);
    Received(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(h_), 0);
        EXPECT_EQ(Received(c.datagrams.size()), c.datagrams);
    }
    EXPECT_TRUE(Driver().Requests().empty());
}

TEST_F(ConfigChannel, AFailedSendIsReportedAndTheStartGoesOutAgainFirst) {
    ::unlink(ServerPath().c_str());  // the supplicant daemon is not up yet
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(TI_StartSM(h_), 0);
    EXPECT_TRUE(Obj(h_)->SupplicantChannel()->StartPending());
    EXPECT_EQ(TI_SetSSID(h_, "net"), -1);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("---ipc_send_tosuppl():  Error sending message - 2(No such file or directory)\n"),
              std::string::npos)
        << out;

    ASSERT_EQ(config_ipc_server_init(), 0);
    LimitWait();
    EXPECT_EQ(TI_SetBSSType(h_, 1), 0);
    EXPECT_FALSE(Obj(h_)->SupplicantChannel()->StartPending());
    EXPECT_EQ(Received(3), (std::vector<Bytes>{Le32(0x223458) + Text("tiwlan0"), Le32(0x222034) + Le32(1)}));
}

TEST_F(ConfigChannel, SecretsGoOnlyToAServerSocketOfOurUid) {
    ASSERT_EQ(TI_StartSM(h_), 0);
    Received(1);
    // Something that is not a socket stands at the server path.
    ::unlink(ServerPath().c_str());
    std::ofstream(ServerPath()) << "x";
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(TI_SetPSK(h_, "pass phrase"), -1);
    ::testing::internal::GetCapturedStdout();
    ::unlink(ServerPath().c_str());
    if (::geteuid() != 0) GTEST_SKIP() << "a socket of another uid needs root to make";

    ASSERT_EQ(config_ipc_server_init(), 0);
    ASSERT_EQ(::chown(ServerPath().c_str(), 65534, 65534), 0);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(TI_SetPSK(h_, "pass phrase"), -1);
    ::testing::internal::GetCapturedStdout();
    LimitWait();
    EXPECT_TRUE(Received(1).empty());
}

TEST_F(ConfigChannel, TheServerTakesDatagramsOnlyFromItsOwnUid) {
    // Sent from a plain socket of our uid: an empty datagram still reaches the callback.
    int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, ServerPath().c_str(), sizeof(addr.sun_path) - 1);
    ASSERT_EQ(::sendto(fd, "", 0, 0, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ::close(fd);
    uint8_t buf[kConfigMaxMessage];
    EXPECT_EQ(config_ipc_receive(config_ipc_server_fd(), buf, sizeof(buf)), 1);
    EXPECT_EQ(std::exchange(g_datagrams, {}), std::vector<Bytes>{Bytes{}});

    if (::geteuid() != 0) GTEST_SKIP() << "sending as another uid needs root";
    // Let the other uid reach the socket at all; the credentials check must stop it.
    for (std::string dir :
         {std::string(TestRoot()), std::string(TestRoot()) + "/var", std::string(TestRoot()) + "/var/run"})
        ::chmod(dir.c_str(), 0711);
    ::chmod(ServerPath().c_str(), 0666);
    pid_t child = ::fork();
    if (child == 0) {
        if (::setuid(65534) != 0) ::_exit(2);
        int s = ::socket(AF_UNIX, SOCK_DGRAM, 0);
        const char msg[] = "\x14\x20\x22\x00forged";
        ::_exit(::sendto(s, msg, sizeof(msg), 0, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) > 0 ? 0
                                                                                                       : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(config_ipc_receive(config_ipc_server_fd(), buf, sizeof(buf)), 0);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("refused"), std::string::npos);
    EXPECT_TRUE(g_datagrams.empty());
}

}  // namespace

namespace {

// A supplicant daemon that does not read fills its queue: the sender goes on at once and keeps
// what does not fit, the latest value of each setting of the profile in the order sent, a
// later commit superseding the profile before it; all of it arrives once the daemon reads.
TEST_F(ConfigChannel, AFullQueueNeverHoldsUpTheSender) {
    ASSERT_TRUE(TI_StartSM(h_) == 0);
    Received(1);
    std::vector<Bytes> expected;
    auto sends = std::async(std::launch::async, [&] {
        // The daemon's queue takes what the kernel lets it; the first setting kept is the last
        // of these.
        for (int i = 0; i < 1000 && Obj(h_)->SupplicantChannel()->State().undelivered == 0; ++i) {
            EXPECT_EQ(TI_SetBSSType(h_, 1), 0);
            expected.push_back(Le32(0x222034) + Le32(1));
        }
        expected.pop_back();
        // Kept: authentication twice (the second value counts), a pass phrase, then a commit
        // that the next profile's commit supersedes.
        EXPECT_EQ(TI_SetAuthenticationMode(h_, 6), 0);
        EXPECT_EQ(TI_SetAuthenticationMode(h_, 7), 0);
        EXPECT_EQ(TI_SetPSK(h_, "first profile"), 0);
        EXPECT_EQ(TI_SetSSID(h_, "first"), 0);
        EXPECT_EQ(Obj(h_)->SupplicantChannel()->State().undelivered, 4u);
        EXPECT_EQ(TI_SetAuthenticationMode(h_, 0), 0);
        EXPECT_EQ(TI_SetSSID(h_, "second"), 0);
        EXPECT_EQ(Obj(h_)->SupplicantChannel()->State().undelivered, 2u);
    });
    const bool returned = sends.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    EXPECT_TRUE(returned) << "a send waited for the daemon";
    const std::vector<Bytes> got = Received(expected.size() + 3);  // the daemon reads again
    sends.wait();
    if (!returned) return;
    expected.push_back(Le32(0x222040) + Le32(0));
    expected.push_back(Le32(0x222014) + Le32(6) + Bytes{'s', 'e', 'c', 'o', 'n', 'd'} + Bytes(26, 0));
    EXPECT_EQ(got, expected);
    EXPECT_EQ(Obj(h_)->SupplicantChannel()->State().undelivered, 0u);
}

// Another daemon on the server path (the supplicant daemon started again) is found and gets
// the start message and what it lacks: the settings of a profile being set up, and a commit
// the old daemon never got; a commit the old daemon had taken is lost with it.
TEST_F(ConfigChannel, ANewDaemonGetsTheStartAndWhatItLacks) {
    const Bytes start = Le32(0x223458) + Text("tiwlan0");
    const Bytes bss = Le32(0x222034) + Le32(1);
    const Bytes ssid = Le32(0x222014) + Le32(3) + Bytes{'n', 'e', 't'} + Bytes(29, 0);
    struct Case {
        const char* what;
        bool away;    // the old daemon is gone before the settings are sent
        bool commit;  // the profile is committed
        std::vector<Bytes> to_new;
        uint32_t lost;
    };
    const Case cases[] = {
        {"a committed profile the old daemon took", false, true, {start}, 1},
        {"a profile being set up", false, false, {start, bss}, 0},
        {"a commit the old daemon never got", true, true, {start, bss, ssid}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TI_AdapterDeinit(h_);
        h_ = TI_AdapterInit("tiwlan0");
        ASSERT_EQ(TI_StartSM(h_), 0);
        Received(1);
        ::testing::internal::CaptureStdout();
        if (c.away) ::unlink(ServerPath().c_str());
        EXPECT_EQ(TI_SetBSSType(h_, 1), c.away ? -1 : 0);
        if (c.commit) {
            EXPECT_EQ(TI_SetSSID(h_, "net"), c.away ? -1 : 0);
        }
        ::testing::internal::GetCapturedStdout();
        if (!c.away) Received(c.commit ? 2 : 1);

        ASSERT_EQ(config_ipc_server_init(), 0);  // the new daemon
        LimitWait();
        Obj(h_)->SupplicantChannel()->Deliver();
        EXPECT_EQ(Received(c.to_new.size() + 1), c.to_new);
        EXPECT_EQ(Obj(h_)->SupplicantChannel()->State().lost, c.lost);
    }
}

// Leaving the network withdraws the commit of the last profile: one the daemon has not got
// yet never reaches it.
TEST_F(ConfigChannel, LeavingTheNetworkWithdrawsAKeptCommit) {
    ASSERT_EQ(TI_StartSM(h_), 0);
    Received(1);
    ::unlink(ServerPath().c_str());
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(TI_SetBSSType(h_, 1), -1);
    EXPECT_EQ(TI_SetSSID(h_, "net"), -1);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(TI_Disassociate(h_), 0);
    ASSERT_EQ(config_ipc_server_init(), 0);
    LimitWait();
    Obj(h_)->SupplicantChannel()->Deliver();
    EXPECT_EQ(Received(2), std::vector<Bytes>{Le32(0x223458) + Text("tiwlan0")});
    EXPECT_EQ(Obj(h_)->SupplicantChannel()->State().undelivered, 0u);
}

}  // namespace
