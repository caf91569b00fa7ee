/*
 * Carries out the system calls and property answers that the transport drivers have in common. The
 * functions keep no state; they report through return values and errno, which the caller turns
 * into its error record. The answer functions give the length before they check the buffer, so a
 * caller can learn the size from a failed call.
 */
#include "transport/common/ipdsupport.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace ipd {

int answerInt32(void* buffer, int32_t bufferSize, int32_t* outLength, int32_t value) {
    if (outLength)
        *outLength = sizeof value;
    if (!buffer || bufferSize < static_cast<int32_t>(sizeof value))
        return -1;
    std::memcpy(buffer, &value, sizeof value);
    return 0;
}

int answerText(void* buffer, int32_t bufferSize, int32_t* outLength, const char* text) {
    const int32_t length = static_cast<int32_t>(std::strlen(text));
    if (outLength)
        *outLength = length;
    // The text has to fit but its NUL does not. "npsock32" fails with 7 bytes, is copied
    // unterminated into 8, and is terminated in 9, so callers should rely on outLength.
    if (!buffer || bufferSize < length)
        return -1;
    std::memcpy(buffer, text, length);
    if (bufferSize > length)
        static_cast<char*>(buffer)[length] = '\0';
    return 0;
}

int answerUnknown(int32_t* outLength) {
    if (outLength)
        *outLength = 0;
    return -1;
}

bool isPeerGone(int osError) {
    switch (osError) {
    // The first two cases mean that the descriptor itself is no longer usable, for instance after
    // another thread has closed the endpoint.
    case EBADF:
    case ENOTSOCK:
    case ECONNABORTED:
    case ECONNRESET:
    case EPIPE:
    case ESHUTDOWN:
    case ENOTCONN:
        return true;
    default:
        return false;
    }
}

ptrdiff_t receive(int fd, void* buffer, size_t size, int flags) {
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, size, flags);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

ptrdiff_t sendAll(int fd, const void* data, size_t length, int flags) {
    const char* p = static_cast<const char*>(data);
    size_t left = length;
    // A length of 0 skips the loop and returns 0 without a system call.
    while (left > 0) {
        const ssize_t n = ::send(fd, p, left, flags | MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        // send may take part of the data. If it takes 300 of 1000 bytes, the next call starts at
        // offset 300 with 700 left.
        p += n;
        left -= static_cast<size_t>(n);
    }
    return static_cast<ptrdiff_t>(length);
}

int acceptConnection(int listenFd) {
    for (;;) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            return fd;
        switch (errno) {
        case EINTR:
        case ECONNABORTED:
        case EPROTO:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case ENETUNREACH:
            continue;
        default:
            return -1;
        }
    }
}

int closeDescriptor(int fd) {
    // After EINTR the number may already belong to a file that another thread has opened, and a
    // second close would hit that one.
    if (::close(fd) == 0 || errno == EINTR)
        return 0;
    return errno;
}

int closeEndpointSocket(int fd) {
    // Fails harmlessly (ENOTCONN) on a socket that never connected.
    (void)::shutdown(fd, SHUT_RDWR);
    return closeDescriptor(fd);
}

} // namespace ipd
