// Builders of the driver payloads the tests send, and an in-process radio on a manual
// clock that records the events it raises.
#pragma once

#include "TI_SimWire.h"
#include "sim_radio.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace simtest {

using tisim::Bytes;
using tisim::ByteView;
using tisim::Mac;

inline constexpr uint32_t kGetBssid = 0x222004, kSetBssid = 0x222008, kGetList = 0x22200C,
                          kGetFullList = 0x22204C, kGetMac = 0x223838, kSetBssType = 0x222034,
                          kGetBssType = 0x222030, kSetSsid = 0x222014, kGetSsid = 0x222010,
                          kGetStatistics = 0x223810, kGetTxStatistics = 0x223878, kGetRoamStats = 0x224808,
                          kGetVersion = 0x223844, kGetTxPower = 0x22303C, kGetRssi = 0x22302C,
                          kDisassociate = 0x22201C, kSetAuth = 0x222040, kGetAuth = 0x22203C,
                          kSetEncryption = 0x223410, kAddWepKey = 0x223404, kAddKey = 0x223434,
                          kRemoveKey = 0x223438, kGetAssocInfo = 0x222020, kPrimaryInfo = 0x223888,
                          kStartScan = 0x224004, kStopScan = 0x224008, kScanPolicy = 0x22400C,
                          kSendEapol = 0x223444, kSetPsk = 0x223460, kSetCountry24 = 0x222C4C,
                          kGetCountry24 = 0x222C48, kSet223C04 = 0x223C04;

inline Bytes u32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

inline Mac mac(const char* text) { return *tisim::parse_mac(text); }

// The record is a fixed 36 bytes: a little-endian length, then 32 bytes of SSID padded with zeros.
// "corp" gives 4, 0, 0, 0, the four letters and 28 zeros. A longer name is cut to 32 bytes, and
// the length then says 32.
inline Bytes ssid_record(const std::string& ssid) {
    Bytes b(36, 0);
    size_t n = std::min<size_t>(ssid.size(), 32);
    tisim::put_le32(b.data(), uint32_t(n));
    std::copy_n(ssid.begin(), n, b.begin() + 4);
    return b;
}

struct ScanSpec {
    bool active = false;
    uint32_t band = 0;
    std::string ssid;
    std::vector<uint8_t> channels;
    std::vector<Mac> bssids;  // per channel; missing: broadcast
};

inline Bytes scan_request(const ScanSpec& s) {
    Bytes b(460, 0);
    // Unlike ssid_record, the length here is one byte and nothing is clipped, so the SSID has to
    // end before the active flag at offset 36.
    b[0] = uint8_t(s.ssid.size());
    std::copy(s.ssid.begin(), s.ssid.end(), b.begin() + 1);
    b[36] = s.active ? 1 : 0;
    b[40] = uint8_t(s.band);
    b[44] = 1;
    b[68] = uint8_t(s.channels.size());
    // Sixteen entries of 24 bytes from offset 76 end exactly at 460, the size of the buffer; a
    // seventeenth would write past it.
    for (size_t i = 0; i < s.channels.size() && i < 16; ++i) {
        // For the third channel, i = 2, the entry starts at 124 and its channel number lands at
        // 146.
        uint8_t* e = &b[76 + 24 * i];
        Mac m = i < s.bssids.size() ? s.bssids[i] : tisim::kBroadcastMac;
        std::copy(m.begin(), m.end(), e);
        e[22] = s.channels[i];
    }
    return b;
}

// Gives the bytes of the struct as they lie in memory. The second word goes out as zero; in the
// reply to a registration, the callers read the handle from that place, offset 4.
inline Bytes event_record(uint32_t type, int32_t pid) {
    tisim::event_record_t r{type, 0, pid, 0, 0x1234, 0x5678};
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&r);
    return Bytes(p, p + sizeof r);
}

// The driver's key record: length, key index, key length, BSSID, 2 spare, RSC, key.
inline Bytes key_record(uint32_t index, const Mac& bssid, const Bytes& key) {
    // The length counts the whole record, its own four bytes included: a 16-byte key gives 44.
    Bytes b = u32(uint32_t(28 + key.size()));
    for (uint32_t w : {index, uint32_t(key.size())}) {
        Bytes x = u32(w);
        b.insert(b.end(), x.begin(), x.end());
    }
    b.insert(b.end(), bssid.begin(), bssid.end());
    // The fields so far take 18 bytes, so this adds ten zeros, the spare bytes and a zero RSC, and
    // the key starts at 28.
    b.resize(28, 0);
    b.insert(b.end(), key.begin(), key.end());
    return b;
}

// There is no BSSID here: the key follows at offset 12, and the record stays 44 bytes whatever the
// key's length. A 5-byte key is followed by 27 zeros; the final resize would cut a key over 32
// bytes.
inline Bytes wep_record(uint32_t index, const Bytes& key) {
    Bytes b = u32(44);
    for (uint32_t w : {index, uint32_t(key.size())}) {
        Bytes x = u32(w);
        b.insert(b.end(), x.begin(), x.end());
    }
    b.insert(b.end(), key.begin(), key.end());
    b.resize(44, 0);
    return b;
}

struct Event {
    int32_t pid;
    uint32_t type;
    uint32_t handle;
    Bytes data;
};

// A radio in this process on a frozen clock; events are collected instead of sent.
class Harness {
  public:
    explicit Harness(const nlohmann::json& air)
        : clock(tisim::SimClock::manual_at(1000)), radio(clock, tisim::parse_air(air)) {
        // The sink holds this harness's address, so the harness must stay where it was built. It
        // is set in the constructor's body, when the events vector already exists.
        radio.set_event_sink([this](int32_t pid, const Bytes& msg) {
            tisim::event_msg_hdr_t h;
            std::memcpy(&h, msg.data(), sizeof h);
            events.push_back(
                {pid, h.record.event_type, h.record.event_handle, Bytes(msg.begin() + sizeof h, msg.end())});
        });
    }

    tisim::Reply request(uint32_t code, const Bytes& in = {}, uint32_t out_len = 0, int32_t pid = 100,
                         tisim::Source source = tisim::Source::kDriver) {
        tisim::Request r;
        r.code = code;
        // The flags follow from the arguments: input only when there are bytes to send, output
        // only when the caller wants some back. Registering an event, with a record and 24 bytes
        // out, sets both.
        r.flags = (in.empty() ? 0 : tisim::kFlagInput) | (out_len ? tisim::kFlagOutput : 0);
        r.pid = pid;
        r.in = in;
        r.out_len = out_len;
        r.source = source;
        tisim::Reply reply = radio.request(r);
        // Runs the work already due without moving the clock, so a test can see what a request
        // causes at once before it calls advance.
        radio.run_due();
        return reply;
    }
    int32_t set(uint32_t code, const Bytes& in) { return request(code, in).result; }
    // Registers each type for pid; the handles in order.
    std::vector<uint32_t> register_events(std::vector<uint32_t> types, int32_t pid = 100) {
        std::vector<uint32_t> handles;
        for (uint32_t t : types) {
            tisim::Reply r = request(tisim::kCodeRegisterEvent, event_record(t, pid), 24, pid);
            EXPECT_EQ(r.result, 0);
            // A failed registration still adds an entry, 0, so that each handle keeps the position
            // of its type.
            handles.push_back(r.out.size() == 24 ? tisim::get_le32(&r.out[4]) : 0);
        }
        return handles;
    }
    void advance(uint64_t ms) { radio.advance_to(clock.now_ms() + ms); }
    std::vector<uint32_t> types() const {
        std::vector<uint32_t> t;
        for (const auto& e : events) t.push_back(e.type);
        return t;
    }
    std::vector<uint32_t> take_types() {
        auto t = types();
        events.clear();
        return t;
    }
    // Settings as the supplicant would make them, then the join.
    void join(const std::string& ssid, uint32_t auth = 0, uint32_t encryption = 1) {
        set(kSetAuth, u32(auth));
        set(kSetEncryption, u32(encryption));
        set(kSetSsid, ssid_record(ssid));
    }

    // Must stay declared before radio: members are built in this order, and the radio is
    // constructed with the clock.
    tisim::SimClock clock;
    tisim::Radio radio;
    std::vector<Event> events;
};

// Every driver event the tests watch.
inline const std::vector<uint32_t> kAllEvents = {0, 1, 4, 16, 17, 20, 21, 22, 23, 24};

}  // namespace simtest
