// SQLGetInfo through the unixODBC Driver Manager against kestriond: the
// items the driver answers from the server and the connection, written at
// ODBC's widths as the Driver Manager hands them on, from a server of the
// current version and one that reports 4.9.2; and the same items as pyodbc
// reads them.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/tests/odbcdiag.h"
#include "driver/tests/odbcplace.h"
#include "server/tests/serverfixture.h"

namespace {

using kes::test::KestriondProcess;
using kes::test::kAdminPassword;
using kes::test::testPlace;
using namespace kes::odbctest;

// Each test opens a real connection through the Driver Manager and compares what SQLGetInfo
// returns with literal expectations. The suite setup starts both servers and writes their
// addresses and the data sources, which must exist before connect() can name one. Each test then
// gets its own environment and connection handle, which the helpers share. text() and number()
// fill their buffers with this byte before the call, so a write beyond the expected width shows as
// a changed byte. The last test runs a Python script in its own process and compares the whole
// output.
constexpr unsigned char kCanary = 0xCC;

// Two servers: the current version as KESTRION, 4.9.2 as OLDKES; data
// sources kes, kesquoted (EnableQuotedIdentifiers) and kes492.
class GetInfoOdbc : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        OdbcPlace& place = odbcPlace();
        ASSERT_TRUE(current.start(testPlace().data));
        // Both servers run at once, so this one gets a data directory of its own; the environment
        // entry sets the version it reports.
        ASSERT_TRUE(old.start(testPlace().root + "/data492",
                              {{"KESTRIOND_VERSION", "Kestrion/4.9.2/P/Linux/x86_64/1/OPT/Sun Dec 20 2026"}}));
        // Comes after both starts because the entries carry each server's port.
        writeAddressFile({{"KESTRION", "npsock32,127.0.0.1," + std::to_string(current.port())},
                          {"OLDKES", "npsock32,127.0.0.1," + std::to_string(old.port())}});
        place.writeDriver();
        // kes and kesquoted name the same server and differ in one setting, so a different answer
        // between them comes from that setting. connect() passes no user, so LogonID supplies it.
        place.writeSystemIni(
            "[kes]\nDriver=Kestrion\nServerName=KESTRION\nLogonID=sa\n"
            "[kesquoted]\nDriver=Kestrion\nServerName=KESTRION\nLogonID=sa\nEnableQuotedIdentifiers=1\n"
            "[kes492]\nDriver=Kestrion\nServerName=OLDKES\nLogonID=sa\n");
    }
    static void TearDownTestSuite() {
        current.terminate();
        old.terminate();
    }

    void SetUp() override {
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
        // The ODBC version has to be set before a connection handle is allocated from the
        // environment; otherwise the Driver Manager answers with a sequence error.
        ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0), SQL_SUCCESS);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    }
    void TearDown() override {
        // A connection handle can't be freed while connected, and disconnecting an unconnected one
        // is an error, so the flag decides.
        if (connected)
            SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }

    void connect(const std::string& dsn) {
        std::string text = "DSN=" + dsn + ";PWD=" + kAdminPassword;
        SQLRETURN rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, nullptr, 0,
                                        nullptr, SQL_DRIVER_NOPROMPT);
        // A fatal assertion leaves only this helper, not the calling test. The flag then stays
        // false and TearDown skips the disconnect.
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << firstDiagnostic();
        connected = true;
    }

    std::string firstDiagnostic() { return texts(diagnostics(&SQLGetDiagRec, SQL_HANDLE_DBC, dbc)); }

    std::string text(SQLUSMALLINT item) {
        char buffer[2048];
        std::memset(buffer, kCanary, sizeof buffer);
        // Starting at -1 means a call that never sets the length ends as "<bad length>" instead of
        // an arbitrary string.
        SQLSMALLINT length = -1;
        SQLRETURN rc = SQLGetInfo(dbc, item, buffer, sizeof buffer, &length);
        EXPECT_EQ(rc, SQL_SUCCESS) << "item " << item << " " << firstDiagnostic();
        // The largest length let through is 2046, which keeps the canary check at length + 1
        // inside the 2048 bytes.
        if (length < 0 || length >= static_cast<SQLSMALLINT>(sizeof buffer - 1))
            return "<bad length>";
        // For "Kestrion" the length is 8, the terminator sits at index 8 and index 9 must be
        // untouched. The cast matters where char is signed: the stored byte would compare as -52
        // against 204.
        EXPECT_EQ(buffer[length + 1], static_cast<char>(kCanary)) << "item " << item;
        return std::string(buffer, length);
    }

    // A number read at `width` bytes, every later byte checked untouched.
    uint64_t number(SQLUSMALLINT item, size_t width) {
        unsigned char buffer[16];
        std::memset(buffer, kCanary, sizeof buffer);
        EXPECT_EQ(SQLGetInfo(dbc, item, buffer, sizeof buffer, nullptr), SQL_SUCCESS)
            << "item " << item << " " << firstDiagnostic();
        for (size_t i = width; i < sizeof buffer; ++i)
            EXPECT_EQ(buffer[i], kCanary) << "item " << item << " wrote byte " << i;
        // Zeroed first because memcpy fills only `width` bytes, at most 8. On a little-endian
        // machine these are the low bytes, so a 2-byte answer of 30 reads as 30.
        uint64_t n = 0;
        std::memcpy(&n, buffer, width);
        return n;
    }

    // Shared by all tests of the suite, whereas the handles and the flag below start fresh, since
    // GoogleTest builds a new fixture object for each test.
    static KestriondProcess current, old;
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    bool connected = false;
};

KestriondProcess GetInfoOdbc::current, GetInfoOdbc::old;

// The width selects the pair that is compared: 0 uses the two texts, 2 or 4 the two numbers. The
// unused pair is filled with 0 or nullptr.
struct ServerCase {
    SQLUSMALLINT item;
    size_t width;        // 2 or 4; 0 for a text
    uint64_t current;    // the answer of the current server ...
    uint64_t old;        // ... and of the 4.9.2 one
    const char* currentText;
    const char* oldText;
};

TEST_F(GetInfoOdbc, ServerItemsFollowTheServersVersionAndSettings) {
    // For example, SQL_TXN_ISOLATION_OPTION expects 1 | 2 | 8 = 11 from the current server and 2
    // from the old one.
    const ServerCase cases[] = {
        {SQL_DBMS_NAME, 0, 0, 0, "Kestrion", "Kestrion"},
        {SQL_DBMS_VER, 0, 0, 0, "11.00.2000", "04.90.2000"},
        {SQL_SERVER_NAME, 0, 0, 0, "KESTRION", "OLDKES"},
        {SQL_DRIVER_NAME, 0, 0, 0, "libodsrv32.so", "libodsrv32.so"},
        {SQL_DRIVER_VER, 0, 0, 0, "3.01.0000", "3.01.0000"},
        {SQL_DATABASE_NAME, 0, 0, 0, "master", "master"},
        {SQL_USER_NAME, 0, 0, 0, "dbo", "dbo"},
        {SQL_IDENTIFIER_QUOTE_CHAR, 0, 0, 0, " ", " "},
        {SQL_ACCESSIBLE_PROCEDURES, 0, 0, 0, "Y", "Y"},
        {SQL_MULT_RESULT_SETS, 0, 0, 0, "Y", "Y"},
        {SQL_OWNER_TERM, 0, 0, 0, "owner", "owner"},
        {SQL_QUALIFIER_TERM, 0, 0, 0, "database", "database"},
        // Reading without a server cursor (forced for servers before 10).
        {SQL_MAX_CONCURRENT_ACTIVITIES, 2, 0, 1, nullptr, nullptr},
        {SQL_CURSOR_COMMIT_BEHAVIOR, 2, SQL_CB_PRESERVE, SQL_CB_CLOSE, nullptr, nullptr},
        {SQL_CURSOR_ROLLBACK_BEHAVIOR, 2, SQL_CB_PRESERVE, SQL_CB_CLOSE, nullptr, nullptr},
        {SQL_ASYNC_MODE, 4, SQL_AM_CONNECTION, SQL_AM_STATEMENT, nullptr, nullptr},
        {SQL_MAX_ASYNC_CONCURRENT_STATEMENTS, 4, 1, 0, nullptr, nullptr},
        {SQL_TXN_ISOLATION_OPTION, 4,
         SQL_TXN_READ_COMMITTED | SQL_TXN_SERIALIZABLE | SQL_TXN_READ_UNCOMMITTED,
         SQL_TXN_READ_COMMITTED, nullptr, nullptr},
        {SQL_CREATE_VIEW, 4, SQL_CV_CREATE_VIEW | SQL_CV_CHECK_OPTION, SQL_CV_CREATE_VIEW, nullptr,
         nullptr},
        {SQL_DEFAULT_TXN_ISOLATION, 4, SQL_TXN_READ_COMMITTED, SQL_TXN_READ_COMMITTED, nullptr,
         nullptr},
        {SQL_TXN_CAPABLE, 2, SQL_TC_DML, SQL_TC_DML, nullptr, nullptr},
        {SQL_MAX_OWNER_NAME_LEN, 2, 30, 30, nullptr, nullptr},
        {SQL_MAX_USER_NAME_LEN, 2, 30, 30, nullptr, nullptr},
        {SQL_MAX_COLUMN_NAME_LEN, 2, 30, 30, nullptr, nullptr},
        {SQL_MAX_QUALIFIER_NAME_LEN, 2, 30, 30, nullptr, nullptr},
        {SQL_MAX_TABLE_NAME_LEN, 2, 30, 30, nullptr, nullptr},
        {SQL_OJ_CAPABILITIES, 4, 59, 59, nullptr, nullptr},
        {SQL_MAX_COLUMNS_IN_TABLE, 2, 250, 250, nullptr, nullptr},
        {SQL_SCROLL_CONCURRENCY, 4, SQL_SCCO_READ_ONLY | SQL_SCCO_OPT_VALUES,
         SQL_SCCO_READ_ONLY | SQL_SCCO_OPT_VALUES, nullptr, nullptr},
    };
    for (const char* dsn : {"kes", "kes492"}) {
        SCOPED_TRACE(dsn);
        bool isOld = std::strcmp(dsn, "kes492") == 0;
        // The second pass reuses the same handle, which must be disconnected before it can connect
        // again. Clearing the flag keeps TearDown right if the next connect fails.
        if (connected) {
            ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
            connected = false;
        }
        connect(dsn);
        for (const ServerCase& c : cases) {
            // text() returns a std::string, so comparing it with the table's pointer compares
            // characters, not addresses.
            if (c.width == 0)
                EXPECT_EQ(text(c.item), isOld ? c.oldText : c.currentText) << "item " << c.item;
            else
                EXPECT_EQ(number(c.item, c.width), isOld ? c.old : c.current) << "item " << c.item;
        }
        // rfind with position 0 can match only at the start, so this is a prefix test; keywords
        // after the first two are not compared.
        EXPECT_EQ(text(SQL_KEYWORDS).rfind("arith_overflow,break,", 0), 0u);
    }
}

TEST_F(GetInfoOdbc, QuotedIdentifiersChangeTheQuoteCharacter) {
    connect("kesquoted");
    EXPECT_EQ(text(SQL_IDENTIFIER_QUOTE_CHAR), "\"");
}

TEST_F(GetInfoOdbc, TheDatabaseNameFollowsTheCurrentDatabase) {
    connect("kes");
    // The table above expects "master" right after connecting, so "tempdb" can come only from this
    // later change.
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLSetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, (SQLPOINTER) "tempdb", SQL_NTS)))
        << firstDiagnostic();
    EXPECT_EQ(text(SQL_DATABASE_NAME), "tempdb");
}

TEST_F(GetInfoOdbc, ShortBuffersAndNullValuesThroughTheDriverManager) {
    connect("kes");
    // Two-byte buffers, as pyodbc passes for these items.
    char two[4];
    // The array has four bytes but the driver is told two, so the last two must keep the canary.
    std::memset(two, kCanary, sizeof two);
    SQLSMALLINT length = 0;
    EXPECT_EQ(SQLGetInfo(dbc, SQL_NEED_LONG_DATA_LEN, two, 2, &length), SQL_SUCCESS);
    // One character and its terminator fill the two bytes exactly, hence plain success without
    // truncation.
    EXPECT_STREQ(two, "Y");
    EXPECT_EQ(two[2], static_cast<char>(kCanary));
    std::memset(two, kCanary, sizeof two);
    EXPECT_EQ(SQLGetInfo(dbc, SQL_DRIVER_ODBC_VER, two, 2, &length), SQL_SUCCESS_WITH_INFO);
    // The length is that of the full value "03.00", although only one character and the terminator
    // fit; the cut is reported as 01004.
    EXPECT_EQ(length, 5);
    EXPECT_EQ(two[1], 0);
    EXPECT_EQ(two[2], static_cast<char>(kCanary));
    EXPECT_EQ(states(diagnostics(&SQLGetDiagRec, SQL_HANDLE_DBC, dbc)), "01004");
    // Without a buffer the length still comes back.
    EXPECT_EQ(SQLGetInfo(dbc, SQL_DBMS_VER, nullptr, 0, &length), SQL_SUCCESS);
    EXPECT_EQ(length, 10);
}

// pyodbc, a real application, reading the items through its getinfo.
TEST_F(GetInfoOdbc, PyodbcReadsTheServersInformation) {
    const char* source = std::getenv("KES_SOURCE_DIR");
    const char* preload = std::getenv("KES_HOST_PRELOAD");
    for (const char* dsn : {"kes", "kes492"}) {
        std::string command;
        // An empty variable counts as unset. The assignments stand before the command, so they
        // apply to the Python process alone.
        if (preload && *preload)
            command = std::string("LD_PRELOAD=") + preload +
                      " ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:verify_asan_link_order=0 ";
        // The single quotes keep the shell from splitting the connection string at its semicolons.
        // Standard error is merged in, so a traceback shows in the failure message, and a stray
        // warning breaks the exact comparison.
        command += std::string("/usr/bin/python3 ") + (source ? source : ".") +
                   "/driver/tests/getinfo_pyodbc.py 'DSN=" + dsn + ";PWD=" + kAdminPassword +
                   "' 2>&1";
        FILE* p = popen(command.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string out;
        char buffer[512];
        // A line longer than the buffer arrives in pieces, which the appending joins again.
        // Reading to the end comes before pclose, which waits for the process and returns its
        // status.
        while (std::fgets(buffer, sizeof buffer, p))
            out += buffer;
        int status = pclose(p);
        ASSERT_EQ(status, 0) << out;
        std::string version = std::strcmp(dsn, "kes") == 0 ? "11.00.2000" : "04.90.2000";
        EXPECT_EQ(out, "SQL_DBMS_NAME=Kestrion\n"
                       "SQL_DBMS_VER=" + version + "\n"
                       "SQL_DRIVER_NAME=libodsrv32.so\n"
                       "SQL_DRIVER_ODBC_VER=03.00\n"
                       "SQL_DATABASE_NAME=master\n"
                       "SQL_USER_NAME=dbo\n"
                       "SQL_MAX_CONCURRENT_ACTIVITIES=" +
                           (std::strcmp(dsn, "kes") == 0 ? "0" : "1") + "\n");
    }
}

} // namespace
