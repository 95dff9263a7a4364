/*
 * Links small named parts into an intrusive ring, in which the elements carry their own links and
 * the list object serves as the head. The list neither allocates nor owns its elements, so the
 * tests also cover elements that die before the list and a list that dies before its elements.
 * Misuse is answered in two ways: removing the head or null throws, while linking an element that
 * is already linked aborts the process.
 */
#include "collections/dcfList.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dcfDeathTest.h"

namespace {

// The tag dcfNull<0> must be the same in the node base and in the list type, since it selects
// which links of the element the list uses.
struct Part : dcfListNode<dcfNull<0>> {
    explicit Part(char n) : name(n) {}
    char name;
};
using PartList = dcfList<dcfNull<0>, Part>;

std::string Names(PartList& list) {
    std::string s;
    // A null argument asks for the first element, and null comes back after the last one, so the
    // head itself never appears in the walk.
    for (Part* p = list.GetNext(nullptr); p != nullptr; p = list.GetNext(p)) s += p->name;
    return s;
}

TEST(dcfList, KeepsInsertionOrder) {
    PartList list;
    EXPECT_EQ(list.GetHead(), nullptr);
    EXPECT_EQ(list.RemoveHead(), nullptr);
    EXPECT_EQ(list.RemoveTail(), nullptr);
    Part a('a'), b('b'), c('c'), d('d'), e('e');
    list.AddTail(&b);
    list.AddHead(&a);  // the newest first
    list.AddTail(&d);
    list.InsertBefore(&d, &c);
    list.InsertBefore(nullptr, &e);  // before the head: last
    EXPECT_EQ(Names(list), "abcde");
    EXPECT_EQ(list.GetTail(), &e);
    EXPECT_EQ(list.GetPrev(&a), nullptr);
    EXPECT_EQ(list.Remove(&c), &c);
    // Removal also resets the links of the element, which is what allows it to be added to a list
    // again.
    EXPECT_FALSE(c.InList());
    EXPECT_EQ(list.RemoveHead(), &a);
    EXPECT_EQ(list.RemoveTail(), &e);
    EXPECT_EQ(Names(list), "bd");
}

TEST(dcfList, RemovingTheHeadIsRefused) {
    PartList list;
    Part a('a');
    list.AddTail(&a);
    try {
        list.Remove(&list);
        FAIL() << "no exception";
    } catch (dcfRangeException& e) {
        EXPECT_STREQ(e.GetMessage(0), "<no message> exception was default constructed without a message");
        EXPECT_STREQ(e.GetFile(0), "dcfList.h");
        EXPECT_GT(e.GetLine(0), 0);
    }
    // The refusal comes before any link is changed, so the list is still whole afterwards.
    EXPECT_EQ(Names(list), "a");
    EXPECT_THROW(list.Remove(static_cast<Part*>(nullptr)), dcfRangeException);
}

TEST(dcfList, ElementsAndListMayGoInEitherOrder) {
    auto a = std::make_unique<Part>('a'), b = std::make_unique<Part>('b'), c = std::make_unique<Part>('c');
    {
        PartList list;
        list.AddTail(a.get());
        list.AddTail(b.get());
        list.AddTail(c.get());
        b.reset();  // unlinks itself
        EXPECT_EQ(Names(list), "ac");
    }
    // The list is gone: a and c stay linked to each other in a ring of their own.
    EXPECT_TRUE(a->InList());
    // The dying list took itself out of the ring as an element does, leaving a to c and c to a,
    // with no pointer into the dead head.
    EXPECT_EQ(a->m_pNext, static_cast<dcfListBase<dcfNull<0>>*>(c.get()));
    EXPECT_EQ(c->m_pNext, static_cast<dcfListBase<dcfNull<0>>*>(a.get()));
    a.reset();
    // An element alone in its ring points to itself, so its own unlinking in the next step touches
    // no freed memory.
    EXPECT_EQ(c->m_pNext, static_cast<dcfListBase<dcfNull<0>>*>(c.get()));
    c.reset();
}

TEST(dcfList, LinkingALinkedElementStopsTheProcess) {
    DCF_EXPECT_ASSERTION(
        {
            PartList one;
            PartList two;
            Part a('a');
            one.AddTail(&a);
            two.AddHead(&a);
        },
        "ASSERTION FAILED at dcfList.h:[0-9]+:\n!\\(l->InList\\(\\)\\)");
}

}  // namespace
