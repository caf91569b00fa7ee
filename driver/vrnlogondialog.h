// The logon dialog that SQLDriverConnect shows when it prompts: server,
// login id, password and database, with the lists of the data source's
// Servers and Databases entries. OK logs the connection on; a failed logon
// shows its diagnostics and keeps the dialog open with the fields as typed.
#ifndef KES_DRIVER_VRNLOGONDIALOG_H
#define KES_DRIVER_VRNLOGONDIALOG_H

#include "platform/win/dialog.h"

class VrnConnection;

// The dialog's template (number 1) and its control ids.
enum VrnLogonControl : int {
    VRN_LOGON_SERVER = 300,
    VRN_LOGON_USER = 301,
    VRN_LOGON_PASSWORD = 302,
    VRN_LOGON_DATABASE = 304,
    VRN_LOGON_HELP = 9
};
const vrnplat::DialogTemplate& vrnLogonTemplate();

// Runs the dialog on the connection: vrnplat::kDialogOk when it logged on,
// kDialogCancel when the user gave up (the connection stays unconnected),
// kDialogNotShown when no dialog can be shown.
int vrnRunLogonDialog(VrnConnection& connection);

#endif
