#include "wlan_bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr uint8_t kBytes[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};

TEST(WlanBytes, FixedLoadsAndStoresHaveTheirByteOrder) {
    struct Case {
        const char* name;
        size_t size;
        uint64_t value;
        std::function<uint64_t(const uint8_t*)> load;
        std::function<void(uint8_t*, uint64_t)> store;
    };
    const Case cases[] = {
        {"be16", 2, 0x0102, wlan::load_be16,
         [](uint8_t* p, uint64_t v) { wlan::store_be16(p, uint16_t(v)); }},
        {"le16", 2, 0x0201, wlan::load_le16,
         [](uint8_t* p, uint64_t v) { wlan::store_le16(p, uint16_t(v)); }},
        {"be24", 3, 0x010203, wlan::load_be24,
         [](uint8_t* p, uint64_t v) { wlan::store_be24(p, uint32_t(v)); }},
        {"be32", 4, 0x01020304, wlan::load_be32,
         [](uint8_t* p, uint64_t v) { wlan::store_be32(p, uint32_t(v)); }},
        {"le32", 4, 0x04030201, wlan::load_le32,
         [](uint8_t* p, uint64_t v) { wlan::store_le32(p, uint32_t(v)); }},
        {"be64", 8, 0x0102030405060708, wlan::load_be64, wlan::store_be64},
        {"le64", 8, 0x0807060504030201, wlan::load_le64, wlan::store_le64},
    };
    for (const Case& c : cases) {
        // Unaligned on purpose: the records of the driver and the air are packed.
        alignas(8) uint8_t buffer[9] = {};
        std::memcpy(buffer + 1, kBytes, c.size);
        EXPECT_EQ(c.load(buffer + 1), c.value) << c.name;
        uint8_t out[10];
        std::memset(out, 0xEE, sizeof out);
        c.store(out + 1, c.value);
        EXPECT_EQ(std::memcmp(out + 1, kBytes, c.size), 0) << c.name;
        EXPECT_EQ(out[0], 0xEE) << c.name;
        EXPECT_EQ(out[1 + c.size], 0xEE) << c.name << ": wrote past the field";
    }
}

// One read of each kind: its size, and whether it succeeded and left its output alone.
struct Read {
    const char* name;
    size_t size;
    std::function<bool(wlan::ByteReader&, bool& untouched)> read;
};

template <class T, bool (wlan::ByteReader::*F)(T&)>
Read field(const char* name) {
    return {name, sizeof(T), [](wlan::ByteReader& r, bool& untouched) {
                T v = T(0x5A5A5A5A5A5A5A5A);
                const bool ok = (r.*F)(v);
                untouched = v == T(0x5A5A5A5A5A5A5A5A);
                return ok;
            }};
}

std::vector<Read> reads() {
    return {
        field<uint8_t, &wlan::ByteReader::u8>("u8"),
        field<uint16_t, &wlan::ByteReader::be16>("be16"),
        field<uint16_t, &wlan::ByteReader::le16>("le16"),
        {"be24", 3,
         [](wlan::ByteReader& r, bool& untouched) {
             uint32_t v = 0x5A5A5A5A;
             const bool ok = r.be24(v);
             untouched = v == 0x5A5A5A5A;
             return ok;
         }},
        field<uint32_t, &wlan::ByteReader::be32>("be32"),
        field<uint32_t, &wlan::ByteReader::le32>("le32"),
        field<uint64_t, &wlan::ByteReader::be64>("be64"),
        field<uint64_t, &wlan::ByteReader::le64>("le64"),
        {"bytes(5)", 5,
         [](wlan::ByteReader& r, bool& untouched) {
             const uint8_t* p = kBytes;
             const bool ok = r.bytes(5, p);
             untouched = p == kBytes;
             return ok;
         }},
        {"copy(5)", 5,
         [](wlan::ByteReader& r, bool& untouched) {
             uint8_t out[5] = {0x5A, 0x5A, 0x5A, 0x5A, 0x5A};
             const bool ok = r.copy(out, sizeof out);
             untouched = out[0] == 0x5A && out[4] == 0x5A;
             return ok;
         }},
        {"sub(5)", 5,
         [](wlan::ByteReader& r, bool& untouched) {
             wlan::ByteReader sub(kBytes, 1);
             const bool ok = r.sub(5, sub);
             untouched = sub.data() == kBytes && sub.left() == 1;
             return ok;
         }},
        {"skip(5)", 5,
         [](wlan::ByteReader& r, bool& untouched) {
             untouched = true;
             return r.skip(5);
         }},
    };
}

TEST(WlanByteReader, EveryReadThatFitsTakesItsBytes) {
    for (const Read& c : reads()) {
        wlan::ByteReader r(kBytes, c.size + 1);
        bool untouched = true;
        EXPECT_TRUE(c.read(r, untouched)) << c.name;
        EXPECT_EQ(r.left(), 1u) << c.name;
        EXPECT_EQ(r.data(), kBytes + c.size) << c.name;
        EXPECT_TRUE(r.ok()) << c.name;
    }
}

// A read one byte short of its field, and one at the very end: it fails, reads nothing and
// ends the reader, so that the bytes left are never read as another field.
TEST(WlanByteReader, EveryReadAtTheEndFailsAndReadsNothing) {
    for (const Read& c : reads()) {
        for (size_t have : {size_t(0), c.size - 1}) {
            wlan::ByteReader r(kBytes, have);
            bool untouched = false;
            EXPECT_FALSE(c.read(r, untouched)) << c.name << " with " << have << " bytes";
            EXPECT_TRUE(untouched) << c.name << " with " << have << " bytes";
            EXPECT_FALSE(r.ok()) << c.name;
            EXPECT_EQ(r.left(), 0u) << c.name;
            uint8_t b = 0x5A;
            EXPECT_FALSE(r.u8(b)) << c.name << ": a read after the failure";
            EXPECT_EQ(b, 0x5A) << c.name;
        }
    }
}

TEST(WlanByteReader, LengthsBeyondWhatIsLeftFail) {
    const size_t lengths[] = {7, 8, SIZE_MAX / 2, SIZE_MAX};
    for (size_t n : lengths) {
        wlan::ByteReader r(kBytes, sizeof kBytes);
        uint8_t first = 0;
        ASSERT_TRUE(r.u8(first));  // 7 left
        const uint8_t* p = nullptr;
        wlan::ByteReader sub;
        uint8_t out[8] = {};
        const bool fits = n <= 7;
        EXPECT_EQ(wlan::ByteReader(r).bytes(n, p), fits) << n;
        EXPECT_EQ(wlan::ByteReader(r).skip(n), fits) << n;
        EXPECT_EQ(wlan::ByteReader(r).sub(n, sub), fits) << n;
        if (n <= sizeof out) {
            EXPECT_EQ(wlan::ByteReader(r).copy(out, n), fits) << n;
        }
    }
}

TEST(WlanByteReader, ReadsFieldsInOrderAndSubReadersStayInside) {
    wlan::ByteReader r(kBytes, sizeof kBytes);
    uint8_t a = 0;
    uint16_t b = 0;
    wlan::ByteReader body;
    ASSERT_TRUE(r.u8(a) && r.be16(b) && r.sub(2, body));
    EXPECT_EQ(a, 0x01);
    EXPECT_EQ(b, 0x0203);
    uint32_t word = 0;
    EXPECT_FALSE(body.be32(word)) << "a sub-reader ends where its length does";
    EXPECT_EQ(r.left(), 3u);
    EXPECT_EQ(r.rest().front(), 0x06);
    EXPECT_TRUE(r.ok()) << "a sub-reader's failure is its own";
}

TEST(WlanByteReader, NothingIsReadFromNoBuffer) {
    wlan::ByteReader none(nullptr, 16);
    EXPECT_EQ(none.left(), 0u);
    uint8_t b = 0;
    EXPECT_FALSE(none.u8(b));
    const uint8_t* p = nullptr;
    EXPECT_TRUE(wlan::ByteReader().bytes(0, p)) << "an empty read of an empty reader";
}

// One write of each kind and the bytes it gives.
struct Write {
    const char* name;
    std::vector<uint8_t> bytes;
    std::function<bool(wlan::ByteWriter&)> write;
};

std::vector<Write> writes() {
    return {
        {"u8", {0x01}, [](wlan::ByteWriter& w) { return w.u8(0x01); }},
        {"be16", {0x01, 0x02}, [](wlan::ByteWriter& w) { return w.be16(0x0102); }},
        {"le16", {0x02, 0x01}, [](wlan::ByteWriter& w) { return w.le16(0x0102); }},
        {"be24", {0x01, 0x02, 0x03}, [](wlan::ByteWriter& w) { return w.be24(0x010203); }},
        {"be32", {0x01, 0x02, 0x03, 0x04}, [](wlan::ByteWriter& w) { return w.be32(0x01020304); }},
        {"le32", {0x04, 0x03, 0x02, 0x01}, [](wlan::ByteWriter& w) { return w.le32(0x01020304); }},
        {"be64", {1, 2, 3, 4, 5, 6, 7, 8}, [](wlan::ByteWriter& w) { return w.be64(0x0102030405060708); }},
        {"le64", {8, 7, 6, 5, 4, 3, 2, 1}, [](wlan::ByteWriter& w) { return w.le64(0x0102030405060708); }},
        {"bytes", {1, 2, 3}, [](wlan::ByteWriter& w) { return w.bytes(kBytes, 3); }},
        {"zeros", {0, 0, 0}, [](wlan::ByteWriter& w) { return w.zeros(3); }},
    };
}

TEST(WlanByteWriter, EveryWriteThatFitsGivesItsBytes) {
    for (const Write& c : writes()) {
        uint8_t buffer[8];
        std::memset(buffer, 0xEE, sizeof buffer);
        wlan::ByteWriter w(buffer, c.bytes.size());
        EXPECT_TRUE(c.write(w)) << c.name;
        EXPECT_TRUE(w.ok()) << c.name;
        EXPECT_EQ(w.size(), c.bytes.size()) << c.name;
        EXPECT_EQ(w.left(), 0u) << c.name;
        EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + c.bytes.size()), c.bytes) << c.name;
    }
}

// A write one byte short of room fails, writes nothing and ends the writer: no record is
// ever left with a field missing and the next one in its place.
TEST(WlanByteWriter, AWriteBeyondTheEndFailsAndWritesNothing) {
    for (const Write& c : writes()) {
        uint8_t buffer[9];
        std::memset(buffer, 0xEE, sizeof buffer);
        wlan::ByteWriter w(buffer, c.bytes.size());
        ASSERT_TRUE(w.u8(0x11));
        EXPECT_FALSE(c.write(w)) << c.name;
        EXPECT_FALSE(w.ok()) << c.name;
        EXPECT_EQ(w.size(), 1u) << c.name;
        for (size_t i = 1; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], 0xEE) << c.name << " byte " << i;
        EXPECT_FALSE(w.u8(0x22)) << c.name << ": a write after the failure";
        EXPECT_EQ(buffer[1], 0xEE) << c.name;
    }
    uint8_t one = 0;
    wlan::ByteWriter w(&one, 1);
    EXPECT_FALSE(w.bytes(kBytes, SIZE_MAX)) << "a length no buffer holds";
    EXPECT_FALSE(wlan::ByteWriter(nullptr, 8).u8(1)) << "no buffer";
}

TEST(WlanByteAppender, AppendsTheSameBytesToAGrowingBuffer) {
    std::vector<uint8_t> vector_out = {0xAA};
    std::string string_out = "x";
    wlan::ByteAppender v(vector_out);
    wlan::ByteAppender s(string_out);
    auto write = [](auto& a) {
        return a.u8(1) && a.be16(0x0203) && a.le32(0x07060504) && a.bytes(kBytes, 2) && a.zeros(1) &&
               a.bytes(kBytes, 0);
    };
    EXPECT_TRUE(write(v));
    EXPECT_TRUE(write(s));
    const std::vector<uint8_t> want = {0xAA, 1, 2, 3, 4, 5, 6, 7, 1, 2, 0};
    EXPECT_EQ(vector_out, want);
    EXPECT_EQ(std::vector<uint8_t>(string_out.begin() + 1, string_out.end()),
              std::vector<uint8_t>(want.begin() + 1, want.end()));
    EXPECT_EQ(v.size(), want.size());
}

}  // namespace
