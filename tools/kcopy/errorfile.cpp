/*
 * Writes rejected rows to an optional file, each as a comment line with its line number and
 * reason, then the raw row and the terminator. With an empty path file_ stays null, and reject()
 * and close() succeed without doing anything.
 */
#include "tools/kcopy/errorfile.h"

#include <cerrno>
#include <cstring>

namespace kcopy {

bool ErrorFile::open(const std::string& path, std::string rowTerminator, std::string& error) {
    rowTerminator_ = std::move(rowTerminator);
    if (path.empty())
        return true;
    file_ = std::fopen(path.c_str(), "wbe");
    if (file_ == nullptr) {
        error = "cannot create the error file " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool ErrorFile::reject(int64_t line, std::string_view reason, std::string_view raw) {
    if (file_ == nullptr)
        return true;
    std::string text = "# line " + std::to_string(line) + ": ";
    // A reason stays on its comment line.
    for (char c : reason)
        text += c == '\n' || c == '\r' ? ' ' : c;
    text += '\n';
    text.append(raw);
    text += rowTerminator_;
    return std::fwrite(text.data(), 1, text.size(), file_) == text.size();
}

bool ErrorFile::close() {
    if (file_ == nullptr)
        return true;
    // Buffered data may fail to be written only now, so a caller that needs to know must call
    // close() itself; the destructor drops the result.
    bool ok = std::fclose(file_) == 0;
    file_ = nullptr;
    return ok;
}

ErrorFile::~ErrorFile() { close(); }

} // namespace kcopy
