// NxValueParser: a list of keyword=value attributes (a connection string,
// ';'-separated, or an installer attribute list, separated by zero bytes)
// parsed into an ordered table with case-insensitive keywords.
//
// Syntax: a keyword is a run of identifier words ("Server Name" is one
// keyword); "ODBC" stands alone; "Driver" may repeat (the first value
// counts); any other repeated keyword is an error. A value runs to the next
// separator outside quotes (apostrophe, double quote, back quote: a quote
// is closed only by the same character) or is enclosed in braces
// ("PWD={a;b}", a '}' inside written "}}"). Quotes and braces stay in the
// value; the caller removes them. An unterminated quote or brace ends at
// the next separator.
//
// Diagnostics name keywords and offsets, never values, so a password never
// appears in a message.
#ifndef KES_SUPPORT_NXVALUEPARSER_H
#define KES_SUPPORT_NXVALUEPARSER_H

#include <cstdint>

#include "support/nxdictionary.h"
#include "support/nxscanner.h"

class VRN_EXPORT NxValueParser : public NxObject {
public:
    char separator;
    const char* sourceName; // not owned; null selects message 2704
    NxScanner scanner;
    NxSeqDictionary attributes; // keyword -> value; owns both
    NxToken token;
    NxSubString* pendingKey = nullptr;
    uint8_t* usedMarks = nullptr; // bit k of byte k / 8 for attribute k
    uint16_t pendingCursor = 0;

    // The text is not copied: it must outlive the parser.
    NxValueParser(const NxSubString* text, char separator, const char* sourceName);
    ~NxValueParser() override;
    NxValueParser(const NxValueParser&) = delete;
    NxValueParser& operator=(const NxValueParser&) = delete;

    // Parses the whole text; on NX_ERROR (syntax error recorded) the
    // attributes before the error stay in the table.
    NxStatus initialize();

    // The value, or null; marks the attribute used.
    const NxSubString* getAttributeValue(const NxSubString* keyword);
    const NxSubString* getAttributeValue(const char* keyword);
    // Both keywords mean the same; both present is an error (2707).
    NxStatus getAttributeValue(const char* keyword, const char* otherKeyword, const NxSubString*& value);
    int isAttributeValue(const NxSubString* keyword) const;
    int isAttributeValue(const char* keyword) const;
    const NxSubString* getAttributeKey(uint16_t index) const;
    uint16_t getAttributeCount() const { return static_cast<uint16_t>(attributes.count); }

    uint16_t getUnusedCount() const;
    // The keyword of the next unused attribute from the cursor on, or null.
    const NxSubString* getUnusedAttribute();
    NxStatus resetUnused();

    // Sets a value (quoted when it would not parse back as itself),
    // replacing that of keyword or otherKeyword, or appending an attribute.
    NxStatus addAttribute(const char* keyword, const char* value, const char* otherKeyword);
    void removeAttribute(const char* keyword);
    // keyword=value pairs in order, separated, as stored.
    NxStatus buildString(NxString* out) const;

private:
    uint32_t marksCapacity_ = 0; // attributes the marks buffer covers
    uint32_t indexOf(const char* keyword) const;
    void markUsed(uint32_t index);
    bool isUsed(uint32_t index) const;
    NxStatus ensureMarks(uint32_t attributeCount);
    NxStatus syntaxError(uint32_t offset);
    NxStatus readValue(uint32_t& start, uint32_t& end);
    uint32_t cutAtSeparator(uint32_t from, uint32_t fallback) const;
    NxStatus enter(NxSubString* key, uint32_t valueStart, uint32_t valueEnd);
};

#endif
