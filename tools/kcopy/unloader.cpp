/*
 * Copies a table or the rows of a query from the server to a file or to standard output, as
 * delimited text, CSV or the tool's binary form. A table is read through a bulk copy-out
 * descriptor and a query through a client command; both fill the same bound column arrays, so the
 * writing code does not care which is in use. The steps must go in order: open the output and the
 * session, describe the columns, bind them, then fetch and write until the rows end. Output
 * gathers in a buffer that is written out when full and once more at the end.
 */
#include "tools/kcopy/unloader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "bulk/bulkcp.h"
#include "tools/kcopy/binaryform.h"
#include "tools/kcopy/charsetconversion.h"
#include "tools/kcopy/interrupt.h"
#include "tools/kcopy/kcopysession.h"
#include "tools/kcopy/progress.h"
#include "tools/kcopy/recordwriter.h"
#include "tools/kcopy/valuetext.h"

namespace kcopy {

namespace {

// Memory per column is this count times the column's size: a char column of 200 bytes takes
// 200,000 bytes.
constexpr int32_t kRowsPerFetch = 1000;
// A text or image value is read whole into a buffer of this size; a longer
// one fails the unload rather than being cut.
constexpr int32_t kLongValueBytes = 16 << 20;

// One result column bound to an array of rows.
struct BoundColumn {
    ColumnInfo info;
    ClientDataFormat format{};
    // Values lie end to end at a fixed step: row r starts at r * format.maxLength, however short
    // the value in it is.
    std::vector<uint8_t> values;
    std::vector<int32_t> lengths;
    // An indicator of -1 means null. The value -2 is put in before each fetch and marks a row that
    // the fetch did not fill.
    std::vector<int16_t> indicators;
};

// Holds the state of one unload. Once openRows has succeeded exactly one of desc_ and cmd_ is set,
// and describeColumn, bindColumns, fetch and run choose their calls by whether desc_ is null. The
// destructor releases what was acquired, so the methods can return early at any failure.
class Unloader {
public:
    explicit Unloader(const KcopyOptions& options)
        : options_(options), progress_(!options.quiet && stderrIsTerminal(), 0) {}
    ~Unloader();
    int run();

private:
    bool start();
    bool openRows();
    bool describe(int32_t count);
    bool bindColumns();
    bool writeRows(int32_t rows);
    bool flush(bool all);
    bool runCommand(const std::string& text);
    void say(const std::string& text);
    void reportServerErrors();
    int32_t describeColumn(int32_t k, ClientDataFormat& f);
    int32_t fetch(int32_t& rows);

    // Kept by reference, so the options must outlive the unloader.
    const KcopyOptions& options_;
    KcopySession session_;
    BlkDesc* desc_ = nullptr;     // the table's copy-out
    ClientCommand* cmd_ = nullptr; // a query's command
    // True from a successful blk_init until blk_done has completed the copy. If it is still true
    // at the end, the destructor cancels the transfer.
    bool transferOpen_ = false;
    int fd_ = -1;
    // After bindColumns the client library writes into these arrays by address, so they must not
    // be resized while rows are being fetched.
    std::vector<BoundColumn> columns_;
    std::unique_ptr<RecordWriter> writer_;
    BinaryOutput binary_;
    // Binary output that has not reached the file yet; the text forms gather in writer_ instead.
    std::string binaryOut_;
    CharsetConversion charset_;
    Progress progress_;
    CopyCounts counts_;
    std::string text_;
};

void Unloader::say(const std::string& text) {
    progress_.say("kcopy: " + text);
}

// Takes the errors out of the session and shows them. Callers do this before their own message, so
// the server's reason comes first.
void Unloader::reportServerErrors() {
    for (const ServerError& e : session_.takeErrors())
        say("server message " + std::to_string(e.number) + ": " + e.text);
}

// Runs a batch of the tool's own and reads its results.
bool Unloader::runCommand(const std::string& text) {
    // The results are read in turn because a batch can be sent successfully and still fail on the
    // server, which shows up as a VC_CMD_FAIL result.
    ClientCommand* cmd = nullptr;
    if (ct_cmd_alloc(session_.connection(), &cmd) != VC_SUCCEED)
        return false;
    bool ok = ct_command(cmd, VC_LANG_CMD, text.c_str(), VC_NULLTERM, VC_UNUSED) == VC_SUCCEED &&
              ct_send(cmd) == VC_SUCCEED;
    int32_t type = 0, r;
    while (ok && (r = ct_results(cmd, &type)) == VC_SUCCEED)
        if (type == VC_CMD_FAIL)
            ok = false;
    ct_cmd_drop(cmd);
    return ok;
}

// The output is opened before the session, so a path that cannot be created is reported without
// connecting to the server.
bool Unloader::start() {
    std::string error;
    if (options_.file == "-") {
        // Descriptor 1 is standard output, which the destructor leaves open.
        fd_ = 1;
    } else {
        fd_ = ::open(options_.file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd_ < 0) {
            say("cannot create " + options_.file + ": " + std::strerror(errno));
            return false;
        }
    }
    // Binary values are written as they come from the server, so that form needs no conversion.
    if (options_.form != FileForm::binary &&
        !charset_.open(options_.serverCharset, options_.fileCharset, error)) {
        say(error);
        return false;
    }
    TextForm form{options_.form == FileForm::csv, options_.fieldTerminator, options_.rowTerminator};
    writer_ = std::make_unique<RecordWriter>(fd_, form, options_.nullText);
    if (!session_.open(options_))
        return false;
    // Text and image values whole, not cut at the default 32 KiB.
    if (!runCommand("set textsize 2147483647")) {
        reportServerErrors();
        say("cannot set the text size for long values");
        return false;
    }
    return openRows();
}

bool Unloader::openRows() {
    int32_t count = 0;
    if (options_.query.empty()) {
        if (blk_alloc(session_.connection(), BLK_VERSION_112, &desc_) != BLK_SUCCEED) {
            // Left null so that the destructor does not drop a descriptor that was never
            // allocated.
            desc_ = nullptr;
            say("cannot start bulk copy on the connection");
            return false;
        }
        if (blk_init(desc_, BLK_OUT, options_.table.c_str(), VC_NULLTERM) != BLK_SUCCEED) {
            reportServerErrors();
            say("cannot copy out of " + options_.table);
            return false;
        }
        transferOpen_ = true;
        // Copy-out has no column count of its own: a column past the last is
        // refused, quietly here.
        session_.quietClientMessages(true);
        ClientDataFormat f{};
        // Columns are numbered from 1. For a table of three, the calls for 1 to 3 succeed and the
        // one for 4 is refused, leaving count at 3. The bound of 4096 ends the loop in any case.
        while (count < 4096 && blk_describe(desc_, count + 1, &f) == BLK_SUCCEED)
            ++count;
        session_.quietClientMessages(false);
    } else {
        if (ct_cmd_alloc(session_.connection(), &cmd_) != VC_SUCCEED) {
            cmd_ = nullptr;
            return false;
        }
        if (ct_command(cmd_, VC_LANG_CMD, options_.query.c_str(), VC_NULLTERM, VC_UNUSED) != VC_SUCCEED ||
            ct_send(cmd_) != VC_SUCCEED) {
            say("cannot send the query");
            return false;
        }
        int32_t type = 0, r;
        bool failed = false;
        // Results before the first row result are passed over, with a failure among them
        // remembered for the message. Rows are taken from that first row result; what follows it
        // is cancelled in the destructor.
        while ((r = ct_results(cmd_, &type)) == VC_SUCCEED && type != VC_ROW_RESULT)
            failed = failed || type == VC_CMD_FAIL;
        if (r != VC_SUCCEED) {
            reportServerErrors();
            say(failed ? "the query failed" : "the query returns no rows");
            return false;
        }
        ct_res_info(cmd_, VC_NUM_ITEMS, &count, sizeof count, nullptr);
    }
    return count > 0 && describe(count) && bindColumns();
}

int32_t Unloader::describeColumn(int32_t k, ClientDataFormat& f) {
    return desc_ ? blk_describe(desc_, k, &f) : ct_describe(cmd_, k, &f);
}

bool Unloader::describe(int32_t count) {
    for (int32_t k = 1; k <= count; ++k) {
        ClientDataFormat f{};
        if (describeColumn(k, f) != VC_SUCCEED)
            return false;
        BoundColumn c;
        // The reported length is held between 0 and VC_MAX_NAME, so a length outside that range
        // cannot make the copy read past the name.
        c.info.name.assign(f.name, size_t(std::max(0, std::min(f.nameLength, int32_t(VC_MAX_NAME)))));
        // The varying types are bound as their plain counterparts, so later code has one character
        // and one binary type to handle. The real length of each value still comes from the
        // lengths array.
        c.info.datatype = f.datatype == VC_VARCHAR_TYPE ? VC_CHAR_TYPE
                          : f.datatype == VC_VARBINARY_TYPE ? VC_BINARY_TYPE : f.datatype;
        c.info.maxLength = f.maxLength;
        c.info.precision = f.precision;
        c.info.scale = f.scale;
        c.info.nullable = (f.status & VC_STATUS_NULLABLE) != 0;
        columns_.push_back(std::move(c));
    }
    return true;
}

bool Unloader::bindColumns() {
    bool longValues = false;
    for (const BoundColumn& c : columns_)
        longValues = longValues || c.info.datatype == VC_TEXT_TYPE || c.info.datatype == VC_IMAGE_TYPE;
    // A long value takes a large buffer: such rows come one at a time.
    int32_t rows = longValues ? 1 : kRowsPerFetch;
    for (size_t k = 0; k < columns_.size(); ++k) {
        BoundColumn& c = columns_[k];
        int32_t size = fixedValueSize(c.info.datatype);
        // A size of 0 marks a type without a fixed size. Its buffer is then the long value size or
        // the column's own maximum, and at least 1 byte so that a column with maximum 0 still has
        // something to bind.
        if (size == 0)
            size = c.info.datatype == VC_TEXT_TYPE || c.info.datatype == VC_IMAGE_TYPE
                       ? kLongValueBytes : std::max(1, c.info.maxLength);
        c.format.datatype = c.info.datatype;
        c.format.maxLength = size;
        c.format.precision = c.info.precision;
        c.format.scale = c.info.scale;
        c.format.count = rows;
        c.values.resize(size_t(size) * size_t(rows));
        c.lengths.resize(size_t(rows));
        c.indicators.resize(size_t(rows));
        int32_t r = desc_ ? blk_bind(desc_, int32_t(k + 1), &c.format, c.values.data(), c.lengths.data(),
                                     c.indicators.data())
                          : ct_bind(cmd_, int32_t(k + 1), &c.format, c.values.data(), c.lengths.data(),
                                    c.indicators.data());
        if (r != VC_SUCCEED) {
            say("cannot read the column " + c.info.name + " (" + typeName(c.info.datatype) + ")");
            return false;
        }
    }
    // The header has to enter the buffer before any row. The binary one describes the columns, and
    // the text one is an ordinary record of their names, so a name the writer cannot represent
    // fails the unload.
    if (options_.form == FileForm::binary) {
        std::vector<ColumnInfo> infos;
        for (const BoundColumn& c : columns_)
            infos.push_back(c.info);
        binary_.header(infos, binaryOut_);
    } else if (options_.header) {
        for (const BoundColumn& c : columns_)
            if (!writer_->field(c.info.name)) {
                say(writer_->error());
                return false;
            }
        writer_->endRecord();
    }
    return true;
}

int32_t Unloader::fetch(int32_t& rows) {
    // Stays 0 for copy-out, where run works out the count from the indicators; ct_fetch sets it
    // for a query.
    rows = 0;
    if (desc_) {
        int32_t r = blk_rowxfer(desc_);
        // blk_rowxfer counts the rows it fetched into the descriptor; the
        // indicators tell how many of the array were filled.
        return r;
    }
    return ct_fetch(cmd_, VC_UNUSED, VC_UNUSED, VC_UNUSED, &rows);
}

// Writes the first rows entries of the bound arrays, one record each. A row is counted once it is
// complete, so while it is being written its number is counts_.copied + 1, as the messages have
// it.
bool Unloader::writeRows(int32_t rows) {
    for (int32_t r = 0; r < rows; ++r) {
        if (options_.form == FileForm::binary) {
            binary_.beginRow(binaryOut_);
            for (BoundColumn& c : columns_) {
                if (c.indicators[size_t(r)] == -1) {
                    binary_.null(binaryOut_);
                    continue;
                }
                char* value = reinterpret_cast<char*>(c.values.data()) + size_t(r) * size_t(c.format.maxLength);
                int32_t length = c.lengths[size_t(r)];
                // The bytes are swapped in place in the bound array. That does no harm, because
                // each row is visited once and the next fetch overwrites it.
                swapToFileOrder(c.info.datatype, value, size_t(length));
                binary_.value(value, length, binaryOut_);
            }
        } else {
            for (BoundColumn& c : columns_) {
                if (c.indicators[size_t(r)] == -1) {
                    writer_->nullField();
                    continue;
                }
                const uint8_t* value = c.values.data() + size_t(r) * size_t(c.format.maxLength);
                text_.clear();
                formatValue(c.info, value, c.lengths[size_t(r)], text_);
                // Starts as a view of text_ and is pointed elsewhere only by a conversion. Numbers
                // and dates skip the conversion. The next column reuses text_, so the view is good
                // for this field alone.
                std::string_view converted = text_;
                if (isCharacterType(c.info.datatype) && !charset_.convert(text_, converted)) {
                    say("row " + std::to_string(counts_.copied + 1) + ", column " + c.info.name +
                        ": a character has no place in the character set " + options_.fileCharset);
                    return false;
                }
                if (!writer_->field(converted)) {
                    say("row " + std::to_string(counts_.copied + 1) + ", column " + c.info.name + ": " +
                        writer_->error());
                    return false;
                }
            }
            writer_->endRecord();
        }
        ++counts_.copied;
        progress_.row(counts_.copied, 0);
    }
    return flush(false);
}

// With all false, output is written only when enough has gathered, which saves a system call per
// row; with all true, whatever is left goes out.
bool Unloader::flush(bool all) {
    if (options_.form != FileForm::binary) {
        if (all ? writer_->flush() : writer_->flushIfFull())
            return true;
        say(writer_->error());
        return false;
    }
    if (!all && binaryOut_.size() < (1u << 20))
        return true;
    std::string error;
    if (!writeAll(fd_, binaryOut_, error)) {
        say(error);
        return false;
    }
    // Cleared after the write has succeeded, so the same bytes are not written twice.
    binaryOut_.clear();
    return true;
}

// Returns 0 for a complete unload and 2 for a failure or an interrupt. If start fails there is no
// summary, since no row was read.
int Unloader::run() {
    watchInterrupts();
    if (!start())
        return 2;
    bool failed = false, stopped = false;
    progress_.restart();
    for (;;) {
        // Looked at between fetches, so an interrupt lets the array in hand be written and the
        // output ends at a whole row.
        if (interrupted()) {
            stopped = true;
            break;
        }
        for (BoundColumn& c : columns_)
            std::fill(c.indicators.begin(), c.indicators.end(), int16_t(-2));
        int32_t rows = 0;
        int32_t r = fetch(rows);
        if (r == VC_END_DATA)
            break;
        if (r == VC_ROW_FAIL) {
            reportServerErrors();
            say("a value after row " + std::to_string(counts_.copied) +
                " is longer than kcopy reads (16 MiB for text and image)");
            failed = true;
            break;
        }
        if (r != VC_SUCCEED) {
            reportServerErrors();
            say("reading the rows failed after row " + std::to_string(counts_.copied));
            failed = true;
            break;
        }
        if (desc_) {
            // Copy-out fills the array from the front: the rows fetched are
            // those whose indicator the fetch set.
            rows = 0;
            // The first column is enough, since a fetched row sets the indicator of each column.
            // If a fetch fills 500 of 1000 rows, index 500 still holds -2 and rows becomes 500.
            while (rows < columns_[0].format.count && columns_[0].indicators[size_t(rows)] != -2)
                ++rows;
        }
        if (!writeRows(rows)) {
            failed = true;
            break;
        }
    }
    // Completes the copy-out only when the rows were read to their end. After a failure or an
    // interrupt transferOpen_ stays true and the destructor cancels instead.
    if (!failed && !stopped && desc_) {
        int32_t count = -1;
        if (blk_done(desc_, CS_BLK_ALL, &count) != BLK_SUCCEED) {
            reportServerErrors();
            failed = true;
        } else {
            transferOpen_ = false;
        }
    }
    // An interrupt still writes out the rows gathered so far, but a binary file then gets no end
    // mark with the row count, so it differs from a complete one.
    if (!failed) {
        if (options_.form == FileForm::binary && !stopped)
            binary_.end(counts_.copied, binaryOut_);
        failed = !flush(true);
    }
    progress_.clear();
    if (stopped)
        say("interrupted: " + std::to_string(counts_.copied) + " rows were written");
    else if (failed)
        say(std::to_string(counts_.copied) + " rows were written before the failure");
    if (!options_.quiet)
        std::fprintf(stderr, "%s\n", progress_.summary(counts_, false).c_str());
    return failed || stopped ? 2 : 0;
}

// The body runs before session_ is destroyed, so the connection is still there for these calls.
// Client messages are silenced first, as cancelling would otherwise add noise after the real
// error.
Unloader::~Unloader() {
    session_.quietClientMessages(true);
    if (desc_) {
        if (transferOpen_)
            blk_done(desc_, CS_BLK_CANCEL, nullptr);
        blk_drop(desc_);
    }
    if (cmd_) {
        // Discards results that were not read, which must happen before the command can be
        // dropped.
        ct_cancel(nullptr, cmd_, VC_CANCEL_ALL);
        ct_cmd_drop(cmd_);
    }
    if (fd_ > 1)
        ::close(fd_);
}

} // namespace

int runUnload(const KcopyOptions& options) {
    // The unloader is local, so its cleanup has run by the time the caller gets the exit code.
    Unloader unloader(options);
    return unloader.run();
}

} // namespace kcopy
