/*
 * Maps text between the set a client logged in with and stored UTF-8. Opening a set other than
 * UTF-8 probes its 256 bytes one at a time, refuses a set that a byte table cannot hold, and
 * inverts the table for output. From then on the inbound direction stops at the first bad byte,
 * while the outbound one substitutes and counts. decodeUtf8 serves the validation, the probing and
 * the outbound path alike.
 */
#include "server/engine/kescharset.h"

#include "platform/common/intl.h"

namespace kes {

namespace {

// Lies above U+10FFFF, so it cannot be mistaken for a decoded character.
constexpr char32_t kNoCharacter = 0xFFFFFFFF;

bool isUtf8Name(std::string_view n) {
  return n == "utf8" || n == "utf-8" || n == "UTF-8" || n == "UTF8";
}

// Takes c as already valid and does not look for surrogates. U+00E9 gives 0xC0|3 and 0x80|0x29,
// the bytes C3 A9.
void appendUtf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

// The caller keeps k below s.size(). On a return of 0, c may already hold a partial value and must
// not be used.
size_t decodeUtf8(std::string_view s, size_t k, char32_t& c) {
  auto b = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  uint8_t lead = b(k);
  if (lead < 0x80) {
    c = lead;
    return 1;
  }
  size_t n;
  char32_t min;
  if ((lead & 0xE0) == 0xC0) {
    n = 2, min = 0x80, c = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    n = 3, min = 0x800, c = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    n = 4, min = 0x10000, c = lead & 0x07;
  } else {
    return 0;
  }
  if (k + n > s.size()) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((b(k + i) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b(k + i) & 0x3F);
  }
  // min catches overlong forms: C0 80 decodes to 0, which is below the 0x80 a two-byte form must
  // reach.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return n;
}

size_t utf8Invalid(std::string_view s) {
  char32_t c;
  for (size_t k = 0; k < s.size();) {
    size_t n = decodeUtf8(s, k, c);
    if (n == 0) return k;
    k += n;
  }
  return std::string_view::npos;
}

size_t utf8Prefix(std::string_view s, size_t limit) {
  if (s.size() <= limit) return s.size();
  // s[limit] is the first byte to be dropped. For "aé" (61 C3 A9) and limit 2 it is A9, a
  // continuation byte, so k steps back to 1 and the whole é goes.
  size_t k = limit;
  // Back over continuation bytes to the start of the character cut at limit.
  while (k > 0 && (static_cast<uint8_t>(s[k]) & 0xC0) == 0x80) --k;
  return k;
}

std::unique_ptr<KesCharset> KesCharset::open(std::string_view loginName, std::string& error) {
  std::unique_ptr<KesCharset> cs(new KesCharset());
  cs->name_ = std::string(loginName.empty() ? "iso_1" : loginName);
  if (isUtf8Name(cs->name_)) {
    cs->utf8_ = true;
    return cs;
  }
  IntlTranslation* t = nullptr;
  if (intl_open(cs->name_.c_str(), "utf8", &t) != INTL_SUCCEED) {
    error = "character set '" + cs->name_ + "' is not known to this server";
    return nullptr;
  }
  // Each byte alone gives its character, or none.
  for (int v = 0; v < 256; ++v) {
    char in = static_cast<char>(v);
    char out[8];
    int32_t n = 0;
    char32_t c = kNoCharacter;
    char32_t d;
    // A '?' in reply to another byte counts as "no character", and the output must decode as
    // exactly one character, or the byte stays undefined.
    if (intl_xlate(t, &in, 1, out, sizeof out, &n) == INTL_SUCCEED && n > 0 &&
        !(n == 1 && out[0] == '?' && v != '?') &&
        decodeUtf8(std::string_view(out, static_cast<size_t>(n)), 0, d) == static_cast<size_t>(n))
      c = d;
    cs->toUnicode_[static_cast<size_t>(v)] = c;
  }
  intl_close(t);
  // A set that holds a CJK character has several bytes per character,
  // which these tables cannot carry.
  bool multiByte = false;
  if (intl_open("utf8", cs->name_.c_str(), &t) == INTL_SUCCEED) {
    const char probe[] = "\xE6\x97\xA5";  // U+65E5
    char out[8];
    int32_t n = 0;
    multiByte = intl_xlate(t, probe, 3, out, sizeof out, &n) == INTL_SUCCEED && !(n == 1 && out[0] == '?');
    intl_close(t);
  }
  bool asciiKept = true;
  // changesIn() and the short path in toClient() rely on ASCII bytes keeping their values.
  for (int v = 0; v < 0x80; ++v) asciiKept = asciiKept && cs->toUnicode_[static_cast<size_t>(v)] == char32_t(v);
  if (multiByte || !asciiKept) {
    error = "character set '" + cs->name_ + "' is not one byte per character over ASCII; this server "
            "converts utf8 and the sets that keep ASCII in one byte per character";
    return nullptr;
  }
  // Runs downwards so that when two bytes give the same character, the lower byte is written last
  // and wins.
  for (int v = 255; v >= 0; --v)
    if (char32_t c = cs->toUnicode_[static_cast<size_t>(v)]; c != kNoCharacter)
      cs->fromUnicode_[c] = static_cast<uint8_t>(v);
  return cs;
}

bool KesCharset::toServer(std::string_view in, std::string& out, size_t& badAt) const {
  out.clear();
  if (utf8_) {
    // For a utf8 client badAt is npos on success; the table path below leaves it untouched unless
    // it fails.
    badAt = utf8Invalid(in);
    if (badAt != std::string_view::npos) return false;
    out.assign(in);
    return true;
  }
  out.reserve(in.size() + in.size() / 4);
  for (size_t k = 0; k < in.size(); ++k) {
    char32_t c = toUnicode_[static_cast<uint8_t>(in[k])];
    if (c == kNoCharacter) {
      badAt = k;
      return false;
    }
    appendUtf8(c, out);
  }
  return true;
}

size_t KesCharset::toClient(std::string_view in, std::string& out) const {
  out.clear();
  if (utf8_) {
    out.assign(in);
    return 0;
  }
  out.reserve(in.size());
  size_t replaced = 0;
  for (size_t k = 0; k < in.size();) {
    char32_t c;
    size_t n = decodeUtf8(in, k, c);
    if (n == 0) {
      c = static_cast<uint8_t>(in[k]);  // stored before the server kept UTF-8
      n = 1;
    }
    k += n;
    // ASCII skips the hash lookup, which is the common case for most text.
    if (c < 0x80 && toUnicode_[c] == c) {
      out += static_cast<char>(c);
      continue;
    }
    auto found = fromUnicode_.find(c);
    if (found == fromUnicode_.end()) {
      out += '?';
      ++replaced;
    } else {
      out += static_cast<char>(found->second);
    }
  }
  return replaced;
}

}  // namespace kes
