// The SQL functions the rewrite calls on SQLite: conversions between the
// server's types (kes_conv), exact arithmetic with overflow checks
// (kes_arith), concatenation where NULL counts as empty (kes_concat), exact
// SUM and AVG, and the dialect's built-ins that SQLite lacks. A failing
// function reports a server message that raiseSqlite turns back into one.
#ifndef KES_SERVER_ENGINE_KESFUNCTIONS_H
#define KES_SERVER_ENGINE_KESFUNCTIONS_H

#include <sqlite3.h>

#include <string>

#include "server/engine/kesvalue.h"

namespace kes {

void registerFunctions(sqlite3* db);
// The name of SUM (or AVG) of DISTINCT values of type inTag into type
// outTag on db, registered on first use.
std::string distinctAggregate(sqlite3* db, bool average, int64_t inTag, int64_t outTag);

// Operator codes of kes_arith and kes_chain: 1 + 2 - 3 * 4 / 5 % 6 & 7 | 8 ^,
// then unary minus and concatenation.
constexpr int kOpNegate = 9;
constexpr int kOpConcat = 10;

// a op b with the result in type result (NULL in, NULL out; 247, 8134):
// what kes_arith computes on stored values, for values the compiler
// already knows.
KesValue arithmeticValue(int op, const KesValue& a, const KesValue& b, const KesType& result);
// Concatenation where one NULL counts as empty and two give NULL.
KesValue concatValue(const KesValue& a, const KesValue& b, const KesType& result);
// One step of a chain: concatenation or arithmetic by op.
KesValue chainStep(int op, const KesValue& a, const KesValue& b, const KesType& result);

} // namespace kes

#endif
