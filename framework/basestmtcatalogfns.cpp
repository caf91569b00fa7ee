// The catalog functions: their ODBC entry points, and the internal methods
// of the eight whose answer is one server query filtered and sorted
// (SQLColumns, SQLSpecialColumns and SQLGetTypeInfo have files of their
// own). Each internal method installs its result, describes its columns,
// normalises its arguments into the result, asks the server driver's hook
// and collects the rows; a hook left running asynchronously is resumed at
// the step it stopped at (the continuation holds the step).
#include "framework/basecatalogrun.h"

#include "framework/basecataloginfo.h"
#include "framework/baseconnection.h"
#include "framework/basestatement.h"
#include "framework/basestring.h"

namespace {

// Shared by the default hooks that have nothing to ask. The failure travels back through
// baseRunCatalogQuery to baseCatalogCall, so the application gets SQL_ERROR with HYC00. The
// arguments are prepared before a hook runs, so a bad argument is reported first, with its own
// state.
NxStatus notImplemented() {
    addOdbcError(SQLSTATE_HYC00);
    return NX_ERROR;
}

// The one flag answers two questions, depending on where it is read. Before the hook it says that
// this call continues an earlier one; after the hook, or after the rows are collected, it says
// that work is still running. A hook that has finished must therefore leave AsyncPending clear, or
// the call is taken as suspended again.
bool resuming(const BaseStatement* s) { return s->stmtFlags & BaseStatement::AsyncPending; }

} // namespace

// ---- The shared steps ----

void BaseStatement::finishCatalogExecution() { executeFinalize(); }

// Runs the hook, then collects its rows, and can leave and re-enter at either step. A suspended
// run returns NX_OK with AsyncPending still set, so callers must look at the flag and not only at
// the status. The hook is called again on a resumed call unless the run had already reached the
// row loop, so it has to cope with being entered more than once for one query.
NxStatus baseRunCatalogQuery(BaseStatement* s, const std::function<NxStatus()>& hook) {
    // The step is popped only when a call is pending; a fresh call takes 0 and starts at the hook.
    // Since this function pushes its step after the hook has returned, that step is on top, and
    // anything the hook stored in the continuation itself is beneath it when the hook is called
    // again.
    uintptr_t resumeAt = resuming(s) ? s->continuation.pop() : 0;
    // With BASE_RESUME_ROW_LOOP the hook already finished in an earlier call. Calling it again
    // would repeat the query, and for SQLTables could add the table type rows twice.
    if (resumeAt != BASE_RESUME_ROW_LOOP) {
        if (hook() != NX_OK)
            return NX_ERROR;
        // The hook stopped midway: record that the next call must come back to it, and collect
        // nothing yet.
        if (resuming(s))
            return s->continuation.push(BASE_RESUME_HOOK);
        s->finishCatalogExecution();
    }
    if (s->collectCatalogRows() != NX_OK)
        return NX_ERROR;
    // A fresh, uninterrupted run finalizes twice, once after the hook and once here. A run
    // suspended while collecting skips this, and the later call that ends the collection gets here
    // without passing the finalizing step after the hook.
    if (!resuming(s))
        s->finishCatalogExecution();
    return NX_OK;
}

// Takes over info in every case. When the push fails, info is null or already deleted, so callers
// must not touch it after an error. When only the describing fails, it stays installed as the
// statement's catalogResult.
NxStatus baseInstallCatalogResult(BaseStatement* s, BaseCatalogInfo* info, int qualifierIndex) {
    if (s->pushCatalogResult(info) != NX_OK)
        return NX_ERROR;
    // The push has to come first: describeCatalogColumns looks at the kind of catalogResult to
    // decide whether the fifth column is a qualifier too, and it writes to the description that
    // belongs to the new result. qualifierIndex counts from 0, and a negative one means that no
    // column is widened for long qualifiers.
    return s->describeCatalogColumns(info->shape(), qualifierIndex);
}

// The frame around each entry point here. An application polls an asynchronous call by repeating
// it, so the repeated call comes through here as well, and the internal method finds AsyncPending
// set and skips its setup. Code that calls an internal method directly gets neither the entry
// check nor the reset on failure and has to deal with a half-prepared result itself.
SQLRETURN baseCatalogCall(BaseStatement* s, uint16_t functionId, const std::function<NxStatus()>& internal) {
    return s->runCall(functionId, [&]() -> SQLRETURN {
        if (s->enterCatalogFunction() != NX_OK)
            return SQL_ERROR;
        // The internal methods install their result before they check most arguments, so a failure
        // can leave one in place; hence the reset. A refused entry, above, returns without it.
        if (internal() != NX_OK) {
            s->resetToAllocated(0);
            return SQL_ERROR;
        }
        // A pending call must not be reset: the next one needs the installed result and the saved
        // step.
        return resuming(s) ? SQL_STILL_EXECUTING : SQL_SUCCESS;
    });
}

// ---- Hooks: the framework has no server ----

NxStatus BaseStatement::executeTables(BaseInString*) { return notImplemented(); }
NxStatus BaseStatement::executeColumns() { return notImplemented(); }
NxStatus BaseStatement::executeStatistics(uint16_t) { return notImplemented(); }
// Unlike the other default hooks, this one succeeds: it reports through noResult that there is
// nothing to fetch and records no error.
NxStatus BaseStatement::executeSpecial(uint16_t* noResult) {
    *noResult = 1;
    return NX_OK;
}
NxStatus BaseStatement::executePrimary() { return notImplemented(); }
NxStatus BaseStatement::executeForeign() { return notImplemented(); }
NxStatus BaseStatement::executeProcedures() { return notImplemented(); }
NxStatus BaseStatement::executeProcCols() { return notImplemented(); }
NxStatus BaseStatement::executeTablePriv() { return notImplemented(); }
NxStatus BaseStatement::executeColPriv() { return notImplemented(); }
NxStatus BaseStatement::getTypeInfo(SQLSMALLINT) { return notImplemented(); }

// ---- SQLTables ----

SQLRETURN BaseStatement::SQLTables(SQLCHAR* catalog, SQLSMALLINT catalogLength, SQLCHAR* schema,
                                   SQLSMALLINT schemaLength, SQLCHAR* table, SQLSMALLINT tableLength, SQLCHAR* types,
                                   SQLSMALLINT typesLength) {
    return baseCatalogCall(this, SQL_API_SQLTABLES, [&] {
        return SQLTablesInternal(catalog, catalogLength, schema, schemaLength, table, tableLength, types, typesLength,
                                 0);
    });
}

// A nonzero nested marks a call made by the driver itself, which wants objects of every type
// whatever the type list says. On a resumed call only the type list is read from the arguments
// again; the names and the mode are those stored in the result by the first call.
NxStatus BaseStatement::SQLTablesInternal(SQLCHAR* catalog, SQLSMALLINT catalogLength, SQLCHAR* schema,
                                          SQLSMALLINT schemaLength, SQLCHAR* table, SQLSMALLINT tableLength,
                                          SQLCHAR* types, SQLSMALLINT typesLength, uint16_t nested) {
    // The three names have their lengths checked by prepareCatalogArgument, but the type list does
    // not go through it. SQL_NTS is -3, so -3 passes while -1 gives HY090, even when types is
    // null.
    if (typesLength < 0 && typesLength != SQL_NTS) {
        addOdbcError(SQLSTATE_HY090);
        return NX_ERROR;
    }
    // Built outside the setup block because the hook receives it on resumed calls too. A null list
    // gets length 0 and so selects AllNamedTypes below.
    BaseInString typeList(types, types ? typesLength : 0);
    if (!resuming(this)) {
        auto* info = new BaseTablesInfo(this);
        if (baseInstallCatalogResult(this, info, 0) != NX_OK)
            return NX_ERROR;
        // The mode is judged from the arguments as the application passed them, before any
        // trimming, folding or unescaping.
        info->enumerationMode =
            BaseTablesInfo::modeOf(catalog, catalogLength, schema, schemaLength, table, tableLength, types, typesLength);
        // Starts at 1 so that the zero test below passes in the modes that ask for no limit.
        // Listing catalogs or schemas replaces it with the driver's limit, where 0 means the
        // driver has no such names: ListSchemas with a limit of 0 ends in HYC00, while
        // SearchTables keeps the 1 and goes on.
        uint32_t maximum = 1;
        if (info->enumerationMode == BaseTablesInfo::ListCatalogs && infoNumber(SQL_MAX_CATALOG_NAME_LEN, &maximum) != NX_OK)
            return NX_ERROR;
        if (info->enumerationMode == BaseTablesInfo::ListSchemas && infoNumber(SQL_MAX_SCHEMA_NAME_LEN, &maximum) != NX_OK)
            return NX_ERROR;
        if (maximum == 0) {
            addOdbcError(SQLSTATE_HYC00);
            return NX_ERROR;
        }
        if (info->enumerationMode == BaseTablesInfo::ListTableTypes)
            info->tableTypes = 0; // the hook says which types there are
        if (info->enumerationMode == BaseTablesInfo::SearchTables) {
            // The final true keeps the escape characters in both copies of the catalog name. With
            // a backslash as escape and SQL_ATTR_METADATA_ID off, my\_db stays my\_db as name and
            // as pattern; with escapes removed, the name would become my_db and only the pattern
            // would keep the pair.
            if (prepareCatalogArgument(catalog, catalogLength, SQL_MAX_CATALOG_NAME_LEN, &info->catalogName,
                                       &info->catalogPattern, true) != NX_OK ||
                prepareCatalogArgument(schema, schemaLength, SQL_MAX_SCHEMA_NAME_LEN, &info->schemaName,
                                       &info->schemaPattern) != NX_OK ||
                prepareCatalogArgument(table, tableLength, SQL_MAX_TABLE_NAME_LEN, &info->objectName,
                                       &info->objectPattern) != NX_OK)
                return NX_ERROR;
            if (nested)
                info->tableTypes = BaseTablesInfo::AnyType;
            else if (typeList.length)
                info->tableTypes = baseTableTypeBits(typeList.text, typeList.length);
            else
                info->tableTypes = BaseTablesInfo::AllNamedTypes;
        }
    }
    // The cast holds on both paths: a fresh call has just installed a BaseTablesInfo, and a
    // resumed one finds the result its first call installed.
    auto* info = static_cast<BaseTablesInfo*>(catalogResult);
    return baseRunCatalogQuery(this, [&]() -> NxStatus {
        if (executeTables(&typeList) != NX_OK)
            return NX_ERROR;
        // Turns the type bits set by the hook into rows, but only once the hook has finished. If
        // it suspends, nothing is added, and the resumed call that completes it comes through here
        // again, so the rows are added once.
        if (!resuming(this) && info->enumerationMode == BaseTablesInfo::ListTableTypes &&
            (info->tableTypes & BaseTablesInfo::AllNamedTypes))
            return info->addTypeRowsFromBits();
        return NX_OK;
    });
}

// ---- SQLStatistics ----

SQLRETURN BaseStatement::SQLStatistics(SQLCHAR* catalog, SQLSMALLINT catalogLength, SQLCHAR* schema,
                                       SQLSMALLINT schemaLength, SQLCHAR* table, SQLSMALLINT tableLength,
                                       SQLUSMALLINT unique, SQLUSMALLINT reserved) {
    return baseCatalogCall(this, SQL_API_SQLSTATISTICS, [&] {
        return SQLStatisticsInternal(catalog, catalogLength, schema, schemaLength, table, tableLength, unique,
                                     reserved, 0);
    });
}

NxStatus BaseStatement::SQLStatisticsInternal(SQLCHAR* catalog, SQLSMALLINT catalogLength, SQLCHAR* schema,
                                              SQLSMALLINT schemaLength, SQLCHAR* table, SQLSMALLINT tableLength,
                                              SQLUSMALLINT unique, SQLUSMALLINT, uint16_t nested) {
    if (!resuming(this)) {
        // Refused whatever SQL_ATTR_METADATA_ID says, whereas prepareCatalogArgument rejects a
        // null name only when that option is on. Testing it before the result is created means
        // nothing has been installed yet.
        if (!table) {
            addOdbcError(SQLSTATE_HY009);
            return NX_ERROR;
        }
        auto* info = new BaseStatisticsInfo(this);
        uint32_t collation = SQL_NC_LOW;
        // info may be used only after the install has succeeded, which is why its fields are
        // filled in below.
        if (baseInstallCatalogResult(this, info, 0) != NX_OK || infoNumber(SQL_NULL_COLLATION, &collation) != NX_OK)
            return NX_ERROR;
        info->nullCollation = collation;
        info->unique = unique;
        // No pattern is asked for, so these are plain names: a lone % is not taken as "no
        // restriction", and neither % nor _ gets an escape put before it. The name a_b is asked
        // for as a_b.
        if (prepareCatalogArgument(catalog, catalogLength, SQL_MAX_CATALOG_NAME_LEN, &info->catalogName, nullptr) !=
                NX_OK ||
            prepareCatalogArgument(schema, schemaLength, SQL_MAX_SCHEMA_NAME_LEN, &info->schemaName, nullptr) != NX_OK ||
            prepareCatalogArgument(table, tableLength, SQL_MAX_TABLE_NAME_LEN, &info->objectName, nullptr) != NX_OK)
            return NX_ERROR;
    }
    // nested is not kept in the result, so a caller that resumes must pass the same value again.
    return baseRunCatalogQuery(this, [&] { return executeStatistics(nested); });
}

// ---- SQLPrimaryKeys, SQLForeignKeys ----

SQLRETURN BaseStatement::SQLPrimaryKeys(SQLCHAR* catalog, SQLSMALLINT catalogLength, SQLCHAR* schema,
                                        SQLSMALLINT schemaLength, SQLCHAR* table, SQLSMALLINT tableLength) {
    return baseCatalogCall(this, SQL_API_SQLPRIMARYKEYS, [&] {
        return SQLPrimaryKeysInternal(catalog, catalogLength, schema, schemaLength, table, tableLength);
    });
}

NxStatus BaseStatement::SQLPrimaryKeysInternal(SQLCHAR* catalog, SQLSMALLINT catalogLength, SQLCHAR* schema,
                                               SQLSMALLINT schemaLength, SQLCHAR* table, SQLSMALLINT tableLength) {
    if (!resuming(this)) {
        if (!table) {
            addOdbcError(SQLSTATE_HY009);
            return NX_ERROR;
        }
        auto* info = new BasePrimaryKeysInfo(this);
        // The order in this chain matters. The install comes first, and its failure stops the
        // evaluation before any argument is written into an info that may already be deleted.
        if (baseInstallCatalogResult(this, info, 0) != NX_OK ||
            prepareCatalogArgument(catalog, catalogLength, SQL_MAX_CATALOG_NAME_LEN, &info->catalogName, nullptr) !=
                NX_OK ||
            prepareCatalogArgument(schema, schemaLength, SQL_MAX_SCHEMA_NAME_LEN, &info->schemaName, nullptr) != NX_OK ||
            prepareCatalogArgument(table, tableLength, SQL_MAX_TABLE_NAME_LEN, &info->objectName, nullptr) != NX_OK)
            return NX_ERROR;
    }
    return baseRunCatalogQuery(this, [&] { return executePrimary(); });
}

SQLRETURN BaseStatement::SQLForeignKeys(SQLCHAR* pkCatalog, SQLSMALLINT pkCatalogLength, SQLCHAR* pkSchema,
                                        SQLSMALLINT pkSchemaLength, SQLCHAR* pkTable, SQLSMALLINT pkTableLength,
                                        SQLCHAR* fkCatalog, SQLSMALLINT fkCatalogLength, SQLCHAR* fkSchema,
                                        SQLSMALLINT fkSchemaLength, SQLCHAR* fkTable, SQLSMALLINT fkTableLength) {
    return baseCatalogCall(this, SQL_API_SQLFOREIGNKEYS, [&] {
        return SQLForeignKeysInternal(pkCatalog, pkCatalogLength, pkSchema, pkSchemaLength, pkTable, pkTableLength,
                                      fkCatalog, fkCatalogLength, fkSchema, fkSchemaLength, fkTable, fkTableLength);
    });
}

// Neither table is required here, unlike in SQLPrimaryKeys: a side that is not passed leaves its
// names null for the hook. With SQL_ATTR_METADATA_ID on, prepareCatalogArgument still answers a
// null name with HY009 unless the driver's limit for that kind of name is 0.
NxStatus BaseStatement::SQLForeignKeysInternal(SQLCHAR* pkCatalog, SQLSMALLINT pkCatalogLength, SQLCHAR* pkSchema,
                                               SQLSMALLINT pkSchemaLength, SQLCHAR* pkTable,
                                               SQLSMALLINT pkTableLength, SQLCHAR* fkCatalog,
                                               SQLSMALLINT fkCatalogLength, SQLCHAR* fkSchema,
                                               SQLSMALLINT fkSchemaLength, SQLCHAR* fkTable,
                                               SQLSMALLINT fkTableLength) {
    if (!resuming(this)) {
        auto* info = new BaseForeignKeysInfo(this);
        if (baseInstallCatalogResult(this, info, 0) != NX_OK ||
            prepareCatalogArgument(pkCatalog, pkCatalogLength, SQL_MAX_CATALOG_NAME_LEN, &info->pkCatalogName,
                                   nullptr) != NX_OK ||
            prepareCatalogArgument(pkSchema, pkSchemaLength, SQL_MAX_SCHEMA_NAME_LEN, &info->pkSchemaName, nullptr) !=
                NX_OK ||
            prepareCatalogArgument(pkTable, pkTableLength, SQL_MAX_TABLE_NAME_LEN, &info->pkTableName, nullptr) !=
                NX_OK ||
            prepareCatalogArgument(fkCatalog, fkCatalogLength, SQL_MAX_CATALOG_NAME_LEN, &info->fkCatalogName,
                                   nullptr) != NX_OK ||
            prepareCatalogArgument(fkSchema, fkSchemaLength, SQL_MAX_SCHEMA_NAME_LEN, &info->fkSchemaName, nullptr) !=
                NX_OK ||
            prepareCatalogArgument(fkTable, fkTableLength, SQL_MAX_TABLE_NAME_LEN, &info->fkTableName, nullptr) !=
                NX_OK)
            return NX_ERROR;
    }
    return baseRunCatalogQuery(this, [&] { return executeForeign(); });
}

// ---- SQLProcedures, SQLProcedureColumns ----

SQLRETURN BaseStatement::SQLProcedures(SQLCHAR* catalog, SQLSMALLINT catalogLength, SQLCHAR* schema,
                                       SQLSMALLINT schemaLength, SQLCHAR* procedure, SQLSMALLINT procedureLength) {
    return baseCatalogCall(this, SQL_API_SQLPROCEDURES, [&] {
        return SQLProceduresInternal(catalog, catalogLength, schema, schemaLength, procedure, procedureLength);
    });
}

// The catalog is a plain name, while schema and procedure each yield a name for the server and a
// pattern for filtering rows. With a backslash as escape and SQL_ATTR_METADATA_ID off, get\_%
// gives the name get_% and the pattern get\_%. An argument of just % leaves both null, and
// matchesPattern lets every value pass a null pattern.
NxStatus BaseStatement::SQLProceduresInternal(SQLCHAR* catalog, SQLSMALLINT catalogLength, SQLCHAR* schema,
                                              SQLSMALLINT schemaLength, SQLCHAR* procedure,
                                              SQLSMALLINT procedureLength) {
    if (!resuming(this)) {
        auto* info = new BaseProceduresInfo(this);
        if (baseInstallCatalogResult(this, info, 0) != NX_OK ||
            prepareCatalogArgument(catalog, catalogLength, SQL_MAX_CATALOG_NAME_LEN, &info->catalogName, nullptr) !=
                NX_OK ||
            prepareCatalogArgument(schema, schemaLength, SQL_MAX_SCHEMA_NAME_LEN, &info->schemaName,
                                   &info->schemaPattern) != NX_OK ||
            prepareCatalogArgument(procedure, procedureLength, SQL_MAX_PROCEDURE_NAME_LEN, &info->objectName,
                                   &info->objectPattern) != NX_OK)
            return NX_ERROR;
    }
    return baseRunCatalogQuery(this, [&] { return executeProcedures(); });
}

SQLRETURN BaseStatement::SQLProcedureColumns(SQLCHAR* catalog, SQLSMALLINT catalogLength, SQLCHAR* schema,
                                             SQLSMALLINT schemaLength, SQLCHAR* procedure,
                                             SQLSMALLINT procedureLength, SQLCHAR* column, SQLSMALLINT columnLength) {
    return baseCatalogCall(this, SQL_API_SQLPROCEDURECOLUMNS, [&] {
        return SQLProcedureColumnsInternal(catalog, catalogLength, schema, schemaLength, procedure, procedureLength,
                                           column, columnLength);
    });
}

// Works as SQLProceduresInternal does, with a fourth argument whose pattern is matched against
// column names. Each argument is measured in characters, not bytes, against the limit of its own
// kind, so a multibyte name is not rejected for its byte length.
NxStatus BaseStatement::SQLProcedureColumnsInternal(SQLCHAR* catalog, SQLSMALLINT catalogLength, SQLCHAR* schema,
                                                    SQLSMALLINT schemaLength, SQLCHAR* procedure,
                                                    SQLSMALLINT procedureLength, SQLCHAR* column,
                                                    SQLSMALLINT columnLength) {
    if (!resuming(this)) {
        auto* info = new BaseProcedureColumnsInfo(this);
        if (baseInstallCatalogResult(this, info, 0) != NX_OK ||
            prepareCatalogArgument(catalog, catalogLength, SQL_MAX_CATALOG_NAME_LEN, &info->catalogName, nullptr) !=
                NX_OK ||
            prepareCatalogArgument(schema, schemaLength, SQL_MAX_SCHEMA_NAME_LEN, &info->schemaName,
                                   &info->schemaPattern) != NX_OK ||
            prepareCatalogArgument(procedure, procedureLength, SQL_MAX_PROCEDURE_NAME_LEN, &info->objectName,
                                   &info->objectPattern) != NX_OK ||
            prepareCatalogArgument(column, columnLength, SQL_MAX_COLUMN_NAME_LEN, &info->columnName,
                                   &info->columnPattern) != NX_OK)
            return NX_ERROR;
    }
    return baseRunCatalogQuery(this, [&] { return executeProcCols(); });
}

// ---- SQLTablePrivileges, SQLColumnPrivileges ----

SQLRETURN BaseStatement::SQLTablePrivileges(SQLCHAR* catalog, SQLSMALLINT catalogLength, SQLCHAR* schema,
                                            SQLSMALLINT schemaLength, SQLCHAR* table, SQLSMALLINT tableLength) {
    return baseCatalogCall(this, SQL_API_SQLTABLEPRIVILEGES, [&] {
        return SQLTablePrivilegesInternal(catalog, catalogLength, schema, schemaLength, table, tableLength);
    });
}

// Schema and table are patterns, so a null table is accepted here while SQL_ATTR_METADATA_ID is
// off. With it on, a_b is meant literally: given a backslash as escape and a data source that
// folds names, the pattern becomes A\_B and the name A_B.
NxStatus BaseStatement::SQLTablePrivilegesInternal(SQLCHAR* catalog, SQLSMALLINT catalogLength, SQLCHAR* schema,
                                                   SQLSMALLINT schemaLength, SQLCHAR* table, SQLSMALLINT tableLength) {
    if (!resuming(this)) {
        auto* info = new BaseTablePrivilegesInfo(this);
        if (baseInstallCatalogResult(this, info, 0) != NX_OK ||
            prepareCatalogArgument(catalog, catalogLength, SQL_MAX_CATALOG_NAME_LEN, &info->catalogName, nullptr) !=
                NX_OK ||
            prepareCatalogArgument(schema, schemaLength, SQL_MAX_SCHEMA_NAME_LEN, &info->schemaName,
                                   &info->schemaPattern) != NX_OK ||
            prepareCatalogArgument(table, tableLength, SQL_MAX_TABLE_NAME_LEN, &info->objectName,
                                   &info->objectPattern) != NX_OK)
            return NX_ERROR;
    }
    return baseRunCatalogQuery(this, [&] { return executeTablePriv(); });
}

SQLRETURN BaseStatement::SQLColumnPrivileges(SQLCHAR* catalog, SQLSMALLINT catalogLength, SQLCHAR* schema,
                                             SQLSMALLINT schemaLength, SQLCHAR* table, SQLSMALLINT tableLength,
                                             SQLCHAR* column, SQLSMALLINT columnLength) {
    return baseCatalogCall(this, SQL_API_SQLCOLUMNPRIVILEGES, [&] {
        return SQLColumnPrivilegesInternal(catalog, catalogLength, schema, schemaLength, table, tableLength, column,
                                           columnLength);
    });
}

// Only the column is a pattern; the table must be given and names exactly one table, so it gets
// the same null check as in SQLStatistics and SQLPrimaryKeys.
NxStatus BaseStatement::SQLColumnPrivilegesInternal(SQLCHAR* catalog, SQLSMALLINT catalogLength, SQLCHAR* schema,
                                                    SQLSMALLINT schemaLength, SQLCHAR* table,
                                                    SQLSMALLINT tableLength, SQLCHAR* column,
                                                    SQLSMALLINT columnLength) {
    if (!resuming(this)) {
        if (!table) {
            addOdbcError(SQLSTATE_HY009);
            return NX_ERROR;
        }
        auto* info = new BaseColumnPrivilegesInfo(this);
        if (baseInstallCatalogResult(this, info, 0) != NX_OK ||
            prepareCatalogArgument(catalog, catalogLength, SQL_MAX_CATALOG_NAME_LEN, &info->catalogName, nullptr) !=
                NX_OK ||
            prepareCatalogArgument(schema, schemaLength, SQL_MAX_SCHEMA_NAME_LEN, &info->schemaName, nullptr) != NX_OK ||
            prepareCatalogArgument(table, tableLength, SQL_MAX_TABLE_NAME_LEN, &info->objectName, nullptr) != NX_OK ||
            prepareCatalogArgument(column, columnLength, SQL_MAX_COLUMN_NAME_LEN, &info->columnName,
                                   &info->columnPattern) != NX_OK)
            return NX_ERROR;
    }
    return baseRunCatalogQuery(this, [&] { return executeColPriv(); });
}
