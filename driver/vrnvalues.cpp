// A column value as the client library delivers it, in the internal form
// the framework's conversion takes: integers and floats as they are, dates
// cracked into a timestamp (seconds and milliseconds kept), money and
// numerics as exact decimal text.
#include <cstring>

#include "driver/vrnconnection.h"
#include "driver/vrndescriptor.h"
#include "driver/vrnstatement.h"
#include "framework/baseconvert.h"
#include "support/ram.h"

namespace {

// "-", the digits of |value| and a point before the last four: a money
// value in units of 1/10000. Returns the length written (buffer holds 32).
int moneyText(int64_t value, char* out) {
    char digits[24];
    int n = 0;
    // The magnitude as unsigned, so the most negative value has one too.
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    while (n < 5)
        digits[n++] = '0';
    int length = 0;
    if (value < 0)
        out[length++] = '-';
    for (int i = n - 1; i >= 0; --i) {
        out[length++] = digits[i];
        if (i == 4)
            out[length++] = '.';
    }
    out[length] = 0;
    return length;
}

// The decimal text of a numeric (precision, scale, sign, base-256
// magnitude most significant first) by repeated division by ten. Returns
// the length written; out holds 96 bytes.
int numericText(const uint8_t* value, int64_t length, char* out) {
    int scale = value[1];
    bool negative = value[2] != 0;
    uint8_t magnitude[33];
    int64_t bytes = length - 3;
    if (bytes > static_cast<int64_t>(sizeof magnitude))
        bytes = sizeof magnitude;
    std::memcpy(magnitude, value + 3, static_cast<size_t>(bytes));
    char digits[90];
    int n = 0;
    bool nonZero = true;
    while (nonZero && n < 88) {
        unsigned remainder = 0;
        nonZero = false;
        for (int64_t i = 0; i < bytes; ++i) {
            unsigned current = (remainder << 8) | magnitude[i];
            magnitude[i] = static_cast<uint8_t>(current / 10);
            remainder = current % 10;
            if (magnitude[i])
                nonZero = true;
        }
        digits[n++] = static_cast<char>('0' + remainder);
    }
    // Digits to the scale; an integer part of zero is written as nothing.
    while (n < scale)
        digits[n++] = '0';

    int written = 0;
    if (negative)
        out[written++] = '-';
    for (int i = n - 1; i >= 0; --i) {
        if (i == scale - 1)
            out[written++] = '.';
        out[written++] = digits[i];
    }
    out[written] = 0;
    return written;
}

} // namespace

NxStatus VrnStatement::translateToDriver(SQLSMALLINT sqlType, const void** data, int64_t length) {
    if (length > INT32_MAX) {
        addOdbcError(SQLSTATE_HY001);
        return NX_ERROR;
    }
    if (length > translatedCapacity_) {
        if (ramResize(&translated_, static_cast<size_t>(length)) != NX_OK)
            return NX_ERROR;
        translatedCapacity_ = length;
    }
    SQLINTEGER written = 0;
    if (connection->toDriver(sqlType, *data, static_cast<SQLINTEGER>(length), translated_,
                             static_cast<SQLINTEGER>(length), &written) != NX_OK)
        return NX_ERROR;
    *data = translated_;
    return NX_OK;
}

NxStatus VrnStatement::decodeValue(const VrnIRDRecord* r, const void* raw, int64_t rawLength, const void** data,
                                   int64_t* length, uint16_t* sourceType) {
    *data = raw;
    *length = rawLength;
    *sourceType = IT_CHAR;
    if (rawLength < 0)
        return NX_OK;
    switch (r->serverDatatype) {
    case VC_CHAR_TYPE:
    case VC_VARCHAR_TYPE:
    case VC_TEXT_TYPE:
        return connection->translation.isLoaded() ? translateToDriver(r->type, data, rawLength) : NX_OK;
    case VC_SENSITIVITY_TYPE:
    case VC_BOUNDARY_TYPE:
        return NX_OK;
    case VC_TINYINT_TYPE:
        *sourceType = IT_UTINYINT;
        return NX_OK;
    case VC_BIT_TYPE:
        *sourceType = IT_BIT;
        return NX_OK;
    case VC_SMALLINT_TYPE:
        *sourceType = IT_SSHORT;
        return NX_OK;
    case VC_INT_TYPE:
        *sourceType = IT_SLONG;
        return NX_OK;
    case VC_REAL_TYPE:
        *sourceType = IT_FLOAT;
        return NX_OK;
    case VC_FLOAT_TYPE:
        *sourceType = IT_DOUBLE;
        return NX_OK;
    case VC_DATETIME_TYPE:
    case VC_SMALLDATETIME_TYPE: {
        ClientDateRec cracked{};
        VrnConnection* c = vrnConnection();
        if (cs_dt_crack(c->context, r->serverDatatype, const_cast<void*>(raw), &cracked) != VC_SUCCEED) {
            c->addContextError();
            return NX_ERROR;
        }
        timestamp_.year = static_cast<SQLSMALLINT>(cracked.year);
        timestamp_.month = static_cast<SQLUSMALLINT>(cracked.month + 1);
        timestamp_.day = static_cast<SQLUSMALLINT>(cracked.dayOfMonth);
        timestamp_.hour = static_cast<SQLUSMALLINT>(cracked.hour);
        timestamp_.minute = static_cast<SQLUSMALLINT>(cracked.minute);
        timestamp_.second = static_cast<SQLUSMALLINT>(cracked.second);
        timestamp_.fraction =
            r->serverDatatype == VC_DATETIME_TYPE ? static_cast<SQLUINTEGER>(cracked.millisecond) * 1000000u : 0;
        *data = &timestamp_;
        *length = sizeof timestamp_;
        *sourceType = IT_TIMESTAMP;
        return NX_OK;
    }
    case VC_MONEY_TYPE: {
        ClientMoney money;
        std::memcpy(&money, raw, sizeof money);
        int64_t units = static_cast<int64_t>(static_cast<uint64_t>(static_cast<int64_t>(money.high)) << 32 | money.low);
        *length = moneyText(units, scratch_);
        *data = scratch_;
        return NX_OK;
    }
    case VC_SMALLMONEY_TYPE: {
        ClientSmallMoney money;
        std::memcpy(&money, raw, sizeof money);
        *length = moneyText(money, scratch_);
        *data = scratch_;
        return NX_OK;
    }
    case VC_NUMERIC_TYPE:
    case VC_DECIMAL_TYPE:
        if (rawLength <= 2) { // precision and scale without a value
            *length = -1;
            return NX_OK;
        }
        *length = numericText(static_cast<const uint8_t*>(raw), rawLength, scratch_);
        *data = scratch_;
        return NX_OK;
    default: // binary, image and datatypes without a meaning here: the bytes
        *sourceType = IT_RAW;
        return NX_OK;
    }
}
