// Reading a password from a file a program is given (--password-file): the
// file's first line without its line end, so that a file written by an
// editor or on another system gives the same password.
#ifndef KES_SERVER_COMMON_PASSWORDFILE_H
#define KES_SERVER_COMMON_PASSWORDFILE_H

#include <string>

namespace kes {

// False when the file cannot be read or holds no line; an empty first line
// gives an empty password, which the caller refuses in its own words.
bool readPasswordFile(const std::string& path, std::string& out);

}  // namespace kes

#endif
