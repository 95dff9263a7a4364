// The BSS list and entry accessors over hand-built driver bytes: well-formed entries, and
// entries whose lengths claim more than they carry.
#include "cellard_bssid.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cellard_channels.h"
#include "cellard_ctx.h"
#include "hex.h"

using vexa_test::Concat;

namespace {

using Bytes = std::vector<uint8_t>;

void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// One entry as the driver would write it, with each length claim overridable.
struct EntrySpec {
    std::array<uint8_t, 6> bssid = {0x02, 0x00, 0x00, 0x00, 0x55, 0x0a};
    uint16_t capabilities = 0x0431;
    std::string ssid = "road";
    std::optional<uint32_t> ssid_claim;
    int32_t rssi = -61;
    uint32_t beacon_period = 100;
    uint32_t frequency = 2437000;
    Bytes elements;  // after the 12 fixed bytes of the element data
    std::optional<uint32_t> ie_claim;
    std::optional<uint32_t> length_claim;
};

Bytes build(const EntrySpec& s) {
    Bytes b(kBssFirstElementOffset, 0);
    b.insert(b.end(), s.elements.begin(), s.elements.end());
    put32(b, offsetof(bss_entry_t, length), s.length_claim.value_or(uint32_t(b.size())));
    std::copy(s.bssid.begin(), s.bssid.end(), b.begin() + offsetof(bss_entry_t, bssid));
    b[offsetof(bss_entry_t, capabilities)] = uint8_t(s.capabilities);
    b[offsetof(bss_entry_t, capabilities) + 1] = uint8_t(s.capabilities >> 8);
    put32(b, offsetof(bss_entry_t, ssid_length), s.ssid_claim.value_or(uint32_t(s.ssid.size())));
    std::memcpy(b.data() + offsetof(bss_entry_t, ssid), s.ssid.data(), std::min<size_t>(s.ssid.size(), 32));
    put32(b, offsetof(bss_entry_t, rssi), uint32_t(s.rssi));
    put32(b, offsetof(bss_entry_t, beacon_period), s.beacon_period);
    put32(b, offsetof(bss_entry_t, frequency), s.frequency);
    put32(b, offsetof(bss_entry_t, ie_length), s.ie_claim.value_or(uint32_t(12 + s.elements.size())));
    return b;
}

const bss_entry_t* as_entry(const Bytes& b) { return reinterpret_cast<const bss_entry_t*>(b.data()); }

TEST(BssEntry, AccessorsReadTheDriversFields) {
    struct Case {
        const char* what;
        EntrySpec spec;
        std::string ssid;
        int is5;
        int channel;
    };
    EntrySpec five;
    five.frequency = 5180000;
    EntrySpec edge5;
    edge5.frequency = 5000000;
    EntrySpec edge24;
    edge24.frequency = 4999999;
    EntrySpec ch14;
    ch14.frequency = 2484000;
    EntrySpec full;
    full.ssid = std::string(32, 'x');
    EntrySpec claims_more;
    claims_more.ssid = std::string(32, 'y');
    claims_more.ssid_claim = 200;
    EntrySpec empty;
    empty.ssid = "";
    const Case cases[] = {
        {"2.4 GHz", EntrySpec{}, "road", 0, 6},
        {"5 GHz", five, "road", 1, 36},
        {"5000000 kHz counts as 5 GHz", edge5, "road", 1, 0},
        {"4999999 kHz does not", edge24, "road", 0, 0},
        {"channel 14", ch14, "road", 0, 14},
        {"an SSID of the field's 32 bytes", full, std::string(32, 'x'), 0, 6},
        {"an SSID length above the field is cut to it", claims_more, std::string(32, 'y'), 0, 6},
        {"no SSID", empty, "", 0, 6},
    };
    for (const Case& c : cases) {
        const Bytes b = build(c.spec);
        const bss_entry_t* e = as_entry(b);
        char ssid[kBssSsidMax + 1];
        std::memset(ssid, 0x7f, sizeof(ssid));
        uint32_t length = 999;
        CellardDAL_BSSID_SSID(e, ssid, &length);
        EXPECT_EQ(std::string(ssid), c.ssid) << c.what;
        EXPECT_EQ(length, c.ssid.size()) << c.what;
        CellardDAL_BSSID_SSID(e, ssid, nullptr);  // the length is optional
        EXPECT_EQ(std::string(ssid), c.ssid) << c.what;
        EXPECT_EQ(CellardDAL_BSSID_Is5GHz(e), c.is5) << c.what;
        EXPECT_EQ(CellardDAL_BSSID_Channel(e), c.channel) << c.what;
        EXPECT_EQ(CellardDAL_BSSID_Frequency(e), c.spec.frequency) << c.what;
        EXPECT_EQ(CellardDAL_BSSID_RSSI(e), -61) << c.what;
        EXPECT_EQ(CellardDAL_BSSID_BeaconInterval(e), 100u) << c.what;
        EXPECT_EQ(CellardDAL_BSSID_Capabilities(e), 0x0431) << c.what;
    }
}

TEST(BssEntry, MacIsCopiedOrPointedAt) {
    const Bytes b = build(EntrySpec{});
    const bss_entry_t* e = as_entry(b);
    EXPECT_EQ(CellardDAL_BSSID_MAC(e, nullptr), b.data() + 4);
    uint8_t mac[6] = {};
    EXPECT_EQ(CellardDAL_BSSID_MAC(e, mac), mac);
    EXPECT_EQ(Bytes(mac, mac + 6), (Bytes{0x02, 0x00, 0x00, 0x00, 0x55, 0x0a}));
}

// The elements NextIE yields, as (ID, length, offset in the entry).
std::vector<std::array<size_t, 3>> walk(const Bytes& b) {
    std::vector<std::array<size_t, 3>> out;
    const bss_entry_t* e = as_entry(b);
    for (const uint8_t* ie = CellardDAL_BSSID_NextIE(e, nullptr); ie != nullptr && out.size() < 100;
         ie = CellardDAL_BSSID_NextIE(e, ie))
        out.push_back({ie[0], ie[1], size_t(ie - b.data())});
    return out;
}

TEST(BssEntry, ElementWalkStaysInsideTheEntry) {
    const Bytes ssid = {0, 4, 'r', 'o', 'a', 'd'};
    const Bytes rates = {1, 4, 0x82, 0x84, 0x8b, 0x96};
    const Bytes vendor = {221, 7, 0x00, 0x50, 0xf2, 2, 1, 1, 0};
    struct Case {
        const char* what;
        Bytes elements;
        std::optional<uint32_t> ie_claim, length_claim;
        std::vector<std::array<size_t, 3>> yields;
    };
    const Case cases[] = {
        {"well-formed", Concat({ssid, rates, vendor}), {}, {}, {{0, 4, 130}, {1, 4, 136}, {221, 7, 142}}},
        {"element data of 16 bytes: the element at 130 once", Bytes{7, 2, 'U', 'S'}, {}, {}, {{7, 2, 130}}},
        {"a 3-byte element that ends with the element data", Bytes{7, 1, 'U'}, {}, {}, {{7, 1, 130}}},
        {"no elements at all", Bytes{}, {}, {}, {}},
        {"an element longer than what is left ends the walk",
         Concat({rates, Bytes{221, 50, 1, 2, 3, 4, 5}}),
         {},
         {},
         {{1, 4, 130}}},
        {"a zero-length element in the last two bytes is returned",
         Concat({rates, Bytes{7, 0}}),
         {},
         {},
         {{1, 4, 130}, {7, 0, 136}}},
        {"a lone length-less ID byte at the end is not an element",
         Concat({rates, Bytes{7}}),
         {},
         {},
         {{1, 4, 130}}},
        {"an element ending with an entry length short of the element data",
         Concat({ssid, rates}),
         {},
         uint32_t(kBssFirstElementOffset + 6 + 6),
         {{0, 4, 130}, {1, 4, 136}}},
        {"element data claimed past the entry is read up to the entry's end",
         Concat({ssid, rates}),
         5000,
         {},
         {{0, 4, 130}, {1, 4, 136}}},
        {"a claim that would wrap a 32-bit length",
         Concat({ssid, rates}),
         0xFFFFFFFFu,
         {},
         {{0, 4, 130}, {1, 4, 136}}},
        {"an entry length short of its element data bounds the walk",
         Concat({ssid, rates, vendor}),
         {},
         uint32_t(kBssFirstElementOffset + 6 + 6 + 4),
         {{0, 4, 130}, {1, 4, 136}}},
        {"an entry length short of its head: no elements", Concat({ssid}), {}, 60, {}},
    };
    for (const Case& c : cases) {
        EntrySpec s;
        s.elements = c.elements;
        s.ie_claim = c.ie_claim;
        s.length_claim = c.length_claim;
        EXPECT_EQ(walk(build(s)), c.yields) << c.what;
    }
}

// A list: the count word, then the entries, then `slack` zero bytes.
Bytes list_of(uint32_t count, const std::vector<Bytes>& entries, size_t slack = 0) {
    Bytes b(4, 0);
    put32(b, 0, count);
    for (const Bytes& e : entries) b.insert(b.end(), e.begin(), e.end());
    b.resize(b.size() + slack, 0);
    return b;
}

TEST(BssList, OnlyWholeEntriesAreKept) {
    auto entry = [](uint8_t last, std::optional<uint32_t> length = {}) {
        EntrySpec s;
        s.bssid[5] = last;
        s.elements = {1, 2, 0x82, 0x84};
        s.length_claim = length;
        return build(s);
    };
    const size_t whole = entry(0).size();
    struct Case {
        const char* what;
        Bytes list;
        size_t size;  // the bytes the list may be read in
        uint32_t kept;
    };
    const Bytes three = list_of(3, {entry(1), entry(2), entry(3)});
    const Bytes claims_five = list_of(5, {entry(1), entry(2), entry(3)}, 400);
    const Bytes short_head = list_of(3, {entry(1), entry(2, 50), entry(3)});
    const Bytes too_long = list_of(3, {entry(1), entry(2, 5000), entry(3)});
    const Bytes cut = list_of(2, {entry(1), entry(2)});
    const Case cases[] = {
        {"three well-formed", three, three.size(), 3},
        {"the count claims more entries than follow", claims_five, claims_five.size(), 3},
        {"an entry shorter than its head", short_head, short_head.size(), 1},
        {"an entry longer than what is left", too_long, too_long.size(), 1},
        {"the last entry cut by the list's end", cut, 4 + whole + whole - 1, 1},
        {"an empty list", list_of(0, {}), 4, 0},
        {"not even the count", list_of(3, {}), 3, 0},
    };
    for (const Case& c : cases) {
        Bytes b = c.list;
        auto* list = reinterpret_cast<ti_bssid_list_t*>(b.data());
        EXPECT_EQ(CellardDAL_TrimBSSIDList(list, c.size), c.kept) << c.what;
        if (c.size >= 4) {
            EXPECT_EQ(list->count, c.kept) << c.what;
        }
        // Walking the kept entries by the count never leaves the list.
        const bss_entry_t* e = c.kept > 0 ? CellardDAL_FirstBSSID(list) : nullptr;
        for (uint32_t i = 0; i < c.kept; ++i, e = i < c.kept ? CellardDAL_NextBSSID(list, e) : e) {
            const auto* p = reinterpret_cast<const uint8_t*>(e);
            ASSERT_LE(p + kBssEntryHeadSize, b.data() + c.size) << c.what;
            EXPECT_EQ(CellardDAL_BSSID_MAC(e, nullptr)[5], i + 1) << c.what;
        }
    }
}

TEST(BssList, ADescriptionFitsItsBufferOrIsRefused) {
    struct Case {
        size_t size;
        uint32_t length;
        bool fits;
    };
    const Case cases[] = {
        {kPrimaryBssInfoSize, 300, true},
        {kPrimaryBssInfoSize, kPrimaryBssInfoSize, true},
        {kPrimaryBssInfoSize, 1156, false},
        {kPrimaryBssInfoSize, 117, false},
        {100, 100, false},
    };
    for (const Case& c : cases) {
        Bytes b(std::max<size_t>(c.size, kBssEntryHeadSize), 0);
        put32(b, 0, c.length);
        EXPECT_EQ(CellardDAL_BSSIDFits(as_entry(b), c.size), c.fits) << c.size << " " << c.length;
    }
    EXPECT_FALSE(CellardDAL_BSSIDFits(nullptr, kPrimaryBssInfoSize));
}

}  // namespace

namespace {

// A scan result stamps the time of the scan on its own channel's entry of its band's
// table, and a channel outside that table stamps nothing at all.
TEST(BssEntry, ScanResultStampsOnlyItsOwnChannel) {
    struct Case {
        const char* what;
        uint32_t frequency;
        bool five;
        int index;  // -1: nothing stamped
    };
    const Case cases[] = {
        {"2.4 GHz channel 1", 2412000, false, 0},
        {"2.4 GHz channel 14", 2484000, false, 13},
        {"5 GHz channel 36", 5180000, true, 35},
        {"5 GHz channel 180, the table's last", 5900000, true, 179},
        {"5 GHz channel 181, past the table", 5905000, true, -1},
        {"5 GHz channel 255", 6275000, true, -1},
        {"5 GHz channel 0", 5000000, true, -1},
        {"a 2.4 GHz frequency between channels", 2413000, false, -1},
    };
    auto ctx = std::make_unique<cellard_ctx_t>();
    for (const Case& c : cases) {
        std::memset(ctx->last_seen24, 0, sizeof(ctx->last_seen24));
        std::memset(ctx->last_seen5, 0, sizeof(ctx->last_seen5));
        ctx->last_scan_time = {1234, 5678};
        EntrySpec s;
        s.frequency = c.frequency;
        const Bytes b = build(s);
        stamp_channel_seen(ctx.get(), as_entry(b));
        std::vector<std::pair<bool, int>> stamped;
        for (int i = 0; i < CELLARD_CHANNELS_24; ++i)
            if (ctx->last_seen24[i].tv_sec != 0 || ctx->last_seen24[i].tv_nsec != 0)
                stamped.push_back({false, i});
        for (int i = 0; i < CELLARD_CHANNELS_5; ++i)
            if (ctx->last_seen5[i].tv_sec != 0 || ctx->last_seen5[i].tv_nsec != 0)
                stamped.push_back({true, i});
        const std::vector<std::pair<bool, int>> want =
            c.index < 0 ? std::vector<std::pair<bool, int>>{}
                        : std::vector<std::pair<bool, int>>{{c.five, c.index}};
        EXPECT_EQ(stamped, want) << c.what;
        if (c.index >= 0) {
            const timespec& t = (c.five ? ctx->last_seen5 : ctx->last_seen24)[c.index];
            EXPECT_EQ(t.tv_sec, 1234) << c.what;
            EXPECT_EQ(t.tv_nsec, 5678) << c.what;
        }
    }
}

}  // namespace
