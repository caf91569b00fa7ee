// Value conversion between the application's C types and the framework's
// internal representations (InternalType): the numeric engine
// BaseConvertNum, the tables of allowed conversions, the 128-bit digit
// helpers behind SQL_C_NUMERIC, and the default C type of an SQL type.
//
// The engines keep no state, allocate nothing and format and parse without
// the process's locale; their only side effect is diagnostics on the calling
// thread's current error list.
#ifndef KES_FRAMEWORK_BASECONVERT_H
#define KES_FRAMEWORK_BASECONVERT_H

#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <cstdint>

#include "platform/vrnexport.h"
#include "support/nxstatus.h"

enum InternalType : uint16_t {
    IT_RAW = 0,        // bytes, copied without interpretation
    IT_CHAR = 1,       // character string with a length
    IT_BIT = 2,        // one byte, 0 or 1
    IT_STINYINT = 3,
    IT_UTINYINT = 4,
    IT_SSHORT = 5,
    IT_USHORT = 6,
    IT_SLONG = 7,
    IT_ULONG = 8,
    IT_SBIGINT = 9,
    IT_UBIGINT = 10,
    IT_PACKED = 11,    // packed decimal: 2n - 1 digits and a sign half-byte
    IT_DIGITS = 12,    // DecimalDigits
    IT_FLOAT = 13,
    IT_DOUBLE = 14,
    IT_DATE = 15,      // DATE_STRUCT
    IT_TIME = 16,      // TIME_STRUCT
    IT_TIMESTAMP = 17, // TIMESTAMP_STRUCT
};

// The engine's exact number: value = 0.d1d2...dN x 10^pointPosition, the
// digits ASCII without leading or trailing zeros; zero is "0" at position 1.
constexpr int DECIMAL_DIGITS_MAX = 80;
struct DecimalDigits {
    static constexpr uint32_t NEGATIVE = 1, APPROXIMATE = 2;
    int16_t pointPosition;
    uint16_t digitCount;
    uint32_t flags;
    char digits[DECIMAL_DIGITS_MAX];
};
// Bytes of a record holding `digitCount` digits.
constexpr uint32_t decimalDigitsSize(uint32_t digitCount) {
    return static_cast<uint32_t>(offsetof(DecimalDigits, digits)) + digitCount;
}

// Drops leading zeros and blanks and trailing zeros; nothing left is zero.
VRN_EXPORT void BaseNormaliseDigits(DecimalDigits* d);

// Conversion flags: exactly one of the ODBC bits, and the side.
enum : uint16_t {
    CONVERT_ODBC2 = 1,
    CONVERT_ODBC3 = 2,
    CONVERT_FETCH = 4,
    CONVERT_PARAM = 8,
};
// Conversion modes.
enum : uint16_t {
    CONVERT_MODE_CHAR = 0,  // character target: full length, nothing posted on cuts
    CONVERT_MODE_FETCH = 1, // fetch into a non-character target
    CONVERT_MODE_PARAM = 2, // parameter conversion
};

// The numeric engine. `limit` is the room of a character target (no
// terminator is written), the precision of packed and digit-string targets,
// unused otherwise. *outLength (may be null) receives the bytes written; for
// a character target the full length the value needs.
VRN_EXPORT NxStatus BaseConvertNum(uint16_t sourceType, const void* source, int64_t sourceLength,
                                   uint16_t targetType, void* target, int64_t* outLength,
                                   int64_t limit, int16_t scale, uint16_t mode, uint16_t flags);

// The decimal digits of a 16-byte little-endian unsigned value, without
// leading zeros, terminated (out holds 39 bytes). A value of 10^38 or more
// records 22003 and fails.
VRN_EXPORT NxStatus BaseConvertHexHugeToNumString(const unsigned char (&value)[16], char* out);
// The inverse for at most 38 digits; more records 22003 and fails.
VRN_EXPORT NxStatus BaseConvertNumStringToHexHuge(const char* digits, uint32_t digitCount,
                                                  unsigned char (&value)[16]);

// SQL_C_NUMERIC to and from the engine's exact number.
VRN_EXPORT NxStatus BaseNumericToDecimalDigits(const SQL_NUMERIC_STRUCT& numeric, DecimalDigits* out);

// The default C type of an SQL type.
VRN_EXPORT SQLSMALLINT BaseMapSqlTypeToCType(SQLSMALLINT sqlType);

// The natural internal type of an SQL type and the internal type of a C type.
VRN_EXPORT uint16_t BaseInternalTypeOfSqlType(SQLSMALLINT sqlType, bool isUnsigned);
VRN_EXPORT uint16_t BaseInternalTypeOfCType(SQLSMALLINT cType, bool isUnsigned);

// Whether a fetch (SQL type to C type) / parameter (C type to SQL type)
// conversion is allowed, without posting anything.
VRN_EXPORT bool isColumnConversionAllowed(SQLSMALLINT sqlType, SQLSMALLINT cType);
VRN_EXPORT bool isParamConversionAllowed(SQLSMALLINT cType, SQLSMALLINT sqlType);
// The same, posting 07006 with message 6010 / 6011 on refusal.
VRN_EXPORT NxStatus checkColumnConversion(uint16_t column, SQLSMALLINT sqlType, SQLSMALLINT cType);
VRN_EXPORT NxStatus checkParamConversion(uint16_t parameter, SQLSMALLINT cType, SQLSMALLINT sqlType);

#endif
