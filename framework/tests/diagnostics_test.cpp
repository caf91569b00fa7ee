/*
 * Checks the diagnostics of an ODBC driver: the SQLSTATE and message tables, the translation of
 * states for ODBC 2 callers, and the error list that SQLGetDiagRec and SQLGetDiagField read. The
 * add functions take no list argument; what they add lands in the list of the ErrorScope alive in
 * the test, which is then read back through scope.list. Records store a number, a state and
 * arguments, while prefixes and server names are joined in at reading time, so some tests change
 * the connection between two reads. Records keep their arrival order until resort() is called.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/tests/testdriver.h"
#include "platform/win/scripteddialogs.h"

namespace {

using testdriver::ErrorScope;
using testdriver::TestConnection;

// Gives each test a fresh environment with one connection built on it. If create() returns null,
// the ASSERT leaves SetUp before the connection exists and the test body is skipped. TearDown
// still runs, and its deletes then meet null pointers, which is harmless.
class Diagnostics : public ::testing::Test {
  protected:
    void SetUp() override {
        testdriver::registerTexts();
        env = BaseEnv::create(ODBC_DRIVER_SERVER);
        ASSERT_NE(env, nullptr);
        connection = new TestConnection(env);
    }
    void TearDown() override {
        // The connection was constructed from env, so it goes first and never outlives it.
        delete connection;
        delete env;
    }
    BaseEnv* env = nullptr;
    TestConnection* connection = nullptr;
};

// Start of the composed texts when the list has a connection. It is 31 characters long, a number
// that the buffer sizes and the window test below depend on.
const std::string kPrefix = "[Kelvane][ODBC Kestrion driver]";

TEST(SqlStateTable, EveryEntryHasAStateAndAText) {
    for (uint16_t n = 1; n <= SQLSTATE_LAST; ++n) {
        // ASSERT rather than EXPECT, because strlen on the next line would crash on a null state.
        ASSERT_NE(baseSqlStateText(n), nullptr) << n;
        EXPECT_EQ(std::strlen(baseSqlStateText(n)), 5u) << n;
        EXPECT_GT(std::strlen(baseSqlStateMessage(n)), 0u) << n;
    }
    EXPECT_EQ(baseSqlStateText(0), nullptr);
    // 117 is the highest number with a state. A state added behind it needs this line moved along
    // with SQLSTATE_LAST.
    EXPECT_EQ(baseSqlStateText(118), nullptr);
    EXPECT_STREQ(baseSqlStateText(1), "00000");
    EXPECT_STREQ(baseSqlStateText(44), "24000");
    EXPECT_STREQ(baseSqlStateMessage(44), "Invalid cursor state.");
    EXPECT_STREQ(baseSqlStateText(102), "HYC00");
    EXPECT_STREQ(baseSqlStateText(117), "01001");
    EXPECT_STREQ(baseSqlStateMessage(117), "Cursor operation conflict.");
    // The table returns the raw text: leading blanks and the %n1 placeholder come back as they
    // are. Placeholders are filled only when a value is sent to a record with <<.
    EXPECT_STREQ(baseMessageText(6044), "  Error in parameter %n1.");
    EXPECT_STREQ(baseMessageText(6081),
                 "This operation may have failed due to column aliasing on the select statement.");
    EXPECT_STREQ(baseMessageText(6060), ""); // numbers not listed have no text
}

// In these cases the function id matters for 07009 alone: column functions turn it into S1002,
// parameter functions into S1093, and SQLExecute leaves it as it is. States without an ODBC 2
// counterpart, such as 08S01 or 23000, must pass through unchanged.
TEST(SqlStateTable, TranslatesOdbc3StatesToOdbc2) {
    struct Case {
        const char* from;
        uint16_t functionId;
        const char* to;
    } cases[] = {
        {"01S07", 11, "01004"},
        {"42000", 11, "37000"},
        {"07002", 11, "S1002"},
        {"07005", 11, "24000"},
        {"07008", 11, "S1000"},
        {"07009", SQL_API_SQLBINDCOL, "S1002"},
        {"07009", SQL_API_SQLCOLATTRIBUTE, "S1002"},
        {"07009", SQL_API_SQLFETCH, "S1002"},
        {"07009", SQL_API_SQLGETDATA, "S1002"},
        {"07009", SQL_API_SQLFETCHSCROLL, "S1002"},
        {"07009", SQL_API_SQLDESCRIBEPARAM, "S1093"},
        {"07009", SQL_API_SQLBINDPARAMETER, "S1093"},
        {"07009", SQL_API_SQLEXECUTE, "07009"},
        {"22007", 11, "22008"},
        {"22018", 11, "22005"},
        {"HY007", 11, "S1010"},
        {"HY020", 11, "S1011"},
        {"HY018", 11, "70100"},
        {"HY024", 11, "S1009"},
        {"HY000", 11, "S1000"},
        {"HY090", 11, "S1090"},
        {"HYC00", 11, "S1C00"},
        {"HYT00", 11, "S1T00"},
        {"42S02", 11, "S0002"},
        {"42S22", 11, "S0022"},
        {"24000", 11, "24000"},
        {"08S01", 11, "08S01"},
        {"IM001", 11, "IM001"},
        {"01004", 11, "01004"},
        {"23000", 11, "23000"},
    };
    for (const Case& c : cases) {
        // The translation overwrites the state in place, so it needs a writable copy of the
        // literal. Six bytes hold the five characters and the terminator.
        char state[6];
        std::memcpy(state, c.from, 6);
        baseTranslate3To2(state, c.functionId);
        EXPECT_STREQ(state, c.to) << c.from << " in " << c.functionId;
    }
}

// Records without a row come before those with one, whatever their rank, so 24000 for row 3 ends
// up last although it arrived first. Among the rowless ones rank decides: 08S01, 01S01, the HY
// states, IM001, then 01004. HY000 and HY010 share a rank and therefore stay in the order they
// were added.
TEST_F(Diagnostics, RecordsComeInRowThenRankOrderKeepingArrival) {
    ErrorScope scope(connection);
    int32_t row = 2;
    // The list keeps a pointer and reads it when a record is added, storing the value plus one: 2
    // becomes row 3. Clearing the pointer afterwards does not alter records already added.
    scope.list.rowNumberSource = &row;
    addOdbcError(SQLSTATE_24000); // row 3
    scope.list.rowNumberSource = nullptr;
    addOdbcWarning(SQLSTATE_01004);     // no row
    addOdbcError(27);                   // 08S01, no row
    addOdbcError(104);                  // IM001
    addOdbcError(SQLSTATE_HY000, 6070); // error class, arrives before the next
    addOdbcError(SQLSTATE_HY010);
    addOdbcWarning(SQLSTATE_01S01);
    // Sorting is a separate step. Other tests read without it and count on arrival order, for
    // example where a record with row 5 stays ahead of one without a row.
    scope.list.resort();
    std::vector<std::string> order;
    for (uint32_t n = 1; n <= scope.list.recordCount(); ++n)
        order.push_back(scope.state(n));
    EXPECT_EQ(order, (std::vector<std::string>{"08S01", "01S01", "HY000", "HY010", "IM001", "01004",
                                               "24000"}));
    // Positions count from 1 here, as the record numbers of SQLGetDiagField do, so 7 is the last
    // of the seven records.
    auto* last = static_cast<BaseError*>(scope.list.getErrorAtPos(7));
    EXPECT_EQ(last->rowNumber, 3);
    SQLLEN rowNumber = 0;
    EXPECT_EQ(scope.list.SQLGetDiagField(7, SQL_DIAG_ROW_NUMBER, &rowNumber, 0, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(rowNumber, 3);
}

TEST_F(Diagnostics, DiagRecReadsStateNativeAndMessageWithEveryBufferSize) {
    ErrorScope scope(connection);
    addOdbcError(SQLSTATE_24000);
    const std::string full = kPrefix + "Invalid cursor state.";
    const int L = static_cast<int>(full.size());
    // Record 0 is an error for SQLGetDiagRec, as it has no header to return, while a number past
    // the end gives SQL_NO_DATA, which is how callers notice the end of the list.
    EXPECT_EQ(scope.list.SQLGetDiagRec(0, nullptr, nullptr, nullptr, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(scope.list.SQLGetDiagRec(2, nullptr, nullptr, nullptr, 0, nullptr), SQL_NO_DATA);
    // The sizes surround each boundary. The message has 31 + 21 = 52 characters, so a buffer of 52
    // lacks room for the terminator and truncates, while 53 takes it whole.
    for (int b : {0, 1, 5, 6, L, L + 1}) {
        SQLCHAR state[6] = {};
        SQLINTEGER native = 99;
        char text[128];
        // The filler makes stray writes visible: a byte that should not have been touched must
        // still be '#'.
        std::memset(text, '#', sizeof text);
        SQLSMALLINT length = 0;
        SQLRETURN rc = scope.list.SQLGetDiagRec(1, state, &native, reinterpret_cast<SQLCHAR*>(text),
                                                static_cast<SQLSMALLINT>(b), &length);
        EXPECT_EQ(rc, b > L ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO) << b;
        EXPECT_STREQ(reinterpret_cast<char*>(state), "24000");
        EXPECT_EQ(native, 0);
        // The full length is reported even when the text was cut, so a caller can size a second
        // attempt from it.
        EXPECT_EQ(length, L);
        // One byte goes to the terminator. With b = 6, five characters are kept, text[5] is the
        // null and text[6] is still '#'. With b = 0 nothing is written, not even the terminator.
        int kept = b > 0 ? std::min(b - 1, L) : 0;
        EXPECT_EQ(std::string(text, kept), full.substr(0, kept)) << b;
        EXPECT_EQ(text[kept], b > 0 ? '\0' : '#') << b;
        EXPECT_EQ(text[kept + 1], '#') << b;
    }
    SQLSMALLINT length = 0;
    // Without a text buffer nothing can be truncated, so the result is plain SQL_SUCCESS although
    // 10 is less than the message length.
    EXPECT_EQ(scope.list.SQLGetDiagRec(1, nullptr, nullptr, nullptr, 10, &length), SQL_SUCCESS);
    EXPECT_EQ(length, L);
    char text[8] = "keep";
    // A negative buffer length is refused before the text is touched.
    EXPECT_EQ(scope.list.SQLGetDiagRec(1, nullptr, nullptr, reinterpret_cast<SQLCHAR*>(text), -1,
                                       &length),
              SQL_ERROR);
    EXPECT_STREQ(text, "keep");
}

// The server bracket appears only for addNativeError with a nonzero native code. Code 0 drops it,
// and so do the resource texts, even though those report their number as the native code.
TEST_F(Diagnostics, ComposesPrefixesAndServerBrackets) {
    ErrorScope scope(connection);
    addNativeError(SQLSTATE_42000, 207, "Invalid column name 'x'.");
    addNativeError(SQLSTATE_42000, 0, "No native code.");
    addNativeResourceError(1201) << "sa";
    addOdbcError(SQLSTATE_HY000, 6008) << 3u;
    addMessageError(6013);
    auto message = [&](int n) {
        char text[256];
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        scope.list.SQLGetDiagRec(static_cast<SQLSMALLINT>(n), nullptr, &native,
                                 reinterpret_cast<SQLCHAR*>(text), sizeof text, &length);
        return std::to_string(native) + " " + text;
    };
    EXPECT_EQ(message(1),
              "207 " + kPrefix + "[Kestrion]Invalid column name 'x'."); // no DBMS name yet
    // Set after the records were added, yet message(1) changes from [Kestrion] to [KestrionDB]:
    // the bracket is composed on each read and not stored in the record.
    connection->dbmsName.initialize("KestrionDB");
    EXPECT_EQ(message(1), "207 " + kPrefix + "[KestrionDB]Invalid column name 'x'.");
    EXPECT_EQ(message(2), "0 " + kPrefix + "No native code.");
    EXPECT_EQ(message(3), "1201 " + kPrefix + "Login failed for sa.");
    EXPECT_EQ(scope.state(3), "HY000");
    EXPECT_EQ(message(4), "0 " + kPrefix + "Data truncated, column 3.");
    // No native code and no SQLSTATE: the message number stands in.
    EXPECT_EQ(message(5),
              "6013 " + kPrefix + "Insufficient information to connect to the data source.");
    // Records added without a state get a default one: HY000 for errors, and 01000 for the warning
    // below.
    EXPECT_EQ(scope.state(5), "HY000");
    addNativeResourceWarning(3800);
    EXPECT_EQ(scope.state(6), "01000");
    EXPECT_EQ(message(6), "3800 " + kPrefix + "Server text 3800.");
}

// Without a connection the driver name in the prefix stays blank, and the connection and server
// name fields are empty strings instead of errors.
TEST_F(Diagnostics, AnEnvironmentListFindsDriverTextsWithoutAConnection) {
    ErrorScope scope; // no owning connection
    addOdbcError(SQLSTATE_HY000, 1201) << "u1";
    addOdbcError(SQLSTATE_HY000, 9999); // no text at all
    char text[128];
    SQLSMALLINT length = -5;
    ASSERT_EQ(scope.list.SQLGetDiagRec(1, nullptr, nullptr, reinterpret_cast<SQLCHAR*>(text),
                                       sizeof text, &length),
              SQL_SUCCESS);
    EXPECT_STREQ(text, "[Kelvane][ODBC ]Login failed for u1.");
    ASSERT_EQ(scope.list.SQLGetDiagRec(2, nullptr, nullptr, reinterpret_cast<SQLCHAR*>(text),
                                       sizeof text, &length),
              SQL_SUCCESS);
    // A record without any text yields no prefix either. The buffer still held the first message,
    // so this also shows that the terminator is written.
    EXPECT_STREQ(text, "");
    EXPECT_EQ(length, 0);
    char name[32];
    ASSERT_EQ(scope.list.SQLGetDiagField(1, SQL_DIAG_CONNECTION_NAME, name, sizeof name, &length),
              SQL_SUCCESS);
    EXPECT_STREQ(name, "");
    ASSERT_EQ(scope.list.SQLGetDiagField(1, SQL_DIAG_SERVER_NAME, name, sizeof name, &length),
              SQL_SUCCESS);
    EXPECT_STREQ(name, "");
}

// Reads a string field with buffers of 0, 1, 5, 6, its length and length + 1.
void expectStringField(const BaseErrorList& list, SQLSMALLINT record, SQLSMALLINT field,
                       const std::string& value, bool odbc2 = false) {
    // The buffer below has 160 bytes and is inspected up to index L + 1, so expected values may
    // have at most 158 characters.
    const int L = static_cast<int>(value.size());
    for (int b : {0, 1, 5, 6, L, L + 1}) {
        char buffer[160];
        std::memset(buffer, '#', sizeof buffer);
        SQLSMALLINT length = -7;
        SQLRETURN rc = list.SQLGetDiagField(record, field, buffer, static_cast<SQLSMALLINT>(b),
                                            &length, odbc2);
        EXPECT_EQ(rc, L < b ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO) << field << " buffer " << b;
        EXPECT_EQ(length, L) << field;
        int kept = b > 0 ? std::min(b - 1, L) : 0;
        EXPECT_EQ(std::string(buffer, kept), value.substr(0, kept)) << field << " buffer " << b;
        EXPECT_EQ(buffer[kept], b > 0 ? '\0' : '#') << field << " buffer " << b;
        // Looks at the first byte behind the size that was passed in. For b = 0 that would be
        // index 0, which the line above has covered, so index 1 is taken.
        EXPECT_EQ(buffer[std::max(b, kept + 1)], '#') << field << " buffer " << b;
    }
}

// Reads an integer field and proves its width. T must be the exact type ODBC defines for the field
// and fit into 16 bytes: a wider write disturbs the 0x7f filler, and a narrower one leaves filler
// inside the value. The buffer length is passed as 0 because integer fields ignore it.
template <typename T>
T readInteger(const BaseErrorList& list, SQLSMALLINT record, SQLSMALLINT field) {
    unsigned char raw[16];
    std::memset(raw, 0x7f, sizeof raw);
    EXPECT_EQ(list.SQLGetDiagField(record, field, raw, 0, nullptr), SQL_SUCCESS) << field;
    for (size_t i = sizeof(T); i < sizeof raw; ++i)
        EXPECT_EQ(raw[i], 0x7f) << field << ": wrote more than " << sizeof(T) << " bytes";
    T value;
    std::memcpy(&value, raw, sizeof value);
    return value;
}

TEST_F(Diagnostics, DiagFieldAnswersEveryHeaderAndRecordField) {
    ErrorScope scope(connection);
    connection->dataSourceName.initialize("kestrion_dsn");
    // The two sources are treated differently: row 4 is reported as 5, column 2 stays 2.
    int32_t row = 4, column = 2;
    scope.list.rowNumberSource = &row;
    scope.list.columnNumberSource = &column;
    addNativeError(SQLSTATE_42000, 2812, "Stored procedure 'p' not found.");
    scope.list.rowNumberSource = scope.list.columnNumberSource = nullptr;
    addOdbcError(105); // IM002
    // Larger than 32 bits can hold, so a row count cut down to SQLINTEGER would fail the check
    // below.
    scope.list.rowCount = 5000000000LL;
    scope.list.cursorRowCount = -1;
    scope.list.setDynamicFunction(9, 0, false, false);

    EXPECT_EQ(readInteger<SQLINTEGER>(scope.list, 0, SQL_DIAG_NUMBER), 2);
    EXPECT_EQ(readInteger<SQLLEN>(scope.list, 0, SQL_DIAG_ROW_COUNT), 5000000000LL);
    EXPECT_EQ(readInteger<SQLLEN>(scope.list, 0, SQL_DIAG_CURSOR_ROW_COUNT), -1);
    EXPECT_EQ(readInteger<SQLINTEGER>(scope.list, 0, SQL_DIAG_DYNAMIC_FUNCTION_CODE), 82);
    expectStringField(scope.list, 0, SQL_DIAG_DYNAMIC_FUNCTION, "UPDATE WHERE");
    SQLINTEGER ignored;
    // Header and record fields do not mix: a state asked of record 0 is an error, as is the cursor
    // row count asked of record 1 further down. A record number out of range, -1 or 3 here, gives
    // SQL_NO_DATA instead.
    EXPECT_EQ(scope.list.SQLGetDiagField(0, SQL_DIAG_RETURNCODE, &ignored, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(scope.list.SQLGetDiagField(0, SQL_DIAG_SQLSTATE, &ignored, 4, nullptr), SQL_ERROR);
    EXPECT_EQ(scope.list.SQLGetDiagField(-1, SQL_DIAG_NUMBER, &ignored, 0, nullptr), SQL_NO_DATA);
    EXPECT_EQ(scope.list.SQLGetDiagField(3, SQL_DIAG_NATIVE, &ignored, 0, nullptr), SQL_NO_DATA);

    expectStringField(scope.list, 1, SQL_DIAG_SQLSTATE, "42000");
    expectStringField(scope.list, 1, SQL_DIAG_SQLSTATE, "37000", true);
    expectStringField(scope.list, 1, SQL_DIAG_CLASS_ORIGIN, "ISO 9075");
    expectStringField(scope.list, 2, SQL_DIAG_CLASS_ORIGIN, "ODBC 3.0");
    expectStringField(scope.list, 1, SQL_DIAG_SUBCLASS_ORIGIN, "ISO 9075");
    expectStringField(scope.list, 1, SQL_DIAG_MESSAGE_TEXT,
                      kPrefix + "[Kestrion]Stored procedure 'p' not found.");
    expectStringField(scope.list, 1, SQL_DIAG_CONNECTION_NAME, "Kelvane ODBC Kestrion driver");
    expectStringField(scope.list, 1, SQL_DIAG_SERVER_NAME, "kestrion_dsn");
    EXPECT_EQ(readInteger<SQLINTEGER>(scope.list, 1, SQL_DIAG_NATIVE), 2812);
    EXPECT_EQ(readInteger<SQLLEN>(scope.list, 1, SQL_DIAG_ROW_NUMBER), 5);
    EXPECT_EQ(readInteger<SQLINTEGER>(scope.list, 1, SQL_DIAG_COLUMN_NUMBER), 2);
    // -1 is what a record added without a row source reports.
    EXPECT_EQ(readInteger<SQLLEN>(scope.list, 2, SQL_DIAG_ROW_NUMBER), -1);
    EXPECT_EQ(scope.list.SQLGetDiagField(1, SQL_DIAG_CURSOR_ROW_COUNT, &ignored, 0, nullptr),
              SQL_ERROR);

    // The origin depends on the environment at the time of reading, so the same IM002 record now
    // answers "ODBC 2.0". An empty data source name likewise turns into "default" on the next
    // read.
    env->flags |= BaseEnv::ODBC2;
    expectStringField(scope.list, 2, SQL_DIAG_CLASS_ORIGIN, "ODBC 2.0");
    connection->dataSourceName.initialize("");
    expectStringField(scope.list, 1, SQL_DIAG_SERVER_NAME, "default");
}

TEST_F(Diagnostics, Odbc2StateIsCopiedOutWithinTheBuffer) {
    ErrorScope scope(connection);
    addOdbcError(SQLSTATE_HY000);
    scope.list.currentFunctionId = SQL_API_SQLEXECUTE;
    expectStringField(scope.list, 1, SQL_DIAG_SQLSTATE, "S1000", true);
    SQLCHAR state[6];
    ASSERT_EQ(scope.list.SQLGetDiagRec(1, state, nullptr, nullptr, 0, nullptr, true), SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(state), "S1000");
    // A null SQLSTATE pointer writes nothing.
    EXPECT_EQ(scope.list.SQLGetDiagField(1, SQL_DIAG_SQLSTATE, nullptr, 6, nullptr, true),
              SQL_SUCCESS);
}

// The memory error comes first although it was added last, and pushes 24000 to record 2. It is
// included in SQL_DIAG_NUMBER too.
TEST_F(Diagnostics, AMemoryErrorCountsAsTheFirstRecordAndStaysUntouched) {
    ErrorScope scope(connection);
    addOdbcError(SQLSTATE_24000);
    NxErrorKeeper::addMemoryError();
    EXPECT_EQ(readInteger<SQLINTEGER>(scope.list, 0, SQL_DIAG_NUMBER), 2);
    SQLCHAR state[6];
    SQLINTEGER native = 0;
    char text[128];
    ASSERT_EQ(scope.list.SQLGetDiagRec(1, state, &native, reinterpret_cast<SQLCHAR*>(text),
                                       sizeof text, nullptr),
              SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(state), "HY001");
    EXPECT_EQ(native, 30190);
    EXPECT_EQ(std::string(text), kPrefix + "Out Of Memory");
    EXPECT_EQ(scope.state(2), "24000");
    // The "last record" operations leave the shared record alone.
    resetLastErrorSqlState(SQLSTATE_HY010);
    appendMessageToLastError(6070);
    NxError& memory = scope.list.getMemoryError();
    // The stored state is empty; HY001 is supplied when the record is read.
    EXPECT_STREQ(memory.sqlState, "");
    EXPECT_STREQ(memory.getErrorText(), "Out Of Memory");
    EXPECT_EQ(scope.state(1), "HY001");
    NxError& placeholder = scope.list.getDummyError();
    // The placeholder swallows whatever is sent to it, so a caller can go on using << when there
    // is no real record to fill.
    placeholder << "ignored" << 5u;
    EXPECT_STREQ(placeholder.getErrorText(), "");
}

TEST_F(Diagnostics, LastRecordOperationsChangeTheLastRecord) {
    ErrorScope scope(connection);
    addOdbcError(SQLSTATE_HY000, 6008); // "Data truncated, column %n1."
    addOdbcError(SQLSTATE_HY000, 6070);
    appendMessageToLastError(6072) << 4u;
    resetLastErrorSqlState(SQLSTATE_HY010);
    // This index counts from 0, unlike the record numbers, so it changes record 1. That record was
    // given no value when it was added, and the single 2 sent here shows up in both of its
    // sentences.
    appendMessageToErrorAt(6073, 0) << 2u;
    EXPECT_EQ(scope.text(2), "Data Truncated. Error in column 4.");
    EXPECT_EQ(scope.state(2), "HY010");
    // Placeholders count from 1 again behind the appended text.
    EXPECT_EQ(scope.text(1), "Data truncated, column 2. Error in parameter 2.");
    EXPECT_EQ(scope.state(1), "HY000");
}

// The kind selects the text for verbs 1, 2 and 4, and the positioned flag does so for 3 and 9. The
// call flag overrides the verb: 8 alone gives SELECT CURSOR, with the flag it gives CALL. Unknown
// combinations produce an empty text and code 0.
TEST_F(Diagnostics, DynamicFunctionFollowsTheVerb) {
    struct Case {
        int verb, kind;
        bool positioned, call;
        const char* text;
        int32_t code;
    } cases[] = {
        {1, 1, false, false, "ALTER TABLE", 4},
        {1, 2, false, false, "", 0},
        {2, 1, false, false, "CREATE TABLE", 77},
        {2, 2, false, false, "CREATE INDEX", -1},
        {2, 3, false, false, "CREATE VIEW", 84},
        {2, 4, false, false, "", 0},
        {3, 0, true, false, "DYNAMIC DELETE CURSOR", 38},
        {3, 0, false, false, "DELETE WHERE", 19},
        {4, 1, false, false, "DROP TABLE", 32},
        {4, 2, false, false, "DROP INDEX", -2},
        {4, 3, false, false, "DROP VIEW", 36},
        {5, 0, false, false, "GRANT", 48},
        {6, 0, false, false, "INSERT", 50},
        {7, 0, false, false, "REVOKE", 59},
        {8, 0, false, false, "SELECT CURSOR", 85},
        {9, 0, true, false, "DYNAMIC UPDATE CURSOR", 81},
        {9, 0, false, false, "UPDATE WHERE", 82},
        {10, 0, false, false, "", 0},
        {8, 0, false, true, "CALL", SQL_DIAG_CALL},
    };
    // One list serves all cases, so an unknown combination also has to clear what the case before
    // it left behind, as {1, 2} does after ALTER TABLE.
    BaseErrorList list(connection);
    for (const Case& c : cases) {
        list.setDynamicFunction(c.verb, c.kind, c.positioned, c.call);
        EXPECT_STREQ(list.dynamicFunction, c.text) << c.verb << "/" << c.kind;
        EXPECT_EQ(list.dynamicFunctionCode, c.code) << c.verb << "/" << c.kind;
    }
}

TEST_F(Diagnostics, ErrorWindowShowsAllRecordsAndEmptiesTheList) {
    // Declared before the backend that refers to it, so it is destroyed after it.
    vrnplat::ScriptedDialogs user;
    vrnplat::ScopedDialogBackend backend(user);
    ErrorScope scope(connection);
    addOdbcError(SQLSTATE_24000);
    addOdbcWarning(SQLSTATE_01004);
    // Forty long messages overflow the window text, which is cut at 1023 characters and shown in
    // one box, not spread over several.
    for (int i = 0; i < 40; ++i)
        addOdbcError(SQLSTATE_HY000, 6081);
    scope.list.displayErrorWin(nullptr);
    ASSERT_EQ(user.messages().size(), 1u);
    const vrnplat::ShownMessage& shown = user.messages()[0];
    EXPECT_EQ(shown.caption, "Warning");
    EXPECT_EQ(shown.icon, vrnplat::MessageIcon::Warning);
    EXPECT_EQ(shown.text.size(), 1023u);
    // 23 is 21 characters of "Invalid cursor state.", the line break and the first letter of the
    // second message. Together with two prefixes of 31 this compares 85 characters.
    EXPECT_EQ(shown.text.substr(0, 2 * kPrefix.size() + 23),
              kPrefix + "Invalid cursor state.\n" + kPrefix + "S");
    EXPECT_EQ(scope.list.recordCount(), 0u);
}

} // namespace
