// The rule for names of databases, logins and objects (docs/server.md,
// section 3): 1 to 30 characters of letters, digits, _ $ # @, not starting
// with a digit or $; a leading # (temporary table) only where allowed.
#ifndef KES_SERVER_ENGINE_KESNAMES_H
#define KES_SERVER_ENGINE_KESNAMES_H

#include <string_view>

namespace kes {

bool validIdentifier(std::string_view name, bool allowTemp);

} // namespace kes

#endif
