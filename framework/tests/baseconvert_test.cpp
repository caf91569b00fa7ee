// The numeric engine: parsing, formatting, ranges, the truncation rules of
// each side and ODBC version, packed decimal, the 128-bit digit helpers and
// the tables of allowed conversions.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <string>

#include "framework/tests/converttest.h"

using namespace converttest;

namespace {

// Checks number conversion by running rows of inputs, and a few single values, through the
// conversion calls and comparing the written value, the reported length and the posted SQLSTATEs.
// Small helpers fold one conversion into a string or a number plus states, so that a success, a
// warning and a refusal can all sit in one table column; a leading "!" marks a refusal. A
// Diagnostics object gathers the records that calls post, and they add up until it is cleared or a
// fresh one takes its place. The closing tests hold the conversion tables against matrices of "x"
// and "." that are read by index.
struct TextCase {
    const char* input;
    // Room for the result in characters. With "123.456" a limit of 4 still holds "123.", while a
    // limit of 2 cannot hold the three integer digits and the conversion is refused.
    int64_t limit;
    // Decimal places to fill up to: "1.5" at scale 2 becomes "1.50". A scale of 0 does not cut a
    // fraction that is there, as the "123.456" row with limit 4 shows.
    int16_t scale;
    // The text written, or "!" and the SQLSTATE when the conversion is refused.
    const char* expected;
    int64_t fullLength; // -1: not checked
};

// The normal form has no zero before the point, no plus sign, no sign on a zero and no exponent:
// "0.05" gives ".05", "-0" gives "0" and "1.5e2" gives "150". Blanks around the number and between
// sign and digits are accepted, but a text without digits, or with an unfinished or too long
// exponent, is 22018.
TEST(NumericEngine, CharacterTextIsNormalisedAndFormatted) {
    // Two kinds of refusal must stay apart: 22018 for text that is not a number, and 22003 for a
    // good number whose integer part, with its sign, is longer than the limit.
    const TextCase cases[] = {
        {"0.05", 20, 0, ".05", 3},
        {"-0.5", 20, 0, "-.5", 3},
        {"-0", 20, 0, "0", 1},
        {"000.000", 20, 0, "0", 1},
        {"1.5e2", 20, 0, "150", 3},
        {"  +42  ", 20, 0, "42", 2},
        {"- 7", 20, 0, "-7", 2},
        {"1.5", 20, 2, "1.50", 4},
        {"0", 20, 3, "0.000", 5},
        {"12", 20, 0, "12", 2},
        {"12", 20, 2, "12.00", 5},
        {"1e-5", 20, 0, ".00001", 6},
        {"1.23E+3", 20, 0, "1230", 4},
        {"123.456", 4, 0, "123.", 7},     // the caller posts 01004
        {"123.456", 2, 0, "!22003", -1},  // the integer part does not fit
        {"-123.456", 3, 0, "!22003", -1}, // nor with its sign
        {"1e30", 40, 0, "1000000000000000000000000000000", 31},
        {"", 20, 0, "!22018", -1},
        {"   ", 20, 0, "!22018", -1},
        {"1..2", 20, 0, "!22018", -1},
        {"1.2.", 20, 0, "!22018", -1},
        {".", 20, 0, "!22018", -1},
        {"-", 20, 0, "!22018", -1},
        {"12a", 20, 0, "!22018", -1},
        {"1e", 20, 0, "!22018", -1},
        {"1e12345", 20, 0, "!22018", -1}, // exponent of five characters
        {"1e+99999", 20, 0, "!22018", -1},
        {"1e-1-", 20, 0, "!22018", -1},
        {"0x10", 20, 0, "!22018", -1},
    };
    for (const TextCase& c : cases) {
        // A start value of -1 cannot pass for a real length, so a call that reports nothing fails
        // the check in the rows that expect one.
        int64_t full = -1;
        EXPECT_EQ(textToText(c.input, c.limit, c.scale, &full), c.expected) << c.input;
        // Refused rows carry -1 because no length is promised for them. For a cut result the
        // length is that of the uncut text: "123.456" cut to "123." still reports 7.
        if (c.fullLength >= 0) {
            EXPECT_EQ(full, c.fullLength) << c.input;
        }
    }
}

// Both sides of the boundary are tried with a digit that is not zero, so that every position
// counts. The limit of 100 leaves room for the output, which means that a refusal comes from the
// number of digits and not from the space.
TEST(NumericEngine, SeventyNineSignificantDigitsAreTheLimit) {
    std::string digits79(79, '7');
    EXPECT_EQ(textToText(digits79.c_str(), 100), digits79);
    std::string digits80(80, '7');
    // Too many digits in a text are reported as 22018, the same state as malformed text, and not
    // as the range error 22003.
    EXPECT_EQ(textToText(digits80.c_str(), 100), "!22018");
    // Leading zeros and zeros that only move the point are not significant.
    std::string padded = "0000" + digits79 + "00000";
    // The four zeros in front disappear and the five at the end stay, which makes 84 characters
    // out of 88.
    EXPECT_EQ(textToText(padded.c_str(), 100), digits79 + "00000");
}

// A double is first turned into a limited number of digits and then laid out. When the plain form
// does not fit, the exponent form may take its place: 123456789.125 has nine integer digits, so a
// limit of 8 gives "1.2345E8". Digits that find no room are dropped, not rounded into the last one
// that stays.
TEST(NumericEngine, DoublesUseTheirSignificantDigitsAndTheExponentFormWithoutRounding) {
    struct Case {
        double value;
        // Chooses between a 4-byte and an 8-byte source. The number of significant digits depends
        // on it, and also on whether the limit is 22 or 38, as the rows for one third show.
        bool asFloat;
        int64_t limit;
        // For 98765.4321 and a limit of 6 this is "9.87E4", although "98765." would also have six
        // characters: an approximate value that has to be cut goes to the exponent form when that
        // fits.
        const char* expected;
        int64_t full;
    } cases[] = {
        {123456789.125, false, 8, "1.2345E8", 13},
        {1.5e-10, false, 8, "1.5E-10", 7},
        {1e300, false, 22, "1E300", 5},
        {1e20, false, 3, "!22003", -1},           // even "1E20" does not fit
        {-1e20, false, 5, "-1E20", 5},
        {1.0 / 3, false, 22, ".333333333333333", 16}, // 15 significant digits
        {1.0 / 3, true, 22, ".3333333", 8},           // 7 for a float
        {1.0 / 3, false, 38, ".3333333333333333", 17}, // 16 when the room is 38
        {1.0 / 3, true, 38, ".33333334", 9},            // the float is 0.333333343...
        {2.0 / 3, false, 22, ".666666666666667", 16},  // digits round as they are printed
        {98765.4321, false, 6, "9.87E4", 10},          // approximate: the exponent form
        {1.99999, false, 2, "1.", 7},                  // cut, never rounded up
        {0.0, false, 22, "0", 1},
        {-2.5, false, 22, "-2.5", 4},
        {9.87654321e-5, false, 6, "9.8E-5", 13},       // exponent form cut, not rounded
    };
    for (const Case& c : cases) {
        // The full length belongs to the form that was chosen: 123456789.125 reports the 13
        // characters of its plain text, and 9.87654321e-5 the 13 of "9.87654321E-5".
        int64_t full = -1;
        std::string got;
        if (c.asFloat) {
            // The value has to be narrowed into a real float object, because the engine is told to
            // read 4 bytes at this address. Passing the double itself would hand over half of its
            // bytes.
            float f = static_cast<float>(c.value);
            got = toText(IT_FLOAT, &f, 4, c.limit, 0, CONVERT_MODE_CHAR, FETCH3, &full);
        } else {
            got = toText(IT_DOUBLE, &c.value, 8, c.limit, 0, CONVERT_MODE_CHAR, FETCH3, &full);
        }
        EXPECT_EQ(got, c.expected) << c.value;
        // The row that is refused has -1 here and its length is not compared.
        if (c.full >= 0) {
            EXPECT_EQ(full, c.full) << c.value;
        }
    }
    // Not-a-number and the two infinities have no digits to print, so they are refused as out of
    // range even though the room would be ample.
    const double notNumbers[] = {std::nan(""), HUGE_VAL, -HUGE_VAL};
    for (double x : notNumbers)
        EXPECT_EQ(toText(IT_DOUBLE, &x, 8, 22, 0), "!22003");
}

// One conversion of a character, double or integer source to a target,
// answered as the value written and the SQLSTATEs posted.
struct MatrixCase {
    const char* name;
    uint16_t sourceType; // IT_CHAR, IT_DOUBLE or IT_SLONG
    // A numeric source is parsed from this text with from_chars, which takes neither leading
    // blanks nor a plus sign, so the text of such a row must begin with a digit or a minus.
    const char* text;    // the character source, or the number as text
    uint16_t targetType;
    // The side the conversion is made for: fetch, parameter or plain character mode. In character
    // mode a dropped fraction posts nothing.
    uint16_t mode;
    // Carries the ODBC version and the parameter bit. Mode and bit are separate inputs: parameter
    // mode with CONVERT_ODBC3 alone gives 22003 for "3.7", while PARAM3 gives 22001.
    uint16_t flags;
    // Compared only when the conversion succeeds; refused rows hold 0 as a filler.
    int64_t expected; // the integer written
    // "!" stands for a refusal and is followed by the states. "01S07" without it means that the
    // value was written and a warning posted, and an empty string means success with no record.
    const char* states;
};

// Builds the source from the row's text, converts it and widens the result to 64 bits, so that one
// table can cover targets of different size and sign. The answer is the status and the states in
// one string; the number goes out through `value`.
std::string runMatrix(const MatrixCase& c, int64_t* value) {
    // A fresh object for each call keeps the records of one row out of the next row's answer.
    Diagnostics d;
    double x = 0;
    std::from_chars(c.text, c.text + std::strlen(c.text), x);
    int32_t i = static_cast<int32_t>(x);
    // The engine gets an untyped address, so the pointer has to agree with sourceType: the
    // characters, the 8-byte double or the 4-byte integer.
    const void* source = c.sourceType == IT_CHAR ? static_cast<const void*>(c.text)
                         : c.sourceType == IT_DOUBLE ? static_cast<const void*>(&x)
                                                     : static_cast<const void*>(&i);
    // Sixteen bytes are enough for each target in the table, and the zeros give the switch below
    // defined bytes to read when a refused conversion has written nothing.
    unsigned char out[16] = {};
    int64_t length = 0;
    NxStatus s = BaseConvertNum(c.sourceType, source, static_cast<int64_t>(std::strlen(c.text)), c.targetType, out,
                                &length, 0, 0, c.mode, c.flags);
    *value = 0;
    // The bytes must be read with the width and sign of the target type. The byte FF, for
    // instance, is -1 as a signed tiny integer but 255 through the default branch. memcpy is used
    // because the buffer is a plain byte array and not an object of the wider type.
    switch (c.targetType) {
    case IT_STINYINT: *value = static_cast<int8_t>(out[0]); break;
    case IT_SSHORT: { int16_t v; std::memcpy(&v, out, 2); *value = v; break; }
    case IT_SLONG: { int32_t v; std::memcpy(&v, out, 4); *value = v; break; }
    case IT_ULONG: { uint32_t v; std::memcpy(&v, out, 4); *value = v; break; }
    case IT_SBIGINT: { int64_t v; std::memcpy(&v, out, 8); *value = v; break; }
    // The table column is signed, so the largest unsigned value, 2^64-1, comes back as -1; its row
    // expects exactly that.
    case IT_UBIGINT: { uint64_t v; std::memcpy(&v, out, 8); *value = static_cast<int64_t>(v); break; }
    // Serves IT_BIT, whose value is a single byte.
    default: *value = out[0]; break;
    }
    return (s == NX_OK ? "" : "!") + d.states();
}

// What happens to a fraction or an overflow depends on four things together. The number 3.7 into a
// 32-bit integer gives 3 with 01S07 on a fetch, 3 without a record for a double as an ODBC 3
// parameter, and 22001 for text as an ODBC 3 parameter. A change to one rule should therefore move
// only the rows that share its combination.
TEST(NumericEngine, TruncationMatrixBySideVersionModeAndSource) {
    const uint16_t FETCH = CONVERT_MODE_FETCH, PARAM = CONVERT_MODE_PARAM, CHAR = CONVERT_MODE_CHAR;
    // Range rows come in pairs around an edge: 4294967295 fits an unsigned 32-bit target and
    // 4294967296 does not. For a bit, 0.5 is cut to 0 with a warning, while 2 and -1 are out of
    // range.
    const MatrixCase cases[] = {
        // 3.7 into a 32-bit integer.
        {"text, fetch 3", IT_CHAR, "3.7", IT_SLONG, FETCH, FETCH3, 3, "01S07"},
        {"text, fetch 2", IT_CHAR, "3.7", IT_SLONG, FETCH, FETCH2, 3, "01S07"},
        {"text, param 3", IT_CHAR, "3.7", IT_SLONG, PARAM, PARAM3, 0, "!22001"},
        {"text, param 2", IT_CHAR, "3.7", IT_SLONG, PARAM, PARAM2, 3, "01S07"},
        {"text, mode 2 without the param bit", IT_CHAR, "3.7", IT_SLONG, PARAM, CONVERT_ODBC3, 0, "!22003"},
        {"text, character mode", IT_CHAR, "3.7", IT_SLONG, CHAR, FETCH3, 3, ""},
        {"double, fetch 3", IT_DOUBLE, "3.7", IT_SLONG, FETCH, FETCH3, 3, "01S07"},
        {"double, param 3", IT_DOUBLE, "3.7", IT_SLONG, PARAM, PARAM3, 3, ""},
        {"double, param 2", IT_DOUBLE, "3.7", IT_SLONG, PARAM, PARAM2, 3, "01S07"},
        {"double, negative", IT_DOUBLE, "-3.7", IT_SLONG, FETCH, FETCH3, -3, "01S07"},
        // 64-bit targets always count a dropped fraction.
        {"double to bigint, param 3", IT_DOUBLE, "3.7", IT_SBIGINT, PARAM, PARAM3, 0, "!22001"},
        {"double to bigint, fetch", IT_DOUBLE, "-3.7", IT_SBIGINT, FETCH, FETCH3, -3, "01S07"},
        // Ranges, and 22001 in place of 22003 for text of an ODBC 3 parameter.
        {"128 tinyint fetch", IT_CHAR, "128", IT_STINYINT, FETCH, FETCH3, 0, "!22003"},
        {"128 tinyint text param 3", IT_CHAR, "128", IT_STINYINT, PARAM, PARAM3, 0, "!22001"},
        {"128 tinyint text param 2", IT_CHAR, "128", IT_STINYINT, PARAM, PARAM2, 0, "!22003"},
        {"128 tinyint double param 3", IT_DOUBLE, "128", IT_STINYINT, PARAM, PARAM3, 0, "!22003"},
        {"128 tinyint integer param 3", IT_SLONG, "128", IT_STINYINT, PARAM, PARAM3, 0, "!22003"},
        {"-128 tinyint", IT_CHAR, "-128", IT_STINYINT, FETCH, FETCH3, -128, ""},
        {"-129 smallint", IT_CHAR, "-129", IT_SSHORT, FETCH, FETCH3, -129, ""},
        {"-32769 smallint", IT_SLONG, "-32769", IT_SSHORT, FETCH, FETCH3, 0, "!22003"},
        {"4294967295 ulong", IT_CHAR, "4294967295", IT_ULONG, FETCH, FETCH3, 4294967295LL, ""},
        {"4294967296 ulong", IT_CHAR, "4294967296", IT_ULONG, FETCH, FETCH3, 0, "!22003"},
        {"-1 ulong", IT_CHAR, "-1", IT_ULONG, FETCH, FETCH3, 0, "!22003"},
        {"-2147483648 slong", IT_CHAR, "-2147483648", IT_SLONG, FETCH, FETCH3, -2147483648LL, ""},
        {"2147483648 slong", IT_DOUBLE, "2147483648", IT_SLONG, FETCH, FETCH3, 0, "!22003"},
        {"2^64 ubigint", IT_CHAR, "18446744073709551616", IT_UBIGINT, FETCH, FETCH3, 0, "!22003"},
        {"2^64-1 ubigint", IT_CHAR, "18446744073709551615", IT_UBIGINT, FETCH, FETCH3, -1, ""},
        {"-2^63 sbigint", IT_CHAR, "-9223372036854775808", IT_SBIGINT, FETCH, FETCH3, INT64_MIN, ""},
        {"2^63 sbigint", IT_CHAR, "9223372036854775808", IT_SBIGINT, FETCH, FETCH3, 0, "!22003"},
        {"-1 ubigint", IT_CHAR, "-1", IT_UBIGINT, FETCH, FETCH3, 0, "!22003"},
        {"bit 1", IT_CHAR, "1", IT_BIT, FETCH, FETCH3, 1, ""},
        {"bit 2", IT_CHAR, "2", IT_BIT, FETCH, FETCH3, 0, "!22003"},
        {"bit -1", IT_SLONG, "-1", IT_BIT, FETCH, FETCH3, 0, "!22003"},
        {"bit 0.5", IT_CHAR, "0.5", IT_BIT, FETCH, FETCH3, 0, "01S07"},
    };
    for (const MatrixCase& c : cases) {
        int64_t value;
        EXPECT_EQ(runMatrix(c, &value), c.states) << c.name;
        // After a refusal the target has no promised content, so the number is compared only for
        // rows that succeed, with or without a warning.
        if (c.states[0] != '!') {
            EXPECT_EQ(value, c.expected) << c.name;
        }
    }
}

// Compare the row "bit 2" in the matrix above: a 2 aimed at a bit target is out of range, 22003,
// but a bit source that holds 2 is no valid value to start from, 22018.
TEST(NumericEngine, BitSourceAboveOneIsNotAValue) {
    Diagnostics d;
    unsigned char bit = 2;
    int32_t out;
    // A null length pointer is accepted here; the size of an integer target is known from its
    // type.
    EXPECT_EQ(BaseConvertNum(IT_BIT, &bit, 1, IT_SLONG, &out, nullptr, 0, 0, CONVERT_MODE_FETCH, FETCH3), NX_ERROR);
    EXPECT_EQ(d.states(), "22018");
}

// Checks both ends of the floating-point ranges. A value too close to zero is refused like one
// that is too large: 1e-307 passes and 1e-308 does not. A true zero is exempt, even when written
// as "-0.000".
TEST(NumericEngine, DoubleAndFloatRanges) {
    struct Case {
        const char* text;
        uint16_t target;
        // The lines for float sit on either side of its largest value, about 3.4028e38, so 3.4e38
        // passes and 3.5e38 is refused.
        const char* states;
    } cases[] = {
        {"1e308", IT_DOUBLE, ""},  {"1e309", IT_DOUBLE, "22003"}, {"1e-308", IT_DOUBLE, "22003"},
        {"1e-307", IT_DOUBLE, ""}, {"3.4e38", IT_FLOAT, ""},       {"3.5e38", IT_FLOAT, "22003"},
        {"-0.000", IT_DOUBLE, ""},
    };
    for (const Case& c : cases) {
        Diagnostics d;
        // Two doubles give room for either target, and the content is not looked at; this loop
        // judges the posted states alone.
        double out[2] = {};
        BaseConvertNum(IT_CHAR, c.text, static_cast<int64_t>(std::strlen(c.text)), c.target, out, nullptr, 0, 0,
                       CONVERT_MODE_FETCH, FETCH3);
        EXPECT_EQ(d.states(), c.states) << c.text;
    }
    Diagnostics d;
    double x = 0;
    // Nineteen digits and a point make the 20 characters passed as the length. The digits after
    // the sixteenth are dropped, which leaves 123456789012345600.
    const char* text = "123456789012345678.5";
    ASSERT_EQ(BaseConvertNum(IT_CHAR, text, 20, IT_DOUBLE, &x, nullptr, 0, 0, CONVERT_MODE_FETCH, FETCH3), NX_OK);
    // The comparison allows 4 units in the last place. At this size a unit is 16, and the fully
    // exact reading would lie 5 units away, so the check does tell the two apart.
    EXPECT_DOUBLE_EQ(x, 1.234567890123456e17); // the first 16 digits
    // 1e39 is an ordinary double but lies beyond the float range. It has to end in an error and
    // not in an infinity.
    double big = 1e39;
    float f;
    EXPECT_EQ(BaseConvertNum(IT_DOUBLE, &big, 8, IT_FLOAT, &f, nullptr, 0, 0, CONVERT_MODE_FETCH, FETCH3), NX_ERROR);
}

// Converts text to packed decimal and shows the bytes as hexadecimal, so that digits and sign can
// be read off directly. The answer is "!" and the states for a refusal, or the hex text, followed
// by " / " and the states when a warning was posted.
std::string packedOf(const char* text, int64_t precision, int16_t scale, uint16_t flags = FETCH3,
                     uint16_t mode = CONVERT_MODE_FETCH) {
    Diagnostics d;
    unsigned char out[40];
    int64_t length = 0;
    if (BaseConvertNum(IT_CHAR, text, static_cast<int64_t>(std::strlen(text)), IT_PACKED, out, &length, precision,
                       scale, mode, flags) != NX_OK)
        return "!" + d.states();
    // Forty bytes need 80 hex characters and a terminator, so 100 is enough for a full output
    // buffer. Each snprintf below writes two characters and a terminator, which the next round
    // overwrites.
    char hex[100];
    for (int64_t i = 0; i < length; ++i)
        std::snprintf(hex + 2 * i, 3, "%02X", out[i]);
    std::string s = d.states();
    return std::string(hex, static_cast<size_t>(2 * length)) + (s.empty() ? "" : " / " + s);
}

// Packed decimal keeps two digits in a byte and the sign in the last half byte: C for plus, D for
// minus. A precision of p takes p/2+1 bytes with the division rounded down. So 5 digits fill three
// bytes as 12345C, and 4 digits also take three, which leaves one leading zero digit.
TEST(NumericEngine, PackedDecimalTargetsAndSources) {
    EXPECT_EQ(packedOf("123.45", 5, 2), "12345C");
    EXPECT_EQ(packedOf("-123.45", 5, 2), "12345D");
    EXPECT_EQ(packedOf("99999", 5, 0), "99999C");
    // Six digits do not fit a precision of 5. This is an overflow of the integer part and is
    // refused, unlike surplus decimals, which are cut.
    EXPECT_EQ(packedOf("100000", 5, 0), "!22003");
    EXPECT_EQ(packedOf("1.5", 4, 2), "00150C");   // even precision: a leading zero digit
    EXPECT_EQ(packedOf("0", 3, 1), "000C");
    // Zero is stored with the plus sign, so "0" and "-0" give the same bytes.
    EXPECT_EQ(packedOf("-0", 3, 1), "000C");
    // Digits beyond the scale count as truncation only for ODBC 2.
    EXPECT_EQ(packedOf("1.234", 5, 2, PARAM3, CONVERT_MODE_PARAM), "00123C");
    // The same bytes are written as for ODBC 3; the version changes only whether the loss is
    // reported.
    EXPECT_EQ(packedOf("1.234", 5, 2, PARAM2, CONVERT_MODE_PARAM), "00123C / 01S07");
    EXPECT_EQ(packedOf("1.234", 5, 2, FETCH3), "00123C");

    Diagnostics d;
    // The half bytes are the digits 1 2 3 4 5 and the sign D. With a scale of 2 in the call they
    // read as -123.45.
    const unsigned char packed[] = {0x12, 0x34, 0x5D};
    char text[20];
    int64_t n = 0;
    ASSERT_EQ(BaseConvertNum(IT_PACKED, packed, 3, IT_CHAR, text, &n, 20, 2, CONVERT_MODE_CHAR, FETCH3), NX_OK);
    // The string is built from the reported length, so the test does not depend on a terminator
    // behind the text.
    EXPECT_EQ(std::string(text, n), "-123.45");
    // The second half byte is A, which is not a digit, while the closing C is a proper sign. The
    // refusal therefore comes from the digit check.
    const unsigned char badNibble[] = {0x1A, 0x0C};
    EXPECT_EQ(BaseConvertNum(IT_PACKED, badNibble, 2, IT_CHAR, text, &n, 20, 0, CONVERT_MODE_CHAR, FETCH3), NX_ERROR);
    EXPECT_EQ(d.states(), "22018");
    // Without this the 22018 from the bad half byte would still be listed in front of the state
    // expected next.
    d.clear();
    // 41 bytes hold 81 digits: more than the engine's buffers, refused.
    unsigned char wide[41];
    std::memset(wide, 0x11, sizeof wide);
    // Ends the number with a digit and a valid plus sign, so that its length is the one thing left
    // to object to.
    wide[40] = 0x1C;
    EXPECT_EQ(BaseConvertNum(IT_PACKED, wide, 41, IT_CHAR, text, &n, 20, 0, CONVERT_MODE_CHAR, FETCH3), NX_ERROR);
    EXPECT_EQ(d.states(), "22003");
}

// Makes the source for the digit-string tests by sending text through the same engine. The status
// is not returned, so callers should pass text that converts; precision 80 and scale 40 are wide
// enough to keep the digits of the table below unchanged.
DecimalDigits digitsOf(const char* text) {
    DecimalDigits d{};
    BaseConvertNum(IT_CHAR, text, static_cast<int64_t>(std::strlen(text)), IT_DIGITS, &d, nullptr, 80, 40,
                   CONVERT_MODE_CHAR, FETCH3);
    return d;
}

// Precision less scale is the number of integer digits allowed. With 6 and 2 that is four, so
// 123.456 fits and is cut to 123.45; with 5 and 3 it is two, and the value is refused. A negative
// scale asks for zeros at the end: at -2 the value 100 passes and 150 does not.
TEST(NumericEngine, DigitStringTargets) {
    struct Case {
        const char* text;
        int64_t precision;
        int16_t scale;
        uint16_t flags;
        // The point position counts the digits in front of the point, and it may exceed the digits
        // stored: "1@3" is 100 and "12345@3" is 123.45. The sign is not part of this text, so -0.5
        // appears as "5@0".
        const char* expected; // digits@point, or !states
    } cases[] = {
        {"123.456", 6, 2, FETCH3, "12345@3 / 01S07"},
        {"123.456", 5, 3, FETCH3, "!22003"},    // four integer digits allowed? no: two
        {"0.004", 5, 2, FETCH3, "0@1 / 01S07"}, // every digit beyond the scale
        {"100", 5, -2, FETCH3, "1@3"},
        {"150", 5, -2, FETCH3, "!22003"},       // its last two integer digits must be zeros
        {"10", 5, -2, FETCH3, "!22003"},        // needs three integer digits
        {"123.456", 6, 2, PARAM3, "!22001"},    // a digit string into one always counts
        {"-0.5", 5, 1, PARAM3, "5@0"},
    };
    for (const Case& c : cases) {
        Diagnostics d;
        DecimalDigits source = digitsOf(c.text);
        DecimalDigits out{};
        std::string got;
        // The source length covers just the digits in use. The mode is derived from the parameter
        // bit in the flags, so that a row cannot name one side in its flags and another in its
        // mode.
        if (BaseConvertNum(IT_DIGITS, &source, decimalDigitsSize(source.digitCount), IT_DIGITS, &out, nullptr,
                           c.precision, c.scale, c.flags & CONVERT_PARAM ? CONVERT_MODE_PARAM : CONVERT_MODE_FETCH,
                           c.flags) != NX_OK) {
            got = "!" + d.states();
        } else {
            // The digits are counted and not read up to a terminator, so digitCount has to be
            // passed to the string.
            got = std::string(out.digits, out.digitCount) + "@" + std::to_string(out.pointPosition);
            if (!d.states().empty())
                got += " / " + d.states();
        }
        EXPECT_EQ(got, c.expected) << c.text << " " << c.precision << "," << c.scale;
    }
    // An approximate value is copied unchanged.
    Diagnostics d;
    // The value has seven digits, far more than the precision of 3 passed below, and a fraction
    // although the scale is 0. Neither is applied to a double source.
    double x = 123456.5;
    DecimalDigits out{};
    ASSERT_EQ(BaseConvertNum(IT_DOUBLE, &x, 8, IT_DIGITS, &out, nullptr, 3, 0, CONVERT_MODE_PARAM, PARAM3), NX_OK);
    EXPECT_EQ(std::string(out.digits, out.digitCount), "1234565");
    // The mark travels with the digits, so that a later step can still tell that they came from a
    // floating-point value.
    EXPECT_TRUE(out.flags & DecimalDigits::APPROXIMATE);
    // A digit-string source longer than the engine's buffers is refused.
    DecimalDigits wide{};
    // Only the count is raised, and the digits stay zero. That is enough to be refused, since the
    // count decides before the value matters.
    wide.digitCount = 81;
    wide.pointPosition = 1;
    EXPECT_EQ(BaseConvertNum(IT_DIGITS, &wide, sizeof wide, IT_CHAR, &out, nullptr, 10, 0, CONVERT_MODE_CHAR, FETCH3),
              NX_ERROR);
    EXPECT_EQ(d.states(), "22003");
}

// A date counts as its Julian day number, a time as the seconds since midnight and a timestamp as
// a day number with a fraction. Each is converted to a number and back, or checked at the edge of
// its range.
TEST(NumericEngine, DatesAndTimesAsNumbers) {
    Diagnostics d;
    DATE_STRUCT date{2000, 1, 1};
    int32_t day = 0;
    ASSERT_EQ(BaseConvertNum(IT_DATE, &date, 6, IT_SLONG, &day, nullptr, 0, 0, CONVERT_MODE_FETCH, FETCH3), NX_OK);
    EXPECT_EQ(day, 2451545);
    DATE_STRUCT back{};
    ASSERT_EQ(BaseConvertNum(IT_SLONG, &day, 4, IT_DATE, &back, nullptr, 0, 0, CONVERT_MODE_FETCH, FETCH3), NX_OK);
    EXPECT_EQ(back.year, 2000);
    EXPECT_EQ(back.month, 1);
    EXPECT_EQ(back.day, 1);
    // 86400 would be 24:00:00, one second past the last valid value, 86399.
    int32_t seconds = 86400;
    TIME_STRUCT t;
    EXPECT_EQ(BaseConvertNum(IT_SLONG, &seconds, 4, IT_TIME, &t, nullptr, 0, 0, CONVERT_MODE_FETCH, FETCH3), NX_ERROR);
    EXPECT_EQ(d.states(), "22003");
    d.clear();
    // 3723 is 1 x 3600 + 2 x 60 + 3, hence 01:02:03. The check below packs the three fields into
    // the single number 10203.
    seconds = 3723;
    ASSERT_EQ(BaseConvertNum(IT_SLONG, &seconds, 4, IT_TIME, &t, nullptr, 0, 0, CONVERT_MODE_FETCH, FETCH3), NX_OK);
    EXPECT_EQ(t.hour * 10000 + t.minute * 100 + t.second, 10203);
    // A day number outside the calendar names no date.
    const int32_t outside[] = {JULIAN_FIRST_DAY - 1, JULIAN_LAST_DAY + 1, 0, -5};
    for (int32_t n : outside) {
        // One Diagnostics object serves the whole test, so it must be emptied in each round to
        // leave just the state of this number.
        d.clear();
        EXPECT_EQ(BaseConvertNum(IT_SLONG, &n, 4, IT_DATE, &back, nullptr, 0, 0, CONVERT_MODE_FETCH, FETCH3), NX_ERROR);
        EXPECT_EQ(d.states(), "22008") << n;
    }
    // A timestamp with a time part becomes a fractional day and comes back.
    TIMESTAMP_STRUCT ts{2000, 1, 2, 12, 0, 0, 0}, ts2{};
    double x = 0;
    ASSERT_EQ(BaseConvertNum(IT_TIMESTAMP, &ts, 16, IT_DOUBLE, &x, nullptr, 0, 0, CONVERT_MODE_FETCH, FETCH3), NX_OK);
    // 2000-01-02 is day 2451546, and twelve of twenty-four hours add 0.5. The fraction thus counts
    // from midnight.
    EXPECT_DOUBLE_EQ(x, 2451546.5);
    ASSERT_EQ(BaseConvertNum(IT_DOUBLE, &x, 8, IT_TIMESTAMP, &ts2, nullptr, 0, 0, CONVERT_MODE_FETCH, FETCH3), NX_OK);
    EXPECT_EQ(ts2.day, 2);
    EXPECT_EQ(ts2.hour, 12);
    EXPECT_EQ(ts2.minute, 0);
}

// The 16 bytes are one unsigned number with the least significant byte first. Text and bytes are
// converted in both directions up to 38 digits, although 128 bits could hold some numbers of 39
// digits.
TEST(HugeDigits, DecimalTextOfSixteenBytes) {
    Diagnostics d;
    unsigned char value[16] = {};
    // 38 digits and the terminator need 39 characters.
    char text[40];
    ASSERT_EQ(BaseConvertHexHugeToNumString(value, text), NX_OK);
    EXPECT_STREQ(text, "0");
    const std::string nines(38, '9');
    ASSERT_EQ(BaseConvertNumStringToHexHuge(nines.c_str(), 38, value), NX_OK);
    ASSERT_EQ(BaseConvertHexHugeToNumString(value, text), NX_OK);
    EXPECT_EQ(text, nines);
    value[0] = 0;
    // 256 is hexadecimal 100, so the first byte becomes 0 and the second 1. This pins down the
    // byte order.
    ASSERT_EQ(BaseConvertNumStringToHexHuge("256", 3, value), NX_OK);
    EXPECT_EQ(value[0], 0);
    EXPECT_EQ(value[1], 1);
    // 10^38 has 39 digits: refused, never written into a 38-digit field.
    const std::string tenTo38 = "1" + std::string(38, '0');
    unsigned char big[16];
    // This number is about 3.4 x 10^38 and so has 39 digits.
    std::memset(big, 0xFF, sizeof big); // 2^128 - 1
    EXPECT_EQ(BaseConvertHexHugeToNumString(big, text), NX_ERROR);
    EXPECT_EQ(d.states(), "22003");
    d.clear();
    EXPECT_EQ(BaseConvertNumStringToHexHuge(tenTo38.c_str(), 39, value), NX_ERROR);
    EXPECT_EQ(d.states(), "22003");
}

// The value is an integer in `val` and `scale` moves its decimal point, to the right when it is
// negative. The digits are then printed through the engine, because the text is easier to compare
// than the digit structure.
TEST(NumericStruct, IntoDigitsWithItsScale) {
    Diagnostics d;
    SQL_NUMERIC_STRUCT n{};
    n.precision = 3;
    // With the value 1, a scale of -2 means 1 x 10^2, which must print as "100".
    n.scale = -2;
    n.sign = 1;
    n.val[0] = 1;
    DecimalDigits out{};
    ASSERT_EQ(BaseNumericToDecimalDigits(n, &out), NX_OK);
    char text[10];
    int64_t length = 0;
    ASSERT_EQ(BaseConvertNum(IT_DIGITS, &out, decimalDigitsSize(out.digitCount), IT_CHAR, text, &length, 10, 0,
                             CONVERT_MODE_CHAR, FETCH3), NX_OK);
    EXPECT_EQ(std::string(text, length), "100");
    n.scale = 3;
    // Here 0 means negative; the first part of the test used 1 for a positive value.
    n.sign = 0;
    // The low byte comes first: hexadecimal 3039 is 12345, and a scale of 3 makes it -12.345.
    n.val[0] = 0x39; // 12345
    n.val[1] = 0x30;
    ASSERT_EQ(BaseNumericToDecimalDigits(n, &out), NX_OK);
    ASSERT_EQ(BaseConvertNum(IT_DIGITS, &out, decimalDigitsSize(out.digitCount), IT_CHAR, text, &length, 10, 0,
                             CONVERT_MODE_CHAR, FETCH3), NX_OK);
    EXPECT_EQ(std::string(text, length), "-12.345");
    // All bits set again gives a number of 39 digits, one more than the digit form accepts from
    // this structure.
    std::memset(n.val, 0xFF, 16);
    EXPECT_EQ(BaseNumericToDecimalDigits(n, &out), NX_ERROR);
    EXPECT_EQ(d.states(), "22003");
}

// Decimal, numeric and big integer columns map to character data, as does a type code the mapping
// does not know, for which 99 stands here.
TEST(TypeMapping, DefaultCTypes) {
    const std::pair<SQLSMALLINT, SQLSMALLINT> cases[] = {
        {SQL_INTEGER, SQL_C_LONG},       {SQL_SMALLINT, SQL_C_SHORT},       {SQL_FLOAT, SQL_C_DOUBLE},
        {SQL_DOUBLE, SQL_C_DOUBLE},      {SQL_REAL, SQL_C_FLOAT},           {SQL_BIT, SQL_C_BIT},
        {SQL_TINYINT, SQL_C_TINYINT},    {SQL_BINARY, SQL_C_BINARY},        {SQL_VARBINARY, SQL_C_BINARY},
        {SQL_LONGVARBINARY, SQL_C_BINARY}, {SQL_TYPE_DATE, SQL_C_TYPE_DATE}, {SQL_TYPE_TIME, SQL_C_TYPE_TIME},
        {SQL_TYPE_TIMESTAMP, SQL_C_TYPE_TIMESTAMP}, {SQL_INTERVAL_DAY_TO_SECOND, SQL_C_INTERVAL_DAY_TO_SECOND},
        {SQL_INTERVAL_YEAR, SQL_C_INTERVAL_YEAR}, {SQL_DECIMAL, SQL_C_CHAR}, {SQL_NUMERIC, SQL_C_CHAR},
        {SQL_BIGINT, SQL_C_CHAR},        {SQL_VARCHAR, SQL_C_CHAR},         {SQL_LONGVARCHAR, SQL_C_CHAR},
        {99, SQL_C_CHAR},
    };
    for (auto [sql, c] : cases)
        EXPECT_EQ(BaseMapSqlTypeToCType(sql), c) << sql;
}

// The C types (columns of the fetch matrix) and the SQL types (rows).
const SQLSMALLINT C_TYPES[] = {SQL_C_CHAR,     SQL_C_BINARY,  SQL_C_DEFAULT, SQL_C_NUMERIC,  SQL_C_LONG,
                               SQL_C_SLONG,    SQL_C_ULONG,   SQL_C_SHORT,   SQL_C_SSHORT,   SQL_C_USHORT,
                               SQL_C_TINYINT,  SQL_C_STINYINT, SQL_C_UTINYINT, SQL_C_SBIGINT, SQL_C_UBIGINT,
                               SQL_C_FLOAT,    SQL_C_DOUBLE,  SQL_C_BIT,     SQL_C_TYPE_DATE, SQL_C_TYPE_TIME,
                               SQL_C_TYPE_TIMESTAMP, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113};
//                                any numeric        dtm intervals 101..113
const struct {
    SQLSMALLINT sqlType;
    // One character for each entry of C_TYPES, in the same order: "x" allows the pair and "."
    // forbids it. The adjacent literals join into one string of 34 characters; the gaps only mark
    // the groups of 3, 15, 3 and 13. A type added to C_TYPES needs a character at the same place
    // in every row. In the SQL_TYPE_DATE row "x.x" allows date and timestamp targets and forbids
    // time.
    const char* allowed;
} FETCH_MATRIX[] = {
    {SQL_CHAR,           "xxx" "xxxxxxxxxxxxxxx" "xxx" "xxxxxxxxxxxxx"},
    {SQL_VARCHAR,        "xxx" "xxxxxxxxxxxxxxx" "xxx" "xxxxxxxxxxxxx"},
    {SQL_LONGVARCHAR,    "xxx" "xxxxxxxxxxxxxxx" "xxx" "xxxxxxxxxxxxx"},
    {SQL_NUMERIC,        "xxx" "xxxxxxxxxxxxxxx" "..." "xxxxxx......."},
    {SQL_DECIMAL,        "xxx" "xxxxxxxxxxxxxxx" "..." "xxxxxx......."},
    {SQL_INTEGER,        "xxx" "xxxxxxxxxxxxxxx" "..." "xxxxxx......."},
    {SQL_SMALLINT,       "xxx" "xxxxxxxxxxxxxxx" "..." "xxxxxx......."},
    {SQL_TINYINT,        "xxx" "xxxxxxxxxxxxxxx" "..." "xxxxxx......."},
    {SQL_BIGINT,         "xxx" "xxxxxxxxxxxxxxx" "..." "xxxxxx......."},
    {SQL_FLOAT,          "xxx" "xxxxxxxxxxxxxxx" "..." "............."},
    {SQL_REAL,           "xxx" "xxxxxxxxxxxxxxx" "..." "............."},
    {SQL_DOUBLE,         "xxx" "xxxxxxxxxxxxxxx" "..." "............."},
    {SQL_BIT,            "xxx" "xxxxxxxxxxxxxxx" "..." "............."},
    {SQL_TYPE_DATE,      "xxx" "..............." "x.x" "............."},
    {SQL_TYPE_TIME,      "xxx" "..............." ".xx" "............."},
    {SQL_TYPE_TIMESTAMP, "xxx" "..............." "xxx" "............."},
    {101,                "xxx" "xxxxxxxxxxxx..." "..." "xx....x......"},
    {102,                "xxx" "xxxxxxxxxxxx..." "..." "xx....x......"},
    {103,                "xxx" "xxxxxxxxxxxx..." "..." "..xxxx.xxxxxx"},
    {104,                "xxx" "xxxxxxxxxxxx..." "..." "..xxxx.xxxxxx"},
    {105,                "xxx" "xxxxxxxxxxxx..." "..." "..xxxx.xxxxxx"},
    {106,                "xxx" "xxxxxxxxxxxx..." "..." "..xxxx.xxxxxx"},
    {107,                "xxx" "..............." "..." "xx....x......"},
    {108,                "xxx" "..............." "..." "..xxxx.xxxxxx"},
    {109,                "xxx" "..............." "..." "..xxxx.xxxxxx"},
    {110,                "xxx" "..............." "..." "..xxxx.xxxxxx"},
    {111,                "xxx" "..............." "..." "..xxxx.xxxxxx"},
    {112,                "xxx" "..............." "..." "..xxxx.xxxxxx"},
    {113,                "xxx" "..............." "..." "..xxxx.xxxxxx"},
    {SQL_BINARY,         "xxx" "..............." "..." "............."},
    {SQL_VARBINARY,      "xxx" "..............." "..." "............."},
    {SQL_LONGVARBINARY,  "xxx" "..............." "..." "............."},
    {9,                  "xxx" "..............." "..." "............."},
    {11,                 "xxx" "..............." "..." "............."},
};

// Checks the forbidden pairs as well as the allowed ones, so a conversion that is opened by
// mistake fails here too.
TEST(ConversionTables, EveryFetchEntry) {
    for (const auto& row : FETCH_MATRIX) {
        for (size_t i = 0; i < std::size(C_TYPES); ++i) {
            bool expected = row.allowed[i] == 'x';
            EXPECT_EQ(isColumnConversionAllowed(row.sqlType, C_TYPES[i]), expected)
                << "SQL " << row.sqlType << " to C " << C_TYPES[i];
        }
    }
}

// Rows: C types; columns: these SQL types.
const SQLSMALLINT SQL_TYPES[] = {SQL_CHAR, SQL_VARCHAR, SQL_LONGVARCHAR, SQL_NUMERIC, SQL_DECIMAL, SQL_INTEGER,
                                 SQL_SMALLINT, SQL_TINYINT, SQL_BIGINT, SQL_FLOAT, SQL_REAL, SQL_DOUBLE, SQL_BIT,
                                 SQL_TYPE_DATE, SQL_TYPE_TIME, SQL_TYPE_TIMESTAMP, SQL_BINARY, SQL_VARBINARY,
                                 SQL_LONGVARBINARY, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113};
//                      chr exact  appr   dtm  bin  intervals
const struct {
    SQLSMALLINT cType;
    // Indexed by SQL_TYPES, with groups of 3, 6, 4, 3, 3 and 13 that add up to 32. The table is
    // not the fetch matrix turned round: a C float, for example, may go to character and numeric
    // columns but not to an interval.
    const char* allowed;
} PARAM_MATRIX[] = {
    {SQL_C_CHAR,           "xxx" "xxxxxx" "xxxx" "xxx" "xxx" "xxxxxxxxxxxxx"},
    {SQL_C_BINARY,         "xxx" "xxxxxx" "xxxx" "xxx" "xxx" "xxxxxxxxxxxxx"},
    {SQL_C_DEFAULT,        "xxx" "xxxxxx" "xxxx" "xxx" "xxx" "xxxxxxxxxxxxx"},
    {SQL_C_NUMERIC,        "xxx" "xxxxxx" "xxxx" "..." "..." "xxxxxx......."},
    {SQL_C_LONG,           "xxx" "xxxxxx" "xxxx" "..." "..." "xxxxxx......."},
    {SQL_C_SLONG,          "xxx" "xxxxxx" "xxxx" "..." "..." "xxxxxx......."},
    {SQL_C_ULONG,          "xxx" "xxxxxx" "xxxx" "..." "..." "xxxxxx......."},
    {SQL_C_SHORT,          "xxx" "xxxxxx" "xxxx" "..." "..." "xxxxxx......."},
    {SQL_C_USHORT,         "xxx" "xxxxxx" "xxxx" "..." "..." "xxxxxx......."},
    {SQL_C_TINYINT,        "xxx" "xxxxxx" "xxxx" "..." "..." "xxxxxx......."},
    {SQL_C_STINYINT,       "xxx" "xxxxxx" "xxxx" "..." "..." "xxxxxx......."},
    {SQL_C_SSHORT,         "xxx" "xxxxxx" "xxxx" "..." "..." "xxxxxx......."},
    {SQL_C_UTINYINT,       "xxx" "xxxxxx" "xxxx" "..." "..." "xxxxxx......."},
    {SQL_C_SBIGINT,        "xxx" "xxxxxx" "xxxx" "..." "..." "xxxxxx......."},
    {SQL_C_UBIGINT,        "xxx" "xxxxxx" "xxxx" "..." "..." "xxxxxx......."},
    {SQL_C_FLOAT,          "xxx" "xxxxxx" "xxxx" "..." "..." "............."},
    {SQL_C_DOUBLE,         "xxx" "xxxxxx" "xxxx" "..." "..." "............."},
    {SQL_C_BIT,            "xxx" "xxxxxx" "xxxx" "..." "..." "............."},
    {SQL_C_TYPE_DATE,      "xxx" "......" "...." "x.x" "..." "............."},
    {SQL_C_TYPE_TIME,      "xxx" "......" "...." ".xx" "..." "............."},
    {SQL_C_TYPE_TIMESTAMP, "xxx" "......" "...." "xxx" "..." "............."},
    {101,                  "xxx" "xxxxxx" "...." "..." "..." "xx....x......"},
    {102,                  "xxx" "xxxxxx" "...." "..." "..." "xx....x......"},
    {103,                  "xxx" "xxxxxx" "...." "..." "..." "..xxxx.xxxxxx"},
    {104,                  "xxx" "xxxxxx" "...." "..." "..." "..xxxx.xxxxxx"},
    {105,                  "xxx" "xxxxxx" "...." "..." "..." "..xxxx.xxxxxx"},
    {106,                  "xxx" "xxxxxx" "...." "..." "..." "..xxxx.xxxxxx"},
    {107,                  "xxx" "......" "...." "..." "..." "xx....x......"},
    {108,                  "xxx" "......" "...." "..." "..." "..xxxx.xxxxxx"},
    {109,                  "xxx" "......" "...." "..." "..." "..xxxx.xxxxxx"},
    {110,                  "xxx" "......" "...." "..." "..." "..xxxx.xxxxxx"},
    {111,                  "xxx" "......" "...." "..." "..." "..xxxx.xxxxxx"},
    {112,                  "xxx" "......" "...." "..." "..." "..xxxx.xxxxxx"},
    {113,                  "xxx" "......" "...." "..." "..." "..xxxx.xxxxxx"},
};

// The arguments are the C type first and the SQL type second, the reverse of the fetch check.
TEST(ConversionTables, EveryParameterEntry) {
    for (const auto& row : PARAM_MATRIX) {
        for (size_t i = 0; i < std::size(SQL_TYPES); ++i) {
            bool expected = row.allowed[i] == 'x';
            EXPECT_EQ(isParamConversionAllowed(row.cType, SQL_TYPES[i]), expected)
                << "C " << row.cType << " to SQL " << SQL_TYPES[i];
        }
    }
}

// The column check takes the SQL type before the C type, and the parameter check the other way
// round; the messages follow the same order. The allowed pair must post nothing, which is why
// exactly two states are expected.
TEST(ConversionTables, RefusalsPostTheirMessages) {
    Diagnostics d;
    EXPECT_EQ(checkColumnConversion(3, SQL_BINARY, SQL_C_LONG), NX_ERROR);
    EXPECT_EQ(checkParamConversion(2, SQL_C_TYPE_DATE, SQL_INTEGER), NX_ERROR);
    EXPECT_EQ(checkColumnConversion(1, SQL_INTEGER, SQL_C_LONG), NX_OK);
    EXPECT_EQ(d.states(), "07006,07006");
    // Records are numbered from 1, and the types appear as their numeric codes: SQL_BINARY is -2
    // and SQL_C_LONG is 4.
    EXPECT_EQ(d.text(1), "Unable to convert column 3.  Cannot convert from SQL type -2 to C type 4.");
    EXPECT_EQ(d.text(2), "Unable to convert parameter 2.  Cannot convert from C type 91 to SQL type 4.");
}

} // namespace
