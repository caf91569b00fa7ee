/* Conversions between the client library's datatypes, as bulk copy-in uses
 * them to turn an application's bound value into a column's datatype.
 *
 * Value layouts are the client library's: integers, real and float in native
 * form; money as a signed high and an unsigned low 32-bit half in units of
 * 1/10000; smallmoney a 32-bit count of 1/10000; datetime as 32-bit days
 * since 1 January 1900 and unsigned 32-bit ticks of 1/300 second;
 * smalldatetime as 16-bit days and 16-bit minutes; numeric and decimal as
 * precision, scale, sign (1 negative) and the base-256 magnitude, most
 * significant byte first, in the bytes the precision needs. */
#ifndef KES_PLATFORM_COMMON_COMCONV_H
#define KES_PLATFORM_COMMON_COMCONV_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The client datatypes that convert. */
enum {
    COM_CHAR_TYPE = 0,
    COM_BINARY_TYPE = 1,
    COM_TEXT_TYPE = 4,
    COM_IMAGE_TYPE = 5,
    COM_TINYINT_TYPE = 6,
    COM_SMALLINT_TYPE = 7,
    COM_INT_TYPE = 8,
    COM_REAL_TYPE = 9,
    COM_FLOAT_TYPE = 10,
    COM_BIT_TYPE = 11,
    COM_DATETIME_TYPE = 12,
    COM_SMALLDATETIME_TYPE = 13,
    COM_MONEY_TYPE = 14,
    COM_SMALLMONEY_TYPE = 15,
    COM_NUMERIC_TYPE = 16,
    COM_DECIMAL_TYPE = 17,
    COM_VARCHAR_TYPE = 18,
    COM_VARBINARY_TYPE = 19,
    COM_SENSITIVITY_TYPE = 21,
    COM_BOUNDARY_TYPE = 22
};

/* Answers of a conversion routine. */
#define COM_CONV_SUCCEED 1
#define COM_CONV_OVERFLOW (-101) /* the value does not fit the destination */
#define COM_CONV_SYNTAX (-105)   /* the source text is not a value of the destination's kind */

/* Destination formats: pad a fixed binary destination with zero bytes, a
 * fixed character destination with blanks, up to its maxLength. */
#define COM_FMT_FIXED_BINARY 2
#define COM_FMT_FIXED_CHAR 4

/* The bytes a numeric of `precision` digits takes after its precision and
 * scale bytes: the sign byte and the magnitude. 0 for a precision out of
 * 1 to 38. */
int32_t com_numeric_bytes(int32_t precision);

typedef struct ComConvValue {
    void* data;
    int32_t length;    /* source: the bytes present; destination: set to the bytes written */
    int32_t maxLength; /* destination: room in data */
    int32_t precision; /* numeric and decimal destination */
    int32_t scale;     /* numeric and decimal destination */
    int32_t format;    /* destination: 0 or a COM_FMT_* value */
} ComConvValue;

typedef int32_t (*ComConvRoutine)(const ComConvValue* source, ComConvValue* destination);

/* The routine that converts srcType into dstType, or null when there is
 * none. The context is the caller's client-library context; the routines do
 * not depend on it. */
ComConvRoutine com_conv_func(void* context, int32_t srcType, int32_t dstType);

#ifdef __cplusplus
}
#endif

#endif
