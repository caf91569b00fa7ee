// The bulk row image: how one table row travels in a bulk stream. Copy-in
// builds it in the client from the table's column offsets; the server reads
// it back with the same module, so the two ends never disagree.
//
// A row image is a 16-bit length L followed by L bytes:
//   byte 0            the number of variable columns present (the highest
//                     variable column number that received data);
//   fixed part        fixed-length columns at their offsets, up to minlen
//                     (unused bytes are zero);
//   at minlen         when variable columns are present: the 16-bit row
//                     length L, then from minlen + 2 the variable values in
//                     variable-column order, then the adjust table, then the
//                     offset table. Without variable columns L is minlen.
// Offset table: for variable columns 1..n the low byte of the offset where
// the value starts, and one more entry for the end of the last value, stored
// last column first (the end entry first in memory, column 1 last). A
// column without data starts where the next data starts.
// Adjust table: each time the start of a variable value reaches 256, 512,
// ..., the number of the variable column where that happened; stored latest
// first, preceded by one byte holding n + 1.
// 16-bit fields are in the client's byte order.
#ifndef KES_BULK_ROWIMAGE_H
#define KES_BULK_ROWIMAGE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bulk {

// Server type codes that decide how a column is placed in the row.
enum BlkServerType : uint8_t {
    blkImage = 34,
    blkText = 35,
    blkVarBinary = 37,
    blkIntN = 38,
    blkVarChar = 39,
    blkBinary = 45,
    blkChar = 47,
    blkTinyInt = 48,
    blkBit = 50,
    blkSmallInt = 52,
    blkInt = 56,
    blkSmallDateTime = 58,
    blkReal = 59,
    blkMoney = 60,
    blkDateTime = 61,
    blkFloat = 62,
    blkSensitivity = 103,
    blkBoundary = 104,
    blkDecimal = 106,
    blkNumeric = 108,
    blkFloatN = 109,
    blkMoneyN = 110,
    blkDateTimeN = 111,
    blkSmallMoney = 122
};

// Column status bits.
enum : uint8_t {
    blkStatusBitMask = 0x07,   // the bit position of a bit column
    blkStatusNullable = 0x08,
    blkStatusIdentity = 0x80
};

// The bytes of a text or image placeholder in the row.
constexpr int32_t blkTextPlaceholder = 16;
// The largest row image that the library builds.
constexpr int32_t blkRowBufferSize = 1964;

// Where and how a column lives in the row.
struct BlkColumnLayout {
    uint8_t serverType = 0;
    uint8_t status = 0;
    int16_t offset = 0; // >= 0: fixed, at this offset; < 0: variable column number -offset
    int32_t length = 0;

    bool isVariable() const { return offset < 0; }
    int variableNumber() const { return -offset; }
};

// Whether a server type is laid out as a fixed value (at the column offset)
// when its column has a fixed offset.
bool blkIsTextType(uint8_t serverType);
bool blkIsLabelType(uint8_t serverType);

enum class BlkPlaceResult {
    placed,
    tooLong,     // a value longer than the column
    wrongLength, // a nullable number or date of neither 0 nor the column's length
    badLayout    // a fixed column outside the fixed part, or a variable number out of range
};

// The header sent before the bytes of every text, image or label value of a
// row: two zero bytes and the server type; for text and image then the low
// byte of the column's offset, the 16-bit offset of the placeholder in the
// row image and the 32-bit total length (10 bytes); for labels the 16-bit
// placeholder offset and a one-byte length (6 bytes). Multi-byte fields are
// in the client's byte order.
struct BlkTextHeader {
    uint8_t serverType = 0;
    uint8_t offsetLow = 0;
    int32_t placeholderOffset = 0;
    int64_t total = 0;
};
constexpr int32_t blkTextHeaderSize = 10;
constexpr int32_t blkLabelHeaderSize = 6;

// Reverses, in place, the byte order of a number or date value of a column
// of `serverType` (a money or date value part by part: its two halves);
// other values and lengths that do not fit the type stay as they are. A
// client whose declared byte order is not the host's sends its numbers so.
void blkSwapNumberOrder(uint8_t serverType, uint8_t* value, int32_t length);

// The host's byte order.
constexpr bool blkHostIsBigEndian()
{
    return __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
}

// Writes a header into `out` (at least blkTextHeaderSize bytes) and answers
// its size.
int32_t blkPutTextHeader(const BlkTextHeader& header, uint8_t* out, bool bigEndian = false);

// Reads a header from the stream's next bytes: answers its size, 0 when
// `available` bytes do not yet hold all of it, -1 when the bytes are not a
// header (the server must then refuse the stream).
int32_t blkReadTextHeader(const uint8_t* bytes, size_t available, BlkTextHeader& header,
                          bool bigEndian = false);

// Builds one row image in a caller's buffer. The same builder is reused for
// every row; it keeps pointers to variable values until finish(), so they
// must stay valid until then.
class BlkRowBuilder {
public:
    // capacity: the bytes of `buffer` (the 2-byte length prefix included).
    BlkRowBuilder(uint8_t* buffer, int32_t capacity);

    // Starts a row of a table whose fixed part is minlen bytes and which has
    // `variableColumns` variable columns. False when minlen does not fit.
    bool begin(int32_t minlen, int32_t variableColumns);

    // Places a column's value by its server type. `value` null or length 0
    // leaves a variable column without data and a fixed one zero.
    BlkPlaceResult place(const BlkColumnLayout& column, const void* value, int32_t length);

    // Raw forms, for callers that have already shaped the value.
    BlkPlaceResult putFixed(int32_t offset, const void* value, int32_t length);
    void putBit(int32_t offset, int bit, bool set);
    BlkPlaceResult putVariable(int variableNumber, const void* value, int32_t length);

    // Lays out the variable part and the tables and writes the lengths.
    // Answers L (the row's length without its prefix), or -1 when the row
    // is longer than maxlen or than the buffer.
    int32_t finish(int32_t maxlen, bool bigEndian = false);

    // After finish(): where a variable column's value starts in the row
    // image (offset from byte 0 of the row, after the prefix), -1 for a
    // column beyond the ones present.
    int32_t variableOffset(int variableNumber) const;

    // The bytes to send: the prefix and the row (L + 2 bytes).
    const uint8_t* data() const { return buffer_; }
    int32_t size() const { return length_ + 2; }

private:
    struct Piece {
        const void* value = nullptr;
        int32_t length = 0;
    };
    uint8_t* buffer_;
    int32_t capacity_;
    int32_t minlen_ = 0;
    int32_t length_ = 0;
    std::vector<Piece> pieces_;      // by variable number - 1
    std::vector<int32_t> offsets_;   // after finish(): starts by variable number - 1
    int present_ = 0;
};

// Reads a row image (without its 2-byte prefix) as the server receives it.
// Every offset is checked against the row's bytes; a malformed row is
// refused rather than read past its end.
class BlkRowReader {
public:
    // False when the row is malformed.
    bool open(const uint8_t* row, int32_t length, int32_t minlen, bool bigEndian = false);

    // The number of variable columns present.
    int variablesPresent() const { return present_; }

    // A fixed column's bytes (null when it lies outside the fixed part).
    const uint8_t* fixed(int32_t offset, int32_t length) const;
    bool bit(int32_t offset, int bit) const;

    // A variable column's value; length 0 (and data null) when it has no
    // data or lies beyond the columns present.
    void variable(int variableNumber, const uint8_t** data, int32_t* length) const;

    // Where a variable column's value starts in the row (-1 when absent).
    int32_t variableOffset(int variableNumber) const;

private:
    const uint8_t* row_ = nullptr;
    int32_t length_ = 0;
    int32_t minlen_ = 0;
    int present_ = 0;
    std::vector<int32_t> starts_; // n + 1 entries: starts of 1..n and the end
};

} // namespace bulk

#endif
