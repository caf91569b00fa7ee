/*
 * Wraps prepared SQLite statements and turns SQLite failures into KesError exceptions. A statement
 * is compiled on construction, takes parameters through chained binds, is stepped for rows whose
 * columns are then read, and can be reset for another round. Failures of prepare, step and execSql
 * end in raiseSqlite, which picks the server message from the text and codes left on the
 * connection. functionError is the sending half of that path: it packs a number into the error
 * text for raiseSqlite to unpack.
 */
#include "server/engine/kessqlite.h"

#include <charconv>

#include "server/engine/kesmessage.h"

namespace kes {

std::string quoteName(std::string_view name) {
  std::string q = "\"";
  for (char c : name) {
    if (c == '"') q += '"';
    q += c;
  }
  q += '"';
  return q;
}

KesStmt::KesStmt(sqlite3* db, std::string_view sql) : db_(db) {
  // On failure SQLite leaves stmt_ null, so the throw leaks nothing although the destructor does
  // not run for a half-built object.
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
  if (rc != SQLITE_OK) raiseSqlite(db, rc);
}

KesStmt::~KesStmt() { sqlite3_finalize(stmt_); }

KesStmt& KesStmt::bind(int index, int64_t v) {
  sqlite3_bind_int64(stmt_, index, v);
  return *this;
}
KesStmt& KesStmt::bind(int index, std::string_view v) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so v may point into a temporary.
  sqlite3_bind_text(stmt_, index, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  return *this;
}
KesStmt& KesStmt::bindNull(int index) {
  sqlite3_bind_null(stmt_, index);
  return *this;
}
KesStmt& KesStmt::bindBlob(int index, std::string_view v) {
  sqlite3_bind_blob(stmt_, index, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  return *this;
}

bool KesStmt::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  raiseSqlite(db_, rc);
}

void KesStmt::reset() {
  sqlite3_reset(stmt_);
  // sqlite3_reset keeps the old parameters; after clearing, one that is not bound again is NULL
  // and not a leftover.
  sqlite3_clear_bindings(stmt_);
}

int64_t KesStmt::integer(int column) const { return sqlite3_column_int64(stmt_, column); }
std::string KesStmt::text(int column) const {
  // Fetch the text before its size: the call may convert the value to UTF-8, and the size must
  // count the converted form. NULL comes back as an empty string, so isNull is needed to tell the
  // two apart.
  const unsigned char* p = sqlite3_column_text(stmt_, column);
  return p ? std::string(reinterpret_cast<const char*>(p),
                         static_cast<size_t>(sqlite3_column_bytes(stmt_, column)))
           : std::string();
}
bool KesStmt::isNull(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

void execSql(sqlite3* db, std::string_view sql) {
  std::string s(sql);
  int rc = sqlite3_exec(db, s.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) raiseSqlite(db, rc);
}

void raiseSqlite(sqlite3* db, int rc) {
  // Copy the text and the code first, since a later call on the same connection may overwrite
  // them.
  std::string msg = sqlite3_errmsg(db);
  int ext = sqlite3_extended_errcode(db);
  if (msg.rfind(kFunctionErrorPrefix, 0) == 0) {
    // An error from one of our functions: "kes:NUMBER:text".
    std::string_view rest = std::string_view(msg).substr(kFunctionErrorPrefix.size());
    size_t colon = rest.find(':');
    int32_t number = 0;
    std::from_chars(rest.data(), rest.data() + colon, number);
    throw KesError(number, std::string(rest.substr(colon + 1)));
  }
  // The low byte is the primary code, so an extended code such as SQLITE_BUSY_SNAPSHOT (517) still
  // counts as SQLITE_BUSY (5).
  int primary = rc & 0xFF;
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
    throw KesError(kMsgDeadlock,
                   "Your server command encountered a deadlock situation. Please re-run your "
                   "command.");
  if (primary == SQLITE_INTERRUPT) throw KesError(-2, "interrupted");
  if (ext == SQLITE_CONSTRAINT_NOTNULL) {
    // "NOT NULL constraint failed: t.c"
    std::string col = msg.substr(msg.find(':') + 2);
    // With no dot, npos + 1 below wraps to 0, so the whole text becomes the column and the table
    // stays empty.
    size_t dot = col.rfind('.');
    std::string table = dot == std::string::npos ? "" : col.substr(0, dot);
    throw KesError(kMsgNotNull, "The column " + col.substr(dot + 1) + " in table " + table +
                                    " may not be null.");
  }
  // The storage engine's own limits on a statement's shape (parser depth,
  // expression depth, arguments, parameters, compound branches) are the
  // dialect's "too complex".
  for (std::string_view limit : {"parser stack overflow", "Expression tree is too large",
                                 "too many arguments on function", "too many SQL variables",
                                 "too many terms in compound SELECT", "too many FROM clause terms"})
    if (msg.find(limit) != std::string::npos) raiseTooComplex();
  if (ext == SQLITE_CONSTRAINT_UNIQUE || ext == SQLITE_CONSTRAINT_PRIMARYKEY)
    throw KesError(kMsgDuplicateKey, "Attempt to insert duplicate key row: " + msg + ".");
  // The storage engine's own names (its tables, its internal objects) are
  // not the dialect's: such a message says what failed without them.
  std::string folded;
  for (char c : msg) folded += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  if (folded.find("sqlite") != std::string::npos)
    throw KesError(999, "Storage error: the storage engine refused the statement.");
  throw KesError(999, "Storage error: " + msg);
}

void functionError(sqlite3_context* ctx, int32_t number, const std::string& text) {
  std::string m(kFunctionErrorPrefix);
  // Number 1400 with text "x" becomes "kes:1400:x". The text may itself hold colons, as
  // raiseSqlite splits at the first one after the prefix.
  m += std::to_string(number) + ":" + text;
  sqlite3_result_error(ctx, m.c_str(), static_cast<int>(m.size()));
}

} // namespace kes
