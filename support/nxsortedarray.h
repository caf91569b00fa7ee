// Arrays kept in order: NxSortedArray holds NxObjects ordered by their
// compare, NxSortedArrayU32 plain unsigned values.
#ifndef KES_SUPPORT_NXSORTEDARRAY_H
#define KES_SUPPORT_NXSORTEDARRAY_H

#include "support/nxarray.h"

class VRN_EXPORT NxSortedArray : public NxArray {
public:
    enum : uint32_t { KEEP_ARRIVAL = 1, APPEND_ALWAYS = 2 };
    uint32_t sortFlags = 0; // either bit: add appends (sort later with realResort)

    // Inserts behind the last equal element (or appends, see sortFlags).
    NxStatus add(NxObject* element);
    // Binary search: 1 and the index of an equal element, or 0 and the
    // insertion position.
    int findIndexOf(const NxObject* element, uint32_t& index) const;
    // The first element, from the start, that compares equal.
    int seqFindIndexOf(const NxObject* element, uint32_t& index) const;
    // The last index, from index on, of the run of elements equal to element.
    uint32_t findIndexOfLastKey(const NxObject* element, uint32_t index) const;
    // Sorts into ascending compare order; equal elements keep their order.
    NxStatus realResort();
    // Of each run of equal neighbours only the first stays: the others are
    // destroyed / only taken out.
    void deleteDuplicates();
    void removeDuplicates();

private:
    void dropDuplicates(bool destroy);
};

class VRN_EXPORT NxSortedArrayU32 : public NxArrayU32 {
public:
    NxStatus add(uint32_t value);
    int findIndexOf(uint32_t value, uint32_t& index) const;
    uint32_t findIndexOfLastKey(uint32_t value, uint32_t index) const;
};

#endif
