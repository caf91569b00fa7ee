// SQLGetData: one column of the current row into the application's buffer,
// a long value in pieces over several calls, after the order rules that
// SQL_GETDATA_EXTENSIONS states for the driver.
#include "framework/baseconnection.h"
#include "framework/basedescriptor.h"
#include "framework/baseenv.h"
#include "framework/basestatement.h"
#include "framework/basevalueconvert.h"

namespace {

// Reads one column of the row that the last fetch left current. SQLGetData first checks statement,
// cursor, column, row status and arguments, then takes one of two ways: getDataInPieces for a
// column that is read in pieces, or the whole value from columnValue or the catalog rows, passed
// to convertInternalToCHuge. Progress through a column lives in the statement (lastGetDataColumn,
// getDataOffset, getDataExhausted), and each fetch that passes its first checks resets it.
constexpr uint16_t SQLSTATE_07009 = 19;
constexpr uint16_t SQLSTATE_HY003 = 62;
constexpr uint16_t SQLSTATE_HY109 = 99;

// The ODBC 2 date and time codes 9 to 11 are missing here, so they must be mapped before this
// test.
bool isValidGetDataType(SQLSMALLINT cType) {
    switch (cType) {
    case SQL_C_CHAR: case SQL_C_WCHAR: case SQL_C_BINARY: case SQL_C_DEFAULT: case SQL_C_NUMERIC:
    case SQL_C_BIT: case SQL_C_TINYINT: case SQL_C_STINYINT: case SQL_C_UTINYINT:
    case SQL_C_SHORT: case SQL_C_SSHORT: case SQL_C_USHORT:
    case SQL_C_LONG: case SQL_C_SLONG: case SQL_C_ULONG:
    case SQL_C_SBIGINT: case SQL_C_UBIGINT: case SQL_C_FLOAT: case SQL_C_DOUBLE:
    case SQL_C_TYPE_DATE: case SQL_C_TYPE_TIME: case SQL_C_TYPE_TIMESTAMP:
        return true;
    default:
        return cType >= SQL_C_INTERVAL_YEAR && cType <= SQL_C_INTERVAL_MINUTE_TO_SECOND;
    }
}

} // namespace

SQLRETURN BaseStatement::SQLGetData(SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER data, SQLLEN bufferLength,
                                    SQLLEN* lengthOrIndicator) {
    return runCall(SQL_API_SQLGETDATA, [&]() -> SQLRETURN {
        if (state < StateExecuted) {
            addOdbcError(SQLSTATE_HY010);
            return SQL_ERROR;
        }
        // A forward-only cursor reads values of its single current row only.
        if (state != StateCursorOpen || position <= 0 || rowsetRows > 1) {
            addOdbcError(SQLSTATE_24000);
            return SQL_ERROR;
        }
        uint16_t visible = static_cast<uint16_t>(resultColumns - hiddenColumns);
        if (column == 0 || column > visible) {
            addOdbcError(SQLSTATE_07009);
            return SQL_ERROR;
        }
        uint32_t extensions = 0;
        if (infoNumber(SQL_GETDATA_EXTENSIONS, &extensions) != NX_OK)
            return SQL_ERROR;
        const BaseRecord* bound = ard->record(column);
        bool isBound = bound && bound->dataPtr && column <= boundCount;
        // Reading a bound column takes both extension bits; one alone still gives 07009.
        if (isBound && !((extensions & SQL_GD_ANY_COLUMN) && (extensions & SQL_GD_BOUND))) {
            addOdbcError(SQLSTATE_07009);
            return SQL_ERROR;
        }
        // The same column may be asked for again, which is how a long value continues. With
        // lastGetDataColumn at 3, column 3 passes and column 2 needs SQL_GD_ANY_ORDER.
        if (column < lastGetDataColumn && !(extensions & SQL_GD_ANY_ORDER)) {
            addOdbcError(SQLSTATE_07009);
            return SQL_ERROR;
        }
        // A fetch whose single row failed still makes that row current, so its values are refused
        // here by status.
        if (ird->rowStatus && ird->rowStatusCount > rowInRowset) {
            SQLUSMALLINT status = ird->rowStatus[rowInRowset];
            if (status == SQL_ROW_ERROR || status == SQL_ROW_DELETED) {
                addOdbcError(SQLSTATE_HY109);
                return SQL_ERROR;
            }
            if (status == SQL_ROW_NOROW) {
                addOdbcError(SQLSTATE_24000);
                return SQL_ERROR;
            }
        }
        if (connection->env->isOdbc2() && cType >= SQL_C_DATE && cType <= SQL_C_TIMESTAMP)
            cType = static_cast<SQLSMALLINT>(cType + 82);
        if (!isValidGetDataType(cType)) {
            addOdbcError(SQLSTATE_HY003);
            return SQL_ERROR;
        }
        // Unlike in SQLBindCol, a null buffer has no meaning here. A length of 0 is let through:
        // on a character or binary read in pieces it asks for the remaining length.
        if (!data) {
            addOdbcError(SQLSTATE_HY009);
            return SQL_ERROR;
        }
        if (bufferLength < 0) {
            addOdbcError(SQLSTATE_HY090);
            return SQL_ERROR;
        }
        const BaseIRDRecord* r = irdRecord(column);
        // Resolved before the pieces path, which compares the type with that of the previous call
        // and picks its read size by it.
        if (cType == SQL_C_DEFAULT)
            cType = BaseMapSqlTypeToCType(r->type);
        if (checkColumnConversion(column, r->type, cType) != NX_OK)
            return SQL_ERROR;
        // Diagnostics name the row within the rowset.
        auto rowIndex = static_cast<int32_t>(rowInRowset);
        errorList.rowNumberSource = &rowIndex;
        // The error list points at a local, so the pointer is cleared however the call ends.
        struct RowSourceReset {
            BaseErrorList& list;
            ~RowSourceReset() { list.rowNumberSource = nullptr; }
        } rowSourceReset{errorList};
        // A long value the server driver reads in pieces; wide characters
        // are converted from the whole value, which it then reads at once.
        if (cType != SQL_C_WCHAR && readsInPieces(column)) {
            BaseOutString pieces(data, bufferLength, lengthOrIndicator);
            bool exhausted = false;
            if (getDataInPieces(column, cType, &pieces, &exhausted) != NX_OK)
                return SQL_ERROR;
            // SQL_NO_DATA comes on the call after the last piece, not with it. A text of 250 bytes
            // read into 101-byte buffers arrives as 100, 100 and 50 bytes, and the fourth call
            // gets SQL_NO_DATA.
            return exhausted ? SQL_NO_DATA : SQL_SUCCESS;
        }
        // The value is requested anew on each call that comes this way; the conversion reports
        // through noData when nothing is left to deliver.
        const void* value = nullptr;
        int64_t length = -1;
        uint16_t sourceType = IT_CHAR;
        // A catalog result is served from the rows it collected.
        NxStatus read = servesCatalogResult() ? catalogColumnValue(column, &value, &length, &sourceType)
                                              : columnValue(column, &value, &length, &sourceType);
        if (read != NX_OK)
            return SQL_ERROR;
        BaseOutString out(data, bufferLength, lengthOrIndicator);
        bool noData = false;
        if (convertInternalToCHuge(column, cType, &out, value, length, sourceType, &noData) != NX_OK)
            return SQL_ERROR;
        return noData ? SQL_NO_DATA : SQL_SUCCESS;
    });
}
