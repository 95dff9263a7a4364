#include "cellard_domain.h"

#include <string.h>

#include <array>
#include <initializer_list>

#include "cellard_country.h"
#include "wlan_log.h"

namespace {

constexpr uint32_t kRegulatoryMask = 0x10;

// A run of channels sharing one entry: first, last, step between channel numbers.
struct ChannelRun {
    uint8_t first;
    uint8_t last;
    uint8_t step;
    uint8_t entry;
};

template <size_t N>
constexpr std::array<uint8_t, N> make_table(std::initializer_list<ChannelRun> runs) {
    std::array<uint8_t, N> t{};
    for (const ChannelRun& r : runs)
        for (unsigned ch = r.first; ch <= r.last; ch += r.step) t[ch - 1] = r.entry;
    return t;
}

using Table24 = std::array<uint8_t, CHANNELS_24>;
using Table5 = std::array<uint8_t, CHANNELS_5>;

// The 2.4 GHz rows; every entry of one row is equal.
constexpr Table24 kRows24[REG_DOMAIN_ROWS] = {
    make_table<CHANNELS_24>({{1, 11, 1, 0xD1}}),   // 0: 0x10 and every unlisted code
    make_table<CHANNELS_24>({{1, 11, 1, 0xCE}}),   // 1: 0x20, 0x52
    make_table<CHANNELS_24>({{1, 13, 1, 0xCE}}),   // 2: 0x30
    make_table<CHANNELS_24>({{10, 11, 1, 0xCE}}),  // 3: 0x31
    make_table<CHANNELS_24>({{10, 13, 1, 0xCE}}),  // 4: 0x32
    make_table<CHANNELS_24>({{14, 14, 1, 0xCE}}),  // 5: 0x40
    make_table<CHANNELS_24>({{1, 14, 1, 0xCE}}),   // 6: 0x41
    make_table<CHANNELS_24>({{5, 13, 1, 0xCE}}),   // 7: 0x42
    make_table<CHANNELS_24>({{1, 14, 1, 0xCE}}),   // 8: no code selects it
    make_table<CHANNELS_24>({{1, 14, 1, 0xCE}}),   // 9: no code selects it
    make_table<CHANNELS_24>({{1, 13, 1, 0xD1}}),   // 10: 0x5B
};

// The 5 GHz rows; channels in steps of 4 unless the run says otherwise.
constexpr Table5 kRows5[REG_DOMAIN_ROWS] = {
    // 0: 0x50 and every unlisted code
    make_table<CHANNELS_5>({{36, 48, 4, 0xCF}, {52, 64, 4, 0x91}, {100, 140, 4, 0x91}, {149, 161, 4, 0xD1}}),
    // 1: 0x51
    make_table<CHANNELS_5>({{36, 48, 4, 0xD1}, {52, 64, 4, 0x91}, {100, 140, 4, 0x91}}),
    // 2: 0x53
    make_table<CHANNELS_5>({{149, 161, 4, 0xD1}}),
    // 3: 0x54
    make_table<CHANNELS_5>({{36, 48, 4, 0xD1}, {52, 64, 4, 0x91}}),
    // 4: 0x56
    make_table<CHANNELS_5>({{36, 48, 4, 0xCF}, {52, 64, 4, 0x91}, {100, 124, 4, 0x91}, {149, 161, 4, 0xD1}}),
    // 5: 0x57
    make_table<CHANNELS_5>({{36, 48, 2, 0xCF}, {52, 64, 4, 0x8F}, {100, 140, 4, 0x8F}}),
    // 6: 0x58
    make_table<CHANNELS_5>({{36, 48, 4, 0xD1}, {52, 64, 4, 0x8E}, {149, 161, 4, 0xD1}}),
    // 7: 0x59
    make_table<CHANNELS_5>({{56, 64, 4, 0xCF}, {100, 140, 4, 0x91}, {149, 161, 4, 0xD1}}),
    // 8: 0x5A
    make_table<CHANNELS_5>({{36, 48, 4, 0xCF}, {52, 64, 4, 0xD1}, {149, 161, 4, 0xD1}}),
    // 9: 0x00, 0x52
    make_table<CHANNELS_5>({}),
    // 10: 0x5B
    make_table<CHANNELS_5>({{36, 48, 4, 0xD1}, {52, 64, 4, 0x91}, {100, 140, 4, 0x91}, {149, 161, 4, 0xD1}}),
};

// Which row a code selects, per band. 0x55 has no 5 GHz row of its own and is unlisted.
struct CodeRow {
    int code;
    uint8_t row;
};

constexpr CodeRow kCodes24[] = {
    {0x10, 0}, {0x20, 1}, {0x52, 1}, {0x30, 2}, {0x31, 3},
    {0x32, 4}, {0x40, 5}, {0x41, 6}, {0x42, 7}, {0x5B, 10},
};

constexpr CodeRow kCodes5[] = {
    {0x50, 0}, {0x51, 1}, {0x53, 2}, {0x54, 3}, {0x56, 4}, {0x57, 5},
    {0x58, 6}, {0x59, 7}, {0x5A, 8}, {0x00, 9}, {0x52, 9}, {0x5B, 10},
};

template <size_t N>
int find_row(const CodeRow (&codes)[N], int code) {
    for (const CodeRow& c : codes)
        if (c.code == code) return c.row;
    return -1;
}

// Bytes the element takes with k triplets: ID, length byte, country string, the
// triplets and the pad byte that keeps the length even.
constexpr size_t element_bytes(size_t k) { return 2 + 3 + 3 * k + (k % 2 == 0 ? 1 : 0); }

// The length byte holds at most 255, so at most 83 triplets (length 252) can be counted.
constexpr size_t kLengthByteTriplets = 83;
static_assert(element_bytes(kLengthByteTriplets) - 2 <= 255);
static_assert(element_bytes(kLengthByteTriplets + 1) - 2 > 255);
static_assert(kLengthByteTriplets <= MAX_TRIPLET_CHANNEL);

}  // namespace

const uint8_t* TranslateRegulatoryDomain2Table(cellard_ctx_t*, int code, int band) {
    int row;
    if (band == REG_BAND_24) {
        row = find_row(kCodes24, code);
    } else if (band == REG_BAND_5) {
        row = find_row(kCodes5, code);
    } else {
        return nullptr;
    }
    if (row < 0) {
        WLAN_LOG(LOG_ERR, "Unknown regulatory domain %d\n", code);
        row = 0;
    }
    return regulatory_domain_row(band, static_cast<size_t>(row));
}

const uint8_t* regulatory_domain_row(int band, size_t row) {
    if (row >= REG_DOMAIN_ROWS) return nullptr;
    if (band == REG_BAND_24) return kRows24[row].data();
    if (band == REG_BAND_5) return kRows5[row].data();
    return nullptr;
}

uint8_t combine_channel_entry(uint8_t a, uint8_t b) {
    uint8_t flags = a & b & CHANNEL_FLAGS;
    if (flags == 0) return 0;
    uint8_t pa = a & CHANNEL_POWER, pb = b & CHANNEL_POWER;
    return static_cast<uint8_t>(flags | (pa < pb ? pa : pb));
}

uint8_t union_channel_entry(uint8_t a, uint8_t b) {
    if (b == 0) return a;
    if (a == 0) return b;
    return combine_channel_entry(a, b);
}

void union_channel_table(uint8_t* dst, const uint8_t* src, size_t n) {
    for (size_t i = 0; i < n; ++i) dst[i] = union_channel_entry(dst[i], src[i]);
}

void merge_channel_table(uint8_t* dst, const uint8_t* src, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (dst[i] != 0) dst[i] = src[i] == 0 ? 0 : combine_channel_entry(dst[i], src[i]);
}

void build_all_domain_tables(uint8_t* all_channels24, uint8_t* all_channels5) {
    memset(all_channels5, 0, CHANNELS_5);
    for (const Table5& row : kRows5) union_channel_table(all_channels5, row.data(), CHANNELS_5);
    memset(all_channels24, 0, CHANNELS_24);
    for (const Table24& row : kRows24) union_channel_table(all_channels24, row.data(), CHANNELS_24);
}

size_t country_triplet_limit(size_t max_bytes) {
    size_t k = kLengthByteTriplets;
    while (k > 0 && element_bytes(k) > max_bytes) --k;
    return k;
}

size_t encode_country(country_element_t* element, const char* country, const uint8_t* table, size_t n,
                      size_t max_bytes) {
    memset(element, 0, sizeof(*element));
    memcpy(element->countryString, country, sizeof(element->countryString));
    // The length byte must count exactly what is sent, so the element never holds more
    // triplets than the bytes it is sent in (and its length byte) can carry.
    const size_t limit = country_triplet_limit(max_bytes);
    size_t k = 0;
    for (size_t j = 0; j < n; ++j) {
        if (table[j] == 0) continue;
        if (k >= limit) {
            WLAN_LOG(LOG_WARNING,
                     "Need to exceed MAX_TRIPLET_CHANNEL, channels numbers higer then %d will not be "
                     "available\n",
                     static_cast<int>(j));
            break;
        }
        country_triplet_t& t = element->triplets[k];
        t.firstChannelNumber = static_cast<uint8_t>(j + 1);
        t.maxTxPowerLevel = table[j] & CHANNEL_POWER;
        t.numberOfChannels = 1;
        while (j + 1 < n && table[j + 1] != 0 && (table[j + 1] & CHANNEL_POWER) == t.maxTxPowerLevel) {
            ++j;
            ++t.numberOfChannels;
        }
        ++k;
    }
    element->elementID = COUNTRY_ELEMENT_ID;
    // The pad byte after the last triplet is already 0.
    element->length = static_cast<uint8_t>(element_bytes(k) - 2);
    return k;
}

void print_country(const country_element_t* element) {
    if ((__module_mask__ & kRegulatoryMask) == 0) return;
    WLAN_LOG(LOG_DEBUG, "elementID: %d", element->elementID);
    WLAN_LOG(LOG_DEBUG, "length: %d", element->length);
    WLAN_LOG(LOG_DEBUG, "string: %c%c%c", element->countryString[0], element->countryString[1],
             element->countryString[2]);
    size_t k = element->length >= 3 ? (element->length - 3u) / 3u : 0;
    if (k > MAX_TRIPLET_CHANNEL) k = MAX_TRIPLET_CHANNEL;
    for (size_t i = 0; i < k; ++i) {
        const country_triplet_t& t = element->triplets[i];
        WLAN_LOG(LOG_DEBUG, "firstChannelNumber: %d numberOfChannels: %d maxTxPowerLevel %d",
                 t.firstChannelNumber, t.numberOfChannels, t.maxTxPowerLevel);
    }
}

int decode_country(const uint8_t* element, size_t size, uint8_t* table, size_t n, int spacing) {
    if (!element || size < 2 || size < 2u + element[1]) return -1;
    // Only what the length byte covers belongs to the element; a triplet that would run
    // past it (a pad byte, a short tail) is not read.
    const size_t end = 2u + element[1];
    int triplets = 0;
    for (size_t off = 5; off + 3 <= end; off += 3, ++triplets) {
        const long first = element[off];
        const unsigned count = element[off + 1];
        const uint8_t entry = static_cast<uint8_t>(CHANNEL_FLAGS | (element[off + 2] & 0x3F));
        for (unsigned c = 0; c < count; ++c) {
            const long idx = static_cast<long>(spacing) * c + first - 1;
            if (idx >= 0 && static_cast<size_t>(idx) < n) table[idx] = entry;
        }
    }
    return triplets;
}

int decode_country(const country_element_t* element, uint8_t* table, size_t n, int spacing) {
    return decode_country(reinterpret_cast<const uint8_t*>(element), sizeof(*element), table, n, spacing);
}

void print_channel_table(FILE* file, const uint8_t* table, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if ((table[i] & CHANNEL_ALLOWED) == 0) continue;
        fprintf(file, "%d\t%d\t%s\n", static_cast<int>(i + 1), table[i] & CHANNEL_POWER,
                (table[i] & CHANNEL_NO_DFS) ? "No" : "Yes");
    }
}

void print_regulatory_info(FILE* file, const country_table_t* countries, const char* country) {
    int reg24 = 0, reg5 = 0, dot11h = 0;
    if (lookup_country(countries, country, &reg24, &reg5, &dot11h) != 0) {
        fprintf(file, "regulatory domain for country %s unsupported\n", country ? country : "");
        return;
    }
    fprintf(file, "phone's internal regulatory information for country code %s\n", country);
    fprintf(file, "channel\tpower\tdfs\n");
    if (reg24 != 0)
        print_channel_table(file, TranslateRegulatoryDomain2Table(nullptr, reg24, REG_BAND_24), CHANNELS_24);
    if (reg5 != 0)
        print_channel_table(file, TranslateRegulatoryDomain2Table(nullptr, reg5, REG_BAND_5), CHANNELS_5);
}
