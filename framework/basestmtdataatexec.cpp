// The data-at-execution dialogue that continues an execution stopped at a
// parameter bound with SQL_DATA_AT_EXEC or SQL_LEN_DATA_AT_EXEC(n):
// SQLParamData names the parameter, SQLPutData hands its value over in
// pieces, the next SQLParamData sends it and goes on with the execution.
#include <cstring>

#include "framework/basectypesize.h"
#include "framework/baseconnection.h"
#include "framework/basedescriptor.h"
#include "framework/baseenv.h"
#include "framework/basestatement.h"
#include "framework/basewidetext.h"
#include "support/ram.h"

namespace {

enum : uint32_t { WaKeepParamTypes = 0x20 };

bool isBinaryType(SQLSMALLINT t) {
    return t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_LONGVARBINARY;
}

} // namespace

// Gives the most bytes SQLPutData may collect for one parameter. Character and binary types go by
// their declared length, long types by a buffer size, and all others share a flat 4096. A
// VARBINARY of length 10 sent as SQL_C_CHAR may take 20 bytes of text, while the same value sent
// as SQL_C_BINARY may take 10.
uint64_t BaseStatement::pieceLimit(const BaseIPDRecord* p) const {
    uint64_t limit;
    switch (p->type) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_BINARY:
    case SQL_VARBINARY:
        // A length that is zero or negative gives the limit 0, so any piece that is not empty is
        // then over the limit.
        limit = p->length > 0 ? static_cast<uint64_t>(p->length) : 0;
        break;
    case SQL_LONGVARCHAR:
    case SQL_LONGVARBINARY: {
        // Parameter numbers start at 1 and the array at 0. Number 0, or one past the allocated
        // states, falls back to the connection's default size.
        const ParamState* s =
            dataAtExecParam && dataAtExecParam <= paramStateCount_ ? &paramStates_[dataAtExecParam - 1] : nullptr;
        limit = s ? s->pieceBufferSize : connection->defaultLongDataBuffLen;
        break;
    }
    default:
        return 4096;
    }
    // Binary values given as text arrive as two hexadecimal digits a byte.
    if (isBinaryType(p->type) && p->getCType() == SQL_C_CHAR)
        limit *= 2;
    return limit;
}

SQLRETURN BaseStatement::SQLParamData(SQLPOINTER* token) {
    return runCall(SQL_API_SQLPARAMDATA, [&]() -> SQLRETURN {
        bool resuming = stmtFlags & AsyncPending;
        // A polling call skips the state check, as the execution it continues already passed it.
        // StateMustPut is refused on purpose: a parameter that was named needs at least one
        // SQLPutData before the next SQLParamData.
        if (!resuming && state != StateNeedData && state != StateCanPut) {
            addOdbcError(SQLSTATE_HY010);
            return SQL_ERROR;
        }
        errorList.rowNumberSource = &paramSetIndex;
        // The exit step of the execution that stopped cleared them.
        verb = preparedVerb;
        objectKind = preparedObjectKind;
        auto nameParameter = [&]() -> SQLRETURN {
            BaseIPDRecord* p = getActualParam(dataAtExecParam);
            p->releaseCollectedData();
            // SQLPutData uses this length as the offset of the next piece, so it has to start from
            // 0. This also wipes an SQL_NULL_DATA left by an earlier parameter set.
            p->collectedLength = 0;
            if (token)
                *token = paramBuffers(dataAtExecParam).data;
            state = StateMustPut;
            return SQL_NEED_DATA;
        };
        if (resuming) {
            // Only one place in this function pushes a code, so its value tells nothing and is
            // dropped. Control falls through to execute() with the same parameter number to poll
            // again.
            continuation.pop(); // the execute step
        } else if (state == StateNeedData) {
            // The first call after SQL_NEED_DATA has no value to send yet; it only tells the
            // application which parameter is wanted.
            return nameParameter();
        } else {
            uint16_t n = dataAtExecParam;
            BaseIPDRecord* p = getActualParam(n);
            SQLSMALLINT cType = p->getCType();
            bool isNull = p->collectedLength == SQL_NULL_DATA;
            // Pieces that went straight to the server are there already,
            // except a NULL.
            bool direct = (connection->connectionFlags & BaseConnection::DIRECT_LONG_PIECES) &&
                          (p->type == SQL_LONGVARCHAR || p->type == SQL_LONGVARBINARY);
            // Values of other C types were bound by SQLPutData in one go, so just the collected
            // ones are sent here.
            if ((cType == SQL_C_CHAR || cType == SQL_C_WCHAR || cType == SQL_C_BINARY) && (!direct || isNull)) {
                // The return value has a number in ODBC but none on the server, which shifts the
                // rest down by one: ODBC parameter 2 is then server parameter 1.
                auto serverNumber = static_cast<uint16_t>((stmtFlags & ReturnValueParam) ? n - 1 : n);
                // An empty piece allocates no buffer, so a null collectedData does not mean NULL
                // here. The "" keeps a value of length 0 apart from a NULL, which goes out as a
                // null pointer.
                const void* value = isNull ? nullptr : p->collectedData ? p->collectedData : "";
                if (bindParam(serverNumber, value, p->collectedLength, ChunkWhole) != NX_OK) {
                    appendMessageToLastError(6044) << n;
                    return SQL_ERROR;
                }
            }
            if (checkTypesUnchanged(n) != NX_OK)
                return SQL_ERROR;
        }
        uint16_t needData = 0;
        // Passing the parameter's number makes execute() go on from where it stopped, while
        // SQLExecute and SQLExecDirect pass 0 to start anew. A needData other than 0 means that it
        // stopped again for a value.
        if (execute(dataAtExecParam, &needData) != NX_OK) {
            // The execution is over: the Driver Manager ends the dialogue
            // after an error, and so does the statement.
            NxStatus closed = prepareKind == PreparedBySQLPrepare ? closeToPrepared() : resetToAllocated(0);
            (void)closed;
            return SQL_ERROR;
        }
        // Tested before needData, as an operation still pending has not settled whether another
        // value is needed.
        if (stmtFlags & AsyncPending)
            return continuation.push(0) == NX_OK ? SQL_STILL_EXECUTING : SQL_ERROR;
        if (needData)
            return nameParameter();
        return afterExecution() == NX_OK ? SQL_SUCCESS : SQL_ERROR;
    });
}

SQLRETURN BaseStatement::SQLPutData(SQLPOINTER data, SQLLEN length) {
    return runCall(SQL_API_SQLPUTDATA, [&]() -> SQLRETURN {
        if (state != StateMustPut && state != StateCanPut) {
            addOdbcError(SQLSTATE_HY010);
            return SQL_ERROR;
        }
        errorList.rowNumberSource = &paramSetIndex;
        uint16_t n = dataAtExecParam;
        BaseIPDRecord* p = getActualParam(n);
        SQLSMALLINT cType = p->getCType();
        // Only these three C types may be handed over in several calls; all others must be
        // complete in one.
        bool pieces = cType == SQL_C_CHAR || cType == SQL_C_WCHAR || cType == SQL_C_BINARY;
        bool isNull = length == SQL_NULL_DATA;
        // A value is either NULL or made of pieces. Once one call has settled which, a call of the
        // other sort is refused, in both directions.
        if (state == StateCanPut && isNull != (p->collectedLength == SQL_NULL_DATA)) {
            addOdbcError(77);
            return SQL_ERROR;
        }
        if (pieces && length < 0 && !isNull) {
            if (length != SQL_NTS || !data) {
                addOdbcError(SQLSTATE_HY090, 6001) << n;
                return SQL_ERROR;
            }
            // Lengths count bytes from here on, so two wide characters of one unit each make 4.
            length = cType == SQL_C_WCHAR ? static_cast<SQLLEN>(2 * baseWideValueUnits(data, SQL_NTS))
                                          : static_cast<SQLLEN>(std::strlen(static_cast<const char*>(data)));
        }
        // A null pointer is accepted with length 0, which stands for an empty piece.
        if (!isNull && length > 0 && !data) {
            addOdbcError(SQLSTATE_HY009);
            return SQL_ERROR;
        }
        auto serverNumber = static_cast<uint16_t>((stmtFlags & ReturnValueParam) ? n - 1 : n);
        if (!pieces) {
            // A value of a fixed type comes in one piece.
            if (state == StateCanPut) {
                addOdbcError(34);
                return SQL_ERROR;
            }
            // For a C type of known size the caller's length is ignored. A NULL keeps
            // SQL_NULL_DATA as its length.
            if (size_t fixedSize = baseCTypeOctetSize(cType); fixedSize && !isNull)
                length = static_cast<SQLLEN>(fixedSize);
            if (bindParam(serverNumber, data, length, ChunkWhole) != NX_OK) {
                appendMessageToLastError(6044) << n;
                return SQL_ERROR;
            }
            p->collectedLength = isNull ? SQL_NULL_DATA : length;
            state = StateCanPut;
            return SQL_SUCCESS;
        }
        if (isNull) {
            // A NULL adds nothing; it is sent as NULL by SQLParamData.
            p->releaseCollectedData();
            p->collectedLength = SQL_NULL_DATA;
            state = StateCanPut;
            return SQL_SUCCESS;
        }
        uint64_t limit = pieceLimit(p);
        auto have = static_cast<uint64_t>(p->collectedLength);
        auto piece = static_cast<uint64_t>(length);
        SQLRETURN rc = SQL_SUCCESS;
        // The room left is worked out without letting the unsigned subtraction wrap when have is
        // beyond the limit. With limit 10 and have 8, a piece of 5 exceeds the 2 bytes left: an
        // ODBC 3 application gets an error and the collected data stays as it was, an ODBC 2
        // application has the piece cut to 2 with a warning.
        if (piece > limit - (have < limit ? have : limit)) {
            if (!connection->env->isOdbc2()) {
                addOdbcError(32);
                return SQL_ERROR;
            }
            piece = have < limit ? limit - have : 0;
            addOdbcWarning(SQLSTATE_01004);
            rc = SQL_SUCCESS_WITH_INFO;
        }
        bool longType = p->type == SQL_LONGVARCHAR || p->type == SQL_LONGVARBINARY;
        if (longType && (connection->connectionFlags & BaseConnection::DIRECT_LONG_PIECES)) {
            // These pieces are not stored. Only their total is kept in collectedLength, which
            // still enforces the limit and tells the first chunk from the later ones.
            if (bindParam(serverNumber, data, static_cast<SQLLEN>(piece), have ? ChunkNext : ChunkFirst) != NX_OK) {
                appendMessageToLastError(6044) << n;
                return SQL_ERROR;
            }
        } else if (piece) {
            // Grows by doubling up to the limit, so a long value never costs
            // the whole limit up front.
            uint64_t need = have + piece;
            uint64_t room = p->collectedData ? ramSize(p->collectedData) : 0;
            if (need > room) {
                uint64_t grown = room ? room : 4096;
                while (grown < need)
                    grown *= 2;
                // The check above keeps need within limit, so the capped size is still large
                // enough. With room 4096, need 10000 and limit 12000 the doubling reaches 16384
                // and is cut to 12000.
                if (grown > limit)
                    grown = limit;
                if (ramResize(&p->collectedData, grown) != NX_OK)
                    return SQL_ERROR;
            }
            std::memcpy(static_cast<char*>(p->collectedData) + have, data, piece);
        }
        p->collectedLength = static_cast<SQLLEN>(have + piece);
        state = StateCanPut;
        return rc;
    });
}
