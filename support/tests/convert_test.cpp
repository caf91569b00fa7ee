/*
 * Tests the conversions between text and numbers, hexadecimal coding, raw comparisons, and the
 * window placement and pointer helpers. Parsing cases are tables run through one template, so
 * every integer width meets the same rules about results and error records. An ErrorScope gathers
 * the messages a failing conversion leaves behind, and the tests compare their number and text.
 * Blank handling depends on the selected code page, so the test that changes it sets it back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/win/codepage.h"
#include "support/convert.h"
#include "support/winhelp.h"
#include "support/tests/errorscope.h"

namespace {

struct ParseCase {
    const char* text;
    int64_t value;  // when accepted
    uint16_t error; // 0 when accepted, else the message number
    const char* errorText = "";
};

// Runs every case through one parsing form: the value lands only on
// success, and each failure records exactly one message with its text.
template <typename T>
void checkParses(const std::vector<ParseCase>& cases) {
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.text);
        // A new scope for each case, so the message count below belongs to this case alone.
        ErrorScope errors;
        // 99 marks the target as untouched. A failed parse must leave it so, and none of the
        // accepted cases expects 99.
        T value = T(99);
        NxStatus status = convert(c.text, &value);
        if (c.error == 0) {
            EXPECT_EQ(status, NX_OK);
            EXPECT_EQ(static_cast<int64_t>(value), c.value);
            EXPECT_EQ(errors.list.count, 0u);
        } else {
            EXPECT_EQ(status, NX_ERROR);
            EXPECT_EQ(value, T(99));
            // Asserted, because the two checks after it read a record that must exist.
            ASSERT_EQ(errors.list.count, 1u);
            EXPECT_EQ(errors.lastNumber(), c.error);
            EXPECT_EQ(errors.lastText(), c.errorText);
        }
    }
}

TEST(Convert, UnsignedThirtyTwo) {
    // Blanks and plus signs may be mixed in front and blanks may follow, but a blank between
    // digits is an error. Leading zeros don't count towards the size, and empty or blank text
    // gives 0. The message quotes the text from where the digits should begin, so "  1 2" is
    // reported as "1 2".
    checkParses<uint32_t>({
        {"4294967295", 4294967295, 0},
        {"4294967296", 0, 2701, "Number too large: 4294967296"},
        {" +12 ", 12, 0},
        {"+ +\t12\r\n", 12, 0},
        {"12a", 0, 2702, "Number contains an invalid character: 12a"},
        {"  1 2", 0, 2702, "Number contains an invalid character: 1 2"},
        {"", 0, 0},
        {"   ", 0, 0},
        {"-1", 0, 2702, "Number contains an invalid character: -1"},
        {"0000000000004294967295", 4294967295, 0},
    });
}

TEST(Convert, SignedAndNarrowForms) {
    // A minus is taken off before the digits are parsed, so the messages for this width lack it:
    // "-2147483649" is reported as 2147483649. A plus may follow the minus, but a second minus
    // counts as an invalid character.
    checkParses<int32_t>({
        {"-2147483648", -2147483648LL, 0},
        {"2147483647", 2147483647, 0},
        {"-2147483649", 0, 2701, "Number too large: 2147483649"},
        {"2147483648", 0, 2701, "Number too large: 2147483648"},
        {" -+5", -5, 0},
        {"--5", 0, 2702, "Number contains an invalid character: -5"},
    });
    checkParses<uint16_t>({{"65535", 65535, 0}, {"65536", 0, 2701, "Number too large: 65536"}});
    // The narrow signed forms quote the text as it was passed, with its sign and leading blank,
    // unlike the 32-bit form.
    checkParses<int16_t>({{"-32768", -32768, 0}, {" 32768", 0, 2701, "Number too large:  32768"}});
    checkParses<uint8_t>({{"255", 255, 0}, {"256", 0, 2701, "Number too large: 256"}});
    checkParses<int8_t>({{"-128", -128, 0}, {"-129", 0, 2701, "Number too large: -129"}});
}

TEST(Convert, DoubleByteBlanksCountAsSpaces) {
    vrnplat::selectCodePage(vrnplat::CodePage::DoubleByte);
    // The bytes 81 40 form one blank in the double-byte code page. The literal is split because a
    // hex escape takes in every hex digit that follows, so "42" would become part of it.
    checkParses<uint32_t>({{"\x81\x40" "42\x81\x40", 42, 0}});
    checkParses<int32_t>({{"\x81\x40-7", -7, 0}});
    vrnplat::selectCodePage(vrnplat::CodePage::SingleByte);
    // In the single-byte code page the same pair is no blank, so parsing stops at its first byte.
    checkParses<uint32_t>({{"\x81\x40" "42", 0, 2702, "Number contains an invalid character: \x81\x40" "42"}});
}

TEST(Convert, CountedFormsParseInPlaceAtAnyLength) {
    ErrorScope errors;
    std::string padded = std::string(200, ' ') + "123" + std::string(100, ' ') + "garbage";
    uint32_t wide = 0;
    // The count of 303 covers 200 blanks, 3 digits and 100 blanks, and ends just before the
    // garbage. Reading further would make this fail.
    ASSERT_EQ(convert(padded.data(), 303, &wide), NX_OK);
    EXPECT_EQ(wide, 123u);
    uint16_t narrow = 0;
    ASSERT_EQ(convert("65535xyz", 5, &narrow), NX_OK);
    EXPECT_EQ(narrow, 65535u);
    EXPECT_EQ(convert("65536", 5, &narrow), NX_ERROR);
    EXPECT_EQ(errors.lastText(), "Number too large: 65536");
    // The count is 4: two digits, a zero byte and a 3. Splitting the literal keeps \0 from joining
    // the 3 as one octal escape.
    EXPECT_EQ(convert("12\0" "3", 4, &wide), NX_ERROR); // an embedded zero is not a digit
    EXPECT_EQ(errors.lastNumber(), 2702);
    ASSERT_EQ(convert("77", 0, &wide), NX_OK); // a count of 0 is the empty text
    EXPECT_EQ(wide, 0u);
}

TEST(Convert, NumbersToText) {
    char buffer[32];
    EXPECT_EQ(convert(buffer, uint32_t{0}), 1);
    EXPECT_STREQ(buffer, "0");
    EXPECT_EQ(convert(buffer, uint32_t{4294967295u}), 10);
    EXPECT_STREQ(buffer, "4294967295");
    // Written as a subtraction because 2147483648 doesn't fit an int. The value has no positive
    // counterpart in 32 bits, and its length of 11 includes the minus.
    EXPECT_EQ(convert(buffer, int32_t{-2147483647 - 1}), 11);
    EXPECT_STREQ(buffer, "-2147483648");

    // digits is the expected return value: the digits written, not the field width. It is 0 both
    // for a value of 0, which leaves the field blank, and for a value too wide, which fills it
    // with asterisks.
    struct Field {
        uint16_t width;
        uint32_t value;
        int leftAlign;
        const char* text;
        uint16_t digits;
    };
    for (Field f : std::vector<Field>{{4, 42, 0, "  42", 2},
                                      {4, 42, 1, "42  ", 2},
                                      {4, 0, 0, "    ", 0},
                                      {12, 7, 0, "           7", 1},
                                      {12, 7, 1, "7           ", 1},
                                      {2, 123, 0, "**", 0},
                                      {10, 4294967295u, 0, "4294967295", 10}}) {
        SCOPED_TRACE(f.text);
        EXPECT_EQ(convert(buffer, f.width, f.value, f.leftAlign), f.digits);
        EXPECT_STREQ(buffer, f.text);
    }
}

TEST(Hex, InAndOut) {
    char buffer[16];
    // The last argument is a minimum, not a limit: 255 is padded to 00FF at 4, while DEADBEEF
    // keeps its 8 digits at 2. Zero still yields one digit.
    EXPECT_EQ(hexify(buffer, uint32_t{0}, uint16_t{0}), 1);
    EXPECT_STREQ(buffer, "0");
    EXPECT_EQ(hexify(buffer, 255, 4), 4);
    EXPECT_STREQ(buffer, "00FF");
    EXPECT_EQ(hexify(buffer, 0xDEADBEEF, 2), 8);
    EXPECT_STREQ(buffer, "DEADBEEF");

    const unsigned char bytes[] = {0x01, 0xAB};
    char digits[5] = {};
    EXPECT_EQ(hexify(digits, bytes, 2), 4u);
    EXPECT_STREQ(digits, "01AB");
    char inPlace[5] = {0x01, static_cast<char>(0xAB)};
    // Source and target are the same memory, and the output is twice as long. Converting from the
    // front would write "01" over the AB byte before it was read.
    hexifyHuge(inPlace, inPlace, 2);
    EXPECT_STREQ(inPlace, "01AB");

    ErrorScope errors;
    unsigned char out[8] = {};
    // With an odd count the last digit becomes the high half of its byte, so c gives C0.
    ASSERT_EQ(dehexify(out, "abc", 3), NX_OK);
    EXPECT_EQ(out[0], 0xAB);
    EXPECT_EQ(out[1], 0xC0);
    ASSERT_EQ(dehexifyHuge(out, "01aBfF", 6), NX_OK);
    EXPECT_EQ(std::vector<int>(out, out + 3), (std::vector<int>{0x01, 0xAB, 0xFF}));
    std::memset(out, 0, sizeof out);
    EXPECT_EQ(dehexify(out, "120g", 4), NX_ERROR);
    EXPECT_EQ(out[0], 0x12); // converted before the bad digit
    EXPECT_EQ(errors.lastText(), "Invalid hexidecimal character found during conversion.");
    size_t count = 0;
    // Bytes equal to 0x27, the apostrophe, are doubled on output. The text decodes to 27 41 27 41,
    // and the two doublings make 6 bytes, which count reports.
    ASSERT_EQ(dehexify(out, "27412741", 8, 0x27, &count), NX_OK);
    EXPECT_EQ(count, 6u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 6), "''A''A");
    EXPECT_EQ(isHexString("09afAF", 6), 1);
    EXPECT_EQ(isHexString("0x", 2), 0);
    EXPECT_EQ(isHexString("", 0), 1);
}

TEST(Compare, StoredDoublesAndBytes) {
    auto order = [](double a, double b) { return floatCompare(&a, &b); };
    EXPECT_EQ(order(-1.0, 1.0), -1);
    EXPECT_EQ(order(-2.0, -1.0), -1);
    EXPECT_EQ(order(2.5, 2.5), 0);
    EXPECT_EQ(order(1e300, 1e-300), 1);
    // Negative zero sorts before positive zero, although the == operator calls them equal.
    EXPECT_EQ(order(-0.0, 0.0), -1);
    // Values at any address, not only aligned ones.
    unsigned char unaligned[17];
    double one = 1.0, two = 2.0;
    // Offsets 1 and 9 are both odd, and two doubles from offset 1 fill the 17 bytes exactly.
    std::memcpy(unaligned + 1, &one, 8);
    std::memcpy(unaligned + 9, &two, 8);
    EXPECT_EQ(floatCompare(unaligned + 1, unaligned + 9), -1);

    EXPECT_EQ(memCompareHuge("abc", "abd", 3), -1);
    EXPECT_EQ(memCompareHuge("abc", "abd", 2), 0);
    // Bytes compare as unsigned. As signed chars FF would be -1 and come first.
    EXPECT_EQ(memCompareHuge("\xff", "\x01", 1), 1);
}

TEST(Windows, CentringKeepsTheBoxOnTheScreen) {
    const NxScreenSize screen{1024, 768};
    NxWindowPlacement parent{{100, 100, 400, 300}, nullptr, false};
    NxWindowPlacement box{{0, 0, 200, 100}, &parent, false};
    // Half the spare space is added to the parent's corner: 100 + (400 - 200) / 2 = 200 across and
    // 100 + (300 - 100) / 2 = 200 down.
    NxWindowRect moved = winCenterBox(box, screen);
    EXPECT_EQ(moved.left, 200);
    EXPECT_EQ(moved.top, 200);
    EXPECT_EQ(moved.width, 200);

    parent.minimised = true; // centre on the screen instead
    // The screen gives (1024 - 200) / 2 = 412 and (768 - 100) / 2 = 334.
    moved = winCenterBox(box, screen);
    EXPECT_EQ(moved.left, 412);
    EXPECT_EQ(moved.top, 334);

    NxWindowPlacement offside{{900, 700, 300, 200}, nullptr, false};
    NxWindowPlacement child{{0, 0, 300, 200}, &offside, false};
    moved = winCenterBox(child, screen); // centred at 900, 700: pushed back on the screen
    EXPECT_EQ(moved.left, 1024 - 300);
    EXPECT_EQ(moved.top, 768 - 200);
    NxWindowPlacement huge{{0, 0, 2000, 1000}, nullptr, false};
    // Centring would give -488 and -116. The top left corner takes priority, so a box larger than
    // the screen starts at 0, 0 and runs off the far edges.
    moved = winCenterBox(huge, screen);
    EXPECT_EQ(moved.left, 0);
    EXPECT_EQ(moved.top, 0);
}

TEST(Windows, PointersUnderTwoProperties) {
    // The addresses of these locals stand in for window handles.
    int window = 0, other = 0, a = 0, b = 0;
    // The form without a number and the form with one store separately for the same window. The
    // numbered form has one place whatever the number: set with 3, read with 7, removed with 0.
    nxSetWinPointer(&window, &a);
    nxSetWinPointer(&window, &b, 3);
    EXPECT_EQ(nxGetWinPointer(&window), &a);
    EXPECT_EQ(nxGetWinPointer(&window, 7), &b); // the number is ignored
    EXPECT_EQ(nxGetWinPointer(&other), nullptr);
    nxSetWinPointer(&window, &b);
    EXPECT_EQ(nxGetWinPointer(&window), &b);
    // Removing one entry must leave the other in place.
    nxRemoveWinPointer(&window);
    EXPECT_EQ(nxGetWinPointer(&window), nullptr);
    EXPECT_EQ(nxGetWinPointer(&window, 0), &b);
    nxRemoveWinPointer(&window, 0);
    EXPECT_EQ(nxGetWinPointer(&window, 0), nullptr);
}

} // namespace
