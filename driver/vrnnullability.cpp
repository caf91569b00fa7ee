// The nullability rewrite of CREATE TABLE and ALTER TABLE ... ADD. ODBC
// takes a column without NULL or NOT NULL to allow NULL, the server takes
// it to refuse NULL, and the server's bit columns never hold NULL. So with
// ModifySql on (and not through a gateway) each column definition that
// says nothing after its type gets " NULL", a bit column " NOT NULL", with
// a warning for each kind of change (posted when the statement runs):
//
//   CREATE TABLE t (a int, b bit, c char(5) NULL)
//   CREATE TABLE t (a int NULL, b bit NOT NULL, c char(5) NULL)   (1211)
//
// Table constraints (UNIQUE, PRIMARY, FOREIGN, CHECK, CONSTRAINT) and
// definitions that say more after the type are left as they are.
#include "driver/vrnstatement.h"
#include "framework/basesqlstring.h"
#include "support/nxarray.h"
#include "support/nxscanner.h"

namespace {

bool isChar(const NxToken& t, char c) {
    return (t.type < TOKEN_IDENTIFIER || t.type > TOKEN_UNTERMINATED) && t.type != TOKEN_END &&
           t.length == 1 && t.text[0] == c;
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

NxStatus VrnStatement::rewriteNullability(BaseSqlString* text) {
    NxScanner s;
    s.setScanString(text->text, text->length);
    s.extraStartChars.initialize("#");
    s.extraIdentChars.initialize("$#");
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
                if (isChar(t, '(')) { // a length, or precision and scale
                    skipGroup(&s, &t);
                    if (isChar(t, ')')) {
                        end = t.position + 1;
                        s.getToken(t);
                    }
                }
                bool listEnd = t.type == TOKEN_END || (parenthesised && isChar(t, ')'));
                if (listEnd || isChar(t, ',')) {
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
        compileNotes_ |= NoteNullKeyword;
    if (notNullInserted)
        compileNotes_ |= NoteBitNotNull;
    return NX_OK;
}
