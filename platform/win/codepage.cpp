/*
 * Steps through, folds and compares text under one code page shared by the whole process. The
 * walks take their step from charSize, which asks isLeadByte and so the active page; a trail byte
 * is therefore never taken for a character of its own. Callers must start at a character boundary.
 * The page is read afresh at each step, so it should not be switched while texts are being
 * compared.
 */
#include "platform/win/codepage.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace vrnplat {
namespace {

CodePage pageFromSetting() {
    // Only the exact text 932 chooses the double-byte page; an unset variable or any other value
    // leaves single-byte.
    const char* setting = std::getenv("VARNEL_CODEPAGE");
    return (setting && std::strcmp(setting, "932") == 0) ? CodePage::DoubleByte
                                                        : CodePage::SingleByte;
}

// The environment is read once, at the first use of any function that needs the page; changing the
// variable later has no effect, while selectCodePage still does.
std::atomic<CodePage>& activePage() {
    static std::atomic<CodePage> page{pageFromSetting()};
    return page;
}

bool isDoubleByteLead(unsigned char c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

// The folded key of one single-byte character for collation.
unsigned char foldKey(unsigned char c) { return upperChar(c); }

// Walks both texts character by character; returns the first difference of
// folded keys, and reports through caseTie the first difference that folding
// hid (lower case orders first).
int compareFolded(const char* a, size_t aLength, const char* b, size_t bLength, int* caseTie) {
    const char* aEnd = a + aLength;
    const char* bEnd = b + bLength;
    while (a < aEnd && b < bEnd) {
        size_t aSize = charSize(a, aEnd);
        size_t bSize = charSize(b, bEnd);
        if (aSize == 2 || bSize == 2) {
            // Two-byte characters compare exactly, by their bytes.
            size_t n = aSize < bSize ? aSize : bSize;
            // When the sizes differ, only the first byte of each is compared here.
            int diff = std::memcmp(a, b, n);
            if (diff != 0)
                return diff;
            // Reached when a lead byte without a trail byte meets the same lead byte with one, as
            // 0x81 at the end of a text against 0x81 0x40: the single byte orders first.
            if (aSize != bSize)
                return aSize < bSize ? -1 : 1;
        } else {
            unsigned char ca = static_cast<unsigned char>(*a);
            unsigned char cb = static_cast<unsigned char>(*b);
            unsigned char ka = foldKey(ca);
            unsigned char kb = foldKey(cb);
            if (ka != kb)
                return ka < kb ? -1 : 1;
            // Only the first hidden difference counts: for "aB" against "Ab" the tie is settled at
            // 'a' and the later 'B' does not change it.
            if (caseTie && *caseTie == 0 && ca != cb)
                *caseTie = ca > cb ? -1 : 1; // 'a' (0x61) orders before 'A' (0x41)
        }
        a += aSize;
        b += bSize;
    }
    // All characters so far were equal after folding, so the longer text orders last.
    if (a < aEnd)
        return 1;
    if (b < bEnd)
        return -1;
    return 0;
}

} // namespace

CodePage currentCodePage() { return activePage().load(std::memory_order_relaxed); }

void selectCodePage(CodePage page) { activePage().store(page, std::memory_order_relaxed); }

bool isLeadByte(unsigned char c) {
    return currentCodePage() == CodePage::DoubleByte && isDoubleByteLead(c);
}

size_t charSize(const char* p, const char* end) {
    if (p >= end)
        return 0;
    // Any trail byte but NUL is accepted, without a check of its range.
    if (isLeadByte(static_cast<unsigned char>(*p)) && p + 1 < end && p[1] != '\0')
        return 2;
    return 1;
}

const char* nextChar(const char* p, const char* end) { return p + charSize(p, end); }

const char* findSingleByteChar(const char* p, const char* end, char c) {
    while (p < end) {
        size_t size = charSize(p, end);
        // In the double-byte page 0x83 0x5C is one character of size 2, so a search for the
        // backslash 0x5C steps over it.
        if (size == 1 && *p == c)
            return p;
        p += size;
    }
    return end;
}

unsigned char upperChar(unsigned char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - ('a' - 'A')) : c;
}

void upperBuffer(char* text, size_t length) {
    char* end = text + length;
    while (text < end) {
        size_t size = charSize(text, end);
        if (size == 1)
            *text = static_cast<char>(upperChar(static_cast<unsigned char>(*text)));
        text += size;
    }
}

bool isDoubleByteBlank(const char* p, const char* end) {
    return currentCodePage() == CodePage::DoubleByte && end - p >= 2 &&
           static_cast<unsigned char>(p[0]) == 0x81 && static_cast<unsigned char>(p[1]) == 0x40;
}

int collate(const char* a, size_t aLength, const char* b, size_t bLength) {
    int caseTie = 0;
    int order = compareFolded(a, aLength, b, bLength, &caseTie);
    // Case decides only between texts otherwise equal: "ab" against "A" gives 1 for its length,
    // although 'a' alone orders before 'A'.
    return order != 0 ? order : caseTie;
}

int collateIgnoringCase(const char* a, size_t aLength, const char* b, size_t bLength) {
    return compareFolded(a, aLength, b, bLength, nullptr);
}

} // namespace vrnplat
