/*
 * Compares, searches, copies, quotes, trims and pattern-matches byte strings whose characters take
 * one or two bytes in the platform's code page. The scanning functions step with charSize from one
 * character start to the next, so a trail byte that equals a quote, blank or wildcard is not taken
 * for one; strCompare, strComparePad and strCopy work on plain bytes. Several overloads for
 * NUL-terminated text measure it and hand on to a counted form. No state is kept between calls and
 * nothing is allocated: the caller provides each destination, which for strCopyQuoted is sized
 * beforehand with strQuotedSize.
 */
#include "support/str.h"

#include <cstring>

#include "platform/win/codepage.h"

using vrnplat::charSize;
using vrnplat::isLeadByte;
using vrnplat::upperChar;

namespace {

// Reduces a result to -1, 0 or 1 before it is narrowed. memcmp may return any int, and a plain
// cast to int16_t would turn 65536 into 0, that is, into "equal".
int16_t sign(int value) { return static_cast<int16_t>((value > 0) - (value < 0)); }

// Null counts as empty, which lets callers pass null on with length 0.
uint32_t lengthOf(const char* text) { return text ? static_cast<uint32_t>(std::strlen(text)) : 0; }

unsigned char byteAt(const char* p) { return static_cast<unsigned char>(*p); }

// A lead byte that does not start a two-byte character here.
bool isLoneLead(const char* p, const char* end) {
    // charSize is bounded by end, so the answer depends on where the text stops as well as on the
    // byte itself.
    return isLeadByte(byteAt(p)) && charSize(p, end) == 1;
}

// One character of text against one of find, ignoring case when asked.
bool sameCharacter(const char* a, size_t aSize, const char* b, size_t bSize, bool ignoreCase) {
    // Different sizes never match, so a lead byte at the end of one text does not equal the first
    // half of a two-byte character in the other.
    if (aSize != bSize)
        return false;
    // Two-byte characters must be identical even when case is ignored; folding applies to single
    // bytes.
    if (aSize == 2)
        return a[0] == b[0] && a[1] == b[1];
    return *a == *b || (ignoreCase && upperChar(byteAt(a)) == upperChar(byteAt(b)));
}

// Whether find matches at p, character by character.
bool matchesAt(const char* p, const char* end, const char* find, uint32_t findCount, bool ignoreCase) {
    const char* findEnd = find + findCount;
    while (find < findEnd) {
        if (p >= end)
            return false;
        size_t ps = charSize(p, end);
        size_t fs = charSize(find, findEnd);
        if (!sameCharacter(p, ps, find, fs, ignoreCase))
            return false;
        // Both sides advance by the same amount, because sameCharacter has just required equal
        // sizes.
        p += ps;
        find += fs;
    }
    return true;
}

const char* search(const char* text, uint32_t count, const char* find, uint32_t findCount,
                   bool ignoreCase) {
    // An empty find matches nothing here, unlike strstr, which would return the start of the text.
    if (!text || !find || findCount == 0 || findCount > count)
        return nullptr;
    const char* end = text + count;
    // The last start tried leaves room for findCount bytes: with count 5 and findCount 2 that is
    // offset 3. Stepping by characters keeps a match from starting on a trail byte.
    for (const char* p = text; p + findCount <= end; p += charSize(p, end)) {
        if (matchesAt(p, end, find, findCount, ignoreCase))
            return p;
    }
    return nullptr;
}

bool inClasses(unsigned char c, uint32_t classes) {
    return ((classes & STR_LOWER) && c >= 'a' && c <= 'z') ||
           ((classes & STR_UPPER) && c >= 'A' && c <= 'Z') ||
           ((classes & STR_DIGITS) && c >= '0' && c <= '9');
}

// Whether the character at p (of size `size`) is in the set or the classes.
bool inSetOrClasses(const char* p, size_t size, const char* set, uint32_t classes) {
    // The classes cover ASCII letters and digits only; a two-byte character can be accepted
    // through the set alone.
    if (size == 1 && inClasses(byteAt(p), classes))
        return true;
    if (!set)
        return false;
    const char* setEnd = set + std::strlen(set);
    for (const char* s = set; s < setEnd; s += charSize(s, setEnd)) {
        if (sameCharacter(p, size, s, charSize(s, setEnd), false))
            return true;
    }
    return false;
}

// Walks forward and remembers where the last character that is not blank
// ends, so trail bytes are never taken for blanks.
template <typename IsBlank>
uint32_t trimmedLength(const char* text, uint32_t count, IsBlank isBlank) {
    const char* end = text + count;
    const char* keep = text;
    for (const char* p = text; p < end;) {
        size_t size = charSize(p, end);
        // Blanks between words survive because a later character moves keep past them: "a b  "
        // with count 5 ends with keep at 3.
        if (!isBlank(p, size, end))
            keep = p + size;
        p += size;
    }
    return static_cast<uint32_t>(keep - text);
}

bool isTrimBlank(const char* p, size_t size, const char* end) {
    return (size == 1 && strIsWhiteSpace(*p)) || (size == 2 && vrnplat::isDoubleByteBlank(p, end));
}

bool isSpace(const char* p, size_t size, const char*) { return size == 1 && *p == ' '; }

// The end of the inner text of a quoted token of `count` bytes whose first
// byte is the quote, or null when the token is not closed by a one-byte
// quote (fewer than 2 bytes, or another last character).
const char* closingQuote(const char* text, uint32_t count) {
    // The token needs an opening and a closing byte; a lone quote must not close itself.
    if (count < 2)
        return nullptr;
    const char* end = text + count;
    const char* last = text;
    // The last character has to be found by walking from the front, since looking at the final
    // byte alone could mistake a trail byte for the quote.
    for (const char* p = text + 1; p < end; p += charSize(p, end))
        last = p;
    // Whatever the first byte is serves as the quote, and inner quotes are not examined.
    // strRemoveQuotes therefore makes both of these checks itself.
    if (last == text || charSize(last, end) != 1 || *last != *text)
        return nullptr;
    return last;
}

} // namespace

// Orders by unsigned byte values, then by length: "ab" against "abc" agrees on 2 bytes and gives
// -1. With a common length of 0 memcmp is skipped, so an empty side may be null.
int16_t strCompare(const char* a, uint32_t aLength, const char* b, uint32_t bLength) {
    uint32_t common = aLength < bLength ? aLength : bLength;
    int r = common ? std::memcmp(a, b, common) : 0;
    if (r != 0)
        return sign(r);
    return sign(static_cast<int>(aLength > bLength) - static_cast<int>(aLength < bLength));
}

int16_t strCompareCi(const char* a, const char* b) {
    return strCompareCi(a, lengthOf(a), b, lengthOf(b));
}

int16_t strCompareCi(const char* a, uint32_t aLength, const char* b, uint32_t bLength) {
    return sign(vrnplat::collateIgnoringCase(a, aLength, b, bLength));
}

int strEqualCi(const char* a, const char* b) { return strCompareCi(a, b) == 0; }

int strEqualCi(const char* a, uint32_t aLength, const char* b, uint32_t bLength) {
    // Texts of different byte length are unequal here even if the collation would rank them the
    // same; the NUL-terminated overload relies on the collation alone.
    return aLength == bLength && strCompareCi(a, aLength, b, bLength) == 0;
}

int strCompareIntl(const char* a, const char* b) {
    return sign(vrnplat::collate(a, lengthOf(a), b, lengthOf(b)));
}

int strCompareCiIntl(const char* a, const char* b) {
    return sign(vrnplat::collateIgnoringCase(a, lengthOf(a), b, lengthOf(b)));
}

int strCompareIntl(const char* a, uint32_t aLength, const char* b, uint32_t bLength) {
    // The lengths are upper limits: strnlen stops at an earlier NUL, so a fixed-size buffer can be
    // passed with its full size.
    return sign(vrnplat::collate(a, strnlen(a, aLength), b, strnlen(b, bLength)));
}

int strCompareCiIntl(const char* a, uint32_t aLength, const char* b, uint32_t bLength) {
    return sign(vrnplat::collateIgnoringCase(a, strnlen(a, aLength), b, strnlen(b, bLength)));
}

// Trailing blanks do not count: "ab" equals "ab  ". Any other byte in the longer text's surplus
// makes that text the greater one, even a byte that sorts below the blank. Neither argument may be
// null.
int16_t strComparePad(const char* a, const char* b) {
    size_t aLength = std::strlen(a);
    size_t bLength = std::strlen(b);
    size_t common = aLength < bLength ? aLength : bLength;
    int r = std::memcmp(a, b, common);
    if (r != 0)
        return sign(r);
    const char* longer = aLength > bLength ? a : b;
    for (size_t i = common; i < (aLength > bLength ? aLength : bLength); ++i) {
        if (longer[i] != ' ')
            return aLength > bLength ? 1 : -1;
    }
    return 0;
}

int strCompareWithMaxLength(const char* a, const char* b, uint32_t maximum) {
    return sign(std::strncmp(a, b, maximum));
}

// The size is that of the whole destination, terminator included: size 4 and "abcdef" give "abc".
// With size 0 nothing is written, not even the terminator.
char* strCopy(char* destination, uint32_t size, const char* source) {
    if (size == 0)
        return destination;
    // At most size - 1 bytes of source are read, so it need not be terminated within them.
    size_t length = strnlen(source, size - 1);
    std::memmove(destination, source, length);
    destination[length] = '\0';
    return destination;
}

// Needs room for count + 1 bytes and returns the address of the terminator, where further text can
// be appended. The ranges may overlap, which strCopyUnquoted needs when it falls back to this copy
// in place.
char* strCopy(char* destination, const char* source, uint32_t count) {
    if (count)
        std::memmove(destination, source, count);
    destination[count] = '\0';
    return destination + count;
}

// Must count exactly what strCopyQuoted writes, so the two have to change together. The initial 3
// stands for both outer quotes and the terminator: a"b takes 3 + 1 + 2 + 1 = 7 bytes. The result
// is 64 bits wide because doubling a 32-bit count can exceed 32 bits.
uint64_t strQuotedSize(const char* source, uint32_t count, char quote) {
    uint64_t size = 3;
    const char* end = source + count;
    for (const char* p = source; p < end;) {
        size_t s = charSize(p, end);
        if (s == 2)
            size += 2;
        else if (*p == quote)
            size += 2;
        else if (!isLoneLead(p, end))
            size += 1;
        p += s;
    }
    return size;
}

// The opening quote is written before the first source byte is read, so source and destination
// must not overlap. Inner quotes are doubled, and a lead byte without its trail byte is dropped,
// since it could otherwise pair up with the quote written behind it.
char* strCopyQuoted(char* destination, const char* source, uint32_t count, char quote) {
    const char* end = source + count;
    char* out = destination;
    *out++ = quote;
    for (const char* p = source; p < end;) {
        size_t s = charSize(p, end);
        if (s == 2) {
            *out++ = p[0];
            *out++ = p[1];
        } else if (*p == quote) {
            *out++ = quote;
            *out++ = quote;
        } else if (!isLoneLead(p, end)) {
            *out++ = *p;
        }
        p += s;
    }
    *out++ = quote;
    *out = '\0';
    // Points at the terminator, not behind it.
    return out;
}

char* strCopyQuoted(char* destination, const char* source, char quote) {
    return strCopyQuoted(destination, source, lengthOf(source), quote);
}

char* strCatQuoted(char* destination, const char* source, char quote) {
    return strCopyQuoted(destination + std::strlen(destination), source, quote);
}

// Strips the outer quotes and halves doubled inner ones; text that is not closed by its own first
// byte is copied unchanged. Either way the result is the address of the terminator.
char* strCopyUnquoted(char* destination, const char* source, uint32_t count) {
    const char* last = closingQuote(source, count);
    if (!last)
        return strCopy(destination, source, count);
    const char quote = *source;
    char* out = destination;
    for (const char* p = source + 1; p < last;) {
        size_t s = charSize(p, last);
        // The bound at last keeps the closing quote from counting as the second half of a pair; an
        // inner quote without a partner is copied as it stands.
        if (s == 1 && *p == quote && p + 1 < last && p[1] == quote) {
            *out++ = quote;
            p += 2;
            continue;
        }
        for (size_t i = 0; i < s; ++i)
            *out++ = p[i]; // never ahead of p: safe in place
        p += s;
    }
    *out = '\0';
    return out;
}

int strIsQuoted(const char* text, uint32_t count) { return closingQuote(text, count) != nullptr; }

char* strCopyUnquoted(char* destination, const char* source) {
    return strCopyUnquoted(destination, source, lengthOf(source));
}

// Works in place and returns the new length: "a""b" with count 6 becomes a"b and gives 3. If the
// text is not properly quoted with this quote, nothing is written and count comes back.
uint32_t strRemoveQuotes(char* text, uint32_t count, char quote) {
    if (count < 2 || *text != quote)
        return count;
    const char* last = closingQuote(text, count);
    if (!last)
        return count;
    // Every inner quote must be doubled.
    for (const char* p = text + 1; p < last;) {
        size_t s = charSize(p, last);
        if (s == 1 && *p == quote) {
            // For "a"" the second quote has only the closing one behind it, so the text is left
            // alone. The check runs to the end before anything is written, so a refusal never
            // leaves a half-changed text.
            if (p + 1 >= last || p[1] != quote)
                return count;
            p += 2;
        } else {
            p += s;
        }
    }
    char* end = strCopyUnquoted(text, text, count);
    return static_cast<uint32_t>(end - text);
}

void strRemoveQuotes(char* text, char quote) {
    uint32_t count = lengthOf(text);
    uint32_t kept = strRemoveQuotes(text, count, quote);
    text[kept] = '\0';
}

const char* strFind(const char* text, char character) {
    const char* end = text + std::strlen(text);
    for (const char* p = text; p < end; p += charSize(p, end)) {
        if (*p == character && charSize(p, end) == 1)
            return p;
    }
    // Searching for '\0' yields the terminator's address, as strchr does; strFindReverse gives
    // null for it instead.
    return character == '\0' ? end : nullptr;
}

const char* strFind(const char* text, const char* find) {
    return search(text, lengthOf(text), find, lengthOf(find), false);
}

const char* strFind(const char* text, uint32_t count, const char* find, uint32_t findCount) {
    return search(text, count, find, findCount, false);
}

// Finds the character outside quoted stretches: a comma in 'a,b',c with the single quote as quote1
// is found at offset 5. A doubled quote closes and reopens the stretch, and an unclosed one hides
// the rest of the text.
const char* strFind(const char* text, char character, char quote1, char quote2, char quote3) {
    const char* end = text + std::strlen(text);
    char open = 0;
    for (const char* p = text; p < end;) {
        size_t s = charSize(p, end);
        if (s == 1) {
            if (open) {
                if (*p == open)
                    open = 0;
            } else if (*p == character) {
                // Tested before the quotes, so a character that is itself one of the quotes is
                // still found.
                return p;
            } else if (*p && (*p == quote1 || *p == quote2 || *p == quote3)) {
                open = *p;
            }
        }
        p += s;
    }
    return nullptr;
}

const char* strFindReverse(const char* text, char character) {
    const char* end = text + std::strlen(text);
    const char* found = nullptr;
    for (const char* p = text; p < end; p += charSize(p, end)) {
        if (*p == character && charSize(p, end) == 1)
            found = p;
    }
    return found;
}

const char* strFindCi(const char* text, const char* find) {
    return search(text, lengthOf(text), find, lengthOf(find), true);
}

const char* strFindCi(const char* text, uint32_t count, const char* find) {
    return search(text, count, find, lengthOf(find), true);
}

const char* strFindCi(const char* text, uint32_t count, const char* find, uint32_t findCount) {
    return search(text, count, find, findCount, true);
}

// Every character must belong to the set or the classes. Empty text passes, here and in
// strDoesNotContain, so the two are not opposites.
int strContains(const char* text, uint32_t count, const char* set, uint32_t classes) {
    const char* end = text + count;
    for (const char* p = text; p < end;) {
        size_t s = charSize(p, end);
        if (!inSetOrClasses(p, s, set, classes))
            return 0;
        p += s;
    }
    return 1;
}

int strDoesNotContain(const char* text, uint32_t count, const char* set, uint32_t classes) {
    const char* end = text + count;
    for (const char* p = text; p < end;) {
        size_t s = charSize(p, end);
        if (inSetOrClasses(p, s, set, classes))
            return 0;
        p += s;
    }
    return 1;
}

int strLike(const char* text, const char* pattern, char many, char one, char escape,
            int caseSensitive, int keepTrailingBlanks) {
    return strLike(text, lengthOf(text), pattern, lengthOf(pattern), many, one, escape,
                   caseSensitive, keepTrailingBlanks);
}

// Matches without recursion by remembering one restart point behind the latest run of `many`. Text
// abcbd against %bd: the b at offset 1 matches but c is not d, so the search resumes at offset 2,
// fails there, and matches b and d from offset 3.
int strLike(const char* text, uint32_t count, const char* pattern, uint32_t patternCount, char many,
            char one, char escape, int caseSensitive, int keepTrailingBlanks) {
    // Blanks are cut from both sides, so a padded column value matches an unpadded pattern and the
    // reverse.
    if (!keepTrailingBlanks) {
        count = strRightTrim(text, count);
        patternCount = strRightTrim(pattern, patternCount);
    }
    const char* textEnd = text + count;
    const char* patternEnd = pattern + patternCount;
    const char* t = text;
    const char* p = pattern;
    const char* restartText = nullptr; // behind the last run of `many`
    const char* restartPattern = nullptr;
    auto isMany = [&](const char* q) { return q < patternEnd && *q == many && charSize(q, patternEnd) == 1; };
    auto isOne = [&](const char* q) { return q < patternEnd && *q == one && charSize(q, patternEnd) == 1; };
    for (;;) {
        // With the text used up, only runs of `many` can still match. Restarting is pointless:
        // each other pattern element needs a character, and a later start leaves fewer.
        if (t >= textEnd) {
            while (isMany(p))
                ++p;
            return p >= patternEnd ? 1 : 0;
        }
        bool failed = false;
        if (p >= patternEnd) {
            failed = true;
        } else if (isMany(p)) {
            while (isMany(p))
                ++p;
            if (p >= patternEnd)
                return 1;
            // Each `one` behind the run takes a character at once, so %_ needs at least one
            // character and a run mixing both wildcards works in either order.
            while (isOne(p) && t < textEnd) {
                t += charSize(t, textEnd);
                ++p;
            }
            if (isMany(p))
                continue;
            if (p >= patternEnd)
                return 1;
            // Replacing the earlier restart point loses no match, because the newer run can absorb
            // whatever the earlier one would have taken.
            restartText = t;
            restartPattern = p;
            continue;
        } else if (isOne(p)) {
            t += charSize(t, textEnd);
            ++p;
            continue;
        } else {
            // An escape of '\0' turns escaping off. Wildcards are tested first, so an escape equal
            // to one of them acts as the wildcard. The character behind the escape is compared
            // literally; a pattern that ends in the escape cannot match there.
            if (escape && *p == escape && charSize(p, patternEnd) == 1) {
                ++p;
                if (p >= patternEnd)
                    failed = true;
            }
            if (!failed) {
                size_t ps = charSize(p, patternEnd);
                size_t ts = charSize(t, textEnd);
                if (sameCharacter(t, ts, p, ps, !caseSensitive)) {
                    t += ts;
                    p += ps;
                    continue;
                }
                failed = true;
            }
        }
        if (!restartText)
            return 0;
        // Lets the run of `many` swallow one more whole character, then tries the rest of the
        // pattern again from its start.
        restartText += charSize(restartText, textEnd);
        t = restartText;
        p = restartPattern;
    }
}

// Returns the shortened length and leaves the text untouched; the overload without a count writes
// the terminator there.
uint32_t strRightTrim(const char* text, uint32_t count) { return trimmedLength(text, count, isTrimBlank); }

void strRightTrim(char* text) { text[strRightTrim(text, lengthOf(text))] = '\0'; }

// Cuts the one-byte blank only: "a\t " keeps its tab and gives 2.
uint32_t strRightTrimBlanks(const char* text, uint32_t count) { return trimmedLength(text, count, isSpace); }

void strRightTrimBlanks(char* text) { text[strRightTrimBlanks(text, lengthOf(text))] = '\0'; }
