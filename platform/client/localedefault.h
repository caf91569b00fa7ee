// The character set a client declares when the application chose none: the
// one of the process's locale, so that text typed and shown in a UTF-8
// terminal or application reaches the server as what it is.
#ifndef KES_PLATFORM_CLIENT_LOCALEDEFAULT_H
#define KES_PLATFORM_CLIENT_LOCALEDEFAULT_H

#include <string>

// "utf8" when the locale the C library would take (LC_ALL, else LC_CTYPE,
// else LANG) names the UTF-8 codeset ("C.UTF-8", "de_DE.utf8@euro"),
// "iso_1" otherwise, as locales/locales.dat maps them.
std::string defaultClientCharset();

#endif
