/*
 * Runs stored procedures through a live engine session and compares the rows, messages, return
 * statuses and output parameters that come back. The tests start from the procedure calc, which
 * SetUp creates, so the cases about arguments, errors and event order call one known signature.
 * SQL goes in as text through error, rows and run, except in one test that hands callProcedure a
 * ready argument list. Batches of a test share a session, so later calls depend on the procedures,
 * current database and options that earlier ones left behind.
 */
#include <gtest/gtest.h>

#include "server/engine/kesprocedure.h"
#include "server/engine/tests/enginefixture.h"

namespace kes::test {
namespace {

// Joins the events into one string, so that a lost, extra or misplaced event shows as a plain text
// difference.
std::string joinEvents(const Recorded& r) {
  std::string s;
  for (const std::string& e : r.events) s += (s.empty() ? "" : ", ") + e;
  return s;
}

class ProcedureTest : public EngineTest {
 protected:
  // The base SetUp comes first because error() already sends SQL to the engine. If calc cannot be
  // created, ASSERT_EQ ends SetUp and the test body does not run.
  void SetUp() override {
    EngineTest::SetUp();
    // Defaults, two OUTPUT parameters, a return status and a result set.
    ASSERT_EQ(error("create procedure calc @a int, @b int = 10, @sum int output, "
                    "@label varchar(20) = 'none' output as\n"
                    "select @sum = @a + @b\n"
                    "select @label = @label + ':' + convert(varchar(10), @sum)\n"
                    "select @a, @b\n"
                    "if @sum > 100 return 2\n"
                    "return 1"),
              0);
  }
};

// The trailing select shows what came back into the caller's variables. In the second call @b
// falls back to 10, so 5 gives 15, and @l keeps 'x' because @label was not passed. In the third,
// 95 + 10 = 105 is over 100, so the status is 2.
TEST_F(ProcedureTest, PositionalNamedAndDefaultArgumentsWithOutputsAndStatus) {
  struct Case {
    const char* call;
    const char* rows;  // of the procedure's own select
    // The caller's @s, @l and @rc after the call, as one row.
    const char* after;
  } cases[] = {
      {"exec @rc = calc 1, 2, @s output, @l output", "1|2", "3|x:3|1"},
      {"exec @rc = calc 5, @sum = @s output", "5|10", "15|x|1"},
      {"execute @rc = calc @label = @l out, @a = 95, @sum = @s output", "95|10", "105|x:105|2"},
      {"exec @rc = calc @a = 1, @sum = @s output, @label = @l output", "1|10", "11|x:11|1"},
  };
  for (const Case& c : cases) {
    // Variables last for one batch, so the declare, the call and the final select are sent
    // together. @l starts as 'x' to show that an OUTPUT parameter also carries its value in: calc
    // turns it into x:3.
    Recorded r = run(std::string("declare @rc int, @s int, @l varchar(20) select @l = 'x' ") +
                     c.call + " select @s, @l, @rc");
    EXPECT_TRUE(r.errors().empty()) << c.call << ": " << (r.messages.empty() ? "" : r.messages[0].text);
    // The second rowsText below needs two result sets, so a wrong count ends the test here.
    ASSERT_EQ(r.rows.size(), 2u) << c.call;
    EXPECT_EQ(r.rowsText(0), c.rows) << c.call;
    EXPECT_EQ(r.rowsText(1), c.after) << c.call;
  }
  // The order a caller sees: rows, done, status, parameters, done.
  Recorded r = run("declare @s int exec calc 1, 2, @s output");
  // The first done is the declare's and the next two are those of calc's assignments. @label was
  // not passed, so params holds @sum alone.
  EXPECT_EQ(joinEvents(r),
            "done, done, done, rows, done, status 1, params @sum=3, done");
  EXPECT_FALSE(r.dones.back().more);
}

TEST_F(ProcedureTest, CallErrors) {
  EXPECT_EQ(error("exec calc"), 201);                   // @a has no default
  EXPECT_EQ(error("exec calc 1, 2, 3, 'a', 5"), 8144);  // too many
  EXPECT_EQ(error("exec calc @zz = 1"), 8145);          // no such parameter
  EXPECT_EQ(error("exec calc 'abc'"), 257);             // not an int
  EXPECT_EQ(error("exec nosuch"), 2812);
  EXPECT_EQ(error("exec nosuch;2"), 2812);
  EXPECT_EQ(error("create procedure calc as select 1"), 2714);
  EXPECT_EQ(error("drop procedure nosuch"), 3701);
  // The drop and the call are one batch, so the name has to be looked up when the exec runs; a
  // lookup made before the batch started would still find calc.
  EXPECT_EQ(error("drop procedure calc exec calc 1"), 2812);
}

// Procedures of one name are told apart by the number after the semicolon, and a bare name means
// number 1. Case does not count, in a call (GRP;2) or in a create (Grp;2 is a duplicate, 2714).
TEST_F(ProcedureTest, GroupsNamesAndCaseRule) {
  ASSERT_EQ(error("create procedure grp as select 'one'"), 0);
  ASSERT_EQ(error("create procedure grp;2 @x int = 7 as select 'two', @x"), 0);
  EXPECT_EQ(rows("exec grp"), "one");
  EXPECT_EQ(rows("exec grp;1"), "one");
  EXPECT_EQ(rows("exec GRP;2"), "two|7");
  // The 2 is the group number and the 3 is the argument, which replaces the default 7.
  EXPECT_EQ(rows("exec master..grp;2 3"), "two|3");
  EXPECT_EQ(error("create procedure Grp;2 as select 1"), 2714);
  // A drop with a number takes that one procedure away; number 1 still answers below.
  ASSERT_EQ(error("drop procedure grp;2"), 0);
  EXPECT_EQ(error("exec grp;2"), 2812);
  EXPECT_EQ(rows("exec grp"), "one");
  // A body reaches to the end of the batch, so the drop becomes part of grp;2 and does not run
  // here. Run now, it would give 3701 for the unknown x.
  ASSERT_EQ(error("create procedure grp;2 as select 2 drop procedure x"), 0);
  ASSERT_EQ(error("drop procedure grp"), 0);  // the whole group
  EXPECT_EQ(error("exec grp;2"), 2812);
}

// The loop appends the numbers 1 to @n to @t, so 3 gives 123. After it, 0 prints and returns
// early, a value above 3 raises an error, and the rest print @t.
TEST_F(ProcedureTest, BodyLanguage) {
  ASSERT_EQ(error("create proc body @n int as\n"
                  "declare @i int, @t varchar(50)\n"
                  "select @i = 0, @t = ''\n"
                  "while @i < @n begin\n"
                  "  select @i = @i + 1\n"
                  "  select @t = @t + convert(varchar(5), @i)\n"
                  "end\n"
                  "if @n = 0 begin print 'none' return 5 end\n"
                  "else if @n > 3 raiserror ('too many: %d', 16, 2)\n"
                  "else print @t\n"
                  "raiserror 20001 'after'\n"
                  "select @t"),
            0);
  Recorded r = run("exec body 3");
  ASSERT_EQ(r.messages.size(), 2u);
  // PRINT comes through the same list as errors and is told apart by number 0 and severity 0.
  EXPECT_EQ(r.messages[0].number, 0);
  EXPECT_EQ(r.messages[0].severity, 0);
  EXPECT_EQ(r.messages[0].text, "123");
  EXPECT_EQ(r.messages[0].procedure, "body");
  EXPECT_EQ(r.messages[1].number, 20001);
  EXPECT_EQ(r.messages[1].severity, 16);
  EXPECT_EQ(r.messages[1].text, "after");
  EXPECT_EQ(r.rowsText(0), "123");
  // The raiserror neither ends the body nor sets the status: the last select still ran, and a body
  // that ends without RETURN gives 0.
  EXPECT_EQ(r.statuses, std::vector<int32_t>{0});

  r = run("exec body 0");
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(r.messages[0].text, "none");
  // RETURN leaves at once, so neither the 20001 message nor the last select is reached.
  EXPECT_TRUE(r.rows.empty());
  EXPECT_EQ(r.statuses, std::vector<int32_t>{5});

  r = run("exec body 4");
  // The 20001 message may follow the first one, so the count is just a lower bound.
  ASSERT_GE(r.messages.size(), 1u);
  EXPECT_EQ(r.messages[0].number, 50000);
  EXPECT_EQ(r.messages[0].severity, 16);
  EXPECT_EQ(r.messages[0].state, 2);
  // No argument was given for %d, so the text comes through unchanged.
  EXPECT_EQ(r.messages[0].text, "too many: %d");
  EXPECT_EQ(r.rowsText(0), "1234");
}

// Error 208 does not end outer1. inner1 then doubles 21 to 42 through its OUTPUT parameter and
// returns 7, and @@error reads 0 because the exec after the failing select succeeded.
TEST_F(ProcedureTest, AFailingStatementInsideGoesOnAndNestedCallsReturnStatus) {
  ASSERT_EQ(error("create procedure inner1 @v int output as select @v = @v * 2 return 7"), 0);
  ASSERT_EQ(error("create procedure outer1 as\n"
                  "declare @rc int, @v int\n"
                  "select @v = 21\n"
                  "select * from missing_table\n"
                  "exec @rc = inner1 @v output\n"
                  "select @rc, @v, @@error"),
            0);
  Recorded r = run("exec outer1");
  EXPECT_EQ(r.errors(), std::vector<int32_t>{208});
  EXPECT_EQ(r.messages[0].procedure, "outer1");
  EXPECT_EQ(r.rowsText(0), "7|42|0");
  // Only the outer call's status reaches the caller.
  EXPECT_EQ(r.statuses, std::vector<int32_t>{0});
}

TEST_F(ProcedureTest, SystemProcedureLookupRunsInTheCallersDatabase) {
  ASSERT_EQ(error("create database userdb"), 0);
  ASSERT_EQ(error("use vrnsystemprocs create procedure sp_where as select db_name()"), 0);
  // The session is still in vrnsystemprocs after the batch above, so notsp is created there too,
  // and its name alone keeps userdb from finding it.
  ASSERT_EQ(error("create procedure notsp as select 1"), 0);
  ASSERT_EQ(error("use master create procedure sp_masteronly as select 'm', db_name()"), 0);
  ASSERT_EQ(error("use userdb"), 0);
  // The procedure is found in another database, yet db_name() gives userdb: the lookup does not
  // switch the caller's database.
  EXPECT_EQ(rows("exec sp_where"), "userdb");
  EXPECT_EQ(rows("exec sp_masteronly"), "m|userdb");
  EXPECT_EQ(error("exec notsp"), 2812);  // only sp_ names are looked up elsewhere
  // A procedure of the current database comes first.
  ASSERT_EQ(error("create procedure sp_where as select 'local'"), 0);
  EXPECT_EQ(rows("exec sp_where"), "local");
}

TEST_F(ProcedureTest, OnlyTheAdministratorChangesSystemProcedures) {
  std::string err;
  ASSERT_TRUE(engine_->addLogin("clerk", "clerk-pw-1", err)) << err;
  ASSERT_EQ(error("create database userdb"), 0);
  ASSERT_TRUE(engine_->grant("clerk", "userdb", err)) << err;
  ASSERT_EQ(error("use vrnsystemprocs create procedure sp_who2 as select 'system'"), 0);
  // clerk has a session of its own, so its USE statements do not move session_.
  auto clerk = newSession("clerk");
  EXPECT_EQ(run("use userdb", clerk.get()).errors(), std::vector<int32_t>{});
  // Every login finds and runs them, in its own database ...
  EXPECT_EQ(run("exec sp_who2", clerk.get()).rowsText(0), "system");
  // ... but may not replace or drop them.
  EXPECT_EQ(run("use vrnsystemprocs drop procedure sp_who2", clerk.get()).errors(),
            std::vector<int32_t>{262});
  // The name puts the procedure in master whatever the current database is, and that gives 262
  // too.
  EXPECT_EQ(run("create procedure master..sp_x as select 1", clerk.get()).errors(),
            std::vector<int32_t>{262});
  EXPECT_TRUE(run("use userdb create procedure mine as select 2", clerk.get()).errors().empty());
  EXPECT_EQ(run("exec mine", clerk.get()).rowsText(0), "2");
}

TEST_F(ProcedureTest, ProcedureCallAsData) {
  Recorder rec;
  // What the network layer's procedure call gives: named values.
  std::vector<KesCallArg> args(3);
  // @b is left out, so its default makes the sum 40 + 10 = 50.
  args[0].name = "@a";
  args[0].value = KesValue::integer(40);
  args[0].type = KesType::of(KesBase::Int);
  args[1].name = "@sum";
  args[1].value = KesValue::null();
  args[1].type = KesType::of(KesBase::Int);
  // The output flag brings the parameter back in the params event; the NULL sent in is overwritten
  // by calc.
  args[1].output = true;
  args[2].name = "@label";
  args[2].value = KesValue::text("L");
  // The caller says varchar(1), yet L:50 comes back whole, so this length must not cut the result.
  args[2].type = KesType::character(KesBase::VarChar, 1);
  args[2].output = true;
  KesName name;
  name.name = "calc";
  session_->callProcedure(name, std::move(args), rec);
  EXPECT_EQ(rec.r.rowsText(0), "40|10");
  EXPECT_EQ(joinEvents(rec.r),
            "done, done, rows, done, status 1, params @sum=50|@label=L:50, done");
}

TEST_F(ProcedureTest, AProcedureIsNoTable) {
  EXPECT_EQ(error("select * from calc"), 208);
  EXPECT_EQ(error("insert calc values (1)"), 208);
  EXPECT_EQ(error("drop table calc"), 3701);
}

// With the option on, "c" is the column and gives 4; with it off, it is the string c. Both calls
// run with it off, so qon has to keep the setting it was created under.
TEST_F(ProcedureTest, QuotedIdentifierIsTheOneAtCreation) {
  ASSERT_EQ(error("create table qt (c int) insert qt values (4)"), 0);
  ASSERT_EQ(error("set quoted_identifier on"), 0);
  ASSERT_EQ(error("create procedure qon as select \"c\" from qt"), 0);
  ASSERT_EQ(error("set quoted_identifier off"), 0);
  ASSERT_EQ(error("create procedure qoff as select \"c\" from qt"), 0);
  EXPECT_EQ(rows("exec qon"), "4");
  EXPECT_EQ(rows("exec qoff"), "c");
}

// In order: a second primary key, two columns against one, a reference to a table without a
// primary key, an unknown table and an unknown column.
TEST_F(ProcedureTest, KeyConstraintErrors) {
  ASSERT_EQ(error("create table kp (a int primary key, b int not null)"), 0);
  ASSERT_EQ(error("create table nopk (a int)"), 0);
  struct Case {
    const char* sql;
    int32_t number;
  } cases[] = {
      {"create table k1 (a int primary key, b int, primary key (b))", 8110},
      {"create table k2 (a int, b int, foreign key (a, b) references kp (a))", 8139},
      {"create table k3 (a int references nopk)", 1770},
      {"create table k4 (a int references missing (a))", 208},
      {"create table k5 (a int, foreign key (zz) references kp (a))", 207},
  };
  for (const Case& c : cases) EXPECT_EQ(error(c.sql), c.number) << c.sql;
  // A failed CREATE TABLE leaves no table behind.
  EXPECT_EQ(error("select * from k1"), 208);
  // The failed k2 must have left its name free. Without a column list the reference goes to kp's
  // primary key.
  EXPECT_EQ(error("create table k2 (a int references kp)"), 0);
}

// Ten thousand open blocks must give an ordinary error 102, while thirty properly closed ones
// still run.
TEST_F(ProcedureTest, NestingIsBounded) {
  std::string deep;
  for (int k = 0; k < 10000; ++k) deep += "begin ";
  EXPECT_EQ(error(deep), 102);
  std::string fine = "if 1 = 1 ";
  for (int k = 0; k < 30; ++k) fine += "begin ";
  fine += "select 'deep'";
  for (int k = 0; k < 30; ++k) fine += " end";
  EXPECT_EQ(rows(fine), "deep");
  // selfcall has no way out of its own, so the nesting limit ends it. Just one 217 comes back, not
  // one for each level that unwinds.
  ASSERT_EQ(error("create procedure selfcall @n int as select @n = @n + 1 exec selfcall @n"), 0);
  EXPECT_EQ(run("exec selfcall 0").errors(), std::vector<int32_t>{217});
}

TEST_F(ProcedureTest, ReturnInABatchEndsIt) {
  Recorded r = run("select 1 return select 2");
  EXPECT_EQ(r.rows.size(), 1u);
  EXPECT_FALSE(r.dones.back().more);
  EXPECT_EQ(rows("if 1 = 1 select 'y' else select 'n'"), "y");
  EXPECT_EQ(rows("if object_id('calc') is not null select 'there'"), "there");
}

} // namespace
} // namespace kes::test
