// nppipe32: the transport driver over local pipes, which are stream sockets
// of the local family (pipename.h says where they live). The listening user
// owns the pipe folder (mode 0755) and its sockets (mode 0666): anyone on the
// machine may connect, as to a TCP port, and no one else can take a name.
// Local sockets carry no out-of-band data: the urgent flag is ignored, and
// the protocol carries attention in band.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include "platform/vrnexport.h"
#include "transport/common/ipdsupport.h"
#include "transport/ipd.h"
#include "transport/pipe/pipename.h"

namespace {

// The endpoint record. The descriptor comes first: reads and writes touch
// only it. A listening endpoint also holds the lock that claims its name and
// remembers the socket file it made, so that closing it removes that file
// and never one made by someone else.
struct PipeEndpoint {
    int32_t fd;
    int32_t listening;
    int32_t lockFd;
    uint32_t fileDevice[2];
    uint32_t fileInode[2];
    char path[sizeof(sockaddr_un::sun_path)];
};

PipeEndpoint loadRecord(const void* record) {
    PipeEndpoint e;
    std::memcpy(&e, record, sizeof e);
    return e;
}
void storeRecord(void* record, const PipeEndpoint& e) { std::memcpy(record, &e, sizeof e); }

void splitId(uint64_t value, uint32_t out[2]) {
    out[0] = uint32_t(value);
    out[1] = uint32_t(value >> 32);
}
uint64_t joinId(const uint32_t in[2]) { return uint64_t(in[1]) << 32 | in[0]; }

int createSocket() { return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0); }

// The folder must be a directory of this user that no one else may write
// into; one that does not exist is made with mode 0755. 0, or errno.
int preparePipeFolder(const std::string& folder) {
    if (::mkdir(folder.c_str(), 0755) == 0) {
        if (::chmod(folder.c_str(), 0755) != 0)
            return errno;
    } else if (errno != EEXIST) {
        return errno;
    }
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode))
        return ENOTDIR;
    if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)))
        return EPERM;
    return 0;
}

// A listener claims its pipe name with an exclusive lock on a lock file
// beside the socket file, held for as long as it listens. The system drops
// the lock when the process ends, so a live listener of this driver is
// found without connecting to it, and a dead one frees its name. Returns the
// lock's descriptor, or -1 with errno (EADDRINUSE when the name is taken).
int claimPipeName(const char* socketPath) {
    const std::string lockPath = std::string(socketPath) + ".lock";
    for (;;) {
        const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0)
            return -1;
        int rc;
        do
            rc = ::flock(fd, LOCK_EX | LOCK_NB);
        while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            const int e = errno == EWOULDBLOCK ? EADDRINUSE : errno;
            ::close(fd);
            errno = e;
            return -1;
        }
        // A listener that closed removes its lock file; a lock taken on a
        // file no longer at the path claims nothing, so try again.
        struct stat held, current;
        if (::fstat(fd, &held) == 0 && ::stat(lockPath.c_str(), &current) == 0 &&
            held.st_dev == current.st_dev && held.st_ino == current.st_ino)
            return fd;
        ::close(fd);
    }
}

// Gives up the claim: the lock file goes first, while the lock is held.
void releasePipeName(const char* socketPath, int lockFd) {
    char lockPath[sizeof(sockaddr_un::sun_path) + sizeof ".lock"];
    std::memcpy(lockPath, socketPath, std::strlen(socketPath) + 1);
    std::strcat(lockPath, ".lock");
    ::unlink(lockPath);
    ::close(lockFd);
}

// The socket file at a claimed name may still be live when a program that
// takes no claim listens on it; only a file that refuses connections is
// stale. 0 when the file may be replaced, else errno (EADDRINUSE when live).
int checkLeftoverSocket(const sockaddr_un& address) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return errno;
    int rc;
    do
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    while (rc != 0 && errno == EINTR);
    const int e = rc == 0 ? 0 : errno;
    ::close(fd);
    if (e == ECONNREFUSED || e == ENOENT)
        return 0;
    return rc == 0 || e == EAGAIN ? EADDRINUSE : e;
}

// A blocking connect to a local socket waits by itself while the listener's
// backlog is full; should the system still answer "try again", wait a little
// and retry, as a client of a busy pipe waits for a free instance.
int connectLocal(int fd, const sockaddr_un& address) {
    for (;;) {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            return 0;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            return errno;
        const timespec pause{0, 1000000};
        ::nanosleep(&pause, nullptr);
    }
}

} // namespace

extern "C" {

VRN_EXPORT int ipd_initsize(int32_t* globalSize, int32_t* endpointSize) {
    if (globalSize)
        *globalSize = 0;
    if (endpointSize)
        *endpointSize = sizeof(PipeEndpoint);
    return 0;
}

VRN_EXPORT int ipd_init(void*, void*, int32_t* outValue, IpdError*) {
    if (outValue)
        *outValue = 100;
    return 0;
}

VRN_EXPORT int ipd_exit(void*, IpdError*) { return 0; }

VRN_EXPORT int ipd_connect(void*, void* endpoint, const char* address, IpdError* error) {
    if (!endpoint)
        return ipd::fail(error, IPD_ERR_CONNECT, EFAULT);
    PipeEndpoint e{};
    e.fd = -1;
    e.lockFd = -1;
    storeRecord(endpoint, e);

    std::string name, pipePath;
    if (!ipd::buildPipeName(address, name))
        return ipd::fail(error, IPD_ERR_ADDRESS, ENAMETOOLONG);
    switch (ipd::locatePipe(name, pipePath)) {
    case ipd::PipeLocation::Local:
        break;
    case ipd::PipeLocation::Remote:
        // Pipes do not reach other machines here.
        return ipd::fail(error, IPD_ERR_CONNECT, EHOSTUNREACH);
    case ipd::PipeLocation::Malformed:
        return ipd::fail(error, IPD_ERR_CONNECT, ENOENT);
    }
    sockaddr_un socketAddress;
    if (!ipd::pipeSocketAddress(pipePath, ipd::pipeFolder(), socketAddress))
        return ipd::fail(error, IPD_ERR_CONNECT, ENAMETOOLONG);

    const int fd = createSocket();
    if (fd < 0)
        return ipd::fail(error, IPD_ERR_CONNECT, errno);
    if (const int rc = connectLocal(fd, socketAddress)) {
        ::close(fd);
        return ipd::fail(error, IPD_ERR_CONNECT, rc);
    }
    e.fd = fd;
    storeRecord(endpoint, e);
    return 0;
}

VRN_EXPORT int ipd_listen(void*, void* endpoint, const char* address, IpdError* error) {
    if (!endpoint)
        return ipd::fail(error, IPD_ERR_CREATE_PIPE, EFAULT);
    PipeEndpoint e{};
    e.fd = -1;
    e.lockFd = -1;
    storeRecord(endpoint, e);

    std::string name, pipePath;
    if (!ipd::buildPipeName(address, name))
        return ipd::fail(error, IPD_ERR_ADDRESS, ENAMETOOLONG);
    if (ipd::locatePipe(name, pipePath) != ipd::PipeLocation::Local)
        return ipd::fail(error, IPD_ERR_CREATE_PIPE, EINVAL);
    const std::string folder = ipd::pipeFolder();
    if (const int rc = preparePipeFolder(folder))
        return ipd::fail(error, IPD_ERR_CREATE_PIPE, rc);
    sockaddr_un socketAddress;
    if (!ipd::pipeSocketAddress(pipePath, folder, socketAddress))
        return ipd::fail(error, IPD_ERR_CREATE_PIPE, ENAMETOOLONG);

    const int lockFd = claimPipeName(socketAddress.sun_path);
    if (lockFd < 0)
        return ipd::fail(error, errno == EADDRINUSE ? IPD_ERR_BIND : IPD_ERR_CREATE_PIPE, errno);
    const int fd = createSocket();
    if (fd < 0) {
        const int os = errno;
        releasePipeName(socketAddress.sun_path, lockFd);
        return ipd::fail(error, IPD_ERR_CREATE_PIPE, os);
    }
    auto failClosing = [&](int code, int os) {
        ::close(fd);
        releasePipeName(socketAddress.sun_path, lockFd);
        return ipd::fail(error, code, os);
    };

    // The name is ours; a socket file left at its path is replaced once it
    // proves stale.
    struct stat st;
    if (::lstat(socketAddress.sun_path, &st) == 0) {
        if (!S_ISSOCK(st.st_mode))
            return failClosing(IPD_ERR_BIND, EEXIST);
        if (const int rc = checkLeftoverSocket(socketAddress))
            return failClosing(IPD_ERR_BIND, rc);
        if (::unlink(socketAddress.sun_path) != 0 && errno != ENOENT)
            return failClosing(IPD_ERR_BIND, errno);
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&socketAddress), sizeof socketAddress) != 0)
        return failClosing(IPD_ERR_BIND, errno);
    if (::chmod(socketAddress.sun_path, 0666) != 0 || ::stat(socketAddress.sun_path, &st) != 0) {
        const int os = errno;
        ::unlink(socketAddress.sun_path);
        return failClosing(IPD_ERR_CREATE_PIPE, os);
    }
    // Any number of clients may wait, as a pipe has unlimited instances.
    if (::listen(fd, SOMAXCONN) != 0) {
        const int os = errno;
        ::unlink(socketAddress.sun_path);
        return failClosing(IPD_ERR_LISTEN, os);
    }
    e.fd = fd;
    e.listening = 1;
    e.lockFd = lockFd;
    splitId(st.st_dev, e.fileDevice);
    splitId(st.st_ino, e.fileInode);
    std::memcpy(e.path, socketAddress.sun_path, sizeof e.path);
    storeRecord(endpoint, e);
    return 0;
}

VRN_EXPORT int ipd_accept(void*, void* listenEndpoint, void* newEndpoint, IpdError* error) {
    if (!listenEndpoint || !newEndpoint)
        return ipd::fail(error, IPD_ERR_ACCEPT, EFAULT);
    const int fd = ipd::acceptConnection(ipd::loadDescriptor(listenEndpoint));
    if (fd < 0)
        return ipd::fail(error, IPD_ERR_ACCEPT, errno);
    PipeEndpoint e{};
    e.fd = fd;
    e.lockFd = -1;
    storeRecord(newEndpoint, e);
    return 0;
}

VRN_EXPORT int ipd_read(void*, void* endpoint, void* buffer, int32_t size, void*, int32_t* urgent,
                        IpdError* error) {
    if (urgent)
        *urgent = 0;
    if (!endpoint)
        return ipd::failWith(IPD_PEER_GONE, error, IPD_ERR_READ, EBADF);
    const int fd = ipd::loadDescriptor(endpoint);
    if (fd < 0)
        return ipd::failWith(IPD_PEER_GONE, error, IPD_ERR_READ, EBADF);
    if (size <= 0)
        return size == 0 ? 0 : ipd::fail(error, IPD_ERR_READ, EINVAL);
    const ptrdiff_t n = ipd::receive(fd, buffer, size_t(size), 0);
    if (n > 0)
        return int(n);
    if (n == 0)
        return ipd::failWith(IPD_PEER_GONE, error, IPD_ERR_READ, 0);
    return ipd::failWith(ipd::isPeerGone(errno) ? IPD_PEER_GONE : -1, error, IPD_ERR_READ, errno);
}

VRN_EXPORT int ipd_write(void*, void* endpoint, const void* data, int32_t length, int32_t,
                         IpdError* error) {
    if (!endpoint)
        return ipd::failWith(IPD_PEER_GONE, error, IPD_ERR_WRITE, EBADF);
    if (length <= 0)
        return length == 0 ? 0 : ipd::fail(error, IPD_ERR_WRITE, EINVAL);
    const ptrdiff_t n = ipd::sendAll(ipd::loadDescriptor(endpoint), data, size_t(length), 0);
    if (n >= 0)
        return int(n);
    return ipd::failWith(ipd::isPeerGone(errno) ? IPD_PEER_GONE : -1, error, IPD_ERR_WRITE, errno);
}

VRN_EXPORT int ipd_close(void*, void* endpoint, void*, IpdError* error) {
    if (!endpoint)
        return ipd::fail(error, IPD_ERR_CLOSE, EBADF);
    const PipeEndpoint e = loadRecord(endpoint);
    PipeEndpoint cleared{};
    cleared.fd = -1;
    cleared.lockFd = -1;
    storeRecord(endpoint, cleared);
    if (e.fd < 0)
        return ipd::fail(error, IPD_ERR_CLOSE, EBADF);
    if (e.listening) {
        // Remove the socket file only while it is still the one this
        // endpoint made.
        struct stat st;
        if (::stat(e.path, &st) == 0 && uint64_t(st.st_dev) == joinId(e.fileDevice) &&
            uint64_t(st.st_ino) == joinId(e.fileInode))
            ::unlink(e.path);
        releasePipeName(e.path, e.lockFd);
    }
    if (const int rc = ipd::closeEndpointSocket(e.fd))
        return ipd::fail(error, IPD_ERR_CLOSE, rc);
    return 0;
}

VRN_EXPORT int ipd_property(void*, void* endpoint, int32_t property, void* buffer,
                            int32_t bufferSize, int32_t* outLength, IpdError*) {
    switch (property) {
    case IPD_PROP_4:
    case IPD_PROP_15:
        return ipd::answerInt32(buffer, bufferSize, outLength, 1);
    case IPD_PROP_HANDLE:
        if (!endpoint)
            return ipd::answerUnknown(outLength);
        return ipd::answerInt32(buffer, bufferSize, outLength, ipd::loadDescriptor(endpoint));
    case IPD_PROP_9:
        return ipd::answerInt32(buffer, bufferSize, outLength, 0);
    case IPD_PROP_LOCALE_FILE:
        return ipd::answerText(buffer, bufferSize, outLength, "nppipe32.loc");
    case IPD_PROP_DRIVER_NAME:
        return ipd::answerText(buffer, bufferSize, outLength, "nppipe32");
    default:
        return ipd::answerUnknown(outLength);
    }
}

VRN_EXPORT const char* __varnel_DLL_info(void) { return "nppipe32;10.0.4;;P;Aug 19 1996;"; }

} // extern "C"
