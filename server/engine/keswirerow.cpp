#include "server/engine/keswirerow.h"

#include <cmath>
#include <cstring>

namespace kes {

namespace {

template <typename T>
void putScalar(KesWireValue& out, T v) {
  static_assert(sizeof v <= sizeof out.scratch);
  std::memcpy(out.scratch, &v, sizeof v);
  out.data = out.scratch;
  out.length = sizeof v;
}

// Two 32-bit halves: datetime (days, ticks) and money (high, low).
void putPair(KesWireValue& out, int32_t first, uint32_t second) {
  std::memcpy(out.scratch, &first, 4);
  std::memcpy(out.scratch + 4, &second, 4);
  out.data = out.scratch;
  out.length = 8;
}

void putDateTime(KesWireValue& out, int64_t ticks) {
  int64_t days = ticks >= 0 ? ticks / kTicksPerDay : -((-ticks + kTicksPerDay - 1) / kTicksPerDay);
  putPair(out, static_cast<int32_t>(days), static_cast<uint32_t>(ticks - days * kTicksPerDay));
}

}  // namespace

void toWire(const KesValue& v, const KesType& t, KesWireValue& out) {
  if (v.isNull()) {
    out.indicator = -1;
    out.data = out.scratch;
    out.length = 0;
    return;
  }
  out.indicator = 0;
  switch (t.base) {
    case KesBase::TinyInt:
    case KesBase::Bit: return putScalar(out, static_cast<uint8_t>(v.i));
    case KesBase::SmallInt: return putScalar(out, static_cast<int16_t>(v.i));
    case KesBase::Int: return putScalar(out, static_cast<int32_t>(v.i));
    case KesBase::Real: return putScalar(out, static_cast<float>(v.f));
    case KesBase::Float: return putScalar(out, v.f);
    case KesBase::SmallMoney: return putScalar(out, static_cast<int32_t>(v.x));
    case KesBase::Money: {
      int64_t x = static_cast<int64_t>(v.x);
      return putPair(out, static_cast<int32_t>(x >> 32), static_cast<uint32_t>(x & 0xFFFFFFFF));
    }
    case KesBase::DateTime: return putDateTime(out, v.i);
    case KesBase::SmallDateTime: {
      int64_t days = v.i >= 0 ? v.i / kTicksPerDay : -((-v.i + kTicksPerDay - 1) / kTicksPerDay);
      int64_t rest = v.i - days * kTicksPerDay;
      uint16_t half[2] = {static_cast<uint16_t>(days), static_cast<uint16_t>(rest / (300 * 60))};
      std::memcpy(out.scratch, half, 4);
      out.data = out.scratch;
      out.length = 4;
      return;
    }
    case KesBase::Numeric:
    case KesBase::Decimal: {
      // precision, scale, then the sign and the magnitude, most significant
      // byte first, in the bytes the precision needs.
      uint8_t* n = reinterpret_cast<uint8_t*>(out.scratch);
      std::memset(n, 0, 35);
      n[0] = t.precision;
      n[1] = t.scale;
      int128 x = rescale(v.x, v.scale, t.scale);
      n[2] = x < 0 ? 1 : 0;
      unsigned __int128 mag = x < 0 ? static_cast<unsigned __int128>(-(x + 1)) + 1
                                    : static_cast<unsigned __int128>(x);
      int bytes = numericBytes(t.precision);
      for (int b = bytes; b >= 1; --b) {
        n[2 + b] = static_cast<uint8_t>(static_cast<unsigned>(mag & 0xFF));
        mag >>= 8;
      }
      out.data = out.scratch;
      out.length = 3 + bytes;
      return;
    }
    default:
      // Character and binary values: their own bytes (the server library
      // sends an empty one as one blank or zero byte).
      out.data = v.s.empty() ? out.scratch : v.s.data();
      out.length = static_cast<int32_t>(v.s.size());
      return;
  }
}

KesWireRowReader::KesWireRowReader(const std::vector<KesColumnFormat>& columns, int64_t textSize)
    : others_(columns.size()), textSize_(textSize) {
  how_.reserve(columns.size());
  types_.reserve(columns.size());
  for (const KesColumnFormat& c : columns) {
    const KesType& t = c.type;
    types_.push_back(t);
    How how = How::Other;
    switch (t.base) {
      case KesBase::TinyInt:
      case KesBase::Bit: how = How::Byte; break;
      case KesBase::SmallInt: how = How::Short; break;
      case KesBase::Int: how = How::Int; break;
      case KesBase::Real: how = How::Real; break;
      case KesBase::Float: how = How::Float; break;
      case KesBase::DateTime: how = How::DateTime; break;
      default:
        if (t.storage() == KesStorage::Text) how = How::Text;
        else if (t.storage() == KesStorage::Blob) how = How::Blob;
        break;
    }
    how_.push_back(how);
  }
}

void KesWireRowReader::read(sqlite3_stmt* stmt, std::vector<KesWireValue>& row) {
  const size_t n = how_.size();
  for (size_t k = 0; k < n; ++k) {
    KesWireValue& out = row[k];
    const int col = static_cast<int>(k);
    // One statement call per value; the value's own accessors are cheap.
    // (The value is only read here, on the statement's one thread, before
    // the next step.)
    sqlite3_value* sv = sqlite3_column_value(stmt, col);
    const int type = sqlite3_value_type(sv);
    if (type == SQLITE_NULL) {
      out.indicator = -1;
      out.data = out.scratch;
      out.length = 0;
      continue;
    }
    out.indicator = 0;
    // An integer column holding an approximate result (of an expression)
    // keeps its value as the general reader does: cut for integers,
    // rounded to the tick for datetimes.
    switch (how_[k]) {
      case How::Byte:
      case How::Short:
      case How::Int: {
        int64_t v = type == SQLITE_FLOAT ? static_cast<int64_t>(sqlite3_value_double(sv))
                                         : sqlite3_value_int64(sv);
        if (how_[k] == How::Int) putScalar(out, static_cast<int32_t>(v));
        else if (how_[k] == How::Short) putScalar(out, static_cast<int16_t>(v));
        else putScalar(out, static_cast<uint8_t>(v));
        break;
      }
      case How::Real: putScalar(out, static_cast<float>(sqlite3_value_double(sv))); break;
      case How::Float: putScalar(out, sqlite3_value_double(sv)); break;
      case How::DateTime:
        putDateTime(out, type == SQLITE_FLOAT ? std::llround(sqlite3_value_double(sv))
                                              : sqlite3_value_int64(sv));
        break;
      case How::Text:
      case How::Blob: {
        const void* p = how_[k] == How::Text ? static_cast<const void*>(sqlite3_value_text(sv))
                                             : sqlite3_value_blob(sv);
        int64_t bytes = p ? sqlite3_value_bytes(sv) : 0;
        if (textSize_ > 0 && bytes > textSize_ && types_[k].isLong()) bytes = textSize_;
        if (bytes == 0) {
          // A zero length is NULL to the client: an empty value travels as
          // one blank or one zero byte.
          out.scratch[0] = how_[k] == How::Text ? ' ' : '\0';
          out.data = out.scratch;
          out.length = 1;
          break;
        }
        out.data = static_cast<const char*>(p);
        out.length = static_cast<int32_t>(bytes);
        break;
      }
      case How::Other:
        others_[k] = readStorage(sv, types_[k]);
        toWire(others_[k], types_[k], out);
        break;
    }
  }
}

}  // namespace kes
