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
// form).
#ifndef KES_DRIVER_VRNSTATEMENT_H
#define KES_DRIVER_VRNSTATEMENT_H

#include <initializer_list>

#include "framework/basestatement.h"
#include "platform/client/clientlibrary.h"
#include "support/nxarray.h"

class VrnConnection;
class VrnIRDRecord;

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
        ReturnStatus = 0x8,  // the procedure call returns its status into parameter 1
        Cancelled = 0x10,
        TextualParams = 0x20,   // the parameters are written into the text (paramText)
        DynamicPrepared = 0x40, // a dynamic statement of statementId exists on the server
        CursorOnText = 0x80,    // the cursor is declared on the text, not on the dynamic statement
        LinkLost = 0x100,       // the command went with a dead link: calls report 08S01
        ClosePending = 0x200    // the closed cursor on the text is closed on the server with the next send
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
    // ct_command of `kind` (language or procedure call) with the text and
    // the parameters, sent; the results up to the first the application sees.
    NxStatus sendLanguageCommand(const NxString& text, int32_t kind);
    void setQueryTimeout();
    // Reads results from the server until one the application sees.
    NxStatus readResults(int32_t firstType, bool haveFirst);
};

#endif
