// Entry points that describe a result set.
#include <sql.h>
#include <sqlext.h>

#include "framework/basestatement.h"

extern "C" {

// Describes the columns of a result by asking the BaseStatement behind the handle: how many there
// are, the usual properties of one column in a single call, or one chosen property. Nothing is
// cached here, so each answer reflects the statement's state at the time of the call.
VRN_EXPORT SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT statement, SQLSMALLINT* count) {
    return static_cast<BaseStatement*>(statement)->SQLNumResultCols(count);
}

VRN_EXPORT SQLRETURN SQL_API SQLDescribeCol(SQLHSTMT statement, SQLUSMALLINT column, SQLCHAR* name,
                                            SQLSMALLINT bufferLength, SQLSMALLINT* nameLength,
                                            SQLSMALLINT* dataType, SQLULEN* columnSize,
                                            SQLSMALLINT* decimalDigits, SQLSMALLINT* nullable) {
    return static_cast<BaseStatement*>(statement)->SQLDescribeCol(column, name, bufferLength, nameLength, dataType,
                                                                  columnSize, decimalDigits, nullable);
}

// The field decides which output is used: text goes to characterAttribute with its length in
// stringLength, and numbers go to numericAttribute.
VRN_EXPORT SQLRETURN SQL_API SQLColAttribute(SQLHSTMT statement, SQLUSMALLINT column, SQLUSMALLINT field,
                                             SQLPOINTER characterAttribute, SQLSMALLINT bufferLength,
                                             SQLSMALLINT* stringLength, SQLLEN* numericAttribute) {
    return static_cast<BaseStatement*>(statement)->SQLColAttribute(column, field, characterAttribute, bufferLength,
                                                                   stringLength, numericAttribute);
}

} // extern "C"
