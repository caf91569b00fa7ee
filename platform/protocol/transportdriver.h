// A transport driver loaded by name, and one endpoint of it as the packet
// reader's source and the packet writer's sink. Reads wait on the
// endpoint's handle (driver property 7) first, so no read waits longer than
// the deadline allows.
#ifndef KES_PLATFORM_PROTOCOL_TRANSPORTDRIVER_H
#define KES_PLATFORM_PROTOCOL_TRANSPORTDRIVER_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/protocol/packetio.h"
#include "transport/ipd.h"

namespace kesproto {

class TransportDriver {
public:
    // Loads (once per process) the driver named like "npsock32" or
    // "NPSOCK32.DLL" by the platform layer's rules (the base directory's
    // lib/, beside this library, the loader's path). Null with a reason.
    static std::shared_ptr<TransportDriver> load(const std::string& name, std::string* error);

    const std::string& name() const { return name_; }
    const std::string& path() const { return path_; }
    void* global() const { return global_.get(); }
    int32_t endpointSize() const { return endpointSize_; }

    IpdConnectFn connect = nullptr;
    IpdListenFn listen = nullptr;
    IpdAcceptFn accept = nullptr;
    IpdReadFn read = nullptr;
    IpdWriteFn write = nullptr;
    IpdCloseFn close = nullptr;
    IpdPropertyFn property = nullptr;

private:
    std::string name_, path_;
    std::unique_ptr<uint8_t[]> global_;
    int32_t endpointSize_ = 0;
};

class TransportEndpoint : public PacketSink, public PacketSource {
public:
    explicit TransportEndpoint(std::shared_ptr<TransportDriver> driver);
    ~TransportEndpoint() override;
    TransportEndpoint(const TransportEndpoint&) = delete;
    TransportEndpoint& operator=(const TransportEndpoint&) = delete;

    bool connect(const std::string& address);
    bool listen(const std::string& address);
    bool accept(TransportEndpoint& listener);
    void close();
    bool isOpen() const { return open_; }

    // The descriptor to wait on, or -1.
    int handle() const { return fd_; }
    // Wakes a thread blocked on this endpoint (accept or read) and makes
    // further transfers fail; the endpoint must still be closed.
    void interrupt();

    // Reads end with TimedOut after this many milliseconds (-1: no limit).
    void setReadTimeout(int milliseconds) { timeoutMs_ = milliseconds; }
    // Every read ends with TimedOut once this many milliseconds from now
    // have passed, however the bytes trickle in (-1: no deadline): a
    // whole exchange, such as a login, within one time limit.
    void setReadDeadline(int milliseconds) {
        hasDeadline_ = milliseconds >= 0;
        deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(hasDeadline_ ? milliseconds : 0);
    }

    SourceResult read(uint8_t* buffer, size_t capacity, size_t* got) override;
    bool writeAll(const uint8_t* data, size_t size) override;
    // The attention byte, with the urgent flag.
    bool writeUrgent(uint8_t byte);
    // Waits up to milliseconds for input; true when some is there.
    bool waitReadable(int milliseconds);

    // The outcome of the last transfer. A read and a write may run at once
    // on two threads (the client's attention while it waits for a reply).
    IpdError lastError() const {
        std::lock_guard<std::mutex> guard(errorLock_);
        return error_;
    }
    bool peerGone() const { return gone_; }
    const std::shared_ptr<TransportDriver>& driver() const { return driver_; }

private:
    void learnHandle();

    std::shared_ptr<TransportDriver> driver_;
    std::unique_ptr<uint8_t[]> record_;
    bool open_ = false;
    std::atomic<bool> gone_{false};
    int fd_ = -1;
    int timeoutMs_ = -1;
    bool hasDeadline_ = false;
    std::chrono::steady_clock::time_point deadline_{};
    void noteError(const IpdError& e) {
        std::lock_guard<std::mutex> guard(errorLock_);
        error_ = e;
    }
    IpdError error_{0, 0};
    mutable std::mutex errorLock_;
    std::mutex writeLock_;
};

// The base directory (the VARNEL setting of the vendor environment).
std::string baseDirectory();

} // namespace kesproto

#endif
