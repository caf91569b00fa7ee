/*
 * Does the calendar arithmetic behind DATEPART, DATENAME, DATEDIFF and DATEADD and exposes it to
 * SQLite as the kes_date functions. The compiler resolves a part word with datePartByName and
 * writes the enum's number into the SQL; at run time partArg turns that number back into a
 * KesDatePart. Datetimes travel as one signed integer, ticks of 1/300 second since 1900-01-01,
 * which crack splits into a day, a time of day and a civil date. Errors raised by the difference
 * and addition code become SQL function errors through guardedDate.
 */
#include "server/engine/kesdates.h"

#include <algorithm>
#include <limits>

#include "server/engine/kesmessage.h"
#include "server/engine/kessqlite.h"
#include "server/engine/kesvalue.h"

namespace kes {

namespace {

constexpr int64_t kTicksPerSecond = 300;
constexpr int64_t kTicksPerMinute = kTicksPerSecond * 60;
constexpr int64_t kTicksPerHour = kTicksPerMinute * 60;

constexpr const char* kMonthNames[12] = {"January", "February", "March",     "April",
                                         "May",     "June",     "July",      "August",
                                         "September", "October", "November", "December"};
constexpr const char* kDayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};

// Rounds toward minus infinity where C++ division rounds toward zero: floorDiv(-1, 300) is -1, not
// 0. Dates before 1900 have negative ticks and need this to land in the right day, hour or week.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

struct Civil {
  int64_t days, rest;  // whole days since 1900-01-01, ticks into the day
  int64_t y;
  unsigned m, d;
};

// Because days is floored, rest is never negative: tick -1 gives day -1 and rest kTicksPerDay - 1,
// the last tick of 1899-12-31.
Civil crack(int64_t ticks) {
  Civil c;
  c.days = floorDiv(ticks, kTicksPerDay);
  c.rest = ticks - c.days * kTicksPerDay;
  civilFromDays(c.days, c.y, c.m, c.d);
  return c;
}

// 1 = Sunday ... 7 = Saturday; 1900-01-01 was a Monday.
int64_t weekdayOf(int64_t days) { return days + 1 - floorDiv(days + 1, 7) * 7 + 1; }

// Sundays passed since the week of 1899-12-31, the boundary DATEDIFF(week) counts.
int64_t weekIndex(int64_t days) { return floorDiv(days + 1, 7); }

// A tick is 10/3 ms, and the + 1 rounds to the nearest millisecond for ticks from 0 up: 1, 2 and 3
// ticks give 3, 7 and 10 ms.
int64_t millisecondsOf(int64_t ticks) { return (ticks * 10 + 1) / 3; }

bool leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
unsigned monthDays(int64_t y, unsigned m) {
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

[[noreturn]] void dateOverflow() {
  raise(kMsgOverflow, "Adding a value to a 'datetime' column caused overflow.");
}

// DATEDIFF's result is typed Int, so a wider difference is an error instead of being cut. In
// milliseconds that limit comes early: 25 days are 2,160,000,000, already too many.
int64_t checkedInt(int64_t v) {
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    raise(kMsgOverflow, "Difference of two datetime columns caused overflow at runtime.");
  return v;
}

} // namespace

// The comparison is exact and the table is lower case, so the caller folds the word first. An
// unknown word gives nullopt, which the compiler reports as message 155.
std::optional<KesDatePart> datePartByName(std::string_view w) {
  using P = KesDatePart;
  struct Word {
    std::string_view word;
    P part;
  };
  static constexpr Word kWords[] = {
      {"year", P::Year},         {"yy", P::Year},          {"yyyy", P::Year},
      {"quarter", P::Quarter},   {"qq", P::Quarter},       {"q", P::Quarter},
      {"month", P::Month},       {"mm", P::Month},         {"m", P::Month},
      {"dayofyear", P::DayOfYear}, {"dy", P::DayOfYear},   {"y", P::DayOfYear},
      {"day", P::Day},           {"dd", P::Day},           {"d", P::Day},
      {"week", P::Week},         {"wk", P::Week},          {"ww", P::Week},
      {"weekday", P::Weekday},   {"dw", P::Weekday},
      {"hour", P::Hour},         {"hh", P::Hour},
      {"minute", P::Minute},     {"mi", P::Minute},        {"n", P::Minute},
      {"second", P::Second},     {"ss", P::Second},        {"s", P::Second},
      {"millisecond", P::Millisecond}, {"ms", P::Millisecond}};
  for (const Word& k : kWords)
    if (k.word == w) return k.part;
  return std::nullopt;
}

int64_t datePart(int64_t ticks, KesDatePart part) {
  Civil c = crack(ticks);
  switch (part) {
    case KesDatePart::Year: return c.y;
    case KesDatePart::Quarter: return (c.m - 1) / 3 + 1;
    case KesDatePart::Month: return c.m;
    case KesDatePart::DayOfYear: return c.days - daysFromCivil(c.y, 1, 1) + 1;
    case KesDatePart::Day: return c.d;
    // Week 1 starts on January 1 and each Sunday starts another. In 1900 January 1 is a Monday
    // (weekday 2), so January 6 gives (5 + 1) / 7 + 1 = 1 and Sunday the 7th gives (6 + 1) / 7 + 1
    // = 2.
    case KesDatePart::Week: {
      int64_t jan1 = daysFromCivil(c.y, 1, 1);
      return (c.days - jan1 + weekdayOf(jan1) - 1) / 7 + 1;
    }
    case KesDatePart::Weekday: return weekdayOf(c.days);
    case KesDatePart::Hour: return c.rest / kTicksPerHour;
    case KesDatePart::Minute: return c.rest / kTicksPerMinute % 60;
    case KesDatePart::Second: return c.rest / kTicksPerSecond % 60;
    // The remainder is 0 to 299 ticks, so the result runs from 0 to 997.
    case KesDatePart::Millisecond: return millisecondsOf(c.rest % kTicksPerSecond);
  }
  return 0;
}

// Only months and weekdays have names; the other parts return their number as decimal text,
// without padding.
std::string dateName(int64_t ticks, KesDatePart part) {
  if (part == KesDatePart::Month) return kMonthNames[crack(ticks).m - 1];
  if (part == KesDatePart::Weekday) return kDayNames[datePart(ticks, part) - 1];
  return std::to_string(datePart(ticks, part));
}

// Counts the boundaries crossed from a to b, not the elapsed units, and is negative when b is
// earlier. December 31 to the next January 1 is one year, one quarter and one month.
int64_t dateDiff(KesDatePart part, int64_t a, int64_t b) {
  Civil x = crack(a), y = crack(b);
  switch (part) {
    case KesDatePart::Year: return checkedInt(y.y - x.y);
    case KesDatePart::Quarter:
      return checkedInt((y.y * 4 + (y.m - 1) / 3) - (x.y * 4 + (x.m - 1) / 3));
    case KesDatePart::Month: return checkedInt((y.y * 12 + y.m) - (x.y * 12 + x.m));
    case KesDatePart::DayOfYear:
    case KesDatePart::Day:
    case KesDatePart::Weekday: return checkedInt(y.days - x.days);
    case KesDatePart::Week: return checkedInt(weekIndex(y.days) - weekIndex(x.days));
    // Each side is floored before subtracting, so 10:59 to 11:00 counts as one hour; dividing the
    // difference would give 0.
    case KesDatePart::Hour: return checkedInt(floorDiv(b, kTicksPerHour) - floorDiv(a, kTicksPerHour));
    case KesDatePart::Minute:
      return checkedInt(floorDiv(b, kTicksPerMinute) - floorDiv(a, kTicksPerMinute));
    case KesDatePart::Second:
      return checkedInt(floorDiv(b, kTicksPerSecond) - floorDiv(a, kTicksPerSecond));
    case KesDatePart::Millisecond: return checkedInt(millisecondsOf(b) - millisecondsOf(a));
  }
  return 0;
}

int64_t dateAdd(KesDatePart part, int64_t n, int64_t ticks) {
  // Far beyond the 8000-odd years of the range: refused before any product
  // can overflow.
  constexpr int64_t kLimit = int64_t{1} << 40;
  if (n > kLimit || n < -kLimit) dateOverflow();
  Civil c = crack(ticks);
  int64_t result = ticks;
  auto addMonths = [&](int64_t months) {
    // Months are counted from zero in one running number, so a step back from January lands in
    // December of the year before.
    int64_t total = c.y * 12 + (c.m - 1) + months;
    int64_t y = floorDiv(total, 12);
    unsigned m = static_cast<unsigned>(total - y * 12 + 1);
    if (y < 1753 || y > 9999) dateOverflow();
    // A day the target month lacks becomes its last day: January 31, 2001 plus one month is
    // February 28. The time of day is kept.
    unsigned d = std::min(c.d, monthDays(y, m));
    return daysFromCivil(y, m, d) * kTicksPerDay + c.rest;
  };
  switch (part) {
    case KesDatePart::Year: result = addMonths(n * 12); break;
    case KesDatePart::Quarter: result = addMonths(n * 3); break;
    case KesDatePart::Month: result = addMonths(n); break;
    case KesDatePart::DayOfYear:
    case KesDatePart::Day:
    case KesDatePart::Weekday: result = ticks + n * kTicksPerDay; break;
    case KesDatePart::Week: result = ticks + n * 7 * kTicksPerDay; break;
    case KesDatePart::Hour: result = ticks + n * kTicksPerHour; break;
    case KesDatePart::Minute: result = ticks + n * kTicksPerMinute; break;
    case KesDatePart::Second: result = ticks + n * kTicksPerSecond; break;
    case KesDatePart::Millisecond: {
      // Rounded to the nearest tick, half away from zero.
      int64_t t3 = n * 3;
      // Ten milliseconds are three ticks, so adding 1 ms changes nothing, 2 ms adds one tick and 5
      // ms adds two.
      result = ticks + (t3 >= 0 ? (t3 + 5) / 10 : -((-t3 + 5) / 10));
      break;
    }
  }
  // The upper bound is the midnight after the last day and is itself excluded, so each tick of the
  // last day is still accepted.
  if (result < kFirstDateTimeDay * kTicksPerDay || result >= (kLastDateTimeDay + 1) * kTicksPerDay)
    dateOverflow();
  return result;
}

namespace {

// A C++ exception must not unwind through SQLite's C code, so a KesError is handed over as the
// function's error, with its number and text.
template <typename F>
void guardedDate(sqlite3_context* ctx, F&& body) {
  try {
    body();
  } catch (const KesError& e) {
    functionError(ctx, e.number(), e.text());
  }
}

// One NULL argument makes the whole result NULL; the compiler passes constant nulls as a literal
// NULL and relies on this.
bool anyNull(int argc, sqlite3_value** argv) {
  for (int k = 0; k < argc; ++k)
    if (sqlite3_value_type(argv[k]) == SQLITE_NULL) return true;
  return false;
}

KesDatePart partArg(sqlite3_value* v) { return static_cast<KesDatePart>(sqlite3_value_int(v)); }

// kes_datepart(part, ticks), kes_datename(part, ticks)
void fnDatePart(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
  // The SQL function takes the part first, while datePart takes the ticks first.
  sqlite3_result_int64(ctx, datePart(sqlite3_value_int64(argv[1]), partArg(argv[0])));
}

void fnDateName(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
  std::string s = dateName(sqlite3_value_int64(argv[1]), partArg(argv[0]));
  // SQLITE_TRANSIENT makes SQLite copy the text, since s is gone when this function returns.
  sqlite3_result_text(ctx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

// kes_datediff(part, a, b)
void fnDateDiff(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
  guardedDate(ctx, [&] {
    sqlite3_result_int64(ctx, dateDiff(partArg(argv[0]), sqlite3_value_int64(argv[1]),
                                       sqlite3_value_int64(argv[2])));
  });
}

// kes_dateadd(part, n, ticks)
void fnDateAdd(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
  guardedDate(ctx, [&] {
    sqlite3_result_int64(ctx, dateAdd(partArg(argv[0]), sqlite3_value_int64(argv[1]),
                                      sqlite3_value_int64(argv[2])));
  });
}

} // namespace

void registerDateFunctions(sqlite3* db) {
  // The results depend on the arguments alone, which is what SQLITE_DETERMINISTIC promises; a
  // function reading the clock or session settings could not carry it.
  constexpr int kDet = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
  // Registration holds for this connection only, so each connection that runs compiled date SQL
  // needs it first.
  sqlite3_create_function(db, "kes_datepart", 2, kDet, nullptr, fnDatePart, nullptr, nullptr);
  sqlite3_create_function(db, "kes_datename", 2, kDet, nullptr, fnDateName, nullptr, nullptr);
  sqlite3_create_function(db, "kes_datediff", 3, kDet, nullptr, fnDateDiff, nullptr, nullptr);
  sqlite3_create_function(db, "kes_dateadd", 3, kDet, nullptr, fnDateAdd, nullptr, nullptr);
}

} // namespace kes
