// Every conversion goes through one of five intermediate forms: an exact
// decimal (a 128-bit mantissa and a scale, enough for 38 digits), a double,
// text, bytes, or a date (days since 1 January 1900 and 1/300-second ticks).
// Decoding a source and encoding a destination are written once per
// datatype; a routine per pair of types is an instantiation of the pair.
#include "platform/common/comconv.h"

#include <array>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/vrnexport.h"

namespace {

using i128 = __int128;
using u128 = unsigned __int128;

// An i128 reaches about 1.7 * 10^38, so 38 is the largest digit count for which every value fits.
// decode, parseExact, toExact and rescale all keep mantissas below 10^38.
constexpr int maxDigits = 38;
// One more than the highest type number, COM_BOUNDARY_TYPE. It sizes both dimensions of
// routeTable, so a type numbered 23 or above needs it raised.
constexpr int typeCount = 23;
constexpr int32_t ticksPerDay = 24 * 60 * 60 * 300;

enum class Kind { none, exact, approx, text, bytes, date };

Kind kindOf(int type)
{
    switch (type) {
    case COM_TINYINT_TYPE: case COM_SMALLINT_TYPE: case COM_INT_TYPE: case COM_BIT_TYPE:
    case COM_MONEY_TYPE: case COM_SMALLMONEY_TYPE: case COM_NUMERIC_TYPE: case COM_DECIMAL_TYPE:
        return Kind::exact;
    case COM_REAL_TYPE: case COM_FLOAT_TYPE:
        return Kind::approx;
    case COM_CHAR_TYPE: case COM_TEXT_TYPE: case COM_VARCHAR_TYPE: case COM_SENSITIVITY_TYPE:
    case COM_BOUNDARY_TYPE:
        return Kind::text;
    case COM_BINARY_TYPE: case COM_IMAGE_TYPE: case COM_VARBINARY_TYPE:
        return Kind::bytes;
    case COM_DATETIME_TYPE: case COM_SMALLDATETIME_TYPE:
        return Kind::date;
    default:
        return Kind::none;
    }
}

// Decides which pairs get a routine. convert does not test the pair again: an encoder handed a
// Kind it does not expect would read fields of Value that were never filled. There is no routine
// between numbers and dates, nor from bytes to either.
bool supported(int src, int dst)
{
    Kind from = kindOf(src), to = kindOf(dst);
    if (from == Kind::none || to == Kind::none)
        return false;
    bool number = from == Kind::exact || from == Kind::approx;
    switch (to) {
    case Kind::exact:
    case Kind::approx: return number || from == Kind::text;
    case Kind::date: return from == Kind::date || from == Kind::text;
    case Kind::text: return true;
    case Kind::bytes: return true;
    case Kind::none: break;
    }
    return false;
}

// The decoded source on its way to an encoder; kind tells which group of fields counts. An exact
// value is mantissa / 10^scale, so 12345 with scale 3 is 12.345.
struct Value {
    Kind kind = Kind::none;
    i128 mantissa = 0; // exact
    int scale = 0;
    double number = 0; // approx
    // Points into the caller's source buffer without owning it, so a Value must not outlive the
    // conversion.
    const char* bytes = nullptr; // text and bytes
    int32_t length = 0;
    int64_t days = 0; // date
    int64_t ticks = 0;
};

i128 pow10(int n)
{
    i128 r = 1;
    while (n-- > 0)
        r *= 10;
    return r;
}

int digitCount(i128 m)
{
    u128 u = m < 0 ? static_cast<u128>(-m) : static_cast<u128>(m);
    int n = 0;
    while (u != 0) {
        u /= 10;
        ++n;
    }
    return n;
}

// Changes the scale; rounds half away from zero when digits are dropped
// unless `truncate` is set.
bool rescale(i128& m, int from, int to, bool truncate)
{
    // The new digit count is checked before multiplying, and m stays unchanged on failure. 12345
    // going from scale 2 to 4 has 5 + 2 digits and becomes 1234500. Zero counts as no digits.
    if (to > from) {
        if (m != 0 && digitCount(m) + (to - from) > maxDigits)
            return false;
        m *= pow10(to - from);
    } else if (to < from) {
        i128 divisor = pow10(from - to);
        // The remainder takes the sign of m, so rounding compares its magnitude and moves q away
        // from zero. -12345 from scale 3 to 2 gives q -1234 and r -5; twice 5 reaches the divisor
        // 10, so the result is -1235.
        i128 q = m / divisor, r = m % divisor;
        if (!truncate && (r < 0 ? -r : r) * 2 >= divisor)
            q += m < 0 ? -1 : 1;
        m = q;
    }
    return true;
}

// Counts days from 1 January 1970, with years starting in March so that a leap day comes last, in
// eras of 400 years or 146097 days. 1 January 1900 falls in year 1899: era 4, year 299, day 306,
// giving 584388 + 109513 - 719468 = -25567.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // (153 * month + 2) / 5 is the number of days before a month counted from March as 0: April is
    // 1 and gives 31. The -3 wraps as unsigned, which still yields m - 3.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of daysFromCivil. It takes days from 1 January 1970, so a caller holding days from
// 1900 adds epoch1900 first.
void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

const int64_t epoch1900 = daysFromCivil(1900, 1, 1);

const char* const monthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
// A NUL counts as blank, so text that carries its terminator or is padded with zero bytes is
// trimmed too.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\0'; }

std::string_view trimmed(const Value& v)
{
    std::string_view t(v.bytes, static_cast<size_t>(v.length));
    while (!t.empty() && isBlank(t.front()))
        t.remove_prefix(1);
    while (!t.empty() && isBlank(t.back()))
        t.remove_suffix(1);
    return t;
}

// ---- decoding sources ------------------------------------------------------

template <typename T>
T load(const void* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Fixed-size types need at least their size in length and ignore bytes beyond it; a null or short
// source gives COM_CONV_SYNTAX. Text is not parsed here, because whether it must be depends on the
// destination, which only convert knows.
int32_t decode(int type, const ComConvValue& src, Value& v)
{
    const auto* p = static_cast<const unsigned char*>(src.data);
    int32_t n = src.length;
    auto need = [&](int32_t bytes) { return p != nullptr && n >= bytes; };
    v.kind = kindOf(type);
    switch (type) {
    case COM_TINYINT_TYPE:
    case COM_BIT_TYPE:
        if (!need(1)) return COM_CONV_SYNTAX;
        v.mantissa = p[0];
        if (type == COM_BIT_TYPE) v.mantissa = p[0] != 0;
        return COM_CONV_SUCCEED;
    case COM_SMALLINT_TYPE:
        if (!need(2)) return COM_CONV_SYNTAX;
        v.mantissa = load<int16_t>(p);
        return COM_CONV_SUCCEED;
    case COM_INT_TYPE:
        if (!need(4)) return COM_CONV_SYNTAX;
        v.mantissa = load<int32_t>(p);
        return COM_CONV_SUCCEED;
    case COM_SMALLMONEY_TYPE:
        if (!need(4)) return COM_CONV_SYNTAX;
        v.mantissa = load<int32_t>(p);
        v.scale = 4;
        return COM_CONV_SUCCEED;
    case COM_MONEY_TYPE: {
        if (!need(8)) return COM_CONV_SYNTAX;
        int64_t high = load<int32_t>(p);
        uint32_t low = load<uint32_t>(p + 4);
        // The high half is signed and the low one unsigned, which also works for negatives:
        // -0.0001 is stored as -1 and 4294967295, and -1 * 2^32 + 4294967295 = -1.
        v.mantissa = static_cast<i128>(high) * (static_cast<i128>(1) << 32) + low;
        v.scale = 4;
        return COM_CONV_SUCCEED;
    }
    case COM_NUMERIC_TYPE:
    case COM_DECIMAL_TYPE: {
        if (!need(3)) return COM_CONV_SYNTAX;
        int precision = p[0], scale = p[1];
        int32_t bytes = com_numeric_bytes(precision);
        if (bytes == 0 || scale > precision || n < 2 + bytes) return COM_CONV_SYNTAX;
        u128 magnitude = 0;
        for (int32_t i = 1; i < bytes; ++i) {
            if (magnitude >> 120 != 0) return COM_CONV_OVERFLOW;
            magnitude = magnitude << 8 | p[2 + i];
        }
        // Sixteen magnitude bytes can hold more than 38 digits, and a larger mantissa would break
        // the limit that rescale and exactText count on.
        if (magnitude >= static_cast<u128>(pow10(maxDigits))) return COM_CONV_OVERFLOW;
        v.mantissa = p[2] != 0 ? -static_cast<i128>(magnitude) : static_cast<i128>(magnitude);
        v.scale = scale;
        return COM_CONV_SUCCEED;
    }
    case COM_REAL_TYPE:
        if (!need(4)) return COM_CONV_SYNTAX;
        v.number = load<float>(p);
        return COM_CONV_SUCCEED;
    case COM_FLOAT_TYPE:
        if (!need(8)) return COM_CONV_SYNTAX;
        v.number = load<double>(p);
        return COM_CONV_SUCCEED;
    case COM_DATETIME_TYPE:
        if (!need(8)) return COM_CONV_SYNTAX;
        v.days = load<int32_t>(p);
        v.ticks = load<uint32_t>(p + 4);
        return COM_CONV_SUCCEED;
    case COM_SMALLDATETIME_TYPE:
        if (!need(4)) return COM_CONV_SYNTAX;
        v.days = load<uint16_t>(p);
        v.ticks = static_cast<int64_t>(load<uint16_t>(p + 2)) * 60 * 300;
        return COM_CONV_SUCCEED;
    default:
        if (n < 0 || (n > 0 && p == nullptr)) return COM_CONV_SYNTAX;
        v.bytes = reinterpret_cast<const char*>(p);
        v.length = n;
        return COM_CONV_SUCCEED;
    }
}

// ---- parsing text ----------------------------------------------------------

int32_t parseApprox(std::string_view t, double& out)
{
    if (!t.empty() && t.front() == '+')
        t.remove_prefix(1);
    if (t.empty()) return COM_CONV_SYNTAX;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
    // The end is tested before the range, so trailing characters are a syntax error even after a
    // number that is too large: 1e400 overflows, while 1e400x is malformed.
    if (end != t.data() + t.size()) return COM_CONV_SYNTAX;
    if (ec == std::errc::result_out_of_range) return COM_CONV_OVERFLOW;
    return ec == std::errc() ? COM_CONV_SUCCEED : COM_CONV_SYNTAX;
}

int32_t parseExact(std::string_view t, Value& v)
{
    if (t.find_first_of("eE") != std::string_view::npos) {
        v.kind = Kind::approx;
        return parseApprox(t, v.number);
    }
    size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-'))
        negative = t[i++] == '-';
    i128 m = 0;
    int digits = 0, scale = 0;
    bool point = false, any = false;
    for (; i < t.size(); ++i) {
        char c = t[i];
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (!isDigit(c)) return COM_CONV_SYNTAX;
        any = true;
        // Leading zeros before the point use up none of the 38 digits. Zeros after it must count,
        // as each adds to scale: 0.05 ends as mantissa 5, scale 2.
        if (digits == 0 && c == '0' && !point)
            continue;
        if (digits >= maxDigits) {
            if (!point) return COM_CONV_OVERFLOW;
            continue; // fraction digits beyond 38 significant ones are dropped
        }
        m = m * 10 + (c - '0');
        ++digits;
        if (point) ++scale;
    }
    // Catches empty text, a lone sign and a lone point.
    if (!any) return COM_CONV_SYNTAX;
    v.kind = Kind::exact;
    v.mantissa = negative ? -m : m;
    v.scale = scale;
    return COM_CONV_SUCCEED;
}

// Takes at most maxLen digits and leaves i on the first character not taken. Callers pass 8 or
// less, which keeps out within an int. Without a digit, i does not move.
bool readNumber(std::string_view t, size_t& i, int maxLen, int& out)
{
    size_t start = i;
    out = 0;
    while (i < t.size() && isDigit(t[i]) && static_cast<int>(i - start) < maxLen)
        out = out * 10 + (t[i++] - '0');
    return i > start;
}

void skipBlanks(std::string_view t, size_t& i)
{
    while (i < t.size() && isBlank(t[i]))
        ++i;
}

// hh:mm[:ss[.fff]][AM|PM], from position i to the end.
int32_t parseTime(std::string_view t, size_t& i, int64_t& ticks)
{
    // Parts that the text leaves out stay zero. 1:30:15.5PM is hour 13 with 500 milliseconds:
    // 48615 * 300 + 150 = 14584650 ticks.
    int hour = 0, minute = 0, second = 0, millis = 0;
    if (!readNumber(t, i, 2, hour)) return COM_CONV_SYNTAX;
    bool colon = i < t.size() && t[i] == ':';
    if (colon) {
        ++i;
        if (!readNumber(t, i, 2, minute)) return COM_CONV_SYNTAX;
        if (i < t.size() && t[i] == ':') {
            ++i;
            if (!readNumber(t, i, 2, second)) return COM_CONV_SYNTAX;
            if (i < t.size() && (t[i] == '.' || t[i] == ':')) {
                ++i;
                size_t start = i;
                int fraction = 0;
                if (!readNumber(t, i, 3, fraction)) return COM_CONV_SYNTAX;
                // The digits are a decimal fraction, so .5 means 500 and .05 means 50. Digits
                // after the third are skipped without rounding.
                for (size_t k = i - start; k < 3; ++k)
                    fraction *= 10;
                millis = fraction;
                while (i < t.size() && isDigit(t[i]))
                    ++i;
            }
        }
    }
    skipBlanks(t, i);
    // 12AM becomes hour 0 and 12PM stays 12. The marker also lets an hour stand alone: 3PM is a
    // time, while a bare 3 is not.
    if (i + 2 <= t.size() && asciiLower(t[i + 1]) == 'm' &&
        (asciiLower(t[i]) == 'a' || asciiLower(t[i]) == 'p')) {
        if (hour < 1 || hour > 12) return COM_CONV_SYNTAX;
        bool pm = asciiLower(t[i]) == 'p';
        hour = hour % 12 + (pm ? 12 : 0);
        i += 2;
    } else if (!colon) {
        return COM_CONV_SYNTAX;
    }
    if (hour > 23 || minute > 59 || second > 59) return COM_CONV_SYNTAX;
    // Milliseconds round to the nearest tick. .999 gives 300 ticks, a full second, so 23:59:59.999
    // comes out as exactly ticksPerDay, which encodeDate carries into the next day.
    ticks = ((static_cast<int64_t>(hour) * 60 + minute) * 60 + second) * 300 +
            (static_cast<int64_t>(millis) * 300 + 500) / 1000;
    return COM_CONV_SUCCEED;
}

bool validDate(int y, int m, int d)
{
    static const int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= lengths[m - 1] + (m == 2 && leap ? 1 : 0);
}

// Accepts a month name with day and year, yyyymmdd, year-month-day, month-day-year, or a time
// alone; a date may be followed by a time and otherwise means midnight. The text must be trimmed
// already. v is written only on success.
int32_t parseDate(std::string_view t, Value& v)
{
    size_t i = 0;
    int y = 1900, m = 1, d = 1;
    bool haveDate = true;
    if (t.size() >= 3 && !isDigit(t[0])) {
        int month = -1;
        for (int k = 0; k < 12; ++k)
            if (asciiLower(t[0]) == asciiLower(monthNames[k][0]) &&
                asciiLower(t[1]) == asciiLower(monthNames[k][1]) &&
                asciiLower(t[2]) == asciiLower(monthNames[k][2]))
                month = k + 1;
        if (month < 0) return COM_CONV_SYNTAX;
        i = 3;
        while (i < t.size() && !isDigit(t[i]) && !isBlank(t[i]))
            ++i; // the rest of a spelt-out month name
        m = month;
        skipBlanks(t, i);
        if (!readNumber(t, i, 2, d)) return COM_CONV_SYNTAX;
        if (i < t.size() && t[i] == ',') ++i;
        skipBlanks(t, i);
        if (!readNumber(t, i, 4, y)) return COM_CONV_SYNTAX;
    } else {
        size_t start = i;
        int first = 0;
        if (!readNumber(t, i, 8, first)) return COM_CONV_SYNTAX;
        // The count of leading digits picks the form. The separator tests must come before the
        // plain test for one or two digits, or 1/5/2024 would be taken for a time.
        size_t width = i - start;
        if (width == 8) {
            y = first / 10000, m = first / 100 % 100, d = first % 100;
        } else if (width == 4 && i < t.size() && (t[i] == '-' || t[i] == '/' || t[i] == '.')) {
            char sep = t[i++];
            y = first;
            if (!readNumber(t, i, 2, m) || i >= t.size() || t[i++] != sep ||
                !readNumber(t, i, 2, d))
                return COM_CONV_SYNTAX;
        } else if (width <= 2 && i < t.size() && (t[i] == '/' || t[i] == '-' || t[i] == '.')) {
            char sep = t[i++];
            m = first;
            if (!readNumber(t, i, 2, d) || i >= t.size() || t[i++] != sep ||
                !readNumber(t, i, 4, y))
                return COM_CONV_SYNTAX;
        } else if (width <= 2) {
            haveDate = false; // a time alone: 1 January 1900
            // Goes back to the first digit, since the number just read is the hour. The date keeps
            // its initial values, which give day 0.
            i = start;
        } else {
            return COM_CONV_SYNTAX;
        }
    }
    if (haveDate && !validDate(y, m, d)) return COM_CONV_SYNTAX;
    int64_t ticks = 0;
    skipBlanks(t, i);
    if (i < t.size() && (t[i] == 'T' || t[i] == 't')) ++i;
    if (i < t.size()) {
        int32_t r = parseTime(t, i, ticks);
        if (r != COM_CONV_SUCCEED) return r;
        skipBlanks(t, i);
        if (i != t.size()) return COM_CONV_SYNTAX;
    }
    v.kind = Kind::date;
    v.days = daysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)) - epoch1900;
    v.ticks = ticks;
    return COM_CONV_SUCCEED;
}

// ---- encoding destinations -------------------------------------------------

int32_t toExact(const Value& v, i128& m, int& scale)
{
    // An exact value passes through unchanged. For a double, refusing infinity, NaN and anything
    // from 1e38 up keeps the later cast to i128 in range.
    if (v.kind == Kind::exact) {
        m = v.mantissa;
        scale = v.scale;
        return COM_CONV_SUCCEED;
    }
    if (!std::isfinite(v.number) || std::fabs(v.number) >= 1e38) return COM_CONV_OVERFLOW;
    // Keep as many fraction digits as the double's 17 significant ones allow.
    int fraction = 0;
    long double magnitude = std::fabs(static_cast<long double>(v.number));
    // 1.5 reaches the limit of 17 fraction digits and becomes 150000000000000000 at scale 17;
    // 12345 stops at 16, where it passes 10^20. Values of 10^20 and more keep scale 0.
    while (fraction < 17 && magnitude < 1e20L) {
        magnitude *= 10;
        ++fraction;
    }
    long double scaled = std::round(static_cast<long double>(v.number) *
                                    std::pow(10.0L, static_cast<long double>(fraction)));
    m = static_cast<i128>(scaled);
    scale = fraction;
    return COM_CONV_SUCCEED;
}

double toApprox(const Value& v)
{
    if (v.kind == Kind::approx) return v.number;
    return static_cast<double>(static_cast<long double>(v.mantissa) /
                               std::pow(10.0L, static_cast<long double>(v.scale)));
}

template <typename T>
void store(void* p, T value)
{
    std::memcpy(p, &value, sizeof value);
}

// Checks the room and sets the length in one step. The fixed-size encoders call it after their
// range checks and before storing, so a failed conversion leaves the destination as it was.
int32_t fit(ComConvValue& dst, int32_t bytes)
{
    if (dst.data == nullptr || dst.maxLength < bytes) return COM_CONV_OVERFLOW;
    dst.length = bytes;
    return COM_CONV_SUCCEED;
}

int32_t encodeExact(int type, const Value& v, ComConvValue& dst)
{
    i128 m = 0;
    int scale = 0;
    int32_t r = toExact(v, m, scale);
    if (r != COM_CONV_SUCCEED) return r;
    switch (type) {
    // Tests the value before any fraction is dropped, so 0.5 becomes 1 here although it becomes 0
    // as an int.
    case COM_BIT_TYPE:
        if ((r = fit(dst, 1)) != COM_CONV_SUCCEED) return r;
        static_cast<unsigned char*>(dst.data)[0] = m != 0;
        return r;
    case COM_TINYINT_TYPE:
    case COM_SMALLINT_TYPE:
    case COM_INT_TYPE: {
        // Integers drop the fraction: 2.9 becomes 2 and -2.9 becomes -2. The result needs no test,
        // as scale is never negative and so no digits are added.
        rescale(m, scale, 0, true);
        i128 low = type == COM_TINYINT_TYPE ? 0 : type == COM_SMALLINT_TYPE ? INT16_MIN : INT32_MIN;
        i128 high = type == COM_TINYINT_TYPE ? 255 : type == COM_SMALLINT_TYPE ? INT16_MAX : INT32_MAX;
        if (m < low || m > high) return COM_CONV_OVERFLOW;
        int32_t bytes = type == COM_TINYINT_TYPE ? 1 : type == COM_SMALLINT_TYPE ? 2 : 4;
        if ((r = fit(dst, bytes)) != COM_CONV_SUCCEED) return r;
        if (bytes == 1) store(dst.data, static_cast<uint8_t>(m));
        else if (bytes == 2) store(dst.data, static_cast<int16_t>(m));
        else store(dst.data, static_cast<int32_t>(m));
        return r;
    }
    case COM_SMALLMONEY_TYPE:
    case COM_MONEY_TYPE: {
        if (!rescale(m, scale, 4, false)) return COM_CONV_OVERFLOW;
        if (type == COM_SMALLMONEY_TYPE) {
            if (m < INT32_MIN || m > INT32_MAX) return COM_CONV_OVERFLOW;
            if ((r = fit(dst, 4)) != COM_CONV_SUCCEED) return r;
            store(dst.data, static_cast<int32_t>(m));
            return r;
        }
        if (m < INT64_MIN || m > INT64_MAX) return COM_CONV_OVERFLOW;
        if ((r = fit(dst, 8)) != COM_CONV_SUCCEED) return r;
        int64_t whole = static_cast<int64_t>(m);
        auto* p = static_cast<unsigned char*>(dst.data);
        store(p, static_cast<int32_t>(whole >> 32));
        store(p + 4, static_cast<uint32_t>(whole & 0xFFFFFFFF));
        return r;
    }
    default: { // numeric and decimal
        int precision = dst.precision, targetScale = dst.scale;
        int32_t bytes = com_numeric_bytes(precision);
        if (bytes == 0 || targetScale < 0 || targetScale > precision) return COM_CONV_OVERFLOW;
        if (!rescale(m, scale, targetScale, false)) return COM_CONV_OVERFLOW;
        // rescale guards only the 38-digit limit. The destination's precision is tested after
        // rounding, which can add a digit: 99.96 for precision 3, scale 1 becomes 1000, four
        // digits, and overflows.
        if (m != 0 && digitCount(m) > precision) return COM_CONV_OVERFLOW;
        if ((r = fit(dst, 2 + bytes)) != COM_CONV_SUCCEED) return r;
        auto* p = static_cast<unsigned char*>(dst.data);
        p[0] = static_cast<unsigned char>(precision);
        p[1] = static_cast<unsigned char>(targetScale);
        p[2] = m < 0;
        u128 magnitude = m < 0 ? static_cast<u128>(-m) : static_cast<u128>(m);
        // Fills from the last byte down. 123.45 with precision 5, scale 2 is 12345 or 0x3039; with
        // 4 bytes for sign and magnitude the output is 5, 2, 0, 0, 0x30, 0x39.
        for (int32_t i = bytes - 1; i >= 1; --i) {
            p[2 + i] = static_cast<unsigned char>(magnitude & 0xFF);
            magnitude >>= 8;
        }
        return r;
    }
    }
}

int32_t encodeApprox(int type, const Value& v, ComConvValue& dst)
{
    double d = toApprox(v);
    int32_t r;
    if (type == COM_REAL_TYPE) {
        if (std::isfinite(d) && std::fabs(d) > FLT_MAX) return COM_CONV_OVERFLOW;
        if ((r = fit(dst, 4)) != COM_CONV_SUCCEED) return r;
        store(dst.data, static_cast<float>(d));
        return r;
    }
    if ((r = fit(dst, 8)) != COM_CONV_SUCCEED) return r;
    store(dst.data, d);
    return r;
}

int32_t encodeDate(int type, const Value& v, ComConvValue& dst)
{
    int64_t days = v.days, ticks = v.ticks;
    int32_t r;
    if (type == COM_SMALLDATETIME_TYPE) {
        // A minute is 18000 ticks. 12:00:30 is 9000 ticks past the minute and becomes 12:01;
        // 23:59:30 becomes minute 1440, which turns into minute 0 of the following day.
        int64_t minutes = (ticks + 9000) / 18000; // nearest minute, a half rounding up
        if (minutes >= 24 * 60) {
            minutes -= 24 * 60;
            ++days;
        }
        if (days < 0 || days > UINT16_MAX) return COM_CONV_OVERFLOW;
        if ((r = fit(dst, 4)) != COM_CONV_SUCCEED) return r;
        auto* p = static_cast<unsigned char*>(dst.data);
        store(p, static_cast<uint16_t>(days));
        store(p + 2, static_cast<uint16_t>(minutes));
        return r;
    }
    // Takes up the full day that parseTime can return. It has to precede the range check, so that
    // a carry out of 31 December 9999 overflows instead of being stored.
    if (ticks >= ticksPerDay) {
        ticks -= ticksPerDay;
        ++days;
    }
    if (days < daysFromCivil(1753, 1, 1) - epoch1900 || days > daysFromCivil(9999, 12, 31) - epoch1900)
        return COM_CONV_OVERFLOW;
    if ((r = fit(dst, 8)) != COM_CONV_SUCCEED) return r;
    auto* p = static_cast<unsigned char*>(dst.data);
    store(p, static_cast<int32_t>(days));
    store(p + 4, static_cast<uint32_t>(ticks));
    return r;
}

// Writes into a small text buffer, then copies it out.
struct Text {
    // The longest number written here has 39 digits, a sign and a point. put silently drops
    // whatever would go past the end.
    char data[96];
    int length = 0;
    void put(char c) { if (length < static_cast<int>(sizeof data)) data[length++] = c; }
    void put(std::string_view s) { for (char c : s) put(c); }
    void number(int64_t n, int width, char pad)
    {
        char digits[24];
        auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
        (void)ec;
        for (int k = static_cast<int>(end - digits); k < width; ++k) put(pad);
        put(std::string_view(digits, static_cast<size_t>(end - digits)));
    }
};

void exactText(i128 m, int scale, Text& out)
{
    if (m < 0) out.put('-');
    u128 u = m < 0 ? static_cast<u128>(-m) : static_cast<u128>(m);
    char digits[48];
    int n = 0;
    // Collects digits from the last one up until there is one more than scale, so a digit always
    // precedes the point. 5 at scale 2 gives 5, 0, 0 and is written as 0.05. Trailing zeros stay:
    // money of 12.5 is 12.5000.
    do {
        digits[n++] = static_cast<char>('0' + static_cast<int>(u % 10));
        u /= 10;
    } while (u != 0 || n <= scale);
    for (int k = n - 1; k >= 0; --k) {
        out.put(digits[k]);
        if (k == scale && scale > 0) out.put('.');
    }
}

// Writes the form Jan  5 2024  3:07PM, with day and hour padded by blanks. Seconds are dropped,
// not rounded.
void dateText(int64_t days, int64_t ticks, Text& out)
{
    int64_t y;
    unsigned m, d;
    civilFromDays(days + epoch1900, y, m, d);
    int64_t minutes = ticks / 18000;
    int64_t hour = minutes / 60, minute = minutes % 60;
    out.put(monthNames[m - 1]);
    out.put(' ');
    out.number(d, 2, ' ');
    out.put(' ');
    out.number(y, 4, '0');
    out.put(' ');
    out.number(hour % 12 == 0 ? 12 : hour % 12, 2, ' ');
    out.put(':');
    out.number(minute, 2, '0');
    out.put(hour < 12 ? "AM" : "PM");
}

// pad also tells the sort of destination: a blank pairs with COM_FMT_FIXED_CHAR, a zero byte with
// COM_FMT_FIXED_BINARY, and a format of the other sort adds nothing. After padding, the reported
// length is maxLength.
int32_t putBytes(ComConvValue& dst, const char* bytes, int32_t length, char pad)
{
    if (dst.data == nullptr || length > dst.maxLength) return COM_CONV_OVERFLOW;
    if (length > 0) std::memcpy(dst.data, bytes, static_cast<size_t>(length));
    dst.length = length;
    if ((pad == ' ' && dst.format == COM_FMT_FIXED_CHAR) ||
        (pad == '\0' && dst.format == COM_FMT_FIXED_BINARY)) {
        std::memset(static_cast<char*>(dst.data) + length, pad,
                    static_cast<size_t>(dst.maxLength - length));
        dst.length = dst.maxLength;
    }
    return COM_CONV_SUCCEED;
}

const char hexDigits[] = "0123456789abcdef";

int32_t encodeText(int srcType, const ComConvValue& src, const Value& v, ComConvValue& dst)
{
    Text out;
    switch (v.kind) {
    case Kind::text: return putBytes(dst, v.bytes, v.length, ' ');
    case Kind::exact: exactText(v.mantissa, v.scale, out); break;
    // std::to_chars gives the shortest digits that read back as the same value. A real is narrowed
    // to float first, or 0.1 would come out as 0.10000000149011612.
    case Kind::approx: {
        auto [end, ec] = srcType == COM_REAL_TYPE
                             ? std::to_chars(out.data, out.data + sizeof out.data,
                                             static_cast<float>(v.number))
                             : std::to_chars(out.data, out.data + sizeof out.data, v.number);
        (void)ec;
        out.length = static_cast<int>(end - out.data);
        break;
    }
    case Kind::date: dateText(v.days, v.ticks, out); break;
    case Kind::bytes: {
        // Each byte becomes two lowercase digits without a 0x prefix. The product is taken in 64
        // bits, because doubling a large length would overflow an int32_t.
        if (dst.data == nullptr || static_cast<int64_t>(v.length) * 2 > dst.maxLength)
            return COM_CONV_OVERFLOW;
        auto* p = static_cast<char*>(dst.data);
        for (int32_t i = 0; i < v.length; ++i) {
            auto b = static_cast<unsigned char>(v.bytes[i]);
            p[2 * i] = hexDigits[b >> 4];
            p[2 * i + 1] = hexDigits[b & 0xF];
        }
        return putBytes(dst, p, v.length * 2, ' ');
    }
    case Kind::none: return COM_CONV_SYNTAX;
    }
    (void)src;
    return putBytes(dst, out.data, out.length, ' ');
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    c = asciiLower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

int32_t encodeBytes(const ComConvValue& src, const Value& v, ComConvValue& dst)
{
    if (v.kind == Kind::bytes) return putBytes(dst, v.bytes, v.length, '\0');
    // Numbers and dates are copied in their source layout, all src.length bytes; the decoded Value
    // is not used.
    if (v.kind != Kind::text) // a fixed value's own bytes
        return putBytes(dst, static_cast<const char*>(src.data), src.length, '\0');
    // Text is read as hex digits, with or without 0x. An odd count gets a zero in front: 0xABC
    // takes (3 + 1) / 2 = 2 bytes, 0x0A and 0xBC.
    std::string_view t = trimmed(v);
    if (t.size() >= 2 && t[0] == '0' && asciiLower(t[1]) == 'x') t.remove_prefix(2);
    int32_t length = static_cast<int32_t>((t.size() + 1) / 2);
    if (dst.data == nullptr || length > dst.maxLength) return COM_CONV_OVERFLOW;
    auto* p = static_cast<unsigned char*>(dst.data);
    size_t k = 0;
    for (int32_t i = 0; i < length; ++i) {
        int high = 0;
        if (i > 0 || t.size() % 2 == 0) high = hexValue(t[k++]);
        int low = hexValue(t[k++]);
        if (high < 0 || low < 0) return COM_CONV_SYNTAX;
        p[i] = static_cast<unsigned char>(high << 4 | low);
    }
    dst.length = length;
    if (dst.format == COM_FMT_FIXED_BINARY) {
        std::memset(p + length, 0, static_cast<size_t>(dst.maxLength - length));
        dst.length = dst.maxLength;
    }
    return COM_CONV_SUCCEED;
}

// Decodes, parses when a text source goes to a number or date, then encodes by the destination's
// kind. The parsers overwrite v.kind, so the encoders see the parsed form. For text and bytes
// destinations the source text stays unparsed.
int32_t convert(int srcType, const ComConvValue* src, int dstType, ComConvValue* dst)
{
    if (src == nullptr || dst == nullptr) return COM_CONV_SYNTAX;
    Value v;
    int32_t r = decode(srcType, *src, v);
    if (r != COM_CONV_SUCCEED) return r;
    Kind to = kindOf(dstType);
    if (v.kind == Kind::text && to != Kind::text && to != Kind::bytes) {
        std::string_view t = trimmed(v);
        r = to == Kind::date ? parseDate(t, v) : parseExact(t, v);
        if (r != COM_CONV_SUCCEED) return r;
    }
    switch (to) {
    case Kind::exact: return encodeExact(dstType, v, *dst);
    case Kind::approx: return encodeApprox(dstType, v, *dst);
    case Kind::date: return encodeDate(dstType, v, *dst);
    case Kind::text: return encodeText(srcType, *src, v, *dst);
    case Kind::bytes: return encodeBytes(*src, v, *dst);
    case Kind::none: break;
    }
    return COM_CONV_SYNTAX;
}

template <int Src, int Dst>
int32_t route(const ComConvValue* src, ComConvValue* dst)
{
    return convert(Src, src, Dst, dst);
}

// Rows are sources and columns destinations: entry 202 is 202 / 23 = 8 and 202 % 23 = 18, int to
// varchar. com_conv_func must compute its index the same way.
template <size_t... I>
constexpr std::array<ComConvRoutine, sizeof...(I)> routes(std::index_sequence<I...>)
{
    return {&route<static_cast<int>(I / typeCount), static_cast<int>(I % typeCount)>...};
}

// Holds a routine for all 529 pairs, including those that supported refuses, so it must be asked
// before the table is read.
constexpr auto routeTable = routes(std::make_index_sequence<typeCount * typeCount>());

} // namespace

// A table, because the size does not grow evenly: 9 digits fit in 4 magnitude bytes, as 999999999
// is below 2^32, while 10 digits take 5. decode and encodeExact treat 0 as a refusal.
extern "C" VRN_EXPORT int32_t com_numeric_bytes(int32_t precision)
{
    static const int32_t bytes[39] = {0,  2,  2,  3,  3,  4,  4,  4,  5,  5,  6,  6,  6,
                                      7,  7,  8,  8,  9,  9,  9,  10, 10, 11, 11, 11, 12,
                                      12, 13, 13, 14, 14, 14, 15, 15, 16, 16, 16, 17, 17};
    return precision >= 1 && precision <= 38 ? bytes[precision] : 0;
}

// The range check comes before the table is indexed, as only numbers from 0 to 22 have a row and
// column. Callers must test for null.
extern "C" VRN_EXPORT ComConvRoutine com_conv_func(void* context, int32_t srcType, int32_t dstType)
{
    (void)context;
    if (srcType < 0 || srcType >= typeCount || dstType < 0 || dstType >= typeCount ||
        !supported(srcType, dstType))
        return nullptr;
    return routeTable[static_cast<size_t>(srcType * typeCount + dstType)];
}
