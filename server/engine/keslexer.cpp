/*
 * Splits a batch of SQL text into tokens in one pass from left to right, with a single index into
 * the source and no backtracking over finished tokens. Each turn of the main loop skips white
 * space or a comment, or pushes one token with its kind, decoded text, byte offset and starting
 * line. Names and variables also carry a lower-case form. The result ends with an End token, and
 * text that fits no rule raises an error instead of a partial list.
 */
#include "server/engine/keslexer.h"

#include "server/engine/kesmessage.h"

namespace kes {

namespace {

// Bytes from 0x80 up count as letters, so UTF-8 names pass whole. The parameter is unsigned
// because a plain char may be negative there and fail the comparison.
bool isNameStart(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '#' || c >= 0x80;
}
bool isNameChar(unsigned char c) {
  return isNameStart(c) || (c >= '0' && c <= '9') || c == '$' || c == '@';
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }
// Returns -1 for anything but a hex digit, which the scan for binary literals uses to find their
// end.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

} // namespace

// Folds ASCII letters only and leaves other bytes alone, so UTF-8 sequences stay intact and the
// length doesn't change.
std::string foldName(std::string_view name) {
  std::string f(name);
  for (char& c : f)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return f;
}

// The order of the tests matters: comments come before the operators - and /, 0x before plain
// numbers, and numbers before the dot operator, so that .5 is one token.
std::vector<KesToken> lexBatch(std::string_view src, bool quotedIdentifier) {
  std::vector<KesToken> out;
  size_t i = 0, n = src.size();
  int line = 1;
  auto push = [&](KesTok kind, std::string text, size_t at, int atLine) {
    KesToken t;
    t.kind = kind;
    t.text = std::move(text);
    if (kind == KesTok::Name || kind == KesTok::QuotedName || kind == KesTok::Variable ||
        kind == KesTok::Global)
      t.folded = foldName(t.text);
    t.line = atLine;
    t.offset = at;
    out.push_back(std::move(t));
  };
  while (i < n) {
    char c = src[i];
    if (c == '\n') { ++line; ++i; continue; }
    if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') { ++i; continue; }
    // Kept before scanning, because a string can span lines and its token must report where it
    // began.
    size_t start = i;
    int startLine = line;
    // Stops at the newline without consuming it, so the main loop counts the line.
    if (c == '-' && i + 1 < n && src[i + 1] == '-') {
      while (i < n && src[i] != '\n') ++i;
      continue;
    }
    if (c == '/' && i + 1 < n && src[i + 1] == '*') {
      int depth = 0;
      while (i < n) {
        if (src[i] == '/' && i + 1 < n && src[i + 1] == '*') { ++depth; i += 2; continue; }
        if (src[i] == '*' && i + 1 < n && src[i + 1] == '/') {
          i += 2;
          if (--depth == 0) break;
          continue;
        }
        if (src[i] == '\n') ++line;
        ++i;
      }
      if (depth != 0) raise(kMsgSyntax, "Missing end comment mark '*/'.");
      continue;
    }
    if (c == '\'' || (c == '"' && !quotedIdentifier)) {
      std::string v;
      ++i;
      bool closed = false;
      while (i < n) {
        if (src[i] == c) {
          // A doubled quote stands for one quote character, so 'it''s' yields it's. The other kind
          // of quote needs no doubling.
          if (i + 1 < n && src[i + 1] == c) { v += c; i += 2; continue; }
          ++i;
          closed = true;
          break;
        }
        if (src[i] == '\n') ++line;
        v += src[i++];
      }
      if (!closed)
        raise(kMsgSyntax, "Unclosed quotation mark before the character string '" +
                              std::string(src.substr(start, 30)) + "'.");
      push(KesTok::String, std::move(v), start, startLine);
      continue;
    }
    if (c == '"' || c == '[') {
      char close = c == '"' ? '"' : ']';
      std::string v;
      ++i;
      bool closed = false;
      while (i < n) {
        if (src[i] == close) {
          // Only the double-quoted form accepts a doubled closing mark. In brackets the first ]
          // ends the name.
          if (close == '"' && i + 1 < n && src[i + 1] == '"') { v += '"'; i += 2; continue; }
          ++i;
          closed = true;
          break;
        }
        // A control character, newline included, ends the scan unclosed and so raises an error.
        // That is why this loop has no line counting.
        if (static_cast<unsigned char>(src[i]) < 0x20) break;
        v += src[i++];
      }
      if (!closed || v.empty()) raiseSyntax(src.substr(start, 30));
      push(KesTok::QuotedName, std::move(v), start, startLine);
      continue;
    }
    if (c == '0' && i + 1 < n && (src[i + 1] == 'x' || src[i + 1] == 'X')) {
      i += 2;
      // Decoded in place: a literal may be tens of megabytes (an image).
      size_t digits = 0;
      while (i + digits < n && hexValue(src[i + digits]) >= 0) ++digits;
      std::string bytes;
      bytes.reserve((digits + 1) / 2);
      size_t k = i, end = i + digits;
      // With an odd count the first digit forms a byte alone, as if a zero stood before it: 0xABC
      // gives 0A BC. The rest is then even, so the pair loop never reads past end. A bare 0x gives
      // an empty value.
      if (digits % 2) bytes += static_cast<char>(hexValue(src[k++]));  // an odd first digit
      for (; k < end; k += 2)
        bytes += static_cast<char>(hexValue(src[k]) * 16 + hexValue(src[k + 1]));
      i = end;
      push(KesTok::Binary, std::move(bytes), start, startLine);
      continue;
    }
    if (isDigit(c) || (c == '.' && i + 1 < n && isDigit(src[i + 1])) || c == '$') {
      KesTok kind = KesTok::Integer;
      if (c == '$') { kind = KesTok::Money; ++i; }
      while (i < n && isDigit(src[i])) ++i;
      if (i < n && src[i] == '.') {
        if (kind != KesTok::Money) kind = KesTok::Decimal;
        ++i;
        while (i < n && isDigit(src[i])) ++i;
      }
      if (kind != KesTok::Money && i < n && (src[i] == 'e' || src[i] == 'E')) {
        size_t k = i + 1;
        if (k < n && (src[k] == '+' || src[k] == '-')) ++k;
        // The exponent is taken only if a digit follows, so 1e5 is a Float, while 1e gives the
        // Integer 1 and then the Name e.
        if (k < n && isDigit(src[k])) {
          i = k;
          while (i < n && isDigit(src[i])) ++i;
          kind = KesTok::Float;
        }
      }
      std::string text(src.substr(start, i - start));
      // The sign is dropped, so $1.50 has the text 1.50.
      if (kind == KesTok::Money) text.erase(0, 1);
      if (kind == KesTok::Money && text.empty()) raiseSyntax("$");
      push(kind, std::move(text), start, startLine);
      continue;
    }
    if (c == '@') {
      KesTok kind = KesTok::Variable;
      ++i;
      if (i < n && src[i] == '@') { kind = KesTok::Global; ++i; }
      // The text leaves out the @ or @@, and the token kind tells the two apart.
      size_t nameStart = i;
      while (i < n && isNameChar(static_cast<unsigned char>(src[i]))) ++i;
      if (i == nameStart) raiseSyntax("@");
      push(kind, std::string(src.substr(nameStart, i - nameStart)), start, startLine);
      continue;
    }
    if (isNameStart(static_cast<unsigned char>(c))) {
      while (i < n && isNameChar(static_cast<unsigned char>(src[i]))) ++i;
      push(KesTok::Name, std::string(src.substr(start, i - start)), start, startLine);
      continue;
    }
    // Tried before the single characters, or <= would come out as two tokens.
    static constexpr std::string_view kTwo[] = {"<>", "!=", "<=", ">=", "!<", "!>", "*=", "=*"};
    bool matched = false;
    for (std::string_view op : kTwo) {
      if (src.substr(i, 2) == op) {
        // "*=" only as the outer-join operator, never "* =" in "select *=..."
        push(KesTok::Op, std::string(op), start, startLine);
        i += 2;
        matched = true;
        break;
      }
    }
    if (matched) continue;
    // The exclamation mark is absent here, so it is valid only as part of a pair above.
    static constexpr std::string_view kOne = "+-*/%=<>(),.;~&|^";
    if (kOne.find(c) != std::string_view::npos) {
      push(KesTok::Op, std::string(1, c), start, startLine);
      ++i;
      continue;
    }
    // This must throw: i has not moved, and returning would repeat the loop forever.
    raiseSyntax(src.substr(start, 1));
  }
  // Pushed even for an empty batch, so the result is never empty, and errors at the end have a
  // line to report.
  KesToken end;
  end.kind = KesTok::End;
  end.line = line;
  end.offset = n;
  out.push_back(end);
  return out;
}

} // namespace kes
