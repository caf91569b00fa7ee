// Connecting and disconnecting: SQLConnect, SQLDriverConnect without
// prompting of its own (the server driver's hook prompts), SQLDisconnect,
// the work after every logon and the way back to the unconnected state.
#include <cstring>

#include "framework/baseconnection.h"
#include "framework/baseconnectinfo.h"
#include "framework/basedescriptor.h"
#include "framework/baseenv.h"
#include "framework/basestatement.h"
#include "framework/basestring.h"
#include "framework/connectcallscope.h"
#include "framework/connectdiag.h"
#include "support/nxvalueparser.h"

using namespace connectdiag;

namespace {

// Input lengths of the connect functions: 0 or more, or SQL_NTS.
bool validLength(SQLSMALLINT length) {
    return length >= 0 || length == SQL_NTS;
}

// The length test comes first, so memcmp reads no more than bLength bytes of either side, and an
// empty pair compares equal without touching its pointers, which may be null. The comparison is by
// bytes, so case matters.
bool sameText(const NxString& a, const char* b, uint32_t bLength) {
    return a.length == bLength && (bLength == 0 || std::memcmp(a.text, b, bLength) == 0);
}

// The first "DB=" outside quotes becomes "DATABASE=".
NxStatus spellOutDatabase(NxString* text) {
    if (text->length <= 2)
        return NX_OK;
    char quote = 0;
    // The bound keeps text[i + 1] and text[i + 2] inside the text without relying on a terminator.
    // In "DSN=a;DB=x" the loop matches at i = 6 and returns at once, so a later DB= stays as it
    // is.
    for (uint32_t i = 0; i + 2 < text->length; ++i) {
        char c = text->text[i];
        // Inside quotes only the same quote character ends the state, so a semicolon or DB= within
        // a quoted value is skipped. A doubled quote closes and reopens it, which leaves the state
        // right.
        if (quote) {
            if (c == quote)
                quote = 0;
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
            continue;
        }
        // A keyword begins the text or follows a semicolon directly. Without this test the DB=
        // inside "MYDB=x" would be rewritten too.
        bool atStart = i == 0 || text->text[i - 1] == ';';
        if (atStart && (c == 'D' || c == 'd') && (text->text[i + 1] == 'B' || text->text[i + 1] == 'b') &&
            text->text[i + 2] == '=')
            return text->changeBytes(i, 3, "DATABASE=");
    }
    return NX_OK;
}

} // namespace

// Decides whether a further connect call on a shared connection asks for the logon that already
// stands: same data source, same user if one is asked for, same server. Nothing is logged on here.
// A mismatch is reported as 08002 and the existing connection stays usable.
NxStatus BaseConnection::checkSharedLogon(NxValueParser* parser, const char* dsn,
                                          uint32_t dsnLength, const NxString* user) {
    // The name the data source would be chosen by, as chooseDataSource does.
    NxString wanted;
    NxString saved;
    if (saved.initialize(dataSourceName.text, dataSourceName.length) != NX_OK)
        return NX_ERROR;
    // chooseDataSource works on the live dataSourceName, so the current name is saved first, the
    // choice is copied to `wanted`, and the saved name is put back on both the failing and the
    // normal path. Otherwise a mere check would rename the connection.
    if (chooseDataSource(dsn, dsnLength) != NX_OK ||
        wanted.initialize(dataSourceName.text, dataSourceName.length) != NX_OK) {
        dataSourceName.initialize(saved.text, saved.length);
        return NX_ERROR;
    }
    if (dataSourceName.initialize(saved.text, saved.length) != NX_OK)
        return NX_ERROR;
    bool same = sameText(dataSourceName, wanted.text, wanted.length);
    if (same) {
        NxString askedUser;
        BaseValueSource source = VALUE_NOWHERE;
        if (user) {
            if (askedUser.initialize(user->text, user->length) != NX_OK)
                return NX_ERROR;
            source = VALUE_FROM_STRING;
        } else if (getConnectionValue(parser, "UID", "LogonID", nullptr, &askedUser, &source) !=
                   NX_OK) {
            return NX_ERROR;
        }
        // A call that names no user anywhere accepts whoever is logged on. If a user is asked for,
        // the connection must hold a user name with the same bytes.
        if (source != VALUE_NOWHERE)
            same = userId.text && sameText(userId, askedUser.text, askedUser.length);
        same = same && isSameServer(parser);
    }
    if (!same) {
        addOdbcError(S08002, M_CONNECTION_SHARED_ELSEWHERE);
        return NX_ERROR;
    }
    return NX_OK;
}

SQLRETURN BaseConnection::SQLConnect(SQLCHAR* serverName, SQLSMALLINT serverLength,
                                     SQLCHAR* userName, SQLSMALLINT userLength,
                                     SQLCHAR* authentication, SQLSMALLINT authenticationLength) {
    BaseCall call;
    if (standardEntrance(call, SQL_API_SQLCONNECT) != NX_OK)
        return standardExit(call, SQL_ERROR);
    ConnectCallScope scope(this, call);
    SQLRETURN rc = baseProtected([&]() -> SQLRETURN {
        if (!validLength(serverLength) || !validLength(userLength) ||
            !validLength(authenticationLength)) {
            addOdbcError(SHY090);
            return SQL_ERROR;
        }
        BaseInString dsn(serverName, serverLength);
        BaseInString user(userName, userLength);
        // A shared connection is tested before isConnected(), because a second connect is then a
        // legitimate call to be matched against the standing logon rather than refused outright.
        if (shareCount()) {
            NxString given;
            // A null user name leaves `given` unused and passes null on, so checkSharedLogon looks
            // the user up itself. An empty but non-null name is compared as given.
            if (userName && given.initialize(user.text, user.length) != NX_OK)
                return SQL_ERROR;
            return checkSharedLogon(nullptr, dsn.text, dsn.length, userName ? &given : nullptr) ==
                           NX_OK
                       ? SQL_SUCCESS
                       : SQL_ERROR;
        }
        if (isConnected()) {
            addOdbcError(S08002);
            return SQL_ERROR;
        }
        BaseInString secret(authentication, authenticationLength);
        // The order matters: the data source is chosen first, explicit user and password are
        // stored next, then the keywords are read, the driver prepares, and finishConnect logs on.
        // The && chain stops at the first failure, so no logon is tried with half-read settings.
        bool ok = chooseDataSource(dsn.text, dsn.length) == NX_OK &&
                  (!userName || userId.initialize(user.text, user.length) == NX_OK) &&
                  (!authentication || password.initialize(secret.text, secret.length) == NX_OK) &&
                  readFrameworkKeywords(nullptr, call) == NX_OK && connectInit(nullptr) == NX_OK &&
                  finishConnect() == NX_OK;
        // A failed attempt may have stored names, a password or connection flags. Resetting clears
        // them, so that the next attempt starts from the unconnected state.
        if (!ok) {
            resetToAllocated();
            return SQL_ERROR;
        }
        return SQL_SUCCESS;
    });
    return standardExit(call, rc);
}

void BaseConnection::reportUnusedAttributes(NxValueParser* parser) {
    // The keyword alone: its value may be a secret under a misspelt name.
    while (const NxSubString* key = parser->getUnusedAttribute())
        addOdbcWarning(S01S00, M_INVALID_ATTRIBUTE) << *key;
}

// Builds the completed connection string from the parsed attributes plus the data source, user and
// password in use, which may have come from the dialog or a profile. A member that was never set
// is left out.
NxStatus BaseConnection::buildOutputString(NxValueParser* parser, NxString* out) {
    if (dataSourceName.length && parser->addAttribute("DSN", dataSourceName.cString(), nullptr) != NX_OK)
        return NX_ERROR;
    if (userId.text && parser->addAttribute("UID", userId.cString(), "LogonID") != NX_OK)
        return NX_ERROR;
    if (password.text && parser->addAttribute("PWD", password.cString(), "Password") != NX_OK)
        return NX_ERROR;
    if (parser->buildString(out) != NX_OK)
        return NX_ERROR;
    // Done on the finished string, not on the parser's attributes, so that only the spelling in
    // the returned text changes.
    if (workArounds & WA_DATABASE_KEYWORD)
        return spellOutDatabase(out);
    return NX_OK;
}

SQLRETURN BaseConnection::SQLDriverConnect(SQLHWND window, SQLCHAR* inString,
                                           SQLSMALLINT inLength, SQLCHAR* outString,
                                           SQLSMALLINT bufferLength, SQLSMALLINT* outLength,
                                           SQLUSMALLINT completion) {
    BaseCall call;
    if (standardEntrance(call, SQL_API_SQLDRIVERCONNECT) != NX_OK)
        return standardExit(call, SQL_ERROR);
    ConnectCallScope scope(this, call);
    SQLRETURN rc = baseProtected([&]() -> SQLRETURN {
        if (!validLength(inLength) || bufferLength < 0) {
            addOdbcError(SHY090);
            return SQL_ERROR;
        }
        BaseInString in(inString, inLength);
        NxValueParser parser(&in, ';', nullptr);
        if (parser.initialize() != NX_OK)
            return SQL_ERROR;
        bool hasDsn = parser.getAttributeValue("DSN") != nullptr;
        bool hasDriver = parser.getAttributeValue("DRIVER") != nullptr;
        // For a shared connection only the match is checked. The input string is returned as it
        // came, since no logon takes place that could complete it.
        if (shareCount()) {
            NxString name;
            if (getStringValue(&parser, "DSN", &name) != NX_OK ||
                checkSharedLogon(&parser, name.text, name.length, nullptr) != NX_OK)
                return SQL_ERROR;
            BaseOutString out(outString, bufferLength, outLength);
            return out.setValue(in.text, in.length, 1) == NX_OK ? SQL_SUCCESS : SQL_ERROR;
        }
        if (isConnected()) {
            addOdbcError(S08002);
            return SQL_ERROR;
        }
        auto fail = [&] {
            resetToAllocated();
            return SQL_ERROR;
        };
        // With DRIVER alone no data source is chosen, and buildOutputString then adds no DSN while
        // the name is empty. With neither keyword, `name` stays empty and chooseDataSource decides
        // what that means.
        if (hasDsn || !hasDriver) {
            NxString name;
            if (getStringValue(&parser, "DSN", &name) != NX_OK ||
                chooseDataSource(name.text, name.length) != NX_OK)
                return fail();
        }
        if (readFrameworkKeywords(&parser, call) != NX_OK || connectInit(&parser) != NX_OK)
            return fail();
        // Has to follow readFrameworkKeywords and connectInit: until both have looked up their
        // keywords, valid ones would still count as unused.
        reportUnusedAttributes(&parser);
        if (connectLogonDialogStart(window, completion, &parser) != NX_OK)
            return fail();
        // The logon step can succeed without a connection, as when the user cancels the dialog.
        // That is SQL_NO_DATA, not an error, but what was gathered so far is cleared all the same.
        if (!isConnected()) {
            resetToAllocated();
            return SQL_NO_DATA;
        }
        NxString result;
        if (buildOutputString(&parser, &result) != NX_OK)
            return fail();
        BaseOutString out(outString, bufferLength, outLength);
        if (out.setValue(result.text, result.length, 1) != NX_OK)
            return fail();
        return SQL_SUCCESS;
    });
    return standardExit(call, rc);
}

SQLRETURN BaseConnection::SQLDisconnect() {
    // While others still share the connection, a disconnect leaves it untouched and succeeds. The
    // transaction check and the reset below run only when no share is left.
    if (shareCount())
        return SQL_SUCCESS;
    BaseCall call;
    if (standardEntrance(call, SQL_API_SQLDISCONNECT) != NX_OK)
        return standardExit(call, SQL_ERROR);
    SQLRETURN rc = baseProtected([&]() -> SQLRETURN {
        // A lost server took its transaction with it.
        if (isLinkDead())
            connectionFlags &= ~TRANSACTION_OPEN;
        // An open transaction blocks the disconnect, because resetting would drop the flag and
        // leave the work undecided. The application must commit or roll back first.
        if (connectionFlags & TRANSACTION_OPEN) {
            addOdbcError(S25000);
            return SQL_ERROR;
        }
        return resetToAllocated() == NX_OK ? SQL_SUCCESS : SQL_ERROR;
    });
    return standardExit(call, rc);
}

NxStatus BaseConnection::finishConnect() {
    if (connectLogon() != NX_OK)
        return NX_ERROR;
    return doPostConnectActivity();
}

// Fills in what depends on the server's answers after a logon. The defaults are set before
// applyBufferedAttrs, so that attributes the application chose earlier override them; the cursor
// capabilities come last. On failure the caller is expected to go back through resetToAllocated.
NxStatus BaseConnection::doPostConnectActivity() {
    txnIsolation = baseInfoNumber(this, SQL_DEFAULT_TXN_ISOLATION, SQL_TXN_READ_COMMITTED);
    connectionFlags |= CONNECTED;
    // New statements start read-only; an ODBC 2 application gets the
    // concurrency its cursor library expects.
    SQLULEN concurrency = SQL_CONCUR_READ_ONLY;
    if (env && env->isOdbc2())
        concurrency = (connectionFlags & (SIMULATE_CURSOR_A | SIMULATE_CURSOR_B)) ? SQL_CONCUR_LOCK
                                                                                  : SQL_CONCUR_VALUES;
    defaultStmtOptions.concurrency = concurrency;
    NxString name;
    if (baseInfoText(this, SQL_DBMS_NAME, &name) && dbmsName.initialize(name.text, name.length) != NX_OK)
        return NX_ERROR;
    if (applyBufferedAttrs() != NX_OK)
        return NX_ERROR;
    // Cursor capabilities: native bits low, emulated ones high.
    static constexpr struct {
        uint32_t ca1;
        uint32_t native;
    } kCapabilities[] = {{SQL_CA1_POS_UPDATE, 0x1},     {SQL_CA1_POS_DELETE, 0x2},
                         {SQL_CA1_POS_REFRESH, 0x4},    {SQL_CA1_POS_POSITION, 0x8},
                         {SQL_CA1_BULK_ADD, 0x10},      {SQL_CA1_LOCK_NO_CHANGE, 0x20},
                         {SQL_CA1_BOOKMARK, 0x40}};
    static constexpr struct {
        SQLULEN cursorType;
        uint16_t attributes1, attributes2;
    } kTypes[] = {{SQL_CURSOR_KEYSET_DRIVEN, SQL_KEYSET_CURSOR_ATTRIBUTES1, SQL_KEYSET_CURSOR_ATTRIBUTES2},
                  {SQL_CURSOR_DYNAMIC, SQL_DYNAMIC_CURSOR_ATTRIBUTES1, SQL_DYNAMIC_CURSOR_ATTRIBUTES2},
                  {SQL_CURSOR_STATIC, SQL_STATIC_CURSOR_ATTRIBUTES1, SQL_STATIC_CURSOR_ATTRIBUTES2}};
    const uint32_t lockBits = SQL_CA1_LOCK_UNLOCK | SQL_CA1_LOCK_EXCLUSIVE;
    bool anyOther = false;
    for (const auto& type : kTypes) {
        uint32_t word = 0;
        // A zero word means the driver has no such cursor type, so nothing is emulated on top of
        // it either. getStmtCanDo reads a non-zero entry as a sign that bookmarks are possible.
        uint32_t a1 = baseInfoNumber(this, type.attributes1, 0);
        if (a1) {
            // A keyset cursor that offers only SQL_CA1_POS_UPDATE gets 0x1 for it and 0x7E0000 for
            // the six others, so 0x7E0001. The lock bits keep their ODBC positions, which lie
            // above the native bits used here, and a non-zero second attribute word adds 0x200,
            // giving 0x7E0201.
            for (const auto& c : kCapabilities)
                word |= (a1 & c.ca1) ? c.native : c.native << 16;
            word |= a1 & lockBits;
            if (baseInfoNumber(this, type.attributes2, 0))
                word |= 0x200;
        }
        cursorCapabilities[type.cursorType] = word;
        anyOther = anyOther || word;
    }
    uint32_t forward = baseInfoNumber(this, SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, 0);
    uint32_t word = forward & lockBits;
    // Adding rows and keeping locks as they are: the driver's own, or the
    // framework's (an INSERT it builds; a forward fetch takes no locks).
    word |= (forward & SQL_CA1_BULK_ADD) ? 0x10 : 0x100000;
    word |= (forward & SQL_CA1_LOCK_NO_CHANGE) ? 0x20 : 0x200000;
    // Bookmarks on a forward-only cursor count as available if the driver has them there or if one
    // of the three scrollable types got a non-zero word. This is why the forward-only entry is
    // worked out after the loop.
    if ((forward & SQL_CA1_BOOKMARK) || anyOther)
        word |= 0x40;
    cursorCapabilities[SQL_CURSOR_FORWARD_ONLY] = word;
    NxString readOnly;
    // On a read-only source the mask keeps all native bits and, of the emulated ones, only the
    // bookmark: 0x7E0201 becomes 0x400201. Emulated updates, deletes and inserts would need
    // statements that such a source refuses.
    if (baseInfoText(this, SQL_DATA_SOURCE_READ_ONLY, &readOnly) && readOnly.length &&
        readOnly.text[0] == 'Y')
        for (uint32_t& w : cursorCapabilities)
            w &= 0x40FFFF;
    return NX_OK;
}

// Shared by SQLDisconnect and the failed connects. On a live link an error from a statement or
// from setToAllocatedState returns early with the connection still marked connected; on a dead
// link the cleanup always runs to its end. The buffered attributes are kept for the next logon.
NxStatus BaseConnection::resetToAllocated() {
    bool dead = isLinkDead();
    // Statements first go back to allocated, so that a server driver closes
    // their cursors while the link still stands; a dead link has nothing
    // left to close.
    if (!dead) {
        NxStatus status = NX_OK;
        // The walk visits the remaining statements even after a failure, so `status` makes the
        // callback skip them and preserves the first error.
        forEachChild(statements, [&status](NxNode* node) {
            if (status == NX_OK)
                status = static_cast<BaseStatement*>(node)->resetToAllocated(0);
        });
        if (status != NX_OK)
            return NX_ERROR;
    }
    if (setToAllocatedState() != NX_OK && !dead)
        return NX_ERROR;
    connectionFlags &= ~(CONNECTED | TRANSACTION_OPEN);
    // Each delete must take the node out of its list, or first() would return the same node again.
    // Descriptors go after the statements, which may still refer to them.
    while (NxNode* statement = statements.first())
        delete statement;
    while (NxNode* descriptor = descriptors.first())
        delete descriptor;
    translation.unload();
    dataSourceName.unInitialize();
    userId.unInitialize();
    password.unInitialize();
    dbmsName.unInitialize();
    databaseName.unInitialize();
    browseAttributes.unInitialize();
    browseLevel = 0;
    accessMode = SQL_MODE_READ_WRITE;
    // Needed for the next logon: applyConnectAttr skips a value equal to the current one. If
    // autocommit stayed off here, a buffered "off" would look unchanged and would not be applied
    // to the new session.
    autocommit = SQL_AUTOCOMMIT_ON;
    loginTimeout = LOGIN_TIMEOUT_DEFAULT;
    quietMode = nullptr;
    // Only the share count bits survive, since they belong to the connection handle; the other
    // work-arounds are read again with the next data source.
    workArounds &= WA_SHARE_COUNT_MASK;
    connectionFlags &= ~(QUIET_MODE_NULL | STATIC_TO_KEYSET | USER_FROM_PROFILE |
                         PASSWORD_FROM_PROFILE);
    connectionFlags |= NO_BROWSE;
    defaultStmtOptions.concurrency = SQL_CONCUR_READ_ONLY;
    defaultStmtOptions.cursorType = SQL_CURSOR_FORWARD_ONLY;
    defaultStmtOptions.rowsetSize = 1;
    // Must come after the defaults above, which have just overwritten the login time-out the
    // application may have set.
    restorePreConnectAttrs();
    return NX_OK;
}
