// blkgateway: a bulk-copy gateway. It is a server on vserver that accepts
// bulk copy-in from its clients and forwards every row and text value to a
// Kestrion server through an ordinary bulk descriptor.
//
//   blkgateway --server ENTRY --user NAME [--address "127.0.0.1 0"]
//              [--password-file FILE]
//
// Clients log in to the gateway with NAME and the password, which the
// gateway also uses for its own login to the server entry ENTRY of sql.ini
// (the password comes from the file, else from KES_GATEWAY_PASSWORD). It
// prints "listening on npsock32,HOST,PORT" and serves until SIGTERM or
// SIGINT.
//
// Each client session gets its own connection to the server. A client's
// "insert bulk TABLE" starts a copy-in there (blk_init) and is answered
// with the table's description (blk_srvinit); the bulk stream that follows
// is read row by row (blk_getrow, blk_gettext), sent on (blk_sendrow,
// blk_sendtext), and ended with blk_done, whose row count the client gets.
// The server's messages reach the client as they are; messages of the
// gateway's own bulk library come as message 16400. Anything but bulk copy
// is refused with message 16401.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bulk/blksrv_api.h"
#include "platform/client/clientlibrary.h"
#include "platform/client/supportlibrary.h"
#include "platform/server/serverlibrary.h"
#include "server/common/passwordfile.h"

namespace {

constexpr int32_t kLibraryMessage = 16400;
constexpr int32_t kRefused = 16401;
constexpr int32_t kOptionIdentityOn = 5029;
constexpr int32_t kOptionIdentityOff = 5032;

struct Settings {
    std::string address = "127.0.0.1 0";
    std::string serverEntry;
    std::string user;
    std::string password;
};
Settings settings;
ServerLoginVerifier verifier;

// One client session and the gateway's connection to the server for it.
struct Session {
    ServerThread* thread = nullptr;
    ClientContext* context = nullptr;
    ClientConnection* connection = nullptr;
    BlkDesc* desc = nullptr;
    bool identity = false; // the client asked for explicit identity values
    bool open = false;     // blk_init has started a transfer on desc
    bool quiet = false;    // the library's messages are not forwarded
};

// Sessions run on threads of their own and the client library calls its
// message handlers on the calling thread: the running session is the
// thread's.
thread_local Session* running = nullptr;

Session* sessionOf(ServerThread* thread)
{
    Session* s = nullptr;
    int32_t length = 0;
    if (srv_thread_props(thread, SRV_GET, SRV_T_USERDATA, &s, sizeof s, &length) != SRV_SUCCEED ||
        length != sizeof s)
        return nullptr;
    running = s;
    return s;
}

void refuse(ServerThread* thread, int32_t number, const std::string& text)
{
    srv_sendmsg(thread, number, 1, 16, 0, "", text.c_str(), SRV_NULLTERM);
    srv_senddone(thread, SRV_DONE_ERROR, SRV_TRAN_NONE, 0);
}

int32_t onServerMessage(ClientContext*, ClientConnection*, ServerMessage* m)
{
    if (running != nullptr && running->thread != nullptr)
        srv_sendmsg(running->thread, m->number, m->state, m->severity, m->line, "", m->text,
                    m->textLength);
    return VC_SUCCEED;
}

int32_t onClientMessage(ClientContext*, ClientConnection*, ClientMessage* m)
{
    if (running != nullptr && running->thread != nullptr && !running->quiet)
        srv_sendmsg(running->thread, kLibraryMessage, 1, 16, 0, "", m->text, m->textLength);
    return VC_SUCCEED;
}

int32_t lookup(void*, const char* user, ServerLoginVerifier* out)
{
    if (settings.user != user)
        return SRV_FAIL;
    *out = verifier;
    return SRV_SUCCEED;
}

// The session's connection to the server and its descriptor.
void closeServer(Session* s)
{
    // What the library says about a transfer abandoned with its connection
    // is of no use to the client.
    s->quiet = true;
    if (s->desc != nullptr && blk_drop(s->desc) != BLK_SUCCEED) {
        blk_done(s->desc, CS_BLK_CANCEL, nullptr);
        blk_drop(s->desc);
    }
    s->quiet = false;
    s->desc = nullptr;
    s->open = false;
    if (s->connection != nullptr) {
        ct_close(s->connection, VC_FORCE_CLOSE);
        ct_con_drop(s->connection);
        s->connection = nullptr;
    }
    if (s->context != nullptr) {
        ct_exit(s->context, VC_FORCE_EXIT);
        cs_ctx_drop(s->context);
        s->context = nullptr;
    }
}

// Connects the gateway, as a bulk-copy client, to the kestriond behind it.
bool connectGatewayToKestriond(Session* s)
{
    int32_t level = 7364, bulk = 1;
    bool ok = cs_ctx_alloc(VC_VERSION_112, &s->context) == VC_SUCCEED &&
              ct_init(s->context, VC_VERSION_112) == VC_SUCCEED &&
              ct_callback(s->context, nullptr, VC_SET, VC_SERVERMSG_CB,
                          reinterpret_cast<void*>(&onServerMessage)) == VC_SUCCEED &&
              ct_callback(s->context, nullptr, VC_SET, VC_CLIENTMSG_CB,
                          reinterpret_cast<void*>(&onClientMessage)) == VC_SUCCEED &&
              ct_con_alloc(s->context, &s->connection) == VC_SUCCEED;
    if (ok) {
        ct_con_props(s->connection, VC_SET, VC_PROP_USER, settings.user.data(), VC_NULLTERM, nullptr);
        ct_con_props(s->connection, VC_SET, VC_PROP_PASSWORD, settings.password.data(), VC_NULLTERM,
                     nullptr);
        ct_con_props(s->connection, VC_SET, VC_PROP_LEVEL, &level, 4, nullptr);
        ct_con_props(s->connection, VC_SET, VC_PROP_BULK_LOGIN, &bulk, 4, nullptr);
        ok = ct_connect(s->connection, settings.serverEntry.c_str(), VC_NULLTERM) == VC_SUCCEED &&
             blk_alloc(s->connection, BLK_VERSION_112, &s->desc) == BLK_SUCCEED;
    }
    if (!ok) {
        std::fprintf(stderr, "blkgateway: no connection to %s for a client\n",
                     settings.serverEntry.c_str());
        closeServer(s);
    }
    return ok;
}

// A transfer that failed half-way is abandoned with its connection, so
// that none of its rows are kept; the next one starts on a new connection.
void abandonTransfer(Session* s)
{
    closeServer(s);
    connectGatewayToKestriond(s);
}

int32_t onConnect(ServerThread* thread)
{
    auto* s = new Session;
    s->thread = thread;
    running = s;
    // Messages of a refused login cannot reach the client: the library
    // refuses the login itself.
    if (!connectGatewayToKestriond(s) ||
        srv_thread_props(thread, SRV_SET, SRV_T_USERDATA, &s, sizeof s, nullptr) != SRV_SUCCEED) {
        closeServer(s);
        delete s;
        running = nullptr;
        return SRV_FAIL;
    }
    return SRV_SUCCEED;
}

int32_t onDisconnect(ServerThread* thread)
{
    if (Session* s = sessionOf(thread)) {
        s->thread = nullptr;
        if (s->open && s->desc != nullptr)
            blk_done(s->desc, CS_BLK_ALL, nullptr); // no rows are due: ends it cleanly
        closeServer(s);
        delete s;
        running = nullptr;
        Session* none = nullptr;
        srv_thread_props(thread, SRV_SET, SRV_T_USERDATA, &none, sizeof none, nullptr);
    }
    return SRV_SUCCEED;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// "insert bulk TABLE [with nodescribe] [, with labels]": the table and the
// two options; false for anything else.
bool parseInsertBulk(std::string_view batch, std::string& table, bool& nodescribe, bool& labels)
{
    std::vector<std::string> words;
    std::string word;
    for (char c : batch) {
        if (isSpace(c) || c == ',') {
            if (!word.empty())
                words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty())
        words.push_back(word);
    if (words.size() < 3 || lower(words[0]) != "insert" || lower(words[1]) != "bulk")
        return false;
    table = words[2];
    nodescribe = labels = false;
    for (size_t i = 3; i < words.size(); i += 2) {
        if (i + 1 >= words.size() || lower(words[i]) != "with")
            return false;
        std::string option = lower(words[i + 1]);
        if (option == "nodescribe")
            nodescribe = true;
        else if (option == "labels")
            labels = true;
        else
            return false;
    }
    return true;
}

int32_t onLanguage(ServerThread* thread)
{
    Session* s = sessionOf(thread);
    const char* text = nullptr;
    int32_t length = 0;
    srv_language_text(thread, &text, &length);
    std::string table;
    bool nodescribe = false, labels = false;
    if (s == nullptr || !parseInsertBulk(std::string_view(text, static_cast<size_t>(length)), table,
                                         nodescribe, labels)) {
        refuse(thread, kRefused, "This gateway accepts bulk copy-in only.");
        return SRV_SUCCEED;
    }
    // A transfer the client left open is abandoned first.
    if (s->open)
        abandonTransfer(s);
    if (s->desc == nullptr && !connectGatewayToKestriond(s)) {
        refuse(thread, kRefused, "This gateway has no connection to its server.");
        return SRV_SUCCEED;
    }
    int32_t identity = s->identity ? 1 : 0, label = labels ? 1 : 0;
    blk_props(s->desc, VC_SET, BLK_IDENTITY, &identity, VC_UNUSED, nullptr);
    blk_props(s->desc, VC_SET, BLK_SENSITIVITY_LABELS, &label, VC_UNUSED, nullptr);
    if (blk_init(s->desc, BLK_IN, table.c_str(), VC_NULLTERM) != BLK_SUCCEED) {
        srv_senddone(thread, SRV_DONE_ERROR, SRV_TRAN_NONE, 0);
        return SRV_SUCCEED;
    }
    s->open = true;
    if (!nodescribe && blk_srvinit(thread, s->desc) != BLK_SUCCEED) {
        blk_done(s->desc, CS_BLK_ALL, nullptr); // nothing was sent: nothing is kept
        s->open = false;
        srv_senddone(thread, SRV_DONE_ERROR, SRV_TRAN_NONE, 0);
    }
    return SRV_SUCCEED;
}

// Forwards the rows of one bulk stream; false when a row or value could
// not be read or sent.
bool forwardRows(ServerThread* thread, Session* s)
{
    CS_BLK_ROW* row = nullptr;
    if (blk_rowalloc(thread, s->desc, &row) != BLK_SUCCEED)
        return false;
    std::vector<char> buffer(65536);
    bool ok = true;
    for (;;) {
        int32_t r = blk_getrow(thread, s->desc, row);
        if (r == BLK_END_DATA)
            break;
        if ((r != BLK_SUCCEED && r != BLK_HAS_TEXT) || blk_sendrow(s->desc, row) != BLK_SUCCEED) {
            ok = false;
            break;
        }
        while (r == BLK_HAS_TEXT) {
            int32_t n = 0;
            int32_t t = blk_gettext(thread, s->desc, row, buffer.data(), static_cast<int32_t>(buffer.size()), &n);
            if ((t != BLK_SUCCEED && t != BLK_END_DATA) ||
                (n > 0 && blk_sendtext(s->desc, row, buffer.data(), n) != BLK_SUCCEED)) {
                ok = false;
                break;
            }
            if (t == BLK_END_DATA)
                break;
        }
        if (!ok)
            break;
    }
    blk_rowdrop(thread, s->desc, row);
    return ok;
}

int32_t onBulk(ServerThread* thread)
{
    Session* s = sessionOf(thread);
    if (s == nullptr || !s->open) {
        refuse(thread, kRefused, "A bulk stream must follow an insert bulk.");
        return SRV_SUCCEED;
    }
    // The stream also ends when the client interrupts it or goes: then
    // none of its rows may be kept.
    if (!forwardRows(thread, s) || srv_check_attention(thread, 0) == 1) {
        abandonTransfer(s);
        srv_senddone(thread, SRV_DONE_ERROR, SRV_TRAN_NONE, 0);
        return SRV_SUCCEED;
    }
    int32_t rows = 0;
    s->open = false;
    if (blk_done(s->desc, CS_BLK_ALL, &rows) != BLK_SUCCEED) {
        srv_senddone(thread, SRV_DONE_ERROR | SRV_DONE_COUNT, SRV_TRAN_NONE, 0);
        return SRV_SUCCEED;
    }
    srv_senddone(thread, SRV_DONE_COUNT, SRV_TRAN_NONE, rows);
    return SRV_SUCCEED;
}

// The identity option the client sets before "insert bulk": the gateway's
// descriptor takes explicit identity values too.
int32_t onOption(ServerThread* thread)
{
    Session* s = sessionOf(thread);
    ServerRequest request{};
    srv_request(thread, &request);
    if (s == nullptr || (request.operation != kOptionIdentityOn && request.operation != kOptionIdentityOff)) {
        refuse(thread, kRefused, "This gateway accepts bulk copy-in only.");
        return SRV_SUCCEED;
    }
    s->identity = request.operation == kOptionIdentityOn && request.option == VC_SET;
    srv_senddone(thread, SRV_DONE_FINAL, SRV_TRAN_NONE, 0);
    return SRV_SUCCEED;
}

int usage()
{
    std::fprintf(stderr, "usage: blkgateway --server ENTRY --user NAME [--address \"HOST PORT\"] "
                         "[--password-file FILE]\n"
                         "       (the password: the file's first line, else KES_GATEWAY_PASSWORD)\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::string passwordFile;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (i + 1 >= argc)
            return usage();
        if (a == "--server")
            settings.serverEntry = argv[++i];
        else if (a == "--user")
            settings.user = argv[++i];
        else if (a == "--address")
            settings.address = argv[++i];
        else if (a == "--password-file")
            passwordFile = argv[++i];
        else
            return usage();
    }
    if (settings.serverEntry.empty() || settings.user.empty())
        return usage();
    if (!passwordFile.empty()) {
        if (!kes::readPasswordFile(passwordFile, settings.password) || settings.password.empty()) {
            std::fprintf(stderr, "blkgateway: no password in %s\n", passwordFile.c_str());
            return 2;
        }
    } else if (const char* p = std::getenv("KES_GATEWAY_PASSWORD"); p != nullptr && *p != '\0') {
        settings.password = p;
    } else {
        std::fprintf(stderr, "blkgateway: give the password in a file or KES_GATEWAY_PASSWORD\n");
        return 2;
    }
    if (srv_make_verifier(settings.password.c_str(), SRV_NULLTERM, 0, &verifier) != SRV_SUCCEED)
        return 1;

    // The signals that stop the gateway are taken by this thread alone.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    signal(SIGPIPE, SIG_IGN);

    ServerInstance* server = nullptr;
    if (srv_server_alloc(&server) != SRV_SUCCEED)
        return 1;
    const char name[] = "KESGATEWAY";
    srv_server_props(server, SRV_SET, SRV_S_NAME, const_cast<char*>(name), SRV_NULLTERM, nullptr);
    srv_login_lookup(server, lookup, nullptr);
    srv_handle(server, SRV_EV_CONNECT, onConnect);
    srv_handle(server, SRV_EV_DISCONNECT, onDisconnect);
    srv_handle(server, SRV_EV_LANGUAGE, onLanguage);
    srv_handle(server, SRV_EV_BULK, onBulk);
    srv_handle(server, SRV_EV_OPTION, onOption);
    if (srv_listen(server, "npsock32", settings.address.c_str()) != SRV_SUCCEED) {
        std::fprintf(stderr, "blkgateway: cannot listen on %s\n", settings.address.c_str());
        srv_server_drop(server);
        return 1;
    }
    int32_t port = 0;
    srv_server_props(server, SRV_GET, SRV_S_PORT, &port, 4, nullptr);
    std::string host = settings.address.substr(0, settings.address.find(' '));
    std::printf("listening on npsock32,%s,%d\n", host.c_str(), static_cast<int>(port));
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stop, &signal);
    srv_server_drop(server);
    return 0;
}
