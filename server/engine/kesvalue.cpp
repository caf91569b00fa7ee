/*
 * Holds the value arithmetic between the server's datatypes and SQLite: it parses text, converts a
 * value from one type to another, formats it, and packs it into the form SQLite keeps.
 * convertValue is the centre; it picks a path by target type, and range checks, rounding and
 * padding happen there. bindStorage and resultStorage trust that step: they read the field that
 * the type's storage class calls for, so a value must be converted to the type before it is
 * written. readStorage turns the stored form back into a value. Datetimes travel as ticks of 1/300
 * second counted from 1900-01-01, and exact numbers as an integer plus a decimal scale.
 */
#include "server/engine/kesvalue.h"

#include "server/engine/kescharset.h"

#include <sqlite3.h>

#include <charconv>
#include <cmath>
#include <cstring>

#include "server/engine/kesmessage.h"

namespace kes {

namespace {

// Index is month minus 1. The table serves both parsing and output, so a change here alters which
// month names are accepted as well as the text produced.
constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The powers of ten a 38-digit exact value needs, looked up: fitsDigits runs
// for every value a sum or a conversion touches.
struct PowersOfTen {
  // p[n] is 10^n. The last entry, 10^38, still fits a signed 128-bit integer, whose limit is about
  // 1.7 x 10^38; 10^39 would not.
  int128 p[39];
  constexpr PowersOfTen() : p{} {
    p[0] = 1;
    for (int i = 1; i < 39; ++i) p[i] = p[i - 1] * 10;
  }
};
constexpr PowersOfTen kPowersOfTen;

// The largest magnitude of 38 digits, which rescale uses as its ceiling.
const int128 kMax38 = kPowersOfTen.p[38] - 1;

// Strips spaces and tabs only. The result is a view into the caller's text, so it must not outlive
// it.
std::string_view trim(std::string_view t) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
  return t;
}

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Callers depend on this never returning: switch branches that end in it or in the two helpers
// below have no break.
[[noreturn]] void overflow(const KesType& to) {
  raise(kMsgOverflow, "Arithmetic overflow during conversion to " + to.name() + ".");
}

// Quotes at most the first 60 bytes of the value, so a long text cannot swell the message.
[[noreturn]] void badConversion(std::string_view what, const KesType& to) {
  raise(kMsgConversion,
        "The value '" + std::string(what.substr(0, 60)) + "' cannot be converted to " +
            to.name() + ".");
}

[[noreturn]] void notAllowed(const KesType& from, const KesType& to) {
  raise(kMsgConversion, "Implicit conversion from datatype '" + from.name() + "' to '" +
                            to.name() + "' is not allowed.");
}

// Rounds half away from zero when dropping digits.
int128 roundScale(int128 v, int fromScale, int toScale) {
  // roundScale and rescale call each other. This test and the one in rescale are complementary, so
  // a call is handed over at most once.
  if (toScale >= fromScale) return rescale(v, fromScale, toScale);
  int128 d = powerOfTen(fromScale - toScale);
  int128 q = v / d, r = v % d;
  if (r < 0) r = -r;
  // Division cuts toward zero and the remainder takes the sign of v, hence the sign flip above.
  // For -25 going from scale 1 to 0, q is -2 and r becomes 5; 5 * 2 >= 10, so the result is -3.
  if (r * 2 >= d) q += (v < 0) ? -1 : 1;
  return q;
}

// Drops digits without rounding, toward zero: 2.9 gives 2 and -2.9 gives -2. convertValue uses it
// for integer targets.
int128 truncScale(int128 v, int fromScale, int toScale) {
  if (toScale >= fromScale) return rescale(v, fromScale, toScale);
  return v / powerOfTen(fromScale - toScale);
}

// Exact value of a double at a scale, rounded.
bool doubleToExact(double d, int scale, int128& out) {
  if (!std::isfinite(d)) return false;
  double scaled = std::round(d * std::pow(10.0, scale));
  // Must come before the cast, because casting a double outside the range of the integer type is
  // undefined.
  if (std::fabs(scaled) >= 1e38) return false;
  out = static_cast<int128>(scaled);
  return true;
}

double exactToDouble(int128 v, int scale) {
  return static_cast<double>(v) / std::pow(10.0, scale);
}

// Range check of an exact value (at the target's scale) for the target.
void checkExactRange(int128 v, const KesType& to) {
  // The limits apply to the scaled integer. For smallmoney, with scale 4, the upper bound
  // 2147483647 therefore means 214748.3647.
  int128 lo, hi;
  switch (to.base) {
    case KesBase::TinyInt: lo = 0; hi = 255; break;
    case KesBase::SmallInt: lo = -32768; hi = 32767; break;
    case KesBase::Int: lo = INT32_MIN; hi = INT32_MAX; break;
    case KesBase::SmallMoney: lo = INT32_MIN; hi = INT32_MAX; break;
    case KesBase::Money: lo = INT64_MIN; hi = INT64_MAX; break;
    default:
      // Numerics are limited by digit count: numeric(5,2) takes scaled values up to 99999, that is
      // 999.99.
      if (!fitsDigits(v, to.precision)) overflow(to);
      return;
  }
  if (v < lo || v > hi) overflow(to);
}

// Writes the low bytes of v with the most significant first: 258 in 4 bytes is 00 00 01 02. Higher
// bytes that do not fit are dropped, and a negative value keeps its two's complement form, so -1
// in 2 bytes is FF FF.
std::string bytesOfInteger(int64_t v, int size) {
  std::string b(static_cast<size_t>(size), '\0');
  for (int k = size - 1; k >= 0; --k) {
    b[static_cast<size_t>(k)] = static_cast<char>(v & 0xFF);
    v >>= 8;
  }
  return b;
}

// Gives the width of the source type when an integer becomes binary; whatever is not listed counts
// as 4 bytes.
int sizeOfInteger(const KesType& t) {
  switch (t.base) {
    case KesBase::TinyInt:
    case KesBase::Bit: return 1;
    case KesBase::SmallInt: return 2;
    default: return 4;
  }
}

// Fits text or binary to the declared length; the pad byte tells the two apart, a space for text
// and zero for binary. Long types pass through at full length.
std::string fitCharacter(std::string s, const KesType& to, bool truncateSilently, char pad) {
  if (to.isLong()) return s;
  size_t n = static_cast<size_t>(to.length);
  if (s.size() > n) {
    // With length 3, "ab" followed by four spaces has its last real byte at index 1 and is cut to
    // "ab ", while "abcd" has it at index 3 and raises.
    if (!truncateSilently) {
      // Trailing pad bytes past the length are not data.
      size_t keep = s.find_last_not_of(pad);
      if (keep == std::string::npos || keep < n)
        s.resize(n);
      else
        raise(kMsgTruncation, "String or binary data would be truncated.");
    } else {
      // Text is UTF-8: a cut keeps whole characters.
      s.resize(pad == ' ' ? utf8Prefix(s, n) : n);
    }
  }
  // Runs after the cut on purpose: keeping whole UTF-8 characters can leave fewer than n bytes,
  // and a fixed-length type needs them filled up again.
  if ((to.base == KesBase::Char || to.base == KesBase::Binary) && s.size() < n)
    s.append(n - s.size(), pad);
  return s;
}

// Takes up to maxDigits digits off the front of t and leaves the rest there. Fails when there is
// no digit. The count in digits includes leading zeros, which lets callers tell "0099" from "99".
bool readNumber(std::string_view& t, int64_t& v, int maxDigits, int* digits = nullptr) {
  size_t k = 0;
  v = 0;
  while (k < t.size() && k < static_cast<size_t>(maxDigits) && t[k] >= '0' && t[k] <= '9') {
    v = v * 10 + (t[k] - '0');
    ++k;
  }
  if (digits) *digits = static_cast<int>(k);
  t.remove_prefix(k);
  return k > 0;
}

// Parses "hh:mm[:ss[:mmm | .fff]][AM|PM]" into ticks of the day.
bool parseTime(std::string_view t, int64_t& ticks) {
  t = trim(t);
  // ms counts units of 1/10000 second, not milliseconds; both fraction forms below are brought to
  // that unit.
  int64_t h = 0, mi = 0, sec = 0, ms = 0;
  bool pm = false, am = false;
  // Accepts either nothing more or a closing AM/PM mark in any case. Any other remainder makes the
  // time invalid, so trailing text is never ignored.
  auto takeAmPm = [&]() {
    std::string_view r = trim(t);
    if (r.size() == 2 && (lowerAscii(r[1]) == 'm')) {
      if (lowerAscii(r[0]) == 'a') am = true;
      else if (lowerAscii(r[0]) == 'p') pm = true;
      else return false;
      t = {};
      return true;
    }
    return r.empty();
  };
  if (!readNumber(t, h, 2)) return false;
  // An hour without minutes is valid only with an AM/PM mark: "4PM" and "4 PM" pass, while a bare
  // "4" falls to the other branch and fails.
  if (!t.empty() && (lowerAscii(t[0]) == 'a' || lowerAscii(t[0]) == 'p' || t[0] == ' ')) {
    if (!takeAmPm()) return false;
  } else {
    if (t.empty() || t[0] != ':') return false;
    t.remove_prefix(1);
    if (!readNumber(t, mi, 2)) return false;
    if (!t.empty() && t[0] == ':') {
      t.remove_prefix(1);
      if (!readNumber(t, sec, 2)) return false;
      if (!t.empty() && (t[0] == ':' || t[0] == '.')) {
        bool fraction = t[0] == '.';
        t.remove_prefix(1);
        int digits = 0;
        int64_t f = 0;
        if (!readNumber(t, f, 9, &digits)) return false;
        // The separator decides the meaning: ".5" is half a second and becomes 5000, ":5" is five
        // milliseconds and becomes 50.
        if (fraction) {
          // A fraction of a second, kept to 1/10000 s for rounding to ticks.
          while (digits < 4) { f *= 10; ++digits; }
          while (digits > 4) { f /= 10; --digits; }
          ms = f;
        } else {
          ms = f * 10;  // whole milliseconds after a colon
        }
      }
    }
    if (!takeAmPm()) return false;
  }
  if (am || pm) {
    // On the 12-hour clock 12 stands for zero, so 12AM becomes hour 0 and 12PM hour 12. Hour 0 or
    // 13 with a mark is rejected.
    if (h < 1 || h > 12) return false;
    if (h == 12) h = 0;
    if (pm) h += 12;
  }
  if (h > 23 || mi > 59 || sec > 59) return false;
  // 1/10000 s -> 1/300 s, rounded to the nearest tick.
  int64_t tenThousandths = ((h * 60 + mi) * 60 + sec) * 10000 + ms;
  // Adding 50 before dividing rounds to the nearest tick: 0.123 s is 1230 units, (3690 + 50) / 100
  // = 37 ticks. 23:59:59.999 rounds up to 25920000 ticks, a full day, so parseDateTime then lands
  // on midnight of the following day.
  ticks = (tenThousandths * 3 + 50) / 100;
  return true;
}

// Compares only the first three letters, without regard to case, so "Feb" and "february" both give
// 2. Zero means no month.
int monthByName(std::string_view t) {
  if (t.size() < 3) return 0;
  for (int m = 0; m < 12; ++m)
    if (lowerAscii(t[0]) == lowerAscii(kMonths[m][0]) &&
        lowerAscii(t[1]) == lowerAscii(kMonths[m][1]) &&
        lowerAscii(t[2]) == lowerAscii(kMonths[m][2]))
      return m + 1;
  return 0;
}

// Checks a date against the calendar for years 1 to 9999, leap years included: 29 February exists
// in 2000 but not in 1900.
bool validDate(int64_t y, int64_t m, int64_t d) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
  int lim = kDays[m - 1];
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) lim = 29;
  return d <= lim;
}

} // namespace

// The table covers 0 to 38. A negative n gives 1, since the loop does not run.
int128 powerOfTen(int n) {
  if (n >= 0 && n <= 38) return kPowersOfTen.p[n];
  int128 r = 1;
  for (int i = 0; i < n; ++i) r *= 10;
  return r;
}

KesValue KesValue::integer(int64_t v) {
  KesValue r;
  r.kind = Kind::Int;
  r.i = v;
  return r;
}
KesValue KesValue::real(double v) {
  KesValue r;
  r.kind = Kind::Float;
  r.f = v;
  return r;
}
// v is the number times 10^scale, so 12.34 is passed as 1234 with scale 2. Nothing is checked
// against a precision here; convertValue does that.
KesValue KesValue::exact(int128 v, int scale) {
  KesValue r;
  r.kind = Kind::Exact;
  r.x = v;
  r.scale = scale;
  return r;
}
KesValue KesValue::text(std::string v) {
  KesValue r;
  r.kind = Kind::Text;
  r.s = std::move(v);
  return r;
}
KesValue KesValue::bytes(std::string v) {
  KesValue r;
  r.kind = Kind::Bytes;
  r.s = std::move(v);
  return r;
}
// Ticks share the field i with plain integers, so only the kind tells a datetime from a number.
KesValue KesValue::dateTime(int64_t ticks) {
  KesValue r;
  r.kind = Kind::DateTime;
  r.i = ticks;
  return r;
}

// Compares magnitudes: with 5 digits, 99999 and -99999 fit and 100000 does not.
bool fitsDigits(int128 v, int digits) {
  if (v < 0) v = -v;
  return v < powerOfTen(digits);
}

int128 rescale(int128 v, int fromScale, int toScale) {
  if (toScale == fromScale) return v;
  if (toScale < fromScale) return roundScale(v, fromScale, toScale);
  int128 f = powerOfTen(toScale - fromScale);
  int128 a = v < 0 ? -v : v;
  // Tests by division before multiplying, because the product itself could exceed 128 bits. Going
  // from scale 0 to 38, the quotient is 0, so any value but zero raises.
  if (a > kMax38 / f)
    raise(kMsgOverflow, "Arithmetic overflow during conversion to numeric.");
  return v * f;
}

// Counts days from 1900-01-01, which is day 0; earlier dates are negative. The work is done in
// 400-year eras of 146097 days. For 1900-01-01, y becomes 1899, era 4, yoe 299, doy 306 and doe
// 109513, and the sum comes to 0.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // The year is taken to start in March, so January and February belong to the year before and a
  // leap day falls at the very end.
  y -= m <= 2;
  // Rounds down for negative years too, which keeps yoe within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Days before the month, counted from March: March 0, April 155 / 5 = 31, May 308 / 5 = 61. The
  // -3 wraps in unsigned arithmetic and still yields m - 3.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 = days from 0000-03-01 to 1970-01-01; 25567 = 1900-01-01 to 1970-01-01.
  return era * 146097 + static_cast<int64_t>(doe) - 719468 + 25567;
}

// The inverse of daysFromCivil; both must keep the same epoch constants and the same March-based
// year.
void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468 - 25567;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing, so the last day of a leap cycle stays in its own
  // year: day 1460 gives 1459 / 365 = 3, not 4.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts from March, so 0 is March, 9 is December, and 10 and 11 are January and February,
  // for which the next line moves the year on by one.
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// Tries the accepted forms in turn: time alone, month name first, then all-digit dates told apart
// by the length of the first number. ticks is written only on success. The range of a particular
// datetime type is not tested here but in convertValue.
bool parseDateTime(std::string_view text, int64_t& ticks) {
  std::string_view t = trim(text);
  if (t.empty()) return false;
  // These defaults stand when the text has a time only, so "4PM" means 1900-01-01 16:00.
  int64_t y = 1900, m = 1, d = 1;
  int64_t timeTicks = 0;
  // Time only.
  size_t colon = t.find(':');
  bool dateFirst = true;
  // A colon at index 1 or 2 can only follow an hour, as in "4:05" or "10:30"; in a text with a
  // date the colon comes later.
  if (colon != std::string_view::npos && colon <= 2) dateFirst = false;
  // "4PM", "10 AM": an hour of the 12-hour clock alone.
  size_t hourDigits = 0;
  while (hourDigits < t.size() && hourDigits < 3 && t[hourDigits] >= '0' && t[hourDigits] <= '9') ++hourDigits;
  if (hourDigits >= 1 && hourDigits <= 2) {
    std::string_view rest = trim(t.substr(hourDigits));
    if (rest.size() == 2 && (lowerAscii(rest[0]) == 'a' || lowerAscii(rest[0]) == 'p') &&
        lowerAscii(rest[1]) == 'm')
      dateFirst = false;
  }
  if (!dateFirst) {
    if (!parseTime(t, timeTicks)) return false;
  } else if (monthByName(t) != 0) {
    // "Mon dd yyyy [time]"
    m = monthByName(t);
    // Skips the rest of the month's word up to the first space, so full month names work as well
    // as short ones.
    size_t sp = t.find(' ');
    if (sp == std::string_view::npos) return false;
    t = trim(t.substr(sp));
    if (!readNumber(t, d, 2)) return false;
    t = trim(t);
    if (!readNumber(t, y, 4)) return false;
    t = trim(t);
    if (!t.empty() && !parseTime(t, timeTicks)) return false;
  } else {
    int digits = 0;
    std::string_view start = t;
    int64_t first = 0;
    if (!readNumber(t, first, 8, &digits)) return false;
    // Eight digits are yyyymmdd: 20010203 splits into 2001, 2 and 3. The character after them must
    // end the date, or the text is refused.
    if (digits == 8 && (t.empty() || t[0] == ' ' || t[0] == 'T')) {
      y = first / 10000;
      m = (first / 100) % 100;
      d = first % 100;
    } else if (digits == 4 && !t.empty() && (t[0] == '-' || t[0] == '/' || t[0] == '.')) {
      // The second separator must equal the first, so "2001-02/03" fails.
      char sep = t[0];
      y = first;
      t.remove_prefix(1);
      if (!readNumber(t, m, 2)) return false;
      if (t.empty() || t[0] != sep) return false;
      t.remove_prefix(1);
      if (!readNumber(t, d, 2)) return false;
    } else if (digits <= 2 && !t.empty() && (t[0] == '/' || t[0] == '-' || t[0] == '.')) {
      // mdy, the server's default date order.
      char sep = t[0];
      m = first;
      t.remove_prefix(1);
      if (!readNumber(t, d, 2)) return false;
      if (t.empty() || t[0] != sep) return false;
      t.remove_prefix(1);
      int yd = 0;
      if (!readNumber(t, y, 4, &yd)) return false;
      // Two-digit years pivot at 50: 49 becomes 2049 and 50 becomes 1950. A year written with any
      // other number of digits is taken as it stands.
      if (yd == 2) y += y < 50 ? 2000 : 1900;
    } else {
      (void)start;
      return false;
    }
    if (!t.empty() && t[0] == 'T') t.remove_prefix(1);
    t = trim(t);
    if (!t.empty() && !parseTime(t, timeTicks)) return false;
  }
  // Up to here the parts are just digits; this is where 2001-02-30 is turned away, before the
  // casts to unsigned.
  if (!validDate(y, m, d)) return false;
  ticks = daysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)) * kTicksPerDay +
          timeTicks;
  return true;
}

std::string dateTimeToText(int64_t ticks) {
  // Rounds the day down for ticks before 1900, so rest is never negative. One tick before the
  // epoch gives day -1 and a rest of kTicksPerDay - 1, the last moment of 1899-12-31.
  int64_t days = ticks >= 0 ? ticks / kTicksPerDay : -((-ticks + kTicksPerDay - 1) / kTicksPerDay);
  int64_t rest = ticks - days * kTicksPerDay;
  int64_t y;
  unsigned m, d;
  civilFromDays(days, y, m, d);
  // Seconds are dropped, not rounded.
  int64_t minutes = rest / (300 * 60);
  int64_t h = minutes / 60, mi = minutes % 60;
  bool pm = h >= 12;
  int64_t h12 = h % 12 == 0 ? 12 : h % 12;
  std::string out = kMonths[m - 1];
  // Day and hour are padded to two places, as in "Feb  3 2001  4:05PM", which keeps columns
  // aligned.
  out += d < 10 ? "  " : " ";
  out += std::to_string(d) + " " + std::to_string(y) + " ";
  if (h12 < 10) out += ' ';
  out += std::to_string(h12) + ":" + (mi < 10 ? "0" : "") + std::to_string(mi) +
         (pm ? "PM" : "AM");
  return out;
}

// Lists the styles dateTimeToStyle has a form for. That function does not reject others but falls
// back to the default text, so a caller wanting an error must ask here first.
bool validDateStyle(int64_t style) {
  switch (style) {
    case 0: case 100: case 1: case 101: case 2: case 102: case 3: case 103: case 4: case 104:
    case 5: case 105: case 8: case 108: case 9: case 109: case 10: case 110: case 11: case 111:
    case 12: case 112: return true;
    default: return false;
  }
}

std::string dateTimeToStyle(int64_t ticks, int style) {
  if (style == 0 || style == 100) return dateTimeToText(ticks);
  int64_t days = ticks >= 0 ? ticks / kTicksPerDay : -((-ticks + kTicksPerDay - 1) / kTicksPerDay);
  int64_t rest = ticks - days * kTicksPerDay;
  int64_t y;
  unsigned m, d;
  civilFromDays(days, y, m, d);
  int64_t secs = rest / 300;
  // Rounds ticks to milliseconds: tick 1 gives 11 / 3 = 3, tick 2 gives 21 / 3 = 7, and tick 299
  // gives 997, so the result stays below 1000.
  int64_t ms = (rest % 300 * 10 + 1) / 3;
  auto digits = [](int64_t v, int n) {
    std::string t = std::to_string(v);
    // Pads with zeros on the left to n places; a longer number is left whole.
    return std::string(t.size() < static_cast<size_t>(n) ? static_cast<size_t>(n) - t.size() : 0, '0') + t;
  };
  // Adding 100 to a style selects the four-digit year: 3 February 2001 is 02/03/01 in style 1 and
  // 02/03/2001 in style 101.
  bool century = style >= 100;
  std::string yy = century ? digits(y, 4) : digits(y % 100, 2);
  std::string mm = digits(m, 2), dd = digits(d, 2);
  std::string hms = digits(secs / 3600, 2) + ":" + digits(secs / 60 % 60, 2) + ":" + digits(secs % 60, 2);
  switch (style % 100) {
    case 1: return mm + "/" + dd + "/" + yy;
    case 2: return yy + "." + mm + "." + dd;
    case 3: return dd + "/" + mm + "/" + yy;
    case 4: return dd + "." + mm + "." + yy;
    case 5: return dd + "-" + mm + "-" + yy;
    case 8: return hms;
    case 9: {
      // The default form with seconds and milliseconds: "Feb  3 2001  4:05:06:123PM".
      std::string text = dateTimeToText(ticks);
      // The default text ends in AM or PM, so seconds and milliseconds go in just before the last
      // two characters.
      return text.substr(0, text.size() - 2) + ":" + digits(secs % 60, 2) + ":" + digits(ms, 3) +
             text.substr(text.size() - 2);
    }
    case 10: return mm + "-" + dd + "-" + yy;
    case 11: return yy + "/" + mm + "/" + dd;
    case 12: return yy + mm + dd;
    default: return dateTimeToText(ticks);
  }
}

// Produces a fixed 23 characters such as "2001-02-03 16:05:06.123". Milliseconds reflect the tick,
// so a parsed .123 is kept as 37 ticks and prints as 371 / 3 = 123.
std::string dateTimeToIso(int64_t ticks) {
  int64_t days = ticks >= 0 ? ticks / kTicksPerDay : -((-ticks + kTicksPerDay - 1) / kTicksPerDay);
  int64_t rest = ticks - days * kTicksPerDay;
  int64_t y;
  unsigned m, d;
  civilFromDays(days, y, m, d);
  int64_t secs = rest / 300, t = rest % 300;
  int64_t ms = (t * 10 + 1) / 3;  // 1/300 s to milliseconds, rounded: 0, 3, 7
  char buf[40];
  auto two = [](char* p, int64_t v) { p[0] = static_cast<char>('0' + v / 10); p[1] = static_cast<char>('0' + v % 10); };
  // Each digit is placed by hand at a fixed offset, which holds only for years of at most four
  // digits.
  buf[0] = static_cast<char>('0' + y / 1000);
  buf[1] = static_cast<char>('0' + (y / 100) % 10);
  buf[2] = static_cast<char>('0' + (y / 10) % 10);
  buf[3] = static_cast<char>('0' + y % 10);
  buf[4] = '-';
  two(buf + 5, m);
  buf[7] = '-';
  two(buf + 8, d);
  buf[10] = ' ';
  two(buf + 11, secs / 3600);
  buf[13] = ':';
  two(buf + 14, (secs / 60) % 60);
  buf[16] = ':';
  two(buf + 17, secs % 60);
  buf[19] = '.';
  buf[20] = static_cast<char>('0' + ms / 100);
  buf[21] = static_cast<char>('0' + (ms / 10) % 10);
  buf[22] = static_cast<char>('0' + ms % 10);
  return std::string(buf, 23);
}

std::string exactToText(int128 v, int scale) {
  bool neg = v < 0;
  // Negating the smallest 128-bit value would overflow, so it adds one first, negates, and adds
  // the one back in unsigned arithmetic.
  unsigned __int128 a = neg ? static_cast<unsigned __int128>(-(v + 1)) + 1
                            : static_cast<unsigned __int128>(v);
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(a % 10)));
    a /= 10;
  } while (a != 0);
  if (scale > 0) {
    while (digits.size() <= static_cast<size_t>(scale)) digits.insert(digits.begin(), '0');
    // The zeros added above ensure a digit before the point: 5 at scale 2 becomes "005" and then
    // "0.05".
    digits.insert(digits.end() - scale, '.');
  }
  return neg ? "-" + digits : digits;
}

std::string floatToText(double v, bool single) {
  char buf[64];
  // to_chars without a format gives the shortest text that reads back as the same number. A real
  // has to be narrowed first, or the extra digits of its double form would show.
  std::to_chars_result r = single ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v))
                                  : std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Reads sign, optional $, and digits with at most one point; the scale is the number of digits
// after it, so "-12.50" gives -1250 and scale 2. Exponents are refused, which leaves "1e5" to
// parseFloat.
bool parseExact(std::string_view text, int128& value, int& scale) {
  std::string_view t = trim(text);
  bool neg = false;
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
    neg = t[0] == '-';
    t.remove_prefix(1);
  }
  if (!t.empty() && t[0] == '$') t.remove_prefix(1);
  int128 v = 0;
  int digits = 0, sc = 0;
  bool dot = false, any = false;
  for (char c : t) {
    if (c == '.' && !dot) {
      dot = true;
      continue;
    }
    if (c < '0' || c > '9') return false;
    any = true;
    // Leading zeros do not use up the 38 digits. Zeros after the point must be counted, since they
    // set the scale: "0.05" has to end as 5 with scale 2.
    if (digits == 0 && c == '0' && !dot) continue;
    if (digits >= 38) return false;
    v = v * 10 + (c - '0');
    ++digits;
    if (dot) ++sc;
  }
  // Catches texts without a digit, such as "", "-" or ".".
  if (!any) return false;
  value = neg ? -v : v;
  scale = sc;
  return true;
}

bool parseFloat(std::string_view text, double& value) {
  std::string_view t = trim(text);
  // from_chars does not accept a leading plus sign.
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  if (t.empty()) return false;
  auto r = std::from_chars(t.data(), t.data() + t.size(), value);
  // The whole text must be used up, so "1.5x" fails. from_chars also reads "inf" and "nan";
  // convertValue turns those into an overflow.
  return r.ec == std::errc() && r.ptr == t.data() + t.size();
}

KesType typeOfValue(const KesValue& v) {
  switch (v.kind) {
    case KesValue::Kind::Null: {
      // A null carries no type of its own and is described as a nullable int.
      KesType t = KesType::of(KesBase::Int);
      t.nullable = true;
      return t;
    }
    case KesValue::Kind::Int: return KesType::of(KesBase::Int);
    case KesValue::Kind::Float: return KesType::of(KesBase::Float);
    case KesValue::Kind::Exact: {
      int p = 1;
      int128 a = v.x < 0 ? -v.x : v.x;
      while (p < 38 && a >= powerOfTen(p)) ++p;
      // Precision may not be smaller than scale: 0.05 is 5 with scale 2, one digit, and becomes
      // numeric(2,2).
      if (p < v.scale) p = v.scale;
      if (p == 0) p = 1;
      return KesType::exact(KesBase::Numeric, p, v.scale);
    }
    case KesValue::Kind::Text:
      // An empty text still gets length 1, so no type of length zero arises.
      return KesType::character(KesBase::VarChar,
                                static_cast<int32_t>(v.s.empty() ? 1 : v.s.size()));
    case KesValue::Kind::Bytes:
      return KesType::character(KesBase::VarBinary,
                                static_cast<int32_t>(v.s.empty() ? 1 : v.s.size()));
    case KesValue::Kind::DateTime: return KesType::of(KesBase::DateTime);
  }
  return KesType::of(KesBase::Int);
}

// Chooses by target family first, then by the kind of the value. The source type matters only for
// details the value does not carry: money's two printed decimals, real's shorter text, the byte
// width of an integer, and the names in messages.
KesValue convertValue(const KesValue& v, const KesType& from, const KesType& to,
                      bool truncateSilently) {
  // Null passes before any rule on allowed pairs, so a null converts to every type.
  if (v.isNull()) return v;
  using K = KesValue::Kind;
  // Exact targets: integers, bit, money, numerics.
  if (to.isExact()) {
    int ts = to.exactScale();
    int128 x = 0;
    switch (v.kind) {
      case K::Int: x = rescale(v.i, 0, ts); break;
      case K::Exact:
        // Integer targets cut the fraction while other exact targets round: 2.9 to int is 2, but
        // 2.345 to scale 2 is 2.35.
        x = to.isInteger() ? truncScale(v.x, v.scale, 0) : roundScale(v.x, v.scale, ts);
        break;
      case K::Float: {
        double d = to.isInteger() ? std::trunc(v.f) : v.f;
        if (!doubleToExact(d, ts, x)) overflow(to);
        break;
      }
      case K::Text: {
        int sc = 0;
        int128 parsed = 0;
        double dv = 0;
        // The exact parser goes first because it keeps up to 38 digits, where a double would lose
        // them. Only what it refuses, such as an exponent, is read as a float.
        if (parseExact(v.s, parsed, sc)) {
          // An integer type takes the text of an integer only ('2.5' is no int).
          if (to.isInteger() && sc > 0) badConversion(v.s, to);
          x = to.isInteger() ? parsed : roundScale(parsed, sc, ts);
        } else if (!to.isInteger() && parseFloat(v.s, dv)) {
          if (!doubleToExact(to.isInteger() ? std::trunc(dv) : dv, ts, x)) overflow(to);
        } else {
          badConversion(v.s, to);
        }
        break;
      }
      case K::Bytes: {
        if (!to.isInteger()) notAllowed(from, to);
        int64_t n = 0;
        // The first byte is the most significant, so 01 02 gives 258, matching bytesOfInteger.
        for (unsigned char c : v.s) n = (n << 8) | c;
        x = n;
        break;
      }
      case K::DateTime: notAllowed(from, to);
      case K::Null: break;
    }
    // Has to precede the range check: any nonzero value becomes 1, so 500 is no overflow. The
    // fraction is already gone by now, so an exact 0.5 becomes 0.
    if (to.base == KesBase::Bit) return KesValue::integer(x != 0 ? 1 : 0);
    checkExactRange(x, to);
    if (to.isInteger()) return KesValue::integer(static_cast<int64_t>(x));
    return KesValue::exact(x, ts);
  }
  if (to.isApproximate()) {
    double d = 0;
    switch (v.kind) {
      case K::Int: d = static_cast<double>(v.i); break;
      case K::Exact: d = exactToDouble(v.x, v.scale); break;
      case K::Float: d = v.f; break;
      case K::Text:
        // Here the float parser leads, and the exact one serves as fallback for texts like
        // "$12.50".
        if (!parseFloat(v.s, d)) {
          int128 e;
          int sc;
          if (!parseExact(v.s, e, sc)) badConversion(v.s, to);
          d = exactToDouble(e, sc);
        }
        break;
      default: notAllowed(from, to);
    }
    if (!std::isfinite(d)) overflow(to);
    if (to.base == KesBase::Real) {
      // The bound is the largest finite float. It is tested before the cast, which is undefined
      // for values beyond it.
      if (std::fabs(d) > 3.4028234663852886e38) overflow(to);
      // Passing through float drops the digits a real cannot hold, so the value equals what a real
      // would give back.
      d = static_cast<double>(static_cast<float>(d));
    }
    return KesValue::real(d);
  }
  if (to.isCharacter()) {
    std::string s;
    switch (v.kind) {
      case K::Int: s = std::to_string(v.i); break;
      case K::Exact:
        // Money has four decimals but prints two, rounded: 12.3456 becomes "12.35".
        s = from.isMoney() ? exactToText(roundScale(v.x, v.scale, 2), 2)
                           : exactToText(v.x, v.scale);
        break;
      case K::Float: s = floatToText(v.f, from.base == KesBase::Real); break;
      case K::Text:
      case K::Bytes: s = v.s; break;
      case K::DateTime: s = dateTimeToText(v.i); break;
      case K::Null: break;
    }
    // Applies even when silent truncation is asked for: 12345 into char(3) raises instead of
    // giving "123". Datetimes are exempt and go through the usual fitting.
    if (v.kind != K::Text && v.kind != K::Bytes && !to.isLong() &&
        s.size() > static_cast<size_t>(to.length) && v.kind != K::DateTime) {
      // A number that does not fit its text is an overflow, not a cut.
      overflow(to);
    }
    return KesValue::text(fitCharacter(std::move(s), to, truncateSilently, ' '));
  }
  if (to.isBinary()) {
    std::string b;
    switch (v.kind) {
      case K::Text:
      case K::Bytes: b = v.s; break;
      // The width comes from the source type: a smallint 258 gives 01 02, and a longer binary
      // target is then filled with zeros on the right.
      case K::Int: b = bytesOfInteger(v.i, sizeOfInteger(from)); break;
      default: notAllowed(from, to);
    }
    // A timestamp keeps its bytes as given, without cutting or padding.
    if (to.base == KesBase::Timestamp) return KesValue::bytes(b);
    return KesValue::bytes(fitCharacter(std::move(b), to, truncateSilently, '\0'));
  }
  if (to.isDateTime()) {
    int64_t ticks = 0;
    switch (v.kind) {
      case K::DateTime: ticks = v.i; break;
      case K::Text:
        if (!parseDateTime(v.s, ticks)) badConversion(v.s, to);
        break;
      default: notAllowed(from, to);
    }
    int64_t lastDay = to.base == KesBase::DateTime ? kLastDateTimeDay : kLastSmallDateTimeDay;
    int64_t firstDay = to.base == KesBase::DateTime ? kFirstDateTimeDay : 0;
    if (to.base == KesBase::SmallDateTime) {
      // Nearest minute: 29.998 s (tick 8999) rounds down, 30 s up.
      constexpr int64_t kMinute = 300 * 60;
      ticks = (ticks + kMinute / 2) / kMinute * kMinute;
      if (ticks < 0) overflow(to);
    }
    // Comes after the rounding to minutes, so a smalldatetime that rounds past the end of its last
    // day overflows too. The last day itself is allowed in full.
    if (ticks < firstDay * kTicksPerDay || ticks >= (lastDay + 1) * kTicksPerDay) overflow(to);
    return KesValue::dateTime(ticks);
  }
  notAllowed(from, to);
}

// Flipping the sign bit and writing the high byte first makes SQLite's bytewise blob comparison
// agree with numeric order: -1 starts with 7F, 0 is 80 followed by zeros, and 1 ends in 01.
std::string wideEncode(int128 v) {
  unsigned __int128 u = static_cast<unsigned __int128>(v) ^ (static_cast<unsigned __int128>(1) << 127);
  std::string b(16, '\0');
  for (int k = 15; k >= 0; --k) {
    b[static_cast<size_t>(k)] = static_cast<char>(static_cast<unsigned>(u & 0xFF));
    u >>= 8;
  }
  return b;
}

int128 wideDecode(std::string_view bytes) {
  // Any length but 16 is read as zero instead of raising.
  if (bytes.size() != 16) return 0;
  unsigned __int128 u = 0;
  for (unsigned char c : bytes) u = (u << 8) | c;
  u ^= static_cast<unsigned __int128>(1) << 127;
  return static_cast<int128>(u);
}

namespace {

// The integer a value of an Integer-stored type is kept as.
int64_t storageInteger(const KesValue& v, const KesType& t) {
  // A smalldatetime is kept in whole minutes of 18000 ticks. convertValue has already rounded it,
  // so the division loses nothing.
  if (t.isDateTime()) return t.base == KesBase::SmallDateTime ? v.i / (300 * 60) : v.i;
  // The scale is not stored, so v must already be at the scale of t: 12.50 in a scale 2 column is
  // kept as 1250. The cast fits because numerics over 18 digits use the wide form.
  if (v.kind == KesValue::Kind::Exact) return static_cast<int64_t>(v.x);
  return v.i;
}

// Undoes storageInteger, taking unit and scale from the type; the two must change together.
KesValue valueFromInteger(int64_t n, const KesType& t) {
  if (t.base == KesBase::DateTime) return KesValue::dateTime(n);
  if (t.base == KesBase::SmallDateTime) return KesValue::dateTime(n * 300 * 60);
  if (t.isMoney() || t.isNumeric()) return KesValue::exact(n, t.exactScale());
  return KesValue::integer(n);
}

} // namespace

// The type, not the kind of v, decides which field is read, so a value of another kind would bind
// an unrelated field.
void bindStorage(sqlite3_stmt* stmt, int index, const KesValue& v, const KesType& t) {
  if (v.isNull()) {
    sqlite3_bind_null(stmt, index);
    return;
  }
  switch (t.storage()) {
    case KesStorage::Integer: sqlite3_bind_int64(stmt, index, storageInteger(v, t)); break;
    case KesStorage::Real: sqlite3_bind_double(stmt, index, v.f); break;
    case KesStorage::Text:
      sqlite3_bind_text(stmt, index, v.s.data(), static_cast<int>(v.s.size()), SQLITE_TRANSIENT);
      break;
    case KesStorage::Blob:
      sqlite3_bind_blob(stmt, index, v.s.data(), static_cast<int>(v.s.size()), SQLITE_TRANSIENT);
      break;
    case KesStorage::WideExact: {
      std::string b = wideEncode(v.x);
      // b dies at the end of this block, so SQLite must make its own copy, which SQLITE_TRANSIENT
      // requests.
      sqlite3_bind_blob(stmt, index, b.data(), 16, SQLITE_TRANSIENT);
      break;
    }
  }
}

// The counterpart of bindStorage for results of SQL functions. Both must produce the same form, or
// computed values would not compare with stored ones.
void resultStorage(sqlite3_context* ctx, const KesValue& v, const KesType& t) {
  if (v.isNull()) {
    sqlite3_result_null(ctx);
    return;
  }
  switch (t.storage()) {
    case KesStorage::Integer: sqlite3_result_int64(ctx, storageInteger(v, t)); break;
    case KesStorage::Real: sqlite3_result_double(ctx, v.f); break;
    case KesStorage::Text:
      sqlite3_result_text(ctx, v.s.data(), static_cast<int>(v.s.size()), SQLITE_TRANSIENT);
      break;
    case KesStorage::Blob:
      sqlite3_result_blob(ctx, v.s.data(), static_cast<int>(v.s.size()), SQLITE_TRANSIENT);
      break;
    case KesStorage::WideExact: {
      std::string b = wideEncode(v.x);
      sqlite3_result_blob(ctx, b.data(), 16, SQLITE_TRANSIENT);
      break;
    }
  }
}

// Looks at the type SQLite actually delivers as well as the declared one, since an expression may
// yield a float or integer where the column form differs.
KesValue readStorage(sqlite3_value* sv, const KesType& t) {
  int st = sqlite3_value_type(sv);
  if (st == SQLITE_NULL) return KesValue::null();
  switch (t.storage()) {
    case KesStorage::Integer:
      if (st == SQLITE_FLOAT) {
        // An approximate result where an exact one was typed: keep the value.
        double d = sqlite3_value_double(sv);
        // Integers cut the fraction; for the others d is already in scaled units and is rounded,
        // so 1234.6 for money becomes 1235, that is 0.1235.
        if (t.isInteger()) return KesValue::integer(static_cast<int64_t>(d));
        return valueFromInteger(static_cast<int64_t>(std::llround(d)), t);
      }
      return valueFromInteger(sqlite3_value_int64(sv), t);
    case KesStorage::Real: return KesValue::real(sqlite3_value_double(sv));
    case KesStorage::Text: {
      // The text call must come before the byte count: it may convert the value, and the count
      // then refers to the converted text.
      const unsigned char* p = sqlite3_value_text(sv);
      return KesValue::text(std::string(reinterpret_cast<const char*>(p),
                                        static_cast<size_t>(sqlite3_value_bytes(sv))));
    }
    case KesStorage::Blob: {
      const void* p = sqlite3_value_blob(sv);
      int n = sqlite3_value_bytes(sv);
      // SQLite returns a null pointer for an empty blob, and a string must not be built from that.
      return KesValue::bytes(p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n))
                               : std::string());
    }
    case KesStorage::WideExact: {
      // A plain integer is taken as already scaled: 1250 at scale 2 is 12.50.
      if (st == SQLITE_INTEGER) return KesValue::exact(sqlite3_value_int64(sv), t.scale);
      const void* p = sqlite3_value_blob(sv);
      int n = sqlite3_value_bytes(sv);
      return KesValue::exact(
          wideDecode(std::string_view(static_cast<const char*>(p), static_cast<size_t>(n))),
          t.scale);
    }
  }
  return KesValue::null();
}

KesValue readColumn(sqlite3_stmt* stmt, int column, const KesType& t) {
  return readStorage(sqlite3_column_value(stmt, column), t);
}

// Gives the same result as readColumn but reuses the string buffer already in out, which saves an
// allocation per row when one value is refilled again and again.
void readColumnInto(sqlite3_stmt* stmt, int column, const KesType& t, KesValue& out) {
  sqlite3_value* sv = sqlite3_column_value(stmt, column);
  const KesStorage storage = t.storage();
  if ((storage == KesStorage::Text || storage == KesStorage::Blob) && sqlite3_value_type(sv) != SQLITE_NULL) {
    const char* p = storage == KesStorage::Text ? reinterpret_cast<const char*>(sqlite3_value_text(sv))
                                                : static_cast<const char*>(sqlite3_value_blob(sv));
    const size_t n = p ? static_cast<size_t>(sqlite3_value_bytes(sv)) : 0;
    // The buffer is moved aside so that resetting out clears every other field left from the
    // previous row without freeing it.
    std::string text = std::move(out.s);
    text.assign(p ? p : "", n);
    out = KesValue();
    out.kind = storage == KesStorage::Text ? KesValue::Kind::Text : KesValue::Kind::Bytes;
    out.s = std::move(text);
    return;
  }
  out = readStorage(sv, t);
}

} // namespace kes
