// Wide entry points of descriptors: the string fields in UTF-16 (their
// lengths in bytes), a record's name (its length in characters).
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include "driver/odbcwide.h"
#include "framework/basedescriptor.h"

using namespace odbcwide;

namespace {

BaseDescriptor* descriptorOf(SQLHDESC handle) {
    return static_cast<BaseDescriptor*>(handle);
}

constexpr size_t kNameGuess = 256;

} // namespace

extern "C" {

VRN_EXPORT SQLRETURN SQL_API SQLGetDescFieldW(SQLHDESC descriptor, SQLSMALLINT recNumber, SQLSMALLINT field,
                                              SQLPOINTER value, SQLINTEGER bufferLength, SQLINTEGER* stringLength) {
    if (!descriptor)
        return SQL_INVALID_HANDLE;
    BaseDescriptor* d = descriptorOf(descriptor);
    if (!isStringField(field) || field == SQL_COLUMN_NAME || bufferLength < 0)
        return d->SQLGetDescField(recNumber, field, value, bufferLength, stringLength);
    WideHandle h = WideHandle::descriptor(descriptor);
    if (bufferLength % 2)
        return h.failOddLength(SQL_API_SQLGETDESCFIELD);
    WideAnswer answer(kNameGuess);
    SQLRETURN rc;
    do {
        SQLINTEGER narrowLength = 0;
        rc = d->SQLGetDescField(recNumber, field, answer.buffer(), answer.capacity(), &narrowLength);
        answer.narrowLength = narrowLength;
    } while (SQL_SUCCEEDED(rc) && answer.needsMore());
    if (!SQL_SUCCEEDED(rc))
        return rc;
    int64_t full = 0;
    answer.deliver(h.text(), value, bufferLength, WideUnits::BYTES, &full);
    writeLength(stringLength, full);
    return answer.truncated ? h.addTruncation(rc) : rc;
}

VRN_EXPORT SQLRETURN SQL_API SQLSetDescFieldW(SQLHDESC descriptor, SQLSMALLINT recNumber, SQLSMALLINT field,
                                              SQLPOINTER value, SQLINTEGER bufferLength) {
    if (!descriptor)
        return SQL_INVALID_HANDLE;
    BaseDescriptor* d = descriptorOf(descriptor);
    if (!isStringField(field) || field == SQL_COLUMN_NAME)
        return d->SQLSetDescField(recNumber, field, value, bufferLength);
    WideHandle h = WideHandle::descriptor(descriptor);
    NarrowArg text;
    if (!text.take(h, static_cast<SQLWCHAR*>(value), bufferLength, WideUnits::BYTES))
        return text.result() == NxWideResult::INVALID_WIDE && bufferLength % 2
                   ? h.failOddLength(SQL_API_SQLSETDESCFIELD)
                   : h.failArgument(SQL_API_SQLSETDESCFIELD, text);
    return d->SQLSetDescField(recNumber, field, text.data(), text.length());
}

VRN_EXPORT SQLRETURN SQL_API SQLGetDescRecW(SQLHDESC descriptor, SQLSMALLINT recNumber, SQLWCHAR* name,
                                            SQLSMALLINT bufferLength, SQLSMALLINT* stringLength, SQLSMALLINT* type,
                                            SQLSMALLINT* subType, SQLLEN* length, SQLSMALLINT* precision,
                                            SQLSMALLINT* scale, SQLSMALLINT* nullable) {
    if (!descriptor)
        return SQL_INVALID_HANDLE;
    BaseDescriptor* d = descriptorOf(descriptor);
    if (bufferLength < 0)
        return d->SQLGetDescRec(recNumber, nullptr, bufferLength, stringLength, type, subType, length, precision,
                                scale, nullable);
    WideAnswer answer(kNameGuess);
    SQLRETURN rc;
    do {
        SQLSMALLINT narrowLength = 0;
        rc = d->SQLGetDescRec(recNumber, answer.buffer(), answer.shortCapacity(), &narrowLength, type, subType,
                              length, precision, scale, nullable);
        answer.narrowLength = narrowLength;
    } while (SQL_SUCCEEDED(rc) && answer.needsMore());
    if (!SQL_SUCCEEDED(rc))
        return rc;
    WideHandle h = WideHandle::descriptor(descriptor);
    int64_t full = 0;
    answer.deliver(h.text(), name, bufferLength, WideUnits::CHARACTERS, &full);
    writeLength(stringLength, full);
    return answer.truncated ? h.addTruncation(rc) : rc;
}

} // extern "C"
