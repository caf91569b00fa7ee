// The rules for names (docs/server.md, section 3). Databases and logins
// (which name files and log lines): 1 to 30 characters of letters, digits,
// _ $ # @, not starting with a digit or $. Objects and columns, which may
// be written quoted: 1 to 30 bytes of anything but control characters,
// '"' and ']'. A leading # (temporary table) only where allowed.
#ifndef KES_SERVER_ENGINE_KESNAMES_H
#define KES_SERVER_ENGINE_KESNAMES_H

#include <string_view>

namespace kes {

bool validIdentifier(std::string_view name, bool allowTemp);
bool validObjectName(std::string_view name, bool allowTemp);
// Names of the server's own tables (those beginning with vrn_ or sqlite_,
// syscolumns, sysindexes): no user object may take one, so the server
// never reads a user's table as its own.
bool reservedObjectName(std::string_view name);
// master, tempdb and vrnsystemprocs.
bool isSystemDatabase(std::string_view name);

} // namespace kes

#endif
