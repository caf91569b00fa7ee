// SQLColumns: the server's column rows grouped by table; when the server
// returns none, the tables that SQLTables finds are described one by one
// with a query on each.
#include <cstring>

#include "framework/basecataloginfo.h"
#include "framework/basecatalogrun.h"
#include "framework/baseconnection.h"
#include "framework/basedescriptor.h"
#include "framework/baserecord.h"
#include "framework/basesqlstring.h"
#include "framework/basestatement.h"
#include "support/nxerror.h"

namespace {

// Null and "" count as the same: a part of the name that is left out.
bool isEmptyName(const char* text) { return !text || !*text; }

// Adds "[name]" to `text`; a name holding "]" cannot be written so and is
// refused (false), so that no name can end the brackets and go on as SQL.
bool addBracketed(NxString& text, const char* name, bool* memoryFailed) {
    // The name must not be null, so callers test it first. A refusal returns before *memoryFailed
    // is written; the caller starts it at false and can so tell a refused name from lack of
    // memory.
    if (std::strchr(name, ']'))
        return false;
    *memoryFailed = text.concat('[') != NX_OK || text.concat(name) != NX_OK || text.concat(']') != NX_OK;
    return !*memoryFailed;
}

} // namespace

// The work runs as a callback inside baseCatalogCall; SQLColumnsInternal may be entered again for
// the same request while it is pending.
SQLRETURN BaseStatement::SQLColumns(SQLCHAR* catalog, SQLSMALLINT catalogLength, SQLCHAR* schema,
                                    SQLSMALLINT schemaLength, SQLCHAR* table, SQLSMALLINT tableLength,
                                    SQLCHAR* column, SQLSMALLINT columnLength) {
    return baseCatalogCall(this, SQL_API_SQLCOLUMNS, [&] {
        return SQLColumnsInternal(catalog, catalogLength, schema, schemaLength, table, tableLength, column,
                                  columnLength);
    });
}

// Runs the server's query first and falls back to describing tables only when that ends without
// rows. In the fallback, info collects one PerTableInfo for each table found, each holding its
// PerColumnInfo rows; these are then filtered and sorted.
NxStatus BaseStatement::SQLColumnsInternal(SQLCHAR* catalog, SQLSMALLINT catalogLength, SQLCHAR* schema,
                                           SQLSMALLINT schemaLength, SQLCHAR* table, SQLSMALLINT tableLength,
                                           SQLCHAR* column, SQLSMALLINT columnLength) {
    // While a call is pending, its arguments are already stored in the installed info, so a
    // repeated call skips this block and goes on with that object.
    if (!(stmtFlags & AsyncPending)) {
        auto* info = new BaseColumnsInfo(this);
        // The info is installed before its arguments are filled in, and the chain stops at the
        // first failure. The catalog gets no pattern (nullptr), while schema, table and column
        // each keep both the name and a pattern.
        if (baseInstallCatalogResult(this, info, 0) != NX_OK ||
            prepareCatalogArgument(catalog, catalogLength, SQL_MAX_CATALOG_NAME_LEN, &info->catalogName, nullptr) !=
                NX_OK ||
            prepareCatalogArgument(schema, schemaLength, SQL_MAX_SCHEMA_NAME_LEN, &info->schemaName,
                                   &info->schemaPattern) != NX_OK ||
            prepareCatalogArgument(table, tableLength, SQL_MAX_TABLE_NAME_LEN, &info->objectName,
                                   &info->objectPattern) != NX_OK ||
            prepareCatalogArgument(column, columnLength, SQL_MAX_COLUMN_NAME_LEN, &info->columnName,
                                   &info->columnPattern) != NX_OK)
            return NX_ERROR;
    }
    // On a first call this is the object installed above, on a repeated one the object of the
    // earlier call. The pointer is kept because catalogResult changes during the nested calls
    // below.
    auto* info = static_cast<BaseColumnsInfo*>(catalogResult);
    if (baseRunCatalogQuery(this, [&] { return executeColumns(); }) != NX_OK)
        return NX_ERROR;
    if ((stmtFlags & AsyncPending) || info->rows.count)
        return NX_OK; // the server's answer stands: nothing is described twice
    // Asking for every catalog or every schema names no table to describe.
    const char* c = info->catalogName.get();
    const char* s = info->schemaName.get();
    const char* t = info->objectName.get();
    // For example, catalog "%" with schema and table empty, or catalog "" with schema "%" and
    // table empty. The result then stays without rows. A null catalog meets neither test.
    if ((c && std::strcmp(c, "%") == 0 && isEmptyName(s) && isEmptyName(t)) ||
        (c && !*c && s && std::strcmp(s, "%") == 0 && isEmptyName(t)))
        return NX_OK;
    // The server gave nothing: describe each table SQLTables finds. The
    // nested calls run to their end before this call returns.
    uint32_t savedFlags = options.optionFlags;
    // With the option left on, a nested call could return while still pending and its rows would
    // be read too early. The saved flags are put back before the status is tested, so a failure
    // restores them too.
    options.optionFlags &= ~uint32_t{BaseStmtOptions::AsyncEnable};
    NxStatus status = describeTablesOf(info, catalog, catalogLength, schema, schemaLength, table, tableLength);
    options.optionFlags = savedFlags;
    if (status != NX_OK)
        return NX_ERROR;
    // The described columns pass the same filters as the server's rows.
    for (uint32_t i = info->rows.count; i-- > 0;) {
        // Both loops run from the end because deleting an entry moves the later ones down. Column
        // 4 is the column name. A table goes once no column is left, which also drops tables that
        // could not be described.
        auto* perTable = static_cast<PerTableInfo*>(info->rows.getAt(i));
        for (uint32_t j = perTable->columns.count; j-- > 0;)
            if (!info->matchesPattern(static_cast<BaseCatalogRow*>(perTable->columns.getAt(j))->text(4),
                                      info->columnPattern.get()))
                perTable->columns.deleteAtIndex(j);
        // Columns 2 and 3 of the table's row are its schema and its name.
        if (perTable->columns.count == 0 || !info->matchesPattern(perTable->text(2), info->schemaPattern.get()) ||
            !info->matchesPattern(perTable->text(3), info->objectPattern.get()))
            info->rows.deleteAtIndex(i);
    }
    // Sorting comes after the filters, so only the rows that remain are ordered, and before the
    // result is finished.
    if (info->sortRows() != NX_OK)
        return NX_ERROR;
    finishCatalogExecution();
    return NX_OK;
}

// Works in two passes: first the tables found are copied into info, then each is described. The
// SQLTables result lies over the columns result on the same statement, so it must be popped before
// the second pass pushes results of its own.
NxStatus BaseStatement::describeTablesOf(BaseColumnsInfo* info, SQLCHAR* catalog, SQLSMALLINT catalogLength,
                                         SQLCHAR* schema, SQLSMALLINT schemaLength, SQLCHAR* table,
                                         SQLSMALLINT tableLength) {
    if (SQLTablesInternal(catalog, catalogLength, schema, schemaLength, table, tableLength, nullptr, 0, 1) != NX_OK)
        return NX_ERROR;
    BaseCatalogInfo* tables = catalogResult;
    for (uint32_t i = 0; i < tables->rows.count; ++i) {
        auto* found = static_cast<BaseCatalogRow*>(tables->rows.getAt(i));
        // The values are copied because the row they come from belongs to the result popped below.
        // Until rows.add succeeds the new object belongs to this function, so the failure path
        // deletes it.
        auto* perTable = new PerTableInfo();
        if (!perTable || perTable->copyValues(*found) != NX_OK || info->rows.add(perTable) != NX_OK) {
            delete perTable;
            popCatalogResult();
            return NX_ERROR;
        }
        // In a columns result, positions 4 and 5 are COLUMN_NAME and DATA_TYPE, so leftovers from
        // the tables result would stand in the wrong fields.
        perTable->setNull(4); // TABLE_TYPE and REMARKS are not a table's names
        perTable->setNull(5);
    }
    popCatalogResult();
    BaseInfoValue separator, location;
    if (connection->getInfo(SQL_CATALOG_NAME_SEPARATOR, separator) != NX_OK ||
        connection->getInfo(SQL_CATALOG_LOCATION, location) != NX_OK)
        return NX_ERROR;
    // A table that is left out still returns NX_OK and keeps an empty column list, which the
    // caller removes. An error here ends the whole call.
    for (uint32_t i = 0; i < info->rows.count; ++i)
        if (describeTable(static_cast<PerTableInfo*>(info->rows.getAt(i)), separator, location.number) != NX_OK)
            return NX_ERROR;
    return NX_OK;
}

// Prepares a SELECT on the table and turns each record of its IRD into a column row. With
// separator ".", catalog sales, schema dbo and table orders give "SELECT * FROM
// [sales].[dbo].[orders]"; with the catalog at the end and separator "@", "SELECT * FROM
// [dbo].[orders]@[sales]".
NxStatus BaseStatement::describeTable(PerTableInfo* perTable, const BaseInfoValue& separator, uint32_t location) {
    // "SELECT * FROM [catalog].[schema].[table]": every name bracketed,
    // whatever the connection's quoting, because the names come from the
    // server and may hold anything.
    const char* catalog = perTable->text(1);
    const char* schema = perTable->text(2);
    const char* name = perTable->text(3);
    if (!name)
        return NX_OK;
    NxString text;
    bool memoryFailed = false;
    bool written = text.initialize("SELECT * FROM ") == NX_OK;
    if (written && location == SQL_CL_START && !isEmptyName(catalog))
        written = addBracketed(text, catalog, &memoryFailed) && text.concat(separator.text.text, separator.text.length) == NX_OK;
    if (written && !isEmptyName(schema))
        written = addBracketed(text, schema, &memoryFailed) && text.concat('.') == NX_OK;
    written = written && addBracketed(text, name, &memoryFailed);
    if (written && location == SQL_CL_END && !isEmptyName(catalog))
        written = text.concat(separator.text.text, separator.text.length) == NX_OK &&
                  addBracketed(text, catalog, &memoryFailed);
    // Tested before "written", which is false in this case as well: lack of memory must end the
    // call, while a refused name only skips the table.
    if (memoryFailed)
        return NX_ERROR;
    if (!written)
        return NX_OK; // a name that cannot be bracketed: the table is left out

    // The description gets an IRD of its own over the columns result's.
    if (pushCatalogResult(new BaseTablesInfo(this)) != NX_OK)
        return NX_ERROR;
    auto* sql = new BaseSqlString(reinterpret_cast<const unsigned char*>(text.text), static_cast<int32_t>(text.length));
    // The statement does not hold sql yet, so this path frees it and takes back the result pushed
    // above.
    if (!sql || sql->makeCopy() != NX_OK) {
        delete sql;
        popCatalogResult();
        return NX_ERROR;
    }
    // From here the statement's own prepare fields carry the SELECT; the end of the function
    // clears them again.
    delete preparedText;
    preparedText = sql;
    prepareKind = PreparedBySQLPrepare;
    NxStatus status = NX_OK;
    if (prepareCompile(preparedText) != NX_OK || ensureDescribed(nullptr) != NX_OK) {
        // status stays NX_OK, so the error is cleared to keep a skipped table from leaving a
        // message behind a successful call.
        NxErrorKeeper::clearLastError(); // a table that cannot be opened is left out
    } else {
        for (uint16_t i = 1; i <= resultColumns && status == NX_OK; ++i) {
            // The record belongs to the description that is popped below, so what is needed from
            // it is stored in the column row now.
            const BaseIRDRecord* r = irdRecord(i);
            if (!r)
                break;
            auto* column = new PerColumnInfo();
            status = column ? NX_OK : NX_ERROR;
            // The column's name in its table is preferred, then the name in the result; if both
            // are empty the name is passed as null.
            const char* columnName = r->baseColumnName && *r->baseColumnName ? r->baseColumnName
                                     : r->name && *r->name                   ? r->name
                                                                             : nullptr;
            bool charOrBinary = BaseRecord::isCharOrBinaryType(r->type);
            if (status == NX_OK) {
                status = column->setText(4, columnName);
                column->setNumber(5, r->type);
                if (status == NX_OK && r->typeInfo && r->typeInfo->typeName)
                    status = column->setText(6, r->typeInfo->typeName);
                // COLUMN_SIZE is the length for character and binary types and the precision for
                // the others: VARCHAR(30) gives 30 here and in column 16, DECIMAL(10,2) gives 10
                // here, 2 in column 9 and leaves column 16 unset.
                column->setNumber(7, charOrBinary ? static_cast<int32_t>(r->length) : r->precision);
                column->setNumber(8, 0);
                column->setNumber(9, r->scale);
                column->setNumber(10, 0);
                column->setNumber(11, r->nullable);
                if (charOrBinary)
                    column->setNumber(16, static_cast<int32_t>(r->length));
                // The position in the table, set before the column filter runs, so a filtered
                // result keeps the original numbers.
                column->setNumber(17, i);
            }
            // IS_NULLABLE is an empty string when the driver does not know whether the column
            // takes NULL.
            if (status == NX_OK)
                status = column->setText(18, r->nullable == SQL_NULLABLE ? "YES" : r->nullable == SQL_NO_NULLS ? "NO" : "");
            if (status == NX_OK)
                status = perTable->columns.add(column);
            // A column that was not added has no other owner. Deleting null is harmless when the
            // allocation itself failed.
            if (status != NX_OK)
                delete column;
        }
    }
    // Runs after success and failure alike, and before the pop, while the SELECT's own result is
    // still the current one.
    if (setToAllocatedState(0) != NX_OK)
        status = NX_ERROR;
    popCatalogResult();
    // The SELECT's text is dropped and the kind set back, so the statement again stands as one
    // prepared by a catalog call.
    delete preparedText;
    preparedText = nullptr;
    prepareKind = PreparedByCatalog;
    return status;
}
