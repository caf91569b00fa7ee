// Bulk copy-in through bulkcp32 and our client library into a running
// kestriond: what is loaded reads back exactly, at every protocol level,
// and a batch is durable exactly when its end has been answered.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include "bulk/bulkcp.h"
#include "server/tests/serverfixture.h"

namespace kes::test {
namespace {

// Loads rows through the bulk-copy library into a real server process and reads them back over
// ordinary connections, so client conversion, transfer and commit are checked together. A
// BulkSession logs in with the bulk flag, blk_init opens a transfer on a table, bindAll ties
// columns to buffers, row sends their contents, and blk_done ends or cancels the batch. Tests
// start from a freshly created table, since servers are started again over the same directories.
// The fourteen columns here must stay in the order of kTypes and of the cells in
// loadEveryTypeAndReadBack.
constexpr const char* kBulkTable =
    "create table bt (i int, s varchar(40) null, c char(5), f float null, d datetime null, "
    "m money null, b bit, n numeric(10,2) null, x text null, y image null, ti tinyint, "
    "si smallint null, r real null, vb varbinary(20) null)";

using Cell = std::optional<std::string>;

// One column as the application binds it: a character value the library
// converts, or (for image and varbinary) the raw bytes.
struct Bound {
  // The library is given the addresses of buffer, length and indicator at bind time and reads them
  // again for each row, so a Bound must stay where it is while its column is bound.
  int32_t type = VC_CHAR_TYPE;
  // A value has to fit in these 4096 bytes, because set copies it whole; the longest one used here
  // is the 3,000-byte text.
  char buffer[4096] = {};
  int32_t length = 0;
  int16_t indicator = 0;
  // A null gives indicator -1 and length 0 and leaves the old bytes in the buffer. An empty string
  // also has length 0 but keeps indicator 0, so only the indicator tells the two apart. "abc  "
  // gives length 5: no terminator is stored or counted.
  void set(const Cell& v) {
    indicator = v ? 0 : -1;
    length = v ? static_cast<int32_t>(v->size()) : 0;
    if (v) std::memcpy(buffer, v->data(), v->size());
  }
};

// A bulk-copy session: a login with the bulk flag at a protocol level.
class BulkSession {
 public:
  // byteOrder: the order the login declares (0 little, 1 big), by default the host's.
  // charset: the set the login declares, when not the library's default.
  explicit BulkSession(int32_t level, int32_t byteOrder = -1, const char* charset = nullptr)
      : client(VC_VERSION_112) {
    // The character set, level, byte order and bulk flag are part of the login, so all of them are
    // set before connect.
    if (charset) client.setCharset(charset);
    int32_t one = 1;
    ct_con_props(client.connection(), VC_SET, VC_PROP_LEVEL, &level, 4, nullptr);
    // A negative order leaves the property untouched, and 0 has to pass this test because it means
    // little-endian.
    if (byteOrder >= 0)
      ct_con_props(client.connection(), VC_SET, VC_PROP_BYTE_ORDER, &byteOrder, 4, nullptr);
    // Without this flag the server answers insert bulk with error 4804, as
    // ALoginWithoutTheBulkFlagIsRefused shows.
    ct_con_props(client.connection(), VC_SET, VC_PROP_BULK_LOGIN, &one, 4, nullptr);
    // A constructor has no result to return, so the outcome is kept for the test to assert on.
    // After a failed login desc stays null, and the destructor then has nothing to drop.
    connected = client.connect("sa", kAdminPassword);
    if (connected) blk_alloc(client.connection(), BLK_VERSION_112, &desc);
  }
  // This body runs before the members are destroyed, so the descriptor is dropped while its
  // connection still exists.
  ~BulkSession() {
    // A transfer still open (its server gone) is abandoned first.
    if (desc && blk_drop(desc) != BLK_SUCCEED) {
      // blk_drop fails while a transfer is initialized; cancelling ends the transfer, and the
      // second drop can then succeed.
      blk_done(desc, CS_BLK_CANCEL, nullptr);
      blk_drop(desc);
    }
  }
  // Binds every column of the table to a Bound of its own.
  // first: the table column the first type binds (an identity column the
  // server assigns is left unbound).
  bool bindAll(const std::vector<int32_t>& types, int32_t first = 1) {
    // All the Bounds are created before the first address is handed out. Resizing the vector after
    // that would move them and leave the library with stale pointers.
    columns.assign(types.size(), Bound{});
    for (size_t k = 0; k < types.size(); ++k) {
      columns[k].type = types[k];
      ClientDataFormat f{};
      f.datatype = types[k];
      f.maxLength = sizeof columns[k].buffer;
      f.count = 1;
      // Column numbers start at 1. With first = 2, types[0] binds column 2 and types[1] column 3,
      // and the identity in column 1 stays unbound.
      if (blk_bind(desc, static_cast<int32_t>(k) + first, &f, columns[k].buffer, &columns[k].length,
                   &columns[k].indicator) != BLK_SUCCEED)
        return false;
    }
    return true;
  }
  // Overwrites the bound buffers in place and has the library send one row from them, so no
  // rebinding is needed between rows. Pass one cell for each bound column: with fewer, the
  // remaining columns would repeat the previous row's values, and with more, the index would run
  // past columns.
  int32_t row(const std::vector<Cell>& cells) {
    for (size_t k = 0; k < cells.size(); ++k) columns[k].set(cells[k]);
    return blk_rowxfer(desc);
  }
  Client client;
  BlkDesc* desc = nullptr;
  bool connected = false;
  std::vector<Bound> columns;
};

// The parameter is the protocol level. The fixtures derived from this one form test suites of
// their own, so the set-up and tear-down below run once for each of them, one after the other, on
// the same static pointer.
class BulkE2E : public ::testing::TestWithParam<int32_t> {
 protected:
  static void SetUpTestSuite() {
    // The library's message texts, where an installed base directory has them.
    const char* build = std::getenv("KES_BUILD_DIR");
    std::string locales = testPlace().base + "/locales/us_english/iso_1";
    std::filesystem::create_directories(locales);
    // The state test compares a complete message text, so the file must be in place before the
    // library looks it up. Overwriting is needed because a later suite copies onto the same path,
    // and without that option copy_file throws when the target exists.
    std::filesystem::copy_file(std::string(build ? build : ".") + "/locales/us_english/iso_1/bulkcp.loc",
                               locales + "/bulkcp.loc", std::filesystem::copy_options::overwrite_existing);
    server = new KestriondProcess;
    ASSERT_TRUE(server->start(testPlace().data + "/bulk"));
  }
  // Clearing the pointer after the delete leaves no dangling server behind for the next suite that
  // shares it.
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  static KestriondProcess* server;
  // Each batch runs on a connection of its own, so what it reads is what the server shows to
  // sessions other than the bulk one. The check is an EXPECT because the fatal ASSERT macros only
  // compile in functions that return void.
  Reply admin(const std::string& batch) {
    Client c;
    EXPECT_TRUE(c.connect("sa", kAdminPassword));
    return c.run(batch);
  }
};
KestriondProcess* BulkE2E::server = nullptr;

// One entry per column of kBulkTable. Only y, the tenth, and vb, the fourteenth, are bound as raw
// bytes; the library converts the rest from characters.
const std::vector<int32_t> kTypes = {VC_CHAR_TYPE, VC_CHAR_TYPE,  VC_CHAR_TYPE, VC_CHAR_TYPE,
                                     VC_CHAR_TYPE, VC_CHAR_TYPE,  VC_CHAR_TYPE, VC_CHAR_TYPE,
                                     VC_CHAR_TYPE, VC_IMAGE_TYPE, VC_CHAR_TYPE, VC_CHAR_TYPE,
                                     VC_CHAR_TYPE, VC_VARBINARY_TYPE};

// Loads rows of every column type at a level, from a client of the given
// byte order, and reads them back.
void loadEveryTypeAndReadBack(int32_t level, int32_t byteOrder,
                              const std::function<Reply(const std::string&)>& admin) {
  // The reply is ignored on purpose: on the first run there is no table to drop, while later
  // levels and the other byte order find the one left by the run before.
  admin("drop table bt");
  ASSERT_TRUE(admin(kBulkTable).errors().empty());
  BulkSession b(level, byteOrder);
  ASSERT_TRUE(b.connected);
  ASSERT_EQ(blk_init(b.desc, BLK_IN, "bt", VC_NULLTERM), BLK_SUCCEED);
  ASSERT_TRUE(b.bindAll(kTypes));
  std::string longText(3000, 'q');
  // A first character unlike the others shows that the text arrives from its beginning: its first
  // ten characters read back as Tqqqqqqqqq.
  longText[0] = 'T';
  // The explicit length is needed because the first byte is zero, and a string built from the
  // literal alone would be empty.
  std::string bytes("\x00\x01\xff\x7f", 4);
  // Below 7364 the library learns numeric precision and scale from the
  // catalog: the values convert the same at every level.
  const Cell n1 = "-123.45", n3 = "99999999.99";
  const std::string e1 = "-123.45", e3 = "99999999.99";
  // An ordinary row, a row with a null in each column that allows one, and a row near the upper
  // limits. They are sent out of key order, so the result below starts with the second.
  const std::vector<std::vector<Cell>> rows = {
      {"1", "abc  ", "ab", "2.5", "Jan  2 2020 10:11AM", "12.3456", "1", n1, "short text",
       bytes, "255", "-32768", "0.5", std::string("\x10\x20", 2)},
      {"-2147483648", std::nullopt, "abcde", std::nullopt, std::nullopt, std::nullopt, "0",
       std::nullopt, std::nullopt, std::nullopt, "0", std::nullopt, std::nullopt, std::nullopt},
      {"2147483647", std::string(40, 'v'), "x", "-1e+100", "Dec 31 9999 11:59PM",
       "-922337203685477.5808", "1", n3, longText, std::string(2000, '\x5a'), "7",
       "32767", "-3", std::string(20, '\x01')},
  };
  for (const auto& r : rows) ASSERT_EQ(b.row(r), BLK_SUCCEED);
  int32_t count = -1;
  // Ends the batch and the transfer together. Only after this is the connection free for the
  // select that follows.
  ASSERT_EQ(blk_done(b.desc, CS_BLK_ALL, &count), BLK_SUCCEED);
  EXPECT_EQ(count, 3);
  Reply r = b.client.run(
      "select i, s, c, f, convert(varchar(30), d), m, b, n, "
      "convert(varchar(10), x), datalength(x), datalength(y), ti, si, r, vb from bt order by i");
  ASSERT_TRUE(r.errors().empty());
  // There are fifteen values for fourteen columns because x is read twice, as its first ten
  // characters and as its length. "abc  " comes back from the varchar as "abc", while "ab" in the
  // char(5) comes back padded to "ab   ". Binary values print as hex digits, so the bytes 10 20
  // read 1020.
  EXPECT_EQ(r.rows(),
            "-2147483648|NULL|abcde|NULL|NULL|NULL|0|NULL|NULL|NULL|NULL|0|NULL|NULL|NULL;"
            "1|abc|ab   |2.5|Jan  2 2020 10:11AM|12.3456|1|" + e1 + "|short text|10|4|255|-32768|0.5|1020;"
            "2147483647|" + std::string(40, 'v') + "|x    |-1e+100|Dec 31 9999 11:59PM|"
            "-922337203685477.5808|1|" + e3 + "|Tqqqqqqqqq|3000|2000|7|32767|-3|" +
            std::string("0101010101010101010101010101010101010101"));
  // The long values themselves, byte for byte.
  Reply x = b.client.run("select x, y from bt where i = 2147483647");
  // The result is checked for existence before it is indexed, so a failed select fails the
  // assertion instead of reading past an empty vector.
  ASSERT_EQ(x.results.size() > 0 ? x.results[0].rows.size() : 0u, 1u);
  EXPECT_EQ(x.results[0].rows[0][0], longText);
  // The server makes this comparison on the stored bytes, so it does not depend on how the client
  // would show an image. Only the row with the four-byte value matches.
  Reply y = b.client.run("select count(*) from bt where y = convert(image, 0x0001ff7f)");
  EXPECT_EQ(y.rows(), "1");
}

TEST_P(BulkE2E, EveryColumnTypeReadsBackExactly) {
  loadEveryTypeAndReadBack(GetParam(), -1, [this](const std::string& q) { return admin(q); });
}

// A client that declares the byte order the host does not have sends row
// lengths, text headers and numbers in that order; the server reads them so.
TEST_P(BulkE2E, AClientOfTheOtherByteOrderLoadsTheSameValues) {
  // Uses BulkSession's coding, 0 for little and 1 for big: a little-endian host gets 1 here.
  int32_t other = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 0 : 1;
  loadEveryTypeAndReadBack(GetParam(), other, [this](const std::string& q) { return admin(q); });
}

// Both tests above run once per level, six runs in all against one server.
INSTANTIATE_TEST_SUITE_P(Levels, BulkE2E, ::testing::Values(7364, 7363, 7362));

} // namespace
} // namespace kes::test

namespace kes::test {
namespace {

// Rows of (id identity, k int, v varchar(20) default 'dflt') in batches.
class BulkBatches : public ::testing::Test {
 protected:
  // Each test starts its own server over this one directory, so a table made by an earlier test
  // may still be there. That is why the tests drop their table first and don't look at the reply.
  void SetUp() override { dir = testPlace().data + "/batches"; }
  std::string dir;
  Reply admin(const std::string& batch) {
    Client c;
    EXPECT_TRUE(c.connect("sa", kAdminPassword));
    return c.run(batch);
  }
};

// Two batches of 100 rows are ended and a third is left open when the server dies. A restart on
// the same directory must then show exactly the first 200 rows.
TEST_F(BulkBatches, EachBatchCommitsAloneAndAKilledServerKeepsTheEndedOnes) {
  KestriondProcess server;
  ASSERT_TRUE(server.start(dir));
  admin("drop table kb");
  ASSERT_TRUE(admin("create table kb (id int identity, k int, v varchar(20) null default 'dflt')")
                  .errors().empty());
  {
    BulkSession b(7362);
    ASSERT_TRUE(b.connected);
    ASSERT_EQ(blk_init(b.desc, BLK_IN, "kb", VC_NULLTERM), BLK_SUCCEED);
    // Binding from column 2 leaves id to the server, so the ids read back at the end are ones it
    // assigned.
    ASSERT_TRUE(b.bindAll({VC_CHAR_TYPE, VC_CHAR_TYPE}, 2));
    int key = 0;
    for (int batch = 1; batch <= 2; ++batch) {
      for (int r = 0; r < 100; ++r) {
        ++key;
        // The server assigns the identity; a null v takes the default the
        // library sends for it.
        ASSERT_EQ(b.row({std::to_string(key), key % 2 ? Cell("v" + std::to_string(key)) : std::nullopt}),
                  BLK_SUCCEED);
      }
      int32_t count = -1;
      // Commits the rows so far but keeps the transfer open, so the next batch goes on without
      // another blk_init or new bindings. The count is this batch's own: 100 both times, not 200
      // the second time.
      ASSERT_EQ(blk_done(b.desc, CS_BLK_BATCH, &count), BLK_SUCCEED);
      EXPECT_EQ(count, 100);
    }
    // The third batch is cut by killing the server while its rows stream.
    for (int r = 0; r < 20000; ++r) ASSERT_EQ(b.row({std::to_string(++key), "x"}), BLK_SUCCEED);
    // blk_done has not been called for keys 201 to 20200. The session's destructor then runs with
    // no server left and cancels the open transfer before it drops the descriptor.
    server.kill();
  }
  KestriondProcess again;
  ASSERT_TRUE(again.start(dir));
  Reply r = admin("select count(*), min(k), max(k), min(id), max(id) from kb");
  // Both k and the assigned id run from 1 to 200, so no row of the cut batch has survived. The
  // next check takes one odd key, which was sent a value, and one even key, which was sent a null.
  EXPECT_EQ(r.rows(), "200|1|200|1|200");
  EXPECT_EQ(admin("select v from kb where k in (1, 2) order by k").rows(), "v1;dflt");
}

TEST_F(BulkBatches, CharacterColumnsConvertFromTheClientsSet) {
  KestriondProcess server;
  ASSERT_TRUE(server.start(dir));
  admin("drop table kc");
  ASSERT_TRUE(admin("create table kc (k int, v varchar(20) null, b varbinary(4) null)").errors().empty());
  {
    BulkSession b(7362, -1, "iso_1");
    ASSERT_TRUE(b.connected);
    ASSERT_EQ(blk_init(b.desc, BLK_IN, "kc", VC_NULLTERM), BLK_SUCCEED);
    ASSERT_TRUE(b.bindAll({VC_CHAR_TYPE, VC_CHAR_TYPE, VC_VARBINARY_TYPE}));
    // The literal is split before the e because e is a hex digit and would otherwise be read as
    // part of the \xDF escape.
    ASSERT_EQ(b.row({"1", std::string("Gr\xFC\xDF" "e"), std::string("\xFC", 1)}), BLK_SUCCEED);
    int32_t count = -1;
    ASSERT_EQ(blk_done(b.desc, CS_BLK_ALL, &count), BLK_SUCCEED);
    EXPECT_EQ(count, 1);
  }
  {
    // A byte cp1252 has no character for refuses its batch.
    BulkSession b(7362, -1, "cp1252");
    ASSERT_TRUE(b.connected);
    ASSERT_EQ(blk_init(b.desc, BLK_IN, "kc", VC_NULLTERM), BLK_SUCCEED);
    ASSERT_TRUE(b.bindAll({VC_CHAR_TYPE, VC_CHAR_TYPE, VC_VARBINARY_TYPE}));
    ASSERT_EQ(b.row({"2", std::string("x\x81"), std::nullopt}), BLK_SUCCEED);
    int32_t count = -1;
    // The row itself was accepted by blk_rowxfer; the refusal shows only when the batch is ended.
    EXPECT_NE(blk_done(b.desc, CS_BLK_ALL, &count), BLK_SUCCEED);
  }
  Client utf8;
  utf8.setCharset("utf8");
  ASSERT_TRUE(utf8.connect("sa", kAdminPassword));
  // The bytes FC and DF come back as the pairs C3 BC and C3 9F. The varbinary byte FC still has
  // length 1, so it was not converted as a character. Row 2 is absent because its batch was
  // refused.
  EXPECT_EQ(utf8.run("select k, v, datalength(b) from kc order by k").rows(), "1|Gr\xC3\xBC\xC3\x9F" "e|1");
}

TEST_F(BulkBatches, ARefusedRowFailsItsBatchAndExplicitIdentitiesNeedTheOption) {
  KestriondProcess server;
  ASSERT_TRUE(server.start(dir));
  admin("drop table rb");
  ASSERT_TRUE(admin("create table rb (id int identity, k int, v varchar(20) null)").errors().empty());
  ASSERT_TRUE(admin("create unique index rbk on rb (k)").errors().empty());
  BulkSession b(7364);
  ASSERT_TRUE(b.connected);
  int32_t on = 1;
  // The property is set before blk_init, and the identity column can then be bound as column 1
  // like the others.
  ASSERT_EQ(blk_props(b.desc, VC_SET, BLK_IDENTITY, &on, VC_UNUSED, nullptr), BLK_SUCCEED);
  ASSERT_EQ(blk_init(b.desc, BLK_IN, "rb", VC_NULLTERM), BLK_SUCCEED);
  ASSERT_TRUE(b.bindAll({VC_CHAR_TYPE, VC_CHAR_TYPE, VC_CHAR_TYPE}));
  ASSERT_EQ(b.row({"50", "1", "a"}), BLK_SUCCEED);
  ASSERT_EQ(b.row({"60", "2", "b"}), BLK_SUCCEED);
  int32_t count = -1;
  // This commits identities 50 and 60, so the failure that follows has a finished batch it must
  // not undo.
  ASSERT_EQ(blk_done(b.desc, CS_BLK_BATCH, &count), BLK_SUCCEED);
  EXPECT_EQ(count, 2);
  // A duplicate key: the whole batch goes.
  ASSERT_EQ(b.row({"70", "3", "c"}), BLK_SUCCEED);
  // Key 1 is already committed and rbk is unique. The call still succeeds, because the server's
  // verdict on the batch comes back with blk_done.
  ASSERT_EQ(b.row({"80", "1", "dup"}), BLK_SUCCEED);
  EXPECT_EQ(blk_done(b.desc, CS_BLK_ALL, &count), BLK_FAIL);
  Reply r = admin("select id, k, v from rb order by id");
  // Row 70 was valid by itself but is gone too, since it shared a batch with the duplicate.
  EXPECT_EQ(r.rows(), "50|1|a;60|2|b");
  // Without the option the server assigns identities after the last one.
  BulkSession plain(7364);
  ASSERT_EQ(blk_init(plain.desc, BLK_IN, "rb", VC_NULLTERM), BLK_SUCCEED);
  ASSERT_TRUE(plain.bindAll({VC_CHAR_TYPE, VC_CHAR_TYPE}, 2));
  ASSERT_EQ(plain.row({"9", "z"}), BLK_SUCCEED);
  ASSERT_EQ(blk_done(plain.desc, CS_BLK_ALL, &count), BLK_SUCCEED);
  // 61 follows 60, the last committed identity. The 70 and 80 of the refused batch did not move
  // the counter.
  EXPECT_EQ(admin("select id from rb where k = 9").rows(), "61");
}

TEST_F(BulkBatches, ACancelMidStreamLeavesItsBatchOutAndTheConnectionUsable) {
  KestriondProcess server;
  ASSERT_TRUE(server.start(dir));
  admin("drop table cb");
  ASSERT_TRUE(admin("create table cb (k int, v varchar(20) null default 'dv')").errors().empty());
  {
    BulkSession b(7364);
    ASSERT_EQ(blk_init(b.desc, BLK_IN, "cb", VC_NULLTERM), BLK_SUCCEED);
    ASSERT_TRUE(b.bindAll({VC_CHAR_TYPE, VC_CHAR_TYPE}));
    for (int k = 1; k <= 3; ++k)
      ASSERT_EQ(b.row({std::to_string(k), k == 2 ? std::nullopt : Cell("kept")}), BLK_SUCCEED);
    int32_t count = -1;
    ASSERT_EQ(blk_done(b.desc, CS_BLK_BATCH, &count), BLK_SUCCEED);
    EXPECT_EQ(count, 3);
    // Sends 19,997 rows, keys 4 to 20000, in a batch that is never ended, so the cancel comes with
    // a long stream already under way.
    for (int k = 4; k <= 20000; ++k) ASSERT_EQ(b.row({std::to_string(k), "dropped"}), BLK_SUCCEED);
    EXPECT_EQ(blk_done(b.desc, CS_BLK_CANCEL, nullptr), BLK_SUCCEED);
    EXPECT_EQ(admin("select count(*), max(k) from cb").rows(), "3|3");
    // The connection that cancelled serves the next command, and another
    // transfer, at once.
    Reply after = b.client.run("select count(*), max(k) from cb");
    EXPECT_TRUE(after.errors().empty());
    EXPECT_EQ(after.rows(), "3|3");
    // The same descriptor starts a new transfer after the cancel, and its columns are bound again.
    // The count of 1 below leaves out the three rows committed earlier.
    ASSERT_EQ(blk_init(b.desc, BLK_IN, "cb", VC_NULLTERM), BLK_SUCCEED);
    ASSERT_TRUE(b.bindAll({VC_CHAR_TYPE, VC_CHAR_TYPE}));
    ASSERT_EQ(b.row({"30", "again"}), BLK_SUCCEED);
    ASSERT_EQ(blk_done(b.desc, CS_BLK_ALL, &count), BLK_SUCCEED);
    EXPECT_EQ(count, 1);
  }
  // Nothing of the cancelled batch comes in later either.
  EXPECT_EQ(admin("select count(*), max(k) from cb").rows(), "4|30");
  // At 7364 the default comes with the description.
  EXPECT_EQ(admin("select v from cb order by k").rows(), "kept;dv;kept;again");
}

// Character defaults come back at their own length (char(n) padded as the
// column pads), and a cancel before any row leaves the connection usable
// and the next transfer committing, at every level; a client of the other
// byte order sends the number defaults in its own order too.
TEST_F(BulkBatches, DefaultsKeepTheirLengthAndACancelBeforeAnyRowLeavesTheConnectionUsable) {
  KestriondProcess server;
  ASSERT_TRUE(server.start(dir));
  admin("drop table db");
  ASSERT_TRUE(admin("create table db (k int, v varchar(10) null default 'xy', c char(5) null default 'ab', "
                    "n int null default 258, d datetime null default 'Jan  2 2020 10:11AM')")
                  .errors().empty());
  const int32_t other = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 0 : 1;
  std::string expected;
  // Three levels by two byte orders, so six rows end up in one table.
  for (int32_t level : {7362, 7363, 7364})
    for (int32_t order : {-1, other}) {
      SCOPED_TRACE(std::to_string(level) + (order < 0 ? " host order" : " other order"));
      BulkSession b(level, order);
      ASSERT_TRUE(b.connected);
      ASSERT_EQ(blk_init(b.desc, BLK_IN, "db", VC_NULLTERM), BLK_SUCCEED);
      char value[32];
      int32_t length = -1;
      ASSERT_EQ(blk_default(b.desc, 2, value, sizeof value, &length), BLK_SUCCEED);
      // The length starts at -1, and max keeps a negative value from turning into a huge size_t
      // when the string is built.
      EXPECT_EQ(std::string(value, static_cast<size_t>(std::max(length, 0))), "xy");
      ASSERT_EQ(blk_default(b.desc, 3, value, sizeof value, &length), BLK_SUCCEED);
      EXPECT_EQ(std::string(value, static_cast<size_t>(std::max(length, 0))), "ab   ");
      // Cancels a transfer that has had no column bound and no row sent. The select and the second
      // blk_init then show that the connection is left in order.
      EXPECT_EQ(blk_done(b.desc, CS_BLK_CANCEL, nullptr), BLK_SUCCEED);
      Reply after = b.client.run("select count(*) from db");
      EXPECT_TRUE(after.errors().empty());
      ASSERT_EQ(blk_init(b.desc, BLK_IN, "db", VC_NULLTERM), BLK_SUCCEED);
      ASSERT_TRUE(b.bindAll({VC_CHAR_TYPE, VC_CHAR_TYPE, VC_CHAR_TYPE, VC_CHAR_TYPE, VC_CHAR_TYPE}));
      // Gives each round its own key: 73620 and 73621 for level 7362, up to 73641. The keys rise
      // in loop order, so the rows come back in the order in which expected is built.
      const std::string k = std::to_string(level * 10 + (order < 0 ? 0 : 1));
      ASSERT_EQ(b.row({k, std::nullopt, std::nullopt, std::nullopt, std::nullopt}), BLK_SUCCEED);
      int32_t count = -1;
      ASSERT_EQ(blk_done(b.desc, CS_BLK_ALL, &count), BLK_SUCCEED);
      EXPECT_EQ(count, 1);
      // The query adds a bar to v and c so that their ends show, and the bar between columns makes
      // the double one. The default 258 is 0x00000102; read in the wrong byte order it would come
      // back as 33619968.
      expected += (expected.empty() ? "" : ";") + k + "|xy||ab   ||258|Jan  2 2020 10:11AM";
    }
  EXPECT_EQ(admin("select k, v + '|', c + '|', n, convert(varchar(30), d) from db order by k").rows(),
            expected);
}

// A batch's commit leaves its pages in the log; a checkpoint of the bulk
// session's own copies them into the database file soon after.
TEST_F(BulkBatches, CommittedBatchesReachTheDatabaseFile) {
  KestriondProcess server;
  ASSERT_TRUE(server.start(dir));
  admin("drop table wb");
  ASSERT_TRUE(admin("create table wb (k int, v varchar(40))").errors().empty());
  const std::string file = dir + "/master.db";
  // Whatever earlier commits left in the log is copied first.
  BulkSession b(7364);
  ASSERT_TRUE(b.connected);
  ASSERT_EQ(blk_init(b.desc, BLK_IN, "wb", VC_NULLTERM), BLK_SUCCEED);
  ASSERT_TRUE(b.bindAll({VC_CHAR_TYPE, VC_CHAR_TYPE}));
  // Polls up to 200 times, 50 ms apart, so about ten seconds at most. It returns the size found at
  // the end whether or not the target was reached, so the caller has to compare it.
  auto waitForSize = [&](uintmax_t atLeast) {
    for (int k = 0; k < 200 && std::filesystem::file_size(file) < atLeast; ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return std::filesystem::file_size(file);
  };
  ASSERT_EQ(b.row({"0", "first"}), BLK_SUCCEED);
  int32_t count = -1;
  ASSERT_EQ(blk_done(b.desc, CS_BLK_BATCH, &count), BLK_SUCCEED);
  const uintmax_t before = waitForSize(0);
  // The v values alone come to 120,000 bytes, more than the growth of 102,400 bytes that is
  // checked below.
  for (int k = 1; k <= 3000; ++k) ASSERT_EQ(b.row({std::to_string(k), std::string(40, 'w')}), BLK_SUCCEED);
  ASSERT_EQ(blk_done(b.desc, CS_BLK_ALL, &count), BLK_SUCCEED);
  EXPECT_EQ(count, 3000);
  // 3,000 rows of 40 bytes: far fewer pages than an automatic checkpoint waits for.
  EXPECT_GE(waitForSize(before + 100 * 1024), before + 100 * 1024);
  // The 3,000 rows and the one of the first batch.
  EXPECT_EQ(admin("select count(*) from wb").rows(), "3001");
}

TEST_F(BulkBatches, ALabelledTableTakesItsLabelsWithTheProperty) {
  KestriondProcess server;
  ASSERT_TRUE(server.start(dir));
  admin("drop table lt");
  ASSERT_TRUE(admin("create table lt (lbl sensitivity, information int null, v varchar(10) null)")
                  .errors().empty());
  BulkSession b(7364);
  int32_t on = 1;
  // Set before blk_init, like the identity option, so that the label column is there to bind.
  ASSERT_EQ(blk_props(b.desc, VC_SET, BLK_SENSITIVITY_LABELS, &on, VC_UNUSED, nullptr), BLK_SUCCEED);
  ASSERT_EQ(blk_init(b.desc, BLK_IN, "lt", VC_NULLTERM), BLK_SUCCEED);
  // The application sees the label and v; "information" is the server's.
  ASSERT_TRUE(b.bindAll({VC_BINARY_TYPE, VC_CHAR_TYPE}));
  ASSERT_EQ(b.row({std::string("\x01\x02\x03", 3), "one"}), BLK_SUCCEED);
  int32_t count = -1;
  ASSERT_EQ(blk_done(b.desc, CS_BLK_ALL, &count), BLK_SUCCEED);
  EXPECT_EQ(count, 1);
  // The three label bytes print as hex. information is NULL because nothing was bound or sent for
  // it.
  EXPECT_EQ(admin("select lbl, information, v from lt").rows(), "010203|NULL|one");
}

TEST_F(BulkBatches, ALoginWithoutTheBulkFlagIsRefused) {
  KestriondProcess server;
  ASSERT_TRUE(server.start(dir));
  Client c;
  ASSERT_TRUE(c.connect("sa", kAdminPassword));
  Reply r = c.run("insert bulk kb");
  // The whole list is compared, so 4804 must be the only error raised.
  EXPECT_EQ(r.errors(), std::vector<int32_t>{4804});
}

} // namespace
} // namespace kes::test

namespace kes::test {
namespace {

// The library's own messages on a bulk connection, as origin/number and text.
thread_local std::vector<std::pair<std::string, std::string>> g_bulkMessages;
// Keeps two bytes of the number, bits 16 to 23 and bits 0 to 7: 0x0001000C is stored as "1/12".
// The text is copied by its stated length. The list belongs to the calling thread, so the tests
// see messages raised during their own library calls.
int32_t onBulkMessage(ClientContext*, ClientConnection*, ClientMessage* m) {
  g_bulkMessages.emplace_back(std::to_string((m->number >> 16) & 0xFF) + "/" + std::to_string(m->number & 0xFF),
                              std::string(m->text, static_cast<size_t>(m->textLength)));
  return VC_SUCCEED;
}
// "none" keeps a missing message distinct from any real number when a comparison fails.
std::string lastBulkError() { return g_bulkMessages.empty() ? "none" : g_bulkMessages.back().first; }
std::string lastBulkText() { return g_bulkMessages.empty() ? "" : g_bulkMessages.back().second; }

// The braces zero the fields not set here. count is the number of rows one blk_rowxfer takes from
// the bound arrays.
ClientDataFormat formatOf(int32_t datatype, int32_t maxLength, int32_t count = 1) {
  ClientDataFormat f{};
  f.datatype = datatype;
  f.maxLength = maxLength;
  f.count = count;
  return f;
}

// Each case: its table, and what the application does and sees, run at
// every protocol level against the one server.
struct EdgeCase {
  const char* name;
  const char* table;  // created afresh; "" for none
  std::function<void(BulkSession&, const std::function<Reply(const std::string&)>&, int32_t level)> body;
};

// An ASSERT that fails in a body returns from that body only, so the loop in AgainstTheServer
// still goes on to the next case.
const EdgeCase kEdgeCases[] = {
    {"text bound without a buffer comes in pieces", "create table tx (id int, note text null)",
     [](BulkSession& b, auto admin, int32_t) {
       ASSERT_EQ(blk_init(b.desc, BLK_IN, "tx", VC_NULLTERM), BLK_SUCCEED);
       // noteLen announces the total length of the text, here 150 bytes, which the pieces of 100
       // and 50 below add up to.
       int32_t id = 7, idLen = 4, noteLen = 150, out = 0;
       ClientDataFormat f = formatOf(VC_INT_TYPE, 4);
       ASSERT_EQ(blk_bind(b.desc, 1, &f, &id, &idLen, nullptr), BLK_SUCCEED);
       f = formatOf(VC_TEXT_TYPE, 0);
       // With no buffer, the value can't be read at row time. blk_rowxfer therefore answers
       // BLK_HAS_TEXT and the row waits for blk_textxfer.
       ASSERT_EQ(blk_bind(b.desc, 2, &f, nullptr, &noteLen, nullptr), BLK_SUCCEED);
       ASSERT_EQ(blk_rowxfer(b.desc), BLK_HAS_TEXT);
       std::string first(100, 'x'), second(50, 'y');
       EXPECT_EQ(blk_textxfer(b.desc, first.data(), 100, &out), BLK_SUCCEED);
       // The announced total is reached here, so the answer is BLK_END_DATA and not BLK_SUCCEED. A
       // further piece is refused with 1/7, yet the row stays whole and is counted.
       EXPECT_EQ(blk_textxfer(b.desc, second.data(), 50, &out), BLK_END_DATA);
       EXPECT_EQ(blk_textxfer(b.desc, second.data(), 10, &out), BLK_FAIL);
       EXPECT_EQ(lastBulkError(), "1/7");
       int32_t count = -1;
       ASSERT_EQ(blk_done(b.desc, CS_BLK_ALL, &count), BLK_SUCCEED);
       EXPECT_EQ(count, 1);
       EXPECT_EQ(admin("select id, datalength(note), note from tx").rows(), "7|150|" + first + second);
     }},
    {"ten-row arrays, batch counts and a count that changes", "create table ar (id int, name varchar(10) null)",
     [](BulkSession& b, auto admin, int32_t) {
       ASSERT_EQ(blk_init(b.desc, BLK_IN, "ar", VC_NULLTERM), BLK_SUCCEED);
       int32_t ids[10], idLens[10], nameLens[10];
       char names[100];
       ClientDataFormat fi = formatOf(VC_INT_TYPE, 4, 10), fc = formatOf(VC_CHAR_TYPE, 10, 10);
       ClientDataFormat five = formatOf(VC_CHAR_TYPE, 10, 5);
       ASSERT_EQ(blk_bind(b.desc, 1, &fi, ids, idLens, nullptr), BLK_SUCCEED);
       // Column 1 already fixed ten rows per transfer, so an array of five is refused. The failed
       // bind does no lasting harm: the next one, with ten, is accepted.
       EXPECT_EQ(blk_bind(b.desc, 2, &five, names, nameLens, nullptr), BLK_FAIL);
       EXPECT_EQ(lastBulkError(), "1/12");
       ASSERT_EQ(blk_bind(b.desc, 2, &fc, names, nameLens, nullptr), BLK_SUCCEED);
       // Each name starts right after the one before, not at a fixed step of 10 bytes. With base
       // 1, n1 to n9 take 18 bytes and n10 starts at offset 18; the lengths tell the library where
       // to cut.
       auto fill = [&](int32_t base) {
         char* p = names;  // character elements are packed
         for (int k = 0; k < 10; ++k) {
           ids[k] = base + k;
           idLens[k] = 4;
           std::string s = "n" + std::to_string(base + k);
           std::memcpy(p, s.data(), s.size());
           nameLens[k] = static_cast<int32_t>(s.size());
           p += s.size();
         }
       };
       fill(1);
       ASSERT_EQ(blk_rowxfer(b.desc), BLK_SUCCEED);
       int32_t count = -1;
       ASSERT_EQ(blk_done(b.desc, CS_BLK_BATCH, &count), BLK_SUCCEED);
       EXPECT_EQ(count, 10) << "the batch's own count";
       EXPECT_EQ(admin("select count(*) from ar").rows(), "10") << "the batch is committed";
       fill(11);
       ASSERT_EQ(blk_rowxfer(b.desc), BLK_SUCCEED) << "more rows without another blk_init";
       ASSERT_EQ(blk_done(b.desc, CS_BLK_ALL, &count), BLK_SUCCEED);
       // The second array's own count again, not the total of 20.
       EXPECT_EQ(count, 10);
       // The condition ties each name to its id, so the count reaches 20 only if no name slipped
       // to another row. The highest name is n9 because names compare as text, where n9 comes
       // after n20.
       EXPECT_EQ(admin("select count(*), min(id), max(id), max(name) from ar where name = 'n' + "
                       "convert(varchar(10), id)").rows(),
                 "20|1|20|n9");
     }},
    {"calls the state refuses name the event and the state", "create table st (id int)",
     [](BulkSession& b, auto, int32_t) {
       int32_t id = 1, idLen = 4, out = 0;
       ClientDataFormat f = formatOf(VC_INT_TYPE, 4);
       // The descriptor is allocated but blk_init has not run, so even a correct bind is refused.
       EXPECT_EQ(blk_bind(b.desc, 1, &f, &id, &idLen, nullptr), BLK_FAIL);
       EXPECT_EQ(lastBulkError(), "1/1");
       EXPECT_EQ(lastBulkText(), "bulk-copy library: user error: STATE EVENT: the event blk_bind() is not "
                                 "allowed in the state uninitialized.");
       ASSERT_EQ(blk_init(b.desc, BLK_IN, "st", VC_NULLTERM), BLK_SUCCEED);
       EXPECT_EQ(blk_textxfer(b.desc, &id, 4, &out), BLK_FAIL);
       EXPECT_EQ(lastBulkError(), "1/1");
       EXPECT_NE(lastBulkText().find("blk_textxfer()"), std::string::npos) << lastBulkText();
       // An initialized transfer blocks the drop, which is the case BulkSession's destructor
       // handles with a cancel.
       EXPECT_EQ(blk_drop(b.desc), BLK_FAIL);
       EXPECT_NE(lastBulkText().find("initialized"), std::string::npos) << lastBulkText();
       EXPECT_EQ(blk_done(b.desc, CS_BLK_CANCEL, nullptr), BLK_SUCCEED);
     }},
    {"numeric and decimal columns with defaults", "create table nd (k int, n numeric(10,2) null default 1.25, "
                                                  "d decimal(12,4), e numeric(5,0) null)",
     [](BulkSession& b, auto admin, int32_t) {
       ASSERT_EQ(blk_init(b.desc, BLK_IN, "nd", VC_NULLTERM), BLK_SUCCEED);
       ClientDataFormat described{};
       // Describes column 3, d decimal(12,4), before anything is bound, so the precision and scale
       // come from what blk_init learned about the table.
       ASSERT_EQ(blk_describe(b.desc, 3, &described), BLK_SUCCEED);
       EXPECT_EQ(described.precision, 12);
       EXPECT_EQ(described.scale, 4);
       ASSERT_TRUE(b.bindAll({VC_CHAR_TYPE, VC_CHAR_TYPE, VC_CHAR_TYPE, VC_CHAR_TYPE}));
       // The values fill their columns: -12345678.9876 uses all 12 digits and 99999 all 5. The
       // null n takes its default 1.25, while a null e, which has no default, stays NULL in the
       // second row.
       ASSERT_EQ(b.row({"1", std::nullopt, "-12345678.9876", "99999"}), BLK_SUCCEED);
       ASSERT_EQ(b.row({"2", "0.07", "0.0001", std::nullopt}), BLK_SUCCEED);
       int32_t count = -1;
       ASSERT_EQ(blk_done(b.desc, CS_BLK_ALL, &count), BLK_SUCCEED);
       EXPECT_EQ(count, 2);
       EXPECT_EQ(admin("select k, n, d, e from nd order by k").rows(),
                 "1|1.25|-12345678.9876|99999;2|0.07|0.0001|NULL");
     }},
};

class BulkEdgeCases : public BulkE2E {};

TEST_P(BulkEdgeCases, AgainstTheServer) {
  for (const EdgeCase& c : kEdgeCases) {
    SCOPED_TRACE(c.name);
    std::string name = c.table;
    // Takes the table's name out of its create statement. "create table " is 13 characters long,
    // so for "create table tx (id int" the name runs from 13 to the blank at 15 and gives tx. A
    // new case has to begin with exactly that text.
    name = name.substr(13, name.find(' ', 13) - 13);
    admin("drop table " + name);
    ASSERT_TRUE(admin(c.table).errors().empty());
    BulkSession b(GetParam());
    ASSERT_TRUE(b.connected);
    ct_callback(nullptr, b.client.connection(), VC_SET, VC_CLIENTMSG_CB, reinterpret_cast<void*>(&onBulkMessage));
    // Emptied for each case, so a message left by the one before can't satisfy a check.
    g_bulkMessages.clear();
    c.body(b, [this](const std::string& q) { return admin(q); }, GetParam());
  }
}

// At an older level the library learns the table from the catalog itself:
// the three catalog queries in one batch, then insert bulk.
class BulkCatalogQueries : public BulkE2E {};

// A plain TEST_F on a parameterized fixture works as long as nothing calls GetParam, so the level
// is written out below.
TEST_F(BulkCatalogQueries, OlderLevelsSendThemInOrder) {
  admin("drop table t1");
  ASSERT_TRUE(admin("create table t1 (id int, name varchar(10) null, note text null)").errors().empty());
  BulkSession b(7362);
  ASSERT_TRUE(b.connected);
  std::string trace = testPlace().root + "/bulk-t1.trace";
  // A trace left by an earlier run could add batches to the count at the end, so it is removed
  // first.
  std::remove(trace.c_str());
  // Tracing is turned on after the login and before blk_init, so the log covers just what the
  // transfer sends.
  ASSERT_EQ(ct_debug(nullptr, b.client.connection(), VC_DEBUG_SET_FLAGS, VC_DEBUG_PROTOCOL, nullptr, VC_UNUSED),
            VC_SUCCEED);
  ASSERT_EQ(ct_debug(nullptr, b.client.connection(), VC_DEBUG_FILE, 0, trace.c_str(), VC_NULLTERM), VC_SUCCEED);
  ASSERT_EQ(blk_init(b.desc, BLK_IN, "t1", VC_NULLTERM), BLK_SUCCEED);
  ASSERT_EQ(blk_done(b.desc, CS_BLK_ALL, nullptr), BLK_SUCCEED);
  std::ifstream in(trace);
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The three queries are joined by newlines into one batch. Its full length is checked as well as
  // its first 256 bytes, so a change in the part that is cut off still shows if it alters the
  // length.
  const std::string catalog =
      "select count(c.id) from ..syscolumns c where c.id = object_id (\"t1\")\n"
      "select i.minlen, i.maxlen from ..sysindexes i where i.id = object_id('t1') and i.indid < 2\n"
      "select c.name, c.length, c.offset, c.colid, c.type, c.status, c.cdefault from ..syscolumns c "
      "where c.id = object_id (\"t1\")";
  // The trace keeps each batch's length and its first 256 bytes.
  const std::string first = "send language batch of " + std::to_string(catalog.size()) + " bytes: " +
                            catalog.substr(0, 256) + "\n";
  const std::string second = "send language batch of 14 bytes: insert bulk t1\n";
  size_t at1 = log.find(first), at2 = log.find(second);
  ASSERT_NE(at1, std::string::npos) << log;
  ASSERT_NE(at2, std::string::npos) << log;
  EXPECT_LT(at1, at2);
  size_t batches = 0;
  // Each search starts one character past the last match. Exactly two batches means the library
  // sent no query beyond the catalog batch and the insert.
  for (size_t p = log.find("send language batch"); p != std::string::npos; p = log.find("send language batch", p + 1))
    ++batches;
  EXPECT_EQ(batches, 2u) << log;
}

// BulkCatalogQueries needs no instantiation, as its test is not parameterized.
INSTANTIATE_TEST_SUITE_P(Levels, BulkEdgeCases, ::testing::Values(7364, 7363, 7362));

} // namespace
} // namespace kes::test
