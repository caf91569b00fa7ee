// Where a load's rows come from: a delimited or CSV file (records of text
// fields) or a file of kcopy's binary form (records of values in the
// datatypes its header names).
#ifndef KES_TOOLS_KCOPY_ROWINPUT_H
#define KES_TOOLS_KCOPY_ROWINPUT_H

#include <memory>
#include <vector>

#include "tools/kcopy/recordreader.h"
#include "tools/kcopy/valuetext.h"

namespace kcopy {

class RowInput {
public:
    virtual ~RowInput() = default;
    virtual RecordReader::Got next(Record& record) = 0;
    virtual const std::string& error() const = 0;
    virtual int64_t bytesRead() const = 0;
    // The binary form's columns; null for text, whose fields are text.
    virtual const std::vector<ColumnInfo>* valueColumns() const { return nullptr; }
};

class TextInput : public RowInput {
public:
    TextInput(int fd, TextForm form) : reader_(fd, std::move(form)) {}
    RecordReader::Got next(Record& record) override { return reader_.next(record); }
    const std::string& error() const override { return reader_.error(); }
    int64_t bytesRead() const override { return reader_.bytesRead(); }

private:
    RecordReader reader_;
};

} // namespace kcopy

#endif
