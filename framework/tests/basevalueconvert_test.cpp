// Conversion of one value: the fetch side into an application buffer by C
// type, and the parameter side from an application value to what the
// server driver asked for.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "framework/basevalueconvert.h"
#include "framework/tests/converttest.h"

using namespace converttest;

namespace {

// Builds the column or parameter description used by the tests. lengthOrPrecision is a character
// or byte length for text and binary types and a digit count for numbers. The fields for
// SQL_C_NUMERIC are not set here; the tests that need them assign them afterwards.
BaseValueShape shape(SQLSMALLINT sqlType, SQLULEN precision = 0, SQLSMALLINT scale = 0, bool isUnsigned = false) {
    BaseValueShape s;
    s.sqlType = sqlType;
    s.lengthOrPrecision = precision;
    s.scale = scale;
    s.isUnsigned = isUnsigned;
    return s;
}

// A fetch into SQL_C_CHAR with a buffer of `bufferLength` bytes: the text
// (up to its terminator), the reported length and the states.
struct Fetched {
    std::string text;
    // Not a length that a conversion reports, nor one of the negative ODBC indicators, so a length
    // that was not written stands out.
    SQLLEN length = -99;
    std::string states;
    // Stays true when a value was cut with a warning: 01004 comes together with NX_OK, while 22003
    // and 22018 come with a failure.
    bool ok = false;
};

Fetched fetchText(const BaseValueShape& column, uint16_t sourceType, const void* data, int64_t length,
                  int64_t bufferLength, uint32_t workArounds = 0) {
    // Not passed to the converter, yet its states are read after the call, so it has to exist
    // before the conversion starts.
    Diagnostics d;
    char buffer[128];
    // The filler makes a missing terminator visible: the text read back below would then run on
    // into '#' characters.
    std::memset(buffer, '#', sizeof buffer);
    Fetched f;
    // A buffer length of 0 is passed on as a null pointer, the form in which an application asks
    // for the length alone.
    BaseOutString out(bufferLength ? buffer : nullptr, bufferLength, &f.length);
    f.ok = BaseConvertInternalToC(column, SQL_C_CHAR, &out, data, length, sourceType, FETCH3, workArounds) == NX_OK;
    f.states = d.states();
    // The search for the terminator stops at the stated length, so a missing one cannot send it
    // further. With length 0 the text stays empty.
    if (bufferLength > 0)
        f.text = std::string(buffer, strnlen(buffer, static_cast<size_t>(bufferLength)));
    return f;
}
// For values that the server delivers as characters; the column type still decides how they are
// formatted.
Fetched fetchText(const BaseValueShape& column, const char* text, int64_t bufferLength, uint32_t workArounds = 0) {
    return fetchText(column, IT_CHAR, text, static_cast<int64_t>(std::strlen(text)), bufferLength, workArounds);
}

// Column type and scale shape the text. "1.5" at scale 2 is padded to "1.50", and "0.05" loses the
// zero before its point. With five bytes, "123.456" gives "123." and a terminator, while the
// length reports the full 7.
TEST(FetchToChar, NumbersByColumnType) {
    const struct {
        BaseValueShape column;
        const char* value;
        int64_t bufferLength;
        uint32_t workArounds;
        const char* text;
        SQLLEN length;
        const char* states;
    } cases[] = {
        {shape(SQL_DECIMAL, 10, 2), "1.5", 20, 0, "1.50", 4, ""},
        {shape(SQL_DECIMAL, 10, 3), "0", 20, 0, "0.000", 5, ""},
        {shape(SQL_NUMERIC, 10, 0), "0.05", 20, 0, ".05", 3, ""},
        {shape(SQL_NUMERIC, 10, 3), "123.456", 5, 0, "123.", 7, "01004"},
        {shape(SQL_DECIMAL, 10, 2), "1.50", 20, WORKAROUND_TRIM_FRACTION_ZEROS, "1.5", 3, ""},
        {shape(SQL_DECIMAL, 10, 2), "2", 20, WORKAROUND_TRIM_FRACTION_ZEROS, "2", 1, ""},
        {shape(SQL_INTEGER, 10, 2), "2", 20, WORKAROUND_TRIM_FRACTION_ZEROS, "2.00", 4, ""}, // integers keep theirs
        {shape(SQL_VARCHAR, 10), "  text  ", 20, 0, "  text  ", 8, ""},
        {shape(SQL_VARCHAR, 10), "abcdef", 4, 0, "abc", 6, "01004"},
    };
    for (const auto& c : cases) {
        Fetched f = fetchText(c.column, c.value, c.bufferLength, c.workArounds);
        EXPECT_TRUE(f.ok) << c.value;
        EXPECT_EQ(f.text, c.text) << c.value;
        EXPECT_EQ(f.length, c.length) << c.value;
        EXPECT_EQ(f.states, c.states) << c.value;
    }
    // Text that is no number is refused for a numeric column, although a character column would
    // copy it as it is.
    EXPECT_EQ(fetchText(shape(SQL_NUMERIC, 10, 0), "12x", 20).states, "22018");
    // Three bytes hold two characters and the terminator. Fraction digits may be dropped with a
    // warning, but losing a whole digit would change the value, so this is an error and not 01004.
    EXPECT_EQ(fetchText(shape(SQL_NUMERIC, 10, 0), "123", 3).states, "22003"); // room 2
}

TEST(FetchToChar, FloatingPointDigitsAndCaps) {
    // A double shows 15 significant digits and, without a leading zero, one point: 16 characters.
    // The float below stops at 7 digits.
    double third = 1.0 / 3;
    Fetched f = fetchText(shape(SQL_DOUBLE, 15), IT_DOUBLE, &third, 8, 100);
    EXPECT_EQ(f.text, ".333333333333333");
    EXPECT_EQ(f.length, 16);
    float fthird = 1.0f / 3;
    f = fetchText(shape(SQL_REAL, 7), IT_FLOAT, &fthird, 4, 100);
    EXPECT_EQ(f.text, ".3333333");
    // Too large for plain digits, so the exponent form is used. With the workaround the mantissa
    // loses its zero fraction, which leaves the five characters "1E300".
    double big = 1e300;
    f = fetchText(shape(SQL_FLOAT, 15), IT_DOUBLE, &big, 8, 100, WORKAROUND_TRIM_FRACTION_ZEROS);
    EXPECT_EQ(f.text, "1E300");
    EXPECT_EQ(f.length, 5);
    // In full this is "123456789.125", 13 characters, but the buffer has room for 8. The nine
    // whole digits do not fit, so the converter changes to the exponent form, cuts the mantissa to
    // "1.2345E8" and still reports 13.
    double value = 123456789.125;
    f = fetchText(shape(SQL_DOUBLE, 15), IT_DOUBLE, &value, 8, 9);
    EXPECT_EQ(f.text, "1.2345E8");
    EXPECT_EQ(f.length, 13);
    EXPECT_EQ(f.states, "01004");
    double tiny = -1.0 / 7 * 1e-200; // a long exponent form: the length is capped at 22
    f = fetchText(shape(SQL_DOUBLE, 15), IT_DOUBLE, &tiny, 8, 100);
    // The sign, 15 digits, the point and "E-201" add up to 22 characters, which is exactly the
    // cap.
    EXPECT_EQ(f.text, "-1.42857142857143E-201");
    EXPECT_LE(f.length, 22);
}

TEST(FetchToChar, AnEmptyOrMissingBufferGetsOnlyTheLength) {
    char buffer[8];
    std::memset(buffer, '#', sizeof buffer);
    SQLLEN length = -1;
    // Shared by the four conversions below, so their states pile up for the single check at the
    // end.
    Diagnostics d;
    BaseOutString empty(buffer, 0, &length);
    ASSERT_EQ(BaseConvertInternalToC(shape(SQL_DECIMAL, 10, 2), SQL_C_CHAR, &empty, "12.5", 4, IT_CHAR, FETCH3), NX_OK);
    // The length is that of the formatted text: "12.5" at scale 2 becomes "12.50", five
    // characters.
    EXPECT_EQ(length, 5);
    EXPECT_EQ(buffer[0], '#'); // no terminator in a buffer of length 0
    BaseOutString none(nullptr, 0, &length);
    // Cleared so that the 5 from the conversion before cannot be taken for a new result.
    length = -1;
    TIMESTAMP_STRUCT ts{2000, 1, 2, 3, 4, 5, 0};
    ASSERT_EQ(BaseConvertInternalToC(shape(SQL_TYPE_TIMESTAMP, 19, 0), SQL_C_CHAR, &none, &ts, 16, IT_TIMESTAMP,
                                     FETCH3), NX_OK);
    EXPECT_EQ(length, 19);
    const unsigned char bytes[] = {1, 2, 3};
    BaseOutString none2(nullptr, 0, &length);
    ASSERT_EQ(BaseConvertInternalToC(shape(SQL_BINARY, 3), SQL_C_CHAR, &none2, bytes, 3, IT_RAW, FETCH3), NX_OK);
    // Two hexadecimal digits for each of the three bytes.
    EXPECT_EQ(length, 6);
    BaseOutString emptyText(buffer, 0, &length);
    ASSERT_EQ(BaseConvertInternalToC(shape(SQL_VARCHAR, 10), SQL_C_CHAR, &emptyText, "abc", 3, IT_CHAR, FETCH3), NX_OK);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(buffer[0], '#');
    // Each call returns NX_OK, yet the text was not delivered, so each also leaves a truncation
    // warning.
    EXPECT_EQ(d.states(), "01004,01004,01004,01004");
}

TEST(FetchToChar, DatesNeedTheirRoom) {
    DATE_STRUCT date{2000, 1, 2};
    // The text has ten characters and needs an eleventh byte for the terminator. A shortened date
    // would be misleading, so nothing is cut and the call fails.
    Fetched f = fetchText(shape(SQL_TYPE_DATE), IT_DATE, &date, 6, 10);
    EXPECT_FALSE(f.ok);
    EXPECT_EQ(f.states, "22003");
    f = fetchText(shape(SQL_TYPE_DATE), IT_DATE, &date, 6, 11);
    EXPECT_EQ(f.text, "2000-01-02");
    EXPECT_EQ(f.length, 10);
    // The fraction is in billionths of a second. Scale 3 keeps its first three digits, .123.
    TIMESTAMP_STRUCT ts{2000, 1, 2, 3, 4, 5, 123456789};
    f = fetchText(shape(SQL_TYPE_TIMESTAMP, 23, 3), IT_TIMESTAMP, &ts, 16, 30);
    EXPECT_EQ(f.text, "2000-01-02 03:04:05.123");
    // The 22 bytes hold 21 characters, which covers the date, the time and one fraction digit.
    // Only the fraction may be cut, and the length still gives the full 23.
    f = fetchText(shape(SQL_TYPE_TIMESTAMP, 23, 3), IT_TIMESTAMP, &ts, 16, 22);
    EXPECT_EQ(f.text, "2000-01-02 03:04:05.1");
    EXPECT_EQ(f.length, 23);
    EXPECT_EQ(f.states, "01004");
    f = fetchText(shape(SQL_TYPE_DATE), IT_TIMESTAMP, &ts, 16, 11); // a timestamp serves a date column
    EXPECT_EQ(f.text, "2000-01-02");
    f = fetchText(shape(SQL_TYPE_TIME), "12:00:00", 9);
    EXPECT_EQ(f.text, "12:00:00");
    // Fetched keeps the states alone, so the message text needs a conversion made here with its
    // own collector.
    Diagnostics d;
    char buffer[20];
    SQLLEN length;
    BaseOutString out(buffer, 10, &length);
    EXPECT_EQ(BaseConvertInternalToC(shape(SQL_TYPE_DATE), SQL_C_CHAR, &out, &date, 6, IT_DATE, FETCH3), NX_ERROR);
    EXPECT_EQ(d.text(1), "Numeric overflow.");
}

TEST(FetchToChar, BinaryAsHexadecimal) {
    const unsigned char bytes[] = {0xAB, 0xCD, 0xEF};
    // Six bytes leave room for five digits. Half a byte would be useless, so four are written, and
    // the length gives the six that are needed.
    Fetched f = fetchText(shape(SQL_VARBINARY, 3), IT_RAW, bytes, 3, 6);
    EXPECT_EQ(f.text, "ABCD"); // room 5, made even
    EXPECT_EQ(f.length, 6);
    EXPECT_EQ(f.states, "01004");
    // Six digits and the terminator fit exactly, so there is no warning.
    f = fetchText(shape(SQL_VARBINARY, 3), IT_RAW, bytes, 3, 7);
    EXPECT_EQ(f.text, "ABCDEF");
    EXPECT_EQ(f.states, "");
}

// Fetches into a fixed-size C variable and returns the outcome as one string: empty for plain
// success, "01S07" for success with a warning, "!22003" for a failure. The buffer length is taken
// from T, so T must be the C type that cType names.
template <typename T> std::string fetchFixed(const BaseValueShape& column, SQLSMALLINT cType, uint16_t sourceType,
                                             const void* data, int64_t length, T* out, SQLLEN* written = nullptr) {
    Diagnostics d;
    // Collected locally and copied out at the end, so a caller that does not care about the length
    // can leave `written` out.
    SQLLEN n = -1;
    BaseOutString target(out, sizeof(T), &n);
    NxStatus s = BaseConvertInternalToC(column, cType, &target, data, length, sourceType, FETCH3);
    if (written)
        *written = n;
    return (s == NX_OK ? "" : "!") + d.states();
}

TEST(FetchToNumbers, IntegersAndFloats) {
    int32_t slong = 0;
    SQLLEN n;
    // The fraction is dropped, not rounded, and this is reported as a warning.
    EXPECT_EQ(fetchFixed(shape(SQL_NUMERIC, 5, 1), SQL_C_SLONG, IT_CHAR, "3.7", 3, &slong, &n), "01S07");
    EXPECT_EQ(slong, 3);
    EXPECT_EQ(n, 4);
    int8_t tiny;
    // 127 is the largest signed tiny integer, so 128 must fail and not wrap to -128.
    EXPECT_EQ(fetchFixed(shape(SQL_INTEGER, 10), SQL_C_STINYINT, IT_CHAR, "128", 3, &tiny), "!22003");
    uint16_t ushort = 0;
    int32_t v = 65535;
    // SQL_C_SHORT does not say whether it is signed; the column decides. 65535 is beyond the
    // signed limit 32767 but fits once the column is marked unsigned.
    EXPECT_EQ(fetchFixed(shape(SQL_INTEGER, 10), SQL_C_SHORT, IT_SLONG, &v, 4, &ushort), "!22003");
    EXPECT_EQ(fetchFixed(shape(SQL_INTEGER, 10, 0, true), SQL_C_SHORT, IT_SLONG, &v, 4, &ushort), "");
    EXPECT_EQ(ushort, 65535);
    double x = 0;
    EXPECT_EQ(fetchFixed(shape(SQL_DECIMAL, 10, 2), SQL_C_DOUBLE, IT_CHAR, "12.25", 5, &x, &n), "");
    // 12.25 has an exact binary form, so comparing for equality is sound here.
    EXPECT_EQ(x, 12.25);
    EXPECT_EQ(n, 8);
}

// SQL_C_NUMERIC takes its precision and scale from the application's
// descriptor record, not from the value.
std::string fetchNumeric(const char* text, SQLSMALLINT precision, SQLSMALLINT scale, SQL_NUMERIC_STRUCT* out) {
    // The column's own scale 9 differs on purpose from the scales requested. If it were used by
    // mistake, "100" at scale 0 would come out as 100000000000.
    BaseValueShape column = shape(SQL_DECIMAL, 38, 9);
    column.numericPrecision = precision;
    column.numericScale = scale;
    return fetchFixed(column, SQL_C_NUMERIC, IT_CHAR, text, static_cast<int64_t>(std::strlen(text)), out);
}
// Joins the 16 bytes of the magnitude, lowest byte first, by walking down from the top one: 0x39,
// 0x30 gives 0x3039, which is 12345. Sign and scale are separate fields and are not applied.
unsigned __int128 valueOf(const SQL_NUMERIC_STRUCT& n) {
    unsigned __int128 v = 0;
    for (int i = 15; i >= 0; --i)
        v = v << 8 | n.val[i];
    return v;
}

TEST(FetchToNumeric, TheTargetsPrecisionAndScaleAndAllThirtyEightDigits) {
    SQL_NUMERIC_STRUCT n{};
    EXPECT_EQ(fetchNumeric("100", 38, 0, &n), "");
    EXPECT_EQ(n.precision, 38);
    EXPECT_EQ(n.scale, 0);
    // In this structure 1 means positive and 0 negative.
    EXPECT_EQ(n.sign, 1);
    EXPECT_EQ(valueOf(n), 100u);
    // The point is not stored: at scale 9 the value becomes one integer of 19 digits.
    EXPECT_EQ(fetchNumeric("1234567890.123456789", 38, 9, &n), "");
    EXPECT_EQ(n.scale, 9);
    EXPECT_EQ(valueOf(n), static_cast<unsigned __int128>(1234567890123456789ull));
    // The default scale 0 cuts the fraction, and says so.
    EXPECT_EQ(fetchNumeric("1234567890.123456789", 38, 0, &n), "01S07");
    EXPECT_EQ(valueOf(n), 1234567890u);
    EXPECT_EQ(fetchNumeric("-0.5", 38, 1, &n), "");
    EXPECT_EQ(n.sign, 0);
    EXPECT_EQ(valueOf(n), 5u);
    // Zero carries the positive sign.
    EXPECT_EQ(fetchNumeric("0", 10, 2, &n), "");
    EXPECT_EQ(n.sign, 1);
    EXPECT_EQ(valueOf(n), 0u);
    // numeric(38) keeps every digit.
    const std::string nines(38, '9');
    EXPECT_EQ(fetchNumeric(nines.c_str(), 38, 0, &n), "");
    // Built by arithmetic because 38 digits are too many for an integer literal. The value is
    // still below 2 to the power of 127 and fits the type.
    unsigned __int128 expected = 0;
    for (int i = 0; i < 38; ++i)
        expected = expected * 10 + 9;
    EXPECT_TRUE(valueOf(n) == expected);
    // A 39th digit exceeds the precision, and whole digits cannot be cut.
    EXPECT_EQ(fetchNumeric((nines + "9").c_str(), 38, 0, &n), "!22003");
    EXPECT_EQ(fetchNumeric("12.5", 3, 1, &n), "");
    EXPECT_EQ(valueOf(n), 125u);
    // Precision 2 with scale 1 leaves one whole digit, but 12.5 needs two. With precision 3 above,
    // the same value is stored as 125.
    EXPECT_EQ(fetchNumeric("12.5", 2, 1, &n), "!22003");
    Diagnostics d;
    SQLLEN length;
    BaseOutString out(&n, sizeof n, &length);
    BaseValueShape column = shape(SQL_DECIMAL, 38, 0);
    column.numericPrecision = 5;
    // Six digits against a precision of 5. The call is made for its message, as fetchNumeric
    // returns states only.
    BaseConvertInternalToC(column, SQL_C_NUMERIC, &out, "123456", 6, IT_CHAR, FETCH3);
    EXPECT_EQ(d.text(1), "Numeric overflow.");
}

// The column type settles how the text is read, and the result is then converted to the C type the
// application asked for.
TEST(FetchToDateTime, ParsedAsTheColumnFirst) {
    TIMESTAMP_STRUCT ts{};
    EXPECT_EQ(fetchFixed(shape(SQL_TYPE_DATE), SQL_C_TYPE_TIMESTAMP, IT_CHAR, "2000-01-02", 10, &ts), "");
    // Packs the three fields into one number, so a single comparison covers year, month and day.
    EXPECT_EQ(ts.year * 10000 + ts.month * 100 + ts.day, 20000102);
    DATE_STRUCT date{};
    // A date has no place for 10:00:00, so the time is dropped with a warning.
    EXPECT_EQ(fetchFixed(shape(SQL_TYPE_TIMESTAMP), SQL_C_TYPE_DATE, IT_CHAR, "2000-01-02 10:00:00", 19, &date), "01S07");
    EXPECT_EQ(date.day, 2);
    // The text has the right form but names a day that February does not have, and from a
    // character column this is an invalid value.
    EXPECT_EQ(fetchFixed(shape(SQL_VARCHAR, 30), SQL_C_TYPE_DATE, IT_CHAR, "2000-02-30", 10, &date), "!22018");
}

TEST(FetchToInterval, TextNumbersAndOtherKinds) {
    SQL_INTERVAL_STRUCT v{};
    SQLLEN n = 0;
    const char* literal = "INTERVAL '1 02:03:04' DAY TO SECOND";
    // One day and two hours make 26 hours. The 3 minutes and 4 seconds do not fit an hour interval
    // and are cut with 01S07.
    EXPECT_EQ(fetchFixed(shape(SQL_INTERVAL_DAY_TO_SECOND, 12), SQL_C_INTERVAL_HOUR, IT_CHAR, literal,
                         static_cast<int64_t>(std::strlen(literal)), &v, &n), "01S07");
    EXPECT_EQ(v.interval_type, SQL_IS_HOUR);
    EXPECT_EQ(v.intval.day_second.hour, 26u);
    EXPECT_EQ(n, static_cast<SQLLEN>(sizeof(SQL_INTERVAL_STRUCT)));
    int32_t five = -5;
    // An interval holds its size and its sign apart: -5 becomes 5 days with interval_sign set.
    EXPECT_EQ(fetchFixed(shape(SQL_INTEGER, 10), SQL_C_INTERVAL_DAY, IT_SLONG, &five, 4, &v), "");
    EXPECT_EQ(v.intval.day_second.day, 5u);
    EXPECT_EQ(v.interval_sign, SQL_TRUE);
    // Days and hours are separated by a blank in an interval literal, so the colon makes this one
    // invalid.
    EXPECT_EQ(fetchFixed(shape(SQL_VARCHAR, 10), SQL_C_INTERVAL_DAY_TO_HOUR, IT_CHAR, "'1:02'", 6, &v), "!22018");
    // A single-field interval column read as a number.
    int32_t days = 0;
    const char* negative = "INTERVAL '-12' DAY";
    // Here the minus sign stands inside the quotes and has to reach the integer.
    EXPECT_EQ(fetchFixed(shape(SQL_INTERVAL_DAY, 2), SQL_C_SLONG, IT_CHAR, negative,
                         static_cast<int64_t>(std::strlen(negative)), &days), "");
    EXPECT_EQ(days, -12);
    const char* seconds = "'7.25'";
    double x = 0;
    EXPECT_EQ(fetchFixed(shape(SQL_INTERVAL_SECOND, 4, 2), SQL_C_DOUBLE, IT_CHAR, seconds, 6, &x), "");
    EXPECT_EQ(x, 7.25);
}

// A binary target takes the value's bytes without formatting: numbers and packed decimals whole or
// not at all, character data cut like text.
TEST(FetchToBinary, TheInternalRepresentation) {
    int32_t value = 0x01020304;
    unsigned char out[8] = {};
    Diagnostics d;
    SQLLEN length = 0;
    BaseOutString four(out, 4, &length);
    ASSERT_EQ(BaseConvertInternalToC(shape(SQL_INTEGER, 10), SQL_C_BINARY, &four, &value, 4, IT_SLONG, FETCH3), NX_OK);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(std::memcmp(out, &value, 4), 0);
    // One byte short. Part of an integer has no meaning, so the call fails instead of cutting.
    BaseOutString three(out, 3, &length);
    EXPECT_EQ(BaseConvertInternalToC(shape(SQL_INTEGER, 10), SQL_C_BINARY, &three, &value, 4, IT_SLONG, FETCH3),
              NX_ERROR);
    BaseOutString packed(out, 8, &length);
    // Decimals arrive as packed digits, two to a byte with the sign in the last half: 123.45
    // becomes 12 34 5C, where C marks a positive value.
    ASSERT_EQ(BaseConvertInternalToC(shape(SQL_DECIMAL, 5, 2), SQL_C_BINARY, &packed, "123.45", 6, IT_CHAR, FETCH3),
              NX_OK);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(out[0] * 65536 + out[1] * 256 + out[2], 0x12345C);
    // Character data may be cut. Two bytes are filled, the length reports 4, and the state is a
    // warning.
    BaseOutString shortText(out, 2, &length);
    ASSERT_EQ(BaseConvertInternalToC(shape(SQL_CHAR, 4), SQL_C_BINARY, &shortText, "abcd", 4, IT_CHAR, FETCH3), NX_OK);
    EXPECT_EQ(length, 4);
    // One error from the short integer buffer and one warning from the cut text; the packed
    // decimal adds nothing.
    EXPECT_EQ(d.states(), "22003,01004");
}

// The parameter side: a C value converted for a parameter, into text.
std::string paramText(SQLSMALLINT cType, const BaseValueShape& param, const void* source, int64_t length,
                      uint16_t flags = PARAM3) {
    Diagnostics d;
    // Larger than the 256 passed as the limit, so the terminator has a place even after a text of
    // full length.
    char out[300];
    std::memset(out, '#', sizeof out);
    if (BaseConvertCToInternal(cType, param, source, length, IT_CHAR, out, nullptr, 256, flags) != NX_OK)
        return "!" + d.states();
    // Warnings are appended after a slash, as in "3 / 01S07", so one string shows both the value
    // and what was lost. A failure returns "!" and its states without a value.
    std::string s = d.states();
    return std::string(out) + (s.empty() ? "" : " / " + s);
}

TEST(ParameterToText, NumbersAreAlwaysValidated) {
    int32_t answer = 42;
    EXPECT_EQ(paramText(SQL_C_SLONG, shape(SQL_VARCHAR, 20), &answer, 4), "42");
    // Not a number has no decimal text and must not reach the server as "nan".
    double notANumber = std::nan("");
    EXPECT_EQ(paramText(SQL_C_DOUBLE, shape(SQL_VARCHAR, 20), &notANumber, 8), "!22003");
    double quarter = -0.25;
    EXPECT_EQ(paramText(SQL_C_DOUBLE, shape(SQL_FLOAT, 15), &quarter, 8), "-.25");
    // Character values for number parameters pass the number engine.
    EXPECT_EQ(paramText(SQL_C_CHAR, shape(SQL_INTEGER, 10), "42); DROP TABLE t; --", 21), "!22018");
    // Surrounding blanks and an exponent are accepted, and the value is then written out at the
    // parameter's scale, 10.00.
    EXPECT_EQ(paramText(SQL_C_CHAR, shape(SQL_NUMERIC, 10, 2), " 1e1 ", 5), "10.00");
    // The flags decide what a lost fraction means for character input: an error in the ODBC 3
    // form, the cut value with 01S07 in the ODBC 2 form.
    EXPECT_EQ(paramText(SQL_C_CHAR, shape(SQL_INTEGER, 10), "3.7", 3), "!22001");
    EXPECT_EQ(paramText(SQL_C_CHAR, shape(SQL_INTEGER, 10), "3.7", 3, PARAM2), "3 / 01S07");
    // A smallint ends at 32767. The text itself is a valid number, so the state is 22001 and not
    // 22018.
    EXPECT_EQ(paramText(SQL_C_CHAR, shape(SQL_SMALLINT, 5), "40000", 5), "!22001");
    // Character parameters stay a plain copy, cut to the column.
    EXPECT_EQ(paramText(SQL_C_CHAR, shape(SQL_VARCHAR, 20), "O'Brien", 7), "O'Brien");
    // SQL_NTS stands for a text that ends at its terminator, and must give the same result as the
    // explicit length.
    EXPECT_EQ(paramText(SQL_C_CHAR, shape(SQL_VARCHAR, 20), "O'Brien", SQL_NTS), "O'Brien");
    EXPECT_EQ(paramText(SQL_C_CHAR, shape(SQL_VARCHAR, 20), "", 0), "");
    // Text that is too long follows the same split: refused with ODBC 3 flags, cut to "abc" with a
    // warning under ODBC 2.
    EXPECT_EQ(paramText(SQL_C_CHAR, shape(SQL_VARCHAR, 3), "abcdef", 6), "!22001");
    EXPECT_EQ(paramText(SQL_C_CHAR, shape(SQL_VARCHAR, 3), "abcdef", 6, PARAM2), "abc / 01004");
}

TEST(ParameterToText, NumericStructs) {
    SQL_NUMERIC_STRUCT n{};
    n.precision = 1;
    // A negative scale multiplies: 1 at scale -2 is 100.
    n.scale = -2;
    n.sign = 1;
    n.val[0] = 1;
    EXPECT_EQ(paramText(SQL_C_NUMERIC, shape(SQL_NUMERIC, 5, 0), &n, sizeof n), "100");
    // The largest magnitude, 2 to the power of 128 less 1, has 39 digits and so exceeds the
    // precision of 38.
    std::memset(n.val, 0xFF, sizeof n.val);
    EXPECT_EQ(paramText(SQL_C_NUMERIC, shape(SQL_NUMERIC, 38, 0), &n, sizeof n), "!22003");
    DecimalDigits d{};
    std::memset(n.val, 0, sizeof n.val);
    n.val[0] = 0x39;
    n.val[1] = 0x30; // 12345
    n.scale = 2;
    n.sign = 0;
    Diagnostics diagnostics;
    int64_t length = 0;
    // The digit form keeps the digits and the place of the point apart: 12345 with the point after
    // three digits is 123.45. The length follows from the number of digits, not from the size of
    // the whole structure.
    ASSERT_EQ(BaseConvertCToInternal(SQL_C_NUMERIC, shape(SQL_DECIMAL, 10, 2), &n, sizeof n, IT_DIGITS, &d, &length,
                                     80, PARAM3), NX_OK);
    EXPECT_EQ(std::string(d.digits, d.digitCount), "12345");
    EXPECT_EQ(d.pointPosition, 3);
    EXPECT_TRUE(d.flags & DecimalDigits::NEGATIVE);
    EXPECT_EQ(length, decimalDigitsSize(5));
}

// The value is first checked against the parameter's type and only then given in the form asked
// for. This is why 70000 fails for a smallint parameter although the target, a 32-bit integer,
// could hold it.
TEST(ParameterToNumbers, ThroughTheParametersOwnType) {
    struct Case {
        const char* name;
        SQLSMALLINT cType;
        double value; // given as the C type
        BaseValueShape param;
        uint16_t target;
        uint16_t flags;
        const char* expected; // the value as text, or !states
    } cases[] = {
        {"double into an integer", SQL_C_DOUBLE, 3.7, shape(SQL_INTEGER, 10), IT_SLONG, PARAM3, "3"},
        {"double into an integer, ODBC 2", SQL_C_DOUBLE, 3.7, shape(SQL_INTEGER, 10), IT_SLONG, PARAM2, "3 / 01S07"},
        {"long beyond a smallint", SQL_C_SLONG, 70000, shape(SQL_SMALLINT, 5), IT_SLONG, PARAM3, "!22003"},
        {"long into an unsigned smallint", SQL_C_SLONG, 65535, shape(SQL_SMALLINT, 5, 0, true), IT_SLONG, PARAM3,
         "65535"},
        {"long into a bit", SQL_C_SLONG, 2, shape(SQL_BIT, 1), IT_SLONG, PARAM3, "!22003"},
        {"double into a decimal", SQL_C_DOUBLE, 1.5, shape(SQL_DECIMAL, 5, 2), IT_DIGITS, PARAM3, "15@1 exact"},
        {"long into a double", SQL_C_SLONG, 5, shape(SQL_DOUBLE, 15), IT_DIGITS, PARAM3, "5@1 approximate"},
        {"long beyond a decimal", SQL_C_SLONG, 1000, shape(SQL_DECIMAL, 5, 2), IT_DIGITS, PARAM3, "!22003"},
        {"float into a real", SQL_C_FLOAT, 0.1, shape(SQL_REAL, 7), IT_FLOAT, PARAM3, "0.1f"},
        {"double beyond a real", SQL_C_DOUBLE, 1e39, shape(SQL_REAL, 7), IT_FLOAT, PARAM3, "!22003"},
    };
    for (const Case& c : cases) {
        Diagnostics d;
        // Wide enough for a double, the largest C type among the cases.
        unsigned char source[8];
        int32_t asLong = static_cast<int32_t>(c.value);
        float asFloat = static_cast<float>(c.value);
        if (c.cType == SQL_C_DOUBLE)
            std::memcpy(source, &c.value, 8);
        else if (c.cType == SQL_C_FLOAT)
            std::memcpy(source, &asFloat, 4);
        else
            std::memcpy(source, &asLong, 4);
        // Serves as storage for all three target forms. Integers and floats are written at its
        // start and copied out below.
        DecimalDigits out{};
        int64_t length = 0;
        std::string got;
        if (BaseConvertCToInternal(c.cType, c.param, source, 8, c.target, &out, &length, 80, c.flags) != NX_OK) {
            got = "!" + d.states();
        } else if (c.target == IT_DIGITS) {
            // "15@1 exact" means the digits 15 with the point after the first, which is 1.5. The
            // last word tells whether the value counts as exact or came from an approximate
            // parameter type.
            got = std::string(out.digits, out.digitCount) + "@" + std::to_string(out.pointPosition) +
                  (out.flags & DecimalDigits::APPROXIMATE ? " approximate" : " exact");
        } else if (c.target == IT_FLOAT) {
            float f;
            std::memcpy(&f, &out, 4);
            // Compared with the float constant, because 0.1 as a double is a different number.
            got = f == 0.1f ? "0.1f" : "other";
        } else {
            int32_t v;
            std::memcpy(&v, &out, 4);
            got = std::to_string(v);
            if (!d.states().empty())
                got += " / " + d.states();
        }
        EXPECT_EQ(got, c.expected) << c.name;
    }
    Diagnostics d;
    // A bit holds 0 or 1. From SQL_C_BIT the value 2 is refused with 22018, while the long 2 in
    // the table above gives 22003.
    unsigned char bit = 2;
    char text[8];
    EXPECT_EQ(BaseConvertCToInternal(SQL_C_BIT, shape(SQL_BIT, 1), &bit, 1, IT_CHAR, text, nullptr, 7, PARAM3), NX_ERROR);
    EXPECT_EQ(d.states(), "22018");
}

TEST(ParameterBinary, SizesAndHexadecimal) {
    Diagnostics d;
    const unsigned char three[] = {1, 2, 3};
    int32_t out = 0;
    int64_t length = 0;
    // Binary input for an integer must have exactly the integer's size; three bytes are neither
    // padded nor read as a shorter number.
    EXPECT_EQ(BaseConvertCToInternal(SQL_C_BINARY, shape(SQL_INTEGER, 10), three, 3, IT_SLONG, &out, &length, 4, PARAM3),
              NX_ERROR);
    EXPECT_EQ(d.states(), "22003");
    EXPECT_EQ(d.text(1), "A SQL_C_BINARY parameter was passed an incorrect number of bytes.  Expecting 4 bytes, "
                         "application passed 3 bytes.");
    int32_t value = 77;
    EXPECT_EQ(paramText(SQL_C_BINARY, shape(SQL_INTEGER, 10), &value, 4), "77");
    // The bytes have the right size for a date, so the fields themselves must be checked: month 13
    // and day 40 are refused.
    DATE_STRUCT impossible{2000, 13, 40};
    EXPECT_EQ(paramText(SQL_C_BINARY, shape(SQL_TYPE_DATE), &impossible, 6), "!22007");
    DATE_STRUCT real{2000, 12, 31};
    EXPECT_EQ(paramText(SQL_C_BINARY, shape(SQL_TYPE_DATE), &real, 6), "2000-12-31");
    unsigned char bytes[4] = {};
    // Removes the 22003 recorded above, so that the later check sees only the state of this
    // conversion.
    d.clear();
    // Four hexadecimal digits make the bytes AB and CD, but the column takes one. ODBC 2 flags
    // keep AB with a warning; the same input under ODBC 3 flags fails below.
    EXPECT_EQ(BaseConvertCToInternal(SQL_C_CHAR, shape(SQL_BINARY, 1), "ABCD", 4, IT_RAW, bytes, &length, 4, PARAM2),
              NX_OK);
    EXPECT_EQ(length, 1);
    EXPECT_EQ(bytes[0], 0xAB);
    EXPECT_EQ(d.states(), "01004");
    EXPECT_EQ(paramText(SQL_C_CHAR, shape(SQL_BINARY, 1), "ABCD", 4), "!22001");
    EXPECT_EQ(paramText(SQL_C_CHAR, shape(SQL_BINARY, 4), "AZ", 2), "!22018");
    // Hexadecimal text that goes out as text keeps the case in which it was given.
    EXPECT_EQ(paramText(SQL_C_CHAR, shape(SQL_BINARY, 4), "abcd", 4), "abcd");
    // 77 is 0x4D. The integer's bytes are written in memory order, so the low byte comes first on
    // a little-endian machine.
    EXPECT_EQ(paramText(SQL_C_SLONG, shape(SQL_BINARY, 4), &value, 4), "4D000000");
}

TEST(ParameterDateTime, EscapesValidationAndKinds) {
    EXPECT_EQ(paramText(SQL_C_CHAR, shape(SQL_TYPE_DATE), "{d '2000-01-02'}", 16), "2000-01-02");
    // A timestamp escape serves a time parameter: the time is taken and the date dropped without a
    // state.
    EXPECT_EQ(paramText(SQL_C_CHAR, shape(SQL_TYPE_TIME), "{ts '2000-01-02 10:11:12'}", 26), "10:11:12");
    EXPECT_EQ(paramText(SQL_C_CHAR, shape(SQL_TYPE_TIMESTAMP, 23, 3), "2000-01-02 10:11:12.5", 21),
              "2000-01-02 10:11:12.500");
    // Twelve fraction digits are more than the nine that billionths of a second allow.
    EXPECT_EQ(paramText(SQL_C_CHAR, shape(SQL_TYPE_TIMESTAMP, 23, 3), "2000-01-02 10:11:12.123456789123", 32),
              "!22008");
    // 2001 is not a leap year. The state depends on the target: 22007 for a date parameter, 22008
    // for a character parameter or under ODBC 2 flags.
    DATE_STRUCT bad{2001, 2, 29};
    EXPECT_EQ(paramText(SQL_C_TYPE_DATE, shape(SQL_TYPE_DATE), &bad, 6), "!22007");
    EXPECT_EQ(paramText(SQL_C_TYPE_DATE, shape(SQL_VARCHAR, 20), &bad, 6), "!22008");
    EXPECT_EQ(paramText(SQL_C_TYPE_DATE, shape(SQL_TYPE_DATE), &bad, 6, PARAM2), "!22008");
    TIMESTAMP_STRUCT ts{2000, 1, 2, 25, 0, 0, 0};
    EXPECT_EQ(paramText(SQL_C_TYPE_TIMESTAMP, shape(SQL_TYPE_TIMESTAMP), &ts, 16), "!22007");
    EXPECT_EQ(paramText(SQL_C_TYPE_TIMESTAMP, shape(SQL_CHAR, 30), &ts, 16), "!22008");
    // Changes the state for the same character parameter from 22008 to 22007, so a zero year is
    // told apart from the impossible hour 25.
    ts.year = 0;
    EXPECT_EQ(paramText(SQL_C_TYPE_TIMESTAMP, shape(SQL_CHAR, 30), &ts, 16), "!22007");
    TIMESTAMP_STRUCT noon{2000, 1, 2, 12, 0, 0, 0};
    // Noon would be lost in a date parameter, which is an error here, whereas fetching a timestamp
    // into a date gives only a warning.
    EXPECT_EQ(paramText(SQL_C_TYPE_TIMESTAMP, shape(SQL_TYPE_DATE), &noon, 16), "!22008");
    // A character parameter has no scale to follow, so all nine fraction digits are written.
    EXPECT_EQ(paramText(SQL_C_TYPE_TIMESTAMP, shape(SQL_VARCHAR, 30), &noon, 16), "2000-01-02 12:00:00.000000000");
}

TEST(ParameterInterval, LiteralsAndNumbers) {
    SQL_INTERVAL_STRUCT day{};
    day.interval_type = SQL_IS_DAY;
    day.intval.day_second.day = 5;
    // The column length 30 appears as the leading precision of the literal.
    EXPECT_EQ(paramText(SQL_C_INTERVAL_DAY, shape(SQL_VARCHAR, 30), &day, sizeof day), "INTERVAL '5' DAY(30)");
    EXPECT_EQ(paramText(SQL_C_INTERVAL_DAY, shape(SQL_VARCHAR, 2), &day, sizeof day), "!22001"); // cut to the column
    // Converted to the parameter's own unit: 5 days times 24 are 120 hours.
    EXPECT_EQ(paramText(SQL_C_INTERVAL_DAY, shape(SQL_INTERVAL_HOUR, 4), &day, sizeof day), "INTERVAL '120' HOUR(4)");
    // Set only now because the literals above are expected without a sign.
    day.interval_sign = SQL_TRUE;
    EXPECT_EQ(paramText(SQL_C_INTERVAL_DAY, shape(SQL_INTEGER, 10), &day, sizeof day), "-5");
    // From character input the quotes and keywords are removed, leaving the bare number.
    EXPECT_EQ(paramText(SQL_C_CHAR, shape(SQL_INTERVAL_DAY, 2), "INTERVAL '7' DAY", 16), "7");
    SQL_INTERVAL_STRUCT second{};
    second.interval_type = SQL_IS_SECOND;
    second.intval.day_second.second = 7;
    // In billionths of a second, so this is a quarter. At scale 3 the seconds become "7.250".
    second.intval.day_second.fraction = 250000000;
    EXPECT_EQ(paramText(SQL_C_INTERVAL_SECOND, shape(SQL_DECIMAL, 10, 3), &second, sizeof second), "7.250");
}

} // namespace
