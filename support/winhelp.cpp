/*
 * Computes where a centred dialog box goes, and keeps a process-wide table of pointers keyed by
 * window address and property. The set, get and remove functions go through that table under one
 * mutex, and their uint16_t overloads use a second property, so a window can hold two independent
 * pointers. The window address is compared but not followed, and an entry stays until it is
 * removed.
 */
#include "support/winhelp.h"

#include <cstring>
#include <mutex>
#include <vector>

namespace {

struct Property {
    const void* window;
    const char* name;
    void* pointer;
};

// Windows of any thread; dialogs may run on any thread.
std::mutex& propertiesLock() {
    // Allocated once and not destroyed, like the table below, so both stay usable while static
    // objects are torn down at exit.
    static std::mutex* lock = new std::mutex;
    return *lock;
}

std::vector<Property>& properties() {
    static std::vector<Property>* table = new std::vector<Property>;
    return *table;
}

constexpr const char* kHandle = "Handle";
constexpr const char* kScale = "ScaleH";

void setProperty(const void* window, const char* name, void* pointer) {
    std::lock_guard<std::mutex> guard(propertiesLock());
    for (Property& p : properties()) {
        // Names are compared by address, not by text, so callers must pass kHandle or kScale
        // itself. Overwriting a match keeps one entry per pair.
        if (p.window == window && p.name == name) {
            p.pointer = pointer;
            return;
        }
    }
    properties().push_back({window, name, pointer});
}

void* getProperty(const void* window, const char* name) {
    std::lock_guard<std::mutex> guard(propertiesLock());
    for (const Property& p : properties()) {
        if (p.window == window && p.name == name)
            return p.pointer;
    }
    return nullptr;
}

void removeProperty(const void* window, const char* name) {
    std::lock_guard<std::mutex> guard(propertiesLock());
    std::vector<Property>& table = properties();
    for (size_t i = 0; i < table.size(); ++i) {
        if (table[i].window == window && table[i].name == name) {
            table.erase(table.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

// Expects an origin of 0 or more. On a screen of 640, size 200 at origin 500 would end at 700, so
// the origin becomes 440.
int16_t clampOrigin(int16_t origin, int16_t size, int16_t screen) {
    if (size > screen)
        return 0;
    if (origin + size > screen)
        return static_cast<int16_t>(screen - size);
    return origin;
}

} // namespace

NxWindowRect winCenterBox(const NxWindowPlacement& window, NxScreenSize screen) {
    const NxWindowPlacement* topLevel = &window;
    // The topmost ancestor decides whether the parent counts as minimised, but the box is centred
    // on its direct parent.
    while (topLevel->parent)
        topLevel = topLevel->parent;
    NxWindowRect reference{0, 0, screen.width, screen.height};
    if (!topLevel->minimised && window.parent)
        reference = window.parent->rect;
    NxWindowRect moved = window.rect;
    // A box wider than its reference hangs over evenly: width 300 on a parent at 100 with width
    // 200 gives 100 - 50 = 50.
    int16_t x = static_cast<int16_t>(reference.left + (reference.width - moved.width) / 2);
    int16_t y = static_cast<int16_t>(reference.top + (reference.height - moved.height) / 2);
    moved.left = clampOrigin(x < 0 ? int16_t{0} : x, moved.width, screen.width);
    moved.top = clampOrigin(y < 0 ? int16_t{0} : y, moved.height, screen.height);
    return moved;
}

void nxSetWinPointer(const void* window, void* pointer) { setProperty(window, kHandle, pointer); }
void* nxGetWinPointer(const void* window) { return getProperty(window, kHandle); }
void nxRemoveWinPointer(const void* window) { removeProperty(window, kHandle); }
void nxSetWinPointer(const void* window, void* pointer, uint16_t) { setProperty(window, kScale, pointer); }
void* nxGetWinPointer(const void* window, uint16_t) { return getProperty(window, kScale); }
void nxRemoveWinPointer(const void* window, uint16_t) { removeProperty(window, kScale); }
