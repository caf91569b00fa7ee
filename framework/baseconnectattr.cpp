// Connection attributes: SQLSetConnectAttr and SQLGetConnectAttr, the
// checks before an attribute is applied, the framework's own attribute
// store, and the list of attributes that apply again after every logon.
#include <cstring>

#include "framework/baseconnectinfo.h"
#include "framework/baseconnection.h"
#include "framework/basestring.h"
#include "framework/connectdiag.h"

using namespace connectdiag;

namespace {

// ModifySql on (non-zero) or off.
constexpr SQLINTEGER kModifySqlAttribute = 1043;

// These values are text behind a pointer. They need a length, and bufferConnectAttr copies them
// because the application's buffer may be gone by the next logon.
bool isStringAttribute(SQLINTEGER attribute) {
    return attribute == SQL_ATTR_TRANSLATE_LIB || attribute == SQL_ATTR_CURRENT_CATALOG;
}

// Attributes that take effect at logon and cannot change while connected.
bool isPreConnectAttribute(SQLINTEGER attribute) {
    return attribute == SQL_ATTR_LOGIN_TIMEOUT || attribute == SQL_ATTR_PACKET_SIZE;
}

// ODBC numbers its connection attributes from 101, so a number below 100 belongs to a statement;
// SQL_ATTR_METADATA_ID is the exception with a high number. Being true here does not yet mean
// supported, which getStmtCanDo decides.
bool isStatementAttribute(SQLINTEGER attribute) {
    return attribute < 100 || attribute == SQL_ATTR_METADATA_ID;
}

// ODBC passes a numeric attribute in the pointer argument itself, so the pointer is converted and
// not followed. Only the low bits that fit SQLUINTEGER are kept.
SQLUINTEGER numberOf(SQLPOINTER value) {
    return static_cast<SQLUINTEGER>(reinterpret_cast<uintptr_t>(value));
}

// Copies bytes, so the application's buffer need not be aligned. The size written is fixed and
// does not depend on the buffer length, which ODBC ignores for numeric attributes.
void writeNumber(SQLPOINTER value, SQLUINTEGER number) {
    std::memcpy(value, &number, sizeof number);
}

} // namespace

// Tells whether a statement attribute is supported and hands back its upper limit. A ceiling of 0
// is returned wherever no limit is set here, including for attributes that are not supported.
bool BaseConnection::getStmtCanDo(SQLINTEGER attribute, SQLULEN* ceiling) const {
    *ceiling = 0;
    switch (attribute) {
    case SQL_QUERY_TIMEOUT:
        *ceiling = maxQueryTimeoutCeiling;
        return connectionFlags & SUPPORTS_QUERY_TIMEOUT;
    case SQL_MAX_ROWS:
        *ceiling = maxRowsCeiling;
        return true;
    case SQL_MAX_LENGTH:
        *ceiling = maxLengthCeiling;
        return true;
    case SQL_ASYNC_ENABLE:
        return connectionFlags & SUPPORTS_ASYNC;
    case SQL_ROWSET_SIZE:
    case SQL_ATTR_ROW_ARRAY_SIZE:
        *ceiling = maxRowsetSize;
        return true;
    case SQL_SIMULATE_CURSOR:
        // Both flags are required; with only one of the two simulations the attribute is refused.
        return (connectionFlags & SIMULATE_CURSOR_A) && (connectionFlags & SIMULATE_CURSOR_B);
    case SQL_USE_BOOKMARKS:
    case SQL_GET_BOOKMARK:
    case SQL_ATTR_FETCH_BOOKMARK_PTR:
        return cursorCapabilities[SQL_CURSOR_KEYSET_DRIVEN] ||
               cursorCapabilities[SQL_CURSOR_DYNAMIC] || cursorCapabilities[SQL_CURSOR_STATIC];
    case SQL_ATTR_PARAMSET_SIZE:
        *ceiling = 65535;
        return true;
    case SQL_NOSCAN:
    case SQL_BIND_TYPE:
    case SQL_CURSOR_TYPE:
    case SQL_CONCURRENCY:
    case SQL_KEYSET_SIZE:
    case SQL_RETRIEVE_DATA:
    case SQL_ATTR_APP_ROW_DESC:
    case SQL_ATTR_APP_PARAM_DESC:
    case SQL_ATTR_IMP_ROW_DESC:
    case SQL_ATTR_IMP_PARAM_DESC:
    case SQL_ATTR_METADATA_ID:
        return true;
    default:
        // The gap at 22 is SQL_ATTR_PARAMSET_SIZE, which has its own case above because it carries
        // a ceiling.
        return (attribute >= 17 && attribute <= 21) || (attribute >= 23 && attribute <= 26);
    }
}

// Stores a value without asking whether the moment is right; applyConnectAttr and
// SQLSetConnectAttr make those checks beforehand. Attributes not listed are tried as defaults for
// new statements, and what is not a supported statement attribute ends in HYC00.
NxStatus BaseConnection::setConnectOption(SQLINTEGER attribute, SQLPOINTER value,
                                          SQLINTEGER stringLength) {
    switch (attribute) {
    case SQL_ATTR_ACCESS_MODE:
        accessMode = numberOf(value);
        return NX_OK;
    case SQL_ATTR_AUTOCOMMIT:
        autocommit = numberOf(value);
        return NX_OK;
    case SQL_ATTR_LOGIN_TIMEOUT:
        if (!(connectionFlags & SUPPORTS_LOGIN_TIMEOUT)) {
            addOdbcError(SHYC00);
            return NX_ERROR;
        }
        loginTimeout = numberOf(value);
        return NX_OK;
    case SQL_ATTR_TRANSLATE_LIB:
        return translation.load(static_cast<const char*>(value),
                                static_cast<uint32_t>(stringLength));
    case SQL_ATTR_TRANSLATE_OPTION:
        translateOption = numberOf(value);
        return NX_OK;
    case SQL_ATTR_TXN_ISOLATION:
        txnIsolation = numberOf(value);
        return NX_OK;
    case SQL_ATTR_PACKET_SIZE:
        packetSize = numberOf(value);
        return NX_OK;
    case SQL_ATTR_QUIET_MODE:
        quietMode = value;
        // A null handle is a meaningful setting, so the flag records that null was set on purpose,
        // which quietMode alone could not tell from never having been set.
        if (value)
            connectionFlags &= ~QUIET_MODE_NULL;
        else
            connectionFlags |= QUIET_MODE_NULL;
        return NX_OK;
    case kModifySqlAttribute:
        if (value)
            connectionFlags |= MODIFY_SQL;
        else
            connectionFlags &= ~MODIFY_SQL;
        return NX_OK;
    default:
        break;
    }
    SQLULEN ceiling = 0;
    // Both tests are needed. The descriptor attributes pass getStmtCanDo but have numbers above
    // 100, so they cannot become connection-wide defaults. The current catalog also ends here when
    // no one has handled it earlier.
    if (!isStatementAttribute(attribute) || !getStmtCanDo(attribute, &ceiling)) {
        addOdbcError(SHYC00);
        return NX_ERROR;
    }
    return setDefaultStmtOption(attribute, reinterpret_cast<SQLULEN>(value), stringLength, ceiling);
}

NxStatus BaseConnection::getConnectOption(SQLINTEGER attribute, SQLPOINTER value,
                                          SQLINTEGER bufferLength, SQLINTEGER* stringLength) {
    switch (attribute) {
    case SQL_ATTR_ACCESS_MODE:
        writeNumber(value, accessMode);
        return NX_OK;
    case SQL_ATTR_AUTOCOMMIT:
        writeNumber(value, autocommit);
        return NX_OK;
    case SQL_ATTR_LOGIN_TIMEOUT:
        writeNumber(value, loginTimeout);
        return NX_OK;
    case SQL_ATTR_TRANSLATE_OPTION:
        writeNumber(value, translateOption);
        return NX_OK;
    case SQL_ATTR_TXN_ISOLATION:
        writeNumber(value, txnIsolation);
        return NX_OK;
    case SQL_ATTR_PACKET_SIZE:
        writeNumber(value, packetSize);
        return NX_OK;
    case SQL_ATTR_QUIET_MODE:
        // A window handle is pointer-sized, so it is copied whole; writeNumber would cut it to 32
        // bits on a 64-bit platform.
        std::memcpy(value, &quietMode, sizeof quietMode);
        return NX_OK;
    case kModifySqlAttribute:
        writeNumber(value, (connectionFlags & MODIFY_SQL) ? 1 : 0);
        return NX_OK;
    case SQL_ATTR_TRANSLATE_LIB: {
        BaseOutString out(value, bufferLength, stringLength);
        const NxString& path = translation.path();
        // A path that was never loaded has null text and is returned as an empty string, not as an
        // error.
        return out.setValue(path.text ? path.text : "", path.length, 1);
    }
    case SQL_ATTR_CURRENT_CATALOG: {
        BaseOutString out(value, bufferLength, stringLength);
        return out.setValue(databaseName.text ? databaseName.text : "", databaseName.length, 1);
    }
    default:
        addOdbcError(SHYC00);
        return NX_ERROR;
    }
}

// The checks that need a live connection, used both for a direct call and when applyBufferedAttrs
// replays the list after logon. Attributes other than autocommit and isolation go straight to
// setConnectOption.
NxStatus BaseConnection::applyConnectAttr(SQLINTEGER attribute, SQLPOINTER value,
                                          SQLINTEGER length) {
    if (attribute == SQL_ATTR_AUTOCOMMIT) {
        if (numberOf(value) == autocommit)
            return NX_OK;
        if (baseInfoNumber(this, SQL_TXN_CAPABLE, SQL_TC_ALL) == SQL_TC_NONE) {
            addOdbcError(SHYC00);
            return NX_ERROR;
        }
        // Changing the commit mode with a transaction open commits that transaction first and says
        // so in a warning. If the commit fails, the mode and the flag stay as they were.
        if (connectionFlags & TRANSACTION_OPEN) {
            if (endTransaction(SQL_COMMIT) != NX_OK)
                return NX_ERROR;
            connectionFlags &= ~TRANSACTION_OPEN;
            addOdbcWarning(S01000, M_AUTOCOMMIT_COMMITTED);
        }
    } else if (attribute == SQL_ATTR_TXN_ISOLATION) {
        uint32_t options = baseInfoNumber(this, SQL_TXN_ISOLATION_OPTION, 0xFFFFFFFFu);
        // Isolation levels are single bits. If the driver offers read committed (2) and
        // serializable (8), its mask is 0xA, and a request for repeatable read (4) gives 0 and is
        // refused. A value of 0 is refused as well.
        if (!(options & numberOf(value))) {
            addOdbcError(SHYC00);
            return NX_ERROR;
        }
        if (connectionFlags & TRANSACTION_OPEN) {
            addOdbcError(SHY011);
            return NX_ERROR;
        }
    }
    return setConnectOption(attribute, value, length);
}

// Remembers an attribute for later logons, one entry per attribute: setting it again overwrites
// the entry in place, so its position in the list, and with it the order of replay, stays that of
// the first call.
NxStatus BaseConnection::bufferConnectAttr(SQLINTEGER attribute, SQLPOINTER value,
                                           SQLINTEGER length) {
    BaseBufferedAttr* entry = nullptr;
    NxNode* node = bufferedAttrs_.first();
    for (uint32_t i = 0; node && i < bufferedAttrs_.count; ++i, node = node->next) {
        auto* candidate = static_cast<BaseBufferedAttr*>(node);
        if (candidate->attribute == attribute) {
            entry = candidate;
            break;
        }
    }
    if (!entry) {
        entry = new BaseBufferedAttr;
        if (!entry)
            return NX_ERROR;
        bufferedAttrs_.append(entry);
    }
    entry->attribute = attribute;
    entry->length = length;
    // Set afresh each time, together with value and length, because the entry may be reused.
    entry->ownsCopy = isStringAttribute(attribute);
    if (entry->ownsCopy) {
        const char* text = value ? static_cast<const char*>(value) : "";
        if (entry->copy.initialize(text, static_cast<uint32_t>(value ? length : 0)) != NX_OK)
            return NX_ERROR;
        // Taken only after the copy is made, since initialize may move the text. The value points
        // into the entry's own copy and lives as long as the entry does.
        entry->value = entry->copy.text;
        entry->length = static_cast<SQLINTEGER>(entry->copy.length);
    } else {
        entry->copy.unInitialize();
        entry->value = value;
    }
    return NX_OK;
}

void BaseConnection::clearBufferedAttrs() {
    bufferedAttrs_.deleteNodes();
}

// Puts the login time-out and packet size back after resetToAllocated has restored defaults.
// applyBufferedAttrs skips these two, so without this step a second logon would run without them.
// The qualified call goes to the base store and bypasses any override.
void BaseConnection::restorePreConnectAttrs() {
    NxNode* node = bufferedAttrs_.first();
    for (uint32_t i = 0; node && i < bufferedAttrs_.count; ++i, node = node->next) {
        auto* entry = static_cast<BaseBufferedAttr*>(node);
        if (isPreConnectAttribute(entry->attribute))
            BaseConnection::setConnectOption(entry->attribute, entry->value, entry->length);
    }
}

// Replays the list after logon. A failing attribute does not fail the connect: it leaves a warning
// and is dropped from the list, so later logons do not try it again. The result is therefore NX_OK
// in every case.
NxStatus BaseConnection::applyBufferedAttrs() {
    NxErrorList* list = NxErrorKeeper::currentList();
    NxNode* node = bufferedAttrs_.first();
    uint32_t count = bufferedAttrs_.count;
    for (uint32_t i = 0; node && i < count; ++i) {
        auto* entry = static_cast<BaseBufferedAttr*>(node);
        // The next node is read before the entry can be unlinked and deleted below. For the same
        // reason the loop runs to the count taken at the start, not to the shrinking one.
        node = node->next;
        // The login time-out and packet size did their work at logon.
        if (isPreConnectAttribute(entry->attribute))
            continue;
        // The general warning is posted before the attempt so that it stands ahead of the specific
        // error. It is taken back below if the attempt succeeds without adding a diagnostic of its
        // own.
        addOdbcWarning(SIM006);
        uint32_t before = list ? list->count : 0;
        if (applyConnectAttr(entry->attribute, entry->value, entry->length) != NX_OK) {
            // Turns the error just recorded into a warning, so that the connect can still report
            // success with information.
            NxErrorKeeper::setLastErrorType(ERROR_TYPE_WARNING);
            bufferedAttrs_.unlink(entry);
            delete entry;
        } else if (list && list->count == before) {
            // An unchanged count means the last entry is still the warning posted above, so that
            // is what gets removed. If the attribute added a warning of its own, both stay.
            NxErrorKeeper::clearLastError();
        }
    }
    return NX_OK;
}

// There are three paths. Pre-connect attributes are stored and buffered, and refused once
// connected. Others are applied first and buffered only on success while connected. Before a
// connection they are just buffered, so an unsupported value shows up as a warning at logon.
SQLRETURN BaseConnection::SQLSetConnectAttr(SQLINTEGER attribute, SQLPOINTER value,
                                            SQLINTEGER stringLength) {
    BaseCall call;
    if (standardEntrance(call, SQL_API_SQLSETCONNECTATTR) != NX_OK)
        return standardExit(call, SQL_ERROR);
    SQLRETURN rc = baseProtected([&]() -> SQLRETURN {
        if (isPreConnectAttribute(attribute)) {
            if (isConnected()) {
                addOdbcError(SHY011);
                return SQL_ERROR;
            }
            if (BaseConnection::setConnectOption(attribute, value, stringLength) != NX_OK)
                return SQL_ERROR;
            return bufferConnectAttr(attribute, value, stringLength) == NX_OK ? SQL_SUCCESS
                                                                             : SQL_ERROR;
        }
        SQLINTEGER length = stringLength;
        if (isStringAttribute(attribute)) {
            // The length is settled here, so that applyConnectAttr and the buffer receive a real
            // byte count and never SQL_NTS. A null pointer counts as length 0; other negative
            // lengths are HY090.
            if (length == SQL_NTS)
                length = value ? static_cast<SQLINTEGER>(std::strlen(static_cast<char*>(value))) : 0;
            else if (length < 0) {
                addOdbcError(SHY090);
                return SQL_ERROR;
            }
        }
        if (isConnected() && applyConnectAttr(attribute, value, length) != NX_OK)
            return SQL_ERROR;
        return bufferConnectAttr(attribute, value, length) == NX_OK ? SQL_SUCCESS : SQL_ERROR;
    });
    return standardExit(call, rc);
}

SQLRETURN BaseConnection::SQLGetConnectAttr(SQLINTEGER attribute, SQLPOINTER value,
                                            SQLINTEGER bufferLength, SQLINTEGER* stringLength) {
    BaseCall call;
    if (standardEntrance(call, SQL_API_SQLGETCONNECTATTR) != NX_OK)
        return standardExit(call, SQL_ERROR);
    SQLRETURN rc = baseProtected([&]() -> SQLRETURN {
        // Without a buffer the answer goes to scratch large enough for any
        // numeric attribute, so only the lengths reach the application.
        NxString scratch;
        // Numeric answers are written at full width whatever length was passed, so the scratch is
        // at least as large as SQLULEN. With bufferLength 2, for instance, it still gets
        // sizeof(SQLULEN) bytes.
        if (!value) {
            uint32_t size = bufferLength > 0 ? static_cast<uint32_t>(bufferLength) : 0;
            if (size < sizeof(SQLULEN))
                size = sizeof(SQLULEN);
            if (scratch.initialize(size) != NX_OK)
                return SQL_ERROR;
            value = scratch.text;
            if (bufferLength < 0 && isStringAttribute(attribute))
                bufferLength = 0;
        }
        // With this work-around, a driver whose longest catalog name is 0 has no catalogs, and the
        // application gets an empty string in place of whatever getConnectOption would return.
        if (attribute == SQL_ATTR_CURRENT_CATALOG && (workArounds & WA_EMPTY_QUALIFIER) &&
            baseInfoNumber(this, SQL_MAX_CATALOG_NAME_LEN, 1) == 0) {
            BaseOutString out(value, bufferLength, stringLength);
            return out.setValue("", 0, 1) == NX_OK ? SQL_SUCCESS : SQL_ERROR;
        }
        return getConnectOption(attribute, value, bufferLength, stringLength) == NX_OK ? SQL_SUCCESS
                                                                                      : SQL_ERROR;
    });
    return standardExit(call, rc);
}

// Does nothing in autocommit mode or when a transaction is already open, so it can be called
// before every piece of work. The flag is set only after the start succeeded, so SQLDisconnect is
// not blocked by a transaction that never began.
NxStatus BaseConnection::startTransactionIfNecessary() {
    if (autocommit == SQL_AUTOCOMMIT_OFF && !(connectionFlags & TRANSACTION_OPEN)) {
        if (startTransaction() != NX_OK)
            return NX_ERROR;
        connectionFlags |= TRANSACTION_OPEN;
    }
    return NX_OK;
}

NxStatus BaseConnection::endTransactionOfConnection(SQLUSMALLINT completion) {
    if (autocommit == SQL_AUTOCOMMIT_ON || !(connectionFlags & TRANSACTION_OPEN))
        return NX_OK;
    // The cursor behaviour is asked for before the transaction ends and applied only after it
    // ended successfully. Commit and rollback can differ, hence the choice by completion.
    uint32_t behaviour = baseInfoNumber(
        this, completion == SQL_COMMIT ? SQL_CURSOR_COMMIT_BEHAVIOR : SQL_CURSOR_ROLLBACK_BEHAVIOR, SQL_CB_PRESERVE);
    // On a live link a failure leaves TRANSACTION_OPEN set, so the application can try again or
    // choose the other completion.
    if (endTransaction(completion) != NX_OK) {
        // A server that is gone took its transaction with it: there is
        // nothing left to retry, and SQLDisconnect must not be refused.
        if (isLinkDead())
            connectionFlags &= ~TRANSACTION_OPEN;
        return NX_ERROR;
    }
    connectionFlags &= ~TRANSACTION_OPEN;
    return applyCursorBehaviour(behaviour);
}

SQLRETURN BaseConnection::SQLTransact(SQLUSMALLINT completion) {
    BaseCall call;
    if (standardEntrance(call, SQL_API_SQLTRANSACT) != NX_OK)
        return standardExit(call, SQL_ERROR);
    SQLRETURN rc = baseProtected([&]() -> SQLRETURN {
        return endTransactionOfConnection(completion) == NX_OK ? SQL_SUCCESS : SQL_ERROR;
    });
    return standardExit(call, rc);
}
