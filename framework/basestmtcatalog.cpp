// The statement's side of catalog results: installing a result over the
// one in place (nested catalog calls, SQLColumns' describe queries) and
// taking it off again, and describing a catalog result's columns.
#include "framework/basecataloginfo.h"
#include "framework/baseconnection.h"
#include "framework/basedescriptor.h"
#include "framework/basestatement.h"

NxStatus BaseStatement::pushCatalogResult(BaseCatalogInfo* info) {
    if (!info)
        return NX_ERROR; // its creation recorded the memory error
    info->savedColumnCount = resultColumns;
    if (catalogResult) {
        // The displaced result keeps its description; this one gets its own.
        BaseIRD* saved = ird;
        ird = nullptr;
        if (allocIRD(&ird) != NX_OK || !ird) {
            ird = saved;
            delete info;
            return NX_ERROR;
        }
        info->savedIRD = saved;
    }
    resultDescribed = false;
    resultColumns = 0;
    info->previous = catalogResult;
    catalogResult = info;
    return NX_OK;
}

void BaseStatement::popCatalogResult() {
    BaseCatalogInfo* info = catalogResult;
    if (!info)
        return;
    if (info->savedIRD) {
        delete ird;
        ird = info->savedIRD;
        info->savedIRD = nullptr;
        resultDescribed = true;
    } else {
        deleteResultDescription();
    }
    resultColumns = info->savedColumnCount;
    newResultDescribed();
    catalogResult = info->previous;
    info->previous = nullptr;
    delete info;
}

void BaseStatement::deleteCatalogResults() {
    while (catalogResult)
        popCatalogResult();
}

NxStatus BaseStatement::describeCatalogColumns(const BaseCatalogShape& shape, int qualifierIndex) {
    if (!ird || ird->setCount(shape.count) != NX_OK)
        return NX_ERROR;
    bool longQualifiers = connection->connectionFlags & BaseConnection::USE_LONG_QUALIFIERS;
    bool fifthIsQualifier = catalogResult && (catalogResult->kind == CatalogForeignKeys ||
                                              catalogResult->kind == CatalogStatistics);
    for (uint16_t i = 0; i < shape.count; ++i) {
        const BaseCatalogColumn& c = shape.columns[i];
        BaseIRDRecord* r = irdRecord(static_cast<uint16_t>(i + 1));
        r->freeName();
        r->name = const_cast<char*>(c.name); // the table's text, never freed
        r->recordBits |= BaseRecord::NAME_BORROWED;
        r->type = c.sqlType;
        r->nullable = c.nullable;
        r->precision = c.precision;
        if (longQualifiers && qualifierIndex >= 0 && (i == qualifierIndex || (fifthIsQualifier && i == 4)))
            r->precision = 255;
        r->length = r->precision;
        r->octetLength = r->precision;
        r->scale = 0;
        r->attributeBits = 0;
        r->searchable = SQL_PRED_NONE;
        r->updatable = SQL_ATTR_READONLY;
    }
    resultDescribed = true;
    resultColumns = shape.count;
    hiddenColumns = 0;
    fillDefaultPrecisions();
    newResultDescribed();
    return NX_OK;
}
