// Fuzzes the statement-text scan and its rewrites: the first byte picks the
// scan requests, the rest is the SQL text. Every recorded position must
// still name the bytes it named, whatever the rewrites did.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "framework/baseerror.h"
#include "framework/basesqlstring.h"

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

// Writes the replacement for one marker: an at sign, the last digit of its number and a NUL, so
// marker 12 becomes @2.
void formatter(unsigned char* buffer, unsigned short number) {
    buffer[0] = '@';
    buffer[1] = static_cast<unsigned char>('0' + number % 10);
    buffer[2] = 0;
}

// A token without text counts as inside, since it was not found. A found one must point into the
// string's present buffer, which catches pointers left behind when a rewrite moves the text.
bool inside(const BaseSqlString& s, const NxSubString& token) {
    return !token.text || (token.text >= s.text && token.text + token.length <= s.text + s.length);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 65536)
        return 0;
    BaseErrorList list;
    NxErrorKeeper::setErrorList(&list);
    uint32_t request = 0;
    if (data[0] & 1)
        request |= ScanMarkers;
    if (data[0] & 2)
        request |= ScanCurrentOf;
    if (data[0] & 4)
        request |= ScanOrderByColumns;
    const auto* text = reinterpret_cast<const unsigned char*>(data + 1);
    int32_t length = static_cast<int32_t>(size - 1);
    {
        // The inner block destroys the string before the error list is given up.
        BaseSqlString s(text, length);
        s.getVerb();
        check(s.verb >= VerbAlter && s.verb <= VerbNone);
        uint16_t hidden = 0;
        // Markers are requested whatever the first byte says, because the checks and rewrites
        // below rely on markerOffsets.
        NxStatus status = s.scanSql(request | ScanMarkers, &hidden);
        check(hidden <= BaseSqlString::kMaxOrderByItems);
        if (status == NX_OK) {
            for (uint32_t i = 0; i < s.markerOffsets.count; ++i) {
                uint32_t at = s.markerOffsets.getAt(i);
                check(at < s.length && s.text[at] == '?');
                // Offsets must strictly ascend, so no marker is recorded twice.
                check(i == 0 || at > s.markerOffsets.getAt(i - 1));
            }
            check(s.forUpdateOffset <= s.length);
            // Added in 64 bits, so a huge offset cannot wrap around and pass the test.
            check(uint64_t{s.currentOfOffset} + s.currentOfLength <= s.length);
        }
        check(inside(s, s.verbToken) && inside(s, s.objectToken) && inside(s, s.cursorNameToken));
        NxString out;
        s.stripParams(&out);
        check(out.length <= s.length);
        if (status == NX_OK)
            s.paramSubstFmtCnt(&out, &formatter, data[0] & 8);
        if (s.length > 2) {
            // Replaces the second byte with three, so the text grows by two and what lies behind
            // must shift: a marker at offset 5 has to be found at 7. A marker at offset 1 is
            // overwritten, and its entry must not remain.
            NxSubString part(s.text + 1, 1);
            if (s.replaceSubString(&part, reinterpret_cast<const unsigned char*>("xyz"), 3) ==
                NX_OK) {
                for (uint32_t i = 0; i < s.markerOffsets.count; ++i)
                    check(s.text[s.markerOffsets.getAt(i)] == '?');
                check(inside(s, s.verbToken) && inside(s, s.objectToken) &&
                      inside(s, s.cursorNameToken));
            }
        }
        // These two run after a failed scan as well, so they must cope with whatever state it
        // left.
        s.addForUpdate();
        s.stripForUpdate();
        // The caller's bytes are never written.
        check(std::memcmp(text, data + 1, size - 1) == 0);
    }
    NxErrorKeeper::giveUpErrorList();
    return 0;
}
