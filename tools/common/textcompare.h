// Comparing names and keywords without regard to letter case, through the
// code page's folding (two-byte characters are left whole).
#ifndef KES_TOOLS_COMMON_TEXTCOMPARE_H
#define KES_TOOLS_COMMON_TEXTCOMPARE_H

#include <string>
#include <string_view>

namespace kestools {

std::string folded(std::string_view text);
bool equalsIgnoringCase(std::string_view a, std::string_view b);
// Whether `text` begins with `prefix`, compared over the prefix's length.
bool startsWithIgnoringCase(std::string_view text, std::string_view prefix);

// `text` without the blanks (space, tab, CR, LF) at either end.
std::string_view trimmed(std::string_view text);

} // namespace kestools

#endif
