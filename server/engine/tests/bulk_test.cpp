// The bulk insert's decoding of row images, driven directly on a session:
// a stream in big-endian order loads the same values as one in the
// machine's order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bulk/rowimage.h"
#include "server/engine/kesbulk.h"
#include "server/engine/tests/enginefixture.h"

namespace kes::test {
namespace {

template <typename T>
void put(std::vector<uint8_t>& out, T v, bool big) {
  uint8_t b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));
  for (size_t k = 0; k < sizeof(T); ++k) out.push_back(b[big ? sizeof(T) - 1 - k : k]);
}

// A table's row layout as the description of "insert bulk" gives it.
struct Described {
  std::vector<bulk::BlkColumnLayout> columns;
  int32_t minlen = 0, maxlen = 0;
  int variables = 0;
};

class BulkDecodeTest : public EngineTest {
 protected:
  void startBulk(KesBulkCopy& bulk, const std::string& table, Described& out) {
    Recorder described;
    bulk.start("insert bulk " + table, 7364, true, described);
    ASSERT_TRUE(described.r.errors().empty());
    ASSERT_FALSE(described.r.rows.empty());
    // minlen, maxlen, colcnt, name, colid, type, length, status, offset, ...
    for (const auto& d : described.r.rows[0]) {
      bulk::BlkColumnLayout c;
      c.serverType = static_cast<uint8_t>(d[5].i);
      c.length = static_cast<int32_t>(d[6].i);
      c.status = static_cast<uint8_t>(d[7].i);
      c.offset = static_cast<int16_t>(d[8].i);
      if (c.isVariable()) ++out.variables;
      out.columns.push_back(c);
      out.minlen = static_cast<int32_t>(d[0].i);
      out.maxlen = static_cast<int32_t>(d[1].i);
    }
  }

  // Appends one row image (with its length prefix) to stream.
  void addRow(const Described& d, const std::vector<std::vector<uint8_t>>& values, bool big,
              std::vector<uint8_t>& stream) {
    uint8_t buffer[512];
    bulk::BlkRowBuilder row(buffer, sizeof buffer);
    ASSERT_TRUE(row.begin(d.minlen, d.variables));
    for (size_t k = 0; k < d.columns.size(); ++k)
      ASSERT_EQ(row.place(d.columns[k], values[k].data(), static_cast<int32_t>(values[k].size())),
                bulk::BlkPlaceResult::placed);
    ASSERT_GT(row.finish(d.maxlen, big), 0);
    stream.insert(stream.end(), row.data(), row.data() + row.size());
  }

  // One batch of the stream, in pieces of 1,000 bytes: its done record.
  KesDone batch(KesBulkCopy& bulk, const std::vector<uint8_t>& stream, std::string* message = nullptr) {
    bulk.begin();
    for (size_t at = 0; at < stream.size(); at += 1000)
      if (!bulk.piece(stream.data() + at, std::min<size_t>(1000, stream.size() - at))) break;
    Recorder ended;
    bulk.end(ended);
    if (message && !ended.r.messages.empty()) *message = ended.r.messages[0].text;
    return ended.r.dones.empty() ? KesDone{} : ended.r.dones[0];
  }

  // Loads one row of every fixed number and date type and a varchar into
  // `table`, its values written in the given byte order.
  void load(const std::string& table, bool big) {
    run("create table " + table +
        " (i int, s smallint, r real, f float, m money, sm smallmoney, d datetime, sd smalldatetime,"
        " v varchar(10) null)");
    KesBulkCopy bulk(*session_);
    Described d;
    startBulk(bulk, table, d);
    ASSERT_EQ(d.columns.size(), 9u);
    std::vector<std::vector<uint8_t>> values(9);
    put<int32_t>(values[0], -123456789, big);
    put<int16_t>(values[1], -2, big);
    put<float>(values[2], 1.5f, big);
    put<double>(values[3], -2.25, big);
    put<int32_t>(values[4], 0, big);  // money 12345.6789: high then low half
    put<uint32_t>(values[4], 123456789u, big);
    put<int32_t>(values[5], 25000, big);  // smallmoney 2.5
    put<int32_t>(values[6], 45000, big);  // datetime: days, then 1/300 s
    put<uint32_t>(values[6], 300u, big);
    put<uint16_t>(values[7], 40000, big);  // smalldatetime: days, then minutes
    put<uint16_t>(values[7], 61, big);
    values[8] = {'a', 'b', 'c'};
    std::vector<uint8_t> stream;
    addRow(d, values, big, stream);
    bulk.setBigEndian(big);
    std::string message;
    KesDone done = batch(bulk, stream, &message);
    EXPECT_FALSE(done.failed) << message;
    EXPECT_EQ(done.count, 1);
  }
};

TEST_F(BulkDecodeTest, BothByteOrdersLoadTheSameValues) {
  load("little", false);
  load("big", true);
  const std::string columns = "select i, s, r, f, m, sm, d, sd, v from ";
  const std::string little = rows(columns + "little");
  EXPECT_EQ(rows(columns + "big"), little);
  EXPECT_EQ(rows("select i, s, m, sm, v from big"), "-123456789|-2|12345.6789|2.5000|abc");
}

} // namespace
} // namespace kes::test

namespace kes::test {
namespace {

// Rows go in many to a statement; a duplicate key in the middle of one
// fails the whole batch, the rows before it in that statement included,
// and leaves the batches committed before.
TEST_F(BulkDecodeTest, ARefusedRowInsideAStatementOfManyRowsFailsItsWholeBatch) {
  run("create table rk (k int)");
  run("create unique index rkk on rk (k)");
  KesBulkCopy bulk(*session_);
  Described d;
  startBulk(bulk, "rk", d);
  auto stream = [&](int from, int count, int duplicateAt) {
    std::vector<uint8_t> out;
    for (int r = 0; r < count; ++r) {
      std::vector<std::vector<uint8_t>> v(1);
      put<int32_t>(v[0], r == duplicateAt ? 5 : from + r, false);
      addRow(d, v, false, out);
    }
    return out;
  };
  KesDone first = batch(bulk, stream(0, 40, -1));
  EXPECT_FALSE(first.failed);
  EXPECT_EQ(first.count, 40);
  std::string message;
  KesDone second = batch(bulk, stream(1000, 200, 50), &message);
  EXPECT_TRUE(second.failed);
  EXPECT_NE(message.find("duplicate key"), std::string::npos) << message;
  EXPECT_EQ(rows("select count(*), min(k), max(k) from rk"), "40|0|39");
  KesDone third = batch(bulk, stream(1000, 200, -1));
  EXPECT_FALSE(third.failed);
  EXPECT_EQ(rows("select count(*), max(k) from rk"), "240|1199");
}

} // namespace
} // namespace kes::test
