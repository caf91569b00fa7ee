// The library's unload step, run by its ELF destructor: unloads the installer
// library, and destroys the live semaphores unless an environment is still
// alive.
#ifndef KES_SUPPORT_NXLIBRARY_H
#define KES_SUPPORT_NXLIBRARY_H

#include "platform/vrnexport.h"

VRN_EXPORT void nxLibraryUnload();

#endif
