/*
 * Runs blkParseTableName over one list of names that must split into database, owner and table,
 * and one list that must be turned down. A failing case prints its own name.
 */
#include "bulk/blktablename.h"

#include <gtest/gtest.h>

#include <string>

namespace bulk {
namespace {

TEST(TableName, AcceptedFormsSplitIntoTheirParts)
{
    // A part left out comes back empty, so "sales..orders" gives "sales", "" and "orders". The
    // last case has 30 characters in each part.
    struct Case { const char* name; const char* database; const char* owner; const char* table; } cases[] = {
        {"t1", "", "", "t1"},
        {"dbo.orders", "", "dbo", "orders"},
        {"sales.dbo.orders", "sales", "dbo", "orders"},
        {"sales..orders", "sales", "", "orders"},
        {"tempdb..#load_1", "tempdb", "", "#load_1"},
        {"#work", "", "", "#work"},
        {"_x$1@#", "", "", "_x$1@#"},
        {"abcdefghijabcdefghijabcdefghij.abcdefghijabcdefghijabcdefghij.abcdefghijabcdefghijabcdefghij",
         "abcdefghijabcdefghijabcdefghij", "abcdefghijabcdefghijabcdefghij", "abcdefghijabcdefghijabcdefghij"},
    };
    for (const Case& c : cases) {
        BlkTableName parts;
        ASSERT_TRUE(blkParseTableName(c.name, parts)) << c.name;
        EXPECT_EQ(parts.database, c.database) << c.name;
        EXPECT_EQ(parts.owner, c.owner) << c.name;
        EXPECT_EQ(parts.table, c.table) << c.name;
    }
}

TEST(TableName, AnythingElseIsRefused)
{
    // The last entry has 31 characters, one more than the longest part accepted above.
    const char* refused[] = {
        "", ".", "..", "...", "t.", ".t", "d..", "..t", "o..", "a.b.c.d", "a..b.c",
        "t1; drop table x", "t1 with nodescribe", "t'", "t\"", "t)", "a b", "1t", "#", "d.#", "t-1",
        "t\n", "caf\xc3\xa9", "[t]", "t--", "t/*", "abcdefghijabcdefghijabcdefghijk",
    };
    for (const char* name : refused) {
        BlkTableName parts;
        EXPECT_FALSE(blkParseTableName(name, parts)) << name;
    }
    BlkTableName parts;
    // The explicit length 3 keeps the zero and the x in the view; built from the literal alone it
    // would end at the zero and test only "t".
    EXPECT_FALSE(blkParseTableName(std::string_view("t\0x", 3), parts)) << "an embedded zero";
}

} // namespace
} // namespace bulk
