// Byte order and bounds in one place: the loads and stores of fixed records whose length the
// caller has checked, a reader for bytes from outside that refuses to read past their end,
// and writers of the same shape. Header only, so that every library and the simulated radio
// use it without linking another.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <span>

namespace wlan {

// ---- Fixed records: N bytes at p, which need no alignment; nothing checks bounds.

template <size_t N>
inline uint64_t load_be(const void* p) {
    static_assert(N >= 1 && N <= 8);
    const auto* b = static_cast<const uint8_t*>(p);
    uint64_t v = 0;
    for (size_t i = 0; i < N; ++i) v = v << 8 | b[i];
    return v;
}

template <size_t N>
inline uint64_t load_le(const void* p) {
    static_assert(N >= 1 && N <= 8);
    const auto* b = static_cast<const uint8_t*>(p);
    uint64_t v = 0;
    for (size_t i = N; i-- > 0;) v = v << 8 | b[i];
    return v;
}

template <size_t N>
inline void store_be(void* p, uint64_t v) {
    static_assert(N >= 1 && N <= 8);
    auto* b = static_cast<uint8_t*>(p);
    for (size_t i = N; i-- > 0; v >>= 8) b[i] = uint8_t(v);
}

template <size_t N>
inline void store_le(void* p, uint64_t v) {
    static_assert(N >= 1 && N <= 8);
    auto* b = static_cast<uint8_t*>(p);
    for (size_t i = 0; i < N; ++i, v >>= 8) b[i] = uint8_t(v);
}

inline uint16_t load_be16(const void* p) { return uint16_t(load_be<2>(p)); }
inline uint32_t load_be24(const void* p) { return uint32_t(load_be<3>(p)); }
inline uint32_t load_be32(const void* p) { return uint32_t(load_be<4>(p)); }
inline uint64_t load_be64(const void* p) { return load_be<8>(p); }
inline uint16_t load_le16(const void* p) { return uint16_t(load_le<2>(p)); }
inline uint32_t load_le32(const void* p) { return uint32_t(load_le<4>(p)); }
inline uint64_t load_le64(const void* p) { return load_le<8>(p); }

inline void store_be16(void* p, uint16_t v) { store_be<2>(p, v); }
inline void store_be24(void* p, uint32_t v) { store_be<3>(p, v); }
inline void store_be32(void* p, uint32_t v) { store_be<4>(p, v); }
inline void store_be64(void* p, uint64_t v) { store_be<8>(p, v); }
inline void store_le16(void* p, uint16_t v) { store_le<2>(p, v); }
inline void store_le32(void* p, uint32_t v) { store_le<4>(p, v); }
inline void store_le64(void* p, uint64_t v) { store_le<8>(p, v); }

// ---- Bytes from outside.

// A cursor over a buffer that never moves past its end. A step that does not fit fails and
// moves nothing; it also ends the cursor: every later step fails, left() is 0 and ok() false.
template <class Byte>
class BoundedCursor {
  public:
    size_t left() const { return size_t(end_ - p_); }
    // No step has failed.
    bool ok() const { return !failed_; }

  protected:
    BoundedCursor() = default;
    BoundedCursor(Byte* p, size_t n) : start_(p), p_(p), end_(p != nullptr ? p + n : nullptr) {}
    // Where the next n bytes are, when they are all there.
    bool step(size_t n, Byte*& at) {
        if (failed_ || n > left()) {
            failed_ = true;
            end_ = p_;
            return false;
        }
        at = p_;
        p_ += n;
        return true;
    }

    Byte* start_ = nullptr;
    Byte* p_ = nullptr;
    Byte* end_ = nullptr;
    bool failed_ = false;
};

// Reads fields front to back and never past the end. A read that does not fit fails and
// reads nothing (its output is left as it was); it also ends the reader: every later read
// fails, left() is 0 and ok() false, so that a chain of reads needs one check at its end
// and a loop over left() ends.
class ByteReader : public BoundedCursor<const uint8_t> {
  public:
    ByteReader() = default;
    ByteReader(const void* p, size_t n) : BoundedCursor(static_cast<const uint8_t*>(p), n) {}
    explicit ByteReader(std::span<const uint8_t> v) : ByteReader(v.data(), v.size()) {}

    bool u8(uint8_t& v) { return field<1, true>(v); }
    bool be16(uint16_t& v) { return field<2, true>(v); }
    bool be24(uint32_t& v) { return field<3, true>(v); }
    bool be32(uint32_t& v) { return field<4, true>(v); }
    bool be64(uint64_t& v) { return field<8, true>(v); }
    bool le16(uint16_t& v) { return field<2, false>(v); }
    bool le32(uint32_t& v) { return field<4, false>(v); }
    bool le64(uint64_t& v) { return field<8, false>(v); }

    // The next n bytes, in place.
    bool bytes(size_t n, const uint8_t*& out) { return take(n, out); }
    // The next n bytes copied out.
    bool copy(void* out, size_t n) {
        const uint8_t* p = nullptr;
        if (!take(n, p)) return false;
        if (n != 0) memcpy(out, p, n);
        return true;
    }
    bool skip(size_t n) {
        const uint8_t* p = nullptr;
        return take(n, p);
    }
    // The next n bytes as a reader of their own (a record's body, an element's).
    bool sub(size_t n, ByteReader& out) {
        const uint8_t* p = nullptr;
        if (!take(n, p)) return false;
        out = ByteReader(p, n);
        return true;
    }

    // The bytes not read yet.
    const uint8_t* data() const { return p_; }
    std::span<const uint8_t> rest() const { return {p_, left()}; }

  private:
    bool take(size_t n, const uint8_t*& at) { return step(n, at); }
    template <size_t N, bool BigEndian, class T>
    bool field(T& v) {
        const uint8_t* p = nullptr;
        if (!take(N, p)) return false;
        v = T(BigEndian ? load_be<N>(p) : load_le<N>(p));
        return true;
    }
};

// The fields of both writers below; Sink::place(n, at) gives room for n more bytes or fails.
template <class Sink>
class FieldWriter {
  public:
    bool u8(uint8_t v) { return field<1, true>(v); }
    bool be16(uint16_t v) { return field<2, true>(v); }
    bool be24(uint32_t v) { return field<3, true>(v); }
    bool be32(uint32_t v) { return field<4, true>(v); }
    bool be64(uint64_t v) { return field<8, true>(v); }
    bool le16(uint16_t v) { return field<2, false>(v); }
    bool le32(uint32_t v) { return field<4, false>(v); }
    bool le64(uint64_t v) { return field<8, false>(v); }
    bool bytes(const void* p, size_t n) {
        uint8_t* at = nullptr;
        if (!sink().place(n, at)) return false;
        if (n != 0) memcpy(at, p, n);
        return true;
    }
    bool bytes(std::span<const uint8_t> v) { return bytes(v.data(), v.size()); }
    bool zeros(size_t n) {
        uint8_t* at = nullptr;
        if (!sink().place(n, at)) return false;
        if (n != 0) memset(at, 0, n);
        return true;
    }

  private:
    Sink& sink() { return static_cast<Sink&>(*this); }
    template <size_t N, bool BigEndian>
    bool field(uint64_t v) {
        uint8_t* at = nullptr;
        if (!sink().place(N, at)) return false;
        if (BigEndian)
            store_be<N>(at, v);
        else
            store_le<N>(at, v);
        return true;
    }
};

// Writes fields into a buffer of fixed size and never past its end. A field that does not
// fit fails and writes nothing; it also ends the writer: every later write fails and ok()
// is false, so that what was written is never a record with a field left out.
class ByteWriter : public FieldWriter<ByteWriter>, public BoundedCursor<uint8_t> {
  public:
    ByteWriter(void* p, size_t capacity) : BoundedCursor(static_cast<uint8_t*>(p), capacity) {}
    explicit ByteWriter(std::span<uint8_t> v) : ByteWriter(v.data(), v.size()) {}

    // Bytes written.
    size_t size() const { return size_t(p_ - start_); }

  private:
    friend class FieldWriter<ByteWriter>;
    bool place(size_t n, uint8_t*& at) { return step(n, at); }
};

// Appends fields to a growing buffer of bytes (a std::vector<uint8_t>, a std::string); it
// runs out only when memory does (the buffer's own exception).
template <class Buffer>
class ByteAppender : public FieldWriter<ByteAppender<Buffer>> {
  public:
    explicit ByteAppender(Buffer& out) : out_(out) {}
    size_t size() const { return out_.size(); }

  private:
    friend class FieldWriter<ByteAppender<Buffer>>;
    bool place(size_t n, uint8_t*& at) {
        const size_t size = out_.size();
        out_.resize(size + n);
        at = reinterpret_cast<uint8_t*>(out_.data()) + size;
        return true;
    }

    Buffer& out_;
};

}  // namespace wlan
