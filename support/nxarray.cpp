/*
 * Keeps a block of pointer slots that grows on demand, with ownership of the elements and of the
 * block tracked apart. Adding goes through addSlot, which asks increaseSize for room once count
 * reaches capacity. Clearing goes through deleteContents, which hands each non-null slot to the
 * virtual destroyElement. Growing, shrinking and plain removal move or drop pointers without
 * destroying what they point to.
 */
#include "support/nxarray.h"

#include <cstring>

#include "support/nxerror.h"
#include "support/ram.h"

NxArray::~NxArray() {
    // Elements go first, because deleteContents reads the slots that ramFree then gives back.
    if (ownsContents())
        deleteContents();
    if (ownsBuffer())
        ramFree(items);
}

void NxArray::destroyElement(void* element) { delete static_cast<NxObject*>(element); }

NxStatus NxArray::setInitialSize(uint16_t slots) {
    void** buffer = static_cast<void**>(ramAllocZ(size_t{slots} * sizeof(void*)));
    if (!buffer) {
        items = nullptr;
        capacity = 0;
        return NX_ERROR;
    }
    items = buffer;
    capacity = slots;
    flags |= OWNS_BUFFER;
    return NX_OK;
}

NxStatus NxArray::addSlot(void* value, uint32_t index) {
    // An empty array with growBy 16 gets 16 slots here; a growBy of 0 doubles the capacity
    // instead.
    if (count == capacity && increaseSize(growBy, 1) != NX_OK)
        return NX_ERROR;
    // The ranges overlap, hence memmove: with count 5 and index 2, slots 2 to 4 move to 3 to 5.
    if (index < count)
        std::memmove(items + index + 1, items + index, size_t{count - index} * sizeof(void*));
    items[index] = value;
    ++count;
    return NX_OK;
}

void NxArray::removeAtIndex(uint32_t index) {
    if (index + 1 < count)
        std::memmove(items + index, items + index + 1, size_t{count - index - 1} * sizeof(void*));
    --count;
}

void NxArray::deleteAtIndex(uint32_t index) {
    if (items[index])
        destroyElement(items[index]);
    removeAtIndex(index);
}

void NxArray::deleteContents() {
    uint32_t visit = allSlots() ? capacity : count;
    for (uint32_t i = 0; i < visit; ++i) {
        if (items[i]) {
            void* element = items[i];
            // Nulled before the element is destroyed, so code its destructor runs cannot find it
            // in this slot.
            items[i] = nullptr;
            destroyElement(element);
        }
    }
    count = 0;
}

NxStatus NxArray::increaseSize(uint32_t extra, int keepContents, int) {
    uint64_t wanted = extra ? uint64_t{capacity} + extra : uint64_t{capacity} * 2;
    // Reached only with capacity 0 and extra 0, where doubling gives 0; the result is 1 slot.
    if (wanted <= capacity)
        wanted = uint64_t{capacity} + 1;
    if (wanted > UINT32_MAX / sizeof(void*)) {
        NxErrorKeeper::addMemoryError();
        return NX_ERROR;
    }
    void** buffer = static_cast<void**>(ramAllocZ(wanted * sizeof(void*)));
    if (!buffer) {
        // With keepContents a failed allocation leaves the array as it was; without it the old
        // block is given up.
        if (!keepContents) {
            if (ownsBuffer())
                ramFree(items);
            items = nullptr;
            capacity = 0;
            count = 0;
            flags &= ~OWNS_BUFFER;
        }
        return NX_ERROR;
    }
    if (keepContents && items && capacity)
        std::memcpy(buffer, items, size_t{capacity} * sizeof(void*));
    if (!keepContents)
        count = 0;
    if (ownsBuffer())
        ramFree(items);
    items = buffer;
    capacity = static_cast<uint32_t>(wanted);
    flags |= OWNS_BUFFER;
    return NX_OK;
}

NxStatus NxArray::shrink(uint32_t slots) {
    if (slots == 0) {
        if (ownsBuffer())
            ramFree(items);
        items = nullptr;
        capacity = 0;
        count = 0;
        flags &= ~OWNS_BUFFER;
        return NX_OK;
    }
    if (ownsBuffer()) {
        if (ramResizeZ(&items, size_t{slots} * sizeof(void*)) != NX_OK)
            return NX_ERROR;
        capacity = slots;
    } else if (slots < capacity) {
        capacity = slots;
    }
    // A caller's block of 8 slots asked for 20 ends with count 8; an owned one ends with count 20.
    count = slots < capacity ? slots : capacity;
    return NX_OK;
}

int NxArray::doesExist(const void* element) const {
    for (uint32_t i = 0; i < count; ++i) {
        if (items[i] == element)
            return 1;
    }
    return 0;
}

NxArrayPVoid::~NxArrayPVoid() {
    // The base destructor would clear through its own destroyElement.
    if (ownsContents()) {
        deleteContents();
        setOwnsContents(false);
    }
}

void NxArrayPVoid::destroyElement(void* element) { ramFree(element); }
