/*
 * Keeps operator new noexcept, which is what lets a null from ramAlloc skip the constructor.
 */
#include "support/nxobject.h"

#include "support/ram.h"

NxObject::~NxObject() = default;

int16_t NxObject::compare(const NxObject*) const { return 0; }

void* NxObject::operator new(size_t size) noexcept { return ramAlloc(size); }

void NxObject::operator delete(void* pointer) noexcept { ramFree(pointer); }
