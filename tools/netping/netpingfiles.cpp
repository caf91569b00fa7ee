/*
 * Finds the base directory and the locale setting and reads netping's text files. The address file
 * goes through the platform's profile functions: readServerAddress builds on readProfileValue,
 * which, like readServerNames, gets its name lists from nullSeparatedList and splitNullList. The
 * locale map and the localisation files are instead scanned line by line, with sectionName telling
 * where a section starts. No state is kept between calls, and a missing file or entry shows in the
 * return value: an empty optional, an empty list, a status or a flag.
 */
#include "tools/netping/netpingfiles.h"

#include <sys/stat.h>

#include <charconv>
#include <fstream>

#include "platform/win/profile.h"
#include "platform/win/vendorenv.h"
#include "tools/common/messageformat.h"
#include "tools/common/textcompare.h"
#include "tools/netping/netpingtexts.h"

namespace netping {
namespace {

using kestools::trimmed;

// Splits "a, b ,c" at commas, each part trimmed.
std::vector<std::string> commaParts(std::string_view text) {
    // The result has at least one part, and empty parts are kept: "a,,b" gives "a", "" and "b".
    // readLocales relies on this to count fields and to notice blank ones.
    std::vector<std::string> parts;
    while (true) {
        size_t comma = text.find(',');
        parts.emplace_back(trimmed(text.substr(0, comma)));
        if (comma == std::string_view::npos)
            return parts;
        text.remove_prefix(comma + 1);
    }
}

// A section header's name, or nothing for any other line.
std::optional<std::string_view> sectionName(std::string_view line) {
    // The name returned is a view into `line`, so it is valid only as long as the caller's buffer
    // is unchanged. A header without "]" is accepted, with the rest of the line as its name.
    if (line.empty() || line.front() != '[')
        return std::nullopt;
    size_t close = line.find(']');
    return trimmed(line.substr(1, close == std::string_view::npos ? std::string_view::npos
                                                                  : close - 1));
}

// Asks for names instead of a value by passing a null key: the keys of `section`, or the section
// names when `section` is null too. The names come back in one buffer with null characters between
// them, and the buffer is cut to the length reported.
std::string nullSeparatedList(const char* section, const std::string& path, size_t size) {
    std::string buffer(size, '\0');
    size_t used = vrnplat::profileGetString(section, nullptr, "", buffer.data(), buffer.size(), path);
    buffer.resize(used);
    return buffer;
}

// For "kestrel\0backup\0" the first name ends at 7, the second runs from 8 to 14, and start
// becomes 15, the size, which ends the loop. A last name without a terminator is still taken, and
// empty names are dropped.
std::vector<std::string> splitNullList(const std::string& list) {
    std::vector<std::string> names;
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find('\0', start);
        if (end == std::string::npos)
            end = list.size();
        if (end > start)
            names.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '=' || c == ','; }

} // namespace

// Both the name of the setting and the default directory are texts, so a string resource can
// replace either one.
std::string findBaseDirectory() {
    return vrnplat::vendorEnvironment(text(kVarnelName)).value_or(text(kDefaultBaseDirectory));
}

// The order of the names is the order of precedence: LANG is looked up only when LC_ALL has no
// value.
std::string localeSetting() {
    for (const char* name : {"LC_ALL", "LANG"})
        if (std::optional<std::string> value = vrnplat::vendorEnvironment(name))
            return *value;
    return {};
}

// Reads the whole map before choosing, because the best match may stand after a weaker one. Three
// candidates are collected, each keeping its first matching line, and the order of the tests after
// the loop ranks them.
LocaleChoice readLocales(const std::string& localesPath, const std::string& localeName) {
    LocaleChoice choice;
    std::ifstream in(localesPath);
    if (!in)
        return choice;
    // Set as soon as the file opens, so the built-in defaults returned at the end can be told
    // apart from a missing map.
    choice.fileFound = true;

    std::optional<LocaleChoice> named, territory, fallback;
    // "de_DE.UTF-8@euro": the codeset after the dot, before any modifier.
    size_t dot = localeName.find('.');
    // "de_DE.UTF-8@euro" gives the prefix "de_DE" and, once the modifier is cut, the codeset
    // "UTF-8". A name without a dot leaves both empty, so neither the territory match nor the utf8
    // rule can apply to it.
    std::string prefix = dot == std::string::npos ? std::string() : localeName.substr(0, dot);
    std::string codeset = dot == std::string::npos ? std::string() : localeName.substr(dot + 1);
    codeset = codeset.substr(0, codeset.find('@'));
    bool utf8 = kestools::equalsIgnoringCase(codeset, "UTF-8") || kestools::equalsIgnoringCase(codeset, "utf8");
    bool inNtSection = false, ntSectionSeen = false;
    std::string raw;
    while (std::getline(in, raw)) {
        std::string_view line = trimmed(raw);
        if (std::optional<std::string_view> section = sectionName(line)) {
            // Only the first section whose name begins with "NT" counts.
            inNtSection = !ntSectionSeen && kestools::startsWithIgnoringCase(*section, "NT");
            ntSectionSeen = ntSectionSeen || inNtSection;
            continue;
        }
        if (!inNtSection || line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        size_t eq = line.find('=');
        if (eq == std::string_view::npos ||
            !kestools::equalsIgnoringCase(trimmed(line.substr(0, eq)), "locale"))
            continue;
        std::vector<std::string> parts = commaParts(line.substr(eq + 1));
        // A line with fewer than three fields, or with a blank language or character set, is
        // passed over, so it cannot hide a good line further down.
        if (parts.size() < 3 || parts[1].empty() || parts[2].empty())
            continue;
        LocaleChoice entry{parts[1], parts[2], true};
        if (!named && !localeName.empty() && parts[0] == localeName)
            named = entry;
        if (!territory && !prefix.empty() && parts[0] == prefix)
            territory = entry;
        if (!fallback && parts[0] == "default")
            fallback = entry;
    }
    if (named)
        return *named;
    // Any locale of the UTF-8 codeset without a line of its own: the
    // language of its name without the codeset (or the default's), in utf8.
    if (utf8) {
        // Only the language is taken from the line found; its character set is replaced, since the
        // locale name itself asks for UTF-8.
        LocaleChoice c = territory ? *territory : fallback ? *fallback : choice;
        c.characterSet = "utf8";
        c.fileFound = true;
        return c;
    }
    if (fallback)
        return *fallback;
    return choice;
}

std::vector<std::string> readServerNames(const std::string& sqlIniPath) {
    return splitNullList(nullSeparatedList(nullptr, sqlIniPath, 2048));
}

// The key is looked for in the section's key list first, because reading the value alone gives ""
// both for an absent key and for one with an empty value. An empty value is therefore returned as
// an empty string, not as nothing.
std::optional<std::string> readProfileValue(const std::string& path, const std::string& section,
                                            const std::string& key) {
    bool present = false;
    for (const std::string& name : splitNullList(nullSeparatedList(section.c_str(), path, 32768)))
        present = present || kestools::equalsIgnoringCase(name, key);
    if (!present)
        return std::nullopt;
    std::string buffer(2048, '\0');
    size_t used = vrnplat::profileGetString(section.c_str(), key.c_str(), "", buffer.data(),
                                            buffer.size(), path);
    buffer.resize(used);
    return buffer;
}

// Missing, the initial status, stands for an absent entry or an absent target of an indirection;
// SyntaxError stands for an entry that is there but cannot be split.
ServerAddress readServerAddress(const std::string& sqlIniPath, const std::string& server,
                                const std::string& queryKey) {
    ServerAddress result;
    std::optional<std::string> entry = readProfileValue(sqlIniPath, server, queryKey);
    if (!entry)
        return result;
    std::string value = *entry;
    // The comma is tested first, so a semicolon inside a direct address does not turn it into an
    // indirection.
    if (value.find(',') == std::string::npos) {
        size_t semicolon = value.find(';');
        if (semicolon == std::string::npos) {
            result.status = ServerAddress::SyntaxError;
            return result;
        }
        // An indirection: the named entry holds the address. Followed once.
        std::string other(trimmed(std::string_view(value).substr(0, semicolon)));
        std::optional<std::string> target =
            other.empty() ? std::nullopt : readProfileValue(sqlIniPath, server, other);
        if (!target)
            return result;
        value = *target;
        if (value.find(',') == std::string::npos) {
            result.status = ServerAddress::SyntaxError;
            return result;
        }
    }
    size_t comma = value.find(',');
    std::string_view driver = std::string_view(value).substr(0, comma);
    while (!driver.empty() && (driver.front() == ' ' || driver.front() == '\t'))
        driver.remove_prefix(1);
    driver = driver.substr(0, driver.find_first_of(" \t"));
    if (driver.empty()) {
        result.status = ServerAddress::SyntaxError;
        return result;
    }
    result.status = ServerAddress::Ok;
    result.driver = std::string(driver);
    result.address = value.substr(comma + 1);
    return result;
}

std::optional<std::string> localisedDriverError(const std::string& locPath,
                                                const std::string& driverName,
                                                int32_t driverCode, int32_t osCode) {
    std::ifstream in(locPath);
    if (!in)
        return std::nullopt;
    bool inDriverSection = false;
    std::string raw;
    while (std::getline(in, raw)) {
        std::string_view line = trimmed(raw);
        if (std::optional<std::string_view> section = sectionName(line)) {
            inDriverSection = kestools::equalsIgnoringCase(*section, driverName);
            continue;
        }
        if (!inDriverSection || line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        int32_t number = 0;
        // Lines that do not start with a number, or whose number does not fit 32 bits, are
        // skipped.
        auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), number);
        if (error != std::errc() || number != driverCode)
            continue;
        std::string_view rest = line.substr(static_cast<size_t>(end - line.data()));
        // The number stops at the first character that is not a digit, so "5a" would also read as
        // 5; a separator or the end of the line must follow.
        if (!rest.empty() && !isSeparator(rest.front()))
            continue; // "51 = ..." is not code 5
        while (!rest.empty() && isSeparator(rest.front()))
            rest.remove_prefix(1);
        if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"')
            rest = rest.substr(1, rest.size() - 2);

        std::string out;
        std::string os = kestools::decimal(osCode);
        for (size_t i = 0; i < rest.size(); ++i) {
            // Both "%1" and "%1!" are replaced: with system code 111, "(system error %1!)" becomes
            // "(system error 111)". Any other percent sign is copied as it stands.
            if (rest[i] == '%' && i + 1 < rest.size() && rest[i + 1] == '1') {
                out += os;
                ++i;
                if (i + 1 < rest.size() && rest[i + 1] == '!')
                    ++i;
                continue;
            }
            out += rest[i];
        }
        return out;
    }
    return std::nullopt;
}

bool fileExists(const std::string& path) {
    struct stat info;
    // Symbolic links are followed, and a directory of that name does not count as a file.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace netping
