/*
 * Checks how an argument list becomes settings, a request for the version or a syntax error. The
 * parser returns one result whose kind says which of these it is, so tests check the kind before
 * relying on the settings or the offending argument.
 */
#include "tools/cpinstall/options.h"

#include <gtest/gtest.h>

namespace {

using cpinstall::ParsedCommandLine;
using cpinstall::parseCommandLine;

// Reading stops at "ignored", so the unknown -Z after it causes no syntax error.
TEST(CpinstallOptions, ValuesJoinedOrSeparate) {
    ParsedCommandLine parsed =
        parseCommandLine({"-Usa", "-P", "secret", "-S", "KESTREL", "-c~~", "ignored", "-Z"});
    ASSERT_EQ(parsed.kind, ParsedCommandLine::Run);
    EXPECT_EQ(parsed.settings.user, "sa");
    EXPECT_TRUE(parsed.settings.passwordOnCommandLine);
    EXPECT_EQ(parsed.settings.password, "secret");
    EXPECT_EQ(parsed.settings.server, "KESTREL");
    EXPECT_EQ(parsed.settings.terminator, "~~") << "arguments after the first non-option are not read";
}

TEST(CpinstallOptions, DefaultsAndBareLetters) {
    ParsedCommandLine parsed = parseCommandLine({});
    EXPECT_EQ(parsed.kind, ParsedCommandLine::Run);
    EXPECT_FALSE(parsed.settings.passwordOnCommandLine) << "no -P: the password is asked for";
    EXPECT_EQ(parsed.settings.terminator, "go");
    EXPECT_FALSE(parsed.settings.server);

    // -P followed by another option: no password and no prompt; -S, -U and
    // -c with no value stay unset.
    parsed = parseCommandLine({"-P", "-S", "kestrel", "-U", "-c"});
    ASSERT_EQ(parsed.kind, ParsedCommandLine::Run);
    EXPECT_TRUE(parsed.settings.passwordOnCommandLine);
    EXPECT_FALSE(parsed.settings.password);
    EXPECT_EQ(parsed.settings.server, "kestrel");
    EXPECT_FALSE(parsed.settings.user);
    EXPECT_EQ(parsed.settings.terminator, "go");

    // As the last argument, -P has nothing after it to take and behaves like -P before another
    // option.
    parsed = parseCommandLine({"-Ssrv", "-P"});
    EXPECT_TRUE(parsed.settings.passwordOnCommandLine);
    EXPECT_FALSE(parsed.settings.password);
}

// The version request wins wherever it stands, here behind other options, and "-verbose" counts
// because it begins with -v.
TEST(CpinstallOptions, VersionAnywhereComesFirst) {
    EXPECT_EQ(parseCommandLine({"-Q", "-S", "x", "-v"}).kind, ParsedCommandLine::ShowVersion);
    EXPECT_EQ(parseCommandLine({"-verbose"}).kind, ParsedCommandLine::ShowVersion);
}

TEST(CpinstallOptions, SyntaxErrors) {
    // A value may have up to 132 characters; the 133rd makes it a syntax error, whether the value
    // is joined or separate.
    std::string longest(132, 'p'), tooLong(133, 'p');
    EXPECT_EQ(parseCommandLine({"-P" + longest}).kind, ParsedCommandLine::Run);
    struct Case {
        std::vector<std::string> args;
        std::string offending;
    } cases[] = {
        {{"-S", "x", "-q"}, "-q"},
        {{"-"}, "-"},
        {{"-P" + tooLong}, "-P" + tooLong},
        {{"-U", tooLong}, tooLong},
        {{"-c", ""}, ""},
    };
    // The argument reported is the one that was wrong: "-P" with its joined value as a whole, but
    // the value alone when it was separate. An empty separate value is an error as well and is
    // reported as an empty string.
    for (const Case& c : cases) {
        ParsedCommandLine parsed = parseCommandLine(c.args);
        EXPECT_EQ(parsed.kind, ParsedCommandLine::SyntaxError) << c.offending;
        EXPECT_EQ(parsed.offendingArgument, c.offending);
    }
}

TEST(CpinstallOptions, UsageText) {
    EXPECT_EQ(cpinstall::usageText("cpinstall", "-q"),
              "Syntax Error in '-q'.\nusage: cpinstall [-v] \n [-P password] [-S server_name] "
              "[-U username]\n");
}

} // namespace
