// The date parts of DATEPART, DATENAME, DATEDIFF and DATEADD, computed on
// datetime ticks (1/300 s since 1900-01-01), and the SQL functions that
// carry them on SQLite.
#ifndef KES_SERVER_ENGINE_KESDATES_H
#define KES_SERVER_ENGINE_KESDATES_H

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kes {

enum class KesDatePart : uint8_t {
  Year, Quarter, Month, DayOfYear, Day, Week, Weekday, Hour, Minute, Second, Millisecond
};

// The part a word names (folded: "year", "yy", "yyyy", "dy", "dw", ...).
std::optional<KesDatePart> datePartByName(std::string_view folded);

// DATEPART: the part's number (weekday 1 = Sunday; week 1 holds January 1,
// weeks begin on Sunday; millisecond of the 1/300-second tick).
int64_t datePart(int64_t ticks, KesDatePart part);
// DATENAME: the month's and weekday's English names, the number otherwise.
std::string dateName(int64_t ticks, KesDatePart part);
// DATEDIFF: the part boundaries crossed from a to b (negative when b is
// earlier); 247 when the count does not fit an int.
int64_t dateDiff(KesDatePart part, int64_t a, int64_t b);
// DATEADD: ticks + n parts (months clamp the day to the month's last);
// 247 when the result is outside the datetime range.
int64_t dateAdd(KesDatePart part, int64_t n, int64_t ticks);

void registerDateFunctions(sqlite3* db);

} // namespace kes

#endif
