// SQLSpecialColumns: the server's answer when it gives one; otherwise the
// best row identifier is derived from the table's unique indexes (from
// SQLStatistics) and its columns' descriptions (from SQLColumns).
#include <cstring>

#include "framework/basecataloginfo.h"
#include "framework/basecatalogrun.h"
#include "framework/baseconnection.h"
#include "framework/basestatement.h"
#include "support/ram.h"

namespace {

// workArounds: never ask the server, always derive from the indexes.
constexpr uint32_t WA_DERIVE_ROW_IDENTIFIER = 0x200;

// Null never matches, not even another null, so a row without a name belongs to no index and to no
// column.
bool sameText(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

// Keeps the rows of the first index whose every key column was found with
// its type: an index missing any of its columns cannot identify a row.
void keepOneCompleteIndex(NxSortedArray& rows) {
    // Borrowed from a row's indexName, not copied. The deletion loop below spares that row, since
    // its name equals itself.
    const char* chosen = nullptr;
    for (uint32_t i = 0; i < rows.count && !chosen; ++i) {
        const char* index = static_cast<SpecialRowInfo*>(rows.getAt(i))->indexName;
        bool complete = true;
        // One bad row rules out the whole index. Column 2 is null when deriveRowIdentifier struck
        // the index out for a nullable key column; column 4 is the type name copied from the
        // column's description.
        for (uint32_t j = 0; j < rows.count; ++j) {
            auto* row = static_cast<SpecialRowInfo*>(rows.getAt(j));
            if (sameText(row->indexName, index) && (row->isNull(2) || row->isNull(4)))
                complete = false;
        }
        if (complete)
            chosen = index;
    }
    // Walks from the end so that a deletion does not shift rows still to be visited. With no
    // complete index every row goes, and the caller serves an empty result.
    for (uint32_t i = rows.count; i-- > 0;)
        if (!chosen || !sameText(static_cast<SpecialRowInfo*>(rows.getAt(i))->indexName, chosen))
            rows.deleteAtIndex(i);
}

} // namespace

SQLRETURN BaseStatement::SQLSpecialColumns(SQLUSMALLINT identifierType, SQLCHAR* catalog, SQLSMALLINT catalogLength,
                                           SQLCHAR* schema, SQLSMALLINT schemaLength, SQLCHAR* table,
                                           SQLSMALLINT tableLength, SQLUSMALLINT scope, SQLUSMALLINT nullable) {
    return baseCatalogCall(this, SQL_API_SQLSPECIALCOLUMNS, [&] {
        return SQLSpecialColumnsInternal(identifierType, catalog, catalogLength, schema, schemaLength, table,
                                         tableLength, scope, nullable);
    });
}

// Tries the server first and falls back to deriveRowIdentifier when it has no result. While an
// asynchronous call is pending, repeated calls skip the setup and carry on with the result object
// already installed.
NxStatus BaseStatement::SQLSpecialColumnsInternal(SQLUSMALLINT identifierType, SQLCHAR* catalog,
                                                  SQLSMALLINT catalogLength, SQLCHAR* schema,
                                                  SQLSMALLINT schemaLength, SQLCHAR* table, SQLSMALLINT tableLength,
                                                  SQLUSMALLINT scope, SQLUSMALLINT nullable) {
    if (!(stmtFlags & AsyncPending)) {
        if (!table) {
            addOdbcError(SQLSTATE_HY009);
            return NX_ERROR;
        }
        auto* info = new BaseSpecialColumnsInfo(this);
        if (baseInstallCatalogResult(this, info, -1) != NX_OK ||
            prepareCatalogArgument(catalog, catalogLength, SQL_MAX_CATALOG_NAME_LEN, &info->catalogName, nullptr) !=
                NX_OK ||
            prepareCatalogArgument(schema, schemaLength, SQL_MAX_SCHEMA_NAME_LEN, &info->schemaName, nullptr) != NX_OK ||
            prepareCatalogArgument(table, tableLength, SQL_MAX_TABLE_NAME_LEN, &info->objectName, nullptr) != NX_OK)
            return NX_ERROR;
        // Kept on the result object because later steps read them there: deriveRowIdentifier tests
        // info->nullable, not an argument of its own.
        info->identifierType = identifierType;
        info->scope = scope;
        info->nullable = nullable;
    }
    auto* info = static_cast<BaseSpecialColumnsInfo*>(catalogResult);
    if (!(connection->workArounds & WA_DERIVE_ROW_IDENTIFIER)) {
        uint16_t noResult = 0;
        bool answered = false;
        if (baseRunCatalogQuery(this, [&]() -> NxStatus {
                // A failure here ends the call; only a successful run that reports no result leads
                // on to the derivation.
                if (executeSpecial(&noResult) != NX_OK)
                    return NX_ERROR;
                answered = !noResult;
                // A query still pending also leaves noResult unsettled, so it must not be marked
                // as collected yet.
                if (!answered && !(stmtFlags & AsyncPending))
                    info->collected = true; // nothing to read: derive below
                return NX_OK;
            }) != NX_OK)
            return NX_ERROR;
        // Pending, answered by the server, or rows already gathered: in each case there is nothing
        // to derive.
        if ((stmtFlags & AsyncPending) || answered || info->rows.count)
            return NX_OK;
    }
    if (identifierType != SQL_BEST_ROWID) {
        // Row versions are not known without the server: an empty result.
        info->collected = true;
        finishCatalogExecution();
        return NX_OK;
    }
    uint32_t savedFlags = options.optionFlags;
    options.optionFlags &= ~uint32_t{BaseStmtOptions::AsyncEnable}; // the nested calls run to their end
    NxStatus status = deriveRowIdentifier(info, catalog, catalogLength, schema, schemaLength, table, tableLength);
    // Restored before the status is tested, so that a failed derivation does not leave the
    // statement with asynchronous execution switched off.
    options.optionFlags = savedFlags;
    if (status != NX_OK)
        return NX_ERROR;
    info->collected = true; // served from the derived rows, whichever way they came
    finishCatalogExecution();
    return NX_OK;
}

// Works in two passes, each with a nested catalog result that sits on top of info and is popped
// after use. The first makes one row per key column of each unique index; the second fills in
// types and strikes out indexes with unwanted nullable columns.
NxStatus BaseStatement::deriveRowIdentifier(BaseSpecialColumnsInfo* info, SQLCHAR* catalog,
                                            SQLSMALLINT catalogLength, SQLCHAR* schema, SQLSMALLINT schemaLength,
                                            SQLCHAR* table, SQLSMALLINT tableLength) {
    // The key columns of every unique index, in index order.
    if (SQLStatisticsInternal(catalog, catalogLength, schema, schemaLength, table, tableLength, SQL_INDEX_UNIQUE, 0,
                              1) != NX_OK)
        return NX_ERROR;
    // The nested call has made its own result current, which is why info is passed in rather than
    // read from catalogResult.
    BaseCatalogInfo* statistics = catalogResult;
    NxStatus status = NX_OK;
    for (uint32_t i = 0; i < statistics->rows.count && status == NX_OK; ++i) {
        auto* index = static_cast<BaseCatalogRow*>(statistics->rows.getAt(i));
        // Column 4 is NON_UNIQUE: a null there counts as not unique. Rows without an index name
        // (column 6) and table statistics rows (column 7) are skipped as well.
        bool unique = !index->isNull(4) && index->number(4) == SQL_FALSE;
        if (index->isNull(6) || !unique || (!index->isNull(7) && index->number(7) == SQL_TABLE_STAT))
            continue;
        auto* row = new SpecialRowInfo();
        status = row ? NX_OK : NX_ERROR;
        if (status == NX_OK) {
            row->setNumber(1, SQL_SCOPE_SESSION);
            // The row needs its own copy of the name, since the statistics result it comes from is
            // popped before the name is last used.
            row->indexName = ramAllocStr(index->text(6));
            status = row->indexName && row->setText(2, index->text(9)) == NX_OK ? NX_OK : NX_ERROR;
        }
        if (status == NX_OK)
            status = info->rows.add(row);
        // The row belongs to info->rows only once add has succeeded; until then it is freed here.
        if (status != NX_OK)
            delete row;
    }
    popCatalogResult();
    // No unique index is not an error: NX_OK with no rows gives an empty result, and the column
    // query is spared.
    if (status != NX_OK || info->rows.count == 0)
        return status;

    // Each key column's description.
    if (SQLColumnsInternal(catalog, catalogLength, schema, schemaLength, table, tableLength, nullptr, 0) != NX_OK)
        return NX_ERROR;
    BaseCatalogInfo* columns = catalogResult;
    bool end = false;
    for (columns->fetchNext(&end); !end && status == NX_OK; columns->fetchNext(&end)) {
        BaseCatalogValue name = columns->deliveredValue(4);
        BaseCatalogValue nullableValue = columns->deliveredValue(11);
        bool nullableColumn = nullableValue.present && nullableValue.number == SQL_NULLABLE;
        // No break after a match, because one column can be part of several indexes and each of
        // its rows needs the description.
        for (uint32_t i = 0; i < info->rows.count && status == NX_OK; ++i) {
            auto* row = static_cast<SpecialRowInfo*>(info->rows.getAt(i));
            if (!sameText(row->text(2), name.text))
                continue;
            static constexpr uint16_t from[] = {5, 6, 7, 8, 9};
            // Column from[k] of SQLColumns goes to column k + 3 here: k = 0 copies DATA_TYPE from
            // 5 to 3, k = 4 copies DECIMAL_DIGITS from 9 to 7.
            for (uint16_t k = 0; k < 5 && status == NX_OK; ++k) {
                BaseCatalogValue v = columns->deliveredValue(from[k]);
                uint16_t to = static_cast<uint16_t>(k + 3);
                if (v.text)
                    status = row->setText(to, v.text);
                else if (v.present)
                    row->setNumber(to, v.number);
                else
                    row->setNull(to);
            }
            row->setNumber(8, SQL_PC_NOT_PSEUDO);
            // A nullable key column identifies no row when NULLs are not
            // wanted: its whole index is out.
            if (info->nullable != SQL_NULLABLE && nullableColumn)
                for (uint32_t j = 0; j < info->rows.count; ++j) {
                    // Only marks the rows; keepOneCompleteIndex removes them later. With index A
                    // on (a, b) and index B on (c), a nullable b nulls column 2 in both rows of A,
                    // so B can be chosen.
                    auto* other = static_cast<SpecialRowInfo*>(info->rows.getAt(j));
                    if (sameText(other->indexName, row->indexName))
                        other->setNull(2);
                }
        }
    }
    popCatalogResult();
    if (status != NX_OK)
        return NX_ERROR;
    // Must wait until all columns have been read: before that, a sound index would still have rows
    // without a type.
    keepOneCompleteIndex(info->rows);
    return NX_OK;
}
