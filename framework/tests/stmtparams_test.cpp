// Binding and checking parameters: the declared types the framework accepts
// or refuses, output parameters without server support, the parameter
// count and description, and the numbering of a procedure's return value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/tests/stmtdriver.h"

namespace {

using testdriver::StmtFixture;

TEST(Parameters, DeclaredTypesAreChecked) {
    struct Case {
        const char* what;
        SQLSMALLINT sqlType;
        SQLULEN columnSize;
        SQLSMALLINT digits;
        SQLLEN indicator;
        const char* sqlState; // "" accepted
        const char* text;     // part of the message
    };
    const Case cases[] = {
        {"timestamp to minutes", SQL_TYPE_TIMESTAMP, 16, 0, 0, "", ""},
        {"timestamp of 17", SQL_TYPE_TIMESTAMP, 17, 0, 0, "HY104", "precision of 13, 16, or 19"},
        {"timestamp with 3 digits", SQL_TYPE_TIMESTAMP, 23, 3, 0, "", ""},
        {"timestamp scale and precision disagree", SQL_TYPE_TIMESTAMP, 25, 3, 0, "HY021", "20 plus the scale"},
        {"char of size 0", SQL_CHAR, 0, 0, 0, "HY104", "precision of zero.  Error in parameter 1."},
        {"char of size 0 holding NULL", SQL_CHAR, 0, 0, SQL_NULL_DATA, "", ""},
        {"decimal of precision 0", SQL_DECIMAL, 0, 0, 0, "HY104", ""},
        {"negative scale", SQL_DECIMAL, 10, -2, 0, "HY021", "negative scale"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StmtFixture f;
        char value[32] = "2024-01-02 03:04:05.123";
        SQLLEN indicator = c.indicator ? c.indicator : SQL_NTS;
        ASSERT_EQ(f.statement->SQLBindParameter(1, SQL_PARAM_INPUT, SQL_C_CHAR, c.sqlType, c.columnSize, c.digits,
                                                value, sizeof value, &indicator),
                  SQL_SUCCESS);
        f.statement->rowCounts = {1};
        SQLRETURN rc = f.execDirect("INSERT INTO t VALUES (?)");
        if (!*c.sqlState) {
            EXPECT_TRUE(SQL_SUCCEEDED(rc)) << f.state() << " " << f.text();
            continue;
        }
        EXPECT_EQ(rc, SQL_ERROR);
        EXPECT_EQ(f.state(), c.sqlState);
        EXPECT_NE(f.text().find(c.text), std::string::npos) << f.text();
    }
}

TEST(Parameters, OutputParametersWithoutServerSupport) {
    StmtFixture f;
    SQLINTEGER v = 0;
    SQLLEN length = 4;
    char text[8] = "";
    // An output buffer is needed for character output.
    EXPECT_EQ(f.statement->SQLBindParameter(1, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 5, 0, nullptr, 8, &length),
              SQL_ERROR);
    EXPECT_EQ(f.state(), "HY009");
    // Without output support: an output parameter other than the first is
    // refused; input/output ones are sent as input and come back NULL.
    EXPECT_EQ(f.statement->SQLBindParameter(2, SQL_PARAM_OUTPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &v, 0, &length),
              SQL_ERROR);
    EXPECT_EQ(f.state(), "HY105");
    f.connection->connectionFlags |= BaseConnection::RETURN_VALUE_PARAMETER;
    EXPECT_EQ(f.statement->SQLBindParameter(1, SQL_PARAM_OUTPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &v, 0, &length),
              SQL_SUCCESS);
    SQLLEN textLength = 2;
    std::strcpy(text, "io");
    ASSERT_EQ(f.statement->SQLBindParameter(1, SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 5, 0, text, 8,
                                            &textLength),
              SQL_SUCCESS);
    f.statement->rowCounts = {1};
    ASSERT_EQ(f.execDirect("UPDATE t SET a = ?"), SQL_SUCCESS);
    EXPECT_EQ(f.statement->valuesOf(1), std::vector<std::string>{"io"});
    EXPECT_EQ(textLength, SQL_NULL_DATA);
}

TEST(Parameters, CountAndDescription) {
    StmtFixture f;
    ASSERT_EQ(f.prepare("SELECT a FROM t WHERE b = ? AND c = '?' AND d = ?"), SQL_SUCCESS);
    SQLSMALLINT count = 0;
    ASSERT_EQ(f.statement->SQLNumParams(&count), SQL_SUCCESS);
    EXPECT_EQ(count, 2);
    SQLSMALLINT type = 0;
    EXPECT_EQ(f.statement->SQLDescribeParam(3, &type, nullptr, nullptr, nullptr), SQL_ERROR);
    EXPECT_EQ(f.state(), "07009");
    // The framework cannot describe: the server driver would.
    EXPECT_EQ(f.statement->SQLDescribeParam(1, &type, nullptr, nullptr, nullptr), SQL_ERROR);
    EXPECT_EQ(f.state(), "HYC00");
}

// With a return value ODBC's parameter 1 is the return value: the escape
// translation takes its marker away, it is not sent, and the server's
// parameters 1 and 2 are ODBC's 2 and 3, each on its own marker.
TEST(Parameters, ReturnValueNumbering) {
    StmtFixture f;
    f.statement->literalParams = true;
    f.connection->connectionFlags |= BaseConnection::RETURN_VALUE_PARAMETER;
    ASSERT_EQ(f.prepare("{? = call p(?, ?)}"), SQL_SUCCESS) << f.text();
    EXPECT_TRUE(f.statement->stmtFlags & BaseStatement::ReturnValueParam);
    EXPECT_TRUE(f.statement->procedureCall);
    SQLSMALLINT count = 0;
    f.statement->SQLNumParams(&count);
    EXPECT_EQ(count, 3);
    ASSERT_EQ(f.statement->getNumParams(), 2);
    SQLINTEGER status = 99, a = 1, b = 2;
    SQLLEN statusLength = 0, four = 4;
    f.statement->SQLBindParameter(1, SQL_PARAM_OUTPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &status, 0, &statusLength);
    f.statement->SQLBindParameter(2, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &a, 0, &four);
    f.statement->SQLBindParameter(3, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &b, 0, &four);
    ASSERT_EQ(f.statement->SQLExecute(), SQL_SUCCESS) << f.text();
    ASSERT_EQ(f.statement->compiled.size(), 1u);
    ASSERT_EQ(f.statement->literalTexts.size(), 1u);
    std::string compiled = f.statement->compiled[0], literal = f.statement->literalTexts[0];
    EXPECT_EQ(compiled, " EXEC p ?, ?");
    EXPECT_EQ(literal, " EXEC p  1 ,  2 ");
    EXPECT_EQ(statusLength, SQL_NULL_DATA); // until the server sends the value
}

// A clause the connection cannot translate fails the prepare and leaves
// the statement allocated.
TEST(Parameters, UntranslatableEscapeFailsThePrepare) {
    StmtFixture f;
    EXPECT_EQ(f.prepare("SELECT {fn NOSUCH(a)} FROM t"), SQL_ERROR);
    EXPECT_EQ(f.state(), "42000");
    EXPECT_EQ(f.statement->state, BaseStatement::StateAllocated);
    EXPECT_TRUE(f.statement->compiled.empty());
    // SQL_ATTR_NOSCAN sends the text as written.
    f.statement->SQLSetStmtAttr(SQL_ATTR_NOSCAN, reinterpret_cast<SQLPOINTER>(SQL_NOSCAN_ON), 0);
    EXPECT_EQ(f.prepare("SELECT {fn NOSUCH(a)} FROM t WHERE b = ?"), SQL_SUCCESS);
    EXPECT_EQ(f.statement->compiled.back(), "SELECT {fn NOSUCH(a)} FROM t WHERE b = ?");
    SQLSMALLINT count = 0;
    f.statement->SQLNumParams(&count);
    EXPECT_EQ(count, 1);
}

TEST(Parameters, ConcurrencyOfAResultThatCannotBeUpdated) {
    StmtFixture f;
    f.statement->options.concurrency = SQL_CONCUR_LOCK;
    f.statement->resultColumnsToDescribe = 1;
    ASSERT_EQ(f.statement->allocArrays(1, BaseStatement::ArraysIRD), NX_OK);
    EXPECT_EQ(f.execDirect("SELECT a, count(*) FROM t GROUP BY a"), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(f.state(), "01S02");
    EXPECT_EQ(f.statement->options.concurrency, static_cast<SQLULEN>(SQL_CONCUR_READ_ONLY));
    ASSERT_EQ(f.statement->SQLFreeStmt(SQL_CLOSE), SQL_SUCCESS);
    EXPECT_EQ(f.statement->options.concurrency, static_cast<SQLULEN>(SQL_CONCUR_LOCK)); // a reset restores it
    // A single-table result with an updatable column keeps it.
    ASSERT_EQ(f.statement->allocArrays(1, BaseStatement::ArraysIRD), NX_OK);
    f.statement->irdRecord(1)->updatable = SQL_ATTR_WRITE;
    f.statement->resultColumnsToDescribe = 1;
    ASSERT_EQ(f.prepare("SELECT a FROM t"), SQL_SUCCESS);
    f.statement->irdRecord(1)->updatable = SQL_ATTR_WRITE;
    EXPECT_EQ(f.statement->SQLExecute(), SQL_SUCCESS);
    EXPECT_EQ(f.statement->options.concurrency, static_cast<SQLULEN>(SQL_CONCUR_LOCK));
}

} // namespace
