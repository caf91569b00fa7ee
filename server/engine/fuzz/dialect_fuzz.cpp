// Fuzzes the dialect's front end: any bytes as a batch through the lexer and
// the parser (which also rewrites outer joins), with quoted_identifier off
// and on, and the script splitter. Whatever the input, the front end must
// answer with statements or a syntax error, never crash or hang.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "server/engine/kesmessage.h"
#include "server/engine/kesparser.h"
#include "server/engine/kestext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (bool quoted : {false, true}) {
    kes::KesBatch batch;
    kes::KesParseError error;
    try {
      kes::parseBatch(text, quoted, batch, error);
    } catch (const kes::KesError&) {
      // A refusal the parser raises as a server message is an answer too.
    }
  }
  (void)kes::splitScript(text);
  // LIKE patterns come from clients as well: the first line is the value,
  // the rest the pattern.
  size_t nl = text.find('\n');
  if (nl != std::string_view::npos)
    (void)kes::likeMatch(text.substr(0, nl), text.substr(nl + 1), '!');
  return 0;
}
