// The value-level conversions between a column or parameter value in its
// internal form and the application's C types: the fetch conversion (into
// an application buffer) and the parameter-side engine (from an application
// value to what the server driver asked for). Descriptor look-ups live with
// the statement; these take the record's facts as arguments.
#ifndef KES_FRAMEWORK_BASEVALUECONVERT_H
#define KES_FRAMEWORK_BASEVALUECONVERT_H

#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "framework/baseconvert.h"
#include "framework/basestring.h"
#include "support/nxwidetext.h"

// What the descriptor record says of a column or parameter.
struct BaseValueShape {
    SQLSMALLINT sqlType = SQL_CHAR;
    SQLULEN lengthOrPrecision = 0; // length for character and binary types, precision otherwise
    SQLSMALLINT scale = 0;
    bool isUnsigned = false;
    // An SQL_C_NUMERIC target's precision (1-38) and scale, which the
    // application descriptor's record gives.
    SQLSMALLINT numericPrecision = 38;
    SQLSMALLINT numericScale = 0;
    // The connection's character set, for SQL_C_WCHAR values (null: UTF-8);
    // not owned.
    NxWideText* wideText = nullptr;
};

// WorkArounds bit: trailing fraction zeros are dropped from decimal and
// floating-point text.
constexpr uint32_t WORKAROUND_TRIM_FRACTION_ZEROS = 0x10000;

// Converts one value of internal type `sourceType` into the application's
// buffer `out` of C type `cType`. `flags` are the conversion flags (fetch
// side); `binaryCTypeHandled` is the connection's answer for the SQL type.
VRN_EXPORT NxStatus BaseConvertInternalToC(const BaseValueShape& column, SQLSMALLINT cType, BaseOutString* out,
                                           const void* data, int64_t length, uint16_t sourceType, uint16_t flags,
                                           uint32_t workArounds = 0, bool binaryCTypeHandled = false);

// The parameter-side engine: the application's value of C type `cType`
// (source, sourceLength) for a parameter of shape `param`, into
// `targetType` at target (limit as for BaseConvertNum). A character target
// without an outLength is terminated.
VRN_EXPORT NxStatus BaseConvertCToInternal(SQLSMALLINT cType, const BaseValueShape& param, const void* source,
                                           int64_t sourceLength, uint16_t targetType, void* target,
                                           int64_t* outLength, int64_t limit, uint16_t flags);

// The SQL_C_WCHAR forms of the two engines (basevaluewide.cpp): character
// text arrives in UTF-16, and a wide value is taken as the connection's
// character text, its column size counted in characters.
VRN_EXPORT NxStatus BaseConvertInternalToWide(const BaseValueShape& column, BaseOutString* out, const void* data,
                                              int64_t length, uint16_t sourceType, uint16_t flags,
                                              uint32_t workArounds, bool binaryCTypeHandled);
VRN_EXPORT NxStatus BaseConvertWideToInternal(const BaseValueShape& param, const void* source, int64_t sourceLength,
                                              uint16_t targetType, void* target, int64_t* outLength, int64_t limit,
                                              uint16_t flags);

#endif
