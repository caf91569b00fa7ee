/*
 * Plays a queued script of user actions to the dialogs under test and records what they showed.
 * The test fills two queues, one of actions and one of message box answers, and the dialog host
 * takes entries from the front through nextAction and messageBox. opened and closed store
 * snapshots of the pages in shown_, while open_ works as a stack that matches each closing with
 * its opening. Calls must therefore nest: the dialog opened last closes first.
 */
#include "platform/win/scripteddialogs.h"

namespace vrnplat {
namespace {

// Copies the state, so the record stays as it was when the dialog changes or is destroyed.
// Controls are keyed by id; if two share an id, the later one is kept.
DialogSnapshot snapshotOf(const Dialog& dialog) {
    DialogSnapshot snapshot;
    snapshot.templateNumber = dialog.dialogTemplate().number;
    snapshot.caption = dialog.dialogTemplate().caption;
    for (const ControlState& c : dialog.controls())
        snapshot.controls[c.id] = c;
    snapshot.focus = dialog.focus();
    snapshot.sheetOkEnabled = dialog.sheetOkEnabled();
    return snapshot;
}

// Gives the action's part of a refusal text, such as "page 2". Typed text and chosen items are
// left out.
std::string describe(const UserAction& action) {
    switch (action.kind) {
    case UserAction::Fill: return "fill " + std::to_string(action.id);
    case UserAction::Check: return "check " + std::to_string(action.id);
    case UserAction::Choose: return "choose " + std::to_string(action.id);
    case UserAction::Press: return "press " + std::to_string(action.id);
    case UserAction::DoubleClick: return "double-click " + std::to_string(action.id);
    case UserAction::ShowPage: return "page " + std::to_string(action.id);
    case UserAction::SheetOk: return "sheet OK";
    case UserAction::SheetCancel: return "sheet Cancel";
    case UserAction::Close: return "close";
    }
    return "action";
}

// One shape serves all kinds: `id` holds the page index for ShowPage, `text` holds what to fill in
// or the item to choose, and `on` matters for Check.
UserAction makeAction(UserAction::Kind kind, int id = 0, std::string text = {}, bool on = true) {
    UserAction action{kind};
    action.id = id;
    action.text = std::move(text);
    action.on = on;
    return action;
}

} // namespace

// Returning the object itself is what lets a test chain its calls into one script.
ScriptedDialogs& ScriptedDialogs::queue(UserAction action) {
    actions_.push_back(std::move(action));
    return *this;
}

ScriptedDialogs& ScriptedDialogs::fill(int id, std::string text) {
    return queue(makeAction(UserAction::Fill, id, std::move(text)));
}
ScriptedDialogs& ScriptedDialogs::check(int id, bool on) {
    return queue(makeAction(UserAction::Check, id, {}, on));
}
ScriptedDialogs& ScriptedDialogs::choose(int id, std::string item) {
    return queue(makeAction(UserAction::Choose, id, std::move(item)));
}
ScriptedDialogs& ScriptedDialogs::press(int id) { return queue(makeAction(UserAction::Press, id)); }
ScriptedDialogs& ScriptedDialogs::doubleClick(int id) {
    return queue(makeAction(UserAction::DoubleClick, id));
}
ScriptedDialogs& ScriptedDialogs::showPage(int index) {
    return queue(makeAction(UserAction::ShowPage, index));
}
ScriptedDialogs& ScriptedDialogs::pressSheetOk() { return queue(makeAction(UserAction::SheetOk)); }
ScriptedDialogs& ScriptedDialogs::pressSheetCancel() { return queue(makeAction(UserAction::SheetCancel)); }
ScriptedDialogs& ScriptedDialogs::close() { return queue(makeAction(UserAction::Close)); }

ScriptedDialogs& ScriptedDialogs::answerMessage(int answer) {
    answers_.push_back(answer);
    return *this;
}

ScriptedDialogs& ScriptedDialogs::refuseDialogs(bool refuse) {
    refuseDialogs_ = refuse;
    return *this;
}

void ScriptedDialogs::opened(const DialogSession& session) {
    ShownDialog shown;
    shown.caption = session.caption;
    shown.isSheet = session.isSheet;
    for (const Dialog* page : session.pages)
        shown.opened.push_back(snapshotOf(*page));
    // The index is taken before the push, so it is that of the new entry. An index stays valid
    // when a nested dialog makes shown_ grow and move its elements, where a pointer would not.
    open_.push_back(shown_.size());
    shown_.push_back(std::move(shown));
}

std::optional<UserAction> ScriptedDialogs::nextAction(const DialogSession&) {
    if (actions_.empty()) {
        // Set only when an action is asked for and none is left; a script that ends exactly with
        // its dialog leaves it false.
        exhausted_ = true;
        return std::nullopt;
    }
    UserAction action = std::move(actions_.front());
    actions_.pop_front();
    return action;
}

void ScriptedDialogs::refused(const DialogSession&, const UserAction& action,
                              const std::string& why) {
    refusals_.push_back(describe(action) + ": " + why);
}

void ScriptedDialogs::closed(const DialogSession& session, int result) {
    // A closing without a matching opening is ignored, as there is no entry to complete.
    if (open_.empty())
        return;
    ShownDialog& shown = shown_[open_.back()];
    open_.pop_back();
    for (const Dialog* page : session.pages)
        shown.closed.push_back(snapshotOf(*page));
    shown.result = result;
}

int ScriptedDialogs::messageBox(const std::string& text, const std::string& caption,
                                MessageIcon icon, MessageButtons buttons) {
    // Message boxes draw on their own queue, so they neither use up dialog actions nor set
    // exhausted_. The answer given is recorded with the message, including the default.
    int answer = kDialogOk;
    if (!answers_.empty()) {
        answer = answers_.front();
        answers_.pop_front();
    }
    messages_.push_back({text, caption, icon, buttons, answer});
    return answer;
}

void ScriptedDialogs::beep(MessageIcon) { ++beeps_; }

void ScriptedDialogs::showHelp(const std::string& helpFile, int context) {
    help_.emplace_back(helpFile, context);
}

// Shows are counted in total and depth by nesting: on, on, off gives 2 shows and depth 1, so the
// cursor still counts as on. An extra "off" is ignored to keep the depth from going below zero.
void ScriptedDialogs::setWaitCursor(bool on) {
    if (on) {
        ++waitCursorShows_;
        ++waitCursorDepth_;
    } else if (waitCursorDepth_ > 0) {
        --waitCursorDepth_;
    }
}

} // namespace vrnplat
