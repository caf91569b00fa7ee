/*
 * Implements the dialect's pattern matching, sound codes and byte-wise string edits, and registers
 * them as SQL functions on a connection. A LIKE pattern is first cut into tokens, then likeMatch
 * walks value and tokens together; patternIndex finds a position by trying likeMatch on successive
 * tails of the value. The SQL wrappers settle NULL arguments, take views of SQLite's own buffers,
 * call the plain functions and hand back a result that SQLite copies. No state is kept between
 * calls.
 */
#include "server/engine/kestext.h"

#include <algorithm>
#include <vector>

#include "server/engine/kesmessage.h"
#include "server/engine/kessqlite.h"

namespace kes {

namespace {

// One pattern element: any run ("%"), any one character ("_"), a set, or a
// literal byte.
struct LikeToken {
  enum class Kind { Run, One, Set, Byte };
  LikeToken(Kind k, unsigned char b = 0) : kind(k), byte(b) {}
  Kind kind;
  unsigned char byte = 0;
  bool negated = false;
  std::string set;  // pairs of (low, high) bytes
};

// Splits a pattern into tokens in one pass. The escape test comes first, so an escaped "%", "_" or
// "[" becomes a literal byte; an escape of -1 switches it off, and an escape character at the very
// end is treated like any other byte.
std::vector<LikeToken> tokenize(std::string_view p, int escape) {
  std::vector<LikeToken> out;
  for (size_t k = 0; k < p.size(); ++k) {
    unsigned char c = static_cast<unsigned char>(p[k]);
    if (escape >= 0 && c == escape && k + 1 < p.size()) {
      out.emplace_back(LikeToken::Kind::Byte, static_cast<unsigned char>(p[++k]));
    } else if (c == '%') {
      // Adjacent "%" collapse into one run, as a second one would match nothing more.
      if (out.empty() || out.back().kind != LikeToken::Kind::Run) out.emplace_back(LikeToken::Kind::Run);
    } else if (c == '_') {
      out.emplace_back(LikeToken::Kind::One);
    } else if (c == '[' && p.find(']', k + 1) != std::string_view::npos) {
      // A "[" without its "]" is an ordinary byte.
      size_t end = p.find(']', k + 1);
      std::string_view body = p.substr(k + 1, end - k - 1);
      LikeToken t(LikeToken::Kind::Set);
      // A lone "^" is a set holding that byte, so "[^]" matches "^" itself.
      if (!body.empty() && body[0] == '^' && body.size() > 1) {
        t.negated = true;
        body.remove_prefix(1);
      }
      // Single bytes are stored as a range of one: "a-cx" gives the pairs (a,c) and (x,x). A "-"
      // with nothing after it is an ordinary member, so "a-" gives (a,a) and (-,-).
      for (size_t j = 0; j < body.size(); ++j) {
        char lo = body[j], hi = body[j];
        if (j + 2 < body.size() && body[j + 1] == '-') {
          hi = body[j + 2];
          j += 2;
        }
        t.set += lo;
        t.set += hi;
      }
      out.push_back(std::move(t));
      // Continue after the closing bracket; the loop's own increment steps over it.
      k = end;
    } else {
      out.emplace_back(LikeToken::Kind::Byte, c);
    }
  }
  return out;
}

// Tests a token that takes exactly one byte. A Run is refused here because likeMatch handles it
// before calling.
bool matchesOne(const LikeToken& t, unsigned char c) {
  switch (t.kind) {
    case LikeToken::Kind::One: return true;
    case LikeToken::Kind::Byte: return t.byte == c;
    case LikeToken::Kind::Set: {
      bool in = false;
      for (size_t j = 0; j + 1 < t.set.size(); j += 2)
        in = in || (c >= static_cast<unsigned char>(t.set[j]) &&
                    c <= static_cast<unsigned char>(t.set[j + 1]));
      // For "[^a-c]" and the byte "b", in and negated are both true, so the result is false. An
      // empty set "[]" matches no byte.
      return in != t.negated;
    }
    case LikeToken::Kind::Run: return false;
  }
  return false;
}

int soundCode(char c) {
  switch (c) {
    case 'B': case 'F': case 'P': case 'V': return 1;
    case 'C': case 'G': case 'J': case 'K': case 'Q': case 'S': case 'X': case 'Z': return 2;
    case 'D': case 'T': return 3;
    case 'L': return 4;
    case 'M': case 'N': return 5;
    case 'R': return 6;
    case 'H': case 'W': return -1;  // neither a sound nor a separator
    default: return 0;              // vowels separate equal codes
  }
}

char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
// Knows capitals only, so pass the character through upperAscii first.
bool letter(char c) { return (c >= 'A' && c <= 'Z'); }

// The bytes are copied by SQLite, so s may be a local of the calling function.
void resultText(sqlite3_context* ctx, const std::string& s) {
  sqlite3_result_text(ctx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

// The view points into memory SQLite owns and holds only while the SQL function runs. The text
// must be fetched before the byte count, since fetching may convert the value.
std::string_view textArg(sqlite3_value* v) {
  const char* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
  return {p ? p : "", static_cast<size_t>(sqlite3_value_bytes(v))};
}

void fnLike(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL)
    return sqlite3_result_null(ctx);
  // A NULL escape argument leaves this at -1, which no byte equals.
  int escape = -1;
  if (sqlite3_value_type(argv[2]) != SQLITE_NULL) {
    std::string_view e = textArg(argv[2]);
    if (e.size() != 1) {
      functionError(ctx, 1400, "The ESCAPE clause takes exactly one character.");
      return;
    }
    escape = static_cast<unsigned char>(e[0]);
  }
  std::string_view value = textArg(argv[0]);
  // A char value's padding is not part of what it holds.
  if (sqlite3_value_int(argv[3]))
    while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
  sqlite3_result_int(ctx, likeMatch(value, textArg(argv[1]), escape) ? 1 : 0);
}

void fnSoundex(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  std::string s = soundex(textArg(argv[0]));
  if (s.empty()) return sqlite3_result_null(ctx);
  resultText(ctx, s);
}

void fnDifference(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL)
    return sqlite3_result_null(ctx);
  std::string a = soundex(textArg(argv[0])), b = soundex(textArg(argv[1]));
  if (a.empty() || b.empty()) return sqlite3_result_null(ctx);
  int same = 0;
  // Counts equal positions, 0 to 4. Indexing is in range because a non-empty sound code has four
  // characters. "Smith" and "Smythe" both give S530, so the result is 4.
  for (size_t k = 0; k < 4; ++k) same += a[k] == b[k];
  sqlite3_result_int(ctx, same);
}

} // namespace

bool likeMatch(std::string_view value, std::string_view pattern, int escape) {
  std::vector<LikeToken> p = tokenize(pattern, escape);
  // Two cursors, backing up to just after the last run when a match fails:
  // every other token takes exactly one byte, so this is complete.
  size_t v = 0, t = 0, runT = std::string_view::npos, runV = 0;
  while (v < value.size()) {
    if (t < p.size() && p[t].kind == LikeToken::Kind::Run) {
      // Let the run take nothing at first and remember where to resume. With "%Xc" on "aXbXc", the
      // first "X" matches but "b" is not "c", so the run grows until the second "X" fits.
      runT = ++t;
      runV = v;
    } else if (t < p.size() && matchesOne(p[t], static_cast<unsigned char>(value[v]))) {
      ++t;
      ++v;
    } else if (runT != std::string_view::npos) {
      t = runT;
      v = ++runV;
    } else {
      // Without an earlier run there is no other way to line the pattern up.
      return false;
    }
  }
  while (t < p.size() && p[t].kind == LikeToken::Kind::Run) ++t;
  // The value is used up, so only trailing runs may be left over: "abc%" matches "abc", while
  // "abc_" does not.
  return t == p.size();
}

// Keeps the first letter and adds digits for later sounds, skipping characters that are not
// letters. "Robert" gives R163.
std::string soundex(std::string_view s) {
  std::string out;
  int last = 0;
  for (char raw : s) {
    char c = upperAscii(raw);
    if (!letter(c)) continue;
    int code = soundCode(c);
    if (out.empty()) {
      out += c;
      // The first letter's own code counts as the previous one, so the "f" in "Pfister" adds no
      // digit and the result is P236.
      last = code;
      continue;
    }
    // H and W leave last alone, so the "s" and "c" in "Ashcraft" count as one sound: A261.
    if (code == -1) continue;
    if (code != 0 && code != last) out += static_cast<char>('0' + code);
    // A vowel sets this to 0, so an equal code after it is written again: the "k" in "Tymczak"
    // repeats the 2 of "cz", giving T522.
    last = code;
    if (out.size() == 4) break;
  }
  if (out.empty()) return out;
  out.resize(4, '0');
  return out;
}

size_t patternIndex(std::string_view value, std::string_view pattern) {
  // A pattern that begins with "%" may match from any position: the first
  // position from which the rest matches.
  if (pattern.empty() || pattern[0] != '%') return likeMatch(value, pattern, -1) ? 1 : 0;
  std::string_view rest = pattern;
  while (!rest.empty() && rest[0] == '%') rest.remove_prefix(1);
  // likeMatch must use up the whole tail, so the first k that fits is the answer: "%cd%" in "abcd"
  // fits at k = 2 and returns 3.
  for (size_t k = 0; k <= value.size(); ++k)
    if (likeMatch(value.substr(k), rest, -1)) return rest.empty() && value.empty() ? 0 : k + 1;
  return 0;
}

namespace {

bool anyNull(int argc, sqlite3_value** argv) {
  for (int k = 0; k < argc; ++k)
    if (sqlite3_value_type(argv[k]) == SQLITE_NULL) return true;
  return false;
}

// kes_patindex(pattern, value)
void fnPatIndex(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
  // The arguments are swapped here: SQL passes the pattern first, patternIndex takes the value
  // first.
  sqlite3_result_int64(ctx, static_cast<int64_t>(patternIndex(textArg(argv[1]), textArg(argv[0]))));
}

// kes_reverse(value): its bytes in reverse order.
void fnReverse(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
  std::string r(textArg(argv[0]));
  std::reverse(r.begin(), r.end());
  sqlite3_result_text(ctx, r.data(), static_cast<int>(r.size()), SQLITE_TRANSIENT);
}

// kes_stuff(value, start, length, insert): length bytes from start (from 1)
// replaced by insert; NULL when start is outside the value or length is
// negative; a NULL insert inserts nothing.
void fnStuff(sqlite3_context* ctx, int, sqlite3_value** argv) {
  for (int k = 0; k < 3; ++k)
    if (sqlite3_value_type(argv[k]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  std::string_view v = textArg(argv[0]);
  int64_t start = sqlite3_value_int64(argv[1]), length = sqlite3_value_int64(argv[2]);
  // Check the range before the casts to size_t below, where a negative number would turn into a
  // huge one. An empty value has no valid start and gives NULL.
  if (start < 1 || start > static_cast<int64_t>(v.size()) || length < 0) return sqlite3_result_null(ctx);
  size_t from = static_cast<size_t>(start - 1);
  // A length beyond the end is cut to what remains. For "abcdef", start 2, length 3 and insert
  // "xyz", from is 1 and cut is 3, giving "axyzef".
  size_t cut = std::min(static_cast<size_t>(length), v.size() - from);
  std::string r(v.substr(0, from));
  if (sqlite3_value_type(argv[3]) != SQLITE_NULL) r += textArg(argv[3]);
  r += v.substr(from + cut);
  sqlite3_result_text(ctx, r.data(), static_cast<int>(r.size()), SQLITE_TRANSIENT);
}

} // namespace

void registerTextFunctions(sqlite3* db) {
  // SQLITE_DETERMINISTIC promises the same result for the same arguments, so a function that
  // depends on anything else must not use these flags. SQLite enforces the argument counts given
  // below, which is why the wrappers index argv directly.
  constexpr int kDet = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
  sqlite3_create_function(db, "kes_like", 4, kDet, nullptr, fnLike, nullptr, nullptr);
  sqlite3_create_function(db, "kes_soundex", 1, kDet, nullptr, fnSoundex, nullptr, nullptr);
  sqlite3_create_function(db, "kes_difference", 2, kDet, nullptr, fnDifference, nullptr, nullptr);
  sqlite3_create_function(db, "kes_patindex", 2, kDet, nullptr, fnPatIndex, nullptr, nullptr);
  sqlite3_create_function(db, "kes_reverse", 1, kDet, nullptr, fnReverse, nullptr, nullptr);
  sqlite3_create_function(db, "kes_stuff", 4, kDet, nullptr, fnStuff, nullptr, nullptr);
}

} // namespace kes
