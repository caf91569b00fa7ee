// The server driver's descriptor records: buffers, their release and copies.
#include "driver/vrndescriptor.h"

#include <cstring>

#include "support/ram.h"

// ---- VrnIRDRecord ----

VrnIRDRecord::~VrnIRDRecord() {
    freeArrays();
    // This buffer is not one of the arrays, so it survives allocArrays and is freed only with the
    // record.
    ramFree(extraBuffer);
}

void VrnIRDRecord::freeArrays() {
    ramFree(valueArray);
    ramFree(copiedLengths);
    ramFree(indicators);
    // Back to null, so that a later call from allocArrays or the destructor does not free the same
    // memory twice.
    valueArray = nullptr;
    copiedLengths = nullptr;
    indicators = nullptr;
}

NxStatus VrnIRDRecord::allocArrays(uint32_t rows) {
    freeArrays();
    // Width and row count are raised to at least 1, so no array is requested with zero bytes. A
    // width of 11 and 50 rows take 550 bytes of values, 200 of lengths and 100 of indicators.
    size_t width = valueWidth > 0 ? static_cast<size_t>(valueWidth) : 1;
    if (rows == 0)
        rows = 1;
    valueArray = ramAllocZ(width * rows);
    copiedLengths = static_cast<int32_t*>(ramAllocZ(sizeof(int32_t) * rows));
    indicators = static_cast<int16_t*>(ramAllocZ(sizeof(int16_t) * rows));
    // The three arrays exist together or not at all.
    if (!valueArray || !copiedLengths || !indicators) {
        freeArrays();
        return NX_ERROR;
    }
    return NX_OK;
}

// ---- parameter blocks ----

NxStatus vrnparam::reserve(VrnParamBlock* block, int32_t capacity) {
    if (block->value && block->capacity >= capacity)
        return NX_OK;
    // The new buffer is obtained before the old one is freed, so a failure leaves the block
    // unchanged. Growing does not carry the old value over, and valueLength is left to the caller.
    void* grown = ramAllocZ(capacity > 0 ? static_cast<size_t>(capacity) : 1);
    if (!grown)
        return NX_ERROR;
    ramFree(block->value);
    block->value = grown;
    block->capacity = capacity;
    return NX_OK;
}

void vrnparam::release(VrnParamBlock* block) {
    ramFree(block->value);
    block->value = nullptr;
    block->capacity = 0;
    block->valueLength = 0;
}

NxStatus vrnparam::copy(VrnParamBlock* target, const VrnParamBlock& source) {
    // Source and target must be different blocks, since this frees the target's value before the
    // source is read.
    release(target);
    target->format = source.format;
    target->valueLength = source.valueLength;
    target->returnedLength = source.returnedLength;
    if (!source.value)
        return NX_OK;
    // A NULL value, with length -1, still gets a buffer of the source's capacity but copies no
    // bytes. With capacity 20 and length 5, five bytes are copied.
    if (reserve(target, source.capacity) != NX_OK)
        return NX_ERROR;
    // The new buffer holds the source's value (at most its capacity), zeros after.
    if (source.valueLength > 0)
        std::memcpy(target->value, source.value,
                    static_cast<size_t>(source.valueLength < source.capacity ? source.valueLength : source.capacity));
    return NX_OK;
}

// ---- VrnCofCRecord ----

NxStatus VrnCofCRecord::copy(const BaseRecord* source) {
    NxStatus status = BaseCofCRecord::copy(source);
    auto* from = dynamic_cast<const VrnCofCRecord*>(source);
    // A source of another record kind has no block to copy, so the framework's part alone decides
    // the result.
    if (status != NX_OK || !from)
        return status;
    return vrnparam::copy(&block, from->block);
}

// ---- descriptors ----

VrnIRD::VrnIRD(BaseStatement* statement) : BaseIRD(statement), record0_(this) {
    // Record 0 is a member of the descriptor and is not created through allocRecord.
    installBuiltInRecord(&record0_);
}

VrnIRD::~VrnIRD() = default;

NxStatus VrnIRD::allocRecord(uint16_t, BaseRecord** out) {
    *out = new VrnIRDRecord(this);
    return *out ? NX_OK : NX_ERROR;
}

VrnIPD::VrnIPD(BaseStatement* statement) : BaseIPD(statement), record0_(this, 0) {
    installBuiltInRecord(&record0_);
}

VrnIPD::~VrnIPD() = default;

NxStatus VrnIPD::allocRecord(uint16_t number, BaseRecord** out) {
    *out = new VrnIPDRecord(this, number);
    return *out ? NX_OK : NX_ERROR;
}

NxStatus VrnCofC::allocRecord(uint16_t, BaseRecord** out) {
    *out = new VrnCofCRecord(this);
    return *out ? NX_OK : NX_ERROR;
}
