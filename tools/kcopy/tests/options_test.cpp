// The command line: what each form gives and the lines that are refused.
#include <gtest/gtest.h>

#include "tools/kcopy/kcopyoptions.h"

namespace kcopy {
namespace {

TEST(KcopyOptions, LoadUnloadAndQueryForms) {
    KcopyOptions o;
    std::string error;
    // No -t is given here, so the "," checked below comes from "-f csv" alone. The column list "a,
    // b" is split at the comma and loses the blank after it.
    ASSERT_TRUE(parseOptions({"load", "t", "f.csv", "-f", "csv", "-b", "500", "-c", "a, b", "--header"}, o, error)) << error;
    EXPECT_EQ(o.direction, Direction::load);
    EXPECT_EQ(o.table, "t");
    EXPECT_EQ(o.fieldTerminator, ",");
    EXPECT_EQ(o.batchSize, 500);
    EXPECT_EQ(o.columns, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(o.header);

    KcopyOptions q;
    // With --query there is no table word, so "-" is taken as the file. The doubled backslash puts
    // the four characters \x1f into the argument, and the parser turns them into a single byte.
    ASSERT_TRUE(parseOptions({"unload", "--query", "select 1", "-", "-t", "\\x1f", "-r", "\\r\\n"}, q, error)) << error;
    EXPECT_EQ(q.query, "select 1");
    EXPECT_EQ(q.file, "-");
    EXPECT_EQ(q.fieldTerminator, "\x1f");
    EXPECT_EQ(q.rowTerminator, "\r\n");
}

// Each refused line is paired with its whole message, so a change of wording in the parser has to
// be made here too.
TEST(KcopyOptions, RefusedLines) {
    struct Case {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{}, "say load or unload"},
        {{"copy", "t", "f"}, "the first word is load or unload, not \"copy\""},
        {{"load", "t"}, "give a TABLE and a FILE"},
        {{"load", "--query", "select 1", "f"}, "--query is for unload"},
        {{"load", "t", "f", "-b", "0"}, "-b takes a whole number of at least 1, not \"0\""},
        {{"load", "t", "f", "-m"}, "-m needs a value"},
        {{"load", "t", "f", "-F", "5", "-L", "2"}, "--last comes before --first"},
        {{"load", "t", "f", "-t", "\\q"}, "-t: \"\\q\" is not a terminator (empty, or a bad \\ escape)"},
        {{"load", "t", "f", "-t", "\\n"}, "the field and row terminators must differ and not hold each other"},
        {{"load", "t", "f", "-f", "csv", "-t", "\""}, "a CSV terminator cannot hold the quote \""},
        {{"load", "t", "f", "-c", "a,,b"}, "--columns has an empty name in \"a,,b\""},
        {{"load", "t", "f", "--fast"}, "unknown option --fast"},
    };
    // Options and error text are made anew for each case, so nothing set by one refused line can
    // reach the next.
    for (const Case& c : cases) {
        KcopyOptions o;
        std::string error;
        EXPECT_FALSE(parseOptions(c.args, o, error));
        EXPECT_EQ(error, c.error);
    }
}

} // namespace
} // namespace kcopy
