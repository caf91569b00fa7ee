// Running a statement on the server: the choice of the way it goes (a
// language command, a dynamic statement, a server cursor on the text or on
// the dynamic statement, a procedure call), the compile step, the execution
// with its parameters and its fall-backs, the reading of results up to the
// first the application sees, and SQLMoreResults' walk to the next one.
//
// Every wait for the server is preceded by this statement's query timeout:
// the client library keeps the timeout in the connection's context, which
// the connection's other statements set to theirs before their own waits.
#include <cstdio>
#include <cstring>

#include "driver/vrnconnection.h"
#include "driver/vrnstatement.h"
#include "framework/basedescriptor.h"
#include "framework/basesqlstring.h"
#include "framework/currentlist.h"

namespace {

constexpr uint16_t kSqlState08S01 = 27;
constexpr uint16_t kSqlStateHY008 = 65;

// Marker n of a language command: the name its n-th ct_param parameter
// answers to.
void formatParamName(unsigned char* buffer, unsigned short number) {
    std::snprintf(reinterpret_cast<char*>(buffer), 128, "@%04u", static_cast<unsigned>(number));
}

} // namespace

void VrnStatement::setQueryTimeout() {
    VrnConnection* c = vrnConnection();
    if (!c->context)
        return;
    int32_t seconds = options.queryTimeout == 0 || options.queryTimeout > INT32_MAX
                          ? VC_NO_LIMIT
                          : static_cast<int32_t>(options.queryTimeout);
    ct_config(c->context, VC_SET, VC_PROP_QUERY_TIMEOUT, &seconds, sizeof seconds, nullptr);
}

bool VrnStatement::directSelect() const {
    return vrnConnection()->selectMethod != 0;
}

VrnStatement::ServerWay VrnStatement::chooseWay() const {
    if (execMode & RpcCall)
        return ServerWay::ProcedureCall;
    bool cursor = cursorState & UseCursor;
    // Whenever LanguageCommand is set the text goes as it is, whatever the
    // prepare did; a dynamic statement needs a SQLPrepare.
    if (prepareKind == PreparedBySQLPrepare && !(execMode & LanguageCommand))
        return cursor ? ServerWay::DynamicCursor : ServerWay::Dynamic;
    return cursor ? ServerWay::Cursor : ServerWay::Language;
}

NxStatus VrnStatement::prepareCompile(BaseSqlString* text) {
    VrnConnection* c = vrnConnection();
    if (!c->serverLink || c->isLinkDead(linkInUse())) {
        addOdbcError(kSqlState08S01);
        return NX_ERROR;
    }
    // An EXEC whose arguments are all markers becomes a procedure call
    // (RpcCall); any other EXEC a language command.
    if (analyzeProcedureText(text) != NX_OK)
        return NX_ERROR;
    // A SELECT under SelectMethod 0 runs as a server cursor; a positioned
    // statement and a catalog query never do.
    if (!directSelect() && text->verb == VerbSelect && prepareKind != PreparedByCatalog && !positioned)
        cursorState |= UseCursor;
    prepFlags |= KeepText;
    if (prepareKind != PreparedBySQLPrepare)
        return NX_OK; // sent at execution, as a language command or a cursor on the text
    bool prepareOnServer = !(execMode & RpcCall) && !positioned && c->optimizePrepare != 2 &&
                           (c->optimizePrepare != 1 || paramCount > 0) && !(execMode & TextualParams);
    if (!prepareOnServer) {
        execMode |= LanguageCommand;
        return NX_OK;
    }
    return prepareDynamic(text);
}

NxStatus VrnStatement::buildCommandText(NxString* out) {
    if (!preparedText) {
        addOdbcError(SQLSTATE_HY010);
        return NX_ERROR;
    }
    // Literal parameters: the framework wrote them into paramText.
    if ((execMode & TextualParams) && paramText.text)
        return out->initialize(paramText.text, paramText.length);
    if (preparedText->markerCount() == 0)
        return out->initialize(reinterpret_cast<const char*>(preparedText->text), preparedText->length);
    return preparedText->paramSubstFmtCnt(out, formatParamName, (stmtFlags & ReturnValueParam) ? 1 : 0);
}

NxStatus VrnStatement::executePreparedStmt() {
    if (stmtFlags & AsyncPending)
        return resumeAsyncExecution();
    if (execMode & ExecutedEarly) {
        // The describe before execution ran it: its results are these.
        execMode &= ~ExecutedEarly;
        return NX_OK;
    }
    if (checkActiveStatements() != NX_OK)
        return NX_ERROR;
    // A dynamic statement that must go as a language command now (written
    // with literal parameters) gives up its server statement and cursor
    // first, so that nothing of it is left on the server.
    if ((execMode & DynamicPrepared) && (execMode & TextualParams)) {
        if (releaseServerObjects() != NX_OK)
            return NX_ERROR;
        execMode |= LanguageCommand;
    }
    ServerWay way = chooseWay();
    if ((way == ServerWay::Dynamic || way == ServerWay::DynamicCursor) && !(execMode & DynamicPrepared)) {
        // Its server statement went with a link given back or lost: again.
        if (prepareDynamic(preparedText) != NX_OK)
            return NX_ERROR;
        way = chooseWay();
    }
    if (ensureCommand() != NX_OK || statemenTrashResults() != NX_OK)
        return NX_ERROR;
    // A cursor on the text gathers the last one's close into its send.
    if ((execMode & ClosePending) && way != ServerWay::Cursor && sendPendingClose() != NX_OK)
        return NX_ERROR;
    if ((cursorState & CursorOpen) && !(execMode & ClosePending) && closeCursor(false) != NX_OK)
        return NX_ERROR;
    deleteResultDescription();
    freeUnbound();
    serverRowCount = -1;
    nextResultType = 0;
    cursorState &= ~EndOfResults;
    startProcedureExecution();
    NxStatus status = NX_OK;
    for (;;) {
        if (way == ServerWay::Dynamic) {
            status = sendDynamicExecute();
            break;
        }
        NxString text;
        if (way != ServerWay::DynamicCursor) {
            if (buildCommandText(&text) != NX_OK)
                return NX_ERROR;
            // The text in the data source's character set (the translation works in place).
            if (connection->translation.isLoaded() && text.length &&
                connection->toDataSource(SQL_VARCHAR, text.text, static_cast<SQLINTEGER>(text.length)) != NX_OK)
                return NX_ERROR;
        }
        if (way == ServerWay::Cursor || way == ServerWay::DynamicCursor) {
            bool fallBack = false;
            status = way == ServerWay::Cursor ? openCursor(text.text, static_cast<int32_t>(text.length), &fallBack)
                                              : openCursor(nullptr, 0, &fallBack);
            if (!fallBack)
                break;
            // The server cannot make it a cursor: once more without one.
            cursorState &= ~UseCursor;
            way = chooseWay();
            continue;
        }
        status = sendLanguageCommand(text, way == ServerWay::ProcedureCall ? VC_RPC_CMD : VC_LANG_CMD);
        break;
    }
    if (vrnConnection()->isLinkDead(linkInUse()))
        dropConnection();
    return status == NX_OK && !baseCurrentListHasError() ? NX_OK : NX_ERROR;
}

NxStatus VrnStatement::sendLanguageCommand(const NxString& text, int32_t kind) {
    bool gathered = ct_command(command, kind, text.text, static_cast<int32_t>(text.length), VC_UNUSED) == VC_SUCCEED;
    bool asynchronous = false;
    NxStatus sent = sendGathered(gathered, !(execMode & TextualParams), &asynchronous);
    if (sent != NX_OK || asynchronous)
        return sent;
    lastResults = VC_SUCCEED;
    return readResults(0, false);
}

NxStatus VrnStatement::sendGathered(bool gathered, bool withParams, bool* sentAsynchronously) {
    if (!gathered || (withParams && sendParams() != NX_OK)) {
        ct_cancel(nullptr, command, VC_CANCEL_ALL);
        lastResults = VC_END_RESULTS;
        return NX_ERROR;
    }
    setQueryTimeout();
    if (sentAsynchronously && runsAsynchronously()) {
        *sentAsynchronously = true;
        return sendAsynchronously();
    }
    if (ct_send(command) != VC_SUCCEED) {
        lastResults = VC_FAIL;
        return NX_ERROR;
    }
    return NX_OK;
}

NxStatus VrnStatement::readResults(int32_t firstType, bool haveFirst) {
    setQueryTimeout();
    for (;;) {
        int32_t type = firstType;
        if (haveFirst) {
            haveFirst = false;
        } else {
            lastResults = ct_results(command, &type);
        }
        skipUncountedDones(&type);
        if (lastResults == VC_END_RESULTS) {
            resultColumns = 0;
            resultDescribed = true;
            return NX_OK;
        }
        if (lastResults == VC_CANCELLED) {
            addOdbcError(kSqlStateHY008);
            return NX_ERROR;
        }
        if (lastResults != VC_SUCCEED) {
            if (!baseCurrentListHasError())
                addOdbcError(SQLSTATE_HY000);
            return NX_ERROR;
        }
        switch (type) {
        case VC_ROW_RESULT:
        case VC_CURSOR_RESULT:
            messagesBeforeRowsAreWarnings();
            return describeResult() == NX_OK && bindColumns() == NX_OK ? NX_OK : NX_ERROR;
        case VC_CMD_SUCCEED: {
            int32_t rows = -1;
            if (ct_res_info(command, VC_ROW_COUNT, &rows, sizeof rows, nullptr) == VC_SUCCEED)
                serverRowCount = rows;
            resultColumns = 0;
            resultDescribed = true;
            // The done records after it are passed; what follows, and what
            // the server says of it, waits for SQLMoreResults.
            uint32_t before = baseCurrentRecordCount();
            int32_t next = 0;
            while ((lastResults = ct_results(command, &next)) == VC_SUCCEED && next == VC_CMD_DONE) {
            }
            if (lastResults == VC_FAIL)
                return NX_ERROR;
            if (lastResults == VC_SUCCEED) {
                nextResultType = next;
                holdMessagesFrom(before);
            }
            return NX_OK;
        }
        case VC_CMD_FAIL: {
            // The server's messages are recorded; what follows is thrown away.
            if (!baseCurrentListHasError())
                addOdbcError(SQLSTATE_HY000);
            statemenTrashResults();
            return NX_ERROR;
        }
        case VC_STATUS_RESULT:
        case VC_PARAM_RESULT: {
            // A procedure's return status and output values; what follows
            // the call waits for SQLMoreResults.
            uint32_t before = 0;
            if (readProcedureTail(&type, &before) != NX_OK)
                return NX_ERROR;
            resultColumns = 0;
            resultDescribed = true;
            if (lastResults == VC_SUCCEED) {
                nextResultType = type;
                holdMessagesFrom(before);
            }
            return NX_OK;
        }
        case VC_COMPUTE_RESULT:
            ct_cancel(nullptr, command, VC_CANCEL_CURRENT);
            break;
        default: // done records, describe results
            break;
        }
    }
}

NxStatus VrnStatement::moreResults(uint16_t* noMore) {
    *noMore = 1;
    serverRowCount = 0;
    restoreHeldMessages();
    if (!command)
        return NX_OK;
    int32_t ahead = nextResultType;
    nextResultType = 0;
    if (!ahead) {
        if (lastResults != VC_SUCCEED)
            return NX_OK; // the results have ended
        if (resultColumns && !(cursorState & EndOfResults) &&
            ct_cancel(nullptr, command, VC_CANCEL_CURRENT) != VC_SUCCEED)
            return resultsFailed();
        setQueryTimeout();
        // To the done record of the current result, then the next one.
        int32_t type = 0;
        while ((lastResults = ct_results(command, &type)) == VC_SUCCEED && type != VC_CMD_DONE) {
            if (type == VC_CMD_FAIL)
                return statemenTrashResults(), NX_ERROR;
            if (type != VC_CMD_SUCCEED)
                ct_cancel(nullptr, command, VC_CANCEL_CURRENT);
        }
        if (lastResults == VC_SUCCEED)
            lastResults = ct_results(command, &ahead);
        if (lastResults == VC_END_RESULTS)
            return NX_OK;
        if (lastResults != VC_SUCCEED)
            return resultsFailed();
        if (ahead == VC_CMD_DONE)
            return NX_OK;
    }
    deleteResultDescription();
    freeUnbound();
    cursorState &= ~EndOfResults;
    serverRowCount = -1;
    if (readResults(ahead, true) != NX_OK)
        return NX_ERROR;
    if (lastResults == VC_END_RESULTS && !resultColumns && serverRowCount < 0)
        return NX_OK; // only done records were left
    *noMore = 0;
    return NX_OK;
}

NxStatus VrnStatement::getServerRowCount(SQLLEN* rows) {
    *rows = serverRowCount;
    return NX_OK;
}

NxStatus VrnStatement::calcNumResultCols() {
    // A prepared statement without parameters is executed now so that its
    // result can be described; SQLExecute then takes these results.
    if (state == StatePrepared && paramCount == 0 && preparedText &&
        (preparedVerb == VerbSelect || (execMode & RpcCall))) {
        if (executePreparedStmt() != NX_OK) {
            statemenTrashResults();
            return NX_ERROR;
        }
        if (!(stmtFlags & AsyncPending))
            execMode |= ExecutedEarly;
        return NX_OK;
    }
    if (state == StatePrepared && preparedText && preparedVerb == VerbSelect) {
        // With parameters: the select list is described from the text up to
        // its first WHERE, ORDER, GROUP, HAVING, FOR or UNION, whose first
        // rows are never read.
        NxString probe;
        if (preparedText->stripParams(&probe) != NX_OK || checkActiveStatements() != NX_OK ||
            ensureCommand() != NX_OK || statemenTrashResults() != NX_OK || sendPendingClose() != NX_OK)
            return NX_ERROR;
        if (connection->translation.isLoaded() && probe.length &&
            connection->toDataSource(SQL_VARCHAR, probe.text, static_cast<SQLINTEGER>(probe.length)) != NX_OK)
            return NX_ERROR;
        if (ct_command(command, VC_LANG_CMD, probe.text, static_cast<int32_t>(probe.length), VC_UNUSED) !=
            VC_SUCCEED) {
            ct_cancel(nullptr, command, VC_CANCEL_ALL);
            return NX_ERROR;
        }
        setQueryTimeout();
        lastResults = ct_send(command) == VC_SUCCEED ? VC_SUCCEED : VC_FAIL;
        NxStatus status = lastResults == VC_SUCCEED ? readResults(0, false) : NX_ERROR;
        if (lastResults == VC_SUCCEED)
            ct_cancel(nullptr, command, VC_CANCEL_ALL);
        lastResults = VC_END_RESULTS;
        nextResultType = 0;
        freeUnbound();
        return status == NX_OK && !baseCurrentListHasError() ? NX_OK : NX_ERROR;
    }
    // Other statements have no result set before they run.
    resultDescribed = true;
    return NX_OK;
}
