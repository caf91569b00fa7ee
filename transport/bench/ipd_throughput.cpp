// Measures what the drivers cost over the bare system calls: streaming
// throughput (16 KiB writes, reads of up to 64 KiB) and request/response
// round trips (512-byte packets), through ipd_read/ipd_write and through
// recv/send on the same kind of connection.
//
// Usage: ipd_throughput [lib directory]   (default: the program's ../lib)
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "transport/tests/ipdtestutil.h"

using namespace ipdtest;
using Clock = std::chrono::steady_clock;

namespace {

// 512 MiB, or 536870912 bytes, is exactly 32768 writes of 16 KiB. Keep it a multiple of the write
// size: the writer would otherwise overshoot, and surplus bytes could stay in the connection and
// be taken for round-trip packets.
constexpr long kStreamBytes = 512L << 20;
constexpr int kRoundTrips = 50000;
constexpr int kPacket = 512;

struct Pair {
    Endpoint listener, server, client;
    explicit Pair(const IpdDriver& d) : listener(d), server(d), client(d) {}
};

// Connects and accepts on one thread, so it relies on the listener queueing the connection until
// accept takes it. An empty address means that listening failed, and the rest is then skipped.
bool connectPair(const IpdDriver& d, const std::string& name, Pair& p) {
    const std::string address = listenFresh(d, name, p.listener);
    IpdError error{};
    return !address.empty() && d.connect(nullptr, p.client.get(), address.c_str(), &error) == 0 &&
           d.accept(nullptr, p.listener.get(), p.server.get(), &error) == 0;
}

// Uses the steady clock, so a change of the system time during a run does not distort the result.
double seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void measure(const std::string& name) {
    const IpdDriver& d = driver(name);
    Pair p(d);
    if (!connectPair(d, name, p)) {
        std::printf("%s: cannot connect\n", name.c_str());
        return;
    }
    // These are the descriptors inside the driver's own endpoints, so the raw calls run over the
    // very connection that the driver has just used.
    const int cfd = descriptorOf(d, p.client), sfd = descriptorOf(d, p.server);
    std::vector<char> out(16 * 1024, 'x'), in(64 * 1024);

    // Four phases share one connection: streaming and round trips through the driver, then both
    // through the raw calls. Each has to read all it was sent, or the next would start with
    // leftover bytes.
    for (bool raw : {false, true}) {
        // Streaming: the client writes, the server reads everything.
        auto start = Clock::now();
        // Reading needs its own thread. A single thread writing the whole stream first would block
        // once the socket buffers were full.
        std::thread reader([&] {
            long got = 0;
            int32_t urgent;
            IpdError e{};
            while (got < kStreamBytes) {
                const long n = raw ? recv(sfd, in.data(), in.size(), 0)
                                   : d.read(nullptr, p.server.get(), in.data(), int32_t(in.size()),
                                            nullptr, &urgent, &e);
                // Covers the end of the stream and errors on both paths, since IPD_PEER_GONE is
                // negative too.
                if (n <= 0)
                    break;
                got += n;
            }
        });
        IpdError e{};
        for (long sent = 0; sent < kStreamBytes; sent += long(out.size())) {
            if (raw)
                send(cfd, out.data(), out.size(), MSG_NOSIGNAL);
            else
                d.write(nullptr, p.client.get(), out.data(), int32_t(out.size()), 0, &e);
        }
        // The clock is read after the join, so the time runs until the last byte has been received
        // and not merely sent.
        reader.join();
        const double streamSeconds = seconds(start);

        // Round trips: request and reply of one packet each.
        start = Clock::now();
        std::thread echo([&] {
            char buffer[kPacket];
            int32_t urgent;
            IpdError e2{};
            for (int i = 0; i < kRoundTrips; ++i) {
                if (raw) {
                    // MSG_WAITALL holds the call until the whole packet is there, as a stream may
                    // deliver 512 bytes in pieces. readFully plays this part on the driver path.
                    if (recv(sfd, buffer, kPacket, MSG_WAITALL) != kPacket)
                        break;
                    send(sfd, buffer, kPacket, MSG_NOSIGNAL);
                } else {
                    if (readFully(d, p.server, buffer, kPacket) != kPacket)
                        break;
                    d.write(nullptr, p.server.get(), buffer, kPacket, 0, &e2);
                }
            }
            (void)urgent;
        });
        char packet[kPacket] = {};
        // One packet is under way at a time, because the next request waits for the reply. This
        // measures the cost per call and wake-up rather than bandwidth.
        for (int i = 0; i < kRoundTrips; ++i) {
            if (raw) {
                send(cfd, packet, kPacket, MSG_NOSIGNAL);
                recv(cfd, packet, kPacket, MSG_WAITALL);
            } else {
                d.write(nullptr, p.client.get(), packet, kPacket, 0, &e);
                readFully(d, p.client, packet, kPacket);
            }
        }
        echo.join();
        const double tripSeconds = seconds(start);
        // A stream time of 2 s prints 256 MiB/s. A round-trip time of 1 s prints 50000 /s and 20.0
        // us each.
        std::printf("%-9s %-14s stream %7.0f MiB/s   round trips %8.0f /s (%.1f us each)\n",
                    name.c_str(), raw ? "recv/send" : "ipd_read/write",
                    double(kStreamBytes) / (1 << 20) / streamSeconds, kRoundTrips / tripSeconds,
                    tripSeconds / kRoundTrips * 1e6);
    }
    IpdError e{};
    d.close(nullptr, p.client.get(), nullptr, &e);
    d.close(nullptr, p.server.get(), nullptr, &e);
    d.close(nullptr, p.listener.get(), nullptr, &e);
}

} // namespace

int main(int argc, char** argv) {
    // KES_BUILD_DIR has to name the directory above lib, hence the "/.." after the argument. It
    // must be set before measure loads a driver.
    if (argc > 1)
        setenv("KES_BUILD_DIR", (std::string(argv[1]) + "/..").c_str(), 1);
    else if (!getenv("KES_BUILD_DIR")) {
        std::string self(argv[0]);
        // "out/bin/bench" gives "out/bin/..". Without a slash rfind returns npos, adding 1 wraps
        // it to 0, and the result is plain "..".
        setenv("KES_BUILD_DIR", (self.substr(0, self.rfind('/') + 1) + "..").c_str(), 1);
    }
    measure("npsock32");
    measure("nppipe32");
    return 0;
}
