// Escape clauses end to end: SQLNativeSql through unixODBC's Driver Manager
// into the driver, and the translated texts run on kestriond through the
// client library, so that each server form is shown to mean on the server
// what ODBC defines. The function masks of SQLGetInfo are checked against
// the same table: every function they claim runs, every other is refused.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/tests/odbcdiag.h"
#include "driver/tests/odbcplace.h"
#include "platform/win/codepage.h"
#include "server/tests/serverfixture.h"

using namespace kes::odbctest;
using kes::test::Client;
using kes::test::KestriondProcess;

namespace {

// Holds two routes to one server, both logged on as sa: an ODBC connection through the Driver
// Manager, and a client library connection that bypasses the driver. native() only translates,
// run() translates and then sends the text over the client, and odbcRows() executes through the
// driver. Comparing the routes separates a wrong translation from wrong execution. All members are
// static, so the suite pays for the server start and the logons once.
class EscapeE2E : public ::testing::Test {
  protected:
    static KestriondProcess* server;
    static Client* client;
    static SQLHENV env;
    static SQLHDBC dbc;

    static void SetUpTestSuite() {
        OdbcPlace& place = odbcPlace();
        // The server must be up and the ini files written before SQLDriverConnect below, which
        // needs both to resolve "kes" and to log on.
        server = new KestriondProcess;
        ASSERT_TRUE(server->start(kes::test::testPlace().data));
        place.writeDriver();
        place.writeSystemIni("[kes]\nDriver=Kestrion\nLogonID=sa\nServerName=KESTRION\n");
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)));
        // ODBC requires the version to be set before a connection handle is allocated on the
        // environment.
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)));
        std::string in = std::string("DSN=kes;PWD=") + kes::test::kAdminPassword;
        SQLRETURN rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, nullptr, 0,
                                        nullptr, SQL_DRIVER_NOPROMPT);
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << texts(diagnostics(&SQLGetDiagRec, SQL_HANDLE_DBC, dbc));
        client = new Client;
        ASSERT_TRUE(client->connect("sa", kes::test::kAdminPassword));
        // The rows are chosen to leave gaps on each side of the joins. oja.x holds 1, 2, 3 and
        // ojb.y holds 1, 3, 4, so x = 2 has no partner in ojb and y = 4 has none in oja. ojc.v
        // holds 100 and 400, so the ojb row with w = 300 has no partner there. Changing these
        // values can make an outer join look like an inner one.
        kes::test::Reply r =
            client->run("create table oja (x int, z int) "
                        "create table ojb (y int, w int) "
                        "create table ojc (v int, n varchar(10)) "
                        "insert oja values (1, 10) insert oja values (2, 20) "
                        "insert oja values (3, 30) "
                        "insert ojb values (1, 100) insert ojb values (3, 300) "
                        "insert ojb values (4, 400) "
                        "insert ojc values (100, 'c100') insert ojc values (400, 'c400')");
        ASSERT_TRUE(r.errors().empty());
    }
    static void TearDownTestSuite() {
        // Both connections are closed before the server goes, and the ODBC handles are freed child
        // first, as an environment cannot be freed while it still has a connection.
        delete client;
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
        delete server;
    }

    // The driver's translation, or "!" and the SQLSTATE and message text.
    static std::string native(const std::string& sql) {
        // Translations can be longer than their source, so the buffer is generous: a text of 10
        // bytes gets 336. If one still did not fit, the call would return SQL_SUCCESS_WITH_INFO
        // and fail the check below.
        std::vector<SQLCHAR> out(sql.size() * 8 + 256);
        SQLINTEGER length = 0;
        // The length is passed explicitly, and the result is likewise built from the returned
        // length and not from a terminator.
        SQLRETURN rc = SQLNativeSql(dbc, (SQLCHAR*)sql.data(), static_cast<SQLINTEGER>(sql.size()),
                                    out.data(), static_cast<SQLINTEGER>(out.size()), &length);
        if (rc == SQL_ERROR) {
            std::vector<Diag> d = diagnostics(&SQLGetDiagRec, SQL_HANDLE_DBC, dbc);
            // The first record alone is reported, in the form "!42000 message". Callers rely on
            // this layout when they compare the first six or seven characters.
            return d.empty() ? "!" : "!" + d[0].state + " " + d[0].text;
        }
        EXPECT_EQ(rc, SQL_SUCCESS) << sql;
        return std::string(reinterpret_cast<char*>(out.data()), static_cast<size_t>(length));
    }
    // The rows the translated query gives on the server ("a|b;c|d"), or
    // "!" and the server's message numbers.
    static std::string run(const std::string& sql) {
        std::string text = native(sql);
        // A refused translation is returned as it is and never reaches the server. The marker is
        // unambiguous here because the queries passed in all begin with SELECT.
        if (!text.empty() && text[0] == '!')
            return text;
        kes::test::Reply r = client->run(text);
        if (!r.errors().empty()) {
            // Server errors come back as "!", each number followed by a space, then "in: " and the
            // translated text. The failure output therefore shows what was really sent.
            std::string s = "!";
            for (int32_t n : r.errors())
                s += std::to_string(n) + " ";
            return s + "in: " + text;
        }
        return r.rows();
    }
    // The rows SQLExecDirect gives for `sql` through the driver ("a|b;c|d",
    // every column read as text), or "!" and the SQLSTATE.
    static std::string odbcRows(const std::string& sql) {
        // Unlike run(), this sends the untranslated text, so the driver has to expand the escapes
        // itself while executing.
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
        std::string rows;
        SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR*)sql.data(), static_cast<SQLINTEGER>(sql.size()));
        if (!SQL_SUCCEEDED(rc)) {
            // The records belong to the statement handle, so they are read before it is freed.
            std::vector<Diag> d = diagnostics(&SQLGetDiagRec, SQL_HANDLE_STMT, stmt);
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
            return d.empty() ? "!" : "!" + d[0].state;
        }
        SQLSMALLINT columns = 0;
        EXPECT_EQ(SQLNumResultCols(stmt, &columns), SQL_SUCCESS);
        // Any result other than SQL_SUCCESS ends the loop, normally SQL_NO_DATA after the last
        // row.
        while (SQLFetch(stmt) == SQL_SUCCESS) {
            if (!rows.empty())
                rows += ";";
            // Columns are read in ascending order, the order SQLGetData supports without driver
            // extensions.
            for (SQLUSMALLINT c = 1; c <= columns; ++c) {
                char value[512];
                SQLLEN length = 0;
                EXPECT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, c, SQL_C_CHAR, value, sizeof value, &length)));
                // The length is tested first because SQLGetData does not fill the buffer for a
                // NULL, whose contents would otherwise be left over or undefined. A NULL is shown
                // as the word NULL.
                rows += (c > 1 ? "|" : "") + (length == SQL_NULL_DATA ? std::string("NULL") : std::string(value));
            }
        }
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        return rows;
    }
};

KestriondProcess* EscapeE2E::server = nullptr;
Client* EscapeE2E::client = nullptr;
SQLHENV EscapeE2E::env = SQL_NULL_HENV;
SQLHDBC EscapeE2E::dbc = SQL_NULL_HDBC;

// Compares the translated text exactly, including its spaces. A clause is replaced by one space
// and its translation, so "SELECT {fn ucase(x)}" becomes "SELECT" with two spaces before UPPER(x),
// and a nested clause adds a space inside the parentheses. Braces within quotes are left alone, as
// is a brace clause with an unknown keyword, whereas the same keyword in the long vendor form is
// an error.
TEST_F(EscapeE2E, NativeSqlTranslatesThroughTheDriverManager) {
    // Some entries pin down rewriting that is easy to break. Times turn to a 12-hour clock:
    // 00:10:00 gives 12:10:00AM. Fractions become three-digit milliseconds: .5 gives :500, .003
    // gives :004, .006 gives :007, and .000 is dropped. LEFT ignores a surplus argument. An outer
    // join moves its condition into WHERE as *=, with the query's own condition put in parentheses
    // after AND.
    struct Case {
        const char* sql;
        const char* expected; // the text, or "!" and a part of the 42000 message
    } cases[] = {
        // Finding and checking clauses.
        {"SELECT '{fn ucase(x)}', \"{d 1}\" FROM t", "SELECT '{fn ucase(x)}', \"{d 1}\" FROM t"},
        {"SELECT {d '2001-02-03'}, {d 2001-02-03}", "SELECT  '20010203',  '20010203'"},
        {"SELECT {d '2001-2-3'}", "!Invalid date escape."},
        {"SELECT {ts '2001-02-03 04:05:06'}", "SELECT  '20010203 04:05:06AM'"},
        {"SELECT {ts '2001-02-03 04:05:06.'}", "!Invalid timestamp escape."},
        {"SELECT {ts '2001-02-03 04:05:06.1234567890'}", "!Invalid timestamp escape."},
        {"SELECT {fn}", "!Missing function name after 'FN'."},
        {"SELECT {fn FOO(1)}", "!Unrecognized function escape: FOO."},
        {"SELECT {fn ucase(x)}", "SELECT  UPPER(x)"},
        {"SELECT --(*vendor(Microsoft),product(ODBC) fn ucase(x)*)--", "SELECT  UPPER(x)"},
        {"SELECT --(*vendor(X),product(ODBC) fn ucase(x)*)--",
         "!Escape sequence malformed.  --(* was not followed by vendor(Microsoft),product(ODBC)."},
        {"SELECT --(*vendor(Microsoft),product(ODBC) nonsense(x)*)--",
         "!Unrecognizable ODBC SQL escape sequence."},
        {"SELECT {nonsense(x)}", "SELECT {nonsense(x)}"},
        {"SELECT {fn ucase(x)",
         "!Escape clause beginning with --(* or { was not properly ended with *)-- or }."},
        {"SELECT {fn UCASE({fn LTRIM(x)})}", "SELECT  UPPER( LTRIM(x))"},
        {"SELECT --(*vendor(Microsoft),product(ODBC) fn ucase(--(*vendor(Microsoft),product(ODBC) "
         "fn "
         "ltrim(x)*)--)*)--",
         "SELECT  UPPER( LTRIM(x))"},
        {"{?=call p(?)}", " EXEC ? = p ?"},
        {"SELECT {fn left(s, 3, 4)}", "SELECT  SUBSTRING(s,1, 3)"},
        {"SELECT {fn left(s)}", "!Too few arguments given in a function escape."},
        {"SELECT {fn left(s, 3) x}", "!Could not find end of argument in a function escape"},
        // Outer joins.
        {"SELECT * FROM {oj oja INNER JOIN ojb ON oja.x = ojb.y}",
         "!The keywords LEFT OUTER JOIN were not found"},
        {"SELECT * FROM {oj oja LEFT OUTER JOIN ojb}",
         "!The keyword ON preceding the search condition"},
        {"SELECT * FROM {oj oja FULL OUTER JOIN ojb ON oja.x = ojb.y}",
         "!The statement contained an escape clause not supported by this database driver."},
        {"SELECT * FROM {oj oja LEFT OUTER JOIN ojb ON oja.x = ojb.y} WHERE oja.z > 5 ORDER BY "
         "oja.x",
         "SELECT * FROM  oja , ojb  WHERE oja.x *= ojb.y AND ( oja.z > 5 )ORDER BY oja.x"},
        {"SELECT * FROM {oj oja LEFT OUTER JOIN ojb ON oja.x > ojb.y}",
         "!The statement contained an escape clause not supported by this database driver."},
        // The server's forms.
        {"SELECT {t '13:45:00'}, {t '00:10:00'}, {t '12:00:00'}",
         "SELECT  '01:45:00PM',  '12:10:00AM',  '12:00:00PM'"},
        {"SELECT {ts '2001-02-03 04:05:06.5'}, {ts '2001-02-03 04:05:06.000'}",
         "SELECT  '20010203 04:05:06:500AM',  '20010203 04:05:06AM'"},
        {"SELECT {ts '2001-02-03 04:05:06.003'}, {ts '2001-02-03 04:05:06.006'}",
         "SELECT  '20010203 04:05:06:004AM',  '20010203 04:05:06:007AM'"},
        {"SELECT {fn CURDATE()}",
         "!The statement contained an escape clause not supported by this database driver."},
        {"SELECT {fn CONVERT(x, SQL_DATE)}",
         "!'SQL_DATE' is not a valid ODBC SQL type for CONVERT"},
        {"SELECT {fn CONVERT(x, sql_varchar)}", "SELECT  CONVERT(varchar(255),x)"},
        {"SELECT {fn CONVERT(x, SQL_DECIMAL)}", "SELECT  CONVERT(decimal(38,4),x)"},
        {"SELECT {b 'FF00'}, {b ''}", "SELECT  0xFF00,  0x"},
        {"{call p}", " EXEC p"},
        {"{call p(?, ?)}", " EXEC p ?, ?"},
        {"{call p(}", "!Unrecognizable ODBC SQL escape sequence."},
    };
    for (const Case& c : cases) {
        std::string got = native(c.sql);
        if (c.expected[0] == '!') {
            // The first 7 characters are the marker, the five-character SQLSTATE and the space
            // that native() puts before the message.
            EXPECT_EQ(got.substr(0, 7), "!42000 ") << c.sql << ": " << got;
            // Adding 1 skips the "!" marker. The rest only has to occur somewhere in the message,
            // since the Driver Manager and driver may put prefixes before it.
            EXPECT_NE(got.find(c.expected + 1), std::string::npos) << c.sql << ": " << got;
        } else {
            EXPECT_EQ(got, c.expected) << c.sql;
        }
    }

    // Double-byte characters whose trail byte is a brace.
    vrnplat::selectCodePage(vrnplat::CodePage::DoubleByte);
    // In this code page 0x81 is a lead byte, so the 0x7B or 0x7D after it belongs to the
    // character. A scan by single bytes would see a clause open or close there and cut the text in
    // the wrong place.
    EXPECT_EQ(native("SELECT '\x81\x7B' + {fn ucase('\x81\x7D')}, x\x81\x7B"),
              "SELECT '\x81\x7B' +  UPPER('\x81\x7D'), x\x81\x7B");
    // The same rule outside quotes: the first 0x7D is part of the name, and only the last one ends
    // the clause.
    EXPECT_EQ(native("SELECT {fn ucase(x\x81\x7D)}"), "SELECT  UPPER(x\x81\x7D)");
    // Put back so that the tests that follow run with single-byte scanning. The checks above are
    // non-fatal, so a failed one does not skip this line.
    vrnplat::selectCodePage(vrnplat::CodePage::SingleByte);

    // The output buffer's rules: the whole length, a cut text with 01004.
    SQLCHAR small[6];
    SQLINTEGER length = 0;
    // The full translation " EXEC p" has 7 characters. A buffer of 6 holds five of them and the
    // terminator, which leaves " EXEC", while the length still reports 7 so that a caller can
    // allocate enough and retry.
    EXPECT_EQ(SQLNativeSql(dbc, (SQLCHAR*)"{call p}", SQL_NTS, small, sizeof small, &length),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(length, 7);
    EXPECT_STREQ(reinterpret_cast<char*>(small), " EXEC");
    EXPECT_EQ(states(diagnostics(&SQLGetDiagRec, SQL_HANDLE_DBC, dbc)), "01004");
}

// Expressions written with escapes, and what the server must give for them.
struct Expansion {
    // Compared by exact spelling with MaskBit::function. An empty name matches no mask entry, so
    // such rows are run but support no claim.
    const char* function; // the ODBC function name; "" for a literal or CONVERT
    const char* select;   // the select list
    // Columns are separated by "|", in the text form the client library gives for each server
    // type.
    const char* expected; // the row
};

// Expressions are shaped so that the answer is stable. Floating results are rounded, trailing
// spaces are measured with datalength, and values that vary by run, such as NOW, RAND and USER,
// are compared inside the query. Some answers can be checked by hand: 01:02:03 is 3600 + 120 + 3 =
// 3723 seconds, and 3 February is day 31 + 3 = 34. A function newly claimed in a mask listed in
// kMaskBits needs a row here.
const Expansion kExpansions[] = {
    {"", "convert(datetime, {d '2001-02-03'})", "Feb  3 2001 12:00AM"},
    {"", "convert(datetime, {t '13:45:00'})", "Jan  1 1900  1:45PM"},
    {"",
     "datepart(hour, {ts '2001-02-03 00:05:06.123'}), datepart(millisecond, {ts '2001-02-03 "
     "00:05:06.123'})",
     "0|123"},
    {"",
     "{fn convert({b 'ff00'}, SQL_VARBINARY)}, case when {b ''} is null then 'null' else 'empty' "
     "end",
     "ff00|empty"},
    {"", "convert(bit, {l 1}), convert(bit, {l 0})", "1|0"},
    {"CONCAT", "{fn CONCAT('ab', 'cd')}", "abcd"},
    {"LEFT", "{fn LEFT('abcdef', 3)}", "abc"},
    {"LTRIM", "{fn LTRIM('  ab')}", "ab"},
    {"LENGTH", "{fn LENGTH('ab  ')}", "2"},
    {"LCASE", "{fn LCASE('AbC')}", "abc"},
    {"REPEAT", "{fn REPEAT('ab', 3)}", "ababab"},
    {"RIGHT", "{fn RIGHT('abcdef', 2)}", "ef"},
    {"RTRIM", "datalength({fn RTRIM('ab  ')})", "2"},
    {"SUBSTRING", "{fn SUBSTRING('abcdef', 2, 3)}", "bcd"},
    {"UCASE", "{fn UCASE('abc')}", "ABC"},
    {"ASCII", "{fn ASCII('A')}", "65"},
    {"CHAR", "{fn CHAR(66)}", "B"},
    {"DIFFERENCE", "{fn DIFFERENCE('Robert', 'Rupert')}", "4"},
    {"SOUNDEX", "{fn SOUNDEX('Robert')}", "R163"},
    {"SPACE", "datalength({fn SPACE(3)})", "3"},
    {"ABS", "{fn ABS(-2)}", "2"},
    {"ACOS", "round({fn ACOS(0)}, 4)", "1.5708"},
    {"ASIN", "round({fn ASIN(1)}, 4)", "1.5708"},
    {"ATAN", "round({fn ATAN(1)}, 4)", "0.7854"},
    // The angle of the point (x, y) = (1, 0).
    {"ATAN2", "{fn ATAN2(1, 0)}", "0"},
    {"CEILING", "{fn CEILING(1.2)}", "2.0"},
    {"COS", "round({fn COS({fn PI()})}, 4)", "-1"},
    {"COT", "round({fn COT(0.5)}, 4)", "1.8305"},
    {"DEGREES", "round({fn DEGREES({fn PI()})}, 6)", "180"},
    {"EXP", "round({fn EXP(1)}, 4)", "2.7183"},
    {"FLOOR", "{fn FLOOR(1.8)}", "1.0"},
    {"LOG", "round({fn LOG({fn EXP(2)})}, 4)", "2"},
    {"LOG10", "{fn LOG10(100)}", "2"},
    {"MOD", "{fn MOD(7, 3)}", "1"},
    {"PI", "round({fn PI()}, 4)", "3.1416"},
    {"POWER", "{fn POWER(2, 10)}", "1024"},
    {"RADIANS", "round({fn RADIANS(180)}, 4)", "3.1416"},
    {"RAND", "case when {fn RAND(1)} between 0 and 1 then 1 else 0 end", "1"},
    {"ROUND", "{fn ROUND(2.567, 2)}", "2.570"},
    {"SIGN", "{fn SIGN(-5)}", "-1"},
    {"SIN", "round({fn SIN(0.5)}, 4)", "0.4794"},
    {"SQRT", "{fn SQRT(16)}", "4"},
    {"TAN", "round({fn TAN(0.5)}, 4)", "0.5463"},
    {"NOW", "datediff(minute, {fn NOW()}, getdate())", "0"},
    {"DAYOFMONTH", "{fn DAYOFMONTH({d '2001-02-03'})}", "3"},
    {"DAYOFWEEK", "{fn DAYOFWEEK({d '2001-02-03'})}", "7"},
    {"DAYOFYEAR", "{fn DAYOFYEAR({d '2001-02-03'})}", "34"},
    {"MONTH", "{fn MONTH({d '2001-02-03'})}", "2"},
    {"QUARTER", "{fn QUARTER({d '2001-05-03'})}", "2"},
    {"WEEK", "{fn WEEK({d '2001-02-03'})}", "5"},
    {"YEAR", "{fn YEAR({d '2001-02-03'})}", "2001"},
    {"HOUR", "{fn HOUR({ts '2001-02-03 13:45:06'})}", "13"},
    {"MINUTE", "{fn MINUTE({ts '2001-02-03 13:45:06'})}", "45"},
    {"SECOND", "{fn SECOND({ts '2001-02-03 13:45:06'})}", "6"},
    {"DAYNAME", "{fn DAYNAME({d '2001-02-03'})}", "Saturday"},
    {"MONTHNAME", "{fn MONTHNAME({d '2001-02-03'})}", "February"},
    {"USER", "case when {fn USER()} = user_name(-1) then 1 else 0 end", "1"},
    {"DATABASE", "{fn DATABASE()}", "master"},
    {"IFNULL", "{fn IFNULL(NULL, 5)}", "5"},
    {"SECONDS_SINCE_MIDNIGHT", "{fn SECONDS_SINCE_MIDNIGHT({ts '2001-02-03 01:02:03'})}", "3723"},
    {"JULIAN_DAY", "{fn JULIAN_DAY({d '2001-02-03'})}", "2451944"},
    {"CONVERT", "{fn CONVERT(12, SQL_VARCHAR)}", "12"},
    // Longer than the server's default length of 30 for a character type.
    {"", "datalength({fn CONVERT('0123456789012345678901234567890123456789', SQL_VARCHAR)})", "40"},
    {"", "rtrim({fn CONVERT('0123456789012345678901234567890123456789', SQL_CHAR)})",
     "0123456789012345678901234567890123456789"},
    {"", "{fn CONVERT('abc', SQL_LONGVARCHAR)}", "abc"},
    {"", "{fn CONVERT('1.5', SQL_NUMERIC)}, {fn CONVERT('1.25', SQL_DECIMAL)}", "1.5000|1.2500"},
    {"",
     "{fn CONVERT('12', SQL_INTEGER)}, {fn CONVERT('12', SQL_SMALLINT)}, {fn CONVERT('12', "
     "SQL_TINYINT)}",
     "12|12|12"},
    {"", "{fn CONVERT(1, SQL_BIT)}", "1"},
    {"",
     "{fn CONVERT('1.5', SQL_FLOAT)}, {fn CONVERT('1.5', SQL_DOUBLE)}, {fn CONVERT('1.5', "
     "SQL_REAL)}",
     "1.5|1.5|1.5"},
    {"",
     "{fn CONVERT('2001-02-03', SQL_TYPE_TIMESTAMP)}, {fn CONVERT('2001-02-03', SQL_TIMESTAMP)}",
     "Feb  3 2001 12:00AM|Feb  3 2001 12:00AM"},
    {"",
     "{fn CONVERT(0x01, SQL_VARBINARY)}, datalength({fn CONVERT(0x01, SQL_BINARY)}), "
     "{fn CONVERT(0x01, SQL_LONGVARBINARY)}",
     "01|255|01"},
};

// Sends each translation over the client library, so a failure here points to the translated text
// or the server and not to how the driver executes or converts results.
TEST_F(EscapeE2E, EveryExpansionMeansOnTheServerWhatOdbcDefines) {
    for (const Expansion& e : kExpansions)
        EXPECT_EQ(run(std::string("SELECT ") + e.select), e.expected) << e.select;
}

// Statements run through the driver are translated as SQLNativeSql shows:
// each escaped query gives through SQLExecDirect the rows its translation
// gives, and a whole-number answer is the one ODBC defines.
TEST_F(EscapeE2E, SQLExecDirectRunsTheTranslation) {
    for (const Expansion& e : kExpansions) {
        std::string sql = std::string("SELECT ") + e.select;
        std::string got = odbcRows(sql);
        // The right side executes text that has already been translated and holds no more escapes,
        // so both calls should reach the server with the same statement. Two identical failures
        // would also compare equal; the previous test is what establishes that the translation
        // runs.
        EXPECT_EQ(got, odbcRows(native(sql))) << sql;
        std::string expected = e.expected;
        // Only answers made up of digits and minus signs are compared with the table, such as
        // "3723" or "-1". Others, such as "2.0" or a date, may be written differently by the
        // driver's conversion to text than by the client library. The 40-digit character string
        // passes this filter too and is compared.
        if (expected.find_first_not_of("-0123456789") == std::string::npos) {
            EXPECT_EQ(got, expected) << sql;
        }
    }
    // The refusal must also surface from execution, as a diagnostic on the statement, and not only
    // from SQLNativeSql on the connection.
    EXPECT_EQ(odbcRows("SELECT 1 FROM {oj oja LEFT OUTER JOIN ojb ON oja.x <> ojb.y}"), "!42000");
}

// Checks the meaning of the translated joins by their rows and not by their text. The first query
// should give 1 with 100, 2 with NULL and 3 with 300; the right join should give 100, 300, and 400
// with a NULL x.
TEST_F(EscapeE2E, OuterJoinsGiveTheRowsOfTheJoinWrittenOut) {
    struct Case {
        // The case with ojb.w = 300 tells a join condition from a filter. z < 30 removes x = 3,
        // the one row that matches, and x = 1 and x = 2 must both remain with NULL. If the
        // condition were applied after the join, no rows would be left.
        const char* escape;
        const char* written; // the same query in the server's JOIN syntax
    } cases[] = {
        {"SELECT oja.x, ojb.w FROM {oj oja LEFT OUTER JOIN ojb ON oja.x = ojb.y} ORDER BY oja.x",
         "SELECT oja.x, ojb.w FROM oja LEFT JOIN ojb ON oja.x = ojb.y ORDER BY oja.x"},
        {"SELECT oja.x, ojb.w FROM {oj oja LEFT OUTER JOIN ojb ON ojb.y = oja.x} ORDER BY oja.x",
         "SELECT oja.x, ojb.w FROM oja LEFT JOIN ojb ON oja.x = ojb.y ORDER BY oja.x"},
        {"SELECT oja.x, ojb.w FROM {oj oja RIGHT OUTER JOIN ojb ON oja.x = ojb.y} ORDER BY ojb.w",
         "SELECT oja.x, ojb.w FROM oja RIGHT JOIN ojb ON oja.x = ojb.y ORDER BY ojb.w"},
        {"SELECT oja.x, ojb.w FROM {oj oja LEFT OUTER JOIN ojb ON oja.x = ojb.y AND ojb.w = 300} "
         "WHERE oja.z < 30 ORDER BY oja.x",
         "SELECT oja.x, ojb.w FROM oja LEFT JOIN ojb ON oja.x = ojb.y AND ojb.w = 300 "
         "WHERE oja.z < 30 ORDER BY oja.x"},
        {"SELECT oja.x, ojb.w, ojc.n FROM {oj oja LEFT OUTER JOIN {oj ojb LEFT OUTER JOIN ojc ON "
         "ojb.w = ojc.v} "
         "ON oja.x = ojb.y} ORDER BY oja.x",
         "SELECT oja.x, ojb.w, ojc.n FROM oja LEFT JOIN ojb ON oja.x = ojb.y LEFT JOIN ojc ON "
         "ojb.w = ojc.v "
         "ORDER BY oja.x"},
    };
    for (const Case& c : cases) {
        kes::test::Reply written = client->run(c.written);
        // Without this check, a written query that fails would offer its rows as the reference for
        // the escape.
        ASSERT_TRUE(written.errors().empty()) << c.written;
        EXPECT_EQ(run(c.escape), written.rows()) << c.escape;
        // Both sides go through the driver here, so its way of writing values and NULLs as text is
        // the same for each.
        EXPECT_EQ(odbcRows(c.escape), odbcRows(c.written)) << c.escape;
    }
    EXPECT_EQ(run("SELECT 1 FROM {oj oja LEFT OUTER JOIN ojb ON oja.x <> ojb.y}").substr(0, 6),
              "!42000");
}

// The function masks of SQLGetInfo: the bits and the functions they name.
struct MaskBit {
    SQLUSMALLINT item;
    SQLUINTEGER bit;
    // Not unique: both LOCATE bits carry the same name, so each is checked against the same
    // expansion.
    const char* function;
};

// Lists bits the driver is not expected to claim as well, such as INSERT, REPLACE and TRUNCATE,
// which have no row in kExpansions. Leaving them out would drop the check that they are refused.
// The reverse is not covered: JULIAN_DAY and SECONDS_SINCE_MIDNIGHT have expansions but no bit
// here, so this table says nothing about them.
const MaskBit kMaskBits[] = {
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_CONCAT, "CONCAT"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_INSERT, "INSERT"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_LEFT, "LEFT"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_LTRIM, "LTRIM"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_LENGTH, "LENGTH"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_LOCATE, "LOCATE"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_LCASE, "LCASE"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_REPEAT, "REPEAT"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_REPLACE, "REPLACE"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_RIGHT, "RIGHT"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_RTRIM, "RTRIM"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_SUBSTRING, "SUBSTRING"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_UCASE, "UCASE"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_ASCII, "ASCII"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_CHAR, "CHAR"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_DIFFERENCE, "DIFFERENCE"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_LOCATE_2, "LOCATE"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_SOUNDEX, "SOUNDEX"},
    {SQL_STRING_FUNCTIONS, SQL_FN_STR_SPACE, "SPACE"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_ABS, "ABS"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_ACOS, "ACOS"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_ASIN, "ASIN"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_ATAN, "ATAN"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_ATAN2, "ATAN2"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_CEILING, "CEILING"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_COS, "COS"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_COT, "COT"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_EXP, "EXP"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_FLOOR, "FLOOR"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_LOG, "LOG"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_MOD, "MOD"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_SIGN, "SIGN"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_SIN, "SIN"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_SQRT, "SQRT"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_TAN, "TAN"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_PI, "PI"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_RAND, "RAND"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_DEGREES, "DEGREES"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_LOG10, "LOG10"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_POWER, "POWER"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_RADIANS, "RADIANS"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_ROUND, "ROUND"},
    {SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_TRUNCATE, "TRUNCATE"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_NOW, "NOW"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_CURDATE, "CURDATE"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_DAYOFMONTH, "DAYOFMONTH"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_DAYOFWEEK, "DAYOFWEEK"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_DAYOFYEAR, "DAYOFYEAR"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_MONTH, "MONTH"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_QUARTER, "QUARTER"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_WEEK, "WEEK"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_YEAR, "YEAR"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_CURTIME, "CURTIME"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_HOUR, "HOUR"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_MINUTE, "MINUTE"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_SECOND, "SECOND"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_TIMESTAMPADD, "TIMESTAMPADD"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_TIMESTAMPDIFF, "TIMESTAMPDIFF"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_DAYNAME, "DAYNAME"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_MONTHNAME, "MONTHNAME"},
    {SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_EXTRACT, "EXTRACT"},
    {SQL_SYSTEM_FUNCTIONS, SQL_FN_SYS_USERNAME, "USER"},
    {SQL_SYSTEM_FUNCTIONS, SQL_FN_SYS_DBNAME, "DATABASE"},
    {SQL_SYSTEM_FUNCTIONS, SQL_FN_SYS_IFNULL, "IFNULL"},
    {SQL_CONVERT_FUNCTIONS, SQL_FN_CVT_CONVERT, "CONVERT"},
};

// Holds the masks to the truth in both directions. A set bit needs an expansion that gives the
// right row, and a clear bit needs both the absence of an expansion and a refusal by the
// translator. Adding a function to the driver therefore means changing its mask and kExpansions
// together.
TEST_F(EscapeE2E, TheFunctionMasksClaimExactlyTheFunctionsThatRun) {
    for (const MaskBit& m : kMaskBits) {
        SQLUINTEGER mask = 0;
        ASSERT_EQ(SQLGetInfo(dbc, m.item, &mask, sizeof mask, nullptr), SQL_SUCCESS);
        // Stays null when no expansion has this name. If several did, the last would be used.
        const Expansion* shown = nullptr;
        for (const Expansion& e : kExpansions)
            if (std::strcmp(e.function, m.function) == 0)
                shown = &e;
        if (mask & m.bit) {
            // Fatal because the next line dereferences `shown`.
            ASSERT_NE(shown, nullptr) << m.function << " is claimed without a case that runs it";
            EXPECT_EQ(run(std::string("SELECT ") + shown->select), shown->expected) << m.function;
        } else {
            EXPECT_EQ(shown, nullptr) << m.function << " runs but is not claimed";
            // Three arguments are passed whatever the function would take. Only the SQLSTATE is
            // compared, so any 42000 refusal is accepted.
            std::string refused = native(std::string("SELECT {fn ") + m.function + "(1, 2, 3)}");
            EXPECT_EQ(refused.substr(0, 6), "!42000") << m.function << ": " << refused;
        }
    }
    // Outer joins: left, right, nested, in any order, with inner joins; not
    // full ones, and only = in the condition.
    SQLUINTEGER oj = 0;
    ASSERT_EQ(SQLGetInfo(dbc, SQL_OJ_CAPABILITIES, &oj, sizeof oj, nullptr), SQL_SUCCESS);
    // Tested for equality and not bit by bit, so an extra capability fails too. This agrees with
    // the translation cases above, where FULL OUTER JOIN and a condition with > are both refused.
    EXPECT_EQ(oj, SQLUINTEGER{SQL_OJ_LEFT | SQL_OJ_RIGHT | SQL_OJ_NESTED | SQL_OJ_NOT_ORDERED |
                              SQL_OJ_INNER});
}

} // namespace
