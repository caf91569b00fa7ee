/*
 * Stores key-data pairs in two ways: NxDictionary in a hash table with one entry per key,
 * NxSeqDictionary in an array that keeps the order of adding. NxSet runs the table: insert starts
 * at the hashed slot, steps through previousSlot past other elements, and calls rehash when the
 * load limit is passed. NxDictionary supplies the hash and the comparison, and its find follows
 * the same path as insert, so the two must agree. Both containers delete their pairs when
 * destroyed, but keys and data objects go only through the deleteKeyAndData methods.
 */
#include "support/nxdictionary.h"

#include "support/nxerror.h"
#include "support/ram.h"
#include "support/str.h"

namespace {

constexpr uint32_t kDefaultExpected = 8;

NxAssociation* asAssoc(const void* element) {
    return static_cast<NxAssociation*>(const_cast<void*>(element));
}

} // namespace

uint32_t NxSet::doHash(const void*) const { return 0; }
int NxSet::areEqual(const void*, const void*) const { return 0; }

NxStatus NxSet::initialize(uint32_t expected) {
    // Leaves room for the expected entries under the load limit: 8 at 75 percent gives 800 / 75 =
    // 10, plus 1, so 11 slots.
    uint64_t size = uint64_t{expected} * 100 / (loadPercent ? loadPercent : 75) + 1;
    // The size has to fit the 16-bit tableSize, so a table ends at 65535 slots.
    if (size > UINT16_MAX) {
        NxErrorKeeper::addMemoryError();
        return NX_ERROR;
    }
    if (size > slots.capacity && slots.increaseSize(static_cast<uint32_t>(size) - slots.capacity, 1) != NX_OK)
        return NX_ERROR;
    tableSize = static_cast<uint16_t>(size);
    return NX_OK;
}

void NxSet::reset() {
    // Drops the slots without destroying the elements. With tableSize back at 0, the next insert
    // sets up a new table.
    slots.shrink(0);
    loadPercent = 75;
    growPercent = 25;
    count = 0;
    tableSize = 0;
    maxCount = 0;
}

// Takes the first slot on the probe path that is empty or holds an equal element. An element
// pushed out comes back through replaced for the caller to delete, and count then stays the same.
NxStatus NxSet::insert(void* element, void** replaced, bool* stored) {
    *replaced = nullptr;
    *stored = false;
    if (tableSize == 0 && initialize(kDefaultExpected) != NX_OK)
        return NX_ERROR;
    uint32_t slot = slotOf(doHash(element));
    for (uint32_t probes = 0; probes < tableSize; ++probes, slot = previousSlot(slot)) {
        void* present = slots.items[slot];
        if (present && !areEqual(present, element))
            continue;
        slots.items[slot] = element;
        *stored = true; // a failed rehash below keeps it in the old table
        if (present) {
            *replaced = present;
            return NX_OK;
        }
        ++count;
        if (count > maxCount)
            maxCount = count;
        // With 11 slots at 75 percent the limit is 825 / 100 = 8. The ninth element, at 25 percent
        // growth, asks rehash for 8 + 2 + 1 = 11 entries, which gives 1100 / 75 + 1 = 15 slots.
        uint32_t threshold = uint32_t{tableSize} * loadPercent / 100;
        if (count > threshold)
            return rehash(threshold + threshold * growPercent / 100 + 1);
        return NX_OK;
    }
    // A full table cannot happen below the load limit; refuse rather than loop.
    NxErrorKeeper::addMemoryError();
    return NX_ERROR;
}

// Builds the larger table beside the old one, so a failure loses nothing.
NxStatus NxSet::rehash(uint32_t expected) {
    uint64_t size = uint64_t{expected} * 100 / loadPercent + 1;
    if (size > UINT16_MAX) {
        NxErrorKeeper::addMemoryError();
        return NX_ERROR;
    }
    void** fresh = static_cast<void**>(ramAllocZ(size * sizeof(void*)));
    if (!fresh)
        return NX_ERROR;
    void** old = slots.items;
    uint32_t oldSize = tableSize;
    // Changed before the loop, because slotOf and previousSlot must place the elements by the new
    // size; oldSize still bounds the walk over the old slots.
    tableSize = static_cast<uint16_t>(size);
    for (uint32_t i = 0; i < oldSize; ++i) {
        if (!old[i])
            continue;
        uint32_t slot = slotOf(doHash(old[i]));
        // The elements already differ from one another, so a free slot is all that is looked for
        // and areEqual is not needed.
        while (fresh[slot])
            slot = previousSlot(slot);
        fresh[slot] = old[i];
    }
    if (slots.ownsBuffer())
        ramFree(old);
    slots.items = fresh;
    slots.capacity = tableSize;
    // The number of elements is in the set's own count; the array serves only as a block of slots.
    slots.count = 0;
    slots.flags |= NxArray::OWNS_BUFFER;
    return NX_OK;
}

// Covers the whole capacity, where unused slots are null and deleting them does nothing. Keys and
// data objects outlive the pairs.
NxDictionary::~NxDictionary() {
    for (uint32_t i = 0; i < slots.capacity; ++i)
        delete asAssoc(slots.items[i]);
}

void NxDictionary::reset() {
    for (uint32_t i = 0; i < slots.capacity; ++i)
        delete asAssoc(slots.items[i]);
    // Comes last, since it gives up the slots that the loop reads.
    NxSet::reset();
}

uint32_t NxDictionary::doHash(const void* element) const { return asAssoc(element)->hashKey(); }

int NxDictionary::areEqual(const void* a, const void* b) const {
    return ignoreCase() ? asAssoc(a)->equalsAssocCi(asAssoc(b)) : asAssoc(a)->equalsAssoc(asAssoc(b));
}

// Takes over the pair at once, whether or not adding works. Adding key 7 twice leaves one entry
// with the second data; the first pair is deleted, but not the key or data objects it pointed to.
NxStatus NxDictionary::addAssociation(NxAssociation* association) {
    if (!association)
        return NX_ERROR;
    void* replaced = nullptr;
    bool stored = false;
    NxStatus status = insert(association, &replaced, &stored);
    delete asAssoc(replaced);
    // Decided by stored, not by status: after a failed rehash the pair is still in the table, and
    // deleting it would leave a dangling slot.
    if (!stored)
        delete association;
    return status;
}

NxStatus NxDictionary::addAssoc(int32_t key, int32_t data) { return addAssociation(new NxIntIntKey(key, data)); }
NxStatus NxDictionary::addAssoc(int32_t key, NxObject* data) { return addAssociation(new NxIntPtrKey(key, data)); }
NxStatus NxDictionary::addAssoc(NxSubString* key, NxObject* data) {
    return addAssociation(new NxSubPtrKey(key, data));
}

NxAssociation* NxDictionary::find(int32_t key) const {
    if (tableSize == 0)
        return nullptr;
    uint32_t slot = slotOf(static_cast<uint32_t>(key));
    for (uint32_t probes = 0; probes < tableSize; ++probes, slot = previousSlot(slot)) {
        NxAssociation* present = asAssoc(slots.items[slot]);
        // An empty slot ends the search, because insert would have used it for this key. Emptying
        // one slot alone would therefore hide entries placed beyond it.
        if (!present)
            return nullptr;
        if (present->equalsIntKey(key))
            return present;
    }
    return nullptr;
}

NxAssociation* NxDictionary::find(const NxSubString* key) const {
    // Before the first insert there are no slots to probe.
    if (tableSize == 0)
        return nullptr;
    uint32_t slot = slotOf(key->hash());
    for (uint32_t probes = 0; probes < tableSize; ++probes, slot = previousSlot(slot)) {
        NxAssociation* present = asAssoc(slots.items[slot]);
        if (!present)
            return nullptr;
        if (ignoreCase() ? present->equalsSubKeyCi(key) : present->equalsSubKey(key))
            return present;
    }
    return nullptr;
}

int32_t NxDictionary::getIntForKey(int32_t key) const {
    NxAssociation* found = find(key);
    // A missing key and a stored 0 give the same answer; doesExist tells them apart.
    return found ? found->getIntData() : 0;
}

NxObject* NxDictionary::getPtrForKey(int32_t key) const {
    NxAssociation* found = find(key);
    return found ? found->getPtrData() : nullptr;
}

NxObject* NxDictionary::getPtrForKey(const NxSubString* key) const {
    NxAssociation* found = find(key);
    return found ? found->getPtrData() : nullptr;
}

int NxDictionary::doesExist(int32_t key) const { return find(key) != nullptr; }
int NxDictionary::doesExist(const NxSubString* key) const { return find(key) != nullptr; }

void NxDictionary::deleteKeyAndData() {
    for (uint32_t i = slots.capacity; i-- > 0;) {
        NxAssociation* present = asAssoc(slots.items[i]);
        if (!present)
            continue;
        // The slot is cleared before the destructors run, so it no longer leads to a pair being
        // deleted. The table keeps its size and can be filled again.
        slots.items[i] = nullptr;
        present->deleteKeyAndData();
        delete present;
    }
    count = 0;
}

NxSeqDictionary::~NxSeqDictionary() {
    for (uint32_t i = 0; i < count; ++i)
        delete getAssocAtIndex(i);
    // Keeps the base destructor from going over the deleted pairs again when it clears by count.
    count = 0;
}

// Takes over the pair and deletes it when there is no room. Keys are not checked for duplicates,
// so a repeated key adds a second entry, and lookups by key find the earlier one.
NxStatus NxSeqDictionary::append(NxAssociation* association) {
    if (!association)
        return NX_ERROR;
    if (addAtIndex(association, count) != NX_OK) {
        delete association;
        return NX_ERROR;
    }
    return NX_OK;
}

NxStatus NxSeqDictionary::addAssoc(int32_t key, int32_t data) { return append(new NxIntIntKey(key, data)); }
NxStatus NxSeqDictionary::addAssoc(int32_t key, NxObject* data) { return append(new NxIntPtrKey(key, data)); }
NxStatus NxSeqDictionary::addAssoc(NxSubString* key, NxObject* data) {
    return append(new NxSubPtrKey(key, data));
}

uint32_t NxSeqDictionary::getIndexForKey(int32_t key) const {
    for (uint32_t i = 0; i < count; ++i) {
        if (getAssocAtIndex(i)->equalsIntKey(key))
            return i;
    }
    // Stands for not found, as no valid index equals count; callers test for i < count.
    return count;
}

uint32_t NxSeqDictionary::getIndexForKey(const NxSubString* key) const {
    for (uint32_t i = 0; i < count; ++i) {
        NxAssociation* a = getAssocAtIndex(i);
        if (ignoreCase ? a->equalsSubKeyCi(key) : a->equalsSubKey(key))
            return i;
    }
    return count;
}

int32_t NxSeqDictionary::getIntForKey(int32_t key) const {
    uint32_t i = getIndexForKey(key);
    return i < count ? getIntDataAtIndex(i) : 0;
}

NxObject* NxSeqDictionary::getPtrForKey(int32_t key) const {
    uint32_t i = getIndexForKey(key);
    return i < count ? getPtrDataAtIndex(i) : nullptr;
}

NxObject* NxSeqDictionary::getPtrForKey(const NxSubString* key) const {
    uint32_t i = getIndexForKey(key);
    return i < count ? getPtrDataAtIndex(i) : nullptr;
}

void NxSeqDictionary::changeData(int32_t key, int32_t data) {
    uint32_t i = getIndexForKey(key);
    if (i < count)
        getAssocAtIndex(i)->setIntData(data);
}

void NxSeqDictionary::changeData(const NxSubString& key, NxObject* data) {
    uint32_t i = getIndexForKey(&key);
    // The old data object is not deleted, so a caller that owns it must fetch it first. An unknown
    // key changes nothing.
    if (i < count)
        getAssocAtIndex(i)->setPtrData(data);
}

void NxSeqDictionary::deleteKeyAndData() {
    // Deletes from the last entry to the first, so later additions go before earlier ones.
    for (uint32_t i = count; i-- > 0;) {
        NxAssociation* a = getAssocAtIndex(i);
        items[i] = nullptr;
        a->deleteKeyAndData();
        delete a;
    }
    count = 0;
}

void NxSeqDictionary::deleteKeyAndDataAtIndex(uint32_t index) {
    NxAssociation* a = getAssocAtIndex(index);
    // Closes the gap before anything is deleted, so destructors run with the array already
    // consistent. The index must be below count, and later entries move down by one.
    removeAtIndex(index);
    a->deleteKeyAndData();
    delete a;
}
