// The driver's records byte for byte: what the adapter and the connection manager read
// at fixed offsets must be there.
#include "sim_records.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using tisim::Bytes;
using tisim::get_le32;

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

TEST(Records, BssEntryFieldsSitWhereReadersLook) {
    tisim::BssEntry e;
    e.bssid = *tisim::parse_mac("02:11:22:33:44:55");
    e.capabilities = 0x0431;
    e.ssid = {'v', 'o', 'x'};
    e.rssi = -61;
    e.beacon_period = 102;
    e.frequency_khz = 5180000;
    e.tsf = 0x0102030405060708ull;
    e.elements = {0x00, 0x03, 'v', 'o', 'x', 0x03, 0x01, 0x24};
    Bytes b;
    tisim::append_bss_entry(b, e);
    ASSERT_EQ(b.size(), 118u + 12 + 8);
    EXPECT_EQ(get_le32(&b[0]), b.size());  // the offset of the next entry
    EXPECT_EQ(Bytes(b.begin() + 4, b.begin() + 10), Bytes(e.bssid.begin(), e.bssid.end()));
    EXPECT_EQ(le16(&b[10]), 0x0431);
    EXPECT_EQ(get_le32(&b[14]), 3u);
    EXPECT_EQ(std::string(b.begin() + 18, b.begin() + 21), "vox");
    EXPECT_EQ(b[21], 0);  // the SSID field is zero-padded
    EXPECT_EQ(int32_t(get_le32(&b[54])), -61);
    EXPECT_EQ(get_le32(&b[66]), 102u);
    EXPECT_EQ(get_le32(&b[74]), 5180000u);
    EXPECT_EQ(get_le32(&b[114]), 12u + 8);
    EXPECT_EQ(get_le32(&b[118]), 0x05060708u);  // time stamp, low word first
    EXPECT_EQ(le16(&b[126]), 102);              // beacon interval
    EXPECT_EQ(le16(&b[128]), 0x0431);           // capabilities
    EXPECT_EQ(Bytes(b.begin() + 130, b.end()), e.elements);
}

TEST(Records, ListCountsItsEntriesBackToBack) {
    tisim::BssEntry a, c;
    a.elements = Bytes(10, 1);
    c.elements = Bytes(3, 2);
    Bytes list = tisim::build_bss_list({a, c}, 40000);
    ASSERT_EQ(get_le32(&list[0]), 2u);
    uint32_t first = get_le32(&list[4]);
    EXPECT_EQ(first, 118u + 12 + 10);
    EXPECT_EQ(get_le32(&list[4 + first]), 118u + 12 + 3);
    EXPECT_EQ(list.size(), 4 + first + 118 + 12 + 3);
}

TEST(Records, AssociationInformationOffsets) {
    Bytes req = {0x00, 0x01, 'a'}, resp = {0x01, 0x01, 0x82, 0x32, 0x01, 0x6c};
    Bytes b = tisim::build_assoc_info(*tisim::parse_mac("02:00:00:00:00:09"), 0x0421, 3, 7, req, resp);
    ASSERT_EQ(b.size(), 44 + req.size() + resp.size());
    EXPECT_EQ(get_le32(&b[0]), 44u);
    EXPECT_EQ(get_le32(&b[18]), req.size());
    EXPECT_EQ(get_le32(&b[22]), 44u);
    EXPECT_EQ(get_le32(&b[36]), resp.size());
    EXPECT_EQ(get_le32(&b[40]), 44u + req.size());
    EXPECT_EQ(Bytes(b.begin() + 44, b.begin() + 47), req);
    EXPECT_EQ(Bytes(b.begin() + 47, b.end()), resp);
}

Bytes scan(uint8_t ssid_len, uint32_t type, uint32_t band, uint8_t count, uint8_t channel) {
    Bytes b(460, 0);
    b[0] = ssid_len;
    for (int i = 0; i < ssid_len && i < 32; ++i) b[1 + i] = 'a';
    b[36] = uint8_t(type);
    b[40] = uint8_t(band);
    b[68] = count;
    for (int i = 0; i < count && i < 16; ++i) b[76 + 24 * i + 22] = uint8_t(channel + i);
    return b;
}

TEST(Records, ScanRequestIsCheckedBeforeUse) {
    struct Case {
        const char* what;
        Bytes in;
        bool ok;
    } cases[] = {
        {"passive 2.4 GHz, 14 channels", scan(0, 0, 0, 14, 1), true},
        {"active 5 GHz, 16 channels", scan(4, 1, 1, 16, 36), true},
        {"short request", Bytes(459, 0), false},
        {"SSID of 33 bytes", scan(33, 1, 0, 1, 1), false},
        {"no channel", scan(0, 0, 0, 0, 1), false},
        {"17 channels", scan(0, 0, 0, 17, 1), false},
        {"band 2", scan(0, 0, 2, 1, 1), false},
        {"scan type 2", scan(0, 2, 0, 1, 1), false},
        {"channel 15 in 2.4 GHz", scan(0, 0, 0, 1, 15), false},
        {"channel 0", scan(0, 0, 1, 1, 0), false},
    };
    for (const auto& c : cases) {
        std::string why;
        auto r = tisim::parse_scan_request(c.in, &why);
        EXPECT_EQ(r.has_value(), c.ok) << c.what << ": " << why;
    }
    auto r = tisim::parse_scan_request(scan(4, 1, 1, 3, 36), nullptr);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->ssid, Bytes(4, 'a'));
    EXPECT_EQ(r->channels.size(), 3u);
    EXPECT_EQ(r->channels[2].channel, 38);
}

TEST(Records, StatisticsWordsAreAllDifferent) {
    std::set<uint32_t> seen;
    struct Case {
        tisim::StatRecord r;
        size_t size;
    } cases[] = {{tisim::StatRecord::kReceive, 316},
                 {tisim::StatRecord::kTransmit, 464},
                 {tisim::StatRecord::kRoam, 60}};
    for (const auto& c : cases) {
        Bytes b = tisim::build_statistics(c.r);
        ASSERT_EQ(b.size(), c.size);
        for (size_t o = 0; o < b.size(); o += 4) {
            EXPECT_EQ(get_le32(&b[o]), tisim::stat_word(c.r, o));
            EXPECT_TRUE(seen.insert(get_le32(&b[o])).second);
        }
    }
    EXPECT_EQ(tisim::stat_word(tisim::StatRecord::kReceive, 208), 1000208u);
}

TEST(Records, VersionRecordCarriesDriverThenFirmware) {
    Bytes b = tisim::build_version_record({4, 5, 0, 12}, {5, 1, 2, 3});
    ASSERT_EQ(b.size(), 28u);
    EXPECT_EQ(Bytes(b.begin() + 4, b.begin() + 12), (Bytes{4, 5, 0, 12, 5, 1, 2, 3}));
}

TEST(Records, SignalBarsThresholds) {
    struct Case {
        int dbm;
        uint8_t bars;
    } cases[] = {{-86, 0}, {-85, 1}, {-76, 1}, {-75, 2}, {-61, 2}, {-60, 3}, {-51, 3}, {-50, 4}, {0, 4}};
    for (const auto& c : cases) EXPECT_EQ(tisim::signal_bars(c.dbm), c.bars) << c.dbm;
}

}  // namespace
