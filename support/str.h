// Free string functions over byte strings in the process's code page. Every
// walk steps by characters (platform/win/codepage.h): a lead byte and its
// trail byte are one character, and a trail byte never matches a searched
// character, a quote or a pattern character. Counted forms take explicit
// lengths and need no terminator; a count of 0 is the empty text.
// Comparisons answer -1, 0 or 1.
#ifndef KES_SUPPORT_STR_H
#define KES_SUPPORT_STR_H

#include <cstdint>

#include "platform/vrnexport.h"

// Unsigned bytes over the shorter length; on a tie the shorter orders first.
VRN_EXPORT int16_t strCompare(const char* a, uint32_t aLength, const char* b, uint32_t bLength);
// Ignoring the case of single-byte letters; two-byte characters exactly.
VRN_EXPORT int16_t strCompareCi(const char* a, const char* b);
VRN_EXPORT int16_t strCompareCi(const char* a, uint32_t aLength, const char* b, uint32_t bLength);
VRN_EXPORT int strEqualCi(const char* a, const char* b);
VRN_EXPORT int strEqualCi(const char* a, uint32_t aLength, const char* b, uint32_t bLength);
// The code page's collation (a counted text ends at an embedded zero byte).
VRN_EXPORT int strCompareIntl(const char* a, const char* b);
VRN_EXPORT int strCompareCiIntl(const char* a, const char* b);
VRN_EXPORT int strCompareIntl(const char* a, uint32_t aLength, const char* b, uint32_t bLength);
VRN_EXPORT int strCompareCiIntl(const char* a, uint32_t aLength, const char* b, uint32_t bLength);
// As if the shorter text were padded with spaces.
VRN_EXPORT int16_t strComparePad(const char* a, const char* b);
// At most `maximum` bytes, stopping at a terminator.
VRN_EXPORT int strCompareWithMaxLength(const char* a, const char* b, uint32_t maximum);

// Copies at most size - 1 bytes and always terminates (size >= 1).
VRN_EXPORT char* strCopy(char* destination, uint32_t size, const char* source);
// Copies count bytes and a terminator; returns destination + count.
VRN_EXPORT char* strCopy(char* destination, const char* source, uint32_t count);

// Quoting: the quote, the source with each quote doubled (two-byte
// characters whole; a lead byte without its trail byte is dropped, so it can
// never swallow the closing quote), the quote and a terminator. The
// destination needs 2 * count + 3 bytes. Returns the terminator's address.
VRN_EXPORT char* strCopyQuoted(char* destination, const char* source, uint32_t count, char quote);
VRN_EXPORT char* strCopyQuoted(char* destination, const char* source, char quote);
VRN_EXPORT char* strCatQuoted(char* destination, const char* source, char quote);
// The size strCopyQuoted writes, terminator included.
VRN_EXPORT uint64_t strQuotedSize(const char* source, uint32_t count, char quote);

// Unquoting: the first byte is the quote; it and the final quote are
// dropped and each doubled quote becomes one. A text of fewer than 2 bytes,
// or one whose last character is not the quote, is copied unchanged. The
// destination needs count + 1 bytes and may be the source. Returns the
// terminator's address.
VRN_EXPORT char* strCopyUnquoted(char* destination, const char* source, uint32_t count);
VRN_EXPORT char* strCopyUnquoted(char* destination, const char* source);
// 1 when the text has at least 2 bytes and its last character is its first
// byte (the quote), so that unquoting changes it.
VRN_EXPORT int strIsQuoted(const char* text, uint32_t count);
// Only a well-formed quoted text (at least 2 bytes, the quote at both ends,
// every inner quote doubled) is unquoted in place; returns the new count.
VRN_EXPORT uint32_t strRemoveQuotes(char* text, uint32_t count, char quote);
VRN_EXPORT void strRemoveQuotes(char* text, char quote);

VRN_EXPORT const char* strFind(const char* text, char character);
VRN_EXPORT const char* strFind(const char* text, const char* find);
VRN_EXPORT const char* strFind(const char* text, uint32_t count, const char* find, uint32_t findCount);
// The character outside quoted stretches (a stretch opened by one of the
// three quote characters ends at the next of the same; 0 is no quote).
VRN_EXPORT const char* strFind(const char* text, char character, char quote1, char quote2, char quote3);
VRN_EXPORT const char* strFindReverse(const char* text, char character);
VRN_EXPORT const char* strFindCi(const char* text, const char* find);
VRN_EXPORT const char* strFindCi(const char* text, uint32_t count, const char* find);
VRN_EXPORT const char* strFindCi(const char* text, uint32_t count, const char* find, uint32_t findCount);

enum StrClass : uint32_t { STR_LOWER = 1, STR_UPPER = 2, STR_DIGITS = 4 };
// 1 when every character is in `set` or in a class of `classes`.
VRN_EXPORT int strContains(const char* text, uint32_t count, const char* set, uint32_t classes);
// 1 when no character is in `set` or in a class of `classes`.
VRN_EXPORT int strDoesNotContain(const char* text, uint32_t count, const char* set, uint32_t classes);

// The LIKE matcher: `many` matches any run, `one` one character, `escape`
// makes the next pattern character literal (0: no escape character).
// Trailing blanks of both texts are ignored unless keepTrailingBlanks.
VRN_EXPORT int strLike(const char* text, const char* pattern, char many, char one, char escape,
                       int caseSensitive, int keepTrailingBlanks);
VRN_EXPORT int strLike(const char* text, uint32_t count, const char* pattern, uint32_t patternCount,
                       char many, char one, char escape, int caseSensitive, int keepTrailingBlanks);

// The length without trailing white space and double-byte blanks.
VRN_EXPORT uint32_t strRightTrim(const char* text, uint32_t count);
VRN_EXPORT void strRightTrim(char* text);
// The same with only the space byte as blank.
VRN_EXPORT uint32_t strRightTrimBlanks(const char* text, uint32_t count);
VRN_EXPORT void strRightTrimBlanks(char* text);

// White space of the C locale: space, tab, line feed, vertical tab, form
// feed, carriage return.
inline bool strIsWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

#endif
