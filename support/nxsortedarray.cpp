/*
 * Keeps arrays in ascending order by finding the place for each new element with one shared binary
 * search. add looks the value up, steps past its equals and hands the position to the base array,
 * which does the storing. The searches rely on the order already holding, so after adds that
 * append because of sortFlags, realResort has to run before findIndexOf or the duplicate removal
 * can be relied on.
 */
#include "support/nxsortedarray.h"

#include <algorithm>

namespace {

// The binary search of both sorted arrays over a three-way comparison of
// the sought value with the element at an index.
template <typename Compare>
int binarySearch(uint32_t count, Compare compareAt, uint32_t& index) {
    // Also settles a value below the first element, so a new minimum costs one comparison.
    if (count == 0 || compareAt(0) < 0) {
        index = 0;
        return 0;
    }
    int64_t lo = 0;
    int64_t hi = int64_t{count} - 1;
    int64_t mid = 0;
    int last = 0;
    while (lo <= hi) {
        mid = (lo + hi) / 2;
        last = compareAt(static_cast<uint32_t>(mid));
        if (last == 0) {
            index = static_cast<uint32_t>(mid);
            return 1;
        }
        if (last < 0)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    // On a miss the last probe is next to the gap. With 10, 20 and a sought 15, index 1 is probed
    // last and 15 is smaller, so 1 is returned; for 25 the result is 2.
    index = static_cast<uint32_t>(mid + (last > 0 ? 1 : 0));
    return 0;
}

int compareValues(uint32_t a, uint32_t b) { return (a > b) - (a < b); }

} // namespace

NxStatus NxSortedArray::add(NxObject* element) {
    if (count == 0 || (sortFlags & (KEEP_ARRIVAL | APPEND_ALWAYS)))
        return NxArray::addAtIndex(element, count);
    uint32_t index = 0;
    // The search may hit the middle of a run of equals, hence the walk to its end.
    if (findIndexOf(element, index))
        index = findIndexOfLastKey(element, index) + 1;
    return NxArray::addAtIndex(element, index);
}

int NxSortedArray::findIndexOf(const NxObject* element, uint32_t& index) const {
    return binarySearch(count, [&](uint32_t i) { return int{element->compare(getAt(i))}; }, index);
}

int NxSortedArray::seqFindIndexOf(const NxObject* element, uint32_t& index) const {
    for (uint32_t i = 0; i < count; ++i) {
        if (element->compare(getAt(i)) == 0) {
            index = i;
            return 1;
        }
    }
    index = count;
    return 0;
}

uint32_t NxSortedArray::findIndexOfLastKey(const NxObject* element, uint32_t index) const {
    while (index + 1 < count && element->compare(getAt(index + 1)) == 0)
        ++index;
    return index;
}

NxStatus NxSortedArray::realResort() {
    std::stable_sort(items, items + count, [](void* a, void* b) {
        return static_cast<NxObject*>(a)->compare(static_cast<NxObject*>(b)) < 0;
    });
    return NX_OK;
}

void NxSortedArray::dropDuplicates(bool destroy) {
    uint32_t i = 1;
    while (i < count) {
        // After a removal i stays, because the next element has moved into its place.
        if (getAt(i)->compare(getAt(i - 1)) == 0) {
            if (destroy)
                deleteAtIndex(i);
            else
                removeAtIndex(i);
        } else {
            ++i;
        }
    }
}

void NxSortedArray::deleteDuplicates() { dropDuplicates(true); }
void NxSortedArray::removeDuplicates() { dropDuplicates(false); }

NxStatus NxSortedArrayU32::add(uint32_t value) {
    uint32_t index = 0;
    if (findIndexOf(value, index))
        index = findIndexOfLastKey(value, index) + 1;
    return addAtIndex(value, index);
}

int NxSortedArrayU32::findIndexOf(uint32_t value, uint32_t& index) const {
    return binarySearch(count, [&](uint32_t i) { return compareValues(value, getAt(i)); }, index);
}

uint32_t NxSortedArrayU32::findIndexOfLastKey(uint32_t value, uint32_t index) const {
    while (index + 1 < count && getAt(index + 1) == value)
        ++index;
    return index;
}
