// Thin helpers over SQLite: a prepared statement that finalizes itself, and
// the mapping of SQLite failures to server messages.
#ifndef KES_SERVER_ENGINE_KESSQLITE_H
#define KES_SERVER_ENGINE_KESSQLITE_H

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace kes {

// Quotes a name for SQLite text ("a""b"); names are validated before, this
// keeps any character from changing the statement.
std::string quoteName(std::string_view name);

class KesStmt {
 public:
  KesStmt(sqlite3* db, std::string_view sql);  // throws KesError on failure
  ~KesStmt();
  KesStmt(const KesStmt&) = delete;
  KesStmt& operator=(const KesStmt&) = delete;

  KesStmt& bind(int index, int64_t v);
  KesStmt& bind(int index, std::string_view v);
  KesStmt& bindNull(int index);
  KesStmt& bindBlob(int index, std::string_view v);
  // true while rows come; throws KesError when the step fails.
  bool step();
  void reset();
  int64_t integer(int column) const;
  std::string text(int column) const;
  bool isNull(int column) const;
  sqlite3_stmt* handle() const { return stmt_; }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// Runs SQL without parameters (only text the engine wrote itself).
void execSql(sqlite3* db, std::string_view sql);

// Throws the server message for a failed SQLite call.
[[noreturn]] void raiseSqlite(sqlite3* db, int rc);

// Marker prefix of errors raised from our SQL functions: "kes:NUMBER:text".
constexpr std::string_view kFunctionErrorPrefix = "kes:";
void functionError(sqlite3_context* ctx, int32_t number, const std::string& text);

} // namespace kes

#endif
