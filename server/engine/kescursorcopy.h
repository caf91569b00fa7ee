// The rows of an open cursor, taken from its query as they are needed: the
// query stays open on the session's connection (so it reads one snapshot);
// rows a fetch sends at once go straight from the query to the client, and
// rows taken ahead of the fetches (the first ones at the open, one past
// each fetch, and all the rest when the session is to run anything else:
// KesStatementStore::keepCursorRows) are copied into a table of the
// session's cursor file. So nothing the session or anyone else writes after
// the open reaches the cursor, the first rows of a large cursor never wait
// for a copy of it, and a row sent is never stored.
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
  // Takes over query (stepped on source, not yet stepped); its rows are
  // copied into the table `table` of store, with `columns` columns: a new
  // one when create, else an empty one that release() gave back. limit > 0
  // stops the query after that many rows (SET ROWCOUNT at the open).
  KesCursorCopy(sqlite3* source, sqlite3* store, sqlite3_stmt* query, std::string table,
                int columns, int64_t limit, bool create);
  // Drops the table, unless release() emptied it for another cursor.
  ~KesCursorCopy();
  KesCursorCopy(const KesCursorCopy&) = delete;
  KesCursorCopy& operator=(const KesCursorCopy&) = delete;

  // Copies rows into the table until `rows` are taken or the query has none
  // left. Each row copied calls counted(); when it answers true the copy
  // stops after that row with an attention (KesError kAttention) and may go
  // on later. A failure ends the query: the rows taken stay, failure() says
  // why no more will come, and the failure's KesError is thrown.
  void extend(int64_t rows, const std::function<bool()>& counted);

  // Takes up to `count` rows straight from the query, giving each row's
  // statement to row() (which may throw: the row counts as taken) and then
  // calling counted() as extend does. A failure of the query ends it there
  // without throwing (failure() says why). Returns the rows given.
  int64_t pass(int64_t count, const std::function<void(sqlite3_stmt*)>& row,
               const std::function<bool()>& counted);

  // Rows taken from the query so far (positions 1 .. taken()): copied into
  // the table or passed straight on.
  int64_t taken() const { return taken_; }
  // No row will be added: the query ended or failed.
  bool complete() const { return query_ == nullptr; }
  int32_t failure() const { return failure_; }
  const std::string& table() const { return table_; }
  int columns() const { return columns_; }

  // Ends the query and empties the table for another cursor with as many
  // columns (creating and dropping a table changes the file's schema,
  // which costs more than the rows of a small result); false when it could
  // not be emptied, and is then dropped.
  bool release();
  const std::string& failureText() const { return failureText_; }

  // Reads the copied rows first+1 .. first+count (1-based positions) in
  // order, giving each row's statement to row(); false when one is missing.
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
  int64_t taken_ = 0;
  int32_t failure_ = 0;
  std::string failureText_;
  bool kept_ = false;

  void endQuery();
  void fail(const KesError& e);
  // Steps the query: true at a row; false when it has none left (ended,
  // at the limit, or failed: failure() says why).
  bool nextRow();
};

} // namespace kes

#endif
