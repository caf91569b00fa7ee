// The statement side of the framework's test driver: a connection whose
// capabilities and transaction hooks a test sets and reads (escape clauses
// and literals take the Kestrion server's forms), and a statement
// whose server hooks record what the server would be asked to do (texts
// compiled, parameter values bound, executions, transactions) and answer
// what the test scripts (row counts, failures, asynchronous polls).
#ifndef KES_FRAMEWORK_TESTS_STMTDRIVER_H
#define KES_FRAMEWORK_TESTS_STMTDRIVER_H

#include <atomic>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "driver/vrnnativeescape.h"
#include "framework/baseescape.h"
#include "framework/basesqlstring.h"
#include "framework/tests/testdriver.h"

namespace testdriver {

class StmtConnection : public TestConnection {
  public:
    uint32_t commitBehavior = SQL_CB_PRESERVE;
    uint32_t scrollOptions = SQL_SO_FORWARD_ONLY | SQL_SO_STATIC | SQL_SO_KEYSET_DRIVEN;
    uint32_t scrollConcurrency = SQL_SCCO_READ_ONLY | SQL_SCCO_LOCK;
    uint32_t maxCharLiteral = 0;
    // What the transaction hooks were asked, in order: "begin", "commit",
    // "rollback", "autocommit off", "autocommit on".
    std::vector<std::string> transactions;
    bool failCommit = false;

    explicit StmtConnection(BaseEnv* env) : TestConnection(env) {
        // Every information item comes from getAskedForInfo below.
        connectionFlags |= uint32_t{CONNECTED} | uint32_t{ALL_INFO_ASKED};
    }
    NxStatus getAskedForInfo(uint16_t item, BaseInfoValue& value) override {
        switch (item) {
        case SQL_CURSOR_COMMIT_BEHAVIOR:
            value.setNumber(INFO_USHORT, commitBehavior);
            break;
        case SQL_SCROLL_CONCURRENCY:
            value.setNumber(INFO_BITMASK, scrollConcurrency);
            break;
        case SQL_SCROLL_OPTIONS:
            value.setNumber(INFO_BITMASK, scrollOptions);
            break;
        case SQL_MAX_CHAR_LITERAL_LEN:
        case SQL_MAX_BINARY_LITERAL_LEN:
            value.setNumber(INFO_UINT, maxCharLiteral);
            break;
        default:
            return BaseConnection::getAskedForInfo(item, value);
        }
        return NX_OK;
    }
    // The Kestrion server's forms of escape clauses and literals.
    NxStatus expandNativeEscape(NxReplaceString* text, uint32_t valueLength, EscapeType kind,
                                EscapeFunctionType function) override {
        return vrnExpandNativeEscape(*this, 1100, text, valueLength, kind, function);
    }
    NxStatus startTransaction() override {
        transactions.push_back("begin");
        return NX_OK;
    }
    NxStatus endTransaction(SQLUSMALLINT completion) override {
        if (failCommit) {
            addOdbcError(SQLSTATE_HY000);
            return NX_ERROR;
        }
        transactions.push_back(completion == SQL_COMMIT ? "commit" : "rollback");
        return NX_OK;
    }
    NxStatus setConnectOption(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length) override {
        if (attribute == SQL_ATTR_AUTOCOMMIT)
            transactions.push_back(reinterpret_cast<SQLULEN>(value) == SQL_AUTOCOMMIT_ON ? "autocommit on"
                                                                                         : "autocommit off");
        return BaseConnection::setConnectOption(attribute, value, length);
    }
};

// One value handed to bindParam.
struct BoundValue {
    uint16_t serverNumber;
    std::string bytes; // empty for NULL
    SQLLEN length;
    BaseStatement::ParamBindChunkType chunk;
};

class StmtStatement : public BaseStatement {
  public:
    // What the server was asked.
    std::vector<std::string> compiled; // texts given to prepareCompile
    std::vector<BoundValue> bound;
    int executions = 0;
    int setToAllocatedCalls = 0;
    int cancelAsyncCalls = 0;
    std::vector<std::string> literalTexts; // paramText after each execution with literals
    // The script.
    uint16_t resultColumnsToDescribe = 0; // columns of the result the server "returns"
    std::deque<SQLLEN> rowCounts;         // per execution; -1 when empty
    int failExecution = -1;               // 0-based execution that fails
    int warnExecution = -1;               // 0-based execution that warns
    int failCompiles = 0;                 // compiles that fail before one succeeds
    int compilePolls = 0;                 // polls a compile stays pending
    int executePolls = 0;                 // polls an execution stays pending
    bool literalParams = false;           // bindParam writes literals (textualBindParam)
    bool failBind = false;
    std::function<void()> onExecute; // runs inside every execution
    std::atomic<int> serverCancels{0};

    explicit StmtStatement(BaseConnection* connection) : BaseStatement(connection) {}

    NxStatus prepareCompile(BaseSqlString* text) override {
        if (stmtFlags & AsyncPending)
            return poll(compilePendingLeft_);
        compiled.emplace_back(text->text, text->length);
        if (failCompiles > 0) {
            --failCompiles;
            addNativeError(SQLSTATE_42000, 102, "Incorrect syntax.");
            return NX_ERROR;
        }
        compilePendingLeft_ = compilePolls;
        return poll(compilePendingLeft_);
    }
    NxStatus executePreparedStmt() override {
        if (onExecute)
            onExecute();
        if (!(stmtFlags & AsyncPending)) {
            if (executions == warnExecution)
                addNativeWarning(SQLSTATE_01000, 0, "Warning from the server.");
            if (executions++ == failExecution) {
                addNativeError(SQLSTATE_HY000, 547, "Constraint violated.");
                return NX_ERROR;
            }
            if (literalParams)
                literalTexts.emplace_back(paramText.text ? std::string(paramText.text, paramText.length) : "");
            executePendingLeft_ = executePolls;
        }
        if (poll(executePendingLeft_) != NX_OK)
            return NX_ERROR;
        if (!(stmtFlags & AsyncPending) && resultColumnsToDescribe) {
            resultColumns = resultColumnsToDescribe;
            resultDescribed = true;
        }
        return NX_OK;
    }
    NxStatus getServerRowCount(SQLLEN* rows) override {
        *rows = rowCounts.empty() ? -1 : rowCounts.front();
        if (!rowCounts.empty())
            rowCounts.pop_front();
        return NX_OK;
    }
    NxStatus bindParam(uint16_t serverNumber, const void* data, SQLLEN length, ParamBindChunkType chunk) override {
        if (failBind) {
            addOdbcError(SQLSTATE_HY000);
            return NX_ERROR;
        }
        if (literalParams && chunk == ChunkWhole)
            return textualBindParam(serverNumber, data, length);
        BoundValue v{serverNumber, "", length, chunk};
        if (data && length > 0)
            v.bytes.assign(static_cast<const char*>(data), static_cast<size_t>(length));
        else if (data && length == SQL_NTS)
            v.bytes = static_cast<const char*>(data);
        bound.push_back(v);
        return NX_OK;
    }
    NxStatus setToAllocatedState(uint16_t) override {
        ++setToAllocatedCalls;
        return NX_OK;
    }
    void cancelServerOp() override { ++serverCancels; }
    SQLULEN resultRows = 0; // what getNumRows answers when set
    int numRowsAsked = 0;
    NxStatus getNumRows(SQLULEN* rows) override {
        ++numRowsAsked;
        if (!resultRows)
            return BaseStatement::getNumRows(rows);
        *rows = resultRows;
        return NX_OK;
    }
    NxStatus cancelAsyncOp() override {
        ++cancelAsyncCalls;
        cancelled_ = true;
        return NX_OK;
    }

    // The bound values of one server parameter, in binding order.
    std::vector<std::string> valuesOf(uint16_t serverNumber) const {
        std::vector<std::string> out;
        for (const auto& v : bound)
            if (v.serverNumber == serverNumber)
                out.push_back(v.length == SQL_NULL_DATA ? "NULL" : v.bytes);
        return out;
    }

  private:
    // Pending while polls are left; the last poll completes.
    NxStatus poll(int& left) {
        if (cancelled_ && (stmtFlags & AsyncPending)) {
            // The call after SQLCancel reports the cancel.
            cancelled_ = false;
            left = 0;
            stmtFlags &= ~AsyncPending;
            addOdbcError(65);
            return NX_ERROR;
        }
        if (left > 0) {
            --left;
            stmtFlags |= AsyncPending;
        } else {
            stmtFlags &= ~AsyncPending;
        }
        return NX_OK;
    }
    int compilePendingLeft_ = 0;
    int executePendingLeft_ = 0;
    bool cancelled_ = false; // SQLCancel came while a call was pending
};

// An environment, a connection and a statement with descriptors, freed in
// reverse order; the catalog tests use it with their own driver classes.
template <class Connection, class Statement> class DriverFixture {
  public:
    explicit DriverFixture(bool odbc2 = false) {
        registerTexts();
        env = BaseEnv::create(ODBC_DRIVER_SERVER);
        if (odbc2)
            env->flags |= BaseEnv::ODBC2;
        connection = new Connection(env);
        statement = new Statement(connection);
        statement->initialize();
    }
    ~DriverFixture() {
        delete statement;
        delete connection;
        delete env;
    }
    DriverFixture(const DriverFixture&) = delete;
    DriverFixture& operator=(const DriverFixture&) = delete;

    // The SQLSTATE of diagnostic n (1-based) of the statement.
    std::string state(int n = 1) const {
        NxError* r = statement->errorList.getErrorAtPos(n);
        return r ? baseSqlStateOf(*r) : "";
    }
    std::string text(int n = 1) const {
        NxError* r = statement->errorList.getErrorAtPos(n);
        return r ? r->getErrorText() : "";
    }
    int32_t rowNumber(int n = 1) const {
        auto* r = static_cast<BaseError*>(statement->errorList.getErrorAtPos(n));
        return r ? r->rowNumber : -2;
    }
    uint32_t records() const { return statement->errorList.recordCount(); }

    SQLRETURN execDirect(const char* sql) {
        return statement->SQLExecDirect(reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS);
    }
    SQLRETURN prepare(const char* sql) {
        return statement->SQLPrepare(reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS);
    }

    BaseEnv* env;
    Connection* connection;
    Statement* statement;
};

using StmtFixture = DriverFixture<StmtConnection, StmtStatement>;

} // namespace testdriver

#endif
