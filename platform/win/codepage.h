// The process's code page: which bytes lead a double-byte character, how
// characters are stepped over, upper-cased and collated. The support library
// and the server both fold and compare through here, so the two sides agree.
//
// Default: single-byte; only the ASCII letters a-z fold, bytes 0x80 and above
// stay as they are (UTF-8 and Latin-1 text survive folding). The double-byte
// code page has lead bytes 0x81-0x9F and 0xE0-0xFC and a full-width space
// 0x81 0x40; it is chosen by the setting VARNEL_CODEPAGE=932 in the process
// environment, or at run time with selectCodePage.
#ifndef KES_PLATFORM_WIN_CODEPAGE_H
#define KES_PLATFORM_WIN_CODEPAGE_H

#include <cstddef>

#include "platform/vrnexport.h"

namespace vrnplat {

enum class CodePage { SingleByte, DoubleByte };

VRN_EXPORT CodePage currentCodePage();
VRN_EXPORT void selectCodePage(CodePage page);

// True when c starts a two-byte character in the current code page.
VRN_EXPORT bool isLeadByte(unsigned char c);

// Bytes of the character at p, 1 or 2; a lead byte whose trail byte would lie
// at or past end (or is a NUL) counts as one byte, so no walk runs past text.
VRN_EXPORT size_t charSize(const char* p, const char* end);

// The position of the next character; p itself at end.
VRN_EXPORT const char* nextChar(const char* p, const char* end);

// Upper case of a single-byte character (ASCII letters only).
VRN_EXPORT unsigned char upperChar(unsigned char c);

// Upper-cases a buffer in place, character by character: trail bytes of
// two-byte characters are left alone.
VRN_EXPORT void upperBuffer(char* text, size_t length);

// The first character at or after p that is the single byte c, or end: a
// trail byte equal to c (0x5C '\\' and 0x5D ']' can be trail bytes) is not it.
VRN_EXPORT const char* findSingleByteChar(const char* p, const char* end, char c);

// True when the two bytes at p (before end) are the double-byte blank, which
// exists only in the double-byte code page.
VRN_EXPORT bool isDoubleByteBlank(const char* p, const char* end);

// Ordered comparisons of text: byte order after folding ASCII letters; in the
// case-sensitive form, texts equal after folding are ordered lower case before
// upper case. Two-byte characters compare by their bytes. Results < 0, 0, > 0.
VRN_EXPORT int collate(const char* a, size_t aLength, const char* b, size_t bLength);
VRN_EXPORT int collateIgnoringCase(const char* a, size_t aLength, const char* b,
                                   size_t bLength);

} // namespace vrnplat

#endif
