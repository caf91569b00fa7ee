/* vlocale: translating text between character sets, for programs whose
 * output goes to a terminal that uses another set than the server's.
 *
 * Character-set names are the server's ("iso_1", "cp850", "cp437",
 * "cp1252", "utf8", "roman8", "ascii_8", "mac") or any name the system's
 * converter knows ("ISO-8859-15"). A character the target set cannot hold,
 * or a byte that is not a character of the source set, becomes '?', so a
 * line is never lost to one bad character. */
#ifndef KES_PLATFORM_COMMON_INTL_H
#define KES_PLATFORM_COMMON_INTL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct IntlTranslation IntlTranslation;

enum { INTL_SUCCEED = 1, INTL_FAIL = 0, INTL_TRUNCATED = -1 };

/* Opens a translation from one character set to another: INTL_FAIL when
 * either is unknown. The caller frees it with intl_close. */
int32_t intl_open(const char* from, const char* to, IntlTranslation** translation);
/* Translates length bytes of text (-9: up to its NUL) into out, which holds
 * size bytes; *outLength gets the bytes written. When out is too small the
 * answer is INTL_TRUNCATED, out holds the whole characters that fit and
 * *outLength the bytes the whole text needs. No NUL is added. */
int32_t intl_xlate(IntlTranslation* translation, const char* text, int32_t length, char* out,
                   int32_t size, int32_t* outLength);
int32_t intl_close(IntlTranslation* translation);

#ifdef __cplusplus
}
#endif

#endif
