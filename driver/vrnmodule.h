// The driver library's module state: its instance handle (the base address
// it was loaded at, which tells this copy of the library from another one
// loaded later), its file name, and the profile that holds data sources.
#ifndef KES_DRIVER_VRNMODULE_H
#define KES_DRIVER_VRNMODULE_H

#include "support/nxstring.h"

// The profile file name of data sources.
constexpr const char* VRN_PROFILE_NAME = "ODBC.INI";

// This copy of the library, set when it is loaded.
void* vrnInstanceHandle();
// The file name of the library (no folder).
NxStatus vrnLibraryFileName(NxString& name);

#endif
