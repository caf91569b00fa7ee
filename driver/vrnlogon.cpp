// Logging on and off: the client-library context, the logon with
// packet-size negotiation, the session's setup commands, and log-off.
#include <errno.h>

#include <charconv>
#include <cstring>

#include "driver/vrnconnection.h"
#include "driver/vrnmessages.h"
#include "driver/vrnmodule.h"
#include "driver/vrnstatement.h"
#include "framework/connectdiag.h"
#include "framework/currentlist.h"
#include "support/ntprofile.h"

// Brings a connection from its keyword values to a usable session on the server, and back again.
// connectLogon drives it: logonToServer builds a context and a link, sets the link's properties,
// connects and prepares the session, after which the server's details are read. The context, the
// locale and the main link are kept in the connection, and tearDownContext releases them in the
// order the client library needs. It may be called again at any stage, so the failure paths rely
// on it to undo a partly finished logon. Errors collect on the current error list, which is also
// consulted to decide about a retry and about success.
int32_t vrnServerMessageCallback(ClientContext*, ClientConnection*, ServerMessage*);
int32_t vrnClientMessageCallback(ClientContext*, ClientConnection*, ClientMessage*);
uint32_t vrnParseVersion(const char* text, bool server);

namespace {

// The longest command of an InitializationString.
constexpr uint32_t kCommandMax = 255;
// Server message: the packet size asked for is above the server's maximum.
constexpr int32_t kPacketTooLarge = 4024;
// Client message of a failed debug request, dropped after warning 1218.
constexpr int32_t kDebugRefused = 147;

// Searches the whole current list, not only the records of the latest attempt. With no current
// list the answer is false.
bool currentListHasNative(int32_t native) {
    NxErrorList* list = NxErrorKeeper::currentList();
    for (uint32_t i = 0; list && i < list->count; ++i)
        if (list->at(i)->nativeError == native)
            return true;
    return false;
}

// The program's name, cut to 30 bytes, names the application to the server.
const char* programName() {
    // The GNU C library keeps this name without its directory. The empty string stands in for null
    // because logonToServer passes the result to strlen.
    return program_invocation_short_name ? program_invocation_short_name : "";
}

int32_t textLength(const NxString& s) {
    return static_cast<int32_t>(s.length);
}

} // namespace

NxStatus VrnConnection::setupContext() {
    // Asks for the newer library version first and falls back to the older one. ct_init further
    // down makes the same two tries on its own.
    if (cs_ctx_alloc(VC_VERSION_1100, &context) != VC_SUCCEED &&
        cs_ctx_alloc(VC_VERSION_112, &context) != VC_SUCCEED) {
        // Null keeps tearDownContext from releasing a context that was never made. The error is
        // added directly here, as addContextError has no context to draw on yet.
        context = nullptr;
        addNativeResourceError(connectdiag::S08001, VRN_M_NO_CONTEXT);
        return NX_ERROR;
    }
    auto fail = [&] {
        addContextError();
        return NX_ERROR;
    };
    // Starts message handling on the context itself, ahead of the calls whose failures fail()
    // reports.
    if (cs_diag(context, VC_INIT, VC_UNUSED, VC_UNUSED, nullptr) != VC_SUCCEED)
        return fail();
    int32_t one = 1;
    // Only ApiCheck=0 sets this property. Any other value leaves the library's own setting alone.
    if (apiCheck == 0 &&
        cs_config(context, VC_SET, VC_PROP_NO_API_CHECK, &one, sizeof one, nullptr) != VC_SUCCEED)
        return fail();
    // With neither keyword given, no locale is allocated and the library's default stays in force.
    // Otherwise the locale belongs to the connection until tearDownContext drops it.
    if (language.text || charset.text) {
        if (cs_loc_alloc(context, &locale) != VC_SUCCEED)
            return fail();
        NxString name;
        int32_t type = VC_LC_ALL;
        // Both parts are joined by a dot and set together: language "french" with charset "utf8"
        // gives "french.utf8" for VC_LC_ALL. With one part alone only that category is set. A
        // failed string operation returns without fail(), since it is not an error of the client
        // library.
        if (language.text && charset.text) {
            if (name.initialize(language.text, language.length) != NX_OK || name.concat('.') != NX_OK ||
                name.concat(charset.text, charset.length) != NX_OK)
                return NX_ERROR;
        } else if (language.text) {
            type = VC_LC_LANGUAGE;
            if (name.initialize(language.text, language.length) != NX_OK)
                return NX_ERROR;
        } else {
            type = VC_LC_CHARSET;
            if (name.initialize(charset.text, charset.length) != NX_OK)
                return NX_ERROR;
        }
        if (cs_locale(context, VC_SET, locale, type, name.text, textLength(name), nullptr) != VC_SUCCEED ||
            cs_config(context, VC_SET, VC_PROP_LOCALE, locale, VC_UNUSED, nullptr) != VC_SUCCEED)
            return fail();
    }
    if (ct_init(context, VC_VERSION_1100) != VC_SUCCEED && ct_init(context, VC_VERSION_112) != VC_SUCCEED)
        return fail();
    // Installed on the context, with no connection named, and before ct_con_alloc runs, so that
    // links allocated from this context take them over.
    if (ct_callback(context, nullptr, VC_SET, VC_CLIENTMSG_CB,
                    reinterpret_cast<void*>(&vrnClientMessageCallback)) != VC_SUCCEED ||
        ct_callback(context, nullptr, VC_SET, VC_SERVERMSG_CB,
                    reinterpret_cast<void*>(&vrnServerMessageCallback)) != VC_SUCCEED)
        return fail();
    char version[1024] = {};
    int32_t versionLength = 0;
    if (ct_config(context, VC_GET, VC_PROP_VERSION_TEXT, version, sizeof version - 1, &versionLength) !=
        VC_SUCCEED)
        return fail();
    // The library was offered one byte less than the buffer, so a length of up to 1023 leaves room
    // for the null. A length outside 1 to 1023 ends the text at its first byte, giving an empty
    // version text.
    version[versionLength > 0 && versionLength < 1024 ? versionLength : 0] = 0;
    clientVersion = vrnParseVersion(version, false);
    // Runs again with each packet-size attempt, so the test keeps the mode from being switched a
    // second time.
    if (clientVersion >= 1100 && threadMode != THREAD_PER_CONNECTION)
        switchThreadMode(THREAD_PER_CONNECTION);
    // The largest 32-bit signed value, and the same number that prepareSession sends as TEXTSIZE,
    // so that client and server agree on the limit for long text.
    int32_t textLimit = 2147483647;
    // The driver polls nothing itself: calls complete before they return.
    int32_t ioMode = VC_SYNC_IO;
    if (ct_config(context, VC_SET, VC_PROP_EXPOSE_FORMATS, &one, sizeof one, nullptr) != VC_SUCCEED ||
        ct_config(context, VC_SET, VC_PROP_NETIO, &ioMode, sizeof ioMode, nullptr) != VC_SUCCEED ||
        ct_config(context, VC_SET, VC_PROP_TEXT_LIMIT, &textLimit, sizeof textLimit, nullptr) != VC_SUCCEED)
        return fail();
    return NX_OK;
}

// An open link has to be closed before it can be dropped, and the forced close does not wait for
// results still pending. The status starts at 0, so if it cannot be read the link counts as not
// connected. With no link nothing happens, which makes repeated calls harmless.
void VrnConnection::dropLink() {
    if (serverLink) {
        int32_t status = 0;
        ct_con_props(serverLink, VC_GET, VC_PROP_STATUS, &status, sizeof status, nullptr);
        if (status & VC_CONSTAT_CONNECTED)
            ct_close(serverLink, VC_FORCE_CLOSE);
        ct_con_drop(serverLink);
        serverLink = nullptr;
    }
}

// Releases from the inside out: spare links, the statements' hold on their commands, the main
// link, the client library, the locale and last the context, which the calls before it still need.
// The pointers end up null, so a second call finds nothing to release; connectLogon counts on that
// when logonToServer has already torn down.
void VrnConnection::tearDownContext() {
    // The links' commands go with them: no statement keeps one.
    dropSpareLinks();
    forEachChild(statements, [](NxNode* node) { static_cast<VrnStatement*>(node)->forgetCommand(); });
    dropLink();
    if (context) {
        ct_exit(context, VC_FORCE_EXIT);
        if (locale)
            cs_loc_drop(context, locale);
        cs_ctx_drop(context);
    }
    locale = nullptr;
    context = nullptr;
}

NxStatus VrnConnection::writeBackPacketSize(int32_t units) {
    // Only a data source's own section takes it, in the file that holds it.
    if (!dataSourceName.length)
        return NX_OK;
    char text[16];
    // to_chars writes no null, so one byte is held back for it. The longest 32-bit value takes 11
    // characters with its sign, so the 15 offered always suffice and the error code can be
    // ignored.
    auto [end, ec] = std::to_chars(text, text + sizeof text - 1, units);
    (void)ec;
    *end = 0;
    return ntWriteDataSourceString(dataSourceName.cString(), "PacketSize", text);
}

// Sets everything that must be in place before ct_connect. The ok flag chains the steps, so after
// a first failure no further property is set. The address file and the login time-out are set on
// the context rather than the link, and so hold for its other links too.
NxStatus VrnConnection::configureLink(ClientConnection* link, int32_t packetBytes) {
    int32_t one = 1;
    int32_t ioMode = VC_SYNC_IO;
    bool ok = (!passwordEncryption || ct_con_props(link, VC_SET, VC_PROP_PASSWORD_ENCRYPTION, &one,
                                                   sizeof one, nullptr) == VC_SUCCEED) &&
              ct_con_props(link, VC_SET, VC_PROP_NETIO, &ioMode, sizeof ioMode, nullptr) == VC_SUCCEED;
    if (ok && userId.text)
        ok = ct_con_props(link, VC_SET, VC_PROP_USER, const_cast<char*>(userId.cString()), VC_NULLTERM, nullptr) == VC_SUCCEED;
    // An empty password is left unset, while the user name above is set whenever it has text, even
    // an empty one.
    if (ok && password.length)
        ok = ct_con_props(link, VC_SET, VC_PROP_PASSWORD, const_cast<char*>(password.cString()), VC_NULLTERM, nullptr) ==
             VC_SUCCEED;
    // Set without a test, because logonToServer fills in the program's name when no
    // ApplicationName was given.
    if (ok)
        ok = ct_con_props(link, VC_SET, VC_PROP_APPLICATION, const_cast<char*>(applicationName.cString()), VC_NULLTERM,
                          nullptr) == VC_SUCCEED;
    if (ok && workstationId.text)
        ok = ct_con_props(link, VC_SET, VC_PROP_HOST, const_cast<char*>(workstationId.cString()), VC_NULLTERM, nullptr) ==
             VC_SUCCEED;
    if (ok && interfacesFile.text)
        ok = ct_config(context, VC_SET, VC_PROP_ADDRESS_FILE, const_cast<char*>(interfacesFile.cString()), VC_NULLTERM, nullptr) ==
             VC_SUCCEED;
    // Both provider keywords are passed over without an error when the client library is older
    // than 1100.
    if (ok && clientVersion >= 1100 && directoryServiceProvider.text)
        ok = ct_con_props(link, VC_SET, VC_PROP_DIRECTORY_PROVIDER, const_cast<char*>(directoryServiceProvider.cString()),
                          VC_NULLTERM, nullptr) == VC_SUCCEED;
    if (ok && clientVersion >= 1100 && securityServiceProvider.text)
        ok = ct_con_props(link, VC_SET, VC_PROP_SECURITY_PROVIDER, const_cast<char*>(securityServiceProvider.cString()),
                          VC_NULLTERM, nullptr) == VC_SUCCEED;
    // The application's login time-out, unless LoginTimeOut was given.
    int32_t seconds = loginTimeout ? static_cast<int32_t>(loginTimeout) : VC_NO_LIMIT;
    // For example, an application time-out of 30 with LoginTimeOut=5 gives 5 seconds, and without
    // the keyword 30. When both are 0 the wait has no limit.
    if (loginTimeOutKeyword)
        seconds = loginTimeOutKeyword;
    if (ok)
        ok = ct_config(context, VC_SET, VC_PROP_LOGIN_TIMEOUT, &seconds, sizeof seconds, nullptr) == VC_SUCCEED;
    // Zero bytes means no size was asked for, and the library's default stays.
    if (ok && packetBytes)
        ok = ct_con_props(link, VC_SET, VC_PROP_PACKET_SIZE, &packetBytes, sizeof packetBytes, nullptr) == VC_SUCCEED;
    return ok ? NX_OK : NX_ERROR;
}

NxStatus VrnConnection::logonToServer() {
    int32_t units = packetSizeUnits;
    bool negotiate = units == -1;
    bool fromBytes = units > 10;
    // Works out the first size to try in units of 512 bytes. -1 starts at 5, which is 2560 bytes;
    // 4096 becomes 8; 100 would divide to 0 and is raised to 1. Values from 0 to 10 are units
    // already.
    if (negotiate)
        units = 5;
    else if (fromBytes)
        units = units / 512 > 0 ? units / 512 : 1;
    for (;;) {
        // Marks where this attempt's records begin, so that a retry can drop them and keep what
        // was on the list before the logon.
        uint32_t attemptStart = baseCurrentRecordCount();
        if (setupContext() != NX_OK)
            return NX_ERROR;
        // Filled on the first attempt only, as tearDownContext leaves the name in place. The cut
        // to 30 bytes applies to the program's name, not to one given by keyword.
        if (!applicationName.text) {
            const char* program = programName();
            size_t n = std::strlen(program);
            if (applicationName.initialize(program, static_cast<uint32_t>(n > 30 ? 30 : n)) != NX_OK)
                return NX_ERROR;
        }
        if (ct_con_alloc(context, &serverLink) != VC_SUCCEED) {
            serverLink = nullptr;
            return NX_ERROR;
        }
        bool ok = configureLink(serverLink, units * 512) == NX_OK;
        // Without a server name the library gets null and length 0, and picks the server by its
        // own rules.
        if (ok && ct_connect(serverLink, serverName.text ? serverName.cString() : nullptr,
                             serverName.text ? VC_NULLTERM : 0) == VC_SUCCEED)
            break;
        // Retries only while negotiating, and only when the server refused the size. The tries go
        // 2560, 2048, 1536, 1024 and 512 bytes; each starts again from a new context. Any other
        // refusal, or one at 512 bytes, ends the logon.
        if (ok && negotiate && units > 1 && currentListHasNative(kPacketTooLarge)) {
            // Only this attempt's refusal goes; a last refusal stays.
            tearDownContext();
            // Comes after the teardown, so that records the teardown itself may add are dropped as
            // well.
            baseDropRecordsAfter(attemptStart);
            --units;
            continue;
        }
        tearDownContext();
        return NX_ERROR;
    }
    // Reached only with an open link. Sizes given as 0 to 10 are not written again. A failed write
    // fails the logon, and the open link is left for connectLogon to tear down.
    if ((negotiate || fromBytes) && writeBackPacketSize(units) != NX_OK)
        return NX_ERROR;
    // Tracing is switched on before prepareSession, so the setup commands are traced too. A
    // refusal does not fail the logon: the records it left are replaced by one warning.
    if (debugFileName.length) {
        uint32_t before = baseCurrentRecordCount();
        if (ct_debug(context, serverLink, VC_DEBUG_SET_FLAGS, VC_DEBUG_PROTOCOL, nullptr, VC_UNUSED) != VC_SUCCEED ||
            ct_debug(context, serverLink, VC_DEBUG_FILE, VC_UNUSED, const_cast<char*>(debugFileName.cString()), VC_NULLTERM) !=
                VC_SUCCEED) {
            baseDropRecordsAfter(before);
            addNativeResourceWarning(SQLSTATE_01000, VRN_M_DEBUG_FAILED);
            removeError(kDebugRefused);
        }
    }
    if (prepareSession(serverLink) != NX_OK) {
        tearDownContext();
        return NX_ERROR;
    }
    // An error record on the list fails the logon even when every call returned success, since
    // server messages can arrive beside a good return code.
    if (baseCurrentListHasError()) {
        tearDownContext();
        return NX_ERROR;
    }
    return NX_OK;
}

// The order matters: the database is chosen first, so that the initialization string runs in it,
// and that string comes last, so that it can change the options set here. Only the database and
// the string can fail the session.
NxStatus VrnConnection::prepareSession(ClientConnection* link) {
    if (databaseName.text && useDatabase(databaseName.text, databaseName.length, link) != NX_OK)
        return NX_ERROR;
    if (enableQuotedIdentifiers)
        runQuietly("set quoted_identifier on", link);
    runQuietly("set TEXTSIZE 2147483647", link);
    runQuietly("set ANSINULL on", link);
    return runInitializationString(link);
}

// Puts a list of its own in place of the current one while the command runs, so that its messages
// reach neither the application nor the error test in logonToServer. The command's result is
// dropped on purpose: a server that does not know an option can still be used.
void VrnConnection::runQuietly(const char* text, ClientConnection* link) {
    BaseErrorList quiet(this);
    NxErrorKeeper::setErrorList(&quiet);
    runCommand(text, static_cast<uint32_t>(std::strlen(text)), link);
    // Has to come before the function returns, as the list is a local variable and must not stay
    // current once it is gone.
    NxErrorKeeper::giveUpErrorList();
}

// Splits the string at semicolons and runs the parts in order. "set a 1;;set b 2" runs two
// commands, the empty part being skipped. The first failure stops the rest, but the commands
// before it have already taken effect.
NxStatus VrnConnection::runInitializationString(ClientConnection* link) {
    if (!initializationString.length)
        return NX_OK;
    const char* p = initializationString.text;
    const char* end = p + initializationString.length;
    while (p < end) {
        const char* stop = static_cast<const char*>(std::memchr(p, ';', static_cast<size_t>(end - p)));
        if (!stop)
            stop = end;
        uint32_t n = static_cast<uint32_t>(stop - p);
        // A cut command would run something else than was written.
        if (n > kCommandMax) {
            addNativeResourceError(SQLSTATE_HY000, VRN_M_COMMAND_TOO_LONG) << kCommandMax;
            return NX_ERROR;
        }
        if (n && runCommand(p, n, link) != NX_OK)
            return NX_ERROR;
        // When no semicolon was left, stop is the end, so this step moves past it and the loop
        // finishes.
        p = stop + 1;
    }
    return NX_OK;
}

NxStatus VrnConnection::connectLogon() {
    // Some failures in logonToServer return with the context or link still held, so everything is
    // torn down here whichever way it failed.
    if (logonToServer() != NX_OK) {
        tearDownContext();
        return NX_ERROR;
    }
    auto fail = [&] {
        tearDownContext();
        return NX_ERROR;
    };
    // The server is asked for its current database only when none was named; a named one was
    // already selected in prepareSession.
    if (!databaseName.text && readDatabaseName() != NX_OK)
        return fail();
    // Must come before lookupServerInfo, which takes the version text from what is read here.
    if (readServerInfo() != NX_OK)
        return fail();
    const NxString* version = nullptr;
    if (lookupServerInfo("DBMS_VER", nullptr, &version) != NX_OK)
        return fail();
    serverVersion = vrnParseVersion(version->text, true);
    // Overrides the keywords for servers older than 1000: by the keyword table's own lists, 2 is
    // "Full" and 1 is "Direct". connectInit has stored the given values by then, so they are lost
    // for this connection.
    if (serverVersion < 1000) {
        optimizePrepare = 2;
        selectMethod = 1;
    }
    if (baseCurrentListHasError())
        return fail();
    return NX_OK;
}

// Clears the server details and the text keywords, so that the next connect does not see them as
// given. The user, password and database names are not among them, and the numeric fields stay
// until connectInit sets them again.
void VrnConnection::forgetKeywordValues() {
    serverInfo.deleteKeyAndData();
    serverInfo.reset();
    for (NxString* s : {&applicationName, &charset, &workstationId, &interfacesFile, &language, &serverName,
                        &debugFileName, &directoryServiceProvider, &securityServiceProvider,
                        &initializationString})
        s->unInitialize();
}

NxStatus VrnConnection::setToAllocatedState() {
    // Closes the main link ahead of the rest of the teardown. One marked dead is not closed here
    // but left to tearDownContext.
    if (context && serverLink) {
        int32_t status = 0;
        ct_con_props(serverLink, VC_GET, VC_PROP_STATUS, &status, sizeof status, nullptr);
        if (!(status & VC_CONSTAT_DEAD) && (status & VC_CONSTAT_CONNECTED))
            ct_close(serverLink, VC_FORCE_CLOSE);
    }
    tearDownContext();
    forgetKeywordValues();
    return NX_OK;
}
