/*
 * Looks a message up by its number and copies it into a string.
 */
#include "tools/cpinstall/cpinstalltexts.h"

#include "platform/win/stringtable.h"
#include "tools/cpinstall/cpinstallTexts.h"

namespace cpinstall {

std::string text(Text number) {
    return std::string(vrnplat::findString(cpinstallTexts(), number).value_or(""));
}

} // namespace cpinstall
