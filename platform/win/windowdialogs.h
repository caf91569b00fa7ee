// The window backend: every dialog, property sheet and message box is shown by
// a vrndialog program of its own (dialogprocess.h), which builds real windows
// from the session's templates and reports what the user does (dialogwire.h).
// No toolkit enters this process, a dialog may run on any thread, and a
// vrndialog that dies or stops making sense ends its dialog as cancelled.
//
// The host picks this backend by itself when a display is there (DISPLAY or
// WAYLAND_DISPLAY set, vrndialog found and able to open it); tests make their
// own with the program they built and drive the real widgets through it:
//
//   vrnplat::WindowDialogs windows(buildDir + "/bin/vrndialog");
//   windows.drive({vrnplat::UserAction::Fill, 301, "sa"});
//   windows.drive({vrnplat::UserAction::Press, vrnplat::kDialogOk});
//   vrnplat::ScopedDialogBackend scope(windows);
#ifndef KES_PLATFORM_WIN_WINDOWDIALOGS_H
#define KES_PLATFORM_WIN_WINDOWDIALOGS_H

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/vrnexport.h"
#include "platform/win/dialoghost.h"

namespace vrnplat {

class DialogProcess;
namespace wire {
class Writer;
enum class Type : uint8_t;
} // namespace wire

struct WindowGeometry {
    int x = 0, y = 0, width = 0, height = 0;
};

class VRN_EXPORT WindowDialogs final : public DialogBackend {
  public:
    // The program to start; empty: the installed vrndialog (findProgram).
    explicit WindowDialogs(std::string program = {});
    ~WindowDialogs() override;

    // vrndialog beside this library, in the bin/ folder next to it, or in the
    // base directory's bin/; empty when none is there.
    static std::string findProgram();

    // What a user would do next, done to the real widgets of whichever window
    // is in front (a dialog or a message box), in order.
    WindowDialogs& drive(UserAction action);
    // Where the last dialog window of this backend was shown.
    WindowGeometry lastShown() const;
    // The process showing this thread's dialog in front; -1 when none.
    pid_t frontProcess() const;

    bool canShowDialogs() const override;
    void opened(const DialogSession& session) override;
    std::optional<UserAction> nextAction(const DialogSession& session) override;
    void refused(const DialogSession& session, const UserAction& action,
                 const std::string& why) override;
    void closed(const DialogSession& session, int result) override;
    int messageBox(const std::string& text, const std::string& caption, MessageIcon icon,
                   MessageButtons buttons) override;
    void beep(MessageIcon icon) override;
    void setWaitCursor(bool on) override;
    void showHelp(const std::string& helpFile, int context) override;

    struct Window; // one shown session
  private:
    Window* front() const;
    Window* find(const DialogSession& session) const;
    // Reads frames until one of the wanted type arrives, handing out drives
    // meanwhile; false when the program is gone.
    bool await(DialogProcess& process, Window* window, wire::Type wanted, std::string& body);
    // Sends a one-way message to the window in front, or to a program of its
    // own when no dialog is up.
    void tell(wire::Writer& message);

    std::string program_;
    mutable std::mutex mutex_; // guards everything below
    std::vector<std::unique_ptr<Window>> windows_;
    std::deque<UserAction> drives_;
    WindowGeometry lastShown_;
};

// The process's own window backend, used when no backend was set and a
// display is there.
VRN_EXPORT WindowDialogs& windowDialogs();

} // namespace vrnplat

#endif
