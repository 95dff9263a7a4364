// The factory profile to the byte, the record helpers and the command table.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "wlan_ipc.h"
#include "wlan_records.h"

namespace {

// A golden hex dump: "offset: byte byte ..." lines, 16 bytes each.
std::vector<uint8_t> read_hex(const std::string& name) {
    // A file that cannot be opened yields no bytes, which the caller's size checks then catch.
    std::ifstream in(std::string(VEXA_SOURCE_DIR) + "/tests/golden/" + name);
    std::vector<uint8_t> bytes;
    std::string line;
    while (std::getline(in, line)) {
        // Without a colon, find gives npos, and npos + 1 wraps to 0, so the whole line is parsed.
        // A fresh stream per line also drops the failure state that ends the inner loop.
        std::istringstream words(line.substr(line.find(':') + 1));
        unsigned v;
        while (words >> std::hex >> v) bytes.push_back(static_cast<uint8_t>(v));
    }
    return bytes;
}

// Lists the differing bytes for the failure message. want must hold at least n bytes, as it is
// indexed unchecked.
std::string hex_diff(const std::vector<uint8_t>& want, const uint8_t* got, size_t n) {
    std::ostringstream s;
    for (size_t i = 0; i < n; ++i)
        if (want[i] != got[i]) {
            char line[64];
            snprintf(line, sizeof line, "offset %zu: want %02x got %02x\n", i, want[i], got[i]);
            s << line;
        }
    return s.str();
}

// The golden files hold the little-endian image; both of the system's targets are.
TEST(FactoryProfile, MatchesTheGoldenBytesForEveryNumber) {
    const std::vector<uint8_t> golden0 = read_hex("factory_profile_0.hex");
    const std::vector<uint8_t> golden1 = read_hex("factory_profile_1.hex");
    // Stops before a short image could make memcmp or hex_diff read past its end.
    ASSERT_EQ(golden0.size(), sizeof(wlan_profile_t));
    ASSERT_EQ(golden1.size(), sizeof(wlan_profile_t));
    for (int n = 0; n < WLAN_NUM_PROFILES; ++n) {
        SCOPED_TRACE(n);
        std::vector<uint8_t> want = n == 0 ? golden0 : golden1;
        want[0] = static_cast<uint8_t>(n);  // only the number differs between profiles 1-3
        wlan_profile_t p;
        memset(&p, 0xAA, sizeof p);  // every byte, padding included, must be written
        ASSERT_EQ(wlanAPI_default_profile(&p, n), 0);
        const auto* got = reinterpret_cast<const uint8_t*>(&p);
        EXPECT_EQ(memcmp(want.data(), got, sizeof p), 0) << hex_diff(want, got, sizeof p);
    }
}

TEST(FactoryProfile, FieldsAsTheirUsersSeeThem) {
    wlan_profile_t p0, p2;
    ASSERT_EQ(wlanAPI_default_profile(&p0, 0), 0);
    ASSERT_EQ(wlanAPI_default_profile(&p2, 2), 0);
    EXPECT_EQ(p0.enabled, 1);
    EXPECT_STREQ(p0.ssid, "pelbo");
    EXPECT_EQ(p2.enabled, 0);
    EXPECT_STREQ(p2.ssid, "");
    uint32_t bits;
    // Comparing the stored 32 bits avoids any conversion or rounding of the field's value.
    memcpy(&bits, &p0.uSurplusBandwidthAllowance, sizeof bits);
    EXPECT_EQ(bits, 0x3FA66666u);
    // 5 GHz: channel 165 and every channel between 64 and 100 stay closed.
    EXPECT_EQ(p0.reg_domain5[165 - 1], 0);
    // The table is indexed by channel minus one: channels 65 to 99 are entries 64 to 98.
    for (int ch = 65; ch < 100; ++ch) EXPECT_EQ(p0.reg_domain5[ch - 1], 0) << ch;
    EXPECT_EQ(p0.reg_domain5[161 - 1], WLAN_FACTORY_CHANNEL);
    EXPECT_EQ(memcmp(p0.reg_domain5, p2.reg_domain5, sizeof p0.reg_domain5), 0);
}

TEST(FactoryProfile, NullProfileIsRefused) {
    EXPECT_EQ(wlanAPI_default_profile(nullptr, 0), WLAN_ERR_INVALID_PROFILE);
}

TEST(WepKeyLength, BitsOrBytesGiveTheByteCount) {
    // The result is not a plain division by 8: 40 gives 5, but 104 gives 0 although 104 / 8 is 13,
    // and it is 128 that gives 13. A length already in bytes, 5 or 13, comes back unchanged, and
    // the other values here give 0.
    const struct {
        uint32_t in, out;
    } cases[] = {{5, 5}, {40, 5}, {13, 13}, {128, 13}, {0, 0}, {64, 0}, {104, 0}, {0xFFFFFFFFu, 0}};
    for (const auto& c : cases) EXPECT_EQ(TranslateWEPKeyLength(c.in), c.out) << c.in;
}

TEST(ApInfo, TimestampIsTheHostOrderUint64AtOffset12) {
    wlan_ap_info_t ap{};
    // Eight different bytes make swapped halves or a changed byte order visible.
    const uint64_t tsf = 0x0123456789ABCDEFull;
    wlan_ap_info_set_tsf(&ap, tsf);
    uint64_t raw;
    // Offset 12 is not a multiple of 8, so memcpy is used where a uint64_t pointer could be
    // misaligned.
    memcpy(&raw, reinterpret_cast<const uint8_t*>(&ap) + 12, sizeof raw);
    EXPECT_EQ(raw, tsf);
    EXPECT_EQ(wlan_ap_info_tsf(&ap), tsf);
    // The record began as zeros, so these show that setting the timestamp left both fields alone.
    EXPECT_EQ(ap.frequency, 0u);
    EXPECT_EQ(ap.bssid[0], 0);
}

TEST(IpcHeader, EncodesMarkerCommandAndLength) {
    // The word holds the marker in bits 24 to 31, the command in 16 to 23 and the length in 0 to
    // 15. In the last row 0x1FF is cut to 0xFF and 0x1FFFF to 0xFFFF.
    const struct {
        uint32_t cmd, len, word;
    } cases[] = {
        {WLAN_CMD_INITIALIZE_IPC, 68, 0x01000044u},
        {WLAN_CMD_PROFILE, 1188, 0x010404A4u},
        {WLAN_CMD_SUBSCRIBE_EVENTS, 72, WLAN_IPC_SUBSCRIBE_HEADER},
        {WLAN_CMD_ILLEGAL_COMMAND, 4, 0x01260004u},
        {0x1FF, 0x1FFFF, 0x01FFFFFFu},  // out-of-field bits do not leak into the neighbours
    };
    for (const auto& c : cases) {
        const uint32_t w = wlan_ipc_header(c.cmd, c.len);
        EXPECT_EQ(w, c.word) << std::hex << c.word;
        EXPECT_EQ(wlan_ipc_header_marker(w), WLAN_IPC_MARKER);
        EXPECT_EQ(wlan_ipc_header_command(w), c.cmd & 0xFF);
        EXPECT_EQ(wlan_ipc_header_length(w), c.len & 0xFFFF);
    }
}

// The lengths of the rows that carry a record are the record's size plus the header.
TEST(CommandTable, LengthsFollowThePayloadRecords) {
    // The 4 is the header word. A reply has 8 bytes in front of its record, or is 8 bytes long
    // when it carries none; a reply length of 0 marks the two rows without one.
    const struct {
        int code;
        size_t request, reply;
    } cases[] = {
        {WLAN_CMD_INITIALIZE_IPC, 4 + WLAN_IPC_NAME_SIZE, 8},
        {WLAN_CMD_DEINITIALIZE_IPC, 4, 0},
        {WLAN_CMD_GET_PROFILE, 8, 8 + sizeof(wlan_profile_t)},
        {WLAN_CMD_PROFILE, 4 + sizeof(wlan_profile_t), 8},
        {WLAN_CMD_SUBSCRIBE_EVENTS, sizeof(wlan_subscribe_message_t), 8},
        {WLAN_CMD_GET_WLAN_STATISTICS, 4, 8 + sizeof(wlan_statistics_t)},
        {WLAN_CMD_SHOW, 8, 8 + WLAN_IPC_SHOW_NAME_SIZE},
        {WLAN_CMD_CRASH, 4, 0},
        {WLAN_CMD_SET_CALL_BANDWIDTH, 4 + sizeof(wlan_ipc_bandwidth_request_t), 8},
        {WLAN_CMD_ADD_TX_CLASSIFIER, 4 + sizeof(wlan_tx_classifier_t), 8},
        {WLAN_CMD_ADD_RX_CLASSIFIER, 4 + sizeof(wlan_rx_classifier_t), 8},
        {WLAN_CMD_WLAN_ACTIVE_TIMER, 4 + sizeof(wlan_timespec_t), 8},
        {WLAN_CMD_GET_CURRENT_AP, 4, 8 + sizeof(wlan_ap_info_t)},
        {WLAN_CMD_ILLEGAL_COMMAND, 4, 8},
    };
    for (const auto& c : cases) {
        const wlan_ipc_command_spec_t* s = wlan_ipc_command_spec(c.code);
        // A null row must end the test here, because the next lines dereference it.
        ASSERT_NE(s, nullptr) << c.code;
        EXPECT_EQ(s->code, c.code);
        EXPECT_EQ(s->request_len, c.request) << c.code;
        EXPECT_EQ(s->reply_len, c.reply) << c.code;
    }
    // A row sits at the index equal to its code, and the two maxima bound every row, so buffers of
    // those sizes hold any request or reply in the table.
    for (int code = 0; code < WLAN_IPC_NUM_COMMANDS; ++code) {
        const wlan_ipc_command_spec_t& s = wlan_ipc_commands[code];
        EXPECT_EQ(s.code, code);
        EXPECT_LE(s.request_len, WLAN_IPC_MAX_REQUEST) << code;
        EXPECT_LE(s.reply_len, WLAN_IPC_MAX_REPLY) << code;
    }
    EXPECT_EQ(wlan_ipc_command_spec(-1), nullptr);
    EXPECT_EQ(wlan_ipc_command_spec(39), nullptr);
}

}  // namespace
