/*
 * Sorts 16-byte records with NxSort and checks the result against an order worked out another way
 * or spelled out by hand. A test adds keys in order of weight, then either hands over its own
 * array with setBuf(), which is sorted in place, or streams records in with addRecord(). Reading
 * shares one position inside the sort and reports the end by a null record with NX_OK. Sequence
 * numbers tell apart records whose other fields are equal.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "platform/win/codepage.h"
#include "support/nxsort.h"
#include "support/tests/errorscope.h"

namespace {

// A record: a 4-byte big-endian number (so bytes order as numbers), a
// 4-byte big-endian sequence number, and 8 bytes of text.
struct Rec {
    uint8_t number[4];
    uint8_t sequence[4];
    char text[8];
};
// Keys are given by byte offset (0, 4 and 8) and the run arithmetic counts on 16 bytes, so padding
// or a new field would upset both.
static_assert(sizeof(Rec) == 16);

// High byte first, so that comparing bytes compares numbers: 1 is 00 00 00 01 and sorts before
// 256, which is 00 00 01 00.
void putBig(uint8_t* out, uint32_t v) {
    out[0] = static_cast<uint8_t>(v >> 24);
    out[1] = static_cast<uint8_t>(v >> 16);
    out[2] = static_cast<uint8_t>(v >> 8);
    out[3] = static_cast<uint8_t>(v);
}
uint32_t getBig(const uint8_t* in) { return uint32_t{in[0]} << 24 | uint32_t{in[1]} << 16 | uint32_t{in[2]} << 8 | in[3]; }

// Unused text bytes stay zero. A text of 8 or more characters fills the field without a
// terminator, so it must be read with a bounded length.
Rec make(uint32_t number, uint32_t sequence = 0, const char* text = "") {
    Rec r{};
    putBig(r.number, number);
    putBig(r.sequence, sequence);
    std::memcpy(r.text, text, strnlen(text, sizeof r.text));
    return r;
}

std::vector<uint32_t> numbers(const std::vector<Rec>& records) {
    std::vector<uint32_t> out;
    for (const Rec& r : records)
        out.push_back(getBig(r.number));
    return out;
}

// No sort call is needed before this: getFirstRecord() also sorts what was only added so far, as
// the streaming test relies on.
std::vector<Rec> readAll(NxSort& sort) {
    std::vector<Rec> out;
    void* record = nullptr;
    EXPECT_EQ(sort.getFirstRecord(&record), NX_OK);
    while (record) {
        out.push_back(*static_cast<Rec*>(record));
        EXPECT_EQ(sort.getNextRecord(&record), NX_OK);
    }
    return out;
}

// Starting from the ascending order, next_permutation() reaches all n! orders, 120 of them for n =
// 5. For n = 0 the body still runs once, with an empty buffer.
TEST(Sort, SmallCountsInEveryOrder) {
    ErrorScope errors;
    for (uint32_t n = 0; n <= 5; ++n) {
        std::vector<uint32_t> order(n);
        std::iota(order.begin(), order.end(), 0);
        do {
            std::vector<Rec> records;
            for (uint32_t v : order)
                records.push_back(make(v));
            NxSort sort(sizeof(Rec));
            ASSERT_EQ(sort.addKey(0, 0, 4), NX_OK);
            sort.setBuf(n, records.data());
            ASSERT_EQ(sort.sortBuf(), NX_OK);
            std::vector<uint32_t> expected(n);
            std::iota(expected.begin(), expected.end(), 0);
            EXPECT_EQ(numbers(records), expected);
        } while (std::next_permutation(order.begin(), order.end()));
    }
    EXPECT_EQ(errors.list.count, 0u);
}

// The second result counts the leading keys that match the record before. The second "1a" matches
// on both keys and gives 2, "1b" matches on the number only and gives 1, and the step from "2b" to
// "1a" gives 0.
TEST(Sort, MixedDirectionsAndEqualKeyCounts) {
    ErrorScope errors;
    std::vector<Rec> records = {make(1, 0, "b"), make(2, 0, "a"), make(1, 0, "a"), make(2, 0, "b"), make(1, 0, "a")};
    NxSort sort(sizeof(Rec));
    ASSERT_EQ(sort.addKey(NxSortKey::DESCENDING, 0, 4), NX_OK);
    ASSERT_EQ(sort.addKey(NxSortKey::TEXT, 8, 8), NX_OK);
    sort.setBuf(static_cast<uint32_t>(records.size()), records.data());
    std::vector<std::string> seen;
    std::vector<uint16_t> equal;
    void* record = nullptr;
    uint16_t same = 0;
    ASSERT_EQ(sort.getSortedWithCompare(&record, &same), NX_OK);
    while (record) {
        const Rec* r = static_cast<const Rec*>(record);
        seen.push_back(std::to_string(getBig(r->number)) + r->text);
        equal.push_back(same);
        ASSERT_EQ(sort.getSortedWithCompare(&record, &same), NX_OK);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"2a", "2b", "1a", "1a", "1b"}));
    EXPECT_EQ(equal, (std::vector<uint16_t>{0, 1, 0, 2, 1}));
}

// collate() is the yardstick: a text key must give the order it gives under the same page. A pair
// such as 82 A0 is one character in the double-byte page and two in the other.
TEST(Sort, TextKeysInBothCodePages) {
    ErrorScope errors;
    for (auto page : {vrnplat::CodePage::SingleByte, vrnplat::CodePage::DoubleByte}) {
        vrnplat::selectCodePage(page);
        const std::vector<std::string> texts = {"b", "A", "a", "B", "\x82\xa0", "\x82\x9f", "z", "ab", "Ab", "\xe9t"};
        std::vector<Rec> records;
        for (const std::string& t : texts)
            records.push_back(make(0, 0, t.c_str()));
        NxSort sort(sizeof(Rec));
        ASSERT_EQ(sort.addKey(NxSortKey::TEXT, 8, 8), NX_OK);
        sort.setBuf(static_cast<uint32_t>(records.size()), records.data());
        ASSERT_EQ(sort.sortBuf(), NX_OK);
        std::vector<std::string> got, expected = texts;
        for (const Rec& r : records)
            got.emplace_back(r.text, strnlen(r.text, 8));
        std::stable_sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
            return vrnplat::collate(a.data(), a.size(), b.data(), b.size()) < 0;
        });
        EXPECT_EQ(got, expected);
        EXPECT_LT(std::find(got.begin(), got.end(), "a") - got.begin(), std::find(got.begin(), got.end(), "A") - got.begin());
    }
    vrnplat::selectCodePage(vrnplat::CodePage::SingleByte);
}

// Returns 1 when a is the smaller, which puts larger numbers first: 3 against 9 gives 1 - 0 = 1,
// so 9 goes ahead. Comparing instead of subtracting avoids unsigned wrap-around.
int16_t reverseNumbers(void*, const void* a, const void* b) {
    uint32_t x = getBig(static_cast<const uint8_t*>(a)), y = getBig(static_cast<const uint8_t*>(b));
    return static_cast<int16_t>((x < y) - (x > y));
}

TEST(Sort, RoutineAndObjectKeys) {
    ErrorScope errors;
    std::vector<Rec> records = {make(3), make(9), make(1)};
    NxSort byRoutine(sizeof(Rec));
    ASSERT_EQ(byRoutine.addKey(NxSortKey::ROUTINE, 0, 4), NX_OK);
    // addKey() takes no routine, so it is set on the key afterwards, before the sort needs it. The
    // lambda widens the int16_t result to int.
    byRoutine.keys[0].routine = [](void* user, const void* a, const void* b) -> int {
        return reverseNumbers(user, a, b);
    };
    byRoutine.setBuf(3, records.data());
    ASSERT_EQ(byRoutine.sortBuf(), NX_OK);
    EXPECT_EQ(numbers(records), (std::vector<uint32_t>{9, 3, 1}));

    NxSubString beta("beta"), alpha("ALPHA"), gamma("gamma");
    // The records here are the pointers. Sorting moves them while the objects stay put, and the
    // order follows the objects' text, not their addresses.
    NxObject* objects[] = {&beta, &gamma, &alpha};
    NxSort byObject(sizeof(NxObject*));
    ASSERT_EQ(byObject.addKey(NxSortKey::OBJECT, 0, sizeof(NxObject*)), NX_OK);
    byObject.setBuf(3, objects);
    ASSERT_EQ(byObject.sortBuf(), NX_OK);
    EXPECT_EQ(objects[0], &alpha);
    EXPECT_EQ(objects[1], &beta);
    EXPECT_EQ(objects[2], &gamma);
}

// A refused key leaves keyCount as it was. With 8-byte records a key at 6 of length 4 would end at
// 10 and is refused, while one at 4 of length 4 ends exactly at 8 and fits.
TEST(Sort, RefusedKeysAndLengths) {
    ErrorScope errors;
    NxSort sort(8);
    for (int k = 0; k < 64; ++k)
        ASSERT_EQ(sort.addKey(0, 0, 1), NX_OK);
    EXPECT_EQ(sort.addKey(0, 0, 1), NX_ERROR);
    EXPECT_EQ(errors.lastNumber(), 2710);
    EXPECT_EQ(errors.lastText(), "Too many sort keys.");
    EXPECT_EQ(sort.keyCount, 64);

    NxSort narrow(8);
    EXPECT_EQ(narrow.addKey(0, 6, 4), NX_ERROR);
    EXPECT_EQ(errors.lastNumber(), 2712);
    EXPECT_EQ(narrow.addKey(NxSortKey::OBJECT, 4, 8), NX_ERROR);
    EXPECT_EQ(narrow.addKey(0, 4, 4), NX_OK);
    EXPECT_EQ(narrow.setRecordLength(6), NX_ERROR); // would cut the key
    EXPECT_EQ(narrow.keyCount, 1);

    // A record length of 0 can be constructed but not used: sorting and asking for a slot both
    // fail, and the slot pointer stays null.
    NxSort empty(0);
    char byte = 0;
    empty.setBuf(1, &byte);
    EXPECT_EQ(empty.sortBuf(), NX_ERROR);
    EXPECT_EQ(errors.lastNumber(), 2711);
    void* slot = nullptr;
    EXPECT_EQ(empty.nextSlot(&slot), NX_ERROR);
    EXPECT_EQ(slot, nullptr);
}

// Orders that break naive pivot choices; the last one puts the largest
// records where a median-of-three pivot looks.
std::vector<std::vector<uint32_t>> adversarialOrders(uint32_t n) {
    std::vector<std::vector<uint32_t>> orders;
    std::vector<uint32_t> v(n);
    std::iota(v.begin(), v.end(), 0);
    orders.push_back(v);
    orders.emplace_back(v.rbegin(), v.rend());
    orders.emplace_back(n, 7u);
    std::vector<uint32_t> organ(n), saw(n), killer(n), few(n);
    // For n = 100000, organ climbs to 50000 and falls back to 1, saw repeats 0 to 999 a hundred
    // times, and few holds only 0, 1 and 2.
    for (uint32_t i = 0; i < n; ++i) {
        organ[i] = i < n / 2 ? i : n - i;
        saw[i] = i % 1000;
        few[i] = (i * 2654435761u) % 3;
    }
    // Median-of-three killer: pairs of small and large values interleaved.
    uint32_t k = n / 2;
    // For n = 8 this gives 0 4 2 6 1 3 5 7. Each even i fills two slots, so n / 2 must be even;
    // otherwise the last pair would overwrite killer[k], set in the first pass.
    for (uint32_t i = 0; i < k; ++i) {
        if (i % 2 == 0) {
            killer[i] = i;
            killer[i + 1] = k + i;
        }
        killer[k + i] = 2 * (i + 1) - 1 < n ? 2 * (i + 1) - 1 : i;
    }
    std::mt19937 random(12345);
    std::vector<uint32_t> shuffled = v;
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    for (auto* o : {&organ, &saw, &killer, &few, &shuffled})
        orders.push_back(*o);
    return orders;
}

TEST(Sort, AdversarialOrdersOfManyRecords) {
    ErrorScope errors;
    const uint32_t n = 100000;
    for (const std::vector<uint32_t>& order : adversarialOrders(n)) {
        std::vector<Rec> records;
        records.reserve(n);
        for (uint32_t i = 0; i < n; ++i)
            records.push_back(make(order[i], i));
        NxSort sort(sizeof(Rec));
        ASSERT_EQ(sort.addKey(0, 0, 4), NX_OK);
        sort.setBuf(n, records.data());
        ASSERT_EQ(sort.sortBuf(), NX_OK) << errors.lastText();
        std::vector<uint32_t> expected = order;
        std::sort(expected.begin(), expected.end());
        ASSERT_EQ(numbers(records), expected);
        // Every record is still there once.
        std::vector<bool> seen(n);
        // Equal numbers may come out in any order, so whole records cannot be compared. Finding n
        // distinct sequence numbers among n records shows that none was lost or doubled.
        for (const Rec& r : records)
            seen[getBig(r.sequence)] = true;
        EXPECT_EQ(std::count(seen.begin(), seen.end(), true), n);
    }
}

std::vector<uint32_t> rangeSequences(NxSort& sort) {
    std::vector<uint32_t> out;
    void* record = nullptr;
    EXPECT_EQ(sort.getFirstRecordInRange(&record), NX_OK);
    while (record) {
        out.push_back(getBig(static_cast<Rec*>(record)->sequence));
        EXPECT_EQ(sort.getNextRecordInRange(&record), NX_OK);
    }
    return out;
}

TEST(Sort, GroupsAndRanges) {
    ErrorScope errors;
    // Grouped by the first key (in no key order: 3 before 1), unordered within.
    std::vector<Rec> records = {make(3, 9), make(3, 2), make(3, 5), make(1, 8), make(1, 1), make(2, 4)};
    NxSort sort(sizeof(Rec));
    ASSERT_EQ(sort.addKey(0, 0, 4), NX_OK);
    ASSERT_EQ(sort.addKey(0, 4, 4), NX_OK);
    // Sorting from key 1 takes the groups of key 0 as they stand: 3 3 3, then 1 1, then 2. Each
    // group is ordered by sequence number and none is moved, so 3 stays ahead of 1.
    sort.setStartKey(1);
    sort.setBuf(static_cast<uint32_t>(records.size()), records.data());
    ASSERT_EQ(sort.sortBuf(), NX_OK);
    std::vector<uint32_t> sequence;
    for (const Rec& r : records)
        sequence.push_back(getBig(r.sequence));
    EXPECT_EQ(sequence, (std::vector<uint32_t>{2, 5, 9, 1, 8, 4}));
    EXPECT_EQ(numbers(records), (std::vector<uint32_t>{3, 3, 3, 1, 1, 2}));

    // A range: the second to fourth record read, re-sorted descending on
    // the second key.
    sort.keys[1].keyFlags = NxSortKey::DESCENDING;
    void* record = nullptr;
    ASSERT_EQ(sort.getFirstRecord(&record), NX_OK);
    // The range opens behind the record just read, (3, 2), so the three reads that follow put (3,
    // 5), (3, 9) and (1, 1) in it.
    ASSERT_EQ(sort.startResortRange(), NX_OK);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(sort.getNextRecord(&record), NX_OK);
    ASSERT_EQ(sort.endResortRange(), NX_OK);
    ASSERT_EQ(sort.resortRange(1, 1), NX_OK); // forced: all three by key 1
    std::vector<uint32_t> ranged = rangeSequences(sort);
    EXPECT_EQ(ranged, (std::vector<uint32_t>{9, 5, 1}));
    // Not forced: only within equal first keys (3, 3 | 1).
    sort.keys[1].keyFlags = 0;
    ASSERT_EQ(sort.resortRange(1, 0), NX_OK);
    ranged = rangeSequences(sort);
    EXPECT_EQ(ranged, (std::vector<uint32_t>{5, 9, 1}));
}

// No sortBuf() call comes first: the search sorts the array in place. 5 3 5 1 5 9 becomes 1 3 5 5
// 5 9, the first 5 is at index 2, and reading goes on from there.
TEST(Sort, FirstRecordWithKey) {
    ErrorScope errors;
    std::vector<Rec> records;
    for (uint32_t v : {5u, 3u, 5u, 1u, 5u, 9u})
        records.push_back(make(v, static_cast<uint32_t>(records.size())));
    NxSort sort(sizeof(Rec));
    ASSERT_EQ(sort.addKey(0, 0, 4), NX_OK);
    sort.setBuf(static_cast<uint32_t>(records.size()), records.data());
    Rec probe = make(5);
    void* record = nullptr;
    ASSERT_EQ(sort.getFirstRecordWithKey(&probe, &record), NX_OK);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record, &records[2]); // 1, 3, then the first 5
    ASSERT_EQ(sort.getNextRecord(&record), NX_OK);
    EXPECT_EQ(getBig(static_cast<Rec*>(record)->number), 5u);
    Rec missing = make(4);
    // A missing key is not an error: the status stays NX_OK and only the null record tells.
    ASSERT_EQ(sort.getFirstRecordWithKey(&missing, &record), NX_OK);
    EXPECT_EQ(record, nullptr);
    EXPECT_EQ(sort.readPosition, 2u); // where 4 would go
}

// Numbers below 5000 and single letters repeat over many records, so the later keys get to decide
// too.
std::vector<Rec> streamRecords(uint32_t n, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<Rec> records;
    for (uint32_t i = 0; i < n; ++i)
        records.push_back(make(random() % 5000, i, (std::string(1, static_cast<char>('a' + random() % 26))).c_str()));
    return records;
}

// ASSERT_EQ needs a function that returns void; a failure ends this helper, not the calling test.
void addKeys(NxSort& sort) {
    ASSERT_EQ(sort.addKey(NxSortKey::TEXT, 8, 8), NX_OK);
    ASSERT_EQ(sort.addKey(NxSortKey::DESCENDING, 0, 4), NX_OK);
    ASSERT_EQ(sort.addKey(0, 4, 4), NX_OK); // makes the order total
}

TEST(Sort, RunsOnTheTemporaryFileGiveTheInMemoryOrder) {
    ErrorScope errors;
    namespace fs = std::filesystem;
    // mkdtemp() writes over the XXXXXX in place, hence the writable string. TMPDIR then points the
    // sort's file at a private folder, which can be checked for leftovers at the end.
    std::string pattern = (fs::temp_directory_path() / "sortrunsXXXXXX").string();
    std::string folder = ::mkdtemp(pattern.data());
    ::setenv("TMPDIR", folder.c_str(), 1);

    const uint32_t n = 60000; // 16-byte records: 4096 per segment
    std::vector<Rec> input = streamRecords(n, 7);
    std::vector<Rec> inMemory = input;
    NxSort reference(sizeof(Rec));
    addKeys(reference);
    reference.setBuf(n, inMemory.data());
    ASSERT_EQ(reference.sortBuf(), NX_OK);

    // With 4096 records per segment and a budget of 2, a run holds 8192 records, so 60000 make 7
    // full runs with 2656 left over. A fan-in of 2 or 3 is below the number of runs, so one merge
    // pass cannot finish.
    for (uint32_t fanIn : {2046u, 3u, 2u}) {
        NxSort sort(sizeof(Rec));
        addKeys(sort);
        sort.setSegmentBudget(2);
        sort.setMergeFanIn(fanIn);
        for (const Rec& r : input)
            ASSERT_EQ(sort.addRecord(&r), NX_OK);
        EXPECT_TRUE(sort.engineFlags & NxSort::RUNS_ON_FILE);
        EXPECT_GE(sort.runCount, 7u);
        EXPECT_EQ(sort.segmentCount, 2);
        std::vector<Rec> merged = readAll(sort);
        ASSERT_EQ(merged.size(), n) << fanIn;
        // Comparing bytes works because the sequence key leaves no ties: there is just one right
        // order.
        EXPECT_EQ(std::memcmp(merged.data(), inMemory.data(), n * sizeof(Rec)), 0) << fanIn;
        // Read again from the start, and find a key on file.
        EXPECT_EQ(readAll(sort).size(), n);
        Rec probe = inMemory[n / 2];
        void* found = nullptr;
        ASSERT_EQ(sort.getFirstRecordWithKey(&probe, &found), NX_OK);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(std::memcmp(found, &probe, sizeof probe), 0);
        // A range can be resorted only while the records are in memory; with runs on file the call
        // is refused, which adds one error per pass.
        EXPECT_EQ(sort.startResortRange(), NX_ERROR);
        EXPECT_EQ(errors.lastNumber(), 2713);
    }
    ::unsetenv("TMPDIR");
    // The runs' file left no name behind.
    EXPECT_TRUE(fs::is_empty(folder));
    fs::remove_all(folder);

    // Without the budget the same records stay in memory.
    NxSort memory(sizeof(Rec));
    addKeys(memory);
    for (const Rec& r : input)
        ASSERT_EQ(memory.addRecord(&r), NX_OK);
    std::vector<Rec> held = readAll(memory);
    EXPECT_FALSE(memory.engineFlags & NxSort::RUNS_ON_FILE);
    EXPECT_EQ(std::memcmp(held.data(), inMemory.data(), n * sizeof(Rec)), 0);
    EXPECT_EQ(errors.list.count, 3u); // only the refused ranges above
}

} // namespace
