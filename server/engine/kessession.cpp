/*
 * Runs a session's SQL batches and procedure calls against one in-memory SQLite connection, to
 * which the databases in use are attached. A batch is parsed as a whole, the databases it names
 * are attached while no transaction is open, and each statement goes through the executor's retry
 * loop to its handler. The executor works on the session's own state: transaction count, current
 * database, variables and SET options. Errors travel as exceptions to the batch or call loop,
 * which turns them into messages and done records for the sink. The connection, the attachment map
 * and the engine's notes of who has a database attached are changed together. An attention from
 * the client is a flag polled between and during statements.
 */
#include <charconv>
#include <chrono>
#include <thread>

#include "server/engine/kescatalog.h"
#include "server/engine/kescompiler.h"
#include "server/engine/kescursor.h"
#include "server/engine/kesengine.h"
#include "server/engine/kesfunctions.h"
#include "server/engine/kesnames.h"
#include "server/engine/kesparser.h"
#include "server/engine/kessqlite.h"
#include "server/engine/kesexecutor.h"

namespace kes {

void KesExecutor::run(const KesStatement& st, bool more) {
  // Outside a transaction a writer waits for another's write lock in the
  // storage engine. Inside one that holds a read snapshot the engine does
  // not wait (it could deadlock), so a statement that meets the lock
  // before the transaction has written anything gives the snapshot up and
  // runs again, until the lock time-out. Blocks, IF, WHILE and EXEC are
  // left to their statements.
  bool retries = false;
  // Only the kinds listed here are run again after a lock conflict. Statements that hold others
  // must not be, since a second run would repeat inner statements that had already finished.
  switch (st.kind) {
    case KesStmtKind::Select:
    case KesStmtKind::Insert:
    case KesStmtKind::Update:
    case KesStmtKind::Delete:
    case KesStmtKind::CreateTable:
    case KesStmtKind::DropTable:
    case KesStmtKind::DropView:
    case KesStmtKind::DropIndex:
    case KesStmtKind::AlterAdd:
    case KesStmtKind::CreateIndex:
    case KesStmtKind::CreateView:
    case KesStmtKind::CreateProcedure:
    case KesStmtKind::DropProcedure:
    case KesStmtKind::Grant:
    case KesStmtKind::Revoke: retries = true; break;
    default: break;
  }
  // The deadline is set once, before the first attempt, so all retries of a statement share a
  // single lock time-out.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(s_.engine_.lockTimeoutMs());
  for (;;) {
    try {
      runOnce(st, more);
      return;
    } catch (const KesError& e) {
      // The order of these tests matters: restartUnwrittenTransaction comes last because it rolls
      // back and begins anew as a side effect, which may happen only when another attempt will
      // follow. Outside a transaction it returns false, so the error goes straight up.
      if (e.number() != kMsgDeadlock || !retries || std::chrono::steady_clock::now() >= deadline ||
          !s_.restartUnwrittenTransaction())
        throw;
    }
    if (s_.pollAttention()) throw KesError(kAttention, "interrupted");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Most handlers take only the statement, so more is kept in more_; the handlers of procs_ get it
// as an argument.
void KesExecutor::runOnce(const KesStatement& st, bool more) {
  more_ = more;
  switch (st.kind) {
    case KesStmtKind::Select: select(st); break;
    case KesStmtKind::Insert: insert(st); break;
    case KesStmtKind::Update: update(st); break;
    case KesStmtKind::Delete: remove(st); break;
    case KesStmtKind::CreateTable: createTable(st); break;
    case KesStmtKind::DropTable:
    case KesStmtKind::DropView:
    case KesStmtKind::DropIndex: dropObjects(st); break;
    case KesStmtKind::AlterAdd: alterAdd(st); break;
    case KesStmtKind::CreateIndex: createIndex(st); break;
    case KesStmtKind::CreateView: createView(st); break;
    case KesStmtKind::CreateDatabase:
      if (s_.tranCount_ > 0)
        raise(kMsgNotInTransaction, "CREATE DATABASE statement not allowed within multi-statement transaction.");
      s_.engine_.createDatabase(st.target.name, s_.login_);
      s_.rowCount_ = 0;
      done(false, 0);
      break;
    case KesStmtKind::DropDatabase:
      if (s_.tranCount_ > 0)
        raise(kMsgNotInTransaction, "DROP DATABASE statement not allowed within multi-statement transaction.");
      // The names are handled one after the other. If the second of two databases is refused, the
      // first has already been through dropDatabase. An unknown name has an empty canonical form,
      // passes over the checks and reaches the engine as it was written.
      for (const KesName& n : st.targets) {
        std::string canonical = s_.engine_.canonicalDatabase(n.name);
        // Only a login that may use a database may drop it, and the system
        // databases are never dropped (the engine says so first).
        if (!canonical.empty() && isSystemDatabase(canonical))
          raise(3708, "Cannot drop the " + canonical + " database.");
        if (!canonical.empty() && !s_.engine_.mayUse(s_.login_, canonical))
          raise(kMsgNotGranted, "Server user id is not a valid user in database '" + canonical + "'.");
        if (!canonical.empty() && foldName(canonical) == foldName(s_.database_))
          raise(kMsgDatabaseInUse, "Cannot drop the database '" + canonical + "' because it is currently in use.");
        // This session's own attachment must go before the engine drops the database. The DETACH,
        // the map entry and the engine's note belong together, and the inner scope ends the DETACH
        // statement before dropDatabase is called.
        if (!canonical.empty() && s_.attached_.count(canonical)) {
          KesStmt d(s_.db_, "DETACH DATABASE ?");
          d.bind(1, canonical);
          d.step();
          s_.attached_.erase(canonical);
          s_.engine_.noteAttached(canonical, &s_, false);
        }
        s_.engine_.dropDatabase(n.name, &s_);
      }
      done(false, 0);
      break;
    case KesStmtKind::Use: use(st); break;
    case KesStmtKind::Set: set(st); break;
    case KesStmtKind::SetVariable: {
      auto it = s_.variables_.find(st.variable);
      if (it == s_.variables_.end()) raise(kMsgUndeclared, "Must declare variable '@" + st.variable + "'.");
      KesType t;
      KesValue v = evaluate(*st.expr, t);
      // A value longer than the variable is 8152, as for a column or a
      // parameter: never cut silently.
      it->second.value = convertValue(v, t, it->second.type, false);
      s_.rowCount_ = 1;
      done(false, 0);
      break;
    }
    // A declared variable starts as null. Declaring a name again replaces both its type and its
    // value.
    case KesStmtKind::Declare:
      for (const auto& [name, tn] : st.declarations) {
        KesType t = resolveTypeName(tn);
        t.nullable = true;
        s_.variables_[name] = {t, KesValue::null()};
      }
      done(false, 0);
      break;
    case KesStmtKind::Begin: begin(); break;
    case KesStmtKind::Commit: commit(); break;
    case KesStmtKind::Rollback: rollback(); break;
    case KesStmtKind::WaitFor: waitFor(st); break;
    case KesStmtKind::Print: {
      KesType t;
      KesValue v = evaluate(*st.expr, t);
      KesMessage m;
      m.number = 0;
      m.severity = 0;
      m.line = st.line;
      m.server = s_.engine_.serverName();
      // PRINT of a null sends an empty text, not an error.
      m.text = v.isNull() ? "" : convertValue(v, t, KesType::of(KesBase::Text)).s;
      sink_.message(m);
      done(false, 0);
      break;
    }
    case KesStmtKind::Exec: procs_.exec(st, more); break;
    case KesStmtKind::CreateProcedure: procs_.create(st, more); break;
    case KesStmtKind::DropProcedure: procs_.drop(st, more); break;
    case KesStmtKind::If:
    case KesStmtKind::Block:
    case KesStmtKind::While:
    case KesStmtKind::Return:
    case KesStmtKind::RaisError: procs_.control(st, more); break;
    case KesStmtKind::Grant:
    case KesStmtKind::Revoke: procs_.grant(st, more); break;
  }
}

// Access is checked here even though attach has its own check, because attach returns early for a
// database that is already attached. The current database changes only after attach has succeeded,
// so a refused USE leaves the session where it was.
void KesExecutor::use(const KesStatement& st) {
  std::string canonical = s_.engine_.canonicalDatabase(st.target.name);
  if (canonical.empty())
    raise(kMsgUnknownDatabase, "Attempt to locate entry in sysdatabases for database '" +
                                   st.target.name + "' by name failed.");
  if (!s_.engine_.mayUse(s_.login_, canonical))
    raise(kMsgNotGranted, "Server user id is not a valid user in database '" + canonical + "'.");
  s_.attach(canonical);
  std::string old = s_.database_;
  s_.database_ = canonical;
  KesMessage m;
  m.number = kMsgDatabaseChanged;
  m.severity = 0;
  m.line = st.line;
  m.server = s_.engine_.serverName();
  m.text = "Changed database context to '" + canonical + "'.";
  sink_.message(m);
  sink_.databaseChanged(old, canonical);
  done(false, 0);
}

void KesExecutor::set(const KesStatement& st) {
  const std::string& o = st.option;
  const std::vector<KesToken>& a = st.optionArgs;
  bool flag = false;
  int64_t n = 0;
  // onOff gives back an empty string on success. Since bad throws, no option is stored from
  // arguments that did not parse.
  auto bad = [&] { raise(kMsgSyntax, "Incorrect syntax near '" + o + "'."); };
  if (o == "quoted_identifier") {
    if (!onOff(a, flag).empty()) bad();
    s_.quotedIdentifier_ = flag;
  } else if (o == "ansinull" || o == "ansi_nulls") {
    if (!onOff(a, flag).empty()) bad();
    s_.ansiNull_ = flag;
  } else if (o == "nocount") {
    if (!onOff(a, flag).empty()) bad();
    s_.noCount_ = flag;
  } else if (o == "textsize") {
    if (!intArg(a, n) || n < 0) bad();
    // A text size of 0 restores the default of 32768.
    s_.textSize_ = n == 0 ? 32768 : n;
  } else if (o == "rowcount") {
    if (!intArg(a, n) || n < 0) bad();
    s_.rowCountLimit_ = n;
  } else if (o == "transaction isolation level") {
    // Level 2 is refused. The level is read in begin and restartUnwrittenTransaction, where 3
    // selects BEGIN IMMEDIATE, so changing it does not alter how an open transaction was begun.
    if (!intArg(a, n) || (n != 0 && n != 1 && n != 3))
      raise(kMsgSyntax, "Incorrect syntax near 'level': the isolation levels are 0, 1 and 3.");
    s_.isolation_ = static_cast<int>(n);
  } else if (o == "identity_insert") {
    if (!onOff(a, flag).empty() || st.target.name.empty()) bad();
    KesCompiler c(s_);
    KesTableInfo t = c.resolveTable(st.target);
    if (!t.identityColumn())
      raise(8106, "Table '" + t.name + "' does not have the identity property.");
    // The key is the folded schema and table name, so different spellings of one table meet in the
    // same entry, and several tables can be on at once.
    std::string key = foldName(t.schema + "." + t.name);
    if (flag) s_.identityInsert_.insert(key);
    else s_.identityInsert_.erase(key);
  } else {
    // These options are accepted by name alone: their arguments are not looked at and nothing in
    // the session changes. Any other name is an error.
    static const char* kAccepted[] = {"arithabort", "arithignore", "chained", "language",
                                      "dateformat", "forceplan", "showplan", "noexec",
                                      "parseonly", "statistics io", "statistics time",
                                      "string_rtruncation", "close on endtran", "cursor rows",
                                      "ansi_padding", "ansi_warnings", "datefirst", "lock_timeout",
                                      "fmtonly", "implicit_transactions", "concat_null_yields_null"};
    bool ok = false;
    for (const char* k : kAccepted) ok = ok || o == k;
    if (!ok) raise(kMsgUnknownOption, "'" + o + "' is not a recognized SET option.");
  }
  done(false, 0);
}

// Only the outermost BEGIN reaches SQLite; inner ones just raise the count. BEGIN IMMEDIATE takes
// the write lock at once and so can fail here, while a plain BEGIN takes no lock until the first
// access. The count goes up last, so that a failed BEGIN leaves it at 0.
void KesExecutor::begin() {
  if (s_.tranCount_ == 0) {
    execSql(s_.db_, s_.isolation_ == 3 ? "BEGIN IMMEDIATE" : "BEGIN");
    s_.tranWriteDb_.clear();
  }
  ++s_.tranCount_;
  done(false, 0);
}

void KesExecutor::commit() {
  if (s_.tranCount_ == 0) {
    KesMessage m;
    m.number = kMsgCommitNoTran;
    m.severity = 0;
    m.server = s_.engine_.serverName();
    m.text = "The commit transaction request has no corresponding BEGIN TRANSACTION.";
    sink_.message(m);
    done(false, 0);
    return;
  }
  // Only the COMMIT that matches the outermost BEGIN writes. After two BEGINs the first COMMIT
  // takes the count from 2 to 1 and touches nothing, and the second runs the real one. The count
  // drops after that succeeds, so a COMMIT that throws leaves the transaction open and counted.
  if (s_.tranCount_ == 1) {
    execSql(s_.db_, "COMMIT");
    s_.tranWriteDb_.clear();
  }
  --s_.tranCount_;
  done(false, 0);
}

void KesExecutor::rollback() {
  if (s_.tranCount_ == 0) {
    KesMessage m;
    m.number = kMsgRollbackNoTran;
    m.severity = 0;
    m.server = s_.engine_.serverName();
    m.text = "The rollback transaction request has no corresponding BEGIN TRANSACTION.";
    sink_.message(m);
    done(false, 0);
    return;
  }
  // Unlike COMMIT, a rollback ends all nesting levels at once: a count of 3 becomes 0, and a later
  // COMMIT finds no transaction.
  s_.rollbackTransaction();
  done(false, 0);
}

void KesExecutor::waitFor(const KesStatement& st) {
  KesType t;
  KesValue v = evaluate(*st.expr, t);
  int64_t ticks = 0;
  if (v.kind != KesValue::Kind::Text || !parseDateTime(v.s, ticks))
    raise(kMsgConversion, "WAITFOR DELAY takes a time 'hh:mm:ss[.mmm]'.");
  // The remainder drops the date part. A tick is 1/300 second, so '00:00:02' is 600 ticks and 600
  // * 10 / 3 gives 2000 ms. Multiplying first keeps the fraction that dividing by 3 would lose.
  int64_t ms = (ticks % kTicksPerDay) * 10 / 3;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // The wait is cut into 5 ms sleeps so that an attention ends it promptly.
  while (std::chrono::steady_clock::now() < until) {
    if (s_.pollAttention()) throw KesError(kAttention, "interrupted");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  done(false, 0);
}

KesSession::KesSession(KesEngine& engine, std::string login)
    : engine_(engine), login_(std::move(login)) {
  user_ = engine_.userNameFor(login_);
  spid_ = engine_.nextSpid();
}

KesSession::~KesSession() {
  statements_.reset();  // its open cursors' queries end before the connection
  if (db_) {
    if (tranCount_ > 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    for (const auto& [name, use] : attached_) engine_.noteAttached(name, this, false);
    sqlite3_close(db_);
  }
}

// Opens the connection and attaches the login's default database, or master if that one does not
// exist. Errors come back as text and false. SQLite may leave a handle even when opening fails;
// the destructor closes it.
bool KesSession::start(std::string& error) {
  try {
    // Only this session's thread uses the connection (sqlite3_interrupt,
    // which other threads call, takes no lock), so SQLite's per-call mutex
    // is left out: it cost a lock and an unlock on every value read.
    if (sqlite3_open_v2(":memory:", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
      error = "cannot open a connection";
      return false;
    }
    sqlite3_extended_result_codes(db_, 1);
    // Long statements look for the client's attention now and then.
    sqlite3_progress_handler(
        db_, 100000,
        [](void* self) { return static_cast<KesSession*>(self)->pollAttention() ? 1 : 0; }, this);
    registerFunctions(db_);
    sqlite3_busy_timeout(db_, engine_.lockTimeoutMs());
    execSql(db_, "PRAGMA case_sensitive_like = ON");
    sqlite3_limit(db_, SQLITE_LIMIT_ATTACHED, static_cast<int>(kMaxAttached));
    createSystemTables(db_, "temp", false);
    std::string def = "master";
    {
      for (const KesLoginInfo& l : engine_.logins())
        if (foldName(l.name) == foldName(login_)) def = l.defaultDatabase;
    }
    if (!engine_.databaseExists(def)) def = "master";
    database_ = attach(def);
    return true;
  } catch (const KesError& e) {
    error = e.text();
    return false;
  }
}

// Makes a database available on the connection and returns its canonical name. Each call for a
// known database advances useClock_, and the stamp kept in attached_ serves both the eviction
// below and detachIdle.
std::string KesSession::attach(const std::string& database) {
  std::string canonical = engine_.canonicalDatabase(database);
  if (canonical.empty())
    raise(kMsgUnknownDatabase, "Attempt to locate entry in sysdatabases for database '" + database +
                                   "' by name failed.");
  ++useClock_;
  auto it = attached_.find(canonical);
  if (it != attached_.end()) {
    it->second = useClock_;
    return canonical;
  }
  if (!engine_.mayUse(login_, canonical))
    raise(kMsgNotGranted, "Server user id is not a valid user in database '" + canonical + "'.");
  while (attached_.size() >= kMaxAttached) {
    // Detach the least recently used database the transaction does not hold.
    std::string victim;
    int64_t oldest = INT64_MAX;
    // The current database is never the victim. With stamps a = 5, b = 3 and the current database
    // at 1, b is detached.
    for (const auto& [name, used] : attached_)
      if (name != database_ && used < oldest) {
        oldest = used;
        victim = name;
      }
    if (victim.empty() || sqlite3_exec(db_, ("DETACH DATABASE " + quoteName(victim)).c_str(),
                                       nullptr, nullptr, nullptr) != SQLITE_OK)
      raise(999, "Too many databases in use at once.");
    attached_.erase(victim);
    engine_.noteAttached(victim, this, false);
  }
  if (!sqlite3_get_autocommit(db_))
    raise(3919, "Database '" + canonical + "' cannot be opened inside a transaction; name it "
                "before BEGIN TRANSACTION.");
  KesStmt a(db_, "ATTACH DATABASE ? AS ?");
  a.bind(1, engine_.databaseFile(canonical)).bind(2, canonical);
  a.step();
  execSql(db_, "PRAGMA " + quoteName(canonical) + ".synchronous = FULL");
  attached_[canonical] = useClock_;
  engine_.noteAttached(canonical, this, true);
  return canonical;
}

void KesSession::rollbackTransaction() {
  // The result is ignored because SQLite may already have rolled back by itself. The count is
  // cleared either way.
  if (tranCount_ > 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  tranCount_ = 0;
  tranWriteDb_.clear();
}

// Swaps the transaction's old snapshot for a new one, which is possible only while nothing has
// been written in any attached database; otherwise the rollback would lose work. The nesting count
// stays as it is, since the client's transaction goes on.
bool KesSession::restartUnwrittenTransaction() {
  if (tranCount_ == 0 || sqlite3_get_autocommit(db_) || sqlite3_txn_state(db_, nullptr) == SQLITE_TXN_WRITE)
    return false;
  execSql(db_, "ROLLBACK");
  execSql(db_, isolation_ == 3 ? "BEGIN IMMEDIATE" : "BEGIN");
  return true;
}

void KesSession::detachIdle() {
  // Databases other than the current one are detached between batches when
  // no transaction holds them, so other sessions can drop them.
  if (tranCount_ > 0) return;
  for (auto it = attached_.begin(); it != attached_.end();) {
    // Age is counted in attach calls, not in time. With the clock at 100, a database stamped 36
    // stays and one stamped 35 is detached. If DETACH fails, the entry stays and is tried again
    // after a later batch.
    if (it->first != database_ && useClock_ - it->second > 64) {
      if (sqlite3_exec(db_, ("DETACH DATABASE " + quoteName(it->first)).c_str(), nullptr, nullptr,
                       nullptr) == SQLITE_OK) {
        engine_.noteAttached(it->first, this, false);
        it = attached_.erase(it);
        continue;
      }
    }
    ++it;
  }
}

// Attaches ahead of time what the text names, because attach refuses to do so inside a
// transaction. Text that does not lex is passed over, as are unknown or forbidden databases.
void KesSession::attachNamed(std::string_view text) {
  // The databases of three-part names (db.owner.t, db..t) and of USE.
  std::vector<KesToken> t;
  try {
    t = lexBatch(text, quotedIdentifier_);
  } catch (const KesError&) {
    return;
  }
  for (size_t k = 0; k + 2 < t.size(); ++k) {
    bool name = t[k].kind == KesTok::Name || t[k].kind == KesTok::QuotedName;
    // Two dots are needed for a database name: db.owner.t has the second at k + 3 and db..t at k +
    // 2, while owner.t has none and is passed over. The afterDot test keeps a middle part from
    // being taken for a database.
    bool qualified = name && t[k + 1].isOp(".") &&
                     (t[k + 2].isOp(".") || (k + 3 < t.size() && t[k + 3].isOp(".")));
    bool afterDot = k > 0 && t[k - 1].isOp(".");
    bool used = t[k].is("use") && t[k + 1].kind != KesTok::End;
    std::string db = used ? t[k + 1].text : (qualified && !afterDot ? t[k].text : "");
    if (db.empty() || db[0] == '#') continue;
    std::string canonical = engine_.canonicalDatabase(db);
    if (canonical.empty() || attached_.count(canonical) || !engine_.mayUse(login_, canonical)) continue;
    try {
      attach(canonical);
    } catch (const KesError&) {
      // The statement reports it when it needs the database.
    }
  }
}

// False means that the copying was cut short. The attention has then already been answered with
// its done record and the flag cleared, so the caller must return without sending more.
bool KesSession::keepCursorRows(KesResultSink& sink) {
  // Open cursors read a snapshot that nothing run after their open may
  // change: their copies finish first.
  if (!statements_ || statements_->keepCursorRows()) return true;
  KesDone d;
  d.attention = true;
  sink.done(d);
  cancelled_ = false;
  return false;
}

// Once seen, an attention stays set until a batch or call clears it, so code further up still
// finds it after a statement was interrupted.
bool KesSession::pollAttention() {
  if (!cancelled_ && attentionPoll_ && attentionPoll_()) cancelled_ = true;
  return cancelled_;
}

// The flag is set before the interrupt, so that the error the interrupt causes is recognised as a
// cancel. SQLite interrupts only statements that are running; the flag covers the gaps between
// them.
void KesSession::cancel() {
  cancelled_ = true;
  if (db_) sqlite3_interrupt(db_);
}

void KesSession::executeBatch(std::string_view text, KesResultSink& sink) {
  cancelled_ = false;
  if (!keepCursorRows(sink)) return;
  auto sendError = [&](int32_t number, const std::string& msg, int line) {
    KesMessage m;
    m.number = number;
    m.severity = severityOf(number);
    m.line = line;
    m.server = engine_.serverName();
    m.text = msg;
    sink.message(m);
    lastError_ = number;
  };
  KesBatch batch;
  KesParseError err;
  // The whole batch is parsed before anything runs, so a syntax error in its last statement means
  // that the first does not run either.
  if (!parseBatch(text, quotedIdentifier_, batch, err)) {
    sendError(err.number, err.text, err.line);
    KesDone d;
    d.failed = true;
    sink.done(d);
    return;
  }
  // The databases the batch names are attached while that is possible.
  if (sqlite3_get_autocommit(db_)) attachNamed(text);
  KesExecutor exec(*this, sink);
  for (size_t k = 0; k < batch.statements.size(); ++k) {
    const KesStatement& st = batch.statements[k];
    bool more = k + 1 < batch.statements.size();
    if (cancelled_) break;
    try {
      if (sqlite3_get_autocommit(db_)) attachNamed(st.source);
      exec.run(st, more);
      lastError_ = 0;
    } catch (const KesReturn&) {
      break;  // RETURN in a batch ends it
    } catch (const KesError& e) {
      // An attention gets no error message; the done record after the loop answers it.
      if (e.number() == kAttention || cancelled_) break;
      sendError(e.number(), e.text(), st.line);
      KesDone d;
      // An ordinary error fails only its own statement, and the loop goes on with the next. more
      // tells the client whether further results follow.
      d.failed = true;
      d.more = more;
      if (e.number() == kMsgDeadlock) {
        // The victim's transaction is rolled back and its batch ends.
        rollbackTransaction();
        d.more = false;
        sink.done(d);
        return;
      }
      sink.done(d);
    } catch (const std::exception& e) {
      sendError(999, std::string("Internal error: ") + e.what(), st.line);
      KesDone d;
      d.failed = true;
      d.more = more;
      sink.done(d);
    }
  }
  // SQLite undoes a whole transaction when a write in it is interrupted.
  if (tranCount_ > 0 && sqlite3_get_autocommit(db_)) {
    tranCount_ = 0;
    tranWriteDb_.clear();
  }
  // The flag is cleared once answered, so that it cannot cancel the next request.
  if (cancelled_) {
    KesDone d;
    d.attention = true;
    sink.done(d);
    cancelled_ = false;
  }
  detachIdle();
}

} // namespace kes

namespace kes {

// Runs one procedure whose arguments are already values, with the same closing steps as a batch:
// errors become a message and a failed done record, a deadlock rolls the transaction back, and the
// count is matched to SQLite's state. There is no text to scan, so no databases are attached
// ahead.
void KesSession::callProcedure(const KesName& name, std::vector<KesCallArg> args,
                               KesResultSink& sink) {
  cancelled_ = false;
  if (!keepCursorRows(sink)) return;
  KesExecutor exec(*this, sink);
  try {
    exec.call(name, std::move(args));
    lastError_ = 0;
  } catch (const KesError& e) {
    // An interrupted call sends nothing here; the attention record below is its only answer from
    // this method.
    if (e.number() != kAttention && !cancelled_) {
      KesMessage m;
      m.number = e.number();
      m.severity = severityOf(e.number());
      m.server = engine_.serverName();
      m.text = e.text();
      sink.message(m);
      lastError_ = e.number();
      if (e.number() == kMsgDeadlock) rollbackTransaction();
      KesDone d;
      d.failed = true;
      sink.done(d);
    }
  } catch (const std::exception& e) {
    KesMessage m;
    m.number = 999;
    m.severity = 16;
    m.server = engine_.serverName();
    m.text = std::string("Internal error: ") + e.what();
    sink.message(m);
    KesDone d;
    d.failed = true;
    sink.done(d);
  }
  // If SQLite ended the transaction by itself, a count left above 0 would make the next BEGIN look
  // nested and open nothing.
  if (tranCount_ > 0 && sqlite3_get_autocommit(db_)) {
    tranCount_ = 0;
    tranWriteDb_.clear();
  }
  if (cancelled_) {
    KesDone d;
    d.attention = true;
    sink.done(d);
    cancelled_ = false;
  }
  detachIdle();
}

} // namespace kes
