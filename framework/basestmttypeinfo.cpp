// SQLGetTypeInfo: the data source's types, from the connection's fixed
// type table when it has one, else from the server's type procedure;
// filtered by the requested type and served sorted by DATA_TYPE.
#include "framework/basecataloginfo.h"
#include "framework/basecatalogrun.h"
#include "framework/baseconnection.h"
#include "framework/baseenv.h"
#include "framework/baserecord.h"
#include "framework/basestatement.h"

namespace {

// A type the data source may lack: asking for it answers an empty result.
// The wide character types count, so that applications that ask for them
// (pyodbc does at its first connect) get an empty success, not HY004.
bool isKnownType(SQLSMALLINT t) {
    // The ranges follow the numbering of the ODBC constants: SQL_WLONGVARCHAR (-10) to
    // SQL_LONGVARCHAR (-1) also takes in the binary types, SQL_BIGINT, SQL_TINYINT and SQL_BIT.
    return (t >= SQL_CHAR && t <= SQL_DOUBLE) || t == SQL_VARCHAR || (t >= SQL_TYPE_DATE && t <= SQL_TYPE_TIMESTAMP) ||
           (t >= SQL_INTERVAL_YEAR && t <= SQL_INTERVAL_MINUTE_TO_SECOND) || (t >= SQL_WLONGVARCHAR && t <= SQL_LONGVARCHAR);
}

// One row of the connection's type table.
NxStatus addTableRow(BaseGetTypesInfo* info, const TypeInfoStruct& entry, int32_t index, bool odbc2) {
    auto* row = static_cast<GetTypeRowInfo*>(info->newRow());
    if (!row)
        return NX_ERROR;
    BaseConnection* connection = info->statement->connection;
    char text[BASE_MESSAGE_BUFFER];
    const SQLSMALLINT flags = entry.attributes[TypeInfoStruct::FLAGS];
    const SQLSMALLINT t = entry.dataType;
    // The index in the connection's table, not among the selected rows: the third entry gets 2
    // even when it is the only match.
    row->position = index;
    row->sqlType = t;
    // ok collects the text failures. Once it is false the later texts are skipped, and the single
    // exit below frees the row.
    bool ok = row->setText(1, entry.typeName) == NX_OK;
    // ODBC 2 applications get the old date codes: SQL_TYPE_DATE is 91 and SQL_DATE 9, so 82 is
    // subtracted and 93 becomes 11. row->sqlType keeps the ODBC 3 code.
    row->setNumber(2, odbc2 && t >= SQL_TYPE_DATE && t <= SQL_TYPE_TIMESTAMP ? t - (SQL_TYPE_DATE - SQL_DATE) : t);
    row->setNumber(3, entry.columnSize);
    ok = ok && (!entry.literalPrefix || row->setText(4, entry.literalPrefix) == NX_OK);
    ok = ok && (!entry.literalSuffix || row->setText(5, entry.literalSuffix) == NX_OK);
    // Resource number 0 means that the type has no create parameters, and column 6 is left unset.
    if (ok && entry.attributes[TypeInfoStruct::CREATE_PARAMS]) {
        connection->getDriverResourceStr(static_cast<uint16_t>(entry.attributes[TypeInfoStruct::CREATE_PARAMS]), text);
        ok = row->setText(6, text) == NX_OK;
    }
    row->setNumber(7, entry.attributes[TypeInfoStruct::NULLABLE]);
    row->setNumber(8, (flags & TypeInfoStruct::FLAG_CASE_SENSITIVE) ? 1 : 0);
    row->setNumber(9, entry.attributes[TypeInfoStruct::SEARCHABLE]);
    row->setNumber(10, (flags & TypeInfoStruct::FLAG_UNSIGNED) ? 1 : 0);
    row->setNumber(11, (flags & TypeInfoStruct::FLAG_FIXED_PREC_SCALE) ? 1 : 0);
    row->setNumber(12, (flags & TypeInfoStruct::FLAG_AUTO_UNIQUE) ? 1 : 0);
    if (ok && entry.localTypeNameId) {
        connection->getDriverResourceStr(entry.localTypeNameId, text);
        ok = row->setText(13, text) == NX_OK;
    }
    row->setNumber(14, entry.attributes[TypeInfoStruct::MINIMUM_SCALE]);
    row->setNumber(15, entry.attributes[TypeInfoStruct::MAXIMUM_SCALE]);
    row->setNumber(19, entry.extra);
    // The row belongs to this function until rows.add succeeds, so either failure deletes it here.
    if (!ok || info->rows.add(row) != NX_OK) {
        delete row;
        return NX_ERROR;
    }
    return NX_OK;
}

} // namespace

SQLRETURN BaseStatement::SQLGetTypeInfo(SQLSMALLINT dataType) {
    return baseCatalogCall(this, SQL_API_SQLGETTYPEINFO, [&] { return SQLGetTypeInfoInternal(dataType); });
}

// Runs again from the top for each repeat of an asynchronous call. Only the first pass installs a
// result object; later passes pick it up from catalogResult.
NxStatus BaseStatement::SQLGetTypeInfoInternal(SQLSMALLINT dataType) {
    const bool odbc2 = connection->env->isOdbc2();
    // Old date codes are raised to the ODBC 3 ones before anything compares them: 9 + 82 gives 91,
    // SQL_TYPE_DATE.
    if (odbc2 && dataType >= SQL_DATE && dataType <= SQL_TIMESTAMP)
        dataType = static_cast<SQLSMALLINT>(dataType + (SQL_TYPE_DATE - SQL_DATE));
    if (!(stmtFlags & AsyncPending)) {
        auto* info = new BaseGetTypesInfo(this);
        if (baseInstallCatalogResult(this, info, -1) != NX_OK)
            return NX_ERROR;
        // Set only after the install succeeded; on failure info is not touched again.
        info->requestedType = dataType;
    }
    auto* info = static_cast<BaseGetTypesInfo*>(catalogResult);
    // A fixed table is filtered right here, and collected tells that the rows are complete.
    if (connection->typeTable) {
        for (uint16_t i = 0; i < connection->typeTableCount; ++i) {
            const TypeInfoStruct& entry = connection->typeTable[i];
            if ((dataType == SQL_ALL_TYPES || entry.dataType == dataType) && addTableRow(info, entry, i, odbc2) != NX_OK)
                return NX_ERROR;
        }
        info->collected = true;
    }
    // This step is common to both sources; with a fixed table its query part just returns NX_OK
    // and asks the server nothing.
    if (baseRunCatalogQuery(this, [&] { return connection->typeTable ? NX_OK : getTypeInfo(dataType); }) != NX_OK)
        return NX_ERROR;
    // An empty result can be judged only once the query has finished. If there are rows, the
    // requested type is not questioned, so a driver's own type codes work.
    if ((stmtFlags & AsyncPending) || info->rows.count)
        return NX_OK;
    // Reached only without rows: -150 gives HYC00, -50 gives HY004, and SQL_WVARCHAR (-9) is a
    // known type and gives an empty success.
    if (dataType < -99) {
        addOdbcError(SQLSTATE_HYC00);
        return NX_ERROR;
    }
    if (!isKnownType(dataType)) {
        addOdbcError(SQLSTATE_HY004);
        return NX_ERROR;
    }
    return NX_OK;
}
