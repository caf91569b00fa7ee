// Procedure calls: the compile step's look at an EXEC text. A call whose
// arguments are all parameter markers (what the {call p(?, ?)} escape
// becomes) goes to the server as a procedure call, its parameters as the
// call's parameters, so output values and the return status come back; any
// other EXEC goes as a language command with its markers as batch
// parameters.
//
//   EXEC [? =] name[.name ...][;n] [? [, ? ...]]
//
// Names begin with a letter, _ or # and go on with letters, digits, $, #
// and _. With "? =" parameter 1 takes the return status; a language
// command cannot return it, so that case is warned about (1219).
#include "driver/vrnconnection.h"
#include "driver/vrnstatement.h"
#include "framework/basedescriptor.h"
#include "framework/basesqlstring.h"
#include "support/nxscanner.h"

namespace {

constexpr uint16_t kMsgNullKeyword = 1210, kMsgBitNotNull = 1211, kMsgNoReturnStatus = 1219;

bool isChar(const NxToken& t, char c) {
    return t.type != TOKEN_END && t.type != TOKEN_QUOTED && t.type != TOKEN_UNTERMINATED &&
           t.length == 1 && t.text[0] == c;
}

// A scanner over the text whose identifiers are those of procedure names.
void startScanner(NxScanner* s, const BaseSqlString& text) {
    s->setScanString(text.text, text.length);
    s->extraStartChars.initialize("#");
    s->extraIdentChars.initialize("$#");
}

// The first word of the text, case-insensitively, is EXEC or EXECUTE.
bool startsWithExec(NxScanner* s, NxToken* t) {
    s->getToken(*t);
    return t->type == TOKEN_IDENTIFIER && s->isInSetCi(*t, "EXEC\0EXECUTE\0") != 0;
}

} // namespace

NxStatus VrnStatement::analyzeProcedureText(BaseSqlString* text) {
    // A second look at the kept text keeps what the first one found.
    if (text != preparedText)
        compileNotes_ = 0;
    int32_t textVerb = text->getVerb();
    if ((textVerb == VerbCreate || textVerb == VerbAlter) && text->objectKind == ObjectTable &&
        (connection->connectionFlags & BaseConnection::MODIFY_SQL) && !vrnConnection()->gateway &&
        rewriteNullability(text) != NX_OK)
        return NX_ERROR;
    return analyzeExec(text);
}

NxStatus VrnStatement::analyzeExec(BaseSqlString* text) {
    NxScanner s;
    startScanner(&s, *text);
    NxToken t;
    if (!startsWithExec(&s, &t))
        return NX_OK;
    // An EXEC never becomes a dynamic statement: the server could not
    // return a procedure's status or output values from one.
    execMode |= LanguageCommand;
    prepFlags |= KeepText;

    s.getToken(t);
    bool returnStatus = false;
    uint32_t returnStart = 0, returnEnd = 0;
    if (isChar(t, '?')) {
        NxToken equals;
        s.getToken(equals);
        if (!isChar(equals, '='))
            return NX_OK; // not a call this analysis knows: the server judges it
        returnStatus = true;
        returnStart = t.position;
        returnEnd = equals.position + equals.length;
        s.getToken(t);
    }

    // The procedure's name: words joined by dots (an empty owner between
    // two dots allowed), then ;n for a member of a group.
    bool rpc = t.type == TOKEN_IDENTIFIER;
    uint32_t nameStart = t.position, nameEnd = t.position + t.length;
    while (rpc) {
        s.getToken(t);
        if (!isChar(t, '.'))
            break;
        s.getToken(t);
        while (isChar(t, '.'))
            s.getToken(t);
        rpc = t.type == TOKEN_IDENTIFIER;
        nameEnd = t.position + t.length;
    }
    if (rpc && isChar(t, ';')) {
        s.getToken(t);
        rpc = t.type == TOKEN_NUMBER;
        nameEnd = t.position + t.length;
        s.getToken(t);
    }
    // The arguments: markers separated by commas, nothing else.
    bool wantMarker = true, anyArgument = false;
    for (; rpc && t.type != TOKEN_END; s.getToken(t)) {
        if (wantMarker ? !isChar(t, '?') : !isChar(t, ','))
            rpc = false;
        wantMarker = !wantMarker;
        anyArgument = true;
    }
    if (anyArgument && wantMarker)
        rpc = false; // a trailing comma

    if (returnStatus)
        execMode |= ReturnStatus;
    if (rpc) {
        // The text becomes the procedure's name; its markers go with the rest.
        execMode |= RpcCall;
        if (text->replaceBytes(nameEnd, text->length - nameEnd, "", 0) != NX_OK ||
            text->replaceBytes(0, nameStart, "", 0) != NX_OK)
            return NX_ERROR;
        return NX_OK;
    }
    if (returnStatus) {
        // The return value's marker and its "=" go; the markers after it
        // are the batch's parameters from @0001 on.
        if (text->replaceBytes(returnStart, returnEnd - returnStart, "", 0) != NX_OK)
            return NX_ERROR;
        compileNotes_ |= NoteNoReturnStatus;
    }
    return NX_OK;
}

void VrnStatement::startProcedureExecution() {
    outputRow_ = static_cast<uint32_t>(paramSetIndex);
    if (compileNotes_ & NoteNullKeyword)
        addNativeResourceWarning(SQLSTATE_01000, kMsgNullKeyword);
    if (compileNotes_ & NoteBitNotNull)
        addNativeResourceWarning(SQLSTATE_01000, kMsgBitNotNull);
    if (compileNotes_ & NoteNoReturnStatus)
        addNativeResourceWarning(SQLSTATE_01000, kMsgNoReturnStatus);
}

void VrnStatement::markProcedureParam(const BaseIPDRecord* p, ClientDataFormat* format) const {
    if (p->paramTypeInEffect == SQL_PARAM_OUTPUT || p->paramTypeInEffect == SQL_PARAM_INPUT_OUTPUT)
        format->status = VC_STATUS_OUTPUT;
    // A named parameter (SQL_DESC_NAME) is a named argument of the call,
    // with or without its @; in a language command names play no part.
    format->nameLength = 0;
    if (!(execMode & RpcCall) || !p->hasName())
        return;
    const char* name = p->name;
    size_t length = 0;
    while (name[length])
        ++length;
    size_t at = 0;
    if (name[0] != '@')
        format->name[at++] = '@';
    if (at + length > sizeof format->name - 1)
        length = sizeof format->name - 1 - at;
    for (size_t i = 0; i < length; ++i)
        format->name[at + i] = name[i];
    format->name[at + length] = 0;
    format->nameLength = static_cast<int32_t>(at + length);
}
