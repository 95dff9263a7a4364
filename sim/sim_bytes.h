// Byte-level helpers of the simulated radio: a bounded little-endian reader for what
// clients send, a writer for what the radio answers, MAC addresses, hex text, and a
// byte buffer that wipes itself (keys, pass phrases and credentials pass through here).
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

// Reads little-endian fields and refuses to read past its end.
class ByteReader {
  public:
    explicit ByteReader(ByteView v) : p_(v.data()), end_(v.data() + v.size()) {}
    bool u8(uint8_t& v);
    bool le16(uint16_t& v);
    bool le32(uint32_t& v);
    bool bytes(size_t n, const uint8_t*& out);
    bool skip(size_t n);
    size_t left() const { return size_t(end_ - p_); }

  private:
    const uint8_t* p_;
    const uint8_t* end_;
};

// Appends little-endian fields to a growing buffer.
class ByteWriter {
  public:
    explicit ByteWriter(Bytes& out) : out_(out) {}
    void u8(uint8_t v) { out_.push_back(v); }
    void le16(uint16_t v);
    void le32(uint32_t v);
    void le64(uint64_t v);
    void be16(uint16_t v);
    void bytes(ByteView v) { out_.insert(out_.end(), v.begin(), v.end()); }
    void zeros(size_t n) { out_.insert(out_.end(), n, 0); }
    size_t size() const { return out_.size(); }

  private:
    Bytes& out_;
};

uint32_t get_le32(const uint8_t* p);
void put_le32(uint8_t* p, uint32_t v);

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
