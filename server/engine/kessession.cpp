#include <charconv>
#include <chrono>
#include <thread>

#include "server/engine/kescatalog.h"
#include "server/engine/kescompiler.h"
#include "server/engine/kesengine.h"
#include "server/engine/kesfunctions.h"
#include "server/engine/kesnames.h"
#include "server/engine/kesparser.h"
#include "server/engine/kesprocedure.h"
#include "server/engine/kessqlite.h"

namespace kes {

namespace {

constexpr int32_t kAttention = -2;  // raiseSqlite's number for an interrupted statement
constexpr size_t kMaxAttached = 10;

struct Prepared {
  sqlite3_stmt* stmt = nullptr;
  ~Prepared() { sqlite3_finalize(stmt); }
};

void prepare(sqlite3* db, const std::string& sql, const std::vector<KesParam>& params, Prepared& p) {
  int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &p.stmt, nullptr);
  if (rc != SQLITE_OK) raiseSqlite(db, rc);
  for (size_t k = 0; k < params.size(); ++k)
    bindStorage(p.stmt, static_cast<int>(k + 1), params[k].value, params[k].type);
}

// Steps once; true for a row.
bool stepRow(sqlite3* db, Prepared& p) {
  int rc = sqlite3_step(p.stmt);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  raiseSqlite(db, rc);
}

std::string onOff(const std::vector<KesToken>& args, bool& value) {
  if (args.size() != 1 || (args[0].folded != "on" && args[0].folded != "off")) return "bad";
  value = args[0].folded == "on";
  return "";
}

bool intArg(const std::vector<KesToken>& args, int64_t& v) {
  if (args.size() != 1 || args[0].kind != KesTok::Integer) return false;
  const std::string& t = args[0].text;
  return std::from_chars(t.data(), t.data() + t.size(), v).ec == std::errc();
}

} // namespace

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
  void call(const KesName& name, std::vector<KesCallArg> args) { procs_.call(name, std::move(args)); }

 private:
  KesSession& s_;
  KesResultSink& sink_;
  KesProcedures procs_;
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
  KesTableInfo writableTable(KesCompiler& c, const KesName& name);
};

void KesExecutor::run(const KesStatement& st, bool more) {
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
      for (const KesName& n : st.targets) {
        std::string canonical = s_.engine_.canonicalDatabase(n.name);
        if (!canonical.empty() && foldName(canonical) == foldName(s_.database_))
          raise(kMsgDatabaseInUse, "Cannot drop the database '" + canonical + "' because it is currently in use.");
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
      it->second.value = convertValue(v, t, it->second.type, true);
      s_.rowCount_ = 1;
      done(false, 0);
      break;
    }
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

KesValue KesExecutor::evaluate(const KesExpr& e, KesType& type) {
  KesCompiler c(s_);
  KesCompiled v = c.expression(e, nullptr);
  type = v.type;
  if (v.constant) return v.value;
  Prepared p;
  std::string sql = "SELECT " + (v.boolean ? "(CASE WHEN " + v.sql + " THEN 1 ELSE 0 END)" : v.sql);
  prepare(s_.db_, sql, c.params, p);
  if (!stepRow(s_.db_, p)) return KesValue::null();
  return readColumn(p.stmt, 0, type);
}

void KesExecutor::sendRows(const std::vector<KesColumnFormat>& columns,
                           const std::vector<std::vector<KesValue>>& rows) {
  sink_.rowFormat(columns);
  for (const std::vector<KesValue>& r : rows) sink_.row(r);
  s_.rowCount_ = static_cast<int64_t>(rows.size());
  done(true, static_cast<int64_t>(rows.size()));
}

void KesExecutor::select(const KesStatement& st) {
  const KesSelect& sel = *st.select;
  if (sel.hasInto) {
    atomically([&] { selectInto(sel); });
    return;
  }
  KesCompiler c(s_);
  KesCompiledSelect q = c.select(sel, nullptr);
  bool assigns = false;
  for (const std::string& v : q.variables) {
    if (!v.empty()) {
      assigns = true;
      if (!s_.variables_.count(v)) raise(kMsgUndeclared, "Must declare variable '@" + v + "'.");
    }
  }
  Prepared p;
  prepare(s_.db_, q.sql, c.params, p);
  int64_t rows = 0;
  if (assigns) {
    while (stepRow(s_.db_, p)) {
      for (size_t k = 0; k < q.columns.size(); ++k) {
        if (q.variables[k].empty()) continue;
        KesSession::Variable& var = s_.variables_[q.variables[k]];
        var.value = convertValue(readColumn(p.stmt, static_cast<int>(k), q.columns[k].type),
                                 q.columns[k].type, var.type, true);
      }
      ++rows;
      if (s_.cancelled_) throw KesError(kAttention, "interrupted");
    }
    s_.rowCount_ = rows;
    done(false, 0);
    return;
  }
  sink_.rowFormat(q.columns);
  std::vector<KesValue> values(q.columns.size());
  while (stepRow(s_.db_, p)) {
    for (size_t k = 0; k < q.columns.size(); ++k) {
      const KesType& t = q.columns[k].type;
      KesValue v = readColumn(p.stmt, static_cast<int>(k), t);
      if (v.kind == KesValue::Kind::Text || v.kind == KesValue::Kind::Bytes) {
        // A zero length is NULL to the client: an empty value travels as
        // one blank or one zero byte.
        if (v.s.empty()) v.s.assign(1, v.kind == KesValue::Kind::Text ? ' ' : '\0');
        if (t.isLong() && static_cast<int64_t>(v.s.size()) > s_.textSize_ && s_.textSize_ > 0)
          v.s.resize(static_cast<size_t>(s_.textSize_));
      }
      values[k] = std::move(v);
    }
    sink_.row(values);
    ++rows;
    if (s_.cancelled_ || ((rows & 255) == 0 && s_.pollAttention()))
      throw KesError(kAttention, "interrupted");
    if (s_.rowCountLimit_ > 0 && rows >= s_.rowCountLimit_) break;
  }
  s_.rowCount_ = rows;
  done(true, rows);
}

void KesExecutor::selectInto(const KesSelect& sel) {
  KesCompiler c(s_);
  KesCompiledSelect q = c.select(sel, nullptr);
  std::vector<KesColumnInfo> cols;
  for (size_t k = 0; k < q.columns.size(); ++k) {
    KesColumnInfo ci;
    ci.name = q.columns[k].name;
    if (ci.name.empty())
      raise(4511, "No column name was specified for column " + std::to_string(k + 1) + ".");
    ci.type = q.columns[k].type;
    cols.push_back(ci);
  }
  KesCompiler ddl(s_);
  createTableFrom(sel.into, cols, {}, ddl);
  KesTableInfo t = c.resolveTable(sel.into);
  std::string sql = "INSERT INTO " + c.sourceSql(t) + " SELECT * FROM (" + q.sql + ")";
  Prepared p;
  prepare(s_.db_, sql, c.params, p);
  stepRow(s_.db_, p);
  int64_t n = sqlite3_changes(s_.db_);
  s_.rowCount_ = n;
  done(true, n);
}

KesTableInfo KesExecutor::writableTable(KesCompiler& c, const KesName& name) {
  KesTableInfo t = c.resolveTable(name);
  if (t.kind == 'S') raise(259, "Ad hoc updates to system catalogs are not enabled.");
  if (t.kind == 'V') raise(4406, "Update or insert of view '" + t.name + "' is not allowed.");
  noteWrite(t.schema);
  return t;
}

void KesExecutor::uniqueError(const KesTableInfo& t) {
  std::string index = "unique";
  for (const KesIndexInfo& i : t.indexes)
    if (i.unique) {
      index = i.name;
      break;
    }
  raise(kMsgDuplicateKey, "Attempt to insert duplicate key row in object '" + t.name +
                              "' with unique index '" + index + "'.");
}

void KesExecutor::insert(const KesStatement& st) {
  KesCompiler c(s_);
  KesTableInfo t = writableTable(c, st.target);
  std::vector<const KesColumnInfo*> cols;
  if (st.columns.empty()) {
    for (const KesColumnInfo& ci : t.columns)
      if (!ci.type.identity) cols.push_back(&ci);
  } else {
    for (const std::string& n : st.columns) {
      const KesColumnInfo* ci = t.column(n);
      if (!ci) raise(kMsgUnknownColumn, "Invalid column name '" + n + "'.");
      for (const KesColumnInfo* prior : cols)
        if (prior == ci)
          raise(264, "Column name '" + n + "' appears more than once in the INSERT column list.");
      cols.push_back(ci);
    }
  }
  for (const KesColumnInfo* ci : cols)
    if (ci->type.identity && !s_.identityInsert_.count(foldName(t.schema + "." + t.name)))
      raise(kMsgExplicitIdentity, "Explicit value specified for identity field in table '" + t.name +
                                      "' when identity_insert is off.");
  // Omitted columns with defaults get their default values.
  std::vector<std::pair<const KesColumnInfo*, KesValue>> defaults;
  for (const KesColumnInfo& ci : t.columns) {
    bool listed = false;
    for (const KesColumnInfo* l : cols) listed = listed || l == &ci;
    if (listed || ci.defaultId == 0) continue;
    std::optional<std::string> text = loadDefault(s_.db_, t.schema, ci.defaultId);
    if (!text) continue;
    KesType target = ci.type;
    target.nullable = false;
    defaults.emplace_back(&ci, convertValue(KesValue::text(*text), KesType::of(KesBase::Text), target));
  }
  std::string sql = "INSERT INTO " + c.sourceSql(t) + " (";
  bool first = true;
  for (const KesColumnInfo* ci : cols) {
    sql += (first ? "" : ", ") + quoteName(ci->name);
    first = false;
  }
  for (const auto& d : defaults) {
    sql += (first ? "" : ", ") + quoteName(d.first->name);
    first = false;
  }
  if (first) {
    sql = "INSERT INTO " + c.sourceSql(t) + " DEFAULT VALUES";
  } else {
    sql += ") ";
    auto defaultSql = [&] {
      std::string d;
      for (const auto& dv : defaults) d += ", " + c.param(dv.second, dv.first->type);
      return d;
    };
    if (st.select) {
      KesCompiledSelect q = c.select(*st.select, nullptr);
      if (q.columns.size() != cols.size())
        raise(kMsgInsertMismatch, "Insert error: column name or number of supplied values does not "
                                  "match table definition.");
      sql += "SELECT ";
      for (size_t k = 0; k < cols.size(); ++k) {
        KesCompiled v;
        v.sql = "c" + std::to_string(k + 1);
        v.type = q.columns[k].type;
        KesType target = cols[k]->type;
        target.nullable = false;
        target.identity = false;
        sql += (k ? ", " : "") + c.convertTo(v, target, true);
      }
      sql += defaultSql() + " FROM (" + q.sql + ")";
    } else {
      sql += "VALUES ";
      for (size_t r = 0; r < st.rows.size(); ++r) {
        const std::vector<KesExprPtr>& row = st.rows[r];
        if (row.size() != cols.size())
          raise(kMsgInsertMismatch, "Insert error: column name or number of supplied values does "
                                    "not match table definition.");
        sql += r ? ", (" : "(";
        for (size_t k = 0; k < row.size(); ++k) {
          KesCompiled v = c.expression(*row[k], nullptr);
          KesType target = cols[k]->type;
          target.nullable = false;
          target.identity = false;
          sql += (k ? ", " : "") + c.convertTo(v, target, true);
        }
        sql += defaultSql() + ")";
      }
    }
  }
  int64_t n = 0;
  atomically([&] {
    Prepared p;
    prepare(s_.db_, sql, c.params, p);
    try {
      stepRow(s_.db_, p);
    } catch (const KesError& e) {
      if (e.number() == kMsgDuplicateKey) uniqueError(t);
      throw;
    }
    n = sqlite3_changes(s_.db_);
  });
  if (t.identityColumn() && n > 0) s_.identity_ = sqlite3_last_insert_rowid(s_.db_);
  s_.rowCount_ = n;
  done(true, n);
}

void KesExecutor::update(const KesStatement& st) {
  KesCompiler c(s_);
  KesTableInfo t = writableTable(c, st.target);
  KesScope scope;
  KesSource target;
  target.alias = "t0";
  target.exposed = foldName(t.name);
  target.tableName = t.name;
  target.baseTable = true;
  target.columns = t.columns;
  scope.sources.push_back(target);
  std::vector<KesFromItem> extra;
  std::string from;
  if (!st.from.empty()) {
    // A FROM item naming the target table is the target itself.
    std::vector<const KesFromItem*> others;
    for (const KesFromItem& f : st.from)
      if (f.derived || foldName(f.table.name) != foldName(t.name)) others.push_back(&f);
      else if (!f.alias.empty()) scope.sources[0].exposed = foldName(f.alias);
    if (!others.empty()) {
      std::vector<KesFromItem> copy;
      for (const KesFromItem* f : others) {
        KesFromItem it;
        it.table = f->table;
        it.alias = f->alias;
        it.join = copy.empty() ? KesFromItem::Join::First : KesFromItem::Join::Comma;
        if (f->derived) raise(kMsgSyntax, "Incorrect syntax near '('.");
        copy.push_back(std::move(it));
      }
      from = c.fromClause(copy, scope);
    }
  }
  std::string sets;
  for (const auto& [name, expr] : st.assignments) {
    const KesColumnInfo* ci = t.column(name);
    if (!ci) raise(kMsgUnknownColumn, "Invalid column name '" + name + "'.");
    if (ci->type.identity) raise(8102, "Cannot update identity column '" + ci->name + "'.");
    KesCompiled v = c.expression(*expr, &scope);
    KesType target = ci->type;
    target.nullable = false;
    sets += (sets.empty() ? "" : ", ") + quoteName(ci->name) + " = " + c.convertTo(v, target, true);
  }
  std::string sql = "UPDATE " + c.sourceSql(t) + " AS t0 SET " + sets;
  if (!from.empty()) sql += " FROM " + from;
  if (st.where) {
    KesCompiled w = c.expression(*st.where, &scope);
    sql += " WHERE " + (w.boolean ? w.sql : "(" + w.sql + " <> 0)");
  }
  int64_t n = 0;
  atomically([&] {
    Prepared p;
    prepare(s_.db_, sql, c.params, p);
    try {
      stepRow(s_.db_, p);
    } catch (const KesError& e) {
      if (e.number() == kMsgDuplicateKey) uniqueError(t);
      throw;
    }
    n = sqlite3_changes(s_.db_);
  });
  s_.rowCount_ = n;
  done(true, n);
}

void KesExecutor::remove(const KesStatement& st) {
  KesCompiler c(s_);
  KesTableInfo t = writableTable(c, st.target);
  KesScope scope;
  KesSource target;
  target.alias = "t0";
  target.exposed = foldName(t.name);
  target.tableName = t.name;
  target.baseTable = true;
  target.columns = t.columns;
  scope.sources.push_back(target);
  std::string sql;
  if (st.from.empty()) {
    sql = "DELETE FROM " + c.sourceSql(t) + " AS t0";
    if (st.where) {
      KesCompiled w = c.expression(*st.where, &scope);
      sql += " WHERE " + (w.boolean ? w.sql : "(" + w.sql + " <> 0)");
    }
  } else {
    std::vector<KesFromItem> copy;
    for (const KesFromItem& f : st.from) {
      if (!f.derived && foldName(f.table.name) == foldName(t.name)) {
        if (!f.alias.empty()) scope.sources[0].exposed = foldName(f.alias);
        continue;
      }
      KesFromItem it;
      it.table = f.table;
      it.alias = f.alias;
      it.join = copy.empty() ? KesFromItem::Join::First : KesFromItem::Join::Comma;
      copy.push_back(std::move(it));
    }
    std::string from = copy.empty() ? "" : ", " + c.fromClause(copy, scope);
    sql = "DELETE FROM " + c.sourceSql(t) + " WHERE rowid IN (SELECT t0.rowid FROM " +
          c.sourceSql(t) + " AS t0" + from;
    if (st.where) {
      KesCompiled w = c.expression(*st.where, &scope);
      sql += " WHERE " + (w.boolean ? w.sql : "(" + w.sql + " <> 0)");
    }
    sql += ")";
  }
  int64_t n = 0;
  atomically([&] {
    Prepared p;
    prepare(s_.db_, sql, c.params, p);
    stepRow(s_.db_, p);
    n = sqlite3_changes(s_.db_);
  });
  s_.rowCount_ = n;
  done(true, n);
}

void KesExecutor::createTableFrom(const KesName& name, std::vector<KesColumnInfo> columns,
                                  const std::vector<const KesColumnDef*>& defs, KesCompiler& c) {
  bool temp = !name.name.empty() && name.name[0] == '#';
  if (!validIdentifier(name.name, true) || (temp && name.parts == 3 && !name.db.empty() &&
                                            foldName(name.db) != "tempdb"))
    raise(kMsgSyntax, "Incorrect syntax near '" + name.name + "'.");
  std::string schema = c.schemaFor(name);
  noteWrite(schema);
  if (objectId(s_.db_, schema, name.name) != 0)
    raise(kMsgObjectExists, "There is already an object named '" + name.name + "' in the database.");
  int identities = 0;
  for (size_t k = 0; k < columns.size(); ++k) {
    KesColumnInfo& ci = columns[k];
    if (!validIdentifier(ci.name, false))
      raise(kMsgSyntax, "Incorrect syntax near '" + ci.name + "'.");
    for (size_t j = 0; j < k; ++j)
      if (foldName(columns[j].name) == foldName(ci.name))
        raise(kMsgColumnExists, "Column names in each table must be unique. Column name '" +
                                    ci.name + "' is specified more than once.");
    if (ci.type.base == KesBase::Bit) ci.type.nullable = false;  // bit is never NULL
    if (ci.type.identity) {
      ++identities;
      if (!ci.type.isExact() || ci.type.exactScale() != 0 || ci.type.base == KesBase::Bit ||
          identities > 1)
        raise(2749, "Identity column '" + ci.name + "' must be of data type int, smallint, tinyint, "
                    "decimal or numeric with a scale of 0, and only one per table.");
      ci.type.nullable = false;
    }
  }
  std::string sql = "CREATE TABLE " + quoteName(schema) + "." + quoteName(name.name) + " (";
  for (size_t k = 0; k < columns.size(); ++k) sql += (k ? ", " : "") + columnDeclaration(columns[k]);
  sql += ")";
  execSql(s_.db_, sql);
  std::string owner = s_.user_;
  int64_t id = recordTable(s_.db_, schema, name.name, owner, 'U', columns, "");
  // Defaults and column constraints.
  for (size_t k = 0; k < defs.size() && k < columns.size(); ++k) {
    const KesColumnDef* d = defs[k];
    if (d->defaultValue) {
      KesCompiled v = c.expression(*d->defaultValue, nullptr);
      if (!v.constant) raise(kMsgSyntax, "Incorrect syntax near 'default'.");
      KesType target = columns[k].type;
      target.nullable = false;
      KesValue value = convertValue(v.value, v.type, target, false);
      if (!value.isNull()) {
        int64_t did = recordDefault(s_.db_, schema, id, columns[k].colid, losslessText(value, target));
        KesStmt up(s_.db_, "UPDATE " + quoteName(schema) + ".syscolumns SET cdefault = ? WHERE id = ? AND colid = ?");
        up.bind(1, did).bind(2, id).bind(3, columns[k].colid);
        up.step();
      }
    }
    if (d->unique || d->primaryKey) {
      KesTableInfo t = *loadTable(s_.db_, schema, name.name);
      KesIndexInfo idx;
      idx.name = name.name + (d->primaryKey ? "_pk" : "_" + columns[k].name);
      if (idx.name.size() > 30) idx.name.resize(30);
      idx.unique = true;
      idx.keys = {columns[k].name};
      idx.indid = static_cast<int>(t.indexes.size()) + 1;
      execSql(s_.db_, "CREATE UNIQUE INDEX " + quoteName(schema) + "." +
                          quoteName(name.name + "." + idx.name) + " ON " + quoteName(name.name) +
                          " (" + quoteName(columns[k].name) + ")");
      recordIndex(s_.db_, t, idx);
    }
  }
}

void KesExecutor::createTable(const KesStatement& st) {
  KesCompiler c(s_);
  std::vector<KesColumnInfo> cols;
  std::vector<const KesColumnDef*> defs;
  for (const KesColumnDef& d : st.columnDefs) {
    KesColumnInfo ci;
    ci.name = d.name;
    ci.type = resolveTypeName(d.type);
    ci.type.nullable = d.nullable;
    ci.type.identity = d.identity;
    cols.push_back(ci);
    defs.push_back(&d);
  }
  atomically([&] {
    createTableFrom(st.target, cols, defs, c);
    procs_.recordConstraints(st);
  });
  s_.rowCount_ = 0;
  done(false, 0);
}

void KesExecutor::dropObjects(const KesStatement& st) {
  KesCompiler c(s_);
  atomically([&] {
    for (const KesName& n : st.targets) {
      if (st.kind == KesStmtKind::DropIndex) {
        if (n.parts < 2) raise(159, "Must specify the table name and index name for the DROP INDEX statement.");
        KesName tn;
        tn.name = n.owner;
        tn.parts = 1;
        KesTableInfo t;
        try {
          t = c.resolveTable(tn);
        } catch (const KesError&) {
          raise(kMsgDropMissing, "Cannot drop the index '" + n.text() +
                                     "', because it does not exist in the system catalogs.");
        }
        const KesIndexInfo* found = nullptr;
        for (const KesIndexInfo& i : t.indexes)
          if (foldName(i.name) == foldName(n.name)) found = &i;
        if (!found)
          raise(kMsgDropMissing, "Cannot drop the index '" + n.text() +
                                     "', because it does not exist in the system catalogs.");
        noteWrite(t.schema);
        execSql(s_.db_, "DROP INDEX " + quoteName(t.schema) + "." + quoteName(t.name + "." + found->name));
        forgetIndex(s_.db_, t, found->indid);
        continue;
      }
      const char* what = st.kind == KesStmtKind::DropView ? "view" : "table";
      std::optional<KesTableInfo> t;
      try {
        t = c.resolveTable(n);
      } catch (const KesError& e) {
        if (e.number() != kMsgUnknownObject) throw;
      }
      char want = st.kind == KesStmtKind::DropView ? 'V' : 'U';
      if (!t || t->kind != want)
        raise(kMsgDropMissing, std::string("Cannot drop the ") + what + " '" + n.text() +
                                   "', because it does not exist in the system catalogs.");
      noteWrite(t->schema);
      if (want == 'U') execSql(s_.db_, "DROP TABLE " + c.sourceSql(*t));
      forgetObject(s_.db_, t->schema, t->id);
    }
  });
  s_.rowCount_ = 0;
  done(false, 0);
}

void KesExecutor::alterAdd(const KesStatement& st) {
  KesCompiler c(s_);
  atomically([&] {
    KesTableInfo t = writableTable(c, st.target);
    std::vector<KesColumnInfo> added;
    for (const KesColumnDef& d : st.columnDefs) {
      if (t.column(d.name))
        raise(kMsgColumnExists, "Column names in each table must be unique. Column name '" + d.name +
                                    "' is specified more than once.");
      for (const KesColumnInfo& a : added)
        if (foldName(a.name) == foldName(d.name))
          raise(kMsgColumnExists, "Column names in each table must be unique. Column name '" +
                                      d.name + "' is specified more than once.");
      if (!validIdentifier(d.name, false)) raise(kMsgSyntax, "Incorrect syntax near '" + d.name + "'.");
      KesColumnInfo ci;
      ci.name = d.name;
      ci.type = resolveTypeName(d.type);
      ci.type.nullable = d.nullable;
      if (!d.nullable || d.identity || d.defaultValue || ci.type.base == KesBase::Bit)
        raise(4901, "ALTER TABLE only allows columns to be added that can contain nulls. Column '" +
                        d.name + "' cannot be added to table '" + t.name + "'.");
      added.push_back(ci);
    }
    for (const KesColumnInfo& ci : added)
      execSql(s_.db_, "ALTER TABLE " + c.sourceSql(t) + " ADD COLUMN " + columnDeclaration(ci));
    recordAddedColumns(s_.db_, t, added);
  });
  s_.rowCount_ = 0;
  done(false, 0);
}

void KesExecutor::createIndex(const KesStatement& st) {
  KesCompiler c(s_);
  atomically([&] {
    KesTableInfo t = writableTable(c, st.target);
    if (!validIdentifier(st.option, false)) raise(kMsgSyntax, "Incorrect syntax near '" + st.option + "'.");
    for (const KesIndexInfo& i : t.indexes)
      if (foldName(i.name) == foldName(st.option))
        raise(kMsgIndexExists, "There is already an index on table '" + t.name + "' named '" +
                                   st.option + "'.");
    KesIndexInfo idx;
    idx.name = st.option;
    idx.unique = st.unique;
    std::string keys;
    for (const std::string& k : st.columns) {
      const KesColumnInfo* ci = t.column(k);
      if (!ci) raise(kMsgUnknownColumn, "Invalid column name '" + k + "'.");
      if (ci->type.isLong()) raise(1919, "Column '" + k + "' is of a type that is invalid for use as a key column in an index.");
      idx.keys.push_back(ci->name);
      keys += (keys.empty() ? "" : ", ") + quoteName(ci->name);
    }
    int maxId = 0;
    for (const KesIndexInfo& i : t.indexes) maxId = std::max(maxId, i.indid);
    idx.indid = maxId + 1;
    try {
      execSql(s_.db_, std::string("CREATE ") + (st.unique ? "UNIQUE " : "") + "INDEX " +
                          quoteName(t.schema) + "." + quoteName(t.name + "." + idx.name) + " ON " +
                          quoteName(t.name) + " (" + keys + ")");
    } catch (const KesError& e) {
      if (e.number() == kMsgDuplicateKey)
        raise(1505, "CREATE UNIQUE INDEX aborted because a duplicate key was found for index '" +
                        idx.name + "'.");
      throw;
    }
    recordIndex(s_.db_, t, idx);
  });
  s_.rowCount_ = 0;
  done(false, 0);
}

void KesExecutor::createView(const KesStatement& st) {
  KesCompiler c(s_);
  atomically([&] {
    if (!validIdentifier(st.target.name, false))
      raise(kMsgSyntax, "Incorrect syntax near '" + st.target.name + "'.");
    std::string schema = c.schemaFor(st.target);
    noteWrite(schema);
    if (objectId(s_.db_, schema, st.target.name) != 0)
      raise(kMsgObjectExists, "There is already an object named '" + st.target.name + "' in the database.");
    KesCompiledSelect q = c.select(*st.select, nullptr);
    std::vector<KesColumnInfo> cols;
    for (size_t k = 0; k < q.columns.size(); ++k) {
      if (q.columns[k].name.empty())
        raise(4511, "Create View failed because no column name was specified for column " +
                        std::to_string(k + 1) + ".");
      KesColumnInfo ci;
      ci.name = q.columns[k].name;
      ci.type = q.columns[k].type;
      ci.type.identity = false;
      cols.push_back(ci);
    }
    recordTable(s_.db_, schema, st.target.name, s_.user_, 'V', cols, st.source);
  });
  s_.rowCount_ = 0;
  done(false, 0);
}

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
    s_.textSize_ = n == 0 ? 32768 : n;
  } else if (o == "rowcount") {
    if (!intArg(a, n) || n < 0) bad();
    s_.rowCountLimit_ = n;
  } else if (o == "transaction isolation level") {
    if (!intArg(a, n) || (n != 0 && n != 1 && n != 3))
      raise(kMsgSyntax, "Incorrect syntax near 'level': the isolation levels are 0, 1 and 3.");
    s_.isolation_ = static_cast<int>(n);
  } else if (o == "identity_insert") {
    if (!onOff(a, flag).empty() || st.target.name.empty()) bad();
    KesCompiler c(s_);
    KesTableInfo t = c.resolveTable(st.target);
    if (!t.identityColumn())
      raise(8106, "Table '" + t.name + "' does not have the identity property.");
    std::string key = foldName(t.schema + "." + t.name);
    if (flag) s_.identityInsert_.insert(key);
    else s_.identityInsert_.erase(key);
  } else {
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
  s_.rollbackTransaction();
  done(false, 0);
}

void KesExecutor::waitFor(const KesStatement& st) {
  KesType t;
  KesValue v = evaluate(*st.expr, t);
  int64_t ticks = 0;
  if (v.kind != KesValue::Kind::Text || !parseDateTime(v.s, ticks))
    raise(kMsgConversion, "WAITFOR DELAY takes a time 'hh:mm:ss[.mmm]'.");
  int64_t ms = (ticks % kTicksPerDay) * 10 / 3;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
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
  if (db_) {
    if (tranCount_ > 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    for (const auto& [name, use] : attached_) engine_.noteAttached(name, this, false);
    sqlite3_close(db_);
  }
}

bool KesSession::start(std::string& error) {
  try {
    if (sqlite3_open_v2(":memory:", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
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
    // SQLite attaches only outside transactions, so the databases a session
    // may use are attached up front while there is room.
    for (const std::string& name : engine_.databases()) {
      if (attached_.size() + 2 > kMaxAttached) break;
      if (engine_.mayUse(login_, name)) attach(name);
    }
    return true;
  } catch (const KesError& e) {
    error = e.text();
    return false;
  }
}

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
  if (tranCount_ > 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  tranCount_ = 0;
  tranWriteDb_.clear();
}

void KesSession::detachIdle() {
  // Databases other than the current one are detached between batches when
  // no transaction holds them, so other sessions can drop them.
  if (tranCount_ > 0) return;
  for (auto it = attached_.begin(); it != attached_.end();) {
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

bool KesSession::pollAttention() {
  if (!cancelled_ && attentionPoll_ && attentionPoll_()) cancelled_ = true;
  return cancelled_;
}

void KesSession::cancel() {
  cancelled_ = true;
  if (db_) sqlite3_interrupt(db_);
}

void KesSession::executeBatch(std::string_view text, KesResultSink& sink) {
  cancelled_ = false;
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
  if (!parseBatch(text, quotedIdentifier_, batch, err)) {
    sendError(err.number, err.text, err.line);
    KesDone d;
    d.failed = true;
    sink.done(d);
    return;
  }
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
      if (e.number() == kAttention || cancelled_) break;
      sendError(e.number(), e.text(), st.line);
      KesDone d;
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

void KesSession::callProcedure(const KesName& name, std::vector<KesCallArg> args,
                               KesResultSink& sink) {
  cancelled_ = false;
  KesExecutor exec(*this, sink);
  try {
    exec.call(name, std::move(args));
    lastError_ = 0;
  } catch (const KesError& e) {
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
  if (cancelled_) {
    KesDone d;
    d.attention = true;
    sink.done(d);
    cancelled_ = false;
  }
  detachIdle();
}

} // namespace kes
