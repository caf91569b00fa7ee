// Growable arrays of pointer-sized slots. The first `count` slots are in use.
// An array owns its elements only when told (ownsContents) and its slot
// buffer only when it allocated it (ownsBuffer). Indices are the caller's to
// keep right: index <= count for addAtIndex, < count for removal.
#ifndef KES_SUPPORT_NXARRAY_H
#define KES_SUPPORT_NXARRAY_H

#include <cstdint>

#include "support/nxobject.h"
#include "support/nxstatus.h"

class VRN_EXPORT NxArray : public NxObject {
public:
    enum : uint32_t {
        OWNS_CONTENTS = 1, // clearing and destruction delete the elements
        ALL_SLOTS = 2,     // clearing visits every slot up to capacity
        OWNS_BUFFER = 4    // the array allocated `items` and frees it
    };

    void** items = nullptr;
    uint32_t capacity = 0;
    uint32_t count = 0;
    uint16_t growBy = 16;
    uint32_t flags = 0;

    NxArray() = default;
    ~NxArray() override;
    NxArray(const NxArray&) = delete;
    NxArray& operator=(const NxArray&) = delete;

    bool ownsContents() const { return flags & OWNS_CONTENTS; }
    void setOwnsContents(bool on) { setFlag(OWNS_CONTENTS, on); }
    bool allSlots() const { return flags & ALL_SLOTS; }
    void setAllSlots(bool on) { setFlag(ALL_SLOTS, on); }
    bool ownsBuffer() const { return flags & OWNS_BUFFER; }

    NxObject* getAt(uint32_t index) const { return static_cast<NxObject*>(items[index]); }
    void setAt(uint32_t index, NxObject* element) { items[index] = element; }

    // Allocates `slots` zeroed slots; for an array without a buffer.
    NxStatus setInitialSize(uint16_t slots);
    NxStatus addAtIndex(NxObject* element, uint32_t index) { return addSlot(element, index); }
    NxStatus add(NxObject* element) { return addSlot(element, count); }
    // Removes the slot at index; the element is not destroyed.
    void removeAtIndex(uint32_t index);
    // Destroys the element at index (when not null), then removes the slot.
    void deleteAtIndex(uint32_t index);
    // Destroys each non-null slot of the first count (or, with allSlots, of
    // all capacity) slots and nulls it; count becomes 0.
    void deleteContents();
    // Capacity + extra slots, or twice the capacity (at least one more) when
    // extra is 0. keepContents copies the old slots; new slots are zeroed.
    NxStatus increaseSize(uint32_t extra, int keepContents = 1, int ignored = 0);
    // Sets capacity and count to `slots`; 0 frees an owned buffer. An owned
    // buffer is resized (new slots zeroed); a caller's buffer keeps its size,
    // and capacity never claims more than it has.
    NxStatus shrink(uint32_t slots);
    int doesExist(const void* element) const;

protected:
    NxStatus addSlot(void* value, uint32_t index);
    // How clearing destroys one element.
    virtual void destroyElement(void* element);

private:
    void setFlag(uint32_t bit, bool on) { flags = on ? (flags | bit) : (flags & ~bit); }
    void clearSlots();
};

// Unsigned 32-bit values; never owns contents.
class VRN_EXPORT NxArrayU32 : public NxArray {
public:
    uint32_t getAt(uint32_t index) const { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(items[index])); }
    void setAt(uint32_t index, uint32_t value) { items[index] = reinterpret_cast<void*>(uintptr_t{value}); }
    NxStatus addAtIndex(uint32_t value, uint32_t index) { return addSlot(reinterpret_cast<void*>(uintptr_t{value}), index); }
    NxStatus add(uint32_t value) { return addAtIndex(value, count); }
};

// Signed 32-bit values; never owns contents.
class VRN_EXPORT NxArrayS32 : public NxArray {
public:
    int32_t getAt(uint32_t index) const {
        return static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(items[index])));
    }
    void setAt(uint32_t index, int32_t value) { items[index] = toSlot(value); }
    NxStatus addAtIndex(int32_t value, uint32_t index) { return addSlot(toSlot(value), index); }
    NxStatus add(int32_t value) { return addAtIndex(value, count); }

private:
    static void* toSlot(int32_t value) { return reinterpret_cast<void*>(uintptr_t{static_cast<uint32_t>(value)}); }
};

// Raw allocator blocks; with ownsContents clearing frees them with ramFree.
class VRN_EXPORT NxArrayPVoid : public NxArray {
public:
    ~NxArrayPVoid() override;
    void* getAt(uint32_t index) const { return items[index]; }
    void setAt(uint32_t index, void* block) { items[index] = block; }
    NxStatus addAtIndex(void* block, uint32_t index) { return addSlot(block, index); }
    NxStatus add(void* block) { return addSlot(block, count); }
    int doesExist(const void* block) const { return NxArray::doesExist(block); }

protected:
    void destroyElement(void* element) override;
};

#endif
