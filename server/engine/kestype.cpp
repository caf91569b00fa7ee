/*
 * Describes the dialect's column types: their codes, sizes, names, precision and storage class.
 * One table holds the fixed facts for each base type, and a KesType adds the length, precision,
 * scale and nullability of one particular column. Types are built by the factory functions or
 * unpacked from an integer tag, and the remaining methods derive their answers from those fields
 * and the table.
 */
#include "server/engine/kestype.h"

#include <array>

namespace kes {

namespace {

// One row of the type table. serverType picks between the two codes by nullability; nullable
// tinyint, smallint and int share code 38, so their lengths are what differs.
struct TypeInfo {
  KesBase base;
  const char* name;
  int fixedCode;
  int nullCode;
  int clientType;
  // Size in bytes. It is 0 for numeric and decimal, whose size depends on the precision and is
  // worked out in exact().
  int32_t length;
};

// The server type codes and client datatypes the client side decodes.
constexpr std::array<TypeInfo, 21> kTypes{{
    {KesBase::TinyInt, "tinyint", 48, 38, 6, 1},
    {KesBase::SmallInt, "smallint", 52, 38, 7, 2},
    {KesBase::Int, "int", 56, 38, 8, 4},
    {KesBase::Real, "real", 59, 109, 9, 4},
    {KesBase::Float, "float", 62, 109, 10, 8},
    {KesBase::Bit, "bit", 50, 50, 11, 1},
    {KesBase::Char, "char", 47, 39, 0, 1},
    {KesBase::VarChar, "varchar", 39, 39, 18, 1},
    {KesBase::Binary, "binary", 45, 37, 1, 1},
    {KesBase::VarBinary, "varbinary", 37, 37, 19, 1},
    {KesBase::Text, "text", 35, 35, 4, 16},
    {KesBase::Image, "image", 34, 34, 5, 16},
    {KesBase::SmallDateTime, "smalldatetime", 58, 111, 13, 4},
    {KesBase::DateTime, "datetime", 61, 111, 12, 8},
    {KesBase::SmallMoney, "smallmoney", 122, 110, 15, 4},
    {KesBase::Money, "money", 60, 110, 14, 8},
    {KesBase::Numeric, "numeric", 108, 108, 16, 0},
    {KesBase::Decimal, "decimal", 106, 106, 17, 0},
    {KesBase::Sensitivity, "sensitivity", 103, 103, 21, 255},
    {KesBase::Boundary, "boundary", 104, 104, 22, 255},
    {KesBase::Timestamp, "timestamp", 37, 37, 1, 8},
}};

// Indexes by the enum's value, so the rows of kTypes must stay in the order of KesBase, and base
// must be a valid enumerator.
const TypeInfo& info(KesBase base) { return kTypes[static_cast<size_t>(base)]; }

} // namespace

// Gives the bytes needed for the magnitude of a number with that many decimal digits. Out-of-range
// precisions are clamped to 1 and 38 so the lookup stays inside the table.
int numericBytes(int precision) {
  // Indexed by precision, with entry 0 as filler. Three digits reach 999, which no longer fits one
  // byte, so entry 3 is 2; entry 18 is 8.
  static constexpr int bytes[39] = {1, 1, 1, 2, 2, 3, 3, 3, 4, 4, 5, 5, 5, 6, 6, 7, 7, 8, 8, 8,
                                    9, 9, 10, 10, 10, 11, 11, 12, 12, 13, 13, 13, 14, 14, 15, 15,
                                    15, 16, 16};
  if (precision < 1) precision = 1;
  if (precision > 38) precision = 38;
  return bytes[precision];
}

// Builds a type with its default size and precision. Types not named in the switch keep the
// precision and scale a new KesType starts with.
KesType KesType::of(KesBase base) {
  KesType t;
  t.base = base;
  t.length = info(base).length;
  switch (base) {
    case KesBase::TinyInt: t.precision = 3; break;
    case KesBase::SmallInt: t.precision = 5; break;
    case KesBase::Int: t.precision = 10; break;
    case KesBase::Bit: t.precision = 1; break;
    case KesBase::Real: t.precision = 7; break;
    case KesBase::Float: t.precision = 15; break;
    case KesBase::SmallMoney: t.precision = 10; t.scale = 4; break;
    case KesBase::Money: t.precision = 19; t.scale = 4; break;
    case KesBase::SmallDateTime: t.precision = 16; break;
    case KesBase::DateTime: t.precision = 23; t.scale = 3; break;
    case KesBase::Numeric:
    // Returns early because exact() computes the length from the precision, replacing the table's
    // 0.
    case KesBase::Decimal: return exact(base, 18, 0);
    case KesBase::Char:
    case KesBase::VarChar:
    case KesBase::Binary:
    case KesBase::VarBinary: t.length = 1; break;
    default: break;
  }
  return t;
}

// Starts from the base's defaults and replaces only the length, which is stored unchecked.
KesType KesType::character(KesBase base, int32_t length) {
  KesType t = of(base);
  t.length = length;
  return t;
}

KesType KesType::exact(KesBase base, int precision, int scale) {
  KesType t;
  t.base = base;
  t.precision = static_cast<uint8_t>(precision);
  t.scale = static_cast<uint8_t>(scale);
  // The extra byte comes on top of the magnitude, so numeric(18,0) has length 9.
  t.length = numericBytes(precision) + 1;
  return t;
}

// Bit counts as an integer here, and so as exact too.
bool KesType::isInteger() const {
  return base == KesBase::TinyInt || base == KesBase::SmallInt || base == KesBase::Int ||
         base == KesBase::Bit;
}
bool KesType::isMoney() const { return base == KesBase::Money || base == KesBase::SmallMoney; }
bool KesType::isNumeric() const { return base == KesBase::Numeric || base == KesBase::Decimal; }
bool KesType::isExact() const { return isInteger() || isMoney() || isNumeric(); }
bool KesType::isApproximate() const { return base == KesBase::Real || base == KesBase::Float; }
bool KesType::isCharacter() const {
  return base == KesBase::Char || base == KesBase::VarChar || base == KesBase::Text;
}
bool KesType::isBinary() const {
  return base == KesBase::Binary || base == KesBase::VarBinary || base == KesBase::Image ||
         base == KesBase::Timestamp || base == KesBase::Sensitivity ||
         base == KesBase::Boundary;
}
bool KesType::isDateTime() const {
  return base == KesBase::DateTime || base == KesBase::SmallDateTime;
}
bool KesType::isLong() const { return base == KesBase::Text || base == KesBase::Image; }
// Defined by exclusion: char and binary count as fixed, and so would a new base type unless it is
// added to this list. Nullability plays no part.
bool KesType::isFixedLength() const {
  return !(base == KesBase::VarChar || base == KesBase::VarBinary || isLong() || isNumeric() ||
           base == KesBase::Timestamp || base == KesBase::Sensitivity ||
           base == KesBase::Boundary);
}

int KesType::exactScale() const {
  if (isMoney()) return 4;
  if (isNumeric()) return scale;
  return 0;
}

// The precision of integer and money types follows from the base alone, whatever the field holds;
// numeric and decimal fall through to the field.
int KesType::exactPrecision() const {
  switch (base) {
    case KesBase::Bit: return 1;
    case KesBase::TinyInt: return 3;
    case KesBase::SmallInt: return 5;
    case KesBase::Int: return 10;
    case KesBase::SmallMoney: return 10;
    case KesBase::Money: return 19;
    default: return precision;
  }
}

// The order matters, as the last line takes whatever is left: integers, money, dates and short
// numerics.
KesStorage KesType::storage() const {
  if (isApproximate()) return KesStorage::Real;
  if (isCharacter()) return KesStorage::Text;
  if (isBinary()) return KesStorage::Blob;
  // Eighteen digits fit a signed 64-bit integer, whose limit is about 9.22e18, but not all
  // nineteen-digit numbers do. Money stays an Integer despite its precision of 19, because this
  // test covers only numeric and decimal.
  if (isNumeric() && precision > 18) return KesStorage::WideExact;
  return KesStorage::Integer;
}

int KesType::serverType() const {
  const TypeInfo& i = info(base);
  return nullable ? i.nullCode : i.fixedCode;
}

int KesType::clientType() const { return info(base).clientType; }

// Separates types that share a server code: timestamp and varbinary both use 37, but give 80 and 4
// here.
int KesType::userType() const {
  switch (base) {
    case KesBase::Char: return 1;
    case KesBase::VarChar: return 2;
    case KesBase::Binary: return 3;
    case KesBase::VarBinary: return 4;
    case KesBase::Timestamp: return 80;
    default: return 0;
  }
}

int32_t KesType::wireLength() const {
  // One more than the length field of the same type: 10 for numeric(18,0), where length is 9.
  if (isNumeric()) return numericBytes(precision) + 2;
  return length;
}

// Gives the declaration form, such as "varchar(30)" or "numeric(10,2)"; other types are the bare
// table name.
std::string KesType::name() const {
  std::string n = info(base).name;
  if (base == KesBase::Char || base == KesBase::VarChar || base == KesBase::Binary ||
      base == KesBase::VarBinary) {
    n += "(" + std::to_string(length) + ")";
  } else if (isNumeric()) {
    n += "(" + std::to_string(precision) + "," + std::to_string(scale) + ")";
  }
  return n;
}

// Packs the type into one integer: base in the low 8 bits, then 8 bits each for scale and
// precision, and the length from bit 24 up. For numeric(10,2) these are 16, 2, 10 and 6, making
// 101319184. Nullability is not carried.
int64_t KesType::tag() const {
  return static_cast<int64_t>(base) | (static_cast<int64_t>(scale) << 8) |
         (static_cast<int64_t>(precision) << 16) | (static_cast<int64_t>(length) << 24);
}

// Undoes tag(), so both must change together. The result has the default nullability, and the
// caller must set it where it matters.
KesType KesType::fromTag(int64_t tag) {
  KesType t;
  int b = static_cast<int>(tag & 0xFF);
  // An unknown base becomes Int, which keeps later lookups through info() inside the table.
  if (b > static_cast<int>(KesBase::Timestamp)) b = static_cast<int>(KesBase::Int);
  t.base = static_cast<KesBase>(b);
  t.scale = static_cast<uint8_t>((tag >> 8) & 0xFF);
  t.precision = static_cast<uint8_t>((tag >> 16) & 0xFF);
  t.length = static_cast<int32_t>(tag >> 24);
  return t;
}

// Compares byte for byte, so the name must already be in lower case. Only the base comes back;
// length, precision and scale are left to the caller, and an unknown name gives nullopt.
std::optional<KesBase> typeByName(std::string_view n) {
  for (const TypeInfo& i : kTypes)
    if (n == i.name) return i.base;
  if (n == "integer") return KesBase::Int;
  if (n == "double") return KesBase::Float;  // "double precision"
  if (n == "dec") return KesBase::Decimal;
  if (n == "character") return KesBase::Char;
  return std::nullopt;
}

} // namespace kes
