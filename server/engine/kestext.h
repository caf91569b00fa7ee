// Character functions whose rules SQLite does not have: LIKE as the dialect
// means it (case-sensitive, byte order, "%", "_", "[...]" sets and ranges,
// "[^...]", an ESCAPE character), SOUNDEX, DIFFERENCE, PATINDEX, REVERSE
// and STUFF (bytes, as LIKE counts them).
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

// PATINDEX: the position (from 1) where pattern first matches in value as
// LIKE does, 0 for none; a pattern that does not begin with "%" matches
// from the first position only.
size_t patternIndex(std::string_view value, std::string_view pattern);

// kes_like(value, pattern, escape, trimValue), kes_soundex(s), kes_difference(a, b),
// kes_patindex(pattern, value), kes_reverse(s), kes_stuff(s, start, length, insert).
void registerTextFunctions(sqlite3* db);

} // namespace kes

#endif
