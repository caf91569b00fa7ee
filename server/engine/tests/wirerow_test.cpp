// The direct row reader must give, for every type and every kind of stored
// value, exactly the bytes the general path gives (engine value, then its
// client layout): the server sends whichever it has.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "server/engine/keswirerow.h"

namespace kes {
namespace {

// Uses the explicit length, so zero bytes inside a value are compared too. No row below holds the
// text NULL, which would look the same as the marker.
std::string bytesOf(const KesWireValue& v) {
  return v.indicator == -1 ? "NULL" : std::string(v.data, static_cast<size_t>(v.length));
}

TEST(WireRowReader, MatchesTheGeneralPathForEveryType) {
  // The position k ties together a type, its value in each row and the column named c plus k. The
  // row of approximate numbers further down picks columns 0 to 3 and 6 by position, so a type
  // inserted before DateTime would shift them.
  const std::vector<KesType> types = {
      KesType::of(KesBase::TinyInt),  KesType::of(KesBase::SmallInt),
      KesType::of(KesBase::Int),      KesType::of(KesBase::Bit),
      KesType::of(KesBase::Real),     KesType::of(KesBase::Float),
      KesType::of(KesBase::DateTime), KesType::of(KesBase::SmallDateTime),
      KesType::of(KesBase::Money),    KesType::of(KesBase::SmallMoney),
      KesType::exact(KesBase::Numeric, 10, 2), KesType::exact(KesBase::Decimal, 38, 4),
      KesType::character(KesBase::VarChar, 10), KesType::character(KesBase::VarBinary, 10),
      KesType::of(KesBase::Text),     KesType::of(KesBase::Image)};
  const int64_t textSize = 5;  // cuts the long values below
  // Rows of values as the engine stores them, plus what an expression can
  // leave in an integer column: an approximate number.
  const std::vector<std::vector<KesValue>> rows = {
      {KesValue::integer(255), KesValue::integer(-32768), KesValue::integer(-2147483647 - 1),
       KesValue::integer(1), KesValue::real(-1.5), KesValue::real(1e308),
       KesValue::dateTime(-53690 * kTicksPerDay), KesValue::dateTime(65535 * kTicksPerDay + 300 * 60),
       KesValue::exact(-9223372036854775807LL, 4), KesValue::exact(-2147483648LL, 4),
       KesValue::exact(-12345678, 2), KesValue::exact(int128(1) << 100, 4), KesValue::text("abc"),
       KesValue::bytes(std::string("\0\1\2", 3)), KesValue::text("longer than five"),
       KesValue::bytes("0123456789")},
      {KesValue::integer(0), KesValue::integer(0), KesValue::integer(7), KesValue::integer(0),
       KesValue::real(0), KesValue::real(-0.25), KesValue::dateTime(-1), KesValue::dateTime(0),
       KesValue::exact(0, 4), KesValue::exact(1, 4), KesValue::exact(0, 2),
       KesValue::exact(-1, 4), KesValue::text(""), KesValue::bytes(""), KesValue::text(""),
       KesValue::bytes("")},
      std::vector<KesValue>(types.size()),  // all NULL
  };
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  std::string columns, marks;
  for (size_t k = 0; k < types.size(); ++k) {
    columns += (k ? ", c" : "c") + std::to_string(k);
    marks += k ? ", ?" : "?";
  }
  // The value columns are declared without a type, so SQLite gives them no affinity and keeps each
  // value in the storage class it was bound with. The column n exists only to fix the row order.
  ASSERT_EQ(sqlite3_exec(db, ("create table t (n integer, " + columns + ")").c_str(), nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_stmt* insert = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, ("insert into t values (?, " + marks + ")").c_str(), -1, &insert, nullptr),
            SQLITE_OK);
  for (size_t r = 0; r < rows.size(); ++r) {
    sqlite3_bind_int(insert, 1, static_cast<int>(r));
    // SQLite numbers parameters from 1 and the first is n, so the value for types[k] goes to k +
    // 2.
    for (size_t k = 0; k < types.size(); ++k)
      bindStorage(insert, static_cast<int>(k + 2), rows[r][k], types[k]);
    ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
    sqlite3_reset(insert);
  }
  // Approximate results in the integer and datetime columns.
  sqlite3_bind_int(insert, 1, 3);
  // Bindings survive sqlite3_reset, so all are set to NULL before the few approximate ones are
  // filled in.
  for (size_t k = 0; k < types.size(); ++k) sqlite3_bind_null(insert, static_cast<int>(k + 2));
  // The fractions tell rounding from truncation: 2.7 becomes 3 or 2, and 1.6 ticks become 2 or 1.
  // Both readers must choose alike.
  for (int k : {0, 1, 2, 3, 6}) sqlite3_bind_double(insert, k + 2, k == 6 ? 1.6 : 2.7);
  ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
  sqlite3_finalize(insert);

  std::vector<KesColumnFormat> formats(types.size());
  for (size_t k = 0; k < types.size(); ++k) formats[k].type = types[k];
  KesWireRowReader reader(formats, textSize);
  std::vector<KesWireValue> got(types.size());
  sqlite3_stmt* select = nullptr;
  // n is left out of the select list, so column k of the result is types[k] again, without the
  // offset of the insert.
  ASSERT_EQ(sqlite3_prepare_v2(db, ("select " + columns + " from t order by n").c_str(), -1, &select, nullptr),
            SQLITE_OK);
  int seen = 0;
  for (; sqlite3_step(select) == SQLITE_ROW; ++seen) {
    // A wire value may point into SQLite's memory for the current row, which the next step
    // invalidates, so each row is compared before stepping on.
    reader.read(select, got);
    for (size_t k = 0; k < types.size(); ++k) {
      KesValue v = readColumn(select, static_cast<int>(k), types[k]);
      if (v.kind == KesValue::Kind::Text || v.kind == KesValue::Kind::Bytes) {
        // A zero length would reach the client as NULL, so an empty text is expected as one blank
        // and empty binary as one zero byte.
        if (v.s.empty()) v.s.assign(1, v.kind == KesValue::Kind::Text ? ' ' : '\0');
        // Only the long types are cut to textSize: "longer than five" is expected as "longe",
        // while a varchar or varbinary keeps its full length.
        if (types[k].isLong() && static_cast<int64_t>(v.s.size()) > textSize) v.s.resize(textSize);
      }
      KesWireValue want;
      toWire(v, types[k], want);
      EXPECT_EQ(bytesOf(got[k]), bytesOf(want)) << "row " << seen << ", " << types[k].name();
    }
  }
  // The loop ends on an error just as on the last row, so the count proves that the three listed
  // rows and the approximate one were all compared.
  EXPECT_EQ(seen, 4);
  // The statement goes first, because sqlite3_close refuses to close a connection that still has
  // one.
  sqlite3_finalize(select);
  sqlite3_close(db);
}

}  // namespace
}  // namespace kes
