// Result values in the layout the client reads them in (docs/protocol.md
// section 7, host byte order), ready for the server library to send: a
// SELECT's rows are made straight from SQLite's column values, with no
// engine value in between; other results (cursors, output parameters) from
// engine values.
#ifndef KES_SERVER_ENGINE_KESWIREROW_H
#define KES_SERVER_ENGINE_KESWIREROW_H

#include <sqlite3.h>

#include <cstdint>
#include <vector>

#include "server/engine/kesengine.h"
#include "server/engine/kestype.h"
#include "server/engine/kesvalue.h"

namespace kes {

struct KesWireValue {
  // The value's bytes: in scratch, in the engine value it was made from, or
  // in SQLite's memory for the statement's current row (valid until the
  // next step).
  const char* data = nullptr;
  int32_t length = 0;
  int16_t indicator = 0;  // -1: NULL
  // Fixed-length values and numerics (precision, scale, sign, 33 bytes).
  alignas(8) char scratch[36] = {};
};

// An engine value of type t in its client layout; out.data may point into v.
void toWire(const KesValue& v, const KesType& t, KesWireValue& out);

// Reads a SELECT's current row column by column, each with the cheapest
// SQLite call for its type.
class KesWireRowReader {
 public:
  // textSize: the session's TEXTSIZE (0: no limit) cutting text and image.
  KesWireRowReader(const std::vector<KesColumnFormat>& columns, int64_t textSize);

  // row has one element per column; every element is set.
  void read(sqlite3_stmt* stmt, std::vector<KesWireValue>& row);

 private:
  enum class How : uint8_t { Byte, Short, Int, Real, Float, DateTime, Text, Blob, Other };
  std::vector<How> how_;
  std::vector<KesType> types_;
  std::vector<KesValue> others_;  // values read the general way, kept for their bytes
  int64_t textSize_;
};

}  // namespace kes

#endif
