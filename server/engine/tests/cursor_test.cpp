// Cursors, prepared statements, positional parameters and long values on
// an engine session.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/engine/kescursor.h"
#include "server/engine/tests/enginefixture.h"

namespace kes::test {
namespace {

KesParam intParam(int64_t v) { return {KesValue::integer(v), KesType::of(KesBase::Int)}; }
KesParam textParam(const std::string& v) {
  return {KesValue::text(v), KesType::character(KesBase::VarChar, 255)};
}

class CursorTest : public EngineTest {
 protected:
  KesStatementStore& store() { return session_->statements(); }

  // Fetches every row of an open cursor; the first column of each as ints.
  std::vector<int64_t> fetchAll(const std::string& name, int64_t* fetches = nullptr) {
    std::vector<int64_t> keys;
    for (;;) {
      Recorder r;
      int64_t n = store().fetchCursor(name, r);
      EXPECT_GE(n, 0);
      if (n <= 0) break;
      EXPECT_EQ(r.r.rows.at(0).size(), static_cast<size_t>(n));
      for (const auto& row : r.r.rows.at(0)) keys.push_back(row.at(0).i);
      if (fetches) ++*fetches;
    }
    return keys;
  }
  // One fetch: the first column of its rows.
  std::vector<int64_t> fetchOnce(const std::string& name) {
    Recorder r;
    std::vector<int64_t> keys;
    if (store().fetchCursor(name, r) > 0)
      for (const auto& row : r.r.rows.at(0)) keys.push_back(row.at(0).i);
    return keys;
  }
  void expectOk(bool ok, const Recorder& r) {
    EXPECT_TRUE(ok);
    ASSERT_FALSE(r.r.dones.empty());
    EXPECT_FALSE(r.r.dones.back().failed);
    EXPECT_TRUE(r.r.errors().empty()) << r.r.errors().front();
  }
  // Fills t (k int, v varchar) with 1..n through one prepared INSERT,
  // executed n times in one transaction.
  void fill(int64_t n) {
    ASSERT_EQ(error("create table t (k int, v varchar(20) null)"), 0);
    Recorder r;
    expectOk(store().prepare("ins", "insert t (k, v) values (?, ?)", r), r);
    ASSERT_EQ(error("begin transaction"), 0);
    for (int64_t k = 1; k <= n; ++k) {
      Recorder e;
      ASSERT_TRUE(store().executePrepared("ins", {intParam(k), textParam("v" + std::to_string(k))}, e));
      ASSERT_EQ(e.r.dones.size(), 1u);
      ASSERT_EQ(e.r.dones[0].count, 1);
    }
    EXPECT_EQ(rows("select @@trancount"), "1");
    ASSERT_EQ(error("commit transaction"), 0);
  }
};

TEST_F(CursorTest, MarkersAreNumberedOutsideStringsNamesAndComments) {
  struct Case {
    const char* text;
    const char* want;
    size_t count;
  } cases[] = {
      {"select ? , ?", "select  @0001  ,  @0002 ", 2},
      {"select '?', 'it''s ?', ? -- ?\n", "select '?', 'it''s ?',  @0001  -- ?\n", 1},
      {"select [a?b], \"?\" /* ? /* ? */ ? */ from t where k=?",
       "select [a?b], \"?\" /* ? /* ? */ ? */ from t where k= @0001 ", 1},
  };
  for (const Case& c : cases) {
    size_t n = 0;
    EXPECT_EQ(numberMarkers(c.text, n), c.want);
    EXPECT_EQ(n, c.count) << c.text;
  }
}

// 10,000 rows fetched 50 at a time while the session changes the cursor's
// key, deletes and inserts: the cursor returns exactly the rows of its open.
TEST_F(CursorTest, OpenCursorKeepsItsRowsWhileTheSessionWrites) {
  fill(10000);
  Recorder r;
  expectOk(store().declareCursor("c", "select k, v from t order by k", r), r);
  expectOk(store().setCursorRows("c", 50, r), r);
  Recorder o;
  expectOk(store().openCursor("c", {}, o), o);
  std::vector<int64_t> keys;
  int64_t fetches = 0;
  for (;;) {
    std::vector<int64_t> batch = fetchOnce("c");
    if (batch.empty()) break;
    ++fetches;
    keys.insert(keys.end(), batch.begin(), batch.end());
    // Move the rows not yet fetched behind the end and add new ones.
    std::string next = std::to_string(keys.back() + 1);
    ASSERT_EQ(error("update t set k = k + 20000 where k = " + next + " or k = " + next + " + 1"), 0);
    ASSERT_EQ(error("delete t where k = " + next + " + 2 insert t values (-" + next + ", 'new')"), 0);
  }
  EXPECT_EQ(fetches, 200);
  ASSERT_EQ(keys.size(), 10000u);
  for (size_t k = 0; k < keys.size(); ++k) ASSERT_EQ(keys[k], static_cast<int64_t>(k + 1));
  // The writes happened: the table moved on, the cursor did not.
  // 199 fetches were followed by 2 keys moved and 1 row deleted, all 200
  // by 1 row inserted.
  EXPECT_EQ(rows("select count(*) from t where k > 20000"), "398");
  EXPECT_EQ(rows("select count(*) from t"), "10001");
  Recorder c;
  expectOk(store().closeCursor("c", true, c), c);
  EXPECT_FALSE(store().cursorIsOpen("c"));
}

TEST_F(CursorTest, InterleavedCursorsAndReopenWithOtherParameters) {
  fill(300);
  Recorder r;
  expectOk(store().declareCursor("a", "select k from t where k > ? order by k", r), r);
  expectOk(store().prepare("p", "select k from t where k <= ? order by k desc", r), r);
  expectOk(store().declareCursorOnPrepared("b", "p", r), r);
  expectOk(store().setCursorRows("a", 10, r), r);
  expectOk(store().setCursorRows("b", 7, r), r);
  expectOk(store().openCursor("a", {intParam(100)}, r), r);
  expectOk(store().openCursor("b", {intParam(50)}, r), r);
  EXPECT_EQ(fetchOnce("a"), (std::vector<int64_t>{101, 102, 103, 104, 105, 106, 107, 108, 109, 110}));
  EXPECT_EQ(fetchOnce("b"), (std::vector<int64_t>{50, 49, 48, 47, 46, 45, 44}));
  EXPECT_EQ(fetchOnce("a").front(), 111);
  EXPECT_EQ(fetchOnce("b").front(), 43);
  // Closed early and opened again with another parameter: from the start.
  expectOk(store().closeCursor("a", false, r), r);
  expectOk(store().openCursor("a", {intParam(290)}, r), r);
  EXPECT_EQ(fetchAll("a"), (std::vector<int64_t>{291, 292, 293, 294, 295, 296, 297, 298, 299, 300}));
  std::vector<int64_t> rest = fetchAll("b");
  EXPECT_EQ(rest.size(), 36u);
  EXPECT_EQ(rest.back(), 1);
  // Past the end a fetch sends a count of 0 and no rows.
  Recorder end;
  EXPECT_EQ(store().fetchCursor("b", end), 0);
  EXPECT_TRUE(end.r.formats.empty());
  ASSERT_EQ(end.r.dones.size(), 1u);
  EXPECT_EQ(end.r.dones[0].count, 0);
  // Errors of the cursor calls themselves.
  struct Case {
    int32_t number;
    bool ok;
  } cases[] = {
      {kMsgCursorOpen, store().openCursor("a", {intParam(1)}, r)},
      {kMsgMissingParameter, (store().closeCursor("a", false, r), store().openCursor("a", {}, r))},
      {kMsgCursorExists, store().declareCursor("b", "select 1", r)},
      {kMsgUnknownCursor, store().setCursorRows("zz", 5, r)},
      {kMsgCursorNotOpen, store().fetchCursor("a", r) >= 0},
      {kMsgUnknownPrepared, store().executePrepared("zz", {}, r)},
      {kMsgPreparedExists, store().prepare("p", "select 1", r)},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(c.ok) << c.number;
  }
  std::vector<int32_t> want;
  for (const Case& c : cases) want.push_back(c.number);
  EXPECT_EQ(r.r.errors(), want);
}

TEST_F(CursorTest, CursorsAndPreparedStatementsSurviveCommitRollbackAndUse) {
  ASSERT_EQ(error("create database d1"), 0);
  ASSERT_EQ(error("use d1 create table u (k int) insert u values (1) insert u values (2) "
                  "insert u values (3)"),
            0);
  Recorder r;
  ASSERT_EQ(error("begin transaction"), 0);
  expectOk(store().declareCursor("c", "select k from u order by k", r), r);
  expectOk(store().openCursor("c", {}, r), r);
  expectOk(store().prepare("p", "select count(*) from u where k >= ?", r), r);
  EXPECT_EQ(fetchOnce("c"), std::vector<int64_t>{1});
  ASSERT_EQ(error("commit transaction"), 0);
  EXPECT_EQ(fetchOnce("c"), std::vector<int64_t>{2});
  ASSERT_EQ(error("begin transaction insert u values (4)"), 0);
  ASSERT_EQ(error("rollback transaction"), 0);
  EXPECT_EQ(fetchOnce("c"), std::vector<int64_t>{3});
  // After use the statements still run in d1, where they were made.
  ASSERT_EQ(error("use master"), 0);
  Recorder e;
  expectOk(store().executePrepared("p", {intParam(2)}, e), e);
  EXPECT_EQ(e.r.rowsText(), "2");
  expectOk(store().closeCursor("c", false, r), r);
  expectOk(store().openCursor("c", {}, r), r);
  EXPECT_EQ(fetchAll("c"), (std::vector<int64_t>{1, 2, 3}));
  // A cursor opened inside a transaction that is rolled back keeps the rows
  // it was opened with: they are not the transaction's.
  ASSERT_EQ(error("use d1 begin transaction insert u values (5)"), 0);
  expectOk(store().declareCursor("c2", "select k from u order by k", r), r);
  expectOk(store().setCursorRows("c2", 10, r), r);
  expectOk(store().openCursor("c2", {}, r), r);
  ASSERT_EQ(error("rollback transaction"), 0);
  EXPECT_EQ(fetchAll("c2"), (std::vector<int64_t>{1, 2, 3, 5}));
  ASSERT_EQ(error("use master"), 0);
  EXPECT_EQ(rows("select db_name()"), "master");
  EXPECT_EQ(error("select * from u"), 208);
}

// The rows a cursor copies aside come back exactly as the query gave them,
// for every type, extremes and NULLs included.
TEST_F(CursorTest, CopiedRowsKeepEveryTypeExactly) {
  ASSERT_EQ(error("create table ty (k int, ti tinyint null, si smallint null, b bit, "
                  "r real null, f float null, m money null, sm smallmoney null, "
                  "dt datetime null, sd smalldatetime null, n numeric(38,10) null, "
                  "d decimal(5,2) null, c char(4) null, vc varchar(10) null, "
                  "bi binary(3) null, vb varbinary(6) null, t text null, i image null)"),
            0);
  ASSERT_EQ(error("insert ty values (1, 255, -32768, 1, 3.5, -1.25e300, "
                  "-922337203685477.5808, 214748.3647, '9999-12-31 23:59:59.997', "
                  "'2079-06-06 23:59', -9999999999999999999999999999.9999999999, 999.99, "
                  "'ab', 'it''s', 0x0102, 0x00ff00, 'long text', 0xdeadbeef) "
                  "insert ty values (2, null, null, 0, null, null, null, null, null, null, "
                  "null, null, null, null, null, null, null, null) "
                  "insert ty values (3, 0, 0, 0, 0, 0, 0, 0, '1753-01-01', '1900-01-01', 0, 0, "
                  "'', '', 0x, 0x, '', 0x)"),
            0);
  const std::string query = "select * from ty order by k";
  Recorder direct;
  session_->executeBatch(query, direct);
  ASSERT_TRUE(direct.r.errors().empty());
  Recorder r;
  expectOk(store().declareCursor("ct", query, r), r);
  expectOk(store().setCursorRows("ct", 10, r), r);
  expectOk(store().openCursor("ct", {}, r), r);
  Recorder fetched;
  EXPECT_EQ(store().fetchCursor("ct", fetched), 3);
  EXPECT_EQ(fetched.r.rowsText(), direct.r.rowsText());
  EXPECT_NE(direct.r.rowsText().find("it's"), std::string::npos) << direct.r.rowsText();
  expectOk(store().deallocateCursor("ct", r), r);
}

// Columns that are parameters take their type from the values the cursor
// is opened with, not from the guess its declare made: the format and rows
// of each open are those of the same statement executed with those values.
TEST_F(CursorTest, ParameterColumnsTakeTheTypesTheCursorIsOpenedWith) {
  Recorder r;
  expectOk(store().prepare("p", "select ?, ?", r), r);
  expectOk(store().declareCursorOnPrepared("cp", "p", r), r);
  const std::vector<std::vector<KesParam>> opens = {
      {{KesValue::real(42), KesType::of(KesBase::Float)},
       {KesValue::bytes(std::string("\0A\xff", 3)), KesType::character(KesBase::VarBinary, 3)}},
      {intParam(7), textParam("seven")},
  };
  for (const std::vector<KesParam>& params : opens) {
    Recorder executed;
    ASSERT_TRUE(store().executePrepared("p", params, executed));
    ASSERT_EQ(executed.r.formats.size(), 1u);
    expectOk(store().openCursor("cp", params, r), r);
    Recorder fetched;
    EXPECT_EQ(store().fetchCursor("cp", fetched), 1);
    ASSERT_FALSE(fetched.r.formats.empty());
    for (size_t k = 0; k < 2; ++k)
      EXPECT_EQ(fetched.r.formats[0].at(k).type, executed.r.formats[0].at(k).type) << k;
    EXPECT_EQ(fetched.r.rowsText(), executed.r.rowsText());
    expectOk(store().closeCursor("cp", false, r), r);
  }
}

TEST_F(CursorTest, TextsThatCannotBeACursorOrPreparedAreRefused) {
  ASSERT_EQ(error("create table t (k int)"), 0);
  struct Case {
    const char* text;
    int32_t cursor;   // message of declareCursor
    int32_t prepare;  // message of prepare (0: accepted)
  } cases[] = {
      {"select k from t select k from t", kMsgNotACursor, kMsgCannotPrepare},
      {"select k from t; insert t values (1)", kMsgNotACursor, kMsgCannotPrepare},
      {"insert t values (?)", kMsgNotACursor, 0},
      {"update t set k = ?", kMsgNotACursor, 0},
      {"exec sp_server_info", kMsgNotACursor, kMsgCannotPrepare},
      {"create table x (a int)", kMsgNotACursor, kMsgCannotPrepare},
      {"begin transaction", kMsgNotACursor, kMsgCannotPrepare},
      {"select k into #x from t", kMsgCursorAssigns, 0},
      {"selec k from t", kMsgSyntax, kMsgSyntax},
  };
  int id = 0;
  for (const Case& c : cases) {
    Recorder d;
    std::string name = "c" + std::to_string(++id);
    EXPECT_EQ(store().declareCursor(name, c.text, d), c.cursor == 0) << c.text;
    EXPECT_EQ(d.r.errors(), std::vector<int32_t>{c.cursor}) << c.text;
    ASSERT_FALSE(d.r.dones.empty());
    EXPECT_TRUE(d.r.dones.back().failed);
    EXPECT_TRUE(store().cursorFormat(name).empty());
    Recorder p;
    EXPECT_EQ(store().prepare(name, c.text, p), c.prepare == 0) << c.text;
    EXPECT_EQ(p.r.errors(), c.prepare ? std::vector<int32_t>{c.prepare} : std::vector<int32_t>{})
        << c.text;
    // The session goes on.
    EXPECT_EQ(rows("select 1"), "1");
  }
  EXPECT_EQ(rows("select count(*) from t"), "0");
}

// A sink that cancels as soon as the row format arrives, as the driver does
// when it runs a SELECT only to describe it.
class CancelAtFormat : public Recorder {
 public:
  explicit CancelAtFormat(KesSession& s) : s_(s) {}
  void rowFormat(const std::vector<KesColumnFormat>& c) override {
    Recorder::rowFormat(c);
    s_.cancel();
  }

 private:
  KesSession& s_;
};

// A sink that cancels at its n-th row, as a client that interrupts a fetch.
class CancelAtRow : public Recorder {
 public:
  CancelAtRow(KesSession& s, size_t n) : s_(s), n_(n) {}
  void row(const std::vector<KesValue>& v) override {
    Recorder::row(v);
    if (r.rows.back().size() == n_) s_.cancel();
  }

 private:
  KesSession& s_;
  size_t n_;
};

TEST_F(CursorTest, AnInterruptedFetchStopsAndTheNextGoesOn) {
  fill(10);
  Recorder r;
  expectOk(store().declareCursor("c", "select k from t order by k", r), r);
  expectOk(store().setCursorRows("c", 5, r), r);
  expectOk(store().openCursor("c", {}, r), r);
  CancelAtRow cancel(*session_, 2);
  EXPECT_EQ(store().fetchCursor("c", cancel), -1);
  ASSERT_EQ(cancel.r.rows.size(), 1u);
  EXPECT_EQ(cancel.r.rows[0].size(), 2u);
  ASSERT_FALSE(cancel.r.dones.empty());
  EXPECT_TRUE(cancel.r.dones.back().attention);
  EXPECT_EQ(fetchOnce("c"), (std::vector<int64_t>{3, 4, 5, 6, 7}));
  EXPECT_EQ(rows("select 1"), "1");
}

TEST_F(CursorTest, DescribingReadsNoRows) {
  ASSERT_EQ(error("create table big (a int, b varchar(10) null) insert big values (1, 'x')"), 0);
  for (int k = 0; k < 20; ++k) ASSERT_EQ(error("insert big select a + 1, b from big"), 0);
  ASSERT_EQ(rows("select count(*) from big"), "1048576");
  int64_t before = session_->rowsRead();
  Recorder r;
  expectOk(store().prepare("p", "select a, b, a * 2 from big where a > ? order by b", r), r);
  std::vector<KesColumnFormat> cols;
  ASSERT_TRUE(store().describeOutput("p", cols));
  ASSERT_EQ(cols.size(), 3u);
  EXPECT_EQ(cols[0].name, "a");
  EXPECT_EQ(cols[1].type.base, KesBase::VarChar);
  EXPECT_EQ(store().parameterCount("p"), 1u);
  expectOk(store().declareCursorOnPrepared("cp", "p", r), r);
  EXPECT_EQ(store().cursorFormat("cp").size(), 3u);
  EXPECT_EQ(session_->rowsRead(), before);
  // The describe probe: a language SELECT cancelled at its row format.
  CancelAtFormat probe(*session_);
  session_->executeBatch("select a, b from big ", probe);
  ASSERT_EQ(probe.r.formats.size(), 1u);
  EXPECT_TRUE(probe.r.rows.empty() || probe.r.rows[0].empty());
  ASSERT_FALSE(probe.r.dones.empty());
  EXPECT_TRUE(probe.r.dones.back().attention);
  EXPECT_EQ(session_->rowsRead(), before);
  EXPECT_EQ(rows("select count(*) from big where a = 1"), "1");
}

TEST_F(CursorTest, BatchParametersAreBoundInOrder) {
  ASSERT_EQ(error("create table e (k int, d datetime null, s varchar(20) null)"), 0);
  ASSERT_EQ(error("declare @0002 int select @0002 = 99"), 0);
  Recorder r;
  store().executeBatch(
      "insert e values (@0001, @0002, @0003) select k, d, s from e where k = @0001",
      {intParam(7), textParam("2001-02-03 04:05:06.123"), textParam("it's")}, r);
  EXPECT_TRUE(r.r.errors().empty());
  EXPECT_EQ(r.r.rowsText(), "7|2001-02-03 04:05:06.123|it's");
  // The session's own variable of that name is back; the others are gone.
  EXPECT_EQ(rows("select @0002"), "99");
  EXPECT_EQ(error("select @0001"), 137);
  // Prepared parameters: character text also carries dates and times.
  Recorder p;
  expectOk(store().prepare("q", "select k from e where d = ? and s = ?", p), p);
  Recorder x;
  expectOk(store().executePrepared("q", {textParam("2001-02-03 04:05:06.123"), textParam("it's")}, x), x);
  EXPECT_EQ(x.r.rowsText(), "7");
}

TEST_F(CursorTest, LongValuesUpToTextSize) {
  ASSERT_EQ(error("create table l (k int, i image null, t text null)"), 0);
  std::string image(16 << 20, '\0');
  uint32_t seed = 12345;
  for (char& c : image) {
    seed = seed * 1103515245 + 12345;
    c = static_cast<char>(seed >> 24);
  }
  std::string hex = "0x";
  hex.reserve(2 + image.size() * 2);
  static const char* digits = "0123456789abcdef";
  for (unsigned char c : image) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  std::string text(1 << 20, 'x');
  for (size_t k = 0; k < text.size(); k += 1000) text[k] = static_cast<char>('a' + k % 26);
  ASSERT_EQ(error("insert l values (1, " + hex + ", '" + text + "')"), 0);
  ASSERT_EQ(error("update l set t = '" + text + "' + 'end' where k = 1"), 0);
  // The default TEXTSIZE cuts; the driver's setting sends everything.
  Recorded cut = run("select i, t from l");
  ASSERT_EQ(cut.rows.size(), 1u);
  EXPECT_EQ(cut.rows[0][0][0].s.size(), 32768u);
  ASSERT_EQ(error("set textsize 2147483647"), 0);
  Recorded all = run("select datalength(i), datalength(t) from l select i, t from l");
  EXPECT_EQ(all.rowsText(0), std::to_string(image.size()) + "|" + std::to_string(text.size() + 3));
  ASSERT_EQ(all.rows.size(), 2u);
  EXPECT_TRUE(all.rows[1][0][0].s == image);
  EXPECT_TRUE(all.rows[1][0][1].s == text + "end");
  // Through a cursor, TEXTSIZE applies when the rows are fetched.
  Recorder r;
  expectOk(store().declareCursor("c", "select t from l", r), r);
  expectOk(store().openCursor("c", {}, r), r);
  ASSERT_EQ(error("set textsize 10"), 0);
  Recorder f;
  ASSERT_EQ(store().fetchCursor("c", f), 1);
  EXPECT_EQ(f.r.rows[0][0][0].s, text.substr(0, 10));
}

} // namespace
} // namespace kes::test
