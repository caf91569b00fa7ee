// The column tables of the catalog results. Names, types and order are
// ODBC 3's: applications read catalog rows by column name (pyodbc) and by
// position (isql), so every table here must match the standard definition.
#include "framework/basecatalogcolumns.h"

#include <cstddef>

namespace {

// Short names for the ODBC nullability codes, so that the tables below stay readable.
constexpr SQLSMALLINT NOT_NULL = SQL_NO_NULLS;
constexpr SQLSMALLINT NULLS = SQL_NULLABLE;

// The pieces the tables are written in.
constexpr BaseCatalogColumn name(const char* n, SQLSMALLINT nullable, SQLSMALLINT length = 128) {
    // Names default to a length of 128. The IS_GRANTABLE columns pass 3, enough for "YES" or "NO".
    return {n, SQL_VARCHAR, nullable, length};
}
// With its terminator, a text of this length still fits the 256-byte buffer readServerColumn
// converts through.
constexpr BaseCatalogColumn text254(const char* n) { return {n, SQL_VARCHAR, NULLS, 254}; }
constexpr BaseCatalogColumn small(const char* n, SQLSMALLINT nullable) { return {n, SQL_SMALLINT, nullable, 0}; }
constexpr BaseCatalogColumn integer(const char* n, SQLSMALLINT nullable) { return {n, SQL_INTEGER, nullable, 0}; }

// The collecting and delivering code uses positions in these tables as bare numbers, so moving an
// entry means changing that code as well. Here 1 to 15, 18 and 19 come from the server, while 16
// and 17 are worked out from the type.
constexpr BaseCatalogColumn typeInfoColumns[] = {
    name("TYPE_NAME", NOT_NULL),       small("DATA_TYPE", NOT_NULL),
    integer("COLUMN_SIZE", NULLS),     name("LITERAL_PREFIX", NULLS),
    name("LITERAL_SUFFIX", NULLS),     name("CREATE_PARAMS", NULLS),
    small("NULLABLE", NOT_NULL),       small("CASE_SENSITIVE", NOT_NULL),
    small("SEARCHABLE", NOT_NULL),     small("UNSIGNED_ATTRIBUTE", NULLS),
    small("FIXED_PREC_SCALE", NOT_NULL), small("AUTO_UNIQUE_VALUE", NULLS),
    name("LOCAL_TYPE_NAME", NULLS),    small("MINIMUM_SCALE", NULLS),
    small("MAXIMUM_SCALE", NULLS),     small("SQL_DATA_TYPE", NOT_NULL),
    small("SQL_DATETIME_SUB", NULLS),  integer("NUM_PREC_RADIX", NULLS),
    small("INTERVAL_PRECISION", NULLS),
};

// COLUMN_NAME at 4 is what the column pattern is matched against, and PRIVILEGE at 7 is where
// "ALL" is expanded.
constexpr BaseCatalogColumn columnPrivilegesColumns[] = {
    name("TABLE_CAT", NULLS),    name("TABLE_SCHEM", NULLS), name("TABLE_NAME", NOT_NULL),
    name("COLUMN_NAME", NOT_NULL), name("GRANTOR", NULLS),   name("GRANTEE", NOT_NULL),
    name("PRIVILEGE", NOT_NULL), name("IS_GRANTABLE", NULLS, 3),
};

// The first three columns are delivered from the table a row is grouped under, not from the row.
// Columns 5, 7 to 10, 14 and 15 pass through the type rules.
constexpr BaseCatalogColumn columnsColumns[] = {
    name("TABLE_CAT", NULLS),          name("TABLE_SCHEM", NULLS),
    name("TABLE_NAME", NOT_NULL),      name("COLUMN_NAME", NOT_NULL),
    small("DATA_TYPE", NOT_NULL),      name("TYPE_NAME", NOT_NULL),
    integer("COLUMN_SIZE", NULLS),     integer("BUFFER_LENGTH", NULLS),
    small("DECIMAL_DIGITS", NULLS),    small("NUM_PREC_RADIX", NULLS),
    small("NULLABLE", NOT_NULL),       text254("REMARKS"),
    text254("COLUMN_DEF"),             small("SQL_DATA_TYPE", NOT_NULL),
    small("SQL_DATETIME_SUB", NULLS),  integer("CHAR_OCTET_LENGTH", NULLS),
    integer("ORDINAL_POSITION", NOT_NULL), text254("IS_NULLABLE"),
};

// The server supplies the first 13 columns. DEFERRABILITY is not read and is delivered as
// SQL_NOT_DEFERRABLE when the row has no value for it.
constexpr BaseCatalogColumn foreignKeysColumns[] = {
    name("PKTABLE_CAT", NULLS),     name("PKTABLE_SCHEM", NULLS),  name("PKTABLE_NAME", NOT_NULL),
    name("PKCOLUMN_NAME", NOT_NULL), name("FKTABLE_CAT", NULLS),   name("FKTABLE_SCHEM", NULLS),
    name("FKTABLE_NAME", NOT_NULL), name("FKCOLUMN_NAME", NOT_NULL), small("KEY_SEQ", NOT_NULL),
    small("UPDATE_RULE", NULLS),    small("DELETE_RULE", NULLS),    name("FK_NAME", NULLS),
    name("PK_NAME", NULLS),         small("DEFERRABILITY", NULLS),
};

constexpr BaseCatalogColumn primaryKeysColumns[] = {
    name("TABLE_CAT", NULLS),      name("TABLE_SCHEM", NULLS), name("TABLE_NAME", NOT_NULL),
    name("COLUMN_NAME", NOT_NULL), small("KEY_SEQ", NOT_NULL), name("PK_NAME", NULLS),
};

// COLUMN_TYPE at 5 pushes DATA_TYPE and the columns after it one place further than in SQLColumns.
// The type rules make up for this with a shift of 1: COLUMN_SIZE is 8 here, and 8 - 1 gives rule
// 7.
constexpr BaseCatalogColumn procedureColumnsColumns[] = {
    name("PROCEDURE_CAT", NULLS),      name("PROCEDURE_SCHEM", NULLS),
    name("PROCEDURE_NAME", NOT_NULL),  name("COLUMN_NAME", NOT_NULL),
    small("COLUMN_TYPE", NOT_NULL),    small("DATA_TYPE", NOT_NULL),
    name("TYPE_NAME", NOT_NULL),       integer("COLUMN_SIZE", NULLS),
    integer("BUFFER_LENGTH", NULLS),   small("DECIMAL_DIGITS", NULLS),
    small("NUM_PREC_RADIX", NULLS),    small("NULLABLE", NOT_NULL),
    text254("REMARKS"),                text254("COLUMN_DEF"),
    small("SQL_DATA_TYPE", NOT_NULL),  small("SQL_DATETIME_SUB", NULLS),
    integer("CHAR_OCTET_LENGTH", NULLS), integer("ORDINAL_POSITION", NOT_NULL),
    text254("IS_NULLABLE"),
};

// Columns 4 to 6 are part of the standard layout but are always delivered as NULL.
constexpr BaseCatalogColumn proceduresColumns[] = {
    name("PROCEDURE_CAT", NULLS),       name("PROCEDURE_SCHEM", NULLS),
    name("PROCEDURE_NAME", NOT_NULL),   integer("NUM_INPUT_PARAMS", NULLS),
    integer("NUM_OUTPUT_PARAMS", NULLS), integer("NUM_RESULT_SETS", NULLS),
    text254("REMARKS"),                 small("PROCEDURE_TYPE", NULLS),
};

// DATA_TYPE is at 3 here, and deliver turns it into the older date codes for ODBC 2 applications.
constexpr BaseCatalogColumn specialColumnsColumns[] = {
    small("SCOPE", NULLS),         name("COLUMN_NAME", NOT_NULL),  small("DATA_TYPE", NOT_NULL),
    name("TYPE_NAME", NOT_NULL),   integer("COLUMN_SIZE", NULLS),  integer("BUFFER_LENGTH", NULLS),
    small("DECIMAL_DIGITS", NULLS), small("PSEUDO_COLUMN", NULLS),
};

// Rows of type SQL_TABLE_STAT describe the table itself, so the index columns read as NULL in
// them; CARDINALITY and PAGES have values only in those rows. ASC_OR_DESC is the one SQL_CHAR
// column, which readServerColumn treats as text like SQL_VARCHAR.
constexpr BaseCatalogColumn statisticsColumns[] = {
    name("TABLE_CAT", NULLS),       name("TABLE_SCHEM", NULLS),      name("TABLE_NAME", NOT_NULL),
    small("NON_UNIQUE", NULLS),     name("INDEX_QUALIFIER", NULLS),  name("INDEX_NAME", NULLS),
    small("TYPE", NOT_NULL),        small("ORDINAL_POSITION", NULLS), name("COLUMN_NAME", NULLS),
    {"ASC_OR_DESC", SQL_CHAR, NULLS, 1}, integer("CARDINALITY", NULLS), integer("PAGES", NULLS),
    name("FILTER_CONDITION", NULLS),
};

// There is no COLUMN_NAME, so PRIVILEGE is at 6 and not at 7 as in the column privileges.
constexpr BaseCatalogColumn tablePrivilegesColumns[] = {
    name("TABLE_CAT", NULLS),  name("TABLE_SCHEM", NULLS),  name("TABLE_NAME", NOT_NULL),
    name("GRANTOR", NULLS),    name("GRANTEE", NOT_NULL),   name("PRIVILEGE", NOT_NULL),
    name("IS_GRANTABLE", NULLS, 3),
};

// TABLE_NAME may be NULL here, unlike in the other tables, because rows that list catalogs,
// schemas or table types carry no table name.
constexpr BaseCatalogColumn tablesColumns[] = {
    name("TABLE_CAT", NULLS), name("TABLE_SCHEM", NULLS), name("TABLE_NAME", NULLS),
    name("TABLE_TYPE", NULLS), text254("REMARKS"),
};

// N is deduced from the array, so the count follows when an entry is added or removed. A shape
// only points at its table, which has static storage and stays valid for the whole run.
template <size_t N> constexpr BaseCatalogShape shapeOf(const BaseCatalogColumn (&columns)[N]) {
    return {columns, static_cast<uint16_t>(N)};
}

} // namespace

BaseCatalogShape baseCatalogShape(BaseCatalogKind kind) {
    switch (kind) {
    case CatalogTypeInfo:
        return shapeOf(typeInfoColumns);
    case CatalogColumnPrivileges:
        return shapeOf(columnPrivilegesColumns);
    case CatalogColumns:
        return shapeOf(columnsColumns);
    case CatalogForeignKeys:
        return shapeOf(foreignKeysColumns);
    case CatalogPrimaryKeys:
        return shapeOf(primaryKeysColumns);
    case CatalogProcedureColumns:
        return shapeOf(procedureColumnsColumns);
    case CatalogProcedures:
        return shapeOf(proceduresColumns);
    case CatalogSpecialColumns:
        return shapeOf(specialColumnsColumns);
    case CatalogStatistics:
        return shapeOf(statisticsColumns);
    case CatalogTablePrivileges:
        return shapeOf(tablePrivilegesColumns);
    case CatalogTables:
        return shapeOf(tablesColumns);
    }
    // A value outside the enumeration gets an empty shape. With a count of 0 the default readRow
    // reads nothing, and readServerColumn ignores every column.
    return {nullptr, 0};
}
