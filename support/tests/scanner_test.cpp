/*
 * Feeds short texts to NxScanner and compares the tokens it yields with expected ones. The token
 * tests go through scanAll(), which applies options by a callback, reads up to the end token and
 * renders everything as one string. The later tests drive a scanner step by step, because they
 * check its position, its look-ahead and its edits to the text. The code page is shared state, so
 * the double-byte test switches it for its own scope only.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/win/codepage.h"
#include "support/nxscanner.h"
#include "support/tests/errorscope.h"

namespace {

using vrnplat::CodePage;

// The destructor selects SingleByte and not the page that was active before, so these scopes must
// not be nested: once an inner one ends, the outer one would run on the wrong page.
class CodePageScope {
public:
    explicit CodePageScope(CodePage page) { vrnplat::selectCodePage(page); }
    ~CodePageScope() { vrnplat::selectCodePage(CodePage::SingleByte); }
};

// Types without a name here are operators, whose type is the character code; for two characters it
// is first * 256 + second. "<>" gives 60 * 256 + 62 = 15422, so the tables say op15422.
std::string typeName(uint32_t type) {
    switch (type) {
    case TOKEN_NONE: return "none";
    case TOKEN_END: return "end";
    case TOKEN_IDENTIFIER: return "id";
    case TOKEN_QUOTED: return "q";
    case TOKEN_UNTERMINATED: return "unterm";
    case TOKEN_NUMBER: return "num";
    case TOKEN_NAME: return "name";
    case TOKEN_WORD: return "word";
    case TOKEN_DELIMITED: return "delim";
    case TOKEN_OTHER: return "other";
    case TOKEN_COMMENT: return "comment";
    case TOKEN_OUTER_JOIN: return "oj";
    }
    return "op" + std::to_string(type);
}

std::string tokenText(const NxToken& t) { return std::string(t.text ? t.text : "", t.length); }

// Every token up to and including the end, as "type:text" joined by '|'.
std::string scanAll(const std::string& text, SearchType search = SEARCH_NORMAL,
                    const std::function<void(NxScanner&)>& setUp = nullptr) {
    NxScanner scanner(text.data(), static_cast<uint32_t>(text.size()));
    if (setUp)
        setUp(scanner);
    std::string out;
    NxToken token;
    // The bound turns a scanner that stops advancing into a test failure instead of a hang.
    for (int guard = 0; guard < 1000; ++guard) {
        scanner.getToken(token, search);
        // Tokens point into the caller's buffer, so text and position must agree, for the end
        // token too.
        EXPECT_EQ(token.text, text.data() + token.position);
        out += typeName(token.type) + ":" + tokenText(token);
        if (token.type == TOKEN_END)
            return out;
        out += "|";
    }
    ADD_FAILURE() << "no end";
    return out;
}

struct ScanCase {
    const char* text;
    const char* tokens;
};

// A doubled apostrophe stays inside its quoted token, a second decimal point starts a new number
// (1.2 then .3), and "(+" falls back to two operators because only the complete "(+)" is an outer
// join. In "|||" two bars are the operator and the third is the joiner.
TEST(Scanner, TokenTable) {
    const ScanCase cases[] = {
        {"select * from t where a <> 'it''s'",
         "id:select|op42:*|id:from|id:t|id:where|id:a|op15422:<>|q:'it''s'|end:"},
        {"'abc", "unterm:'abc|end:"},
        {"\"a'b\" x", "q:\"a'b\"|id:x|end:"},
        {"`a` 'b", "q:`a`|unterm:'b|end:"},
        {"12.5x", "num:12.5|id:x|end:"},
        {"12.5", "num:12.5|end:"},
        {".5", "num:.5|end:"},
        {"1.2.3", "num:1.2|num:.3|end:"},
        {"a.b", "id:a|op46:.|id:b|end:"},
        {"a(+)", "id:a|oj:(+)|end:"},
        {"(+", "op40:(|op43:+|end:"},
        {"--", "op11565:--|end:"},
        {"a/b", "id:a|op47:/|id:b|end:"},
        {"a//b", "id:a|op12079://|id:b|end:"},
        {"a==b=*c=<d", "id:a|op15677:==|id:b|op15658:=*|id:c|op15676:=<|id:d|end:"},
        {"x!=y||z", "id:x|op8509:!=|id:y|op31868:|||id:z|end:"},
        {"? , ; : { } $ # % @", "op63:?|op44:,|op59:;|op58::|op123:{|op125:}|op36:$|op35:#|op37:%|op64:@|end:"},
        {"_x1 ~", "id:_x1|other:~|end:"},
        {"", "end:"},
        {"   \t\r\n", "end:"},
        {"(a, (b)) c", "op40:(|id:a|op44:,|op40:(|id:b|op41:)|op41:)|id:c|end:"},
    };
    for (const ScanCase& c : cases) {
        EXPECT_EQ(scanAll(c.text), c.tokens) << c.text;
    }
}

// The byte's own code is its type, and that prints as "none". What tells it from an empty token is
// its length of 1.
TEST(Scanner, ZeroByteIsOperatorZero) {
    std::string text("a\0b", 3);
    EXPECT_EQ(scanAll(text), std::string("id:a|none:") + std::string(1, '\0') + "|id:b|end:");
}

// A group comes back as one quoted token up to the matching bracket. Nested brackets count,
// brackets within quotes do not, so "(a ')' b)" ends at the last one. A group still open at the
// end gives an unterminated token with the rest of the text.
TEST(Scanner, GroupsAndUserBrackets) {
    auto parens = [](NxScanner& s) { s.groupOptions = NxScanner::GROUP_PARENS; };
    EXPECT_EQ(scanAll("(a, (b)) c", SEARCH_NORMAL, parens), "q:(a, (b))|id:c|end:");
    EXPECT_EQ(scanAll("(a ')' b) c", SEARCH_NORMAL, parens), "q:(a ')' b)|id:c|end:");
    EXPECT_EQ(scanAll("(a (b)", SEARCH_NORMAL, parens), "unterm:(a (b)|end:");
    EXPECT_EQ(scanAll("(a ')", SEARCH_NORMAL, parens), "unterm:(a ')|end:");
    auto braces = [](NxScanner& s) { s.groupOptions = NxScanner::GROUP_BRACES; };
    EXPECT_EQ(scanAll("{fn x({y})} z", SEARCH_NORMAL, braces), "q:{fn x({y})}|id:z|end:");
    auto user = [](NxScanner& s) {
        s.openDelimiter = '[';
        s.closeDelimiter = ']';
    };
    EXPECT_EQ(scanAll("[a b] c", SEARCH_NORMAL, user), "q:[a b]|id:c|end:");
}

// A line comment stops before its newline. A comment of either kind that the end of the text cuts
// off is still a comment token, not an unterminated one.
TEST(Scanner, Comments) {
    auto on = [](NxScanner& s) { s.scanFlags |= NxScanner::SCAN_COMMENTS; };
    EXPECT_EQ(scanAll("-- note\nx", SEARCH_NORMAL, on), "comment:-- note|id:x|end:");
    EXPECT_EQ(scanAll("a /* b */ c", SEARCH_NORMAL, on), "id:a|comment:/* b */|id:c|end:");
    EXPECT_EQ(scanAll("a /* b", SEARCH_NORMAL, on), "id:a|comment:/* b|end:");
    EXPECT_EQ(scanAll("a -- b", SEARCH_NORMAL, on), "id:a|comment:-- b|end:");
    // A lone '-' or '/' at the end is not read past.
    EXPECT_EQ(scanAll("a -", SEARCH_NORMAL, on), "id:a|op45:-|end:");
    EXPECT_EQ(scanAll("a /", SEARCH_NORMAL, on), "id:a|op47:/|end:");
}

// "#tmp$1" is one token in word mode but four in normal mode. Setting wordDelimiters turns the
// rule round: characters outside the set join the word, so "a-b.c" stays whole.
TEST(Scanner, SearchModesAndCharacterSets) {
    EXPECT_EQ(scanAll("c:\\dir\\f.txt,x", SEARCH_NAMES), "name:c:\\dir\\f.txt|op44:,|name:x|end:");
    EXPECT_EQ(scanAll("#tmp$1 x", SEARCH_WORDS), "word:#tmp$1|word:x|end:");
    EXPECT_EQ(scanAll("#tmp$1", SEARCH_NORMAL), "op35:#|id:tmp|op36:$|num:1|end:");
    auto extra = [](NxScanner& s) {
        s.extraStartChars.initialize("@");
        s.extraIdentChars.initialize("$");
    };
    EXPECT_EQ(scanAll("@var$x y", SEARCH_NORMAL, extra), "id:@var$x|id:y|end:");
    auto delimiters = [](NxScanner& s) { s.wordDelimiters.initialize(" ;"); };
    EXPECT_EQ(scanAll("a-b.c;d", SEARCH_NORMAL, delimiters), "id:a-b.c|op59:;|id:d|end:");
    auto noDecimals = [](NxScanner& s) { s.scanFlags &= ~uint32_t{NxScanner::SCAN_DECIMAL_NUMBERS}; };
    EXPECT_EQ(scanAll("1.5", SEARCH_NORMAL, noDecimals), "num:1|op46:.|num:5|end:");
}

TEST(Scanner, DoubleByteCharacters) {
    CodePageScope page(CodePage::DoubleByte);
    // The ideographic blank separates; a trail byte equal to a quote, to
    // '\\' or to ',' never ends a token.
    EXPECT_EQ(scanAll("a\x81\x40" "b"), "id:a|id:b|end:");
    EXPECT_EQ(scanAll("'\x82'x' y"), "q:'\x82'x'|id:y|end:");
    // The literal is split because a hex escape takes in all hex digits that follow: the 'a' would
    // become part of it.
    EXPECT_EQ(scanAll("\x82\x5c" "a b"), "id:\x82\x5c" "a|id:b|end:");

    NxScanner scanner("x\x82,y,z");
    NxToken token;
    scanner.getDelimitedToken(token, ',');
    EXPECT_EQ(tokenText(token), "x\x82,y");
}

// Blanks on both sides are left out of the token, and position ends on the delimiter itself.
// Called again there, the scanner yields an empty TOKEN_NONE; text with only blanks left yields
// TOKEN_END.
TEST(Scanner, DelimitedTokens) {
    NxScanner scanner("  a 'b,c' ,d");
    NxToken token;
    scanner.getDelimitedToken(token, ',');
    EXPECT_EQ(token.type, TOKEN_DELIMITED);
    EXPECT_EQ(tokenText(token), "a 'b,c'");
    EXPECT_EQ(scanner.text[scanner.position], ',');
    scanner.getDelimitedToken(token, ',');
    EXPECT_EQ(token.type, TOKEN_NONE);
    EXPECT_EQ(token.length, 0u);

    // Inside an open quote only the same character closes it: the
    // apostrophe inside the double quotes does not open a second quote.
    NxScanner mixed("\"it's\";x");
    mixed.getDelimitedToken(token, ';');
    EXPECT_EQ(tokenText(token), "\"it's\"");

    NxScanner grouped("f(a;b);x");
    grouped.groupOptions = NxScanner::GROUP_PARENS;
    grouped.getDelimitedToken(token, ';');
    EXPECT_EQ(tokenText(token), "f(a;b)");

    NxScanner empty("   ");
    empty.getDelimitedToken(token, ';');
    EXPECT_EQ(token.type, TOKEN_END);
}

// Copies the items into strings while the array that owns the tokens is still alive.
std::vector<std::string> listOf(const std::string& text, char delimiter) {
    NxScanner scanner(text.data(), static_cast<uint32_t>(text.size()));
    NxArray items;
    EXPECT_EQ(scanner.parseList(&items, delimiter), NX_OK);
    EXPECT_TRUE(items.ownsContents());
    std::vector<std::string> out;
    for (uint32_t i = 0; i < items.count; ++i)
        out.push_back(tokenText(*static_cast<NxToken*>(static_cast<NxSubString*>(items.getAt(i)))));
    return out;
}

// N delimiters give N + 1 items: "a;;b" has an empty middle one, "a;" an empty last one, and the
// empty text is a list of one empty item.
TEST(Scanner, ParseList) {
    using V = std::vector<std::string>;
    ErrorScope errors;
    EXPECT_EQ(listOf("a;;b", ';'), (V{"a", "", "b"}));
    EXPECT_EQ(listOf("", ';'), (V{""}));
    EXPECT_EQ(listOf("a;", ';'), (V{"a", ""}));
    // One delimiter byte each, even where two would form an operator.
    EXPECT_EQ(listOf("a||b", '|'), (V{"a", "", "b"}));
    EXPECT_EQ(listOf("x==y", '='), (V{"x", "", "y"}));

    NxScanner scanner("a, 'b'");
    NxArray copies;
    ASSERT_EQ(scanner.parseListQeString(&copies, ','), NX_OK);
    ASSERT_EQ(copies.count, 2u);
    NxString* second = static_cast<NxString*>(copies.getAt(1));
    EXPECT_EQ(std::string(second->text, second->length), "'b'");
}

// A phrase may span several tokens. On a match isEqualCi() widens the token to the whole phrase
// and moves the position past it; when a later word differs, the position is put back so that
// another phrase can be tried.
TEST(Scanner, PhrasesAndPushBack) {
    NxToken token;
    NxScanner yes("LEFT Outer Join t");
    yes.getToken(token);
    EXPECT_EQ(yes.isEqualCi(token, "left outer join"), 1);
    EXPECT_EQ(tokenText(token), "LEFT Outer Join");
    yes.getToken(token);
    EXPECT_EQ(tokenText(token), "t");

    NxScanner no("LEFT OUTER x");
    no.getToken(token);
    uint32_t before = no.position;
    EXPECT_EQ(no.isEqualCi(token, "left outer join"), 0);
    EXPECT_EQ(no.position, before);
    EXPECT_EQ(no.isEqual(token, "left"), 0); // exact case
    EXPECT_EQ(no.isEqual(token, "LEFT"), 1);

    NxScanner set("INNER JOIN");
    set.getToken(token);
    // The set is a run of zero-terminated strings closed by an empty one; the second zero at the
    // end comes from the literal itself.
    EXPECT_EQ(set.isInSetCi(token, "left join\0inner join\0"), 1);
    EXPECT_EQ(tokenText(token), "INNER JOIN");

    NxScanner within("select a from b where c");
    // The search consumes the tokens it passes and stops behind the match, so the next token is b.
    EXPECT_EQ(within.isTokenWithinCi("FROM"), 1);
    within.getToken(token);
    EXPECT_EQ(tokenText(token), "b");
    EXPECT_EQ(within.isTokenWithin("nothing"), 0);

    NxScanner again("alpha beta");
    again.getToken(token);
    again.getToken(token);
    again.unGetToken(token);
    NxToken reread;
    again.getToken(reread);
    EXPECT_EQ(reread.position, token.position);
    EXPECT_EQ(tokenText(reread), "beta");
    again.getToken(token);
    EXPECT_EQ(token.type, TOKEN_END);
    EXPECT_TRUE(again.atEnd());
    again.getToken(token);
    EXPECT_EQ(token.type, TOKEN_END);
}

// The scanner works on the NxString itself, so its edits show in sql. Replacing "?" by "@p1" adds
// two bytes, and the position must shift with them for "from" to come next.
TEST(Scanner, ChangeAndInsertTokens) {
    ErrorScope errors;
    NxString sql;
    ASSERT_EQ(sql.initialize("select ? from t"), NX_OK);
    NxScanner scanner(&sql);
    NxToken token;
    scanner.getToken(token);
    scanner.getToken(token);
    ASSERT_EQ(token.type, tokenOperator('?'));
    ASSERT_EQ(scanner.changeToken(&token, NxSubString("@p1")), NX_OK);
    scanner.getToken(token);
    EXPECT_EQ(tokenText(token), "from");
    // The text goes in before the token, and the token moves along with its bytes, so it still
    // names "from" afterwards.
    ASSERT_EQ(scanner.insertToken(&token, NxSubString("x ")), NX_OK);
    EXPECT_EQ(tokenText(token), "from");
    scanner.getToken(token);
    EXPECT_EQ(tokenText(token), "t");
    EXPECT_EQ(std::string(sql.text, sql.length), "select @p1 x from t");

    // Deleting the token's bytes with an empty view.
    scanner.unGetToken(token);
    scanner.getToken(token);
    ASSERT_EQ(scanner.changeToken(&token, NxSubString()), NX_OK);
    scanner.getToken(token);
    EXPECT_EQ(token.type, TOKEN_END);
    EXPECT_EQ(std::string(sql.text, sql.length), "select @p1 x from ");

    // Built from a plain literal, the scanner has no string to edit and refuses the change.
    NxScanner viewOnly("a");
    viewOnly.getToken(token);
    EXPECT_EQ(viewOnly.changeToken(&token, NxSubString("b")), NX_ERROR);

    NxToken span;
    // This overload takes a span instead of scanning for one: the 3 bytes at offset 7, just after
    // "select ".
    scanner.getToken(span, 7, 3);
    EXPECT_EQ(span.type, TOKEN_NONE);
    EXPECT_EQ(tokenText(span), "@p1");
}

} // namespace
