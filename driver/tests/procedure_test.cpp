// Procedure calls through unixODBC's Driver Manager against kestriond:
// {call} and {? = call} as procedure calls with input, output and
// input/output parameters and the return status, an output value wider
// than the application declared, a procedure's row sets, row counts,
// status and output values through SQLMoreResults, parameter arrays, named
// and long parameters, EXEC texts that stay language commands, the
// nullability rewrite of CREATE and ALTER TABLE, a link that dies between a
// procedure's results, and pyodbc calling a procedure.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/tests/odbcdiag.h"
#include "driver/tests/odbcplace.h"
#include "server/tests/serverfixture.h"

using namespace kes::odbctest;
using kes::test::KestriondProcess;

namespace {

class OdbcProcedure : public ::testing::Test {
  protected:
    static KestriondProcess* server;

    static void SetUpTestSuite() {
        OdbcPlace& place = odbcPlace();
        place.writeDriver(0);
        place.writeSystemIni(
            "[kesp]\nDriver=Kestrion\nServerName=KESTRION\nLogonID=sa\n"
            "[kespkeep]\nDriver=Kestrion\nServerName=KESTRION\nLogonID=sa\nModifySql=0\n"
            "[kespgw]\nDriver=Kestrion\nServerName=KESTRION\nLogonID=sa\nGateway=1\n");
        server = new KestriondProcess;
        ASSERT_TRUE(server->start(kes::test::testPlace().data));
    }
    static void TearDownTestSuite() { delete server; }

    void SetUp() override { connect("kesp"); }
    void TearDown() override { disconnect(); }

    void connect(const std::string& dsn) {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)));
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)));
        std::string in = "DSN=" + dsn + ";PWD=" + kes::test::kAdminPassword;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS,
                                                   nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)))
            << texts(diagnostics(&SQLGetDiagRec, SQL_HANDLE_DBC, dbc));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt)));
    }
    void disconnect() {
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
        stmt = dbc = env = nullptr;
    }

    std::string diag() { return texts(diagnostics(&SQLGetDiagRec, SQL_HANDLE_STMT, stmt)); }
    std::vector<Diag> records() { return diagnostics(&SQLGetDiagRec, SQL_HANDLE_STMT, stmt); }
    // Runs a statement that must succeed and closes it.
    void run(const std::string& sql) {
        SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS);
        ASSERT_TRUE(SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) << sql << ": " << diag();
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
    // The rows of the current result, "a,b;c,d", read as text.
    std::string rows() {
        SQLSMALLINT columns = 0;
        EXPECT_TRUE(SQL_SUCCEEDED(SQLNumResultCols(stmt, &columns))) << diag();
        std::string out;
        SQLRETURN rc;
        while ((rc = SQLFetch(stmt)) == SQL_SUCCESS) {
            if (!out.empty())
                out += ";";
            for (SQLSMALLINT c = 1; c <= columns; ++c) {
                char value[300] = {};
                SQLLEN length = 0;
                EXPECT_TRUE(
                    SQL_SUCCEEDED(SQLGetData(stmt, c, SQL_C_CHAR, value, sizeof value, &length)))
                    << diag();
                out += (c > 1 ? "," : "") +
                       (length == SQL_NULL_DATA ? std::string("NULL") : std::string(value));
            }
        }
        EXPECT_EQ(rc, SQL_NO_DATA) << diag();
        return out;
    }

    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    SQLHSTMT stmt = nullptr;
};

KestriondProcess* OdbcProcedure::server = nullptr;

// The procedures the tests call, created once. pc_io: an input, an output
// wider than the tests declare, an input/output; its status is a + 1.
// pc_sets: two row sets around a row count, an output value and a status.
// pc_named: an input and an output, called by name. pc_rows: no parameters,
// the number of times it ran. pc_count: a row count, then its status and
// an input/output value. pc_text: a long output. pc_length: a long input.
// pc_types: outputs of many types. pc_raise: an error, then rows.
class ProcedureCalls : public OdbcProcedure {
  protected:
    static bool created;
    void SetUp() override {
        OdbcProcedure::SetUp();
        if (created)
            return;
        created = true;
        run("create table pc_t (k int, v varchar(20))");
        run("insert into pc_t values (1, 'one')");
        run("insert into pc_t values (2, 'two')");
        run("create procedure pc_io @a int, @wide varchar(255) output, @io int output as "
            "set @wide = replicate('w', 200) + convert(varchar(10), @a) "
            "set @io = @io * 10 + @a "
            "return @a + 1");
        run("create procedure pc_sets @n int output as "
            "select k from pc_t order by k "
            "update pc_t set v = v where k >= 1 "
            "select v from pc_t where k = 2 "
            "set @n = 7 "
            "return 3");
        run("create procedure pc_named @first int, @second varchar(10) output as "
            "set @second = convert(varchar(10), @first * 2) "
            "select @first as f");
        run("create procedure pc_count @a int, @io int output as "
            "update pc_t set v = v where k <= @a "
            "set @io = @io * 10 + @a "
            "return @a + 1");
        run("create procedure pc_text @t text output as set @t = replicate('t', 5000)");
        run("create procedure pc_length @t text as select datalength(@t)");
        run("create procedure pc_types @m money output, @n numeric(10,2) output, "
            "@b varbinary(4) output, @s smallint output, @v varchar(5) output, "
            "@x bit output, @d datetime output, @f float output as "
            "set @m = -12.3456 set @n = 12345678.91 set @b = 0x01ff set @s = -32768 "
            "set @v = null set @x = 1 set @d = '2024-02-29 23:59:58.997' set @f = 0.25");
        run("create procedure pc_raise as raiserror ('careful', 16, 1) select k from pc_t order by k");
        run("create table pc_log (k int)");
        run("create procedure pc_rows as set nocount on insert into pc_log values (1) "
            "select count(*) from pc_log");
    }
};
bool ProcedureCalls::created = false;

TEST_F(ProcedureCalls, OutputWiderThanDeclaredArrivesWholeAndInputOutputSendsItsValue) {
    // The output is declared as 10 characters; the server describes 255
    // and sends 201. Into a 300-byte buffer it arrives whole; into a
    // 16-byte one it is cut with 01004 and its full length.
    struct Case {
        SQLLEN bufferLength;
        SQLRETURN expected;
        std::string value;
    } cases[] = {
        {300, SQL_SUCCESS, std::string(200, 'w') + "4"},
        {16, SQL_SUCCESS_WITH_INFO, std::string(15, 'w')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bufferLength);
        SQLINTEGER a = 4, io = 5, status = -1;
        char wide[320];
        std::memset(wide, '#', sizeof wide);
        SQLLEN aLength = 0, wideLength = 0, ioLength = 0, statusLength = 0;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(stmt, (SQLCHAR*)"{? = call pc_io(?, ?, ?)}", SQL_NTS)))
            << diag();
        ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(stmt, 1, SQL_PARAM_OUTPUT, SQL_C_SLONG,
                                                   SQL_INTEGER, 0, 0, &status, 0, &statusLength)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_SLONG,
                                                   SQL_INTEGER, 0, 0, &a, 0, &aLength)));
        ASSERT_TRUE(
            SQL_SUCCEEDED(SQLBindParameter(stmt, 3, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 10,
                                           0, wide, c.bufferLength, &wideLength)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(stmt, 4, SQL_PARAM_INPUT_OUTPUT, SQL_C_SLONG,
                                                   SQL_INTEGER, 0, 0, &io, 0, &ioLength)));
        SQLRETURN rc = SQLExecute(stmt);
        EXPECT_EQ(rc, c.expected) << diag();
        if (rc == SQL_SUCCESS_WITH_INFO) {
            EXPECT_EQ(states(records()), "01004");
        }
        EXPECT_EQ(SQLMoreResults(stmt), SQL_NO_DATA) << diag();
        EXPECT_EQ(status, 5);
        EXPECT_EQ(std::string(wide, strnlen(wide, sizeof wide)), c.value);
        EXPECT_EQ(wideLength, 201);
        EXPECT_EQ(wide[c.bufferLength], '#'); // nothing written past the buffer
        EXPECT_EQ(io, 54);                    // 5 went in, 5 * 10 + 4 came back
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
}

TEST_F(ProcedureCalls, RowSetsRowCountStatusAndOutputThroughMoreResults) {
    // Read whole, or skipped by SQLMoreResults after one row: the status
    // and the output value come back either way.
    for (bool readRows : {true, false}) {
        SCOPED_TRACE(readRows ? "rows read" : "rows skipped");
        SQLINTEGER status = -1, n = -1;
        SQLLEN statusLength = 0, nLength = 0;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(stmt, 1, SQL_PARAM_OUTPUT, SQL_C_SLONG,
                                                   SQL_INTEGER, 0, 0, &status, 0, &statusLength)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(stmt, 2, SQL_PARAM_OUTPUT, SQL_C_SLONG,
                                                   SQL_INTEGER, 0, 0, &n, 0, &nLength)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"{? = call pc_sets(?)}", SQL_NTS)))
            << diag();
        if (readRows) {
            EXPECT_EQ(rows(), "1;2");
        } else {
            EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag();
        }
        ASSERT_EQ(SQLMoreResults(stmt), SQL_SUCCESS) << diag();
        SQLSMALLINT columns = -1;
        SQLLEN count = -1;
        EXPECT_TRUE(SQL_SUCCEEDED(SQLNumResultCols(stmt, &columns)));
        EXPECT_EQ(columns, 0);
        EXPECT_TRUE(SQL_SUCCEEDED(SQLRowCount(stmt, &count)));
        EXPECT_EQ(count, 2);
        ASSERT_EQ(SQLMoreResults(stmt), SQL_SUCCESS) << diag();
        if (readRows) {
            EXPECT_EQ(rows(), "two");
        }
        EXPECT_EQ(SQLMoreResults(stmt), SQL_NO_DATA) << diag();
        EXPECT_EQ(status, 3);
        EXPECT_EQ(statusLength, 4);
        EXPECT_EQ(n, 7);
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
}

TEST_F(ProcedureCalls, WhichTextsGoAsProcedureCalls) {
    // A procedure call returns the output value (7) and the status (3); a
    // language command returns neither, and says so for a status marker.
    struct Case {
        const char* text;
        bool statusMarker; // the first marker is the status
        bool returned;
        const char* warning;
    } cases[] = {
        {"{call pc_sets(?)}", false, true, ""},
        {"{? = call pc_sets(?)}", true, true, ""},
        {"  execute pc_sets ?", false, true, ""},
        {"{call master..pc_sets(?)}", false, true, ""},
        {"{? = call master.dbo.pc_sets;1(?)}", true, true, ""},
        {"EXEC ? = pc_sets ?", true, true, ""},
        {"exec pc_sets @n = ?", false, false, ""},
        {"EXEC ? = pc_sets @n = ?", true, false, "01000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SQLINTEGER status = -1, n = -1;
        SQLLEN statusLength = 0, nLength = 0;
        SQLUSMALLINT number = 1;
        if (c.statusMarker) {
            ASSERT_TRUE(
                SQL_SUCCEEDED(SQLBindParameter(stmt, number++, SQL_PARAM_OUTPUT, SQL_C_SLONG,
                                               SQL_INTEGER, 0, 0, &status, 0, &statusLength)));
        }
        ASSERT_TRUE(
            SQL_SUCCEEDED(SQLBindParameter(stmt, number, SQL_PARAM_INPUT_OUTPUT, SQL_C_SLONG,
                                           SQL_INTEGER, 0, 0, &n, 0, &nLength)));
        SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR*)c.text, SQL_NTS);
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << diag();
        std::string warnings = rc == SQL_SUCCESS_WITH_INFO ? states(records()) : "";
        EXPECT_EQ(warnings, c.warning);
        EXPECT_EQ(rows(), "1;2");
        int more = 0;
        while (SQLMoreResults(stmt) == SQL_SUCCESS) {
            ++more;
        }
        EXPECT_EQ(more, 2); // a row count and a row set, either way
        EXPECT_EQ(n, c.returned ? 7 : -1);
        EXPECT_EQ(status, c.statusMarker && c.returned ? 3 : -1);
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
}

TEST_F(ProcedureCalls, AnArrayOfParameterSetsGetsEachSetsStatusAndOutputs) {
    // pc_count's first result is a row count; its status and output value
    // are still unread when the next set runs, and go to their own set.
    constexpr SQLULEN kSets = 3;
    SQLINTEGER status[kSets], a[kSets] = {1, 2, 3}, io[kSets] = {10, 20, 30};
    SQLLEN statusLength[kSets], aLength[kSets] = {}, ioLength[kSets] = {};
    SQLUSMALLINT setStatus[kSets] = {};
    SQLULEN processed = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)kSets, 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, setStatus, 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0)));
    // Column-wise: each int array is given its element's size.
    constexpr SQLLEN kInt = sizeof(SQLINTEGER);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(stmt, 1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER,
                                               0, 0, status, kInt, statusLength)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER,
                                               0, 0, a, kInt, aLength)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(stmt, 3, SQL_PARAM_INPUT_OUTPUT, SQL_C_SLONG,
                                               SQL_INTEGER, 0, 0, io, kInt, ioLength)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"{? = call pc_count(?, ?)}", SQL_NTS)))
        << diag();
    while (SQLMoreResults(stmt) == SQL_SUCCESS) {
    }
    EXPECT_EQ(processed, kSets);
    for (SQLULEN i = 0; i < kSets; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(setStatus[i], SQL_PARAM_SUCCESS);
        EXPECT_EQ(status[i], a[i] + 1);
        EXPECT_EQ(io[i], (static_cast<SQLINTEGER>(i) + 1) * 100 + a[i]);
    }
}

TEST_F(ProcedureCalls, OutputValuesOfEveryKindConvert) {
    // Decoded as fetched columns are: money and numeric as exact text,
    // binary as hexadecimal, a datetime with its milliseconds, NULL, bit.
    struct Case {
        SQLSMALLINT sqlType;
        SQLULEN size;
        SQLSMALLINT scale;
        const char* text;
    } cases[] = {
        {SQL_DECIMAL, 19, 4, "-12.3456"},
        {SQL_NUMERIC, 10, 2, "12345678.91"},
        {SQL_VARBINARY, 4, 0, "01FF"},
        {SQL_SMALLINT, 0, 0, "-32768"},
        {SQL_VARCHAR, 5, 0, "NULL"},
        {SQL_BIT, 0, 0, "1"}, // sends no value: no NULL bit (1221)
    };
    constexpr SQLUSMALLINT kTexts = sizeof cases / sizeof cases[0];
    char text[kTexts][40];
    SQLLEN textLength[kTexts];
    for (SQLUSMALLINT i = 0; i < kTexts; ++i)
        ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(stmt, i + 1, SQL_PARAM_OUTPUT, SQL_C_CHAR,
                                                   cases[i].sqlType, cases[i].size, cases[i].scale,
                                                   text[i], sizeof text[i], &textLength[i])));
    SQL_TIMESTAMP_STRUCT stamp{};
    double ratio = 0;
    SQLLEN stampLength = 0, ratioLength = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(stmt, kTexts + 1, SQL_PARAM_OUTPUT,
                                               SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 3,
                                               &stamp, sizeof stamp, &stampLength)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(stmt, kTexts + 2, SQL_PARAM_OUTPUT, SQL_C_DOUBLE,
                                               SQL_FLOAT, 0, 0, &ratio, 0, &ratioLength)));
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLExecDirect(stmt, (SQLCHAR*)"{call pc_types(?, ?, ?, ?, ?, ?, ?, ?)}", SQL_NTS)))
        << diag();
    for (SQLUSMALLINT i = 0; i < kTexts; ++i)
        EXPECT_EQ(textLength[i] == SQL_NULL_DATA ? std::string("NULL") : std::string(text[i]),
                  cases[i].text)
            << i;
    EXPECT_EQ(stamp.year, 2024);
    EXPECT_EQ(stamp.month, 2);
    EXPECT_EQ(stamp.day, 29);
    EXPECT_EQ(stamp.hour, 23);
    EXPECT_EQ(stamp.minute, 59);
    EXPECT_EQ(stamp.second, 58);
    EXPECT_EQ(stamp.fraction, 997000000u);
    EXPECT_EQ(ratio, 0.25);
}

TEST_F(ProcedureCalls, ALongOutputValueIsCutToTheBuffer) {
    // A text output into a 100-byte buffer: cut, with its whole length.
    char text[120];
    std::memset(text, '#', sizeof text);
    SQLLEN textLength = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(stmt, 1, SQL_PARAM_OUTPUT, SQL_C_CHAR,
                                               SQL_LONGVARCHAR, 100, 0, text, 100, &textLength)));
    EXPECT_EQ(SQLExecDirect(stmt, (SQLCHAR*)"{call pc_text(?)}", SQL_NTS), SQL_SUCCESS_WITH_INFO)
        << diag();
    EXPECT_EQ(states(records()), "01004");
    EXPECT_EQ(std::string(text, 99), std::string(99, 't'));
    EXPECT_EQ(text[99], 0);
    EXPECT_EQ(text[100], '#');
    EXPECT_EQ(textLength, 5000);
}

TEST_F(ProcedureCalls, ALongInputGivenInPiecesReachesTheProcedure) {
    // 100 KB through SQLPutData, as a text parameter of the call.
    std::string text(100000, 'p');
    SQLLEN atExec = SQL_LEN_DATA_AT_EXEC(static_cast<SQLLEN>(text.size()));
    ASSERT_TRUE(
        SQL_SUCCEEDED(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR,
                                       text.size(), 0, (SQLPOINTER)1, 0, &atExec)));
    ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)"{call pc_length(?)}", SQL_NTS), SQL_NEED_DATA)
        << diag();
    SQLPOINTER token = nullptr;
    ASSERT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA) << diag();
    for (size_t at = 0; at < text.size(); at += 30000) {
        SQLLEN piece = static_cast<SQLLEN>(std::min<size_t>(30000, text.size() - at));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLPutData(stmt, text.data() + at, piece))) << diag();
    }
    ASSERT_TRUE(SQL_SUCCEEDED(SQLParamData(stmt, &token))) << diag();
    EXPECT_EQ(rows(), "100000");
}

TEST_F(ProcedureCalls, NamedParametersAreNamedArguments) {
    // The markers in the order of the names given, not of the procedure's
    // parameters; one name without its @.
    char second[12] = {};
    SQLINTEGER first = 42;
    SQLLEN secondLength = 0, firstLength = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(stmt, 1, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_VARCHAR,
                                               10, 0, second, sizeof second, &secondLength)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER,
                                               0, 0, &first, 0, &firstLength)));
    SQLHDESC ipd = nullptr;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetStmtAttr(stmt, SQL_ATTR_IMP_PARAM_DESC, &ipd, 0, nullptr)));
    ASSERT_TRUE(
        SQL_SUCCEEDED(SQLSetDescField(ipd, 1, SQL_DESC_NAME, (SQLPOINTER) "@second", SQL_NTS)));
    ASSERT_TRUE(
        SQL_SUCCEEDED(SQLSetDescField(ipd, 2, SQL_DESC_NAME, (SQLPOINTER) "first", SQL_NTS)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"{call pc_named(?, ?)}", SQL_NTS)))
        << diag();
    EXPECT_EQ(rows(), "42");
    EXPECT_EQ(SQLMoreResults(stmt), SQL_NO_DATA) << diag();
    EXPECT_STREQ(second, "84");
    EXPECT_EQ(secondLength, 2);
}

TEST_F(ProcedureCalls, APreparedCallWithoutParametersIsDescribedBeforeItRuns) {
    // Described by running it: SQLExecute then takes those results (the
    // first run), and a second SQLExecute runs it again.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(stmt, (SQLCHAR*)"{call pc_rows}", SQL_NTS))) << diag();
    SQLSMALLINT columns = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLNumResultCols(stmt, &columns))) << diag();
    EXPECT_EQ(columns, 1);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << diag();
        EXPECT_EQ(rows(), std::to_string(round + 1));
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
}

TEST_F(ProcedureCalls, AnErrorRaisedBeforeRowsIsAWarningWithThem) {
    // RAISERROR does not stop the procedure: its rows follow, and the
    // message comes with them.
    ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)"{call pc_raise}", SQL_NTS), SQL_SUCCESS_WITH_INFO)
        << diag();
    std::vector<Diag> said = records();
    ASSERT_EQ(said.size(), 1u) << diag();
    EXPECT_EQ(said[0].native, 50000);
    EXPECT_NE(said[0].text.find("careful"), std::string::npos);
    EXPECT_EQ(rows(), "1;2");
    EXPECT_EQ(SQLMoreResults(stmt), SQL_NO_DATA) << diag();
}

TEST_F(ProcedureCalls, FailedCallsAreErrors) {
    struct Case {
        const char* text;
        const char* state;
    } cases[] = {
        {"{call pc_missing(?)}", "42000"}, // no such procedure
        {"{call pc_io(?)}", "HY000"},      // a parameter without default not given
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SQLINTEGER a = 1;
        SQLLEN aLength = 0;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG,
                                                   SQL_INTEGER, 0, 0, &a, 0, &aLength)));
        EXPECT_EQ(SQLExecDirect(stmt, (SQLCHAR*)c.text, SQL_NTS), SQL_ERROR);
        EXPECT_EQ(states(records()), c.state) << diag();
        SQLFreeStmt(stmt, SQL_CLOSE);
        // The statement is usable again.
        EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"{call pc_sets(?)}", SQL_NTS)))
            << diag();
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
}

// The nullability of each column of a table, "1,0": from SQLDescribeCol.
std::string nullabilities(SQLHSTMT stmt, const std::string& table) {
    std::string sql = "select * from " + table;
    if (!SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)))
        return "!" + texts(diagnostics(&SQLGetDiagRec, SQL_HANDLE_STMT, stmt));
    SQLSMALLINT columns = 0;
    SQLNumResultCols(stmt, &columns);
    std::string out;
    for (SQLSMALLINT c = 1; c <= columns; ++c) {
        SQLSMALLINT nullable = -1;
        SQLDescribeCol(stmt, c, nullptr, 0, nullptr, nullptr, nullptr, nullptr, &nullable);
        out += (c > 1 ? "," : "") + std::to_string(nullable);
    }
    SQLFreeStmt(stmt, SQL_CLOSE);
    return out;
}

TEST_F(OdbcProcedure, NullabilityRewriteOfCreateAndAlterTable) {
    // With ModifySql (the default) a column that says nothing after its
    // type allows NULL and a bit column does not; without it the server's
    // rule stands (NOT NULL, and ALTER TABLE ADD refuses such a column).
    struct Case {
        const char* statement;
        const char* table;
        const char* warnings; // of the statement, with ModifySql
        const char* rewritten;
        const char* kept; // nullabilities without ModifySql, or !SQLSTATE of the statement
    } cases[] = {
        {"create table pn1 (a int, b bit, c char(5) NULL)", "pn1", "01000 1210,01000 1211", "1,0,1",
         "0,0,1"},
        {"create table pn2 (a int NULL, b varchar(10))", "pn2", "01000 1210", "1,1", "1,0"},
        {"create table pn3 (a numeric(10, 2), b int not null, c int default 4, constraint pn3k "
         "unique (b), "
         "primary key (b))",
         "pn3", "", "1,0,0", "0,0,0"},
        {"alter table pn3 add d varchar(3)", "pn3", "", "1,0,0,1", "!42S21 4901"},
        {"alter table pn1 add (e int, f smallint)", "pn1", "", "1,0,1,1,1", "!42S21 4901"},
    };
    // Through a gateway the text goes as written too.
    for (const char* dsn : {"kesp", "kespkeep", "kespgw"}) {
        bool modify = std::strcmp(dsn, "kesp") == 0;
        if (!modify) {
            for (const char* table : {"pn1", "pn2", "pn3"})
                run(std::string("drop table ") + table);
            disconnect();
            connect(dsn);
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.statement) + " on " + dsn);
            SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR*)c.statement, SQL_NTS);
            std::string got = SQL_SUCCEEDED(rc) ? "" : "!";
            for (const Diag& d : records())
                got += (got.size() > 1 ? "," : "") + d.state + " " + std::to_string(d.native);
            SQLFreeStmt(stmt, SQL_CLOSE);
            if (modify) {
                EXPECT_EQ(got, c.warnings);
                EXPECT_EQ(nullabilities(stmt, c.table), c.rewritten);
            } else if (c.kept[0] == '!') {
                EXPECT_EQ(got, c.kept);
            } else {
                EXPECT_EQ(got, "");
                EXPECT_EQ(nullabilities(stmt, c.table), c.kept);
            }
        }
    }
}

TEST_F(OdbcProcedure, PyodbcCallsAProcedure) {
    const char* source = std::getenv("KES_SOURCE_DIR");
    const char* preload = std::getenv("KES_HOST_PRELOAD");
    std::string command;
    if (preload && *preload)
        command = std::string("LD_PRELOAD=") + preload +
                  " ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:verify_asan_link_order=0 ";
    command += std::string("/usr/bin/python3 ") + (source ? source : ".") +
               "/driver/tests/pyodbc_procedure.py 'DSN=kesp;PWD=" + kes::test::kAdminPassword + "'";
    auto [out, status] = runCommand(command);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("done"), std::string::npos) << out;
}

TEST_F(OdbcProcedure, ALinkLostBetweenResultsIsAnErrorAndClosesCleanly) {
    // A server of its own, killed while the procedure waits between its
    // row sets: SQLMoreResults fails with 08S01, never reports success or
    // the end of the results, and the statement and connection close.
    KestriondProcess victim;
    ASSERT_TRUE(victim.start(kes::test::testPlace().root + "/victim"));
    auto address = [](int port) { return "npsock32,127.0.0.1," + std::to_string(port); };
    writeAddressFile({{"KESTRION", address(server->port())}, {"VICTIM", address(victim.port())}});
    disconnect();
    connect("kesp;SRVR=VICTIM");
    // The server sends rows as its packets fill: the first row set is
    // long enough to arrive in part before the wait.
    run("create table pv_t (k int)");
    for (int k = 0; k < 20; ++k)
        run("insert into pv_t values (" + std::to_string(k) + ")");
    run("create procedure pv_slow as select replicate('x', 100) from pv_t a, pv_t b, pv_t c "
        "waitfor delay '00:00:30' select 3");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"{call pv_slow}", SQL_NTS))) << diag();
    EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag();
    victim.kill();
    EXPECT_EQ(SQLMoreResults(stmt), SQL_ERROR);
    EXPECT_NE(states(records()).find("08S01"), std::string::npos) << diag();
    SQLRETURN again = SQLMoreResults(stmt);
    EXPECT_TRUE(again == SQL_ERROR || again == SQL_NO_DATA) << again;
    EXPECT_TRUE(SQL_SUCCEEDED(SQLFreeStmt(stmt, SQL_CLOSE))) << diag();
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    writeAddressFile({{"KESTRION", address(server->port())}});
}

} // namespace
