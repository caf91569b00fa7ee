// The installer's entry point: ConfigDSN adds, configures and removes data
// sources of this driver (SQLConfigDataSource reaches it through the Setup
// entry of the driver's odbcinst.ini section). Without a window, or without
// a display, the given attributes are written as they are; with both, the
// setup pages edit them first.
#include <odbcinst.h>

#include "driver/vrnsetup.h"
#include "framework/basedsninfo.h"
#include "support/ntprofile.h"

const BaseKeyword* vrnKeywordTable();
uint16_t vrnKeywordCount();

namespace {

// What went wrong reaches the installer's caller (SQLInstallerError).
void postErrors(DSNInfoStruct& info) {
    for (uint32_t i = 0; i < info.errors.count; ++i)
        ntPostInstallerError(ODBC_ERROR_REQUEST_FAILED, info.errors.at(i)->getErrorText());
}

BOOL configure(HWND window, WORD request, LPCSTR driver, LPCSTR attributes) {
    if (request < DSNInfoStruct::ADD || request > DSNInfoStruct::REMOVE) {
        ntPostInstallerError(ODBC_ERROR_INVALID_REQUEST_TYPE, "This driver adds, configures and removes data sources.");
        return 0;
    }
    DSNInfoStruct info(window, request, driver, attributes, vrnKeywordTable(), vrnKeywordCount());
    bool showDialog = false;
    bool ok = config(info, &showDialog);
    if (ok && showDialog)
        ok = vrnRunSetupSheet(info);
    if (!ok)
        postErrors(info);
    return ok ? 1 : 0;
}

} // namespace

extern "C" VRN_EXPORT BOOL INSTAPI ConfigDSN(HWND window, WORD request, LPCSTR driver, LPCSTR attributes) {
    try {
        return configure(window, request, driver, attributes);
    } catch (...) {
        return 0;
    }
}
