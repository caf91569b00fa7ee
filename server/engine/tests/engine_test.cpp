/*
 * Runs SQL batches through engine sessions and checks what a client would receive: row values,
 * column formats, row counts, message numbers and the flags that end each statement. The text that
 * rows() returns is the last result set of a batch, with | between columns and ; between rows,
 * while error() returns 0 when only severity 0 messages were sent. A session keeps its options,
 * open transaction, current database and temporary tables from one batch to the next, so the order
 * of the calls inside a test matters. Tests that need a second point of view open further sessions
 * on the same engine.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "server/engine/tests/enginefixture.h"

namespace kes::test {
namespace {

TEST_F(EngineTest, ExpressionsAndTheirValues) {
  struct Case {
    const char* sql;
    const char* want;
  } cases[] = {
      {"select 1, 'a', 1.50, 0x0102, 0x1", "1|a|1.50|0x0102|0x01"},
      {"select 7 / 2, 7 % 3, -7 / 2, 2 * 3 + 1", "3|1|-3|7"},
      {"select 1.5 * 2, 10.0 / 4, 1 + 1.25", "3.0|2.500000000000|2.25"},
      {"select $1.25 * 2, convert(money, 3) / 2", "2.5000|1.5000"},
      {"select 'ab' + 'cd', NULL + 'x', 'x' + NULL", "abcd|x|x"},
      {"select convert(int, '42'), convert(varchar(5), 123), convert(char(3), 'a') + '|'",
       "42|123|a  |"},
      {"select convert(datetime, '2001-02-03 04:05:06.123')", "2001-02-03 04:05:06.123"},
      {"select convert(smalldatetime, '2001-02-03 04:05:29.998'), "
       "convert(smalldatetime, '2001-02-03 04:05:30')",
       "2001-02-03 04:05:00.000|2001-02-03 04:06:00.000"},
      {"select convert(varchar(30), convert(datetime, '2001-02-03 16:05'))", "Feb  3 2001  4:05PM"},
      {"select isnull(NULL, 5), isnull(3, 5)", "5|3"},
      {"select case when 1 = 1 then 'y' else 'n' end, case 2 when 1 then 'a' when 2 then 'b' end",
       "y|b"},
      {"select upper('abC'), lower('ABc'), ltrim('  a'), rtrim('a  ') + '|', substring('abcdef', 2, 3)",
       "ABC|abc|a|a||bcd"},
      {"select datalength('abc'), datalength(convert(int, 1)), len('ab  '), charindex('c', 'abc')",
       "3|4|2|3"},
      {"select replicate('ab', 3), right('abcdef', 2), ascii('A'), char(66)", "ababab|ef|65|B"},
      {"select abs(-5), ceiling(1.2), floor(-1.2), round(1.25, 1), sign(-3)", "5|2.0|-2.0|1.30|-1"},
      {"select 1 where 'a ' = 'a'", "1"},
      {"select 1 where 'a' like 'A'", ""},
      {"select 1 where 3 between 1 and 5 and 2 in (1, 2) and not 1 = 2", "1"},
      {"select convert(numeric(38,0), '99999999999999999999999999999999999999') + 0",
       "99999999999999999999999999999999999999"},
      {"select 1.5E0 * 2", "3"},
      {"select power(2, 10), sqrt(16), round(pi(), 2), atn2(0, 1), log10(1000), degrees(pi()), acos(1)",
       "1024|4|3.14|0|3|180|0"},
      {"select datepart(year, '2001-02-03 04:05:06.123'), DATEPART(HOUR, '2001-02-03 04:05:06'), "
       "datepart(dy, '2001-02-03'), datepart(weekday, '2001-02-03'), datepart(ms, '2001-02-03 04:05:06.123'), "
       "datepart(quarter, '2001-08-01'), datepart(week, '2001-01-07')",
       "2001|4|34|7|123|3|2"},
      {"select datename(weekday, '2001-02-03'), datename(month, '2001-02-03')", "Saturday|February"},
      {"select datediff(day, '1753-1-1', '2001-02-03') + 2361331, datediff(month, '2001-01-31', '2001-02-01'), "
       "datediff(year, '2000-12-31', '2001-01-01')",
       "2451944|1|1"},
      {"select dateadd(month, 1, '2001-01-31'), dateadd(day, -1, '2001-03-01'), dateadd(hour, 25, '2001-01-01')",
       "2001-02-28 00:00:00.000|2001-02-28 00:00:00.000|2001-01-02 01:00:00.000"},
  };
  // The table mixes results with and without rows; a WHERE that rejects the only row gives an
  // empty text, as in the 'A' pattern case, because LIKE is case-sensitive here.
  for (const Case& c : cases) EXPECT_EQ(rows(c.sql), c.want) << c.sql;
}

TEST_F(EngineTest, ErrorNumbersOfTheConditionsTheyName) {
  // The cases below depend on this state: a holds 1 under the unique index ti, and a takes no NULL
  // because a column declared without null refuses it. A case that wrongly succeeded could change
  // what later ones see, such as a second row in t or a missing table.
  ASSERT_EQ(error("create table t (a int, b varchar(10) null) create unique index ti on t (a) "
                  "create table u (id int identity, v int) insert t values (1, 'x')"),
            0);
  // Close neighbours are told apart on purpose. A reserved word in the wrong place gives 156, an
  // unknown word 102. A number outside the range of its type gives 247, while text that can't be
  // read as the target type gives 257. The 1701 case declares eight char(255) columns, 8 * 255 =
  // 2040 bytes of fixed data, too wide for one row.
  struct Case {
    const char* sql;
    int32_t number;
  } cases[] = {
      {"select from", 156},
      {"selec 1", 102},
      {"select nope from t", 207},
      {"select * from nope", 208},
      {"insert t values (1)", 213},
      {"insert t (a, b) values (NULL, 'x')", 233},
      {"insert t values (2147483648, 'x')", 247},
      {"insert t values ('abc', 'x')", 257},
      {"use nodb", 911},
      {"create index ti on t (b)", 1913},
      {"insert t values (1, 'y')", 2601},
      {"alter table t add b int null", 2705},
      {"create table t (x int)", 2714},
      {"exec sp_nothing", 2812},
      {"drop table nope", 3701},
      {"insert u (id, v) values (5, 1)", 584},
      {"insert t values (3, 'abcdefghijkl')", 8152},
      {"select 1 / 0", 8134},
      {"set nonsense on", 195},
      {"select @nope", 137},
      {"create table big (a char(255), b char(255), c char(255), d char(255), e char(255), "
       "f char(255), g char(255), h char(255))",
       1701},
      {"select convert(tinyint, 300)", 247},
      {"select convert(datetime, 'not a date')", 257},
  };
  // Each statement is a batch of its own, so an error in one can't keep the next from running.
  for (const Case& c : cases) EXPECT_EQ(error(c.sql), c.number) << c.sql;
}

TEST_F(EngineTest, AFailingStatementEndsFailedAndTheBatchGoesOn) {
  Recorded r = run("select 1\nselect nope from sysindexes\nselect 2");
  ASSERT_EQ(r.dones.size(), 3u);
  EXPECT_FALSE(r.dones[0].failed);
  EXPECT_TRUE(r.dones[1].failed);
  EXPECT_FALSE(r.dones[2].failed);
  // The failed select sent no result set, so index 1 is the third statement's row and not the
  // second's.
  EXPECT_EQ(r.rowsText(1), "2");
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(r.messages[0].number, 207);
  EXPECT_EQ(r.messages[0].severity, 16);
  EXPECT_EQ(r.messages[0].line, 2);
  EXPECT_EQ(r.messages[0].server, "KESTRION");

  // A syntax error runs nothing of the batch.
  r = run("create table never (a int)\nselect from");
  // The batch is parsed as a whole before its first statement runs. The create table is valid by
  // itself, yet one done arrives for the entire batch and the table doesn't exist afterwards.
  EXPECT_EQ(r.errors(), (std::vector<int32_t>{156}));
  EXPECT_EQ(r.dones.size(), 1u);
  EXPECT_EQ(error("select * from never"), 208);
}

TEST_F(EngineTest, RowCountsOfEachStatement) {
  // Traced: the table starts with 1, the insert from select adds 2, the update matches nothing,
  // the delete removes 2, and one row is left for the select. @@rowcount then reports that
  // select's single row.
  Recorded r = run("create table t (a int) insert t values (1) insert t select a + 1 from t "
                   "update t set a = a where a > 100 delete t where a = 2 select * from t "
                   "select @@rowcount");
  std::vector<std::string> counts;
  // A dash stands for a done without a count, which keeps create table distinct from the update
  // that counted 0 rows.
  for (const KesDone& d : r.dones) counts.push_back(d.hasCount ? std::to_string(d.count) : "-");
  EXPECT_EQ(counts, (std::vector<std::string>{"-", "1", "1", "0", "1", "1", "1"}));
  EXPECT_EQ(r.rowsText(1), "1");
  // A client reads on while more is set, so the flag has to be clear on the last done and set on
  // those before it.
  EXPECT_TRUE(r.dones[0].more);
  EXPECT_FALSE(r.dones.back().more);
}

TEST_F(EngineTest, EveryTypeReadsBackIdenticalAndSorts) {
  ASSERT_EQ(error("create table v (k int, ti tinyint, si smallint, i int, r real, f float, b bit, "
                  "c char(5), vc varchar(10), bi binary(3), vb varbinary(255), sm smallmoney, "
                  "m money, n numeric(38,4), d decimal(10,2), dt datetime, sd smalldatetime, "
                  "tx text null, im image null)"),
            0);
  // Row 1 takes the low end of the numeric and date ranges and row 2 the high end, with '' and 0x
  // as empty values that are not NULL. The 510 hex digits make 255 bytes, the full width of vb.
  ASSERT_EQ(error("insert v values (1, 0, -32768, -2147483648, 1.5, -1.25E300, 0, 'a', '', 0x01, "
                  "0x, -214748.3648, -922337203685477.5808, -9999999999999999999999999999999999.9999, "
                  "-99999999.99, '1753-01-01', '1900-01-01', '', 0x)\n"
                  "insert v values (2, 255, 32767, 2147483647, 3.5, 1E300, 1, 'abcde', 'abcdefghij', "
                  "0xFFFFFF, 0x" +
                  std::string(510, 'A') +
                  ", 214748.3647, 922337203685477.5807, 9999999999999999999999999999999999.9999, "
                  "99999999.99, '9999-12-31 23:59:59.997', '2079-06-06 23:59', 'long text', 0x00ff)"),
            0);
  // The '|' appended to c and vc makes trailing blanks visible. In row 1, c is padded to five
  // characters and vc adds nothing before its bar, so four bars follow the blanks: two appended
  // ones and two column separators. The binary(3) value 0x01 is padded with zero bytes on the
  // right.
  EXPECT_EQ(rows("select ti, si, i, r, f, b, c + '|', vc + '|', bi, sm, m, n, d, dt, sd from v order by k"),
            "0|-32768|-2147483648|1.5|-1.25e+300|0|a    ||||0x010000|-214748.3648|-922337203685477.5808|"
            "-9999999999999999999999999999999999.9999|-99999999.99|1753-01-01 00:00:00.000|"
            "1900-01-01 00:00:00.000;"
            "255|32767|2147483647|3.5|1e+300|1|abcde||abcdefghij||0xFFFFFF|214748.3647|"
            "922337203685477.5807|9999999999999999999999999999999999.9999|99999999.99|"
            "9999-12-31 23:59:59.997|2079-06-06 23:59:00.000");
  // A non-NULL empty value travels as one blank or one zero byte.
  EXPECT_EQ(rows("select vc, vb, tx, im from v where k = 1"), " |0x00| |0x00");
  EXPECT_EQ(rows("select datalength(vb) from v where k = 2"), "255");
  // Row 1 holds the smaller value in each of these columns, so ascending order must give 1;2 and
  // descending 2;1. The comparison of min and max is itself a selected value, and 0 means the two
  // differ.
  for (const char* col : {"ti", "si", "i", "f", "sm", "m", "n", "d", "dt", "sd", "vb", "c"}) {
    std::string q = std::string("select k from v order by ") + col;
    EXPECT_EQ(rows(q), "1;2") << col;
    EXPECT_EQ(rows(q + " desc"), "2;1") << col;
    EXPECT_EQ(rows(std::string("select min(") + col + ") = max(" + col + ") from v"), "0") << col;
  }
  // The sums need exact arithmetic: the money extremes differ by one unit in the last place, so
  // they add up to -0.0001, a remainder that binary floating point would lose at this size. The
  // numeric extremes are symmetrical and cancel to 0.0000. count(tx) is 2 because an empty text
  // still counts as a value.
  EXPECT_EQ(rows("select sum(m), sum(n), sum(sm), count(*), count(tx) from v"),
            "-0.0001|0.0000|-0.0001|2|2");
  EXPECT_EQ(rows("select k from v where dt > '2000-01-01' and n > 0 and m > $0"), "2");
}

TEST_F(EngineTest, ResultColumnsAreDescribedEvenWithoutRows) {
  ASSERT_EQ(error("create table t (id int identity, c char(10), v varchar(20) null, m money null, "
                  "n numeric(12,3), b bit, bi binary(4), d datetime null)"),
            0);
  // The table is empty and the GROUP BY yields no groups, so whatever is known about the columns
  // has to come from the statement and the table definition, not from values.
  Recorded r = run("select id, c, v, m, n, b, bi, d, x = convert(varchar(7), n), n + 1, count(*) from t group by id, c, v, m, n, b, bi, d");
  ASSERT_EQ(r.formats.size(), 1u);
  const std::vector<KesColumnFormat>& f = r.formats[0];
  // Nullability shows in the status, 0x20, and for money and datetime also in the server type; the
  // identity column has 0x8000 instead. x is built from a column that takes no NULL, so its status
  // stays 0. An expression without a name of its own, such as n + 1 or count(*), is sent with an
  // empty one.
  struct Want {
    const char* name;
    int serverType;
    int clientType;
    int length;
    uint32_t status;
    int userType;
  } want[] = {
      {"id", 56, 8, 4, 0x8000, 0},  {"c", 47, 0, 10, 0, 1},     {"v", 39, 18, 20, 0x20, 2},
      {"m", 110, 14, 8, 0x20, 0},   {"n", 108, 16, 6, 0, 0},    {"b", 50, 11, 1, 0, 0},
      {"bi", 45, 1, 4, 0, 3},       {"d", 111, 12, 8, 0x20, 0}, {"x", 39, 18, 7, 0, 2},
      {"", 108, 16, 7, 0, 0},       {"", 56, 8, 4, 0, 0},
  };
  ASSERT_EQ(f.size(), std::size(want));
  for (size_t k = 0; k < f.size(); ++k) {
    EXPECT_EQ(f[k].name, want[k].name) << k;
    EXPECT_EQ(f[k].type.serverType(), want[k].serverType) << k;
    EXPECT_EQ(f[k].type.clientType(), want[k].clientType) << k;
    EXPECT_EQ(f[k].type.length, want[k].length) << k;
    EXPECT_EQ(f[k].status(), want[k].status) << k;
    EXPECT_EQ(f[k].type.userType(), want[k].userType) << k;
  }
  // A column read straight from a table names its origin, while the computed x has no table. A
  // client can use this to tell which result columns map back to stored ones.
  EXPECT_EQ(f[0].table, "t");
  EXPECT_EQ(f[0].column, "id");
  EXPECT_EQ(f[4].type.precision, 12);
  EXPECT_EQ(f[4].type.scale, 3);
  EXPECT_EQ(f[8].table, "");
}

TEST_F(EngineTest, SystemTablesFollowDdl) {
  ASSERT_EQ(error("create table t (a int, b bit, c char(4), d varchar(10) null, e bit, f int null, "
                  "g money, h text null)"),
            0);
  // Offsets of fixed columns are positive and follow each other: a is at 2, the bits at 6, c at 7
  // and g at 7 + 4 = 11. Nullable columns get negative numbers in order of declaration. b and e
  // share the byte at offset 6, and their status, 0 and 1, tells them apart.
  EXPECT_EQ(rows("select c.name, c.length, c.offset, c.colid, c.type, c.status from ..syscolumns c "
                 "where c.id = object_id(\"t\") order by colid"),
            "a|4|2|1|56|0;b|1|6|2|50|0;c|4|7|3|47|0;d|10|-1|4|39|8;e|1|6|5|50|1;"
            "f|4|-2|6|38|8;g|8|11|7|60|0;h|16|-3|8|35|8");
  // The fixed part ends after g, at 11 + 8 = 19, which is the minlen expected here.
  EXPECT_EQ(rows("select i.minlen, i.maxlen from sysindexes i where i.id = object_id('t') and i.indid < 2"),
            "19|56");
  EXPECT_EQ(error("alter table t add x varchar(30) null, y int null"), 0);
  EXPECT_EQ(rows("select count(c.id) from master..syscolumns c where c.id = object_id (\"t\")"), "10");
  EXPECT_EQ(rows("select offset from syscolumns where id = object_id('t') and name in ('x', 'y') order by colid"),
            "-4;-5");
  // maxlen grows with the added columns: 30 bytes for x and 4 for y, plus one for each of the two,
  // takes it from 56 to 92.
  EXPECT_EQ(rows("select maxlen from sysindexes where id = object_id('t') and indid = 0"), "92");
  EXPECT_EQ(error("create index ti on t (a, c)"), 0);
  // The table has its own row under indid 0 with no keys, beside the row of its index. Dropping
  // the index must leave that table row in place.
  EXPECT_EQ(rows("select indid, name, keycnt from sysindexes where id = object_id('t') order by indid"),
            "0|t|0;1|ti|2");
  EXPECT_EQ(error("drop index t.ti"), 0);
  EXPECT_EQ(rows("select count(*) from sysindexes where id = object_id('t')"), "1");
  // The id is saved before the drop, because object_id() returns NULL once the table is gone and
  // the leftover rows could no longer be looked up by name.
  int64_t id = 0;
  {
    Recorded r = run("select object_id('t')");
    id = r.rows[0][0][0].i;
  }
  EXPECT_EQ(error("drop table t"), 0);
  EXPECT_EQ(rows("select object_id('t')"), "NULL");
  EXPECT_EQ(rows("select count(*) from syscolumns where id = " + std::to_string(id)), "0");
  EXPECT_EQ(rows("select count(*) from sysindexes where id = " + std::to_string(id)), "0");
}

TEST_F(EngineTest, DefaultsAndGetdefault) {
  ASSERT_EQ(error("create table t (a int, b int default 7, c varchar(10) default 'x', "
                  "d datetime default '2001-02-03 04:05:06.007')"),
            0);
  EXPECT_EQ(error("insert t (a) values (1)"), 0);
  EXPECT_EQ(rows("select * from t"), "1|7|x|2001-02-03 04:05:06.007");
  // A column without a default has 0 here; the others hold the number that getdefault() takes to
  // give the value back.
  EXPECT_EQ(rows("select cdefault from syscolumns where id = object_id('t') order by colid"), "0;1;2;3");
  EXPECT_EQ(rows("select x = convert(int null, (getdefault('master', 1))) "
                 "select x = convert(datetime null, (getdefault('', 3)))"),
            "2001-02-03 04:05:06.007");
}

TEST_F(EngineTest, IdentityAndItsGlobal) {
  ASSERT_EQ(error("create table t (id numeric(10,0) identity, v varchar(5))"), 0);
  EXPECT_EQ(rows("select @@identity"), "0");
  EXPECT_EQ(rows("insert t (v) values ('a') insert t (v) values ('b') select @@identity"), "2");
  // An explicit value is accepted only while identity_insert is on. It also moves the counter:
  // after 10 is stored, the next generated value is 11 and not 3.
  EXPECT_EQ(rows("set identity_insert t on insert t (id, v) values (10, 'c') "
                 "set identity_insert t off select id from t order by id"),
            "1;2;10");
  EXPECT_EQ(rows("insert t (v) values ('d') select @@identity"), "11");
}

TEST_F(EngineTest, JoinsGroupingSubqueriesAndUnion) {
  // The data is uneven so that the joins differ: key 1 has two rows in b, key 2 has none and key 3
  // has one. An inner join therefore drops y, a left join keeps it with NULL, and a union of the
  // keys gives three rows where union all gives six.
  ASSERT_EQ(error("create table a (k int, v varchar(5)) create table b (k int, w int) "
                  "insert a values (1, 'x') insert a values (2, 'y') insert a values (3, 'z') "
                  "insert b values (1, 10) insert b values (1, 20) insert b values (3, 5)"),
            0);
  struct Case {
    const char* sql;
    const char* want;
  } cases[] = {
      {"select a.v, sum(b.w) from a, b where a.k = b.k group by a.v order by 1", "x|30;z|5"},
      {"select a.v, b.w from a left join b on a.k = b.k order by a.k, 2", "x|10;x|20;y|NULL;z|5"},
      {"select v from a where k in (select k from b) order by v desc", "z;x"},
      {"select v from a where exists (select * from b where b.k = a.k and w > 15)", "x"},
      {"select v, (select max(w) from b where b.k = a.k) from a order by 1", "x|20;y|NULL;z|5"},
      {"select k from a union select k from b order by 1", "1;2;3"},
      {"select count(*) from (select k from a union all select k from b) as u", "6"},
      {"select top 2 k from a order by k desc", "3;2"},
      {"select distinct k from b order by k", "1;3"},
      {"select k, count(*) from b group by k having count(*) > 1", "1|2"},
      {"select n = v from a where k = 2", "y"},
  };
  for (const Case& c : cases) EXPECT_EQ(rows(c.sql), c.want) << c.sql;
  Recorded r = run("select a.k + 1, v from a where k = 1");
  EXPECT_EQ(r.formats[0][0].name, "");
  EXPECT_EQ(r.formats[0][1].name, "v");
}

TEST_F(EngineTest, ViewsAndSelectInto) {
  EXPECT_EQ(error("create table t (a int, b varchar(5)) insert t values (1, 'p') insert t values (2, 'q')"), 0);
  EXPECT_EQ(error("create view tv as select a, upper(b) as ub from t where a > 1"), 0);
  EXPECT_EQ(rows("select ub from tv"), "Q");
  // The second statement reads a table that the first one creates, so names are looked up as each
  // statement runs and not when the batch is parsed.
  EXPECT_EQ(rows("select a, b into #tmp from t where a = 1 select * from #tmp"), "1|p");
  EXPECT_EQ(error("drop view tv"), 0);
  EXPECT_EQ(error("select * from tv"), 208);
}

TEST_F(EngineTest, TempTablesBelongToTheirSession) {
  EXPECT_EQ(error("create table #t (a int) insert #t values (1)"), 0);
  EXPECT_EQ(rows("select a from #t"), "1");
  auto other = newSession();
  EXPECT_EQ(run("select a from #t", other.get()).errors(), (std::vector<int32_t>{208}));
  // The name is free in the other session although the first still has its #t, and the two tables
  // have different columns.
  EXPECT_EQ(run("create table #t (b int)", other.get()).errors(), (std::vector<int32_t>{}));
}

TEST_F(EngineTest, DatabasesUseAndQualifiedNames) {
  Recorded r = run("create database sales use sales");
  EXPECT_EQ(r.errors(), (std::vector<int32_t>{}));
  // numbers() includes messages of severity 0 and errors() leaves them out, which is how a
  // successful use can send 5701 and still count as free of errors.
  EXPECT_EQ(r.numbers(), (std::vector<int32_t>{5701}));
  EXPECT_EQ(r.messages[0].severity, 0);
  EXPECT_EQ(r.databaseChanges, (std::vector<std::string>{"master>sales"}));
  EXPECT_EQ(rows("select db_name(), user_name(-1)"), "sales|dbo");
  EXPECT_EQ(error("create table t (a int) insert t values (5)"), 0);
  // This session has to leave the database too, or it would itself hold sales when the drop is
  // tried further down.
  EXPECT_EQ(error("use master"), 0);
  EXPECT_EQ(rows("select a from sales..t"), "5");
  EXPECT_EQ(rows("select a from sales.dbo.t"), "5");
  EXPECT_EQ(error("select a from sales.nobody.t"), 208);
  // An unqualified name is searched in the current database, now master, so the table found
  // through sales..t is unknown here.
  EXPECT_EQ(error("select a from t"), 208);
  EXPECT_EQ(error("create database sales"), 1801);
  // An idle session elsewhere does not hold the database; a session in it does.
  auto idle = newSession();
  auto inside = newSession();
  EXPECT_EQ(run("use sales", inside.get()).errors(), (std::vector<int32_t>{}));
  EXPECT_EQ(error("drop database sales"), 3702);
  // Destroying the session releases its hold on the database, and the same drop that gave 3702 now
  // succeeds.
  inside.reset();
  EXPECT_EQ(error("drop database sales"), 0);
  EXPECT_EQ(error("use sales"), 911);
}

TEST_F(EngineTest, NestedTransactionsCountAndRollBackEverything) {
  ASSERT_EQ(error("create table t (a int)"), 0);
  // Only the outermost commit makes the work permanent. The inner commit merely lowers the count
  // from 2 to 1, the other session still sees an empty table, and the rollback then removes both
  // rows, including the one inserted before the inner begin.
  EXPECT_EQ(rows("begin tran insert t values (1) begin transaction insert t values (2) "
                 "select @@trancount"),
            "2");
  EXPECT_EQ(rows("commit tran select @@trancount"), "1");
  auto other = newSession();
  EXPECT_EQ(run("select count(*) from t", other.get()).rowsText(), "0");
  EXPECT_EQ(rows("rollback transaction select @@trancount, count(*) from t"), "0|0");

  EXPECT_EQ(rows("begin tran insert t values (3) commit select count(*) from t"), "1");
  EXPECT_EQ(run("select count(*) from t", other.get()).rowsText(), "1");

  // COMMIT or ROLLBACK with no transaction is a warning of severity 0.
  Recorded r = run("commit transaction rollback transaction");
  EXPECT_EQ(r.numbers(), (std::vector<int32_t>{3902, 3903}));
  EXPECT_EQ(r.errors(), (std::vector<int32_t>{}));

  // A failing statement inside a transaction undoes only itself.
  Recorded r2 = run("begin tran insert t values (4) insert t values ('x') select @@trancount, count(*) from t");
  // The count of 2 is row 3, committed earlier, plus row 4 of the open transaction. The rollback
  // that follows takes away row 4 alone.
  EXPECT_EQ(r2.errors(), (std::vector<int32_t>{257}));
  EXPECT_EQ(r2.rowsText(), "1|2");
  EXPECT_EQ(rows("rollback select count(*) from t"), "1");
}

TEST_F(EngineTest, ATransactionWritesToOneDatabaseFile) {
  ASSERT_EQ(error("create database other create table t (a int) create table other..u (a int)"), 0);
  // A database named in the batch is attached before its transaction starts.
  auto fresh = newSession();
  EXPECT_EQ(run("begin tran select count(*) from other..u commit", fresh.get()).errors(),
            (std::vector<int32_t>{}));
  // Reading a second database inside a transaction is allowed, as the batch before shows, but
  // writing to it after t was written is refused. The refusal leaves the transaction open with its
  // first insert intact, hence 1|1.
  EXPECT_EQ(run("begin tran insert t values (1) insert other..u values (1)").errors(),
            (std::vector<int32_t>{3917}));
  EXPECT_EQ(rows("select @@trancount, count(*) from t"), "1|1");
  EXPECT_EQ(rows("rollback select count(*) from t"), "0");
  EXPECT_EQ(error("begin tran create database third"), 226);
  // The last begin tran would otherwise carry over, so it is ended before the fixture goes down.
  run("rollback");
}

TEST_F(EngineTest, AWriterBlockedTooLongGets1205) {
  // The environment belongs to the whole process, so the short wait is set only around open() of
  // an engine made for this test and removed before other tests can pick it up.
  setenv("KESTRIOND_LOCK_TIMEOUT_MS", "200", 1);
  std::string err;
  KesEngine engine;
  ASSERT_TRUE(engine.open(dir_, err)) << err;
  unsetenv("KESTRIOND_LOCK_TIMEOUT_MS");
  auto a = engine.openSession("sa");
  auto b = engine.openSession("sa");
  ASSERT_TRUE(a->start(err) && b->start(err)) << err;
  Recorder ra, rb;
  // The open transaction keeps its write lock after the batch ends, which is what makes b wait
  // until its limit of 200 ms runs out.
  a->executeBatch("create table t (x int) begin tran insert t values (1)", ra);
  ASSERT_EQ(ra.r.errors(), (std::vector<int32_t>{}));
  b->executeBatch("begin tran insert t values (2) select 'not reached'", rb);
  // Unlike an ordinary failing statement, 1205 ends the batch and rolls back the transaction: the
  // select is never sent and the count is back to 0.
  EXPECT_EQ(rb.r.errors(), (std::vector<int32_t>{1205}));
  EXPECT_TRUE(rb.r.rows.empty());
  EXPECT_EQ(b->tranCount(), 0);
  Recorder ra2, rb2;
  a->executeBatch("commit", ra2);
  // After a commits, b can write again. The total is 2, one row from each session, which also
  // shows that b's timed-out insert left nothing behind.
  b->executeBatch("insert t values (2) select count(*) from t", rb2);
  EXPECT_EQ(rb2.r.rowsText(), "2");
}

TEST_F(EngineTest, CancelStopsAWaitAndKeepsTheTransaction) {
  ASSERT_EQ(error("create table t (a int) begin tran insert t values (1)"), 0);
  Recorder rec;
  // The pause gives the main thread time to reach the waitfor, so the cancel arrives from another
  // thread while the statement is waiting.
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    session_->cancel();
  });
  auto start = std::chrono::steady_clock::now();
  session_->executeBatch("waitfor delay '00:00:30' select 'not sent'", rec);
  // Joined before the checks, so the canceller has finished with the session before it is used
  // again.
  canceller.join();
  // The bound lies well below the 30 seconds of the waitfor, so passing it means the wait was cut
  // short and didn't simply run out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  ASSERT_FALSE(rec.r.dones.empty());
  EXPECT_TRUE(rec.r.dones.back().attention);
  EXPECT_TRUE(rec.r.rows.empty());
  EXPECT_EQ(rows("select @@trancount, count(*) from t"), "1|1");
}

TEST_F(EngineTest, TheAttentionPollStopsALongStatement) {
  // A cross join of the system columns runs for minutes unless stopped.
  std::atomic<int> polls{0};
  // Asks for a stop at the fourth call. The first three return false, so the statement is under
  // way when it is interrupted.
  session_->setAttentionPoll([&] { return ++polls > 3; });
  auto start = std::chrono::steady_clock::now();
  Recorded r = run("select count(*) from syscolumns a, syscolumns b, syscolumns c, syscolumns d, "
                   "syscolumns e select 'not sent'");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  ASSERT_FALSE(r.dones.empty());
  EXPECT_TRUE(r.dones.back().attention);
  // The format may or may not have been sent by the time of the stop; either is accepted as long
  // as no row follows.
  EXPECT_TRUE(r.rows.empty() || r.rows[0].empty());
  // The poll refers to the local counter, and the counter is already past its limit. Left in place
  // it would stop the next statement too, and it would outlive the variable it uses.
  session_->setAttentionPoll(nullptr);
  EXPECT_EQ(rows("select 'next'"), "next");
}

TEST_F(EngineTest, SetOptions) {
  EXPECT_EQ(rows("select \"text\""), "text");
  EXPECT_EQ(error("set quoted_identifier on"), 0);
  // With the option on, double quotes enclose a column name; with it off, as at the start, the
  // same quotes make a string.
  EXPECT_EQ(rows("select \"name\" from sysindexes where id = object_id('sysindexes')"), "sysindexes");
  EXPECT_EQ(error("set quoted_identifier off set textsize 2147483647 set ANSINULL off"), 0);
  EXPECT_EQ(rows("select 1 where NULL = NULL"), "1");
  EXPECT_EQ(error("set ansinull on set transaction isolation level 3 set transaction isolation level 0"), 0);
  EXPECT_EQ(rows("select 1 where NULL = NULL"), "");
  // One row contains no separator, so the absence of ';' shows that the limit worked. Setting it
  // back to 0 lifts it for the statements after.
  EXPECT_EQ(rows("set rowcount 1 select name from sysindexes set rowcount 0").find(';'), std::string::npos);
  EXPECT_EQ(rows("select @@version"), "Kestrion/11.0.2/P/Linux/x86_64/1/OPT/Sun Dec 20 2026");
}

TEST_F(EngineTest, BuiltInProceduresOfEveryLogon) {
  Recorded r = run("exec Sp_SeRvEr_InFo");
  ASSERT_EQ(r.errors(), (std::vector<int32_t>{}));
  std::map<std::string, std::string> info;
  // Attributes are keyed by the second column with the third as value. Looking up a name that was
  // not sent yields an empty string, so the loop below fails for missing attributes as well as for
  // blank ones.
  for (const auto& row : r.rows[0]) info[row[1].s] = row[2].s;
  for (const char* name : {"DBMS_NAME", "DBMS_VER", "ACCESSIBLE_TABLES", "ACCESSIBLE_SPROC", "TX_ISOLATION",
                           "IDENTIFIER_CASE", "COLUMN_LENGTH", "MAX_OWNER_NAME_LENGTH", "MAX_QUAL_LENGTH",
                           "TABLE_LENGTH", "MULTI_RESULT_SETS", "OWNER_TERM", "QUALIFIER_TERM", "TABLE_TERM"})
    EXPECT_FALSE(info[name].empty()) << name;
  EXPECT_EQ(info["DBMS_VER"], "Kestrion/11.0.2/P/Linux/x86_64/1/OPT/Sun Dec 20 2026");
  EXPECT_EQ(rows("exec sp_server_info 2"), "2|DBMS_VER|Kestrion/11.0.2/P/Linux/x86_64/1/OPT/Sun Dec 20 2026");
  EXPECT_EQ(rows("execute sp_databases"), "master|0|NULL;tempdb|0|NULL;vrnsystemprocs|0|NULL");
}

TEST_F(EngineTest, LiteralsAreBoundNotPasted) {
  ASSERT_EQ(error("create table t (v varchar(40))"), 0);
  // The doubled quote is part of the literal, so the rest of the text, semicolons and dashes
  // included, is stored as data. Reading it back gives the same characters with a single quote.
  EXPECT_EQ(error("insert t values ('x''); drop table t; --')"), 0);
  EXPECT_EQ(rows("select v from t"), "x'); drop table t; --");
  // Everything between the brackets is one name. The result is an unknown table, 208, and the
  // count afterwards shows that t still exists with its row.
  EXPECT_EQ(error("select * from [t; drop table t]"), 208);
  EXPECT_EQ(rows("select count(*) from t"), "1");
}

TEST_F(EngineTest, LoginsAndPasswords) {
  std::string err;
  EXPECT_TRUE(engine_->verifyPassword("sa", "secret-admin"));
  EXPECT_FALSE(engine_->verifyPassword("sa", "wrong"));
  EXPECT_FALSE(engine_->verifyPassword("nobody", "secret-admin"));
  ASSERT_TRUE(engine_->addLogin("joe", "pw1", err)) << err;
  // A second login of the same name is refused and doesn't touch the first, whose password is
  // verified again right after.
  EXPECT_FALSE(engine_->addLogin("joe", "pw2", err));
  EXPECT_TRUE(engine_->verifyPassword("joe", "pw1"));
  ASSERT_TRUE(engine_->setPassword("joe", "pw2", err)) << err;
  EXPECT_FALSE(engine_->verifyPassword("joe", "pw1"));
  EXPECT_TRUE(engine_->verifyPassword("joe", "pw2"));
  std::string hash = *engine_->passwordHash("joe");
  EXPECT_EQ(hash.find("pw2"), std::string::npos);
  // rfind() with position 0 matches only at the start, so this checks the prefix of the stored
  // text.
  EXPECT_EQ(hash.rfind("scram-sha256$100000$", 0), 0u);
  ASSERT_EQ(error("create database priv"), 0);
  auto joe = newSession("joe");
  // The refused use leaves the session alive, and the grant takes effect in it without a new
  // logon. Inside the database the login then appears under its own name, where sa appears as dbo.
  EXPECT_EQ(run("use priv", joe.get()).errors(), (std::vector<int32_t>{916}));
  ASSERT_TRUE(engine_->grant("joe", "priv", err)) << err;
  EXPECT_EQ(run("use priv select user_name(-1)", joe.get()).rowsText(), "joe");
}

} // namespace
} // namespace kes::test
