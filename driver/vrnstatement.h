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
// form).
#ifndef KES_DRIVER_VRNSTATEMENT_H
#define KES_DRIVER_VRNSTATEMENT_H

#include "framework/basestatement.h"
#include "platform/client/clientlibrary.h"
#include "support/nxarray.h"

class VrnConnection;
class VrnIRDRecord;
struct VrnParamBlock;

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
    // Long values read by SQLGetData in pieces (vrnlongvalues.cpp).
    bool readsInPieces(uint16_t column) override;
    NxStatus readColumnPiece(uint16_t column, void* into, int64_t room, int64_t* got, bool* ended) override;
    NxStatus columnTotalLength(uint16_t column, int64_t* total) override;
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
    void setQueryTimeout();
    // Reads results from the server until one the application sees.
    NxStatus readResults(int32_t firstType, bool haveFirst);
};

#endif
