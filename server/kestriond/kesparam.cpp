/*
 * Turns one client parameter, a datatype code with a raw buffer, into an engine type and value.
 * The type is chosen first from the code and length, then NULL is settled, and only then is the
 * buffer read, after a check that it holds enough bytes for a fixed-size type. Numeric and decimal
 * values carry their own precision and scale, which replace the type chosen at first.
 */
#include "server/kestriond/kesparam.h"

#include <cstring>

#include "platform/client/clientdataformat.h"

namespace kes {

namespace {

template <typename T>
T load(const void* data) {
  // Copied rather than read through a cast pointer, since the client's buffer need not be aligned
  // for T.
  T v;
  std::memcpy(&v, data, sizeof v);
  return v;
}

// The type a parameter of a client datatype takes in the engine. Character
// parameters are varchar (the client sends dates and times as text, which
// converts where a datetime is wanted).
bool typeOf(int32_t datatype, int32_t length, KesType& t) {
  // A NULL or empty value still needs a type, so its width is taken as 1.
  int32_t n = length < 1 ? 1 : length;
  switch (datatype) {
    case VC_CHAR_TYPE:
    case VC_VARCHAR_TYPE:
      // 255 bytes still make a varchar(255); 256 make a text. Binary data below splits between
      // varbinary and image at the same length.
      t = n > 255 ? KesType::of(KesBase::Text) : KesType::character(KesBase::VarChar, n);
      return true;
    case VC_BINARY_TYPE:
    case VC_VARBINARY_TYPE:
      t = n > 255 ? KesType::of(KesBase::Image) : KesType::character(KesBase::VarBinary, n);
      return true;
    case VC_TEXT_TYPE: t = KesType::of(KesBase::Text); return true;
    case VC_IMAGE_TYPE: t = KesType::of(KesBase::Image); return true;
    case VC_TINYINT_TYPE: t = KesType::of(KesBase::TinyInt); return true;
    case VC_SMALLINT_TYPE: t = KesType::of(KesBase::SmallInt); return true;
    case VC_INT_TYPE: t = KesType::of(KesBase::Int); return true;
    case VC_REAL_TYPE: t = KesType::of(KesBase::Real); return true;
    case VC_FLOAT_TYPE: t = KesType::of(KesBase::Float); return true;
    case VC_BIT_TYPE: t = KesType::of(KesBase::Bit); return true;
    case VC_DATETIME_TYPE: t = KesType::of(KesBase::DateTime); return true;
    case VC_SMALLDATETIME_TYPE: t = KesType::of(KesBase::SmallDateTime); return true;
    case VC_MONEY_TYPE: t = KesType::of(KesBase::Money); return true;
    case VC_SMALLMONEY_TYPE: t = KesType::of(KesBase::SmallMoney); return true;
    case VC_NUMERIC_TYPE: t = KesType::of(KesBase::Numeric); return true;
    case VC_DECIMAL_TYPE: t = KesType::of(KesBase::Decimal); return true;
    default: return false;
  }
}

} // namespace

// out.type is set before the buffer is checked, so after a false return out may be half filled and
// must not be used.
bool paramFromClient(int32_t datatype, const void* data, int32_t length, KesParam& out,
                     std::string& error) {
  if (!typeOf(datatype, length, out.type)) {
    error = "Unknown parameter datatype " + std::to_string(datatype) + ".";
    return false;
  }
  out.type.nullable = true;
  // Tested before any length check, so a NULL is accepted for every known datatype. A length of 0
  // with data is not NULL: it gives an empty string or binary, and fails the length check of the
  // fixed-size types.
  if (!data || length == kNoDataLength || length < 0) {
    out.value = KesValue::null();
    return true;
  }
  // Asks for at least n bytes; extra ones are ignored.
  auto need = [&](size_t n) {
    if (static_cast<size_t>(length) >= n) return true;
    error = "A parameter of datatype " + std::to_string(datatype) + " needs " +
            std::to_string(n) + " bytes; " + std::to_string(length) + " came.";
    return false;
  };
  const auto* bytes = static_cast<const char*>(data);
  switch (out.type.base) {
    case KesBase::VarChar:
    case KesBase::Text:
      out.value = KesValue::text(std::string(bytes, static_cast<size_t>(length)));
      return true;
    case KesBase::VarBinary:
    case KesBase::Image:
      out.value = KesValue::bytes(std::string(bytes, static_cast<size_t>(length)));
      return true;
    case KesBase::TinyInt:
    case KesBase::Bit:
      if (!need(1)) return false;
      out.value = KesValue::integer(load<uint8_t>(data) & (out.type.base == KesBase::Bit ? 1 : 0xFF));
      return true;
    case KesBase::SmallInt:
      if (!need(2)) return false;
      out.value = KesValue::integer(load<int16_t>(data));
      return true;
    case KesBase::Int:
      if (!need(4)) return false;
      out.value = KesValue::integer(load<int32_t>(data));
      return true;
    case KesBase::Real:
      if (!need(4)) return false;
      out.value = KesValue::real(load<float>(data));
      return true;
    case KesBase::Float:
      if (!need(8)) return false;
      out.value = KesValue::real(load<double>(data));
      return true;
    case KesBase::Money: {
      if (!need(sizeof(ClientMoney))) return false;
      ClientMoney m = load<ClientMoney>(data);
      // The high word carries the sign and is made unsigned before the shift. High 1 and low 0
      // give 4294967296 ten-thousandths, that is 429496.7296.
      int64_t x = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(m.high)) << 32) | m.low);
      out.value = KesValue::exact(x, 4);
      return true;
    }
    case KesBase::SmallMoney:
      if (!need(4)) return false;
      out.value = KesValue::exact(load<int32_t>(data), 4);
      return true;
    case KesBase::DateTime: {
      if (!need(sizeof(ClientDateTime))) return false;
      ClientDateTime d = load<ClientDateTime>(data);
      // Widened to 64 bits before multiplying, as the ticks of many days overflow 32 bits.
      out.value = KesValue::dateTime(int64_t{d.days} * kTicksPerDay + d.ticks);
      return true;
    }
    case KesBase::SmallDateTime: {
      if (!need(sizeof(ClientSmallDateTime))) return false;
      ClientSmallDateTime d = load<ClientSmallDateTime>(data);
      // A minute is 300 * 60 = 18000 ticks, so 90 minutes add 1620000.
      out.value = KesValue::dateTime(int64_t{d.days} * kTicksPerDay + int64_t{d.minutes} * 300 * 60);
      return true;
    }
    case KesBase::Numeric:
    case KesBase::Decimal: {
      // precision, scale, sign, then the magnitude's bytes.
      if (!need(3)) return false;
      const auto* u = reinterpret_cast<const uint8_t*>(bytes);
      int precision = u[0], scale = u[1];
      size_t magnitude = static_cast<size_t>(length) - 3;
      // Must come before the loop: 16 bytes are all that the 128-bit magnitude can hold, and more
      // would push the leading ones out.
      if (precision < 1 || precision > 38 || scale > precision || magnitude > 16) {
        error = "A numeric parameter has precision " + std::to_string(precision) + " and scale " +
                std::to_string(scale) + ".";
        return false;
      }
      unsigned __int128 mag = 0;
      // The most significant byte comes first: 01 E2 40 gives 1, then 482, then 123456, which with
      // scale 2 is 1234.56.
      for (size_t k = 0; k < magnitude; ++k) mag = (mag << 8) | u[3 + k];
      int128 x = static_cast<int128>(mag);
      if (u[2]) x = -x;
      // Builds a new type from the value's own precision and scale, so nullable has to be set
      // again.
      out.type = KesType::exact(out.type.base, precision, scale);
      out.type.nullable = true;
      out.value = KesValue::exact(x, scale);
      return true;
    }
    // typeOf yields no base that ends here; a datatype added there without a case above is refused
    // instead of passing with no value.
    default:
      error = "Unknown parameter datatype " + std::to_string(datatype) + ".";
      return false;
  }
}

} // namespace kes
