/*
 * Feeds SQL text straight to lexBatch, parseBatch and splitScript, with no engine or session
 * behind them. The lexer tests compare the kind, text and line of tokens, and the parser tests
 * look into the statements of the resulting KesBatch. Failure shows in two ways: lexBatch throws a
 * KesError, while parseBatch returns false and fills a KesParseError.
 */
#include <gtest/gtest.h>

#include "server/engine/kesmessage.h"
#include "server/engine/kesparser.h"

namespace kes {
namespace {

TEST(Lexer, TokensOfTheDialect) {
  std::vector<KesToken> t = lexBatch(
      "select 'it''s', \"q\", [b c], 0x1, 0x, 12, 1.50, 1.5E0, $3.25, @v, @@version, #t "
      "-- comment\n /* a /* nested */ comment */ x.y",
      false);
  // Token text comes without its delimiters and prefixes: 'it''s' gives it's, $3.25 gives 3.25 and
  // @@version gives version, but #t keeps its #. An odd count of hex digits is filled up in front,
  // so 0x1 is the one byte 01, and 0x alone is an empty binary.
  std::vector<std::pair<KesTok, std::string>> want = {
      {KesTok::Name, "select"},   {KesTok::String, "it's"},   {KesTok::Op, ","},
      {KesTok::String, "q"},      {KesTok::Op, ","},          {KesTok::QuotedName, "b c"},
      {KesTok::Op, ","},          {KesTok::Binary, "\x01"},   {KesTok::Op, ","},
      {KesTok::Binary, ""},       {KesTok::Op, ","},          {KesTok::Integer, "12"},
      {KesTok::Op, ","},          {KesTok::Decimal, "1.50"},  {KesTok::Op, ","},
      {KesTok::Float, "1.5E0"},   {KesTok::Op, ","},          {KesTok::Money, "3.25"},
      {KesTok::Op, ","},          {KesTok::Variable, "v"},    {KesTok::Op, ","},
      {KesTok::Global, "version"}, {KesTok::Op, ","},         {KesTok::Name, "#t"},
      {KesTok::Name, "x"},        {KesTok::Op, "."},          {KesTok::Name, "y"},
      {KesTok::End, ""}};
  // Stops the test on a different count, since the loop indexes t by the size of want.
  ASSERT_EQ(t.size(), want.size());
  for (size_t k = 0; k < want.size(); ++k) {
    EXPECT_EQ(t[k].kind, want[k].first) << k;
    EXPECT_EQ(t[k].text, want[k].second) << k;
  }
  EXPECT_EQ(t.back().line, 2);
}

TEST(Lexer, DoubleQuotesAreNamesWithQuotedIdentifier) {
  std::vector<KesToken> t = lexBatch("\"a\"\"b\"", true);
  EXPECT_EQ(t[0].kind, KesTok::QuotedName);
  EXPECT_EQ(t[0].text, "a\"b");
}

TEST(Lexer, UnterminatedTextIsASyntaxError) {
  for (const char* text : {"select 'abc", "select /* x", "select [abc"}) {
    try {
      lexBatch(text, false);
      // Reached only when lexBatch did not throw.
      ADD_FAILURE() << text;
    } catch (const KesError& e) {
      EXPECT_EQ(e.number(), kMsgSyntax) << text;
    }
  }
}

TEST(Parser, StatementsOfABatchWithoutSeparators) {
  KesBatch b;
  KesParseError err;
  // Nothing separates the statements, so the parser must see from the next keyword that one has
  // ended, for example at "update" after "values (1)".
  ASSERT_TRUE(parseBatch("use pubs select a, x = b + 1 from db..t where c = 'x' order by 2 desc\n"
                         "insert t (a) values (1) update t set a = 2 delete t "
                         "begin tran commit transaction set quoted_identifier on",
                         false, b, err))
      << err.text;
  std::vector<KesStmtKind> kinds;
  for (const KesStatement& s : b.statements) kinds.push_back(s.kind);
  EXPECT_EQ(kinds, (std::vector<KesStmtKind>{KesStmtKind::Use, KesStmtKind::Select, KesStmtKind::Insert,
                                             KesStmtKind::Update, KesStmtKind::Delete, KesStmtKind::Begin,
                                             KesStmtKind::Commit, KesStmtKind::Set}));
  const KesSelect& s = *b.statements[1].select;
  // In a select list, x = b + 1 names the column x and is not a comparison.
  EXPECT_EQ(s.items[1].alias, "x");
  EXPECT_EQ(s.from[0].table.db, "db");
  EXPECT_EQ(s.from[0].table.owner, "");
  // The left-out owner in db..t still counts as a part.
  EXPECT_EQ(s.from[0].table.parts, 3);
  EXPECT_TRUE(s.orderBy[0].descending);
  EXPECT_EQ(b.statements[7].option, "quoted_identifier");
}

TEST(Parser, NamesOfOneToThreeParts) {
  struct Case {
    const char* text;
    const char* db;
    const char* owner;
    const char* name;
    // The count is what tells "..t" from "t", as both have an empty db and owner.
    int parts;
  } cases[] = {{"t", "", "", "t", 1},
               {"o.t", "", "o", "t", 2},
               {"d.o.t", "d", "o", "t", 3},
               {"d..t", "d", "", "t", 3},
               {"..t", "", "", "t", 3}};
  for (const Case& c : cases) {
    KesBatch b;
    KesParseError err;
    ASSERT_TRUE(parseBatch(std::string("select * from ") + c.text, false, b, err)) << c.text;
    const KesName& n = b.statements[0].select->from[0].table;
    EXPECT_EQ(n.db, c.db) << c.text;
    EXPECT_EQ(n.owner, c.owner) << c.text;
    EXPECT_EQ(n.name, c.name) << c.text;
    EXPECT_EQ(n.parts, c.parts) << c.text;
  }
}

TEST(Parser, SyntaxErrorsGiveTheirNumberAndLine) {
  struct Case {
    const char* text;
    int number;
    int line;
  } cases[] = {{"select 1\nselect from", 156, 2},
               {"selec 1", 102, 1},
               {"select 1\n\ninsert t values (1", 102, 3},
               {"select 1 +", 102, 1}};
  for (const Case& c : cases) {
    KesBatch b;
    KesParseError err;
    EXPECT_FALSE(parseBatch(c.text, false, b, err)) << c.text;
    EXPECT_EQ(err.number, c.number) << c.text;
    EXPECT_EQ(err.line, c.line) << c.text;
  }
}

TEST(Script, SplitsAtGoLines) {
  // GO counts in either case and with blanks around it, two in a row give no empty batch, and
  // "good" is not a separator. The text after the last GO is a batch too.
  std::vector<std::string> b = splitScript("select 1\ngo\n  GO  \nselect 2\nselect 3\ngo\ngood\n");
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b[0], "select 1\n");
  EXPECT_EQ(b[1], "select 2\nselect 3\n");
  EXPECT_EQ(b[2], "good\n");
}

} // namespace
} // namespace kes
