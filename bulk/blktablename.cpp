/*
 * Splits a table name at its dots and checks each part against the identifier rules. The number of
 * dots picks the form, and a third dot is refused. The parts are views into the caller's text, so
 * that text must outlive them, and they may be filled even when the answer is false.
 */
#include "bulk/blktablename.h"

namespace bulk {

namespace {

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isNamePart(std::string_view part)
{
    if (part.empty() || part.size() > blkNamePartMax)
        return false;
    char first = part.front();
    if (!isLetter(first) && first != '_' && first != '#')
        return false;
    // A lone # names nothing.
    if (first == '#' && part.size() == 1)
        return false;
    for (char c : part.substr(1))
        if (!isLetter(c) && !isDigit(c) && c != '_' && c != '$' && c != '#' && c != '@')
            return false;
    return true;
}

} // namespace

bool blkParseTableName(std::string_view name, BlkTableName& parts)
{
    parts = BlkTableName{};
    size_t first = name.find('.');
    if (first == std::string_view::npos) {
        parts.table = name;
        return isNamePart(name);
    }
    size_t second = name.find('.', first + 1);
    if (second == std::string_view::npos) { // o.t
        parts.owner = name.substr(0, first);
        parts.table = name.substr(first + 1);
        return isNamePart(parts.owner) && isNamePart(parts.table);
    }
    if (name.find('.', second + 1) != std::string_view::npos)
        return false;
    parts.database = name.substr(0, first);
    parts.owner = name.substr(first + 1, second - first - 1);
    parts.table = name.substr(second + 1);
    // Only the owner may be empty, and only here: "d..t" passes, while ".t" fails as o.t with an
    // empty owner.
    return isNamePart(parts.database) && (parts.owner.empty() || isNamePart(parts.owner)) &&
           isNamePart(parts.table);
}

} // namespace bulk
