// Bulk copy-in through bulkcp32 and our client library into a running
// kestriond: what is loaded reads back exactly, at every protocol level,
// and a batch is durable exactly when its end has been answered.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "bulk/bulkcp.h"
#include "server/tests/serverfixture.h"

namespace kes::test {
namespace {

constexpr const char* kBulkTable =
    "create table bt (i int, s varchar(40) null, c char(5), f float null, d datetime null, "
    "m money null, b bit, n numeric(10,2) null, x text null, y image null, ti tinyint, "
    "si smallint null, r real null, vb varbinary(20) null)";

using Cell = std::optional<std::string>;

// One column as the application binds it: a character value the library
// converts, or (for image and varbinary) the raw bytes.
struct Bound {
  int32_t type = VC_CHAR_TYPE;
  char buffer[4096] = {};
  int32_t length = 0;
  int16_t indicator = 0;
  void set(const Cell& v) {
    indicator = v ? 0 : -1;
    length = v ? static_cast<int32_t>(v->size()) : 0;
    if (v) std::memcpy(buffer, v->data(), v->size());
  }
};

// A bulk-copy session: a login with the bulk flag at a protocol level.
class BulkSession {
 public:
  explicit BulkSession(int32_t level) : client(VC_VERSION_112) {
    int32_t one = 1;
    ct_con_props(client.connection(), VC_SET, VC_PROP_LEVEL, &level, 4, nullptr);
    ct_con_props(client.connection(), VC_SET, VC_PROP_BULK_LOGIN, &one, 4, nullptr);
    connected = client.connect("sa", kAdminPassword);
    if (connected) blk_alloc(client.connection(), BLK_VERSION_112, &desc);
  }
  ~BulkSession() {
    // A transfer still open (its server gone) is abandoned first.
    if (desc && blk_drop(desc) != BLK_SUCCEED) {
      blk_done(desc, CS_BLK_CANCEL, nullptr);
      blk_drop(desc);
    }
  }
  // Binds every column of the table to a Bound of its own.
  // first: the table column the first type binds (an identity column the
  // server assigns is left unbound).
  bool bindAll(const std::vector<int32_t>& types, int32_t first = 1) {
    columns.assign(types.size(), Bound{});
    for (size_t k = 0; k < types.size(); ++k) {
      columns[k].type = types[k];
      ClientDataFormat f{};
      f.datatype = types[k];
      f.maxLength = sizeof columns[k].buffer;
      f.count = 1;
      if (blk_bind(desc, static_cast<int32_t>(k) + first, &f, columns[k].buffer, &columns[k].length,
                   &columns[k].indicator) != BLK_SUCCEED)
        return false;
    }
    return true;
  }
  int32_t row(const std::vector<Cell>& cells) {
    for (size_t k = 0; k < cells.size(); ++k) columns[k].set(cells[k]);
    return blk_rowxfer(desc);
  }
  Client client;
  BlkDesc* desc = nullptr;
  bool connected = false;
  std::vector<Bound> columns;
};

class BulkE2E : public ::testing::TestWithParam<int32_t> {
 protected:
  static void SetUpTestSuite() {
    server = new KestriondProcess;
    ASSERT_TRUE(server->start(testPlace().data + "/bulk"));
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  static KestriondProcess* server;
  Reply admin(const std::string& batch) {
    Client c;
    EXPECT_TRUE(c.connect("sa", kAdminPassword));
    return c.run(batch);
  }
};
KestriondProcess* BulkE2E::server = nullptr;

const std::vector<int32_t> kTypes = {VC_CHAR_TYPE, VC_CHAR_TYPE,  VC_CHAR_TYPE, VC_CHAR_TYPE,
                                     VC_CHAR_TYPE, VC_CHAR_TYPE,  VC_CHAR_TYPE, VC_CHAR_TYPE,
                                     VC_CHAR_TYPE, VC_IMAGE_TYPE, VC_CHAR_TYPE, VC_CHAR_TYPE,
                                     VC_CHAR_TYPE, VC_VARBINARY_TYPE};

TEST_P(BulkE2E, EveryColumnTypeReadsBackExactly) {
  admin("drop table bt");
  ASSERT_TRUE(admin(kBulkTable).errors().empty());
  BulkSession b(GetParam());
  ASSERT_TRUE(b.connected);
  ASSERT_EQ(blk_init(b.desc, BLK_IN, "bt", VC_NULLTERM), BLK_SUCCEED);
  ASSERT_TRUE(b.bindAll(kTypes));
  std::string longText(3000, 'q');
  longText[0] = 'T';
  std::string bytes("\x00\x01\xff\x7f", 4);
  // Below 7364 the description has no precision and scale, so the library
  // cannot convert into a numeric column: those levels load its nulls.
  const bool numerics = GetParam() >= 7364;
  const Cell n1 = numerics ? Cell("-123.45") : std::nullopt, n3 = numerics ? Cell("99999999.99") : std::nullopt;
  const std::string e1 = numerics ? "-123.45" : "NULL", e3 = numerics ? "99999999.99" : "NULL";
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
  ASSERT_EQ(blk_done(b.desc, CS_BLK_ALL, &count), BLK_SUCCEED);
  EXPECT_EQ(count, 3);
  Reply r = b.client.run(
      "select i, s, c, f, convert(varchar(30), d), m, b, n, "
      "convert(varchar(10), x), datalength(x), datalength(y), ti, si, r, vb from bt order by i");
  ASSERT_TRUE(r.errors().empty());
  EXPECT_EQ(r.rows(),
            "-2147483648|NULL|abcde|NULL|NULL|NULL|0|NULL|NULL|NULL|NULL|0|NULL|NULL|NULL;"
            "1|abc|ab   |2.5|Jan  2 2020 10:11AM|12.3456|1|" + e1 + "|short text|10|4|255|-32768|0.5|1020;"
            "2147483647|" + std::string(40, 'v') + "|x    |-1e+100|Dec 31 9999 11:59PM|"
            "-922337203685477.5808|1|" + e3 + "|Tqqqqqqqqq|3000|2000|7|32767|-3|" +
            std::string("0101010101010101010101010101010101010101"));
  // The long values themselves, byte for byte.
  Reply x = b.client.run("select x, y from bt where i = 2147483647");
  ASSERT_EQ(x.results.size() > 0 ? x.results[0].rows.size() : 0u, 1u);
  EXPECT_EQ(x.results[0].rows[0][0], longText);
  Reply y = b.client.run("select count(*) from bt where y = convert(image, 0x0001ff7f)");
  EXPECT_EQ(y.rows(), "1");
}

INSTANTIATE_TEST_SUITE_P(Levels, BulkE2E, ::testing::Values(7364, 7363, 7362));

} // namespace
} // namespace kes::test

namespace kes::test {
namespace {

// Rows of (id identity, k int, v varchar(20) default 'dflt') in batches.
class BulkBatches : public ::testing::Test {
 protected:
  void SetUp() override { dir = testPlace().data + "/batches"; }
  std::string dir;
  Reply admin(const std::string& batch) {
    Client c;
    EXPECT_TRUE(c.connect("sa", kAdminPassword));
    return c.run(batch);
  }
};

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
      ASSERT_EQ(blk_done(b.desc, CS_BLK_BATCH, &count), BLK_SUCCEED);
      EXPECT_EQ(count, 100);
    }
    // The third batch is cut by killing the server while its rows stream.
    for (int r = 0; r < 20000; ++r) ASSERT_EQ(b.row({std::to_string(++key), "x"}), BLK_SUCCEED);
    server.kill();
  }
  KestriondProcess again;
  ASSERT_TRUE(again.start(dir));
  Reply r = admin("select count(*), min(k), max(k), min(id), max(id) from kb");
  EXPECT_EQ(r.rows(), "200|1|200|1|200");
  EXPECT_EQ(admin("select v from kb where k in (1, 2) order by k").rows(), "v1;dflt");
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
  ASSERT_EQ(blk_props(b.desc, VC_SET, BLK_IDENTITY, &on, VC_UNUSED, nullptr), BLK_SUCCEED);
  ASSERT_EQ(blk_init(b.desc, BLK_IN, "rb", VC_NULLTERM), BLK_SUCCEED);
  ASSERT_TRUE(b.bindAll({VC_CHAR_TYPE, VC_CHAR_TYPE, VC_CHAR_TYPE}));
  ASSERT_EQ(b.row({"50", "1", "a"}), BLK_SUCCEED);
  ASSERT_EQ(b.row({"60", "2", "b"}), BLK_SUCCEED);
  int32_t count = -1;
  ASSERT_EQ(blk_done(b.desc, CS_BLK_BATCH, &count), BLK_SUCCEED);
  EXPECT_EQ(count, 2);
  // A duplicate key: the whole batch goes.
  ASSERT_EQ(b.row({"70", "3", "c"}), BLK_SUCCEED);
  ASSERT_EQ(b.row({"80", "1", "dup"}), BLK_SUCCEED);
  EXPECT_EQ(blk_done(b.desc, CS_BLK_ALL, &count), BLK_FAIL);
  Reply r = admin("select id, k, v from rb order by id");
  EXPECT_EQ(r.rows(), "50|1|a;60|2|b");
  // Without the option the server assigns identities after the last one.
  BulkSession plain(7364);
  ASSERT_EQ(blk_init(plain.desc, BLK_IN, "rb", VC_NULLTERM), BLK_SUCCEED);
  ASSERT_TRUE(plain.bindAll({VC_CHAR_TYPE, VC_CHAR_TYPE}, 2));
  ASSERT_EQ(plain.row({"9", "z"}), BLK_SUCCEED);
  ASSERT_EQ(blk_done(plain.desc, CS_BLK_ALL, &count), BLK_SUCCEED);
  EXPECT_EQ(admin("select id from rb where k = 9").rows(), "61");
}

TEST_F(BulkBatches, ACancelMidStreamLeavesItsBatchOut) {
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
    for (int k = 4; k <= 20000; ++k) ASSERT_EQ(b.row({std::to_string(k), "dropped"}), BLK_SUCCEED);
    EXPECT_EQ(blk_done(b.desc, CS_BLK_CANCEL, nullptr), BLK_SUCCEED);
    EXPECT_EQ(admin("select count(*), max(k) from cb").rows(), "3|3");
  }
  // Nothing of the cancelled batch comes in later either.
  EXPECT_EQ(admin("select count(*), max(k) from cb").rows(), "3|3");
  // At 7364 the default comes with the description.
  EXPECT_EQ(admin("select v from cb order by k").rows(), "kept;dv;kept");
}

TEST_F(BulkBatches, ALabelledTableTakesItsLabelsWithTheProperty) {
  KestriondProcess server;
  ASSERT_TRUE(server.start(dir));
  admin("drop table lt");
  ASSERT_TRUE(admin("create table lt (lbl sensitivity, information int null, v varchar(10) null)")
                  .errors().empty());
  BulkSession b(7364);
  int32_t on = 1;
  ASSERT_EQ(blk_props(b.desc, VC_SET, BLK_SENSITIVITY_LABELS, &on, VC_UNUSED, nullptr), BLK_SUCCEED);
  ASSERT_EQ(blk_init(b.desc, BLK_IN, "lt", VC_NULLTERM), BLK_SUCCEED);
  // The application sees the label and v; "information" is the server's.
  ASSERT_TRUE(b.bindAll({VC_BINARY_TYPE, VC_CHAR_TYPE}));
  ASSERT_EQ(b.row({std::string("\x01\x02\x03", 3), "one"}), BLK_SUCCEED);
  int32_t count = -1;
  ASSERT_EQ(blk_done(b.desc, CS_BLK_ALL, &count), BLK_SUCCEED);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(admin("select lbl, information, v from lt").rows(), "010203|NULL|one");
}

TEST_F(BulkBatches, ALoginWithoutTheBulkFlagIsRefused) {
  KestriondProcess server;
  ASSERT_TRUE(server.start(dir));
  Client c;
  ASSERT_TRUE(c.connect("sa", kAdminPassword));
  Reply r = c.run("insert bulk kb");
  EXPECT_EQ(r.errors(), std::vector<int32_t>{4804});
}

} // namespace
} // namespace kes::test
