/*
 * Builds and reads the bytes of one table row for a bulk stream, and the small headers that go
 * before text and label values. A builder is driven in the order begin, place for the columns,
 * finish; until finish only the fixed part is written, and variable values are remembered as
 * pointers. finish then lays out those values and the tables that locate them. The reader's open
 * checks the same layout backwards from the row's end and stores absolute starts, on which its
 * other methods rely. Both sides must be given the same minlen and byte order.
 */
#include "bulk/rowimage.h"

#include <algorithm>
#include <cstring>

namespace bulk {

namespace {

const uint8_t zeroPlaceholder[blkTextPlaceholder] = {};

// Keeps the low 16 bits of value. 0x0102 is stored as 01 02 in big-endian order and as 02 01
// otherwise.
void put16(uint8_t* p, int32_t value, bool bigEndian)
{
    auto v = static_cast<uint16_t>(value);
    if (bigEndian) {
        p[0] = static_cast<uint8_t>(v >> 8);
        p[1] = static_cast<uint8_t>(v);
    } else {
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
    }
}

int32_t get16(const uint8_t* p, bool bigEndian)
{
    return bigEndian ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]);
}

// The value without trailing pad bytes, keeping at least one byte.
int32_t trimmedLength(const void* value, int32_t length, uint8_t pad)
{
    const auto* p = static_cast<const uint8_t*>(value);
    while (length > 1 && p[length - 1] == pad)
        --length;
    return length;
}

bool isFixedNumberType(uint8_t type)
{
    switch (type) {
    case blkTinyInt: case blkSmallInt: case blkInt: case blkSmallDateTime: case blkReal:
    case blkMoney: case blkDateTime: case blkFloat: case blkSmallMoney:
        return true;
    default:
        return false;
    }
}

void put32(uint8_t* p, uint32_t v, bool bigEndian)
{
    for (int i = 0; i < 4; ++i)
        p[bigEndian ? 3 - i : i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t get32(const uint8_t* p, bool bigEndian)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(p[bigEndian ? 3 - i : i]) << (8 * i);
    return v;
}

} // namespace

// Swapping is its own inverse, so the same call converts in either direction. An 8-byte money
// value 01 02 03 04 05 06 07 08 becomes 04 03 02 01 08 07 06 05: each half is reversed but stays
// in its place. A 4-byte date is handled as two 2-byte parts.
void blkSwapNumberOrder(uint8_t serverType, uint8_t* value, int32_t length)
{
    auto reverse = [&](int32_t partSize) {
        for (int32_t start = 0; start + partSize <= length; start += partSize)
            std::reverse(value + start, value + start + partSize);
    };
    switch (serverType) {
    case blkIntN: case blkSmallInt: case blkInt: case blkReal: case blkFloat: case blkFloatN:
    case blkSmallMoney:
        if (length == 2 || length == 4 || length == 8)
            reverse(length);
        break;
    case blkMoney: case blkMoneyN: // two 4-byte halves, or one 4-byte smallmoney
        if (length == 8 || length == 4)
            reverse(4);
        break;
    case blkDateTime: case blkSmallDateTime: case blkDateTimeN: // days and time of day
        if (length == 8 || length == 4)
            reverse(length / 2);
        break;
    default: break;
    }
}

int32_t blkPutTextHeader(const BlkTextHeader& header, uint8_t* out, bool bigEndian)
{
    out[0] = 0;
    out[1] = 0;
    out[2] = header.serverType;
    if (blkIsLabelType(header.serverType)) {
        put16(out + 3, header.placeholderOffset, bigEndian);
        // The label header has one byte for the length, so a larger total is written as 255
        // instead of wrapping round.
        out[5] = static_cast<uint8_t>(header.total > 255 ? 255 : header.total);
        return blkLabelHeaderSize;
    }
    out[3] = header.offsetLow;
    put16(out + 4, header.placeholderOffset, bigEndian);
    put32(out + 6, static_cast<uint32_t>(header.total), bigEndian);
    return blkTextHeaderSize;
}

int32_t blkReadTextHeader(const uint8_t* bytes, size_t available, BlkTextHeader& header,
                          bool bigEndian)
{
    // The type in the third byte decides whether 6 or 10 bytes are needed, so nothing can be
    // judged before it has arrived.
    if (available < 3)
        return 0;
    if (bytes[0] != 0 || bytes[1] != 0)
        return -1;
    // Clears what an earlier header left, since a label header does not set offsetLow. The type is
    // filled in even when the answer is 0 for too few bytes, so the fields are complete only after
    // a positive answer.
    header = BlkTextHeader{};
    header.serverType = bytes[2];
    if (blkIsLabelType(header.serverType)) {
        if (available < static_cast<size_t>(blkLabelHeaderSize))
            return 0;
        header.placeholderOffset = get16(bytes + 3, bigEndian);
        header.total = bytes[5];
        return blkLabelHeaderSize;
    }
    if (!blkIsTextType(header.serverType))
        return -1;
    if (available < static_cast<size_t>(blkTextHeaderSize))
        return 0;
    header.offsetLow = bytes[3];
    header.placeholderOffset = get16(bytes + 4, bigEndian);
    header.total = get32(bytes + 6, bigEndian);
    return blkTextHeaderSize;
}

bool blkIsTextType(uint8_t serverType) { return serverType == blkText || serverType == blkImage; }
bool blkIsLabelType(uint8_t serverType)
{
    return serverType == blkSensitivity || serverType == blkBoundary;
}

BlkRowBuilder::BlkRowBuilder(uint8_t* buffer, int32_t capacity)
    : buffer_(buffer), capacity_(capacity)
{
}

bool BlkRowBuilder::begin(int32_t minlen, int32_t variableColumns)
{
    // minlen counts byte 0, which holds the number of variable columns, so it is at least 1. The 2
    // added here and below is the length prefix in front of the row.
    if (minlen < 1 || minlen + 2 > capacity_ || variableColumns < 0 || variableColumns > 255)
        return false;
    minlen_ = minlen;
    length_ = 0;
    present_ = 0;
    // Zeroing the prefix and the whole fixed part lets a null fixed column simply be left alone,
    // and keeps bytes of the previous row out of this one.
    std::memset(buffer_, 0, static_cast<size_t>(minlen) + 2);
    pieces_.assign(static_cast<size_t>(variableColumns), Piece{});
    offsets_.clear();
    return true;
}

BlkPlaceResult BlkRowBuilder::putFixed(int32_t offset, const void* value, int32_t length)
{
    // Offset 0 is refused because finish writes the count of variable columns there.
    if (offset < 1 || length < 0 || offset + length > minlen_)
        return BlkPlaceResult::badLayout;
    if (length > 0 && value != nullptr)
        std::memcpy(buffer_ + 2 + offset, value, static_cast<size_t>(length));
    return BlkPlaceResult::placed;
}

void BlkRowBuilder::putBit(int32_t offset, int bit, bool set)
{
    if (offset < 1 || offset >= minlen_)
        return;
    // Several bit columns can share a byte, so just this column's bit is changed. Bit 3 gives the
    // mask 0x08.
    auto mask = static_cast<uint8_t>(1u << (bit & 7));
    if (set)
        buffer_[2 + offset] |= mask;
    else
        buffer_[2 + offset] &= static_cast<uint8_t>(~mask);
}

BlkPlaceResult BlkRowBuilder::putVariable(int variableNumber, const void* value, int32_t length)
{
    if (variableNumber < 1 || variableNumber > static_cast<int>(pieces_.size()) || length < 0)
        return BlkPlaceResult::badLayout;
    // Only the pointer is stored; finish copies the bytes. A null value or a zero length both
    // become an empty piece, and a second call for the same number replaces the first.
    pieces_[static_cast<size_t>(variableNumber - 1)] =
        Piece{length > 0 ? value : nullptr, value != nullptr ? length : 0};
    return BlkPlaceResult::placed;
}

BlkPlaceResult BlkRowBuilder::place(const BlkColumnLayout& column, const void* value,
                                    int32_t length)
{
    if (value == nullptr || length < 0)
        length = 0;
    uint8_t type = column.serverType;
    const auto* bytes = static_cast<const uint8_t*>(value);

    // The row gets sixteen zero bytes whatever the value is, even null, as the text itself travels
    // behind its own header. The placeholder array is static, so its pointer still holds when
    // finish copies from it.
    if (blkIsTextType(type))
        return column.isVariable()
                   ? putVariable(column.variableNumber(), zeroPlaceholder, blkTextPlaceholder)
                   : BlkPlaceResult::badLayout;

    if (type == blkBit) {
        if (column.isVariable())
            return BlkPlaceResult::badLayout;
        putBit(column.offset, column.status & blkStatusBitMask, length > 0 && bytes[0] != 0);
        return BlkPlaceResult::placed;
    }

    // Handled before the general length check, because the bound form is two bytes longer than the
    // column and would be refused there as too long. A column of 5 bytes needs at least 7 bound
    // bytes, of which bytes 2 to 6 are stored.
    if (type == blkDecimal || type == blkNumeric) {
        // The bound form carries precision and scale in front of the bytes.
        if (length == 0)
            return column.isVariable() ? putVariable(column.variableNumber(), nullptr, 0)
                                       : putFixed(column.offset, nullptr, 0);
        if (length < 2 + column.length)
            return BlkPlaceResult::wrongLength;
        return column.isVariable() ? putVariable(column.variableNumber(), bytes + 2, column.length)
                                   : putFixed(column.offset, bytes + 2, column.length);
    }

    if (length > column.length)
        return BlkPlaceResult::tooLong;

    if (!column.isVariable()) {
        if (type == blkBinary || type == blkChar) {
            BlkPlaceResult r = putFixed(column.offset, value, length);
            // Fills the rest of the column: "ab" in a char(5) gets three blanks. A null char has
            // length 0 and so becomes all blanks, while a null binary stays zero.
            if (r == BlkPlaceResult::placed && length < column.length)
                std::memset(buffer_ + 2 + column.offset + length, type == blkChar ? ' ' : 0,
                            static_cast<size_t>(column.length - length));
            return r;
        }
        if (isFixedNumberType(type) || type == blkIntN || type == blkFloatN ||
            type == blkMoneyN || type == blkDateTimeN) {
            if (length != 0 && length != column.length)
                return BlkPlaceResult::wrongLength;
            return putFixed(column.offset, value, length);
        }
        return putFixed(column.offset, value, length);
    }

    // Variable strings lose their trailing padding, but one byte is kept, since a piece of length
    // 0 would read back as null. Three blanks are therefore sent as one blank.
    switch (type) {
    case blkVarBinary:
    case blkBinary:
        return putVariable(column.variableNumber(), value, length == 0 ? 0 : trimmedLength(value, length, 0));
    case blkVarChar:
    case blkChar:
        return putVariable(column.variableNumber(), value, length == 0 ? 0 : trimmedLength(value, length, ' '));
    case blkIntN:
    case blkFloatN:
    case blkMoneyN:
    case blkDateTimeN:
        if (length != 0 && length != column.length)
            return BlkPlaceResult::wrongLength;
        return putVariable(column.variableNumber(), value, length);
    default:
        if (isFixedNumberType(type) && length != 0 && length != column.length)
            return BlkPlaceResult::wrongLength;
        return putVariable(column.variableNumber(), value, length);
    }
}

int32_t BlkRowBuilder::finish(int32_t maxlen, bool bigEndian)
{
    uint8_t* row = buffer_ + 2;
    present_ = 0;
    // Finds the highest column with data; empty columns after it get no table entries. Lengths 3,
    // 0, 4, 0 give present_ = 3, and the empty column 2 still gets an entry.
    for (size_t i = pieces_.size(); i > 0; --i)
        if (pieces_[i - 1].length > 0) {
            present_ = static_cast<int>(i);
            break;
        }
    offsets_.assign(static_cast<size_t>(present_), 0);
    int32_t length = minlen_;
    if (present_ > 0) {
        int32_t position = minlen_ + 2;
        uint8_t crossings[256];
        int crossingCount = 0;
        for (int i = 1; i <= present_; ++i) {
            const Piece& piece = pieces_[static_cast<size_t>(i - 1)];
            // Runs before the offset is stored, so that a column's start equals its low byte plus
            // 256 times the number of entries not above its own number. It is a loop because one
            // column can pass several limits: with minlen 598 the first value starts at 600 and
            // column 1 is entered twice.
            while (position >= 256 * (crossingCount + 1) && crossingCount < 255)
                crossings[crossingCount++] = static_cast<uint8_t>(i);
            offsets_[static_cast<size_t>(i - 1)] = position;
            // Checked before the copy, so a value that does not fit never reaches the buffer.
            // position counts from byte 0 of the row, hence the 2 for the prefix.
            if (position + piece.length + 2 > capacity_)
                return -1;
            if (piece.length > 0)
                std::memcpy(row + position, piece.value, static_cast<size_t>(piece.length));
            position += piece.length;
        }
        int32_t end = position;
        // The end of the values, the n + 1 byte, the adjust entries, one offset per column and the
        // end entry. With the values ending at 259, one crossing and two columns this is 259 + 1 +
        // 1 + 2 + 1 = 264.
        length = end + 1 + crossingCount + present_ + 1;
        if (length + 2 > capacity_ || length > 0xFFFF)
            return -1;
        uint8_t* p = row + end;
        *p++ = static_cast<uint8_t>(present_ + 1);
        for (int k = crossingCount; k > 0; --k)
            *p++ = crossings[k - 1];
        *p++ = static_cast<uint8_t>(end & 0xFF);
        for (int i = present_; i >= 1; --i)
            *p++ = static_cast<uint8_t>(offsets_[static_cast<size_t>(i - 1)] & 0xFF);
        // The length is repeated inside the row, where the reader compares it with the length it
        // was given.
        put16(row + minlen_, length, bigEndian);
    }
    if (length > maxlen)
        return -1;
    row[0] = static_cast<uint8_t>(present_);
    put16(buffer_, length, bigEndian);
    length_ = length;
    return length;
}

int32_t BlkRowBuilder::variableOffset(int variableNumber) const
{
    if (variableNumber < 1 || variableNumber > present_)
        return -1;
    return offsets_[static_cast<size_t>(variableNumber - 1)];
}

// Keeps a pointer to the row instead of a copy, so the bytes must outlive the reader's use. The
// state is cleared first: after a failed open, fixed answers null and no variable column is
// present.
bool BlkRowReader::open(const uint8_t* row, int32_t length, int32_t minlen, bool bigEndian)
{
    row_ = nullptr;
    present_ = 0;
    starts_.clear();
    if (row == nullptr || minlen < 1 || length < minlen)
        return false;
    int n = row[0];
    if (n == 0) {
        if (length != minlen)
            return false;
        row_ = row;
        length_ = length;
        minlen_ = minlen;
        return true;
    }
    // The smallest row with n variable columns: the length field, the
    // sentinel and n + 1 offset entries.
    if (length < minlen + 2 + 1 + n + 1 || get16(row + minlen, bigEndian) != length)
        return false;
    const uint8_t* offsetTable = row + length - (n + 1); // [end][n]...[1]
    int32_t adjustEnd = length - (n + 1);                // one past the last adjust entry
    int32_t sentinel = adjustEnd - 1;
    // The adjust table's size is not stored, so it is found by walking back from the offset table.
    // Its entries are column numbers from 1 to n, which makes the first n + 1 met the marker; any
    // other byte means a malformed row.
    while (sentinel >= minlen + 2 && row[sentinel] != n + 1) {
        if (row[sentinel] < 1 || row[sentinel] > n)
            return false;
        --sentinel;
    }
    if (sentinel < minlen + 2)
        return false;
    // Adjust entries in memory are latest first; read from the table's end
    // they come earliest first and must not decrease.
    int adjustCount = adjustEnd - sentinel - 1;
    const uint8_t* adjust = row + sentinel + 1;
    for (int k = adjustCount - 1; k > 0; --k)
        if (adjust[k - 1] < adjust[k])
            return false;
    starts_.assign(static_cast<size_t>(n + 1), 0);
    int32_t previous = minlen + 2;
    for (int i = 1; i <= n; ++i) {
        int crossings = 0;
        for (int k = 0; k < adjustCount; ++k)
            if (adjust[k] <= i)
                ++crossings;
        // Rebuilds the full offset from its low byte. With one adjust entry of 2, column 1 has no
        // crossing and keeps its low byte 5, while column 2 has low byte 0 and starts at 256.
        int32_t start = offsetTable[n + 1 - i] + 256 * crossings;
        // Starts may repeat, which marks an empty column, but may not go back or pass the marker.
        // This keeps every length computed in variable from being negative or reaching into the
        // tables.
        if (start < previous || start > sentinel)
            return false;
        starts_[static_cast<size_t>(i - 1)] = start;
        previous = start;
    }
    // The values must fill the space exactly, from just behind the inner length field up to the
    // marker.
    if ((sentinel & 0xFF) != offsetTable[0] || starts_[0] != minlen + 2)
        return false;
    // The end is stored as one more start, so the last column's length is found like the others,
    // by subtracting neighbours.
    starts_[static_cast<size_t>(n)] = sentinel;
    row_ = row;
    length_ = length;
    minlen_ = minlen;
    present_ = n;
    return true;
}

const uint8_t* BlkRowReader::fixed(int32_t offset, int32_t length) const
{
    if (row_ == nullptr || offset < 1 || length < 0 || offset + length > minlen_)
        return nullptr;
    return row_ + offset;
}

bool BlkRowReader::bit(int32_t offset, int bit) const
{
    const uint8_t* p = fixed(offset, 1);
    return p != nullptr && (*p >> (bit & 7) & 1) != 0;
}

void BlkRowReader::variable(int variableNumber, const uint8_t** data, int32_t* length) const
{
    *data = nullptr;
    *length = 0;
    // Also covers a reader whose open failed, as present_ is then 0.
    if (variableNumber < 1 || variableNumber > present_)
        return;
    int32_t start = starts_[static_cast<size_t>(variableNumber - 1)];
    int32_t end = starts_[static_cast<size_t>(variableNumber)];
    if (end > start) {
        *data = row_ + start;
        *length = end - start;
    }
}

int32_t BlkRowReader::variableOffset(int variableNumber) const
{
    if (variableNumber < 1 || variableNumber > present_)
        return -1;
    return starts_[static_cast<size_t>(variableNumber - 1)];
}

} // namespace bulk
