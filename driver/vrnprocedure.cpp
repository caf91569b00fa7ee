// Procedure calls on the statement: what the compile step's look at the
// text (vrnproceduretext.h) means for how the statement is sent, the
// warnings of that look, and the names and output marks of a procedure
// call's parameters.
#include "driver/vrnconnection.h"
#include "driver/vrnproceduretext.h"
#include "driver/vrnstatement.h"
#include "framework/basedescriptor.h"
#include "framework/basesqlstring.h"

namespace {

constexpr uint16_t kMsgNullKeyword = 1210, kMsgBitNotNull = 1211, kMsgNoReturnStatus = 1219;

} // namespace

NxStatus VrnStatement::analyzeProcedureText(BaseSqlString* text) {
    // A second look at the kept text keeps what the first one found.
    if (text != preparedText) {
        compileNotes_ = 0;
        execText_ = false;
    }
    int32_t textVerb = text->getVerb();
    if ((textVerb == VerbCreate || textVerb == VerbAlter) && text->objectKind == ObjectTable &&
        (connection->connectionFlags & BaseConnection::MODIFY_SQL) && !vrnConnection()->gateway) {
        uint32_t changes = 0;
        if (vrnRewriteNullability(text, &changes) != NX_OK)
            return NX_ERROR;
        if (changes & VRN_NULL_ADDED_BESIDE_NULL)
            compileNotes_ |= NoteNullKeyword;
        if (changes & VRN_NOT_NULL_ADDED)
            compileNotes_ |= NoteBitNotNull;
    }
    uint32_t found = 0;
    if (vrnAnalyzeExec(text, &found) != NX_OK)
        return NX_ERROR;
    if (!(found & VRN_EXEC_TEXT))
        return NX_OK;
    execText_ = true;
    // An EXEC never becomes a dynamic statement: the server could not
    // return a procedure's status or output values from one.
    execMode |= LanguageCommand;
    prepFlags |= KeepText;
    if (found & VRN_EXEC_CALL)
        execMode |= RpcCall;
    if (found & VRN_EXEC_RETURN_STATUS) {
        execMode |= ReturnStatus;
        // A language command cannot return the status.
        if (!(found & VRN_EXEC_CALL))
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
