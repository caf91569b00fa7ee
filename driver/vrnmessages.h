// The server driver's message numbers and its texts (driver/messages.txt).
#ifndef KES_DRIVER_VRNMESSAGES_H
#define KES_DRIVER_VRNMESSAGES_H

#include <cstdint>

enum VrnMessage : uint16_t {
    VRN_M_RESULTS_INCOMPLETE = 1201,
    VRN_M_SERVER_INFO_MISSING = 1212,
    VRN_M_TEMPDB_DDL = 1213,
    VRN_M_NO_CONTEXT = 1217,
    VRN_M_DEBUG_FAILED = 1218,
    VRN_M_CLIENT_VERSION = 1223,
    VRN_M_SERVER_VERSION = 1224,
    VRN_M_BAD_DATABASE_NAME = 1225,
    VRN_M_COMMAND_TOO_LONG = 1226,
    // transactions
    VRN_M_RESULT_ENDED_WITH_TRANSACTION = 1235,
    // the logon dialog
    VRN_M_LOGON_NOT_SAVED = 1240
};

// The driver's text `number` into buffer (at most size - 1 bytes and a NUL;
// empty when it has none). Registered with the framework at load.
int vrnDriverText(uint32_t number, char* buffer, int size);

#endif
