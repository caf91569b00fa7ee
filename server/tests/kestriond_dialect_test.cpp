// The server dialect end to end: the texts the driver and bulk copy write
// (escape expansions, substituted literals, system-table queries), run on a
// real kestriond through the client library, against expected values.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "server/tests/serverfixture.h"

namespace kes::test {
namespace {

// Sends SQL batches to one running server and compares each reply, flattened to text, with
// expected text. Columns are joined by "|", rows by ";", a null reads NULL and binary shows as hex
// digits. Single-statement expectations go through check(), while the outer join and default tests
// keep their replies to compare or reuse them. One server, one connection and one set of tables
// serve the whole suite, so a table or session option left by one case is seen by the cases after
// it.
struct Case {
  std::string sql;
  std::string want;  // rows as Reply::rows gives them, or "error N"
};

class Dialect : public ::testing::Test {
 protected:
  // Runs once, before the first test. The server has to be up before the client connects, and the
  // tables need the connection, so the order is fixed. A failed ASSERT returns at once and leaves
  // the later steps undone.
  static void SetUpTestSuite() {
    server_ = new KestriondProcess;
    ASSERT_TRUE(server_->start(testPlace().data));
    client_ = new Client;
    ASSERT_TRUE(client_->connect("sa", kAdminPassword));
    // The rows are picked for their edge cases. In oa, x = 10 meets two ob rows, x = 20 meets none
    // and x = NULL can meet none, so a left join of the two gives four rows. In blanks, 'ab' and
    // 'ab  ' fill the same char(5), and the unique index on v tests whether trailing blanks tell
    // keys apart. Changing a row here changes expected texts in several tests.
    Reply r = client_->run(
        "create table oa (k int, x int null, z int null) "
        "create table ob (y int, w varchar(10) null) "
        "create table oc (v int, u varchar(10) null) "
        "insert oa values (1, 10, 1) insert oa values (2, 20, 1) insert oa values (3, NULL, 2) "
        "insert ob values (10, 'b10') insert ob values (30, 'b30') insert ob values (10, 'b10x') "
        "insert oc values (10, 'c10') insert oc values (99, 'c99') "
        "create table dates (k int, d datetime) "
        "insert dates values (1, '20010203 04:05:06:123PM') "
        "create table blanks (k int, c char(5) null, v varchar(5) null) "
        "create unique index blanks_v on blanks (v) "
        "insert blanks values (1, 'ab', 'ab') insert blanks values (2, 'ab  ', 'cd ') "
        "create table nulls (k int, v int null) "
        "insert nulls values (1, 5) insert nulls values (2, NULL) insert nulls values (3, -7)");
    // The whole setup is one batch, so an empty error list stands for all the tables and rows
    // above.
    ASSERT_EQ(r.errors(), (std::vector<int32_t>{}));
  }
  // The client goes before the server it is connected to.
  static void TearDownTestSuite() {
    delete client_;
    client_ = nullptr;
    delete server_;
    server_ = nullptr;
  }

  // Runs every case and compares; one failing case names its text.
  static void check(const std::vector<Case>& cases) {
    // Cases run in the order listed, on the same connection, and some depend on it: a table
    // created in one case is queried by the next ones, and a SET option stays in force.
    for (const Case& c : cases) {
      Reply r = client_->run(c.sql);
      std::string got;
      // An error outranks rows, and only the first number counts. A select that yields two good
      // columns and then divides by zero is therefore expected as "error 8134" alone. A reply with
      // neither errors nor rows gives an empty string.
      if (!r.errors().empty()) got = "error " + std::to_string(r.errors().front());
      else got = r.rows();
      // ADD_FAILURE is not fatal, so the remaining cases still run after a mismatch.
      if (got != c.want) ADD_FAILURE() << c.sql << "\n  got:  " << got << "\n  want: " << c.want;
    }
  }

  // Static because GoogleTest builds a new fixture object for each test, while the process and
  // connection must outlive them all.
  static KestriondProcess* server_;
  static Client* client_;
};

KestriondProcess* Dialect::server_ = nullptr;
Client* Dialect::client_ = nullptr;

// Conversions to exact decimals round (1.23456 at scale 4 gives 1.2346), but conversions to int
// cut toward zero (42.9 gives 42, -42.9 gives -42). The "|" added to the char case makes its
// trailing blanks visible. In numeric(38,4) four of the 38 digits belong to the fraction, so a
// value of 38 nines overflows. A datetime cannot precede 1753, so a well-formed 1752 date is an
// overflow, not a syntax error.
TEST_F(Dialect, ConvertToEveryTargetTheClientWrites) {
  check({
      {"select CONVERT(char,12)+'|'", "12                            |"},
      {"select CONVERT(varchar,12.5)", "12.5"},
      {"select CONVERT(text,'abc')", "abc"},
      {"select CONVERT(numeric(38,4),1.23456)", "1.2346"},
      {"select CONVERT(decimal(38,4),'-2.5')", "-2.5000"},
      {"select CONVERT(money,'12.345678')", "12.3457"},
      {"select CONVERT(int,'42'), CONVERT(int,42.9), CONVERT(int,-42.9)", "42|42|-42"},
      {"select CONVERT(smallint,-32768), CONVERT(tinyint,255)", "-32768|255"},
      {"select CONVERT(bit,5), CONVERT(bit,0)", "1|0"},
      {"select CONVERT(float,'1.5E2'), CONVERT(real,0.25)", "150|0.25"},
      {"select CONVERT(varchar,CONVERT(datetime,'20010203'))", "Feb  3 2001 12:00AM"},
      {"select CONVERT(varbinary,'AB'), CONVERT(binary(3),0x01)", "4142|010000"},
      {"select datalength(CONVERT(image,0xABCD))", "2"},
      {"select x = convert(int null, NULL), y = convert(float null, 2)", "NULL|2"},
      {"select convert(datetime null, NULL), convert(money null, 3)", "NULL|3.0000"},
      {"select convert(varchar(255), 'v'), convert(varbinary(255), 0x0a)", "v|0a"},
      {"select convert(char(25), convert(datetime, '20011231 11:59PM'))",
       "Dec 31 2001 11:59PM      "},
      // Overflow (247) and impossible conversions (257).
      {"select CONVERT(tinyint,256)", "error 247"},
      {"select CONVERT(smallint,40000)", "error 247"},
      {"select CONVERT(int,'x')", "error 257"},
      {"select CONVERT(money,1e20)", "error 247"},
      {"select CONVERT(numeric(38,4),99999999999999999999999999999999999999)", "error 247"},
      {"select CONVERT(datetime,'17520101')", "error 247"},
      {"select CONVERT(datetime,'notadate')", "error 257"},
  });
}

// A datetime counts time in ticks of 1/300 second, so milliseconds come back rounded to a tick. 4
// ms is 1.2 ticks, stored as 1 and read as 3; 7 ms is 2.1 ticks, stored as 2 and read as 7. 998 ms
// is 299.4 ticks and reads 997, while 999 ms is 299.7 ticks, rounds up to 300 and becomes 0 of the
// next second. The equality case works because literal and stored value round to the same tick.
TEST_F(Dialect, DateLiteralsInEveryFormTheClientWrites) {
  check({
      {"select datepart(year,'20010203'), datepart(month,'20010203'), datepart(day,'20010203')",
       "2001|2|3"},
      {"select datepart(hour,'01:45:00PM'), datepart(minute,'01:45:00PM')", "13|45"},
      {"select datepart(hour,'12:10:00AM'), datepart(hour,'12:00:00PM')", "0|12"},
      {"select convert(varchar, convert(datetime, '20010203 04:05AM'))", "Feb  3 2001  4:05AM"},
      {"select datepart(millisecond, '20010203 04:05:06:123PM'), "
       "datepart(hour, '20010203 04:05:06:123PM')",
       "123|16"},
      {"select datepart(millisecond, '20010203 04:05:06:004AM'), "
       "datepart(millisecond, '20010203 04:05:06:007AM')",
       "3|7"},
      {"select datepart(year, '1753-1-1'), datepart(dy, '1753-1-1')", "1753|1"},
      {"select datepart(millisecond, '2001-02-03 04:05:06.123456'), "
       "datepart(second, '2001-02-03 04:05:06.5')",
       "123|6"},
      {"select datepart(millisecond, '2001-02-03 04:05:06.998'), "
       "datepart(millisecond, '2001-02-03 04:05:06.999')",
       "997|0"},
      {"select k from dates where d = '20010203 04:05:06:123PM'", "1"},
  });
}

// Weeks start on Sunday and week 1 holds January 1. In 2001 that was a Monday, so week 2 starts on
// January 7 and week 5 runs from January 28 to February 3. The day of the year is 31 + 3 = 34.
TEST_F(Dialect, DatePartAndDateNameForEveryWord) {
  // 2001-02-03 was a Saturday, in the 5th week of the year.
  const std::string d = "'20010203 16:05:06:123'";
  std::vector<Case> cases;
  // Each row holds a date part word, what DATEPART gives for it and what DATENAME gives. The two
  // results differ only for the month and the weekday, which have names. Some words appear in
  // capitals too, since their case must not matter.
  struct W {
    const char* word;
    const char* part;
    const char* name;
  } words[] = {{"year", "2001", "2001"},    {"yy", "2001", "2001"},
               {"quarter", "1", "1"},        {"qq", "1", "1"},
               {"month", "2", "February"},   {"mm", "2", "February"},
               {"dy", "34", "34"},           {"dayofyear", "34", "34"},
               {"day", "3", "3"},            {"dd", "3", "3"},
               {"week", "5", "5"},           {"wk", "5", "5"},
               {"weekday", "7", "Saturday"}, {"dw", "7", "Saturday"},
               {"hour", "16", "16"},         {"HOUR", "16", "16"},
               {"minute", "5", "5"},         {"MINUTE", "5", "5"},
               {"mi", "5", "5"},             {"second", "6", "6"},
               {"SECOND", "6", "6"},         {"ss", "6", "6"},
               {"millisecond", "123", "123"}, {"ms", "123", "123"}};
  for (const W& w : words) {
    cases.push_back({std::string("select DATEPART(") + w.word + "," + d + ")", w.part});
    cases.push_back({std::string("select DATENAME(") + w.word + "," + d + ")", w.name});
  }
  // A null date gives null from both functions, whereas an unknown part word is an error of the
  // statement.
  cases.push_back({"select DATEPART(day,NULL), DATENAME(month,NULL)", "NULL|NULL"});
  cases.push_back({"select DATEPART(fortnight,'20010203')", "error 155"});
  // Takes the date from a column instead of a literal; the fixture's dates table has a single row
  // on the same day.
  cases.push_back({"select DATENAME(weekday,d), DATENAME(month,d) from dates", "Saturday|February"});
  // The day after the Saturday above is a Sunday and counts as weekday 1, so the numbering wraps
  // there.
  cases.push_back({"select DATEPART(weekday,'20010204'), DATEPART(week,'20010101')", "1|1"});
  check(cases);
}

// DATEDIFF counts the boundaries crossed, not the time elapsed: 23:59 to 00:01 is one hour, and
// Saturday to Sunday is one week. DATEADD by months keeps the day where it can and otherwise takes
// the month's last day, so January 31 plus one month is February 28, or 29 in a leap year. Taking
// 3 ms from midnight steps back one tick and reads 997.
TEST_F(Dialect, DateDiffDateAddAndGetDate) {
  // The first case adds a constant to a difference of 90613 days: 90613 + 2361331 = 2451944. The
  // GETDATE() case needs the machine's clock to stand more than 9000 days after the start of 2001.
  check({
      {"select (DATEDIFF(DAY,'1753-1-1','20010203')+2361331)", "2451944"},
      {"select DATEDIFF(DAY,'1753-1-1','1753-1-1')+2361331", "2361331"},
      {"select datediff(year,'20001231','20010101'), datediff(month,'20010131','20010201')",
       "1|1"},
      {"select datediff(hour,'20010203 23:59','20010204 00:01'), "
       "datediff(minute,'20010203','20010202')",
       "1|-1440"},
      {"select datediff(week,'20010203','20010204'), datediff(second,'20010203','20010203 00:01')",
       "1|60"},
      {"select datediff(day, NULL, '20010203')", "NULL"},
      // Before 1900 the ticks are negative: boundaries still count alike.
      {"select datediff(hour,'18991231 23:59','19000101 00:01'), datediff(day,'18991231 23:59','19000101'), "
       "datepart(hour,'18991231 23:00'), datepart(weekday,'1753-1-1'), datepart(week,'17531231')",
       "1|1|23|2|53"},
      {"select convert(varchar, dateadd(day, 30, '20010203'))", "Mar  5 2001 12:00AM"},
      {"select convert(varchar, dateadd(month, 1, '20010131'))", "Feb 28 2001 12:00AM"},
      {"select convert(varchar, dateadd(month, 1, '20000131')), convert(varchar, dateadd(yy, -1, '20000229'))",
       "Feb 29 2000 12:00AM|Feb 28 1999 12:00AM"},
      {"select convert(varchar, dateadd(ms, 2, '20010203')), datepart(ms, dateadd(ms, -3, '20010203'))",
       "Feb  3 2001 12:00AM|997"},
      {"select convert(varchar, dateadd(day, -1, '1753-1-1'))", "error 247"},
      {"select convert(varchar, dateadd(year, 9000, '20010203'))", "error 247"},
      {"select 1 where datediff(day, '20010101', GETDATE()) > 9000", "1"},
      {"select ((DATEPART(HOUR,'20010203 01:02:03AM')*60+DATEPART(MINUTE,'20010203 01:02:03AM'))*60+"
       "DATEPART(SECOND,'20010203 01:02:03AM'))",
       "3723"},
  });
}

// Null and empty results must be told apart: REPLICATE with 0 gives an empty string, with -1 a
// null, and SUBSTRING starting past the end gives an empty string. In the SPACE case the first bar
// is data and the second separates columns. For SOUNDEX, an h between letters of the same code
// does not split them, so the s and c of Ashcraft count once (A261), while the vowel in Tymczak
// does split z and k (T522). DIFFERENCE counts equal positions: S530 and J520 share two.
TEST_F(Dialect, StringFunctionsWithNormalNullAndEdgeArguments) {
  // An empty result is an empty string, which travels as one blank.
  check({
      {"select LOWER('AbC'), LOWER(NULL), LOWER('')", "abc|NULL| "},
      {"select UPPER('aBc'), UPPER(NULL)", "ABC|NULL"},
      {"select DATALENGTH('ab '), DATALENGTH(NULL), DATALENGTH(0x0001)", "3|NULL|2"},
      {"select REPLICATE('ab',2), REPLICATE('ab',0), REPLICATE(NULL,2), REPLICATE('x',-1)",
       "abab| |NULL|NULL"},
      {"select ASCII('A'), ASCII(NULL), ASCII('')", "65|NULL|NULL"},
      {"select CHAR(65), CHAR(NULL), CHAR(256)", "A|NULL|NULL"},
      {"select SOUNDEX('Robert'), SOUNDEX('Rupert'), SOUNDEX('Tymczak'), SOUNDEX('Pfister')",
       "R163|R163|T522|P236"},
      {"select SOUNDEX('Ashcraft'), SOUNDEX('a'), SOUNDEX(NULL)", "A261|A000|NULL"},
      {"select DIFFERENCE('Robert','Rupert'), DIFFERENCE('Smith','Jones'), DIFFERENCE(NULL,'a')",
       "4|2|NULL"},
      {"select RIGHT('abcdef',2), RIGHT('ab',5), RIGHT(NULL,1)", "ef|ab|NULL"},
      {"select SPACE(3)+'|', SPACE(NULL), SPACE(-1)", "   ||NULL|NULL"},
      {"select SUBSTRING('abcdef',2,3), SUBSTRING('abc',1,10), SUBSTRING('abc',5,1), "
       "SUBSTRING(NULL,1,1)",
       "bcd|abc| |NULL"},
      {"select SUBSTRING('abcdef',1,3)", "abc"},
      {"select LTRIM('  a '), RTRIM(' a  ')+'|', LTRIM(NULL), LTRIM('   ')", "a | a||NULL| "},
      {"select ISNULL(NULL,'d'), ISNULL('v','d'), ISNULL(NULL,NULL)", "d|v|NULL"},
      {"select DB_NAME(), db_name(), USER_NAME(-1), SUSER_NAME()", "master|master|dbo|sa"},
      {"select 1 where object_id('oa') > 0 and object_id(\"nosuch\") is null", "1"},
  });
}

// CEILING, FLOOR and ROUND keep the scale of an exact argument, hence 2.0 and 1.30, and ROUND
// takes halves away from zero. ABS(-2147483648) overflows because int ends at 2147483647.
// Arguments outside a function's domain give 3622. Float results that are not exact are rounded in
// the query, so the expected text does not hang on the last digits. The remainder by zero fails
// its whole select, so the two good remainders are asked for again on their own.
TEST_F(Dialect, NumericFunctionsWithNormalNullAndEdgeArguments) {
  check({
      {"select ABS(-5), ABS(-2.50), ABS(NULL)", "5|2.50|NULL"},
      {"select ABS(-2147483648)", "error 247"},
      {"select CEILING(1.2), CEILING(-1.2), FLOOR(1.8), FLOOR(-1.2), CEILING(NULL)",
       "2.0|-1.0|1.0|-2.0|NULL"},
      {"select ROUND(1.25,1), ROUND(-1.25,1), ROUND(1234,-2), ROUND(NULL,1)", "1.30|-1.30|1200|NULL"},
      {"select POWER(2,10), SQRT(16), SQRT(NULL)", "1024|4|NULL"},
      {"select SQRT(-1)", "error 3622"},
      {"select EXP(0), LOG(1), LOG10(1000), LOG(NULL)", "1|0|3|NULL"},
      {"select LOG(0)", "error 3622"},
      {"select SIGN(-3), SIGN(0), SIGN(2.5), SIGN(NULL)", "-1|0|1|NULL"},
      {"select ROUND(PI(),5)", "3.14159"},
      {"select 1 where RAND() >= 0 and RAND() < 1 and RAND(7) = RAND(7)", "1"},
      {"select SIN(0), COS(0), TAN(0), ASIN(0), ACOS(1), ATAN(0)", "0|1|0|0|0|0"},
      {"select ROUND(ATN2(1,1),4), ROUND(COT(1),4), ATN2(NULL,1)", "0.7854|0.6421|NULL"},
      {"select DEGREES(PI()), ROUND(RADIANS(180.0),4), DEGREES(NULL)", "180|3.1416|NULL"},
      {"select ((7)%(3)), ((-7)%(3)), ((7)%(0))", "error 8134"},
      {"select ((7)%(3)), ((-7)%(3))", "1|-1"},
  });
}

// Concatenation treats a null operand as an empty string, so 'x' plus NULL stays x. The type of
// the operands sets the digits of a quotient: money keeps four decimals, while numeric(10,2)
// divided by an int, which counts as 10 digits, gets scale 2 + 10 + 1 = 13. Decimal literals are
// exact, so 0.1 + 0.2 equals 0.3 here. A remainder takes the sign of the dividend.
TEST_F(Dialect, ConcatenationAndExactArithmetic) {
  check({
      {"select (('ab')+('cd')), ((NULL)+('x')), (('x')+(NULL))", "abcd|x|x"},
      {"select w + '!' from ob where y = 30", "b30!"},
      {"select ((w)+(NULL)) from ob where y = 30", "b30"},
      {"select 1 + 2, 1 + 2.5, $1.25 + 1, 2147483647 + 0", "3|3.5|2.2500|2147483647"},
      {"select 2147483647 + 1", "error 247"},
      {"select -2147483648 - 1", "error 247"},
      {"select $922337203685477.5807 + $0.0001", "error 247"},
      {"select convert(money,1) / 3, convert(numeric(10,2),1) / 3", "0.3333|0.3333333333333"},
      {"select 99999999999999999999999999999999999999 + 1", "error 247"},
      {"select 1 where 0.1 + 0.2 = 0.3", "1"},
      {"select 1/0", "error 8134"},
      {"select 10 % 4, -10 % 4", "2|-2"},
  });
}

// An odd number of hex digits is completed with a zero in front, so 0x1 is the byte 01, and 0x
// without digits is one zero byte. A doubled quote inside a string stands for one quote. Names may
// contain $ and #.
TEST_F(Dialect, LiteralsOfBinaryNumbersStringsAndNames) {
  std::string hex300;
  // Gives 600 digits for 300 bytes, more than a 255-byte binary could hold. Dropping the first
  // digit below leaves 599, which again makes 300 bytes once the first byte is completed.
  for (int k = 0; k < 300; ++k) hex300 += "ab";
  check({
      {"select 0x1, datalength(0x1), 0xff, datalength(0xFF00)", "01|1|ff|2"},
      {"select datalength(0x" + hex300 + ")", "300"},
      {"select datalength(0x" + hex300.substr(1) + ")", "300"},
      {"select 0x" + hex300, hex300},
      {"select 0x, datalength(0x)", "00|1"},
      {"select 1.5E0 * 2, 0.1234567891E0, 1e3, -2.5e-1", "3|0.1234567891|1000|-0.25"},
      {"select 'it''s', '''', 'a''''b'", "it's|'|a''b"},
      {"select \"dq\"", "dq"},
      {"create table t$x#1 (a$b int, c#d int) insert t$x#1 values (1, 2) select a$b, c#d from t$x#1",
       "1|2"},
  });
}

// The star stands on the side whose rows are all kept: *= keeps the left table, =* the right one.
// Where a condition goes decides which rows survive. ob.w *= 'b10' is part of the join, so oa rows
// 2 and 3 stay with nulls, while a plain oa.z = 1 filters after the join and drops row 3.
// Comparing two forms shows only that they agree, so the last line also pins the actual rows: x =
// 10 matches twice, and rows 2 and 3 get NULL.
TEST_F(Dialect, OuterJoinsMatchTheirLeftJoinForms) {
  struct Pair {
    const char* starEqual;
    const char* leftJoin;
  } pairs[] = {
      {"SELECT oa.k, ob.w FROM  oa , ob  WHERE oa.x *= ob.y ORDER BY 1, 2",
       "SELECT oa.k, ob.w FROM oa LEFT JOIN ob ON oa.x = ob.y ORDER BY 1, 2"},
      {"SELECT oa.k, ob.w FROM  ob , oa  WHERE ob.y =* oa.x ORDER BY 1, 2",
       "SELECT oa.k, ob.w FROM oa LEFT JOIN ob ON oa.x = ob.y ORDER BY 1, 2"},
      // The escape's condition first, the application's WHERE after it.
      {"SELECT * FROM  oa , ob  WHERE oa.x *= ob.y AND ( oa.z = 1) ORDER BY 1, 4",
       "SELECT * FROM oa LEFT JOIN ob ON oa.x = ob.y WHERE oa.z = 1 ORDER BY 1, 4"},
      // A comparison with a constant belongs to the join.
      {"SELECT oa.k, ob.w FROM  oa , ob  WHERE oa.x *= ob.y AND ob.w *= 'b10' ORDER BY 1",
       "SELECT oa.k, ob.w FROM oa LEFT JOIN ob ON oa.x = ob.y AND ob.w = 'b10' ORDER BY 1"},
      // Nested: {oj oa LEFT OUTER JOIN {oj ob LEFT OUTER JOIN oc ON ob.y = oc.v} ON oa.x = ob.y}.
      {"SELECT oa.k, ob.w, oc.u FROM  oa , ob , oc  WHERE oa.x *= ob.y AND ( ob.y *= oc.v) "
       "ORDER BY 1, 2",
       "SELECT oa.k, ob.w, oc.u FROM oa LEFT JOIN ob ON oa.x = ob.y LEFT JOIN oc ON ob.y = oc.v "
       "ORDER BY 1, 2"},
      {"SELECT oa.k, oc.u FROM  oa , oc  WHERE oa.x =* oc.v ORDER BY 2",
       "SELECT oa.k, oc.u FROM oa RIGHT JOIN oc ON oa.x = oc.v ORDER BY 2"},
      // The WHERE ends at GROUP BY; aliases name the tables.
      {"SELECT a.k, count(b.y) FROM oa a, ob b WHERE a.x *= b.y GROUP BY a.k ORDER BY a.k",
       "SELECT a.k, count(b.y) FROM oa a LEFT JOIN ob b ON a.x = b.y GROUP BY a.k ORDER BY a.k"},
      {"SELECT oa.k FROM  oa , ob  WHERE oa.x *= ob.y UNION SELECT 9 ORDER BY 1",
       "SELECT oa.k FROM oa LEFT JOIN ob ON oa.x = ob.y UNION SELECT 9 ORDER BY 1"},
      // A table no outer join names keeps its place, also for "select *".
      {"SELECT * FROM  oa , oc , ob  WHERE oa.x *= ob.y AND oc.v = 10 ORDER BY 1, 6",
       "SELECT * FROM oa CROSS JOIN oc LEFT JOIN ob ON oa.x = ob.y WHERE oc.v = 10 ORDER BY 1, 6"},
      {"SELECT * FROM  ob , oa  WHERE oa.x *= ob.y ORDER BY 3, 1",
       "SELECT * FROM ob RIGHT JOIN oa ON oa.x = ob.y ORDER BY 3, 1"},
      // One inner table of two preserved ones takes both conditions.
      {"SELECT oa.k, oc.v, ob.w FROM  oa , oc , ob  WHERE oa.x *= ob.y AND oc.v *= ob.y "
       "ORDER BY 1, 2",
       "SELECT oa.k, oc.v, ob.w FROM oa CROSS JOIN oc LEFT JOIN ob ON oa.x = ob.y AND oc.v = ob.y "
       "ORDER BY 1, 2"},
      // Nested with the inner tables first: the joins are reordered.
      {"SELECT oa.k, ob.w, oc.u FROM  oc , ob , oa  WHERE oa.x *= ob.y AND ( ob.y *= oc.v) "
       "ORDER BY 1, 2",
       "SELECT oa.k, ob.w, oc.u FROM oa LEFT JOIN ob ON oa.x = ob.y LEFT JOIN oc ON ob.y = oc.v "
       "ORDER BY 1, 2"},
      // The WHERE ends at FOR, the cursor's clause.
      {"SELECT oa.k FROM  oa , ob  WHERE oa.x *= ob.y ORDER BY 1 FOR READ ONLY",
       "SELECT oa.k FROM oa LEFT JOIN ob ON oa.x = ob.y ORDER BY 1"},
      {"SELECT oa.k FROM  oa , ob  WHERE oa.x *= ob.y FOR UPDATE OF k",
       "SELECT oa.k FROM oa LEFT JOIN ob ON oa.x = ob.y"},
  };
  for (const Pair& p : pairs) {
    // The join form runs first as the reference. It must succeed, or two failed queries with no
    // rows would compare as equal.
    Reply want = client_->run(p.leftJoin);
    ASSERT_EQ(want.errors(), (std::vector<int32_t>{})) << p.leftJoin;
    Reply got = client_->run(p.starEqual);
    EXPECT_EQ(got.errors(), (std::vector<int32_t>{})) << p.starEqual;
    // Rows are compared as one text, so their order counts as well as their content.
    EXPECT_EQ(got.rows(), want.rows()) << p.starEqual;
  }
  // Outer terms that cannot become a join are refused.
  check({{"SELECT oa.k FROM oa, ob WHERE oa.x *= ob.y OR oa.k = 1", "error 102"},
         {"SELECT oa.k FROM oa, ob WHERE x *= ob.y", "error 102"}});
  // The fixture shows the preserved rows: k 3 has no match.
  EXPECT_EQ(client_->run(pairs[0].starEqual).rows(), "1|b10;1|b10x;2|NULL;3|NULL");
}

// Equality, DISTINCT, GROUP BY and unique keys ignore trailing blanks, while LIKE is
// case-sensitive and supports sets, ranges, negated sets and an escape character. Nulls sort below
// all values, so first ascending and last descending. An expected empty string means that no row
// came back.
TEST_F(Dialect, ComparisonRules) {
  // Order matters here. The insert of 'ab ' must be refused as a duplicate of 'ab', because the
  // two counts after it expect only the two original rows. With ansinull off, = NULL finds nulls
  // and <> NULL finds the rest; the setting belongs to the connection, and the last case turns it
  // on again.
  check({
      {"select k from blanks where c = 'ab' order by k", "1;2"},
      {"select k from blanks where v = 'cd' order by k", "2"},
      {"select k from blanks where c = v order by k", "1"},
      {"insert blanks values (3, 'x', 'ab ')", "error 2601"},
      {"select count(*) from (select distinct c from blanks) d", "1"},
      {"select count(*) from blanks group by c", "2"},
      {"select 1 where 'abc' like 'ABC'", ""},
      {"select 1 where 'abc' like 'a%' and 'abc' like '_b_' and 'abc' not like 'b%'", "1"},
      {"select 1 where 'b' like '[abc]' and 'd' not like '[abc]' and 'c' like '[a-c]' and "
       "'d' like '[^abc]'",
       "1"},
      {"select 1 where '50%' like '50!%' escape '!' and '50x' not like '50!%' escape '!'", "1"},
      {"select 1 where 'a_b' like 'a[_]b' and 'axb' not like 'a[_]b'", "1"},
      {"select 1 where NULL like '%'", ""},
      {"select k from nulls order by v", "3;1;2"},
      {"select k from nulls order by v desc", "2;1;3"},
      {"set ansinull off select k from nulls where v = NULL", "2"},
      {"set ansinull off select k from nulls where v <> NULL order by k", "1;3"},
      {"set ansinull on select k from nulls where v = NULL", ""},
  });
}

TEST_F(Dialect, TextsOfTheDriversEscapeExpansion) {
  // What the driver writes for {t ...}, {d ...}, {ts ...}, {b ...} and the
  // functions, read back by parts.
  auto parts = [](const std::string& lit) {
    // Repeats the literal in seven DATEPART calls, so one row shows the fields from year to
    // millisecond. A literal with only a time gets the date 1900-01-01, hence "1900|1|1|13|45|0|0"
    // for '01:45:00PM'.
    return "select datepart(yy," + lit + "), datepart(mm," + lit + "), datepart(dd," + lit +
           "), datepart(hh," + lit + "), datepart(mi," + lit + "), datepart(ss," + lit +
           "), datepart(ms," + lit + ")";
  };
  // Millisecond values are again those of the nearest tick: 500 is exactly 150 ticks and comes
  // back unchanged, 4 comes back as 3. The GETDATE() text changes with each run, so a LIKE pattern
  // checks only its shape. The seconds of the day for 23:59:59 are (23*60 + 59)*60 + 59 = 86399.
  check({
      {parts("'01:45:00PM'"), "1900|1|1|13|45|0|0"},
      {parts("'12:10:00AM'"), "1900|1|1|0|10|0|0"},
      {parts("'12:00:00PM'"), "1900|1|1|12|0|0|0"},
      {parts("'20010203'"), "2001|2|3|0|0|0|0"},
      {parts("'20010203 04:05:06AM'"), "2001|2|3|4|5|6|0"},
      {parts("'20010203 04:05:06:123AM'"), "2001|2|3|4|5|6|123"},
      {parts("'20010203 04:05:06:500AM'"), "2001|2|3|4|5|6|500"},
      {parts("'20010203 04:05:06:004AM'"), "2001|2|3|4|5|6|3"},
      {parts("'20010203 04:05:06:007PM'"), "2001|2|3|16|5|6|7"},
      {parts("'20010203 04:05AM'"), "2001|2|3|4|5|0|0"},
      {parts("'2001-02-03 04:05:06.123'"), "2001|2|3|4|5|6|123"},
      {parts("'2001-02-03'"), "2001|2|3|0|0|0|0"},
      {parts("'04:05:06'"), "1900|1|1|4|5|6|0"},
      {"select CONVERT(varchar,12), CONVERT(money,1.5), CONVERT(decimal(38,4),2)", "12|1.5000|2.0000"},
      {"select SUBSTRING('abcdef',1,3), 0xFF00, NULL", "abc|ff00|NULL"},
      {"select ((DATEPART(HOUR,'23:59:59')*60+DATEPART(MINUTE,'23:59:59'))*60+DATEPART(SECOND,'23:59:59'))",
       "86399"},
      {"select (DATEDIFF(DAY,'1753-1-1','20010203')+2361331)", "2451944"},
      {"select LOWER('A'), UPPER('a'), DATALENGTH('ab'), REPLICATE('a',3), ROUND(ATN2(0,1),2)",
       "a|A|2|aaa|0"},
      {"select 1 where convert(varchar(40), GETDATE()) like '[A-S][a-z][a-z] [ 1-3][0-9] "
       "[0-9][0-9][0-9][0-9] [ 1][0-9]:[0-5][0-9][AP]M'",
       "1"},
      {"select 1 where SUSER_NAME() = 'sa' and DB_NAME() = 'master' and ISNULL(NULL, 1) = 1", "1"},
      {"select ((1)+(2)), ((1.5)%(1)), ((-7)%(2))", "3|0.5|-1"},
  });
}

// With mixed operands the wider type decides: smallint 32767 plus the int literal 1 gives 32768
// without overflow, but 65536 * 65536 stays int and fails. Multiplying exact numbers adds their
// scales, so two numeric(5,2) values give 3.1250. Integer division cuts toward zero, so -7 / 2 is
// -3. A string next to a number is converted to the number's type, which works for '1' and gives
// 257 for 'ab'.
TEST_F(Dialect, ExactArithmeticTypes) {
  check({
      // Two operands of one type give that type, so tinyint overflows at 255.
      {"select convert(tinyint, 200) + convert(tinyint, 55)", "255"},
      {"select convert(tinyint, 200) + convert(tinyint, 100)", "error 247"},
      {"select convert(smallint, 32767) + 1", "32768"},
      {"select $1.0001 * 3, convert(money, 10) / 4", "3.0003|2.5000"},
      {"select convert(numeric(5,2), 1.25) * convert(numeric(5,2), 2.5)", "3.1250"},
      {"select convert(numeric(38,0), 99999999999999999999999999999999999999) * 10", "error 247"},
      {"select convert(int, 2) * $1.5, 1.5 * 2e0", "3.0000|3"},
      {"select 1.5 + $1, convert(smallmoney, 1) + $1, 2 * convert(numeric(4,1), 1.5)",
       "2.5000|2.0000|3.0"},
      {"select 65536 * 65536", "error 247"},
      {"select convert(smallmoney, 214748) + convert(smallmoney, 1)", "error 247"},
      {"select -7 / 2, 7 / -2, -7 % 3", "-3|-3|-1"},
      {"select 'ab' + 1", "error 257"},
      {"select '1' + 1, 1 + '2'", "2|3"},
      {"select convert(int, convert(datetime, '20010203'))", "error 257"},
  });
}

// A varchar stores its trailing blanks, as the lengths 2, 3 and 4 show, yet the three values count
// as one key for GROUP BY, DISTINCT and =. LIKE does see the blanks, so only the unpadded row
// matches. The first case creates the table that the others read.
TEST_F(Dialect, TrailingBlanksInKeys) {
  check({
      {"create table tb (v varchar(5) null) insert tb values ('ab') insert tb values ('ab ') "
       "insert tb values ('ab  ') select count(*) from tb group by v",
       "3"},
      {"select count(*) from (select distinct v from tb) d", "1"},
      {"select count(*) from tb where v = 'ab'", "3"},
      {"select datalength(v) from tb order by datalength(v)", "2;3;4"},
      {"select count(*) from tb where v like 'ab'", "1"},
  });
}

TEST_F(Dialect, BulkCopyQueriesOfTheSystemTables) {
  ASSERT_EQ(client_->run("create table bk (a int, b varchar(20) null default 'dflt', c money null)")
                .errors(),
            (std::vector<int32_t>{}));
  // Nullable columns report type numbers of their own: the money null column shows 110, not the 60
  // of plain money. The last case passes the number 1 to getdefault and needs it to belong to the
  // default of bk, so a default created by an earlier test could take that number and change the
  // answer.
  check({
      {"select count(c.id) from ..syscolumns c where c.id = object_id (\"bk\")", "3"},
      {"select count(c.id) from master..syscolumns c where c.id = object_id (\"master..bk\")", "3"},
      {"select i.minlen, i.maxlen from ..sysindexes i where i.id = object_id('bk') and i.indid < 2",
       "6|40"},
      {"select c.name, c.colid, c.type from ..syscolumns c where c.id = object_id (\"bk\") "
       "order by c.colid",
       "a|1|56;b|2|39;c|3|110"},
      {"select db_name()", "master"},
      {"select x = convert(varchar(255), (getdefault('master',1)))", "dflt"},
  });
}

TEST_F(Dialect, DefaultsReadBackInEveryConversionTypeOfBulkCopy) {
  // Older bulk-copy levels read each default with one query per column, all
  // in one batch, converted to the name of the column's server type.
  ASSERT_EQ(client_->run(
                "create table dflt (a tinyint default 7, b smallint default -2, c int default 5, "
                "d int null default 6, e real default 1.5, f float default 2.5, "
                "g float null default 3.5, h smalldatetime default '20010203 04:05', "
                "i datetime default '20010203 04:05:06:123PM', j datetime null default '20010203', "
                "k smallmoney default 1.25, l money default 2.5, m money null default 3.75, "
                "n numeric(10,0) default 12, o decimal(10,0) default 13, p varchar(10) default 'v', "
                "q char(5) default 'c', r varbinary(10) default 0x0102, s binary(3) default 0x01)")
                .errors(),
            (std::vector<int32_t>{}));
  // Ordering by colid keeps the rows in the order of the create statement, which is also the order
  // of the expected values at the end.
  Reply cols = client_->run(
      "select c.name, c.cdefault, c.type from ..syscolumns c where c.id = object_id (\"dflt\") "
      "order by c.colid");
  // The guard avoids indexing an empty result list. The exact count of 19, one per column, is what
  // makes the fixed indexes and the loop bound below valid.
  ASSERT_EQ(cols.results.empty() ? 0u : cols.results[0].rows.size(), 19u);
  // Keys are text because reply rows hold strings. Fixed and variable types share a name, so a
  // char default is read as varchar(255), and nullable types map to a name ending in "null".
  std::map<std::string, const char*> typeName = {
      {"37", "varbinary(255)"}, {"45", "varbinary(255)"}, {"39", "varchar(255)"},
      {"47", "varchar(255)"},   {"48", "tinyint"},        {"52", "smallint"},
      {"56", "int"},            {"38", "int null"},       {"59", "real"},
      {"62", "float"},          {"109", "float null"},    {"58", "smalldatetime"},
      {"61", "datetime"},       {"111", "datetime null"}, {"122", "smallmoney"},
      {"60", "money"},          {"110", "money null"},    {"108", "numeric"},
      {"106", "decimal"}};
  std::string batch;
  for (const auto& row : cols.results[0].rows) {
    // Checked before the lookup because operator[] would insert a null pointer for an unknown
    // type, and appending that to a string is undefined.
    ASSERT_TRUE(typeName.count(row[2])) << row[0] << " has type " << row[2];
    // Zero in cdefault means the column has no default, and each of these columns was created with
    // one.
    ASSERT_NE(row[1], "0") << row[0];
    // Adds one query per column, with a blank between them. An int column whose default has number
    // N adds "select x = convert(int, (getdefault('master',N)))".
    batch += std::string(batch.empty() ? "" : " ") + "select x = convert(" + typeName[row[2]] +
             ", (getdefault('master'," + row[1] + ")))";
  }
  Reply r = client_->run(batch);
  ASSERT_EQ(r.errors(), (std::vector<int32_t>{})) << batch;
  std::vector<std::string> got;
  // Each query of the batch is a result of its own in the single reply, so result k belongs to
  // column k.
  for (size_t k = 0; k < 19; ++k) got.push_back(r.rows(k));
  // Values show the form of the column's type, not of the literal in the create statement: money
  // has four decimals, the char(5) default is filled with blanks to "c    " and the binary(3)
  // default with zero bytes to 010000.
  EXPECT_EQ(got, (std::vector<std::string>{
                     "7", "-2", "5", "6", "1.5", "2.5", "3.5", "Feb  3 2001  4:05AM",
                     "Feb  3 2001  4:05PM", "Feb  3 2001 12:00AM", "1.2500", "2.5000", "3.7500",
                     "12", "13", "v", "c    ", "0102", "010000"}));
  // Without a type name the value comes as it was stored.
  EXPECT_EQ(client_->run("select x = getdefault('master', " + cols.results[0].rows[2][1] + ")").rows(),
            "5");
}

} // namespace
} // namespace kes::test
