// netping's window: a dialog of the platform's dialog host with the server
// list, Ping, Exit and the About command.
#ifndef KES_TOOLS_NETPING_NETPINGWINDOW_H
#define KES_TOOLS_NETPING_NETPINGWINDOW_H

#include <string>

#include "platform/win/dialog.h"

namespace netping {

// Template numbers: the main window ("NETPING") and the About box.
inline constexpr int kNetpingTemplate = 1;
inline constexpr int kAboutTemplate = 2;

// Control and command ids.
inline constexpr int kServerList = 101;
inline constexpr int kPingButton = 102;
inline constexpr int kExitButton = 103;
inline constexpr int kAboutCommand = 1001;
inline constexpr int kVersionLabel = 407;

vrnplat::DialogTemplate netpingTemplate();
vrnplat::DialogTemplate aboutTemplate(const std::string& versionText);

// Runs the window until the user leaves it: 0 then; vrnplat::kDialogNotShown
// when no window can be shown.
int runNetpingWindow(const std::string& versionText);

} // namespace netping

#endif
