// NxScanner cuts a byte text into tokens (NxToken): words, numbers, quoted
// strings, bracketed groups, comments, operators of one or two characters
// and the end of the text. Tokens are views into the scanned text; scanning
// allocates nothing. Every step is by characters of the code page, so a
// trail byte never ends a token, closes a quote or matches a delimiter.
// Bytes are classified with plain ASCII tests and the code-page module,
// never with the C library's locale-dependent functions.
#ifndef KES_SUPPORT_NXSCANNER_H
#define KES_SUPPORT_NXSCANNER_H

#include <cstdint>

#include "support/nxarray.h"
#include "support/nxstring.h"

enum SearchType { SEARCH_NORMAL = 0, SEARCH_NAMES = 1, SEARCH_WORDS = 2 };

enum : uint32_t {
    TOKEN_NONE = 0,
    TOKEN_END = 1,
    TOKEN_IDENTIFIER = 2,
    TOKEN_QUOTED = 3,
    TOKEN_UNTERMINATED = 4,
    TOKEN_NUMBER = 5,
    TOKEN_NAME = 6,
    TOKEN_WORD = 7,
    TOKEN_DELIMITED = 8,
    TOKEN_OTHER = 10,
    TOKEN_COMMENT = 11,
    TOKEN_OUTER_JOIN = 12,
};

// The type of a one-character operator is its code; a two-character one is
// first * 256 + second.
constexpr uint32_t tokenOperator(char first) { return static_cast<unsigned char>(first); }
constexpr uint32_t tokenOperator(char first, char second) {
    return static_cast<unsigned char>(first) * 256u + static_cast<unsigned char>(second);
}

class VRN_EXPORT NxToken : public NxSubString {
public:
    uint32_t type = TOKEN_NONE;
    uint32_t position = 0;

    NxToken() = default;
};

class VRN_EXPORT NxScanner : public NxObject {
public:
    enum : uint16_t { GROUP_BRACES = 1, GROUP_PARENS = 2 };
    enum : uint32_t { SCAN_COMMENTS = 1, SCAN_DECIMAL_NUMBERS = 2, SCAN_AT_END = 4 };
    static constexpr uint16_t NO_DELIMITER = 0xFFFF;

    const char* text = nullptr; // not owned
    uint32_t length = 0;
    uint16_t quoteChar1 = '\'';
    uint16_t quoteChar2 = '"';
    uint16_t quoteChar3 = '`';
    uint32_t position = 0;
    uint16_t groupOptions = 0;
    NxString* source = nullptr; // not owned
    NxString extraStartChars;   // also start identifiers; not skipped as blanks
    NxString extraIdentChars;   // may also appear inside identifiers
    NxString wordDelimiters;    // when not empty, identifiers are runs outside it
    uint16_t openDelimiter = NO_DELIMITER;
    uint16_t closeDelimiter = NO_DELIMITER;
    uint32_t scanFlags = SCAN_DECIMAL_NUMBERS;
    uint16_t lastCharSize = 0;

    NxScanner() = default;
    explicit NxScanner(const char* zeroTerminated);
    NxScanner(const char* bytes, uint32_t count) { setScanString(bytes, count); }
    explicit NxScanner(const NxSubString* view) { setScanString(view->text, view->length); }
    explicit NxScanner(NxSubString& view) { setScanString(view.text, view.length); }
    explicit NxScanner(NxString* string) { setScanString(string); }

    // Starts over on the bytes: position 0, no source, decimal numbers on.
    void setScanString(const char* bytes, uint32_t count);
    // The same over the string's content; changeToken and insertToken then
    // rewrite the string.
    void setScanString(NxString* string);

    void getToken(NxToken& token, SearchType search = SEARCH_NORMAL);
    // The span of count bytes at offset, type TOKEN_NONE; the scanner stays.
    void getToken(NxToken& token, uint32_t offset, uint32_t count);
    // The text up to the next delimiter outside quotes and groups, trailing
    // blanks removed; the delimiter is not consumed. An empty TOKEN_NONE
    // token when the delimiter follows at once, TOKEN_END at the end.
    void getDelimitedToken(NxToken& token, char delimiter);
    // The next getToken reads the token again.
    void unGetToken(const NxToken& token);

    // Replace / insert bytes of `source` (which must be set). The scanner
    // follows the string; tokens other than the inserted-before one go stale.
    NxStatus changeToken(const NxToken* token, const NxSubString& bytes);
    NxStatus insertToken(NxToken* token, const NxSubString& bytes);

    // The phrase is one or more words separated by single spaces; on a
    // match the token is extended over the words read and the scanner stays
    // behind them, otherwise the scanner is left where it stood.
    int isEqual(NxToken& token, const char* phrase);
    int isEqualCi(NxToken& token, const char* phrase);
    // The list is zero-terminated phrases ended by an empty one.
    int isInSet(NxToken& token, const char* list);
    int isInSetCi(NxToken& token, const char* list);
    // Reads tokens until one equals the phrase (1, scanner behind it) or
    // the end (0).
    int isTokenWithin(const char* phrase);
    int isTokenWithinCi(const char* phrase);

    // Clears the array, makes it own its elements and appends one view
    // (NxSubString) / copy (NxString) per delimited item; exactly one
    // delimiter byte is consumed between two items.
    NxStatus parseList(NxArray* items, char delimiter);
    NxStatus parseListQeString(NxArray* items, char delimiter);

    bool commentsOn() const { return scanFlags & SCAN_COMMENTS; }
    bool decimalNumbersOn() const { return scanFlags & SCAN_DECIMAL_NUMBERS; }
    bool atEnd() const { return scanFlags & SCAN_AT_END; }

private:
    uint32_t sizeAt(uint32_t offset) const;
    unsigned char byteAt(uint32_t offset) const {
        return offset < length ? static_cast<unsigned char>(text[offset]) : 0;
    }
    bool isQuote(unsigned char c) const { return c == quoteChar1 || c == quoteChar2 || c == quoteChar3; }
    bool isBlankAt(uint32_t offset, uint32_t size) const;
    bool isLetterAt(uint32_t offset, uint32_t size) const;
    static bool inSet(const NxString& set, const char* character, uint32_t size);
    bool inSetAt(const NxString& set, uint32_t offset, uint32_t size) const {
        return inSet(set, text + offset, size);
    }
    bool groupAt(uint32_t offset, bool allowUserPair, unsigned char& close) const;
    // Scans a quoted string / group opening at offset: the end offset, and
    // whether it closed before the end of the text.
    bool scanQuoted(uint32_t offset, uint32_t& end) const;
    bool scanGroup(uint32_t offset, unsigned char close, uint32_t& end) const;
    uint32_t skipBlanks(uint32_t offset, bool honourStartChars) const;
    void setEnd(NxToken& token, uint32_t offset);
    void finish(NxToken& token, uint32_t start, uint32_t end, uint32_t type);
    uint32_t growToken(uint32_t start, uint32_t type, SearchType search) const;
    int matchPhrase(NxToken& token, const char* phrase, bool ignoreCase);
    int matchSet(NxToken& token, const char* list, bool ignoreCase);
    int findPhrase(const char* phrase, bool ignoreCase);
    template <typename Item> NxStatus parseInto(NxArray* items, char delimiter);
};

#endif
