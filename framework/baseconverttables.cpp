// Which C type pairs with which SQL type, in both directions, and the
// internal type each side converts through.
#include "framework/baseconvert.h"
#include "framework/convertdiag.h"

using namespace convertdiag;

namespace {

bool isCharSql(SQLSMALLINT t) { return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR; }
// These C types pair with everything: both rule functions test them first and accept them before
// looking at the other side. SQL_C_DEFAULT passes here without being resolved to a concrete type.
bool isAnyCType(SQLSMALLINT c) { return c == SQL_C_CHAR || c == SQL_C_WCHAR || c == SQL_C_BINARY || c == SQL_C_DEFAULT; }
bool inRange(int t, int low, int high) { return t >= low && t <= high; }

// The codes without a stated sign (SQL_C_LONG, SQL_C_SHORT, SQL_C_TINYINT) stand beside the signed
// and unsigned ones, since an application may bind with either spelling and all must pass the same
// rules.
bool isIntegerCType(SQLSMALLINT c) {
    switch (c) {
    case SQL_C_LONG: case SQL_C_SLONG: case SQL_C_ULONG:
    case SQL_C_SHORT: case SQL_C_SSHORT: case SQL_C_USHORT:
    case SQL_C_TINYINT: case SQL_C_STINYINT: case SQL_C_UTINYINT:
    case SQL_C_SBIGINT: case SQL_C_UBIGINT:
        return true;
    default:
        return false;
    }
}
bool isNumericCType(SQLSMALLINT c) {
    return isIntegerCType(c) || c == SQL_C_NUMERIC || c == SQL_C_FLOAT || c == SQL_C_DOUBLE || c == SQL_C_BIT;
}
bool isExactSql(SQLSMALLINT t) {
    return t == SQL_NUMERIC || t == SQL_DECIMAL || t == SQL_INTEGER || t == SQL_SMALLINT || t == SQL_TINYINT ||
           t == SQL_BIGINT;
}
bool isNumericSql(SQLSMALLINT t) {
    return isExactSql(t) || t == SQL_FLOAT || t == SQL_REAL || t == SQL_DOUBLE || t == SQL_BIT;
}
// The interval codes run from 101 to 113. The year and month kinds are 101, 102 and their
// combination 107, so they are not contiguous; the day and time kinds fill the two gaps, 103 to
// 106 and 108 to 113.
bool isYearMonth(int t) { return t == 101 || t == 102 || t == 107; }
bool isDayTime(int t) { return inRange(t, 103, 106) || inRange(t, 108, 113); }
// Intervals with one field hold a single count and can therefore pair with a plain number. From
// 107 on an interval combines fields and pairs only with other intervals or with the types
// accepted up front.
bool isSingleField(int t) { return inRange(t, 101, 106); }

// The interval-to-interval rule, the same both ways.
bool intervalPair(int from, int to) {
    // A month has no fixed number of days, so the two interval families never mix: 101 to 107 is
    // accepted, 101 to 103 is refused.
    return (isYearMonth(from) && isYearMonth(to)) || (isDayTime(from) && isDayTime(to));
}

// One table serves both directions because the SQL and C codes of these three types have equal
// values. A timestamp converts to each of the three, a date or time to itself or a timestamp, and
// date to time is refused.
bool isDateTimePairAllowed(int from, int to) {
    if (from == SQL_TYPE_TIMESTAMP)
        return to == SQL_TYPE_DATE || to == SQL_TYPE_TIME || to == SQL_TYPE_TIMESTAMP;
    if (from == SQL_TYPE_DATE || from == SQL_TYPE_TIME)
        return to == from || to == SQL_TYPE_TIMESTAMP;
    return false;
}

} // namespace

// The tests run from the widest rule to the narrowest, and most return outright, so a type caught
// by an early branch never reaches the later ones. SQL_INTEGER to a C date ends in the exact
// branch with false; SQL_BINARY to SQL_C_LONG falls through to the interval rule and is refused
// there.
bool isColumnConversionAllowed(SQLSMALLINT sqlType, SQLSMALLINT cType) {
    if (isAnyCType(cType) || isCharSql(sqlType))
        return true;
    if (isExactSql(sqlType))
        return isNumericCType(cType) || isSingleField(cType);
    if (sqlType == SQL_FLOAT || sqlType == SQL_REAL || sqlType == SQL_DOUBLE || sqlType == SQL_BIT)
        return isNumericCType(cType);
    if (sqlType == SQL_TYPE_DATE || sqlType == SQL_TYPE_TIME || sqlType == SQL_TYPE_TIMESTAMP)
        return isDateTimePairAllowed(sqlType, cType);
    // A single-field interval is an exact count, so it goes to integer types and SQL_C_NUMERIC but
    // not to floating point or bit. Non-numeric C types fall through to the interval rule.
    if (isSingleField(sqlType) && isNumericCType(cType))
        return cType != SQL_C_FLOAT && cType != SQL_C_DOUBLE && cType != SQL_C_BIT;
    return intervalPair(sqlType, cType);
}

// The C type comes first here and second in isColumnConversionAllowed. Both are SQLSMALLINT, so
// the compiler accepts swapped arguments silently.
bool isParamConversionAllowed(SQLSMALLINT cType, SQLSMALLINT sqlType) {
    if (isAnyCType(cType) || isCharSql(sqlType))
        return true;
    if (isIntegerCType(cType) || cType == SQL_C_NUMERIC)
        return isNumericSql(sqlType) || isSingleField(sqlType);
    if (cType == SQL_C_FLOAT || cType == SQL_C_DOUBLE || cType == SQL_C_BIT)
        return isNumericSql(sqlType);
    if (cType == SQL_C_TYPE_DATE || cType == SQL_C_TYPE_TIME || cType == SQL_C_TYPE_TIMESTAMP)
        return isDateTimePairAllowed(cType, sqlType);
    // A multi-field interval such as 110 fails this test and can then match only another day-time
    // interval.
    if (isSingleField(cType) && isExactSql(sqlType))
        return true;
    return intervalPair(cType, sqlType);
}

NxStatus checkColumnConversion(uint16_t column, SQLSMALLINT sqlType, SQLSMALLINT cType) {
    if (isColumnConversionAllowed(sqlType, cType))
        return NX_OK;
    error(S07006, 6010) << uint32_t{column} << int32_t{sqlType} << int32_t{cType};
    return NX_ERROR;
}

NxStatus checkParamConversion(uint16_t parameter, SQLSMALLINT cType, SQLSMALLINT sqlType) {
    if (isParamConversionAllowed(cType, sqlType))
        return NX_OK;
    error(S07006, 6011) << uint32_t{parameter} << int32_t{cType} << int32_t{sqlType};
    return NX_ERROR;
}

SQLSMALLINT BaseMapSqlTypeToCType(SQLSMALLINT sqlType) {
    switch (sqlType) {
    case SQL_INTEGER: return SQL_C_LONG;
    case SQL_SMALLINT: return SQL_C_SHORT;
    case SQL_FLOAT:
    case SQL_DOUBLE: return SQL_C_DOUBLE;
    case SQL_REAL: return SQL_C_FLOAT;
    case SQL_BIT: return SQL_C_BIT;
    case SQL_TINYINT: return SQL_C_TINYINT;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY: return SQL_C_BINARY;
    // Date-time and interval codes are the same number on the SQL and C sides, so the SQL code is
    // already the answer. What remains, including SQL_NUMERIC, SQL_DECIMAL and SQL_BIGINT, is
    // delivered as characters.
    default:
        if (sqlType == SQL_TYPE_DATE || sqlType == SQL_TYPE_TIME || sqlType == SQL_TYPE_TIMESTAMP ||
            inRange(sqlType, 101, 113))
            return sqlType;
        return SQL_C_CHAR;
    }
}

uint16_t BaseInternalTypeOfSqlType(SQLSMALLINT sqlType, bool isUnsigned) {
    switch (sqlType) {
    case SQL_CHAR: case SQL_VARCHAR: case SQL_LONGVARCHAR: return IT_CHAR;
    case SQL_NUMERIC: case SQL_DECIMAL: return IT_DIGITS;
    case SQL_INTEGER: return isUnsigned ? IT_ULONG : IT_SLONG;
    case SQL_SMALLINT: return isUnsigned ? IT_USHORT : IT_SSHORT;
    case SQL_TINYINT: return isUnsigned ? IT_UTINYINT : IT_STINYINT;
    case SQL_BIGINT: return isUnsigned ? IT_UBIGINT : IT_SBIGINT;
    case SQL_BIT: return IT_BIT;
    // SQL_FLOAT is double precision in ODBC and shares IT_DOUBLE; only SQL_REAL is single
    // precision.
    case SQL_FLOAT: case SQL_DOUBLE: return IT_DOUBLE;
    case SQL_REAL: return IT_FLOAT;
    case SQL_TYPE_DATE: return IT_DATE;
    case SQL_TYPE_TIME: return IT_TIME;
    case SQL_TYPE_TIMESTAMP: return IT_TIMESTAMP;
    // Intervals travel as character strings on the SQL side; binary and unknown types are copied
    // as raw bytes.
    default: return inRange(sqlType, 101, 113) ? IT_CHAR : IT_RAW;
    }
}

uint16_t BaseInternalTypeOfCType(SQLSMALLINT cType, bool isUnsigned) {
    switch (cType) {
    case SQL_C_CHAR: return IT_CHAR;
    // IT_DIGITS means a DecimalDigits record, not the application's SQL_NUMERIC_STRUCT, so the
    // struct has to pass through BaseNumericToDecimalDigits first.
    case SQL_C_NUMERIC: return IT_DIGITS;
    case SQL_C_BIT: return IT_BIT;
    case SQL_C_STINYINT: return IT_STINYINT;
    case SQL_C_UTINYINT: return IT_UTINYINT;
    // isUnsigned matters only for the three codes that leave the sign open; the explicit signed
    // and unsigned codes ignore it.
    case SQL_C_TINYINT: return isUnsigned ? IT_UTINYINT : IT_STINYINT;
    case SQL_C_SSHORT: return IT_SSHORT;
    case SQL_C_USHORT: return IT_USHORT;
    case SQL_C_SHORT: return isUnsigned ? IT_USHORT : IT_SSHORT;
    case SQL_C_SLONG: return IT_SLONG;
    case SQL_C_ULONG: return IT_ULONG;
    case SQL_C_LONG: return isUnsigned ? IT_ULONG : IT_SLONG;
    case SQL_C_SBIGINT: return IT_SBIGINT;
    case SQL_C_UBIGINT: return IT_UBIGINT;
    case SQL_C_FLOAT: return IT_FLOAT;
    case SQL_C_DOUBLE: return IT_DOUBLE;
    case SQL_C_TYPE_DATE: return IT_DATE;
    case SQL_C_TYPE_TIME: return IT_TIME;
    case SQL_C_TYPE_TIMESTAMP: return IT_TIMESTAMP;
    // Wide characters, binary, intervals and SQL_C_DEFAULT all end here. C intervals differ in
    // this from SQL intervals, which map to IT_CHAR.
    default: return IT_RAW;
    }
}
