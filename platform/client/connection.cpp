// Context set-up for the client library, connections and their
// properties, logging on and off, and the debug file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/client/clientlibrary.h"
#include "platform/client/clientstate.h"
#include "platform/protocol/authentication.h"
#include "platform/protocol/values.h"
#include "platform/protocol/wireformat.h"
#include "platform/vrnexport.h"

using namespace kesproto;

namespace {

// A failure of a context-level call: through the context's handler.
int32_t contextFailure(ClientContext* c, const char* routine, int number, const std::string& text) {
    // The struct is zeroed first, so a text cut to VC_MAX_MESSAGE - 1 bytes still ends in a zero
    // byte. It lives on this stack frame: a handler that wants to keep the text must copy it
    // before it returns.
    ClientMessage m{};
    m.severity = VC_SEV_USAGE;
    m.number = (VC_SEV_USAGE << 8) | number;
    std::string t = std::string(routine) + "(): " + text;
    size_t n = t.size() < VC_MAX_MESSAGE - 1 ? t.size() : VC_MAX_MESSAGE - 1;
    std::memcpy(m.text, t.data(), n);
    m.textLength = int32_t(n);
    // The handler gets a null connection, since the failure belongs to the context alone, and its
    // result is ignored. Without a handler, postSupportMessage receives the full, uncut text.
    if (c->clientHandler) c->clientHandler(c, nullptr, &m);
    else postSupportMessage(c, number, VC_SEV_USAGE, t);
    return VC_FAIL;
}

// Turns a caller's buffer and length into a string, and reports false for a null buffer, a
// negative length, an embedded zero byte or a text over the limit. A length of 0 is valid and
// gives an empty string, so callers that need a value must test for that themselves, as ct_debug
// does.
bool textArgument(const void* buffer, int32_t length, std::string& out, size_t limit = 255) {
    if (!buffer) return false;
    const char* p = static_cast<const char*>(buffer);
    // Looking one byte past the limit makes an overlong text fail instead of being cut: with the
    // limit 255, a 300-character string yields 256 bytes and the size test below rejects it. This
    // branch comes before the negative test so that VC_NULLTERM counts as a marker whatever its
    // sign.
    if (length == VC_NULLTERM) out.assign(p, strnlen(p, limit + 1));
    else if (length < 0) return false;
    else out.assign(p, size_t(length));
    return out.size() <= limit && out.find('\0') == std::string::npos;
}

// memcpy puts no alignment demand on the caller's buffer. No length is passed in, so the buffer
// has to hold at least 4 bytes.
bool intArgument(const void* buffer, int32_t& out) {
    if (!buffer) return false;
    std::memcpy(&out, buffer, 4);
    return true;
}

bool giveInt(int32_t v, void* buffer, int32_t* outLength) {
    if (!buffer) return false;
    std::memcpy(buffer, &v, 4);
    if (outLength) *outLength = 4;
    return true;
}

// The needed length is reported before the size is checked, so a caller whose buffer is too small
// still learns it. The terminator is not counted: "abc" reports 3 but needs a buffer of 4.
bool giveText(const std::string& s, void* buffer, int32_t length, int32_t* outLength) {
    if (outLength) *outLength = int32_t(s.size());
    if (!buffer || length < int32_t(s.size()) + 1) return false;
    std::memcpy(buffer, s.c_str(), s.size() + 1);
    return true;
}

// Shared by both timeout properties of ct_config: zero is refused, as is any negative number other
// than VC_NO_LIMIT.
bool timeoutValue(int32_t v) { return v == VC_NO_LIMIT || v > 0; }

// Read afresh for each new connection by ct_con_alloc. A missing variable or a number outside the
// known levels quietly gives the highest level; VC_PROP_LEVEL can still change it before
// ct_connect.
int defaultLevel() {
    const char* v = std::getenv("VARNEL_PROTOCOL_LEVEL");
    if (!v) return kLevelHighest;
    int level = std::atoi(v);
    return level >= kLevelLowest && level <= kLevelHighest ? level : kLevelHighest;
}

// Returns the connection to its unconnected state but keeps the handle and its commands allocated,
// so ct_connect can be called on it again. It tolerates a connection that was never opened, which
// ct_con_drop and ct_exit rely on.
void closeConnection(ClientConnection* c, bool sendLogout) {
    // A logout needs a working transport, so it is skipped for a dead connection even when the
    // caller asks for one. It has to be written before closeTransport below.
    if (c->endpoint && c->connected && !c->dead && sendLogout) {
        c->writer->begin(kPacketLogout);
        encodeLogout(*c->writer);
        c->writer->end();
    }
    c->closeTransport();
    c->connected = false;
    c->dead = false;
    c->replyOpen = false;
    c->replyBegun = false;
    c->active = nullptr;
    // A stream left open goes with the transport it was written to.
    if (c->streaming) {
        // The link runs both ways: the command's own flag is cleared as well as the connection's
        // pointer, or the command would go on believing that it is streaming.
        c->streaming->streaming = false;
        c->streaming = nullptr;
    }
    for (ClientCommand* cmd : c->commands) dropCommandState(cmd);
}

// Frees the connection and the commands it owns, and takes it off the context's list. The caller
// must not hold callLock at this point, because the mutex is a member of the object deleted here;
// no pointer to the connection or its commands may be used afterwards.
void dropConnection(ClientConnection* c) {
    for (ClientCommand* cmd : c->commands) {
        cmd->magic = kDropped;
        delete cmd;
    }
    c->commands.clear();
    auto& list = c->context->connections;
    for (auto it = list.begin(); it != list.end(); ++it)
        if (*it == c) {
            // Erasing may invalidate the iterator, so the loop has to stop here.
            list.erase(it);
            break;
        }
    c->magic = kDropped;
    delete c;
}

} // namespace

std::string clientVersionText() { return "VCLIENT/11.0.2/P/Linux x86_64/Kestrion client library"; }

// Must succeed before ct_config and ct_con_alloc will work, as both test clientReady. Version 112
// is accepted on any valid context, but 1100 needs a context that was itself made for 1100.
VRN_EXPORT int32_t ct_init(ClientContext* c, int32_t version) {
    if (!validContext(c)) return VC_FAIL;
    if (version != VC_VERSION_1100 && version != VC_VERSION_112)
        return contextFailure(c, "ct_init", 103, "the version must be 1100 or 112.");
    if (version == VC_VERSION_1100 && c->version != VC_VERSION_1100)
        return contextFailure(c, "ct_init", 103, "the context was made for version 112.");
    c->clientReady = true;
    c->clientVersion = version;
    return VC_SUCCEED;
}

// Without VC_FORCE_EXIT, one connection still allocated is enough to refuse, even if it is already
// closed, because the list holds handles until they are dropped. With it, they are closed without
// a logout and freed, so the application's pointers to them become invalid.
VRN_EXPORT int32_t ct_exit(ClientContext* c, int32_t option) {
    if (!validContext(c)) return VC_FAIL;
    if (!c->connections.empty() && option != VC_FORCE_EXIT)
        return contextFailure(c, "ct_exit", 181, "connections are still open.");
    // dropConnection removes the connection from this same list, which is what ends the loop;
    // walking the list with an iterator would break on that removal.
    while (!c->connections.empty()) {
        ClientConnection* con = c->connections.back();
        closeConnection(con, false);
        dropConnection(con);
    }
    if (c->debugFd >= 0) ::close(c->debugFd);
    c->debugFd = -1;
    // The context itself is not freed, and ct_init can make it ready again.
    c->clientReady = false;
    return VC_SUCCEED;
}

VRN_EXPORT int32_t ct_config(ClientContext* c, int32_t action, int32_t property, void* buffer,
                             int32_t length, int32_t* outLength) {
    if (!validContext(c)) return VC_FAIL;
    if (!c->clientReady) return contextFailure(c, "ct_config", 181, "ct_init has not been called.");
    if (action != VC_GET && action != VC_SET)
        return contextFailure(c, "ct_config", 103, "the action must be get or set.");
    const bool set = action == VC_SET;
    int32_t v = 0;
    // Shared get and set for the integer properties. A new value is read into v and checked first,
    // so a rejected one leaves the field as it was. The check is a plain function pointer, so the
    // lambdas passed in cannot capture anything.
    auto intProperty = [&](int32_t& field, bool (*valid)(int32_t)) -> int32_t {
        if (!set) return giveInt(field, buffer, outLength) ? VC_SUCCEED
                                                           : contextFailure(c, "ct_config", 103, "no buffer.");
        if (!intArgument(buffer, v) || !valid(v))
            return contextFailure(c, "ct_config", 103,
                                  "bad value for property " + std::to_string(property) + ".");
        field = v;
        return VC_SUCCEED;
    };
    switch (property) {
    case VC_PROP_NETIO: {
        int32_t r = intProperty(c->netio, [](int32_t x) { return x >= VC_SYNC_IO && x <= VC_DEFER_IO; });
        // The context's mode is every connection's mode.
        if (r == VC_SUCCEED && set)
            for (ClientConnection* con : c->connections) con->netio = c->netio;
        return r;
    }
    case VC_PROP_TEXT_LIMIT:
        return intProperty(c->textLimit, [](int32_t x) { return x > 0; });
    case VC_PROP_LOGIN_TIMEOUT:
        return intProperty(c->loginTimeout, timeoutValue);
    case VC_PROP_QUERY_TIMEOUT:
        return intProperty(c->queryTimeout, timeoutValue);
    case VC_PROP_EXPOSE_FORMATS:
        return intProperty(c->exposeFormats, [](int32_t x) { return x == 0 || x == 1; });
    case VC_PROP_NO_API_CHECK:
        return intProperty(c->noApiCheck, [](int32_t x) { return x == 0 || x == 1; });
    case VC_PROP_VERSION:
        if (set) return contextFailure(c, "ct_config", 103, "the version can only be read.");
        return giveInt(c->clientVersion, buffer, outLength)
                   ? VC_SUCCEED
                   : contextFailure(c, "ct_config", 103, "no buffer.");
    case VC_PROP_VERSION_TEXT:
        if (set) return contextFailure(c, "ct_config", 103, "the version text can only be read.");
        return giveText(clientVersionText(), buffer, length, outLength)
                   ? VC_SUCCEED
                   : contextFailure(c, "ct_config", 103, "the buffer is too small.");
    case VC_PROP_ADDRESS_FILE:
        if (!set)
            return giveText(c->addressFile, buffer, length, outLength)
                       ? VC_SUCCEED
                       : contextFailure(c, "ct_config", 103, "the buffer is too small.");
        if (!textArgument(buffer, length, c->addressFile, 4096))
            return contextFailure(c, "ct_config", 103, "bad address file name.");
        return VC_SUCCEED;
    default:
        return contextFailure(c, "ct_config", 103,
                              "unknown property " + std::to_string(property) + ".");
    }
}

// With a connection the handler is stored on or read from that connection, otherwise on the
// context. The meaning of handler depends on the action: for set it is the function itself, and
// null removes the one installed; for get it is the address of a variable that receives the
// function.
VRN_EXPORT int32_t ct_callback(ClientContext* c, ClientConnection* con, int32_t action,
                               int32_t kind, void* handler) {
    if (!validContext(c) && !validConnection(con)) return VC_FAIL;
    if (con && !validConnection(con)) return VC_FAIL;
    std::unique_lock<std::recursive_mutex> call;
    // Waits for a call under way on another thread, so a handler is not swapped in the middle of
    // it. The mutex is recursive, so a thread that already holds it can enter again.
    if (con) call = std::unique_lock<std::recursive_mutex>(con->callLock);
    if (!c) c = con->context;
    if (action != VC_GET && action != VC_SET)
        return contextFailure(c, "ct_callback", 103, "the action must be get or set.");
    // The three handler fields have different function types; viewing the chosen one as a void*
    // slot lets a single piece of code below read or write it.
    void** slot = nullptr;
    switch (kind) {
    case VC_COMPLETION_CB:
        slot = con ? reinterpret_cast<void**>(&con->completionHandler)
                   : reinterpret_cast<void**>(&c->completionHandler);
        break;
    case VC_SERVERMSG_CB:
        slot = con ? reinterpret_cast<void**>(&con->serverHandler)
                   : reinterpret_cast<void**>(&c->serverHandler);
        break;
    case VC_CLIENTMSG_CB:
        slot = con ? reinterpret_cast<void**>(&con->clientHandler)
                   : reinterpret_cast<void**>(&c->clientHandler);
        break;
    default:
        return contextFailure(c, "ct_callback", 103, "unknown callback kind.");
    }
    if (action == VC_SET) {
        *slot = handler;
    } else {
        if (!handler) return contextFailure(c, "ct_callback", 103, "no place for the handler.");
        *static_cast<void**>(handler) = *slot;
    }
    return VC_SUCCEED;
}

// The caller's variable is written on success alone. The context keeps the new connection on its
// list until ct_con_drop or a forced ct_exit frees it.
VRN_EXPORT int32_t ct_con_alloc(ClientContext* c, ClientConnection** out) {
    if (!validContext(c)) return VC_FAIL;
    if (!c->clientReady) return contextFailure(c, "ct_con_alloc", 181, "ct_init has not been called.");
    if (!out) return contextFailure(c, "ct_con_alloc", 103, "no connection variable.");
    auto* con = new (std::nothrow) ClientConnection();
    if (!con) return contextFailure(c, "ct_con_alloc", 50, "out of memory.");
    con->context = c;
    con->level = defaultLevel();
    con->netio = c->netio;
    // Starting from the host's own order means that ct_connect computes no byte swapping unless
    // VC_PROP_BYTE_ORDER is changed first.
    con->byteOrder = hostIsBigEndian() ? kBigEndian : kLittleEndian;
    c->connections.push_back(con);
    *out = con;
    return VC_SUCCEED;
}

// One entry point for get, set and clear of a connection's properties. Past the locking, the
// switch mostly hands a field to one of the lambdas text and number, which carry out the action
// and post the message on failure.
VRN_EXPORT int32_t ct_con_props(ClientConnection* con, int32_t action, int32_t property,
                                void* buffer, int32_t length, int32_t* outLength) {
    if (!validConnection(con)) return VC_FAIL;
    std::unique_lock<std::recursive_mutex> call(con->callLock, std::try_to_lock);
    if (!call.owns_lock()) {
        // A message handler on another thread (a cancel's) reading its user
        // data must not wait for the call under way.
        if (action == VC_GET && property == VC_PROP_USERDATA) {
            // A failure here posts no message, and con->routine is left alone, because it still
            // names the call under way on the other thread.
            if (!buffer || length < con->userDataLength) return VC_FAIL;
            std::memcpy(buffer, con->userData, size_t(con->userDataLength));
            if (outLength) *outLength = con->userDataLength;
            return VC_SUCCEED;
        }
        // Every other request waits until the other thread's call has finished.
        call.lock();
    }
    con->routine = "ct_con_props";
    auto bad = [con](const std::string& why) -> int32_t {
        con->post(103, VC_SEV_USAGE, why);
        return VC_FAIL;
    };
    if (action != VC_GET && action != VC_SET && action != VC_CLEAR)
        return bad("the action must be get, set or clear.");
    const bool set = action == VC_SET;
    const bool clear = action == VC_CLEAR;
    // These values are frozen from a successful ct_connect until the connection is closed; reading
    // them stays possible. A dead connection still counts as connected here, so it has to be
    // closed before they can change.
    const bool loginProperty = property == VC_PROP_USER || property == VC_PROP_PASSWORD ||
                               property == VC_PROP_APPLICATION || property == VC_PROP_HOST ||
                               property == VC_PROP_LEVEL || property == VC_PROP_PACKET_SIZE ||
                               property == VC_PROP_BULK_LOGIN || property == VC_PROP_BYTE_ORDER ||
                               property == VC_PROP_LOCALE;
    if ((set || clear) && loginProperty && con->connected) {
        con->post(181, VC_SEV_USAGE, "a login property cannot change while connected.");
        return VC_FAIL;
    }
    int32_t v = 0;
    // Handles all three actions for a string field. Set uses textArgument's default limit of 255
    // bytes; get reports the needed length even when the buffer is too small.
    auto text = [&](std::string& field) -> int32_t {
        if (clear) {
            field.clear();
            return VC_SUCCEED;
        }
        if (set) return textArgument(buffer, length, field) ? VC_SUCCEED : bad("bad text value.");
        return giveText(field, buffer, length, outLength) ? VC_SUCCEED
                                                          : bad("the buffer is too small.");
    };
    // Integers have no empty state to return to, so clear is refused. As in ct_config, a value
    // that fails the check leaves the field unchanged.
    auto number = [&](int32_t& field, bool (*valid)(int32_t)) -> int32_t {
        if (clear) return bad("this property cannot be cleared.");
        if (!set) return giveInt(field, buffer, outLength) ? VC_SUCCEED : bad("no buffer.");
        if (!intArgument(buffer, v) || !valid(v))
            return bad("bad value for property " + std::to_string(property) + ".");
        field = v;
        return VC_SUCCEED;
    };
    // Returns true, with the message already posted, when the action would change the property.
    // The comparison holds whenever it is reached, since bad returns nothing but VC_FAIL; it is
    // there to make the call part of the expression. Cases that pass this test can use text
    // knowing that the action is a get.
    auto readOnly = [&]() -> bool { return (set || clear) && bad("this property can only be read.") == VC_FAIL; };
    switch (property) {
    case VC_PROP_USER:
        return text(con->user);
    case VC_PROP_PASSWORD:
        if (!set && !clear) return bad("the password cannot be read back.");
        // The bytes are overwritten before clear, because clearing a string resets its length but
        // may leave the old characters in its memory. This runs for set as well as for clear,
        // before the new password is copied in.
        if (!con->password.empty()) wipe(con->password.data(), con->password.size());
        con->password.clear();
        if (clear) return VC_SUCCEED;
        return textArgument(buffer, length, con->password) ? VC_SUCCEED : bad("bad password value.");
    case VC_PROP_APPLICATION:
        return text(con->application);
    case VC_PROP_HOST:
        return text(con->host);
    case VC_PROP_LEVEL:
        return number(con->level,
                      [](int32_t x) { return x >= kLevelLowest && x <= kLevelHighest; });
    case VC_PROP_PACKET_SIZE:
        return number(con->packetSize, [](int32_t x) {
            return x >= int32_t(kPacketSizeMin) && x <= int32_t(kPacketSizeMax);
        });
    case VC_PROP_USERDATA:
        if (clear) {
            con->userDataLength = 0;
            return VC_SUCCEED;
        }
        if (set) {
            // The bound of 16 protects the fixed userData array. The buffer must not be null even
            // when the length is 0.
            if (!buffer || length < 0 || length > 16) return bad("user data is 0 to 16 bytes.");
            std::memcpy(con->userData, buffer, size_t(length));
            con->userDataLength = length;
            return VC_SUCCEED;
        }
        if (!buffer || length < con->userDataLength) return bad("the buffer is too small.");
        std::memcpy(buffer, con->userData, size_t(con->userDataLength));
        if (outLength) *outLength = con->userDataLength;
        return VC_SUCCEED;
    case VC_PROP_NETIO:
        return number(con->netio, [](int32_t x) { return x >= VC_SYNC_IO && x <= VC_DEFER_IO; });
    case VC_PROP_BULK_LOGIN:
        return number(con->bulkLogin, [](int32_t x) { return x == 0 || x == 1; });
    case VC_PROP_LOCALE:
        if (clear) {
            // Null means no locale of its own: a get then answers with the context's locale.
            con->locale = nullptr;
            return VC_SUCCEED;
        }
        if (set) {
            auto* l = static_cast<ClientLocale*>(buffer);
            if (!l || l->magic != kLocaleMagic) return bad("not a locale.");
            // The pointer is stored, not a copy of the locale, so the locale has to stay allocated
            // for as long as the connection refers to it.
            con->locale = l;
            return VC_SUCCEED;
        }
        if (!buffer) return bad("no buffer.");
        *static_cast<ClientLocale**>(buffer) = con->locale ? con->locale : con->context->locale;
        if (outLength) *outLength = int32_t(sizeof(void*));
        return VC_SUCCEED;
    case VC_PROP_PARENT:
        if (readOnly()) return VC_FAIL;
        if (!buffer) return bad("no buffer.");
        *static_cast<ClientContext**>(buffer) = con->context;
        if (outLength) *outLength = int32_t(sizeof(void*));
        return VC_SUCCEED;
    case VC_PROP_NOTIFY:
        return number(con->notify, [](int32_t) { return true; });
    case VC_PROP_PASSWORD_ENCRYPTION:
        return number(con->passwordEncryption, [](int32_t x) { return x == 0 || x == 1; });
    case VC_PROP_STATUS:
        if (readOnly()) return VC_FAIL;
        // The two bits are independent: a connection whose transport has failed can report both
        // connected and dead until it is closed, which clears both.
        return giveInt((con->connected ? VC_CONSTAT_CONNECTED : 0) | (con->dead ? VC_CONSTAT_DEAD : 0),
                       buffer, outLength)
                   ? VC_SUCCEED
                   : bad("no buffer.");
    case VC_PROP_DIRECTORY_PROVIDER:
    case VC_PROP_SECURITY_PROVIDER: {
        std::string& field = property == VC_PROP_DIRECTORY_PROVIDER ? con->directoryProvider
                                                                      : con->securityProvider;
        // The value is stored and can be read back; the informational message after a set does not
        // turn the result into a failure.
        int32_t r = text(field);
        if (r == VC_SUCCEED && set)
            con->post(75, VC_SEV_INFORM,
                      "directory and security providers are kept but have no effect.");
        return r;
    }
    case VC_PROP_BYTE_ORDER:
        return number(con->byteOrder, [](int32_t x) { return x == 0 || x == 1; });
    case VC_PROP_SERVER_NAME:
        if (readOnly()) return VC_FAIL;
        return text(con->serverName);
    case VC_PROP_SERVER_VERSION:
        if (readOnly()) return VC_FAIL;
        return text(con->serverVersion);
    case VC_PROP_DATABASE:
        if (readOnly()) return VC_FAIL;
        return text(con->database);
    default:
        return bad("unknown property " + std::to_string(property) + ".");
    }
}

// Resolves the server name, loads the transport driver, opens the endpoint and runs the login
// exchange. The connection counts as open only after the last step; a failure before that returns
// with connected still false, so the same handle can be used for another attempt.
VRN_EXPORT int32_t ct_connect(ClientConnection* con, const char* name, int32_t length) {
    if (!validConnection(con)) return VC_FAIL;
    CallGuard call(con->callLock);
    con->routine = "ct_connect";
    if (con->connected) {
        con->post(181, VC_SEV_USAGE, "the connection is already open.");
        return VC_FAIL;
    }
    std::string server;
    if (name && length != 0) {
        if (length == VC_NULLTERM) server.assign(name, strnlen(name, 256));
        else if (length > 0 && length <= 255) server.assign(name, size_t(length));
        else {
            con->post(103, VC_SEV_USAGE, "bad server name length.");
            return VC_FAIL;
        }
    }
    // A null name or a length of 0 ends up here. An environment variable that is set but empty is
    // treated like a missing one.
    if (server.empty()) {
        const char* d = std::getenv("VARNEL_DEFAULT_SERVER");
        server = d && *d ? d : "KESTRION";
    }
    std::string driverName, address;
    if (!resolveServer(con, server, &driverName, &address)) return VC_FAIL;
    std::string error;
    auto driver = TransportDriver::load(driverName, &error);
    if (!driver) {
        con->post(3, VC_SEV_COMMUNICATION, error + ".");
        return VC_FAIL;
    }
    con->endpoint = std::make_unique<TransportEndpoint>(driver);
    if (!con->endpoint->connect(address)) {
        // Both codes are copied out before closeTransport, since they are held by the endpoint
        // that is about to be shut down.
        int os = con->endpoint->lastError().osCode;
        int code = con->endpoint->lastError().driverCode;
        con->closeTransport();
        con->post(3, VC_SEV_COMMUNICATION,
                  "the server '" + server + "' cannot be reached through " + driverName +
                      " (driver error " + std::to_string(code) + ").",
                  os);
        return VC_FAIL;
    }
    // The source and the writer get plain pointers to the endpoint, which con->endpoint owns, so
    // they must not be used after that endpoint is gone. The writer starts with the default packet
    // size, not the one asked for in con->packetSize.
    con->source.endpoint = con->endpoint.get();
    con->writer = std::make_unique<PacketWriter>(con->endpoint.get(), kPacketSizeDefault);
    con->reader = std::make_unique<MessageReader>(&con->source, false, kMaxLongValue + 65536);
    // True when the chosen order differs from the host's. On a little-endian host, kBigEndian
    // gives true != false, so values are swapped; kLittleEndian gives false != false, so they are
    // not.
    con->swap = (con->byteOrder == kBigEndian) != hostIsBigEndian();
    con->dead = false;
    con->debug("connect to " + server + " through " + driverName + " as '" + con->user +
               "' at level " + std::to_string(con->level) + ", packet size " +
               std::to_string(con->packetSize));
    // Raised just for the exchange and lowered before the result is looked at, so it cannot stay
    // set after a failed login.
    con->loggingIn = true;
    con->source.setDeadline(con->queryTimeout());
    bool ok;
    {
        ReadScope scope(con);
        ok = loginExchange(con);
    }
    con->loggingIn = false;
    if (!ok) {
        con->closeTransport();
        con->dead = false;
        return VC_FAIL;
    }
    con->connected = true;
    con->debug("logged in: level " + std::to_string(con->level) + ", packet size " +
               std::to_string(con->packetSize));
    return VC_SUCCEED;
}

// An unforced close refuses while a reply is still open. A forced one discards the reply, and it
// can also break off a call that another thread is blocked in.
VRN_EXPORT int32_t ct_close(ClientConnection* con, int32_t option) {
    if (!validConnection(con)) return VC_FAIL;
    std::unique_lock<std::recursive_mutex> call(con->callLock, std::try_to_lock);
    if (!call.owns_lock()) {
        // Another thread's call is under way. A forced close cuts the
        // transport, so that its wait ends (the call fails, the connection
        // dead); then the close goes on as usual.
        if (option == VC_FORCE_CLOSE) {
            // writeLock is released at the end of this block, before the wait for callLock, so the
            // interrupted call can still take it on its way out.
            std::lock_guard<std::mutex> writing(con->writeLock);
            if (con->endpoint) con->endpoint->interrupt();
        }
        call.lock();
    }
    con->routine = "ct_close";
    if (!con->connected) {
        con->post(181, VC_SEV_USAGE, "the connection is not open.");
        return VC_FAIL;
    }
    // A dead connection skips this test: its pending results can no longer be read, so even an
    // unforced close goes through.
    if (con->replyOpen && !con->dead) {
        if (option != VC_FORCE_CLOSE) {
            con->post(163, VC_SEV_USAGE, "results are pending: read or cancel them first.");
            return VC_FAIL;
        }
        con->post(55, VC_SEV_INFORM, "pending results were discarded.");
    }
    con->debug("close");
    // No logout is sent while a reply is still open; the transport is simply closed. The flag is
    // read here, before closeConnection resets it.
    closeConnection(con, !con->replyOpen);
    return VC_SUCCEED;
}

// Frees the handle for good. A connection must be closed first unless it is dead, in which case
// the remaining state is cleaned up here without a logout.
VRN_EXPORT int32_t ct_con_drop(ClientConnection* con) {
    if (!validConnection(con)) return VC_FAIL;
    {
        // The inner block releases callLock before dropConnection deletes the connection that
        // contains it.
        CallGuard call(con->callLock);
        con->routine = "ct_con_drop";
        if (con->connected && !con->dead) {
            con->post(181, VC_SEV_USAGE, "the connection is still open: close it first.");
            return VC_FAIL;
        }
        closeConnection(con, false);
    }
    dropConnection(con);
    return VC_SUCCEED;
}

// Sets debug flags or opens the debug file, for the connection if one is given and otherwise for
// the context. Each keeps its own flags and descriptor.
VRN_EXPORT int32_t ct_debug(ClientContext* c, ClientConnection* con, int32_t operation,
                            int32_t flags, const char* fileName, int32_t length) {
    if (con && !validConnection(con)) return VC_FAIL;
    if (!con && !validContext(c)) return VC_FAIL;
    std::unique_lock<std::recursive_mutex> call;
    if (con) call = std::unique_lock<std::recursive_mutex>(con->callLock);
    if (!c) c = con->context;
    // Failures go through the connection when there is one, else through contextFailure, so the
    // message reaches the handler that belongs to the object being configured.
    auto fail = [&](const std::string& why) -> int32_t {
        if (con) {
            con->routine = "ct_debug";
            con->post(147, VC_SEV_USAGE, why);
            return VC_FAIL;
        }
        return contextFailure(c, "ct_debug", 147, why);
    };
    if (operation == VC_DEBUG_SET_FLAGS) {
        if (con) con->debugFlags = flags;
        else c->debugFlags = flags;
        return VC_SUCCEED;
    }
    if (operation != VC_DEBUG_FILE) return fail("unknown debug operation.");
    std::string path;
    if (!textArgument(fileName, length, path, 4096) || path.empty())
        return fail("bad debug file name.");
    // Owner-only: the file shows what the application sends.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail("the debug file '" + path + "' cannot be opened: " + std::to_string(errno) + ".");
    // The checks use the open descriptor, not the path, so they apply to the very file that will
    // be written. fchmod is needed because the mode given to open counts only when the file is
    // created; on an existing file that another ordinary user owns it fails, and the file is
    // refused.
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fchmod(fd, 0600) != 0) {
        ::close(fd);
        return fail("the debug file '" + path + "' is not a plain file of this user.");
    }
    // A cancel from another thread may be writing a debug line.
    std::unique_lock<std::mutex> writing;
    if (con) writing = std::unique_lock<std::mutex>(con->writeLock);
    int& slot = con ? con->debugFd : c->debugFd;
    // The old file is closed only now that the new one has passed every check, so a failed call
    // leaves the earlier debug file in use. A negative slot means that none was open.
    if (slot >= 0) ::close(slot);
    slot = fd;
    return VC_SUCCEED;
}
