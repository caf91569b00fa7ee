/*
 * Exercises the linked list and the growable arrays by calling them step by step and comparing
 * order, counts and capacity with values worked out by hand. The element types count their live
 * instances in a static member, so a test can tell an element that was merely unlinked from one
 * that was destroyed. Those counts outlive a test, so a test that starts from 0 relies on the
 * earlier ones having released what they made.
 */
#include <gtest/gtest.h>

#include <vector>

#include "support/nxarray.h"
#include "support/nxlist.h"
#include "support/ram.h"

namespace {

// Derives from NxNode because the list links the nodes themselves: the tests read next straight
// from a node.
struct Tracked : NxNode {
    explicit Tracked(int v) : value(v) { ++alive; }
    ~Tracked() override { --alive; }
    int value;
    static inline int alive = 0;
};

// Reading by position also moves the list's cursor, so a cursor check has to position it again
// after this walk.
std::vector<int> values(NxList& list) {
    std::vector<int> out;
    for (uint32_t i = 0; i < list.count; ++i)
        out.push_back(static_cast<Tracked*>(list.getNodeAtPos(i))->value);
    return out;
}

TEST(NxList, LinksUnlinksAndMoves) {
    NxList list;
    EXPECT_EQ(list.cursor, nullptr);
    EXPECT_EQ(list.getNodeAtPos(0), nullptr);
    EXPECT_EQ(list.removeFirstNode(), nullptr);
    EXPECT_EQ(list.removeLastNode(), nullptr);

    Tracked* nodes[5];
    for (int i = 0; i < 5; ++i)
        nodes[i] = new Tracked(i);
    // The order builds up as 1, then 0 1, then 0 1 3, then 0 1 2 3, and at last 4 0 1 2 3.
    list.append(nodes[1]);
    list.insert(nodes[0]);
    list.insertAtPos(nodes[3], 2); // at count: appends
    list.insertAtPos(nodes[2], 2);
    list.insertAtPos(nodes[4], 0);
    EXPECT_EQ(values(list), (std::vector<int>{4, 0, 1, 2, 3}));
    EXPECT_EQ(list.getNodeAtPos(list.count), nullptr);
    EXPECT_EQ(list.getLastNode(), nodes[3]);
    EXPECT_EQ(list.cursor, nodes[3]);

    list.moveLastNodeToPos(0);
    EXPECT_EQ(values(list), (std::vector<int>{3, 4, 0, 1, 2}));
    list.moveLastNodeToPos(2);
    EXPECT_EQ(values(list), (std::vector<int>{3, 4, 2, 0, 1}));

    // Called for its side effect: position 1 holds nodes[4], so the cursor now stands on the node
    // about to go. A cursor left there would dangle after the delete.
    list.getNodeAtPos(1);
    list.unlink(nodes[4]); // the cursor stood on it
    EXPECT_EQ(list.cursor, nullptr);
    EXPECT_EQ(nodes[4]->next, nullptr);
    delete nodes[4];
    // The list is 3 2 0 1 here, so unlinking the tail has to step it back to nodes[0].
    list.unlink(nodes[1]); // the tail
    delete nodes[1];
    EXPECT_EQ(values(list), (std::vector<int>{3, 2, 0}));
    EXPECT_EQ(list.tail, nodes[0]);

    list.deleteNodes();
    EXPECT_EQ(list.count, 0u);
    EXPECT_EQ(list.tail, nullptr);
    EXPECT_EQ(Tracked::alive, 0);

    // A sole node is head and tail at once, so unlinking it must clear both. The node stays the
    // caller's to delete.
    Tracked* only = new Tracked(9);
    list.append(only);
    list.unlink(only);
    EXPECT_EQ(list.tail, nullptr);
    EXPECT_EQ(list.count, 0u);
    delete only;
}

struct Element : NxObject {
    Element() { ++alive; }
    ~Element() override { --alive; }
    static inline int alive = 0;
};

TEST(NxArray, GrowsBySixteenAndKeepsOrder) {
    NxArray array;
    std::vector<Element*> made;
    // The first add allocates 16 slots. They last until i is 15, and the 17th add takes a second
    // step to 32.
    for (int i = 0; i < 17; ++i) {
        made.push_back(new Element);
        ASSERT_EQ(array.add(made.back()), NX_OK);
        EXPECT_EQ(array.capacity, i < 16 ? 16u : 32u);
    }
    Element* front = new Element;
    ASSERT_EQ(array.addAtIndex(front, 0), NX_OK);
    EXPECT_EQ(array.getAt(0), front);
    EXPECT_EQ(array.getAt(1), made[0]);
    EXPECT_EQ(array.count, 18u);
    EXPECT_TRUE(array.doesExist(made[16]));

    // removeAtIndex leaves the object alive, while deleteAtIndex destroys it. Removing front moves
    // made[16] back to index 16, so of 18 elements 16 remain.
    array.removeAtIndex(0);
    EXPECT_FALSE(array.doesExist(front));
    delete front;
    array.deleteAtIndex(16);
    EXPECT_EQ(Element::alive, 16);
    // Without ownership the 16 elements would outlive the array, and the next test's opening check
    // would fail.
    array.setOwnsContents(true);
} // the destructor deletes the owned elements

TEST(NxArray, OwnershipFlagsDecideWhatIsDestroyed) {
    ASSERT_EQ(Element::alive, 0);
    {
        NxArray array;
        array.add(new Element);
        array.add(nullptr);
        array.add(new Element);
        // Makes deletion cover the whole capacity instead of stopping at count. Count is 3 here,
        // but slot 10 lies within the 16 slots and its element must go too.
        array.setAllSlots(true);
        Element* beyond = new Element; // addressed by index past count
        array.items[10] = beyond;
        array.deleteContents();
        EXPECT_EQ(Element::alive, 0);
        EXPECT_EQ(array.count, 0u);
        EXPECT_EQ(array.items[10], nullptr);
    }
    {
        NxArray array;
        Element kept; // not owned: the array leaves it alone
        array.add(&kept);
    }
    EXPECT_EQ(Element::alive, 0);

    size_t segments = ramSegmentCount();
    {
        NxArrayPVoid blocks;
        blocks.setOwnsContents(true);
        for (int i = 0; i < 20; ++i)
            blocks.add(ramAlloc(100));
    } // frees its blocks with ramFree in its own destructor
    EXPECT_EQ(ramSegmentCount(), segments);
}

TEST(NxArray, ValueVariantsHoldFullWidth) {
    // 4000000000 is above the signed 32-bit maximum, so a narrowed or signed slot would show.
    NxArrayU32 unsignedValues;
    unsignedValues.add(4000000000u);
    unsignedValues.addAtIndex(7u, 0);
    EXPECT_EQ(unsignedValues.getAt(0), 7u);
    EXPECT_EQ(unsignedValues.getAt(1), 4000000000u);
    NxArrayS32 signedValues;
    signedValues.add(-5);
    EXPECT_EQ(signedValues.getAt(0), -5);
}

TEST(NxArray, SizingEdges) {
    NxArray doubling;
    // With a step of 0 the capacity doubles instead: 0 to 1, 1 to 2, 2 to 4.
    doubling.growBy = 0; // no slots and no step still grows
    ASSERT_EQ(doubling.add(nullptr), NX_OK);
    EXPECT_EQ(doubling.capacity, 1u);
    ASSERT_EQ(doubling.add(nullptr), NX_OK);
    EXPECT_EQ(doubling.capacity, 2u);
    ASSERT_EQ(doubling.increaseSize(0, 1), NX_OK);
    EXPECT_EQ(doubling.capacity, 4u);

    NxArray initial;
    ASSERT_EQ(initial.setInitialSize(5), NX_OK);
    EXPECT_TRUE(initial.ownsBuffer());
    EXPECT_EQ(initial.capacity, 5u);
    initial.items[4] = &initial;
    ASSERT_EQ(initial.shrink(8), NX_OK); // grows an owned buffer, new slots zeroed
    EXPECT_EQ(initial.capacity, 8u);
    EXPECT_EQ(initial.count, 8u);
    EXPECT_EQ(initial.items[4], &initial);
    for (int i = 5; i < 8; ++i)
        EXPECT_EQ(initial.items[i], nullptr);
    // Shrinking to 0 gives up the buffer together with its ownership flag.
    ASSERT_EQ(initial.shrink(0), NX_OK);
    EXPECT_EQ(initial.items, nullptr);
    EXPECT_FALSE(initial.ownsBuffer());

    void* own[4] = {};
    NxArray caller;
    caller.items = own;
    caller.capacity = 4;
    ASSERT_EQ(caller.shrink(10), NX_OK); // a caller's buffer never claims more
    EXPECT_EQ(caller.capacity, 4u);
    EXPECT_EQ(caller.count, 4u);
    // Lowers the recorded capacity and leaves the caller's memory where it is.
    ASSERT_EQ(caller.shrink(2), NX_OK);
    EXPECT_EQ(caller.capacity, 2u);
    EXPECT_EQ(caller.items, own);

    NxArray fresh;
    // Grows by exactly the 3 slots asked for, not by a step of 16, and hands them over as null.
    ASSERT_EQ(fresh.increaseSize(3, 0), NX_OK);
    EXPECT_EQ(fresh.capacity, 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(fresh.items[i], nullptr);
}

} // namespace
