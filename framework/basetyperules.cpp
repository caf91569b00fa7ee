// Display sizes, radixes and the catalog type rules.
#include "framework/basetyperules.h"

#include "framework/baserecord.h"

namespace {

// Answers questions about a data type, such as how wide its values print, how many bytes they take
// and in which radix their precision counts, by switching on the SQL type code. The Base functions
// serve descriptor fields, while the deduce functions work out catalog columns and hand back the
// caller's reported or override value where the type does not settle the answer. No state is kept,
// so the functions can be called in any order.
bool isCharType(SQLSMALLINT t) { return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR; }
bool isBinaryType(SQLSMALLINT t) { return t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_LONGVARBINARY; }
// Relies on sqlext.h numbering the interval types without gaps, 101 to 113.
bool isIntervalType(SQLSMALLINT t) { return t >= SQL_INTERVAL_YEAR && t <= SQL_INTERVAL_MINUTE_TO_SECOND; }

} // namespace

SQLLEN BaseDisplaySize(const BaseRecord& r) {
    bool isUnsigned = r.attributeBits & BaseRecord::ATTR_UNSIGNED;
    switch (r.type) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
        return r.length;
    case SQL_DECIMAL:
    case SQL_NUMERIC: {
        // Signed DECIMAL(10,2) gives 10 + 1 + 1 = 12; precision 5 with scale -3 gives 5 + 1 + 3 =
        // 9.
        SQLLEN size = r.precision;
        if (!isUnsigned)
            ++size; // sign
        if (r.scale > 0)
            ++size; // point
        else if (r.scale < 0)
            size -= r.scale; // zeros before the point
        return size;
    }
    case SQL_INTEGER:
        return isUnsigned ? 10 : 11;
    case SQL_SMALLINT:
        return isUnsigned ? 5 : 6;
    case SQL_TINYINT:
        return isUnsigned ? 3 : 4;
    case SQL_BIGINT:
        // 19 digits and a sign, or 20 digits unsigned: the same width either way.
        return 20;
    case SQL_FLOAT:
    case SQL_DOUBLE:
        return 22;
    case SQL_REAL:
        return 13;
    case SQL_BIT:
        return 1;
    case SQL_TYPE_DATE:
        return 10;
    case SQL_TYPE_TIME:
        return 8;
    case SQL_TYPE_TIMESTAMP:
        // 19 characters reach the seconds; a fraction adds its point and digits, so scale 3 gives
        // 23.
        return r.scale > 0 ? 20 + r.scale : 19;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
        // Two hexadecimal digits a byte. From 2^30 bytes on, the doubled length would pass the
        // largest 32-bit signed value, so the answer stops there.
        return r.length >= 1073741824 ? 2147483647 : 2 * r.length;
    default:
        // Intervals and other types travel as text of their length.
        return isIntervalType(r.type) && r.length > 0 ? r.length : 0;
    }
}

SQLINTEGER BaseNumPrecRadix(SQLSMALLINT type) {
    switch (type) {
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_BIGINT:
    case SQL_TINYINT:
    case SQL_BIT:
        return 10;
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
        return 2;
    default:
        return 0;
    }
}

SQLSMALLINT BaseUnsignedAnswer(const BaseRecord& r) {
    // The codes from SQL_NUMERIC to SQL_DOUBLE run from 2 to 8; SQL_BIGINT and SQL_TINYINT are
    // negative and need their own tests. SQL_BIT is not in the set and so answers SQL_TRUE.
    bool numeric = (r.type >= SQL_NUMERIC && r.type <= SQL_DOUBLE) || r.type == SQL_BIGINT || r.type == SQL_TINYINT;
    if (!numeric)
        return SQL_TRUE;
    return (r.attributeBits & BaseRecord::ATTR_UNSIGNED) ? SQL_TRUE : SQL_FALSE;
}

int32_t deducePrecision(SQLSMALLINT type, int32_t reported, uint16_t kind) {
    switch (type) {
    case SQL_INTEGER:
        return 10;
    case SQL_SMALLINT:
        return 5;
    case SQL_TINYINT:
        return 3;
    case SQL_BIGINT:
        return kind == 0 ? 19 : kind == 1 ? 20 : reported;
    case SQL_BIT:
        return 1;
    case SQL_REAL:
        return 7;
    case SQL_FLOAT:
    case SQL_DOUBLE:
        return 15;
    case SQL_TYPE_DATE:
        return 10;
    case SQL_TYPE_TIME:
        return 8;
    default:
        return reported;
    }
}

int32_t deduceLength(SQLSMALLINT type, int32_t precision, int32_t scale, int32_t override) {
    if (isCharType(type) || isBinaryType(type))
        return precision;
    switch (type) {
    case SQL_DECIMAL:
    case SQL_NUMERIC:
        if (override)
            return override;
        // Sign and point add 2, so (10,2) gives 12. Without a fraction only the sign is added, and
        // a negative scale adds its zeros: (5,-3) gives 5 + 3 + 1 = 9.
        return scale > 0 ? precision + 2 : precision - scale + 1;
    case SQL_INTEGER:
    case SQL_REAL:
        return 4;
    case SQL_SMALLINT:
        return 2;
    case SQL_TINYINT:
    case SQL_BIT:
        return 1;
    case SQL_BIGINT:
        return 20;
    case SQL_FLOAT:
    case SQL_DOUBLE:
        return 8;
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
        return 6;
    case SQL_TYPE_TIMESTAMP:
        return 16;
    default:
        return isIntervalType(type) ? 28 : override;
    }
}

int32_t deduceScale(SQLSMALLINT type, int32_t reported) {
    if (isCharType(type) || isBinaryType(type))
        return BASE_NOT_APPLICABLE;
    switch (type) {
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_TINYINT:
    case SQL_BIGINT:
    case SQL_BIT:
        return 0;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
        return BASE_NOT_APPLICABLE;
    default:
        return reported;
    }
}

// Differs from BaseNumPrecRadix for the approximate types: 10 here, 2 there, in line with
// deducePrecision, which counts them in decimal digits (7 and 15).
int32_t deduceRadix(SQLSMALLINT type, int32_t reported) {
    if (isCharType(type) || isBinaryType(type))
        return BASE_NOT_APPLICABLE;
    switch (type) {
    case SQL_DECIMAL:
    case SQL_NUMERIC:
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_TINYINT:
    case SQL_BIGINT:
    case SQL_BIT:
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
        return 10;
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP:
        return BASE_NOT_APPLICABLE;
    default:
        return reported;
    }
}
