// Date and time, names, library loading, environment settings and the
// error mapping of the bos* family.
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/win/clock.h"
#include "platform/win/codepage.h"
#include "platform/win/filestamp.h"
#include "support/bos.h"
#include "support/nxerror.h"

namespace {

// In bytes, without the terminator, so the name buffer given to bosParseName needs 129.
constexpr uint32_t kNameLimit = 128;
// Includes the terminator: the longest value returned has 699 bytes.
constexpr uint32_t kEnvironmentLimit = 700;

// Writes exactly two characters and no terminator. Higher digits are dropped, so 7 gives "07" and
// 123 gives "23".
void twoDigits(char* out, unsigned value) {
    out[0] = static_cast<char>('0' + value / 10 % 10);
    out[1] = static_cast<char>('0' + value % 10);
}

} // namespace

void bosdate(os_time* now) {
    vrnplat::LocalDateTime t = vrnplat::localDateTime();
    *now = {t.day, t.month, t.year, t.hour, t.minute, t.second, t.millisecond};
}

// Writes the month first, as in "03/09/2024", so date needs 11 bytes. On failure neither output is
// touched.
NxStatus bosFileDateSize(const char* fileName, char* date, uint32_t* size) {
    vrnplat::FileStamp stamp{};
    if (!fileName || !vrnplat::fileStamp(fileName, stamp))
        return NX_ERROR; // no message: callers show no date and size
    twoDigits(date, stamp.month);
    date[2] = '/';
    twoDigits(date + 3, stamp.day);
    date[5] = '/';
    // The year goes out in two halves: 2024 / 100 is 20 and 2024 % 100 is 24.
    twoDigits(date + 6, stamp.year / 100);
    twoDigits(date + 8, stamp.year % 100);
    date[10] = '\0';
    *size = static_cast<uint32_t>(stamp.size);
    return NX_OK;
}

// Splits the path in place: "/a/b/report.text" leaves "/a/b/" in path, "report" in name and "tex"
// in extension. The extension buffer needs 4 bytes. An empty or null path gives two empty strings
// and NX_OK.
NxStatus bosParseName(char* path, char* name, char* extension, uint16_t report) {
    extension[0] = '\0';
    name[0] = '\0';
    if (!path || !*path)
        return NX_OK;
    // The last separator, stepping by characters ('\\' can be a trail byte).
    size_t pathLength = std::strlen(path);
    const char* end = path + pathLength;
    char* fileName = path;
    for (const char* p = path; p < end; p = vrnplat::nextChar(p, end))
        if ((*p == '/' || *p == '\\') && vrnplat::charSize(p, end) == 1)
            fileName = const_cast<char*>(p) + 1;
    // No drive letters here: "a:b" is a file name like any other.
    char* fileEnd = path + pathLength;
    const char* dot = vrnplat::findSingleByteChar(fileName, fileEnd, '.');
    if (dot < fileEnd) {
        // At most 3 bytes, whole characters only.
        const char* extensionEnd = dot + 1;
        while (extensionEnd < fileEnd) {
            const char* next = vrnplat::nextChar(extensionEnd, fileEnd);
            // A character counts only if it ends within the 3 bytes. Of two double-byte characters
            // only the first is taken, because the second would end at byte 4.
            if (next - (dot + 1) > 3)
                break;
            extensionEnd = next;
        }
        std::memcpy(extension, dot + 1, static_cast<size_t>(extensionEnd - (dot + 1)));
        extension[extensionEnd - (dot + 1)] = '\0';
        fileEnd = const_cast<char*>(dot);
    }
    NxStatus status = NX_OK;
    size_t n = static_cast<size_t>(fileEnd - fileName);
    // The name is cut to 128 bytes either way. The report flag only decides whether the cut also
    // adds a message, showing the full name, and returns NX_ERROR.
    if (n > kNameLimit) {
        if (report) {
            std::string shown(fileName, n);
            addResourceError(1524) << shown.c_str();
            status = NX_ERROR;
        }
        n = kNameLimit;
    }
    // The name must be copied before the path is shortened, because the path's new terminator
    // overwrites the first byte of the file name.
    std::memcpy(name, fileName, n);
    name[n] = '\0';
    *fileName = '\0';
    return status;
}

NxStatus bosModuleFileName(NxString* path) {
    // Passing the address of a function from this code finds the library that holds it, even when
    // the main program is another file.
    std::string own = vrnplat::modulePathContaining(reinterpret_cast<const void*>(&bosModuleFileName));
    return path->initialize(own.c_str());
}

// Tries the name as given first. Only when that fails and the flag is set does it look beside the
// library that holds this code.
vrnplat::Module* bosLoadLibrary(const char* name, uint16_t inLibraryDirectory) {
    if (!name || !*name)
        return nullptr;
    vrnplat::Module* module = vrnplat::loadModule(name);
    if (module || !inLibraryDirectory)
        return module;
    std::string own = vrnplat::modulePathContaining(reinterpret_cast<const void*>(&bosLoadLibrary));
    size_t slash = own.rfind('/');
    if (slash == std::string::npos)
        return nullptr;
    // "<folder>/<name>10.DLL" is the module loader's form for lib<name>10.so,
    // then <name>10.so, in any case, in exactly that folder.
    std::string path = own.substr(0, slash + 1) + name + "10.DLL";
    return vrnplat::loadModule(path.c_str());
}

void bosFreeLibrary(vrnplat::Module* module) { vrnplat::unloadModule(module); }

// Appends in place, so the buffer needs room for two more characters.
void bosdllname(char* name) { std::strcat(name, "10"); }

// The result stays valid until the next call in the same thread, so a caller needing two values
// must copy the first. Unset, empty and too long values all give null.
const char* bosGetEnv(const char* name) {
    // One buffer per thread: two threads never overwrite each other's value.
    thread_local char value[kEnvironmentLimit];
    const char* text = name ? std::getenv(name) : nullptr;
    if (!text || !*text)
        return nullptr;
    size_t n = std::strlen(text);
    if (n >= kEnvironmentLimit)
        return nullptr;
    std::memcpy(value, text, n + 1);
    return value;
}

// Takes the error number as a value, so callers read errno before anything else can change it. It
// returns NX_ERROR in every case, which lets them return the call directly.
NxStatus bosOsError(int errorNumber, const char* fileName) {
    const char* shown = fileName ? fileName : "";
    switch (errorNumber) {
    case ENOENT:
    case ENOTDIR:
        addResourceError(1509) << shown;
        break;
    case EBADF:
        addResourceError(1507);
        break;
    case ENOMEM:
        addResourceError(1503);
        break;
    case EACCES:
    case EPERM:
    case EROFS:
        addResourceError(1508) << shown;
        break;
    case EMFILE:
    case ENFILE:
        addResourceError(30045);
        break;
    case EDEADLK:
        addResourceError(1512);
        break;
    case ENAMETOOLONG:
        addResourceError(1524) << shown;
        break;
    case ENOSPC:
    case EDQUOT:
        addResourceError(1506);
        break;
    default:
        addResourceError(30041);
        break;
    }
    return NX_ERROR;
}

uint16_t bosabort() { return 0; }

void bossleep(uint16_t milliseconds) {
    // 1500 milliseconds become 1 second and 500000000 nanoseconds; the nanosecond part must stay
    // below one second.
    struct timespec wait = {milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    // When a signal interrupts the sleep, nanosleep stores the remaining time back into wait, so
    // the next round sleeps only for the rest.
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

// This is the process number, so all threads of one process get the same value.
void bostskid(uint32_t* id) { *id = static_cast<uint32_t>(getpid()); }

uint16_t bosftest() { return 1; }
