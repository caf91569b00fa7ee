// The server: its properties, the listener and the thread that accepts
// sessions, and stopping it all.
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "platform/protocol/authentication.h"
#include "platform/server/serverlibrary.h"
#include "platform/server/serverstate.h"
#include "platform/vrnexport.h"

namespace {

// Sets up a server, keeps its properties and runs the thread that accepts its sessions. A program
// allocates a server, sets properties, handlers and the login lookup, then listens; from then on
// an acceptor thread turns each connection into a session with its own thread. The server's lock
// covers the properties and the session list, while atomic flags and counters carry the stop
// request and the session counts between threads. Stopping reverses the start: first the acceptor
// ends, then the sessions, then the listener.
bool copyOut(const void* value, int32_t size, void* buffer, int32_t length, int32_t* outLength) {
    if (outLength) *outLength = size;
    // The size has already been reported, so a caller may pass a null buffer to learn how much
    // room it needs.
    if (!buffer || length < size) return false;
    std::memcpy(buffer, value, size_t(size));
    return true;
}

bool copyText(const std::string& text, void* buffer, int32_t length, int32_t* outLength) {
    if (outLength) *outLength = int32_t(text.size());
    // The reported length leaves out the NUL but the buffer must have room for it: "KESTRION"
    // reports 8 and needs 9 bytes.
    if (!buffer || length < int32_t(text.size()) + 1) return false;
    std::memcpy(buffer, text.data(), text.size());
    static_cast<char*>(buffer)[text.size()] = '\0';
    return true;
}

bool readText(const void* buffer, int32_t length, std::string& out) {
    if (!buffer) return false;
    const char* p = static_cast<const char*>(buffer);
    out.assign(p, length < 0 ? std::strlen(p) : size_t(length));
    return out.size() <= 255;
}

// Exactly 4 bytes are read for each accepted length, the negative ones included, so the buffer
// must hold a whole int32; memcpy lets it be unaligned.
bool readInt(const void* buffer, int32_t length, int32_t& out) {
    if (!buffer || (length != -99999 && length != 4 && length != -9)) return false;
    std::memcpy(&out, buffer, 4);
    return true;
}

// Asks the socket itself, so that listening on port 0 yields the port the system picked. Anything
// but an IPv4 or IPv6 socket gives 0.
int32_t localPort(int fd) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return 0;
}

// Moves finished sessions to a local list under the lock and joins them after releasing it, so a
// thread that still wants the lock on its way out cannot deadlock with this one.
void reapFinished(ServerInstance* s) {
    std::list<std::unique_ptr<ServerThread>> done;
    {
        std::lock_guard<std::mutex> guard(s->lock);
        for (auto it = s->sessions.begin(); it != s->sessions.end();) {
            if ((*it)->finished) {
                done.push_back(std::move(*it));
                it = s->sessions.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& t : done)
        if (t->thread.joinable()) t->thread.join();
}

void acceptLoop(ServerInstance* s) {
    while (!s->stopping) {
        auto endpoint = std::make_unique<kesproto::TransportEndpoint>(s->driver);
        if (!endpoint->accept(*s->listener)) {
            // srv_stop sets the flag before it interrupts the listener, so an accept that fails
            // because of the interrupt finds the flag set here.
            if (s->stopping) break;
            // A failed accept (a client that left at once) is not the
            // listener's end; keep going.
            continue;
        }
        reapFinished(s);
        int32_t maxPending;
        {
            // A program may change the bound through srv_server_props while the server runs, hence
            // the lock.
            std::lock_guard<std::mutex> guard(s->lock);
            maxPending = s->maxPending;
        }
        // Connections that have not logged in yet are bounded: each holds a
        // thread until its login ends or times out.
        if (s->pending.load() >= maxPending) {
            // Refused on the acceptor's own thread, without joining the list or the counts. With a
            // bound of 64, the connection that finds 64 pending is the first refused.
            ServerThread refused(s);
            refused.endpoint = std::move(endpoint);
            refused.refuseBeforeLogin("too many connections waiting to log in");
            continue;
        }
        auto session = std::make_unique<ServerThread>(s);
        session->endpoint = std::move(endpoint);
        session->session = s->nextSession++;
        ServerThread* t = session.get();
        {
            std::lock_guard<std::mutex> guard(s->lock);
            if (s->stopping) break;
            s->sessions.push_back(std::move(session));
            // Both counts go up before the thread starts, so the session's code finds itself
            // already counted.
            ++s->running;
            ++s->pending;
            t->thread = std::thread([t] { t->run(); });
        }
    }
}

} // namespace

VRN_EXPORT int32_t srv_server_alloc(ServerInstance** server) {
    if (!server) return SRV_FAIL;
    auto* s = new (std::nothrow) ServerInstance();
    if (!s) return SRV_FAIL;
    // Each server gets its own random key. On failure the caller's pointer is left untouched.
    if (!kesproto::randomBytes(s->decoyKey, sizeof s->decoyKey)) {
        delete s;
        return SRV_FAIL;
    }
    *server = s;
    return SRV_SUCCEED;
}

VRN_EXPORT int32_t srv_server_props(ServerInstance* s, int32_t action, int32_t property,
                                    void* buffer, int32_t length, int32_t* outLength) {
    if (!s || (action != SRV_GET && action != SRV_SET)) return SRV_FAIL;
    std::lock_guard<std::mutex> guard(s->lock);
    const bool set = action == SRV_SET;
    int32_t v = 0;
    switch (property) {
    case SRV_S_NAME:
        return set ? readText(buffer, length, s->name) : copyText(s->name, buffer, length, outLength);
    case SRV_S_VERSION:
        return set ? readText(buffer, length, s->version)
                   : copyText(s->version, buffer, length, outLength);
    case SRV_S_MAX_PACKET:
        if (!set) return copyOut(&s->maxPacket, 4, buffer, length, outLength);
        if (!readInt(buffer, length, v) || v < int32_t(kesproto::kPacketSizeMin) ||
            v > int32_t(kesproto::kPacketSizeMax))
            return SRV_FAIL;
        s->maxPacket = v;
        return SRV_SUCCEED;
    case SRV_S_MAX_LEVEL:
        if (!set) return copyOut(&s->maxLevel, 4, buffer, length, outLength);
        if (!readInt(buffer, length, v) || v < kesproto::kLevelLowest ||
            v > kesproto::kLevelHighest)
            return SRV_FAIL;
        s->maxLevel = v;
        return SRV_SUCCEED;
    case SRV_S_PORT:
        // A set makes this false, which is SRV_FAIL: the property is read-only.
        return !set && copyOut(&s->port, 4, buffer, length, outLength);
    case SRV_S_USERDATA:
        if (!set) return copyOut(s->userData, s->userDataLength, buffer, length, outLength);
        if (!buffer || length < 0 || length > 16) return SRV_FAIL;
        std::memcpy(s->userData, buffer, size_t(length));
        // The length says how many of the 16 bytes count: after storing 4, a get returns 4. A
        // length of 0 empties the value.
        s->userDataLength = length;
        return SRV_SUCCEED;
    case SRV_S_MAX_TEXT:
        if (!set) return copyOut(&s->maxText, 4, buffer, length, outLength);
        if (!readInt(buffer, length, v) || v < 1 || v > int32_t(kesproto::kMaxLanguageText))
            return SRV_FAIL;
        s->maxText = v;
        return SRV_SUCCEED;
    case SRV_S_LOGIN_TIMEOUT:
        if (!set) return copyOut(&s->loginTimeout, 4, buffer, length, outLength);
        if (!readInt(buffer, length, v) || v < 1 || v > 86400) return SRV_FAIL;
        s->loginTimeout = v;
        return SRV_SUCCEED;
    case SRV_S_MAX_PENDING:
        if (!set) return copyOut(&s->maxPending, 4, buffer, length, outLength);
        if (!readInt(buffer, length, v) || v < 1 || v > 100000) return SRV_FAIL;
        s->maxPending = v;
        return SRV_SUCCEED;
    case SRV_S_SESSIONS:
        // The atomic counter is copied into a plain int32 whose bytes copyOut can take.
        v = s->running;
        return !set && copyOut(&v, 4, buffer, length, outLength);
    default:
        return SRV_FAIL;
    }
}

VRN_EXPORT int32_t srv_handle(ServerInstance* s, int32_t event, ServerEventHandler handler) {
    // Accepts 1 to 11, which keeps the index inside the 12 entries of handlers; entry 0 stays
    // unused.
    if (!s || event < SRV_EV_CONNECT || event >= SRV_EV_COUNT) return SRV_FAIL;
    std::lock_guard<std::mutex> guard(s->lock);
    s->handlers[event] = handler;
    return SRV_SUCCEED;
}

VRN_EXPORT int32_t srv_login_lookup(ServerInstance* s, ServerLoginLookup lookup, void* userData) {
    if (!s) return SRV_FAIL;
    std::lock_guard<std::mutex> guard(s->lock);
    // The function and its data change under one lock, so a reader holding it sees a matching
    // pair.
    s->lookup = lookup;
    s->lookupData = userData;
    return SRV_SUCCEED;
}

VRN_EXPORT int32_t srv_make_verifier(const char* password, int32_t length, uint32_t iterations,
                                     ServerLoginVerifier* out) {
    if (!password || !out) return SRV_FAIL;
    if (iterations == 0) iterations = 4096;
    uint8_t salt[16];
    if (!kesproto::randomBytes(salt, sizeof salt)) return SRV_FAIL;
    kesproto::LoginVerifier v;
    std::string_view pw(password, length < 0 ? std::strlen(password) : size_t(length));
    if (!kesproto::makeVerifier(pw, std::string_view(reinterpret_cast<char*>(salt), sizeof salt),
                                iterations, v))
        return SRV_FAIL;
    // Clears the whole record first, so the salt bytes beyond saltLength are zero rather than
    // leftovers of the caller's memory.
    std::memset(out, 0, sizeof *out);
    std::memcpy(out->salt, v.salt.data(), v.salt.size());
    out->saltLength = int32_t(v.salt.size());
    out->iterations = v.iterations;
    std::memcpy(out->storedKey, v.storedKey, sizeof out->storedKey);
    std::memcpy(out->serverKey, v.serverKey, sizeof out->serverKey);
    // Only the local copy is wiped; the caller's record keeps the key.
    kesproto::wipe(v.serverKey, sizeof v.serverKey);
    return SRV_SUCCEED;
}

VRN_EXPORT int32_t srv_listen(ServerInstance* s, const char* driverName, const char* address) {
    // One listener at a time: a second call fails until srv_stop has reset it.
    if (!s || !driverName || !address || s->listener) return SRV_FAIL;
    std::string error;
    s->driver = kesproto::TransportDriver::load(driverName, &error);
    if (!s->driver) return SRV_FAIL;
    auto listener = std::make_unique<kesproto::TransportEndpoint>(s->driver);
    if (!listener->listen(address)) return SRV_FAIL;
    s->port = localPort(listener->handle());
    s->listener = std::move(listener);
    // An earlier srv_stop leaves the flag set, and acceptLoop would end at once. The flag and the
    // listener must both be in place before the thread starts.
    s->stopping = false;
    s->acceptor = std::thread(acceptLoop, s);
    return SRV_SUCCEED;
}

// Joins every session thread, so it must not be called from a handler: a thread cannot join
// itself. A server that never listened passes straight through and succeeds.
VRN_EXPORT int32_t srv_stop(ServerInstance* s) {
    if (!s) return SRV_FAIL;
    s->stopping = true;
    if (s->listener) s->listener->interrupt();
    // Once the acceptor has ended, no session can be added behind the sweep below.
    if (s->acceptor.joinable()) s->acceptor.join();
    std::list<std::unique_ptr<ServerThread>> sessions;
    {
        std::lock_guard<std::mutex> guard(s->lock);
        for (auto& t : s->sessions)
            if (t->endpoint) t->endpoint->interrupt();
        // Taking the list over lets the joins run without the lock.
        sessions.swap(s->sessions);
    }
    for (auto& t : sessions)
        if (t->thread.joinable()) t->thread.join();
    sessions.clear();
    if (s->listener) s->listener->close();
    s->listener.reset();
    return SRV_SUCCEED;
}

VRN_EXPORT int32_t srv_server_drop(ServerInstance* s) {
    if (!s) return SRV_FAIL;
    // Session threads hold a pointer to the server, so they must have ended before it is deleted.
    srv_stop(s);
    kesproto::wipe(s->decoyKey, sizeof s->decoyKey);
    delete s;
    return SRV_SUCCEED;
}

// Gives null instead of throwing when memory runs out; blocks go back through srv_free, which
// accepts null.
VRN_EXPORT void* srv_alloc(size_t size) { return ::operator new(size, std::nothrow); }
VRN_EXPORT void srv_free(void* block) { ::operator delete(block); }
VRN_EXPORT void srv_bzero(void* block, size_t size) {
    if (block) std::memset(block, 0, size);
}
