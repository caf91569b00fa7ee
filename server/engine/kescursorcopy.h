// The rows of an open cursor, copied aside as they are needed: the cursor's
// query stays open on the session's connection (so it reads one snapshot)
// and each fetch copies the rows it sends and a few ahead, into a table of
// the session's cursor file. Whatever else the session runs first
// makes the copy finish (KesStatementStore::keepCursorRows), so nothing the
// session or anyone else writes after the open reaches the cursor, and the
// first rows of a large cursor never wait for the whole copy.
#ifndef KES_SERVER_ENGINE_KESCURSORCOPY_H
#define KES_SERVER_ENGINE_KESCURSORCOPY_H

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <string>

namespace kes {

class KesError;

class KesCursorCopy {
 public:
  // Takes over query (stepped on source, not yet stepped); its rows go into
  // a new table `table` of store, with `columns` columns. limit > 0 stops
  // the copy after that many rows (SET ROWCOUNT at the open).
  KesCursorCopy(sqlite3* source, sqlite3* store, sqlite3_stmt* query, std::string table,
                int columns, int64_t limit);
  ~KesCursorCopy();
  KesCursorCopy(const KesCursorCopy&) = delete;
  KesCursorCopy& operator=(const KesCursorCopy&) = delete;

  // Copies rows until `rows` are copied or the query has none left. Each
  // row copied calls counted(); when it answers true the copy stops after
  // that row with an attention (KesError kAttention) and may go on later. A
  // failure ends the copy: the rows copied stay, failure() says why no more
  // will come, and the failure's KesError is thrown.
  void extend(int64_t rows, const std::function<bool()>& counted);

  int64_t copied() const { return copied_; }
  // No row will be added: the query ended or failed.
  bool complete() const { return query_ == nullptr; }
  int32_t failure() const { return failure_; }
  const std::string& failureText() const { return failureText_; }

  // Reads rows first+1 .. first+count (1-based positions) in order, giving
  // each row's statement to row(); false when a row is missing.
  bool read(int64_t first, int64_t count, const std::function<void(sqlite3_stmt*)>& row);

 private:
  sqlite3* source_;
  sqlite3* store_;
  sqlite3_stmt* query_;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* read_ = nullptr;
  std::string table_;
  int columns_;
  int64_t limit_;
  int64_t copied_ = 0;
  int32_t failure_ = 0;
  std::string failureText_;

  void endQuery();
  void fail(const KesError& e);
};

} // namespace kes

#endif
