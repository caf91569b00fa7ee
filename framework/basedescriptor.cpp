// Descriptor objects: creation values of every kind, the record array
// (setCount, setTrueCount), the copy rules between descriptors and the
// validated-statement list of application descriptors.
#include "framework/basedescriptor.h"

#include "framework/baseconnection.h"
#include "framework/basestatement.h"
#include "support/ram.h"

// ---- BaseDescriptor ----

BaseDescriptor::BaseDescriptor(BaseConnection* owner, Role descriptorRole, uint32_t kind)
    : connection(owner), errorList(owner), kindBits(kind), role(descriptorRole), linked_(!(kind & KIND_AUTO)) {
    // Records are added one by one by setCount, so the array grows 16 slots at a time instead of
    // on each add.
    records.growBy = 16;
    if (linked_)
        connection->appendDescriptor(this);
}

// Unlinking comes last, after the records are gone. For a WR class the member record 0 has already
// been destroyed when this body runs, so the loop may compare its address but must not touch its
// contents.
BaseDescriptor::~BaseDescriptor() {
    for (uint32_t i = records.count; i-- > 0;)
        destroyRecord(record(i));
    if (linked_)
        connection->delDescriptor(this);
}

// Called from the constructor body of the WR classes, because the member record does not exist yet
// while the base constructors run. builtIn_ is set before the add, so setCount can still find the
// record when the array could not be sized here.
void BaseDescriptor::installBuiltInRecord(BaseRecord* r) {
    builtIn_ = r;
    // Room for four records from the start; failing here leaves record 0
    // to be added by the first setCount.
    if (records.setInitialSize(4) == NX_OK)
        records.add(r);
}

void BaseDescriptor::destroyRecord(BaseRecord* r) {
    if (r != builtIn_)
        delete r;
}

NxStatus BaseDescriptor::allocRecord(uint16_t, BaseRecord** out) {
    *out = new BaseRecord(this);
    return *out ? NX_OK : NX_ERROR;
}

// Trims from the top, then fills from the bottom, so record numbers stay equal to array indexes
// after each step. With 3 records, setCount(4) wants 5 and allocates numbers 3 and 4; setCount(0)
// deletes 2 and 1 and keeps record 0.
NxStatus BaseDescriptor::setCount(uint16_t n) {
    // Computed in 32 bits: n = 65535 gives 65536, where 16-bit arithmetic would wrap to 0 and
    // empty the array.
    uint32_t wanted = uint32_t{n} + 1;
    while (records.count > wanted) {
        destroyRecord(record(records.count - 1));
        records.removeAtIndex(records.count - 1);
    }
    while (records.count < wanted) {
        uint32_t number = records.count;
        BaseRecord* r = nullptr;
        // Slot 0 is vacant here after setTrueCount(0) or a failed first add; the member record is
        // put back rather than a second record 0 allocated.
        if (number == 0 && builtIn_)
            r = builtIn_;
        else if (allocRecord(static_cast<uint16_t>(number), &r) != NX_OK)
            return NX_ERROR;
        if (records.add(r) != NX_OK) {
            // The array did not take the record, so nothing else would free it; the built-in one
            // is spared by destroyRecord.
            destroyRecord(r);
            return NX_ERROR;
        }
    }
    return NX_OK;
}

// Counts array entries, not SQL_DESC_COUNT: k = 3 becomes setCount(2), which leaves records 0, 1
// and 2. Zero needs its own loop because setCount keeps at least record 0.
NxStatus BaseDescriptor::setTrueCount(uint16_t k) {
    if (k)
        return setCount(static_cast<uint16_t>(k - 1));
    for (uint32_t i = records.count; i-- > 0;) {
        destroyRecord(record(i));
        records.removeAtIndex(i);
    }
    return NX_OK;
}

NxStatus BaseDescriptor::copy(const BaseDescriptor* source) {
    arrayStatusPtr = source->arrayStatusPtr;
    uint16_t n = source->count();
    // With 5 result columns of which 2 are hidden, at most 3 are copied; a smaller record count in
    // the source still wins.
    if (source->isIRD()) { // the driver's hidden columns stay behind
        const BaseStatement* s = static_cast<const BaseIXD*>(source)->statement;
        uint16_t visible = static_cast<uint16_t>(s->resultColumns - s->hiddenColumns);
        n = visible < n ? visible : n;
    }
    if (setCount(n) != NX_OK)
        return NX_ERROR;
    // An empty source also reports a count of 0, so the array sizes are tested too; otherwise
    // record(0) of such a source would be a null pointer.
    for (uint32_t i = 0; i <= n && i < source->records.count && i < records.count; ++i)
        if (record(i)->copy(source->record(i)) != NX_OK)
            return NX_ERROR;
    return NX_OK;
}

// The locks come before the diagnostics because errorList belongs to the descriptor and is shared
// by its callers. standardExit undoes the two in reverse order.
NxStatus BaseDescriptor::standardEntrance(BaseCall& call, uint16_t functionId) {
    connection->takeModeLocks(call);
    call.beginDiagnostics(&errorList, functionId);
    return NX_OK;
}

SQLRETURN BaseDescriptor::standardExit(BaseCall& call, SQLRETURN rc) {
    // The result is worked out from errorList while the mode lock is still held.
    rc = BaseCall::warningsOnlyResult(errorList, rc);
    call.endDiagnostics();
    call.releaseModeLock();
    call.entered = false;
    return rc;
}

// ---- BaseAXD ----

BaseAXD::BaseAXD(BaseConnection* owner, bool user)
    : BaseDescriptor(owner, ROLE_APPLICATION, user ? 0u : uint32_t{KIND_AUTO}) {}

// A user descriptor may be installed in several statements, so each statement of the connection is
// told while this object is still linked. Automatic descriptors skip this.
BaseAXD::~BaseAXD() {
    if (!isAutomatic())
        connection->forEachChild(connection->statements,
                                 [this](NxNode* n) { static_cast<BaseStatement*>(n)->descriptorFreed(this); });
    ramFree(validated_);
}

NxStatus BaseAXD::allocRecord(uint16_t, BaseRecord** out) {
    *out = new BaseAXDRecord(this);
    return *out ? NX_OK : NX_ERROR;
}

// The header fields are taken even when a record failed to copy. The list is dropped in either
// case, since some records may already have changed. An implementation descriptor has no such
// header fields, so the present ones stay.
NxStatus BaseAXD::copy(const BaseDescriptor* source) {
    NxStatus status = BaseDescriptor::copy(source);
    if (source->isApplication()) {
        auto* from = static_cast<const BaseAXD*>(source);
        arraySize = from->arraySize;
        bindOffsetPtr = from->bindOffsetPtr;
        bindType = from->bindType;
    }
    dropValidated();
    return status;
}

bool BaseAXD::hasValidated(const BaseStatement* statement) const {
    for (uint32_t i = 0; i < validatedCount_; ++i)
        if (validated_[i] == statement)
            return true;
    return false;
}

NxStatus BaseAXD::addValidated(BaseStatement* statement) {
    if (hasValidated(statement))
        return NX_OK;
    // Room for 7 statements and the terminator, grown by 8 at a time.
    if (!validated_ || (validatedCount_ & 7) == 7) {
        // Resizing goes through a local pointer, so a failure leaves the member and its count as
        // they were. At count 7 the request is for 16 entries: the new statement goes to index 7,
        // the terminator to 8, and the next resize comes at count 15.
        BaseStatement** grown = validated_;
        if (ramResize(&grown, (validatedCount_ + 9) * sizeof *grown) != NX_OK)
            return NX_ERROR;
        validated_ = grown;
    }
    validated_[validatedCount_++] = statement;
    validated_[validatedCount_] = nullptr;
    return NX_OK;
}

void BaseAXD::removeValidated(const BaseStatement* statement) {
    for (uint32_t i = 0; i < validatedCount_; ++i) {
        if (validated_[i] != statement)
            continue;
        // The last entry fills the gap, so order is not kept: removing A from A, B, C leaves C, B.
        // Storage is not shrunk.
        validated_[i] = validated_[--validatedCount_];
        validated_[validatedCount_] = nullptr;
        return;
    }
}

void BaseAXD::dropValidated() {
    ramFree(validated_);
    // Pointer and count are reset together; the null pointer makes the next addValidated allocate
    // afresh.
    validated_ = nullptr;
    validatedCount_ = 0;
}

BaseAXDWR::BaseAXDWR(BaseConnection* owner, bool user) : BaseAXD(owner, user), record0_(this) {
    installBuiltInRecord(&record0_);
}

BaseAXDWR::~BaseAXDWR() = default;

// ---- implementation descriptors ----

BaseIXD::BaseIXD(BaseStatement* owner, Role descriptorRole, uint32_t kind)
    : BaseDescriptor(owner->connection, descriptorRole, kind), statement(owner) {}

NxStatus BaseIXD::copy(const BaseDescriptor* source) {
    NxStatus status = BaseDescriptor::copy(source);
    // A current-of-cursor descriptor carries KIND_IMPLEMENTATION but does not derive from BaseIXD,
    // so it must be kept away from the cast.
    if (source->isImplementation() && source->role != ROLE_COFC)
        rowsProcessedPtr = static_cast<const BaseIXD*>(source)->rowsProcessedPtr;
    return status;
}

BaseIRD::BaseIRD(BaseStatement* owner) : BaseIXD(owner, ROLE_IRD, KIND_AUTO | KIND_IMPLEMENTATION | KIND_ROW) {}

BaseIRD::~BaseIRD() {
    ramFree(rowStatus);
}

NxStatus BaseIRD::allocRecord(uint16_t, BaseRecord** out) {
    *out = new BaseIRDRecord(this);
    return *out ? NX_OK : NX_ERROR;
}

NxStatus BaseIRD::resetRowStatus(uint32_t rows) {
    // The array grows but does not shrink. After 100 rows, a call for 10 keeps 100 entries and
    // resets all of them, so no status of the larger rowset survives.
    if (rows > rowStatusCount) {
        SQLUSMALLINT* grown = rowStatus;
        if (ramResize(&grown, rows * sizeof *grown) != NX_OK)
            return NX_ERROR;
        rowStatus = grown;
        rowStatusCount = rows;
    }
    for (uint32_t i = 0; i < rowStatusCount; ++i)
        rowStatus[i] = SQL_ROW_NOROW;
    return NX_OK;
}

BaseIRDWR::BaseIRDWR(BaseStatement* owner) : BaseIRD(owner), record0_(this) {
    installBuiltInRecord(&record0_);
}

BaseIRDWR::~BaseIRDWR() = default;

BaseIPD::BaseIPD(BaseStatement* owner) : BaseIXD(owner, ROLE_IPD, KIND_AUTO | KIND_IMPLEMENTATION) {}

NxStatus BaseIPD::allocRecord(uint16_t number, BaseRecord** out) {
    *out = new BaseIPDRecord(this, number);
    return *out ? NX_OK : NX_ERROR;
}

BaseIPDWR::BaseIPDWR(BaseStatement* owner) : BaseIPD(owner), record0_(this, 0) {
    installBuiltInRecord(&record0_);
}

BaseIPDWR::~BaseIPDWR() = default;

// ---- BaseCofC ----

BaseCofC::BaseCofC(BaseStatement* owner)
    : BaseDescriptor(owner->connection, ROLE_COFC, KIND_AUTO | KIND_IMPLEMENTATION), statement(owner) {}

NxStatus BaseCofC::allocRecord(uint16_t, BaseRecord** out) {
    *out = new BaseCofCRecord(this);
    return *out ? NX_OK : NX_ERROR;
}

NxStatus BaseCofC::copy(const BaseDescriptor* source) {
    // Does not go through BaseDescriptor::copy: the raw record count is used, so an empty source
    // gives an empty descriptor and an IRD's hidden columns are included. arrayStatusPtr is left
    // alone.
    if (setTrueCount(static_cast<uint16_t>(source->records.count)) != NX_OK)
        return NX_ERROR;
    for (uint32_t i = 0; i < source->records.count && i < records.count; ++i)
        if (record(i)->copy(source->record(i)) != NX_OK)
            return NX_ERROR;
    return NX_OK;
}
