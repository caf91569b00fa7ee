// Keyed containers of associations: NxDictionary, an open-addressing hash
// table (load at most 75 %, growing by 25 % beyond it), and NxSeqDictionary,
// associations in insertion order searched from the start.
#ifndef KES_SUPPORT_NXDICTIONARY_H
#define KES_SUPPORT_NXDICTIONARY_H

#include "support/nxarray.h"
#include "support/nxassociation.h"

class VRN_EXPORT NxSet : public NxObject {
public:
    NxArrayPVoid slots; // the hash table; a null slot is empty
    uint16_t tableSize = 0;
    uint16_t count = 0;
    uint16_t loadPercent = 75;
    uint16_t growPercent = 25;
    uint16_t maxCount = 0;

    virtual uint32_t doHash(const void* element) const;
    virtual int areEqual(const void* a, const void* b) const;

protected:
    // Sizes the table for `expected` elements (kept contents stay where
    // they are); fails when the size does not fit.
    NxStatus initialize(uint32_t expected);
    void reset();
    // The first probe slot of a hash.
    uint32_t slotOf(uint32_t hash) const {
        return static_cast<uint32_t>(hash * 2654435769u) % tableSize;
    }
    uint32_t previousSlot(uint32_t slot) const { return slot ? slot - 1 : tableSize - 1u; }
    // Stores an element; an equal element found on the way is handed back
    // through `replaced` (its slot now holds the new one). `stored` tells
    // whether the table holds the element, also when growing it failed.
    NxStatus insert(void* element, void** replaced, bool* stored);
    NxStatus rehash(uint32_t expected);
};

class VRN_EXPORT NxDictionary : public NxSet {
public:
    enum : uint32_t { IGNORE_CASE = 1 };
    uint32_t dictFlags = 0;

    NxDictionary() = default;
    // Deletes the associations, not their keys and data.
    ~NxDictionary() override;

    // The expected number of elements; called before the first insertion
    // (an insertion into a table without slots sizes it first).
    NxStatus initialize(uint32_t expected) { return NxSet::initialize(expected); }
    void reset();

    // The dictionary takes the key and data objects of object associations
    // (deleteKeyAndData deletes them). A key already present is replaced:
    // its association is deleted and the count stays.
    NxStatus addAssoc(int32_t key, int32_t data);
    NxStatus addAssoc(int32_t key, NxObject* data);
    NxStatus addAssoc(NxSubString* key, NxObject* data);

    int32_t getIntForKey(int32_t key) const;
    NxObject* getPtrForKey(int32_t key) const;
    NxObject* getPtrForKey(const NxSubString* key) const;
    int doesExist(int32_t key) const;
    int doesExist(const NxSubString* key) const;
    // Deletes every association with its key and data; count 0.
    void deleteKeyAndData();

    bool ignoreCase() const { return dictFlags & IGNORE_CASE; }
    void setIgnoreCase(bool on) { dictFlags = on ? (dictFlags | IGNORE_CASE) : (dictFlags & ~IGNORE_CASE); }

    uint32_t doHash(const void* element) const override;
    int areEqual(const void* a, const void* b) const override;

private:
    NxStatus addAssociation(NxAssociation* association);
    NxAssociation* find(int32_t key) const;
    NxAssociation* find(const NxSubString* key) const;
};

class VRN_EXPORT NxSeqDictionary : public NxArray {
public:
    uint32_t ignoreCase = 0;

    NxSeqDictionary() = default;
    // Deletes the associations, not their keys and data.
    ~NxSeqDictionary() override;

    NxStatus addAssoc(int32_t key, int32_t data);
    NxStatus addAssoc(int32_t key, NxObject* data);
    NxStatus addAssoc(NxSubString* key, NxObject* data);

    // The index of the first association with the key, or the count.
    uint32_t getIndexForKey(int32_t key) const;
    uint32_t getIndexForKey(const NxSubString* key) const;
    uint32_t getIndexForKey(const NxSubString& key) const { return getIndexForKey(&key); }
    int doesExist(int32_t key) const { return getIndexForKey(key) < count; }
    int doesExist(const NxSubString* key) const { return getIndexForKey(key) < count; }
    int32_t getIntForKey(int32_t key) const;
    NxObject* getPtrForKey(int32_t key) const;
    NxObject* getPtrForKey(const NxSubString* key) const;

    NxAssociation* getAssocAtIndex(uint32_t index) const { return static_cast<NxAssociation*>(items[index]); }
    NxSubString* getSubKeyAtIndex(uint32_t index) const { return getAssocAtIndex(index)->getSubKey(); }
    int32_t getIntKeyAtIndex(uint32_t index) const { return getAssocAtIndex(index)->getIntKey(); }
    NxObject* getPtrDataAtIndex(uint32_t index) const { return getAssocAtIndex(index)->getPtrData(); }
    int32_t getIntDataAtIndex(uint32_t index) const { return getAssocAtIndex(index)->getIntData(); }

    // Replaces the data of the association with the key; nothing when the
    // key is absent.
    void changeData(int32_t key, int32_t data);
    void changeData(const NxSubString& key, NxObject* data);

    void deleteKeyAndData();
    void deleteKeyAndDataAtIndex(uint32_t index);

private:
    NxStatus append(NxAssociation* association);
};

#endif
