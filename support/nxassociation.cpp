/*
 * Compares, hashes and frees the key-data pairs that the keyed containers hold. The base class
 * answers with 0 or null and ignores changes, and the concrete pairs override what their own kind
 * of key and data can answer. Comparing two pairs takes two steps: equalsAssoc passes its own key
 * to the other pair, whose type then decides whether that kind of key can match.
 */
#include "support/nxassociation.h"

#include "support/str.h"

int NxAssociation::equalsIntKey(int32_t) const { return 0; }
int NxAssociation::equalsSubKey(const NxSubString*) const { return 0; }
int NxAssociation::equalsAssoc(const NxAssociation*) const { return 0; }
int NxAssociation::equalsSubKeyCi(const NxSubString*) const { return 0; }
int NxAssociation::equalsAssocCi(const NxAssociation*) const { return 0; }
int32_t NxAssociation::getIntKey() const { return 0; }
// A pair with pointer data answers 0 here, the same as a stored 0.
int32_t NxAssociation::getIntData() const { return 0; }
NxSubString* NxAssociation::getSubKey() const { return nullptr; }
NxObject* NxAssociation::getPtrData() const { return nullptr; }
void NxAssociation::setPtrData(NxObject*) {}
void NxAssociation::setIntData(int32_t) {}
uint32_t NxAssociation::hashKey() const { return 0; }
void NxAssociation::deleteKeyAndData() {}

int NxIntIntKey::equalsIntKey(int32_t other) const { return key.intKey == other; }
int NxIntIntKey::equalsAssoc(const NxAssociation* other) const { return other->equalsIntKey(key.intKey); }
int32_t NxIntIntKey::getIntKey() const { return key.intKey; }
int32_t NxIntIntKey::getIntData() const { return data.intData; }
void NxIntIntKey::setIntData(int32_t value) { data.intData = value; }
// Has to stay the cast that NxDictionary::find applies to an integer key, or lookups would start
// at another slot; -1 becomes 4294967295 in both.
uint32_t NxIntIntKey::hashKey() const { return static_cast<uint32_t>(key.intKey); }

int NxIntPtrKey::equalsIntKey(int32_t other) const { return key.intKey == other; }
int NxIntPtrKey::equalsAssoc(const NxAssociation* other) const { return other->equalsIntKey(key.intKey); }
int32_t NxIntPtrKey::getIntKey() const { return key.intKey; }
NxObject* NxIntPtrKey::getPtrData() const { return data.ptrData; }
void NxIntPtrKey::setPtrData(NxObject* object) { data.ptrData = object; }
uint32_t NxIntPtrKey::hashKey() const { return static_cast<uint32_t>(key.intKey); }
void NxIntPtrKey::deleteKeyAndData() {
    delete data.ptrData;
    // Makes a second call harmless, since deleting null does nothing.
    data.ptrData = nullptr;
}

// Compares text and length rather than addresses, so a separate key object with the same text
// finds the entry.
int NxSubPtrKey::equalsSubKey(const NxSubString* other) const {
    return strCompare(key.subKey->text, key.subKey->length, other->text, other->length) == 0;
}
int NxSubPtrKey::equalsAssoc(const NxAssociation* other) const { return other->equalsSubKey(key.subKey); }
int NxSubPtrKey::equalsSubKeyCi(const NxSubString* other) const {
    return strCompareCi(key.subKey->text, key.subKey->length, other->text, other->length) == 0;
}
int NxSubPtrKey::equalsAssocCi(const NxAssociation* other) const {
    return other->equalsSubKeyCi(key.subKey);
}
NxSubString* NxSubPtrKey::getSubKey() const { return key.subKey; }
NxObject* NxSubPtrKey::getPtrData() const { return data.ptrData; }
void NxSubPtrKey::setPtrData(NxObject* object) { data.ptrData = object; }
uint32_t NxSubPtrKey::hashKey() const { return key.subKey->hash(); }
// Leaves the key null, so the pair can no longer be hashed or compared; the containers take it out
// of its slot and delete it.
void NxSubPtrKey::deleteKeyAndData() {
    delete key.subKey;
    delete data.ptrData;
    key.subKey = nullptr;
    data.ptrData = nullptr;
}
