#include "collections/dcfPrimitiveArray.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collections/dcfArray.h"
#include "dcf/dcfAutoPtr.h"
#include "dcf/dcfEndian.h"
#include "dcf/dcfRefCount.h"
#include "dcf/dcfcom.h"
#include "dcfWipeProbe.h"
#include "strings/dcfStringHolder.h"

namespace {

using Bytes = std::vector<byte>;

Bytes Contents(const dcfPrimitiveArrayBase<byte>& a) { return Bytes(a.GetData(), a.GetData() + a.GetSize()); }

TEST(dcfPrimitiveArray, ReserveDoublesFromAnExactFirstBlock) {
    struct Step {
        uint32_t reserve;
        uint32_t capacity;
    };
    const Step steps[] = {{5, 5}, {6, 10}, {3, 10}, {21, 40}, {40, 40}, {41, 80}};
    dcfPrimitiveArray<byte> a;
    EXPECT_EQ(a.GetData(), nullptr);
    for (const Step& s : steps) {
        a.Reserve(s.reserve);
        EXPECT_EQ(a.GetCapacity(), s.capacity) << "Reserve(" << s.reserve << ")";
        EXPECT_EQ(a.GetSize(), 0u);
    }
}

TEST(dcfPrimitiveArray, SizesBeyond32BitsAreRefused) {
    struct Case {
        uint32_t capacity, wanted;
        bool refused;
        uint32_t grown;
    };
    const Case cases[] = {
        {0, 0xFFFFFFFFu, false, 0xFFFFFFFFu},            // the first block is exact
        {0x40000000u, 0x80000000u, false, 0x80000000u},  // the last doubling that fits
        {0x80000000u, 0x80000001u, true, 0},             // doubling would wrap to 0
        {0x7FFFFFFFu, 0xFFFFFFFFu, true, 0},             // 0xFFFFFFFE, then wrap
    };
    for (const Case& c : cases) {
        if (c.refused) {
            EXPECT_THROW(dcfArrayDetail::GrowCapacity(c.capacity, c.wanted), dcfRangeException) << c.capacity;
        } else {
            EXPECT_EQ(dcfArrayDetail::GrowCapacity(c.capacity, c.wanted), c.grown);
        }
    }
    // An append whose new size wraps is refused before anything is touched.
    byte foreign[4] = {1, 2, 3, 4};
    dcfPrimitiveArray<byte> a;
    a.Attach(foreign, 0xFFFFFFF0u);  // a view claiming a huge size; never read
    const byte more[32] = {};
    EXPECT_THROW(a.Append(more, 32), dcfRangeException);
    EXPECT_EQ(a.GetSize(), 0xFFFFFFF0u);
    EXPECT_EQ(a.GetData(), foreign);
    a.Detach();
}

TEST(dcfPrimitiveArray, SizeAssignAndAppend) {
    dcfPrimitiveArray<byte> a;
    a.SetSize(4, 0xFF);
    EXPECT_EQ(Contents(a), Bytes(4, 0xFF));
    a.SetSize(6, 0x11);  // only the new bytes take the fill
    EXPECT_EQ(Contents(a), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x11, 0x11}));
    a.SetSize(2);
    EXPECT_EQ(a.GetSize(), 2u);
    EXPECT_EQ(a.GetCapacity(), 8u);  // shrinking never reallocates

    const uint32_t capacity = a.GetCapacity();
    byte* block = a.GetData();
    a.Assign(nullptr, 0);
    EXPECT_EQ(a.GetSize(), 0u);
    EXPECT_EQ(a.GetCapacity(), capacity);
    EXPECT_EQ(a.GetData(), block);

    const byte abc[] = {'a', 'b', 'c'};
    a.Assign(abc, 3);
    a.Append(abc, 2);
    a.Add('z');
    EXPECT_EQ(Contents(a), (Bytes{'a', 'b', 'c', 'a', 'b', 'z'}));

    dcfPrimitiveArray<byte> copy(a);
    EXPECT_TRUE(copy == a);
    EXPECT_NE(copy.GetData(), a.GetData());
}

// Operations whose source is the array's own data: each must give the same result on a
// plain and on a wiping array, and (under the address sanitizer) read no freed block.
TEST(dcfPrimitiveArray, OwnDataAsSourceIsSafe) {
    struct Case {
        const char* name;
        void (*plain)(dcfPrimitiveArray<byte>&);
        void (*secure)(dcfSecureByteArray&);
        Bytes want;
    };
    const Case cases[] = {
        {"self-assignment",
         [](dcfPrimitiveArray<byte>& a) {
             const dcfPrimitiveArray<byte>& self = a;
             a = self;
         },
         [](dcfSecureByteArray& a) {
             const dcfSecureByteArray& self = a;
             a = self;
         },
         Bytes{1, 2, 3, 4}},
        {"assign from own tail", [](dcfPrimitiveArray<byte>& a) { a.Assign(a.GetData() + 1, 3); },
         [](dcfSecureByteArray& a) { a.Assign(a.GetData() + 1, 3); }, Bytes{2, 3, 4}},
        {"append own data past capacity",
         [](dcfPrimitiveArray<byte>& a) { a.Append(a.GetData(), a.GetSize()); },
         [](dcfSecureByteArray& a) { a.Append(a.GetData(), a.GetSize()); }, Bytes{1, 2, 3, 4, 1, 2, 3, 4}},
        {"append own data within capacity",
         [](dcfPrimitiveArray<byte>& a) {
             a.Reserve(8);
             a.Append(a.GetData() + 1, 2);
         },
         [](dcfSecureByteArray& a) {
             a.Reserve(8);
             a.Append(a.GetData() + 1, 2);
         },
         Bytes{1, 2, 3, 4, 2, 3}},
        {"add own element past capacity", [](dcfPrimitiveArray<byte>& a) { a.Add(*a.ElementAt(2)); },
         [](dcfSecureByteArray& a) {
             const byte* e = a.ElementAt(2);
             a.Append(e, 1);
         },
         Bytes{1, 2, 3, 4, 3}},
    };
    const byte start[] = {1, 2, 3, 4};
    for (const Case& c : cases) {
        dcfPrimitiveArray<byte> plain(start, 4);  // capacity 4: any growth replaces the block
        dcfSecureByteArray secure(start, 4);
        c.plain(plain);
        c.secure(secure);
        EXPECT_EQ(Contents(plain), c.want) << c.name;
        EXPECT_EQ(Contents(secure), c.want) << c.name;
    }
}

TEST(dcfPrimitiveArray, ByteOrderAndEquality) {
    struct Case {
        Bytes a, b;
        bool less, equal;
    };
    const Case cases[] = {
        {{1, 2}, {1, 2, 3}, true, false},      // a proper prefix sorts first
        {{1, 2, 3}, {1, 2}, false, false},     //
        {{1, 3}, {1, 2, 3}, false, false},     // a greater byte decides before the length
        {{1, 2, 3}, {1, 3}, true, false},      //
        {{}, {0}, true, false},                // the empty array comes first
        {{0}, {}, false, false},               //
        {{}, {}, false, true},                 // two empty arrays are equal, neither is less
        {{9, 9}, {9, 9}, false, true},         //
        {{1, 2, 4}, {1, 2, 3}, false, false},  //
    };
    for (const Case& c : cases) {
        dcfPrimitiveArray<byte> a(c.a.data(), uint32_t(c.a.size()));
        dcfPrimitiveArray<byte> b(c.b.data(), uint32_t(c.b.size()));
        EXPECT_EQ(a < b, c.less) << testing::PrintToString(c.a) << " < " << testing::PrintToString(c.b);
        EXPECT_EQ(a == b, c.equal) << testing::PrintToString(c.a) << " == " << testing::PrintToString(c.b);
    }
}

TEST(dcfPrimitiveArray, IntersectAndExcludeKeepOrder) {
    struct Case {
        std::vector<int> a, b, intersect, exclude;
    };
    const Case cases[] = {
        {{1, 2, 3, 4}, {4, 2}, {2, 4}, {1, 3}},
        {{5, 5, 6}, {5}, {5, 5}, {6}},
        {{1, 2}, {}, {}, {1, 2}},
        {{}, {1}, {}, {}},
    };
    for (const Case& c : cases) {
        dcfPrimitiveArray<int> other(c.b.data(), uint32_t(c.b.size()));
        dcfPrimitiveArray<int> x(c.a.data(), uint32_t(c.a.size())), y(c.a.data(), uint32_t(c.a.size()));
        x.Intersect(other);
        y.Exclude(other);
        EXPECT_EQ(std::vector<int>(x.GetData(), x.GetData() + x.GetSize()), c.intersect);
        EXPECT_EQ(std::vector<int>(y.GetData(), y.GetData() + y.GetSize()), c.exclude);
    }
    dcfPrimitiveArray<int> self;
    for (int v : {3, 1, 3}) self.Add(v);
    self.Intersect(self);
    EXPECT_EQ(self.GetSize(), 3u);
    EXPECT_TRUE(self.Contains(1));
    self.Exclude(self);
    EXPECT_EQ(self.GetSize(), 0u);
}

constexpr byte kSecret = 0x5A;

// Shrinking and clearing zero the dropped bytes in place: they stay inside the block.
TEST(dcfSecureByteArray, DroppedBytesAreZeroInTheBlock) {
    const Bytes secret(8, kSecret);
    dcfSecureByteArray a(secret.data(), 8);
    a.SetSize(3);
    EXPECT_EQ(Bytes(a.GetData() + 3, a.GetData() + 8), Bytes(5, 0));
    EXPECT_EQ(Contents(a), Bytes(3, kSecret));
    a.Clear();
    EXPECT_EQ(Bytes(a.GetData(), a.GetData() + 8), Bytes(8, 0));
    a.Assign(secret.data(), 8);
    a.Assign(secret.data(), 2);  // Assign starts from an empty array
    EXPECT_EQ(Bytes(a.GetData() + 2, a.GetData() + 8), Bytes(6, 0));
}

// Blocks that the wiping containers give back hold no secret byte; the same steps on the
// plain containers do leak, which shows the probe sees what it should.
TEST(dcfSecureByteArray, FreedBlocksHoldNoSecret) {
    if (!dcftest::ArrayNewSeam()) GTEST_SKIP() << "no seam on array new in this build";
    struct Case {
        const char* name;
        void (*run)();
        bool wipes;
    };
    static const Bytes secret(16, kSecret);
    const Case cases[] = {
        {"secure array: growth and destruction",
         [] {
             dcfSecureByteArray a(secret.data(), 16);
             a.Append(secret.data(), 16);  // replaces the block
         },
         true},
        {"secure array: assignment over a smaller block",
         [] {
             dcfSecureByteArray a(secret.data(), 4);
             dcfSecureByteArray big(secret.data(), 16);
             a = big;
         },
         true},
        {"secure wide array: destruction",
         [] {
             const wchar_t text[] = {0x5A5A5A5A, 0x5A5A5A5A};
             dcfSecureWideArray w(text, 2);
             w.SetSize(40);  // growth
         },
         true},
        {"secure string holder: replacement and destruction",
         [] {
             dcfSecureStringHolder h("ZZZZZZZZ");  // 'Z' is 0x5A
             h = "other";
             h = "ZZZZ";
         },
         true},
        {"plain array: growth and destruction",
         [] {
             dcfPrimitiveArray<byte> a(secret.data(), 16);
             a.Append(secret.data(), 16);
         },
         false},
        {"plain string holder", [] { dcfStringHolder h("ZZZZZZZZ"); }, false},
    };
    for (const Case& c : cases) {
        dcftest::WipeProbe probe(kSecret);
        c.run();
        EXPECT_GT(probe.Freed(), 0u) << c.name;
        if (c.wipes)
            EXPECT_EQ(probe.Leaked(), 0u) << c.name;
        else
            EXPECT_GT(probe.Leaked(), 0u) << c.name;
    }
}

// An element that records what happens to it.
struct Traced {
    static std::string log;
    int id;
    explicit Traced(int i) : id(i) {}
    Traced(const Traced& o) : id(o.id) { log += "c" + std::to_string(id); }
    ~Traced() { log += "d" + std::to_string(id); }
};
std::string Traced::log;

TEST(dcfArray, SetSizeCopiesThePrototypeAndDestroysFromTheEnd) {
    Traced::log.clear();
    {
        dcfArray<Traced> a;
        Traced proto(7);
        a.SetSize(3, proto);
        EXPECT_EQ(Traced::log, "c7c7c7");
        a.ElementAt(1)->id = 2;
        a.ElementAt(2)->id = 3;
        Traced::log.clear();
        a.SetSize(1, proto);
        EXPECT_EQ(Traced::log, "d3d2");
        EXPECT_EQ(a.GetCapacity(), 3u);
        Traced::log.clear();
        a.Add(*a.ElementAt(0));  // the source is an element of the array itself
        a.Add(Traced(9));
        EXPECT_EQ(a.ElementAt(1)->id, 7);
        Traced::log.clear();
    }
    // The prototype goes first (declared last), then the elements, the last one first.
    EXPECT_EQ(Traced::log, "d7d9d7d7");
}

class Counted : public dcfRefCount {
  public:
    explicit Counted(std::string* log, char name) : m_log(log), m_name(name) {}
    int32_t Release() override {
        *m_log += m_name;
        return dcfRefCount::Release();
    }

  private:
    std::string* m_log;
    char m_name;
};

TEST(dcfArray, CountedPointersKeepOneReferenceAcrossGrowth) {
    std::string released;
    Counted* objects[] = {new Counted(&released, 'a'), new Counted(&released, 'b'),
                          new Counted(&released, 'c')};
    {
        dcfArray<dcfComPtr<Counted>> list;
        for (Counted* o : objects) list.Add(dcfComPtr<Counted>(o));  // the temporary's reference is dropped
        released.clear();
        for (Counted* o : objects) EXPECT_EQ(o->GetRefCount(), 2);
    }
    EXPECT_EQ(released, "cba");
    for (Counted* o : objects) {
        EXPECT_EQ(o->GetRefCount(), 1);
        o->Release();
    }
}

struct Owned {
    static int deleted;
    ~Owned() { ++deleted; }
};
int Owned::deleted = 0;

TEST(dcfAutoPtr, AssignmentMovesOwnership) {
    Owned::deleted = 0;
    Owned* raw = new Owned;
    {
        dcfAutoPtr<Owned> a;
        {
            dcfAutoPtr<Owned> b(raw);
            a = b;
            EXPECT_EQ(b.Get(), raw);  // the giver keeps its pointer but no longer owns it
            dcfAutoPtr<Owned>& self = a;
            a = self;
            EXPECT_EQ(a.Get(), raw);
        }
        EXPECT_EQ(Owned::deleted, 0);
    }
    EXPECT_EQ(Owned::deleted, 1);

    dcfAutoPtr<Owned> c(new Owned);
    Owned* p = c.release();
    { dcfAutoPtr<Owned> d(c); }
    EXPECT_EQ(Owned::deleted, 1);
    delete p;
}

TEST(dcfEndian, ReadersAndWriters) {
    struct Case {
        const char* name;
        void (*write)(byte*);
        Bytes want;
    };
    const Case cases[] = {
        {"StoreBigEndian16", [](byte* p) { dcfStoreBigEndian16(p, 0x1234); }, {0x12, 0x34}},
        {"WriteBigEndian32", [](byte* p) { dcfWriteBigEndian32(p, 0x11223344); }, {0x11, 0x22, 0x33, 0x44}},
        {"HostToNet16", [](byte* p) { dcfHostToNet16(p, 0xA1B2); }, {0xA1, 0xB2}},
        {"WriteLittleEndian16", [](byte* p) { dcfWriteLittleEndian16(p, 0x1234); }, {0x34, 0x12}},
        {"WriteLittleEndian32",
         [](byte* p) { dcfWriteLittleEndian32(p, 0x11223344); },
         {0x44, 0x33, 0x22, 0x11}},
    };
    for (const Case& c : cases) {
        byte buf[5] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
        c.write(buf + 1);  // no alignment needed
        EXPECT_EQ(Bytes(buf + 1, buf + 1 + c.want.size()), c.want) << c.name;
        EXPECT_EQ(buf[0], 0xEE) << c.name;
    }
    const byte be[] = {0x00, 0x00, 0x01, 0x00, 0xFF, 0xFE};
    EXPECT_EQ(dcfReadBigEndian32(be), 256u);
    EXPECT_EQ(dcfReadBigEndian16(be + 4), 0xFFFEu);
    EXPECT_EQ(dcfNetToHost16(be + 3), 0x00FFu);  // odd address

    const uint32_t in = 0x11223344;
    uint32_t out = 0;
    dcfSwapBytes32(&in, &out);
    EXPECT_EQ(out, 0x44332211u);
    dcfStoreBigEndian32(&out, &in);
    EXPECT_EQ(dcfReadBigEndian32(&out), 0x11223344u);

    struct Record {
        dcfBigEndian16Triple t;
        dcfLittleEndian32 l;
    } r;
    r.t.m_third = 0xABCD;
    r.l = 0x01020304;
    const byte* raw = reinterpret_cast<const byte*>(&r);
    EXPECT_EQ(Bytes(raw + 4, raw + 10), (Bytes{0xAB, 0xCD, 0x04, 0x03, 0x02, 0x01}));
    EXPECT_EQ(uint16_t(r.t.m_third), 0xABCD);
    EXPECT_FALSE(dcfFlag());
}

}  // namespace
