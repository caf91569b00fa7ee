// Entry points of the catalog functions and SQLGetTypeInfo.
#include <sql.h>
#include <sqlext.h>

#include "framework/basestatement.h"

namespace {

// Turns the opaque handle back into the statement object. The cast checks nothing, so the handle
// must have been made from a BaseStatement pointer; one made from a pointer to another base of the
// same object could be off by that base's offset.
BaseStatement* stmt(SQLHSTMT handle) {
    return static_cast<BaseStatement*>(handle);
}

} // namespace

extern "C" {

// Like the other entry points here, it has C linkage so that it can be found by its plain name,
// and hands back the member's return code unchanged. Lengths go on as given, including SQL_NTS for
// a null-terminated name.
VRN_EXPORT SQLRETURN SQL_API SQLTables(SQLHSTMT statement, SQLCHAR* catalog, SQLSMALLINT catalogLength,
                                       SQLCHAR* schema, SQLSMALLINT schemaLength, SQLCHAR* table,
                                       SQLSMALLINT tableLength, SQLCHAR* types, SQLSMALLINT typesLength) {
    // The call goes through the object, so it reaches the member of the same name and does not
    // recurse. Null and empty names are passed on as they are, because ODBC gives them different
    // meanings in this function.
    return stmt(statement)->SQLTables(catalog, catalogLength, schema, schemaLength, table, tableLength, types,
                                      typesLength);
}

// Column name and length form the fourth pair; SQLProcedureColumns and SQLColumnPrivileges take
// the same argument types, so a call forwarded to the wrong one of them would still compile.
VRN_EXPORT SQLRETURN SQL_API SQLColumns(SQLHSTMT statement, SQLCHAR* catalog, SQLSMALLINT catalogLength,
                                        SQLCHAR* schema, SQLSMALLINT schemaLength, SQLCHAR* table,
                                        SQLSMALLINT tableLength, SQLCHAR* column, SQLSMALLINT columnLength) {
    return stmt(statement)->SQLColumns(catalog, catalogLength, schema, schemaLength, table, tableLength, column,
                                       columnLength);
}

// The last two arguments are plain numbers of one type, so their order is the only thing that
// tells them apart. The reserved value is forwarded too, leaving its use to the statement.
VRN_EXPORT SQLRETURN SQL_API SQLStatistics(SQLHSTMT statement, SQLCHAR* catalog, SQLSMALLINT catalogLength,
                                           SQLCHAR* schema, SQLSMALLINT schemaLength, SQLCHAR* table,
                                           SQLSMALLINT tableLength, SQLUSMALLINT unique, SQLUSMALLINT reserved) {
    return stmt(statement)->SQLStatistics(catalog, catalogLength, schema, schemaLength, table, tableLength, unique,
                                          reserved);
}

// identifierType comes ahead of the names while scope and nullable follow them; all three share
// one type, so the compiler would not notice a swap.
VRN_EXPORT SQLRETURN SQL_API SQLSpecialColumns(SQLHSTMT statement, SQLUSMALLINT identifierType, SQLCHAR* catalog,
                                               SQLSMALLINT catalogLength, SQLCHAR* schema, SQLSMALLINT schemaLength,
                                               SQLCHAR* table, SQLSMALLINT tableLength, SQLUSMALLINT scope,
                                               SQLUSMALLINT nullable) {
    return stmt(statement)->SQLSpecialColumns(identifierType, catalog, catalogLength, schema, schemaLength, table,
                                              tableLength, scope, nullable);
}

// Takes exactly one table, with no column argument; the signature equals that of
// SQLTablePrivileges and SQLProcedures.
VRN_EXPORT SQLRETURN SQL_API SQLPrimaryKeys(SQLHSTMT statement, SQLCHAR* catalog, SQLSMALLINT catalogLength,
                                            SQLCHAR* schema, SQLSMALLINT schemaLength, SQLCHAR* table,
                                            SQLSMALLINT tableLength) {
    return stmt(statement)->SQLPrimaryKeys(catalog, catalogLength, schema, schemaLength, table, tableLength);
}

// The primary key table's three names come first, then the foreign key table's. Exchanging the two
// groups would compile but turn the question round: which keys refer to a table, or which tables
// its own keys refer to.
VRN_EXPORT SQLRETURN SQL_API SQLForeignKeys(SQLHSTMT statement, SQLCHAR* pkCatalog, SQLSMALLINT pkCatalogLength,
                                            SQLCHAR* pkSchema, SQLSMALLINT pkSchemaLength, SQLCHAR* pkTable,
                                            SQLSMALLINT pkTableLength, SQLCHAR* fkCatalog,
                                            SQLSMALLINT fkCatalogLength, SQLCHAR* fkSchema,
                                            SQLSMALLINT fkSchemaLength, SQLCHAR* fkTable, SQLSMALLINT fkTableLength) {
    return stmt(statement)->SQLForeignKeys(pkCatalog, pkCatalogLength, pkSchema, pkSchemaLength, pkTable,
                                           pkTableLength, fkCatalog, fkCatalogLength, fkSchema, fkSchemaLength,
                                           fkTable, fkTableLength);
}

VRN_EXPORT SQLRETURN SQL_API SQLProcedures(SQLHSTMT statement, SQLCHAR* catalog, SQLSMALLINT catalogLength,
                                           SQLCHAR* schema, SQLSMALLINT schemaLength, SQLCHAR* procedure,
                                           SQLSMALLINT procedureLength) {
    return stmt(statement)->SQLProcedures(catalog, catalogLength, schema, schemaLength, procedure, procedureLength);
}

// The third pair names the procedure and the fourth its parameter or result column.
VRN_EXPORT SQLRETURN SQL_API SQLProcedureColumns(SQLHSTMT statement, SQLCHAR* catalog, SQLSMALLINT catalogLength,
                                                 SQLCHAR* schema, SQLSMALLINT schemaLength, SQLCHAR* procedure,
                                                 SQLSMALLINT procedureLength, SQLCHAR* column,
                                                 SQLSMALLINT columnLength) {
    return stmt(statement)->SQLProcedureColumns(catalog, catalogLength, schema, schemaLength, procedure,
                                                procedureLength, column, columnLength);
}

VRN_EXPORT SQLRETURN SQL_API SQLTablePrivileges(SQLHSTMT statement, SQLCHAR* catalog, SQLSMALLINT catalogLength,
                                                SQLCHAR* schema, SQLSMALLINT schemaLength, SQLCHAR* table,
                                                SQLSMALLINT tableLength) {
    return stmt(statement)->SQLTablePrivileges(catalog, catalogLength, schema, schemaLength, table, tableLength);
}

VRN_EXPORT SQLRETURN SQL_API SQLColumnPrivileges(SQLHSTMT statement, SQLCHAR* catalog, SQLSMALLINT catalogLength,
                                                 SQLCHAR* schema, SQLSMALLINT schemaLength, SQLCHAR* table,
                                                 SQLSMALLINT tableLength, SQLCHAR* column, SQLSMALLINT columnLength) {
    return stmt(statement)->SQLColumnPrivileges(catalog, catalogLength, schema, schemaLength, table, tableLength,
                                                column, columnLength);
}

// The one function here without names: the type code goes on unchecked, including SQL_ALL_TYPES,
// which asks for every type.
VRN_EXPORT SQLRETURN SQL_API SQLGetTypeInfo(SQLHSTMT statement, SQLSMALLINT dataType) {
    return stmt(statement)->SQLGetTypeInfo(dataType);
}

} // extern "C"
