// Fetch conversion: one value in its internal form into the application's
// buffer, by C type.
#include "framework/basevalueconvert.h"

#include <cstring>

#include "framework/basedatetime.h"
#include "framework/convertdiag.h"
#include "support/convert.h"

using namespace convertdiag;

namespace {

// Converts one fetched value from its internal form to the C type the application asked for and
// puts it into the application's buffer. BaseConvertInternalToC settles the C type and passes the
// value to a helper for that family of targets; the remaining fixed-size types are handled at its
// end. The helpers leave the conversion proper to shared converters and finish through finishText,
// deliverFixed or the buffer's setValue. Text that is too long is cut with a warning, while a
// number that does not fit is refused with 22003. No state is kept between calls.
constexpr uint16_t NUMERIC_OVERFLOW = 6071;

bool isCharSql(SQLSMALLINT t) { return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR; }
bool isBinarySql(SQLSMALLINT t) { return t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_LONGVARBINARY; }
// The interval codes are the same for SQL and C types, so this serves both. A code less 100 is the
// interval kind that the converters take.
bool isIntervalType(int t) { return t >= 101 && t <= 113; }
bool isDateTimeSql(SQLSMALLINT t) { return t == SQL_TYPE_DATE || t == SQL_TYPE_TIME || t == SQL_TYPE_TIMESTAMP; }
bool isNumberSql(SQLSMALLINT t) {
    return t == SQL_NUMERIC || t == SQL_DECIMAL || t == SQL_INTEGER || t == SQL_SMALLINT || t == SQL_BIT ||
           t == SQL_TINYINT || t == SQL_BIGINT || t == SQL_FLOAT || t == SQL_DOUBLE || t == SQL_REAL;
}
// Anything but a date or time code counts as a timestamp, so callers must have ruled out other
// types first. C type codes work too, as they equal the SQL ones.
uint16_t dateTimeKind(SQLSMALLINT t) {
    return t == SQL_TYPE_DATE ? IT_DATE : t == SQL_TYPE_TIME ? IT_TIME : IT_TIMESTAMP;
}

// Also the answer for a buffer too short for a value that must not be cut, not just for numbers
// out of range.
NxStatus overflow() {
    error(S22003, NUMERIC_OVERFLOW);
    return NX_ERROR;
}

void writeLength(BaseOutString* out, int64_t value) {
    out->setLength(value);
}

// A fixed-size result: copied when there is a buffer, its size reported.
NxStatus deliverFixed(BaseOutString* out, const void* value, int64_t size) {
    // The buffer length is not looked at here, as ODBC ignores it for fixed-size C types.
    // toBinary, whose results do depend on it, compares it before calling.
    if (out->buffer)
        std::memcpy(out->buffer, value, static_cast<size_t>(size));
    writeLength(out, size);
    return NX_OK;
}

// Character results: the text is already in place (in the application's
// buffer when it has room, else in scratch); this writes the length, the
// terminator (never into a buffer of length 0 or none) and 01004.
NxStatus finishText(BaseOutString* out, int64_t length) {
    // One character is kept for the terminator. With bufferLength 5 and a text of 7, room is 4,
    // the terminator goes to index 4, the reported length is still 7 and 01004 is added.
    int64_t room = out->bufferLength > 0 ? out->bufferLength - 1 : 0;
    if (out->buffer && out->bufferLength > 0)
        static_cast<char*>(out->buffer)[length < room ? length : room] = 0;
    writeLength(out, length);
    if (length > room)
        warn(S01004);
    return NX_OK;
}

// Drops trailing fraction zeros, and the point when no fraction digit is
// left, from a complete fixed-notation text.
int64_t trimFractionZeros(const char* text, int64_t length) {
    // Without a point the zeros belong to the integer ("100"), and with an exponent they may
    // belong to that ("1.5E10"), so both kinds of text stay as they are.
    if (!std::memchr(text, '.', static_cast<size_t>(length)) || std::memchr(text, 'E', static_cast<size_t>(length)))
        return length;
    while (length > 0 && text[length - 1] == '0')
        --length;
    if (length > 0 && text[length - 1] == '.')
        --length;
    return length > 0 ? length : 1; // "0.000" keeps its "0"
}

NxStatus toCharNumber(const BaseValueShape& column, BaseOutString* out, const void* data, int64_t length,
                      uint16_t sourceType, uint16_t flags, uint32_t workArounds) {
    int64_t room = out->bufferLength > 0 ? out->bufferLength - 1 : 0;
    // The same widths as BaseDisplaySize gives for these types; 0 means no cap.
    int64_t cap = column.sqlType == SQL_REAL ? 13 : (column.sqlType == SQL_FLOAT || column.sqlType == SQL_DOUBLE) ? 22 : 0;
    char scratch[600];
    bool direct = out->buffer && room > 0;
    // A buffer with room for the terminator only also takes the scratch path: finishText then
    // writes the terminator and reports the length the text would have had.
    char* text = direct ? static_cast<char*>(out->buffer) : scratch;
    int64_t limit = direct ? room : 512;
    // In effect the smaller of limit and cap: a limit of 22 or more becomes 22 for a double, and a
    // smaller one stays.
    if (cap && limit > cap - 1)
        limit = cap;
    int64_t full = 0;
    if (BaseConvertNum(sourceType, data, length, IT_CHAR, text, &full, limit, column.scale, CONVERT_MODE_CHAR,
                       flags) != NX_OK)
        return NX_ERROR;
    if (cap && full > cap)
        full = cap;
    bool trims = column.sqlType == SQL_DECIMAL || column.sqlType == SQL_NUMERIC || column.sqlType == SQL_FLOAT ||
                 column.sqlType == SQL_REAL || column.sqlType == SQL_DOUBLE;
    // Only a text that fitted is trimmed. In a cut one the last zero in the buffer need not be the
    // last digit of the value, and the length would no longer describe the text.
    if ((workArounds & WORKAROUND_TRIM_FRACTION_ZEROS) && trims && full <= limit)
        full = trimFractionZeros(text, full);
    return finishText(out, full);
}

NxStatus toCharDateTime(const BaseValueShape& column, BaseOutString* out, const void* data, int64_t length,
                        uint16_t sourceType, uint16_t flags) {
    // The text up to the seconds plus its terminator: 10 + 1, 8 + 1 and 19 + 1. A shorter buffer
    // is refused instead of cut, so only a timestamp's fraction can be lost: 23 characters in a
    // buffer of 22 are cut to 21 with 01004.
    int64_t minimum = column.sqlType == SQL_TYPE_DATE ? 11 : column.sqlType == SQL_TYPE_TIME ? 9 : 20;
    bool asksLength = !out->buffer || out->bufferLength == 0;
    if (!asksLength && out->bufferLength < minimum)
        return overflow();
    // Text from the source is passed on as it came, without being parsed or put into another
    // format.
    if (sourceType == IT_CHAR)
        return out->setValue(data, static_cast<uint64_t>(length), 1);
    uint16_t kind = dateTimeKind(column.sqlType);
    TIMESTAMP_STRUCT value{};
    // Other source forms are first turned into the column's own kind. The timestamp structure is
    // the largest of the three, so it can hold a date or time as well.
    if (sourceType != kind && sourceType != IT_TIMESTAMP) {
        if (BaseConvertDateTime(sourceType, data, length, kind, &value, nullptr, 0, 0, CONVERT_MODE_FETCH, flags) !=
            NX_OK)
            return NX_ERROR;
        data = &value;
        sourceType = kind;
    }
    // A timestamp source serving a date or time column prints as the column.
    if (sourceType == IT_TIMESTAMP && kind != IT_TIMESTAMP) {
        TIMESTAMP_STRUCT ts;
        // Copied out first, since the data need not be aligned for the structure.
        std::memcpy(&ts, data, sizeof ts);
        if (kind == IT_DATE) {
            DATE_STRUCT d{ts.year, ts.month, ts.day};
            std::memcpy(&value, &d, sizeof d);
        } else {
            TIME_STRUCT t{ts.hour, ts.minute, ts.second};
            std::memcpy(&value, &t, sizeof t);
        }
        data = &value;
        sourceType = kind;
    }
    char scratch[40];
    int64_t room = out->bufferLength > 0 ? out->bufferLength - 1 : 0;
    char* text = asksLength ? scratch : static_cast<char*>(out->buffer);
    int64_t limit = asksLength ? 32 : room;
    int64_t full = 0;
    if (BaseConvertDateTime(sourceType, data, length, IT_CHAR, text, &full, limit, column.scale, CONVERT_MODE_CHAR,
                            flags) != NX_OK)
        return NX_ERROR;
    return finishText(out, full);
}

NxStatus toCharHex(BaseOutString* out, const void* data, int64_t length) {
    int64_t room = out->bufferLength > 0 ? out->bufferLength - 1 : 0;
    if (out->buffer && room > 0) {
        // Only whole bytes are written, so the room is rounded down to an even number:
        // bufferLength 6 gives room 5, thus 4 digits for 2 bytes.
        int64_t bytes = (room & ~int64_t{1}) / 2;
        if (bytes > length)
            bytes = length;
        hexify(static_cast<char*>(out->buffer), data, static_cast<size_t>(bytes));
        int64_t full = 2 * length;
        // Placed right after the last digit pair. finishText would put it at the end of the room,
        // behind an unwritten character when the room is odd.
        static_cast<char*>(out->buffer)[2 * bytes] = 0;
        writeLength(out, full);
        if (full > 2 * bytes)
            warn(S01004);
        return NX_OK;
    }
    return finishText(out, 2 * length);
}

// The value scaled to the target's scale as an integer of at most its
// precision digits (38 at most): digits beyond the scale are cut (01S07),
// more integer digits than the precision allows is 22003.
NxStatus toNumeric(const BaseValueShape& column, BaseOutString* out, const void* data, int64_t length,
                   uint16_t sourceType, uint16_t flags) {
    DecimalDigits d;
    // Remembered so that a diagnostic already added by the conversion is not followed by a second
    // one for the same cut digits.
    uint32_t before = recordCount();
    if (BaseConvertNum(sourceType, data, length, IT_DIGITS, &d, nullptr, DECIMAL_DIGITS_MAX, column.scale,
                       CONVERT_MODE_FETCH, flags) != NX_OK)
        return NX_ERROR;
    // A precision outside 1 to 38 counts as 38, which also keeps the digits within their array
    // below.
    int32_t precision = column.numericPrecision >= 1 && column.numericPrecision <= 38 ? column.numericPrecision : 38;
    int32_t scale = column.numericScale;
    bool isZero = d.digitCount == 1 && d.digits[0] == '0';
    // Digits of value x 10^scale before its point.
    int32_t integral = isZero ? 0 : d.pointPosition + scale;
    if (integral > precision)
        return overflow();
    char digits[40];
    int32_t count = integral > 0 ? integral : 0;
    // Positions past the stored digits are filled with zeros: 123.45 at scale 3 becomes 123450.
    for (int32_t i = 0; i < count; ++i)
        digits[i] = i < d.digitCount ? d.digits[i] : '0';
    bool warned = recordCount() > before;
    if (!isZero && d.digitCount > count && !warned)
        warn(S01S07);
    SQL_NUMERIC_STRUCT n{};
    n.precision = static_cast<SQLCHAR>(precision);
    n.scale = static_cast<SQLSCHAR>(scale);
    // In this structure 1 means positive and 0 negative. A negative value cut down to zero goes
    // out as positive, so there is no minus zero.
    n.sign = (d.flags & DecimalDigits::NEGATIVE) && count ? 0 : 1;
    if (count == 0) {
        digits[0] = '0';
        count = 1;
    }
    if (BaseConvertNumStringToHexHuge(digits, static_cast<uint32_t>(count), n.val) != NX_OK)
        return NX_ERROR;
    return deliverFixed(out, &n, sizeof n);
}

NxStatus toDateTime(const BaseValueShape& column, SQLSMALLINT cType, BaseOutString* out, const void* data,
                    int64_t length, uint16_t sourceType, uint16_t flags) {
    uint16_t target = dateTimeKind(cType);
    TIMESTAMP_STRUCT parsed{};
    // Text of a date or time column is read by the column's type, not the target's. A DATE text
    // fetched as a timestamp is parsed as a date first and converted from that below.
    if (sourceType == IT_CHAR && isDateTimeSql(column.sqlType) && dateTimeKind(column.sqlType) != target) {
        uint16_t kind = dateTimeKind(column.sqlType);
        if (BaseConvertDateTime(IT_CHAR, data, length, kind, &parsed, nullptr, 0, 0, CONVERT_MODE_FETCH, flags) != NX_OK)
            return NX_ERROR;
        data = &parsed;
        sourceType = kind;
    }
    TIMESTAMP_STRUCT result{};
    int64_t written = 0;
    if (BaseConvertDateTime(sourceType, data, length, target, &result, &written, 0, column.scale, CONVERT_MODE_FETCH,
                            flags) != NX_OK)
        return NX_ERROR;
    // Only the bytes the converter reported are copied, so a date or time does not overwrite the
    // application's memory with a whole timestamp.
    return deliverFixed(out, &result, written);
}

NxStatus toInterval(const BaseValueShape& column, SQLSMALLINT cType, BaseOutString* out, const void* data,
                    int64_t length, uint16_t sourceType, uint16_t flags) {
    char text[128];
    if (sourceType != IT_CHAR) {
        // At most 100 characters, so that the number and its two quotes fit in the text array.
        int64_t limit = column.lengthOrPrecision ? static_cast<int64_t>(column.lengthOrPrecision) : 100;
        if (limit > 100)
            limit = 100;
        int64_t n = 0;
        if (BaseConvertNum(sourceType, data, length, IT_CHAR, text + 1, &n, limit, 0, CONVERT_MODE_FETCH, flags) !=
            NX_OK)
            return NX_ERROR;
        if (n > limit)
            n = limit;
        // The number is put in quotes to pass as an interval literal: 42 becomes '42' with length
        // 4.
        text[0] = '\'';
        text[n + 1] = '\'';
        data = text;
        length = n + 2;
    }
    // An interval column's text is read by its own kind; for other columns the target decides, so
    // a number fetched as SQL_C_INTERVAL_DAY (103) is read as kind 3, days.
    int kind = isIntervalType(column.sqlType) ? column.sqlType - 100 : cType - 100;
    SQL_INTERVAL_STRUCT parsed{};
    if (BaseConvertStringToInterval(kind, static_cast<const char*>(data), length, &parsed) != NX_OK)
        return NX_ERROR;
    SQL_INTERVAL_STRUCT result{};
    if (kind == cType - 100)
        result = parsed;
    else if (BaseConvertInterval(kind, parsed, cType - 100, &result) != NX_OK)
        return fail(S07006);
    return deliverFixed(out, &result, sizeof result);
}

NxStatus toBinary(const BaseValueShape& column, BaseOutString* out, const void* data, int64_t length,
                  uint16_t sourceType, uint16_t flags, bool handled) {
    // These values are already plain bytes or text and go out unconverted, whatever the handled
    // flag says.
    if (isCharSql(column.sqlType) || isBinarySql(column.sqlType) || isIntervalType(column.sqlType) ||
        sourceType == IT_RAW)
        return out->setValue(data, static_cast<uint64_t>(length), 0);
    if (handled) {
        // The bytes form one value here, so a short buffer is an error and not a cut.
        if (out->bufferLength < length)
            return overflow();
        return out->setValue(data, static_cast<uint64_t>(length), 0);
    }
    uint16_t target = BaseInternalTypeOfSqlType(column.sqlType, column.isUnsigned);
    int64_t precision = static_cast<int64_t>(column.lengthOrPrecision);
    // These types go out as packed decimal. A BIGINT without a precision gets the digits of its
    // full range.
    if (column.sqlType == SQL_NUMERIC || column.sqlType == SQL_DECIMAL || column.sqlType == SQL_BIGINT) {
        target = IT_PACKED;
        if (column.sqlType == SQL_BIGINT && precision == 0)
            precision = column.isUnsigned ? 20 : 19;
    }
    unsigned char value[DECIMAL_DIGITS_MAX + 16];
    int64_t size = 0;
    // The upper bound makes precision / 2 + 1 at most DECIMAL_DIGITS_MAX, which fits in the value
    // array.
    if (target == IT_PACKED && (precision < 1 || precision > 2 * DECIMAL_DIGITS_MAX - 2))
        return overflow();
    // Two digits a byte with a half byte for the sign: precision 10 gives 6 bytes, precision 5
    // gives 3. This size replaces the one the converter reports.
    int64_t expected = target == IT_PACKED ? precision / 2 + 1 : 0;
    if (BaseConvertDateTime(sourceType, data, length, target, value, &size, precision,
                            target == IT_PACKED ? column.scale : 0, CONVERT_MODE_FETCH, flags) != NX_OK)
        return NX_ERROR;
    if (expected)
        size = expected;
    if (out->bufferLength < size)
        return overflow();
    return deliverFixed(out, value, size);
}

} // namespace

NxStatus BaseConvertInternalToC(const BaseValueShape& column, SQLSMALLINT cType, BaseOutString* out,
                                const void* data, int64_t length, uint16_t sourceType, uint16_t flags,
                                uint32_t workArounds, bool binaryCTypeHandled) {
    if (out->checkLength() != NX_OK)
        return NX_ERROR;
    // Must come before the switch, which has no case for SQL_C_DEFAULT.
    if (cType == SQL_C_DEFAULT)
        cType = BaseMapSqlTypeToCType(column.sqlType);
    switch (cType) {
    case SQL_C_CHAR:
        if (isDateTimeSql(column.sqlType))
            return toCharDateTime(column, out, data, length, sourceType, flags);
        // Tested before the plain text case, so a number column whose value arrives as text still
        // passes through the number rules for scale, width and trimming.
        if (isNumberSql(column.sqlType) && sourceType != IT_RAW)
            return toCharNumber(column, out, data, length, sourceType, flags, workArounds);
        if (sourceType == IT_CHAR)
            return out->setValue(data, static_cast<uint64_t>(length), 1);
        if (sourceType == IT_RAW)
            return toCharHex(out, data, length);
        // Reached by columns of other types whose value is held in a numeric form, such as an
        // interval kept as a number.
        return toCharNumber(column, out, data, length, sourceType, flags, workArounds);
    case SQL_C_WCHAR:
        // For numbers, dates and bytes this comes back here with SQL_C_CHAR and a narrow buffer,
        // so the two functions must not both pass the same C type on.
        return BaseConvertInternalToWide(column, out, data, length, sourceType, flags, workArounds,
                                         binaryCTypeHandled);
    case SQL_C_NUMERIC:
        return toNumeric(column, out, data, length, sourceType, flags);
    case SQL_C_TYPE_DATE:
    case SQL_C_TYPE_TIME:
    case SQL_C_TYPE_TIMESTAMP:
        return toDateTime(column, cType, out, data, length, sourceType, flags);
    case SQL_C_BINARY:
        return toBinary(column, out, data, length, sourceType, flags, binaryCTypeHandled);
    default:
        break;
    }
    if (isIntervalType(cType))
        return toInterval(column, cType, out, data, length, sourceType, flags);
    uint16_t target = BaseInternalTypeOfCType(cType, column.isUnsigned);
    if (target == IT_RAW)
        return fail(S07006);
    // Declared outside the block because data points to it until the conversion below is done.
    DecimalDigits field;
    if (isIntervalType(column.sqlType) && sourceType == IT_CHAR) {
        // A single-field interval read as a number: its field with the sign.
        SQL_INTERVAL_STRUCT parsed{};
        if (BaseConvertStringToInterval(column.sqlType - 100, static_cast<const char*>(data), length, &parsed) !=
                NX_OK ||
            BaseIntervalFieldToDigits(column.sqlType - 100, parsed, &field) != NX_OK)
            return NX_ERROR;
        data = &field;
        length = decimalDigitsSize(field.digitCount);
        sourceType = IT_DIGITS;
    }
    unsigned char value[16];
    int64_t size = 0;
    // Serves numeric targets as well as date and time ones; the target type selects the
    // conversion.
    if (BaseConvertDateTime(sourceType, data, length, target, value, &size,
                            static_cast<int64_t>(column.lengthOrPrecision), column.scale, CONVERT_MODE_FETCH,
                            flags) != NX_OK)
        return NX_ERROR;
    return deliverFixed(out, value, size);
}
