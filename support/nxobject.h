// The root class of every class of the driver libraries. Objects live on the
// segment allocator: `new` takes storage from ramAlloc and yields null (the
// constructor skipped, the memory error recorded) when memory is exhausted;
// the virtual deleting destructor gives the storage back with ramFree.
#ifndef KES_SUPPORT_NXOBJECT_H
#define KES_SUPPORT_NXOBJECT_H

#include <cstddef>
#include <cstdint>

#include "platform/vrnexport.h"

class VRN_EXPORT NxObject {
public:
    NxObject() = default;
    virtual ~NxObject();

    // Negative, zero or positive as this object orders before, equal to or
    // after `other`; the root orders all objects equal.
    virtual int16_t compare(const NxObject* other) const;

    static void* operator new(size_t size) noexcept;
    static void* operator new(size_t, void* place) noexcept { return place; }
    static void operator delete(void* pointer) noexcept;
    static void operator delete(void*, void*) noexcept {}
};

#endif
