// A dialog backend for tests: the test queues what the user does, installs the
// backend, runs the code under test, and reads what each dialog showed.
//
//   vrnplat::ScriptedDialogs user;
//   user.fill(301, "sa").fill(302, "secret").press(vrnplat::kDialogOk);
//   vrnplat::ScopedDialogBackend scope(user);
//   ... code that shows the logon dialog ...
//   EXPECT_EQ(user.shown()[0].opened[0].focus, 300);
//
// Actions are taken in order by whichever dialog is in front, so a dialog
// opened from a dialog takes the next ones. When the script runs out while a
// dialog is up, that dialog is cancelled and exhausted() turns true.
#ifndef KES_PLATFORM_WIN_SCRIPTEDDIALOGS_H
#define KES_PLATFORM_WIN_SCRIPTEDDIALOGS_H

#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/vrnexport.h"
#include "platform/win/dialoghost.h"

namespace vrnplat {

// The state of one dialog or page at a moment.
struct DialogSnapshot {
    int templateNumber = 0;
    std::string caption;
    std::map<int, ControlState> controls;
    int focus = 0;
    bool sheetOkEnabled = true;
    const ControlState& at(int id) const { return controls.at(id); }
};

struct ShownDialog {
    std::string caption;
    bool isSheet = false;
    // Every page as it was when the dialog opened (uninitialised sheet pages
    // as their templates make them), and as it was when it closed.
    std::vector<DialogSnapshot> opened;
    std::vector<DialogSnapshot> closed;
    int result = 0;
};

struct ShownMessage {
    std::string text;
    std::string caption;
    MessageIcon icon = MessageIcon::None;
    MessageButtons buttons = MessageButtons::Ok;
    int answer = 0;
};

class VRN_EXPORT ScriptedDialogs final : public DialogBackend {
public:
    ScriptedDialogs& fill(int id, std::string text);
    ScriptedDialogs& check(int id, bool on = true);
    ScriptedDialogs& choose(int id, std::string item);
    ScriptedDialogs& press(int id);
    ScriptedDialogs& doubleClick(int id);
    ScriptedDialogs& showPage(int index);
    ScriptedDialogs& pressSheetOk();
    ScriptedDialogs& pressSheetCancel();
    ScriptedDialogs& close();
    // The answers of the next message boxes, in order; OK when none is queued.
    ScriptedDialogs& answerMessage(int answer);
    // Makes every dialog fail to show, as on a machine without a display.
    ScriptedDialogs& refuseDialogs(bool refuse = true);

    const std::vector<ShownDialog>& shown() const { return shown_; }
    const std::vector<ShownMessage>& messages() const { return messages_; }
    // Actions the dialogs could not take, with the reason ("press 1: control 1
    // is disabled").
    const std::vector<std::string>& refusals() const { return refusals_; }
    bool exhausted() const { return exhausted_; }
    size_t actionsLeft() const { return actions_.size(); }
    int waitCursorShows() const { return waitCursorShows_; }
    bool waitCursorOn() const { return waitCursorDepth_ > 0; }
    int beeps() const { return beeps_; }
    // Help requests: file and context.
    const std::vector<std::pair<std::string, int>>& helpShown() const { return help_; }

    bool canShowDialogs() const override { return !refuseDialogs_; }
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

private:
    ScriptedDialogs& queue(UserAction action);

    std::deque<UserAction> actions_;
    std::deque<int> answers_;
    std::vector<ShownDialog> shown_;
    std::vector<size_t> open_; // indexes into shown_ of the dialogs still up
    std::vector<ShownMessage> messages_;
    std::vector<std::string> refusals_;
    bool refuseDialogs_ = false;
    bool exhausted_ = false;
    int waitCursorShows_ = 0;
    int waitCursorDepth_ = 0;
    int beeps_ = 0;
    std::vector<std::pair<std::string, int>> help_;
};

// Installs a backend for a scope and restores the default after it.
class ScopedDialogBackend {
public:
    explicit ScopedDialogBackend(DialogBackend& backend) { setDialogBackend(&backend); }
    ~ScopedDialogBackend() { setDialogBackend(nullptr); }
    ScopedDialogBackend(const ScopedDialogBackend&) = delete;
    ScopedDialogBackend& operator=(const ScopedDialogBackend&) = delete;
};

} // namespace vrnplat

#endif
