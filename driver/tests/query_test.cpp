// Queries through unixODBC's Driver Manager against kestriond: the server's
// types fetched into their default C types and as text, NULLs and empty
// strings, money and numeric at their limits, rowsets row-wise and
// column-wise with a bind offset and row statuses, long text in pieces,
// parameters, row counts, several results, errors, cursor names,
// MAX_ROWS, the query timeout and a cancel from another thread.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "driver/tests/odbcconnectedtest.h"
#include "driver/tests/odbcdiag.h"
#include "driver/tests/odbcplace.h"
#include "server/tests/serverfixture.h"

using namespace kes::odbctest;
using kes::test::KestriondProcess;

namespace {

// Runs ODBC calls through the Driver Manager against one kestriond that is started for the whole
// suite, while the connection is opened again before each test. The tests share that server, so
// each one creates tables under names of its own. Most of the work goes through the inherited
// `stmt`: a test runs SQL with run() or SQLExecDirect, checks what comes back, then closes the
// statement so that firstValue() or the next query can use it. Bindings and pointer attributes
// refer to locals of the tests, so they have to be dropped before those locals go.
class OdbcQuery : public OdbcConnectedTest {
  protected:
    // Two data sources name the same server and logon. They differ in the translation library
    // alone, so a value written through kesqtr can be read back untranslated through kesq.
    static void SetUpTestSuite() {
        // kesqtr: the sample translation library swaps the case of letters.
        startServer("[kesq]\nDriver=Kestrion\nServerName=KESTRION\nLogonID=sa\n"
                    "[kesqtr]\nDriver=Kestrion\nServerName=KESTRION\nLogonID=sa\nTranslationDLL=" +
                    sampleTranslator() + "\nTranslationOption=3\n");
    }
    static void TearDownTestSuite() { stopServer(); }
    void SetUp() override { connectTo("kesq"); }

    // Column `column` of the first row of `sql` as text; "NULL" for NULL.
    std::string firstValue(const std::string& sql, SQLUSMALLINT column = 1) {
        // The checks here are EXPECT and not ASSERT, because GoogleTest's ASSERT macros return
        // from the function without a value and so do not compile in one that returns a string.
        SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS);
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << sql << ": " << diag();
        EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag();
        char buffer[512] = {};
        SQLLEN length = 0;
        EXPECT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, column, SQL_C_CHAR, buffer, sizeof buffer, &length))) << diag();
        // Closing drops the rows not yet read. With the cursor left open, the next SQLExecDirect
        // on this statement would fail with an invalid cursor state.
        SQLFreeStmt(stmt, SQL_CLOSE);
        // This test comes before the length check because SQL_NULL_DATA is -1, which would turn
        // into a huge size_t. A value that is the word NULL itself gives the same result as a real
        // NULL.
        if (length == SQL_NULL_DATA)
            return "NULL";
        // Guards against a cut value: text longer than 511 bytes passes the SQLGetData check above
        // as SQL_SUCCESS_WITH_INFO, but its reported length then differs from what the buffer
        // holds.
        EXPECT_EQ(static_cast<size_t>(length), std::strlen(buffer));
        return buffer;
    }

};


TEST_F(OdbcQuery, EveryServerTypeReadsAsTextAndDescribesItself) {
    run("create table types1 (i int, si smallint, ti tinyint, b bit, vc varchar(20), c char(5), f float, r real, "
        "m money, sm smallmoney, n numeric(10,2), d datetime, sd smalldatetime, vb varbinary(4), t text NULL)");
    // Several values sit at the end of their type's range, such as -2147483648, which is -2^31,
    // and 255 for the one-byte tinyint. 'xy' is shorter than its char(5) column, so it shows the
    // padding.
    run("insert into types1 values (-2147483648, -32768, 255, 1, 'abc', 'xy', 1.5, 2.25, -12.3456, 214748.3647, "
        "-12345678.91, '2024-02-29 23:59:58.997', '2024-02-29 10:30', 0x01ff, 'long text')");
    // Types can share an SQL type code: money and smallmoney both report SQL_DECIMAL, datetime and
    // smalldatetime both SQL_TYPE_TIMESTAMP, so the type name is what tells them apart. The text
    // differs as well: datetime shows its fraction and smalldatetime does not, and the two bytes
    // 0x01ff become the four digits 01FF.
    struct Case {
        SQLUSMALLINT column;
        const char* text;
        SQLSMALLINT sqlType;
        const char* typeName;
    } cases[] = {
        {1, "-2147483648", SQL_INTEGER, "int"},
        {2, "-32768", SQL_SMALLINT, "smallint"},
        {3, "255", SQL_TINYINT, "tinyint"},
        {4, "1", SQL_BIT, "bit"},
        {5, "abc", SQL_VARCHAR, "varchar"},
        {6, "xy   ", SQL_CHAR, "char"},
        {7, "1.5", SQL_FLOAT, "float"},
        {8, "2.25", SQL_REAL, "real"},
        {9, "-12.3456", SQL_DECIMAL, "money"},
        {10, "214748.3647", SQL_DECIMAL, "smallmoney"},
        {11, "-12345678.91", SQL_NUMERIC, "numeric"},
        {12, "2024-02-29 23:59:58.997", SQL_TYPE_TIMESTAMP, "datetime"},
        {13, "2024-02-29 10:30:00", SQL_TYPE_TIMESTAMP, "smalldatetime"},
        {14, "01FF", SQL_VARBINARY, "varbinary"},
        {15, "long text", SQL_LONGVARCHAR, "text"},
    };
    // firstValue() runs the select again for each case, so a column is read without the ones
    // before it. For column 15 that means fourteen unread columns are passed over.
    for (const Case& c : cases)
        EXPECT_EQ(firstValue("select * from types1", c.column), c.text) << "column " << c.column;

    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"select * from types1", SQL_NTS))) << diag();
    SQLSMALLINT count = 0;
    ASSERT_EQ(SQLNumResultCols(stmt, &count), SQL_SUCCESS);
    EXPECT_EQ(count, 15);
    // The columns are described before a row is fetched, so the answers come from the result's
    // description and not from values. Null pointers stand for the outputs that are not wanted.
    for (const Case& c : cases) {
        SQLSMALLINT type = 0;
        ASSERT_EQ(SQLDescribeCol(stmt, c.column, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr), SQL_SUCCESS);
        EXPECT_EQ(type, c.sqlType) << "column " << c.column;
        char name[64] = {};
        ASSERT_TRUE(SQL_SUCCEEDED(SQLColAttribute(stmt, c.column, SQL_DESC_TYPE_NAME, name, sizeof name, nullptr,
                                                  nullptr)));
        EXPECT_STREQ(name, c.typeName);
    }
    char base[64] = {};
    // The base names lead back to the table's own column even though the query said only `select
    // *`.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLColAttribute(stmt, 5, SQL_DESC_BASE_COLUMN_NAME, base, sizeof base, nullptr, nullptr)));
    EXPECT_STREQ(base, "vc");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLColAttribute(stmt, 5, SQL_DESC_BASE_TABLE_NAME, base, sizeof base, nullptr, nullptr)));
    EXPECT_STREQ(base, "types1");
    SQLFreeStmt(stmt, SQL_CLOSE);
}

TEST_F(OdbcQuery, DefaultCTypesKeepEveryField) {
    run("create table types2 (i int, f float, d datetime, m money, n numeric(38,0), sd smalldatetime)");
    // The money value is -2^63 ten-thousandths, and the numeric is 38 nines with a minus sign, the
    // largest magnitude that numeric(38,0) holds.
    run("insert into types2 values (42, -0.5, '1999-12-31 23:59:59.997', -922337203685477.5808, "
        "-99999999999999999999999999999999999999, '2079-06-06 23:59')");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"select * from types2", SQL_NTS))) << diag();
    SQLINTEGER i = 0;
    double f = 0;
    TIMESTAMP_STRUCT d{}, sd{};
    SQL_NUMERIC_STRUCT m{}, n{};
    SQLLEN li = 0, lf = 0, ld = 0, lm = 0, ln = 0, lsd = 0;
    // SQL_C_DEFAULT lets the column's type choose the C type, which for an int column is a
    // four-byte SQLINTEGER, so the variable has to match. The buffer length may be 0 in these
    // bindings because it is ignored for fixed-size C types.
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_DEFAULT, &i, 0, &li), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_DOUBLE, &f, 0, &lf), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt, 3, SQL_C_TYPE_TIMESTAMP, &d, 0, &ld), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt, 4, SQL_C_NUMERIC, &m, 0, &lm), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt, 5, SQL_C_NUMERIC, &n, 0, &ln), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt, 6, SQL_C_TYPE_TIMESTAMP, &sd, 0, &lsd), SQL_SUCCESS);
    // Not compared with SQL_SUCCESS, since cutting money's fraction turns the result of the whole
    // fetch into SQL_SUCCESS_WITH_INFO.
    SQLRETURN rc = SQLFetch(stmt);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << diag();
    EXPECT_EQ(i, 42);
    EXPECT_EQ(f, -0.5);
    EXPECT_EQ(d.year, 1999);
    EXPECT_EQ(d.month, 12);
    EXPECT_EQ(d.day, 31);
    EXPECT_EQ(d.hour, 23);
    EXPECT_EQ(d.minute, 59);
    EXPECT_EQ(d.second, 59);
    // The fraction field counts billionths of a second, so .997 becomes 997000000.
    EXPECT_EQ(d.fraction, 997000000u);
    EXPECT_EQ(sd.year, 2079);
    EXPECT_EQ(sd.second, 0);
    EXPECT_EQ(sd.fraction, 0u);
    // The default SQL_C_NUMERIC precision and scale (38, 0): money's
    // fraction is cut with a warning.
    EXPECT_EQ(m.sign, 0);
    // In SQL_NUMERIC_STRUCT a sign of 1 is positive and 0 is negative. The magnitude stands apart
    // in `val`, which is why the bytes below are those of the positive number.
    EXPECT_EQ(n.sign, 0);
    EXPECT_EQ(n.precision, 38);
    // 10^38 - 1 little-endian: 0x4B3B4CA85A86C47A098A223FFFFFFFFF.
    const unsigned char nines[16] = {0xff, 0xff, 0xff, 0xff, 0x3f, 0x22, 0x8a, 0x09,
                                     0x7a, 0xc4, 0x86, 0x5a, 0xa8, 0x4c, 0x3b, 0x4b};
    EXPECT_EQ(std::memcmp(n.val, nines, 16), 0);
    SQLFreeStmt(stmt, SQL_CLOSE);
    // The bindings point into this function's stack and would outlive it, as SQL_CLOSE leaves them
    // in place.
    SQLFreeStmt(stmt, SQL_UNBIND);
}

TEST_F(OdbcQuery, MoneyAndNumericAtTheirLimits) {
    // With precision and scale both 38, column s has no digit ahead of the point, so its values
    // lie strictly between -1 and 1.
    run("create table limits (m money, n numeric(38,0), s numeric(38,38))");
    run("insert into limits values (-922337203685477.5808, 99999999999999999999999999999999999999, "
        "0.99999999999999999999999999999999999999)");
    run("insert into limits values (922337203685477.5807, -99999999999999999999999999999999999999, "
        "-0.00000000000000000000000000000000000001)");
    run("insert into limits values (-0.0001, 0, 0)");
    // In the text form a non-zero fraction has no digit before the point, as in -.0001, while a
    // zero with a scale is written with one: "0." and 38 zeros. At scale 0 there is no point at
    // all.
    const char* expected[3][3] = {
        {"-922337203685477.5808", "99999999999999999999999999999999999999", ".99999999999999999999999999999999999999"},
        {"922337203685477.5807", "-99999999999999999999999999999999999999", "-.00000000000000000000000000000000000001"},
        {"-.0001", "0", "0.00000000000000000000000000000000000000"},
    };
    // There is no order by, so the expected table relies on the rows coming back in the order they
    // were inserted.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"select m, n, s from limits", SQL_NTS))) << diag();
    for (auto& row : expected) {
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag();
        for (SQLUSMALLINT c = 1; c <= 3; ++c) {
            // The longest text here has 40 characters, a minus sign, the point and 38 digits, so
            // 64 bytes hold it with its terminator and SQLGetData can return plain SQL_SUCCESS.
            char text[64] = {};
            SQLLEN length = 0;
            ASSERT_EQ(SQLGetData(stmt, c, SQL_C_CHAR, text, sizeof text, &length), SQL_SUCCESS) << diag();
            EXPECT_STREQ(text, row[c - 1]) << "column " << c;
        }
    }
    EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
    SQLFreeStmt(stmt, SQL_CLOSE);
}

TEST_F(OdbcQuery, NullsAndEmptyStrings) {
    run("create table nulls (k int, v varchar(10) NULL, i int NULL, t text NULL)");
    run("insert into nulls values (1, NULL, NULL, NULL)");
    run("insert into nulls values (2, '', 0, '')");
    // The three columns are checked one by one, because a NULL has to be reported as such for
    // varchar, int and text alike.
    EXPECT_EQ(firstValue("select v, i, t from nulls where k = 1", 1), "NULL");
    EXPECT_EQ(firstValue("select v, i, t from nulls where k = 1", 2), "NULL");
    EXPECT_EQ(firstValue("select v, i, t from nulls where k = 1", 3), "NULL");
    // The server keeps an empty string as one blank.
    EXPECT_EQ(firstValue("select v from nulls where k = 2"), " ");
    // A stored zero stays apart from NULL: the text is "0" and the length is not SQL_NULL_DATA.
    EXPECT_EQ(firstValue("select i from nulls where k = 2"), "0");

    // An empty parameter is an empty value, never NULL.
    ASSERT_EQ(SQLPrepare(stmt, (SQLCHAR*)"insert into nulls (k, v) values (?, ?)", SQL_NTS), SQL_SUCCESS) << diag();
    SQLINTEGER k = 3;
    char empty[1] = {};
    // The two zeros mean different things. For the SQL_C_LONG parameter a length is ignored, while
    // for the character parameter it says that the value has no bytes.
    SQLLEN kLength = 0, vLength = 0;
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &k, 0, &kLength), SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, empty, 1, &vLength),
              SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << diag();
    // The parameters point at locals, and firstValue() uses the same statement next, so they are
    // released first.
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    SQLFreeStmt(stmt, SQL_CLOSE);
    EXPECT_EQ(firstValue("select v from nulls where k = 3"), " ");
}

TEST_F(OdbcQuery, ParametersAreNumberedByWhatIsSent) {
    run("create table params (k int, v varchar(255) NULL, t text NULL, n numeric(12,3) NULL, f float NULL)");
    ASSERT_EQ(SQLPrepare(stmt, (SQLCHAR*)"insert into params values (?, ?, ?, ?, ?)", SQL_NTS), SQL_SUCCESS);
    SQLINTEGER k = 0;
    char v[256] = {};
    std::string big(100000, 'x');
    // Changing every seventh character, 'a' at 0, 'h' at 7, 'o' at 14, makes a shifted or lost
    // block visible. With letters alone the string can also stand in a quoted literal further down
    // without escaping.
    for (size_t i = 0; i < big.size(); i += 7)
        big[i] = static_cast<char>('a' + i % 26);
    char n[16] = "-123456789.125";
    double f = 0;
    // SQL_NTS makes the length of v and n be found at each execution, which v needs as its text is
    // rewritten in the loop. The long string gives its byte count instead.
    SQLLEN kl = 0, vl = SQL_NTS, tl = static_cast<SQLLEN>(big.size()), nl = SQL_NTS, fl = 0;
    SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &k, 0, &kl);
    SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 255, 0, v, sizeof v, &vl);
    // The parameter is declared SQL_VARCHAR with a size of 100000 though the target column is
    // text, so the long value has to get through under a varchar's type code.
    SQLBindParameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, big.size(), 0, big.data(), 0, &tl);
    SQLBindParameter(stmt, 4, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_NUMERIC, 12, 3, n, sizeof n, &nl);
    SQLBindParameter(stmt, 5, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &f, 0, &fl);
    // SQLExecute reads the bound variables at the time of the call. Changing k, v and f is
    // therefore enough, and the loop binds nothing again; k is both the counter and the first
    // parameter.
    for (k = 1; k <= 3; ++k) {
        // Text that looks like a marker or a parameter name stays text.
        std::snprintf(v, sizeof v, "it's ? @0001 #%d", static_cast<int>(k));
        f = k * 0.25;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << diag();
        SQLLEN rows = 0;
        // An insert opens no cursor, so the next SQLExecute can follow without a SQL_CLOSE in
        // between.
        ASSERT_EQ(SQLRowCount(stmt, &rows), SQL_SUCCESS);
        EXPECT_EQ(rows, 1);
    }
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    SQLFreeStmt(stmt, SQL_CLOSE);
    EXPECT_EQ(firstValue("select v from params where k = 2"), "it's ? @0001 #2");
    EXPECT_EQ(firstValue("select n from params where k = 3"), "-123456789.125");
    // 3 * 0.25 is exact in binary, so the text can be compared as it is. It has no zero before the
    // point.
    EXPECT_EQ(firstValue("select f from params where k = 3"), ".75");
    EXPECT_EQ(firstValue("select datalength(t) from params where k = 1"), "100000");
    // Here the same 100000 characters travel inside the statement text, so a count of 3 shows that
    // the parameter and the literal arrive as the same value in all three rows.
    EXPECT_EQ(firstValue("select count(*) from params where t = '" + big + "'"), "3");
}

TEST_F(OdbcQuery, RowCountsAndSeveralResults) {
    run("create table counts (k int, v int)");
    run("insert into counts values (1, 0) insert into counts values (2, 0) insert into counts values (3, 0)");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"update counts set v = 1 where k >= 2", SQL_NTS)));
    SQLLEN rows = 0;
    ASSERT_EQ(SQLRowCount(stmt, &rows), SQL_SUCCESS);
    EXPECT_EQ(rows, 2);
    SQLFreeStmt(stmt, SQL_CLOSE);

    // The batch gives three results in this order: rows, a row count, rows. The last select runs
    // after the delete and so sees k = 1 and k = 2.
    const char* batch = "select k from counts where k = 1 delete from counts where k = 3 select k, v from counts";
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)batch, SQL_NTS))) << diag();
    SQLSMALLINT columns = 0;
    SQLNumResultCols(stmt, &columns);
    EXPECT_EQ(columns, 1);
    ASSERT_EQ(SQLMoreResults(stmt), SQL_SUCCESS) << diag(); // unread rows are skipped
    SQLNumResultCols(stmt, &columns);
    // No columns is how an application tells a row count from a row set, so it knows to ask
    // SQLRowCount and not to fetch.
    EXPECT_EQ(columns, 0);
    ASSERT_EQ(SQLRowCount(stmt, &rows), SQL_SUCCESS);
    EXPECT_EQ(rows, 1);
    ASSERT_EQ(SQLMoreResults(stmt), SQL_SUCCESS) << diag();
    SQLNumResultCols(stmt, &columns);
    EXPECT_EQ(columns, 2);
    int fetched = 0;
    // Two and not three rows, because the delete in the middle of the batch has already taken k =
    // 3 away.
    while (SQLFetch(stmt) == SQL_SUCCESS)
        ++fetched;
    EXPECT_EQ(fetched, 2);
    EXPECT_EQ(SQLMoreResults(stmt), SQL_NO_DATA);
}

TEST_F(OdbcQuery, ServerErrorsCarryTheirStateAndText) {
    EXPECT_EQ(SQLExecDirect(stmt, (SQLCHAR*)"select * from no_such_table", SQL_NTS), SQL_ERROR);
    // The records stay on the handle until the next ODBC call on it, so diag() can still read them
    // after stmtStates() has.
    EXPECT_EQ(stmtStates(), "42S02");
    EXPECT_NE(diag().find("no_such_table"), std::string::npos) << diag();
    // 42000 is the state for a syntax error, set against 42S02 above for a table that is not
    // found.
    EXPECT_EQ(SQLExecDirect(stmt, (SQLCHAR*)"selec 1", SQL_NTS), SQL_ERROR);
    EXPECT_EQ(stmtStates(), "42000");
    // The statement is usable afterwards.
    EXPECT_EQ(firstValue("select 1 + 1"), "2");
}

// 25 rows fetched in rowsets of 10 into row-wise and column-wise arrays
// behind a bind offset, with row statuses and rows fetched.
TEST_F(OdbcQuery, RowsetsOfTenRowWiseAndColumnWise) {
    run("create table rowset (k int, v varchar(10))");
    std::string fill;
    // 25 rows make two full rowsets of 10 and a last one of 5, so the fetch of a partly filled
    // rowset is covered too.
    for (int k = 1; k <= 25; ++k)
        fill += "insert into rowset values (" + std::to_string(k) + ", 'v" + std::to_string(k) + "') ";
    run(fill);
    // sizeof(Row) with its padding is the distance between rows in row-wise binding. The text
    // member has 11 bytes, for the column's 10 characters and the terminator.
    struct Row {
        SQLINTEGER k;
        SQLLEN kl;
        char v[11];
        SQLLEN vl;
    };
    for (bool rowWise : {true, false}) {
        SCOPED_TRACE(rowWise ? "row-wise" : "column-wise");
        std::vector<Row> rows(12); // two rows ahead of the offset stay untouched
        SQLINTEGER ks[12] = {};
        SQLLEN kls[12] = {}, vls[12] = {};
        char vs[12][11] = {};
        SQLUSMALLINT statuses[10] = {};
        SQLULEN fetched = 0;
        SQLLEN offset = 0;
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(10), 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, statuses, 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
        // The attribute takes the address of the offset and not its value. That is why `offset`
        // can be given its number further down: it is read when rows are fetched.
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset, 0);
        if (rowWise) {
            // The offset is added to every bound address, so row i of the rowset lands in rows[i +
            // 2] although the bindings name rows[0].
            offset = 2 * static_cast<SQLLEN>(sizeof(Row));
            // Row i is written at the bound address plus the offset plus i * sizeof(Row). On a
            // 64-bit build Row takes 40 bytes, so row 3 lies 80 + 120 = 200 bytes in, which is
            // rows[5].
            SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(sizeof(Row)), 0);
            SQLBindCol(stmt, 1, SQL_C_LONG, &rows[0].k, 0, &rows[0].kl);
            SQLBindCol(stmt, 2, SQL_C_CHAR, rows[0].v, sizeof rows[0].v, &rows[0].vl);
        } else {
            // These are 8 bytes: two SQLINTEGERs, but a single SQLLEN on a 64-bit build. The same
            // offset applies to both arrays, so the values start at ks[2] and the lengths at
            // kls[1].
            offset = 2 * static_cast<SQLLEN>(sizeof(SQLINTEGER));
            SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE, SQL_BIND_BY_COLUMN, 0);
            // A buffer length larger than the type's size does not change
            // where the elements of a fixed-size type lie.
            SQLBindCol(stmt, 1, SQL_C_LONG, ks, 100, kls);
        }
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"select k, v from rowset order by k", SQL_NTS)))
            << diag();
        for (int rowset = 0; rowset < 3; ++rowset) {
            // A rowset that is only partly filled still returns SQL_SUCCESS. The number of rows
            // and the statuses tell how far it goes.
            ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag();
            SQLULEN expected = rowset < 2 ? 10 : 5;
            EXPECT_EQ(fetched, expected);
            for (SQLULEN i = 0; i < 10; ++i) {
                EXPECT_EQ(statuses[i], i < expected ? SQL_ROW_SUCCESS : SQL_ROW_NOROW) << i;
                if (i >= expected)
                    continue;
                // The key follows from the position: in the last rowset, rowset 2, the row at i =
                // 4 is 2 * 10 + 4 + 1 = 25.
                int k = rowset * 10 + static_cast<int>(i) + 1;
                if (rowWise) {
                    EXPECT_EQ(rows[i + 2].k, k);
                    EXPECT_STREQ(rows[i + 2].v, ("v" + std::to_string(k)).c_str());
                    // The length reported for a character column leaves out the terminator.
                    EXPECT_EQ(rows[i + 2].vl, static_cast<SQLLEN>(std::strlen(rows[i + 2].v)));
                } else {
                    EXPECT_EQ(ks[i + 2], k);
                    // The offset is in bytes: one SQLLEN on from the start.
                    EXPECT_EQ(kls[i + 1], 4);
                }
            }
        }
        EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
        // Both arrays start out as zeros, so a zero here shows that nothing was written ahead of
        // the offset.
        EXPECT_EQ(rows[0].k, 0);
        EXPECT_EQ(ks[0], 0);
        (void)vs;
        (void)vls;
        SQLFreeStmt(stmt, SQL_CLOSE);
        // The arrays end with this pass of the loop, so their bindings must not remain on the
        // statement.
        SQLFreeStmt(stmt, SQL_UNBIND);
    }
    // SQL_UNBIND drops column bindings but not these attributes. They still hold the addresses of
    // variables from the last pass, and a later fetch would write through them.
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_OFFSET_PTR, nullptr, 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE, SQL_BIND_BY_COLUMN, 0);

    // SQLExtendedFetch with the rowset size of SQL_ROWSET_SIZE.
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
    // SQLFetch goes by SQL_ATTR_ROW_ARRAY_SIZE and SQLExtendedFetch by SQL_ROWSET_SIZE. The first
    // is 1 here and the second 10, so the loop below depends on the right one being used.
    SQLSetStmtAttr(stmt, SQL_ROWSET_SIZE, reinterpret_cast<SQLPOINTER>(10), 0);
    SQLINTEGER ks[10] = {};
    SQLLEN kls[10] = {};
    SQLUSMALLINT statuses[10] = {};
    SQLULEN count = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"select k from rowset order by k", SQL_NTS)));
    // Binding after the execution is in time, since bindings take effect at the next fetch.
    SQLBindCol(stmt, 1, SQL_C_LONG, ks, 0, kls);
    int total = 0;
    SQLRETURN rc;
    // The three calls bring 10, 10 and 5 rows, which add up to 25, before SQL_NO_DATA ends the
    // loop.
    while ((rc = SQLExtendedFetch(stmt, SQL_FETCH_NEXT, 0, &count, statuses)) == SQL_SUCCESS)
        total += static_cast<int>(count);
    EXPECT_EQ(rc, SQL_NO_DATA);
    EXPECT_EQ(total, 25);
    // SQL_FETCH_FIRST needs a cursor that can go back. This one only runs forward, so the fetch
    // type itself is refused with HY106.
    EXPECT_EQ(SQLExtendedFetch(stmt, SQL_FETCH_FIRST, 0, &count, statuses), SQL_ERROR);
    EXPECT_EQ(stmtStates(), "HY106");
    SQLFreeStmt(stmt, SQL_CLOSE);
    SQLFreeStmt(stmt, SQL_UNBIND);
}

TEST_F(OdbcQuery, MaxRowsCountsRowsByNumber) {
    run("create table maxrows (k int)");
    run("insert into maxrows values (1) insert into maxrows values (2) insert into maxrows values (3) "
        "insert into maxrows values (4) insert into maxrows values (5) insert into maxrows values (6) "
        "insert into maxrows values (7)");
    // The limit of 5 has to hold in rows, not in fetches: with a rowset of 1 five calls return one
    // row each, with a rowset of 10 a single call returns five.
    for (SQLULEN rowset : {1u, 10u}) {
        SCOPED_TRACE(rowset);
        SQLSetStmtAttr(stmt, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(5), 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rowset), 0);
        SQLULEN fetched = 0;
        SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
        SQLINTEGER ks[10] = {};
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"select k from maxrows order by k", SQL_NTS)));
        // A null length pointer is allowed as long as the column holds no NULL, for which an
        // indicator would be needed.
        SQLBindCol(stmt, 1, SQL_C_LONG, ks, 0, nullptr);
        SQLULEN total = 0;
        while (SQLFetch(stmt) == SQL_SUCCESS)
            total += fetched;
        EXPECT_EQ(total, 5u);
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_UNBIND);
        // `fetched` belongs to this pass of the loop, so its address is taken back before the
        // variable goes.
        SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
    }
    // 0 means no limit.
    SQLSetStmtAttr(stmt, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(0), 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
}

TEST_F(OdbcQuery, LongTextInPiecesThenNoData) {
    run("create table longs (k int, t text NULL, after varchar(10))");
    // Numbered lines make the text differ all along its length, so a repeated, lost or swapped
    // piece shows in the comparison.
    std::string value;
    for (int i = 0; value.size() < 200000; ++i)
        value += "line " + std::to_string(i) + "\n";
    SQLLEN length = static_cast<SQLLEN>(value.size());
    ASSERT_EQ(SQLPrepare(stmt, (SQLCHAR*)"insert into longs values (1, ?, 'end')", SQL_NTS), SQL_SUCCESS);
    SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, value.size(), 0, value.data(), 0, &length);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << diag();
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    SQLFreeStmt(stmt, SQL_CLOSE);

    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"select k, t, after from longs", SQL_NTS))) << diag();
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag();
    std::string read;
    char piece[65536];
    SQLLEN got = 0;
    SQLRETURN rc;
    int pieces = 0;
    while ((rc = SQLGetData(stmt, 2, SQL_C_CHAR, piece, sizeof piece, &got)) == SQL_SUCCESS_WITH_INFO) {
        EXPECT_EQ(stmtStates(), "01004");
        // Appending up to the terminator works because the text has no zero byte. `got` would not
        // do here: on a cut read it is not the number of bytes put into the buffer.
        read += piece;
        ++pieces;
    }
    ASSERT_EQ(rc, SQL_SUCCESS) << diag();
    read += piece;
    // Only cut reads are counted. Each gives 65535 characters, three make 196605, and the few
    // thousand left of just over 200000 come with the final SQL_SUCCESS.
    EXPECT_EQ(pieces, 3);
    EXPECT_EQ(read, value);
    // One more read of a finished column gives SQL_NO_DATA, which is how a loop over pieces knows
    // that it has everything.
    EXPECT_EQ(SQLGetData(stmt, 2, SQL_C_CHAR, piece, sizeof piece, &got), SQL_NO_DATA);
    ASSERT_EQ(SQLGetData(stmt, 3, SQL_C_CHAR, piece, sizeof piece, &got), SQL_SUCCESS) << diag();
    EXPECT_STREQ(piece, "end");
    // Back to an earlier column: the driver reads columns in order.
    EXPECT_EQ(SQLGetData(stmt, 2, SQL_C_CHAR, piece, sizeof piece, &got), SQL_ERROR);
    EXPECT_EQ(stmtStates(), "07009");
    SQLFreeStmt(stmt, SQL_CLOSE);
}

TEST_F(OdbcQuery, CursorNamesAreUniqueWithoutRegardToCase) {
    SQLHSTMT other = nullptr;
    // The second statement is on the same connection, since that is the range within which cursor
    // names have to differ.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &other)));
    char name[32] = {};
    SQLSMALLINT length = 0;
    // This statement has neither been given a name nor produced a result, so there is no cursor
    // name to return.
    EXPECT_EQ(SQLGetCursorName(other, (SQLCHAR*)name, sizeof name, &length), SQL_ERROR);
    EXPECT_EQ(stmtStates(other), "HY015");
    ASSERT_EQ(SQLSetCursorName(stmt, (SQLCHAR*)"Orders", SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(SQLSetCursorName(other, (SQLCHAR*)"ORDERS", SQL_NTS), SQL_ERROR);
    EXPECT_EQ(stmtStates(other), "34000");
    // Names starting with SQL_CUR are kept for the ones the driver makes up, so an application
    // cannot take one.
    EXPECT_EQ(SQLSetCursorName(other, (SQLCHAR*)"SQL_CURx", SQL_NTS), SQL_ERROR);
    // The limit is 18 characters: this name has 19 and is refused, the next has 18 and is
    // accepted.
    EXPECT_EQ(SQLSetCursorName(other, (SQLCHAR*)"abcdefghijklmnopqrs", SQL_NTS), SQL_ERROR);
    EXPECT_EQ(SQLSetCursorName(other, (SQLCHAR*)"abcdefghijklmnopqr", SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(SQLGetCursorName(stmt, (SQLCHAR*)name, sizeof name, &length), SQL_SUCCESS);
    // The comparison of names ignores case, but the name comes back in the case it was set in.
    EXPECT_STREQ(name, "Orders");
    SQLFreeHandle(SQL_HANDLE_STMT, other);

    // A statement with a result and no name gets one made up.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &other)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(other, (SQLCHAR*)"select 1", SQL_NTS))) << diag(other);
    ASSERT_EQ(SQLGetCursorName(other, (SQLCHAR*)name, sizeof name, &length), SQL_SUCCESS);
    // The prefix SQL_CUR takes 7 of the 15 characters and 8 more follow it. Those are not
    // compared.
    EXPECT_EQ(length, 15);
    EXPECT_EQ(std::string(name, 7), "SQL_CUR");
    SQLFreeHandle(SQL_HANDLE_STMT, other);
}

} // namespace

namespace {

// Comparing sums keeps a failed check to two numbers, where comparing the strings would print a
// megabyte of each.
uint32_t checksum(const std::string& bytes) {
    uint32_t sum = 2166136261u; // FNV-1a
    // The bytes are taken as unsigned. A signed char above 0x7f would be extended and change the
    // upper bits of the sum. The multiplication wraps at 2^32, as the algorithm needs.
    for (unsigned char c : bytes)
        sum = (sum ^ c) * 16777619u;
    return sum;
}

// Reads column `column` of the current row in pieces of `piece` bytes:
// every piece but the last is 01004 with SQL_NO_TOTAL or the rest's length,
// then SQL_NO_DATA.
std::string readInPieces(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT cType, size_t piece, int* pieces) {
    std::string read;
    std::vector<char> buffer(piece);
    SQLLEN got = 0;
    SQLRETURN rc;
    *pieces = 0;
    // For character data the last byte of each piece is the terminator, so a buffer of 65536
    // brings 65535 characters; binary data fills it whole.
    size_t room = cType == SQL_C_CHAR ? piece - 1 : piece;
    while ((rc = SQLGetData(stmt, column, cType, buffer.data(), static_cast<SQLLEN>(piece), &got)) ==
           SQL_SUCCESS_WITH_INFO) {
        EXPECT_EQ(states(diagnostics(&SQLGetDiagRec, SQL_HANDLE_STMT, stmt)), "01004");
        // A cut read has filled the buffer, so `room` is the number of bytes to take. `got` tells
        // what was left before the call, or that this is not known.
        read.append(buffer.data(), room);
        ++*pieces;
    }
    EXPECT_EQ(rc, SQL_SUCCESS) << texts(diagnostics(&SQLGetDiagRec, SQL_HANDLE_STMT, stmt));
    // On the last read `got` is the exact number of bytes delivered. The column must not be NULL,
    // as `got` would then be -1.
    read.append(buffer.data(), static_cast<size_t>(got));
    // The last piece counts as well, so a value that fits in one read gives 1.
    ++*pieces;
    EXPECT_EQ(SQLGetData(stmt, column, cType, buffer.data(), static_cast<SQLLEN>(piece), &got), SQL_NO_DATA);
    return read;
}

} // namespace

TEST_F(OdbcQuery, MegabyteTextAndImageInPiecesAndThroughSQLPutData) {
    run("create table mega (k int, t text NULL, i image NULL)");
    std::string text(1 << 20, ' '), image(1 << 20, '\0');
    // The text runs from '!' to 'z' and has no zero byte or blank. The image takes in all 256 byte
    // values, zero included. The slow terms n / 1000 and n / 4096 shift the pattern, so blocks at
    // different places are not simply copies.
    for (size_t n = 0; n < text.size(); ++n) {
        text[n] = static_cast<char>('!' + (n * 7 + n / 1000) % 90);
        image[n] = static_cast<char>((n * 131 + n / 4096) & 0xff);
    }
    // The text goes in pieces at execution, the image bound whole.
    ASSERT_EQ(SQLPrepare(stmt, (SQLCHAR*)"insert into mega values (1, ?, ?)", SQL_NTS), SQL_SUCCESS);
    // The macro turns the length into a negative code, -1048576 - 100 = -1048676, which marks the
    // parameter as one to be sent later and still gives its size.
    SQLLEN atExec = SQL_LEN_DATA_AT_EXEC(static_cast<SQLLEN>(text.size()));
    SQLLEN imageLength = static_cast<SQLLEN>(image.size());
    // The value 1 is no address. For a parameter sent at execution the pointer is just a token
    // that SQLParamData hands back to say which parameter it wants.
    SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, text.size(), 0, (SQLPOINTER)1, 0,
                     &atExec);
    SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, image.size(), 0, image.data(), 0,
                     &imageLength);
    // Nothing has run yet at this point. The first SQLParamData asks for the text, SQLPutData
    // delivers it, and the second SQLParamData finds no further parameter to ask for and runs the
    // insert.
    ASSERT_EQ(SQLExecute(stmt), SQL_NEED_DATA) << diag();
    SQLPOINTER token = nullptr;
    ASSERT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA) << diag();
    // 1048576 bytes make ten pieces of 100000 and a last one of 48576.
    for (size_t at = 0; at < text.size(); at += 100000) {
        size_t n = std::min<size_t>(100000, text.size() - at);
        ASSERT_EQ(SQLPutData(stmt, text.data() + at, static_cast<SQLLEN>(n)), SQL_SUCCESS) << diag();
    }
    ASSERT_TRUE(SQL_SUCCEEDED(SQLParamData(stmt, &token))) << diag();
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    SQLFreeStmt(stmt, SQL_CLOSE);

    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"select k, t, i from mega", SQL_NTS))) << diag();
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag();
    int pieces = 0;
    std::string readText = readInPieces(stmt, 2, SQL_C_CHAR, 65536, &pieces);
    // 16 full pieces hold 1048560 characters, so 16 remain for a seventeenth.
    EXPECT_EQ(pieces, 17); // 65535 bytes a piece
    EXPECT_EQ(checksum(readText), checksum(text));
    std::string readImage = readInPieces(stmt, 3, SQL_C_BINARY, 65536, &pieces);
    // 16 * 65536 is exactly the image's size. The last piece fills the buffer with nothing left
    // over, so it counts as complete and no empty piece follows.
    EXPECT_EQ(pieces, 16);
    EXPECT_EQ(checksum(readImage), checksum(image));
    EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
    SQLFreeStmt(stmt, SQL_CLOSE);
}

// A value that cannot be converted fails its row: SQLExtendedFetch reports
// 01S01 for the row and goes on, SQLFetch fails only when every row of the
// rowset failed.
TEST_F(OdbcQuery, RowErrorsFailTheirRowOnly) {
    run("create table rowerr (k int, v varchar(5))");
    // Good and bad values are placed so that rowsets of two hold one of each, 10 and x, then 30
    // and y, with the bad z alone in the last.
    run("insert into rowerr values (1, '10') insert into rowerr values (2, 'x') insert into rowerr values (3, '30') "
        "insert into rowerr values (4, 'y') insert into rowerr values (5, 'z')");
    SQLINTEGER values[3] = {};
    SQLLEN lengths[3] = {};
    SQLUSMALLINT statuses[3] = {};
    SQLULEN count = 0;
    SQLSetStmtAttr(stmt, SQL_ROWSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"select v from rowerr order by k", SQL_NTS)));
    SQLBindCol(stmt, 1, SQL_C_LONG, values, 0, lengths);
    ASSERT_EQ(SQLExtendedFetch(stmt, SQL_FETCH_NEXT, 0, &count, statuses), SQL_SUCCESS_WITH_INFO) << diag();
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(statuses[0], SQL_ROW_SUCCESS);
    EXPECT_EQ(statuses[1], SQL_ROW_ERROR);
    EXPECT_EQ(statuses[2], SQL_ROW_SUCCESS);
    // The third row is converted although the one before it failed.
    EXPECT_EQ(values[2], 30);
    // 01S01 says that a row failed, and 22018 gives the reason: the text is not a number.
    EXPECT_EQ(stmtStates(), "01S01,22018") << diag();
    SQLFreeStmt(stmt, SQL_CLOSE);

    // Closing the cursor has kept column 1 bound, so the same arrays serve this part. They have
    // three elements, enough for a rowset of two.
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(2), 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, statuses, 0);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"select v from rowerr order by k", SQL_NTS)));
    // Rows 1 and 2: one fails, the call succeeds with its error as a warning.
    EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS_WITH_INFO) << diag();
    EXPECT_EQ(statuses[1], SQL_ROW_ERROR);
    EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS_WITH_INFO); // rows 3 and 4
    // Row 5 alone, and it fails.
    EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
    // Here the conversion error stands alone, without 01S01, since SQLFetch itself returns the
    // failure.
    EXPECT_EQ(stmtStates(), "22018");
    // The failed row has been passed, so the next fetch finds the end and does not meet the same
    // row again.
    EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
    SQLFreeStmt(stmt, SQL_CLOSE);
    SQLFreeStmt(stmt, SQL_UNBIND);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
}

TEST_F(OdbcQuery, QueryTimeoutEndsAWaitAndTheStatementIsReusable) {
    // One second against a wait of five, so the timeout is sure to come first.
    SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0);
    EXPECT_EQ(SQLExecDirect(stmt, (SQLCHAR*)"waitfor delay '00:00:05'", SQL_NTS), SQL_ERROR);
    EXPECT_EQ(stmtStates(), "HYT00");
    // 0 turns the timeout off again for the query that follows.
    SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(0), 0);
    EXPECT_EQ(firstValue("select 5"), "5");
}

TEST_F(OdbcQuery, APreparedInsertRunsAThousandTimes) {
    run("create table many (k int, v varchar(12))");
    ASSERT_EQ(SQLPrepare(stmt, (SQLCHAR*)"insert into many values (?, ?)", SQL_NTS), SQL_SUCCESS);
    SQLINTEGER k = 0;
    char v[13] = {};
    SQLLEN kl = 0, vl = SQL_NTS;
    SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &k, 0, &kl);
    SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 12, 0, v, sizeof v, &vl);
    // The parameters are bound once and read anew at each execution. The longest text is "v1000",
    // well within the 12 characters of the column.
    for (k = 1; k <= 1000; ++k) {
        std::snprintf(v, sizeof v, "v%d", static_cast<int>(k));
        ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << k << ": " << diag();
    }
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    SQLFreeStmt(stmt, SQL_CLOSE);
    EXPECT_EQ(firstValue("select count(*) from many"), "1000");
    // The count alone would not notice one value being sent a thousand times; a row from the
    // middle shows that k and v changed together.
    EXPECT_EQ(firstValue("select v from many where k = 777"), "v777");
}

// SQLCancel from another thread while SQLExecDirect waits on the server:
// the wait ends with HY008 and the statement runs the next query.
TEST_F(OdbcQuery, CancelFromAnotherThreadEndsALongQuery) {
    SQLRETURN rc = SQL_SUCCESS;
    // `rc` is written on the other thread and captured by reference, so it may be read only after
    // join().
    std::thread runner([&] { rc = SQLExecDirect(stmt, (SQLCHAR*)"waitfor delay '00:00:20'", SQL_NTS); });
    // Gives the query time to reach the server. A cancel that came before the statement was
    // executing would have nothing to end.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(SQL_SUCCEEDED(SQLCancel(stmt)));
    runner.join();
    // The time is taken from the cancel, when about 19.5 of the 20 seconds are still to go. Less
    // than 10 therefore means that the cancel ended the wait and not the delay running out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(rc, SQL_ERROR);
    EXPECT_EQ(stmtStates(), "HY008");
    EXPECT_EQ(firstValue("select 6"), "6");
}

// A prepared SELECT is described before it runs: without parameters by
// running it once (SQLExecute then takes those results), with parameters
// from its select list alone.
TEST_F(OdbcQuery, PreparedSelectsAreDescribedBeforeExecution) {
    run("create table described (k int, v varchar(7))");
    run("insert into described values (1, 'one') insert into described values (2, 'two')");
    for (const char* sql : {"select v, k from described order by k", "select v, k from described where k > ?"}) {
        SCOPED_TRACE(sql);
        ASSERT_EQ(SQLPrepare(stmt, (SQLCHAR*)sql, SQL_NTS), SQL_SUCCESS) << diag();
        SQLSMALLINT columns = 0, type = 0;
        SQLULEN size = 0;
        ASSERT_EQ(SQLNumResultCols(stmt, &columns), SQL_SUCCESS) << diag();
        EXPECT_EQ(columns, 2);
        // Column 1 is v, the first in the select list though the second in the table, so the
        // description has to follow the query. The size 7 is that of varchar(7).
        ASSERT_EQ(SQLDescribeCol(stmt, 1, nullptr, 0, nullptr, &type, &size, nullptr, nullptr), SQL_SUCCESS);
        EXPECT_EQ(type, SQL_VARCHAR);
        EXPECT_EQ(size, 7u);
        SQLINTEGER low = 0;
        SQLLEN lowLength = 0;
        // Only the second select has a marker. With `low` at 0 its condition k > 0 lets both rows
        // through, so the two queries expect the same count.
        SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &low, 0, &lowLength);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << diag();
        int rows = 0;
        while (SQLFetch(stmt) == SQL_SUCCESS)
            ++rows;
        // For the first select this also shows that describing it used up none of the rows that
        // SQLExecute hands over.
        EXPECT_EQ(rows, 2);
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    }
}

// One connection carries one statement's unread results at a time: a
// batch is no cursor, so its rows hold the link until they are read; a
// cursor's rows do not.
TEST_F(OdbcQuery, AnotherStatementWaitsForUnreadResults) {
    run("create table active (k int)");
    run("insert into active values (1) insert into active values (2)");
    SQLHSTMT other = nullptr;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &other)));
    // Two selects in one text make this a batch. After one fetch a row of the first result and the
    // whole second result are still waiting on the connection.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"select k from active select 3", SQL_NTS)));
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    EXPECT_EQ(SQLExecDirect(other, (SQLCHAR*)"select 1", SQL_NTS), SQL_ERROR);
    EXPECT_EQ(stmtStates(other), "HY000");
    EXPECT_NE(diag(other).find("more than one active statement"), std::string::npos) << diag(other);
    // Read to its end, the first statement frees the connection.
    EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
    // The end of the first result does not free the connection, as the second one still has to be
    // read. It is free once SQLMoreResults returns SQL_NO_DATA.
    ASSERT_EQ(SQLMoreResults(stmt), SQL_SUCCESS) << diag();
    EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
    EXPECT_EQ(SQLMoreResults(stmt), SQL_NO_DATA);
    EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(other, (SQLCHAR*)"select 1", SQL_NTS))) << diag(other);
    SQLFreeStmt(other, SQL_CLOSE);
    SQLFreeStmt(stmt, SQL_CLOSE);
    // A single select runs as a cursor. One of its two rows is still unread when the other
    // statement executes, and that no longer gets in the way.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"select k from active", SQL_NTS)));
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(other, (SQLCHAR*)"select 1", SQL_NTS))) << diag(other);
    SQLFreeHandle(SQL_HANDLE_STMT, other);
    SQLFreeStmt(stmt, SQL_CLOSE);
}

// With a translation library (the sample swaps the case of letters) the
// text, the parameters and the fetched values pass through it: the server
// keeps the translated form, the application sees its own, and a value read
// bound and then with SQLGetData is translated once each time.
TEST_F(OdbcQuery, ATranslationLibrarySeesTextParametersAndValues) {
    SQLHDBC translated = nullptr;
    SQLHSTMT ts = nullptr;
    // The translation library belongs to the data source, so it takes a connection of its own
    // beside the one from SetUp().
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &translated)));
    std::string in = std::string("DSN=kesqtr;PWD=") + kes::test::kAdminPassword;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(translated, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, nullptr, 0,
                                               nullptr, SQL_DRIVER_NOPROMPT)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, translated, &ts)));
    // The whole statement text is translated, names and keywords too, so on the server the table
    // is SWAPPED with the columns K and V.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(ts, (SQLCHAR*)"create table swapped (k int, v varchar(10))", SQL_NTS)))
        << diag(ts);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(ts, (SQLCHAR*)"insert into swapped values (1, 'Literal')", SQL_NTS)));
    ASSERT_EQ(SQLPrepare(ts, (SQLCHAR*)"insert into swapped values (2, ?)", SQL_NTS), SQL_SUCCESS);
    char value[] = "Param";
    SQLLEN length = SQL_NTS;
    SQLBindParameter(ts, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, value, sizeof value, &length);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(ts))) << diag(ts);
    SQLFreeStmt(ts, SQL_RESET_PARAMS);
    SQLFreeStmt(ts, SQL_CLOSE);

    // The server holds what the library made of them.
    EXPECT_EQ(firstValue("select V from SWAPPED where K = 1"), "lITERAL");
    // firstValue() uses the untranslated connection, so it shows what is stored, and its query has
    // to use the swapped names.
    EXPECT_EQ(firstValue("select V from SWAPPED where K = 2"), "pARAM");

    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(ts, (SQLCHAR*)"select v from swapped order by k", SQL_NTS)));
    char bound[16] = {}, again[16] = {};
    SQLLEN boundLength = 0, againLength = 0;
    SQLBindCol(ts, 1, SQL_C_CHAR, bound, sizeof bound, &boundLength);
    ASSERT_EQ(SQLFetch(ts), SQL_SUCCESS) << diag(ts);
    EXPECT_STREQ(bound, "Literal");
    // A second swap of the same bytes would show here as "lITERAL", so the value must not be
    // translated in place and then again for this read.
    ASSERT_EQ(SQLGetData(ts, 1, SQL_C_CHAR, again, sizeof again, &againLength), SQL_SUCCESS) << diag(ts);
    EXPECT_STREQ(again, "Literal");
    ASSERT_EQ(SQLFetch(ts), SQL_SUCCESS);
    EXPECT_STREQ(bound, "Param");
    // The order matters: the statement goes before its connection, and a connection has to be
    // disconnected before its handle can be freed.
    SQLFreeHandle(SQL_HANDLE_STMT, ts);
    SQLDisconnect(translated);
    SQLFreeHandle(SQL_HANDLE_DBC, translated);
}

// The error of a batch's second statement belongs to SQLMoreResults, also
// when SQLFetch or SQLExecDirect met it while reading past the end of the
// first result.
TEST_F(OdbcQuery, AnErrorAfterARowSetComesWithSQLMoreResults) {
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"select 1 select * from missing_after", SQL_NTS)));
    EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
    // The end of the first result leaves no diagnostics, so an application that looks at them here
    // is not told of an error it has not reached.
    EXPECT_EQ(stmtStates(), "");
    EXPECT_EQ(SQLMoreResults(stmt), SQL_ERROR);
    EXPECT_EQ(stmtStates(), "42S02");
    // The failed statement was the last in the batch. Its error is reported once, and then the
    // results are at an end.
    EXPECT_EQ(SQLMoreResults(stmt), SQL_NO_DATA);

    // The same after a row count.
    run("create table before_error (k int)");
    // Plain SQL_SUCCESS is expected, as this call answers for the insert alone. The missing table
    // comes up at the next result.
    ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)"insert into before_error values (1) select * from missing_after",
                            SQL_NTS),
              SQL_SUCCESS)
        << diag();
    SQLLEN rows = 0;
    EXPECT_EQ(SQLRowCount(stmt, &rows), SQL_SUCCESS);
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(SQLMoreResults(stmt), SQL_ERROR);
    EXPECT_EQ(stmtStates(), "42S02");
    EXPECT_EQ(SQLMoreResults(stmt), SQL_NO_DATA);
    // After the failed batch the statement can run again with no SQL_CLOSE in between.
    EXPECT_EQ(firstValue("select 8"), "8");
}
