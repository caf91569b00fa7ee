// Fetching rowsets: SQLBindCol, the checks every fetch makes, the common
// forward fetch behind SQLFetch, SQLFetchScroll and SQLExtendedFetch, and
// the filling of the application's bound buffers row by row (bind type,
// bind offset and indicators applied by the statement's conversion).
//
// The server driver supplies the rows (fetchRow) and the values of the
// current row (columnValue); it offers forward-only cursors, so every
// orientation but SQL_FETCH_NEXT is refused.
#include "framework/baseconnection.h"
#include "framework/basectypesize.h"
#include "framework/basedescriptor.h"
#include "framework/baseenv.h"
#include "framework/basestatement.h"
#include "framework/basevalueconvert.h"
#include "framework/currentlist.h"

namespace {

// Binds result columns to application buffers and moves a forward cursor one rowset at a time.
// SQLBindCol writes the application row descriptor and raises bindingsChanged; the next fetch sees
// it in fetchPreamble, checks the conversions and refreshes boundCount. The three fetch calls take
// the rowset size and output pointers from different places, then share fetchScroll, which runs
// fillRow row by row. position holds the number of the rowset's first row: 0 before the first
// fetch, -1 once a fetch has found no row. SQLGetData later relies on position, rowsetRows and the
// row statuses left here.
constexpr uint16_t MSG_TOO_MANY_BOUND = 6033;
constexpr uint16_t MSG_FORWARD_ONLY = 6064;
constexpr uint16_t SQLSTATE_07009 = 19;
constexpr uint16_t SQLSTATE_HY003 = 62;
constexpr uint16_t SQLSTATE_HY106 = 96;

// ODBC 2 applications name the date and time C types 9 to 11.
SQLSMALLINT odbc3CType(const BaseStatement* s, SQLSMALLINT cType) {
    // Adding 82 turns 9, 10 and 11 into 91, 92 and 93, the ODBC 3 codes for date, time and
    // timestamp, so later code handles one set.
    if (s->connection->env->isOdbc2() && cType >= SQL_C_DATE && cType <= SQL_C_TIMESTAMP)
        return static_cast<SQLSMALLINT>(cType + 82);
    return cType;
}

// The listed types are accepted by name; any other type is known if it has a nonzero fixed size.
bool isKnownCType(SQLSMALLINT cType) {
    switch (cType) {
    case SQL_C_CHAR:
    case SQL_C_WCHAR:
    case SQL_C_BINARY:
    case SQL_C_DEFAULT:
    case SQL_C_NUMERIC:
        return true;
    default:
        return baseCTypeOctetSize(cType) != 0;
    }
}

// Marks the records from `from` (0-based) to before `end` as warnings.
void errorsToWarnings(uint32_t from, uint32_t end = UINT32_MAX) {
    NxErrorList* list = NxErrorKeeper::currentList();
    // With the default end the loop runs until a position holds no record.
    for (uint32_t at = from; list && at < end; ++at) {
        NxError* e = list->getNodeAtPos(at);
        if (!e)
            break;
        e->setWarning(true);
    }
}

} // namespace

// A null data pointer unbinds the column, so type and length are checked for real bindings alone.
// The result's columns are not consulted, because ODBC lets an application bind before it
// executes; fetchPreamble does the matching.
SQLRETURN BaseStatement::SQLBindCol(SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER data, SQLLEN bufferLength,
                                    SQLLEN* lengthOrIndicator) {
    return runCall(SQL_API_SQLBINDCOL, [&]() -> SQLRETURN {
        if (column == 0) {
            // Bookmarks need a scrollable cursor, which the driver lacks.
            addOdbcError(SQLSTATE_HYC00);
            return SQL_ERROR;
        }
        cType = odbc3CType(this, cType);
        if (data && !isKnownCType(cType)) {
            addOdbcError(SQLSTATE_HY003);
            return SQL_ERROR;
        }
        if (data && bufferLength < 0) {
            addOdbcError(SQLSTATE_HY090);
            return SQL_ERROR;
        }
        if (!data) {
            if (unbindFlds() != NX_OK)
                return SQL_ERROR;
            if (auto* r = ard->record(column)) {
                r->dataPtr = nullptr;
                r->octetLengthPtr = nullptr;
                r->indicatorPtr = nullptr;
            }
            boundCount = 0;
            // boundCount is the highest bound column, not how many are bound, so it is searched
            // from the top. With columns 1 and 3 bound, unbinding 3 ends the search at 1; with
            // none left it stays 0.
            for (uint16_t c = ard->count(); c >= 1 && !boundCount; --c)
                if (ard->record(c) && ard->record(c)->dataPtr)
                    boundCount = c;
            return SQL_SUCCESS;
        }
        if (ard->count() < column && ard->setCount(column) != NX_OK)
            return SQL_ERROR;
        auto* r = static_cast<BaseAXDRecord*>(ard->record(column));
        size_t fixed = baseCTypeOctetSize(cType);
        r->type = cType;
        // SQL_C_DEFAULT is stored unresolved, since the column's SQL type may not be known until
        // the fetch.
        r->boundCType = cType;
        // Cleared first so that rebinding leaves no old code behind. SQL_C_TYPE_TIMESTAMP (93)
        // then gives 3, SQL_C_INTERVAL_YEAR (101) gives 1.
        r->datetimeIntervalCode = 0;
        if (cType >= SQL_C_TYPE_DATE && cType <= SQL_C_TYPE_TIMESTAMP)
            r->datetimeIntervalCode = static_cast<SQLSMALLINT>(cType - 90);
        else if (cType >= SQL_C_INTERVAL_YEAR && cType <= SQL_C_INTERVAL_MINUTE_TO_SECOND)
            r->datetimeIntervalCode = static_cast<SQLSMALLINT>(cType - 100);
        r->dataPtr = data;
        // For a type of fixed size bufferLength is ignored, so 0 is fine for an integer.
        r->octetLength = fixed ? static_cast<SQLLEN>(fixed) : bufferLength;
        r->octetLengthPtr = lengthOrIndicator;
        r->indicatorPtr = lengthOrIndicator;
        r->recordBits |= BaseRecord::BINDING_CHANGED;
        if (column > boundCount)
            boundCount = column;
        bindingsChanged = true;
        return SQL_SUCCESS;
    });
}

NxStatus BaseStatement::fetchPreamble() {
    if (state < StateExecuted) {
        addOdbcError(SQLSTATE_HY010);
        return NX_ERROR;
    }
    if (!resultColumns || state != StateCursorOpen) {
        addOdbcError(SQLSTATE_24000);
        return NX_ERROR;
    }
    // ODBC lets several statements share a descriptor, so this statement's own flag is not enough:
    // a descriptor it has not validated is checked again in full.
    if (!ard->hasValidated(this))
        bindingsChanged = true;
    if (bindingsChanged) {
        boundCount = 0;
        for (uint16_t c = 1; c <= ard->count(); ++c) {
            auto* r = static_cast<BaseAXDRecord*>(ard->record(c));
            if (!r || !r->dataPtr)
                continue;
            boundCount = c;
            const BaseIRDRecord* column = irdRecord(c);
            if (!column)
                continue; // refused below: more bound than there are columns
            SQLSMALLINT cType = r->boundCType == SQL_C_DEFAULT ? BaseMapSqlTypeToCType(column->type) : r->boundCType;
            if (checkColumnConversion(c, column->type, cType) != NX_OK)
                return NX_ERROR;
            r->recordBits &= ~BaseRecord::BINDING_CHANGED;
        }
        // Reached after the whole loop has passed; a refused conversion leaves bindingsChanged
        // set, and the next fetch checks again.
        if (ard->addValidated(this) != NX_OK)
            return NX_ERROR;
        bindingsChanged = false;
    }
    // Hidden columns may not be bound: with 5 result columns, 1 of them hidden, a binding on
    // column 5 is refused.
    if (boundCount > resultColumns - hiddenColumns) {
        addOdbcError(SQLSTATE_07009, MSG_TOO_MANY_BOUND);
        return NX_ERROR;
    }
    // The cursor is about to leave the row, so SQLGetData's progress through a column must not
    // carry over to the next one.
    lastGetDataColumn = 0;
    getDataOffset = 0;
    getDataExhausted = false;
    return NX_OK;
}

// A failing column does not stop the row: the remaining bound columns are still converted and the
// row as a whole reports the error. Gaps below boundCount are skipped.
NxStatus BaseStatement::fillRow(uint32_t row) {
    NxStatus status = NX_OK;
    for (uint16_t c = 1; c <= boundCount; ++c) {
        auto* r = static_cast<BaseAXDRecord*>(ard->record(c));
        if (!r || !r->dataPtr)
            continue;
        const void* data = nullptr;
        int64_t length = -1;
        uint16_t sourceType = IT_CHAR;
        // A catalog result is served from the rows it collected.
        NxStatus read = servesCatalogResult() ? catalogColumnValue(c, &data, &length, &sourceType)
                                              : columnValue(c, &data, &length, &sourceType);
        if (read != NX_OK || convertBoundColumn(c, row, data, length, sourceType) != NX_OK)
            status = NX_ERROR;
    }
    return status;
}

SQLRETURN BaseStatement::fetchScroll(SQLSMALLINT orientation, SQLLEN, SQLULEN rowsetSize, int caller,
                                     SQLULEN* rowsFetched, SQLUSMALLINT* rowStatusArray) {
    if (fetchPreamble() != NX_OK)
        return SQL_ERROR;
    if (orientation != SQL_FETCH_NEXT) {
        addOdbcError(SQLSTATE_HY106, MSG_FORWARD_ONLY);
        return SQL_ERROR;
    }
    if (rowsetSize == 0)
        rowsetSize = 1;
    if (rowsetSize > 0xffffffffu) {
        addOdbcError(SQLSTATE_HY090);
        return SQL_ERROR;
    }
    auto n = static_cast<uint32_t>(rowsetSize);
    // Zeroed before the early exit below, so an application that fetches past the end reads 0 and
    // not an old count.
    if (rowsFetched)
        *rowsFetched = 0;
    if (position == -1)
        return SQL_NO_DATA;
    if (ird->resetRowStatus(n) != NX_OK)
        return SQL_ERROR;
    // Must be computed before rowsetRows is overwritten, as it steps over the previous rowset:
    // position 1 with 10 rows gives 11, whatever size is asked for now.
    int64_t first = position == 0 ? 1 : position + rowsetRows;
    rowsetRows = n;
    rowInRowset = 0;

    // Diagnostics of the loop carry the row (from 1) they belong to.
    int32_t rowIndex = 0;
    errorList.rowNumberSource = &rowIndex;
    // rowIndex is a local, so the error list must drop its pointer on each return path.
    struct RowSourceReset {
        BaseErrorList& list;
        ~RowSourceReset() { list.rowNumberSource = nullptr; }
    } rowSourceReset{errorList};

    SQLULEN maxRows = options.maxRows;
    bool retrieve = options.isOn(BaseStmtOptions::RetrieveData);
    uint32_t fetched = 0, failed = 0;
    uint32_t firstFailureStart = 0, firstFailureEnd = 0;
    for (uint32_t i = 0; i < n; ++i) {
        rowIndex = static_cast<int32_t>(i);
        // The row number of this row is first + i: past SQL_ATTR_MAX_ROWS there are no more.
        if (maxRows && static_cast<SQLULEN>(first) + i > maxRows)
            break;
        // Set by an earlier short rowset, this keeps the next call from asking for rows again.
        if (endOfResult)
            break;
        uint16_t noData = 0;
        // A catalog result is served from the rows it collected.
        if ((servesCatalogResult() ? catalogFetchRow(&noData) : fetchRow(&noData)) != NX_OK)
            return SQL_ERROR;
        if (noData) {
            endOfResult = true;
            break;
        }
        SQLUSMALLINT status = SQL_ROW_SUCCESS;
        // Records from this position on belong to filling this row; they decide its status and are
        // the ones turned into warnings.
        uint32_t before = baseCurrentRecordCount();
        if (retrieve && fillRow(i) != NX_OK) {
            status = SQL_ROW_ERROR;
            ++failed;
            if (caller == 3) {
                // "Error in row." leads the row's own records, now warnings.
                errorsToWarnings(before);
                addOdbcWarning(SQLSTATE_01S01);
                // The new warning was appended last. If the row's records sit at 2 and 3, it
                // arrives at 4 and is moved to 2.
                if (NxErrorList* list = NxErrorKeeper::currentList())
                    list->moveLastErrorToPos(before);
            } else if (failed == 1) {
                // The first failing row keeps its errors for now, because SQL_ERROR needs them if
                // no row succeeds. Later failing rows are turned into warnings at once.
                firstFailureStart = before;
                firstFailureEnd = baseCurrentRecordCount();
            } else {
                errorsToWarnings(before);
            }
        } else if (baseCurrentRecordCount() != before) {
            status = SQL_ROW_SUCCESS_WITH_INFO;
        }
        ird->rowStatus[i] = status;
        ++fetched;
    }
    if (rowsFetched)
        *rowsFetched = fetched;
    if (fetched == 0) {
        position = -1;
        return SQL_NO_DATA;
    }
    // Set even when rows failed, since the cursor has passed them and the next fetch must count on
    // from here.
    position = first;
    // Copies n entries, not just the fetched ones, so the application also sees the status of rows
    // that were not reached.
    if (rowStatusArray)
        for (uint32_t i = 0; i < n; ++i)
            rowStatusArray[i] = ird->rowStatus[i];
    // If rows 1 and 3 of 3 fail, row 3's errors are already warnings and row 1's follow here. For
    // caller 3 even a rowset of failed rows does not return SQL_ERROR.
    if (caller != 3 && failed) {
        if (failed == fetched)
            return SQL_ERROR;
        // Some rows succeeded: the first failing row's errors become warnings.
        errorsToWarnings(firstFailureStart, firstFailureEnd);
    }
    return SQL_SUCCESS;
}

SQLRETURN BaseStatement::SQLFetch() {
    return runCall(SQL_API_SQLFETCH, [&]() -> SQLRETURN {
        return fetchScroll(SQL_FETCH_NEXT, 0, ard->arraySize, 1, ird->rowsProcessedPtr, ird->arrayStatusPtr);
    });
}

SQLRETURN BaseStatement::SQLFetchScroll(SQLSMALLINT orientation, SQLLEN offset) {
    return runCall(SQL_API_SQLFETCHSCROLL, [&]() -> SQLRETURN {
        return fetchScroll(orientation, offset, ard->arraySize, 2, ird->rowsProcessedPtr, ird->arrayStatusPtr);
    });
}

SQLRETURN BaseStatement::SQLExtendedFetch(SQLUSMALLINT orientation, SQLLEN offset, SQLULEN* rowCountPtr,
                                          SQLUSMALLINT* rowStatusArray) {
    return runCall(SQL_API_SQLEXTENDEDFETCH, [&]() -> SQLRETURN {
        // SQLExtendedFetch has a rowset size of its own, apart from the descriptor's arraySize,
        // and reports through its arguments instead of the IRD pointers.
        SQLLEN size = options.rowsetSize > 0 ? options.rowsetSize : 1;
        return fetchScroll(static_cast<SQLSMALLINT>(orientation), offset, static_cast<SQLULEN>(size), 3, rowCountPtr,
                           rowStatusArray);
    });
}

NxStatus BaseStatement::fetchRow(uint16_t* noData) {
    *noData = 1;
    return NX_OK;
}

NxStatus BaseStatement::columnValue(uint16_t, const void** data, int64_t* length, uint16_t* sourceType) {
    *data = nullptr;
    *length = -1;
    *sourceType = IT_CHAR;
    return NX_OK;
}
