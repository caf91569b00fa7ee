// cpinstall's output is in the client's character set, iso_1, which its
// login declares whatever the process's locale says. When the vendor-environment setting
// VARNEL_TERMINAL_CHARSET names another set, every text is translated into it
// through vlocale before it is written.
#ifndef KES_TOOLS_CPINSTALL_OUTPUTTRANSLATION_H
#define KES_TOOLS_CPINSTALL_OUTPUTTRANSLATION_H

#include <string>

#include "tools/cpinstall/console.h"

namespace cpinstall {

// The set the login declares and the server's texts arrive in.
constexpr const char* kClientCharset = "iso_1";

// Sets the console's translation from the setting; returns false (and leaves
// the output untranslated) when the setting names a set vlocale does not know.
bool setUpOutputTranslation(Console& console, std::string* unknownSet);

} // namespace cpinstall

#endif
