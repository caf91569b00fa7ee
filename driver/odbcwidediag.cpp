// Wide entry points of diagnostics. Like the narrow ones they run no call
// protocol and post nothing: a message cut for the application's buffer
// only makes the answer SQL_SUCCESS_WITH_INFO.
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstring>

#include "driver/odbcwide.h"

using namespace odbcwide;

namespace {

// The five characters of an SQLSTATE and their NUL, widened.
void widenSqlState(const SQLCHAR (&narrow)[6], SQLWCHAR* out) {
    // The application may pass no SQLSTATE buffer.
    if (!out)
        return;
    // Six rounds, so the NUL is copied too and out needs room for six units.
    for (int i = 0; i < 6; ++i) {
        NxWideChar unit = narrow[i];
        // Copied as bytes, which asks neither that the application's buffer be aligned nor that
        // SQLWCHAR and NxWideChar be the same type. With two-byte units the NUL, i = 5, goes to
        // bytes 10 and 11.
        std::memcpy(reinterpret_cast<char*>(out) + i * sizeof unit, &unit, sizeof unit);
    }
}

// The remaining fields, such as the native error or the row count, are numbers and must reach the
// application unconverted.
bool isStringDiagField(SQLSMALLINT field) {
    switch (field) {
    case SQL_DIAG_CLASS_ORIGIN:
    case SQL_DIAG_CONNECTION_NAME:
    case SQL_DIAG_DYNAMIC_FUNCTION:
    case SQL_DIAG_MESSAGE_TEXT:
    case SQL_DIAG_SERVER_NAME:
    case SQL_DIAG_SQLSTATE:
    case SQL_DIAG_SUBCLASS_ORIGIN:
        return true;
    default:
        return false;
    }
}

// A message text's answer; the diagnostic functions change nothing, so a
// longer text is simply read again.
constexpr size_t kMessageGuess = 512;

} // namespace

extern "C" {

VRN_EXPORT SQLRETURN SQL_API SQLGetDiagRecW(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT recNumber,
                                            SQLWCHAR* sqlState, SQLINTEGER* nativeError, SQLWCHAR* messageText,
                                            SQLSMALLINT bufferLength, SQLSMALLINT* textLength) {
    // State and message are passed as nullptr, since the narrow function would write single bytes
    // into wide buffers. The handle is not tested here: a null one is the narrow function's to
    // answer.
    if (bufferLength < 0)
        return SQLGetDiagRec(handleType, handle, recNumber, nullptr, nativeError, nullptr, bufferLength,
                             textLength);
    SQLCHAR state[6] = {};
    WideAnswer answer(kMessageGuess);
    // A second reading asks for the same recNumber, so state and nativeError are overwritten with
    // the same record's values.
    SQLRETURN rc = readAnswer<SQLSMALLINT>(answer, [&](SQLCHAR* buffer, SQLSMALLINT* length) {
        return SQLGetDiagRec(handleType, handle, recNumber, state, nativeError, buffer, answer.shortCapacity(),
                             length);
    });
    // Without a record, as with SQL_NO_DATA, the application's SQLSTATE buffer is left as it was.
    if (SQL_SUCCEEDED(rc))
        widenSqlState(state, sqlState);
    // postingNothing() matters because the handle is the one whose records are being read; a
    // truncation warning posted there would disturb them.
    return deliverAnswer(WideHandle::of(handleType, handle).postingNothing(), answer, rc, messageText, bufferLength,
                         WideUnits::CHARACTERS, textLength);
}

VRN_EXPORT SQLRETURN SQL_API SQLErrorW(SQLHENV env, SQLHDBC connection, SQLHSTMT statement, SQLWCHAR* sqlState,
                                       SQLINTEGER* nativeError, SQLWCHAR* messageText, SQLSMALLINT bufferLength,
                                       SQLSMALLINT* textLength) {
    if (bufferLength < 0)
        return SQLError(env, connection, statement, nullptr, nativeError, nullptr, bufferLength, textLength);
    // SQLError moves on to the next record: it runs once, with room for
    // any message.
    SQLCHAR state[6] = {};
    WideAnswer answer(32768);
    SQLSMALLINT narrowLength = 0;
    // Called directly, not through readAnswer, whose repeated call would fetch a different record.
    SQLRETURN rc = SQLError(env, connection, statement, state, nativeError, answer.buffer(),
                            answer.shortCapacity(), &narrowLength);
    answer.narrowLength = narrowLength;
    if (SQL_SUCCEEDED(rc))
        widenSqlState(state, sqlState);
    // The most specific handle given is used: statement before connection before environment.
    WideHandle h = statement ? WideHandle::statement(statement)
                             : connection ? WideHandle::connection(connection) : WideHandle::of(SQL_HANDLE_ENV, env);
    return deliverAnswer(h.postingNothing(), answer, rc, messageText, bufferLength, WideUnits::CHARACTERS,
                         textLength);
}

VRN_EXPORT SQLRETURN SQL_API SQLGetDiagFieldW(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT recNumber,
                                              SQLSMALLINT diagIdentifier, SQLPOINTER diagInfo,
                                              SQLSMALLINT bufferLength, SQLSMALLINT* stringLength) {
    if (!isStringDiagField(diagIdentifier) || bufferLength < 0)
        return SQLGetDiagField(handleType, handle, recNumber, diagIdentifier, diagInfo, bufferLength,
                               stringLength);
    // Returns a bare SQL_ERROR where other entry points use failOddLength, in keeping with posting
    // nothing from here.
    if (bufferLength % 2)
        return SQL_ERROR;
    WideAnswer answer(kMessageGuess);
    SQLRETURN rc = readAnswer<SQLSMALLINT>(answer, [&](SQLCHAR* buffer, SQLSMALLINT* length) {
        return SQLGetDiagField(handleType, handle, recNumber, diagIdentifier, buffer, answer.shortCapacity(),
                               length);
    });
    // The field's length is in bytes, unlike the message length of SQLGetDiagRecW, which is in
    // characters.
    return deliverAnswer(WideHandle::of(handleType, handle).postingNothing(), answer, rc, diagInfo, bufferLength,
                         WideUnits::BYTES, stringLength);
}

} // extern "C"
