/* Messages built from localisation files. A localisation file is text in
 * sections of numbered entries:
 *
 *     ; a comment
 *     [blklayer]
 *     1 = bulk-copy layer
 *
 * A message number has four bytes: layer, origin, severity and the number
 * proper (highest byte first). A message reads "<layer text>: <origin text>:
 * <message text>", with %1!, %2!, ... in the message text replaced by the
 * caller's parameters in order (%% is a percent sign). The defaults section
 * holds the texts used when an entry is missing: keys "layer", "origin" and
 * "message". */
#ifndef KES_PLATFORM_COMMON_COMERRMSG_H
#define KES_PLATFORM_COMMON_COMERRMSG_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The size of a message text, its terminating zero included. */
#define COM_ERRMSG_SIZE 1024

typedef struct ComErrSet ComErrSet;

/* The four sections a message is built from, by their names in the file. */
typedef struct ComErrSections {
    const char* defaults;
    const char* layer;
    const char* origin;
    const char* message;
} ComErrSections;

/* Composes a four-byte message number. */
#define COM_ERRNUM(layer, origin, severity, number)                                  \
    ((((uint32_t)(layer) & 0xFFu) << 24) | (((uint32_t)(origin) & 0xFFu) << 16) |    \
     (((uint32_t)(severity) & 0xFFu) << 8) | ((uint32_t)(number) & 0xFFu))

/* Reads the localisation file at `path` and keeps the four sections. A file
 * that cannot be read still gives a usable set (every message then has the
 * built-in form "error L/O/S/N" followed by its parameters); the answer is
 * 1 when the file was read, 2 when it was not, 0 for bad arguments, -1 when
 * memory is exhausted. The caller owns the set (com_err_shut). */
int32_t com_err_init(const char* path, const ComErrSections* sections, ComErrSet** result);

/* Builds message `number` into `text` (COM_ERRMSG_SIZE bytes, always
 * zero-terminated, cut at the end when longer) and stores its length. */
int32_t com_build_errmsg(const ComErrSet* set, uint32_t number, const char* const* params,
                         int32_t paramCount, char* text, int32_t* textLength);

int32_t com_err_shut(ComErrSet* set);

/* Finds a localisation file under the base directory (vrnplat::baseDirectory:
 * the VARNEL setting, otherwise the folder above the one the libraries were
 * loaded from); then locales/<language>/<charset>/<file>, falling back to
 * us_english and iso_1 when that file does not exist. Language and charset
 * may be null or empty; they are used only when they are plain names.
 * Answers 1 and the path in `path` (zero-terminated), 0 when it does not
 * fit. */
int32_t com_locale_file(const char* fileName, const char* language, const char* charset,
                        char* path, size_t pathSize);

#ifdef __cplusplus
}
#endif

#endif
