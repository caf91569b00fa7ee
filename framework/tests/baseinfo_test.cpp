// Driver information at framework level: every item of the framework's and
// the server driver's tables read through SQLGetInfo with canary bytes that
// show the width written, the items computed from the connection's state,
// and SQLGetFunctions.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "driver/vrninfo.h"
#include "framework/baseinfo.h"
#include "framework/tests/testdriver.h"

namespace {

using testdriver::TestConnection;

// Buffers are filled with this byte before a call, so a byte that still holds it afterwards was
// not written. It is neither zero nor an ASCII character, which makes a stray terminator or an
// extra character of the expected texts show up.
constexpr unsigned char kCanary = 0xCC;
// Zero cannot be confused with the byte widths 2, 4 and 8, so the loops below test width == S to
// choose between textAnswer and numberAnswer.
constexpr int S = 0; // a string, by BufferLength

// Expected for two items, SQL_KEYWORDS and 1011, and compared as one exact string, so the order,
// the commas and the absence of blanks all matter. The compiler joins the pieces: a line that lost
// its final comma would fuse two words, such as "confirmcontrolrow".
constexpr const char* kKeywords =
    "arith_overflow,break,browse,bulk,char_convert,checkpoint,clustered,commit,compute,confirm,"
    "controlrow,data_pgs,database,dbcc,disk,dummy,dump,endtran,errlvl,errorexit,exit,fillfactor,"
    "holdlock,identity_insert,if,kill,lineno,load,mirror,mirrorexit,noholdlock,nonclustered,"
    "numeric_truncation,offsets,once,over,perm,permanent,plan,print,proc,processexit,raiserror,"
    "read,readtext,reconfigure,replace,reserved_pgs,return,role,rowcnt,rowcount,rule,save,"
    "setuser,shared,shutdown,some,statistics,stripe,vrn_identity,vrn_restree,vrn_terminate,temp,"
    "textsize,tran,trigger,truncate,tsequal,used_pgs,user_option,waitfor,while,writetext";

// A connection on the server driver's table whose getAskedForInfo answers
// every item it is asked for: numbers as 100 + item, always as 16-bit
// answers (SQLGetInfo must still write each at its declared width), and
// texts "asked <item>"; `answers` overrides single items.
class InfoConnection : public TestConnection {
  public:
    // One override, read by getAskedForInfo in the order missing, isText, number. The answer...
    // helpers fill it by position, so reordering the fields would silently change what they set.
    struct Answer {
        bool missing = false;
        bool isText = false;
        uint32_t number = 0;
        std::string text;
    };
    // Keyed by item and looked up before the generated answers; a second override for an item
    // replaces the first.
    std::map<uint16_t, Answer> answers;
    // Makes isFunctionSupported fail for SQL_API_SQLCONNECT, to show how SQLGetFunctions passes on
    // an error from a driver's hook.
    bool failFunctionHook = false;

    // The connection holds a pointer to the server driver's table, so that table has to outlive
    // it. Items this table does not settle can still be answered by the framework.
    explicit InfoConnection(BaseEnv* env) : TestConnection(env) { infoTable = &vrnInfoTable(); }

    // Supplies the text that the table test expects for SQL_PROCEDURE_TERM. The returned count
    // leaves out the terminator, 16 for "stored procedure"; other numbers go on to TestConnection.
    int getDriverResourceStr(uint32_t number, char (&buffer)[BASE_MESSAGE_BUFFER]) override {
        if (number == 20105) {
            std::strcpy(buffer, "stored procedure");
            return static_cast<int>(std::strlen(buffer));
        }
        return TestConnection::getDriverResourceStr(number, buffer);
    }
    // An override wins over the generated answer. Without one, the declared width decides the
    // form: SQL_SERVER_NAME (13) gives the text "asked 13", SQL_MAX_CONCURRENT_ACTIVITIES (1) the
    // number 101. An expected value of this pattern therefore shows that the item was asked for
    // and not read from a table.
    NxStatus getAskedForInfo(uint16_t item, BaseInfoValue& value) override {
        auto it = answers.find(item);
        if (it != answers.end()) {
            // A missing answer falls back to the framework's own implementation, which lets a test
            // see the value kept in the connection, such as databaseName.
            if (it->second.missing)
                return BaseConnection::getAskedForInfo(item, value);
            if (it->second.isText)
                return value.setText(it->second.text.c_str());
            value.setNumber(INFO_USHORT, it->second.number);
            return NX_OK;
        }
        // The temporary string lives until the end of the return statement, so setText must have
        // finished with the pointer by then.
        if (baseInfoDeclaredWidth(item) == INFO_WIDTH_STRING)
            return value.setText(("asked " + std::to_string(item)).c_str());
        // The sum still fits 16 bits for the items tested: SQL_ASYNC_MODE (10021) gives 10121. An
        // item above 65435 would not fit.
        value.setNumber(INFO_USHORT, 100u + item);
        return NX_OK;
    }
    // The error is recorded before NX_ERROR is returned, because the tests read the state from the
    // connection's error list. One failing id is enough: it also has to stop the requests that
    // cover the whole set of functions.
    NxStatus isFunctionSupported(uint16_t id, bool& supported) override {
        if (failFunctionHook && id == SQL_API_SQLCONNECT) {
            addOdbcError(SQLSTATE_HY000);
            return NX_ERROR;
        }
        return BaseConnection::isFunctionSupported(id, supported);
    }
    // Gives SQL_DRIVER_NAME a fixed answer that does not depend on which binary runs the test.
    NxStatus getDllName(NxString& name) override { return name.initialize("libodsrv32.so"); }

    // Overrides have an effect only where the item is really asked for. For an item that the table
    // answers itself, a test must also set ALL_INFO_ASKED.
    void answerNumber(uint16_t item, uint32_t n) { answers[item] = Answer{false, false, n, {}}; }
    void answerText(uint16_t item, const char* t) { answers[item] = Answer{false, true, 0, t}; }
    void answerMissing(uint16_t item) { answers[item] = Answer{true, false, 0, {}}; }
};

// Gives each test its own environment and connection. Calls go through the connection's public
// SQLGetInfo and SQLGetFunctions, and failures are read back from its error list with firstState.
class InfoTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testdriver::registerTexts();
        env.reset(BaseEnv::create(ODBC_DRIVER_SERVER));
        // A fatal failure in SetUp makes the test framework skip the test body, so no connection
        // is built on a null environment.
        ASSERT_NE(env, nullptr);
        connection = std::make_unique<InfoConnection>(env.get());
    }
    void TearDown() override {
        // The connection was built with a raw pointer to the environment, so it has to go first.
        connection.reset();
        env.reset();
    }

    // Positions in the error list start at 1. An empty result means that nothing was recorded,
    // which keeps the helper usable in failure messages.
    std::string firstState() {
        NxError* r = connection->errorList.getErrorAtPos(1);
        return r ? baseSqlStateOf(*r) : "";
    }

    // SQLGetInfo as a number read at `width` bytes, with every later byte of
    // the buffer checked to be untouched.
    uint64_t numberAnswer(uint16_t item, int width) {
        // Twice the widest answer, so that even an 8-byte handle leaves eight canary bytes behind
        // it to check.
        unsigned char buffer[16];
        std::memset(buffer, kCanary, sizeof buffer);
        // No answer has this length, so a call that leaves the length unset fails the comparison
        // with the width.
        SQLSMALLINT length = -1;
        EXPECT_EQ(connection->SQLGetInfo(item, buffer, sizeof buffer, &length), SQL_SUCCESS)
            << "item " << item << " " << firstState();
        EXPECT_EQ(length, width) << "item " << item;
        // For a 2-byte item, bytes 2 to 15 must be untouched. An answer of 101 written as four
        // bytes would put zeros in bytes 2 and 3, and both would be reported.
        for (size_t i = width; i < sizeof buffer; ++i)
            EXPECT_EQ(buffer[i], kCanary) << "item " << item << " wrote byte " << i;
        uint64_t n = 0;
        // The value is copied at exactly its width. Reading eight bytes for a 2-byte answer of 101
        // would pick up the canaries too and give 0xCCCCCCCCCCCC0065 on a little-endian machine.
        if (width == 2) {
            uint16_t v;
            std::memcpy(&v, buffer, 2);
            n = v;
        } else if (width == 4) {
            uint32_t v;
            std::memcpy(&v, buffer, 4);
            n = v;
        } else {
            // Used for the two handle items, whose answers are pointers of eight bytes. Any width
            // other than 2 or 4 ends up here.
            std::memcpy(&n, buffer, 8);
        }
        return n;
    }

    // SQLGetInfo as a text, checked for its terminator and the canary after it.
    std::string textAnswer(uint16_t item) {
        // Large enough for the keyword list, the longest text expected. A text may have at most
        // 1022 characters, because the terminator and one canary must follow it.
        unsigned char buffer[1024];
        std::memset(buffer, kCanary, sizeof buffer);
        SQLSMALLINT length = -1;
        EXPECT_EQ(connection->SQLGetInfo(item, buffer, sizeof buffer, &length), SQL_SUCCESS)
            << "item " << item << " " << firstState();
        // Keeps the two checks below inside the buffer: with the largest accepted length, 1022,
        // the canary is read from index 1023, the last byte. A failed call leaves the length at -1
        // and also returns here.
        if (length < 0 || length >= static_cast<SQLSMALLINT>(sizeof buffer - 1))
            return "<bad length>";
        EXPECT_EQ(buffer[length], 0) << "item " << item;
        EXPECT_EQ(buffer[length + 1], kCanary) << "item " << item;
        // Built from the reported length instead of the terminator, so a zero byte inside the text
        // would stay in the result and fail the comparison.
        return std::string(reinterpret_cast<char*>(buffer), length);
    }

    // Declared before the connection because members are destroyed in reverse order, which matches
    // the order in TearDown.
    std::unique_ptr<BaseEnv> env;
    std::unique_ptr<InfoConnection> connection;
};

// A row uses either number or text, by its width, and leaves the other at 0 or nullptr. A row of
// width S needs a real text, since a std::string must not be compared with a null pointer.
struct ItemCase {
    uint16_t item;
    int width;           // 2, 4 or 8 bytes, or S for a string
    uint64_t number;     // numbers
    const char* text;    // strings
};

// All rows run on one connection in its initial state, with no overrides. Expected values of 100
// plus the item, and texts starting with "asked", come from InfoConnection; the others come from a
// table or are computed. SQL_CREATE_VIEW (134) shows the widening: the hook gives 234 as a 16-bit
// value and four bytes must arrive.
TEST_F(InfoTest, EveryItemOfBothTablesIsAnsweredAtItsDeclaredWidth) {
    const ItemCase cases[] = {
        {SQL_MAX_DRIVER_CONNECTIONS, 2, 0, nullptr},
        {SQL_MAX_CONCURRENT_ACTIVITIES, 2, 101, nullptr},
        {SQL_DRIVER_VER, S, 0, "3.01.0000"},
        {SQL_FETCH_DIRECTION, 4, 0x1, nullptr},
        {SQL_ODBC_API_CONFORMANCE, 2, 1, nullptr},
        {SQL_ROW_UPDATES, S, 0, "N"},
        {SQL_ODBC_SAG_CLI_CONFORMANCE, 2, 1, nullptr},
        {SQL_SERVER_NAME, S, 0, "asked 13"},
        {SQL_SEARCH_PATTERN_ESCAPE, S, 0, "\\"},
        {SQL_ODBC_SQL_CONFORMANCE, 2, 0, nullptr},
        {SQL_DATABASE_NAME, S, 0, "asked 16"},
        {SQL_DBMS_NAME, S, 0, "asked 17"},
        {SQL_DBMS_VER, S, 0, "asked 18"},
        {SQL_ACCESSIBLE_TABLES, S, 0, "asked 19"},
        {SQL_ACCESSIBLE_PROCEDURES, S, 0, "asked 20"},
        {SQL_PROCEDURES, S, 0, "Y"},
        {SQL_CONCAT_NULL_BEHAVIOR, 2, 1, nullptr},
        {SQL_CURSOR_COMMIT_BEHAVIOR, 2, 123, nullptr},
        {SQL_CURSOR_ROLLBACK_BEHAVIOR, 2, 124, nullptr},
        {SQL_DATA_SOURCE_READ_ONLY, S, 0, "N"},
        {SQL_DEFAULT_TXN_ISOLATION, 4, 126, nullptr},
        {SQL_EXPRESSIONS_IN_ORDERBY, S, 0, "Y"},
        {SQL_IDENTIFIER_CASE, 2, 128, nullptr},
        {SQL_IDENTIFIER_QUOTE_CHAR, S, 0, "asked 29"},
        {SQL_MAX_COLUMN_NAME_LEN, 2, 130, nullptr},
        {SQL_MAX_CURSOR_NAME_LEN, 2, 18, nullptr},
        {SQL_MAX_OWNER_NAME_LEN, 2, 132, nullptr},
        {SQL_MAX_PROCEDURE_NAME_LEN, 2, 30, nullptr},
        {SQL_MAX_QUALIFIER_NAME_LEN, 2, 134, nullptr},
        {SQL_MAX_TABLE_NAME_LEN, 2, 135, nullptr},
        {SQL_MULT_RESULT_SETS, S, 0, "asked 36"},
        {SQL_MULTIPLE_ACTIVE_TXN, S, 0, "Y"},
        {SQL_OUTER_JOINS, S, 0, "Y"},
        {SQL_OWNER_TERM, S, 0, "asked 39"},
        {SQL_PROCEDURE_TERM, S, 0, "stored procedure"},
        {SQL_QUALIFIER_NAME_SEPARATOR, S, 0, "."},
        {SQL_QUALIFIER_TERM, S, 0, "asked 42"},
        {SQL_SCROLL_CONCURRENCY, 4, 0x9, nullptr},
        {SQL_SCROLL_OPTIONS, 4, 0x1, nullptr},
        {SQL_TABLE_TERM, S, 0, "asked 45"},
        {SQL_TXN_CAPABLE, 2, 146, nullptr},
        {SQL_USER_NAME, S, 0, "asked 47"},
        {SQL_CONVERT_FUNCTIONS, 4, 0x1, nullptr},
        {SQL_NUMERIC_FUNCTIONS, 4, 0x7fffff, nullptr},
        {SQL_STRING_FUNCTIONS, 4, 0x6fedd, nullptr},
        {SQL_SYSTEM_FUNCTIONS, 4, 0x7, nullptr},
        {SQL_TIMEDATE_FUNCTIONS, 4, 0x19dfd, nullptr},
        {SQL_CONVERT_BIGINT, 4, 0x0, nullptr},
        {SQL_CONVERT_BINARY, 4, 0x42d19, nullptr},
        {SQL_CONVERT_BIT, 4, 0x3d79, nullptr},
        {SQL_CONVERT_CHAR, 4, 0x63f7d, nullptr},
        {SQL_CONVERT_DATE, 4, 0x0, nullptr},
        {SQL_CONVERT_DECIMAL, 4, 0x3d7d, nullptr},
        {SQL_CONVERT_DOUBLE, 4, 0x3d7d, nullptr},
        {SQL_CONVERT_FLOAT, 4, 0x317d, nullptr},
        {SQL_CONVERT_INTEGER, 4, 0x3d7d, nullptr},
        {SQL_CONVERT_LONGVARCHAR, 4, 0x101, nullptr},
        {SQL_CONVERT_NUMERIC, 4, 0x0, nullptr},
        {SQL_CONVERT_REAL, 4, 0x317d, nullptr},
        {SQL_CONVERT_SMALLINT, 4, 0x3d7d, nullptr},
        {SQL_CONVERT_TIME, 4, 0x0, nullptr},
        {SQL_CONVERT_TIMESTAMP, 4, 0x20d01, nullptr},
        {SQL_CONVERT_TINYINT, 4, 0x3d7d, nullptr},
        {SQL_CONVERT_VARBINARY, 4, 0x42d19, nullptr},
        {SQL_CONVERT_VARCHAR, 4, 0x63f7d, nullptr},
        {SQL_CONVERT_LONGVARBINARY, 4, 0xc00, nullptr},
        {SQL_TXN_ISOLATION_OPTION, 4, 172, nullptr},
        {SQL_ODBC_SQL_OPT_IEF, S, 0, "Y"},
        {SQL_CORRELATION_NAME, 2, 2, nullptr},
        {SQL_NON_NULLABLE_COLUMNS, 2, 1, nullptr},
        {SQL_DRIVER_ODBC_VER, S, 0, "03.00"},
        {SQL_LOCK_TYPES, 4, 0x0, nullptr},
        {SQL_POSITIONED_STATEMENTS, 4, 0x7, nullptr},
        {SQL_GETDATA_EXTENSIONS, 4, 0x9, nullptr},
        {SQL_BOOKMARK_PERSISTENCE, 4, 0x0, nullptr},
        {SQL_STATIC_SENSITIVITY, 4, 0x0, nullptr},
        {SQL_FILE_USAGE, 2, 0, nullptr},
        {SQL_NULL_COLLATION, 2, 0, nullptr},
        {SQL_ALTER_TABLE, 4, 0x1, nullptr},
        {SQL_COLUMN_ALIAS, S, 0, "Y"},
        {SQL_GROUP_BY, 2, 3, nullptr},
        {SQL_KEYWORDS, S, 0, kKeywords},
        {SQL_ORDER_BY_COLUMNS_IN_SELECT, S, 0, "N"},
        {SQL_OWNER_USAGE, 4, 0x1f, nullptr},
        {SQL_QUALIFIER_USAGE, 4, 0x1, nullptr},
        {SQL_QUOTED_IDENTIFIER_CASE, 2, 3, nullptr},
        {SQL_SPECIAL_CHARACTERS, S, 0, "#@"},
        {SQL_SUBQUERIES, 4, 0x1f, nullptr},
        {SQL_UNION, 4, 0x3, nullptr},
        {SQL_MAX_COLUMNS_IN_GROUP_BY, 2, 16, nullptr},
        {SQL_MAX_COLUMNS_IN_INDEX, 2, 16, nullptr},
        {SQL_MAX_COLUMNS_IN_ORDER_BY, 2, 16, nullptr},
        {SQL_MAX_COLUMNS_IN_SELECT, 2, 0, nullptr},
        {SQL_MAX_COLUMNS_IN_TABLE, 2, 250, nullptr},
        {SQL_MAX_INDEX_SIZE, 4, 0x0, nullptr},
        {SQL_MAX_ROW_SIZE_INCLUDES_LONG, S, 0, "N"},
        {SQL_MAX_ROW_SIZE, 4, 0x7aa, nullptr},
        {SQL_MAX_STATEMENT_LEN, 4, 0x0, nullptr},
        {SQL_MAX_TABLES_IN_SELECT, 2, 0, nullptr},
        {SQL_MAX_CHAR_LITERAL_LEN, 4, 0x0, nullptr},
        {SQL_TIMEDATE_ADD_INTERVALS, 4, 0x0, nullptr},
        {SQL_TIMEDATE_DIFF_INTERVALS, 4, 0x0, nullptr},
        {SQL_NEED_LONG_DATA_LEN, S, 0, "Y"},
        {SQL_MAX_BINARY_LITERAL_LEN, 4, 0x0, nullptr},
        {SQL_LIKE_ESCAPE_CLAUSE, S, 0, "N"},
        {SQL_QUALIFIER_LOCATION, 2, 1, nullptr},
        {SQL_OJ_CAPABILITIES, 4, 215, nullptr},
        {SQL_ACTIVE_ENVIRONMENTS, 2, 0, nullptr},
        {SQL_ALTER_DOMAIN, 4, 0x0, nullptr},
        {SQL_SQL_CONFORMANCE, 4, 0x1, nullptr},
        {SQL_DATETIME_LITERALS, 4, 0x0, nullptr},
        {SQL_BATCH_ROW_COUNT, 4, 0x0, nullptr},
        {SQL_BATCH_SUPPORT, 4, 0x0, nullptr},
        {SQL_CONVERT_WCHAR, 4, 0x0, nullptr},
        {SQL_CONVERT_INTERVAL_DAY_TIME, 4, 0x0, nullptr},
        {SQL_CONVERT_INTERVAL_YEAR_MONTH, 4, 0x0, nullptr},
        {SQL_CONVERT_WLONGVARCHAR, 4, 0x0, nullptr},
        {SQL_CONVERT_WVARCHAR, 4, 0x0, nullptr},
        {SQL_CREATE_ASSERTION, 4, 0x0, nullptr},
        {SQL_CREATE_CHARACTER_SET, 4, 0x0, nullptr},
        {SQL_CREATE_COLLATION, 4, 0x0, nullptr},
        {SQL_CREATE_DOMAIN, 4, 0x0, nullptr},
        {SQL_CREATE_SCHEMA, 4, 0x0, nullptr},
        {SQL_CREATE_TABLE, 4, 0x3e01, nullptr},
        {SQL_CREATE_TRANSLATION, 4, 0x0, nullptr},
        {SQL_CREATE_VIEW, 4, 234, nullptr},
        {SQL_DROP_ASSERTION, 4, 0x0, nullptr},
        {SQL_DROP_CHARACTER_SET, 4, 0x0, nullptr},
        {SQL_DROP_COLLATION, 4, 0x0, nullptr},
        {SQL_DROP_DOMAIN, 4, 0x0, nullptr},
        {SQL_DROP_SCHEMA, 4, 0x0, nullptr},
        {SQL_DROP_TABLE, 4, 0x1, nullptr},
        {SQL_DROP_TRANSLATION, 4, 0x0, nullptr},
        {SQL_DROP_VIEW, 4, 0x1, nullptr},
        {SQL_DYNAMIC_CURSOR_ATTRIBUTES1, 4, 0x0, nullptr},
        {SQL_DYNAMIC_CURSOR_ATTRIBUTES2, 4, 0x0, nullptr},
        {SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, 4, 0x1, nullptr},
        {SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2, 4, 0x880, nullptr},
        {SQL_INDEX_KEYWORDS, 4, 0x3, nullptr},
        {SQL_INFO_SCHEMA_VIEWS, 4, 0x0, nullptr},
        {SQL_KEYSET_CURSOR_ATTRIBUTES1, 4, 0x0, nullptr},
        {SQL_KEYSET_CURSOR_ATTRIBUTES2, 4, 0x0, nullptr},
        {SQL_ODBC_INTERFACE_CONFORMANCE, 4, 0x1, nullptr},
        {SQL_PARAM_ARRAY_ROW_COUNTS, 4, 0x2, nullptr},
        {SQL_PARAM_ARRAY_SELECTS, 4, 0x3, nullptr},
        {SQL_SQL92_DATETIME_FUNCTIONS, 4, 0x0, nullptr},
        {SQL_SQL92_FOREIGN_KEY_DELETE_RULE, 4, 0x0, nullptr},
        {SQL_SQL92_FOREIGN_KEY_UPDATE_RULE, 4, 0x0, nullptr},
        {SQL_SQL92_GRANT, 4, 0x3e01, nullptr},
        {SQL_SQL92_NUMERIC_VALUE_FUNCTIONS, 4, 0x0, nullptr},
        {SQL_SQL92_PREDICATES, 4, 0x0, nullptr},
        {SQL_SQL92_RELATIONAL_JOIN_OPERATORS, 4, 0x0, nullptr},
        {SQL_SQL92_REVOKE, 4, 0x30a0, nullptr},
        {SQL_SQL92_ROW_VALUE_CONSTRUCTOR, 4, 0x0, nullptr},
        {SQL_SQL92_STRING_FUNCTIONS, 4, 0x0, nullptr},
        {SQL_SQL92_VALUE_EXPRESSIONS, 4, 0x0, nullptr},
        {SQL_STANDARD_CLI_CONFORMANCE, 4, 0x3, nullptr},
        {SQL_STATIC_CURSOR_ATTRIBUTES1, 4, 0x0, nullptr},
        {SQL_STATIC_CURSOR_ATTRIBUTES2, 4, 0x0, nullptr},
        {SQL_AGGREGATE_FUNCTIONS, 4, 0x3f, nullptr},
        {SQL_DDL_INDEX, 4, 0x3, nullptr},
        {SQL_INSERT_STATEMENT, 4, 0x7, nullptr},
        {1011, S, 0, kKeywords},
        {1012, S, 0, ""},
        {1013, S, 0, "HOLDLOCK"},
        {1014, S, 0, ""},
        {1015, S, 0, "#_"},
        {1016, S, 0, "$#_0123456789"},
        {1018, S, 0, "#_"},
        {1019, S, 0, "$#_0123456789"},
        {1020, 2, 0, nullptr},
        {1021, 2, 65535, nullptr},
        {1022, 2, 0, nullptr},
        {1023, S, 0, "FOR UPDATE OF"},
        {1024, 2, 1, nullptr},
        {1025, 4, 0x0, nullptr},
        {1026, 2, 2, nullptr},
        {1027, S, 0, ""},
        {SQL_XOPEN_CLI_YEAR, S, 0, "1995"},
        {SQL_CURSOR_SENSITIVITY, 4, 0x1, nullptr},
        {SQL_DESCRIBE_PARAMETER, S, 0, "N"},
        {SQL_COLLATION_SEQ, S, 0, ""},
        {SQL_MAX_IDENTIFIER_LEN, 2, 30, nullptr},
        {SQL_ASYNC_MODE, 4, 10121, nullptr},
        {SQL_MAX_ASYNC_CONCURRENT_STATEMENTS, 4, 10122, nullptr},
        // Items no table holds: computed, or answered by SQLGetInfo alone.
        {SQL_DATA_SOURCE_NAME, S, 0, ""},
        {SQL_DRIVER_NAME, S, 0, "libodsrv32.so"},
        {SQL_POS_OPERATIONS, 4, 0, nullptr},
        {SQL_MAX_USER_NAME_LEN, 2, 132, nullptr}, // as SQL_MAX_OWNER_NAME_LEN
        {SQL_ATTR_DRIVER_THREADING, 2, THREAD_SAFE, nullptr},
        {SQL_CATALOG_NAME, S, 0, "Y"},
        {65002, 2, 0, nullptr}, // SQL_FILE_USAGE
    };
    // The checks are non-fatal, so one wrong item does not hide the rest; the item number in the
    // message tells which row failed.
    for (const ItemCase& c : cases) {
        if (c.width == S)
            EXPECT_EQ(textAnswer(c.item), c.text) << "item " << c.item;
        else
            EXPECT_EQ(numberAnswer(c.item, c.width), c.number) << "item " << c.item;
    }
    // The handles are known only at run time, so they cannot stand in the table above. Each item
    // must return the address of the very object the test holds.
    EXPECT_EQ(numberAnswer(SQL_DRIVER_HDBC, 8), reinterpret_cast<uintptr_t>(connection.get()));
    EXPECT_EQ(numberAnswer(SQL_DRIVER_HENV, 8), reinterpret_cast<uintptr_t>(env.get()));
}

// Walks the table entries directly, without a connection. The kind stored in an entry and the
// width declared for its item are kept separately, and this test is what catches an edit to one
// that forgets the other.
TEST_F(InfoTest, TheTablesAgreeWithTheDeclaredWidths) {
    for (const BaseInfoTable* t : {&vrnInfoTable(), &baseDefaultInfoTable()}) {
        for (uint16_t i = 0; i < t->count; ++i) {
            const BaseInfoEntry& e = t->entries[i];
            BaseInfoWidth w = baseInfoDeclaredWidth(e.item);
            // These three kinds produce texts, whether held directly, as a list or fetched as a
            // driver text; the other kinds are compared as numbers.
            bool text = e.kind == INFO_STRING || e.kind == INFO_STRING_LIST ||
                        e.kind == INFO_DRIVER_TEXT;
            // An asked item has no kind of its own in the table, since its value comes from the
            // driver later, and an unknown width gives nothing to compare with.
            if (e.kind == INFO_ASKED || w == INFO_WIDTH_UNKNOWN)
                continue;
            // Works in both directions: a text kind on a numeric item fails, and so does a numeric
            // kind on a string item.
            EXPECT_EQ(text, w == INFO_WIDTH_STRING) << "item " << e.item;
            // The numeric kinds must also agree in size. An INFO_USHORT entry on a 4-byte item
            // would otherwise pass the check above.
            if (e.kind == INFO_USHORT) {
                EXPECT_EQ(w, INFO_WIDTH_USMALLINT) << "item " << e.item;
            } else if (e.kind == INFO_UINT || e.kind == INFO_BITMASK) {
                EXPECT_EQ(w, INFO_WIDTH_UINTEGER) << "item " << e.item;
            }
        }
    }
}

TEST_F(InfoTest, StringsFollowTheOutputStringRules) {
    // A two-byte buffer, as some applications pass for "Y"/"N" items.
    unsigned char buffer[4];
    std::memset(buffer, kCanary, sizeof buffer);
    SQLSMALLINT length = 0;
    // "03.00" has five characters but the buffer takes one plus the terminator. The call still
    // succeeds, with a warning, and reports the full length 5 so that the application can ask
    // again with enough room.
    EXPECT_EQ(connection->SQLGetInfo(SQL_DRIVER_ODBC_VER, buffer, 2, &length),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(firstState(), "01004");
    EXPECT_EQ(length, 5);
    EXPECT_EQ(buffer[0], '0');
    EXPECT_EQ(buffer[1], 0);
    // Byte 2 is the first one past the stated buffer length, so it must be untouched although the
    // array itself is longer.
    EXPECT_EQ(buffer[2], kCanary);

    std::memset(buffer, kCanary, sizeof buffer);
    // "N" and its terminator fill the two bytes exactly, which must not count as truncation.
    EXPECT_EQ(connection->SQLGetInfo(SQL_DESCRIBE_PARAMETER, buffer, 2, &length), SQL_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer)), "N");
    EXPECT_EQ(buffer[2], kCanary);

    // A null InfoValue: the length alone.
    EXPECT_EQ(connection->SQLGetInfo(SQL_DRIVER_VER, nullptr, 100, &length), SQL_SUCCESS);
    // "3.01.0000" has nine characters. Without a buffer nothing is cut, so the result is plain
    // success and not 01004.
    EXPECT_EQ(length, 9);
    // A number reports its width in the same way, and a buffer length of 0 is accepted for it.
    EXPECT_EQ(connection->SQLGetInfo(SQL_MAX_COLUMNS_IN_TABLE, nullptr, 0, &length), SQL_SUCCESS);
    EXPECT_EQ(length, 2);

    // A negative buffer length is refused for a string item even though a buffer is given.
    EXPECT_EQ(connection->SQLGetInfo(SQL_DRIVER_VER, buffer, -1, &length), SQL_ERROR);
    EXPECT_EQ(firstState(), "HY090");
}

TEST_F(InfoTest, AnItemNoOneKnowsIsNotImplemented) {
    unsigned char buffer[8];
    std::memset(buffer, kCanary, sizeof buffer);
    // Covers SQL_DM_VER, which the ODBC driver manager answers itself, a conversion item that
    // neither table answers, and a number that is no item at all.
    for (uint16_t item : {uint16_t(SQL_DM_VER), uint16_t(SQL_CONVERT_GUID), uint16_t(5000)}) {
        // The null length pointer shows that it is optional also on the error path.
        EXPECT_EQ(connection->SQLGetInfo(item, buffer, sizeof buffer, nullptr), SQL_ERROR);
        EXPECT_EQ(firstState(), "HYC00") << "item " << item;
    }
    // The buffer was filled once, before the loop, so a write to its first byte by one of the
    // three calls would show here.
    EXPECT_EQ(buffer[0], kCanary);
}

// A case of the computed items: the connection's state, and what one item
// answers then (as SQLGetInfo returns it).
struct StateCase {
    // Shown with a failure through SCOPED_TRACE. Several rows share a name, so the item number is
    // needed as well to identify one.
    const char* what;
    // Runs on a freshly built connection, before the item is read.
    std::function<void(InfoConnection&)> setup;
    uint16_t item;
    int width;
    uint64_t number;
    const char* text;
};

// Each row gets a new connection, so flags, workarounds and overrides of one row cannot reach the
// next. Rows that share a setup check that related items change together: with no procedure names,
// for example, SQL_PROCEDURES becomes "N" and SQL_PROCEDURE_TERM becomes empty.
TEST_F(InfoTest, ComputedItemsFollowTheConnectionsState) {
    // With this workaround bit the qualifier items must agree with each other: length, usage and
    // location 0, separator and term empty, and SQL_CATALOG_NAME "N".
    auto noQualifiers = [](InfoConnection& c) { c.workArounds = 0x2; };
    // The flag sends items to the hook that the table would otherwise answer, as SQL_ROW_UPDATES
    // shows by changing from "N" to "asked 11". Without it the override of
    // SQL_MAX_PROCEDURE_NAME_LEN would not be seen, and the table's 30 would stand. The inner
    // lambda captures by value because it runs after this one has returned.
    auto allAsked = [](uint16_t item, uint32_t n) {
        return [item, n](InfoConnection& c) {
            c.connectionFlags |= BaseConnection::ALL_INFO_ASKED;
            c.answerNumber(item, n);
        };
    };
    // Sets the capability word of static cursors. The emulated bits must come out as the ordinary
    // ODBC ones: 0x400000 | 0x10000 is expected back as SQL_CA1_BOOKMARK | SQL_CA1_POS_UPDATE.
    auto staticWord = [](uint32_t word) {
        return [word](InfoConnection& c) { c.cursorCapabilities[SQL_CURSOR_STATIC] = word; };
    };
    const StateCase cases[] = {
        {"no qualifiers", noQualifiers, SQL_MAX_QUALIFIER_NAME_LEN, 2, 0, nullptr},
        {"no qualifiers", noQualifiers, SQL_QUALIFIER_NAME_SEPARATOR, S, 0, ""},
        {"no qualifiers", noQualifiers, SQL_QUALIFIER_TERM, S, 0, ""},
        {"no qualifiers", noQualifiers, SQL_QUALIFIER_USAGE, 4, 0, nullptr},
        {"no qualifiers", noQualifiers, SQL_QUALIFIER_LOCATION, 2, 0, nullptr},
        {"no qualifiers", noQualifiers, SQL_CATALOG_NAME, S, 0, "N"},
        {"no qualifiers, database hidden",
         [](InfoConnection& c) { c.workArounds = 0x2 | 0x800000; }, SQL_DATABASE_NAME, S, 0, ""},
        {"long qualifiers",
         [](InfoConnection& c) { c.connectionFlags |= BaseConnection::USE_LONG_QUALIFIERS; },
         SQL_MAX_QUALIFIER_NAME_LEN, 2, 249, nullptr},
        {"no procedures", allAsked(SQL_MAX_PROCEDURE_NAME_LEN, 0), SQL_PROCEDURES, S, 0, "N"},
        {"no procedures", allAsked(SQL_MAX_PROCEDURE_NAME_LEN, 0), SQL_ACCESSIBLE_PROCEDURES, S,
         0, "N"},
        {"no procedures", allAsked(SQL_MAX_PROCEDURE_NAME_LEN, 0), SQL_PROCEDURE_TERM, S, 0, ""},
        {"no owners", allAsked(SQL_MAX_OWNER_NAME_LEN, 0), SQL_OWNER_TERM, S, 0, ""},
        {"no owners", allAsked(SQL_MAX_OWNER_NAME_LEN, 0), SQL_OWNER_USAGE, 4, 0, nullptr},
        {"every item asked", allAsked(SQL_MAX_OWNER_NAME_LEN, 0), SQL_ROW_UPDATES, S, 0,
         "asked 11"},
        {"quoting off",
         [](InfoConnection& c) { c.answerText(SQL_IDENTIFIER_QUOTE_CHAR, " "); },
         SQL_QUOTED_IDENTIFIER_CASE, 2, 0, nullptr},
        {"back-quotes", [](InfoConnection& c) { c.workArounds2 = 0x1; },
         SQL_IDENTIFIER_QUOTE_CHAR, S, 0, "`"},
        {"no outer joins",
         [](InfoConnection& c) {
             // The flag is needed because the table answers "Y" for SQL_OUTER_JOINS. The hook
             // would give 215 for SQL_OJ_CAPABILITIES itself, so the expected 0 shows that the "N"
             // takes precedence.
             c.connectionFlags |= BaseConnection::ALL_INFO_ASKED;
             c.answerText(SQL_OUTER_JOINS, "N");
         },
         SQL_OJ_CAPABILITIES, 4, 0, nullptr},
        {"lock capability", [](InfoConnection& c) { c.connectionFlags |= 0x8000; },
         SQL_SCROLL_CONCURRENCY, 4, SQL_SCCO_READ_ONLY | SQL_SCCO_LOCK, nullptr},
        {"connections shown as 1, then hidden", [](InfoConnection& c) { c.workArounds = 0x100; },
         SQL_MAX_DRIVER_CONNECTIONS, 2, 0, nullptr},
        {"closed, not deleted",
         [](InfoConnection& c) {
             // SQL_CURSOR_COMMIT_BEHAVIOR is asked for anyway, so the override works without
             // ALL_INFO_ASKED. The workaround bit then turns the driver's SQL_CB_DELETE into
             // SQL_CB_CLOSE.
             c.workArounds = 0x1;
             c.answerNumber(SQL_CURSOR_COMMIT_BEHAVIOR, SQL_CB_DELETE);
         },
         SQL_CURSOR_COMMIT_BEHAVIOR, 2, SQL_CB_CLOSE, nullptr},
        {"thread mode", [](InfoConnection& c) { c.threadMode = THREAD_PER_DRIVER; },
         SQL_ATTR_DRIVER_THREADING, 2, THREAD_PER_DRIVER, nullptr},
        {"database from the connection",
         [](InfoConnection& c) {
             // The hook's answer has to be taken away first, or "asked 16" would win over the name
             // stored in the connection. A failed ASSERT_EQ here leaves only the lambda, so the
             // row is still read afterwards.
             c.answerMissing(SQL_DATABASE_NAME);
             ASSERT_EQ(c.databaseName.initialize("pubs2"), NX_OK);
         },
         SQL_DATABASE_NAME, S, 0, "pubs2"},
        {"user from the connection",
         [](InfoConnection& c) {
             // Works as for the database name: userId is used once the hook has no answer.
             c.answerMissing(SQL_USER_NAME);
             ASSERT_EQ(c.userId.initialize("sa"), NX_OK);
         },
         SQL_USER_NAME, S, 0, "sa"},
        {"data source", [](InfoConnection& c) { ASSERT_EQ(c.dataSourceName.initialize("pubs"), NX_OK); },
         SQL_DATA_SOURCE_NAME, S, 0, "pubs"},
        // Static cursors with emulated bookmarks and updates, native lock
        // no-change and exclusive locks.
        {"static cursors", staticWord(0x400000 | 0x10000 | 0x20 | SQL_CA1_LOCK_EXCLUSIVE),
         SQL_FETCH_DIRECTION, 4, SQL_FD_FETCH_NEXT | SQL_FD_FETCH_BOOKMARK, nullptr},
        {"static cursors", staticWord(0x400000), SQL_BOOKMARK_PERSISTENCE, 4, 0x50, nullptr},
        {"static cursors", staticWord(0x400000 | 0x10000), SQL_STATIC_CURSOR_ATTRIBUTES1, 4,
         SQL_CA1_POS_UPDATE | SQL_CA1_BOOKMARK, nullptr},
        {"static cursors", staticWord(0x20 | SQL_CA1_LOCK_EXCLUSIVE), SQL_LOCK_TYPES, 4,
         SQL_LCK_NO_CHANGE | SQL_LCK_EXCLUSIVE, nullptr},
        {"static cursors", staticWord(0x10000 | 0x8), SQL_POS_OPERATIONS, 4,
         SQL_POS_UPDATE | SQL_POS_POSITION, nullptr},
        {"forward-only bulk adds",
         [](InfoConnection& c) { c.cursorCapabilities[SQL_CURSOR_FORWARD_ONLY] = 0x100000; },
         SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, 4, SQL_CA1_NEXT | SQL_CA1_BULK_ADD, nullptr},
        {"forward-only bulk adds",
         [](InfoConnection& c) { c.cursorCapabilities[SQL_CURSOR_FORWARD_ONLY] = 0x100000; },
         SQL_POS_OPERATIONS, 4, SQL_POS_ADD, nullptr},
    };
    for (const StateCase& c : cases) {
        // Adds the state's name to failures raised inside the setup and the answer helpers, which
        // do not know the row.
        SCOPED_TRACE(c.what);
        // The replacement is built before the old connection is destroyed, so two connections
        // exist on the environment for a moment.
        connection = std::make_unique<InfoConnection>(env.get());
        c.setup(*connection);
        if (c.width == S)
            EXPECT_EQ(textAnswer(c.item), c.text) << "item " << c.item;
        else
            EXPECT_EQ(numberAnswer(c.item, c.width), c.number) << "item " << c.item;
    }
}

TEST_F(InfoTest, GetInfoSeesTheSharedConnectionCount) {
    // The framework's own lookup reports the one connection a shared
    // connection stands for, which the application does not see.
    connection->workArounds = 0x100;
    // Lives to the end of the test and so covers both getInfo calls, which bypass SQLGetInfo.
    testdriver::ErrorScope scope(connection.get());
    BaseInfoValue v;
    // With the same workaround, SQLGetInfo answers 0 for this item, as the computed cases check.
    // Hiding the count is therefore a step of SQLGetInfo and must not move into getInfo.
    ASSERT_EQ(connection->getInfo(SQL_MAX_DRIVER_CONNECTIONS, v), NX_OK);
    EXPECT_EQ(v.number, 1u);
    // A private item keeps its own value inside; SQLGetInfo answers the
    // keyword list for it.
    ASSERT_EQ(connection->getInfo(1011, v), NX_OK);
    // Uses the stored length and does not rely on a terminator.
    EXPECT_EQ(std::string(v.text.text, v.text.length), "");
}

TEST_F(InfoTest, GetFunctionsAnswersInEachForm) {
    // The ODBC 2 form fills 100 elements, one per function id. The other four stay as canaries.
    SQLUSMALLINT flags[104];
    // 0xCCCC is neither SQL_TRUE nor SQL_FALSE, so an element that was skipped cannot pass as an
    // answer.
    std::fill(std::begin(flags), std::end(flags), 0xCCCC);
    ASSERT_EQ(connection->SQLGetFunctions(SQL_API_ALL_FUNCTIONS, flags), SQL_SUCCESS);
    EXPECT_EQ(flags[SQL_API_SQLGETINFO], SQL_TRUE);
    EXPECT_EQ(flags[SQL_API_SQLDESCRIBEPARAM], SQL_TRUE);
    EXPECT_EQ(flags[30], SQL_FALSE); // no function has this id
    EXPECT_EQ(flags[100], 0xCCCC);

    // The ODBC 3 form is a bitmap with 16 ids to a word: SQL_API_SQLGETINFO (45) is bit 13 of word
    // 2. Two more words catch a write past the end.
    SQLUSMALLINT words[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE + 2];
    std::fill(std::begin(words), std::end(words), 0xCCCC);
    ASSERT_EQ(connection->SQLGetFunctions(SQL_API_ODBC3_ALL_FUNCTIONS, words), SQL_SUCCESS);
    EXPECT_TRUE(SQL_FUNC_EXISTS(words, SQL_API_SQLFETCHSCROLL));
    EXPECT_TRUE(SQL_FUNC_EXISTS(words, SQL_API_SQLGETINFO));
    // This id selects the bitmap form and is not itself a function, so its bit stays clear.
    EXPECT_FALSE(SQL_FUNC_EXISTS(words, SQL_API_ODBC3_ALL_FUNCTIONS));
    EXPECT_FALSE(SQL_FUNC_EXISTS(words, 1013));
    EXPECT_EQ(words[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE], 0xCCCC);

    SQLUSMALLINT one = 0xCCCC;
    ASSERT_EQ(connection->SQLGetFunctions(SQL_API_SQLEXTENDEDFETCH, &one), SQL_SUCCESS);
    EXPECT_EQ(one, SQL_TRUE);
    // Set between two calls on the same connection, so the answer has to be worked out per call.
    // The workaround must withdraw SQLExtendedFetch in the single form and in the bitmap alike.
    connection->workArounds = 0x400;
    ASSERT_EQ(connection->SQLGetFunctions(SQL_API_SQLEXTENDEDFETCH, &one), SQL_SUCCESS);
    EXPECT_EQ(one, SQL_FALSE);
    ASSERT_EQ(connection->SQLGetFunctions(SQL_API_ODBC3_ALL_FUNCTIONS, words), SQL_SUCCESS);
    EXPECT_FALSE(SQL_FUNC_EXISTS(words, SQL_API_SQLEXTENDEDFETCH));
}

// Refused requests must leave the output as it was, which the two comparisons of `one` with 0xCCCC
// check.
TEST_F(InfoTest, GetFunctionsRefusesWhatItCannotAnswer) {
    SQLUSMALLINT one = 0xCCCC;
    EXPECT_EQ(connection->SQLGetFunctions(SQL_API_SQLGETINFO, nullptr), SQL_ERROR);
    EXPECT_EQ(firstState(), "HY009");
    // An id outside the valid range is an error, unlike an unused id inside it, which is answered
    // with SQL_FALSE.
    EXPECT_EQ(connection->SQLGetFunctions(4000, &one), SQL_ERROR);
    EXPECT_EQ(firstState(), "HY095");
    EXPECT_EQ(one, 0xCCCC);

    connection->failFunctionHook = true;
    EXPECT_EQ(connection->SQLGetFunctions(SQL_API_SQLCONNECT, &one), SQL_ERROR);
    // The bitmap form meets the failing id on its way through the functions. It has to give up
    // without handing over a partial bitmap, so not even the first word may change.
    EXPECT_EQ(connection->SQLGetFunctions(SQL_API_ODBC3_ALL_FUNCTIONS, &one), SQL_ERROR);
    EXPECT_EQ(firstState(), "HY000");
    EXPECT_EQ(one, 0xCCCC);
}

} // namespace
