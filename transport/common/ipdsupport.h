// What both transport drivers share: filling the error record, answering
// properties, and the system calls of the byte stream with their retry rules
// (interrupted calls are retried, writes never raise SIGPIPE).
#ifndef KES_TRANSPORT_COMMON_IPDSUPPORT_H
#define KES_TRANSPORT_COMMON_IPDSUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "transport/ipd.h"

namespace ipd {

// Fills the error record (when there is one) and returns -1.
inline int fail(IpdError* error, int32_t driverCode, int32_t osCode) {
    if (error) {
        error->driverCode = driverCode;
        error->osCode = osCode;
    }
    return -1;
}

// Same, but answers `result` (IPD_PEER_GONE for a stream that has ended).
inline int failWith(int result, IpdError* error, int32_t driverCode, int32_t osCode) {
    fail(error, driverCode, osCode);
    return result;
}

// Endpoint records are caller memory without a promised alignment, so the
// descriptor is copied in and out rather than dereferenced in place.
inline int loadDescriptor(const void* record) {
    int32_t fd;
    std::memcpy(&fd, record, sizeof fd);
    return fd;
}
inline void storeDescriptor(void* record, int fd) {
    int32_t value = fd;
    std::memcpy(record, &value, sizeof value);
}

// Property answers: a 32-bit value, or a text that must fit (its terminating
// NUL is added when there is room). Return 0 when the answer fits, else -1;
// outLength (when given) receives the answer's length, or 0 when unknown.
int answerInt32(void* buffer, int32_t bufferSize, int32_t* outLength, int32_t value);
int answerText(void* buffer, int32_t bufferSize, int32_t* outLength, const char* text);
int answerUnknown(int32_t* outLength);

// True when errno after a failed stream call means the peer or the endpoint
// is gone (the caller then answers IPD_PEER_GONE).
bool isPeerGone(int osError);

// recv that retries on EINTR. Returns what recv returns; errno on failure.
ptrdiff_t receive(int fd, void* buffer, size_t size, int flags);

// Sends all of `length` bytes (retrying on EINTR and after partial sends),
// with MSG_NOSIGNAL and the given extra flags. Returns length, or -1 with
// errno set.
ptrdiff_t sendAll(int fd, const void* data, size_t length, int flags);

// accept4 with close-on-exec that retries on EINTR and on the errors Linux
// reports for connections that failed before they were taken (the listening
// endpoint itself is fine). Returns the descriptor or -1 with errno.
int acceptConnection(int listenFd);

// close, where EINTR still means the descriptor is gone (Linux), so it is
// never retried. Returns 0, or errno.
int closeDescriptor(int fd);

// Closes an endpoint's socket. It is shut down first, so that a thread still
// waiting in accept or read on it wakes up and fails (how a server stops its
// accepting thread) rather than waiting forever. Returns 0, or errno.
int closeEndpointSocket(int fd);

} // namespace ipd

#endif
