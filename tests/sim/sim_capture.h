// The public handshake captures as the authenticator's tests take them: the elements of
// the first beacon and the EAPOL frames with their addresses, read with the tests' pcap
// reader. error names the file when it could not be read to its end.
#pragma once

#include "pcap_reader.h"
#include "sim_bytes.h"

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
    std::string error;
};

inline Capture read_capture(const std::string& path) {
    const vexa_test::Capture frames = vexa_test::read_capture(path);
    Capture c;
    c.error = frames.error;
    for (const vexa_test::Bytes& f : frames.frames) {
        if (vexa_test::frame_type(f) == 0 && vexa_test::frame_subtype(f) == 8) {
            const auto elements = vexa_test::management_elements(f);
            if (c.beacon_elements.empty()) c.beacon_elements.assign(elements.begin(), elements.end());
            continue;
        }
        const auto pdu = vexa_test::eapol_pdu(f);
        if (pdu.empty()) continue;
        c.eapol.push_back({vexa_test::frame_address(f, 1), vexa_test::frame_address(f, 2),
                           tisim::Bytes(pdu.begin(), pdu.end())});
    }
    return c;
}

}  // namespace sim_test
