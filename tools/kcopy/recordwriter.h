// Writing records of delimited text or CSV into a file through one large
// buffer. CSV quotes a field when it holds the field terminator, a quote,
// a line break or the row terminator, when it is empty (an empty field
// without quotes is NULL) or when it equals the NULL text; delimited text
// cannot tell such a value from its terminators, so it refuses it.
#ifndef KES_TOOLS_KCOPY_RECORDWRITER_H
#define KES_TOOLS_KCOPY_RECORDWRITER_H

#include <string>
#include <string_view>

#include "tools/kcopy/recordreader.h"

namespace kcopy {

// Writes all the bytes to fd, going on after interrupted or partial
// writes; false with the reason in error.
bool writeAll(int fd, std::string_view bytes, std::string& error);

class RecordWriter {
public:
    RecordWriter(int fd, TextForm form, std::string nullText);

    // Appends one field of the current record (the first after endRecord
    // starts it). False when a delimited field cannot be written as it is.
    bool field(std::string_view value);
    void nullField();
    void endRecord();
    // Writes what is buffered; false with the reason in error().
    bool flush();
    // Flushes when the buffer has grown past its size.
    bool flushIfFull() { return out_.size() < kFlushBytes || flush(); }

    const std::string& error() const { return error_; }
    int64_t bytesWritten() const { return written_; }

private:
    static constexpr size_t kFlushBytes = 1u << 20;
    void separate();
    bool needsLook(std::string_view value) const;

    int fd_;
    TextForm form_;
    std::string nullText_;
    std::string out_;
    bool first_ = true;
    int64_t written_ = 0;
    std::string error_;
    bool special_[256] = {};
};

} // namespace kcopy

#endif
