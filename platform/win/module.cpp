/*
 * Finds and loads shared libraries with dlopen and tells which file a loaded library or an address
 * came from. loadModuleBeside turns the name into candidate file names, tries the folders through
 * findInDirectory, opens a hit with openFile, and falls back to the loader's own search. A Module
 * pointer is simply the dlopen handle under another type, so the functions cast it back before
 * each dl call. Loading and look-up leave their outcome in two thread-local variables, which a
 * success clears and a failure fills; unloading and the path functions leave them alone.
 */
#include "platform/win/module.h"

#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/win/basedir.h"

namespace vrnplat {
namespace {

// Fixed buffers: a thread_local with a destructor would tie the library's
// unloading to every thread's exit.
thread_local char errorText[512];
thread_local int errorNumber;

// Copies the text, because dlerror's string does not outlive later dl calls. Longer text is cut to
// 511 bytes, which leaves room for the terminator.
void setError(int number, std::string_view text) {
    errorNumber = number;
    size_t n = std::min(text.size(), sizeof errorText - 1);
    std::memcpy(errorText, text.data(), n);
    errorText[n] = '\0';
}

void clearError() { setError(0, ""); }

// Changes the ASCII letters alone, whatever the locale; bytes of other characters pass through
// unchanged.
char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), lowerAscii);
    return out;
}

// `ending` must be given in lower case, since only `text` is lowered before the comparison.
bool endsWithIgnoringCase(std::string_view text, std::string_view ending) {
    return text.size() >= ending.size() &&
           lowered(text.substr(text.size() - ending.size())) == ending;
}

// "x.so", "libx.so.2", "libx.so.1.0": a file name already, not a module name.
bool isSharedObjectName(std::string_view name) {
    // The search runs on a lowered copy of the same length, so the position also fits `name`. For
    // "libx.so.1.0" it is 4 and the rest is ".1.0".
    size_t at = lowered(name).rfind(".so");
    while (at != std::string_view::npos) {
        std::string_view rest = name.substr(at + 3);
        bool versionOnly = std::all_of(rest.begin(), rest.end(),
                                       [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
        // The rest must be empty or begin with a dot: "x.so5" leaves "5", which is all digits but
        // no version ending.
        if (versionOnly && (rest.empty() || rest.front() == '.'))
            return true;
        if (at == 0)
            break;
        at = lowered(name.substr(0, at)).rfind(".so");
    }
    return false;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && lowered(a) == lowered(b);
}

// lib<stem>.so.<digits and dots>
bool isVersionedName(std::string_view file, std::string_view stem) {
    std::string prefix = "lib" + std::string(stem) + ".so.";
    // At least one character must follow the prefix, so "libx.so." alone does not count as
    // versioned.
    if (file.size() <= prefix.size() || !equalsIgnoringCase(file.substr(0, prefix.size()), prefix))
        return false;
    return std::all_of(file.begin() + prefix.size(), file.end(),
                       [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

std::string directoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string realPath(const char* path) {
    char resolved[PATH_MAX];
    if (path == nullptr || *path == '\0' || ::realpath(path, resolved) == nullptr)
        return {};
    return resolved;
}

std::string programPath() {
    char path[PATH_MAX];
    // readlink writes no terminator, so one byte of the buffer is held back for it.
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return {};
    path[n] = '\0';
    return path;
}

// The file in `directory` that the module name denotes, or empty. An exact
// spelling wins over one that differs only in case.
std::string findInDirectory(const std::string& directory, const std::vector<std::string>& names,
                            const std::string& stem) {
    // An empty directory would turn the candidates into paths under "/", so it finds nothing. This
    // happens when the loader's own folder is unknown.
    if (directory.empty())
        return {};
    // The order of `names` is the order of preference: with "lib<stem>.so" first, it beats
    // "<stem>.so" when both exist.
    for (const std::string& name : names) {
        std::string path = directory + "/" + name;
        if (::access(path.c_str(), F_OK) == 0)
            return path;
    }
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr)
        return {};
    std::string caseMatch;
    std::string versioned;
    while (dirent* entry = ::readdir(dir)) {
        // This view points into the directory entry, which the next readdir may overwrite; a match
        // is therefore copied into a string.
        std::string_view file = entry->d_name;
        for (const std::string& name : names)
            if (caseMatch.empty() && equalsIgnoringCase(file, name))
                caseMatch = file;
        // Keeping the smallest name makes the choice independent of the order in which readdir
        // lists the files. The comparison is by bytes, so "libx.so.10" comes before "libx.so.2".
        // The stem is empty when the caller gave a file name, and then no other version is
        // accepted.
        if (!stem.empty() && isVersionedName(file, stem) && (versioned.empty() || file < versioned))
            versioned = file;
    }
    ::closedir(dir);
    if (!caseMatch.empty())
        return directory + "/" + caseMatch;
    if (!versioned.empty())
        return directory + "/" + versioned;
    return {};
}

Module* openFile(const std::string& path) {
    // RTLD_NOW makes unresolved functions fail here rather than at their first call; RTLD_LOCAL
    // keeps the library's symbols from serving libraries loaded later.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        // dlopen gives only a text, so the number comes from a separate access test: no such file
        // gives ENOENT, another access failure EACCES, and a readable file that would not load
        // ENOEXEC.
        int number = ::access(path.c_str(), R_OK) != 0 ? (errno == ENOENT ? ENOENT : EACCES)
                                                        : ENOEXEC;
        setError(number, why != nullptr ? why : "cannot load the library");
        return nullptr;
    }
    clearError();
    return reinterpret_cast<Module*>(handle);
}

} // namespace

Module* loadModuleBeside(const char* name, const void* addressInLoader) {
    if (name == nullptr || *name == '\0') {
        setError(ENOENT, "no library name given");
        return nullptr;
    }
    std::string_view given = name;
    size_t slash = given.rfind('/');
    if (slash != std::string_view::npos && !endsWithIgnoringCase(given, ".dll"))
        return openFile(name);

    // A path ending in ".DLL" names a module in that folder only.
    std::string folder;
    // Only a path ending in ".dll" gets here with a slash. "/opt/ABC10.DLL" is split into the
    // folder "/opt" and the name "ABC10.DLL".
    if (slash != std::string_view::npos) {
        folder = std::string(given.substr(0, slash));
        given = given.substr(slash + 1);
    }
    std::vector<std::string> names;
    std::string stem;
    if (isSharedObjectName(given)) {
        names.push_back(std::string(given));
    } else {
        if (endsWithIgnoringCase(given, ".dll"))
            given.remove_suffix(4);
        // "NPSOCK32.DLL" has lost its ending by now and gives the stem "npsock32", hence
        // "libnpsock32.so" and "npsock32.so".
        stem = lowered(given);
        names = {"lib" + stem + ".so", stem + ".so"};
    }
    if (slash != std::string_view::npos) {
        // An empty folder here means the slash was the first character, so the root folder is
        // searched. A miss ends the load without trying the other places.
        std::string path = findInDirectory(folder.empty() ? "/" : folder, names, stem);
        if (!path.empty())
            return openFile(path);
        setError(ENOENT, "cannot find library '" + std::string(name) + "'");
        return nullptr;
    }

    std::string loaderDirectory = directoryOf(modulePathContaining(addressInLoader));
    // The first folder holding a match decides: if that file fails to load, its error is returned
    // and the search does not go on to the next place.
    for (const std::string& directory : {baseDirectory() + "/lib", loaderDirectory}) {
        std::string path = findInDirectory(directory, names, stem);
        if (!path.empty())
            return openFile(path);
    }

    // The loader's own search, under the lower-cased names.
    std::string firstError;
    for (const std::string& file : names) {
        errno = 0;
        if (void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL)) {
            clearError();
            return reinterpret_cast<Module*>(handle);
        }
        // The reason for the first candidate is kept, so a later failure does not replace the
        // message about the preferred name.
        const char* why = ::dlerror();
        if (firstError.empty() && why != nullptr)
            firstError = why;
    }
    std::string text = "cannot find library '" + std::string(name) + "'";
    if (!firstError.empty())
        text += ": " + firstError;
    setError(ENOENT, text);
    return nullptr;
}

// An earlier dlerror text is discarded before dlsym, so the text read afterwards belongs to this
// look-up. A symbol that exists with a null address is also reported as a failure.
void* findFunction(Module* module, const char* name) {
    if (module == nullptr || name == nullptr) {
        setError(ESRCH, "no library or no function name given");
        return nullptr;
    }
    ::dlerror();
    void* address = ::dlsym(reinterpret_cast<void*>(module), name);
    if (address == nullptr) {
        const char* why = ::dlerror();
        setError(ESRCH, why != nullptr ? why : "the function's address is null");
        return nullptr;
    }
    clearError();
    return address;
}

// dlclose counts references, so each successful load needs its own unload; the library can stay
// mapped while other handles to it are open.
void unloadModule(Module* module) {
    if (module != nullptr)
        ::dlclose(reinterpret_cast<void*>(module));
}

// Points at the calling thread's own buffer, which is overwritten in place by later calls; copy
// the text to keep it.
const char* lastModuleErrorText() { return errorText; }

int lastModuleErrorNumber() { return errorNumber; }

// An empty link-map name stands for the main program, whose path then comes from /proc. When the
// real path cannot be resolved, the loader's name is returned as it is, unlike in
// modulePathContaining, which then returns an empty string.
std::string modulePath(Module* module) {
    link_map* map = nullptr;
    if (module == nullptr || ::dlinfo(reinterpret_cast<void*>(module), RTLD_DI_LINKMAP, &map) != 0 ||
        map == nullptr)
        return {};
    if (map->l_name == nullptr || map->l_name[0] == '\0')
        return programPath();
    std::string path = realPath(map->l_name);
    return path.empty() ? std::string(map->l_name) : path;
}

std::string modulePathContaining(const void* address) {
    Dl_info info;
    link_map* map = nullptr;
    if (address == nullptr ||
        ::dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0)
        return {};
    // The main program's link-map entry has an empty name.
    if (map == nullptr || map->l_name == nullptr || map->l_name[0] == '\0')
        return programPath();
    return realPath(map->l_name);
}

} // namespace vrnplat
