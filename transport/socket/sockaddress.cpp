/*
 * Parses a host and a port out of one text and fills a list of socket addresses ready for connect
 * or bind. resolveSocketAddress takes two tokens, then follows one of two ways: digits and dots go
 * to inet_aton, anything else to getaddrinfo. It returns 0 with at least one address, or an
 * IPD_ERR code, with osCode set only when a host lookup fails.
 */
#include "transport/socket/sockaddress.h"

#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <string>
#include <string_view>

#include "transport/ipd.h"

namespace ipd {
namespace {

bool isSeparator(char c) { return c == ' ' || c == '\t' || c == ',' || c == '\n' || c == '\r'; }

// The next token at or after p; p moves past it. Empty at the end.
std::string_view nextToken(const char*& p) {
    // In "host, 5000" the first call stops at the comma and the second skips comma and space. The
    // token points into the caller's text and has no NUL of its own.
    while (*p && isSeparator(*p))
        ++p;
    const char* start = p;
    while (*p && !isSeparator(*p))
        ++p;
    return {start, size_t(p - start)};
}

// Only the characters are checked, so "1.2.3.4.5" passes here; inet_aton then refuses it and no
// name lookup is tried.
bool isDotted(std::string_view host) {
    for (char c : host)
        if (!(c == '.' || (c >= '0' && c <= '9')))
            return false;
    return true;
}

bool parsePort(std::string_view token, uint16_t& port) {
    if (token.empty())
        return false;
    for (char c : token)
        if (c < '0' || c > '9')
            return false;
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    // Port 65535 passes and 65536 does not; a number too large for unsigned is caught by ec.
    if (ec != std::errc() || end != token.data() + token.size() || value > 65535)
        return false;
    port = uint16_t(value);
    return true;
}

} // namespace

int resolveSocketAddress(const char* text, ResolvedAddresses& out, int32_t& osCode) {
    out.count = 0;
    osCode = 0;
    if (!text)
        return IPD_ERR_ADDRESS;
    const char* p = text;
    const std::string_view host = nextToken(p);
    const std::string_view portToken = nextToken(p);
    uint16_t port = 0;
    if (host.empty() || !parsePort(portToken, port))
        return IPD_ERR_ADDRESS;

    const std::string hostText(host);
    if (isDotted(host)) {
        // The classic address parser, which also takes the short forms
        // ("127.1"); no resolver is involved.
        in_addr ip{};
        if (inet_aton(hostText.c_str(), &ip) == 0)
            return IPD_ERR_ADDRESS;
        SocketAddress& a = out.address[0];
        std::memset(&a.storage, 0, sizeof a.storage);
        auto* sin = reinterpret_cast<sockaddr_in*>(&a.storage);
        sin->sin_family = AF_INET;
        sin->sin_port = htons(port);
        sin->sin_addr = ip;
        a.length = sizeof(sockaddr_in);
        a.family = AF_INET;
        out.count = 1;
        return 0;
    }

    // Host names hold no colon, so one marks an IPv6 literal, which AI_NUMERICHOST keeps away from
    // the resolver.
    const bool numeric = host.find(':') != std::string_view::npos;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo would list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = numeric ? AI_NUMERICHOST : 0;
    addrinfo* list = nullptr;
    const int rc = getaddrinfo(hostText.c_str(), nullptr, &hints, &list);
    if (rc != 0) {
        if (numeric)
            return IPD_ERR_ADDRESS;
        // EAI_SYSTEM only says that errno holds the cause, so osCode carries either an errno value
        // or an EAI code.
        osCode = rc == EAI_SYSTEM ? errno : rc;
        return IPD_ERR_HOST_LOOKUP;
    }
    // Skipped entries use up no slot; addresses beyond kMaxAddresses are dropped.
    for (const addrinfo* ai = list; ai && out.count < kMaxAddresses; ai = ai->ai_next) {
        if ((ai->ai_family != AF_INET && ai->ai_family != AF_INET6) ||
            ai->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        SocketAddress& a = out.address[out.count++];
        std::memset(&a.storage, 0, sizeof a.storage);
        std::memcpy(&a.storage, ai->ai_addr, ai->ai_addrlen);
        a.length = ai->ai_addrlen;
        a.family = ai->ai_family;
        // getaddrinfo was given no service, so the port is filled in here, in network byte order.
        if (a.family == AF_INET)
            reinterpret_cast<sockaddr_in*>(&a.storage)->sin_port = htons(port);
        else
            reinterpret_cast<sockaddr_in6*>(&a.storage)->sin6_port = htons(port);
    }
    freeaddrinfo(list);
    if (out.count == 0) {
        osCode = EAI_FAMILY;
        return IPD_ERR_HOST_LOOKUP;
    }
    return 0;
}

} // namespace ipd
