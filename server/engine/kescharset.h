// The character set a client declared at login, and the conversion between
// it and the server's storage, which keeps all text as UTF-8.
//
// Text converts at the session boundary: batches, names and character
// parameters on the way in, character values, column names and message
// texts on the way out. Binary values never convert. A utf8 client's text
// is checked and passes as it is; a single-byte set (iso_1, cp850, cp1252
// and the others the platform's iconv knows) converts through two tables
// built from iconv when the session starts, so a row costs a table lookup
// per byte and no iconv call.
#ifndef KES_SERVER_ENGINE_KESCHARSET_H
#define KES_SERVER_ENGINE_KESCHARSET_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kes {

class KesCharset {
 public:
  // The set a login names ("utf8", "iso_1", "cp850", "cp1252", ... or an
  // iconv name of a single-byte set); null with error for a set this server
  // cannot convert (unknown, or one of several bytes per character).
  static std::unique_ptr<KesCharset> open(std::string_view loginName, std::string& error);

  const std::string& name() const { return name_; }
  bool isUtf8() const { return utf8_; }

  // The client's bytes as UTF-8 in out. False, with the byte offset of the
  // first byte that is no character of the client's set (an undefined byte,
  // or a malformed UTF-8 sequence from a utf8 client), when it cannot be:
  // such text is refused, never stored with a substitute.
  bool toServer(std::string_view in, std::string& out, size_t& badAt) const;

  // Stored UTF-8 in the client's set. A character the set has no byte for
  // becomes '?'; the count of them is returned. A stored byte that is not
  // valid UTF-8 (text stored before the server kept UTF-8) is taken as the
  // Latin-1 character of that byte.
  size_t toClient(std::string_view in, std::string& out) const;

  // Whether text from the client differs in UTF-8: never for a utf8
  // client, and not for plain ASCII, which every set here keeps as it is.
  bool changesIn(std::string_view in) const {
    if (utf8_) return false;
    for (char c : in)
      if (static_cast<uint8_t>(c) >= 0x80) return true;
    return false;
  }

  // Whether text needs converting at all: a utf8 client's never does on
  // the way out.
  bool convertsOut() const { return !utf8_; }

 private:
  KesCharset() = default;
  std::string name_;
  bool utf8_ = false;
  std::array<char32_t, 256> toUnicode_{};    // 0xFFFFFFFF: the byte is no character
  std::unordered_map<char32_t, uint8_t> fromUnicode_;
};

// The length of the longest prefix of s, at most limit bytes, that ends on a
// UTF-8 character boundary: a cut never splits a character.
size_t utf8Prefix(std::string_view s, size_t limit);

// The offset of the first malformed UTF-8 sequence of s; npos when s is
// well-formed.
size_t utf8Invalid(std::string_view s);

// Decodes one UTF-8 character at s[k]; its length in bytes, or 0 for a
// malformed sequence (an overlong form, a surrogate, past U+10FFFF, cut).
size_t decodeUtf8(std::string_view s, size_t k, char32_t& c);

}  // namespace kes

#endif
