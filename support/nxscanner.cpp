/*
 * Cuts a byte text into tokens that point back into it. getToken skips blanks, picks the type from
 * the first few bytes, finds the end with scanQuoted, scanGroup or growToken, and closes through
 * finish, which moves position behind the token. The list parsers loop over getDelimitedToken
 * instead, and phrase matching reads ahead with getToken and puts the scanner back on a miss. All
 * of them share position and scanFlags, so each call starts where the last one stopped. The text
 * has to outlive the tokens, and a source string should be edited through changeToken or
 * insertToken, which reload text and length.
 */
#include "support/nxscanner.h"

#include <cstring>

#include "platform/win/codepage.h"
#include "support/str.h"

namespace {

bool isAsciiLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// The characters of the operator table; a lone '/' is an operator like the
// others, so that a division never comes out as TOKEN_OTHER.
bool isOperatorChar(unsigned char c) {
    // The quote characters are listed because a scanner may be given other quotes; these then come
    // out as operators.
    static const char operators[] = "?,().=+&|-/*><!;:{}$#%@\"'`";
    return c == 0 || std::memchr(operators, c, sizeof operators - 1) != nullptr;
}

// Whether c c2 is a two-character operator of the table.
bool isTwoCharOperator(unsigned char c, unsigned char c2) {
    // A pair's type is built from both codes, so || yields 124 * 256 + 124 = 31868, which no
    // single byte can reach.
    static const char* const pairs[] = {"==", "=*", "=<", "=>", "++", "&&", "||", "--", "//",
                                        "**", "*=", ">=", "<=", "<>", "!=", "!<", "!>"};
    for (const char* pair : pairs)
        if (static_cast<unsigned char>(pair[0]) == c && static_cast<unsigned char>(pair[1]) == c2)
            return true;
    return false;
}

bool isNameStop(unsigned char c) { return c == ',' || c == '/' || c == '(' || c == ')' || c == '|'; }

} // namespace

NxScanner::NxScanner(const char* zeroTerminated) {
    setScanString(zeroTerminated, zeroTerminated ? static_cast<uint32_t>(std::strlen(zeroTerminated)) : 0);
}

// Comment scanning, group options, delimiters and the character sets survive the change of text.
// Null bytes give an empty text whatever count says.
void NxScanner::setScanString(const char* bytes, uint32_t count) {
    text = bytes;
    length = bytes ? count : 0;
    position = 0;
    source = nullptr;
    scanFlags = (scanFlags | SCAN_DECIMAL_NUMBERS) & ~uint32_t{SCAN_AT_END};
    lastCharSize = 0;
}

void NxScanner::setScanString(NxString* string) {
    setScanString(string->text, string->length);
    source = string;
}

// Zero at or past the end; a loop that steps by it must test the offset first or it would stand
// still.
uint32_t NxScanner::sizeAt(uint32_t offset) const {
    if (offset >= length)
        return 0;
    return static_cast<uint32_t>(vrnplat::charSize(text + offset, text + length));
}

bool NxScanner::isBlankAt(uint32_t offset, uint32_t size) const {
    if (size == 1)
        return strIsWhiteSpace(text[offset]);
    return size == 2 && vrnplat::isDoubleByteBlank(text + offset, text + length);
}

// ASCII letters and two-byte characters (the letters of the double-byte
// code page); bytes of the single-byte code page above 0x7F are not letters.
bool NxScanner::isLetterAt(uint32_t offset, uint32_t size) const {
    if (size == 2)
        return !vrnplat::isDoubleByteBlank(text + offset, text + length);
    return size == 1 && isAsciiLetter(byteAt(offset));
}

// Walks the set character by character, so a trail byte in the set never matches a one-byte
// character.
bool NxScanner::inSet(const NxString& set, const char* character, uint32_t size) {
    const char* p = set.text;
    const char* end = set.text + set.length;
    while (p && p < end) {
        size_t n = vrnplat::charSize(p, end);
        if (n == size && std::memcmp(p, character, size) == 0)
            return true;
        p += n;
    }
    return false;
}

// The user's own delimiter pair counts for getToken only; getDelimitedToken leaves it out.
bool NxScanner::groupAt(uint32_t offset, bool allowUserPair, unsigned char& close) const {
    unsigned char c = byteAt(offset);
    if (sizeAt(offset) != 1)
        return false;
    if (c == '(' && (groupOptions & GROUP_PARENS)) {
        close = ')';
        return true;
    }
    if (c == '{' && (groupOptions & GROUP_BRACES)) {
        close = '}';
        return true;
    }
    if (allowUserPair && openDelimiter != NO_DELIMITER && c == openDelimiter) {
        close = static_cast<unsigned char>(closeDelimiter);
        return true;
    }
    return false;
}

// A quote followed by the same quote stays inside, so 'it''s' ends at offset 7 and not at 4.
// offset is a copy, read before end is written, which lets callers hand in one variable for both.
bool NxScanner::scanQuoted(uint32_t offset, uint32_t& end) const {
    unsigned char quote = byteAt(offset);
    uint32_t p = offset + 1;
    while (p < length) {
        uint32_t n = sizeAt(p);
        if (n == 1 && byteAt(p) == quote) {
            if (p + 1 < length && byteAt(p + 1) == quote) { // a doubled quote
                p += 2;
                continue;
            }
            end = p + 1;
            return true;
        }
        p += n;
    }
    end = length;
    return false;
}

// Quoted strings are skipped whole, so a bracket inside them is not counted: (a(')')b) reaches
// depth 2 and ends at offset 9. An unclosed quote leaves the group unclosed too.
bool NxScanner::scanGroup(uint32_t offset, unsigned char close, uint32_t& end) const {
    unsigned char open = byteAt(offset);
    uint32_t depth = 1;
    uint32_t p = offset + 1;
    while (p < length) {
        uint32_t n = sizeAt(p);
        if (n == 1) {
            unsigned char c = byteAt(p);
            if (isQuote(c)) {
                if (!scanQuoted(p, p)) {
                    end = length;
                    return false;
                }
                continue;
            }
            // Tested before open, so a pair made of one and the same character closes at its
            // second occurrence instead of nesting.
            if (c == close) {
                if (--depth == 0) {
                    end = p + 1;
                    return true;
                }
            } else if (c == open) {
                ++depth;
            }
        }
        p += n;
    }
    end = length;
    return false;
}

uint32_t NxScanner::skipBlanks(uint32_t offset, bool honourStartChars) const {
    while (offset < length) {
        uint32_t n = sizeAt(offset);
        if (!isBlankAt(offset, n) || (honourStartChars && inSetAt(extraStartChars, offset, n)))
            break;
        offset += n;
    }
    return offset;
}

void NxScanner::setEnd(NxToken& token, uint32_t offset) {
    token.type = TOKEN_END;
    token.position = length;
    token.text = const_cast<char*>(text) + length;
    token.length = 0;
    (void)offset;
    position = length;
    scanFlags |= SCAN_AT_END;
    lastCharSize = 0;
}

void NxScanner::finish(NxToken& token, uint32_t start, uint32_t end, uint32_t type) {
    token.type = type;
    token.position = start;
    token.text = const_cast<char*>(text) + start;
    token.length = end - start;
    position = end;
    // The flag comes on with the token that touches the end, before TOKEN_END is read; trailing
    // blanks keep it off until then.
    if (end >= length)
        scanFlags |= SCAN_AT_END;
    else
        scanFlags &= ~uint32_t{SCAN_AT_END};
    lastCharSize = static_cast<uint16_t>(end > start ? 1 : 0);
}

// Where a word, name, identifier or number that starts at `start` ends.
uint32_t NxScanner::growToken(uint32_t start, uint32_t type, SearchType search) const {
    (void)search;
    uint32_t p = start;
    bool pointSeen = false;
    if (type == TOKEN_NUMBER && byteAt(p) == '.')
        pointSeen = true;
    p += sizeAt(p);
    while (p < length) {
        uint32_t n = sizeAt(p);
        unsigned char c = byteAt(p);
        bool belongs = false;
        switch (type) {
        case TOKEN_IDENTIFIER:
            // A non-empty delimiter set replaces the letter test altogether, so digits, operators
            // and blanks belong too unless the set lists them.
            if (wordDelimiters.length)
                belongs = !inSetAt(wordDelimiters, p, n);
            else
                belongs = isLetterAt(p, n) || (n == 1 && (isAsciiDigit(c) || c == '_')) ||
                          inSetAt(extraIdentChars, p, n);
            break;
        case TOKEN_WORD:
            belongs = isLetterAt(p, n) || (n == 1 && (isAsciiDigit(c) || c == '_' || c == '#' || c == '$')) ||
                      inSetAt(extraIdentChars, p, n);
            break;
        case TOKEN_NAME:
            belongs = n == 2 || (c > ' ' && !isNameStop(c));
            break;
        case TOKEN_NUMBER:
            // With decimal numbers on, a number takes one point at most: 1.2.3 splits into 1.2 and
            // .3, while 12. keeps its point.
            if (isAsciiDigit(c))
                belongs = true;
            else if (c == '.' && decimalNumbersOn() && !pointSeen)
                belongs = pointSeen = true;
            break;
        }
        if (!belongs)
            break;
        p += n;
    }
    return p;
}

// The order of the tests decides the type. Quotes, groups and comments win over the search mode,
// so a quoted string stays TOKEN_QUOTED even under SEARCH_NAMES.
void NxScanner::getToken(NxToken& token, SearchType search) {
    uint32_t p = skipBlanks(position, true);
    if (p >= length) {
        setEnd(token, p);
        return;
    }
    uint32_t n = sizeAt(p);
    unsigned char c = byteAt(p);
    unsigned char c2 = byteAt(p + n);
    uint32_t end = p + n;

    if (n == 1 && isQuote(c)) {
        bool closed = scanQuoted(p, end);
        finish(token, p, end, closed ? TOKEN_QUOTED : TOKEN_UNTERMINATED);
        return;
    }
    unsigned char close = 0;
    if (groupAt(p, true, close)) {
        bool closed = scanGroup(p, close, end);
        finish(token, p, end, closed ? TOKEN_QUOTED : TOKEN_UNTERMINATED);
        return;
    }
    if (commentsOn() && n == 1 && ((c == '-' && c2 == '-') || (c == '/' && c2 == '*'))) {
        if (c == '-') {
            const char* lf = static_cast<const char*>(std::memchr(text + p, '\n', length - p));
            end = lf ? static_cast<uint32_t>(lf - text) : length;
            finish(token, p, end, TOKEN_COMMENT);
            if (lf)
                position = end + 1; // the line feed ends the comment and is consumed
            return;
        }
        end = length;
        for (uint32_t q = p + 2; q + 1 < length; q += sizeAt(q))
            if (byteAt(q) == '*' && byteAt(q + 1) == '/') {
                end = q + 2;
                break;
            }
        finish(token, p, end, TOKEN_COMMENT);
        return;
    }

    // A name may start with a digit or a minus; only the stop characters fall through. With
    // wordDelimiters set, the identifier test comes before the digit test, so 12 is then an
    // identifier.
    uint32_t type;
    if (search == SEARCH_NAMES && !(n == 1 && isNameStop(c)))
        type = TOKEN_NAME;
    else if (search == SEARCH_WORDS && (isLetterAt(p, n) || (n == 1 && (c == '_' || c == '#'))))
        type = TOKEN_WORD;
    else if (wordDelimiters.length && !inSetAt(wordDelimiters, p, n))
        type = TOKEN_IDENTIFIER;
    else if (isLetterAt(p, n) || (n == 1 && c == '_') || inSetAt(extraStartChars, p, n))
        type = TOKEN_IDENTIFIER;
    else if (n == 1 && isAsciiDigit(c))
        type = TOKEN_NUMBER;
    else if (n == 1 && c == '.' && decimalNumbersOn() && isAsciiDigit(c2))
        type = TOKEN_NUMBER;
    else if (n == 1 && c == '(' && c2 == '+' && byteAt(p + 2) == ')' && p + 2 < length) {
        // Reached only while parentheses are not grouped, since groupAt would have taken the
        // opening one already.
        finish(token, p, p + 3, TOKEN_OUTER_JOIN);
        return;
    } else if (n == 1 && isOperatorChar(c)) {
        // Look-ahead by offset: the second character is never read twice.
        if (p + 1 < length && sizeAt(p + 1) == 1 && isTwoCharOperator(c, c2))
            finish(token, p, p + 2, tokenOperator(static_cast<char>(c), static_cast<char>(c2)));
        else
            finish(token, p, p + 1, c);
        return;
    } else {
        // What no test claimed, such as [ or a lone byte above 0x7F, is returned as one whole
        // character.
        finish(token, p, end, TOKEN_OTHER);
        return;
    }
    finish(token, p, growToken(p, type, search), type);
}

void NxScanner::getToken(NxToken& token, uint32_t offset, uint32_t count) {
    token.type = TOKEN_NONE;
    token.position = offset;
    token.text = const_cast<char*>(text) + offset;
    token.length = count;
}

// Quotes are tested before groups and groups before the delimiter, so a,'b,c',(d,e) split at
// commas with GROUP_PARENS on gives a, 'b,c' and (d,e). An unclosed quote or group carries the
// item to the end of the text.
void NxScanner::getDelimitedToken(NxToken& token, char delimiter) {
    uint32_t start = skipBlanks(position, false);
    if (start >= length) {
        setEnd(token, start);
        return;
    }
    unsigned char wanted = static_cast<unsigned char>(delimiter);
    if (sizeAt(start) == 1 && byteAt(start) == wanted) {
        finish(token, start, start, TOKEN_NONE);
        return;
    }
    unsigned char quote = 0; // the open quote; only the same character closes it
    uint32_t p = start;
    while (p < length) {
        uint32_t n = sizeAt(p);
        unsigned char c = byteAt(p);
        if (n == 1) {
            unsigned char close = 0;
            if (quote) {
                if (c == quote)
                    quote = 0;
            } else if (isQuote(c)) {
                quote = c;
            } else if (groupAt(p, false, close)) {
                scanGroup(p, close, p);
                continue;
            } else if (c == wanted) {
                break;
            }
        }
        p += n;
    }
    uint32_t trimmed = strRightTrim(text + start, p - start);
    finish(token, start, start + trimmed, TOKEN_DELIMITED);
    // finish left position behind the trimmed text; for "ab  ,c" that is 2, and it must be 4 for
    // the caller to find the delimiter.
    position = p;
    if (p < length)
        scanFlags &= ~uint32_t{SCAN_AT_END};
}

void NxScanner::unGetToken(const NxToken& token) {
    position = token.position;
    scanFlags &= ~uint32_t{SCAN_AT_END};
}

NxStatus NxScanner::changeToken(const NxToken* token, const NxSubString& bytes) {
    if (!source)
        return NX_ERROR;
    uint32_t at = token->position;
    uint32_t oldCount = token->length;
    if (source->changeBytes(at, oldCount, bytes.text, bytes.length) != NX_OK)
        return NX_ERROR;
    text = source->text;
    length = source->length;
    // With a 3-byte token at 4 replaced by 5 bytes, a position of 7 becomes 9; one of 5, inside
    // the token, also becomes 9; one at 4 or before stays.
    if (position >= at + oldCount)
        position = position - oldCount + bytes.length;
    else if (position > at)
        position = at + bytes.length;
    return NX_OK;
}

NxStatus NxScanner::insertToken(NxToken* token, const NxSubString& bytes) {
    if (!source)
        return NX_ERROR;
    if (bytes.length == 0)
        return NX_OK;
    if (source->changeBytes(token->position, 0, bytes.text, bytes.length) != NX_OK)
        return NX_ERROR;
    text = source->text;
    length = source->length;
    // A scanner standing right at the token moves too, so the inserted bytes are not scanned:
    // after unGetToken the next getToken still reads this token.
    if (position >= token->position)
        position += bytes.length;
    token->position += bytes.length;
    token->text = source->text + token->position;
    return NX_OK;
}

// The first word is compared with the token at hand, the others with tokens read from position, so
// the scanner must stand right behind the token. Extra blanks between the words do not matter; the
// extended token covers them as well.
int NxScanner::matchPhrase(NxToken& token, const char* phrase, bool ignoreCase) {
    auto same = [ignoreCase](const NxSubString& t, const char* word, uint32_t wordLength) {
        return ignoreCase ? strEqualCi(t.text, t.length, word, wordLength) != 0
                          : strCompare(t.text, t.length, word, wordLength) == 0;
    };
    const char* word = phrase;
    const char* space = std::strchr(word, ' ');
    uint32_t wordLength = static_cast<uint32_t>(space ? space - word : std::strlen(word));
    if (!same(token, word, wordLength))
        return 0;
    if (!space)
        return 1;
    uint32_t savedPosition = position;
    uint32_t savedFlags = scanFlags;
    uint16_t savedSize = lastCharSize;
    NxToken next;
    uint32_t endOffset = token.position + token.length;
    while (space) {
        word = space + 1;
        space = std::strchr(word, ' ');
        wordLength = static_cast<uint32_t>(space ? space - word : std::strlen(word));
        getToken(next, SEARCH_NORMAL);
        if (next.type == TOKEN_END || !same(next, word, wordLength)) {
            // Flags and size go back along with position, since the words read may have touched
            // the end.
            position = savedPosition;
            scanFlags = savedFlags;
            lastCharSize = savedSize;
            return 0;
        }
        endOffset = next.position + next.length;
    }
    token.length = endOffset - token.position;
    return 1;
}

int NxScanner::isEqual(NxToken& token, const char* phrase) { return matchPhrase(token, phrase, false); }
int NxScanner::isEqualCi(NxToken& token, const char* phrase) { return matchPhrase(token, phrase, true); }

// The first phrase that matches wins, so a longer phrase has to stand before its own beginning:
// ORDER BY before ORDER.
int NxScanner::matchSet(NxToken& token, const char* list, bool ignoreCase) {
    for (const char* phrase = list; *phrase; phrase += std::strlen(phrase) + 1)
        if (matchPhrase(token, phrase, ignoreCase))
            return 1;
    return 0;
}

int NxScanner::isInSet(NxToken& token, const char* list) { return matchSet(token, list, false); }
int NxScanner::isInSetCi(NxToken& token, const char* list) { return matchSet(token, list, true); }

// After a partial match matchPhrase puts the scanner back behind the first word, so A B is found
// in A A B. A miss leaves the scanner at the end, not where the search began.
int NxScanner::findPhrase(const char* phrase, bool ignoreCase) {
    NxToken token;
    for (;;) {
        getToken(token, SEARCH_NORMAL);
        if (token.type == TOKEN_END)
            return 0;
        if (matchPhrase(token, phrase, ignoreCase))
            return 1;
    }
}

int NxScanner::isTokenWithin(const char* phrase) { return findPhrase(phrase, false); }
int NxScanner::isTokenWithinCi(const char* phrase) { return findPhrase(phrase, true); }

namespace {

// The first parameter is a null pointer used only to choose the overload by type. This item points
// into the scanned text, which has to outlive it.
NxObject* makeItem(NxSubString*, const NxToken& token) { return new NxSubString(token.text, token.length); }

NxObject* makeItem(NxString*, const NxToken& token) {
    NxString* copy = new NxString;
    if (copy && copy->initialize(token.text, token.length) != NX_OK) {
        delete copy;
        return nullptr;
    }
    return copy;
}

} // namespace

// A delimiter at the very end gives a last empty item, so "a," yields two items and an empty text
// one. On failure the items added so far stay in the array.
template <typename Item> NxStatus NxScanner::parseInto(NxArray* items, char delimiter) {
    items->deleteContents();
    items->setOwnsContents(true);
    NxToken token;
    for (;;) {
        getDelimitedToken(token, delimiter);
        if (token.type == TOKEN_END) // an empty last item
            token.length = 0;
        NxObject* item = makeItem(static_cast<Item*>(nullptr), token);
        if (!item)
            return NX_ERROR;
        if (items->add(item) != NX_OK) {
            // The array did not take the item, so it has to be freed here.
            delete item;
            return NX_ERROR;
        }
        // Exactly one delimiter byte, whatever it is (a second one would be
        // swallowed by a two-character operator such as "||" or "==").
        if (position < length && sizeAt(position) == 1 && byteAt(position) == static_cast<unsigned char>(delimiter))
            ++position;
        else
            return NX_OK;
    }
}

NxStatus NxScanner::parseList(NxArray* items, char delimiter) { return parseInto<NxSubString>(items, delimiter); }
NxStatus NxScanner::parseListQeString(NxArray* items, char delimiter) {
    return parseInto<NxString>(items, delimiter);
}
