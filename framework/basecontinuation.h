// The continuation stack of an asynchronous call. When a server operation is
// still running, every framework function on the way back pushes what it
// needs to resume (a resume code for the point where it stopped and, at the
// outermost level, its own arguments) and the call returns
// SQL_STILL_EXECUTING. The next call of the same function pops them in
// reverse order and goes on at that point. Slots hold pointers or integers
// at pointer width.
//
// An argument the framework allocated for the call (the text of an
// asynchronous SQLPrepare) is adopted by the stack: it is freed when the
// stack is dropped without being resumed (SQLCancel, the statement's end).
#ifndef KES_FRAMEWORK_BASECONTINUATION_H
#define KES_FRAMEWORK_BASECONTINUATION_H

#include <cstdint>

#include "support/nxarray.h"

class VRN_EXPORT BaseContinuation {
  public:
    BaseContinuation() = default;
    ~BaseContinuation() { drop(); }
    BaseContinuation(const BaseContinuation&) = delete;
    BaseContinuation& operator=(const BaseContinuation&) = delete;

    // Records the memory error and fails when the stack cannot grow.
    NxStatus push(uintptr_t value);
    NxStatus pushPointer(const void* value) { return push(reinterpret_cast<uintptr_t>(value)); }
    // The last value pushed; 0 from an empty stack.
    uintptr_t pop();
    template <typename T> T* popPointer() { return reinterpret_cast<T*>(pop()); }

    bool empty() const { return slots_.count == 0; }
    uint32_t depth() const { return slots_.count; }

    // The stack owns `object` until release() hands it back.
    void adopt(NxObject* object) { owned_ = object; }
    NxObject* release() {
        NxObject* o = owned_;
        owned_ = nullptr;
        return o;
    }

    // Forgets every slot and frees an adopted object.
    void drop();

  private:
    NxArrayPVoid slots_;
    NxObject* owned_ = nullptr;
};

#endif
