/*
 * Reads and changes INI files through IniDocument, following the calling rules of the Windows
 * profile functions. A read parses the whole file afresh and copies one value or a list of names
 * into the caller's buffer. A write checks its arguments first, then edits the text inside
 * updateFileLocked, so nothing is cached between calls.
 */
#include "platform/win/profile.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "platform/win/inidocument.h"
#include "platform/win/lockedfile.h"

namespace vrnplat {
namespace {

// `size` must be at least 1, which profileGetString ensures, or size - 1 would wrap round. With
// size 4, "abcdef" becomes "abc" and the answer is 3.
size_t copyValue(std::string_view text, char* buffer, size_t size) {
    size_t n = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return n;
}

// The names "ab" and "c" need 6 bytes and answer 5. With size 5 the first 3 bytes are copied, two
// zeros follow, and the answer is 3.
size_t copyList(const std::vector<std::string>& names, char* buffer, size_t size) {
    std::string list;
    for (const std::string& name : names) {
        list += name;
        list += '\0';
    }
    list += '\0';
    if (names.empty())
        list += '\0'; // an empty list is two zeros, like any other list's end
    if (list.size() <= size) {
        std::memcpy(buffer, list.data(), list.size());
        return names.empty() ? 0 : list.size() - 1;
    }
    // One byte cannot hold the two closing zeros, and size - 2 would wrap round.
    if (size < 2) {
        buffer[0] = '\0';
        return 0;
    }
    std::memcpy(buffer, list.data(), size - 2);
    buffer[size - 2] = '\0';
    buffer[size - 1] = '\0';
    return size - 2;
}

} // namespace

size_t profileGetString(const char* section, const char* key, const char* defaultValue,
                        char* buffer, size_t size, const std::string& path) {
    if (buffer == nullptr || size == 0)
        return 0;
    std::string text;
    readFileText(path, text);
    IniDocument doc = IniDocument::parse(text);
    if (section == nullptr)
        return copyList(doc.sections(), buffer, size);
    if (key == nullptr)
        return copyList(doc.keys(section), buffer, size);
    if (std::optional<std::string> value = doc.value(section, key))
        return copyValue(*value, buffer, size);
    std::string_view fallback = defaultValue != nullptr ? defaultValue : "";
    // Only the default loses its trailing blanks here; a value found in the file is copied as
    // IniDocument returns it.
    while (!fallback.empty() && (fallback.back() == ' ' || fallback.back() == '\t'))
        fallback.remove_suffix(1);
    return copyValue(fallback, buffer, size);
}

SettingsStatus profileWriteString(const char* section, const char* key, const char* value,
                                  const std::string& path) {
    // The value is checked even when the key is null and the whole section is to go, so an
    // unwritable value refuses that deletion too.
    if (section == nullptr || !isWritableSectionName(section) ||
        (key != nullptr && !isWritableKeyName(key)) ||
        (value != nullptr && !isWritableValue(value)))
        return SettingsStatus::Refused;
    return updateFileLocked(path, [&](std::string& text) {
        // The text is parsed inside the edit, so the change applies to what the file holds under
        // the lock, including other writers' updates. When nothing changed, false keeps the file
        // from being rewritten.
        IniDocument doc = IniDocument::parse(text);
        bool changed = key == nullptr     ? doc.removeSection(section)
                       : value == nullptr ? doc.removeKey(section, key)
                                          : doc.set(section, key, value);
        if (changed)
            text = doc.text();
        return changed;
    });
}

} // namespace vrnplat
