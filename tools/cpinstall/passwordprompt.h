// Asking for the password on the console without showing what is typed.
#ifndef KES_TOOLS_CPINSTALL_PASSWORDPROMPT_H
#define KES_TOOLS_CPINSTALL_PASSWORDPROMPT_H

#include <string>

#include "tools/cpinstall/console.h"

namespace cpinstall {

// The longest password the prompt keeps.
inline constexpr size_t kMaxTypedPassword = 30;

// Prints "Password: ", reads one line from `input` (echo switched off while
// it is a terminal, and switched back on even when the user interrupts),
// keeps at most 30 characters of it, and prints a newline.
std::string promptForPassword(int input, const Console& console);

} // namespace cpinstall

#endif
