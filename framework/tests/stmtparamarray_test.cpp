// Parameter arrays: the status and operation arrays, the processed count,
// where an execution stops when a set fails, and the transaction an array
// runs in when autocommit would delete the preparation after every set.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/tests/stmtdriver.h"

namespace {

using testdriver::StmtFixture;

// Runs one statement over several parameter sets and checks what the application and the scripted
// server each see. ArrayFixture binds ten integers with their status, operation and processed
// buffers, and the driver's hooks record the values sent and the transaction steps. Commit
// behavior selects the path: if a commit deletes preparations, the array runs with autocommit off
// in one transaction, otherwise no transaction hook is called. Later tests cover a failed commit,
// leaving an array halfway, row-wise binding and the checks made before execution.
constexpr SQLULEN kSets = 10;

// The statement keeps the addresses of these arrays and reads or writes them during execution, so
// a test can change them after construction, and the fixture must stay alive and in place while
// they are bound.
struct ArrayFixture : StmtFixture {
    SQLINTEGER values[kSets];
    SQLLEN lengths[kSets];
    SQLUSMALLINT statuses[kSets];
    SQLUSMALLINT operations[kSets];
    SQLULEN processed = 0;

    ArrayFixture() {
        for (SQLULEN i = 0; i < kSets; ++i) {
            values[i] = static_cast<SQLINTEGER>(100 + i);
            // A four-byte integer needs no length; the entry matters only when it holds an
            // indicator such as SQL_NULL_DATA or SQL_DATA_AT_EXEC.
            lengths[i] = 0;
            // This is none of the SQL_PARAM_ status codes, so a status that was not written fails
            // the comparison.
            statuses[i] = 0xEEEE;
            operations[i] = SQL_PARAM_PROCEED;
        }
        BaseStatement* s = statement;
        s->SQLBindParameter(1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, values, 0, lengths);
        // The size travels as a number inside the pointer argument, while the three attributes
        // below take real addresses.
        s->SQLSetStmtAttr(SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(kSets), 0);
        s->SQLSetStmtAttr(SQL_ATTR_PARAM_STATUS_PTR, statuses, 0);
        s->SQLSetStmtAttr(SQL_ATTR_PARAM_OPERATION_PTR, operations, 0);
        s->SQLSetStmtAttr(SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
        // One affected row per set; with an empty queue getServerRowCount would answer -1.
        statement->rowCounts.assign(kSets, 1);
    }
    // Decodes the recorded bytes in sending order. Each entry must hold a whole four-byte integer,
    // so this does not suit sets with NULL, whose bytes are empty.
    std::vector<SQLINTEGER> sentValues() const {
        std::vector<SQLINTEGER> out;
        for (const auto& v : statement->bound) {
            SQLINTEGER x;
            std::memcpy(&x, v.bytes.data(), sizeof x);
            out.push_back(x);
        }
        return out;
    }
};

TEST(ParameterArrays, IgnoredSetAndFailingSet) {
    for (uint32_t behavior : {SQL_CB_DELETE, SQL_CB_PRESERVE}) {
        SCOPED_TRACE(behavior == SQL_CB_DELETE ? "commit deletes" : "commit preserves");
        ArrayFixture f;
        f.connection->commitBehavior = behavior;
        // Set 3 takes no execution, so from there on execution numbers run one behind set numbers:
        // execution 3 is set 4.
        f.operations[3] = SQL_PARAM_IGNORE;
        f.statement->failExecution = 5; // the sixth execution: set 6, as set 3 is skipped
        f.statement->warnExecution = 1; // set 1
        ASSERT_EQ(f.prepare("INSERT INTO t VALUES (?)"), SQL_SUCCESS);
        // One failing set makes the whole call return SQL_ERROR, although five sets before it
        // succeeded; the status array tells them apart.
        EXPECT_EQ(f.statement->SQLExecute(), SQL_ERROR);

        // SQL_PARAM_UNUSED marks both the ignored set 3 and sets 7 to 9, which were not reached
        // after the error.
        const SQLUSMALLINT expected[kSets] = {SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS_WITH_INFO, SQL_PARAM_SUCCESS,
                                              SQL_PARAM_UNUSED,  SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS,
                                              SQL_PARAM_ERROR,   SQL_PARAM_UNUSED,  SQL_PARAM_UNUSED,
                                              SQL_PARAM_UNUSED};
        for (SQLULEN i = 0; i < kSets; ++i)
            EXPECT_EQ(f.statuses[i], expected[i]) << "set " << i;
        // Counts sets 0 to 6, including the ignored one and the failing one.
        EXPECT_EQ(f.processed, 7u);
        // Records in the order of their sets: the warning of set 2 (from 1),
        // then the error of set 7.
        EXPECT_EQ(f.state(1), "01000");
        // Row numbers start at 1, so set 1 reports row 2.
        EXPECT_EQ(f.rowNumber(1), 2);
        EXPECT_EQ(f.state(2), "HY000");
        EXPECT_EQ(f.rowNumber(2), 7); // the failing set
        // 103 is missing because its set was ignored; 106 is present because its value was bound
        // before the execution failed.
        EXPECT_EQ(f.sentValues(), (std::vector<SQLINTEGER>{100, 101, 102, 104, 105, 106}));
        if (behavior == SQL_CB_DELETE) {
            // One transaction for the array; the sets that succeeded are
            // committed as autocommit would have, then autocommit is back.
            EXPECT_EQ(f.connection->transactions,
                      (std::vector<std::string>{"autocommit off", "begin", "commit", "autocommit on"}));
        } else {
            EXPECT_TRUE(f.connection->transactions.empty());
        }
        EXPECT_EQ(f.connection->autocommit, static_cast<SQLUINTEGER>(SQL_AUTOCOMMIT_ON));
        EXPECT_FALSE(f.connection->connectionFlags & BaseConnection::TRANSACTION_OPEN);
        // The error leaves the preparation usable under both commit behaviors.
        EXPECT_EQ(f.statement->state, BaseStatement::StatePrepared);
    }
}

TEST(ParameterArrays, AllSetsSucceedInOneTransaction) {
    ArrayFixture f;
    f.connection->commitBehavior = SQL_CB_DELETE;
    ASSERT_EQ(f.execDirect("INSERT INTO t VALUES (?)"), SQL_SUCCESS);
    for (SQLULEN i = 0; i < kSets; ++i)
        EXPECT_EQ(f.statuses[i], SQL_PARAM_SUCCESS) << i;
    EXPECT_EQ(f.processed, kSets);
    EXPECT_EQ(f.connection->transactions,
              (std::vector<std::string>{"autocommit off", "begin", "commit", "autocommit on"}));
    SQLLEN rows = 0;
    f.statement->SQLRowCount(&rows);
    // The ten counts of 1 are added up to a single total.
    EXPECT_EQ(rows, static_cast<SQLLEN>(kSets));
}

// All ten executions succeed here, but endTransaction reports an error, and that must become the
// result of the call. Autocommit must come back on this path too, or the connection would stay in
// manual commit.
TEST(ParameterArrays, FailedCommitFailsTheExecutionAndRestoresAutocommit) {
    ArrayFixture f;
    f.connection->commitBehavior = SQL_CB_DELETE;
    f.connection->failCommit = true;
    EXPECT_EQ(f.execDirect("INSERT INTO t VALUES (?)"), SQL_ERROR);
    EXPECT_EQ(f.connection->autocommit, static_cast<SQLUINTEGER>(SQL_AUTOCOMMIT_ON));
}

// Leaving a data-at-execution array in the middle ends its transaction too.
TEST(ParameterArrays, LeavingDataAtExecutionEndsTheArrayTransaction) {
    ArrayFixture f;
    f.connection->commitBehavior = SQL_CB_DELETE;
    for (auto& l : f.lengths)
        l = SQL_DATA_AT_EXEC;
    ASSERT_EQ(f.prepare("INSERT INTO t VALUES (?)"), SQL_SUCCESS);
    // With every length marked SQL_DATA_AT_EXEC, execution stops to ask for data before the first
    // set is sent.
    ASSERT_EQ(f.statement->SQLExecute(), SQL_NEED_DATA);
    SQLPOINTER token;
    ASSERT_EQ(f.statement->SQLParamData(&token), SQL_NEED_DATA);
    // The token is the bound address of the element that wants data, which tells the application
    // which set it is filling.
    EXPECT_EQ(token, &f.values[0]);
    SQLINTEGER v = 7;
    ASSERT_EQ(f.statement->SQLPutData(&v, sizeof v), SQL_SUCCESS);
    // Ends the data of set 0 and moves on to the next set, which needs data as well.
    ASSERT_EQ(f.statement->SQLParamData(&token), SQL_NEED_DATA);
    EXPECT_EQ(token, &f.values[1]); // the next set's element
    EXPECT_EQ(f.connection->autocommit, static_cast<SQLUINTEGER>(SQL_AUTOCOMMIT_OFF));
    ASSERT_EQ(f.statement->SQLFreeStmt(SQL_CLOSE), SQL_SUCCESS);
    EXPECT_EQ(f.connection->autocommit, static_cast<SQLUINTEGER>(SQL_AUTOCOMMIT_ON));
    // Only the last step is checked, so the test does not fix whether the open transaction was
    // committed or rolled back.
    EXPECT_EQ(f.connection->transactions.back(), "autocommit on");
}

TEST(ParameterArrays, RowWiseBinding) {
    struct Row {
        SQLINTEGER value;
        SQLLEN length;
    } rows[3] = {{1, 0}, {2, SQL_NULL_DATA}, {3, 0}};
    StmtFixture f;
    BaseStatement* s = f.statement;
    // The structure size becomes the step between sets for both addresses: set 2 reads its value
    // and its length 2 * sizeof(Row) bytes after those of row 0.
    s->SQLSetStmtAttr(SQL_ATTR_PARAM_BIND_TYPE, reinterpret_cast<SQLPOINTER>(sizeof(Row)), 0);
    s->SQLSetStmtAttr(SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0);
    s->SQLBindParameter(1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &rows[0].value, 0, &rows[0].length);
    ASSERT_EQ(f.execDirect("INSERT INTO t VALUES (?)"), SQL_SUCCESS);
    // The explicit length 4 keeps the zero bytes in the expected strings, which assume the low
    // byte comes first.
    EXPECT_EQ(f.statement->valuesOf(1), (std::vector<std::string>{std::string("\1\0\0\0", 4), "NULL",
                                                                  std::string("\3\0\0\0", 4)}));
}

// One statement goes through four refusals in turn, each binding replacing the record the step
// before left behind.
TEST(ParameterArrays, ParameterChecksBeforeExecution) {
    StmtFixture f;
    // No value for the marker.
    EXPECT_EQ(f.execDirect("INSERT INTO t VALUES (?, ?)"), SQL_ERROR);
    EXPECT_EQ(f.state(), "07001");
    EXPECT_EQ(f.statement->state, 0);
    // An IPD record without a type is inconsistent.
    ASSERT_EQ(f.statement->allocArrays(1, BaseStatement::ArraysParams), NX_OK);
    EXPECT_EQ(f.execDirect("INSERT INTO t VALUES (?)"), SQL_ERROR);
    EXPECT_EQ(f.state(), "HY021");
    // A default value without support for defaults.
    SQLINTEGER v = 1;
    // The indicator is read at execution, so the bind is not where the refusal is expected.
    SQLLEN defaulted = SQL_DEFAULT_PARAM;
    f.statement->SQLBindParameter(1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &v, 0, &defaulted);
    EXPECT_EQ(f.execDirect("INSERT INTO t VALUES (?)"), SQL_ERROR);
    EXPECT_EQ(f.state(), "HYC00");
    // A type change between executions of one preparation.
    SQLLEN none = 0;
    f.statement->rowCounts = {1, 1};
    f.statement->SQLBindParameter(1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &v, 0, &none);
    ASSERT_EQ(f.prepare("INSERT INTO t VALUES (?)"), SQL_SUCCESS);
    ASSERT_EQ(f.statement->SQLExecute(), SQL_SUCCESS);
    char text[] = "1";
    // Rebinding alone is accepted; the change from integer to character shows only when the same
    // preparation runs again. Without an indicator the text counts as null-terminated.
    f.statement->SQLBindParameter(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 5, 0, text, 2, nullptr);
    EXPECT_EQ(f.statement->SQLExecute(), SQL_ERROR);
    EXPECT_EQ(f.state(), "HY000");
    EXPECT_NE(f.text().find("has changed since first SQLExecute"), std::string::npos);
}

} // namespace
