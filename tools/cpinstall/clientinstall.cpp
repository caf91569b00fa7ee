/*
 * Runs an installation over one client library connection and turns the outcome into an exit
 * status. installThroughClientLibrary sets up the context and message handlers, logs on, and hands
 * a ClientSession to installCatalogProcedures, which sends its commands through it. Shutdown then
 * goes from the connection to the locale, the library and the context. Library and server messages
 * arrive through callbacks that print to the console held in handlerConsole, while failed calls
 * are reported directly.
 */
#include "tools/cpinstall/clientinstall.h"

#include <algorithm>
#include <cstring>

#include "platform/client/clientlibrary.h"
#include "platform/client/supportlibrary.h"
#include "tools/cpinstall/cpinstalltexts.h"
#include "tools/cpinstall/installer.h"
#include "tools/cpinstall/messagelines.h"
#include "tools/cpinstall/outputtranslation.h"

namespace cpinstall {
namespace {

// The message handlers are plain functions; they write through the console
// of the running installation.
const Console* handlerConsole = nullptr;

// The global ::ClientMessage is the library's record; the unqualified name in the body is this
// namespace's own type, which holds strings. The same goes for ServerMessage below.
int32_t onClientMessage(ClientContext*, ClientConnection*, ::ClientMessage* message) {
    if (handlerConsole != nullptr && message != nullptr) {
        ClientMessage lines;
        lines.number = message->number;
        // A negative length counts as no text; cast to size_t unchanged it would become a huge
        // count.
        lines.text.assign(message->text, static_cast<size_t>(std::max(0, message->textLength)));
        if (message->osTextLength > 0)
            lines.osText.emplace(message->osText, static_cast<size_t>(message->osTextLength));
        handlerConsole->printError(clientMessageLines(lines));
    }
    return VC_SUCCEED;
}

int32_t onServerMessage(ClientContext*, ClientConnection*, ::ServerMessage* message) {
    if (handlerConsole != nullptr && message != nullptr) {
        ServerMessage lines;
        lines.number = message->number;
        lines.severity = message->severity;
        lines.state = message->state;
        lines.line = message->line;
        lines.server.assign(message->server, static_cast<size_t>(std::max(0, message->serverLength)));
        lines.procedure.assign(message->procedure,
                               static_cast<size_t>(std::max(0, message->procedureLength)));
        lines.text.assign(message->text, static_cast<size_t>(std::max(0, message->textLength)));
        std::string text = serverMessageLines(lines);
        // serverMessageLines can give an empty text, and such a message is passed over without a
        // blank print.
        if (!text.empty())
            handlerConsole->printError(text);
    }
    return VC_SUCCEED;
}

// Longest version text kept.
constexpr int32_t kVersionTextMax = 255;

// Borrows the connection and the console, so both must outlive it. Each command gets its own
// command structure, which run drops again before it returns.
class ClientSession final : public ServerSession {
public:
    ClientSession(ClientConnection* connection, const Console& console)
        : connection_(connection), console_(console) {}

    bool sendCommand(const std::string& command) override { return run(command, nullptr); }

    std::optional<std::string> queryVersion() override {
        std::optional<std::string> version;
        // A command that succeeds without a row leaves version empty, so the caller gets no value
        // in that case too.
        if (!run("select @@version", &version))
            return std::nullopt;
        return version;
    }

private:
    // Sends a language command and reads its results. With `rows`, a row
    // result is fetched into it (the last row's first column); without, rows
    // fail the command.
    bool run(const std::string& text, std::optional<std::string>* rows) {
        ClientCommand* command = nullptr;
        // No structure exists to drop when this fails; from here on, each way out drops the
        // command.
        if (ct_cmd_alloc(connection_, &command) != VC_SUCCEED) {
            console_.error(cpinstall::text(kCmdAllocFailed));
            return false;
        }
        if (ct_command(command, VC_LANG_CMD, text.c_str(), VC_NULLTERM, VC_UNUSED) != VC_SUCCEED) {
            console_.error(cpinstall::text(kCommandFailed));
            ct_cmd_drop(command);
            return false;
        }
        if (ct_send(command) != VC_SUCCEED) {
            console_.error(cpinstall::text(kSendFailed));
            ct_cmd_drop(command);
            return false;
        }

        bool failed = false;
        int32_t resultType = 0;
        int32_t status;
        // Results are read until the library reports another status than VC_SUCCEED. Success needs
        // that status to be VC_END_RESULTS, so a broken-off read counts as a failure.
        while ((status = ct_results(command, &resultType)) == VC_SUCCEED) {
            if (resultType == VC_STATUS_RESULT) {
                // The return status is discarded unread, but it has to be cleared before
                // ct_results can move on to the next result.
                ct_cancel(nullptr, command, VC_CANCEL_CURRENT);
                continue;
            }
            if (resultType == VC_CMD_DONE || resultType == VC_CMD_SUCCEED)
                continue;
            // Without rows to fill, the test stops at the null pointer and a row result falls
            // through to the failure below, as it does when binding fails.
            if (resultType == VC_ROW_RESULT && rows != nullptr && fetchFirstColumn(command, *rows))
                continue;
            // Rows where none belong, a failed command, anything else.
            failed = true;
            // Cancels everything still pending for the command, since its remaining results will
            // not be read.
            if (ct_cancel(nullptr, command, VC_CANCEL_ALL) != VC_SUCCEED)
                console_.error(cpinstall::text(kCancelFailed));
            break;
        }
        ct_cmd_drop(command);
        return !failed && status == VC_END_RESULTS;
    }

    static bool fetchFirstColumn(ClientCommand* command, std::optional<std::string>& last) {
        ClientDataFormat format{};
        // Describing the column fills the format first; the fields set below then ask for
        // terminated text in place of the column's own type.
        if (ct_describe(command, 1, &format) != VC_SUCCEED)
            return false;
        char value[kVersionTextMax + 1] = {};
        format.datatype = VC_CHAR_TYPE;
        format.format = VC_FMT_NULLTERM;
        // The size includes the terminator, so at most 255 of the 256 bytes are text.
        format.maxLength = sizeof value;
        format.count = 1;
        int32_t copied = 0;
        int16_t indicator = 0;
        if (ct_bind(command, 1, &format, value, &copied, &indicator) != VC_SUCCEED)
            return false;
        int32_t rowsRead = 0;
        // Each fetch writes into the bound buffer, so the text is copied out before the next one
        // overwrites it. With no row, last keeps its former state.
        while (ct_fetch(command, VC_UNUSED, VC_UNUSED, VC_UNUSED, &rowsRead) == VC_SUCCEED)
            last = std::string(value, strnlen(value, sizeof value));
        return true;
    }

    ClientConnection* connection_;
    const Console& console_;
};

} // namespace

int installThroughClientLibrary(const InstallerSettings& settings,
                                const std::optional<std::string>& password,
                                const Console& console) {
    // The callbacks get no console argument, so it is set here, before they are registered.
    handlerConsole = &console;
    ClientContext* context = nullptr;
    if (cs_ctx_alloc(VC_VERSION_112, &context) != VC_SUCCEED) {
        console.error(text(kCtxAllocFailed));
        return 255;
    }
    if (ct_init(context, VC_VERSION_112) != VC_SUCCEED) {
        console.error(text(kInitFailed));
        // The library did not start, so there is no ct_exit here, only the context to drop.
        cs_ctx_drop(context);
        return 255;
    }
    // Used once ct_init has succeeded: the library must be left before its context is dropped.
    // There is no connection yet, so a forced exit loses nothing.
    auto startFailed = [&](Text message) {
        console.error(text(message));
        ct_exit(context, VC_FORCE_EXIT);
        cs_ctx_drop(context);
        return 255;
    };
    if (ct_callback(context, nullptr, VC_SET, VC_CLIENTMSG_CB,
                    reinterpret_cast<void*>(&onClientMessage)) != VC_SUCCEED)
        return startFailed(kClientCallbackFailed);
    if (ct_callback(context, nullptr, VC_SET, VC_SERVERMSG_CB,
                    reinterpret_cast<void*>(&onServerMessage)) != VC_SUCCEED)
        return startFailed(kServerCallbackFailed);
    // With synchronous calls, each step has finished when its call returns, which the plain
    // sequence of sends and reads relies on.
    int32_t netio = VC_SYNC_IO;
    if (ct_config(context, VC_SET, VC_PROP_NETIO, &netio, VC_UNUSED, nullptr) != VC_SUCCEED)
        return startFailed(kConfigFailed);

    bool installed = false;
    bool loggedOn = false;
    ClientConnection* connection = nullptr;
    ClientLocale* locale = nullptr;
    if (ct_con_alloc(context, &connection) != VC_SUCCEED) {
        console.error(text(kConAllocFailed));
        connection = nullptr;
    } else {
        // The chain stops at the first step that fails and keeps its message. The properties come
        // before ct_connect because the login is made from them; a missing user and a missing or
        // empty password are left unset, and a missing server is passed as null with length 0.
        std::optional<Text> logonFailure;
        // The login declares iso_1, the set the output translation starts
        // from, whatever the process's locale would choose.
        if (cs_loc_alloc(context, &locale) != VC_SUCCEED ||
            cs_locale(context, VC_SET, locale, VC_LC_CHARSET, const_cast<char*>(kClientCharset),
                      VC_NULLTERM, nullptr) != VC_SUCCEED ||
            ct_con_props(connection, VC_SET, VC_PROP_LOCALE, locale, VC_UNUSED, nullptr) != VC_SUCCEED)
            logonFailure = kConAllocFailed;
        else if (settings.user && ct_con_props(connection, VC_SET, VC_PROP_USER,
                                          const_cast<char*>(settings.user->c_str()), VC_NULLTERM,
                                          nullptr) != VC_SUCCEED)
            logonFailure = kUserPropertyFailed;
        else if (password && !password->empty() &&
                 ct_con_props(connection, VC_SET, VC_PROP_PASSWORD,
                              const_cast<char*>(password->c_str()), VC_NULLTERM,
                              nullptr) != VC_SUCCEED)
            logonFailure = kPasswordPropertyFailed;
        else if (ct_connect(connection, settings.server ? settings.server->c_str() : nullptr,
                            settings.server ? VC_NULLTERM : 0) != VC_SUCCEED)
            logonFailure = kConnectFailed;
        if (logonFailure) {
            console.error(text(*logonFailure));
            // A connection that failed to log on is dropped here, and the null pointer makes the
            // shutdown below skip closing it.
            ct_con_drop(connection);
            connection = nullptr;
        } else {
            loggedOn = true;
            ClientSession session(connection, console);
            installed = installCatalogProcedures(session, settings.terminator, console);
        }
    }

    bool shutDown = true;
    // Stays false without a usable connection, which makes the later ct_exit a forced one.
    bool closedAndDropped = false;
    if (connection != nullptr) {
        bool closed = ct_close(connection, loggedOn ? VC_UNUSED : VC_FORCE_CLOSE) == VC_SUCCEED;
        if (!closed)
            console.error(text(kCloseFailed));
        // The drop is tried even after a failed close, so both problems are reported.
        bool dropped = ct_con_drop(connection) == VC_SUCCEED;
        if (!dropped)
            console.error(text(kConDropFailed));
        closedAndDropped = closed && dropped;
        shutDown = closedAndDropped;
    }
    // The locale goes after the connection that was given it and before the context it was
    // allocated from.
    if (locale) cs_loc_drop(context, locale);
    // An orderly exit is asked for when the connection was closed and dropped without error;
    // otherwise the exit is forced.
    if (ct_exit(context, closedAndDropped ? VC_UNUSED : VC_FORCE_EXIT) != VC_SUCCEED) {
        console.error(text(kExitFailed));
        shutDown = false;
    }
    if (cs_ctx_drop(context) != VC_SUCCEED) {
        console.error(text(kCtxDropFailed));
        shutDown = false;
    }
    handlerConsole = nullptr;
    // A completed installation still gives 1 if closing, dropping or exiting failed: installed
    // true with shutDown false is not a success.
    return installed && shutDown ? 0 : 1;
}

} // namespace cpinstall
