// Character-level helpers of the escape translation, shared by its files and
// by the server driver's expansion: the connection's literal quotes, the two
// openers and closers, blanks, and stepping over quoted stretches and
// nested clauses.
#ifndef KES_FRAMEWORK_ESCAPESCAN_H
#define KES_FRAMEWORK_ESCAPESCAN_H

#include <cstdint>

#include "framework/baseconnection.h"
#include "support/nxscanner.h"

namespace escapescan {

// Records a refusal of the clause (42000 with the message) and fails.
inline NxStatus refuse(uint16_t message) {
    addOdbcError(SQLSTATE_42000, message);
    return NX_ERROR;
}

// Whether c opens a quoted stretch: one of the connection's three quote
// characters (a zero ends the set).
inline bool isQuote(const BaseConnection& connection, unsigned char c) {
    for (char q : connection.literalQuotes) {
        if (q == 0)
            return false;
        if (static_cast<unsigned char>(q) == c)
            return true;
    }
    return false;
}

// The escape opener at p of text, or EscapeFormNone.
VRN_EXPORT EscapeForm openerAt(const char* text, uint32_t length, uint32_t p);
// Whether the closer of `form` stands at p.
VRN_EXPORT bool closerAt(const char* text, uint32_t length, uint32_t p, EscapeForm form);
inline uint32_t openerLength(EscapeForm form) {
    return form == EscapeFormVendor ? 4 : 1;
}
inline uint32_t closerLength(EscapeForm form) {
    return form == EscapeFormVendor ? 4 : 1;
}

// The offset of the first character at or behind p that is no blank
// (white space or the double-byte blank).
VRN_EXPORT uint32_t skipBlanks(const char* text, uint32_t length, uint32_t p);

// The offset behind what starts at p: a quoted stretch, a whole escape
// clause (nested ones included), or one character; length when a stretch
// or clause does not end.
VRN_EXPORT NxStatus stepOver(const BaseConnection& connection, const char* text, uint32_t length,
                             uint32_t p, uint32_t& next);

// A scanner over the bytes with the connection's quote characters.
VRN_EXPORT void setQuotes(const BaseConnection& connection, NxScanner& scanner);

// Whether the token is exactly the text, without regard to case.
VRN_EXPORT bool tokenIs(const NxToken& token, const char* text);

} // namespace escapescan

#endif
