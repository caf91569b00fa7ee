// A value of the server's types, its conversions between types (CONVERT and
// the implicit ones), its text forms, and its SQLite storage encoding.
#ifndef KES_SERVER_ENGINE_KESVALUE_H
#define KES_SERVER_ENGINE_KESVALUE_H

#include <cstdint>
#include <string>
#include <string_view>

#include "server/engine/kestype.h"

struct sqlite3_stmt;
struct sqlite3_value;
struct sqlite3_context;

namespace kes {

using int128 = __int128;

// 1/300-second ticks in a day, and the first and last day of datetime and
// smalldatetime, in days since 1900-01-01.
constexpr int64_t kTicksPerDay = 300LL * 86400;
constexpr int64_t kFirstDateTimeDay = -53690;   // 1753-01-01
constexpr int64_t kLastDateTimeDay = 2958463;   // 9999-12-31
constexpr int64_t kLastSmallDateTimeDay = 65535; // 2079-06-06

struct KesValue {
  enum class Kind : uint8_t { Null, Int, Float, Exact, Text, Bytes, DateTime };
  Kind kind = Kind::Null;
  int64_t i = 0;       // Int; DateTime: ticks since 1900-01-01
  double f = 0;        // Float
  int128 x = 0;        // Exact: value x 10^scale
  int scale = 0;       // Exact
  std::string s;       // Text, Bytes

  static KesValue null() { return {}; }
  static KesValue integer(int64_t v);
  static KesValue real(double v);
  static KesValue exact(int128 v, int scale);
  static KesValue text(std::string v);
  static KesValue bytes(std::string v);
  static KesValue dateTime(int64_t ticks);

  bool isNull() const { return kind == Kind::Null; }
  bool operator==(const KesValue&) const = default;
};

// The natural type of a value (for values without a declared type).
KesType typeOfValue(const KesValue& v);

// Converts v of type from to type to, as CONVERT and implicit conversions do:
// 247 when the value does not fit, 257 when it cannot be a value of the type,
// 8152 when truncating is an error (assignments into columns) and the value
// is longer than the type. CONVERT cuts strings silently (truncate = true).
KesValue convertValue(const KesValue& v, const KesType& from, const KesType& to,
                      bool truncateSilently = true);

// Text forms.
std::string exactToText(int128 v, int scale);
std::string floatToText(double v, bool single);
// "Mon dd yyyy hh:mmAM", the default conversion of datetimes to text.
std::string dateTimeToText(int64_t ticks);
// The date styles of CONVERT(char, d, style): 0/100 the default, 1/101
// mm/dd/yy(yy), 2/102 yy.mm.dd, 3/103 dd/mm/yy, 4/104 dd.mm.yy, 5/105
// dd-mm-yy, 8/108 hh:mm:ss, 9/109 the default with seconds and
// milliseconds, 10/110 mm-dd-yy, 11/111 yy/mm/dd, 12/112 yymmdd (the
// hundreds with the century).
bool validDateStyle(int64_t style);
std::string dateTimeToStyle(int64_t ticks, int style);
// "yyyy-mm-dd hh:mm:ss.mmm", used by tests and logs.
std::string dateTimeToIso(int64_t ticks);
// Parses the dialect's date-time texts; false when the text is none.
bool parseDateTime(std::string_view text, int64_t& ticks);
// Parses decimal text ("-12.50", "1E3" is not exact); false when it is not a number.
bool parseExact(std::string_view text, int128& value, int& scale);
bool parseFloat(std::string_view text, double& value);

// Civil date helpers.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d);
void civilFromDays(int64_t days, int64_t& y, unsigned& m, unsigned& d);

// 10^n as an exact value (looked up for the 0..38 an exact value needs).
int128 powerOfTen(int n);
// Rescales an exact value; throws 247 when it would not fit 38 digits.
int128 rescale(int128 v, int fromScale, int toScale);
// True when |v| has at most digits decimal digits.
bool fitsDigits(int128 v, int digits);

// The SQLite storage encoding of a value of type t (section 5 of
// docs/server.md): bind it to a statement, return it from a function, read
// it back.
void bindStorage(sqlite3_stmt* stmt, int index, const KesValue& v, const KesType& t);
void resultStorage(sqlite3_context* ctx, const KesValue& v, const KesType& t);
KesValue readStorage(sqlite3_value* sv, const KesType& t);
KesValue readColumn(sqlite3_stmt* stmt, int column, const KesType& t);
// The same into out, reusing out's string: no allocation per row for text
// and binary columns when a result is read row by row.
void readColumnInto(sqlite3_stmt* stmt, int column, const KesType& t, KesValue& out);

// The 16 order-preserving bytes of a wide exact value, and back.
std::string wideEncode(int128 v);
int128 wideDecode(std::string_view bytes);

} // namespace kes

#endif
