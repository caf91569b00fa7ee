// Parameters in the client's layouts, decoded and used by a statement.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/client/clientdataformat.h"
#include "server/engine/kescursor.h"
#include "server/engine/tests/enginefixture.h"
#include "server/kestriond/kesparam.h"

namespace kes::test {
namespace {

// Feeds values in the client library's binary layouts to paramFromClient, first datatype by
// datatype with the result compared as text, then as parameters of an insert whose row is read
// back. raw copies the object bytes of a value into a string, so the inputs have the byte order of
// the machine running the test.
template <typename T>
std::string raw(const T& v) {
  return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

class ParamTest : public EngineTest {};

TEST_F(ParamTest, EveryClientDatatypeDecodesToItsValue) {
  // Only the first 3 + 5 bytes are passed on: precision, scale, sign and the five magnitude bytes
  // that ten digits need, as 10^10 - 1 fits in 40 bits.
  ClientNumeric n{};
  n.precision = 10;
  n.scale = 2;
  n.array[0] = 1;     // negative
  n.array[4] = 0x30;  // 12345 = 0x3039 in the last magnitude bytes of 5
  n.array[5] = 0x39;
  // Money counts ten-thousandths in a high and a low half: {1, 5} is 4294967296 + 5, shown as
  // 429496.7301. A datetime is days since 1900-01-01 and three-hundredths of a second: 300 * 3600
  // ticks are one hour.
  struct Case {
    int32_t datatype;
    std::string bytes;
    int32_t length;  // -1: bytes.size()
    const char* want;
  } cases[] = {
      {VC_CHAR_TYPE, "2001-02-03 04:05:06.123", -1, "2001-02-03 04:05:06.123"},
      {VC_BINARY_TYPE, std::string("\x01\x00\xff", 3), -1, "0x0100FF"},
      {VC_INT_TYPE, raw(int32_t{-123456}), -1, "-123456"},
      {VC_SMALLINT_TYPE, raw(int16_t{-2}), -1, "-2"},
      {VC_TINYINT_TYPE, raw(uint8_t{200}), -1, "200"},
      {VC_BIT_TYPE, raw(uint8_t{1}), -1, "1"},
      {VC_FLOAT_TYPE, raw(2.5), -1, "2.5"},
      {VC_REAL_TYPE, raw(0.5f), -1, "0.5"},
      {VC_MONEY_TYPE, raw(ClientMoney{1, 5}), -1, "429496.7301"},
      {VC_SMALLMONEY_TYPE, raw(int32_t{-15000}), -1, "-1.5000"},
      {VC_DATETIME_TYPE, raw(ClientDateTime{36923, 300 * 3600}), -1, "2001-02-03 01:00:00.000"},
      {VC_NUMERIC_TYPE, std::string(reinterpret_cast<const char*>(&n), 3 + 5), -1, "-123.45"},
      {VC_INT_TYPE, "", kNoDataLength, "NULL"},
  };
  for (const Case& c : cases) {
    KesParam p;
    std::string error;
    int32_t length = c.length == -1 ? static_cast<int32_t>(c.bytes.size()) : c.length;
    ASSERT_TRUE(paramFromClient(c.datatype, c.bytes.data(), length, p, error)) << error;
    EXPECT_EQ(valueText(p.value), c.want) << c.datatype;
  }
  KesParam p;
  std::string error;
  // Two bytes cannot fill a four-byte int, and 99 must be refused as a datatype.
  EXPECT_FALSE(paramFromClient(VC_INT_TYPE, "ab", 2, p, error));
  EXPECT_FALSE(paramFromClient(99, "a", 1, p, error));
  EXPECT_FALSE(error.empty());
}

TEST_F(ParamTest, DecodedParametersBindInABatch) {
  // This runs before the local string named error is declared, because that name then hides the
  // fixture's error() helper.
  ASSERT_EQ(error("create table p (d datetime, m money, n numeric(10,2), b bit)"), 0);
  std::string date = "2001-02-03 04:05:06";
  ClientNumeric n{};
  n.precision = 10;
  n.scale = 2;
  n.array[5] = 7;  // 0.07
  KesParam d, m, x, b;
  std::string error;
  ASSERT_TRUE(paramFromClient(VC_CHAR_TYPE, date.data(), static_cast<int32_t>(date.size()), d, error));
  ClientMoney money{0, 125000};
  ASSERT_TRUE(paramFromClient(VC_MONEY_TYPE, &money, sizeof money, m, error));
  ASSERT_TRUE(paramFromClient(VC_NUMERIC_TYPE, &n, 3 + 5, x, error));
  uint8_t bit = 1;
  ASSERT_TRUE(paramFromClient(VC_BIT_TYPE, &bit, 1, b, error));
  Recorder r;
  // The list is matched to the markers by position, so d is @0001 and b is @0004. The date goes in
  // as text and must read back as a datetime, with .000 added.
  session_->statements().executeBatch("insert p values (@0001, @0002, @0003, @0004)", {d, m, x, b}, r);
  EXPECT_TRUE(r.r.errors().empty());
  EXPECT_EQ(rows("select d, m, n, b from p"), "2001-02-03 04:05:06.000|12.5000|0.07|1");
}

} // namespace
} // namespace kes::test
