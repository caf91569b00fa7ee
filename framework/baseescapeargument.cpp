// BaseConnection::copyEscapeArgument: one argument of a function clause's
// argument list, with the punctuation the server form needs around it.
#include "framework/baseconnection.h"
#include "framework/escapescan.h"

using namespace escapescan;

namespace {

// The bounds of argument k (from 1) of the parenthesised list that heads
// text: the bytes between the separators around it, blanks included.
// Quoted stretches, parenthesised groups and nested escape clauses are
// parts of an argument, so their commas separate nothing.
NxStatus findArgument(const BaseConnection& connection, const char* text, uint32_t length,
                      uint16_t k, uint32_t& start, uint32_t& end) {
    uint32_t p = skipBlanks(text, length, 0);
    if (p >= length || text[p] != '(')
        return refuse(6041);
    uint16_t argument = 1;
    uint32_t depth = 0;
    start = ++p;
    while (p < length) {
        char c = text[p];
        bool separator = (c == ',' || c == ')') && depth == 0;
        if (separator) {
            if (argument == k) {
                end = p;
                return NX_OK;
            }
            if (c == ')')
                break; // the list ended first
            ++argument;
            start = ++p;
            continue;
        }
        if (c == '(')
            ++depth;
        else if (c == ')')
            --depth;
        if (stepOver(connection, text, length, p, p) != NX_OK)
            return NX_ERROR;
    }
    return refuse(6040);
}

// Whether what is left of the argument list is one parenthesised group
// that ends exactly where the value ends.
NxStatus checkListEnd(const BaseConnection& connection, const char* text, uint32_t length) {
    uint32_t p = skipBlanks(text, length, 0);
    if (p < length && text[p] == '(') {
        uint32_t depth = 0;
        while (p < length) {
            char c = text[p];
            if (c == '(')
                ++depth;
            else if (c == ')' && --depth == 0)
                return p + 1 == length ? NX_OK : refuse(6041);
            if (stepOver(connection, text, length, p, p) != NX_OK)
                return NX_ERROR;
        }
    }
    return refuse(6041);
}

} // namespace

NxStatus BaseConnection::copyEscapeArgument(NxReplaceString* text, uint32_t* valueLength,
                                            uint16_t argumentNumber, uint16_t flags) {
    auto add = [text](const char* bytes) { return text->addBytes(bytes, 1); };
    if ((flags & ArgOpenParen) && add("(") != NX_OK)
        return NX_ERROR;
    if ((flags & ArgComma) && add(",") != NX_OK)
        return NX_ERROR;
    if ((flags & ArgWrap) && add("(") != NX_OK)
        return NX_ERROR;
    if (!(flags & ArgNone)) {
        uint32_t start = 0, end = 0;
        if (findArgument(*this, text->text, *valueLength, argumentNumber, start, end) != NX_OK)
            return NX_ERROR;
        if (text->addBytes(text->text + start, end - start) != NX_OK)
            return NX_ERROR;
        if (!(flags & ArgKeep)) {
            text->removeBytes(start, end - start);
            *valueLength -= end - start;
        }
    }
    if ((flags & ArgWrap) && add(")") != NX_OK)
        return NX_ERROR;
    if ((flags & ArgCloseParen) && add(")") != NX_OK)
        return NX_ERROR;
    if (flags & ArgLast) {
        if (checkListEnd(*this, text->text, *valueLength) != NX_OK)
            return NX_ERROR;
        text->skipBytes(*valueLength);
        *valueLength = 0;
    }
    return NX_OK;
}
