/*
 * Parsing does not copy the text: the table first holds heap-allocated views into it, while
 * attributes set later are NxString objects with their own bytes. Both kinds derive from
 * NxSubString, so the table reads and deletes them alike. initialize() takes keyword, '=' and
 * value in turn, with the scanner position handing control between the token reader and
 * readValue(), and then sizes a bit array of used attributes. Lookups set these bits, and the
 * unused list is read from them through pendingCursor. Bits and cursor go by table index, so code
 * that adds or removes an attribute must adjust them too.
 */
#include "support/nxvalueparser.h"

#include <cstring>

#include "platform/win/codepage.h"
#include "support/nxerror.h"
#include "support/ram.h"
#include "support/str.h"

namespace {

// offset must be below length, because the byte is read before the double-byte test; the loops
// here check p < length first.
bool isBlankAt(const char* text, uint32_t offset, uint32_t length) {
    return strIsWhiteSpace(text[offset]) || vrnplat::isDoubleByteBlank(text + offset, text + length);
}

uint32_t charSizeAt(const char* text, uint32_t offset, uint32_t length) {
    return static_cast<uint32_t>(vrnplat::charSize(text + offset, text + length));
}

bool isQuoteChar(unsigned char c) { return c == '\'' || c == '"' || c == '`'; }

} // namespace

NxValueParser::NxValueParser(const NxSubString* text, char separatorByte, const char* name)
    : separator(separatorByte), sourceName(name), scanner(text->text, text->length) {
    attributes.ignoreCase = 1;
}

// Deleting a parsed key or value frees only the view object, not the text it points into.
// pendingKey is null unless a key was allocated and not yet handed to the table.
NxValueParser::~NxValueParser() {
    attributes.deleteKeyAndData();
    delete pendingKey;
    ramFree(usedMarks);
}

// Always answers NX_ERROR, so a caller can return the result directly. Callers with more to say
// append their text right after this call.
NxStatus NxValueParser::syntaxError(uint32_t offset) {
    if (sourceName)
        addResourceError(2705) << offset << sourceName;
    else
        addResourceError(2704) << offset;
    return NX_ERROR;
}

// The first separator byte at or behind `from` (stepping by characters), or
// `fallback` when there is none.
uint32_t NxValueParser::cutAtSeparator(uint32_t from, uint32_t fallback) const {
    const char* text = scanner.text;
    // The size test keeps a double-byte character from matching by its first byte; stepping by
    // whole characters already passes over the second.
    for (uint32_t p = from; p < scanner.length; p += charSizeAt(text, p, scanner.length))
        if (text[p] == separator && charSizeAt(text, p, scanner.length) == 1)
            return p;
    return fallback;
}

// Reads the value behind the '=' into [start, end); the scanner is left on
// the separator or at the end.
NxStatus NxValueParser::readValue(uint32_t& start, uint32_t& end) {
    const char* text = scanner.text;
    const uint32_t length = scanner.length;
    uint32_t p = scanner.position;
    while (p < length && isBlankAt(text, p, length))
        p += charSizeAt(text, p, length);
    // Nothing but blanks left gives an empty value with start == end, not an error.
    start = end = p;
    if (p >= length) {
        scanner.position = length;
        return NX_OK;
    }

    if (text[p] == '{') {
        // A braced value: literal up to the '}' that is not doubled.
        for (uint32_t q = p + 1; q < length; q += charSizeAt(text, q, length)) {
            if (text[q] != '}' || charSizeAt(text, q, length) != 1)
                continue;
            // Both bytes of "}}" are passed: ++q takes the first and the loop step the second. In
            // "{a}}b}" the value therefore ends at the last brace.
            if (q + 1 < length && text[q + 1] == '}') {
                ++q;
                continue;
            }
            end = q + 1;
            // Only blanks may stand between the closing brace and the separator. "{a} ;" is
            // accepted with the value "{a}", while "{a}x;" is a syntax error at the x.
            uint32_t r = end;
            while (r < length && isBlankAt(text, r, length))
                r += charSizeAt(text, r, length);
            if (r < length && text[r] != separator)
                return syntaxError(r);
            scanner.position = r;
            return NX_OK;
        }
        // Unterminated: the value ends at the next separator.
        uint32_t cut = cutAtSeparator(p + 1, length);
        end = p + strRightTrim(text + p, cut - p);
        scanner.position = cut;
        return NX_OK;
    }

    // The scanner goes back to the first non-blank byte, as the delimited token has to begin with
    // the value itself. When no such token comes back, start and end still mark an empty value.
    scanner.position = p;
    scanner.getDelimitedToken(token, separator);
    if (token.type != TOKEN_DELIMITED)
        return NX_OK;
    start = token.position;
    end = start + token.length;

    // An unterminated quote would run to the end of the text and swallow
    // the attributes behind it: it ends at the next separator instead.
    unsigned char quote = 0;
    uint32_t openedAt = 0;
    // Replays the quotes of the token to learn whether one is still open at its end. A doubled
    // quote closes and opens again at once, so it leaves the state as it was.
    for (uint32_t q = start; q < scanner.position; q += charSizeAt(text, q, length)) {
        unsigned char c = static_cast<unsigned char>(text[q]);
        if (charSizeAt(text, q, length) != 1)
            continue;
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (isQuoteChar(c)) {
            quote = c;
            openedAt = q;
        }
    }
    // For "PWD='a;UID=b" the quote opened at offset 4 is never closed. The search from offset 5
    // finds the separator at 6, the value becomes "'a", and UID is parsed as the next attribute.
    if (quote) {
        uint32_t cut = cutAtSeparator(openedAt + 1, scanner.position);
        end = start + strRightTrim(text + start, cut - start);
        scanner.position = cut;
    }
    return NX_OK;
}

// On success the table owns key and value. On failure the value is deleted here, but the key stays
// with the caller, who must free it.
NxStatus NxValueParser::enter(NxSubString* key, uint32_t valueStart, uint32_t valueEnd) {
    NxSubString* value = new NxSubString(scanner.text + valueStart, valueEnd - valueStart);
    if (!value)
        return NX_ERROR;
    if (attributes.addAssoc(key, value) != NX_OK) {
        delete value;
        return NX_ERROR;
    }
    return NX_OK;
}

NxStatus NxValueParser::initialize() {
    const auto sep = static_cast<unsigned char>(separator);
    // A two-character operator carries its first byte in the upper part of the type, so a
    // separator joined to the next character is recognized too. The length is tested first because
    // text[0] is read.
    auto isSeparator = [sep](const NxToken& t) {
        if (t.length == 0 || static_cast<unsigned char>(t.text[0]) != sep)
            return false;
        return t.type == sep || (t.type >= 256 && (t.type >> 8) == sep);
    };
    NxStatus status = NX_OK;
    for (;;) {
        scanner.getToken(token);
        if (token.type == TOKEN_END)
            break;
        if (isSeparator(token)) { // an empty attribute; exactly one byte
            // Goes back to just behind the separator byte, so that the second character of a
            // joined operator is scanned again as the start of what follows.
            scanner.position = token.position + 1;
            continue;
        }
        if (token.type != TOKEN_IDENTIFIER) {
            status = syntaxError(token.position);
            break;
        }
        uint32_t keyStart = token.position;
        uint32_t keyEnd = keyStart + token.length;
        // Extends the keyword over further identifier words; the view runs from the first word to
        // the last and keeps the blanks between them as written. The loop ends with the token
        // behind the keyword in `token`, which the checks below rely on.
        for (;;) {
            scanner.getToken(token);
            if (token.type != TOKEN_IDENTIFIER)
                break;
            keyEnd = token.position + token.length;
        }
        NxSubString keyView(scanner.text + keyStart, keyEnd - keyStart);
        bool isDriver = strEqualCi(keyView.text, keyView.length, "Driver", 6) != 0;
        // Looked up before anything is entered, so the index can only be that of an earlier
        // attribute.
        bool repeated = attributes.getIndexForKey(&keyView) < attributes.count;
        if (repeated && !isDriver) {
            syntaxError(token.position);
            appendResourceText(2706) << keyView;
            status = NX_ERROR;
            break;
        }

        // "ODBC" is never entered in the table, so it takes no '=' and may occur more than once.
        if (strEqualCi(keyView.text, keyView.length, "ODBC", 4)) {
            if (token.type == TOKEN_END)
                break;
            if (!isSeparator(token)) {
                status = syntaxError(token.position);
                break;
            }
            scanner.position = token.position + 1;
            continue;
        }

        // '=' or an operator that begins with it ("=*", "=<", ...): the
        // value starts right behind the '='.
        bool equals = token.length >= 1 && token.text[0] == '=' &&
                      (token.type == '=' || (token.type >= 256 && (token.type >> 8) == '='));
        if (!equals) {
            status = syntaxError(token.position);
            break;
        }
        scanner.position = token.position + 1;
        uint32_t valueStart = 0, valueEnd = 0;
        // The value is read even for a repeated Driver, since this is what moves the scanner on to
        // the next attribute.
        if (readValue(valueStart, valueEnd) != NX_OK) {
            status = NX_ERROR;
            break;
        }
        if (!repeated) { // a repeated Driver keeps its first value
            // The key is held in the member until the table has taken it, so the destructor can
            // still free it. It is cleared right after the hand-over, as the key would otherwise
            // be deleted twice.
            pendingKey = new NxSubString(keyView.text, keyView.length);
            if (!pendingKey || enter(pendingKey, valueStart, valueEnd) != NX_OK) {
                delete pendingKey;
                pendingKey = nullptr;
                status = NX_ERROR;
                break;
            }
            pendingKey = nullptr;
        }
        if (scanner.position >= scanner.length)
            break;
        ++scanner.position; // the separator
    }
    // Reached after a syntax error as well, so the attributes kept from before the error can be
    // looked up and marked. A failure here turns even a good parse into NX_ERROR.
    if (resetUnused() != NX_OK)
        return NX_ERROR;
    return status;
}

// "Not found" is attributes.count, and a null keyword gives the same answer; callers test index <
// attributes.count.
uint32_t NxValueParser::indexOf(const char* keyword) const {
    if (!keyword)
        return attributes.count;
    NxSubString view(keyword);
    return attributes.getIndexForKey(&view);
}

NxStatus NxValueParser::ensureMarks(uint32_t attributeCount) {
    // The capacity must be greater than the count, not equal to it. Three attributes give a
    // capacity of 19 in 3 bytes; a request for 19 then grows it to 35 in 5 bytes and copies the
    // old 3. The new bytes come zeroed, so added attributes start unused.
    if (attributeCount < marksCapacity_ && usedMarks)
        return NX_OK;
    uint32_t wanted = attributeCount + 16;
    uint8_t* grown = static_cast<uint8_t*>(ramAllocZ(wanted / 8 + 1));
    if (!grown)
        return NX_ERROR;
    if (usedMarks)
        std::memcpy(grown, usedMarks, marksCapacity_ / 8 + 1);
    ramFree(usedMarks);
    usedMarks = grown;
    marksCapacity_ = wanted;
    return NX_OK;
}

void NxValueParser::markUsed(uint32_t index) {
    if (usedMarks && index < marksCapacity_)
        usedMarks[index / 8] |= static_cast<uint8_t>(1u << (index % 8));
}

bool NxValueParser::isUsed(uint32_t index) const {
    return usedMarks && index < marksCapacity_ && (usedMarks[index / 8] >> (index % 8)) & 1;
}

// The old array is dropped before ensureMarks(), which then has no bits to carry over, and the
// cursor starts again at the first attribute.
NxStatus NxValueParser::resetUnused() {
    ramFree(usedMarks);
    usedMarks = nullptr;
    marksCapacity_ = 0;
    pendingCursor = 0;
    return ensureMarks(attributes.count);
}

// The value still belongs to the table: setting the same keyword again or removing it deletes the
// object behind this pointer.
const NxSubString* NxValueParser::getAttributeValue(const NxSubString* keyword) {
    uint32_t i = attributes.getIndexForKey(keyword);
    if (i >= attributes.count)
        return nullptr;
    markUsed(i);
    return static_cast<const NxSubString*>(attributes.getPtrDataAtIndex(i));
}

const NxSubString* NxValueParser::getAttributeValue(const char* keyword) {
    NxSubString view(keyword);
    return getAttributeValue(&view);
}

NxStatus NxValueParser::getAttributeValue(const char* keyword, const char* otherKeyword,
                                          const NxSubString*& value) {
    uint32_t first = indexOf(keyword);
    uint32_t second = indexOf(otherKeyword);
    value = nullptr;
    // Both are marked before the conflict test, so neither turns up as unused after the error.
    if (first < attributes.count)
        markUsed(first);
    if (second < attributes.count)
        markUsed(second);
    // Two spellings of one keyword find the same index, which is no conflict. With neither present
    // the result is NX_OK and a null value.
    if (first < attributes.count && second < attributes.count && first != second) {
        syntaxError(scanner.position);
        appendResourceText(2707) << keyword << otherKeyword;
        return NX_ERROR;
    }
    uint32_t found = first < attributes.count ? first : second;
    if (found < attributes.count)
        value = static_cast<const NxSubString*>(attributes.getPtrDataAtIndex(found));
    return NX_OK;
}

// Only asks; unlike getAttributeValue() it does not mark the attribute used.
int NxValueParser::isAttributeValue(const NxSubString* keyword) const {
    return attributes.getIndexForKey(keyword) < attributes.count;
}

int NxValueParser::isAttributeValue(const char* keyword) const { return indexOf(keyword) < attributes.count; }

const NxSubString* NxValueParser::getAttributeKey(uint16_t index) const {
    return index < attributes.count ? attributes.getSubKeyAtIndex(index) : nullptr;
}

uint16_t NxValueParser::getUnusedCount() const {
    uint16_t unused = 0;
    for (uint32_t i = 0; i < attributes.count; ++i)
        unused += !isUsed(i);
    return unused;
}

const NxSubString* NxValueParser::getUnusedAttribute() {
    while (pendingCursor < attributes.count) {
        uint32_t i = pendingCursor++;
        if (!isUsed(i))
            return attributes.getSubKeyAtIndex(i);
    }
    return nullptr;
}

namespace {

// Whether a value must be quoted so that it parses back as itself: a quote
// character or the separator inside, blanks at either end (which parsing
// drops), or a leading brace (which would open a braced value).
bool needsQuotes(const char* value, uint32_t length, char separator) {
    // An empty value parses back as empty without quotes.
    if (length == 0)
        return false;
    if (strIsWhiteSpace(value[0]) || value[0] == '{' || strRightTrim(value, length) != length ||
        vrnplat::isDoubleByteBlank(value, value + length))
        return true;
    for (uint32_t p = 0; p < length; p += charSizeAt(value, p, length)) {
        if (charSizeAt(value, p, length) != 1)
            continue;
        if (isQuoteChar(static_cast<unsigned char>(value[p])) || value[p] == separator)
            return true;
    }
    return false;
}

} // namespace

// The new value is complete before the table is touched, so a failure leaves the old attribute in
// place. For example a;b is stored as 'a;b' when the separator is a semicolon. A null value is
// stored as an empty one.
NxStatus NxValueParser::addAttribute(const char* keyword, const char* value, const char* otherKeyword) {
    uint32_t index = indexOf(keyword);
    if (index >= attributes.count && otherKeyword)
        index = indexOf(otherKeyword);
    NxString* copy = new NxString;
    if (!copy)
        return NX_ERROR;
    if (copy->initialize(value ? value : "") != NX_OK ||
        (needsQuotes(copy->text, copy->length, separator) && copy->addQuotes('\'') != NX_OK)) {
        delete copy;
        return NX_ERROR;
    }
    if (index < attributes.count) {
        // Only the value changes; the keyword, its position and its used mark stay. The old object
        // is deleted after the association points to the new one.
        NxAssociation* association = attributes.getAssocAtIndex(index);
        NxObject* old = association->getPtrData();
        association->setPtrData(copy);
        delete old;
        return NX_OK;
    }
    NxString* key = new NxString;
    // Room for the mark is made before the attribute is added, so nothing can fail once the table
    // owns key and copy.
    if (!key || key->initialize(keyword) != NX_OK || ensureMarks(attributes.count + 1) != NX_OK) {
        delete key;
        delete copy;
        return NX_ERROR;
    }
    if (attributes.addAssoc(key, copy) != NX_OK) {
        delete key;
        delete copy;
        return NX_ERROR;
    }
    uint32_t added = attributes.count - 1; // starts unused
    usedMarks[added / 8] &= static_cast<uint8_t>(~(1u << (added % 8)));
    return NX_OK;
}

void NxValueParser::removeAttribute(const char* keyword) {
    uint32_t index = indexOf(keyword);
    if (index >= attributes.count)
        return;
    uint32_t before = attributes.count;
    // The index is looked up and the old count saved beforehand, because the deletion changes both
    // the count and the positions behind it.
    attributes.deleteKeyAndDataAtIndex(index);
    // The marks of the attributes behind it move down with them.
    for (uint32_t i = index; i + 1 < before; ++i) {
        bool used = isUsed(i + 1);
        uint8_t bit = static_cast<uint8_t>(1u << (i % 8));
        usedMarks[i / 8] = used ? (usedMarks[i / 8] | bit) : (usedMarks[i / 8] & ~bit);
    }
    // The last position is now vacant. With marks 1, 0, 1, removing the first leaves 0, 1, and the
    // third bit is cleared here.
    if (usedMarks && before - 1 < marksCapacity_)
        usedMarks[(before - 1) / 8] &= static_cast<uint8_t>(~(1u << ((before - 1) % 8)));
    // Keeps the cursor on the same attribute; without this step getUnusedAttribute() would pass
    // over one.
    if (pendingCursor > index)
        --pendingCursor;
}

// The old content of out is overwritten, so it must not be the text the parsed views point into.
// Separators stand only between pairs. On failure out keeps the pairs written so far.
NxStatus NxValueParser::buildString(NxString* out) const {
    out->length = 0;
    out->terminate();
    for (uint32_t i = 0; i < attributes.count; ++i) {
        const NxSubString* key = attributes.getSubKeyAtIndex(i);
        const auto* value = static_cast<const NxSubString*>(attributes.getPtrDataAtIndex(i));
        if ((i && out->concat(separator) != NX_OK) || out->concat(key->text, key->length) != NX_OK ||
            out->concat('=') != NX_OK || out->concat(value->text, value->length) != NX_OK)
            return NX_ERROR;
    }
    return NX_OK;
}
