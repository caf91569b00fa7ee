/*
 * Finds the edges of escape clauses, quoted stretches and blanks in statement text. Positions are
 * byte offsets, and stepping goes by whole characters, so the second byte of a two-byte character
 * is not taken for a quote or brace. stepOver combines the pieces: it tries a quote first, then an
 * opener, and leaves the search for a clause's end to the connection's findEscape.
 */
#include "framework/escapescan.h"

#include <cstring>

#include "platform/win/codepage.h"
#include "support/str.h"

namespace escapescan {

EscapeForm openerAt(const char* text, uint32_t length, uint32_t p) {
    if (p >= length)
        return EscapeFormNone;
    if (text[p] == '{')
        return EscapeFormBrace;
    // p is below length here, so the unsigned difference cannot wrap.
    if (length - p >= 4 && std::memcmp(text + p, "--(*", 4) == 0)
        return EscapeFormVendor;
    return EscapeFormNone;
}

bool closerAt(const char* text, uint32_t length, uint32_t p, EscapeForm form) {
    if (p >= length)
        return false;
    if (form == EscapeFormBrace)
        return text[p] == '}';
    return form == EscapeFormVendor && length - p >= 4 && std::memcmp(text + p, "*)--", 4) == 0;
}

uint32_t skipBlanks(const char* text, uint32_t length, uint32_t p) {
    while (p < length) {
        if (strIsWhiteSpace(text[p]))
            ++p;
        else if (vrnplat::isDoubleByteBlank(text + p, text + length))
            p += 2;
        else
            break;
    }
    return p;
}

NxStatus stepOver(const BaseConnection& connection, const char* text, uint32_t length, uint32_t p,
                  uint32_t& next) {
    const char* end = text + length;
    uint32_t size = static_cast<uint32_t>(vrnplat::charSize(text + p, end));
    unsigned char c = static_cast<unsigned char>(text[p]);
    if (size == 1 && isQuote(connection, c)) {
        // A doubled quote needs no special case: in 'a''b' the stretch ends behind the second
        // quote, and the next call steps over 'b' as a stretch of its own.
        for (uint32_t q = p + 1; q < length;
             q += static_cast<uint32_t>(vrnplat::charSize(text + q, end)))
            if (static_cast<unsigned char>(text[q]) == c) {
                next = q + 1;
                return NX_OK;
            }
        next = length;
        return NX_OK;
    }
    EscapeForm form = size == 1 ? openerAt(text, length, p) : EscapeFormNone;
    if (form != EscapeFormNone) {
        uint32_t closer = p + openerLength(form);
        EscapeForm kind = form;
        // closer goes in as the offset behind the opener and comes back as the offset of the
        // closing mark; kind comes back as EscapeFormNone when the clause does not end.
        if (connection.findEscape(text, length, nullptr, closer, kind) != NX_OK)
            return NX_ERROR;
        next = kind == EscapeFormNone ? length : closer + closerLength(form);
        return NX_OK;
    }
    next = p + size;
    return NX_OK;
}

void setQuotes(const BaseConnection& connection, NxScanner& scanner) {
    uint16_t* slots[3] = {&scanner.quoteChar1, &scanner.quoteChar2, &scanner.quoteChar3};
    bool ended = false;
    for (int i = 0; i < 3; ++i) {
        // As in isQuote, a zero ends the set, so a character in a slot behind it is disabled too.
        ended = ended || connection.literalQuotes[i] == 0;
        // A slot no byte can match.
        *slots[i] = ended ? 0xFFFF : static_cast<unsigned char>(connection.literalQuotes[i]);
    }
}

bool tokenIs(const NxToken& token, const char* text) {
    return strEqualCi(token.text, token.length, text, static_cast<uint32_t>(std::strlen(text))) !=
           0;
}

} // namespace escapescan
