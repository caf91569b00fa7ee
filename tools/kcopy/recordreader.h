// Splitting a delimited or CSV file into records and fields, reading it in
// large pieces so that memory stays the same for a file of any size.
//
// Delimited text: fields end at the field terminator, records at the row
// terminator; nothing is quoted. CSV (RFC 4180): a field may be quoted with
// '"', a quote inside it doubled, and may then hold the terminators and
// line breaks; records end at the row terminator, and with the default
// "\n" also at "\r\n". A record that breaks these rules comes back as
// malformed with its reason, and the reader goes on at the next record.
#ifndef KES_TOOLS_KCOPY_RECORDREADER_H
#define KES_TOOLS_KCOPY_RECORDREADER_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kcopy {

struct TextForm {
    bool csv = false;
    std::string fieldTerminator = "\t";
    std::string rowTerminator = "\n";
};

// One record: valid until the next call of RecordReader::next.
struct Record {
    int64_t line = 0;                    // the file's line the record starts on, from 1
    std::string_view raw;                // its bytes, without the row terminator
    std::vector<std::string_view> fields;
    std::vector<bool> quoted;            // CSV: the field was quoted (never NULL)
    std::vector<bool> nulls;             // binary form: the value is NULL
    std::string reason;                  // why it is malformed
};

class RecordReader {
public:
    // Reads from fd, which the caller keeps open.
    RecordReader(int fd, TextForm form);

    enum class Got { record, malformed, end, failed };
    // The next record. failed: the file could not be read (errno text in
    // error()), or a record was longer than kMaxRecordBytes.
    Got next(Record& record);

    const std::string& error() const { return error_; }
    // Bytes of the file consumed so far (for progress).
    int64_t bytesRead() const { return consumed_; }

    static constexpr size_t kMaxRecordBytes = 64u << 20;

private:
    bool fill();  // reads more; false at the end of the file or on an error
    Got splitText(Record& record, size_t end);
    Got splitCsv(Record& record, size_t& end);

    int fd_;
    TextForm form_;
    std::vector<char> buffer_;
    size_t start_ = 0;  // the next record's first byte in buffer_
    size_t size_ = 0;   // bytes held in buffer_
    bool eof_ = false;
    int64_t line_ = 1;
    int64_t consumed_ = 0;
    std::string error_;
    std::string unquoted_;  // CSV fields whose doubled quotes were undone
    // Where a CSV record's fields are: in the read buffer, or in unquoted_.
    struct FieldSpan {
        bool unquotedCopy;
        size_t offset;
        size_t length;
        bool quoted;
    };
    std::vector<FieldSpan> spans_;
    bool special_[256] = {};
    int64_t recordLines_ = 0;  // line breaks in the CSV record just scanned
};

} // namespace kcopy

#endif
