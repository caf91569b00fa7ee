/*
 * Forwards a caption and text, order swapped, to the platform's warning box.
 */
#include "support/nxdiagnostic.h"

#include "platform/win/dialoghost.h"

void nxDiagnosticBox(const char* caption, const char* text) {
    vrnplat::messageBox(text, caption, vrnplat::MessageIcon::Warning);
}
