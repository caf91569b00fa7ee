// BaseConnection::getInfo, the one lookup of information items that
// SQLGetInfo and the framework's own code share: the items computed from the
// connection's state, the search of the tables, and what follows from the
// kind of entry found.
#include <sql.h>
#include <sqlext.h>

#include "framework/baseconnection.h"
#include "framework/baseinfo.h"

namespace {

NxStatus lookup(BaseConnection& c, uint16_t item, BaseInfoValue& value);

// A numeric item's answer, or `fallback` when no one knows the item or the
// answer is no number; `failed` when the lookup failed (recorded).
uint32_t numberOf(BaseConnection& connection, uint16_t item, uint32_t fallback, bool& failed) {
    BaseInfoValue v;
    if (lookup(connection, item, v) != NX_OK) {
        failed = true;
        return fallback;
    }
    return v.isNumber() ? v.number : fallback;
}

// The capability words of the scrollable cursor types (keyset-driven,
// dynamic, static) or-ed together.
uint32_t scrollableWords(const BaseConnection& connection) {
    return connection.cursorCapabilityWord(SQL_CURSOR_KEYSET_DRIVEN) |
           connection.cursorCapabilityWord(SQL_CURSOR_DYNAMIC) |
           connection.cursorCapabilityWord(SQL_CURSOR_STATIC);
}

// SQL_POS_OPERATIONS from the capability words: each operation that any
// cursor type offers, natively (low bit) or emulated (high bit).
uint32_t posOperations(const BaseConnection& connection) {
    static constexpr struct {
        uint32_t bits;
        uint32_t answer;
    } kOps[] = {{0x8 | 0x80000, SQL_POS_POSITION},
                {0x4 | 0x40000, SQL_POS_REFRESH},
                {0x1 | 0x10000, SQL_POS_UPDATE},
                {0x2 | 0x20000, SQL_POS_DELETE}};
    uint32_t words = scrollableWords(connection);
    uint32_t answer = 0;
    for (const auto& op : kOps)
        if (words & op.bits)
            answer |= op.answer;
    // Bulk adds work on forward-only cursors too.
    if ((words | connection.cursorCapabilityWord(SQL_CURSOR_FORWARD_ONLY)) & (0x10 | 0x100000))
        answer |= SQL_POS_ADD;
    return answer;
}

uint32_t lockTypes(const BaseConnection& connection) {
    uint32_t words = scrollableWords(connection);
    uint32_t answer = 0;
    if (words & (0x20 | 0x200000))
        answer |= SQL_LCK_NO_CHANGE;
    if (words & SQL_CA1_LOCK_EXCLUSIVE)
        answer |= SQL_LCK_EXCLUSIVE;
    if (words & SQL_CA1_LOCK_UNLOCK)
        answer |= SQL_LCK_UNLOCK;
    return answer;
}

// Step 1: items answered from the connection's state before any table.
// Returns true when `value` holds the answer (or `failed` a failure).
bool computedInfo(BaseConnection& c, uint16_t item, BaseInfoValue& value, bool& failed) {
    switch (item) {
    case SQL_DATA_SOURCE_NAME:
        failed = value.setText(c.dataSourceName.text ? c.dataSourceName.text : "",
                               c.dataSourceName.length) != NX_OK;
        return true;
    case SQL_DATABASE_NAME:
        if (!(c.workArounds & 0x800000) || numberOf(c, SQL_MAX_QUALIFIER_NAME_LEN, 1, failed) != 0)
            return failed;
        value.setStaticText("");
        return true;
    case SQL_ACCESSIBLE_PROCEDURES:
    case SQL_PROCEDURES:
    case SQL_PROCEDURE_TERM:
        if (numberOf(c, SQL_MAX_PROCEDURE_NAME_LEN, 1, failed) != 0)
            return failed;
        value.setStaticText(item == SQL_PROCEDURE_TERM ? "" : "N");
        return true;
    case SQL_OWNER_TERM:
    case SQL_OWNER_USAGE:
        if (numberOf(c, SQL_MAX_OWNER_NAME_LEN, 1, failed) != 0)
            return failed;
        if (item == SQL_OWNER_TERM)
            value.setStaticText("");
        else
            value.setNumber(INFO_BITMASK, 0);
        return true;
    case SQL_QUALIFIER_NAME_SEPARATOR:
    case SQL_QUALIFIER_TERM:
    case SQL_QUALIFIER_USAGE:
    case SQL_QUALIFIER_LOCATION:
        if (numberOf(c, SQL_MAX_QUALIFIER_NAME_LEN, 1, failed) != 0)
            return failed;
        if (item == SQL_QUALIFIER_USAGE)
            value.setNumber(INFO_BITMASK, 0);
        else if (item == SQL_QUALIFIER_LOCATION)
            value.setNumber(INFO_USHORT, 0);
        else
            value.setStaticText("");
        return true;
    case SQL_LOCK_TYPES:
        value.setNumber(INFO_BITMASK, lockTypes(c));
        return true;
    case SQL_POS_OPERATIONS:
        value.setNumber(INFO_BITMASK, posOperations(c));
        return true;
    case SQL_QUOTED_IDENTIFIER_CASE: {
        BaseInfoValue quote;
        if (lookup(c, SQL_IDENTIFIER_QUOTE_CHAR, quote) != NX_OK) {
            failed = true;
            return true;
        }
        if (!quote.isString() || quote.text.length != 1 || quote.text.text[0] != ' ')
            return false;
        value.setNumber(INFO_USHORT, 0);
        return true;
    }
    case SQL_OJ_CAPABILITIES: {
        BaseInfoValue outer;
        if (lookup(c, SQL_OUTER_JOINS, outer) != NX_OK) {
            failed = true;
            return true;
        }
        if (!outer.isString() || outer.text.length == 0 || outer.text.text[0] != 'N')
            return false;
        value.setNumber(INFO_BITMASK, 0);
        return true;
    }
    case SQL_ATTR_DRIVER_THREADING:
        value.setNumber(INFO_USHORT, static_cast<uint32_t>(c.threadMode));
        return true;
    case SQL_CATALOG_NAME:
        value.setStaticText(numberOf(c, SQL_MAX_QUALIFIER_NAME_LEN, 0, failed) != 0 ? "Y" : "N");
        return true;
    default:
        return false;
    }
}

// Step 2: the entry for an item, searching the connection's tables in order.
const BaseInfoEntry* tableEntry(const BaseConnection& c, uint16_t item) {
    const BaseInfoTable* first = c.infoTable ? c.infoTable : &baseDefaultInfoTable();
    for (const BaseInfoTable* t = first; t; t = t->further)
        if (const BaseInfoEntry* e = baseFindInfoEntry(*t, item))
            return e;
    return first == &baseDefaultInfoTable() ? nullptr
                                            : baseFindInfoEntry(baseDefaultInfoTable(), item);
}

// Steps 3 to 5: the answer an entry stands for.
NxStatus entryValue(BaseConnection& c, const BaseInfoEntry& e, BaseInfoValue& value) {
    switch (e.kind) {
    case INFO_USHORT:
    case INFO_UINT:
    case INFO_BITMASK:
        value.setNumber(e.kind, e.number);
        return NX_OK;
    case INFO_STRING:
        value.setStaticText(e.text);
        return NX_OK;
    case INFO_STRING_LIST: {
        NxString joined;
        for (const char* const* w = e.words; *w; ++w)
            if (joined.concat(*w) != NX_OK)
                return NX_ERROR;
        return value.setText(joined.text ? joined.text : "", joined.length);
    }
    case INFO_DRIVER_TEXT: {
        char buffer[BASE_MESSAGE_BUFFER];
        int n = c.getDriverResourceStr(e.number, buffer);
        return value.setText(buffer, n > 0 ? static_cast<uint32_t>(n) : 0);
    }
    case INFO_ASKED:
        return c.getAskedForInfo(e.item, value);
    default:
        value.kind = INFO_MISSING;
        return NX_OK;
    }
}

// Steps 1 to 7 without the record for an item no one knows: its answer
// stays INFO_MISSING.
NxStatus lookup(BaseConnection& c, uint16_t item, BaseInfoValue& value) {
    value.kind = INFO_MISSING;
    bool failed = false;
    if (computedInfo(c, item, value, failed))
        return failed ? NX_ERROR : NX_OK;
    if (failed)
        return NX_ERROR;

    if (c.connectionFlags & BaseConnection::ALL_INFO_ASKED) {
        if (c.getAskedForInfo(item, value) != NX_OK)
            return NX_ERROR;
    } else if (item == SQL_MAX_QUALIFIER_NAME_LEN && (c.connectionFlags & BaseConnection::USE_LONG_QUALIFIERS)) {
        value.setNumber(INFO_USHORT, 249);
    } else if (item == SQL_SCROLL_CONCURRENCY) {
        // The first table alone: without an entry there the answer follows
        // the driver's lock capability.
        const BaseInfoTable& first = c.infoTable ? *c.infoTable : baseDefaultInfoTable();
        if (const BaseInfoEntry* e = baseFindInfoEntry(first, item))
            value.setNumber(INFO_BITMASK, e->number);
        else
            value.setNumber(INFO_BITMASK,
                            SQL_SCCO_READ_ONLY | ((c.connectionFlags & (0x8000 | 0x10000))
                                                      ? SQL_SCCO_LOCK
                                                      : SQL_SCCO_OPT_VALUES));
    } else if (const BaseInfoEntry* e = tableEntry(c, item)) {
        if (entryValue(c, *e, value) != NX_OK)
            return NX_ERROR;
    }

    // Step 6: what the WorkArounds word changes.
    if (item == SQL_MAX_QUALIFIER_NAME_LEN && (c.workArounds & 0x2))
        value.setNumber(INFO_USHORT, 0);
    if (item == SQL_MAX_DRIVER_CONNECTIONS && (c.workArounds & 0x100) && value.isNumber() &&
        value.number == 0)
        value.number = 1;

    // Step 7: the missing items that still have an answer.
    if (value.kind != INFO_MISSING)
        return NX_OK;
    switch (item) {
    case SQL_DATABASE_NAME:
        return value.setText(c.databaseName.text ? c.databaseName.text : "", c.databaseName.length);
    case SQL_USER_NAME:
        return value.setText(c.userId.text ? c.userId.text : "", c.userId.length);
    case SQL_MAX_USER_NAME_LEN:
        return lookup(c, SQL_MAX_OWNER_NAME_LEN, value);
    default:
        return NX_OK;
    }
}

} // namespace

NxStatus BaseConnection::getInfo(uint16_t item, BaseInfoValue& value) {
    if (lookup(*this, item, value) != NX_OK)
        return NX_ERROR;
    if (value.kind != INFO_MISSING)
        return NX_OK;
    addOdbcError(SQLSTATE_HYC00);
    return NX_ERROR;
}

NxStatus BaseConnection::getAskedForInfo(uint16_t, BaseInfoValue& value) {
    value.kind = INFO_MISSING;
    return NX_OK;
}
