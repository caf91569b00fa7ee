/*
 * Checks the conversion routines between column types by comparing raw bytes. Small builders lay
 * out source and expected values the way the routines store them, and one runner looks up the
 * routine for a pair of types, calls it and returns its code and output. Two tables feed that
 * runner, one with conversions that succeed and one with those that must answer overflow or
 * syntax. The last test covers padding and pairs without a routine.
 */
#include "platform/common/comconv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Gives the bytes in the machine's own order, so integer and float expectations hold on either
// byte order. The magnitude of a numeric differs: it is written highest byte first.
template <typename T>
Bytes bytesOf(T value)
{
    Bytes b(sizeof value);
    std::memcpy(b.data(), &value, sizeof value);
    return b;
}

// No terminating zero is added; the routine learns the length from the vector's size.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The signed high half comes first, then the unsigned low half, each in machine order. This is not
// the layout of a plain int64_t on a little-endian machine. For -25000 (-2.5) the halves are -1
// and 0xFFFF9E58.
Bytes money(int64_t units) // 1/10000
{
    Bytes b = bytesOf(static_cast<int32_t>(units >> 32));
    Bytes low = bytesOf(static_cast<uint32_t>(units & 0xFFFFFFFF));
    b.insert(b.end(), low.begin(), low.end());
    return b;
}

// Days count from 1900-01-01 and ticks are 1/300 second, so 1900-01-02 00:00:01.5 is day 1, tick
// 450.
Bytes datetime(int32_t days, uint32_t ticks)
{
    Bytes b = bytesOf(days);
    Bytes t = bytesOf(ticks);
    b.insert(b.end(), t.begin(), t.end());
    return b;
}

// Same day base as datetime, but unsigned 16-bit, with minutes since midnight: 10:00 is 600.
Bytes smalldatetime(uint16_t days, uint16_t minutes)
{
    Bytes b = bytesOf(days);
    Bytes m = bytesOf(minutes);
    b.insert(b.end(), m.begin(), m.end());
    return b;
}

// The value is empty unless the code is COM_CONV_SUCCEED, so a failed conversion cannot match a
// non-empty expectation.
struct Result {
    int32_t code;
    Bytes value;
};

Result run(int32_t from, const Bytes& source, int32_t to, int32_t maxLength = 64,
           int32_t precision = 0, int32_t scale = 0, int32_t format = 0)
{
    ComConvRoutine routine = com_conv_func(nullptr, from, to);
    // A fatal assertion cannot be used in a function that returns a value, so the failure is
    // recorded here and the null routine is handled by the early return below.
    EXPECT_NE(routine, nullptr) << from << " -> " << to;
    if (routine == nullptr)
        return {0, {}};
    Bytes in = source;
    ComConvValue src{in.data(), static_cast<int32_t>(in.size()), 0, 0, 0, 0};
    // The 0xEE filling makes bytes the routine counted but did not write show up as a mismatch,
    // where zeros might pass unnoticed.
    Bytes out(static_cast<size_t>(maxLength), 0xEE);
    // The length starts at -1, so a routine that succeeds without setting it makes the resize
    // below throw.
    ComConvValue dst{out.data(), -1, maxLength, precision, scale, format};
    int32_t code = routine(&src, &dst);
    if (code == COM_CONV_SUCCEED)
        out.resize(static_cast<size_t>(dst.length));
    else
        out.clear();
    return {code, out};
}

// numeric(p, s): precision, scale, sign, magnitude in the bytes p needs.
Bytes numeric(int p, int s, bool negative, std::initializer_list<unsigned char> magnitude)
{
    Bytes b;
    b.reserve(3 + magnitude.size());
    // Three header bytes precede the magnitude. With precision 5, scale 2 and the sign byte 1, the
    // magnitude {0, 0x30, 0x39} is 12345 and the value -123.45. The caller must supply the leading
    // zero bytes itself.
    b.push_back(static_cast<unsigned char>(p));
    b.push_back(static_cast<unsigned char>(s));
    b.push_back(static_cast<unsigned char>(negative));
    for (unsigned char m : magnitude)
        b.push_back(m);
    return b;
}

TEST(ComConv, PairsThatBulkCopyInUses)
{
    struct Case {
        const char* what;
        int32_t from;
        Bytes source;
        int32_t to;
        Bytes expected;
        // Set just in the rows whose target is numeric or decimal.
        int32_t precision = 0, scale = 0;
    } cases[] = {
        {"char to int", COM_CHAR_TYPE, text("  -1234 "), COM_INT_TYPE, bytesOf<int32_t>(-1234)},
        {"char to tinyint", COM_CHAR_TYPE, text("255"), COM_TINYINT_TYPE, Bytes{255}},
        {"char to smallint", COM_CHAR_TYPE, text("+31000"), COM_SMALLINT_TYPE, bytesOf<int16_t>(31000)},
        {"char to float", COM_CHAR_TYPE, text("2.5e3"), COM_FLOAT_TYPE, bytesOf<double>(2500.0)},
        {"char to real", COM_CHAR_TYPE, text("0.25"), COM_REAL_TYPE, bytesOf<float>(0.25f)},
        {"char to bit", COM_CHAR_TYPE, text("1"), COM_BIT_TYPE, Bytes{1}},
        {"char to money", COM_CHAR_TYPE, text("12.3456"), COM_MONEY_TYPE, money(123456)},
        {"char to money rounds", COM_CHAR_TYPE, text("-0.00005"), COM_MONEY_TYPE, money(-1)},
        {"char to smallmoney", COM_CHAR_TYPE, text("-1.5"), COM_SMALLMONEY_TYPE, bytesOf<int32_t>(-15000)},
        {"char to numeric(10,2)", COM_CHAR_TYPE, text("123.456"), COM_NUMERIC_TYPE,
         numeric(10, 2, false, {0, 0, 0, 0x30, 0x3A}), 10, 2},
        {"char to decimal(5,0)", COM_CHAR_TYPE, text("-300"), COM_DECIMAL_TYPE,
         numeric(5, 0, true, {0, 0x01, 0x2C}), 5, 0},
        {"char to datetime", COM_CHAR_TYPE, text("1900-01-02 00:00:01.5"), COM_DATETIME_TYPE,
         datetime(1, 450)},
        {"char to datetime, month name", COM_CHAR_TYPE, text("Mar  1 2000 12:30PM"),
         COM_DATETIME_TYPE, datetime(36584, (12 * 60 + 30) * 60 * 300)},
        {"char to smalldatetime", COM_CHAR_TYPE, text("19000101 10:00"), COM_SMALLDATETIME_TYPE,
         smalldatetime(0, 600)},
        {"char to binary", COM_CHAR_TYPE, text("0x0aFf1"), COM_BINARY_TYPE, Bytes{0x00, 0xAF, 0xF1}},
        {"char to varchar", COM_CHAR_TYPE, text("ab "), COM_VARCHAR_TYPE, text("ab ")},
        {"int to float", COM_INT_TYPE, bytesOf<int32_t>(-7), COM_FLOAT_TYPE, bytesOf<double>(-7.0)},
        {"int to smallint", COM_INT_TYPE, bytesOf<int32_t>(-32768), COM_SMALLINT_TYPE, bytesOf<int16_t>(-32768)},
        {"int to money", COM_INT_TYPE, bytesOf<int32_t>(5), COM_MONEY_TYPE, money(50000)},
        {"int to numeric(38,0)", COM_INT_TYPE, bytesOf<int32_t>(258), COM_NUMERIC_TYPE,
         numeric(38, 0, false, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x02}), 38, 0},
        {"int to bit", COM_INT_TYPE, bytesOf<int32_t>(-2), COM_BIT_TYPE, Bytes{1}},
        {"int to char", COM_INT_TYPE, bytesOf<int32_t>(-120), COM_CHAR_TYPE, text("-120")},
        {"float to int truncates", COM_FLOAT_TYPE, bytesOf<double>(-2.9), COM_INT_TYPE, bytesOf<int32_t>(-2)},
        {"float to money", COM_FLOAT_TYPE, bytesOf<double>(1.23456789), COM_MONEY_TYPE, money(12346)},
        {"float to numeric(6,3)", COM_FLOAT_TYPE, bytesOf<double>(1.5), COM_NUMERIC_TYPE,
         numeric(6, 3, false, {0, 0x05, 0xDC}), 6, 3},
        {"real to float", COM_REAL_TYPE, bytesOf<float>(0.5f), COM_FLOAT_TYPE, bytesOf<double>(0.5)},
        {"float to char", COM_FLOAT_TYPE, bytesOf<double>(0.1), COM_CHAR_TYPE, text("0.1")},
        {"money to float", COM_MONEY_TYPE, money(-25000), COM_FLOAT_TYPE, bytesOf<double>(-2.5)},
        {"money to char", COM_MONEY_TYPE, money(12345678), COM_CHAR_TYPE, text("1234.5678")},
        {"smallmoney to money", COM_SMALLMONEY_TYPE, bytesOf<int32_t>(-1), COM_MONEY_TYPE, money(-1)},
        {"large money", COM_CHAR_TYPE, text("922337203685477.5807"), COM_MONEY_TYPE,
         money(INT64_MAX)},
        {"numeric to int", COM_NUMERIC_TYPE, numeric(5, 2, true, {0, 0x30, 0x39}), COM_INT_TYPE,
         bytesOf<int32_t>(-123)},
        {"numeric to char", COM_NUMERIC_TYPE, numeric(5, 2, true, {0, 0x00, 0x05}), COM_CHAR_TYPE,
         text("-0.05")},
        {"decimal to numeric rescales", COM_DECIMAL_TYPE, numeric(5, 2, false, {0, 0x30, 0x39}),
         COM_NUMERIC_TYPE, numeric(4, 1, false, {0x04, 0xD3}), 4, 1},
        {"datetime to smalldatetime rounds", COM_DATETIME_TYPE, datetime(10, 30 * 300 + 59 * 60 * 300 + 23 * 3600 * 300),
         COM_SMALLDATETIME_TYPE, smalldatetime(11, 0)},
        {"smalldatetime to datetime", COM_SMALLDATETIME_TYPE, smalldatetime(2, 61), COM_DATETIME_TYPE,
         datetime(2, 61 * 60 * 300)},
        {"datetime to char", COM_DATETIME_TYPE, datetime(36584, (13 * 60 + 5) * 60 * 300),
         COM_CHAR_TYPE, text("Mar  1 2000  1:05PM")},
        {"binary to char", COM_BINARY_TYPE, Bytes{0x01, 0xAB}, COM_CHAR_TYPE, text("01ab")},
        {"varbinary to binary", COM_VARBINARY_TYPE, Bytes{1, 2}, COM_BINARY_TYPE, Bytes{1, 2}},
        {"int to binary keeps its bytes", COM_INT_TYPE, bytesOf<int32_t>(0x01020304), COM_BINARY_TYPE,
         bytesOf<int32_t>(0x01020304)},
        {"char to sensitivity", COM_CHAR_TYPE, text("label"), COM_SENSITIVITY_TYPE, text("label")},
    };
    for (const Case& c : cases) {
        Result r = run(c.from, c.source, c.to, 64, c.precision, c.scale);
        // Non-fatal checks let the remaining rows run after a failure, and the row's text tells
        // which one failed.
        EXPECT_EQ(r.code, COM_CONV_SUCCEED) << c.what;
        EXPECT_EQ(r.value, c.expected) << c.what;
    }
}

// Overflow means the text or number was understood but the target cannot hold it. 1000 at scale 2
// needs six digits where precision 5 allows five; 300000 smallmoney is 3000000000 units, beyond 32
// bits signed; 2080-01-01 is day 65744, beyond 65535. Syntax covers text that has no value of the
// type, such as 30 February or hour 25, and also a source with too few bytes for its type.
TEST(ComConv, OverflowAnswers101AndBadTextAnswers105)
{
    struct Case {
        const char* what;
        int32_t from;
        Bytes source;
        int32_t to;
        int32_t expected;
        // Initialisation goes by position, so rows that need a precision must repeat the 64. The
        // two rows about results that do not fit lower it: -123456 needs seven characters and gets
        // four.
        int32_t maxLength = 64, precision = 0, scale = 0;
    } cases[] = {
        {"tinyint range", COM_INT_TYPE, bytesOf<int32_t>(256), COM_TINYINT_TYPE, COM_CONV_OVERFLOW},
        {"tinyint is unsigned", COM_CHAR_TYPE, text("-1"), COM_TINYINT_TYPE, COM_CONV_OVERFLOW},
        {"smallint range", COM_CHAR_TYPE, text("32768"), COM_SMALLINT_TYPE, COM_CONV_OVERFLOW},
        {"int range", COM_FLOAT_TYPE, bytesOf<double>(3e9), COM_INT_TYPE, COM_CONV_OVERFLOW},
        {"float not finite", COM_FLOAT_TYPE, bytesOf<double>(1.0 / 0.0), COM_INT_TYPE, COM_CONV_OVERFLOW},
        {"real range", COM_FLOAT_TYPE, bytesOf<double>(1e39), COM_REAL_TYPE, COM_CONV_OVERFLOW},
        {"float text range", COM_CHAR_TYPE, text("1e400"), COM_FLOAT_TYPE, COM_CONV_OVERFLOW},
        {"smallmoney range", COM_INT_TYPE, bytesOf<int32_t>(300000), COM_SMALLMONEY_TYPE, COM_CONV_OVERFLOW},
        {"numeric precision", COM_CHAR_TYPE, text("1000"), COM_NUMERIC_TYPE, COM_CONV_OVERFLOW, 64, 5, 2},
        {"39 digits", COM_CHAR_TYPE, text("123456789012345678901234567890123456789"), COM_NUMERIC_TYPE,
         COM_CONV_OVERFLOW, 64, 38, 0},
        {"smalldatetime range", COM_CHAR_TYPE, text("2080-01-01"), COM_SMALLDATETIME_TYPE, COM_CONV_OVERFLOW},
        {"datetime range", COM_CHAR_TYPE, text("1700-01-01"), COM_DATETIME_TYPE, COM_CONV_OVERFLOW},
        {"char does not fit", COM_INT_TYPE, bytesOf<int32_t>(-123456), COM_CHAR_TYPE, COM_CONV_OVERFLOW, 4},
        {"binary does not fit", COM_CHAR_TYPE, text("010203"), COM_BINARY_TYPE, COM_CONV_OVERFLOW, 2},
        {"letters", COM_CHAR_TYPE, text("12a"), COM_INT_TYPE, COM_CONV_SYNTAX},
        {"empty", COM_CHAR_TYPE, text("   "), COM_FLOAT_TYPE, COM_CONV_SYNTAX},
        {"two points", COM_CHAR_TYPE, text("1.2.3"), COM_MONEY_TYPE, COM_CONV_SYNTAX},
        {"no date", COM_CHAR_TYPE, text("yesterday"), COM_DATETIME_TYPE, COM_CONV_SYNTAX},
        {"30 February", COM_CHAR_TYPE, text("2001-02-30"), COM_DATETIME_TYPE, COM_CONV_SYNTAX},
        {"hour 25", COM_CHAR_TYPE, text("2001-02-03 25:00"), COM_DATETIME_TYPE, COM_CONV_SYNTAX},
        {"not hex", COM_CHAR_TYPE, text("0xzz"), COM_BINARY_TYPE, COM_CONV_SYNTAX},
        {"short int source", COM_INT_TYPE, Bytes{1, 2}, COM_FLOAT_TYPE, COM_CONV_SYNTAX},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run(c.from, c.source, c.to, c.maxLength, c.precision, c.scale).code, c.expected)
            << c.what;
}

TEST(ComConv, FixedFormatsPadAndImpossiblePairsHaveNoRoutine)
{
    // In the fixed formats the result fills the whole maximum length: blanks follow the text here,
    // and zero bytes follow the data in the binary case below.
    Result padded = run(COM_INT_TYPE, bytesOf<int32_t>(42), COM_CHAR_TYPE, 5, 0, 0, COM_FMT_FIXED_CHAR);
    EXPECT_EQ(padded.value, text("42   "));
    Result zeros = run(COM_CHAR_TYPE, text("ff"), COM_BINARY_TYPE, 3, 0, 0, COM_FMT_FIXED_BINARY);
    EXPECT_EQ(zeros.value, (Bytes{0xFF, 0, 0}));

    // A null routine is how the lookup says that a pair cannot be converted, so callers must test
    // for it before calling.
    EXPECT_EQ(com_conv_func(nullptr, COM_DATETIME_TYPE, COM_INT_TYPE), nullptr);
    EXPECT_EQ(com_conv_func(nullptr, COM_BINARY_TYPE, COM_FLOAT_TYPE), nullptr);
    EXPECT_EQ(com_conv_func(nullptr, COM_INT_TYPE, COM_DATETIME_TYPE), nullptr);
    // Type numbers without conversions, a negative one included, must get the same null answer.
    EXPECT_EQ(com_conv_func(nullptr, 2, COM_INT_TYPE), nullptr);
    EXPECT_EQ(com_conv_func(nullptr, COM_INT_TYPE, 40), nullptr);
    EXPECT_EQ(com_conv_func(nullptr, -1, COM_INT_TYPE), nullptr);
    // The sign byte counts too: 38 digits need 16 magnitude bytes, which makes 17. Precision 0
    // gives 0.
    EXPECT_EQ(com_numeric_bytes(38), 17);
    EXPECT_EQ(com_numeric_bytes(0), 0);
}

} // namespace
