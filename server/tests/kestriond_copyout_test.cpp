// Bulk copy-out through bulkcp32 and our client library from a running
// kestriond: the rows come out as a SELECT reads them, text and image in
// pieces, and what comes out goes back in unchanged.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bulk/blkdesc.h"
#include "bulk/bulkcp.h"
#include "server/tests/serverfixture.h"

namespace kes::test {
namespace {

// The bulk library's messages as (origin, number) pairs, with their texts.
struct BulkMessage {
  int origin, number;
  std::string text;
};
std::vector<BulkMessage> bulkMessages;

int32_t onBulkMessage(ClientContext*, ClientConnection*, ClientMessage* m) {
  bulkMessages.push_back({(m->number >> 16) & 0xFF, m->number & 0xFF,
                          std::string(m->text, static_cast<size_t>(m->textLength))});
  return VC_SUCCEED;
}

// Completions the application's handler sees in asynchronous mode.
std::vector<std::pair<int32_t, int32_t>> completions;

int32_t onCompletion(ClientConnection*, ClientCommand*, int32_t function, int32_t status) {
  completions.emplace_back(function, status);
  return VC_SUCCEED;
}

// A login with the bulk flag and a descriptor on it.
class OutSession {
 public:
  OutSession() : client(VC_VERSION_112) {
    int32_t one = 1, level = 7364;
    ct_con_props(client.connection(), VC_SET, VC_PROP_LEVEL, &level, 4, nullptr);
    ct_con_props(client.connection(), VC_SET, VC_PROP_BULK_LOGIN, &one, 4, nullptr);
    connected = client.connect("sa", kAdminPassword);
    ct_callback(nullptr, client.connection(), VC_SET, VC_CLIENTMSG_CB,
                reinterpret_cast<void*>(&onBulkMessage));
    if (connected) blk_alloc(client.connection(), BLK_VERSION_112, &desc);
    bulkMessages.clear();
  }
  ~OutSession() {
    if (desc && blk_drop(desc) != BLK_SUCCEED) {
      blk_done(desc, CS_BLK_CANCEL, nullptr);
      blk_drop(desc);
    }
  }
  // Whether the last message of the library was origin/number with word in it.
  static bool reported(int origin, int number, const std::string& word = "") {
    if (bulkMessages.empty()) return false;
    const BulkMessage& m = bulkMessages.back();
    return m.origin == origin && m.number == number && m.text.find(word) != std::string::npos;
  }
  int32_t columns() {
    int32_t n = 0;
    ClientDataFormat f{};
    while (blk_describe(desc, n + 1, &f) == BLK_SUCCEED) ++n;
    return n;
  }
  Client client;
  BlkDesc* desc = nullptr;
  bool connected = false;
};

// One column's variables as the application binds them for copy-out: an
// array of rows of one element size.
struct OutColumn {
  int32_t size = 0;
  std::vector<char> buffer;
  std::vector<int32_t> length;
  std::vector<int16_t> indicator;
  bool bind(BlkDesc* desc, int32_t column, int32_t datatype, int32_t rows, int32_t elementSize) {
    size = elementSize;
    buffer.assign(static_cast<size_t>(rows * elementSize), 0);
    length.assign(static_cast<size_t>(rows), 0);
    indicator.assign(static_cast<size_t>(rows), 0);
    ClientDataFormat f{};
    f.datatype = datatype;
    f.maxLength = elementSize;
    f.count = rows;
    return blk_bind(desc, column, &f, buffer.data(), length.data(), indicator.data()) == BLK_SUCCEED;
  }
  std::string text(size_t row) const {
    if (indicator[row] == -1) return "NULL";
    return std::string(buffer.data() + row * static_cast<size_t>(size), static_cast<size_t>(length[row]));
  }
};

// Binds an unbound text or image column.
int32_t bindUnbound(BlkDesc* desc, int32_t column, int32_t datatype, int32_t count = 1) {
  ClientDataFormat f{};
  f.datatype = datatype;
  f.count = count;
  return blk_bind(desc, column, &f, nullptr, nullptr, nullptr);
}

// Reads the due unbound value in pieces of `piece` bytes; nullopt when a
// piece answered neither 1 nor the end.
std::optional<std::string> readValue(BlkDesc* desc, int32_t piece) {
  std::string value;
  std::vector<char> buffer(static_cast<size_t>(piece));
  for (;;) {
    int32_t got = -1;
    int32_t r = blk_textxfer(desc, buffer.data(), piece, &got);
    if (r != BLK_SUCCEED && r != BLK_END_DATA) return std::nullopt;
    value.append(buffer.data(), static_cast<size_t>(got));
    if (r == BLK_END_DATA) return value;
  }
}

class CopyOutE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = new KestriondProcess;
    ASSERT_TRUE(server->start(testPlace().data + "/copyout"));
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  static KestriondProcess* server;
  static Reply admin(const std::string& batch) {
    Client c;
    EXPECT_TRUE(c.connect("sa", kAdminPassword));
    return c.run(batch);
  }
  // Creates the table (dropping an old one) and fills it.
  static void table(const std::string& name, const std::string& columns,
                    const std::vector<std::string>& rows = {}) {
    admin("drop table " + name);
    ASSERT_TRUE(admin("create table " + name + " (" + columns + ")").errors().empty());
    for (const std::string& r : rows)
      ASSERT_TRUE(admin("insert " + name + " values (" + r + ")").errors().empty()) << r;
  }
};
KestriondProcess* CopyOutE2E::server = nullptr;

const char* kEveryType =
    "i int, ti tinyint, si smallint null, b bit, r real null, f float null, "
    "c char(6), vc varchar(40) null, bn binary(4) null, vb varbinary(20) null, "
    "sd smalldatetime null, d datetime null, sm smallmoney null, m money null, "
    "n numeric(12,3) null, dc decimal(5,0) null, cn char(5) null, x text null, y image null";

const std::vector<std::string> kEveryTypeRows = {
    // The third row's text and image are longer than a varchar can be.
    "1, 0, -32768, 1, 0.5, -1e+100, 'ab', 'abc', 0x01, 0x00ff, 'Jan  1 1900 12:00AM', "
    "'Jan  2 2020 10:11:12.333AM', -214748.3648, -922337203685477.5808, 123456789.123, -99999, "
    "'ab', 'short text', 0x0001ff7f",
    "2147483647, 255, 32767, 0, null, null, 'abcdef', null, null, null, null, null, null, null, "
    "null, null, null, null, null",
    "-2147483648, 7, null, 1, -3, 2.25, 'x', 'vvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvv', 0xdeadbeef, "
    "0x0102030405060708090a0b0c0d0e0f1011121314, 'Jun  6 2079 11:59PM', 'Dec 31 9999 11:59:59.997PM', "
    "214748.3647, 922337203685477.5807, -999999999.999, 99999, 'abcde', '" + std::string(3000, 't') +
        "', 0x" + std::string(4000, 'a'),
};

// Copies out every column as text, two rows per fetch, and checks the rows
// against the same table read by a SELECT.
TEST_F(CopyOutE2E, EveryTypeComesOutAsASelectReadsIt) {
  table("ot", kEveryType, kEveryTypeRows);
  OutSession s;
  ASSERT_TRUE(s.connected);
  ASSERT_EQ(blk_init(s.desc, BLK_OUT, "ot", VC_NULLTERM), BLK_SUCCEED);
  const int32_t n = s.columns();
  ASSERT_EQ(n, 19);
  std::vector<OutColumn> columns(static_cast<size_t>(n));
  for (int32_t k = 0; k < n; ++k)
    ASSERT_TRUE(columns[size_t(k)].bind(s.desc, k + 1, VC_CHAR_TYPE, 2, 8192)) << k;
  std::vector<std::vector<std::string>> rows;
  std::vector<int64_t> transferred;
  int32_t r;
  while ((r = blk_rowxfer(s.desc)) == BLK_SUCCEED) {
    transferred.push_back(s.desc->rowsTransferred);
    for (int32_t row = 0; row < s.desc->rowsRead; ++row) {
      std::vector<std::string> values;
      for (const OutColumn& c : columns) values.push_back(c.text(size_t(row)));
      rows.push_back(std::move(values));
    }
  }
  EXPECT_EQ(r, BLK_END_DATA);
  // Two rows, then the last one: the count grows by the rows each fetch read.
  EXPECT_EQ(transferred, (std::vector<int64_t>{2, 3}));
  EXPECT_EQ(s.desc->rowsTransferred, 3);
  int32_t count = -1;
  ASSERT_EQ(blk_done(s.desc, CS_BLK_ALL, &count), BLK_SUCCEED);
  EXPECT_EQ(count, 3);
  Reply select = s.client.run("select * from ot");
  ASSERT_TRUE(select.errors().empty());
  ASSERT_EQ(select.results.size() > 0 ? select.results[0].rows.size() : 0u, 3u);
  EXPECT_EQ(rows, select.results[0].rows);
  EXPECT_EQ(rows[2][17], std::string(3000, 't'));
}

TEST_F(CopyOutE2E, UnboundTextAndImageAreReadInPiecesInColumnOrder) {
  table("ut", "i int, s varchar(10) null, x text null, y image null",
        {"1, 'one', '" + std::string(1000, 'a') + "', 0x" + std::string(600, 'b'),
         "2, null, null, null",
         "3, 'three', 'c', 0x00"});
  OutSession s;
  ASSERT_EQ(blk_init(s.desc, BLK_OUT, "ut", VC_NULLTERM), BLK_SUCCEED);
  OutColumn i, str;
  ASSERT_TRUE(i.bind(s.desc, 1, VC_INT_TYPE, 1, 4));
  // A character column needs a buffer; text may go without one.
  ClientDataFormat charFormat{};
  charFormat.datatype = VC_CHAR_TYPE;
  EXPECT_EQ(blk_bind(s.desc, 2, &charFormat, nullptr, nullptr, nullptr), BLK_FAIL);
  EXPECT_TRUE(OutSession::reported(1, 6, "buf"));
  // Unbound values cannot go with arrays: a fetch keeps only its last row.
  EXPECT_EQ(bindUnbound(s.desc, 3, VC_TEXT_TYPE, 2), BLK_FAIL);
  EXPECT_TRUE(OutSession::reported(1, 11));
  ASSERT_TRUE(str.bind(s.desc, 2, VC_CHAR_TYPE, 1, 10));
  ASSERT_EQ(bindUnbound(s.desc, 3, VC_TEXT_TYPE), BLK_SUCCEED);
  ASSERT_EQ(bindUnbound(s.desc, 4, VC_IMAGE_TYPE), BLK_SUCCEED);

  struct Expected {
    int32_t i;
    std::string s, x, y;
  };
  const std::vector<Expected> expected = {
      {1, "one", std::string(1000, 'a'), std::string(300, '\xbb')},
      {2, "NULL", "", ""},
      {3, "three", "c", std::string(1, '\0')},
  };
  for (const Expected& e : expected) {
    ASSERT_EQ(blk_rowxfer(s.desc), BLK_HAS_TEXT);
    int32_t value = 0;
    std::memcpy(&value, i.buffer.data(), 4);
    EXPECT_EQ(value, e.i);
    EXPECT_EQ(str.text(0), e.s);
    // A piece of length 0 reads nothing and changes nothing.
    int32_t got = -1;
    char one;
    EXPECT_EQ(blk_textxfer(s.desc, &one, 0, &got), BLK_SUCCEED);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(readValue(s.desc, 7), e.x);
    EXPECT_EQ(readValue(s.desc, 64), e.y);
  }
  EXPECT_EQ(blk_rowxfer(s.desc), BLK_END_DATA);
  EXPECT_EQ(s.desc->rowsTransferred, 3);
  ASSERT_EQ(blk_done(s.desc, CS_BLK_ALL, nullptr), BLK_SUCCEED);

  // A bound column after an unbound one is refused when the row is fetched,
  // and so is an array binding together with an unbound column.
  ASSERT_EQ(blk_init(s.desc, BLK_OUT, "ut", VC_NULLTERM), BLK_SUCCEED);
  OutColumn keys;
  ASSERT_TRUE(keys.bind(s.desc, 1, VC_INT_TYPE, 2, 4));
  ASSERT_EQ(bindUnbound(s.desc, 4, VC_IMAGE_TYPE), BLK_SUCCEED);
  EXPECT_EQ(blk_rowxfer(s.desc), BLK_FAIL);
  EXPECT_TRUE(OutSession::reported(1, 11));
  ASSERT_EQ(blk_bind(s.desc, VC_UNUSED, nullptr, nullptr, nullptr, nullptr), BLK_SUCCEED);
  ASSERT_EQ(bindUnbound(s.desc, 3, VC_TEXT_TYPE), BLK_SUCCEED);
  OutColumn late;
  ASSERT_TRUE(late.bind(s.desc, 4, VC_IMAGE_TYPE, 1, 1024));
  EXPECT_EQ(blk_rowxfer(s.desc), BLK_FAIL);
  EXPECT_TRUE(OutSession::reported(1, 27));
  // Binding the text column with a buffer mends it.
  OutColumn text;
  ASSERT_TRUE(text.bind(s.desc, 3, VC_TEXT_TYPE, 1, 2000));
  ASSERT_EQ(blk_rowxfer(s.desc), BLK_SUCCEED);
  EXPECT_EQ(text.text(0), std::string(1000, 'a'));
  EXPECT_EQ(blk_done(s.desc, CS_BLK_CANCEL, nullptr), BLK_SUCCEED);
}

TEST_F(CopyOutE2E, ColumnCountsWithAndWithoutLabels) {
  table("lt3", "lbl sensitivity, information int null, v varchar(10) null",
        {"0x0102, 5, 'five'"});
  OutSession s;
  ASSERT_EQ(blk_init(s.desc, BLK_OUT, "lt3", VC_NULLTERM), BLK_SUCCEED);
  EXPECT_EQ(s.columns(), 3);
  EXPECT_TRUE(OutSession::reported(1, 4, "colnum"));
  ASSERT_EQ(blk_done(s.desc, CS_BLK_CANCEL, nullptr), BLK_SUCCEED);

  int32_t on = 1;
  ASSERT_EQ(blk_props(s.desc, VC_SET, BLK_SENSITIVITY_LABELS, &on, VC_UNUSED, nullptr), BLK_SUCCEED);
  ASSERT_EQ(blk_init(s.desc, BLK_OUT, "lt3", VC_NULLTERM), BLK_SUCCEED);
  EXPECT_EQ(s.columns(), 4);
  ClientDataFormat label{};
  ASSERT_EQ(blk_describe(s.desc, 1, &label), BLK_SUCCEED);
  EXPECT_EQ(std::string(label.name, static_cast<size_t>(label.nameLength)), "sensitivity");
  EXPECT_EQ(label.datatype, VC_SENSITIVITY_TYPE);
  std::vector<OutColumn> columns(4);
  for (int32_t k = 0; k < 4; ++k) ASSERT_TRUE(columns[size_t(k)].bind(s.desc, k + 1, VC_CHAR_TYPE, 1, 64));
  ASSERT_EQ(blk_rowxfer(s.desc), BLK_SUCCEED);
  EXPECT_EQ(columns[0].text(0) + "|" + columns[1].text(0) + "|" + columns[2].text(0) + "|" +
                columns[3].text(0),
            "\x01\x02|\x01\x02|5|five");
  EXPECT_EQ(blk_rowxfer(s.desc), BLK_END_DATA);
  ASSERT_EQ(blk_done(s.desc, CS_BLK_ALL, nullptr), BLK_SUCCEED);
}

TEST_F(CopyOutE2E, ArgumentAndStateErrors) {
  table("et", "a int, b varchar(10) null, c text null", {"1, 'xyz', 'y'", "2, 'z', null"});
  OutSession s;
  ASSERT_TRUE(s.connected);
  // Names that are not table names never reach the query.
  for (const char* name : {"et; drop table et", "et where 1=0", "et--", "[et]", "a.b.c.d", "et)"}) {
    EXPECT_EQ(blk_init(s.desc, BLK_OUT, name, VC_NULLTERM), BLK_FAIL) << name;
    EXPECT_TRUE(OutSession::reported(1, 4, "tblname")) << name;
  }
  EXPECT_EQ(admin("select count(*) from et").rows(), "2");
  // A table the server does not know fails blk_init and leaves state 1.
  EXPECT_EQ(blk_init(s.desc, BLK_OUT, "nosuch", VC_NULLTERM), BLK_FAIL);
  EXPECT_TRUE(OutSession::reported(3, 14, "ct_results()"));
  EXPECT_EQ(s.desc->state, 1);

  ASSERT_EQ(blk_init(s.desc, BLK_OUT, "dbo.et", VC_NULLTERM), BLK_SUCCEED);
  EXPECT_EQ(s.columns(), 3);
  OutColumn a;
  ASSERT_TRUE(a.bind(s.desc, 1, VC_INT_TYPE, 1, 4));
  struct Bad {
    int32_t column, datatype, count, precision, scale;
    int origin, number;
    const char* word;
  };
  for (const Bad& b : std::vector<Bad>{{0, VC_INT_TYPE, 1, 0, 0, 1, 4, "colnum"},
                                       {4, VC_INT_TYPE, 1, 0, 0, 1, 4, "colnum"},
                                       {1, 24, 1, 0, 0, 1, 5, "datatype"},
                                       {1, VC_INT_TYPE, -1, 0, 0, 1, 5, "count"},
                                       {1, VC_NUMERIC_TYPE, 1, 39, 0, 1, 5, "precision"},
                                       {1, VC_NUMERIC_TYPE, 1, 5, 6, 1, 8, ""}}) {
    ClientDataFormat f{};
    f.datatype = b.datatype;
    f.count = b.count;
    f.maxLength = 35;
    f.precision = b.precision;
    f.scale = b.scale;
    EXPECT_EQ(blk_bind(s.desc, b.column, &f, a.buffer.data(), a.length.data(), a.indicator.data()),
              BLK_FAIL);
    EXPECT_TRUE(OutSession::reported(b.origin, b.number, b.word)) << b.column << " " << b.datatype;
  }
  EXPECT_EQ(blk_bind(s.desc, 1, nullptr, a.buffer.data(), a.length.data(), a.indicator.data()), BLK_FAIL);
  EXPECT_TRUE(OutSession::reported(1, 6, "datafmt"));
  ClientDataFormat f{};
  EXPECT_EQ(blk_describe(s.desc, 0, &f), BLK_FAIL);
  EXPECT_TRUE(OutSession::reported(1, 4, "colnum"));
  EXPECT_EQ(blk_describe(s.desc, 1, nullptr), BLK_FAIL);
  EXPECT_TRUE(OutSession::reported(1, 6, "datafmt"));
  char value[8];
  int32_t outlen = 0;
  EXPECT_EQ(blk_default(s.desc, 1, value, sizeof value, &outlen), BLK_FAIL);
  EXPECT_TRUE(OutSession::reported(1, 2));
  EXPECT_EQ(blk_done(s.desc, CS_BLK_ALL, nullptr), BLK_FAIL);
  EXPECT_TRUE(OutSession::reported(1, 1, "blk_done(CS_BLK_ALL)"));
  EXPECT_EQ(s.desc->state, 2);

  ASSERT_TRUE(a.bind(s.desc, 1, VC_INT_TYPE, 1, 4));
  ASSERT_EQ(blk_rowxfer(s.desc), BLK_SUCCEED);
  // Batches are for copy-in only.
  EXPECT_EQ(blk_done(s.desc, CS_BLK_BATCH, nullptr), BLK_FAIL);
  EXPECT_TRUE(OutSession::reported(1, 16));
  ASSERT_EQ(blk_rowxfer(s.desc), BLK_SUCCEED);
  ASSERT_EQ(blk_rowxfer(s.desc), BLK_END_DATA);
  ASSERT_EQ(blk_done(s.desc, CS_BLK_ALL, nullptr), BLK_SUCCEED);
  // Back in state 1: describing is refused, a new transfer is accepted.
  EXPECT_EQ(blk_describe(s.desc, 1, &f), BLK_FAIL);
  EXPECT_TRUE(OutSession::reported(1, 1, "uninitialized"));
  ASSERT_EQ(blk_init(s.desc, BLK_OUT, "et", VC_NULLTERM), BLK_SUCCEED);
  // A value cut to its buffer fails the row in part; the row still counts.
  OutColumn narrow;
  ASSERT_TRUE(a.bind(s.desc, 1, VC_INT_TYPE, 1, 4));
  ASSERT_TRUE(narrow.bind(s.desc, 2, VC_CHAR_TYPE, 1, 2));
  EXPECT_EQ(blk_rowxfer(s.desc), BLK_ROW_FAIL);
  EXPECT_EQ(s.desc->rowsTransferred, 1);
  // Cancelling after one row of two leaves the connection usable.
  ASSERT_EQ(blk_done(s.desc, CS_BLK_CANCEL, nullptr), BLK_SUCCEED);
  EXPECT_EQ(s.client.run("select count(*) from et").rows(), "2");
}

TEST_F(CopyOutE2E, AnEmptyTableEndsAfterItsFirstRowTransfer) {
  table("empty", "a int");
  OutSession s;
  ASSERT_EQ(blk_init(s.desc, BLK_OUT, "empty", VC_NULLTERM), BLK_SUCCEED);
  OutColumn a;
  ASSERT_TRUE(a.bind(s.desc, 1, VC_INT_TYPE, 10, 4));
  EXPECT_EQ(blk_rowxfer(s.desc), BLK_END_DATA);
  int32_t count = -1;
  EXPECT_EQ(blk_done(s.desc, CS_BLK_ALL, &count), BLK_SUCCEED);
  EXPECT_EQ(count, 0);
}

// With asynchronous network I/O each call that talks to the server answers
// pending, and the application's handler receives the bulk call's number
// and final code.
TEST_F(CopyOutE2E, AsynchronousCallsCompleteThroughTheApplicationsHandler) {
  table("at", "a int, x text null", {"1, 'one'", "2, 'two'"});
  OutSession s;
  ClientConnection* con = s.client.connection();
  ClientContext* ctx = nullptr;
  ct_con_props(con, VC_GET, VC_PROP_PARENT, &ctx, sizeof ctx, nullptr);
  int32_t async = VC_ASYNC_IO;
  ASSERT_EQ(ct_con_props(con, VC_SET, VC_PROP_NETIO, &async, 4, nullptr), VC_SUCCEED);
  ASSERT_EQ(ct_callback(nullptr, con, VC_SET, VC_COMPLETION_CB, reinterpret_cast<void*>(&onCompletion)),
            VC_SUCCEED);
  completions.clear();
  // Waits for the running operation; answers its completion.
  int32_t expectedApi = 0;
  auto wait = [&](int32_t first) -> std::pair<int32_t, int32_t> {
    // A call whose client calls all completed at once answers its final code.
    if (first != BLK_PENDING) return {expectedApi, first};
    EXPECT_EQ(blk_rowxfer(s.desc), BLK_BUSY);
    for (int spins = 0; completions.empty() && spins < 1000; ++spins) {
      ClientConnection* c = nullptr;
      ClientCommand* cmd = nullptr;
      int32_t function = 0, status = 0;
      ct_poll(ctx, con, 1000, &c, &cmd, &function, &status);
    }
    if (completions.empty()) return {0, -1};
    auto done = completions.back();
    completions.clear();
    return done;
  };
  expectedApi = 504;
  EXPECT_EQ(wait(blk_init(s.desc, BLK_OUT, "at", VC_NULLTERM)), std::make_pair(504, 1));
  OutColumn a;
  ASSERT_TRUE(a.bind(s.desc, 1, VC_INT_TYPE, 1, 4));
  ASSERT_EQ(bindUnbound(s.desc, 2, VC_TEXT_TYPE), BLK_SUCCEED);
  std::vector<std::string> texts;
  for (;;) {
    expectedApi = 506;
    auto [api, r] = wait(blk_rowxfer(s.desc));
    EXPECT_EQ(api, 506);
    if (r != BLK_HAS_TEXT) {
      EXPECT_EQ(r, BLK_END_DATA);
      break;
    }
    auto x = readValue(s.desc, 2);
    ASSERT_TRUE(x.has_value());
    int32_t value = 0;
    std::memcpy(&value, a.buffer.data(), 4);
    texts.push_back(std::to_string(value) + *x);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"1one", "2two"}));
  int32_t count = -1;
  expectedApi = 505;
  EXPECT_EQ(wait(blk_done(s.desc, CS_BLK_ALL, &count)), std::make_pair(505, 1));
  EXPECT_EQ(count, 2);
  // The application's own handler is back in place.
  void* handler = nullptr;
  ct_callback(nullptr, con, VC_GET, VC_COMPLETION_CB, &handler);
  EXPECT_EQ(handler, reinterpret_cast<void*>(&onCompletion));
}

// A table copied out with the columns' own datatypes (text and image in
// pieces) and copied into an empty table of the same shape reads the same.
TEST_F(CopyOutE2E, ARoundTripGivesIdenticalRows) {
  table("rt", kEveryType, kEveryTypeRows);
  table("rt2", kEveryType);
  struct Cell {
    int32_t datatype;
    std::optional<std::string> value;
  };
  std::vector<std::vector<Cell>> rows;
  {
    OutSession out;
    ASSERT_EQ(blk_init(out.desc, BLK_OUT, "rt", VC_NULLTERM), BLK_SUCCEED);
    const int32_t n = out.columns();
    std::vector<OutColumn> columns(static_cast<size_t>(n));
    std::vector<int32_t> types;
    for (int32_t k = 0; k < n; ++k) {
      ClientDataFormat f{};
      ASSERT_EQ(blk_describe(out.desc, k + 1, &f), BLK_SUCCEED);
      types.push_back(f.datatype);
      if (f.datatype == VC_TEXT_TYPE || f.datatype == VC_IMAGE_TYPE)
        ASSERT_EQ(bindUnbound(out.desc, k + 1, f.datatype), BLK_SUCCEED);
      else
        ASSERT_TRUE(columns[size_t(k)].bind(out.desc, k + 1, f.datatype, 1, 256)) << k;
    }
    int32_t r;
    while ((r = blk_rowxfer(out.desc)) == BLK_HAS_TEXT) {
      std::vector<Cell> row;
      for (int32_t k = 0; k < n; ++k) {
        const OutColumn& c = columns[size_t(k)];
        if (types[size_t(k)] == VC_TEXT_TYPE || types[size_t(k)] == VC_IMAGE_TYPE) {
          auto v = readValue(out.desc, 1000);
          ASSERT_TRUE(v.has_value());
          // An empty long value is how a null one reads in pieces.
          row.push_back({types[size_t(k)], v->empty() ? std::nullopt : v});
        } else {
          row.push_back({types[size_t(k)], c.indicator[0] == -1 ? std::nullopt
                                                               : std::optional<std::string>(c.text(0))});
        }
      }
      rows.push_back(std::move(row));
    }
    ASSERT_EQ(r, BLK_END_DATA);
    ASSERT_EQ(blk_done(out.desc, CS_BLK_ALL, nullptr), BLK_SUCCEED);
  }
  ASSERT_EQ(rows.size(), 3u);
  {
    OutSession in;
    ASSERT_EQ(blk_init(in.desc, BLK_IN, "rt2", VC_NULLTERM), BLK_SUCCEED);
    const size_t n = rows[0].size();
    std::vector<std::vector<char>> buffers(n, std::vector<char>(4096));
    std::vector<int32_t> lengths(n);
    std::vector<int16_t> indicators(n);
    for (size_t k = 0; k < n; ++k) {
      ClientDataFormat f{};
      ASSERT_EQ(blk_describe(in.desc, int32_t(k) + 1, &f), BLK_SUCCEED);
      f.maxLength = 4096;
      f.count = 1;
      ASSERT_EQ(blk_bind(in.desc, int32_t(k) + 1, &f, buffers[k].data(), &lengths[k], &indicators[k]),
                BLK_SUCCEED)
          << k;
    }
    for (const auto& row : rows) {
      for (size_t k = 0; k < n; ++k) {
        const auto& v = row[k].value;
        indicators[k] = v ? 0 : -1;
        lengths[k] = v ? int32_t(v->size()) : 0;
        if (v) std::memcpy(buffers[k].data(), v->data(), v->size());
      }
      ASSERT_EQ(blk_rowxfer(in.desc), BLK_SUCCEED);
    }
    int32_t count = -1;
    ASSERT_EQ(blk_done(in.desc, CS_BLK_ALL, &count), BLK_SUCCEED);
    EXPECT_EQ(count, 3);
  }
  Reply original = admin("select * from rt order by i");
  Reply copied = admin("select * from rt2 order by i");
  ASSERT_EQ(original.results.size() > 0 ? original.results[0].rows.size() : 0u, 3u);
  ASSERT_EQ(copied.results.size() > 0 ? copied.results[0].rows.size() : 0u, 3u);
  EXPECT_EQ(copied.results[0].rows, original.results[0].rows);
}

} // namespace
} // namespace kes::test
