/*
 * Keeps a tree of settings keys in one INI file per root, with each key's full path, parts joined
 * by '\', as a section name. Callers' key paths are first normalised, and isAtOrBelow then gives
 * the flat section list its tree meaning. Reads load and parse the file afresh without a lock.
 * Changes parse, edit and write back inside updateFileLocked, so they work on the file's current
 * text and not on an earlier read.
 */
#include "platform/win/settingsstore.h"

#include <cstdlib>
#include <optional>
#include <string_view>

#include "platform/win/codepage.h"
#include "platform/win/inidocument.h"
#include "platform/win/lockedfile.h"

namespace vrnplat {
namespace {

// An unset variable and an empty one both give an empty string, so callers treat them alike.
std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Position of the next '\' that separates key names, or npos.
size_t findSeparator(std::string_view text) {
    const char* end = text.data() + text.size();
    // The search answers `end` when there is no separator; that becomes npos, with which substr
    // takes the whole remaining text.
    const char* at = findSingleByteChar(text.data(), end, '\\');
    return at == end ? std::string_view::npos : static_cast<size_t>(at - text.data());
}

// "\A\\b\" -> "A\b": empty parts dropped. Nothing when a part is unwritable.
std::optional<std::string> normalisedKey(std::string_view key) {
    // An empty result and no result differ: "" or "\" gives an empty path, meaning the root
    // itself, while an unwritable part or one with a blank at either end gives nothing.
    std::string out;
    while (!key.empty()) {
        size_t slash = findSeparator(key);
        std::string_view part = key.substr(0, slash);
        // Without a separator this was the last part, and the empty view ends the loop. Computing
        // npos + 1 would give 0 and start the same text again.
        key = slash == std::string_view::npos ? std::string_view() : key.substr(slash + 1);
        if (part.empty())
            continue;
        if (!isWritableSectionName(part) || part.front() == ' ' || part.back() == ' ' ||
            part.front() == '\t' || part.back() == '\t')
            return std::nullopt;
        if (!out.empty())
            out += '\\';
        out += part;
    }
    return out;
}

// True when `section` is `key` or lies below it; `rest` is what follows.
bool isAtOrBelow(std::string_view section, std::string_view key, std::string_view& rest) {
    // The empty key is the root, so every section lies at or below it and is itself the rest.
    if (key.empty()) {
        rest = section;
        return true;
    }
    if (section.size() < key.size() || !sameSettingName(section.substr(0, key.size()), key))
        return false;
    if (section.size() == key.size()) {
        rest = {};
        return true;
    }
    // The prefix must end at a separator: with the key "Soft", "Software" is no match, while
    // "Soft\X\Y" leaves "X\Y".
    if (section[key.size()] != '\\')
        return false;
    // `rest` is a view into `section`, so it must not be used after that string is gone.
    rest = section.substr(key.size() + 1);
    return true;
}

IniDocument load(SettingsRoot root) {
    std::string text;
    readFileText(settingsRootFile(root), text);
    return IniDocument::parse(text);
}

// A key needs no section of its own: the section "A\B" is enough for "A" to exist.
bool keyExistsIn(const IniDocument& doc, const std::string& key) {
    std::string_view rest;
    for (const std::string& section : doc.sections())
        if (isAtOrBelow(section, key, rest))
            return true;
    return false;
}

} // namespace

// The user file is chosen in order: the override variable, then XDG_CONFIG_HOME, then ".config"
// under HOME. The machine file has one override and otherwise a fixed path. The environment is
// read on each call, so a changed variable takes effect at the next access.
std::string settingsRootFile(SettingsRoot root) {
    if (root == SettingsRoot::Machine) {
        std::string file = environmentValue("VARNEL_MACHINE_SETTINGS");
        return file.empty() ? "/etc/varnel/machine-settings.ini" : file;
    }
    std::string file = environmentValue("VARNEL_USER_SETTINGS");
    if (!file.empty())
        return file;
    std::string config = environmentValue("XDG_CONFIG_HOME");
    if (config.empty())
        config = environmentValue("HOME") + "/.config";
    return config + "/varnel/user-settings.ini";
}

bool settingsKeyExists(SettingsRoot root, const std::string& key) {
    std::optional<std::string> path = normalisedKey(key);
    // The root exists even without a file, and in that case the file is not read.
    return path && (path->empty() || keyExistsIn(load(root), *path));
}

// `value` is assigned only on success, so a caller can put a default in it beforehand. A malformed
// key is reported as NotFound, just like a missing one.
SettingsStatus settingsReadValue(SettingsRoot root, const std::string& key, const std::string& name,
                                 std::string& value) {
    std::optional<std::string> path = normalisedKey(key);
    if (!path)
        return SettingsStatus::NotFound;
    std::optional<std::string> found = load(root).value(*path, name);
    if (!found)
        return SettingsStatus::NotFound;
    value = std::move(*found);
    return SettingsStatus::Ok;
}

SettingsStatus settingsListValues(SettingsRoot root, const std::string& key,
                                  std::vector<std::string>& names) {
    std::optional<std::string> path = normalisedKey(key);
    if (!path)
        return SettingsStatus::NotFound;
    IniDocument doc = load(root);
    // The root is exempt from the test, so listing it succeeds even when the file has no sections.
    // On NotFound, `names` keeps what it held.
    if (!path->empty() && !keyExistsIn(doc, *path))
        return SettingsStatus::NotFound;
    names = doc.keys(*path);
    return SettingsStatus::Ok;
}

SettingsStatus settingsListSubkeys(SettingsRoot root, const std::string& key,
                                   std::vector<std::string>& names) {
    std::optional<std::string> path = normalisedKey(key);
    if (!path)
        return SettingsStatus::NotFound;
    IniDocument doc = load(root);
    if (!path->empty() && !keyExistsIn(doc, *path))
        return SettingsStatus::NotFound;
    names.clear();
    std::string_view rest;
    for (const std::string& section : doc.sections()) {
        // An empty rest is the key's own section, which is not a subkey of itself.
        if (!isAtOrBelow(section, *path, rest) || rest.empty())
            continue;
        // Only the next level down is listed. For the key "A", the sections "A", "A\B", "A\B\C"
        // and "A\D" give "B" and "D".
        std::string child(rest.substr(0, findSeparator(rest)));
        bool seen = false;
        // Several sections can share one child, and that child need not have a section itself. The
        // first spelling met is kept, and the names stay in the order of their first appearance.
        for (const std::string& name : names)
            seen = seen || sameSettingName(name, child);
        if (!seen)
            names.push_back(std::move(child));
    }
    return SettingsStatus::Ok;
}

SettingsStatus settingsCreateKey(SettingsRoot root, const std::string& key) {
    std::optional<std::string> path = normalisedKey(key);
    if (!path || path->empty())
        return SettingsStatus::Refused;
    return updateFileLocked(settingsRootFile(root), [&](std::string& text) {
        IniDocument doc = IniDocument::parse(text);
        // The test for existence runs on the locked text, because another process may have created
        // the key in the meantime. A key that exists only through its subkeys counts too and gets
        // no section of its own.
        if (keyExistsIn(doc, *path) || !doc.addSection(*path))
            return false;
        text = doc.text();
        return true;
    });
}

SettingsStatus settingsWriteValue(SettingsRoot root, const std::string& key, const std::string& name,
                                  const std::string& value) {
    std::optional<std::string> path = normalisedKey(key);
    // The root holds no values through this call, so an empty path is refused. All checks come
    // before the lock, so a refused call does not touch the file.
    if (!path || path->empty() || !isWritableKeyName(name) || !isWritableValue(value))
        return SettingsStatus::Refused;
    return updateFileLocked(settingsRootFile(root), [&](std::string& text) {
        IniDocument doc = IniDocument::parse(text);
        if (!doc.set(*path, name, value))
            return false;
        text = doc.text();
        return true;
    });
}

SettingsStatus settingsDeleteValue(SettingsRoot root, const std::string& key,
                                   const std::string& name) {
    std::optional<std::string> path = normalisedKey(key);
    if (!path || path->empty())
        return SettingsStatus::NotFound;
    bool removed = false;
    SettingsStatus status = updateFileLocked(settingsRootFile(root), [&](std::string& text) {
        IniDocument doc = IniDocument::parse(text);
        // The edit may run twice, so the result is assigned anew each time and the last run
        // decides what is reported.
        removed = doc.removeKey(*path, name);
        if (removed)
            text = doc.text();
        return removed;
    });
    // A file error takes precedence: NotFound replaces the status only when the update itself went
    // well.
    return status == SettingsStatus::Ok && !removed ? SettingsStatus::NotFound : status;
}

// Deletes the key with everything below it: "A\B" takes "A\B" and "A\B\C" along but leaves "A\BC".
SettingsStatus settingsDeleteKey(SettingsRoot root, const std::string& key) {
    std::optional<std::string> path = normalisedKey(key);
    if (!path || path->empty())
        return SettingsStatus::NotFound;
    bool removed = false;
    SettingsStatus status = updateFileLocked(settingsRootFile(root), [&](std::string& text) {
        IniDocument doc = IniDocument::parse(text);
        // Reset on each run, or a second run of the edit would start with the first one's result
        // and could report a removal that it did not make.
        removed = false;
        std::string_view rest;
        for (const std::string& section : doc.sections())
            if (isAtOrBelow(section, *path, rest))
                removed = doc.removeSection(section) || removed;
        if (removed)
            text = doc.text();
        return removed;
    });
    return status == SettingsStatus::Ok && !removed ? SettingsStatus::NotFound : status;
}

} // namespace vrnplat
