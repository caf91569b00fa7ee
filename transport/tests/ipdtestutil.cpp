/*
 * Gives the tests one loaded copy of each driver and short ways to listen, read and reach a
 * descriptor. driver() loads on the first request and keeps the record in a map nothing is erased
 * from, so its references stay good while tests run. listenFresh() needs a working endpoint to
 * learn a TCP port: it gets the socket from descriptorOf() and asks the system. For pipes it calls
 * testPipeFolder() first, so that VARNEL_PIPEDIR is set before the driver listens.
 */
#include "transport/tests/ipdtestutil.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ipdtest {

const IpdDriver& driver(const std::string& name) {
    static std::mutex lock;
    static std::map<std::string, IpdDriver> loaded;
    std::lock_guard<std::mutex> guard(lock);
    auto it = loaded.find(name);
    // The lock is held through the load, so two threads asking for the same driver do not both
    // load it.
    if (it == loaded.end()) {
        IpdDriver d;
        std::string why;
        if (!loadDriver(driverPath(name), d, why)) {
            std::fprintf(stderr, "cannot load %s: %s\n", name.c_str(), why.c_str());
            std::abort();
        }
        it = loaded.emplace(name, d).first;
    }
    return it->second;
}

const std::string& testPipeFolder() {
    // The name outlives every static, for the clean-up at exit.
    static char pattern[] = "/tmp/kes-ipd-XXXXXX";
    static const std::string folder = [] {
        // mkdtemp writes the chosen name over the X's, so from here on `pattern` is the folder's
        // path.
        if (!mkdtemp(pattern))
            std::abort();
        setenv("VARNEL_PIPEDIR", pattern, 1);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(pattern, ignored);
        });
        return std::string(pattern);
    }();
    return folder;
}

int descriptorOf(const IpdDriver& d, Endpoint& e) {
    int32_t fd = -1;
    int32_t length = 0;
    if (d.property(nullptr, e.get(), IPD_PROP_HANDLE, &fd, sizeof fd, &length, nullptr) != 0)
        return -1;
    return fd;
}

std::string listenFresh(const IpdDriver& d, const std::string& name, Endpoint& listener) {
    IpdError error{};
    if (name == "npsock32") {
        if (d.listen(nullptr, listener.get(), "127.0.0.1,0", &error) != 0)
            return "";
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        if (getsockname(descriptorOf(d, listener), reinterpret_cast<sockaddr*>(&bound), &length))
            return "";
        return "127.0.0.1," + std::to_string(ntohs(bound.sin_port));
    }
    testPipeFolder();
    static std::atomic<int> counter{0};
    // The process id keeps test programs running at the same time apart, the counter the calls
    // within one.
    const std::string pipe =
        "\\pipe\\kes\\test" + std::to_string(getpid()) + "_" + std::to_string(++counter);
    if (d.listen(nullptr, listener.get(), pipe.c_str(), &error) != 0)
        return "";
    return pipe;
}

int readFully(const IpdDriver& d, Endpoint& e, void* buffer, int size) {
    char* p = static_cast<char*>(buffer);
    int done = 0;
    while (done < size) {
        int32_t urgent = 0;
        IpdError error{};
        const int n = d.read(nullptr, e.get(), p + done, size - done, nullptr, &urgent, &error);
        // The bytes read so far are not reported when a later read fails.
        if (n <= 0)
            return n;
        done += n;
    }
    return done;
}

} // namespace ipdtest
