// Window services for dialogs: the centring of a dialog box, and pointers
// attached to a window under a property name.
//
// The dialog host (platform/win/dialoghost.h) places the windows it shows
// itself and gives its callers no window geometry, so centring is offered as
// the computation over a window's geometry. A window is identified by any
// stable address (for example the vrnplat::Dialog of a shown dialog).
#ifndef KES_SUPPORT_WINHELP_H
#define KES_SUPPORT_WINHELP_H

#include <cstdint>

#include "platform/vrnexport.h"

struct NxWindowRect {
    int16_t left;
    int16_t top;
    int16_t width;
    int16_t height;
};

struct NxWindowPlacement {
    NxWindowRect rect;
    const NxWindowPlacement* parent; // null for a top-level window
    bool minimised;
};

struct NxScreenSize {
    int16_t width;
    int16_t height;
};

// The window's rectangle moved (size kept) to the centre of its parent, or
// of the screen when it has none or its top-level ancestor is minimised,
// and kept on the screen. Coordinates are 16-bit.
VRN_EXPORT NxWindowRect winCenterBox(const NxWindowPlacement& window, NxScreenSize screen);

// The pointer under the property "Handle" of a window.
VRN_EXPORT void nxSetWinPointer(const void* window, void* pointer);
VRN_EXPORT void* nxGetWinPointer(const void* window);
VRN_EXPORT void nxRemoveWinPointer(const void* window);
// The same under the property "ScaleH"; the number is ignored.
VRN_EXPORT void nxSetWinPointer(const void* window, void* pointer, uint16_t number);
VRN_EXPORT void* nxGetWinPointer(const void* window, uint16_t number);
VRN_EXPORT void nxRemoveWinPointer(const void* window, uint16_t number);

#endif
