// The dialect's parser: a batch into its statements, each with typed-ready
// expressions. A syntax error anywhere fails the whole batch (KesError 102
// or 156, with the line of the offending token).
#ifndef KES_SERVER_ENGINE_KESPARSER_H
#define KES_SERVER_ENGINE_KESPARSER_H

#include <string>
#include <string_view>
#include <vector>

#include "server/engine/kesast.h"

namespace kes {

struct KesParseError {
  int number;
  int line;
  std::string text;
};

struct KesBatch {
  std::vector<KesStatement> statements;
};

// Parses a batch. On a syntax error returns false and fills error.
bool parseBatch(std::string_view text, bool quotedIdentifier, KesBatch& batch,
                KesParseError& error);

// Reads a procedure's name as a procedure call request carries it:
// [db.[owner].]name[;n], parts quoted with [] or "". False when the text is
// anything more or less than that.
bool parseProcedureName(std::string_view text, KesName& name);

// Splits a script into batches at lines that hold only "go" (any case,
// surrounding blanks allowed), as kquery and the install scripts use.
std::vector<std::string> splitScript(std::string_view script);

} // namespace kes

#endif
