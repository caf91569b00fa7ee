/*
 * Checks the filling of message places and the decimal form of numbers, with the edge cases where
 * a place, a value or a '%' is left over.
 */
#include "tools/common/messageformat.h"

#include <gtest/gtest.h>

using kestools::formatMessage;

TEST(FormatMessage, FillsPlacesInOrder) {
    EXPECT_EQ(formatMessage("NetLibrary driver '%s' can't be loaded\nOperating System returned %ld",
                            {"npx", "2"}),
              "NetLibrary driver 'npx' can't be loaded\nOperating System returned 2");
    EXPECT_EQ(formatMessage("Netlib driver error: %d, OS error: %d", {"5", "111"}),
              "Netlib driver error: 5, OS error: 111");
}

TEST(FormatMessage, ValuesAreNeverInterpreted) {
    // A value holding places or percent signs comes out as it stands.
    EXPECT_EQ(formatMessage("Server '%s' and '%s'", {"%s%n%%", "b"}), "Server '%s%n%%' and 'b'");
}

TEST(FormatMessage, MissingValuesLiteralPercentAndUnknownPlaces) {
    // The second place has no value left, so it vanishes and the blank before it stays.
    EXPECT_EQ(formatMessage("a %s b %d", {"x"}), "a x b ");
    // Three fates of a '%': doubled it becomes one, before the unknown letter x it stays, and at
    // the very end it stays.
    EXPECT_EQ(formatMessage("100%% done, %x stays, ends with %", {}), "100% done, %x stays, ends with %");
    EXPECT_EQ(formatMessage("%1 is not a place here", {"v"}), "%1 is not a place here");
}

TEST(Decimal, NegativeAndLarge) {
    EXPECT_EQ(kestools::decimal(-1), "-1");
    // This is 2 to the power 32, which would become 0 if the number passed through 32 bits.
    EXPECT_EQ(kestools::decimal(4294967296LL), "4294967296");
}
