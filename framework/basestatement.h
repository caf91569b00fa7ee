// The statement handle's members and operations that the call protocol
// reads: the cancel flag and its lock, the statement lock, the state, the
// row count and what the statement text said (verb, object kind, positioned,
// procedure call).
#ifndef KES_FRAMEWORK_BASESTATEMENT_H
#define KES_FRAMEWORK_BASESTATEMENT_H

#include <atomic>

#include "framework/basehandle.h"
#include "framework/basestring.h"
#include "support/nxlist.h"
#include "support/nxstring.h"

class BaseConnection;
class BaseDescriptor;
class BaseAXD;
class BaseIRD;
class BaseIPD;
class BaseCofC;
class BaseIRDRecord;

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

    int32_t state = 0; // statement state (0 allocated ... 6 cursor open)
    SQLULEN cursorType = SQL_CURSOR_FORWARD_ONLY;
    SQLLEN rowCount = 0;     // of the last operation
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

    // The cancel work that an ODBC 2 cancel during a call asks for: releases
    // pending data-at-execution buffers and closes the cursor. The framework
    // has nothing pending to release here and succeeds.
    virtual NxStatus cancelDataAtExec();
    // A hook for drivers; the framework's succeeds.
    virtual NxStatus initialize();

    NxStatus standardEntrance(BaseCall& call, uint16_t functionId);
    SQLRETURN standardExit(BaseCall& call, SQLRETURN rc);

    // Sets the cancel-requested flag under the cancel lock (SQLCancel from
    // any thread); the running call sees it at its exit step.
    void requestCancel();

    // SQL_CLOSE, SQL_UNBIND and SQL_RESET_PARAMS release what the statement
    // holds; SQL_DROP destroys the statement (this object is gone when it
    // returns).
    virtual SQLRETURN SQLFreeStmt(SQLUSMALLINT option);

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
    // resultColumns and marks resultDescribed. Answering NX_OK without
    // marking means the work is still running asynchronously. The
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
    // `row` (bind offset and bind type applied); length -1 is NULL.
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
};

#endif
