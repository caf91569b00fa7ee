/*
 * Manages the data directory: one SQLite file per database, with the registry of databases,
 * logins, grants and settings kept in master. initDataDirectory builds the directory once; open()
 * then holds a single connection to master, which the other methods share under mutex_. Methods
 * that need a database's stored spelling call canonicalDatabase before they lock, because it takes
 * the mutex itself. The name checks here also serve the statements that create tables, columns and
 * indexes.
 */
#include "server/engine/kesengine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>

#include "server/engine/kescatalog.h"
#include "server/engine/keslexer.h"
#include "server/engine/kespassword.h"
#include "server/engine/kesnames.h"
#include "server/engine/kessqlite.h"

namespace kes {

namespace fs = std::filesystem;

namespace {

// The order matters: initDataDirectory numbers them 1, 2 and 3 as it goes. They cannot be dropped,
// and every login may use them.
constexpr const char* kSystemDatabases[] = {"master", "tempdb", "vrnsystemprocs"};

// Written to master at initialisation and also loaded into memory before the stored rows, so a
// directory without one of these settings still gets a value.
const std::pair<const char*, const char*> kDefaultSettings[] = {
    {"version", "Kestrion/11.0.2/P/Linux/x86_64/1/OPT/Sun Dec 20 2026"},
    {"server_name", "KESTRION"},
    {"lock_timeout_ms", "5000"},
    {"max_packet_size", "8192"},
    {"max_text_size", "67108864"},
    {"login_timeout_s", "60"},
    {"max_pending_logins", "64"},
};

// The name is folded, so Sales and SALES lead to the same file, sales.db.
std::string fileFor(const std::string& dir, const std::string& db) {
  return dir + "/" + foldName(db) + ".db";
}

// Opens (creating) one database file with the durability every file has:
// WAL and synchronous commits.
sqlite3* openFile(const std::string& path) {
  sqlite3* db = nullptr;
  // SQLite usually returns a handle even when opening fails. The message is copied from it before
  // it is closed; closing a null handle does nothing.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    std::string m = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    throw KesError(999, "Cannot open " + path + ": " + m);
  }
  execSql(db, "PRAGMA journal_mode=WAL");
  execSql(db, "PRAGMA synchronous=FULL");
  // A connection that meets a lock held by another waits up to 10 seconds before it gets a busy
  // error.
  sqlite3_busy_timeout(db, 10000);
  return db;
}

// The system tables are created in one transaction, so a failure leaves none of them behind;
// closing the connection rolls back what was open.
void createDatabaseFile(const std::string& path, bool master) {
  sqlite3* db = openFile(path);
  try {
    execSql(db, "BEGIN");
    createSystemTables(db, "main", master);
    execSql(db, "COMMIT");
  } catch (...) {
    sqlite3_close(db);
    throw;
  }
  sqlite3_close(db);
}

} // namespace

bool isSystemDatabase(std::string_view name) {
  std::string f = foldName(name);
  for (const char* s : kSystemDatabases)
    if (f == s) return true;
  return false;
}

// The stricter rule, used for logins and databases. Length is counted in bytes, and bytes from
// 0x80 up pass, so UTF-8 letters are allowed but use up more of the 30. data2020 passes and
// 2020data does not.
bool validIdentifier(std::string_view name, bool allowTemp) {
  if (name.empty() || name.size() > 30) return false;
  unsigned char first = static_cast<unsigned char>(name[0]);
  if (first == '#' && !allowTemp) return false;
  if ((first >= '0' && first <= '9') || first == '$') return false;
  for (unsigned char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '$' || c == '#' || c == '@' || c >= 0x80;
    if (!ok) return false;
  }
  return true;
}

// The looser rule for tables, columns, indexes and views, whose names may be quoted: order details
// passes here but not in validIdentifier. Control characters and the closing quotes are refused.
bool validObjectName(std::string_view name, bool allowTemp) {
  if (name.empty() || name.size() > 30) return false;
  if (name[0] == '#' && !allowTemp) return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f || c == '"' || c == ']') return false;
  return true;
}

// A prefix is tested with rfind at position 0, which looks at the start only. SQLite keeps the
// sqlite_ prefix for itself.
bool reservedObjectName(std::string_view name) {
  std::string f = foldName(name);
  return f.rfind("vrn_", 0) == 0 || f.rfind("sqlite_", 0) == 0 || f == "syscolumns" ||
         f == "sysindexes";
}

// The flags are separate bits and add up: a nullable timestamp gives 0x2020.
uint32_t KesColumnFormat::status() const {
  uint32_t s = 0;
  if (type.nullable) s |= 0x20;
  if (type.identity) s |= 0x8000;
  if (type.base == KesBase::Timestamp) s |= 0x2000;
  return s;
}

KesEngine::KesEngine() = default;
KesEngine::~KesEngine() { close(); }

// Refuses a directory that holds anything, so existing data is not overwritten. Errors come back
// as text in error, including a KesError thrown on the way.
bool KesEngine::initDataDirectory(const std::string& dir, const std::string& admin,
                                  const std::string& password, std::string& error) {
  try {
    std::error_code ec;
    if (fs::exists(dir, ec)) {
      if (!fs::is_directory(dir, ec) || !fs::is_empty(dir, ec)) {
        error = dir + " exists and is not an empty directory";
        return false;
      }
    } else if (!fs::create_directories(dir, ec)) {
      error = "cannot create " + dir + ": " + ec.message();
      return false;
    }
    ::chmod(dir.c_str(), 0700);
    // The directory may already have been created when a name or password is refused; it is still
    // empty then, so a second run accepts it.
    if (!validIdentifier(admin, false)) {
      error = "invalid login name '" + admin + "'";
      return false;
    }
    if (password.empty()) {
      error = "the administrator's password is empty";
      return false;
    }
    // All files are created and closed first; master is then reopened to be filled.
    for (const char* name : kSystemDatabases)
      createDatabaseFile(fileFor(dir, name), std::string(name) == "master");
    sqlite3* db = openFile(fileFor(dir, "master"));
    // The statements end with this block, ahead of sqlite3_close, which refuses to close a
    // connection that still has statements open.
    try {
      execSql(db, "BEGIN");
      // The time is stored in ticks of 1/300 second since 1900-01-01: 2415020.5 is that day's
      // Julian date, and a day has 86400 * 300 = 25920000 ticks.
      KesStmt addDb(db, "INSERT INTO vrn_databases (name, dbid, file, created) VALUES (?,?,?,"
                        "CAST((julianday('now') - 2415020.5) * 25920000 AS INTEGER))");
      int dbid = 1;
      for (const char* name : kSystemDatabases) {
        addDb.bind(1, std::string(name)).bind(2, dbid++).bind(3, foldName(name) + ".db");
        addDb.step();
        // A statement has to be reset before it can take new values and run again.
        addDb.reset();
      }
      KesStmt set(db, "INSERT INTO vrn_settings (name, value) VALUES (?,?)");
      for (const auto& [n, v] : kDefaultSettings) {
        set.bind(1, std::string(n)).bind(2, std::string(v));
        set.step();
        set.reset();
      }
      // This setting alone marks the administrator; loadSettings reads it into admin_, which
      // mayUse and userNameFor compare with.
      set.bind(1, std::string("administrator")).bind(2, admin);
      set.step();
      std::string hash = hashPassword(password);
      // An empty hash means that no salt could be made. Throwing leads through the handler that
      // closes the connection, so the transaction is not committed.
      if (hash.empty()) throw KesError(999, "no random bytes for the password salt");
      KesStmt login(db, "INSERT INTO vrn_logins (name, hash, default_db) VALUES (?,?,'master')");
      login.bind(1, admin).bind(2, hash);
      login.step();
      execSql(db, "COMMIT");
    } catch (...) {
      sqlite3_close(db);
      throw;
    }
    sqlite3_close(db);
    return true;
  } catch (const KesError& e) {
    error = e.text();
    return false;
  }
}

// The file is looked for first because openFile would create a missing one, and an empty master
// would then pass for a data directory.
bool KesEngine::open(const std::string& dir, std::string& error) {
  std::lock_guard lock(mutex_);
  try {
    if (!fs::exists(fileFor(dir, "master"))) {
      error = dir + " is not a data directory (run kestriond init)";
      return false;
    }
    dir_ = dir;
    master_ = openFile(fileFor(dir, "master"));
    loadSettings();
    return true;
  } catch (const KesError& e) {
    error = e.text();
    return false;
  }
}

// May be called again, as the destructor does: the null pointer makes the second call do nothing.
void KesEngine::close() {
  std::lock_guard lock(mutex_);
  if (master_) sqlite3_close(master_);
  master_ = nullptr;
}

// Three layers, each overriding the one before: built-in defaults, the table in master, then the
// environment. It takes no lock, because open() already holds it.
void KesEngine::loadSettings() {
  settings_.clear();
  for (const auto& [n, v] : kDefaultSettings) settings_[n] = v;
  KesStmt s(master_, "SELECT name, value FROM vrn_settings");
  while (s.step()) settings_[s.text(0)] = s.text(1);
  for (auto& [n, v] : settings_) {
    // The name is put in capitals behind the prefix, so lock_timeout_ms is overridden by
    // KESTRIOND_LOCK_TIMEOUT_MS. Only settings known by now are looked up.
    std::string env = "KESTRIOND_";
    for (char c : n) env += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    if (const char* e = std::getenv(env.c_str())) v = e;
  }
  version_ = settings_["version"];
  serverName_ = settings_["server_name"];
  admin_ = settings_["administrator"];
  int ms = 5000;
  const std::string& t = settings_["lock_timeout_ms"];
  // Text that starts with no number, or with one too large for an int, leaves ms at 5000; 250ms
  // gives 250, as parsing stops at the first other character.
  std::from_chars(t.data(), t.data() + t.size(), ms);
  lockTimeoutMs_ = ms;
}

// An unknown setting gives an empty string, the same as one stored empty.
std::string KesEngine::setting(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto it = settings_.find(name);
  return it == settings_.end() ? std::string() : it->second;
}

bool KesEngine::addLogin(const std::string& name, const std::string& password, std::string& error) {
  std::lock_guard lock(mutex_);
  try {
    if (!validIdentifier(name, false)) {
      error = "invalid login name '" + name + "'";
      return false;
    }
    if (password.empty()) {
      error = "the password is empty";
      return false;
    }
    // Names are compared without regard to case, so Anna is refused when anna exists.
    KesStmt exists(master_, "SELECT 1 FROM vrn_logins WHERE name = ? COLLATE NOCASE");
    exists.bind(1, name);
    if (exists.step()) {
      error = "login '" + name + "' exists";
      return false;
    }
    std::string hash = hashPassword(password);
    if (hash.empty()) {
      error = "no random bytes for the password salt";
      return false;
    }
    KesStmt ins(master_, "INSERT INTO vrn_logins (name, hash, default_db) VALUES (?,?,'master')");
    ins.bind(1, name).bind(2, hash);
    ins.step();
    return true;
  } catch (const KesError& e) {
    error = e.text();
    return false;
  }
}

bool KesEngine::setPassword(const std::string& name, const std::string& password, std::string& error) {
  std::lock_guard lock(mutex_);
  try {
    if (password.empty()) {
      error = "the password is empty";
      return false;
    }
    std::string hash = hashPassword(password);
    KesStmt up(master_, "UPDATE vrn_logins SET hash = ? WHERE name = ? COLLATE NOCASE");
    up.bind(1, hash).bind(2, name);
    up.step();
    // The UPDATE itself succeeds when no row matches; the change count is what tells an unknown
    // login.
    if (sqlite3_changes(master_) == 0) {
      error = "no login '" + name + "'";
      return false;
    }
    return true;
  } catch (const KesError& e) {
    error = e.text();
    return false;
  }
}

bool KesEngine::grant(const std::string& name, const std::string& database, std::string& error) {
  // Looked up before the lock is taken, since canonicalDatabase locks the same mutex. The result
  // is judged only after the login, so an unknown login is reported first.
  std::string canonical = canonicalDatabase(database);
  std::lock_guard lock(mutex_);
  try {
    KesStmt exists(master_, "SELECT 1 FROM vrn_logins WHERE name = ? COLLATE NOCASE");
    exists.bind(1, name);
    if (!exists.step()) {
      error = "no login '" + name + "'";
      return false;
    }
    if (canonical.empty()) {
      error = "no database '" + database + "'";
      return false;
    }
    // The two plain marks are parameters 1 and 2, and ?1 and ?2 use them again. A grant that
    // exists already inserts nothing and still counts as success.
    KesStmt ins(master_, "INSERT INTO vrn_grants (login, db) SELECT ?, ? WHERE NOT EXISTS "
                         "(SELECT 1 FROM vrn_grants WHERE login = ?1 COLLATE NOCASE AND db = ?2 COLLATE NOCASE)");
    ins.bind(1, name).bind(2, canonical);
    ins.step();
    return true;
  } catch (const KesError& e) {
    error = e.text();
    return false;
  }
}

// The logins are read completely first; one prepared query is then run again for each to collect
// its databases. The administrator's list shows stored grants only, not the wider access that
// mayUse gives.
std::vector<KesLoginInfo> KesEngine::logins() {
  std::lock_guard lock(mutex_);
  std::vector<KesLoginInfo> out;
  KesStmt s(master_, "SELECT name, default_db FROM vrn_logins ORDER BY name");
  while (s.step()) out.push_back({s.text(0), s.text(1), {}});
  KesStmt g(master_, "SELECT db FROM vrn_grants WHERE login = ? COLLATE NOCASE ORDER BY db");
  for (KesLoginInfo& l : out) {
    g.bind(1, l.name);
    while (g.step()) l.databases.push_back(g.text(0));
    g.reset();
  }
  return out;
}

std::optional<std::string> KesEngine::passwordHash(const std::string& name) {
  std::lock_guard lock(mutex_);
  KesStmt s(master_, "SELECT hash FROM vrn_logins WHERE name = ? COLLATE NOCASE");
  s.bind(1, name);
  if (!s.step()) return std::nullopt;
  return s.text(0);
}

// The mutex is held only while the hash is fetched, so the slow password check does not hold up
// other sessions.
bool KesEngine::verifyPassword(const std::string& name, const std::string& password) {
  std::optional<std::string> h = passwordHash(name);
  if (!h) {
    // The same work for an unknown login, so timing does not tell names apart.
    static const std::string decoy = hashPassword("decoy");
    checkPassword(password, decoy);
    return false;
  }
  return checkPassword(password, *h);
}

std::unique_ptr<KesSession> KesEngine::openSession(const std::string& login) {
  return std::make_unique<KesSession>(*this, login);
}

// Returns the name as it was spelled at creation, or an empty string if there is no such database,
// which is what databaseExists tests.
std::string KesEngine::canonicalDatabase(const std::string& name) {
  std::lock_guard lock(mutex_);
  KesStmt s(master_, "SELECT name FROM vrn_databases WHERE name = ? COLLATE NOCASE");
  s.bind(1, name);
  return s.step() ? s.text(0) : std::string();
}

bool KesEngine::databaseExists(const std::string& name) { return !canonicalDatabase(name).empty(); }

// Only builds the path; it does not check that the database is registered or the file present.
std::string KesEngine::databaseFile(const std::string& name) { return fileFor(dir_, name); }

std::vector<std::string> KesEngine::databases() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  KesStmt s(master_, "SELECT name FROM vrn_databases ORDER BY name");
  while (s.step()) out.push_back(s.text(0));
  return out;
}

bool KesEngine::mayUse(const std::string& login, const std::string& database) {
  // The administrator and the system databases need no grant, so these cases are settled without a
  // query.
  if (foldName(login) == foldName(admin_) || isSystemDatabase(database)) return true;
  std::lock_guard lock(mutex_);
  KesStmt s(master_, "SELECT 1 FROM vrn_grants WHERE login = ? COLLATE NOCASE AND db = ? COLLATE NOCASE");
  s.bind(1, login).bind(2, database);
  return s.step();
}

std::string KesEngine::userNameFor(const std::string& login) const {
  return foldName(login) == foldName(admin_) ? "dbo" : login;
}

int KesEngine::nextSpid() {
  std::lock_guard lock(mutex_);
  return ++spid_;
}

// Works in two stages: checks and file creation without the lock, then registration under it. The
// registry row comes last, so a database is not listed before its file has its system tables.
void KesEngine::createDatabase(const std::string& name, const std::string& creator) {
  // SQLite uses main and temp for its own schemas on every connection, so a database of that name
  // could not be attached under it.
  if (!validIdentifier(name, false) || foldName(name) == "main" || foldName(name) == "temp")
    raise(kMsgSyntax, "Incorrect syntax near '" + name + "'.");
  if (databaseExists(name)) raise(kMsgDatabaseExists, "Database '" + name + "' already exists.");
  std::string path = fileFor(dir_, name);
  // A file that is present but not registered also stops the creation, so it is not written into.
  if (fs::exists(path)) raise(kMsgDatabaseExists, "Database '" + name + "' already exists.");
  createDatabaseFile(path, false);
  std::lock_guard lock(mutex_);
  // Asked again under the lock, because another session may have registered the name since the
  // first check.
  KesStmt again(master_, "SELECT 1 FROM vrn_databases WHERE name = ? COLLATE NOCASE");
  again.bind(1, name);
  if (again.step()) raise(kMsgDatabaseExists, "Database '" + name + "' already exists.");
  KesStmt id(master_, "SELECT coalesce(max(dbid), 0) + 1 FROM vrn_databases");
  id.step();
  KesStmt ins(master_, "INSERT INTO vrn_databases (name, dbid, file, created) VALUES (?,?,?,"
                       "CAST((julianday('now') - 2415020.5) * 25920000 AS INTEGER))");
  ins.bind(1, name).bind(2, id.integer(0)).bind(3, foldName(name) + ".db");
  ins.step();
  // The creator needs a grant to use the new database; the administrator does not, as mayUse lets
  // that login in anyway.
  if (foldName(creator) != foldName(admin_)) {
    KesStmt g(master_, "INSERT INTO vrn_grants (login, db) VALUES (?, ?)");
    g.bind(1, creator).bind(2, name);
    g.step();
  }
}

// The session given in by may itself be attached to the database; an attachment by another session
// stops the drop.
void KesEngine::dropDatabase(const std::string& name, const KesSession* by) {
  std::string canonical = canonicalDatabase(name);
  if (canonical.empty())
    raise(kMsgDropMissing, "Cannot drop the database '" + name +
                               "', because it does not exist in the system catalogs.");
  if (isSystemDatabase(canonical)) raise(3708, "Cannot drop the " + canonical + " database.");
  std::lock_guard lock(mutex_);
  for (const auto& [db, s] : attachedBy_)
    if (foldName(db) == foldName(canonical) && s != by)
      raise(kMsgDatabaseInUse, "Cannot drop the database '" + canonical +
                                   "' because it is currently in use.");
  KesStmt del(master_, "DELETE FROM vrn_databases WHERE name = ?");
  del.bind(1, canonical);
  del.step();
  // Without this, a later database of the same name would be open to the logins of the old one.
  KesStmt g(master_, "DELETE FROM vrn_grants WHERE db = ? COLLATE NOCASE");
  g.bind(1, canonical);
  g.step();
  std::string path = fileFor(dir_, canonical);
  // The registry is cleared before the files go. Errors are collected in ec and ignored, since the
  // WAL and shared-memory files are often absent.
  std::error_code ec;
  fs::remove(path, ec);
  fs::remove(path + "-wal", ec);
  fs::remove(path + "-shm", ec);
}

// Keeps the record that dropDatabase consults. A detach removes at most one entry, and one that
// matches nothing is ignored.
void KesEngine::noteAttached(const std::string& db, const KesSession* session, bool attached) {
  std::lock_guard lock(mutex_);
  if (attached) {
    attachedBy_.insert({db, session});
  } else {
    auto it = attachedBy_.find({db, session});
    if (it != attachedBy_.end()) attachedBy_.erase(it);
  }
}

} // namespace kes
