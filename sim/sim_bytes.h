// Byte-level helpers of the simulated radio: the bounded reader for what clients send and
// the writer for what the radio answers (wlan_bytes.h), MAC addresses, hex text, and a byte
// buffer that wipes itself (keys, pass phrases and credentials pass through here).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wlan_bytes.h"

namespace tisim {

// Allocator whose memory is overwritten before it is given back.
template <class T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) {}
    T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, size_t n) {
        volatile unsigned char* v = reinterpret_cast<volatile unsigned char*>(p);
        for (size_t i = 0; i < n * sizeof(T); ++i) v[i] = 0;
        std::allocator<T>().deallocate(p, n);
    }
    template <class U>
    bool operator==(const WipingAllocator<U>&) const {
        return true;
    }
};

using Bytes = std::vector<uint8_t>;
using SecureBytes = std::vector<uint8_t, WipingAllocator<uint8_t>>;
using ByteView = std::span<const uint8_t>;

// What clients send is read with the bounded reader, what the radio answers is appended
// with the writer; the radio's records are little-endian.
using ByteReader = wlan::ByteReader;
using ByteWriter = wlan::ByteAppender<Bytes>;

inline uint32_t get_le32(const uint8_t* p) { return wlan::load_le32(p); }
inline void put_le32(uint8_t* p, uint32_t v) { wlan::store_le32(p, v); }

using Mac = std::array<uint8_t, 6>;
inline constexpr Mac kBroadcastMac = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
inline constexpr Mac kZeroMac = {0, 0, 0, 0, 0, 0};

// "02:00:00:12:34:56" (':' or '-' between the octets); nullopt for anything else.
std::optional<Mac> parse_mac(std::string_view text);
std::string format_mac(const Mac& m);

std::string to_hex(ByteView v);
// Hex digits, optionally separated by blanks or ':'; nullopt on an odd count or a non-digit.
std::optional<Bytes> from_hex(std::string_view text);

}  // namespace tisim
