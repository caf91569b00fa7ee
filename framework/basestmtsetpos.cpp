// SQLSetPos and SQLBulkOperations: within the capability word of the
// statement's cursor type, the framework turns an update, delete or add of
// rowset rows into an UPDATE ... WHERE CURRENT OF, DELETE ... WHERE CURRENT
// OF or INSERT on the statement's child, with the application's bound
// column values as the parameters, and reports each row's outcome in the
// row status array.
#include "framework/basestatement.h"

#include <cstring>
#include <vector>

#include "framework/baseconnection.h"
#include "framework/basedescriptor.h"
#include "framework/baseinfo.h"
#include "framework/baserecord.h"
#include "framework/basesqlstring.h"
#include "framework/basestmtnames.h"
#include "framework/baseconvert.h"

namespace {

constexpr uint16_t kSqlState21S02 = 31;
constexpr uint16_t kSqlStateHY107 = 97;
constexpr uint16_t kSqlStateHY109 = 99;
constexpr uint16_t kMsgMultipleTables = 6080;
constexpr uint16_t kMsgColumnAliasing = 6081;

// The capability bits (native, emulated) that allow an operation or lock.
bool operationAllowed(uint32_t word, SQLUSMALLINT operation) {
    switch (operation) {
    case SQL_POSITION:
        return word & (0x8 | 0x80000);
    case SQL_REFRESH:
        return word & (0x4 | 0x40000);
    case SQL_UPDATE:
        return word & (0x1 | 0x10000);
    case SQL_DELETE:
        return word & (0x2 | 0x20000);
    case SQL_ADD:
        return word & (0x10 | 0x100000);
    default:
        return false;
    }
}

bool lockAllowed(uint32_t word, SQLUSMALLINT lockType) {
    switch (lockType) {
    case SQL_LOCK_NO_CHANGE:
        return word & (0x20 | 0x200000);
    case SQL_LOCK_EXCLUSIVE:
        return word & 0x80;
    case SQL_LOCK_UNLOCK:
        return word & 0x100;
    default:
        return false;
    }
}

// Address of row `row` of a bound array (bind offset and bind type applied).
template <typename T> T* rowAddress(T* base, const BaseAXD* d, SQLULEN row, SQLLEN elementSize) {
    if (!base)
        return nullptr;
    SQLLEN offset = d->bindOffsetPtr ? *d->bindOffsetPtr : 0;
    SQLLEN step = d->bindType != SQL_BIND_BY_COLUMN ? static_cast<SQLLEN>(d->bindType) : elementSize;
    return reinterpret_cast<T*>(reinterpret_cast<char*>(base) + offset + step * static_cast<SQLLEN>(row));
}

// While it lives, diagnostics go to the child's own list; handOver (or the
// end of its life) moves them, in order, to the list that was current.
class ChildDiagnostics {
  public:
    explicit ChildDiagnostics(BaseStatement* child) : list_(child->errorList) {
        list_.deleteRecords();
        NxErrorKeeper::setErrorList(&list_);
    }
    ~ChildDiagnostics() { handOver(-1); }
    // The records name `row` (1-based in the rowset; -1 none).
    void handOver(int32_t row) {
        if (handedOver_)
            return;
        handedOver_ = true;
        NxErrorKeeper::giveUpErrorList();
        std::vector<NxError*> records;
        while (NxError* record = list_.removeLastError())
            records.push_back(record);
        for (auto it = records.rbegin(); it != records.rend(); ++it) {
            if (auto* e = dynamic_cast<BaseError*>(*it))
                e->rowNumber = row;
            NxErrorKeeper::addError(*it);
        }
    }

  private:
    BaseErrorList& list_;
    bool handedOver_ = false;
};

} // namespace

// Some rows may have failed while others succeeded: their diagnostics
// make the call SQL_SUCCESS_WITH_INFO.
SQLRETURN finishOperationOf(const BaseErrorList& errors, NxStatus status) {
    if (status != NX_OK)
        return SQL_ERROR;
    return errors.recordCount() ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

uint16_t BaseStatement::setPosition(SQLSETPOSIROW, SQLUSMALLINT, SQLUSMALLINT) {
    return 2;
}

SQLRETURN BaseStatement::SQLSetPos(SQLSETPOSIROW row, SQLUSMALLINT operation, SQLUSMALLINT lockType) {
    return runCall(SQL_API_SQLSETPOS, [&]() -> SQLRETURN {
        if (state != StateCursorOpen || ((position <= 0) && operation != SQL_ADD)) {
            addOdbcError(SQLSTATE_24000);
            return SQL_ERROR;
        }
        if (options.cursorType == SQL_CURSOR_FORWARD_ONLY && operation != SQL_ADD) {
            addOdbcError(kSqlStateHY109);
            return SQL_ERROR;
        }
        uint32_t word = connection->cursorCapabilityWord(options.cursorType);
        if (!operationAllowed(word, operation) || !lockAllowed(word, lockType)) {
            addOdbcError(SQLSTATE_HYC00);
            return SQL_ERROR;
        }
        bool changes = operation == SQL_UPDATE || operation == SQL_DELETE || operation == SQL_ADD;
        if (changes && options.concurrency == SQL_CONCUR_READ_ONLY) {
            addOdbcError(SQLSTATE_HY092);
            return SQL_ERROR;
        }
        if (changes && prepareKind == PreparedByCatalog) {
            addOdbcError(SQLSTATE_HYC00);
            return SQL_ERROR;
        }
        if ((operation == SQL_ADD || operation == SQL_UPDATE) && !boundCount) {
            addOdbcError(kSqlState21S02);
            return SQL_ERROR;
        }
        if (row == 0 && operation == SQL_POSITION) {
            addOdbcError(kSqlStateHY109);
            return SQL_ERROR;
        }
        // An added row comes from the application's arrays: it must lie
        // within them as much as a changed row must lie within the rowset.
        SQLULEN rows = operation == SQL_ADD ? (ard->arraySize ? ard->arraySize : 1) : rowsetRows;
        if (row > rows) {
            addOdbcError(kSqlStateHY107);
            return SQL_ERROR;
        }
        switch (setPosition(row, operation, lockType)) {
        case 0:
            return SQL_SUCCESS;
        case 1:
            return SQL_ERROR;
        default:
            break;
        }
        if (row == 0 && rowsetRows > 1 && (operation == SQL_UPDATE || operation == SQL_DELETE)) {
            addOdbcError(SQLSTATE_HYC00);
            return SQL_ERROR;
        }
        if (operation == SQL_POSITION) {
            rowInRowset = static_cast<uint32_t>(row - 1);
            return SQL_SUCCESS;
        }
        if (operation == SQL_REFRESH) {
            addOdbcError(SQLSTATE_HYC00);
            return SQL_ERROR;
        }
        return finishOperationOf(errorList, positionedOperation(row, operation));
    });
}

SQLRETURN BaseStatement::SQLBulkOperations(SQLSMALLINT operation) {
    return runCall(SQL_API_SQLBULKOPERATIONS, [&]() -> SQLRETURN {
        uint32_t word = connection->cursorCapabilityWord(options.cursorType);
        bool canAdd = operationAllowed(word, SQL_ADD);
        if (operation != SQL_ADD || !canAdd || prepareKind == PreparedByCatalog) {
            addOdbcError(SQLSTATE_HYC00);
            return SQL_ERROR;
        }
        if (options.concurrency == SQL_CONCUR_READ_ONLY) {
            addOdbcError(SQLSTATE_HY092);
            return SQL_ERROR;
        }
        if (state < StateExecuted || !savedText) {
            addOdbcError(SQLSTATE_24000);
            return SQL_ERROR;
        }
        if (!boundCount) {
            addOdbcError(kSqlState21S02);
            return SQL_ERROR;
        }
        return finishOperationOf(errorList, positionedOperation(0, SQL_ADD));
    });
}

NxStatus BaseStatement::positionedOperation(SQLSETPOSIROW row, SQLUSMALLINT operation) {
    if (!savedText) {
        addOdbcError(SQLSTATE_24000);
        return NX_ERROR;
    }
    NxString table;
    bool multiTable = false;
    if (basenames::fromList(savedText, savedTextLength, &table, &multiTable) != NX_OK)
        return NX_ERROR;
    if (!table.length) {
        addOdbcError(SQLSTATE_HYC00);
        return NX_ERROR;
    }
    if (multiTable && !(connection->connectionFlags & BaseConnection::MULTI_TABLE_UPDATABLE)) {
        addOdbcError(SQLSTATE_HYC00, kMsgMultipleTables);
        return NX_ERROR;
    }
    BaseInfoValue quote;
    if (connection->getInfo(SQL_IDENTIFIER_QUOTE_CHAR, quote) != NX_OK)
        return NX_ERROR;
    char quoteChar = quote.text.length && quote.text.text[0] != ' ' ? quote.text.text[0] : 0;
    // The table the server named as the columns' origin, when it did: the
    // FROM list may give the table a correlation name.
    for (uint16_t c = 1; c <= resultColumns - hiddenColumns; ++c) {
        BaseIRDRecord* r = irdRecord(c);
        const char* origin = r && r->baseTableName && *r->baseTableName ? r->baseTableName : nullptr;
        if (!origin)
            continue;
        if (!quoteChar && !basenames::isPlainIdentifier(origin))
            break; // cannot be written: the FROM list's text stays
        table.unInitialize();
        if (table.initialize("") != NX_OK || basenames::appendName(&table, origin, quoteChar) != NX_OK)
            return NX_ERROR;
        break;
    }

    // The bound columns, each by its base column name.
    uint16_t columns[1024];
    uint16_t columnCount = 0;
    if (operation != SQL_DELETE) {
        for (uint16_t c = 1; c <= boundCount && c < ard->records.count; ++c) {
            auto* bound = static_cast<BaseAXDRecord*>(ard->record(c));
            if (!bound || !bound->dataPtr)
                continue;
            BaseIRDRecord* r = irdRecord(c);
            const char* name = r ? r->baseColumnName : nullptr;
            if (!name || !*name || (!quoteChar && !basenames::isPlainIdentifier(name)) ||
                columnCount == sizeof columns / sizeof columns[0]) {
                addOdbcError(SQLSTATE_HY000, kMsgColumnAliasing);
                return NX_ERROR;
            }
            columns[columnCount++] = c;
        }
        if (!columnCount) {
            addOdbcError(kSqlState21S02);
            return NX_ERROR;
        }
    }

    NxString sql;
    auto add = [&sql](const char* piece) { return sql.concat(piece); };
    NxStatus built = NX_OK;
    if (operation == SQL_ADD) {
        built = (add("INSERT INTO ") == NX_OK && sql.concat(table.text, table.length) == NX_OK && add(" (") == NX_OK)
                    ? NX_OK
                    : NX_ERROR;
        for (uint16_t i = 0; built == NX_OK && i < columnCount; ++i) {
            if ((i && add(",") != NX_OK) ||
                basenames::appendName(&sql, irdRecord(columns[i])->baseColumnName, quoteChar) != NX_OK)
                built = NX_ERROR;
        }
        if (built == NX_OK && add(") values(") != NX_OK)
            built = NX_ERROR;
        for (uint16_t i = 0; built == NX_OK && i < columnCount; ++i)
            if (add(i ? ",?" : "?") != NX_OK)
                built = NX_ERROR;
        if (built == NX_OK && add(")") != NX_OK)
            built = NX_ERROR;
    } else {
        bool update = operation == SQL_UPDATE;
        built = (add(update ? "UPDATE " : "DELETE FROM ") == NX_OK &&
                 sql.concat(table.text, table.length) == NX_OK && (!update || add(" SET ") == NX_OK))
                    ? NX_OK
                    : NX_ERROR;
        for (uint16_t i = 0; built == NX_OK && i < columnCount; ++i) {
            if ((i && add(",") != NX_OK) ||
                basenames::appendName(&sql, irdRecord(columns[i])->baseColumnName, quoteChar) != NX_OK ||
                add("=?") != NX_OK)
                built = NX_ERROR;
        }
        if (built == NX_OK && (add(" WHERE CURRENT OF ") != NX_OK || !cursorName.text ||
                               sql.concat(cursorName.text, cursorName.length) != NX_OK))
            built = NX_ERROR;
    }
    if (built != NX_OK)
        return NX_ERROR;

    if (!child) {
        if (connection->allocStatement(&child) != NX_OK || !child)
            return NX_ERROR;
    }
    if (child->allocArrays(columnCount, ArraysParams) != NX_OK)
        return NX_ERROR;

    // Rows: one for an update or delete (the current row), the given row or
    // every row of the application's arrays for an add.
    SQLULEN arrayRows = ard->arraySize ? ard->arraySize : 1;
    SQLULEN first = row ? row - 1 : 0;
    SQLULEN last = row ? row : arrayRows;
    if (operation != SQL_ADD) {
        first = row ? row - 1 : rowInRowset;
        last = first + 1;
    }
    SQLUSMALLINT* statuses = ird->arrayStatusPtr;
    SQLUSMALLINT* operations = ard->arrayStatusPtr;
    SQLUSMALLINT done = operation == SQL_ADD ? SQL_ROW_ADDED : operation == SQL_UPDATE ? SQL_ROW_UPDATED : SQL_ROW_DELETED;
    SQLULEN failed = 0, tried = 0;
    rowCount = 0;
    for (SQLULEN r = first; r < last; ++r) {
        if (operation == SQL_ADD && !row && operations && operations[r] == SQL_ROW_IGNORE)
            continue;
        ++tried;
        // Each row as its own direct execution, as SQLExecDirect would run
        // it: a failed row leaves nothing behind for the next, and the
        // child's diagnostics gather in its own list (the server driver
        // reads the current list to see whether its work failed) before
        // they join this statement's.
        ChildDiagnostics diagnostics(child);
        if (child->state != StateAllocated && child->resetToAllocated(0) != NX_OK)
            return NX_ERROR;
        BaseSqlString text(reinterpret_cast<const unsigned char*>(sql.text), static_cast<int32_t>(sql.length));
        child->prepareKind = PreparedByExecDirect;
        if (child->prepareStatement(&text) != NX_OK)
            return NX_ERROR;
        for (uint16_t i = 0; i < columnCount; ++i) {
            uint16_t c = columns[i];
            auto* bound = static_cast<BaseAXDRecord*>(ard->record(c));
            BaseIRDRecord* described = irdRecord(c);
            auto* a = static_cast<BaseAXDRecord*>(child->apd->record(i + 1u));
            auto* p = static_cast<BaseIPDRecord*>(child->ipd->record(i + 1u));
            SQLSMALLINT cType = bound->boundCType == SQL_C_DEFAULT ? BaseMapSqlTypeToCType(described->type)
                                                                   : bound->boundCType;
            a->type = a->boundCType = cType;
            a->datetimeIntervalCode = bound->datetimeIntervalCode;
            a->octetLength = bound->octetLength;
            a->dataPtr = rowAddress(static_cast<char*>(bound->dataPtr), ard, r, bound->octetLength);
            a->octetLengthPtr = rowAddress(bound->octetLengthPtr, ard, r, sizeof(SQLLEN));
            a->indicatorPtr = rowAddress(bound->indicatorPtr, ard, r, sizeof(SQLLEN));
            p->type = described->type;
            p->datetimeIntervalCode = described->datetimeIntervalCode;
            p->length = described->length;
            p->precision = p->ipdPrecision = described->precision;
            p->scale = p->ipdScale = described->scale;
            p->parameterType = p->paramTypeInEffect = SQL_PARAM_INPUT;
            p->paramBits = 0;
        }
        child->paramSetIndex = 0;
        uint16_t needData = 0;
        NxStatus executed = child->execute(0, &needData);
        if (executed == NX_OK && needData) {
            // Values given at execution are not taken here.
            child->resetToAllocated(0);
            addOdbcError(SQLSTATE_HYC00);
            executed = NX_ERROR;
        }
        if (executed == NX_OK && child->rowCount == 0 && operation != SQL_ADD) {
            addOdbcError(SQLSTATE_HY000, 6052); // the row was not found
            executed = NX_ERROR;
        }
        diagnostics.handOver(static_cast<int32_t>(r + 1));
        if (statuses)
            statuses[r] = executed == NX_OK ? done : SQL_ROW_ERROR;
        if (executed != NX_OK) {
            ++failed;
            continue;
        }
        if (child->rowCount > 0)
            rowCount += child->rowCount;
    }
    if (child->state != StateAllocated && child->resetToAllocated(0) != NX_OK)
        return NX_ERROR;
    positionedRows = rowCount;
    if (failed && failed == tried)
        return NX_ERROR;
    if (failed)
        addOdbcWarning(SQLSTATE_01S01);
    return NX_OK;
}
