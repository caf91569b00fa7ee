/*
 * Derives the client's character set name from the codeset part of the process's locale variables.
 */
#include "platform/client/localedefault.h"

#include <cstdlib>
#include <string_view>

namespace {

// Folds only A to Z, so the result does not depend on the locale in force.
bool sameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k) {
        char x = a[k], y = b[k];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

} // namespace

std::string defaultClientCharset() {
    const char* name = nullptr;
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* v = std::getenv(variable);
        // An empty variable counts as unset, and the search goes on to the next.
        if (v && *v) {
            name = v;
            break;
        }
    }
    std::string_view locale = name ? name : "";
    size_t dot = locale.find('.');
    if (dot == std::string_view::npos) return "iso_1";
    std::string_view codeset = locale.substr(dot + 1);
    // Drops a modifier, so "utf8@euro" compares as "utf8"; without one, find gives npos and the
    // whole codeset stays.
    codeset = codeset.substr(0, codeset.find('@'));
    return sameIgnoringCase(codeset, "UTF-8") || sameIgnoringCase(codeset, "utf8") ? "utf8" : "iso_1";
}
