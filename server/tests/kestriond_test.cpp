// kestriond end to end: a real server process on loopback, reached through
// our client library.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "bulk/bulkcp.h"
#include "server/tests/serverfixture.h"

namespace kes::test {
namespace {

// Starts a real server and checks, through the client library, logon, data types, result kinds,
// error numbers, transactions, cancelling, bulk copy and restart. The fixture's tests share one
// process through server_, so tables outlive the test that made them and names must differ between
// tests. A Client sends a batch and gathers the answer into a Reply of messages and results; send
// and read split that in two where something must happen in between. The limit, pipe and restart
// tests run processes of their own, as they need other settings or stop the server.
class Kestriond : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new KestriondProcess;
    // The lock time-out is a balance: short enough that a blocked writer gets its error quickly,
    // long enough that a wait of about 150 ms still succeeds.
    ASSERT_TRUE(server_->start(testPlace().data, {{"KESTRIOND_LOCK_TIMEOUT_MS", "300"}}));
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // Gives every caller a session of its own, which the locking tests need in order to play two
  // users. A failed logon is recorded with EXPECT, since ASSERT cannot be used in a function that
  // returns a value.
  std::unique_ptr<Client> admin() {
    auto c = std::make_unique<Client>();
    EXPECT_TRUE(c->connect("sa", kAdminPassword));
    return c;
  }
  static KestriondProcess* server_;
};

KestriondProcess* Kestriond::server_ = nullptr;

TEST_F(Kestriond, LogonWithRightAndWrongPasswords) {
  Client good;
  ASSERT_TRUE(good.connect("sa", kAdminPassword));
  EXPECT_EQ(good.run("select user_name(-1), db_name()").rows(), "dbo|master");
  // A known user with a wrong password and an unknown user with a valid one have to be refused
  // with the same number, 4002.
  for (auto [user, pw] : {std::pair<const char*, const char*>{"sa", "wrong"}, {"nobody", kAdminPassword}}) {
    Client bad;
    EXPECT_FALSE(bad.connect(user, pw)) << user;
    bool refused = false;
    for (const ServerMessage& m : bad.loginMessages) refused = refused || m.number == 4002;
    EXPECT_TRUE(refused) << user;
  }
}

TEST_F(Kestriond, EveryTypeTravelsAndReadsBack) {
  auto c = admin();
  // Row 1 holds the lower ends of the ranges along with an empty string and empty binary, row 2
  // the upper ends. The 510 digits of 'f' make 255 bytes, the full width of vb. The empty values
  // read back as one blank and as one byte, hence " " and the datalength of 1 below.
  Reply setup = c->run(
      "create table types (k int, ti tinyint, si smallint, i int, f float, b bit, vc varchar(10) null, "
      "vb varbinary(255) null, m money, sm smallmoney, n numeric(38,0), d decimal(12,4), "
      "dt datetime, sd smalldatetime)\n"
      "insert types values (1, 0, -32768, -2147483648, -1.5, 0, '', 0x, -922337203685477.5808, "
      "-214748.3648, -99999999999999999999999999999999999999, -12345678.1234, '1753-01-01', "
      "'1900-01-01')\n"
      "insert types values (2, 255, 32767, 2147483647, 2.25, 1, 'abc', 0x" +
      std::string(510, 'f') +
      ", 922337203685477.5807, 214748.3647, 99999999999999999999999999999999999999, "
      "12345678.1234, '9999-12-31 23:59:59.997', '2079-06-06 23:59')");
  ASSERT_EQ(setup.errors(), (std::vector<int32_t>{}));
  Reply r = c->run("select ti, si, i, f, b, vc, m, sm, n, d, convert(varchar(30), dt), "
                   "datalength(vb) from types order by k");
  EXPECT_EQ(r.rows(),
            "0|-32768|-2147483648|-1.5|0| |-922337203685477.5808|-214748.3648|"
            "-99999999999999999999999999999999999999|-12345678.1234|Jan  1 1753 12:00AM|1;"
            "255|32767|2147483647|2.25|1|abc|922337203685477.5807|214748.3647|"
            "99999999999999999999999999999999999999|12345678.1234|Dec 31 9999 11:59PM|255");
  // Sorted by value whatever the type, through the client.
  for (const char* col : {"m", "n", "dt", "sd", "si"})
    EXPECT_EQ(c->run(std::string("select k from types order by ") + col + " desc").rows(), "2;1") << col;
  // The datetime's ticks survive: milliseconds read back through date cracking.
  ClientCommand* cmd = c->openRows("select dt, vb from types where k = 2");
  ASSERT_NE(cmd, nullptr);
  ClientDateTime dt{};
  uint8_t bytes[255];
  int32_t len = 0;
  ClientDataFormat f;
  // Cleared first, so that the fields not set below are zero and not whatever was on the stack.
  std::memset(&f, 0, sizeof f);
  f.datatype = VC_DATETIME_TYPE;
  f.maxLength = sizeof dt;
  f.count = 1;
  ct_bind(cmd, 1, &f, &dt, nullptr, nullptr);
  f.datatype = VC_BINARY_TYPE;
  f.maxLength = sizeof bytes;
  ct_bind(cmd, 2, &f, bytes, &len, nullptr);
  int32_t got = 0;
  ASSERT_EQ(ct_fetch(cmd, VC_UNUSED, VC_UNUSED, VC_UNUSED, &got), VC_SUCCEED);
  ClientDateRec rec{};
  ClientContext* ctx = nullptr;
  // Cracking a date takes a context, not a connection; the connection's parent property supplies
  // the one it was made from.
  ct_con_props(c->connection(), VC_GET, VC_PROP_PARENT, &ctx, sizeof ctx, nullptr);
  ASSERT_EQ(cs_dt_crack(ctx, VC_DATETIME_TYPE, &dt, &rec), VC_SUCCEED);
  EXPECT_EQ(rec.year, 9999);
  // Datetime counts in steps of 1/300 second: 299 steps are 996.67 ms, read back as 997. The text
  // form compared above stops at minutes, so a lost fraction would go unnoticed there.
  EXPECT_EQ(rec.millisecond, 997);
  EXPECT_EQ(len, 255);
  EXPECT_EQ(bytes[0], 0xff);
  EXPECT_EQ(bytes[254], 0xff);
  EXPECT_EQ(ct_fetch(cmd, VC_UNUSED, VC_UNUSED, VC_UNUSED, &got), VC_END_DATA);
  int32_t type = 0;
  // The results are read to their end before the command is dropped, so nothing of this query is
  // left waiting on the connection.
  while (ct_results(cmd, &type) == VC_SUCCEED) {
  }
  ct_cmd_drop(cmd);
}

// The server reads each text and binary column into one buffer reused from
// row to row: a shorter, empty or NULL value must not keep any of the last.
TEST_F(Kestriond, TextAndBinaryValuesStayApartFromRowToRow) {
  auto c = admin();
  // The order of the rows is the point: a long value first, then a shorter one, NULL, empty, and a
  // longer one again. If a length were not set anew, row 2 would show 'ab' followed by the tail of
  // row 1.
  Reply setup = c->run(
      "create table reuse (k int, vc varchar(40) null, vb varbinary(20) null)\n"
      "insert reuse values (1, 'a much longer value than the others', 0x0102030405)\n"
      "insert reuse values (2, 'ab', 0x09)\n"
      "insert reuse values (3, null, null)\n"
      "insert reuse values (4, '', 0x)\n"
      "insert reuse values (5, 'xyz', 0x0a0b)");
  ASSERT_EQ(setup.errors(), (std::vector<int32_t>{}));
  EXPECT_EQ(c->run("select k, vc, vb from reuse order by k").rows(),
            "1|a much longer value than the others|0102030405;2|ab|09;3|NULL|NULL;4| |00;5|xyz|0a0b");
}

// Each result column names the table and column it was read from: through
// a join, a view (the view and its column), an alias; expressions and the
// columns of a derived table name nothing.
TEST_F(Kestriond, ResultColumnsNameTheirBaseTableAndColumn) {
  auto c = admin();
  Reply setup = c->run(
      "create table origin_a (id int, name varchar(10))\n"
      "create table origin_b (id int, amount float)\n"
      "create view origin_v as select id, label = name from origin_a\n"
      "insert origin_a values (1, 'one')\n"
      "insert origin_b values (1, 2.5)");
  ASSERT_EQ(setup.errors(), (std::vector<int32_t>{}));
  // An origin is written as table, dot, column. A column with no origin has both names empty, so a
  // lone "." stands for it.
  struct Case {
    const char* query;
    std::vector<std::string> origins;  // "table.column" per result column
  };
  const Case cases[] = {
      {"select a.id, b.amount, name, total = a.id + b.amount, x = b.id "
       "from origin_a a join origin_b b on a.id = b.id",
       {"origin_a.id", "origin_b.amount", "origin_a.name", ".", "origin_b.id"}},
      {"select * from origin_b", {"origin_b.id", "origin_b.amount"}},
      {"select label, id from origin_v", {"origin_v.label", "origin_v.id"}},
      {"select q.id, 1 from (select id from origin_a) q", {".", "."}},
  };
  for (const Case& k : cases) {
    ClientCommand* cmd = c->openRows(k.query);
    ASSERT_NE(cmd, nullptr) << k.query;
    int32_t items = 0;
    ct_res_info(cmd, VC_NUM_ITEMS, &items, sizeof items, nullptr);
    std::vector<std::string> got;
    for (int32_t i = 1; i <= items; ++i) {
      ClientColumnOrigin o;
      // Filled with non-zero bytes, so the terminator checked below must have been written by the
      // call and cannot be a zero that was already there.
      std::memset(&o, 0x7f, sizeof o);
      ASSERT_EQ(ct_describe_origin(cmd, i, &o), VC_SUCCEED);
      ASSERT_EQ(o.table[o.tableLength], '\0');
      got.push_back(std::string(o.table, size_t(o.tableLength)) + "." +
                    std::string(o.column, size_t(o.columnLength)));
    }
    EXPECT_EQ(got, k.origins) << k.query;
    ClientColumnOrigin o;
    // Columns are numbered from 1 to items; one past the end must be refused.
    EXPECT_EQ(ct_describe_origin(cmd, items + 1, &o), VC_FAIL);
    // The rows were never fetched. Cancelling discards them, so the connection is free for the
    // next query in the loop.
    ct_cancel(nullptr, cmd, VC_CANCEL_ALL);
    ct_cmd_drop(cmd);
  }
}

// Fixes the kind and count of every result of a mixed batch. The create has no count and shows -1,
// the inserts 1 each, the update 2 as it turns 1 and 2 into 2 and 3, and the delete 0. For the
// select the count comes with the final done, not with the row result.
TEST_F(Kestriond, RowCountsAndResultKinds) {
  auto c = admin();
  Reply r = c->run("create table counts (a int) insert counts values (1) insert counts values (2) "
                   "update counts set a = a + 1 delete counts where a = 99 select a from counts order by a");
  std::vector<std::pair<int32_t, int32_t>> kinds;
  for (const Result& res : r.results) kinds.emplace_back(res.type, res.count);
  EXPECT_EQ(kinds, (std::vector<std::pair<int32_t, int32_t>>{
                       {VC_CMD_SUCCEED, -1}, {VC_CMD_DONE, -1},
                       {VC_CMD_SUCCEED, 1}, {VC_CMD_DONE, 1},
                       {VC_CMD_SUCCEED, 1}, {VC_CMD_DONE, 1},
                       {VC_CMD_SUCCEED, 2}, {VC_CMD_DONE, 2},
                       {VC_CMD_SUCCEED, 0}, {VC_CMD_DONE, 0},
                       {VC_ROW_RESULT, -1}, {VC_CMD_DONE, 2}}));
  EXPECT_EQ(r.rows(), "2;3");
  EXPECT_EQ(r.end, VC_END_RESULTS);
}

TEST_F(Kestriond, ErrorMessagesCarryTheirNumbers) {
  auto c = admin();
  ASSERT_EQ(c->run("create table errs (a int, b varchar(4) null) create unique index eu on errs (a) "
                   "insert errs values (1, 'x')")
                .errors(),
            (std::vector<int32_t>{}));
  // Each statement is meant to fail for a single reason. 9999999999 is above the int maximum of
  // 2147483647 and gives 247; a second row with a = 1 meets the unique index eu and gives 2601.
  struct Case {
    const char* sql;
    int32_t number;
  } cases[] = {{"selec 1", 102},           {"select z from errs", 207},
               {"select * from nope", 208}, {"insert errs values (1)", 213},
               {"insert errs (a, b) values (NULL, 'y')", 233},
               {"insert errs values (9999999999, 'y')", 247},
               {"insert errs values ('q', 'y')", 257}, {"use nowhere", 911},
               {"create index eu on errs (b)", 1913},  {"insert errs values (1, 'z')", 2601},
               {"alter table errs add b int null", 2705}, {"create table errs (x int)", 2714},
               {"exec sp_none", 2812},     {"drop table nope", 3701}};
  for (const Case& k : cases) {
    Reply r = c->run(k.sql);
    // Fatal, because the lines below read messages[0] and results[0].
    ASSERT_EQ(r.errors(), (std::vector<int32_t>{k.number})) << k.sql;
    const ServerMessage& m = r.messages[0];
    EXPECT_GT(m.severity, 10) << k.sql;
    EXPECT_EQ(m.line, 1) << k.sql;
    EXPECT_EQ(std::string(m.server, static_cast<size_t>(m.serverLength)), "KESTRION");
    ASSERT_FALSE(r.results.empty()) << k.sql;
    EXPECT_EQ(r.results[0].type, VC_CMD_FAIL) << k.sql;
  }
  // Informational messages have severity 0.
  Reply u = c->run("use master");
  // The message shows up in numbers() though it is no error; errors() would be empty here.
  ASSERT_EQ(u.numbers(), (std::vector<int32_t>{5701}));
  EXPECT_EQ(u.messages[0].severity, 0);
}

// Statements that once took the whole server down: each now fails (or
// works) in its own session, and the server answers the next batch.
TEST_F(Kestriond, DeepOrHugeStatementsLeaveTheServerUp) {
  // Builds the long statements by plain repetition; repeat("(", 3) would give "(((".
  auto repeat = [](const std::string& x, int n) {
    std::string r;
    for (int k = 0; k < n; ++k) r += x;
    return r;
  };
  // What counts is depth, not length alone. Thousands of nested brackets, calls or cases are
  // refused with 191, and so is a chain of 10000 additions, while 3000 "or" terms and 200 unions
  // have to run.
  struct Case {
    std::string sql;
    int32_t error;  // 0: it runs
  } cases[] = {
      {"select " + repeat("(", 10000) + "1" + repeat(")", 10000), 191},
      {"select 1" + repeat(" + 1", 10000), 191},
      {"select 1 where 1 = 1" + repeat(" or 1 = 1", 3000), 0},
      {"select " + repeat("abs(", 5000) + "1" + repeat(")", 5000), 191},
      {"select " + repeat("case when 1 = 1 then ", 5000) + "1" + repeat(" end", 5000), 191},
      {"select count(*) from (select 1 c" + repeat(" union all select 1", 200) + ") q", 0},
  };
  auto c = admin();
  for (const Case& k : cases) {
    Reply r = c->run(k.sql);
    EXPECT_EQ(r.errors(), k.error ? std::vector<int32_t>{k.error} : std::vector<int32_t>{})
        << k.sql.substr(0, 60);
    // Asked on the same session after every case, so a server or session that went down is pinned
    // to the statement that caused it.
    EXPECT_EQ(c->run("select 1").rows(), "1") << k.sql.substr(0, 60);
  }
  // One row from the first select and one from each of the 200 unions make 201.
  EXPECT_EQ(c->run("select count(*) from (select 1 c" + repeat(" union all select 1", 200) + ") q").rows(),
            "201");
  // A new logon shows that the server still takes connections, not just that the old session
  // survived.
  EXPECT_EQ(admin()->run("select 1").rows(), "1");
}

// The suite's lock time-out is 300 ms: B's transaction waits out A's
// 150 ms one and goes through.
TEST_F(Kestriond, AnExplicitTransactionWaitsForTheWriteLock) {
  auto a = admin();
  auto b = admin();
  ASSERT_EQ(a->run("create table lkw (k int)").errors(), (std::vector<int32_t>{}));
  // Sent without reading the answer, so this thread can go on while A's transaction holds the lock
  // on the server.
  ASSERT_TRUE(a->send("begin tran insert lkw values (1) waitfor delay '00:00:00.150' commit tran"));
  // Gives A's batch time to reach the insert; if B came first, there would be nothing to wait for.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  auto start = std::chrono::steady_clock::now();
  Reply r = b->run("begin tran insert lkw values (2) commit tran");
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.errors(), (std::vector<int32_t>{}));
  // After the 30 ms head start about 120 ms of A's delay remain. Asking for half of that proves
  // that B waited without depending on exact timing.
  EXPECT_GE(waited, std::chrono::milliseconds(60));
  // A's answer is still unread and has to be taken before the session is used again.
  EXPECT_EQ(a->read().errors(), (std::vector<int32_t>{}));
  EXPECT_EQ(b->run("select count(*) from lkw").rows(), "2");
}

// A message that reaches the log is one line, whatever its text holds.
TEST_F(Kestriond, ALoggedMessageCannotForgeLogLines) {
  auto c = admin();
  // The "\n" is a real line break inside the message text, and what follows it looks like a log
  // line of its own. The doubled quotes stand for single ones within the statement's string.
  Reply r = c->run("raiserror ('first\n2026-01-01 00:00:00 login accepted: ''forged''', 17, 1)");
  EXPECT_EQ(r.errors(), (std::vector<int32_t>{50000}));
  std::ifstream in(testPlace().data + "/kestriond.log");
  std::string line, found;
  int forged = 0;
  while (std::getline(in, line)) {
    if (line.find("first") != std::string::npos) found = line;
    // rfind with position 0 matches only at the start of a line, so the same stamp in the middle
    // of the message's line is not counted.
    if (line.rfind("2026-01-01 00:00:00", 0) == 0) ++forged;
  }
  // The line break is logged as "?", which keeps both halves on one line.
  EXPECT_NE(found.find("first?2026-01-01 00:00:00 login accepted: 'forged'"), std::string::npos) << found;
  EXPECT_EQ(forged, 0);
}

TEST_F(Kestriond, NestedTransactionsAndTheirEnds) {
  auto c = admin();
  auto other = admin();
  ASSERT_EQ(c->run("create table tx (a int)").errors(), (std::vector<int32_t>{}));
  // Two begins bring @@trancount to 2 and the inner commit takes it back to 1. That commit makes
  // nothing permanent: the rollback in the next batch goes to 0 and removes both rows.
  EXPECT_EQ(c->run("begin tran insert tx values (1) begin tran insert tx values (2) commit tran "
                   "select @@trancount")
                .rows(),
            "1");
  EXPECT_EQ(c->run("rollback tran select @@trancount, count(*) from tx").rows(), "0|0");
  EXPECT_EQ(c->run("begin tran insert tx values (3) commit tran").errors(), (std::vector<int32_t>{}));
  // Read from a second session, which sees committed rows alone: just the 3, as 1 and 2 were
  // rolled back.
  EXPECT_EQ(other->run("select count(*) from tx").rows(), "1");
  Reply w = c->run("commit transaction");
  EXPECT_EQ(w.numbers(), (std::vector<int32_t>{3902}));
  // A commit with nothing open is answered with 3902 at severity 0, a notice and not a failure.
  EXPECT_EQ(w.messages[0].severity, 0);
}

TEST_F(Kestriond, IsolationIsTheSessionsLastSetLevel) {
  auto c = admin();
  EXPECT_EQ(c->run("select @@isolation").rows(), "1");
  // The level is changed and read in one batch. Ending with 1 could not reveal a level leaking
  // between sessions by itself; the values in between show that the setting takes hold.
  for (const char* level : {"3", "0", "1"})
    EXPECT_EQ(c->run(std::string("set transaction isolation level ") + level + " select @@isolation").rows(), level);
  EXPECT_EQ(admin()->run("select @@isolation").rows(), "1");  // per session
}

TEST_F(Kestriond, AWriterBlockedByAnotherTransactionGets1205) {
  auto a = admin();
  auto b = admin();
  // The transaction is left open on purpose, so a holds the write lock while b tries.
  ASSERT_EQ(a->run("create table locked (a int) begin tran insert locked values (1)").errors(),
            (std::vector<int32_t>{}));
  Reply r = b->run("insert locked values (2)");
  EXPECT_EQ(r.errors(), (std::vector<int32_t>{1205}));
  EXPECT_EQ(a->run("commit tran").errors(), (std::vector<int32_t>{}));
  // The same insert now goes through. A count of 2 is a's row plus this one, so the refused
  // attempt left nothing behind.
  EXPECT_EQ(b->run("insert locked values (2) select count(*) from locked").rows(), "2");
}

TEST_F(Kestriond, AttentionStopsALongWaitAndTheSessionGoesOn) {
  auto c = admin();
  // The transaction is opened first, so the check after the attention can tell a stopped batch
  // from a rolled-back session.
  ASSERT_EQ(c->run("create table att (a int) begin tran insert att values (1)").errors(),
            (std::vector<int32_t>{}));
  // The query time-out makes the client library send the attention.
  c->setQueryTimeout(1);
  auto start = std::chrono::steady_clock::now();
  Reply r = c->run("waitfor delay '00:00:30' select 'late'");
  // Ten seconds lies well below the 30 of the waitfor, so passing means that the wait was cut
  // short, with room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(r.rows(), "<no row result>");
  c->setQueryTimeout(VC_NO_LIMIT);
  // The attention ends the batch and nothing more: the transaction is still open and its row still
  // there.
  EXPECT_EQ(c->run("select @@trancount, count(*) from att").rows(), "1|1");
  // Releases the write lock, which would otherwise block writers for as long as the transaction
  // stays open.
  c->run("rollback tran");
}

// ct_cancel from a second thread while the first waits in ct_results: the
// server stops the batch, the waiting call answers cancelled, and the
// connection goes on.
TEST_F(Kestriond, ACancelFromAnotherThreadStopsTheBatch) {
  // Both kinds of cancel are held to the same outcome, each on a new connection.
  for (int32_t kind : {VC_CANCEL_ATTN, VC_CANCEL_ALL}) {
    SCOPED_TRACE(kind);
    auto c = admin();
    ASSERT_TRUE(c->send("waitfor delay '00:00:30' select 'late'"));
    auto start = std::chrono::steady_clock::now();
    // The thread borrows the client and the kind by reference, so it has to be joined before the
    // loop body ends. The 300 ms let the main thread settle into its wait first.
    std::thread canceller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_EQ(ct_cancel(c->connection(), nullptr, kind), VC_SUCCEED);
    });
    Reply r = c->read();
    // Joined before the connection is used again, so that no cancel can fall into the next query.
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(r.end, VC_CANCELLED);
    EXPECT_EQ(r.rows(), "<no row result>");
    EXPECT_EQ(c->run("select 'still here'").rows(), "still here");
  }
}

// A bulk-copy login at the newest level, for the cancel of an open stream.
struct BulkLogin {
  // The bulk property is set before the logon, as it is settled when the connection is made. If
  // the logon fails, desc stays null and the destructor has nothing to drop.
  BulkLogin() : client(VC_VERSION_112) {
    int32_t one = 1;
    ct_con_props(client.connection(), VC_SET, VC_PROP_BULK_LOGIN, &one, 4, nullptr);
    connected = client.connect("sa", kAdminPassword);
    if (connected) blk_alloc(client.connection(), BLK_VERSION_112, &desc);
  }
  ~BulkLogin() {
    // Runs before the members are destroyed, so the descriptor goes while its connection still
    // exists.
    if (desc) blk_drop(desc);
  }
  // Binds (k int, v varchar) as character values.
  bool bind() {
    // Bulk columns are numbered from 1 and the arrays from 0, hence column - 1.
    for (int32_t column = 1; column <= 2; ++column) {
      ClientDataFormat f;
      std::memset(&f, 0, sizeof f);
      f.datatype = VC_CHAR_TYPE;
      f.maxLength = sizeof values[0];
      f.count = 1;
      if (blk_bind(desc, column, &f, values[column - 1], &lengths[column - 1], nullptr) != BLK_SUCCEED)
        return false;
    }
    return true;
  }
  // Writes the values into the buffers that bind() registered and sends them as one row, so bind()
  // has to come first. Neither text gets a terminator; the lengths say where it ends. v must fit
  // in 32 bytes, as nothing here checks it.
  int32_t row(int k, const std::string& v) {
    std::string key = std::to_string(k);
    std::memcpy(values[0], key.data(), key.size());
    lengths[0] = static_cast<int32_t>(key.size());
    std::memcpy(values[1], v.data(), v.size());
    lengths[1] = static_cast<int32_t>(v.size());
    return blk_rowxfer(desc);
  }
  Client client;
  BlkDesc* desc = nullptr;
  bool connected = false;
  // The bulk calls are given the addresses of these members, so the object must stay in place
  // while a transfer is going on.
  char values[2][32] = {};
  int32_t lengths[2] = {};
};

// blk_done(CS_BLK_CANCEL) cancels the command in its send-data phase: the
// stream is given up (whole packets of it are out already), the server
// leaves the batch out, and the same connection goes on: a query, and a
// next transfer that commits.
TEST_F(Kestriond, ACancelledBulkStreamLeavesItsBatchOutAndTheConnectionGoesOn) {
  auto c = admin();
  // The outcome is ignored: on a first run there is no such table and the drop fails.
  c->run("drop table cancelled_bulk");
  ASSERT_TRUE(c->run("create table cancelled_bulk (k int, v varchar(20) null)").errors().empty());
  BulkLogin b;
  ASSERT_TRUE(b.connected);
  ASSERT_EQ(blk_init(b.desc, BLK_IN, "cancelled_bulk", VC_NULLTERM), BLK_SUCCEED);
  ASSERT_TRUE(b.bind());
  for (int k = 1; k <= 3; ++k) ASSERT_EQ(b.row(k, "kept"), BLK_SUCCEED);
  int32_t count = -1;
  // Ends one batch and keeps the transfer open: the next rows follow with no new init or bind.
  // These three rows are therefore committed when the cancel comes.
  ASSERT_EQ(blk_done(b.desc, CS_BLK_BATCH, &count), BLK_SUCCEED);
  ASSERT_EQ(count, 3);
  for (int k = 4; k <= 20000; ++k) ASSERT_EQ(b.row(k, "dropped"), BLK_SUCCEED);
  ASSERT_EQ(blk_done(b.desc, CS_BLK_CANCEL, nullptr), BLK_SUCCEED);
  // Three rows with a highest key of 3: the committed batch is kept, and none of rows 4 to 20000
  // got in.
  EXPECT_EQ(b.client.run("select count(*), max(k) from cancelled_bulk").rows(), "3|3");
  // The cancel ended the transfer, so the next one starts with a new init and binds its columns
  // again.
  ASSERT_EQ(blk_init(b.desc, BLK_IN, "cancelled_bulk", VC_NULLTERM), BLK_SUCCEED);
  ASSERT_TRUE(b.bind());
  for (int k = 100; k < 110; ++k) ASSERT_EQ(b.row(k, "later"), BLK_SUCCEED);
  ASSERT_EQ(blk_done(b.desc, CS_BLK_ALL, &count), BLK_SUCCEED);
  EXPECT_EQ(count, 10);
  // From key 4 upwards there are just the ten rows 100 to 109. With 'later' as both lowest and
  // highest value, no 'dropped' row can be among them.
  EXPECT_EQ(c->run("select count(*), min(v), max(v) from cancelled_bulk where k >= 4").rows(),
            "10|later|later");
}

// Texts above the server's maximum (max_text_size, small here) are answered
// with 16302 and a failed DONE, whether the request is dropped as it arrives
// (far above) or once read (just above); the session goes on either way. A
// text above the client's own maximum fails in ct_command, the connection
// unharmed.
std::vector<std::string> g_clientTexts;
// Keeps the text of each client message in a global list, since the callback has no argument
// through which a test could pass its own. The text is copied by its length.
int32_t keepClientMessage(ClientContext*, ClientConnection*, ClientMessage* m) {
  g_clientTexts.emplace_back(m->text, static_cast<size_t>(m->textLength));
  return VC_SUCCEED;
}

TEST(KestriondLimits, OverlongTextsFailAndTheSessionGoesOn) {
  KestriondProcess p;
  ASSERT_TRUE(p.start(testPlace().root + "/limits", {{"KESTRIOND_MAX_TEXT_SIZE", "4096"}}));
  Client c;
  ASSERT_TRUE(c.connect("sa", kAdminPassword));
  // One byte above the limit of 4096, several times above it, and 3 MiB.
  for (size_t length : {size_t(4097), size_t(20000), size_t(3) << 20}) {
    SCOPED_TRACE(length);
    std::string batch = "select 1 /*" + std::string(length - 13, 'x') + "*/";
    ASSERT_EQ(batch.size(), length);
    Reply r = c.run(batch);
    EXPECT_EQ(r.errors(), (std::vector<int32_t>{16302}));
    EXPECT_EQ(r.types(), (std::vector<int32_t>{VC_CMD_FAIL, VC_CMD_DONE}));
    EXPECT_EQ(r.end, VC_END_RESULTS);
    EXPECT_EQ(c.run("select 7").rows(), "7");
  }
  // Exactly 4096 bytes still runs: the limit itself is allowed.
  std::string fits = "select 2 /*" + std::string(4096 - 13, 'x') + "*/";
  EXPECT_EQ(c.run(fits).rows(), "2");

  // A prepared text is held to the same maximum.
  ClientCommand* cmd = nullptr;
  ASSERT_EQ(ct_cmd_alloc(c.connection(), &cmd), VC_SUCCEED);
  std::vector<ServerMessage> messages;
  // Server messages go into this local list until collectMessages(nullptr) further down, which has
  // to come before the list goes out of scope.
  collectMessages(&messages);
  const std::string prepared = "select 3 where 1 = 1 /*" + std::string(5000, 'y') + "*/";
  // The prepare is accepted on the client's side; the server's refusal arrives later, among the
  // results.
  ASSERT_EQ(ct_dynamic(cmd, VC_PREPARE, "big", VC_NULLTERM, prepared.c_str(), VC_NULLTERM),
            VC_SUCCEED);
  ASSERT_EQ(ct_send(cmd), VC_SUCCEED);
  int32_t type = 0;
  std::vector<int32_t> types;
  while (ct_results(cmd, &type) == VC_SUCCEED) types.push_back(type);
  collectMessages(nullptr);
  EXPECT_EQ(types, (std::vector<int32_t>{VC_CMD_FAIL, VC_CMD_DONE}));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].number, 16302);
  ct_cmd_drop(cmd);
  EXPECT_EQ(c.run("select 8").rows(), "8");

  // Above the client's own maximum: refused before anything is sent.
  ct_callback(nullptr, c.connection(), VC_SET, VC_CLIENTMSG_CB,
              reinterpret_cast<void*>(&keepClientMessage));
  g_clientTexts.clear();
  // 64 shifted left by 20 is 67108864, the client's maximum, and the 1 puts the text a single byte
  // above it.
  const std::string huge((64u << 20) + 1, ' ');
  EXPECT_EQ(c.run(huge).end, VC_FAIL);
  ASSERT_EQ(g_clientTexts.size(), 1u);
  EXPECT_NE(g_clientTexts[0].find("longer than the client allows (67108864 bytes)"),
            std::string::npos)
      << g_clientTexts[0];
  EXPECT_EQ(c.run("select 9").rows(), "9");
}

TEST(KestriondPipe, ServesALocalPipe) {
  std::string pipes = testPlace().root + "/pipes";
  // The folder is set twice: here for the client library in this process, and in the list passed
  // to start for the server. Both have to name the same folder to meet.
  setenv("VARNEL_PIPEDIR", pipes.c_str(), 1);
  KestriondProcess p;
  ASSERT_TRUE(p.start(testPlace().root + "/piped", {{"VARNEL_PIPEDIR", pipes}},
                      "nppipe32,\\pipe\\kestest"));
  Client c;
  ASSERT_TRUE(c.connect("sa", kAdminPassword));
  EXPECT_EQ(c.run("select db_name()").rows(), "master");
  p.terminate();
  // Removed again so that later tests in this process do not inherit it.
  unsetenv("VARNEL_PIPEDIR");
}

// Stops the server in two ways and looks at what is left after each. Rows 1 and 2 are committed,
// one by itself and one in an explicit transaction; 3 is open at the kill and 4 at the orderly
// stop, and neither may be found afterwards.
TEST(KestriondRestart, CommittedRowsSurviveAKillAndUncommittedOnesDoNot) {
  std::string dir = testPlace().root + "/killed";
  KestriondProcess p;
  ASSERT_TRUE(p.start(dir));
  {
    // The inner block ends the clients of the killed server before it is started again.
    Client a, b;
    ASSERT_TRUE(a.connect("sa", kAdminPassword));
    ASSERT_TRUE(b.connect("sa", kAdminPassword));
    ASSERT_EQ(a.run("create table durable (a int) insert durable values (1) "
                    "begin tran insert durable values (2) commit tran")
                  .errors(),
              (std::vector<int32_t>{}));
    ASSERT_EQ(b.run("begin tran insert durable values (3)").errors(), (std::vector<int32_t>{}));
    p.kill();
  }
  // Started on the same folder, so the server has to recover from what the kill left on disk.
  ASSERT_TRUE(p.start(dir));
  Client c;
  ASSERT_TRUE(c.connect("sa", kAdminPassword));
  EXPECT_EQ(c.run("select a from durable order by a").rows(), "1;2");
  // A clean stop rolls back what is open.
  {
    Client d;
    ASSERT_TRUE(d.connect("sa", kAdminPassword));
    ASSERT_EQ(d.run("begin tran insert durable values (4)").errors(), (std::vector<int32_t>{}));
    // Called while d is still connected with its transaction open, which is the case under test.
    p.terminate();
  }
  ASSERT_TRUE(p.start(dir));
  Client e;
  ASSERT_TRUE(e.connect("sa", kAdminPassword));
  // Still 1 and 2; a count of 3 would mean that row 4 had survived the stop.
  EXPECT_EQ(e.run("select count(*) from durable").rows(), "2");
}

} // namespace
} // namespace kes::test
