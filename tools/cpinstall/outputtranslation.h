// cpinstall's output is in the client's character set (iso_1, the client
// library's default). When the vendor-environment setting
// VARNEL_TERMINAL_CHARSET names another set, every text is translated into it
// through vlocale before it is written.
#ifndef KES_TOOLS_CPINSTALL_OUTPUTTRANSLATION_H
#define KES_TOOLS_CPINSTALL_OUTPUTTRANSLATION_H

#include <string>

#include "tools/cpinstall/console.h"

namespace cpinstall {

// Sets the console's translation from the setting; returns false (and leaves
// the output untranslated) when the setting names a set vlocale does not know.
bool setUpOutputTranslation(Console& console, std::string* unknownSet);

} // namespace cpinstall

#endif
