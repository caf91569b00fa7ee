// What both transport drivers must do alike, over real loopback connections
// and real local sockets.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "transport/tests/ipdtestutil.h"

using namespace ipdtest;

namespace {

// What differs between the two drivers. The test bodies are shared, so an expectation that is not
// the same for both has to come from here; for npsock32 the two create codes are equal, for
// nppipe32 they differ.
struct DriverCase {
    const char* name;
    int32_t property4;
    int32_t property9;
    int listenCreateCode;  // listening when no socket can be made
    int connectCreateCode; // connecting when no socket can be made
    // Used where listening is expected to fail, so it need not be fresh or lead to a client's
    // address.
    const char* anyListenAddress;
};

// The name serves three ends: driver() loads by it, listenFresh() picks the kind of address by it,
// and gtest appends it to the test's name.
const DriverCase kDrivers[] = {
    {"npsock32", 0, 70, IPD_ERR_SOCKET, IPD_ERR_SOCKET, "127.0.0.1 0"},
    {"nppipe32", 1, 0, IPD_ERR_CREATE_PIPE, IPD_ERR_CONNECT, ""},
};

class DriverTest : public ::testing::TestWithParam<DriverCase> {
  protected:
    // Refers to the record driver() keeps for the whole program, so a new test object does not
    // load the library again.
    const IpdDriver& d = driver(GetParam().name);

    // A connected pair: `server` accepted from `listener`, `client` connected.
    void connectPair(Endpoint& listener, Endpoint& server, Endpoint& client) {
        // A failed ASSERT leaves this helper but not the test that called it.
        const std::string address = listenFresh(d, GetParam().name, listener);
        ASSERT_FALSE(address.empty());
        IpdError error{};
        // Connecting before accepting works on one thread because the system completes the
        // connection into the listener's queue, where accept then finds it.
        ASSERT_EQ(d.connect(nullptr, client.get(), address.c_str(), &error), 0)
            << error.driverCode << "/" << error.osCode;
        ASSERT_EQ(d.accept(nullptr, listener.get(), server.get(), &error), 0)
            << error.driverCode << "/" << error.osCode;
    }
    void closeAll(std::initializer_list<Endpoint*> endpoints) {
        // EXPECT rather than ASSERT, so that one failing close does not keep the others from being
        // closed.
        for (Endpoint* e : endpoints) {
            IpdError error{};
            EXPECT_EQ(d.close(nullptr, e->get(), nullptr, &error), 0) << error.osCode;
        }
    }
};

TEST_P(DriverTest, IdentityInitAndProperties) {
    const std::string name = GetParam().name;
    EXPECT_EQ(d.globalSize, 0);
    EXPECT_GE(d.endpointSize, 4);
    int32_t value = 0;
    IpdError error{};
    EXPECT_EQ(d.init(nullptr, nullptr, &value, &error), 0);
    EXPECT_EQ(value, 100);
    EXPECT_EQ(d.exit(nullptr, &error), 0);
    // The driver's name is the one part of this text that differs between the two.
    EXPECT_STREQ(d.dllInfo(), (name + ";10.0.4;;P;Aug 19 1996;").c_str());

    struct {
        int32_t property;
        int32_t expected;
    } numbers[] = {{4, GetParam().property4}, {9, GetParam().property9}};
    for (auto& n : numbers) {
        // -5 is none of the expected values, so an answer or a length the driver left unset shows
        // up.
        int32_t answer = -5, length = -5;
        EXPECT_EQ(d.property(nullptr, nullptr, n.property, &answer, 4, &length, nullptr), 0);
        EXPECT_EQ(answer, n.expected) << n.property;
        EXPECT_EQ(length, 4);
        // A number needs four bytes of room; with three the call fails instead of cutting the
        // value short.
        EXPECT_EQ(d.property(nullptr, nullptr, n.property, &answer, 3, &length, nullptr), -1);
    }
    int32_t answer = 0, length = 0;
    // Property 15 is answered by the pipe driver and refused by the socket driver, even with room
    // for a number.
    EXPECT_EQ(d.property(nullptr, nullptr, 15, &answer, 4, &length, nullptr),
              name == "nppipe32" ? 0 : -1);

    // The property numbers are written as text so that both columns fit one string array.
    const std::string texts[][2] = {{"12", name + ".loc"}, {"13", name}};
    for (auto& t : texts) {
        const int32_t property = std::stoi(t[0]);
        char buffer[32];
        // The buffer is filled with 'x' so that EXPECT_STREQ passes just when the driver wrote the
        // ending zero itself.
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(d.property(nullptr, nullptr, property, buffer, sizeof buffer, &length, nullptr), 0);
        EXPECT_STREQ(buffer, t[1].c_str());
        // The length leaves out the ending zero: 12 for "npsock32.loc".
        EXPECT_EQ(length, int32_t(t[1].size()));
        // Exactly the name's length fits; one byte less does not.
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(d.property(nullptr, nullptr, property, buffer, length, nullptr, nullptr), 0);
        // There was no room for an ending zero, so the comparison goes by size and not as a C
        // string.
        EXPECT_EQ(std::string(buffer, t[1].size()), t[1]);
        EXPECT_EQ(d.property(nullptr, nullptr, property, buffer, length - 1, nullptr, nullptr), -1);
    }
    char small[5];
    EXPECT_EQ(d.property(nullptr, nullptr, 12, small, sizeof small, nullptr, nullptr), -1);

    // Unknown properties fail with length 0 and leave the error record alone.
    IpdError untouched{77, 88};
    // Starting from 9 shows that the 0 below was stored by the failing call.
    length = 9;
    EXPECT_EQ(d.property(nullptr, nullptr, 99, &answer, 4, &length, &untouched), -1);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(untouched.driverCode, 77);
    EXPECT_EQ(untouched.osCode, 88);
}

TEST_P(DriverTest, ExchangesBytesBothWaysAndDescriptorsAreCloseOnExec) {
    Endpoint listener(d), server(d), client(d);
    connectPair(listener, server, client);
    for (Endpoint* e : {&listener, &server, &client}) {
        // The accepted descriptor is checked as well as the other two: on Linux accept does not
        // pass the listener's close-on-exec flag on, so it has to be set separately.
        const int fd = descriptorOf(d, *e);
        struct stat st;
        ASSERT_EQ(fstat(fd, &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    }
    IpdError error{};
    EXPECT_EQ(d.write(nullptr, client.get(), "request", 7, 0, &error), 7);
    // Zeroed because the driver adds no ending zero to data, and the buffer is compared as a
    // string below.
    char buffer[64] = {};
    EXPECT_EQ(readFully(d, server, buffer, 7), 7);
    EXPECT_STREQ(buffer, "request");
    EXPECT_EQ(d.write(nullptr, server.get(), "reply!", 6, 0, &error), 6);
    int32_t urgent = -1;
    std::memset(buffer, 0, sizeof buffer);
    // The read asks for 64 bytes and must return with the 6 that are there, without waiting for a
    // full buffer.
    EXPECT_EQ(d.read(nullptr, client.get(), buffer, sizeof buffer, nullptr, &urgent, &error), 6);
    EXPECT_STREQ(buffer, "reply!");
    EXPECT_EQ(urgent, 0);
    // A zero-length read or write moves nothing and is no end of stream.
    EXPECT_EQ(d.write(nullptr, client.get(), buffer, 0, 0, &error), 0);
    EXPECT_EQ(d.read(nullptr, client.get(), buffer, 0, nullptr, &urgent, &error), 0);
    closeAll({&client, &server, &listener});
}

TEST_P(DriverTest, PeerThatLeavesGivesPeerGoneWithoutSignal) {
    Endpoint listener(d), server(d), client(d);
    connectPair(listener, server, client);
    // The last data written before a close still arrives in full.
    std::vector<char> last(256 * 1024, 'z');
    int written = 0;
    // The write runs on a thread of its own because 256 KiB may be more than the system buffers:
    // it could then not finish until this thread reads.
    std::thread writer([&] {
        IpdError e{};
        written = d.write(nullptr, server.get(), last.data(), int32_t(last.size()), 0, &e);
        d.close(nullptr, server.get(), nullptr, &e);
    });
    std::vector<char> got(last.size());
    EXPECT_EQ(readFully(d, client, got.data(), int32_t(got.size())), int32_t(got.size()));
    // `written` is a plain int; the join is what makes reading it here well defined.
    writer.join();
    EXPECT_EQ(written, int32_t(last.size()));
    EXPECT_EQ(got, last);
    IpdError error{};

    char buffer[16];
    int32_t urgent = 0;
    error = {};
    // All the data has been taken, so this read meets the end of the stream. That is reported as a
    // failure with a driver code, not as a count of 0.
    EXPECT_EQ(d.read(nullptr, client.get(), buffer, sizeof buffer, nullptr, &urgent, &error),
              IPD_PEER_GONE);
    EXPECT_EQ(error.driverCode, IPD_ERR_READ);

    // Writing to a peer that has gone: the first writes may still be taken
    // by the system; soon the driver answers -11 (and SIGPIPE, whose default
    // action would end this program, is never raised).
    int result = 0;
    // Up to 100 tries a millisecond apart, so a driver that keeps accepting data fails the test
    // after about a tenth of a second instead of hanging it.
    for (int i = 0; i < 100 && result != IPD_PEER_GONE; ++i) {
        error = {};
        result = d.write(nullptr, client.get(), "ping", 4, 0, &error);
        if (result != IPD_PEER_GONE)
            usleep(1000);
    }
    EXPECT_EQ(result, IPD_PEER_GONE);
    EXPECT_EQ(error.driverCode, IPD_ERR_WRITE);
    EXPECT_TRUE(error.osCode == EPIPE || error.osCode == ECONNRESET) << error.osCode;
    // The server is left out because the writer thread has already closed it, and a second close
    // is an error.
    closeAll({&client, &listener});
}

TEST_P(DriverTest, ClosedAndWrongEndpointsFailWithTheirStep) {
    Endpoint listener(d), server(d), client(d);
    connectPair(listener, server, client);

    // Accepting on an endpoint that is not listening.
    Endpoint extra(d);
    IpdError error{};
    // The client's socket is connected but does not listen, hence EINVAL from the system.
    EXPECT_EQ(d.accept(nullptr, client.get(), extra.get(), &error), -1);
    EXPECT_EQ(error.driverCode, IPD_ERR_ACCEPT);
    EXPECT_EQ(error.osCode, EINVAL);

    closeAll({&client});
    error = {};
    // A second close is reported, not passed over.
    EXPECT_EQ(d.close(nullptr, client.get(), nullptr, &error), -1);
    EXPECT_EQ(error.driverCode, IPD_ERR_CLOSE);
    EXPECT_EQ(error.osCode, EBADF);

    char buffer[8];
    int32_t urgent = 0;
    error = {};
    // Reading or writing a closed endpoint gives the same result as a peer that has left; EBADF in
    // osCode is what tells the two apart.
    EXPECT_EQ(d.read(nullptr, client.get(), buffer, sizeof buffer, nullptr, &urgent, &error),
              IPD_PEER_GONE);
    EXPECT_EQ(error.driverCode, IPD_ERR_READ);
    EXPECT_EQ(error.osCode, EBADF);
    error = {};
    EXPECT_EQ(d.write(nullptr, client.get(), "x", 1, 0, &error), IPD_PEER_GONE);
    EXPECT_EQ(error.driverCode, IPD_ERR_WRITE);
    EXPECT_EQ(error.osCode, EBADF);
    error = {};
    // The client is closed by now, so a normal read would find the end of the stream. Getting -1
    // and EINVAL instead shows that the length is checked first.
    EXPECT_EQ(d.read(nullptr, server.get(), buffer, -1, nullptr, &urgent, &error), -1);
    EXPECT_EQ(error.driverCode, IPD_ERR_READ);
    EXPECT_EQ(error.osCode, EINVAL);
    closeAll({&server, &listener});
}

TEST_P(DriverTest, SignalsDoNotInterruptAWaitingRead) {
    Endpoint listener(d), server(d), client(d);
    connectPair(listener, server, client);
    // A handler without SA_RESTART: every blocking call it hits fails with
    // EINTR, which the driver must absorb.
    struct sigaction action {}, saved{};
    // The handler is empty but has to exist: the default action of SIGUSR1 would end the program,
    // and an ignored signal would interrupt nothing.
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &saved), 0);

    // 99 means "still waiting": a read into 8 bytes cannot return it.
    std::atomic<int> result{99};
    char buffer[8] = {};
    std::thread reader([&] {
        int32_t urgent = 0;
        IpdError error{};
        result = d.read(nullptr, server.get(), buffer, sizeof buffer, nullptr, &urgent, &error);
    });
    // Twenty signals over about 0.2 seconds; the pause before the first gives the thread time to
    // enter the read.
    for (int i = 0; i < 20; ++i) {
        usleep(10 * 1000);
        // Aimed at the reader's thread; a signal sent to the process could be taken by another
        // thread.
        pthread_kill(reader.native_handle(), SIGUSR1);
    }
    // An ASSERT here would leave the test with the thread unjoined, and destroying a joinable
    // std::thread ends the program.
    EXPECT_EQ(result.load(), 99) << "the read ended without data";
    IpdError error{};
    EXPECT_EQ(d.write(nullptr, client.get(), "late", 4, 0, &error), 4);
    reader.join();
    sigaction(SIGUSR1, &saved, nullptr);
    EXPECT_EQ(result.load(), 4);
    EXPECT_STREQ(buffer, "late");
    closeAll({&client, &server, &listener});
}

TEST_P(DriverTest, ClosingTheListenerWakesAThreadWaitingToAccept) {
    Endpoint listener(d), accepted(d);
    ASSERT_FALSE(listenFresh(d, GetParam().name, listener).empty());
    std::atomic<int> result{99};
    IpdError acceptError{};
    std::thread acceptor(
        [&] { result = d.accept(nullptr, listener.get(), accepted.get(), &acceptError); });
    // Time for the other thread to block in accept before the listener is closed under it.
    usleep(100 * 1000);
    EXPECT_EQ(result.load(), 99) << "accept returned with nobody connecting";
    closeAll({&listener});
    // On Linux a bare close does not wake a thread blocked in accept, so without a wake-up from
    // the driver this join would hang.
    acceptor.join();
    EXPECT_EQ(result.load(), -1);
    EXPECT_EQ(acceptError.driverCode, IPD_ERR_ACCEPT);
}

TEST_P(DriverTest, NoDescriptorLeftFailsCreatingTheSocket) {
    Endpoint listener(d), client(d);
    // The listener is made before the limit is lowered, so the connect below has a real target and
    // can fail for want of a descriptor alone.
    const std::string address = listenFresh(d, GetParam().name, listener);
    ASSERT_FALSE(address.empty());
    // The soft limit at the lowest free descriptor: nothing new can open.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // dup returns the lowest free number. If 0 to 9 are open it gives 10, and a soft limit of 10
    // allows just 0 to 9, so the next descriptor cannot be had.
    const int lowest = dup(0);
    ASSERT_GE(lowest, 0);
    close(lowest);
    rlimit tight = saved;
    tight.rlim_cur = rlim_t(lowest);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    IpdError listenError{}, connectError{};
    Endpoint other(d);
    const int listenResult = d.listen(nullptr, other.get(), GetParam().anyListenAddress, &listenError);
    const int connectResult = d.connect(nullptr, client.get(), address.c_str(), &connectError);
    // The limit goes back before the results are checked, because whatever has to open a file
    // would fail under it, and an ASSERT may leave the test.
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

    EXPECT_EQ(listenResult, -1);
    EXPECT_EQ(listenError.driverCode, GetParam().listenCreateCode);
    EXPECT_EQ(listenError.osCode, EMFILE);
    EXPECT_EQ(connectResult, -1);
    EXPECT_EQ(connectError.driverCode, GetParam().connectCreateCode);
    EXPECT_EQ(connectError.osCode, EMFILE);
    closeAll({&listener});
}

// 64 clients connect at once; each sends 1 MiB of its own pattern and gets
// 1 MiB of another back, checked byte by byte on both sides.
TEST_P(DriverTest, SixtyFourClientsExchangeOneMebibyteEach) {
    constexpr int kClients = 64;
    // 1048576 bytes, or 16 chunks of 65536; the loops below rely on the chunk dividing the total
    // evenly.
    constexpr int kBytes = 1 << 20;
    constexpr int kChunk = 64 * 1024;
    auto pattern = [](int id, int salt, int offset) {
        // Client 2 with salt 1 has 3 * 7 + 2 * 13 + 1 = 48 at offset 3. At the same offset and
        // salt the 64 ids give 64 different bytes, so data delivered to the wrong client is
        // noticed.
        return char((offset * 7 + id * 13 + salt) & 0xFF);
    };
    auto fill = [&](std::vector<char>& chunk, int id, int salt, int offset) {
        for (int i = 0; i < kChunk; ++i)
            chunk[i] = pattern(id, salt, offset + i);
    };
    // Exchanges that end with a byte count: received intact, or -1.
    auto receiveChecked = [&](Endpoint& e, int id, int salt) {
        std::vector<char> chunk(kChunk), expected(kChunk);
        for (int offset = 0; offset < kBytes; offset += kChunk) {
            if (readFully(d, e, chunk.data(), kChunk) != kChunk)
                return -1;
            fill(expected, id, salt, offset);
            if (chunk != expected)
                return -1;
        }
        return kBytes;
    };
    auto sendPattern = [&](Endpoint& e, int id, int salt) {
        std::vector<char> chunk(kChunk);
        IpdError error{};
        for (int offset = 0; offset < kBytes; offset += kChunk) {
            fill(chunk, id, salt, offset);
            // A write has to take the whole chunk; a smaller count is treated as a failure.
            if (d.write(nullptr, e.get(), chunk.data(), kChunk, 0, &error) != kChunk)
                return false;
        }
        return true;
    };

    Endpoint listener(d);
    const std::string address = listenFresh(d, GetParam().name, listener);
    ASSERT_FALSE(address.empty());

    // The first 4 bytes a client sends are its id, so the server side knows
    // which pattern to expect and to answer with.
    std::atomic<int> serverGood{0}, clientGood{0}, connected{0};
    std::vector<std::thread> servers;
    std::thread acceptor([&] {
        for (int i = 0; i < kClients; ++i) {
            // Shared because the endpoint must outlive this turn of the loop: the server thread
            // holds its own copy of the pointer.
            auto e = std::make_shared<Endpoint>(d);
            IpdError error{};
            if (d.accept(nullptr, listener.get(), e->get(), &error) != 0)
                return;
            servers.emplace_back([&, e] {
                int32_t id = -1;
                // The server reads everything before it answers, and the client sends everything
                // before it reads. If both sent first, full buffers could leave both waiting.
                if (readFully(d, *e, &id, 4) == 4 && receiveChecked(*e, id, 1) == kBytes &&
                    sendPattern(*e, id, 2))
                    ++serverGood;
                IpdError closeError{};
                d.close(nullptr, e->get(), nullptr, &closeError);
            });
        }
    });
    std::atomic<bool> go{false};
    std::vector<std::thread> clients;
    for (int id = 0; id < kClients; ++id) {
        clients.emplace_back([&, id] {
            // The clients spin here until all the threads exist, so that their connects arrive
            // together.
            while (!go)
                std::this_thread::yield();
            Endpoint e(d);
            IpdError error{};
            if (d.connect(nullptr, e.get(), address.c_str(), &error) != 0)
                return;
            ++connected;
            // The id travels in the machine's own byte order, which is enough as both ends are in
            // this process.
            const int32_t tag = id;
            if (d.write(nullptr, e.get(), &tag, 4, 0, &error) == 4 && sendPattern(e, id, 1) &&
                receiveChecked(e, id, 2) == kBytes)
                ++clientGood;
            d.close(nullptr, e.get(), nullptr, &error);
        });
    }
    go = true;
    for (auto& t : clients)
        t.join();
    // The acceptor is the thread that appends to `servers`, so it must have ended before that
    // vector is walked.
    acceptor.join();
    for (auto& t : servers)
        t.join();
    EXPECT_EQ(connected.load(), kClients);
    EXPECT_EQ(clientGood.load(), kClients);
    EXPECT_EQ(serverGood.load(), kClients);
    closeAll({&listener});
}

// gtest allows letters, digits and underscores in this suffix, which the drivers' names keep to.
INSTANTIATE_TEST_SUITE_P(BothDrivers, DriverTest, ::testing::ValuesIn(kDrivers),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
