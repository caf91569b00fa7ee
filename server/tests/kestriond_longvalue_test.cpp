// Long text and image values through a real kestriond and our client
// library: written as literals of many megabytes (a 16 MiB image is a
// 32 MiB hexadecimal literal), read back whole and in pieces.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "server/tests/serverfixture.h"

namespace kes::test {
namespace {

class LongValues : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new KestriondProcess;
    // A sanitizer build holds freed blocks back; keep that small so that the
    // server's peak memory shows the copies it really makes.
    std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    asan += std::string(asan.empty() ? "" : ":") + "quarantine_size_mb=8";
    ASSERT_TRUE(server_->start(testPlace().data, {{"ASAN_OPTIONS", asan}}));
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static KestriondProcess* server_;
};

KestriondProcess* LongValues::server_ = nullptr;

// Reads the single value of a one-row, one-column result as bytes of
// datatype, into a buffer of capacity bytes.
bool readOne(ClientConnection* con, const std::string& query, int32_t datatype, size_t capacity,
             std::string& value) {
  ClientCommand* cmd = nullptr;
  if (ct_cmd_alloc(con, &cmd) != VC_SUCCEED) return false;
  bool found = false;
  if (ct_command(cmd, VC_LANG_CMD, query.data(), static_cast<int32_t>(query.size()), VC_UNUSED) ==
          VC_SUCCEED &&
      ct_send(cmd) == VC_SUCCEED) {
    int32_t type = 0;
    std::string buf(capacity, '\0');
    int32_t len = 0;
    int16_t ind = 0;
    while (ct_results(cmd, &type) == VC_SUCCEED) {
      if (type != VC_ROW_RESULT) continue;
      ClientDataFormat f;
      std::memset(&f, 0, sizeof f);
      f.datatype = datatype;
      f.maxLength = static_cast<int32_t>(capacity);
      f.count = 1;
      ct_bind(cmd, 1, &f, buf.data(), &len, &ind);
      int32_t got = 0;
      while (ct_fetch(cmd, VC_UNUSED, VC_UNUSED, VC_UNUSED, &got) == VC_SUCCEED) {
        value.assign(buf.data(), static_cast<size_t>(len));
        found = ind != -1;
      }
    }
  }
  ct_cmd_drop(cmd);
  return found;
}

uint64_t checksum(const char* p, size_t n, uint64_t h = 1469598103934665603ull) {
  for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<uint8_t>(p[i])) * 1099511628211ull;
  return h;
}

// Reads column 2 of "select k, long from ..." in pieces of 65536 bytes:
// its announced total length, the bytes' checksum and count.
void readInPieces(ClientConnection* con, const std::string& query, int32_t& total,
                  uint64_t& sum, size_t& bytes) {
  ClientCommand* cmd = nullptr;
  ASSERT_EQ(ct_cmd_alloc(con, &cmd), VC_SUCCEED);
  ASSERT_EQ(ct_command(cmd, VC_LANG_CMD, query.data(), static_cast<int32_t>(query.size()), VC_UNUSED),
            VC_SUCCEED);
  ASSERT_EQ(ct_send(cmd), VC_SUCCEED);
  int32_t type = 0;
  while (ct_results(cmd, &type) == VC_SUCCEED) {
    if (type != VC_ROW_RESULT) continue;
    int32_t k = 0;
    ClientDataFormat f;
    std::memset(&f, 0, sizeof f);
    f.datatype = VC_INT_TYPE;
    f.maxLength = 4;
    f.count = 1;
    ASSERT_EQ(ct_bind(cmd, 1, &f, &k, nullptr, nullptr), VC_SUCCEED);
    int32_t rows = 0;
    while (ct_fetch(cmd, VC_UNUSED, VC_UNUSED, VC_UNUSED, &rows) == VC_SUCCEED) {
      ClientIoDesc io;
      std::memset(&io, 0, sizeof io);
      ASSERT_EQ(ct_data_info(cmd, VC_GET, 2, &io), VC_SUCCEED);
      total = io.totalLength;
      std::string piece(65536, '\0');
      int32_t n = 0, r;
      sum = checksum(nullptr, 0);
      bytes = 0;
      while ((r = ct_get_data(cmd, 2, piece.data(), 65536, &n)) == VC_SUCCEED ||
             r == VC_END_ITEM || r == VC_END_DATA) {
        sum = checksum(piece.data(), static_cast<size_t>(n), sum);
        bytes += static_cast<size_t>(n);
        if (r != VC_SUCCEED) break;
      }
    }
  }
  ct_cmd_drop(cmd);
}

TEST_F(LongValues, SixteenMegabyteImageAndMegabyteTextReadBackWholeAndInPieces) {
  Client c;
  ASSERT_TRUE(c.connect("sa", kAdminPassword));
  ASSERT_TRUE(c.run("create table lv (k int, i image null, t text null)").errors().empty());
  std::string image(16 << 20, '\0');
  uint32_t seed = 7;
  for (char& ch : image) {
    seed = seed * 1103515245 + 12345;
    ch = static_cast<char>(seed >> 24);
  }
  std::string hex = "0x";
  static const char* digits = "0123456789abcdef";
  for (unsigned char ch : image) {
    hex += digits[ch >> 4];
    hex += digits[ch & 15];
  }
  std::string text(1 << 20, 'x');
  for (size_t k = 0; k < text.size(); k += 997) text[k] = static_cast<char>('a' + k % 26);
  int64_t peakBefore = server_->memoryKiB("VmHWM");
  Reply ins = c.run("insert lv values (1, " + hex + ", '" + text + "')");
  ASSERT_TRUE(ins.errors().empty()) << (ins.messages.empty() ? "" : ins.messages[0].text);
  // The 33 MiB batch is held, lexed, parsed and bound in a few copies at
  // most, not one per step or per token.
  int64_t peakAfter = server_->memoryKiB("VmHWM");
  std::printf("server peak %lld KiB before the insert, %lld KiB after it (batch of %zu bytes)\n",
              static_cast<long long>(peakBefore), static_cast<long long>(peakAfter),
              hex.size() + text.size() + 32);
  RecordProperty("server_peak_growth_kib", std::to_string(peakAfter - peakBefore));
  EXPECT_LT(peakAfter - peakBefore, 6 * static_cast<int64_t>(hex.size()) / 1024);
  // TEXTSIZE: the default cuts at 32768 bytes, the driver's setting not at all.
  std::string cut;
  ASSERT_TRUE(readOne(c.connection(), "select i from lv", VC_IMAGE_TYPE, image.size(), cut));
  EXPECT_EQ(cut.size(), 32768u);
  ASSERT_TRUE(c.run("set TEXTSIZE 2147483647").errors().empty());
  std::string back;
  ASSERT_TRUE(readOne(c.connection(), "select i from lv", VC_IMAGE_TYPE, image.size() + 16, back));
  EXPECT_EQ(back.size(), image.size());
  EXPECT_TRUE(back == image);
  std::string textBack;
  ASSERT_TRUE(readOne(c.connection(), "select t from lv", VC_TEXT_TYPE, text.size() + 16, textBack));
  EXPECT_EQ(textBack.size(), text.size());
  EXPECT_TRUE(textBack == text);
  // In pieces, after the total length.
  int32_t total = 0;
  uint64_t sum = 0;
  size_t bytes = 0;
  readInPieces(c.connection(), "select k, i from lv", total, sum, bytes);
  EXPECT_EQ(total, static_cast<int32_t>(image.size()));
  EXPECT_EQ(bytes, image.size());
  EXPECT_EQ(sum, checksum(image.data(), image.size()));
  EXPECT_EQ(c.run("select datalength(i), datalength(t) from lv").rows(),
            std::to_string(image.size()) + "|" + std::to_string(text.size()));
}

} // namespace
} // namespace kes::test
