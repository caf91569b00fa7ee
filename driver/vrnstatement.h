// VrnStatement: the server driver's statement. It sends a statement to the
// server through the client library and reads what comes back: row counts,
// result sets fetched in batches of ArraySize rows, long values, and the
// messages the connection's callbacks turn into diagnostics.
//
// A statement goes to the server as a language command: its text with each
// parameter marker replaced by @0001, @0002 ... in the order the parameters
// are sent, and the values as ct_param parameters of the batch. Dynamic
// statements and server cursors are not built yet; an EXEC whose arguments
// are all markers goes as a procedure call.
//
// Its pieces: vrnstatement.cpp (the command, ids, closing and discarding),
// vrnexecute.cpp (compile, execute, the first result, next results),
// vrnparams.cpp (parameter values for ct_param), vrnresults.cpp (describe,
// bind, fetch), vrnvalues.cpp (a column's value in the framework's internal
// form), vrnprocedure.cpp and vrnproceduretext.cpp (procedure calls, the
// nullability rewrite), vrnoutput.cpp (return status, output parameters).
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
        Cancelled = 0x10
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

  private:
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

  public:
    // ---- procedure calls (vrnprocedure.cpp, vrnoutput.cpp; the text: vrnproceduretext.h) ----
    enum : uint32_t { // execMode
        RpcCall = 0x4,     // sent as a procedure call: the text is the procedure's name
        ReturnStatus = 0x8 // EXEC ? = p ...: parameter 1 takes the return status
    };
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
