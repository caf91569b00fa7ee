// The dialect's lexer: names (bare, "quoted" when quoted_identifier is on,
// [bracketed]), strings, numbers, 0x binaries, @variables, @@globals,
// #temporary names, operators; comments are skipped.
#ifndef KES_SERVER_ENGINE_KESLEXER_H
#define KES_SERVER_ENGINE_KESLEXER_H

#include <string>
#include <string_view>
#include <vector>

namespace kes {

enum class KesTok { End, Name, QuotedName, String, Integer, Decimal, Float, Money, Binary,
                    Variable, Global, Op };

struct KesToken {
  KesTok kind = KesTok::End;
  std::string text;    // names: as written (quotes removed); strings: the value; binary: bytes
  std::string folded;  // names and keywords: lower case, for matching
  int line = 1;
  size_t offset = 0;   // in the batch

  bool is(std::string_view keyword) const { return kind == KesTok::Name && folded == keyword; }
  bool isOp(std::string_view op) const { return kind == KesTok::Op && text == op; }
};

// Splits a batch into tokens. Throws KesError 102 for an unterminated
// string, quoted name or comment, or a character that is no token.
std::vector<KesToken> lexBatch(std::string_view batch, bool quotedIdentifier);

// Lower case of ASCII letters, for names and keywords.
std::string foldName(std::string_view name);

} // namespace kes

#endif
