// Wide entry points of the catalog functions: their names and patterns
// (lengths in characters) in the connection's set; the result sets are the
// narrow ones, read into wide buffers through SQL_C_WCHAR. SQLGetTypeInfoW
// takes no text.
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <initializer_list>
#include <utility>

#include "driver/odbcwide.h"
#include "framework/basestatement.h"

using namespace odbcwide;

namespace {

// The cast neither checks nor adjusts the pointer, so the handle has to be the address of a
// BaseStatement as it stands. The entry points test it for null before they call this.
BaseStatement* stmt(SQLHSTMT handle) {
    return static_cast<BaseStatement*>(handle);
}

// The names of one call, converted in order; false (with `failed` naming
// the argument) when one cannot be.
template <size_t N> struct NarrowNames {
    // A name's place in the braced list given to take() is its place here, and the index that
    // text() and length() are later asked for. The array lives inside the caller's local object,
    // so it stays in place until the narrow call has returned.
    NarrowArg args[N];
    // Points into args of this same object: it is good only while the object lives, and in a copy
    // it would still point at the original. It stays null until take() meets an argument it cannot
    // convert.
    const NarrowArg* failed = nullptr;

    // Stops at the first name that fails. With four pairs of which the third is bad, i is 2,
    // `failed` becomes &args[2] and the fourth is left unconverted. Nothing compares i with N, so
    // a call must not list more pairs than its NarrowNames has room for.
    bool take(const WideHandle& handle, std::initializer_list<std::pair<SQLWCHAR*, SQLSMALLINT>> names) {
        size_t i = 0;
        for (const auto& [units, length] : names) {
            // Lengths of the catalog functions count characters, so every name is taken with the
            // same unit. A length in bytes passed here would be read as twice the text.
            if (!args[i].take(handle, units, length, WideUnits::CHARACTERS)) {
                failed = &args[i];
                return false;
            }
            ++i;
        }
        return true;
    }
    SQLCHAR* text(size_t i) { return args[i].data(); }
    // The length after conversion, which need not be the one the application gave: in a utf8
    // connection "café" arrives as 4 units and leaves as 5 bytes. The narrow call must get this
    // one, in the SQLSMALLINT its parameters have.
    SQLSMALLINT length(size_t i) const { return args[i].shortLength(); }
};

} // namespace

extern "C" {

// Places 0 to 3 are catalog, schema, table and table types. The list of types is text like the
// names, so it is converted with them.
VRN_EXPORT SQLRETURN SQL_API SQLTablesW(SQLHSTMT statement, SQLWCHAR* catalog, SQLSMALLINT catalogLength,
                                        SQLWCHAR* schema, SQLSMALLINT schemaLength, SQLWCHAR* table,
                                        SQLSMALLINT tableLength, SQLWCHAR* types, SQLSMALLINT typesLength) {
    // Has to come first: both the WideHandle and the cast in stmt() work on this pointer. Without
    // a statement there is nowhere to post a diagnostic, so the return code alone tells the
    // caller.
    if (!statement)
        return SQL_INVALID_HANDLE;
    WideHandle h = WideHandle::statement(statement);
    NarrowNames<4> n;
    // When a name cannot be converted the narrow method is not reached, so no catalog query is
    // begun. Dereferencing n.failed is sound here, since take() sets it before its only return of
    // false.
    if (!n.take(h, {{catalog, catalogLength}, {schema, schemaLength}, {table, tableLength}, {types, typesLength}}))
        return h.failArgument(SQL_API_SQLTABLES, *n.failed);
    // Calls the method of the statement object, not the exported narrow SQLTables. The pointers
    // come from n, which therefore has to outlive this call.
    return stmt(statement)->SQLTables(n.text(0), n.length(0), n.text(1), n.length(1), n.text(2), n.length(2),
                                      n.text(3), n.length(3));
}

// Same path as SQLTablesW, with the column name or pattern in place 3.
VRN_EXPORT SQLRETURN SQL_API SQLColumnsW(SQLHSTMT statement, SQLWCHAR* catalog, SQLSMALLINT catalogLength,
                                         SQLWCHAR* schema, SQLSMALLINT schemaLength, SQLWCHAR* table,
                                         SQLSMALLINT tableLength, SQLWCHAR* column, SQLSMALLINT columnLength) {
    if (!statement)
        return SQL_INVALID_HANDLE;
    WideHandle h = WideHandle::statement(statement);
    NarrowNames<4> n;
    // The function identifier given to failArgument is that of the narrow function, as in the
    // other entry points; it has to be changed along with the name when one of these bodies is
    // copied.
    if (!n.take(h, {{catalog, catalogLength}, {schema, schemaLength}, {table, tableLength}, {column, columnLength}}))
        return h.failArgument(SQL_API_SQLCOLUMNS, *n.failed);
    return stmt(statement)->SQLColumns(n.text(0), n.length(0), n.text(1), n.length(1), n.text(2), n.length(2),
                                       n.text(3), n.length(3));
}

// Only the three names hold text; `unique` and `reserved` are numbers and reach the narrow method
// as they came.
VRN_EXPORT SQLRETURN SQL_API SQLStatisticsW(SQLHSTMT statement, SQLWCHAR* catalog, SQLSMALLINT catalogLength,
                                            SQLWCHAR* schema, SQLSMALLINT schemaLength, SQLWCHAR* table,
                                            SQLSMALLINT tableLength, SQLUSMALLINT unique, SQLUSMALLINT reserved) {
    if (!statement)
        return SQL_INVALID_HANDLE;
    WideHandle h = WideHandle::statement(statement);
    NarrowNames<3> n;
    if (!n.take(h, {{catalog, catalogLength}, {schema, schemaLength}, {table, tableLength}}))
        return h.failArgument(SQL_API_SQLSTATISTICS, *n.failed);
    return stmt(statement)->SQLStatistics(n.text(0), n.length(0), n.text(1), n.length(1), n.text(2), n.length(2),
                                          unique, reserved);
}

// The numeric identifierType stands before the names and scope and nullable after them, so the
// places in n are not the places in the parameter list: the catalog is parameter 3 but place 0.
VRN_EXPORT SQLRETURN SQL_API SQLSpecialColumnsW(SQLHSTMT statement, SQLUSMALLINT identifierType, SQLWCHAR* catalog,
                                                SQLSMALLINT catalogLength, SQLWCHAR* schema, SQLSMALLINT schemaLength,
                                                SQLWCHAR* table, SQLSMALLINT tableLength, SQLUSMALLINT scope,
                                                SQLUSMALLINT nullable) {
    if (!statement)
        return SQL_INVALID_HANDLE;
    WideHandle h = WideHandle::statement(statement);
    NarrowNames<3> n;
    if (!n.take(h, {{catalog, catalogLength}, {schema, schemaLength}, {table, tableLength}}))
        return h.failArgument(SQL_API_SQLSPECIALCOLUMNS, *n.failed);
    return stmt(statement)->SQLSpecialColumns(identifierType, n.text(0), n.length(0), n.text(1), n.length(1),
                                              n.text(2), n.length(2), scope, nullable);
}

// Three names and nothing else to hand on.
VRN_EXPORT SQLRETURN SQL_API SQLPrimaryKeysW(SQLHSTMT statement, SQLWCHAR* catalog, SQLSMALLINT catalogLength,
                                             SQLWCHAR* schema, SQLSMALLINT schemaLength, SQLWCHAR* table,
                                             SQLSMALLINT tableLength) {
    if (!statement)
        return SQL_INVALID_HANDLE;
    WideHandle h = WideHandle::statement(statement);
    NarrowNames<3> n;
    if (!n.take(h, {{catalog, catalogLength}, {schema, schemaLength}, {table, tableLength}}))
        return h.failArgument(SQL_API_SQLPRIMARYKEYS, *n.failed);
    return stmt(statement)->SQLPrimaryKeys(n.text(0), n.length(0), n.text(1), n.length(1), n.text(2), n.length(2));
}

// Two tables are named in one call: places 0 to 2 are the primary key side, 3 to 5 the foreign key
// side. Swapping the halves would still compile, as the types are the same, but would ask for the
// opposite relation.
VRN_EXPORT SQLRETURN SQL_API SQLForeignKeysW(SQLHSTMT statement, SQLWCHAR* pkCatalog, SQLSMALLINT pkCatalogLength,
                                             SQLWCHAR* pkSchema, SQLSMALLINT pkSchemaLength, SQLWCHAR* pkTable,
                                             SQLSMALLINT pkTableLength, SQLWCHAR* fkCatalog,
                                             SQLSMALLINT fkCatalogLength, SQLWCHAR* fkSchema,
                                             SQLSMALLINT fkSchemaLength, SQLWCHAR* fkTable, SQLSMALLINT fkTableLength) {
    if (!statement)
        return SQL_INVALID_HANDLE;
    WideHandle h = WideHandle::statement(statement);
    NarrowNames<6> n;
    // Conversion follows this order, so if names on both sides are bad, the one reported is on the
    // primary key side.
    if (!n.take(h, {{pkCatalog, pkCatalogLength},
                    {pkSchema, pkSchemaLength},
                    {pkTable, pkTableLength},
                    {fkCatalog, fkCatalogLength},
                    {fkSchema, fkSchemaLength},
                    {fkTable, fkTableLength}}))
        return h.failArgument(SQL_API_SQLFOREIGNKEYS, *n.failed);
    return stmt(statement)->SQLForeignKeys(n.text(0), n.length(0), n.text(1), n.length(1), n.text(2), n.length(2),
                                           n.text(3), n.length(3), n.text(4), n.length(4), n.text(5), n.length(5));
}

// The procedure name takes place 2, where the table functions have the table.
VRN_EXPORT SQLRETURN SQL_API SQLProceduresW(SQLHSTMT statement, SQLWCHAR* catalog, SQLSMALLINT catalogLength,
                                            SQLWCHAR* schema, SQLSMALLINT schemaLength, SQLWCHAR* procedure,
                                            SQLSMALLINT procedureLength) {
    if (!statement)
        return SQL_INVALID_HANDLE;
    WideHandle h = WideHandle::statement(statement);
    NarrowNames<3> n;
    if (!n.take(h, {{catalog, catalogLength}, {schema, schemaLength}, {procedure, procedureLength}}))
        return h.failArgument(SQL_API_SQLPROCEDURES, *n.failed);
    return stmt(statement)->SQLProcedures(n.text(0), n.length(0), n.text(1), n.length(1), n.text(2), n.length(2));
}

// Four names, the column (parameter) name last, at place 3.
VRN_EXPORT SQLRETURN SQL_API SQLProcedureColumnsW(SQLHSTMT statement, SQLWCHAR* catalog, SQLSMALLINT catalogLength,
                                                  SQLWCHAR* schema, SQLSMALLINT schemaLength, SQLWCHAR* procedure,
                                                  SQLSMALLINT procedureLength, SQLWCHAR* column,
                                                  SQLSMALLINT columnLength) {
    if (!statement)
        return SQL_INVALID_HANDLE;
    WideHandle h = WideHandle::statement(statement);
    NarrowNames<4> n;
    if (!n.take(h, {{catalog, catalogLength},
                    {schema, schemaLength},
                    {procedure, procedureLength},
                    {column, columnLength}}))
        return h.failArgument(SQL_API_SQLPROCEDURECOLUMNS, *n.failed);
    return stmt(statement)->SQLProcedureColumns(n.text(0), n.length(0), n.text(1), n.length(1), n.text(2),
                                                n.length(2), n.text(3), n.length(3));
}

// Catalog, schema and table only; compare SQLColumnPrivilegesW, which adds a column.
VRN_EXPORT SQLRETURN SQL_API SQLTablePrivilegesW(SQLHSTMT statement, SQLWCHAR* catalog, SQLSMALLINT catalogLength,
                                                 SQLWCHAR* schema, SQLSMALLINT schemaLength, SQLWCHAR* table,
                                                 SQLSMALLINT tableLength) {
    if (!statement)
        return SQL_INVALID_HANDLE;
    WideHandle h = WideHandle::statement(statement);
    NarrowNames<3> n;
    if (!n.take(h, {{catalog, catalogLength}, {schema, schemaLength}, {table, tableLength}}))
        return h.failArgument(SQL_API_SQLTABLEPRIVILEGES, *n.failed);
    return stmt(statement)->SQLTablePrivileges(n.text(0), n.length(0), n.text(1), n.length(1), n.text(2),
                                               n.length(2));
}

// One name more than SQLTablePrivilegesW, so NarrowNames needs room for 4; with 3 the column would
// be written past the end of args.
VRN_EXPORT SQLRETURN SQL_API SQLColumnPrivilegesW(SQLHSTMT statement, SQLWCHAR* catalog, SQLSMALLINT catalogLength,
                                                  SQLWCHAR* schema, SQLSMALLINT schemaLength, SQLWCHAR* table,
                                                  SQLSMALLINT tableLength, SQLWCHAR* column,
                                                  SQLSMALLINT columnLength) {
    if (!statement)
        return SQL_INVALID_HANDLE;
    WideHandle h = WideHandle::statement(statement);
    NarrowNames<4> n;
    if (!n.take(h, {{catalog, catalogLength}, {schema, schemaLength}, {table, tableLength}, {column, columnLength}}))
        return h.failArgument(SQL_API_SQLCOLUMNPRIVILEGES, *n.failed);
    return stmt(statement)->SQLColumnPrivileges(n.text(0), n.length(0), n.text(1), n.length(1), n.text(2),
                                                n.length(2), n.text(3), n.length(3));
}

// The type code is a number, so neither a WideHandle nor a conversion is needed, only the null
// test before the cast.
VRN_EXPORT SQLRETURN SQL_API SQLGetTypeInfoW(SQLHSTMT statement, SQLSMALLINT dataType) {
    if (!statement)
        return SQL_INVALID_HANDLE;
    return stmt(statement)->SQLGetTypeInfo(dataType);
}

} // extern "C"
