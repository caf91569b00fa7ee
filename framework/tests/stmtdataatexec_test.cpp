// The data-at-execution dialogue: tokens, pieces and their limits, NULL
// pieces, leaving the dialogue early, and the ODBC 2 mapping of SQLSetParam.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/tests/stmtdriver.h"

namespace {

using testdriver::StmtFixture;

// Drives parameters whose values are supplied while the statement runs, and checks what the driver
// finally binds. The path starts with an indicator that announces data at execution, which makes
// SQLExecute or SQLExecDirect stop with SQL_NEED_DATA. SQLParamData then hands back the pointer
// bound for the parameter that is due, SQLPutData adds its pieces, and the SQLParamData after the
// last parameter's pieces runs the statement. The test driver records values in `bound`, which
// keeps growing over executions of one statement, so later checks clear it first or look only at
// its last entry.
constexpr SQLLEN kMiB = 1024 * 1024;

// Passes the length explicitly, so an empty string arrives as a piece of 0 bytes and a string of
// any content is never measured by its terminator. The cast is there because SQLPutData takes a
// non-const pointer.
SQLRETURN put(StmtFixture& f, const std::string& piece) {
    return f.statement->SQLPutData(const_cast<char*>(piece.data()), static_cast<SQLLEN>(piece.size()));
}

TEST(DataAtExecution, TwoParametersInPiecesWithALargeLongValue) {
    StmtFixture f;
    // Must be above the 3 MiB sent below. With a limit of 1 MiB, as the cases of
    // PieceBufferOfALongValue meet it, the second megabyte would be refused.
    f.connection->defaultLongDataBuffLen = 4 * kMiB;
    BaseStatement* s = f.statement;
    // Only the addresses of these matter: they are the tokens that tell the application which
    // parameter is due. Their contents are not the values.
    char token1 = 0, token2 = 0;
    // SQL_LEN_DATA_AT_EXEC(n) is -n - 100, so len1 is -3145728 - 100 = -3145828 and carries the
    // declared length; SQL_DATA_AT_EXEC carries none. The statement reads both at execution, so
    // they have to outlive the binding calls.
    SQLLEN len1 = SQL_LEN_DATA_AT_EXEC(3 * kMiB), len2 = SQL_DATA_AT_EXEC;
    ASSERT_EQ(s->SQLBindParameter(1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, 3 * kMiB, 0, &token1, 0, &len1),
              SQL_SUCCESS);
    ASSERT_EQ(s->SQLBindParameter(2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, &token2, 0, &len2), SQL_SUCCESS);
    f.statement->rowCounts = {1};
    ASSERT_EQ(f.execDirect("INSERT INTO t VALUES (?, ?)"), SQL_NEED_DATA);

    SQLPOINTER token = nullptr;
    // The first call opens parameter 1; no value has been collected yet.
    ASSERT_EQ(s->SQLParamData(&token), SQL_NEED_DATA);
    EXPECT_EQ(token, &token1);
    std::string megabyte(kMiB, 'x');
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(put(f, megabyte), SQL_SUCCESS) << i;
    // One byte past the declared length: refused, and nothing of it kept.
    EXPECT_EQ(put(f, "y"), SQL_ERROR);
    EXPECT_EQ(f.state(), "22001");
    EXPECT_EQ(s->getActualParam(1)->collectedLength, 3 * kMiB);

    // The refused byte did not end the dialogue. This call closes parameter 1 with its 3 MiB and
    // moves on to parameter 2.
    ASSERT_EQ(s->SQLParamData(&token), SQL_NEED_DATA);
    EXPECT_EQ(token, &token2);
    ASSERT_EQ(put(f, "hello "), SQL_SUCCESS);
    ASSERT_EQ(put(f, "world"), SQL_SUCCESS);
    // No parameter is left to ask for, so this call executes the statement and returns the
    // execution's result instead of SQL_NEED_DATA.
    ASSERT_EQ(s->SQLParamData(&token), SQL_SUCCESS);
    EXPECT_EQ(s->state, BaseStatement::StateExecuted);

    ASSERT_EQ(f.statement->bound.size(), 2u);
    EXPECT_EQ(f.statement->bound[0].length, 3 * kMiB);
    EXPECT_EQ(f.statement->bound[0].bytes, std::string(3 * kMiB, 'x'));
    // Two pieces of 6 and 5 bytes reach the driver as one value of 11, within the declared 20.
    EXPECT_EQ(f.statement->valuesOf(2), std::vector<std::string>{"hello world"});
    EXPECT_EQ(f.statement->getActualParam(1)->collectedData, nullptr); // freed after the execution
}

// The piece buffer of a long value: its declared length, at most
// DefaultLongDataBuffLen; without a declared length, that setting.
TEST(DataAtExecution, PieceBufferOfALongValue) {
    struct Case {
        SQLLEN indicator;
        // The buffer length given to SQLBindParameter. A value of -1 makes the length declared in
        // the indicator count for nothing.
        SQLLEN bufferLength;
        // The exact limit in bytes: one piece of this size fits, and a single byte more is 22001.
        SQLLEN accepted;
    };
    // The setting is not changed here, and the limits expected rest on it being 1 MiB = 1048576. A
    // declared 500000 is below that and stands, while 2000000 is cut to 1048576. The last case
    // declares 500000 as well but gets 1048576 because of its buffer length.
    const Case cases[] = {
        {SQL_LEN_DATA_AT_EXEC(500000), 0, 500000},
        {SQL_LEN_DATA_AT_EXEC(2000000), 0, kMiB},
        {SQL_DATA_AT_EXEC, 0, kMiB},
        {SQL_LEN_DATA_AT_EXEC(500000), -1, kMiB}, // ODBC 2's SQLSetParam: no declared length
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.indicator) + " " + std::to_string(c.bufferLength));
        StmtFixture f;
        char id = 0;
        SQLLEN indicator = c.indicator;
        ASSERT_EQ(f.statement->SQLBindParameter(1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, 4 * kMiB, 0, &id,
                                                c.bufferLength, &indicator),
                  SQL_SUCCESS);
        ASSERT_EQ(f.execDirect("INSERT INTO t VALUES (?)"), SQL_NEED_DATA);
        SQLPOINTER token = nullptr;
        ASSERT_EQ(f.statement->SQLParamData(&token), SQL_NEED_DATA);
        EXPECT_EQ(put(f, std::string(c.accepted, 'b')), SQL_SUCCESS);
        EXPECT_EQ(put(f, "b"), SQL_ERROR);
        EXPECT_EQ(f.state(), "22001");
    }
}

// The size is 10 and the pieces are 6 + 5 = 11 bytes, one too many. ODBC 3 refuses the whole
// second piece and keeps 6 bytes; ODBC 2 keeps the part that fits and warns.
TEST(DataAtExecution, PiecesOfAVarcharAgainstItsSize) {
    for (bool odbc2 : {false, true}) {
        SCOPED_TRACE(odbc2 ? "ODBC 2" : "ODBC 3");
        StmtFixture f(odbc2);
        char id = 0;
        SQLLEN indicator = SQL_DATA_AT_EXEC;
        f.statement->SQLBindParameter(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, &id, 0, &indicator);
        ASSERT_EQ(f.execDirect("INSERT INTO t VALUES (?)"), SQL_NEED_DATA);
        SQLPOINTER token;
        ASSERT_EQ(f.statement->SQLParamData(&token), SQL_NEED_DATA);
        ASSERT_EQ(put(f, "abcdef"), SQL_SUCCESS);
        if (!odbc2) {
            EXPECT_EQ(put(f, "ghijk"), SQL_ERROR);
            EXPECT_EQ(f.state(), "22001");
            EXPECT_EQ(f.statement->getActualParam(1)->collectedLength, 6);
            // The dialogue is left open here; the ODBC 2 pass works on a fixture of its own.
            continue;
        }
        // Four of the five bytes fit, so the value becomes "abcdef" + "ghij" and the "k" is
        // dropped.
        EXPECT_EQ(put(f, "ghijk"), SQL_SUCCESS_WITH_INFO);
        EXPECT_EQ(f.state(), "01004");
        ASSERT_EQ(f.statement->SQLParamData(&token), SQL_SUCCESS);
        EXPECT_EQ(f.statement->valuesOf(1), std::vector<std::string>{"abcdefghij"});
    }
}

TEST(DataAtExecution, NullPieces) {
    StmtFixture f;
    char id = 0;
    SQLLEN indicator = SQL_DATA_AT_EXEC;
    f.statement->SQLBindParameter(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, &id, 0, &indicator);
    SQLPOINTER token;
    // A NULL first piece is a NULL value and adds nothing.
    ASSERT_EQ(f.execDirect("INSERT INTO t VALUES (?)"), SQL_NEED_DATA);
    ASSERT_EQ(f.statement->SQLParamData(&token), SQL_NEED_DATA);
    ASSERT_EQ(f.statement->SQLPutData(nullptr, SQL_NULL_DATA), SQL_SUCCESS);
    EXPECT_EQ(put(f, "a"), SQL_ERROR); // data after NULL
    EXPECT_EQ(f.state(), "HY020");
    // The piece refused after the NULL left the value as it was, so the execution still goes
    // through with NULL.
    ASSERT_EQ(f.statement->SQLParamData(&token), SQL_SUCCESS);
    EXPECT_EQ(f.statement->valuesOf(1), std::vector<std::string>{"NULL"});

    ASSERT_EQ(f.execDirect("INSERT INTO t VALUES (?)"), SQL_NEED_DATA);
    ASSERT_EQ(f.statement->SQLParamData(&token), SQL_NEED_DATA);
    ASSERT_EQ(put(f, "a"), SQL_SUCCESS);
    EXPECT_EQ(f.statement->SQLPutData(nullptr, SQL_NULL_DATA), SQL_ERROR); // NULL after data
    EXPECT_EQ(f.state(), "HY020");
    // Negative lengths other than SQL_NTS and SQL_NULL_DATA are refused.
    EXPECT_EQ(f.statement->SQLPutData(const_cast<char*>("b"), -7), SQL_ERROR);
    EXPECT_EQ(f.state(), "HY090");
    EXPECT_EQ(f.statement->SQLPutData(const_cast<char*>("b"), SQL_NTS), SQL_SUCCESS);
    // The "a" survived both refused calls, and SQL_NTS measured "b" as one byte: 1 + 1 = 2.
    EXPECT_EQ(f.statement->getActualParam(1)->collectedLength, 2);

    // One empty piece is an empty value, not a missing one.
    f.statement->bound.clear();
    ASSERT_EQ(f.execDirect("INSERT INTO t VALUES (?)"), SQL_NEED_DATA);
    ASSERT_EQ(f.statement->SQLParamData(&token), SQL_NEED_DATA);
    ASSERT_EQ(put(f, ""), SQL_SUCCESS);
    ASSERT_EQ(f.statement->SQLParamData(&token), SQL_SUCCESS);
    // The record was emptied before this execution, so its one entry is the empty value: bound
    // with length 0, neither skipped nor turned into NULL.
    ASSERT_EQ(f.statement->bound.size(), 1u);
    EXPECT_EQ(f.statement->bound[0].length, 0);
}

// With flag 0x2000 the pieces of a long value go straight to the server.
TEST(DataAtExecution, DirectPiecesOfALongValue) {
    StmtFixture f;
    // Has to be set before the execution, since it decides whether pieces are collected or passed
    // on as they come.
    f.connection->connectionFlags |= BaseConnection::DIRECT_LONG_PIECES;
    char id = 0;
    SQLLEN indicator = SQL_DATA_AT_EXEC;
    f.statement->SQLBindParameter(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 0, 0, &id, 0, &indicator);
    SQLPOINTER token;
    ASSERT_EQ(f.execDirect("INSERT INTO t VALUES (?)"), SQL_NEED_DATA);
    ASSERT_EQ(f.statement->SQLParamData(&token), SQL_NEED_DATA);
    ASSERT_EQ(put(f, "abc"), SQL_SUCCESS);
    ASSERT_EQ(put(f, "de"), SQL_SUCCESS);
    ASSERT_EQ(f.statement->SQLParamData(&token), SQL_SUCCESS);
    // Two entries for one parameter: the pieces are not joined, unlike "hello world" above. The
    // chunk mark tells the driver whether a piece starts the value or continues it.
    ASSERT_EQ(f.statement->bound.size(), 2u);
    EXPECT_EQ(f.statement->bound[0].chunk, BaseStatement::ChunkFirst);
    EXPECT_EQ(f.statement->bound[1].chunk, BaseStatement::ChunkNext);
    EXPECT_EQ(f.statement->valuesOf(1), (std::vector<std::string>{"abc", "de"}));
    // A NULL is sent whole.
    ASSERT_EQ(f.execDirect("INSERT INTO t VALUES (?)"), SQL_NEED_DATA);
    ASSERT_EQ(f.statement->SQLParamData(&token), SQL_NEED_DATA);
    ASSERT_EQ(f.statement->SQLPutData(nullptr, SQL_NULL_DATA), SQL_SUCCESS);
    ASSERT_EQ(f.statement->SQLParamData(&token), SQL_SUCCESS);
    // The entries "abc" and "de" of the first execution are still recorded, so only the last one
    // belongs to this run.
    EXPECT_EQ(f.statement->valuesOf(1).back(), "NULL");
}

// An integer cannot be built up from pieces: the first one completes it, and a second is 22003
// rather than the 22001 of character and binary data. The first value stays and is still executed.
TEST(DataAtExecution, FixedTypesComeInOnePiece) {
    StmtFixture f;
    char id = 0;
    SQLLEN indicator = SQL_DATA_AT_EXEC;
    f.statement->SQLBindParameter(1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &id, 0, &indicator);
    SQLPOINTER token;
    ASSERT_EQ(f.execDirect("INSERT INTO t VALUES (?)"), SQL_NEED_DATA);
    ASSERT_EQ(f.statement->SQLParamData(&token), SQL_NEED_DATA);
    SQLINTEGER v = 42;
    ASSERT_EQ(f.statement->SQLPutData(&v, sizeof v), SQL_SUCCESS);
    EXPECT_EQ(f.statement->SQLPutData(&v, sizeof v), SQL_ERROR);
    EXPECT_EQ(f.state(), "22003");
    ASSERT_EQ(f.statement->SQLParamData(&token), SQL_SUCCESS);
    ASSERT_EQ(f.statement->bound.size(), 1u);
    // Comparing with the memory of v itself keeps the check independent of the machine's byte
    // order.
    EXPECT_EQ(f.statement->bound[0].bytes, std::string(reinterpret_cast<char*>(&v), sizeof v));
}

// Both ways out must drop the collected data and return to the prepared state, so that the same
// statement can be executed again without a new prepare or binding.
TEST(DataAtExecution, CancelOrFreeInTheMiddleEndsTheDialogue) {
    for (bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "SQLCancel" : "SQLFreeStmt");
        StmtFixture f;
        char id = 0;
        SQLLEN indicator = SQL_DATA_AT_EXEC;
        f.statement->SQLBindParameter(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, &id, 0, &indicator);
        // Prepared separately, not run by execDirect, so there is a prepared state to fall back
        // to.
        ASSERT_EQ(f.prepare("INSERT INTO t VALUES (?)"), SQL_SUCCESS);
        ASSERT_EQ(f.statement->SQLExecute(), SQL_NEED_DATA);
        SQLPOINTER token;
        ASSERT_EQ(f.statement->SQLParamData(&token), SQL_NEED_DATA);
        ASSERT_EQ(put(f, "abc"), SQL_SUCCESS);
        if (cancel) {
            // No call is running at this point, so the cancel itself ends the dialogue, and 01S05
            // reports that.
            EXPECT_EQ(f.statement->SQLCancel(), SQL_SUCCESS_WITH_INFO);
            EXPECT_EQ(f.state(), "01S05");
        } else {
            EXPECT_EQ(f.statement->SQLFreeStmt(SQL_CLOSE), SQL_SUCCESS);
        }
        EXPECT_EQ(f.statement->state, BaseStatement::StatePrepared);
        EXPECT_EQ(f.statement->getActualParam(1)->collectedData, nullptr);
        // Pieces are accepted only while a parameter is open; outside the dialogue the call is a
        // sequence error.
        EXPECT_EQ(f.statement->SQLPutData(const_cast<char*>("x"), 1), SQL_ERROR);
        EXPECT_EQ(f.state(), "HY010");
        // The statement runs again from the start.
        ASSERT_EQ(f.statement->SQLExecute(), SQL_NEED_DATA);
        ASSERT_EQ(f.statement->SQLParamData(&token), SQL_NEED_DATA);
        ASSERT_EQ(put(f, "def"), SQL_SUCCESS);
        ASSERT_EQ(f.statement->SQLParamData(&token), SQL_SUCCESS);
        // Just "def": the "abc" given before the interruption was never bound and did not leak
        // into the new value.
        EXPECT_EQ(f.statement->valuesOf(1), std::vector<std::string>{"def"});
    }
}

// unixODBC maps SQLSetParam to SQLBindParameter(SQL_PARAM_INPUT_OUTPUT, ...,
// buffer length -1): an input parameter.
TEST(DataAtExecution, SetParamMapping) {
    // The fixture is in ODBC 2 mode, the one whose applications call SQLSetParam.
    StmtFixture f(true);
    char text[] = "odbc2";
    SQLLEN indicator = SQL_NTS;
    ASSERT_EQ(f.statement->SQLBindParameter(1, SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, text, -1,
                                            &indicator),
              SQL_SUCCESS);
    // The buffer length of -1 is what tells this binding from a real input/output one, so the type
    // is stored as plain input.
    EXPECT_EQ(f.statement->getActualParam(1)->parameterType, SQL_PARAM_INPUT);
    ASSERT_EQ(f.execDirect("INSERT INTO t VALUES (?)"), SQL_SUCCESS);
    EXPECT_EQ(f.statement->valuesOf(1), std::vector<std::string>{"odbc2"});
    // With data at execution the value comes in pieces.
    SQLLEN atExec = SQL_DATA_AT_EXEC;
    ASSERT_EQ(f.statement->SQLBindParameter(1, SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 0, 0, text, -1,
                                            &atExec),
              SQL_SUCCESS);
    ASSERT_EQ(f.execDirect("INSERT INTO t VALUES (?)"), SQL_NEED_DATA);
    SQLPOINTER token;
    ASSERT_EQ(f.statement->SQLParamData(&token), SQL_NEED_DATA);
    // With data at execution the text buffer serves only as the token; its "odbc2" is not sent.
    EXPECT_EQ(token, text);
    // The column size bound is 0, yet 1000 bytes are accepted: a long value without a declared
    // length is limited by DefaultLongDataBuffLen instead.
    ASSERT_EQ(put(f, std::string(1000, 'p')), SQL_SUCCESS);
    ASSERT_EQ(f.statement->SQLParamData(&token), SQL_SUCCESS);
    EXPECT_EQ(f.statement->valuesOf(1).back().size(), 1000u);
}

} // namespace
