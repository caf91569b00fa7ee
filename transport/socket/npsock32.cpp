// npsock32: the transport driver over TCP. The endpoint record is the
// socket's descriptor (4 bytes); the driver keeps no other state, so
// different endpoints may be used from different threads at once.
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/vrnexport.h"
#include "transport/common/ipdsupport.h"
#include "transport/ipd.h"
#include "transport/socket/sockaddress.h"

namespace {

constexpr int kListenBacklog = 100;

void setOption(int fd, int level, int name, int value) {
    // Best effort: a socket that refuses one of these tuning options still
    // carries the stream.
    (void)::setsockopt(fd, level, name, &value, sizeof value);
}

// A stream socket of the address's family, close-on-exec, with keep-alive
// and address reuse (on Linux reuse lets a restarted server bind at once
// while a port in use by a live listener stays refused). -1 with errno.
int createSocket(int family) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    setOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
    setOption(fd, SOL_SOCKET, SO_REUSEADDR, 1);
    return fd;
}

// Requests and replies are written as whole packets; Nagle's delay would
// only hold back the last packet of each exchange.
void setNoDelay(int fd) { setOption(fd, IPPROTO_TCP, TCP_NODELAY, 1); }

// connect, where a call interrupted by a signal goes on in the background:
// wait for it to finish and take its result. 0, or errno.
int connectSocket(int fd, const sockaddr* address, socklen_t length) {
    if (::connect(fd, address, length) == 0)
        return 0;
    if (errno != EINTR)
        return errno;
    for (;;) {
        pollfd p{fd, POLLOUT, 0};
        const int n = ::poll(&p, 1, -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        int soError = 0;
        socklen_t soLength = sizeof soError;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &soLength) != 0)
            return errno;
        return soError;
    }
}

} // namespace

extern "C" {

VRN_EXPORT int ipd_initsize(int32_t* globalSize, int32_t* endpointSize) {
    if (globalSize)
        *globalSize = 0;
    if (endpointSize)
        *endpointSize = sizeof(int32_t);
    return 0;
}

VRN_EXPORT int ipd_init(void*, void*, int32_t* outValue, IpdError*) {
    // The socket layer needs no start-up on Linux.
    if (outValue)
        *outValue = 100;
    return 0;
}

VRN_EXPORT int ipd_exit(void*, IpdError*) { return 0; }

VRN_EXPORT int ipd_connect(void*, void* endpoint, const char* address, IpdError* error) {
    if (!endpoint)
        return ipd::fail(error, IPD_ERR_CONNECT, EFAULT);
    ipd::storeDescriptor(endpoint, -1);
    ipd::ResolvedAddresses candidates;
    int32_t osCode = 0;
    if (const int code = ipd::resolveSocketAddress(address, candidates, osCode))
        return ipd::fail(error, code, osCode);

    // A name may resolve to several addresses (IPv6 and IPv4): the first
    // that accepts the connection wins; the last failure is reported.
    int lastCode = IPD_ERR_CONNECT;
    int lastOsCode = 0;
    for (int i = 0; i < candidates.count; ++i) {
        const ipd::SocketAddress& a = candidates.address[i];
        const int fd = createSocket(a.family);
        if (fd < 0) {
            lastCode = IPD_ERR_SOCKET;
            lastOsCode = errno;
            continue;
        }
        const int rc = connectSocket(fd, reinterpret_cast<const sockaddr*>(&a.storage), a.length);
        if (rc == 0) {
            setNoDelay(fd);
            ipd::storeDescriptor(endpoint, fd);
            return 0;
        }
        ipd::closeDescriptor(fd);
        lastCode = IPD_ERR_CONNECT;
        lastOsCode = rc;
    }
    return ipd::fail(error, lastCode, lastOsCode);
}

VRN_EXPORT int ipd_listen(void*, void* endpoint, const char* address, IpdError* error) {
    if (!endpoint)
        return ipd::fail(error, IPD_ERR_SOCKET, EFAULT);
    ipd::storeDescriptor(endpoint, -1);
    ipd::ResolvedAddresses candidates;
    int32_t osCode = 0;
    if (const int code = ipd::resolveSocketAddress(address, candidates, osCode))
        return ipd::fail(error, code, osCode);

    const ipd::SocketAddress& a = candidates.address[0];
    const int fd = createSocket(a.family);
    if (fd < 0)
        return ipd::fail(error, IPD_ERR_SOCKET, errno);
    // No zero linger here: accepted sockets inherit it, and a reset on close
    // would throw away the last reply still in flight.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&a.storage), a.length) != 0) {
        const int e = errno;
        ipd::closeDescriptor(fd);
        return ipd::fail(error, IPD_ERR_BIND, e);
    }
    if (::listen(fd, kListenBacklog) != 0) {
        const int e = errno;
        ipd::closeDescriptor(fd);
        return ipd::fail(error, IPD_ERR_LISTEN, e);
    }
    ipd::storeDescriptor(endpoint, fd);
    return 0;
}

VRN_EXPORT int ipd_accept(void*, void* listenEndpoint, void* newEndpoint, IpdError* error) {
    if (!listenEndpoint || !newEndpoint)
        return ipd::fail(error, IPD_ERR_ACCEPT, EFAULT);
    const int fd = ipd::acceptConnection(ipd::loadDescriptor(listenEndpoint));
    if (fd < 0)
        return ipd::fail(error, IPD_ERR_ACCEPT, errno);
    setNoDelay(fd);
    ipd::storeDescriptor(newEndpoint, fd);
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

    // Wait for data or for the exception condition that urgent data raises.
    pollfd p{fd, POLLIN | POLLPRI, 0};
    while (::poll(&p, 1, -1) < 0)
        if (errno != EINTR)
            return ipd::failWith(IPD_PEER_GONE, error, IPD_ERR_READ, errno);
    if (p.revents & POLLNVAL)
        return ipd::failWith(IPD_PEER_GONE, error, IPD_ERR_READ, EBADF);

    if (p.revents & POLLPRI) {
        const ptrdiff_t n = ipd::receive(fd, buffer, size_t(size), MSG_OOB);
        if (n > 0) {
            if (urgent)
                *urgent = 1;
            return int(n);
        }
        // EINVAL: the urgent byte was already taken; read the stream.
        if (n < 0 && errno != EINVAL && errno != EAGAIN)
            return ipd::failWith(ipd::isPeerGone(errno) ? IPD_PEER_GONE : -1, error,
                                 IPD_ERR_READ, errno);
    }
    const ptrdiff_t n = ipd::receive(fd, buffer, size_t(size), 0);
    if (n > 0)
        return int(n);
    if (n == 0)
        return ipd::failWith(IPD_PEER_GONE, error, IPD_ERR_READ, 0);
    return ipd::failWith(ipd::isPeerGone(errno) ? IPD_PEER_GONE : -1, error, IPD_ERR_READ, errno);
}

VRN_EXPORT int ipd_write(void*, void* endpoint, const void* data, int32_t length, int32_t urgent,
                         IpdError* error) {
    if (!endpoint)
        return ipd::failWith(IPD_PEER_GONE, error, IPD_ERR_WRITE, EBADF);
    if (length <= 0)
        return length == 0 ? 0 : ipd::fail(error, IPD_ERR_WRITE, EINVAL);
    const int fd = ipd::loadDescriptor(endpoint);
    ptrdiff_t n;
    if (!urgent) {
        n = ipd::sendAll(fd, data, size_t(length), 0);
    } else {
        // TCP carries one urgent byte: the bytes before it go in the
        // stream, and the last goes out of band (exactly once, even when
        // the stream part takes several sends).
        const char* bytes = static_cast<const char*>(data);
        n = ipd::sendAll(fd, bytes, size_t(length - 1), 0);
        if (n >= 0 && ipd::sendAll(fd, bytes + length - 1, 1, MSG_OOB) == 1)
            n = length;
        else
            n = -1;
    }
    if (n >= 0)
        return int(n);
    return ipd::failWith(ipd::isPeerGone(errno) ? IPD_PEER_GONE : -1, error, IPD_ERR_WRITE, errno);
}

VRN_EXPORT int ipd_close(void*, void* endpoint, void*, IpdError* error) {
    if (!endpoint)
        return ipd::fail(error, IPD_ERR_CLOSE, EBADF);
    const int fd = ipd::loadDescriptor(endpoint);
    // The record forgets the descriptor first: a second close fails with
    // EBADF instead of closing a descriptor the process has reused.
    ipd::storeDescriptor(endpoint, -1);
    if (fd < 0)
        return ipd::fail(error, IPD_ERR_CLOSE, EBADF);
    if (const int e = ipd::closeEndpointSocket(fd))
        return ipd::fail(error, IPD_ERR_CLOSE, e);
    return 0;
}

VRN_EXPORT int ipd_property(void*, void* endpoint, int32_t property, void* buffer,
                            int32_t bufferSize, int32_t* outLength, IpdError*) {
    switch (property) {
    case IPD_PROP_4:
        return ipd::answerInt32(buffer, bufferSize, outLength, 0);
    case IPD_PROP_HANDLE:
        if (!endpoint)
            return ipd::answerUnknown(outLength);
        return ipd::answerInt32(buffer, bufferSize, outLength, ipd::loadDescriptor(endpoint));
    case IPD_PROP_9:
        return ipd::answerInt32(buffer, bufferSize, outLength, 70);
    case IPD_PROP_LOCALE_FILE:
        return ipd::answerText(buffer, bufferSize, outLength, "npsock32.loc");
    case IPD_PROP_DRIVER_NAME:
        return ipd::answerText(buffer, bufferSize, outLength, "npsock32");
    default:
        return ipd::answerUnknown(outLength);
    }
}

VRN_EXPORT const char* __varnel_DLL_info(void) { return "npsock32;10.0.4;;P;Aug 19 1996;"; }

} // extern "C"
