/*
 * Carries out the framework's hooks for one server connection: sets the driver's defaults, creates
 * statements, answers and changes options, and leads the prompting and browsing ways of
 * connecting. The hooks share serverLink, null while there is no link, and databaseName, the
 * current catalog. Catalog and autocommit changes reach the server first and are recorded only
 * once it has accepted them. The catalog option and browsing both choose a database through
 * useDatabase, which checks the name before it becomes command text.
 */
#include "driver/vrnconnection.h"

#include "driver/vrninfo.h"

#include <cstring>

#include "driver/vrnlogondialog.h"
#include "driver/vrnmessages.h"
#include "driver/vrnmodule.h"
#include "driver/vrnstatement.h"
#include "framework/baseenv.h"
#include "framework/connectdiag.h"
#include "platform/win/dialoghost.h"
#include "support/ntprofile.h"
#include "support/nxvalueparser.h"

const BaseKeyword* vrnKeywordTable();
uint16_t vrnKeywordCount();

namespace {

// The word list that ends a WHERE clause besides the standard ones.
constexpr char kClauseKeywords[] = "COMPUTE\0FOR\0";

// A database name the server accepts as an identifier: 1 to 30 letters,
// digits, '_', '$', '#', '@', not beginning with a digit or '$'.
bool isDatabaseIdentifier(const char* name, uint32_t length) {
    // The accepted set leaves out ']' and blanks, so useDatabase can put a name between brackets
    // without escaping it. For example sales_2 and #tmp pass, while 2sales, $a and an empty name
    // are refused.
    if (length == 0 || length > 30)
        return false;
    for (uint32_t i = 0; i < length; ++i) {
        char c = name[i];
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        bool digit = c >= '0' && c <= '9';
        bool other = c == '_' || c == '#' || c == '@' || c == '$';
        if (!(letter || digit || other))
            return false;
        if (i == 0 && (digit || c == '$'))
            return false;
    }
    return true;
}

} // namespace

VrnConnection::VrnConnection(BaseEnv* owner) : BaseConnection(owner) {
    threadMode = THREAD_PER_DRIVER;
    connectionFlags |= DEFAULT_PARAMETERS | OUTPUT_PARAMETERS | NEGATIVE_SCALES |
                       SERVER_RETURN_VALUE_CALLS | RETURN_VALUE_PARAMETER |
                       SUPPORTS_LOGIN_TIMEOUT | SUPPORTS_ASYNC | SUPPORTS_QUERY_TIMEOUT;
    literalQuotes[0] = '\'';
    literalQuotes[1] = '"';
    // Each word carries its own zero byte, and the literal's implicit zero follows as an empty
    // last word.
    clauseKeywords = kClauseKeywords;
    maxLengthCeiling = 2147483647;
    // The connection keeps pointers to these tables, not copies, so they must outlive it.
    // keywordCount has to match the table set beside it.
    infoTable = &vrnInfoTable();
    keywordTable = vrnKeywordTable();
    keywordCount = vrnKeywordCount();
    browsePasswordEnabled = true;
    browsePasswordRequired = true;
    browsePasswordLevel = 1;
    serverInfo.dictFlags |= NxDictionary::IGNORE_CASE;
}

VrnConnection::~VrnConnection() {
    // Statements may hold commands of the link: they go before it.
    while (NxNode* statement = statements.first())
        delete statement;
    // Like the loop above, this one asks for the first node again after each delete, so it relies
    // on the destructor taking its node out of the list.
    while (NxNode* descriptor = descriptors.first())
        delete descriptor;
    // Without the call protocol: the handle is going away.
    tearDownContext();
    serverInfo.deleteKeyAndData();
}

NxStatus VrnConnection::allocStatement(BaseStatement** out) {
    *out = nullptr;
    auto* statement = new VrnStatement(this);
    if (!statement)
        return NX_ERROR;
    // A statement that cannot initialize is deleted here and the caller's pointer stays null, so a
    // failure leaves nothing to free.
    if (statement->initialize() != NX_OK) {
        delete statement;
        return NX_ERROR;
    }
    *out = statement;
    return NX_OK;
}

NxStatus VrnConnection::getDllName(NxString& name) {
    return vrnLibraryFileName(name);
}

int VrnConnection::getDriverResourceStr(uint32_t number, char (&buffer)[BASE_MESSAGE_BUFFER]) {
    return vrnDriverText(number, buffer, BASE_MESSAGE_BUFFER);
}

bool VrnConnection::isLinkDead() {
    // Having no link is not the same as a dead one here; getConnectOption tests for the missing
    // link itself.
    if (!serverLink)
        return false;
    int32_t status = 0;
    // A link whose status cannot even be read counts as dead.
    if (ct_con_props(serverLink, VC_GET, VC_PROP_STATUS, &status, sizeof status, nullptr) !=
        VC_SUCCEED)
        return true;
    return status & VC_CONSTAT_DEAD;
}

bool VrnConnection::isSameServer(NxValueParser* parser) {
    NxString asked;
    BaseValueSource source;
    // A value that cannot be read counts as another server.
    if (getConnectionValue(parser, "SRVR", "ServerName", nullptr, &asked, &source) != NX_OK)
        return false;
    // A connection string that names no server does not contradict the current one. A name that is
    // given must match byte for byte, so case matters.
    if (source == VALUE_NOWHERE)
        return true;
    return asked.length == serverName.length &&
           (asked.length == 0 || std::memcmp(asked.text, serverName.text, asked.length) == 0);
}

NxStatus VrnConnection::useDatabase(const char* name, uint32_t length, ClientConnection* link) {
    if (!isDatabaseIdentifier(name, length)) {
        NxString shown;
        // The message quotes at most the first 64 bytes of a refused name, however long it was.
        if (shown.initialize(name, length > 64 ? 64 : length) != NX_OK)
            return NX_ERROR;
        addNativeResourceError(SQLSTATE_HY000, VRN_M_BAD_DATABASE_NAME) << shown.cString();
        return NX_ERROR;
    }
    // For the name sales the command text becomes: use [sales].
    NxString command;
    if (command.initialize("use [") != NX_OK || command.concat(name, length) != NX_OK ||
        command.concat(']') != NX_OK)
        return NX_ERROR;
    return runCommand(command.text, command.length, link);
}

NxStatus VrnConnection::setConnectOption(SQLINTEGER attribute, SQLPOINTER value,
                                         SQLINTEGER stringLength) {
    switch (attribute) {
    case SQL_ATTR_CURRENT_CATALOG: {
        // Changing the catalog needs a link and a known current database; before that the call is
        // out of sequence.
        if (!databaseName.text || !serverLink) {
            addOdbcError(connectdiag::SHY010);
            return NX_ERROR;
        }
        const char* name = static_cast<const char*>(value);
        // A null value becomes the empty name, which useDatabase refuses, so the initialize below
        // is not reached with a null pointer.
        uint32_t length = name ? static_cast<uint32_t>(stringLength) : 0;
        if (useDatabase(name ? name : "", length) != NX_OK)
            return NX_ERROR;
        // Stored only after the server has switched, so a refused change leaves the old name in
        // place.
        return databaseName.initialize(name, length);
    }
    case SQL_ATTR_AUTOCOMMIT: {
        SQLUINTEGER on = static_cast<SQLUINTEGER>(reinterpret_cast<uintptr_t>(value));
        // Autocommit runs at read committed; manual commit gets the level the application last
        // asked for. If the server refuses the level, the framework's autocommit setting stays as
        // it was.
        if (setIsolationLevel(on == SQL_AUTOCOMMIT_ON ? SQL_TXN_READ_COMMITTED
                                                      : isolationWhenManual) != NX_OK)
            return NX_ERROR;
        return BaseConnection::setConnectOption(attribute, value, stringLength);
    }
    case SQL_ATTR_TXN_ISOLATION:
        // Remembered apart from the framework's own value, so that turning autocommit off later
        // can apply it.
        isolationWhenManual = static_cast<SQLUINTEGER>(reinterpret_cast<uintptr_t>(value));
        return BaseConnection::setConnectOption(attribute, value, stringLength);
    default:
        return BaseConnection::setConnectOption(attribute, value, stringLength);
    }
}

NxStatus VrnConnection::getConnectOption(SQLINTEGER attribute, SQLPOINTER value,
                                         SQLINTEGER bufferLength, SQLINTEGER* stringLength) {
    if (attribute == SQL_ATTR_CONNECTION_DEAD) {
        // What the client library last saw of the link; asks the server
        // nothing, so a pool can check its connections cheaply.
        SQLUINTEGER dead = !serverLink || isLinkDead() ? SQL_CD_TRUE : SQL_CD_FALSE;
        std::memcpy(value, &dead, sizeof dead);
        return NX_OK;
    }
    // Reports the level chosen for manual commit, even while autocommit has the session at read
    // committed. Zero means none was chosen and leaves the answer to the framework.
    if (attribute == SQL_ATTR_TXN_ISOLATION && isolationWhenManual) {
        SQLUINTEGER isolation = isolationWhenManual;
        std::memcpy(value, &isolation, sizeof isolation);
        return NX_OK;
    }
    return BaseConnection::getConnectOption(attribute, value, bufferLength, stringLength);
}

NxStatus VrnConnection::connectLogonDialogStart(SQLHWND window, SQLUSMALLINT completion,
                                                NxValueParser* parser) {
    // A missing password is the empty one, as if the profile had given it.
    if (completion != SQL_DRIVER_NOPROMPT && !password.text) {
        // The flag set below makes fromProfile true, so a completing connect still asks for the
        // password when a window allows it; otherwise the logon goes on with the empty one.
        if (password.initialize("") != NX_OK)
            return NX_ERROR;
        connectionFlags |= PASSWORD_FROM_PROFILE;
    }
    // The login and the server must be known; without prompting the
    // password is not required.
    bool missing = !userId.text || !serverName.text;
    bool fromProfile = connectionFlags & (USER_FROM_PROFILE | PASSWORD_FROM_PROFILE);
    bool ask = completion == SQL_DRIVER_PROMPT ||
               ((completion == SQL_DRIVER_COMPLETE || completion == SQL_DRIVER_COMPLETE_REQUIRED) &&
                (missing || fromProfile));
    // A window only says that prompting is allowed; without one, or without
    // a display, the values at hand are all there is.
    int shown = ask && window ? vrnRunLogonDialog(*this) : vrnplat::kDialogNotShown;
    // A cancelled dialog ends the call before finishConnect and before any attribute is added to
    // the parser.
    if (shown == vrnplat::kDialogCancel)
        return NX_OK;
    if (shown == vrnplat::kDialogNotShown) {
        if (missing) {
            addOdbcError(SQLSTATE_HY000, connectdiag::M_INSUFFICIENT_INFORMATION);
            return NX_ERROR;
        }
        // Only the path without a dialog finishes the connection here.
        if (finishConnect() != NX_OK)
            return NX_ERROR;
    }
    // The server and database in use go back to the parser under both their short and long
    // keywords; one that is still unknown is left out.
    if (serverName.text && parser->addAttribute("SRVR", serverName.cString(), "ServerName") != NX_OK)
        return NX_ERROR;
    if (databaseName.text && parser->addAttribute("DB", databaseName.cString(), "Database") != NX_OK)
        return NX_ERROR;
    return NX_OK;
}

NxStatus VrnConnection::modifyBrowse(const char* shortName, NxString* out) {
    out->unInitialize();
    if (std::strcmp(shortName, "SRVR") == 0) {
        char servers[256];
        // The choices come from the Servers entry of the data source's section, or of Default when
        // no data source is named. An entry of A,B is offered as {A,B}; an empty one gives ?,
        // which leaves the value open.
        uint32_t n = ntGetProfileString(dataSourceName.length ? dataSourceName.cString() : "Default",
                                        "Servers", "", servers, sizeof servers, VRN_PROFILE_NAME);
        if (n == 0)
            return out->initialize("?");
        return out->initialize("{") == NX_OK && out->concat(servers, n) == NX_OK &&
                       out->concat('}') == NX_OK
                   ? NX_OK
                   : NX_ERROR;
    }
    // Databases can be listed only over a link. Without one, as for other keywords, the output
    // stays unset and the call still succeeds.
    if (std::strcmp(shortName, "DB") == 0 && serverLink)
        return listDatabases(out);
    return NX_OK;
}

NxStatus VrnConnection::processBrowse(NxValueParser* parser) {
    if (connectInit(parser) != NX_OK)
        return NX_ERROR;
    // Browsing goes in steps: level 1 logs on, and level 2 switches to the chosen database over
    // that link. connectInit comes first because both steps use the values it reads from the
    // parser.
    if (browseLevel == 1)
        return connectLogon();
    if (browseLevel == 2 && databaseName.text)
        return useDatabase(databaseName.text, databaseName.length);
    return NX_OK;
}
