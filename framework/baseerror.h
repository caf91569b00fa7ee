// Diagnostics: the framework's records (BaseError), a handle's diagnostics
// list (BaseErrorList) with the ODBC diagnostic functions, and the add
// functions through which any code reports into the thread's current list.
//
// While a call runs, the handle's list is the thread's current error list
// (framework/basehandle.h), so code at any depth reports a problem with, for
// example, `addOdbcError(SQLSTATE_24000)` or `addOdbcError(60, 6008) << col`.
#ifndef KES_FRAMEWORK_BASEERROR_H
#define KES_FRAMEWORK_BASEERROR_H

#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "framework/basemessages.h"
#include "framework/basesqlstate.h"
#include "support/nxerror.h"

class BaseConnection;

class VRN_EXPORT BaseError : public NxError {
  public:
    // errorFlags beside NxError's: the text came from the server driver's
    // messages, so it carries no server bracket.
    enum : uint32_t { DRIVER_TEXT = 0x20 };

    int32_t rowNumber = -1;    // 1-based row of a row-wise operation; -1 none
    int32_t columnNumber = -1; // -1 none

    // `number` is the message number (0 when the caller gave the text),
    // `sqlStateNumber` the SQLSTATE table entry (0 none).
    BaseError(uint16_t number, const char* text, ErrorType type, uint16_t sqlStateNumber,
              int32_t nativeError);
    explicit BaseError(ErrSpecialError which);

    // Row number first, then the rank of the SQLSTATE (basesqlstate.h): a
    // strict weak order, so sorting it is well defined.
    int16_t compare(const NxObject* other) const override;

    // The record's SQLSTATE: its text when set, else its table entry, else
    // "HY001" for a memory record and "HY000" otherwise.
    const char* getSqlState() const;
};

// The SQLSTATE of any record of a list (the shared records included).
VRN_EXPORT const char* baseSqlStateOf(const NxError& record);

class VRN_EXPORT BaseErrorList : public NxErrorList {
  public:
    enum : uint32_t { SORTED = 4 }; // listFlags beside NxErrorList's

    BaseConnection* connection; // owning connection; null for an environment
    char dynamicFunction[52] = {};
    int32_t dynamicFunctionCode = 0;
    SQLLEN cursorRowCount = 0;
    SQLLEN rowCount = 0;
    const int32_t* rowNumberSource = nullptr;    // zero-based index of the current row
    const int32_t* columnNumberSource = nullptr; // the current column number
    const char* listName = nullptr;              // prefix name when there is no connection
    uint16_t sqlErrorCursor = 1;                 // record the next SQLError returns
    uint16_t currentFunctionId = 0;              // SQL_API_* of the call that filled the list

    explicit BaseErrorList(BaseConnection* owner = nullptr);
    ~BaseErrorList() override;

    NxError& getMemoryError() override;
    NxError& getDummyError() override;
    NxError* allocError(uint16_t number, const char* text, ErrorType type, uint16_t stateCode,
                        int32_t nativeError) override;

    // Records as the application counts them: the memory record, when one
    // is pending, is record 1 and the array's records follow.
    uint32_t recordCount() const;
    // Record n (1-based), or null when n is out of range.
    NxError* getErrorAtPos(int32_t n) const;

    // Deletes the records and clears the memory error (a new call starts).
    void deleteRecords();
    // Orders the records by BaseError::compare, keeping the arrival order of
    // equal records.
    void resort();

    // The full message of a record: prefix, server bracket and text.
    NxStatus composeMessage(const NxError& record, NxString* out) const;

    // The ODBC diagnostic functions on this list. With odbc2 set the
    // SQLSTATE is given in its ODBC 2 form.
    SQLRETURN SQLGetDiagRec(SQLSMALLINT recNumber, SQLCHAR* sqlState, SQLINTEGER* nativeError,
                            SQLCHAR* messageText, SQLSMALLINT bufferLength, SQLSMALLINT* textLength,
                            bool odbc2 = false) const;
    SQLRETURN SQLGetDiagField(SQLSMALLINT recNumber, SQLSMALLINT diagIdentifier,
                              SQLPOINTER diagInfo, SQLSMALLINT bufferLength,
                              SQLSMALLINT* stringLength, bool odbc2 = false) const;

    // Rewrites an ODBC 3 SQLSTATE into its ODBC 2 form for the function that
    // filled this list.
    void translate3SQLStateTo2SQLState(char (&sqlState)[6]) const;

    // Shows all records in a warning message box and empties the list.
    void displayErrorWin(void* window);

    // The header of a statement's list after SQLExecute / SQLExecDirect.
    void setDynamicFunction(int verb, int objectKind, bool positioned, bool procedureCall);
    void clearDynamicFunction();

  private:
    bool odbc2Environment() const;
};

// The add functions. Each adds to the thread's current list and answers the
// record so that parameters can follow with <<; when memory runs out they
// answer the placeholder record, on which << does nothing.
VRN_EXPORT NxError& addOdbcError(uint16_t sqlState);
VRN_EXPORT NxError& addOdbcError(uint16_t sqlState, uint16_t message);
VRN_EXPORT NxError& addOdbcWarning(uint16_t sqlState);
VRN_EXPORT NxError& addOdbcWarning(uint16_t sqlState, uint16_t message);
VRN_EXPORT NxError& addNativeError(uint16_t sqlState, int32_t nativeError, const char* text);
VRN_EXPORT NxError& addNativeWarning(uint16_t sqlState, int32_t nativeError, const char* text);
VRN_EXPORT NxError& addNativeResourceError(uint16_t message);
VRN_EXPORT NxError& addNativeResourceError(uint16_t sqlState, uint16_t message);
VRN_EXPORT NxError& addNativeResourceWarning(uint16_t message);
VRN_EXPORT NxError& addNativeResourceWarning(uint16_t sqlState, uint16_t message);
VRN_EXPORT NxError& addMessageError(uint16_t message);

// Appends framework text `message` to the current list's last record / to
// the record at position (0-based in the array).
VRN_EXPORT NxError& appendMessageToLastError(uint16_t message);
VRN_EXPORT NxError& appendMessageToErrorAt(uint16_t message, uint32_t position);
// Gives the current list's last record the SQLSTATE of entry `sqlState`.
VRN_EXPORT void resetLastErrorSqlState(uint16_t sqlState);

#endif
