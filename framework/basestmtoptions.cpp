/*
 * Fetches and stores statement attributes by their ODBC number. Flag attributes go through one
 * table to bits of a shared word, others have a field of their own, and what is left is passed to
 * the statement's descriptor headers. All three methods use the same flag table, so a new flag
 * needs a bit and a table row, while a new field needs its case in holds, getOption and setOption
 * alike.
 */
#include "framework/basestmtoptions.h"

#include "framework/basestatement.h"

namespace {

struct FlagAttribute {
    SQLINTEGER attribute;
    uint32_t flag;
};
constexpr FlagAttribute kFlagAttributes[] = {
    {SQL_ATTR_ASYNC_ENABLE, BaseStmtOptions::AsyncEnable},
    {SQL_ATTR_NOSCAN, BaseStmtOptions::NoScan},
    {SQL_ATTR_RETRIEVE_DATA, BaseStmtOptions::RetrieveData},
    {SQL_ATTR_METADATA_ID, BaseStmtOptions::MetadataId},
};

// 0 means "not a flag attribute", so no row of the table may carry a zero flag.
uint32_t flagOf(SQLINTEGER attribute) {
    for (const auto& f : kFlagAttributes)
        if (f.attribute == attribute)
            return f.flag;
    return 0;
}

} // namespace

bool BaseStmtOptions::holds(SQLINTEGER attribute) {
    switch (attribute) {
    case SQL_ATTR_MAX_LENGTH:
    case SQL_ATTR_QUERY_TIMEOUT:
    case SQL_ATTR_MAX_ROWS:
    case SQL_ATTR_CURSOR_TYPE:
    case SQL_ATTR_CONCURRENCY:
    case SQL_ROWSET_SIZE:
    // Counts as held although setOption ignores it: the field is still what getOption reads.
    case SQL_ATTR_KEYSET_SIZE:
    case SQL_ATTR_USE_BOOKMARKS:
    case SQL_ATTR_FETCH_BOOKMARK_PTR:
        return true;
    default:
        return flagOf(attribute) != 0;
    }
}

SQLULEN BaseStmtOptions::getOption(const BaseStatement* statement, SQLINTEGER attribute) const {
    if (uint32_t flag = flagOf(attribute))
        return isOn(flag) ? 1 : 0;
    switch (attribute) {
    case SQL_ATTR_MAX_LENGTH:
        return static_cast<SQLULEN>(maxLength);
    case SQL_ATTR_QUERY_TIMEOUT:
        return queryTimeout;
    case SQL_ATTR_MAX_ROWS:
        return maxRows;
    case SQL_ATTR_CURSOR_TYPE:
        return cursorType;
    case SQL_ATTR_CONCURRENCY:
        return concurrency;
    case SQL_ROWSET_SIZE:
        return static_cast<SQLULEN>(rowsetSize);
    case SQL_ATTR_KEYSET_SIZE:
        return keysetSize;
    case SQL_ATTR_USE_BOOKMARKS:
        return useBookmarks;
    case SQL_ATTR_FETCH_BOOKMARK_PTR:
        return reinterpret_cast<SQLULEN>(fetchBookmarkPtr);
    // With a statement the descriptor's value is the answer, and the statement's own rowBindType
    // is not looked at.
    case SQL_ATTR_ROW_BIND_TYPE:
        return statement ? statement->getHeaderOption(attribute) : rowBindType;
    default:
        return statement ? statement->getHeaderOption(attribute) : 0;
    }
}

void BaseStmtOptions::setOption(SQLINTEGER attribute, SQLULEN value, SQLINTEGER,
                                BaseStatement* statement) {
    if (uint32_t flag = flagOf(attribute)) {
        // The other flags share the word, so only this bit may change.
        optionFlags = value == 1 ? (optionFlags | flag) : (optionFlags & ~flag);
        return;
    }
    switch (attribute) {
    case SQL_ATTR_MAX_LENGTH:
        maxLength = static_cast<SQLLEN>(value);
        return;
    case SQL_ATTR_QUERY_TIMEOUT:
        queryTimeout = value;
        return;
    case SQL_ATTR_MAX_ROWS:
        maxRows = value;
        return;
    case SQL_ATTR_CURSOR_TYPE:
        cursorType = value;
        return;
    case SQL_ATTR_CONCURRENCY:
        concurrency = value;
        return;
    case SQL_ROWSET_SIZE:
        rowsetSize = static_cast<SQLLEN>(value);
        return;
    case SQL_ATTR_USE_BOOKMARKS:
        useBookmarks = value;
        return;
    case SQL_ATTR_FETCH_BOOKMARK_PTR:
        fetchBookmarkPtr = reinterpret_cast<SQLPOINTER>(value);
        return;
    // Listed so that these two do not fall through to the default, which would send them to the
    // descriptor headers.
    case SQL_ATTR_KEYSET_SIZE:
    case SQL_ATTR_SIMULATE_CURSOR:
        return;
    default:
        // Without a statement, attributes other than the row bind type are dropped silently.
        if (statement)
            statement->setHeaderOption(attribute, value);
        else if (attribute == SQL_ATTR_ROW_BIND_TYPE)
            rowBindType = value;
        return;
    }
}
