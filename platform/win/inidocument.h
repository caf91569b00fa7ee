// The text of an initialisation file as sections of key=value entries, with
// the rules the profile functions rely on: names compared without regard to
// case (ASCII letters), blanks around names and values ignored, a value in
// matching quotes read without them, comments (';') and unknown lines kept as
// they are when the file is rewritten. The first occurrence of a section or
// key wins when a file holds it twice.
#ifndef KES_PLATFORM_WIN_INIDOCUMENT_H
#define KES_PLATFORM_WIN_INIDOCUMENT_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/vrnexport.h"

namespace vrnplat {

// Names and values that can be written without changing what the file means:
// a section name without ']' or a line break, a key without '=' or a line
// break that does not begin with '[' or ';', a value without a line break.
// (A NUL in any of them is refused as well.)
VRN_EXPORT bool isWritableSectionName(std::string_view name);
VRN_EXPORT bool isWritableKeyName(std::string_view name);
VRN_EXPORT bool isWritableValue(std::string_view value);

// True when the two names are equal without regard to ASCII case.
VRN_EXPORT bool sameSettingName(std::string_view a, std::string_view b);

class VRN_EXPORT IniDocument {
public:
    static IniDocument parse(std::string_view text);
    std::string text() const;

    // Section names in file order, each once.
    std::vector<std::string> sections() const;
    bool hasSection(std::string_view section) const;
    // Key names of the section in file order, each once.
    std::vector<std::string> keys(std::string_view section) const;
    std::optional<std::string> value(std::string_view section, std::string_view key) const;

    // The names and value must be writable (above); the caller checks.
    // Replaces the key's first entry, else appends it to the section, else
    // appends the section. Returns true when the text changed.
    bool set(std::string_view section, std::string_view key, std::string_view value);
    // Adds an empty section when there is none of the name.
    bool addSection(std::string_view section);
    bool removeKey(std::string_view section, std::string_view key);
    bool removeSection(std::string_view section);

private:
    struct Line {
        enum Kind { Other, Section, Entry } kind = Other;
        std::string raw;     // as read, without the line end
        std::string name;    // section name, or key of an entry
        std::string value;   // value of an entry
        size_t section = 0;  // index of the section line heading it (0 before any)
        bool inSection = false;
    };
    void relink();
    template <typename Drop>
    bool removeLines(Drop drop);

    std::vector<Line> lines_;
};

} // namespace vrnplat

#endif
