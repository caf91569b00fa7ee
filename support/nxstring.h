// The three string classes: NxSubString (a view it does not own), NxString
// (an owned growable byte string, or one over a caller's buffer) and
// NxReplaceString (an in-place rewriter of an NxString in one pass).
// Lengths are 32-bit; every sum of sizes is checked, and a string over a
// caller's buffer never writes past the capacity it was given.
#ifndef KES_SUPPORT_NXSTRING_H
#define KES_SUPPORT_NXSTRING_H

#include <cstdint>

#include "support/nxarray.h"
#include "support/nxobject.h"
#include "support/nxstatus.h"

class NxString;

class VRN_EXPORT NxSubString : public NxObject {
public:
    uint32_t length = 0;
    char* text = nullptr;

    NxSubString() = default;
    NxSubString(const char* bytes, uint32_t count) : length(count), text(const_cast<char*>(bytes)) {}
    explicit NxSubString(const char* zeroTerminated);

    // Case-insensitive order of two views (a prefix orders first).
    int16_t compare(const NxObject* other) const override;

    // Searches answer `length` when nothing is found; they step by
    // characters, so a trail byte never matches.
    uint32_t findChar(char character, uint32_t start = 0) const;
    uint32_t findSubString(const char* find, uint32_t start = 0) const;
    uint32_t countChar(char character) const;
    // The index of the first text equal to the view, or count.
    uint32_t indexInSet(const char* const* set, uint32_t count) const;
    uint32_t indexInSetCi(const char* const* set, uint32_t count) const;
    // Sum of the first up to 5 bytes, single-byte letters upper-cased.
    uint32_t hash() const;
    void rightBlankTrim();

    // Appends the unquoted content of this quoted token to target.
    NxStatus copyQuotedStr(NxString* target) const;
    // The buffer needs length + 1 bytes.
    char* getCopyUnquoted(char* buffer) const;
    // The buffer needs 2 * length + 3 bytes.
    char* getCopyQuoted(char* buffer) const;
    // Appends a new NxString (owned by the caller) for every non-empty line,
    // lines ending in carriage return and line feed; a last line without
    // them counts too. Never writes into the view.
    NxStatus getLines(NxArray* lines) const;
};

class VRN_EXPORT NxString : public NxSubString {
public:
    uint32_t capacity = 0;
    uint32_t ownsBuffer = 1;

    NxString() = default;
    ~NxString() override;
    NxString(const NxString&) = delete;
    NxString& operator=(const NxString&) = delete;

    // Each initialize frees an owned buffer first.
    NxStatus initialize(const char* zeroTerminated);
    NxStatus initialize(const char* bytes, uint32_t count);
    NxStatus initialize(uint32_t size);
    // Adopts the caller's buffer without owning it: it never grows.
    void initializeWithBuffer(char* buffer, uint32_t bufferCapacity, uint32_t contentLength);
    void unInitialize();

    NxStatus concat(char byte);
    NxStatus concat(const char* zeroTerminated);
    NxStatus concat(const char* bytes, uint32_t count);
    NxStatus concat(uint32_t value);
    NxStatus concat(int32_t value);

    // Replaces oldCount bytes at position by newCount bytes (0: none);
    // zero-terminated afterwards.
    NxStatus changeBytes(uint32_t position, uint32_t oldCount, const char* bytes, uint32_t newCount);
    NxStatus changeBytes(uint32_t position, uint32_t oldCount, const char* zeroTerminated);
    // Every exact occurrence, left to right; the search resumes behind each
    // replacement.
    NxStatus replaceSubString(const char* find, uint32_t findCount, const char* replacement,
                              uint32_t replacementCount);
    // Zero-terminated texts; a null replacement deletes.
    NxStatus replaceSubString(const char* find, const char* replacement);
    // Replaces `part`, a view into this string.
    NxStatus replaceSubString(const NxSubString* part, const char* bytes, uint32_t count);

    // Wraps the content in quotes, doubling each quote; zero-terminated.
    NxStatus addQuotes(char quote);
    // The reverse, in place; a text that is not closed by its quote stays.
    void removeQuotes();
    // Appends quote, part with quotes doubled, quote; zero-terminated.
    NxStatus addQuotedBytes(const NxSubString& part, char quote);

    NxStatus forceEol(uint32_t count);
    // Word-wraps at spaces outside quotes (0: no quote tracking).
    NxStatus insertLineBreaks(uint32_t width, char quote1, char quote2, char quote3);
    NxStatus removeLineBreaks(char quote1, char quote2, char quote3);

    // Room for n bytes at text: grows an owned buffer to exactly n; a
    // caller's buffer records message 2716 and fails.
    NxStatus makeRoom(uint64_t n);
    // Writes the terminator when there is room; 1 when written.
    int terminate();
    // The content as a zero-terminated text (growing by one byte if needed),
    // or null when that fails.
    const char* cString();

private:
    NxStatus resize(uint64_t n);
    bool holds(const char* p) const { return text && p >= text && p < text + capacity; }
    // Replaces the whole content by what `other` holds.
    NxStatus takeContent(const NxString& other);
};

class VRN_EXPORT NxReplaceString : public NxSubString {
public:
    NxString* target;
    uint32_t written = 0;
    uint32_t readPos = 0;

    explicit NxReplaceString(NxString* string) : NxSubString(string->text, string->length), target(string) {}
    // Closes the gap; an owned buffer is then trimmed to length + 1 bytes.
    ~NxReplaceString() override;

    void keepBytes(uint32_t count) {
        if (written != readPos)
            moveDown(count);
        written += count;
        readPos += count;
        text += count;
        length -= count;
    }
    void skipBytes(uint32_t count) {
        readPos += count;
        text += count;
        length -= count;
    }
    NxStatus addBytes(const char* bytes, uint32_t count);
    NxStatus addQuotedBytes(const char* bytes, uint32_t count, char quote);

    // Push-back: the output written since `mark` (an earlier value of
    // `written`) moves to lie directly in front of the unread rest, so the
    // next steps read it again. Always fits: written never exceeds readPos.
    void pushBack(uint32_t mark);
    // Removes count bytes at offset of the unread rest; the bytes in front
    // of them move up to close the hole, so only offset bytes move.
    void removeBytes(uint32_t offset, uint32_t count);

private:
    void moveDown(uint32_t count);
};

#endif
