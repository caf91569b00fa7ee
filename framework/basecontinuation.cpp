/*
 * Keeps pointer-width values last in, first out on an array; pop gives 0 once it is empty, and
 * drop clears the slots and frees the adopted object.
 */
#include "framework/basecontinuation.h"

NxStatus BaseContinuation::push(uintptr_t value) {
    return slots_.add(reinterpret_cast<void*>(value));
}

uintptr_t BaseContinuation::pop() {
    if (slots_.count == 0)
        return 0;
    uint32_t last = slots_.count - 1;
    auto value = reinterpret_cast<uintptr_t>(slots_.getAt(last));
    slots_.removeAtIndex(last);
    return value;
}

void BaseContinuation::drop() {
    while (slots_.count)
        slots_.removeAtIndex(slots_.count - 1);
    delete owned_;
    owned_ = nullptr;
}
