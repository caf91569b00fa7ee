// What the library does when it is loaded into and unloaded from a process.
// The Driver Manager may unload and reload the driver at every connect, so
// the unload step frees shared state only when no environment is alive.
// The installer library is always let go: the binding that refers to it
// lives in this library's memory, which goes away with it.
#include "support/mds.h"
#include "support/nxlibrary.h"
#include "support/nxsemaphore.h"
#include "support/ntprofile.h"

void nxLibraryUnload() {
    unloadOdbcInst();
    if (mdsGetPerTaskData(PTD_ENVIRONMENT_COUNT) != nullptr)
        return;
    nxReleaseSemaphores();
}

namespace {

__attribute__((constructor)) void onLoad() {
    // The per-task slots start null (static storage); the static locks are
    // built by their own initialisation.
    nxCurrentThreadId();
}

__attribute__((destructor)) void onUnload() { nxLibraryUnload(); }

} // namespace
