/*
 * Builds diagnostic records, keeps them in a handle's list and answers the ODBC diagnostic
 * functions from that list. The add functions load a text, let the thread's current list allocate
 * the record through allocError, and hand it to NxErrorKeeper. SQLGetDiagRec and SQLGetDiagField
 * later find a record by its 1-based number, work out its SQLSTATE and put the message prefix in
 * front of the text only then. Two shared static records stand in where no record can be
 * allocated, so code that changes or frees records must leave them alone.
 */
#include "framework/baseerror.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "framework/baseconnection.h"
#include "framework/baseenv.h"
#include "platform/win/dialoghost.h"

namespace {

// The framework's shared records live for the whole process and own nothing.
template <ErrSpecialError which> BaseError& sharedRecord() {
    // Each template argument has its own storage and record. Placement new into static storage
    // means no heap is needed and no destructor runs at exit, so references to the record stay
    // valid until the process ends.
    alignas(BaseError) static unsigned char storage[sizeof(BaseError)];
    static BaseError* record = new (storage) BaseError(which);
    return *record;
}
// Initializing these references builds both records at load time, so reporting exhausted memory
// later does not have to construct anything.
[[maybe_unused]] BaseError& memoryRecordAtLoad = sharedRecord<ERR_SPECIAL_MEMORY>();
[[maybe_unused]] BaseError& dummyRecordAtLoad = sharedRecord<ERR_SPECIAL_DUMMY>();

// A list can hold plain NxError records, which have no row or column; the result is then null and
// callers use -1 instead.
const BaseError* asBase(const NxObject* object) {
    return dynamic_cast<const BaseError*>(object);
}

// Copies a string result with the ODBC rules: it fits only when its length
// is below the buffer length; otherwise bufferLength - 1 bytes and a NUL,
// and SQL_SUCCESS_WITH_INFO. A negative length is refused before anything
// is written.
SQLRETURN copyOut(const char* value, size_t length, SQLPOINTER buffer, SQLSMALLINT bufferLength,
                  SQLSMALLINT* stringLength) {
    if (buffer && bufferLength < 0)
        return SQL_ERROR;
    // The full length is reported even when the text is cut, so the caller can size a second
    // attempt. It is capped at what SQLSMALLINT holds: 40000 is reported as 32767.
    if (stringLength)
        *stringLength = static_cast<SQLSMALLINT>(std::min<size_t>(length, 32767));
    if (!buffer)
        return SQL_SUCCESS;
    char* out = static_cast<char*>(buffer);
    // Five characters fit a buffer of 6; with a buffer of 5, four characters and the NUL are
    // written. A buffer length of 0 writes nothing and still reports truncation. The cast is sound
    // because negative lengths have already been refused.
    if (length < static_cast<size_t>(bufferLength)) {
        std::memcpy(out, value, length);
        out[length] = 0;
        return SQL_SUCCESS;
    }
    if (bufferLength > 0) {
        std::memcpy(out, value, bufferLength - 1);
        out[bufferLength - 1] = 0;
    }
    return SQL_SUCCESS_WITH_INFO;
}

// T fixes how many bytes are written, so each call must name the type ODBC specifies for that
// field. memcpy also copes with an unaligned target.
template <typename T> void putValue(SQLPOINTER target, T value) {
    if (target)
        std::memcpy(target, &value, sizeof value);
}

void driverName(char (&buffer)[BASE_MESSAGE_BUFFER]) {
    baseLoadMessage(BASE_DRIVER_NAME_TEXT, buffer, true);
}

} // namespace

// ---- BaseError ----

BaseError::BaseError(uint16_t number, const char* text, ErrorType type, uint16_t sqlStateNumber,
                     int32_t nativeError)
    : NxError(number, text, type, sqlStateNumber, nativeError) {}

BaseError::BaseError(ErrSpecialError which) : NxError(which) {}

const char* baseSqlStateOf(const NxError& record) {
    // The record's own text comes first, which lets resetLastErrorSqlState override the table
    // entry while stateCode keeps its old value.
    if (record.sqlState[0])
        return record.sqlState;
    if (const char* state = baseSqlStateText(record.stateCode))
        return state;
    return record.isMemory() ? "HY001" : "HY000";
}

const char* BaseError::getSqlState() const {
    return baseSqlStateOf(*this);
}

// Records without a row carry -1 and so come before those with one: rows 7, -1, 3 sort as -1, 3,
// 7. Within a row the lower SQLSTATE rank comes first. An object that is no NxError compares as
// equal.
int16_t BaseError::compare(const NxObject* other) const {
    const auto* that = dynamic_cast<const NxError*>(other);
    if (!that)
        return 0;
    const BaseError* base = asBase(that);
    int32_t otherRow = base ? base->rowNumber : -1;
    if (rowNumber != otherRow)
        return rowNumber < otherRow ? -1 : 1;
    int a = baseSqlStateRank(getSqlState());
    int b = baseSqlStateRank(baseSqlStateOf(*that));
    return static_cast<int16_t>(a < b ? -1 : (a > b ? 1 : 0));
}

// ---- BaseErrorList ----

BaseErrorList::BaseErrorList(BaseConnection* owner) : NxErrorList(owner, 1), connection(owner) {
    listFlags |= SORTED;
}

BaseErrorList::~BaseErrorList() = default;

NxError& BaseErrorList::getMemoryError() {
    return sharedRecord<ERR_SPECIAL_MEMORY>();
}
NxError& BaseErrorList::getDummyError() {
    return sharedRecord<ERR_SPECIAL_DUMMY>();
}

NxError* BaseErrorList::allocError(uint16_t number, const char* text, ErrorType type,
                                   uint16_t stateCode, int32_t nativeError) {
    auto* record = new BaseError(number, text, type, stateCode, nativeError);
    if (!record)
        return nullptr;
    // A record whose text could not be stored is dropped, so the caller sees the same null as for
    // a failed allocation.
    if (record->text.failed) {
        delete record;
        return nullptr;
    }
    // The sources are read now, so the record keeps its position when the running counters move
    // on. The row source is zero-based: index 4 becomes row 5. The column is taken unchanged.
    if (rowNumberSource)
        record->rowNumber = *rowNumberSource + 1;
    if (columnNumberSource)
        record->columnNumber = *columnNumberSource;
    return record;
}

uint32_t BaseErrorList::recordCount() const {
    return count + (memoryErrorPending() ? 1 : 0);
}

NxError* BaseErrorList::getErrorAtPos(int32_t n) const {
    if (n <= 0 || static_cast<uint32_t>(n) > recordCount())
        return nullptr;
    // A pending memory error shifts the array by one. With two stored records recordCount() is 3:
    // n = 1 gives the memory record, and n = 3 becomes 2 and reads array index 1.
    if (memoryErrorPending()) {
        if (n == 1)
            return &const_cast<BaseErrorList*>(this)->getMemoryError();
        --n;
    }
    return at(static_cast<uint32_t>(n - 1));
}

void BaseErrorList::deleteRecords() {
    clear();
}

void BaseErrorList::resort() {
    listFlags &= ~SORTED;
    if (count > 1) {
        // compare() answers a three-way result; only a negative one means "before". Equal records
        // therefore stay in arrival order, which a plain std::sort would not guarantee.
        std::stable_sort(items, items + count, [](void* a, void* b) {
            return static_cast<NxObject*>(a)->compare(static_cast<NxObject*>(b)) < 0;
        });
    }
    listFlags |= SORTED;
}

bool BaseErrorList::odbc2Environment() const {
    return connection && connection->env && connection->env->isOdbc2();
}

// Builds the prefix around the stored text without changing the record. An empty text gives an
// empty message with no prefix. From there on `s` carries the first failure past the remaining
// steps to the return.
NxStatus BaseErrorList::composeMessage(const NxError& record, NxString* out) const {
    const char* text = const_cast<NxError&>(record).getErrorText();
    if (out->initialize("") != NX_OK)
        return NX_ERROR;
    if (!*text)
        return NX_OK;
    char name[BASE_MESSAGE_BUFFER];
    NxStatus s = out->concat("[Kelvane][ODBC ");
    if (connection) {
        driverName(name);
        if (s == NX_OK)
            s = out->concat(name);
        if (s == NX_OK)
            s = out->concat(" driver");
    } else if (listName && s == NX_OK) {
        s = out->concat(listName);
    }
    if (s == NX_OK)
        s = out->concat("]");
    // The server bracket marks errors that came from the server, recognised by a nonzero native
    // code. Driver texts also have one, since addDriverText stores the message number there, so
    // DRIVER_TEXT is what keeps the bracket off them.
    if (s == NX_OK && connection && record.nativeError != 0 &&
        !(record.errorFlags & BaseError::DRIVER_TEXT)) {
        const char* dbms = connection->dbmsName.length ? connection->dbmsName.cString() : nullptr;
        // While the connection has no server product name, the driver's name fills the bracket.
        if (!dbms) {
            driverName(name);
            dbms = name;
        }
        s = out->concat("[");
        if (s == NX_OK)
            s = out->concat(dbms);
        if (s == NX_OK)
            s = out->concat("]");
    }
    if (s == NX_OK)
        s = out->concat(text);
    return s;
}

void BaseErrorList::translate3SQLStateTo2SQLState(char (&sqlState)[6]) const {
    baseTranslate3To2(sqlState, currentFunctionId);
}

SQLRETURN BaseErrorList::SQLGetDiagRec(SQLSMALLINT recNumber, SQLCHAR* sqlState,
                                       SQLINTEGER* nativeError, SQLCHAR* messageText,
                                       SQLSMALLINT bufferLength, SQLSMALLINT* textLength,
                                       bool odbc2) const {
    // A number below 1 is an error, while one past the end is SQL_NO_DATA, which tells a caller
    // looping upward from 1 to stop.
    if (recNumber < 1)
        return SQL_ERROR;
    NxError* record = getErrorAtPos(recNumber);
    if (!record)
        return SQL_NO_DATA;
    if (messageText && bufferLength < 0)
        return SQL_ERROR;
    if (sqlState) {
        // The translation works on a local copy, because baseSqlStateOf may return the record's
        // own text or a shared table entry. The zeroed sixth byte ends the string.
        char state[6] = {};
        std::memcpy(state, baseSqlStateOf(*record), 5);
        if (odbc2)
            translate3SQLStateTo2SQLState(state);
        std::memcpy(sqlState, state, 6);
    }
    // A record with neither a native code nor an SQLSTATE entry reports its message number:
    // message 6008 with both at 0 answers 6008. With an SQLSTATE entry, a native code of 0 is
    // reported as 0.
    if (nativeError)
        *nativeError = (record->nativeError == 0 && record->stateCode == 0) ? record->number
                                                                            : record->nativeError;
    NxString message;
    if (composeMessage(*record, &message) != NX_OK)
        return SQL_ERROR;
    SQLRETURN rc = copyOut(message.text, message.length, messageText, bufferLength, textLength);
    return messageText ? rc : SQL_SUCCESS;
}

SQLRETURN BaseErrorList::SQLGetDiagField(SQLSMALLINT recNumber, SQLSMALLINT diagIdentifier,
                                         SQLPOINTER diagInfo, SQLSMALLINT bufferLength,
                                         SQLSMALLINT* stringLength, bool odbc2) const {
    if (recNumber < 0)
        return SQL_NO_DATA;
    // Record 0 is the header: its fields describe the whole list and are available even when the
    // list is empty. Record fields asked of it are refused with SQL_ERROR, as are header fields
    // asked of an existing record.
    if (recNumber == 0) {
        switch (diagIdentifier) {
        case SQL_DIAG_NUMBER:
            putValue<SQLINTEGER>(diagInfo, static_cast<SQLINTEGER>(recordCount()));
            return SQL_SUCCESS;
        case SQL_DIAG_ROW_COUNT:
            // SQLLEN is 8 bytes on 64-bit platforms, unlike the SQLINTEGER written for the record
            // count.
            putValue<SQLLEN>(diagInfo, rowCount);
            return SQL_SUCCESS;
        case SQL_DIAG_CURSOR_ROW_COUNT:
            putValue<SQLLEN>(diagInfo, cursorRowCount);
            return SQL_SUCCESS;
        case SQL_DIAG_DYNAMIC_FUNCTION:
            return copyOut(dynamicFunction, std::strlen(dynamicFunction), diagInfo, bufferLength,
                           stringLength);
        case SQL_DIAG_DYNAMIC_FUNCTION_CODE:
            putValue<SQLINTEGER>(diagInfo, dynamicFunctionCode);
            return SQL_SUCCESS;
        default:
            return SQL_ERROR;
        }
    }
    NxError* record = getErrorAtPos(recNumber);
    if (!record)
        return SQL_NO_DATA;
    const BaseError* base = asBase(record);
    char name[BASE_MESSAGE_BUFFER];
    switch (diagIdentifier) {
    case SQL_DIAG_SQLSTATE: {
        char state[6] = {};
        std::memcpy(state, baseSqlStateOf(*record), 5);
        if (odbc2)
            translate3SQLStateTo2SQLState(state);
        return copyOut(state, 5, diagInfo, bufferLength, stringLength);
    }
    case SQL_DIAG_CLASS_ORIGIN: {
        const char* state = baseSqlStateOf(*record);
        const char* origin = "ISO 9075";
        // SQLSTATE class IM is defined by ODBC itself; the other classes are attributed to the ISO
        // standard.
        if (state[0] == 'I' && state[1] == 'M')
            origin = odbc2Environment() ? "ODBC 2.0" : "ODBC 3.0";
        return copyOut(origin, std::strlen(origin), diagInfo, bufferLength, stringLength);
    }
    case SQL_DIAG_SUBCLASS_ORIGIN:
        return copyOut("ISO 9075", 8, diagInfo, bufferLength, stringLength);
    case SQL_DIAG_NATIVE:
        putValue<SQLINTEGER>(diagInfo, record->nativeError);
        return SQL_SUCCESS;
    case SQL_DIAG_MESSAGE_TEXT: {
        NxString message;
        if (composeMessage(*record, &message) != NX_OK)
            return SQL_ERROR;
        return copyOut(message.text, message.length, diagInfo, bufferLength, stringLength);
    }
    case SQL_DIAG_CONNECTION_NAME: {
        if (!connection)
            return copyOut("", 0, diagInfo, bufferLength, stringLength);
        NxString value;
        driverName(name);
        if (value.initialize("Kelvane ODBC ") != NX_OK || value.concat(name) != NX_OK ||
            value.concat(" driver") != NX_OK)
            return SQL_ERROR;
        return copyOut(value.text, value.length, diagInfo, bufferLength, stringLength);
    }
    case SQL_DIAG_SERVER_NAME: {
        if (!connection)
            return copyOut("", 0, diagInfo, bufferLength, stringLength);
        const NxString& dsn = connection->dataSourceName;
        // A connection without a data source name answers "default".
        if (!dsn.length)
            return copyOut("default", 7, diagInfo, bufferLength, stringLength);
        return copyOut(dsn.text, dsn.length, diagInfo, bufferLength, stringLength);
    }
    case SQL_DIAG_ROW_NUMBER:
        putValue<SQLLEN>(diagInfo, base ? base->rowNumber : -1);
        return SQL_SUCCESS;
    case SQL_DIAG_COLUMN_NUMBER:
        putValue<SQLINTEGER>(diagInfo, base ? base->columnNumber : -1);
        return SQL_SUCCESS;
    default:
        return SQL_ERROR;
    }
}

void BaseErrorList::displayErrorWin(void* /*window: non-null only says prompting is allowed*/) {
    constexpr uint32_t kLimit = 1023;
    NxString all;
    NxString one;
    all.initialize("");
    for (uint32_t n = 1; n <= recordCount(); ++n) {
        NxError* record = getErrorAtPos(static_cast<int32_t>(n));
        // composeMessage starts `one` afresh each time, so the string can be reused. If composing
        // fails, the messages gathered so far are still shown.
        if (composeMessage(*record, &one) != NX_OK)
            break;
        if (n > 1)
            all.concat('\n');
        all.concat(one.text, one.length);
    }
    // Long reports are cut: 1500 bytes of messages show as the first 1023.
    uint32_t length = std::min(all.length, kLimit);
    std::string text(all.text ? all.text : "", length);
    // The text is already copied into `text`, so the records can go before the message box opens.
    deleteRecords();
    vrnplat::messageBox(text, baseMessageText(6066), vrnplat::MessageIcon::Warning);
}

void BaseErrorList::clearDynamicFunction() {
    dynamicFunction[0] = 0;
    dynamicFunctionCode = 0;
}

void BaseErrorList::setDynamicFunction(int verb, int objectKind, bool positioned,
                                       bool procedureCall) {
    // Clearing first means that a verb or object kind without an entry leaves an empty name and
    // code 0, not those of the previous statement.
    clearDynamicFunction();
    const char* text = nullptr;
    int32_t code = 0;
    // Picks one of three name and code pairs by objectKind. Verb 2 with kind 3 gives "CREATE VIEW"
    // and 84; a kind outside 1 to 3 leaves `text` null, so nothing is stored.
    auto byKind = [&](const char* t1, int32_t c1, const char* t2, int32_t c2, const char* t3,
                      int32_t c3) {
        if (objectKind == 1) {
            text = t1;
            code = c1;
        } else if (objectKind == 2) {
            text = t2;
            code = c2;
        } else if (objectKind == 3) {
            text = t3;
            code = c3;
        }
    };
    // A procedure call takes precedence, whatever the verb says.
    if (procedureCall) {
        text = "CALL";
        code = SQL_DIAG_CALL;
    } else {
        switch (verb) {
        case 1:
            if (objectKind == 1) {
                text = "ALTER TABLE";
                code = 4;
            }
            break;
        case 2:
            byKind("CREATE TABLE", 77, "CREATE INDEX", -1, "CREATE VIEW", 84);
            break;
        case 3:
            // `positioned` matters only to verbs 3 and 9, where it selects the cursor form of the
            // name together with its code.
            text = positioned ? "DYNAMIC DELETE CURSOR" : "DELETE WHERE";
            code = positioned ? 38 : 19;
            break;
        case 4:
            byKind("DROP TABLE", 32, "DROP INDEX", -2, "DROP VIEW", 36);
            break;
        case 5:
            text = "GRANT";
            code = 48;
            break;
        case 6:
            text = "INSERT";
            code = 50;
            break;
        case 7:
            text = "REVOKE";
            code = 59;
            break;
        case 8:
            text = "SELECT CURSOR";
            code = 85;
            break;
        case 9:
            text = positioned ? "DYNAMIC UPDATE CURSOR" : "UPDATE WHERE";
            code = positioned ? 81 : 82;
            break;
        default:
            break;
        }
    }
    if (text) {
        // At most 51 of the 52 bytes are written, so the final zero from the member's initializer
        // survives. strncpy also fills the rest with zeros, wiping what a longer earlier name
        // left.
        std::strncpy(dynamicFunction, text, sizeof dynamicFunction - 1);
        dynamicFunctionCode = code;
    }
}

// ---- the add functions ----

namespace {

// The common path of the add functions. The list allocates the record, so its type and its row and
// column follow the list that is current. A null record is passed on to addError as well, so the
// caller still gets a reference to use with <<.
NxError& addRecord(uint16_t message, const char* text, ErrorType type, uint16_t sqlState,
                   int32_t native, bool driverText) {
    NxErrorList* list = NxErrorKeeper::currentList();
    if (!list)
        return NxErrorKeeper::addError(nullptr);
    NxError* record = list->allocError(message, text, type, sqlState, native);
    if (record && driverText)
        record->errorFlags |= BaseError::DRIVER_TEXT;
    return NxErrorKeeper::addError(record);
}

NxError& addNumbered(uint16_t sqlState, uint16_t message, ErrorType type) {
    char text[BASE_MESSAGE_BUFFER];
    baseLoadMessage(message, text);
    return addRecord(message, text, type, sqlState, 0, false);
}

// The message number doubles as the native code, so the application can read it from the
// diagnostics.
NxError& addDriverText(uint16_t sqlState, uint16_t message, ErrorType type) {
    char text[BASE_MESSAGE_BUFFER];
    baseLoadMessage(message, text, true);
    return addRecord(message, text, type, sqlState, message, true);
}

} // namespace

NxError& addOdbcError(uint16_t s) {
    // Message number 0 says that the text did not come from the numbered messages; here it is the
    // standard text of the SQLSTATE.
    return addRecord(0, baseSqlStateMessage(s), ERROR_TYPE_ERROR, s, 0, false);
}
NxError& addOdbcError(uint16_t s, uint16_t m) {
    return addNumbered(s, m, ERROR_TYPE_ERROR);
}
NxError& addOdbcWarning(uint16_t s) {
    return addRecord(0, baseSqlStateMessage(s), ERROR_TYPE_WARNING, s, 0, false);
}
NxError& addOdbcWarning(uint16_t s, uint16_t m) {
    return addNumbered(s, m, ERROR_TYPE_WARNING);
}

NxError& addNativeError(uint16_t s, int32_t code, const char* text) {
    // The caller's text is used as it is. A nonzero code without DRIVER_TEXT makes composeMessage
    // add the server bracket when the list has a connection.
    return addRecord(0, text, ERROR_TYPE_ERROR, s, code, false);
}
NxError& addNativeWarning(uint16_t s, int32_t code, const char* text) {
    return addRecord(0, text, ERROR_TYPE_WARNING, s, code, false);
}

NxError& addNativeResourceError(uint16_t m) {
    return addDriverText(SQLSTATE_HY000, m, ERROR_TYPE_ERROR);
}
NxError& addNativeResourceError(uint16_t s, uint16_t m) {
    return addDriverText(s, m, ERROR_TYPE_ERROR);
}
NxError& addNativeResourceWarning(uint16_t m) {
    return addDriverText(SQLSTATE_01000, m, ERROR_TYPE_WARNING);
}
NxError& addNativeResourceWarning(uint16_t s, uint16_t m) {
    return addDriverText(s, m, ERROR_TYPE_WARNING);
}

NxError& addMessageError(uint16_t m) {
    return addNumbered(SQLSTATE_NONE, m, ERROR_TYPE_ERROR);
}

NxError& appendMessageToLastError(uint16_t m) {
    char text[BASE_MESSAGE_BUFFER];
    baseLoadMessage(m, text);
    return NxErrorKeeper::appendTextToLastError(text);
}

NxError& appendMessageToErrorAt(uint16_t m, uint32_t position) {
    NxErrorList* list = NxErrorKeeper::currentList();
    if (!list)
        return nxDummyError();
    // The position counts only the array, so a pending memory error does not shift it as it does
    // in getErrorAtPos. One past the end gets the dummy record.
    if (position >= list->count)
        return list->getDummyError();
    char text[BASE_MESSAGE_BUFFER];
    baseLoadMessage(m, text);
    NxError* record = list->at(position);
    record->appendText(text);
    // Restarting the parameters lets << on the returned record serve the text just appended.
    record->text.restartParameters();
    return *record;
}

void resetLastErrorSqlState(uint16_t s) {
    NxError* last = NxErrorKeeper::getLastError();
    const char* state = baseSqlStateText(s);
    // Static records are shared by the whole process, so a state written into one would show up in
    // other lists. An SQLSTATE number without a table text changes nothing.
    if (!last || last->isStatic() || !state)
        return;
    // Six bytes are the five characters and their NUL. The record is not moved, so a list sorted
    // earlier may need resort() to reflect the new state.
    std::memcpy(last->sqlState, state, 6);
}
