// Big- and little-endian fields of protocol records, in the supplicant's names: the fixed
// record loads and stores of wlan_bytes.h, where the byte order is written once. The
// pointers need no alignment except where told; nothing checks bounds: the caller has checked
// the record's length (bytes from outside are read with wlan::ByteReader).
#pragma once

#include <cstdint>

#include "dcf/dcfPrimitiveTypes.h"
#include "wlan_bytes.h"

// The generic N-byte reader and writer every helper below is an instance of.
template <unsigned N>
inline uint32_t dcfReadBigEndian(const void* p) {
    static_assert(N <= 4);
    return uint32_t(wlan::load_be<N>(p));
}
template <unsigned N>
inline void dcfWriteBigEndian(void* p, uint32_t v) {
    wlan::store_be<N>(p, v);
}
template <unsigned N>
inline uint32_t dcfReadLittleEndian(const void* p) {
    static_assert(N <= 4);
    return uint32_t(wlan::load_le<N>(p));
}
template <unsigned N>
inline void dcfWriteLittleEndian(void* p, uint32_t v) {
    wlan::store_le<N>(p, v);
}

inline uint16_t dcfReadBigEndian16(const void* p) { return uint16_t(dcfReadBigEndian<2>(p)); }
inline uint32_t dcfReadBigEndian32(const void* p) { return dcfReadBigEndian<4>(p); }
inline void dcfStoreBigEndian16(void* p, uint16_t v) { dcfWriteBigEndian<2>(p, v); }
inline void dcfWriteBigEndian32(void* p, uint32_t v) { dcfWriteBigEndian<4>(p, v); }
// Network order is big-endian: a 16-bit field of a packet read into, or written from, a
// host value.
inline uint16_t dcfNetToHost16(const void* p) { return dcfReadBigEndian16(p); }
inline void dcfHostToNet16(void* p, uint16_t v) { dcfStoreBigEndian16(p, v); }
inline void dcfWriteLittleEndian16(void* p, uint16_t v) { dcfWriteLittleEndian<2>(p, v); }
// Replay counters and sequence counters of key frames.
inline uint64_t dcfReadBigEndian64(const void* p) { return wlan::load_be64(p); }
inline uint64_t dcfReadLittleEndian64(const void* p) { return wlan::load_le64(p); }
inline void dcfWriteBigEndian64(void* p, uint64_t v) { wlan::store_be64(p, v); }
inline void dcfWriteLittleEndian32(void* p, uint32_t v) { dcfWriteLittleEndian<4>(p, v); }

// Both pointers 4-byte aligned.
inline void dcfSwapBytes32(const uint32_t* in, uint32_t* out) { *out = __builtin_bswap32(*in); }
// Stores the value so that the word in memory holds it in network order.
inline void dcfStoreBigEndian32(uint32_t* out, const uint32_t* in) { dcfWriteBigEndian<4>(out, *in); }

// A 2-byte field, most significant byte first. Constructing it leaves its bytes as they are.
class dcfBigEndian16 {
  public:
    dcfBigEndian16() = default;
    uint16_t Get() const { return dcfReadBigEndian16(m_b); }
    void Set(uint16_t v) { dcfStoreBigEndian16(m_b, v); }
    operator uint16_t() const { return Get(); }
    dcfBigEndian16& operator=(uint16_t v) {
        Set(v);
        return *this;
    }

  private:
    byte m_b[2];
};

// A 4-byte field, least significant byte first. Constructing it leaves its bytes as they are.
class dcfLittleEndian32 {
  public:
    dcfLittleEndian32() = default;
    uint32_t Get() const { return dcfReadLittleEndian<4>(m_b); }
    void Set(uint32_t v) { dcfWriteLittleEndian32(m_b, v); }
    operator uint32_t() const { return Get(); }
    dcfLittleEndian32& operator=(uint32_t v) {
        Set(v);
        return *this;
    }

  private:
    byte m_b[4];
};

struct dcfBigEndian16Holder {
    dcfBigEndian16 m_value;
};
struct dcfBigEndian16Pair {
    dcfBigEndian16 m_first;
    dcfBigEndian16 m_second;
};
struct dcfBigEndian16Triple {
    dcfBigEndian16 m_first;
    dcfBigEndian16 m_second;
    dcfBigEndian16 m_third;
};

// A one-byte flag of a record; constructed clear.
class dcfFlag {
  public:
    dcfFlag() : m_b(0) {}
    bool Get() const { return m_b != 0; }
    void Set(bool on) { m_b = on ? 1 : 0; }
    operator bool() const { return Get(); }

  private:
    byte m_b;
};

static_assert(sizeof(dcfBigEndian16) == 2 && alignof(dcfBigEndian16) == 1);
static_assert(sizeof(dcfLittleEndian32) == 4 && alignof(dcfLittleEndian32) == 1);
static_assert(sizeof(dcfBigEndian16Pair) == 4 && sizeof(dcfBigEndian16Triple) == 6);
static_assert(offsetof(dcfBigEndian16Triple, m_third) == 4);
static_assert(sizeof(dcfFlag) == 1);
