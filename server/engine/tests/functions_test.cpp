// The character and mathematical functions the driver's escapes expand to
// (str, stuff, patindex, reverse, charindex with a start, space,
// char_length, replicate, and the float functions), each with its edges.
#include <gtest/gtest.h>

#include <string>

#include "server/engine/tests/enginefixture.h"

namespace kes::test {
namespace {

// Each case is a batch whose single row is compared as text, the columns joined by "|". Many
// queries append '|' themselves, so that leading and trailing blanks show: str(7) + '|' is ten
// characters wide and then the bar.
TEST_F(EngineTest, CharacterFunctionsAndTheirEdges) {
  // The cases that read ft use n = 3, which picks the first row only, because n is NULL in the
  // second. Its v keeps two trailing blanks, so char_length(v) is 4 and reverse(v) starts with
  // blanks, while char_length(c) is 2 without the padding of char(6).
  ASSERT_EQ(error("create table ft (c char(6), v varchar(10) null, n int null) "
                  "insert ft values ('ab', 'ab  ', 3) insert ft values ('x', NULL, NULL)"),
            0);
  struct Case {
    // Some results worked out: str(123.456, 5, 2) has no room for two decimals in five characters
    // and gives 123.5, while str(123456, 3) can't hold the whole part and gives ***.
    // stuff('abcdef', 2, 3, 'XY') takes out "bcd" and gives aXYef; a length past the end, as in
    // stuff('abc', 3, 9, 'Z'), just cuts the rest.
    std::string sql, want;
  } cases[] = {
      {"select str(123.456, 8, 2) + '|', str(-2.5), str(7) + '|'", "  123.46||        -3|         7|"},
      {"select str(123.456, 5, 2), str(123456, 3), str(1.5, 1), str(0.5, 3, 1)", "123.5|***|2|0.5"},
      {"select str(1e300, 6), str(NULL), str(2, 0), str(2, 5, -1)", "******|NULL|NULL|NULL"},
      {"select str(convert(float, 2.25), 6, 1), str($12.345, 8, 2)", "   2.3|   12.35"},
      {"select stuff('abcdef', 2, 3, 'XY'), stuff('abc', 3, 9, 'Z'), stuff('abc', 1, 0, '>')",
       "aXYef|abZ|>abc"},
      {"select stuff('abc', 0, 1, 'x'), stuff('abc', 4, 1, 'x'), stuff('abc', 1, -1, 'x'), stuff('abc', 2, 1, NULL)",
       "NULL|NULL|NULL|ac"},
      {"select patindex('%cd%', 'abcdef'), patindex('%c_e%', 'abcdef'), patindex('ab%', 'abc'), patindex('b%', 'abc')",
       "3|3|1|0"},
      {"select patindex('%[0-9]%', 'ab7c'), patindex('%z%', 'abc'), patindex('%f', 'abcdef'), patindex(NULL, 'a')",
       "3|0|6|NULL"},
      {"select reverse('abc'), reverse('a') + '|', reverse(NULL), reverse(v) + '|' from ft where n = 3",
       "cba|a||NULL|  ba|"},
      {"select charindex('c', 'abcabc'), charindex('c', 'abcabc', 4), charindex('c', 'abcabc', -5), charindex('z', 'abc')",
       "3|6|3|0"},
      {"select charindex('', 'abc'), charindex('c', 'abc', 9), charindex(NULL, 'abc'), charindex('bc', 'abc', 2)",
       "0|0|NULL|2"},
      {"select char_length(c), char_length(v), char_length('abc  '), len('abc  ') from ft where n = 3",
       "2|4|5|3"},
      {"select space(3) + '|', space(0) + '|', space(-1), datalength(replicate('ab', 200))", "   ||||NULL|400"},
      {"select datalength(space(300)), replicate('x', 0) + '|', replicate(NULL, 2)", "300|||NULL"},
      {"select replicate('abc', 100000000)", "error 8152: String or binary data would be truncated."},
  };
  for (const Case& c : cases) EXPECT_EQ(rows(c.sql), c.want) << c.sql;
}

// Arguments outside a function's domain must end in error 3622, which rows returns as text, while
// NULL arguments give NULL without an error.
TEST_F(EngineTest, MathFunctionsAndTheirDomains) {
  struct Case {
    // Results that may be off in the last digits are rounded to six places in the SQL, so that the
    // text comparison holds: atan(1) * 4 becomes 3.141593.
    std::string sql, want;
  } cases[] = {
      {"select abs(-2.5), abs(3), sign(-2.5), sign(0), sign(4.0E0)", "2.5|3|-1|0|1"},
      {"select power(2, 10), power(2.0E0, -1), sqrt(2.25), exp(0), log(exp(1))", "1024|0.5|1.5|1|1"},
      {"select log10(1000), round(pi(), 5), degrees(pi()), radians(180.0E0) - pi()", "3|3.14159|180|0"},
      {"select round(sin(pi() / 2), 6), round(cos(0), 6), round(tan(pi() / 4), 6), round(cot(pi() / 4), 6)",
       "1|1|1|1"},
      {"select round(asin(1), 6), acos(1), round(atan(1) * 4, 6), round(atn2(1, 1) * 4, 6)",
       "1.570796|0|3.141593|3.141593"},
      {"select sqrt(-1)", "error 3622: A domain error occurred."},
      {"select log(0)", "error 3622: A domain error occurred."},
      {"select acos(2)", "error 3622: A domain error occurred."},
      {"select sqrt(NULL), power(NULL, 2), abs(NULL)", "NULL|NULL|NULL"},
      {"select rand(7) = rand(7), rand() between 0 and 1", "1|1"},
  };
  // The cases run one after another as separate batches on the same session.
  for (const Case& c : cases) EXPECT_EQ(rows(c.sql), c.want) << c.sql;
  // RAND(seed) starts the sequence again: the same seed, the same values.
  EXPECT_EQ(rows("select rand(42)"), rows("select rand(42)"));
}

} // namespace
} // namespace kes::test
