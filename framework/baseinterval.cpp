// Intervals over SQL_INTERVAL_STRUCT: literal parsing and printing, and the
// conversion between kinds of one class.
#include <charconv>
#include <cstring>

#include "framework/baseconvert.h"
#include "framework/basedatetime.h"
#include "framework/convertdiag.h"
#include "platform/win/codepage.h"

using namespace convertdiag;

namespace {

// What an interval kind consists of: class 1 counts in years and months, class 2 in days down to
// seconds, and the mask has one bit for each field. Kinds convert only within their class.
struct KindInfo {
    uint16_t intervalClass;
    uint32_t mask;
};
// Indexed by the SQL_IS_ codes 1 to 13; entry 0 is a filler. DAY TO MINUTE, for example, is code 9
// with mask 0x0E: day 0x08, hour 0x04 and minute 0x02.
constexpr KindInfo KINDS[14] = {{0, 0},     {1, 0x20}, {1, 0x10}, {2, 0x08}, {2, 0x04}, {2, 0x02}, {2, 0x01},
                                {1, 0x30}, {2, 0x0C}, {2, 0x0E}, {2, 0x0F}, {2, 0x06}, {2, 0x07}, {2, 0x03}};
// From the largest unit to the smallest. Parsing, printing and converting depend on this order,
// since the first field found in a kind's mask is taken as the leading one.
constexpr uint32_t FIELD_ORDER[6] = {FIELD_YEAR, FIELD_MONTH, FIELD_DAY, FIELD_HOUR, FIELD_MINUTE, FIELD_SECOND};

// Must hold before KINDS, NAMES or TAILS is indexed.
bool validKind(int kind) { return kind >= 1 && kind <= 13; }

// Returns the pointer unchanged when no blank stands there, which the parser uses to notice a
// missing separator. A double-byte blank takes two bytes.
const char* skipBlanks(const char* p, const char* end) {
    for (;;) {
        if (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r')))
            ++p;
        else if (vrnplat::isDoubleByteBlank(p, end))
            p += 2;
        else
            return p;
    }
}

// The year-month and day-second parts share a union, so the field has to belong to the class of
// the interval's kind.
SQLUINTEGER* fieldOf(SQL_INTERVAL_STRUCT& v, uint32_t field) {
    switch (field) {
    case FIELD_YEAR: return &v.intval.year_month.year;
    case FIELD_MONTH: return &v.intval.year_month.month;
    case FIELD_DAY: return &v.intval.day_second.day;
    case FIELD_HOUR: return &v.intval.day_second.hour;
    case FIELD_MINUTE: return &v.intval.day_second.minute;
    default: return &v.intval.day_second.second;
    }
}

// The largest value of a field that is not the leading one. Year and day lead in each kind that
// has them, so they need no limit here.
uint32_t fieldLimit(uint32_t field) {
    switch (field) {
    case FIELD_MONTH: return 11;
    case FIELD_HOUR: return 23;
    default: return 59;
    }
}

// The size of a field in the smallest unit of its class: months for year-month kinds, seconds for
// day-time kinds.
double unitOf(uint32_t field) {
    switch (field) {
    case FIELD_YEAR: return 12;
    case FIELD_DAY: return 86400;
    case FIELD_HOUR: return 3600;
    case FIELD_MINUTE: return 60;
    default: return 1;
    }
}

} // namespace

// For an invalid kind both outputs stay as they were.
void getMeaningfulIntervalFields(int kind, uint16_t* intervalClass, uint32_t* mask) {
    if (!validKind(kind))
        return;
    *intervalClass = KINDS[kind].intervalClass;
    *mask = KINDS[kind].mask;
}

// Returns the position behind the last digit, or null when there is no digit or the number exceeds
// 32 bits; value is written only on success.
const char* getNumFromString(const char* text, const char* end, uint32_t* value) {
    const char* p = skipBlanks(text, end);
    uint64_t v = 0;
    const char* start = p;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + static_cast<uint64_t>(*p - '0');
        // Tested after each digit, so the 64-bit sum cannot overflow however long the digit string
        // is.
        if (v > 4294967295u)
            return nullptr;
    }
    if (p == start)
        return nullptr;
    *value = static_cast<uint32_t>(v);
    return p;
}

NxStatus BaseConvertStringToInterval(int kind, const char* text, SQL_INTERVAL_STRUCT* out) {
    return BaseConvertStringToInterval(kind, text, static_cast<int64_t>(std::strlen(text)), out);
}

// The kind alone decides which fields are expected; the words outside the quotes are not compared
// with it. out is written only after the closing quote is found, so a failure leaves it untouched.
NxStatus BaseConvertStringToInterval(int kind, const char* text, int64_t length, SQL_INTERVAL_STRUCT* out) {
    if (!validKind(kind) || !text || length < 0)
        return fail(S22018);
    const char* end = text + length;
    const char* p = vrnplat::findSingleByteChar(text, end, '\'');
    if (p == end)
        return fail(S22018);
    ++p;
    SQLSMALLINT sign = SQL_FALSE;
    if (p < end && (*p == '-' || *p == '+')) {
        sign = *p == '-' ? SQL_TRUE : SQL_FALSE;
        ++p;
    }
    uint32_t mask = KINDS[kind].mask;
    uint32_t values[6] = {};
    bool leading = true;
    for (int i = 0; i < 6; ++i) {
        uint32_t field = FIELD_ORDER[i];
        if (!(mask & field))
            continue;
        if (!leading) {
            if (field == FIELD_HOUR) { // day-hour: blanks are the separator
                const char* q = skipBlanks(p, end);
                if (q == p)
                    return fail(S22018);
                p = q;
            } else {
                // Blanks may stand in front of the separator, and getNumFromString skips those
                // behind it.
                p = skipBlanks(p, end);
                char separator = field == FIELD_MONTH ? '-' : ':';
                if (p == end || *p != separator)
                    return fail(S22018);
                ++p;
            }
        } else if (kind == SQL_IS_SECOND) {
            const char* q = skipBlanks(p, end);
            if (q < end && *q == '.') { // seconds left out: '.5'
                // The seconds stay 0 and p stays on the point, where the fraction step below picks
                // it up: '.5' gives 0 seconds and a fraction of 500000000.
                p = q;
                leading = false;
                continue;
            }
        }
        const char* q = getNumFromString(p, end, &values[i]);
        if (!q)
            return fail(S22018);
        // The leading field may take any 32-bit value: for HOUR TO MINUTE '100:30' is accepted,
        // while '1:60' fails with S22015.
        if (!leading && values[i] > fieldLimit(field))
            return fail(S22015);
        p = q;
        leading = false;
    }
    uint32_t fraction = 0;
    if (mask & FIELD_SECOND) {
        const char* q = skipBlanks(p, end);
        if (q < end && *q == '.') {
            p = q + 1;
            int positions = 0;
            const char* lastDigit = nullptr;
            uint64_t digits = 0;
            // Finds the last digit of the fraction. Blanks are passed over only in front of the
            // first digit; after it, anything but a digit ends the run.
            for (const char* r = p; r < end; ++r) {
                if (*r >= '0' && *r <= '9') {
                    lastDigit = r;
                } else if (*r != ' ' || lastDigit) {
                    break;
                }
            }
            if (!lastDigit)
                return fail(S22018);
            for (; p <= lastDigit; ++p) {
                ++positions;
                if (*p >= '0' && *p <= '9')
                    digits = digits * 10 + static_cast<uint64_t>(*p - '0');
            }
            // More than nine places are refused, not rounded, as the fraction is held in
            // billionths of a second.
            if (positions > 9)
                return fail(S22018);
            // Scales to billionths: '.25' has 2 places, so 25 is multiplied by ten seven times and
            // becomes 250000000.
            for (int i = positions; i < 9; ++i)
                digits *= 10;
            if (digits >= 1000000000u)
                return fail(S22015);
            fraction = static_cast<uint32_t>(digits);
        }
    }
    p = skipBlanks(p, end);
    if (p == end || *p != '\'')
        return fail(S22018);
    out->interval_type = static_cast<SQLINTERVAL>(kind);
    out->interval_sign = sign;
    // Only the fields of this kind are stored; the others keep what the caller had in them.
    for (int i = 0; i < 6; ++i)
        if (mask & FIELD_ORDER[i])
            *fieldOf(*out, FIELD_ORDER[i]) = values[i];
    if (mask & FIELD_SECOND)
        out->intval.day_second.fraction = fraction;
    return NX_OK;
}

// Builds the literal in a local buffer and copies it out at the end, so a failure leaves out
// untouched. The size of out is not passed: the caller provides room for the literal and its NUL.
// Fields are printed without padding, as in INTERVAL '1 2:3:4.5' DAY(2) TO SECOND(1).
NxStatus BaseConvertIntervalToString(int kind, const SQL_INTERVAL_STRUCT& value, char* out, uint32_t columnSize,
                                     int16_t secondsPrecision, int64_t* length) {
    if (!validKind(kind) || secondsPrecision < 0 || secondsPrecision > 9)
        return fail(S22015);
    // A copy, because fieldOf needs an interval it may change.
    SQL_INTERVAL_STRUCT v = value;
    uint32_t mask = KINDS[kind].mask;
    char buffer[INTERVAL_LITERAL_SIZE + 16];
    char* p = buffer;
    auto put = [&](const char* s) {
        size_t n = std::strlen(s);
        std::memcpy(p, s, n);
        p += n;
    };
    put("INTERVAL '");
    if (v.interval_sign == SQL_TRUE)
        *p++ = '-';
    int leadingDigits = 0;
    bool leading = true;
    for (uint32_t field : FIELD_ORDER) {
        if (!(mask & field))
            continue;
        uint32_t x = *fieldOf(v, field);
        if (!leading) {
            if (x > fieldLimit(field))
                return fail(S22015);
            *p++ = field == FIELD_MONTH ? '-' : field == FIELD_HOUR ? ' ' : ':';
        }
        char* start = p;
        p = std::to_chars(p, p + 10, x).ptr;
        if (leading)
            leadingDigits = static_cast<int>(p - start);
        leading = false;
    }
    if (mask & FIELD_SECOND) {
        uint32_t fraction = v.intval.day_second.fraction;
        if (fraction > 999999999u)
            return fail(S22015);
        char nine[9];
        for (int i = 8; i >= 0; --i, fraction /= 10)
            nine[i] = static_cast<char>('0' + fraction % 10);
        // Digits beyond the precision must be zero, so nothing is cut off silently: at precision 1
        // a fraction of 500000000 prints as .5, while 250000000 fails.
        for (int i = secondsPrecision; i < 9; ++i)
            if (nine[i] != '0')
                return fail(S22015);
        if (secondsPrecision > 0) {
            *p++ = '.';
            std::memcpy(p, nine, static_cast<size_t>(secondsPrecision));
            p += secondsPrecision;
        }
    }
    put("' ");
    // The width of the point and the fraction digits, or 0 without a fraction.
    int64_t c = secondsPrecision ? secondsPrecision + 1 : 0;
    int64_t size = columnSize;
    static const char* const NAMES[14] = {"", "YEAR(", "MONTH(", "DAY(", "HOUR(", "MINUTE(", "SECOND(",
                                          "YEAR(", "DAY(", "DAY(", "DAY(", "HOUR(", "HOUR(", "MINUTE("};
    static const char* const TAILS[14] = {"", ")", ")", ")", ")", ")", "", ") TO MONTH", ") TO HOUR",
                                          ") TO MINUTE", ") TO SECOND(", ") TO MINUTE", ") TO SECOND(", ") TO SECOND("};
    int64_t precision;
    // The leading precision is what remains of the column size after the trailing fields, each two
    // digits and a separator. DAY TO SECOND with size 13 and one fraction digit has c = 2, so 13 -
    // (2 + 9) gives DAY(2).
    switch (kind) {
    case 7: case 8: case 11: precision = size - 3; break;
    case 9: precision = size - 6; break;
    case 10: precision = size - (c + 9); break;
    case 12: precision = size - (c + 6); break;
    case 13: precision = size - (c + 3); break;
    default: precision = size; break;
    }
    if (precision < 1 || leadingDigits > precision)
        return fail(S22015);
    put(NAMES[kind]);
    p = std::to_chars(p, p + 12, precision).ptr;
    if (kind == SQL_IS_SECOND) {
        *p++ = ',';
        *p++ = static_cast<char>('0' + secondsPrecision);
        *p++ = ')';
    } else {
        put(TAILS[kind]);
        if (kind == 10 || kind == 12 || kind == 13) {
            *p++ = static_cast<char>('0' + secondsPrecision);
            *p++ = ')';
        }
    }
    *p = 0;
    std::memcpy(out, buffer, static_cast<size_t>(p - buffer) + 1);
    if (length)
        *length = p - buffer;
    return NX_OK;
}

// Adds the source up in its smallest unit and deals the total out to the target's fields from the
// largest down: 50 hours are 180000 seconds, which become 2 days and 2 hours. A kind mismatch
// returns NX_ERROR without recording a reason here.
NxStatus BaseConvertInterval(int sourceKind, const SQL_INTERVAL_STRUCT& source, int targetKind,
                             SQL_INTERVAL_STRUCT* target) {
    if (!validKind(sourceKind) || !validKind(targetKind) ||
        KINDS[sourceKind].intervalClass != KINDS[targetKind].intervalClass)
        return NX_ERROR;
    SQL_INTERVAL_STRUCT from = source;
    uint32_t sourceMask = KINDS[sourceKind].mask, targetMask = KINDS[targetKind].mask;
    // A double holds these sums exactly: even 4294967295 days are about 3.7e14 seconds, well below
    // 2 to the 53rd.
    double total = 0;
    for (uint32_t field : FIELD_ORDER)
        if (sourceMask & field)
            total += static_cast<double>(*fieldOf(from, field)) * unitOf(field);
    SQL_INTERVAL_STRUCT result = *target;
    for (uint32_t field : FIELD_ORDER) {
        if (!(targetMask & field))
            continue;
        double unit = unitOf(field);
        bool divides = !(field == FIELD_SECOND || field == FIELD_MONTH);
        double part = divides ? total / unit : total;
        if (part > 4294967295.0)
            return fail(S22015);
        double whole = static_cast<double>(static_cast<uint64_t>(part));
        *fieldOf(result, field) = static_cast<SQLUINTEGER>(whole);
        total -= whole * (divides ? unit : 1);
    }
    // What no target field could take is dropped with a warning, not an error: 90 minutes as HOUR
    // give 1, and 1800 seconds remain. The fraction is not part of the total, so it is carried
    // over or counted as lost separately.
    bool lost = total > 0;
    if (targetMask & FIELD_SECOND)
        result.intval.day_second.fraction = (sourceMask & FIELD_SECOND) ? from.intval.day_second.fraction : 0;
    else if ((sourceMask & FIELD_SECOND) && from.intval.day_second.fraction)
        lost = true;
    result.interval_type = static_cast<SQLINTERVAL>(targetKind);
    result.interval_sign = from.interval_sign;
    *target = result;
    if (lost)
        warn(S01S07);
    return NX_OK;
}

// Takes only the single-field kinds, whose mask is one bit and so can be handed to fieldOf as the
// field.
NxStatus BaseIntervalFieldToDigits(int kind, const SQL_INTERVAL_STRUCT& value, DecimalDigits* out) {
    if (kind < SQL_IS_YEAR || kind > SQL_IS_SECOND)
        return fail(S07006);
    SQL_INTERVAL_STRUCT v = value;
    uint32_t field = *fieldOf(v, KINDS[kind].mask);
    char digits[24];
    char* p = std::to_chars(digits, digits + 10, field).ptr;
    int32_t point = static_cast<int32_t>(p - digits);
    if (kind == SQL_IS_SECOND) {
        uint32_t fraction = v.intval.day_second.fraction % 1000000000u;
        // The fraction goes in as nine padded digits behind the seconds, while point still marks
        // the end of the whole part: 5 seconds and 250000000 give 5250000000 with the point after
        // 1 digit, which is 5.25.
        for (int i = 8; i >= 0; --i, fraction /= 10)
            p[i] = static_cast<char>('0' + fraction % 10);
        p += 9;
    }
    out->digitCount = static_cast<uint16_t>(p - digits);
    std::memcpy(out->digits, digits, out->digitCount);
    out->pointPosition = static_cast<int16_t>(point);
    out->flags = v.interval_sign == SQL_TRUE ? DecimalDigits::NEGATIVE : 0;
    BaseNormaliseDigits(out);
    return NX_OK;
}
