// A library that bosLoadLibrary finds in the support library's folder.
#include "platform/vrnexport.h"

extern "C" VRN_EXPORT int bosProbeAnswer() { return 42; }
