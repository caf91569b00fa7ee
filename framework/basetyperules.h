// The small type rules shared by descriptors, result description and the
// catalog functions: display size, radix and signedness of a record, and the
// column size, buffer length, decimal digits and radix that catalog results
// report for a data type.
#ifndef KES_FRAMEWORK_BASETYPERULES_H
#define KES_FRAMEWORK_BASETYPERULES_H

#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "platform/vrnexport.h"

class BaseRecord;

// The value the deduce functions give for an attribute that does not apply
// to the type (a NULL in a catalog row).
constexpr int32_t BASE_NOT_APPLICABLE = 32767;

// SQL_DESC_DISPLAY_SIZE of an implementation record.
VRN_EXPORT SQLLEN BaseDisplaySize(const BaseRecord& record);
// SQL_DESC_NUM_PREC_RADIX: 10 for the exact numeric types, 2 for the
// approximate ones, else 0.
VRN_EXPORT SQLINTEGER BaseNumPrecRadix(SQLSMALLINT type);
// SQL_DESC_UNSIGNED: the record's unsigned bit for numeric types, else 1.
VRN_EXPORT SQLSMALLINT BaseUnsignedAnswer(const BaseRecord& record);

// `kind` for SQL_BIGINT: 0 signed (19), 1 unsigned (20), 2 as reported.
VRN_EXPORT int32_t deducePrecision(SQLSMALLINT type, int32_t reported, uint16_t kind);
VRN_EXPORT int32_t deduceLength(SQLSMALLINT type, int32_t precision, int32_t scale, int32_t override);
VRN_EXPORT int32_t deduceScale(SQLSMALLINT type, int32_t reported);
VRN_EXPORT int32_t deduceRadix(SQLSMALLINT type, int32_t reported);

#endif
