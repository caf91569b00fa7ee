/*
 * Builds error records and routes each to the list that is current for the calling thread. A
 * caller installs a list with setErrorList, failing operations add to it through addError or the
 * functions built on it, and giveUpErrorList takes it off again. Running out of memory needs no
 * new record: it is a flag on the list, answered with a record shared by the whole process. Where
 * no real record can be handed back, a dummy is returned instead, so a chain of << can go on
 * without a test.
 */
#include "support/nxerror.h"

#include <cstring>
#include <new>

#include "platform/win/codepage.h"
#include "platform/win/stringtable.h"
#include "support/mds.h"
#include "support/supportMessages.h"

namespace {

// Failures reported on this thread while it had no current list; each thread has its own count.
thread_local uint32_t unlistedErrors = 0;

// The shared records live for the whole process and own no memory.
template <ErrSpecialError which> NxError& sharedRecord() {
    // The function static is built on first use, so a call made while other statics are still
    // being constructed also works. Placement new registers no destructor, so the reference stays
    // usable during process exit.
    alignas(NxError) static unsigned char storage[sizeof(NxError)];
    static NxError* record = new (storage) NxError(which);
    return *record;
}

// Built when the library is loaded.
[[maybe_unused]] NxError& memoryRecordAtLoad = sharedRecord<ERR_SPECIAL_MEMORY>();
[[maybe_unused]] NxError& dummyRecordAtLoad = sharedRecord<ERR_SPECIAL_DUMMY>();

// Answers the address of the slot, so that setErrorList and giveUpErrorList can rewrite it in
// place.
NxErrorList** currentSlot() {
    return reinterpret_cast<NxErrorList**>(mdsGetPerThreadDataAddress(PTHD_ERROR_LIST));
}

// A list holding only warnings answers false, so without keepAll it still accepts records until
// the first error arrives.
bool holdsError(const NxErrorList* list) {
    ErrorsMix mix = list->getErrorsMix();
    return mix == MIX_ERRORS || mix == MIX_ERRORS_AND_WARNINGS;
}

// Shared records lie in static storage and must not reach delete.
void discard(NxError* record) {
    if (record && !record->isStatic())
        delete record;
}

NxError& dummyOf(NxErrorList* list) { return list ? list->getDummyError() : nxDummyError(); }

} // namespace

NxError& nxMemoryError() { return sharedRecord<ERR_SPECIAL_MEMORY>(); }
NxError& nxDummyError() { return sharedRecord<ERR_SPECIAL_DUMMY>(); }

int nxCopyMessageField(const char* text, size_t length, char (&field)[NX_MESSAGE_FIELD]) {
    // Cut on a character boundary so no lead byte loses its trail byte.
    const char* end = text + length;
    const char* p = text;
    while (p < end) {
        size_t size = vrnplat::charSize(p, end);
        // One byte stays reserved for the terminator. With 254 bytes accepted, a two-byte
        // character would make 256, more than 255, so the copy ends at 254.
        if (static_cast<size_t>(p - text) + size > NX_MESSAGE_FIELD - 1)
            break;
        p += size;
    }
    int kept = static_cast<int>(p - text);
    std::memcpy(field, text, kept);
    field[kept] = '\0';
    return kept;
}

int nxLoadMessage(uint16_t number, char (&field)[NX_MESSAGE_FIELD]) {
    char loaded[512];
    int length = vrnplat::loadString(supportMessages(), number, loaded, sizeof loaded);
    return nxCopyMessageField(loaded, static_cast<size_t>(length), field);
}

NxError::NxError(uint16_t errorNumber, const char* errorText, ErrorType type, uint16_t code, int32_t native)
    : nativeError(native), number(errorNumber), stateCode(code),
      errorFlags(type == ERROR_TYPE_WARNING ? uint32_t{WARNING} : 0u) {
    text.initialize(errorText ? errorText : "");
}

// Both kinds carry STATIC, the flag that keeps appendText, setWarning, << and discard from
// touching them.
NxError::NxError(ErrSpecialError which) {
    if (which == ERR_SPECIAL_MEMORY) {
        number = NX_MEMORY_ERROR_NUMBER;
        errorFlags = STATIC | MEMORY;
    } else {
        errorFlags = STATIC | DUMMY;
    }
}

const char* NxError::getErrorText() {
    // Tested before isStatic, because the memory record is static too and would otherwise answer
    // the empty text.
    if (isMemory())
        return "Out Of Memory";
    if (isStatic() || !text.text)
        return "";
    const char* terminated = text.cString();
    return terminated ? terminated : "";
}

void NxError::appendText(const char* more) {
    if (!isStatic() && more)
        text.concat(more);
}

void NxError::setWarning(bool on) {
    if (!isStatic())
        errorFlags = on ? (errorFlags | WARNING) : (errorFlags & ~WARNING);
}

template <typename T> NxError& NxError::substitute(const T& value) {
    if (isStatic())
        return *this;
    // The record keeps its place in the list; only the reference changes, so later parameters of
    // the chain no longer reach it.
    if (text.failed || text.setParam(value) != NX_OK)
        return dummyOf(NxErrorKeeper::currentList());
    return *this;
}

NxError& NxError::operator<<(const char* value) { return substitute(value); }
NxError& NxError::operator<<(uint32_t value) { return substitute(value); }
NxError& NxError::operator<<(int32_t value) { return substitute(value); }
NxError& NxError::operator<<(const NxSubString& value) { return substitute(value); }

NxErrorList::NxErrorList(void* listOwner, int keep) : owner(listOwner) {
    listFlags = keep ? uint32_t{KEEP_ALL} : 0u;
    sortFlags = KEEP_ARRIVAL | APPEND_ALWAYS;
    setInitialSize(16);
}

NxErrorList::~NxErrorList() { clear(); }

void NxErrorList::clear() {
    listFlags &= ~MEMORY_ERROR_PENDING;
    for (uint32_t i = 0; i < count; ++i) {
        discard(at(i));
        items[i] = nullptr;
    }
    // Only the count drops to zero; the item storage is not released here.
    count = 0;
    cursor = 0;
}

NxError& NxErrorList::getMemoryError() { return nxMemoryError(); }
NxError& NxErrorList::getDummyError() { return nxDummyError(); }

NxError* NxErrorList::allocError(uint16_t number, const char* text, ErrorType type, uint16_t stateCode,
                                 int32_t nativeError) {
    return new NxError(number, text, type, stateCode, nativeError);
}

ErrorsMix NxErrorList::getErrorsMix() const {
    // Starts from the pending flag, which has no record in the array: two warnings with a memory
    // error pending give MIX_ERRORS_AND_WARNINGS.
    bool errors = memoryErrorPending();
    bool warnings = false;
    for (uint32_t i = 0; i < count; ++i) {
        if (at(i)->isWarning())
            warnings = true;
        else
            errors = true;
    }
    if (errors)
        return warnings ? MIX_ERRORS_AND_WARNINGS : MIX_ERRORS;
    return warnings ? MIX_WARNINGS : MIX_NONE;
}

NxError* NxErrorList::getLastError() {
    if (memoryErrorPending())
        return &getMemoryError();
    return count ? at(count - 1) : nullptr;
}

// The caller owns an ordinary record answered here, but must not delete the memory record;
// clearLastError therefore goes through discard. One call takes either the flag or a record, not
// both.
NxError* NxErrorList::removeLastError() {
    if (memoryErrorPending()) {
        listFlags &= ~MEMORY_ERROR_PENDING;
        return &getMemoryError();
    }
    if (!count)
        return nullptr;
    NxError* record = at(count - 1);
    removeAtIndex(count - 1);
    // Positions may have changed, so a walk in progress starts over: the next getNextNode answers
    // index 0.
    cursor = 0;
    return record;
}

NxError* NxErrorList::removeFirstError() {
    if (memoryErrorPending()) {
        listFlags &= ~MEMORY_ERROR_PENDING;
        return &getMemoryError();
    }
    if (!count)
        return nullptr;
    NxError* record = at(0);
    removeAtIndex(0);
    cursor = 0;
    return record;
}

// The cursor holds the index getNextNode will answer, one past the record just returned: 1 after
// this call, 4 after getNodeAtPos(3). A pending memory error is not part of the walk.
NxError* NxErrorList::getFirstNode() {
    if (!count)
        return nullptr;
    cursor = 1;
    return at(0);
}

NxError* NxErrorList::getNextNode() {
    if (cursor >= count)
        return nullptr;
    return at(cursor++);
}

NxError* NxErrorList::getNodeAtPos(uint32_t position) {
    if (position >= count)
        return nullptr;
    cursor = position + 1;
    return at(position);
}

// The record at the position itself is left alone: with five records and position 2, records 3 and
// 4 become warnings. appendTextStartingAtPos, in contrast, includes its position.
void NxErrorList::setWarningAfterPos(uint32_t position) {
    for (uint32_t i = position + 1; i < count; ++i)
        at(i)->setWarning(true);
}

void NxErrorList::appendTextStartingAtPos(const char* more, uint32_t position) {
    for (uint32_t i = position; i < count; ++i)
        at(i)->appendText(more);
}

// With records A B C D, position 1 gives A D B C.
void NxErrorList::moveLastErrorToPos(uint32_t position) {
    if (!count || position >= count)
        return;
    NxError* last = at(count - 1);
    removeAtIndex(count - 1);
    NxArray::addAtIndex(last, position); // the slot just freed: cannot fail
}

NxStatus NxErrorList::concatErrors(NxString* out, char separator) {
    bool first = true;
    auto put = [&](NxError* record) {
        // The separator goes before each text but the first, so two records and a pending memory
        // error give "a;b;Out Of Memory". After a failure the output keeps what was already
        // appended.
        if (!first && out->concat(separator) != NX_OK)
            return NX_ERROR;
        first = false;
        return out->concat(record->getErrorText());
    };
    for (uint32_t i = 0; i < count; ++i) {
        if (put(at(i)) != NX_OK)
            return NX_ERROR;
    }
    if (memoryErrorPending())
        return put(&getMemoryError());
    return NX_OK;
}

NxErrorList* NxErrorKeeper::currentList() { return *currentSlot(); }

void NxErrorKeeper::setErrorList(NxErrorList* list) {
    NxErrorList** slot = currentSlot();
    if (*slot == list) {
        // Already current: remember the nesting instead of linking it to itself.
        ++list->nesting;
        return;
    }
    // A list has a single link to the one below it, so a list that is already lower in the stack
    // must not be installed again: its link would be overwritten and the stack would become a
    // ring.
    list->previous = *slot;
    list->installedAt = reinterpret_cast<void**>(slot);
    list->nesting = 0;
    *slot = list;
}

NxErrorList* NxErrorKeeper::giveUpErrorList() {
    NxErrorList** slot = currentSlot();
    NxErrorList* list = *slot;
    if (!list)
        return nullptr;
    // Calls must pair with setErrorList. After a list is set twice in a row, the first call only
    // lowers nesting from 1 to 0 and answers the still current list; the second unlinks it. No
    // record is deleted either way.
    if (list->nesting) {
        --list->nesting;
        return list;
    }
    *slot = list->previous;
    list->previous = nullptr;
    list->installedAt = nullptr;
    return list;
}

void* NxErrorKeeper::getOwnerOfList() {
    NxErrorList* list = currentList();
    return list ? list->owner : nullptr;
}

// Takes ownership of the record on each path: it ends up in the list or is discarded, so the
// caller must go on with the returned reference and not with its own pointer.
NxError& NxErrorKeeper::addError(NxError* record) {
    NxErrorList* list = currentList();
    if (!list) {
        ++unlistedErrors;
        discard(record);
        return nxDummyError();
    }
    if (!list->keepAll() && holdsError(list)) {
        discard(record);
        return list->getDummyError();
    }
    if (!record)
        return list->getDummyError();
    if (list->add(record) != NX_OK) { // the memory error is now pending
        discard(record);
        return list->getDummyError();
    }
    return *record;
}

void NxErrorKeeper::addMemoryError() {
    NxErrorList* list = currentList();
    if (!list) {
        ++unlistedErrors;
        return;
    }
    // Without keepAll the memory error takes the place of the error already held, so the last
    // record is deleted first. When the flag is already set, clearLastError would clear the flag
    // instead of a record, hence the extra test.
    if (!list->keepAll() && !list->memoryErrorPending() && holdsError(list))
        clearLastError();
    list->listFlags |= NxErrorList::MEMORY_ERROR_PENDING;
}

NxError* NxErrorKeeper::getLastError() {
    NxErrorList* list = currentList();
    return list ? list->getLastError() : nullptr;
}

uint16_t NxErrorKeeper::getLastErrorNumber() {
    NxError* last = getLastError();
    return last ? last->number : 0;
}

int32_t NxErrorKeeper::getLastNativeError() {
    NxError* last = getLastError();
    return last ? last->nativeError : 0;
}

void NxErrorKeeper::setLastErrorType(ErrorType type) {
    // A pending memory error is the last error here, and being shared it keeps its type.
    if (NxError* last = getLastError())
        last->setWarning(type == ERROR_TYPE_WARNING);
}

NxError& NxErrorKeeper::appendTextToLastError(const char* more) {
    NxError* last = getLastError();
    if (!last)
        return dummyOf(currentList());
    // While a memory error is pending the new text is dropped, not attached to the older record
    // beneath it.
    if (last->isStatic())
        return *last;
    last->appendText(more);
    last->text.restartParameters();
    return *last;
}

void NxErrorKeeper::clearLastError() {
    NxErrorList* list = currentList();
    if (list)
        discard(list->removeLastError());
}

uint32_t NxErrorKeeper::unlistedErrorCount() { return unlistedErrors; }
void NxErrorKeeper::clearUnlistedErrors() { unlistedErrors = 0; }

NxError& addDatabaseError(uint16_t number, int32_t nativeError, const char* text, ErrorType type) {
    NxErrorList* list = NxErrorKeeper::currentList();
    // The list makes the record, so without one there is nothing to allocate with. Passing null
    // still counts the failure and gives the caller a dummy to chain on.
    if (!list)
        return NxErrorKeeper::addError(nullptr);
    return NxErrorKeeper::addError(list->allocError(number, text, type, 0, nativeError));
}

NxError& addResourceError(uint16_t number) {
    NxErrorList* list = NxErrorKeeper::currentList();
    // A record that the list would drop (or that has no list) is not made.
    if (!list || (!list->keepAll() && holdsError(list)))
        return NxErrorKeeper::addError(nullptr);
    char field[NX_MESSAGE_FIELD];
    nxLoadMessage(number, field);
    return NxErrorKeeper::addError(list->allocError(number, field, ERROR_TYPE_ERROR, 0, 0));
}

NxError& appendResourceText(uint16_t number) {
    char field[NX_MESSAGE_FIELD];
    nxLoadMessage(number, field);
    return NxErrorKeeper::appendTextToLastError(field);
}
