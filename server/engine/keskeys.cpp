// Keys and privileges as the catalog procedures report them: CREATE TABLE's
// PRIMARY KEY, UNIQUE and FOREIGN KEY ... REFERENCES (vrn_keys, plus a
// unique index for primary and unique keys), and GRANT / REVOKE
// (vrn_privileges). Both tables are created in a database when first needed.
#include "server/engine/kescatalog.h"
#include "server/engine/kescompiler.h"
#include "server/engine/kesprocedure.h"
#include "server/engine/kessqlite.h"

namespace kes {

namespace {

// Both tables live in the given schema, and IF NOT EXISTS makes a repeated call harmless, so
// callers run this before each use instead of tracking whether it was done. In vrn_keys the three
// ref columns stay NULL except for a foreign key.
void ensureKeyTables(sqlite3* db, const std::string& schema) {
  std::string q = quoteName(schema);
  execSql(db, "CREATE TABLE IF NOT EXISTS " + q +
                  ".vrn_keys (id INTEGER NOT NULL, keytype TEXT NOT NULL, name TEXT NOT NULL, "
                  "keys TEXT NOT NULL, refschema TEXT, reftable TEXT, refkeys TEXT)");
  execSql(db, "CREATE TABLE IF NOT EXISTS " + q +
                  ".vrn_privileges (id INTEGER NOT NULL, colname TEXT, grantee TEXT NOT NULL, "
                  "grantor TEXT NOT NULL, action TEXT NOT NULL, grantable INTEGER NOT NULL)");
}

// Builds the comma-separated list stored in the keys and refkeys columns: names a and bc give
// "a,bc". An empty vector gives an empty string. recordConstraints splits such a list again when a
// foreign key names no columns.
std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& x : v) s += (s.empty() ? "" : ",") + x;
  return s;
}

} // namespace

// Works after the table exists, since it resolves the target in the catalog. Column-level keys go
// first, then the constraints in statement order. That order lets a foreign key that refers back
// to its own table find a primary key recorded earlier in the same statement.
void KesProcedures::recordConstraints(const KesStatement& st) {
  bool any = !st.constraints.empty();
  for (const KesColumnDef& d : st.columnDefs) any = any || d.primaryKey;
  // A table without keys stops here, so the key tables are not created for it.
  if (!any) return;
  KesCompiler c(s_);
  KesTableInfo t = c.resolveTable(st.target);
  ensureKeyTables(s_.db_, t.schema);
  // Turns the names as written into the catalog's own spelling, so the stored lists and default
  // names don't depend on the case typed. A name the table lacks raises an error.
  auto canonicalColumns = [&](const KesTableInfo& table, const std::vector<std::string>& names) {
    std::vector<std::string> out;
    for (const std::string& n : names) {
      const KesColumnInfo* ci = table.column(n);
      if (!ci) raise(kMsgUnknownColumn, "Invalid column name '" + n + "'.");
      out.push_back(ci->name);
    }
    return out;
  };
  // Writes one vrn_keys row under the id of the table being defined, also for a foreign key, where
  // ref describes the other side. A null ref leaves the three reference columns NULL.
  auto insertKey = [&](char kind, const std::string& name, const std::vector<std::string>& keys,
                       const KesTableInfo* ref, const std::vector<std::string>& refKeys) {
    KesStmt ins(s_.db_, "INSERT INTO " + quoteName(t.schema) +
                            ".vrn_keys (id, keytype, name, keys, refschema, reftable, refkeys) "
                            "VALUES (?,?,?,?,?,?,?)");
    ins.bind(1, t.id).bind(2, std::string(1, kind)).bind(3, name).bind(4, joined(keys));
    if (ref) ins.bind(5, ref->schema).bind(6, ref->name).bind(7, joined(refKeys));
    else ins.bindNull(5).bindNull(6).bindNull(7);
    ins.step();
  };
  // Counts column-level and table-level primary keys together. A column marked PRIMARY KEY makes
  // this 1, so a later PRIMARY KEY constraint raises it to 2 and is rejected with 8110.
  int primaries = 0;
  // A column's PRIMARY KEY: its unique index is made with the table.
  for (const KesColumnDef& d : st.columnDefs)
    if (d.primaryKey) {
      ++primaries;
      std::string name = t.name + "_pk";
      if (name.size() > 30) name.resize(30);
      insertKey('P', name, canonicalColumns(t, {d.name}), nullptr, {});
    }
  for (const KesConstraint& k : st.constraints) {
    std::vector<std::string> keys = canonicalColumns(t, k.columns);
    // A foreign key is only recorded: this branch creates no index, and the continue keeps it away
    // from the index code below.
    if (k.kind == 'F') {
      KesTableInfo ref = c.resolveTable(k.refTable);
      if (ref.kind != 'U') raise(1767, "Foreign key references invalid table '" + ref.name + "'.");
      std::vector<std::string> refKeys;
      if (k.refColumns.empty()) {
        // REFERENCES t alone: t's primary key.
        KesStmt q(s_.db_, "SELECT keys FROM " + quoteName(ref.schema) +
                              ".vrn_keys WHERE id = ? AND keytype = 'P'");
        q.bind(1, ref.id);
        bool found = false;
        // An error while stepping leaves found false, so it ends in the same 1770 message as a
        // table with no 'P' row.
        try {
          found = q.step();
        } catch (const KesError&) {
        }
        if (!found)
          raise(1770, "Foreign key references table '" + ref.name + "', which has no primary key.");
        std::string s = q.text(0);
        size_t p = 0;
        // Undoes joined. For "a,bc" (size 4) the first pass takes "a" and sets p to 2. The second
        // finds no comma, takes "bc" and sets p to 5, which ends the loop.
        while (p <= s.size()) {
          size_t comma = s.find(',', p);
          if (comma == std::string::npos) comma = s.size();
          refKeys.push_back(s.substr(p, comma - p));
          p = comma + 1;
        }
      } else {
        refKeys = canonicalColumns(ref, k.refColumns);
      }
      // Only the number of columns is compared, and after the default has been filled in, so
      // REFERENCES t alone must match the size of t's primary key.
      if (refKeys.size() != keys.size())
        raise(8139, "Number of referencing columns in foreign key differs from number of "
                    "referenced columns, table '" + t.name + "'.");
      // An unnamed key on column cust of table orders becomes orders_cust_fk. Names are cut to 30
      // bytes, given ones included.
      std::string name = k.name.empty() ? t.name + "_" + keys[0] + "_fk" : k.name;
      if (name.size() > 30) name.resize(30);
      insertKey('F', name, keys, &ref, refKeys);
      continue;
    }
    if (k.kind == 'P' && ++primaries > 1)
      raise(8110, "Cannot add multiple PRIMARY KEY constraints to table '" + t.name + "'.");
    // PRIMARY KEY and UNIQUE: a unique index, and for the primary key its record.
    std::string name = !k.name.empty() ? k.name
                       : k.kind == 'P' ? t.name + "_pk"
                                       : t.name + "_" + keys[0];
    if (name.size() > 30) name.resize(30);
    // Each key column is checked before the index is created or recorded.
    for (const std::string& key : keys)
      if (const KesColumnInfo* c = t.column(key)) checkIndexKey(*c);
    // Loaded again for each constraint because recordIndex may have added an index in an earlier
    // pass. Numbering from t would give two constraints of one statement the same indid.
    KesTableInfo now = *loadTable(s_.db_, t.schema, t.name);
    KesIndexInfo idx;
    idx.name = name;
    idx.unique = true;
    idx.keys = keys;
    // The new id is one above the highest in use, not the count: indexes 1 and 3 give 4, and a
    // table with none gives 1.
    int maxId = 0;
    for (const KesIndexInfo& i : now.indexes) maxId = std::max(maxId, i.indid);
    idx.indid = maxId + 1;
    std::string cols;
    for (const std::string& key : keys) cols += (cols.empty() ? "" : ", ") + quoteName(key);
    // SQLite takes the schema on the index name and not on the table name. Its index names are
    // shared by a whole database, so the stored name is built from the table and the index name
    // together.
    execSql(s_.db_, "CREATE UNIQUE INDEX " + quoteName(t.schema) + "." +
                        quoteName(storageIndexName(t.name, idx.name)) + " ON " + quoteName(t.name) + " (" +
                        cols + ")");
    // Recorded only once SQLite has built the index, so a failed CREATE leaves no catalog entry
    // behind.
    recordIndex(s_.db_, now, idx);
    if (k.kind == 'P') insertKey('P', name, keys, nullptr, {});
  }
}

// Serves GRANT and REVOKE with one loop over grantee, action and column. Two grantees, two actions
// and no columns make four rows, each first deleted and, for a grant, inserted again.
void KesProcedures::grant(const KesStatement& st, bool more) {
  KesCompiler c(s_);
  KesTableInfo t = c.resolveTable(st.target);
  ensureKeyTables(s_.db_, t.schema);
  std::vector<std::string> columns;
  for (const std::string& n : st.columns) {
    const KesColumnInfo* ci = t.column(n);
    if (!ci) raise(kMsgUnknownColumn, "Invalid column name '" + n + "'.");
    columns.push_back(ci->name);
  }
  // The empty string stands for the table as a whole inside the loop and is stored as NULL. The
  // coalesce in the DELETE maps NULL back to it, because a plain comparison with NULL would match
  // nothing.
  if (columns.empty()) columns.push_back("");  // the whole table
  std::string q = quoteName(t.schema);
  for (const std::string& grantee : st.grantees)
    for (const std::string& action : st.privileges)
      for (const std::string& col : columns) {
        // A grant replaces the same grant; a revoke removes it.
        KesStmt del(s_.db_, "DELETE FROM " + q + ".vrn_privileges WHERE id = ? AND grantee = ? "
                                "COLLATE NOCASE AND action = ? AND coalesce(colname, '') = ? COLLATE NOCASE");
        // The grantor is not part of the match, so a grant by another user replaces the row and
        // takes over its grantor and grant option.
        del.bind(1, t.id).bind(2, grantee).bind(3, action).bind(4, col);
        del.step();
        if (st.kind != KesStmtKind::Grant) continue;
        KesStmt ins(s_.db_, "INSERT INTO " + q +
                                ".vrn_privileges (id, colname, grantee, grantor, action, grantable) "
                                "VALUES (?,?,?,?,?,?)");
        ins.bind(1, t.id);
        if (col.empty()) ins.bindNull(2);
        else ins.bind(2, col);
        ins.bind(3, grantee).bind(4, s_.user_).bind(5, action).bind(6, st.grantOption ? 1 : 0);
        ins.step();
      }
  done(more, sink_);
}

} // namespace kes
