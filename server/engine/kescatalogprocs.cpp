/*
 * Answers catalog questions (tables, columns, keys, indexes, procedures, grants, types) by
 * building result rows in memory and handing them to a KesCatalogContext. A call starts at
 * findBuiltinProcedure, whose table pairs a procedure name and its parameter list with a handler;
 * handlers read their arguments by position, so the two orders must agree. Handlers that look for
 * tables filter names through objects() and those that look for procedures use procedures(), then
 * add detail from loadTable, keysOf or grantsOf. They finish in answer(), which turns an empty
 * result into a message and status 1, while spServerInfo and spDatabases send their rows directly,
 * even when there are none.
 */
#include "server/engine/kescatalogprocs.h"

#include <algorithm>
#include <optional>

#include "server/engine/kescatalog.h"
#include "server/engine/kescompiler.h"
#include "server/engine/keslexer.h"
#include "server/engine/kesparser.h"
#include "server/engine/kesprocedure.h"
#include "server/engine/kessqlite.h"

namespace kes {

namespace {

using Row = std::vector<KesValue>;
using Rows = std::vector<Row>;

// The nullable argument overwrites whatever nullability came with the type, so it has to be given
// here and not in t.
KesColumnFormat column(const char* name, KesType t, bool nullable = false) {
  KesColumnFormat f;
  f.name = name;
  f.type = t;
  f.type.nullable = nullable;
  return f;
}
KesColumnFormat vc(const char* name, int length = 30, bool nullable = false) {
  return column(name, KesType::character(KesBase::VarChar, length), nullable);
}
KesColumnFormat si(const char* name, bool nullable = false) {
  return column(name, KesType::of(KesBase::SmallInt), nullable);
}
KesColumnFormat in(const char* name, bool nullable = false) {
  return column(name, KesType::of(KesBase::Int), nullable);
}

KesValue txt(const std::string& s) { return KesValue::text(s); }
KesValue num(int64_t v) { return KesValue::integer(v); }
KesValue nul() { return KesValue::null(); }
// Carries an absent value through to the client as NULL, which is how a missing scale or radix
// differs from 0.
KesValue opt(const std::optional<int64_t>& v) { return v ? num(*v) : nul(); }

// A text argument, or nullopt for NULL.
std::optional<std::string> arg(const std::vector<KesValue>& a, size_t k) {
  // A position past the end counts as NULL, so handlers can read optional trailing arguments
  // without checking how many were passed.
  if (k >= a.size() || a[k].isNull()) return std::nullopt;
  return a[k].s;
}

// NULL matches everything; so does a pattern of only '%'.
bool matches(const std::string& value, const std::optional<std::string>& pattern) {
  // An empty pattern is not the same as NULL: it matches only an empty value. Callers that want an
  // empty qualifier to mean "no filter" must test for that themselves.
  return !pattern || nameMatches(value, *pattern);
}

// Matches v from i against p from j, where '%' stands for any run, '_' for exactly one byte and
// the rest for itself without regard to case. There is no escape and no bracket set. For
// "sysusers" against "sys%s", the literal part uses three bytes, then '%' tries each later start:
// the 's' at 4 leaves "ers" over and fails, the 's' at 7 ends the value and succeeds.
bool likeAt(std::string_view v, size_t i, std::string_view p, size_t j) {
  while (j < p.size()) {
    char c = p[j];
    if (c == '%') {
      while (j < p.size() && p[j] == '%') ++j;
      // A trailing '%' takes whatever is left, even nothing, so the rest of the value need not be
      // scanned.
      if (j == p.size()) return true;
      // Starting at i lets '%' stand for no characters at all. Each try matches the whole
      // remaining pattern, so once the loop fails there is nothing left to test.
      for (size_t k = i; k <= v.size(); ++k)
        if (likeAt(v, k, p, j)) return true;
      return false;
    }
    // Past the '%' case each pattern character needs one of the value, '_' included. This check
    // also keeps v[i] below in range.
    if (i >= v.size()) return false;
    if (c != '_' && foldName(std::string_view(&v[i], 1)) != foldName(std::string_view(&c, 1)))
      return false;
    ++i;
    ++j;
  }
  // The pattern is used up, so the value must be too: "ab" does not match "abc".
  return i == v.size();
}

// The ODBC 2 description of a column type, as the catalog reader takes it.
struct OdbcType {
  int dataType = 0;
  int32_t precision = 0;
  int32_t length = 0;
  std::optional<int64_t> scale, radix;
};

// Maps a type to its ODBC code and sizes. Fixed types use constants; the others take their length
// or precision from t, so numeric(10,2) gives precision 10, length 12, scale 2 and radix 10.
// Several types share a code, so the code alone does not identify the type.
OdbcType odbcType(const KesType& t) {
  OdbcType o;
  auto set = [&](int d, int32_t p, int32_t l, std::optional<int64_t> s, std::optional<int64_t> r) {
    o.dataType = d;
    o.precision = p;
    o.length = l;
    o.scale = s;
    o.radix = r;
  };
  switch (t.base) {
    case KesBase::TinyInt: set(-6, 3, 1, 0, 10); break;
    case KesBase::SmallInt: set(5, 5, 2, 0, 10); break;
    case KesBase::Int: set(4, 10, 4, 0, 10); break;
    case KesBase::Real: set(7, 7, 4, std::nullopt, 10); break;
    case KesBase::Float: set(6, 15, 8, std::nullopt, 10); break;
    case KesBase::Bit: set(-7, 1, 1, 0, std::nullopt); break;
    case KesBase::Char: set(1, t.length, t.length, std::nullopt, std::nullopt); break;
    case KesBase::VarChar: set(12, t.length, t.length, std::nullopt, std::nullopt); break;
    case KesBase::Binary: set(-2, t.length, t.length, std::nullopt, std::nullopt); break;
    case KesBase::VarBinary: set(-3, t.length, t.length, std::nullopt, std::nullopt); break;
    case KesBase::Text: set(-1, 2147483647, 2147483647, std::nullopt, std::nullopt); break;
    case KesBase::Image: set(-4, 2147483647, 2147483647, std::nullopt, std::nullopt); break;
    case KesBase::SmallDateTime: set(11, 16, 16, 0, std::nullopt); break;
    case KesBase::DateTime: set(11, 23, 16, 3, std::nullopt); break;
    case KesBase::SmallMoney: set(3, 10, 12, 4, 10); break;
    case KesBase::Money: set(3, 19, 21, 4, 10); break;
    case KesBase::Numeric: set(2, t.precision, t.precision + 2, t.scale, 10); break;
    case KesBase::Decimal: set(3, t.precision, t.precision + 2, t.scale, 10); break;
    // These two are reported with the VarBinary code and a fixed size of 255, whatever length t
    // holds.
    case KesBase::Sensitivity:
    case KesBase::Boundary: set(-3, 255, 255, std::nullopt, std::nullopt); break;
    // Shares the code of Binary, so a request for -2 in spDatatypeInfo returns both types.
    case KesBase::Timestamp: set(-2, 8, 8, std::nullopt, std::nullopt); break;
  }
  return o;
}

// Drops a parenthesised size from the name, since the size is reported in its own columns. The
// identity suffix goes on after the cut, so a name of "numeric(10,0)" on an identity column
// becomes "numeric identity".
std::string typeName(const KesType& t) {
  std::string n = t.name();
  size_t paren = n.find('(');
  if (paren != std::string::npos) n.resize(paren);
  if (t.identity) n += " identity";
  return n;
}

// Lets callers treat a database without the given table as having no entries, instead of preparing
// a statement that would fail. The schema is quoted into the text because SQLite can bind values
// but not identifiers.
bool hasTable(sqlite3* db, const std::string& schema, const char* table) {
  KesStmt q(db, "SELECT 1 FROM " + quoteName(schema) + ".sqlite_master WHERE name = ?");
  q.bind(1, std::string_view(table));
  return q.step();
}

// One entry of vrn_objects. The kind is the first letter of the stored type, and the id links it
// to keys and grants.
struct ObjectRow {
  int64_t id;
  std::string name, owner;
  char kind;
};

// The current database's objects of the given kinds whose names match.
std::vector<ObjectRow> objects(KesCatalogContext& c, const std::string& kinds,
                               const std::optional<std::string>& name,
                               const std::optional<std::string>& owner,
                               const std::optional<std::string>& qualifier) {
  std::vector<ObjectRow> out;
  // Only the current database is searched, so a qualifier that does not match it gives no objects.
  // An empty qualifier filters nothing, and a pattern is allowed.
  if (qualifier && !qualifier->empty() && !nameMatches(c.database(), *qualifier)) return out;
  // The order by name set here is the order in which handlers emit their tables, unless they sort
  // again.
  KesStmt q(c.db(), "SELECT id, name, owner, rtrim(type) FROM " + quoteName(c.database()) +
                        ".vrn_objects ORDER BY name COLLATE NOCASE");
  while (q.step()) {
    std::string type = q.text(3);
    // An empty type is treated as a user table.
    char kind = type.empty() ? 'U' : type[0];
    if (kinds.find(kind) == std::string::npos) continue;
    ObjectRow r{q.integer(0), q.text(1), q.text(2), kind};
    // Names are filtered here and not in SQL so that they follow the same pattern and case rules
    // as nameMatches.
    if (!matches(r.name, name) || !matches(r.owner, owner)) continue;
    out.push_back(r);
  }
  return out;
}

// @table_type: a list like 'TABLE','VIEW' read as data: items at commas
// outside quotes, quotes taken off ('' inside is one quote), blanks trimmed.
std::vector<std::string> tableTypes(const std::string& list) {
  std::vector<std::string> items;
  std::string cur;
  bool quoted = false;
  for (size_t k = 0; k < list.size(); ++k) {
    char ch = list[k];
    if (quoted) {
      // A doubled quote is tested before a closing one; otherwise 'O''K' would lose its inner
      // quote. Skipping the second quote keeps it from closing the item, and the result is O'K.
      if (ch == '\'' && k + 1 < list.size() && list[k + 1] == '\'') {
        cur += '\'';
        ++k;
      } else if (ch == '\'') {
        quoted = false;
      } else {
        cur += ch;
      }
    } else if (ch == '\'') {
      quoted = true;
    } else if (ch == ',') {
      items.push_back(cur);
      cur.clear();
    } else if (ch != ' ' || !cur.empty()) {
      // Blanks before an item are dropped, but once it has a character they are kept, so SYSTEM
      // TABLE survives without quotes. Trailing blanks go in the loop below.
      cur += ch;
    }
  }
  // The last item has no comma after it, so it is added here. An empty list therefore yields one
  // empty item, not zero items, which is why spTables checks for an empty argument first.
  items.push_back(cur);
  for (std::string& s : items) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    std::string upper;
    // Items are raised to upper case because spTables compares them exactly with the names from
    // kindName.
    for (char ch : s) upper += (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
    s = upper;
  }
  return items;
}

// These names serve as output, as sort key and as the values @table_type is compared with, so a
// change here affects all three in spTables.
const char* kindName(char kind) {
  return kind == 'V' ? "VIEW" : kind == 'S' ? "SYSTEM TABLE" : "TABLE";
}

// Has two forms: a list of distinct owners for one special combination of arguments, otherwise a
// list of objects filtered by name and type.
int32_t spTables(KesCatalogContext& c, const std::vector<KesValue>& a) {
  auto name = arg(a, 0), owner = arg(a, 1), qualifier = arg(a, 2), types = arg(a, 3);
  // The client library sends an empty value as one blank: for the name and
  // the qualifier, which no object or database has, that is the empty one.
  for (std::optional<std::string>* v : {&name, &qualifier})
    if (*v && **v == " ") (*v)->clear();
  // The columns are all nullable because the owner list fills in TABLE_OWNER and leaves the rest
  // NULL.
  std::vector<KesColumnFormat> cols{vc("TABLE_QUALIFIER", 30, true), vc("TABLE_OWNER", 30, true),
                                    vc("TABLE_NAME", 30, true), vc("TABLE_TYPE", 30, true),
                                    vc("REMARKS", 254, true)};
  Rows rows;
  // The list of owners: @table_name '', @table_owner '%', @table_qualifier ''.
  if (name && name->empty() && qualifier && qualifier->empty() && owner && *owner == "%") {
    std::vector<std::string> owners;
    // The name arguments are not passed on, because in this form they are a signal and not
    // filters; as a pattern, the empty name would match nothing. An owner is added once however
    // many objects it has.
    for (const ObjectRow& o : objects(c, "USV", std::nullopt, std::nullopt, std::nullopt))
      if (std::find(owners.begin(), owners.end(), o.owner) == owners.end()) owners.push_back(o.owner);
    std::sort(owners.begin(), owners.end());
    for (const std::string& o : owners) rows.push_back({nul(), txt(o), nul(), nul(), nul()});
    return c.answer(cols, rows);
  }
  std::vector<std::string> wanted;
  // An empty list of wanted types means no type filter, for NULL and for an empty argument alike.
  if (types && !types->empty()) wanted = tableTypes(*types);
  std::vector<ObjectRow> found = objects(c, "USV", name, owner, qualifier);
  // The sort is stable, so objects keep the name order from objects() within each type: SYSTEM
  // TABLE first, then TABLE, then VIEW. Making the left side a std::string compares the text and
  // not two pointers.
  std::stable_sort(found.begin(), found.end(), [](const ObjectRow& x, const ObjectRow& y) {
    return std::string(kindName(x.kind)) < kindName(y.kind);
  });
  for (const ObjectRow& o : found) {
    std::string kind = kindName(o.kind);
    if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), kind) == wanted.end()) continue;
    rows.push_back({txt(c.database()), txt(o.owner), txt(o.name), txt(kind), nul()});
  }
  return c.answer(cols, rows);
}

// Emits one row for each matching column of each matching object. Cells are matched to the column
// list by position, so both must change together.
int32_t spColumns(KesCatalogContext& c, const std::vector<KesValue>& a) {
  auto name = arg(a, 0), owner = arg(a, 1), qualifier = arg(a, 2), colName = arg(a, 3);
  std::vector<KesColumnFormat> cols{
      vc("TABLE_QUALIFIER"), vc("TABLE_OWNER"), vc("TABLE_NAME"), vc("COLUMN_NAME"),
      si("DATA_TYPE"), vc("TYPE_NAME"), in("PRECISION"), in("LENGTH"), si("SCALE", true),
      si("RADIX", true), si("NULLABLE"), vc("REMARKS", 254, true), vc("COLUMN_DEF", 255, true),
      in("ORDINAL_POSITION")};
  Rows rows;
  for (const ObjectRow& o : objects(c, "USV", name, owner, qualifier)) {
    std::optional<KesTableInfo> t = loadTable(c.db(), c.database(), o.name);
    // An object that is listed but has no loadable definition is left out without failing the
    // whole request.
    if (!t) continue;
    for (const KesColumnInfo& ci : t->columns) {
      if (!matches(ci.name, colName)) continue;
      OdbcType ot = odbcType(ci.type);
      KesValue def = nul();
      // A defaultId of zero means no default. COLUMN_DEF also stays NULL when the id is set but
      // loadDefault finds nothing.
      if (ci.defaultId)
        if (auto d = loadDefault(c.db(), c.database(), ci.defaultId)) def = txt(*d);
      // The ordinal is the stored colid and not a count of rows, so filtering by column name does
      // not renumber the columns.
      rows.push_back({txt(c.database()), txt(o.owner), txt(o.name), txt(ci.name), num(ot.dataType),
                      txt(typeName(ci.type)), num(ot.precision), num(ot.length), opt(ot.scale),
                      opt(ot.radix), num(ci.type.nullable ? 1 : 0), nul(), def, num(ci.colid)});
    }
  }
  return c.answer(cols, rows);
}

// A table's keys as recorded by CREATE TABLE (vrn_keys).
struct KeyRow {
  char kind;
  std::string name;
  // For a foreign key, keys[j] refers to refKeys[j], so the order of both lists matters.
  std::vector<std::string> keys;
  std::string refSchema, refTable;
  std::vector<std::string> refKeys;
  // The id of the table that holds the key, comparable with ObjectRow::id; for a foreign key that
  // is the referencing table.
  int64_t id;
};

// Splits at commas and keeps empty items. "a,b" gives two names, and "a,b," gives a third, empty
// one, because the loop still runs when p equals the size. Empty text gives no names at all.
std::vector<std::string> splitKeys(const std::string& keys) {
  std::vector<std::string> out;
  size_t p = 0;
  while (!keys.empty() && p <= keys.size()) {
    size_t comma = keys.find(',', p);
    if (comma == std::string::npos) comma = keys.size();
    out.push_back(keys.substr(p, comma - p));
    p = comma + 1;
  }
  return out;
}

// Returns the keys of one kind ('P' or 'F' here) in name order, for one table or, without an id,
// for the whole current database.
std::vector<KeyRow> keysOf(KesCatalogContext& c, std::optional<int64_t> id, char kind) {
  std::vector<KeyRow> out;
  if (!hasTable(c.db(), c.database(), "vrn_keys")) return out;
  KesStmt q(c.db(), "SELECT id, keytype, name, keys, refschema, reftable, refkeys FROM " +
                        quoteName(c.database()) + ".vrn_keys WHERE keytype = ? ORDER BY name");
  q.bind(1, std::string(1, kind));
  while (q.step()) {
    // The id is optional, so it is tested here instead of in the WHERE clause.
    if (id && q.integer(0) != *id) continue;
    KeyRow k{kind, q.text(2), splitKeys(q.text(3)), q.text(4), q.text(5), splitKeys(q.text(6)),
             q.integer(0)};
    out.push_back(std::move(k));
  }
  return out;
}

// Emits one row per key column, numbered from 1: a key on "a,b" gives a with KEY_SEQ 1 and b with
// 2. Tables without a recorded primary key add nothing.
int32_t spPkeys(KesCatalogContext& c, const std::vector<KesValue>& a) {
  auto name = arg(a, 0), owner = arg(a, 1), qualifier = arg(a, 2);
  std::vector<KesColumnFormat> cols{vc("TABLE_QUALIFIER"), vc("TABLE_OWNER"), vc("TABLE_NAME"),
                                    vc("COLUMN_NAME"), si("KEY_SEQ"), vc("PK_NAME")};
  Rows rows;
  for (const ObjectRow& o : objects(c, "U", name, owner, qualifier))
    for (const KeyRow& k : keysOf(c, o.id, 'P'))
      for (size_t j = 0; j < k.keys.size(); ++j)
        rows.push_back({txt(c.database()), txt(o.owner), txt(o.name), txt(k.keys[j]),
                        num(static_cast<int64_t>(j + 1)), txt(k.name)});
  return c.answer(cols, rows);
}

// Walks the foreign keys recorded in the current database and checks both ends against the
// arguments. The referencing table is therefore in this database, while the referenced one is
// looked up in the schema the key names.
int32_t spFkeys(KesCatalogContext& c, const std::vector<KesValue>& a) {
  auto pkName = arg(a, 0), pkOwner = arg(a, 1), pkQual = arg(a, 2);
  auto fkName = arg(a, 3), fkOwner = arg(a, 4), fkQual = arg(a, 5);
  std::vector<KesColumnFormat> cols{
      vc("PKTABLE_QUALIFIER"), vc("PKTABLE_OWNER"), vc("PKTABLE_NAME"), vc("PKCOLUMN_NAME"),
      vc("FKTABLE_QUALIFIER"), vc("FKTABLE_OWNER"), vc("FKTABLE_NAME"), vc("FKCOLUMN_NAME"),
      si("KEY_SEQ"), si("UPDATE_RULE"), si("DELETE_RULE"), vc("FK_NAME"), vc("PK_NAME", 30, true)};
  Rows rows;
  // At least one table name is required; with neither, the caller gets the nothing-found answer
  // instead of a list of every foreign key.
  if (!pkName && !fkName) return c.answer(cols, rows);
  // Loaded once and unfiltered, so each key can find its table by id in memory. The pointers byId
  // returns stay valid because this vector is not changed afterwards.
  std::vector<ObjectRow> tables = objects(c, "U", std::nullopt, std::nullopt, std::nullopt);
  auto byId = [&](int64_t id) -> const ObjectRow* {
    for (const ObjectRow& o : tables)
      if (o.id == id) return &o;
    return nullptr;
  };
  std::vector<std::vector<KesValue>> found;
  for (const KeyRow& k : keysOf(c, std::nullopt, 'F')) {
    const ObjectRow* fk = byId(k.id);
    // The key's table is not among the user tables of this database, so there is no name or owner
    // to report.
    if (!fk) continue;
    std::optional<KesTableInfo> pk = loadTable(c.db(), k.refSchema, k.refTable);
    if (!pk) continue;
    // An empty qualifier is turned into nullopt first, since matches() would otherwise accept only
    // an empty database name.
    if (!matches(pk->name, pkName) || !matches(pk->owner, pkOwner) ||
        !matches(k.refSchema, pkQual && !pkQual->empty() ? pkQual : std::nullopt))
      continue;
    if (!matches(fk->name, fkName) || !matches(fk->owner, fkOwner) ||
        !matches(c.database(), fkQual && !fkQual->empty() ? fkQual : std::nullopt))
      continue;
    // Stays empty when keysOf finds no primary key for the id, and PK_NAME is then NULL.
    std::string pkKey;
    for (const KeyRow& p : keysOf(c, pk->id, 'P')) pkKey = p.name;
    // Pairs the two column lists by position and stops at the shorter one, so neither is read past
    // its end. Both rule columns are a constant 1, not read from vrn_keys.
    for (size_t j = 0; j < k.keys.size() && j < k.refKeys.size(); ++j)
      rows.push_back({txt(k.refSchema), txt(pk->owner), txt(pk->name), txt(k.refKeys[j]),
                      txt(c.database()), txt(fk->owner), txt(fk->name), txt(k.keys[j]),
                      num(static_cast<int64_t>(j + 1)), num(1), num(1), txt(k.name),
                      pkKey.empty() ? nul() : txt(pkKey)});
  }
  return c.answer(cols, rows);
}

// For each table, emits a summary row with TYPE 0 and then one TYPE 3 row per index column. Only
// the summary carries the cardinality and the page count.
int32_t spStatistics(KesCatalogContext& c, const std::vector<KesValue>& a) {
  auto name = arg(a, 0), owner = arg(a, 1), qualifier = arg(a, 2), unique = arg(a, 3);
  // Only Y in either case restricts the list; NULL or other text includes all indexes.
  bool onlyUnique = unique && (*unique == "Y" || *unique == "y");
  std::vector<KesColumnFormat> cols{
      vc("TABLE_QUALIFIER"), vc("TABLE_OWNER"), vc("TABLE_NAME"), si("NON_UNIQUE", true),
      vc("INDEX_QUALIFIER", 30, true), vc("INDEX_NAME", 30, true), si("TYPE"),
      si("SEQ_IN_INDEX", true), vc("COLUMN_NAME", 30, true), vc("COLLATION", 1, true),
      in("CARDINALITY", true), in("PAGES", true)};
  Rows rows;
  for (const ObjectRow& o : objects(c, "US", name, owner, qualifier)) {
    std::optional<KesTableInfo> t = loadTable(c.db(), c.database(), o.name);
    if (!t) continue;
    // Counts the rows as they are now, so the cost grows with the size of each matching table.
    KesStmt n(c.db(), "SELECT count(*) FROM " + quoteName(c.database()) + "." + quoteName(t->name));
    n.step();
    int64_t count = n.integer(0);
    KesStmt len(c.db(), "SELECT maxlen FROM " + quoteName(c.database()) +
                            ".sysindexes WHERE id = ? AND indid = 0");
    len.bind(1, t->id);
    // Without a sysindexes entry for the table, a row length of 2 is assumed.
    int64_t maxlen = len.step() ? len.integer(0) : 2;
    // An estimate, rounded up to whole pages of 2048 bytes, with at least 1 for an empty table.
    // With 100 rows of 50 bytes, (5000 + 2047) / 2048 gives 3.
    int64_t pages = std::max<int64_t>(1, (count * maxlen + 2047) / 2048);
    // Written before the index filter applies, so a table without a unique index still appears
    // when only unique ones are asked for.
    rows.push_back({txt(c.database()), txt(o.owner), txt(o.name), nul(), nul(), nul(), num(0), nul(),
                    nul(), nul(), num(count), num(pages)});
    // Holds pointers into t->indexes, which lives until the end of this pass of the loop.
    std::vector<const KesIndexInfo*> idx;
    for (const KesIndexInfo& i : t->indexes)
      if (!onlyUnique || i.unique) idx.push_back(&i);
    // Unique indexes come first, then names in order without regard to case.
    std::stable_sort(idx.begin(), idx.end(), [](const KesIndexInfo* x, const KesIndexInfo* y) {
      if (x->unique != y->unique) return x->unique;
      return foldName(x->name) < foldName(y->name);
    });
    // NON_UNIQUE is the reverse of the flag, so a unique index gives 0. An index on two columns
    // gives two rows, with SEQ_IN_INDEX 1 and 2.
    for (const KesIndexInfo* i : idx)
      for (size_t j = 0; j < i->keys.size(); ++j)
        rows.push_back({txt(c.database()), txt(o.owner), txt(o.name), num(i->unique ? 0 : 1),
                        txt(o.name), txt(i->name), num(3), num(static_cast<int64_t>(j + 1)),
                        txt(i->keys[j]), txt("A"), nul(), nul()});
  }
  return c.answer(cols, rows);
}

// Reports either the timestamp columns of a table or the columns that identify a row. The first
// needs V in either case as col_type; other values, NULL included, select the second.
int32_t spSpecialColumns(KesCatalogContext& c, const std::vector<KesValue>& a) {
  auto name = arg(a, 0), owner = arg(a, 1), qualifier = arg(a, 2), colType = arg(a, 3);
  bool version = colType && (*colType == "V" || *colType == "v");
  std::vector<KesColumnFormat> cols{si("SCOPE"), vc("COLUMN_NAME"), si("DATA_TYPE"),
                                    vc("TYPE_NAME"), in("PRECISION"), in("LENGTH"),
                                    si("SCALE", true), si("PSEUDO_COLUMN")};
  Rows rows;
  for (const ObjectRow& o : objects(c, "U", name, owner, qualifier)) {
    std::optional<KesTableInfo> t = loadTable(c.db(), c.database(), o.name);
    if (!t) continue;
    std::vector<std::string> chosen;
    if (version) {
      for (const KesColumnInfo& ci : t->columns)
        if (ci.type.base == KesBase::Timestamp) chosen.push_back(ci.name);
    } else {
      // The best row identifier: the primary key, else the narrowest unique index.
      std::vector<KeyRow> pk = keysOf(c, t->id, 'P');
      if (!pk.empty()) {
        // keysOf sorts by name, so if a table had several primary keys recorded, the first by name
        // would be taken.
        chosen = pk[0].keys;
      } else {
        // Narrowest means fewest key columns, not fewest bytes. The comparison is strict, so on a
        // tie the index listed first is kept. With no unique index either, the table adds no rows.
        const KesIndexInfo* best = nullptr;
        for (const KesIndexInfo& i : t->indexes)
          if (i.unique && (!best || i.keys.size() < best->keys.size())) best = &i;
        if (best) chosen = best->keys;
      }
    }
    for (const std::string& k : chosen) {
      // The chosen keys are only names, so each is looked up again for its type, and a name that
      // is no longer a column is skipped.
      const KesColumnInfo* ci = t->column(k);
      if (!ci) continue;
      OdbcType ot = odbcType(ci->type);
      rows.push_back({num(0), txt(ci->name), num(ot.dataType), txt(typeName(ci->type)),
                      num(ot.precision), num(ot.length), opt(ot.scale), num(1)});
    }
  }
  return c.answer(cols, rows);
}

struct ProcRow {
  std::string owner, name;  // name: "p;1" or "p;2"
  std::vector<KesProcParam> params;
};

// The counterpart of objects() for procedures, with the same qualifier rule. Parameters are not
// read from a table: they come from parsing the stored text again on each call.
std::vector<ProcRow> procedures(KesCatalogContext& c, const std::optional<std::string>& name,
                                const std::optional<std::string>& owner,
                                const std::optional<std::string>& qualifier) {
  std::vector<ProcRow> out;
  if (qualifier && !qualifier->empty() && !nameMatches(c.database(), *qualifier)) return out;
  KesStmt q(c.db(), "SELECT name, owner, sqltext, type FROM " + quoteName(c.database()) +
                        ".vrn_objects WHERE substr(type, 1, 1) = 'P'");
  while (q.step()) {
    ProcRow r;
    r.owner = q.text(1);
    std::string stored = q.text(0);
    // A name stored without a group number is shown as number 1, so "p" becomes "p;1" while "p;2"
    // stays as it is.
    r.name = stored.find(';') == std::string::npos ? stored + ";1" : stored;
    // A pattern names the procedure with or without its group number.
    if (name && !nameMatches(r.name, *name) && !nameMatches(procedureBaseName(r.name), *name))
      continue;
    if (!matches(r.owner, owner)) continue;
    KesBatch b;
    KesParseError err;
    // If the text does not parse, or holds more than one statement, the procedure is still listed
    // but with no parameters, and the parse error is dropped.
    if (parseBatch(q.text(2), q.text(3) == "PQ", b, err) && b.statements.size() == 1)
      r.params = std::move(b.statements[0].procParams);
    out.push_back(std::move(r));
  }
  // The order is by text, so "p;10" comes before "p;2".
  std::sort(out.begin(), out.end(), [](const ProcRow& x, const ProcRow& y) {
    return foldName(x.name) < foldName(y.name);
  });
  return out;
}

// Emits one row per procedure. The input count covers every parameter, outputs included: with
// three parameters, one of them output, the counts are 3 and 1.
int32_t spStoredProcedures(KesCatalogContext& c, const std::vector<KesValue>& a) {
  std::vector<KesColumnFormat> cols{vc("PROCEDURE_QUALIFIER"), vc("PROCEDURE_OWNER"),
                                    vc("PROCEDURE_NAME", 40), in("NUM_INPUT_PARAMS"),
                                    in("NUM_OUTPUT_PARAMS"), in("NUM_RESULT_SETS"),
                                    vc("REMARKS", 254, true)};
  Rows rows;
  for (const ProcRow& p : procedures(c, arg(a, 0), arg(a, 1), arg(a, 2))) {
    int64_t outputs = 0;
    for (const KesProcParam& x : p.params) outputs += x.output ? 1 : 0;
    // The number of result sets is not worked out and is given as -1 for each procedure.
    rows.push_back({txt(c.database()), txt(p.owner), txt(p.name),
                    num(static_cast<int64_t>(p.params.size())), num(outputs), num(-1), nul()});
  }
  return c.answer(cols, rows);
}

int32_t spSprocColumns(KesCatalogContext& c, const std::vector<KesValue>& a) {
  auto colName = arg(a, 3);
  std::vector<KesColumnFormat> cols{
      vc("PROCEDURE_QUALIFIER"), vc("PROCEDURE_OWNER"), vc("PROCEDURE_NAME", 40),
      vc("COLUMN_NAME"), si("COLUMN_TYPE"), si("DATA_TYPE"), vc("TYPE_NAME"), in("PRECISION"),
      in("LENGTH"), si("SCALE", true), si("RADIX", true), si("NULLABLE"), vc("REMARKS", 254, true)};
  Rows rows;
  for (const ProcRow& p : procedures(c, arg(a, 0), arg(a, 1), arg(a, 2))) {
    // Applies the column name filter to the return value and to the parameters alike, so every row
    // goes through the same test.
    auto add = [&](const std::string& n, int kind, const KesType& t) {
      if (!matches(n, colName)) return;
      OdbcType ot = odbcType(t);
      rows.push_back({txt(c.database()), txt(p.owner), txt(p.name), txt(n), num(kind),
                      num(ot.dataType), txt(typeName(t)), num(ot.precision), num(ot.length),
                      opt(ot.scale), opt(ot.radix), num(1), nul()});
    };
    // Each procedure starts with its integer return value, even if its parameters could not be
    // parsed.
    add("@RETURN_VALUE", 5, KesType::of(KesBase::Int));
    for (const KesProcParam& x : p.params) {
      KesType t;
      try {
        // A type name that cannot be resolved raises KesError; only that parameter is then left
        // out, not the procedure.
        t = resolveTypeName(x.type);
      } catch (const KesError&) {
        continue;
      }
      // The "@" is added before the filter runs, so a pattern has to include it: "@id" finds the
      // parameter id, and "id" does not.
      add("@" + x.name, x.output ? 2 : 1, t);
    }
  }
  return c.answer(cols, rows);
}

// One granted action. An empty column means the grant covers the whole table.
struct GrantRow {
  int64_t id;
  std::string column, grantee, grantor, action;
  bool grantable;
};

std::vector<GrantRow> grantsOf(KesCatalogContext& c, int64_t id) {
  std::vector<GrantRow> out;
  if (!hasTable(c.db(), c.database(), "vrn_privileges")) return out;
  KesStmt q(c.db(), "SELECT colname, grantee, grantor, action, grantable FROM " +
                        quoteName(c.database()) + ".vrn_privileges WHERE id = ?");
  q.bind(1, id);
  // A NULL colname becomes an empty string, the form in which the privilege procedures recognise a
  // table grant.
  while (q.step())
    out.push_back({id, q.isNull(0) ? "" : q.text(0), q.text(1), q.text(2), q.text(3), q.integer(4) != 0});
  return out;
}

// The actions a grant of ALL gives on a table, and on a column.
const std::string kTableActions[] = {"delete", "insert", "references", "select", "update"};
// Without delete, so a table grant of delete does not appear among the column privileges, and four
// actions are enough for "all" there.
const std::string kColumnActions[] = {"insert", "references", "select", "update"};

// The grants as the privilege procedures report them: a grantee holding
// every action from one grantor, with one grant option, has "all", one row
// in the place of the first of them (the client expands it again).
template <size_t N>
std::vector<GrantRow> withAll(const std::vector<GrantRow>& grants, const std::string (&actions)[N]) {
  std::vector<GrantRow> out;
  // Marks grants already reported, so the members of a group folded into "all" are not listed
  // again later.
  std::vector<bool> taken(grants.size(), false);
  for (size_t i = 0; i < grants.size(); ++i) {
    if (taken[i]) continue;
    // Collects the grants that agree with this one on grantee, grantor and grant option. Starting
    // at i is enough, since a group that holds every action is folded when its first member is
    // reached.
    std::vector<size_t> same;
    for (size_t j = i; j < grants.size(); ++j)
      if (!taken[j] && grants[j].grantee == grants[i].grantee && grants[j].grantor == grants[i].grantor &&
          grants[j].grantable == grants[i].grantable)
        same.push_back(j);
    size_t held = 0;
    // Each action counts once however many grants repeat it, so duplicates cannot make up for a
    // missing one. On a table, select, insert, update and references give 4 of 5, and the rows
    // stay separate.
    for (const std::string& a : actions)
      for (size_t j : same)
        if (grants[j].action == a) {
          ++held;
          break;
        }
    if (held < N) {
      out.push_back(grants[i]);
      taken[i] = true;
      continue;
    }
    GrantRow all = grants[i];
    all.action = "all";
    out.push_back(all);
    for (size_t j : same) taken[j] = true;
  }
  return out;
}

// Used only when a row is written, because withAll and the action lists compare lower-case names.
std::string upper(std::string s) {
  for (char& ch : s)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return s;
}

int32_t spTablePrivileges(KesCatalogContext& c, const std::vector<KesValue>& a) {
  std::vector<KesColumnFormat> cols{vc("TABLE_QUALIFIER"), vc("TABLE_OWNER"), vc("TABLE_NAME"),
                                    vc("GRANTOR"),         vc("GRANTEE"),     vc("PRIVILEGE"),
                                    vc("IS_GRANTABLE", 3)};
  Rows rows;
  for (const ObjectRow& o : objects(c, "UV", arg(a, 0), arg(a, 1), arg(a, 2))) {
    std::vector<GrantRow> g = grantsOf(c, o.id);
    // Sorting comes before withAll because "all" takes the place of the first action in its group,
    // which for a full table grant is delete.
    std::sort(g.begin(), g.end(), [](const GrantRow& x, const GrantRow& y) {
      return std::tie(x.action, x.grantee) < std::tie(y.action, y.grantee);
    });
    // Grants on single columns are left to spColumnPrivileges.
    std::vector<GrantRow> table;
    for (const GrantRow& r : g)
      if (r.column.empty()) table.push_back(r);
    for (const GrantRow& r : withAll(table, kTableActions))
      rows.push_back({txt(c.database()), txt(o.owner), txt(o.name), txt(r.grantor), txt(r.grantee),
                      txt(upper(r.action)), txt(r.grantable ? "YES" : "NO")});
  }
  return c.answer(cols, rows);
}

// Works out, for each column, which grants reach it, whether made on the table or on that column,
// and then folds them as spTablePrivileges does.
int32_t spColumnPrivileges(KesCatalogContext& c, const std::vector<KesValue>& a) {
  auto colName = arg(a, 3);
  std::vector<KesColumnFormat> cols{vc("TABLE_QUALIFIER"), vc("TABLE_OWNER"), vc("TABLE_NAME"),
                                    vc("COLUMN_NAME"),     vc("GRANTOR"),     vc("GRANTEE"),
                                    vc("PRIVILEGE"),       vc("IS_GRANTABLE", 3)};
  Rows rows;
  for (const ObjectRow& o : objects(c, "UV", arg(a, 0), arg(a, 1), arg(a, 2))) {
    std::optional<KesTableInfo> t = loadTable(c.db(), c.database(), o.name);
    if (!t) continue;
    std::vector<GrantRow> g = grantsOf(c, o.id);
    std::sort(g.begin(), g.end(), [](const GrantRow& x, const GrantRow& y) {
      return std::tie(x.action, x.grantee) < std::tie(y.action, y.grantee);
    });
    for (const KesColumnInfo& ci : t->columns) {
      if (!matches(ci.name, colName)) continue;
      std::vector<GrantRow> held;
      for (const GrantRow& r : g) {
        // Table grants of column actions hold for every column.
        bool columnAction = std::find(std::begin(kColumnActions), std::end(kColumnActions), r.action) !=
                            std::end(kColumnActions);
        // A table grant is kept if its action can apply to a column, and a column grant if it
        // names this column, without regard to case.
        if (r.column.empty() ? !columnAction : foldName(r.column) != foldName(ci.name)) continue;
        // A table grant and a column grant of the same action are one privilege.
        bool again = false;
        for (const GrantRow& h : held)
          again = again || (h.action == r.action && h.grantee == r.grantee && h.grantor == r.grantor);
        // Select granted on the table and again on this column by the same grantor to the same
        // grantee gives one row.
        if (!again) held.push_back(r);
      }
      for (const GrantRow& r : withAll(held, kColumnActions))
        rows.push_back({txt(c.database()), txt(o.owner), txt(o.name), txt(ci.name), txt(r.grantor),
                        txt(r.grantee), txt(upper(r.action)), txt(r.grantable ? "YES" : "NO")});
    }
  }
  return c.answer(cols, rows);
}

// Describes each supported type once, at its largest size. A NULL or zero argument lists them all;
// other values are ODBC type codes and may select several types, as 3 does for Decimal, Money and
// SmallMoney.
int32_t spDatatypeInfo(KesCatalogContext& c, const std::vector<KesValue>& a) {
  int64_t wanted = a.empty() || a[0].isNull() ? 0 : a[0].i;
  std::vector<KesColumnFormat> cols{
      vc("TYPE_NAME"), si("DATA_TYPE"), in("PRECISION"), vc("LITERAL_PREFIX", 32, true),
      vc("LITERAL_SUFFIX", 32, true), vc("CREATE_PARAMS", 32, true), si("NULLABLE"),
      si("CASE_SENSITIVE"), si("SEARCHABLE"), si("UNSIGNED_ATTRIBUTE", true), si("MONEY"),
      si("AUTO_INCREMENT", true), vc("LOCAL_TYPE_NAME", 30, true), si("MINIMUM_SCALE", true),
      si("MAXIMUM_SCALE", true)};
  const KesBase bases[] = {KesBase::Bit,      KesBase::TinyInt,   KesBase::SmallInt,
                           KesBase::Int,      KesBase::Real,      KesBase::Float,
                           KesBase::Char,     KesBase::VarChar,   KesBase::Binary,
                           KesBase::VarBinary, KesBase::Text,     KesBase::Image,
                           KesBase::DateTime, KesBase::SmallDateTime, KesBase::Money,
                           KesBase::SmallMoney, KesBase::Numeric, KesBase::Decimal,
                           KesBase::Timestamp};
  Rows rows;
  for (KesBase b : bases) {
    KesType t = KesType::of(b);
    // These types need a size before odbcType can report a precision, so they get 255 here, and
    // the exact numerics below get 38 digits with scale 0.
    if (b == KesBase::Char || b == KesBase::VarChar || b == KesBase::Binary ||
        b == KesBase::VarBinary)
      t = KesType::character(b, 255);
    if (b == KesBase::Numeric || b == KesBase::Decimal) t = KesType::exact(b, 38, 0);
    OdbcType ot = odbcType(t);
    if (wanted != 0 && ot.dataType != wanted) continue;
    bool character = b == KesBase::Char || b == KesBase::VarChar || b == KesBase::Text;
    bool binary = b == KesBase::Binary || b == KesBase::VarBinary || b == KesBase::Image ||
                  b == KesBase::Timestamp;
    bool date = t.isDateTime();
    bool number = t.isNumber() && b != KesBase::Bit;
    // Character and date literals are quoted on both sides, binary ones have a leading 0x and no
    // suffix, and the rest have neither.
    KesValue prefix = character || date ? txt("'") : binary ? txt("0x") : nul();
    KesValue suffix = character || date ? txt("'") : nul();
    KesValue params = b == KesBase::Char || b == KesBase::VarChar || b == KesBase::Binary ||
                              b == KesBase::VarBinary
                          ? txt("max length")
                      : t.isNumeric() ? txt("precision,scale")
                                      : nul();
    // Text has to be tested before character, which is also true for it; otherwise it would get 3
    // instead of 1.
    int searchable = b == KesBase::Text ? 1 : b == KesBase::Image ? 0 : character ? 3 : 2;
    // Both stay empty, and so NULL, for types that none of the branches below covers.
    std::optional<int64_t> minScale, maxScale;
    if (t.isNumeric()) minScale = 0, maxScale = 38;
    else if (t.isMoney()) minScale = 4, maxScale = 4;
    else if (t.isInteger() && b != KesBase::Bit) minScale = 0, maxScale = 0;
    else if (b == KesBase::DateTime) minScale = 3, maxScale = 3;
    std::string n = typeName(t);
    // The unsigned and auto-increment cells are NULL for types that are not numbers, Bit included.
    // TinyInt is the one type marked unsigned.
    rows.push_back({txt(n), num(ot.dataType), num(ot.precision), prefix, suffix, params,
                    num(b == KesBase::Bit || b == KesBase::Timestamp ? 0 : 1),
                    num(character ? 1 : 0), num(searchable),
                    number ? num(b == KesBase::TinyInt ? 1 : 0) : nul(), num(t.isMoney() ? 1 : 0),
                    number ? num(0) : nul(), txt(n), opt(minScale), opt(maxScale)});
  }
  // Sorts on cell 1, DATA_TYPE, so moving that column means changing this index. The sort is
  // stable, so types with the same code keep the order of bases: Binary before Timestamp, for
  // example.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& x, const Row& y) {
    return x[1].i < y[1].i;
  });
  return c.answer(cols, rows);
}

// The attributes the client reads at every logon.
int32_t spServerInfo(KesCatalogContext& c, const std::vector<KesValue>& a) {
  // An attribute's id is its position in this list, counted from 1, so inserting an entry
  // renumbers those after it.
  const std::pair<const char*, std::string> attributes[] = {
      {"DBMS_NAME", "Kestrion"},
      {"DBMS_VER", c.engine().versionText()},
      {"OWNER_TERM", "owner"},
      {"TABLE_TERM", "table"},
      {"MAX_OWNER_NAME_LENGTH", "30"},
      {"IDENTIFIER_CASE", "MIXED"},
      {"MULTI_RESULT_SETS", "Y"},
      {"ACCESSIBLE_TABLES", "Y"},
      {"QUALIFIER_TERM", "database"},
      {"ACCESSIBLE_SPROC", "Y"},
      {"TX_ISOLATION", "2"},
      {"COLUMN_LENGTH", "30"},
      {"MAX_QUAL_LENGTH", "30"},
      {"TABLE_LENGTH", "30"},
  };
  int64_t only = a.empty() || a[0].isNull() ? 0 : a[0].i;
  Rows rows;
  int64_t id = 0;
  for (const auto& [n, v] : attributes) {
    // Counted before the filter, so a single requested attribute keeps its own number: asking for
    // 3 returns OWNER_TERM with id 3.
    ++id;
    if (only != 0 && only != id) continue;
    rows.push_back({num(id), txt(n), txt(v)});
  }
  // Bypasses answer(), so an id that is not in the list gives an empty result and status 0, not a
  // message.
  c.rows({in("attribute_id"), vc("attribute_name"), vc("attribute_value", 255)}, rows);
  return 0;
}

int32_t spDatabases(KesCatalogContext& c, const std::vector<KesValue>&) {
  Rows rows;
  // Lists only databases the current login may use. The size is a constant 0 and is not measured.
  for (const std::string& db : c.engine().databases())
    if (c.engine().mayUse(c.login(), db)) rows.push_back({txt(db), num(0), nul()});
  c.rows({vc("database_name"), in("database_size"), vc("remarks", 255, true)}, rows);
  return 0;
}

KesType vc96() { return KesType::character(KesBase::VarChar, 96); }

// Built once, on the first call, and kept until the program ends, so pointers into it stay valid.
// The position of each parameter is the index its handler passes to arg(), so the two must be
// reordered together.
const std::vector<KesBuiltinProc>& builtins() {
  KesType v = vc96(), i = KesType::of(KesBase::Int), c1 = KesType::character(KesBase::VarChar, 1);
  KesType list = KesType::character(KesBase::VarChar, 255);
  static const std::vector<KesBuiltinProc> all{
      {"sp_server_info", {{"attribute_id", i}}, spServerInfo},
      {"sp_databases", {}, spDatabases},
      {"vrn$tables", {{"table_name", v}, {"table_owner", v}, {"table_qualifier", v}, {"table_type", list}}, spTables},
      {"vrn$columns", {{"table_name", v}, {"table_owner", v}, {"table_qualifier", v}, {"column_name", v}}, spColumns},
      {"vrn$statistics", {{"table_name", v}, {"table_owner", v}, {"table_qualifier", v}, {"is_unique", c1}}, spStatistics},
      {"vrn$pkeys", {{"table_name", v}, {"table_owner", v}, {"table_qualifier", v}}, spPkeys},
      {"vrn$fkeys",
       {{"pktable_name", v}, {"pktable_owner", v}, {"pktable_qualifier", v},
        {"fktable_name", v}, {"fktable_owner", v}, {"fktable_qualifier", v}},
       spFkeys},
      {"vrn$special_columns", {{"table_name", v}, {"table_owner", v}, {"table_qualifier", v}, {"col_type", v}}, spSpecialColumns},
      {"vrn$sproc_columns",
       {{"procedure_name", v}, {"procedure_owner", v}, {"procedure_qualifier", v}, {"column_name", v}},
       spSprocColumns},
      {"vrn$stored_procedures", {{"sp_name", v}, {"sp_owner", v}, {"sp_qualifier", v}}, spStoredProcedures},
      {"vrn$table_privileges", {{"table_name", v}, {"table_owner", v}, {"table_qualifier", v}}, spTablePrivileges},
      {"vrn$column_privileges",
       {{"table_name", v}, {"table_owner", v}, {"table_qualifier", v}, {"column_name", v}},
       spColumnPrivileges},
      {"vrn$datatype_info", {{"data_type", i}}, spDatatypeInfo},
  };
  return all;
}

} // namespace

// The pattern must cover the whole value. The value comes first; swapping the arguments still
// compiles but treats wildcards in the value as the pattern.
bool nameMatches(std::string_view value, std::string_view pattern) {
  return likeAt(value, 0, pattern, 0);
}

// The common end of the catalog procedures: the result is the procedure's status, 0 when rows were
// sent and 1 when there were none.
int32_t KesCatalogContext::answer(const std::vector<KesColumnFormat>& columns,
                                  const std::vector<std::vector<KesValue>>& found) {
  // The column list is not sent in this case, so the client gets a message of severity 0 instead
  // of an empty result set.
  if (found.empty()) {
    KesMessage m;
    m.number = kMsgNothingFound;
    m.severity = 0;
    m.server = s.engine_.serverName();
    m.text = "No object matches the names given.";
    message(m);
    return 1;
  }
  rows(columns, found);
  return 0;
}

// Compares exactly, so the caller must fold the name first. A null result means the name is not
// built in; otherwise the pointer refers to the static table and must not be freed.
const KesBuiltinProc* findBuiltinProcedure(std::string_view folded) {
  for (const KesBuiltinProc& p : builtins())
    if (folded == p.name) return &p;
  return nullptr;
}

} // namespace kes
