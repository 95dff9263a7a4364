// The EAP-FAST PAC store: most recently used order, the 30-PAC limit, the file image, the
// reader's bounds, and a file that stays 0600 and whole when a write fails.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "keysmith_pacstore.h"
#include "temp_root.h"

namespace {

using vexa_test::slurp;
using vexa_test::spit;

SuppBuffer Buf(const std::string& s) { return SuppBuffer(s.data(), uint32_t(s.size())); }
std::string Str(const SuppBuffer& b) {
    return std::string(reinterpret_cast<const char*>(b.Data()), b.Length());
}

std::string Le16(uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; }
std::string Tlv(uint16_t type, const std::string& value) {
    return Le16(type) + Le16(uint16_t(value.size())) + value;
}
std::string Num(uint16_t type, int32_t v) {
    return Tlv(type, std::string{char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF),
                                 char((v >> 24) & 0xFF)});
}
std::string Record(uint16_t type, const std::string& fields) {
    return Le16(type) + Le16(uint16_t(fields.size())) + fields;
}

class PacStoreTest : public ::testing::Test {
  protected:
    vexa_test::TempRoot root{"pacs"};
    std::string path = root / "/voice/eap-fast-pacs";
    PacStore store{path};

    // The identities of the queue, head first ("-" for none).
    static std::vector<std::string> Order(const PacStore& s) {
        std::vector<std::string> out;
        for (const auto& p : s.Queue()) out.push_back(p->pszIdentity.Get() ? p->pszIdentity.Get() : "-");
        return out;
    }
};

TEST_F(PacStoreTest, FileImageIsTheRecordLayout) {
    store.CachePac("alice", Buf("AID1"), Buf("opaque-pac"), 77);
    store.CachePac(nullptr, Buf("AID2"), Buf("p2"), -1);
    const std::string expected =
        Record(1, Tlv(2, "AID2") + Tlv(3, "p2") + Num(4, -1) + Num(5, 0) + Num(6, 0)) +
        Record(1,
               Tlv(1, "alice") + Tlv(2, "AID1") + Tlv(3, "opaque-pac") + Num(4, 77) + Num(5, 0) + Num(6, 0));
    EXPECT_EQ(slurp(path), expected);
    // 40 bytes and the three lengths; a PAC without identity has no identity field.
    EXPECT_EQ(expected.size(), (36 + 4 + 2) + (40 + 5 + 4 + 10u));
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(store.Changed());

    // A fresh store reads it back in the same order, with every field.
    PacStore again(path);
    PACDATA* p = again.FindCachedPac("alice", Buf("AID1"));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Str(p->pPAC), "opaque-pac");
    EXPECT_EQ(p->tExpiration, 77);
    EXPECT_EQ(Order(again), (std::vector<std::string>{"alice", "-"}));
    // The hit moved to the head, so the file was written again in the new order.
    EXPECT_EQ(slurp(path).substr(4, 9), Tlv(1, "alice"));
}

TEST_F(PacStoreTest, LookupRules) {
    store.CachePac(nullptr, Buf("A"), Buf("any-identity"), 0);
    store.CachePac("bob", Buf("B"), Buf("bobs"), 0);
    store.CachePac("carol", Buf("C"), Buf(""), 0);  // an empty PAC is never found
    struct Case {
        const char* identity;
        const char* aid;
        const char* pac;  // null: no match
    };
    const Case cases[] = {
        {"someone", "A", "any-identity"}, {nullptr, "A", "any-identity"}, {"bob", "B", "bobs"},
        {nullptr, "B", nullptr},          {"eve", "B", nullptr},          {"bob", "A", "any-identity"},
        {"carol", "C", nullptr},          {"bob", "BB", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.identity ? c.identity : "(none)") + "/" + c.aid);
        PACDATA* p = store.FindCachedPac(c.identity, Buf(c.aid));
        if (c.pac == nullptr) {
            EXPECT_EQ(p, nullptr);
        } else {
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(Str(p->pPAC), c.pac);
            EXPECT_EQ(p, store.Queue().front().get()) << "a hit becomes the head";
        }
    }
}

TEST_F(PacStoreTest, ReplacingKeepsTheOthersAndTheLimitDropsTheOldest) {
    for (int i = 0; i < 30; ++i) store.CachePac(("u" + std::to_string(i)).c_str(), Buf("A"), Buf("pac"), i);
    ASSERT_EQ(store.Count(), 30u);
    store.CachePac("u5", Buf("A"), Buf("new"), 99);  // replaces, nobody leaves
    EXPECT_EQ(store.Count(), 30u);
    EXPECT_EQ(Order(store).front(), "u5");
    EXPECT_EQ(Str(store.FindInQueue("u5", Buf("A"))->pPAC), "new");
    EXPECT_NE(store.FindInQueue("u0", Buf("A")), nullptr);  // u0 is now the head
    store.CachePac("u30", Buf("A"), Buf("pac"), 0);         // the 31st pushes out the least recent: u1
    EXPECT_EQ(store.Count(), 30u);
    EXPECT_EQ(store.FindInQueue("u1", Buf("A")), nullptr);

    PacStore again(path);
    ASSERT_EQ(again.ReadFile(), 0);
    EXPECT_EQ(again.Count(), 30u);
}

TEST_F(PacStoreTest, TwentyFromTheFileLeaveRoomForTen) {
    for (int i = 0; i < 20; ++i) store.CachePac(("f" + std::to_string(i)).c_str(), Buf("A"), Buf("pac"), 0);
    PacStore again(path);
    for (int i = 0; i < 10; ++i) again.CachePac(("n" + std::to_string(i)).c_str(), Buf("A"), Buf("pac"), 0);
    EXPECT_EQ(again.Count(), 30u);
    EXPECT_NE(again.FindInQueue("f0", Buf("A")), nullptr);  // the oldest is still there
    again.CachePac("n10", Buf("A"), Buf("pac"), 0);
    EXPECT_EQ(again.Count(), 30u);
    EXPECT_EQ(again.FindInQueue("f1", Buf("A")), nullptr);  // f0 was used, f1 was the least recent
}

TEST_F(PacStoreTest, ReaderStaysInsideTheImage) {
    const std::string good = Record(1, Tlv(2, "A") + Tlv(3, "pac"));
    struct Case {
        const char* what;
        std::string file;
        std::vector<std::string> identities;  // read back, in order
    };
    const std::string long_id(150, 'i');
    const Case cases[] = {
        {"four bytes", Record(1, ""), {}},
        {"long identity keeps 99",
         Record(1, Tlv(1, long_id) + Tlv(2, "A") + Tlv(3, "p")),
         {std::string(99, 'i')}},
        {"unknown header type skipped by its length", Record(7, Tlv(2, "Z") + Tlv(3, "z")) + good, {"-"}},
        {"empty header passed", Record(1, "") + good, {"-"}},
        {"record without known fields skipped",
         Record(1, Tlv(9, "x")) + Record(1, Tlv(1, "x") + Tlv(2, "A") + Tlv(3, "q")),
         {"x"}},
        {"field reaching past the file", Record(1, Tlv(1, "y") + Le16(3) + Le16(500) + "short"), {"y"}},
        {"header length past the file", Le16(1) + Le16(9000) + Tlv(1, "z") + Tlv(2, "A"), {"z"}},
        {"unknown field ends the walk", Record(1, Tlv(1, "w") + Tlv(8, "?") + Tlv(3, "lost")), {"w"}},
        {"short number ignored", Record(1, Tlv(1, "v") + Tlv(5, "ab") + Tlv(2, "A")), {"v"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        spit(path, c.file);
        PacStore s(path);
        EXPECT_EQ(s.ReadFile(), 0);
        EXPECT_EQ(Order(s), c.identities);
        EXPECT_FALSE(s.Changed());
    }
    ::unlink(path.c_str());
    PacStore missing(path);
    EXPECT_EQ(missing.ReadFile(), -1);
    EXPECT_EQ(missing.FindCachedPac("a", Buf("A")), nullptr);
}

// A FIFO at the PAC file's path is not waited on: the store reads as empty, and the next PAC
// stored replaces the FIFO with the file.
TEST_F(PacStoreTest, AFifoAtThePathReadsAsNoFile) {
    std::string out;
    EXPECT_TRUE(vexa_test::returns_despite_fifo(path, [&] {
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(store.FindCachedPac("a", Buf("A")), nullptr);
        out = ::testing::internal::GetCapturedStdout();
    }));
    EXPECT_NE(out.find("PAC file " + path + " is not a regular file, not read\n"), std::string::npos) << out;
    store.CachePac("a", Buf("A"), Buf("pac"), 0);
    PacStore again(path);
    ASSERT_EQ(again.ReadFile(), 0);
    EXPECT_EQ(Order(again), std::vector<std::string>{"a"});
}

TEST_F(PacStoreTest, TheQueueInMemoryIsNotReadAgain) {
    store.CachePac("a", Buf("A"), Buf("pac"), 0);
    spit(path, Record(1, Tlv(1, "other") + Tlv(2, "A") + Tlv(3, "x")));
    EXPECT_EQ(store.FindCachedPac("other", Buf("A")), nullptr);
    EXPECT_NE(store.FindCachedPac("a", Buf("A")), nullptr);
}

TEST_F(PacStoreTest, AFailedWriteLeavesTheOldFileAndTriesAgain) {
    store.CachePac("a", Buf("A"), Buf("first"), 0);
    const std::string before = slurp(path);
    // Something in the way of the temporary file: the write fails before the rename.
    ASSERT_EQ(::mkdir((path + ".new").c_str(), 0700), 0);
    store.CachePac("b", Buf("B"), Buf("second"), 0);
    EXPECT_TRUE(store.Changed());
    EXPECT_EQ(slurp(path), before);
    EXPECT_EQ(store.Count(), 2u);
    ASSERT_EQ(::rmdir((path + ".new").c_str()), 0);
    EXPECT_NE(store.FindCachedPac("a", Buf("A")), nullptr);  // the next change writes again
    EXPECT_FALSE(store.Changed());
    PacStore again(path);
    ASSERT_EQ(again.ReadFile(), 0);
    EXPECT_EQ(again.Count(), 2u);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(PacStoreTest, TheImageIsCutAfterTheLastRecordThatFits) {
    const std::string big(4000, 'P');
    for (int i = 0; i < 5; ++i) store.CachePac(("b" + std::to_string(i)).c_str(), Buf("A"), Buf(big), 0);
    PacStore again(path);
    ASSERT_EQ(again.ReadFile(), 0);
    EXPECT_EQ(Order(again), (std::vector<std::string>{"b4", "b3", "b2"}));  // 3 × 4047 bytes fit 15000
    EXPECT_EQ(store.Count(), 5u);
}

}  // namespace
