// Descriptor records: ownership, the copy rules between records of every
// kind, type-info copy-on-write, and the parameter services.
#include "framework/baserecord.h"

#include <cstring>

#include "framework/baseconvert.h"
#include "framework/basedescriptor.h"
#include "framework/basestatement.h"
#include "support/ram.h"

// ---- BaseRecord ----

BaseRecord::~BaseRecord() {
    freeName();
}

// Only a name the record owns is freed; a borrowed one is merely forgotten. Clearing the bit
// matters, because the next name set is an owned copy and would otherwise leak.
void BaseRecord::freeName() {
    if (!(recordBits & NAME_BORROWED))
        ramFree(name);
    name = nullptr;
    recordBits &= ~NAME_BORROWED;
}

// The new copy is made before the old name is released, so a failed allocation leaves the record
// unchanged and text may even point into the current name. A null text clears the name and
// succeeds.
NxStatus BaseRecord::setName(const char* text, size_t length) {
    char* copy = nullptr;
    if (text && !(copy = ramAllocStr(text, length)))
        return NX_ERROR;
    freeName();
    name = copy;
    return NX_OK;
}

// Maps a concise type to its verbose one: SQL_TYPE_DATE, time and timestamp give SQL_DATETIME, the
// thirteen interval types give SQL_INTERVAL. Every other type is its own verbose type.
SQLSMALLINT BaseRecord::verboseType(SQLSMALLINT concise) {
    if (concise >= SQL_TYPE_DATE && concise <= SQL_TYPE_TIMESTAMP)
        return SQL_DATETIME;
    if (concise >= SQL_INTERVAL_YEAR && concise <= SQL_INTERVAL_MINUTE_TO_SECOND)
        return SQL_INTERVAL;
    return concise;
}

bool BaseRecord::isCharOrBinaryType(SQLSMALLINT t) {
    return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR || t == SQL_BINARY || t == SQL_VARBINARY ||
           t == SQL_LONGVARBINARY;
}

// The descriptor roles decide which fields are read, and they also justify the casts, so both
// records must already be attached to their descriptors. When either side is an implementation
// descriptor, this record's data, indicator and length pointers are left alone. The name is copied
// last: if that fails, the other fields have already changed.
NxStatus BaseRecord::copy(const BaseRecord* source) {
    const BaseDescriptor* from = source->descriptor;
    if (from->isApplication() && descriptor->isApplication()) {
        dataPtr = source->dataPtr;
        indicatorPtr = source->indicatorPtr;
        // The octet-length pointer too: between application descriptors it
        // is the application's. An IRD record's points into its own buffer,
        // which the next describe frees.
        octetLengthPtr = source->octetLengthPtr;
    }
    datetimeIntervalCode = source->datetimeIntervalCode;
    datetimeIntervalPrecision = source->datetimeIntervalPrecision;
    length = source->length;
    nullable = source->nullable;
    octetLength = source->octetLength;
    longValueLength = source->longValueLength;
    if (from->isApplication()) {
        // An application record keeps its type in boundCType, so that is what reaches the target's
        // type field.
        type = static_cast<const BaseAXDRecord*>(source)->boundCType;
        precision = source->precision;
        scale = source->scale;
    } else if (from->role == BaseDescriptor::ROLE_IPD || from->role == BaseDescriptor::ROLE_COFC) {
        auto* p = static_cast<const BaseIPDRecord*>(source);
        type = source->type;
        // Parameter records hold the effective values in ipdPrecision and ipdScale; they land in
        // the plain fields here, and the derived copies build on that.
        precision = p->ipdPrecision;
        scale = p->ipdScale;
    } else {
        type = source->type;
        precision = source->precision;
        scale = source->scale;
        if (type == SQL_TYPE_TIMESTAMP && scale < 0)
            scale = 0;
    }
    return setName(source->name, source->name ? std::strlen(source->name) : 0);
}

// ---- BaseAXDRecord ----

NxStatus BaseAXDRecord::copy(const BaseRecord* source) {
    NxStatus status = BaseRecord::copy(source);
    // The base copy has left the source's type in type, whether that was a C or an SQL type, and
    // it becomes the bound type here. This happens even if copying the name failed; the status is
    // only passed on.
    boundCType = type;
    attributeBits = 0;
    return status;
}

// ---- BaseIXDRecord ----

namespace {

// Frees the three strings and then the structure itself. It may be used only on a private copy,
// because a shared structure is still in use by others.
void freeTypeInfo(TypeInfoStruct* info) {
    if (!info)
        return;
    ramFree(info->typeName);
    ramFree(info->literalPrefix);
    ramFree(info->literalSuffix);
    ramFree(info);
}

// A private copy of `source` (zero-filled when null); null on exhaustion.
TypeInfoStruct* duplicateTypeInfo(const TypeInfoStruct* source) {
    // The zero fill is what makes a null source usable: the caller gets an empty structure that it
    // can fill in.
    auto* copy = static_cast<TypeInfoStruct*>(ramAllocZ(sizeof(TypeInfoStruct)));
    if (!copy)
        return nullptr;
    if (!source)
        return copy;
    *copy = *source;
    // The structure assignment has just copied the source's string pointers. They must be cleared
    // before the first allocation, or the cleanup after a failure would free strings that belong
    // to the source.
    copy->typeName = copy->literalPrefix = copy->literalSuffix = nullptr;
    if ((source->typeName && !(copy->typeName = ramAllocStr(source->typeName))) ||
        (source->literalPrefix && !(copy->literalPrefix = ramAllocStr(source->literalPrefix))) ||
        (source->literalSuffix && !(copy->literalSuffix = ramAllocStr(source->literalSuffix)))) {
        freeTypeInfo(copy);
        return nullptr;
    }
    return copy;
}

} // namespace

BaseIXDRecord::~BaseIXDRecord() {
    ramFree(dataPtr); // an implementation record's data buffer is its own
    releaseCollectedData();
    // Without the owned bit typeInfo is only a reference, and freeing it would pull it from under
    // the other records that share it.
    if (ixdBits & TYPE_INFO_OWNED)
        freeTypeInfo(typeInfo);
}

void BaseIXDRecord::releaseCollectedData() {
    ramFree(collectedData);
    collectedData = nullptr;
    collectedLength = 0;
}

// Collected data is dropped, never copied. Any private type info is freed before the source's is
// read, so source must be a different record. The base status is carried to the end, which means
// type info is still taken over after a failed name copy.
NxStatus BaseIXDRecord::copy(const BaseRecord* source) {
    NxStatus status = BaseRecord::copy(source);
    releaseCollectedData();
    if (ixdBits & TYPE_INFO_OWNED)
        freeTypeInfo(typeInfo);
    typeInfo = nullptr;
    ixdBits &= ~TYPE_INFO_OWNED;
    // An application record has no type info or attribute bits to give, and the cast below would
    // be wrong for it.
    if (!source->descriptor->isImplementation()) {
        attributeBits = 0;
        return status;
    }
    auto* from = static_cast<const BaseIXDRecord*>(source);
    attributeBits = source->attributeBits;
    // Shared type info stays shared by copying the pointer, so it must outlive both records.
    // Private type info is duplicated, so that each record frees its own. If duplication fails,
    // typeInfo is null and the owned bit clear, which is a state the destructor can handle.
    if (!(from->ixdBits & TYPE_INFO_OWNED)) {
        typeInfo = from->typeInfo;
    } else if (from->typeInfo) {
        if (!(typeInfo = duplicateTypeInfo(from->typeInfo)))
            return NX_ERROR;
        ixdBits |= TYPE_INFO_OWNED;
    }
    return status;
}

// The copy-on-write step, to be called before any change to typeInfo. It does nothing if the
// record already has a private copy; with no type info at all it creates an empty one. The earlier
// pointer needs no freeing since it was only borrowed. On failure the record is unchanged.
NxStatus BaseIXDRecord::ownTypeInfo() {
    if (ixdBits & TYPE_INFO_OWNED)
        return NX_OK;
    TypeInfoStruct* copy = duplicateTypeInfo(typeInfo);
    if (!copy)
        return NX_ERROR;
    typeInfo = copy;
    ixdBits |= TYPE_INFO_OWNED;
    return NX_OK;
}

// The member must belong to private type info, because the old string is freed; callers therefore
// run ownTypeInfo first. Copying before freeing keeps the old string when memory runs out. A null
// text clears the member.
NxStatus BaseIXDRecord::replaceString(char** member, const char* text) {
    char* copy = nullptr;
    if (text && !(copy = ramAllocStr(text)))
        return NX_ERROR;
    ramFree(*member);
    *member = copy;
    return NX_OK;
}

NxStatus BaseIXDRecord::setTypeName(const char* text) {
    bool wasOwned = ixdBits & TYPE_INFO_OWNED;
    // The shared pointer is remembered because ownTypeInfo overwrites it, and a failed string copy
    // has to put it back.
    TypeInfoStruct* shared = typeInfo;
    if (ownTypeInfo() != NX_OK)
        return NX_ERROR;
    if (replaceString(&typeInfo->typeName, text) != NX_OK) {
        if (!wasOwned) { // the record's type info stays as it was
            freeTypeInfo(typeInfo);
            typeInfo = shared;
            ixdBits &= ~TYPE_INFO_OWNED;
        }
        return NX_ERROR;
    }
    return NX_OK;
}

NxStatus BaseIXDRecord::setLocalTypeNameID(uint16_t number) {
    if (ownTypeInfo() != NX_OK)
        return NX_ERROR;
    typeInfo->localTypeNameId = number;
    return NX_OK;
}

// ---- BaseIRDRecord ----

BaseIRDRecord::~BaseIRDRecord() {
    freeStrings();
    // The length and indicator buffers the describe step gave the record.
    if (octetLengthPtr != indicatorPtr)
        ramFree(octetLengthPtr);
    ramFree(indicatorPtr);
}

void BaseIRDRecord::freeStrings() {
    // The two arrays run in parallel: entry i of bits tells whether entry i of members is
    // borrowed. A new string needs an entry in both and a higher loop bound. Only these bits are
    // cleared, so others in stringBits, such as SERVER_COLUMN, survive.
    char** members[] = {&catalogName, &schemaName, &tableName, &baseColumnName, &label, &baseTableName};
    const uint32_t bits[] = {CATALOG_BORROWED,     SCHEMA_BORROWED, TABLE_BORROWED,
                             BASE_COLUMN_BORROWED, LABEL_BORROWED,  BASE_TABLE_BORROWED};
    for (size_t i = 0; i < 6; ++i) {
        if (!(stringBits & bits[i]))
            ramFree(*members[i]);
        *members[i] = nullptr;
        stringBits &= ~bits[i];
    }
}

// Works like setName: copy first, then release the old string unless it was borrowed. The new
// string is always owned, so the bit is cleared. The member and the bit must belong together, or a
// borrowed string would be freed or an owned one leaked.
NxStatus BaseIRDRecord::setString(char** member, uint32_t borrowedBit, const char* text) {
    char* copy = nullptr;
    if (text && !(copy = ramAllocStr(text)))
        return NX_ERROR;
    if (!(stringBits & borrowedBit))
        ramFree(*member);
    *member = copy;
    stringBits &= ~borrowedBit;
    return NX_OK;
}

NxStatus BaseIRDRecord::setBaseColumnName(const char* t) { return setString(&baseColumnName, BASE_COLUMN_BORROWED, t); }
NxStatus BaseIRDRecord::setCatalogName(const char* t) { return setString(&catalogName, CATALOG_BORROWED, t); }
NxStatus BaseIRDRecord::setSchemaName(const char* t) { return setString(&schemaName, SCHEMA_BORROWED, t); }
NxStatus BaseIRDRecord::setTableName(const char* t) { return setString(&tableName, TABLE_BORROWED, t); }
NxStatus BaseIRDRecord::setBaseTableName(const char* t) { return setString(&baseTableName, BASE_TABLE_BORROWED, t); }
NxStatus BaseIRDRecord::setLabel(const char* t) { return setString(&label, LABEL_BORROWED, t); }

// If the string cannot be copied, the record keeps its private type info with the old prefix still
// in it.
NxStatus BaseIRDRecord::setLiteralPrefix(const char* text) {
    if (ownTypeInfo() != NX_OK)
        return NX_ERROR;
    return replaceString(&typeInfo->literalPrefix, text);
}

NxStatus BaseIRDRecord::setLiteralSuffix(const char* text) {
    if (ownTypeInfo() != NX_OK)
        return NX_ERROR;
    return replaceString(&typeInfo->literalSuffix, text);
}

// The first non-empty string wins, in the order label, name, base column name, so an empty label
// does not hide the name. The pointer belongs to the record and is valid only until that string is
// replaced or freed.
const char* BaseIRDRecord::visibleName() const {
    if (label && *label)
        return label;
    if (name && *name)
        return name;
    if (baseColumnName && *baseColumnName)
        return baseColumnName;
    return nullptr;
}

NxStatus BaseIRDRecord::copy(const BaseRecord* source) {
    NxStatus status = BaseIXDRecord::copy(source);
    // From any other kind of descriptor there are no column strings to take, so this record keeps
    // those it has.
    if (status != NX_OK || !source->descriptor->isIRD())
        return status;
    auto* from = static_cast<const BaseIRDRecord*>(source);
    // Only SERVER_COLUMN is taken over. The borrowed bits describe this record's present strings,
    // and the setters below need them unchanged to know what to free.
    stringBits = (stringBits & ~SERVER_COLUMN) | (from->stringBits & SERVER_COLUMN);
    attributeBits = from->attributeBits;
    searchable = from->searchable;
    updatable = from->updatable;
    // The chain stops at the first failure, which leaves the earlier strings replaced and the
    // later ones as they were. A null in the source clears the string here.
    if (setBaseColumnName(from->baseColumnName) != NX_OK || setCatalogName(from->catalogName) != NX_OK ||
        setSchemaName(from->schemaName) != NX_OK || setTableName(from->tableName) != NX_OK ||
        setBaseTableName(from->baseTableName) != NX_OK || setLabel(from->label) != NX_OK)
        return NX_ERROR;
    return NX_OK;
}

// ---- BaseIPDRecord ----

NxStatus BaseIPDRecord::copy(const BaseRecord* source) {
    NxStatus status = BaseIXDRecord::copy(source);
    // The base copy has put the source's effective precision and scale into the plain fields, and
    // they become the effective ones here too.
    ipdPrecision = precision;
    ipdScale = scale;
    if (source->descriptor->role == BaseDescriptor::ROLE_IPD) {
        auto* from = static_cast<const BaseIPDRecord*>(source);
        recordNumber = from->recordNumber;
        // Only the two lowest bits come from the source; the rest stay. With 6 here and 1 in the
        // source the result is 5.
        paramBits = (paramBits & ~3u) | (from->paramBits & 3u);
        parameterType = paramTypeInEffect = from->parameterType;
    } else {
        parameterType = paramTypeInEffect = SQL_PARAM_INPUT;
    }
    return status;
}

// Finds the application record with the same number through the statement both descriptors belong
// to. The role is tested first because the cast to BaseIXD and the pairing by number hold for an
// IPD only. Null is a normal answer, and each getter below has its own fallback for it.
const BaseAXDRecord* BaseIPDRecord::matchingApdRecord() const {
    if (descriptor->role != BaseDescriptor::ROLE_IPD)
        return nullptr;
    BaseStatement* statement = static_cast<const BaseIXD*>(descriptor)->statement;
    if (!statement || !statement->apd)
        return nullptr;
    return static_cast<const BaseAXDRecord*>(statement->apd->record(recordNumber));
}

// An absent application record and one bound as SQL_C_DEFAULT are treated alike: the C type
// follows from the parameter's SQL type.
SQLSMALLINT BaseIPDRecord::getCType() const {
    const BaseAXDRecord* r = matchingApdRecord();
    SQLSMALLINT c = r ? r->boundCType : SQL_C_DEFAULT;
    return c == SQL_C_DEFAULT ? BaseMapSqlTypeToCType(type) : c;
}

// This and the next two getters return the application's own pointers as bound, without ownership,
// or null when there is no matching record.
void* BaseIPDRecord::getParamBuf() const {
    const BaseAXDRecord* r = matchingApdRecord();
    return r ? r->dataPtr : nullptr;
}

SQLLEN* BaseIPDRecord::getParamIndicator() const {
    const BaseAXDRecord* r = matchingApdRecord();
    return r ? r->indicatorPtr : nullptr;
}

SQLLEN* BaseIPDRecord::getParamLen() const {
    const BaseAXDRecord* r = matchingApdRecord();
    return r ? r->octetLengthPtr : nullptr;
}

SQLLEN BaseIPDRecord::getParamMaxLen() const {
    const BaseAXDRecord* r = matchingApdRecord();
    return r ? r->octetLength : 0;
}

void* BaseIPDRecord::getDriverInfo() {
    return nullptr;
}

// ---- BaseCofCRecord ----

BaseCofCRecord::~BaseCofCRecord() {
    ramFree(valueBuffer);
}

NxStatus BaseCofCRecord::copy(const BaseRecord* source) {
    // For a source in this role the IPD copy has set both parameter types to SQL_PARAM_INPUT and
    // put the effective precision and scale in the plain fields. The assignments below therefore
    // have to come after it; parameterType itself stays SQL_PARAM_INPUT.
    NxStatus status = BaseIPDRecord::copy(source);
    if (source->descriptor->role != BaseDescriptor::ROLE_COFC)
        return status;
    auto* from = static_cast<const BaseCofCRecord*>(source);
    precision = from->precision;
    scale = from->scale;
    paramTypeInEffect = from->paramTypeInEffect;
    cType = from->cType;
    columnNumber = from->columnNumber;
    placeholderPosition = from->placeholderPosition;
    valueLength = from->valueLength;
    comparisonBits = from->comparisonBits;
    ramFree(valueBuffer);
    // Pointer and size are reset together before the allocation, so a failure leaves an empty
    // buffer and not a stale pointer for the destructor to free again.
    valueBuffer = nullptr;
    bufferSize = 0;
    if (from->bufferSize > 0) {
        // The buffer gets the source's full size and starts zeroed: with size 16 and value length
        // 5, the last 11 bytes are zero. A value length of 0 or below, as for SQL_NULL_DATA,
        // leaves it all zero.
        if (!(valueBuffer = ramAllocZ(static_cast<size_t>(from->bufferSize))))
            return NX_ERROR;
        bufferSize = from->bufferSize;
        // At most the buffer's size: the value length may claim more.
        if (from->valueLength > 0 && from->valueBuffer)
            std::memcpy(valueBuffer, from->valueBuffer,
                        static_cast<size_t>(from->valueLength < bufferSize ? from->valueLength : bufferSize));
    }
    return status;
}
