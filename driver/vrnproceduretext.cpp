// What the compile step does to a statement's text (vrnproceduretext.h).
//
// The EXEC analysis. A call whose arguments are all parameter markers (what
// the {call p(?, ?)} escape becomes) goes to the server as a procedure
// call, its parameters as the call's own, so that output values and the
// return status come back; any other EXEC goes as a language command with
// its markers as batch parameters. Names begin with a letter, _ or # and go
// on with letters, digits, $, # and _, or stand in brackets or double
// quotes; parts are joined by dots (an empty owner, db..p, allowed) and a
// member of a group follows as ;n.
//
// The nullability rewrite. ODBC takes a column without NULL or NOT NULL to
// allow NULL, the server takes it to refuse NULL, and the server's bit
// columns never hold NULL. So each column definition that says nothing
// after its type gets " NULL", a bit column " NOT NULL":
//
//   CREATE TABLE t (a int, b bit, c char(5) NULL)
//   CREATE TABLE t (a int NULL, b bit NOT NULL, c char(5) NULL)
//
// Table constraints (UNIQUE, PRIMARY, FOREIGN, CHECK, CONSTRAINT) and
// definitions that say more after the type are left as they are.
#include "driver/vrnproceduretext.h"

#include "support/nxarray.h"
#include "support/nxscanner.h"

namespace {

bool isChar(const NxToken& t, char c) {
    return t.type != TOKEN_END && t.type != TOKEN_QUOTED && t.length == 1 && t.text[0] == c;
}

// A scanner over the text whose identifiers are the server's names; a
// name in brackets is one quoted token.
void startScanner(NxScanner* s, const BaseSqlString& text) {
    s->setScanString(text.text, text.length);
    s->extraStartChars.initialize("#");
    s->extraIdentChars.initialize("$#");
    s->openDelimiter = '[';
    s->closeDelimiter = ']';
}

// A part of a procedure's name: a word, or a name in brackets or double
// quotes (never a string in single quotes).
bool isNamePart(const NxToken& t) {
    return t.type == TOKEN_IDENTIFIER ||
           (t.type == TOKEN_QUOTED && (t.text[0] == '[' || t.text[0] == '"'));
}

// The first word of the text, case-insensitively, is EXEC or EXECUTE.
bool startsWithExec(NxScanner* s, NxToken* t) {
    s->getToken(*t);
    return t->type == TOKEN_IDENTIFIER && s->isInSetCi(*t, "EXEC\0EXECUTE\0") != 0;
}

// Reads tokens until a ',' or ')' outside parentheses, or the end; the
// token that stopped it stays in t.
void skipToDefinitionEnd(NxScanner* s, NxToken* t) {
    int depth = 0;
    for (;; s->getToken(*t)) {
        if (t->type == TOKEN_END)
            return;
        if (isChar(*t, '('))
            ++depth;
        else if (isChar(*t, ')') && depth-- == 0)
            return;
        else if (isChar(*t, ',') && depth == 0)
            return;
    }
}

// On a "(": reads tokens to its ")" (or the end), which stays in t.
void skipGroup(NxScanner* s, NxToken* t) {
    int depth = 1;
    while (depth > 0) {
        s->getToken(*t);
        if (t->type == TOKEN_END)
            return;
        if (isChar(*t, '('))
            ++depth;
        else if (isChar(*t, ')'))
            --depth;
    }
}

} // namespace

NxStatus vrnAnalyzeExec(BaseSqlString* text, uint32_t* found) {
    *found = 0;
    NxScanner s;
    startScanner(&s, *text);
    NxToken t;
    if (!startsWithExec(&s, &t))
        return NX_OK;
    *found = VRN_EXEC_TEXT;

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
    bool rpc = isNamePart(t);
    uint32_t nameStart = t.position, nameEnd = t.position + t.length;
    while (rpc) {
        s.getToken(t);
        if (!isChar(t, '.'))
            break;
        s.getToken(t);
        while (isChar(t, '.'))
            s.getToken(t);
        rpc = isNamePart(t);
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
        *found |= VRN_EXEC_RETURN_STATUS;
    if (rpc) {
        // The text becomes the procedure's name; its markers go with the rest.
        *found |= VRN_EXEC_CALL;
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
    }
    return NX_OK;
}

NxStatus vrnRewriteNullability(BaseSqlString* text, uint32_t* changes) {
    *changes = 0;
    NxScanner s;
    startScanner(&s, *text);
    NxToken t;
    // To the start of the column list: the first "(" of a CREATE TABLE, the
    // word ADD of an ALTER TABLE (its list with or without parentheses).
    bool parenthesised = true;
    if (text->verb == VerbAlter) {
        do
            s.getToken(t);
        while (t.type != TOKEN_END && !(t.type == TOKEN_IDENTIFIER && s.isEqualCi(t, "ADD")));
        if (t.type == TOKEN_END)
            return NX_OK;
        s.getToken(t);
        parenthesised = isChar(t, '(');
        if (!parenthesised)
            s.unGetToken(t);
    } else {
        do
            s.getToken(t);
        while (t.type != TOKEN_END && !isChar(t, '('));
        if (t.type == TOKEN_END)
            return NX_OK;
    }

    NxArrayU32 insertAt; // offsets, in text order
    NxArrayU32 insertBit;
    bool explicitNull = false;
    for (;;) {
        s.getToken(t); // the column's name, or a table constraint's first word
        if (t.type == TOKEN_END || isChar(t, ')'))
            break;
        if (isChar(t, ','))
            continue; // an empty definition: the server will say so
        bool constraint = t.type == TOKEN_IDENTIFIER &&
                          s.isInSetCi(t, "UNIQUE\0PRIMARY\0FOREIGN\0CHECK\0CONSTRAINT\0") != 0;
        if (!constraint) {
            NxToken type;
            s.getToken(type);
            if (type.type == TOKEN_IDENTIFIER) {
                bool bit = type.length == 3 && s.isEqualCi(type, "BIT");
                uint32_t end = type.position + type.length;
                s.getToken(t);
                bool readable = true;
                if (isChar(t, '(')) { // a length, or precision and scale
                    skipGroup(&s, &t);
                    readable = isChar(t, ')');
                    if (readable) {
                        end = t.position + 1;
                        s.getToken(t);
                    }
                }
                bool listEnd = t.type == TOKEN_END || (parenthesised && isChar(t, ')'));
                if (readable && (listEnd || isChar(t, ','))) {
                    if (insertAt.add(end) != NX_OK || insertBit.add(bit ? 1 : 0) != NX_OK)
                        return NX_ERROR;
                } else if (t.type == TOKEN_IDENTIFIER && t.length == 4 && s.isEqualCi(t, "NULL")) {
                    explicitNull = true;
                }
                s.unGetToken(t);
            } else {
                s.unGetToken(type);
            }
        }
        s.getToken(t);
        skipToDefinitionEnd(&s, &t);
        if (!isChar(t, ','))
            break;
    }

    bool nullInserted = false, notNullInserted = false;
    for (uint32_t i = insertAt.count; i-- > 0;) {
        bool bit = insertBit.getAt(i) != 0;
        const char* words = bit ? " NOT NULL" : " NULL";
        if (text->replaceBytes(insertAt.getAt(i), 0, words, bit ? 9 : 5) != NX_OK)
            return NX_ERROR;
        (bit ? notNullInserted : nullInserted) = true;
    }
    if (explicitNull && nullInserted)
        *changes |= VRN_NULL_ADDED_BESIDE_NULL;
    if (notNullInserted)
        *changes |= VRN_NOT_NULL_ADDED;
    return NX_OK;
}
