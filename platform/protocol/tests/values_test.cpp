// Value layouts: widths, numeric sizes, the byte swap of each datatype, the
// server type codes, and the day count that datetimes travel in.
#include <gtest/gtest.h>

#include "platform/protocol/values.h"

using namespace kesproto;

// Each expected output reverses the bytes of one field at a time, not the whole value: an
// eight-byte money or datetime is two four-byte fields, so 1 2 3 4 5 6 7 8 becomes 4 3 2 1 8 7 6
// 5. Numeric and character bytes stay as they are.
TEST(Values, SwapTurnsEachFieldOfTheLayout) {
    struct Case {
        int type;
        std::vector<uint8_t> in, out;
    };
    const Case cases[] = {
        {kTypeSmallInt, {1, 2}, {2, 1}},
        {kTypeInt, {1, 2, 3, 4}, {4, 3, 2, 1}},
        {kTypeFloat, {1, 2, 3, 4, 5, 6, 7, 8}, {8, 7, 6, 5, 4, 3, 2, 1}},
        {kTypeMoney, {1, 2, 3, 4, 5, 6, 7, 8}, {4, 3, 2, 1, 8, 7, 6, 5}},
        {kTypeDateTime, {1, 2, 3, 4, 5, 6, 7, 8}, {4, 3, 2, 1, 8, 7, 6, 5}},
        {kTypeSmallDateTime, {1, 2, 3, 4}, {2, 1, 4, 3}},
        {kTypeSmallMoney, {1, 2, 3, 4}, {4, 3, 2, 1}},
        {kTypeNumeric, {38, 0, 1, 2}, {38, 0, 1, 2}},
        {kTypeChar, {1, 2, 3}, {1, 2, 3}},
        {kTypeInt, {1, 2}, {1, 2}}, // wrong length: untouched
    };
    for (const Case& c : cases) {
        // The swap works in place, so a copy keeps the case's input intact.
        std::vector<uint8_t> v = c.in;
        swapValue(c.type, v.data(), v.size());
        EXPECT_EQ(v, c.out) << "type " << c.type;
    }
}

TEST(Values, NumericBytesHoldTheLargestValueOfEachPrecision) {
    // 10^p - 1 must fit the magnitude bytes, and one byte fewer must not.
    for (int p = 1; p <= 38; ++p) {
        // One byte of the width isn't magnitude. For p = 3 the largest value is 999, which needs
        // two bytes (256 <= 999 < 65536), so the width must be 3.
        size_t magnitude = numericWireBytes(p) - 1;
        long double largest = 1;
        for (int i = 0; i < p; ++i) largest *= 10;
        largest -= 1;
        long double room = 1;
        for (size_t i = 0; i < magnitude; ++i) room *= 256;
        EXPECT_LT(largest, room) << p;
        EXPECT_GE(largest, room / 256) << p;
    }
}

TEST(Values, ServerTypeCodes) {
    EXPECT_EQ(serverTypeCode(kTypeInt, 4, false), 56);
    EXPECT_EQ(serverTypeCode(kTypeInt, 4, true), 38);
    EXPECT_EQ(serverTypeCode(kTypeFloat, 8, true), 109);
    EXPECT_EQ(serverTypeCode(kTypeDateTime, 8, false), 61);
    EXPECT_EQ(serverTypeCode(kTypeSmallMoney, 4, false), 122);
    EXPECT_EQ(serverTypeCode(kTypeVarChar, 30, true), 39);
    EXPECT_EQ(serverTypeCode(kTypeNumeric, 17, true), 108);
    EXPECT_EQ(fixedWidth(kTypeMoney), 8u);
    // Zero says that the type has no fixed width.
    EXPECT_EQ(fixedWidth(kTypeVarChar), 0u);
}

TEST(Values, DayCountsFrom1900) {
    struct Case {
        int y, m, d;
        int32_t days;
    };
    // 1 March 1900 is day 59, or 31 + 28, because 1900 isn't a leap year. Dates before 1900 count
    // negative.
    const Case cases[] = {{1900, 1, 1, 0},     {1900, 3, 1, 59},      {1753, 1, 1, -53690},
                          {2000, 2, 29, 36583}, {9999, 12, 31, 2958463}, {1970, 1, 1, 25567}};
    for (const Case& c : cases) {
        EXPECT_EQ(daysFromCivil(c.y, c.m, c.d), c.days) << c.y << "-" << c.m << "-" << c.d;
        int y, m, d;
        civilFromDays(c.days, y, m, d);
        // Packing the date into one number, such as 20000229, checks all three parts in one
        // comparison.
        EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d);
    }
}
