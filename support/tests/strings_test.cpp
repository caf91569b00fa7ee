/*
 * Unit tests pin down the text routines for quoting, pattern matching, searching, trimming and
 * line breaks, and the editing of NxString and NxReplaceString, mostly as tables of inputs with
 * exact results. Helpers run a copy routine into a tightly sized buffer and return std::string, so
 * results compare by length and not by terminator. The selected code page is state shared by the
 * routines under test: a scope object selects double-byte rules, and tests without one count on
 * single-byte rules. Where a failure is expected, an ErrorScope declared beforehand collects the
 * reported errors for checking.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/win/codepage.h"
#include "support/but.h"
#include "support/nxstring.h"
#include "support/str.h"
#include "support/tests/errorscope.h"

namespace {

using vrnplat::CodePage;

// Runs a test body in the given code page and restores the single-byte one.
class CodePageScope {
public:
    explicit CodePageScope(CodePage page) { vrnplat::selectCodePage(page); }
    // Selects SingleByte whatever was active before, so scopes must not be nested: the end of an
    // inner one would leave the rest of the outer one running under single-byte rules.
    ~CodePageScope() { vrnplat::selectCodePage(CodePage::SingleByte); }
};

// The explicit length lets a view without a terminator be read. The "" standing in for a null text
// fits only a length of 0.
std::string content(const NxSubString& s) { return std::string(s.text ? s.text : "", s.length); }

std::string quoted(const std::string& source, char quote) {
    // Worst case is a source made of quotes: 2n bytes doubled, two enclosing quotes and the
    // terminator. For "''" that is 2 * 2 + 3 = 7, exactly the six quotes plus the zero.
    std::vector<char> out(2 * source.size() + 3);
    char* end = strCopyQuoted(out.data(), source.data(), static_cast<uint32_t>(source.size()), quote);
    EXPECT_EQ(*end, '\0');
    // The size routine counts the terminator, so it must equal the written length plus 1: "it's"
    // becomes seven characters and needs 8 bytes.
    EXPECT_EQ(static_cast<uint64_t>(end - out.data() + 1),
              strQuotedSize(source.data(), static_cast<uint32_t>(source.size()), quote));
    return std::string(out.data(), end);
}

std::string unquoted(const std::string& source) {
    // Exactly count + 1 bytes, so a read or write past them shows.
    std::vector<char> out(source.size() + 1);
    char* end = strCopyUnquoted(out.data(), source.data(), static_cast<uint32_t>(source.size()));
    return std::string(out.data(), end);
}

struct QuoteCase {
    CodePage page;
    std::string plain;
    std::string quotedForm; // with the apostrophe
};

TEST(Quoting, QuotesAndUnquotesInBothCodePages) {
    const std::vector<QuoteCase> cases = {
        {CodePage::SingleByte, "it's", "'it''s'"},
        {CodePage::SingleByte, "", "''"},
        {CodePage::SingleByte, "''", "''''''"},
        {CodePage::SingleByte, "\x81'", "'\x81'''"},
        // A trail byte equal to the quote belongs to its character.
        {CodePage::DoubleByte, "\x81'x", "'\x81'x'"},
        {CodePage::DoubleByte, "a\x81\x40'", "'a\x81\x40'''"},
    };
    for (const QuoteCase& c : cases) {
        SCOPED_TRACE(c.quotedForm);
        CodePageScope page(c.page);
        EXPECT_EQ(quoted(c.plain, '\''), c.quotedForm);
        EXPECT_EQ(unquoted(c.quotedForm), c.plain);
        std::string inPlace = c.quotedForm;
        // Works in place and returns the new length. Bytes behind it are leftovers, so the
        // comparison cuts there: "'it''s'" shrinks from 7 bytes to 4.
        uint32_t n = strRemoveQuotes(inPlace.data(), static_cast<uint32_t>(inPlace.size()), '\'');
        EXPECT_EQ(inPlace.substr(0, n), c.plain);
    }
}

// One value goes through five ways of quoting, which must agree byte for byte. If the 0x81 stayed,
// it would pair with the closing quote and the literal would not end.
TEST(Quoting, AFinalLeadByteIsDroppedEverywhere) {
    CodePageScope page(CodePage::DoubleByte);
    // A crafted value ending in a lead byte must not swallow the closing quote.
    const std::string value = "x'; drop table t; --\x81";
    const std::string expected = "'x''; drop table t; --'";
    EXPECT_EQ(quoted(value, '\''), expected);

    NxString s;
    ASSERT_EQ(s.initialize(value.c_str()), NX_OK);
    ASSERT_EQ(s.addQuotes('\''), NX_OK);
    EXPECT_EQ(content(s), expected);
    EXPECT_EQ(s.text[s.length], '\0');

    NxString appended;
    NxSubString part(value.data(), static_cast<uint32_t>(value.size()));
    ASSERT_EQ(appended.addQuotedBytes(part, '\''), NX_OK);
    EXPECT_EQ(content(appended), expected);

    std::vector<char> buffer(2 * value.size() + 3);
    part.getCopyQuoted(buffer.data());
    EXPECT_STREQ(buffer.data(), expected.c_str());

    NxString target;
    ASSERT_EQ(target.initialize("[?]"), NX_OK);
    {
        // The block ends the rewriter's life before target is read. Keeping "[", skipping "?",
        // adding the quoted value and keeping "]" puts the value where the mark stood.
        NxReplaceString rewrite(&target);
        rewrite.keepBytes(1);
        rewrite.skipBytes(1);
        ASSERT_EQ(rewrite.addQuotedBytes(value.data(), static_cast<uint32_t>(value.size()), '\''), NX_OK);
        rewrite.keepBytes(1);
    }
    EXPECT_EQ(content(target), "[" + expected + "]");
}

// Text without a matching pair of enclosing quotes must come back as it was. A lone "'" is
// malformed because one byte cannot be both the opening and the closing quote.
TEST(Quoting, MalformedTextsAreCopiedUnchanged) {
    struct Case {
        CodePage page;
        std::string text;
    };
    const std::vector<Case> cases = {
        {CodePage::SingleByte, ""},
        {CodePage::SingleByte, "'"},
        {CodePage::SingleByte, "'abc"},
        {CodePage::SingleByte, "abc'"},
        {CodePage::DoubleByte, "'\x81'"}, // the last quote is a trail byte
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CodePageScope page(c.page);
        EXPECT_EQ(unquoted(c.text), c.text);
        std::string inPlace = c.text;
        EXPECT_EQ(strRemoveQuotes(inPlace.data(), static_cast<uint32_t>(inPlace.size()), '\''),
                  inPlace.size());

        // Over a caller's buffer with no room behind the text.
        std::vector<char> exact(c.text.begin(), c.text.end());
        exact.push_back('#');
        NxString adopted;
        // Capacity equals length, so a terminator written by removeQuotes would land on the '#'.
        // For the empty text both are 0 and the '#' is the very first byte.
        adopted.initializeWithBuffer(exact.data(), static_cast<uint32_t>(c.text.size()),
                                     static_cast<uint32_t>(c.text.size()));
        adopted.removeQuotes();
        EXPECT_EQ(content(adopted), c.text);
        EXPECT_EQ(exact.back(), '#');

        ErrorScope errors;
        NxString target;
        NxSubString view(c.text.data(), static_cast<uint32_t>(c.text.size()));
        ASSERT_EQ(view.copyQuotedStr(&target), NX_OK);
        EXPECT_EQ(content(target), c.text);
    }
    // The enclosing quotes match but the inner one is single, so the text is no valid quoted form
    // and all 5 bytes stay.
    std::string undoubled = "'a'b'";
    EXPECT_EQ(strRemoveQuotes(undoubled.data(), 5, '\''), 5u);
    EXPECT_EQ(undoubled, "'a'b'");
    char empty[] = "''";
    strRemoveQuotes(empty, '\'');
    EXPECT_STREQ(empty, "");
}

struct LikeCase {
    const char* text;
    const char* pattern;
    int caseSensitive;
    // With 0, blanks at the end of the text are ignored, so "ab  " matches "ab"; with 1 they count
    // and the match fails.
    int keepTrailingBlanks;
    int expected;
};

TEST(Like, ManyOneAndEscape) {
    // Some rows need a retry after a partial match: for "abcbcd" and "%bcd" the attempt at offset
    // 1 fails on the second 'b', and the one at offset 3 succeeds. A pattern ending in the escape
    // character has nothing to escape and fails.
    const std::vector<LikeCase> cases = {
        {"abc", "a%", 1, 0, 1},       {"abc", "a_c", 1, 0, 1},     {"abc", "%b", 1, 0, 0},
        {"ABC", "abc", 0, 0, 1},      {"ABC", "abc", 1, 0, 0},     {"a%c", "a\\%c", 1, 0, 1},
        {"abc", "a\\%c", 1, 0, 0},    {"ab  ", "ab", 1, 0, 1},     {"ab  ", "ab", 1, 1, 0},
        {"", "%", 1, 0, 1},           {"", "", 1, 0, 1},           {"", "_", 1, 0, 0},
        {"abcbcd", "%bcd", 1, 0, 1},  {"abcbcx", "%bcd", 1, 0, 0}, {"aXbYc", "a%b%c", 1, 0, 1},
        {"abc", "%_%_%_%", 1, 0, 1},  {"ab", "%_%_%_%", 1, 0, 0},  {"a_b", "a\\_b", 1, 0, 1},
        {"axb", "a\\_b", 1, 0, 0},    {"abc", "abc\\", 1, 0, 0},   {"mississippi", "%iss%ppi", 1, 0, 1},
        {"table_1", "TABLE\\_%", 0, 0, 1}, {"tableX1", "TABLE\\_%", 0, 0, 0},
    };
    for (const LikeCase& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " LIKE " + c.pattern);
        EXPECT_EQ(strLike(c.text, c.pattern, '%', '_', '\\', c.caseSensitive, c.keepTrailingBlanks),
                  c.expected);
    }
}

TEST(Like, TwoByteCharactersMatchWhole) {
    CodePageScope page(CodePage::DoubleByte);
    EXPECT_EQ(strLike("\x81\x61", "_", '%', '_', '\\', 1, 0), 1); // one character
    EXPECT_EQ(strLike("\x81\x61", "__", '%', '_', '\\', 1, 0), 0);
    // The caseSensitive argument is 0 here, yet 0x61 and 0x41, the codes of 'a' and 'A', stay
    // different as trail bytes.
    EXPECT_EQ(strLike("\x81\x61", "\x81\x41", '%', '_', '\\', 0, 0), 0); // no folding of trail bytes
    EXPECT_EQ(strLike("x\x81%", "x\x81%", '%', '_', '\\', 1, 1), 1); // a trail byte is not `many`
    EXPECT_EQ(strLike("x\x81%y", "x\x81%", '%', '_', '\\', 1, 1), 0);
    EXPECT_EQ(strLike("ab\x81\x40", "ab", '%', '_', '\\', 1, 0), 1); // the double-byte blank trims
}

TEST(Search, CaseInsensitiveSearchAndComparisonInBothCodePages) {
    EXPECT_EQ(strCompareCi("abc", "ABC"), 0);
    EXPECT_EQ(strCompareCi("abc", 3, "ABCD", 4), -1);
    EXPECT_EQ(strCompareCi("b", "A"), 1);
    EXPECT_EQ(strEqualCi("Name", 4, "NAME", 4), 1);
    EXPECT_EQ(strEqualCi("Name", 4, "NAMES", 5), 0);
    EXPECT_EQ(strCompare("ab", 2, "abc", 3), -1);
    EXPECT_EQ(strCompare("\xff", 1, "a", 1), 1); // unsigned bytes
    const char* text = "select * FROM t";
    EXPECT_EQ(strFindCi(text, "from"), text + 9);
    // The count limits the search to "select", the first 6 bytes, so the match at offset 9 lies
    // outside.
    EXPECT_EQ(strFindCi(text, 6, "from"), nullptr);
    EXPECT_EQ(strFind(text, 'F'), text + 9);
    const char* dotted = "a.b.c";
    EXPECT_EQ(strFindReverse(dotted, '.'), dotted + 3);
    EXPECT_EQ(strFind(text, 15, "", 0), nullptr);
    EXPECT_EQ(strFind(text, 3, "select", 6), nullptr);

    CodePageScope page(CodePage::DoubleByte);
    const char* dbcs = "\x81\x61z\x81\x5c"; // trail bytes 'a' and backslash
    EXPECT_EQ(strFindCi(dbcs, "A"), nullptr);
    EXPECT_EQ(strFind(dbcs, 'a'), nullptr);
    EXPECT_EQ(strFind(dbcs, '\\'), nullptr);
    EXPECT_EQ(strFindReverse(dbcs, '\\'), nullptr);
    EXPECT_EQ(strFind(dbcs, "a"), nullptr);
    EXPECT_EQ(strFindCi(dbcs, "Z"), dbcs + 2);
    NxSubString view(dbcs);
    // Views report a miss as their own length instead of a null pointer, so callers must compare
    // before using the result as an index.
    EXPECT_EQ(view.findChar('a'), view.length);
    EXPECT_EQ(view.findChar('z'), 2u);
    EXPECT_EQ(view.countChar('\\'), 0u);
    EXPECT_EQ(strCompareCi("\x81\x61", "\x81\x41"), 1); // two-byte characters compare exactly
    EXPECT_EQ(strEqualCi("x\x81\x61", "X\x81\x61"), 1);
}

TEST(Search, QuotesSetsAndViews) {
    // Commas stand at offsets 3, 6, 9 and 11; those at 3 and 9 are inside quotes.
    const char* list = "a'b,c',\"d,\",e";
    EXPECT_EQ(strFind(list, ',', '\'', '"', 0), list + 6);
    EXPECT_EQ(strFind(list + 7, ',', '\'', '"', 0), list + 11);
    // A quote that does not close hides the rest of the text, commas included. A 0 fills a quote
    // slot that is not used.
    EXPECT_EQ(strFind("'unclosed,", ',', '\'', 0, 0), nullptr);
    // Holds when each byte is in a flagged class or in the extra set, which may be null; '_'
    // passes below because that set lists it.
    EXPECT_EQ(strContains("abc123", 6, nullptr, STR_LOWER | STR_DIGITS), 1);
    EXPECT_EQ(strContains("abc_123", 7, "_", STR_LOWER | STR_DIGITS), 1);
    EXPECT_EQ(strContains("abC", 3, nullptr, STR_LOWER), 0);
    EXPECT_EQ(strDoesNotContain("abc", 3, ";'", 0), 1);
    EXPECT_EQ(strDoesNotContain("ab;c", 4, ";'", 0), 0);
    EXPECT_EQ(strDoesNotContain("ab1", 3, nullptr, STR_DIGITS), 0);

    NxSubString word("Select");
    const char* verbs[] = {"INSERT", "SELECT", "Select"};
    EXPECT_EQ(word.indexInSet(verbs, 3), 2u);
    EXPECT_EQ(word.indexInSetCi(verbs, 3), 1u);
    // A miss returns the number of entries searched, here 1, so the result is a valid index only
    // when below the count.
    EXPECT_EQ(word.indexInSet(verbs, 1), 1u);
    // Letter case, the length and the bytes from the sixth on make no difference here, so equal
    // hashes do not prove equal words. For "ab" the value is 65 + 66 = 131.
    EXPECT_EQ(NxSubString("abcdefg").hash(), NxSubString("ABCDExyz").hash());
    EXPECT_EQ(NxSubString("ab").hash(), static_cast<uint32_t>('A' + 'B'));
    NxSubString text("one two one");
    EXPECT_EQ(text.findSubString("one", 1), 8u);
    EXPECT_EQ(text.findSubString("three"), text.length);
    EXPECT_EQ(text.findChar('o', 20), text.length);
    NxSubString other("ONE TWO ONE");
    EXPECT_EQ(text.compare(&other), 0);
}

TEST(Trim, WhiteSpaceAndDoubleByteBlanks) {
    EXPECT_EQ(strRightTrim("ab \t\r\n", 6), 2u);
    EXPECT_EQ(strRightTrim("   ", 3), 0u);
    EXPECT_EQ(strRightTrim("ab\x81\x40", 4), 4u); // single-byte page: no such blank
    // Unlike strRightTrim, this one stops at the tab and takes off just the final blank.
    EXPECT_EQ(strRightTrimBlanks("ab \t ", 5), 4u);
    char text[] = "xy  ";
    strRightTrim(text);
    EXPECT_STREQ(text, "xy");
    NxSubString view("ab \t");
    view.rightBlankTrim();
    EXPECT_EQ(view.length, 2u);

    CodePageScope page(CodePage::DoubleByte);
    EXPECT_EQ(strRightTrim("ab\x81\x40 \x81\x40", 7), 2u);
    EXPECT_EQ(strRightTrim("a\x81 ", 3), 3u); // a trail byte is never a blank
    EXPECT_EQ(strRightTrimBlanks("ab\x81\x40", 4), 4u);
}

TEST(Lines, SplittingNeverWritesIntoTheView) {
    const std::string text = "a\r\n\r\nbc\r\nd";
    std::vector<char> exact(text.begin(), text.end());
    exact.push_back('#');
    NxSubString view(exact.data(), static_cast<uint32_t>(text.size()));
    NxArray lines;
    lines.setOwnsContents(true);
    ASSERT_EQ(view.getLines(&lines), NX_OK);
    // The empty line between the two breaks yields no entry, so four pieces become three lines.
    ASSERT_EQ(lines.count, 3u);
    EXPECT_EQ(content(*static_cast<NxString*>(lines.getAt(0))), "a");
    EXPECT_EQ(content(*static_cast<NxString*>(lines.getAt(1))), "bc");
    EXPECT_EQ(content(*static_cast<NxString*>(lines.getAt(2))), "d");
    // The last line ends where the view ends; terminating it in place would overwrite the '#'.
    EXPECT_EQ(exact.back(), '#');
}

TEST(Lines, BreaksInsertedRemovedAndForced) {
    struct Case {
        const char* text;
        uint32_t width;
        char quote;
        const char* expected;
    };
    // A break replaces the blank where the line would get too long: "the quick" has 9 bytes, and "
    // brown" would make 15. A word longer than the width stays whole, as does the 11-byte quoted
    // run under width 6.
    const std::vector<Case> inserts = {
        {"the quick brown fox jumps", 10, 0, "the quick\r\nbrown fox\r\njumps"},
        {"short", 10, 0, "short"},
        {"unbreakablewordhere ok", 5, 0, "unbreakablewordhere\r\nok"},
        {"say 'a b c d e' ok", 6, '\'', "say\r\n'a b c d e'\r\nok"},
    };
    for (const Case& c : inserts) {
        SCOPED_TRACE(c.text);
        NxString s;
        ASSERT_EQ(s.initialize(c.text), NX_OK);
        ASSERT_EQ(s.insertLineBreaks(c.width, c.quote, 0, 0), NX_OK);
        EXPECT_EQ(content(s), c.expected);
    }

    NxString s;
    ASSERT_EQ(s.initialize("a\r\nb\r\n\r\nc 'x\r\ny'"), NX_OK);
    // A run of breaks becomes one blank: the double break before "c" does not give two. The break
    // inside the quotes is part of the literal and stays.
    ASSERT_EQ(s.removeLineBreaks('\'', 0, 0), NX_OK);
    EXPECT_EQ(content(s), "a b c 'x\r\ny'");
    ASSERT_EQ(s.initialize("trailing\r\n"), NX_OK);
    ASSERT_EQ(s.removeLineBreaks(0, 0, 0), NX_OK);
    EXPECT_EQ(content(s), "trailing");

    // The argument is a minimum: missing breaks are added up to two, while text that already ends
    // in three keeps them.
    const std::vector<std::pair<const char*, const char*>> forced = {
        {"ab", "ab\r\n\r\n"}, {"ab\r\n", "ab\r\n\r\n"}, {"ab\r\n\r\n\r\n", "ab\r\n\r\n\r\n"}, {"", "\r\n\r\n"}};
    for (auto [before, after] : forced) {
        NxString f;
        ASSERT_EQ(f.initialize(before), NX_OK);
        ASSERT_EQ(f.forceEol(2), NX_OK);
        EXPECT_EQ(content(f), after);
    }
}

TEST(NxString, GrowthAndChanges) {
    ErrorScope errors;
    NxString s;
    EXPECT_EQ(s.text, nullptr);
    ASSERT_EQ(s.concat("abcde", 5), NX_OK);
    EXPECT_EQ(s.length, 5u);
    EXPECT_EQ(s.capacity, 6u);
    // Nine bytes are needed and the capacity is 6, so the buffer must grow while the source still
    // points into it; the source has to survive the move.
    ASSERT_EQ(s.concat(s.text + 1, 3), NX_OK); // a source inside the buffer
    EXPECT_EQ(content(s), "abcdebcd");
    ASSERT_EQ(s.concat(uint32_t{4000000000u}), NX_OK);
    ASSERT_EQ(s.concat(int32_t{-17}), NX_OK);
    EXPECT_EQ(content(s), "abcdebcd4000000000-17");

    struct Change {
        const char* before;
        uint32_t position, oldCount;
        const char* bytes;
        uint32_t newCount;
        const char* after;
    };
    const std::vector<Change> changes = {
        {"abc", 1, 1, "XYZ", 3, "aXYZc"}, {"abc", 0, 2, nullptr, 0, "c"},
        {"abc", 1, 1, "XYZ", 0, "ac"}, // a count of 0 is empty, not "up to the zero"
        {"abc", 3, 0, "de", 2, "abcde"},  {"abcdef", 1, 4, "x", 1, "axf"},
    };
    for (const Change& c : changes) {
        NxString t;
        ASSERT_EQ(t.initialize(c.before), NX_OK);
        ASSERT_EQ(t.changeBytes(c.position, c.oldCount, c.bytes, c.newCount), NX_OK);
        EXPECT_EQ(content(t), c.after);
        EXPECT_EQ(t.text[t.length], '\0');
    }
    NxString r;
    ASSERT_EQ(r.initialize("aaaa"), NX_OK);
    // Replaced text is not searched again: two matches give "aa", while a rescan would go on to
    // "a".
    ASSERT_EQ(r.replaceSubString("aa", "a"), NX_OK);
    EXPECT_EQ(content(r), "aa");
    ASSERT_EQ(r.initialize("x-y-z"), NX_OK);
    ASSERT_EQ(r.replaceSubString("-", nullptr), NX_OK);
    EXPECT_EQ(content(r), "xyz");
    NxSubString part(r.text + 1, 1);
    ASSERT_EQ(r.replaceSubString(&part, "YY", 2), NX_OK);
    EXPECT_EQ(content(r), "xYYz");
    ASSERT_EQ(r.initialize("it's"), NX_OK);
    ASSERT_EQ(r.addQuotes('\''), NX_OK);
    EXPECT_STREQ(r.text, "'it''s'");
    r.removeQuotes();
    EXPECT_EQ(content(r), "it's");
    ASSERT_EQ(r.initialize(r.text + 1, 2), NX_OK); // from its own buffer
    EXPECT_EQ(content(r), "t'");
    ASSERT_EQ(r.initialize("abab"), NX_OK);
    ASSERT_EQ(r.replaceSubString(r.text, 2, "x", 1), NX_OK); // the sought text inside it
    EXPECT_EQ(content(r), "xx");
    EXPECT_EQ(errors.list.count, 0u);
}

TEST(NxString, ACallersBufferNeverGrows) {
    ErrorScope errors;
    char buffer[8] = "abc";
    buffer[7] = '#';
    NxString s;
    s.initializeWithBuffer(buffer, 7, 3);
    // 3 + 4 bytes and the terminator make 8, one more than the capacity. The call must fail before
    // it changes anything, since the checks below expect "abc" and then append to it.
    ASSERT_EQ(s.concat("defg", 4), NX_ERROR);
    EXPECT_EQ(errors.lastNumber(), 2716);
    EXPECT_EQ(errors.lastText(), "Cannot handle strings larger than 65500 bytes.");
    EXPECT_EQ(content(s), "abc");
    ASSERT_EQ(s.concat("def", 3), NX_OK); // 6 bytes and the terminator fit
    EXPECT_STREQ(buffer, "abcdef");
    EXPECT_EQ(buffer[7], '#');

    NxString full;
    char exact[3] = {'x', 'y', 'z'};
    full.initializeWithBuffer(exact, 3, 3);
    // All 3 bytes are text, so there is no place for a terminator; terminate reports 0 and cString
    // gives null instead of an unterminated pointer.
    EXPECT_EQ(full.terminate(), 0);
    EXPECT_EQ(full.cString(), nullptr);
    {
        NxReplaceString rewrite(&full); // closing never resizes a caller's buffer
        rewrite.skipBytes(1);
        rewrite.keepBytes(2);
    }
    EXPECT_EQ(full.text, exact);
    EXPECT_EQ(full.capacity, 3u);
    EXPECT_EQ(content(full), "yz");
}

TEST(NxString, SumsOfSizesNeverWrap) {
    ErrorScope errors;
    char small[4] = "abc";
    NxString claimed; // a length near the 32-bit limit, claimed not real
    // The true sum is 4294967293 + 3 = 4294967296, which wraps to 0 in 32 bits and would seem to
    // fit. The buffer really has 4 bytes, so both calls must fail before touching memory behind
    // it.
    claimed.initializeWithBuffer(small, UINT32_MAX, UINT32_MAX - 2);
    EXPECT_EQ(claimed.concat("xyz", 3), NX_ERROR);
    EXPECT_EQ(claimed.changeBytes(0, 0, "xyz", 3), NX_ERROR);
    EXPECT_EQ(claimed.length, UINT32_MAX - 2);
    EXPECT_EQ(errors.lastNumber(), NX_MEMORY_ERROR_NUMBER);
    EXPECT_STREQ(small, "abc");
}

TEST(NxReplaceString, RewritesInOnePass) {
    ErrorScope errors;
    NxString target;
    ASSERT_EQ(target.initialize("a?b"), NX_OK);
    {
        NxReplaceString rewrite(&target);
        rewrite.keepBytes(1);
        rewrite.skipBytes(1);
        ASSERT_EQ(rewrite.addBytes("123", 3), NX_OK);
        rewrite.keepBytes(1);
    }
    EXPECT_EQ(content(target), "a123b");
    EXPECT_EQ(target.capacity, 6u);

    // Many insertions force the unread rest to move; a source inside it follows.
    std::string text;
    for (int i = 0; i < 300; ++i)
        text += "?x";
    ASSERT_EQ(target.initialize(text.c_str()), NX_OK);
    std::string expected;
    {
        // Each round reads 2 bytes and writes 9, so the output soon catches up with the unread
        // input, and 600 bytes become 2700.
        NxReplaceString rewrite(&target);
        for (int i = 0; i < 300; ++i) {
            rewrite.skipBytes(1);
            ASSERT_EQ(rewrite.addBytes(rewrite.text, 1), NX_OK); // the next unread byte
            ASSERT_EQ(rewrite.addBytes("<param>", 7), NX_OK);
            rewrite.keepBytes(1);
            expected += "x<param>x";
        }
    }
    EXPECT_EQ(content(target), expected);
}

TEST(NxReplaceString, PushesOutputBackAndRemovesUnreadBytes) {
    ErrorScope errors;
    NxString target;
    ASSERT_EQ(target.initialize("ab(cd)ef"), NX_OK);
    {
        NxReplaceString rewrite(&target);
        rewrite.keepBytes(2);
        uint32_t mark = rewrite.written;
        ASSERT_EQ(rewrite.addBytes("XYZ", 3), NX_OK); // no gap yet: the rest moves up
        rewrite.pushBack(mark);                       // "XYZ" is unread again
        EXPECT_EQ(std::string(rewrite.text, rewrite.length), "XYZ(cd)ef");
        EXPECT_EQ(rewrite.written, 2u);
        rewrite.keepBytes(1);                           // "X"
        // The position counts from the first unread byte, so in "YZ(cd)ef" position 2 is the "(".
        rewrite.removeBytes(2, 2);                      // "(c" goes, "YZ" moves up
        EXPECT_EQ(std::string(rewrite.text, rewrite.length), "YZd)ef");
        rewrite.pushBack(rewrite.written);              // nothing written since: no change
        rewrite.keepBytes(rewrite.length);
    }
    EXPECT_EQ(content(target), "abXYZd)ef");
}

TEST(FreeFunctions, CopiesPaddingAndBytePrimitives) {
    char out[8];
    // The 4 is the buffer size, leaving 3 for text; in the overload below the count is text bytes
    // alone and the terminator comes on top.
    strCopy(out, 4, "abcdef");
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(strCopy(out, "xyz", 2), out + 2);
    EXPECT_STREQ(out, "xy");
    EXPECT_EQ(strComparePad("ab", "ab  "), 0);
    EXPECT_EQ(strComparePad("ab", "ab x"), -1);
    EXPECT_EQ(strComparePad("ab x", "ab"), 1);
    EXPECT_EQ(strCompareWithMaxLength("abcd", "abcx", 3), 0);
    // By byte value 'a' (0x61) sorts behind 'B' (0x42); the Intl comparison must not. Only the
    // sign is checked here.
    EXPECT_LT(strCompareIntl("a", "B"), 0);
    EXPECT_LT(strCompareIntl("abc", 2, "abd", 3), 0);
    EXPECT_EQ(strCompareCiIntl("ABC", "abc"), 0);

    char buffer[16] = "ab";
    EXPECT_EQ(BUTSTCPY(buffer, "hello"), buffer + 5);
    BUTSTCAT(buffer, "!!");
    EXPECT_STREQ(buffer, "hello!!");
    EXPECT_EQ(BUTSTLEN(buffer), 7u);
    // 0xe0 must be compared as unsigned; as a signed char it would be negative and sort first.
    EXPECT_EQ(BUTSTCMP("a", "\xe0"), -1);
    EXPECT_EQ(BUTMMCMP("abc", "abd", 2), 0);
    char a[600], b[600];
    std::memset(a, 'a', sizeof a);
    std::memset(b, 'b', sizeof b);
    BUTMMSWP(a, b, sizeof a);
    EXPECT_EQ(a[599], 'b');
    EXPECT_EQ(b[0], 'a');
    char shift[] = "abcdef";
    // Source and target overlap by 3 bytes. A plain forward byte copy would repeat the 'a' and
    // give "aaaaaf".
    BUTMMCPD(shift + 1, shift, 4);
    EXPECT_STREQ(shift, "aabcdf");
    BUTU8FIL(shift, 'z', 2);
    EXPECT_STREQ(shift, "zzbcdf");
}

} // namespace
