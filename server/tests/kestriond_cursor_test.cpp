// Server cursors and prepared statements through a real kestriond and our
// client library (ct_cursor, ct_dynamic).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "server/tests/serverfixture.h"

namespace kes::test {
namespace {

// Drives a real server process through the client library and checks cursors, prepared statements
// and parameterised batches from the client's side. One server serves the whole suite, while each
// test gets its own connection, command list and message list, so the tests use different table
// names. A test takes a command from the fixture, queues a request with its parameters, sends it,
// steps with until() to a result set, then binds an IntReader and fetches. Server messages gather
// in messages_ along the way, and numbers() turns them into the error list a test compares.
class ServerCursors : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new KestriondProcess;
    ASSERT_TRUE(server_->start(testPlace().data));
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // The collector is set only after the connection is made, so messages_ starts without anything
  // the login may have produced.
  void SetUp() override {
    ASSERT_TRUE(c_.connect("sa", kAdminPassword));
    collectMessages(&messages_);
  }
  // The collector is detached first because messages_ is declared after c_ and so is destroyed
  // before it. The commands are dropped here, while the connection they were allocated on still
  // exists.
  void TearDown() override {
    collectMessages(nullptr);
    for (ClientCommand* cmd : commands_) ct_cmd_drop(cmd);
  }
  // The fixture keeps the command and drops it in TearDown, so a test must not drop it itself.
  // EXPECT is used because ASSERT needs a function that returns void.
  ClientCommand* command() {
    ClientCommand* cmd = nullptr;
    EXPECT_EQ(ct_cmd_alloc(c_.connection(), &cmd), VC_SUCCEED);
    commands_.push_back(cmd);
    return cmd;
  }
  // Reads results up to a cursor or row result (returned) or the end (0);
  // codes gets every result type seen.
  int32_t until(ClientCommand* cmd, std::string* codes = nullptr) {
    int32_t type = 0, rc;
    // Any return code other than VC_SUCCEED ends the loop, so 0 means either no more results or an
    // error. Calling until() again after it stopped at a result set goes on with what follows.
    while ((rc = ct_results(cmd, &type)) == VC_SUCCEED) {
      if (codes) *codes += std::to_string(type) + " ";
      // A describe result also stops the loop, so that the caller can query it while it is
      // current.
      if (type == VC_CURSOR_RESULT || type == VC_ROW_RESULT || type == VC_DESCRIBE_RESULT)
        return type;
    }
    return 0;
  }
  // Failure is recognised by result type 4048 among the codes seen. Only results before the first
  // row set are looked at. For a request without rows this reads to the end, which leaves the
  // command ready for its next send.
  bool failed(ClientCommand* cmd) {
    std::string codes;
    until(cmd, &codes);
    return codes.find("4048") != std::string::npos;
  }
  // Messages of severity 0 are left out, so a test can demand an empty list even when the server
  // sends purely informational ones.
  std::vector<int32_t> numbers() const {
    std::vector<int32_t> n;
    for (const ServerMessage& m : messages_)
      if (m.severity > 0) n.push_back(m.number);
    return n;
  }
  // The reference is not const, so a literal cannot be passed; callers need a variable, as with
  // "two" further down.
  static void param(ClientCommand* cmd, int32_t& v) {
    ClientDataFormat f{};
    f.datatype = VC_INT_TYPE;
    f.maxLength = 4;
    f.status = VC_STATUS_INPUTVALUE;
    ASSERT_EQ(ct_param(cmd, &f, &v, 4, 0), VC_SUCCEED);
  }
  static void param(ClientCommand* cmd, const std::string& v) {
    ClientDataFormat f{};
    f.datatype = VC_CHAR_TYPE;
    f.maxLength = 255;
    f.status = VC_STATUS_INPUTVALUE;
    ASSERT_EQ(ct_param(cmd, &f, const_cast<char*>(v.data()), static_cast<int32_t>(v.size()), 0),
              VC_SUCCEED);
  }
  // Declares, sizes and opens a cursor; true when its first rows came.
  bool open(ClientCommand* cmd, const char* name, const std::string& text, int32_t rows,
            const std::vector<int32_t>& params = {}) {
    // The three requests are queued and travel in one ct_send. The order matters: the cursor must
    // be declared before its row count is set, and the parameters must follow the open they belong
    // to. until() then skips the results of the first two requests and stops at the open's rows.
    ct_cursor(cmd, VC_CURSOR_DECLARE, name, VC_NULLTERM, text.c_str(), VC_NULLTERM, VC_READ_ONLY);
    ct_cursor(cmd, VC_CURSOR_ROWS, nullptr, VC_UNUSED, nullptr, VC_UNUSED, rows);
    ct_cursor(cmd, VC_CURSOR_OPEN, nullptr, VC_UNUSED, nullptr, VC_UNUSED, VC_UNUSED);
    // A copy, because params is const and param() takes a non-const reference.
    std::vector<int32_t> values = params;
    for (int32_t& v : values) param(cmd, v);
    return ct_send(cmd) == VC_SUCCEED && until(cmd) == VC_CURSOR_RESULT;
  }
  // Opens a cursor already declared on this command, either closed without deallocation or
  // declared but not yet opened. Nothing is declared again; only the parameter values are new.
  bool reopen(ClientCommand* cmd, std::vector<int32_t> params) {
    ct_cursor(cmd, VC_CURSOR_OPEN, nullptr, VC_UNUSED, nullptr, VC_UNUSED, VC_UNUSED);
    for (int32_t& v : params) param(cmd, v);
    return ct_send(cmd) == VC_SUCCEED && until(cmd) == VC_CURSOR_RESULT;
  }
  // With the default option the cursor stays declared and reopen() can use it again; VC_DEALLOC
  // gives it up as well.
  bool close(ClientCommand* cmd, int32_t option = VC_UNUSED) {
    ct_cursor(cmd, VC_CURSOR_CLOSE, nullptr, VC_UNUSED, nullptr, VC_UNUSED, option);
    return ct_send(cmd) == VC_SUCCEED && !failed(cmd);
  }
  bool prepare(ClientCommand* cmd, const char* id, const std::string& text) {
    ct_dynamic(cmd, VC_PREPARE, id, VC_NULLTERM, text.c_str(), VC_NULLTERM);
    return ct_send(cmd) == VC_SUCCEED && !failed(cmd);
  }

  Client c_;
  std::vector<ServerMessage> messages_;
  std::vector<ClientCommand*> commands_;
  static KestriondProcess* server_;
};

KestriondProcess* ServerCursors::server_ = nullptr;

// Binds column 1 as int and reads the cursor's rows one at a time.
struct IntReader {
  ClientCommand* cmd;
  // bind() hands the library this field's address and each fetch writes here, so a reader must not
  // be copied or moved once bound.
  int32_t value = 0;
  // Needs a current result set, so it comes after until() has stopped at one, and again after a
  // cursor is reopened. A count of 1 means one row per fetch.
  void bind() {
    ClientDataFormat f{};
    f.datatype = VC_INT_TYPE;
    f.maxLength = 4;
    f.count = 1;
    ASSERT_EQ(ct_bind(cmd, 1, &f, &value, nullptr, nullptr), VC_SUCCEED);
  }
  // False means the end of the rows or an error, without telling which. Tests therefore also
  // compare the number of rows or the values read.
  bool next() {
    int32_t rows = 0;
    return ct_fetch(cmd, VC_UNUSED, VC_UNUSED, VC_UNUSED, &rows) == VC_SUCCEED;
  }
  std::vector<int32_t> rest() {
    std::vector<int32_t> all;
    while (next()) all.push_back(value);
    return all;
  }
};

TEST_F(ServerCursors, TenThousandRowsFiftyAtATimeWhileTheSessionUpdatesTheirKeys) {
  ASSERT_TRUE(c_.run("create table t (k int, v varchar(20) null)").errors().empty());
  // A prepared INSERT executed 10,000 times inside one transaction.
  ClientCommand* ins = command();
  ASSERT_TRUE(prepare(ins, "S01000000", "insert t (k, v) values (?, ?)"));
  ASSERT_TRUE(c_.run("begin transaction").errors().empty());
  for (int32_t k = 1; k <= 10000; ++k) {
    // Each execution names the statement again and supplies both values, in the order of the
    // question marks. failed() then reads its results to the end before the next send.
    ct_dynamic(ins, VC_EXECUTE, "S01000000", VC_NULLTERM, nullptr, VC_UNUSED);
    param(ins, k);
    param(ins, "v" + std::to_string(k));
    ASSERT_EQ(ct_send(ins), VC_SUCCEED);
    ASSERT_FALSE(failed(ins)) << k;
  }
  // A transaction count of 1 shows that the 10,000 executions all stayed inside the transaction
  // begun above.
  EXPECT_EQ(c_.run("select @@trancount, count(*) from t").rows(), "1|10000");
  ASSERT_TRUE(c_.run("commit transaction").errors().empty());

  ClientCommand* cur = command();
  ASSERT_TRUE(open(cur, "S02000000", "select k, v from t order by k", 50));
  IntReader r{cur};
  r.bind();
  std::vector<int32_t> keys;
  while (r.next()) {
    keys.push_back(r.value);
    // True at 25, 75, 125 and so on up to 9975. With 25 keys read, the update moves key 55 to
    // 20055; that row belongs to the next batch of 50, which is not fetched yet.
    if (keys.size() % 50 == 25) {
      // Mid-batch, move keys not yet fetched far ahead.
      std::string next = std::to_string(keys.back() + 30);
      Reply u = c_.run("update t set k = k + 20000 where k = " + next);
      ASSERT_TRUE(u.errors().empty());
    }
  }
  ASSERT_EQ(keys.size(), 10000u);
  // A cursor that saw the updates would miss 55 and return 20055 at the end; the exact sequence 1
  // to 10000 rules out both.
  for (size_t k = 0; k < keys.size(); ++k) ASSERT_EQ(keys[k], static_cast<int32_t>(k + 1));
  // 200 updates, the last of them aimed past the table's end (10005).
  EXPECT_EQ(c_.run("select count(*) from t where k > 20000").rows(), "199");
  EXPECT_TRUE(numbers().empty());
}

// What runs between two fetches, on the cursor's session or another, never
// changes the rows of an open cursor (taken from its query as they are
// fetched), while it does change the table; a cursor opened afterwards sees
// it. With nothing between, the rows stream from the query to the end.
TEST_F(ServerCursors, AnOpenCursorKeepsItsRowsWhateverRunsBetweenItsFetches) {
  constexpr int32_t kRows = 3000;
  Client other;
  ASSERT_TRUE(other.connect("sa", kAdminPassword));
  struct Case {
    const char* what;
    bool onOtherSession;
    const char* batch;  // the table is %T; none: nothing runs
    int32_t countAfter;
  };
  // The counts follow from keys 1 to 3000: deleting above 100 leaves 100, deleting the even keys
  // leaves 1500, and inserting a shifted copy gives 6000. The key update and the rolled back
  // insert leave 3000.
  const Case cases[] = {
      {"nothing", false, nullptr, kRows},
      {"an update of every key", false, "update %T set k = k + 100000", kRows},
      {"a delete of every row", false, "delete %T", 0},
      {"a committed transaction", false, "begin transaction delete %T where k > 100 commit transaction", 100},
      {"a rolled back insert", false, "begin transaction insert %T select k + 5000 from %T rollback transaction",
       kRows},
      {"a delete by another session", true, "delete %T where k % 2 = 0", kRows / 2},
      {"an insert by another session", true, "insert %T select k + 5000 from %T", 2 * kRows},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string table = "ins" + std::to_string(++n);
    // Replaces every %T with this case's table. The loop ends because the table name contains no
    // %T itself.
    auto named = [&](std::string text) {
      for (size_t at; (at = text.find("%T")) != std::string::npos;) text.replace(at, 2, table);
      return text;
    };
    ASSERT_TRUE(c_.run(named("create table %T (k int) insert %T values (1)")).errors().empty());
    // Doubles the table: before each pass it holds 1 to step, and the pass adds those keys shifted
    // by step. The last pass, step 2048, adds only 2049 to 3000 because of the upper limit.
    for (int32_t step = 1; step < kRows; step *= 2)
      ASSERT_TRUE(c_.run(named("insert %T select k + " + std::to_string(step) + " from %T where k + " +
                               std::to_string(step) + " <= " + std::to_string(kRows)))
                      .errors()
                      .empty());
    ClientCommand* cur = command();
    ASSERT_TRUE(open(cur, ("c" + table).c_str(), named("select k from %T order by k"), 50));
    IntReader r{cur};
    r.bind();
    // Stopping after 75 rows leaves the cursor in the middle of its second batch of 50, so the
    // change meets both rows already sent and rows still to be fetched.
    std::vector<int32_t> keys;
    while (keys.size() < 75 && r.next()) keys.push_back(r.value);
    ClientCommand* later = nullptr;
    if (c.batch) {
      ASSERT_TRUE((c.onOtherSession ? other : c_).run(named(c.batch)).errors().empty());
      // Opened now, a second cursor sees the change.
      later = command();
      ASSERT_TRUE(open(later, ("l" + table).c_str(), named("select count(*) from %T"), 1));
      IntReader counted{later};
      counted.bind();
      EXPECT_EQ(counted.rest(), std::vector<int32_t>{c.countAfter});
    }
    std::vector<int32_t> rest = r.rest();
    keys.insert(keys.end(), rest.begin(), rest.end());
    ASSERT_EQ(keys.size(), static_cast<size_t>(kRows));
    for (size_t k = 0; k < keys.size(); ++k) ASSERT_EQ(keys[k], static_cast<int32_t>(k + 1));
    EXPECT_TRUE(close(cur, VC_DEALLOC));
    if (later) {
      EXPECT_TRUE(close(later, VC_DEALLOC));
    }
    // A plain select must agree with the second cursor, also after both cursors are gone.
    EXPECT_EQ(c_.run(named("select count(*) from %T")).rows(), std::to_string(c.countAfter));
  }
  EXPECT_TRUE(numbers().empty());
}

TEST_F(ServerCursors, TwoInterleavedCursorsOneClosedEarlyAndReopenedWithOtherParameters) {
  ASSERT_TRUE(c_.run("create table n (k int) insert n values (1) insert n values (2) "
                     "insert n values (3) insert n values (4) insert n values (5) "
                     "insert n values (6)").errors().empty());
  ClientCommand* a = command();
  ClientCommand* b = command();
  ASSERT_TRUE(open(a, "ca", "select k from n where k > ? order by k", 2, {0}));
  IntReader ra{a};
  ra.bind();
  // b on a prepared statement.
  ASSERT_TRUE(prepare(b, "pb", "select k from n where k <= ? order by k desc"));
  // Declares cursor cb over the prepared statement without opening it. The reopen() below is its
  // first open and supplies the 4 for the question mark.
  ct_dynamic(b, VC_CURSOR_DECLARE, "pb", VC_NULLTERM, "cb", VC_NULLTERM);
  ASSERT_EQ(ct_send(b), VC_SUCCEED);
  ASSERT_FALSE(failed(b));
  ASSERT_TRUE(reopen(b, {4}));
  IntReader rb{b};
  rb.bind();
  std::vector<int32_t> seenA, seenB;
  // Cursor a takes two rows per fetch, so its third row needs another trip to the server while b
  // is open and partly read.
  for (int k = 0; k < 3; ++k) {
    ASSERT_TRUE(ra.next());
    seenA.push_back(ra.value);
    ASSERT_TRUE(rb.next());
    seenB.push_back(rb.value);
  }
  EXPECT_EQ(seenA, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(seenB, (std::vector<int32_t>{4, 3, 2}));
  // Closed with 4, 5 and 6 still unread. Reopened with 4 as the parameter, it must start afresh
  // and return just 5 and 6.
  ASSERT_TRUE(close(a));
  ASSERT_TRUE(reopen(a, {4}));
  ra.bind();
  EXPECT_EQ(ra.rest(), (std::vector<int32_t>{5, 6}));
  // Closing and reopening a must not move b, which still has its last row, 1, to deliver.
  EXPECT_EQ(rb.rest(), (std::vector<int32_t>{1}));
  EXPECT_TRUE(numbers().empty());
}

TEST_F(ServerCursors, CursorAndPreparedStatementUsedAgainAfterCommitRollbackAndUse) {
  ASSERT_TRUE(c_.run("create database cdb").errors().empty());
  ASSERT_TRUE(c_.run("use cdb create table u (k int) insert u values (1) insert u values (2) "
                     "insert u values (3)").errors().empty());
  ClientCommand* cur = command();
  ClientCommand* dyn = command();
  ASSERT_TRUE(c_.run("begin transaction").errors().empty());
  // One row per fetch, so that rows 2 and 3 are still outstanding when the commit and the rollback
  // run.
  ASSERT_TRUE(open(cur, "cu", "select k from u order by k", 1));
  ASSERT_TRUE(prepare(dyn, "pu", "select count(*) from u where k >= ?"));
  IntReader r{cur};
  r.bind();
  ASSERT_TRUE(r.next());
  EXPECT_EQ(r.value, 1);
  ASSERT_TRUE(c_.run("commit transaction").errors().empty());
  ASSERT_TRUE(r.next());
  EXPECT_EQ(r.value, 2);
  ASSERT_TRUE(c_.run("begin transaction insert u values (9) rollback transaction").errors().empty());
  ASSERT_TRUE(r.next());
  EXPECT_EQ(r.value, 3);
  EXPECT_FALSE(r.next());
  // Table u exists in cdb, where the statement and the cursor were set up. Both must still find it
  // after the session has moved to master: keys 2 and 3 satisfy k >= 2, hence the count of 2.
  ASSERT_TRUE(c_.run("use master").errors().empty());
  ct_dynamic(dyn, VC_EXECUTE, "pu", VC_NULLTERM, nullptr, VC_UNUSED);
  int32_t two = 2;
  param(dyn, two);
  ASSERT_EQ(ct_send(dyn), VC_SUCCEED);
  ASSERT_EQ(until(dyn), VC_ROW_RESULT);
  IntReader d{dyn};
  d.bind();
  EXPECT_EQ(d.rest(), std::vector<int32_t>{2});
  ASSERT_TRUE(close(cur));
  ASSERT_TRUE(reopen(cur, {}));
  r.bind();
  // The rolled back 9 must not show up in the reopened cursor.
  EXPECT_EQ(r.rest(), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_TRUE(numbers().empty());
}

TEST_F(ServerCursors, RefusalsTheDriverFallsBackOn) {
  ASSERT_TRUE(c_.run("create table r (k int)").errors().empty());
  struct Case {
    const char* text;
    bool cursor;  // declare a cursor, else prepare
    int32_t number;
  } cases[] = {
      {"select k from r select k from r", true, 7726},
      {"insert r values (1)", true, 7726},
      {"select k into #x from r", true, 7773},
      {"select k from r select k from r", false, 2782},
      {"create table x (a int)", false, 2782},
      {"exec sp_server_info", false, 2782},
  };
  int id = 0;
  for (const Case& c : cases) {
    // Leaves only this case's messages for numbers(), which must be exactly one error.
    messages_.clear();
    ClientCommand* cmd = command();
    std::string name = "S0" + std::to_string(++id);
    if (c.cursor)
      ct_cursor(cmd, VC_CURSOR_DECLARE, name.c_str(), VC_NULLTERM, c.text, VC_NULLTERM, VC_READ_ONLY);
    else
      ct_dynamic(cmd, VC_PREPARE, name.c_str(), VC_NULLTERM, c.text, VC_NULLTERM);
    // The send itself succeeds even for a refused text; the refusal arrives with the results.
    ASSERT_EQ(ct_send(cmd), VC_SUCCEED);
    EXPECT_TRUE(failed(cmd)) << c.text;
    EXPECT_EQ(numbers(), std::vector<int32_t>{c.number}) << c.text;
    // The session goes on.
    EXPECT_EQ(c_.run("select count(*) from r").rows(), "0");
  }
}

// One parameter as the driver binds it for a language batch: unnamed, input,
// maximum length not used, the value's bytes and length (NULL: indicator -1).
void batchParam(ClientCommand* cmd, int32_t datatype, const void* value, int32_t length,
                int16_t indicator = 0, int precision = 0, int scale = 0) {
  ClientDataFormat f{};
  // No name is set, so the order of the calls decides: the first parameter is @0001, the second
  // @0002.
  f.nameLength = VC_NULLTERM;
  f.datatype = datatype;
  f.maxLength = VC_UNUSED;
  f.precision = precision;
  f.scale = scale;
  f.status = VC_STATUS_INPUTVALUE;
  ASSERT_EQ(ct_param(cmd, &f, const_cast<void*>(value), length, indicator), VC_SUCCEED);
}

TEST_F(ServerCursors, LanguageBatchBindsPositionalParametersInOrder) {
  ASSERT_TRUE(c_.run("create table lp (k int, s smallint null, t tinyint null, b bit, "
                     "f float null, r real null, n numeric(12,3) null, d datetime null, "
                     "c varchar(30) null, x varbinary(8) null, z int null)").errors().empty());
  ClientCommand* cmd = command();
  // @0008 and @0009 appear twice, so one supplied value must serve both the insert and the where
  // clause.
  const std::string text =
      "insert lp values (@0001, @0002, @0003, @0004, @0005, @0006, @0007, @0008, @0009, @0010, "
      "@0011) select k from lp where d = @0008 and c = @0009";
  ASSERT_EQ(ct_command(cmd, VC_LANG_CMD, text.c_str(), VC_NULLTERM, VC_UNUSED), VC_SUCCEED);
  int32_t k = 42;
  int16_t s = -7;
  uint8_t t = 200, b = 1;
  double f = 2.5;
  float r = 0.25f;
  // 12345 is 0x3039, stored high byte first behind the sign byte, so bytes 1 to 3 stay zero. The
  // scale of 3 turns it into 12.345.
  ClientNumeric n{};
  n.precision = 12;
  n.scale = 3;
  n.array[4] = 0x30;  // 12.345: sign 0, then 12345 in five bytes
  n.array[5] = 0x39;
  const std::string d = "2026-12-20 23:59:58.500", c = "it's";
  // The leading zero byte checks that the value's length comes from the argument and not from a
  // terminator.
  const uint8_t x[3] = {0x00, 0xff, 0x10};
  batchParam(cmd, VC_INT_TYPE, &k, 4);
  batchParam(cmd, VC_SMALLINT_TYPE, &s, 2);
  batchParam(cmd, VC_TINYINT_TYPE, &t, 1);
  batchParam(cmd, VC_BIT_TYPE, &b, 1);
  batchParam(cmd, VC_FLOAT_TYPE, &f, 8);
  batchParam(cmd, VC_REAL_TYPE, &r, 4);
  batchParam(cmd, VC_NUMERIC_TYPE, &n, VC_NUMERIC_SIZE, 0, 12, 3);
  batchParam(cmd, VC_CHAR_TYPE, d.data(), static_cast<int32_t>(d.size()));  // a date as text
  batchParam(cmd, VC_CHAR_TYPE, c.data(), static_cast<int32_t>(c.size()));
  batchParam(cmd, VC_BINARY_TYPE, x, 3);
  batchParam(cmd, VC_INT_TYPE, nullptr, VC_UNUSED, -1);
  ASSERT_EQ(ct_send(cmd), VC_SUCCEED);
  ASSERT_EQ(until(cmd), VC_ROW_RESULT);
  IntReader rows{cmd};
  rows.bind();
  EXPECT_EQ(rows.rest(), std::vector<int32_t>{42});
  // Reads what follows the rows, so that the same command can carry the next batch.
  until(cmd);
  EXPECT_TRUE(numbers().empty());
  // Compares every column with a literal on the server, so a value that was altered or landed in
  // the wrong position makes the count 0.
  EXPECT_EQ(c_.run("select count(*) from lp where k = 42 and s = -7 and t = 200 and b = 1 and "
                   "f = 2.5 and r = 0.25 and n = 12.345 and d = '2026-12-20 23:59:58.500' and "
                   "c = 'it''s' and x = 0x00ff10 and z is null").rows(),
            "1");
  // Fewer parameters than the text names: the batch fails, the session goes on.
  ASSERT_EQ(ct_command(cmd, VC_LANG_CMD, "select k from lp where k = @0001 or k = @0002",
                       VC_NULLTERM, VC_UNUSED),
            VC_SUCCEED);
  // Only @0001 gets a value; @0002 stays unknown and the batch ends with error 137.
  batchParam(cmd, VC_INT_TYPE, &k, 4);
  ASSERT_EQ(ct_send(cmd), VC_SUCCEED);
  EXPECT_TRUE(failed(cmd));
  EXPECT_EQ(numbers(), std::vector<int32_t>{137});
  // Parameters belong to their batch: none are left for the next one.
  EXPECT_EQ(c_.run("select count(*) from lp").rows(), "1");
  EXPECT_FALSE(c_.run("select @0001").errors().empty());
}

TEST_F(ServerCursors, DescribeOutputOfAPreparedSelect) {
  ASSERT_TRUE(c_.run("create table dsc (a int, b varchar(12) null)").errors().empty());
  ClientCommand* cmd = command();
  ASSERT_TRUE(prepare(cmd, "pd", "select a, b from dsc where a > ?"));
  // Asks for the columns without executing, so no value is needed for the question mark.
  ct_dynamic(cmd, VC_DESCRIBE_OUTPUT, "pd", VC_NULLTERM, nullptr, VC_UNUSED);
  ASSERT_EQ(ct_send(cmd), VC_SUCCEED);
  ASSERT_EQ(until(cmd), VC_DESCRIBE_RESULT);
  int32_t items = 0;
  ASSERT_EQ(ct_res_info(cmd, VC_NUM_ITEMS, &items, sizeof items, nullptr), VC_SUCCEED);
  ASSERT_EQ(items, 2);
  ClientDataFormat f{};
  // Columns count from 1, so this is b; its type and length must be those of the table's
  // declaration.
  ASSERT_EQ(ct_describe(cmd, 2, &f), VC_SUCCEED);
  // The name is taken by its given length rather than up to a terminator.
  EXPECT_EQ(std::string(f.name, static_cast<size_t>(f.nameLength)), "b");
  EXPECT_EQ(f.datatype, VC_VARCHAR_TYPE);
  EXPECT_EQ(f.maxLength, 12);
  until(cmd);
}

} // namespace
} // namespace kes::test
