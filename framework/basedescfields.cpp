// The field table of SQLGetDescField: which descriptor kinds a field
// applies to and what it answers, at the width ODBC gives the field.
#include <cstdio>
#include <cstring>

#include "framework/baseconnection.h"
#include "framework/basedescriptor.h"
#include "framework/basedescstates.h"
#include "framework/basefieldanswer.h"
#include "framework/basestatement.h"
#include "framework/basetyperules.h"

// Answering a field takes two steps: baseAnswerField fills a BaseFieldAnswer with a kind and a
// value, and the caller writes it out, numbers and pointers through baseWriteNumber, strings
// through its own output string. The search narrows from header fields to fields of every record,
// then names and pointers, then implementation records, and ends at the statement's own hook for
// fields not listed here. Each step tests the descriptor kind before reading members that only
// that kind has. The record number must already be checked, because the record is used without a
// null test.
bool baseIsHeaderField(SQLSMALLINT field) {
    switch (field) {
    case SQL_DESC_ALLOC_TYPE:
    case SQL_DESC_COUNT:
    case SQL_DESC_ARRAY_SIZE:
    case SQL_DESC_ARRAY_STATUS_PTR:
    case SQL_DESC_BIND_OFFSET_PTR:
    case SQL_DESC_BIND_TYPE:
    case SQL_DESC_ROWS_PROCESSED_PTR:
        return true;
    default:
        return false;
    }
}

// A visible name wins; without one the result is null unless the workaround asks for a made-up
// name, which for column 3 is "C3". The longest, "C65535", takes 7 bytes with its terminator, so
// 16 are enough. The result may point into scratch and then lives only as long as the caller's
// array.
const char* baseResultColumnName(const BaseIRDRecord* r, uint16_t n, uint32_t workArounds, char (&scratch)[16]) {
    if (const char* name = r->visibleName())
        return name;
    if (!(workArounds & WORKAROUND_NAME_UNNAMED_COLUMNS))
        return nullptr;
    std::snprintf(scratch, sizeof scratch, "C%u", static_cast<unsigned>(n));
    return scratch;
}

// Writes exactly the width that the kind stands for, so the caller's buffer must have that many
// bytes; memcpy puts no alignment demand on it. A null value writes nothing, and neither does a
// kind without a case here, such as STRING or DONE.
void baseWriteNumber(const BaseFieldAnswer& a, SQLPOINTER value) {
    if (!value)
        return;
    switch (a.kind) {
    case BaseFieldAnswer::SMALL: {
        // Narrowing comes before the copy: copying the first bytes of a.number directly would pick
        // the wrong half on a big-endian machine.
        auto v = static_cast<SQLSMALLINT>(a.number);
        std::memcpy(value, &v, sizeof v);
        break;
    }
    case BaseFieldAnswer::INTEGER: {
        auto v = static_cast<SQLINTEGER>(a.number);
        std::memcpy(value, &v, sizeof v);
        break;
    }
    case BaseFieldAnswer::LEN:
        std::memcpy(value, &a.number, sizeof a.number);
        break;
    case BaseFieldAnswer::ULEN: {
        auto v = static_cast<SQLULEN>(a.number);
        std::memcpy(value, &v, sizeof v);
        break;
    }
    // Stores the address itself, not what it points to.
    case BaseFieldAnswer::POINTER:
        std::memcpy(value, &a.pointer, sizeof a.pointer);
        break;
    default:
        break;
    }
}

namespace {

using Kind = BaseFieldAnswer::Kind;

// Leaves the answer unfilled, so a caller must stop at the error and not look at its kind.
NxStatus refuse() {
    addOdbcError(DESC_HY091);
    return NX_ERROR;
}

void number(BaseFieldAnswer* a, Kind kind, SQLLEN value) {
    a->kind = kind;
    a->number = value;
}
void pointer(BaseFieldAnswer* a, const void* value) {
    a->kind = BaseFieldAnswer::POINTER;
    a->pointer = const_cast<void*>(value);
}
// Keeps the pointer without copying, so the text must live until the answer is written. Null is
// allowed and reaches the application as an empty string.
void text(BaseFieldAnswer* a, const char* value) {
    a->kind = BaseFieldAnswer::STRING;
    a->text = value;
}

// The header fields.
NxStatus answerHeader(const BaseDescriptor* d, SQLSMALLINT field, BaseFieldAnswer* a) {
    switch (field) {
    case SQL_DESC_ALLOC_TYPE:
        number(a, Kind::SMALL, d->isAutomatic() ? SQL_DESC_ALLOC_AUTO : SQL_DESC_ALLOC_USER);
        return NX_OK;
    case SQL_DESC_COUNT: {
        SQLLEN n = d->count();
        // The IRD counts only what the application may see: 5 result columns with 2 hidden ones
        // answer 3.
        if (d->isIRD()) {
            const BaseStatement* s = static_cast<const BaseIXD*>(d)->statement;
            n = s->resultColumns - s->hiddenColumns;
        }
        number(a, Kind::SMALL, n);
        return NX_OK;
    }
    case SQL_DESC_ARRAY_STATUS_PTR:
        pointer(a, d->arrayStatusPtr);
        return NX_OK;
    case SQL_DESC_ROWS_PROCESSED_PTR:
        if (!d->isImplementation())
            return refuse();
        pointer(a, static_cast<const BaseIXD*>(d)->rowsProcessedPtr);
        return NX_OK;
    default:
        break;
    }
    // Only application fields are left, and this test must stand before the cast to BaseAXD.
    if (!d->isApplication())
        return refuse();
    auto* axd = static_cast<const BaseAXD*>(d);
    switch (field) {
    case SQL_DESC_ARRAY_SIZE:
        number(a, Kind::ULEN, static_cast<SQLLEN>(axd->arraySize));
        return NX_OK;
    case SQL_DESC_BIND_OFFSET_PTR:
        pointer(a, axd->bindOffsetPtr);
        return NX_OK;
    case SQL_DESC_BIND_TYPE:
        number(a, Kind::INTEGER, static_cast<SQLLEN>(axd->bindType));
        return NX_OK;
    default:
        return refuse();
    }
}

// Fields of every kind of record.
bool answerCommon(const BaseDescriptor* d, const BaseRecord* r, SQLSMALLINT field, BaseFieldAnswer* a) {
    // The IPD answers precision and scale from its own members ipdPrecision and ipdScale, which
    // the setters write together with the common ones.
    bool ipd = d->isIPD();
    // For application records the bound C type counts. SQL_DESC_TYPE is derived from this same
    // value, so the concise and the verbose answer cannot disagree.
    SQLSMALLINT concise = d->isApplication() ? static_cast<const BaseAXDRecord*>(r)->boundCType : r->type;
    switch (field) {
    case SQL_DESC_CONCISE_TYPE:
        number(a, Kind::SMALL, concise);
        return true;
    case SQL_DESC_TYPE:
        number(a, Kind::SMALL, BaseRecord::verboseType(concise));
        return true;
    case SQL_DESC_DATETIME_INTERVAL_CODE:
        number(a, Kind::SMALL, r->datetimeIntervalCode);
        return true;
    case SQL_DESC_DATETIME_INTERVAL_PRECISION:
        number(a, Kind::INTEGER, r->datetimeIntervalPrecision);
        return true;
    case SQL_DESC_LENGTH:
        // Other types answer 0 even when the record holds a length.
        number(a, Kind::ULEN, BaseRecord::isCharOrBinaryType(r->type) ? r->length : 0);
        return true;
    case SQL_DESC_OCTET_LENGTH:
        number(a, Kind::LEN, r->octetLength);
        return true;
    case SQL_DESC_PRECISION:
        number(a, Kind::SMALL, ipd ? static_cast<const BaseIPDRecord*>(r)->ipdPrecision : r->precision);
        return true;
    case SQL_DESC_SCALE:
        number(a, Kind::SMALL, ipd ? static_cast<const BaseIPDRecord*>(r)->ipdScale : r->scale);
        return true;
    case SQL_DESC_NULLABLE:
        number(a, Kind::SMALL, r->nullable);
        return true;
    case SQL_DESC_NUM_PREC_RADIX:
        number(a, Kind::INTEGER, BaseNumPrecRadix(r->type));
        return true;
    // False means "not answered here", not failure: no diagnostic is posted and the caller goes on
    // searching.
    default:
        return false;
    }
}

// The driver text the type info names, else the type name.
const char* localTypeName(const BaseDescriptor* d, const BaseIXDRecord* r, BaseFieldAnswer* a) {
    if (!r->typeInfo)
        return nullptr;
    // The text is put into the answer's scratch, so it lasts as long as the answer. A result of 0
    // or less falls back to the type name.
    if (r->typeInfo->localTypeNameId &&
        d->connection->getDriverResourceStr(r->typeInfo->localTypeNameId, a->scratch) > 0)
        return a->scratch;
    return r->typeInfo->typeName;
}

// Fields of implementation records.
NxStatus answerImplementation(const BaseDescriptor* d, uint16_t n, const BaseIXDRecord* r, SQLSMALLINT field,
                              BaseFieldAnswer* a, BaseOutString* out, SQLLEN* numeric) {
    bool ird = d->isIRD(), ipd = d->isIPD();
    // To be read only when ird holds: SQL_DESC_UNNAMED tests it, and the refusal after the first
    // switch stops every other kind.
    auto* ir = static_cast<const BaseIRDRecord*>(r);
    switch (field) {
    case SQL_DESC_UNNAMED:
        // A result column is asked through its record; a parameter has the ATTR_NAMED bit, which
        // setting SQL_DESC_UNNAMED changes.
        if (ird)
            number(a, Kind::SMALL, ir->isUnnamed() ? SQL_UNNAMED : SQL_NAMED);
        else
            number(a, Kind::SMALL, (r->attributeBits & BaseRecord::ATTR_NAMED) ? SQL_NAMED : SQL_UNNAMED);
        return NX_OK;
    case SQL_DESC_UNSIGNED:
        number(a, Kind::SMALL, BaseUnsignedAnswer(*r));
        return NX_OK;
    case SQL_DESC_FIXED_PREC_SCALE:
        number(a, Kind::SMALL, (r->attributeBits & BaseRecord::ATTR_FIXED_PREC_SCALE) ? SQL_TRUE : SQL_FALSE);
        return NX_OK;
    case SQL_DESC_CASE_SENSITIVE:
        number(a, Kind::INTEGER, (r->attributeBits & BaseRecord::ATTR_CASE_SENSITIVE) ? SQL_TRUE : SQL_FALSE);
        return NX_OK;
    case SQL_DESC_TYPE_NAME:
        text(a, r->typeInfo ? r->typeInfo->typeName : nullptr);
        return NX_OK;
    case SQL_DESC_LOCAL_TYPE_NAME:
        text(a, localTypeName(d, r, a));
        return NX_OK;
    case SQL_DESC_PARAMETER_TYPE:
        if (!ipd)
            return refuse();
        number(a, Kind::SMALL, static_cast<const BaseIPDRecord*>(r)->parameterType);
        return NX_OK;
    default:
        break;
    }
    // Everything below reads IRD members or the statement hook, so the IPD has to leave here.
    if (!ird)
        return refuse();
    const TypeInfoStruct* info = r->typeInfo;
    switch (field) {
    case SQL_DESC_AUTO_UNIQUE_VALUE:
        number(a, Kind::INTEGER, (r->attributeBits & BaseRecord::ATTR_AUTO_UNIQUE) ? SQL_TRUE : SQL_FALSE);
        return NX_OK;
    case SQL_DESC_UPDATABLE:
        number(a, Kind::SMALL, ir->updatable);
        return NX_OK;
    case SQL_DESC_SEARCHABLE:
        number(a, Kind::SMALL, ir->searchable);
        return NX_OK;
    case SQL_DESC_DISPLAY_SIZE:
        number(a, Kind::LEN, BaseDisplaySize(*r));
        return NX_OK;
    case SQL_DESC_LITERAL_PREFIX:
        text(a, info ? info->literalPrefix : nullptr);
        return NX_OK;
    case SQL_DESC_LITERAL_SUFFIX:
        text(a, info ? info->literalSuffix : nullptr);
        return NX_OK;
    case SQL_DESC_MINIMUM_SCALE:
        number(a, Kind::SMALL, info ? info->attributes[TypeInfoStruct::MINIMUM_SCALE] : 0);
        return NX_OK;
    case SQL_DESC_MAXIMUM_SCALE:
        number(a, Kind::SMALL, info ? info->attributes[TypeInfoStruct::MAXIMUM_SCALE] : 0);
        return NX_OK;
    case SQL_DESC_TABLE_NAME:
        text(a, ir->tableName);
        return NX_OK;
    case SQL_DESC_BASE_TABLE_NAME:
        // A null or empty base name falls back to the table name: "" with the table name "orders"
        // answers "orders".
        text(a, ir->baseTableName && *ir->baseTableName ? ir->baseTableName : ir->tableName);
        return NX_OK;
    case SQL_DESC_SCHEMA_NAME:
        text(a, ir->schemaName);
        return NX_OK;
    case SQL_DESC_CATALOG_NAME:
        text(a, ir->catalogName);
        return NX_OK;
    case SQL_DESC_BASE_COLUMN_NAME:
        text(a, ir->baseColumnName);
        return NX_OK;
    case SQL_DESC_LABEL:
        // Unlike SQL_DESC_NAME, the label never gets a made-up "C3" name; an unnamed column
        // answers with an empty text.
        text(a, ir->visibleName());
        return NX_OK;
    case DESC_SERVER_COLUMN:
        number(a, Kind::SMALL, (ir->stringBits & BaseIRDRecord::SERVER_COLUMN) ? 1 : 0);
        return NX_OK;
    default: {
        // DONE tells the caller that the hook has written the value itself through out or numeric.
        // SQLGetDescRec passes null for both, which works because it asks only for SQL_DESC_NAME,
        // answered before this point.
        a->kind = BaseFieldAnswer::DONE;
        BaseStatement* s = static_cast<const BaseIXD*>(d)->statement;
        return s->nonStdColAttributes(n, static_cast<SQLUSMALLINT>(field), out, numeric);
    }
    }
}

} // namespace

NxStatus baseAnswerField(const BaseDescriptor* d, uint16_t n, SQLSMALLINT field, BaseFieldAnswer* a,
                         BaseOutString* out, SQLLEN* numeric) {
    // Header fields leave before the record lookup, so n plays no part for them.
    if (baseIsHeaderField(field))
        return answerHeader(d, field, a);
    const BaseRecord* r = d->record(n);
    if (answerCommon(d, r, field, a))
        return NX_OK;
    switch (field) {
    case SQL_DESC_NAME:
        // Only result columns can get a made-up name; other records answer what is stored,
        // possibly null.
        if (!d->isIRD()) {
            text(a, r->name);
            return NX_OK;
        }
        text(a, baseResultColumnName(static_cast<const BaseIRDRecord*>(r), n, d->connection->workArounds,
                                     a->columnName));
        return NX_OK;
    case SQL_DESC_OCTET_LENGTH_PTR:
    case SQL_DESC_INDICATOR_PTR:
    case SQL_DESC_DATA_PTR:
        // These are the application's buffers, so an implementation descriptor refuses them.
        if (!d->isApplication())
            return refuse();
        pointer(a, field == SQL_DESC_DATA_PTR        ? r->dataPtr
                   : field == SQL_DESC_INDICATOR_PTR ? static_cast<const void*>(r->indicatorPtr)
                                                     : static_cast<const void*>(r->octetLengthPtr));
        return NX_OK;
    default:
        break;
    }
    // Guards the cast below to an implementation record.
    if (!d->isImplementation())
        return refuse();
    return answerImplementation(d, n, static_cast<const BaseIXDRecord*>(r), field, a, out, numeric);
}
