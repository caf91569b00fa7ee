/*
 * Loads a file into a table with two threads. A reader takes records from the input, converts them
 * to the table's column types and fills batches; the calling thread sends them, halves a batch the
 * server refuses until the bad rows stand alone, and then writes that batch's rejected rows. Two
 * batch buffers circulate between a free list and a full list, so a slow server holds the reader
 * back. Either thread can record a reason to stop, which the reader checks between rows, and the
 * batch marked as last ends the sending loop.
 */
#include "tools/kcopy/loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "bulk/bulkcp.h"
#include "tools/kcopy/binaryform.h"
#include "tools/kcopy/charsetconversion.h"
#include "tools/kcopy/errorfile.h"
#include "tools/kcopy/interrupt.h"
#include "tools/kcopy/kcopysession.h"
#include "tools/kcopy/progress.h"
#include "tools/kcopy/rowbatch.h"
#include "tools/kcopy/rowinput.h"
#include "tools/kcopy/tablecolumns.h"

namespace kcopy {

namespace {

// Rows per blk_rowxfer: one bound array.
constexpr size_t kRowsPerTransfer = 1000;

// How the load ended, for the exit status and the last words.
// badInput: the file could not be read on; the rows read before are sent.
enum class Stop { none, errorLimit, interrupt, badInput, failure };

// One load from start to exit status. Fields marked for one side belong to that thread while both
// run; what both touch is under queueLock_ or stopLock_ or is atomic.
class Loader {
public:
    // The options are kept by reference and must outlive the loader.
    explicit Loader(const KcopyOptions& options)
        : options_(options), progress_(!options.quiet && stderrIsTerminal(), 0) {}
    ~Loader();
    int run();

private:
    // A row rejected while reading, or refused by the server: written to
    // the error file once its batch is through, in line order.
    struct Rejection {
        int64_t line;
        std::string reason;
        // An owned copy, because the reader reuses its record for the next row long before this is
        // written.
        std::string raw;
    };
    // A batch on its way from the reading side to the sending side.
    struct Pending {
        RowBatch rows;
        std::vector<Rejection> rejections;
        bool last = false;  // nothing follows it
    };
    // Refused means the server answered and the range can be tried again in halves. Failed and
    // unknown both end the load; they differ in whether the rows may have reached the table.
    enum class Sent { committed, refused, failed, unknown };

    bool start();
    bool prepareColumns();
    bool convert(RowBatch& batch, const Record& record, std::string& reason);
    bool putField(RowBatch& batch, size_t batchColumn, const Record& record, size_t field,
                  std::string& reason);
    std::string rowText(const Record& record) const;
    void readRows();
    Pending* takeFree();
    void handOver(Pending* pending);
    void rejectLater(Pending& pending, int64_t line, std::string reason, std::string_view raw);
    bool writeRejections(Pending& pending);
    bool sendRows(Pending& pending, size_t first, size_t end);
    Sent sendRange(RowBatch& batch, size_t first, size_t end, std::vector<ServerError>& errors);
    void setStop(Stop why);
    Stop stopped();
    void say(const std::string& text);
    void reportServerErrors();

    const KcopyOptions& options_;
    KcopySession session_;
    BlkDesc* desc_ = nullptr;
    // True from blk_init until the final blk_done succeeds; while it is true, the destructor has a
    // copy to cancel.
    bool initialised_ = false;
    int fd_ = -1;
    std::unique_ptr<RowInput> input_;
    std::vector<TableColumn> table_;
    std::vector<int> fieldColumn_;    // per field of the file: batch column, -1 ignored
    std::vector<bool> mayBeNull_;     // per batch column
    CharsetConversion charset_;       // the reading side's
    ErrorFile errors_;                // the sending side's
    Progress progress_;
    CopyCounts counts_;               // the sending side's
    int64_t lastLineCommitted_ = 0;
    int64_t lastLineRead_ = 0;        // the reading side's; read after it has ended
    int64_t rowsRead_ = 0;
    // Holds the text that putField's view points to while a value goes through its text form, so
    // it must not be changed before that value is stored.
    std::string scratch_;

    // Two batches: one filled while the other is sent.
    Pending pendings_[2];
    // Guards free_ and full_. A batch that is in neither list belongs to the thread that took it,
    // which may use it without the lock.
    std::mutex queueLock_;
    std::condition_variable queueChanged_;
    std::vector<Pending*> free_;  // batches to fill
    std::vector<Pending*> full_;  // batches to send, in order
    // Atomic because both threads reject rows: the reader for rows it cannot convert, the sender
    // for rows the server refuses.
    std::atomic<int64_t> rejected_{0};
    std::mutex stopLock_;
    Stop stop_ = Stop::none;          // under stopLock_
};

void Loader::say(const std::string& text) {
    progress_.say("kcopy: " + text);
}

void Loader::reportServerErrors() {
    for (const ServerError& e : session_.takeErrors())
        say("server message " + std::to_string(e.number) + ": " + e.text);
}

// The input, the character sets and the error file are checked before the login, so a wrong path
// fails without contacting the server. The destructor cleans up after a false return.
bool Loader::start() {
    std::string error;
    if (options_.file == "-") {
        fd_ = 0;
    } else {
        fd_ = ::open(options_.file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) {
            say("cannot open " + options_.file + ": " + std::strerror(errno));
            return false;
        }
    }
    struct stat st {};
    // Only a regular file has a size to measure progress against; for a pipe or a terminal it is
    // given as 0.
    int64_t size = fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) ? int64_t(st.st_size) : 0;
    progress_.setInputBytes(size);
    if (options_.form == FileForm::binary) {
        input_ = std::make_unique<BinaryInput>(fd_);
    } else {
        TextForm form{options_.form == FileForm::csv, options_.fieldTerminator,
                      options_.rowTerminator};
        input_ = std::make_unique<TextInput>(fd_, form);
    }
    // The binary form's values are in the connection's set already.
    if ((options_.form != FileForm::binary &&
         !charset_.open(options_.fileCharset, options_.serverCharset, error)) ||
        !errors_.open(options_.errorFile, options_.form == FileForm::binary ? "\n" : options_.rowTerminator,
                      error)) {
        say(error);
        return false;
    }
    if (!session_.open(options_))
        return false;
    if (blk_alloc(session_.connection(), BLK_VERSION_112, &desc_) != BLK_SUCCEED) {
        desc_ = nullptr;
        say("cannot start bulk copy on the connection");
        return false;
    }
    // The identity property has to be on the descriptor before blk_init starts the copy.
    if (options_.keepIdentity) {
        int32_t on = 1;
        blk_props(desc_, VC_SET, BLK_IDENTITY, &on, VC_UNUSED, nullptr);
    }
    if (blk_init(desc_, BLK_IN, options_.table.c_str(), VC_NULLTERM) != BLK_SUCCEED) {
        reportServerErrors();
        say("cannot copy into " + options_.table);
        return false;
    }
    initialised_ = true;
    if (!describeTable(desc_, session_, table_)) {
        say("cannot read the columns of " + options_.table);
        return false;
    }
    return prepareColumns();
}

// Matches the file's fields to the table's columns and binds those that
// the rows give values for.
bool Loader::prepareColumns() {
    // Holds, for each field of the file in order, the index of its table column.
    std::vector<size_t> fields;
    std::string error;
    if (!matchFields(table_, options_.columns, fields, error)) {
        say(error);
        return false;
    }
    std::vector<bool> given(table_.size(), false);
    for (size_t k : fields)
        given[k] = true;
    for (size_t k = 0; k < table_.size(); ++k) {
        const TableColumn& c = table_[k];
        if (c.info.identity && options_.keepIdentity && !given[k]) {
            say("--keep-identity needs the identity column " + c.info.name + " in the file");
            return false;
        }
        // Without this check every row would fail for the same reason, so the load stops before
        // reading one. Identity columns are exempt because the server numbers them.
        if (!given[k] && !c.info.nullable && !c.hasDefault && !c.info.identity) {
            say("the column " + c.info.name + " allows no NULL and has no default: the file must give it");
            return false;
        }
    }
    // Maps table columns to batch columns, with -1 for those not sent. Take a table of id
    // (identity), name and city, and a file that gives all three: without --keep-identity the map
    // is -1, 0, 1, so the id field is read and ignored.
    std::vector<int> batchColumn(table_.size(), -1);
    for (size_t k = 0; k < table_.size(); ++k) {
        const TableColumn& c = table_[k];
        // Without --keep-identity the server numbers the rows: the field is
        // read and its value left out.
        if (!given[k] || (c.info.identity && !options_.keepIdentity))
            continue;
        // Both batches receive the same columns in the same order, so the first one's count serves
        // for both. The column number passed on counts from 1.
        batchColumn[k] = int(pendings_[0].rows.columnCount());
        for (Pending& p : pendings_)
            p.rows.addColumn(int32_t(k + 1), c.info);
        // A column with a default accepts a NULL field here even when it is not nullable.
        mayBeNull_.push_back(c.info.nullable || c.hasDefault);
    }
    for (size_t k : fields)
        fieldColumn_.push_back(batchColumn[k]);
    return true;
}

// Stores one field in the batch, trying in turn: NULL, a direct copy of a fixed-size value of the
// same type, and conversion by the kind of column. On false the reason is set and the row is
// incomplete; convert then drops it.
bool Loader::putField(RowBatch& batch, size_t k, const Record& record, size_t field,
                      std::string& reason) {
    const ColumnInfo& column = batch.column(k);
    std::string_view text = record.fields[field];
    // Records that carry their own NULL marks are believed. Otherwise an unquoted field equal to
    // the NULL text is NULL: with the default empty text, a bare empty CSV field is NULL, while ""
    // in quotes is an empty string.
    bool isNull = !record.nulls.empty() ? bool(record.nulls[field])
                  : !record.quoted[field] && text == options_.nullText;
    if (isNull) {
        if (!mayBeNull_[k]) {
            reason = "the column " + column.name + " allows no NULL";
            return false;
        }
        batch.putNull(k);
        return true;
    }
    const std::vector<ColumnInfo>* valueColumns = input_->valueColumns();
    if (valueColumns != nullptr) {
        const ColumnInfo& from = (*valueColumns)[field];
        // Numerics are copied as bytes only when precision and scale match. A numeric(10,2) value
        // for a numeric(12,2) column is formatted as text and parsed again.
        bool numeric = column.datatype == VC_NUMERIC_TYPE || column.datatype == VC_DECIMAL_TYPE;
        if (from.datatype == column.datatype && isFixedType(column.datatype) &&
            (!numeric || (from.precision == column.precision && from.scale == column.scale))) {
            int32_t size = fixedValueSize(column.datatype);
            // A longer value would run past the slot. A shorter one is accepted and keeps its own
            // length.
            if (int32_t(text.size()) > size) {
                reason = "a " + std::string(typeName(column.datatype)) + " value of the wrong size";
                return false;
            }
            uint8_t* slot = batch.fixedSlot(k);
            std::memcpy(slot, text.data(), text.size());
            batch.setFixedLength(k, int32_t(text.size()));
            return true;
        }
        if (!(isCharacterType(from.datatype) && isCharacterType(column.datatype)) &&
            !(isBinaryType(from.datatype) && isBinaryType(column.datatype))) {
            // Another type: through its text, as a text file would give it.
            scratch_.clear();
            formatValue(from, reinterpret_cast<const uint8_t*>(text.data()), int32_t(text.size()),
                        scratch_);
            text = scratch_;
        }
    }
    if (isCharacterType(column.datatype)) {
        std::string_view converted;
        if (!charset_.convert(text, converted)) {
            reason = "a character of the column " + column.name +
                     " has no place in the character set " + options_.serverCharset;
            return false;
        }
        // An empty string travels as one blank, as the server stores it.
        if (converted.empty())
            converted = " ";
        // The limit is in bytes after conversion, not in characters: an accented é takes two bytes
        // in utf8 and does not fit a column of length 1. Text columns have no such limit here.
        if (column.datatype != VC_TEXT_TYPE && int32_t(converted.size()) > column.maxLength) {
            reason = "a value of " + std::to_string(converted.size()) + " bytes is longer than the column " +
                     column.name + " (" + std::to_string(column.maxLength) + ")";
            return false;
        }
        batch.putValue(k, converted.data(), int32_t(converted.size()));
        return true;
    }
    if (isBinaryType(column.datatype)) {
        std::string bytes;
        if (valueColumns != nullptr)
            bytes.assign(text);
        else if (!parseHex(text, bytes, reason))
            return false;
        if (bytes.empty())
            bytes.assign(1, '\0'); // an empty binary travels as one zero byte
        if (column.datatype != VC_IMAGE_TYPE && int32_t(bytes.size()) > column.maxLength) {
            reason = "a value of " + std::to_string(bytes.size()) + " bytes is longer than the column " +
                     column.name + " (" + std::to_string(column.maxLength) + ")";
            return false;
        }
        batch.putValue(k, bytes.data(), int32_t(bytes.size()));
        return true;
    }
    uint8_t* slot = batch.fixedSlot(k);
    int32_t length = 0;
    if (!parseFixedValue(column, text, slot, &length, reason)) {
        reason = "column " + column.name + ": " + reason;
        batch.setFixedLength(k, 0); // dropRow takes it back
        return false;
    }
    batch.setFixedLength(k, length);
    return true;
}

// Adds one record to the batch as a whole row or not at all: a field that fails drops the row
// begun, so the rows already in the batch stay intact.
bool Loader::convert(RowBatch& batch, const Record& record, std::string& reason) {
    // Checked first, because the loop below uses the field's position as an index into
    // fieldColumn_.
    if (record.fields.size() != fieldColumn_.size()) {
        reason = std::to_string(record.fields.size()) + (record.fields.size() == 1 ? " field" : " fields") +
                 " where " + std::to_string(fieldColumn_.size()) + " are expected";
        return false;
    }
    // The line and the original text travel with the row, since the server may refuse it long
    // after the reader has moved on.
    batch.beginRow(record.line, record.nulls.empty() ? record.raw : std::string_view(rowText(record)));
    for (size_t f = 0; f < record.fields.size(); ++f) {
        int k = fieldColumn_[f];
        if (k >= 0 && !putField(batch, size_t(k), record, f, reason)) {
            batch.dropRow();
            return false;
        }
    }
    return true;
}

// The binary form's row as text, for the error file.
std::string Loader::rowText(const Record& record) const {
    std::string text;
    const std::vector<ColumnInfo>* columns = input_->valueColumns();
    for (size_t f = 0; f < record.fields.size(); ++f) {
        if (f)
            text += '\t';
        // The marks are indexed without a check, so this may be called only for a record whose
        // nulls are filled; the callers test that first.
        if (record.nulls[f])
            text += "NULL";
        else if (columns && f < columns->size())
            formatValue((*columns)[f], reinterpret_cast<const uint8_t*>(record.fields[f].data()),
                        int32_t(record.fields[f].size()), text);
    }
    return text;
}

void Loader::rejectLater(Pending& pending, int64_t line, std::string reason, std::string_view raw) {
    pending.rejections.push_back({line, std::move(reason), std::string(raw)});
    // fetch_add returns the count before the addition, so one is added to compare the new count.
    // With a limit of 10, the tenth rejection passes and the eleventh stops the load.
    if (rejected_.fetch_add(1) + 1 > options_.maxErrors)
        setStop(Stop::errorLimit);
}

void Loader::setStop(Stop why) {
    std::lock_guard<std::mutex> hold(stopLock_);
    // A failure outweighs any other reason; otherwise the first one stands.
    if (stop_ == Stop::none || why == Stop::failure)
        stop_ = why;
}

Stop Loader::stopped() {
    std::lock_guard<std::mutex> hold(stopLock_);
    return stop_;
}

// Writes a batch's rejected rows, in line order, to the error file (or
// stderr without one).
bool Loader::writeRejections(Pending& pending) {
    // The reader's rejections were added first and the server's after them, so they are out of
    // order until sorted. As batches are sent in reading order, the whole error file ends up in
    // line order.
    std::sort(pending.rejections.begin(), pending.rejections.end(),
              [](const Rejection& a, const Rejection& b) { return a.line < b.line; });
    for (const Rejection& r : pending.rejections) {
        ++counts_.rejected;
        if (options_.errorFile.empty())
            say("line " + std::to_string(r.line) + ": " + r.reason);
        else if (!errors_.reject(r.line, r.reason, r.raw)) {
            say("cannot write the error file " + options_.errorFile);
            setStop(Stop::failure);
            return false;
        }
    }
    pending.rejections.clear();
    return true;
}

Loader::Sent Loader::sendRange(RowBatch& batch, size_t first, size_t end,
                               std::vector<ServerError>& errors) {
    // A range of 2500 rows goes out as transfers of 1000, 1000 and 500, all within one batch,
    // because only blk_done ends it.
    for (size_t p = first; p < end; p += kRowsPerTransfer) {
        int32_t n = int32_t(std::min(kRowsPerTransfer, end - p));
        if (!batch.bind(desc_, p, n) || blk_rowxfer(desc_) != BLK_SUCCEED) {
            errors = session_.takeErrors();
            return Sent::failed;
        }
    }
    int32_t count = -1;
    // Ends the batch. The errors are collected straight after it, so the caller has them whichever
    // result is returned.
    int32_t r = blk_done(desc_, CS_BLK_BATCH, &count);
    errors = session_.takeErrors();
    // The end went out: the server may have committed the batch before the
    // connection failed, and nothing tells.
    if (session_.connectionLost())
        return Sent::unknown;
    if (r == BLK_SUCCEED && count == int32_t(end - first))
        return Sent::committed;
    // The server refused a row of the batch: it answers the batch's end with
    // its message and a count of 0, and the next batch starts as usual.
    return errors.empty() ? Sent::failed : Sent::refused;
}

// Sends rows [first, end) as one batch; a refused batch is halved until
// the rows it refuses stand alone and go to the error file.
bool Loader::sendRows(Pending& pending, size_t first, size_t end) {
    // For eight rows of which row 5, counted from 0, is bad: 0-7 is refused, 0-3 committed, 4-7
    // refused, 4-5 refused, 4 committed, 5 rejected alone, 6-7 committed. That takes seven sends
    // and counts as three committed batches.
    RowBatch& batch = pending.rows;
    std::vector<ServerError> errors;
    Sent sent = sendRange(batch, first, end, errors);
    if (sent == Sent::committed) {
        counts_.copied += int64_t(end - first);
        ++counts_.batches;
        lastLineCommitted_ = std::max(lastLineCommitted_, batch.line(end - 1));
        return true;
    }
    if (sent == Sent::failed || sent == Sent::unknown) {
        for (const ServerError& e : errors)
            say("server message " + std::to_string(e.number) + ": " + e.text);
        std::string lines = "the batch of lines " + std::to_string(batch.line(first)) + " to " +
                            std::to_string(batch.line(end - 1));
        if (sent == Sent::failed)
            say(lines + " failed and is not in the table");
        else
            say(lines + " was sent whole, but the connection failed before the server answered "
                        "its end: it may be in the table or not");
        // A failure ends the load without another try. After an unknown outcome, sending again
        // could put the rows in twice.
        setStop(Stop::failure);
        return false;
    }
    // The row is rejected, yet true is returned so that the remaining halves are still sent, even
    // if this rejection exceeds the error limit.
    if (end - first == 1) {
        std::string reason = "the server refused the row";
        if (!errors.empty())
            reason = "server message " + std::to_string(errors.front().number) + ": " + errors.front().text;
        rejectLater(pending, batch.line(first), reason, batch.raw(first));
        return true;
    }
    // The second half is skipped only when the first one failed, not when it had rows refused.
    size_t middle = first + (end - first) / 2;
    return sendRows(pending, first, middle) && sendRows(pending, middle, end);
}

// The reading side: records into batches, handed to the sending side as
// they fill, while it sends the one before.
void Loader::readRows() {
    Record record;
    int64_t dataRow = 0;
    bool headerDone = !options_.header;
    Pending* pending = takeFree();
    for (;;) {
        // Looked at between rows, so a read that is waiting for input delays the stop until it
        // returns.
        if (interrupted())
            setStop(Stop::interrupt);
        // The reason may also come from the sending side, such as a failed batch.
        if (stopped() != Stop::none)
            break;
        RecordReader::Got got = input_->next(record);
        if (got == RecordReader::Got::end)
            break;
        if (got == RecordReader::Got::failed) {
            say(input_->error() + " (after line " + std::to_string(lastLineRead_) + ")");
            setStop(Stop::badInput);
            break;
        }
        // The header is skipped before any counting, so --first 1 means the row after it.
        if (!headerDone) {
            headerDone = true;
            continue;
        }
        // Malformed rows count too, so --first and --last follow positions in the file: 3 and 5
        // select the third to fifth data rows, good or bad.
        ++dataRow;
        if (dataRow < options_.firstRow)
            continue;
        // Leaves the loop without setting a stop reason, because reaching --last is a normal end.
        if (options_.lastRow != 0 && dataRow > options_.lastRow)
            break;
        lastLineRead_ = record.line;
        std::string reason;
        if (got == RecordReader::Got::malformed)
            rejectLater(*pending, record.line, record.reason, record.raw);
        else if (!convert(pending->rows, record, reason))
            rejectLater(*pending, record.line, reason,
                        record.nulls.empty() ? record.raw : std::string_view(rowText(record)));
        progress_.row(++rowsRead_, input_->bytesRead());
        // Only converted rows count towards the batch size; rejected ones travel along with the
        // batch without filling it.
        if (int64_t(pending->rows.rows()) >= options_.batchSize) {
            handOver(pending);
            pending = takeFree();
        }
    }
    // Every way out of the loop comes here, even with an empty batch. Without the mark the sending
    // loop would wait forever.
    pending->last = true;
    handOver(pending);
}

Loader::Pending* Loader::takeFree() {
    std::unique_lock<std::mutex> hold(queueLock_);
    // Waits until the sender has returned a batch, which keeps the reader at most one batch ahead.
    queueChanged_.wait(hold, [&] { return !free_.empty(); });
    Pending* p = free_.back();
    free_.pop_back();
    return p;
}

void Loader::handOver(Pending* pending) {
    std::lock_guard<std::mutex> hold(queueLock_);
    full_.push_back(pending);
    // One condition variable serves both directions, so all waiters are woken and each checks its
    // own list.
    queueChanged_.notify_all();
}

// Runs the sending side on the calling thread. The result is 0 when all went through, 1 when rows
// were rejected but the load reached its end, and 2 when it stopped early or failed.
int Loader::run() {
    watchInterrupts();
    if (!start())
        return 2;
    // The free list is filled before the reader starts, so no lock is needed here.
    for (Pending& p : pendings_)
        free_.push_back(&p);
    progress_.restart();
    std::thread reader([this] { readRows(); });
    for (;;) {
        Pending* pending;
        {
            std::unique_lock<std::mutex> hold(queueLock_);
            queueChanged_.wait(hold, [&] { return !full_.empty(); });
            // Taken from the front, so batches go out in the order they were read.
            pending = full_.front();
            full_.erase(full_.begin());
        }
        bool last = pending->last;
        // After an interrupt, bad input or too many errors, the rows already read are still sent.
        // Only a failure holds them back, and the batch then passes through just for its
        // rejections.
        if (stopped() != Stop::failure && pending->rows.rows() > 0)
            sendRows(*pending, 0, pending->rows.rows());
        // Must follow sendRows, which adds the rows the server refused to the same list.
        writeRejections(*pending);
        // The batch is emptied before it goes back, because the reader may start filling it as
        // soon as it is in the free list.
        pending->rows.clear();
        pending->last = false;
        {
            std::lock_guard<std::mutex> hold(queueLock_);
            free_.push_back(pending);
            queueChanged_.notify_all();
        }
        if (last)
            break;
    }
    // After the join the reader's fields, such as lastLineRead_, can be read without a lock.
    reader.join();
    Stop stop = stopped();
    if (stop != Stop::failure) {
        int32_t count = -1;
        // Ends the whole bulk copy, even after an early stop, since the committed batches stand.
        // After a failure this is skipped and the destructor cancels instead.
        if (blk_done(desc_, CS_BLK_ALL, &count) != BLK_SUCCEED) {
            reportServerErrors();
            say("the end of the copy failed");
            setStop(Stop::failure);
        } else {
            initialised_ = false;
        }
    }
    // Buffered output may fail to reach the disk only when the file is closed, so the result
    // matters even if every reject call succeeded.
    if (!errors_.close()) {
        say("cannot write the error file " + options_.errorFile);
        setStop(Stop::failure);
    }
    // Read again because the two steps above may have turned the outcome into a failure.
    stop = stopped();
    progress_.clear();
    std::string committed = std::to_string(counts_.copied) + " rows in " +
                            std::to_string(counts_.batches) + " committed batches are in the table";
    if (counts_.copied > 0)
        committed += " (up to line " + std::to_string(lastLineCommitted_) + ")";
    switch (stop) {
    case Stop::errorLimit:
        say("stopped: more than " + std::to_string(options_.maxErrors) +
            " rows were rejected; rows after line " + std::to_string(lastLineRead_) +
            " were not read. " + committed);
        break;
    case Stop::interrupt:
        say("interrupted: rows after line " + std::to_string(lastLineRead_) + " were not read. " +
            committed);
        break;
    case Stop::badInput:
    case Stop::failure: say(committed); break;
    case Stop::none: break;
    }
    if (!options_.quiet)
        std::fprintf(stderr, "%s\n", progress_.summary(counts_, true).c_str());
    // Any early stop gives 2, even if every row sent was committed; 1 is kept for a load that
    // reached its end with rejected rows.
    if (stop != Stop::none)
        return 2;
    return counts_.rejected > 0 ? 1 : 0;
}

Loader::~Loader() {
    // What is left to end may be on a connection that failed: quietly.
    session_.quietClientMessages(true);
    // The descriptor is dropped here, before the session member is destroyed and closes the
    // connection it works on.
    if (desc_) {
        if (initialised_)
            blk_done(desc_, CS_BLK_CANCEL, nullptr);
        blk_drop(desc_);
    }
    // Leaves standard input, which is 0, open, and skips the -1 of a file that was never opened.
    if (fd_ > 0)
        ::close(fd_);
}

} // namespace

int runLoad(const KcopyOptions& options) {
    Loader loader(options);
    return loader.run();
}

} // namespace kcopy
