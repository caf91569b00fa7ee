// Diagnostic warnings that a setting asks for (NX_SEMCONTROL bit 16).
#ifndef KES_SUPPORT_NXDIAGNOSTIC_H
#define KES_SUPPORT_NXDIAGNOSTIC_H

// Shows a warning with no owner window; where no window can be shown it
// goes to the standard error stream.
void nxDiagnosticBox(const char* caption, const char* text);

#endif
