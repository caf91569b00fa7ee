// The end of a manual-commit transaction: the cursor commit behaviour
// applied to each statement of the connection, a failed end that keeps the
// transaction open, and the environment's end over all its connections.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/tests/stmtdriver.h"

namespace {

using testdriver::StmtFixture;
using testdriver::StmtStatement;

// Takes the statement as an argument because these tests work with several on one connection. The
// ODBC functions want a pointer to non-const characters, hence the cast; SQL_NTS says that the
// text ends with a zero.
SQLRETURN execDirect(BaseStatement* s, const char* sql) {
    return s->SQLExecDirect(reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS);
}
SQLRETURN prepare(BaseStatement* s, const char* sql) {
    return s->SQLPrepare(reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS);
}

// Three statements stand in different places when the commit comes: one with a cursor from
// SQLExecDirect, one with a cursor from a prepared SELECT, and one prepared but not executed.
TEST(TransactionEnd, TheCursorBehaviourReachesEveryStatement) {
    using S = BaseStatement;
    struct Case {
        uint32_t behaviour;
        uint32_t workArounds;
        // In the order f.statement, prepared, idle. With SQL_CB_CLOSE the first falls to
        // allocated, as it has no text from SQLPrepare, while the second falls back to prepared.
        // With SQL_CB_DELETE the preparations go too, unless the workaround keeps the statements
        // prepared and marks them to be prepared again.
        int32_t directSelect, preparedSelect, preparedOnly; // states after the commit
        bool reprepare;                                     // NeedsReprepare on the prepared ones
    } cases[] = {
        {SQL_CB_PRESERVE, 0, S::StateCursorOpen, S::StateCursorOpen, S::StatePrepared, false},
        {SQL_CB_CLOSE, 0, S::StateAllocated, S::StatePrepared, S::StatePrepared, false},
        {SQL_CB_DELETE, 0, S::StateAllocated, S::StateAllocated, S::StateAllocated, false},
        {SQL_CB_DELETE, 1, S::StatePrepared, S::StatePrepared, S::StatePrepared, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.behaviour) + " workarounds " + std::to_string(c.workArounds));
        StmtFixture f;
        f.connection->commitBehavior = c.behaviour;
        f.connection->workArounds = c.workArounds;
        // Without this an execution would be committed by itself and no transaction would be left
        // open for SQLTransact to end.
        f.connection->autocommit = SQL_AUTOCOMMIT_OFF;
        auto* prepared = new StmtStatement(f.connection);
        auto* idle = new StmtStatement(f.connection);
        ASSERT_EQ(prepared->initialize(), NX_OK);
        ASSERT_EQ(idle->initialize(), NX_OK);
        // Both SELECT statements need a column to describe, or they would not open the cursors
        // that the commit is to act on.
        f.statement->resultColumnsToDescribe = prepared->resultColumnsToDescribe = 1;
        ASSERT_EQ(execDirect(f.statement, "SELECT a FROM t"), SQL_SUCCESS);
        ASSERT_EQ(prepare(prepared, "SELECT b FROM t"), SQL_SUCCESS);
        ASSERT_EQ(prepared->SQLExecute(), SQL_SUCCESS);
        ASSERT_EQ(prepare(idle, "UPDATE t SET a = 1"), SQL_SUCCESS);
        // Two executions and two preparations gave one "begin": the first work opens the
        // transaction and the rest joins it.
        EXPECT_EQ(f.connection->transactions, std::vector<std::string>{"begin"});

        EXPECT_EQ(f.connection->SQLTransact(SQL_COMMIT), SQL_SUCCESS);
        EXPECT_EQ(f.connection->transactions, (std::vector<std::string>{"begin", "commit"}));
        EXPECT_FALSE(f.connection->connectionFlags & BaseConnection::TRANSACTION_OPEN);
        EXPECT_EQ(f.statement->state, c.directSelect);
        EXPECT_EQ(prepared->state, c.preparedSelect);
        EXPECT_EQ(idle->state, c.preparedOnly);
        EXPECT_EQ(bool(prepared->stmtFlags & BaseStatement::NeedsReprepare), c.reprepare);
        // Nothing is open now: a second end asks the server nothing.
        EXPECT_EQ(f.connection->SQLTransact(SQL_ROLLBACK), SQL_SUCCESS);
        // Still "begin" and "commit" only. The rollback succeeded without adding an entry.
        EXPECT_EQ(f.connection->transactions.size(), 2u);
        // The two statements use the connection of f, so they have to go before f does at the end
        // of the pass.
        delete prepared;
        delete idle;
    }
}

TEST(TransactionEnd, AFailedEndKeepsTheTransactionAndItsCursors) {
    StmtFixture f;
    // A behaviour that closes cursors is chosen so that a cursor still open after the failure
    // shows that the behaviour was not applied.
    f.connection->commitBehavior = SQL_CB_CLOSE;
    f.connection->autocommit = SQL_AUTOCOMMIT_OFF;
    f.statement->resultColumnsToDescribe = 1;
    ASSERT_EQ(execDirect(f.statement, "SELECT a FROM t"), SQL_SUCCESS);
    f.connection->failCommit = true;
    EXPECT_EQ(f.connection->SQLTransact(SQL_COMMIT), SQL_ERROR);
    EXPECT_TRUE(f.connection->connectionFlags & BaseConnection::TRANSACTION_OPEN);
    // Statements may be changed only after the server has ended the transaction; closing the
    // cursor earlier would lose it while the transaction goes on.
    EXPECT_EQ(f.statement->state, BaseStatement::StateCursorOpen);
    // The retry ends it.
    f.connection->failCommit = false;
    EXPECT_EQ(f.connection->SQLTransact(SQL_COMMIT), SQL_SUCCESS);
    EXPECT_FALSE(f.connection->connectionFlags & BaseConnection::TRANSACTION_OPEN);
    // Now the behaviour takes effect. The SELECT was executed directly, so closing leaves it
    // allocated and not prepared.
    EXPECT_EQ(f.statement->state, BaseStatement::StateAllocated);
}

TEST(TransactionEnd, TheEnvironmentEndsEveryConnectionsTransaction) {
    StmtFixture f;
    // A second connection in the same environment, which the fixture does not know of; the test
    // deletes it at the end.
    auto* second = new testdriver::StmtConnection(f.env);
    auto* statement = new StmtStatement(second);
    ASSERT_EQ(statement->initialize(), NX_OK);
    for (testdriver::StmtConnection* c : {f.connection, second})
        c->autocommit = SQL_AUTOCOMMIT_OFF;
    // Each connection must have done some work, because a connection without an open transaction
    // has nothing to commit.
    ASSERT_EQ(execDirect(f.statement, "DELETE FROM t"), SQL_SUCCESS);
    ASSERT_EQ(execDirect(statement, "DELETE FROM u"), SQL_SUCCESS);
    f.connection->failCommit = true; // the first fails, the second still commits
    // One failure decides the result for the environment, yet it does not stop the loop over the
    // connections, as the checks on second show.
    EXPECT_EQ(f.env->SQLTransact(SQL_COMMIT), SQL_ERROR);
    EXPECT_TRUE(f.connection->connectionFlags & BaseConnection::TRANSACTION_OPEN);
    EXPECT_EQ(second->transactions, (std::vector<std::string>{"begin", "commit"}));
    EXPECT_FALSE(second->connectionFlags & BaseConnection::TRANSACTION_OPEN);
    // The statement goes before the connection it was created on.
    delete statement;
    delete second;
}

} // namespace
