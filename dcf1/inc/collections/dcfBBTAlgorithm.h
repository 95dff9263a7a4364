// The height-balanced tree algorithms shared by dcfBBT and dcfBBTCounted.
//
// A tree is a header {up, left} whose up points at itself and whose left is the root; a
// node adds {right, side, balance} (and the counted tree a count of its left subtree, kept
// in the header as the number of elements). Balance is the height of the right subtree
// minus that of the left: -1, 0 or +1 between operations.
//
// HEAD is the header type, NODE the node type derived from it; links are HEAD pointers, and
// a link is known to be a node (not the header) wherever right, side or balance is touched.
#pragma once

#include <cstddef>
#include <cstdint>

// Prints "<program>: <file>:<line>: <function>: Assertion `<expression>' failed." on
// standard error and aborts, in every build: a tree that is misused is not run on.
[[noreturn]] void dcfBBTAssertFailed(const char* expression, const char* file, unsigned line,
                                     const char* function);

#define dcfBBTAssert(expr) \
    (static_cast<bool>(expr) ? void(0) : dcfBBTAssertFailed(#expr, __FILE__, __LINE__, __PRETTY_FUNCTION__))

template <class HEAD, class NODE, bool COUNTED>
struct dcfBBTAlgorithm {
    static bool IsHeader(const HEAD* x) { return x->m_pUp == x; }
    static NODE* Node(HEAD* x) { return static_cast<NODE*>(x); }
    // The parent's link on the given side; only nodes have a right link.
    static HEAD*& Child(HEAD* parent, uint8_t side) {
        return side ? Node(parent)->m_pRight : parent->m_pLeft;
    }
    static void AddCount(HEAD* x, int delta) {
        if constexpr (COUNTED) x->m_nCount += uint32_t(delta);
    }

    static NODE* Leftmost(HEAD* x) {
        while (x->m_pLeft != nullptr) x = x->m_pLeft;
        return Node(x);
    }
    static NODE* Rightmost(HEAD* x) {
        while (Node(x)->m_pRight != nullptr) x = Node(x)->m_pRight;
        return Node(x);
    }

    // In-order walk: the first node, NULL when the tree is empty.
    static NODE* First(HEAD* header) {
        return header->m_pLeft != nullptr ? Leftmost(header->m_pLeft) : nullptr;
    }
    // The node after x, NULL after the last one.
    static NODE* Next(NODE* x) {
        if (x->m_pRight != nullptr) return Leftmost(x->m_pRight);
        // Climb while x is a right child; the parent then reached is the next (the header:
        // x was the last).
        HEAD* h = x;
        while (Node(h)->m_nSide == 1) h = h->m_pUp;
        HEAD* parent = h->m_pUp;
        return IsHeader(parent) ? nullptr : Node(parent);
    }

    // p becomes the in-order predecessor of at (the header: p is appended).
    static void InsertAt(NODE* p, HEAD* at) {
        HEAD* parent = at;
        uint8_t side = 0;
        if (at->m_pLeft != nullptr) {
            parent = Rightmost(at->m_pLeft);
            side = 1;
        }
        p->m_pUp = parent;
        p->m_pLeft = p->m_pRight = nullptr;
        p->m_nSide = side;
        p->m_nBalance = 0;
        // A node that was in the tree before may carry a stale count.
        if constexpr (COUNTED) p->m_nCount = 0;
        Child(parent, side) = p;
        RebalanceAfterInsert(p);
    }

    // Takes r out of its tree; its up becomes NULL, its other fields are left stale.
    static void Remove(NODE* r) {
        if (r->m_pLeft != nullptr && r->m_pRight != nullptr) {
            NODE* q = Leftmost(r->m_pRight);
            if (q->m_pRight != nullptr) {
                NODE* leaf = Node(q->m_pRight);
                DetachLeaf(leaf);
                PutInPlace(leaf, q);
            } else {
                DetachLeaf(q);
            }
            PutInPlace(q, r);
        } else if (r->m_pLeft != nullptr || r->m_pRight != nullptr) {
            // An only child is a leaf in a balanced tree.
            NODE* child = Node(r->m_pLeft != nullptr ? r->m_pLeft : r->m_pRight);
            DetachLeaf(child);
            PutInPlace(child, r);
        } else {
            DetachLeaf(r);
        }
        r->m_pUp = nullptr;
    }

    // Detaches every node below the header, recursively; the elements stay as they are.
    static void DetachAll(HEAD* header) {
        if (header->m_pLeft != nullptr) DetachSubtree(Node(header->m_pLeft));
        header->m_pLeft = nullptr;
    }

  private:
    static void DetachSubtree(NODE* x) {
        if (x->m_pLeft != nullptr) DetachSubtree(Node(x->m_pLeft));
        x->m_pLeft = nullptr;
        if (x->m_pRight != nullptr) DetachSubtree(Node(x->m_pRight));
        x->m_pRight = nullptr;
        x->m_pUp = nullptr;
    }

    // n takes old's position and fields; old's children and parent point at n.
    static void PutInPlace(NODE* n, NODE* old) {
        n->m_pUp = old->m_pUp;
        n->m_pLeft = old->m_pLeft;
        n->m_pRight = old->m_pRight;
        n->m_nSide = old->m_nSide;
        n->m_nBalance = old->m_nBalance;
        if constexpr (COUNTED) n->m_nCount = old->m_nCount;
        if (n->m_pLeft != nullptr) n->m_pLeft->m_pUp = n;
        if (n->m_pRight != nullptr) n->m_pRight->m_pUp = n;
        Child(n->m_pUp, n->m_nSide) = n;
    }

    // n takes the place that a held under a's parent.
    static void TakePlace(NODE* n, NODE* a) {
        HEAD* parent = a->m_pUp;
        const uint8_t side = a->m_nSide;
        n->m_pUp = parent;
        n->m_nSide = side;
        Child(parent, side) = n;
    }
    static void SetChild(NODE* parent, uint8_t side, HEAD* child) {
        Child(parent, side) = child;
        if (child != nullptr) {
            child->m_pUp = parent;
            Node(child)->m_nSide = side;
        }
    }

    // Repair of a right-heavy node a (+2). Returns the subtree's new root; *lowered tells
    // whether the subtree lost a level.
    static NODE* RepairRightHeavy(NODE* a, bool* lowered) {
        NODE* b = Node(a->m_pRight);
        if (b->m_nBalance >= 0) {
            HEAD* bl = b->m_pLeft;
            TakePlace(b, a);
            SetChild(a, 1, bl);
            SetChild(b, 0, a);
            if constexpr (COUNTED) b->m_nCount += a->m_nCount + 1;
            if (b->m_nBalance == 1) {
                a->m_nBalance = b->m_nBalance = 0;
                *lowered = true;
            } else {
                a->m_nBalance = 1;
                b->m_nBalance = -1;
                *lowered = false;
            }
            return b;
        }
        NODE* g = Node(b->m_pLeft);
        HEAD* gl = g->m_pLeft;
        HEAD* gr = g->m_pRight;
        TakePlace(g, a);
        SetChild(a, 1, gl);
        SetChild(b, 0, gr);
        SetChild(g, 0, a);
        SetChild(g, 1, b);
        if constexpr (COUNTED) {
            b->m_nCount -= g->m_nCount + 1;
            g->m_nCount += a->m_nCount + 1;
        }
        a->m_nBalance = g->m_nBalance == 1 ? -1 : 0;
        b->m_nBalance = g->m_nBalance == -1 ? 1 : 0;
        g->m_nBalance = 0;
        *lowered = true;
        return g;
    }

    // The mirror image: a left-heavy node a (-2).
    static NODE* RepairLeftHeavy(NODE* a, bool* lowered) {
        NODE* b = Node(a->m_pLeft);
        if (b->m_nBalance <= 0) {
            HEAD* br = b->m_pRight;
            TakePlace(b, a);
            SetChild(a, 0, br);
            SetChild(b, 1, a);
            if constexpr (COUNTED) a->m_nCount -= b->m_nCount + 1;
            if (b->m_nBalance == -1) {
                a->m_nBalance = b->m_nBalance = 0;
                *lowered = true;
            } else {
                a->m_nBalance = -1;
                b->m_nBalance = 1;
                *lowered = false;
            }
            return b;
        }
        NODE* g = Node(b->m_pRight);
        HEAD* gl = g->m_pLeft;
        HEAD* gr = g->m_pRight;
        TakePlace(g, a);
        SetChild(b, 1, gl);
        SetChild(a, 0, gr);
        SetChild(g, 0, b);
        SetChild(g, 1, a);
        if constexpr (COUNTED) {
            a->m_nCount -= b->m_nCount + g->m_nCount + 2;
            g->m_nCount += b->m_nCount + 1;
        }
        a->m_nBalance = g->m_nBalance == -1 ? 1 : 0;
        b->m_nBalance = g->m_nBalance == 1 ? -1 : 0;
        g->m_nBalance = 0;
        *lowered = true;
        return g;
    }

    // After the balance walk stopped at x: every ancestor that has x's subtree on its left
    // gains (or loses) one in its count, up to the header.
    static void CompleteCounts(HEAD* x, int delta) {
        if constexpr (COUNTED) {
            while (!IsHeader(x)) {
                HEAD* parent = x->m_pUp;
                if (Node(x)->m_nSide == 0) AddCount(parent, delta);
                x = parent;
            }
        }
    }

    static void RebalanceAfterInsert(NODE* x) {
        bool lowered = false;
        for (;;) {
            HEAD* parent = x->m_pUp;
            if (x->m_nSide == 0) {
                AddCount(parent, 1);
                if (IsHeader(parent)) return;
                NODE* a = Node(parent);
                a->m_nBalance -= 1;
                if (a->m_nBalance == -1) {
                    x = a;
                    continue;
                }
                x = a->m_nBalance == 0 ? a : RepairLeftHeavy(a, &lowered);
            } else {
                NODE* a = Node(parent);  // the header has no right child
                a->m_nBalance += 1;
                if (a->m_nBalance == 1) {
                    x = a;
                    continue;
                }
                x = a->m_nBalance == 0 ? a : RepairRightHeavy(a, &lowered);
            }
            break;
        }
        CompleteCounts(x, 1);
    }

    // Unlinks the leaf x and walks up, restoring balance (and counts).
    static void DetachLeaf(NODE* x) {
        Child(x->m_pUp, x->m_nSide) = nullptr;
        for (;;) {
            HEAD* parent = x->m_pUp;
            NODE* a;
            bool goOn;  // the subtree under a lost a level
            if (x->m_nSide == 0) {
                AddCount(parent, -1);
                if (IsHeader(parent)) return;
                a = Node(parent);
                a->m_nBalance += 1;
                goOn = a->m_nBalance == 0;
                if (a->m_nBalance == 2) a = RepairRightHeavy(a, &goOn);
            } else {
                a = Node(parent);  // the header has no right child
                a->m_nBalance -= 1;
                goOn = a->m_nBalance == 0;
                if (a->m_nBalance == -2) a = RepairLeftHeavy(a, &goOn);
            }
            x = a;
            if (!goOn) break;
        }
        CompleteCounts(x, -1);
    }
};
