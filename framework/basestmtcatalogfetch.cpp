// Serving a collected catalog result: the fetch functions and SQLGetData
// read the catalog rows held in memory through the same steps they use for
// a server's rows, so that binding, rowsets, conversion and reading a value
// in pieces behave alike for both.
#include "framework/basecataloginfo.h"
#include "framework/baseconnection.h"
#include "framework/baseconvert.h"
#include "framework/basestatement.h"

namespace {

// Workarounds that blank catalog columns for applications that cannot take
// qualifiers.
constexpr uint32_t WA_NO_CATALOG_COLUMN = 0x2;
constexpr uint32_t WA_NO_INDEX_QUALIFIER = 0x10;

} // namespace

bool BaseStatement::servesCatalogResult() const {
    return prepareKind == PreparedByCatalog && catalogResult && catalogResult->collected;
}

NxStatus BaseStatement::catalogFetchRow(uint16_t* noData) {
    bool end = true;
    if (catalogResult->fetchNext(&end) != NX_OK)
        return NX_ERROR;
    *noData = end ? 1 : 0;
    return NX_OK;
}

NxStatus BaseStatement::catalogColumnValue(uint16_t column, const void** data, int64_t* length,
                                           uint16_t* sourceType) {
    BaseCatalogInfo* info = catalogResult;
    if (!info) {
        addOdbcError(SQLSTATE_24000);
        return NX_ERROR;
    }
    bool qualifierColumn = column == 1 && info->kind != CatalogSpecialColumns && info->kind != CatalogTypeInfo;
    bool fifthQualifier = column == 5 && (info->kind == CatalogForeignKeys || info->kind == CatalogStatistics);
    bool blank = ((connection->workArounds & WA_NO_CATALOG_COLUMN) && (qualifierColumn || fifthQualifier)) ||
                 ((connection->workArounds & WA_NO_INDEX_QUALIFIER) && column == 5 && info->kind == CatalogStatistics);
    if (blank) {
        *data = nullptr;
        *length = -1;
        *sourceType = IT_CHAR;
        return NX_OK;
    }
    return info->internalValue(column, data, length, sourceType);
}

NxStatus BaseStatement::getCatalogData(uint16_t column, SQLSMALLINT cType, BaseOutString* out) {
    const void* data = nullptr;
    int64_t length = -1;
    uint16_t sourceType = IT_CHAR;
    if (catalogColumnValue(column, &data, &length, &sourceType) != NX_OK)
        return NX_ERROR;
    if (length < 0)
        return out->setNull();
    return convertInternalToC(column, cType, out, data, length, sourceType);
}
