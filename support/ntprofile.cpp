/*
 * Reads and writes settings by section and key, and picks the store from the last part of the file
 * name: the ODBC installer library, the settings store, or a plain profile file. A read gathers
 * its answer in full, up to a buffer limit, and then cuts it to the caller's size, with one rule
 * for values and another for lists. A write is screened first, and its failures become error
 * records. The installer's function pointers sit in one shared binding whose mutex is not
 * recursive, so loadOdbcInst must run before a caller takes that lock.
 */
#include "support/ntprofile.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <errno.h>

#include "platform/win/dialoghost.h"
#include "platform/win/module.h"
#include "platform/win/profile.h"
#include "platform/win/settingsstore.h"
#include "support/nxerror.h"
#include "support/str.h"

namespace {

using vrnplat::SettingsRoot;
using vrnplat::SettingsStatus;

// The installer's functions, as the installer library declares them.
using GetProfileFunction = int (*)(const char* section, const char* key, const char* defaultValue, char* buffer,
                                   int size, const char* fileName);
using WriteProfileFunction = int (*)(const char* section, const char* key, const char* value,
                                     const char* fileName);

using WriteDsnFunction = int (*)(const char* dataSource, const char* driver);
using DsnFunction = int (*)(const char* dataSource);
using PostErrorFunction = int (*)(unsigned int code, const char* text);

using ConfigModeSetFunction = int (*)(unsigned short mode);
using ConfigModeGetFunction = int (*)(unsigned short* mode);
// The installer's configuration modes: both files, the user's, the system's.
constexpr unsigned short kBothFiles = 0, kUserFile = 1, kSystemFile = 2;

constexpr const char* kInstallerLibrary = "libodbcinst.so.2";

// One set of pointers for the process, filled by loadOdbcInst and emptied by unloadOdbcInst.
struct InstallerBinding {
    std::mutex lock;
    // Says that a load was tried, not that it worked.
    bool loaded = false;
    vrnplat::Module* module = nullptr;
    GetProfileFunction getProfile = nullptr;
    WriteProfileFunction writeProfile = nullptr;
    ConfigModeSetFunction setConfigMode = nullptr; // optional
    ConfigModeGetFunction getConfigMode = nullptr; // optional
    // The data-source requests of ConfigDSN; looked up when first asked for.
    WriteDsnFunction writeDsn = nullptr;
    DsnFunction removeDsn = nullptr;
    DsnFunction validDsn = nullptr;
    PostErrorFunction postError = nullptr;
    // Only the pointer is kept, so a name set here must live as long as it may be used.
    const char* libraryName = kInstallerLibrary;
};

// Built at the first call, so it can be used whatever the order in which static objects are
// initialised.
InstallerBinding& installer() {
    static InstallerBinding binding; // trivially destructible members only
    return binding;
}

// Installer and DriverSettings both ask the installer library first; they differ in the root and
// prefix used when it can't be loaded.
enum class Route { Installer, DriverSettings, ControlPanel, File };

struct Target {
    Route route;
    const char* installerFile; // the name the installer is asked with
    SettingsRoot root;
    const char* prefix; // settings-store key prefix
};

bool sameName(const char* a, size_t aLength, const char* b) {
    return strEqualCi(a, static_cast<uint32_t>(aLength), b, static_cast<uint32_t>(std::strlen(b))) != 0;
}

// Only the part behind the last slash or backslash counts, so "/etc/ODBC.INI" gives the Installer
// route. The directory is dropped there: the installer is asked with the bare name.
Target targetOf(const char* fileName) {
    if (fileName && *fileName) {
        const char* last = fileName;
        for (const char* p = fileName; *p; ++p)
            if (*p == '/' || *p == '\\')
                last = p + 1;
        size_t n = std::strlen(last);
        if (sameName(last, n, "ODBC.INI"))
            return {Route::Installer, "ODBC.INI", SettingsRoot::User, "SOFTWARE\\ODBC\\ODBC.INI\\"};
        if (sameName(last, n, "ODBCINST.INI"))
            return {Route::DriverSettings, "ODBCINST.INI", SettingsRoot::Machine, "SOFTWARE\\ODBC\\ODBCINST.INI\\"};
        if (sameName(last, n, "CONTROL.INI"))
            return {Route::ControlPanel, nullptr, SettingsRoot::User, "Control Panel\\"};
    }
    // prefix is null on this route, so such a target must not reach storeRead or storeWrite, which
    // build a string from it.
    return {Route::File, nullptr, SettingsRoot::User, nullptr};
}

bool hasLineBreak(const char* text) { return text && std::strpbrk(text, "\r\n") != nullptr; }
bool given(const char* text) { return text && *text; }

// Names and values that would add, move or end settings in any of the
// stores behind the routes.
bool isInjection(const char* section, const char* key, const char* value) {
    // A section is required. A ']' inside it would close the header early: "a]b" would read back
    // as section "a".
    if (!given(section) || std::strchr(section, ']') || hasLineBreak(section))
        return true;
    // A missing key is allowed, since it asks for the removal of the section. In a profile file a
    // leading '[' would start a section, a leading ';' a comment, and a '=' would end the key too
    // soon.
    if (given(key) && (std::strchr(key, '=') || key[0] == '[' || key[0] == ';' || hasLineBreak(key)))
        return true;
    return hasLineBreak(value);
}

// Returns the bytes copied without the terminator. "hello" with size 4 leaves "hel" and returns 3.
uint32_t copyValue(const std::string& value, char* buffer, uint32_t size) {
    if (size == 0)
        return 0;
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(value.size(), size - 1));
    std::memcpy(buffer, value.data(), n);
    buffer[n] = '\0';
    return n;
}

// The list rule: whole when it fits, else cut with two zeros at the end.
uint32_t copyList(const std::string& list, char* buffer, uint32_t size) {
    if (size == 0)
        return 0;
    // The list's size includes its closing zero but the returned count does not: "a\0b\0\0" is 5
    // bytes, fits a buffer of 5 and returns 4.
    if (list.size() <= size) {
        std::memcpy(buffer, list.data(), list.size());
        // An empty list is exactly two zeros; it is copied like the others but counts as 0, not 1.
        bool empty = list.size() == 2 && list[0] == '\0';
        return empty ? 0 : static_cast<uint32_t>(list.size() - 1);
    }
    // One byte can't hold both closing zeros, and size - 2 would wrap round to a huge unsigned
    // count.
    if (size < 2) {
        buffer[0] = '\0';
        return 0;
    }
    // "ab\0cd\0\0" with size 6 keeps "ab\0c" and adds two zeros, so the last name may be cut
    // short; the result is 4.
    std::memcpy(buffer, list.data(), size - 2);
    buffer[size - 2] = '\0';
    buffer[size - 1] = '\0';
    return size - 2;
}

// Each name gets its own zero and the list one more: "A" and "BC" give "A\0BC\0\0". Without names
// there is no name's zero, so a second one is added to keep the double zero that ends a list.
std::string listOf(const std::vector<std::string>& names) {
    std::string list;
    for (const std::string& name : names) {
        list += name;
        list += '\0';
    }
    list += '\0';
    if (names.empty())
        list += '\0';
    return list;
}

// Does the work of ntGetProfileString over the settings store. With section and key it reads one
// value, with a section alone it lists the value names, and without a section it lists the
// subkeys, whatever the key.
uint32_t storeRead(const Target& t, const char* section, const char* key, const char* defaultValue, char* buffer,
                   uint32_t size) {
    std::string fallback = defaultValue ? defaultValue : "";
    std::string prefix = t.prefix;
    if (given(section) && given(key)) {
        std::string value;
        if (vrnplat::settingsReadValue(t.root, prefix + section, key, value) != SettingsStatus::Ok)
            value = fallback;
        return copyValue(value, buffer, size);
    }
    std::vector<std::string> names;
    // The prefix ends in a backslash so that a section can be appended. To list the sections
    // themselves that backslash has to go, as the parent key is named without it.
    SettingsStatus status = given(section) ? vrnplat::settingsListValues(t.root, prefix + section, names)
                                           : vrnplat::settingsListSubkeys(t.root, prefix.substr(0, prefix.size() - 1), names);
    // The default is returned as a plain value, with one terminator, even though a list was asked
    // for.
    if (status != SettingsStatus::Ok || names.empty())
        return copyValue(fallback, buffer, size);
    return copyList(listOf(names), buffer, size);
}

// A missing key deletes the whole section, and a missing or empty value deletes the key, so an
// empty value can't be stored this way.
SettingsStatus storeWrite(const Target& t, const char* section, const char* key, const char* value) {
    std::string path = std::string(t.prefix) + section;
    SettingsStatus status;
    if (!given(key))
        status = vrnplat::settingsDeleteKey(t.root, path);
    else if (!given(value))
        status = vrnplat::settingsDeleteValue(t.root, path, key);
    else
        status = vrnplat::settingsWriteValue(t.root, path, key, value);
    // Deleting something that isn't there counts as success, because the wanted state is already
    // reached.
    return status == SettingsStatus::NotFound ? SettingsStatus::Ok : status;
}

// Asks the installer with a buffer that grows until the answer fits, so
// that long values and lists are read whole.
std::string installerRead(GetProfileFunction getProfile, const char* section, const char* key,
                          const char* defaultValue, const char* file, bool isList) {
    std::vector<char> work(4096);
    for (;;) {
        int n = getProfile(section, key, defaultValue ? defaultValue : "", work.data(), static_cast<int>(work.size()),
                           file);
        // A negative answer is treated as empty, before the conversion to size_t could turn it
        // into a huge length.
        if (n < 0)
            n = 0;
        size_t used = static_cast<size_t>(n);
        // A full buffer may be a cut answer; 16 MiB is beyond any setting.
        if (used + 2 < work.size() || work.size() >= (size_t{1} << 24)) {
            // The count is held to the text before the first zero, in case the answer counts its
            // terminator too.
            if (!isList)
                return std::string(work.data(), std::min(used, std::strlen(work.data())));
            // Trailing zeros are stripped and put back by listOf, so the result has one form
            // however many of them the installer counted. The count is also held to the buffer's
            // size.
            std::string list(work.data(), std::min(used, work.size()));
            while (!list.empty() && list.back() == '\0')
                list.pop_back();
            std::vector<std::string> names;
            size_t start = 0;
            while (start < list.size()) {
                size_t zero = list.find('\0', start);
                if (zero == std::string::npos)
                    zero = list.size();
                names.push_back(list.substr(start, zero - start));
                start = zero + 1;
            }
            return listOf(names);
        }
        // The size goes 4096, 16384, 65536 and so on. A cut answer in 4096 bytes reports 4094 or
        // 4095, and both fail the test above and lead here.
        work.assign(work.size() * 4, '\0');
    }
}

} // namespace

// Returns true only when both profile functions were found. The other pointers may still be null,
// so their users test them separately.
int loadOdbcInst() {
    InstallerBinding& b = installer();
    std::lock_guard<std::mutex> guard(b.lock);
    if (!b.loaded) {
        // Set before the attempt, so a missing library is not searched for again on each call;
        // unloadOdbcInst allows a new try.
        b.loaded = true;
        b.module = vrnplat::loadModule(b.libraryName);
        if (b.module) {
            b.getProfile = reinterpret_cast<GetProfileFunction>(
                vrnplat::findFunction(b.module, "SQLGetPrivateProfileString"));
            b.writeProfile = reinterpret_cast<WriteProfileFunction>(
                vrnplat::findFunction(b.module, "SQLWritePrivateProfileString"));
            b.setConfigMode = reinterpret_cast<ConfigModeSetFunction>(
                vrnplat::findFunction(b.module, "SQLSetConfigMode"));
            b.getConfigMode = reinterpret_cast<ConfigModeGetFunction>(
                vrnplat::findFunction(b.module, "SQLGetConfigMode"));
            b.writeDsn = reinterpret_cast<WriteDsnFunction>(vrnplat::findFunction(b.module, "SQLWriteDSNToIni"));
            b.removeDsn = reinterpret_cast<DsnFunction>(vrnplat::findFunction(b.module, "SQLRemoveDSNFromIni"));
            b.validDsn = reinterpret_cast<DsnFunction>(vrnplat::findFunction(b.module, "SQLValidDSN"));
            b.postError = reinterpret_cast<PostErrorFunction>(
                vrnplat::findFunction(b.module, "SQLPostInstallerError"));
        }
    }
    return b.getProfile && b.writeProfile;
}

void unloadOdbcInst() {
    InstallerBinding& b = installer();
    std::lock_guard<std::mutex> guard(b.lock);
    if (b.module)
        vrnplat::unloadModule(b.module);
    // The pointers lead into the unloaded library, so they are all cleared with it, and the next
    // loadOdbcInst looks them up again.
    b.module = nullptr;
    b.getProfile = nullptr;
    b.writeProfile = nullptr;
    b.setConfigMode = nullptr;
    b.getConfigMode = nullptr;
    b.writeDsn = nullptr;
    b.removeDsn = nullptr;
    b.validDsn = nullptr;
    b.postError = nullptr;
    b.loaded = false;
}

void ntSetInstallerLibraryName(const char* name) {
    // Must come before the lock below, since unloadOdbcInst takes the same mutex. It also makes
    // the next load use the new name.
    unloadOdbcInst();
    InstallerBinding& b = installer();
    std::lock_guard<std::mutex> guard(b.lock);
    b.libraryName = name ? name : kInstallerLibrary;
}

uint32_t ntGetProfileString(const char* section, const char* key, const char* defaultValue, char* buffer,
                            uint32_t size, const char* fileName) {
    if (size == 0 || !buffer)
        return 0;
    Target t = targetOf(fileName);
    // Without a section the answer is the list of sections; with a section but no key, the list of
    // its keys.
    bool isList = !given(section) || !given(key);
    if (t.route == Route::Installer || t.route == Route::DriverSettings) {
        if (loadOdbcInst()) {
            std::string answer = installerRead(installer().getProfile, given(section) ? section : nullptr,
                                               given(key) ? key : nullptr, defaultValue, t.installerFile, isList);
            return isList ? copyList(answer, buffer, size) : copyValue(answer, buffer, size);
        }
        // Without a usable installer the same request goes to the settings store, under the root
        // and prefix of the target.
        return storeRead(t, section, key, defaultValue, buffer, size);
    }
    if (t.route == Route::ControlPanel)
        return storeRead(t, section, key, defaultValue, buffer, size);

    // The file itself: read whole through a buffer that grows, then cut by
    // the same rules.
    std::vector<char> work(4096);
    for (;;) {
        // Empty names are passed as null, so that "" and null ask for the same list.
        size_t n = vrnplat::profileGetString(given(section) ? section : nullptr, given(key) ? key : nullptr,
                                             defaultValue, work.data(), work.size(), fileName ? fileName : "");
        if (n + 2 < work.size() || work.size() >= (size_t{1} << 24)) {
            if (!isList)
                return copyValue(std::string(work.data(), n), buffer, size);
            // n counts every name's terminator; the list's own zero follows.
            std::string list = n ? std::string(work.data(), n) + '\0' : std::string(2, '\0');
            // For the names "a" and "b" n is 4, and the added zero makes the 5 bytes that copyList
            // expects, closing zero included.
            return copyList(list, buffer, size);
        }
        work.assign(work.size() * 4, '\0');
    }
}

// A missing key removes the section and a missing or empty value removes the key, on each route.
// The screening comes before the route is chosen, so a missing section is refused everywhere with
// 2718.
NxStatus ntWriteProfileString(const char* section, const char* key, const char* value, const char* fileName) {
    const char* shownName = fileName ? fileName : "";
    if (isInjection(section, key, value)) {
        addResourceError(2718) << shownName;
        return NX_ERROR;
    }
    Target t = targetOf(fileName);
    SettingsStatus status;
    if ((t.route == Route::Installer || t.route == Route::DriverSettings) && loadOdbcInst()) {
        const char* keyArgument = given(key) ? key : nullptr;
        // A value without a key is dropped, so the call can only mean the removal of the section.
        const char* valueArgument = given(key) && given(value) ? value : nullptr;
        status = installer().writeProfile(section, keyArgument, valueArgument, t.installerFile)
                     ? SettingsStatus::Ok
                     : SettingsStatus::IoError;
    } else if (t.route != Route::File) {
        // Reached for CONTROL.INI, and for the two ODBC files when the installer could not be
        // loaded.
        status = storeWrite(t, section, key, value);
    } else {
        status = vrnplat::profileWriteString(section, given(key) ? key : nullptr,
                                             given(key) && given(value) ? value : nullptr, shownName);
    }
    if (status == SettingsStatus::Ok)
        return NX_OK;
    // A store that refuses the write is reported like a refused name; other failures get 2719.
    addResourceError(status == SettingsStatus::Refused ? 2718 : 2719) << shownName;
    return NX_ERROR;
}

// Changes a data source in the file that already defines it, the user's or the system's, by
// switching the installer's configuration mode around the write.
NxStatus ntWriteDataSourceString(const char* dataSource, const char* key, const char* value) {
    if (isInjection(dataSource, key, value)) {
        addResourceError(2718) << "ODBC.INI";
        return NX_ERROR;
    }
    if (!loadOdbcInst())
        return ntWriteProfileString(dataSource, key, value, "ODBC.INI");
    InstallerBinding& b = installer();
    // Without both mode functions the mode can't be restored afterwards, so the ordinary write is
    // used. This return has to come before the lock, because ntWriteProfileString calls
    // loadOdbcInst, which takes it.
    if (!b.setConfigMode || !b.getConfigMode)
        return ntWriteProfileString(dataSource, key, value, "ODBC.INI");
    // Held until the mode is restored, so that two calls of this function can't mix their modes.
    std::lock_guard<std::mutex> guard(b.lock);
    unsigned short saved = kBothFiles;
    b.getConfigMode(&saved);
    // The user's file is read first, as the Driver Manager reads it.
    int written = -1;
    // A data source present in both files is changed in the user's file only, since the loop ends
    // at the first match.
    for (unsigned short mode : {kUserFile, kSystemFile}) {
        b.setConfigMode(mode);
        // Only the first byte is tested, so a driver name cut to 7 characters is enough to show
        // that the entry exists.
        char driver[8] = {};
        b.getProfile(dataSource, "Driver", "", driver, sizeof driver, "ODBC.INI");
        if (driver[0]) {
            written = b.writeProfile(dataSource, key, given(value) ? value : nullptr, "ODBC.INI") ? 1 : 0;
            break;
        }
    }
    // Comes before the result is looked at, so a failed write restores the caller's mode too.
    b.setConfigMode(saved);
    // written is still -1 when neither file has a Driver entry; nothing was written then, and the
    // result is NX_OK.
    if (written == 0) {
        addResourceError(2719) << "ODBC.INI";
        return NX_ERROR;
    }
    return NX_OK;
}

namespace {

// The installer is there and has `function`; else the user is told, as the
// installer's own tools would tell them, and a record says why.
bool installerHas(void* function, const char* name) {
    if (loadOdbcInst() && function)
        return true;
    const char* library = installer().libraryName;
    // 2720 means that the library itself is absent, 2721 that it was loaded but lacks the
    // function.
    if (!installer().module)
        addResourceError(2720) << library;
    else
        addResourceError(2721) << program_invocation_name << name << library;
    // The record must be added first, as the dialog takes its text from it; without a record the
    // text is empty.
    NxError* record = NxErrorKeeper::getLastError();
    vrnplat::messageBox(record ? record->getErrorText() : "", "ODBC Installer Error", vrnplat::MessageIcon::Error);
    return false;
}

} // namespace

NxStatus ntWriteDSNToIni(const char* dataSource, const char* driver) {
    if (!installerHas(reinterpret_cast<void*>(installer().writeDsn), "SQLWriteDSNToIni"))
        return NX_ERROR;
    // The driver is screened as the value of a "Driver" key, because a line break in it could add
    // further settings.
    if (!given(dataSource) || isInjection(dataSource, "Driver", driver)) {
        addResourceError(2718) << "ODBC.INI";
        return NX_ERROR;
    }
    if (installer().writeDsn(dataSource, driver ? driver : ""))
        return NX_OK;
    addResourceError(2719) << "ODBC.INI";
    return NX_ERROR;
}

NxStatus ntRemoveDSNFromIni(const char* dataSource) {
    if (!installerHas(reinterpret_cast<void*>(installer().removeDsn), "SQLRemoveDSNFromIni"))
        return NX_ERROR;
    // A null name is passed as an empty one, and the installer decides; a zero answer becomes
    // 2719.
    if (installer().removeDsn(dataSource ? dataSource : ""))
        return NX_OK;
    addResourceError(2719) << "ODBC.INI";
    return NX_ERROR;
}

// 0 can mean an invalid name or an unavailable installer; only the second leaves an error record
// and shows a message.
int ntValidDSN(const char* dataSource) {
    if (!installerHas(reinterpret_cast<void*>(installer().validDsn), "SQLValidDSN"))
        return 0;
    return given(dataSource) && installer().validDsn(dataSource) ? 1 : 0;
}

void ntPostInstallerError(uint32_t code, const char* text) {
    // The pointer is read after loadOdbcInst has had its chance to fill it. If it is still null,
    // the message is dropped silently.
    if (loadOdbcInst() && installer().postError)
        installer().postError(code, text ? text : "");
}

// Looks only at the first one or two characters: "1", "true" and "On" give 1, while "yes", "off"
// and an empty text give 0.
int isTrueStr(const char* text) {
    if (!text)
        return 0;
    if (text[0] == '1' || text[0] == 'T' || text[0] == 't')
        return 1;
    // The second character is read only when the first is an O, so an empty text is never read
    // past its terminator.
    return (text[0] == 'O' || text[0] == 'o') && (text[1] == 'N' || text[1] == 'n');
}
