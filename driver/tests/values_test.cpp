// Values through unixODBC's Driver Manager against kestriond: every server
// type into its default C type; long values read in pieces by SQLGetData
// (every target C type, the order of columns, a zero-length buffer); big
// integers as parameters and as fetch targets; each C type as a parameter
// into each SQL type the driver sends; empty values that stay empty; long
// parameters of any declared size; parameter arrays with their statuses and
// one failing set; column-wise arrays whose element size comes from the C
// type.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/tests/odbcconnectedtest.h"
#include "driver/tests/odbcdiag.h"
#include "driver/tests/odbcplace.h"
#include "server/tests/serverfixture.h"

using namespace kes::odbctest;
using kes::test::KestriondProcess;

namespace {

// These tests push values through unixODBC in both directions and compare what comes back, byte
// for byte or as text. One server serves the whole suite, and the fixture connects before each
// test. Values enter as SQL literals or bound parameters. They come back through SQLGetData or
// bound columns on `stmt`, or through `firstValue`, which reads on a second statement so that a
// prepared `stmt` and its bindings are left alone. Because the server is shared, each table
// created here has a name of its own. Tests that bind locals or set array attributes on `stmt`
// must undo that before those locals go away.
class OdbcValues : public OdbcConnectedTest {
  protected:
    // Both data sources point at the same server, so a table made through `kesv` can be read
    // through `kesvtr`. The last test depends on this: it stores text untranslated and reads it
    // back translated.
    static void SetUpTestSuite() {
        // kesvtr: the sample translation library swaps the case of letters.
        startServer("[kesv]\nDriver=Kestrion\nServerName=KESTRION\nLogonID=sa\n"
                    "[kesvtr]\nDriver=Kestrion\nServerName=KESTRION\nLogonID=sa\nTranslationDLL=" +
                    sampleTranslator() + "\nTranslationOption=3\n");
    }
    static void TearDownTestSuite() { stopServer(); }
    // The default connection is the one without a translation library, so the values in most tests
    // travel unchanged.
    void SetUp() override { connectTo("kesv"); }

    // Executes `sql` and makes its first row current.
    void openRow(const std::string& sql) {
        // An ASSERT in a void helper leaves the helper and not the test that called it, so after a
        // failure here the test still runs its own checks on a statement without a current row.
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS))) << sql << ": " << diag();
        // An empty result gives SQL_NO_DATA and fails here, so a caller can count on a current
        // row. The cursor stays open, and the caller closes it with SQL_CLOSE before it executes
        // on `stmt` again.
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag();
    }
    // The first column of the first row of `sql` as text, "NULL" for NULL,
    // read on a statement of its own so that `stmt` stays prepared.
    std::string firstValue(const std::string& sql) {
        SQLHSTMT look = nullptr;
        // The checks in this method are EXPECTs because a fatal ASSERT returns void and would not
        // compile in a function that returns a string.
        EXPECT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &look)));
        EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(look, (SQLCHAR*)sql.c_str(), SQL_NTS)))
            << sql << ": " << texts(diagnostics(&SQLGetDiagRec, SQL_HANDLE_STMT, look));
        EXPECT_EQ(SQLFetch(look), SQL_SUCCESS);
        // The buffer holds 511 characters and a NUL. A longer value would be cut with
        // SQL_SUCCESS_WITH_INFO, which SQL_SUCCEEDED accepts, so this helper suits short values.
        char text[512] = {};
        SQLLEN length = 0;
        EXPECT_TRUE(SQL_SUCCEEDED(SQLGetData(look, 1, SQL_C_CHAR, text, sizeof text, &length)));
        // Freeing the handle also closes its cursor, so nothing of this look-up stays open on the
        // shared connection.
        SQLFreeHandle(SQL_HANDLE_STMT, look);
        // NULL shows in the length and not in the buffer, which would otherwise read as an empty
        // string. The literal text "NULL" in a column could not be told from a real NULL.
        return length == SQL_NULL_DATA ? "NULL" : text;
    }

};


// Long text and image values go to each target C type: characters and
// bytes in pieces, numbers and dates whole from a short value, and a long
// text that is no number fails with 22018.
TEST_F(OdbcValues, LongValuesReachEveryTargetType) {
    run("create table lv (k int, t text NULL, i image NULL)");
    run("insert into lv values (1, '12345', 0x0102ff)");
    run("insert into lv values (2, '2024-02-29 10:11:12', NULL)");
    // Three hundred sevens are digits throughout and, at about 7.8e299, lie within the range of a
    // double. The 22018 expected below is therefore tied to the long text as a source, not to a
    // bad character in it.
    run("insert into lv values (3, '" + std::string(300, '7') + "', NULL)");

    openRow("select t, i from lv where k = 1");
    SQLINTEGER number = 0;
    SQLLEN length = 0;
    // The buffer length is 0 because a fixed-size C type has a known size and the length is
    // ignored for it.
    ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_LONG, &number, 0, &length), SQL_SUCCESS) << diag();
    EXPECT_EQ(number, 12345);
    // The number took the whole text in one call, so a second call finds the column used up and
    // gives SQL_NO_DATA rather than 12345 again.
    EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_LONG, &number, 0, &length), SQL_NO_DATA);
    // An image as characters: two hexadecimal digits a byte, in pieces.
    char hex[5] = {};
    // Five bytes hold four digits and the NUL, so one call takes two whole bytes of the image:
    // 0x0102ff comes as "0102" and then "FF".
    ASSERT_EQ(SQLGetData(stmt, 2, SQL_C_CHAR, hex, sizeof hex, &length), SQL_SUCCESS_WITH_INFO) << diag();
    EXPECT_STREQ(hex, "0102");
    // For an image read as characters the driver does not tell how much is left. The last piece
    // below does give its own length, 2. Text read as characters differs: the next test expects
    // the remaining count.
    EXPECT_EQ(length, SQL_NO_TOTAL);
    ASSERT_EQ(SQLGetData(stmt, 2, SQL_C_CHAR, hex, sizeof hex, &length), SQL_SUCCESS) << diag();
    EXPECT_STREQ(hex, "FF");
    EXPECT_EQ(length, 2);
    SQLFreeStmt(stmt, SQL_CLOSE);

    openRow("select t, i from lv where k = 2");
    TIMESTAMP_STRUCT stamp{};
    ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_TYPE_TIMESTAMP, &stamp, 0, &length), SQL_SUCCESS) << diag();
    EXPECT_EQ(stamp.year, 2024);
    EXPECT_EQ(stamp.second, 12);
    char bytes[8] = {};
    // NULL is a success with SQL_NULL_DATA in the length. A NULL long value must not be mistaken
    // for an empty one or for one already read.
    ASSERT_EQ(SQLGetData(stmt, 2, SQL_C_BINARY, bytes, sizeof bytes, &length), SQL_SUCCESS) << diag();
    EXPECT_EQ(length, SQL_NULL_DATA);
    SQLFreeStmt(stmt, SQL_CLOSE);

    openRow("select t from lv where k = 3");
    // `stamp` serves as spare memory here: it is 16 bytes and a double needs 8. The call is
    // expected to fail, so its content is not looked at.
    EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_DOUBLE, &stamp, 0, &length), SQL_ERROR);
    EXPECT_EQ(stmtStates(), "22018") << diag();
    SQLFreeStmt(stmt, SQL_CLOSE);
}

// A zero-length buffer tells what is left with 01004 and takes nothing; a
// later column passes over a long one, which can then not be read.
TEST_F(OdbcValues, LongValueLengthsAndColumnOrder) {
    run("create table lo (k int, t text NULL, v varchar(10))");
    run("insert into lo values (1, '" + std::string(1000, 'a') + "', 'after')");
    openRow("select k, t, v from lo");
    char buffer[400] = {};
    SQLLEN length = 0;
    // Column 1 is left unread, so the driver has to pass over it to reach the text. With no room
    // at all the call works as a question about size: the answer is 1000 and the next call still
    // starts at the first character.
    ASSERT_EQ(SQLGetData(stmt, 2, SQL_C_CHAR, buffer, 0, &length), SQL_SUCCESS_WITH_INFO) << diag();
    EXPECT_EQ(length, 1000);
    ASSERT_EQ(SQLGetData(stmt, 2, SQL_C_CHAR, buffer, sizeof buffer, &length), SQL_SUCCESS_WITH_INFO) << diag();
    // One of the 400 bytes goes to the NUL, so 399 characters were taken and 1000 - 399 = 601 are
    // left, which is the count the next call must report.
    EXPECT_EQ(std::strlen(buffer), 399u);
    // Room for the NUL alone: the same, with an empty string.
    ASSERT_EQ(SQLGetData(stmt, 2, SQL_C_CHAR, buffer, 1, &length), SQL_SUCCESS_WITH_INFO) << diag();
    // The length is what was left before the call. A buffer of one byte has room for no character,
    // so 601 stays the count.
    EXPECT_EQ(length, 601);
    EXPECT_EQ(buffer[0], 0);
    // Another C type after a piece was taken is refused.
    EXPECT_EQ(SQLGetData(stmt, 2, SQL_C_BINARY, buffer, sizeof buffer, &length), SQL_ERROR);
    EXPECT_EQ(stmtStates(), "HY003");
    SQLFreeStmt(stmt, SQL_CLOSE);

    openRow("select k, t, v from lo");
    // Reading column 3 moves past the unread text in column 2, so going back to it afterwards
    // gives 07009.
    ASSERT_EQ(SQLGetData(stmt, 3, SQL_C_CHAR, buffer, sizeof buffer, &length), SQL_SUCCESS) << diag();
    EXPECT_STREQ(buffer, "after");
    EXPECT_EQ(SQLGetData(stmt, 2, SQL_C_CHAR, buffer, sizeof buffer, &length), SQL_ERROR);
    EXPECT_EQ(stmtStates(), "07009");
    SQLFreeStmt(stmt, SQL_CLOSE);

    // A column bound after the long one leaves it readable by SQLGetData.
    char after[11] = {};
    SQLLEN afterLength = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"select k, t, v from lo", SQL_NTS))) << diag();
    // The column is bound after the execution but before the fetch, which is when bound columns
    // are filled. The driver has to get past the long text to deliver `v`, and still keep the text
    // for the SQLGetData that follows.
    ASSERT_EQ(SQLBindCol(stmt, 3, SQL_C_CHAR, after, sizeof after, &afterLength), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag();
    EXPECT_STREQ(after, "after");
    ASSERT_EQ(SQLGetData(stmt, 2, SQL_C_CHAR, buffer, sizeof buffer, &length), SQL_SUCCESS_WITH_INFO) << diag();
    // The content is checked as well as the return code: the text must start at its first
    // character although a later column was delivered first.
    EXPECT_EQ(std::string(buffer), std::string(399, 'a'));
    SQLFreeStmt(stmt, SQL_CLOSE);
    // SQL_CLOSE leaves column bindings in place, so the unbind is needed to make the statement
    // forget `after` and `afterLength`, which are locals.
    SQLFreeStmt(stmt, SQL_UNBIND);
}

// Big integers: SQL_C_SBIGINT and SQL_C_UBIGINT parameters as SQL_BIGINT
// (an int when the value fits, else a numeric of 19 or 20 digits) and as
// the SQL_VARCHAR that applications declare without asking; numerics read
// back into both, out of range 22003.
TEST_F(OdbcValues, BigIntegersBothWays) {
    run("create table big (k int, n numeric(20,0) NULL, i int NULL)");
    // The statement is prepared once and executed for every case with new bindings. This is why
    // the results are looked up through `firstValue` and not on `stmt`.
    ASSERT_EQ(SQLPrepare(stmt, (SQLCHAR*)"insert into big values (?, ?, ?)", SQL_NTS), SQL_SUCCESS) << diag();
    // `value` counts for the signed C type and `unsignedValue` for the unsigned one; the other of
    // the two stays 0. `text` is what the server must give back, and it also names the case in a
    // failure message.
    struct Case {
        SQLSMALLINT cType, sqlType;
        int64_t value;
        uint64_t unsignedValue;
        const char* text;
    } cases[] = {
        {SQL_C_SBIGINT, SQL_BIGINT, 7, 0, "7"},
        {SQL_C_SBIGINT, SQL_BIGINT, -2147483648LL, 0, "-2147483648"},
        {SQL_C_SBIGINT, SQL_BIGINT, 2147483648LL, 0, "2147483648"},
        {SQL_C_SBIGINT, SQL_BIGINT, INT64_MIN, 0, "-9223372036854775808"},
        {SQL_C_SBIGINT, SQL_BIGINT, INT64_MAX, 0, "9223372036854775807"},
        {SQL_C_UBIGINT, SQL_BIGINT, 0, UINT64_MAX, "18446744073709551615"},
        {SQL_C_UBIGINT, SQL_BIGINT, 0, 5, "5"},
        {SQL_C_SBIGINT, SQL_VARCHAR, -4294967296LL, 0, "-4294967296"},
        {SQL_C_SBIGINT, SQL_NUMERIC, 123456789012LL, 0, "123456789012"},
    };
    SQLINTEGER k = 0;
    SQLLEN kl = 0, nl = 0;
    for (const Case& c : cases) {
        // The counter is bound by address and read at execution, so the increment alone gives each
        // case its own row key.
        ++k;
        SCOPED_TRACE(c.text);
        int64_t s = c.value;
        uint64_t u = c.unsignedValue;
        SQLPOINTER value = c.cType == SQL_C_UBIGINT ? static_cast<SQLPOINTER>(&u) : static_cast<SQLPOINTER>(&s);
        ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &k, 0, &kl),
                  SQL_SUCCESS);
        // The declared size matters for the types that have one: 255 for characters, and 20 digits
        // for the numeric, as in column `n`. For SQL_BIGINT it is left at 0.
        SQLULEN size = c.sqlType == SQL_VARCHAR ? 255 : c.sqlType == SQL_NUMERIC ? 20 : 0;
        ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, c.cType, c.sqlType, size, 0, value, 0, &nl),
                  SQL_SUCCESS);
        // The same value goes to the numeric column and to the int column, so one execution shows
        // both that large values survive and that an int overflow is reported.
        ASSERT_EQ(SQLBindParameter(stmt, 3, SQL_PARAM_INPUT, c.cType, c.sqlType, size, 0, value, 0, &nl),
                  SQL_SUCCESS);
        // The limits count as fitting: -2147483648 takes the first branch below, while 2147483648,
        // one above the maximum, takes the second.
        bool fitsInt = c.cType == SQL_C_SBIGINT ? s >= INT32_MIN && s <= INT32_MAX : u <= INT32_MAX;
        SQLRETURN rc = SQLExecute(stmt);
        if (fitsInt) {
            ASSERT_EQ(rc, SQL_SUCCESS) << diag();
            SQLFreeStmt(stmt, SQL_CLOSE);
            EXPECT_EQ(firstValue("select i from big where k = " + std::to_string(k)), c.text);
        } else {
            // Too large for the int column: the server's overflow, nothing stored.
            EXPECT_EQ(rc, SQL_ERROR);
            EXPECT_EQ(stmtStates(), "22003") << diag();
            SQLFreeStmt(stmt, SQL_CLOSE);
            SQLLEN nullLength = SQL_NULL_DATA;
            // The third parameter becomes NULL so that the row can be stored and `n` still be
            // checked. The indicator says NULL, so the bound address of `k` is not read as a
            // value.
            SQLBindParameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &k, 0, &nullLength);
            ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << diag();
        }
        SQLFreeStmt(stmt, SQL_CLOSE);
        // Both branches have stored a row by now. numeric(20,0) is wide enough for the largest
        // case, 18446744073709551615, which has exactly 20 digits.
        EXPECT_EQ(firstValue("select n from big where k = " + std::to_string(k)), c.text);
    }
    // The bindings still point at `s`, `u` and `nullLength` from inside the loop, so they are
    // dropped before the statement is used again.
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);

    // The literals sit on the edges: 9223372036854775808 is one above the signed maximum, so it
    // fails as signed and reads as unsigned, and -1 does the reverse.
    struct Back {
        const char* literal;
        const char* asSigned; // "!22003" when out of range
        const char* asUnsigned;
    } back[] = {
        {"-9223372036854775808", "-9223372036854775808", "!22003"},
        {"9223372036854775807", "9223372036854775807", "9223372036854775807"},
        {"9223372036854775808", "!22003", "9223372036854775808"},
        {"18446744073709551615", "!22003", "18446744073709551615"},
        {"-1", "-1", "!22003"},
    };
    for (const Back& b : back) {
        SCOPED_TRACE(b.literal);
        for (SQLSMALLINT cType : {SQL_C_SBIGINT, SQL_C_UBIGINT}) {
            openRow(std::string("select convert(numeric(20,0), ") + b.literal + ")");
            int64_t s = 0;
            uint64_t u = 0;
            SQLLEN length = 0;
            SQLRETURN rc = SQLGetData(stmt, 1, cType, cType == SQL_C_SBIGINT ? static_cast<SQLPOINTER>(&s)
                                                                              : static_cast<SQLPOINTER>(&u),
                                      0, &length);
            // Error and value are folded into one string, so a single comparison covers both. A
            // wrapped value would show up as a number where "!22003" is expected.
            std::string got = rc == SQL_ERROR ? "!" + stmtStates()
                                              : cType == SQL_C_SBIGINT ? std::to_string(s) : std::to_string(u);
            EXPECT_EQ(got, cType == SQL_C_SBIGINT ? b.asSigned : b.asUnsigned) << diag();
            SQLFreeStmt(stmt, SQL_CLOSE);
        }
    }
}

// Column-wise arrays of a fixed-size C type hold one element per type size,
// whatever buffer length the application gave: SQL_C_DEFAULT bound with
// SQLBindCol and SQL_C_NUMERIC set through the row descriptor.
TEST_F(OdbcValues, ColumnWiseElementsStepByTheTypeSize) {
    run("create table cw (k int, n numeric(10,2))");
    run("insert into cw values (1, 1.25) insert into cw values (2, -2.5) insert into cw values (3, 300)");
    SQLINTEGER ks[3] = {};
    SQL_NUMERIC_STRUCT ns[3] = {};
    SQLLEN kl[3] = {}, nl[3] = {};
    SQLULEN fetched = 0;
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(3), 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"select k, n from cw order by k", SQL_NTS))) << diag();
    // The length 100 is misleading on purpose. Taken as the step between rows, it would put the
    // second key at byte 100, far past the 12 bytes of `ks`; the right step is 4.
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_DEFAULT, ks, 100, kl), SQL_SUCCESS);
    SQLHDESC ard = nullptr;
    ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_NUMERIC, ns, 0, nl), SQL_SUCCESS);
    // SQLBindCol has no way to give a scale, so the descriptor record sets precision 10 and scale
    // 2; with scale 0 the decimals would not fit. It also carries the misleading length 100 for a
    // structure of 19 bytes.
    ASSERT_EQ(SQLSetDescRec(ard, 2, SQL_C_NUMERIC, 0, 100, 10, 2, ns, nl, nl), SQL_SUCCESS)
        << texts(diagnostics(&SQLGetDiagRec, SQL_HANDLE_DESC, ard));
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag();
    EXPECT_EQ(fetched, 3u);
    const SQLINTEGER keys[3] = {1, 2, 3};
    const unsigned magnitudes[3] = {125, 250, 30000}; // scale 2
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ks[i], keys[i]) << i;
        EXPECT_EQ(kl[i], 4) << i;
        EXPECT_EQ(ns[i].scale, 2) << i;
        // In SQL_NUMERIC_STRUCT the sign is 1 for positive and 0 for negative, and the magnitude
        // is stored without it. The row at index 1 is -2.5.
        EXPECT_EQ(ns[i].sign, i == 1 ? 0 : 1) << i;
        // The magnitude is little-endian, and its two low bytes are enough here: 300.00 at scale 2
        // is 30000, stored as 0x30 and 0x75, and 48 + 117 * 256 = 30000.
        EXPECT_EQ(ns[i].val[0] | ns[i].val[1] << 8, magnitudes[i]) << i;
    }
    SQLFreeStmt(stmt, SQL_CLOSE);
    SQLFreeStmt(stmt, SQL_UNBIND);
    // The driver keeps the address of `fetched`, a local, and would write to it at later fetches.
    // The row count goes back to 1 for the same statement.
    SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);

    // The same for column-wise parameter arrays.
    SQLINTEGER more[3] = {4, 5, 6};
    SQLLEN moreLengths[3] = {};
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0);
    ASSERT_EQ(SQLPrepare(stmt, (SQLCHAR*)"insert into cw (k, n) values (?, 0)", SQL_NTS), SQL_SUCCESS) << diag();
    // SQL_C_DEFAULT takes the C type from SQL_INTEGER, so the elements are 4 bytes apart, whatever
    // the 100 says.
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_DEFAULT, SQL_INTEGER, 0, 0, more, 100, moreLengths),
              SQL_SUCCESS);
    EXPECT_EQ(SQLExecute(stmt), SQL_SUCCESS) << diag();
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
    // 4 + 5 + 6 = 15. The filter leaves out the rows from the first half, and a wrong step through
    // `more` would change the sum.
    EXPECT_EQ(firstValue("select sum(k) from cw where k > 3"), "15");
}

// An array of parameter sets, bound row-wise: the sets run in order until
// one fails; the statuses say which ran, which failed and which did not run,
// and nothing of the failing set or those after it is stored.
TEST_F(OdbcValues, ParameterArraysReportEachSet) {
    run("create table pa (k int, v varchar(8), n numeric(6,2) NULL)");
    // In row-wise binding a set is one structure that holds each value next to its length. The
    // driver adds the size of the structure to every bound address to reach the next set, padding
    // included.
    struct Set {
        SQLINTEGER k;
        SQLLEN kl;
        char v[9];
        SQLLEN vl;
        char n[12];
        SQLLEN nl;
    } sets[5] = {
        {1, 0, "one", SQL_NTS, "1.5", SQL_NTS},
        {2, 0, "two", SQL_NTS, "", SQL_NULL_DATA},
        {3, 0, "three", SQL_NTS, "-2.25", SQL_NTS},
        {4, 0, "four", SQL_NTS, "not a num", SQL_NTS}, // 22018 in the driver
        {5, 0, "five", SQL_NTS, "9999.99", SQL_NTS},
    };
    SQLUSMALLINT statuses[5] = {};
    SQLULEN processed = 0;
    // A bind type other than SQL_PARAM_BIND_BY_COLUMN is the step in bytes. For set i the driver
    // reads `k` at the address of `sets[0].k` plus i * sizeof(Set).
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_BIND_TYPE, reinterpret_cast<SQLPOINTER>(sizeof(Set)), 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(5), 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, statuses, 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
    ASSERT_EQ(SQLPrepare(stmt, (SQLCHAR*)"insert into pa values (?, ?, ?)", SQL_NTS), SQL_SUCCESS) << diag();
    // The bindings name the fields of the first set alone; the bind type leads to the others.
    SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &sets[0].k, 0, &sets[0].kl);
    SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 8, 0, sets[0].v, sizeof sets[0].v,
                     &sets[0].vl);
    SQLBindParameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_NUMERIC, 6, 2, sets[0].n, sizeof sets[0].n,
                     &sets[0].nl);
    EXPECT_EQ(SQLExecute(stmt), SQL_ERROR);
    EXPECT_EQ(stmtStates(), "22018") << diag();
    // The message has to name the parameter, since the state alone does not say which of the three
    // values could not be converted.
    EXPECT_NE(diag().find("parameter 3"), std::string::npos) << diag();
    // The failing set counts as processed: three succeeded, the fourth failed, and the fifth was
    // not reached. Its values are valid for the table, so its absence below shows that the run
    // stopped.
    EXPECT_EQ(processed, 4u);
    const SQLUSMALLINT expected[5] = {SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS, SQL_PARAM_ERROR,
                                      SQL_PARAM_UNUSED};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(statuses[i], expected[i]) << i;
    SQLFreeStmt(stmt, SQL_CLOSE);
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
    // The status array and the counter are locals, so their addresses are taken out of the
    // statement. The array size and the bind type go back to their defaults too.
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, nullptr, 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_BIND_TYPE, SQL_PARAM_BIND_BY_COLUMN, 0);
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    EXPECT_EQ(firstValue("select count(*) from pa where k >= 4"), "0");
    EXPECT_EQ(firstValue("select n from pa where k = 3"), "-2.25");
    // The second set has an empty string beside SQL_NULL_DATA. The indicator decides, so the
    // server holds NULL and the text is not converted.
    EXPECT_EQ(firstValue("select n from pa where k = 2"), "NULL");
    EXPECT_EQ(firstValue("select v from pa where k = 1"), "one");
}

// Each C type an application binds, into each SQL type the driver sends,
// read back from the server as text: numbers, characters, bytes and dates.
TEST_F(OdbcValues, ParametersOfEveryCTypeIntoEverySqlType) {
    // A value is kept as raw bytes so that one binding call can serve every C type. `length` is
    // set for characters and binary, where the C type does not fix the size.
    struct CValue {
        const char* name;
        SQLSMALLINT cType;
        std::vector<unsigned char> bytes;
        SQLLEN length; // 0: the type's size
    };
    // The lambda copies the memory of an object as the application would hold it, so the driver
    // reads real C values and not converted ones.
    auto of = [](const auto& value) {
        const auto* p = reinterpret_cast<const unsigned char*>(&value);
        return std::vector<unsigned char>(p, p + sizeof value);
    };
    // The structure is cleared first because the magnitude spans all bytes of `val`. With 42 in
    // the lowest byte, any rubbish higher up would change the number.
    SQL_NUMERIC_STRUCT numeric{};
    numeric.precision = 5;
    numeric.scale = 0;
    numeric.sign = 1;
    numeric.val[0] = 42;
    const std::vector<CValue> numbers = {
        {"char", SQL_C_CHAR, {'4', '2'}, 2},
        {"slong", SQL_C_SLONG, of(SQLINTEGER{42}), 0},
        {"ulong", SQL_C_ULONG, of(SQLUINTEGER{42}), 0},
        {"sshort", SQL_C_SSHORT, of(SQLSMALLINT{42}), 0},
        {"ushort", SQL_C_USHORT, of(SQLUSMALLINT{42}), 0},
        {"stinyint", SQL_C_STINYINT, of(SQLSCHAR{42}), 0},
        {"utinyint", SQL_C_UTINYINT, of(SQLCHAR{42}), 0},
        {"sbigint", SQL_C_SBIGINT, of(SQLBIGINT{42}), 0},
        {"ubigint", SQL_C_UBIGINT, of(SQLUBIGINT{42}), 0},
        {"float", SQL_C_FLOAT, of(SQLREAL{42}), 0},
        {"double", SQL_C_DOUBLE, of(SQLDOUBLE{42}), 0},
        {"numeric", SQL_C_NUMERIC, of(numeric), 0},
    };
    const SQLSMALLINT numberTypes[] = {SQL_CHAR,    SQL_VARCHAR, SQL_LONGVARCHAR, SQL_NUMERIC, SQL_DECIMAL,
                                       SQL_BIGINT,  SQL_INTEGER, SQL_SMALLINT,    SQL_TINYINT, SQL_FLOAT,
                                       SQL_DOUBLE,  SQL_REAL};
    struct Case {
        CValue value;
        SQLSMALLINT sqlType;
        const char* expected;
    };
    std::vector<Case> cases;
    // Twelve C types into twelve SQL types make 144 cases, all with one expected text, because 42
    // fits every type and has no fraction to print.
    for (const CValue& v : numbers)
        for (SQLSMALLINT t : numberTypes)
            cases.push_back({v, t, "42"});
    for (const CValue& v : numbers)
        if (v.cType != SQL_C_CHAR && v.cType != SQL_C_NUMERIC)
            cases.push_back({v, SQL_BIT, "!22003"}); // 42 is no bit
    // Out of the SQL type's range: 22003, never a wrapped value.
    cases.push_back({{"sbigint", SQL_C_SBIGINT, of(SQLBIGINT{2147483648LL}), 0}, SQL_INTEGER, "!22003"});
    cases.push_back({{"slong", SQL_C_SLONG, of(SQLINTEGER{40000}), 0}, SQL_SMALLINT, "!22003"});
    cases.push_back({{"sshort", SQL_C_SSHORT, of(SQLSMALLINT{-1}), 0}, SQL_TINYINT, "!22003"});
    // These digits are 9223372036854775808, one above the signed 64-bit maximum, and from
    // characters that is out of range. The unsigned C type in the next case may go beyond it, as
    // SQL_C_UBIGINT does in `BigIntegersBothWays`.
    cases.push_back({{"char", SQL_C_CHAR, {'9', '2', '2', '3', '3', '7', '2', '0', '3', '6', '8', '5', '4', '7', '7',
                                           '5', '8', '0', '8'}, 19},
                     SQL_BIGINT, "!22003"});
    cases.push_back({{"ubigint", SQL_C_UBIGINT, of(SQLUBIGINT{UINT64_MAX}), 0}, SQL_BIGINT, "18446744073709551615"});
    cases.push_back({{"bit", SQL_C_BIT, {1}, 0}, SQL_BIT, "1"});
    cases.push_back({{"bit", SQL_C_BIT, {1}, 0}, SQL_INTEGER, "1"});
    cases.push_back({{"char", SQL_C_CHAR, {'0'}, 1}, SQL_BIT, "0"});
    const std::vector<unsigned char> bytes = {0x00, 0x41, 0xff};
    for (SQLSMALLINT t : {SQL_BINARY, SQL_VARBINARY, SQL_LONGVARBINARY})
        cases.push_back({{"binary", SQL_C_BINARY, bytes, 3}, t, "0041FF"});
    // Characters sent to a binary type are read as hexadecimal digits, two a byte and in either
    // case of letter: the six characters `0041ff` become three bytes.
    for (SQLSMALLINT t : {SQL_BINARY, SQL_VARBINARY})
        cases.push_back({{"char", SQL_C_CHAR, {'0', '0', '4', '1', 'f', 'f'}, 6}, t, "0041FF"});
    DATE_STRUCT date{2024, 2, 29};
    TIME_STRUCT time{23, 59, 58};
    // The fraction is in billionths of a second, so 997000000 is .997.
    TIMESTAMP_STRUCT stamp{2024, 2, 29, 23, 59, 58, 997000000};
    const CValue dateValue{"date", SQL_C_TYPE_DATE, of(date), 0};
    const CValue timeValue{"time", SQL_C_TYPE_TIME, of(time), 0};
    const CValue stampValue{"timestamp", SQL_C_TYPE_TIMESTAMP, of(stamp), 0};
    const std::string stampText = "2024-02-29 23:59:58.997";
    const CValue stampChar{"char", SQL_C_CHAR, std::vector<unsigned char>(stampText.begin(), stampText.end()),
                           static_cast<SQLLEN>(stampText.size())};
    cases.push_back({dateValue, SQL_TYPE_DATE, "2024-02-29"});
    cases.push_back({dateValue, SQL_TYPE_TIMESTAMP, "2024-02-29 00:00:00.000"});
    cases.push_back({dateValue, SQL_VARCHAR, "2024-02-29"});
    cases.push_back({timeValue, SQL_TYPE_TIME, "23:59:58"});
    cases.push_back({timeValue, SQL_VARCHAR, "23:59:58"});
    cases.push_back({stampValue, SQL_TYPE_TIMESTAMP, "2024-02-29 23:59:58.997"});
    // A timestamp loses nothing on the way: a time of day or a fraction
    // that the SQL type cannot hold is 22008.
    TIMESTAMP_STRUCT midnight{2024, 2, 29, 0, 0, 0, 0}, whole{2024, 2, 29, 23, 59, 58, 0};
    cases.push_back({stampValue, SQL_TYPE_DATE, "!22008"});
    cases.push_back({stampValue, SQL_TYPE_TIME, "!22008"});
    cases.push_back({{"timestamp", SQL_C_TYPE_TIMESTAMP, of(midnight), 0}, SQL_TYPE_DATE, "2024-02-29"});
    cases.push_back({{"timestamp", SQL_C_TYPE_TIMESTAMP, of(whole), 0}, SQL_TYPE_TIME, "23:59:58"});
    // As characters the timestamp keeps all nine digits of its fraction, while the timestamp type,
    // declared with three, gives .997.
    cases.push_back({stampValue, SQL_VARCHAR, "2024-02-29 23:59:58.997000000"});
    cases.push_back({stampChar, SQL_TYPE_TIMESTAMP, "2024-02-29 23:59:58.997"});

    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.value.name) + " into SQL type " + std::to_string(c.sqlType));
        // The server sends the parameter straight back, so the text shows the type and value the
        // driver sent, with no table column converting it again.
        ASSERT_EQ(SQLPrepare(stmt, (SQLCHAR*)"select ?", SQL_NTS), SQL_SUCCESS) << diag();
        std::vector<unsigned char> buffer = c.value.bytes;
        // Eight zero bytes follow the value and count in the buffer length. The driver must take
        // the size from the C type or from `length`; were it to use the buffer length, the extra
        // bytes would show in the result.
        buffer.resize(buffer.size() + 8);
        SQLLEN length = c.value.length ? c.value.length : static_cast<SQLLEN>(c.value.bytes.size());
        bool sized = c.sqlType == SQL_CHAR || c.sqlType == SQL_VARCHAR || c.sqlType == SQL_LONGVARCHAR ||
                     c.sqlType == SQL_BINARY || c.sqlType == SQL_VARBINARY || c.sqlType == SQL_LONGVARBINARY;
        // The sizes are large enough for every expected text: 40 for characters and bytes, 10
        // digits for numerics, and 23 otherwise, the length of `2024-02-29 23:59:58.997`.
        SQLULEN size = sized ? 40 : c.sqlType == SQL_NUMERIC || c.sqlType == SQL_DECIMAL ? 10 : 23;
        SQLSMALLINT digits = c.sqlType == SQL_TYPE_TIMESTAMP ? 3 : 0;
        ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, c.value.cType, c.sqlType, size, digits, buffer.data(),
                                   static_cast<SQLLEN>(buffer.size()), &length),
                  SQL_SUCCESS)
            << diag();
        SQLRETURN rc = SQLExecute(stmt);
        std::string got;
        // A refused value is recorded as "!" and its state, which lets the table of cases mix
        // results and errors.
        if (!SQL_SUCCEEDED(rc)) {
            got = "!" + stmtStates();
        } else {
            char text[64] = {};
            SQLLEN textLength = 0;
            EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag();
            EXPECT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_CHAR, text, sizeof text, &textLength))) << diag();
            got = textLength == SQL_NULL_DATA ? "NULL" : text;
        }
        EXPECT_EQ(got, c.expected) << diag();
        SQLFreeStmt(stmt, SQL_CLOSE);
        // `buffer` and `length` end with this round of the loop, so their addresses must not stay
        // bound.
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    }
}

// Empty character and binary values, as parameters and as literals, are
// empty values and never NULL: the server keeps each as one blank or one
// zero byte.
TEST_F(OdbcValues, EmptyValuesAreNeverNull) {
    // The four value columns allow NULL, so an empty value turned into NULL would be stored and
    // seen as "NULL" below instead of being refused by the server.
    run("create table ev (k int, v varchar(5) NULL, t text NULL, b varbinary(5) NULL, i image NULL)");
    run("insert into ev values (1, '', '', 0x, 0x)");
    ASSERT_EQ(SQLPrepare(stmt, (SQLCHAR*)"insert into ev values (2, ?, ?, ?, ?)", SQL_NTS), SQL_SUCCESS);
    char empty[1] = {};
    SQLLEN zero = 0;
    // A length of 0 means an empty value, and SQL_NULL_DATA would mean NULL. The pointer is a real
    // address, so emptiness rests on the length alone.
    SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 5, 0, empty, 1, &zero);
    SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 5, 0, empty, 1, &zero);
    SQLBindParameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_VARBINARY, 5, 0, empty, 1, &zero);
    SQLBindParameter(stmt, 4, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, 5, 0, empty, 1, &zero);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << diag();
    SQLFreeStmt(stmt, SQL_CLOSE);
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    for (const char* k : {"1", "2"}) {
        SCOPED_TRACE(k);
        std::string where = std::string(" from ev where k = ") + k;
        EXPECT_EQ(firstValue("select v" + where), " ");
        EXPECT_EQ(firstValue("select t" + where), " ");
        // The one zero byte reads as two hexadecimal digits through the character buffer of
        // `firstValue`.
        EXPECT_EQ(firstValue("select b" + where), "00");
        EXPECT_EQ(firstValue("select i" + where), "00");
    }
}

// A long parameter's buffer comes from its value, whatever column size the
// application declares: 0, the 32-bit maximum and beyond it, bound whole
// and sent at execution.
TEST_F(OdbcValues, LongParametersWithAnyColumnSize) {
    run("create table lp (k int, t text NULL)");
    const std::string value(70000, 'q');
    SQLINTEGER k = 0;
    SQLLEN kl = 0;
    // The last size is 2 to the power 40, which does not fit in 32 bits. None of the three matches
    // the 70000 characters sent, so a buffer sized from any of them would be wrong.
    for (SQLULEN size : {SQLULEN{0}, SQLULEN{4294967295u}, SQLULEN{1} << 40}) {
        for (bool atExec : {false, true}) {
            ++k;
            SCOPED_TRACE(std::to_string(size) + (atExec ? " at execution" : " bound"));
            ASSERT_EQ(SQLPrepare(stmt, (SQLCHAR*)"insert into lp values (?, ?)", SQL_NTS), SQL_SUCCESS);
            SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &k, 0, &kl);
            SQLLEN length = atExec ? SQL_DATA_AT_EXEC : static_cast<SQLLEN>(value.size());
            // For data at execution the pointer is a token for the application and not an address
            // to read; here it is the parameter number 2. Otherwise it is the value itself, with
            // its size in `length`.
            SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, size, 0,
                             atExec ? (SQLPOINTER)2 : (SQLPOINTER)value.data(), 0, &length);
            SQLRETURN rc = SQLExecute(stmt);
            if (atExec) {
                ASSERT_EQ(rc, SQL_NEED_DATA) << diag();
                SQLPOINTER token = nullptr;
                // SQLExecute has only announced that data is missing. This call opens the
                // parameter, and SQLPutData is valid only after it.
                ASSERT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA) << diag();
                // The value goes in three pieces of 30000, 30000 and 10000 bytes, and the driver
                // must join them into one.
                for (size_t at = 0; at < value.size(); at += 30000)
                    ASSERT_EQ(SQLPutData(stmt, (SQLPOINTER)(value.data() + at),
                                         static_cast<SQLLEN>(std::min<size_t>(30000, value.size() - at))),
                              SQL_SUCCESS)
                        << diag();
                // With the last parameter complete, this call runs the insert, so its return code
                // takes the place of the one from SQLExecute.
                rc = SQLParamData(stmt, &token);
            }
            ASSERT_TRUE(SQL_SUCCEEDED(rc)) << diag();
            SQLFreeStmt(stmt, SQL_CLOSE);
            SQLFreeStmt(stmt, SQL_RESET_PARAMS);
            // The length is counted by the server, so a text cut short or padded by the driver
            // would show.
            EXPECT_EQ(firstValue("select datalength(t) from lp where k = " + std::to_string(k)), "70000");
        }
    }
}

// Each server type read with SQL_C_DEFAULT gets the C type of its SQL type,
// with the value's bytes: a character value as long as it is, a NUL inside
// it included.
TEST_F(OdbcValues, EveryServerTypeIntoItsDefaultCType) {
    run("create table dc (ti tinyint, si smallint, i int, b bit, r real, f float, sm smallmoney, m money, "
        "n numeric(5,2), d datetime, sd smalldatetime, c char(3), v varchar(5), bi binary(2), vb varbinary(3), "
        "t text, im image)");
    run("insert into dc values (200, -300, -70000, 1, 0.5, -2.25, -1.5, -12.3456, -123.45, "
        "'2000-01-02 03:04:05.123', '2000-01-02 03:04', 'ab', 'a' + char(0) + 'b', 0x01, 0x0a0b0c, 'tt', 0x0d)");
    // All 17 columns are read from this one row in ascending order.
    openRow("select * from dc");
    struct Case {
        SQLUSMALLINT column;
        std::vector<unsigned char> bytes; // what SQL_C_DEFAULT delivers
    };
    auto of = [](const auto& value) {
        const auto* p = reinterpret_cast<const unsigned char*>(&value);
        return std::vector<unsigned char>(p, p + sizeof value);
    };
    // The length is passed separately because one expected value has a NUL in the middle, where a
    // plain C string would end.
    auto text = [](const char* t, size_t n) { return std::vector<unsigned char>(t, t + n); };
    // Several values come back in the form the server stores them: money types with four decimals,
    // char(3) padded with a blank, binary(2) padded with a zero byte, and smalldatetime without
    // seconds.
    const Case cases[] = {
        {1, of(SQLCHAR{200})},
        {2, of(SQLSMALLINT{-300})},
        {3, of(SQLINTEGER{-70000})},
        {4, of(SQLCHAR{1})},
        {5, of(SQLREAL{0.5f})},
        {6, of(SQLDOUBLE{-2.25})},
        {7, text("-1.5000", 7)},   // SQL_DECIMAL reads as characters
        {8, text("-12.3456", 8)},
        {9, text("-123.45", 7)},
        {10, of(TIMESTAMP_STRUCT{2000, 1, 2, 3, 4, 5, 123000000})},
        {11, of(TIMESTAMP_STRUCT{2000, 1, 2, 3, 4, 0, 0})},
        {12, text("ab ", 3)},
        {13, text("a\0b", 3)},
        {14, {0x01, 0x00}},
        {15, {0x0a, 0x0b, 0x0c}},
        {16, text("tt", 2)},
        {17, {0x0d}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        unsigned char buffer[64];
        // The filler makes unwritten bytes visible: a zero the driver forgot to write would read
        // as 0xee and not pass by chance.
        std::memset(buffer, 0xee, sizeof buffer);
        SQLLEN length = 0;
        ASSERT_EQ(SQLGetData(stmt, c.column, SQL_C_DEFAULT, buffer, sizeof buffer, &length), SQL_SUCCESS) << diag();
        // This is an ASSERT because the next line uses `length` to copy from the buffer; a NULL or
        // a wrong length must not get that far.
        ASSERT_EQ(length, static_cast<SQLLEN>(c.bytes.size()));
        EXPECT_EQ(std::vector<unsigned char>(buffer, buffer + length), c.bytes);
    }
    SQLFreeStmt(stmt, SQL_CLOSE);
}

// Through a translation library, each piece of a long text is translated
// once, as it is read.
TEST_F(OdbcValues, LongTextPiecesPassThroughTheTranslationLibrary) {
    std::string stored;
    // The running number makes every stretch of the text different, so a piece lost, repeated or
    // out of order cannot go unseen. The text ends at 5005 characters.
    for (int i = 0; stored.size() < 5000; ++i)
        stored += "Piece" + std::to_string(i) + "xY ";
    run("create table lt (t text)");
    run("insert into lt values ('" + stored + "')");
    SQLHDBC translated = nullptr;
    SQLHSTMT ts = nullptr;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &translated)));
    std::string in = std::string("DSN=kesvtr;PWD=") + kes::test::kAdminPassword;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(translated, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, nullptr, 0,
                                               nullptr, SQL_DRIVER_NOPROMPT)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, translated, &ts)));
    // The statement is in capitals because its text is swapped on the way out as well, and the
    // table was created in small letters through the untranslated connection.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(ts, (SQLCHAR*)"SELECT T FROM LT", SQL_NTS)));
    ASSERT_EQ(SQLFetch(ts), SQL_SUCCESS);
    std::string read;
    char piece[1000];
    SQLLEN length = 0;
    SQLRETURN rc;
    // A piece is 999 characters and a NUL. The 5005 characters come as five full pieces, 4995 in
    // all, and a last one of 10, which ends the loop with SQL_SUCCESS and is added after it.
    while ((rc = SQLGetData(ts, 1, SQL_C_CHAR, piece, sizeof piece, &length)) == SQL_SUCCESS_WITH_INFO)
        read += piece;
    ASSERT_EQ(rc, SQL_SUCCESS) << texts(diagnostics(&SQLGetDiagRec, SQL_HANDLE_STMT, ts));
    read += piece;
    std::string swapped = stored;
    // The expected text swaps the case of ASCII letters and leaves digits and blanks alone. A
    // piece translated twice would be back in its stored case and differ from this.
    for (char& c : swapped)
        c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    EXPECT_EQ(read, swapped);
    // The order matters: the statement goes before its connection, and the connection handle can
    // be freed only once it is disconnected.
    SQLFreeHandle(SQL_HANDLE_STMT, ts);
    SQLDisconnect(translated);
    SQLFreeHandle(SQL_HANDLE_DBC, translated);
}

} // namespace
