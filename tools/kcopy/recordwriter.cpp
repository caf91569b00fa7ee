/*
 * Builds records in memory and hands them to a file descriptor in large pieces. A value passes a
 * table of suspect bytes first, so the exact searches for terminators run only when one of those
 * bytes is in it. Fields collect in out_ until flush or flushIfFull sends them, so the caller has
 * to flush once more after the last endRecord. A refused field and a failed write both leave their
 * reason in error_.
 */
#include "tools/kcopy/recordwriter.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kcopy {

RecordWriter::RecordWriter(int fd, TextForm form, std::string nullText)
    : fd_(fd), form_(std::move(form)), nullText_(std::move(nullText)) {
    out_.reserve(kFlushBytes + 65536);
    // Marking the first byte of a terminator is enough: a value that holds the whole terminator
    // holds that byte too. form_ is read here because the parameter form has been moved from.
    for (char c : {'\r', '\n', form_.fieldTerminator[0], form_.rowTerminator[0]})
        special_[uint8_t(c)] = true;
    if (form_.csv)
        special_['"'] = true;
}

// Whether the value holds a byte that may make it need quoting (or, in
// delimited text, make it unwritable): one pass over it, then the exact
// checks only for the rare value that has one.
bool RecordWriter::needsLook(std::string_view value) const {
    for (char c : value)
        if (special_[uint8_t(c)])
            return true;
    return false;
}

void RecordWriter::separate() {
    if (!first_)
        out_ += form_.fieldTerminator;
    first_ = false;
}

bool RecordWriter::field(std::string_view value) {
    separate();
    bool look = needsLook(value);
    if (!form_.csv) {
        if (look && (value.find(form_.fieldTerminator) != std::string_view::npos ||
                     value.find(form_.rowTerminator) != std::string_view::npos)) {
            error_ = "a value holds the field or row terminator; use --format csv or other terminators";
            return false;
        }
        // A value equal to the NULL text would give the same bytes as nullField.
        if (value == nullText_) {
            error_ = "a value is the same as the NULL text; use --format csv or another --null";
            return false;
        }
        out_ += value;
        return true;
    }
    bool quote = value.empty() || value == nullText_ ||
                 (look && (value.find_first_of("\"\r\n") != std::string_view::npos ||
                           value.find(form_.fieldTerminator) != std::string_view::npos ||
                           value.find(form_.rowTerminator) != std::string_view::npos));
    if (!quote) {
        out_ += value;
        return true;
    }
    out_ += '"';
    size_t p = 0;
    // Doubles the quotes inside the value: a"b is appended as a" then " then b, which with the
    // outer quotes gives "a""b".
    for (;;) {
        size_t q = value.find('"', p);
        if (q == std::string_view::npos) {
            out_.append(value.substr(p));
            break;
        }
        out_.append(value.substr(p, q + 1 - p));
        out_ += '"';
        p = q + 1;
    }
    out_ += '"';
    return true;
}

void RecordWriter::nullField() {
    separate();
    out_ += nullText_;
}

void RecordWriter::endRecord() {
    out_ += form_.rowTerminator;
    first_ = true;
}

bool RecordWriter::flush() {
    if (!writeAll(fd_, out_, error_))
        return false;
    written_ += int64_t(out_.size());
    out_.clear();
    return true;
}

bool writeAll(int fd, std::string_view bytes, std::string& error) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // An interrupted write has taken nothing, so done stays and the same bytes are tried
        // again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = std::string("cannot write the file: ") + std::strerror(errno);
            return false;
        }
        done += size_t(n);
    }
    return true;
}

} // namespace kcopy
