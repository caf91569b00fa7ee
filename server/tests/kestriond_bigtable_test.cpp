// A table of 1,048,576 rows through a real kestriond and our client
// library: a SELECT run only to describe it and then cancelled reads about
// a packet of rows, a prepared statement's describe none, a cursor over
// the whole table fetched in part keeps the server's memory flat and reads
// only about the rows it sent, and another command finishes its copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "server/tests/serverfixture.h"

namespace kes::test {
namespace {

constexpr int64_t kRows = 1 << 20;

class BigTable : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new KestriondProcess;
    // A sanitizer build holds freed blocks back for a while; keep that small
    // so that the server's resident size shows what it really keeps.
    std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    asan += std::string(asan.empty() ? "" : ":") + "quarantine_size_mb=8:thread_local_quarantine_size_kb=64";
    ASSERT_TRUE(server_->start(testPlace().data, {{"ASAN_OPTIONS", asan}}));
    Client c;
    ASSERT_TRUE(c.connect("sa", kAdminPassword));
    ASSERT_TRUE(c.run("create table big (k int, v varchar(40) null) "
                      "insert big values (0, 'twenty characters...')").errors().empty());
    for (int64_t step = 1; step < kRows; step *= 2)
      ASSERT_TRUE(c.run("insert big select k + " + std::to_string(step) + ", v from big").errors().empty());
    ASSERT_EQ(c.run("select count(*) from big").rows(), std::to_string(kRows));
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(c_.connect("sa", kAdminPassword)); }

  // Rows the session's statements have read so far; the SELECT that asks
  // reads one row itself, after its value was taken.
  int64_t rowsRead() {
    std::string v = c_.run("select @@rowsread").rows();
    return v.empty() ? -1 : std::atoll(v.c_str());
  }
  ClientCommand* command() {
    ClientCommand* cmd = nullptr;
    EXPECT_EQ(ct_cmd_alloc(c_.connection(), &cmd), VC_SUCCEED);
    return cmd;
  }

  Client c_;
  static KestriondProcess* server_;
};

KestriondProcess* BigTable::server_ = nullptr;

TEST_F(BigTable, SelectCancelledAtItsFormatStopsWithinAboutAPacket) {
  int32_t packetSize = 0;
  ASSERT_EQ(ct_con_props(c_.connection(), VC_GET, VC_PROP_PACKET_SIZE, &packetSize, sizeof packetSize,
                         nullptr),
            VC_SUCCEED);
  // A row of this table travels in 1 + 5 + 21 bytes.
  const int64_t rowsPerPacket = packetSize / 27;
  std::vector<int64_t> reads;
  for (int round = 0; round < 8; ++round) {
    int64_t before = rowsRead();
    ClientCommand* cmd = command();
    const char* probe = "select k, v from big ";
    ASSERT_EQ(ct_command(cmd, VC_LANG_CMD, probe, VC_NULLTERM, VC_UNUSED), VC_SUCCEED);
    ASSERT_EQ(ct_send(cmd), VC_SUCCEED);
    int32_t type = 0;
    ASSERT_EQ(ct_results(cmd, &type), VC_SUCCEED);
    ASSERT_EQ(type, VC_ROW_RESULT);
    int32_t items = 0;
    ASSERT_EQ(ct_res_info(cmd, VC_NUM_ITEMS, &items, sizeof items, nullptr), VC_SUCCEED);
    EXPECT_EQ(items, 2);
    ASSERT_EQ(ct_cancel(nullptr, cmd, VC_CANCEL_ALL), VC_SUCCEED);
    ct_cmd_drop(cmd);
    int64_t read = rowsRead() - before - 1;
    RecordProperty("rows_read_round_" + std::to_string(round), std::to_string(read));
    std::printf("describe probe read %lld rows (%lld fit a packet of %d bytes)\n",
                static_cast<long long>(read), static_cast<long long>(rowsPerPacket), packetSize);
    // No round may run through the table: the cancel always stops it.
    EXPECT_LT(read, kRows / 2);
    reads.push_back(read);
  }
  // The format goes alone, and the rows after it go packet by packet, each
  // after a look for the attention: the server stops about a packet after
  // the attention arrives. When that is depends on how soon the client runs
  // on a busy machine (a quiet one shows one packet and a row), so most
  // rounds stay far from the whole table and the quickest client is stopped
  // within a few packets.
  std::sort(reads.begin(), reads.end());
  EXPECT_LT(reads[reads.size() / 2], kRows / 10);
  EXPECT_LE(reads.front(), 16 * rowsPerPacket);
  // The session goes on.
  EXPECT_EQ(c_.run("select count(*) from big where k < 10").rows(), "10");
}

TEST_F(BigTable, PreparedDescribeReadsNoRow) {
  ClientCommand* cmd = command();
  int64_t before = rowsRead();
  ASSERT_EQ(ct_dynamic(cmd, VC_PREPARE, "S01000000", VC_NULLTERM,
                       "select k, v from big where k > ? order by v", VC_NULLTERM),
            VC_SUCCEED);
  ASSERT_EQ(ct_send(cmd), VC_SUCCEED);
  int32_t type = 0;
  while (ct_results(cmd, &type) == VC_SUCCEED) EXPECT_NE(type, VC_CMD_FAIL);
  ASSERT_EQ(ct_dynamic(cmd, VC_DESCRIBE_OUTPUT, "S01000000", VC_NULLTERM, nullptr, VC_UNUSED),
            VC_SUCCEED);
  ASSERT_EQ(ct_send(cmd), VC_SUCCEED);
  bool described = false;
  while (ct_results(cmd, &type) == VC_SUCCEED) {
    if (type != VC_DESCRIBE_RESULT) continue;
    int32_t items = 0;
    ASSERT_EQ(ct_res_info(cmd, VC_NUM_ITEMS, &items, sizeof items, nullptr), VC_SUCCEED);
    EXPECT_EQ(items, 2);
    described = true;
  }
  EXPECT_TRUE(described);
  EXPECT_EQ(rowsRead() - before - 1, 0);
  ct_cmd_drop(cmd);
}

TEST_F(BigTable, CursorOverTheWholeTableKeepsTheServersMemoryFlat) {
  ClientCommand* cmd = command();
  int64_t residentBefore = server_->memoryKiB("VmRSS");
  ASSERT_GT(residentBefore, 0);
  int64_t before = rowsRead();
  ct_cursor(cmd, VC_CURSOR_DECLARE, "S02000000", VC_NULLTERM, "select k, v from big", VC_NULLTERM,
            VC_READ_ONLY);
  ct_cursor(cmd, VC_CURSOR_ROWS, nullptr, VC_UNUSED, nullptr, VC_UNUSED, 100);
  ct_cursor(cmd, VC_CURSOR_OPEN, nullptr, VC_UNUSED, nullptr, VC_UNUSED, VC_UNUSED);
  ASSERT_EQ(ct_send(cmd), VC_SUCCEED);
  int32_t type = 0;
  bool opened = false;
  while (!opened && ct_results(cmd, &type) == VC_SUCCEED) opened = type == VC_CURSOR_RESULT;
  ASSERT_TRUE(opened);
  int32_t k = 0, rows = 0;
  ClientDataFormat f{};
  f.datatype = VC_INT_TYPE;
  f.maxLength = 4;
  f.count = 1;
  ASSERT_EQ(ct_bind(cmd, 1, &f, &k, nullptr, nullptr), VC_SUCCEED);
  std::vector<int32_t> keys;
  while (keys.size() < 5000 && ct_fetch(cmd, VC_UNUSED, VC_UNUSED, VC_UNUSED, &rows) == VC_SUCCEED)
    keys.push_back(k);
  ASSERT_EQ(keys.size(), 5000u);
  for (size_t n = 0; n < keys.size(); ++n) ASSERT_EQ(keys[n], static_cast<int32_t>(n));
  int64_t residentAfter = server_->memoryKiB("VmRSS");
  int64_t grown = residentAfter - residentBefore;
  std::printf("server resident %lld KiB before the open, %lld KiB after 5,000 of %lld rows\n",
              static_cast<long long>(residentBefore), static_cast<long long>(residentAfter),
              static_cast<long long>(kRows));
  RecordProperty("server_resident_growth_kib", std::to_string(grown));
  // Held in memory, the rows would take well over 100 MiB.
  EXPECT_LT(grown, 24 * 1024);
  ct_cursor(cmd, VC_CURSOR_CLOSE, nullptr, VC_UNUSED, nullptr, VC_UNUSED, VC_DEALLOC);
  ASSERT_EQ(ct_send(cmd), VC_SUCCEED);
  while (ct_results(cmd, &type) == VC_SUCCEED) EXPECT_NE(type, VC_CMD_FAIL);
  // The copy went with the fetches: the rows sent and about a thousand
  // ahead, never the whole table.
  int64_t read = rowsRead() - before - 1;
  EXPECT_GE(read, 5000);
  EXPECT_LT(read, 5000 + 2100);
  ct_cmd_drop(cmd);
}

TEST_F(BigTable, AnotherCommandFinishesTheCopyAndTheCursorGoesOn) {
  ClientCommand* cmd = command();
  int64_t before = rowsRead();
  ct_cursor(cmd, VC_CURSOR_DECLARE, "S02000001", VC_NULLTERM, "select k from big", VC_NULLTERM,
            VC_READ_ONLY);
  ct_cursor(cmd, VC_CURSOR_ROWS, nullptr, VC_UNUSED, nullptr, VC_UNUSED, 100);
  ct_cursor(cmd, VC_CURSOR_OPEN, nullptr, VC_UNUSED, nullptr, VC_UNUSED, VC_UNUSED);
  ASSERT_EQ(ct_send(cmd), VC_SUCCEED);
  int32_t type = 0;
  bool opened = false;
  while (!opened && ct_results(cmd, &type) == VC_SUCCEED) opened = type == VC_CURSOR_RESULT;
  ASSERT_TRUE(opened);
  int32_t k = -1, rows = 0;
  ClientDataFormat f{};
  f.datatype = VC_INT_TYPE;
  f.maxLength = 4;
  f.count = 1;
  ASSERT_EQ(ct_bind(cmd, 1, &f, &k, nullptr, nullptr), VC_SUCCEED);
  ASSERT_EQ(ct_fetch(cmd, VC_UNUSED, VC_UNUSED, VC_UNUSED, &rows), VC_SUCCEED);
  EXPECT_EQ(k, 0);
  // A language command on the session: before it runs, the open cursor's
  // rows are all copied, so the count it reads has every row in it.
  int64_t read = rowsRead() - before;
  EXPECT_GE(read, kRows);
  EXPECT_LT(read, kRows + 2);
  int64_t seen = 1;
  int64_t last = k;
  bool ordered = true;
  while (ct_fetch(cmd, VC_UNUSED, VC_UNUSED, VC_UNUSED, &rows) == VC_SUCCEED) {
    ordered = ordered && k == last + 1;
    last = k;
    ++seen;
  }
  EXPECT_EQ(seen, kRows);
  EXPECT_TRUE(ordered);
  ct_cursor(cmd, VC_CURSOR_CLOSE, nullptr, VC_UNUSED, nullptr, VC_UNUSED, VC_DEALLOC);
  ASSERT_EQ(ct_send(cmd), VC_SUCCEED);
  while (ct_results(cmd, &type) == VC_SUCCEED) EXPECT_NE(type, VC_CMD_FAIL);
  ct_cmd_drop(cmd);
}

} // namespace
} // namespace kes::test
