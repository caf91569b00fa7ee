// The data-source engine of ConfigDSN: gathering the keywords' values,
// removing and writing a data source through the installer library.
#include <cstring>

#include "framework/basedsninfo.h"
#include "framework/baseerror.h"
#include "platform/win/dialoghost.h"
#include "support/ntprofile.h"
#include "support/str.h"

namespace {

constexpr const char* kProfile = "ODBC.INI";
// A profile value read for a keyword: at most 255 characters.
constexpr uint32_t kValueSize = 256;
// The longest attribute list read; a longer one (or one without its final
// zero within reach) is refused rather than cut.
constexpr uint32_t kAttributesMax = 65536;
// Messages.
constexpr uint16_t kInvalidName = 6120;
constexpr uint16_t kAttributesTooLong = 6121;
constexpr uint16_t kSettingRefused = 2718; // support library

// Whole names are compared without regard to case, so "dsn" matches "DSN" but "DSN2" does not. A
// null b matches nothing, which lets callers pass a keyword's missing name.
bool sameKey(const std::string& a, const char* b) {
    return b && strEqualCi(a.data(), static_cast<uint32_t>(a.size()), b, static_cast<uint32_t>(std::strlen(b)));
}

// Strips blanks and tabs at both ends only; a text made of nothing else gives an empty string.
std::string trimmed(const char* text, size_t length) {
    size_t start = 0;
    while (start < length && (text[start] == ' ' || text[start] == '\t'))
        ++start;
    while (length > start && (text[length - 1] == ' ' || text[length - 1] == '\t'))
        --length;
    return std::string(text + start, length - start);
}

// Either name of a keyword counts, and the first matching entry is returned. The pointer refers
// into the caller's table.
const BaseKeyword* tableKeyword(const DSNInfoStruct& info, const std::string& key) {
    for (uint16_t i = 0; i < info.keywordCount; ++i)
        if (sameKey(key, info.keywords[i].longName) || sameKey(key, info.keywords[i].shortName))
            return &info.keywords[i];
    return nullptr;
}

// Keys that a request's attributes may not add to a section: the name, the
// driver (the installer writes it) and a password, never kept in the clear.
bool isReservedKey(const std::string& key) {
    return sameKey(key, "DSN") || sameKey(key, "Driver") || sameKey(key, "PWD") || sameKey(key, "Password");
}

// A whole profile answer: a value or a list of names, however long.
std::string readWhole(const char* section, const char* key) {
    std::vector<char> buffer(4096);
    for (;;) {
        uint32_t n = ntGetProfileString(section, key, "", buffer.data(), static_cast<uint32_t>(buffer.size()),
                                        kProfile);
        // An answer within two characters of the buffer size may have been cut, so the read is
        // repeated with four times the room: 4096, 16384 and so on. At 16777216 the answer is
        // taken as it is, which ends the loop. For a list of names (null key) one more character
        // is kept, the zero behind the last name.
        if (n + 2 < buffer.size() || buffer.size() >= (size_t{1} << 24))
            return std::string(buffer.data(), key ? n : (n ? n + 1 : 0));
        buffer.assign(buffer.size() * 4, '\0');
    }
}

using Settings = std::vector<std::pair<std::string, std::string>>;

// The keys of a section outside the keyword table, with their values.
Settings otherKeysOf(const DSNInfoStruct& info, const char* section) {
    Settings kept;
    std::string names = readWhole(section, nullptr);
    for (size_t start = 0; start < names.size();) {
        size_t end = names.find('\0', start);
        if (end == std::string::npos)
            end = names.size();
        std::string key = names.substr(start, end - start);
        start = end + 1;
        // Driver is left out because ntWriteDSNToIni is handed it separately, and table keywords
        // because their values come from info.values. Keeping either here would write it twice,
        // the old value last.
        if (key.empty() || sameKey(key, "Driver") || tableKeyword(info, key))
            continue;
        kept.emplace_back(key, readWhole(section, key.c_str()));
    }
    return kept;
}

// A zero counts as a break because the text is later written as a C string and would end there.
bool holdsBreak(const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (text[i] == '\r' || text[i] == '\n' || text[i] == '\0')
            return true;
    return false;
}

// A key or value that would add, move or end settings in the file.
bool refused(const std::string& key, const char* value, size_t length) {
    // A value may contain '=', a key may not, since the first '=' in a line ends the key. A value
    // such as "x", line feed, "Trace=1" would become two settings. The error posted names the key
    // so that the user can find it.
    if (key.empty() || key.find('=') != std::string::npos || key[0] == '[' || key[0] == ';' ||
        holdsBreak(key.data(), key.size()) || holdsBreak(value, length)) {
        addResourceError(kSettingRefused) << key.c_str();
        return true;
    }
    return false;
}

// The translator keys of a section, as the chooser left them.
void applyChosenTranslator(const DSNInfoStruct& info, Settings& others) {
    const std::pair<const char*, const std::string*> chosen[] = {{"TranslationName", &info.translationName},
                                                                 {"TranslationDLL", &info.translationLibrary},
                                                                 {"TranslationOption", &info.translationOption}};
    // The three keys are handled as one set: all old ones go first, so no library or option of a
    // former translator stays beside a new name. An empty name means no translator, and then
    // nothing is added back.
    std::erase_if(others, [&](const auto& kept) {
        for (const auto& [key, value] : chosen)
            if (sameKey(kept.first, key))
                return true;
        return false;
    });
    if (info.translationName.empty())
        return;
    for (const auto& [key, value] : chosen)
        others.emplace_back(key, *value);
}

} // namespace

DSNInfoStruct::DSNInfoStruct(void* owner, uint16_t what, const char* driverDescription, const char* attributeList,
                             const BaseKeyword* table, uint16_t count)
    : window(owner), request(what), keywords(table), keywordCount(count), values(new NxString[count]) {
    flags = IN_USE;
    driver.initialize(driverDescription ? driverDescription : "");
    // A null list is replaced by two zeros, which attributePairs reads as no pairs. That keeps a
    // null attributes.text free to mean a list that was refused.
    if (!attributeList) {
        flags |= ATTRIBUTES_MADE;
        attributes.initialize("\0", 2);
        return;
    }
    // The length up to the zero that ends the list, read whole.
    uint32_t n = 0;
    // The end is a zero that comes first or follows another zero. For "DSN=a" with two zeros, the
    // zero at index 5 ends the pair and the one at 6 stops the loop, so 7 characters are stored.
    // Testing in this order avoids reading beyond the final zero.
    while (n < kAttributesMax && !(attributeList[n] == '\0' && (n == 0 || attributeList[n - 1] == '\0')))
        ++n;
    // On reaching the limit attributes stays unset; config reports that as an error, since a
    // constructor has no status to return.
    if (n < kAttributesMax)
        attributes.initialize(attributeList, n + 1);
}

// The keeper refers to the errors member, so it has to let go before that member dies. If another
// list has been made current meanwhile, it is left in place.
DSNInfoStruct::~DSNInfoStruct() {
    if ((flags & ERRORS_INSTALLED) && NxErrorKeeper::currentList() == &errors)
        NxErrorKeeper::giveUpErrorList();
}

// Safe to repeat: config and SetDSNAttributes both call it, and the flag keeps the list from being
// installed twice.
void DSNInfoStruct::installErrors() {
    if (flags & ERRORS_INSTALLED)
        return;
    NxErrorKeeper::setErrorList(&errors);
    flags |= ERRORS_INSTALLED;
}

std::string DSNInfoStruct::errorText() {
    std::string text;
    for (uint32_t i = 0; i < errors.count; ++i) {
        if (!text.empty())
            text += '\n';
        text += errors.at(i)->getErrorText();
    }
    return text;
}

// Walks zero-terminated entries up to the first empty one. Each is split at its first '=', so
// "UID=a=b" gives the key UID and the value "a=b". Keys are trimmed, values are kept with their
// blanks, and an entry without '=' gets an empty value. Repeated keys stay in list order.
std::vector<std::pair<std::string, std::string>> DSNInfoStruct::attributePairs() const {
    Settings pairs;
    const char* p = attributes.text;
    const char* end = p ? p + attributes.length : p;
    while (p && p < end && *p) {
        size_t length = std::strlen(p);
        const char* equals = static_cast<const char*>(std::memchr(p, '=', length));
        if (equals)
            pairs.emplace_back(trimmed(p, static_cast<size_t>(equals - p)),
                               std::string(equals + 1, length - static_cast<size_t>(equals - p) - 1));
        else
            pairs.emplace_back(trimmed(p, length), std::string());
        p += length + 1;
    }
    return pairs;
}

// Null means either an unknown id or a keyword without a value; callers cannot tell the two apart.
const NxString* BaseGetInfoValue(DSNInfoStruct& info, uint16_t id) {
    for (uint16_t i = 0; i < info.keywordCount; ++i)
        if (info.keywords[i].id == id)
            return info.values[i].text ? &info.values[i] : nullptr;
    return nullptr;
}

// Null and empty text both clear the value. An id outside the table is ignored and still reported
// as NX_OK.
NxStatus BaseSetInfoValue(DSNInfoStruct& info, uint16_t id, const char* text) {
    for (uint16_t i = 0; i < info.keywordCount; ++i) {
        if (info.keywords[i].id != id)
            continue;
        if (!text || !*text) {
            info.values[i].unInitialize();
            return NX_OK;
        }
        return info.values[i].initialize(text);
    }
    return NX_OK;
}

// Fills info from the request and the stored data source, then removes, writes or defers. True
// with *showDialog set means that nothing has been written yet and the caller still has to show
// the dialogs; SetDSNAttributes does the writing afterwards.
bool config(DSNInfoStruct& info, bool* showDialog) {
    *showDialog = false;
    info.installErrors();
    if (!info.attributes.text) {
        addMessageError(kAttributesTooLong) << kAttributesMax;
        return false;
    }
    Settings given = info.attributePairs();
    // Previous and new name start out equal; they differ only if newName is changed before
    // SetDSNAttributes, which then treats it as a rename. If DSN is given more than once, the last
    // one stands.
    for (const auto& [key, value] : given)
        if (sameKey(key, "DSN") && (info.previousName.initialize(value.c_str()) != NX_OK ||
                                    info.newName.initialize(value.c_str()) != NX_OK))
            return false;
    // Without a DSN attribute both names become empty strings, so the calls below have a text to
    // work with.
    if (!info.previousName.text && (info.previousName.initialize("") != NX_OK || info.newName.initialize("") != NX_OK))
        return false;
    // Each value comes from the first source that has one: the request, the stored section, then
    // dialogDefault. An attribute given as empty, such as "UID=", counts as found and so hides the
    // stored value and the default.
    for (uint16_t i = 0; i < info.keywordCount; ++i) {
        const BaseKeyword& keyword = info.keywords[i];
        // Points into given, which must stay unchanged until the value has been copied. The long
        // name is searched through the whole list before the short one, and the first match is
        // kept.
        const std::string* found = nullptr;
        for (const char* name : {keyword.longName, keyword.shortName})
            for (const auto& [key, value] : given)
                if (!found && sameKey(key, name))
                    found = &value;
        NxStatus status = NX_OK;
        if (found) {
            status = info.values[i].initialize(found->data(), static_cast<uint32_t>(found->size()));
        } else {
            char value[kValueSize] = {};
            uint32_t n = info.previousName.length
                             ? ntGetProfileString(info.previousName.text, keyword.longName, "", value,
                                                  sizeof value, kProfile)
                             : 0;
            // A stored setting that is empty gives length 0 just like a missing one, so both fall
            // back to dialogDefault.
            if (n)
                status = info.values[i].initialize(value, n);
            else if (keyword.dialogDefault)
                status = info.values[i].initialize(keyword.dialogDefault);
        }
        if (status != NX_OK)
            return false;
    }
    // Removal is finished here, before the dialog test, so it asks nothing even when a window was
    // passed.
    if (info.request == DSNInfoStruct::REMOVE)
        return ntRemoveDSNFromIni(info.previousName.text) == NX_OK;
    // A window without a display cannot show the dialogs: the values given
    // are written as they are.
    if (info.window && vrnplat::dialogsAvailable()) {
        *showDialog = true;
        return true;
    }
    return SetDSNAttributes(info);
}

// Works in three stages whose order matters: gather what the old section holds, check everything,
// then write. The old section has to be read first because a rename removes it.
bool SetDSNAttributes(DSNInfoStruct& info) {
    info.installErrors();
    const char* name = info.newName.text ? info.newName.text : "";
    if (!*name || std::strpbrk(name, "[]\r\n") || !ntValidDSN(name)) {
        // The general message is added only when the list is still empty, so a more exact error
        // already recorded is not followed by a second one.
        if (NxErrorKeeper::currentList() && NxErrorKeeper::currentList()->getErrorsMix() == MIX_NONE)
            addMessageError(kInvalidName);
        return false;
    }
    const char* previous = info.previousName.text ? info.previousName.text : "";
    // Names differing only in case are the same section: going from "Sales" to "SALES" is no
    // rename, and nothing is removed beforehand.
    bool renamed = *previous && !strEqualCi(previous, name);
    // Everything the section holds beyond the table survives the rewrite,
    // and the request's own attributes outside the table join it.
    Settings others = otherKeysOf(info, *previous ? previous : name);
    for (const auto& [key, value] : info.attributePairs()) {
        // Table keywords are skipped because info.values already holds them, possibly changed
        // since the request was read; taking the attribute would bring back the older value.
        if (tableKeyword(info, key) || isReservedKey(key))
            continue;
        bool replaced = false;
        for (auto& kept : others)
            if (sameKey(kept.first, key.c_str())) {
                kept.second = value;
                replaced = true;
            }
        if (!replaced)
            others.emplace_back(key, value);
    }
    // Applied after the request's attributes, so the chooser's result overrides any Translation
    // keys found there.
    if (info.translatorChosen)
        applyChosenTranslator(info, others);
    // Every check before the first write, so a refusal changes nothing.
    for (uint16_t i = 0; i < info.keywordCount; ++i)
        if (info.values[i].text && refused(info.keywords[i].longName, info.values[i].text, info.values[i].length))
            return false;
    for (const auto& [key, value] : others)
        if (refused(key, value.data(), value.size()))
            return false;
    // The driver text passes through neither the keyword values nor the other keys, so it needs
    // its own check.
    if (holdsBreak(info.driver.text, info.driver.length)) {
        addResourceError(kSettingRefused) << "Driver";
        return false;
    }
    // From here on a failure returns at once and does not undo the steps already taken.
    if (renamed && ntRemoveDSNFromIni(previous) != NX_OK)
        return false;
    if (ntWriteDSNToIni(name, info.driver.text) != NX_OK)
        return false;
    // Empty values are not written. The section must exist with its driver before its settings are
    // added, so this follows ntWriteDSNToIni.
    for (uint16_t i = 0; i < info.keywordCount; ++i)
        if (info.values[i].length &&
            ntWriteProfileString(name, info.keywords[i].longName, info.values[i].text, kProfile) != NX_OK)
            return false;
    // An attribute such as "Trace=" has replaced the kept value with an empty one above, so
    // skipping it here leaves that key out of what is written.
    for (const auto& [key, value] : others)
        if (!value.empty() && ntWriteProfileString(name, key.c_str(), value.c_str(), kProfile) != NX_OK)
            return false;
    return true;
}
