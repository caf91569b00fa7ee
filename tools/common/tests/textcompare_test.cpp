/*
 * Checks case-blind equality and prefixes, including a text shorter than the prefix and one with a
 * leading blank, and trimming down to nothing.
 */
#include "tools/common/textcompare.h"

#include <gtest/gtest.h>

using namespace kestools;

TEST(TextCompare, CaseBlindEqualityAndPrefix) {
    EXPECT_TRUE(equalsIgnoringCase("NpSock32", "npsock32"));
    EXPECT_FALSE(equalsIgnoringCase("npsock32", "npsock3"));
    EXPECT_TRUE(startsWithIgnoringCase("GOTO x", "go"));
    EXPECT_TRUE(startsWithIgnoringCase("Go", "go"));
    EXPECT_FALSE(startsWithIgnoringCase("g", "go"));
    EXPECT_FALSE(startsWithIgnoringCase(" go", "go"));
}

TEST(TextCompare, Trimmed) {
    EXPECT_EQ(trimmed(" \t a b \r\n"), "a b");
    EXPECT_EQ(trimmed(" \t "), "");
}
