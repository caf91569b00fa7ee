// The address string of the socket driver: a host and a port, two tokens
// separated by blanks, tabs or commas ("db1,5000", "db1 5000",
// "  10.0.0.7\t5000"). A host of digits and dots is a dotted IPv4 address and
// needs no lookup; a host with a colon is a numeric IPv6 address; anything
// else is a name resolved by the system's resolver (IPv4 and IPv6).
#ifndef KES_TRANSPORT_SOCKET_SOCKADDRESS_H
#define KES_TRANSPORT_SOCKET_SOCKADDRESS_H

#include <cstdint>
#include <sys/socket.h>

namespace ipd {

struct SocketAddress {
    sockaddr_storage storage;
    socklen_t length;
    int family;
};

// At most this many candidates of a resolved name are tried.
constexpr int kMaxAddresses = 8;

struct ResolvedAddresses {
    SocketAddress address[kMaxAddresses];
    int count = 0;
};

// Fills `out` from the address string. Returns 0, or the driver error code
// (IPD_ERR_ADDRESS with osCode 0 for a malformed string or dotted address,
// IPD_ERR_HOST_LOOKUP with the resolver's code for a name that does not
// resolve) and sets osCode.
int resolveSocketAddress(const char* text, ResolvedAddresses& out, int32_t& osCode);

} // namespace ipd

#endif
