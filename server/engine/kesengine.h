// The server's SQL engine, with no network in it: a data directory of
// SQLite database files, logins, and sessions that run batches of the
// dialect and report what happens as a stream of results.
//
//   KesEngine engine;              // one per data directory
//   engine.open(dir, error);
//   auto s = engine.openSession("sa");
//   s->executeBatch("select 1", sink);
//
// The rules it follows are those of docs/server.md.
#ifndef KES_SERVER_ENGINE_KESENGINE_H
#define KES_SERVER_ENGINE_KESENGINE_H

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "server/engine/kesmessage.h"
#include "server/engine/kestype.h"
#include "server/engine/kesvalue.h"

namespace kes {

// One column of a row result.
struct KesColumnFormat {
  std::string name;    // empty for an expression without a name
  KesType type;
  std::string table;   // base table of a plain column reference
  std::string column;  // base column
  // 0x20 nullable, 0x8000 identity, 0x2000 timestamp.
  uint32_t status() const;
};

struct KesDone {
  bool failed = false;
  bool hasCount = false;  // false: the statement counts nothing (the client reads -1)
  int64_t count = 0;
  bool attention = false; // the acknowledgement of a cancel
  bool more = false;      // more results follow in this batch
};

// Where a session's results go. Calls come in the order the client must
// see them: for a SELECT rowFormat, rows, done; messages where they arise.
struct KesWireValue;

class KesResultSink {
 public:
  virtual ~KesResultSink() = default;
  virtual void rowFormat(const std::vector<KesColumnFormat>& columns) = 0;
  virtual void row(const std::vector<KesValue>& values) = 0;
  // A sink that sends rows on takes a SELECT's rows ready in the client's
  // layout, read straight from SQLite (keswirerow.h), instead of row().
  virtual bool takesWireRows() const { return false; }
  virtual void wireRow(const std::vector<KesWireValue>& values) { (void)values; }
  virtual void done(const KesDone& done) = 0;
  virtual void message(const KesMessage& message) = 0;
  virtual void databaseChanged(const std::string& from, const std::string& to) {
    (void)from;
    (void)to;
  }
  // A procedure call's return status, then its output parameters (one row of
  // values in parameter order), before the call's own done.
  virtual void returnStatus(int32_t status) { (void)status; }
  virtual void parameters(const std::vector<KesColumnFormat>& columns,
                          const std::vector<KesValue>& values) {
    (void)columns;
    (void)values;
  }
};

class KesSession;
class KesStatementStore;
struct KesStatementStoreDeleter {
  void operator()(KesStatementStore* store) const;
};
struct KesCallArg;
struct KesName;

struct KesLoginInfo {
  std::string name;
  std::string defaultDatabase;
  std::vector<std::string> databases;
};

class KesEngine {
 public:
  KesEngine();
  ~KesEngine();
  KesEngine(const KesEngine&) = delete;
  KesEngine& operator=(const KesEngine&) = delete;

  // Creates a data directory (absent or empty) with master, tempdb and
  // vrnsystemprocs and the administrator login.
  static bool initDataDirectory(const std::string& dir, const std::string& admin,
                                const std::string& password, std::string& error);

  bool open(const std::string& dir, std::string& error);
  void close();

  // Logins (the administrator's and the others, on master).
  bool addLogin(const std::string& name, const std::string& password, std::string& error);
  bool setPassword(const std::string& name, const std::string& password, std::string& error);
  bool grant(const std::string& name, const std::string& database, std::string& error);
  std::vector<KesLoginInfo> logins();
  bool verifyPassword(const std::string& name, const std::string& password);
  // The stored hash of a login ("pbkdf2-sha256$ITER$SALT$KEY"), for a
  // challenge-response login exchange; nullopt for an unknown login.
  std::optional<std::string> passwordHash(const std::string& name);

  // A session for a login that has been checked.
  std::unique_ptr<KesSession> openSession(const std::string& login);

  // Settings (docs/server.md section 2).
  std::string setting(const std::string& name) const;
  const std::string& versionText() const { return version_; }
  const std::string& serverName() const { return serverName_; }
  int lockTimeoutMs() const { return lockTimeoutMs_; }
  const std::string& dataDirectory() const { return dir_; }
  std::string administrator() const { return admin_; }

  // Database registry.
  bool databaseExists(const std::string& name);
  std::string databaseFile(const std::string& name);  // canonical name's file
  std::string canonicalDatabase(const std::string& name);  // "" when unknown
  bool mayUse(const std::string& login, const std::string& database);
  std::vector<std::string> databases();
  // Create and drop a database file; throw KesError (1801 exists, 3701
  // unknown, 3702 in use by another session, 3708 a system database).
  void createDatabase(const std::string& name, const std::string& creator);
  void dropDatabase(const std::string& name, const KesSession* by);
  void noteAttached(const std::string& db, const KesSession* session, bool attached);
  std::string userNameFor(const std::string& login) const;  // "dbo" for the administrator
  int nextSpid();

 private:
  mutable std::mutex mutex_;
  std::string dir_;
  sqlite3* master_ = nullptr;
  std::map<std::string, std::string> settings_;
  std::string version_, serverName_, admin_;
  int lockTimeoutMs_ = 5000;
  std::multiset<std::pair<std::string, const KesSession*>> attachedBy_;
  int spid_ = 0;

  void loadSettings();
};

// A client's session: its own SQLite connection, current database, SET
// options, variables and transaction. Not thread-safe except cancel(),
// which another thread may call while executeBatch runs.
class KesSession {
 public:
  KesSession(KesEngine& engine, std::string login);
  ~KesSession();
  KesSession(const KesSession&) = delete;
  KesSession& operator=(const KesSession&) = delete;

  bool start(std::string& error);  // opens the connection, uses the default database

  // Runs a batch; every outcome reaches sink. A cancel during the batch
  // stops it, drops the rest and ends with a done marked attention.
  void executeBatch(std::string_view text, KesResultSink& sink);
  // Runs a procedure call whose arguments are values (the network layer's
  // procedure-call request): rows, done, status, parameters, done.
  void callProcedure(const KesName& name, std::vector<KesCallArg> args, KesResultSink& sink);
  // Stops the running statement (attention). Safe from another thread.
  void cancel();
  // A check the engine calls now and then while a statement runs (and while
  // WAITFOR waits); when it answers true the statement is cancelled. The
  // network layer asks its transport for the client's attention here.
  void setAttentionPoll(std::function<bool()> poll) { attentionPoll_ = std::move(poll); }

  const std::string& currentDatabase() const { return database_; }
  const std::string& login() const { return login_; }
  int tranCount() const { return tranCount_; }
  bool quotedIdentifier() const { return quotedIdentifier_; }
  int spid() const { return spid_; }
  // Rows the session has read from its statements' results (SELECTs and
  // cursor opens): lets tests check that describing reads nothing.
  int64_t rowsRead() const { return rowsRead_; }
  // The session's prepared statements and cursors (kescursor.h).
  KesStatementStore& statements();

 private:
  friend class KesExecutor;
  friend class KesCompiler;
  friend class KesBulkCopy;
  friend class KesStatementStore;
  friend class KesParamScope;
  friend class KesDatabaseScope;
  friend class KesProcedures;
  friend struct KesCatalogContext;
  KesEngine& engine_;
  std::string login_;
  std::string user_;
  sqlite3* db_ = nullptr;
  std::string database_;
  std::map<std::string, int64_t> attached_;  // database -> last use counter
  int64_t useClock_ = 0;
  int spid_ = 0;

  // SET options.
  bool quotedIdentifier_ = false;
  bool ansiNull_ = true;
  bool noCount_ = false;
  int64_t textSize_ = 32768;
  int64_t rowCountLimit_ = 0;
  int isolation_ = 1;
  std::set<std::string> identityInsert_;  // "schema.table", folded

  // Globals.
  int64_t rowCount_ = 0;
  int64_t identity_ = 0;
  int32_t lastError_ = 0;
  int64_t rowsRead_ = 0;
  std::unique_ptr<KesStatementStore, KesStatementStoreDeleter> statements_;

  // Transaction.
  int tranCount_ = 0;
  std::string tranWriteDb_;  // the one database file the transaction wrote

  struct Variable {
    KesType type;
    KesValue value;
  };
  std::map<std::string, Variable> variables_;

  int procedureDepth_ = 0;  // procedures running (0: the batch itself)

  std::atomic<bool> cancelled_{false};
  std::function<bool()> attentionPoll_;
  bool pollAttention();  // true when cancelled (by poll or cancel())
  // Before a batch or call: finishes the open cursors' copies; false (the
  // attention's done sent) when the client interrupted that.
  bool keepCursorRows(KesResultSink& sink);

  void rollbackTransaction();
  // A transaction that has written nothing gives up its read snapshot and
  // begins again (still the same transaction to the client); false when it
  // has written, so that waiting could only deadlock.
  bool restartUnwrittenTransaction();
  std::string attach(const std::string& database);  // returns canonical name, throws 911
  void detachIdle();
  void attachNamed(std::string_view statementText);
};

} // namespace kes

#endif
