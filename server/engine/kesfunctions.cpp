#include "server/engine/kesfunctions.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <random>

#include "server/engine/kesmessage.h"
#include "server/engine/kessqlite.h"
#include "server/engine/kesvalue.h"

namespace kes {

namespace {

KesType tagArg(sqlite3_value* v) { return KesType::fromTag(sqlite3_value_int64(v)); }

// Runs body and reports a KesError as the function's error.
template <typename F>
void guarded(sqlite3_context* ctx, F&& body) {
  try {
    body();
  } catch (const KesError& e) {
    functionError(ctx, e.number(), e.text());
  } catch (const std::exception& e) {
    functionError(ctx, 999, e.what());
  }
}

int128 pow10(int n) {
  int128 r = 1;
  for (int i = 0; i < n; ++i) r *= 10;
  return r;
}

[[noreturn]] void arithmeticOverflow(const KesType& t) {
  raise(kMsgOverflow, "Arithmetic overflow error for type " + t.name() + ".");
}

// kes_conv(value, fromTag, toTag, store)
void fnConv(sqlite3_context* ctx, int, sqlite3_value** argv) {
  guarded(ctx, [&] {
    KesType from = tagArg(argv[1]), to = tagArg(argv[2]);
    bool store = sqlite3_value_int(argv[3]) != 0;
    KesValue v = readStorage(argv[0], from);
    resultStorage(ctx, convertValue(v, from, to, !store), to);
  });
}

// An operand of exact arithmetic: value and scale.
struct Exact {
  int128 x;
  int scale;
};

Exact toExact(const KesValue& v) {
  if (v.kind == KesValue::Kind::Exact) return {v.x, v.scale};
  return {v.i, 0};
}

double toDouble(const KesValue& v) {
  switch (v.kind) {
    case KesValue::Kind::Float: return v.f;
    case KesValue::Kind::Exact: return static_cast<double>(v.x) / std::pow(10.0, v.scale);
    default: return static_cast<double>(v.i);
  }
}

// kes_arith(op, a, aTag, b, bTag, resultTag)
void fnArith(sqlite3_context* ctx, int, sqlite3_value** argv) {
  guarded(ctx, [&] {
    int op = sqlite3_value_int(argv[0]);
    KesType ta = tagArg(argv[2]), tb = tagArg(argv[4]), tr = tagArg(argv[5]);
    KesValue a = readStorage(argv[1], ta);
    KesValue b = op == 9 ? KesValue::integer(0) : readStorage(argv[3], tb);
    if (a.isNull() || b.isNull()) {
      sqlite3_result_null(ctx);
      return;
    }
    if (tr.isApproximate()) {
      double x = toDouble(a), y = toDouble(b), r = 0;
      switch (op) {
        case 1: r = x + y; break;
        case 2: r = x - y; break;
        case 3: r = x * y; break;
        case 4:
          if (y == 0) raise(kMsgDivideByZero, "Divide by zero error encountered.");
          r = x / y;
          break;
        case 5:
          if (y == 0) raise(kMsgDivideByZero, "Divide by zero error encountered.");
          r = std::fmod(x, y);
          break;
        case 9: r = -x; break;
        default: raise(kMsgConversion, "Invalid operator for data type float.");
      }
      if (!std::isfinite(r)) arithmeticOverflow(tr);
      resultStorage(ctx, KesValue::real(r), tr);
      return;
    }
    Exact x = toExact(a), y = toExact(b);
    int128 r = 0;
    int scale = 0;
    switch (op) {
      case 1:
      case 2:
      case 5: {
        scale = std::max(x.scale, y.scale);
        int128 u = rescale(x.x, x.scale, scale), v = rescale(y.x, y.scale, scale);
        if (op == 5) {
          if (v == 0) raise(kMsgDivideByZero, "Divide by zero error encountered.");
          r = u % v;
        } else if (__builtin_add_overflow(u, op == 1 ? v : -v, &r)) {
          arithmeticOverflow(tr);
        }
        break;
      }
      case 3:
        if (__builtin_mul_overflow(x.x, y.x, &r)) arithmeticOverflow(tr);
        scale = x.scale + y.scale;
        if (scale > 38) {
          r /= pow10(scale - 38);
          scale = 38;
        }
        break;
      case 4: {
        if (y.x == 0) raise(kMsgDivideByZero, "Divide by zero error encountered.");
        // a / b at the result's scale (plus one digit for rounding).
        int want = tr.exactScale() + (tr.isInteger() ? 0 : 1);
        int shift = want - x.scale + y.scale;
        int128 num = x.x;
        if (shift >= 0) {
          if (__builtin_mul_overflow(num, pow10(shift), &num)) arithmeticOverflow(tr);
        } else {
          num /= pow10(-shift);
        }
        r = num / y.x;
        scale = want;
        break;
      }
      case 6: r = x.x & y.x; break;
      case 7: r = x.x | y.x; break;
      case 8: r = x.x ^ y.x; break;
      case 9:
        r = -x.x;
        scale = x.scale;
        break;
      default: raise(kMsgConversion, "Invalid operator.");
    }
    KesValue out;
    if (tr.isInteger()) {
      int128 iv = scale > 0 ? r / pow10(scale) : r;
      if (iv > INT64_MAX || iv < INT64_MIN) arithmeticOverflow(tr);
      out = convertValue(KesValue::exact(iv, 0), KesType::exact(KesBase::Numeric, 38, 0), tr);
    } else {
      if (!fitsDigits(r, 38)) arithmeticOverflow(tr);
      out = convertValue(KesValue::exact(r, scale), KesType::exact(KesBase::Numeric, 38, scale), tr);
    }
    resultStorage(ctx, out, tr);
  });
}

// kes_concat(a, b): NULL counts as empty; both NULL gives NULL.
void fnConcat(sqlite3_context* ctx, int, sqlite3_value** argv) {
  bool an = sqlite3_value_type(argv[0]) == SQLITE_NULL;
  bool bn = sqlite3_value_type(argv[1]) == SQLITE_NULL;
  if (an && bn) {
    sqlite3_result_null(ctx);
    return;
  }
  bool blob = sqlite3_value_type(argv[0]) == SQLITE_BLOB || sqlite3_value_type(argv[1]) == SQLITE_BLOB;
  std::string r;
  for (int k = 0; k < 2; ++k) {
    if (sqlite3_value_type(argv[k]) == SQLITE_NULL) continue;
    const void* p = blob ? sqlite3_value_blob(argv[k]) : static_cast<const void*>(sqlite3_value_text(argv[k]));
    int n = sqlite3_value_bytes(argv[k]);
    if (p) r.append(static_cast<const char*>(p), static_cast<size_t>(n));
  }
  if (blob) sqlite3_result_blob(ctx, r.data(), static_cast<int>(r.size()), SQLITE_TRANSIENT);
  else sqlite3_result_text(ctx, r.data(), static_cast<int>(r.size()), SQLITE_TRANSIENT);
}

// SQLite aligns aggregate state to 8 bytes only, so the 128-bit sum is kept
// as bytes.
struct SumState {
  unsigned char sumBytes[16];
  int64_t count;
  bool error;
  int128 sum() const {
    int128 v;
    std::memcpy(&v, sumBytes, sizeof v);
    return v;
  }
  void setSum(int128 v) { std::memcpy(sumBytes, &v, sizeof v); }
};

// The tags are arguments, so finalizers read them from a copy kept in the state.
struct TypedSumState {
  SumState s;
  int64_t inTag;
  int64_t outTag;
};

void typedStep(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  TypedSumState* t = static_cast<TypedSumState*>(sqlite3_aggregate_context(ctx, sizeof(TypedSumState)));
  if (!t || t->s.error) return;
  t->inTag = sqlite3_value_int64(argv[1]);
  t->outTag = sqlite3_value_int64(argv[2]);
  guarded(ctx, [&] {
    (void)argc;
    KesType in = KesType::fromTag(t->inTag);
    KesValue v = readStorage(argv[0], in);
    if (v.isNull()) return;
    int128 x = v.kind == KesValue::Kind::Exact ? v.x : v.i;
    int128 total;
    bool over = __builtin_add_overflow(t->s.sum(), x, &total) || !fitsDigits(total, 38);
    t->s.setSum(total);
    if (over) {
      t->s.error = true;
      arithmeticOverflow(KesType::fromTag(t->outTag));
    }
    ++t->s.count;
  });
}

void typedFinal(sqlite3_context* ctx, bool average) {
  TypedSumState* t = static_cast<TypedSumState*>(sqlite3_aggregate_context(ctx, 0));
  if (!t || t->s.count == 0 || t->s.error) {
    if (!t || !t->s.error) sqlite3_result_null(ctx);
    return;
  }
  guarded(ctx, [&] {
    KesType in = KesType::fromTag(t->inTag), out = KesType::fromTag(t->outTag);
    int inScale = in.exactScale();
    int128 v = t->s.sum();
    int scale = inScale;
    if (average) {
      // sum / count at the output scale, rounded half away from zero.
      int want = out.exactScale() + 1;
      int128 num = v;
      if (__builtin_mul_overflow(num, pow10(want - inScale), &num)) arithmeticOverflow(out);
      v = num / t->s.count;
      scale = want;
    }
    KesValue r = convertValue(KesValue::exact(v, scale), KesType::exact(KesBase::Numeric, 38, scale), out);
    resultStorage(ctx, r, out);
  });
}

void sumFinalTyped(sqlite3_context* ctx) { typedFinal(ctx, false); }
void avgFinalTyped(sqlite3_context* ctx) { typedFinal(ctx, true); }

// kes_datalength(x, tag)
void fnDataLength(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  KesType t = tagArg(argv[1]);
  int64_t n;
  if (t.isCharacter() || t.isBinary()) {
    n = sqlite3_value_bytes(argv[0]);
    if (t.base == KesBase::VarChar || t.base == KesBase::Text) {
      // Trailing blanks of a varchar are data; an empty value is one blank.
      if (n == 0) n = 1;
    } else if (n == 0) {
      n = 1;
    }
  } else if (t.isNumeric()) {
    n = numericBytes(t.precision) + 1;
  } else {
    n = t.length;
  }
  sqlite3_result_int64(ctx, n);
}

void fnReplicate(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  const char* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  size_t len = static_cast<size_t>(sqlite3_value_bytes(argv[0]));
  int64_t n = sqlite3_value_int64(argv[1]);
  if (n < 0) {
    sqlite3_result_null(ctx);
    return;
  }
  std::string r;
  // The result is a varchar(255): at most 255 bytes.
  while (n-- > 0 && r.size() < 255) r.append(p ? p : "", len);
  if (r.size() > 255) r.resize(255);
  sqlite3_result_text(ctx, r.data(), static_cast<int>(r.size()), SQLITE_TRANSIENT);
}

void fnAscii(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_bytes(argv[0]) == 0) {
    sqlite3_result_null(ctx);
    return;
  }
  sqlite3_result_int(ctx, static_cast<unsigned char>(sqlite3_value_text(argv[0])[0]));
}

void fnChar(sqlite3_context* ctx, int, sqlite3_value** argv) {
  int64_t n = sqlite3_value_int64(argv[0]);
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || n < 0 || n > 255) {
    sqlite3_result_null(ctx);
    return;
  }
  char c = static_cast<char>(n);
  sqlite3_result_text(ctx, &c, 1, SQLITE_TRANSIENT);
}

// kes_numfn(name, x, inTag, outTag, arg): abs, sign, ceiling, floor, round.
void fnNum(sqlite3_context* ctx, int, sqlite3_value** argv) {
  guarded(ctx, [&] {
    std::string f(reinterpret_cast<const char*>(sqlite3_value_text(argv[0])));
    KesType in = tagArg(argv[2]), out = tagArg(argv[3]);
    int arg = sqlite3_value_int(argv[4]);
    KesValue v = readStorage(argv[1], in);
    if (v.isNull()) {
      sqlite3_result_null(ctx);
      return;
    }
    if (in.isApproximate()) {
      double d = v.f, r = d;
      if (f == "abs") r = std::fabs(d);
      else if (f == "sign") r = d > 0 ? 1 : d < 0 ? -1 : 0;
      else if (f == "ceiling") r = std::ceil(d);
      else if (f == "floor") r = std::floor(d);
      else if (f == "round") {
        double m = std::pow(10.0, arg);
        r = std::round(d * m) / m;
      }
      resultStorage(ctx, KesValue::real(r), out);
      return;
    }
    Exact x = toExact(v);
    int128 r = x.x;
    int128 unit = pow10(x.scale);
    if (f == "abs") r = x.x < 0 ? -x.x : x.x;
    else if (f == "sign") {
      resultStorage(ctx, KesValue::integer(x.x > 0 ? 1 : x.x < 0 ? -1 : 0), out);
      return;
    } else if (f == "ceiling" || f == "floor") {
      int128 q = x.x / unit, rem = x.x % unit;
      if (f == "ceiling" && rem > 0) ++q;
      if (f == "floor" && rem < 0) --q;
      r = q * unit;
    } else if (f == "round") {
      int keep = std::clamp(arg, -38, x.scale);
      int drop = x.scale - keep;
      if (drop > 0) {
        int128 d = pow10(drop);
        int128 q = x.x / d, rem = x.x % d;
        if ((rem < 0 ? -rem : rem) * 2 >= d) q += x.x < 0 ? -1 : 1;
        r = q * d;
      }
    }
    KesValue res = out.isInteger() ? KesValue::integer(static_cast<int64_t>(r / unit))
                                   : KesValue::exact(r, x.scale);
    resultStorage(ctx, convertValue(res, out.isInteger() ? KesType::of(KesBase::Int) : KesType::exact(KesBase::Numeric, 38, x.scale), out), out);
  });
}

void fnMath(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  guarded(ctx, [&] {
    std::string f(reinterpret_cast<const char*>(sqlite3_value_text(argv[0])));
    double a = argc > 1 ? sqlite3_value_double(argv[1]) : 0;
    double b = argc > 2 ? sqlite3_value_double(argv[2]) : 0;
    for (int k = 1; k < argc; ++k)
      if (sqlite3_value_type(argv[k]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
      }
    double r;
    if (f == "pi") r = 3.14159265358979323846;
    else if (f == "power") r = std::pow(a, b);
    else if (f == "sqrt") r = std::sqrt(a);
    else if (f == "exp") r = std::exp(a);
    else if (f == "log") r = std::log(a);
    else if (f == "log10") r = std::log10(a);
    else if (f == "sin") r = std::sin(a);
    else if (f == "cos") r = std::cos(a);
    else if (f == "tan") r = std::tan(a);
    else if (f == "cot") r = 1.0 / std::tan(a);
    else if (f == "atan") r = std::atan(a);
    else if (f == "asin") r = std::asin(a);
    else if (f == "acos") r = std::acos(a);
    else if (f == "atn2") r = std::atan2(a, b);
    else if (f == "degrees") r = a * 180.0 / 3.14159265358979323846;
    else if (f == "radians") r = a * 3.14159265358979323846 / 180.0;
    else {
      static thread_local std::mt19937_64 rng{std::random_device{}()};
      r = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
    }
    if (!std::isfinite(r)) raise(3622, "A domain error occurred.");
    sqlite3_result_double(ctx, r);
  });
}

void fnGetDate(sqlite3_context* ctx, int, sqlite3_value**) {
  using namespace std::chrono;
  auto now = system_clock::now();
  std::time_t secs = system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&secs, &local);
  int64_t ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  int64_t days = daysFromCivil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                               static_cast<unsigned>(local.tm_mday));
  int64_t ticks = days * kTicksPerDay +
                  ((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * 300 + (ms * 3 + 5) / 10;
  sqlite3_result_int64(ctx, ticks);
}

// A datetime's fields: year, month 1-12, day, day of year, weekday (1 Sunday),
// hour, minute, second, millisecond.
struct DateFields {
  int64_t year;
  unsigned month, day;
  int dayOfYear, weekday, hour, minute, second, millisecond;
};

int64_t floorDays(int64_t ticks) {
  return ticks >= 0 ? ticks / kTicksPerDay : -((-ticks + kTicksPerDay - 1) / kTicksPerDay);
}

DateFields fieldsOf(int64_t ticks) {
  DateFields f{};
  int64_t days = floorDays(ticks);
  int64_t rest = ticks - days * kTicksPerDay;
  civilFromDays(days, f.year, f.month, f.day);
  f.dayOfYear = static_cast<int>(days - daysFromCivil(f.year, 1, 1) + 1);
  // 1900-01-01 was a Monday.
  f.weekday = static_cast<int>(((days % 7) + 7 + 1) % 7) + 1;
  int64_t secs = rest / 300;
  f.hour = static_cast<int>(secs / 3600);
  f.minute = static_cast<int>((secs / 60) % 60);
  f.second = static_cast<int>(secs % 60);
  f.millisecond = static_cast<int>(((rest % 300) * 10 + 1) / 3);
  return f;
}

int64_t partOf(int part, const DateFields& f) {
  switch (part) {
    case 0: return f.year;
    case 1: return (f.month - 1) / 3 + 1;
    case 2: return f.month;
    case 3: return f.dayOfYear;
    case 4: return f.day;
    case 5: {
      // Weeks start on Sunday; week 1 holds 1 January.
      int firstWeekday = (f.weekday - (f.dayOfYear - 1) % 7 + 6) % 7 + 1;
      return (f.dayOfYear + firstWeekday - 2) / 7 + 1;
    }
    case 6: return f.weekday;
    case 7: return f.hour;
    case 8: return f.minute;
    case 9: return f.second;
    default: return f.millisecond;
  }
}

bool nullArg(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  for (int k = 0; k < argc; ++k)
    if (sqlite3_value_type(argv[k]) == SQLITE_NULL) {
      sqlite3_result_null(ctx);
      return true;
    }
  return false;
}

void fnDatePart(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (nullArg(ctx, argc, argv)) return;
  sqlite3_result_int64(ctx, partOf(sqlite3_value_int(argv[0]), fieldsOf(sqlite3_value_int64(argv[1]))));
}

void fnDateName(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (nullArg(ctx, argc, argv)) return;
  static const char* kMonthNames[] = {"January", "February", "March", "April", "May", "June", "July",
                                      "August", "September", "October", "November", "December"};
  static const char* kDayNames[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday",
                                    "Saturday"};
  int part = sqlite3_value_int(argv[0]);
  DateFields f = fieldsOf(sqlite3_value_int64(argv[1]));
  std::string r = part == 2 ? kMonthNames[f.month - 1]
                  : part == 6 ? kDayNames[f.weekday - 1]
                              : std::to_string(partOf(part, f));
  sqlite3_result_text(ctx, r.data(), static_cast<int>(r.size()), SQLITE_TRANSIENT);
}

// Boundaries crossed between two datetimes, as the dialect counts them.
void fnDateDiff(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (nullArg(ctx, argc, argv)) return;
  guarded(ctx, [&] {
    int part = sqlite3_value_int(argv[0]);
    int64_t a = sqlite3_value_int64(argv[1]), b = sqlite3_value_int64(argv[2]);
    DateFields fa = fieldsOf(a), fb = fieldsOf(b);
    int64_t r;
    switch (part) {
      case 0: r = fb.year - fa.year; break;
      case 1: r = (fb.year * 4 + (fb.month - 1) / 3) - (fa.year * 4 + (fa.month - 1) / 3); break;
      case 2: r = (fb.year * 12 + fb.month) - (fa.year * 12 + fa.month); break;
      case 5: r = (floorDays(b) + 1) / 7 - (floorDays(a) + 1) / 7; break;
      case 3:
      case 4:
      case 6: r = floorDays(b) - floorDays(a); break;
      case 7: r = (b / (300 * 3600)) - (a / (300 * 3600)); break;
      case 8: r = (b / (300 * 60)) - (a / (300 * 60)); break;
      case 9: r = (b / 300) - (a / 300); break;
      default: r = (b - a) * 10 / 3; break;
    }
    if (r > INT32_MAX || r < INT32_MIN)
      raise(kMsgOverflow, "Difference of two datetime columns caused overflow at runtime.");
    sqlite3_result_int64(ctx, r);
  });
}

void fnDateAdd(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (nullArg(ctx, argc, argv)) return;
  guarded(ctx, [&] {
    int part = sqlite3_value_int(argv[0]);
    int64_t n = sqlite3_value_int64(argv[1]), t = sqlite3_value_int64(argv[2]);
    int64_t r = t;
    if (part <= 2) {
      DateFields f = fieldsOf(t);
      int64_t months = f.year * 12 + (f.month - 1) + n * (part == 0 ? 12 : part == 1 ? 3 : 1);
      int64_t y = months >= 0 ? months / 12 : -((-months + 11) / 12);
      unsigned m = static_cast<unsigned>(months - y * 12) + 1;
      unsigned d = f.day;
      static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
      unsigned last = kDays[m - 1] + ((m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) ? 1 : 0);
      if (d > last) d = last;
      r = daysFromCivil(y, m, d) * kTicksPerDay + (t - floorDays(t) * kTicksPerDay);
    } else {
      int64_t unit = part == 5 ? 7 * kTicksPerDay
                     : part == 7 ? 300 * 3600
                     : part == 8 ? 300 * 60
                     : part == 9 ? 300
                     : part == 10 ? 0
                                  : kTicksPerDay;
      r = part == 10 ? t + (n * 3 + (n >= 0 ? 5 : -5)) / 10 : t + n * unit;
    }
    if (r < kFirstDateTimeDay * kTicksPerDay || r >= (kLastDateTimeDay + 1) * kTicksPerDay)
      raise(kMsgOverflow, "Adding a value to a 'datetime' column caused overflow.");
    sqlite3_result_int64(ctx, r);
  });
}

} // namespace

void registerFunctions(sqlite3* db) {
  sqlite3_create_function(db, "kes_datepart", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, fnDatePart, nullptr, nullptr);
  sqlite3_create_function(db, "kes_datename", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, fnDateName, nullptr, nullptr);
  sqlite3_create_function(db, "kes_datediff", 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, fnDateDiff, nullptr, nullptr);
  sqlite3_create_function(db, "kes_dateadd", 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, fnDateAdd, nullptr, nullptr);
  constexpr int kDet = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
  sqlite3_create_function(db, "kes_conv", 4, kDet, nullptr, fnConv, nullptr, nullptr);
  sqlite3_create_function(db, "kes_arith", 6, kDet, nullptr, fnArith, nullptr, nullptr);
  sqlite3_create_function(db, "kes_concat", 2, kDet, nullptr, fnConcat, nullptr, nullptr);
  sqlite3_create_function(db, "kes_sum", 3, SQLITE_UTF8, nullptr, nullptr, typedStep, sumFinalTyped);
  sqlite3_create_function(db, "kes_avg", 3, SQLITE_UTF8, nullptr, nullptr, typedStep, avgFinalTyped);
  sqlite3_create_function(db, "kes_datalength", 2, kDet, nullptr, fnDataLength, nullptr, nullptr);
  sqlite3_create_function(db, "kes_replicate", 2, kDet, nullptr, fnReplicate, nullptr, nullptr);
  sqlite3_create_function(db, "kes_ascii", 1, kDet, nullptr, fnAscii, nullptr, nullptr);
  sqlite3_create_function(db, "kes_char", 1, kDet, nullptr, fnChar, nullptr, nullptr);
  sqlite3_create_function(db, "kes_numfn", 5, kDet, nullptr, fnNum, nullptr, nullptr);
  sqlite3_create_function(db, "kes_math", -1, SQLITE_UTF8, nullptr, fnMath, nullptr, nullptr);
  sqlite3_create_function(db, "kes_getdate", 0, SQLITE_UTF8, nullptr, fnGetDate, nullptr, nullptr);
}

} // namespace kes
