/*
 * Copies one stat result into the stamp, following links; the fields are written only after the
 * type check and date conversion succeed.
 */
#include "platform/win/filestamp.h"

#include <sys/stat.h>

#include <ctime>

namespace vrnplat {

bool fileStamp(const std::string& path, FileStamp& stamp) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    std::tm utc{};
    std::time_t written = st.st_mtim.tv_sec;
    if (::gmtime_r(&written, &utc) == nullptr)
        return false;
    stamp.day = static_cast<uint16_t>(utc.tm_mday);
    // tm_mon counts from 0 and tm_year from 1900: March 2024 arrives as 2 and 124.
    stamp.month = static_cast<uint16_t>(utc.tm_mon + 1);
    stamp.year = static_cast<uint16_t>(utc.tm_year + 1900);
    stamp.size = static_cast<uint64_t>(st.st_size);
    return true;
}

} // namespace vrnplat
