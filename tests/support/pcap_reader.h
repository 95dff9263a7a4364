// Reads the 802.11 frames of a pcap capture file (the public handshake captures) and finds
// the parts of a frame that the supplicant's tests feed to it: a management frame's
// information elements and a data frame's EAPOL PDU.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vexa_test {

using Bytes = std::vector<uint8_t>;
using Mac = std::array<uint8_t, 6>;

// The frames of one capture, each a bare 802.11 frame: link-layer headers (Prism,
// radiotap) and a trailing frame check sequence are taken off. error is set, naming the
// file, and frames hold what was read before it, when the file cannot be read to its end.
struct Capture {
    std::vector<Bytes> frames;
    std::string error;
};
Capture read_capture(const std::string& path);

// Frame control: type 0 management, 2 data; subtype 8 beacon, 5 probe response, 0
// association request, 1 association response, 2 reassociation request.
int frame_type(std::span<const uint8_t> frame);
int frame_subtype(std::span<const uint8_t> frame);
// Address 1 to 3 of the header; zeros when the frame is too short.
Mac frame_address(std::span<const uint8_t> frame, int n);

// The information elements of a beacon, probe response, (re)association request or
// response; empty for other frames.
std::span<const uint8_t> management_elements(std::span<const uint8_t> frame);
// The EAPOL PDU (version, type, body length, body) of a data frame that carries one behind
// an LLC/SNAP header with type 88-8E, cut to its body length; empty otherwise.
std::span<const uint8_t> eapol_pdu(std::span<const uint8_t> frame);

}  // namespace vexa_test
