/*
 * Opens a client library session in stages and takes it down again in reverse. Each stage of
 * open() records its success in a handle or a flag, and the destructor undoes just the stages so
 * recorded. A failed open() can therefore return at once and leave the cleanup to the destructor.
 * The two callbacks print messages on stderr while the calls themselves report success or failure.
 */
#include "bench/common/kestrionsession.h"

#include <cstdio>
#include <cstdlib>

#include "platform/client/supportlibrary.h"

namespace bench {

namespace {

int32_t onServerMessage(ClientContext*, ClientConnection*, ServerMessage* m) {
    // Severities up to 10 are dropped. The precision bounds the print by the message's own length.
    if (m->severity > 10) std::fprintf(stderr, "server message %d: %.*s\n", m->number, m->textLength, m->text);
    return VC_SUCCEED;
}

int32_t onClientMessage(ClientContext*, ClientConnection*, ClientMessage* m) {
    std::fprintf(stderr, "client message %d: %.*s\n", m->number, m->textLength, m->text);
    return VC_SUCCEED;
}

} // namespace

bool KestrionSession::open(const KestrionLogin& login) {
    if (cs_ctx_alloc(login.version, &ctx_) != VC_SUCCEED) {
        // Keeps the destructor from dropping a context that was not allocated.
        ctx_ = nullptr;
        std::fprintf(stderr, "%s: cannot allocate a client context\n", login.program);
        return false;
    }
    initialised_ = ct_init(ctx_, login.version) == VC_SUCCEED;
    if (!initialised_ || ct_con_alloc(ctx_, &con_) != VC_SUCCEED) {
        con_ = nullptr;
        std::fprintf(stderr, "%s: cannot start the client library\n", login.program);
        return false;
    }
    // Set on the context before connecting, so that messages raised during the login are printed
    // too.
    ct_callback(ctx_, nullptr, VC_SET, VC_SERVERMSG_CB, reinterpret_cast<void*>(&onServerMessage));
    ct_callback(ctx_, nullptr, VC_SET, VC_CLIENTMSG_CB, reinterpret_cast<void*>(&onClientMessage));
    const char* password = std::getenv("KESTRION_PASSWORD");
    ct_con_props(con_, VC_SET, VC_PROP_USER, const_cast<char*>(login.user), VC_NULLTERM, nullptr);
    ct_con_props(con_, VC_SET, VC_PROP_PASSWORD, const_cast<char*>(password ? password : ""), VC_NULLTERM,
                 nullptr);
    if (login.bulk) {
        int32_t one = 1;
        ct_con_props(con_, VC_SET, VC_PROP_BULK_LOGIN, &one, 4, nullptr);
    }
    int32_t packet = login.packetSize;
    ct_con_props(con_, VC_SET, VC_PROP_PACKET_SIZE, &packet, 4, nullptr);
    if (ct_connect(con_, login.server, VC_NULLTERM) != VC_SUCCEED) {
        std::fprintf(stderr, "%s: cannot connect to %s\n", login.program, login.server);
        return false;
    }
    // Tells the destructor to close the connection before dropping it.
    connected_ = true;
    if (ct_cmd_alloc(con_, &cmd_) != VC_SUCCEED) {
        cmd_ = nullptr;
        std::fprintf(stderr, "%s: cannot allocate a command\n", login.program);
        return false;
    }
    return true;
}

KestrionSession::~KestrionSession() {
    if (cmd_) ct_cmd_drop(cmd_);
    if (connected_) ct_close(con_, VC_UNUSED);
    if (con_) ct_con_drop(con_);
    if (initialised_) ct_exit(ctx_, VC_UNUSED);
    if (ctx_) cs_ctx_drop(ctx_);
}

} // namespace bench
