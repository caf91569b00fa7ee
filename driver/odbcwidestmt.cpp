// Wide entry points of statements: statement text, result description,
// cursor names and statement attributes (which hold no text, so they pass
// straight through).
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include "driver/odbcwide.h"
#include "framework/basestatement.h"

using namespace odbcwide;

namespace {

// Unchecked cast; each entry point below tests for null first.
BaseStatement* stmt(SQLHSTMT handle) {
    return static_cast<BaseStatement*>(handle);
}

// Room for a name's first answer: the usual names fit, a longer one is
// read again.
constexpr size_t kNameGuess = 256;

} // namespace

extern "C" {

// Statement text can be long, so its length is a SQLINTEGER and the narrow method is given
// length(), not the shortLength() that names use.
VRN_EXPORT SQLRETURN SQL_API SQLExecDirectW(SQLHSTMT statement, SQLWCHAR* text, SQLINTEGER length) {
    if (!statement)
        return SQL_INVALID_HANDLE;
    WideHandle h = WideHandle::statement(statement);
    NarrowArg narrow;
    // Text that cannot be converted ends the call here, so nothing is executed.
    if (!narrow.take(h, text, length, WideUnits::CHARACTERS))
        return h.failArgument(SQL_API_SQLEXECDIRECT, narrow);
    // `narrow` owns the text passed on and has to stay in scope until the method returns.
    return stmt(statement)->SQLExecDirect(narrow.data(), narrow.length());
}

// Differs from SQLExecDirectW only in the method called and the function reported on failure.
VRN_EXPORT SQLRETURN SQL_API SQLPrepareW(SQLHSTMT statement, SQLWCHAR* text, SQLINTEGER length) {
    if (!statement)
        return SQL_INVALID_HANDLE;
    WideHandle h = WideHandle::statement(statement);
    NarrowArg narrow;
    if (!narrow.take(h, text, length, WideUnits::CHARACTERS))
        return h.failArgument(SQL_API_SQLPREPARE, narrow);
    return stmt(statement)->SQLPrepare(narrow.data(), narrow.length());
}

VRN_EXPORT SQLRETURN SQL_API SQLDescribeColW(SQLHSTMT statement, SQLUSMALLINT column, SQLWCHAR* name,
                                             SQLSMALLINT bufferLength, SQLSMALLINT* nameLength,
                                             SQLSMALLINT* dataType, SQLULEN* columnSize, SQLSMALLINT* decimalDigits,
                                             SQLSMALLINT* nullable) {
    if (!statement)
        return SQL_INVALID_HANDLE;
    // Refusing the length is left to the narrow method; it gets nullptr for the name so that it
    // cannot write bytes into a wide buffer.
    if (bufferLength < 0)
        return stmt(statement)->SQLDescribeCol(column, nullptr, bufferLength, nameLength, dataType, columnSize,
                                               decimalDigits, nullable);
    WideAnswer answer(kNameGuess);
    // Describing a column can be repeated without harm: a second reading for a long name stores
    // the same type, size, digits and nullability again.
    SQLRETURN rc = readAnswer<SQLSMALLINT>(answer, [&](SQLCHAR* buffer, SQLSMALLINT* length) {
        return stmt(statement)->SQLDescribeCol(column, buffer, answer.shortCapacity(), length, dataType, columnSize,
                                               decimalDigits, nullable);
    });
    // bufferLength counts characters here, so an odd value is as good as an even one.
    return deliverAnswer(WideHandle::statement(statement), answer, rc, name, bufferLength, WideUnits::CHARACTERS,
                         nameLength);
}

VRN_EXPORT SQLRETURN SQL_API SQLColAttributeW(SQLHSTMT statement, SQLUSMALLINT column, SQLUSMALLINT field,
                                              SQLPOINTER characterAttribute, SQLSMALLINT bufferLength,
                                              SQLSMALLINT* stringLength, SQLLEN* numericAttribute) {
    if (!statement)
        return SQL_INVALID_HANDLE;
    // The field arrives unsigned, while isStringField takes the signed type descriptor fields
    // have. Only the test uses the cast value; the narrow method gets the original.
    auto kind = static_cast<SQLSMALLINT>(field);
    // For a numeric field the answer goes to numericAttribute and there is nothing to widen, so
    // the call passes straight on.
    if (!isStringField(kind) || bufferLength < 0)
        return stmt(statement)->SQLColAttribute(column, field, characterAttribute, bufferLength, stringLength,
                                                numericAttribute);
    WideHandle h = WideHandle::statement(statement);
    // Here the length is in bytes, other than in SQLDescribeColW, so an odd one would end in the
    // middle of a unit.
    if (bufferLength % 2)
        return h.failOddLength(SQL_API_SQLCOLATTRIBUTE);
    WideAnswer answer(kNameGuess);
    // The application's characterAttribute is kept away from the narrow method, which writes to
    // the answer's own buffer; deliverAnswer then widens from there.
    SQLRETURN rc = readAnswer<SQLSMALLINT>(answer, [&](SQLCHAR* buffer, SQLSMALLINT* length) {
        return stmt(statement)->SQLColAttribute(column, field, buffer, answer.shortCapacity(), length,
                                                numericAttribute);
    });
    return deliverAnswer(h, answer, rc, characterAttribute, bufferLength, WideUnits::BYTES, stringLength);
}

VRN_EXPORT SQLRETURN SQL_API SQLSetCursorNameW(SQLHSTMT statement, SQLWCHAR* name, SQLSMALLINT length) {
    if (!statement)
        return SQL_INVALID_HANDLE;
    WideHandle h = WideHandle::statement(statement);
    NarrowArg narrow;
    if (!narrow.take(h, name, length, WideUnits::CHARACTERS))
        return h.failArgument(SQL_API_SQLSETCURSORNAME, narrow);
    // The cursor name's length is a SQLSMALLINT, hence shortLength().
    return stmt(statement)->SQLSetCursorName(narrow.data(), narrow.shortLength());
}

VRN_EXPORT SQLRETURN SQL_API SQLGetCursorNameW(SQLHSTMT statement, SQLWCHAR* name, SQLSMALLINT bufferLength,
                                               SQLSMALLINT* nameLength) {
    if (!statement)
        return SQL_INVALID_HANDLE;
    // As in SQLDescribeColW, a negative length is passed on with no name buffer.
    if (bufferLength < 0)
        return stmt(statement)->SQLGetCursorName(nullptr, bufferLength, nameLength);
    WideAnswer answer(kNameGuess);
    // answer is captured by reference, so the capacity passed is the current one if the name has
    // to be read again.
    SQLRETURN rc = readAnswer<SQLSMALLINT>(answer, [&](SQLCHAR* buffer, SQLSMALLINT* length) {
        return stmt(statement)->SQLGetCursorName(buffer, answer.shortCapacity(), length);
    });
    return deliverAnswer(WideHandle::statement(statement), answer, rc, name, bufferLength, WideUnits::CHARACTERS,
                         nameLength);
}

// No parity test on bufferLength and no WideHandle: since the value is not text, its bytes are the
// same for wide and narrow callers.
VRN_EXPORT SQLRETURN SQL_API SQLGetStmtAttrW(SQLHSTMT statement, SQLINTEGER attribute, SQLPOINTER value,
                                             SQLINTEGER bufferLength, SQLINTEGER* stringLength) {
    if (!statement)
        return SQL_INVALID_HANDLE;
    return stmt(statement)->SQLGetStmtAttr(attribute, value, bufferLength, stringLength);
}

// The value may be an integer carried in the pointer, so it is handed on without being looked at.
VRN_EXPORT SQLRETURN SQL_API SQLSetStmtAttrW(SQLHSTMT statement, SQLINTEGER attribute, SQLPOINTER value,
                                             SQLINTEGER stringLength) {
    if (!statement)
        return SQL_INVALID_HANDLE;
    return stmt(statement)->SQLSetStmtAttr(attribute, value, stringLength);
}

} // extern "C"
