/*
 * Cuts a byte stream into records whose fields are views, mostly straight into the read buffer.
 * next() tries to split the record at start_; when the bytes held do not finish it, the splitter
 * leaves end at 0, fill() reads more, and the split starts over from the record's first byte. Once
 * a record is complete, start_, line_ and consumed_ move past it. Its bytes stay in place until a
 * later fill() shifts or reallocates the buffer, which is why a record lasts only until the next
 * call.
 */
#include "tools/kcopy/recordreader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kcopy {

namespace {

constexpr size_t kReadSize = 1u << 20;

} // namespace

// Both terminators need at least one byte, since their first bytes mark where the CSV scan has to
// stop and look closer.
RecordReader::RecordReader(int fd, TextForm form) : fd_(fd), form_(std::move(form)) {
    buffer_.resize(kReadSize);
    // The bytes at which an unquoted CSV field may end or go wrong.
    for (char c : {'"', '\r', form_.fieldTerminator[0], form_.rowTerminator[0]})
        special_[uint8_t(c)] = true;
}

// Makes room before reading: the unfinished record moves to the front, and the buffer doubles only
// if that record fills it. Offsets into the buffer taken before the call are stale afterwards. A
// false return means end of file when error_ is empty.
bool RecordReader::fill() {
    if (eof_)
        return false;
    if (start_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + start_, size_ - start_);
        size_ -= start_;
        start_ = 0;
    }
    if (size_ == buffer_.size()) {
        if (buffer_.size() > kMaxRecordBytes) {
            error_ = "a record is longer than 64 MiB (is the row terminator right?)";
            return false;
        }
        buffer_.resize(buffer_.size() * 2);
    }
    for (;;) {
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
        return n > 0;
    }
}

RecordReader::Got RecordReader::next(Record& record) {
    record.fields.clear();
    record.quoted.clear();
    record.reason.clear();
    for (;;) {
        if (!error_.empty())
            return Got::failed;
        // A file that ends with a row terminator gives no extra empty record.
        if (start_ == size_ && eof_)
            return Got::end;
        size_t end = 0;
        Got got;
        if (form_.csv) {
            got = splitCsv(record, end);
        } else {
            const char* base = buffer_.data() + start_;
            const std::string& t = form_.rowTerminator;
            const void* hit = memmem(base, size_ - start_, t.data(), t.size());
            if (hit == nullptr && !eof_) {
                got = Got::end; // needs more
                end = 0;
            } else {
                // At the end of the file the remaining bytes form a last record that needs no
                // terminator.
                size_t recordEnd = hit ? size_t(static_cast<const char*>(hit) - buffer_.data()) : size_;
                got = splitText(record, recordEnd);
                end = hit ? recordEnd + t.size() : size_;
            }
        }
        // Zero can stand for "unfinished" because a finished record consumes at least one byte, so
        // its end is above 0.
        if (end == 0) { // the record goes on past what is read
            if (!fill()) {
                if (!error_.empty())
                    return Got::failed;
                // Bytes left over at the end of the file go round once more: with eof_ now set,
                // the splitters accept them as the last record or call them malformed.
                if (start_ == size_)
                    return Got::end;
            }
            continue;
        }
        record.line = line_;
        // CSV counts the line breaks of a record as it scans it.
        line_ += form_.csv ? recordLines_ : std::count(buffer_.data() + start_, buffer_.data() + end, '\n');
        consumed_ += int64_t(end - start_);
        start_ = end;
        return got;
    }
}

// Yields one field more than there are terminators, so an empty record has one empty field and two
// adjacent terminators enclose an empty one.
RecordReader::Got RecordReader::splitText(Record& record, size_t end) {
    const char* base = buffer_.data() + start_;
    std::string_view raw(base, end - start_);
    record.raw = raw;
    const std::string& f = form_.fieldTerminator;
    size_t p = 0;
    for (;;) {
        size_t hit = raw.find(f, p);
        if (hit == std::string_view::npos) {
            record.fields.push_back(raw.substr(p));
            break;
        }
        record.fields.push_back(raw.substr(p, hit - p));
        p = hit + f.size();
    }
    record.quoted.assign(record.fields.size(), false);
    return Got::record;
}

// Scans one CSV record from start_. end gets the offset after its row
// terminator, or 0 when more of the file is needed to finish it.
RecordReader::Got RecordReader::splitCsv(Record& record, size_t& end) {
    const char* b = buffer_.data();
    const std::string& ft = form_.fieldTerminator;
    const std::string& rt = form_.rowTerminator;
    // Only the "\n" row terminator also accepts "\r\n"; any other must match exactly.
    const bool crlf = rt == "\n";
    std::vector<FieldSpan>& spans = spans_;
    // An earlier attempt at this same record may have left partial results here.
    spans.clear();
    unquoted_.clear();
    recordLines_ = 0;
    end = 0;
    size_t termAt = 0; // where the row terminator starts (the end of the file when none)

    // The row terminator's length at p, 0 when none is there, -1 when the
    // bytes read end inside what may be one.
    auto rowEndAt = [&](size_t p) -> long {
        if (crlf && b[p] == '\r') {
            if (p + 1 >= size_)
                return eof_ ? 0 : -1;
            return b[p + 1] == '\n' ? 2 : 0;
        }
        // Compares only the bytes held. With the terminator "||" and a single "|" at the end of
        // the buffer the answer is -1, so more is read; at the end of the file that "|" is plain
        // data.
        size_t have = std::min(rt.size(), size_ - p);
        if (std::memcmp(b + p, rt.data(), have) != 0)
            return 0;
        return have == rt.size() ? long(rt.size()) : (eof_ ? 0 : -1);
    };
    auto fieldEndAt = [&](size_t p) -> long {
        size_t have = std::min(ft.size(), size_ - p);
        if (std::memcmp(b + p, ft.data(), have) != 0)
            return 0;
        return have == ft.size() ? long(ft.size()) : (eof_ ? 0 : -1);
    };
    // Skips a malformed record to its row terminator (unquoted), so that the
    // next record starts clean.
    auto malformed = [&](size_t p, const char* why) -> Got {
        // Quotes are ignored here, so a terminator inside a later quoted field also ends the
        // skipped record.
        for (; p < size_; ++p) {
            long r = rowEndAt(p);
            if (r < 0)
                return Got::end;
            if (r > 0) {
                record.raw = std::string_view(b + start_, p - start_);
                end = p + size_t(r);
                record.reason = why;
                // Replaces the count kept so far, because this range covers the whole record,
                // quoted fields included.
                recordLines_ = std::count(b + start_, b + end, '\n');
                return Got::malformed;
            }
        }
        if (!eof_)
            return Got::end;
        record.raw = std::string_view(b + start_, size_ - start_);
        end = size_;
        record.reason = why;
        recordLines_ = std::count(b + start_, b + end, '\n');
        return Got::malformed;
    };

    size_t p = start_;
    for (;;) {
        if (p < size_ && b[p] == '"') {
            size_t q = p + 1;
            size_t copyFrom = q;
            bool doubled = false;
            size_t copyStart = unquoted_.size();
            for (;;) {
                const void* hit = std::memchr(b + q, '"', size_ - q);
                if (hit == nullptr) {
                    if (!eof_)
                        return Got::end;
                    // Starting at size_ skips the search for a terminator: the rest of the file
                    // becomes this one malformed record.
                    return malformed(size_, "a quoted field is not closed");
                }
                size_t at = size_t(static_cast<const char*>(hit) - b);
                // A quote that is the last byte held may be the first half of a doubled one, so
                // the next byte must be seen first.
                if (at + 1 >= size_ && !eof_)
                    return Got::end;
                if (at + 1 < size_ && b[at + 1] == '"') {
                    // Copies up to and including the first quote of the pair and steps over the
                    // second. For "a""b" this appends a" here and b at the closing quote, giving
                    // a"b.
                    unquoted_.append(b + copyFrom, at + 1 - copyFrom);
                    doubled = true;
                    q = at + 2;
                    copyFrom = q;
                    continue;
                }
                recordLines_ += std::count(b + p + 1, b + at, '\n');
                if (doubled) {
                    unquoted_.append(b + copyFrom, at - copyFrom);
                    spans.push_back({true, copyStart, unquoted_.size() - copyStart, true});
                } else {
                    // Without doubled quotes the field is used where it lies in the buffer, with
                    // no copy.
                    spans.push_back({false, p + 1, at - p - 1, true});
                }
                p = at + 1;
                break;
            }
            if (p >= size_) {
                if (!eof_)
                    return Got::end;
                end = termAt = size_;
                break;
            }
            long fe = fieldEndAt(p);
            if (fe < 0)
                return Got::end;
            if (fe > 0) {
                // A field always follows a field terminator, so a, at the end of the file still
                // gives a second, empty field.
                p += size_t(fe);
                continue;
            }
            long re = rowEndAt(p);
            if (re < 0)
                return Got::end;
            if (re > 0) {
                termAt = p;
                end = p + size_t(re);
                break;
            }
            return malformed(p, "text after the closing quote of a field");
        }
        // An unquoted field: up to the next terminator.
        size_t q = p;
        for (;;) {
            while (q < size_ && !special_[uint8_t(b[q])])
                ++q;
            if (q >= size_) {
                if (!eof_)
                    return Got::end;
                spans.push_back({false, p, q - p, false});
                end = termAt = size_;
                break;
            }
            char c = b[q];
            if (c == '"')
                return malformed(q, "a quote inside a field that is not quoted");
            // The field terminator is tested before the row terminator, so it wins where both
            // would match. A partial match of either is data, as is a lone \r.
            if (c == ft[0]) {
                long fe = fieldEndAt(q);
                if (fe < 0)
                    return Got::end;
                if (fe > 0) {
                    spans.push_back({false, p, q - p, false});
                    p = q + size_t(fe);
                    break;
                }
            }
            if (c == rt[0] || (crlf && c == '\r')) {
                long re = rowEndAt(q);
                if (re < 0)
                    return Got::end;
                if (re > 0) {
                    spans.push_back({false, p, q - p, false});
                    termAt = q;
                    end = q + size_t(re);
                    break;
                }
            }
            ++q;
        }
        // end is still 0 after a field terminator, which sends the loop on to the next field.
        if (end != 0)
            break;
    }
    record.raw = std::string_view(b + start_, termAt - start_);
    recordLines_ += std::count(b + termAt, b + end, '\n');
    // Views are made only now because unquoted_ may reallocate while fields are appended; until
    // then the spans hold offsets, which survive that.
    for (const FieldSpan& s : spans) {
        const char* at = s.unquotedCopy ? unquoted_.data() + s.offset : b + s.offset;
        record.fields.emplace_back(at, s.length);
        record.quoted.push_back(s.quoted);
    }
    return Got::record;
}

} // namespace kcopy
