/* The support library (vsupport): contexts, their configuration, locales,
 * the queue of support messages, value conversion and date cracking.
 * Every function answers VC_SUCCEED or VC_FAIL; a failure posts a message
 * (to the context's queue once cs_diag initialised it, else to its
 * client-message handler). */
#ifndef KES_PLATFORM_CLIENT_SUPPORTLIBRARY_H
#define KES_PLATFORM_CLIENT_SUPPORTLIBRARY_H

#include "platform/client/clientcodes.h"
#include "platform/client/clientdataformat.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A context of version 1100 or 112. */
int32_t cs_ctx_alloc(int32_t version, ClientContext** context);
/* Frees a context that has no client library state left (after ct_exit). */
int32_t cs_ctx_drop(ClientContext* context);
/* VC_GET / VC_SET of VC_PROP_LOCALE (a ClientLocale*), VC_PROP_NO_API_CHECK,
 * VC_PROP_VERSION (get), VC_PROP_USERDATA. */
int32_t cs_config(ClientContext* context, int32_t action, int32_t property, void* buffer,
                  int32_t length, int32_t* outLength);

int32_t cs_loc_alloc(ClientContext* context, ClientLocale** locale);
int32_t cs_loc_drop(ClientContext* context, ClientLocale* locale);
/* VC_SET / VC_GET of VC_LC_LANGUAGE, VC_LC_CHARSET or VC_LC_ALL
 * ("language.charset"). */
int32_t cs_locale(ClientContext* context, int32_t action, ClientLocale* locale, int32_t type,
                  char* buffer, int32_t length, int32_t* outLength);

/* Support messages: VC_INIT starts queueing them (type and index unused);
 * VC_MSG_COUNT writes their number into *(int32_t*)buffer; VC_GET copies
 * message index (from 1) into *(ClientMessage*)buffer; VC_CLEAR empties the
 * queue. */
int32_t cs_diag(ClientContext* context, int32_t operation, int32_t type, int32_t index,
                void* buffer);

/* Converts a value between datatypes: character to and from the integer,
 * float, bit, money, numeric and decimal types, numeric and decimal to other
 * precisions and scales, integers and floats among themselves and to
 * numeric, binary to binary, datetimes to character. *outLength gets the
 * bytes written. Overflow posts message 20, truncation 36 (a warning),
 * text that is not a number 26, a conversion that does not exist 24. */
int32_t cs_convert(ClientContext* context, ClientDataFormat* sourceFormat, void* source,
                   ClientDataFormat* targetFormat, void* target, int32_t* outLength);

/* Splits a datetime (VC_DATETIME_TYPE) or smalldatetime value. */
int32_t cs_dt_crack(ClientContext* context, int32_t datatype, void* value, ClientDateRec* out);

#ifdef __cplusplus
}
#endif

#endif
