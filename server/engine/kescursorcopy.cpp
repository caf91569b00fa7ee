// An open cursor's rows, copied aside as they are needed.
#include "server/engine/kescursorcopy.h"

#include "server/engine/kesmessage.h"
#include "server/engine/kessqlite.h"

namespace kes {

namespace {

constexpr int32_t kInterrupted = -2;  // raiseSqlite's number for an interrupted statement

sqlite3_stmt* prepareOn(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) raiseSqlite(db, rc);
  return stmt;
}

} // namespace

KesCursorCopy::KesCursorCopy(sqlite3* source, sqlite3* store, sqlite3_stmt* query, std::string table,
                             int columns, int64_t limit, bool create)
    : source_(source), store_(store), query_(query), table_(std::move(table)), columns_(columns),
      limit_(limit) {
  std::string createTable = "CREATE TABLE " + table_ + " (", insert = "INSERT INTO " + table_ + " (rowid";
  for (int k = 0; k < columns_; ++k) insert += ", v" + std::to_string(k + 1);
  insert += ") VALUES (?";
  for (int k = 0; k < columns_; ++k) {
    createTable += (k ? ", v" : "v") + std::to_string(k + 1);
    insert += ", ?";
  }
  createTable += ")";
  insert += ")";
  try {
    if (create) execSql(store_, createTable);
    insert_ = prepareOn(store_, insert);
    // The rows by position: each is stored under its position in the result.
    read_ = prepareOn(store_, "SELECT * FROM " + table_ + " WHERE rowid > ?1 ORDER BY rowid LIMIT ?2");
  } catch (...) {
    sqlite3_finalize(insert_);
    sqlite3_finalize(query_);
    if (create) sqlite3_exec(store_, ("DROP TABLE IF EXISTS " + table_).c_str(), nullptr, nullptr, nullptr);
    throw;
  }
}

KesCursorCopy::~KesCursorCopy() {
  endQuery();
  sqlite3_finalize(insert_);
  sqlite3_finalize(read_);
  if (!kept_) sqlite3_exec(store_, ("DROP TABLE IF EXISTS " + table_).c_str(), nullptr, nullptr, nullptr);
}

bool KesCursorCopy::release() {
  endQuery();
  sqlite3_finalize(insert_);
  sqlite3_finalize(read_);
  insert_ = read_ = nullptr;
  kept_ = sqlite3_exec(store_, ("DELETE FROM " + table_).c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  return kept_;
}

void KesCursorCopy::endQuery() {
  // Finalizing ends the query's read of the session's databases.
  sqlite3_finalize(query_);
  query_ = nullptr;
}

void KesCursorCopy::fail(const KesError& e) {
  failure_ = e.number();
  failureText_ = e.text();
  endQuery();
}

bool KesCursorCopy::nextRow() {
  if (!query_) return false;
  if (limit_ > 0 && taken_ >= limit_) {
    endQuery();
    return false;
  }
  int rc = sqlite3_step(query_);
  if (rc == SQLITE_ROW) return true;
  if (rc != SQLITE_DONE) {
    // SQLite ends a statement at its error (an interrupted one too): the
    // rows end short and say why.
    try {
      raiseSqlite(source_, rc);
    } catch (const KesError& e) {
      fail(e);
    }
  }
  endQuery();
  return false;
}

void KesCursorCopy::extend(int64_t rows, const std::function<bool()>& counted) {
  if (!query_ || taken_ >= rows) return;
  // One transaction of the cursor file per step: what was copied before an
  // attention or a failure of the query is kept, and the next step goes on
  // from there.
  execSql(store_, "BEGIN");
  const int64_t takenBefore = taken_;
  bool interrupted = false;
  try {
    while (taken_ < rows && nextRow()) {
      sqlite3_bind_int64(insert_, 1, taken_ + 1);
      for (int k = 0; k < columns_; ++k) sqlite3_bind_value(insert_, k + 2, sqlite3_column_value(query_, k));
      int rc = sqlite3_step(insert_);
      sqlite3_reset(insert_);
      if (rc != SQLITE_DONE) raiseSqlite(store_, rc);
      ++taken_;
      if (counted && counted()) {
        interrupted = true;
        break;
      }
    }
    int rc = sqlite3_exec(store_, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) raiseSqlite(store_, sqlite3_extended_errcode(store_));
  } catch (const KesError& e) {
    // The cursor file itself failed (a full disk, say): the step's rows are
    // gone and the query has read past them, so the rows end before them.
    sqlite3_exec(store_, "ROLLBACK", nullptr, nullptr, nullptr);
    taken_ = takenBefore;
    fail(e);
  }
  if (failure_) raise(failure_, failureText_);
  if (interrupted) throw KesError(kInterrupted, "interrupted");
}

int64_t KesCursorCopy::pass(int64_t count, const std::function<void(sqlite3_stmt*)>& row,
                            const std::function<bool()>& counted) {
  int64_t given = 0;
  while (given < count && nextRow()) {
    ++taken_;
    ++given;
    row(query_);
    if (counted && counted()) throw KesError(kInterrupted, "interrupted");
  }
  return given;
}

bool KesCursorCopy::read(int64_t first, int64_t count, const std::function<void(sqlite3_stmt*)>& row) {
  // Reset however this ends, so that no read of the cursor file stays open
  // (a DROP TABLE of another cursor would fail on it).
  struct Reset {
    sqlite3_stmt* s;
    ~Reset() { sqlite3_reset(s); }
  } reset{read_};
  sqlite3_reset(read_);
  sqlite3_bind_int64(read_, 1, first);
  sqlite3_bind_int64(read_, 2, count);
  for (int64_t k = 0; k < count; ++k) {
    int rc = sqlite3_step(read_);
    if (rc == SQLITE_DONE) return false;
    if (rc != SQLITE_ROW) raiseSqlite(store_, rc);
    row(read_);
  }
  return true;
}

} // namespace kes
