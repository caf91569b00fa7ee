// A session's prepared statements and cursors, and language batches with
// positional parameters (docs/server.md section 11).
//
//   KesStatementStore& st = session.statements();
//   st.prepare("S01000000", "select a from t where k = ?", sink);
//   st.executePrepared("S01000000", {{KesValue::integer(5), KesType::of(KesBase::Int)}}, sink);
//   st.declareCursor("c1", "select a from t where k > ?", sink);
//   st.setCursorRows("c1", 50, sink);
//   st.openCursor("c1", params, sink);
//   while (st.fetchCursor("c1", sink) > 0) ...
//
// Every call reports to sink as a batch does (messages where they arise)
// and ends with exactly one done record: failed when the call failed.
#ifndef KES_SERVER_ENGINE_KESCURSOR_H
#define KES_SERVER_ENGINE_KESCURSOR_H

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/engine/kescompiler.h"
#include "server/engine/kescursorcopy.h"
#include "server/engine/kesengine.h"
#include "server/engine/kesparser.h"

namespace kes {

// Message numbers of cursors and prepared statements. The client falls back
// to running a text without a cursor on kMsgNotACursor/kMsgCursorAssigns,
// and to a language command on kMsgCannotPrepare.
enum KesCursorMsg : int32_t {
  kMsgCannotPrepare = 2782,
  kMsgPreparedExists = 2783,
  kMsgUnknownPrepared = 2784,
  kMsgNotACursor = 7726,
  kMsgCursorAssigns = 7773,
  kMsgMissingParameter = 8178,
  kMsgCursorExists = 16915,
  kMsgUnknownCursor = 16916,
  kMsgCursorNotOpen = 16917,
  kMsgCursorOpen = 16905,
  kMsgCursorStorage = 16943,
};

// The name a positional parameter is bound to: 1 -> "0001" (written @0001).
std::string positionalName(size_t position);

// Replaces each ? marker outside strings, quoted names and comments by
// @0001, @0002 ... in order; count receives how many there were.
std::string numberMarkers(std::string_view text, size_t& count);

class KesStatementStore {
 public:
  explicit KesStatementStore(KesSession& session) : s_(session) {}
  ~KesStatementStore();
  KesStatementStore(const KesStatementStore&) = delete;
  KesStatementStore& operator=(const KesStatementStore&) = delete;

  // A language batch whose @0001, @0002 ... are bound, in order, to params.
  void executeBatch(std::string_view text, const std::vector<KesParam>& params,
                    KesResultSink& sink);

  // Prepared statements: one SELECT, INSERT, UPDATE or DELETE with ?
  // markers, parsed and (a SELECT) described at prepare, bound to the
  // database current at prepare.
  bool prepare(const std::string& id, std::string_view text, KesResultSink& sink);
  // The result columns of a prepared statement; never runs it. Empty for
  // a statement without a result. False (and nothing sent) for an unknown id.
  bool describeOutput(const std::string& id, std::vector<KesColumnFormat>& columns) const;
  size_t parameterCount(const std::string& id) const;
  bool executePrepared(const std::string& id, const std::vector<KesParam>& params,
                       KesResultSink& sink);
  bool deallocatePrepared(const std::string& id, KesResultSink& sink);

  // Cursors: on a text (one SELECT, ? markers allowed) or on a prepared
  // SELECT. Opening starts the query, which reads one snapshot; its rows
  // are copied into a table of the session's own cursor file as fetches
  // need them, and the rest before anything else runs on the session
  // (keepCursorRows), so what the session or others change afterwards never
  // reaches the open cursor, and an open cursor holds no rows in memory.
  bool declareCursor(const std::string& name, std::string_view text, KesResultSink& sink);
  bool declareCursorOnPrepared(const std::string& name, const std::string& id,
                               KesResultSink& sink);
  bool setCursorRows(const std::string& name, int64_t rows, KesResultSink& sink);
  bool openCursor(const std::string& name, const std::vector<KesParam>& params,
                  KesResultSink& sink);
  // Sends the row format and up to the cursor's rows per fetch, then a done
  // with their count; past the last row only a done with count 0. Before
  // any of that, atEnd (when given) learns whether these are the cursor's
  // last rows. Returns the rows sent, -1 on failure.
  int64_t fetchCursor(const std::string& name, KesResultSink& sink,
                      const std::function<void(bool atEnd)>& atEnd = {});
  bool closeCursor(const std::string& name, bool deallocate, KesResultSink& sink);
  bool deallocateCursor(const std::string& name, KesResultSink& sink);
  // The format of a cursor's rows: as opened, else as declared (empty for
  // an unknown cursor).
  std::vector<KesColumnFormat> cursorFormat(const std::string& name) const;
  bool cursorIsOpen(const std::string& name) const;
  // The cursor's rows per fetch (1 for an unknown cursor).
  int64_t cursorRowsPerFetch(const std::string& name) const;

  // Finishes the copies of the open cursors, so that what runs next on the
  // session cannot change their rows. Called before every other command of
  // the session; false when an attention stopped it (the command is then
  // not run). A copy that fails ends short, and its cursor reports it when
  // its rows run out.
  bool keepCursorRows();

 private:
  struct Statement {
    std::string text;      // with markers numbered
    std::string database;  // current when prepared or declared
    KesBatch batch;        // exactly one statement
    size_t markers = 0;
    std::vector<KesColumnFormat> columns;
  };
  struct Cursor {
    std::shared_ptr<const Statement> statement;
    int64_t rowsPerFetch = 1;
    bool open = false;
    std::unique_ptr<KesCursorCopy> copy;  // the rows, while open
    // The rows' format while open: the query's with the parameters it was
    // opened with, whose types the declare could only guess.
    std::vector<KesColumnFormat> columns;
    int64_t next = 0;  // rows fetched so far; the next is position next + 1
    bool endSent = false;  // the last reply said its rows were the last
  };

  KesSession& s_;
  std::map<std::string, std::shared_ptr<const Statement>> prepared_;
  std::map<std::string, Cursor> cursors_;
  // The session's cursor file: a private temporary SQLite database of its
  // own connection, so that the session's COMMIT and ROLLBACK never touch
  // an open cursor's rows, and a small page cache bounds its memory.
  sqlite3* store_ = nullptr;
  int64_t tables_ = 0;  // names the next cursor table
  // Emptied tables of closed cursors by their number of columns, for the
  // next cursors to use.
  std::map<int, std::vector<std::string>> idleTables_;

  sqlite3* store();
  bool copyCounted();
  void dropRows(Cursor& c);

  template <typename F>
  bool guarded(KesResultSink& sink, int line, F&& body);
  std::shared_ptr<Statement> parse(std::string_view text);
  std::vector<KesColumnFormat> describe(const Statement& st);
  Cursor& cursor(const std::string& name);
  void declare(const std::string& name, std::shared_ptr<const Statement> st);
};

} // namespace kes

#endif
