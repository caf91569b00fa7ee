// The server's data types: what a column or an expression is, the server type
// code and client datatype it is described with, and how its values are kept
// in SQLite (docs/server.md, section 5).
#ifndef KES_SERVER_ENGINE_KESTYPE_H
#define KES_SERVER_ENGINE_KESTYPE_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kes {

enum class KesBase : uint8_t {
  TinyInt, SmallInt, Int, Real, Float, Bit,
  Char, VarChar, Binary, VarBinary, Text, Image,
  SmallDateTime, DateTime, SmallMoney, Money, Numeric, Decimal,
  Sensitivity, Boundary, Timestamp
};

// How a value of a type sits in SQLite; also the domain in which two
// expressions can be compared without conversion.
enum class KesStorage : uint8_t {
  Integer,   // integers, bit, money (x 10^4), datetimes (ticks), narrow exact numerics
  Real,
  Text,
  Blob,
  WideExact  // numerics wider than 18 digits: 16 order-preserving bytes
};

struct KesType {
  KesBase base = KesBase::Int;
  int32_t length = 4;   // bytes (character and binary: declared length)
  uint8_t precision = 0;
  uint8_t scale = 0;
  bool nullable = false;
  bool identity = false;

  static KesType of(KesBase base);  // the type with its default length/precision
  static KesType character(KesBase base, int32_t length);
  static KesType exact(KesBase base, int precision, int scale);

  bool isInteger() const;       // tinyint, smallint, int, bit
  bool isExact() const;         // integers, money, numeric/decimal
  bool isApproximate() const;   // real, float
  bool isNumber() const { return isExact() || isApproximate(); }
  bool isCharacter() const;     // char, varchar, text
  bool isBinary() const;        // binary, varbinary, image, timestamp, labels
  bool isDateTime() const;
  bool isMoney() const;
  bool isNumeric() const;       // numeric/decimal
  bool isLong() const;          // text, image
  bool isFixedLength() const;   // char, binary and the fixed numbers/dates
  // The decimal scale of exact values (money 4, numerics their scale, integers 0).
  int exactScale() const;
  int exactPrecision() const;

  KesStorage storage() const;
  // The server type code as a NOT NULL column or non-null expression has it,
  // and the one a nullable column is described with.
  int serverType() const;
  int clientType() const;
  int userType() const;
  // Bytes a value of the type occupies when sent (numerics: their magnitude plus 2).
  int32_t wireLength() const;
  std::string name() const;  // "varchar(10)", "numeric(38,4)", "int"

  // A small number that identifies base and scale, passed to the SQL
  // functions the rewrite registers (kes_conv and friends).
  int64_t tag() const;
  static KesType fromTag(int64_t tag);

  bool operator==(const KesType&) const = default;
};

// Bytes of a numeric's magnitude for its precision (1..38).
int numericBytes(int precision);

// The type named by a type name of the dialect ("int", "numeric", "char"),
// without its length; nullopt when there is no such type.
std::optional<KesBase> typeByName(std::string_view foldedName);

} // namespace kes

#endif
