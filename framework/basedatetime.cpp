// Dates, times and timestamps: the calendar, Julian day numbers, the
// fixed-position text parsers and the date-time engine.
#include "framework/basedatetime.h"

#include <cstring>

#include "framework/baseconvert.h"
#include "framework/convertdiag.h"
#include "platform/win/clock.h"
#include "support/convert.h"

using namespace convertdiag;

namespace {

// Days before each month in a leap year, minus 30 x (month - 1); the last
// entry closes the year.
constexpr unsigned char MONTH_TABLE[13] = {0, 1, 0, 1, 1, 2, 2, 3, 4, 4, 5, 5, 6};

bool isAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isAsciiPunct(char c) { return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~'); }

// The SQLSTATE for unreadable text depends on the ODBC version in the flags: 22018 for ODBC 3,
// otherwise 22008.
uint16_t textError(uint16_t flags) { return flags & CONVERT_ODBC3 ? S22018 : S22008; }
bool isOdbc3Param(uint16_t flags) { return (flags & CONVERT_ODBC3) && (flags & CONVERT_PARAM); }

// One fixed field through the support library's conversion; a record the
// conversion posts is removed again, the caller posts its own.
bool readField(const char* text, uint32_t length, uint16_t* value) {
    // The count is taken before the conversion so that only records posted by this field are
    // removed; earlier diagnostics stay on the list.
    uint32_t before = recordCount();
    if (convert(text, length, value) == NX_OK)
        return true;
    clearRecordsPostedSince(before);
    return false;
}

// Decides what a lost part means. Character mode stays silent, a parameter under ODBC 3 fails, and
// everything else succeeds with warning 01S07. A caller must therefore check the result, because
// truncation alone can be an error.
NxStatus reportTruncation(uint16_t mode, uint16_t flags) {
    if (mode == CONVERT_MODE_CHAR)
        return NX_OK;
    if (mode == CONVERT_MODE_PARAM && (flags & CONVERT_ODBC3))
        return fail(flags & CONVERT_PARAM ? S22001 : S22003);
    warn(S01S07);
    return NX_OK;
}

char* putNumber(char* p, uint32_t value, int width) {
    // Digits are written from the right, which pads with zeros: 5 at width 2 gives "05". Digits
    // beyond the width are dropped and no terminator is added.
    for (int i = width - 1; i >= 0; --i) {
        p[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return p + width;
}

} // namespace

bool isLeapYear(int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

bool isValidDate(int32_t year, uint32_t month, uint32_t day) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1)
        return false;
    // February returns here in every case, so the tests below deal only with months of at least 30
    // days.
    if (month == 2)
        return day <= 28 || (day == 29 && isLeapYear(year));
    if (day <= 30)
        return true;
    return day == 31 && month != 4 && month != 6 && month != 9 && month != 11;
}

NxStatus BaseValidateDate(int16_t year, uint16_t month, uint16_t day) {
    return isValidDate(year, month, day) ? NX_OK : fail(S22007);
}

// The date must already be valid, since the month indexes MONTH_TABLE directly. Day 1 of year 1
// gives 1721426, and 2000-01-01 gives 2451545.
int32_t BaseDateToJulian(int16_t year, uint16_t month, uint16_t day) {
    int32_t c = year - 1;
    int32_t jdn = 1721425 + 365 * c + c / 4 - c / 100 + c / 400 + 30 * (month - 1) + MONTH_TABLE[month - 1] + day;
    // MONTH_TABLE counts a 29-day February, so dates after February lose one day in other years:
    // 2001-03-01 is first counted as day 61 of the year, then corrected to 60.
    if (month > 2 && !isLeapYear(year))
        --jdn;
    return jdn;
}

void BaseJulianToDate(int32_t julianDay, int16_t* year, uint16_t* month, uint16_t* day) {
    // From here days count from zero at 0001-01-01; the arithmetic expects no earlier day, as a
    // negative n would give negative remainders.
    int32_t n = julianDay - 1721426;
    int32_t q400 = n / 146097, r = n % 146097;
    // The last century of a 400-year cycle has one day more than 36524. On 2000-12-31 r is 146096
    // and the quotient 4, so it is held at 3 to stay in that century.
    int32_t k = r / 36524;
    if (k > 3)
        k = 3;
    r -= 36524 * k;
    int32_t k4 = r / 1461, r4 = r % 1461;
    // The same happens on the last day of a leap year: r4 is 1460, which divides to 4, and the cap
    // keeps it in the fourth year.
    int32_t e = r4 / 365;
    if (e > 3)
        e = 3;
    int32_t y = 400 * q400 + 100 * k + 4 * k4 + e + 1;
    int32_t f = r4 - 365 * e;
    // f is the zero-based day of the year. In a common year 1 March is 59; moving it to 60 leaves
    // the gap for 29 February that MONTH_TABLE expects.
    if (!isLeapYear(y) && f > 58)
        ++f;
    // Dividing by 30 gives the month or the one after it, and the table decides. For 31 January f
    // is 30, so g is 1 and h is 0, below the entry 1, and the date belongs to the previous month.
    // 31 December reaches g 12, which needs the thirteenth entry. With g 0 the test always holds,
    // so g - 1 is never negative.
    int32_t g = f / 30, h = f % 30;
    if (h >= MONTH_TABLE[g]) {
        *month = static_cast<uint16_t>(g + 1);
        *day = static_cast<uint16_t>(h - MONTH_TABLE[g] + 1);
    } else {
        *month = static_cast<uint16_t>(g);
        *day = static_cast<uint16_t>(h + 30 - MONTH_TABLE[g - 1] + 1);
    }
    *year = static_cast<int16_t>(y);
}

DATE_STRUCT baseToday() {
    vrnplat::LocalDateTime now = vrnplat::localDateTime();
    return DATE_STRUCT{static_cast<SQLSMALLINT>(now.year), now.month, now.day};
}

// Fields are read at fixed offsets 0, 5 and 8 and no length is passed, so the caller must
// guarantee 10 characters. *out is written only on success.
NxStatus BaseStrToDate(const char* text, DATE_STRUCT* out, uint16_t flags) {
    uint16_t year, month, day;
    if (!readField(text, 4, &year) || !readField(text + 5, 2, &month) || !readField(text + 8, 2, &day) ||
        !isValidDate(year, month, day))
        return fail(textError(flags));
    *out = DATE_STRUCT{static_cast<SQLSMALLINT>(year), month, day};
    return NX_OK;
}

// Needs 8 characters from the caller, with fields at offsets 0, 3 and 6. A second of 60 is
// refused.
NxStatus BaseStrToTime(const char* text, TIME_STRUCT* out, uint16_t flags) {
    uint16_t hour, minute, second;
    if (!readField(text, 2, &hour) || !readField(text + 3, 2, &minute) || !readField(text + 6, 2, &second) ||
        hour > 23 || minute > 59 || second > 59)
        return fail(textError(flags));
    *out = TIME_STRUCT{hour, minute, second};
    return NX_OK;
}

// Looks only at the shape, to tell a time from other text; the digits and their ranges are left to
// BaseStrToTime. The length test comes first and protects the indexing.
bool isValidTime(const char* text, int64_t length) {
    return length >= 8 && text[2] == ':' && text[5] == ':' && (length == 8 || text[8] == '.');
}

NxStatus BaseStrToTimestamp(const char* text, int64_t length, TIMESTAMP_STRUCT* out, uint16_t flags) {
    if (length < 10)
        return fail(textError(flags));
    // 29 characters are a date, a separator, a time, a point and nine fraction digits. An ODBC 3
    // parameter with more is refused before parsing; the other cases parse on and may warn at the
    // end.
    if (length > 29 && isOdbc3Param(flags))
        return fail(S22008);
    DATE_STRUCT date;
    if (BaseStrToDate(text, &date, flags) != NX_OK)
        return NX_ERROR;
    TIME_STRUCT time;
    if (length < 19) {
        // A partial time is laid over midnight, so the missing tail reads as zeros: "2024-01-15
        // 10:30" copies five characters and yields "10:30:00". Fewer than 19 characters leave at
        // most seven to copy, which fits the overlay.
        char overlay[8] = {'0', '0', ':', '0', '0', ':', '0', '0'};
        if (length > 11)
            std::memcpy(overlay, text + 11, static_cast<size_t>(length - 11));
        if (BaseStrToTime(overlay, &time, flags) != NX_OK)
            return NX_ERROR;
    } else if (BaseStrToTime(text + 11, &time, flags) != NX_OK) {
        return NX_ERROR;
    }
    uint32_t fraction = 0;
    if (length >= 20) {
        if (!isAsciiPunct(text[19]) && !isAsciiSpace(text[19]))
            return fail(textError(flags));
        int digits = 0;
        for (int64_t i = 20; i < length; ++i) {
            if (text[i] < '0' || text[i] > '9')
                return fail(textError(flags));
            // Digits past the ninth must still be digits but do not count, which also keeps the
            // value within 32 bits.
            if (digits < 9) {
                fraction = fraction * 10 + static_cast<uint32_t>(text[i] - '0');
                ++digits;
            }
        }
        // The fraction is in billionths of a second, so short ones are scaled up: ".5" becomes
        // 500000000.
        for (; digits < 9; ++digits)
            fraction *= 10;
    }
    *out = TIMESTAMP_STRUCT{date.year, date.month, date.day, time.hour, time.minute, time.second, fraction};
    if (length > 29 && (((flags & CONVERT_ODBC3) && (flags & CONVERT_FETCH)) ||
                        ((flags & CONVERT_ODBC2) && (flags & CONVERT_PARAM))))
        warn(S01S07);
    return NX_OK;
}

// Handles date-time values to text and text or date-time values to date-time, and passes the rest
// to BaseConvertNum. Each branch fills the target and sets written and truncated; the common end
// turns truncated into a warning or an error. Structs are moved with memcpy, so neither buffer
// needs to be aligned.
NxStatus BaseConvertDateTime(uint16_t sourceType, const void* source, int64_t sourceLength, uint16_t targetType,
                             void* target, int64_t* outLength, int64_t limit, int16_t scale, uint16_t mode,
                             uint16_t flags) {
    bool dateTimeSource = sourceType == IT_DATE || sourceType == IT_TIME || sourceType == IT_TIMESTAMP;
    bool dateTimeTarget = targetType == IT_DATE || targetType == IT_TIME || targetType == IT_TIMESTAMP;
    if (!(targetType == IT_CHAR && dateTimeSource) && !(dateTimeTarget && (dateTimeSource || sourceType == IT_CHAR)))
        return BaseConvertNum(sourceType, source, sourceLength, targetType, target, outLength, limit, scale, mode,
                              flags);
    const char* text = static_cast<const char*>(source);
    int64_t length = sourceLength;
    if (sourceType == IT_CHAR) {
        // The parsers work by position and the branches choose by length, so blanks at both ends
        // have to go first. Text of blanks alone ends with length 0 and fails in the parsers.
        while (length > 0 && isAsciiSpace(*text)) {
            ++text;
            --length;
        }
        while (length > 0 && isAsciiSpace(text[length - 1]))
            --length;
    }
    bool truncated = false;
    int64_t written = 0;
    TIMESTAMP_STRUCT ts{};
    if (targetType == IT_CHAR) {
        // The room a value needs without its fraction. Less than this is an error, so only
        // fraction characters can ever be cut.
        int64_t minimum = sourceType == IT_DATE ? 10 : sourceType == IT_TIME ? 8 : 19;
        if (limit < minimum)
            return fail(isOdbc3Param(flags) ? S22001 : S22003);
        char buffer[32];
        int64_t full;
        if (sourceType == IT_DATE) {
            DATE_STRUCT d;
            std::memcpy(&d, source, sizeof d);
            char* p = putNumber(buffer, static_cast<uint16_t>(d.year), 4);
            *p++ = '-';
            p = putNumber(p, d.month, 2);
            *p++ = '-';
            putNumber(p, d.day, 2);
            full = 10;
        } else if (sourceType == IT_TIME) {
            TIME_STRUCT t;
            std::memcpy(&t, source, sizeof t);
            char* p = putNumber(buffer, t.hour, 2);
            *p++ = ':';
            p = putNumber(p, t.minute, 2);
            *p++ = ':';
            putNumber(p, t.second, 2);
            full = 8;
        } else {
            std::memcpy(&ts, source, sizeof ts);
            // Scale -2 keeps no seconds: 10:30:45 is written as 10:30:00 and counts as truncated.
            // The text keeps its 19 characters.
            if (scale == -2 && ts.second != 0) {
                truncated = true;
                ts.second = 0;
            } else if (scale == -4 && ts.minute != 0) {
                truncated = true;
            }
            char* p = putNumber(buffer, static_cast<uint16_t>(ts.year), 4);
            *p++ = '-';
            p = putNumber(p, ts.month, 2);
            *p++ = '-';
            p = putNumber(p, ts.day, 2);
            *p++ = ' ';
            p = putNumber(p, ts.hour, 2);
            *p++ = ':';
            p = putNumber(p, ts.minute, 2);
            *p++ = ':';
            p = putNumber(p, ts.second, 2);
            *p++ = '.';
            // All nine fraction digits go into the buffer, and full then selects how many count:
            // scale 3 gives 23 characters, scale 0 or below stops before the point.
            putNumber(p, ts.fraction % 1000000000u, 9);
            int16_t digits = scale > 9 ? 9 : scale;
            full = digits <= 0 ? 19 : 20 + digits;
        }
        written = full;
        // With scale 3 and a limit of 21, 21 characters are copied. Character mode still reports
        // 23, so the caller can learn the length needed; the other modes report 21.
        if (full > limit) {
            truncated = true;
            written = mode == CONVERT_MODE_CHAR ? full : limit;
            full = limit;
        }
        std::memcpy(target, buffer, static_cast<size_t>(full));
    } else if (targetType == IT_DATE) {
        DATE_STRUCT d;
        if (sourceType == IT_CHAR) {
            // Exactly 10 characters can only be a bare date; other lengths go to the timestamp
            // parser, which refuses shorter text.
            if (length == 10) {
                if (BaseStrToDate(text, &d, flags) != NX_OK)
                    return NX_ERROR;
            } else {
                if (BaseStrToTimestamp(text, length, &ts, flags) != NX_OK)
                    return NX_ERROR;
                d = DATE_STRUCT{ts.year, ts.month, ts.day};
                truncated = true;
            }
        } else if (sourceType == IT_DATE) {
            std::memcpy(&d, source, sizeof d);
        } else if (sourceType == IT_TIMESTAMP) {
            std::memcpy(&ts, source, sizeof ts);
            d = DATE_STRUCT{ts.year, ts.month, ts.day};
            // Midnight loses nothing and passes quietly. With a time part, an ODBC 3 parameter
            // fails before the target is touched, while other callers go on to the truncation
            // report.
            if (ts.hour || ts.minute || ts.second || ts.fraction) {
                if (isOdbc3Param(flags))
                    return fail(S22008);
                truncated = true;
            }
        } else {
            // Only IT_TIME gets here, a pair this engine does not convert.
            return BaseConvertNum(sourceType, source, sourceLength, targetType, target, outLength, limit, scale,
                                  mode, flags);
        }
        std::memcpy(target, &d, sizeof d);
        written = 6;
    } else if (targetType == IT_TIME) {
        TIME_STRUCT t;
        if (sourceType == IT_CHAR) {
            // Text without the shape of a time must be a timestamp, so a short "10:30" fails for
            // having fewer than 10 characters.
            if (isValidTime(text, length)) {
                if (BaseStrToTime(text, &t, flags) != NX_OK)
                    return NX_ERROR;
            } else {
                if (BaseStrToTimestamp(text, length, &ts, flags) != NX_OK)
                    return NX_ERROR;
                t = TIME_STRUCT{ts.hour, ts.minute, ts.second};
                truncated = true;
            }
        } else if (sourceType == IT_TIME) {
            std::memcpy(&t, source, sizeof t);
        } else if (sourceType == IT_TIMESTAMP) {
            std::memcpy(&ts, source, sizeof ts);
            t = TIME_STRUCT{ts.hour, ts.minute, ts.second};
            // Only a lost fraction is reported; dropping the date part of the timestamp is not
            // treated as truncation.
            if (ts.fraction) {
                if (isOdbc3Param(flags))
                    return fail(S22008);
                truncated = true;
            }
        } else {
            // Only IT_DATE gets here.
            return BaseConvertNum(sourceType, source, sourceLength, targetType, target, outLength, limit, scale,
                                  mode, flags);
        }
        std::memcpy(target, &t, sizeof t);
        written = 6;
    } else {
        if (sourceType == IT_CHAR) {
            if (length == 10) {
                DATE_STRUCT d;
                if (BaseStrToDate(text, &d, flags) != NX_OK)
                    return NX_ERROR;
                ts = TIMESTAMP_STRUCT{d.year, d.month, d.day, 0, 0, 0, 0};
            } else if (isValidTime(text, length)) {
                TIME_STRUCT t;
                if (BaseStrToTime(text, &t, flags) != NX_OK)
                    return NX_ERROR;
                // A time alone takes the current local date, so the same input gives a different
                // timestamp on another day. The IT_TIME source below follows the same rule.
                DATE_STRUCT today = baseToday();
                ts = TIMESTAMP_STRUCT{today.year, today.month, today.day, t.hour, t.minute, t.second, 0};
            } else if (BaseStrToTimestamp(text, length, &ts, flags) != NX_OK) {
                return NX_ERROR;
            }
        } else if (sourceType == IT_DATE) {
            DATE_STRUCT d;
            std::memcpy(&d, source, sizeof d);
            ts = TIMESTAMP_STRUCT{d.year, d.month, d.day, 0, 0, 0, 0};
        } else if (sourceType == IT_TIME) {
            TIME_STRUCT t;
            std::memcpy(&t, source, sizeof t);
            DATE_STRUCT today = baseToday();
            ts = TIMESTAMP_STRUCT{today.year, today.month, today.day, t.hour, t.minute, t.second, 0};
        } else {
            std::memcpy(&ts, source, sizeof ts);
        }
        std::memcpy(target, &ts, sizeof ts);
        // Six 16-bit fields and the 32-bit fraction make 16 bytes; the date and time structs have
        // three 16-bit fields, hence 6 above.
        written = 16;
    }
    // This runs after the target has been written, so a failure here leaves converted data in the
    // target while *outLength stays unset.
    if (truncated && reportTruncation(mode, flags) != NX_OK)
        return NX_ERROR;
    if (outLength)
        *outLength = written;
    return NX_OK;
}
