// BaseInfoValue, the table search, and the widths at which ODBC declares its
// information items.
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "framework/baseinfo.h"

// Only the kind and number are set, so the caller passes one of the numeric kinds: isNumber
// accepts nothing above INFO_BITMASK.
void BaseInfoValue::setNumber(BaseInfoValType numericKind, uint32_t value) {
    kind = numericKind;
    number = value;
}

void BaseInfoValue::setStaticText(const char* zeroTerminated) {
    kind = INFO_STRING;
    text = NxSubString(zeroTerminated);
}

NxStatus BaseInfoValue::setText(const char* bytes, uint32_t length) {
    // Kind and text change only once both calls on owned have succeeded, so a failed copy does not
    // turn the value into a string answer.
    if (owned.initialize(bytes, length) != NX_OK || !owned.cString())
        return NX_ERROR;
    kind = INFO_STRING;
    // The view is taken last, from the finished storage. It points into this object's own member,
    // so it is good only while the value lives and owned is left alone.
    text = NxSubString(owned.text, owned.length);
    return NX_OK;
}

// The length comes from strlen, so a null pointer is not accepted here.
NxStatus BaseInfoValue::setText(const char* zeroTerminated) {
    return setText(zeroTerminated, static_cast<uint32_t>(std::strlen(zeroTerminated)));
}

// A binary search, which relies on the entries ascending by item. It does not follow
// table.further; that walk is the caller's.
const BaseInfoEntry* baseFindInfoEntry(const BaseInfoTable& table, uint16_t item) {
    const BaseInfoEntry* end = table.entries + table.count;
    const BaseInfoEntry* at = std::lower_bound(
        table.entries, end, item, [](const BaseInfoEntry& e, uint16_t n) { return e.item < n; });
    // lower_bound gives the first entry not below the item, which may be a different one: with
    // items 1, 5 and 9, a search for 6 lands on 9 and answers null. The test against end comes
    // first because end must not be read.
    return at != end && at->item == item ? at : nullptr;
}

namespace {

// ODBC's character-string items.
constexpr uint16_t kStringItems[] = {
    SQL_DATA_SOURCE_NAME, SQL_DRIVER_NAME, SQL_DRIVER_VER, SQL_ODBC_VER, SQL_ROW_UPDATES,
    SQL_SERVER_NAME, SQL_SEARCH_PATTERN_ESCAPE, SQL_DATABASE_NAME, SQL_DBMS_NAME, SQL_DBMS_VER,
    SQL_ACCESSIBLE_TABLES, SQL_ACCESSIBLE_PROCEDURES, SQL_PROCEDURES, SQL_DATA_SOURCE_READ_ONLY,
    SQL_EXPRESSIONS_IN_ORDERBY, SQL_IDENTIFIER_QUOTE_CHAR, SQL_MULT_RESULT_SETS,
    SQL_MULTIPLE_ACTIVE_TXN, SQL_OUTER_JOINS, SQL_OWNER_TERM, SQL_PROCEDURE_TERM,
    SQL_QUALIFIER_NAME_SEPARATOR, SQL_QUALIFIER_TERM, SQL_TABLE_TERM, SQL_USER_NAME,
    SQL_ODBC_SQL_OPT_IEF, SQL_DRIVER_ODBC_VER, SQL_COLUMN_ALIAS, SQL_KEYWORDS,
    SQL_ORDER_BY_COLUMNS_IN_SELECT, SQL_SPECIAL_CHARACTERS, SQL_MAX_ROW_SIZE_INCLUDES_LONG,
    SQL_NEED_LONG_DATA_LEN, SQL_LIKE_ESCAPE_CLAUSE, SQL_DM_VER, SQL_XOPEN_CLI_YEAR,
    SQL_DESCRIBE_PARAMETER, SQL_CATALOG_NAME, SQL_COLLATION_SEQ};

// ODBC's SQLUSMALLINT items.
constexpr uint16_t kSmallItems[] = {
    SQL_MAX_DRIVER_CONNECTIONS, SQL_MAX_CONCURRENT_ACTIVITIES, SQL_ODBC_API_CONFORMANCE,
    SQL_ODBC_SAG_CLI_CONFORMANCE, SQL_ODBC_SQL_CONFORMANCE, SQL_CONCAT_NULL_BEHAVIOR,
    SQL_CURSOR_COMMIT_BEHAVIOR, SQL_CURSOR_ROLLBACK_BEHAVIOR, SQL_IDENTIFIER_CASE,
    SQL_MAX_COLUMN_NAME_LEN, SQL_MAX_CURSOR_NAME_LEN, SQL_MAX_OWNER_NAME_LEN,
    SQL_MAX_PROCEDURE_NAME_LEN, SQL_MAX_QUALIFIER_NAME_LEN, SQL_MAX_TABLE_NAME_LEN,
    SQL_TXN_CAPABLE, SQL_CORRELATION_NAME, SQL_NON_NULLABLE_COLUMNS, SQL_FILE_USAGE,
    SQL_NULL_COLLATION, SQL_GROUP_BY, SQL_QUOTED_IDENTIFIER_CASE, SQL_MAX_COLUMNS_IN_GROUP_BY,
    SQL_MAX_COLUMNS_IN_INDEX, SQL_MAX_COLUMNS_IN_ORDER_BY, SQL_MAX_COLUMNS_IN_SELECT,
    SQL_MAX_COLUMNS_IN_TABLE, SQL_MAX_TABLES_IN_SELECT, SQL_MAX_USER_NAME_LEN,
    SQL_QUALIFIER_LOCATION, SQL_ACTIVE_ENVIRONMENTS, SQL_MAX_IDENTIFIER_LEN,
    SQL_ATTR_DRIVER_THREADING};

// Handles: as wide as a pointer.
constexpr uint16_t kHandleItems[] = {SQL_DRIVER_HDBC, SQL_DRIVER_HENV, SQL_DRIVER_HSTMT,
                                     SQL_DRIVER_HLIB, SQL_DRIVER_HDESC};

// ODBC's information items that are numbers: every item below 1000 and
// the X/Open items from 10000 that are not strings or small numbers.
bool isOdbcItem(uint16_t item) {
    return item < 1000 || (item >= 10000 && item <= 10023);
}

// A linear search, so the lists above need no order.
template <std::size_t N> bool contains(const uint16_t (&set)[N], uint16_t item) {
    return std::find(std::begin(set), std::end(set), item) != std::end(set);
}

} // namespace

// The lists are asked before the number range, because the range also covers strings, small
// numbers and handles. SQL_MAX_IDENTIFIER_LEN (10005) lies in it, for example, and without the
// earlier list test it would be reported as 32 bits wide instead of 16. A number in the range that
// is on no list counts as SQLUINTEGER.
BaseInfoWidth baseInfoDeclaredWidth(uint16_t item) {
    if (contains(kStringItems, item))
        return INFO_WIDTH_STRING;
    if (contains(kSmallItems, item))
        return INFO_WIDTH_USMALLINT;
    if (contains(kHandleItems, item))
        return INFO_WIDTH_ULEN;
    return isOdbcItem(item) ? INFO_WIDTH_UINTEGER : INFO_WIDTH_UNKNOWN;
}
