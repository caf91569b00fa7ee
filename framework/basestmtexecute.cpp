// Prepare and execute: SQLPrepare, SQLExecDirect, SQLExecute, the common
// prepare step, and the execution over all parameter sets.
//
// An asynchronous server operation (the hook sets AsyncPending and answers
// success) unwinds through every function on the way back: each pushes its
// resume code onto the continuation stack, the outermost its arguments, and
// the call answers SQL_STILL_EXECUTING. The next call of the same function
// sees AsyncPending, pops in reverse order and calls the hook again to poll.
#include "framework/basestatement.h"

#include <cstring>

#include "framework/baseconnection.h"
#include "framework/basedescriptor.h"
#include "framework/baseenv.h"
#include "framework/baseinfo.h"
#include "framework/basesqlstring.h"
#include "platform/win/codepage.h"
#include "support/ram.h"

namespace {

// Resume codes of the continuation stack.
enum : uintptr_t {
    // Codes need to differ only within the function that pops them. This one and ResumeReprepare
    // can share the value 1 because prepareStatement and its callers each pop their own entry.
    ResumePrepareCompile = 1, // prepareStatement: the compile step
    ResumeReprepare = 1,      // SQLExecute / SQLExecDirect: the prepare step
    ResumeExecute = 2         // SQLExecute / SQLExecDirect: the execute step
};

// WorkArounds bits read here.
enum : uint32_t {
    WaReprepareAfterCommit = 0x1,
    WaDropBackQuotes = 0x100,
    WaDoubleQuoteToBackQuote = 0x20000,
    WaOrderByColumns = 0x40000000,
    WaAddForUpdate = 0x80000000
};

// Every double quote becomes a back-quote; a lead byte and its trail byte
// are stepped over together.
void doubleQuotesToBackQuotes(BaseSqlString* text) {
    for (uint32_t i = 0; i < text->length; ++i) {
        auto c = static_cast<unsigned char>(text->text[i]);
        // Both bytes are skipped so that a trail byte is never taken for a character of its own.
        // The rewrite swaps one byte for another, so the length stays the same.
        if (vrnplat::isLeadByte(c)) {
            ++i;
            continue;
        }
        if (c == '"')
            text->text[i] = '`';
    }
}

// Drops every token that is a single back-quote (blanks delimit tokens).
NxStatus dropBackQuoteTokens(BaseSqlString* text) {
    uint32_t i = 0;
    while (i < text->length) {
        // The start and the end of the text count as delimiters too. In "a ` b" the back-quote
        // goes and both blanks stay, while in "`a`" neither back-quote stands alone and the text
        // is unchanged.
        bool startsToken = i == 0 || text->text[i - 1] == ' ';
        bool endsToken = i + 1 == text->length || text->text[i + 1] == ' ';
        if (text->text[i] == '`' && startsToken && endsToken) {
            if (text->replaceBytes(i, 1, "", 0) != NX_OK)
                return NX_ERROR;
            // The index stays put, as the removal has moved the next byte into this position.
            continue;
        }
        // In some double-byte code pages a trail byte can have the value of a back-quote, so it
        // must not be examined as a character.
        if (vrnplat::isLeadByte(static_cast<unsigned char>(text->text[i])))
            ++i;
        ++i;
    }
    return NX_OK;
}

} // namespace

NxStatus BaseStatement::infoNumber(uint16_t item, uint32_t* value) const {
    BaseInfoValue answer;
    if (connection->getInfo(item, answer) != NX_OK)
        return NX_ERROR;
    *value = answer.number;
    return NX_OK;
}

// Expands the escape sequences in the text itself and reports what they held. The marker count
// serves only as a yes or no here: the number that matters is taken after the scan in
// prepareStatement. procedureCall is set on the side, and on failure none of the results is
// written.
NxStatus BaseStatement::expandTextEscapes(BaseSqlString* text, bool* markersPossible, bool* returnValue) {
    uint16_t markers = 0;
    unsigned returnValueParam = 0, callClause = 0;
    if (connection->expandEscapes(text, 0, &markers, &returnValueParam, 0, &callClause) != NX_OK)
        return NX_ERROR;
    *markersPossible = markers != 0;
    *returnValue = returnValueParam != 0;
    procedureCall = callClause != 0;
    return NX_OK;
}

// ---- the prepare step ----

NxStatus BaseStatement::prepareStatement(BaseSqlString* text) {
    bool resuming = stmtFlags & AsyncPending;
    if (resuming)
        continuation.pop(); // ResumePrepareCompile: the only resume point here
    // The caller has already popped its own entry and taken the text back, so this code is on top.
    // The block below is skipped on resuming: its results are in the members and in the rewritten
    // text, and running it twice would rewrite the text twice.
    if (!resuming) {
        // Saved before any rewriting, as SQLPrepare compares new text with it and
        // reprepareFromSavedText starts from it. A text that is already saved is left alone, which
        // is the case when a statement is prepared again from it.
        if (!savedText) {
            savedText = static_cast<char*>(ramAlloc(text->length + 1u));
            if (!savedText)
                return NX_ERROR;
            if (text->length)
                std::memcpy(savedText, text->text, text->length);
            savedText[text->length] = 0;
            savedTextLength = text->length;
        }
        if (connection->workArounds & WaDoubleQuoteToBackQuote) {
            // The quotes are replaced in place, so the text first gets bytes of its own to change.
            if (text->makeCopy() != NX_OK)
                return NX_ERROR;
            doubleQuotesToBackQuotes(text);
        }
        bool markersPossible = false, returnValue = false;
        if (!options.isOn(BaseStmtOptions::NoScan)) {
            if (expandTextEscapes(text, &markersPossible, &returnValue) != NX_OK) {
                resetToAllocated(0);
                return NX_ERROR;
            }
            if (returnValue)
                stmtFlags |= ReturnValueParam;
        }
        int32_t textVerb = text->getVerb();
        uint32_t scan = 0;
        if (textVerb == VerbSelect || textVerb == VerbUpdate || textVerb == VerbDelete)
            scan |= ScanCurrentOf;
        // With NoScan on, no escapes were expanded and markersPossible is still false although the
        // text may hold markers, so the scan has to look for them anyway.
        if (markersPossible || options.isOn(BaseStmtOptions::NoScan) ||
            (stmtFlags & ReturnValueParam))
            scan |= ScanMarkers;
        if (scan) {
            // The scan needs the connection's quote characters to tell literals from the rest, so
            // they must be set before it runs.
            std::memcpy(text->quoteChars, connection->literalQuotes, sizeof text->quoteChars);
            if ((connection->workArounds & WaOrderByColumns) && prepareKind != PreparedByCatalog)
                scan |= ScanOrderByColumns;
            if (text->scanSql(scan, &hiddenColumns) != NX_OK) {
                resetToAllocated(0);
                return NX_ERROR;
            }
        }
        // The return value is a parameter of the statement but not a marker in the text: two
        // markers and a return value make a paramCount of 3, with the return value as parameter 1.
        paramCount = static_cast<uint16_t>(text->markerCount() + ((stmtFlags & ReturnValueParam) ? 1 : 0));
        // The prepared copies outlast an execution. SQLExecute and SQLParamData restore verb and
        // objectKind from them before they call execute().
        verb = preparedVerb = text->verb;
        objectKind = preparedObjectKind = text->objectKind;
        positioned = text->currentOfOffset != 0;
        hasGroupBy = text->hasGroupBy;
        hasUnion = text->hasUnion;
        hasIntersect = text->hasIntersect;
        hasHaving = text->hasHaving;
        hasTableList = text->hasTableList;
        if (connection->startTransactionIfNecessary() != NX_OK) {
            resetToAllocated(0);
            return NX_ERROR;
        }
        bool autocommitOn = connection->autocommit == SQL_AUTOCOMMIT_ON;
        // With both connection flags set, FOR UPDATE is allowed only while autocommit is off.
        // Without SELECT_FOR_UPDATE it is never allowed.
        bool forUpdateAllowed =
            (connection->connectionFlags & BaseConnection::SELECT_FOR_UPDATE) &&
            !(autocommitOn && (connection->connectionFlags & BaseConnection::NO_FOR_UPDATE_IN_AUTOCOMMIT));
        if (text->forUpdateOffset) {
            // Set even when the clause is then stripped, so the statement still counts as one that
            // asked for FOR UPDATE.
            prepFlags |= ForUpdate;
            if (!forUpdateAllowed)
                text->stripForUpdate();
        } else if ((connection->workArounds & WaAddForUpdate) && text->verb == VerbSelect &&
                   !hasGroupBy && !hasUnion && !hasIntersect && !hasHaving &&
                   options.concurrency != SQL_CONCUR_READ_ONLY && forUpdateAllowed) {
            if (text->addForUpdate() != NX_OK) {
                resetToAllocated(0);
                return NX_ERROR;
            }
            // AddedForUpdate marks the clause as the framework's own. Only then may a refused
            // compile be tried again without it; a clause the application wrote is not dropped
            // after an error.
            prepFlags |= ForUpdate | AddedForUpdate;
        }
        if ((connection->workArounds & WaDropBackQuotes) && dropBackQuoteTokens(text) != NX_OK) {
            resetToAllocated(0);
            return NX_ERROR;
        }
        if (positioned && prepareCurrentOf(text) != NX_OK) {
            resetToAllocated(0);
            return NX_ERROR;
        }
    }

    // An emulated positioned statement is compiled at its execution, once
    // its cursor's key values are known.
    NxStatus compiled = (stmtFlags & CurrentOfEmulation) ? NX_OK : prepareCompile(text);
    if (compiled != NX_OK && (prepFlags & AddedForUpdate)) {
        // The server refused the FOR UPDATE the framework added: once more
        // without it, silently.
        errorList.deleteRecords();
        // The refused attempt may have left its traces on the statement, so the state is set back
        // before the second compile. Both flags are cleared as well, and an error of this second
        // attempt reaches the application. As the flags are members, the retry also works when the
        // refusal arrives in a later polling call.
        setToAllocatedState(0);
        text->stripForUpdate();
        prepFlags &= ~(ForUpdate | AddedForUpdate);
        compiled = prepareCompile(text);
    }
    if (compiled != NX_OK) {
        resetToAllocated(0);
        return NX_ERROR;
    }
    // NX_OK with AsyncPending set means "not finished", so each caller has to test the flag before
    // it treats the statement as prepared. The steps below wait for the call that completes the
    // compile.
    if (stmtFlags & AsyncPending)
        return continuation.push(ResumePrepareCompile);
    if (resultDescribed)
        fillDefaultPrecisions();

    bool literalParams = !(connection->connectionFlags & BaseConnection::NATIVE_PARAMETERS);
    // The callers delete their text object, so whatever a later execution needs must be copied
    // here. That is the case when KeepText asks for it, or when there are parameters and the
    // connection lacks NATIVE_PARAMETERS.
    if ((prepFlags & KeepText) || (literalParams && paramCount)) {
        delete preparedText;
        preparedText = new BaseSqlString();
        if (!preparedText || preparedText->copyFrom(*text) != NX_OK) {
            resetToAllocated(0);
            return NX_ERROR;
        }
    }
    state = StatePrepared;
    prepFlags |= FirstExecute;
    if (options.useBookmarks != SQL_UB_OFF) {
        if (allocArrays(0, ArraysIRD) != NX_OK)
            return NX_ERROR;
        // ODBC reserves record 0 for the bookmark column, which is described here as a 4-byte
        // integer. The arrays must exist before the record can be filled.
        BaseRecord* bookmark = ird->record(0);
        bookmark->type = SQL_INTEGER;
        bookmark->length = 4;
        bookmark->octetLength = 4;
        bookmark->scale = 0;
    }
    return NX_OK;
}

// ---- SQLPrepare ----

NxStatus BaseStatement::checkStatementText(const SQLCHAR* text, SQLINTEGER length) {
    if (!text) {
        addOdbcError(SQLSTATE_HY009);
        return NX_ERROR;
    }
    if (!BaseInString::isValidLength(length)) {
        addOdbcError(SQLSTATE_HY090);
        return NX_ERROR;
    }
    // Only an open cursor is refused, as the application has to close it itself. From other states
    // the callers reset the statement on their own.
    if (state == StateCursorOpen) {
        addOdbcError(SQLSTATE_24000);
        return NX_ERROR;
    }
    return NX_OK;
}

SQLRETURN BaseStatement::SQLPrepare(SQLCHAR* text, SQLINTEGER length) {
    return runCall(SQL_API_SQLPREPARE, [&]() -> SQLRETURN {
        BaseSqlString* sql = nullptr;
        if (stmtFlags & AsyncPending) {
            // A polling call does not look at its text and length arguments: the text object comes
            // back from the stack, with the rewriting done so far.
            sql = static_cast<BaseSqlString*>(continuation.release());
        } else {
            if (checkStatementText(text, length) != NX_OK)
                return SQL_ERROR;
            BaseInString given(text, length);
            // The same text again on a statement that SQLPrepare prepared
            // and that has no results pending keeps its preparation, unless
            // a commit deletes prepared statements. An emulated positioned
            // statement is built on its cursor's result, which may have
            // changed: it is always prepared again.
            if (savedText && prepareKind == PreparedBySQLPrepare && state == StatePrepared &&
                !(stmtFlags & CurrentOfEmulation) &&
                !(stmtFlags & NeedsReprepare) && given.length == savedTextLength &&
                std::memcmp(given.text, savedText, savedTextLength) == 0) {
                // Asked last, when all the cheaper tests have passed. If commits delete prepared
                // statements, control falls through to a full prepare even for the same text.
                uint32_t commitBehavior = 0;
                if (infoNumber(SQL_CURSOR_COMMIT_BEHAVIOR, &commitBehavior) != NX_OK)
                    return SQL_ERROR;
                if (commitBehavior != SQL_CB_DELETE)
                    return SQL_SUCCESS;
            }
            if (state != StateAllocated && resetToAllocated(0) != NX_OK)
                return SQL_ERROR;
            prepareKind = PreparedBySQLPrepare;
            sql = new BaseSqlString(text, length);
            if (!sql)
                return SQL_ERROR;
        }
        NxStatus prepared = prepareStatement(sql);
        if (prepared == NX_OK && (stmtFlags & AsyncPending)) {
            // The stack owns the text until the next call releases it, so this path must not
            // delete it. It lies above the code that prepareStatement pushed, which gives the
            // right order on the way back.
            continuation.adopt(sql);
            return SQL_STILL_EXECUTING;
        }
        delete sql;
        return prepared == NX_OK ? SQL_SUCCESS : SQL_ERROR;
    });
}

// ---- the checks before and the steps after an execution ----

NxStatus BaseStatement::checkParamsBeforeExecute() {
    // Nothing is checked when there are no parameters, when parameter 1 is a return value, or when
    // the connection supports output parameters. Otherwise parameter 1 alone decides: it must be
    // bound and must not be output only.
    if (!paramCount || (stmtFlags & ReturnValueParam) ||
        (connection->connectionFlags & BaseConnection::OUTPUT_PARAMETERS))
        return NX_OK;
    BaseIPDRecord* first = getActualParam(1);
    if (!first) {
        addOdbcError(15, 6012) << 1;
        return NX_ERROR;
    }
    if (first->parameterType == SQL_PARAM_OUTPUT) {
        addOdbcError(95);
        return NX_ERROR;
    }
    return NX_OK;
}

NxStatus BaseStatement::afterExecution() {
    // Return values and emulated output parameters are reported to the application as NULL. A
    // parameter qualifies as emulated only if both the statement's flag and its own bit are set;
    // the others keep their buffers untouched.
    for (uint16_t n = 1; n <= paramCount; ++n) {
        BaseIPDRecord* p = getActualParam(n);
        bool returnValue = n == 1 && (stmtFlags & ReturnValueParam);
        bool emulated = (stmtFlags & EmulatedOutputParams) && p && (p->paramBits & ParamOutputEmulated);
        if (!p || !(returnValue || emulated))
            continue;
        SQLLEN* indicator = p->getParamIndicator();
        SQLLEN* length = p->getParamLen();
        // With neither buffer bound there is no place to report the NULL, which is an error in
        // ODBC.
        if (!indicator && !length) {
            addOdbcError(SQLSTATE_22002);
            return NX_ERROR;
        }
        if (indicator)
            *indicator = SQL_NULL_DATA;
        if (length)
            *length = SQL_NULL_DATA;
    }
    return changeCursorConcurrency();
}

NxStatus BaseStatement::reprepareFromSavedText() {
    BaseSqlString* sql = nullptr;
    if (stmtFlags & AsyncPending) {
        sql = static_cast<BaseSqlString*>(continuation.release());
    } else {
        sql = new BaseSqlString(reinterpret_cast<const unsigned char*>(savedText),
                                static_cast<int32_t>(savedTextLength));
        if (!sql)
            return NX_ERROR;
    }
    NxStatus prepared = prepareStatement(sql);
    if (prepared == NX_OK && (stmtFlags & AsyncPending)) {
        // The answer NX_OK covers both a finished and a pending prepare. SQLExecute tells them
        // apart by AsyncPending and then pushes its own code on top of this text.
        continuation.adopt(sql);
        return NX_OK;
    }
    delete sql;
    if (prepared != NX_OK)
        return NX_ERROR;
    // SQLExecute accepts no other kind, so without this the next SQLExecute would fail with HY010.
    prepareKind = PreparedBySQLPrepare;
    paramSetIndex = 0;
    return NX_OK;
}

// ---- SQLExecute ----

SQLRETURN BaseStatement::SQLExecute() {
    return runCall(SQL_API_SQLEXECUTE, [&]() -> SQLRETURN {
        uintptr_t resumeAt = 0;
        if (stmtFlags & AsyncPending) {
            resumeAt = continuation.pop();
        } else {
            // A statement that came from SQLExecDirect or a catalog function cannot be executed
            // again this way.
            if (prepareKind != PreparedBySQLPrepare) {
                addOdbcError(SQLSTATE_HY010);
                return SQL_ERROR;
            }
            if (state == StateCursorOpen) {
                addOdbcError(SQLSTATE_24000);
                return SQL_ERROR;
            }
            // A data-at-execution dialogue the Driver Manager considers
            // ended, or results of the last execution: both are dropped.
            if (state != StatePrepared && closeToPrepared() != NX_OK)
                return SQL_ERROR;
            if ((stmtFlags & NeedsReprepare) && (connection->workArounds & WaReprepareAfterCommit)) {
                // The saved text has to survive this reset, as the prepare step in the loop below
                // is built from it.
                if (resetToAllocated(0, true) != NX_OK)
                    return SQL_ERROR;
                resumeAt = ResumeReprepare;
            } else {
                paramSetIndex = 0;
                resumeAt = ResumeExecute;
            }
        }
        // One pass is enough unless execute() sets ReprepareRequested; then the loop goes round
        // once more, starting with the prepare step.
        for (;;) {
            if (resumeAt == ResumeReprepare) {
                if (reprepareFromSavedText() != NX_OK)
                    return SQL_ERROR;
                if (stmtFlags & AsyncPending)
                    return continuation.push(ResumeReprepare) == NX_OK ? SQL_STILL_EXECUTING : SQL_ERROR;
            }
            // The exit step of the last execution cleared them.
            verb = preparedVerb;
            objectKind = preparedObjectKind;
            // The check is left out only when polling an execution that is already under way, as
            // it passed before that execution began.
            if (resumeAt != ResumeExecute || !(stmtFlags & AsyncPending)) {
                if (checkParamsBeforeExecute() != NX_OK)
                    return SQL_ERROR;
            }
            uint16_t needData = 0;
            if (execute(0, &needData) != NX_OK) {
                // The preparation outlives a failed execution, so the application may call
                // SQLExecute again. If execute() has already reset the statement, there is nothing
                // prepared and the state must stay as it is.
                if (state != StateAllocated)
                    state = StatePrepared;
                return SQL_ERROR;
            }
            if (stmtFlags & ReprepareRequested) {
                // Cleared before going round, or the next pass would find it still set and prepare
                // again without end.
                stmtFlags &= ~ReprepareRequested;
                resumeAt = ResumeReprepare;
                continue;
            }
            if (stmtFlags & AsyncPending)
                return continuation.push(ResumeExecute) == NX_OK ? SQL_STILL_EXECUTING : SQL_ERROR;
            // The execution is not complete, so afterExecution() is left to the SQLParamData call
            // that finishes it.
            if (needData)
                return SQL_NEED_DATA;
            return afterExecution() == NX_OK ? SQL_SUCCESS : SQL_ERROR;
        }
    });
}

// ---- SQLExecDirect ----

SQLRETURN BaseStatement::SQLExecDirect(SQLCHAR* text, SQLINTEGER length) {
    return runCall(SQL_API_SQLEXECDIRECT, [&]() -> SQLRETURN {
        // A new call starts with the prepare step; a polling call replaces this with the code it
        // pops.
        uintptr_t resumeAt = ResumeReprepare;
        BaseSqlString* sql = nullptr;
        if (stmtFlags & AsyncPending) {
            // The text is kept by the stack, as escape processing may have
            // rewritten it.
            resumeAt = continuation.pop();
            sql = static_cast<BaseSqlString*>(continuation.release());
        } else {
            if (checkStatementText(text, length) != NX_OK)
                return SQL_ERROR;
            if (state != StateAllocated && resetToAllocated(0) != NX_OK)
                return SQL_ERROR;
            prepareKind = PreparedByExecDirect;
            sql = new BaseSqlString(text, length);
            if (!sql)
                return SQL_ERROR;
        }
        auto pending = [&](uintptr_t code) {
            // The text goes onto the stack first and the code on top, so the next call pops the
            // code and then releases the text. Ownership passes to the stack, and the caller must
            // return at once without deleting sql.
            continuation.adopt(sql);
            return continuation.push(code) == NX_OK ? SQL_STILL_EXECUTING : SQL_ERROR;
        };
        // Unlike SQLExecute, a failure leaves nothing prepared: the text is deleted and the
        // statement goes back to the allocated state.
        auto fail = [&] {
            delete sql;
            resetToAllocated(0);
            return SQL_ERROR;
        };
        for (;;) {
            if (resumeAt == ResumeReprepare) {
                if (prepareStatement(sql) != NX_OK)
                    return fail();
                if (stmtFlags & AsyncPending)
                    return pending(ResumeReprepare);
                paramSetIndex = 0;
            }
            if (resumeAt != ResumeExecute || !(stmtFlags & AsyncPending)) {
                if (checkParamsBeforeExecute() != NX_OK)
                    return fail();
            }
            uint16_t needData = 0;
            if (execute(0, &needData) != NX_OK)
                return fail();
            if (stmtFlags & ReprepareRequested) {
                stmtFlags &= ~ReprepareRequested;
                resumeAt = ResumeReprepare;
                continue;
            }
            if (stmtFlags & AsyncPending)
                return pending(ResumeExecute);
            // Up to here the text was needed in case execute() asked for another prepare or stayed
            // pending. A data-at-execution dialogue goes on without it.
            delete sql;
            if (needData)
                return SQL_NEED_DATA;
            return afterExecution() == NX_OK ? SQL_SUCCESS : SQL_ERROR;
        }
    });
}
