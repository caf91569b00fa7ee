/*
 * Keeps a schema's description of its tables, views, columns, indexes and defaults as rows in
 * ordinary SQLite tables, tied together by object id. createSystemTables builds those tables first
 * and then records them in themselves through recordTable, the path new tables take too. Tables
 * pass through writeLayout, which has computeLayout place the columns and refuses an overlong row
 * before it writes. loadTable turns the rows back into a KesTableInfo, which later index, column
 * and drop calls rely on. Nothing is cached, so a KesTableInfo loaded before a change must be
 * loaded again to show it.
 */
#include "server/engine/kescatalog.h"

#include "server/engine/kesvalue.h"

#include "server/engine/keslexer.h"
#include "server/engine/kesmessage.h"
#include "server/engine/kessqlite.h"

namespace kes {

// Scans the columns in order, comparing folded names. The answer points into columns, so it is
// good until that vector changes; an unknown name gives null.
const KesColumnInfo* KesTableInfo::column(std::string_view n) const {
  std::string f = foldName(n);
  for (const KesColumnInfo& c : columns)
    if (foldName(c.name) == f) return &c;
  return nullptr;
}

// SQLite stores an identity as a 64-bit integer whatever the declared type, so the type's upper
// limit has to be checked here. Only the upper end is tested.
void checkIdentityValue(const KesColumnInfo& column, int64_t value) {
  const KesType& t = column.type;
  int64_t highest = INT64_MAX;
  switch (t.base) {
    case KesBase::TinyInt: highest = 255; break;
    case KesBase::SmallInt: highest = 32767; break;
    case KesBase::Int: highest = INT32_MAX; break;
    default:
      // A precision of 5 allows up to 99999. From 19 digits on, ten to that power less one no
      // longer fits in int64_t, so the limit stays INT64_MAX.
      if (t.isNumeric() && t.precision < 19) highest = static_cast<int64_t>(powerOfTen(t.precision) - 1);
      break;
  }
  if (value > highest)
    raise(kMsgIdentityOverflow, "Arithmetic overflow error converting IDENTITY to data type " + t.name() + ".");
}

// Answers the first column marked as identity, or null when the table has none; the pointer is
// into columns, as with column().
const KesColumnInfo* KesTableInfo::identityColumn() const {
  for (const KesColumnInfo& c : columns)
    if (c.type.identity) return &c;
  return nullptr;
}

namespace {

// A length of 0 or more makes a sized type through KesType::character; -1 leaves the length to
// KesType::of. Columns are NOT NULL unless asked otherwise.
KesColumnInfo col(const char* name, KesBase base, int length = -1, bool nullable = false) {
  KesColumnInfo c;
  c.name = name;
  c.type = length >= 0 ? KesType::character(base, length) : KesType::of(base);
  c.type.nullable = nullable;
  return c;
}

struct SystemTable {
  const char* name;
  std::vector<KesColumnInfo> columns;
};

// The order fixes the object ids: in an empty schema recordTable numbers these from 1, so
// vrn_objects is 1 and vrn_types is 5. Master's extra tables come last and take 6 to 9, which
// leaves the shared tables with the same ids in every schema.
std::vector<SystemTable> systemTables(bool master) {
  std::vector<SystemTable> t;
  t.push_back({"vrn_objects",
               {col("id", KesBase::Int), col("name", KesBase::VarChar, 30),
                col("owner", KesBase::VarChar, 30), col("type", KesBase::Char, 2),
                col("crdate", KesBase::DateTime), col("sqltext", KesBase::Text, 16, true)}});
  t.push_back({"syscolumns",
               {col("id", KesBase::Int), col("number", KesBase::SmallInt),
                col("colid", KesBase::SmallInt), col("status", KesBase::TinyInt),
                col("type", KesBase::TinyInt), col("length", KesBase::Int),
                col("offset", KesBase::SmallInt), col("usertype", KesBase::SmallInt),
                col("cdefault", KesBase::Int), col("name", KesBase::VarChar, 30),
                col("prec", KesBase::TinyInt, -1, true), col("scale", KesBase::TinyInt, -1, true),
                col("basetype", KesBase::TinyInt)}});
  t.push_back({"sysindexes",
               {col("id", KesBase::Int), col("indid", KesBase::SmallInt),
                col("name", KesBase::VarChar, 30), col("minlen", KesBase::SmallInt),
                col("maxlen", KesBase::SmallInt), col("status", KesBase::SmallInt),
                col("keycnt", KesBase::SmallInt), col("keys", KesBase::VarChar, 255)}});
  t.push_back({"vrn_defaults",
               {col("id", KesBase::Int), col("objid", KesBase::Int), col("colid", KesBase::SmallInt),
                col("value", KesBase::VarChar, 255)}});
  t.push_back({"vrn_types",
               {col("usertype", KesBase::SmallInt), col("name", KesBase::VarChar, 30),
                col("type", KesBase::TinyInt), col("length", KesBase::Int),
                col("prec", KesBase::TinyInt), col("scale", KesBase::TinyInt)}});
  if (master) {
    t.push_back({"vrn_logins",
                 {col("name", KesBase::VarChar, 30), col("hash", KesBase::VarChar, 255),
                  col("default_db", KesBase::VarChar, 30)}});
    t.push_back({"vrn_grants", {col("login", KesBase::VarChar, 30), col("db", KesBase::VarChar, 30)}});
    t.push_back({"vrn_databases",
                 {col("name", KesBase::VarChar, 30), col("dbid", KesBase::SmallInt),
                  col("file", KesBase::VarChar, 255), col("created", KesBase::DateTime)}});
    t.push_back({"vrn_settings",
                 {col("name", KesBase::VarChar, 30), col("value", KesBase::VarChar, 255)}});
  }
  return t;
}

// The RTRIM collation makes SQLite ignore trailing spaces when it compares text, so 'ab' equals
// 'ab  ' in conditions and in indexes on the column.
std::string sqliteType(const KesType& t) {
  switch (t.storage()) {
    case KesStorage::Integer: return "INTEGER";
    case KesStorage::Real: return "REAL";
    case KesStorage::Text: return "TEXT COLLATE RTRIM";
    case KesStorage::Blob:
    case KesStorage::WideExact: return "BLOB";
  }
  return "BLOB";
}

// One more than the highest id in use, with objects other than system tables starting at 1000.
// Once the highest object is forgotten its id is handed out again, so forgetObject must leave no
// rows behind under it. The id is not reserved: the row has to be inserted in the same
// transaction.
int64_t nextObjectId(sqlite3* db, const std::string& schema, char kind) {
  KesStmt s(db, "SELECT coalesce(max(id), 0) FROM " + quoteName(schema) + ".vrn_objects");
  s.step();
  int64_t next = s.integer(0) + 1;
  if (kind != 'S' && next < 1000) next = 1000;
  return next;
}

// Replaces all syscolumns rows of the table and its indid 0 row in sysindexes, so it serves new
// and widened tables alike. The length check comes before the first DELETE, so a refused table
// leaves its old description in place.
void writeLayout(sqlite3* db, const std::string& schema, int64_t id,
                 const std::vector<KesColumnInfo>& columns, const std::string& tableName) {
  KesLayout layout = computeLayout(columns);
  if (layout.maxlen > kMaxRowLength)
    raise(kMsgRowTooLong, "Creation of table '" + tableName +
                              "' failed because the row size would be " +
                              std::to_string(layout.maxlen) +
                              ", exceeding the maximum of 1962 bytes.");
  std::string q = quoteName(schema);
  execSql(db, "DELETE FROM " + q + ".syscolumns WHERE id = " + std::to_string(id));
  KesStmt ins(db, "INSERT INTO " + q +
                      ".syscolumns (id, number, colid, status, type, length, offset, usertype, "
                      "cdefault, name, prec, scale, basetype) VALUES (?,0,?,?,?,?,?,?,?,?,?,?,?)");
  for (size_t k = 0; k < columns.size(); ++k) {
    const KesColumnInfo& c = columns[k];
    const KesColumnLayout& l = layout.columns[k];
    ins.bind(1, id).bind(2, c.colid).bind(3, l.status).bind(4, l.type).bind(5, l.length);
    ins.bind(6, l.offset).bind(7, c.type.userType()).bind(8, c.defaultId).bind(9, c.name);
    if (c.type.isNumeric()) {
      ins.bind(10, c.type.precision).bind(11, c.type.scale);
    } else {
      ins.bindNull(10).bindNull(11);
    }
    // basetype holds the KesBase number itself, which loadTable casts back. Renumbering that enum
    // would change the meaning of existing database files.
    ins.bind(12, static_cast<int64_t>(c.type.base));
    ins.step();
    ins.reset();
  }
  // The row with indid 0 stands for the table and carries its minlen and maxlen. Rows of real
  // indexes have a higher indid and stay as they are.
  execSql(db, "DELETE FROM " + q + ".sysindexes WHERE indid = 0 AND id = " + std::to_string(id));
  KesStmt idx(db, "INSERT INTO " + q +
                      ".sysindexes (id, indid, name, minlen, maxlen, status, keycnt, keys) "
                      "VALUES (?, 0, ?, ?, ?, 0, 0, '')");
  idx.bind(1, id).bind(2, tableName).bind(3, layout.minlen).bind(4, layout.maxlen);
  idx.step();
}

} // namespace

// Gives NOT NULL fixed-length columns and bits a positive offset from the start of the row,
// counting from 2, and other columns a negative one: -1 for the first, -2 for the second. Decoding
// a row depends on these exact places, and column order matters.
KesLayout computeLayout(const std::vector<KesColumnInfo>& columns) {
  KesLayout layout;
  int offset = 2;
  int bitByte = -1, bitPos = 8;
  int variables = 0, variableBytes = 0;
  for (const KesColumnInfo& c : columns) {
    KesColumnLayout l;
    const KesType& t = c.type;
    l.type = t.serverType();
    l.length = t.isLong() ? 16 : t.length;
    if (t.nullable) l.status |= 8;
    if (t.identity) l.status |= 0x80;
    // A fixed-length type that may be NULL is laid out as a variable column, since its value can
    // be absent from the row.
    bool fixed = t.isFixedLength() && !t.nullable;
    if (t.base == KesBase::Bit) {
      // Up to eight bits share one byte, taken where the first of them stands, even when other
      // columns lie between. For bit, 4-byte int, bit, both bits are at offset 2 and the int is at
      // 3; a ninth bit would open a new byte.
      if (bitPos >= 8) {
        bitByte = offset++;
        bitPos = 0;
      }
      l.offset = bitByte;
      // The position, 0 to 7, fills the low three bits of status, clear of the 8 for nullable and
      // the 0x80 for identity.
      l.status |= bitPos++;
    } else if (fixed) {
      l.offset = offset;
      offset += l.length;
    } else {
      l.offset = -(++variables);
      variableBytes += l.length;
    }
    layout.columns.push_back(l);
  }
  layout.minlen = offset;
  layout.maxlen = offset;
  // With a 4-byte fixed column and one varchar(30), offset ends at 6, so minlen is 6 and maxlen is
  // 6 + 2 + 30 + 1 + 1 + 1 + 0 = 41. Without variable columns the two lengths are equal.
  if (variables > 0)
    layout.maxlen = offset + 2 + variableBytes + variables + 1 + 1 + variableBytes / 256;
  return layout;
}

std::string columnDeclaration(const KesColumnInfo& c) {
  std::string d = quoteName(c.name) + " ";
  // Exactly INTEGER PRIMARY KEY makes the column SQLite's rowid, and AUTOINCREMENT keeps numbers
  // of deleted rows from being given out again. The declared type is lost here, which is why
  // checkIdentityValue exists.
  if (c.type.identity) return d + "INTEGER PRIMARY KEY AUTOINCREMENT";
  d += sqliteType(c.type);
  if (!c.type.nullable) d += " NOT NULL";
  return d;
}

// Call it once for a new schema: tables and indexes are made if absent, but the catalog and
// vrn_types rows are inserted on each call.
void createSystemTables(sqlite3* db, const std::string& schema, bool master) {
  std::string q = quoteName(schema);
  std::vector<SystemTable> tables = systemTables(master);
  for (SystemTable& t : tables) {
    std::string sql = "CREATE TABLE IF NOT EXISTS " + q + "." + quoteName(t.name) + " (";
    for (size_t k = 0; k < t.columns.size(); ++k) {
      t.columns[k].colid = static_cast<int>(k + 1);
      if (k) sql += ", ";
      sql += columnDeclaration(t.columns[k]);
    }
    execSql(db, sql + ")");
  }
  // NOCASE matches the lookups in loadTable and objectId; SQLite could not use the index for them
  // under another collation.
  execSql(db, "CREATE INDEX IF NOT EXISTS " + q + ".\"vrn_objects.name\" ON vrn_objects (name COLLATE NOCASE)");
  execSql(db, "CREATE INDEX IF NOT EXISTS " + q + ".\"syscolumns.id\" ON syscolumns (id, colid)");
  execSql(db, "CREATE INDEX IF NOT EXISTS " + q + ".\"sysindexes.id\" ON sysindexes (id, indid)");
  // Needs all the tables in place, because recording even the first one writes to vrn_objects,
  // syscolumns and sysindexes.
  for (SystemTable& t : tables) recordTable(db, schema, t.name, "dbo", 'S', t.columns, "");
  KesStmt types(db, "INSERT INTO " + q +
                        ".vrn_types (usertype, name, type, length, prec, scale) VALUES (?,?,?,?,?,?)");
  // Walks the enum by number, so it relies on KesBase having no gaps up to Timestamp. Names are
  // cut at the parenthesis: numeric(18,0) would be stored as numeric.
  for (int b = 0; b <= static_cast<int>(KesBase::Timestamp); ++b) {
    KesType t = KesType::of(static_cast<KesBase>(b));
    std::string n = t.name();
    size_t paren = n.find('(');
    if (paren != std::string::npos) n.resize(paren);
    types.bind(1, t.userType()).bind(2, n).bind(3, t.serverType()).bind(4, t.length);
    types.bind(5, t.precision).bind(6, t.scale);
    types.step();
    types.reset();
  }
}

// Numbers the caller's columns from 1 in place, then writes the column rows before the object row.
// For a table, a row that is too long therefore throws before anything is stored.
int64_t recordTable(sqlite3* db, const std::string& schema, const std::string& name,
                    const std::string& owner, char kind, std::vector<KesColumnInfo>& columns,
                    const std::string& viewText) {
  int64_t id = nextObjectId(db, schema, kind);
  for (size_t k = 0; k < columns.size(); ++k) columns[k].colid = static_cast<int>(k + 1);
  if (kind != 'V') writeLayout(db, schema, id, columns, name);
  else {
    // A view's columns are described, but it has no row layout.
    std::string q = quoteName(schema);
    KesStmt ins(db, "INSERT INTO " + q +
                        ".syscolumns (id, number, colid, status, type, length, offset, usertype, "
                        "cdefault, name, prec, scale, basetype) VALUES (?,0,?,?,?,?,0,?,0,?,?,?,?)");
    for (const KesColumnInfo& c : columns) {
      ins.bind(1, id).bind(2, c.colid).bind(3, c.type.nullable ? 8 : 0);
      ins.bind(4, c.type.serverType()).bind(5, c.type.length).bind(6, c.type.userType());
      ins.bind(7, c.name).bind(8, c.type.precision).bind(9, c.type.scale);
      ins.bind(10, static_cast<int64_t>(c.type.base));
      ins.step();
      ins.reset();
    }
  }
  // Julian day 2415020.5 is midnight on 1 January 1900, and a day has 86400 * 300 = 25920000 ticks
  // of 1/300 second. Noon on 2 January 1900 would be 1.5 days, or 38880000. SQLite's 'now' is UTC.
  KesStmt obj(db, "INSERT INTO " + quoteName(schema) +
                      ".vrn_objects (id, name, owner, type, crdate, sqltext) VALUES (?,?,?,?,"
                      "CAST((julianday('now') - 2415020.5) * 25920000 AS INTEGER),?)");
  // The type column is two characters wide, so a table is stored as "U " with a space; loadTable
  // looks at the first character.
  obj.bind(1, id).bind(2, name).bind(3, owner).bind(4, std::string(1, kind) + " ");
  if (kind == 'V') obj.bind(5, viewText);
  else obj.bindNull(5);
  obj.step();
  return id;
}

// Numbers the new columns after the existing ones (with three present, the next is 4) and lays out
// the whole table again. table.columns must be complete and current, since its rows are deleted
// and rewritten from it, default numbers included. table itself is not updated.
void recordAddedColumns(sqlite3* db, const KesTableInfo& table, std::vector<KesColumnInfo>& added) {
  std::vector<KesColumnInfo> all = table.columns;
  for (KesColumnInfo& c : added) {
    c.colid = static_cast<int>(all.size() + 1);
    all.push_back(c);
  }
  writeLayout(db, table.schema, table.id, all, table.name);
}

// Numbers start at 1, which leaves 0 for a column without a default. This does not touch
// syscolumns: the caller has to put the number in the column's defaultId before the layout is
// written.
int64_t recordDefault(sqlite3* db, const std::string& schema, int64_t objectId, int colid,
                      const std::string& valueText) {
  std::string q = quoteName(schema);
  KesStmt next(db, "SELECT coalesce(max(id), 0) + 1 FROM " + q + ".vrn_defaults");
  next.step();
  int64_t id = next.integer(0);
  KesStmt ins(db, "INSERT INTO " + q + ".vrn_defaults (id, objid, colid, value) VALUES (?,?,?,?)");
  ins.bind(1, id).bind(2, objectId).bind(3, colid).bind(4, valueText);
  ins.step();
  return id;
}

// With plain dots, index c of table a.b and index b.c of table a would both be a.b.c; the
// separator falls in a different place for each.
std::string storageIndexName(const std::string& table, const std::string& index) {
  bool dotted = table.find('.') != std::string::npos || index.find('.') != std::string::npos;
  return table + (dotted ? "\x1f" : ".") + index;
}

namespace {

// keepNullsUnique and forgetIndex must both build the name here, or dropping an index would leave
// its triggers in force.
std::string triggerName(const KesTableInfo& table, const std::string& index, const char* event) {
  return quoteName(table.schema) + "." + quoteName(storageIndexName(table.name, index) + "\x1fnulls_" + event);
}

// A unique index treats NULL as a value, one row per key NULLs included,
// where the storage engine's unique indexes take any number of NULLs: kept
// by triggers when a key column may be NULL.
void keepNullsUnique(sqlite3* db, const KesTableInfo& table, const KesIndexInfo& index) {
  bool nullable = false;
  std::string match, anyNull, keys;
  for (const std::string& k : index.keys) {
    const KesColumnInfo* c = table.column(k);
    if (c && c->type.nullable) nullable = true;
    // IS, unlike =, holds when both sides are NULL, which is what makes two NULL keys count as
    // equal.
    match += (match.empty() ? "" : " AND ") + quoteName(k) + " IS NEW." + quoteName(k);
    anyNull += (anyNull.empty() ? "" : " OR ") + quoteName(k) + " IS NULL";
    keys += (keys.empty() ? "" : ", ") + quoteName(k);
  }
  if (!index.unique || !nullable) return;
  // Looks for rows already in conflict, but just among those with a NULL in the key; GROUP BY puts
  // NULLs in one group. Duplicates without NULLs are left to the unique index itself.
  KesStmt dup(db, "SELECT 1 FROM " + quoteName(table.schema) + "." + quoteName(table.name) + " WHERE " + anyNull +
                      " GROUP BY " + keys + " HAVING count(*) > 1");
  if (dup.step())
    raise(1505, "CREATE UNIQUE INDEX aborted because a duplicate key was found for index '" + index.name + "'.");
  // The message number travels inside the text, as RAISE can pass back nothing but a string.
  std::string text = std::string(kFunctionErrorPrefix) + std::to_string(kMsgDuplicateKey) +
                     ":Attempt to insert duplicate key row in object '" + table.name + "' with unique index '" +
                     index.name + "'.";
  // A trigger body cannot hold bound parameters, so the text goes in as a literal with its quotes
  // doubled: it's becomes 'it''s'.
  std::string literal = "'";
  for (char c : text) literal += c == '\'' ? std::string("''") : std::string(1, c);
  literal += "'";
  std::string newNull;
  for (const std::string& k : index.keys) newNull += (newNull.empty() ? "" : " OR ") + ("NEW." + quoteName(k)) + " IS NULL";
  // For a key (a, b) and a stored row (1, NULL), another (1, NULL) aborts, (2, NULL) passes, and
  // (1, 2) does not fire the trigger. BEFORE means an inserted row is not yet there to match
  // itself; an update has to leave out its own rowid.
  for (const char* event : {"INSERT", "UPDATE"}) {
    bool update = event[0] == 'U';
    execSql(db, "CREATE TRIGGER " + triggerName(table, index.name, update ? "update" : "insert") + " BEFORE " +
                    event + " ON " + quoteName(table.name) + " WHEN " + newNull + " BEGIN SELECT RAISE(ABORT, " +
                    literal + ") WHERE EXISTS (SELECT 1 FROM " + quoteName(table.name) + " WHERE " + match +
                    (update ? " AND rowid <> OLD.rowid" : "") + "); END");
  }
}

} // namespace

void checkIndexKey(const KesColumnInfo& column) {
  if (column.type.isLong())
    raise(1919, "Column '" + column.name + "' is of a type that is invalid for use as a key column in an index.");
}

// Sets up the NULL triggers first, so existing duplicates throw before the catalog changes. minlen
// and maxlen are copied from the table's indid 0 row; without that row nothing is inserted. Status
// 2 marks a unique index, and the keys are joined by commas for loadTable to split.
void recordIndex(sqlite3* db, const KesTableInfo& table, const KesIndexInfo& index) {
  keepNullsUnique(db, table, index);
  std::string keys;
  for (const std::string& k : index.keys) keys += (keys.empty() ? "" : ",") + k;
  KesStmt ins(db, "INSERT INTO " + quoteName(table.schema) +
                      ".sysindexes (id, indid, name, minlen, maxlen, status, keycnt, keys) "
                      "SELECT ?, ?, ?, minlen, maxlen, ?, ?, ? FROM " +
                      quoteName(table.schema) + ".sysindexes WHERE id = ? AND indid = 0");
  ins.bind(1, table.id).bind(2, index.indid).bind(3, index.name).bind(4, index.unique ? 2 : 0);
  ins.bind(5, static_cast<int64_t>(index.keys.size())).bind(6, keys).bind(7, table.id);
  ins.step();
}

// Takes the index's name from table.indexes, so table must have been loaded while the index was
// still recorded. IF EXISTS is needed because only unique indexes with a nullable key have
// triggers.
void forgetIndex(sqlite3* db, const KesTableInfo& table, int indid) {
  for (const KesIndexInfo& i : table.indexes)
    if (i.indid == indid)
      for (const char* event : {"insert", "update"})
        execSql(db, "DROP TRIGGER IF EXISTS " + triggerName(table, i.name, event));
  KesStmt del(db, "DELETE FROM " + quoteName(table.schema) + ".sysindexes WHERE id = ? AND indid = ?");
  del.bind(1, table.id).bind(2, indid);
  del.step();
}

// Clears the rows that hang on the id, so that a later object given the same number does not
// inherit them. Triggers need no work here, as SQLite drops them with their table.
void forgetObject(sqlite3* db, const std::string& schema, int64_t id) {
  std::string q = quoteName(schema);
  for (const char* t : {"vrn_objects", "syscolumns", "sysindexes"}) {
    KesStmt del(db, "DELETE FROM " + q + "." + t + " WHERE id = ?");
    del.bind(1, id);
    del.step();
  }
  KesStmt del(db, "DELETE FROM " + q + ".vrn_defaults WHERE objid = ?");
  del.bind(1, id);
  del.step();
  // Keys and grants (kept in tables made when first needed).
  for (const char* t : {"vrn_keys", "vrn_privileges"}) {
    // Preparing a DELETE on a table that does not exist would fail, so its presence is looked up
    // first.
    KesStmt has(db, "SELECT 1 FROM " + q + ".sqlite_master WHERE name = ?");
    has.bind(1, std::string_view(t));
    if (!has.step()) continue;
    KesStmt d(db, "DELETE FROM " + q + "." + t + " WHERE id = ?");
    d.bind(1, id);
    d.step();
  }
}

std::optional<std::string> loadDefault(sqlite3* db, const std::string& schema, int64_t id) {
  KesStmt s(db, "SELECT value FROM " + quoteName(schema) + ".vrn_defaults WHERE id = ?");
  s.bind(1, id);
  if (!s.step()) return std::nullopt;
  return s.text(0);
}

// 0 can mean "not found" because ids are given out from 1.
int64_t objectId(sqlite3* db, const std::string& schema, std::string_view name) {
  KesStmt s(db, "SELECT id FROM " + quoteName(schema) +
                    ".vrn_objects WHERE name = ? COLLATE NOCASE");
  s.bind(1, name);
  return s.step() ? s.integer(0) : 0;
}

// Reads the object row, then its columns by colid, then its indexes by indid. Columns come back in
// the order they were recorded, so column k + 1 is at position k.
std::optional<KesTableInfo> loadTable(sqlite3* db, const std::string& schema,
                                      std::string_view name) {
  std::string q = quoteName(schema);
  KesStmt o(db, "SELECT id, name, owner, type, sqltext FROM " + q +
                    ".vrn_objects WHERE name = ? COLLATE NOCASE");
  o.bind(1, name);
  if (!o.step()) return std::nullopt;
  KesTableInfo t;
  t.schema = schema;
  t.id = o.integer(0);
  t.name = o.text(1);
  t.owner = o.text(2);
  std::string kind = o.text(3);
  t.kind = kind.empty() ? 'U' : kind[0];
  t.viewText = o.text(4);
  KesStmt c(db, "SELECT name, colid, basetype, length, prec, scale, status, cdefault FROM " + q +
                    ".syscolumns WHERE id = ? ORDER BY colid");
  c.bind(1, t.id);
  while (c.step()) {
    KesColumnInfo ci;
    ci.name = c.text(0);
    ci.colid = static_cast<int>(c.integer(1));
    int64_t b = c.integer(2);
    // A number outside the enum is read as the first KesBase value, so the cast below stays within
    // range.
    if (b < 0 || b > static_cast<int64_t>(KesBase::Timestamp)) b = 0;
    KesBase base = static_cast<KesBase>(b);
    int64_t status = c.integer(6);
    // Only exact numerics take precision and scale from the row, and only the four sized types
    // take their length; other types are fully given by their base.
    if (base == KesBase::Numeric || base == KesBase::Decimal)
      ci.type = KesType::exact(base, static_cast<int>(c.integer(4)), static_cast<int>(c.integer(5)));
    else if (base == KesBase::Char || base == KesBase::VarChar || base == KesBase::Binary ||
             base == KesBase::VarBinary)
      ci.type = KesType::character(base, static_cast<int32_t>(c.integer(3)));
    else
      ci.type = KesType::of(base);
    ci.type.nullable = (status & 8) != 0;
    ci.type.identity = (status & 0x80) != 0;
    ci.defaultId = static_cast<int>(c.integer(7));
    t.columns.push_back(std::move(ci));
  }
  // indid 0 is left out, being the table's own row and not an index.
  KesStmt i(db, "SELECT indid, name, status, keys FROM " + q +
                    ".sysindexes WHERE id = ? AND indid > 0 ORDER BY indid");
  i.bind(1, t.id);
  while (i.step()) {
    KesIndexInfo ii;
    ii.indid = static_cast<int>(i.integer(0));
    ii.name = i.text(1);
    ii.unique = (i.integer(2) & 2) != 0;
    std::string keys = i.text(3);
    size_t p = 0;
    // Splits at commas: for "a,b", p goes 0, 2, 4 and stops past the size of 3, giving a and b.
    // The empty test keeps an empty list from yielding one key with no name.
    while (p <= keys.size() && !keys.empty()) {
      size_t comma = keys.find(',', p);
      if (comma == std::string::npos) comma = keys.size();
      ii.keys.push_back(keys.substr(p, comma - p));
      p = comma + 1;
    }
    t.indexes.push_back(std::move(ii));
  }
  return t;
}

} // namespace kes
