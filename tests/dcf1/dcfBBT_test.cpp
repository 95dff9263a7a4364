#include "collections/dcfBBT.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "../../vzSupp/inc/vzPMKSA.h"
#include "dcfBBTCounted.h"

namespace {

// An element in one tree, keyed by an int.
struct Item : dcfBBTNode<dcfBBTNull> {
    explicit Item(int i = 0, int k = 0) : id(i), key(k) {}
    static const int* GetKey(const Item* p, dcfBBTNull) { return &p->key; }
    int id;
    int key;
};
int CompareInt(const int* a, const int* b) { return *a < *b ? -1 : (*a > *b ? 1 : 0); }
using IntTree = dcfBBT<dcfBBTNull, int, Item, Item, CompareInt>;

// An element of a counted tree.
struct Slot : dcfBBTCountedBase<Slot> {
    explicit Slot(int i = 0) : id(i) {}
    int id;
};

// Checks the links, side flags, balances (and counts) of the subtree under n; returns its
// height and adds its size.
template <class HEAD, class NODE, bool COUNTED>
int CheckSubtree(HEAD* n, HEAD* parent, uint8_t side, size_t* size) {
    if (n == nullptr) return 0;
    NODE* node = static_cast<NODE*>(n);
    EXPECT_EQ(node->m_pUp, parent);
    EXPECT_EQ(node->m_nSide, side);
    size_t left = 0, right = 0;
    const int hl = CheckSubtree<HEAD, NODE, COUNTED>(node->m_pLeft, n, 0, &left);
    const int hr = CheckSubtree<HEAD, NODE, COUNTED>(node->m_pRight, n, 1, &right);
    EXPECT_EQ(node->m_nBalance, hr - hl);
    EXPECT_LE(std::abs(hr - hl), 1);
    if constexpr (COUNTED) {
        EXPECT_EQ(node->m_nCount, left);
    }
    *size += left + right + 1;
    return 1 + std::max(hl, hr);
}

// The root of the tree that holds n: the node whose parent is the header.
template <class HEAD>
HEAD* RootOf(HEAD* n) {
    while (n->m_pUp->m_pUp != n->m_pUp) n = n->m_pUp;
    return n;
}

template <class HEAD, class NODE, bool COUNTED>
void CheckTree(NODE* first, size_t expectedSize) {
    if (first == nullptr) {
        EXPECT_EQ(expectedSize, 0u);
        return;
    }
    HEAD* root = RootOf<HEAD>(first);
    size_t size = 0;
    CheckSubtree<HEAD, NODE, COUNTED>(root, root->m_pUp, 0, &size);
    EXPECT_EQ(size, expectedSize);
}

// Long random sequences of insertions and removals against an ordered set: the tree stays
// balanced, walks in key order with the newest of equal keys first, and finds the first of
// equal keys.
TEST(dcfBBT, StaysBalancedAndOrderedUnderRandomUse) {
    constexpr int kItems = 200, kKeys = 40, kSteps = 20000;
    std::mt19937 rng(20240611);
    IntTree tree;
    std::vector<std::unique_ptr<Item>> items;
    std::vector<int64_t> stamp(kItems, 0);  // insertion order of the items in the tree
    for (int i = 0; i < kItems; ++i) items.push_back(std::make_unique<Item>(i, int(rng() % kKeys)));
    // (key, newest first, id)
    std::set<std::tuple<int, int64_t, int>> oracle;
    int64_t clock = 0;

    for (int step = 0; step < kSteps; ++step) {
        const int i = int(rng() % kItems);
        Item* item = items[i].get();
        if (!item->InTree()) {
            stamp[i] = ++clock;
            tree.Insert(item);
            oracle.emplace(item->key, -stamp[i], i);
        } else {
            oracle.erase({item->key, -stamp[i], i});
            if (rng() % 3 == 0) {
                // Destroying an element takes it out of its tree.
                const int key = int(rng() % kKeys);
                items[i] = std::make_unique<Item>(i, key);
            } else {
                tree.Remove(item);
                item->key = int(rng() % kKeys);
            }
        }
        CheckTree<dcfBBTHeader<dcfBBTNull>, dcfBBTBase<dcfBBTNull>, false>(tree.GetFirst(), oracle.size());
        std::vector<int> walk, want;
        for (Item* p = tree.GetFirst(); p != nullptr; p = tree.GetNext(p)) walk.push_back(p->id);
        for (const auto& e : oracle) want.push_back(std::get<2>(e));
        ASSERT_EQ(walk, want) << "step " << step;
        if (step % 50 == 0) {
            for (int key = 0; key < kKeys; ++key) {
                auto it = oracle.lower_bound({key, INT64_MIN, 0});
                const Item* found = tree.Find(&key);
                if (it == oracle.end() || std::get<0>(*it) != key)
                    EXPECT_EQ(found, nullptr) << key;
                else
                    EXPECT_EQ(found, items[std::get<2>(*it)].get()) << key;
            }
        }
    }
}

TEST(dcfBBT, EqualKeysComeNewestFirst) {
    IntTree tree;
    EXPECT_EQ(tree.GetFirst(), nullptr);
    const int five = 5;
    EXPECT_EQ(tree.Find(&five), nullptr);
    Item a(1, 5), b(2, 5), c(3, 5), low(4, 1), high(5, 9);
    for (Item* p : {&a, &low, &b, &high, &c}) tree.Insert(p);
    EXPECT_EQ(tree.Find(&five), &c);
    std::vector<int> order;
    for (Item* p = tree.GetNext(nullptr); p != nullptr; p = tree.GetNext(p)) order.push_back(p->id);
    EXPECT_EQ(order, (std::vector<int>{4, 3, 2, 1, 5}));
    EXPECT_EQ(tree.GetNext(&high), nullptr);

    // InsertAt places by position and ignores keys.
    Item first(6, 100), before(7, -100);
    tree.Remove(&high);
    tree.InsertAt(&high, nullptr);
    tree.InsertAt(&first, &low);
    tree.InsertAt(&before, &high);
    order.clear();
    for (Item* p = tree.GetFirst(); p != nullptr; p = tree.GetNext(p)) order.push_back(p->id);
    EXPECT_EQ(order, (std::vector<int>{6, 4, 3, 2, 1, 7, 5}));
}

// A certificate-store style element: one tree, keyed by a byte array.
struct Thumb : dcfBBTNode<dcfBBTNull> {
    Thumb(std::initializer_list<byte> k) : key(std::data(k), uint32_t(k.size())) {}
    static const dcfPrimitiveArray<byte>* GetKey(const Thumb* p, dcfBBTNull) { return &p->key; }
    dcfPrimitiveArray<byte> key;
};
// A key-cache style element indexed by a byte-array base, found through a view.
struct Mkcid : dcfBBTNode<dcfNull<0>> {
    Mkcid(std::initializer_list<byte> k) : id(std::data(k), uint32_t(k.size())) {}
    static const dcfPrimitiveArrayBase<byte>* GetKey(const Mkcid* p, dcfNull<0>) { return &p->id; }
    dcfPrimitiveArray<byte> id;
};

TEST(dcfBBT, ByteArrayKeysSortPrefixFirst) {
    dcfBBT<dcfBBTNull, dcfPrimitiveArray<byte>, Thumb> tree;
    Thumb k123{1, 2, 3}, empty{}, k12{1, 2}, k124{1, 2, 4}, k0{0};
    for (Thumb* p : {&k123, &empty, &k12, &k124, &k0}) tree.Insert(p);
    std::vector<Thumb*> order;
    for (Thumb* p = tree.GetFirst(); p != nullptr; p = tree.GetNext(p)) order.push_back(p);
    EXPECT_EQ(order, (std::vector<Thumb*>{&empty, &k0, &k12, &k123, &k124}));

    dcfBBT<dcfNull<0>, dcfPrimitiveArrayBase<byte>, Mkcid> index;
    Mkcid m1{9, 9}, m2{9, 9, 1};
    index.Insert(&m2);
    index.Insert(&m1);
    byte wanted[] = {9, 9, 1};
    dcfPrimitiveArrayBase<byte> view(wanted, 3);
    EXPECT_EQ(index.Find(&view), &m2);
    view.Detach();
    view.Attach(wanted, 1);
    EXPECT_EQ(index.Find(&view), nullptr);
    view.Detach();
}

TEST(dcfBBT, TreeAndElementsMayGoInEitherOrder) {
    auto items = std::make_unique<Item[]>(7);
    {
        IntTree tree;
        for (int i = 0; i < 7; ++i) {
            items[i].key = i;
            tree.Insert(&items[i]);
        }
        items.reset();  // elements first: each takes itself out, the tree stays empty and valid
        EXPECT_EQ(tree.GetFirst(), nullptr);
    }
    std::vector<Item> survivors(5);
    {
        IntTree tree;
        for (auto& s : survivors) tree.Insert(&s);
    }
    for (auto& s : survivors) EXPECT_FALSE(s.InTree());  // and destroying them touches no tree
}

struct Deleted : dcfBBTNode<dcfBBTNull> {
    static int count;
    int key = 0;
    ~Deleted() { ++count; }
    static const int* GetKey(const Deleted* p, dcfBBTNull) { return &p->key; }
};
int Deleted::count = 0;

TEST(dcfBBT, AutoDeleteFreesEveryElement) {
    Deleted::count = 0;
    dcfBBT<dcfBBTNull, int, Deleted, Deleted, CompareInt> tree;
    dcfBBTCounted<Slot> counted;
    {
        dcfBBTAutoDelete<decltype(tree)> owner(&tree);
        dcfBBTAutoDelete<dcfBBTCounted<Slot>> owner2(&counted);
        for (int i = 0; i < 10; ++i) {
            auto* d = new Deleted;
            d->key = i % 3;
            tree.Insert(d);
            counted.InsertAt(new Slot(i));
        }
    }
    EXPECT_EQ(Deleted::count, 10);
    EXPECT_EQ(tree.GetFirst(), nullptr);
    EXPECT_EQ(counted.GetCount(), 0u);
}

TEST(dcfBBT, MisuseStopsTheProcess) {
    EXPECT_DEATH(
        {
            IntTree tree;
            Item a;
            tree.Insert(&a);
            tree.Insert(&a);
        },
        "Assertion `p->m_pUp == NULL' failed");
    EXPECT_DEATH(
        {
            IntTree tree;
            Item a;
            tree.Remove(&a);
        },
        "Assertion `pRemove->m_pUp != NULL' failed");
}

// Appends, removals from anywhere and re-insertions of removed nodes against a vector:
// GetAt is exact at every position and every count equals its left subtree's size.
TEST(dcfBBTCounted, PositionsStayExactUnderRandomUse) {
    constexpr int kSlots = 150, kSteps = 15000;
    std::mt19937 rng(7);
    dcfBBTCounted<Slot> tree;
    std::vector<std::unique_ptr<Slot>> slots;
    for (int i = 0; i < kSlots; ++i) slots.push_back(std::make_unique<Slot>(i));
    std::vector<int> oracle;
    for (int step = 0; step < kSteps; ++step) {
        const int i = int(rng() % kSlots);
        if (!slots[i]->InTree()) {
            tree.InsertAt(slots[i].get());  // often a node removed earlier, with a stale count
            oracle.push_back(i);
        } else {
            oracle.erase(std::find(oracle.begin(), oracle.end(), i));
            if (rng() % 4 == 0)
                slots[i] = std::make_unique<Slot>(i);
            else
                tree.Remove(slots[i].get());
        }
        ASSERT_EQ(tree.GetCount(), oracle.size());
        CheckTree<dcfBBTCountedHeader<Slot>, dcfBBTCountedBase<Slot>, true>(tree.GetFirst(), oracle.size());
        for (size_t pos = 0; pos < oracle.size(); ++pos)
            ASSERT_EQ(tree.GetAt(uint32_t(pos)), slots[oracle[pos]].get())
                << "step " << step << " pos " << pos;
        ASSERT_EQ(tree.GetAt(uint32_t(oracle.size())), nullptr);
    }
}

TEST(dcfBBTCounted, ANodeInsertedAgainCountsRight) {
    dcfBBTCounted<Slot> tree;
    Slot a(1), b(2), c(3);
    for (Slot* s : {&a, &b, &c}) tree.InsertAt(s);
    EXPECT_EQ(tree.GetAt(0), &a);
    EXPECT_EQ(tree.GetAt(2), &c);
    EXPECT_EQ(tree.GetAt(3), nullptr);
    ASSERT_EQ(b.m_nCount, 1u);  // b is the root, with a on its left
    tree.Remove(&b);
    tree.InsertAt(&b);  // enters as a leaf: its old count must not come with it
    EXPECT_EQ(tree.GetCount(), 3u);
    EXPECT_EQ(tree.GetAt(0), &a);
    EXPECT_EQ(tree.GetAt(1), &c);
    EXPECT_EQ(tree.GetAt(2), &b);
}

TEST(vzPMKSA, EntryIsInTheListAndBothIndexes) {
    vzPMKSACache::PMKIDIndex byPMKID;
    vzPMKSACache::AddressIndex byAddress;
    vzPMKSACache::EntryList entries;
    auto make = [](byte addr, byte pmkid) {
        auto e = std::make_unique<vzPMKSA>();
        std::memset(e->m_aAuthenticator, addr, sizeof e->m_aAuthenticator);
        std::memset(e->m_aPMKID, pmkid, sizeof e->m_aPMKID);
        return e;
    };
    auto e1 = make(0x30, 0x01), e2 = make(0x10, 0x03), e3 = make(0x20, 0x02);
    for (vzPMKSA* e : {e1.get(), e2.get(), e3.get()}) {
        entries.AddHead(e);
        byPMKID.Insert(e);
        byAddress.Insert(e);
    }
    EXPECT_EQ(entries.GetHead(), e3.get());
    EXPECT_EQ(byAddress.GetFirst(), e2.get());
    EXPECT_EQ(byPMKID.GetFirst(), e1.get());
    EXPECT_EQ(byPMKID.Find(e3->GetPMKID()), e3.get());
    const byte addr[6] = {0x20, 0x20, 0x20, 0x20, 0x20, 0x20};
    EXPECT_EQ(byAddress.Find(addr), e3.get());
    EXPECT_LT(vzPMKSACache::CompareMAC(e2->GetAuthenticator(), e3->GetAuthenticator()), 0);
    EXPECT_EQ(vzPMKSACache::CompareMAC(addr, e3->GetAuthenticator()), 0);

    e3.reset();  // leaves the list and both indexes
    EXPECT_EQ(byAddress.Find(addr), nullptr);
    EXPECT_EQ(entries.GetHead(), e2.get());
    EXPECT_EQ(byPMKID.GetNext(byPMKID.GetFirst()), e2.get());
}

}  // namespace
