// The records the simulated driver reads and writes, byte for byte as the adapter expects
// them: the scan request, BSS entries and lists, the association information, the
// version and statistics records.
#pragma once

#include "sim_bytes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tisim {

// One BSS description up to its element data (118 bytes, packed, little-endian).
struct __attribute__((packed)) bss_entry_head_t {
    uint32_t length;  // of the whole entry: the offset of the next one
    uint8_t bssid[6];
    uint16_t capabilities;
    uint16_t reserved0;
    uint32_t ssid_length;
    uint8_t ssid[32];
    uint32_t privacy;
    int32_t rssi;  // dBm
    uint32_t network_type;
    uint32_t reserved1;
    uint32_t beacon_period;
    uint32_t atim_window;
    uint32_t frequency_khz;
    uint8_t reserved2[36];
    uint32_t ie_length;  // element data: 12 fixed bytes, then the elements
};
static_assert(sizeof(bss_entry_head_t) == 118);
static_assert(offsetof(bss_entry_head_t, bssid) == 4);
static_assert(offsetof(bss_entry_head_t, capabilities) == 10);
static_assert(offsetof(bss_entry_head_t, ssid_length) == 14);
static_assert(offsetof(bss_entry_head_t, ssid) == 18);
static_assert(offsetof(bss_entry_head_t, rssi) == 54);
static_assert(offsetof(bss_entry_head_t, beacon_period) == 66);
static_assert(offsetof(bss_entry_head_t, frequency_khz) == 74);
static_assert(offsetof(bss_entry_head_t, ie_length) == 114);

inline constexpr size_t kBssFixedElementBytes = 12;   // time stamp, beacon interval, capabilities
inline constexpr size_t kPrimaryInfoCapacity = 1155;  // what the adapter offers for the AP in use

struct BssEntry {
    Mac bssid{};
    uint16_t capabilities = 0;
    Bytes ssid;
    int32_t rssi = 0;
    uint32_t beacon_period = 100;
    uint32_t frequency_khz = 0;
    uint64_t tsf = 0;
    Bytes elements;  // the variable elements, after the 12 fixed bytes
};

size_t bss_entry_size(const BssEntry& e);
void append_bss_entry(Bytes& out, const BssEntry& e);
// count, then the entries; entries that would not fit into capacity are left out.
Bytes build_bss_list(const std::vector<BssEntry>& entries, size_t capacity);

// The association information: 44 packed bytes, then the request and response elements.
struct __attribute__((packed)) assoc_info_t {
    uint32_t length;  // of this fixed part
    uint16_t available_request_fixed;
    uint16_t request_capabilities;
    uint16_t request_listen_interval;
    uint8_t request_current_ap[6];
    uint16_t reserved0;
    uint32_t request_ie_length;
    uint32_t offset_request_ies;
    uint16_t available_response_fixed;
    uint16_t response_capabilities;
    uint16_t response_status;
    uint16_t response_aid;
    uint16_t reserved1;
    uint32_t response_ie_length;
    uint32_t offset_response_ies;
};
static_assert(sizeof(assoc_info_t) == 44);
static_assert(offsetof(assoc_info_t, request_ie_length) == 18);
static_assert(offsetof(assoc_info_t, offset_request_ies) == 22);
static_assert(offsetof(assoc_info_t, response_ie_length) == 36);
static_assert(offsetof(assoc_info_t, offset_response_ies) == 40);

Bytes build_assoc_info(const Mac& ap, uint16_t capabilities, uint16_t listen_interval, uint16_t aid,
                       ByteView request_ies, ByteView response_ies);

// The driver scan request (460 bytes) and its channel entries (24 bytes each).
inline constexpr size_t kScanRequestSize = 460;
inline constexpr size_t kScanChannelOffset = 76;
inline constexpr size_t kScanChannelSize = 24;
inline constexpr size_t kScanMaxChannels = 16;

struct ScanChannel {
    Mac bssid{};
    uint32_t min_dwell = 0;
    uint32_t max_dwell = 0;
    uint32_t et_condition = 0;
    uint8_t et_frames = 0;
    uint8_t channel = 0;
};

struct ScanRequest {
    Bytes ssid;          // empty: any SSID
    uint32_t type = 0;   // 1 active, 0 passive
    uint32_t band = 0;   // 0 2.4 GHz, 1 5 GHz
    uint8_t probes = 0;  // probe requests per channel
    uint32_t rate = 0;
    std::vector<ScanChannel> channels;
};

// nullopt with the reason in why for a request the driver refuses.
std::optional<ScanRequest> parse_scan_request(ByteView in, std::string* why);

// The 28-byte version record: its length, the driver version (4 bytes), the firmware
// version (4 bytes), then the name of the driver, NUL-padded.
inline constexpr size_t kVersionRecordSize = 28;
Bytes build_version_record(const std::array<uint8_t, 4>& driver, const std::array<uint8_t, 4>& firmware);

// Statistics records. Every 32-bit word holds a value of its own, so that a reader that
// takes a counter from the wrong place is caught: word at byte offset o of record r is
// stat_word(r, o).
enum class StatRecord : uint32_t { kReceive = 1, kTransmit = 2, kRoam = 3 };
inline constexpr size_t kStatisticsSize = 316;
inline constexpr size_t kTxStatisticsSize = 464;
inline constexpr size_t kRoamStatisticsSize = 60;
constexpr uint32_t stat_word(StatRecord r, size_t offset) {
    return uint32_t(r) * 1000000u + uint32_t(offset);
}
Bytes build_statistics(StatRecord r);

// Signal bars for a level, as the driver reports them with a new-level event:
// the count of the thresholds -85, -75, -60, -50 dBm that the level reaches.
uint8_t signal_bars(int dbm);

}  // namespace tisim
