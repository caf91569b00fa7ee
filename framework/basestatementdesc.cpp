// The statement's descriptors: creating and destroying its own four,
// installing application descriptors, and what a new result or a freed user
// descriptor means for the bindings.
#include "framework/basestatement.h"

#include "framework/baseconnection.h"
#include "framework/basedescriptor.h"
#include "framework/basedescstates.h"

NxStatus BaseStatement::allocIRD(BaseIRD** out) {
    *out = new BaseIRDWR(this);
    return *out ? NX_OK : NX_ERROR;
}

NxStatus BaseStatement::allocIPD(BaseIPD** out) {
    *out = new BaseIPDWR(this);
    return *out ? NX_OK : NX_ERROR;
}

NxStatus BaseStatement::allocCofC(BaseCofC** out) {
    *out = new BaseCofC(this);
    return *out ? NX_OK : NX_ERROR;
}

NxStatus BaseStatement::initDescriptors() {
    if (!implicitArd && !(implicitArd = new BaseAXDWR(connection, false)))
        return NX_ERROR;
    if (!implicitApd && !(implicitApd = new BaseAXDWR(connection, false)))
        return NX_ERROR;
    if (!ard)
        ard = implicitArd;
    if (!apd)
        apd = implicitApd;
    if (!ird && allocIRD(&ird) != NX_OK)
        return NX_ERROR;
    if (!ipd && allocIPD(&ipd) != NX_OK)
        return NX_ERROR;
    return NX_OK;
}

void BaseStatement::releaseDescriptors() {
    // A user descriptor outlives the statement: it must not keep a pointer
    // to it in its validated list.
    connection->forEachChild(connection->descriptors, [this](NxNode* n) {
        auto* d = static_cast<BaseDescriptor*>(n);
        if (d->isApplication())
            static_cast<BaseAXD*>(d)->removeValidated(this);
    });
    delete cofc;
    delete ipd;
    delete ird;
    delete implicitApd;
    delete implicitArd;
    cofc = nullptr;
    ipd = nullptr;
    ird = nullptr;
    implicitApd = implicitArd = ard = apd = nullptr;
}

namespace {

// What SQL_ATTR_APP_ROW_DESC / SQL_ATTR_APP_PARAM_DESC may install.
NxStatus checkInstallable(const BaseStatement* statement, const BaseAXD* implicit, const BaseDescriptor* d) {
    if (!d || d == implicit)
        return NX_OK;
    if (d->isAutomatic()) {
        addOdbcError(DESC_HY017);
        return NX_ERROR;
    }
    if (!d->isApplication() || d->connection != statement->connection) {
        addOdbcError(DESC_HY024);
        return NX_ERROR;
    }
    return NX_OK;
}

// The statement's next fetch checks every binding of its ARD again.
void markBindingsChanged(BaseStatement* statement) {
    statement->bindingsChanged = true;
    if (BaseAXD* ard = statement->ard) {
        ard->removeValidated(statement);
        for (uint32_t i = 0; i < ard->records.count; ++i)
            ard->record(i)->recordBits |= BaseRecord::BINDING_CHANGED;
    }
}

} // namespace

NxStatus BaseStatement::setAppRowDesc(BaseDescriptor* d) {
    if (checkInstallable(this, implicitArd, d) != NX_OK)
        return NX_ERROR;
    ard = d ? static_cast<BaseAXD*>(d) : implicitArd;
    markBindingsChanged(this);
    return NX_OK;
}

NxStatus BaseStatement::setAppParamDesc(BaseDescriptor* d) {
    if (checkInstallable(this, implicitApd, d) != NX_OK)
        return NX_ERROR;
    apd = d ? static_cast<BaseAXD*>(d) : implicitApd;
    return NX_OK;
}

void BaseStatement::descriptorFreed(const BaseAXD* d) {
    if (ard == d) {
        ard = implicitArd;
        markBindingsChanged(this);
    }
    if (apd == d)
        apd = implicitApd;
}

void BaseStatement::newResultDescribed() {
    markBindingsChanged(this);
    lastGetDataColumn = 0;
    getDataOffset = 0;
    getDataExhausted = false;
}

void BaseStatement::deleteResultDescription() {
    if (ird)
        ird->setCount(0);
    resultColumns = 0;
    hiddenColumns = 0;
    resultDescribed = false;
    // Whatever result comes next, bindings validated on this one do not count.
    newResultDescribed();
}

BaseIRDRecord* BaseStatement::irdRecord(uint16_t column) const {
    return ird ? static_cast<BaseIRDRecord*>(ird->record(column)) : nullptr;
}
