/*
 * Runs SELECT, INSERT, UPDATE and DELETE by compiling each into one SQLite statement, with its
 * constants in the compiler's parameter list, and stepping it. Results go to the sink as a format,
 * then rows, then done(), and each path also sets the session's row count. Writes pass through
 * writableTable first and run inside atomically(). A target row is known as t0 in the SQL for
 * updates and deletes, and the scope given to the compiler must use the same alias. An update that
 * hits a duplicate key midway is done again as a whole by updateAsAWhole.
 */
#include <charconv>
#include <map>
#include <optional>

#include "server/engine/kesexecutor.h"
#include "server/engine/kesnames.h"
#include "server/engine/kesparser.h"
#include "server/engine/keswirerow.h"

namespace kes {

// The type is set even when the value turns out NULL. A constant is returned without touching
// SQLite; other expressions run as a one-column SELECT with no scope, so they cannot name a column
// of an outer query.
KesValue KesExecutor::evaluate(const KesExpr& e, KesType& type) {
  KesCompiler c(s_);
  KesCompiled v = c.expression(e, nullptr);
  type = v.type;
  if (v.constant) return v.value;
  Prepared p;
  // A condition becomes the number 1 or 0. One that is unknown, such as a comparison with NULL,
  // falls to ELSE and gives 0.
  std::string sql = "SELECT " + (v.boolean ? "(CASE WHEN " + v.sql + " THEN 1 ELSE 0 END)" : v.sql);
  prepare(s_.db_, sql, c.params, p);
  // No row, as from an empty subquery source, counts as NULL.
  if (!stepRow(s_.db_, p)) return KesValue::null();
  return readColumn(p.stmt, 0, type);
}

// For results already held in memory. The format must go first, since the rows are read by it.
void KesExecutor::sendRows(const std::vector<KesColumnFormat>& columns,
                           const std::vector<std::vector<KesValue>>& rows) {
  sink_.rowFormat(columns);
  for (const std::vector<KesValue>& r : rows) sink_.row(r);
  s_.rowCount_ = static_cast<int64_t>(rows.size());
  done(true, static_cast<int64_t>(rows.size()));
}

// Takes one of three ways: SELECT INTO creates a table, a select that assigns variables sends no
// rows, and the rest streams its rows to the sink.
void KesExecutor::select(const KesStatement& st) {
  const KesSelect& sel = *st.select;
  if (sel.hasInto) {
    atomically([&] { selectInto(sel); });
    return;
  }
  KesCompiler c(s_);
  KesCompiledSelect q = c.select(sel, nullptr);
  bool assigns = false;
  // The variables list runs parallel to the columns, with an empty string where a column assigns
  // nothing. Undeclared names are refused here, before a row is read, so the indexing in the loop
  // below finds existing entries only.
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
    // Each row overwrites the variables, so the last row's values remain; with no rows they keep
    // what they had.
    while (stepRow(s_.db_, p)) {
      for (size_t k = 0; k < q.columns.size(); ++k) {
        if (q.variables[k].empty()) continue;
        KesSession::Variable& var = s_.variables_[q.variables[k]];
        var.value = convertValue(readColumn(p.stmt, static_cast<int>(k), q.columns[k].type),
                                 q.columns[k].type, var.type, false);
      }
      ++rows;
      if (s_.cancelled_) throw KesError(kAttention, "interrupted");
    }
    s_.rowCount_ = rows;
    done(false, 0);
    return;
  }
  // Sent before the first step, so the client learns the columns even when no row follows.
  sink_.rowFormat(q.columns);
  // A client that only wanted the format cancels now: no row is read.
  if (s_.cancelled_ || s_.pollAttention()) throw KesError(kAttention, "interrupted");
  // After each row sent: an attention ends the batch (looked for every 256
  // rows, so that polling costs the loop nothing), and the row count limit
  // ends the result; true when no more rows are to go.
  auto sentRow = [&]() {
    // Counting comes first, so polling falls on rows 256, 512 and so on, and a limit of 10 returns
    // true right after the tenth row has gone out. A limit of 0 means none.
    ++rows;
    if (s_.cancelled_ || ((rows & 255) == 0 && s_.pollAttention()))
      throw KesError(kAttention, "interrupted");
    return s_.rowCountLimit_ > 0 && rows >= s_.rowCountLimit_;
  };
  // Such a sink takes values straight from the statement, without a KesValue for each; the text
  // size goes to the reader, because the trimming further down is not reached on this path.
  if (sink_.takesWireRows()) {
    KesWireRowReader reader(q.columns, s_.textSize_);
    std::vector<KesWireValue> values(q.columns.size());
    while (stepRow(s_.db_, p)) {
      ++s_.rowsRead_;
      reader.read(p.stmt, values);
      sink_.wireRow(values);
      if (sentRow()) break;
    }
    s_.rowCount_ = rows;
    done(true, rows);
    return;
  }
  // One row buffer serves the whole result; readColumnInto overwrites each value before it is
  // sent.
  std::vector<KesValue> values(q.columns.size());
  while (stepRow(s_.db_, p)) {
    ++s_.rowsRead_;
    for (size_t k = 0; k < q.columns.size(); ++k) {
      const KesType& t = q.columns[k].type;
      KesValue& v = values[k];
      readColumnInto(p.stmt, static_cast<int>(k), t, v);
      if (v.kind == KesValue::Kind::Text || v.kind == KesValue::Kind::Bytes) {
        // A zero length is NULL to the client: an empty value travels as
        // one blank or one zero byte.
        if (v.s.empty()) v.s.assign(1, v.kind == KesValue::Kind::Text ? ' ' : '\0');
        // Only long types are cut, and a text size of 0 sets no limit: with 100, a text of 5000
        // bytes goes out as its first 100.
        if (t.isLong() && static_cast<int64_t>(v.s.size()) > s_.textSize_ && s_.textSize_ > 0)
          v.s.resize(static_cast<size_t>(s_.textSize_));
      }
    }
    sink_.row(values);
    if (sentRow()) break;
  }
  s_.rowCount_ = rows;
  done(true, rows);
}

// Must run inside atomically(), as select() calls it, because it creates a table and then fills
// it.
void KesExecutor::selectInto(const KesSelect& sel) {
  KesCompiler c(s_);
  // Compiled before the new table exists, so the query cannot read from its own result.
  KesCompiledSelect q = c.select(sel, nullptr);
  std::vector<KesColumnInfo> cols;
  for (size_t k = 0; k < q.columns.size(); ++k) {
    KesColumnInfo ci;
    ci.name = q.columns[k].name;
    if (ci.name.empty())
      raise(4511, "No column name was specified for column " + std::to_string(k + 1) + ".");
    // The identity property is not cleared here, unlike in createView, so it passes to the new
    // table if the query's column has it.
    ci.type = q.columns[k].type;
    cols.push_back(ci);
  }
  // A separate compiler creates the table, which leaves the parameters in c to the query alone.
  KesCompiler ddl(s_);
  createTableFrom(sel.into, cols, {}, ddl);
  // The target can be resolved only now that it has been created.
  KesTableInfo t = c.resolveTable(sel.into);
  std::string sql = "INSERT INTO " + c.sourceSql(t) + " SELECT * FROM (" + q.sql + ")";
  Prepared p;
  prepare(s_.db_, sql, c.params, p);
  // An INSERT without RETURNING completes in a single step, so no loop is needed.
  stepRow(s_.db_, p);
  int64_t n = sqlite3_changes(s_.db_);
  s_.rowCount_ = n;
  done(true, n);
}

// The gate for each statement that changes a table, its columns or its indexes. System tables and
// views are refused before the schema is noted as written.
KesTableInfo KesExecutor::writableTable(KesCompiler& c, const KesName& name) {
  KesTableInfo t = c.resolveTable(name);
  if (t.kind == 'S') raise(259, "Ad hoc updates to system catalogs are not enabled.");
  if (t.kind == 'V') raise(4406, "Update or insert of view '" + t.name + "' is not allowed.");
  noteWrite(t.schema);
  return t;
}

// Does not return. The message names the first unique index in the table's list, or the word
// unique if the list has none.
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

// Builds one INSERT out of three column groups: those listed, those filled from defaults, and the
// rest, which are left to SQLite. Values and defaults must be added in the same order as their
// names.
void KesExecutor::insert(const KesStatement& st) {
  KesCompiler c(s_);
  KesTableInfo t = writableTable(c, st.target);
  std::vector<const KesColumnInfo*> cols;
  if (st.columns.empty()) {
    // Without a column list, values match the table's columns in order, identity left out: for (id
    // identity, a, b) two values are expected.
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
    // The catalog holds defaults as text, written by createTableFrom; here they regain the
    // column's type.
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
  // Nothing was named, as for a table whose one column is an identity. SQLite accepts no empty
  // column list, hence DEFAULT VALUES.
  if (first) {
    sql = "INSERT INTO " + c.sourceSql(t) + " DEFAULT VALUES";
  } else {
    sql += ") ";
    // Called once for each VALUES row, after that row's own values, so that each row gets its own
    // parameters for the defaults.
    auto defaultSql = [&] {
      std::string d;
      for (const auto& dv : defaults) d += ", " + c.param(dv.second, dv.first->type);
      return d;
    };
    if (st.select) {
      KesCompiledSelect q = c.select(*st.select, nullptr);
      // Only the listed columns are compared; defaults are added afterwards and do not count.
      if (q.columns.size() != cols.size())
        raise(kMsgInsertMismatch, "Insert error: column name or number of supplied values does not "
                                  "match table definition.");
      sql += "SELECT ";
      for (size_t k = 0; k < cols.size(); ++k) {
        KesCompiled v;
        // The compiled query names its output c1, c2 and so on, and the outer SELECT converts each
        // by that name to its column's type.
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
    // SQLite chooses the identity value during the insert, so its range can be checked only
    // afterwards, still inside atomically(). Without the test on n, an insert of no rows would
    // check the rowid of some earlier one.
    if (const KesColumnInfo* id = t.identityColumn(); id && n > 0)
      checkIdentityValue(*id, sqlite3_last_insert_rowid(s_.db_));
  });
  // Set only once the unit has ended without an error; after several rows it is the last row's
  // value.
  if (t.identityColumn() && n > 0) s_.identity_ = sqlite3_last_insert_rowid(s_.db_);
  s_.rowCount_ = n;
  done(true, n);
}

void KesExecutor::update(const KesStatement& st) {
  KesCompiler c(s_);
  KesTableInfo t = writableTable(c, st.target);
  KesScope scope;
  KesSource target;
  // The expressions refer to the target by this alias, and the UPDATE text below must declare the
  // same one.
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
      // The scope is handed over here, ahead of the SET and WHERE expressions, which are compiled
      // against it and may name the other tables.
      from = c.fromClause(copy, scope);
    }
  }
  std::string sets;
  std::map<std::string, std::string> newValues;  // folded column name -> its new value's SQL
  for (const auto& [name, expr] : st.assignments) {
    const KesColumnInfo* ci = t.column(name);
    if (!ci) raise(kMsgUnknownColumn, "Invalid column name '" + name + "'.");
    if (ci->type.identity) raise(8102, "Cannot update identity column '" + ci->name + "'.");
    KesCompiled v = c.expression(*expr, &scope);
    KesType target = ci->type;
    target.nullable = false;
    std::string value = c.convertTo(v, target, true);
    sets += (sets.empty() ? "" : ", ") + quoteName(ci->name) + " = " + value;
    // Kept for updateAsAWhole, which needs each new value apart from the SET list.
    newValues[foldName(ci->name)] = value;
  }
  std::string where;
  if (st.where) {
    // SQLite needs no boolean, but the dialect's conditions may compile to a number; this is then
    // tested against 0, so 5 is true and 0 or NULL is not.
    KesCompiled w = c.expression(*st.where, &scope);
    where = " WHERE " + (w.boolean ? w.sql : "(" + w.sql + " <> 0)");
  }
  std::string sql = "UPDATE " + c.sourceSql(t) + " AS t0 SET " + sets;
  if (!from.empty()) sql += " FROM " + from;
  sql += where;
  int64_t n = 0;
  atomically([&] {
    Prepared p;
    prepare(s_.db_, sql, c.params, p);
    try {
      stepRow(s_.db_, p);
      n = sqlite3_changes(s_.db_);
    } catch (const KesError& e) {
      // By SQLite's default the failed statement has undone its own row changes, so the second
      // attempt starts from the old rows.
      if (e.number() != kMsgDuplicateKey) throw;
      // The storage engine checks a unique key row by row; the dialect
      // checks it once the statement is done (update k = k + 1 over keys 1
      // and 2 is no duplicate). The rows are written again as a whole: their
      // new images aside, the old rows out, the new ones in.
      if (!from.empty()) uniqueError(t);
      n = updateAsAWhole(c, t, newValues, where);
    }
  });
  s_.rowCount_ = n;
  done(true, n);
}

// For k = k + 1 over keys 1 and 2, the temporary table first receives 2 and 3, then both old rows
// go, then 2 and 3 are inserted without meeting the old 2. A clash that still remains is a real
// one, with a row outside the update or between two new images. Must run inside atomically(),
// since the rows are gone between delete and insert.
int64_t KesExecutor::updateAsAWhole(KesCompiler& c, const KesTableInfo& t,
                                    const std::map<std::string, std::string>& newValues,
                                    const std::string& where) {
  const KesColumnInfo* identity = t.identityColumn();
  std::string columns, images;
  for (const KesColumnInfo& ci : t.columns) {
    auto it = newValues.find(foldName(ci.name));
    columns += (columns.empty() ? "" : ", ") + quoteName(ci.name);
    // Unchanged columns are copied and changed ones computed from the old row. Each is named after
    // its column, so one list serves both sides of the INSERT.
    images += ", " + (it == newValues.end() ? "t0." + quoteName(ci.name) : it->second) + " AS " + quoteName(ci.name);
  }
  // An identity column is the row's id itself; otherwise the id is kept too.
  std::string id = identity ? "" : "rowid, ";
  execSql(s_.db_, "DROP TABLE IF EXISTS temp.kes_update_rows");
  // Removes the temporary table on each way out, errors included. It calls sqlite3_exec directly
  // and ignores the result, because a destructor must not throw.
  struct Drop {
    sqlite3* db;
    ~Drop() { sqlite3_exec(db, "DROP TABLE IF EXISTS temp.kes_update_rows", nullptr, nullptr, nullptr); }
  } drop{s_.db_};
  {
    Prepared p;
    prepare(s_.db_, "CREATE TEMP TABLE kes_update_rows AS SELECT t0.rowid AS kes_rowid" + images + " FROM " +
                        c.sourceSql(t) + " AS t0" + where,
            c.params, p);
    stepRow(s_.db_, p);
  }
  // Uses the rowids saved beforehand; running the WHERE again is not needed.
  execSql(s_.db_, "DELETE FROM " + c.sourceSql(t) + " WHERE rowid IN (SELECT kes_rowid FROM temp.kes_update_rows)");
  try {
    execSql(s_.db_, "INSERT INTO " + c.sourceSql(t) + " (" + id + columns + ") SELECT " +
                        (identity ? "" : "kes_rowid, ") + columns + " FROM temp.kes_update_rows");
  } catch (const KesError& e) {
    if (e.number() == kMsgDuplicateKey) uniqueError(t);
    throw;
  }
  // SQLite reports the last INSERT, UPDATE or DELETE, here the INSERT, so this is the number of
  // rows updated and not twice that.
  return sqlite3_changes(s_.db_);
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
      // Items that name the target are dropped from the join and at most rename it; left in, they
      // would join the table with itself.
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
    // SQLite's DELETE has no join, so a subquery collects the rowids to delete. A target row that
    // matches three joined rows is still deleted and counted once.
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

} // namespace kes
