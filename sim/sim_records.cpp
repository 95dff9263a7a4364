#include "sim_records.h"

#include <algorithm>

namespace tisim {

size_t bss_entry_size(const BssEntry& e) {
    return sizeof(bss_entry_head_t) + kBssFixedElementBytes + e.elements.size();
}

void append_bss_entry(Bytes& out, const BssEntry& e) {
    bss_entry_head_t h{};
    h.length = uint32_t(bss_entry_size(e));
    std::copy(e.bssid.begin(), e.bssid.end(), h.bssid);
    h.capabilities = e.capabilities;
    size_t n = std::min<size_t>(e.ssid.size(), 32);
    h.ssid_length = uint32_t(n);
    std::copy_n(e.ssid.begin(), n, h.ssid);
    h.privacy = (e.capabilities & 0x0010) ? 1 : 0;
    h.rssi = e.rssi;
    h.network_type = e.frequency_khz > 4999999 ? 2 : 1;
    h.beacon_period = e.beacon_period;
    h.frequency_khz = e.frequency_khz;
    h.ie_length = uint32_t(kBssFixedElementBytes + e.elements.size());
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&h);
    out.insert(out.end(), p, p + sizeof h);
    ByteWriter w(out);
    w.le64(e.tsf);
    w.le16(uint16_t(e.beacon_period));
    w.le16(e.capabilities);
    w.bytes(e.elements);
}

Bytes build_bss_list(const std::vector<BssEntry>& entries, size_t capacity) {
    Bytes out(4, 0);
    uint32_t count = 0;
    for (const auto& e : entries) {
        if (out.size() + bss_entry_size(e) > capacity) continue;
        append_bss_entry(out, e);
        ++count;
    }
    put_le32(out.data(), count);
    return out;
}

Bytes build_assoc_info(const Mac& ap, uint16_t capabilities, uint16_t listen_interval, uint16_t aid,
                       ByteView request_ies, ByteView response_ies) {
    assoc_info_t a{};
    a.length = sizeof a;
    a.available_request_fixed = 0x0007;  // capabilities, listen interval, current AP
    a.request_capabilities = capabilities;
    a.request_listen_interval = listen_interval;
    std::copy(ap.begin(), ap.end(), a.request_current_ap);
    a.request_ie_length = uint32_t(request_ies.size());
    a.offset_request_ies = sizeof a;
    a.available_response_fixed = 0x0007;  // capabilities, status code, association id
    a.response_capabilities = capabilities;
    a.response_status = 0;
    a.response_aid = uint16_t(0xC000 | aid);
    a.response_ie_length = uint32_t(response_ies.size());
    a.offset_response_ies = uint32_t(sizeof a + request_ies.size());
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&a);
    Bytes out(p, p + sizeof a);
    out.insert(out.end(), request_ies.begin(), request_ies.end());
    out.insert(out.end(), response_ies.begin(), response_ies.end());
    return out;
}

std::optional<ScanRequest> parse_scan_request(ByteView in, std::string* why) {
    auto refuse = [&](const char* text) -> std::optional<ScanRequest> {
        if (why) *why = text;
        return std::nullopt;
    };
    if (in.size() < kScanRequestSize) return refuse("scan request shorter than 460 bytes");
    ScanRequest s;
    uint8_t ssid_len = in[0];
    if (ssid_len > 32) return refuse("SSID length above 32");
    s.ssid.assign(in.begin() + 1, in.begin() + 1 + ssid_len);
    s.type = get_le32(&in[36]);
    s.band = get_le32(&in[40]);
    s.probes = in[44];
    s.rate = get_le32(&in[48]);
    uint8_t count = in[68];
    if (s.type > 1) return refuse("scan type other than active or passive");
    if (s.band > 1) return refuse("band other than 2.4 or 5 GHz");
    if (count < 1 || count > kScanMaxChannels) return refuse("channel count outside 1-16");
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* e = &in[kScanChannelOffset + i * kScanChannelSize];
        ScanChannel c;
        std::copy_n(e, 6, c.bssid.begin());
        c.min_dwell = get_le32(e + 8);
        c.max_dwell = get_le32(e + 12);
        c.et_condition = get_le32(e + 16);
        c.et_frames = e[20];
        c.channel = e[22];
        bool ok = s.band == 0 ? (c.channel >= 1 && c.channel <= 14) : (c.channel >= 1 && c.channel <= 180);
        if (!ok) return refuse("channel number outside the band");
        s.channels.push_back(c);
    }
    return s;
}

Bytes build_version_record(const std::array<uint8_t, 4>& driver, const std::array<uint8_t, 4>& firmware) {
    Bytes out;
    ByteWriter w(out);
    w.le32(kVersionRecordSize);
    w.bytes(driver);
    w.bytes(firmware);
    static const char kName[] = "tiwlan-sim";
    w.bytes(ByteView(reinterpret_cast<const uint8_t*>(kName), sizeof kName - 1));
    out.resize(kVersionRecordSize, 0);
    return out;
}

Bytes build_statistics(StatRecord r) {
    size_t size = r == StatRecord::kReceive    ? kStatisticsSize
                  : r == StatRecord::kTransmit ? kTxStatisticsSize
                                               : kRoamStatisticsSize;
    Bytes out(size, 0);
    for (size_t o = 0; o + 4 <= size; o += 4) put_le32(&out[o], stat_word(r, o));
    return out;
}

uint8_t signal_bars(int dbm) {
    static constexpr int kThresholds[] = {-85, -75, -60, -50};
    uint8_t bars = 0;
    for (int t : kThresholds)
        if (dbm >= t) ++bars;
    return bars;
}

}  // namespace tisim
