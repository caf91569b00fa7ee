// NxSort sorts fixed-length records by a list of keys, in two modes:
//
// - buffer mode: the caller's array of records (setBuf) is sorted in place
//   (sortBuf);
// - record-stream mode: records are added one by one (nextSlot, addRecord)
//   into 64 KiB segments; when the segment budget is spent, what is held is
//   sorted and written to a temporary file as a run, and reading merges the
//   runs (in passes when there are more runs than one merge takes).
//
// The in-memory sort is a quicksort that keeps the larger part on its
// stack and goes on with the smaller, so its stack never overflows, and
// that falls back to heapsort on ranges that partition badly, so no input
// order makes it quadratic. It is not stable.
#ifndef KES_SUPPORT_NXSORT_H
#define KES_SUPPORT_NXSORT_H

#include <cstdint>

#include "support/bos.h"
#include "support/nxobject.h"
#include "support/nxstatus.h"
#include "support/nxstring.h"

// Compares the keys of two records: negative, zero or positive.
using NxSortCompare = int (*)(void* userData, const void* keyA, const void* keyB);

struct NxSortKey {
    enum : uint16_t {
        DESCENDING = 1, // negates the result; combines with the others
        TEXT = 2,       // the code page's collation of `length` bytes
        ROUTINE = 4,    // the key's routine
        OBJECT = 8,     // the record holds an NxObject*; its compare decides
    };
    uint16_t keyFlags = 0; // none of TEXT/ROUTINE/OBJECT: unsigned bytes
    uint32_t offset = 0;
    uint16_t length = 0;
    NxSortCompare routine = nullptr; // set by the owner for ROUTINE keys
    void* userData = nullptr;
};

struct NxSortRun;
struct NxSortWay;

class VRN_EXPORT NxSort : public NxObject {
public:
    static constexpr uint16_t MAX_KEYS = 64;
    static constexpr uint16_t MAX_SEGMENTS = 64;
    static constexpr uint32_t SEGMENT_SIZE = 65536;

    enum : uint32_t { OWNS_SEGMENTS = 1, RUNS_ON_FILE = 2, SORTED = 4, KEYS_ADDED = 8 };

    uint16_t recordLength;
    uint32_t perSegment = 0;
    void* segments[MAX_SEGMENTS] = {};
    uint16_t segmentCount = 0;
    uint32_t recordCount = 0; // records held in memory
    uint32_t readPosition = 0;
    NxSortKey keys[MAX_KEYS];
    uint16_t keyCount = 0;
    uint16_t startKey = 0;
    uint32_t engineFlags = 0;
    uint32_t runCount = 0;
    BosFile tempFile = 0;
    NxString tempName;

    // A record length of 0 is refused (2711) at the first operation.
    explicit NxSort(uint16_t recordLength);
    ~NxSort() override;
    NxSort(const NxSort&) = delete;
    NxSort& operator=(const NxSort&) = delete;

    // Fails (2711, 2712) for a length of 0 or one that cuts a key.
    NxStatus setRecordLength(uint16_t length);
    // The 65th key records 2710; a key outside the record 2712.
    NxStatus addKey(uint16_t keyFlags, uint32_t offset, uint16_t length);
    void setStartKey(uint16_t index) { startKey = index; }
    // How many 64 KiB segments stream mode may hold (2 to 64) before it
    // writes a run; the system's free memory is asked as well from the
    // third segment on. Fan-in: how many runs one merge pass takes (>= 2).
    void setSegmentBudget(uint16_t segmentsAllowed);
    void setMergeFanIn(uint32_t runs);

    // Buffer mode over count records at buffer (the caller's; not freed).
    void setBuf(uint32_t count, void* buffer);
    // Sorts unless sorted; with a start key, only within groups of records
    // equal on the keys before it.
    NxStatus sortBuf();
    NxStatus reSort();

    NxStatus nextSlot(void** record);
    NxStatus addRecord(const void* record);

    // The next record in order, or null after the last.
    NxStatus getSorted(void** record);
    NxStatus getFirstRecord(void** record);
    NxStatus getNextRecord(void** record) { return getSorted(record); }
    // Also how many leading keys equal those of the previous record (0 for
    // the first).
    NxStatus getSortedWithCompare(void** record, uint16_t* equalKeys);
    // The first record whose keys all equal the probe's, or null; reading
    // continues behind it (behind the insertion point on a miss).
    NxStatus getFirstRecordWithKey(const void* probe, void** record);

    // Ranges (records in memory): the records read between the start and
    // end marks, re-sorted by the keys from startKey on (within groups of
    // the keys before it unless forced), and read again.
    NxStatus startResortRange();
    NxStatus endResortRange();
    NxStatus resortRange(uint16_t fromKey, int force);
    NxStatus getFirstRecordInRange(void** record);
    NxStatus getNextRecordInRange(void** record);

    // Total records: held in memory and in runs.
    uint64_t totalRecords() const;

private:
    uint16_t segmentBudget_ = MAX_SEGMENTS;
    uint32_t mergeFanIn_ = 2046; // what the merge table of one segment holds
    uint8_t* copyBuffer_ = nullptr;
    uint8_t* previous_ = nullptr;
    bool hasPrevious_ = false;
    uint32_t rangeStart_ = 0;
    uint32_t rangeEnd_ = 0;
    uint32_t rangeRead_ = 0;
    // Runs on file, the merge in progress.
    NxSortRun* runs_ = nullptr;
    uint32_t runCapacity_ = 0;
    uint64_t fileRecords_ = 0;
    NxSortWay* ways_ = nullptr;
    uint32_t* heap_ = nullptr;
    uint32_t heapSize_ = 0;
    uint32_t wayCount_ = 0;
    bool merging_ = false;

    uint8_t* recordAt(uint32_t index) const {
        return static_cast<uint8_t*>(segments[index / perSegment]) + size_t{index % perSegment} * recordLength;
    }
    NxStatus checkUsable() const;
    int compareRecords(const uint8_t* a, const uint8_t* b, uint16_t fromKey, uint16_t toKey) const;
    int compareIndex(uint32_t i, uint32_t j, uint16_t fromKey) const {
        return compareRecords(recordAt(i), recordAt(j), fromKey, keyCount);
    }
    void swapRecords(uint32_t i, uint32_t j);
    NxStatus quickSort(uint32_t first, uint32_t last, uint16_t fromKey);
    void smallSort(uint32_t first, uint32_t last, uint16_t fromKey);
    void heapSort(uint32_t first, uint32_t last, uint16_t fromKey);
    uint32_t choosePivot(uint32_t first, uint32_t last, uint16_t fromKey);
    NxStatus groupSort(uint32_t first, uint32_t last, uint16_t fromKey);
    NxStatus sortHeld();
    NxStatus ensureBuffers();
    NxStatus ensureTempFile();
    NxStatus addRun(uint64_t start, uint64_t count);
    NxStatus writeHeldRun();
    NxStatus startMerge(uint32_t firstRun, uint32_t count);
    NxStatus refill(NxSortWay& way);
    const uint8_t* wayHead(uint32_t way) const;
    void siftDown(uint32_t at);
    NxStatus popMerged(const uint8_t** record);
    NxStatus mergePasses();
    NxStatus prepareReading();
    NxStatus readNext(const uint8_t** record);
    void freeMerge();
};

#endif
