#include "framework/baseconnectinfo.h"

#include "framework/baseconnection.h"

// Until the information tables are in place the connection knows no item.
uint32_t baseInfoNumber(BaseConnection*, SQLUSMALLINT, uint32_t fallback) {
    return fallback;
}

bool baseInfoText(BaseConnection*, SQLUSMALLINT, NxString*) {
    return false;
}
