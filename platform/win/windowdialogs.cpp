/*
 * Runs each dialog session in a child process and turns the session's calls into messages to it.
 * opened starts the child and sends the templates, nextAction sends the current state and waits
 * for an action, and closed sends the result and lets the child go. The newest window of the
 * calling thread counts as the front one and gets message boxes, beeps and help. The mutex guards
 * the lists and the last geometry but not a Window's own fields, so a session has to run on the
 * thread that opened it.
 */
#include "platform/win/windowdialogs.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <map>
#include <thread>
#include <utility>

#include "platform/win/basedir.h"
#include "platform/win/dialogprocess.h"
#include "platform/win/dialogwire.h"
#include "platform/win/module.h"

namespace vrnplat {

// How long a starting vrndialog may take to open the display: toolkits load
// slowly on a busy machine, and a user waits no longer than that for nothing.
constexpr int kReadyTimeoutMs = 30000;

// The session's address is its key and is not owned: the session must stay where it is from opened
// to closed.
struct WindowDialogs::Window {
    const DialogSession* session = nullptr;
    std::thread::id thread;
    std::unique_ptr<DialogProcess> process; // null when it would not start
    uint32_t lastSeq = 0;                   // of the last action handed to the host
    // Kept here and not in await, because an Action or Answer can end one wait before the Driven
    // arrives, and the next wait must still expect it.
    bool driveOutstanding = false;
    // Actions that arrived while a message box was awaited, with their numbers.
    std::deque<std::pair<uint32_t, UserAction>> early;
    bool usable() const { return process && process->alive(); }
};

namespace {

std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool isProgram(const std::string& path) {
    return ::access(path.c_str(), X_OK) == 0;
}

// A plain cast would turn a limit of 4294967296 into 0; such limits are capped at 4294967295
// instead.
uint32_t limitOnWire(size_t limit) {
    return limit > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(limit);
}

void writeOpen(wire::Writer& w, const DialogSession& session) {
    w.str(session.caption)
        .boolean(session.isSheet)
        .u32(static_cast<uint32_t>(session.pages.size()));
    for (size_t i = 0; i < session.pages.size(); ++i) {
        const DialogTemplate& t = session.pages[i]->dialogTemplate();
        w.str(i < session.pageTitles.size() ? session.pageTitles[i] : t.caption).i32(t.number);
        w.u32(static_cast<uint32_t>(t.controls.size()));
        for (const ControlTemplate& c : t.controls)
            w.i32(c.id).u8(static_cast<uint8_t>(c.kind)).str(c.caption);
    }
}

// The whole state goes out each time, not the changes, which is how a refused edit is undone in
// the window. Counts come before their lists, and the field order must match what applyState
// reads.
void writeState(wire::Writer& w, const DialogSession& session, uint32_t ack) {
    w.u32(ack).u32(static_cast<uint32_t>(session.activePage));
    w.u32(static_cast<uint32_t>(session.pages.size()));
    for (const Dialog* page : session.pages) {
        w.i32(page->focus()).boolean(page->sheetOkEnabled());
        w.u32(static_cast<uint32_t>(page->controls().size()));
        for (const ControlState& c : page->controls()) {
            w.i32(c.id).str(c.text).u32(limitOnWire(c.textLimit)).boolean(c.checked);
            w.boolean(c.enabled).i32(c.selected).u32(static_cast<uint32_t>(c.items.size()));
            for (const std::string& item : c.items)
                w.str(item);
        }
    }
}

// An Action body: its sequence number and the action, or none when malformed.
std::optional<std::pair<uint32_t, UserAction>> parseAction(const std::string& body) {
    wire::Reader r(body);
    uint32_t seq = r.u32();
    std::optional<UserAction> action = wire::readAction(r);
    if (!action || !r.done())
        return std::nullopt;
    return std::make_pair(seq, std::move(*action));
}

} // namespace

WindowDialogs::WindowDialogs(std::string program)
    : program_(program.empty() ? findProgram() : std::move(program)) {}

WindowDialogs::~WindowDialogs() = default;

std::string WindowDialogs::findProgram() {
    // The address of a function in this library leads to the library's own file. For
    // /opt/x/lib/libv.so the folder is /opt/x/lib/. A path without a slash gives an empty folder,
    // since npos + 1 is 0.
    std::string own =
        modulePathContaining(reinterpret_cast<const void*>(&WindowDialogs::findProgram));
    std::string folder = own.substr(0, own.rfind('/') + 1);
    for (const std::string& candidate :
         {folder + "vrndialog", folder + "../bin/vrndialog", baseDirectory() + "/bin/vrndialog"})
        if (isProgram(candidate))
            return candidate;
    return {};
}

// This only queues the action; await sends it. One queue serves all windows of this backend, so
// the first wait to look takes the next action.
WindowDialogs& WindowDialogs::drive(UserAction action) {
    std::lock_guard<std::mutex> lock(mutex_);
    drives_.push_back(std::move(action));
    return *this;
}

WindowGeometry WindowDialogs::lastShown() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastShown_;
}

pid_t WindowDialogs::frontProcess() const {
    Window* w = front();
    return w && w->process ? w->process->pid() : -1;
}

bool WindowDialogs::canShowDialogs() const {
    std::string display = environmentValue("DISPLAY");
    std::string wayland = environmentValue("WAYLAND_DISPLAY");
    if ((display.empty() && wayland.empty()) || program_.empty() || !isProgram(program_))
        return false;
    // Starting the program is the only sure test that it can open the
    // display; the answer holds for the process while the program and the
    // display settings stay the same.
    static std::mutex probeMutex;
    static std::map<std::string, bool> probed; // guarded by probeMutex
    std::string key = program_ + '\n' + display + '\n' + wayland;
    // Held while the program starts, so that a second thread waits for the answer rather than
    // starting another. A failure is remembered just like a success.
    std::lock_guard<std::mutex> lock(probeMutex);
    auto known = probed.find(key);
    if (known == probed.end())
        known =
            probed.emplace(key, DialogProcess::start(program_, kReadyTimeoutMs) != nullptr).first;
    return known->second;
}

// Takes the mutex, which is not recursive, so callers must not hold it. Searching from the back
// finds the innermost dialog of this thread. The pointer outlasts the lock because the list holds
// unique_ptrs, and growing it does not move the windows.
WindowDialogs::Window* WindowDialogs::front() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::thread::id me = std::this_thread::get_id();
    for (auto it = windows_.rbegin(); it != windows_.rend(); ++it)
        if ((*it)->thread == me)
            return it->get();
    return nullptr;
}

WindowDialogs::Window* WindowDialogs::find(const DialogSession& session) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::unique_ptr<Window>& w : windows_)
        if (w->session == &session)
            return w.get();
    return nullptr;
}

bool WindowDialogs::await(DialogProcess& process, Window* window, wire::Type wanted,
                          std::string& body) {
    bool localOutstanding = false;
    // A box in a program of its own has no Window; a local flag is enough, since that program ends
    // with the call.
    bool& outstanding = window ? window->driveOutstanding : localOutstanding;
    for (;;) {
        // One drive is under way at a time: the next leaves the queue after the Driven for the
        // last one has been read.
        if (!outstanding) {
            std::optional<UserAction> next;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (!drives_.empty()) {
                    next = std::move(drives_.front());
                    drives_.pop_front();
                }
            }
            if (next) {
                wire::Writer w(wire::Type::Drive);
                wire::writeAction(w, *next);
                if (!process.send(w))
                    return false;
                outstanding = true;
            }
        }
        if (process.receive(body) != wire::Received::Frame)
            return false;
        wire::Reader r(body);
        wire::Type type = r.type();
        // Tested first, so an Action ends the wait of nextAction, while during a message box it
        // goes on to the early queue below.
        if (type == wanted)
            return true;
        if (type == wire::Type::Driven) {
            r.boolean();
            if (!r.done())
                break;
            outstanding = false;
        } else if (type == wire::Type::Shown) {
            WindowGeometry g;
            g.x = r.i32();
            g.y = r.i32();
            g.width = r.i32();
            g.height = r.i32();
            if (!r.done())
                break;
            std::lock_guard<std::mutex> lock(mutex_);
            lastShown_ = g;
        } else if (type == wire::Type::Action && window) {
            std::optional<std::pair<uint32_t, UserAction>> action = parseAction(body);
            if (!action)
                break;
            window->early.push_back(std::move(*action));
        } else {
            break;
        }
    }
    process.refuse("the program sent a malformed or unexpected message");
    return false;
}

void WindowDialogs::opened(const DialogSession& session) {
    auto window = std::make_unique<Window>();
    window->session = &session;
    window->thread = std::this_thread::get_id();
    // The new window is not in the list yet, so front is still the dialog it opens over. That one
    // is held until closed releases it.
    if (Window* outer = front(); outer && outer->usable()) {
        wire::Writer hold(wire::Type::Hold);
        hold.boolean(true);
        outer->process->send(hold);
    }
    window->process = DialogProcess::start(program_, kReadyTimeoutMs);
    // A process that did not start still gets its entry in the list; nextAction then finds it
    // unusable and returns no action.
    if (window->process) {
        wire::Writer open(wire::Type::Open);
        writeOpen(open, session);
        window->process->send(open);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    windows_.push_back(std::move(window));
}

std::optional<UserAction> WindowDialogs::nextAction(const DialogSession& session) {
    Window* w = find(session);
    if (w == nullptr || !w->usable())
        return std::nullopt;
    wire::Writer state(wire::Type::State);
    writeState(state, session, w->lastSeq);
    if (!w->process->send(state))
        return std::nullopt;
    // Early actions come before a new wait, to keep the user's order. With lastSeq 6 and actions 7
    // and 8 queued, the state just sent acks 6 and this call returns 7; the next one acks 7 and
    // returns 8.
    if (!w->early.empty()) {
        auto [seq, action] = std::move(w->early.front());
        w->early.pop_front();
        w->lastSeq = seq;
        return action;
    }
    std::string body;
    if (!await(*w->process, w, wire::Type::Action, body))
        return std::nullopt;
    std::optional<std::pair<uint32_t, UserAction>> action = parseAction(body);
    wire::wipe(body);
    if (!action) {
        w->process->refuse("an action from the program is malformed");
        return std::nullopt;
    }
    w->lastSeq = action->first;
    return std::move(action->second);
}

// Nothing to tell the window: the next state puts the control back as the
// host has it.
void WindowDialogs::refused(const DialogSession&, const UserAction&, const std::string&) {}

void WindowDialogs::closed(const DialogSession& session, int result) {
    // Taken out of the list under the lock but destroyed after it, because that waits for the
    // child and would block other threads. With the entry gone, front below finds the outer
    // dialog.
    std::unique_ptr<Window> gone;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = windows_.begin(); it != windows_.end(); ++it) {
            if ((*it)->session == &session) {
                gone = std::move(*it);
                windows_.erase(it);
                break;
            }
        }
    }
    if (gone && gone->usable()) {
        wire::Writer close(wire::Type::Close);
        close.i32(result);
        gone->process->send(close);
    }
    gone.reset(); // waits for the window to go
    if (Window* outer = front(); outer && outer->usable()) {
        wire::Writer hold(wire::Type::Hold);
        hold.boolean(false);
        outer->process->send(hold);
    }
}

int WindowDialogs::messageBox(const std::string& text, const std::string& caption, MessageIcon icon,
                              MessageButtons buttons) {
    Window* window = front();
    std::unique_ptr<DialogProcess> own;
    DialogProcess* process = nullptr;
    // The front dialog's own program shows the box, so that it is modal over that window. If there
    // is none or it has died, a program is started just for the box.
    if (window && window->usable()) {
        process = window->process.get();
    } else {
        window = nullptr;
        own = DialogProcess::start(program_, kReadyTimeoutMs);
        process = own.get();
    }
    if (process) {
        wire::Writer box(wire::Type::MessageBox);
        box.str(text).str(caption).u8(static_cast<uint8_t>(icon)).u8(static_cast<uint8_t>(buttons));
        std::string body;
        if (process->send(box) && await(*process, window, wire::Type::Answer, body)) {
            wire::Reader r(body);
            int answer = r.i32();
            // Cancel is accepted only if the box offered it. Any other number is refused and leads
            // to the headless answer below.
            bool allowed = answer == kDialogOk ||
                           (answer == kDialogCancel && buttons == MessageButtons::OkCancel);
            if (r.done() && allowed)
                return answer;
            process->refuse("the answer to a message box is malformed");
        }
    }
    // Nobody could be asked: the text is not lost, and a question is answered
    // with the choice that changes nothing.
    headlessDialogs().messageBox(text, caption, icon, buttons);
    return buttons == MessageButtons::OkCancel ? kDialogCancel : kDialogOk;
}

void WindowDialogs::tell(wire::Writer& message) {
    if (Window* window = front(); window && window->usable()) {
        window->process->send(message);
        return;
    }
    // A program of its own reads the message before it sees the socket close.
    if (std::unique_ptr<DialogProcess> own = DialogProcess::start(program_, kReadyTimeoutMs))
        own->send(message);
}

void WindowDialogs::beep(MessageIcon icon) {
    wire::Writer beep(wire::Type::Beep);
    beep.u8(static_cast<uint8_t>(icon));
    tell(beep);
}

void WindowDialogs::setWaitCursor(bool on) {
    Window* window = front();
    // No program is started for this one, unlike in tell: a wait cursor needs a window to show on.
    if (window == nullptr || !window->usable())
        return;
    wire::Writer cursor(wire::Type::WaitCursor);
    cursor.boolean(on);
    window->process->send(cursor);
}

void WindowDialogs::showHelp(const std::string& helpFile, int context) {
    wire::Writer help(wire::Type::Help);
    help.str(helpFile).i32(context);
    tell(help);
}

WindowDialogs& windowDialogs() {
    // Built on first use, once even with several threads calling, and findProgram runs at that
    // moment.
    static WindowDialogs backend;
    return backend;
}

} // namespace vrnplat
