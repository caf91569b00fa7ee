// UTF-16 to and from the connection's character sets through iconv.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/nxwidetext.h"

namespace {

// Each case is run in both directions: wide must turn into bytes under the named set, and bytes
// must turn back into the same wide text.
struct RoundTrip {
    const char* set;
    NxWideString wide;
    std::string bytes; // the set's form
};

TEST(WideText, ConvertsBothWaysInEachSet) {
    // Some literals break before "e" because a hex escape takes in the hex digits that follow it:
    // "\x9fe" would be read as one escape.
    const std::vector<RoundTrip> cases = {
        {"utf8", u"plain", "plain"},
        {"utf8", u"Grüße", "Gr\xc3\xbc\xc3\x9f" "e"},
        {"utf8", u"日本語", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"},
        {"UTF8", u"\U0001F600", "\xf0\x9f\x98\x80"}, // a pair of surrogates
        {"utf8", u"", ""},
        {"iso_1", u"Grüße", "Gr\xfc\xdf" "e"},
        {"cp850", u"Grüße", "Gr\x81\xe1" "e"},
        {"cp1252", u"€ 5", "\x80 5"},
        {"ISO-8859-15", u"€", "\xa4"}, // an iconv name as it stands
    };
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.set);
        NxWideText text;
        text.setCharacterSet(c.set, std::char_traits<char>::length(c.set));
        // Both outputs start with a marker that must survive, since a conversion appends to the
        // string it is given and does not replace what it holds.
        std::string bytes = "<";
        ASSERT_EQ(text.fromWide(c.wide.data(), c.wide.size(), &bytes), NxWideResult::OK);
        EXPECT_EQ(bytes, "<" + c.bytes);
        NxWideString wide = u">";
        ASSERT_EQ(text.toWide(c.bytes.data(), c.bytes.size(), &wide), NxWideResult::OK);
        EXPECT_EQ(wide, u">" + c.wide);
    }
}

// Well-formed text with no place in the set gives NOT_IN_SET, even after the convertible "ab"; a
// surrogate without its partner gives INVALID_WIDE, even though UTF-8 can hold any real character.
TEST(WideText, RefusesWhatTheSetCannotHoldAndBrokenUtf16) {
    NxWideText latin;
    latin.setCharacterSet("iso_1", 5);
    std::string out;
    NxWideString japanese = u"ab日本語";
    EXPECT_EQ(latin.fromWide(japanese.data(), japanese.size(), &out), NxWideResult::NOT_IN_SET);

    NxWideText utf8;
    utf8.setCharacterSet("utf8", 4);
    const std::vector<NxWideString> broken = {
        NxWideString{u'a', char16_t(0xD83D)},            // a high surrogate at the end
        NxWideString{char16_t(0xDE00), u'a'},            // a low surrogate alone
        NxWideString{char16_t(0xD83D), u'a', u'b'},      // a high one before a plain unit
    };
    for (const NxWideString& w : broken) {
        out.clear();
        EXPECT_EQ(utf8.fromWide(w.data(), w.size(), &out), NxWideResult::INVALID_WIDE);
    }
}

TEST(WideText, ReplacesBytesThatAreNoCharacterAndKeepsTheRest) {
    NxWideText utf8;
    utf8.setCharacterSet("utf8", 4);
    // Latin-1 "Grüße" read as UTF-8, and a sequence cut at the end.
    const std::string bytes = "Gr\xfc\xdf" "e \xe6\x97";
    NxWideString wide;
    ASSERT_EQ(utf8.toWide(bytes.data(), bytes.size(), &wide), NxWideResult::OK);
    // Each offending byte gives its own U+FFFD: 0xfc and 0xdf give two, and the cut sequence 0xe6
    // 0x97 gives two more, not one for the whole.
    EXPECT_EQ(wide, u"Gr\uFFFD\uFFFDe \uFFFD\uFFFD");
}

// Setting an unknown name keeps it readable through characterSet; the failure shows when either
// direction is first asked to convert.
TEST(WideText, AnUnknownSetIsReportedOnUse) {
    NxWideText text;
    text.setCharacterSet("no_such_set", 11);
    EXPECT_STREQ(text.characterSet(), "no_such_set");
    std::string out;
    NxWideString w = u"x";
    EXPECT_EQ(text.fromWide(w.data(), w.size(), &out), NxWideResult::UNKNOWN_SET);
    NxWideString back;
    EXPECT_EQ(text.toWide("x", 1, &back), NxWideResult::UNKNOWN_SET);
}

TEST(WideText, FittingNeverPartsASurrogatePair) {
    const NxWideString w = u"a\U0001F600b"; // a, high, low, b
    EXPECT_EQ(nxWideFit(w.data(), w.size(), 10), 4u);
    EXPECT_EQ(nxWideFit(w.data(), w.size(), 3), 3u);
    // Two units would end between the high and the low surrogate, so the fit steps back to 1.
    // Three units hold "a" and the whole pair.
    EXPECT_EQ(nxWideFit(w.data(), w.size(), 2), 1u);
    EXPECT_EQ(nxWideFit(w.data(), w.size(), 1), 1u);
    EXPECT_EQ(nxWideFit(w.data(), w.size(), 0), 0u);
    EXPECT_EQ(nxWideLength(w.c_str()), 4u);
    EXPECT_EQ(nxWideLength(nullptr), 0u);
}

} // namespace
