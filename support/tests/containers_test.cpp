/*
 * Checks that the sorted arrays keep their order and find positions, and that the hashed and the
 * sequential dictionaries store, replace and delete associations. Test elements carry an id beside
 * their sort value, which makes the order of equal elements visible. Keys and data given to a
 * dictionary live on the heap and are destroyed through its delete calls, so live-instance and
 * memory-segment counts show what it released. Where a dictionary reports failures, an ErrorScope
 * collects them for the test to inspect.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/nxdictionary.h"
#include "support/nxsortedarray.h"
#include "support/ram.h"
#include "support/tests/errorscope.h"

namespace {

struct Num : NxObject {
    Num(int v, int i = 0) : value(v), id(i) { ++alive; }
    ~Num() override { --alive; }
    // Orders by value and ignores id, so elements with different ids can be equal. Subtracting the
    // two comparisons gives -1, 0 or 1 (for 1 against 3: 0 - 1 = -1), where value - o could
    // overflow or lose bits in the int16_t.
    int16_t compare(const NxObject* other) const override {
        int o = static_cast<const Num*>(other)->value;
        return static_cast<int16_t>((value > o) - (value < o));
    }
    int value;
    int id;
    static inline int alive = 0;
};

std::vector<std::pair<int, int>> contents(const NxSortedArray& array) {
    std::vector<std::pair<int, int>> out;
    for (uint32_t i = 0; i < array.count; ++i) {
        const Num* n = static_cast<const Num*>(array.getAt(i));
        out.emplace_back(n->value, n->id);
    }
    return out;
}

using Pairs = std::vector<std::pair<int, int>>;

TEST(NxSortedArray, InsertsInOrderBehindEquals) {
    NxSortedArray array;
    array.setOwnsContents(true);
    // The second 2 (id 3) lands behind the first (id 2), and the second 3 (id 5) behind id 0.
    for (auto [v, id] : Pairs{{3, 0}, {1, 1}, {2, 2}, {2, 3}, {0, 4}, {3, 5}})
        ASSERT_EQ(array.add(new Num(v, id)), NX_OK);
    EXPECT_EQ(contents(array), (Pairs{{0, 4}, {1, 1}, {2, 2}, {2, 3}, {3, 0}, {3, 5}}));
}

TEST(NxSortedArray, BinarySearchPositions) {
    NxSortedArray array;
    array.setOwnsContents(true);
    for (int v : {1, 3, 5})
        array.add(new Num(v));
    // found is the expected return value. On a hit index is the match, and on a miss it is the
    // place to insert: 4 belongs at 2, between 3 and 5, and 6 at 3, which equals count.
    struct Case {
        int sought;
        int found;
        uint32_t index;
    };
    for (Case c : std::vector<Case>{{0, 0, 0}, {1, 1, 0}, {2, 0, 1}, {4, 0, 2}, {5, 1, 2}, {6, 0, 3}}) {
        SCOPED_TRACE(c.sought);
        Num probe(c.sought);
        // 99 is no valid position, so the check proves that index is written on a miss as well.
        uint32_t index = 99;
        EXPECT_EQ(array.findIndexOf(&probe, index), c.found);
        EXPECT_EQ(index, c.index);
    }
    Num three(3);
    uint32_t index = 0;
    EXPECT_EQ(array.seqFindIndexOf(&three, index), 1);
    EXPECT_EQ(index, 1u);
    // index still holds 1 from the search before, so an empty array has to overwrite it with 0.
    NxSortedArray empty;
    EXPECT_EQ(empty.findIndexOf(&three, index), 0);
    EXPECT_EQ(index, 0u);
}

TEST(NxSortedArray, ArrivalOrderStableResortAndDuplicates) {
    {
        NxSortedArray array;
        array.setOwnsContents(true);
        // With this flag add appends without sorting, until realResort puts the elements in order.
        array.sortFlags = NxSortedArray::KEEP_ARRIVAL;
        for (auto [v, id] : Pairs{{2, 0}, {1, 1}, {2, 2}, {1, 3}, {0, 4}, {2, 5}})
            array.add(new Num(v, id));
        EXPECT_EQ(contents(array), (Pairs{{2, 0}, {1, 1}, {2, 2}, {1, 3}, {0, 4}, {2, 5}}));
        ASSERT_EQ(array.realResort(), NX_OK);
        // Equal elements keep their arrival order.
        EXPECT_EQ(contents(array), (Pairs{{0, 4}, {1, 1}, {1, 3}, {2, 0}, {2, 2}, {2, 5}}));
        // The three 2s fill positions 3 to 5. Starting from the first of them, the call returns
        // the last position of the run.
        EXPECT_EQ(array.findIndexOfLastKey(array.getAt(3), 3), 5u);

        // Keeps the first element of each equal run and destroys the others, which brings six
        // elements down to three.
        array.deleteDuplicates();
        EXPECT_EQ(contents(array), (Pairs{{0, 4}, {1, 1}, {2, 0}}));
        EXPECT_EQ(Num::alive, 3);
    }
    EXPECT_EQ(Num::alive, 0);

    NxSortedArray array;
    std::vector<Num> kept{Num(1), Num(1), Num(2)};
    for (Num& n : kept)
        array.add(&n);
    // Unlike deleteDuplicates this drops just the pointers. The elements belong to the vector, so
    // deleting one would be an invalid free.
    array.removeDuplicates();
    EXPECT_EQ(array.count, 2u);
    EXPECT_EQ(array.getAt(1), &kept[2]);
}

TEST(NxSortedArrayU32, UnsignedOrder) {
    // Read as signed, 4000000000 would be negative and would sort to the front.
    NxSortedArrayU32 values;
    for (uint32_t v : {5u, 4000000000u, 1u, 5u, 3u})
        ASSERT_EQ(values.add(v), NX_OK);
    std::vector<uint32_t> seen;
    for (uint32_t i = 0; i < values.count; ++i)
        seen.push_back(values.getAt(i));
    EXPECT_EQ(seen, (std::vector<uint32_t>{1, 3, 5, 5, 4000000000u}));
    uint32_t index = 0;
    // Either 5, at position 2 or 3, is a valid hit, so the position isn't checked here.
    // findIndexOfLastKey goes on from it to 3.
    EXPECT_EQ(values.findIndexOf(5, index), 1);
    EXPECT_EQ(values.findIndexOfLastKey(5, index), 3u);
    EXPECT_EQ(values.findIndexOf(4, index), 0);
    EXPECT_EQ(index, 2u);
}

struct Tag : NxObject {
    explicit Tag(int v) : value(v) { ++alive; }
    ~Tag() override { --alive; }
    int value;
    static inline int alive = 0;
};

// The key is allocated on the heap because deleteKeyAndData deletes the keys it holds. A key that
// is no longer in a dictionary is left to the caller to delete.
NxSubString* key(const char* text) {
    NxString* s = new NxString;
    s->initialize(text);
    return s;
}

TEST(NxDictionary, SizingRehashAndCollisions) {
    ErrorScope errors;
    NxDictionary dictionary;
    // Three entries in 5 slots are a load of 60%. A fourth would make 80%, above the 75% limit, so
    // the table grows to 6 slots, or about 67%.
    ASSERT_EQ(dictionary.initialize(3), NX_OK);
    EXPECT_EQ(dictionary.tableSize, 5u);
    for (int k = 1; k <= 3; ++k)
        ASSERT_EQ(dictionary.addAssoc(k, k * 10), NX_OK);
    EXPECT_EQ(dictionary.tableSize, 5u);
    ASSERT_EQ(dictionary.addAssoc(4, 40), NX_OK);
    EXPECT_EQ(dictionary.tableSize, 6u);
    for (int k = 1; k <= 4; ++k)
        EXPECT_EQ(dictionary.getIntForKey(k), k * 10);

    // Keys 6 apart collide in a table of 6 slots and keep being found as it grows.
    for (int k = 0; k < 2000; ++k)
        ASSERT_EQ(dictionary.addAssoc(100 + 6 * k, k), NX_OK);
    // The 4 first keys plus 2000 more. None of the new keys, which start at 100, repeats an old
    // one.
    EXPECT_EQ(dictionary.count, 2004u);
    EXPECT_EQ(dictionary.maxCount, 2004u);
    // States the 75% limit in whole numbers with room for one entry: 2004 entries need at least
    // 2671 slots.
    EXPECT_LE(dictionary.count * 100u, dictionary.tableSize * 75u + 100u);
    for (int k = 0; k < 2000; ++k)
        ASSERT_EQ(dictionary.getIntForKey(100 + 6 * k), k);
    // The added keys are 100, 106, 112 and so on, so 101 falls between two of them.
    EXPECT_FALSE(dictionary.doesExist(101));
    EXPECT_EQ(errors.list.count, 0u);
}

TEST(NxDictionary, EmptyTablesFindNothing) {
    ErrorScope errors;
    NxDictionary dictionary;
    NxSubString name("x");
    // There are no slots yet, so integer and substring lookups must both answer without probing a
    // table.
    EXPECT_EQ(dictionary.doesExist(7), 0);
    EXPECT_EQ(dictionary.getPtrForKey(&name), nullptr);
    ASSERT_EQ(dictionary.addAssoc(7, 1), NX_OK); // sizes itself first
    dictionary.reset();
    EXPECT_EQ(dictionary.tableSize, 0u);
    EXPECT_EQ(dictionary.getIntForKey(7), 0);
    // At a load of 75%, 60000 entries would need 80000 slots. The refusal is reported as a pending
    // memory error.
    EXPECT_EQ(dictionary.initialize(60000), NX_ERROR); // would not fit the table's size
    EXPECT_TRUE(errors.list.memoryErrorPending());
}

TEST(NxDictionary, SubstringKeysWithAndWithoutCase) {
    for (bool ignoreCase : {false, true}) {
        SCOPED_TRACE(ignoreCase);
        NxDictionary dictionary;
        dictionary.setIgnoreCase(ignoreCase);
        ASSERT_EQ(dictionary.initialize(4), NX_OK);
        NxSubString* firstKey = key("Abc");
        Tag* first = new Tag(1);
        ASSERT_EQ(dictionary.addAssoc(firstKey, first), NX_OK);
        NxSubString upper("ABC");
        EXPECT_EQ(dictionary.doesExist(&upper), ignoreCase ? 1 : 0);
        NxSubString*upperKey = key("ABC");
        Tag* second = new Tag(2);
        // When case is ignored this replaces the key as well as the data, so the dictionary now
        // holds upperKey and second. Otherwise it adds a second association.
        ASSERT_EQ(dictionary.addAssoc(upperKey, second), NX_OK);
        EXPECT_EQ(dictionary.count, ignoreCase ? 1u : 2u); // a replaced key keeps the count
        EXPECT_EQ(static_cast<Tag*>(dictionary.getPtrForKey(&upper))->value, 2);
        // Deletes what the dictionary holds at this point: both pairs when case matters, just the
        // second pair when it doesn't.
        dictionary.deleteKeyAndData();
        EXPECT_EQ(dictionary.count, 0u);
        EXPECT_EQ(dictionary.getPtrForKey(&upper), nullptr);
        if (ignoreCase) {
            // The replaced association's key and data stay the caller's.
            EXPECT_EQ(Tag::alive, 1);
            delete first;
            delete firstKey;
        }
        EXPECT_EQ(Tag::alive, 0);
    }
}

TEST(NxDictionary, OwnedObjectDataIsDeletedWithKeyAndData) {
    size_t segments = ramSegmentCount();
    {
        NxDictionary dictionary;
        // Starting at a size for 2 and adding 50 makes the table grow repeatedly. The segment
        // count at the end shows that no outgrown table or Tag is left behind.
        dictionary.initialize(2);
        for (int k = 0; k < 50; ++k)
            ASSERT_EQ(dictionary.addAssoc(k, new Tag(k)), NX_OK);
        EXPECT_EQ(static_cast<Tag*>(dictionary.getPtrForKey(17))->value, 17);
        dictionary.deleteKeyAndData();
        EXPECT_EQ(Tag::alive, 0);
    }
    EXPECT_EQ(ramSegmentCount(), segments);
}

TEST(NxSeqDictionary, InsertionOrderAndLookups) {
    NxSeqDictionary attributes;
    ASSERT_EQ(attributes.addAssoc(key("DSN"), new Tag(1)), NX_OK);
    ASSERT_EQ(attributes.addAssoc(key("UID"), new Tag(2)), NX_OK);
    // No duplicate check is made on adding: with case respected this is a third, separate key.
    ASSERT_EQ(attributes.addAssoc(key("dsn"), new Tag(3)), NX_OK);
    NxSubString dsn("dsn");
    EXPECT_EQ(attributes.getIndexForKey(dsn), 2u);
    // The setting takes effect on entries already stored. The first match in insertion order now
    // wins, so DSN at 0 hides dsn at 2.
    attributes.ignoreCase = 1;
    EXPECT_EQ(attributes.getIndexForKey(dsn), 0u);
    NxSubString absent("PWD");
    // A missing key is reported as an index equal to count, so a caller must compare with count
    // before using it.
    EXPECT_EQ(attributes.getIndexForKey(absent), attributes.count);
    EXPECT_EQ(attributes.getPtrForKey(&absent), nullptr);
    // Lives on the stack, so if changeData had stored it, deleteKeyAndData would later delete
    // memory that isn't on the heap.
    Tag untaken(9);
    attributes.changeData(absent, &untaken); // absent: nothing changes
    EXPECT_EQ(attributes.count, 3u);
    EXPECT_EQ(std::string(attributes.getSubKeyAtIndex(1)->text, 3), "UID");
    EXPECT_EQ(static_cast<Tag*>(attributes.getPtrDataAtIndex(2))->value, 3);
    // The entries behind it move down, so the lookup for dsn now reaches the Tag holding 3.
    attributes.deleteKeyAndDataAtIndex(0);
    EXPECT_EQ(attributes.count, 2u);
    EXPECT_EQ(static_cast<Tag*>(attributes.getPtrForKey(&dsn))->value, 3);
    attributes.deleteKeyAndData();
    EXPECT_EQ(Tag::alive, 1); // only the one that changeData did not take

    NxSeqDictionary numbers;
    numbers.addAssoc(5, 50);
    numbers.addAssoc(1, 10);
    numbers.changeData(1, 11);
    // Changing an absent key doesn't add it, as the last check confirms. Key 5 also stays ahead of
    // 1, since the order is that of insertion, not of value.
    numbers.changeData(2, 22);
    EXPECT_EQ(numbers.getIntKeyAtIndex(0), 5);
    EXPECT_EQ(numbers.getIntForKey(1), 11);
    EXPECT_EQ(numbers.doesExist(2), 0);
}

} // namespace
