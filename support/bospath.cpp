// Folders, paths, searches and line reading of the bos* family. No fixed
// path buffers: every path lives in an NxString or std::string.
#include <dirent.h>
#include <new>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "support/bos.h"
#include "support/nxerror.h"

// What a search remembers between calls. The caller holds just the pointer, which is null before
// the first call and again after the end. A null folder means that it could not be opened, and the
// pattern plays no part when directories is set.
struct BosSearch {
    DIR* folder = nullptr;
    std::string folderPath;
    std::string pattern;
    bool directories = false;
};

namespace {

// Tries 256 bytes, then 512, 1024 and so on while getcwd says the buffer is too small. On any
// other failure errno is left for the caller to report.
bool currentFolder(std::string& out) {
    std::vector<char> buffer(256);
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size())) {
            out = buffer.data();
            return true;
        }
        if (errno != ERANGE)
            return false;
        buffer.resize(buffer.size() * 2);
    }
}

NxStatus assign(NxString* target, const std::string& text) {
    return target->initialize(text.data(), static_cast<uint32_t>(text.size()));
}

// The end of a search is NX_OK with an empty result and a null cursor; callers stop on the empty
// text, not on the status.
NxStatus finishSearch(BosSearch** cursor, NxString* result) {
    bosEndSearch(cursor);
    return result->initialize("");
}

// The next entry of the cursor's folder that matches, or false.
bool nextEntry(BosSearch* search, std::string& name) {
    while (dirent* entry = ::readdir(search->folder)) {
        std::string entryName = entry->d_name;
        if (search->directories) {
            // Only "." is dropped here. ".." stays in the list, and so do folders whose names
            // begin with a dot.
            if (entryName == ".")
                continue;
            // Entry names are relative to the searched folder, so stat needs the joined path. It
            // follows links, so a link to a folder is listed as well.
            std::string full = search->folderPath + "/" + entryName;
            struct stat st;
            if (::stat(full.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                continue;
        } else {
            // FNM_PERIOD below makes a leading dot match only a dot in the pattern: "*" passes
            // over ".profile", while ".*" finds it.
            if (entryName == "." || entryName == "..")
                continue;
            // No FNM_CASEFOLD: names here are case-sensitive.
            if (::fnmatch(search->pattern.c_str(), entryName.c_str(), FNM_PERIOD) != 0)
                continue;
        }
        name = entryName;
        return true;
    }
    return false;
}

// A folder that cannot be opened is not an error: the cursor is still created, with a null folder,
// and continueSearch ends it at once as an empty list. Only lack of memory fails, and then the
// cursor stays null.
NxStatus startSearch(BosSearch** cursor, const std::string& folder, const std::string& pattern, bool directories) {
    BosSearch* search = new (std::nothrow) BosSearch;
    if (!search) {
        addResourceError(1503);
        return NX_ERROR;
    }
    search->folderPath = folder.empty() ? "." : folder;
    search->pattern = pattern;
    search->directories = directories;
    search->folder = ::opendir(search->folderPath.c_str());
    *cursor = search;
    return NX_OK;
}

// Frees the cursor once nothing is left, so only a caller that stops early, or gets an error while
// storing a name, has to call bosEndSearch.
NxStatus continueSearch(BosSearch** cursor, NxString* result) {
    std::string name;
    if (!(*cursor)->folder || !nextEntry(*cursor, name))
        return finishSearch(cursor, result);
    return assign(result, name);
}

} // namespace

void bosEndSearch(BosSearch** cursor) {
    // A finished search has already cleared its cursor, so ending it again does nothing.
    if (!*cursor)
        return;
    if ((*cursor)->folder)
        ::closedir((*cursor)->folder);
    delete *cursor;
    *cursor = nullptr;
}

// The pattern counts only on the first call, while the cursor is null; later calls ignore it.
// Results are bare names without the folder.
NxStatus bosFindFiles(BosSearch** cursor, const char* pattern, NxString* result) {
    if (!*cursor) {
        std::string text = pattern ? pattern : "";
        size_t slash = text.rfind('/');
        std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : text.substr(0, slash));
        std::string filePattern = slash == std::string::npos ? text : text.substr(slash + 1);
        if (startSearch(cursor, folder, filePattern, false) != NX_OK)
            return NX_ERROR;
    }
    return continueSearch(cursor, result);
}

NxStatus bosGetDirectoryNames(BosSearch** cursor, NxString* result) {
    if (!*cursor && startSearch(cursor, ".", "", true) != NX_OK)
        return NX_ERROR;
    return continueSearch(cursor, result);
}

// Ends at once, so callers see an empty list.
NxStatus bosGetFileSystems(BosSearch** cursor, NxString* result) { return finishSearch(cursor, result); }

NxStatus bosgtcwd(NxString* path, int withSlash) {
    std::string folder;
    if (!currentFolder(folder))
        return bosOsError(errno, nullptr);
    // The root already ends in a slash and must not get a second one.
    if (withSlash && (folder.empty() || folder.back() != '/'))
        folder += '/';
    return assign(path, folder);
}

// The current folder belongs to the whole process, so a change affects relative paths in every
// thread.
NxStatus bosstcwd(const char* path) {
    if (path && *path && ::chdir(path) == 0)
        return NX_OK;
    addResourceError(1504) << (path ? path : "");
    return NX_ERROR;
}

// Works on the text alone: the path need not exist and links are not followed. In folder
// "/home/x", "a/../b/" becomes "/home/x/b/", and an empty path becomes "/home/x/".
NxStatus bosfpath(NxString* path) {
    std::string text(path->text ? path->text : "", path->length);
    if (text.empty() || text[0] != '/') {
        std::string folder;
        if (!currentFolder(folder))
            return bosOsError(errno, nullptr);
        text = folder + "/" + text;
    }
    // Resolve "." and ".." by name.
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        size_t slash = text.find('/', start);
        std::string part = text.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part == "..") {
            // At the root there is nothing left to remove, so "/../a" becomes "/a".
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            // Empty parts are dropped, which also absorbs the double slash that arises above when
            // the current folder is the root.
            parts.push_back(part);
        }
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    std::string full;
    for (const std::string& part : parts)
        full += "/" + part;
    // With no parts left the path is the root itself. Otherwise a slash at the end of the input is
    // kept, as it marks a folder.
    if (full.empty())
        full = "/";
    else if (text.back() == '/')
        full += '/';
    return assign(path, full);
}

NxStatus bosmpath(NxString* path) {
    std::string folder;
    if (!currentFolder(folder))
        return bosOsError(errno, nullptr);
    // The closing slash keeps the comparison to whole folder names: in "/home/x" the path
    // "/home/x/a" becomes "a", but "/home/xy/a" is left alone.
    if (folder.back() != '/')
        folder += '/';
    std::string text(path->text ? path->text : "", path->length);
    if (text.compare(0, folder.size(), folder) == 0)
        return assign(path, text.substr(folder.size()));
    return NX_OK;
}

// Joins the pieces and makes the result a full path. A name starting with "/" ignores the
// directory, and the extension is added only when the name has none: "lib", "a", "txt" end in
// "lib/a.txt", while "a.b" keeps its own.
NxStatus bospath(NxString* result, const char* directory, const char* name, const char* extension) {
    std::string file = name ? name : "";
    std::string text;
    if (!file.empty() && file[0] == '/') {
        text = file;
    } else {
        text = directory ? directory : "";
        if (!text.empty() && text.back() != '/')
            text += '/';
        text += file;
    }
    // Dots are looked for only after the last slash, so the folder in "v1.2/a" does not pass for
    // an extension.
    size_t nameStart = text.rfind('/');
    nameStart = nameStart == std::string::npos ? 0 : nameStart + 1;
    if (!text.empty() && text.back() == '.' && text.size() > nameStart) {
        text.pop_back(); // "name." means: no extension
    } else if (extension && *extension && text.find('.', nameStart) == std::string::npos) {
        text += '.';
        text += extension;
    }
    if (assign(result, text) != NX_OK)
        return NX_ERROR;
    return bosfpath(result);
}

// Hands out one line per call from text in memory. *length is the byte count, -1 at the end of the
// text, or -2 when the buffer is too small. *position carries the state between calls and must
// start at 0 or at a value set here.
void bosgetbl(const char* text, uint32_t* position, char* buffer, uint32_t size, int32_t* length) {
    auto atEnd = [&](uint32_t p) { return text[p] == '\0' || text[p] == '\x1a'; };
    uint32_t p = *position;
    for (;;) {
        if (atEnd(p)) {
            *position = p;
            *length = -1;
            if (size)
                buffer[0] = '\0';
            return;
        }
        // Only a ';' in the first column starts a comment. Empty lines are not skipped; they come
        // back with length 0.
        if (text[p] != ';')
            break;
        while (!atEnd(p) && text[p] != '\n') // a comment line
            ++p;
        if (text[p] == '\n')
            ++p;
    }
    uint32_t start = p;
    char quote = 0;
    while (!atEnd(p)) {
        char c = text[p];
        // Inside quotes a newline is ordinary text, so one returned line may span several. The
        // other kind of quote is ordinary there too, and an unclosed quote runs to the end of the
        // text.
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '\n') {
            break;
        }
        ++p;
    }
    uint32_t end = p;
    if (end > start && text[end - 1] == '\r')
        --end;
    uint32_t n = end - start;
    // The terminator needs a byte of its own: 80 characters need a size of 81. *position is not
    // moved, so the caller can repeat the call with a larger buffer and get the same line.
    if (n + 1 > size) {
        *length = -2;
        if (size)
            buffer[0] = '\0';
        return;
    }
    std::memcpy(buffer, text + start, n);
    buffer[n] = '\0';
    *length = static_cast<int32_t>(n);
    *position = text[p] == '\n' ? p + 1 : p;
}
