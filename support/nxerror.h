// Error records, error lists and the thread's current error list.
//
// Every internal operation that fails returns NX_ERROR after adding a record
// (a message number and its text with parameters filled in) to the error
// list that is current for the calling thread. Lists made current nest as a
// stack. A thread without a current list reports into a per-thread sink that
// allocates nothing and counts what it was told.
#ifndef KES_SUPPORT_NXERROR_H
#define KES_SUPPORT_NXERROR_H

#include <cstddef>
#include <cstdint>

#include "support/nxlist.h"
#include "support/nxparamstring.h"
#include "support/nxsortedarray.h"

enum ErrorType { ERROR_TYPE_ERROR = 0, ERROR_TYPE_WARNING = 1 };
enum ErrSpecialError { ERR_SPECIAL_MEMORY = 1, ERR_SPECIAL_DUMMY = 2 };
enum ErrorsMix { MIX_NONE = 0, MIX_ERRORS_AND_WARNINGS = 1, MIX_ERRORS = 2, MIX_WARNINGS = 3 };

constexpr uint16_t NX_MEMORY_ERROR_NUMBER = 30190;

class VRN_EXPORT NxError : public NxNode {
public:
    enum : uint32_t { WARNING = 1, STATIC = 2, MEMORY = 4, DUMMY = 8 };

    int32_t nativeError = 0;
    uint16_t number = 0;
    uint16_t stateCode = 0;
    NxParamString text;
    char sqlState[6] = {};
    uint32_t errorFlags = 0;

    NxError(uint16_t number, const char* text, ErrorType type, uint16_t stateCode, int32_t nativeError);
    explicit NxError(ErrSpecialError which);

    bool isWarning() const { return errorFlags & WARNING; }
    bool isStatic() const { return errorFlags & STATIC; }
    bool isDummy() const { return errorFlags & DUMMY; }
    bool isMemory() const { return errorFlags & MEMORY; }

    // "Out Of Memory" for the memory record, else the text (terminated).
    const char* getErrorText();
    // Appends to the text; the shared records never change.
    void appendText(const char* more);
    void setWarning(bool on);

    // The next parameter. Nothing on a shared record; when the substitution
    // runs out of memory, the rest of the chain goes to the dummy record.
    NxError& operator<<(const char* value);
    NxError& operator<<(uint32_t value);
    NxError& operator<<(int32_t value);
    NxError& operator<<(const NxSubString& value);

private:
    template <typename T> NxError& substitute(const T& value);
};

class VRN_EXPORT NxErrorList : public NxSortedArray {
public:
    enum : uint32_t { KEEP_ALL = 1, MEMORY_ERROR_PENDING = 2 };

    void* owner;
    uint32_t listFlags = 0;
    NxErrorList* previous = nullptr;
    void** installedAt = nullptr;
    uint32_t cursor = 0;
    uint32_t nesting = 0; // times made current again while current

    explicit NxErrorList(void* owner = nullptr, int keepAll = 1);
    // Deletes every record.
    ~NxErrorList() override;

    virtual NxError& getMemoryError();
    virtual NxError& getDummyError();
    // A new record on the allocator, or null.
    virtual NxError* allocError(uint16_t number, const char* text, ErrorType type, uint16_t stateCode,
                                int32_t nativeError);

    bool keepAll() const { return listFlags & KEEP_ALL; }
    bool memoryErrorPending() const { return listFlags & MEMORY_ERROR_PENDING; }
    NxError* at(uint32_t index) const { return static_cast<NxError*>(items[index]); }

    // A pending memory error counts as an error.
    ErrorsMix getErrorsMix() const;
    // The memory record while one is pending; else the last record or null.
    NxError* getLastError();
    // While a memory error is pending: clears it and answers the memory
    // record. Else unlinks the last / first record (not deleted).
    NxError* removeLastError();
    NxError* removeFirstError();
    NxError* getFirstNode();
    NxError* getNextNode();
    NxError* getNodeAtPos(uint32_t position);
    void setWarningAfterPos(uint32_t position);
    void appendTextStartingAtPos(const char* more, uint32_t position);
    void moveLastErrorToPos(uint32_t position);
    // The texts of all records, `separator` between two.
    NxStatus concatErrors(NxString* out, char separator);
    // Deletes every record (shared records excepted) and clears the pending
    // memory error.
    void clear();
};

class VRN_EXPORT NxErrorKeeper {
public:
    // Makes the list current for the calling thread, above the present one.
    static void setErrorList(NxErrorList* list);
    // Removes the current list (the one before it becomes current again).
    static NxErrorList* giveUpErrorList();
    static NxErrorList* currentList();
    static void* getOwnerOfList();

    // Adds a record. A list without keepAll that already holds an error
    // drops what follows (deleting it) and answers the dummy record, as it
    // answers a null record.
    static NxError& addError(NxError* record);
    // Out of memory: the current list's pending memory error.
    static void addMemoryError();
    static NxError* getLastError();
    static uint16_t getLastErrorNumber();
    static int32_t getLastNativeError();
    static void setLastErrorType(ErrorType type);
    // Appends to the last record; its placeholders count from 1 again.
    static NxError& appendTextToLastError(const char* more);
    // Removes the last record (or the pending memory error) and deletes it
    // unless it is shared.
    static void clearLastError();

    // The sink of a thread without a current list.
    static uint32_t unlistedErrorCount();
    static void clearUnlistedErrors();
};

// The two shared records.
VRN_EXPORT NxError& nxMemoryError();
VRN_EXPORT NxError& nxDummyError();

// A record with the current list's allocError (stateCode 0), then addError.
VRN_EXPORT NxError& addDatabaseError(uint16_t number, int32_t nativeError, const char* text,
                                     ErrorType type = ERROR_TYPE_ERROR);
// A record with the support library's message `number` (chain the
// parameters with <<).
VRN_EXPORT NxError& addResourceError(uint16_t number);
// Appends the support library's message `number` to the last record.
VRN_EXPORT NxError& appendResourceText(uint16_t number);

// Copies the support library's message into a 256-byte field: at most 255
// bytes, cut on a character boundary, terminated; a missing message is the
// empty text. Returns the bytes copied.
constexpr int NX_MESSAGE_FIELD = 256;
VRN_EXPORT int nxLoadMessage(uint16_t number, char (&field)[NX_MESSAGE_FIELD]);
// The copy step of nxLoadMessage, for any text.
VRN_EXPORT int nxCopyMessageField(const char* text, size_t length, char (&field)[NX_MESSAGE_FIELD]);

#endif
