// The driver layer's security setters, the key management after authentication, and the
// queries behind the client commands, against the simulated radio.
#include "cellard_dal_security.h"
#include "cellard_connect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "TI_IPC_Transport.h"
#include "security_sim.h"
#include "sim_records.h"
#include "wlan_records.h"
#include "wlan_strings.h"

namespace {

using namespace sectest;
using tisim::stat_word;
using tisim::StatRecord;

// Request codes as the simulated radio sees them. The tests hand them to fail() to make one
// request answer an error, and to driver_requests() to count how often a request arrived; kEapType
// is compared as the code of a sent datagram.
constexpr uint32_t kGetStatistics = 0x223810, kGetTxStatistics = 0x223878, kGetRoamStats = 0x224808,
                   kGetMac = 0x223838, kGetVersion = 0x223844, kGetTxPower = 0x22303C, kGetAuth = 0x22203C,
                   kDisassociate = 0x22201C, kEapType = 0x223464, kPrimaryInfo = 0x223888;

// The tests of this fixture share the one radio that SecuritySim::get() returns, so what a test
// changes on it outlives that test. SetUp therefore brings the air and the link back to a known
// state before each one.
class DalSecurity : public ::testing::Test {
  protected:
    // The skip check stands first because the lines after it talk to the radio. The drain comes
    // last, so that the disassociation sent here is not counted as traffic of the test;
    // ReconnectDisassociates expects exactly one such request.
    void SetUp() override {
        SECURITY_SIM_OR_SKIP();
        sim().control().set_air(default_air());
        TI_Disassociate(sim().adapter());
        sim().drain();
    }
    static SecuritySim& sim() { return SecuritySim::get(); }
};

// --- Setters ------------------------------------------------------------------------------

TEST_F(DalSecurity, EapTypesGoAsMethodNumbers) {
    // The position is the eapType setting and the entry is the number that must go out for it.
    // Setting 2 must travel as 17, and setting 0 as 32 one bits.
    const uint32_t methods[] = {0xFFFFFFFFu, 13, 17, 21, 25, 26, 43};
    DalContext ctx(sim().adapter());
    std::vector<Datagram> want;
    for (int index = 0; index < 7; ++index) {
        ctx->auth_status.eapType = index;
        EXPECT_EQ(CellardDAL_SetEAPType(ctx.get()), 0) << index;
        want.push_back({kEapType, u32(methods[index])});
    }
    // The whole list is compared, so a wrong order, a missing datagram or an additional one fails
    // as well as a wrong number.
    EXPECT_EQ(sim().datagrams(), want);
}

// The values lie just outside the accepted ones or below zero: eapType 7, for example, follows the
// last valid index 6 of the seven methods. Each row must be refused with -1 and leave a log line
// that names the value.
TEST_F(DalSecurity, ValuesOutsideTheirTableAreRefusedAndLoggedWhateverTheMask) {
    struct Case {
        const char* line;
        int (*setter)(cellard_ctx_t*);
        // A pointer to member lets one loop drive different setters: the row names the int32_t
        // field that its setter reads, and the loop writes the value there through `.*`.
        int32_t wlan_auth_status_t::*field;
        int32_t value;
    } cases[] = {
        {"Unknown Authentication mode 8", CellardDAL_SetAuthenticationMode, &wlan_auth_status_t::authMode, 8},
        {"Unknown Authentication mode -1", CellardDAL_SetAuthenticationMode, &wlan_auth_status_t::authMode,
         -1},
        {"Unknown EAP Type 7", CellardDAL_SetEAPType, &wlan_auth_status_t::eapType, 7},
        {"Unknown EAP Type -1", CellardDAL_SetEAPType, &wlan_auth_status_t::eapType, -1},
        {"Unknown Encryptiong Type 4", CellardDAL_SetEncryptionType, &wlan_auth_status_t::encryption, 4},
        {"Unknown Key Type 2", CellardDAL_SetKeyType, &wlan_auth_status_t::keyType, 2},
        {"Unknown EAP On/Off value 2", CellardDAL_SetEAP, &wlan_auth_status_t::eapOnOff, 2},
        {"Unknown EAP On/Off value -7", CellardDAL_SetEAP, &wlan_auth_status_t::eapOnOff, -7},
    };
    for (const auto& c : cases) {
        DalContext ctx(sim().adapter());
        ctx->auth_status.*c.field = c.value;
        // The capture runs with mask 0, so a refusal that was logged only under some mask bit
        // would be missed here and fail the row.
        LogCapture log(0);
        EXPECT_EQ(c.setter(ctx.get()), -1) << c.line;
        // The text is matched letter for letter with the value in it, so rewording a log message
        // in a setter means changing its row too.
        EXPECT_NE(log.take().find(c.line), std::string::npos) << c.line;
    }
    EXPECT_EQ(sim().datagrams(), std::vector<Datagram>{}) << "nothing reaches the adapter";
}

// The decoder works on plain buffers, so this needs neither the fixture nor a radio. In hex style
// a character that is no hex digit counts as 0, and so does a missing second digit: "FFfe00 g9"
// splits into FF, fe, 00, " g" and "9", which gives FF FE 00 00 90.
TEST(WepKeyText, HexPairsOrCharacters) {
    struct Case {
        const char* text;
        int style;
        // The number of key bytes asked for. Longer text is cut there, as the 16 characters of
        // "Hello, world!xyz" are after 13, and shorter text is filled up with zero bytes.
        size_t length;
        std::vector<uint8_t> want;
    } cases[] = {
        {"0a1B2c3D4e", WLAN_KEY_STYLE_HEX, 5, {0x0A, 0x1B, 0x2C, 0x3D, 0x4E}},
        {"FFfe00 g9", WLAN_KEY_STYLE_HEX, 5, {0xFF, 0xFE, 0x00, 0x00, 0x90}},
        {"abc", WLAN_KEY_STYLE_HEX, 5, {0xAB, 0xC0, 0, 0, 0}},
        {"0123456789abcdef0123456789",
         WLAN_KEY_STYLE_HEX,
         13,
         {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89}},
        {"Hello, world!xyz",
         WLAN_KEY_STYLE_ASCII,
         13,
         {'H', 'e', 'l', 'l', 'o', ',', ' ', 'w', 'o', 'r', 'l', 'd', '!'}},
        {"ab", WLAN_KEY_STYLE_ASCII, 5, {'a', 'b', 0, 0, 0}},
        {"ab", WLAN_KEY_STYLE_ASCII, 0, {}},
    };
    for (const auto& c : cases) {
        // The key text lies in a field of fixed size, zeroed first, so short text is followed by
        // zeros. The copy is capped at the field and adds no terminator of its own.
        char field[WLAN_WEP_KEY_MATERIAL] = {};
        memcpy(field, c.text, std::min(strlen(c.text), sizeof(field)));
        // The output starts as 0xEE, so the zeros a row expects must really have been written by
        // the decoder. With length 0 the buffer is empty and the decoder has nothing to write.
        std::vector<uint8_t> out(c.length, 0xEE);
        CellardDAL_DecodeWEPKey(field, sizeof(field), c.style, out.data(), out.size());
        EXPECT_EQ(out, c.want) << c.text;
    }
}

TEST_F(DalSecurity, TextFieldsWithoutTerminatorStopAtTheirField) {
    DalContext ctx(sim().adapter());
    wlan_profile_t p{};
    // The three texts fill their fields to the last byte without a terminator, so a reader that
    // looked for the zero byte would run on into whatever follows.
    memset(p.passPhrase, 'p', sizeof(p.passPhrase));
    p.pad3[0] = 'X';  // what follows the field must not travel with it
    memset(p.UserName, 'u', sizeof(p.UserName));
    memset(p.Password, 'w', sizeof(p.Password));
    // With this mode SetCredentials sends the user name and the password. Together with the pass
    // phrase from SetPSK that makes the three datagrams expected below.
    p.security_mode = WLAN_SECURITY_PEAP;
    EXPECT_EQ(CellardDAL_SetPSK(ctx.get(), &p), 0);
    EXPECT_EQ(CellardDAL_SetCredentials(ctx.get(), &p), 0);
    const auto sent = sim().datagrams();
    // This must stop the test when it fails, because the next lines index the list.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].payload, text(std::string(WLAN_PASSPHRASE_SIZE, 'p')));
    EXPECT_EQ(sent[1].payload, text(std::string(WLAN_USERNAME_SIZE, 'u')));
    EXPECT_EQ(sent[2].payload, text(std::string(WLAN_PASSWORD_SIZE, 'w')));
}

// --- Key management after authentication ------------------------------------------------------

TEST_F(DalSecurity, KeyManagementFromTheDriversAuthenticationMode) {
    // `yrt` selects the variant one above the plain value: mode 7 gives 8 without it and 9 with
    // it. WEP turns modes 3 and 6 back to the plain 0 or 1, while mode 4 with WEP and yrt still
    // gives 5. In the rows with a known mode `before` differs from `want`, so a call that wrote
    // nothing would be noticed.
    struct Case {
        uint32_t driver_mode;
        int32_t encryption;
        int32_t yrt;
        int32_t before;
        int32_t want;
    } cases[] = {
        {0, WLAN_ENC_NONE, 0, 5, 0},
        {1, WLAN_ENC_WEP, 0, 5, 0},
        {2, WLAN_ENC_WEP, 1, 5, 1},
        {3, WLAN_ENC_TKIP, 0, 0, 2},
        {3, WLAN_ENC_WEP, 0, 5, 0},
        {3, WLAN_ENC_AES, 1, 0, 3},
        {4, WLAN_ENC_TKIP, 0, 0, 4},
        {4, WLAN_ENC_WEP, 1, 0, 5},
        {5, WLAN_ENC_AES, 0, 5, 0},
        {6, WLAN_ENC_AES, 0, 0, 6},
        {6, WLAN_ENC_WEP, 0, 5, 0},
        {6, WLAN_ENC_WEP, 1, 5, 1},
        {6, WLAN_ENC_TKIP, 1, 0, 7},
        {7, WLAN_ENC_AES, 0, 0, 8},
        {7, WLAN_ENC_AES, 1, 0, 9},
        // A mode the table does not know keeps what was there, "+ HVDP" included.
        {8, WLAN_ENC_AES, 1, 3, 3},
        {200, WLAN_ENC_AES, 0, 6, 6},
    };
    for (const auto& c : cases) {
        // The mode is set through the adapter and not in the context, because
        // CellardDAL_security_get_status asks the driver for it. Encryption and yrtConfig come
        // from the context.
        ASSERT_EQ(TI_SetAuthenticationMode(sim().adapter(), c.driver_mode), 0);
        sim().drain();  // the stand-in has made the setting in the driver
        DalContext ctx(sim().adapter());
        ctx->auth_status.encryption = c.encryption;
        ctx->auth_status.yrtConfig = c.yrt;
        ctx->auth_status.keyMgmt = c.before;
        LogCapture log(0x20);
        EXPECT_EQ(CellardDAL_security_get_status(ctx.get()), 0);
        EXPECT_EQ(ctx->auth_status.keyMgmt, c.want) << "driver mode " << c.driver_mode;
        const std::string lines = log.take();
        EXPECT_NE(lines.find(std::string("Key management is ") + ES_WlanKeyMgmtString(c.want)),
                  std::string::npos)
            << lines;
        // This checks both directions: modes 0 to 7 must not produce the complaint, and 8 and 200
        // must.
        EXPECT_EQ(lines.find("Unknown auth mode") != std::string::npos, c.driver_mode >= 8) << lines;
    }
    // When the mode cannot be read, the driver's error comes back unchanged and the key management
    // set before the call stays as it was.
    sim().control().fail(kGetAuth, -9, 1);
    DalContext ctx(sim().adapter());
    ctx->auth_status.keyMgmt = 4;
    EXPECT_EQ(CellardDAL_security_get_status(ctx.get()), -9);
    EXPECT_EQ(ctx->auth_status.keyMgmt, 4);
}

// --- Statistics ----------------------------------------------------------------------------------

TEST_F(DalSecurity, StatisticsMapTheDriversCountersToTheirFields) {
    DalContext ctx(sim().adapter());
    wlan_statistics_t s;
    // Filled with 0xEE so that a field the call leaves out shows up as a wrong value and does not
    // pass by chance as zero.
    memset(&s, 0xEE, sizeof(s));
    ASSERT_EQ(CellardDAL_GetStatistics(ctx.get(), &s), 0);
    // The three helpers give the word expected at a byte offset of the receive, transmit or
    // roaming record, so the tables below read as a map from field to offset.
    auto rx = [](size_t o) { return int32_t(stat_word(StatRecord::kReceive, o)); };
    auto tx = [](size_t o) { return int32_t(stat_word(StatRecord::kTransmit, o)); };
    auto roam = [](size_t o) { return int32_t(stat_word(StatRecord::kRoam, o)); };
    const std::pair<int32_t, int32_t> receive[] = {
        {s.RecvOk, rx(208)},
        {s.DirectedFramesRecv, rx(224)},
        {s.MulticastFramesRecv, rx(232)},
        {s.BroadcastFramesRecv, rx(240)},
        {s.RecvError, rx(212)},
        {s.RecvNoBuffer, rx(216)},
        {s.FcsErrors, rx(272)},
        {s.FrameDuplicates, rx(268)},
        {s.FragmentsRecv, rx(264)},
        {s.BeaconsRecv, rx(280)},
        {s.AssocRejects, rx(284)},
        {s.AssocTimeouts, rx(288)},
        {s.AuthRejects, rx(292)},
        {s.AuthTimeouts, rx(296)},
        {s.QosNullFramesRecv, rx(244)},
    };
    for (size_t i = 0; i < std::size(receive); ++i)
        EXPECT_EQ(receive[i].first, receive[i].second) << "row " << i;
    // The categories do not follow the order of the words: category 0 takes the word at 252 and
    // category 1 the one at 248, while 2 and 3 follow in order.
    const size_t qos_data[] = {252, 248, 256, 260};
    for (size_t k = 0; k < 4; ++k) {
        SCOPED_TRACE("access category " + std::to_string(k));
        const wlan_ac_statistics_t& a = s.ac[k];
        // The transmit record starts with four blocks of 32 bytes, one for each category, followed
        // from 128 on by four blocks of 84. For category 2 that gives t = 64 and r = 296, so
        // XmitError is read at 68 and RetryCounter at 304.
        const size_t t = 32 * k, r = 128 + 84 * k;
        const std::pair<int32_t, int32_t> rows[] = {
            {a.QosDataReceived, rx(qos_data[k])},
            {a.XmitOk, tx(t + 0)},
            {a.XmitError, tx(t + 4)},
            {a.DirectedFramesXmit, tx(t + 12)},
            {a.MulticastFramesXmit, tx(t + 20)},
            {a.BroadcastFramesXmit, tx(t + 28)},
            {a.RtsFailCounter, tx(r + 0)},
            {a.AckFailCounter, tx(r + 4)},
            {a.RetryCounter, tx(r + 8)},
            {a.MultipleRetryCounter, tx(r + 12)},
            {a.RetryFailCounter, tx(r + 16)},
            {a.TxTimeoutCounter, tx(r + 20)},
            {a.OtherFailCounter, tx(r + 24)},
            {a.SuccCounter, tx(r + 28)},
            {a.MaxRetryFail, tx(r + 32)},
        };
        for (size_t i = 0; i < std::size(rows); ++i) EXPECT_EQ(rows[i].first, rows[i].second) << "row " << i;
    }
    // The order of this list is the check: entry i must equal the word at 4 * i of the roaming
    // record, so the last one, LastHandoverDuration, belongs at 56.
    const int32_t roaming[] = {s.RSSIDIFF_Num,
                               s.QBSS_Num,
                               s.LOW_QUALITY_Num,
                               s.MAX_TX_RETRIES_Num,
                               s.TSPEC_Num,
                               s.BSS_LOSS_Num,
                               s.SWITCH_CHANNEL_Num,
                               s.AP_DISCONNECT_Num,
                               s.SECURITY_ATTACK_Num,
                               s.SuccesfulHandoverNum,
                               s.FailedHandoverNum,
                               s.TotalSuccHandoverDuration,
                               s.TotalHandoverDuration,
                               s.AverageRoamingDuration,
                               s.LastHandoverDuration};
    for (size_t i = 0; i < 15; ++i) EXPECT_EQ(roaming[i], roam(4 * i)) << "roaming counter " << i;
}

TEST_F(DalSecurity, AFailedStatisticsReadLeavesTheRecordUntouched) {
    struct Case {
        uint32_t code;
        const char* line;
    } cases[] = {
        {kGetStatistics, "Error getting Statistics"},
        {kGetTxStatistics, "Error getting Tx Statistics"},
        {kGetRoamStats, "Error getting Tx Statistics"},
    };
    for (const auto& c : cases) {
        // Each of the three reads fails in turn. The roaming row is the strictest: two reads have
        // already succeeded by then, and still nothing of them may have reached the caller's
        // record.
        sim().control().fail(c.code, -6, 1);
        DalContext ctx(sim().adapter());
        wlan_statistics_t s, before;
        memset(&s, 0xEE, sizeof(s));
        before = s;
        LogCapture log(0);
        EXPECT_EQ(CellardDAL_GetStatistics(ctx.get(), &s), -6) << c.line;
        EXPECT_EQ(memcmp(&s, &before, sizeof(s)), 0) << c.line;
        EXPECT_NE(log.take().find(c.line), std::string::npos) << c.line;
    }
}

// --- Queries ----------------------------------------------------------------------------------

TEST_F(DalSecurity, MacAddressAndVersion) {
    DalContext ctx(sim().adapter());
    uint8_t mac[6] = {};
    ASSERT_EQ(CellardDAL_GetMacAddress(ctx.get(), mac), 0);
    EXPECT_EQ(std::vector<uint8_t>(mac, mac + 6), (std::vector<uint8_t>{0x02, 0, 0, 0, 0x5c, 0x01}));
    // Two bytes more than the version takes, so that a write beyond its end lands in the buffer
    // and is seen.
    uint8_t version[10];
    memset(version, 0xEE, sizeof(version));
    ASSERT_EQ(CellardDAL_GetVersion(ctx.get(), version), 0);
    EXPECT_EQ(std::vector<uint8_t>(version, version + 10),
              (std::vector<uint8_t>{4, 5, 0, 12, 5, 1, 2, 3, 0xEE, 0xEE}))
        << "driver then firmware version, and nothing past the 8 bytes";
    sim().control().fail(kGetVersion, -3, 1);
    // Filled again because the successful call left 4 in the first byte; otherwise the check after
    // the failure could not tell an untouched buffer.
    memset(version, 0xEE, sizeof(version));
    EXPECT_EQ(CellardDAL_GetVersion(ctx.get(), version), -3);
    EXPECT_EQ(version[0], 0xEE);
    sim().control().fail(kGetMac, -4, 1);
    EXPECT_EQ(CellardDAL_GetMacAddress(ctx.get(), mac), -4);
}

TEST_F(DalSecurity, TransmitPowerIsTheByteAsAnUnsignedNumber) {
    DalContext ctx(sim().adapter());
    float power = -1;
    ASSERT_EQ(CellardDAL_GetTxPower(ctx.get(), &power), 0);
    EXPECT_EQ(power, 17.0f);
    nlohmann::json air = default_air();
    air["tx_power_dbm"] = -10;  // the byte 0xF6
    sim().control().set_air(air);
    ASSERT_EQ(CellardDAL_GetTxPower(ctx.get(), &power), 0);
    // No sign is applied on the way: -10 stored in one byte is 256 - 10 = 246, and that is the
    // number reported.
    EXPECT_EQ(power, 246.0f);
    // Takes away the requests of the two successful readings, so the count at the end covers the
    // failed one alone. A repeat after the error would make it 2.
    sim().drain();
    sim().control().fail(kGetTxPower, -8, 1);
    power = -1;
    EXPECT_EQ(CellardDAL_GetTxPower(ctx.get(), &power), -8);
    EXPECT_EQ(power, -1) << "a failed read reports nothing";
    EXPECT_EQ(sim().driver_requests(kGetTxPower).size(), 1u) << "the failure ends the reading";
}

// A driver whose power byte changes with every read: the reading gives up after its pairs.
class SwingingPowerDriver final : public TI_Transport {
  public:
    bool OpenRequestSocket() override { return true; }
    void CloseRequestSocket() override {}
    bool HasRequestSocket() override { return true; }
    // Requests other than the power reading are refused, so adapter start and stop in the child
    // have to get by without a working driver.
    int Ioctl(unsigned long, ti_ioctl_request_t& block, void*) override {
        if (block.code != kGetTxPower) return -1;
        // Odd reads give 20 and even reads 21, so the two reads of a pair never agree: 20 and 21,
        // then 20 and 21 again.
        block.data = ++reads_ & 1 ? 20 : 21;
        block.length = 1;
        return 0;
    }
    int OpenEventSocket() override { return -1; }
    int EventDescriptor() override { return -1; }
    ssize_t ReceiveEvent(uint8_t*, size_t) override { return -1; }
    int reads_ = 0;
};

// The transport must be set before the first adapter call, which fixes the choice for the process.
// The driver object is static so that it outlives the adapter using it.
int read_swinging_power() {
    static SwingingPowerDriver driver;
    ipc_SetTransport(&driver);
    TI_HANDLE adapter = TI_AdapterInit("tiwlan0");
    DalContext ctx(adapter);
    float power = -1;
    const int rc = CellardDAL_GetTxPower(ctx.get(), &power);
    TI_AdapterDeinit(adapter);
    // EXPECT_EXIT matches its pattern against the child's standard error, so this line is part of
    // the check. "reads 16" also pins kTxPowerReadPairs to 8, since the function below demands two
    // reads for each pair.
    fprintf(stderr, "result %d power %g reads %d\n", rc, power, driver.reads_);
    return rc == CELLARD_DAL_TX_POWER_UNSTEADY && power == -1 && driver.reads_ == 2 * kTxPowerReadPairs ? 0
                                                                                                        : 1;
}

TEST(TxPowerReading, AValueThatNeverSettlesIsAFailureAfterABoundedNumberOfReads) {
    // In a child process: the transport is chosen once per process. The child is forked,
    // not started anew, so that it also runs where the program runs under an emulator.
    GTEST_FLAG_SET(death_test_style, "fast");
    // _exit: the child must not run this program's exit handlers, which stop the shared radio.
    EXPECT_EXIT(_exit(read_swinging_power()), testing::ExitedWithCode(0), "result -1 power -1 reads 16");
}

TEST_F(DalSecurity, CurrentApIsClearedAndAnErrorWhileNotAssociated) {
    DalContext ctx(sim().adapter());
    wlan_ap_info_t ap;
    memset(&ap, 0xA5, sizeof(ap));
    const wlan_ap_info_t zero{};
    LogCapture log(0);
    EXPECT_NE(cellard_get_current_ap(ctx.get(), &ap), 0);
    EXPECT_EQ(memcmp(&ap, &zero, sizeof(ap)), 0) << "nothing of an earlier AP is left";
    EXPECT_NE(log.take().find("TI_GetPrimaryBSSIDInfo error"), std::string::npos);
    sim().control().fail(kPrimaryInfo, -12, 1);
    // Filled again, since the first call already cleared the record; only then does the second
    // comparison show that a refused request clears it too.
    memset(&ap, 0xA5, sizeof(ap));
    EXPECT_EQ(cellard_get_current_ap(ctx.get(), &ap), -12);
    EXPECT_EQ(memcmp(&ap, &zero, sizeof(ap)), 0);
}

TEST_F(DalSecurity, CurrentApDescribesTheApInUse) {
    TI_HANDLE h = sim().adapter();
    const uint8_t bssid[6] = {0x02, 0, 0, 0, 0x5c, 0x0a};
    ASSERT_EQ(TI_SetAuthenticationMode(h, 0), 0);
    ASSERT_EQ(TI_SetEncryptionType(h, WLAN_ENC_NONE), 0);
    ASSERT_EQ(TI_SetBSSID(h, bssid), 0);
    // The SSID goes last, after the mode, the encryption and the BSSID that the join is to use.
    ASSERT_EQ(TI_SetSSID(h, "sec-open"), 0);
    uint8_t got[6] = {};
    // The join runs on its own, so its result is polled, at most 500 times with 2 ms between. The
    // read after the loop tells a join from a loop that merely ran out.
    for (int i = 0; i < 500 && TI_GetBSSID(h, got) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(TI_GetBSSID(h, got), 0) << "the stand-in supplicant joins the open network";
    DalContext ctx(h);
    wlan_ap_info_t ap;
    memset(&ap, 0xA5, sizeof(ap));
    ASSERT_EQ(cellard_get_current_ap(ctx.get(), &ap), 0);
    EXPECT_EQ(std::vector<uint8_t>(ap.bssid, ap.bssid + 6), std::vector<uint8_t>(bssid, bssid + 6));
    EXPECT_EQ(ap.channel, 6);
    // The frequency is in kHz: channel 6 lies at 2437 MHz.
    EXPECT_EQ(ap.frequency, 2437000u);
    EXPECT_EQ(ap.rssi, -50);
    EXPECT_EQ(ap.cipherWord, 0u);
    EXPECT_EQ(ap.tsf[0] | ap.tsf[1], 0u) << "fields nobody fills stay cleared";
}

TEST_F(DalSecurity, ReconnectDisassociates) {
    DalContext ctx(sim().adapter());
    EXPECT_EQ(CellardDAL_Reconnect(ctx.get()), 0);
    EXPECT_EQ(sim().driver_requests(kDisassociate).size(), 1u);
}

TEST(DalSecurityWithoutAdapter, EveryOperationAnswersNoAdapterAndWritesNothing) {
    DalContext ctx(nullptr);
    wlan_profile_t p;
    wlanAPI_default_profile(&p, 0);
    // Two loops because the signatures differ: these operations take the context alone, and the
    // next group takes the profile as well.
    for (auto op : {CellardDAL_SetBSSType, CellardDAL_SetAuthenticationMode, CellardDAL_SetEAPType,
                    CellardDAL_SetEncryptionType, CellardDAL_SetKeyType, CellardDAL_SetYRTConfiguration,
                    CellardDAL_SetEAP, CellardDAL_security_get_status, CellardDAL_Reconnect})
        EXPECT_EQ(op(ctx.get()), CELLARD_DAL_NO_ADAPTER);
    for (auto op :
         {CellardDAL_SetWEPKeys, CellardDAL_SetPSK, CellardDAL_SetCredentials, CellardDAL_SetCertificate})
        EXPECT_EQ(op(ctx.get(), &p), CELLARD_DAL_NO_ADAPTER);
    wlan_statistics_t s;
    memset(&s, 0xEE, sizeof(s));
    EXPECT_EQ(CellardDAL_GetStatistics(ctx.get(), &s), CELLARD_DAL_NO_ADAPTER);
    // Four untouched fill bytes read as one word, which shows that the refusal wrote nothing into
    // the record.
    EXPECT_EQ(s.RecvOk, int32_t(0xEEEEEEEE));
    uint8_t bytes[8];
    memset(bytes, 0xEE, sizeof(bytes));
    EXPECT_EQ(CellardDAL_GetMacAddress(ctx.get(), bytes), CELLARD_DAL_NO_ADAPTER);
    EXPECT_EQ(CellardDAL_GetVersion(ctx.get(), bytes), CELLARD_DAL_NO_ADAPTER);
    EXPECT_EQ(bytes[0], 0xEE);
    float power = -1;
    EXPECT_EQ(CellardDAL_GetTxPower(ctx.get(), &power), CELLARD_DAL_NO_ADAPTER);
    EXPECT_EQ(power, -1);
    wlan_ap_info_t ap;
    memset(&ap, 0xA5, sizeof(ap));
    EXPECT_EQ(cellard_get_current_ap(ctx.get(), &ap), CELLARD_DAL_NO_ADAPTER);
    // The one output here that does change: the record is zeroed before the missing adapter is
    // reported, so a caller that ignores the result finds no old AP in it.
    EXPECT_EQ(ap.frequency, 0u) << "cleared all the same";
}

}  // namespace
