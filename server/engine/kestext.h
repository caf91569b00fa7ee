// Character functions whose rules SQLite does not have: LIKE as the dialect
// means it (case-sensitive, byte order, "%", "_", "[...]" sets and ranges,
// "[^...]", an ESCAPE character), SOUNDEX and DIFFERENCE.
#ifndef KES_SERVER_ENGINE_KESTEXT_H
#define KES_SERVER_ENGINE_KESTEXT_H

#include <sqlite3.h>

#include <string>
#include <string_view>

namespace kes {

// True when value matches pattern; escape is the ESCAPE character or -1.
bool likeMatch(std::string_view value, std::string_view pattern, int escape);

// The four-character sound code ("R163"); empty when s holds no letter.
std::string soundex(std::string_view s);

// kes_like(value, pattern, escape, trimValue), kes_soundex(s), kes_difference(a, b).
void registerTextFunctions(sqlite3* db);

} // namespace kes

#endif
