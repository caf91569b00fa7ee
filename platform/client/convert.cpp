// Value conversion (cs_convert) and date cracking (cs_dt_crack). Values go
// through one of a few neutral forms: an exact decimal (sign, magnitude up
// to 38 digits, scale), a double, text, bytes or a date and time.
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "platform/client/contextstate.h"
#include "platform/client/supportlibrary.h"
#include "platform/protocol/values.h"
#include "platform/vrnexport.h"

using kesproto::numericWireBytes;
using u128 = unsigned __int128;

namespace {

// Ten to this power still fits in a u128, which ends near 3.4 * 10^38, so pow10(kMaxDigits) does
// not wrap.
constexpr int kMaxDigits = 38;

// n must not go above 38, as 10^39 no longer fits in 128 bits. The callers check a precision
// against kMaxDigits before passing it.
u128 pow10(int n) {
    u128 v = 1;
    for (int i = 0; i < n; ++i) v *= 10;
    return v;
}

// The value is magnitude / 10^scale with the sign kept apart, so -12.50 is {true, 1250, 2}.
// parseExact and decodeSource yield a scale of zero or more, and the loops that count the scale
// down to zero rely on it.
struct Exact {
    bool negative = false;
    u128 magnitude = 0;
    int scale = 0;
};

// Both date types pass through this form; the minutes of the small one are widened to ticks.
struct Stamp {
    int32_t days = 0;
    uint32_t ticks = 0; // 1/300 s
};

enum class Kind { Exact, Float, Text, Bytes, Stamp };

// kind tells which field holds the value; the others keep their defaults. Because kind starts as
// Exact, the integer, money and numeric cases of decodeSource fill in just the exact part.
struct Value {
    Kind kind = Kind::Exact;
    Exact exact;
    double real = 0;
    std::string bytes; // text or binary
    Stamp stamp;
};

// cs_convert turns these into messages: Overflow into 20, Syntax into 26, Impossible into 24.
enum class Fault { None, Overflow, Syntax, Impossible };

// Text to an exact decimal: blanks around, a sign, digits with one point,
// and an exponent.
Fault parseExact(const std::string& text, Exact& out) {
    // "-1.50e1" runs through as sign, m = 150 and scale = 2, then the exponent lowers the scale to
    // 1, giving -15.0. On failure out may already hold a sign, but no digits.
    size_t i = 0, n = text.size();
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (i < n && blank(text[i])) ++i;
    while (n > i && blank(text[n - 1])) --n;
    if (i < n && (text[i] == '+' || text[i] == '-')) out.negative = text[i++] == '-';
    bool digits = false, point = false;
    int significant = 0;
    int scale = 0;
    u128 m = 0;
    for (; i < n; ++i) {
        char c = text[i];
        if (c >= '0' && c <= '9') {
            digits = true;
            // Leading zeros do not use up the 38 digits, but after the point they still move the
            // scale: "0.005" ends as m = 5, scale = 3.
            if (m == 0 && c == '0') {
                if (point) ++scale;
                continue;
            }
            if (significant == kMaxDigits) {
                // Digits past 38: an overflow before the point, dropped after it.
                if (!point) return Fault::Overflow;
                continue;
            }
            m = m * 10 + u128(c - '0');
            ++significant;
            if (point) ++scale;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    // Catches empty and blank text as well as a lone sign or point.
    if (!digits) return Fault::Syntax;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negativeExponent = false;
        if (i < n && (text[i] == '+' || text[i] == '-')) negativeExponent = text[i++] == '-';
        int e = 0;
        bool any = false;
        for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
            any = true;
            // The cap keeps e from overflowing an int. It ends at 99999 at the most, and reading
            // on consumes the remaining digits so that the check for leftovers still works.
            if (e < 10000) e = e * 10 + (text[i] - '0');
        }
        if (!any) return Fault::Syntax;
        scale += negativeExponent ? e : -e;
    }
    // Anything left over, such as a second point or a letter, makes the whole text invalid; no
    // leading part is accepted.
    if (i != n) return Fault::Syntax;
    // A negative scale stands for zeros not yet written out: "12e3" arrives as m = 12, scale = -3
    // and leaves as 12000, scale 0. Later code needs a scale of zero or more.
    while (scale < 0) {
        // Tested before the multiplication, so m cannot wrap around.
        if (m > pow10(kMaxDigits) / 10) return m == 0 ? Fault::None : Fault::Overflow;
        m *= 10;
        ++scale;
    }
    if (scale > 2 * kMaxDigits) {
        // Nothing of it survives any target scale.
        m = 0;
        scale = 0;
    }
    out.magnitude = m;
    out.scale = scale;
    if (m == 0) out.negative = false;
    return Fault::None;
}

// To the given scale, rounding half away from zero.
Fault rescale(Exact& e, int scale) {
    // Digits are dropped at most 18 at a time, and only the last step rounds. Earlier steps may
    // simply cut, since the first dropped digit, which decides the half, lies in the last step.
    // 1.25 to scale 1 gives q = 12, r = 5 and so 13; as the sign is apart, -1.25 becomes -1.3.
    while (e.scale > scale) {
        int step = e.scale - scale > 18 ? 18 : e.scale - scale;
        u128 d = pow10(step);
        u128 q = e.magnitude / d, r = e.magnitude % d;
        if (step == e.scale - scale && r * 2 >= d) ++q;
        e.magnitude = q;
        e.scale -= step;
    }
    while (e.scale < scale) {
        // Guards the 128 bits only; a limit on digits is for the caller to check, as the numeric
        // case of encodeTarget does.
        if (e.magnitude > (~u128(0)) / 10) return Fault::Overflow;
        e.magnitude *= 10;
        ++e.scale;
    }
    // A small negative value can round to nothing, as -0.00001 does at scale 4, and zero carries
    // no sign.
    if (e.magnitude == 0) e.negative = false;
    return Fault::None;
}

std::string exactText(Exact e) {
    std::string digits;
    u128 m = e.magnitude;
    // The loop runs at least once, so zero prints as "0" and not as empty text.
    do {
        digits.insert(digits.begin(), char('0' + int(m % 10)));
        m /= 10;
    } while (m > 0);
    if (e.scale > 0) {
        // Zeros are put in front until one digit stands before the point: magnitude 5 at scale 2
        // becomes "005" and then "0.05".
        if (int(digits.size()) <= e.scale) digits.insert(0, size_t(e.scale + 1 - digits.size()), '0');
        digits.insert(digits.size() - size_t(e.scale), 1, '.');
    }
    if (e.negative) digits.insert(digits.begin(), '-');
    return digits;
}

// Goes through the shortest text that reads back as the same double, so 0.1 becomes magnitude 1,
// scale 1 and not its long binary expansion. Infinities, NaN and values too large for parseExact
// give false, which asExact reports as an overflow.
bool exactFromDouble(double d, Exact& out) {
    if (!std::isfinite(d)) return false;
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    return parseExact(std::string(buf, r.ptr), out) == Fault::None;
}

double doubleFromExact(const Exact& e) {
    long double v = (long double)e.magnitude;
    for (int i = 0; i < e.scale; ++i) v /= 10;
    return double(e.negative ? -v : v);
}

// Gives text such as "Jan  5 1999  3:07PM": day and hour are padded with blanks, year and minute
// with zeros. Seconds and ticks are cut off, not rounded.
std::string stampText(const Stamp& s) {
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    int y, m, d;
    kesproto::civilFromDays(s.days, y, m, d);
    uint32_t minutes = s.ticks / (300 * 60);
    int hour = int(minutes / 60), minute = int(minutes % 60);
    const char* half = hour < 12 ? "AM" : "PM";
    // Hours 0 and 12 both show as 12, so 0:05 is 12:05AM and 12:05 is 12:05PM.
    int h12 = hour % 12 == 0 ? 12 : hour % 12;
    char out[40];
    char* p = out;
    auto put = [&p](const char* t) {
        while (*t) *p++ = *t++;
    };
    auto num = [&p](int v, int width, char fill) {
        char b[12];
        auto r = std::to_chars(b, b + sizeof b, v);
        for (int i = int(r.ptr - b); i < width; ++i) *p++ = fill;
        for (char* q = b; q < r.ptr; ++q) *p++ = *q;
    };
    put(months[m - 1]);
    *p++ = ' ';
    num(d, 2, ' ');
    *p++ = ' ';
    num(y, 4, '0');
    *p++ = ' ';
    num(h12, 2, ' ');
    *p++ = ':';
    num(minute, 2, '0');
    put(half);
    return std::string(out, p);
}

// Copies instead of casting the pointer, as the caller's buffer need not be aligned for T.
template <class T> T readAs(const void* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Copies the source into v, so the source buffer is not read again once encoding starts. For the
// fixed-size types maxLength is not consulted: p must point to the full width of the type.
Fault decodeSource(const ClientDataFormat& f, const uint8_t* p, Value& v) {
    switch (f.datatype) {
    case VC_CHAR_TYPE:
    case VC_VARCHAR_TYPE:
    case VC_TEXT_TYPE:
    case VC_SENSITIVITY_TYPE:
    case VC_BOUNDARY_TYPE: {
        // Text is either counted by maxLength or, with VC_NULLTERM or a negative length, must end
        // in a zero byte.
        size_t n = f.maxLength == VC_NULLTERM || f.maxLength < 0
                       ? std::strlen(reinterpret_cast<const char*>(p))
                       : size_t(f.maxLength);
        v.kind = Kind::Text;
        v.bytes.assign(reinterpret_cast<const char*>(p), n);
        return Fault::None;
    }
    case VC_BINARY_TYPE:
    case VC_VARBINARY_TYPE:
    case VC_IMAGE_TYPE:
        if (f.maxLength < 0) return Fault::Impossible;
        v.kind = Kind::Bytes;
        v.bytes.assign(reinterpret_cast<const char*>(p), size_t(f.maxLength));
        return Fault::None;
    case VC_TINYINT_TYPE:
    case VC_BIT_TYPE:
        v.exact.magnitude = p[0];
        return Fault::None;
    case VC_SMALLINT_TYPE:
    case VC_INT_TYPE: {
        // Widened to 64 bits so that negating the lowest int, -2147483648, does not overflow.
        int64_t i = f.datatype == VC_SMALLINT_TYPE ? readAs<int16_t>(p) : readAs<int32_t>(p);
        v.exact.negative = i < 0;
        v.exact.magnitude = u128(i < 0 ? -i : i);
        return Fault::None;
    }
    case VC_REAL_TYPE:
        v.kind = Kind::Float;
        v.real = readAs<float>(p);
        return Fault::None;
    case VC_FLOAT_TYPE:
        v.kind = Kind::Float;
        v.real = readAs<double>(p);
        return Fault::None;
    case VC_MONEY_TYPE:
    case VC_SMALLMONEY_TYPE: {
        int64_t i;
        if (f.datatype == VC_MONEY_TYPE) {
            ClientMoney m = readAs<ClientMoney>(p);
            // The halves join into one signed count of 1/10000 units: high = 1, low = 0 gives
            // 4294967296, that is 429496.7296.
            i = int64_t((uint64_t(uint32_t(m.high)) << 32) | m.low);
        } else {
            i = readAs<int32_t>(p);
        }
        v.exact.negative = i < 0;
        // The lowest 64-bit value has no positive counterpart, so one is added before negating and
        // given back afterwards in 128 bits.
        v.exact.magnitude = i < 0 ? u128(-(i + 1)) + 1 : u128(i);
        v.exact.scale = 4;
        return Fault::None;
    }
    case VC_NUMERIC_TYPE:
    case VC_DECIMAL_TYPE: {
        int precision = p[0], scale = p[1];
        // Must come before the byte count and pow10 below, which both depend on a precision from 1
        // to 38.
        if (precision < 1 || precision > kMaxDigits || scale > precision) return Fault::Syntax;
        size_t bytes = numericWireBytes(precision) - 1;
        u128 m = 0;
        // The magnitude follows the precision, scale and sign bytes, most significant byte first:
        // 01 2C reads as 300.
        for (size_t i = 0; i < bytes; ++i) m = (m << 8) | p[3 + i];
        v.exact.negative = p[2] != 0 && m != 0;
        v.exact.magnitude = m;
        v.exact.scale = scale;
        // The bytes can hold more than the declared digits allow: with precision 2 the largest
        // magnitude is 99, and 100 is refused.
        return m >= pow10(precision) ? Fault::Overflow : Fault::None;
    }
    case VC_DATETIME_TYPE: {
        ClientDateTime d = readAs<ClientDateTime>(p);
        v.kind = Kind::Stamp;
        v.stamp = {d.days, d.ticks};
        return Fault::None;
    }
    case VC_SMALLDATETIME_TYPE: {
        ClientSmallDateTime d = readAs<ClientSmallDateTime>(p);
        v.kind = Kind::Stamp;
        // Minutes to ticks of 1/300 s: 90 minutes become 1620000.
        v.stamp = {d.days, uint32_t(d.minutes) * 60 * 300};
        return Fault::None;
    }
    default:
        return Fault::Impossible;
    }
}

// Any numeric source as an exact decimal; text is parsed.
Fault asExact(const Value& v, Exact& e) {
    switch (v.kind) {
    case Kind::Exact:
        e = v.exact;
        return Fault::None;
    case Kind::Float:
        return exactFromDouble(v.real, e) ? Fault::None : Fault::Overflow;
    case Kind::Text:
        return parseExact(v.bytes, e);
    default:
        return Fault::Impossible;
    }
}

// Carries the caller's format and buffer down to the put functions, and the written length and
// truncation mark back up to cs_convert. It owns neither format nor buffer.
struct Target {
    const ClientDataFormat& f;
    uint8_t* out;
    int32_t length = 0;
    bool truncated = false;
};

// Stores the whole part of v if it lies within low and high. The width must be 1, 2 or 4, and out
// must have room for it.
Fault putInteger(const Value& v, Target& t, int64_t low, int64_t high, size_t width) {
    Exact e;
    Fault fault = asExact(v, e);
    if (fault != Fault::None) return fault;
    // Towards zero, as integers take the whole part.
    while (e.scale > 0) {
        e.magnitude /= 10;
        --e.scale;
    }
    if (e.magnitude > u128(uint64_t(1) << 63)) return Fault::Overflow;
    // Subtracting one before the cast lets -2^63 through without overflow. It also works for a
    // negative value cut to zero: from -0.5 the magnitude is 0, the subtraction wraps, the cast
    // gives -1, and -(-1) - 1 is 0.
    int64_t i = e.negative ? -int64_t(e.magnitude - 1) - 1 : int64_t(e.magnitude);
    if (!e.negative && e.magnitude == u128(uint64_t(1) << 63)) return Fault::Overflow;
    // A bit takes any nonzero whole part as 1, so 7 gives 1, while 0.5 has already been cut to 0.
    if (t.f.datatype == VC_BIT_TYPE) i = i != 0;
    if (i < low || i > high) return Fault::Overflow;
    if (width == 1) t.out[0] = uint8_t(i);
    else if (width == 2) {
        int16_t s = int16_t(i);
        std::memcpy(t.out, &s, 2);
    } else {
        int32_t s = int32_t(i);
        std::memcpy(t.out, &s, 4);
    }
    t.length = int32_t(width);
    return Fault::None;
}

// Cuts text that does not fit and marks it as truncated instead of failing; this holds for numbers
// and dates turned into text as well.
Fault putText(const std::string& text, Target& t) {
    if (t.f.maxLength < 0) return Fault::Impossible;
    size_t room = size_t(t.f.maxLength);
    const bool nullTerm = (t.f.format & VC_FMT_NULLTERM) != 0;
    if (nullTerm) {
        // Not even the terminator fits, so this is an error and not a truncation.
        if (room == 0) return Fault::Overflow;
        --room;
    }
    size_t n = text.size();
    if (n > room) {
        n = room;
        t.truncated = true;
    }
    std::memcpy(t.out, text.data(), n);
    size_t end = n;
    if (t.f.format & (VC_FMT_PADBLANK | VC_FMT_PADNULL)) {
        char fill = (t.f.format & VC_FMT_PADBLANK) ? ' ' : '\0';
        std::memset(t.out + n, fill, room - n);
        end = room;
    }
    if (nullTerm) t.out[end] = '\0';
    // The length counts the padding but not the terminator: "abc" with maxLength 6, blank padding
    // and a terminator is stored as "abc", two blanks and a zero byte, with length 5.
    t.length = int32_t(end);
    return Fault::None;
}

// Each case finishes its checks before it writes, so a failed conversion leaves the target buffer
// as it was. maxLength is not consulted for the fixed-size types other than numeric and decimal;
// their buffers must have the full width.
Fault encodeTarget(const Value& v, Target& t) {
    const int dt = t.f.datatype;
    switch (dt) {
    case VC_CHAR_TYPE:
    case VC_VARCHAR_TYPE:
    case VC_TEXT_TYPE:
    case VC_SENSITIVITY_TYPE:
    case VC_BOUNDARY_TYPE:
        switch (v.kind) {
        case Kind::Text:
            return putText(v.bytes, t);
        case Kind::Exact:
            return putText(exactText(v.exact), t);
        case Kind::Float: {
            char buf[64];
            auto r = std::to_chars(buf, buf + sizeof buf, v.real);
            return putText(std::string(buf, r.ptr), t);
        }
        case Kind::Stamp:
            return putText(stampText(v.stamp), t);
        case Kind::Bytes: {
            static const char hex[] = "0123456789abcdef";
            // Two lower-case digits for each byte and no prefix: 0A FF becomes "0aff".
            std::string s;
            for (unsigned char c : v.bytes) {
                s.push_back(hex[c >> 4]);
                s.push_back(hex[c & 15]);
            }
            return putText(s, t);
        }
        }
        return Fault::Impossible;
    case VC_BINARY_TYPE:
    case VC_VARBINARY_TYPE:
    case VC_IMAGE_TYPE: {
        // Only bytes can become binary; text is not read as hex digits here.
        if (v.kind != Kind::Bytes || t.f.maxLength < 0) return Fault::Impossible;
        size_t n = v.bytes.size();
        if (n > size_t(t.f.maxLength)) {
            n = size_t(t.f.maxLength);
            t.truncated = true;
        }
        std::memcpy(t.out, v.bytes.data(), n);
        t.length = int32_t(n);
        return Fault::None;
    }
    case VC_TINYINT_TYPE:
        return putInteger(v, t, 0, 255, 1);
    case VC_BIT_TYPE:
        return putInteger(v, t, 0, 1, 1);
    case VC_SMALLINT_TYPE:
        return putInteger(v, t, -32768, 32767, 2);
    case VC_INT_TYPE:
        return putInteger(v, t, INT32_MIN, INT32_MAX, 4);
    case VC_REAL_TYPE:
    case VC_FLOAT_TYPE: {
        double d;
        if (v.kind == Kind::Float) {
            d = v.real;
        } else if (v.kind == Kind::Text) {
            std::string s = v.bytes;
            size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
            // Blank text has no number in it, and substr must not be called with npos as its
            // start.
            if (a == std::string::npos) return Fault::Syntax;
            s = s.substr(a, b - a + 1);
            // from_chars does not accept a leading plus sign, so it is stepped over.
            const char* begin = s.data() + (s[0] == '+' ? 1 : 0);
            auto r = std::from_chars(begin, s.data() + s.size(), d);
            if (r.ec == std::errc::result_out_of_range) return Fault::Overflow;
            if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return Fault::Syntax;
        } else if (v.kind == Kind::Exact) {
            d = doubleFromExact(v.exact);
        } else {
            return Fault::Impossible;
        }
        if (dt == VC_REAL_TYPE) {
            // The constant is the largest finite float. Infinities and NaN skip this test and are
            // stored as they are.
            if (std::isfinite(d) && std::fabs(d) > 3.4028234663852886e38) return Fault::Overflow;
            float f = float(d);
            std::memcpy(t.out, &f, 4);
            t.length = 4;
        } else {
            std::memcpy(t.out, &d, 8);
            t.length = 8;
        }
        return Fault::None;
    }
    case VC_MONEY_TYPE:
    case VC_SMALLMONEY_TYPE: {
        Exact e;
        Fault fault = asExact(v, e);
        if (fault != Fault::None) return fault;
        if (rescale(e, 4) != Fault::None) return Fault::Overflow;
        const u128 limit = dt == VC_MONEY_TYPE ? u128(uint64_t(1) << 63) : u128(uint64_t(1) << 31);
        // The negative side reaches one unit further than the positive one, as in two's
        // complement. The value is in 1/10000 units here: -1.23456 has been rounded to -12346.
        if (e.magnitude > limit || (!e.negative && e.magnitude == limit)) return Fault::Overflow;
        int64_t i = e.negative ? -int64_t(e.magnitude - 1) - 1 : int64_t(e.magnitude);
        if (dt == VC_MONEY_TYPE) {
            ClientMoney m{int32_t(uint64_t(i) >> 32), uint32_t(uint64_t(i))};
            std::memcpy(t.out, &m, 8);
            t.length = 8;
        } else {
            int32_t s = int32_t(i);
            std::memcpy(t.out, &s, 4);
            t.length = 4;
        }
        return Fault::None;
    }
    case VC_NUMERIC_TYPE:
    case VC_DECIMAL_TYPE: {
        // A precision that is not given, or not positive, counts as 18, and a missing scale as 0.
        int precision = t.f.precision > 0 ? t.f.precision : 18;
        int scale = t.f.scale > 0 ? t.f.scale : 0;
        if (precision > kMaxDigits || scale > precision) return Fault::Impossible;
        // A negative maxLength skips this check; the caller then vouches for room for the three
        // leading bytes and the magnitude.
        if (t.f.maxLength >= 0 && t.f.maxLength < int32_t(2 + numericWireBytes(precision)))
            return Fault::Impossible;
        Exact e;
        Fault fault = asExact(v, e);
        if (fault != Fault::None) return fault;
        // The digits are counted after rounding, as rounding can add one: 9.99 for precision 2,
        // scale 1 becomes 100, which is not below 10^2, and overflows.
        if (rescale(e, scale) != Fault::None || e.magnitude >= pow10(precision))
            return Fault::Overflow;
        size_t bytes = numericWireBytes(precision) - 1;
        t.out[0] = uint8_t(precision);
        t.out[1] = uint8_t(scale);
        t.out[2] = e.negative ? 1 : 0;
        u128 m = e.magnitude;
        // Filled from the last byte back, so the most significant byte comes first and unused
        // leading bytes are zero, as decodeSource reads them.
        for (size_t i = bytes; i > 0; --i) {
            t.out[2 + i] = uint8_t(m & 0xff);
            m >>= 8;
        }
        t.length = int32_t(3 + bytes);
        return Fault::None;
    }
    case VC_DATETIME_TYPE:
    case VC_SMALLDATETIME_TYPE:
        // Only a date can become a date; text is not parsed into one.
        if (v.kind != Kind::Stamp) return Fault::Impossible;
        if (dt == VC_DATETIME_TYPE) {
            ClientDateTime d{v.stamp.days, v.stamp.ticks};
            std::memcpy(t.out, &d, 8);
            t.length = 8;
        } else {
            // Rounds to the nearest minute, with 30 seconds going up. 23:59:30 is 25911000 ticks
            // and gives 1440 minutes, which becomes minute 0 of the next day.
            uint32_t minutes = (v.stamp.ticks + 150 * 60) / (300 * 60);
            int32_t days = v.stamp.days;
            if (minutes >= 24 * 60) {
                minutes -= 24 * 60;
                ++days;
            }
            // The small type keeps its day in 16 unsigned bits. The test follows the carry, which
            // may have pushed day 65535 over the edge.
            if (days < 0 || days > 65535) return Fault::Overflow;
            ClientSmallDateTime d{uint16_t(days), uint16_t(minutes)};
            std::memcpy(t.out, &d, 4);
            t.length = 4;
        }
        return Fault::None;
    default:
        return Fault::Impossible;
    }
}

} // namespace

// Decodes the source into a neutral Value, then encodes that for the target, so each datatype
// needs one reader and one writer instead of code for each pair.
VRN_EXPORT int32_t cs_convert(ClientContext* c, ClientDataFormat* sourceFormat, void* source,
                              ClientDataFormat* targetFormat, void* target, int32_t* outLength) {
    if (!validContext(c)) return VC_FAIL;
    if (!sourceFormat || !source || !targetFormat || !target) {
        postSupportMessage(c, 103, VC_SEV_USAGE, "cs_convert(): a format or buffer is missing.");
        return VC_FAIL;
    }
    Value v;
    Fault fault = decodeSource(*sourceFormat, static_cast<const uint8_t*>(source), v);
    Target t{*targetFormat, static_cast<uint8_t*>(target)};
    if (fault == Fault::None) fault = encodeTarget(v, t);
    switch (fault) {
    case Fault::None:
        break;
    case Fault::Overflow:
        postSupportMessage(c, 20, VC_SEV_USAGE,
                           "cs_convert(): the result is too large for the target datatype.");
        return VC_FAIL;
    case Fault::Syntax:
        postSupportMessage(c, 26, VC_SEV_USAGE, "cs_convert(): the source value is not a number.");
        return VC_FAIL;
    case Fault::Impossible:
        postSupportMessage(c, 24, VC_SEV_USAGE,
                           "cs_convert(): the conversion between these datatypes is not possible.");
        return VC_FAIL;
    }
    // Set on success only; after a failure the caller's length is unchanged.
    if (outLength) *outLength = t.length;
    if (t.truncated)
        postSupportMessage(c, 36, VC_SEV_INFORM, "cs_convert(): the result was truncated.");
    return VC_SUCCEED;
}

VRN_EXPORT int32_t cs_dt_crack(ClientContext* c, int32_t datatype, void* value, ClientDateRec* out) {
    if (!validContext(c)) return VC_FAIL;
    if (!value || !out || (datatype != VC_DATETIME_TYPE && datatype != VC_SMALLDATETIME_TYPE)) {
        postSupportMessage(c, 103, VC_SEV_USAGE, "cs_dt_crack(): bad datatype or buffer.");
        return VC_FAIL;
    }
    int32_t days;
    uint32_t milliseconds;
    if (datatype == VC_DATETIME_TYPE) {
        ClientDateTime d = readAs<ClientDateTime>(value);
        // A day has 25920000 ticks, numbered from 0; the check keeps the hour below 24.
        if (d.ticks >= 300u * 86400u) {
            postSupportMessage(c, 20, VC_SEV_USAGE, "cs_dt_crack(): the time of day is out of range.");
            return VC_FAIL;
        }
        days = d.days;
        // Rounds ticks of 1/300 s to the nearest millisecond: 1 tick gives 3, 2 give 7 and 299
        // give 997, so the last tick of a second never spills into the next.
        milliseconds = uint32_t((uint64_t(d.ticks) * 10 + 1) / 3);
    } else {
        ClientSmallDateTime d = readAs<ClientSmallDateTime>(value);
        if (d.minutes >= 24 * 60) {
            postSupportMessage(c, 20, VC_SEV_USAGE, "cs_dt_crack(): the time of day is out of range.");
            return VC_FAIL;
        }
        days = d.days;
        milliseconds = uint32_t(d.minutes) * 60000u;
    }
    int y, m, dd;
    kesproto::civilFromDays(days, y, m, dd);
    out->year = y;
    // Months count from 0 here, while the day of the month and the day of the year count from 1.
    out->month = m - 1;
    out->dayOfMonth = dd;
    out->dayOfYear = days - kesproto::daysFromCivil(y, 1, 1) + 1;
    // Day 0 gives weekday 1. Adding 7 and taking the remainder again keeps days before it in
    // range: day -2 gives 6, not -1.
    out->weekday = ((days + 1) % 7 + 7) % 7;
    out->hour = int32_t(milliseconds / 3600000);
    out->minute = int32_t(milliseconds / 60000 % 60);
    out->second = int32_t(milliseconds / 1000 % 60);
    out->millisecond = int32_t(milliseconds % 1000);
    out->timezone = 0;
    return VC_SUCCEED;
}
