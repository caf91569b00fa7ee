/*
 * Turns date and time texts into days since 1900-01-01 plus a time of day, fits them to two
 * narrower formats, and writes those back as text. parseCivilTime moves a Scan cursor through
 * parseDate and parseTime, and at the end the whole text must be used up and the date must exist.
 * toDateTime and toSmallDateTime then round first and check the range afterwards, because a time
 * rounded up to midnight moves to the next day. The format functions expect values that these two
 * produced.
 */
#include "tools/kcopy/datetimetext.h"

#include "platform/protocol/values.h"

namespace kcopy {

namespace {

constexpr int64_t kNanosPerSecond = 1000000000;
constexpr int64_t kNanosPerDay = 86400 * kNanosPerSecond;

// A cursor over the text that reads numbers and words.
struct Scan {
    std::string_view s;
    size_t p = 0;
    bool done() const { return p >= s.size(); }
    char peek() const { return p < s.size() ? s[p] : '\0'; }
    bool take(char c) {
        if (peek() != c)
            return false;
        ++p;
        return true;
    }
    void blanks() {
        while (peek() == ' ')
            ++p;
    }
    // Up to `most` digits, at least one: their value and count.
    bool digits(int most, int64_t& value, int& count) {
        value = 0;
        count = 0;
        while (count < most && peek() >= '0' && peek() <= '9') {
            value = value * 10 + (s[p++] - '0');
            ++count;
        }
        return count > 0;
    }
};

// month must be 1 to 12, as it indexes the table; validDate checks that before it calls here.
int daysInMonth(int year, int month) {
    static const int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : lengths[month - 1];
}

bool validDate(int year, int month, int day) {
    return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
           day <= daysInMonth(year, month);
}

// Only the first three letters count, in either case: "March" and "mar" both give 3. 0 means no
// month.
int monthOfName(std::string_view word) {
    static const char* names[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                    "jul", "aug", "sep", "oct", "nov", "dec"};
    if (word.size() < 3)
        return 0;
    for (int m = 0; m < 12; ++m) {
        bool same = true;
        for (size_t k = 0; k < 3; ++k) {
            char c = word[k];
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
            same = same && c == names[m][k];
        }
        if (same)
            return m + 1;
    }
    return 0;
}

// An AM or PM after the time, in any case: 1 AM, 2 PM, 0 none.
int meridiem(Scan& sc) {
    sc.blanks();
    if (sc.s.size() - sc.p < 2)
        return 0;
    char a = sc.s[sc.p], m = sc.s[sc.p + 1];
    if (m != 'M' && m != 'm')
        return 0;
    int which = (a == 'A' || a == 'a') ? 1 : (a == 'P' || a == 'p') ? 2 : 0;
    if (which)
        sc.p += 2;
    return which;
}

// Gives nanoseconds since midnight, or false for a malformed or impossible time. An hour alone is
// accepted only with AM or PM: "3PM" gives 15:00, "15" fails.
bool parseTime(Scan& sc, int64_t& nanos) {
    int64_t hour, minute = 0, second = 0, fraction = 0;
    int n, fractionDigits = 0;
    if (!sc.digits(2, hour, n))
        return false;
    bool colon = sc.take(':');
    if (colon) {
        if (!sc.digits(2, minute, n))
            return false;
        if (sc.take(':')) {
            if (!sc.digits(2, second, n))
                return false;
            if (sc.take('.')) {
                // Any number of digits: nine are kept.
                while (sc.peek() >= '0' && sc.peek() <= '9') {
                    if (fractionDigits < 9) {
                        fraction = fraction * 10 + (sc.peek() - '0');
                        ++fractionDigits;
                    }
                    ++sc.p;
                }
            } else if (sc.take(':')) {
                if (!sc.digits(3, fraction, fractionDigits))
                    return false;
                // Milliseconds after a colon: "5" is 5 ms, not 500.
                fraction *= 1000000;
                fractionDigits = 9;
            }
        }
    }
    int half = meridiem(sc);
    if (!colon && half == 0)
        return false;
    if (half) {
        if (hour < 1 || hour > 12)
            return false;
        // The remainder handles twelve: 12 AM becomes hour 0 and 12 PM hour 12, while 1 PM becomes
        // 13.
        hour = hour % 12 + (half == 2 ? 12 : 0);
    }
    if (hour > 23 || minute > 59 || second > 59)
        return false;
    // Scales the fraction to nanoseconds: ".5" was read as 5 with one digit and becomes 500000000.
    while (fractionDigits < 9) {
        fraction *= 10;
        ++fractionDigits;
    }
    nanos = ((hour * 60 + minute) * 60 + second) * kNanosPerSecond + fraction;
    return true;
}

// Reads the fields only; the caller must check them with validDate, since a month 13 or a day 0
// passes here.
bool parseDate(Scan& sc, int& year, int& month, int& day) {
    int64_t a, b, c;
    int na, nb, nc;
    char first = sc.peek();
    bool letter = (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z');
    if (letter && monthOfName(sc.s.substr(sc.p)) != 0) {
        month = monthOfName(sc.s.substr(sc.p));
        while (sc.peek() >= 'A') // the rest of the month's name
            ++sc.p;
        sc.blanks();
        if (!sc.digits(2, b, nb))
            return false;
        sc.blanks();
        sc.take(',');
        sc.blanks();
        if (!sc.digits(4, c, nc) || nc != 4)
            return false;
        day = int(b);
        year = int(c);
        return true;
    }
    // Up to eight digits are taken so that their count tells the forms apart: 8 is yyyymmdd, 4 a
    // leading year, 1 or 2 a leading month.
    if (!sc.digits(8, a, na))
        return false;
    if (na == 8) { // yyyymmdd
        year = int(a / 10000);
        month = int(a / 100 % 100);
        day = int(a % 100);
        return true;
    }
    char sep = sc.peek();
    if (sep != '-' && sep != '/')
        return false;
    ++sc.p;
    // The second separator must equal the first, so 2024-01/05 is refused.
    if (!sc.digits(2, b, nb) || !sc.take(sep) || !sc.digits(4, c, nc))
        return false;
    if (na == 4) { // yyyy-mm-dd, yyyy/mm/dd
        year = int(a);
        month = int(b);
        day = int(c);
        return true;
    }
    if (sep != '/' || na > 2 || (nc != 2 && nc != 4))
        return false;
    month = int(a); // mm/dd/yy[yy]
    day = int(b);
    year = int(c);
    // Two-digit years turn at 50: 49 becomes 2049 and 50 becomes 1950.
    if (nc == 2)
        year += year < 50 ? 2000 : 1900;
    return true;
}

} // namespace

bool parseCivilTime(std::string_view text, CivilTime& out) {
    Scan sc{text};
    sc.blanks();
    int year = 1900, month = 1, day = 1;
    int64_t nanos = 0;
    // A time alone has a colon or AM/PM within its first three characters.
    size_t probe = sc.p;
    while (probe < text.size() && probe - sc.p < 3 && text[probe] >= '0' && text[probe] <= '9')
        ++probe;
    bool timeAlone = probe > sc.p && probe - sc.p <= 2 && probe < text.size() &&
                     (text[probe] == ':' || text[probe] == 'A' || text[probe] == 'a' ||
                      text[probe] == 'P' || text[probe] == 'p' || text[probe] == ' ');
    if (timeAlone) {
        // Tried on a copy, so that a failure leaves sc at the start for parseDate.
        Scan t = sc;
        if (parseTime(t, nanos)) {
            sc = t;
        } else {
            timeAlone = false;
        }
    }
    if (!timeAlone) {
        if (!parseDate(sc, year, month, day))
            return false;
        bool separated = sc.take('T');
        if (!separated) {
            size_t before = sc.p;
            sc.blanks();
            separated = sc.p > before;
        }
        // Blanks after the date may be mere padding, so a time is read only if text remains.
        if (separated && !sc.done() && !parseTime(sc, nanos))
            return false;
    }
    sc.blanks();
    // Leftover text fails the whole parse, and a date such as 2023-02-29 stops here, before it is
    // turned into days.
    if (!sc.done() || !validDate(year, month, day))
        return false;
    out.days = kesproto::daysFromCivil(year, month, day);
    out.nanoseconds = nanos;
    return true;
}

bool toDateTime(const CivilTime& t, int32_t& days, uint32_t& ticks) {
    // ticks = round(ms * 3 / 10), from the time in nanoseconds.
    int64_t n = (t.nanoseconds * 3 + 5000000) / 10000000;
    int64_t d = t.days;
    // 3 ms gives (9000000 + 5000000) / 10000000 = tick 1. 23:59:59.999 gives 25920000, a full day
    // of ticks, and so becomes midnight of the next day. On 9999-12-31 that day lies outside the
    // range, and the time is refused.
    if (n >= 86400 * 300) {
        n -= 86400 * 300;
        ++d;
    }
    static const int32_t first = kesproto::daysFromCivil(1753, 1, 1);
    static const int32_t last = kesproto::daysFromCivil(9999, 12, 31);
    if (d < first || d > last)
        return false;
    days = int32_t(d);
    ticks = uint32_t(n);
    return true;
}

bool toSmallDateTime(const CivilTime& t, uint16_t& days, uint16_t& minutes) {
    // 29.998 seconds round down, 30 up: whole milliseconds decide.
    int64_t ms = t.nanoseconds / 1000000;
    // Adds half a minute before dividing: 29998 ms gives 59998 / 60000 = 0 and 30000 ms gives 1.
    // 23:59:30 gives 1440 and moves to the next day.
    int64_t m = (ms + 30000) / 60000;
    int64_t d = t.days;
    if (m >= 1440) {
        m -= 1440;
        ++d;
    }
    static const int32_t last = kesproto::daysFromCivil(2079, 6, 6);
    // Must come before the casts to 16 bits: the last day, 2079-06-06, is 65535, the largest value
    // that fits.
    if (d < 0 || d > last)
        return false;
    days = uint16_t(d);
    minutes = uint16_t(m);
    return true;
}

namespace {

// Writes v as two digits at p.
char* two(int v, char* p) {
    // Right for 0 to 99 only, which is why date() writes a year as two halves, 2024 as 20 and 24.
    p[0] = char('0' + v / 10);
    p[1] = char('0' + v % 10);
    return p + 2;
}

// Writes "yyyy-mm-dd" at p.
char* date(int32_t days, char* p) {
    int y, m, d;
    kesproto::civilFromDays(days, y, m, d);
    p = two(y / 100, p);
    p = two(y % 100, p);
    *p++ = '-';
    p = two(m, p);
    *p++ = '-';
    return two(d, p);
}

} // namespace

// ticks must be below 25920000, one day. Tick 2 gives 21 / 3 = 7 ms, and toDateTime turns 7 ms
// into (21000000 + 5000000) / 10000000 = 2 again.
void formatDateTime(int32_t days, uint32_t ticks, std::string& out) {
    char text[24];
    char* p = date(days, text);
    // 1/300 seconds to milliseconds, rounded: reads back to the same tick.
    uint32_t ms = uint32_t((uint64_t(ticks) * 10 + 1) / 3);
    uint32_t seconds = ms / 1000;
    *p++ = ' ';
    p = two(int(seconds / 3600), p);
    *p++ = ':';
    p = two(int(seconds / 60 % 60), p);
    *p++ = ':';
    p = two(int(seconds % 60), p);
    *p++ = '.';
    *p++ = char('0' + ms % 1000 / 100);
    p = two(int(ms % 100), p);
    // No NUL ends the text, so its length comes from p: 23 of the 24 bytes are used.
    out.append(text, size_t(p - text));
}

void formatSmallDateTime(uint16_t days, uint16_t minutes, std::string& out) {
    char text[24];
    char* p = date(days, text);
    *p++ = ' ';
    p = two(minutes / 60, p);
    *p++ = ':';
    p = two(minutes % 60, p);
    out.append(text, size_t(p - text));
}

} // namespace kcopy
