#include "server/engine/kesbulk.h"

#include <bit>
#include <cstring>
#include <type_traits>
#include <filesystem>
#include <thread>

#include "server/engine/kesexecutor.h"
#include "server/engine/kesnames.h"

namespace kes {

namespace {

constexpr int32_t kMsgBulkNotEnabled = 4804;
constexpr int32_t kMsgBulkNoTable = 4805;
constexpr int32_t kMsgBulkMalformed = 4806;
constexpr int kRowsPerInsert = 32;
constexpr int kMaxInsertParams = 32766;  // SQLite's limit on parameters
// Decoded rows wait for a full statement only while they take less than
// this much of the stream; past it they go in one by one.
constexpr size_t kMaxWaitingBytes = 256 * 1024;
constexpr size_t kDecodeStretch = 64 * 1024;
constexpr int64_t kBatchCacheKiB = -65536;  // 64 MiB of pages (negative: KiB)
constexpr int kAutoCheckpointPages = 1000;  // SQLite's own default, outside batches
constexpr uintmax_t kMaxLogBytes = 256u << 20;  // the log a load may grow before a batch waits

bool nameStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '#' || c == '@';
}
bool nameChar(char c) { return nameStart(c) || (c >= '0' && c <= '9') || c == '$'; }
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A small scanner over the statement: words, the table name and commas.
struct Scan {
  std::string_view t;
  size_t p = 0;
  void skip() {
    while (p < t.size() && blank(t[p])) ++p;
  }
  bool word(std::string_view w) {
    skip();
    if (t.size() - p < w.size()) return false;
    for (size_t k = 0; k < w.size(); ++k) {
      char c = t[p + k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != w[k]) return false;
    }
    if (p + w.size() < t.size() && nameChar(t[p + w.size()])) return false;
    p += w.size();
    return true;
  }
  bool comma() {
    skip();
    if (p < t.size() && t[p] == ',') {
      ++p;
      return true;
    }
    return false;
  }
  bool identifier(std::string& out) {
    if (p >= t.size() || !nameStart(t[p])) return false;
    size_t b = p;
    while (p < t.size() && nameChar(t[p])) ++p;
    out.assign(t.substr(b, p - b));
    return out.size() <= 255;
  }
  // t, o.t, d.o.t or d..t.
  bool tableName(KesName& n) {
    skip();
    std::string parts[3];
    int count = 0;
    bool emptyOwner = false;
    for (;;) {
      if (!identifier(parts[count])) {
        if (count == 1 && p < t.size() && t[p] == '.') {  // d..t
          emptyOwner = true;
          ++count;
          ++p;
          continue;
        }
        return false;
      }
      ++count;
      if (count == 3 || p >= t.size() || t[p] != '.') break;
      ++p;
    }
    if (emptyOwner && count != 3) return false;
    n.parts = count;
    if (count == 1) {
      n.name = parts[0];
    } else if (count == 2) {
      n.owner = parts[0];
      n.name = parts[1];
    } else {
      n.db = parts[0];
      n.owner = parts[1];
      n.name = parts[2];
    }
    return true;
  }
  bool atEnd() {
    skip();
    return p == t.size();
  }
};

// A value of the row image in the stream's byte order: copied whole, then
// turned round when that order is not the machine's (little-endian).
template <typename T>
T readAs(const uint8_t* b, bool big) {
  static_assert(std::endian::native == std::endian::little);
  if constexpr (sizeof(T) == 1) {
    return static_cast<T>(b[0]);
  } else {
    using U = std::conditional_t<sizeof(T) == 8, uint64_t, std::conditional_t<sizeof(T) == 4, uint32_t, uint16_t>>;
    U u;
    std::memcpy(&u, b, sizeof u);
    if (big) {
      if constexpr (sizeof(T) == 8) u = __builtin_bswap64(u);
      else if constexpr (sizeof(T) == 4) u = __builtin_bswap32(u);
      else u = __builtin_bswap16(u);
    }
    T v;
    std::memcpy(&v, &u, sizeof v);
    return v;
  }
}

} // namespace

// The table being loaded: its description, layout, and the INSERT that
// takes one row.
struct KesBulkCopy::Target {
  KesTableInfo table;
  KesLayout layout;
  std::vector<bulk::BlkColumnLayout> columns;
  bool labels = false;
  bool explicitIdentity = false;
  int identityIndex = -1;
  std::unique_ptr<Prepared> insert;      // one row
  std::unique_ptr<Prepared> insertMany;  // kRowsPerInsert rows, when the table has parameters
  int params = 0;                        // parameters of one row
  std::vector<int> bindIndex;  // per column: its parameter, 0 when not inserted
  // Per column, looked up once: a bit; a value that follows the row after
  // a text header (text, image, labels); text or image (the value taken
  // from there); kept as SQLite text.
  std::vector<bool> bits, streamed, long_, textStorage;
  std::string schema;
};

KesBulkCopy::KesBulkCopy(KesSession& session) : s_(session) {}
KesBulkCopy::~KesBulkCopy() {
  abandon();
  if (checkpointer_.joinable()) checkpointer_.join();
}

bool KesBulkCopy::isInsertBulk(std::string_view text) {
  Scan s{text};
  return s.word("insert") && s.word("bulk");
}

void KesBulkCopy::start(std::string_view text, int level, bool bulkLogin, KesResultSink& sink) {
  if (!s_.keepCursorRows(sink)) return;  // the load must not reach an open cursor
  auto fail = [&](int32_t number, const std::string& msg) {
    KesMessage m;
    m.number = number;
    m.severity = severityOf(number);
    m.server = s_.engine_.serverName();
    m.text = msg;
    sink.message(m);
    KesDone d;
    d.failed = true;
    sink.done(d);
  };
  target_.reset();
  if (!bulkLogin) {
    fail(kMsgBulkNotEnabled, "Bulk copy is not enabled for this login.");
    return;
  }
  Scan sc{text};
  KesName name;
  bool nodescribe = false, labels = false;
  sc.word("insert");
  sc.word("bulk");
  if (!sc.tableName(name)) {
    fail(kMsgSyntax, "Incorrect syntax near 'bulk'.");
    return;
  }
  bool first = true;
  while (!sc.atEnd()) {
    if (!first && !sc.comma()) {
      fail(kMsgSyntax, "Incorrect syntax near '" + std::string(text.substr(sc.p)) + "'.");
      return;
    }
    first = false;
    if (!sc.word("with")) {
      fail(kMsgSyntax, "Incorrect syntax near '" + std::string(text.substr(sc.p)) + "'.");
      return;
    }
    if (sc.word("nodescribe")) {
      nodescribe = true;
    } else if (sc.word("labels")) {
      labels = true;
    } else {
      fail(kMsgSyntax, "Incorrect syntax near '" + std::string(text.substr(sc.p)) + "'.");
      return;
    }
  }
  try {
    if (sqlite3_get_autocommit(s_.db_)) s_.attachNamed(text);
    KesCompiler c(s_);
    auto t = std::make_unique<Target>();
    t->table = c.resolveTable(name);
    if (t->table.kind != 'U')
      raise(kMsgBulkNoTable, "Bulk copy into '" + t->table.name + "' is not allowed: it is not a user table.");
    t->schema = t->table.schema;
    t->layout = computeLayout(t->table.columns);
    t->labels = labels;
    for (const KesColumnLayout& l : t->layout.columns) {
      bulk::BlkColumnLayout b;
      b.serverType = static_cast<uint8_t>(l.type);
      b.status = static_cast<uint8_t>(l.status);
      b.offset = static_cast<int16_t>(l.offset);
      b.length = l.length;
      t->columns.push_back(b);
      t->streamed.push_back(bulk::blkIsTextType(b.serverType) || bulk::blkIsLabelType(b.serverType));
    }
    for (const KesColumnInfo& ci : t->table.columns) {
      t->bits.push_back(ci.type.base == KesBase::Bit);
      t->long_.push_back(ci.type.base == KesBase::Text || ci.type.base == KesBase::Image);
      t->textStorage.push_back(ci.type.storage() == KesStorage::Text);
    }
    t->explicitIdentity = s_.identityInsert_.count(foldName(t->schema + "." + t->table.name)) > 0;
    // OR FAIL: a refused row fails its whole batch, which is rolled back to
    // its savepoint, so a statement need not undo its own earlier rows and
    // SQLite keeps no statement journal for the statements of many rows.
    std::string sql = "INSERT OR FAIL INTO " + c.sourceSql(t->table) + " (", values;
    int param = 0;
    for (size_t k = 0; k < t->table.columns.size(); ++k) {
      const KesColumnInfo& ci = t->table.columns[k];
      if (ci.type.identity) t->identityIndex = static_cast<int>(k);
      if (ci.type.identity && !t->explicitIdentity) {
        t->bindIndex.push_back(0);
        continue;
      }
      sql += (param ? ", " : "") + quoteName(ci.name);
      values += param ? ", ?" : "?";
      t->bindIndex.push_back(++param);
    }
    sql = param ? sql + ") VALUES (" + values + ")"
                : "INSERT OR FAIL INTO " + c.sourceSql(t->table) + " DEFAULT VALUES";
    t->insert = std::make_unique<Prepared>();
    prepare(s_.db_, sql, {}, *t->insert);
    t->params = param;
    if (param > 0 && param * kRowsPerInsert <= kMaxInsertParams) {
      // Rows go in kRowsPerInsert to a statement: a statement's own cost
      // (starting, opening the table, halting) is paid once for them all.
      std::string many = sql;
      for (int r = 1; r < kRowsPerInsert; ++r) many += ", (" + values + ")";
      t->insertMany = std::make_unique<Prepared>();
      prepare(s_.db_, many, {}, *t->insertMany);
    }
    target_ = std::move(t);
  } catch (const KesError& e) {
    fail(e.number(), e.text());
    return;
  }
  if (level >= 7363 && !nodescribe) {
    describe(level, sink);
    return;
  }
  KesDone d;
  sink.done(d);
}

void KesBulkCopy::describe(int level, KesResultSink& sink) {
  const Target& t = *target_;
  auto column = [](const char* n, KesType type) {
    KesColumnFormat f;
    f.name = n;
    f.type = type;
    return f;
  };
  KesType small = KesType::of(KesBase::SmallInt), tiny = KesType::of(KesBase::TinyInt);
  std::vector<KesColumnFormat> cols = {
      column("minlen", small), column("maxlen", small), column("colcnt", small),
      column("name", KesType::character(KesBase::VarChar, 132)), column("colid", tiny),
      column("type", tiny), column("length", KesType::of(KesBase::Int)), column("status", tiny),
      column("offset", small), column("dflt", tiny)};
  if (level >= 7364) {
    cols.push_back(column("prec", tiny));
    cols.push_back(column("scale", tiny));
  }
  sink.rowFormat(cols);
  std::vector<KesColumnFormat> defaultCols;
  std::vector<KesValue> defaults;
  for (size_t k = 0; k < t.table.columns.size(); ++k) {
    const KesColumnInfo& ci = t.table.columns[k];
    const KesColumnLayout& l = t.layout.columns[k];
    std::optional<std::string> dflt;
    if (ci.defaultId != 0) dflt = loadDefault(s_.db_, t.schema, ci.defaultId);
    std::vector<KesValue> row = {
        KesValue::integer(t.layout.minlen), KesValue::integer(t.layout.maxlen),
        KesValue::integer(static_cast<int64_t>(t.table.columns.size())), KesValue::text(ci.name),
        KesValue::integer(ci.colid), KesValue::integer(l.type), KesValue::integer(l.length),
        KesValue::integer(l.status), KesValue::integer(l.offset), KesValue::integer(dflt ? 1 : 0)};
    if (level >= 7364) {
      row.push_back(KesValue::integer(ci.type.isNumeric() ? ci.type.precision : 0));
      row.push_back(KesValue::integer(ci.type.isNumeric() ? ci.type.scale : 0));
    }
    sink.row(row);
    if (dflt) {
      KesColumnFormat f = column(ci.name.c_str(), ci.type);
      f.type.identity = false;
      f.type.nullable = false;
      // The value is made in the column's own type, so a varchar default
      // keeps its length and only a char(n) one is padded; the library reads
      // variable character and binary columns as char and binary.
      KesType own = f.type;
      if (f.type.base == KesBase::VarChar) f.type.base = KesBase::Char;
      if (f.type.base == KesBase::VarBinary) f.type.base = KesBase::Binary;
      defaultCols.push_back(f);
      defaults.push_back(convertValue(KesValue::text(*dflt), KesType::of(KesBase::Text), own));
    }
  }
  KesDone d;
  d.hasCount = true;
  d.count = static_cast<int64_t>(t.table.columns.size());
  d.more = !defaultCols.empty();
  sink.done(d);
  if (defaultCols.empty()) return;
  sink.rowFormat(defaultCols);
  sink.row(defaults);
  KesDone d2;
  d2.hasCount = true;
  d2.count = 1;
  sink.done(d2);
}

bool KesBulkCopy::setIdentityOption(std::string_view table, bool on, KesResultSink& sink) {
  Scan sc{table};
  KesName name;
  try {
    if (!sc.tableName(name) || !sc.atEnd()) raise(kMsgSyntax, "Incorrect syntax near '" + std::string(table) + "'.");
    KesCompiler c(s_);
    KesTableInfo t = c.resolveTable(name);
    if (!t.identityColumn())
      raise(8106, "Table '" + t.name + "' does not have the identity property.");
    std::string key = foldName(t.schema + "." + t.name);
    if (on) {
      s_.identityInsert_.insert(key);
    } else {
      s_.identityInsert_.erase(key);
    }
    if (target_ && foldName(target_->schema + "." + target_->table.name) == key) target_.reset();
  } catch (const KesError& e) {
    KesMessage m;
    m.number = e.number();
    m.severity = severityOf(e.number());
    m.server = s_.engine_.serverName();
    m.text = e.text();
    sink.message(m);
    return false;
  }
  return true;
}

void KesBulkCopy::begin() {
  abandon();
  refused_ = false;
  rows_ = 0;
  polledAt_ = 0;
  pending_.clear();
  consumed_ = 0;
  waiting_ = 0;
  if (!target_) {
    refused_ = true;
    refusedNumber_ = kMsgBulkNoTable;
    refusedText_ = "A bulk stream arrived without an insert bulk statement before it.";
    return;
  }
  // While the last checkpoint runs beside this batch the log cannot start
  // over, so a long load would grow it by all it loads; past a bound the
  // batch waits for the checkpoint, and its first write restarts the log.
  if (checkpointer_.joinable()) {
    std::error_code ec;
    if (checkpointDone_ || std::filesystem::file_size(checkpointPath_ + "-wal", ec) > kMaxLogBytes)
      checkpointer_.join();
  }
  // A batch's pages stay in memory until its commit writes each of them
  // once to the log; with the usual small cache they would be written out
  // early and again as they fill. The usual size comes back at the end.
  const std::string cacheSize = "PRAGMA " + quoteName(target_->schema) + ".cache_size";
  savedCacheSize_ = 0;
  sqlite3_stmt* q = nullptr;
  if (sqlite3_prepare_v2(s_.db_, cacheSize.c_str(), -1, &q, nullptr) == SQLITE_OK && sqlite3_step(q) == SQLITE_ROW)
    savedCacheSize_ = sqlite3_column_int64(q, 0);
  sqlite3_finalize(q);
  if (savedCacheSize_ != 0) execSql(s_.db_, cacheSize + " = " + std::to_string(kBatchCacheKiB));
  // The batch's commit leaves copying the log into the database to a
  // checkpoint on a connection of its own (startCheckpoint).
  sqlite3_wal_autocheckpoint(s_.db_, 0);
  execSql(s_.db_, "SAVEPOINT kes_bulk_batch");
  inBatch_ = true;
}

void KesBulkCopy::startCheckpoint() {
  if (checkpointer_.joinable()) {
    if (!checkpointDone_) return;  // the last one is still copying: it takes this batch too
    checkpointer_.join();
  }
  const char* file = target_ ? sqlite3_db_filename(s_.db_, target_->schema.c_str()) : nullptr;
  if (file == nullptr || *file == '\0') return;  // temporary: no log
  checkpointDone_ = false;
  checkpointPath_ = file;
  checkpointer_ = std::thread([this, path = std::string(file)] {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK) {
      // PASSIVE: never waits for, nor blocks, the session's next batch.
      // A connection finds the log when it first reads the database.
      sqlite3_exec(db, "PRAGMA schema_version", nullptr, nullptr, nullptr);
      sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }
    sqlite3_close(db);
    checkpointDone_ = true;
  });
}

void KesBulkCopy::restoreCacheSize() {
  sqlite3_wal_autocheckpoint(s_.db_, kAutoCheckpointPages);
  if (savedCacheSize_ == 0 || !target_) return;
  sqlite3_exec(s_.db_,
               ("PRAGMA " + quoteName(target_->schema) + ".cache_size = " + std::to_string(savedCacheSize_)).c_str(),
               nullptr, nullptr, nullptr);
  savedCacheSize_ = 0;
}

bool KesBulkCopy::piece(const uint8_t* data, size_t length) {
  if (refused_) return false;
  pending_.insert(pending_.end(), data, data + length);
  // Rows are decoded a good stretch at a time, so that few of them wait
  // for a full statement across a decoding and are read twice.
  if (pending_.size() < kDecodeStretch) return true;
  try {
    consumed_ = decodeRows(false);
  } catch (const KesError& e) {
    refused_ = true;
    refusedNumber_ = e.number();
    refusedText_ = e.text();
    return false;
  }
  // Keep only the incomplete row at the end.
  if (consumed_ > 0) {
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(consumed_));
    consumed_ = 0;
  }
  return true;
}

size_t KesBulkCopy::decodeRows(bool final) {
  const Target& t = *target_;
  size_t pos = 0;
  const uint8_t* s = pending_.data();
  size_t n = pending_.size();
  const size_t width = t.columns.size();
  // Each row is read once, into its cells; the rows waiting for a full
  // statement start at pos.
  waiting_ = 0;
  size_t q = pos;
  auto insertWaiting = [&](bool together) {
    if (waiting_ == 0) return;
    if (together) {
      for (size_t r = 0; r < waiting_; ++r)
        bindRow(t.insertMany->stmt, static_cast<int>(r) * t.params, &cells_[r * width]);
      stepInsert(t.insertMany->stmt, static_cast<int64_t>(waiting_));
    } else {
      for (size_t r = 0; r < waiting_; ++r) {
        bindRow(t.insert->stmt, 0, &cells_[r * width]);
        stepInsert(t.insert->stmt, 1);
      }
    }
    waiting_ = 0;
    pos = q;
    if (rows_ - polledAt_ >= 256) {
      polledAt_ = rows_;
      if (s_.pollAttention()) throw KesError(kAttention, "interrupted");
    }
  };
  bulk::BlkRowReader& reader = decodeReader_;
  while (q + 2 <= n) {
    size_t length = readAs<uint16_t>(s + q, bigEndian_);
    if (length == 0) raise(kMsgBulkMalformed, "The bulk stream holds a row of length 0.");
    if (q + 2 + length > n) break;
    const uint8_t* image = s + q + 2;
    if (!reader.open(image, static_cast<int32_t>(length), t.layout.minlen, bigEndian_))
      raise(kMsgBulkMalformed, "The bulk stream holds a malformed row.");
    if (cells_.size() < (waiting_ + 1) * width) cells_.resize((waiting_ + 1) * width);
    Cell* cells = &cells_[waiting_ * width];
    size_t end = q + 2 + length;
    bool complete = true;
    for (size_t k = 0; k < width; ++k) {
      const bulk::BlkColumnLayout& c = t.columns[k];
      Cell& cell = cells[k];
      if (t.bits[k]) {
        cell = Cell{image, reader.bit(c.offset, c.status & 7) ? 1 : 0};
      } else if (c.isVariable()) {
        reader.variable(c.variableNumber(), &cell.data, &cell.length);
        if (cell.length == 0) cell.data = nullptr;
      } else {
        cell.data = reader.fixed(c.offset, c.length);
        cell.length = cell.data ? c.length : kShortRow;
      }
      if (!t.streamed[k] || (c.isVariable() && cell.data == nullptr)) continue;
      // A text, image or label value follows the row after its header; a
      // text or image column takes it in place of its placeholder.
      bulk::BlkTextHeader h;
      int32_t size = bulk::blkReadTextHeader(s + end, n - end, h, bigEndian_);
      if (size == 0) {
        complete = false;
        break;
      }
      if (size < 0 || h.serverType != c.serverType || h.total < 0)
        raise(kMsgBulkMalformed, "The bulk stream holds a malformed text header.");
      if (end + static_cast<size_t>(size) + static_cast<size_t>(h.total) > n) {
        if (h.total > (int64_t{1} << 31)) raise(kMsgBulkMalformed, "A text value is too long.");
        complete = false;
        break;
      }
      if (t.long_[k]) cell = Cell{s + end + size, static_cast<int32_t>(h.total)};
      end += static_cast<size_t>(size) + static_cast<size_t>(h.total);
    }
    if (!complete) break;
    ++waiting_;
    q = end;
    if (!t.insertMany || q - pos > kMaxWaitingBytes)
      insertWaiting(false);
    else if (waiting_ == static_cast<size_t>(kRowsPerInsert))
      insertWaiting(true);
  }
  // The rest wait in pending_ for the next piece, or go in now at the end.
  if (final) insertWaiting(false);
  return pos;
}

void KesBulkCopy::bindRow(sqlite3_stmt* st, int base, const Cell* cells) {
  Target& t = *target_;
  // Every parameter is bound below, a null as a null, so no clearing is
  // needed; character and binary values are bound where they lie in the
  // stream, which stays put until the row is stepped.
  const bool big = bigEndian_;
  for (size_t k = 0; k < t.columns.size(); ++k) {
    if (t.bindIndex[k] == 0) continue;
    const int index = base + t.bindIndex[k];
    const bulk::BlkColumnLayout& c = t.columns[k];
    const KesType& type = t.table.columns[k].type;
    const uint8_t* d = cells[k].data;
    const int32_t dn = cells[k].length;
    if (t.bits[k]) {
      sqlite3_bind_int64(st, index, dn);
      continue;
    }
    if (dn == kShortRow) raise(kMsgBulkMalformed, "The bulk stream holds a row shorter than its fixed part.");
    if (d == nullptr || (dn == 0 && !t.long_[k])) {
      if (!type.nullable)
        raise(kMsgNotNull, "Attempt to insert NULL value into column '" + t.table.columns[k].name +
                               "', table '" + t.table.name + "'; column does not allow nulls.");
      sqlite3_bind_null(st, index);
      continue;
    }
    auto need = [&](int32_t bytes) {
      if (dn < bytes)
        raise(kMsgBulkMalformed, "The value of column '" + t.table.columns[k].name + "' is too short.");
    };
    switch (type.base) {
      case KesBase::TinyInt: sqlite3_bind_int64(st, index, d[0]); break;
      case KesBase::SmallInt: need(2); sqlite3_bind_int64(st, index, readAs<int16_t>(d, big)); break;
      case KesBase::Int: need(4); sqlite3_bind_int64(st, index, readAs<int32_t>(d, big)); break;
      case KesBase::Real: need(4); sqlite3_bind_double(st, index, readAs<float>(d, big)); break;
      case KesBase::Float: need(8); sqlite3_bind_double(st, index, readAs<double>(d, big)); break;
      // Money is kept as its count of 1/10000, datetimes as ticks (see
      // bindStorage): the row's integers go in as they are.
      case KesBase::SmallMoney: need(4); sqlite3_bind_int64(st, index, readAs<int32_t>(d, big)); break;
      case KesBase::Money:
        need(8);
        sqlite3_bind_int64(st, index, static_cast<int64_t>(static_cast<uint64_t>(readAs<uint32_t>(d, big)) << 32 |
                                                           readAs<uint32_t>(d + 4, big)));
        break;
      case KesBase::DateTime:
        need(8);
        sqlite3_bind_int64(st, index, int64_t{readAs<int32_t>(d, big)} * kTicksPerDay + readAs<uint32_t>(d + 4, big));
        break;
      case KesBase::SmallDateTime:
        need(4);
        bindStorage(st, index,
                    KesValue::dateTime(int64_t{readAs<uint16_t>(d, big)} * kTicksPerDay +
                                       int64_t{readAs<uint16_t>(d + 2, big)} * 300 * 60),
                    type);
        break;
      case KesBase::Numeric:
      case KesBase::Decimal: {
        // sign and magnitude, after the precision and scale when present
        int skip = dn == c.length + 2 ? 2 : 0;
        need(skip + 2);
        unsigned __int128 mag = 0;
        for (int b = skip + 1; b < dn; ++b) mag = mag << 8 | d[b];
        int128 x = static_cast<int128>(mag);
        bindStorage(st, index, KesValue::exact(d[skip] ? -x : x, type.scale), type);
        break;
      }
      default: {
        const bool limited = type.base == KesBase::VarChar || type.base == KesBase::Char ||
                             type.base == KesBase::Binary || type.base == KesBase::VarBinary;
        // Text in the client's set goes in as UTF-8; the stored form is what
        // the column's length limits.
        const char* text = reinterpret_cast<const char*>(d);
        int32_t n = dn;
        auto lifetime = SQLITE_STATIC;
        std::string converted;
        if (t.textStorage[k] && charset_ && charset_->changesIn(std::string_view(text, static_cast<size_t>(dn)))) {
          size_t bad = 0;
          if (!charset_->toServer(std::string_view(text, static_cast<size_t>(dn)), converted, bad))
            raise(kMsgCharsetInvalid, "A value of column '" + t.table.columns[k].name +
                                          "' holds a byte that is not a character of the client's character set '" +
                                          charset_->name() + "'.");
          if (converted.size() > static_cast<size_t>(INT32_MAX)) raise(kMsgTruncation, "String or binary data would be truncated.");
          text = converted.data();
          n = static_cast<int32_t>(converted.size());
          lifetime = SQLITE_TRANSIENT;
        }
        if (limited && n > type.length) raise(kMsgTruncation, "String or binary data would be truncated.");
        // A nullable char(n) or binary(n) travels as a variable value without
        // its trailing pad; it is kept padded to n, as an inserted value is.
        if ((type.base == KesBase::Char || type.base == KesBase::Binary) && n < type.length) {
          std::string padded(text, static_cast<size_t>(n));
          padded.append(static_cast<size_t>(type.length - n), type.base == KesBase::Char ? ' ' : '\0');
          if (t.textStorage[k])
            sqlite3_bind_text(st, index, padded.data(), type.length, SQLITE_TRANSIENT);
          else
            sqlite3_bind_blob(st, index, padded.data(), type.length, SQLITE_TRANSIENT);
          break;
        }
        if (t.textStorage[k])
          sqlite3_bind_text(st, index, text, n, lifetime);
        else
          sqlite3_bind_blob(st, index, text, n, lifetime);
        break;
      }
    }
  }
}

void KesBulkCopy::stepInsert(sqlite3_stmt* st, int64_t rows) {
  const Target& t = *target_;
  int rc = sqlite3_step(st);
  sqlite3_reset(st);
  if (rc != SQLITE_DONE) {
    if ((rc & 0xFF) == SQLITE_CONSTRAINT && sqlite3_extended_errcode(s_.db_) != SQLITE_CONSTRAINT_NOTNULL)
      raise(kMsgDuplicateKey, "Attempt to insert duplicate key row in object '" + t.table.name + "'.");
    raiseSqlite(s_.db_, rc);
  }
  if (t.identityIndex >= 0)
    checkIdentityValue(t.table.columns[static_cast<size_t>(t.identityIndex)], sqlite3_last_insert_rowid(s_.db_));
  rows_ += rows;
  if (t.identityIndex >= 0) s_.identity_ = sqlite3_last_insert_rowid(s_.db_);
}

void KesBulkCopy::end(KesResultSink& sink) {
  if (!refused_ && !pending_.empty()) {
    try {
      size_t used = decodeRows(true);
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(used));
    } catch (const KesError& e) {
      refused_ = true;
      refusedNumber_ = e.number();
      refusedText_ = e.text();
    }
  }
  if (!refused_ && !pending_.empty()) {
    refused_ = true;
    refusedNumber_ = kMsgBulkMalformed;
    refusedText_ = "The bulk stream ends inside a row.";
  }
  if (target_) {
    sqlite3_reset(target_->insert->stmt);
    if (target_->insertMany) sqlite3_reset(target_->insertMany->stmt);
  }
  KesDone d;
  if (refused_) {
    abandon();
    KesMessage m;
    m.number = refusedNumber_;
    m.severity = severityOf(refusedNumber_);
    m.server = s_.engine_.serverName();
    m.text = refusedText_;
    sink.message(m);
    d.failed = true;
    d.hasCount = true;
    d.count = 0;
  } else {
    if (inBatch_) {
      try {
        execSql(s_.db_, "RELEASE kes_bulk_batch");
      } catch (const KesError& e) {
        abandon();
        KesMessage m;
        m.number = e.number();
        m.severity = severityOf(e.number());
        m.server = s_.engine_.serverName();
        m.text = e.text();
        sink.message(m);
        d.failed = true;
        d.hasCount = true;
        sink.done(d);
        return;
      }
      inBatch_ = false;
      restoreCacheSize();
      if (sqlite3_get_autocommit(s_.db_)) startCheckpoint();
    }
    d.hasCount = true;
    d.count = rows_;
    s_.rowCount_ = rows_;
  }
  sink.done(d);
  pending_.clear();
}

void KesBulkCopy::abandon() {
  if (!inBatch_) return;
  if (target_) {
    sqlite3_reset(target_->insert->stmt);
    if (target_->insertMany) sqlite3_reset(target_->insertMany->stmt);
  }
  sqlite3_exec(s_.db_, "ROLLBACK TO kes_bulk_batch", nullptr, nullptr, nullptr);
  sqlite3_exec(s_.db_, "RELEASE kes_bulk_batch", nullptr, nullptr, nullptr);
  inBatch_ = false;
  restoreCacheSize();
}

} // namespace kes
