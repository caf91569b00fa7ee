/* The client library's data-format record and the value layouts that
 * applications bind: what ct_describe fills, ct_bind and srv_descfmt take,
 * and what a fetched value looks like in a bound buffer. */
#ifndef KES_PLATFORM_CLIENT_CLIENTDATAFORMAT_H
#define KES_PLATFORM_CLIENT_CLIENTDATAFORMAT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ClientLocale ClientLocale;

#define VC_MAX_NAME 132

/* A column or parameter: what it is called, its datatype and sizes, and for
 * ct_bind how the application's buffer is laid out (format, maximum length
 * of one element, count of rows bound). */
typedef struct ClientDataFormat {
    char name[VC_MAX_NAME];
    int32_t nameLength;
    int32_t datatype;   /* VC_*_TYPE */
    int32_t format;     /* VC_FMT_* bits */
    int32_t maxLength;  /* bytes of one value (one element of a bound array) */
    int32_t scale;
    int32_t precision;
    int32_t status;     /* VC_STATUS_* bits */
    int32_t count;      /* rows bound at a time (0 counts as 1) */
    int32_t userType;   /* the server's user type of the column */
    ClientLocale* locale;
} ClientDataFormat;

/* Where a result column comes from (ct_describe_origin, srv_descorigin): the
 * table or view and the column of a plain column reference; both empty for
 * an expression. Lengths exclude the NUL that follows each name. */
typedef struct ClientColumnOrigin {
    char table[VC_MAX_NAME];
    int32_t tableLength;
    char column[VC_MAX_NAME];
    int32_t columnLength;
} ClientColumnOrigin;

/* A long value's description (ct_data_info). */
typedef struct ClientIoDesc {
    int32_t datatype;      /* VC_TEXT_TYPE or VC_IMAGE_TYPE */
    int32_t totalLength;   /* bytes of the whole value */
    int32_t userType;
    int32_t logOn;         /* 1: the server logs the change */
    char name[VC_MAX_NAME]; /* "table.column" */
    int32_t nameLength;
    uint8_t textPointer[16];
    int32_t textPointerLength;
    uint8_t timestamp[8];
    int32_t timestampLength;
    ClientLocale* locale;
} ClientIoDesc;

/* Datatypes. */
enum {
    VC_CHAR_TYPE = 0,
    VC_BINARY_TYPE = 1,
    VC_TEXT_TYPE = 4,
    VC_IMAGE_TYPE = 5,
    VC_TINYINT_TYPE = 6,
    VC_SMALLINT_TYPE = 7,
    VC_INT_TYPE = 8,
    VC_REAL_TYPE = 9,
    VC_FLOAT_TYPE = 10,
    VC_BIT_TYPE = 11,
    VC_DATETIME_TYPE = 12,
    VC_SMALLDATETIME_TYPE = 13,
    VC_MONEY_TYPE = 14,
    VC_SMALLMONEY_TYPE = 15,
    VC_NUMERIC_TYPE = 16,
    VC_DECIMAL_TYPE = 17,
    VC_VARCHAR_TYPE = 18,
    VC_VARBINARY_TYPE = 19,
    VC_SENSITIVITY_TYPE = 21,
    VC_BOUNDARY_TYPE = 22
};

/* Format bits of a bound character buffer. */
enum {
    VC_FMT_UNUSED = 0,
    VC_FMT_NULLTERM = 0x1, /* a NUL follows the value (maxLength counts it) */
    VC_FMT_PADBLANK = 0x2, /* the rest of the element is filled with blanks */
    VC_FMT_PADNULL = 0x4   /* the rest of the element is filled with zero bytes */
};

/* Status bits. */
enum {
    VC_STATUS_INPUTVALUE = 0x0100,
    VC_STATUS_OUTPUT = 0x0400,
    VC_STATUS_NULLABLE = 0x0020,
    VC_STATUS_TIMESTAMP = 0x2000,
    VC_STATUS_IDENTITY = 0x8000
};

/* Largest precision of a numeric, and the bytes of a bound numeric value. */
#define VC_MAX_PRECISION 38
#define VC_NUMERIC_SIZE 35

/* numeric and decimal: precision, scale, then array[0] the sign (0 positive,
 * 1 negative) and array[1..] the magnitude in base 256, most significant
 * byte first, in the bytes the precision needs. */
typedef struct ClientNumeric {
    uint8_t precision;
    uint8_t scale;
    uint8_t array[33];
} ClientNumeric;

/* datetime: days since 1 January 1900 and 1/300 seconds since midnight. */
typedef struct ClientDateTime {
    int32_t days;
    uint32_t ticks;
} ClientDateTime;

/* smalldatetime: days since 1 January 1900 and minutes since midnight. */
typedef struct ClientSmallDateTime {
    uint16_t days;
    uint16_t minutes;
} ClientSmallDateTime;

/* money: the value high * 2^32 + low in units of 1/10000. */
typedef struct ClientMoney {
    int32_t high;
    uint32_t low;
} ClientMoney;

/* smallmoney: units of 1/10000. */
typedef int32_t ClientSmallMoney;

/* A datetime split by cs_dt_crack. */
typedef struct ClientDateRec {
    int32_t year;
    int32_t month;      /* 0 to 11 */
    int32_t dayOfMonth; /* 1 to 31 */
    int32_t dayOfYear;  /* 1 to 366 */
    int32_t weekday;    /* 0 Sunday to 6 Saturday */
    int32_t hour;
    int32_t minute;
    int32_t second;
    int32_t millisecond;
    int32_t timezone;   /* always 0: the server keeps local time */
} ClientDateRec;

#ifdef __cplusplus
}
#endif

#endif
