// The server driver's information table, searched before the framework's:
// what the Kestrion server can do, and which items the connection answers
// from the server's properties (getAskedForInfo).
#include <sql.h>
#include <sqlext.h>

#include "driver/vrninfo.h"
#include "framework/baseinfoentries.h"

namespace {

using namespace baseinfo;

// The server's reserved words that ODBC's list does not hold, in pieces
// joined as they stand.
constexpr const char* kKeywords[] = {
    "arith_overflow,break,browse,bulk,char_convert,checkpoint,clustered,commit,compute,",
    "confirm,controlrow,data_pgs,database,dbcc,disk,dummy,dump,endtran,errlvl,errorexit,exit,",
    "fillfactor,holdlock,identity_insert,if,kill,lineno,load,mirror,mirrorexit,noholdlock,",
    "nonclustered,numeric_truncation,offsets,once,over,perm,permanent,plan,print,proc,",
    "processexit,raiserror,read,readtext,reconfigure,replace,reserved_pgs,return,role,rowcnt,",
    "rowcount,rule,save,setuser,shared,shutdown,some,statistics,stripe,vrn_identity,",
    "vrn_restree,vrn_terminate,temp,textsize,tran,trigger,truncate,tsequal,used_pgs,",
    "user_option,waitfor,while,writetext",
    nullptr};

// Each entry either carries its answer or, when made by asked(), leaves it to
// VrnConnection::getAskedForInfo, where the item needs a case of its own. An answer belongs here
// only if it is the same for every connection: one that depends on the server version, the gateway
// or a connection keyword has to be asked for. The kind beside a number is the type the
// application receives, so it must be the one ODBC defines for the item: SQL_MAX_ROW_SIZE is a
// 32-bit value (0x7aa, or 1962), while the column limits around it are 16-bit.
constexpr BaseInfoEntry kEntries[] = {
    asked(SQL_MAX_CONCURRENT_ACTIVITIES),
    asked(SQL_SERVER_NAME),
    number(SQL_ODBC_SQL_CONFORMANCE, INFO_USHORT, 0),
    asked(SQL_DATABASE_NAME),
    asked(SQL_DBMS_NAME),
    asked(SQL_DBMS_VER),
    asked(SQL_ACCESSIBLE_TABLES),
    asked(SQL_ACCESSIBLE_PROCEDURES),
    string(SQL_PROCEDURES, "Y"),
    asked(SQL_CURSOR_COMMIT_BEHAVIOR),
    asked(SQL_CURSOR_ROLLBACK_BEHAVIOR),
    asked(SQL_DEFAULT_TXN_ISOLATION),
    string(SQL_EXPRESSIONS_IN_ORDERBY, "Y"),
    asked(SQL_IDENTIFIER_CASE),
    asked(SQL_IDENTIFIER_QUOTE_CHAR),
    asked(SQL_MAX_COLUMN_NAME_LEN),
    number(SQL_MAX_CURSOR_NAME_LEN, INFO_USHORT, 18),
    asked(SQL_MAX_OWNER_NAME_LEN),
    number(SQL_MAX_PROCEDURE_NAME_LEN, INFO_USHORT, 30),
    asked(SQL_MAX_QUALIFIER_NAME_LEN),
    asked(SQL_MAX_TABLE_NAME_LEN),
    asked(SQL_MULT_RESULT_SETS),
    asked(SQL_OWNER_TERM),
    asked(SQL_QUALIFIER_TERM),
    asked(SQL_TABLE_TERM),
    asked(SQL_TXN_CAPABLE),
    asked(SQL_USER_NAME),
    number(SQL_CONVERT_FUNCTIONS, INFO_BITMASK, 0x1),
    number(SQL_NUMERIC_FUNCTIONS, INFO_BITMASK, 0x7fffff),
    number(SQL_STRING_FUNCTIONS, INFO_BITMASK, 0x6fedd),
    number(SQL_SYSTEM_FUNCTIONS, INFO_BITMASK, 0x7),
    number(SQL_TIMEDATE_FUNCTIONS, INFO_BITMASK, 0x19dfd),
    number(SQL_CONVERT_BINARY, INFO_BITMASK, 0x42d19),
    number(SQL_CONVERT_BIT, INFO_BITMASK, 0x3d79),
    number(SQL_CONVERT_CHAR, INFO_BITMASK, 0x63f7d),
    number(SQL_CONVERT_DATE, INFO_BITMASK, 0x0),
    number(SQL_CONVERT_DECIMAL, INFO_BITMASK, 0x3d7d),
    number(SQL_CONVERT_DOUBLE, INFO_BITMASK, 0x3d7d),
    number(SQL_CONVERT_FLOAT, INFO_BITMASK, 0x317d),
    number(SQL_CONVERT_INTEGER, INFO_BITMASK, 0x3d7d),
    number(SQL_CONVERT_LONGVARCHAR, INFO_BITMASK, 0x101),
    number(SQL_CONVERT_REAL, INFO_BITMASK, 0x317d),
    number(SQL_CONVERT_SMALLINT, INFO_BITMASK, 0x3d7d),
    number(SQL_CONVERT_TIMESTAMP, INFO_BITMASK, 0x20d01),
    number(SQL_CONVERT_TINYINT, INFO_BITMASK, 0x3d7d),
    number(SQL_CONVERT_VARBINARY, INFO_BITMASK, 0x42d19),
    number(SQL_CONVERT_VARCHAR, INFO_BITMASK, 0x63f7d),
    number(SQL_CONVERT_LONGVARBINARY, INFO_BITMASK, 0xc00),
    asked(SQL_TXN_ISOLATION_OPTION),
    string(SQL_ODBC_SQL_OPT_IEF, "Y"),
    number(SQL_GETDATA_EXTENSIONS, INFO_BITMASK, 0x9),
    number(SQL_NULL_COLLATION, INFO_USHORT, 0),
    string(SQL_COLUMN_ALIAS, "Y"),
    number(SQL_GROUP_BY, INFO_USHORT, 3),
    words(SQL_KEYWORDS, kKeywords),
    string(SQL_ORDER_BY_COLUMNS_IN_SELECT, "N"),
    string(SQL_SPECIAL_CHARACTERS, "#@"),
    number(SQL_MAX_COLUMNS_IN_GROUP_BY, INFO_USHORT, 16),
    number(SQL_MAX_COLUMNS_IN_INDEX, INFO_USHORT, 16),
    number(SQL_MAX_COLUMNS_IN_ORDER_BY, INFO_USHORT, 16),
    number(SQL_MAX_COLUMNS_IN_TABLE, INFO_USHORT, 250),
    number(SQL_MAX_ROW_SIZE, INFO_UINT, 0x7aa),
    string(SQL_NEED_LONG_DATA_LEN, "Y"),
    asked(SQL_OJ_CAPABILITIES),
    number(SQL_CREATE_TABLE, INFO_BITMASK, 0x3e01),
    asked(SQL_CREATE_VIEW),
    number(SQL_SQL92_GRANT, INFO_BITMASK, 0x3e01),
    number(SQL_SQL92_REVOKE, INFO_BITMASK, 0x30a0),
    string(1011, ""),
    string(1012, ""),
    string(1013, "HOLDLOCK"),
    string(1014, ""),
    string(1015, "#_"),
    string(1016, "$#_0123456789"),
    string(1018, "#_"),
    string(1019, "$#_0123456789"),
    number(1022, INFO_USHORT, 0),
    number(1024, INFO_USHORT, 1),
    number(1026, INFO_USHORT, 2),
    number(SQL_MAX_IDENTIFIER_LEN, INFO_USHORT, 30),
    asked(SQL_ASYNC_MODE),
    asked(SQL_MAX_ASYNC_CONCURRENT_STATEMENTS),
};

// The order is that of the items' numeric values, not of their names, and it is checked while
// compiling, so a misplaced entry stops the build. To add an item, look up its number first:
// SQL_OJ_CAPABILITIES is 115 and therefore stands between SQL_NEED_LONG_DATA_LEN (111) and
// SQL_CREATE_TABLE (132).
static_assert(isSortedByItem(kEntries), "information entries must be sorted by item");

// The count is taken from the array, so a new entry needs no change here. The table only points to
// the entries, which works because both have static storage and last as long as the program. Both
// are also constants built by the compiler, so the table is complete before any constructor runs.
constexpr BaseInfoTable kTable = {static_cast<uint16_t>(std::size(kEntries)), nullptr, kEntries};

} // namespace

// The table has internal linkage, and this function is the way to it from outside. Every call
// returns the same constant object, which the caller neither owns nor frees, so a reference or
// pointer to it may be kept by any number of connections.
const BaseInfoTable& vrnInfoTable() {
    return kTable;
}
