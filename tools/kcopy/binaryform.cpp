/*
 * Reads and writes a table in a binary form. On input, next() parses the header on its first call,
 * then hands out one row per call from a single buffer that need() fills, compacts and grows. An
 * error stays in error_ and makes later calls fail too. On output, the methods append to the
 * caller's string and keep no state, so the caller must keep the order: header, then beginRow with
 * one value or null per column, then end with the true row count.
 */
#include "tools/kcopy/binaryform.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/protocol/values.h"

namespace kcopy {

namespace {

constexpr char kMagic[8] = {'K', 'C', 'O', 'P', 'Y', 'B', 'N', '1'};
constexpr size_t kReadSize = 1u << 20;
// Upper bound for one value, 64 MiB: a damaged length is refused before need() would grow the
// buffer to fit it.
constexpr size_t kMaxValueBytes = 64u << 20;

// Builds the number byte by byte, so it works on hosts of either byte order: 01 02 gives 0x0201,
// which is 513. The cast to uint8_t stops a negative char from spreading its sign into the higher
// bytes.
template <typename T> T readLittle(const char* p) {
    T v = 0;
    for (size_t k = 0; k < sizeof(T); ++k)
        v = T(v | T(T(uint8_t(p[k])) << (8 * k)));
    return v;
}

template <typename T> void putLittle(T v, std::string& out) {
    for (size_t k = 0; k < sizeof(T); ++k)
        out += char(uint8_t(uint64_t(v) >> (8 * k)));
}

} // namespace

void swapToFileOrder(int32_t datatype, char* bytes, size_t length) {
    if (kesproto::hostIsBigEndian())
        kesproto::swapValue(datatype, reinterpret_cast<uint8_t*>(bytes), length);
}

BinaryInput::BinaryInput(int fd) : fd_(fd) { buffer_.resize(kReadSize); }

// Moves the unread bytes to the front and may reallocate the buffer, so pointers into it are void
// after a call; keep offsets from pos_ instead. At the read, pos_ is 0 and fewer than `bytes`
// bytes are held, so there is free room and a result of 0 can only mean the end of the file.
bool BinaryInput::need(size_t bytes) {
    while (size_ - pos_ < bytes) {
        if (eof_)
            return false;
        if (pos_ > 0) {
            std::memmove(buffer_.data(), buffer_.data() + pos_, size_ - pos_);
            size_ -= pos_;
            pos_ = 0;
        }
        if (bytes > buffer_.size())
            buffer_.resize(bytes + kReadSize);
        ssize_t n = ::read(fd_, buffer_.data() + size_, buffer_.size() - size_);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error_ = std::string("cannot read the file: ") + std::strerror(errno);
            return false;
        }
        if (n == 0)
            eof_ = true;
        size_ += size_t(n);
    }
    return true;
}

bool BinaryInput::readHeader() {
    headerRead_ = true;
    // Ten bytes are the eight of kMagic and the two of the column count. If need() met a read
    // error, its message is kept.
    if (!need(10) || std::memcmp(buffer_.data() + pos_, kMagic, 8) != 0) {
        if (error_.empty())
            error_ = "the file is not of kcopy's binary form";
        return false;
    }
    uint16_t count = readLittle<uint16_t>(buffer_.data() + pos_ + 8);
    pos_ += 10;
    for (uint16_t k = 0; k < count; ++k) {
        if (!need(10)) {
            error_ = "the binary form's header is cut short";
            return false;
        }
        const char* p = buffer_.data() + pos_;
        ColumnInfo c;
        c.datatype = uint8_t(p[0]);
        c.nullable = (p[1] & 1) != 0;
        c.precision = uint8_t(p[2]);
        c.scale = uint8_t(p[3]);
        c.maxLength = readLittle<int32_t>(p + 4);
        uint16_t nameLength = readLittle<uint16_t>(p + 8);
        pos_ += 10;
        if (!need(nameLength)) {
            error_ = "the binary form's header is cut short";
            return false;
        }
        c.name.assign(buffer_.data() + pos_, nameLength);
        pos_ += nameLength;
        if (!kesproto::isKnownType(c.datatype)) {
            error_ = "the binary form's column " + c.name + " has an unknown datatype";
            return false;
        }
        columns_.push_back(std::move(c));
    }
    consumed_ = int64_t(pos_);
    return true;
}

RecordReader::Got BinaryInput::next(Record& record) {
    record.fields.clear();
    record.quoted.clear();
    record.nulls.clear();
    record.reason.clear();
    record.raw = {};
    if (!error_.empty())
        return RecordReader::Got::failed;
    if (!headerRead_ && !readHeader())
        return RecordReader::Got::failed;
    if (ended_)
        return RecordReader::Got::end;
    if (!need(1)) {
        if (error_.empty())
            error_ = "the binary file ends without its end mark: it is cut short";
        return RecordReader::Got::failed;
    }
    char mark = buffer_[pos_];
    if (mark == 'E') {
        // Nine bytes: the mark and the 64-bit row count, which shows whether whole rows were lost
        // or added.
        if (!need(9)) {
            error_ = "the binary file's end mark is cut short";
            return RecordReader::Got::failed;
        }
        uint64_t rows = readLittle<uint64_t>(buffer_.data() + pos_ + 1);
        pos_ += 9;
        ended_ = true;
        consumed_ += 9;
        if (int64_t(rows) != rows_) {
            error_ = "the binary file says it holds " + std::to_string(rows) + " rows, but holds " +
                     std::to_string(rows_);
            return RecordReader::Got::failed;
        }
        return RecordReader::Got::end;
    }
    if (mark != 'R') {
        error_ = "the binary file is damaged after row " + std::to_string(rows_);
        return RecordReader::Got::failed;
    }
    // First the lengths, reading on as needed (which may move the row to the
    // front of the buffer); then the views, valid until the next call.
    size_t at = 1;
    // Each entry is a value's offset from pos_ and its length. For a 4-byte int followed by a
    // NULL, at runs 1, 5, 9, 13, the spans are {5, 4} and {13, -1}, and the row takes 13 bytes.
    std::vector<std::pair<size_t, int32_t>> spans;
    for (size_t k = 0; k < columns_.size(); ++k) {
        if (!need(at + 4))
            break;
        int32_t length = readLittle<int32_t>(buffer_.data() + pos_ + at);
        at += 4;
        if (length < -1 || size_t(std::max(length, 0)) > kMaxValueBytes) {
            error_ = "the binary file is damaged in row " + std::to_string(rows_ + 1);
            return RecordReader::Got::failed;
        }
        if (length > 0 && !need(at + size_t(length)))
            break;
        spans.push_back({at, length});
        at += size_t(std::max(length, 0));
    }
    // Fewer spans than columns means that a need() failed and ended the loop early.
    if (spans.size() != columns_.size()) {
        if (error_.empty())
            error_ = "the binary file is cut short in row " + std::to_string(rows_ + 1);
        return RecordReader::Got::failed;
    }
    char* base = buffer_.data() + pos_;
    for (size_t k = 0; k < spans.size(); ++k) {
        int32_t length = spans[k].second;
        // A NULL and an empty value both give an empty field; only nulls tells them apart.
        record.nulls.push_back(length < 0);
        record.quoted.push_back(false);
        char* value = base + spans[k].first;
        // Swaps inside the buffer, which must happen just once per row; pos_ moves past the row
        // below.
        if (length > 0)
            swapToFileOrder(columns_[k].datatype, value, size_t(length));
        record.fields.emplace_back(value, size_t(std::max(length, 0)));
    }
    ++rows_;
    record.line = rows_;
    pos_ += at;
    consumed_ += int64_t(at);
    return RecordReader::Got::record;
}

void BinaryOutput::header(const std::vector<ColumnInfo>& columns, std::string& out) {
    out.append(kMagic, 8);
    putLittle<uint16_t>(uint16_t(columns.size()), out);
    for (const ColumnInfo& c : columns) {
        out += char(c.datatype);
        out += char(c.nullable ? 1 : 0);
        out += char(c.precision);
        out += char(c.scale);
        putLittle<int32_t>(c.maxLength, out);
        putLittle<uint16_t>(uint16_t(c.name.size()), out);
        out += c.name;
    }
}

// Copies the bytes as they are: on a big-endian host they must have gone through swapToFileOrder
// first. The length must not be negative, since -1 marks a NULL.
void BinaryOutput::value(const void* bytes, int32_t length, std::string& out) {
    putLittle<int32_t>(length, out);
    out.append(static_cast<const char*>(bytes), size_t(length));
}

void BinaryOutput::null(std::string& out) { putLittle<int32_t>(-1, out); }

void BinaryOutput::end(int64_t rows, std::string& out) {
    out += 'E';
    putLittle<uint64_t>(uint64_t(rows), out);
}

} // namespace kcopy
