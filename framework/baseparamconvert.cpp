// The parameter-side engine: an application value of a C type, for a
// parameter of a given SQL type, into the internal form the server driver
// asked for. Numbers reach character targets only through the numeric
// engine, so statement text only ever receives validated numbers.
#include <cstring>

#include "framework/basedatetime.h"
#include "framework/basevalueconvert.h"
#include "framework/convertdiag.h"
#include "support/convert.h"

using namespace convertdiag;

namespace {

// Here and in the two helpers below, the tests pick the branch by the parameter's SQL type.
// SQL_C_WCHAR values leave the converter before any of them runs, so the character group names no
// wide types.
bool isCharSql(SQLSMALLINT t) { return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR; }
bool isBinarySql(SQLSMALLINT t) { return t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_LONGVARBINARY; }
// The range covers the concise interval codes, 101 (year) to 113 (minute to second). ODBC gives
// the C and SQL interval types the same numbers, so this one test serves for cType and
// param.sqlType alike.
bool isIntervalType(int t) { return t >= 101 && t <= 113; }
bool isDateTimeSql(SQLSMALLINT t) { return t == SQL_TYPE_DATE || t == SQL_TYPE_TIME || t == SQL_TYPE_TIMESTAMP; }
bool odbc3(uint16_t flags) { return flags & CONVERT_ODBC3; }

// A character or byte value cut to the column size.
NxStatus copyCut(const void* source, int64_t length, int64_t columnSize, int64_t limit, void* target,
                 int64_t* written, uint16_t flags) {
    // The effective cap is the smaller of column size and limit, and a column size of 0 or less
    // means limit alone. With length 12, columnSize 10 and limit 100 the cap is 10: an ODBC 3
    // caller gets S22001 and nothing is copied, any other gets 10 bytes and the warning S01004.
    int64_t size = length;
    int64_t cap = columnSize > 0 && columnSize < limit ? columnSize : limit;
    if (size > cap) {
        if (odbc3(flags))
            return fail(S22001);
        warn(S01004);
        size = cap;
    }
    // An empty value skips the copy but still sets written to 0, so success always leaves a valid
    // length.
    if (size > 0)
        std::memcpy(target, source, static_cast<size_t>(size));
    *written = size;
    return NX_OK;
}

// The part between the first two single quotes, when there are two.
void unquote(const char*& text, int64_t& length) {
    // Both searches are bounded by length, because the text need not end in a zero byte. {d
    // '2024-01-05'} becomes 2024-01-05, and '' becomes an empty text. With fewer than two quotes,
    // text and length stay as they came. Nothing is copied: the result points into the caller's
    // buffer.
    const char* first = static_cast<const char*>(std::memchr(text, '\'', static_cast<size_t>(length)));
    if (!first)
        return;
    const char* second = static_cast<const char*>(
        std::memchr(first + 1, '\'', static_cast<size_t>(text + length - first - 1)));
    if (!second)
        return;
    text = first + 1;
    length = second - first - 1;
}

// A date, time or timestamp from the application must be a real one: 22008
// for a character parameter or ODBC 2, else 22007; a timestamp's impossible
// date is always 22007.
NxStatus checkDateTime(uint16_t type, const void* source, SQLSMALLINT sqlType, uint16_t flags) {
    // The code is chosen once for all three types; the date part of a timestamp is the one check
    // that does not use it.
    uint16_t invalid = isCharSql(sqlType) || (flags & CONVERT_ODBC2) ? S22008 : S22007;
    if (type == IT_DATE) {
        DATE_STRUCT d;
        // The structures are copied out rather than read through a cast, since the application's
        // pointer may not be aligned for them.
        std::memcpy(&d, source, sizeof d);
        return isValidDate(d.year, d.month, d.day) ? NX_OK : fail(invalid);
    }
    if (type == IT_TIME) {
        TIME_STRUCT t;
        std::memcpy(&t, source, sizeof t);
        return t.hour > 23 || t.minute > 59 || t.second > 59 ? fail(invalid) : NX_OK;
    }
    TIMESTAMP_STRUCT t;
    std::memcpy(&t, source, sizeof t);
    if (!isValidDate(t.year, t.month, t.day))
        return fail(S22007);
    // The fraction counts nanoseconds, so 999999999 is the last value below a full second. A
    // second of 60 is refused as well.
    return t.hour > 23 || t.minute > 59 || t.second > 59 || t.fraction > 999999999 ? fail(invalid) : NX_OK;
}

} // namespace

// Runs in two stages. The first turns the C value into the triple value, valueLength and
// sourceType, checking it on the way; the second picks a branch by the parameter's SQL type and
// writes targetType into target. An interval for an interval parameter finishes inside the first
// stage. A null outLength is allowed: a character target then gets a terminating zero instead of a
// returned length. On NX_ERROR neither outLength nor the terminator is written, though target may
// already have been changed.
NxStatus BaseConvertCToInternal(SQLSMALLINT cType, const BaseValueShape& param, const void* source,
                                int64_t sourceLength, uint16_t targetType, void* target, int64_t* outLength,
                                int64_t limit, uint16_t flags) {
    // The default is resolved before any other test, so that everything below, the wide-character
    // branch included, sees a concrete C type.
    if (cType == SQL_C_DEFAULT)
        cType = BaseMapSqlTypeToCType(param.sqlType);
    if (cType == SQL_C_WCHAR)
        return BaseConvertWideToInternal(param, source, sourceLength, targetType, target, outLength, limit, flags);
    // SQL_NTS is itself negative, so it has to become a real length before the next check, which
    // refuses every negative length.
    if (cType == SQL_C_CHAR && sourceLength == SQL_NTS && source)
        sourceLength = static_cast<int64_t>(std::strlen(static_cast<const char*>(source)));
    if (!source || sourceLength < 0)
        return fail(S22018);
    int64_t columnSize = static_cast<int64_t>(param.lengthOrPrecision);
    int64_t written = 0;
    uint16_t sourceType = BaseInternalTypeOfCType(cType, param.isUnsigned);
    // These three locals are backing storage: value may point into digits or literal until the
    // final conversion has run, so they must stay in function scope.
    DecimalDigits digits;
    SQL_INTERVAL_STRUCT interval;
    char literal[INTERVAL_LITERAL_SIZE];
    // From here on value, valueLength and sourceType describe one value together. A step that
    // replaces one of them has to keep the other two in agreement, or the later conversions
    // misread the bytes.
    const void* value = source;
    int64_t valueLength = sourceLength;

    // Step 1: the C value in its internal form, checked.
    if (cType == SQL_C_NUMERIC) {
        SQL_NUMERIC_STRUCT n;
        // The structure is copied to a local for alignment, then reduced to digits. The length is
        // recomputed from the digit count, because the caller's length describes
        // SQL_NUMERIC_STRUCT and not DecimalDigits.
        std::memcpy(&n, source, sizeof n);
        if (BaseNumericToDecimalDigits(n, &digits) != NX_OK)
            return NX_ERROR;
        value = &digits;
        valueLength = decimalDigitsSize(digits.digitCount);
    } else if (sourceType == IT_DATE || sourceType == IT_TIME || sourceType == IT_TIMESTAMP) {
        if (checkDateTime(sourceType, source, param.sqlType, flags) != NX_OK)
            return NX_ERROR;
    } else if (isIntervalType(cType)) {
        std::memcpy(&interval, source, sizeof interval);
        // Interval to interval: the value is first brought to the parameter's own interval type,
        // then written as a literal. Subtracting 100 turns a concise code into its subcode, so 101
        // becomes 1 and 113 becomes 13.
        if (isIntervalType(param.sqlType)) {
            SQL_INTERVAL_STRUCT converted{};
            if (cType != param.sqlType) {
                if (BaseConvertInterval(cType - 100, interval, param.sqlType - 100, &converted) != NX_OK)
                    return fail(S07006);
            } else {
                converted = interval;
            }
            if (BaseConvertIntervalToString(param.sqlType - 100, converted, literal,
                                            static_cast<uint32_t>(columnSize), param.scale, &written) != NX_OK)
                return NX_ERROR;
            int64_t literalLength = written;
            // The column size has already gone into building the literal, so 0 is passed here and
            // only limit bounds the copy.
            if (copyCut(literal, literalLength, 0, limit, target, &written, flags) != NX_OK)
                return NX_ERROR;
            if (outLength)
                *outLength = written;
            else if (targetType == IT_CHAR)
                static_cast<char*>(target)[written] = 0;
            return NX_OK;
        }
        if (isCharSql(param.sqlType)) {
            // The literal's length is stored straight into valueLength. With sourceType set to
            // IT_CHAR, the character branch below then treats the literal like any text from the
            // application and applies the column size to it.
            if (BaseConvertIntervalToString(cType - 100, interval, literal, static_cast<uint32_t>(columnSize),
                                            param.scale, &valueLength) != NX_OK)
                return NX_ERROR;
            value = literal;
            sourceType = IT_CHAR;
        } else {
            // A single-field interval as a number: its field with the sign.
            if (BaseIntervalFieldToDigits(cType - 100, interval, &digits) != NX_OK)
                return NX_ERROR;
            value = &digits;
            valueLength = decimalDigitsSize(digits.digitCount);
            sourceType = IT_DIGITS;
        }
    } else if (cType == SQL_C_BINARY) {
        // The bytes are the SQL type's own representation.
        if (isCharSql(param.sqlType) || isBinarySql(param.sqlType) || isIntervalType(param.sqlType)) {
            // Character and interval parameters take the bytes as text, binary ones as raw data.
            // None of the three has a fixed size to check against.
            sourceType = isBinarySql(param.sqlType) ? IT_RAW : IT_CHAR;
        } else {
            sourceType = BaseInternalTypeOfSqlType(param.sqlType, param.isUnsigned);
            int64_t expected;
            switch (sourceType) {
            case IT_BIT: case IT_STINYINT: case IT_UTINYINT: expected = 1; break;
            case IT_SSHORT: case IT_USHORT: expected = 2; break;
            case IT_SLONG: case IT_ULONG: case IT_FLOAT: expected = 4; break;
            case IT_DOUBLE: expected = 8; break;
            // These are the sizes of the ODBC structures: three 16-bit fields make 6 bytes for a
            // date or a time, and six of them plus a 32-bit fraction make 16 for a timestamp.
            case IT_DATE: case IT_TIME: expected = 6; break;
            case IT_TIMESTAMP: expected = 16; break;
            default: {
                int64_t precision = columnSize;
                if (param.sqlType == SQL_BIGINT)
                    precision = param.isUnsigned ? 20 : 19;
                // Packed decimal holds two digits per byte with a half byte for the sign, so
                // precision 5 takes 3 bytes and precision 10 takes 6. SQL_BIGINT has no precision
                // of its own to rely on and uses 19 digits, or 20 when unsigned, giving 10 or 11
                // bytes.
                expected = precision / 2 + 1;
                sourceType = IT_PACKED;
            }
            }
            if (sourceLength > expected || (sourceLength < expected && targetType != IT_DIGITS)) {
                error(S22003, 6050) << static_cast<uint32_t>(expected) << static_cast<uint32_t>(sourceLength);
                return NX_ERROR;
            }
            if ((sourceType == IT_DATE || sourceType == IT_TIME || sourceType == IT_TIMESTAMP) &&
                checkDateTime(sourceType, source, param.sqlType, flags) != NX_OK)
                return NX_ERROR;
        }
    } else if (sourceType == IT_RAW) {
        return fail(S07006);
    }

    // Step 3: by the parameter's SQL type, then into the requested target.
    NxStatus status;
    if (isCharSql(param.sqlType)) {
        if (sourceType == IT_CHAR || sourceType == IT_RAW) {
            status = copyCut(value, valueLength, columnSize, limit, target, &written, flags);
        } else if (sourceType == IT_DATE || sourceType == IT_TIME || sourceType == IT_TIMESTAMP) {
            int64_t cap = columnSize > 0 && columnSize < limit ? columnSize : limit;
            status = BaseConvertDateTime(sourceType, value, valueLength, targetType, target, &written, cap, 9,
                                         CONVERT_MODE_PARAM, flags);
        } else {
            // A number written as characters gets a cap by source type, lowered to limit if that
            // is smaller: an IT_DOUBLE has 22 with limit 100, but 10 with limit 10. Other target
            // types get limit unchanged.
            int64_t cap = targetType != IT_CHAR ? limit : sourceType == IT_FLOAT ? 13 : sourceType == IT_DOUBLE ? 22 : 256;
            if (targetType == IT_CHAR && cap > limit)
                cap = limit;
            status = BaseConvertNum(sourceType, value, valueLength, targetType, target, &written, cap, param.scale,
                                    CONVERT_MODE_PARAM, flags);
        }
    } else if (isBinarySql(param.sqlType)) {
        if (cType == SQL_C_CHAR) {
            // Character data for a binary parameter is hexadecimal, two characters per byte. An
            // odd count or a non-hex character fails with S22018 before anything is written.
            // "0A1B2C" is 3 bytes; with a column size of 2, ODBC 3 fails and other callers send
            // "0A1B".
            int64_t bytes = valueLength / 2;
            if (!isHexString(static_cast<const char*>(value), static_cast<size_t>(valueLength)) || valueLength % 2)
                return fail(S22018);
            int64_t cap = columnSize > 0 ? columnSize : bytes;
            if (bytes > cap) {
                if (odbc3(flags))
                    return fail(S22001);
                warn(S01004);
                bytes = cap;
            }
            // A character target keeps the hex form, so limit 7 has room for 3 bytes. Running out
            // of room is always an error, unlike exceeding the column size, which can end in a
            // cut.
            int64_t room = targetType == IT_CHAR ? limit / 2 : limit;
            if (bytes > room)
                return fail(S22001);
            if (targetType == IT_CHAR) {
                std::memcpy(target, value, static_cast<size_t>(2 * bytes));
                written = 2 * bytes;
            } else {
                dehexify(target, static_cast<const char*>(value), static_cast<size_t>(2 * bytes));
                written = bytes;
            }
            status = NX_OK;
        } else {
            int64_t cap = columnSize > 0 ? columnSize : valueLength;
            int64_t bytes = valueLength > cap ? cap : valueLength;
            if (bytes < valueLength)
                warn(S01004);
            int64_t room = targetType == IT_CHAR ? limit / 2 : limit;
            if (bytes > room)
                return fail(S22001);
            std::memcpy(target, value, static_cast<size_t>(bytes));
            written = bytes;
            if (targetType == IT_CHAR) {
                // The bytes already sit at the start of target and are expanded in place, so this
                // depends on hexify accepting the same buffer as source and destination. The room
                // check above has ensured that twice the byte count fits in limit.
                hexify(static_cast<char*>(target), target, static_cast<size_t>(bytes));
                written = 2 * bytes;
            }
            status = NX_OK;
        }
    } else if (isDateTimeSql(param.sqlType)) {
        const char* text = static_cast<const char*>(value);
        int64_t length = valueLength;
        // Text may be an escape such as {ts '...'} or a full timestamp given for a date or time
        // parameter. "2024-01-05 10:20:30" is cut to its first 10 characters for a date; for a
        // time, 11 are skipped and 8 kept, "10:20:30". The test for more than 18 guarantees that
        // those 19 characters exist.
        if (sourceType == IT_CHAR) {
            unquote(text, length);
            if (param.sqlType == SQL_TYPE_DATE && length > 10)
                length = 10;
            if (param.sqlType == SQL_TYPE_TIME && length > 18) {
                text += 11;
                length = 8;
            }
        }
        uint16_t kind = BaseInternalTypeOfSqlType(param.sqlType, false);
        // The value passes through the parameter's own date or time type before it takes the
        // target's form. A timestamp structure is the largest of the three, so it can hold
        // whichever kind is produced.
        TIMESTAMP_STRUCT middle{};
        if (BaseConvertDateTime(sourceType, text, length, kind, &middle, nullptr, 0, param.scale, CONVERT_MODE_PARAM,
                                flags) != NX_OK)
            return NX_ERROR;
        int64_t cap = targetType == IT_CHAR ? (limit < 256 ? limit : 256) : limit;
        status = BaseConvertDateTime(kind, &middle, 0, targetType, target, &written, cap, param.scale,
                                     CONVERT_MODE_PARAM, flags);
    } else if (isIntervalType(param.sqlType)) {
        // Interval C types have returned earlier, so only text and numbers arrive here. INTERVAL
        // '3-2' YEAR TO MONTH is reduced to 3-2, and the text is bounded by limit alone.
        if (sourceType == IT_CHAR) {
            const char* text = static_cast<const char*>(value);
            int64_t length = valueLength;
            unquote(text, length);
            status = copyCut(text, length, 0, limit, target, &written, flags);
        } else {
            status = BaseConvertNum(sourceType, value, valueLength, targetType, target, &written, limit, param.scale,
                                    CONVERT_MODE_PARAM, flags);
        }
    } else {
        // Numbers: through the parameter's own type first, with its range.
        uint16_t own = BaseInternalTypeOfSqlType(param.sqlType, param.isUnsigned);
        union {
            DecimalDigits d;
            unsigned char bytes[16];
        } middle;
        int64_t middleLength = 0;
        // The intermediate step is left out when the source already has the parameter's type, or
        // when the target is that type and the final conversion applies the same range. A 32-bit
        // 70000 for an IT_SSHORT parameter with a character target needs the step, since neither
        // end would bring in the 16-bit range. For decimals, packed and digit sources both count
        // as already converted.
        bool already = own == IT_DIGITS ? (sourceType == IT_DIGITS || sourceType == IT_PACKED)
                                        : (sourceType == own || targetType == own);
        if (!already) {
            int64_t ownLimit = own == IT_DIGITS ? (columnSize > 0 ? columnSize : DECIMAL_DIGITS_MAX) : 0;
            if (BaseConvertNum(sourceType, value, valueLength, own, &middle, &middleLength, ownLimit, param.scale,
                               CONVERT_MODE_PARAM, flags) != NX_OK)
                return NX_ERROR;
            // The result replaces the source for the final conversion, so middle has to be
            // declared outside this block.
            value = &middle;
            valueLength = middleLength;
            sourceType = own;
        }
        // For packed and digit targets the declared column size, when there is one, takes the
        // place of limit as the cap.
        int64_t cap = limit;
        if ((targetType == IT_PACKED || targetType == IT_DIGITS) && columnSize > 0)
            cap = columnSize;
        status = BaseConvertNum(sourceType, value, valueLength, targetType, target, &written, cap, param.scale,
                                CONVERT_MODE_PARAM, flags);
        // Whether digits count as approximate follows the parameter's type, not the application's:
        // a C double sent to a decimal parameter ends up exact. For integer parameters the flag
        // stays as the conversion left it.
        if (status == NX_OK && targetType == IT_DIGITS) {
            auto* d = static_cast<DecimalDigits*>(target);
            if (own == IT_DIGITS)
                d->flags &= ~DecimalDigits::APPROXIMATE;
            else if (own == IT_DOUBLE || own == IT_FLOAT)
                d->flags |= DecimalDigits::APPROXIMATE;
        }
    }
    if (status != NX_OK)
        return NX_ERROR;
    if (outLength)
        *outLength = written;
    else if (targetType == IT_CHAR)
        static_cast<char*>(target)[written] = 0;
    return NX_OK;
}
