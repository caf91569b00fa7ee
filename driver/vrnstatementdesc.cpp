// The statement hooks that give a server statement the server's descriptors.
#include "driver/vrndescriptor.h"
#include "driver/vrnstatement.h"

NxStatus VrnStatement::allocIRD(BaseIRD** out) {
    *out = new VrnIRD(this);
    return *out ? NX_OK : NX_ERROR;
}

NxStatus VrnStatement::allocIPD(BaseIPD** out) {
    *out = new VrnIPD(this);
    return *out ? NX_OK : NX_ERROR;
}

NxStatus VrnStatement::allocCofC(BaseCofC** out) {
    *out = new VrnCofC(this);
    return *out ? NX_OK : NX_ERROR;
}
