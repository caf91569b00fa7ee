// Runs one parsed statement on a session: the engine's executor. Its parts
// live in kessession.cpp (control statements: SET, USE, transactions,
// WAITFOR), kesdml.cpp (SELECT, INSERT, UPDATE, DELETE, EXEC) and
// kesddl.cpp (CREATE, DROP, ALTER).
#ifndef KES_SERVER_ENGINE_KESEXECUTOR_H
#define KES_SERVER_ENGINE_KESEXECUTOR_H

#include <sqlite3.h>

#include <charconv>
#include <map>
#include <string>
#include <vector>

#include "server/engine/kesast.h"
#include "server/engine/kescatalog.h"
#include "server/engine/kescompiler.h"
#include "server/engine/kesengine.h"
#include "server/engine/kesprocedure.h"
#include "server/engine/kessqlite.h"

namespace kes {

constexpr int32_t kAttention = -2;  // raiseSqlite's number for an interrupted statement
constexpr size_t kMaxAttached = 10;

struct Prepared {
  sqlite3_stmt* stmt = nullptr;
  ~Prepared() { sqlite3_finalize(stmt); }
};

inline void prepare(sqlite3* db, const std::string& sql, const std::vector<KesParam>& params, Prepared& p) {
  int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &p.stmt, nullptr);
  if (rc != SQLITE_OK) raiseSqlite(db, rc);
  for (size_t k = 0; k < params.size(); ++k)
    bindStorage(p.stmt, static_cast<int>(k + 1), params[k].value, params[k].type);
}

// Steps once; true for a row.
inline bool stepRow(sqlite3* db, Prepared& p) {
  int rc = sqlite3_step(p.stmt);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  raiseSqlite(db, rc);
}

inline std::string onOff(const std::vector<KesToken>& args, bool& value) {
  if (args.size() != 1 || (args[0].folded != "on" && args[0].folded != "off")) return "bad";
  value = args[0].folded == "on";
  return "";
}

inline bool intArg(const std::vector<KesToken>& args, int64_t& v) {
  if (args.size() != 1 || args[0].kind != KesTok::Integer) return false;
  const std::string& t = args[0].text;
  return std::from_chars(t.data(), t.data() + t.size(), v).ec == std::errc();
}


// Runs the statements of a batch on a session.
class KesExecutor {
 public:
  KesExecutor(KesSession& s, KesResultSink& sink)
      : s_(s),
        sink_(sink),
        procs_(
            s, sink,
            [&s](const KesStatement& st, bool more, KesResultSink& to) {
              KesExecutor inner(s, to);
              inner.run(st, more);
            },
            [this](const KesExpr& e, KesType& t) { return evaluate(e, t); }) {}

  // Runs one statement; throws KesError when it fails.
  void run(const KesStatement& st, bool more);
  // A procedure call with values for arguments (the network layer's).
  void call(const KesName& name, std::vector<KesCallArg> args) { procs_.call(name, std::move(args)); }

 private:
  KesSession& s_;
  KesResultSink& sink_;
  KesProcedures procs_;  // procedures, control statements, keys and grants
  bool more_ = false;

  void done(bool hasCount, int64_t count) {
    KesDone d;
    d.hasCount = hasCount && !s_.noCount_;
    d.count = count;
    d.more = more_;
    sink_.done(d);
  }

  // Runs body inside a savepoint, so that a failing statement undoes only
  // itself and an open transaction stays.
  template <typename F>
  void atomically(F&& body) {
    execSql(s_.db_, "SAVEPOINT kes_statement");
    try {
      body();
    } catch (...) {
      sqlite3_exec(s_.db_, "ROLLBACK TO kes_statement", nullptr, nullptr, nullptr);
      sqlite3_exec(s_.db_, "RELEASE kes_statement", nullptr, nullptr, nullptr);
      throw;
    }
    execSql(s_.db_, "RELEASE kes_statement");
  }

  // A transaction writes to one database file.
  void noteWrite(const std::string& schema) {
    if (schema == "temp" || s_.tranCount_ == 0) return;
    if (s_.tranWriteDb_.empty()) {
      s_.tranWriteDb_ = schema;
    } else if (foldName(s_.tranWriteDb_) != foldName(schema)) {
      raise(kMsgTwoDatabases, "A transaction may write to one database only; it has written to '" +
                                  s_.tranWriteDb_ + "'.");
    }
  }

  void runOnce(const KesStatement& st, bool more);
  void select(const KesStatement& st);
  void selectInto(const KesSelect& sel);
  void insert(const KesStatement& st);
  void update(const KesStatement& st);
  void remove(const KesStatement& st);
  void createTable(const KesStatement& st);
  void createTableFrom(const KesName& name, std::vector<KesColumnInfo> columns,
                       const std::vector<const KesColumnDef*>& defs, KesCompiler& c);
  void dropObjects(const KesStatement& st);
  void alterAdd(const KesStatement& st);
  void createIndex(const KesStatement& st);
  void createView(const KesStatement& st);
  void use(const KesStatement& st);
  void set(const KesStatement& st);
  void begin();
  void commit();
  void rollback();
  void waitFor(const KesStatement& st);
  KesValue evaluate(const KesExpr& e, KesType& type);
  void sendRows(const std::vector<KesColumnFormat>& columns,
                const std::vector<std::vector<KesValue>>& rows);
  void uniqueError(const KesTableInfo& t);
  // UPDATE whose unique keys hold once the statement is done but not row by
  // row: the rows WHERE selects are written again as a whole; the count.
  int64_t updateAsAWhole(KesCompiler& c, const KesTableInfo& t,
                         const std::map<std::string, std::string>& newValues, const std::string& where);
  KesTableInfo writableTable(KesCompiler& c, const KesName& name);
};

} // namespace kes

#endif
