// The bulk insert's decoding of row images, driven directly on a session:
// a stream in big-endian order loads the same values as one in the
// machine's order.
#include <gtest/gtest.h>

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

class BulkDecodeTest : public EngineTest {
 protected:
  // Loads one row of every fixed number and date type and a varchar into
  // `table`, its values written in the given byte order.
  void load(const std::string& table, bool big) {
    run("create table " + table +
        " (i int, s smallint, r real, f float, m money, sm smallmoney, d datetime, sd smalldatetime,"
        " v varchar(10) null)");
    KesBulkCopy bulk(*session_);
    Recorder described;
    bulk.start("insert bulk " + table, 7364, true, described);
    ASSERT_TRUE(described.r.errors().empty());
    ASSERT_FALSE(described.r.rows.empty());
    const auto& desc = described.r.rows[0];  // minlen, maxlen, colcnt, name, colid, type, length, status, offset
    ASSERT_EQ(desc.size(), 9u);
    std::vector<bulk::BlkColumnLayout> layout;
    int variables = 0;
    for (const auto& d : desc) {
      bulk::BlkColumnLayout c;
      c.serverType = static_cast<uint8_t>(d[5].i);
      c.length = static_cast<int32_t>(d[6].i);
      c.status = static_cast<uint8_t>(d[7].i);
      c.offset = static_cast<int16_t>(d[8].i);
      if (c.isVariable()) ++variables;
      layout.push_back(c);
    }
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
    uint8_t buffer[512];
    bulk::BlkRowBuilder row(buffer, sizeof buffer);
    ASSERT_TRUE(row.begin(static_cast<int32_t>(desc[0][0].i), variables));
    for (size_t k = 0; k < layout.size(); ++k)
      ASSERT_EQ(row.place(layout[k], values[k].data(), static_cast<int32_t>(values[k].size())),
                bulk::BlkPlaceResult::placed);
    ASSERT_GT(row.finish(static_cast<int32_t>(desc[0][1].i), big), 0);
    bulk.setBigEndian(big);
    bulk.begin();
    ASSERT_TRUE(bulk.piece(row.data(), static_cast<size_t>(row.size())));
    Recorder ended;
    bulk.end(ended);
    ASSERT_EQ(ended.r.dones.size(), 1u);
    EXPECT_FALSE(ended.r.dones[0].failed) << (ended.r.messages.empty() ? "" : ended.r.messages[0].text);
    EXPECT_EQ(ended.r.dones[0].count, 1);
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
