// The base directory of the installation (the VARNEL setting): lib/, bin/,
// ini/ and locales/ lie below it.
#ifndef KES_PLATFORM_WIN_BASEDIR_H
#define KES_PLATFORM_WIN_BASEDIR_H

#include <string>

#include "platform/vrnexport.h"

namespace vrnplat {

// The value of the vendor-environment setting VARNEL (see vendorenv.h); when
// it is set nowhere, the installation this library belongs to (the folder
// above its lib/), so that a copy installed anywhere finds its own ini/ and
// locales/; "/opt/varnel" only when the loader cannot name the library's
// file. No trailing slash is added or removed.
VRN_EXPORT std::string baseDirectory();

} // namespace vrnplat

#endif
