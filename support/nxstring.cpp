/*
 * Handles counted text that need not end in a zero byte. NxSubString is a view that searches,
 * trims and splits bytes it does not copy; NxString adds a buffer, owned or borrowed, and its
 * edits come down to makeRoom followed by a move of bytes; NxReplaceString rewrites a target
 * string in place, with finished output at the front, a gap, and the unread rest behind it. Scans
 * step by charSize, so that the second byte of a double-byte character is not taken for a quote,
 * blank or line break. Sizes are computed in 64 bits and checked before they are narrowed to the
 * 32-bit fields.
 */
#include "support/nxstring.h"

#include <cstring>

#include "platform/win/codepage.h"
#include "support/convert.h"
#include "support/nxerror.h"
#include "support/ram.h"
#include "support/str.h"

using vrnplat::charSize;

namespace {

constexpr uint64_t kLargestString = UINT32_MAX - 1; // leaves room for the terminator

bool isCrLf(const char* p, const char* end) { return end - p >= 2 && p[0] == '\r' && p[1] == '\n'; }

bool isQuote(char c, char quote1, char quote2, char quote3) {
    return c && (c == quote1 || c == quote2 || c == quote3);
}

// A temporary copy for a source that lies inside the buffer being changed.
class SafeSource {
public:
    // Has to be built before the buffer is resized or shifted. With a count of 0 nothing is copied
    // and bytes() is the pointer passed in, possibly null; failed() is set only when the copy
    // could not be allocated.
    SafeSource(const char* bytes, uint32_t count, bool aliases) : bytes_(bytes) {
        if (aliases && count) {
            copy_ = static_cast<char*>(ramAlloc(count));
            if (copy_)
                std::memcpy(copy_, bytes, count);
            failed_ = copy_ == nullptr;
            bytes_ = copy_;
        }
    }
    ~SafeSource() { ramFree(copy_); }
    SafeSource(const SafeSource&) = delete;
    SafeSource& operator=(const SafeSource&) = delete;
    bool failed() const { return failed_; }
    const char* bytes() const { return bytes_; }

private:
    const char* bytes_;
    char* copy_ = nullptr;
    bool failed_ = false;
};

} // namespace

// Only points at the caller's bytes, which must outlive the view. A null pointer gives length 0,
// and the methods that scan the text test for null themselves.
NxSubString::NxSubString(const char* zeroTerminated)
    : length(zeroTerminated ? static_cast<uint32_t>(std::strlen(zeroTerminated)) : 0),
      text(const_cast<char*>(zeroTerminated)) {}

// The cast is unchecked: other must really be an NxSubString or derived from it.
int16_t NxSubString::compare(const NxObject* other) const {
    const NxSubString* view = static_cast<const NxSubString*>(other);
    return strCompareCi(text, length, view->text, view->length);
}

// Returns length, not a special value, when nothing is found, so callers compare the result with
// length. The same holds for findSubString.
uint32_t NxSubString::findChar(char character, uint32_t start) const {
    if (!text || start >= length)
        return length;
    const char* end = text + length;
    // Walk from the start so that `start` falling on a trail byte is seen.
    for (const char* p = text; p < end; p += charSize(p, end)) {
        if (p >= text + start && *p == character && charSize(p, end) == 1)
            return static_cast<uint32_t>(p - text);
    }
    return length;
}

uint32_t NxSubString::findSubString(const char* find, uint32_t start) const {
    if (!text || start >= length)
        return length;
    const char* end = text + length;
    uint32_t findCount = static_cast<uint32_t>(std::strlen(find));
    for (const char* p = text; p < end; p += charSize(p, end)) {
        // Moves start up to the next character boundary: if it falls on a trail byte, the search
        // begins at the character after it.
        if (p < text + start)
            continue;
        const char* found = strFind(p, static_cast<uint32_t>(end - p), find, findCount);
        return found ? static_cast<uint32_t>(found - text) : length;
    }
    return length;
}

// Stops at the first zero byte even when length goes further.
uint32_t NxSubString::countChar(char character) const {
    uint32_t n = 0;
    if (!text)
        return 0;
    const char* end = text + length;
    for (const char* p = text; p < end && *p; p += charSize(p, end)) {
        if (*p == character && charSize(p, end) == 1)
            ++n;
    }
    return n;
}

// Returns count when no entry matches. Lengths are compared first, and an empty view matches an
// empty entry without memcmp seeing a possibly null text.
uint32_t NxSubString::indexInSet(const char* const* set, uint32_t count) const {
    for (uint32_t i = 0; i < count; ++i) {
        if (std::strlen(set[i]) == length && (length == 0 || std::memcmp(set[i], text, length) == 0))
            return i;
    }
    return count;
}

uint32_t NxSubString::indexInSetCi(const char* const* set, uint32_t count) const {
    for (uint32_t i = 0; i < count; ++i) {
        if (strEqualCi(set[i], static_cast<uint32_t>(std::strlen(set[i])), text, length))
            return i;
    }
    return count;
}

// Adds up the first five bytes at most, with single-byte characters in upper case, so "ab" and
// "AB" both give 65 + 66 = 131. Longer texts with the same start collide, so a match must still be
// confirmed by comparing.
uint32_t NxSubString::hash() const {
    uint32_t sum = 0;
    if (!text)
        return 0;
    uint32_t limit = length < 5 ? length : 5;
    const char* end = text + length;
    for (const char* p = text; p < text + limit;) {
        size_t s = charSize(p, end);
        if (s == 1) {
            sum += vrnplat::upperChar(static_cast<unsigned char>(*p));
        } else {
            sum += static_cast<unsigned char>(p[0]);
            // A double-byte character that straddles the five-byte limit counts with its lead byte
            // only.
            if (p + 1 < text + limit)
                sum += static_cast<unsigned char>(p[1]);
        }
        p += s;
    }
    return sum;
}

// Goes forward and remembers the end of the last non-blank character, because going backward could
// not tell a blank from a trail byte. The bytes stay; only length shrinks, to 0 for an all-blank
// text.
void NxSubString::rightBlankTrim() {
    if (!text)
        return;
    const char* end = text + length;
    const char* keep = text;
    for (const char* p = text; p < end; p += charSize(p, end)) {
        if (!(charSize(p, end) == 1 && strIsWhiteSpace(*p)))
            keep = p + charSize(p, end);
    }
    length = static_cast<uint32_t>(keep - text);
}

NxStatus NxSubString::copyQuotedStr(NxString* target) const {
    // Room for the full length is enough, since unquoting does not lengthen the text; the extra
    // byte is for the terminator.
    if (target->makeRoom(uint64_t{target->length} + length + 1) != NX_OK)
        return NX_ERROR;
    char* end = strCopyUnquoted(target->text + target->length, text, length);
    target->length = static_cast<uint32_t>(end - target->text);
    return NX_OK;
}

char* NxSubString::getCopyUnquoted(char* buffer) const {
    strCopyUnquoted(buffer, text, length);
    return buffer;
}

char* NxSubString::getCopyQuoted(char* buffer) const {
    strCopyQuoted(buffer, text, length, '\'');
    return buffer;
}

// Appends a new NxString for each non-empty line; empty lines are dropped, so "a\r\n\r\nb" gives
// two entries. On failure the lines added before stay in the array, and only the one not yet
// handed over is deleted here.
NxStatus NxSubString::getLines(NxArray* lines) const {
    if (!text)
        return NX_OK;
    const char* end = text + length;
    const char* lineStart = text;
    for (const char* p = text;; ) {
        bool atEnd = p >= end;
        if (atEnd || isCrLf(p, end)) {
            if (p > lineStart) {
                NxString* line = new NxString;
                if (!line)
                    return NX_ERROR;
                if (line->initialize(lineStart, static_cast<uint32_t>(p - lineStart)) != NX_OK ||
                    lines->add(line) != NX_OK) {
                    delete line;
                    return NX_ERROR;
                }
            }
            if (atEnd)
                return NX_OK;
            p += 2;
            lineStart = p;
            continue;
        }
        p += charSize(p, end);
    }
}

NxString::~NxString() { unInitialize(); }

// Sets the capacity to exactly n, terminator included, and leaves length alone. A borrowed buffer
// cannot be resized and records 2716.
NxStatus NxString::resize(uint64_t n) {
    if (!ownsBuffer) {
        addResourceError(2716);
        return NX_ERROR;
    }
    if (n > uint64_t{UINT32_MAX}) {
        NxErrorKeeper::addMemoryError();
        return NX_ERROR;
    }
    if (!text) {
        char* buffer = static_cast<char*>(ramAlloc(n));
        if (!buffer)
            return NX_ERROR;
        text = buffer;
    } else if (ramResize(&text, n) != NX_OK) {
        return NX_ERROR;
    }
    capacity = static_cast<uint32_t>(n);
    return NX_OK;
}

// A borrowed buffer passes here as long as the request fits its capacity; only when it has to grow
// does resize refuse it.
NxStatus NxString::makeRoom(uint64_t n) {
    if (text && capacity >= n)
        return NX_OK;
    return resize(n);
}

// Writes the zero only if a byte is free behind the text and never allocates; returns 0 otherwise.
// cString is the variant that grows the buffer.
int NxString::terminate() {
    if (!text || capacity <= length)
        return 0;
    text[length] = '\0';
    return 1;
}

// Returns null if the buffer cannot take one more byte, for example a borrowed one that is full.
// The pointer is good only until the next change of the string.
const char* NxString::cString() {
    if (makeRoom(uint64_t{length} + 1) != NX_OK)
        return nullptr;
    text[length] = '\0';
    return text;
}

NxStatus NxString::initialize(const char* zeroTerminated) {
    uint32_t count = zeroTerminated ? static_cast<uint32_t>(std::strlen(zeroTerminated)) : 0;
    return initialize(zeroTerminated, count);
}

NxStatus NxString::initialize(const char* bytes, uint32_t count) {
    SafeSource source(bytes, count, holds(bytes)); // the old buffer is freed first
    if (source.failed())
        return NX_ERROR;
    unInitialize();
    ownsBuffer = 1;
    if (resize(uint64_t{count} + 1) != NX_OK)
        return NX_ERROR;
    if (count)
        std::memcpy(text, source.bytes(), count);
    length = count;
    text[count] = '\0';
    return NX_OK;
}

// Reserves room for size bytes plus terminator; the string itself is empty, with length 0.
NxStatus NxString::initialize(uint32_t size) {
    unInitialize();
    ownsBuffer = 1;
    if (resize(uint64_t{size} + 1) != NX_OK)
        return NX_ERROR;
    text[0] = '\0';
    return NX_OK;
}

// The buffer remains the caller's and is not freed here. contentLength may equal bufferCapacity,
// in which case there is no room for a terminator.
void NxString::initializeWithBuffer(char* buffer, uint32_t bufferCapacity, uint32_t contentLength) {
    unInitialize();
    text = buffer;
    capacity = bufferCapacity;
    length = contentLength;
    ownsBuffer = 0;
}

void NxString::unInitialize() {
    if (ownsBuffer)
        ramFree(text);
    text = nullptr;
    length = 0;
    capacity = 0;
    // Back to owning, so that a string that had a borrowed buffer can allocate its own next time.
    ownsBuffer = 1;
}

NxStatus NxString::concat(char byte) { return concat(&byte, 1); }

NxStatus NxString::concat(const char* zeroTerminated) {
    return concat(zeroTerminated, static_cast<uint32_t>(std::strlen(zeroTerminated)));
}

NxStatus NxString::concat(const char* bytes, uint32_t count) {
    uint64_t wanted = uint64_t{length} + count;
    if (wanted > kLargestString) {
        NxErrorKeeper::addMemoryError();
        return NX_ERROR;
    }
    // A source inside this buffer moves with it.
    bool inside = holds(bytes);
    // Taken as an offset before makeRoom, because resizing may move the buffer and leave the old
    // pointer dangling.
    size_t offset = inside ? static_cast<size_t>(bytes - text) : 0;
    if (makeRoom(wanted + 1) != NX_OK)
        return NX_ERROR;
    if (inside)
        bytes = text + offset;
    if (count)
        std::memmove(text + length, bytes, count);
    length = static_cast<uint32_t>(wanted);
    text[length] = '\0';
    return NX_OK;
}

NxStatus NxString::concat(uint32_t value) {
    char digits[16];
    uint16_t n = convert(digits, value);
    return concat(digits, n);
}

NxStatus NxString::concat(int32_t value) {
    char digits[16];
    uint16_t n = convert(digits, value);
    return concat(digits, n);
}

NxStatus NxString::changeBytes(uint32_t position, uint32_t oldCount, const char* zeroTerminated) {
    uint32_t count = zeroTerminated ? static_cast<uint32_t>(std::strlen(zeroTerminated)) : 0;
    return changeBytes(position, oldCount, zeroTerminated, count);
}

// Replaces oldCount bytes at position by newCount new ones; null bytes mean plain removal. The
// range must lie within the text, as position is not checked. In "abcdef" with position 2,
// oldCount 1 and newCount 3, the new length is 8 and "def" moves from 3 to 5 before the new bytes
// go in.
NxStatus NxString::changeBytes(uint32_t position, uint32_t oldCount, const char* bytes, uint32_t newCount) {
    if (!bytes)
        newCount = 0;
    uint64_t newLength = uint64_t{length} - oldCount + newCount;
    if (newLength > kLargestString) {
        NxErrorKeeper::addMemoryError();
        return NX_ERROR;
    }
    // Copied before makeRoom and the tail move, since either could displace or overwrite a source
    // inside this buffer.
    SafeSource source(bytes, newCount, holds(bytes));
    if (source.failed() || makeRoom(newLength + 1) != NX_OK)
        return NX_ERROR;
    uint64_t tail = uint64_t{position} + oldCount;
    if (newCount != oldCount && tail < length)
        std::memmove(text + position + newCount, text + tail, length - tail);
    if (newCount)
        std::memcpy(text + position, source.bytes(), newCount);
    length = static_cast<uint32_t>(newLength);
    text[length] = '\0';
    return NX_OK;
}

NxStatus NxString::replaceSubString(const char* find, uint32_t findCount, const char* replacement,
                                    uint32_t replacementCount) {
    if (!text || findCount == 0)
        return NX_OK;
    SafeSource sought(find, findCount, holds(find)); // the buffer changes below
    if (sought.failed())
        return NX_ERROR;
    find = sought.bytes();
    uint32_t from = 0;
    for (;;) {
        const char* found = strFind(text + from, length - from, find, findCount);
        if (!found)
            return NX_OK;
        uint32_t at = static_cast<uint32_t>(found - text);
        if (changeBytes(at, findCount, replacement, replacementCount) != NX_OK)
            return NX_ERROR;
        // Continues behind the inserted text, so replacing "a" by "aa" ends instead of matching
        // its own output. A null replacement inserts nothing, whatever its count says.
        from = at + (replacement ? replacementCount : 0);
        if (from >= length)
            return NX_OK;
    }
}

NxStatus NxString::replaceSubString(const char* find, const char* replacement) {
    return replaceSubString(find, static_cast<uint32_t>(std::strlen(find)), replacement,
                            replacement ? static_cast<uint32_t>(std::strlen(replacement)) : 0);
}

// part must view this string's own buffer, since its position is found by subtracting pointers. It
// is not adjusted afterwards and may point to old memory if the buffer grew.
NxStatus NxString::replaceSubString(const NxSubString* part, const char* bytes, uint32_t count) {
    return changeBytes(static_cast<uint32_t>(part->text - text), part->length, bytes, count);
}

// Copies into the present buffer instead of replacing it, so a borrowed buffer stays in use if the
// content and a terminator fit.
NxStatus NxString::takeContent(const NxString& other) {
    return changeBytes(0, length, other.text ? other.text : "", other.length);
}

NxStatus NxString::addQuotes(char quote) {
    uint64_t size = strQuotedSize(text, length, quote);
    // The quoted size includes the terminator, hence the minus 1 against a limit that excludes it.
    if (size - 1 > kLargestString) {
        NxErrorKeeper::addMemoryError();
        return NX_ERROR;
    }
    // Always copied: quoting writes to the same buffer and lengthens the text, so it would
    // overtake bytes still to be read.
    SafeSource source(text, length, true);
    if (source.failed() || makeRoom(size) != NX_OK)
        return NX_ERROR;
    char* end = strCopyQuoted(text, source.bytes() ? source.bytes() : "", length, quote);
    length = static_cast<uint32_t>(end - text);
    return NX_OK;
}

void NxString::removeQuotes() {
    // A text not closed by its quote stays as it is (and unterminated, as
    // the buffer may have no room behind it); unquoting always shortens.
    if (!text || !strIsQuoted(text, length))
        return;
    char* end = strCopyUnquoted(text, text, length);
    length = static_cast<uint32_t>(end - text);
}

NxStatus NxString::addQuotedBytes(const NxSubString& part, char quote) {
    uint64_t size = strQuotedSize(part.text, part.length, quote);
    uint64_t wanted = uint64_t{length} + size;
    if (wanted - 1 > kLargestString) {
        NxErrorKeeper::addMemoryError();
        return NX_ERROR;
    }
    SafeSource source(part.text, part.length, holds(part.text));
    if (source.failed() || makeRoom(wanted) != NX_OK)
        return NX_ERROR;
    char* end = strCopyQuoted(text + length, part.length ? source.bytes() : "", part.length, quote);
    length = static_cast<uint32_t>(end - text);
    return NX_OK;
}

// Counts the line ends already there, up to count, and appends the rest: "a\r\n" with count 2 gets
// one more. Surplus line ends are kept. The length test keeps the look backward inside the buffer.
NxStatus NxString::forceEol(uint32_t count) {
    uint32_t present = 0;
    while (present < count && length >= 2 * (present + 1) &&
           isCrLf(text + length - 2 * (present + 1), text + length))
        ++present;
    for (; present < count; ++present) {
        if (concat("\r\n", 2) != NX_OK)
            return NX_ERROR;
    }
    return NX_OK;
}

// Turns the last space outside quotes into a line break once a line exceeds width characters; with
// no such space the line stays long until one comes. Quotes are ignored altogether if quote1 is 0.
// The result is built in a separate string, so the text is unchanged on failure.
NxStatus NxString::insertLineBreaks(uint32_t width, char quote1, char quote2, char quote3) {
    // length is in bytes, which is at least the number of characters, so a text this short has no
    // line over width.
    if (length <= width || !text)
        return NX_OK;
    NxString out;
    const char* end = text + length;
    const char* lineStart = text;
    const char* breakAt = nullptr; // a space outside quotes in this line
    uint32_t lineChars = 0;
    uint32_t charsAtBreak = 0;
    char open = 0;
    for (const char* p = text; p < end;) {
        if (isCrLf(p, end)) {
            // An existing break restarts the count, but lineStart stays, so the bytes up to here
            // are copied with the next piece.
            p += 2;
            lineChars = 0;
            breakAt = nullptr;
            continue;
        }
        size_t s = charSize(p, end);
        if (s == 1 && quote1) {
            if (open) {
                if (*p == open)
                    open = 0;
            } else if (isQuote(*p, quote1, quote2, quote3)) {
                open = *p;
            }
        }
        ++lineChars;
        if (s == 1 && *p == ' ' && !open) {
            breakAt = p;
            charsAtBreak = lineChars;
        }
        p += s;
        if (lineChars > width && breakAt) {
            if (out.concat(lineStart, static_cast<uint32_t>(breakAt - lineStart)) != NX_OK ||
                out.concat("\r\n", 2) != NX_OK)
                return NX_ERROR;
            lineStart = breakAt + 1;
            // Keeps the count of what already follows the space. For "aaa bbb" and width 5, the
            // break comes at the sixth character; the space was the fourth, so 6 - 4 = 2
            // characters are on the new line.
            lineChars -= charsAtBreak;
            breakAt = nullptr;
        }
    }
    if (out.concat(lineStart, static_cast<uint32_t>(end - lineStart)) != NX_OK)
        return NX_ERROR;
    return takeContent(out);
}

NxStatus NxString::removeLineBreaks(char quote1, char quote2, char quote3) {
    if (!text)
        return NX_OK;
    NxString out;
    const char* end = text + length;
    const char* copied = text;
    bool changed = false;
    char open = 0;
    for (const char* p = text; p < end;) {
        size_t s = charSize(p, end);
        // Inside quotes only the closing quote matters, so line breaks there are kept.
        if (s == 1 && open) {
            if (*p == open)
                open = 0;
        } else if (s == 1 && isQuote(*p, quote1, quote2, quote3)) {
            open = *p;
        } else if (isCrLf(p, end)) {
            if (out.concat(copied, static_cast<uint32_t>(p - copied)) != NX_OK)
                return NX_ERROR;
            p += 2;
            copied = p;
            changed = true;
            // One space stands for a run of breaks, as only the last of them adds it: "a\r\n\r\nb"
            // becomes "a b". Breaks at the end of the text vanish without a space.
            if (p < end && !isCrLf(p, end) && out.concat(' ') != NX_OK)
                return NX_ERROR;
            continue;
        }
        p += s;
    }
    if (!changed)
        return NX_OK;
    if (out.concat(copied, static_cast<uint32_t>(end - copied)) != NX_OK)
        return NX_ERROR;
    return takeContent(out);
}

// Closes the gap by moving the unread rest up to the output, and only then is target->length right
// again. The buffer is trimmed to one byte more than the text, which leaves room for the
// terminator; if trimming fails, the larger buffer simply stays.
NxReplaceString::~NxReplaceString() {
    uint32_t total = written + length;
    if (written != readPos && length)
        std::memmove(target->text + written, target->text + readPos, length);
    target->length = total;
    if (target->ownsBuffer && target->text && target->capacity > uint64_t{total} + 1 &&
        ramResize(&target->text, uint64_t{total} + 1) == NX_OK)
        target->capacity = total + 1;
}

// Moves bytes only; written, readPos and the view are left for the caller to advance. The ranges
// may overlap.
void NxReplaceString::moveDown(uint32_t count) {
    std::memmove(target->text + written, target->text + readPos, count);
}

NxStatus NxReplaceString::addBytes(const char* bytes, uint32_t count) {
    if (count == 0)
        return NX_OK;
    char* buffer = target->text;
    // Output must not run into the unread rest, so a gap that is too small is widened by count +
    // 512. With written 10, readPos 12 and count 5, the rest moves by 517 to 529, and 514 bytes of
    // gap remain after the write, sparing later small additions a move.
    if (readPos - written < count) {
        uint64_t content = uint64_t{readPos} + length;
        uint64_t shift = uint64_t{count} + 512;
        if (content + shift + 1 > UINT32_MAX) {
            NxErrorKeeper::addMemoryError();
            return NX_ERROR;
        }
        // Note where the source lies, to find it again after the move.
        bool inRest = buffer && bytes >= buffer + readPos && bytes < buffer + content;
        bool inOutput = buffer && bytes >= buffer && bytes < buffer + written;
        size_t offset = (inRest || inOutput) ? static_cast<size_t>(bytes - buffer) : 0;
        target->length = static_cast<uint32_t>(content);
        if (target->makeRoom(content + shift + 1) != NX_OK)
            return NX_ERROR;
        buffer = target->text;
        if (length)
            std::memmove(buffer + readPos + shift, buffer + readPos, length);
        readPos += static_cast<uint32_t>(shift);
        // The view has to follow the rest, both for the shift and for a buffer that moved.
        text = buffer + readPos;
        if (inRest)
            bytes = buffer + offset + shift;
        else if (inOutput)
            bytes = buffer + offset;
    }
    std::memmove(buffer + written, bytes, count);
    written += count;
    return NX_OK;
}

// Makes the output from mark on unread again. With written 10, readPos 15 and mark 6, four bytes
// move to 11 through 14, readPos becomes 11 and written 6. mark must not exceed written.
void NxReplaceString::pushBack(uint32_t mark) {
    uint32_t count = written - mark;
    if (count == 0)
        return;
    readPos -= count;
    std::memmove(target->text + readPos, target->text + mark, count);
    written = mark;
    text = target->text + readPos;
    length += count;
}

// Cuts count bytes out of the rest by sliding the offset bytes before them up, then skipping the
// front: "abXYcd" with offset 2 and count 2 leaves "abcd". The tail is not touched.
void NxReplaceString::removeBytes(uint32_t offset, uint32_t count) {
    if (count == 0)
        return;
    if (offset)
        std::memmove(text + count, text, offset);
    skipBytes(count);
}

NxStatus NxReplaceString::addQuotedBytes(const char* bytes, uint32_t count, char quote) {
    uint64_t size = strQuotedSize(bytes, count, quote);
    if (size > UINT32_MAX) {
        NxErrorKeeper::addMemoryError();
        return NX_ERROR;
    }
    // Quoted outside the target, so the source may lie in it; up to 256 bytes need no allocation.
    char local[256];
    char* quoted = size <= sizeof local ? local : static_cast<char*>(ramAlloc(size));
    if (!quoted)
        return NX_ERROR;
    char* end = strCopyQuoted(quoted, bytes, count, quote);
    NxStatus status = addBytes(quoted, static_cast<uint32_t>(end - quoted));
    if (quoted != local)
        ramFree(quoted);
    return status;
}
