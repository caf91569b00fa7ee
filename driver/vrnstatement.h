// VrnStatement: the server driver's statement. It sends a statement to the
// server through the client library and reads what comes back: row counts,
// result sets fetched in batches of ArraySize rows, long values, and the
// messages the connection's callbacks turn into diagnostics.
//
// A statement reaches the server in one of four ways (chooseWay):
// - a language command: its text with each parameter marker replaced by
//   @0001, @0002 ... in the order the parameters are sent, and the values
//   as ct_param parameters of the batch;
// - a dynamic statement: a SQLPrepare'd statement prepared once on the
//   server under the statement id and executed with its parameters;
// - a server cursor: a SELECT under SelectMethod 0, declared on its text
//   (declare, rows and open gathered into one send) or on its dynamic
//   statement, fetching ArraySize rows per round trip; its rows are held
//   by its command, so other statements may run between its fetches;
// - a procedure call (RpcCall): the procedure's name with its parameters.
// A text the server cannot prepare (2782) or cannot make a cursor (7726,
// 7773) falls back to the next simpler way without a word.
//
// Its pieces: vrnstatement.cpp (the command, ids, closing and discarding),
// vrnexecute.cpp (the choice of the way, compile, execute, next results),
// vrndynamic.cpp (dynamic statements), vrncursor.cpp (server cursors),
// vrnspare.cpp (a statement's own connection under SelectMethod 1),
// vrnparams.cpp (parameter values for ct_param), vrnresults.cpp (describe,
// bind, fetch), vrnvalues.cpp (a column's value in the framework's internal
// form), vrnasync.cpp (asynchronous execution), vrnprocedure.cpp and
// vrnproceduretext.cpp (procedure calls, the nullability rewrite),
// vrnoutput.cpp (return status, output parameters).
#ifndef KES_DRIVER_VRNSTATEMENT_H
#define KES_DRIVER_VRNSTATEMENT_H

#include <initializer_list>

#include "framework/basestatement.h"
#include "platform/client/clientlibrary.h"
#include "support/nxarray.h"

class VrnConnection;
class VrnIRDRecord;
struct VrnParamBlock;

class VRN_EXPORT VrnStatement : public BaseStatement {
  public:
    enum : uint32_t { // cursorState
        UseCursor = 0x1,      // the SELECT runs as a server cursor
        CursorDeclared = 0x2, // the cursor exists on the server
        CursorOpen = 0x4,     // and is open
        EndOfResults = 0x8    // the rows of the current result have all been read
    };
    enum : uint32_t { // execMode
        LanguageCommand = 0x1,
        ExecutedEarly = 0x2, // run by the describe before SQLExecute; its results are pending
        RpcCall = 0x4,       // sent as a procedure call: the text is the procedure's name
        ReturnStatus = 0x8,  // the procedure call (EXEC ? = p ...) returns its status into parameter 1
        Cancelled = 0x10,
        TextualParams = 0x20,   // the parameters are written into the text (paramText)
        DynamicPrepared = 0x40, // a dynamic statement of statementId exists on the server
        CursorOnText = 0x80,    // the cursor is declared on the text, not on the dynamic statement
        LinkLost = 0x100,       // the command went with a dead link: calls report 08S01
        ClosePending = 0x200,   // the closed cursor on the text is closed on the server with the next send
        ResultDiscarded = 0x400 // a transaction's end threw the unread rows away
    };
    // How a statement reaches the server (chooseWay).
    enum class ServerWay { Language, Dynamic, Cursor, DynamicCursor, ProcedureCall };

    char statementId[20] = {};          // "S" and 8 hexadecimal digits; empty without a command
    // A spare server connection of the connection's pool that this statement
    // uses instead of the main one (SelectMethod 1); borrowed from the pool,
    // given back when the statement closes. Null: the connection's own link.
    ClientConnection* ownConnection = nullptr;
    ClientCommand* command = nullptr;   // owned; on linkInUse(); null until the first execution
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
    // Long values read by SQLGetData in pieces (vrnlongvalues.cpp).
    bool readsInPieces(uint16_t column) override;
    NxStatus readColumnPiece(uint16_t column, void* into, int64_t room, int64_t* got, bool* ended) override;
    NxStatus columnTotalLength(uint16_t column, int64_t* total) override;
    void cancelServerOp() override;
    // Every execution (a language command, a dynamic execute, a cursor
    // open) carries its parameters' formats: the server fixes none.
    bool paramTypesFixedByServer() const override { return false; }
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
    // A failing client-library call: the command's results are cancelled;
    // when that fails or the link is dead, every statement on the link
    // forgets its command and a spare link goes away, once.
    void dropConnection();
    // Forgets the command (whose link has gone or is going) without a word
    // to the server.
    void forgetCommand();

    // ---- the ways to the server ----
    // The server connection this statement's commands go to.
    ClientConnection* linkInUse() const;
    ServerWay chooseWay() const;
    // SelectMethod 1 (Direct): SELECTs go without a server cursor.
    bool directSelect() const;
    // Dynamic statements (vrndynamic.cpp): prepare (717) with the describe
    // of its output (721) and, for a cursor SELECT, the cursor declared on
    // it (700). A text the server cannot prepare (2782) is set to go as a
    // language command instead, and that is success.
    NxStatus prepareDynamic(const BaseSqlString* text);
    // Execute (718) with the parameters; the results up to the first the
    // application sees.
    NxStatus sendDynamicExecute();
    // Deallocates the dynamic statement (711) when one exists.
    NxStatus deallocateDynamic();
    // Server cursors (vrncursor.cpp): the cursor declared on the text with
    // its rows and open in one send, or the rows and open of a cursor
    // declared on the dynamic statement; the results up to the cursor's
    // rows. *fallBack: the server refused the text as a cursor, and it must
    // go without one.
    NxStatus openCursor(const char* text, int32_t length, bool* fallBack);
    // Closes an open cursor (706), deallocating it too when it was declared
    // on the text or `deallocate` asks, and deallocates a declared one (707).
    NxStatus closeCursor(bool deallocate);
    // A cursor on the text that the application closed stays open on the
    // server until the statement's next send, which carries its close
    // (gathered with the next cursor's declare, rows and open when the next
    // execution is a cursor too): one round trip per SELECT. sendPendingClose
    // sends it alone, before anything else goes on the command.
    bool mayDeferClose() const;
    NxStatus sendPendingClose();
    // Sends what the command holds and reads its results to the end (a
    // describe result fills the IRD); failure when one of them failed.
    NxStatus sendAndDrain();
    // A spare connection (vrnspare.cpp): this statement moves its command
    // to a connection of its own from the pool; releaseOwnConnection gives
    // it back after the server objects on it are released.
    NxStatus useOwnConnection();
    void releaseOwnConnection();
    // Releases the dynamic statement and cursor on the server and drops
    // the command (the steps of a reset).
    NxStatus releaseServerObjects();
    // Whether the current list's records from index `from` on hold one of
    // the server's message numbers.
    static bool recordedSince(uint32_t from, std::initializer_list<int32_t> natives);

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

    // Reads the unbound columns of the row up to `column`. A long column on
    // the way is read whole, as a later SQLGetData may still ask for it,
    // unless SQLGetData has moved past it to a later long column (marked
    // passed by startPieces).
    NxStatus readUnbound(uint16_t column);
    // The long column SQLGetData reads in pieces in the current row; 0 none.
    uint16_t pieceColumn_ = 0;
    // The length of an unbound long value passed without reading it.
    static constexpr int64_t kPassedLongValue = -2;
    bool isLongColumn(uint16_t column) const;
    // Reads the columns before a long one and makes it the one read in pieces.
    NxStatus startPieces(uint16_t column);
    // A parameter's value as a numeric of that precision and scale, from its text.
    NxStatus bindNumericText(VrnParamBlock* block, const char* text, int64_t length, int32_t precision,
                             int32_t scale);
    // A big integer: an int when it fits, else a numeric(19,0) or numeric(20,0).
    NxStatus bindBigint(VrnParamBlock* block, uint64_t bits, bool isUnsigned);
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
    // ct_command of `kind` (language or procedure call) with the text and
    // the parameters, sent; the results up to the first the application sees.
    NxStatus sendLanguageCommand(const NxString& text, int32_t kind);
    // Sends what the command has gathered (its parameters first when
    // withParams) under the statement's query time-out; a command that could
    // not be gathered is cancelled. Given sentAsynchronously, an
    // asynchronous execution is sent so, and it is set.
    NxStatus sendGathered(bool gathered, bool withParams, bool* sentAsynchronously = nullptr);
    void setQueryTimeout();
    // Reads results from the server until one the application sees.
    NxStatus readResults(int32_t firstType, bool haveFirst);

  public:
    // ---- procedure calls (vrnprocedure.cpp, vrnoutput.cpp; the text: vrnproceduretext.h) ----
    // (execMode's RpcCall and ReturnStatus, above, mark a procedure call.)
    // The compile step's look at the text: the nullability rewrite of a
    // CREATE or ALTER TABLE, and the EXEC analysis, which makes a call whose
    // arguments are all markers a procedure call. Only sets execMode bits,
    // so a second look at the kept text changes nothing.
    NxStatus analyzeProcedureText(BaseSqlString* text);
    // The first parameter sent to the server: 2 when parameter 1 takes the
    // return status.
    uint16_t firstSentParam() const { return (execMode & ReturnStatus) ? 2 : 1; }
    // Gives a parameter of a procedure call its name (SQL_DESC_NAME) and
    // marks an output or input/output one.
    void markProcedureParam(const BaseIPDRecord* p, ClientDataFormat* format) const;
    // Whether a result type is a procedure's return status or output parameters.
    static bool isProcedureResult(int32_t type) { return type == VC_STATUS_RESULT || type == VC_PARAM_RESULT; }
    // On a status or parameter result just read: reads it (the return status
    // into parameter 1, the output values into the application's buffers),
    // and those that follow, and passes the call's own done. Leaves
    // lastResults at the next result and its type in *type; *nextMessages,
    // when given, gets the count of diagnostics before those that reading
    // on to the next result brought.
    NxStatus readProcedureTail(int32_t* type, uint32_t* nextMessages = nullptr);
    // One status or parameter result.
    NxStatus readProcedureResult(int32_t type);
    // Called by each execution just before it sends the command: posts the
    // warnings of the text's analysis (1210, 1211, 1219; not at SQLPrepare,
    // whose applications often take anything but SQL_SUCCESS for a
    // failure), and notes the parameter set whose buffers the call's status
    // and output values go to (they may be read while the next set runs).
    void startProcedureExecution();
    // In a procedure call (or any EXEC), a statement that counts nothing
    // (SET, DECLARE, IF ...) is no result of its own: on such a 4047 just
    // read, reads on to the next result that is one (lastResults and *type).
    void skipUncountedDones(int32_t* type);
    // SQLMoreResults' walk failed (a cancel or ct_results): the client's
    // "connection is dead" (182) goes, as the link's loss says it already,
    // and the failure stays a failure: 08S01 on a dead link, else HY000,
    // when nothing else says why. Always NX_ERROR.
    NxStatus resultsFailed();
    // At a row result: what the server said before it (a procedure's
    // RAISERROR, which does not stop the procedure) did not stop the rows,
    // so the diagnostics already recorded become warnings.
    static void messagesBeforeRowsAreWarnings();

  private:
    enum : uint32_t { NoteNullKeyword = 0x1, NoteBitNotNull = 0x2, NoteNoReturnStatus = 0x4 };
    uint32_t compileNotes_ = 0;
    bool execText_ = false; // the text is an EXEC, sent either way
    uint32_t outputRow_ = 0; // the parameter set of the call whose results are read
    NxStatus readReturnStatus();
    NxStatus readOutputParams();
};

#endif
