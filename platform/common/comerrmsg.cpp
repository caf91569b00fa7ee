/*
 * Loads a message file of sections and key=value lines into memory and turns 32-bit error numbers
 * into text from it. com_locale_file chooses the path, com_err_init reads the file into a
 * ComErrSet, com_build_errmsg then serves any number of errors, and com_err_shut frees the set. An
 * error number splits into four bytes, three of which pick texts by their decimal value, with the
 * defaults section as second choice. With an empty or null set a message is still built, from the
 * bare numbers.
 */
#include "platform/common/comerrmsg.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <string_view>

#include "platform/vrnexport.h"
#include "platform/win/basedir.h"

namespace {

// The order must match names in parseFile. roleCount sizes both arrays and is no role itself.
enum Role { roleDefaults, roleLayer, roleOrigin, roleMessage, roleCount };

} // namespace

// Created by com_err_init and owned by its caller until com_err_shut. std::less<> lets find look
// up a string_view without building a std::string.
struct ComErrSet {
    // Entries by role and key; keys are the numbers' decimal texts, or the
    // names of the defaults section.
    std::map<std::string, std::string, std::less<>> entries[roleCount];
};

namespace {

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

void parseFile(std::FILE* file, const ComErrSections& sections, ComErrSet& set)
{
    const char* names[roleCount] = {sections.defaults, sections.layer, sections.origin,
                                    sections.message};
    int role = -1;
    std::string line;
    int c;
    bool more = true;
    while (more) {
        line.clear();
        while ((c = std::fgetc(file)) != EOF && c != '\n')
            line.push_back(static_cast<char>(c));
        // A last line without a newline still has to be handled, so the loop ends only after this
        // round.
        more = c != EOF;
        std::string_view text = trim(line);
        if (text.empty() || text.front() == ';' || text.front() == '#')
            continue;
        if (text.front() == '[') {
            size_t end = text.find(']');
            std::string_view name = end == std::string_view::npos ? text.substr(1)
                                                                   : text.substr(1, end - 1);
            // An unknown section leaves role at -1, and its entries are skipped until the next
            // header.
            role = -1;
            for (int r = 0; r < roleCount; ++r)
                if (names[r] != nullptr && name == names[r])
                    role = r;
            continue;
        }
        // Only the first equals sign splits, so a value may contain more of them. A repeated key
        // replaces the earlier entry.
        size_t equals = text.find('=');
        if (role < 0 || equals == std::string_view::npos)
            continue;
        std::string_view key = trim(text.substr(0, equals));
        std::string_view value = trim(text.substr(equals + 1));
        set.entries[role].insert_or_assign(std::string(key), std::string(value));
    }
}

const std::string* find(const ComErrSet& set, Role role, std::string_view key)
{
    auto it = set.entries[role].find(key);
    return it == set.entries[role].end() ? nullptr : &it->second;
}

// Appends to a fixed text, silently stopping at its end.
struct Writer {
    char* text;
    int32_t length = 0;

    void put(std::string_view part)
    {
        for (char c : part) {
            // Keeps the last byte free for the NUL that com_build_errmsg adds.
            if (length >= COM_ERRMSG_SIZE - 1)
                return;
            text[length++] = c;
        }
    }
};

// Replaces markers such as %1! with the parameter of that number, counted from 1: file %1! missing
// with a.dat gives file a.dat missing. %% gives one percent sign, and a percent sign that starts
// no marker is written as it stands. Parameter text is not scanned again for markers.
void putWithParams(Writer& out, std::string_view pattern, const char* const* params,
                   int32_t paramCount)
{
    for (size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        if (c != '%' || i + 1 >= pattern.size()) {
            out.put(std::string_view(&c, 1));
            continue;
        }
        if (pattern[i + 1] == '%') {
            out.put("%");
            ++i;
            continue;
        }
        int index = 0;
        auto [end, ec] = std::from_chars(pattern.data() + i + 1, pattern.data() + pattern.size(),
                                         index);
        if (ec != std::errc() || end >= pattern.data() + pattern.size() || *end != '!') {
            out.put("%");
            continue;
        }
        // A number out of range or a null parameter makes the marker vanish without any text.
        if (index >= 1 && index <= paramCount && params[index - 1] != nullptr)
            out.put(params[index - 1]);
        i = static_cast<size_t>(end - pattern.data());
    }
}

std::string decimal(uint32_t value)
{
    char digits[12];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    (void)ec;
    return std::string(digits, end);
}

// The name becomes one level of a path, so slashes, the names . and .., and null or empty names
// are refused.
bool isPlainName(const char* name)
{
    if (name == nullptr || *name == '\0')
        return false;
    for (const char* p = name; *p != '\0'; ++p) {
        char c = *p;
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '-' || c == '.';
        if (!ok)
            return false;
    }
    return std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

bool exists(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace

extern "C" VRN_EXPORT int32_t com_err_init(const char* path, const ComErrSections* sections,
                                           ComErrSet** result)
{
    if (result == nullptr)
        return 0;
    *result = nullptr;
    if (sections == nullptr)
        return 0;
    auto* set = new (std::nothrow) ComErrSet;
    if (set == nullptr)
        return -1;
    // 2 means that no file could be opened and the set is empty, 1 that the file was read. Missing
    // arguments give 0 and lack of memory -1, both without a set.
    int32_t answer = 2;
    std::FILE* file = path != nullptr ? std::fopen(path, "re") : nullptr;
    if (file != nullptr) {
        // Catching here lets the file be closed and keeps the exception from leaving a C function.
        try {
            parseFile(file, *sections, *set);
            answer = 1;
        } catch (const std::bad_alloc&) {
            answer = -1;
        }
        std::fclose(file);
    }
    if (answer == -1) {
        delete set;
        return -1;
    }
    *result = set;
    return answer;
}

// text must have room for COM_ERRMSG_SIZE bytes. For 0x01020304 the layer is 1, the origin 2, the
// severity 3 and the message 4; the same parameters are offered to all three texts.
extern "C" VRN_EXPORT int32_t com_build_errmsg(const ComErrSet* set, uint32_t number,
                                               const char* const* params, int32_t paramCount,
                                               char* text, int32_t* textLength)
{
    if (text == nullptr)
        return 0;
    if (params == nullptr)
        paramCount = 0;
    Writer out{text};
    uint32_t layer = number >> 24, origin = (number >> 16) & 0xFF, severity = (number >> 8) & 0xFF,
             proper = number & 0xFF;
    try {
        const std::string* layerText = nullptr;
        const std::string* originText = nullptr;
        const std::string* messageText = nullptr;
        if (set != nullptr) {
            layerText = find(*set, roleLayer, decimal(layer));
            if (layerText == nullptr)
                layerText = find(*set, roleDefaults, "layer");
            originText = find(*set, roleOrigin, decimal(origin));
            if (originText == nullptr)
                originText = find(*set, roleDefaults, "origin");
            messageText = find(*set, roleMessage, decimal(proper));
            if (messageText == nullptr)
                messageText = find(*set, roleDefaults, "message");
        }
        if (layerText != nullptr) {
            putWithParams(out, *layerText, params, paramCount);
            out.put(": ");
        }
        if (originText != nullptr) {
            putWithParams(out, *originText, params, paramCount);
            out.put(": ");
        }
        if (messageText != nullptr) {
            putWithParams(out, *messageText, params, paramCount);
        } else {
            // Without a message text the numbers are written, as in error 1/2/3/4: a, b for two
            // parameters. Only this form shows the severity.
            out.put("error ");
            out.put(decimal(layer) + "/" + decimal(origin) + "/" + decimal(severity) + "/" +
                    decimal(proper));
            for (int32_t i = 0; i < paramCount; ++i) {
                out.put(i == 0 ? ": " : ", ");
                out.put(params[i] != nullptr ? params[i] : "");
            }
        }
    } catch (const std::bad_alloc&) {
        // Whatever was written stays; the message is cut, not lost.
    }
    text[out.length] = '\0';
    if (textLength != nullptr)
        *textLength = out.length;
    return 1;
}

extern "C" VRN_EXPORT int32_t com_err_shut(ComErrSet* set)
{
    delete set;
    return 1;
}

extern "C" VRN_EXPORT int32_t com_locale_file(const char* fileName, const char* language,
                                              const char* charset, char* path, size_t pathSize)
{
    if (fileName == nullptr || path == nullptr || pathSize == 0)
        return 0;
    try {
        std::string base = vrnplat::baseDirectory() + "/locales/";
        std::string chosen;
        // Without a plain language and charset, or when their file is missing, the
        // us_english/iso_1 path is returned; whether that one exists is not checked.
        if (isPlainName(language) && isPlainName(charset)) {
            chosen = base + language + "/" + charset + "/" + fileName;
            if (!exists(chosen))
                chosen.clear();
        }
        if (chosen.empty())
            chosen = base + "us_english/iso_1/" + fileName;
        // The extra byte is for the NUL. A path that does not fit is refused, not cut.
        if (chosen.size() + 1 > pathSize)
            return 0;
        std::memcpy(path, chosen.c_str(), chosen.size() + 1);
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}
