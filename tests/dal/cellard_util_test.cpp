#include "cellard_util.h"
#include "wlan_log.h"

#include <gtest/gtest.h>
#include <syslog.h>

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Log lines of the unit under test, copied to standard error for the time of a scope.
class LogCapture {
  public:
    LogCapture() {
        openlog("cellard_dil_test", LOG_PERROR, LOG_USER);
        testing::internal::CaptureStderr();
    }
    ~LogCapture() {
        if (!taken_) testing::internal::GetCapturedStderr();
        openlog("cellard_dil_test", 0, LOG_USER);  // stop copying to standard error
        closelog();
    }
    std::string take() {
        taken_ = true;
        return testing::internal::GetCapturedStderr();
    }

  private:
    bool taken_ = false;
};

struct FreqCase {
    uint32_t khz;
    uint8_t want;
    bool logged;  // "Unable to convert freq %d to channel"
};

TEST(Freq2Chan, BothBandsEdgesAndInvalid) {
    const FreqCase cases[] = {
        {2412000, 1, false},  {2437000, 6, false},    {2472000, 13, false},  {2484000, 14, false},
        {2407000, 0, true},   {2477000, 0, true},     {2480000, 0, true},    {2413000, 0, true},
        {0, 0, true},         {4999999, 0, true},     {5000000, 0, false},   {5180000, 36, false},
        {5182000, 36, false}, {5825000, 165, false},  {6275000, 255, false}, {6280000, 0, true},
        {6285000, 0, true},   {4294967295u, 0, true},
    };
    for (const auto& c : cases) {
        LogCapture log;
        EXPECT_EQ(Freq2Chan(c.khz), c.want) << c.khz;
        const std::string text = log.take();
        const std::string line =
            "Unable to convert freq " + std::to_string(static_cast<int>(c.khz)) + " to channel";
        EXPECT_EQ(text.find(line) != std::string::npos, c.logged) << c.khz << ": " << text;
    }
}

TEST(Freq2Chan, EachBandDirectly) {
    LogCapture quiet;
    const FreqCase cases24[] = {{2412000, 1, false}, {2484000, 14, false}, {5180000, 0, true}};
    for (const auto& c : cases24) EXPECT_EQ(Freq2Chan24(c.khz), c.want) << c.khz;
    // A 2.4 GHz frequency has no 5 GHz channel: it must not wrap to a large one.
    const FreqCase cases5[] = {{5180000, 36, false}, {5000000, 0, false}, {2412000, 0, true}};
    for (const auto& c : cases5) EXPECT_EQ(Freq2Chan5(c.khz), c.want) << c.khz;
}

struct Ipv4Case {
    const char* text;
    const char* octets;  // nullptr: the text is refused
};

TEST(Ipv4Text, BothWays) {
    const Ipv4Case cases[] = {
        {"10.0.0.1", "10.0.0.1"},
        {"0.0.0.0", "0.0.0.0"},
        {"255.255.255.255", "255.255.255.255"},
        {"192.168.100.7", "192.168.100.7"},
        {"", nullptr},
        {"1.2.3", nullptr},
        {"1.2.3.4.5", nullptr},
        {"256.1.1.1", nullptr},
        {"1.2.3.1000", nullptr},
        {"01.2.3.4", nullptr},
        {"1..3.4", nullptr},
        {"1.2.3.4 ", nullptr},
        {" 1.2.3.4", nullptr},
        {"+1.2.3.4", nullptr},
        {"-1.2.3.4", nullptr},
        {"1.2.3.4x", nullptr},
        {"0x1.2.3.4", nullptr},
    };
    for (const auto& c : cases) {
        uint32_t got = 0xA5A5A5A5u;
        const bool ok = ipv4_address_parse(c.text, &got);
        EXPECT_EQ(ok, c.octets != nullptr) << '"' << c.text << '"';
        if (c.octets == nullptr) {
            EXPECT_EQ(got, 0xA5A5A5A5u) << "refused text changed the address: " << c.text;
            continue;
        }
        uint32_t want = 0;
        ASSERT_EQ(inet_pton(AF_INET, c.octets, &want), 1);
        EXPECT_EQ(got, want) << c.text;  // network byte order, as the peer's parser gives it
        EXPECT_STREQ(ipv4_address_string(got), c.octets);
        char buf[kIpv4TextSize];
        EXPECT_STREQ(ipv4_address_format(got, buf), c.octets);
    }
    uint32_t a = 0;
    EXPECT_FALSE(ipv4_address_parse(nullptr, &a));
    EXPECT_FALSE(ipv4_address_parse("1.2.3.4", nullptr));
}

uint32_t addr(const char* dotted) {
    uint32_t a = 0;
    EXPECT_EQ(inet_pton(AF_INET, dotted, &a), 1) << dotted;
    return a;
}

rx_classifier_entry_t rx_entry(const char* their, const char* our, uint16_t their_port, uint16_t our_port,
                               uint8_t protocol, uint8_t flags, int32_t up) {
    rx_classifier_entry_t e;
    std::memset(&e, 0, sizeof e);
    e.their_address = addr(their);
    e.our_address = addr(our);
    e.their_port = their_port;
    e.our_port = our_port;
    e.protocol = protocol;
    e.flags = flags;
    e.user_priority = up;
    return e;
}

using Element = std::array<uint8_t, kTclasElementSize>;

struct TclasCase {
    const char* what;
    rx_classifier_entry_t entry;
    Element want;
};

TEST(Tclas, Ipv4ElementByteForByte) {
    const TclasCase cases[] = {
        {"far end's address and our port only",
         rx_entry("10.0.0.1", "0.0.0.0", 0, 16384, 0, 0x13, 0),
         {14, 19, 0, 1, 0x13, 4, 0x0A, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0x40, 0x00, 0, 0, 0}},
        {"every field of a voice stream",
         rx_entry("192.168.1.20", "10.1.2.3", 5004, 16500, 17, 0x5F, 6),
         {14, 19, 6, 1, 0x5F, 4, 192, 168, 1, 20, 10, 1, 2, 3, 0x13, 0x8C, 0x40, 0x74, 0, 17, 0}},
        {"ports keep both bytes, user priority its low byte",
         rx_entry("255.255.255.255", "1.2.3.4", 0xFFFF, 0x0102, 6, 0x5F, 0x107),
         {14, 19, 7, 1, 0x5F, 4, 255, 255, 255, 255, 1, 2, 3, 4, 0xFF, 0xFF, 0x01, 0x02, 0, 6, 0}},
    };
    for (const auto& c : cases) {
        Element got;
        got.fill(0xEE);
        EXPECT_EQ(WriteTCLASToBuffer(got.data(), &c.entry), 21) << c.what;
        EXPECT_EQ(got, c.want) << c.what;
    }
}

TEST(Tclas, LogsSourceAsFarEnd) {
    const rx_classifier_entry_t e = rx_entry("10.0.0.1", "172.16.5.9", 5004, 16384, 17, 0x5F, 6);
    uint8_t buf[kTclasElementSize];
    const uint32_t mask = __module_mask__;
    __module_mask__ = 0x80;  // the TCLAS lines are debug lines of the call-state group
    LogCapture log;
    const int n = WriteTCLASToBuffer(buf, &e);
    const std::string text = log.take();
    __module_mask__ = mask;
    ASSERT_EQ(n, 21);
    for (const char* line :
         {"Writing TCLAS buffer as follows:", "  Classifier Mask:5f", "  Version        :4",
          "  Source Address :10.0.0.1", "  Dest Address   :172.16.5.9", "  Source Port    :5004",
          "  Dest Port      :16384", "  Protocol       :17"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

// A TSPEC request carries at most 129 bytes of elements: six TCLAS elements and the
// 3-byte processing element. Filling it must stop at the last whole element.
TEST(Tclas, CappedAtTheRoomLeft) {
    const rx_classifier_entry_t e = rx_entry("10.0.0.1", "10.0.0.2", 1, 2, 17, 0x5F, 6);
    std::vector<uint8_t> area(129 + 8, 0xEE);
    size_t used = 0;
    int elements = 0;
    while (int n = WriteTCLASToBuffer(area.data() + used, 129 - used, &e)) {
        ASSERT_EQ(n, 21);
        used += size_t(n);
        ++elements;
    }
    EXPECT_EQ(elements, 6);
    EXPECT_EQ(used, 126u);
    for (size_t i = used; i < area.size(); ++i) EXPECT_EQ(area[i], 0xEE) << "byte " << i << " written";

    const struct {
        size_t room;
        int want;
    } rooms[] = {{0, 0}, {20, 0}, {21, 21}, {200, 21}};
    for (const auto& r : rooms) {
        uint8_t buf[kTclasElementSize];
        std::memset(buf, 0xEE, sizeof buf);
        EXPECT_EQ(WriteTCLASToBuffer(buf, r.room, &e), r.want) << r.room;
        EXPECT_EQ(buf[0], r.want ? 14 : 0xEE) << r.room;
    }
    uint8_t buf[kTclasElementSize];
    EXPECT_EQ(WriteTCLASToBuffer(buf, sizeof buf, nullptr), 0);
    EXPECT_EQ(WriteTCLASToBuffer(nullptr, sizeof buf, &e), 0);
}

}  // namespace
