// One execution of a statement over all its parameter sets: the checks of
// every parameter, the values handed to the server driver set by set, the
// parameter status and processed-count arrays, the row counts, and the
// transaction that a parameter array runs in when autocommit would delete
// the preparation after each set.
#include <cstring>

#include "framework/basectypesize.h"
#include "framework/baseconnection.h"
#include "framework/baseconvert.h"
#include "framework/basedescriptor.h"
#include "framework/baseenv.h"
#include "framework/baseinfo.h"
#include "framework/basestatement.h"
#include "support/ram.h"

namespace {

enum : uint32_t { WaReprepareAfterCommit = 0x1, WaKeepParamTypes = 0x20 };

// Token that execute pushes on the continuation when the server call is still pending, and pops
// when it is called again.
constexpr uintptr_t ResumeExecuteServer = 1;

bool isLongType(SQLSMALLINT sqlType) {
    return sqlType == SQL_LONGVARCHAR || sqlType == SQL_LONGVARBINARY;
}

// Character and binary types are sized by length, which is not capped at 32767 as precision is;
// the others are sized by precision.
SQLULEN columnSizeOf(const BaseIPDRecord* p) {
    if (BaseRecord::isCharOrBinaryType(p->type))
        return static_cast<SQLULEN>(p->length);
    return static_cast<SQLULEN>(p->precision);
}

void writeStatus(SQLUSMALLINT* statuses, SQLULEN index, SQLUSMALLINT value) {
    if (statuses)
        statuses[index] = value;
}

} // namespace

// ---- parameter records and buffers ----

uint16_t BaseStatement::getActualNumParams() const {
    return paramCount;
}

uint16_t BaseStatement::getNumParams() const {
    // For {? = call p(?, ?)} paramCount is 3 and the answer 2. The test of paramCount keeps 0 from
    // wrapping to 65535.
    return (stmtFlags & ReturnValueParam) && paramCount ? paramCount - 1 : paramCount;
}

// number counts as the application does, from 1 and with the return value included. The result is
// null for 0, without an IPD, or when there is no such record.
BaseIPDRecord* BaseStatement::getActualParam(uint16_t number) const {
    if (!ipd || number == 0)
        return nullptr;
    return static_cast<BaseIPDRecord*>(ipd->record(number));
}

// Turns a number the server driver uses into a record. With a return value, server parameter 1 is
// record 2; numbers past the application's parameters are key parameters, so with two of its own,
// server number 3 is keyParam(1).
BaseIPDRecord* BaseStatement::getParam(uint16_t serverNumber) const {
    if (keyParamCount && serverNumber > getNumParams())
        return keyParam(static_cast<uint16_t>(serverNumber - getNumParams()));
    return getActualParam(static_cast<uint16_t>(serverNumber + ((stmtFlags & ReturnValueParam) ? 1 : 0)));
}

// Finds where the current set's value and lengths lie in the application's arrays. Bound by
// column, set index 2 of a 4-byte type is 8 bytes in and its length two SQLLENs in; with a row
// size of 24, each of the pointers moves by 48.
BaseStatement::ParamBuffers BaseStatement::paramBuffers(uint16_t number) const {
    ParamBuffers b;
    auto* a = apd ? static_cast<BaseAXDRecord*>(apd->record(number)) : nullptr;
    if (!a || number == 0)
        return b;
    b.cType = a->type;
    b.bufferLength = a->octetLength;
    // Read through the pointer on every call, so an offset the application changes between
    // executions takes effect without a new binding.
    SQLLEN offset = apd->bindOffsetPtr ? *apd->bindOffsetPtr : 0;
    auto set = static_cast<SQLULEN>(paramSetIndex);
    size_t dataStep, lengthStep;
    if (apd->bindType == SQL_PARAM_BIND_BY_COLUMN) {
        // SQL_C_DEFAULT is the C type of the parameter's SQL type.
        SQLSMALLINT cType = a->type;
        if (cType == SQL_C_DEFAULT)
            if (auto* p = ipd ? ipd->record(number) : nullptr)
                cType = BaseMapSqlTypeToCType(p->type);
        size_t fixed = baseCTypeOctetSize(cType);
        // A type without a fixed size steps by its buffer length. A length of 0 or less gives step
        // 0, which would put each set at the same address; executeParameter refuses -1 with an
        // array for that reason.
        dataStep = fixed ? fixed : static_cast<size_t>(a->octetLength > 0 ? a->octetLength : 0);
        lengthStep = sizeof(SQLLEN);
    } else {
        dataStep = lengthStep = apd->bindType;
    }
    auto moved = [&](void* p, size_t step) -> char* {
        // A null pointer must stay null: with an offset added, an unbound buffer would look bound.
        return p ? static_cast<char*>(p) + offset + set * step : nullptr;
    };
    b.data = moved(a->dataPtr, dataStep);
    b.octetLength = reinterpret_cast<SQLLEN*>(moved(a->octetLengthPtr, lengthStep));
    b.indicator = reinterpret_cast<SQLLEN*>(moved(a->indicatorPtr, lengthStep));
    return b;
}

SQLLEN BaseStatement::valueLength(const ParamBuffers& b) {
    // Row-wise sets need not align their length fields (pyodbc packs them).
    auto read = [](const SQLLEN* p) {
        SQLLEN value;
        std::memcpy(&value, p, sizeof value);
        return value;
    };
    // A NULL in the indicator wins over a length. After that the length field counts, then the
    // indicator, and with neither pointer the value is taken as NUL-terminated.
    if (b.indicator && read(b.indicator) == SQL_NULL_DATA)
        return SQL_NULL_DATA;
    if (b.octetLength)
        return read(b.octetLength);
    if (b.indicator)
        return read(b.indicator);
    return SQL_NTS;
}

// Grows the array on demand. A pointer from here holds only until a call with a higher number, as
// growing may move the array. checkTypesUnchanged relies on new entries starting with
// typesRemembered false.
BaseStatement::ParamState* BaseStatement::paramState(uint16_t number) {
    if (number == 0)
        return nullptr;
    if (number > paramStateCount_) {
        if (ramResizeZ(&paramStates_, sizeof(ParamState) * number) != NX_OK)
            return nullptr;
        paramStateCount_ = number;
    }
    return &paramStates_[number - 1];
}

void BaseStatement::releaseCollectedData() {
    if (!ipd)
        return;
    for (uint16_t n = 1; n <= ipd->count(); ++n)
        if (auto* p = getActualParam(n))
            p->releaseCollectedData();
}

// ---- the parameter-array transaction ----

NxStatus BaseStatement::endArrayTransaction() {
    // Does nothing unless execute switched autocommit off. The flag is cleared before the work, so
    // a second call has no effect.
    if (!arrayAutocommitOff_)
        return NX_OK;
    arrayAutocommitOff_ = false;
    NxStatus status = NX_OK;
    if (connection->connectionFlags & BaseConnection::TRANSACTION_OPEN) {
        if (connection->endTransaction(SQL_COMMIT) == NX_OK)
            connection->connectionFlags &= ~BaseConnection::TRANSACTION_OPEN;
        else
            status = NX_ERROR;
    }
    // Autocommit comes back even when the commit failed: the application
    // never asked for it to be off.
    if (connection->setConnectOption(SQL_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0) != NX_OK)
        status = NX_ERROR;
    else
        connection->autocommit = SQL_AUTOCOMMIT_ON;
    return status;
}

// Gives up an execution that stopped for data: drops the pieces gathered and the parameter text,
// then commits the sets already done and restores autocommit.
NxStatus BaseStatement::abandonDataAtExec() {
    releaseCollectedData();
    paramText.unInitialize();
    return endArrayTransaction();
}

// ---- the type-change check ----

NxStatus BaseStatement::checkTypesUnchanged(uint16_t number) {
    // Types matter only where the server fixes them, so other connections skip the comparison.
    if ((connection->workArounds & WaKeepParamTypes) || !paramTypesFixedByServer())
        return NX_OK;
    BaseIPDRecord* p = getActualParam(number);
    ParamState* s = paramState(number);
    if (!p || !s)
        return NX_ERROR;
    SQLULEN size = columnSizeOf(p);
    // The first execution records the types, and later ones are compared with that record.
    if ((prepFlags & FirstExecute) || !s->typesRemembered) {
        s->typesRemembered = true;
        s->parameterType = p->parameterType;
        s->sqlType = p->type;
        s->columnSize = size;
        s->decimalDigits = p->scale;
        return NX_OK;
    }
    // VARCHAR of size 10 and later 20 is an error, but a long type may change its size between
    // executions.
    bool sizeMatters = !isLongType(p->type);
    if (s->parameterType != p->parameterType || s->sqlType != p->type ||
        s->decimalDigits != p->scale || (sizeMatters && s->columnSize != size)) {
        addOdbcError(SQLSTATE_HY000, 6000) << number;
        return NX_ERROR;
    }
    return NX_OK;
}

// ---- one parameter of one set ----

NxStatus BaseStatement::executeParameter(uint16_t n, uint16_t* needData) {
    // Takes one parameter of the current set from the application's buffer to bindParam, or stops
    // with *needData set when the value is to come in pieces. The length is settled first, because
    // the checks and the bind depend on it.
    BaseIPDRecord* p = getActualParam(n);
    ParamBuffers b = paramBuffers(n);
    if (!p || !apd->record(n)) {
        addOdbcError(15, 6012) << n;
        return NX_ERROR;
    }
    SQLLEN len = valueLength(b);
    bool output = p->paramTypeInEffect == SQL_PARAM_OUTPUT;
    bool input = p->paramTypeInEffect == SQL_PARAM_INPUT;
    SQLSMALLINT cType = p->getCType();
    bool charOrBinary = cType == SQL_C_CHAR || cType == SQL_C_BINARY;

    if (len == SQL_DEFAULT_PARAM && !(connection->connectionFlags & BaseConnection::DEFAULT_PARAMETERS)) {
        addOdbcError(102, 6074);
        return NX_ERROR;
    }
    if (input && len != SQL_DEFAULT_PARAM && checkParamType(n, true, len) != NX_OK)
        return NX_ERROR;
    // A buffer length of -1 cannot serve as the step from one array element to the next.
    if (apd->arraySize > 1 && b.bufferLength == -1 && b.data) {
        addOdbcError(15, 6075) << n;
        return NX_ERROR;
    }
    if (!output && (len == SQL_DATA_AT_EXEC || len <= SQL_LEN_DATA_AT_EXEC_OFFSET)) {
        ParamState* s = paramState(n);
        if (!s)
            return NX_ERROR;
        // A long value's pieces are gathered in a buffer of the declared
        // length, at most DefaultLongDataBuffLen; without a declared length
        // (SQL_DATA_AT_EXEC, or ODBC 2's buffer length -1) of that setting.
        uint64_t limit = connection->defaultLongDataBuffLen;
        if (isLongType(p->type) && b.bufferLength != -1 && len <= SQL_LEN_DATA_AT_EXEC_OFFSET) {
            // SQL_LEN_DATA_AT_EXEC(5000) arrives as -5100, and -100 less -5100 gives 5000 back. If
            // the setting is 1024, the piece buffer stays at 1024 while longValueLength records
            // 5000.
            auto declared = static_cast<uint64_t>(SQL_LEN_DATA_AT_EXEC_OFFSET - len);
            p->longValueLength = static_cast<SQLLEN>(declared);
            if (declared < limit)
                limit = declared;
        }
        s->pieceBufferSize = limit;
        p->collectedLength = 0;
        // This state and number stay behind when execute returns, and tell which parameter is
        // waiting for its data.
        state = StateNeedData;
        dataAtExecParam = n;
        *needData = 1;
        return NX_OK;
    }
    if (!b.data && !output && len != SQL_NULL_DATA && len != SQL_DEFAULT_PARAM) {
        addOdbcError(15, 6012) << n;
        return NX_ERROR;
    }
    // Of the remaining negative lengths only SQL_NTS makes sense for a character or binary input,
    // and its length is measured here. Anything else negative is an error.
    if (b.data && input && charOrBinary && len < 0 && len != SQL_NULL_DATA && len != SQL_DEFAULT_PARAM) {
        if (len != SQL_NTS) {
            addOdbcError(SQLSTATE_HY090, 6001) << n;
            return NX_ERROR;
        }
        len = static_cast<SQLLEN>(std::strlen(static_cast<const char*>(b.data)));
    }
    // The length of a fixed-size value is its type's size, whatever the
    // application's length variable says.
    size_t fixedSize = baseCTypeOctetSize(cType);
    // Codes such as SQL_NULL_DATA are negative and must pass through untouched; a 4-byte integer
    // with length 0 becomes 4.
    if (fixedSize && len >= 0)
        len = static_cast<SQLLEN>(fixedSize);
    if (isLongType(p->type)) {
        if (output)
            p->longValueLength = b.bufferLength;
        else if (!input)
            p->longValueLength = len > b.bufferLength ? len : b.bufferLength;
        else
            p->longValueLength = charOrBinary ? len : 100;
    } else {
        p->longValueLength = 0;
    }
    // The return value has no number on the server's side and is not sent. With one present,
    // parameter 3 is bound as server parameter 2, the reverse of getParam.
    bool returnValue = n == 1 && (stmtFlags & ReturnValueParam);
    if (!returnValue) {
        auto serverNumber = static_cast<uint16_t>((stmtFlags & ReturnValueParam) ? n - 1 : n);
        if (bindParam(serverNumber, b.data, len, ChunkWhole) != NX_OK) {
            paramText.unInitialize();
            appendMessageToLastError(6044) << n;
            return NX_ERROR;
        }
    }
    return checkTypesUnchanged(n);
}

// ---- the execution ----

NxStatus BaseStatement::execute(uint16_t firstParam, uint16_t* needData) {
    *needData = 0;
    bool resumingServer = false;
    // The values were bound before the server call was left pending, so a resumed call skips all
    // preparation and goes straight back to executePreparedStmt.
    if (stmtFlags & AsyncPending) {
        continuation.pop(); // ResumeExecuteServer
        resumingServer = true;
    }
    // Diagnostics of this execution name the parameter set (from 1).
    errorList.rowNumberSource = &paramSetIndex;
    // A destructor does this because the function has many returns; the number source must not
    // outlive the execution on any of them.
    struct RowSourceReset {
        BaseErrorList& list;
        ~RowSourceReset() { list.rowNumberSource = nullptr; }
    } rowSourceReset{errorList};

    SQLUSMALLINT* statuses = ipd ? ipd->arrayStatusPtr : nullptr;
    SQLUSMALLINT* operations = apd ? apd->arrayStatusPtr : nullptr;
    // Without an APD, or with an array size of 0, there is still one set.
    SQLULEN sets = apd && apd->arraySize ? apd->arraySize : 1;
    // A set that succeeded with warnings of its own is SUCCESS_WITH_INFO.
    auto setSucceeded = [&] {
        SQLUSMALLINT status = SQL_PARAM_SUCCESS;
        for (uint32_t r = 1; r <= errorList.recordCount(); ++r) {
            auto* e = dynamic_cast<BaseError*>(errorList.getErrorAtPos(static_cast<int32_t>(r)));
            // rowNumber counts from 1 and paramSetIndex from 0. Warnings of earlier sets stay in
            // the list, so each set must look only for its own.
            if (e && e->rowNumber == paramSetIndex + 1)
                status = SQL_PARAM_SUCCESS_WITH_INFO;
        }
        writeStatus(statuses, static_cast<SQLULEN>(paramSetIndex), status);
    };
    // The common way out when a set fails. If index 2 of 5 fails, it is marked as an error and 3
    // and 4 as unused, while the statuses of 0 and 1 stand.
    auto failSet = [&] {
        writeStatus(statuses, static_cast<SQLULEN>(paramSetIndex), SQL_PARAM_ERROR);
        for (SQLULEN i = static_cast<SQLULEN>(paramSetIndex) + 1; i < sets; ++i)
            writeStatus(statuses, i, SQL_PARAM_UNUSED);
        releaseCollectedData();
        paramText.unInitialize();
        endArrayTransaction(); // the sets that succeeded stay committed
        if (stmtFlags & CurrentOfEmulation)
            appendMessageToLastError(6081);
        return NX_ERROR;
    };

    if (!resumingServer) {
        // Only at the very start, not when resuming. All parameters are examined before returning,
        // so the application learns of each missing one at once, before a transaction is started
        // or a set touched.
        if (paramSetIndex == 0 && firstParam == 0) {
            bool missing = false;
            for (uint16_t n = 1; n <= paramCount; ++n) {
                BaseIPDRecord* p = getActualParam(n);
                auto* a = apd ? static_cast<BaseAXDRecord*>(apd->record(n)) : nullptr;
                if (!p || !a) {
                    addOdbcError(15, 6012) << n;
                    missing = true;
                } else if (p->type == 0) {
                    // A record whose type was never set (SQLSetDescField).
                    addOdbcError(78);
                    missing = true;
                } else if (!a->dataPtr && !a->octetLengthPtr && !a->indicatorPtr &&
                           p->parameterType != SQL_PARAM_OUTPUT) {
                    addOdbcError(15, 6012) << n;
                    missing = true;
                }
            }
            if (missing)
                return NX_ERROR;
            if (connection->startTransactionIfNecessary() != NX_OK)
                return NX_ERROR;
            rowCount = 0;
        }
        // Bit 1 of determineParamArray says whether the server takes the sets together. The flag
        // is set or cleared each time, so a former execution's answer does not linger.
        stmtFlags = (determineParamArray() & 1) ? (stmtFlags | ServerParamArrays) : (stmtFlags & ~ServerParamArrays);
        if (!resultColumns && sets > 1 && connection->autocommit == SQL_AUTOCOMMIT_ON &&
            !(stmtFlags & ServerParamArrays) && !arrayAutocommitOff_) {
            uint32_t commitBehavior = 0;
            if (infoNumber(SQL_CURSOR_COMMIT_BEHAVIOR, &commitBehavior) != NX_OK)
                return NX_ERROR;
            if (commitBehavior == SQL_CB_DELETE) {
                if (connection->setConnectOption(SQL_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0) != NX_OK)
                    return NX_ERROR;
                connection->autocommit = SQL_AUTOCOMMIT_OFF;
                // Set before the transaction is started, so that failSet puts autocommit back if
                // the start fails.
                arrayAutocommitOff_ = true;
                if (connection->startTransactionIfNecessary() != NX_OK)
                    return failSet();
            }
        }
    }

    for (;;) {
        if (!resumingServer) {
            // Written before the set is run, so after a failure the count includes the failing
            // set: an error at index 2 leaves 3.
            if (ipd && ipd->rowsProcessedPtr)
                *ipd->rowsProcessedPtr = static_cast<SQLULEN>(paramSetIndex) + 1;
            bool ignored = operations && operations[paramSetIndex] == SQL_PARAM_IGNORE;
            if (ignored) {
                writeStatus(statuses, static_cast<SQLULEN>(paramSetIndex), SQL_PARAM_UNUSED);
            } else {
                // Only when the set begins; a call that resumes after supplied data must not do it
                // twice.
                if ((stmtFlags & CurrentOfEmulation) && firstParam == 0 && executeCurrentOf() != NX_OK)
                    return failSet();
                for (uint16_t i = firstParam; i < paramCount; ++i) {
                    if (executeParameter(static_cast<uint16_t>(i + 1), needData) != NX_OK)
                        return failSet();
                    // Leaves paramSetIndex, the gathered data and the array transaction as they
                    // are, because the next call needs them.
                    if (*needData)
                        return NX_OK;
                }
                // Comes after the application's parameters, as the key parameters are numbered
                // behind them (getParam).
                if ((stmtFlags & CurrentOfEmulation) && bindCurrentOfKeys() != NX_OK)
                    return failSet();
            }
            // firstParam applied to the resumed set only; the following sets start with their
            // first parameter.
            firstParam = 0;
            bool moreSetsFollow = static_cast<SQLULEN>(paramSetIndex) + 1 < sets;
            // When the server takes arrays, sets before the last are only bound. Of three sets, 0
            // and 1 are marked as succeeded and passed over here, and set 2 goes on to the one
            // server call.
            if (ignored || ((stmtFlags & ServerParamArrays) && moreSetsFollow)) {
                if (!ignored)
                    setSucceeded();
                if (++paramSetIndex < static_cast<int32_t>(sets))
                    continue;
                break;
            }
        }
        // Cleared so that the sets after the resumed one bind their values as usual.
        resumingServer = false;
        NxStatus executed = executePreparedStmt();
        // Returns before the collected data is released, since the pending call may still be using
        // it. The next call finds the token and the flag.
        if (executed == NX_OK && (stmtFlags & AsyncPending))
            return continuation.push(ResumeExecuteServer);
        releaseCollectedData();
        paramText.unInitialize();
        if (executed != NX_OK)
            return failSet();
        // Neither the status nor paramSetIndex has moved, so the same set can be run again after
        // the statement is prepared anew.
        if (stmtFlags & ReprepareRequested)
            return NX_OK;
        if (resultDescribed)
            fillDefaultPrecisions();
        executeFinalize();
        // A result set ends the loop with paramSetIndex still on the set that produced it.
        if (resultColumns) {
            setSucceeded();
            break;
        }
        SQLLEN rows = -1;
        if (getServerRowCount(&rows) != NX_OK)
            return failSet();
        // Unknown stays unknown: a later set's count cannot make it known.
        if (rows < 0 || rowCount < 0 || rowCount > 2147483647 - rows)
            rowCount = -1;
        else
            rowCount += rows;
        // A positioned operation is meant for exactly one row. None or several bring a warning
        // while the set still succeeds, and an unknown count brings none.
        if ((stmtFlags & CurrentOfEmulation) && rows != 1 && rows >= 0) {
            bool odbc2 = connection->env->isOdbc2();
            if (rows > 1)
                addOdbcWarning(odbc2 ? 11 : 117, 6034); // 01S04 / 01001
            else
                addOdbcWarning(odbc2 ? 10 : 117, 6052); // 01S03 / 01001
        }
        setSucceeded();
        if (++paramSetIndex >= static_cast<int32_t>(sets))
            break;
    }
    // Sets run under the array transaction are committed here, after the last one, so a failure
    // can still come when each set has been marked as succeeded.
    if (endArrayTransaction() != NX_OK)
        return NX_ERROR;
    // Tests autocommit after endArrayTransaction has restored it.
    if ((connection->workArounds & WaReprepareAfterCommit) && !resultColumns &&
        connection->autocommit == SQL_AUTOCOMMIT_ON) {
        uint32_t commitBehavior = 1;
        if (infoNumber(SQL_CURSOR_COMMIT_BEHAVIOR, &commitBehavior) != NX_OK)
            return NX_ERROR;
        if (commitBehavior == SQL_CB_DELETE) {
            // The commit deletes preparations on the whole connection, so each statement prepared
            // with SQLPrepare is marked, this one included.
            connection->forEachChild(connection->statements, [](NxNode* node) {
                auto* other = static_cast<BaseStatement*>(node);
                if (other->prepareKind == PreparedBySQLPrepare)
                    other->stmtFlags |= NeedsReprepare;
            });
        }
    }
    return NX_OK;
}
