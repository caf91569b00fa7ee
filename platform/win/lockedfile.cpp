/*
 * Updates a settings file by writing a temporary file beside it and renaming that over the path,
 * so a reader, which takes no lock, sees either the old text or the new. updateFileLocked() holds
 * an exclusive flock on the current file while it reads, calls the edit and replaces the file. The
 * rename puts a different file at the path, so a writer that waited for the lock must check that
 * it locked the one now in place.
 */
#include "platform/win/lockedfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace vrnplat {
namespace {

std::atomic<int> exitBeforeRename{0};

// Closes a descriptor at the end of a scope, keeping errno.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Gives up ownership without closing, so a lock can move to another Descriptor while it is
    // held.
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            int saved = errno;
            ::close(fd_);
            errno = saved;
        }
        fd_ = fd;
    }

private:
    int fd_;
};

bool readAll(int fd, std::string& content) {
    content.clear();
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        content.append(buffer, static_cast<size_t>(n));
    }
}

bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        // A write may take just part of the text, hence the loop; a result of 0 counts as failure
        // so that it cannot spin forever.
        if (n <= 0)
            return false;
        text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// "a.ini" gives ".", "/a.ini" gives "/" and "/x/a.ini" gives "/x".
std::string folderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string fileNameOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool makeFolders(const std::string& folder) {
    struct stat st;
    if (::stat(folder.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) || (errno = ENOTDIR, false);
    if (errno != ENOENT)
        return false;
    std::string parent = folderOf(folder);
    // "/" and "." are their own parents, which ends the recursion.
    if (parent != folder && !makeFolders(parent))
        return false;
    // Another process may create the folder between the stat and this call, so EEXIST is no
    // failure.
    return ::mkdir(folder.c_str(), 0755) == 0 || errno == EEXIST;
}

// Temporary files are only made while the lock is held, so any found by the
// lock's holder belong to a writer that died.
void removeLeftovers(const std::string& folder, const std::string& prefix) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return;
    while (dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name.size() > prefix.size() && name.substr(0, prefix.size()) == prefix)
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

// Opens and locks the file that `path` names at the moment the lock is
// granted: a writer that renamed a new file into place meanwhile makes the
// lock on the old one worthless, so that case is retried.
bool lockCurrentFile(const std::string& path, bool create, Descriptor& locked, bool& exists) {
    for (;;) {
        Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        exists = fd.get() >= 0;
        if (!exists) {
            // A missing file that may not be created is a success with exists false and nothing
            // locked.
            if (errno != ENOENT || !create)
                return errno == ENOENT;
            // With O_EXCL just one of several creators succeeds; the others get EEXIST and loop to
            // open the winner's file.
            fd.reset(::open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
            if (fd.get() < 0) {
                if (errno == EEXIST)
                    continue;
                return false;
            }
        }
        while (::flock(fd.get(), LOCK_EX) != 0)
            if (errno != EINTR)
                return false;
        struct stat held, current;
        if (::fstat(fd.get(), &held) != 0)
            return false;
        // Device and inode together identify the file. On a mismatch the loop closes this
        // descriptor, which drops its lock, and opens the path afresh.
        if (::stat(path.c_str(), &current) == 0 && current.st_dev == held.st_dev &&
            current.st_ino == held.st_ino) {
            locked.reset(fd.release());
            return true;
        }
    }
}

// A settings file may be a link to the real one: the link is kept and the
// file it names is replaced.
std::string linkTarget(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return path;
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
        return path;
    std::string target = resolved;
    std::free(resolved);
    return target;
}

} // namespace

bool readFileText(const std::string& path, std::string& content) {
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return fd.get() >= 0 && readAll(fd.get(), content);
}

void exitBeforeRenameForTests(int exitCode) { exitBeforeRename.store(exitCode); }

SettingsStatus updateFileLocked(const std::string& givenPath,
                                const std::function<bool(std::string& text)>& edit) {
    const std::string path = linkTarget(givenPath);
    std::string folder = folderOf(path);
    Descriptor locked;
    bool exists = false;
    if (!lockCurrentFile(path, false, locked, exists))
        return SettingsStatus::IoError;
    if (!exists) {
        // Nothing to lock yet: only create the file when the edit writes.
        std::string probe;
        // For a missing file the edit runs here on empty text and again below on the text read
        // under the lock, since another process may have filled the file meanwhile. The callback
        // must therefore tolerate two calls and go by the text it is given.
        if (!edit(probe))
            return SettingsStatus::Ok;
        if (!makeFolders(folder) || !lockCurrentFile(path, true, locked, exists))
            return SettingsStatus::IoError;
    }

    std::string text;
    if (!readAll(locked.get(), text))
        return SettingsStatus::IoError;
    if (!edit(text))
        return SettingsStatus::Ok;

    // For /x/a.ini this makes /x/.a.ini.tmp. plus six characters chosen by mkostemp. The same
    // folder is used because rename cannot cross file systems.
    std::string prefix = "." + fileNameOf(path) + ".tmp.";
    removeLeftovers(folder, prefix);
    std::string temporary = folder + "/" + prefix + "XXXXXX";
    Descriptor out(::mkostemp(temporary.data(), O_CLOEXEC));
    if (out.get() < 0)
        return SettingsStatus::IoError;
    struct stat held;
    // mkostemp creates the file with mode 0600, so the old file's permission bits are copied. The
    // fsync comes before the rename so that the new name does not reach the disk ahead of its
    // contents.
    bool written = ::fstat(locked.get(), &held) == 0 && ::fchmod(out.get(), held.st_mode & 07777) == 0 &&
                   writeAll(out.get(), text) && ::fsync(out.get()) == 0;
    if (written) {
        // The exchange disarms the test hook as it reads it. _exit runs no destructors, so the
        // temporary file stays behind as after a crash.
        if (int code = exitBeforeRename.exchange(0))
            ::_exit(code);
    }
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        // unlink may change errno, which still holds the reason for the failure.
        int saved = errno;
        ::unlink(temporary.c_str());
        errno = saved;
        return SettingsStatus::IoError;
    }
    // Make the rename itself durable.
    Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The new file is already in place, so failing to open or sync the folder does not change the
    // result.
    if (dir.get() >= 0)
        ::fsync(dir.get());
    return SettingsStatus::Ok;
}

} // namespace vrnplat
