/*
 * Creates, drops and alters tables, indexes and views by changing two things together: the SQLite
 * schema and the catalog rows that describe it. Each statement method resolves and checks its
 * names with a KesCompiler, runs the storage SQL and then the matching record or forget call
 * inside atomically(), and finally reports done() with a row count of 0. A view has no SQLite
 * object; it lives in the catalog alone. createTableFrom opens no atomically() unit of its own, so
 * its callers, CREATE TABLE here and SELECT INTO elsewhere, must supply one.
 */
#include <algorithm>

#include "server/engine/kesexecutor.h"
#include "server/engine/kesnames.h"
#include "server/engine/kesparser.h"

namespace kes {

// The defs run parallel to columns: defs[k] holds the default and constraints of columns[k].
// SELECT INTO passes an empty list and so gets a table with neither. The columns come by value
// because the checks below change their nullability.
void KesExecutor::createTableFrom(const KesName& name, std::vector<KesColumnInfo> columns,
                                  const std::vector<const KesColumnDef*>& defs, KesCompiler& c) {
  // A temporary name may carry a database only if that is tempdb or left empty: other..#t is
  // refused, while tempdb..#t and plain #t go on.
  bool temp = !name.name.empty() && name.name[0] == '#';
  if (!validObjectName(name.name, true) || (temp && name.parts == 3 && !name.db.empty() &&
                                            foldName(name.db) != "tempdb"))
    raise(kMsgSyntax, "Incorrect syntax near '" + name.name + "'.");
  refuseReservedName(name.name);
  std::string schema = c.schemaFor(name);
  noteWrite(schema);
  if (objectId(s_.db_, schema, name.name) != 0)
    raise(kMsgObjectExists, "There is already an object named '" + name.name + "' in the database.");
  int identities = 0;
  for (size_t k = 0; k < columns.size(); ++k) {
    KesColumnInfo& ci = columns[k];
    if (!validObjectName(ci.name, false))
      raise(kMsgSyntax, "Incorrect syntax near '" + ci.name + "'.");
    // Each name is compared, folded, with those before it, so Id and ID clash and the later
    // spelling is the one reported.
    for (size_t j = 0; j < k; ++j)
      if (foldName(columns[j].name) == foldName(ci.name))
        raise(kMsgColumnExists, "Column names in each table must be unique. Column name '" +
                                    ci.name + "' is specified more than once.");
    if (ci.type.base == KesBase::Bit) ci.type.nullable = false;  // bit is never NULL
    if (ci.type.identity) {
      ++identities;
      // A decimal with scale 0 passes and one with scale 2 does not. The counter makes the second
      // identity column fail even if its type is fine.
      if (!ci.type.isExact() || ci.type.exactScale() != 0 || ci.type.base == KesBase::Bit ||
          identities > 1)
        raise(2749, "Identity column '" + ci.name + "' must be of data type int, smallint, tinyint, "
                    "decimal or numeric with a scale of 0, and only one per table.");
      ci.type.nullable = false;
    }
  }
  std::string sql = "CREATE TABLE " + quoteName(schema) + "." + quoteName(name.name) + " (";
  // This must follow the loop above, which has cleared nullable on bit and identity columns; the
  // same entries go to the declaration and to recordTable, so both describe the same table.
  for (size_t k = 0; k < columns.size(); ++k) sql += (k ? ", " : "") + columnDeclaration(columns[k]);
  sql += ")";
  execSql(s_.db_, sql);
  std::string owner = s_.user_;
  // Defaults are recorded under this id, so the table's own catalog entry has to come first.
  int64_t id = recordTable(s_.db_, schema, name.name, owner, 'U', columns, "");
  // Defaults and column constraints.
  for (size_t k = 0; k < defs.size() && k < columns.size(); ++k) {
    const KesColumnDef* d = defs[k];
    if (d->defaultValue) {
      // Compiled without a scope, a default has no columns to refer to, and it must also reduce to
      // a constant at this point.
      KesCompiled v = c.expression(*d->defaultValue, nullptr);
      if (!v.constant) raise(kMsgSyntax, "Incorrect syntax near 'default'.");
      KesType target = columns[k].type;
      target.nullable = false;
      KesValue value = convertValue(v.value, v.type, target, false);
      // A default of NULL records nothing, which leaves the column as if none had been declared.
      if (!value.isNull()) {
        // The value is kept as text, and insert() converts that text back to the column's type, so
        // the text must not lose digits.
        int64_t did = recordDefault(s_.db_, schema, id, columns[k].colid, losslessText(value, target));
        KesStmt up(s_.db_, "UPDATE " + quoteName(schema) + ".syscolumns SET cdefault = ? WHERE id = ? AND colid = ?");
        up.bind(1, did).bind(2, id).bind(3, columns[k].colid);
        up.step();
      }
    }
    if (d->unique || d->primaryKey) {
      checkIndexKey(columns[k]);
      // Loaded afresh for each constraint, so that indexes recorded for earlier columns are
      // counted: the first gets indid 1, the next 2.
      KesTableInfo t = *loadTable(s_.db_, schema, name.name);
      KesIndexInfo idx;
      idx.name = name.name + (d->primaryKey ? "_pk" : "_" + columns[k].name);
      // Names end at 30 bytes: a table name of 29 bytes with _pk added makes 32 and loses its last
      // two.
      if (idx.name.size() > 30) idx.name.resize(30);
      idx.unique = true;
      idx.keys = {columns[k].name};
      idx.indid = static_cast<int>(t.indexes.size()) + 1;
      // SQLite takes the schema on the index name, and the table after ON must stand without one.
      execSql(s_.db_, "CREATE UNIQUE INDEX " + quoteName(schema) + "." +
                          quoteName(storageIndexName(name.name, idx.name)) + " ON " + quoteName(name.name) +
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
    // These pointers lead into the statement, which stays unchanged for the whole call.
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
        // The name is read as table.index: in titles.ix1 the owner part is the table titles and
        // the last part the index ix1.
        if (n.parts < 2) raise(159, "Must specify the table name and index name for the DROP INDEX statement.");
        KesName tn;
        tn.name = n.owner;
        tn.parts = 1;
        KesTableInfo t;
        // A table that cannot be resolved is reported as a missing index, whatever the resolver's
        // own error was.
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
        // SQLite keeps index names unique within a schema, not within a table, so the stored name
        // is built from the table's name and the index's.
        execSql(s_.db_, "DROP INDEX " + quoteName(t.schema) + "." + quoteName(storageIndexName(t.name, found->name)));
        forgetIndex(s_.db_, t, found->indid);
        continue;
      }
      const char* what = st.kind == KesStmtKind::DropView ? "view" : "table";
      std::optional<KesTableInfo> t;
      try {
        t = c.resolveTable(n);
      } catch (const KesError& e) {
        // Only an unknown object falls through to the drop message below; other failures, such as
        // a storage error, keep their own number.
        if (e.number() != kMsgUnknownObject) throw;
      }
      char want = st.kind == KesStmtKind::DropView ? 'V' : 'U';
      // An object of the wrong kind counts as missing: DROP VIEW on a table fails here and leaves
      // the table alone.
      if (!t || t->kind != want)
        raise(kMsgDropMissing, std::string("Cannot drop the ") + what + " '" + n.text() +
                                   "', because it does not exist in the system catalogs.");
      noteWrite(t->schema);
      // Only a table has something to drop in SQLite; for a view, removing the catalog entry is
      // the whole work.
      if (want == 'U') execSql(s_.db_, "DROP TABLE " + c.sourceSql(*t));
      forgetObject(s_.db_, t->schema, t->id);
    }
  });
  s_.rowCount_ = 0;
  done(false, 0);
}

// All new columns are checked before the first ALTER runs, both against the table and against each
// other.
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
      if (!validObjectName(d.name, false)) raise(kMsgSyntax, "Incorrect syntax near '" + d.name + "'.");
      KesColumnInfo ci;
      ci.name = d.name;
      ci.type = resolveTypeName(d.type);
      ci.type.nullable = d.nullable;
      // Rows already in the table will read NULL in the new column, so it must allow that. A bit
      // column is refused even when declared null, because bit never holds NULL.
      if (!d.nullable || d.identity || d.defaultValue || ci.type.base == KesBase::Bit)
        raise(4901, "ALTER TABLE only allows columns to be added that can contain nulls. Column '" +
                        d.name + "' cannot be added to table '" + t.name + "'.");
      added.push_back(ci);
    }
    // SQLite adds one column per ALTER TABLE, so a list becomes several statements, followed by
    // one catalog update.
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
    if (!validObjectName(st.option, false)) raise(kMsgSyntax, "Incorrect syntax near '" + st.option + "'.");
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
      checkIndexKey(*ci);
      // The catalog's spelling of the column is recorded, not the one typed in the statement.
      idx.keys.push_back(ci->name);
      keys += (keys.empty() ? "" : ", ") + quoteName(ci->name);
    }
    int maxId = 0;
    // The highest indid plus one, not the number of indexes, because drops leave gaps: with 1 and
    // 3 left, the count would give 3 again, while this gives 4.
    for (const KesIndexInfo& i : t.indexes) maxId = std::max(maxId, i.indid);
    idx.indid = maxId + 1;
    try {
      execSql(s_.db_, std::string("CREATE ") + (st.unique ? "UNIQUE " : "") + "INDEX " +
                          quoteName(t.schema) + "." + quoteName(storageIndexName(t.name, idx.name)) + " ON " +
                          quoteName(t.name) + " (" + keys + ")");
    } catch (const KesError& e) {
      // SQLite checks the existing rows while it builds the index, so duplicates already in the
      // table surface here and get the number for a failed index creation.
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

// The query is compiled only to prove that it is valid and to learn its column names and types;
// its SQL is not kept. The catalog gets those columns and the statement's source text.
void KesExecutor::createView(const KesStatement& st) {
  KesCompiler c(s_);
  atomically([&] {
    if (!validObjectName(st.target.name, false))
      raise(kMsgSyntax, "Incorrect syntax near '" + st.target.name + "'.");
    refuseReservedName(st.target.name);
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
      // A view's column is not an identity column itself, even when it shows one.
      ci.type.identity = false;
      cols.push_back(ci);
    }
    recordTable(s_.db_, schema, st.target.name, s_.user_, 'V', cols, st.source);
  });
  s_.rowCount_ = 0;
  done(false, 0);
}

} // namespace kes
