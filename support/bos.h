// The bos* operating-system services: the local date and time, file names
// and paths, file information, loading libraries, environment settings and
// a small family of file operations on numbered handles.
//
// Paths are POSIX: names are split on '/' (and on '\', which callers may
// still write), never upper-cased and never converted for another code
// page. Every descriptor is opened close-on-exec. Functions that can fail
// return NxStatus and record exactly one message (support/messages.txt) in
// the calling thread's current error list; operating-system errors are
// mapped by their errno names (bosOsError).
#ifndef KES_SUPPORT_BOS_H
#define KES_SUPPORT_BOS_H

#include <cstdint>

#include "platform/vrnexport.h"
#include "platform/win/module.h"
#include "support/nxstatus.h"
#include "support/nxstring.h"

struct os_time {
    uint16_t day;    // 1-31
    uint16_t month;  // 1-12
    uint16_t year;   // four digits
    uint16_t hour;   // 0-23
    uint16_t minute;
    uint16_t second;
    uint16_t millisecond; // 0-999
};

// File handles are the descriptor plus one; 0 is no file.
using BosFile = uint32_t;

enum : uint16_t {
    BOS_CREATE = 0x01,     // create or truncate, read-write
    BOS_READ_WRITE = 0x02, // else read only
    BOS_SEARCH_PATH = 0x10, // a plain name not found here: each folder of PATH
    BOS_EXCLUSIVE = 0x20,  // deny others: an exclusive advisory lock on the whole file
    BOS_TEMPORARY = 0x40,  // a new temporary file "nx..." (mkstemp: exclusive, mode 0600)
    BOS_TEMPORARY_OTHER_DRIVE = 0x80, // no drives here: the same as BOS_TEMPORARY
};

enum : uint16_t { BOS_SEEK_SET = 0, BOS_SEEK_CURRENT = 1, BOS_SEEK_END = 2 };

VRN_EXPORT void bosdate(os_time* now);

// The file's last-write date "MM/DD/YYYY" (as stored, UTC; the buffer needs
// 11 bytes) and the low 32 bits of its size. A missing file: NX_ERROR with
// nothing recorded and the outputs unchanged.
VRN_EXPORT NxStatus bosFileDateSize(const char* fileName, char* date, uint32_t* size);

// Splits a path in place: the path keeps the folder with its trailing
// separator (or nothing), name (129 bytes) gets the file name before its
// first '.', extension (4 bytes) up to 3 bytes behind it. A name of 129
// bytes or more is cut to 128; with report set that records 1524 and
// answers NX_ERROR. An empty path gives three empty texts.
VRN_EXPORT NxStatus bosParseName(char* path, char* name, char* extension, uint16_t report);

// The support library's own file (a full path).
VRN_EXPORT NxStatus bosModuleFileName(NxString* path);

// inLibraryDirectory 0: the name as the module loader takes it. Otherwise
// the plain name first, then lib<name>10.so and <name>10.so (any case) in
// the support library's own folder. Null on failure; nothing recorded.
VRN_EXPORT vrnplat::Module* bosLoadLibrary(const char* name, uint16_t inLibraryDirectory);
VRN_EXPORT void bosFreeLibrary(vrnplat::Module* module);
// Appends "10"; the buffer needs room for two more bytes.
VRN_EXPORT void bosdllname(char* name);

// The environment setting, or null when unset or empty. The value lies in
// a buffer of the calling thread (valid until its next call); values of 700
// bytes or more count as unset.
VRN_EXPORT const char* bosGetEnv(const char* name);

// Records the message for an errno value: ENOENT/ENOTDIR 1509, EBADF 1507,
// ENOMEM 1503, EACCES/EPERM/EROFS 1508, EMFILE/ENFILE 30045, EDEADLK 1512,
// ENAMETOOLONG 1524, ENOSPC/EDQUOT 1506, anything else 30041. Always
// answers NX_ERROR.
VRN_EXPORT NxStatus bosOsError(int errorNumber, const char* fileName);

// 1 for an existing file that is not a folder.
VRN_EXPORT uint16_t bosexist(const char* name);
// 0 missing, 1 file, 5 read-only file, 2 folder; ".." is always 2.
VRN_EXPORT uint16_t bosfattr(const char* name);

// With BOS_TEMPORARY the name is replaced by the created file's path.
VRN_EXPORT NxStatus bosFileOpen(NxString* name, uint16_t mode, BosFile* handle);
VRN_EXPORT NxStatus bosFileOpen(const char* name, uint16_t mode, BosFile* handle);
VRN_EXPORT NxStatus bosFileClose(BosFile handle);
// position -1: the current position. count: bytes read (fewer at the end).
VRN_EXPORT NxStatus bosFileRead(BosFile handle, int64_t position, void* buffer, uint32_t length, uint32_t* count);
// Writes every byte (short writes are continued); ENOSPC records 1506.
VRN_EXPORT NxStatus bosFileWrite(BosFile handle, int64_t position, const void* data, uint32_t length);
// The new position, or -1 (a message recorded).
VRN_EXPORT int64_t bosFileSeek(BosFile handle, int64_t offset, uint16_t origin);
// Sets the file's length; handle 0 is ignored.
VRN_EXPORT NxStatus bosFileSize(BosFile handle, int64_t size);
VRN_EXPORT void bosflush(BosFile handle);
// A file that does not exist counts as deleted.
VRN_EXPORT NxStatus bosFileDelete(const char* name);
VRN_EXPORT NxStatus bosrname(const char* oldName, const char* newName);
// Locks (unlock 0) or unlocks length bytes at offset without waiting. The
// locks belong to the open file, not the process: two handles conflict even
// in one process, and closing one handle keeps the locks of the others. A
// conflict records 1512.
VRN_EXPORT NxStatus bosRegionLock(BosFile handle, uint16_t unlock, int64_t offset, int64_t length);

// Searches: the cursor starts null; each call gives the next name in the
// buffer; at the end the buffer is empty and the cursor null again. Ending
// early: bosEndSearch.
struct BosSearch;
// pattern: a folder part and a file pattern with '*' and '?'.
VRN_EXPORT NxStatus bosFindFiles(BosSearch** cursor, const char* pattern, NxString* result);
VRN_EXPORT NxStatus bosGetDirectoryNames(BosSearch** cursor, NxString* result);
// There are no drive letters: the list is always empty.
VRN_EXPORT NxStatus bosGetFileSystems(BosSearch** cursor, NxString* result);
VRN_EXPORT void bosEndSearch(BosSearch** cursor);

VRN_EXPORT NxStatus bosgtcwd(NxString* path, int withSlash);
VRN_EXPORT NxStatus bosstcwd(const char* path);
// A full path: relative paths completed from the current folder, "." and
// ".." segments resolved by name (no link is followed). Case is kept.
VRN_EXPORT NxStatus bosfpath(NxString* path);
// Removes the leading part the path shares with the current folder.
VRN_EXPORT NxStatus bosmpath(NxString* path);
// folder + name (unless the name is absolute) + ".extension" when the name
// has none (a trailing '.' of the name means "no extension"), made full.
VRN_EXPORT NxStatus bospath(NxString* result, const char* directory, const char* name, const char* extension);

// The next line of text from *position into buffer: lines starting with ';'
// are skipped, a line feed inside quotes does not end a line, a carriage
// return before the line feed is dropped; the text ends at a zero byte or
// Ctrl-Z. length: the line's length, -1 at the end, -2 when it does not
// fit (the position then stays at the line).
VRN_EXPORT void bosgetbl(const char* text, uint32_t* position, char* buffer, uint32_t size, int32_t* length);

// There is no key queue to drain in a library: always 0.
VRN_EXPORT uint16_t bosabort();
VRN_EXPORT void bossleep(uint16_t milliseconds);
VRN_EXPORT void bostskid(uint32_t* id);
VRN_EXPORT uint16_t bosftest();

#endif
