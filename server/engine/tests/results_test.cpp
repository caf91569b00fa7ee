// Results that must be exact: numeric precision and scale, rounding that
// carries a digit, identity ranges, substring bounds, scalar sub-queries,
// DISTINCT aggregates, conversions of text to integers, times alone.
#include <gtest/gtest.h>

#include <string>

#include "server/engine/tests/enginefixture.h"

namespace kes::test {
namespace {

// In want, columns are joined by | and rows by ;, so 1|10;2|20 is two rows of two columns.
struct Case {
  std::string sql, want;  // rows, or "error N: text" (rows() of the fixture)
};

class ResultsTest : public EngineTest {
 protected:
  // EXPECT_EQ lets the remaining cases run after a mismatch, and the SQL in the message tells
  // which one failed.
  void checkAll(std::initializer_list<Case> cases) {
    for (const Case& c : cases) EXPECT_EQ(rows(c.sql), c.want) << c.sql;
  }
};

// Precision and scale of + - * / for pairs of operand types: the result
// keeps its integer part within 38 digits and at least six digits of scale
// (or the operands' own, when less) when it must give some up.
TEST_F(ResultsTest, ExactArithmeticOverOperandTypePairs) {
  // One row feeds the cases. a20 * s would need 20 + 2 = 22 digits of scale and 38 + 5 + 1 = 44 of
  // precision, so six digits of scale go and 16 stay. a20 * b20 would have to give up far more and
  // stops at six. s / s gets eight digits, from 2 + 5 + 1.
  ASSERT_EQ(error("create table nt (a2 numeric(38,2), b2 numeric(38,2), a20 numeric(38,20), "
                  "b20 numeric(38,20), s numeric(5,2), i int, m money) "
                  "insert nt values (1.5, 2.5, 1, 3, 1.25, 7, $2.50)"),
            0);
  checkAll({
      {"select a2 * b2, a2 / b2, a2 + b2, a2 - b2 from nt", "3.7500|0.600000|4.00|-1.00"},
      {"select a20 / b20, a20 * b20 from nt", "0.333333|3.000000"},
      {"select a20 + b20, a20 - b20 from nt", "4.0000000000000000000|-2.0000000000000000000"},
      {"select s * s, s / s, s + i, i / s from nt", "1.5625|1.00000000|8.25|5.600000"},
      {"select a2 * i, a20 * s, a2 * m from nt", "10.50|1.2500000000000000|3.7500"},
      {"select convert(numeric(38,10), 12345678901234567890.5) * convert(numeric(38,10), 2)",
       "24691357802469135781.000000"},
      {"select convert(numeric(38,0), 99999999999999999999999999999999999999) * 10", "error 247: Arithmetic overflow error for type numeric(38,0)."},
      {"select 1.5 * 2.5, 1 / 3.0, 2.50 * 2", "3.75|0.333333|5.00"},
  });
  // The types, as the client is told them.
  Recorded r = run("select a2 * b2, a2 / b2, a20 / b20, a2 + b2 from nt where 1 = 0");
  // The where clause lets no row through, but the column formats are still sent, so the types can
  // be checked without values.
  ASSERT_EQ(r.formats.size(), 1u);
  // Precision and scale in select list order. The sum keeps scale 2, because its operands have
  // fewer than six digits to begin with.
  const std::pair<int, int> want[] = {{38, 4}, {38, 6}, {38, 6}, {38, 2}};
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(r.formats[0][k].type.precision, want[k].first) << k;
    EXPECT_EQ(r.formats[0][k].type.scale, want[k].second) << k;
  }
}

// 99.5 has three digits but rounds to 100.0, which needs four, so the result type must have room
// for the carry, even when the operand already has precision 38. The scale stays: 9.96 rounded to
// one place reads 10.00. A negative place rounds left of the point, 123 to 120.
TEST_F(ResultsTest, RoundingThatCarriesADigitFits) {
  checkAll({
      {"select round(99.5, 0), ceiling(9.5), floor(-9.5), round(9.96, 1)", "100.0|10.0|-10.0|10.00"},
      {"select round(-99.5, 0), round(999.99, 1), ceiling(-9.5), floor(9.5)", "-100.0|1000.00|-9.0|9.0"},
      {"select round(convert(numeric(38,1), 99.5), 0)", "100.0"},
      {"select round(123, -1), ceiling(5), floor(5)", "120|5|5"},
  });
}

// The value past an identity column's range fails and stores nothing.
TEST_F(ResultsTest, IdentityValuesStopAtTheirTypesRange) {
  struct Range {
    const char* type;
    const char* last;
  } ranges[] = {{"tinyint", "255"}, {"smallint", "32767"}, {"int", "2147483647"}, {"numeric(3,0)", "999"}};
  for (const Range& r : ranges) {
    // The brackets and comma of numeric(3,0) cannot stand in a plain table name, so that table
    // becomes id_num.
    std::string t = std::string("id_") + (r.type[0] == 'n' ? "num" : r.type);
    // Stores the value one below the last by hand, such as 254 for tinyint, so that the next
    // generated value is the last of the range and no long run of inserts is needed.
    ASSERT_EQ(error("create table " + t + " (k " + r.type + " identity, v int) "
                    "set identity_insert " + t + " on "
                    "insert " + t + " (k, v) values (" + r.last + " - 1, 0) "
                    "set identity_insert " + t + " off"),
              0)
        << r.type;
    EXPECT_EQ(error("insert " + t + " (v) values (1)"), 0) << r.type;
    EXPECT_EQ(error("insert " + t + " (v) values (2)"), 8115) << r.type;
    // An INSERT from a SELECT takes its identity values under the same limit.
    EXPECT_EQ(error("insert " + t + " (v) select 3 union all select 4"), 8115) << r.type;
    // Two rows are left, the one set by hand and the one that took the last value, so neither
    // failing insert stored anything.
    EXPECT_EQ(rows("select max(k), count(*) from " + t), std::string(r.last) + "|2") << r.type;
  }
}

// The length counts from the given start even when that lies before position 1. Start -1 with
// length 3 covers -1, 0 and 1, so just the a comes back; -10 with 12 also ends at 1.
TEST_F(ResultsTest, SubstringCountsPositionsBeforeTheFirstCharacter) {
  // The added '|' tells an empty string from NULL: past the end gives an empty string, so ef is
  // followed by the separator and the bar. A negative length gives NULL. Binary values count bytes
  // by the same rule.
  checkAll({
      {"select substring('abcdef', -1, 3), substring('abcdef', -10, 12), substring('abcdef', 0, 2)",
       "a|a|a"},
      {"select substring('abcdef', 2, 3), substring('abcdef', 5, 10), substring('abcdef', 7, 1) + '|'",
       "bcd|ef||"},
      {"select substring('abcdef', 1, -1), substring('abcdef', -3, 3) + '|', substring(NULL, 1, 1)",
       "NULL|||NULL"},
      {"select substring(0x010203, -1, 3), substring(0x010203, 2, 5)", "0x01|0x0203"},
  });
}

// No row gives NULL and two rows give error 512, in the select list and in a comparison alike. The
// last case refers to the outer row through o.k, so the inner select finds one row for each outer
// one.
TEST_F(ResultsTest, AScalarSubqueryGivesOneRowOrFails) {
  ASSERT_EQ(error("create table sq (k int, v int) insert sq values (1, 10) insert sq values (2, 20)"), 0);
  checkAll({
      {"select (select v from sq where k = 1)", "10"},
      {"select (select v from sq where k = 3)", "NULL"},
      {"select k from sq where v = (select max(v) from sq)", "2"},
      {"select (select v from sq)",
       "error 512: Subquery returned more than 1 value. This is not permitted when the subquery is "
       "used as an expression."},
      {"select k from sq where v = (select v from sq)",
       "error 512: Subquery returned more than 1 value. This is not permitted when the subquery is "
       "used as an expression."},
      {"select k, (select v from sq i where i.k = o.k) from sq o", "1|10;2|20"},
  });
}

// The row with 1 is stored twice, so DISTINCT must count it once: sum(distinct i) is 1 + 2 = 3,
// while sum(i) is 4. The average of integers keeps its fraction, 3 / 2 = 1.500000, and money stays
// at four digits.
TEST_F(ResultsTest, DistinctSumAndAverageOfEveryNumberType) {
  ASSERT_EQ(error("create table ds (i int, n numeric(10,2), m money, f float) "
                  "insert ds values (1, 1.50, $1, 1) insert ds values (1, 1.50, $1, 1) "
                  "insert ds values (2, 2.25, $3, 2)"),
            0);
  checkAll({
      {"select sum(distinct i), avg(distinct i), sum(i) from ds", "3|1.500000|4"},
      {"select sum(distinct n), avg(distinct n), sum(distinct m), avg(distinct m) from ds",
       "3.75|1.875000|4.0000|2.0000"},
      {"select sum(distinct f), count(distinct i) from ds", "3|2"},
  });
}

// Text to int takes a sign and blanks around the number but no decimal point or exponent, which
// numeric and float do accept. 256 is a readable number beyond tinyint, so it gives 247 and not
// 257. An hour alone falls on 1900-01-01, and 12 am is midnight.
TEST_F(ResultsTest, ConversionsOfTextAndTheirMessages) {
  checkAll({
      {"select convert(int, '2.5')", "error 257: The value '2.5' cannot be converted to int."},
      {"select convert(int, '1e3')", "error 257: The value '1e3' cannot be converted to int."},
      {"select convert(int, ' 42 '), convert(int, '-7'), convert(numeric(5,1), '2.5'), convert(float, '1e3')",
       "42|-7|2.5|1000"},
      {"select convert(tinyint, 256)", "error 247: Arithmetic overflow during conversion to tinyint."},
      {"select convert(datetime, '4PM'), convert(datetime, '10AM'), convert(datetime, '12 am')",
       "1900-01-01 16:00:00.000|1900-01-01 10:00:00.000|1900-01-01 00:00:00.000"},
      {"select convert(datetime, '13PM')", "error 257: The value '13PM' cannot be converted to datetime."},
  });
}

// A grouped query gives no value from an arbitrary row of a group.
TEST_F(ResultsTest, AGroupedSelectListHoldsGroupsAndAggregatesOnly) {
  // Group 1 holds v 10 and 20, so a bare v has no single value there.
  ASSERT_EQ(error("create table gt (k int, v int, w int) insert gt values (1, 10, 5) "
                  "insert gt values (1, 20, 6) insert gt values (2, 30, 7)"),
            0);
  // Expected wherever v stands outside an aggregate, also with no GROUP BY at all, where count(*)
  // makes the whole table one group. Expressions built from a grouped column pass: k * 10 + 1
  // gives 11 and 21.
  const std::string notGrouped = "error 8120: Column 'gt.v' is invalid in the select list because it is "
                                 "not contained in either an aggregate function or the GROUP BY clause.";
  checkAll({
      {"select k, sum(v) from gt group by k order by k", "1|30;2|30"},
      {"select k + 1, count(*) from gt group by k + 1 order by 1", "2|2;3|1"},
      {"select k * 10 + 1, max(v) - min(v) from gt group by k order by 1", "11|10;21|0"},
      {"select count(*), sum(v) from gt", "3|60"},
      {"select k, (select count(*) from gt) from gt group by k order by k", "1|3;2|3"},
      {"select k, v from gt group by k", notGrouped},
      {"select v, count(*) from gt", notGrouped},
      {"select k, v + sum(w) from gt group by k", notGrouped},
      {"select * from gt group by k",
       "error 8120: Column 'gt.v' is invalid in the select list because it is not contained in either "
       "an aggregate function or the GROUP BY clause."},
      {"select k, v, w from gt group by k, v, w order by v", "1|10|5;1|20|6;2|30|7"},
  });
}

// Unique keys hold once a statement is done, not after each of its rows.
TEST_F(ResultsTest, UniqueKeysAreCheckedPerStatement) {
  ASSERT_EQ(error("create table pk (k int primary key, v varchar(5)) "
                  "insert pk values (1, 'a') insert pk values (2, 'b') insert pk values (5, 'e') "
                  "create table ik (id int identity, c int, d int) create unique index ik_c on ik (c) "
                  "insert ik (c, d) values (10, 1) insert ik (c, d) values (11, 2)"),
            0);
  // The steps build on each other, so the rows after one step are the start of the next. The first
  // moves 1 to 2 while 2 is still taken, which a check after each row would refuse. A step that
  // fails with 2601 leaves the table unchanged. The last maps 1, 2, 4 to 4, 3, 1, so keys change
  // places within one statement.
  struct Step {
    const char* sql;
    int32_t error;
    const char* rows;  // the table afterwards
  } steps[] = {
      {"update pk set k = k + 1 where k < 5", 0, "2|a;3|b;5|e"},
      {"update pk set k = k - 1", 0, "1|a;2|b;4|e"},
      {"update pk set k = 4 where k = 1", 2601, "1|a;2|b;4|e"},
      {"update pk set k = 2", 2601, "1|a;2|b;4|e"},
      {"update pk set k = 5 - k, v = v + 'x'", 0, "1|ex;3|bx;4|ax"},
  };
  for (const Step& st : steps) {
    EXPECT_EQ(error(st.sql), st.error) << st.sql;
    EXPECT_EQ(rows("select k, v from pk order by k"), st.rows) << st.sql;
  }
  // The same rule for a separate unique index: 10 becomes 11 while another row still holds 11.
  EXPECT_EQ(error("update ik set c = c + 1"), 0);
  // @@rowcount still holds the 2 rows of the update, so no other statement may come between these
  // two lines.
  EXPECT_EQ(rows("select id, c, d, @@rowcount from ik order by id"), "1|11|1|2;2|12|2|2");
  // The rollback has to bring back the key values as well as the rows: 1, 3, 4 become 2, 4, 5 and
  // return.
  EXPECT_EQ(error("begin tran update pk set k = k + 1 rollback tran"), 0);
  EXPECT_EQ(rows("select k from pk order by k"), "1;3;4");
}

// Styles 1 to 5 and 10 to 12 give a two-digit year, and the same number plus 100 gives all four
// digits. Styles 0, 8 and 9 read the same with or without the 100. A one-digit day or hour is
// padded with a blank in the styles that name the month.
TEST_F(ResultsTest, ConvertStylesOfDates) {
  const std::string d = "convert(datetime, '2001-02-03 16:05:06.123')";
  struct Style {
    int style;
    const char* text;
  } styles[] = {
      {0, "Feb  3 2001  4:05PM"},   {100, "Feb  3 2001  4:05PM"},   {1, "02/03/01"},
      {101, "02/03/2001"},          {2, "01.02.03"},                {102, "2001.02.03"},
      {3, "03/02/01"},              {103, "03/02/2001"},            {4, "03.02.01"},
      {104, "03.02.2001"},          {5, "03-02-01"},                {105, "03-02-2001"},
      {8, "16:05:06"},              {108, "16:05:06"},              {9, "Feb  3 2001  4:05:06:123PM"},
      {109, "Feb  3 2001  4:05:06:123PM"}, {10, "02-03-01"},        {110, "02-03-2001"},
      {11, "01/02/03"},             {111, "2001/02/03"},            {12, "010203"},
      {112, "20010203"},
  };
  ASSERT_EQ(error("create table cs (d datetime, s smalldatetime) insert cs values (" + d + ", '2001-02-03 16:05')"), 0);
  // Each style is applied to an expression and to a stored column, and both must give the same
  // text.
  for (const Style& st : styles) {
    std::string n = std::to_string(st.style);
    EXPECT_EQ(rows("select convert(varchar(30), " + d + ", " + n + ")"), st.text) << n;
    EXPECT_EQ(rows("select convert(varchar(30), d, " + n + ") from cs"), st.text) << n;
  }
  // char(8) holds 20010203 exactly, so the bar follows at once, while varchar(5) cuts 2001/02/03
  // to 2001/. An unknown style fails with 281 for a date, but a style has no effect on text going
  // to int, and NULL stays NULL.
  checkAll({
      {"select convert(char(8), s, 112) + '|', convert(varchar(5), d, 111) from cs", "20010203||2001/"},
      {"select convert(varchar(30), d, 6) from cs",
       "error 281: 6 is not a valid style number when converting to varchar(30)."},
      {"select convert(varchar(30), d, 999) from cs",
       "error 281: 999 is not a valid style number when converting to varchar(30)."},
      {"select convert(int, '12', 101), convert(varchar(10), NULL, 112)", "12|NULL"},
  });
}

// A unique index treats NULL as a value: one NULL per key.
TEST_F(ResultsTest, AUniqueIndexTakesOneNullPerKey) {
  // a is unique by itself, while un_ab covers k and b together, so an insert can fail on either
  // key.
  ASSERT_EQ(error("create table un (k int, a int null, b varchar(5) null, unique (a)) "
                  "create unique index un_ab on un (k, b)"),
            0);
  // The order matters, because each step meets the rows the earlier ones stored. Dropping un_ab
  // lets a second (1, NULL) in, and that pair is what makes un_kb fail at the end.
  struct Step {
    const char* sql;
    int32_t error;
  } steps[] = {
      {"insert un values (1, NULL, NULL)", 0},
      {"insert un values (2, NULL, 'x')", 2601},           // a second NULL in a
      {"insert un values (2, 5, NULL)", 0},                 // (2, NULL) is a new key of un_ab
      {"insert un values (1, 6, NULL)", 2601},             // (1, NULL) again
      {"insert un values (1, 7, 'b')", 0},
      {"update un set b = NULL where a = 7", 2601},        // becomes (1, NULL)
      {"update un set b = 'c ' where a = 7", 0},
      {"update un set a = NULL where a = 5", 2601},
      {"update un set k = k where a is NULL", 0},           // the row itself is no duplicate
      {"drop index un.un_ab insert un values (1, 8, NULL)", 0},
      {"create unique index un_kb on un (k, b)", 1505},
  };
  for (const Step& st : steps) EXPECT_EQ(error(st.sql), st.error) << st.sql;
  // Four inserts succeeded, and count(a) passes over the one row whose a is NULL.
  EXPECT_EQ(rows("select count(*), count(a) from un"), "4|3");
  ASSERT_EQ(error("create table un2 (v int null) insert un2 values (NULL) insert un2 values (NULL)"), 0);
  // The two NULLs were stored before there was an index, so building it finds the duplicate and
  // gives 1505, where a row change gives 2601.
  EXPECT_EQ(error("create unique index un2_v on un2 (v)"), 1505);
}

// One rule for each thing wherever it is met: keys of long values, values
// longer than where they go.
TEST_F(ResultsTest, TheSameRuleWhereverItIsMet) {
  // This local Case holds an error number and hides the file's Case, which holds rows, so checkAll
  // cannot take these. The cases run in order: lp has to be created before it is called.
  struct Case {
    const char* sql;
    int32_t error;
  } cases[] = {
      {"create table lk1 (t text primary key)", 1919},
      {"create table lk2 (t text, unique (t))", 1919},
      {"create table lk3 (k int, t text null) create index lk3_t on lk3 (t)", 1919},
      {"declare @v varchar(3) select @v = 'abcd'", 8152},
      {"declare @v varchar(3) set @v = 'abcd'", 8152},
      {"declare @v char(5) set @v = 'ab' select @v + '|'", 0},
      {"create procedure lp @p varchar(3) as select @p", 0},
      {"exec lp 'abcd'", 8152},
      {"drop database master", 3708},
  };
  for (const Case& c : cases) EXPECT_EQ(error(c.sql), c.error) << c.sql;
  // lk3 is left out because its CREATE TABLE is a statement of its own that comes before the
  // failing index.
  EXPECT_EQ(rows("select count(*) from vrn_objects where name in ('lk1', 'lk2')"), "0");
  // A char(5) variable pads ab with three blanks, which the bar makes visible.
  EXPECT_EQ(rows("declare @v char(5) set @v = 'ab' select @v + '|'"), "ab   |");
}

} // namespace
} // namespace kes::test
