// A database's system tables (docs/server.md, section 6): creating them in
// a new database file, the row layout that bulk copy relies on, and reading
// a table's description back. Every change to them runs on the caller's
// SQLite connection, inside the caller's transaction, so DDL and catalog
// commit together.
#ifndef KES_SERVER_ENGINE_KESCATALOG_H
#define KES_SERVER_ENGINE_KESCATALOG_H

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/engine/kestype.h"

namespace kes {

struct KesColumnInfo {
  std::string name;
  KesType type;
  int colid = 0;
  int defaultId = 0;  // cdefault
};

struct KesIndexInfo {
  std::string name;
  int indid = 0;
  bool unique = false;
  std::vector<std::string> keys;
};

struct KesTableInfo {
  int64_t id = 0;
  std::string schema;  // the SQLite schema: the database name, or "temp"
  std::string name;
  std::string owner;
  char kind = 'U';     // U user table, S system table, V view
  std::string viewText;
  std::vector<KesColumnInfo> columns;
  std::vector<KesIndexInfo> indexes;

  const KesColumnInfo* column(std::string_view name) const;  // case-insensitive
  const KesColumnInfo* identityColumn() const;
};

// The physical row layout of a table: per column its syscolumns type,
// offset and status; and the table's minlen and maxlen.
struct KesColumnLayout {
  int type = 0;
  int32_t length = 0;
  int offset = 0;
  int status = 0;
};
struct KesLayout {
  std::vector<KesColumnLayout> columns;
  int minlen = 2;
  int maxlen = 2;
};
constexpr int kMaxRowLength = 1962;

KesLayout computeLayout(const std::vector<KesColumnInfo>& columns);

// An identity value the storage engine assigned, checked against the
// column's type: past its range is message 8115 (the statement or batch
// that made it fails and stores nothing), never a value that wraps.
void checkIdentityValue(const KesColumnInfo& column, int64_t value);

// The SQLite declaration of a column ("\"c\" INTEGER NOT NULL").
std::string columnDeclaration(const KesColumnInfo& column);

// Creates the system tables (and, for master, the server's own tables) in
// schema, with their catalog rows.
void createSystemTables(sqlite3* db, const std::string& schema, bool master);

// Reads a table's or view's description; nullopt when schema has no object
// of that name (names compare without case).
std::optional<KesTableInfo> loadTable(sqlite3* db, const std::string& schema,
                                      std::string_view name);

// Records a new table (or view) with its columns and layout; returns its id.
// Throws 1701 when the row would be too long.
int64_t recordTable(sqlite3* db, const std::string& schema, const std::string& name,
                    const std::string& owner, char kind,
                    std::vector<KesColumnInfo>& columns, const std::string& viewText);

// Records new columns appended to a table and updates its layout.
void recordAddedColumns(sqlite3* db, const KesTableInfo& table,
                        std::vector<KesColumnInfo>& added);

// Records a default value (its lossless text) and returns its number.
int64_t recordDefault(sqlite3* db, const std::string& schema, int64_t objectId, int colid,
                      const std::string& valueText);

// The storage engine's name of index index of table: "table.index", or
// with a unit separator between them when either name holds a dot (quoted
// names may), so that no two indexes share one.
std::string storageIndexName(const std::string& table, const std::string& index);

// 1919 for a column that cannot be an index key (text, image): for CREATE
// INDEX and for PRIMARY KEY and UNIQUE alike.
void checkIndexKey(const KesColumnInfo& column);
void recordIndex(sqlite3* db, const KesTableInfo& table, const KesIndexInfo& index);
void forgetIndex(sqlite3* db, const KesTableInfo& table, int indid);
void forgetObject(sqlite3* db, const std::string& schema, int64_t id);

// The value text of default number id, or nullopt.
std::optional<std::string> loadDefault(sqlite3* db, const std::string& schema, int64_t id);

// Id of the object name in schema, or 0.
int64_t objectId(sqlite3* db, const std::string& schema, std::string_view name);

} // namespace kes

#endif
