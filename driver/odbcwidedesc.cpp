// Wide entry points of descriptors: the string fields in UTF-16 (their
// lengths in bytes), a record's name (its length in characters).
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include "driver/odbcwide.h"
#include "framework/basedescriptor.h"

using namespace odbcwide;

namespace {

// Unchecked cast, to be used only after the null test.
BaseDescriptor* descriptorOf(SQLHDESC handle) {
    return static_cast<BaseDescriptor*>(handle);
}

// First size of an answer, not a limit: readAnswer sees to longer ones.
constexpr size_t kNameGuess = 256;

} // namespace

extern "C" {

VRN_EXPORT SQLRETURN SQL_API SQLGetDescFieldW(SQLHDESC descriptor, SQLSMALLINT recNumber, SQLSMALLINT field,
                                              SQLPOINTER value, SQLINTEGER bufferLength, SQLINTEGER* stringLength) {
    if (!descriptor)
        return SQL_INVALID_HANDLE;
    BaseDescriptor* d = descriptorOf(descriptor);
    // Numeric and pointer fields go through untouched, and so does a negative length.
    // SQL_COLUMN_NAME is the ODBC 2 column attribute, not the descriptor field SQL_DESC_NAME, so
    // it is kept out of the text path in both field functions.
    if (!isStringField(field) || field == SQL_COLUMN_NAME || bufferLength < 0)
        return d->SQLGetDescField(recNumber, field, value, bufferLength, stringLength);
    WideHandle h = WideHandle::descriptor(descriptor);
    // Counted in bytes, so the length must be even to hold whole UTF-16 units.
    if (bufferLength % 2)
        return h.failOddLength(SQL_API_SQLGETDESCFIELD);
    WideAnswer answer(kNameGuess);
    // The capacity is read within the lambda, so each reading reports the buffer's size at that
    // time.
    SQLRETURN rc = readAnswer<SQLINTEGER>(answer, [&](SQLCHAR* buffer, SQLINTEGER* length) {
        return d->SQLGetDescField(recNumber, field, buffer, answer.capacity(), length);
    });
    return deliverAnswer(h, answer, rc, value, bufferLength, WideUnits::BYTES, stringLength);
}

VRN_EXPORT SQLRETURN SQL_API SQLSetDescFieldW(SQLHDESC descriptor, SQLSMALLINT recNumber, SQLSMALLINT field,
                                              SQLPOINTER value, SQLINTEGER bufferLength) {
    if (!descriptor)
        return SQL_INVALID_HANDLE;
    BaseDescriptor* d = descriptorOf(descriptor);
    // Unlike in SQLGetDescFieldW a negative length does not divert the call, because on input it
    // may be SQL_NTS.
    if (!isStringField(field) || field == SQL_COLUMN_NAME)
        return d->SQLSetDescField(recNumber, field, value, bufferLength);
    WideHandle h = WideHandle::descriptor(descriptor);
    NarrowArg text;
    if (!text.take(h, static_cast<SQLWCHAR*>(value), bufferLength, WideUnits::BYTES))
        return text.result() == NxWideResult::INVALID_WIDE && bufferLength % 2
                   ? h.failOddLength(SQL_API_SQLSETDESCFIELD)
                   : h.failArgument(SQL_API_SQLSETDESCFIELD, text);
    // The descriptor gets the converted length in bytes, not the one the application passed.
    return d->SQLSetDescField(recNumber, field, text.data(), text.length());
}

VRN_EXPORT SQLRETURN SQL_API SQLGetDescRecW(SQLHDESC descriptor, SQLSMALLINT recNumber, SQLWCHAR* name,
                                            SQLSMALLINT bufferLength, SQLSMALLINT* stringLength, SQLSMALLINT* type,
                                            SQLSMALLINT* subType, SQLLEN* length, SQLSMALLINT* precision,
                                            SQLSMALLINT* scale, SQLSMALLINT* nullable) {
    if (!descriptor)
        return SQL_INVALID_HANDLE;
    BaseDescriptor* d = descriptorOf(descriptor);
    // The name is passed as nullptr, so nothing narrow can land in the wide buffer, while the
    // other outputs keep the application's pointers.
    if (bufferLength < 0)
        return d->SQLGetDescRec(recNumber, nullptr, bufferLength, stringLength, type, subType, length, precision,
                                scale, nullable);
    WideAnswer answer(kNameGuess);
    // The method fills the whole record at each reading. If the name has to be read again, type,
    // length, precision and the rest are simply written once more.
    SQLRETURN rc = readAnswer<SQLSMALLINT>(answer, [&](SQLCHAR* buffer, SQLSMALLINT* nameLength) {
        return d->SQLGetDescRec(recNumber, buffer, answer.shortCapacity(), nameLength, type, subType, length,
                                precision, scale, nullable);
    });
    // The name's length counts characters here, whereas the field functions count bytes, so there
    // is no test for an odd length.
    return deliverAnswer(WideHandle::descriptor(descriptor), answer, rc, name, bufferLength, WideUnits::CHARACTERS,
                         stringLength);
}

} // extern "C"
