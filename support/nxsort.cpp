/*
 * Sorts fixed-length records by a list of keys, in memory while they fit and through a temporary
 * file when they do not. Records gather in segments; when no further segment is to be had, the
 * held records are sorted, written out as a run, and the segments filled again. Reading goes
 * through prepareReading, which sorts what is held or, with runs on file, writes the last run,
 * merges until few enough runs remain and starts a final merge that delivers one record at a time.
 * During that merge the segments serve as read buffers, so adding records and re-sorting ranges
 * are refused.
 */
#include "support/nxsort.h"

#include <cstring>

#include "support/but.h"
#include "support/nxerror.h"
#include "support/ram.h"
#include "support/str.h"

struct NxSortRun {
    uint64_t start; // first record's index in the temporary file
    uint64_t count;
};

// One run being merged: a slice of the segments as its read-ahead buffer.
struct NxSortWay {
    // refill moves next forward and lowers remaining by the same amount, so together they describe
    // the part of the run not yet read from the file.
    uint64_t next;
    uint64_t remaining;
    uint8_t* buffer;
    // Of the capacity records that fit, filled were read and cursor have been handed out. A way
    // stays in the heap only while cursor is below filled.
    uint32_t capacity;
    uint32_t filled;
    uint32_t cursor;
};

namespace {

constexpr uint32_t kStackRanges = 200;
// Ranges of at most this many records are ordered by direct comparisons.
constexpr int64_t kSmallRange = 4;
// From this many records on, the pivot is the median of five samples.
constexpr int64_t kFiveSampleRange = 152;

// Cutting results to -1, 0 or 1 lets compareRecords negate them for descending keys without
// overflow, which the smallest int would cause.
int sign(int value) { return (value > 0) - (value < 0); }

// Counts how often n can be halved before it reaches zero: 1000 gives 9, and both 1 and 0 give 0.
uint32_t log2Floor(uint64_t n) {
    uint32_t bits = 0;
    while (n >>= 1)
        ++bits;
    return bits;
}

} // namespace

NxSort::NxSort(uint16_t length) : recordLength(length) {
    // A length of 0 is accepted and avoids the division; checkUsable then refuses to work until
    // setRecordLength supplies a real length.
    perSegment = length ? SEGMENT_SIZE / length : 0;
}

NxSort::~NxSort() {
    freeMerge();
    // Segments handed in through setBuf belong to the caller; the flag is set only when nextSlot
    // allocates one.
    if (engineFlags & OWNS_SEGMENTS)
        for (uint16_t s = 0; s < segmentCount; ++s)
            ramFree64K(segments[s]);
    ramFree(copyBuffer_);
    ramFree(previous_);
    ramFree(runs_);
    // The file's name was removed when it was created: closing frees it.
    bosFileClose(tempFile);
}

NxStatus NxSort::checkUsable() const {
    if (recordLength == 0) {
        addResourceError(2711) << uint32_t{0};
        return NX_ERROR;
    }
    return NX_OK;
}

NxStatus NxSort::setRecordLength(uint16_t length) {
    if (length == 0) {
        addResourceError(2711) << uint32_t{0};
        return NX_ERROR;
    }
    // Records already stored are laid out by the old length, so it cannot change once own segments
    // exist.
    if ((engineFlags & OWNS_SEGMENTS) && segmentCount) {
        addResourceError(2713);
        return NX_ERROR;
    }
    // addKey cannot check a key while the length is still 0, so the keys are tested here. A key at
    // offset 8 with length 4 needs records of at least 12 bytes.
    for (uint16_t k = 0; k < keyCount; ++k) {
        uint64_t need = (keys[k].keyFlags & NxSortKey::OBJECT) ? sizeof(NxObject*) : keys[k].length;
        if (keys[k].offset + need > length) {
            addResourceError(2712) << keys[k].offset << uint32_t{keys[k].length};
            return NX_ERROR;
        }
    }
    recordLength = length;
    perSegment = SEGMENT_SIZE / length;
    // Both buffers are sized for one record of the old length; ensureBuffers allocates them again
    // when reading starts.
    ramFree(copyBuffer_);
    ramFree(previous_);
    copyBuffer_ = previous_ = nullptr;
    return NX_OK;
}

NxStatus NxSort::addKey(uint16_t keyFlags, uint32_t offset, uint16_t length) {
    if (keyCount == MAX_KEYS) {
        addResourceError(2710);
        return NX_ERROR;
    }
    // An object key keeps a pointer in the record, so it needs a pointer's size whatever its
    // length says. The sum below is made in 64 bits so that a large offset cannot wrap and pass
    // the check.
    uint64_t need = (keyFlags & NxSortKey::OBJECT) ? sizeof(NxObject*) : length;
    if (recordLength && uint64_t{offset} + need > recordLength) {
        addResourceError(2712) << offset << uint32_t{length};
        return NX_ERROR;
    }
    NxSortKey& key = keys[keyCount++];
    key = NxSortKey{};
    key.keyFlags = keyFlags;
    key.offset = offset;
    key.length = length;
    engineFlags = (engineFlags | KEYS_ADDED) & ~uint32_t{SORTED};
    return NX_OK;
}

void NxSort::setSegmentBudget(uint16_t segmentsAllowed) {
    // nextSlot writes a run only when it holds at least two segments, so a smaller budget would
    // leave it stuck.
    segmentBudget_ = segmentsAllowed < 2 ? 2 : segmentsAllowed > MAX_SEGMENTS ? MAX_SEGMENTS : segmentsAllowed;
}

// Merging runs one at a time would never lower their number, so two is the least.
void NxSort::setMergeFanIn(uint32_t runs) { mergeFanIn_ = runs < 2 ? 2 : runs; }

// Replaces everything held with count records already in the caller's buffer, which is sorted in
// place and must outlive its use here.
void NxSort::setBuf(uint32_t count, void* buffer) {
    freeMerge();
    if (engineFlags & OWNS_SEGMENTS)
        for (uint16_t s = 0; s < segmentCount; ++s)
            ramFree64K(segments[s]);
    segments[0] = buffer;
    segmentCount = 1;
    // The whole buffer counts as one segment, whatever its size. An empty buffer gets 1 because
    // perSegment is used as a divisor.
    perSegment = count ? count : 1;
    recordCount = count;
    readPosition = 0;
    runCount = 0;
    merging_ = false;
    hasPrevious_ = false;
    engineFlags &= KEYS_ADDED;
}

uint64_t NxSort::totalRecords() const {
    uint64_t total = merging_ ? 0 : recordCount;
    for (uint32_t r = 0; r < runCount; ++r)
        total += runs_[r].count;
    return total;
}

// Compares the keys from fromKey up to but not including toKey; the first difference decides, and
// 0 means that all of them are equal.
int NxSort::compareRecords(const uint8_t* a, const uint8_t* b, uint16_t fromKey, uint16_t toKey) const {
    for (uint16_t k = fromKey; k < toKey; ++k) {
        const NxSortKey& key = keys[k];
        const uint8_t* ka = a + key.offset;
        const uint8_t* kb = b + key.offset;
        int result;
        if (key.keyFlags & NxSortKey::ROUTINE) {
            // A key whose routine is not set counts as equal, which leaves the decision to the
            // later keys.
            result = key.routine ? sign(key.routine(key.userData, ka, kb)) : 0;
        } else if (key.keyFlags & NxSortKey::OBJECT) {
            NxObject* oa;
            NxObject* ob;
            // Copied out because the offset in the record need not be aligned for a pointer.
            std::memcpy(&oa, ka, sizeof oa);
            std::memcpy(&ob, kb, sizeof ob);
            // A null object sorts before a real one and two nulls are equal; DESCENDING reverses
            // this as well.
            result = oa && ob ? sign(oa->compare(ob)) : (oa != nullptr) - (ob != nullptr);
        } else if (key.keyFlags & NxSortKey::TEXT) {
            result = sign(strCompareIntl(reinterpret_cast<const char*>(ka), key.length,
                                         reinterpret_cast<const char*>(kb), key.length));
        } else {
            result = sign(BUTMMCMP(ka, kb, key.length));
        }
        if (result)
            return (key.keyFlags & NxSortKey::DESCENDING) ? -result : result;
    }
    return 0;
}

void NxSort::swapRecords(uint32_t i, uint32_t j) {
    if (i != j)
        BUTMMSWP(recordAt(i), recordAt(j), recordLength);
}

void NxSort::smallSort(uint32_t first, uint32_t last, uint16_t fromKey) {
    // The test i > first ends the loop if last is the largest 32-bit index and i wraps to 0.
    for (uint32_t i = first + 1; i <= last && i > first; ++i)
        for (uint32_t j = i; j > first && compareIndex(j - 1, j, fromKey) > 0; --j)
            swapRecords(j - 1, j);
}

uint32_t NxSort::choosePivot(uint32_t first, uint32_t last, uint16_t fromKey) {
    uint32_t middle = first + (last - first) / 2;
    uint32_t samples[5];
    uint32_t n;
    if (int64_t{last} - first + 1 < kFiveSampleRange) {
        samples[0] = first;
        samples[1] = middle;
        samples[2] = last;
        n = 3;
    } else {
        // For records 0 to 151 the samples are 0, 37, 75, 114 and 151. Only these indices are
        // reordered below; the records stay where they are.
        uint32_t quarter = (last - first) / 4;
        samples[0] = first;
        samples[1] = first + quarter;
        samples[2] = middle;
        samples[3] = last - quarter;
        samples[4] = last;
        n = 5;
    }
    // Order the sample indices by their records; the middle one is the median.
    for (uint32_t i = 1; i < n; ++i)
        for (uint32_t j = i; j > 0 && compareIndex(samples[j - 1], samples[j], fromKey) > 0; --j) {
            uint32_t t = samples[j];
            samples[j] = samples[j - 1];
            samples[j - 1] = t;
        }
    return samples[n / 2];
}

void NxSort::heapSort(uint32_t first, uint32_t last, uint16_t fromKey) {
    uint64_t n = uint64_t{last} - first + 1;
    auto sift = [&](uint64_t root, uint64_t size) {
        for (;;) {
            uint64_t child = 2 * root + 1;
            if (child >= size)
                return;
            // The larger child is the one to move up, so that the new parent is not below either
            // of them.
            if (child + 1 < size && compareIndex(first + child, first + child + 1, fromKey) < 0)
                ++child;
            if (compareIndex(first + root, first + child, fromKey) >= 0)
                return;
            swapRecords(first + root, first + child);
            root = child;
        }
    };
    // Places from n / 2 on have no children, so the heap is built from the last parent backwards:
    // with n = 5 it sifts 1 and then 0.
    for (uint64_t i = n / 2; i-- > 0;)
        sift(i, n);
    for (uint64_t end = n - 1; end > 0; --end) {
        swapRecords(first, static_cast<uint32_t>(first + end));
        sift(0, end);
    }
}

// Orders the records first to last, both included, by the keys from fromKey on. It is not stable:
// records equal in those keys may change places.
NxStatus NxSort::quickSort(uint32_t first, uint32_t last, uint16_t fromKey) {
    struct Range {
        int64_t first, last;
        uint32_t depth;
    };
    Range stack[kStackRanges];
    uint32_t top = 0;
    // The bounds are signed and 64 bits wide because i - 1 can fall below the range, even to -1,
    // and i + 1 can pass the largest 32-bit index.
    int64_t lo = first, hi = last;
    uint32_t depth = 0;
    // Beyond this many partitions of one range the pivots are bad: the
    // range is heap-sorted instead, so no order makes the sort quadratic.
    const uint32_t depthLimit = 2 * log2Floor(uint64_t{last} - first + 1) + 4;
    for (;;) {
        while (hi - lo + 1 > kSmallRange) {
            if (depth > depthLimit) {
                heapSort(static_cast<uint32_t>(lo), static_cast<uint32_t>(hi), fromKey);
                lo = hi; // done
                break;
            }
            uint32_t pivot = choosePivot(static_cast<uint32_t>(lo), static_cast<uint32_t>(hi), fromKey);
            swapRecords(pivot, static_cast<uint32_t>(hi));
            const uint32_t p = static_cast<uint32_t>(hi);
            int64_t i = lo - 1, j = hi;
            for (;;) {
                // The pivot parked at p stops this scan, as it is not below itself. Both scans
                // also stop at records equal to the pivot, which keeps the two parts balanced when
                // many keys are the same.
                while (compareIndex(static_cast<uint32_t>(++i), p, fromKey) < 0) {
                }
                // No pivot waits at the low end, so this scan has to stop at lo itself.
                while (compareIndex(static_cast<uint32_t>(--j), p, fromKey) > 0)
                    if (j == lo)
                        break;
                if (i >= j)
                    break;
                swapRecords(static_cast<uint32_t>(i), static_cast<uint32_t>(j));
            }
            // Place i holds a record that is not below the pivot, so the exchange puts the pivot
            // in its final place, and neither part includes it again.
            swapRecords(static_cast<uint32_t>(i), p);
            ++depth;
            // The larger part waits on the stack; the loop goes on with the
            // smaller, so the stack holds at most log2(n) ranges.
            Range left{lo, i - 1, depth};
            Range right{i + 1, hi, depth};
            Range& larger = (left.last - left.first) > (right.last - right.first) ? left : right;
            Range& smaller = &larger == &left ? right : left;
            if (larger.last > larger.first) {
                if (top == kStackRanges) {
                    addResourceError(2709);
                    return NX_ERROR;
                }
                stack[top++] = larger;
            }
            // The smaller part may be empty, with hi just below lo; the loop and the small sort
            // are then both skipped and the next range comes off the stack.
            lo = smaller.first;
            hi = smaller.last;
        }
        if (hi > lo)
            smallSort(static_cast<uint32_t>(lo), static_cast<uint32_t>(hi), fromKey);
        if (top == 0)
            return NX_OK;
        Range next = stack[--top];
        lo = next.first;
        hi = next.last;
        depth = next.depth;
    }
}

// Records with equal leading keys must already be next to each other. Each such group is sorted by
// the keys from fromKey on: with (1,9) (1,4) (2,5) and fromKey 1, the first two become (1,4) (1,9)
// and the third stays where it is.
NxStatus NxSort::groupSort(uint32_t first, uint32_t last, uint16_t fromKey) {
    uint32_t i = first;
    while (i <= last) {
        uint32_t j = i;
        while (j < last && compareRecords(recordAt(i), recordAt(j + 1), 0, fromKey) == 0)
            ++j;
        if (j > i && quickSort(i, j, fromKey) != NX_OK)
            return NX_ERROR;
        // Leaving here keeps j + 1 from wrapping to 0 when last is the largest index.
        if (j == last)
            break;
        i = j + 1;
    }
    return NX_OK;
}

NxStatus NxSort::sortHeld() {
    if (checkUsable() != NX_OK)
        return NX_ERROR;
    if (recordCount >= 2) {
        // With startKey set, the records must arrive already ordered by the keys before it,
        // because only the later keys are sorted, within each group.
        NxStatus status = startKey ? groupSort(0, recordCount - 1, startKey) : quickSort(0, recordCount - 1, 0);
        if (status != NX_OK)
            return NX_ERROR;
    }
    engineFlags |= SORTED;
    readPosition = 0;
    hasPrevious_ = false;
    return NX_OK;
}

NxStatus NxSort::sortBuf() {
    // With runs on file the segments hold at most a part of the records, and during a merge they
    // hold read buffers, so sorting them alone would be meaningless.
    if (merging_ || (engineFlags & RUNS_ON_FILE)) {
        addResourceError(2713);
        return NX_ERROR;
    }
    if (engineFlags & SORTED) {
        readPosition = 0;
        return NX_OK;
    }
    return sortHeld();
}

NxStatus NxSort::reSort() {
    if (merging_)
        return startMerge(0, runCount); // the runs merged again
    if (engineFlags & RUNS_ON_FILE)
        return prepareReading();
    engineFlags &= ~uint32_t{SORTED};
    return sortHeld();
}

// copyBuffer_ receives each merged record, and previous_ keeps the last record delivered for
// getSortedWithCompare.
NxStatus NxSort::ensureBuffers() {
    if (!copyBuffer_ && !(copyBuffer_ = static_cast<uint8_t*>(ramAlloc(recordLength))))
        return NX_ERROR;
    if (!previous_ && !(previous_ = static_cast<uint8_t*>(ramAlloc(recordLength))))
        return NX_ERROR;
    return NX_OK;
}

NxStatus NxSort::ensureTempFile() {
    if (tempFile)
        return NX_OK;
    if (bosFileOpen(&tempName, BOS_TEMPORARY | BOS_READ_WRITE, &tempFile) != NX_OK)
        return NX_ERROR;
    // Nobody else needs the name: removing it now leaves nothing behind,
    // whatever happens to the process.
    bosFileDelete(tempName.cString());
    return NX_OK;
}

NxStatus NxSort::addRun(uint64_t start, uint64_t count) {
    if (runCount == runCapacity_) {
        // The capacity goes 16, 32, 64 and so on. Growing may move the array, so runs are referred
        // to by index and not by pointer.
        uint32_t grown = runCapacity_ ? runCapacity_ * 2 : 16;
        if (ramResize(&runs_, size_t{grown} * sizeof(NxSortRun)) != NX_OK)
            return NX_ERROR;
        runCapacity_ = grown;
    }
    runs_[runCount++] = {start, count};
    return NX_OK;
}

// Appends the held records to the file as one sorted run. The counters change only after the
// writes and the run entry have succeeded, so on failure the records are still held.
NxStatus NxSort::writeHeldRun() {
    if (ensureTempFile() != NX_OK)
        return NX_ERROR;
    // A run is ordered by every key: the merge compares them all.
    if (recordCount >= 2 && quickSort(0, recordCount - 1, 0) != NX_OK)
        return NX_ERROR;
    uint64_t start = fileRecords_;
    for (uint32_t done = 0, s = 0; done < recordCount; ++s) {
        // With 100 records to a segment and 250 held, the writes are of 100, 100 and 50 records.
        uint32_t n = recordCount - done < perSegment ? recordCount - done : perSegment;
        if (bosFileWrite(tempFile, static_cast<int64_t>((start + done) * recordLength), segments[s],
                         n * recordLength) != NX_OK)
            return NX_ERROR;
        done += n;
    }
    if (addRun(start, recordCount) != NX_OK)
        return NX_ERROR;
    fileRecords_ += recordCount;
    recordCount = 0;
    readPosition = 0;
    engineFlags = (engineFlags | RUNS_ON_FILE) & ~uint32_t{SORTED};
    return NX_OK;
}

// Gives out room for one record. The caller must fill it before the next call, because that call
// may sort and write out everything held.
NxStatus NxSort::nextSlot(void** record) {
    *record = nullptr;
    if (checkUsable() != NX_OK)
        return NX_ERROR;
    if (merging_ || (segmentCount && !(engineFlags & OWNS_SEGMENTS))) {
        addResourceError(2713);
        return NX_ERROR;
    }
    // This is true on the first call too, when both sides are 0. The first two segments are
    // requested whatever ramIsAllocOK says, since a run cannot be written without them; further
    // ones are optional.
    if (recordCount == uint64_t{segmentCount} * perSegment) {
        bool roomForMore = segmentCount < segmentBudget_ && (segmentCount < 2 || ramIsAllocOK());
        void* segment = nullptr;
        if (roomForMore) {
            segment = ramAlloc64K();
            if (!segment && segmentCount >= 2)
                NxErrorKeeper::clearLastError(); // a run goes to the file instead
            else if (!segment)
                return NX_ERROR;
        }
        if (segment) {
            segments[segmentCount++] = segment;
            engineFlags |= OWNS_SEGMENTS;
        } else if (segmentCount >= 2) {
            if (writeHeldRun() != NX_OK)
                return NX_ERROR;
        } else {
            NxErrorKeeper::addMemoryError();
            return NX_ERROR;
        }
    }
    *record = recordAt(recordCount++);
    engineFlags &= ~uint32_t{SORTED};
    hasPrevious_ = false;
    return NX_OK;
}

NxStatus NxSort::addRecord(const void* record) {
    void* slot = nullptr;
    if (nextSlot(&slot) != NX_OK)
        return NX_ERROR;
    std::memcpy(slot, record, recordLength);
    return NX_OK;
}

// Runs and segments are left alone, so a merge can be started again afterwards.
void NxSort::freeMerge() {
    ramFree(ways_);
    ramFree(heap_);
    ways_ = nullptr;
    heap_ = nullptr;
    heapSize_ = wayCount_ = 0;
}

const uint8_t* NxSort::wayHead(uint32_t way) const {
    const NxSortWay& w = ways_[way];
    return w.buffer + size_t{w.cursor} * recordLength;
}

// Overwrites the whole buffer, so every record in it must have been handed out before.
NxStatus NxSort::refill(NxSortWay& way) {
    uint64_t n = way.remaining < way.capacity ? way.remaining : way.capacity;
    uint32_t bytes = static_cast<uint32_t>(n * recordLength);
    uint32_t got = 0;
    if (bosFileRead(tempFile, static_cast<int64_t>(way.next * recordLength), way.buffer, bytes, &got) != NX_OK)
        return NX_ERROR;
    // The run list says that these records exist, so a short read is an error even when the read
    // call itself succeeds.
    if (got != bytes) {
        addResourceError(30041);
        return NX_ERROR;
    }
    way.filled = static_cast<uint32_t>(n);
    way.cursor = 0;
    way.next += n;
    way.remaining -= n;
    return NX_OK;
}

// Ties go to the earlier run, so equal records keep the order of the runs.
void NxSort::siftDown(uint32_t at) {
    auto less = [this](uint32_t a, uint32_t b) {
        // The merge must compare the same keys in the same order as writeHeldRun sorted by, or its
        // output would not be in order.
        int c = compareRecords(wayHead(a), wayHead(b), 0, keyCount);
        return c < 0 || (c == 0 && a < b);
    };
    for (;;) {
        uint32_t smallest = at;
        uint32_t left = 2 * at + 1, right = left + 1;
        if (left < heapSize_ && less(heap_[left], heap_[smallest]))
            smallest = left;
        if (right < heapSize_ && less(heap_[right], heap_[smallest]))
            smallest = right;
        if (smallest == at)
            return;
        uint32_t t = heap_[at];
        heap_[at] = heap_[smallest];
        heap_[smallest] = t;
        at = smallest;
    }
}

NxStatus NxSort::startMerge(uint32_t firstRun, uint32_t count) {
    freeMerge();
    if (count == 0)
        return NX_OK;
    ways_ = static_cast<NxSortWay*>(ramAllocZ(size_t{count} * sizeof(NxSortWay)));
    heap_ = static_cast<uint32_t*>(ramAlloc(size_t{count} * sizeof(uint32_t)));
    if (!ways_ || !heap_) {
        freeMerge();
        return NX_ERROR;
    }
    wayCount_ = count;
    // The segments are shared out as read-ahead slices, none crossing a
    // segment's end.
    uint64_t total = uint64_t{segmentCount} * perSegment;
    uint32_t capacity = static_cast<uint32_t>(total / count ? total / count : 1);
    // An even share may not fit the segment borders. With 2 segments of 100 records and 3 runs,
    // the share is 200 / 3 = 66, but only one such slice fits each segment; capacity falls to 50,
    // which gives 4 slices, and the third run uses the start of the second segment.
    while (capacity > 1 && uint64_t{perSegment / capacity} * segmentCount < count)
        --capacity;
    uint32_t slicesPerSegment = perSegment / capacity;
    for (uint32_t w = 0; w < count; ++w) {
        NxSortWay& way = ways_[w];
        way.buffer = static_cast<uint8_t*>(segments[w / slicesPerSegment]) +
                     size_t{w % slicesPerSegment} * capacity * recordLength;
        way.capacity = capacity;
        way.next = runs_[firstRun + w].start;
        way.remaining = runs_[firstRun + w].count;
        if (way.remaining && refill(way) != NX_OK) {
            freeMerge();
            return NX_ERROR;
        }
        // The heap holds way numbers, and a run without records never enters it.
        if (way.filled)
            heap_[heapSize_++] = w;
    }
    // Sifting each parent, the last one first, brings the way with the smallest head to heap_[0].
    for (uint32_t i = heapSize_ / 2; i-- > 0;)
        siftDown(i);
    hasPrevious_ = false;
    return NX_OK;
}

NxStatus NxSort::popMerged(const uint8_t** record) {
    *record = nullptr;
    if (heapSize_ == 0)
        return NX_OK;
    uint32_t top = heap_[0];
    // Copied out before the way moves on, because refill may overwrite it. The copy stays valid
    // until the next record is popped.
    std::memcpy(copyBuffer_, wayHead(top), recordLength);
    NxSortWay& way = ways_[top];
    if (++way.cursor == way.filled) {
        if (way.remaining) {
            if (refill(way) != NX_OK)
                return NX_ERROR;
        } else {
            // This run is used up, so the last heap entry takes its place and is sifted down
            // below.
            heap_[0] = heap_[--heapSize_];
        }
    }
    if (heapSize_)
        siftDown(0);
    *record = copyBuffer_;
    return NX_OK;
}

NxStatus NxSort::mergePasses() {
    uint64_t sliceRecords = uint64_t{segmentCount} * perSegment;
    uint32_t fanIn = mergeFanIn_;
    // Each run being merged needs room for at least one record in the segments.
    if (fanIn > sliceRecords)
        fanIn = static_cast<uint32_t>(sliceRecords);
    if (fanIn < 2)
        fanIn = 2;
    if (runCount <= fanIn)
        return NX_OK;
    // The segments are busy as read buffers, so the merged records collect in a block of their
    // own, which takes perSegment records.
    uint8_t* output = static_cast<uint8_t*>(ramAlloc64K());
    if (!output)
        return NX_ERROR;
    NxStatus status = NX_OK;
    // With 20 runs and a fan-in of 8, one pass merges groups of 8, 8 and 4 into 3 runs, and the
    // final merge handles those.
    while (status == NX_OK && runCount > fanIn) {
        uint32_t oldCount = runCount;
        for (uint32_t first = 0; first < oldCount && status == NX_OK; first += fanIn) {
            uint32_t n = oldCount - first < fanIn ? oldCount - first : fanIn;
            // Merged runs go to the end of the file; the space of the runs they replace is not
            // used again.
            uint64_t start = fileRecords_;
            uint32_t buffered = 0;
            status = startMerge(first, n);
            while (status == NX_OK) {
                const uint8_t* record = nullptr;
                if ((status = popMerged(&record)) != NX_OK)
                    break;
                if (record)
                    std::memcpy(output + size_t{buffered++} * recordLength, record, recordLength);
                // Writes when the block is full and once more for the rest at the end of the run,
                // but not when nothing is buffered.
                if (buffered && (buffered == perSegment || !record)) {
                    status = bosFileWrite(tempFile, static_cast<int64_t>(fileRecords_ * recordLength), output,
                                          buffered * recordLength);
                    fileRecords_ += buffered;
                    buffered = 0;
                }
                if (!record)
                    break;
            }
            if (status == NX_OK)
                status = addRun(start, fileRecords_ - start);
        }
        if (status == NX_OK) {
            // The old entries are dropped only after the full pass, because startMerge looks them
            // up by index until then.
            std::memmove(runs_, runs_ + oldCount, size_t{runCount - oldCount} * sizeof(NxSortRun));
            runCount -= oldCount;
        }
    }
    ramFree64K(output);
    freeMerge();
    return status;
}

NxStatus NxSort::prepareReading() {
    if (checkUsable() != NX_OK || ensureBuffers() != NX_OK)
        return NX_ERROR;
    // A merge under way keeps its place, which lets readNext call this before every record.
    if (merging_)
        return NX_OK;
    if (engineFlags & RUNS_ON_FILE) {
        // What is still in the segments has to become the last run before the merge takes them
        // over as read buffers.
        if (recordCount && writeHeldRun() != NX_OK)
            return NX_ERROR;
        if (mergePasses() != NX_OK || startMerge(0, runCount) != NX_OK)
            return NX_ERROR;
        merging_ = true;
        engineFlags |= SORTED;
        return NX_OK;
    }
    if (!(engineFlags & SORTED))
        return sortHeld();
    return NX_OK;
}

// The end of the records is reported as NX_OK with a null record, not as an error.
NxStatus NxSort::readNext(const uint8_t** record) {
    *record = nullptr;
    if (prepareReading() != NX_OK)
        return NX_ERROR;
    if (merging_)
        return popMerged(record);
    if (readPosition < recordCount)
        *record = recordAt(readPosition++);
    return NX_OK;
}

NxStatus NxSort::getSorted(void** record) {
    const uint8_t* next = nullptr;
    NxStatus status = readNext(&next);
    *record = const_cast<uint8_t*>(next);
    return status;
}

NxStatus NxSort::getFirstRecord(void** record) {
    *record = nullptr;
    if (prepareReading() != NX_OK)
        return NX_ERROR;
    // The merge only moves forward, so going back to the first record means starting it again from
    // the runs.
    if (merging_ && startMerge(0, runCount) != NX_OK)
        return NX_ERROR;
    readPosition = 0;
    hasPrevious_ = false;
    return getSorted(record);
}

// equalKeys tells how many leading keys match the record delivered before, which shows where a
// group changes. With three keys, (1,5,7) followed by (1,5,9) gives 2; the first record gives 0.
NxStatus NxSort::getSortedWithCompare(void** record, uint16_t* equalKeys) {
    *equalKeys = 0;
    if (getSorted(record) != NX_OK)
        return NX_ERROR;
    if (!*record)
        return NX_OK;
    const uint8_t* current = static_cast<const uint8_t*>(*record);
    if (hasPrevious_)
        while (*equalKeys < keyCount && compareRecords(previous_, current, *equalKeys, *equalKeys + 1) == 0)
            ++*equalKeys;
    // A copy is needed because a merged record sits in copyBuffer_, which the next read
    // overwrites.
    std::memcpy(previous_, current, recordLength);
    hasPrevious_ = true;
    return NX_OK;
}

// The probe must be laid out like a record, because compareRecords reads its keys at the same
// offsets. Without an exact match the result is NX_OK and a null record.
NxStatus NxSort::getFirstRecordWithKey(const void* probe, void** record) {
    *record = nullptr;
    if (prepareReading() != NX_OK)
        return NX_ERROR;
    const auto* key = static_cast<const uint8_t*>(probe);
    if (merging_) {
        // On file: read in order from the start up to the first record that
        // is not below the probe.
        if (startMerge(0, runCount) != NX_OK)
            return NX_ERROR;
        for (;;) {
            const uint8_t* next = nullptr;
            if (popMerged(&next) != NX_OK)
                return NX_ERROR;
            if (!next)
                return NX_OK;
            int c = compareRecords(next, key, 0, keyCount);
            if (c >= 0) {
                if (c == 0)
                    *record = const_cast<uint8_t*>(next);
                return NX_OK;
            }
        }
    }
    // The lower bound: the first record not below the probe.
    uint32_t lo = 0, hi = recordCount;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (compareRecords(recordAt(mid), key, 0, keyCount) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    readPosition = lo;
    if (lo < recordCount && compareRecords(recordAt(lo), key, 0, keyCount) == 0) {
        *record = recordAt(lo);
        readPosition = lo + 1;
    }
    return NX_OK;
}

NxStatus NxSort::startResortRange() {
    if (merging_) {
        addResourceError(2713);
        return NX_ERROR;
    }
    // readPosition is the index of the next record to be read. If it is 3 here and 7 at
    // endResortRange, the range covers records 3 to 6.
    rangeStart_ = rangeEnd_ = rangeRead_ = readPosition;
    return NX_OK;
}

NxStatus NxSort::endResortRange() {
    if (merging_) {
        addResourceError(2713);
        return NX_ERROR;
    }
    rangeEnd_ = readPosition;
    return NX_OK;
}

// Without force, the order by the keys before fromKey is kept and only records equal in them are
// rearranged. With force, the whole range is ordered by the keys from fromKey on, and the earlier
// keys are ignored.
NxStatus NxSort::resortRange(uint16_t fromKey, int force) {
    if (merging_) {
        addResourceError(2713);
        return NX_ERROR;
    }
    rangeRead_ = rangeStart_;
    // Fewer than two records need no sorting, and the early return also keeps rangeEnd_ - 1 from
    // wrapping on an empty range.
    if (rangeEnd_ <= rangeStart_ + 1)
        return NX_OK;
    if (force || fromKey == 0)
        return quickSort(rangeStart_, rangeEnd_ - 1, fromKey);
    return groupSort(rangeStart_, rangeEnd_ - 1, fromKey);
}

NxStatus NxSort::getFirstRecordInRange(void** record) {
    rangeRead_ = rangeStart_;
    return getNextRecordInRange(record);
}

NxStatus NxSort::getNextRecordInRange(void** record) {
    *record = nullptr;
    if (merging_) {
        addResourceError(2713);
        return NX_ERROR;
    }
    // setBuf can lower recordCount without moving the range marks, so both limits are tested.
    if (rangeRead_ < rangeEnd_ && rangeRead_ < recordCount)
        *record = recordAt(rangeRead_++);
    return NX_OK;
}
