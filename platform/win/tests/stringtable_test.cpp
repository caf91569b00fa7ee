/*
 * Tests the lookup of message texts by number and the generator that builds tables of them. The
 * first tests read a generated sample table and check lookup, copying into buffers of several
 * sizes, and cutting under both code pages. The generator tests run the vrnstrtab program on small
 * message files in a temporary folder and check its exit code and error output; they need
 * KES_BUILD_DIR to name the build folder.
 */
#include "platform/win/stringtable.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/win/codepage.h"
#include "platform/win/sampleMessages.h"

namespace {

using vrnplat::loadString;

TEST(StringTableTest, GeneratedTableHoldsTheTextsOfTheFile) {
    const vrnplat::StringTable& table = sampleMessages();
    EXPECT_EQ(table.count, 7u);
    struct Case {
        uint32_t number;
        const char* text;
    } cases[] = {
        {1509, "File not found '%s1'."},
        {2717, "Initialization file is not open."},
        {10004, "Cannot find config file 'vnet.cfg'. Check your VARNEL \t\t\t\tenvironment variable"},
        {20, "\"Quoted\" text with a back\\slash?? and a question"},
        {7, "Two lines:\nsecond\r"},
        {300, ""},
        {15, "Double-byte \x82\xa0 text"},
    };
    for (const Case& c : cases) {
        auto text = vrnplat::findString(table, c.number);
        ASSERT_TRUE(text.has_value()) << c.number;
        EXPECT_EQ(*text, c.text) << c.number;
    }
    // The missing numbers lie below the smallest in the table (7), between two of its numbers
    // (1509 and 2717) and above the largest (10004). Number 300 differs from them: it is found,
    // with empty text.
    EXPECT_FALSE(vrnplat::findString(table, 0).has_value());
    EXPECT_FALSE(vrnplat::findString(table, 1510).has_value());
    EXPECT_FALSE(vrnplat::findString(table, 99999).has_value());
}

TEST(StringTableTest, LoadCopiesUpToTheBufferAndGivesEmptyTextWhenMissing) {
    const vrnplat::StringTable& table = sampleMessages();
    char buffer[64];
    EXPECT_EQ(loadString(table, 2717, buffer, sizeof buffer), 32);
    EXPECT_STREQ(buffer, "Initialization file is not open.");

    EXPECT_EQ(loadString(table, 2717, buffer, 5), 4);
    EXPECT_STREQ(buffer, "Init");
    EXPECT_EQ(loadString(table, 2717, buffer, 1), 0);
    EXPECT_STREQ(buffer, "");

    // Old text is put in first, so an empty result shows that a missing number clears the buffer.
    std::strcpy(buffer, "old");
    EXPECT_EQ(loadString(table, 4242, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");

    // With size 0 there is no room even for the closing zero, so the old text has to stay.
    std::strcpy(buffer, "old");
    EXPECT_EQ(loadString(table, 2717, buffer, 0), 0);
    EXPECT_STREQ(buffer, "old");
}

TEST(StringTableTest, TruncationNeverSplitsADoubleByteCharacter) {
    const vrnplat::StringTable& table = sampleMessages();
    char buffer[64];
    // "Double-byte " is 12 bytes; a 14-byte buffer has room for 13.
    vrnplat::selectCodePage(vrnplat::CodePage::DoubleByte);
    // The thirteenth byte would be 0x82, the first half of a character, so it is dropped and 12
    // remain. In the single-byte code page below it is a character of its own and is kept.
    EXPECT_EQ(loadString(table, 15, buffer, 14), 12);
    EXPECT_STREQ(buffer, "Double-byte ");
    vrnplat::selectCodePage(vrnplat::CodePage::SingleByte);
    EXPECT_EQ(loadString(table, 15, buffer, 14), 13);
    EXPECT_STREQ(buffer, "Double-byte \x82");
}

class GeneratorTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* build = std::getenv("KES_BUILD_DIR");
        ASSERT_NE(build, nullptr);
        generator = std::filesystem::path(build) / "bin" / "vrnstrtab";
        char pattern[] = "/tmp/vrnstrtab-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Returns the program's exit code, or -1 if it did not exit normally. The unnamed stream is
    // closed at the end of its statement, before the program reads the file. Error output goes to
    // a file that each run overwrites, so errors() gives that of the latest run.
    int generate(const std::string& messages) {
        std::ofstream(dir / "m.txt") << messages;
        std::string command = generator.string() + " " + (dir / "m.txt").string() + " " +
                              (dir / "m.h").string() + " " + (dir / "m.cpp").string() +
                              " table 2>" + (dir / "err").string();
        int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string errors() {
        std::ifstream in(dir / "err");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::filesystem::path generator;
    std::filesystem::path dir;
};

TEST_F(GeneratorTest, RefusesMalformedFilesNamingTheLine) {
    struct Case {
        const char* messages;
        // Searched for as a part of the error output. A repeated number is reported at its second
        // line and names the first, and a number that is too big gets the same complaint as a line
        // without one.
        const char* complaint;
    } cases[] = {
        {"1 one\n2 two\n1 again\n", "m.txt:3: message 1 is already given on line 1"},
        {"1 fine\nword text\n", "m.txt:2: a line must start with a message number"},
        {"12x text\n", "m.txt:1: a line must start"},
        {"99999999999 too big\n", "m.txt:1: a line must start"},
        {"5 bad \\q escape\n", "m.txt:1: unknown escape \\q"},
        {"5 a nul \\x00\n", "m.txt:1: \\x needs two hex digits"},
        {"5 ends in \\\n", "m.txt:1: a backslash ends the line"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(generate(c.messages), 1) << c.messages;
        EXPECT_NE(errors().find(c.complaint), std::string::npos) << errors();
    }
    // Comments and blank lines alone are valid input, and the output is still written.
    EXPECT_EQ(generate("# only a comment\n\n"), 0);
    EXPECT_TRUE(std::filesystem::exists(dir / "m.cpp"));
}

} // namespace
