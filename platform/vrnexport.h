// Marks a function, class or variable as part of a library's interface.
// Everything else stays hidden (the build's default visibility is hidden).
#ifndef KES_PLATFORM_VRNEXPORT_H
#define KES_PLATFORM_VRNEXPORT_H

#define VRN_EXPORT __attribute__((visibility("default")))

#endif
