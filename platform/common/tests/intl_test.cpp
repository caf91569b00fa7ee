// Character-set translation: the server's set names, characters a target
// cannot hold, bytes that are no character, and output that does not fit.
#include <gtest/gtest.h>

#include <string>

#include "platform/common/intl.h"

namespace {

// Translates text in one go and returns exactly n bytes of the result. Since n counts what the
// whole text needs, even when it does not fit, cases must stay within the 256 bytes of out.
std::string xlate(const char* from, const char* to, const std::string& text, int32_t* answer = nullptr) {
    IntlTranslation* t = nullptr;
    EXPECT_EQ(intl_open(from, to, &t), INTL_SUCCEED) << from << " to " << to;
    // Without a translation the marker text makes the caller's comparison fail as well, and
    // nothing is called through the null pointer.
    if (!t) return "<none>";
    char out[256];
    int32_t n = -1;
    int32_t r = intl_xlate(t, text.data(), int32_t(text.size()), out, sizeof out, &n);
    if (answer) *answer = r;
    else EXPECT_EQ(r, INTL_SUCCEED);
    EXPECT_EQ(intl_close(t), INTL_SUCCEED);
    return std::string(out, size_t(n));
}

} // namespace

TEST(Intl, TranslatesBetweenTheServersSets) {
    // The literal "a\xff" "b" is split because b is a hex digit and would otherwise join the
    // escape. A character that the target lacks gives one question mark, not one for each byte:
    // the three bytes of the euro sign become a single "?".
    struct Case {
        const char* from;
        const char* to;
        std::string in, out;
    } cases[] = {
        {"iso_1", "utf8", "caf\xe9 na\xefve", "caf\xc3\xa9 na\xc3\xafve"},
        {"utf8", "iso_1", "caf\xc3\xa9", "caf\xe9"},
        {"utf8", "cp850", "caf\xc3\xa9 \xc3\x9c", "caf\x82 \x9a"},
        {"cp437", "utf8", "\x82\x81", "\xc3\xa9\xc3\xbc"},
        {"cp1252", "utf8", "\x80", "\xe2\x82\xac"},
        {"roman8", "iso_1", "\xc5", "\xe9"},
        {"ISO-8859-15", "utf8", "\xa4", "\xe2\x82\xac"},          // a system name
        {"utf8", "iso_1", "5 \xe2\x82\xac", "5 ?"},               // not in the target
        {"utf8", "iso_1", "a\xff" "b", "a?b"},                     // not a character
        {"utf8", "iso_1", "end \xc3", "end ?"},                    // cut at the end
        {"iso_1", "utf8", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " to " + c.to);
        EXPECT_EQ(xlate(c.from, c.to, c.in), c.out);
    }
}

TEST(Intl, OutputThatDoesNotFitKeepsWholeCharacters) {
    IntlTranslation* t = nullptr;
    ASSERT_EQ(intl_open("iso_1", "utf8", &t), INTL_SUCCEED);
    const char* text = "\xe9\xe9\xe9"; // six bytes in UTF-8
    char out[5];
    int32_t n = 0;
    // Length -9 has the text measured up to its null. Each of the three characters needs two
    // bytes, so five bytes of room hold two characters and the fifth byte stays unused.
    EXPECT_EQ(intl_xlate(t, text, -9, out, 5, &n), INTL_TRUNCATED);
    EXPECT_EQ(n, 6) << "the bytes the whole text needs";
    EXPECT_EQ(std::string(out, 4), "\xc3\xa9\xc3\xa9");
    EXPECT_EQ(intl_xlate(t, text, -9, out, 0, &n), INTL_TRUNCATED);
    EXPECT_EQ(intl_xlate(t, nullptr, 3, out, 5, &n), INTL_FAIL);
    // Not every negative length stands for null-terminated text: -2 is refused.
    EXPECT_EQ(intl_xlate(t, text, -2, out, 5, &n), INTL_FAIL);
    EXPECT_EQ(intl_close(t), INTL_SUCCEED);
    EXPECT_EQ(intl_open("no-such-set", "utf8", &t), INTL_FAIL);
    // Before the failed open t still held the closed translation, so this shows that a failure
    // resets the pointer.
    EXPECT_EQ(t, nullptr);
}
