// Reference counting, the COM emulation and the two counted-pointer holders.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <thread>
#include <unistd.h>
#include <vector>

#include "clients/dcfComClient.h"
#include "dcf/dcfObject.h"
#include "dcf/dcfcom.h"

namespace {

int g_alive = 0;  // objects of the test classes that exist

struct IFirst : IUnknown {
    static constexpr IID kIID = {0x11111111, 0x1111, 0x1111, {1, 1, 1, 1, 1, 1, 1, 1}};
    virtual int First() = 0;
};
struct ISecond : IUnknown {
    static constexpr IID kIID = {0x22222222, 0x2222, 0x2222, {2, 2, 2, 2, 2, 2, 2, 2}};
    virtual int Second() = 0;
};

// Both interfaces derive from IUnknown separately, so one object can be counted through several
// different base pointers.
class CThing : public CComObjectRootEx<CComMultiThreadModel>, public IFirst, public ISecond {
  public:
    CThing() { ++g_alive; }
    virtual ~CThing() { --g_alive; }
    int First() override { return 1; }
    int Second() override { return 2; }
};
using Thing = CComObject<CThing>;

// A directly counted object that can keep another alive.
class Node : public dcfRefCount {
  public:
    Node() { ++g_alive; }
    ~Node() override { --g_alive; }
    // Destroyed together with the node, so the last Release of a parent also drops the reference
    // it holds on its child.
    dcfComPtr<Node> child;
    dcfComClient<Node> client_child;
};

// The constructor does not complete, so this class's destructor does not run and g_alive is left
// out of it.
class CThrowing : public CComObjectRootEx<CComMultiThreadModel>, public IFirst {
  public:
    CThrowing() {
        dcfRangeException e("constructor refused");
        DCF_THROW(e);
    }
    int First() override { return 0; }
};

// Stands for an allocation that yields nothing.
class CNoMemory : public CComObjectRootEx<CComMultiThreadModel>, public IFirst {
  public:
    // A non-throwing operator new that returns null makes the new expression yield null without
    // running a constructor.
    static void* operator new(size_t, const std::nothrow_t&) noexcept { return nullptr; }
    static void operator delete(void*) noexcept {}
    int First() override { return 0; }
};

class Com : public testing::Test {
  protected:
    void SetUp() override { g_alive = 0; }
    // A value above 0 means that objects leaked, one below 0 that a destructor ran more often than
    // a constructor.
    void TearDown() override { EXPECT_EQ(g_alive, 0) << "objects leaked or destroyed twice"; }
};

TEST_F(Com, CreateInstanceStartsAtZeroAndDcfCreateInstanceAtOne) {
    Thing* raw = nullptr;
    ASSERT_EQ(Thing::CreateInstance(&raw), DCF_S_OK);
    // CreateInstance hands out an object that nobody owns yet. The first AddRef makes the caller
    // its owner, and the matching Release goes from 1 to 0 and destroys it.
    EXPECT_EQ(raw->GetRefCount(), 0);
    EXPECT_EQ(raw->AddRef(), 1);
    EXPECT_EQ(raw->Release(), 0);
    EXPECT_EQ(g_alive, 0);

    {
        dcfComPtr<Thing> p;
        // Taking the address of the holder needs an empty holder; the object then arrives with its
        // count already at 1, which the holder gives back at the end of the scope.
        dcfCreateInstance(&p);
        EXPECT_EQ(p->GetRefCount(), 1);
        EXPECT_EQ(g_alive, 1);
    }
    EXPECT_EQ(g_alive, 0);
}

TEST_F(Com, CreationFailures) {
    // The constructor's own exception has to pass through dcfCreateInstance unchanged, not come
    // out as the run-time exception that a failed allocation gives.
    EXPECT_THROW(
        {
            dcfComPtr<CComObject<CThrowing>> p;
            dcfCreateInstance(&p);
        },
        dcfRangeException);

    CComObject<CNoMemory>* raw = nullptr;
    EXPECT_EQ(CComObject<CNoMemory>::CreateInstance(&raw), DCF_E_FAIL);
    // The address is a marker that is only compared and not dereferenced. It shows that a failed
    // creation leaves the caller's pointer as it was.
    CComObject<CNoMemory>* untouched = reinterpret_cast<CComObject<CNoMemory>*>(0x1234);
    try {
        dcfCreateInstance(&untouched);
        ADD_FAILURE() << "no exception";
    } catch (dcfRunTimeException& e) {
        EXPECT_STREQ(e.GetMessage(0), "dcfCreateInstance: Error on CreateInstance()");
        EXPECT_EQ(e.GetHResult(), DCF_E_FAIL);
        EXPECT_STREQ(e.GetFile(0), "dcfcom.h");
    }
    EXPECT_EQ(untouched, reinterpret_cast<CComObject<CNoMemory>*>(0x1234));
}

TEST_F(Com, EveryInterfaceCountsOneCounter) {
    dcfComPtr<Thing> p;
    dcfCreateInstance(&p);
    // Converting the holder to a raw pointer takes no reference: after three conversions the count
    // is still 1, so the first AddRef returns 2.
    IFirst* first = p;
    ISecond* second = p;
    dcfRefCount* counter = p;
    EXPECT_EQ(first->AddRef(), 2);
    EXPECT_EQ(second->AddRef(), 3);
    EXPECT_EQ(counter->AddRef(), 4);
    EXPECT_EQ(first->Release(), 3);
    EXPECT_EQ(second->Release(), 2);
    EXPECT_EQ(counter->Release(), 1);
    // The last Release through an interface destroys the complete object.
    Thing* raw = p.Detach();
    // Detach passed the single reference to raw, so this Release reaches 0. TearDown then finds
    // g_alive at 0 only if CThing's destructor ran through the interface pointer.
    EXPECT_EQ(static_cast<ISecond*>(raw)->Release(), 0);
}

TEST_F(Com, QueryInterfaceAnswersNotImplementedAndWritesNothing) {
    dcfComPtr<Thing> p;
    dcfCreateInstance(&p);
    // The variable holds its own address, a known value other than null, so a write of either a
    // pointer or null would show.
    void* out = &out;
    for (const IID* iid : {&IUnknown::kIID, &IFirst::kIID, &ISecond::kIID}) {
        EXPECT_EQ(static_cast<IFirst*>(p)->QueryInterface(*iid, &out), DCF_E_NOTIMPL);
        EXPECT_EQ(out, &out);
    }
    // The target must start as null, because dcfQueryInterface asserts that before it asks the
    // object.
    ISecond* target = nullptr;
    EXPECT_EQ(dcfQueryInterface(static_cast<IFirst*>(p), &target), DCF_E_NOTIMPL);
    EXPECT_EQ(target, nullptr);
    EXPECT_EQ(p->GetRefCount(), 1);
}

TEST_F(Com, DirectlyCountedObjectAttachedKeepsItsCount) {
    {
        dcfComPtr<Node> p;
        // A new Node already counts 1 for its creator. Attach takes over that reference without
        // adding one, so the holder's release destroys the node.
        p.Attach(new Node);
        EXPECT_EQ(p->GetRefCount(), 1);
    }
    EXPECT_EQ(g_alive, 0);
}

TEST_F(Com, DetachAndAttachMoveAReferenceUntouched) {
    dcfComPtr<Node> a;
    a.Attach(new Node);
    dcfComPtr<Node> b;
    // Detach empties a without a Release and Attach fills b without an AddRef, so the count stays
    // at 1 throughout.
    b.Attach(a.Detach());
    EXPECT_EQ(static_cast<Node*>(a), nullptr);
    EXPECT_EQ(b->GetRefCount(), 1);

    dcfComPtr<Node> c(b);  // copy: one more reference
    EXPECT_EQ(b->GetRefCount(), 2);
    Node* copied = nullptr;
    // CopyTo adds a reference that belongs to the caller: b, c and copied make 3. Without the
    // Release below, the node would outlive both holders.
    EXPECT_EQ(c.CopyTo(&copied), DCF_S_OK);
    EXPECT_EQ(copied->GetRefCount(), 3);
    copied->Release();
}

TEST_F(Com, AssigningWhatIsHeldChangesNothing) {
    dcfComPtr<Node> p;
    p.Attach(new Node);
    Node* raw = p;
    // The node has a single reference here. Dropping it before taking the new one would bring the
    // count to 0 and destroy the very object being assigned.
    EXPECT_EQ(p = raw, raw);
    EXPECT_EQ(p->GetRefCount(), 1);
    const dcfComPtr<Node>& same_holder = p;
    p = same_holder;
    EXPECT_EQ(p->GetRefCount(), 1);

    dcfComClient<Node> a(raw);
    dcfComClient<Node> b(raw);
    // Unlike Attach, a client built from a raw pointer takes a reference of its own, so p, a and b
    // make 3.
    EXPECT_EQ(raw->GetRefCount(), 3);
    a = b;
    const dcfComClient<Node>& same_client = a;
    a = same_client;
    EXPECT_EQ(raw->GetRefCount(), 3);
    EXPECT_EQ(g_alive, 1);
}

// The new reference is taken before the old one is dropped: here the old object is the
// only owner of the new one.
TEST_F(Com, AssignmentFromAnObjectOnlyTheOldOneKeepsAlive) {
    struct Case {
        const char* label;
        std::function<void()> run;
    } cases[] = {
        {"dcfComPtr from pointer",
         [] {
             dcfComPtr<Node> holder;
             holder.Attach(new Node);
             holder->child.Attach(new Node);
             // The child goes from 1 to 2, then the parent is released and destroyed, and its
             // child member drops the child back to 1. In the opposite order the child would be
             // gone before the holder could take it.
             holder = static_cast<Node*>(holder->child);
             EXPECT_EQ(g_alive, 1);
             EXPECT_EQ(holder->GetRefCount(), 1);
         }},
        {"dcfComPtr from holder",
         [] {
             dcfComPtr<Node> holder;
             holder.Attach(new Node);
             holder->child.Attach(new Node);
             // The cast selects assignment from a holder instead of from a raw pointer.
             holder = static_cast<const dcfComPtr<Node>&>(holder->child);
             EXPECT_EQ(g_alive, 1);
         }},
        {"dcfComClient",
         [] {
             Node* parent = new Node;
             dcfComClient<Node> holder(parent);
             parent->Release();  // the holder is the parent's only owner
             Node* child = new Node;
             // The child counts 2 once the temporary is gone: one for its creator and one for the
             // parent. The Release below leaves the parent's alone.
             parent->client_child = dcfComClient<Node>(child);
             child->Release();  // the parent is the child's only owner
             holder = parent->client_child;
             EXPECT_EQ(g_alive, 1);
             EXPECT_EQ(holder->GetRefCount(), 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        c.run();
        EXPECT_EQ(g_alive, 0);
    }
}

TEST_F(Com, ClientAddressReleasesWhatIsHeld) {
    dcfComClient<Node> c;
    Node* n = new Node;  // count 1: the creator's reference
    c = dcfComClient<Node>(n);
    n->Release();  // the holder keeps the only one
    EXPECT_FALSE(c.IsNull());
    // The client's address operator releases the node first and so destroys it here, which leaves
    // n dangling. dcfComPtr differs: its address operator asserts that the holder is empty.
    Node** slot = &c;
    EXPECT_EQ(g_alive, 0);
    EXPECT_EQ(*slot, nullptr);
    EXPECT_TRUE(c.IsNull());
    *slot = new Node;  // filled as an out-parameter: the holder owns that reference
    EXPECT_EQ(c.GetInterfacePtr(), *slot);
}

TEST_F(Com, CountsAreExactUnderContention) {
    dcfComPtr<Node> shared;
    shared.Attach(new Node);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // One pass takes two references and drops both at the end of the loop body. Over 4
            // threads that is 20000 passes, and one lost update would leave a count other than 1.
            // The threads create no nodes, so the plain g_alive is not touched by them.
            for (int i = 0; i < 5000; ++i) {
                dcfComPtr<Node> local(shared);
                dcfComClient<Node> client(local);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(shared->GetRefCount(), 1);
    EXPECT_EQ(g_alive, 1);
}

// The holders' assertions mark programming errors: they print and stop the process.
TEST(ComDeathTest, HolderAssertions) {
    struct Case {
        std::function<void()> fire;
        const char* pattern;
    } cases[] = {
        {[] {
             dcfComPtr<Node> p;
             p->GetRefCount();
         },
         "ASSERTION FAILED at dcfcom\\.h:[0-9]+:\n_p != NULL\n"},
        {[] {
             dcfComPtr<Node> p;
             // Filling the holder first makes the address operator's check for an empty holder
             // fail.
             p.Attach(new Node);
             (void)&p;
         },
         "ASSERTION FAILED at dcfcom\\.h:[0-9]+:\n_p == NULL\n"},
        {[] {
             dcfComPtr<Node> p;
             p.CopyTo(nullptr);
         },
         "ASSERTION FAILED at dcfcom\\.h:[0-9]+:\nppT != NULL\n"},
        {[] {
             dcfComClient<Node> c;
             c->GetRefCount();
         },
         "ASSERTION FAILED at dcfComClient\\.h:[0-9]+:\n!IsNull\\(\\)\n"},
        {[] {
             ISecond* target = nullptr;
             dcfQueryInterface(static_cast<IFirst*>(nullptr), &target);
         },
         "ASSERTION FAILED at dcfObject\\.h:[0-9]+:\npInterfaceQueriedFrom != NULL\n"},
        {[] {
             dcfComPtr<Thing> p;
             dcfCreateInstance(&p);
             // The source pointer is valid here, so the first check passes and the non-null target
             // trips the second one.
             ISecond* target = p;
             dcfQueryInterface(static_cast<IFirst*>(p), &target);
         },
         "ASSERTION FAILED at dcfObject\\.h:[0-9]+:\n\\*ppTargetMustBeNull == NULL\n"},
    };
    for (const Case& c : cases) {
        // EXPECT_DEATH runs the statement in a child process and matches only its stderr. The dup2
        // sends stdout there as well, so the assertion text is matched on whichever stream it is
        // printed.
        EXPECT_DEATH(
            {
                dup2(STDERR_FILENO, STDOUT_FILENO);
                c.fire();
            },
            c.pattern);
    }
}

}  // namespace
