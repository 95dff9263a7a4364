// Reads the public handshake captures: pcap files of IEEE 802.11 frames, bare (link type
// 105) or behind a Prism header (119). Gives the EAPOL frames with their addresses and
// the elements of the first beacon.
#pragma once

#include "sim_bytes.h"
#include "temp_root.h"

#include <cstring>
#include <string>
#include <vector>

namespace sim_test {

struct CapturedEapol {
    tisim::Mac to{}, from{};
    tisim::Bytes body;  // from the 802.1X header to its length (no trailer)
};

struct Capture {
    tisim::Bytes beacon_elements;
    std::vector<CapturedEapol> eapol;
};

inline uint32_t le32_at(const std::string& s, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, s.data() + at, 4);
    return v;
}

inline Capture read_capture(const std::string& path) {
    const std::string d = vexa_test::slurp(path);
    Capture c;
    if (d.size() < 24 || le32_at(d, 0) != 0xA1B2C3D4) return c;
    const uint32_t link = le32_at(d, 20);
    static const uint8_t kSnap[] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0x8E};
    for (size_t off = 24; off + 16 <= d.size();) {
        const size_t incl = le32_at(d, off + 8);
        off += 16;
        if (off + incl > d.size()) break;
        tisim::Bytes f(d.begin() + long(off), d.begin() + long(off + incl));
        off += incl;
        if (link == 119 && f.size() >= 8)
            f.erase(f.begin(), f.begin() + long(std::min<size_t>(
                                               f.size(), le32_at(std::string(f.begin(), f.end()), 4))));
        if (f.size() < 24) continue;
        const uint8_t type = (f[0] >> 2) & 3, subtype = f[0] >> 4;
        if (type == 0 && subtype == 8 && c.beacon_elements.empty() && f.size() > 36) {
            c.beacon_elements.assign(f.begin() + 36, f.end());
            continue;
        }
        if (type != 2) continue;
        auto snap = std::search(f.begin() + 24, f.end(), std::begin(kSnap), std::end(kSnap));
        if (snap == f.end()) continue;
        CapturedEapol e;
        std::copy_n(f.begin() + 4, 6, e.to.begin());
        std::copy_n(f.begin() + 10, 6, e.from.begin());
        e.body.assign(snap + 8, f.end());
        if (e.body.size() < 4) continue;
        e.body.resize(std::min(e.body.size(), size_t(4 + (e.body[2] << 8 | e.body[3]))));
        c.eapol.push_back(std::move(e));
    }
    return c;
}

}  // namespace sim_test
