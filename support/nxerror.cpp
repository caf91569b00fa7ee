#include "support/nxerror.h"

namespace {
thread_local uint32_t unlistedErrors = 0;
}

void NxErrorKeeper::addMemoryError() { ++unlistedErrors; }
uint32_t NxErrorKeeper::unlistedErrorCount() { return unlistedErrors; }
void NxErrorKeeper::clearUnlistedErrors() { unlistedErrors = 0; }
