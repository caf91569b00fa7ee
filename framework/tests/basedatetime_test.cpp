// Dates, times, timestamps and intervals: the calendar, Julian day numbers,
// the fixed-position parsers, the date-time engine and the interval
// functions.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "framework/tests/converttest.h"
#include "platform/win/clock.h"

using namespace converttest;

namespace {

// Checks dates, times and intervals from the bottom up: first the calendar and day numbers, then
// the text parsers, the conversions between kinds, and finally intervals as text, as values and as
// field masks. Helpers turn each outcome into one string, with "!" in front of the states of a
// refusal and " / " in front of those of a warning where a value is shown too. Rows are repeated
// under different flags because the ODBC version and the side, fetch or parameter, decide which
// state is posted. One test replaces the clock and has to put it back for those that follow.
TEST(Calendar, LeapYearsAndValidDates) {
    // The years run from 1 to 9999. 1900 is no leap year because it divides by 100 but not by 400,
    // while 2000 divides by both.
    const struct {
        int year, month, day;
        bool valid;
    } cases[] = {
        {2000, 2, 29, true},  {1900, 2, 29, false}, {2001, 2, 29, false}, {2004, 2, 29, true},
        {2001, 2, 28, true},  {0, 1, 1, false},     {10000, 1, 1, false}, {1, 1, 1, true},
        {9999, 12, 31, true}, {2000, 4, 31, false}, {2000, 6, 30, true},  {2000, 12, 31, true},
        {2000, 13, 1, false}, {2000, 0, 1, false},  {2000, 1, 0, false},  {2000, 1, 32, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isValidDate(c.year, c.month, c.day), c.valid) << c.year << "-" << c.month << "-" << c.day;
        Diagnostics d;
        // The validating call must agree with the plain predicate on each row; it differs in
        // posting 22007 for a bad date.
        EXPECT_EQ(BaseValidateDate(static_cast<int16_t>(c.year), c.month, c.day), c.valid ? NX_OK : NX_ERROR);
        EXPECT_EQ(d.states(), c.valid ? "" : "22007");
    }
}

// 15 October 1582 is day 2299161 and the 14th is 2299160. The Gregorian rules are thus carried
// back without a gap, and year 1 starts at 1721426.
TEST(Calendar, JulianDayNumbers) {
    const struct {
        int16_t year;
        uint16_t month, day;
        int32_t julian;
    } cases[] = {
        {1, 1, 1, 1721426},     {1582, 10, 15, 2299161}, {1582, 10, 14, 2299160}, {1900, 3, 1, 2415080},
        {1970, 1, 1, 2440588},  {2000, 1, 1, 2451545},   {2000, 2, 29, 2451604},  {2000, 3, 1, 2451605},
        {2000, 12, 31, 2451910}, {9999, 12, 31, 5373484},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BaseDateToJulian(c.year, c.month, c.day), c.julian) << c.year << "-" << c.month;
        int16_t y;
        uint16_t m, d;
        BaseJulianToDate(c.julian, &y, &m, &d);
        // Packs each date into one number, such as 20000229, so that a single comparison covers
        // all three fields.
        EXPECT_EQ(y * 10000 + m * 100 + d, c.year * 10000 + c.month * 100 + c.day) << c.julian;
    }
}

// Day numbers have to be consecutive, so a counter that grows by one for each valid date predicts
// every number from year 1 to year 9999. This covers 3652059 days in both directions.
TEST(Calendar, EveryDayRoundTripsThroughItsJulianNumber) {
    int32_t expected = JULIAN_FIRST_DAY;
    for (int16_t y = 1; y <= 9999; ++y)
        for (uint16_t m = 1; m <= 12; ++m)
            for (uint16_t d = 1; d <= 31; ++d) {
                // Dates such as 30 February are passed over without moving the counter.
                if (!isValidDate(y, m, d))
                    continue;
                // An assertion that stops the test is used on purpose: one wrong day would shift
                // those after it and could produce millions of messages.
                ASSERT_EQ(BaseDateToJulian(y, m, d), expected) << y << "-" << m << "-" << d;
                int16_t y2;
                uint16_t m2, d2;
                BaseJulianToDate(expected, &y2, &m2, &d2);
                ASSERT_TRUE(y2 == y && m2 == m && d2 == d) << expected;
                ++expected;
            }
    // The counter stands one past the last date when the loops end.
    EXPECT_EQ(expected - 1, JULIAN_LAST_DAY);
}

// Returns the parsed date rewritten with dashes, or "!" and the states, so that rows with either
// separator share one expected form.
std::string parseDate(const char* text, uint16_t flags) {
    Diagnostics d;
    DATE_STRUCT out{};
    if (BaseStrToDate(text, &out, flags) != NX_OK)
        return "!" + d.states();
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", out.year, out.month, out.day);
    return buffer;
}

// Dashes and slashes are both accepted. A failure leaves one record whose state depends on the
// version: 22018 for ODBC 3 and 22008 for ODBC 2.
TEST(DateText, FixedPositionsAndOneDiagnostic) {
    EXPECT_EQ(parseDate("2000-01-02", FETCH3), "2000-01-02");
    EXPECT_EQ(parseDate("2000/01/02", FETCH3), "2000-01-02");
    EXPECT_EQ(parseDate("2000-13-02", FETCH3), "!22018");
    EXPECT_EQ(parseDate("2000-13-02", FETCH2), "!22008");
    EXPECT_EQ(parseDate("20x0-01-02", PARAM3), "!22018"); // the support library's record is removed
    EXPECT_EQ(parseDate("2001-02-29", PARAM2), "!22008");
}

TEST(DateText, ARecordPostedBeforeTheFailingStepStays) {
    Diagnostics d;
    // Posts the 01S07 seen below before the parser runs. When the parser replaces the record of
    // its failing step, it may remove just what that step added.
    addOdbcWarning(14);
    DATE_STRUCT out;
    EXPECT_EQ(BaseStrToDate("2000-02-30", &out, FETCH3), NX_ERROR);
    EXPECT_EQ(d.states(), "01S07,22018");
    TIME_STRUCT t;
    EXPECT_EQ(BaseStrToTime("2x:00:00", &t, FETCH3), NX_ERROR);
    // The records add up over both calls: the warning, the failed date and the failed time.
    EXPECT_EQ(d.states(), "01S07,22018,22018");
}

// Parsing and the shape check are separate. The parser gives 22018 both for fields out of range
// and for letters; isValidTime takes a length, allows a fraction, and turns down missing seconds,
// stray characters and a date.
TEST(TimeText, FieldsAndShape) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {{"12:34:56", "123456"}, {"23:59:59", "235959"}, {"24:00:00", "!22018"},
                 {"12:60:00", "!22018"}, {"12:00:60", "!22018"}, {"ab:00:00", "!22018"}};
    for (const auto& c : cases) {
        Diagnostics d;
        TIME_STRUCT t{};
        // Packs the fields into one number, so 12:34:56 reads "123456". A time before ten o'clock
        // would lose its leading zero in this form.
        std::string got = BaseStrToTime(c.text, &t, FETCH3) == NX_OK
                              ? std::to_string(t.hour * 10000 + t.minute * 100 + t.second)
                              : "!" + d.states();
        EXPECT_EQ(got, c.expected) << c.text;
    }
    EXPECT_TRUE(isValidTime("12:34:56", 8));
    EXPECT_TRUE(isValidTime("12:34:56.789", 12));
    EXPECT_FALSE(isValidTime("12:34:56x", 9));
    EXPECT_FALSE(isValidTime("12:34", 5));
    EXPECT_FALSE(isValidTime("2000-01-02", 10));
}

std::string parseTimestamp(const char* text, uint16_t flags) {
    Diagnostics d;
    TIMESTAMP_STRUCT t{};
    if (BaseStrToTimestamp(text, static_cast<int64_t>(std::strlen(text)), &t, flags) != NX_OK)
        return "!" + d.states();
    char buffer[48];
    // The fraction counts billionths of a second and is padded to nine digits; ".5" in the input
    // therefore prints as 500000000.
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u %02u:%02u:%02u.%09u", t.year, t.month, t.day, t.hour,
                  t.minute, t.second, static_cast<unsigned>(t.fraction));
    std::string s = d.states();
    return s.empty() ? buffer : std::string(buffer) + " / " + s;
}

// Text that stops early is completed position by position: "12:3" becomes 12:30:00, not 12:03:00,
// and a date alone becomes midnight. The date itself must be complete. Before the fraction a point
// or a blank will do, but no letter.
TEST(TimestampText, TemplateFractionAndLength) {
    const struct {
        const char* text;
        uint16_t flags;
        const char* expected;
    } cases[] = {
        {"2000-01-02T12:34:56", FETCH3, "2000-01-02 12:34:56.000000000"},
        {"2000-01-02 12:34:56x5", FETCH3, "!22018"},
        {"2000-01-02 12:34:56x5", FETCH2, "!22008"},
        {"2000-01-02 12:34:56.5", FETCH3, "2000-01-02 12:34:56.500000000"},
        {"2000-01-02 12:34:56 5", FETCH3, "2000-01-02 12:34:56.500000000"},
        {"2000-01-02 12:34:56.5a", FETCH3, "!22018"},
        {"2000-01-02", FETCH3, "2000-01-02 00:00:00.000000000"},
        {"2000-01-02 12", FETCH3, "2000-01-02 12:00:00.000000000"},
        {"2000-01-02 12:3", FETCH3, "2000-01-02 12:30:00.000000000"},
        {"2000-01-02 12:34", FETCH3, "2000-01-02 12:34:00.000000000"},
        {"2000-01", FETCH3, "!22018"},
        {"2000-01-02 12:34:56.123456789", PARAM3, "2000-01-02 12:34:56.123456789"},
        // Twelve fraction digits: nine kept, 01S07 on an ODBC 3 fetch and an
        // ODBC 2 parameter, 22008 for an ODBC 3 parameter, nothing on an
        // ODBC 2 fetch.
        {"2000-01-02 12:34:56.123456789123", FETCH3, "2000-01-02 12:34:56.123456789 / 01S07"},
        {"2000-01-02 12:34:56.123456789123", PARAM2, "2000-01-02 12:34:56.123456789 / 01S07"},
        {"2000-01-02 12:34:56.123456789123", PARAM3, "!22008"},
        {"2000-01-02 12:34:56.123456789123", FETCH2, "2000-01-02 12:34:56.123456789"},
    };
    // The flags belong in the message because the same text appears with several of them, and the
    // text alone would not identify the row.
    for (const auto& c : cases)
        EXPECT_EQ(parseTimestamp(c.text, c.flags), c.expected) << c.text << " flags " << c.flags;
}

// Date and time up to the seconds take 19 characters, and the fraction is what may be cut. A limit
// of 21 leaves room for the point and one digit, so ".123" shrinks to ".1"; a limit of 18 would
// cut the seconds and is refused.
TEST(DateTimeEngine, TimestampToText) {
    TIMESTAMP_STRUCT ts{2000, 1, 2, 3, 4, 5, 123456789};
    const struct {
        int64_t limit;
        // The number of fraction digits. At 0 the point is left out as well, and values above 9
        // act like 9. At -2 the seconds are set to zero, and that loss is reported.
        int16_t scale;
        uint16_t mode, flags;
        const char* expected;
    } cases[] = {
        {40, 3, CONVERT_MODE_FETCH, FETCH3, "2000-01-02 03:04:05.123"},
        {40, 0, CONVERT_MODE_FETCH, FETCH3, "2000-01-02 03:04:05"},
        {40, -1, CONVERT_MODE_FETCH, FETCH3, "2000-01-02 03:04:05"},
        {40, 9, CONVERT_MODE_FETCH, FETCH3, "2000-01-02 03:04:05.123456789"},
        {40, 12, CONVERT_MODE_FETCH, FETCH3, "2000-01-02 03:04:05.123456789"}, // the scale stops at 9
        {21, 3, CONVERT_MODE_FETCH, FETCH3, "2000-01-02 03:04:05.1 / 01S07"},
        {21, 3, CONVERT_MODE_CHAR, FETCH3, "2000-01-02 03:04:05.1"},
        {21, 3, CONVERT_MODE_PARAM, PARAM3, "!22001"},
        {18, 3, CONVERT_MODE_FETCH, FETCH3, "!22003"},
        {18, 3, CONVERT_MODE_PARAM, PARAM3, "!22001"},
        {40, -2, CONVERT_MODE_FETCH, FETCH3, "2000-01-02 03:04:00 / 01S07"},
        {40, -4, CONVERT_MODE_FETCH, FETCH3, "2000-01-02 03:04:05 / 01S07"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(toText(IT_TIMESTAMP, &ts, 16, c.limit, c.scale, c.mode, c.flags), c.expected)
            << c.limit << "," << c.scale;
    int64_t full = 0;
    toText(IT_TIMESTAMP, &ts, 16, 21, 3, CONVERT_MODE_CHAR, FETCH3, &full);
    EXPECT_EQ(full, 23); // the character mode reports the full length
    DATE_STRUCT date{2000, 1, 2};
    EXPECT_EQ(toText(IT_DATE, &date, 6, 10, 0), "2000-01-02");
    // A date is written whole or not at all, and so is a time below: one character too few is an
    // error and not a cut.
    EXPECT_EQ(toText(IT_DATE, &date, 6, 9, 0), "!22003");
    TIME_STRUCT time{3, 4, 5};
    EXPECT_EQ(toText(IT_TIME, &time, 6, 8, 0), "03:04:05");
    EXPECT_EQ(toText(IT_TIME, &time, 6, 7, 0, CONVERT_MODE_PARAM, PARAM3), "!22001");
}

// Returns an empty string for a conversion without records, the states for a warning, and "!" with
// the states for a refusal. The compiler does not check that T matches targetType, so the caller
// must pass a structure of the kind that code names.
template <typename T> std::string convertTo(uint16_t sourceType, const void* source, int64_t length,
                                            uint16_t targetType, T* out, uint16_t mode = CONVERT_MODE_FETCH,
                                            uint16_t flags = FETCH3) {
    Diagnostics d;
    int64_t n = 0;
    if (BaseConvertDateTime(sourceType, source, length, targetType, out, &n, 0, 0, mode, flags) != NX_OK)
        return "!" + d.states();
    return d.states();
}
std::string textTo(const char* text, uint16_t targetType, void* out, uint16_t mode = CONVERT_MODE_FETCH,
                   uint16_t flags = FETCH3) {
    return convertTo(IT_CHAR, text, static_cast<int64_t>(std::strlen(text)), targetType,
                     static_cast<unsigned char*>(out), mode, flags);
}

TEST(DateTimeEngine, BetweenTheDateTimeKinds) {
    DATE_STRUCT date{};
    // Blanks around the text are ignored.
    EXPECT_EQ(textTo("  2000-01-02  ", IT_DATE, &date), "");
    EXPECT_EQ(date.day, 2);
    // In text the time part counts as lost even when it is midnight. A timestamp structure at
    // midnight, tested next, loses nothing and posts nothing.
    EXPECT_EQ(textTo("2000-01-02 00:00:00", IT_DATE, &date), "01S07");
    EXPECT_EQ(textTo("2000-01-02 00:00:00", IT_DATE, &date, CONVERT_MODE_PARAM, PARAM3), "!22001");
    TIMESTAMP_STRUCT midnight{2000, 1, 2, 0, 0, 0, 0};
    EXPECT_EQ(convertTo(IT_TIMESTAMP, &midnight, 16, IT_DATE, &date), "");
    TIMESTAMP_STRUCT noon{2000, 1, 2, 12, 0, 0, 0};
    EXPECT_EQ(convertTo(IT_TIMESTAMP, &noon, 16, IT_DATE, &date), "01S07");
    // The same loss has another state for a structure: 22008 here, 22001 for the text parameter
    // above.
    EXPECT_EQ(convertTo(IT_TIMESTAMP, &noon, 16, IT_DATE, &date, CONVERT_MODE_PARAM, PARAM3), "!22008");

    TIME_STRUCT time{};
    // A fraction of a second in a time text is dropped without a record, whereas the date part in
    // the text below is reported as lost.
    EXPECT_EQ(textTo("12:34:56.789", IT_TIME, &time), "");
    EXPECT_EQ(time.hour * 10000 + time.minute * 100 + time.second, 123456);
    EXPECT_EQ(textTo("2000-01-02 12:34:56", IT_TIME, &time), "01S07");
    EXPECT_EQ(time.hour * 10000 + time.minute * 100 + time.second, 123456);
    // Five billionths of a second are enough to count as a loss when the source is a structure.
    TIMESTAMP_STRUCT fraction{2000, 1, 2, 12, 0, 0, 5};
    EXPECT_EQ(convertTo(IT_TIMESTAMP, &fraction, 16, IT_TIME, &time), "01S07");
    EXPECT_EQ(convertTo(IT_TIMESTAMP, &fraction, 16, IT_TIME, &time, CONVERT_MODE_PARAM, PARAM3), "!22008");

    TIMESTAMP_STRUCT ts{};
    EXPECT_EQ(textTo("2000-01-02", IT_TIMESTAMP, &ts), "");
    EXPECT_EQ(ts.year * 10000 + ts.month * 100 + ts.day, 20000102);
    // With the date checked separately, a sum of zero shows that all the time fields are zero,
    // since none of them can be negative.
    EXPECT_EQ(ts.hour + ts.minute + ts.second + ts.fraction, 0u);
    EXPECT_EQ(textTo("garbage", IT_TIMESTAMP, &ts), "!22018");
    EXPECT_EQ(textTo("garbage!!!", IT_TIMESTAMP, &ts, CONVERT_MODE_FETCH, FETCH2), "!22008");
}

// Gives noon on 29 February 2024 in local time, so the local date is the same in whatever zone the
// test runs.
std::chrono::system_clock::time_point fixedNoon() {
    std::tm t{};
    // The structure counts years from 1900 and months from 0, so the 1 below is February.
    t.tm_year = 2024 - 1900;
    t.tm_mon = 1;
    t.tm_mday = 29;
    t.tm_hour = 12;
    // Leaves it to mktime to decide whether daylight saving time applies.
    t.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

TEST(DateTimeEngine, ATimeTakesTodaysDate) {
    // A time without a date takes the current one, so the clock must be fixed before both
    // conversions.
    vrnplat::setClockForTests(&fixedNoon);
    TIMESTAMP_STRUCT ts{};
    EXPECT_EQ(textTo("08:09:10", IT_TIMESTAMP, &ts), "");
    TIME_STRUCT time{8, 9, 10};
    TIMESTAMP_STRUCT ts2{};
    EXPECT_EQ(convertTo(IT_TIME, &time, 6, IT_TIMESTAMP, &ts2), "");
    // Restored as soon as the conversions are done and before the checks; a clock left fixed would
    // give later tests the wrong day.
    vrnplat::setClockForTests(nullptr);
    EXPECT_EQ(ts.year * 10000 + ts.month * 100 + ts.day, 20240229);
    EXPECT_EQ(ts.hour * 10000 + ts.minute * 100 + ts.second, 80910);
    // The text route and the structure route must agree in every byte, including the fraction.
    EXPECT_EQ(std::memcmp(&ts, &ts2, sizeof ts), 0);
}

// The kind decides which member of the union is read, so it must be the kind the value was made
// for.
std::string intervalText(const SQL_INTERVAL_STRUCT& v, int kind) {
    char buffer[64];
    if (kind == SQL_IS_YEAR || kind == SQL_IS_MONTH || kind == SQL_IS_YEAR_TO_MONTH) {
        std::snprintf(buffer, sizeof buffer, "%s%u-%u", v.interval_sign ? "-" : "",
                      static_cast<unsigned>(v.intval.year_month.year), static_cast<unsigned>(v.intval.year_month.month));
    } else {
        const auto& s = v.intval.day_second;
        // The fraction is printed as a plain count of billionths without padding. ".25000000" has
        // eight digits and means 0.025 seconds, while ".500000000" means half a second.
        std::snprintf(buffer, sizeof buffer, "%s%u %u:%u:%u.%u", v.interval_sign ? "-" : "",
                      static_cast<unsigned>(s.day), static_cast<unsigned>(s.hour), static_cast<unsigned>(s.minute),
                      static_cast<unsigned>(s.second), static_cast<unsigned>(s.fraction));
    }
    return buffer;
}

// Two failures are kept apart: 22018 for text of the wrong shape or a number beyond 32 bits, and
// 22015 for a later field that is too large, such as hour 24 or month 12. The leading field has no
// such limit, so '61:05' is 61 minutes and 5 seconds.
TEST(IntervalLiterals, Parsing) {
    const struct {
        int kind;
        const char* text;
        const char* expected; // sign, then y-m or d h:m:s.fraction
    } cases[] = {
        {SQL_IS_DAY_TO_SECOND, "INTERVAL '-1 02:03:04.5' DAY TO SECOND", "-1 2:3:4.500000000"},
        {SQL_IS_DAY_TO_SECOND, "'1 24:00:00'", "!22015"},
        // A blank after the point counts as a position: ". 25" is 0.025.
        {SQL_IS_DAY_TO_SECOND, "'1  2 : 3 : 4 . 25 '", "1 2:3:4.25000000"},
        {SQL_IS_YEAR_TO_MONTH, "'12-12'", "!22015"},
        {SQL_IS_YEAR_TO_MONTH, "'+12-11'", "12-11"},
        {SQL_IS_DAY_TO_HOUR, "'1:02'", "!22018"},
        {SQL_IS_DAY_TO_HOUR, "'1 02'", "1 2:0:0.0"},
        {SQL_IS_DAY, "'4294967295'", "4294967295 0:0:0.0"},
        {SQL_IS_DAY, "'4294967296'", "!22018"},
        {SQL_IS_MINUTE_TO_SECOND, "'61:05'", "0 0:61:5.0"},
        {SQL_IS_SECOND, "'5.'", "!22018"},
        {SQL_IS_SECOND, "'.5'", "0 0:0:0.500000000"},
        {SQL_IS_SECOND, "'5.1234567891'", "!22018"}, // ten fraction positions
        {SQL_IS_SECOND, "'5.123456789'", "0 0:0:5.123456789"},
        {SQL_IS_HOUR, "no quote", "!22018"},
        {SQL_IS_HOUR, "'5", "!22018"},
        {SQL_IS_HOUR, "' -5'", "!22018"}, // a blank before the sign
        {SQL_IS_HOUR, "'5' MINUTE", "0 5:0:0.0"}, // the qualifier is not examined
        {SQL_IS_HOUR_TO_MINUTE, "'5:60'", "!22015"},
    };
    for (const auto& c : cases) {
        Diagnostics d;
        SQL_INTERVAL_STRUCT v{};
        std::string got = BaseConvertStringToInterval(c.kind, c.text, &v) == NX_OK ? intervalText(v, c.kind)
                                                                                   : "!" + d.states();
        EXPECT_EQ(got, c.expected) << c.text;
        // A refused text promises nothing about the structure, so the type is checked for
        // successes alone.
        if (got[0] != '!') {
            EXPECT_EQ(v.interval_type, c.kind);
        }
    }
}

// Builds a value without checking ranges, since the tables also need impossible ones such as
// minute 60. The kind is passed as its number, for example 10 for day to second.
SQL_INTERVAL_STRUCT dayTime(int kind, SQLUINTEGER day, SQLUINTEGER hour, SQLUINTEGER minute, SQLUINTEGER second,
                            SQLUINTEGER fraction = 0, bool negative = false) {
    SQL_INTERVAL_STRUCT v{};
    v.interval_type = static_cast<SQLINTERVAL>(kind);
    v.interval_sign = negative ? SQL_TRUE : SQL_FALSE;
    v.intval.day_second = {day, hour, minute, second, fraction};
    return v;
}
// The sign keeps its zero from the initialisation, so these values are positive.
SQL_INTERVAL_STRUCT yearMonth(int kind, SQLUINTEGER year, SQLUINTEGER month) {
    SQL_INTERVAL_STRUCT v{};
    v.interval_type = static_cast<SQLINTERVAL>(kind);
    v.intval.year_month = {year, month};
    return v;
}

// Later fields are printed without leading zeros, "2:3:4.500000", and the qualifier states the
// precisions in use. Values that do not fit them are refused with 22015 and not shortened.
TEST(IntervalLiterals, Printing) {
    const struct {
        int kind;
        SQL_INTERVAL_STRUCT value;
        // The total width, from which the leading precision is worked out. For day to second with
        // 18 and six decimals, 9 characters go to the blank and the time and 7 to the point and
        // decimals, which leaves DAY(2). With a width of 5 nothing is left and the call is
        // refused. For seconds alone the width is used as it is, giving SECOND(4,2).
        uint32_t size;
        int16_t precision;
        const char* expected;
    } cases[] = {
        {SQL_IS_YEAR_TO_MONTH, yearMonth(7, 12, 3), 5, 0, "INTERVAL '12-3' YEAR(2) TO MONTH"},
        {SQL_IS_DAY, dayTime(3, 5, 0, 0, 0, 0, true), 2, 0, "INTERVAL '-5' DAY(2)"},
        {SQL_IS_DAY, dayTime(3, 123, 0, 0, 0), 2, 0, "!22015"},
        {SQL_IS_DAY_TO_SECOND, dayTime(10, 1, 2, 3, 4, 500000000), 18, 6, "INTERVAL '1 2:3:4.500000' DAY(2) TO SECOND(6)"},
        {SQL_IS_DAY_TO_SECOND, dayTime(10, 1, 2, 3, 4), 12, 0, "INTERVAL '1 2:3:4' DAY(3) TO SECOND(0)"},
        {SQL_IS_DAY_TO_SECOND, dayTime(10, 1, 2, 3, 4, 5), 12, 0, "!22015"},   // a digit beyond the precision
        {SQL_IS_DAY_TO_SECOND, dayTime(10, 1, 2, 3, 4), 30, 10, "!22015"},     // seconds precision above 9
        {SQL_IS_DAY_TO_SECOND, dayTime(10, 1, 2, 3, 4), 30, -1, "!22015"},
        {SQL_IS_DAY_TO_SECOND, dayTime(10, 1, 2, 3, 4), 5, 6, "!22015"},       // leading precision below 1
        {SQL_IS_HOUR_TO_MINUTE, dayTime(11, 0, 5, 60, 0), 5, 0, "!22015"},
        {SQL_IS_SECOND, dayTime(6, 0, 0, 0, 7, 250000000), 4, 2, "INTERVAL '7.25' SECOND(4,2)"},
        {SQL_IS_SECOND, dayTime(6, 0, 0, 0, 7, 1000000000), 4, 2, "!22015"},
        {SQL_IS_MINUTE_TO_SECOND, dayTime(13, 0, 0, 61, 5), 5, 0, "INTERVAL '61:5' MINUTE(2) TO SECOND(0)"},
    };
    for (const auto& c : cases) {
        Diagnostics d;
        char out[INTERVAL_LITERAL_SIZE];
        // The marker shows whether a refused call has written into the buffer; it must still be
        // there afterwards.
        std::strcpy(out, "untouched");
        int64_t length = 0;
        std::string got = BaseConvertIntervalToString(c.kind, c.value, out, c.size, c.precision, &length) == NX_OK
                              ? std::string(out)
                              : "!" + d.states();
        EXPECT_EQ(got, c.expected) << c.kind << " size " << c.size;
        if (got[0] == '!') {
            EXPECT_STREQ(out, "untouched");
        } else {
            EXPECT_EQ(length, static_cast<int64_t>(std::strlen(out)));
        }
    }
}

// A value is carried over into the fields the target has. One day 2:03:04 becomes 26 hours with
// 01S07 for the lost minutes and seconds, or 93784 seconds without loss: 86400 + 7200 + 180 + 4. A
// result beyond 32 bits, like 4294967295 days in hours, is 22015.
TEST(IntervalConversion, BetweenKinds) {
    const struct {
        int from;
        SQL_INTERVAL_STRUCT value;
        int to;
        const char* expected;
    } cases[] = {
        {SQL_IS_DAY_TO_SECOND, dayTime(10, 1, 2, 3, 4), SQL_IS_HOUR, "0 26:0:0.0 / 01S07"},
        {SQL_IS_DAY_TO_SECOND, dayTime(10, 1, 2, 3, 4, 7), SQL_IS_SECOND, "0 0:0:93784.7"},
        {SQL_IS_YEAR_TO_MONTH, yearMonth(7, 1, 6), SQL_IS_YEAR, "1-0 / 01S07"},
        {SQL_IS_YEAR_TO_MONTH, yearMonth(7, 1, 6), SQL_IS_MONTH, "0-18"},
        {SQL_IS_DAY, dayTime(3, 50000, 0, 0, 0), SQL_IS_HOUR, "0 1200000:0:0.0"},
        {SQL_IS_DAY, dayTime(3, 4294967295u, 0, 0, 0), SQL_IS_HOUR, "!22015"},
        {SQL_IS_HOUR, dayTime(4, 0, 49, 0, 0), SQL_IS_DAY_TO_MINUTE, "2 1:0:0.0"},
        // A fraction the target cannot hold is reported.
        {SQL_IS_DAY_TO_SECOND, dayTime(10, 1, 0, 0, 0, 500000000), SQL_IS_DAY, "1 0:0:0.0 / 01S07"},
        {SQL_IS_DAY_TO_SECOND, dayTime(10, 1, 0, 0, 0, 0), SQL_IS_DAY, "1 0:0:0.0"},
        {SQL_IS_MINUTE, dayTime(5, 0, 0, 3, 0), SQL_IS_MINUTE_TO_SECOND, "0 0:3:0.0"},
        {SQL_IS_DAY, dayTime(3, 1, 0, 0, 0), SQL_IS_YEAR, "!"}, // classes differ: no diagnostic
    };
    for (const auto& c : cases) {
        Diagnostics d;
        SQL_INTERVAL_STRUCT out{};
        std::string got;
        // Year-month and day-time kinds do not convert into each other. That call fails without a
        // record, so the expected text is a bare "!".
        if (BaseConvertInterval(c.from, c.value, c.to, &out) != NX_OK) {
            got = "!" + d.states();
        } else {
            // The result is printed by the target kind, because that decides which union member
            // was filled.
            got = intervalText(out, c.to);
            EXPECT_EQ(out.interval_type, c.to);
            if (!d.states().empty())
                got += " / " + d.states();
        }
        EXPECT_EQ(got, c.expected) << c.from << " to " << c.to;
    }
    // The sign is held apart from the fields: two days with a minus become 48 hours with a minus.
    SQL_INTERVAL_STRUCT negative = dayTime(3, 2, 0, 0, 0, 0, true), out{};
    ASSERT_EQ(BaseConvertInterval(SQL_IS_DAY, negative, SQL_IS_HOUR, &out), NX_OK);
    EXPECT_EQ(out.interval_sign, SQL_TRUE);
    EXPECT_EQ(out.intval.day_second.hour, 48u);
}

TEST(IntervalFields, ClassesAndMasks) {
    // Indexed by interval kind, with entry 0 unused. From 0x20 down to 0x01 the bits stand for
    // year, month, day, hour, minute and second, so kind 10, day to second, is 0x0F.
    const uint32_t masks[14] = {0, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01, 0x30, 0x0C, 0x0E, 0x0F, 0x06, 0x07, 0x03};
    for (int kind = 1; kind <= 13; ++kind) {
        uint16_t cls = 0;
        uint32_t mask = 0;
        getMeaningfulIntervalFields(kind, &cls, &mask);
        EXPECT_EQ(mask, masks[kind]) << kind;
        // Class 1 covers year, month and year to month; the other kinds are class 2.
        EXPECT_EQ(cls, (kind <= 2 || kind == 7) ? 1 : 2) << kind;
    }
    // Kind 14 does not exist, and both outputs must keep what they held: 9 + 9 is 18.
    uint16_t cls = 9;
    uint32_t mask = 9;
    getMeaningfulIntervalFields(14, &cls, &mask);
    EXPECT_EQ(cls + mask, 18u);
    const char text[] = "  4294967295x";
    uint32_t value = 0;
    // Two blanks are skipped and ten digits read, so the returned pointer stands on the "x", 12
    // characters in.
    EXPECT_EQ(getNumFromString(text, text + std::strlen(text), &value), text + 12);
    EXPECT_EQ(value, 4294967295u);
    const char over[] = "4294967296";
    // One more than the largest 32-bit value yields a null pointer and no wrapped number.
    EXPECT_EQ(getNumFromString(over, over + 10, &value), nullptr);
    EXPECT_EQ(getNumFromString(" x", over + 0, &value), nullptr);
}

} // namespace
