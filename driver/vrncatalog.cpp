// The catalog procedures: how each catalog function asks the server (which
// procedure, in which database, with which named parameters), sending the
// call and reading up to its row result, and putting back afterwards what
// a call changed on the connection.
//
// A catalog argument naming another database runs the procedure there: the
// database is switched through the connection's checked "use" before the
// call and back as soon as the result ends. A name that cannot be a
// database of the server (a pattern, a name that is no identifier) and an
// unknown database answer an empty result; every other failure of the
// switch is reported.
#include <cstring>
#include <functional>

#include "driver/vrnconnection.h"
#include "driver/vrndescriptor.h"
#include "driver/vrnstatement.h"
#include "framework/basecataloginfo.h"
#include "framework/basedescriptor.h"
#include "framework/basestring.h"
#include "framework/currentlist.h"
#include "support/ram.h"

namespace {

// The server's "no such database" and "no such procedure" messages.
constexpr int32_t kUnknownDatabase = 911;
// A procedure name fits the server's names.
constexpr size_t kProcedureNameMax = 30;

// Failure exactly when the current list holds an error: a step that posted
// only warnings has succeeded.
NxStatus statusRule() { return baseCurrentListHasError() ? NX_ERROR : NX_OK; }

bool hasNativeError(uint32_t from, int32_t number) {
    NxErrorList* list = NxErrorKeeper::currentList();
    for (uint32_t i = from; list && i < list->count; ++i)
        if (list->at(i)->nativeError == number)
            return true;
    return false;
}

bool onlyWarningsSince(uint32_t from) {
    NxErrorList* list = NxErrorKeeper::currentList();
    if (!list || list->count <= from)
        return false;
    for (uint32_t i = from; i < list->count; ++i)
        if (!list->at(i)->isWarning())
            return false;
    return true;
}

} // namespace

// ---- The steps every hook takes ----

NxStatus VrnStatement::beginCatalogProcedure(const char* catalog, const char* procedure, bool* nothing) {
    *nothing = false;
    // A cursor whose close waits for the statement's next send goes first:
    // the call needs the command to itself.
    if (checkActiveStatements() != NX_OK || ensureCommand() != NX_OK || sendPendingClose() != NX_OK)
        return NX_ERROR;
    VrnConnection* c = vrnConnection();
    if (catalog && *catalog) {
        auto length = static_cast<uint32_t>(std::strlen(catalog));
        bool current = c->databaseName.text && c->databaseName.length == length &&
                       std::memcmp(c->databaseName.text, catalog, length) == 0;
        if (!vrnIsDatabaseName(catalog, length)) {
            *nothing = true; // no database has such a name
        } else if (!current && c->databaseName.text) {
            uint32_t before = baseCurrentRecordCount();
            if (c->useDatabase(catalog, length) != NX_OK) {
                if (!hasNativeError(before, kUnknownDatabase))
                    return NX_ERROR; // reported: the link, a right, the server
                baseDropRecordsAfter(before);
                *nothing = true;
            } else {
                catalogDatabaseSwitched = true;
            }
        }
        if (*nothing) {
            setToAllocatedState(0);
            return NX_OK;
        }
    }
    prepareKind = PreparedByCatalog;
    char name[kProcedureNameMax + 1] = {};
    std::strncpy(name, procedure, kProcedureNameMax);
    auto nameLength = static_cast<SQLINTEGER>(std::strlen(name));
    if (connection->translation.isLoaded() && connection->toDataSource(SQL_VARCHAR, name, nameLength) != NX_OK)
        return NX_ERROR;
    cursorState &= ~EndOfResults;
    nextResultType = 0;
    if (ct_command(command, VC_RPC_CMD, name, nameLength, VC_UNUSED) != VC_SUCCEED) {
        int32_t type = 0;
        lastResults = ct_results(command, &type);
        statemenTrashResults();
        if (!baseCurrentListHasError())
            addOdbcError(SQLSTATE_HY000);
        return NX_ERROR;
    }
    return statusRule();
}

NxStatus VrnStatement::addProcedureParameter(const char* name, const char* value) {
    ClientDataFormat format{};
    std::strncpy(format.name, name, sizeof format.name - 1);
    format.nameLength = static_cast<int32_t>(std::strlen(format.name));
    format.status = VC_STATUS_INPUTVALUE;
    format.maxLength = VC_UNUSED;
    format.datatype = VC_CHAR_TYPE;
    int32_t rc = value ? ct_param(command, &format, const_cast<char*>(value), static_cast<int32_t>(std::strlen(value)), 0)
                       : ct_param(command, &format, nullptr, VC_UNUSED, 0);
    if (rc == VC_SUCCEED)
        return NX_OK;
    if (!baseCurrentListHasError())
        addOdbcError(SQLSTATE_HY000);
    return NX_ERROR;
}

NxStatus VrnStatement::addProcedureParameter(const char* name, int32_t value) {
    ClientDataFormat format{};
    if (name) {
        std::strncpy(format.name, name, sizeof format.name - 1);
        format.nameLength = static_cast<int32_t>(std::strlen(format.name));
    }
    format.status = VC_STATUS_INPUTVALUE;
    format.maxLength = VC_UNUSED;
    format.datatype = VC_INT_TYPE;
    if (ct_param(command, &format, &value, sizeof value, 0) == VC_SUCCEED)
        return NX_OK;
    if (!baseCurrentListHasError())
        addOdbcError(SQLSTATE_HY000);
    return NX_ERROR;
}

NxStatus VrnStatement::addTableParameters(const char* catalog, const char* schema, const char* table) {
    if (addProcedureParameter("@table_name", table ? table : "%") != NX_OK ||
        addProcedureParameter("@table_owner", schema) != NX_OK ||
        addProcedureParameter("@table_qualifier", catalog) != NX_OK)
        return NX_ERROR;
    return NX_OK;
}

NxStatus VrnStatement::sendCatalogProcedure() {
    uint32_t before = baseCurrentRecordCount();
    setQueryTimeout();
    auto giveUp = [&]() -> NxStatus {
        if (lastResults != VC_END_RESULTS)
            ct_cancel(nullptr, command, VC_CANCEL_ALL);
        lastResults = VC_END_RESULTS;
        cursorState |= EndOfResults; // nothing is left to read
        if (vrnConnection()->isLinkDead())
            dropConnection();
        if (!baseCurrentListHasError() && baseCurrentRecordCount() == before)
            return NX_OK;
        return statusRule();
    };
    // Found nothing, or ended without rows: an empty answer, no result open.
    auto empty = [&]() -> NxStatus {
        statemenTrashResults();
        setToAllocatedState(0);
        return NX_OK;
    };
    if (ct_send(command) != VC_SUCCEED) {
        int32_t type = 0;
        lastResults = ct_results(command, &type);
        statemenTrashResults();
        if (!baseCurrentListHasError())
            addOdbcError(SQLSTATE_HY000);
        return giveUp();
    }
    lastResults = VC_SUCCEED;
    for (;;) {
        int32_t type = 0;
        lastResults = ct_results(command, &type);
        if (lastResults == VC_END_RESULTS)
            return empty();
        if (lastResults == VC_CANCELLED) {
            addOdbcError(65); // HY008
            return giveUp();
        }
        if (lastResults != VC_SUCCEED) {
            if (!baseCurrentListHasError())
                addOdbcError(SQLSTATE_HY000);
            return giveUp();
        }
        switch (type) {
        case VC_ROW_RESULT: {
            // The procedure's columns are described on an IRD of their own;
            // the statement's IRD keeps the catalog columns.
            BaseIRD* catalogIRD = ird;
            uint16_t catalogColumns = resultColumns;
            delete catalogServerIRD;
            catalogServerIRD = nullptr;
            if (allocIRD(&catalogServerIRD) != NX_OK || !catalogServerIRD)
                return giveUp();
            ird = catalogServerIRD;
            NxStatus described = describeResult() == NX_OK && bindColumns() == NX_OK ? NX_OK : NX_ERROR;
            catalogServerColumns = resultColumns;
            ird = catalogIRD;
            resultColumns = catalogColumns;
            resultDescribed = true;
            if (described != NX_OK) {
                if (!baseCurrentListHasError())
                    addOdbcError(SQLSTATE_HY000);
                return giveUp();
            }
            batchRow = batchRows = 0;
            return statusRule();
        }
        case VC_STATUS_RESULT: {
            int32_t rows = 0;
            int32_t rc = ct_fetch(command, VC_UNUSED, VC_UNUSED, VC_UNUSED, &rows);
            int32_t status = 0, got = 0;
            // A status without its value: no rows follow.
            if (rc != VC_SUCCEED || ct_get_data(command, 1, &status, sizeof status, &got) == VC_FAIL)
                return giveUp();
            do
                rc = ct_fetch(command, VC_UNUSED, VC_UNUSED, VC_UNUSED, &rows);
            while (rc == VC_SUCCEED);
            if (rc != VC_END_DATA)
                return giveUp();
            if (status == 1 && onlyWarningsSince(before)) {
                // The procedure's "nothing found" is no message for the application.
                baseDropRecordsAfter(before);
                return empty();
            }
            break;
        }
        case VC_CMD_DONE:
        case VC_CMD_SUCCEED:
            break;
        case VC_CMD_FAIL:
            statemenTrashResults();
            if (!baseCurrentListHasError())
                addOdbcError(SQLSTATE_HY000);
            return giveUp();
        default:
            return giveUp();
        }
    }
}

namespace {

// One catalog hook: the call set up in `catalog`, its parameters, the send.
NxStatus runProcedure(VrnStatement* s, const char* catalog, const char* procedure,
                      const std::function<NxStatus()>& parameters) {
    bool nothing = false;
    if (s->beginCatalogProcedure(catalog, procedure, &nothing) != NX_OK)
        return statusRule();
    if (nothing)
        return NX_OK;
    if (parameters() != NX_OK)
        return NX_ERROR;
    return s->sendCatalogProcedure();
}

} // namespace

// ---- The hooks ----

NxStatus VrnStatement::executeColumns() {
    auto* info = static_cast<BaseColumnsInfo*>(catalogResult);
    return runProcedure(this, info->catalogName.get(), "sp_columns", [&] {
        return addTableParameters(info->catalogName.get(), info->schemaName.get(), info->objectName.get()) == NX_OK
                   ? addProcedureParameter("@column_name", info->columnName.get())
                   : NX_ERROR;
    });
}

NxStatus VrnStatement::executeColPriv() {
    auto* info = static_cast<BaseColumnPrivilegesInfo*>(catalogResult);
    return runProcedure(this, info->catalogName.get(), "sp_column_privileges", [&] {
        return addTableParameters(info->catalogName.get(), info->schemaName.get(), info->objectName.get());
    });
}

NxStatus VrnStatement::executeTablePriv() {
    auto* info = static_cast<BaseTablePrivilegesInfo*>(catalogResult);
    return runProcedure(this, info->catalogName.get(), "sp_table_privileges", [&] {
        return addTableParameters(info->catalogName.get(), info->schemaName.get(), info->objectName.get());
    });
}

NxStatus VrnStatement::executePrimary() {
    auto* info = static_cast<BasePrimaryKeysInfo*>(catalogResult);
    return runProcedure(this, info->catalogName.get(), "sp_pkeys", [&] {
        return addTableParameters(info->catalogName.get(), info->schemaName.get(), info->objectName.get());
    });
}

NxStatus VrnStatement::executeForeign() {
    auto* info = static_cast<BaseForeignKeysInfo*>(catalogResult);
    const char* catalog = !info->pkCatalogName.isNull() ? info->pkCatalogName.get() : info->fkCatalogName.get();
    return runProcedure(this, catalog, "sp_fkeys", [&]() -> NxStatus {
        const std::pair<const char*, const BaseCatalogName*> given[] = {
            {"@pktable_name", &info->pkTableName},   {"@pktable_owner", &info->pkSchemaName},
            {"@pktable_qualifier", &info->pkCatalogName}, {"@fktable_name", &info->fkTableName},
            {"@fktable_owner", &info->fkSchemaName}, {"@fktable_qualifier", &info->fkCatalogName}};
        for (const auto& [name, value] : given)
            if (!value->isNull() && addProcedureParameter(name, value->get()) != NX_OK)
                return NX_ERROR;
        return NX_OK;
    });
}

NxStatus VrnStatement::executeProcedures() {
    auto* info = static_cast<BaseProceduresInfo*>(catalogResult);
    return runProcedure(this, info->catalogName.get(), "sp_stored_procedures", [&]() -> NxStatus {
        const std::pair<const char*, const BaseCatalogName*> given[] = {
            {"@sp_name", &info->objectName}, {"@sp_owner", &info->schemaName}, {"@sp_qualifier", &info->catalogName}};
        for (const auto& [name, value] : given)
            if (!value->isNull() && addProcedureParameter(name, value->get()) != NX_OK)
                return NX_ERROR;
        return NX_OK;
    });
}

NxStatus VrnStatement::executeProcCols() {
    auto* info = static_cast<BaseProcedureColumnsInfo*>(catalogResult);
    return runProcedure(this, info->catalogName.get(), "sp_sproc_columns", [&]() -> NxStatus {
        const std::pair<const char*, const BaseCatalogName*> given[] = {
            {"@procedure_name", &info->objectName},
            {"@procedure_owner", &info->schemaName},
            {"@procedure_qualifier", &info->catalogName},
            {"@column_name", &info->columnName}};
        for (const auto& [name, value] : given)
            if (!value->isNull() && addProcedureParameter(name, value->get()) != NX_OK)
                return NX_ERROR;
        return NX_OK;
    });
}

NxStatus VrnStatement::executeSpecial(uint16_t* noResult) {
    auto* info = static_cast<BaseSpecialColumnsInfo*>(catalogResult);
    // Without NULLs allowed the answer is derived from the unique indexes.
    *noResult = info->nullable == SQL_NO_NULLS ? 1 : 0;
    if (*noResult)
        return NX_OK;
    bool gateway = vrnConnection()->gateway;
    bool nothing = false;
    if (beginCatalogProcedure(info->catalogName.get(), "sp_special_columns", &nothing) != NX_OK)
        return statusRule();
    if (nothing)
        return NX_OK;
    NxStatus added = gateway ? addProcedureParameter("@col_type", static_cast<int32_t>(info->identifierType))
                             : addProcedureParameter("@col_type", info->identifierType == SQL_BEST_ROWID ? "R" : "V");
    if (added != NX_OK ||
        addTableParameters(info->catalogName.get(), info->schemaName.get(), info->objectName.get()) != NX_OK)
        return NX_ERROR;
    if (gateway && (addProcedureParameter(nullptr, static_cast<int32_t>(info->scope)) != NX_OK ||
                    addProcedureParameter(nullptr, static_cast<int32_t>(info->nullable)) != NX_OK))
        return NX_ERROR;
    return sendCatalogProcedure();
}

NxStatus VrnStatement::executeStatistics(uint16_t) {
    auto* info = static_cast<BaseStatisticsInfo*>(catalogResult);
    // The procedure compares with NULL as if NULL were a value; the setting
    // is put back when the result ends (endCatalogProcedure).
    vrnConnection()->runQuietly("set ANSINULL off");
    catalogAnsiNullOff = true;
    bool gateway = vrnConnection()->gateway;
    return runProcedure(this, info->catalogName.get(), "sp_statistics", [&]() -> NxStatus {
        if (addTableParameters(info->catalogName.get(), info->schemaName.get(), info->objectName.get()) != NX_OK)
            return NX_ERROR;
        if (!gateway && addProcedureParameter("@is_unique", info->unique == SQL_INDEX_UNIQUE ? "Y" : "N") != NX_OK)
            return NX_ERROR;
        return NX_OK;
    });
}

NxStatus VrnStatement::getTypeInfo(SQLSMALLINT dataType) {
    // The server's procedure knows the timestamp type by its ODBC 2 number.
    int32_t asked = dataType == SQL_TYPE_TIMESTAMP ? SQL_TIMESTAMP : dataType;
    return runProcedure(this, nullptr, "sp_datatype_info",
                        [&] { return addProcedureParameter("@data_type", asked); });
}

NxStatus VrnStatement::executeTables(BaseInString* tableTypes) {
    auto* info = static_cast<BaseTablesInfo*>(catalogResult);
    switch (info->enumerationMode) {
    case BaseTablesInfo::ListCatalogs:
        return runProcedure(this, nullptr, "sp_databases", [] { return NX_OK; });
    case BaseTablesInfo::ListSchemas:
        return runProcedure(this, nullptr, "sp_tables", [&] {
            return addProcedureParameter("@table_name", "") == NX_OK &&
                           addProcedureParameter("@table_owner", "%") == NX_OK &&
                           addProcedureParameter("@table_qualifier", "") == NX_OK
                       ? NX_OK
                       : NX_ERROR;
        });
    case BaseTablesInfo::ListTableTypes:
        // Nothing to ask: the framework lists the types the server has.
        info->tableTypes = BaseTablesInfo::TypeTable | BaseTablesInfo::TypeSystemTable | BaseTablesInfo::TypeView;
        if (vrnConnection()->gateway)
            info->tableTypes |= BaseTablesInfo::TypeSynonym | BaseTablesInfo::TypeAlias;
        return NX_OK;
    default:
        break;
    }
    const char* schema = info->schemaName.get();
    const char* table = info->objectName.get();
    if ((schema && !*schema) || (table && !*table))
        return NX_OK; // an empty schema or table name names nothing here
    // The type list as the procedure takes it: every item quoted.
    NxString types;
    if (tableTypes && tableTypes->length) {
        if (types.initialize("") != NX_OK)
            return NX_ERROR;
        const char* p = tableTypes->text;
        const char* end = p + tableTypes->length;
        while (p < end) {
            const char* comma = static_cast<const char*>(std::memchr(p, ',', static_cast<size_t>(end - p)));
            const char* stop = comma ? comma : end;
            while (p < stop && *p == ' ')
                ++p;
            const char* last = stop;
            while (last > p && last[-1] == ' ')
                --last;
            NxStatus added = NX_OK;
            if (last > p && *p == '\'')
                added = types.concat(p, static_cast<uint32_t>(last - p));
            else if (last > p)
                added = types.addQuotedBytes(NxSubString(p, static_cast<uint32_t>(last - p)), '\'');
            if (added != NX_OK || (comma && types.concat(',') != NX_OK))
                return NX_ERROR;
            p = comma ? comma + 1 : end;
        }
    }
    // The catalog argument of SQLTables keeps its pattern escapes: the
    // database it names is the text without them (an unescaped "%" or "_"
    // stays, and a "%" can name no database).
    NxString catalog;
    const char* catalogName = info->catalogName.get();
    if (catalogName) {
        BaseCatalogNaming naming;
        if (readCatalogNaming(&naming) != NX_OK || catalog.initialize("") != NX_OK)
            return NX_ERROR;
        for (const char* p = catalogName; *p; ++p) {
            if (naming.escape && *p == naming.escape && p[1])
                ++p;
            if (catalog.concat(*p) != NX_OK)
                return NX_ERROR;
        }
        catalogName = catalog.cString();
    }
    return runProcedure(this, catalogName, "sp_tables", [&]() -> NxStatus {
        if (addTableParameters(catalogName, schema, table) != NX_OK)
            return NX_ERROR;
        if (types.length && addProcedureParameter("@table_type", types.cString()) != NX_OK)
            return NX_ERROR;
        return NX_OK;
    });
}

// ---- After the result ----

NxStatus VrnStatement::endCatalogProcedure() {
    delete catalogServerIRD;
    catalogServerIRD = nullptr;
    catalogServerColumns = 0;
    VrnConnection* c = vrnConnection();
    NxStatus status = NX_OK;
    if (catalogAnsiNullOff) {
        catalogAnsiNullOff = false;
        if (c->serverLink)
            c->runQuietly("set ANSINULL on");
    }
    if (catalogDatabaseSwitched) {
        catalogDatabaseSwitched = false;
        if (c->serverLink && c->databaseName.text && c->useDatabase(c->databaseName.text, c->databaseName.length) != NX_OK)
            status = NX_ERROR;
    }
    return status;
}
