// Diagnostic warnings that a setting asks for (NX_SEMCONTROL bit 16).
#ifndef KES_SUPPORT_NXDIAGNOSTIC_H
#define KES_SUPPORT_NXDIAGNOSTIC_H

// A warning box with no owner window, through the dialog host (which writes
// it to the standard error stream where no window can be shown).
void nxDiagnosticBox(const char* caption, const char* text);

#endif
