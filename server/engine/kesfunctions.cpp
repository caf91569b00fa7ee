/*
 * Supplies the SQL functions through which SQLite computes with the dialect's own types. SQLite
 * values carry no dialect type, so calls pass type tags as integers: a typical function turns tags
 * into KesType, reads operands with readStorage, computes on KesValue, converts to the result type
 * and writes with resultStorage. arithmeticValue and concatValue hold the operator rules, shared
 * by the one-operator function, the chain function and outside callers of chainStep. Errors are
 * thrown as KesError and turned into SQLite errors by guarded. registerFunctions must run on a
 * connection before its SQL uses these names; distinctAggregate adds further aggregates on demand.
 */
#include "server/engine/kesfunctions.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <string_view>
#include <string>
#include <vector>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <random>

#include "server/engine/kesdates.h"
#include "server/engine/kesmessage.h"
#include "server/engine/kestext.h"
#include "server/engine/kessqlite.h"
#include "server/engine/kesvalue.h"

namespace kes {

namespace {

// The tag is the integer form of a whole type, which KesType::fromTag unpacks.
KesType tagArg(sqlite3_value* v) { return KesType::fromTag(sqlite3_value_int64(v)); }

// Runs body and reports a KesError as the function's error.
template <typename F>
void guarded(sqlite3_context* ctx, F&& body) {
  // SQLite calls these functions from C, so no exception may leave them. A KesError keeps its
  // number and text, while a standard exception such as bad_alloc is reported as 999. A return
  // inside body ends only the lambda.
  try {
    body();
  } catch (const KesError& e) {
    functionError(ctx, e.number(), e.text());
  } catch (const std::exception& e) {
    functionError(ctx, 999, e.what());
  }
}

[[noreturn]] void arithmeticOverflow(const KesType& t) {
  raise(kMsgOverflow, "Arithmetic overflow error for type " + t.name() + ".");
}

// kes_conv(value, fromTag, toTag, store)
void fnConv(sqlite3_context* ctx, int, sqlite3_value** argv) {
  guarded(ctx, [&] {
    KesType from = tagArg(argv[1]), to = tagArg(argv[2]);
    // convertValue takes the opposite sense of this flag, hence the negation in the call below.
    bool store = sqlite3_value_int(argv[3]) != 0;
    KesValue v = readStorage(argv[0], from);
    resultStorage(ctx, convertValue(v, from, to, !store), to);
  });
}

// An operand of exact arithmetic: value and scale.
struct Exact {
  // The number meant is x / 10^scale, so 12.50 is x = 1250 with scale 2.
  int128 x;
  int scale;
};

// A value not held as Exact is taken from its integer field at scale 0. NULLs must be ruled out
// before, as arithmeticValue and fnNum do.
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

// Products of two 38-digit values need up to 76 digits: a 256-bit
// magnitude of four 64-bit limbs, least significant first.
using u128 = unsigned __int128;
struct Wide {
  uint64_t w[4] = {0, 0, 0, 0};
};

// Schoolbook multiplication on two 64-bit halves of each operand, giving the full product with
// nothing lost.
Wide wideProduct(u128 a, u128 b) {
  const uint64_t x[2] = {static_cast<uint64_t>(a), static_cast<uint64_t>(a >> 64)};
  const uint64_t y[2] = {static_cast<uint64_t>(b), static_cast<uint64_t>(b >> 64)};
  Wide r;
  for (int i = 0; i < 2; ++i) {
    u128 carry = 0;
    for (int j = 0; j < 2; ++j) {
      // This sum cannot overflow 128 bits: (2^64-1)^2 plus two terms of at most 2^64-1 is exactly
      // 2^128-1.
      u128 t = static_cast<u128>(x[i]) * y[j] + r.w[i + j] + carry;
      r.w[i + j] = static_cast<uint64_t>(t);
      carry = t >> 64;
    }
    // Plain assignment is enough, because no earlier round has written this limb: the first round
    // sets limb 2 and the second sets limb 3.
    r.w[i + 2] = static_cast<uint64_t>(carry);
  }
  return r;
}

// v / d, leaving the remainder in rem (d below 2^127).
Wide wideDivide(const Wide& v, u128 d, u128& rem) {
  Wide q;
  rem = 0;
  // Binary long division from the top bit down. Before each shift rem is below d, and d is below
  // 2^127, so doubling rem and adding a bit still fits in 128 bits; a larger d would lose the top
  // bit.
  for (int bit = 255; bit >= 0; --bit) {
    rem = (rem << 1) | ((v.w[bit / 64] >> (bit % 64)) & 1);
    if (rem >= d) {
      rem -= d;
      q.w[bit / 64] |= uint64_t{1} << (bit % 64);
    }
  }
  return q;
}

// v as a 128-bit magnitude below 2^127; false when it is larger.
bool wideToMagnitude(const Wide& v, u128& out) {
  // The two upper limbs and bit 127 must be clear, so that the caller can cast the result to a
  // signed int128 and negate it.
  if (v.w[2] || v.w[3] || (v.w[1] >> 63)) return false;
  out = (static_cast<u128>(v.w[1]) << 64) | v.w[0];
  return true;
}

// Adding 1 before negating and again afterwards avoids overflow for the smallest int128, whose
// positive counterpart does not exist in the signed type.
u128 magnitude(int128 v) { return v < 0 ? static_cast<u128>(-(v + 1)) + 1 : static_cast<u128>(v); }

} // namespace

// Applies one operator and delivers the result in type tr. Operators are 1 add, 2 subtract, 3
// multiply, 4 divide, 5 modulo, 6 and, 7 or, 8 exclusive or, plus kOpNegate. An approximate tr
// computes in double; otherwise the work is done on scaled 128-bit integers. Each exact case
// leaves an unscaled r and its scale, which the end of the function converts to tr.
KesValue arithmeticValue(int op, const KesValue& a, const KesValue& b, const KesType& tr) {
  // NULL in either operand gives NULL, even for a division by zero. Negation looks at a alone.
  if (a.isNull() || (op != kOpNegate && b.isNull())) return KesValue::null();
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
      case kOpNegate: r = -x; break;
      default: raise(kMsgConversion, "Invalid operator for data type float.");
    }
    // Infinity or NaN from any operator above becomes an overflow error, so a float result is
    // always finite.
    if (!std::isfinite(r)) arithmeticOverflow(tr);
    return KesValue::real(r);
  }
  Exact x = toExact(a), y = toExact(b);
  int128 r = 0;
  int scale = 0;
  switch (op) {
    case 1:
    case 2:
    case 5: {
      // Both operands are brought to the larger scale, so their integers count the same unit: 1.5
      // + 0.25 becomes 150 + 25 = 175 at scale 2. Modulo works the same way: 7.5 % 2 is 75 % 20 =
      // 15 at scale 1, or 1.5. Its sign follows the dividend, as % does in C++.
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
    case 3: {
      // The whole product, then cut to the result's scale plus the digit
      // that rounds it: wide operands multiply exactly.
      scale = x.scale + y.scale;
      int want = tr.isInteger() ? 0 : tr.exactScale() + 1;
      // The common case: the product fits in 128 bits and its scale in 38 digits, so it stays
      // exact and the conversion at the end does the cutting. Otherwise the product is computed
      // again in 256 bits, since r is then of no use.
      if (!__builtin_mul_overflow(x.x, y.x, &r) && scale <= 38) break;
      Wide p = wideProduct(magnitude(x.x), magnitude(y.x));
      u128 rem;
      // Drops surplus decimals in divisions by at most 10^18. With scales 20 and 20 and a result
      // scale of 6, want is 7 and the scale goes 40, 22, 7. These divisions truncate; the one
      // digit kept beyond the result's scale lets the final conversion round.
      for (; scale > want; scale -= std::min(scale - want, 18)) p = wideDivide(p, static_cast<u128>(powerOfTen(std::min(scale - want, 18))), rem);
      u128 m;
      if (!wideToMagnitude(p, m)) arithmeticOverflow(tr);
      // The wide path works on magnitudes, so the sign is put back here: negative when exactly one
      // operand is negative.
      r = (x.x < 0) != (y.x < 0) ? -static_cast<int128>(m) : static_cast<int128>(m);
      break;
    }
    case 4: {
      if (y.x == 0) raise(kMsgDivideByZero, "Divide by zero error encountered.");
      // a / b at the result's scale (plus one digit for rounding).
      int want = tr.exactScale() + (tr.isInteger() ? 0 : 1);
      // x.x / y.x alone has scale x.scale - y.scale, so the dividend is multiplied by 10^shift to
      // reach want. For 10 / 4.00 with a result scale of 3, want is 4 and shift is 4 - 0 + 2 = 6:
      // 10000000 / 400 = 25000, which is 2.5000.
      int shift = want - x.scale + y.scale;
      int128 num = x.x;
      scale = want;
      // A negative shift means the dividend has more decimals than needed, so digits are cut off
      // before dividing.
      if (shift < 0) {
        num /= powerOfTen(-shift);
      } else if (__builtin_mul_overflow(num, powerOfTen(shift), &num)) {
        // The scaled dividend is wider than 128 bits: long division, a
        // decimal digit at a time.
        u128 d = magnitude(y.x), rem = magnitude(x.x) % d;
        int128 q = static_cast<int128>(magnitude(x.x) / d);
        for (int k = 0; k < shift; ++k) {
          u128 nextRem;
          // Brings down one decimal zero per round. As rem is below d, the quotient of rem * 10 by
          // d is a single digit from 0 to 9, so its lowest limb holds it whole. For 1 / 3 each
          // round gives digit 3 and remainder 1.
          Wide digit = wideDivide(wideProduct(rem, 10), d, nextRem);
          rem = nextRem;
          // q grows by a digit per round, and a quotient too wide for a signed 128-bit integer is
          // an overflow error.
          if (__builtin_mul_overflow(q, 10, &q) || __builtin_add_overflow(q, static_cast<int128>(digit.w[0]), &q))
            arithmeticOverflow(tr);
        }
        r = (x.x < 0) != (y.x < 0) ? -q : q;
        break;
      }
      r = num / y.x;
      break;
    }
    // The bitwise operators use the unscaled integers and leave the scale at 0, so they are meant
    // for operands without decimals.
    case 6: r = x.x & y.x; break;
    case 7: r = x.x | y.x; break;
    case 8: r = x.x ^ y.x; break;
    case kOpNegate:
      r = -x.x;
      scale = x.scale;
      break;
    default: raise(kMsgConversion, "Invalid operator.");
  }
  KesValue out;
  if (tr.isInteger()) {
    // Integer results drop their decimals toward zero: 35 at scale 1 becomes 3, and -35 becomes
    // -3.
    int128 iv = scale > 0 ? r / powerOfTen(scale) : r;
    if (iv > INT64_MAX || iv < INT64_MIN) arithmeticOverflow(tr);
    out = convertValue(KesValue::exact(iv, 0), KesType::exact(KesBase::Numeric, 38, 0), tr);
  } else {
    // An int128 reaches about 1.7 * 10^38, so a 39-digit result can pass the overflow checks above
    // and still be too long for a numeric.
    if (!fitsDigits(r, 38)) arithmeticOverflow(tr);
    out = convertValue(KesValue::exact(r, scale), KesType::exact(KesBase::Numeric, 38, scale), tr);
  }
  return out;
}

// Unlike arithmetic, one NULL operand counts as an empty string here; only two NULLs give NULL.
// fnConcat keeps the same rule on raw SQLite values.
KesValue concatValue(const KesValue& a, const KesValue& b, const KesType& tr) {
  if (a.isNull() && b.isNull()) return KesValue::null();
  std::string r = a.isNull() ? std::string() : a.s;
  if (!b.isNull()) r += b.s;
  return tr.isBinary() ? KesValue::bytes(std::move(r)) : KesValue::text(std::move(r));
}

// The step of a chain, reached from fnChain for each operator; kOpConcat is told apart here
// because arithmeticValue has no case for it.
KesValue chainStep(int op, const KesValue& a, const KesValue& b, const KesType& result) {
  return op == kOpConcat ? concatValue(a, b, result) : arithmeticValue(op, a, b, result);
}

namespace {

// kes_arith(op, a, aTag, b, bTag, resultTag)
void fnArith(sqlite3_context* ctx, int, sqlite3_value** argv) {
  guarded(ctx, [&] {
    int op = sqlite3_value_int(argv[0]);
    KesType ta = tagArg(argv[2]), tb = tagArg(argv[4]), tr = tagArg(argv[5]);
    KesValue a = readStorage(argv[1], ta);
    // Negation has one operand, so the second value is a placeholder and argv[3] is not read.
    KesValue b = op == kOpNegate ? KesValue::integer(0) : readStorage(argv[3], tb);
    resultStorage(ctx, arithmeticValue(op, a, b, tr), tr);
  });
}

// The steps of a chain, read once per statement from its first argument:
// "tag0 op1 tag1 result1 op2 tag2 result2 ...".
struct ChainPlan {
  // The type of v0, the leftmost operand. Each step then gives the type of its right operand and
  // of its result, which is in turn the left type of the next step.
  KesType first;
  struct Step {
    int op;
    KesType operand, result;
  };
  std::vector<Step> steps;
};

std::unique_ptr<ChainPlan> parseChainPlan(std::string_view text) {
  std::vector<int64_t> n;
  const char* p = text.data();
  const char* e = p + text.size();
  while (p < e) {
    while (p < e && *p == ' ') ++p;
    // Trailing blanks end the list here instead of reaching from_chars, which skips no blanks and
    // would report them as malformed.
    if (p == e) break;
    int64_t v = 0;
    auto r = std::from_chars(p, e, v);
    if (r.ec != std::errc()) return nullptr;
    n.push_back(v);
    p = r.ptr;
  }
  // A plan is one tag plus three numbers per step, so its length is 1, 4, 7 and so on; anything
  // else is malformed.
  if (n.empty() || (n.size() - 1) % 3 != 0) return nullptr;
  auto plan = std::make_unique<ChainPlan>();
  plan->first = KesType::fromTag(n[0]);
  for (size_t k = 1; k < n.size(); k += 3)
    plan->steps.push_back({static_cast<int>(n[k]), KesType::fromTag(n[k + 1]), KesType::fromTag(n[k + 2])});
  return plan;
}

// kes_chain(plan, v0, v1, ...): a chain of arithmetic or concatenation
// operators applied left to right in one call, so that a long chain is no
// tower of nested calls.
void fnChain(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  guarded(ctx, [&] {
    // On the first row the plan is parsed and owned by parsed; on later rows SQLite hands back the
    // stored one. Ownership passes to SQLite only at the very end, since it may delete the plan as
    // soon as it is given. If a step throws before that, the unique_ptr frees it.
    std::unique_ptr<ChainPlan> parsed;
    auto* plan = static_cast<ChainPlan*>(sqlite3_get_auxdata(ctx, 0));
    if (!plan) {
      const unsigned char* t = sqlite3_value_text(argv[0]);
      if (t)
        parsed = parseChainPlan(std::string_view(reinterpret_cast<const char*>(t),
                                                 static_cast<size_t>(sqlite3_value_bytes(argv[0]))));
      // Besides the plan and v0 there is one argument per step: a + b + c has two steps and four
      // arguments. The check keeps argv[k + 2] below within bounds.
      if (!parsed || static_cast<int>(parsed->steps.size()) + 2 != argc)
        raise(999, "Storage error: malformed expression chain.");
      plan = parsed.get();
    }
    KesValue v = readStorage(argv[1], plan->first);
    KesType t = plan->first;
    for (size_t k = 0; k < plan->steps.size(); ++k) {
      const ChainPlan::Step& st = plan->steps[k];
      // The running value stays a KesValue between steps and is written to storage only once,
      // after the last. Steps run strictly left to right, each in its own result type.
      v = chainStep(st.op, v, readStorage(argv[k + 2], st.operand), st.result);
      t = st.result;
    }
    resultStorage(ctx, v, t);
    // Kept for the statement's next rows (SQLite may drop it at any time).
    if (parsed)
      sqlite3_set_auxdata(ctx, 0, parsed.release(), [](void* p) { delete static_cast<ChainPlan*>(p); });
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
  // One binary operand makes the whole result binary.
  bool blob = sqlite3_value_type(argv[0]) == SQLITE_BLOB || sqlite3_value_type(argv[1]) == SQLITE_BLOB;
  std::string r;
  for (int k = 0; k < 2; ++k) {
    if (sqlite3_value_type(argv[k]) == SQLITE_NULL) continue;
    const void* p = blob ? sqlite3_value_blob(argv[k]) : static_cast<const void*>(sqlite3_value_text(argv[k]));
    int n = sqlite3_value_bytes(argv[k]);
    // SQLite returns a null pointer for an empty blob, so p is tested before appending.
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

void sumStep(sqlite3_context* ctx, sqlite3_value* value, int64_t inTag, int64_t outTag) {
  // SQLite zeroes this memory on the first call for a group, which is a valid start: sum 0, count
  // 0, no error. No constructor or destructor runs, so the state must stay plain data.
  TypedSumState* t = static_cast<TypedSumState*>(sqlite3_aggregate_context(ctx, sizeof(TypedSumState)));
  if (!t || t->s.error) return;
  t->inTag = inTag;
  t->outTag = outTag;
  guarded(ctx, [&] {
    KesType in = KesType::fromTag(t->inTag);
    int128 x;
    if (sqlite3_value_type(value) == SQLITE_INTEGER && in.storage() == KesStorage::Integer) {
      // Integers, money and dates are stored as the integer they sum by.
      x = sqlite3_value_int64(value);
    } else {
      // The general path for values not held as plain integers. A NULL leaves both sum and count
      // untouched, so AVG divides by the non-NULL rows only.
      KesValue v = readStorage(value, in);
      if (v.isNull()) return;
      x = v.kind == KesValue::Kind::Exact ? v.x : v.i;
    }
    int128 total;
    bool over = __builtin_add_overflow(t->s.sum(), x, &total) || !fitsDigits(total, 38);
    t->s.setSum(total);
    if (over) {
      // Set before throwing, because SQLite still calls the finalizer after a failed step;
      // typedFinal then leaves the reported error alone.
      t->s.error = true;
      arithmeticOverflow(KesType::fromTag(t->outTag));
    }
    ++t->s.count;
  });
}

void typedStep(sqlite3_context* ctx, int, sqlite3_value** argv) {
  sumStep(ctx, argv[0], sqlite3_value_int64(argv[1]), sqlite3_value_int64(argv[2]));
}

// SUM and AVG of DISTINCT values take one argument only, so their types
// travel in the function's own data: one function per pair of types.
struct DistinctTypes {
  int64_t inTag, outTag;
};

void distinctStep(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const auto* types = static_cast<const DistinctTypes*>(sqlite3_user_data(ctx));
  sumStep(ctx, argv[0], types->inTag, types->outTag);
}

void typedFinal(sqlite3_context* ctx, bool average) {
  // Size 0 asks for existing state without creating any, so t is null when no row was stepped. No
  // rows, or NULLs only, give NULL for both SUM and AVG.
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
      // The sum is raised from the input scale to one digit beyond the output scale before
      // dividing. For 1.00 and 2.01 with an output scale of 2, the sum 301 becomes 3010, and 3010
      // / 2 = 1505 at scale 3, or 1.505, is left to convertValue to round.
      int128 num = v;
      if (__builtin_mul_overflow(num, powerOfTen(want - inScale), &num)) arithmeticOverflow(out);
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
  // Character and binary values are measured by their stored bytes, with at least 1 reported;
  // other types get their size from the type alone, whatever the value.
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
  // The whole result, up to the largest value the protocol carries.
  constexpr size_t kLongest = size_t{64} << 20;
  // The limit is divided by len rather than n multiplied by it, so the test itself cannot
  // overflow. For a 3-byte string the largest count is 67108864 / 3 = 22369621.
  if (len > 0 && static_cast<uint64_t>(n) > kLongest / len) {
    functionError(ctx, kMsgTruncation, "String or binary data would be truncated.");
    return;
  }
  std::string r;
  r.reserve(len * static_cast<size_t>(n));
  while (n-- > 0) r.append(p ? p : "", len);
  sqlite3_result_text(ctx, r.data(), static_cast<int>(r.size()), SQLITE_TRANSIENT);
}

void fnAscii(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_bytes(argv[0]) == 0) {
    sqlite3_result_null(ctx);
    return;
  }
  // Read as unsigned, so bytes above 127 give 128 to 255 and not negative numbers.
  sqlite3_result_int(ctx, static_cast<unsigned char>(sqlite3_value_text(argv[0])[0]));
}

void fnChar(sqlite3_context* ctx, int, sqlite3_value** argv) {
  int64_t n = sqlite3_value_int64(argv[0]);
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || n < 0 || n > 255) {
    sqlite3_result_null(ctx);
    return;
  }
  char c = static_cast<char>(n);
  // c is a local variable, so SQLite must take its own copy: SQLITE_TRANSIENT.
  sqlite3_result_text(ctx, &c, 1, SQLITE_TRANSIENT);
}

// kes_numfn(name, x, inTag, outTag, arg): abs, sign, ceiling, floor, round.
void fnNum(sqlite3_context* ctx, int, sqlite3_value** argv) {
  // x is handled in double for approximate input and as a scaled integer otherwise. A name that
  // matches none of the five leaves x as it is, converted to the output type.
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
    int128 unit = powerOfTen(x.scale);
    if (f == "abs") r = x.x < 0 ? -x.x : x.x;
    else if (f == "sign") {
      resultStorage(ctx, KesValue::integer(x.x > 0 ? 1 : x.x < 0 ? -1 : 0), out);
      return;
    } else if (f == "ceiling" || f == "floor") {
      // Division truncates toward zero, so only a remainder on the far side needs a correction.
      // For -1.5, q is -1 and rem is -5: ceiling stays at -1 and floor steps down to -2.
      // Multiplying by unit returns to the original scale.
      int128 q = x.x / unit, rem = x.x % unit;
      if (f == "ceiling" && rem > 0) ++q;
      if (f == "floor" && rem < 0) --q;
      r = q * unit;
    } else if (f == "round") {
      // arg counts the decimals to keep; negative values round left of the point, and more than
      // x.scale changes nothing. For 123.45, arg 1 gives q = 1234 and rem = 5, rounded up to 1235
      // and so 123.50. With -1, drop is 3, q is 12 and rem 345 is under half of 1000, giving
      // 120.00.
      int keep = std::clamp(arg, -38, x.scale);
      int drop = x.scale - keep;
      if (drop > 0) {
        int128 d = powerOfTen(drop);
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
    // A NULL argument reads as 0.0 above, so it has to be caught here before it is computed with.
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
      // RAND(seed) starts the session thread's sequence again at seed.
      static thread_local std::mt19937_64 rng{std::random_device{}()};
      // The seed loses its fraction in the cast, so 1.2 and 1.9 start the same sequence. The
      // generator is per thread, not per call, so calls without a seed continue the sequence.
      if (argc > 1) rng.seed(static_cast<uint64_t>(static_cast<int64_t>(a)));
      r = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
    }
    // Catches arguments outside a function's domain, such as the NaN of sqrt(-1) or the infinity
    // of log(0), as well as results too large for a double.
    if (!std::isfinite(r)) raise(3622, "A domain error occurred.");
    sqlite3_result_double(ctx, r);
  });
}

// kes_str(x, tag, length, decimals): x as text of length characters,
// blanks before it, with decimals digits after the point (0 to 16, fewer
// when the whole would not fit); '*' length times when its integer part
// does not fit; NULL for a length outside 1..8000 or negative decimals.
void fnStr(sqlite3_context* ctx, int, sqlite3_value** argv) {
  guarded(ctx, [&] {
    for (int k : {0, 2, 3})
      if (sqlite3_value_type(argv[k]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    KesType in = tagArg(argv[1]);
    int64_t length = sqlite3_value_int64(argv[2]), decimals = sqlite3_value_int64(argv[3]);
    if (length < 1 || length > 8000 || decimals < 0) return sqlite3_result_null(ctx);
    KesValue v = readStorage(argv[0], in);
    std::string out;
    // Tries ever fewer decimals until the text fits; an empty out means no fit yet, which is
    // unambiguous because length is at least 1. For 12.00 with length 4 and 2 decimals, "12.00" is
    // too long and "12.0" fits. Each try converts the original value, so rounding does not build
    // up.
    for (int d = static_cast<int>(std::min<int64_t>(decimals, 16)); d >= 0 && out.empty(); --d) {
      std::string text;
      try {
        KesValue x = convertValue(v, in, KesType::exact(KesBase::Numeric, 38, d));
        text = exactToText(x.x, d);
      } catch (const KesError&) {
        break;  // beyond 38 digits: it cannot fit
      }
      if (text.size() <= static_cast<size_t>(length)) out = std::string(static_cast<size_t>(length) - text.size(), ' ') + text;
    }
    if (out.empty()) out.assign(static_cast<size_t>(length), '*');
    sqlite3_result_text(ctx, out.data(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
  });
}

// kes_datestyle(d, tag, style): a date-time as the text of a CONVERT style.
void fnDateStyle(sqlite3_context* ctx, int, sqlite3_value** argv) {
  guarded(ctx, [&] {
    KesType in = tagArg(argv[1]);
    KesValue v = readStorage(argv[0], in);
    if (v.isNull()) return sqlite3_result_null(ctx);
    // Converting to a datetime first means the style formatter sees one representation, whichever
    // type was passed in.
    KesValue d = convertValue(v, in, KesType::of(KesBase::DateTime));
    std::string text = dateTimeToStyle(d.i, sqlite3_value_int(argv[2]));
    sqlite3_result_text(ctx, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  });
}

// kes_fail(number): the statement fails with that message.
void fnFail(sqlite3_context* ctx, int, sqlite3_value** argv) {
  // Only the subquery message has its own text; other numbers are reported as storage error 999
  // with the number inside.
  int number = sqlite3_value_int(argv[0]);
  if (number == kMsgSubqueryRows)
    functionError(ctx, number,
                  "Subquery returned more than 1 value. This is not permitted when the subquery is "
                  "used as an expression.");
  else
    functionError(ctx, 999, "Storage error: unknown failure " + std::to_string(number) + ".");
}

void fnGetDate(sqlite3_context* ctx, int, sqlite3_value**) {
  using namespace std::chrono;
  auto now = system_clock::now();
  std::time_t secs = system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&secs, &local);
  // Taken from the same clock reading as secs, so the milliseconds belong to that second.
  int64_t ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  int64_t days = daysFromCivil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                               static_cast<unsigned>(local.tm_mday));
  // A tick is 1/300 second, counted in local time. Milliseconds become ticks as ms * 3 / 10,
  // rounded: 500 ms gives 1505 / 10 = 150, and 999 ms gives 300, which simply carries into the
  // next second. So 10:00:00.500 is 36000 * 300 + 150 = 10800150 ticks into its day.
  int64_t ticks = days * kTicksPerDay +
                  ((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * 300 + (ms * 3 + 5) / 10;
  sqlite3_result_int64(ctx, ticks);
}

} // namespace

// Registers the aggregate for one pair of types on this connection and returns the name to put in
// the SQL. Both tags are part of the name, so two pairs never share a function.
std::string distinctAggregate(sqlite3* db, bool average, int64_t inTag, int64_t outTag) {
  std::string name = std::string(average ? "kes_avg_distinct_" : "kes_sum_distinct_") +
                     std::to_string(inTag) + "_" + std::to_string(outTag);
  auto* types = new DistinctTypes{inTag, outTag};
  // SQLite owns types from this call on and runs the deleter even when registration fails, so it
  // must not be freed here as well.
  int rc = sqlite3_create_function_v2(db, name.c_str(), 1, SQLITE_UTF8, types, nullptr, distinctStep,
                                      average ? avgFinalTyped : sumFinalTyped,
                                      [](void* p) { delete static_cast<DistinctTypes*>(p); });
  // Busy: the same function is already there and in use (its types are in
  // its name), which serves as well.
  if (rc != SQLITE_OK && rc != SQLITE_BUSY) raiseSqlite(db, rc);
  return name;
}

void registerFunctions(sqlite3* db) {
  // SQLITE_DETERMINISTIC promises the same result for the same arguments, which lets SQLite reuse
  // a result instead of calling again. Only functions that keep that promise may have it.
  constexpr int kDet = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
  sqlite3_create_function(db, "kes_conv", 4, kDet, nullptr, fnConv, nullptr, nullptr);
  sqlite3_create_function(db, "kes_arith", 6, kDet, nullptr, fnArith, nullptr, nullptr);
  sqlite3_create_function(db, "kes_concat", 2, kDet, nullptr, fnConcat, nullptr, nullptr);
  // -1 accepts any number of arguments; fnChain checks the count against its plan itself.
  sqlite3_create_function(db, "kes_chain", -1, kDet, nullptr, fnChain, nullptr, nullptr);
  sqlite3_create_function(db, "kes_sum", 3, SQLITE_UTF8, nullptr, nullptr, typedStep, sumFinalTyped);
  sqlite3_create_function(db, "kes_avg", 3, SQLITE_UTF8, nullptr, nullptr, typedStep, avgFinalTyped);
  sqlite3_create_function(db, "kes_datalength", 2, kDet, nullptr, fnDataLength, nullptr, nullptr);
  sqlite3_create_function(db, "kes_replicate", 2, kDet, nullptr, fnReplicate, nullptr, nullptr);
  sqlite3_create_function(db, "kes_ascii", 1, kDet, nullptr, fnAscii, nullptr, nullptr);
  sqlite3_create_function(db, "kes_char", 1, kDet, nullptr, fnChar, nullptr, nullptr);
  sqlite3_create_function(db, "kes_numfn", 5, kDet, nullptr, fnNum, nullptr, nullptr);
  // Not marked deterministic because the same function also serves random numbers, which must
  // differ from call to call.
  sqlite3_create_function(db, "kes_math", -1, SQLITE_UTF8, nullptr, fnMath, nullptr, nullptr);
  sqlite3_create_function(db, "kes_str", 4, kDet, nullptr, fnStr, nullptr, nullptr);
  sqlite3_create_function(db, "kes_datestyle", 3, kDet, nullptr, fnDateStyle, nullptr, nullptr);
  sqlite3_create_function(db, "kes_fail", 1, SQLITE_UTF8, nullptr, fnFail, nullptr, nullptr);
  // Reads the clock on every call, so it must not be marked deterministic either.
  sqlite3_create_function(db, "kes_getdate", 0, SQLITE_UTF8, nullptr, fnGetDate, nullptr, nullptr);
  registerDateFunctions(db);
  registerTextFunctions(db);
}

} // namespace kes
