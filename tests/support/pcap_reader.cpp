#include "pcap_reader.h"

#include <fstream>
#include <iterator>

namespace vexa_test {
namespace {

constexpr uint32_t kMagic = 0xA1B2C3D4, kMagicNano = 0xA1B23C4D;
constexpr uint32_t kLinkIeee80211 = 105, kLinkPrism = 119, kLinkRadiotap = 127;
constexpr size_t kFileHeader = 24, kRecordHeader = 16, kMaxRecord = 1 << 18;
constexpr size_t kHeaderSize = 24;     // a three-address 802.11 header
constexpr size_t kShortestFrame = 10;  // an acknowledgement

uint32_t le(const uint8_t* p, int n) {
    uint32_t v = 0;
    for (int i = n; i-- > 0;) v = (v << 8) | p[i];
    return v;
}
uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

uint32_t crc32(const uint8_t* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// The bare 802.11 frame inside one record, or false when its link header does not fit.
bool strip_link_header(uint32_t link, const uint8_t* p, size_t n, Bytes& out) {
    size_t skip = 0;
    if (link == kLinkPrism) {
        if (n < 8) return false;
        skip = le(p + 4, 4);
    } else if (link == kLinkRadiotap) {
        if (n < 4) return false;
        skip = le(p + 2, 2);
    }
    if (skip > n) return false;
    p += skip;
    n -= skip;
    // Some drivers hand the frame check sequence up with the frame; it is known by its value.
    if (n >= kShortestFrame + 4 && crc32(p, n - 4) == le(p + n - 4, 4)) n -= 4;
    out.assign(p, p + n);
    return true;
}

}  // namespace

Capture read_capture(const std::string& path) {
    Capture c;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        c.error = "cannot open " + path;
        return c;
    }
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        c.error = "cannot read " + path;
        return c;
    }
    if (file.size() < kFileHeader) {
        c.error = "no pcap header in " + path;
        return c;
    }
    const uint32_t magic = le(file.data(), 4);
    const bool swapped = be32(file.data()) == kMagic || be32(file.data()) == kMagicNano;
    if (magic != kMagic && magic != kMagicNano && !swapped) {
        c.error = "not a pcap file: " + path;
        return c;
    }
    auto word = [&](size_t at) { return swapped ? be32(file.data() + at) : le(file.data() + at, 4); };
    const uint32_t link = word(20);
    if (link != kLinkIeee80211 && link != kLinkPrism && link != kLinkRadiotap) {
        c.error = path + ": link type " + std::to_string(link) + " is not 802.11";
        return c;
    }
    for (size_t at = kFileHeader; at < file.size();) {
        if (file.size() - at < kRecordHeader) {
            c.error = path + ": record header cut short";
            break;
        }
        const size_t len = word(at + 8);
        at += kRecordHeader;
        if (len > kMaxRecord || len > file.size() - at) {
            c.error = path + ": record cut short";
            break;
        }
        Bytes frame;
        if (!strip_link_header(link, file.data() + at, len, frame)) {
            c.error = path + ": link header longer than its record";
            break;
        }
        c.frames.push_back(std::move(frame));
        at += len;
    }
    return c;
}

int frame_type(std::span<const uint8_t> f) { return f.empty() ? -1 : (f[0] >> 2) & 3; }
int frame_subtype(std::span<const uint8_t> f) { return f.empty() ? -1 : f[0] >> 4; }

Mac frame_address(std::span<const uint8_t> f, int n) {
    Mac m{};
    const size_t at = 4 + 6 * size_t(n - 1);
    if (n >= 1 && n <= 3 && f.size() >= at + 6) std::copy(f.begin() + at, f.begin() + at + 6, m.begin());
    return m;
}

std::span<const uint8_t> management_elements(std::span<const uint8_t> f) {
    if (frame_type(f) != 0) return {};
    // Fixed fields before the elements, by subtype.
    static constexpr int kFixed[16] = {4, 6, 10, 6, 0, 12, -1, -1, 12, -1, -1, -1, -1, -1, -1, -1};
    const int fixed = kFixed[frame_subtype(f)];
    if (fixed < 0 || f.size() < kHeaderSize + size_t(fixed)) return {};
    return f.subspan(kHeaderSize + size_t(fixed));
}

std::span<const uint8_t> eapol_pdu(std::span<const uint8_t> f) {
    if (frame_type(f) != 2 || f.size() < kHeaderSize) return {};
    size_t header = kHeaderSize;
    if ((f[1] & 0x03) == 0x03) header += 6;    // four addresses
    if (frame_subtype(f) & 0x08) header += 2;  // QoS control
    static constexpr uint8_t kSnap[8] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0x8E};
    if (f.size() < header + sizeof kSnap + 4 || !std::equal(kSnap, kSnap + 8, f.begin() + header)) return {};
    auto pdu = f.subspan(header + sizeof kSnap);
    const size_t body = size_t(pdu[2]) << 8 | pdu[3];
    return pdu.size() < 4 + body ? std::span<const uint8_t>{} : pdu.first(4 + body);
}

}  // namespace vexa_test
