#include "framework/baseconnectinfo.h"

#include "framework/baseconnection.h"
#include "framework/currentlist.h"

// A lookup that fails records why; the connection code has a fallback for
// every item it reads, so such a record must not make its call fail.
uint32_t baseInfoNumber(BaseConnection* connection, SQLUSMALLINT item, uint32_t fallback) {
    uint32_t before = baseCurrentRecordCount();
    BaseInfoValue value;
    if (connection->getInfo(item, value) != NX_OK || !value.isNumber()) {
        baseDropRecordsAfter(before);
        return fallback;
    }
    return value.number;
}

bool baseInfoText(BaseConnection* connection, SQLUSMALLINT item, NxString* out) {
    uint32_t before = baseCurrentRecordCount();
    BaseInfoValue value;
    if (connection->getInfo(item, value) != NX_OK || !value.isString()) {
        baseDropRecordsAfter(before);
        return false;
    }
    return out->initialize(value.text.text, value.text.length) == NX_OK;
}
