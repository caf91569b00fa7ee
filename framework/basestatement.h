// The statement handle: the members the call protocol reads (the cancel
// flag and its lock, the statement lock, the state, the row count and what
// the statement text said), the statement's life from prepare to close, its
// parameters and its attributes, and the hooks through which a server
// driver does the server work.
//
// The pieces live in files of their own: basestmtexecute.cpp (prepare and
// execute), basestmtstate.cpp (reset, close, cancel, free),
// basestmtparams.cpp (binding and checking parameters),
// basestmtdataatexec.cpp (SQLParamData and SQLPutData),
// basestmtliteral.cpp (parameters written into the text),
// basestmtattr.cpp (statement attributes), basestmthooks.cpp (the hooks'
// defaults).
#ifndef KES_FRAMEWORK_BASESTATEMENT_H
#define KES_FRAMEWORK_BASESTATEMENT_H

#include <atomic>

#include "framework/basecontinuation.h"
#include "framework/basehandle.h"
#include "framework/basestmtoptions.h"
#include "framework/basestring.h"
#include "support/nxlist.h"
#include "support/nxstring.h"
#include "support/nxwidetext.h"

class BaseConnection;
class BaseDescriptor;
class BaseAXD;
class BaseIRD;
class BaseIPD;
class BaseCofC;
class BaseIRDRecord;
class BaseSqlString;
class BaseIPDRecord;
class BaseCatalogInfo;
class BaseColumnsInfo;
class BaseSpecialColumnsInfo;
class PerTableInfo;
class BaseInfoValue;
class BaseCatalogName;
class BaseCatalogRow;
struct BaseCatalogNaming;
struct BaseCatalogShape;

class VRN_EXPORT BaseStatement : public NxNode {
  public:
    BaseConnection* connection;
    BaseErrorList errorList;
    // SQL_API_* of the running function; BASE_NO_FUNCTION outside calls.
    // Written under the cancel lock.
    std::atomic<uint16_t> currentFunctionId{BASE_NO_FUNCTION};
    // Real only for a ThreadSafe connection whose application uses threads;
    // otherwise both are switched off from the start.
    NxCriticalSection statementLock;
    NxCriticalSection cancelLock;
    std::atomic<uint32_t> cancelRequested{0};

    int32_t state = 0; // StmtState
    SQLLEN rowCount = 0;     // of the last operation; -1 unknown
    int32_t verb = 0;        // NxSqlVerb of the statement text
    int32_t objectKind = 0;  // of a CREATE or DROP: 1 table, 2 index, 3 view
    bool positioned = false; // WHERE CURRENT OF
    bool procedureCall = false;
    // The cursor's name (SQLSetCursorName, or the driver's); text null until
    // the statement has one. Positioned statements find their cursor by it.
    NxString cursorName;

    // Links itself into the connection's list.
    explicit BaseStatement(BaseConnection* connection);
    ~BaseStatement() override;

    // A hook for drivers; the framework's succeeds.
    virtual NxStatus initialize();

    // ---- Execution, states, parameters and attributes ----

    enum StmtState : int32_t {
        StateAllocated = 0, // no statement text
        StatePrepared = 1,  // prepared, not executed (or closed again)
        StateNeedData = 2,  // execution stopped at a data-at-execution parameter
        StateMustPut = 3,   // SQLParamData named a parameter; SQLPutData expected
        StateCanPut = 4,    // SQLPutData has been called for the current parameter
        StateExecuted = 5,  // executed, no result set open
        StateCursorOpen = 6 // executed with a result set
    };
    // How the current text arrived.
    enum PrepareKind : int32_t {
        PreparedByNone = 0,
        PreparedBySQLPrepare = 1,
        PreparedByExecDirect = 2,
        PreparedByCatalog = 3
    };
    enum : uint32_t { // stmtFlags
        NeedsReprepare = 0x8,       // a commit deleted the server's preparation
        ReturnValueParam = 0x20,    // {? = call ...}: parameter 1 is the return value
        EmulatedOutputParams = 0x40, // some input/output parameter is sent as input
        ReprepareRequested = 0x80,  // the server driver asks to prepare again and repeat
        AsyncPending = 0x100,       // a server operation runs asynchronously
        ServerParamArrays = 0x200,  // the server takes all parameter sets at once
        NoRowCountCache = 0x1000    // numRowsCache is not used
    };
    enum : uint32_t { // prepFlags
        KeepText = 0x4,      // keep preparedText (the server driver asks for it)
        FirstExecute = 0x8,  // the next execution records the parameter types
        ForUpdate = 0x10,    // the text ends in FOR UPDATE
        AddedForUpdate = 0x20 // the framework appended the FOR UPDATE
    };
    // How bindParam receives a value: whole, or the first or a later piece
    // of a long value sent straight to the server.
    enum ParamBindChunkType : int32_t { ChunkWhole = 0, ChunkFirst = 1, ChunkNext = 2 };
    // allocArrays' `which`.
    enum : uint16_t { ArraysIRD = 1, ArraysARD = 2, ArraysParams = 4 };
    // Parameter bits of an IPD record.
    enum : uint32_t { ParamTypeChecked = 0x1, ParamOutputEmulated = 0x2 };

    BaseStmtOptions options; // copied from the connection's defaults
    int32_t prepareKind = PreparedByNone;
    // The text as the application passed it to the last prepare
    // (ramAlloc'ed, NUL-terminated); kept until a reset.
    char* savedText = nullptr;
    uint32_t savedTextLength = 0;
    // The text after escape processing, kept when the server driver or the
    // literal parameters need it at execution. Owned.
    BaseSqlString* preparedText = nullptr;
    // The text with parameter values written in (textualBindParam), rebuilt
    // at each execution and emptied after it.
    NxString paramText;
    uint16_t paramCount = 0; // markers, plus the return value of {? = call}
    int32_t paramSetIndex = 0; // the parameter set being processed (from 0)
    uint16_t dataAtExecParam = 0; // the parameter that needs data
    int64_t numRowsCache = -1;    // rows of the current result; -1 not asked
    // The verb and object kind of the prepared text: the exit step of an
    // execution clears verb and objectKind, and each execution of a
    // prepared statement puts them back.
    int32_t preparedVerb = 0;
    int32_t preparedObjectKind = 0;
    uint32_t hasGroupBy = 0, hasUnion = 0, hasIntersect = 0, hasHaving = 0, hasTableList = 0;
    uint32_t stmtFlags = 0;
    uint32_t prepFlags = 0;
    BaseContinuation continuation;
    // The fetch position: the first row of the rowset (from 1; 0 before the
    // first fetch, -1 after the last) and the current row within it (from 0).
    // Set by the fetch functions.
    int64_t position = 0;
    uint32_t rowInRowset = 0;

    // The ODBC methods.
    virtual SQLRETURN SQLPrepare(SQLCHAR* text, SQLINTEGER length);
    virtual SQLRETURN SQLExecDirect(SQLCHAR* text, SQLINTEGER length);
    virtual SQLRETURN SQLExecute();
    virtual SQLRETURN SQLRowCount(SQLLEN* rows);
    virtual SQLRETURN SQLMoreResults();
    virtual SQLRETURN SQLCloseCursor();
    // SQL_CLOSE, SQL_UNBIND and SQL_RESET_PARAMS release what the statement
    // holds; SQL_DROP destroys the statement (this object is gone when it
    // returns).
    virtual SQLRETURN SQLFreeStmt(SQLUSMALLINT option);
    // No entrance step: may come from another thread during a call.
    virtual SQLRETURN SQLCancel();
    virtual SQLRETURN SQLBindParameter(SQLUSMALLINT number, SQLSMALLINT parameterType,
                                       SQLSMALLINT cType, SQLSMALLINT sqlType, SQLULEN columnSize,
                                       SQLSMALLINT decimalDigits, SQLPOINTER data,
                                       SQLLEN bufferLength, SQLLEN* lengthOrIndicator);
    virtual SQLRETURN SQLNumParams(SQLSMALLINT* count);
    // Answered by the doDescrParam hook; not exported by the server driver.
    virtual SQLRETURN SQLDescribeParam(SQLUSMALLINT number, SQLSMALLINT* sqlType,
                                       SQLULEN* columnSize, SQLSMALLINT* decimalDigits,
                                       SQLSMALLINT* nullable);
    virtual SQLRETURN SQLParamData(SQLPOINTER* token);
    virtual SQLRETURN SQLPutData(SQLPOINTER data, SQLLEN length);
    virtual SQLRETURN SQLGetStmtAttr(SQLINTEGER attribute, SQLPOINTER value,
                                     SQLINTEGER bufferLength, SQLINTEGER* stringLength);
    virtual SQLRETURN SQLSetStmtAttr(SQLINTEGER attribute, SQLPOINTER value,
                                     SQLINTEGER stringLength);
    virtual SQLRETURN SQLSetScrollOptions(SQLUSMALLINT concurrency, SQLLEN keyset,
                                          SQLUSMALLINT rowsetSize);

    // The common prepare step of SQLPrepare, SQLExecDirect and SQLExecute.
    NxStatus prepareStatement(BaseSqlString* text);
    // The checks SQLPrepare and SQLExecDirect make of the application's text
    // first: present (HY009), a valid length (HY090), no cursor open (24000).
    NxStatus checkStatementText(const SQLCHAR* text, SQLINTEGER length);
    // One execution over all parameter sets from parameter `firstParam`
    // (0 at the start); *needData is 1 when it stopped for data.
    virtual NxStatus execute(uint16_t firstParam, uint16_t* needData);
    // After a successful execution: state 5, or 6 with result columns.
    void executeFinalize();
    // Back to state 0 (dropping: the statement is being freed); SQLExecute's
    // prepare-again keeps the saved text.
    NxStatus resetToAllocated(uint16_t dropping, bool keepSavedText = false);
    // Back to state 1, keeping the preparation.
    NxStatus closeToPrepared();
    // Drops the preparation and the result description: state 0.
    NxStatus discardPrepared();
    // The cancel work: frees the collected data-at-execution pieces and
    // closes the statement (kept prepared when SQLPrepare prepared it).
    virtual NxStatus cancelDataAtExec();
    // Lowers the concurrency of a result that cannot be updated (01S02).
    NxStatus changeCursorConcurrency();
    // Grows descriptors so they hold records 0 to count (`which`: the
    // Arrays* bits).
    NxStatus allocArrays(uint16_t count, uint16_t which);
    // numRowsCache, or the getNumRows hook's answer, cached.
    NxStatus getCachedNumRows(SQLULEN* rows);
    // The start of every catalog function: state 6 is 24000, another state
    // is reset, prepareKind becomes 3 (not when resuming).
    NxStatus enterCatalogFunction();

    // Parameters. IPD record n is parameter n (record 0: none). With a
    // return value the server numbers its parameters from the second.
    NxStatus checkParamType(uint16_t number, bool atExecution, SQLLEN valueLength);
    // Writes parameter `number`'s value as a literal into paramText; called
    // for 1, 2, ... in order.
    NxStatus textualBindParam(uint16_t number, const void* value, SQLLEN length);
    uint16_t getNumParams() const;       // the server's count
    uint16_t getActualNumParams() const; // ODBC's count
    // The IPD record of a server parameter number / an ODBC number; null
    // when there is none.
    BaseIPDRecord* getParam(uint16_t serverNumber) const;
    BaseIPDRecord* getActualParam(uint16_t number) const;

    // Attributes: the checked fetch and store, SQLSetScrollOptions' work.
    virtual NxStatus getStmtOption(SQLINTEGER attribute, SQLULEN* value);
    virtual NxStatus setStmtOption(SQLINTEGER attribute, SQLULEN value, SQLINTEGER stringLength);
    virtual NxStatus setScrollOptions(SQLUSMALLINT concurrency, SQLLEN keyset,
                                      SQLUSMALLINT rowsetSize);
    // The attributes held in the descriptor headers (BaseStmtOptions reads
    // and writes them through these); 0 for any other attribute.
    SQLULEN getHeaderOption(SQLINTEGER attribute) const;
    void setHeaderOption(SQLINTEGER attribute, SQLULEN value);

    // ---- Server hooks with the framework's defaults ----
    // Sends the text for preparation. The framework has no server: HYC00.
    virtual NxStatus prepareCompile(BaseSqlString* text);
    // Executes the prepared text with the bound parameters; HYC00 here.
    virtual NxStatus executePreparedStmt();
    // SQLDescribeParam's answer; failure.
    virtual NxStatus doDescrParam(uint16_t number, SQLSMALLINT* sqlType, SQLULEN* columnSize,
                                  SQLSMALLINT* decimalDigits, SQLSMALLINT* nullable);
    // Moves to the next result; *noMore = 1 when there is none (default).
    virtual NxStatus moreResults(uint16_t* noMore);
    // Rows affected by the last execution or result; -1 unknown (default).
    virtual NxStatus getServerRowCount(SQLLEN* rows);
    // Hands the server one parameter value (server number); HYC00 here.
    virtual NxStatus bindParam(uint16_t serverNumber, const void* data, SQLLEN length,
                               ParamBindChunkType chunk);
    virtual NxStatus earlyBindParam(uint16_t serverNumber);
    virtual NxStatus unbindParams(uint16_t all);
    virtual NxStatus unbindFlds();
    virtual NxStatus setToPreparedState();
    virtual NxStatus setToAllocatedState(uint16_t dropping);
    // Asks the server to stop the pending asynchronous operation; failure
    // by default. The call stays pending: its next resumption reports how
    // it ended (HY008 when stopped).
    virtual NxStatus cancelAsyncOp();
    // Asks the server to stop what another thread's call is doing.
    virtual void cancelServerOp();
    // Bit 0: the server takes all parameter sets in one execution.
    virtual uint32_t determineParamArray();
    // Whether the server holds the parameters' types from the first
    // execution (a prepared statement), so that later executions must keep
    // them; a driver that sends each execution's types anew answers false.
    virtual bool paramTypesFixedByServer() const;
    // Rows of the current result; failure by default.
    virtual NxStatus getNumRows(SQLULEN* rows);
    // Positioned operations: the framework offers none (HYC00).
    virtual NxStatus deleteRow(SQLULEN row);
    virtual NxStatus insertRow(SQLULEN row);
    virtual NxStatus updateRow(SQLULEN row);

    // Runs `work` (answering a SQLRETURN) inside the call protocol.
    template <typename Work> SQLRETURN runCall(uint16_t functionId, Work&& work) {
        BaseCall call;
        if (standardEntrance(call, functionId) != NX_OK)
            return standardExit(call, SQL_ERROR);
        return standardExit(call, baseProtected(work));
    }

    // What the statement's own execution path shares between its files.
  protected:
    // A numeric SQLGetInfo answer of the connection.
    NxStatus infoNumber(uint16_t item, uint32_t* value) const;
    // The step of the prepare that translates ODBC escape clauses (the
    // connection's expandEscapes); reports whether markers may be present
    // and whether the text became a procedure call with a return value.
    NxStatus expandTextEscapes(BaseSqlString* text, bool* markersPossible, bool* returnValue);
    // The parameter checks before an execution (07001, HY105).
    NxStatus checkParamsBeforeExecute();
    // After an execution without data at execution: return-value and
    // emulated output parameters become NULL, the concurrency is checked.
    NxStatus afterExecution();
    // Frees every parameter's collected pieces.
    void releaseCollectedData();
    // Ends the transaction a parameter array opened after switching
    // autocommit off, committing the sets that succeeded, and switches
    // autocommit back on. Nothing when no array switched it off.
    NxStatus endArrayTransaction();
    // The execution's cleanup when it leaves the data-at-execution states
    // without finishing (SQLExecute, SQLExecDirect, SQLFreeStmt, SQLCancel).
    NxStatus abandonDataAtExec();
    // SQLExecute's prepare-again step from savedText.
    NxStatus reprepareFromSavedText();
    // The steps of one parameter of one set inside execute.
    NxStatus executeParameter(uint16_t number, uint16_t* needData);
    // Remembers or compares the parameter's types (the type-change check).
    NxStatus checkTypesUnchanged(uint16_t number);
    // The byte ceiling of SQLPutData for a parameter.
    uint64_t pieceLimit(const BaseIPDRecord* ipdRecord) const;

    // The application's buffers of a parameter for the parameter set being
    // processed (bind offset and bind type applied).
    struct ParamBuffers {
        void* data = nullptr;
        SQLLEN* octetLength = nullptr;
        SQLLEN* indicator = nullptr;
        SQLLEN bufferLength = 0;
        SQLSMALLINT cType = SQL_C_DEFAULT;
    };
    ParamBuffers paramBuffers(uint16_t number) const;
    // The value length of the current set: SQL_NULL_DATA from the
    // indicator, else the octet length, else SQL_NTS.
    static SQLLEN valueLength(const ParamBuffers& buffers);

    // What execution keeps per parameter (from 1) beside its records.
    struct ParamState {
        bool typesRemembered;
        SQLSMALLINT parameterType;
        SQLSMALLINT sqlType;
        SQLULEN columnSize;
        SQLSMALLINT decimalDigits;
        uint64_t pieceBufferSize; // SQLPutData's limit for a long value
    };
    // The state of parameter n (1-based), grown on demand; null when memory
    // runs out (recorded).
    ParamState* paramState(uint16_t number);

    bool arrayAutocommitOff_ = false; // execute switched autocommit off for an array
    ParamState* paramStates_ = nullptr; // owned (ramAlloc), paramStateCount_ entries
    uint16_t paramStateCount_ = 0;
    // Where textualBindParam continues in preparedText.
    uint32_t literalReadPos_ = 0;
  public:

    NxStatus standardEntrance(BaseCall& call, uint16_t functionId);
    SQLRETURN standardExit(BaseCall& call, SQLRETURN rc);

    // Sets the cancel-requested flag under the cancel lock (SQLCancel from
    // any thread); the running call sees it at its exit step.
    void requestCancel();

    // ---- Descriptors, result description and value conversion ----
    // (framework/basestatementdesc.cpp, basestatementdescribe.cpp,
    // basestatementconvert.cpp)

    // The statement's own descriptors, created by initDescriptors and
    // destroyed with the statement.
    BaseAXD* implicitArd = nullptr; // owned
    BaseAXD* implicitApd = nullptr; // owned
    BaseIRD* ird = nullptr;         // owned
    BaseIPD* ipd = nullptr;         // owned
    BaseCofC* cofc = nullptr;       // owned; only while a positioned statement is emulated
    // The current application descriptors: the implicit ones or user
    // descriptors of the connection (not owned).
    BaseAXD* ard = nullptr;
    BaseAXD* apd = nullptr;

    // Columns of the described result, the driver's hidden ORDER BY columns
    // included (they come last and the application never sees them).
    uint16_t resultColumns = 0;
    uint16_t hiddenColumns = 0;
    bool resultDescribed = false; // calcNumResultCols has described the current result
    // The bindings must be validated against the IRD before the next fetch
    // uses them (a new ARD, a new result).
    bool bindingsChanged = true;

    // Piecewise reading of one column by SQLGetData: the column, its C type,
    // the bytes of the value already delivered, and whether it is exhausted
    // (the next call answers SQL_NO_DATA).
    uint16_t lastGetDataColumn = 0;
    SQLSMALLINT lastGetDataType = 0;
    SQLLEN getDataOffset = 0;
    bool getDataExhausted = false;
    // A long value read into SQL_C_WCHAR pieces: its UTF-16 form, made at
    // the first piece; getDataOffset then counts its units.
    NxWideString getDataWide;

    // Descriptor hooks: the server driver creates its own subclasses.
    virtual NxStatus allocIRD(BaseIRD** out);
    virtual NxStatus allocIPD(BaseIPD** out);
    virtual NxStatus allocCofC(BaseCofC** out);
    // Creates implicit ARD and APD, then IRD and IPD through the hooks;
    // called by initialize (the hooks are virtual, so not by the constructor).
    NxStatus initDescriptors();
    // Called by the destructor: leaves every user descriptor's validated
    // list and destroys the statement's own descriptors.
    void releaseDescriptors();

    // SQL_ATTR_APP_ROW_DESC / SQL_ATTR_APP_PARAM_DESC: a user descriptor of
    // this connection, the statement's own implicit one, or null (the
    // implicit one back). Another automatic descriptor is HY017, a
    // descriptor of another connection or kind HY024.
    NxStatus setAppRowDesc(BaseDescriptor* descriptor);
    NxStatus setAppParamDesc(BaseDescriptor* descriptor);
    // A user descriptor is being destroyed: the implicit one comes back.
    void descriptorFreed(const BaseAXD* descriptor);
    // Every describe of a new result calls this: the ARD no longer counts
    // as validated for this statement and the bindings are re-checked.
    void newResultDescribed();
    // Drops the described result (columns and IRD records); the bindings
    // are checked again against the next one.
    void deleteResultDescription();

    // The IRD record of a column (1-based; 0 the bookmark), or null.
    BaseIRDRecord* irdRecord(uint16_t column) const;

    // Server hook: describes the current result into the IRD, sets
    // resultColumns and marks resultDescribed. Answering NX_OK with
    // AsyncPending set, or without marking, means the work is still running
    // asynchronously (the next call polls it again). The
    // framework's describes a positioned statement as having no columns.
    virtual NxStatus calcNumResultCols();
    // Describes the current result once; *visible (may be null) receives
    // the columns the application sees. *pending is set (may be null) when
    // the describe still runs asynchronously.
    NxStatus ensureDescribed(uint16_t* visible, bool* pending = nullptr);
    // The precisions and scales of the fixed-size types, after a describe.
    void fillDefaultPrecisions();
    // Answers SQLColAttribute and IRD fields the framework does not know;
    // the framework's posts HY091.
    virtual NxStatus nonStdColAttributes(uint16_t column, SQLUSMALLINT field, BaseOutString* out,
                                         SQLLEN* numeric);

    virtual SQLRETURN SQLNumResultCols(SQLSMALLINT* count);
    virtual SQLRETURN SQLDescribeCol(SQLUSMALLINT column, SQLCHAR* name, SQLSMALLINT bufferLength,
                                     SQLSMALLINT* nameLength, SQLSMALLINT* dataType, SQLULEN* columnSize,
                                     SQLSMALLINT* decimalDigits, SQLSMALLINT* nullable);
    virtual SQLRETURN SQLColAttribute(SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER characterAttribute,
                                      SQLSMALLINT bufferLength, SQLSMALLINT* stringLength,
                                      SQLLEN* numericAttribute);

    // Fetch conversion of one value of `column` (IRD record) into `out`;
    // every diagnostic it posts gets " Error in column n." appended.
    NxStatus convertInternalToC(uint16_t column, SQLSMALLINT cType, BaseOutString* out, const void* data,
                                int64_t length, uint16_t sourceType);
    // One value of a bound column into the ARD's buffers of rowset row
    // `row` (bind offset and bind type applied); length -1 is NULL. A column
    // without a data pointer is not bound: nothing happens.
    NxStatus convertBoundColumn(uint16_t column, uint32_t row, const void* data, int64_t length,
                                uint16_t sourceType);
    // An output parameter value into the APD's buffers of parameter-set row
    // `row`; length -1 is NULL. Nothing happens without a data pointer.
    NxStatus convertInternalToC(uint16_t parameter, const void* data, int64_t length, uint16_t sourceType,
                                uint32_t row = 0);
    // A long value read in pieces by SQLGetData: character and binary
    // targets from getDataOffset on, which then moves by what was delivered;
    // the column is marked exhausted after its last piece, a NULL (length
    // -1) or any other target. Answers SQL_NO_DATA through *noData when the
    // column was exhausted before the call.
    NxStatus convertInternalToCHuge(uint16_t column, SQLSMALLINT cType, BaseOutString* out, const void* data,
                                    int64_t length, uint16_t sourceType, bool* noData = nullptr);
    // The parameter-side engine with the record's facts given.
    NxStatus convertCToInternal(SQLSMALLINT cType, SQLULEN lengthOrPrecision, SQLSMALLINT scale, bool isUnsigned,
                                const void* source, int64_t sourceLength, SQLSMALLINT sqlType,
                                uint16_t targetType, void* target, int64_t* outLength, int64_t limit);
    // An input parameter: SQL type and sizes from the IPD record, the C type
    // from its getCType; diagnostics get " Error in parameter n.".
    NxStatus convertCToInternal(uint16_t parameter, const void* source, int64_t sourceLength,
                                uint16_t targetType, void* target, int64_t* outLength, int64_t limit);
    // A value the application gave for a result column (positioned update,
    // bulk operations) into the column's natural internal type, reported
    // through *targetType.
    NxStatus convertCToInternal(uint16_t column, SQLSMALLINT cType, const void* source, int64_t sourceLength,
                                void* target, uint16_t* targetType, int64_t* outLength, int64_t limit);
    // ---- end of descriptors ----

    // ---- Fetching (basestmtfetch.cpp, basestmtgetdata.cpp, basestmtcursorname.cpp) ----

    // Rows of the rowset the last fetch asked for, the highest bound column
    // (0: none) and whether the server reported the end of the result.
    uint32_t rowsetRows = 0;
    uint16_t boundCount = 0;
    bool endOfResult = false;

    virtual SQLRETURN SQLBindCol(SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER data, SQLLEN bufferLength,
                                 SQLLEN* lengthOrIndicator);
    virtual SQLRETURN SQLFetch();
    virtual SQLRETURN SQLFetchScroll(SQLSMALLINT orientation, SQLLEN offset);
    virtual SQLRETURN SQLExtendedFetch(SQLUSMALLINT orientation, SQLLEN offset, SQLULEN* rowCountPtr,
                                       SQLUSMALLINT* rowStatusArray);
    virtual SQLRETURN SQLGetData(SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER data, SQLLEN bufferLength,
                                 SQLLEN* lengthOrIndicator);
    virtual SQLRETURN SQLSetCursorName(SQLCHAR* name, SQLSMALLINT length);
    virtual SQLRETURN SQLGetCursorName(SQLCHAR* name, SQLSMALLINT bufferLength, SQLSMALLINT* nameLength);

    // Server hook: makes the next row of the current result current;
    // *noData = 1 at its end. The framework's has no rows.
    virtual NxStatus fetchRow(uint16_t* noData);
    // Server hook: the value of `column` in the current row in an internal
    // type (*sourceType, an InternalType): *length -1 is NULL. The pointer
    // stays valid until the next fetch or the next columnValue call.
    virtual NxStatus columnValue(uint16_t column, const void** data, int64_t* length, uint16_t* sourceType);
    // Server hooks for long values that SQLGetData reads in pieces
    // (basestmtlongdata.cpp): whether `column` of the current row is read
    // so; its next bytes, at most `room` into `into` (*ended once none are
    // left); and the bytes of the whole value (-1 NULL). The framework's
    // reads nothing in pieces.
    virtual bool readsInPieces(uint16_t column);
    virtual NxStatus readColumnPiece(uint16_t column, void* into, int64_t room, int64_t* got, bool* ended);
    virtual NxStatus columnTotalLength(uint16_t column, int64_t* total);
    // SQLGetData's delivery of a column read in pieces.
    NxStatus getDataInPieces(uint16_t column, SQLSMALLINT cType, BaseOutString* out, bool* noData);

    // The checks every fetch makes first (24000, 07006, 07009).
    NxStatus fetchPreamble();
    // The common fetch: caller 1 SQLFetch, 2 SQLFetchScroll, 3
    // SQLExtendedFetch; SQL_NO_DATA, SQL_ERROR or SQL_SUCCESS.
    SQLRETURN fetchScroll(SQLSMALLINT orientation, SQLLEN offset, SQLULEN rowsetSize, int caller,
                          SQLULEN* rowsFetched, SQLUSMALLINT* rowStatusArray);
    // Fills the bound buffers of rowset row `row` from the current row.
    NxStatus fillRow(uint32_t row);
    // Gives a statement with a result and no cursor name a generated one.
    NxStatus makeCursorName();
    // ---- end of fetching ----
    // ---- Catalog results (basestmtcatalog.cpp, basecatalog*.cpp) ----

    // The result of the running or last catalog function (prepareKind 3),
    // with the results it displaced chained through its `previous`. Owned.
    BaseCatalogInfo* catalogResult = nullptr;

    // Makes `info` current over the present catalog result, which keeps its
    // IRD and column count to get them back at the pop (a fresh IRD comes
    // from allocIRD). Takes ownership of info, also on failure.
    NxStatus pushCatalogResult(BaseCatalogInfo* info);
    // Destroys the current catalog result and restores what it displaced.
    void popCatalogResult();
    // Destroys every catalog result (a reset).
    void deleteCatalogResults();
    // Describes the result columns of `shape` on the IRD. With the
    // connection's UseLongQualifiers the catalog column (`qualifierIndex`,
    // 0-based; negative: none) is 255 wide, and so is column 5 of
    // SQLForeignKeys and SQLStatistics.
    NxStatus describeCatalogColumns(const BaseCatalogShape& shape, int qualifierIndex);
    // The data source's identifier case, quote and search-pattern escape.
    NxStatus readCatalogNaming(BaseCatalogNaming* naming) const;
    // Normalises one string argument of a catalog function: the identifier
    // the server is asked about and, when `pattern` is given, the pattern
    // the rows are filtered by (both null: no restriction). `infoType` is
    // the SQLGetInfo item of the driver's longest name of this kind;
    // keepEscapes leaves the pattern escapes in the identifier.
    NxStatus prepareCatalogArgument(const SQLCHAR* argument, SQLSMALLINT length, uint16_t infoType,
                                    BaseCatalogName* identifier, BaseCatalogName* pattern,
                                    bool keepEscapes = false);
    // Reads column `serverColumn` of the server's current row into column
    // `column` of `row`, by that column's catalog type; NULL leaves the
    // value as it was.
    NxStatus readServerColumn(uint16_t serverColumn, BaseCatalogRow* row, uint16_t column);
    // Reads the server's rows of the current catalog result to their end,
    // releases the server's result and sorts the rows. With AsyncPending
    // set on return the call resumes here.
    NxStatus collectCatalogRows();
    // SQLGetData of a catalog statement: the current row's column, NULL for
    // the catalog columns that WorkArounds blank out.
    NxStatus getCatalogData(uint16_t column, SQLSMALLINT cType, BaseOutString* out);
    // Whether the fetch functions and SQLGetData read a collected catalog
    // result rather than the server's rows (basestmtcatalogfetch.cpp).
    bool servesCatalogResult() const;
    // The fetch step over the collected rows: the next row becomes current.
    NxStatus catalogFetchRow(uint16_t* noData);
    // Column `column` of the current catalog row in internal form, as
    // columnValue gives a server row's (the WorkArounds blanks applied).
    NxStatus catalogColumnValue(uint16_t column, const void** data, int64_t* length, uint16_t* sourceType);

    // The row loop reads the server's rows through fetchRow and columnValue
    // (declared with fetching above).

    // The catalog functions (basestmtcatalogfns.cpp, basestmtcolumns.cpp,
    // basestmtspecial.cpp, basestmttypeinfo.cpp). Each ODBC method runs its
    // internal method, which a server driver may override; failure resets
    // the statement.
    virtual SQLRETURN SQLTables(SQLCHAR* catalog, SQLSMALLINT catalogLength, SQLCHAR* schema,
                                SQLSMALLINT schemaLength, SQLCHAR* table, SQLSMALLINT tableLength,
                                SQLCHAR* types, SQLSMALLINT typesLength);
    virtual SQLRETURN SQLColumns(SQLCHAR* catalog, SQLSMALLINT catalogLength, SQLCHAR* schema,
                                 SQLSMALLINT schemaLength, SQLCHAR* table, SQLSMALLINT tableLength,
                                 SQLCHAR* column, SQLSMALLINT columnLength);
    virtual SQLRETURN SQLStatistics(SQLCHAR* catalog, SQLSMALLINT catalogLength, SQLCHAR* schema,
                                    SQLSMALLINT schemaLength, SQLCHAR* table, SQLSMALLINT tableLength,
                                    SQLUSMALLINT unique, SQLUSMALLINT reserved);
    virtual SQLRETURN SQLSpecialColumns(SQLUSMALLINT identifierType, SQLCHAR* catalog, SQLSMALLINT catalogLength,
                                        SQLCHAR* schema, SQLSMALLINT schemaLength, SQLCHAR* table,
                                        SQLSMALLINT tableLength, SQLUSMALLINT scope, SQLUSMALLINT nullable);
    virtual SQLRETURN SQLPrimaryKeys(SQLCHAR* catalog, SQLSMALLINT catalogLength, SQLCHAR* schema,
                                     SQLSMALLINT schemaLength, SQLCHAR* table, SQLSMALLINT tableLength);
    virtual SQLRETURN SQLForeignKeys(SQLCHAR* pkCatalog, SQLSMALLINT pkCatalogLength, SQLCHAR* pkSchema,
                                     SQLSMALLINT pkSchemaLength, SQLCHAR* pkTable, SQLSMALLINT pkTableLength,
                                     SQLCHAR* fkCatalog, SQLSMALLINT fkCatalogLength, SQLCHAR* fkSchema,
                                     SQLSMALLINT fkSchemaLength, SQLCHAR* fkTable, SQLSMALLINT fkTableLength);
    virtual SQLRETURN SQLProcedures(SQLCHAR* catalog, SQLSMALLINT catalogLength, SQLCHAR* schema,
                                    SQLSMALLINT schemaLength, SQLCHAR* procedure, SQLSMALLINT procedureLength);
    virtual SQLRETURN SQLProcedureColumns(SQLCHAR* catalog, SQLSMALLINT catalogLength, SQLCHAR* schema,
                                          SQLSMALLINT schemaLength, SQLCHAR* procedure,
                                          SQLSMALLINT procedureLength, SQLCHAR* column, SQLSMALLINT columnLength);
    virtual SQLRETURN SQLTablePrivileges(SQLCHAR* catalog, SQLSMALLINT catalogLength, SQLCHAR* schema,
                                         SQLSMALLINT schemaLength, SQLCHAR* table, SQLSMALLINT tableLength);
    virtual SQLRETURN SQLColumnPrivileges(SQLCHAR* catalog, SQLSMALLINT catalogLength, SQLCHAR* schema,
                                          SQLSMALLINT schemaLength, SQLCHAR* table, SQLSMALLINT tableLength,
                                          SQLCHAR* column, SQLSMALLINT columnLength);
    virtual SQLRETURN SQLGetTypeInfo(SQLSMALLINT dataType);

    // The internal methods; `nested` marks a call one catalog function makes
    // for another (its result is pushed over the caller's).
    virtual NxStatus SQLTablesInternal(SQLCHAR* catalog, SQLSMALLINT catalogLength, SQLCHAR* schema,
                                       SQLSMALLINT schemaLength, SQLCHAR* table, SQLSMALLINT tableLength,
                                       SQLCHAR* types, SQLSMALLINT typesLength, uint16_t nested);
    virtual NxStatus SQLColumnsInternal(SQLCHAR* catalog, SQLSMALLINT catalogLength, SQLCHAR* schema,
                                        SQLSMALLINT schemaLength, SQLCHAR* table, SQLSMALLINT tableLength,
                                        SQLCHAR* column, SQLSMALLINT columnLength);
    virtual NxStatus SQLStatisticsInternal(SQLCHAR* catalog, SQLSMALLINT catalogLength, SQLCHAR* schema,
                                           SQLSMALLINT schemaLength, SQLCHAR* table, SQLSMALLINT tableLength,
                                           SQLUSMALLINT unique, SQLUSMALLINT reserved, uint16_t nested);
    virtual NxStatus SQLSpecialColumnsInternal(SQLUSMALLINT identifierType, SQLCHAR* catalog,
                                               SQLSMALLINT catalogLength, SQLCHAR* schema, SQLSMALLINT schemaLength,
                                               SQLCHAR* table, SQLSMALLINT tableLength, SQLUSMALLINT scope,
                                               SQLUSMALLINT nullable);
    virtual NxStatus SQLPrimaryKeysInternal(SQLCHAR* catalog, SQLSMALLINT catalogLength, SQLCHAR* schema,
                                            SQLSMALLINT schemaLength, SQLCHAR* table, SQLSMALLINT tableLength);
    virtual NxStatus SQLForeignKeysInternal(SQLCHAR* pkCatalog, SQLSMALLINT pkCatalogLength, SQLCHAR* pkSchema,
                                            SQLSMALLINT pkSchemaLength, SQLCHAR* pkTable, SQLSMALLINT pkTableLength,
                                            SQLCHAR* fkCatalog, SQLSMALLINT fkCatalogLength, SQLCHAR* fkSchema,
                                            SQLSMALLINT fkSchemaLength, SQLCHAR* fkTable, SQLSMALLINT fkTableLength);
    virtual NxStatus SQLProceduresInternal(SQLCHAR* catalog, SQLSMALLINT catalogLength, SQLCHAR* schema,
                                           SQLSMALLINT schemaLength, SQLCHAR* procedure, SQLSMALLINT procedureLength);
    virtual NxStatus SQLProcedureColumnsInternal(SQLCHAR* catalog, SQLSMALLINT catalogLength, SQLCHAR* schema,
                                                 SQLSMALLINT schemaLength, SQLCHAR* procedure,
                                                 SQLSMALLINT procedureLength, SQLCHAR* column,
                                                 SQLSMALLINT columnLength);
    virtual NxStatus SQLTablePrivilegesInternal(SQLCHAR* catalog, SQLSMALLINT catalogLength, SQLCHAR* schema,
                                                SQLSMALLINT schemaLength, SQLCHAR* table, SQLSMALLINT tableLength);
    virtual NxStatus SQLColumnPrivilegesInternal(SQLCHAR* catalog, SQLSMALLINT catalogLength, SQLCHAR* schema,
                                                 SQLSMALLINT schemaLength, SQLCHAR* table, SQLSMALLINT tableLength,
                                                 SQLCHAR* column, SQLSMALLINT columnLength);
    virtual NxStatus SQLGetTypeInfoInternal(SQLSMALLINT dataType);

    // Server hooks: run the server's catalog query for the current catalog
    // result, reading its normalised arguments; the rows are then read with
    // fetchRow and columnValue. The framework has no server: they fail,
    // except executeSpecial, which reports that there is no result
    // (*noResult = 1) so that the answer is derived from the indexes.
    virtual NxStatus executeTables(BaseInString* tableTypes);
    virtual NxStatus executeColumns();
    virtual NxStatus executeStatistics(uint16_t nested);
    virtual NxStatus executeSpecial(uint16_t* noResult);
    virtual NxStatus executePrimary();
    virtual NxStatus executeForeign();
    virtual NxStatus executeProcedures();
    virtual NxStatus executeProcCols();
    virtual NxStatus executeTablePriv();
    virtual NxStatus executeColPriv();
    virtual NxStatus getTypeInfo(SQLSMALLINT dataType);

    // After a catalog hook: the statement has a result (state 6).
    void finishCatalogExecution();
    // SQLColumns without an answer from the server: the tables SQLTables
    // finds for the same names, each described by a query on it.
    NxStatus describeTablesOf(BaseColumnsInfo* info, SQLCHAR* catalog, SQLSMALLINT catalogLength, SQLCHAR* schema,
                              SQLSMALLINT schemaLength, SQLCHAR* table, SQLSMALLINT tableLength);
    // One table's columns from the description of "SELECT * FROM" it; a
    // table that cannot be described keeps no columns and posts nothing.
    NxStatus describeTable(PerTableInfo* table, const BaseInfoValue& separator, uint32_t location);
    // SQLSpecialColumns without an answer from the server: the key of the
    // first unique index whose every column is described (and, unless
    // NULLs are wanted, not nullable).
    NxStatus deriveRowIdentifier(BaseSpecialColumnsInfo* info, SQLCHAR* catalog, SQLSMALLINT catalogLength,
                                 SQLCHAR* schema, SQLSMALLINT schemaLength, SQLCHAR* table, SQLSMALLINT tableLength);
    // ---- end of catalog results ----

    // ---- Positioned operations (basestmtcurrentof*.cpp, basestmtsetpos*.cpp) ----

    enum : uint32_t { CurrentOfEmulation = 0x1 }; // stmtFlags: WHERE CURRENT OF emulated
    // The cursor an emulated positioned statement acts on, by name (looked
    // up again at each execution, so a freed cursor is never followed), the
    // text before the rewrite with only the statement's own markers
    // (owned), and how many key values follow the own parameters.
    NxString currentOfName;
    BaseSqlString* currentOfSource = nullptr;
    uint16_t keyParamCount = 0;
    bool currentOfCompiled = false;
    // The statement SQLSetPos and SQLBulkOperations run their UPDATE,
    // DELETE and INSERT on (owned; a statement of the same connection).
    BaseStatement* child = nullptr;
    // Rows the last SQLSetPos or SQLBulkOperations changed, for SQLRowCount
    // on a statement with a result; -1 none since the execution.
    SQLLEN positionedRows = -1;

    virtual SQLRETURN SQLSetPos(SQLSETPOSIROW row, SQLUSMALLINT operation, SQLUSMALLINT lockType);
    virtual SQLRETURN SQLBulkOperations(SQLSMALLINT operation);
    // Server hook for SQLSetPos: 0 done, 1 failed, 2 not handled (the
    // framework's: it does the work itself).
    virtual uint16_t setPosition(SQLSETPOSIROW row, SQLUSMALLINT operation, SQLUSMALLINT lockType);

    // The prepare step of a text with WHERE CURRENT OF: finds the cursor
    // (34000 6036, 6037), rewrites the clause into a search condition on the
    // cursor's key columns (34000 6039 without any) and marks the statement
    // emulated.
    NxStatus prepareCurrentOf(BaseSqlString* text);
    // At each execution: reads the cursor's current key values and rebuilds
    // and compiles the text when a key changed between NULL and a value.
    NxStatus executeCurrentOf();
    // Binds the key values behind the statement's own parameters.
    NxStatus bindCurrentOfKeys();
    // Drops the emulation's key descriptor and source text.
    void releaseCurrentOf();
    // The cursor name a native positioned statement sends (the server's).
    virtual const NxString& getDriverCursorName() const { return cursorName; }
    // Key parameter `index` (from 1): the index-th key with a value.
    BaseIPDRecord* keyParam(uint16_t index) const;
    // The emulated text: the source with its clause replaced by the
    // condition on the keys' current values (IS NULL for a NULL).
    NxStatus buildCurrentOfText();
    char currentOfQuote = 0; // the identifier quote of the key names; 0 none
    // Parameters the server is sent: the own ones and the bound key values.
    uint16_t serverParamCount() const { return static_cast<uint16_t>(getNumParams() + keyParamCount); }
    // SQLSetPos / SQLBulkOperations work: the statement for `operation`
    // on the child, executed for `row` of the rowset (0: every row).
    NxStatus positionedOperation(SQLSETPOSIROW row, SQLUSMALLINT operation);
    // ---- end of positioned operations ----
};

#endif
