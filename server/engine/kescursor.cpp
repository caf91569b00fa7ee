// Prepared statements, cursors and batches with positional parameters.
#include "server/engine/kescursor.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "server/engine/kesexecutor.h"
#include "server/engine/keslexer.h"
#include "server/engine/keswirerow.h"

namespace kes {

void KesStatementStoreDeleter::operator()(KesStatementStore* store) const { delete store; }

KesStatementStore& KesSession::statements() {
  if (!statements_) statements_.reset(new KesStatementStore(*this));
  return *statements_;
}

std::string positionalName(size_t position) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, position);
  std::string digits(buf, r.ptr);
  if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
  return digits;
}

std::string numberMarkers(std::string_view text, size_t& count) {
  std::string out;
  out.reserve(text.size() + 16);
  count = 0;
  size_t i = 0, n = text.size();
  auto copyQuoted = [&](char close) {
    // From the opening character to the closing one; a doubled closing
    // character stands for itself.
    out += text[i++];
    while (i < n) {
      char c = text[i++];
      out += c;
      if (c == close) {
        if (close != ']' && i < n && text[i] == close) {
          out += text[i++];
          continue;
        }
        return;
      }
    }
  };
  while (i < n) {
    char c = text[i];
    if (c == '\'' || c == '"') {
      copyQuoted(c);
    } else if (c == '[') {
      copyQuoted(']');
    } else if (c == '-' && i + 1 < n && text[i + 1] == '-') {
      size_t end = text.find('\n', i);
      if (end == std::string_view::npos) end = n;
      out.append(text.substr(i, end - i));
      i = end;
    } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
      int depth = 0;
      do {
        if (text.substr(i, 2) == "/*") {
          ++depth;
          out += "/*";
          i += 2;
        } else if (text.substr(i, 2) == "*/") {
          --depth;
          out += "*/";
          i += 2;
        } else {
          out += text[i++];
        }
      } while (i < n && depth > 0);
    } else if (c == '?') {
      out += " @" + positionalName(++count) + " ";
      ++i;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

// Binds positional parameters to @0001, @0002 ... for the time of one call,
// giving back whatever variables of those names the session had.
class KesParamScope {
 public:
  KesParamScope(std::map<std::string, KesSession::Variable>& vars, const std::vector<KesParam>& params,
             size_t placeholders)
      : vars_(vars) {
    size_t count = std::max(params.size(), placeholders);
    for (size_t k = 0; k < count; ++k) {
      std::string name = positionalName(k + 1);
      auto it = vars_.find(name);
      if (it != vars_.end()) saved_.emplace_back(name, it->second);
      else added_.push_back(name);
      KesSession::Variable v;
      if (k < params.size()) {
        v.type = params[k].type;
        v.value = params[k].value;
      } else {
        // Describing without values: a NULL of a type every column accepts.
        v.type = KesType::character(KesBase::VarChar, 255);
        v.value = KesValue::null();
      }
      vars_[name] = std::move(v);
    }
  }
  ~KesParamScope() {
    for (const std::string& n : added_) vars_.erase(n);
    for (auto& [n, v] : saved_) vars_[n] = std::move(v);
  }
  KesParamScope(const KesParamScope&) = delete;
  KesParamScope& operator=(const KesParamScope&) = delete;

 private:
  std::map<std::string, KesSession::Variable>& vars_;
  std::vector<std::pair<std::string, KesSession::Variable>> saved_;
  std::vector<std::string> added_;
};

// A statement runs in the database that was current when it was prepared
// or declared, whatever `use` has done since.
class KesDatabaseScope {
 public:
  KesDatabaseScope(KesSession& s, const std::string& database) : s_(s), saved_(s.database_) {
    if (foldName(database) != foldName(saved_)) {
      s_.attach(database);
      s_.database_ = database;
    }
  }
  ~KesDatabaseScope() { s_.database_ = saved_; }
  KesDatabaseScope(const KesDatabaseScope&) = delete;
  KesDatabaseScope& operator=(const KesDatabaseScope&) = delete;

 private:
  KesSession& s_;
  std::string saved_;
};

template <typename F>
bool KesStatementStore::guarded(KesResultSink& sink, int line, F&& body) {
  s_.cancelled_ = false;
  bool ok = false;
  auto fail = [&](int32_t number, const std::string& text) {
    KesMessage m;
    m.number = number;
    m.severity = severityOf(number);
    m.line = line;
    m.server = s_.engine_.serverName();
    m.text = text;
    sink.message(m);
    s_.lastError_ = number;
    KesDone d;
    d.failed = true;
    sink.done(d);
  };
  try {
    body();
    s_.lastError_ = 0;
    ok = true;
  } catch (const KesError& e) {
    if (e.number() == kAttention || s_.cancelled_) {
      KesDone d;
      d.attention = true;
      sink.done(d);
    } else {
      if (e.number() == kMsgDeadlock) s_.rollbackTransaction();
      fail(e.number(), e.text());
    }
  } catch (const std::exception& e) {
    fail(999, std::string("Internal error: ") + e.what());
  }
  if (s_.tranCount_ > 0 && sqlite3_get_autocommit(s_.db_)) {
    s_.tranCount_ = 0;
    s_.tranWriteDb_.clear();
  }
  s_.cancelled_ = false;
  return ok;
}

namespace {
// Rows the open copies past its first fetch: a result that fits is copied
// whole there and its query ends at once.
constexpr int64_t kCopyAhead = 1024;

void sendDone(KesResultSink& sink, bool hasCount = false, int64_t count = 0) {
  KesDone d;
  d.hasCount = hasCount;
  d.count = count;
  sink.done(d);
}
} // namespace

void KesStatementStore::executeBatch(std::string_view text, const std::vector<KesParam>& params,
                                     KesResultSink& sink) {
  KesParamScope scope(s_.variables_, params, 0);
  s_.executeBatch(text, sink);
}

std::shared_ptr<KesStatementStore::Statement> KesStatementStore::parse(std::string_view text) {
  auto st = std::make_shared<Statement>();
  size_t count = 0;
  st->text = numberMarkers(text, count);
  KesParseError err;
  if (!parseBatch(st->text, s_.quotedIdentifier_, st->batch, err)) raise(err.number, err.text);
  // Positional names written out (@0001 ...) count as markers too.
  for (const KesToken& t : lexBatch(st->text, s_.quotedIdentifier_)) {
    if (t.kind != KesTok::Variable || t.text.size() != 4) continue;
    size_t k = 0;
    auto r = std::from_chars(t.text.data(), t.text.data() + 4, k);
    if (r.ec == std::errc() && r.ptr == t.text.data() + 4) count = std::max(count, k);
  }
  st->markers = count;
  st->database = s_.database_;
  return st;
}

std::vector<KesColumnFormat> KesStatementStore::describe(const Statement& st) {
  const KesStatement& stmt = st.batch.statements.front();
  if (stmt.kind != KesStmtKind::Select || stmt.select->hasInto) return {};
  KesDatabaseScope db(s_, st.database);
  KesParamScope scope(s_.variables_, {}, st.markers);
  if (sqlite3_get_autocommit(s_.db_)) s_.attachNamed(stmt.source);
  KesCompiler c(s_);
  KesCompiledSelect q = c.select(*stmt.select, nullptr);
  bool assigns = std::any_of(q.variables.begin(), q.variables.end(),
                             [](const std::string& v) { return !v.empty(); });
  return assigns ? std::vector<KesColumnFormat>{} : q.columns;
}

bool KesStatementStore::prepare(const std::string& id, std::string_view text, KesResultSink& sink) {
  return guarded(sink, 1, [&] {
    if (prepared_.count(id))
      raise(kMsgPreparedExists, "A prepared statement named '" + id + "' already exists.");
    if (!keepCursorRows()) throw KesError(kAttention, "interrupted");
    std::shared_ptr<Statement> st = parse(text);
    const std::vector<KesStatement>& list = st->batch.statements;
    bool single = list.size() == 1;
    KesStmtKind k = single ? list[0].kind : KesStmtKind::Select;
    if (!single || (k != KesStmtKind::Select && k != KesStmtKind::Insert &&
                    k != KesStmtKind::Update && k != KesStmtKind::Delete))
      raise(kMsgCannotPrepare,
            "Only a single SELECT, INSERT, UPDATE or DELETE statement can be prepared.");
    st->columns = describe(*st);
    prepared_[id] = std::move(st);
    sendDone(sink);
  });
}

bool KesStatementStore::describeOutput(const std::string& id,
                                       std::vector<KesColumnFormat>& columns) const {
  auto it = prepared_.find(id);
  if (it == prepared_.end()) return false;
  columns = it->second->columns;
  return true;
}

size_t KesStatementStore::parameterCount(const std::string& id) const {
  auto it = prepared_.find(id);
  return it == prepared_.end() ? 0 : it->second->markers;
}

namespace {
void checkParams(size_t markers, const std::vector<KesParam>& params) {
  if (params.size() < markers)
    raise(kMsgMissingParameter, "The statement expects " + std::to_string(markers) +
                                    " parameters; " + std::to_string(params.size()) +
                                    " were given.");
}
} // namespace

bool KesStatementStore::executePrepared(const std::string& id, const std::vector<KesParam>& params,
                                        KesResultSink& sink) {
  auto it = prepared_.find(id);
  std::shared_ptr<const Statement> st = it == prepared_.end() ? nullptr : it->second;
  int line = st ? st->batch.statements.front().line : 1;
  return guarded(sink, line, [&] {
    if (!st) raise(kMsgUnknownPrepared, "There is no prepared statement named '" + id + "'.");
    checkParams(st->markers, params);
    if (!keepCursorRows()) throw KesError(kAttention, "interrupted");
    KesDatabaseScope db(s_, st->database);
    KesParamScope scope(s_.variables_, params, st->markers);
    const KesStatement& stmt = st->batch.statements.front();
    if (sqlite3_get_autocommit(s_.db_)) s_.attachNamed(stmt.source);
    KesExecutor exec(s_, sink);
    exec.run(stmt, false);
  });
}

bool KesStatementStore::deallocatePrepared(const std::string& id, KesResultSink& sink) {
  return guarded(sink, 1, [&] {
    if (!prepared_.erase(id))
      raise(kMsgUnknownPrepared, "There is no prepared statement named '" + id + "'.");
    sendDone(sink);
  });
}

KesStatementStore::Cursor& KesStatementStore::cursor(const std::string& name) {
  auto it = cursors_.find(name);
  if (it == cursors_.end())
    raise(kMsgUnknownCursor, "A cursor with the name '" + name + "' does not exist.");
  return it->second;
}

void KesStatementStore::declare(const std::string& name, std::shared_ptr<const Statement> st) {
  if (cursors_.count(name))
    raise(kMsgCursorExists, "A cursor with the name '" + name + "' already exists.");
  const std::vector<KesStatement>& list = st->batch.statements;
  if (list.size() != 1 || list[0].kind != KesStmtKind::Select)
    raise(kMsgNotACursor, "A cursor can be declared only on a single SELECT statement.");
  if (list[0].select->hasInto || st->columns.empty())
    raise(kMsgCursorAssigns,
          "A cursor cannot be declared on a SELECT that creates a table or assigns variables.");
  Cursor c;
  c.statement = std::move(st);
  cursors_[name] = std::move(c);
}

bool KesStatementStore::declareCursor(const std::string& name, std::string_view text,
                                      KesResultSink& sink) {
  return guarded(sink, 1, [&] {
    if (!keepCursorRows()) throw KesError(kAttention, "interrupted");
    std::shared_ptr<Statement> st = parse(text);
    if (st->batch.statements.size() == 1) st->columns = describe(*st);
    declare(name, std::move(st));
    sendDone(sink);
  });
}

bool KesStatementStore::declareCursorOnPrepared(const std::string& name, const std::string& id,
                                                KesResultSink& sink) {
  return guarded(sink, 1, [&] {
    auto it = prepared_.find(id);
    if (it == prepared_.end())
      raise(kMsgUnknownPrepared, "There is no prepared statement named '" + id + "'.");
    declare(name, it->second);
    sendDone(sink);
  });
}

bool KesStatementStore::setCursorRows(const std::string& name, int64_t rows, KesResultSink& sink) {
  return guarded(sink, 1, [&] {
    Cursor& c = cursor(name);
    c.rowsPerFetch = rows < 1 ? 1 : rows;
    sendDone(sink);
  });
}

bool KesStatementStore::openCursor(const std::string& name, const std::vector<KesParam>& params,
                                   KesResultSink& sink) {
  return guarded(sink, 1, [&] {
    Cursor& c = cursor(name);
    if (c.open) raise(kMsgCursorOpen, "The cursor '" + name + "' is already open.");
    const Statement& st = *c.statement;
    checkParams(st.markers, params);
    if (!keepCursorRows()) throw KesError(kAttention, "interrupted");
    KesDatabaseScope db(s_, st.database);
    KesParamScope scope(s_.variables_, params, st.markers);
    const KesStatement& stmt = st.batch.statements.front();
    if (sqlite3_get_autocommit(s_.db_)) s_.attachNamed(stmt.source);
    KesCompiler comp(s_);
    KesCompiledSelect q = comp.select(*stmt.select, nullptr);
    Prepared p;
    kes::prepare(s_.db_, q.sql, comp.params, p);
    sqlite3* file = store();
    sqlite3_stmt* query = p.stmt;
    p.stmt = nullptr;  // the copy owns it from here
    const int width = static_cast<int>(q.columns.size());
    std::vector<std::string>& idle = idleTables_[width];
    std::string table = idle.empty() ? "c" + std::to_string(++tables_) : idle.back();
    const bool create = idle.empty();
    if (!create) idle.pop_back();
    auto copy = std::make_unique<KesCursorCopy>(s_.db_, file, query, std::move(table), width,
                                                s_.rowCountLimit_, create);
    // The first rows now, so that a query that fails at once fails the
    // open; a small result is copied whole and its query ends here, and
    // its first fetch knows that its rows are the last.
    copy->extend(c.rowsPerFetch + kCopyAhead, [this] { return copyCounted(); });
    c.copy = std::move(copy);
    c.columns = std::move(q.columns);
    c.next = 0;
    c.endSent = false;
    c.open = true;
    sendDone(sink);
  });
}

KesStatementStore::~KesStatementStore() {
  cursors_.clear();  // ends their queries and drops their rows first
  if (store_) sqlite3_close_v2(store_);  // the file goes with its connection
}

sqlite3* KesStatementStore::store() {
  if (store_) return store_;
  // An empty name is a private temporary database on disk, deleted when
  // its connection closes; its pages stay in memory only up to the cache.
  sqlite3* db = nullptr;
  // Only the session's thread uses it: no mutex.
  if (sqlite3_open_v2("", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    std::string m = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    raise(kMsgCursorStorage, "Cannot open the session's cursor storage: " + m);
  }
  try {
    execSql(db,
            "PRAGMA journal_mode=MEMORY; PRAGMA synchronous=OFF; PRAGMA cache_size=-1024;"
            " PRAGMA temp_store=FILE");
  } catch (...) {
    sqlite3_close(db);
    throw;
  }
  store_ = db;
  return store_;
}

// Counts a row the copy read from the session's databases; true when the
// client has interrupted.
bool KesStatementStore::copyCounted() {
  ++s_.rowsRead_;
  return s_.cancelled_ || ((s_.rowsRead_ & 255) == 0 && s_.pollAttention());
}

bool KesStatementStore::keepCursorRows() {
  for (auto& [name, c] : cursors_) {
    if (!c.copy || c.copy->complete()) continue;
    try {
      c.copy->extend(INT64_MAX, [this] { return copyCounted(); });
    } catch (const KesError& e) {
      // A failed copy is the cursor's to report; an attention stops here.
      if (e.number() == kAttention || s_.cancelled_) return false;
    }
  }
  return true;
}

void KesStatementStore::dropRows(Cursor& c) {
  if (c.copy && c.copy->release())
    idleTables_[c.copy->columns()].push_back(c.copy->table());
  c.copy.reset();
  c.next = 0;
}

int64_t KesStatementStore::fetchCursor(const std::string& name, KesResultSink& sink,
                                       const std::function<void(bool atEnd)>& atEnd) {
  int64_t sent = -1;
  bool ok = guarded(sink, 1, [&] {
    Cursor& c = cursor(name);
    if (!c.open) raise(kMsgCursorNotOpen, "The cursor '" + name + "' is not open.");
    KesCursorCopy& copy = *c.copy;
    if (copy.taken() == c.next && copy.failure()) {
      if (copy.failure() == kAttention)
        raise(kMsgCursorStorage, "The cursor '" + name +
                                     "' was interrupted while reading its rows; close it and open it again.");
      raise(copy.failure(), copy.failureText());
    }
    // Rows copied ahead go first; while the query still reads, the rest of
    // the fetch comes straight from it, and whether these are the last rows
    // is known only when the copy holds one past them.
    const int64_t copied = copy.taken() - c.next;
    const bool streaming = !copy.complete() && copied <= c.rowsPerFetch;
    const int64_t fromCopy = std::min(copied, c.rowsPerFetch);
    const bool last = !streaming && !copy.failure() && copied <= c.rowsPerFetch;
    const bool pastEnd = c.endSent;
    c.endSent = last;
    if (atEnd) atEnd(last);
    const std::vector<KesColumnFormat>& columns = c.columns;
    // The format goes with the rows, and with a reply without rows unless
    // the reply before said its rows were the last (the first reply of a
    // cursor without rows, and one that finds the query ended after a reply
    // that could not tell, carry it all the same).
    bool formatSent = false;
    auto format = [&] {
      if (!formatSent) sink.rowFormat(columns);
      formatSent = true;
    };
    // Rows go as a SELECT's do: straight from SQLite's values in the
    // client's layout when the sink takes that, else as engine values.
    const bool wire = sink.takesWireRows();
    std::optional<KesWireRowReader> reader;
    if (wire) reader.emplace(columns, s_.textSize_);
    std::vector<KesWireValue> wireValues(wire ? columns.size() : 0);
    std::vector<KesValue> values(wire ? 0 : columns.size());
    auto send = [&](sqlite3_stmt* row) {
      format();
      if (wire) {
        reader->read(row, wireValues);
        sink.wireRow(wireValues);
      }
      for (size_t k = 0; k < values.size(); ++k) {
        KesValue& v = values[k];
        readColumnInto(row, static_cast<int>(k), columns[k].type, v);
        if (v.kind != KesValue::Kind::Text && v.kind != KesValue::Kind::Bytes) continue;
        // As a SELECT sends them: an empty value is one blank or zero
        // byte, a long one is cut at TEXTSIZE.
        if (v.s.empty()) v.s.assign(1, v.kind == KesValue::Kind::Text ? ' ' : '\0');
        if (columns[k].type.isLong() && s_.textSize_ > 0 &&
            static_cast<int64_t>(v.s.size()) > s_.textSize_)
          v.s.resize(static_cast<size_t>(s_.textSize_));
      }
      if (!wire) sink.row(values);
      ++c.next;
      // A client that has gone or interrupted stops the fetch; the rows
      // not sent stay for the next one.
      if (s_.cancelled_ || ((c.next & 63) == 0 && s_.pollAttention()))
        throw KesError(kAttention, "interrupted");
    };
    const int64_t first = c.next;
    if (fromCopy > 0 && !copy.read(c.next, fromCopy, send))
      raise(kMsgCursorStorage, "The cursor '" + name + "' lost rows.");
    if (streaming) {
      copy.pass(c.rowsPerFetch - fromCopy, send, [this] { return copyCounted(); });
      // An attention that ended the query (SQLite stops it) is still one.
      if (s_.cancelled_) throw KesError(kAttention, "interrupted");
      // One row past them, so that the next fetch knows whether it is the
      // last; a failure here is the next fetch's to report.
      try {
        copy.extend(copy.taken() + 1, [this] { return copyCounted(); });
      } catch (const KesError& e) {
        if (e.number() == kAttention || s_.cancelled_ || !copy.failure()) throw;
      }
    }
    sent = c.next - first;
    if (!pastEnd) format();
    sendDone(sink, true, sent);
  });
  return ok ? sent : -1;
}

bool KesStatementStore::closeCursor(const std::string& name, bool deallocate, KesResultSink& sink) {
  return guarded(sink, 1, [&] {
    Cursor& c = cursor(name);
    if (!c.open) raise(kMsgCursorNotOpen, "The cursor '" + name + "' is not open.");
    c.open = false;
    dropRows(c);
    if (deallocate) cursors_.erase(name);
    sendDone(sink);
  });
}

bool KesStatementStore::deallocateCursor(const std::string& name, KesResultSink& sink) {
  return guarded(sink, 1, [&] {
    dropRows(cursor(name));
    cursors_.erase(name);
    sendDone(sink);
  });
}

std::vector<KesColumnFormat> KesStatementStore::cursorFormat(const std::string& name) const {
  auto it = cursors_.find(name);
  if (it == cursors_.end()) return {};
  return it->second.open ? it->second.columns : it->second.statement->columns;
}

bool KesStatementStore::cursorIsOpen(const std::string& name) const {
  auto it = cursors_.find(name);
  return it != cursors_.end() && it->second.open;
}

int64_t KesStatementStore::cursorRowsPerFetch(const std::string& name) const {
  auto it = cursors_.find(name);
  return it == cursors_.end() ? 1 : it->second.rowsPerFetch;
}

} // namespace kes
