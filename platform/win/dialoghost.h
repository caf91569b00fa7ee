// The dialog host: runs modal dialogs and property sheets from their templates,
// shows message boxes and the wait cursor, through one backend:
//
// - headless (the default without a display): no dialog can be shown, so runDialog answers
//   kDialogNotShown and the caller takes its no-dialog path; a message box is
//   written to standard error and answered with OK.
// - scripted (scripteddialogs.h): a test queues what the user does and reads
//   what the dialogs showed.
// - windows (windowdialogs.h, the default when a display is there): the
//   separate vrndialog program, driven over a pipe, so that no toolkit enters
//   the process.
//
// The host owns the dialog loop: it calls the handlers and applies each user
// action a backend reports, so every backend behaves alike.
#ifndef KES_PLATFORM_WIN_DIALOGHOST_H
#define KES_PLATFORM_WIN_DIALOGHOST_H

#include <optional>
#include <string>
#include <vector>

#include "platform/vrnexport.h"
#include "platform/win/dialog.h"

namespace vrnplat {

// runDialog's and runPropertySheet's answer when nothing could be shown.
inline constexpr int kDialogNotShown = -1;

enum class MessageIcon { None, Information, Warning, Error, Question };
enum class MessageButtons { Ok, OkCancel };

// Runs a modal dialog until its handler or a user action ends it; the answer
// is its result (kDialogOk, kDialogCancel, or what the handler gave end()).
VRN_EXPORT int runDialog(const DialogTemplate& dialogTemplate, DialogHandler& handler);

struct SheetPage {
    const DialogTemplate* dialogTemplate;
    std::string title;
    DialogHandler* handler;
};

// A property sheet: pages under one caption with a shared OK and Cancel. A
// page is initialised when it is first shown (the first page at once); OK
// applies every initialised page and closes with kDialogOk unless a page
// refuses; Cancel closes with kDialogCancel.
VRN_EXPORT int runPropertySheet(const std::string& caption, const std::vector<SheetPage>& pages);

// Answers kDialogOk or kDialogCancel.
VRN_EXPORT int messageBox(const std::string& text, const std::string& caption, MessageIcon icon,
                          MessageButtons buttons = MessageButtons::Ok);

// The system's alert sound for a message of this kind.
VRN_EXPORT void beep(MessageIcon icon);

// Opens a help file at a context number (what a Help button does).
VRN_EXPORT void showHelp(const std::string& helpFile, int context);

// Shows the wait cursor for its lifetime.
class VRN_EXPORT WaitCursor {
public:
    WaitCursor();
    ~WaitCursor();
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

// Whether the current backend can show dialogs at all.
VRN_EXPORT bool dialogsAvailable();

// ---- The seam for backends ----

// One shown dialog or property sheet: its pages (one for a plain dialog) and
// which of them is in front.
struct DialogSession {
    std::string caption;
    bool isSheet = false;
    std::vector<Dialog*> pages;
    std::vector<std::string> pageTitles;
    size_t activePage = 0;
    Dialog& active() const { return *pages[activePage]; }
};

// What a user does to the dialog in front.
struct UserAction {
    enum Kind {
        Fill,        // type `text` into control `id` (cut to its limit)
        Check,       // set check box or radio button `id` to `on` (checking a
                     // radio button clears those next to it in the template)
        Choose,      // choose the item `text` of combo box `id`
        Press,       // press button or menu item `id`
        DoubleClick, // double-click the chosen item of combo box `id`
        ShowPage,    // bring page `id` (an index) of a sheet to the front
        SheetOk,
        SheetCancel,
        Close        // close the window: Cancel
    } kind;
    int id = 0;
    std::string text = {};
    bool on = true;
};

class VRN_EXPORT DialogBackend {
public:
    virtual ~DialogBackend();
    virtual bool canShowDialogs() const = 0;
    // The session is initialised and about to be shown.
    virtual void opened(const DialogSession& session) = 0;
    // The next user action, after the dialog's state changed as shown; none
    // when the user is gone (the dialog then ends as cancelled).
    virtual std::optional<UserAction> nextAction(const DialogSession& session) = 0;
    // An action could not be applied (a disabled or missing control, ...).
    virtual void refused(const DialogSession& session, const UserAction& action,
                         const std::string& why) = 0;
    virtual void closed(const DialogSession& session, int result) = 0;
    virtual int messageBox(const std::string& text, const std::string& caption, MessageIcon icon,
                           MessageButtons buttons) = 0;
    virtual void beep(MessageIcon icon) = 0;
    virtual void setWaitCursor(bool on) = 0;
    virtual void showHelp(const std::string& helpFile, int context) = 0;
};

// The headless backend, the default when no display can show windows.
VRN_EXPORT DialogBackend& headlessDialogs();

// Makes `backend` (not owned; it must outlive its use) the process's backend;
// null restores the default (windows when a display is there, else headless).
VRN_EXPORT void setDialogBackend(DialogBackend* backend);
VRN_EXPORT DialogBackend& dialogBackend();

} // namespace vrnplat

#endif
