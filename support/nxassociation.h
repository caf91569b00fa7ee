// Key-data pairs for the keyed containers. The container that holds an
// association deletes it; deleteKeyAndData deletes what it points to.
#ifndef KES_SUPPORT_NXASSOCIATION_H
#define KES_SUPPORT_NXASSOCIATION_H

#include <cstdint>

#include "support/nxstring.h"

// Lets a container handle a pair without knowing whether its key is an integer or a string, or its
// data an integer or an object. The container places a pair by hashKey, matches it through the
// equals methods and reads it through the getters. A method that does not fit the pair's kind
// falls back to the neutral answer of this class.
class VRN_EXPORT NxAssociation : public NxObject {
public:
    // Nothing records which member is in use; the concrete class settles it in its constructor, so
    // readers go through the virtual getters.
    union {
        int32_t intKey;
        NxSubString* subKey;
    } key{};
    union {
        int32_t intData;
        NxObject* ptrData;
    } data{};

    virtual int equalsIntKey(int32_t other) const;
    virtual int equalsSubKey(const NxSubString* other) const;
    virtual int equalsAssoc(const NxAssociation* other) const;
    virtual int equalsSubKeyCi(const NxSubString* other) const;
    virtual int equalsAssocCi(const NxAssociation* other) const;
    virtual int32_t getIntKey() const;
    virtual int32_t getIntData() const;
    virtual NxSubString* getSubKey() const;
    virtual NxObject* getPtrData() const;
    // Replaces the data; the old object is not deleted.
    virtual void setPtrData(NxObject* object);
    virtual void setIntData(int32_t value);
    // Pairs that compare equal need equal hashes, since a hash table searches only along the path
    // that the hash starts.
    virtual uint32_t hashKey() const;
    virtual void deleteKeyAndData();
};

// Both halves are plain integers, so the inherited deleteKeyAndData, which does nothing, is
// enough.
class VRN_EXPORT NxIntIntKey : public NxAssociation {
public:
    NxIntIntKey(int32_t k, int32_t d) {
        key.intKey = k;
        data.intData = d;
    }
    int equalsIntKey(int32_t other) const override;
    int equalsAssoc(const NxAssociation* other) const override;
    int32_t getIntKey() const override;
    int32_t getIntData() const override;
    void setIntData(int32_t value) override;
    uint32_t hashKey() const override;
};

// Destroying the pair leaves the data object alive; a container that wants it gone calls
// deleteKeyAndData first.
class VRN_EXPORT NxIntPtrKey : public NxAssociation {
public:
    NxIntPtrKey(int32_t k, NxObject* d) {
        key.intKey = k;
        data.ptrData = d;
    }
    int equalsIntKey(int32_t other) const override;
    int equalsAssoc(const NxAssociation* other) const override;
    int32_t getIntKey() const override;
    NxObject* getPtrData() const override;
    void setPtrData(NxObject* object) override;
    uint32_t hashKey() const override;
    // Deletes the data object.
    void deleteKeyAndData() override;
};

class VRN_EXPORT NxSubPtrKey : public NxAssociation {
public:
    // Keeps the key pointer itself, not a copy. The key must outlive its use in a container, and
    // its text must not change while a hash table holds it, because its slot came from the old
    // hash.
    NxSubPtrKey(NxSubString* k, NxObject* d) {
        key.subKey = k;
        data.ptrData = d;
    }
    int equalsSubKey(const NxSubString* other) const override;
    int equalsAssoc(const NxAssociation* other) const override;
    int equalsSubKeyCi(const NxSubString* other) const override;
    int equalsAssocCi(const NxAssociation* other) const override;
    NxSubString* getSubKey() const override;
    NxObject* getPtrData() const override;
    void setPtrData(NxObject* object) override;
    uint32_t hashKey() const override;
    // Deletes the key and the data objects.
    void deleteKeyAndData() override;
};

#endif
