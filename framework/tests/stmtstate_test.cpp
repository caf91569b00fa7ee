// The statement state table: every state reached through real calls, every
// statement function applied to it, the result and the state after.
#include <gtest/gtest.h>

#include "framework/tests/stmtdriver.h"

namespace {

using testdriver::StmtFixture;
using S = BaseStatement;

// The order matters: name() uses the enumerator's value as an index into its text array, so a new
// function has to be added at the same place in both.
enum class Fn { Prepare, ExecDirect, Execute, ParamData, PutData, MoreResults, CloseCursor, FreeClose, Cancel };

// Gives the ODBC name for the trace of a failing row. Fn::FreeClose is number 7 and so picks the
// eighth text, "SQLFreeStmt(CLOSE)".
const char* name(Fn f) {
    static const char* names[] = {"SQLPrepare",     "SQLExecDirect",  "SQLExecute",       "SQLParamData", "SQLPutData",
                                  "SQLMoreResults", "SQLCloseCursor", "SQLFreeStmt(CLOSE)", "SQLCancel"};
    return names[static_cast<int>(f)];
}

// The fixture splits a check in two: reach() brings the statement into the starting state by
// ordinary calls, and apply() makes the one call under test and hands back its return code. Both
// work on whatever f.statement points to at that moment, which lets a test exchange the statement
// between rows.
class StateTable : public ::testing::Test {
  protected:
    StmtFixture f;
    // Bound by address in reach(), so the buffer has to outlive the call that binds it; that is
    // why it is a member and not a local. Its address also serves as the token that SQLParamData
    // hands back.
    SQLCHAR value[16] = "abc";
    // Read through its address when the statement is executed. SQL_DATA_AT_EXEC says that the
    // value comes later through SQLPutData, which is what makes SQLExecute answer SQL_NEED_DATA in
    // reach().
    SQLLEN indicator = SQL_DATA_AT_EXEC;

    // Puts the statement into `state` the way an application does.
    void reach(int state) {
        S* s = f.statement;
        // The binding is made for every state, but only the INSERT has a parameter marker. The
        // UPDATE, DELETE and SELECT texts therefore run straight through, although a
        // data-at-execution parameter is bound.
        s->SQLBindParameter(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, value, sizeof value, &indicator);
        // Counts other than 0 are needed here: an UPDATE or DELETE that touches no rows answers
        // SQL_NO_DATA to an ODBC 3 application, and the rows that expect SQL_SUCCESS would fail.
        f.statement->rowCounts = {1, 1, 1, 1};
        switch (state) {
        case 0:
            break;
        case 1:
            ASSERT_EQ(f.prepare("UPDATE t SET a = 1"), SQL_SUCCESS);
            break;
        // States 2, 3 and 4 lie on one path: SQLExecute stops in 2, the first SQLParamData leads
        // to 3, and the first SQLPutData leads to 4. The conditions below stop at the wanted
        // point.
        case 2:
        case 3:
        case 4:
            ASSERT_EQ(f.prepare("INSERT INTO t VALUES (?)"), SQL_SUCCESS);
            ASSERT_EQ(s->SQLExecute(), SQL_NEED_DATA);
            if (state >= 3) {
                SQLPOINTER token = nullptr;
                ASSERT_EQ(s->SQLParamData(&token), SQL_NEED_DATA);
                // The token is the pointer given to SQLBindParameter, which tells an application
                // which parameter wants its data.
                EXPECT_EQ(token, value);
            }
            if (state == 4) {
                ASSERT_EQ(s->SQLPutData(value, 3), SQL_SUCCESS);
            }
            break;
        case 5:
            ASSERT_EQ(f.execDirect("UPDATE t SET a = 1"), SQL_SUCCESS);
            break;
        case 6:
            // With columns to describe, the execution opens a cursor, which is state 6. Without
            // them the same call would end in state 5, as in the case above.
            f.statement->resultColumnsToDescribe = 2;
            ASSERT_EQ(f.execDirect("SELECT a, b FROM t"), SQL_SUCCESS);
            // Taken back so that a statement executed later by apply() is not given result columns
            // as well.
            f.statement->resultColumnsToDescribe = 0;
            break;
        }
        // Confirms the starting point, so that a wrong end state in a row can be blamed on the
        // applied function. The ASSERT macros need a function returning void, hence reach() has no
        // result.
        ASSERT_EQ(s->state, state);
    }

    // Makes exactly one call and returns its code unchecked, because the expected code differs
    // from row to row. The DELETE text differs from the texts used in reach(), so Prepare here is
    // never a repetition of the same text.
    SQLRETURN apply(Fn fn) {
        S* s = f.statement;
        // Only SQLParamData writes it; the table looks at the return code and the state, not at
        // the token.
        SQLPOINTER token = nullptr;
        switch (fn) {
        case Fn::Prepare:
            return f.prepare("DELETE FROM t");
        case Fn::ExecDirect:
            return f.execDirect("DELETE FROM t");
        case Fn::Execute:
            return s->SQLExecute();
        case Fn::ParamData:
            return s->SQLParamData(&token);
        case Fn::PutData:
            return s->SQLPutData(value, 2);
        case Fn::MoreResults:
            return s->SQLMoreResults();
        case Fn::CloseCursor:
            return s->SQLCloseCursor();
        case Fn::FreeClose:
            return s->SQLFreeStmt(SQL_CLOSE);
        case Fn::Cancel:
            return s->SQLCancel();
        }
        // Each enumerator returns inside the switch, so this is reached only by a value outside
        // the enumeration.
        return SQL_ERROR;
    }
};

// One expectation. For example {2, ParamData, SQL_NEED_DATA, 3, ""}: reach(2) prepares and
// executes the INSERT, SQLParamData then asks for the value of parameter 1, and the statement
// stands in state 3 without a diagnostic. In {4, ParamData, SQL_SUCCESS, 5, ""} the only parameter
// already has its data, so the same function executes the statement.
struct Row {
    int from;
    Fn fn;
    SQLRETURN rc;
    int to;
    // A successful call can have one too: SQLCancel in states 2 to 4 returns SQL_SUCCESS_WITH_INFO
    // together with 01S05.
    const char* sqlState; // of the first diagnostic, "" for none
};

// (state, function) -> (result, new state).
const Row kTable[] = {
    {0, Fn::Prepare, SQL_SUCCESS, 1, ""},
    {0, Fn::ExecDirect, SQL_SUCCESS, 5, ""},
    {0, Fn::Execute, SQL_ERROR, 0, "HY010"},
    {0, Fn::ParamData, SQL_ERROR, 0, "HY010"},
    {0, Fn::PutData, SQL_ERROR, 0, "HY010"},
    {0, Fn::MoreResults, SQL_NO_DATA, 0, ""},
    {0, Fn::CloseCursor, SQL_ERROR, 0, "24000"},
    {0, Fn::FreeClose, SQL_SUCCESS, 0, ""},
    {0, Fn::Cancel, SQL_SUCCESS, 0, ""},

    {1, Fn::Prepare, SQL_SUCCESS, 1, ""},
    {1, Fn::ExecDirect, SQL_SUCCESS, 5, ""},
    {1, Fn::Execute, SQL_SUCCESS, 5, ""},
    {1, Fn::ParamData, SQL_ERROR, 1, "HY010"},
    {1, Fn::PutData, SQL_ERROR, 1, "HY010"},
    {1, Fn::MoreResults, SQL_NO_DATA, 1, ""},
    {1, Fn::CloseCursor, SQL_ERROR, 1, "24000"},
    {1, Fn::FreeClose, SQL_SUCCESS, 1, ""},
    {1, Fn::Cancel, SQL_SUCCESS, 1, ""},

    {2, Fn::Prepare, SQL_SUCCESS, 1, ""},
    {2, Fn::ExecDirect, SQL_SUCCESS, 5, ""},
    {2, Fn::Execute, SQL_NEED_DATA, 2, ""},
    {2, Fn::ParamData, SQL_NEED_DATA, 3, ""},
    {2, Fn::PutData, SQL_ERROR, 2, "HY010"},
    {2, Fn::MoreResults, SQL_NO_DATA, 2, ""},
    {2, Fn::CloseCursor, SQL_ERROR, 2, "24000"},
    {2, Fn::FreeClose, SQL_SUCCESS, 1, ""},
    {2, Fn::Cancel, SQL_SUCCESS_WITH_INFO, 1, "01S05"},

    {3, Fn::Execute, SQL_NEED_DATA, 2, ""},
    {3, Fn::ParamData, SQL_ERROR, 3, "HY010"},
    {3, Fn::PutData, SQL_SUCCESS, 4, ""},
    {3, Fn::FreeClose, SQL_SUCCESS, 1, ""},
    {3, Fn::Cancel, SQL_SUCCESS_WITH_INFO, 1, "01S05"},

    {4, Fn::ParamData, SQL_SUCCESS, 5, ""},
    {4, Fn::PutData, SQL_SUCCESS, 4, ""},
    {4, Fn::Execute, SQL_NEED_DATA, 2, ""},
    {4, Fn::ExecDirect, SQL_SUCCESS, 5, ""},
    {4, Fn::Cancel, SQL_SUCCESS_WITH_INFO, 1, "01S05"},

    {5, Fn::Prepare, SQL_SUCCESS, 1, ""},
    {5, Fn::ExecDirect, SQL_SUCCESS, 5, ""},
    {5, Fn::Execute, SQL_ERROR, 5, "HY010"},
    {5, Fn::ParamData, SQL_ERROR, 5, "HY010"},
    {5, Fn::MoreResults, SQL_NO_DATA, 0, ""},
    {5, Fn::CloseCursor, SQL_ERROR, 5, "24000"},
    {5, Fn::FreeClose, SQL_SUCCESS, 0, ""},
    {5, Fn::Cancel, SQL_SUCCESS, 5, ""},

    {6, Fn::Prepare, SQL_ERROR, 6, "24000"},
    {6, Fn::ExecDirect, SQL_ERROR, 6, "24000"},
    {6, Fn::Execute, SQL_ERROR, 6, "HY010"},
    {6, Fn::MoreResults, SQL_NO_DATA, 0, ""},
    {6, Fn::CloseCursor, SQL_SUCCESS, 0, ""},
    {6, Fn::FreeClose, SQL_SUCCESS, 0, ""},
    {6, Fn::Cancel, SQL_SUCCESS, 6, ""},
};

TEST_F(StateTable, EveryStateAndFunction) {
    for (const Row& row : kTable) {
        // Each row needs a statement without a past, since prepared text and diagnostics would
        // carry over from the row before. The three swaps put new objects into the fixture and
        // leave the used ones in fresh, which goes out of scope at the end of the pass.
        StmtFixture fresh;
        std::swap(f.env, fresh.env);
        std::swap(f.connection, fresh.connection);
        // All three pointers have to be exchanged together, because a statement belongs to its
        // connection and the connection to its environment. The bound buffers stay where they are,
        // in the test object.
        std::swap(f.statement, fresh.statement);
        reach(row.from);
        SCOPED_TRACE(std::string("state ") + std::to_string(row.from) + ", " + name(row.fn));
        EXPECT_EQ(apply(row.fn), row.rc);
        EXPECT_EQ(f.statement->state, row.to);
        // Also checks the silent rows: with "" in the table, a diagnostic from an otherwise
        // correct call fails the row.
        EXPECT_EQ(f.state(), row.sqlState);
    }
}

// The data-at-execution states end with their collected pieces freed.
TEST_F(StateTable, LeavingDataAtExecutionFreesThePieces) {
    // Five ways to give up a value that is half sent. They end in different states, for instance 2
    // after Execute, which starts the collecting over, and 1 after Cancel, but none may keep the
    // old pieces.
    for (Fn fn : {Fn::Execute, Fn::ExecDirect, Fn::FreeClose, Fn::Cancel, Fn::Prepare}) {
        StmtFixture fresh;
        std::swap(f.env, fresh.env);
        std::swap(f.connection, fresh.connection);
        std::swap(f.statement, fresh.statement);
        reach(4);
        SCOPED_TRACE(name(fn));
        auto* p = f.statement->getActualParam(1);
        // Proves that SQLPutData in reach(4) did store something; otherwise the check after the
        // call would hold without anything having been freed.
        EXPECT_NE(p->collectedData, nullptr);
        // The return code is left aside, as it differs between the five: Execute answers
        // SQL_NEED_DATA and Cancel SQL_SUCCESS_WITH_INFO.
        apply(fn);
        // The parameter is looked up again instead of using p, since the call may have replaced or
        // removed it. No parameter at all counts as freed.
        if (auto* q = f.statement->getActualParam(1)) {
            EXPECT_EQ(q->collectedData, nullptr);
        }
    }
}

// The length of compiled tells a real preparation from one that was skipped: both return
// SQL_SUCCESS, but only a real one adds a text to the list.
TEST(StatementExecution, SameTextPreparedAgainKeepsOnlyARealPreparation) {
    StmtFixture f;
    ASSERT_EQ(f.prepare("UPDATE t SET a = 1"), SQL_SUCCESS);
    ASSERT_EQ(f.prepare("UPDATE t SET a = 1"), SQL_SUCCESS);
    EXPECT_EQ(f.statement->compiled.size(), 1u); // kept

    // After SQLExecDirect of the same text the statement is not prepared
    // by SQLPrepare: it is prepared again, and SQLExecute runs it.
    StmtFixture g;
    // Two counts, one for SQLExecDirect and one for the SQLExecute at the end.
    g.statement->rowCounts = {2, 2};
    ASSERT_EQ(g.execDirect("UPDATE t SET a = 1"), SQL_SUCCESS);
    ASSERT_EQ(g.prepare("UPDATE t SET a = 1"), SQL_SUCCESS);
    // One text from SQLExecDirect and one from SQLPrepare: the equal text alone is not enough to
    // skip the second.
    EXPECT_EQ(g.statement->compiled.size(), 2u);
    EXPECT_EQ(g.statement->SQLExecute(), SQL_SUCCESS);

    // A commit that deletes preparations makes every prepare real.
    StmtFixture h;
    h.connection->commitBehavior = SQL_CB_DELETE;
    ASSERT_EQ(h.prepare("UPDATE t SET a = 1"), SQL_SUCCESS);
    ASSERT_EQ(h.prepare("UPDATE t SET a = 1"), SQL_SUCCESS);
    // The first text is the same as the second and came from SQLPrepare, which gave 1 for f above;
    // only the commit behaviour makes it 2 here.
    EXPECT_EQ(h.statement->compiled.size(), 2u);
}

TEST(StatementExecution, PreparedUpdateTouchingNoRowsIsNoDataAtEveryExecution) {
    StmtFixture f;
    // One count of 0 for each of the three executions below. The loop shows that the answer does
    // not change once the statement has run before.
    f.statement->rowCounts = {0, 0, 0};
    ASSERT_EQ(f.prepare("UPDATE t SET a = 1 WHERE 1 = 0"), SQL_SUCCESS);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(f.statement->SQLExecute(), SQL_NO_DATA);
        // The diagnostic header is filled although the call is no error, and tells an UPDATE with
        // a WHERE clause from one without.
        EXPECT_EQ(f.statement->errorList.dynamicFunctionCode, SQL_DIAG_UPDATE_WHERE);
        EXPECT_STREQ(f.statement->errorList.dynamicFunction, "UPDATE WHERE");
    }
    // ODBC 2 applications get SQL_SUCCESS.
    StmtFixture g(true);
    g.statement->rowCounts = {0};
    ASSERT_EQ(g.prepare("UPDATE t SET a = 1 WHERE 1 = 0"), SQL_SUCCESS);
    // The same text and the same count of 0 as above; only the ODBC version of the application
    // changes the answer.
    EXPECT_EQ(g.statement->SQLExecute(), SQL_SUCCESS);
}

TEST(StatementExecution, RowCounts) {
    StmtFixture f;
    // A starting value that no call here returns, so that the -1 below must have been written by
    // SQLRowCount.
    SQLLEN rows = 99;
    f.statement->resultColumnsToDescribe = 1;
    ASSERT_EQ(f.execDirect("SELECT a FROM t"), SQL_SUCCESS);
    ASSERT_EQ(f.statement->SQLRowCount(&rows), SQL_SUCCESS);
    // A SELECT has an open cursor and no count of changed rows, which is reported as -1.
    EXPECT_EQ(rows, -1);
    // An application may pass no place for the count; the call still succeeds.
    ASSERT_EQ(f.statement->SQLRowCount(nullptr), SQL_SUCCESS);

    // A parameter array sums its sets; a set the server cannot count makes
    // the sum unknown for good.
    StmtFixture g;
    SQLINTEGER values[3] = {1, 2, 3};
    g.statement->SQLBindParameter(1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, values, 0, nullptr);
    // The attribute is an integer that travels in the pointer argument: 3 is the number of
    // parameter sets, not an address.
    g.statement->SQLSetStmtAttr(SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0);
    // One count per parameter set: 3 + 4 + 5 gives the 12 expected below.
    g.statement->rowCounts = {3, 4, 5};
    ASSERT_EQ(g.execDirect("UPDATE t SET a = ?"), SQL_SUCCESS);
    g.statement->SQLRowCount(&rows);
    EXPECT_EQ(rows, 12);
    // The unknown set comes first on purpose. Plain adding would give -1 + 4 + 5 = 8, whereas the
    // expected answer stays at -1.
    g.statement->rowCounts = {-1, 4, 5};
    ASSERT_EQ(g.execDirect("UPDATE t SET a = ?"), SQL_SUCCESS);
    g.statement->SQLRowCount(&rows);
    EXPECT_EQ(rows, -1);
    // WorkArounds 0x8 reports an unknown count as 1.
    g.connection->workArounds |= 0x8;
    // Asks again about the same execution, so the setting acts when the count is reported and not
    // when it is collected.
    g.statement->SQLRowCount(&rows);
    EXPECT_EQ(rows, 1);
}

TEST(StatementExecution, FailedExecutionsLeaveTheStatesTheyShould) {
    StmtFixture f;
    // Makes the first execution fail. It needs no resetting: the second SQLExecute of g below
    // succeeds with the same setting.
    f.statement->failExecution = 0;
    EXPECT_EQ(f.execDirect("DELETE FROM t"), SQL_ERROR);
    // Text given to SQLExecDirect leaves nothing behind to execute again, so the failure ends in
    // state 0, not 1.
    EXPECT_EQ(f.statement->state, 0);
    EXPECT_EQ(f.state(), "HY000");

    StmtFixture g;
    g.statement->failExecution = 0;
    ASSERT_EQ(g.prepare("DELETE FROM t"), SQL_SUCCESS);
    EXPECT_EQ(g.statement->SQLExecute(), SQL_ERROR);
    // A failed execution does not cost the preparation: the statement goes back to 1, from where
    // it can be executed again.
    EXPECT_EQ(g.statement->state, 1);
    g.statement->rowCounts = {1};
    EXPECT_EQ(g.statement->SQLExecute(), SQL_SUCCESS); // still prepared
}

TEST(StatementExecution, FreeStmtCloseKeepsOnlySQLPrepareText) {
    StmtFixture f;
    ASSERT_EQ(f.prepare("DELETE FROM t"), SQL_SUCCESS);
    f.statement->rowCounts = {1, 1};
    ASSERT_EQ(f.statement->SQLExecute(), SQL_SUCCESS);
    ASSERT_EQ(f.statement->SQLFreeStmt(SQL_CLOSE), SQL_SUCCESS);
    // Closing went back to the prepared state, so the text runs a second time without another
    // SQLPrepare; this uses the second of the two counts.
    EXPECT_EQ(f.statement->SQLExecute(), SQL_SUCCESS);

    f.statement->rowCounts = {0};
    // Direct execution replaces the text that SQLPrepare left. The count of 0 makes it
    // SQL_NO_DATA, which is still a completed execution.
    ASSERT_EQ(f.execDirect("DELETE FROM t"), SQL_NO_DATA);
    ASSERT_EQ(f.statement->SQLFreeStmt(SQL_CLOSE), SQL_SUCCESS);
    // The close ended in state 0, because the current text came from SQLExecDirect. The earlier
    // prepared text does not come back, although it reads the same.
    EXPECT_EQ(f.statement->SQLExecute(), SQL_ERROR);
    EXPECT_EQ(f.state(), "HY010");
    // 99 is none of the SQLFreeStmt options, and the error is about the option, not about the
    // state.
    EXPECT_EQ(f.statement->SQLFreeStmt(99), SQL_ERROR);
    EXPECT_EQ(f.state(), "HY092");
}

TEST(StatementExecution, AddedForUpdateIsDroppedWhenTheServerRefusesIt) {
    StmtFixture f;
    f.connection->workArounds |= 0x80000000;
    f.connection->connectionFlags |= BaseConnection::SELECT_FOR_UPDATE;
    f.statement->options.concurrency = SQL_CONCUR_LOCK;
    // Only the first compile is refused. That is the text with the added clause, so the second
    // attempt with the application's own text succeeds.
    f.statement->failCompiles = 1;
    ASSERT_EQ(f.prepare("SELECT a FROM t"), SQL_SUCCESS);
    ASSERT_EQ(f.statement->compiled.size(), 2u);
    EXPECT_EQ(f.statement->compiled[0], "SELECT a FROM t FOR UPDATE");
    EXPECT_EQ(f.statement->compiled[1], "SELECT a FROM t");
    // The refusal of the first attempt must not reach the application, which never wrote the
    // clause and whose SQLPrepare succeeded.
    EXPECT_EQ(f.records(), 0u); // silently
}

TEST(StatementExecution, CancelOutsideDataAtExecution) {
    // ODBC 3: nothing to do in state 5.
    StmtFixture f;
    f.statement->rowCounts = {1};
    ASSERT_EQ(f.execDirect("DELETE FROM t"), SQL_SUCCESS);
    EXPECT_EQ(f.statement->SQLCancel(), SQL_SUCCESS);
    // The result of the execution is untouched; the ODBC 2 statement below goes from 5 to 0 on the
    // same call.
    EXPECT_EQ(f.statement->state, 5);
    // ODBC 2: a cancel between calls closes, with 01S05 (01S05 in ODBC 2 as well).
    StmtFixture g(true);
    g.statement->rowCounts = {1};
    ASSERT_EQ(g.execDirect("DELETE FROM t"), SQL_SUCCESS);
    EXPECT_EQ(g.statement->SQLCancel(), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(g.statement->state, 0);
    EXPECT_EQ(g.state(), "01S05");
}

} // namespace

namespace {

TEST(StatementExecution, TextRewritesOfTheWorkArounds) {
    // A setting, the text given to SQLPrepare and the text that must reach the server. With
    // 0x20000 double quotes become backticks, inside the string literal as well. With 0x100 the
    // single backtick is removed, which leaves two blanks after SELECT, while the pair around a
    // stays. With 0 the text passes unchanged.
    struct Case {
        uint32_t workArounds;
        const char* text;
        const char* compiled;
    };
    const Case cases[] = {
        {0x20000, "SELECT \"a\" FROM t WHERE b = 'x\"y'", "SELECT `a` FROM t WHERE b = 'x`y'"},
        {0x100, "SELECT ` a FROM t", "SELECT  a FROM t"},
        {0x100, "SELECT `a` FROM t", "SELECT `a` FROM t"},
        {0, "SELECT \"a\" FROM t", "SELECT \"a\" FROM t"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        testdriver::StmtFixture f;
        // Assigned and not added with |=, so that no other setting of the connection takes part in
        // the rewrite.
        f.connection->workArounds = c.workArounds;
        ASSERT_EQ(f.prepare(c.text), SQL_SUCCESS);
        ASSERT_EQ(f.statement->compiled.size(), 1u);
        EXPECT_EQ(f.statement->compiled[0], c.compiled);
    }
}

// With WorkArounds 0x1, a commit that deletes preparations makes every
// statement prepared by SQLPrepare prepare again at its next execution.
TEST(StatementExecution, ReprepareAfterACommitThatDeletesPreparations) {
    testdriver::StmtFixture f;
    f.connection->workArounds = 0x1;
    f.connection->commitBehavior = SQL_CB_DELETE;
    // A second statement on the same connection, since the commit has to reach a statement that
    // took no part in the execution. The test owns it and deletes it itself.
    auto* other = new testdriver::StmtStatement(f.connection);
    other->initialize();
    other->rowCounts = {1, 1};
    ASSERT_EQ(other->SQLPrepare(reinterpret_cast<SQLCHAR*>(const_cast<char*>("DELETE FROM u")), SQL_NTS),
              SQL_SUCCESS);
    f.statement->rowCounts = {1};
    // This connection was not switched to manual commit, so executing the DELETE brings the commit
    // that marks the other statement.
    ASSERT_EQ(f.execDirect("DELETE FROM t"), SQL_SUCCESS);
    // The commit only sets the mark; the new preparation waits for the next execution.
    EXPECT_TRUE(other->stmtFlags & BaseStatement::NeedsReprepare);
    ASSERT_EQ(other->SQLExecute(), SQL_SUCCESS);
    // The first text is from SQLPrepare, the second was compiled inside SQLExecute, without the
    // application asking for it.
    EXPECT_EQ(other->compiled.size(), 2u);
    EXPECT_EQ(other->compiled[1], "DELETE FROM u");
    delete other;
}

} // namespace
