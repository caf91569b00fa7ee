// kcopy's binary form: a table's rows with every value in its client
// datatype's own layout, so that a copy between servers loses nothing
// (docs/kcopy.md describes it byte by byte). All numbers little-endian.
//
//   header   "KCOPYBN1", u16 column count, then per column: u8 datatype,
//            u8 flags (1 nullable), u8 precision, u8 scale, i32 length,
//            u16 name length, the name
//   row      u8 'R', then per column i32 value length (-1 NULL) and bytes
//   end      u8 'E', u64 number of rows
//
// Values: integers, floats, bit as their bytes; datetime i32 days since
// 1900-01-01 and u32 1/300 seconds; smalldatetime u16 days, u16 minutes;
// money i32 high and u32 low of units of 1/10000; smallmoney i32 units;
// numeric and decimal precision, scale, sign and base-256 magnitude (the
// bound form); character, text, binary and image values as their bytes.
#ifndef KES_TOOLS_KCOPY_BINARYFORM_H
#define KES_TOOLS_KCOPY_BINARYFORM_H

#include <string>
#include <vector>

#include "tools/kcopy/rowinput.h"

namespace kcopy {

// Turns a value between the host's layout and the file's little-endian
// order, in place (nothing to do on a little-endian host).
void swapToFileOrder(int32_t datatype, char* bytes, size_t length);

// Reads a file of the binary form; records carry each value's bytes and
// whether it is NULL. The header is read by the first next().
class BinaryInput : public RowInput {
public:
    explicit BinaryInput(int fd);
    RecordReader::Got next(Record& record) override;
    const std::string& error() const override { return error_; }
    int64_t bytesRead() const override { return consumed_; }
    const std::vector<ColumnInfo>* valueColumns() const override { return &columns_; }

private:
    bool need(size_t bytes);  // at least `bytes` bytes from pos_; false at the end
    bool readHeader();

    int fd_;
    std::vector<char> buffer_;
    size_t pos_ = 0, size_ = 0;
    bool eof_ = false, headerRead_ = false, ended_ = false;
    int64_t rows_ = 0, consumed_ = 0;
    std::vector<ColumnInfo> columns_;
    std::string error_;
};

// Writes the binary form into a string that the caller flushes.
class BinaryOutput {
public:
    void header(const std::vector<ColumnInfo>& columns, std::string& out);
    void beginRow(std::string& out) { out += 'R'; }
    void value(const void* bytes, int32_t length, std::string& out);
    void null(std::string& out);
    void end(int64_t rows, std::string& out);
};

} // namespace kcopy

#endif
