// The shapes of statements a user can write without bound: deep nesting,
// long chains of operators, long IN lists, many UNION branches, views on
// views. Each either works or fails with message 191, and the session goes
// on.
#include <gtest/gtest.h>

#include <string>

#include "server/engine/tests/enginefixture.h"

namespace kes::test {
namespace {

// Gives "" when n is 0 or less.
std::string repeat(const std::string& s, int n) {
  std::string r;
  for (int k = 0; k < n; ++k) r += s;
  return r;
}

// "first sep first sep ... first", n terms.
std::string chain(const std::string& term, const std::string& sep, int n) {
  // The first term is already in place, so the loop starts at 1: three terms of "1" with " + "
  // give "1 + 1 + 1".
  std::string r = term;
  for (int k = 1; k < n; ++k) r += sep + term;
  return r;
}

// The numbers 1 to n joined by commas, so inList(3) is "1,2,3".
std::string inList(int n) {
  std::string r;
  for (int k = 1; k <= n; ++k) r += (k > 1 ? "," : "") + std::to_string(k);
  return r;
}

TEST_F(EngineTest, DeepAndLongExpressionsWorkOrFailCleanly) {
  // The values of k decide the counts below: 1, 2 and 500 all lie within inList(999), and their
  // sum of 503 taken 1000 times gives 503000.
  ASSERT_EQ(error("create table lt (k int, v varchar(10) null) "
                  "insert lt values (1, 'a') insert lt values (2, 'b') insert lt values (500, 'c')"),
            0);
  // This is the form in which rows returns an error, number and text included, so the wording of
  // the message is checked too.
  const std::string tooComplex =
      "error 191: Some part of your SQL statement is nested too deeply. Rewrite the query or "
      "break it up into smaller queries.";
  struct Case {
    // A want of "text" stands for 300 times "a", checked in the loop. The blank in repeat("- ",
    // 10) matters, since "--" would start a comment; ten minus signs cancel out, while eleven nots
    // leave one, giving "1;500". The bound depends on the operand: 100 nested abs calls work on a
    // constant, but 60 around the column k are refused.
    std::string sql, want;
  } cases[] = {
      // Within the bounds: the ordinary shapes of long expressions.
      {"select " + chain("1", " + ", 19), "19"},
      {"select " + chain("1", " + ", 1000), "1000"},
      {"select sum(" + chain("k", " + ", 1000) + ") from lt", "503000"},
      {"select count(*) from lt where " + chain("k = 2", " or ", 90), "1"},
      {"select count(*) from lt where " + chain("k = 2", " or ", 3000), "1"},
      {"select count(*) from lt where " + chain("k > 0", " and ", 3000), "3"},
      {"select count(*) from lt where k in (" + inList(999) + ")", "3"},
      {"select count(*) from lt where k in (" + inList(10000) + ")", "3"},
      {"select count(*) from lt where k not in (" + inList(10000) + ")", "0"},
      {"select count(*) from lt where v in ('a', 'c ', 'zz')", "2"},
      {"select " + repeat("(", 100) + "1" + repeat(")", 100), "1"},
      {"select " + repeat("abs(", 100) + "-1" + repeat(")", 100), "1"},
      {"select " + repeat("abs(", 10) + "k" + repeat(")", 10) + " from lt where k = 1", "1"},
      {"select " + chain("v", " + ", 300) + " from lt where k = 1", "text" },
      {"select " + repeat("case when 1 = 1 then ", 100) + "7" + repeat(" end", 100), "7"},
      {"select " + repeat("- ", 10) + "k from lt where k = 2", "2"},
      {"select k from lt where " + repeat("not ", 11) + "k = 2", "1;500"},
      // Beyond them: message 191, never a crash or a storage error.
      {"select " + repeat("(", 10000) + "1" + repeat(")", 10000), tooComplex},
      {"select " + chain("1", " + ", 10000), tooComplex},
      {"select 1 where " + chain("1 = 1", " or ", 10000), tooComplex},
      {"select " + repeat("abs(", 5000) + "1" + repeat(")", 5000), tooComplex},
      {"select " + repeat("case when 1 = 1 then ", 5000) + "1" + repeat(" end", 5000), tooComplex},
      {"select " + repeat("(select ", 300) + "1" + repeat(")", 300), tooComplex},
      {"select " + repeat("abs(", 60) + "k" + repeat(")", 60) + " from lt", tooComplex},
      {"select 1 " + repeat("union all select 1 ", 300), tooComplex},
  };
  for (const Case& c : cases) {
    std::string got = rows(c.sql);
    if (c.want == "text") {
      EXPECT_EQ(got, repeat("a", 300)) << c.sql.substr(0, 80);
    } else {
      // The message shows only the first 80 characters, because some of these statements are tens
      // of thousands long.
      EXPECT_EQ(got, c.want) << c.sql.substr(0, 80);
    }
  }
  // The same session must still answer after all the refusals.
  EXPECT_EQ(rows("select 1"), "1");
}

TEST_F(EngineTest, EachUnionBranchGivesItsRowsOnce) {
  ASSERT_EQ(error("create table ut (k int)"), 0);
  struct Case {
    // UNION removes duplicates only from what stands to its left: 1 union 1 leaves one row, and
    // the union all after it adds another, giving "1;1". The counts are one above the repeat count
    // because of the leading select, and the final order by sorts the whole union.
    std::string sql, want;
  } cases[] = {
      {"select 1 union all select 2 union all select 3", "1;2;3"},
      {"select 1 union select 1 union all select 1", "1;1"},
      {"select count(*) from (select 1 " + repeat("union all select 1 ", 10) + ") q", "11"},
      {"select count(*) from (select 1 c " + repeat("union all select 1 ", 200) + ") q", "201"},
      {"select 2 union all select 1 union all select 3 order by 1", "1;2;3"},
  };
  for (const Case& c : cases) EXPECT_EQ(rows(c.sql), c.want) << c.sql;
  // The insert must take each branch once: four rows with the sum 1 + 2 + 3 + 4 = 10.
  ASSERT_EQ(error("insert ut select 1 union all select 2 union all select 3 union all select 4"), 0);
  EXPECT_EQ(rows("select count(*), sum(k) from ut"), "4|10");
}

TEST_F(EngineTest, ViewsNestedTooDeeplyFailCleanly) {
  ASSERT_EQ(error("create table vt (k int) insert vt values (1) create view v0 as select k from vt"), 0);
  // Each view compiles the ones below it: the first too deep is refused.
  int refused = 0;
  // Each view selects from the one before it, and the loop ends at the first refusal, so every
  // view below refused exists.
  for (int k = 1; k <= 40 && !refused; ++k) {
    int32_t e = error("create view v" + std::to_string(k) + " as select k from v" + std::to_string(k - 1));
    if (e != 0) {
      EXPECT_EQ(e, 191);
      refused = k;
    }
  }
  // refused stays 0 when all 40 views are accepted, so this checks both that a limit exists and
  // that at least 20 levels above v0 work.
  EXPECT_GT(refused, 20);
  // A view below the limit must still read the row of vt through all its levels after the refusal.
  EXPECT_EQ(rows("select k from v10"), "1");
  EXPECT_EQ(rows("select 1"), "1");
}

} // namespace
} // namespace kes::test
