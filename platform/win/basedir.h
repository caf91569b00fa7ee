// The base directory of the installation (the VARNEL setting): lib/, bin/,
// ini/ and locales/ lie below it.
#ifndef KES_PLATFORM_WIN_BASEDIR_H
#define KES_PLATFORM_WIN_BASEDIR_H

#include <string>

#include "platform/vrnexport.h"

namespace vrnplat {

// The value of the vendor-environment setting VARNEL (see vendorenv.h), or
// "/opt/varnel" when it is set nowhere. No trailing slash is added or removed.
VRN_EXPORT std::string baseDirectory();

} // namespace vrnplat

#endif
