// The readers of netping's files, and its message texts.
#include "tools/netping/netpingfiles.h"

#include <gtest/gtest.h>

#include "platform/win/stringtable.h"
#include "tools/netping/netpingtexts.h"
#include "tools/netping/tests/netpingfixture.h"

namespace {

using netping::LocaleChoice;
using netping::ServerAddress;

TEST(NetpingTexts, EveryResourceTextIsItsDefault) {
    // The texts ship as string resources; the built-in defaults must not drift
    // from them, since either may be the one a user sees.
    for (netping::Text number : netping::allTexts()) {
        // The number is streamed so that a failure inside the loop tells which text differs.
        EXPECT_EQ(netping::text(number), netping::defaultText(number)) << number;
        // Equality alone would also hold if both texts were empty.
        EXPECT_FALSE(netping::defaultText(number).empty()) << number;
    }
    // Pins the placeholders and their order, a string and then a long, which the arguments of the
    // formatting call have to match.
    EXPECT_EQ(netping::text(netping::kDriverNotLoaded),
              "NetLibrary driver '%s' can't be loaded\nOperating System returned %ld");
}

class NetpingFiles : public NetpingFixture {};

TEST_F(NetpingFiles, LocaleMapPicksTheNamedLineOfTheNtSection) {
    // "[NT-extra]" comes before "[NT]" and is the section expected to be used, so a section
    // matches when its name starts with NT. Its lines also cover a comment, an upper-case key, and
    // blanks around the commas.
    writeFile("locales.dat", "[WIN]\nlocale = fr_FR, french, cp1252\n"
                             "[NT-extra]\n"
                             "; comment\n"
                             "locale = default, us_english, iso_1\n"
                             "LOCALE=fr_FR ,  french ,iso_15\n"
                             "locale = broken, only_two\n"
                             "[NT]\nlocale = de_DE, german, iso_1\n");
    // Language and character set are settled separately. For "fr_FR.UTF-8" the line of fr_FR gives
    // french, but its iso_15 gives way to utf8. "broken" has a line with one field too few, so it
    // falls back to the default line just as the empty name does.
    struct Case {
        const char* name;
        const char* language;
        const char* charset;
    } cases[] = {
        {"fr_FR", "french", "iso_15"},     // the WIN section's line does not count
        {"en_US.ISO-8859-1", "us_english", "iso_1"}, // no line: the "default" line
        {"en_US.UTF-8", "us_english", "utf8"},  // any UTF-8 locale: utf8
        {"de_DE.utf8@euro", "us_english", "utf8"}, // only the first NT section counts
        {"fr_FR.UTF-8", "french", "utf8"},      // the language of the name without its codeset
        {"", "us_english", "iso_1"},
        {"de_DE", "us_english", "iso_1"},  // only the first NT section counts
        {"broken", "us_english", "iso_1"},
    };
    for (const Case& c : cases) {
        LocaleChoice choice = netping::readLocales(path("locales.dat"), c.name);
        EXPECT_TRUE(choice.fileFound);
        EXPECT_EQ(choice.language, c.language) << c.name;
        EXPECT_EQ(choice.characterSet, c.charset) << c.name;
    }

    // With neither a line for "C" nor a default line, the built-in us_english and cp850 answer.
    writeFile("nodefault.dat", "[NT]\nlocale = fr_FR, french, iso_15\n");
    LocaleChoice choice = netping::readLocales(path("nodefault.dat"), "C");
    EXPECT_EQ(choice.language, "us_english");
    EXPECT_EQ(choice.characterSet, "cp850");

    // A missing file is reported through fileFound, while the choice still holds the built-in
    // values for a caller to go on with.
    choice = netping::readLocales(path("absent.dat"), "fr_FR");
    EXPECT_FALSE(choice.fileFound);
    EXPECT_EQ(choice.language, "us_english");
    EXPECT_EQ(choice.characterSet, "cp850");
}

TEST_F(NetpingFiles, LocaleSettingPrefersLcAllOverLang) {
    // This value comes from the LANG that SetUp sets; SetUp also clears LC_ALL.
    EXPECT_EQ(netping::localeSetting(), "en_US.UTF-8");
    setenv("LC_ALL", "fr_FR", 1);
    EXPECT_EQ(netping::localeSetting(), "fr_FR");
    // setenv acts on the whole process, so the variable is taken back for tests that run later
    // without the fixture.
    unsetenv("LC_ALL");
}

TEST_F(NetpingFiles, ServerAddressesAndTheirDrivers) {
    // Section b has nothing after its comma, which is a valid entry with an empty address. In
    // section c the value "via;" leads to the key "via" of the same section, and the driver and
    // address come from there.
    writeFile("sql.ini", "[a]\nQUERY=  npsock32 x,host,5000\n"
                         "[b]\nquery=npsock32,\n"
                         "[c]\nQUERY=via;\nvia=nppipe32,/tmp/pipe\n");
    ServerAddress a = netping::readServerAddress(path("sql.ini"), "a", "QUERY");
    EXPECT_EQ(a.status, ServerAddress::Ok);
    EXPECT_EQ(a.driver, "npsock32"); // leading blanks skipped, cut at the first blank
    EXPECT_EQ(a.address, "host,5000");
    // Asks for "B" and "QUERY" where the file has "b" and "query": section and key are found
    // regardless of case.
    ServerAddress b = netping::readServerAddress(path("sql.ini"), "B", "QUERY");
    EXPECT_EQ(b.status, ServerAddress::Ok);
    EXPECT_EQ(b.address, "");
    ServerAddress c = netping::readServerAddress(path("sql.ini"), "c", "QUERY");
    EXPECT_EQ(c.status, ServerAddress::Ok);
    EXPECT_EQ(c.driver, "nppipe32");
    EXPECT_EQ(c.address, "/tmp/pipe");
}

TEST_F(NetpingFiles, LocalisedDriverErrors) {
    // The decoys come first: code 5 in another section, then code 51, which a comparison of
    // leading digits would take for 5. The section differs from the driver name in case, and the
    // entries separate code and text by "=", a comma or tabs.
    writeFile("np.loc", "[other]\n5 = \"wrong section\"\n"
                        "[NpSock32]\n"
                        "51 = \"not code 5\"\n"
                        "5 = \"Could not connect (system error %1!).\"\n"
                        "9,\"read failed %1 and %1\"\n"
                        "10\t=\tunquoted %2 stays\n");
    // Fixes the file and the driver, so that the cases below vary the driver code to look up and
    // the system code that replaces %1.
    auto text = [&](int code, int os) {
        return netping::localisedDriverError(path("np.loc"), "npsock32", code, os);
    };
    EXPECT_EQ(text(5, 111), "Could not connect (system error 111).");
    EXPECT_EQ(text(9, 104), "read failed 104 and 104");
    // Only %1 is a placeholder, so %2 stays as written and the 32 does not appear.
    EXPECT_EQ(text(10, 32), "unquoted %2 stays");
    // An unlisted code gives no text at all rather than an empty one, as does an absent file.
    EXPECT_EQ(text(3, 9), std::nullopt);
    EXPECT_EQ(netping::localisedDriverError(path("absent.loc"), "npsock32", 5, 1), std::nullopt);
}

} // namespace
