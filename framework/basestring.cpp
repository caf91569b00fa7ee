/*
 * Moves strings between the application and the driver under the ODBC length rules. An input
 * string borrows the caller's bytes until makeCopy gives it a buffer, and borrowed bytes are
 * detached before the base class is destroyed. An output string only notes a bad buffer length
 * when it is built; setNull and the value setters refuse it later, before they write. The value
 * setters share fill, which reports the full length and then copies what fits. For bound arrays,
 * move steps the buffer and the length pointer from row to row.
 */
#include "framework/basestring.h"

#include <cstring>

#include "framework/baseerror.h"
#include "support/ram.h"

// ---- BaseInString ----

BaseInString::BaseInString(const unsigned char* caller, int32_t length)
    : callerText(caller), callerLength(length) {
    // The cast only fits the type of text. These are still the application's bytes, so call
    // makeCopy before changing them.
    text = const_cast<char*>(reinterpret_cast<const char*>(caller));
    ownsBuffer = 0;
    // SQL_NTS is itself negative (-3) and must be tested before the sign, or terminated strings
    // would come out empty. Another negative length, such as -5, gives 0.
    if (!caller)
        this->length = 0;
    else if (length == SQL_NTS)
        this->length = static_cast<uint32_t>(std::strlen(text));
    else
        this->length = length < 0 ? 0 : static_cast<uint32_t>(length);
    capacity = this->length;
}

BaseInString::~BaseInString() {
    // Leaves an empty string that owns nothing of the caller's for the NxString destructor, which
    // runs next.
    if (isCallerText() || !ownsBuffer) {
        // Detach: the bytes are the application's.
        text = nullptr;
        length = 0;
        capacity = 0;
        ownsBuffer = 1;
    }
}

NxStatus BaseInString::makeCopy() {
    if (!isCallerText() && ownsBuffer)
        return NX_OK;
    const char* source = text;
    uint32_t count = length;
    NxString copy;
    // The members change only after this succeeds, so a failed copy leaves the string on the
    // caller's bytes.
    if (copy.initialize(source ? source : "", count) != NX_OK)
        return NX_ERROR;
    // Take the copy's buffer.
    text = copy.text;
    capacity = copy.capacity;
    ownsBuffer = 1;
    // The local string gives up its buffer; otherwise its destructor would free the memory that
    // text now points to.
    copy.text = nullptr;
    copy.length = 0;
    copy.capacity = 0;
    return NX_OK;
}

// ---- BaseOutString ----

namespace {
constexpr int64_t kLenBinaryAttrBase = -100; // SQL_LEN_BINARY_ATTR(0)
}

// The special lengths count downwards, so SQL_IS_POINTER (-4) is the upper end of its range. -6
// and -120 pass, while -1 and -50 are refused.
bool BaseOutString::isValidBufferLength(int64_t length) {
    return length >= 0 || length == SQL_NTS ||
           (length <= SQL_IS_POINTER && length >= SQL_IS_SMALLINT) || length <= kLenBinaryAttrBase;
}

void BaseOutString::init(void* out, int64_t length) {
    buffer = out;
    badLength = !isValidBufferLength(length);
    // Special lengths become 0, so nothing is copied for them. Lengths above 32 bits are capped,
    // since a plain cast would turn 4294967296 into 0.
    bufferLength =
        length > 0 ? static_cast<uint32_t>(length > UINT32_MAX ? UINT32_MAX : length) : 0;
}

BaseOutString::BaseOutString(void* out, int64_t length, SQLSMALLINT* lengthOut)
    : shortLength(lengthOut) {
    init(out, length);
}

// longWidth remembers which integer type the untyped longLength points to; writing with the wrong
// one would overrun or half fill the caller's variable.
BaseOutString::BaseOutString(void* out, int64_t length, SQLINTEGER* lengthOut, SQLINTEGER* flag)
    : longLength(lengthOut), longWidth(4), nullFlag(flag) {
    init(out, length);
}

BaseOutString::BaseOutString(void* out, int64_t length, SQLLEN* lengthOut, SQLINTEGER* flag)
    : longLength(lengthOut), longWidth(8), nullFlag(flag) {
    init(out, length);
}

NxStatus BaseOutString::checkLength() const {
    if (!badLength)
        return NX_OK;
    addOdbcError(SQLSTATE_HY090);
    return NX_ERROR;
}

// Caps instead of wrapping: 40000 reaches a SQLSMALLINT as 32767, not as a negative number.
// SQL_NULL_DATA (-1) passes unchanged.
void BaseOutString::writeLength(int64_t value) {
    if (shortLength)
        *shortLength = static_cast<SQLSMALLINT>(value > 32767 ? 32767 : value);
    if (longLength) {
        if (longWidth == 8) {
            *static_cast<SQLLEN*>(longLength) = static_cast<SQLLEN>(value);
        } else {
            int64_t v = value > INT32_MAX ? INT32_MAX : value;
            *static_cast<SQLINTEGER*>(longLength) = static_cast<SQLINTEGER>(v);
        }
    }
}

NxStatus BaseOutString::setNull() {
    if (checkLength() != NX_OK)
        return NX_ERROR;
    if (!shortLength && !longLength && !indicator) {
        addOdbcError(SQLSTATE_22002);
        return NX_ERROR;
    }
    if (shortLength)
        *shortLength = SQL_NULL_DATA;
    else if (longLength)
        writeLength(SQL_NULL_DATA);
    if (indicator)
        *indicator = SQL_NULL_DATA;
    if (nullFlag)
        *nullFlag = 1;
    if (buffer && bufferLength)
        *static_cast<char*>(buffer) = 0;
    return NX_OK;
}

NxStatus BaseOutString::fill(const void* source, uint64_t length, unsigned terminate, bool huge) {
    if (checkLength() != NX_OK)
        return NX_ERROR;
    // Written before any truncation, so that the application learns how large a buffer it needs.
    writeLength(static_cast<int64_t>(length));
    if (nullFlag && !huge)
        *nullFlag = 0;
    if (indicator)
        *indicator = 0;
    if (!buffer)
        return NX_OK;
    // Used in the arithmetic below, so any non-zero value must count as exactly one byte.
    terminate = terminate ? 1 : 0;
    uint64_t copied = length;
    // Ten bytes with a NUL need 11. A buffer of 8 gives 01004, seven bytes and a NUL in the
    // eighth; a buffer of 0 gives the warning and is not written.
    if (bufferLength < length + terminate) {
        addOdbcWarning(SQLSTATE_01004);
        copied = bufferLength >= terminate ? bufferLength - terminate : 0;
    }
    char* out = static_cast<char*>(buffer);
    if (copied) {
        if (huge)
            memCopyHuge(out, source, copied);
        else
            std::memmove(out, source, copied);
    }
    if (terminate && bufferLength)
        out[copied] = 0;
    return NX_OK;
}

NxStatus BaseOutString::setValue(const void* source, uint64_t length, unsigned terminate) {
    return fill(source, length, terminate, false);
}

NxStatus BaseOutString::setValueHuge(const void* source, uint64_t length, unsigned terminate) {
    return fill(source, length, terminate, true);
}

// A null pointer is delivered as an empty string of length 0, not as NULL.
NxStatus BaseOutString::setStrValue(const unsigned char* value) {
    const char* s = reinterpret_cast<const char*>(value);
    return setValue(s, s ? std::strlen(s) : 0, 1);
}

NxStatus BaseOutString::setStrValue(const BaseInString* value) {
    return setValue(value->text, value->length, 1);
}

NxStatus BaseOutString::setBufValue(const void* source, uint64_t length) {
    return setValue(source, length, 0);
}

void BaseOutString::setLength(int64_t length) {
    writeLength(length);
    if (nullFlag)
        *nullFlag = 0;
    if (indicator)
        *indicator = 0;
}

// Only buffer and longLength move; the short length, null flag and indicator stay. Column-wise
// with a 20-byte buffer and 8-byte lengths, three rows move them by 60 and 24 bytes.
void BaseOutString::move(int64_t rowLength, int64_t rows) {
    if (rowLength) {
        if (buffer)
            buffer = static_cast<char*>(buffer) + rowLength * rows;
        if (longLength)
            longLength = static_cast<char*>(longLength) + rowLength * rows;
        return;
    }
    if (buffer)
        buffer = static_cast<char*>(buffer) + static_cast<int64_t>(bufferLength) * rows;
    if (longLength)
        longLength = static_cast<char*>(longLength) + static_cast<int64_t>(longWidth) * rows;
}

void BaseOutString::bumpUp(uint64_t rowLength, uint32_t rows) {
    move(static_cast<int64_t>(rowLength), rows);
}

void BaseOutString::bumpBack(uint64_t rowLength, uint32_t rows) {
    // Widened before the minus sign: negating an unsigned 1 would give 4294967295 and move
    // forwards.
    move(static_cast<int64_t>(rowLength), -static_cast<int64_t>(rows));
}

int64_t BaseOutString::getOdbcReturnLen(uint32_t index) const {
    if (!longLength)
        return -1;
    if (longWidth == 8)
        return static_cast<const SQLLEN*>(longLength)[index];
    return static_cast<const SQLINTEGER*>(longLength)[index];
}
