// Bulk copy-in on the server (docs/server.md, section "Bulk copy-in"): the
// "insert bulk" statement with the table's description, and the rows of
// each batch, decoded from their row images and inserted as one transaction.
#ifndef KES_SERVER_ENGINE_KESBULK_H
#define KES_SERVER_ENGINE_KESBULK_H

#include <cstdint>
#include <atomic>
#include <memory>
#include <thread>
#include <string>
#include <string_view>
#include <vector>

#include "bulk/rowimage.h"
#include "server/engine/kescatalog.h"
#include "server/engine/kescharset.h"
#include "server/engine/kesengine.h"

namespace kes {

class KesBulkCopy {
 public:
  explicit KesBulkCopy(KesSession& session);
  ~KesBulkCopy();

  // Whether a batch is an "insert bulk" statement (keywords in any case).
  static bool isInsertBulk(std::string_view text);

  // Answers "insert bulk TABLE [with nodescribe] [, with labels]": at level
  // 7363 and above without nodescribe the description (10 or 12 columns)
  // and the defaults; the table is then the one the next streams load.
  void start(std::string_view text, int level, bool bulkLogin, KesResultSink& sink);

  // One batch's stream: begin, the pieces as they arrive, then end. A row
  // the server refuses makes piece() answer false; the rest of the stream
  // is ignored and end() reports the refusal.
  void begin();
  bool piece(const uint8_t* data, size_t length);
  void end(KesResultSink& sink);
  // The client went away or cancelled: the batch is left out.
  void abandon();

  // Option 5029 (on) and 5032 (off): explicit identity values for a table.
  bool setIdentityOption(std::string_view table, bool on, KesResultSink& sink);

  void setBigEndian(bool big) { bigEndian_ = big; }
  // The client's character set, which character values convert from.
  void setCharset(const KesCharset* charset) { charset_ = charset; }

 private:
  struct Target;
  KesSession& s_;
  std::unique_ptr<Target> target_;
  bool bigEndian_ = false;
  const KesCharset* charset_ = nullptr;
  bool inBatch_ = false;
  bool refused_ = false;
  int32_t refusedNumber_ = 0;
  std::string refusedText_;
  int64_t rows_ = 0;
  int64_t polledAt_ = 0;  // rows_ when attention was last looked for
  int64_t savedCacheSize_ = 0;  // the target database's cache size outside batches
  void restoreCacheSize();
  // After a committed batch: copies the log into the database file on a
  // thread and connection of its own, one at a time.
  void startCheckpoint();
  std::thread checkpointer_;
  std::atomic<bool> checkpointDone_{true};
  std::string checkpointPath_;  // the database file it copies into
  std::vector<uint8_t> pending_;
  size_t consumed_ = 0;
  // One column of a decoded row: where its value lies in pending_ (data
  // null for a null; a bit's value in length), or length kShortRow when
  // the row ends before the column's fixed place.
  struct Cell {
    const uint8_t* data;
    int32_t length;
  };
  static constexpr int32_t kShortRow = -1;
  // Rows decoded and waiting for their statement, a row's columns together;
  // they point into pending_, which stays put until they are inserted.
  std::vector<Cell> cells_;
  size_t waiting_ = 0;
  // Kept so that its tables keep their room from row to row.
  bulk::BlkRowReader decodeReader_;

  // Inserts the complete rows of pending_ (all of them when final, else in
  // whole statements) and answers the bytes used; throws KesError.
  size_t decodeRows(bool final);
  void bindRow(sqlite3_stmt* st, int base, const Cell* cells);
  void stepInsert(sqlite3_stmt* st, int64_t rows);
  void describe(int level, KesResultSink& sink);
};

} // namespace kes

#endif
