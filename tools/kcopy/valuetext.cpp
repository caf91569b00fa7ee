/*
 * Converts column values between the text in kcopy's files and the client library's binary
 * layouts. Reading goes through parseFixedValue, which switches on the column's datatype, scans
 * the text and copies the result into the caller's buffer, or through parseHex for bytes;
 * formatValue is the way back. Money and numerics travel as a 128-bit magnitude with a separate
 * sign, so their digits never pass through floating point. A refused field gives false and a
 * reason, and nothing here keeps state between calls.
 */
#include "tools/kcopy/valuetext.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/client/clientdataformat.h"
#include "platform/protocol/values.h"
#include "tools/kcopy/datetimetext.h"

namespace kcopy {

namespace {

using u128 = unsigned __int128;

// The result is a view into the caller's characters and lives no longer than they do. Only spaces
// and tabs go; a carriage return stays and makes the number parsers here refuse the field.
std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Keeps messages short: a field of 41 bytes shows its first 40 and then three dots.
std::string quoted(std::string_view text) {
    std::string s = "\"";
    s.append(text.substr(0, 40));
    if (text.size() > 40)
        s += "...";
    s += "\"";
    return s;
}

// Returns false in every case, so a parser can set the reason and refuse the field in one return
// statement.
bool notA(std::string_view text, const ColumnInfo& column, std::string& reason) {
    reason = quoted(text) + " is not " + (column.datatype == VC_INT_TYPE ? "an " : "a ") +
             typeName(column.datatype);
    return false;
}

// Kept apart from notA so that the message tells a well-formed value that is too large from text
// that is no value. Numerics add precision and scale because their range depends on them.
bool outOfRange(std::string_view text, const ColumnInfo& column, std::string& reason) {
    reason = quoted(text) + " is out of the range of " + typeName(column.datatype);
    if (column.datatype == VC_NUMERIC_TYPE || column.datatype == VC_DECIMAL_TYPE)
        reason += "(" + std::to_string(column.precision) + "," + std::to_string(column.scale) + ")";
    return false;
}

// from_chars accepts neither leading blanks nor a plus sign, so both are removed first. The end
// pointer must reach the end of the text, which refuses "12a" although 12 was read; out may
// therefore be changed even when the result is false.
bool parseInteger(std::string_view text, int64_t low, int64_t high, int64_t& out) {
    std::string_view t = trimBlanks(text);
    if (!t.empty() && t.front() == '+')
        t.remove_prefix(1);
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
    return !t.empty() && ec == std::errc() && p == t.data() + t.size() && out >= low && out <= high;
}

// An exact decimal "[-+][$]digits[.digits]" scaled to `scale` fraction
// digits (more are rounded half away from zero): its magnitude and sign.
// False when it is not such a text or has more than 38 digits before the
// point.
bool parseDecimal(std::string_view text, int scale, bool allowCurrency, u128& magnitude,
                  bool& negative) {
    std::string_view t = trimBlanks(text);
    negative = false;
    size_t p = 0;
    // Called before and after the sign, so both "$-5" and "-$5" are read.
    auto currency = [&] {
        if (allowCurrency && p < t.size() && t[p] == '$')
            ++p;
    };
    currency();
    if (p < t.size() && (t[p] == '-' || t[p] == '+'))
        negative = t[p++] == '-';
    currency();
    magnitude = 0;
    int digits = 0, fraction = 0;
    bool roundUp = false, any = false;
    // Leading zeros do not count towards the 38 digits: "007" counts one. 38 nines are below
    // 2^128, so the whole part fits.
    for (; p < t.size() && t[p] >= '0' && t[p] <= '9'; ++p) {
        if (magnitude != 0 || t[p] != '0')
            ++digits;
        if (digits > 38)
            return false;
        magnitude = magnitude * 10 + u128(t[p] - '0');
        any = true;
    }
    if (p < t.size() && t[p] == '.') {
        ++p;
        for (; p < t.size() && t[p] >= '0' && t[p] <= '9'; ++p) {
            any = true;
            // The first digit past the scale alone decides the rounding; later ones are only
            // checked to be digits. With scale 4, "1.23456" gives 12345, the 6 sets roundUp, and
            // the result is 12346.
            if (fraction < scale) {
                magnitude = magnitude * 10 + u128(t[p] - '0');
                ++fraction;
            } else if (fraction == scale) {
                roundUp = t[p] >= '5';
                ++fraction;
            }
        }
    }
    // Refuses texts without a digit, such as "-" or ".", and anything left over, such as an
    // exponent or a thousands comma. "5." and ".5" pass.
    if (!any || p != t.size())
        return false;
    // fraction stands at scale + 1 once a digit was dropped, hence the min. "2.5" with scale 4 has
    // 25 and fraction 1, so three more tens make 25000.
    for (int f = std::min(fraction, scale); f < scale; ++f)
        magnitude *= 10;
    if (roundUp)
        ++magnitude;
    // A value that rounds to nothing loses its sign: "-0.00001" with scale 4 becomes plain 0.
    if (magnitude == 0)
        negative = false;
    return true;
}

// 10^38 fits in 128 bits and 10^39 does not, so n may be at most 38.
u128 powerOfTen(int n) {
    u128 v = 1;
    while (n-- > 0)
        v *= 10;
    return v;
}

// The most significant byte comes first, with zeros in front: 258 in three bytes is 00 01 02. Bits
// above n bytes are dropped, so the range must be checked before.
void putMagnitude(u128 magnitude, uint8_t* bytes, size_t n) {
    for (size_t k = n; k-- > 0;) {
        bytes[k] = uint8_t(magnitude & 0xff);
        magnitude >>= 8;
    }
}

// Appends magnitude with `scale` digits after a point.
void appendDecimal(u128 magnitude, bool negative, int scale, std::string& out) {
    char digits[48];
    int n = 0;
    // 128-bit division is a library call: only the digits above 64 bits pay it.
    while (magnitude > UINT64_MAX) {
        digits[n++] = char('0' + int(magnitude % 10));
        magnitude /= 10;
    }
    uint64_t small = uint64_t(magnitude);
    do {
        digits[n++] = char('0' + int(small % 10));
        small /= 10;
    } while (small != 0);
    // Pads until a digit stands before the point: 5 with scale 4 gets four zeros and reads 0.0005.
    while (n <= scale)
        digits[n++] = '0';
    char text[52];
    char* p = text;
    if (negative)
        *p++ = '-';
    for (int k = n - 1; k >= 0; --k) {
        *p++ = digits[k];
        // digits runs from last to first, so index scale is the units digit and the point follows
        // it: 12345 with scale 2 reads 123.45.
        if (k == scale && scale > 0)
            *p++ = '.';
    }
    out.append(text, size_t(p - text));
}

// to_chars ignores the locale and gives a floating-point value the shortest text that reads back
// as the same value, so writing a field loses nothing.
template <typename T> void appendNumber(T value, std::string& out) {
    char text[64];
    auto [p, ec] = std::to_chars(text, text + sizeof text, value);
    out.append(text, size_t(p - text));
}

} // namespace

bool isFixedType(int32_t datatype) { return fixedValueSize(datatype) > 0; }

// 0 means no fixed size, which isFixedType relies on. A type added here needs a case in
// parseFixedValue and formatValue too, or its text is refused on reading and its raw bytes are
// copied on writing.
int32_t fixedValueSize(int32_t datatype) {
    switch (datatype) {
    case VC_TINYINT_TYPE:
    case VC_BIT_TYPE: return 1;
    case VC_SMALLINT_TYPE: return 2;
    case VC_INT_TYPE:
    case VC_REAL_TYPE:
    case VC_SMALLDATETIME_TYPE:
    case VC_SMALLMONEY_TYPE: return 4;
    case VC_FLOAT_TYPE:
    case VC_DATETIME_TYPE:
    case VC_MONEY_TYPE: return 8;
    case VC_NUMERIC_TYPE:
    case VC_DECIMAL_TYPE: return VC_NUMERIC_SIZE;
    default: return 0;
    }
}

bool isCharacterType(int32_t t) {
    return t == VC_CHAR_TYPE || t == VC_VARCHAR_TYPE || t == VC_TEXT_TYPE ||
           t == VC_SENSITIVITY_TYPE || t == VC_BOUNDARY_TYPE;
}

bool isBinaryType(int32_t t) {
    return t == VC_BINARY_TYPE || t == VC_VARBINARY_TYPE || t == VC_IMAGE_TYPE;
}

// An unknown datatype gets a phrase rather than null, since the messages append the result to a
// std::string.
const char* typeName(int32_t datatype) {
    switch (datatype) {
    case VC_CHAR_TYPE: return "char";
    case VC_VARCHAR_TYPE: return "varchar";
    case VC_BINARY_TYPE: return "binary";
    case VC_VARBINARY_TYPE: return "varbinary";
    case VC_TEXT_TYPE: return "text";
    case VC_IMAGE_TYPE: return "image";
    case VC_TINYINT_TYPE: return "tinyint";
    case VC_SMALLINT_TYPE: return "smallint";
    case VC_INT_TYPE: return "int";
    case VC_REAL_TYPE: return "real";
    case VC_FLOAT_TYPE: return "float";
    case VC_BIT_TYPE: return "bit";
    case VC_DATETIME_TYPE: return "datetime";
    case VC_SMALLDATETIME_TYPE: return "smalldatetime";
    case VC_MONEY_TYPE: return "money";
    case VC_SMALLMONEY_TYPE: return "smallmoney";
    case VC_NUMERIC_TYPE: return "numeric";
    case VC_DECIMAL_TYPE: return "decimal";
    case VC_SENSITIVITY_TYPE: return "sensitivity";
    case VC_BOUNDARY_TYPE: return "boundary";
    default: return "value of an unknown type";
    }
}

// Values are built in a local and copied with memcpy, because out is a plain byte buffer that need
// not be aligned for them. out is written only once the text has passed its checks, though *length
// is set at once.
bool parseFixedValue(const ColumnInfo& column, std::string_view text, uint8_t* out,
                     int32_t* length, std::string& reason) {
    *length = fixedValueSize(column.datatype);
    int64_t whole = 0;
    switch (column.datatype) {
    case VC_TINYINT_TYPE:
    case VC_SMALLINT_TYPE:
    case VC_INT_TYPE: {
        int64_t low = column.datatype == VC_TINYINT_TYPE ? 0
                      : column.datatype == VC_SMALLINT_TYPE ? INT16_MIN : INT32_MIN;
        int64_t high = column.datatype == VC_TINYINT_TYPE ? 255
                       : column.datatype == VC_SMALLINT_TYPE ? INT16_MAX : INT32_MAX;
        // Parsed over the full 64-bit range first, so that 300 for a tinyint gets as far as the
        // range check below and is not reported as malformed.
        if (!parseInteger(text, INT64_MIN, INT64_MAX, whole)) {
            // Digits beyond 64 bits are out of range rather than not a number.
            std::string_view t = trimBlanks(text);
            // A sign alone is not a number: "-" has size 1 and start 1, so digits is false.
            size_t start = !t.empty() && (t[0] == '-' || t[0] == '+') ? 1 : 0;
            bool digits = t.size() > start &&
                          t.find_first_not_of("0123456789", start) == std::string_view::npos;
            return digits ? outOfRange(text, column, reason) : notA(text, column, reason);
        }
        if (whole < low || whole > high)
            return outOfRange(text, column, reason);
        if (column.datatype == VC_TINYINT_TYPE) {
            out[0] = uint8_t(whole);
        } else if (column.datatype == VC_SMALLINT_TYPE) {
            int16_t v = int16_t(whole);
            std::memcpy(out, &v, 2);
        } else {
            int32_t v = int32_t(whole);
            std::memcpy(out, &v, 4);
        }
        return true;
    }
    case VC_BIT_TYPE: {
        std::string_view t = trimBlanks(text);
        if (t != "0" && t != "1")
            return notA(text, column, reason);
        out[0] = t == "1" ? 1 : 0;
        return true;
    }
    case VC_REAL_TYPE:
    case VC_FLOAT_TYPE: {
        std::string_view t = trimBlanks(text);
        if (!t.empty() && t.front() == '+')
            t.remove_prefix(1);
        double v = 0;
        auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
        // A well-formed number that is too big for a double passes this test, so that the next one
        // can report its range.
        if (t.empty() || p != t.data() + t.size() || (ec != std::errc() && ec != std::errc::result_out_of_range))
            return notA(text, column, reason);
        if (ec == std::errc::result_out_of_range || !std::isfinite(v))
            return outOfRange(text, column, reason);
        if (column.datatype == VC_REAL_TYPE) {
            // Narrowing can overflow: 1e39 is an ordinary double but becomes infinite as a float.
            float f = float(v);
            if (!std::isfinite(f))
                return outOfRange(text, column, reason);
            std::memcpy(out, &f, 4);
        } else {
            std::memcpy(out, &v, 8);
        }
        return true;
    }
    case VC_MONEY_TYPE:
    case VC_SMALLMONEY_TYPE: {
        u128 magnitude;
        bool negative;
        // Four fraction digits make the magnitude a count of ten-thousandths, the unit both money
        // types store: "$12.5" is 125000.
        if (!parseDecimal(text, 4, true, magnitude, negative))
            return notA(text, column, reason);
        bool small = column.datatype == VC_SMALLMONEY_TYPE;
        // Two's complement holds one more negative unit: smallmoney takes -214748.3648 but stops
        // at 214748.3647.
        u128 limit = small ? u128(INT32_MAX) + (negative ? 1 : 0)
                           : u128(INT64_MAX) + (negative ? 1 : 0);
        if (magnitude > limit)
            return outOfRange(text, column, reason);
        // Negated in 128 bits because the lowest money value has the magnitude 2^63, which int64_t
        // cannot hold as a positive number.
        int64_t units = negative ? int64_t(-(__int128)magnitude) : int64_t(magnitude);
        if (small) {
            int32_t v = int32_t(units);
            std::memcpy(out, &v, 4);
        } else {
            // The high half carries the sign and the low half is plain bits: -1 unit is high -1
            // and low 0xffffffff.
            ClientMoney m{int32_t(units >> 32), uint32_t(uint64_t(units) & 0xffffffffu)};
            std::memcpy(out, &m, 8);
        }
        return true;
    }
    case VC_NUMERIC_TYPE:
    case VC_DECIMAL_TYPE: {
        u128 magnitude;
        bool negative;
        if (!parseDecimal(text, column.scale, false, magnitude, negative))
            return notA(text, column, reason);
        // Compared after rounding, so precision 5 and scale 2 take 999.99 (99999) but refuse
        // 999.995, which rounds to 100000.
        if (magnitude >= powerOfTen(column.precision))
            return outOfRange(text, column, reason);
        ClientNumeric n{};
        n.precision = uint8_t(column.precision);
        n.scale = uint8_t(column.scale);
        n.array[0] = negative ? 1 : 0;
        // The count includes the sign byte at array[0], so the magnitude gets one byte less; the
        // precision and scale bytes add the 2 in *length.
        size_t bytes = kesproto::numericWireBytes(column.precision);
        putMagnitude(magnitude, n.array + 1, bytes - 1);
        std::memcpy(out, &n, sizeof n);
        *length = int32_t(2 + bytes);
        return true;
    }
    case VC_DATETIME_TYPE:
    case VC_SMALLDATETIME_TYPE: {
        CivilTime t;
        if (!parseCivilTime(text, t))
            return notA(text, column, reason);
        if (column.datatype == VC_DATETIME_TYPE) {
            ClientDateTime d;
            if (!toDateTime(t, d.days, d.ticks))
                return outOfRange(text, column, reason);
            std::memcpy(out, &d, 8);
        } else {
            ClientSmallDateTime d;
            if (!toSmallDateTime(t, d.days, d.minutes))
                return outOfRange(text, column, reason);
            std::memcpy(out, &d, 4);
        }
        return true;
    }
    default:
        reason = std::string("kcopy cannot read values of type ") + typeName(column.datatype);
        return false;
    }
}

// Blanks are not trimmed, and an empty text or a bare "0x" gives zero bytes and true. On failure
// out keeps the bytes decoded before the bad digit.
bool parseHex(std::string_view text, std::string& out, std::string& reason) {
    std::string_view t = text;
    if (t.size() >= 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X'))
        t.remove_prefix(2);
    out.clear();
    auto digit = [](char c) {
        return c >= '0' && c <= '9' ? c - '0'
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
               : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    size_t k = 0;
    // "abc" becomes 0a bc. Taking one digit here leaves an even count, so t[k + 1] below stays
    // inside the text.
    if (t.size() % 2 == 1) { // an odd count has a leading zero, as 0x1 is 0x01
        int d = digit(t[0]);
        if (d < 0) {
            reason = quoted(text) + " is not hexadecimal";
            return false;
        }
        out += char(d);
        k = 1;
    }
    for (; k < t.size(); k += 2) {
        int high = digit(t[k]), low = digit(t[k + 1]);
        if (high < 0 || low < 0) {
            reason = quoted(text) + " is not hexadecimal";
            return false;
        }
        out += char(high * 16 + low);
    }
    return true;
}

// Appends without clearing out, so a caller can build a line in one string. The fixed types other
// than numerics read their full size whatever length says.
void formatValue(const ColumnInfo& column, const uint8_t* value, int32_t length,
                 std::string& out) {
    switch (column.datatype) {
    case VC_TINYINT_TYPE: appendNumber(int(value[0]), out); return;
    case VC_BIT_TYPE: out += value[0] ? '1' : '0'; return;
    case VC_SMALLINT_TYPE: {
        int16_t v;
        std::memcpy(&v, value, 2);
        appendNumber(int(v), out);
        return;
    }
    case VC_INT_TYPE: {
        int32_t v;
        std::memcpy(&v, value, 4);
        appendNumber(v, out);
        return;
    }
    case VC_REAL_TYPE: {
        // Kept as a float so that 0.1 is written as 0.1; widened to double it would read
        // 0.10000000149011612.
        float v;
        std::memcpy(&v, value, 4);
        appendNumber(v, out);
        return;
    }
    case VC_FLOAT_TYPE: {
        double v;
        std::memcpy(&v, value, 8);
        appendNumber(v, out);
        return;
    }
    case VC_MONEY_TYPE: {
        ClientMoney m;
        std::memcpy(&m, value, 8);
        // The halves are joined as unsigned bits, and only the full 64 bits are read as signed.
        int64_t units = int64_t((uint64_t(uint32_t(m.high)) << 32) | m.low);
        bool negative = units < 0;
        u128 magnitude = negative ? u128(-(__int128)units) : u128(units);
        appendDecimal(magnitude, negative, 4, out);
        return;
    }
    case VC_SMALLMONEY_TYPE: {
        int32_t units;
        std::memcpy(&units, value, 4);
        bool negative = units < 0;
        appendDecimal(negative ? u128(-int64_t(units)) : u128(units), negative, 4, out);
        return;
    }
    case VC_NUMERIC_TYPE:
    case VC_DECIMAL_TYPE: {
        ClientNumeric n;
        // A value may be shorter than the structure, since it carries only the bytes its precision
        // needs; the min also keeps a longer one from running past n.
        std::memcpy(&n, value, std::min<size_t>(sizeof n, size_t(length)));
        size_t bytes = kesproto::numericWireBytes(n.precision) - 1;
        u128 magnitude = 0;
        for (size_t k = 0; k < bytes; ++k)
            magnitude = magnitude << 8 | n.array[1 + k];
        appendDecimal(magnitude, n.array[0] != 0 && magnitude != 0, n.scale, out);
        return;
    }
    case VC_DATETIME_TYPE: {
        ClientDateTime d;
        std::memcpy(&d, value, 8);
        formatDateTime(d.days, d.ticks, out);
        return;
    }
    case VC_SMALLDATETIME_TYPE: {
        ClientSmallDateTime d;
        std::memcpy(&d, value, 4);
        formatSmallDateTime(d.days, d.minutes, out);
        return;
    }
    default:
        if (isBinaryType(column.datatype)) {
            static const char* digits = "0123456789abcdef";
            for (int32_t k = 0; k < length; ++k) {
                out += digits[value[k] >> 4];
                out += digits[value[k] & 15];
            }
            return;
        }
        // length decides how much is copied, not a terminator.
        out.append(reinterpret_cast<const char*>(value), size_t(length));
        return;
    }
}

} // namespace kcopy
