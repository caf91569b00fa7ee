// VrnStatement: the server driver's statement. It sends a statement to the
// server through the client library and reads what comes back: row counts,
// result sets fetched in batches of ArraySize rows, long values, and the
// messages the connection's callbacks turn into diagnostics.
//
// A statement goes to the server as a language command: its text with each
// parameter marker replaced by @0001, @0002 ... in the order the parameters
// are sent, and the values as ct_param parameters of the batch. Dynamic
// statements, server cursors and procedure calls are not built yet.
//
// Its pieces: vrnstatement.cpp (the command, ids, closing and discarding),
// vrnexecute.cpp (compile, execute, the first result, next results),
// vrnparams.cpp (parameter values for ct_param), vrnresults.cpp (describe,
// bind, fetch), vrnvalues.cpp (a column's value in the framework's internal
// form), vrnasync.cpp (asynchronous execution).
#ifndef KES_DRIVER_VRNSTATEMENT_H
#define KES_DRIVER_VRNSTATEMENT_H

#include "framework/basestatement.h"
#include "platform/client/clientlibrary.h"
#include "support/nxarray.h"

class VrnConnection;
class VrnIRDRecord;

class VRN_EXPORT VrnStatement : public BaseStatement {
  public:
    enum : uint32_t { // cursorState
        EndOfResults = 0x8 // the rows of the current result have all been read
    };
    enum : uint32_t { // execMode
        LanguageCommand = 0x1,
        ExecutedEarly = 0x2, // run by the describe before SQLExecute; its results are pending
        Cancelled = 0x10,
        ResultDiscarded = 0x100 // a transaction's end threw the unread rows away
    };

    char statementId[20] = {};          // "S" and 8 hexadecimal digits; empty without a command
    ClientCommand* command = nullptr;   // owned; null until the first execution
    uint32_t batchRow = 0;              // rows of the current batch already made current
    uint32_t batchRows = 0;             // rows the last ct_fetch read
    uint32_t rowsPerBatch = 1;          // rows bound per ct_fetch for the current result
    uint16_t boundColumns = 0;          // first column read with ct_get_data; 0: all bound
    uint16_t nextColumn = 0;            // highest column read with ct_get_data from the row
    SQLLEN serverRowCount = 0;          // of the last result; -1 unknown
    uint32_t cursorState = 0;
    uint32_t execMode = 0;
    int32_t nextResultType = 0;         // a result type read ahead; 0 none
    int32_t lastResults = 0;            // last ct_results code: VC_SUCCEED, VC_FAIL, VC_END_RESULTS, VC_CANCELLED

    explicit VrnStatement(VrnConnection* connection);
    ~VrnStatement() override;

    VrnConnection* vrnConnection() const;

    // ---- the framework's hooks ----
    NxStatus allocIRD(BaseIRD** out) override;
    NxStatus allocIPD(BaseIPD** out) override;
    NxStatus allocCofC(BaseCofC** out) override;
    NxStatus prepareCompile(BaseSqlString* text) override;
    NxStatus executePreparedStmt() override;
    NxStatus bindParam(uint16_t serverNumber, const void* data, SQLLEN length, ParamBindChunkType chunk) override;
    NxStatus unbindParams(uint16_t all) override;
    NxStatus setToPreparedState() override;
    NxStatus setToAllocatedState(uint16_t dropping) override;
    NxStatus moreResults(uint16_t* noMore) override;
    NxStatus getServerRowCount(SQLLEN* rows) override;
    NxStatus calcNumResultCols() override;
    NxStatus fetchRow(uint16_t* noData) override;
    NxStatus columnValue(uint16_t column, const void** data, int64_t* length, uint16_t* sourceType) override;
    void cancelServerOp() override;
    // A language command carries each execution's parameter types.
    bool paramTypesFixedByServer() const override { return !(execMode & LanguageCommand); }
    NxStatus cancelAsyncOp() override;

    // ---- own operations ----
    // A new statement id from the process's counter.
    void getStmtID();
    // Another statement of the connection with unread results makes this
    // one fail with message 1220: the connection carries one command's
    // results at a time.
    NxStatus checkActiveStatements();
    // Reads and throws away the results still pending.
    NxStatus statemenTrashResults();
    // The statement's client-library command, allocated on first use.
    NxStatus ensureCommand();
    // Describes the current result into the IRD and binds it.
    NxStatus describeResult();
    NxStatus bindColumns();
    // Reads the results of the command up to the first that the
    // application sees (rows, or a count of a statement that succeeded).
    NxStatus readFirstResult();
    // Whether this statement holds results not read to their end.
    bool hasPendingResults() const;
    // A failing client-library call on a dead link: the command goes.
    void dropConnection();

    // ---- asynchronous execution (vrnasync.cpp) ----
    enum AsyncPoll { // what pollAsync answers
        AsyncDone = 0,
        AsyncDoneWithFailure = 1,
        AsyncInterrupted = 4, // nothing was pending
        AsyncRunning = 5,
        AsyncFailed = 6
    };
    int32_t asyncStatus = 0;      // what the completion's ct_results answered
    // Whether this execution goes asynchronously: SQL_ATTR_ASYNC_ENABLE is
    // on and the running function is one the Driver Manager resumes.
    bool runsAsynchronously() const;
    // Sends the built command in asynchronous I/O and sets AsyncPending.
    NxStatus sendAsynchronously();
    // Polls the pending execution; once the reply began, reads the first
    // result. AsyncPending stays set while the server works.
    NxStatus resumeAsyncExecution();
    // Waits up to waitMs (VC_NO_LIMIT: until done) for the pending operation.
    int pollAsync(int32_t waitMs);
    // Before the statement is closed or freed: a pending operation is
    // stopped and drained, and the connection goes back to synchronous I/O.
    void finishAsyncIo();
    // ---- catalog procedures (vrncatalog.cpp, vrncatalogcolumn.cpp) ----
    // The framework's catalog hooks: each runs the server's catalog
    // procedure for the current catalog result and leaves its row result
    // open and bound, or nothing open when there is nothing to read.
    NxStatus executeTables(BaseInString* tableTypes) override;
    NxStatus executeColumns() override;
    NxStatus executeStatistics(uint16_t nested) override;
    NxStatus executeSpecial(uint16_t* noResult) override;
    NxStatus executePrimary() override;
    NxStatus executeForeign() override;
    NxStatus executeProcedures() override;
    NxStatus executeProcCols() override;
    NxStatus executeTablePriv() override;
    NxStatus executeColPriv() override;
    NxStatus getTypeInfo(SQLSMALLINT dataType) override;
    // Sets up the call of `procedure` on the statement's command, in the
    // database `catalog` names (null: the connection's). *nothing is set
    // when the catalog cannot name a database of the server: the answer is
    // then empty and no call is made.
    NxStatus beginCatalogProcedure(const char* catalog, const char* procedure, bool* nothing);
    // A named character parameter (null: a NULL value) or integer one.
    NxStatus addProcedureParameter(const char* name, const char* value);
    NxStatus addProcedureParameter(const char* name, int32_t value);
    // "@table_name" (the table, "%" when none), "@table_owner", "@table_qualifier".
    NxStatus addTableParameters(const char* catalog, const char* schema, const char* table);
    // Sends the call and reads up to its row result, which it describes and
    // binds; a procedure that found nothing leaves no result.
    NxStatus sendCatalogProcedure();
    // A catalog column of the procedure's current row (the framework's
    // column number) from the procedure's own columns.
    NxStatus readCatalogColumn(uint16_t column, const void** data, int64_t* length, uint16_t* sourceType);
    // Puts back what the catalog procedure changed on the connection (the
    // database, the null setting of statistics) and forgets its result's
    // description; called whenever the statement's result ends.
    NxStatus endCatalogProcedure();
    // The description of the procedure's row result while the framework
    // reads it (the IRD holds the catalog columns meanwhile). Owned.
    BaseIRD* catalogServerIRD = nullptr;
    uint16_t catalogServerColumns = 0;
    bool readingCatalogServerColumn = false; // columnValue serves the procedure's own column
    bool catalogDatabaseSwitched = false;    // the call runs in another database
    bool catalogAnsiNullOff = false;         // statistics turned the null setting off
    int32_t catalogNumber = 0;               // a number readCatalogColumn made
    // ---- end of catalog procedures ----

  private:
    bool asyncIo_ = false;        // the connection is in asynchronous I/O for this statement
    int64_t asyncStartedMs_ = 0;  // when the pending execution was sent (steady clock)
    NxStatus setAsyncIo(bool on);
    // The completion callback: the statement is the command's user data.
    static int32_t asyncCompletion(ClientConnection* link, ClientCommand* done, int32_t function, int32_t status);

    // The value of an unbound column (at or after boundColumns) of the
    // current row, read with ct_get_data.
    struct UnboundValue {
        char* data = nullptr; // owned (ramAlloc)
        int64_t length = -1;  // -1 NULL
        int64_t capacity = 0;
    };
    UnboundValue* unbound_ = nullptr; // owned (ramAlloc), resultColumns + 1 entries when set
    // Messages of the next result that arrived while SQLFetch read ahead at
    // the end of a result: they belong to SQLMoreResults, which gives them
    // back. NxError records, owned.
    NxArray heldMessages_;
    uint16_t unboundCount_ = 0;
    // Decoded values handed to the framework (money, numeric text, dates).
    char scratch_[96] = {};
    // A character value translated by the connection's translation library;
    // the fetched value stays as it came, so a value read twice (bound, then
    // with SQLGetData) is translated once each time, never twice.
    char* translated_ = nullptr; // owned (ramAlloc)
    int64_t translatedCapacity_ = 0;
    TIMESTAMP_STRUCT timestamp_ = {};

    NxStatus readUnbound(uint16_t column);
    // Takes the current list's records from index `from` on into
    // heldMessages_; restoreHeldMessages puts them back on the current list.
    void holdMessagesFrom(uint32_t from);
    void restoreHeldMessages();
    // The value through the translation library into translated_.
    NxStatus translateToDriver(SQLSMALLINT sqlType, const void** data, int64_t length);
    void freeUnbound();
    NxStatus decodeValue(const VrnIRDRecord* record, const void* raw, int64_t length, const void** data,
                         int64_t* outLength, uint16_t* sourceType);
    // The kept text with its markers replaced by parameter numbers.
    NxStatus buildCommandText(NxString* out);
    NxStatus sendParams();
    void setQueryTimeout();
    // Reads results from the server until one the application sees.
    NxStatus readResults(int32_t firstType, bool haveFirst);
};

#endif
