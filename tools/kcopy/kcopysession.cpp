/*
 * Opens the connection a copy runs on and collects what the server and the client library say
 * about it. The handlers are plain functions without a session pointer, so they leave their
 * findings in variables of this file, which all sessions in the process share. Setting up goes
 * from context to connection to properties to login, and each step leaves a mark that the
 * destructor uses to undo just what was reached.
 */
#include "tools/kcopy/kcopysession.h"

#include <cstdio>
#include <cstdlib>

#include "platform/client/supportlibrary.h"
#include "server/common/passwordfile.h"
#include "server/common/ttyprompt.h"

namespace kcopy {

namespace {

// The handlers run on the copying thread, inside the client library's
// calls; what they gather is read by the same thread.
std::vector<ServerError> g_errors;
// Once set it stays set: a lost connection is final for the process.
bool g_lost = false;
bool g_quiet = false;

// Messages of severity 10 or less are dropped, so a non-empty error list means that the server
// objected to something. The text is copied by its stated length.
int32_t onServerMessage(ClientContext*, ClientConnection*, ServerMessage* m) {
    if (m->severity <= 10)
        return VC_SUCCEED;
    g_errors.push_back({m->number, std::string(m->text, static_cast<size_t>(m->textLength))});
    return VC_SUCCEED;
}

// Lost and broken connections are noted before the quiet test, so silencing the output does not
// hide them from connectionLost.
int32_t onClientMessage(ClientContext*, ClientConnection*, ClientMessage* m) {
    int severity = VC_MESSAGE_SEVERITY(m->number);
    if (severity == VC_SEV_CONNECTION_LOST || severity == VC_SEV_COMMUNICATION)
        g_lost = true;
    if (!g_quiet)
        std::fprintf(stderr, "kcopy: %.*s\n", m->textLength, m->text);
    return VC_SUCCEED;
}

} // namespace

bool findPassword(const KcopyOptions& options, std::string& password, std::string& error) {
    if (options.passwordGiven) {
        password = options.password;
        return true;
    }
    // A password file that was named but cannot be read is an error; the search does not fall
    // through to the environment or the prompt.
    if (!options.passwordFile.empty()) {
        if (!kes::readPasswordFile(options.passwordFile, password)) {
            error = "cannot read a password from " + options.passwordFile;
            return false;
        }
        return true;
    }
    // A variable that is set but empty counts as an empty password and prevents the prompt.
    if (const char* p = std::getenv("KCOPY_PASSWORD")) {
        password = p;
        return true;
    }
    bool ok = false;
    password = kes::promptWithoutEcho("Password: ", ok);
    if (!ok) {
        error = "no password: set KCOPY_PASSWORD, give --password-file, or run on a terminal";
        return false;
    }
    return true;
}

bool KcopySession::open(const KcopyOptions& options) {
    std::string password, error;
    if (!findPassword(options, password, error)) {
        std::fprintf(stderr, "kcopy: %s\n", error.c_str());
        return false;
    }
    // Bulk copy wants a context of version 112.
    if (cs_ctx_alloc(VC_VERSION_112, &ctx_) != VC_SUCCEED) {
        // Keeps the destructor from dropping a context that was never made.
        ctx_ = nullptr;
        std::fprintf(stderr, "kcopy: cannot start the client library\n");
        return false;
    }
    // The handlers are installed before ct_init and the login, so that messages from those steps
    // reach them.
    ct_callback(ctx_, nullptr, VC_SET, VC_SERVERMSG_CB, reinterpret_cast<void*>(&onServerMessage));
    ct_callback(ctx_, nullptr, VC_SET, VC_CLIENTMSG_CB, reinterpret_cast<void*>(&onClientMessage));
    initialised_ = ct_init(ctx_, VC_VERSION_112) == VC_SUCCEED;
    if (!initialised_ || ct_con_alloc(ctx_, &con_) != VC_SUCCEED) {
        con_ = nullptr;
        std::fprintf(stderr, "kcopy: cannot start the client library\n");
        return false;
    }
    if (!options.addressFile.empty() &&
        ct_config(ctx_, VC_SET, VC_PROP_ADDRESS_FILE, const_cast<char*>(options.addressFile.data()),
                  static_cast<int32_t>(options.addressFile.size()), nullptr) != VC_SUCCEED)
        return false;
    // The character set is part of the login, so the locale must be attached before ct_connect.
    if (cs_loc_alloc(ctx_, &locale_) != VC_SUCCEED ||
        cs_locale(ctx_, VC_SET, locale_, VC_LC_CHARSET, const_cast<char*>(options.serverCharset.c_str()),
                  VC_NULLTERM, nullptr) != VC_SUCCEED ||
        ct_con_props(con_, VC_SET, VC_PROP_LOCALE, locale_, VC_UNUSED, nullptr) != VC_SUCCEED) {
        std::fprintf(stderr, "kcopy: cannot use the character set %s\n", options.serverCharset.c_str());
        return false;
    }
    int32_t one = 1;
    ct_con_props(con_, VC_SET, VC_PROP_USER, const_cast<char*>(options.user.data()),
                 static_cast<int32_t>(options.user.size()), nullptr);
    ct_con_props(con_, VC_SET, VC_PROP_PASSWORD, password.data(),
                 static_cast<int32_t>(password.size()), nullptr);
    std::fill(password.begin(), password.end(), '\0');
    ct_con_props(con_, VC_SET, VC_PROP_BULK_LOGIN, &one, 4, nullptr);
    const char* application = "kcopy";
    ct_con_props(con_, VC_SET, VC_PROP_APPLICATION, const_cast<char*>(application), VC_NULLTERM,
                 nullptr);
    int32_t packet = 8192;  // the server's default largest
    ct_con_props(con_, VC_SET, VC_PROP_PACKET_SIZE, &packet, 4, nullptr);
    // With no server named, a null name of length 0 asks for the default one.
    const char* name = options.server.empty() ? nullptr : options.server.c_str();
    if (ct_connect(con_, name, name ? VC_NULLTERM : 0) != VC_SUCCEED) {
        std::fprintf(stderr, "kcopy: cannot log on to %s\n",
                     name ? name : "the default server");
        return false;
    }
    connected_ = true;
    // Throws away the errors gathered while logging on, so that the first call by the copy reports
    // its own only.
    takeErrors();
    return true;
}

// The swap leaves the shared list empty, so an error is handed out once.
std::vector<ServerError> KcopySession::takeErrors() {
    std::vector<ServerError> errors;
    errors.swap(g_errors);
    return errors;
}

void KcopySession::quietClientMessages(bool quiet) { g_quiet = quiet; }

bool KcopySession::connectionLost() const {
    if (g_lost)
        return true;
    // Without a noted loss, the library's own status is asked. A query that fails is not taken as
    // a loss.
    int32_t status = 0;
    if (con_ && ct_con_props(con_, VC_GET, VC_PROP_STATUS, &status, 4, nullptr) == VC_SUCCEED)
        return (status & VC_CONSTAT_DEAD) != 0;
    return false;
}

// Undoes open in reverse, whichever step it stopped at. The context goes last because the calls
// before it need it.
KcopySession::~KcopySession() {
    if (connected_)
        ct_close(con_, VC_FORCE_CLOSE);
    if (con_)
        ct_con_drop(con_);
    if (locale_)
        cs_loc_drop(ctx_, locale_);
    if (initialised_)
        ct_exit(ctx_, VC_FORCE_EXIT);
    if (ctx_)
        cs_ctx_drop(ctx_);
}

} // namespace kcopy
