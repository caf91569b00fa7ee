// The TCP driver: address strings, name lookup, ports, urgent data.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include "transport/tests/ipdtestutil.h"

using namespace ipdtest;

// Counts the name lookups of this process: a dotted address must need none.
// (This program exports its symbols, so the driver's calls land here.)
static std::atomic<int> lookups{0};
// Forwards the arguments and the result unchanged, so the driver sees real lookups and real error
// codes; the only side effect is the count.
extern "C" __attribute__((visibility("default"))) int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** result) {
    using Fn = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    // RTLD_NEXT finds the definition that comes after this program in the search order. Calling
    // getaddrinfo by name here would recurse into this function. The static makes the search run
    // once.
    static const Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "getaddrinfo"));
    ++lookups;
    return next(node, service, hints, result);
}

namespace {

class SocketDriverTest : public ::testing::Test {
  protected:
    const IpdDriver& d = driver("npsock32");
    Endpoint listener{d};
    std::string port;

    void SetUp() override {
        const std::string address = listenFresh(d, "npsock32", listener);
        ASSERT_FALSE(address.empty());
        port = address.substr(address.find(',') + 1);
    }
    // Runs after each test, so a test that closes the listener midway has to listen again on the
    // same endpoint if this close is to find it open.
    void TearDown() override {
        IpdError error{};
        d.close(nullptr, listener.get(), nullptr, &error);
    }
    // Connects with `address`, accepts, and checks one byte gets through.
    void expectReaches(const std::string& address) {
        // A failed ASSERT leaves only this helper; the caller's loop still goes on to its next
        // address.
        Endpoint client(d), server(d);
        IpdError error{};
        ASSERT_EQ(d.connect(nullptr, client.get(), address.c_str(), &error), 0)
            << address << ": " << error.driverCode << "/" << error.osCode;
        // One thread is enough: the kernel completes the handshake from the listen queue, so
        // connect returns before accept is called.
        ASSERT_EQ(d.accept(nullptr, listener.get(), server.get(), &error), 0);
        ASSERT_EQ(d.write(nullptr, client.get(), "k", 1, 0, &error), 1);
        char c = 0;
        EXPECT_EQ(readFully(d, server, &c, 1), 1);
        EXPECT_EQ(c, 'k');
        d.close(nullptr, client.get(), nullptr, &error);
        d.close(nullptr, server.get(), nullptr, &error);
    }
};

TEST_F(SocketDriverTest, AddressFormsReachTheSameListener) {
    const std::string dotted[] = {"127.0.0.1," + port, "127.0.0.1 " + port,
                                  " \t,127.0.0.1\t" + port, "127.1 " + port,
                                  "127.0.0.1," + port + " ignored"};
    for (const auto& address : dotted) {
        const int before = lookups.load();
        expectReaches(address);
        EXPECT_EQ(lookups.load(), before) << address << " needed a name lookup";
    }
    // A name does need the resolver. The count only has to rise, since how many lookups one
    // connect makes is left open.
    for (const auto& address : {"localhost," + port, "localhost " + port}) {
        const int before = lookups.load();
        expectReaches(address);
        EXPECT_GT(lookups.load(), before) << address;
    }
}

TEST_F(SocketDriverTest, MalformedAddressesFailWithCodeFourAndNoSystemError) {
    // In order: no string, empty, separators only, no port, an octet above 255, five parts, a port
    // above 65535, a port with a letter stuck to it, and a colon form that is not valid IPv6.
    const char* bad[] = {nullptr,       "",           " ,\t",          "127.0.0.1",
                         "127.0.0.300 5000", "1.2.3.4.5 80", "127.0.0.1 99999", "127.0.0.1 12x",
                         "::1:zz 80"};
    for (const char* address : bad) {
        for (auto call : {d.connect, d.listen}) {
            Endpoint e(d);
            // Starts at -1 so that the zero expected in osCode proves the driver wrote it; a
            // cleared struct would pass untouched.
            IpdError error{-1, -1};
            EXPECT_EQ(call(nullptr, e.get(), address, &error), -1) << (address ? address : "null");
            EXPECT_EQ(error.driverCode, IPD_ERR_ADDRESS) << (address ? address : "null");
            EXPECT_EQ(error.osCode, 0);
        }
    }
}

TEST_F(SocketDriverTest, UnknownHostFailsTheLookup) {
    Endpoint e(d);
    IpdError error{};
    // The .invalid domain is reserved and never resolves, so the failure comes from the lookup and
    // not from the connection.
    EXPECT_EQ(d.connect(nullptr, e.get(), "no-such-host.invalid,5000", &error), -1);
    EXPECT_EQ(error.driverCode, IPD_ERR_HOST_LOOKUP);
    EXPECT_NE(error.osCode, 0);
}

TEST_F(SocketDriverTest, RefusedConnectionAndTakenPort) {
    // A second listener never takes a port in use, address reuse or not.
    Endpoint second(d);
    IpdError error{};
    EXPECT_EQ(d.listen(nullptr, second.get(), ("127.0.0.1 " + port).c_str(), &error), -1);
    EXPECT_EQ(error.driverCode, IPD_ERR_BIND);
    EXPECT_EQ(error.osCode, EADDRINUSE);

    // A restarted server binds its port at once, even with a connection of
    // its last run still winding down.
    {
        Endpoint client(d), server(d);
        ASSERT_EQ(d.connect(nullptr, client.get(), ("127.0.0.1 " + port).c_str(), &error), 0);
        ASSERT_EQ(d.accept(nullptr, listener.get(), server.get(), &error), 0);
        // The server end closes first on purpose: the side that closes first keeps the TIME_WAIT
        // state, which here lies on the listener's port, the one bound again below.
        d.close(nullptr, server.get(), nullptr, &error);
        d.close(nullptr, client.get(), nullptr, &error);
    }
    ASSERT_EQ(d.close(nullptr, listener.get(), nullptr, &error), 0);
    error = {};
    Endpoint client(d);
    // Nothing listens on the port between the close and the new listen, so the system refuses the
    // connection at once.
    EXPECT_EQ(d.connect(nullptr, client.get(), ("127.0.0.1," + port).c_str(), &error), -1);
    EXPECT_EQ(error.driverCode, IPD_ERR_CONNECT);
    EXPECT_EQ(error.osCode, ECONNREFUSED);
    // Listens again on the fixture's own endpoint, so TearDown closes it as usual.
    ASSERT_EQ(d.listen(nullptr, listener.get(), ("127.0.0.1," + port).c_str(), &error), 0)
        << error.osCode;
}

TEST_F(SocketDriverTest, ListensOnNumericIpv6) {
    Endpoint v6(d);
    IpdError error{};
    // Port 0 lets the system pick a free port. Only a bind failure counts as missing IPv6; an
    // address error would mean "::1" was not parsed, and fails the test.
    if (d.listen(nullptr, v6.get(), "::1 0", &error) != 0) {
        ASSERT_EQ(error.driverCode, IPD_ERR_BIND);
        GTEST_SKIP() << "no IPv6 loopback here (" << error.osCode << ")";
    }
    sockaddr_in6 bound{};
    socklen_t length = sizeof bound;
    // Asks the socket which port was chosen; it comes back in network byte order, hence ntohs
    // before it goes into the address text.
    ASSERT_EQ(getsockname(descriptorOf(d, v6), reinterpret_cast<sockaddr*>(&bound), &length), 0);
    ASSERT_EQ(bound.sin6_family, AF_INET6);
    ASSERT_NE(ntohs(bound.sin6_port), 0);
    Endpoint client(d), server(d);
    EXPECT_EQ(d.connect(nullptr, client.get(), ("::1," + std::to_string(ntohs(bound.sin6_port))).c_str(),
                        &error),
              0);
    EXPECT_EQ(d.accept(nullptr, v6.get(), server.get(), &error), 0);
    d.close(nullptr, server.get(), nullptr, &error);
    d.close(nullptr, client.get(), nullptr, &error);
    d.close(nullptr, v6.get(), nullptr, &error);
}

TEST_F(SocketDriverTest, UrgentByteOvertakesTheStreamAndIsFlagged) {
    Endpoint client(d), server(d);
    IpdError error{};
    ASSERT_EQ(d.connect(nullptr, client.get(), ("127.0.0.1 " + port).c_str(), &error), 0);
    ASSERT_EQ(d.accept(nullptr, listener.get(), server.get(), &error), 0);
    ASSERT_EQ(d.write(nullptr, client.get(), "ab", 2, 0, &error), 2);
    ASSERT_EQ(d.write(nullptr, client.get(), "!", 1, 1, &error), 1);
    // Wait until the urgent byte has arrived (the exception condition).
    pollfd p{descriptorOf(d, server), POLLPRI, 0};
    // Without this wait the read below could run before the urgent byte is there and return "ab"
    // first.
    ASSERT_EQ(poll(&p, 1, 5000), 1);

    char buffer[8] = {};
    int32_t urgent = 0;
    // The urgent byte comes alone, although the buffer has room for all three bytes waiting.
    EXPECT_EQ(d.read(nullptr, server.get(), buffer, sizeof buffer, nullptr, &urgent, &error), 1);
    EXPECT_EQ(buffer[0], '!');
    EXPECT_EQ(urgent, 1);
    std::memset(buffer, 0, sizeof buffer);
    // The two earlier bytes follow in order, without the "!" among them. The cleared buffer
    // supplies the terminator for the string comparison.
    EXPECT_EQ(readFully(d, server, buffer, 2), 2);
    EXPECT_STREQ(buffer, "ab");
    ASSERT_EQ(d.write(nullptr, client.get(), "cd", 2, 0, &error), 2);
    EXPECT_EQ(d.read(nullptr, server.get(), buffer, sizeof buffer, nullptr, &urgent, &error), 2);
    // The variable still held 1 from the urgent read, so 0 shows that an ordinary read resets it.
    EXPECT_EQ(urgent, 0);

    // Of an urgent write of several bytes only the last is out of band.
    ASSERT_EQ(d.write(nullptr, client.get(), "xy#", 3, 1, &error), 3);
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    std::memset(buffer, 0, sizeof buffer);
    // From "xy#" the "#" is read first with the flag set, and "xy" stays behind as ordinary data.
    EXPECT_EQ(d.read(nullptr, server.get(), buffer, sizeof buffer, nullptr, &urgent, &error), 1);
    EXPECT_EQ(buffer[0], '#');
    EXPECT_EQ(urgent, 1);
    std::memset(buffer, 0, sizeof buffer);
    EXPECT_EQ(readFully(d, server, buffer, 2), 2);
    EXPECT_STREQ(buffer, "xy");
    d.close(nullptr, server.get(), nullptr, &error);
    d.close(nullptr, client.get(), nullptr, &error);
}

} // namespace

namespace {

TEST_F(SocketDriverTest, ConnectionsKeepAliveSendAtOnceAndCloseGracefully) {
    Endpoint client(d), server(d);
    IpdError error{};
    ASSERT_EQ(d.connect(nullptr, client.get(), ("127.0.0.1 " + port).c_str(), &error), 0);
    ASSERT_EQ(d.accept(nullptr, listener.get(), server.get(), &error), 0);
    // Checks both ends, because one socket comes from connect and the other from accept, and each
    // path must set the options.
    for (Endpoint* e : {&client, &server}) {
        const int fd = descriptorOf(d, *e);
        int value = 0;
        socklen_t length = sizeof value;
        ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &value, &length), 0);
        EXPECT_NE(value, 0);
        // With this option off, a small write may be held back while earlier data is still
        // unacknowledged.
        ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &length), 0);
        EXPECT_NE(value, 0);
        linger l{};
        // getsockopt reads the length as the buffer size and overwrites it, so it is set anew for
        // the larger struct.
        length = sizeof l;
        ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_LINGER, &l, &length), 0);
        // With linger off, close returns at once and the system still delivers queued data; linger
        // on with a zero timeout would discard it and reset the connection.
        EXPECT_EQ(l.l_onoff, 0);
    }
    d.close(nullptr, server.get(), nullptr, &error);
    d.close(nullptr, client.get(), nullptr, &error);
}

} // namespace
