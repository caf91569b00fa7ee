// The driver information the connection code itself reads (isolation,
// DBMS name, cursor capabilities, transaction support), through the
// connection's information lookup.
#ifndef KES_FRAMEWORK_BASECONNECTINFO_H
#define KES_FRAMEWORK_BASECONNECTINFO_H

#include <sql.h>

#include <cstdint>

#include "platform/vrnexport.h"
#include "support/nxstring.h"

class BaseConnection;

// A numeric item, or `fallback` when the driver has no number for it.
VRN_EXPORT uint32_t baseInfoNumber(BaseConnection* connection, SQLUSMALLINT item, uint32_t fallback);
// A text item into `out`; false when the driver has no text for it.
VRN_EXPORT bool baseInfoText(BaseConnection* connection, SQLUSMALLINT item, NxString* out);

#endif
