// The error file of a load: every rejected row, as a line "# line N:
// reason" followed by the row as the file held it, so that the rows can be
// mended and loaded again once the comment lines are taken out.
#ifndef KES_TOOLS_KCOPY_ERRORFILE_H
#define KES_TOOLS_KCOPY_ERRORFILE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace kcopy {

class ErrorFile {
public:
    ErrorFile() = default;
    ErrorFile(const ErrorFile&) = delete;
    ErrorFile& operator=(const ErrorFile&) = delete;
    ~ErrorFile();

    // Creates (or empties) the file; an empty path keeps no file. False
    // with the reason when it cannot be created.
    bool open(const std::string& path, std::string rowTerminator, std::string& error);
    // Records a rejected row; false when the file cannot be written.
    bool reject(int64_t line, std::string_view reason, std::string_view raw);
    bool close();

private:
    FILE* file_ = nullptr;
    std::string rowTerminator_;
};

} // namespace kcopy

#endif
