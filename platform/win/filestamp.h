// A file's last-write date and size, as a library's about box shows them for
// its own file. The date is the one stored with the file (UTC), not converted
// to local time.
#ifndef KES_PLATFORM_WIN_FILESTAMP_H
#define KES_PLATFORM_WIN_FILESTAMP_H

#include <cstdint>
#include <string>

#include "platform/vrnexport.h"

namespace vrnplat {

struct FileStamp {
    uint16_t day;   // 1-31
    uint16_t month; // 1-12
    uint16_t year;
    uint64_t size;  // bytes
};

// False (and stamp unchanged) when the path names no regular file.
VRN_EXPORT bool fileStamp(const std::string& path, FileStamp& stamp);

} // namespace vrnplat

#endif
