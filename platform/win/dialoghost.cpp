/*
 * Runs the loop of a modal dialog or property sheet against the current backend. runDialog and
 * runPropertySheet build the Dialog objects and a DialogSession that points at them, then hand
 * them to a Runner. It initialises the first page, asks the backend for one user action at a time,
 * changes the page in front and tells that page's handler. The loop stops once a page has ended.
 * Message boxes, sounds, help and the wait cursor go straight to the backend.
 */
#include "platform/win/dialoghost.h"

#include <atomic>
#include <memory>

#include "platform/win/codepage.h"
#include "platform/win/windowdialogs.h"

namespace vrnplat {
namespace {

// Null means that no backend was set, and dialogBackend then picks a default on each call.
std::atomic<DialogBackend*> currentBackend{nullptr};

// Cuts text to at most `limit` bytes without splitting a two-byte character.
std::string cutToLimit(const std::string& text, size_t limit) {
    if (limit == 0 || text.size() <= limit)
        return text;
    // Walks whole characters, since a cut at a fixed byte could leave half of one. With characters
    // of 1, 2 and 2 bytes and a limit of 4, kept goes 1, 3 and stops, because 5 would exceed the
    // limit; the result has 3 bytes.
    const char* p = text.data();
    const char* end = p + text.size();
    size_t kept = 0;
    while (p < end) {
        size_t n = charSize(p, end);
        if (kept + n > limit)
            break;
        kept += n;
        p += n;
    }
    return text.substr(0, kept);
}

// Radio buttons that follow one another in a template are one group:
// checking one clears the others, as a user expects.
void clearRadioRun(Dialog& dialog, int id) {
    // The run reaches from the given button both ways to the nearest control of another kind. For
    // a label 10, radio buttons 11, 12 and 13 and a check box 14, checking 12 gives first = 1 and
    // last = 3, so 11 and 13 are cleared.
    const std::vector<ControlState>& controls = dialog.controls();
    size_t at = 0;
    while (at < controls.size() && controls[at].id != id)
        ++at;
    size_t first = at, last = at;
    while (first > 0 && controls[first - 1].kind == ControlKind::RadioButton)
        --first;
    while (last + 1 < controls.size() && controls[last + 1].kind == ControlKind::RadioButton)
        ++last;
    std::vector<int> others;
    for (size_t i = first; i <= last && i < controls.size(); ++i)
        if (i != at)
            others.push_back(controls[i].id);
    for (int other : others)
        dialog.setChecked(other, false);
}

// Drives one session from first page to result. handlers_, initialised_ and session_.pages share
// one index, so they must have the same length, and there must be at least one page.
class Runner {
public:
    Runner(DialogBackend& backend, DialogSession& session, std::vector<DialogHandler*> handlers)
        : backend_(backend), session_(session), handlers_(std::move(handlers)),
          initialised_(handlers_.size(), false) {}

    int run() {
        // onInit runs before the backend hears of the session, so the first display already has
        // the initial values. If onInit ends the dialog, the backend gets neither opened nor
        // closed.
        showPage(0);
        bool shown = !ended();
        if (shown)
            backend_.opened(session_);
        while (!ended()) {
            std::optional<UserAction> action = backend_.nextAction(session_);
            if (!action) {
                // Without a user no further action can come, so the dialog is cancelled rather
                // than left waiting.
                endWith(kDialogCancel);
                break;
            }
            apply(*action);
        }
        int result = resultOf();
        if (shown)
            backend_.closed(session_, result);
        return result;
    }

private:
    bool ended() const {
        // Looks at all pages, because a handler may end a sheet through a page that is not in
        // front.
        for (Dialog* page : session_.pages)
            if (page->ended())
                return true;
        return false;
    }
    int resultOf() const {
        // Page order decides, not the order in time: if pages 0 and 2 have both ended, the result
        // of page 0 counts.
        for (Dialog* page : session_.pages)
            if (page->ended())
                return page->result();
        return kDialogCancel;
    }
    void endWith(int result) { session_.active().end(result); }

    void showPage(size_t index) {
        // activePage changes before onInit runs, so the session already names the new page in
        // front.
        session_.activePage = index;
        if (!initialised_[index]) {
            // The flag limits onInit to one call per page, so coming back to a page keeps what the
            // user entered. SheetOk also reads it to skip pages that were never shown.
            initialised_[index] = true;
            handlers_[index]->onInit(*session_.pages[index]);
        }
    }

    void refuse(const UserAction& action, const std::string& why) {
        backend_.refused(session_, action, why);
    }

    // A control the user can reach: present and enabled.
    const ControlState* reachable(const UserAction& action) {
        // Looks at the page in front only; a control on another page of the sheet counts as
        // missing. On null the refusal has already been reported, so callers simply return.
        const ControlState* c = session_.active().control(action.id);
        if (c == nullptr) {
            refuse(action, "no control " + std::to_string(action.id));
            return nullptr;
        }
        if (!c->enabled) {
            refuse(action, "control " + std::to_string(action.id) + " is disabled");
            return nullptr;
        }
        return c;
    }

    void apply(const UserAction& action) {
        // Both references are taken before the action runs, so they still mean the old page after
        // showPage has moved activePage.
        Dialog& dialog = session_.active();
        DialogHandler& handler = *handlers_[session_.activePage];
        switch (action.kind) {
        case UserAction::Fill: {
            const ControlState* c = reachable(action);
            if (c == nullptr)
                return;
            if (c->kind != ControlKind::Edit && c->kind != ControlKind::Password &&
                c->kind != ControlKind::ComboBox)
                return refuse(action, "control " + std::to_string(action.id) + " takes no text");
            // The limit is applied here, since setText stores whatever it is given. Text and focus
            // are set before onCommand, so the handler sees the new state and may still change it.
            dialog.setText(action.id, cutToLimit(action.text, c->textLimit));
            dialog.setFocus(action.id);
            handler.onCommand(dialog, action.id, DialogEvent::TextChanged);
            return;
        }
        case UserAction::Check: {
            const ControlState* c = reachable(action);
            if (c == nullptr)
                return;
            if (c->kind != ControlKind::CheckBox && c->kind != ControlKind::RadioButton)
                return refuse(action, "control " + std::to_string(action.id) + " is not a box");
            // Clearing a radio button leaves its neighbours alone; only checking one affects the
            // group. The others are cleared first, so the handler never sees two buttons of the
            // group checked by this action.
            if (c->kind == ControlKind::RadioButton && action.on)
                clearRadioRun(dialog, action.id);
            dialog.setChecked(action.id, action.on);
            handler.onCommand(dialog, action.id, DialogEvent::Clicked);
            return;
        }
        case UserAction::Choose: {
            const ControlState* c = reachable(action);
            if (c == nullptr)
                return;
            int index = -1;
            for (size_t i = 0; i < c->items.size(); ++i)
                if (c->items[i] == action.text)
                    index = static_cast<int>(i);
            if (index < 0)
                return refuse(action, "combo box " + std::to_string(action.id) +
                                          " has no item '" + action.text + "'");
            dialog.selectItem(action.id, action.text);
            handler.onCommand(dialog, action.id, DialogEvent::SelectionChanged);
            return;
        }
        case UserAction::Press: {
            const ControlState* c = reachable(action);
            if (c == nullptr)
                return;
            if (c->kind != ControlKind::Button && c->kind != ControlKind::MenuItem)
                return refuse(action, "control " + std::to_string(action.id) + " is not a button");
            // The handler goes first and can veto the default by returning true, for example to
            // keep a dialog open on invalid input. In a sheet an unhandled OK or Cancel button
            // does nothing here, as SheetOk and SheetCancel do that work.
            bool handled = handler.onCommand(dialog, action.id, DialogEvent::Clicked);
            if (!handled && !session_.isSheet &&
                (action.id == kDialogOk || action.id == kDialogCancel))
                dialog.end(action.id);
            return;
        }
        case UserAction::DoubleClick: {
            const ControlState* c = reachable(action);
            if (c == nullptr)
                return;
            // There must be a current selection, because the event carries no item and the handler
            // has to look it up in the dialog.
            if (c->kind != ControlKind::ComboBox || c->selected < 0)
                return refuse(action, "control " + std::to_string(action.id) + " has no chosen item");
            handler.onCommand(dialog, action.id, DialogEvent::DoubleClicked);
            return;
        }
        case UserAction::ShowPage:
            if (!session_.isSheet || action.id < 0 ||
                static_cast<size_t>(action.id) >= session_.pages.size())
                return refuse(action, "no page " + std::to_string(action.id));
            // Choosing the page already in front is accepted but does nothing, so onLeave is not
            // called without a real change.
            if (static_cast<size_t>(action.id) != session_.activePage) {
                handler.onLeave(dialog);
                showPage(static_cast<size_t>(action.id));
            }
            return;
        case UserAction::SheetOk: {
            if (!session_.isSheet)
                return refuse(action, "not a property sheet");
            // Either the first page or the page in front can block OK by switching off its own
            // flag.
            if (!session_.pages[0]->sheetOkEnabled() || !dialog.sheetOkEnabled())
                return refuse(action, "the sheet's OK is disabled");
            // The page in front is left before anything is applied, so onLeave can still store
            // values that onApply uses.
            handler.onLeave(dialog);
            for (size_t i = 0; i < session_.pages.size(); ++i) {
                // Pages never shown have no values from onInit and are skipped. A refusal brings
                // that page to the front and stops; earlier pages have been applied by then and
                // are applied again at the next OK, so onApply must bear repeated calls.
                if (initialised_[i] && !handlers_[i]->onApply(*session_.pages[i])) {
                    showPage(i);
                    return;
                }
            }
            endWith(kDialogOk);
            return;
        }
        case UserAction::SheetCancel:
            if (!session_.isSheet)
                return refuse(action, "not a property sheet");
            endWith(kDialogCancel);
            return;
        case UserAction::Close:
            // Goes around the handler: onCommand is not called, for a plain dialog or for a sheet.
            endWith(kDialogCancel);
            return;
        }
    }

    DialogBackend& backend_;
    DialogSession& session_;
    std::vector<DialogHandler*> handlers_;
    std::vector<bool> initialised_;
};

} // namespace

DialogBackend::~DialogBackend() = default;

void setDialogBackend(DialogBackend* backend) { currentBackend.store(backend); }

DialogBackend& dialogBackend() {
    // A backend that was set wins even if it cannot show dialogs; callers still have to ask
    // canShowDialogs.
    if (DialogBackend* backend = currentBackend.load())
        return *backend;
    // Windows when a display can show them; otherwise callers take their
    // no-dialog path.
    WindowDialogs& windows = windowDialogs();
    return windows.canShowDialogs() ? static_cast<DialogBackend&>(windows) : headlessDialogs();
}

bool dialogsAvailable() { return dialogBackend().canShowDialogs(); }

int runDialog(const DialogTemplate& dialogTemplate, DialogHandler& handler) {
    DialogBackend& backend = dialogBackend();
    if (!backend.canShowDialogs())
        return kDialogNotShown;
    // The session holds a plain pointer to this local dialog, which works because run() returns
    // only after the loop is over.
    Dialog dialog(dialogTemplate);
    DialogSession session;
    session.caption = dialogTemplate.caption;
    session.pages = {&dialog};
    session.pageTitles = {dialogTemplate.caption};
    return Runner(backend, session, {&handler}).run();
}

int runPropertySheet(const std::string& caption, const std::vector<SheetPage>& pages) {
    DialogBackend& backend = dialogBackend();
    // An empty sheet is turned away here because Runner shows page 0 without checking.
    if (!backend.canShowDialogs() || pages.empty())
        return kDialogNotShown;
    // Each dialog is allocated on its own, so the pointers in session.pages stay valid when this
    // vector grows.
    std::vector<std::unique_ptr<Dialog>> dialogs;
    DialogSession session;
    session.caption = caption;
    session.isSheet = true;
    std::vector<DialogHandler*> handlers;
    for (const SheetPage& page : pages) {
        dialogs.push_back(std::make_unique<Dialog>(*page.dialogTemplate));
        session.pages.push_back(dialogs.back().get());
        session.pageTitles.push_back(page.title);
        handlers.push_back(page.handler);
    }
    return Runner(backend, session, std::move(handlers)).run();
}

int messageBox(const std::string& text, const std::string& caption, MessageIcon icon,
               MessageButtons buttons) {
    return dialogBackend().messageBox(text, caption, icon, buttons);
}

void beep(MessageIcon icon) { dialogBackend().beep(icon); }

void showHelp(const std::string& helpFile, int context) {
    dialogBackend().showHelp(helpFile, context);
}

WaitCursor::WaitCursor() { dialogBackend().setWaitCursor(true); }
WaitCursor::~WaitCursor() { dialogBackend().setWaitCursor(false); }

} // namespace vrnplat
