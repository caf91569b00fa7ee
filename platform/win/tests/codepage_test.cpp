/*
 * Checks character stepping, case folding, searching and collation under the single-byte and
 * double-byte pages. The selected page is shared state, so tests that need the double-byte page
 * select it themselves and the fixture returns to single-byte after each one.
 */
#include "platform/win/codepage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using vrnplat::CodePage;

class CodePageTest : public ::testing::Test {
protected:
    void TearDown() override { vrnplat::selectCodePage(CodePage::SingleByte); }
};

// Reduces a comparison result to -1, 0 or 1, so the tests depend on its sign and not on its size.
int sign(int v) { return (v > 0) - (v < 0); }

int collate(const std::string& a, const std::string& b) {
    return sign(vrnplat::collate(a.data(), a.size(), b.data(), b.size()));
}
int collateCi(const std::string& a, const std::string& b) {
    return sign(vrnplat::collateIgnoringCase(a.data(), a.size(), b.data(), b.size()));
}

TEST_F(CodePageTest, SingleByteHasNoLeadBytesAndFoldsAsciiOnly) {
    for (int c = 0; c < 256; ++c)
        EXPECT_FALSE(vrnplat::isLeadByte(static_cast<unsigned char>(c))) << c;
    // The bytes above 0x7F and the braces next to the letter range must come through unchanged;
    // the ASCII letters alone are folded.
    std::string text = "abz\xe9\xc3\xa9{}AZ";
    vrnplat::upperBuffer(text.data(), text.size());
    EXPECT_EQ(text, "ABZ\xe9\xc3\xa9{}AZ");
    EXPECT_EQ(vrnplat::upperChar(0xe9), 0xe9);
    const char blank[] = "\x81\x40";
    EXPECT_FALSE(vrnplat::isDoubleByteBlank(blank, blank + 2));
}

TEST_F(CodePageTest, DoubleByteStepsOverTrailBytesAndLeavesThemUnfolded) {
    vrnplat::selectCodePage(CodePage::DoubleByte);
    EXPECT_TRUE(vrnplat::isLeadByte(0x81));
    EXPECT_TRUE(vrnplat::isLeadByte(0x9F));
    EXPECT_TRUE(vrnplat::isLeadByte(0xE0));
    EXPECT_TRUE(vrnplat::isLeadByte(0xFC));
    // 0x80, 0xA0 and 0xFD lie just outside the two lead-byte ranges, 0x81 to 0x9F and 0xE0 to
    // 0xFC.
    EXPECT_FALSE(vrnplat::isLeadByte(0x80));
    EXPECT_FALSE(vrnplat::isLeadByte(0xA0));
    EXPECT_FALSE(vrnplat::isLeadByte(0xFD));

    // 0x82 0x61: a two-byte character whose trail byte looks like 'a'.
    std::string text = "a\x82" "ab";
    const char* end = text.data() + text.size();
    const char* p = text.data();
    p = vrnplat::nextChar(p, end);
    EXPECT_EQ(p - text.data(), 1);
    // The second step covers 0x82 and its trail byte, so the offset goes from 1 to 3.
    p = vrnplat::nextChar(p, end);
    EXPECT_EQ(p - text.data(), 3);
    vrnplat::upperBuffer(text.data(), text.size());
    // The first and last letters are folded, but the 'a' at offset 2 is a trail byte and stays.
    EXPECT_EQ(text, "A\x82" "aB");

    // A lead byte at the very end is one byte: no walk runs past the text.
    std::string cut = "x\x82";
    EXPECT_EQ(vrnplat::charSize(cut.data() + 1, cut.data() + cut.size()), 1u);
    const char blank[] = "\x81\x40";
    EXPECT_TRUE(vrnplat::isDoubleByteBlank(blank, blank + 2));
}

TEST_F(CodePageTest, FindingACharacterSkipsTrailBytes) {
    const std::string path = "A\x95\\B\\C"; // 0x95 0x5C is one character in the double-byte page
    const char* end = path.data() + path.size();
    vrnplat::selectCodePage(CodePage::DoubleByte);
    // The backslash byte at offset 2 belongs to the character begun by 0x95, so the first real
    // separator is at offset 4. In the single-byte page below, offset 2 counts.
    EXPECT_EQ(vrnplat::findSingleByteChar(path.data(), end, '\\') - path.data(), 4);
    EXPECT_EQ(vrnplat::findSingleByteChar(path.data(), end, '?'), end);
    vrnplat::selectCodePage(CodePage::SingleByte);
    EXPECT_EQ(vrnplat::findSingleByteChar(path.data(), end, '\\') - path.data(), 2);
}

// Case matters only as a tie-break: "Ab" and "aB" fold to the same text, then the first difference
// decides and the capital sorts later, giving 1. Folding goes to upper case, which puts "_" (0x5F)
// after "a" (as 0x41) but before "{" (0x7B).
TEST_F(CodePageTest, CollationFoldsThenPutsLowerCaseFirst) {
    struct Case {
        const char* a;
        const char* b;
        int exact;
        int folded;
    } cases[] = {
        {"abc", "abc", 0, 0},   {"abc", "ABC", -1, 0},  {"ABC", "abc", 1, 0},
        {"abc", "abd", -1, -1}, {"ABC", "abd", -1, -1}, {"ab", "abc", -1, -1},
        {"b", "A", 1, 1},       {"_", "a", 1, 1},      {"_", "{", -1, -1},      {"", "", 0, 0},
        {"Ab", "aB", 1, 0},     {"a\xe9", "A\xe9", -1, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(collate(c.a, c.b), c.exact) << c.a << " vs " << c.b;
        EXPECT_EQ(collateCi(c.a, c.b), c.folded) << c.a << " vs " << c.b;
    }
}

TEST_F(CodePageTest, DoubleByteCharactersCompareByTheirBytes) {
    vrnplat::selectCodePage(CodePage::DoubleByte);
    // The trail byte 'a' (0x61) of a two-byte character is not folded to 'A'.
    EXPECT_NE(collateCi("\x82" "a", "\x82" "A"), 0);
    // The letter after the two-byte character is an ordinary one, so it is folded and the texts
    // match.
    EXPECT_EQ(collateCi("\x82" "ax", "\x82" "aX"), 0);
    vrnplat::selectCodePage(CodePage::SingleByte);
    // With no lead bytes the same 'a' is a letter of its own and folds to 'A'.
    EXPECT_EQ(collateCi("\x82" "a", "\x82" "A"), 0);
}

} // namespace
