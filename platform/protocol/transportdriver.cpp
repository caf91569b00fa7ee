/*
 * Loads driver libraries by name, binds their `ipd_*` functions, and lets an endpoint call them
 * for connecting, transferring and closing. An endpoint shares ownership of its driver and keeps
 * its own record, which it passes to the driver with the driver's global block. A successful
 * connect, listen or accept sets open_ and learns the descriptor used for timed waits and for
 * interrupt. After that, reads and writes run until close, or until gone_ marks the peer as lost.
 */
#include "platform/protocol/transportdriver.h"
#include "platform/win/basedir.h"
#include "platform/win/module.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <map>

namespace kesproto {

namespace {

// Folds only A to Z, so the cache key does not depend on the locale and other bytes keep their
// value.
std::string asciiLower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// Fn is deduced from the variable passed in, so the untyped symbol takes that variable's
// signature. A missing symbol leaves it null and returns false.
template <class Fn> bool bind(vrnplat::Module* library, const char* symbol, Fn& out) {
    out = reinterpret_cast<Fn>(vrnplat::findFunction(library, symbol));
    return out != nullptr;
}

} // namespace

// load also passes this function's address to loadModuleBeside to mark the library it lives in, so
// it must stay in the same library as load.
std::string baseDirectory() { return vrnplat::baseDirectory(); }

std::shared_ptr<TransportDriver> TransportDriver::load(const std::string& name,
                                                       std::string* error) {
    static std::mutex lock;
    static std::map<std::string, std::shared_ptr<TransportDriver>> loaded;
    // Held through the whole load, so two threads asking for the same driver cannot both start it.
    // Failures are not cached, and a later call tries again.
    std::lock_guard<std::mutex> guard(lock);
    std::string key = asciiLower(name);
    auto found = loaded.find(key);
    if (found != loaded.end()) return found->second;

    // Found in the base directory's lib/, beside the library this code is
    // part of, then on the loader's path.
    vrnplat::Module* library =
        vrnplat::loadModuleBeside(name.c_str(), reinterpret_cast<const void*>(&baseDirectory));
    if (!library) {
        if (error)
            *error = "the transport driver '" + name + "' cannot be loaded (" +
                     vrnplat::lastModuleErrorText() + ")";
        return nullptr;
    }
    // Taken before the checks, because the message for a library without the needed functions
    // names the path and the result is kept in path_.
    const std::string path = vrnplat::modulePath(library);
    auto driver = std::shared_ptr<TransportDriver>(new TransportDriver());
    IpdInitSizeFn initSize;
    IpdInitFn init;
    if (!bind(library, "ipd_initsize", initSize) || !bind(library, "ipd_init", init) ||
        !bind(library, "ipd_connect", driver->connect) ||
        !bind(library, "ipd_listen", driver->listen) ||
        !bind(library, "ipd_accept", driver->accept) || !bind(library, "ipd_read", driver->read) ||
        !bind(library, "ipd_write", driver->write) || !bind(library, "ipd_close", driver->close) ||
        !bind(library, "ipd_property", driver->property)) {
        if (error) *error = "'" + path + "' is not a transport driver";
        vrnplat::unloadModule(library);
        return nullptr;
    }
    int32_t globalSize = 0, endpointSize = 0;
    if (initSize(&globalSize, &endpointSize) != 0 || globalSize < 0 || endpointSize < 0) {
        if (error) *error = "the transport driver '" + name + "' failed to start";
        vrnplat::unloadModule(library);
        return nullptr;
    }
    // The extra byte keeps the block non-empty when the driver asks for 0 bytes, and the trailing
    // parentheses zero it before init sees it.
    driver->global_.reset(new uint8_t[size_t(globalSize) + 1]());
    driver->endpointSize_ = endpointSize;
    int32_t value = 0;
    IpdError e{0, 0};
    if (init(driver->global_.get(), nullptr, &value, &e) != 0) {
        if (error) *error = "the transport driver '" + name + "' failed to start";
        vrnplat::unloadModule(library);
        return nullptr;
    }
    driver->name_ = name;
    driver->path_ = path;
    // Drivers stay loaded for the life of the process: endpoints of other
    // connections may still use them, and unloading buys nothing.
    loaded[key] = driver;
    return driver;
}

TransportEndpoint::TransportEndpoint(std::shared_ptr<TransportDriver> driver)
    : driver_(std::move(driver)) {
    record_.reset(new uint8_t[size_t(driver_->endpointSize()) + 16]());
}

TransportEndpoint::~TransportEndpoint() { close(); }

// When the driver gives no handle, fd_ becomes -1: waitReadable then answers true at once, and
// interrupt does nothing.
void TransportEndpoint::learnHandle() {
    int32_t fd = -1, length = 0;
    IpdError e{0, 0};
    if (driver_->property(driver_->global(), record_.get(), IPD_PROP_HANDLE, &fd, sizeof fd,
                          &length, &e) == 0)
        fd_ = fd;
    else
        fd_ = -1;
}

bool TransportEndpoint::connect(const std::string& address) {
    IpdError e{0, 0};
    const int r = driver_->connect(driver_->global(), record_.get(), address.c_str(), &e);
    noteError(e);
    if (r != 0) return false;
    open_ = true;
    gone_ = false;
    learnHandle();
    return true;
}

bool TransportEndpoint::listen(const std::string& address) {
    IpdError e{0, 0};
    const int r = driver_->listen(driver_->global(), record_.get(), address.c_str(), &e);
    noteError(e);
    if (r != 0) return false;
    open_ = true;
    learnHandle();
    return true;
}

// Called on the new endpoint, whose record receives the connection. The listener's record goes to
// this endpoint's driver, so both must use the same driver.
bool TransportEndpoint::accept(TransportEndpoint& listener) {
    IpdError e{0, 0};
    const int r = driver_->accept(driver_->global(), listener.record_.get(), record_.get(), &e);
    noteError(e);
    if (r != 0) return false;
    open_ = true;
    gone_ = false;
    learnHandle();
    return true;
}

void TransportEndpoint::interrupt() {
    // Shutting down instead of closing keeps the descriptor number taken while another thread may
    // still be using it. open_ stays true, so close still reaches the driver.
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void TransportEndpoint::close() {
    // Makes a second close harmless, including the one from the destructor, and skips the driver
    // when no connect, listen or accept succeeded.
    if (!open_) return;
    IpdError e{0, 0};
    driver_->close(driver_->global(), record_.get(), nullptr, &e);
    open_ = false;
    fd_ = -1;
}

bool TransportEndpoint::waitReadable(int milliseconds) {
    if (fd_ < 0) return true;
    // POLLPRI lets urgent data end the wait too. A hang-up also counts as ready, so the following
    // read can discover it.
    pollfd p{fd_, POLLIN | POLLPRI, 0};
    for (;;) {
        int r = ::poll(&p, 1, milliseconds);
        if (r >= 0) return r > 0;
        // Failures other than an interrupting signal count as ready, which leaves it to the
        // driver's read to report the trouble.
        if (errno != EINTR) return true;
    }
}

SourceResult TransportEndpoint::read(uint8_t* buffer, size_t capacity, size_t* got) {
    if (!open_ || gone_) return SourceResult::Gone;
    int wait = timeoutMs_;
    if (hasDeadline_) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now()).count();
        // A passed deadline ends the read before the driver is asked, even if bytes are waiting.
        if (left <= 0) return SourceResult::TimedOut;
        // The shorter limit wins: with a timeout of 5000 and 1200 ms left, the wait is 1200. A
        // timeout of -1 also gives 1200.
        if (wait < 0 || left < wait) wait = int(left);
    }
    if (wait >= 0 && !waitReadable(wait)) return SourceResult::TimedOut;
    int32_t urgent = 0;
    IpdError e{0, 0};
    int n = driver_->read(driver_->global(), record_.get(), buffer,
                          int32_t(capacity > 0x7fffffff ? 0x7fffffff : capacity), nullptr, &urgent,
                          &e);
    noteError(e);
    // Tested before the general negative check, so a lost peer is reported as Gone and not as
    // Error.
    if (n == IPD_PEER_GONE) {
        gone_ = true;
        return SourceResult::Gone;
    }
    if (n < 0) return SourceResult::Error;
    // Zero bytes means the end of the stream, and gone_ makes later transfers fail without calling
    // the driver.
    if (n == 0) {
        gone_ = true;
        return SourceResult::Gone;
    }
    // *got is set only for Data, so callers must not use it after another result.
    if (urgent) return SourceResult::Urgent;
    *got = size_t(n);
    return SourceResult::Data;
}

bool TransportEndpoint::writeAll(const uint8_t* data, size_t size) {
    // Held for the whole buffer, so writeUrgent cannot put its byte between two pieces of it.
    std::lock_guard<std::mutex> guard(writeLock_);
    while (size > 0) {
        if (!open_ || gone_) return false;
        IpdError e{0, 0};
        int n = driver_->write(driver_->global(), record_.get(), data,
                               int32_t(size > 0x40000000 ? 0x40000000 : size), 0, &e);
        noteError(e);
        if (n == IPD_PEER_GONE) {
            gone_ = true;
            return false;
        }
        // Zero stops the loop as well, since a driver that takes nothing would keep it spinning.
        // Part of the data may already be sent when this returns false.
        if (n <= 0) return false;
        // The driver may take less than offered: if it accepts 4 of 10 bytes, the next round
        // offers the other 6.
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool TransportEndpoint::writeUrgent(uint8_t byte) {
    // Waits for a running writeAll to finish, but not for a read, which does not take this lock.
    std::lock_guard<std::mutex> guard(writeLock_);
    if (!open_ || gone_) return false;
    IpdError e{0, 0};
    int n = driver_->write(driver_->global(), record_.get(), &byte, 1, 1, &e);
    noteError(e);
    if (n == IPD_PEER_GONE) gone_ = true;
    return n == 1;
}

} // namespace kesproto
