#include "framework/baseconnectinfo.h"

#include "framework/baseconnection.h"

// A lookup that fails records why; the connection code has a fallback for
// every item it reads, so such a record must not make its call fail.
namespace {

uint32_t recordCount() {
    NxErrorList* list = NxErrorKeeper::currentList();
    return list ? list->count + (list->memoryErrorPending() ? 1u : 0u) : 0u;
}

void dropRecordsAfter(uint32_t count) {
    while (recordCount() > count)
        NxErrorKeeper::clearLastError();
}

} // namespace

uint32_t baseInfoNumber(BaseConnection* connection, SQLUSMALLINT item, uint32_t fallback) {
    uint32_t before = recordCount();
    BaseInfoValue value;
    if (connection->getInfo(item, value) != NX_OK || !value.isNumber()) {
        dropRecordsAfter(before);
        return fallback;
    }
    return value.number;
}

bool baseInfoText(BaseConnection* connection, SQLUSMALLINT item, NxString* out) {
    uint32_t before = recordCount();
    BaseInfoValue value;
    if (connection->getInfo(item, value) != NX_OK || !value.isString()) {
        dropRecordsAfter(before);
        return false;
    }
    return out->initialize(value.text.text, value.text.length) == NX_OK;
}
