// The SQL functions the rewrite calls on SQLite: conversions between the
// server's types (kes_conv), exact arithmetic with overflow checks
// (kes_arith), concatenation where NULL counts as empty (kes_concat), exact
// SUM and AVG, and the dialect's built-ins that SQLite lacks. A failing
// function reports a server message that raiseSqlite turns back into one.
#ifndef KES_SERVER_ENGINE_KESFUNCTIONS_H
#define KES_SERVER_ENGINE_KESFUNCTIONS_H

#include <sqlite3.h>

namespace kes {

void registerFunctions(sqlite3* db);

} // namespace kes

#endif
