// What an ordinary login may not do: drop a database it was not granted,
// read master's logins and grants, raise the administrator's severities,
// or create an object under a name the server keeps for its own tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/engine/tests/enginefixture.h"

namespace kes::test {
namespace {

// Gives the first message of severity above 0 as its number, a blank and its text, so "50000 bad"
// for raiserror's own text. Messages of severity 0 are passed over, and a batch with none above
// that gives "", which the cases below use for a statement that runs.
std::string firstError(const Recorded& r) {
  for (const KesMessage& m : r.messages)
    if (m.severity > 0) return std::to_string(m.number) + " " + m.text;
  return "";
}

// Two databases exist but joe is granted only one, so the same drop statement is refused for
// theirs and runs for mine. Everything joe does goes through one session of his own, while error()
// and rows() without a session act as the administrator.
TEST_F(EngineTest, AnOrdinaryLoginKeepsToWhatItWasGranted) {
  std::string err;
  ASSERT_TRUE(engine_->addLogin("joe", "pw1", err)) << err;
  ASSERT_EQ(error("create database theirs create database mine"), 0);
  ASSERT_TRUE(engine_->grant("joe", "mine", err)) << err;
  auto joe = newSession("joe");
  // The wanted text is compared whole, database and object names included. The unqualified
  // vrn_logins is reported as master's, and the nested and exists forms show that the check
  // reaches tables inside subqueries. vrn_databases, also in master, stays readable.
  struct Case {
    const char* sql;
    const char* want;  // the first error, "" when it runs
  } cases[] = {
      {"drop database theirs", "916 Server user id is not a valid user in database 'theirs'."},
      {"drop database master", "3708 Cannot drop the master database."},
      {"drop database tempdb", "3708 Cannot drop the tempdb database."},
      {"select * from master..vrn_logins",
       "229 SELECT permission denied on object 'vrn_logins', database 'master'."},
      {"select name from vrn_logins", "229 SELECT permission denied on object 'vrn_logins', database 'master'."},
      {"select count(*) from (select hash from master.dbo.vrn_logins) q",
       "229 SELECT permission denied on object 'vrn_logins', database 'master'."},
      {"select 1 where exists (select 1 from master..vrn_grants)",
       "229 SELECT permission denied on object 'vrn_grants', database 'master'."},
      {"select count(*) from master..vrn_databases", ""},
      {"raiserror ('fatal', 19, 1)",
       "2754 Error severity levels greater than 18 can only be specified by the administrator."},
      {"raiserror ('bad', 18, 1)", "50000 bad"},
      {"drop database mine", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(firstError(run(c.sql, joe.get())), c.want) << c.sql;
  // The administrator reads them, and a view of them is no way round.
  EXPECT_EQ(rows("select count(*) from master..vrn_logins where name = 'joe'"), "1");
  // The view is made by the administrator, who may read the table. Joe's select from it must still
  // fail.
  ASSERT_EQ(error("use master create view logins_v as select name, hash from vrn_logins"), 0);
  // Only the three digits of the number are compared, so the test does not depend on which object
  // the message names.
  EXPECT_EQ(firstError(run("select * from master..logins_v", joe.get())).substr(0, 3), "229");
  // The raise itself goes through here: 50000 is the number of the raised text, where joe got 2754
  // for a severity above 18.
  EXPECT_EQ(error("raiserror ('fatal', 20, 1)"), 50000);
  // This succeeds only if theirs still exists, so it also shows that joe's refused drop left the
  // database in place.
  EXPECT_EQ(error("drop database theirs"), 0);
}

TEST_F(EngineTest, TheServersTableNamesAreNotForUsers) {
  ASSERT_EQ(error("create database names"), 0);
  ASSERT_EQ(error("use names"), 0);
  // Tables, a view, a select into and a procedure are all tried, since each is another way to make
  // an object. The list covers the vrn_ and sqlite_ beginnings, upper case, and the catalog name
  // syscolumns.
  const char* reserved[] = {
      "create table vrn_privileges (id int, colname varchar(30) null, grantee varchar(30), "
      "grantor varchar(30), action varchar(30), grantable int)",
      "create table VRN_KEYS (id int)",
      "create table vrn_anything (id int)",
      "create table sqlite_stat1 (id int)",
      "create table syscolumns (id int)",
      "create view vrn_keys as select 1 x",
      "select 1 x into vrn_keys",
      "create procedure vrn_privileges as select 1",
  };
  for (const char* sql : reserved) EXPECT_EQ(error(sql), 16304) << sql;
  // So the server's own table, made when first needed, is its own.
  ASSERT_EQ(error("create table owned (k int) grant select on owned to public"), 0);
  // The row names the database, owner, table, grantor, grantee, action and whether it may be
  // granted on.
  EXPECT_EQ(rows("exec vrn$table_privileges 'owned'"), "names|dbo|owned|dbo|public|SELECT|NO");
}

// The cases share one session and build on each other: the index and the view use [my table],
// which the first case creates, so their order matters. The option is set first because "c-d" in
// double quotes is a name only while quoted_identifier is on.
TEST_F(EngineTest, QuotedNamesHoldAnyCharacterButTheirQuotes) {
  ASSERT_EQ(error("set quoted_identifier on"), 0);
  struct Case {
    const char* sql;
    const char* want;
  } cases[] = {
      {"create table [my table] ([a b] int, \"c-d\" int null) "
       "insert [my table] values (1, 2) select [a b], \"c-d\" from [my table]",
       "1|2"},
      {"create table [it's] ([x.y] int) insert [it's] values (3) select [x.y] from [it's]", "3"},
      {"create index [i one] on [my table] ([a b]) select name from sysindexes where name = 'i one'",
       "i one"},
      {"create view [v-1] as select [a b] from [my table] select * from [v-1]", "1"},
      // Dots in names make no two indexes one: a.b's c and a's b.c.
      {"create table [a.b] (k int) create index [c] on [a.b] (k) create table a (k int) "
       "create unique index [b.c] on a (k) insert a values (1) insert a values (2) "
       "drop index [a.b].c select count(*) from sysindexes where name in ('c', 'b.c')",
       "1"},
      {"create table [xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx] (k int)",
       "error 102: Incorrect syntax near 'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx'."},
  };
  // A batch that fails shows up as "error", the number and the text, which is how the last case, a
  // long name, is expected to end.
  for (const Case& c : cases) EXPECT_EQ(rows(c.sql), c.want) << c.sql;
}

} // namespace
} // namespace kes::test
