// The data types of a server reached through a gateway: the gateway's
// catalog procedures have no type procedure, so SQLGetTypeInfo answers from
// this fixed table (the texts by number are the driver's messages).
#include "driver/vrnconnection.h"
#include "framework/baserecord.h"

namespace {

char* text(const char* t) { return const_cast<char*>(t); }

constexpr SQLSMALLINT kMaxLength = 20109, kPrecisionScale = 20111;
constexpr SQLSMALLINT kCaseSensitive = TypeInfoStruct::FLAG_CASE_SENSITIVE;

// One entry: name, local name, SQL type, size, quoted literals, create
// parameters, searchability, flags. Every type is nullable, with scale 0.
TypeInfoStruct entry(const char* name, uint16_t localName, SQLSMALLINT type, SQLINTEGER size, bool quoted,
                     SQLSMALLINT createParams, SQLSMALLINT searchable, SQLSMALLINT flags) {
    TypeInfoStruct e;
    e.typeName = text(name);
    e.localTypeNameId = localName;
    e.dataType = type;
    e.columnSize = size;
    e.literalPrefix = quoted ? text("'") : nullptr;
    e.literalSuffix = quoted ? text("'") : nullptr;
    e.attributes[TypeInfoStruct::CREATE_PARAMS] = createParams;
    e.attributes[TypeInfoStruct::NULLABLE] = SQL_NULLABLE;
    e.attributes[TypeInfoStruct::SEARCHABLE] = searchable;
    e.attributes[TypeInfoStruct::FLAGS] = flags;
    return e;
}

const TypeInfoStruct gatewayTypes[] = {
    entry("LONG VARCHAR()FOR BIT DATA", 20128, SQL_LONGVARBINARY, 4036, true, kMaxLength, SQL_PRED_CHAR, 0),
    entry("VARCHAR()FOR BIT DATA", 20127, SQL_VARBINARY, 254, true, kMaxLength, SQL_SEARCHABLE, 0),
    entry("CHAR()FOR BIT DATA", 20126, SQL_BINARY, 254, true, kMaxLength, SQL_SEARCHABLE, 0),
    entry("LONG VARCHAR", 20125, SQL_LONGVARCHAR, 4036, true, 0, SQL_PRED_CHAR, kCaseSensitive),
    entry("CHAR", 20115, SQL_CHAR, 254, true, kMaxLength, SQL_SEARCHABLE, kCaseSensitive),
    entry("DECIMAL", 20122, SQL_DECIMAL, 31, false, kPrecisionScale, SQL_PRED_BASIC, 0),
    entry("INTEGER", 20121, SQL_INTEGER, 10, false, 0, SQL_PRED_BASIC, 0),
    entry("SMALLINT", 20120, SQL_SMALLINT, 5, false, 0, SQL_PRED_BASIC, 0),
    entry("FLOAT", 20117, SQL_FLOAT, 15, false, 0, SQL_PRED_BASIC, 0),
    entry("DATE", 20118, SQL_TYPE_DATE, 10, true, 0, SQL_PRED_BASIC, 0),
    entry("TIME", 20119, SQL_TYPE_TIME, 8, true, 0, SQL_PRED_BASIC, 0),
    entry("TIMESTAMP", 20123, SQL_TYPE_TIMESTAMP, 26, true, 0, SQL_PRED_BASIC, 0),
    entry("VARCHAR", 20116, SQL_VARCHAR, 254, true, kMaxLength, SQL_SEARCHABLE, kCaseSensitive),
};

} // namespace

const TypeInfoStruct* vrnGatewayTypeTable(uint16_t* count) {
    *count = static_cast<uint16_t>(sizeof gatewayTypes / sizeof gatewayTypes[0]);
    return gatewayTypes;
}
