// The bos* file family over POSIX descriptors. Handles are descriptor + 1.
// Open modes without a meaning here act as their nearest one: "deny others"
// is an exclusive advisory lock on the whole file, "a temporary file on
// another drive" is a temporary file in the temporary folder.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/bos.h"
#include "support/nxerror.h"

namespace {

// Keeps 0 free to mean "no handle", since descriptor 0 is a valid one: descriptor 0 becomes handle
// 1. Handle 0 turns into -1 here, which no open file has.
int descriptorOf(BosFile handle) { return static_cast<int>(handle) - 1; }

std::string temporaryFolder() {
    const char* folder = std::getenv("TMPDIR");
    std::string path = folder && *folder ? folder : "/tmp";
    // Trailing slashes go because the caller appends "/nx...": "/tmp//" becomes "/tmp". A lone "/"
    // stays, so the path never becomes empty.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// A plain name (no '/') not found here: the first folder of PATH that has it.
std::string searchPath(const char* name) {
    if (std::strchr(name, '/'))
        return {};
    const char* list = std::getenv("PATH");
    if (!list)
        return {};
    std::string folders = list;
    size_t start = 0;
    // The comparison is <= so that a colon at the very end still yields its empty last entry: for
    // "/bin:" the second round starts at 5, the size, and tries the current folder.
    while (start <= folders.size()) {
        size_t colon = folders.find(':', start);
        std::string folder = folders.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        // An empty entry is the current folder.
        std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
        struct stat st;
        // A folder or device with that name is passed over and the search goes on. Permissions are
        // not looked at, so the open that follows can still fail.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            return candidate;
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    return {};
}

// Reads errno, so it must run before any call that could change it. A name that is too long gets
// its own message in either mode; otherwise the create bit picks between the two.
NxStatus openFailed(uint16_t mode, const char* name) {
    if (errno == ENAMETOOLONG) {
        addResourceError(1524) << name;
        return NX_ERROR;
    }
    addResourceError((mode & BOS_CREATE) ? 1501 : 30040) << name;
    return NX_ERROR;
}

// On failure *handle stays 0 and a message has been added. createdName is filled only for
// temporary files, so an empty one tells the caller that the given name was used. Either temporary
// bit overrides the given name and the create and read-write bits.
NxStatus openDescriptor(const char* name, uint16_t mode, BosFile* handle, std::string* createdName) {
    *handle = 0;
    int fd = -1;
    if (mode & (BOS_TEMPORARY | BOS_TEMPORARY_OTHER_DRIVE)) {
        // Created exclusively with mode 0600 under a name nobody can guess.
        std::string pattern = temporaryFolder() + "/nxXXXXXX";
        // mkostemp replaces the X's in place, so the pattern must be a writable string and
        // afterwards holds the real name.
        fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0)
            return openFailed(BOS_CREATE, pattern.c_str());
        *createdName = pattern;
        // From here on messages name the file that was really created, not the caller's text.
        name = createdName->c_str();
    } else {
        int flags = O_CLOEXEC;
        // Creating implies reading and writing, whether or not BOS_READ_WRITE is set. Without it
        // the file must exist already.
        if (mode & BOS_CREATE)
            // An exclusive open truncates only once it holds the file.
            flags |= O_RDWR | O_CREAT | ((mode & BOS_EXCLUSIVE) ? 0 : O_TRUNC);
        else
            flags |= (mode & BOS_READ_WRITE) ? O_RDWR : O_RDONLY;
        // A signal can interrupt open before it has done anything, so that case is simply tried
        // again.
        do
            fd = ::open(name, flags, 0666);
        while (fd < 0 && errno == EINTR);
        // PATH comes second: a file reachable under the given name wins, and only "not found"
        // starts the search, not a refused access. Creating never searches, or it could overwrite
        // a file in a PATH folder.
        if (fd < 0 && errno == ENOENT && (mode & BOS_SEARCH_PATH) && !(mode & BOS_CREATE)) {
            std::string found = searchPath(name);
            if (!found.empty())
                fd = ::open(found.c_str(), flags);
        }
        if (fd < 0)
            return openFailed(mode, name);
    }
    // LOCK_NB makes a file held elsewhere fail at once instead of blocking. The lock needs no
    // release of its own; it ends when the descriptor and its duplicates are closed.
    if (mode & BOS_EXCLUSIVE) {
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            // Set after close, which may itself change errno; openFailed then sees a plain
            // refusal.
            errno = EACCES;
            return openFailed(mode, name);
        }
        // Does the truncation that open left out, now that no other holder of the lock can be
        // using the content. Temporary files are skipped because they are new and empty.
        if ((mode & BOS_CREATE) && !(mode & (BOS_TEMPORARY | BOS_TEMPORARY_OTHER_DRIVE)) && ::ftruncate(fd, 0) != 0) {
            // close may overwrite errno, so the reason for the failed truncation is carried across
            // it.
            int error = errno;
            ::close(fd);
            errno = error;
            return openFailed(mode, name);
        }
    }
    *handle = static_cast<BosFile>(fd) + 1;
    return NX_OK;
}

} // namespace

// stat follows links, so a link to nothing counts as absent. Folders answer 0, while devices and
// pipes answer 1.
uint16_t bosexist(const char* name) {
    struct stat st;
    return name && *name && ::stat(name, &st) == 0 && !S_ISDIR(st.st_mode);
}

// Answers 0 for a name that cannot be examined, 2 for a folder, 1 for a writable file and 5 for
// one without write access. The order matters: a folder answers 2 even when it is read-only.
uint16_t bosfattr(const char* name) {
    if (!name || !*name)
        return 0;
    if (std::strcmp(name, "..") == 0)
        return 2;
    struct stat st;
    if (::stat(name, &st) != 0)
        return 0;
    if (S_ISDIR(st.st_mode))
        return 2;
    return ::access(name, W_OK) == 0 ? 1 : 5;
}

// The name works in both directions: for a temporary file it receives the generated name,
// otherwise it is left as it was.
NxStatus bosFileOpen(NxString* name, uint16_t mode, BosFile* handle) {
    std::string created;
    const char* given = name->text ? name->cString() : "";
    if (!given)
        return NX_ERROR;
    if (openDescriptor(given, mode, handle, &created) != NX_OK)
        return NX_ERROR;
    // If the new name cannot be handed over, the caller could never find or delete the file, so it
    // is closed and removed, and the handle goes back to 0.
    if (!created.empty() && name->initialize(created.c_str()) != NX_OK) {
        ::close(descriptorOf(*handle));
        ::unlink(created.c_str());
        *handle = 0;
        return NX_ERROR;
    }
    return NX_OK;
}

// This form has no way to return a generated name; callers that need it use the NxString form. A
// null name is treated as an empty one.
NxStatus bosFileOpen(const char* name, uint16_t mode, BosFile* handle) {
    std::string created;
    return openDescriptor(name ? name : "", mode, handle, &created);
}

NxStatus bosFileClose(BosFile handle) {
    // A failed open leaves the handle at 0, so cleanup code can close without checking first.
    if (handle == 0)
        return NX_OK;
    // The descriptor is gone after close whatever it answers; EINTR is not
    // retried (the descriptor number may already be reused).
    if (::close(descriptorOf(handle)) != 0 && errno != EINTR)
        return bosOsError(errno, nullptr);
    return NX_OK;
}

// A negative position reads at the descriptor's current offset and moves it; any other position
// uses pread, which leaves that offset alone. Reaching the end is not an error: asking for 100
// bytes with 60 left gives NX_OK and a count of 60, so callers must compare the count.
NxStatus bosFileRead(BosFile handle, int64_t position, void* buffer, uint32_t length, uint32_t* count) {
    *count = 0;
    int fd = descriptorOf(handle);
    auto* out = static_cast<char*>(buffer);
    uint32_t done = 0;
    // One read may deliver less than asked, for example from a pipe, so the loop goes on until the
    // buffer is full or the end is reached.
    while (done < length) {
        ssize_t n = position < 0 ? ::read(fd, out + done, length - done)
                                 : ::pread(fd, out + done, length - done, position + done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            *count = done;
            return bosOsError(errno, nullptr);
        }
        if (n == 0)
            break;
        done += static_cast<uint32_t>(n);
    }
    *count = done;
    return NX_OK;
}

// Follows the same position rule as bosFileRead. Success means that all bytes were accepted; after
// an error an unknown part of the data may already be in the file, since no count is returned.
NxStatus bosFileWrite(BosFile handle, int64_t position, const void* data, uint32_t length) {
    int fd = descriptorOf(handle);
    const auto* in = static_cast<const char*>(data);
    uint32_t done = 0;
    while (done < length) {
        ssize_t n = position < 0 ? ::write(fd, in + done, length - done)
                                 : ::pwrite(fd, in + done, length - done, position + done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return bosOsError(errno, nullptr);
        }
        if (n == 0) // a write that makes no progress: the disk is full
            return bosOsError(ENOSPC, nullptr);
        done += static_cast<uint32_t>(n);
    }
    return NX_OK;
}

int64_t bosFileSeek(BosFile handle, int64_t offset, uint16_t origin) {
    // Any origin other than the two tested, unknown values included, counts from the start of the
    // file.
    int whence = origin == BOS_SEEK_CURRENT ? SEEK_CUR : origin == BOS_SEEK_END ? SEEK_END : SEEK_SET;
    off_t at = ::lseek(descriptorOf(handle), offset, whence);
    if (at < 0) {
        bosOsError(errno, nullptr);
        return -1;
    }
    return at;
}

// Works both ways: a smaller size cuts the file, a larger one extends it with zero bytes. The
// current offset does not move, so it can end up beyond the new end.
NxStatus bosFileSize(BosFile handle, int64_t size) {
    if (handle == 0)
        return NX_OK;
    int rc;
    do
        rc = ::ftruncate(descriptorOf(handle), size);
    while (rc != 0 && errno == EINTR);
    return rc == 0 ? NX_OK : bosOsError(errno, nullptr);
}

void bosflush(BosFile handle) {
    // fsync waits until the data has been passed to the device, so frequent calls are slow.
    if (handle)
        ::fsync(descriptorOf(handle));
}

NxStatus bosFileDelete(const char* name) {
    if (name && ::unlink(name) == 0)
        return NX_OK;
    // A file that is already gone is the wanted result, so deleting twice succeeds.
    if (name && errno == ENOENT)
        return NX_OK;
    if (errno == ENAMETOOLONG)
        return bosOsError(errno, name);
    addResourceError(1502) << (name ? name : "");
    return NX_ERROR;
}

// An existing file under the new name is replaced without a question. rename cannot move between
// file systems; that ends in the message too, as nothing is copied here.
NxStatus bosrname(const char* oldName, const char* newName) {
    if (oldName && newName && ::rename(oldName, newName) == 0)
        return NX_OK;
    addResourceError(30042) << (oldName ? oldName : "") << (newName ? newName : "");
    return NX_ERROR;
}

// The lock belongs to the open file, not to the process: two handles opened separately conflict
// even within one program, and closing one does not drop the other's locks. A length of 0 reaches
// to the end of the file however far it grows. A conflict is reported at once, without waiting.
NxStatus bosRegionLock(BosFile handle, uint16_t unlock, int64_t offset, int64_t length) {
    struct flock region {};
    region.l_type = unlock ? F_UNLCK : F_WRLCK;
    region.l_whence = SEEK_SET;
    region.l_start = offset;
    region.l_len = length;
    region.l_pid = 0; // required for open-file-description locks
    int rc;
    do
        rc = ::fcntl(descriptorOf(handle), F_OFD_SETLK, &region);
    while (rc != 0 && errno == EINTR);
    if (rc == 0)
        return NX_OK;
    // A conflict reported by the lock call is the lock message, whatever
    // errno the system chose for it.
    if (!unlock && (errno == EAGAIN || errno == EACCES || errno == EDEADLK)) {
        addResourceError(1512);
        return NX_ERROR;
    }
    return bosOsError(errno, nullptr);
}
