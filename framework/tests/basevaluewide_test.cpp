// SQL_C_WCHAR in the value engines: fetching into a wide buffer (text of
// the connection's set, and the ASCII text of numbers, dates and bytes) and
// wide parameter values into the connection's character text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "framework/basevalueconvert.h"
#include "framework/tests/converttest.h"

using namespace converttest;

namespace {

// Both sets are function-local statics, named on the first call, so the reference stays good until
// the program ends and shape() can keep its address. A name other than "utf8" yields the iso_1
// set.
NxWideText& set(const char* name) {
    static NxWideText utf8, latin1;
    static bool named = false;
    if (!named) {
        utf8.setCharacterSet("utf8", 4);
        latin1.setCharacterSet("iso_1", 5);
        named = true;
    }
    return std::strcmp(name, "utf8") == 0 ? utf8 : latin1;
}

// The shape points to one of the static sets, so copies of it can sit in the case tables after
// this call returns.
BaseValueShape shape(SQLSMALLINT sqlType, SQLULEN precision, SQLSMALLINT scale, const char* charset) {
    BaseValueShape s;
    s.sqlType = sqlType;
    s.lengthOrPrecision = precision;
    s.scale = scale;
    s.wideText = &set(charset);
    return s;
}

TEST(FetchToWide, TextNumbersAndBytesByTheRulesOfAWideBuffer) {
    const unsigned char bytes[] = {0x0a, 0xff};
    const struct {
        BaseValueShape column;
        uint16_t sourceType;
        // The literals are split before "e" because a hex escape takes in all the hex digits that
        // follow it, so "\x9fe" would be one escape and not two characters.
        const char* data; // its bytes
        int64_t dataLength;
        // Ten bytes are five units, one of them the terminator, so "Grüße" loses its last letter
        // and "123.456" is cut to "123.". In the surrogate case six bytes leave room for two units
        // of text, but "a" and the pair need three.
        int64_t bufferLength; // bytes; 0: no buffer
        std::u16string text;
        // The full length in bytes without the terminator, even when the text was cut: five
        // letters give 10, "123.456" gives 14, and two raw bytes become four hex digits, hence 8.
        SQLLEN length;
        const char* states;
    } cases[] = {
        {shape(SQL_VARCHAR, 20, 0, "utf8"), IT_CHAR, "Gr\xc3\xbc\xc3\x9f" "e", 7, 64, u"Grüße", 10, ""},
        {shape(SQL_VARCHAR, 20, 0, "utf8"), IT_CHAR, "Gr\xc3\xbc\xc3\x9f" "e", 7, 10, u"Grüß", 10, "01004"},
        {shape(SQL_VARCHAR, 20, 0, "utf8"), IT_CHAR, "Gr\xc3\xbc\xc3\x9f" "e", 7, 0, u"", 10, ""},
        // The cut keeps a surrogate pair whole.
        {shape(SQL_VARCHAR, 20, 0, "utf8"), IT_CHAR, "a\xf0\x9f\x98\x80", 5, 6, u"a", 6, "01004"},
        {shape(SQL_VARCHAR, 20, 0, "iso_1"), IT_CHAR, "Gr\xfc\xdf" "e", 5, 64, u"Grüße", 10, ""},
        // Numbers: a room of five characters is a narrow room of five bytes.
        {shape(SQL_NUMERIC, 10, 3, "utf8"), IT_CHAR, "123.456", 7, 10, u"123.", 14, "01004"},
        {shape(SQL_NUMERIC, 10, 3, "utf8"), IT_CHAR, "123.456", 7, 64, u"123.456", 14, ""},
        {shape(SQL_VARBINARY, 2, 0, "utf8"), IT_RAW, reinterpret_cast<const char*>(bytes), 2, 64, u"0AFF", 8, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.data, static_cast<size_t>(c.dataLength)) + " into " +
                     std::to_string(c.bufferLength));
        Diagnostics d;
        char16_t buffer[32];
        // Units that the conversion leaves alone stay '#', so a text that stops short or lacks its
        // terminator does not compare equal below.
        std::fill(std::begin(buffer), std::end(buffer), u'#');
        SQLLEN length = -99;
        BaseOutString out(c.bufferLength ? buffer : nullptr, c.bufferLength, &length);
        // A cut text still returns NX_OK; the 01004 among the states is what tells it from a
        // complete one.
        ASSERT_EQ(BaseConvertInternalToC(c.column, SQL_C_WCHAR, &out, c.data, c.dataLength, c.sourceType, FETCH3),
                  NX_OK);
        if (c.bufferLength) {
            EXPECT_EQ(std::u16string(buffer), c.text);
        }
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(d.states(), c.states);
    }
    Diagnostics d;
    // Three units hold two digits and the terminator, and "123" needs four. Losing whole digits is
    // an error, unlike the cut of "123.456" above, which drops decimals and just warns.
    char16_t small[3];
    SQLLEN length = 0;
    BaseOutString out(small, sizeof small, &length);
    EXPECT_EQ(BaseConvertInternalToC(shape(SQL_NUMERIC, 10, 0, "utf8"), SQL_C_WCHAR, &out, "123", 3, IT_CHAR, FETCH3),
              NX_ERROR);
    EXPECT_EQ(d.states(), "22003"); // room for two digits, as a narrow buffer of 3 bytes
}

TEST(WideParameter, BecomesTheConnectionsTextWithItsSizeInCharacters) {
    const struct {
        const char* charset;
        SQLSMALLINT sqlType;
        SQLULEN columnSize;
        std::u16string value;
        int64_t length; // bytes, or SQL_NTS
        // PARAM3 refuses a text longer than the column with 22001, while PARAM2 cuts it: three
        // characters into a column of two leave the first two, six bytes in UTF-8, with NX_OK.
        uint16_t flags;
        const char* expected; // "!" and the states on failure
    } cases[] = {
        {"utf8", SQL_VARCHAR, 20, u"Grüße", 10, PARAM3, "Gr\xc3\xbc\xc3\x9f" "e"},
        {"utf8", SQL_VARCHAR, 20, u"Grüße", SQL_NTS, PARAM3, "Gr\xc3\xbc\xc3\x9f" "e"},
        {"iso_1", SQL_VARCHAR, 20, u"Grüße", SQL_NTS, PARAM3, "Gr\xfc\xdf" "e"},
        {"iso_1", SQL_VARCHAR, 20, u"日本語", SQL_NTS, PARAM3, "!22018"},
        {"utf8", SQL_VARCHAR, 20, std::u16string{u'a', char16_t(0xD83D)}, 4, PARAM3, "!22018"},
        {"utf8", SQL_VARCHAR, 20, u"abc", 5, PARAM3, "!22018"}, // half a unit
        // Three characters fit a column of three, whatever their bytes.
        {"utf8", SQL_VARCHAR, 3, u"日本語", SQL_NTS, PARAM3, "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"},
        {"utf8", SQL_VARCHAR, 2, u"日本語", SQL_NTS, PARAM3, "!22001"},
        {"utf8", SQL_VARCHAR, 2, u"日本語", SQL_NTS, PARAM2, "\xe6\x97\xa5\xe6\x9c\xac"},
        {"utf8", SQL_VARCHAR, 20, u"", 0, PARAM3, ""},
        {"utf8", SQL_INTEGER, 0, u"42", SQL_NTS, PARAM3, "42"},
        {"utf8", SQL_INTEGER, 0, u"4x", SQL_NTS, PARAM3, "!22018"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.charset) + " " + std::to_string(c.columnSize) + " " + c.expected);
        Diagnostics d;
        char out[64] = {};
        int64_t written = -1;
        NxStatus status = BaseConvertCToInternal(SQL_C_WCHAR, shape(c.sqlType, c.columnSize, 0, c.charset),
                                                 c.value.c_str(), c.length, IT_CHAR, out, &written, 60, c.flags);
        if (c.expected[0] == '!') {
            EXPECT_EQ(status, NX_ERROR);
            EXPECT_EQ("!" + d.states(), c.expected);
        } else {
            ASSERT_EQ(status, NX_OK) << d.states();
            // Compared over the reported count and not up to a terminator, so a wrong count fails
            // even where the bytes are right. The empty value has to bring it from -1 to 0.
            EXPECT_EQ(std::string(out, static_cast<size_t>(written)), c.expected);
        }
    }
}

} // namespace
