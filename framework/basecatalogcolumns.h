// The shapes of the catalog results: for each catalog function the result
// columns with ODBC 3's names, SQL types, nullability and order, which
// applications rely on (they read catalog rows by name or by position).
#ifndef KES_FRAMEWORK_BASECATALOGCOLUMNS_H
#define KES_FRAMEWORK_BASECATALOGCOLUMNS_H

#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "platform/vrnexport.h"

// Which function made a catalog result.
enum BaseCatalogKind : int32_t {
    CatalogTypeInfo = 0,
    CatalogColumnPrivileges = 1,
    CatalogColumns = 2,
    CatalogForeignKeys = 3,
    CatalogPrimaryKeys = 4,
    CatalogProcedureColumns = 5,
    CatalogProcedures = 6,
    CatalogSpecialColumns = 7,
    CatalogStatistics = 8,
    CatalogTablePrivileges = 9,
    CatalogTables = 10,
};

// One column of a catalog result as describeCatalogColumns puts it on the
// IRD: ODBC 3's name, SQL type, nullability and precision (also the length;
// 0 for the numeric types, whose precisions are filled by type).
struct BaseCatalogColumn {
    const char* name;
    SQLSMALLINT sqlType;
    SQLSMALLINT nullable;
    SQLSMALLINT precision;
};

// The column table of a kind and its column count.
struct BaseCatalogShape {
    const BaseCatalogColumn* columns;
    uint16_t count;
};
VRN_EXPORT BaseCatalogShape baseCatalogShape(BaseCatalogKind kind);

#endif
