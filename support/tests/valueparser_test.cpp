/*
 * The tests feed connect strings to NxValueParser and check the parsed pairs, the exact error
 * texts and offsets, the bookkeeping of used attributes and the string built from edited
 * attributes. A helper struct keeps the text alive for the parser and parses on construction, so a
 * test looks at its status first and then queries the parser. Parsed values keep their quotes or
 * braces. The last test closes the circle: values are added, built into a string, parsed again and
 * compared.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/nxvalueparser.h"
#include "support/tests/errorscope.h"

namespace {

std::string str(const NxSubString* s) { return s ? std::string(s->text ? s->text : "", s->length) : "<null>"; }

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Values come straight from the attributes member by the same index as the keys, not from
// getAttributeValue, which would mark them used and change the unused counts.
Pairs attributesOf(const NxValueParser& parser) {
    Pairs out;
    for (uint16_t i = 0; i < parser.getAttributeCount(); ++i)
        out.emplace_back(str(parser.getAttributeKey(i)),
                         str(static_cast<const NxSubString*>(parser.attributes.getPtrDataAtIndex(i))));
    return out;
}

// Members are initialized in the order declared and each needs the one before it, so they must not
// be reordered. The view points into text, so the view in a copied struct would still point into
// the original's text.
struct Parsed {
    std::string text;
    NxSubString view;
    NxValueParser parser;
    NxStatus status;
    explicit Parsed(std::string t, char separator = ';', const char* name = nullptr)
        : text(std::move(t)), view(text.data(), static_cast<uint32_t>(text.size())),
          parser(&view, separator, name), status(parser.initialize()) {}
};

TEST(ValueParser, Syntax) {
    ErrorScope errors;
    // A repeated DRIVER is tolerated and the first value wins, while a repeated DSN is an error.
    // In "{a}};b}" the doubled brace does not close the value; the raw form is kept, less the
    // blank after it.
    const std::pair<const char*, Pairs> cases[] = {
        {"DSN=Sales;UID=ann ; PWD='a;b'", {{"DSN", "Sales"}, {"UID", "ann"}, {"PWD", "'a;b'"}}},
        {"ODBC;DSN=x", {{"DSN", "x"}}},
        {";;DSN=x;", {{"DSN", "x"}}},
        {"Server Name=srv", {{"Server Name", "srv"}}},
        {"PWD=*abc;A=<b;B==c", {{"PWD", "*abc"}, {"A", "<b"}, {"B", "=c"}}},
        {"DRIVER=a;Driver=b;X=1", {{"DRIVER", "a"}, {"X", "1"}}},
        {"PWD={a;b};UID=u", {{"PWD", "{a;b}"}, {"UID", "u"}}},
        {"PWD={a}};b} ;UID=u", {{"PWD", "{a}};b}"}, {"UID", "u"}}},
        {"PWD={it's;\"x};UID=u", {{"PWD", "{it's;\"x}"}, {"UID", "u"}}},
        {"PWD=\"it's;\";UID=u", {{"PWD", "\"it's;\""}, {"UID", "u"}}},
        {"A=`x;y`;B=", {{"A", "`x;y`"}, {"B", ""}}},
        // An unterminated quote or brace ends at the next separator.
        {"PWD='abc;UID=u", {{"PWD", "'abc"}, {"UID", "u"}}},
        {"PWD={abc;UID=u", {{"PWD", "{abc"}, {"UID", "u"}}},
    };
    for (const auto& [text, expected] : cases) {
        Parsed p(text);
        EXPECT_EQ(p.status, NX_OK) << text << ": " << errors.lastText();
        EXPECT_EQ(attributesOf(p.parser), expected) << text;
    }
    EXPECT_EQ(errors.list.count, 0u);
}

TEST(ValueParser, ZeroSeparatedList) {
    ErrorScope errors;
    // The count 20 is needed since the text holds zeros: 5 + 1 bytes for the first pair and 13 + 1
    // for the second. Without it the string would end at "DSN=a".
    Parsed p(std::string("DSN=a\0DESCRIPTION=b\0", 20), '\0');
    ASSERT_EQ(p.status, NX_OK);
    EXPECT_EQ(attributesOf(p.parser), (Pairs{{"DSN", "a"}, {"DESCRIPTION", "b"}}));
}

TEST(ValueParser, MessagesExactly) {
    // Offsets start at 0 and name the place where parsing stopped. The second DSN is noticed at
    // its '=', offset 9. In "DSN x" the blank may belong to the keyword, so the missing '=' shows
    // at the end, offset 5.
    const std::pair<const char*, const char*> cases[] = {
        {"DSN=a;DSN=b", "Error parsing connect string at offset 9.  Attribute 'DSN' specified more than once."},
        {"DSN+x", "Error parsing connect string at offset 3. "},
        {"1DSN=x", "Error parsing connect string at offset 0. "},
        {"DSN x", "Error parsing connect string at offset 5. "},
        {"ODBC=x", "Error parsing connect string at offset 4. "},
        {"PWD={se;cret} junk;A=b", "Error parsing connect string at offset 14. "},
    };
    for (const auto& [text, message] : cases) {
        ErrorScope errors;
        Parsed p(text);
        EXPECT_EQ(p.status, NX_ERROR) << text;
        EXPECT_EQ(errors.list.count, 1u) << text;
        EXPECT_EQ(errors.lastText(), message) << text;
    }
    {
        ErrorScope errors;
        Parsed p("DSN=a;X+", ';', "the attribute list");
        EXPECT_EQ(p.status, NX_ERROR);
        EXPECT_EQ(errors.lastNumber(), 2705);
        EXPECT_EQ(errors.lastText(), "Error parsing the attribute list at offset 7.");
        EXPECT_EQ(attributesOf(p.parser), (Pairs{{"DSN", "a"}})); // kept
    }
    {
        ErrorScope errors;
        Parsed p("UID=u;User ID=v;PWD=secret");
        ASSERT_EQ(p.status, NX_OK);
        const NxSubString* value = nullptr;
        // Parsing accepts both keywords as different names; the clash shows when a lookup treats
        // them as one attribute. By then the text is fully read, so the offset is its length, 6 +
        // 10 + 10 = 26.
        EXPECT_EQ(p.parser.getAttributeValue("uid", "USER ID", value), NX_ERROR);
        EXPECT_EQ(errors.lastText(),
                  "Error parsing connect string at offset 26.  Attribute specified twice using keywords 'uid' and "
                  "'USER ID'.");
        EXPECT_EQ(p.parser.getAttributeValue("PWD", "Password", value), NX_OK);
        EXPECT_EQ(str(value), "secret");
    }
}

TEST(ValueParser, NoValueInAnyMessage) {
    const char* secrets[] = {"PWD=hunter2;PWD=hunter2", "PWD=hunter2;;x y z +", "PWD={hunter2} hunter2"};
    for (const char* text : secrets) {
        ErrorScope errors;
        Parsed p(text);
        // Each text has to fail, or there would be no message to search.
        EXPECT_EQ(p.status, NX_ERROR) << text;
        EXPECT_EQ(errors.lastText().find("hunter2"), std::string::npos) << errors.lastText();
    }
}

TEST(ValueParser, LookupsAndUnusedAttributes) {
    ErrorScope errors;
    Parsed p("dsn=a;XYZ=1;Other=2");
    ASSERT_EQ(p.status, NX_OK);
    EXPECT_EQ(str(p.parser.getAttributeValue("DSN")), "a");
    EXPECT_EQ(p.parser.getAttributeValue("DS"), nullptr); // whole keyword only
    EXPECT_EQ(p.parser.isAttributeValue("other"), 1);     // marks nothing
    EXPECT_EQ(p.parser.getUnusedCount(), 2);
    // Walks the unused attributes call by call until null without marking them: both are still
    // counted after NEW1 is added.
    EXPECT_EQ(str(p.parser.getUnusedAttribute()), "XYZ");
    EXPECT_EQ(str(p.parser.getUnusedAttribute()), "Other");
    EXPECT_EQ(p.parser.getUnusedAttribute(), nullptr);

    // Marks grow with added attributes and shift with a removed one.
    ASSERT_EQ(p.parser.addAttribute("NEW1", "v", nullptr), NX_OK);
    EXPECT_EQ(p.parser.getUnusedCount(), 3);
    EXPECT_EQ(str(p.parser.getAttributeValue("NEW1")), "v");
    EXPECT_EQ(p.parser.getUnusedCount(), 2);
    p.parser.removeAttribute("dsn");
    EXPECT_EQ(p.parser.getUnusedCount(), 2); // XYZ and Other; NEW1 stays used
    EXPECT_EQ(p.parser.getAttributeValue("dsn"), nullptr);
    ASSERT_EQ(p.parser.resetUnused(), NX_OK);
    EXPECT_EQ(p.parser.getUnusedCount(), 3);
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(p.parser.addAttribute(("K" + std::to_string(i)).c_str(), "x", nullptr), NX_OK);
    EXPECT_EQ(p.parser.getUnusedCount(), 43);
    EXPECT_EQ(str(p.parser.getAttributeValue("K39")), "x");
    EXPECT_EQ(p.parser.getUnusedCount(), 42);
}

TEST(ValueParser, EditAndBuild) {
    ErrorScope errors;
    Parsed p("DSN=a");
    ASSERT_EQ(p.status, NX_OK);
    ASSERT_EQ(p.parser.addAttribute("PWD", "a;b", nullptr), NX_OK);
    NxString built;
    ASSERT_EQ(p.parser.buildString(&built), NX_OK);
    EXPECT_EQ(std::string(built.text, built.length), "DSN=a;PWD='a;b'");

    // Replacing through the other keyword keeps the place and the keyword.
    ASSERT_EQ(p.parser.addAttribute("DATA SOURCE", "b", "dsn"), NX_OK);
    ASSERT_EQ(p.parser.buildString(&built), NX_OK);
    EXPECT_EQ(std::string(built.text, built.length), "DSN=b;PWD='a;b'");

    NxString empty;
    Parsed none("");
    ASSERT_EQ(none.parser.buildString(&empty), NX_OK);
    EXPECT_EQ(empty.length, 0u);
}

TEST(ValueParser, BuiltStringParsesBackToTheSameAttributes) {
    ErrorScope errors;
    const char* values[] = {"plain", "a;b", "it's", "back`quote", "`", "x\"y", " lead", "trail ",
                            "{brace", "a}b", "", "=x", "*"};
    Parsed p("");
    for (size_t i = 0; i < std::size(values); ++i)
        ASSERT_EQ(p.parser.addAttribute(("K" + std::to_string(i)).c_str(), values[i], nullptr), NX_OK);
    NxString built;
    ASSERT_EQ(p.parser.buildString(&built), NX_OK);
    std::string text(built.text, built.length);
    Parsed again(text);
    ASSERT_EQ(again.status, NX_OK) << text << ": " << errors.lastText();
    // Parsed values keep their quotes, so equality here means addAttribute already stored the
    // quoted form.
    EXPECT_EQ(attributesOf(again.parser), attributesOf(p.parser)) << text;
    // What the connection layer gets after removing the quotes.
    for (size_t i = 0; i < std::size(values); ++i) {
        NxString value;
        ASSERT_EQ(value.initialize(again.parser.getAttributeValue(("K" + std::to_string(i)).c_str())->text,
                                   again.parser.getAttributeValue(("K" + std::to_string(i)).c_str())->length),
                  NX_OK);
        // The length check comes first because an empty value has no first byte. Since just the
        // apostrophe form is undone, a value quoted another way would fail the comparison below.
        if (value.length && value.text[0] == '\'')
            value.removeQuotes();
        EXPECT_EQ(std::string(value.text ? value.text : "", value.length), values[i]);
    }
}

} // namespace
