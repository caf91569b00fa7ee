// Fields read into each datatype and written back: the forms the dialect
// reads, the extremes of each type, and what is refused and why.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/client/clientdataformat.h"
#include "tools/kcopy/valuetext.h"

namespace kcopy {
namespace {

// Precision and scale matter for the numeric and decimal cases; the other types leave them at 0.
ColumnInfo col(int32_t type, int32_t precision = 0, int32_t scale = 0) {
    ColumnInfo c;
    c.name = "c";
    c.datatype = type;
    c.precision = precision;
    c.scale = scale;
    return c;
}

// The text the value reads back as, or "!" and the start of the reason.
std::string readBack(const ColumnInfo& c, const std::string& text) {
    // The buffer has to hold the largest fixed value, since parseFixedValue is given no size to
    // check against.
    uint8_t value[64] = {};
    int32_t length = 0;
    std::string reason;
    if (!parseFixedValue(c, text, value, &length, reason))
        return "!" + reason;
    std::string out;
    formatValue(c, value, length, out);
    return out;
}

// Money and numeric round half away from zero: -$0.00005 gives -0.0001, and -123456.78905 at scale
// 4 gives -123456.7891. A value that rounds to zero loses its sign, so -0.001 at scale 2 is 0.00.
// The range is checked after rounding: 23:59:59.999 is 299.7 ticks into its last second, which
// rounds to 300 and so to the next day, and on 9999-12-31 that day does not exist.
TEST(ValueText, FixedTypesReadAndWriteBack) {
    struct Case {
        ColumnInfo column;
        const char* text;
        const char* expected;
    } cases[] = {
        {col(VC_INT_TYPE), "-2147483648", "-2147483648"},
        {col(VC_INT_TYPE), " 42 ", "42"},
        {col(VC_INT_TYPE), "+7", "7"},
        {col(VC_INT_TYPE), "2147483648", "!\"2147483648\" is out of the range of int"},
        {col(VC_INT_TYPE), "99999999999999999999999", "!\"99999999999999999999999\" is out of the range of int"},
        {col(VC_INT_TYPE), "12x", "!\"12x\" is not an int"},
        {col(VC_INT_TYPE), "", "!\"\" is not an int"},
        {col(VC_TINYINT_TYPE), "255", "255"},
        {col(VC_TINYINT_TYPE), "-1", "!\"-1\" is out of the range of tinyint"},
        {col(VC_SMALLINT_TYPE), "-32768", "-32768"},
        {col(VC_BIT_TYPE), "1", "1"},
        {col(VC_BIT_TYPE), "2", "!\"2\" is not a bit"},
        {col(VC_FLOAT_TYPE), "1.7976931348623157e308", "1.7976931348623157e+308"},
        {col(VC_FLOAT_TYPE), "-2.5e-1", "-0.25"},
        {col(VC_FLOAT_TYPE), "0.1", "0.1"},
        {col(VC_FLOAT_TYPE), "1e400", "!\"1e400\" is out of the range of float"},
        {col(VC_FLOAT_TYPE), "nan", "!\"nan\" is out of the range of float"},
        {col(VC_REAL_TYPE), "3.4028235e38", "3.4028235e+38"},
        {col(VC_REAL_TYPE), "1e39", "!\"1e39\" is out of the range of real"},
        {col(VC_MONEY_TYPE), "-922337203685477.5808", "-922337203685477.5808"},
        {col(VC_MONEY_TYPE), "922337203685477.5807", "922337203685477.5807"},
        {col(VC_MONEY_TYPE), "922337203685477.5808", "!\"922337203685477.5808\" is out of the range of money"},
        {col(VC_MONEY_TYPE), "$12.50", "12.5000"},
        {col(VC_MONEY_TYPE), "-$0.00005", "-0.0001"},
        {col(VC_MONEY_TYPE), "12,50", "!\"12,50\" is not a money"},
        {col(VC_SMALLMONEY_TYPE), "-214748.3648", "-214748.3648"},
        {col(VC_SMALLMONEY_TYPE), "214748.3648", "!\"214748.3648\" is out of the range of smallmoney"},
        {col(VC_NUMERIC_TYPE, 38, 0), "99999999999999999999999999999999999999", "99999999999999999999999999999999999999"},
        {col(VC_NUMERIC_TYPE, 38, 0), "-99999999999999999999999999999999999999", "-99999999999999999999999999999999999999"},
        {col(VC_NUMERIC_TYPE, 10, 4), "-123456.78905", "-123456.7891"},
        {col(VC_NUMERIC_TYPE, 10, 4), ".5", "0.5000"},
        {col(VC_NUMERIC_TYPE, 5, 2), "1000", "!\"1000\" is out of the range of numeric(5,2)"},
        {col(VC_DECIMAL_TYPE, 5, 2), "-0.001", "0.00"},
        {col(VC_DATETIME_TYPE), "1753-01-01 00:00:00.000", "1753-01-01 00:00:00.000"},
        {col(VC_DATETIME_TYPE), "9999-12-31 23:59:59.997", "9999-12-31 23:59:59.997"},
        {col(VC_DATETIME_TYPE), "9999-12-31 23:59:59.999", "!\"9999-12-31 23:59:59.999\" is out of the range of datetime"},
        {col(VC_DATETIME_TYPE), "1752-12-31", "!\"1752-12-31\" is out of the range of datetime"},
        {col(VC_DATETIME_TYPE), "20010203", "2001-02-03 00:00:00.000"},
        {col(VC_DATETIME_TYPE), "2001-2-3 1:02", "2001-02-03 01:02:00.000"},
        {col(VC_DATETIME_TYPE), "2001/02/03 13:45:10.5", "2001-02-03 13:45:10.500"},
        {col(VC_DATETIME_TYPE), "02/03/2001 01:45:00PM", "2001-02-03 13:45:00.000"},
        {col(VC_DATETIME_TYPE), "02/03/01", "2001-02-03 00:00:00.000"},
        {col(VC_DATETIME_TYPE), "Feb 3 2001 12:10AM", "2001-02-03 00:10:00.000"},
        {col(VC_DATETIME_TYPE), "2001-02-03T04:05:06.002", "2001-02-03 04:05:06.003"},
        {col(VC_DATETIME_TYPE), "2001-02-03 04:05:06:5", "2001-02-03 04:05:06.007"},
        {col(VC_DATETIME_TYPE), "01:45:00PM", "1900-01-01 13:45:00.000"},
        {col(VC_DATETIME_TYPE), "2001-02-03 23:59:59.9995", "2001-02-04 00:00:00.000"},
        {col(VC_DATETIME_TYPE), "2001-02-30", "!\"2001-02-30\" is not a datetime"},
        {col(VC_DATETIME_TYPE), "2001-02-03 25:00", "!\"2001-02-03 25:00\" is not a datetime"},
        {col(VC_DATETIME_TYPE), "yesterday", "!\"yesterday\" is not a datetime"},
        {col(VC_SMALLDATETIME_TYPE), "2079-06-06 23:59", "2079-06-06 23:59"},
        {col(VC_SMALLDATETIME_TYPE), "2079-06-06 23:59:30", "!\"2079-06-06 23:59:30\" is out of the range of smalldatetime"},
        {col(VC_SMALLDATETIME_TYPE), "2001-02-03 10:00:29.998", "2001-02-03 10:00"},
        {col(VC_SMALLDATETIME_TYPE), "1899-12-31", "!\"1899-12-31\" is out of the range of smalldatetime"},
    };
    // Datetime fractions go to the nearest 1/300 second. In 04:05:06.002 the fraction is 0.6
    // ticks, so it becomes 1 tick and prints as .003. After a colon the digits are milliseconds:
    // ":5" is 5 ms, or 1.5 ticks, becomes 2 and prints as .007, while ".5" is half a second.
    // Smalldatetime rounds to the minute, so 29.998 seconds fall away and 30 seconds carry on to
    // the next minute.
    for (const Case& c : cases) {
        std::string got = readBack(c.column, c.text);
        // A refusal is compared only over the length of the expected text, so the reason may go on
        // after it. A value that was read must match in full.
        if (c.expected[0] == '!')
            EXPECT_EQ(got.substr(0, std::strlen(c.expected)), c.expected) << c.text;
        else
            EXPECT_EQ(got, c.expected) << c.text;
    }
}

// Ticks are 3.33 ms apart and the text has three decimals, so neighbouring ticks never share a
// text. Ticks 1, 2 and 3 print as .003, .007 and .010, and .007 times 300 is 2.1, which goes back
// to 2.
TEST(ValueText, EveryDatetimeTickReadsBackToItself) {
    ColumnInfo c = col(VC_DATETIME_TYPE);
    for (uint32_t tick = 0; tick < 600; ++tick) {
        // A day has 86400 * 300 = 25920000 ticks. The loop covers the last 600 of them, from
        // 23:59:58 to the final tick 25919999, so each fraction of a second comes up twice and
        // rounding up at the very end would show as a change of day.
        ClientDateTime d{40000, 86400u * 300 - 600 + tick};
        std::string text;
        formatValue(c, reinterpret_cast<uint8_t*>(&d), 8, text);
        ClientDateTime back{};
        int32_t length = 0;
        std::string reason;
        ASSERT_TRUE(parseFixedValue(c, text, reinterpret_cast<uint8_t*>(&back), &length, reason)) << text;
        EXPECT_EQ(back.days, d.days) << text;
        EXPECT_EQ(back.ticks, d.ticks) << text;
    }
}

TEST(ValueText, HexadecimalBinary) {
    std::string out, reason;
    EXPECT_TRUE(parseHex("0x00ff10", out, reason));
    // The length is given because the value starts with a zero byte, at which a plain C string
    // would end.
    EXPECT_EQ(out, std::string("\x00\xff\x10", 3));
    // The 0x prefix may be left out, and an odd number of digits is read as if a 0 stood in front:
    // "1" is the byte 01.
    EXPECT_TRUE(parseHex("1", out, reason));
    EXPECT_EQ(out, std::string("\x01", 1));
    EXPECT_TRUE(parseHex("", out, reason));
    EXPECT_EQ(out, "");
    EXPECT_FALSE(parseHex("0xzz", out, reason));
    EXPECT_EQ(reason, "\"0xzz\" is not hexadecimal");
    std::string text;
    // Binary is written in lower case without the 0x prefix, a form that parseHex accepts.
    formatValue(col(VC_BINARY_TYPE), reinterpret_cast<const uint8_t*>("\x00\xab"), 2, text);
    EXPECT_EQ(text, "00ab");
}

} // namespace
} // namespace kcopy
