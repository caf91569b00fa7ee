// Parameters written into the text as literals: each value checked by the
// conversion engine against its SQL type, so that no value becomes SQL, and
// dates, bits and binary values in the server's own forms.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "framework/tests/stmtdriver.h"

namespace {

using testdriver::StmtFixture;

// Sends C values through the driver's literal path and compares the statement text the server
// would receive. With literalParams set, bindParam passes whole values to textualBindParam, and
// executePreparedStmt copies the finished paramText into literalTexts, which the checks read. The
// table test gives each row a new fixture; a refused value must give an error state and record no
// text. The second test runs two statements on one fixture, so its bindings carry over while the
// text is built anew.
struct Case {
    const char* what;
    SQLSMALLINT cType;
    SQLSMALLINT sqlType;
    SQLULEN columnSize;
    SQLSMALLINT digits;
    std::string value; // the C value's bytes
    SQLLEN length;     // SQL_NTS, SQL_NULL_DATA or the byte count
    const char* literal; // what replaces the marker; null: refused
    // Compared only when literal is null; the accepted rows leave it empty.
    const char* sqlState;
};

// Copies the object's raw bytes, so integers, doubles and date structures fit the one string field
// of Case. The explicit size keeps zero bytes: 42 as a four-byte integer holds three of them.
template <typename T> std::string bytesOf(const T& v) {
    return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

TEST(LiteralParameters, EachValueBecomesOneCheckedLiteral) {
    SQLINTEGER fortyTwo = 42;
    SQLDOUBLE longFloat = 0.1234567891, shortFloat = 1.5;
    unsigned char bit = 1;
    SQL_DATE_STRUCT leapDay{2024, 2, 29};
    SQL_TIME_STRUCT afternoon{13, 5, 6};
    // The fraction counts billionths of a second, so 123000000 is .123; the row expects 124 in the
    // text, and hour 13 as 01 with PM.
    SQL_TIMESTAMP_STRUCT stamp{2024, 2, 29, 13, 14, 15, 123000000};
    const Case cases[] = {
        {"quote doubled", SQL_C_CHAR, SQL_VARCHAR, 20, 0, "O'Brien", SQL_NTS, "'O''Brien'", ""},
        {"too long for the column", SQL_C_CHAR, SQL_VARCHAR, 3, 0, "abcdef", SQL_NTS, nullptr, "22001"},
        {"integer", SQL_C_LONG, SQL_INTEGER, 0, 0, bytesOf(fortyTwo), 4, " 42 ", ""},
        {"text that is not a number", SQL_C_CHAR, SQL_INTEGER, 0, 0, "1; DROP TABLE t", SQL_NTS, nullptr, "22018"},
        {"text that is a number", SQL_C_CHAR, SQL_INTEGER, 0, 0, "  17", SQL_NTS, " 17 ", ""},
        {"long float gets E0", SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, bytesOf(longFloat), 8, " .1234567891E0 ", ""},
        {"short float", SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, bytesOf(shortFloat), 8, " 1.5 ", ""},
        {"binary bytes", SQL_C_BINARY, SQL_VARBINARY, 10, 0, "\xDE\xAD", 2, " 0xDEAD ", ""},
        {"hexadecimal text", SQL_C_CHAR, SQL_VARBINARY, 10, 0, "beef", SQL_NTS, " 0xbeef ", ""},
        {"text that is not hexadecimal", SQL_C_CHAR, SQL_VARBINARY, 10, 0, "41 OR 1=1", SQL_NTS, nullptr, "22018"},
        {"bit", SQL_C_BIT, SQL_BIT, 1, 0, bytesOf(bit), 1, " 0x1 ", ""},
        {"text that is not a bit", SQL_C_CHAR, SQL_BIT, 1, 0, "1 OR 1=1", SQL_NTS, nullptr, "22018"},
        {"NULL", SQL_C_CHAR, SQL_VARCHAR, 10, 0, "", SQL_NULL_DATA, " NULL ", ""},
        {"date", SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, bytesOf(leapDay), sizeof leapDay, " '20240229' ", ""},
        {"time", SQL_C_TYPE_TIME, SQL_TYPE_TIME, 8, 0, bytesOf(afternoon), sizeof afternoon, " '01:05:06PM' ", ""},
        // The server keeps 1/300 s: a last digit 3 is raised so it reads back.
        {"timestamp", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 3, bytesOf(stamp), sizeof stamp,
         " '20240229 01:14:15:124PM' ", ""},
        {"date text", SQL_C_CHAR, SQL_TYPE_DATE, 10, 0, "2024-02-29", SQL_NTS, " '20240229' ", ""},
        {"text that is not a date", SQL_C_CHAR, SQL_TYPE_DATE, 10, 0, "2024-02-30') OR ('1", SQL_NTS, nullptr,
         "22018"},
        {"a type without a literal", SQL_C_CHAR, SQL_INTERVAL_DAY, 5, 0, "3", SQL_NTS, nullptr, "HYC00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new fixture per row starts with no diagnostics and no recorded texts, so the size
        // checks below count this row alone.
        StmtFixture f;
        f.statement->literalParams = true;
        std::string value = c.value;
        // The terminator ends values bound with SQL_NTS and is counted in the buffer size: "beef"
        // gives 5. Binary rows pass their own byte count, so it is not part of their value.
        value.push_back('\0');
        SQLLEN length = c.length;
        ASSERT_EQ(f.statement->SQLBindParameter(1, SQL_PARAM_INPUT, c.cType, c.sqlType, c.columnSize, c.digits,
                                                value.data(), static_cast<SQLLEN>(value.size()), &length),
                  SQL_SUCCESS);
        SQLRETURN rc = f.execDirect("INSERT INTO t VALUES (?)");
        if (!c.literal) {
            EXPECT_EQ(rc, SQL_ERROR);
            EXPECT_EQ(f.state(), c.sqlState);
            // The refusal must come before executePreparedStmt records a text, so nothing of the
            // value reached an execution.
            EXPECT_TRUE(f.statement->literalTexts.empty());
            continue;
        }
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << f.state();
        ASSERT_EQ(f.statement->literalTexts.size(), 1u);
        // Quoted character literals replace the marker exactly, while the other forms bring a
        // space on each side: 42 gives "VALUES ( 42 )".
        EXPECT_EQ(f.statement->literalTexts[0], std::string("INSERT INTO t VALUES (") + c.literal + ")");
    }
}

// Three markers take a string, a negative number and a NULL; the question mark inside quotes is
// not a marker and must stay.
TEST(LiteralParameters, EveryMarkerGetsItsOwnValueAndTheTextAroundStays) {
    StmtFixture f;
    f.statement->literalParams = true;
    char name[] = "it's";
    SQLINTEGER n = -5;
    SQLLEN nts = SQL_NTS, four = 4, null = SQL_NULL_DATA;
    f.statement->SQLBindParameter(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, name, 5, &nts);
    f.statement->SQLBindParameter(2, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &n, 0, &four);
    // Shares the buffer of parameter 2, but the SQL_NULL_DATA indicator decides, so -5 is not used
    // here.
    f.statement->SQLBindParameter(3, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &n, 0, &null);
    // One count for each of the two executions below.
    f.statement->rowCounts = {1, 1};
    ASSERT_EQ(f.execDirect("UPDATE t SET a = ?, b = b -? WHERE c = ? AND d = '?'"), SQL_SUCCESS);
    ASSERT_EQ(f.statement->literalTexts.size(), 1u);
    // The space in front of the number matters: "b -?" becomes "b - -5", whereas "--5" would start
    // an SQL comment and cut off the rest of the statement.
    EXPECT_EQ(f.statement->literalTexts[0], "UPDATE t SET a = 'it''s', b = b - -5  WHERE c =  NULL  AND d = '?'");
    // The next execution rebuilds the text from the prepared one.
    n = 7;
    // The bindings outlive the new prepare, and the buffers are read at execution, so the changed
    // n appears as 7 without binding again.
    ASSERT_EQ(f.prepare("UPDATE t SET a = ?, b = b -? WHERE c = ? AND d = '?'"), SQL_SUCCESS);
    ASSERT_EQ(f.statement->SQLExecute(), SQL_SUCCESS);
    EXPECT_EQ(f.statement->literalTexts.back(), "UPDATE t SET a = 'it''s', b = b - 7  WHERE c =  NULL  AND d = '?'");
    EXPECT_EQ(f.statement->paramText.length, 0u); // emptied after the execution
}

} // namespace
