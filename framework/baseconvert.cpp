// The numeric engine. Every conversion brings the source into one of three
// working forms (an integer, a DecimalDigits value or a double), produces the
// target from it, then applies the truncation rule of the side and the ODBC
// version. Formatting and parsing go through <charconv>, never the locale.
#include "framework/baseconvert.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "framework/basedatetime.h"
#include "framework/convertdiag.h"
#include "platform/win/codepage.h"

using namespace convertdiag;

namespace {

// Integer holds the integer sources of up to 32 bits, dates as day numbers, times as seconds and
// timestamps at midnight. 64-bit integers go to Decimal, so that an Integer always converts to
// double exactly.
enum class Form { Integer, Decimal, Double };

struct Value {
    Form form = Form::Integer;
    int64_t integer = 0; // any 32-bit signed or unsigned value
    double real = 0;
    bool fromFloat = false;
    // The value is 0.digits times ten to the power of pointPosition: 123.45 is 12345 with 3,
    // 0.0012 is 12 with -2 and 1200 is 12 with 4.
    DecimalDigits d{};
};

bool isAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The one form of zero that isZero recognises. The sign goes, the APPROXIMATE flag stays.
void setZero(DecimalDigits& d) {
    d.pointPosition = 1;
    d.digitCount = 1;
    d.flags &= ~DecimalDigits::NEGATIVE;
    d.digits[0] = '0';
}

// Leading zeros and blanks and trailing zeros go; nothing left is zero.
void normalise(DecimalDigits& d) {
    // A leading zero that goes takes one place before the point with it: 00123 with point 3
    // (001.23) becomes 123 with point 1. Trailing zeros leave the point alone: 1200 with point 4
    // becomes 12, still with point 4.
    uint32_t start = 0;
    int32_t point = d.pointPosition;
    while (start < d.digitCount && (d.digits[start] == '0' || d.digits[start] == ' ')) {
        ++start;
        --point;
    }
    uint32_t end = d.digitCount;
    while (end > start && d.digits[end - 1] == '0')
        --end;
    if (end == start) {
        setZero(d);
        return;
    }
    if (start)
        std::memmove(d.digits, d.digits + start, end - start);
    d.digitCount = static_cast<uint16_t>(end - start);
    d.pointPosition = static_cast<int16_t>(point);
}

bool isZero(const DecimalDigits& d) { return d.digitCount == 1 && d.digits[0] == '0'; }

void unsignedToDecimal(uint64_t magnitude, bool negative, DecimalDigits& d) {
    auto r = std::to_chars(d.digits, d.digits + DECIMAL_DIGITS_MAX, magnitude);
    d.digitCount = static_cast<uint16_t>(r.ptr - d.digits);
    d.pointPosition = static_cast<int16_t>(d.digitCount);
    d.flags = negative ? DecimalDigits::NEGATIVE : 0;
    normalise(d);
}

void integerToDecimal(int64_t value, DecimalDigits& d) {
    // Negating in unsigned arithmetic gives 2^63 for the smallest int64_t, where negating the
    // signed value would overflow.
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    unsignedToDecimal(magnitude, value < 0, d);
}

// The significant digits of a finite double, rounded as printing rounds.
void doubleToDecimal(double x, int significant, DecimalDigits& d) {
    char text[64];
    // One digit before the point and significant - 1 after it make exactly the wanted count. 0.1
    // at 15 digits prints as 1.00000000000000e-01: exponent -1 gives pointPosition 0, and
    // normalise leaves the single digit 1.
    auto r = std::to_chars(text, text + sizeof text, x, std::chars_format::scientific, significant - 1);
    const char* p = text;
    d.flags = DecimalDigits::APPROXIMATE;
    if (*p == '-') {
        d.flags |= DecimalDigits::NEGATIVE;
        ++p;
    }
    uint16_t n = 0;
    for (; p < r.ptr && *p != 'e'; ++p)
        if (*p != '.')
            d.digits[n++] = *p;
    int exponent = 0;
    if (p < r.ptr) {
        ++p;
        if (*p == '+')
            ++p;
        std::from_chars(p, r.ptr, exponent);
    }
    d.digitCount = n;
    d.pointPosition = static_cast<int16_t>(exponent + 1);
    normalise(d);
    if (isZero(d))
        d.flags = DecimalDigits::APPROXIMATE;
}

// Character text to DecimalDigits.
NxStatus parseNumberText(const char* text, int64_t length, DecimalDigits& d) {
    // Accepts blanks, a sign, blanks again, digits with at most one point, and an exponent.
    // Trailing ASCII blanks are cut before the digits are read, and a length of 0 or less counts
    // as empty text. Malformed text fails with 22018, a point position beyond 16 bits with 22003.
    const char* p = text;
    const char* end = text + (length > 0 ? length : 0);
    auto skipBlanks = [&] {
        for (;;) {
            if (p < end && isAsciiSpace(*p))
                ++p;
            else if (vrnplat::isDoubleByteBlank(p, end))
                p += 2;
            else
                break;
        }
    };
    skipBlanks();
    while (end > p && isAsciiSpace(end[-1]))
        --end;
    if (p == end)
        return fail(S22018);
    bool negative = false;
    if (*p == '-' || *p == '+') {
        negative = *p == '-';
        ++p;
        skipBlanks();
    }
    // Only digits up to the last nonzero one take up room, so a 1 with a hundred zeros needs a
    // single slot. For 10.50, the 1 is stored with point 1, the 0 waits and moves point to 2, the
    // 5 stores both 0 and 5, and the last 0 is never stored; the result is 105 with point 2.
    uint32_t stored = 0;
    uint32_t pendingZeros = 0; // zeros after a significant digit, stored once another follows
    int32_t point = 0;
    bool seenPoint = false, seenDigit = false, seenSignificant = false;
    for (; p < end; ++p) {
        char c = *p;
        if (c == '.') {
            if (seenPoint)
                return fail(S22018);
            seenPoint = true;
        } else if (c >= '0' && c <= '9') {
            seenDigit = true;
            if (c == '0') {
                if (!seenSignificant) {
                    if (seenPoint)
                        --point;
                } else {
                    ++pendingZeros;
                    if (!seenPoint)
                        ++point;
                }
                continue;
            }
            // The waiting zeros count too, since they are stored ahead of this digit. Tested
            // before anything is written, this keeps stored below DECIMAL_DIGITS_MAX.
            if (stored + pendingZeros + 1 > DECIMAL_DIGITS_MAX - 1)
                return fail(S22018);
            for (; pendingZeros; --pendingZeros)
                d.digits[stored++] = '0';
            d.digits[stored++] = c;
            seenSignificant = true;
            if (!seenPoint)
                ++point;
        } else {
            break;
        }
    }
    if (!seenDigit)
        return fail(S22018);
    int32_t exponent = 0;
    if (p < end) {
        if (*p != 'e' && *p != 'E')
            return fail(S22018);
        ++p;
        if (end - p < 1 || end - p > 4)
            return fail(S22018);
        bool expNegative = false;
        if (*p == '-' || *p == '+') {
            expNegative = *p == '-';
            ++p;
        }
        int16_t e = 0;
        auto r = std::from_chars(p, end, e);
        if (p == end || r.ec != std::errc() || r.ptr != end)
            return fail(S22018);
        exponent = expNegative ? -e : e;
    }
    // Zero is settled before the exponent is applied: 0e999 and -0 both give a plain zero without
    // a sign.
    if (!seenSignificant) {
        setZero(d);
        d.flags = 0;
        return NX_OK;
    }
    // Long runs of zeros can push point far out, so the sum is checked in 32 bits before it is
    // narrowed to the 16-bit field.
    int32_t position = point + exponent;
    if (position > std::numeric_limits<int16_t>::max() || position < std::numeric_limits<int16_t>::min())
        return fail(S22003);
    d.digitCount = static_cast<uint16_t>(stored);
    d.pointPosition = static_cast<int16_t>(position);
    d.flags = negative ? DecimalDigits::NEGATIVE : 0;
    normalise(d);
    return NX_OK;
}

// Two decimal digits per byte, the low half of the last byte being the sign. The bytes 12 34 5D
// with scale 2 give the digits 12345, point 5 - 2 = 3 and a minus: -123.45.
NxStatus loadPacked(const unsigned char* bytes, int64_t length, int16_t scale, DecimalDigits& d) {
    if (!bytes || length < 1)
        return fail(S22018);
    if (length * 2 - 1 > DECIMAL_DIGITS_MAX)
        return fail(S22003);
    uint32_t n = 0;
    for (int64_t i = 0; i < length; ++i) {
        unsigned high = bytes[i] >> 4, low = bytes[i] & 0x0F;
        // The sign half is exempt from the digit test; below, only 0x0D makes the number negative.
        if (high > 9 || (i + 1 < length && low > 9))
            return fail(S22018);
        d.digits[n++] = static_cast<char>('0' + high);
        if (i + 1 < length)
            d.digits[n++] = static_cast<char>('0' + low);
    }
    d.digitCount = static_cast<uint16_t>(n);
    d.pointPosition = static_cast<int16_t>(static_cast<int32_t>(n) - scale);
    d.flags = (bytes[length - 1] & 0x0F) == 0x0D ? DecimalDigits::NEGATIVE : 0;
    normalise(d);
    return NX_OK;
}

// Brings the source into the form that suits its type. length matters to text, packed and digit
// sources only; the others read the fixed size of their type. scale is used for packed sources
// alone.
NxStatus loadSource(uint16_t type, const void* source, int64_t length, int16_t scale, Value& v) {
    const auto* bytes = static_cast<const unsigned char*>(source);
    if (!source)
        return fail(S22018);
    switch (type) {
    case IT_CHAR:
        v.form = Form::Decimal;
        return parseNumberText(static_cast<const char*>(source), length, v.d);
    case IT_BIT:
        if (bytes[0] > 1)
            return fail(S22018);
        v.integer = bytes[0];
        return NX_OK;
    case IT_STINYINT: { int8_t x; std::memcpy(&x, source, 1); v.integer = x; return NX_OK; }
    case IT_UTINYINT: v.integer = bytes[0]; return NX_OK;
    case IT_SSHORT: { int16_t x; std::memcpy(&x, source, 2); v.integer = x; return NX_OK; }
    case IT_USHORT: { uint16_t x; std::memcpy(&x, source, 2); v.integer = x; return NX_OK; }
    case IT_SLONG: { int32_t x; std::memcpy(&x, source, 4); v.integer = x; return NX_OK; }
    case IT_ULONG: { uint32_t x; std::memcpy(&x, source, 4); v.integer = x; return NX_OK; }
    case IT_SBIGINT: {
        int64_t x;
        std::memcpy(&x, source, 8);
        v.form = Form::Decimal;
        integerToDecimal(x, v.d);
        return NX_OK;
    }
    case IT_UBIGINT: {
        uint64_t x;
        std::memcpy(&x, source, 8);
        v.form = Form::Decimal;
        unsignedToDecimal(x, false, v.d);
        return NX_OK;
    }
    case IT_PACKED:
        v.form = Form::Decimal;
        return loadPacked(bytes, length, scale, v.d);
    case IT_DIGITS: {
        // The header is copied first, since the source may be shorter than a full DecimalDigits;
        // its digitCount must pass the limit before it sizes the copy of the digits.
        DecimalDigits header;
        std::memcpy(&header, source, offsetof(DecimalDigits, digits));
        if (header.digitCount > DECIMAL_DIGITS_MAX)
            return fail(S22003);
        if (header.digitCount == 0 || (length > 0 && length < decimalDigitsSize(header.digitCount)))
            return fail(S22018);
        v.form = Form::Decimal;
        v.d = header;
        std::memcpy(v.d.digits, bytes + offsetof(DecimalDigits, digits), header.digitCount);
        for (uint32_t i = 0; i < header.digitCount; ++i)
            if ((v.d.digits[i] < '0' || v.d.digits[i] > '9') && v.d.digits[i] != ' ')
                return fail(S22018);
        uint32_t flags = v.d.flags & (DecimalDigits::NEGATIVE | DecimalDigits::APPROXIMATE);
        normalise(v.d);
        v.d.flags = isZero(v.d) ? (flags & DecimalDigits::APPROXIMATE) : flags;
        return NX_OK;
    }
    case IT_FLOAT: {
        float x;
        std::memcpy(&x, source, 4);
        v.form = Form::Double;
        v.real = x;
        v.fromFloat = true;
        return NX_OK;
    }
    case IT_DOUBLE:
        std::memcpy(&v.real, source, 8);
        v.form = Form::Double;
        return NX_OK;
    case IT_DATE: {
        DATE_STRUCT x;
        std::memcpy(&x, source, sizeof x);
        if (!isValidDate(x.year, x.month, x.day))
            return fail(S22008);
        v.integer = BaseDateToJulian(x.year, x.month, x.day);
        return NX_OK;
    }
    case IT_TIME: {
        TIME_STRUCT x;
        std::memcpy(&x, source, sizeof x);
        v.integer = x.hour * 3600 + x.minute * 60 + x.second;
        return NX_OK;
    }
    case IT_TIMESTAMP: {
        TIMESTAMP_STRUCT x;
        std::memcpy(&x, source, sizeof x);
        if (!isValidDate(x.year, x.month, x.day))
            return fail(S22008);
        int32_t day = BaseDateToJulian(x.year, x.month, x.day);
        // Midnight stays an exact integer, so converting it to a date or an integer reports no
        // truncation. Any other time becomes a fraction of a day, the first constant being 1/86400
        // for seconds and the second its counterpart for nanoseconds: 12:00 adds 0.5.
        if (x.hour == 0 && x.minute == 0 && x.second == 0 && x.fraction == 0) {
            v.integer = day;
        } else {
            v.form = Form::Double;
            v.real = day + (x.hour * 3600.0 + x.minute * 60 + x.second) * 1.1574074074074073e-05 +
                     x.fraction * 1.1574074074074074e-14;
        }
        return NX_OK;
    }
    default:
        return fail(S07006);
    }
}

// Decides whether lost digits are worth a report, and the order of the tests matters. A packed
// target comes first and counts under CONVERT_ODBC2 only, even from text; 64-bit targets always
// count; the rest depends on the source and the flags.
bool truncationCounts(uint16_t sourceType, uint16_t targetType, uint16_t flags) {
    if (targetType == IT_PACKED)
        return flags & CONVERT_ODBC2;
    if (targetType == IT_SBIGINT || targetType == IT_UBIGINT)
        return true;
    if (targetType == IT_DIGITS && (sourceType == IT_DIGITS || sourceType == IT_PACKED))
        return true;
    return sourceType == IT_CHAR || (flags & CONVERT_ODBC2) || (flags & CONVERT_FETCH);
}

// A warning keeps the conversion successful; only parameter mode with CONVERT_ODBC3 turns lost
// digits into an error, and character mode ignores them.
NxStatus reportTruncation(uint16_t mode, uint16_t flags) {
    if (mode == CONVERT_MODE_CHAR)
        return NX_OK;
    if (mode == CONVERT_MODE_PARAM && (flags & CONVERT_ODBC3))
        return fail(flags & CONVERT_PARAM ? S22001 : S22003);
    warn(S01S07);
    return NX_OK;
}

// 22001 is kept for text passed with both CONVERT_PARAM and CONVERT_ODBC3 to an integer, digit or
// character target; all else is 22003.
NxStatus outOfRange(uint16_t sourceType, uint16_t targetType, uint16_t flags) {
    bool stringParam3 = sourceType == IT_CHAR && (flags & CONVERT_ODBC3) && (flags & CONVERT_PARAM);
    // The comparison relies on the codes of the 8- to 32-bit integer types lying next to each
    // other.
    bool textTarget = (targetType >= IT_STINYINT && targetType <= IT_ULONG) || targetType == IT_DIGITS ||
                      targetType == IT_CHAR;
    return fail(stringParam3 && textTarget ? S22001 : S22003);
}

// A working value as DecimalDigits, for the targets that need digits.
NxStatus toDecimal(Value& v, int64_t limit) {
    if (v.form == Form::Integer) {
        integerToDecimal(v.integer, v.d);
    } else if (v.form == Form::Double) {
        if (!std::isfinite(v.real))
            return fail(S22003);
        // Rounding to the digits the type can vouch for makes 0.1 come out as a single digit and
        // not as its longer binary neighbour. A limit of exactly 38 allows one digit more.
        int significant = v.fromFloat ? (limit == 38 ? 8 : 7) : (limit == 38 ? 16 : 15);
        doubleToDecimal(v.real, significant, v.d);
    }
    v.form = Form::Decimal;
    return NX_OK;
}

// The integral value of a DecimalDigits number with at most 20 integer
// digits (the magnitude); false when it has more.
bool decimalMagnitude(const DecimalDigits& d, unsigned __int128* magnitude, bool* fractionDropped) {
    // Needs normalised digits: as trailing zeros are gone, any digit past the point means a real
    // fraction. 12.5 (125, point 2) gives 12 and sets fractionDropped; 12 with point 4 is padded
    // to 1200.
    int32_t integerDigits = d.pointPosition > 0 ? d.pointPosition : 0;
    *fractionDropped = d.digitCount > integerDigits && !isZero(d);
    if (integerDigits > 20)
        return false;
    unsigned __int128 m = 0;
    for (int32_t i = 0; i < integerDigits; ++i)
        m = m * 10 + (i < d.digitCount ? d.digits[i] - '0' : 0);
    *magnitude = m;
    return true;
}

// The integral part for the 8-, 16- and 32-bit targets (and days and
// seconds): false when outside the 32-bit rules.
bool integral32(const Value& v, bool unsignedTarget, int64_t* out, bool* dropped) {
    *dropped = false;
    if (v.form == Form::Integer) {
        *out = v.integer;
        return true;
    }
    if (v.form == Form::Double) {
        // Cuts towards zero, so -3.7 becomes -3. NaN fails the range comparisons and is refused;
        // unsignedTarget plays a part only in this branch.
        double whole = std::trunc(v.real);
        *dropped = whole != v.real && std::isfinite(v.real);
        bool inRange = unsignedTarget ? (whole >= 0 && whole <= 4294967295.0)
                                      : (whole >= -2147483648.0 && whole <= 2147483647.0);
        if (!inRange)
            return false;
        *out = static_cast<int64_t>(whole);
        return true;
    }
    unsigned __int128 m;
    if (!decimalMagnitude(v.d, &m, dropped) || m > 4294967295u)
        return false;
    bool negative = v.d.flags & DecimalDigits::NEGATIVE;
    // The negative side ends at -2147483648. A positive value may go up to 4294967295 even for a
    // signed target, which the caller then refuses by its own range.
    if (negative && m > 2147483648u)
        return false;
    *out = negative ? -static_cast<int64_t>(m) : static_cast<int64_t>(m);
    return true;
}

struct IntRange {
    int64_t low, high;
    uint32_t size;
};
IntRange intRange(uint16_t type) {
    switch (type) {
    case IT_BIT: return {0, 1, 1};
    case IT_STINYINT: return {-128, 127, 1};
    case IT_UTINYINT: return {0, 255, 1};
    case IT_SSHORT: return {-32768, 32767, 2};
    case IT_USHORT: return {0, 65535, 2};
    case IT_SLONG: return {-2147483648LL, 2147483647LL, 4};
    default: return {0, 4294967295LL, 4};
    }
}

// Expects a value already within intRange. Narrowing to an unsigned type keeps the two's
// complement bits, so signed targets need no branch of their own: -1 as one byte is 0xFF.
void storeInteger(uint16_t type, int64_t value, void* target) {
    switch (intRange(type).size) {
    case 1: { uint8_t x = static_cast<uint8_t>(value); std::memcpy(target, &x, 1); break; }
    case 2: { uint16_t x = static_cast<uint16_t>(value); std::memcpy(target, &x, 2); break; }
    default: { uint32_t x = static_cast<uint32_t>(value); std::memcpy(target, &x, 4); break; }
    }
}

// Double from DecimalDigits: exact small integers directly, else a decimal
// literal of at most 16 digits parsed with from_chars.
NxStatus decimalToDouble(const DecimalDigits& d, double* out) {
    // With no digit after the point and at most nine before it, decimalMagnitude cannot fail, so
    // its result is not tested. Zero also ends here, which the x == 0 test below relies on.
    if (d.digitCount <= d.pointPosition && d.pointPosition < 10) {
        unsigned __int128 m;
        bool dropped;
        decimalMagnitude(d, &m, &dropped);
        double x = static_cast<double>(static_cast<uint64_t>(m));
        *out = (d.flags & DecimalDigits::NEGATIVE) ? -x : x;
        return NX_OK;
    }
    int32_t exponent = d.pointPosition - 1;
    if (exponent < -307 || exponent > 308)
        return fail(S22003);
    char literal[48];
    char* p = literal;
    if (d.flags & DecimalDigits::NEGATIVE)
        *p++ = '-';
    *p++ = d.digits[0];
    *p++ = '.';
    // Digits after the sixteenth are dropped, not rounded. 123.45 becomes 1.2345e2.
    uint32_t used = d.digitCount < 16 ? d.digitCount : 16;
    for (uint32_t i = 1; i < used; ++i)
        *p++ = d.digits[i];
    *p++ = 'e';
    p = std::to_chars(p, literal + sizeof literal, exponent).ptr;
    double x = 0;
    auto r = std::from_chars(literal, p, x);
    if (r.ec == std::errc::result_out_of_range)
        return fail(S22003);
    if (r.ec != std::errc() || x == 0)
        return fail(S22018);
    *out = x;
    return NX_OK;
}

NxStatus valueToDouble(Value& v, double* out) {
    if (v.form == Form::Integer) {
        *out = static_cast<double>(v.integer);
        return NX_OK;
    }
    if (v.form == Form::Double) {
        *out = v.real;
        return NX_OK;
    }
    return decimalToDouble(v.d, out);
}

// Fixed notation of a DecimalDigits value, character by character.
struct FixedForm {
    const DecimalDigits& d;
    bool negative;
    // integerLength is 0 for a number below one: 0.05 is written .05, without a zero before the
    // point.
    int32_t integerLength, fractionLength; // fraction includes the zeros after the point
    int32_t length() const {
        return negative + integerLength + (fractionLength > 0 ? 1 + fractionLength : 0);
    }
    char at(int32_t i) const {
        if (negative) {
            if (i == 0)
                return '-';
            --i;
        }
        if (i < integerLength)
            return i < d.digitCount ? d.digits[i] : '0';
        if (i == integerLength)
            return '.';
        // Negative for the zeros between the point and the first digit. For .05 (5, point -1)
        // position 1 gives k = -1 and a 0, position 2 gives k = 0 and the 5.
        int32_t k = d.pointPosition + (i - integerLength - 1); // digit index
        return k >= 0 && k < d.digitCount ? d.digits[k] : '0';
    }
};

NxStatus writeCharacter(const DecimalDigits& d, char* target, int64_t limit, int16_t scale, bool* truncated,
                        int64_t* length, bool* outOfRangeResult) {
    *outOfRangeResult = false;
    bool approximate = d.flags & DecimalDigits::APPROXIMATE;
    FixedForm fixed{d, (d.flags & DecimalDigits::NEGATIVE) && !isZero(d), d.pointPosition > 0 ? d.pointPosition : 0,
                    d.digitCount > d.pointPosition ? d.digitCount - d.pointPosition : 0};
    // Pads exact numbers with zeros up to scale, 1.5 at scale 2 giving 1.50; it never shortens the
    // fraction.
    if (!approximate && fixed.fractionLength < scale)
        fixed.fractionLength = scale;
    int32_t full = fixed.length();
    if (full <= limit) {
        for (int32_t i = 0; i < full; ++i)
            target[i] = fixed.at(i);
        *length = full;
        return NX_OK;
    }
    char exponent[8];
    int32_t exponentLength = static_cast<int32_t>(
        std::to_chars(exponent, exponent + sizeof exponent, d.pointPosition - 1).ptr - exponent);
    int32_t sign = fixed.negative ? 1 : 0;
    // Sign, first digit, point with the other digits (digitCount characters together), E and the
    // exponent. length reports the shorter of the two full notations, not what fits into the
    // target.
    int32_t fullExponent = sign + 1 + (d.digitCount > 1 ? d.digitCount : 0) + 1 + exponentLength;
    *length = full < fullExponent ? full : fullExponent;
    *truncated = true;
    int32_t shortestExponent = sign + 1 + 1 + exponentLength;
    // An approximate number keeps its magnitude by switching to the exponent and giving up digits.
    // 0.0000123456789 in 10 characters: the shortest form takes 4, more = 10 - 4 - 1 = 5, and the
    // result is 1.23456E-5.
    if (approximate && d.pointPosition != 1 && shortestExponent <= limit) {
        char* p = target;
        if (sign)
            *p++ = '-';
        *p++ = d.digits[0];
        int64_t more = limit - shortestExponent - 1;
        if (more > d.digitCount - 1)
            more = d.digitCount - 1;
        if (more > 0) {
            *p++ = '.';
            std::memcpy(p, d.digits + 1, more);
            p += more;
        }
        *p++ = 'E';
        std::memcpy(p, exponent, exponentLength);
        return NX_OK;
    }
    // Digits before the point are never cut, as that would change the size of the number; only the
    // fraction may be.
    if (sign + fixed.integerLength > limit) {
        *outOfRangeResult = true;
        return NX_ERROR;
    }
    for (int32_t i = 0; i < limit; ++i)
        target[i] = fixed.at(i);
    return NX_OK;
}

NxStatus writePacked(const DecimalDigits& d, unsigned char* target, int64_t precision, int16_t scale,
                     bool* truncated, int64_t* length, bool* outOfRangeResult) {
    *outOfRangeResult = false;
    if (precision < 1 || precision > 2 * DECIMAL_DIGITS_MAX - 2) {
        *outOfRangeResult = true;
        return NX_ERROR;
    }
    // Room for the digits and the sign half, rounded up to whole bytes: precision 5 and 4 both
    // take 3 bytes, with 4 leaving a zero in front.
    int32_t bytes = static_cast<int32_t>((precision + 2) / 2);
    int32_t total = 2 * bytes - 1;
    bool zero = isZero(d);
    int32_t integerDigits = d.pointPosition > 0 ? d.pointPosition : 0;
    // scale reserves places after the point, so only precision - scale remain before it: 1234.5
    // does not fit precision 5, scale 2.
    if (!zero && integerDigits > precision - scale) {
        *outOfRangeResult = true;
        return NX_ERROR;
    }
    unsigned char nibbles[2 * DECIMAL_DIGITS_MAX];
    std::memset(nibbles, 0, sizeof nibbles);
    if (!zero) {
        for (int32_t k = 0; k < d.digitCount; ++k) {
            // Lines the decimal points up. With precision 5 and scale 2, total is 5 and 123.45
            // puts its digits at 0 to 4, giving 12 34 5C.
            int32_t j = (total - 1 - scale) - (d.pointPosition - 1 - k);
            if (j > total - 1) {
                *truncated = true;
                break;
            }
            if (j >= 0)
                nibbles[j] = static_cast<unsigned char>(d.digits[k] - '0');
        }
    }
    nibbles[total] = (d.flags & DecimalDigits::NEGATIVE) && !zero ? 0x0D : 0x0C;
    for (int32_t i = 0; i < bytes; ++i)
        target[i] = static_cast<unsigned char>(nibbles[2 * i] << 4 | nibbles[2 * i + 1]);
    *length = bytes;
    return NX_OK;
}

NxStatus writeDigits(DecimalDigits d, void* target, int64_t precision, int16_t scale, bool* truncated,
                     int64_t* length, bool* outOfRangeResult) {
    *outOfRangeResult = false;
    // Zero and approximate values skip the precision and scale rules and go out as they are.
    if (!(d.flags & DecimalDigits::APPROXIMATE) && !isZero(d)) {
        int32_t integerDigits = d.pointPosition > 0 ? d.pointPosition : 0;
        if (integerDigits > precision - scale) {
            *outOfRangeResult = true;
            return NX_ERROR;
        }
        if (scale >= 0) {
            // The number of digits that scale leaves: 123.456 at scale 2 keeps 3 + 2 = 5, hence
            // 123.45. With nothing left the value becomes zero, as 0.001 does.
            int32_t keep = d.pointPosition + scale;
            if (keep < d.digitCount) {
                *truncated = true;
                if (keep <= 0) {
                    setZero(d);
                } else {
                    d.digitCount = static_cast<uint16_t>(keep);
                    // The cut may expose trailing zeros: 1.203 at scale 2 leaves 120, which must
                    // become 12.
                    normalise(d);
                }
            }
        } else if (d.pointPosition < -scale + 1 || d.digitCount > d.pointPosition + scale) {
            *outOfRangeResult = true;
            // A negative scale accepts only numbers that need no cut: at -2, 1200 (12, point 4)
            // passes and 1250 (125, point 4) is refused.
            return NX_ERROR;
        }
    }
    std::memcpy(target, &d, decimalDigitsSize(d.digitCount));
    *length = decimalDigitsSize(d.digitCount);
    return NX_OK;
}

NxStatus writeDate(int64_t julian, void* target) {
    if (julian < JULIAN_FIRST_DAY || julian > JULIAN_LAST_DAY)
        return fail(S22008);
    DATE_STRUCT x;
    BaseJulianToDate(static_cast<int32_t>(julian), &x.year, &x.month, &x.day);
    std::memcpy(target, &x, sizeof x);
    return NX_OK;
}

} // namespace

void BaseNormaliseDigits(DecimalDigits* d) { normalise(*d); }

// Loads the source into a working form, lets the branch of the target type write it, then reports
// lost digits. limit is the precision for packed and digit targets and the size in characters for
// text. scale serves both a packed source and the packed, digit and character targets. outLength
// may be null and is set only on success.
NxStatus BaseConvertNum(uint16_t sourceType, const void* source, int64_t sourceLength, uint16_t targetType,
                        void* target, int64_t* outLength, int64_t limit, int16_t scale, uint16_t mode,
                        uint16_t flags) {
    // Copying the bits lets NaN and infinity through, which the general path refuses.
    if (sourceType == IT_FLOAT && targetType == IT_FLOAT) {
        std::memcpy(target, source, 4);
        if (outLength)
            *outLength = 4;
        return NX_OK;
    }
    Value v;
    if (loadSource(sourceType, source, sourceLength, scale, v) != NX_OK)
        return NX_ERROR;
    bool truncated = false, outOfRangeResult = false;
    int64_t written = 0;
    switch (targetType) {
    case IT_BIT:
    case IT_STINYINT:
    case IT_UTINYINT:
    case IT_SSHORT:
    case IT_USHORT:
    case IT_SLONG:
    case IT_ULONG: {
        IntRange range = intRange(targetType);
        int64_t value = 0;
        // A bit refuses any negative number, even -0.5, which the cut would turn into 0; the other
        // types accept that as 0 with truncation.
        bool negativeFraction = v.form == Form::Decimal ? (v.d.flags & DecimalDigits::NEGATIVE) && !isZero(v.d)
                                                        : v.form == Form::Double && v.real < 0;
        if (!integral32(v, range.low == 0 && targetType != IT_BIT, &value, &truncated) || value < range.low ||
            value > range.high || (targetType == IT_BIT && negativeFraction))
            return outOfRange(sourceType, targetType, flags);
        storeInteger(targetType, value, target);
        written = range.size;
        break;
    }
    case IT_SBIGINT:
    case IT_UBIGINT: {
        // A double passes through its decimal digits here, so at most 16 significant digits reach
        // a 64-bit target.
        if (toDecimal(v, limit) != NX_OK)
            return NX_ERROR;
        unsigned __int128 m;
        bool negative = (v.d.flags & DecimalDigits::NEGATIVE) && !isZero(v.d);
        if (!decimalMagnitude(v.d, &m, &truncated) || m > std::numeric_limits<uint64_t>::max())
            return outOfRange(sourceType, targetType, flags);
        // -0.5 has been cut to 0, which an unsigned target can hold.
        if (m == 0)
            negative = false;
        if (targetType == IT_SBIGINT) {
            // The magnitude may be 2^63 for a negative number but only 2^63 - 1 for a positive
            // one; the unsigned subtraction below avoids overflow at that limit.
            if (m > (negative ? (unsigned __int128)1 << 63 : ((unsigned __int128)1 << 63) - 1))
                return outOfRange(sourceType, targetType, flags);
            int64_t x = negative ? static_cast<int64_t>(0 - static_cast<uint64_t>(m)) : static_cast<int64_t>(m);
            std::memcpy(target, &x, 8);
        } else {
            if (negative)
                return outOfRange(sourceType, targetType, flags);
            uint64_t x = static_cast<uint64_t>(m);
            std::memcpy(target, &x, 8);
        }
        written = 8;
        break;
    }
    case IT_PACKED:
    case IT_DIGITS:
    case IT_CHAR: {
        if (toDecimal(v, limit) != NX_OK)
            return NX_ERROR;
        NxStatus s;
        if (targetType == IT_PACKED)
            s = writePacked(v.d, static_cast<unsigned char*>(target), limit, scale, &truncated, &written,
                            &outOfRangeResult);
        else if (targetType == IT_DIGITS)
            s = writeDigits(v.d, target, limit, scale, &truncated, &written, &outOfRangeResult);
        else
            s = writeCharacter(v.d, static_cast<char*>(target), limit < 0 ? 0 : limit, scale, &truncated,
                               &written, &outOfRangeResult);
        if (s != NX_OK)
            return outOfRange(sourceType, targetType, flags);
        break;
    }
    case IT_FLOAT: {
        double x;
        if (valueToDouble(v, &x) != NX_OK)
            return NX_ERROR;
        // Written as a negated comparison so that NaN is refused too. The bound is the largest
        // float.
        if (!(std::fabs(x) <= 3.4028234663852886e+38))
            return outOfRange(sourceType, targetType, flags);
        float f = static_cast<float>(x);
        std::memcpy(target, &f, 4);
        written = 4;
        break;
    }
    case IT_DOUBLE: {
        double x;
        if (valueToDouble(v, &x) != NX_OK)
            return NX_ERROR;
        if (!std::isfinite(x))
            return outOfRange(sourceType, targetType, flags);
        std::memcpy(target, &x, 8);
        written = 8;
        break;
    }
    case IT_DATE: {
        int64_t day;
        // The time of a timestamp is the fraction of its day number, so it is cut here and noted
        // in truncated.
        if (!integral32(v, false, &day, &truncated))
            return fail(S22008);
        if (writeDate(day, target) != NX_OK)
            return NX_ERROR;
        written = 6;
        break;
    }
    case IT_TIME: {
        int64_t seconds;
        if (!integral32(v, true, &seconds, &truncated) || seconds < 0 || seconds > 86399)
            return outOfRange(sourceType, targetType, flags);
        TIME_STRUCT t{static_cast<SQLUSMALLINT>(seconds / 3600), static_cast<SQLUSMALLINT>(seconds / 60 % 60),
                      static_cast<SQLUSMALLINT>(seconds % 60)};
        std::memcpy(target, &t, sizeof t);
        written = 6;
        break;
    }
    case IT_TIMESTAMP: {
        TIMESTAMP_STRUCT t{};
        double x = 0;
        // The Decimal bounds are those under which decimalToDouble takes its short way; integral32
        // cannot fail in either case, so its result is not tested.
        bool integral = v.form == Form::Integer ||
                        (v.form == Form::Decimal && v.d.digitCount <= v.d.pointPosition && v.d.pointPosition < 10);
        if (integral) {
            int64_t day;
            bool dropped;
            integral32(v, false, &day, &dropped);
            x = static_cast<double>(day);
        } else if (valueToDouble(v, &x) != NX_OK) {
            return NX_ERROR;
        }
        // The + 1.0 lets in the last day with its time, and NaN fails the comparison. After this
        // test writeDate cannot fail.
        if (!(x >= JULIAN_FIRST_DAY && x < JULIAN_LAST_DAY + 1.0))
            return fail(S22008);
        double day = std::floor(x);
        DATE_STRUCT date{};
        writeDate(static_cast<int64_t>(day), &date);
        t.year = date.year;
        t.month = date.month;
        t.day = date.day;
        double seconds = (x - day) * 86400;
        auto whole = static_cast<uint32_t>(seconds);
        // The multiplication can round a time just before midnight up to 86400, which would give
        // hour 24.
        if (whole > 86399)
            whole = 86399;
        t.hour = static_cast<SQLUSMALLINT>(whole / 3600);
        t.minute = static_cast<SQLUSMALLINT>(whole / 60 % 60);
        t.second = static_cast<SQLUSMALLINT>(whole % 60);
        double nanoseconds = (seconds - whole) * 1e9;
        // Clamped, because the cap above can leave a whole second over, which would not fit the
        // fraction field's range.
        t.fraction = nanoseconds < 0 ? 0 : nanoseconds > 999999999 ? 999999999 : static_cast<SQLUINTEGER>(nanoseconds);
        std::memcpy(target, &t, sizeof t);
        written = 16;
        break;
    }
    default:
        return fail(S07006);
    }
    // The target is already written at this point, so an error from parameter mode leaves data
    // there but outLength untouched.
    if (truncated && truncationCounts(sourceType, targetType, flags) && reportTruncation(mode, flags) != NX_OK)
        return NX_ERROR;
    if (outLength)
        *outLength = written;
    return NX_OK;
}
