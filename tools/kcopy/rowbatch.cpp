/*
 * Collects rows column by column, so that a range of them can be bound again without being read or
 * converted again. beginRow records where the row's text and its packed values start, the put
 * calls add one length to a column, and dropRow cuts everything back to the row before. bind then
 * passes pointers into these vectors.
 */
#include "tools/kcopy/rowbatch.h"

#include <algorithm>
#include <cstring>

namespace kcopy {

void RowBatch::addColumn(int32_t tableColumn, const ColumnInfo& info) {
    Column c;
    c.tableColumn = tableColumn;
    c.info = info;
    c.fixedSize = fixedValueSize(info.datatype);
    c.format.datatype = info.datatype;
    c.format.maxLength = c.fixedSize > 0 ? c.fixedSize : info.maxLength;
    c.format.precision = info.precision;
    c.format.scale = info.scale;
    columns_.push_back(std::move(c));
}

void RowBatch::beginRow(int64_t line, std::string_view raw) {
    if (rawOffsets_.empty())
        rawOffsets_.push_back(0);
    lines_.push_back(line);
    rawText_.append(raw);
    rawOffsets_.push_back(rawText_.size());
    for (Column& c : columns_)
        if (c.fixedSize == 0)
            c.offsets.push_back(c.data.size());
}

void RowBatch::putNull(size_t k) {
    Column& c = columns_[k];
    // A NULL takes a slot as well, so that row r of a fixed-size column stays at r * fixedSize.
    if (c.fixedSize > 0)
        std::memset(fixedSlot(k), 0, size_t(c.fixedSize));
    c.lengths.push_back(0);
}

void RowBatch::putValue(size_t k, const void* bytes, int32_t length) {
    Column& c = columns_[k];
    const uint8_t* b = static_cast<const uint8_t*>(bytes);
    c.data.insert(c.data.end(), b, b + length);
    c.lengths.push_back(length);
}

uint8_t* RowBatch::fixedSlot(size_t k) {
    Column& c = columns_[k];
    size_t at = c.used;
    c.used += size_t(c.fixedSize);
    // Growing may move the data, so a slot's pointer is good until the column's next slot is asked
    // for.
    if (c.data.size() < c.used)
        c.data.resize(std::max(c.used, c.data.size() * 2));
    return c.data.data() + at;
}

void RowBatch::setFixedLength(size_t k, int32_t length) { columns_[k].lengths.push_back(length); }

void RowBatch::dropRow() {
    size_t keep = lines_.size() - 1;
    lines_.pop_back();
    rawOffsets_.pop_back();
    rawText_.resize(rawOffsets_.back());
    for (Column& c : columns_) {
        // The row may be dropped halfway, when some columns have its length and others do not;
        // resize brings both to the same count.
        c.lengths.resize(keep);
        if (c.fixedSize > 0) {
            c.used = keep * size_t(c.fixedSize);
        } else {
            c.data.resize(c.offsets[keep]);
            c.offsets.resize(keep);
        }
    }
}

std::string_view RowBatch::raw(size_t row) const {
    return std::string_view(rawText_).substr(rawOffsets_[row], rawOffsets_[row + 1] - rawOffsets_[row]);
}

void RowBatch::clear() {
    lines_.clear();
    rawText_.clear();
    rawOffsets_.clear();
    for (Column& c : columns_) {
        if (c.fixedSize == 0)
            c.data.clear();
        c.used = 0;
        c.lengths.clear();
        c.offsets.clear();
    }
}

bool RowBatch::bind(BlkDesc* desc, size_t first, int32_t count) {
    static uint8_t nothing = 0; // a buffer for a column whose values are all NULL
    for (Column& c : columns_) {
        c.format.count = count;
        uint8_t* at;
        // With first 500 and a fixed size of 8 the values start at byte 4000.
        if (c.fixedSize > 0)
            at = c.data.data() + first * size_t(c.fixedSize);
        else
            at = c.data.empty() ? &nothing : c.data.data() + c.offsets[first];
        if (blk_bind(desc, c.tableColumn, &c.format, at, c.lengths.data() + first, nullptr) !=
            BLK_SUCCEED)
            return false;
    }
    return true;
}

} // namespace kcopy
