// The character set a client declares when the application chose none: the
// one of the process's locale, so that text typed and shown in a UTF-8
// terminal or application reaches the server as what it is. Header-only:
// the client libraries and the ODBC driver (which converts wide text into
// the set its logon declares) share this one rule.
#ifndef KES_PLATFORM_CLIENT_LOCALEDEFAULT_H
#define KES_PLATFORM_CLIENT_LOCALEDEFAULT_H

#include <cstdlib>
#include <string>
#include <string_view>

// "utf8" when the locale the C library would take (LC_ALL, else LC_CTYPE,
// else LANG) names the UTF-8 codeset ("C.UTF-8", "de_DE.utf8@euro"),
// "iso_1" otherwise, as locales/locales.dat maps them.
inline std::string defaultClientCharset() {
    const char* name = nullptr;
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* v = std::getenv(variable);
        if (v && *v) {
            name = v;
            break;
        }
    }
    std::string_view locale = name ? name : "";
    size_t dot = locale.find('.');
    if (dot == std::string_view::npos)
        return "iso_1";
    std::string_view codeset = locale.substr(dot + 1);
    codeset = codeset.substr(0, codeset.find('@'));
    auto same = [](std::string_view a, std::string_view b) {
        if (a.size() != b.size())
            return false;
        for (size_t k = 0; k < a.size(); ++k) {
            char x = a[k], y = b[k];
            if (x >= 'A' && x <= 'Z')
                x = char(x - 'A' + 'a');
            if (y >= 'A' && y <= 'Z')
                y = char(y - 'A' + 'a');
            if (x != y)
                return false;
        }
        return true;
    };
    return same(codeset, "UTF-8") || same(codeset, "utf8") ? "utf8" : "iso_1";
}

#endif
