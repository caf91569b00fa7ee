// The rows of one batch of a load, held in the columns' own datatypes in
// the layout blk_bind takes (fixed-size values side by side, character and
// binary values packed), with each row's line and its text as the file
// held it. A refused batch is sent again from here in halves, and the rows
// the server refuses go to the error file as they were read.
#ifndef KES_TOOLS_KCOPY_ROWBATCH_H
#define KES_TOOLS_KCOPY_ROWBATCH_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bulk/bulkcp.h"
#include "tools/kcopy/valuetext.h"

namespace kcopy {

class RowBatch {
public:
    // One table column that the batch binds (by its number, from 1).
    void addColumn(int32_t tableColumn, const ColumnInfo& info);
    size_t columnCount() const { return columns_.size(); }
    const ColumnInfo& column(size_t k) const { return columns_[k].info; }

    // Starts a row; every column then gets exactly one value, and the row is
    // kept, or taken back with dropRow.
    void beginRow(int64_t line, std::string_view raw);
    void putNull(size_t k);
    void putValue(size_t k, const void* bytes, int32_t length);
    // A fixed-size value is written in place: the caller fills
    // fixedValueSize bytes at the pointer and then gives its length.
    uint8_t* fixedSlot(size_t k);
    void setFixedLength(size_t k, int32_t length);
    void dropRow();

    size_t rows() const { return lines_.size(); }
    int64_t line(size_t row) const { return lines_[row]; }
    std::string_view raw(size_t row) const;
    void clear();

    // Binds rows [first, first + count) to the descriptor.
    bool bind(BlkDesc* desc, size_t first, int32_t count);

private:
    struct Column {
        int32_t tableColumn = 0;
        ColumnInfo info;
        int32_t fixedSize = 0;        // 0 for packed columns
        // Packed columns: the values, end to end. Fixed-size columns: room
        // that only grows, of which `used` bytes hold values.
        std::vector<uint8_t> data;
        size_t used = 0;
        std::vector<int32_t> lengths;
        std::vector<size_t> offsets;  // packed columns: where each row's value starts
        ClientDataFormat format{};
    };
    std::vector<Column> columns_;
    std::vector<int64_t> lines_;
    std::string rawText_;
    std::vector<size_t> rawOffsets_;  // rows() + 1 entries once a row is begun
};

} // namespace kcopy

#endif
