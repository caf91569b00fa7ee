// vrndialog: shows the dialogs and message boxes of the process that started
// it, which speaks to it over the socket that --fd names (dialogwire.h). It
// says Ready once the display is open, shows one dialog session at most, and
// ends when told to close, when the socket closes, or on a malformed message.
// Nothing the host sends is logged: a message may hold a password.
//
// Exit status: 0 done, 1 no display, 2 bad arguments, 3 a malformed message.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "platform/win/dialogwire.h"
#include "platform/win/vrndialog/dialogwindow.h"

// The toolkit keeps caches for the life of the process; they are not leaks of
// this program.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    // When LeakSanitizer is built in, it calls this hook by name and hides a leak whose stack
    // matches a pattern. A pattern matches part of a name, so "libpango" covers its sibling
    // libraries too.
    return "leak:libgtk-3.so\nleak:libgdk-3.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\n"
           "leak:libgio-2.0.so\nleak:libfontconfig.so\nleak:libpango\nleak:libcairo.so\n"
           "leak:libharfbuzz.so\nleak:libX11.so\nleak:libatk\nleak:libdbus\nleak:libgdk_pixbuf\n";
}

namespace {

namespace wire = vrnplat::wire;
using vrnplat::kDialogCancel;
using vrnplat::kDialogOk;

enum ExitStatus { kDone = 0, kNoDisplay = 1, kBadArguments = 2, kMalformed = 3 };

void say(const std::string& text) {
    std::string line = "vrndialog: " + text + "\n";
    ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
}

// Lives on main's stack. The socket watch and the GTK callbacks hold plain pointers to it, so it
// has to outlast the main loop and the dialog.
struct Program {
    int fd = -1;
    int status = kDone;
    std::unique_ptr<vrndialog::DialogWindow> dialog;
    GtkWidget* messageBox = nullptr;
    vrnplat::MessageButtons messageButtons = vrnplat::MessageButtons::Ok;
    // A drive that came before the window was on screen: no user could have
    // reached it yet.
    std::optional<vrnplat::UserAction> waitingDrive;

    void send(wire::Writer& writer) {
        if (!wire::sendFrame(fd, writer.finish()))
            stop(kDone); // the host is gone: nobody to show anything to
    }
    void stop(int exitStatus) {
        // The first failure is kept: once a malformed message has set 3, a later stop(kDone) from
        // a failed send leaves it at 3.
        if (status == kDone)
            status = exitStatus;
        gtk_main_quit();
    }
    void malformed(wire::Type type) {
        say("malformed message of type " + std::to_string(static_cast<int>(type)) + " refused");
        stop(kMalformed);
    }

    void answer(int result) {
        if (messageBox != nullptr)
            gtk_widget_destroy(messageBox);
        // Cleared so that handle accepts the next MessageBox, drives go to the dialog again, and
        // main does not destroy the box a second time.
        messageBox = nullptr;
        wire::Writer w(wire::Type::Answer);
        w.i32(result);
        send(w);
    }

    void showMessage(const std::string& text, const std::string& caption, uint8_t icon,
                     uint8_t buttons) {
        // The icon indexes this table unchecked. handle has bounded it by kLastIcon, so the order
        // and length here must follow MessageIcon.
        static const GtkMessageType types[] = {GTK_MESSAGE_OTHER, GTK_MESSAGE_INFO,
                                               GTK_MESSAGE_WARNING, GTK_MESSAGE_ERROR,
                                               GTK_MESSAGE_QUESTION};
        messageButtons = static_cast<vrnplat::MessageButtons>(buttons);
        GtkWindow* parent = dialog ? dialog->window() : nullptr;
        // The text goes through "%s" so that a percent sign in it is shown and not taken as a
        // format. Without a dialog the parent is null and the box stands alone.
        messageBox = gtk_message_dialog_new(
            parent, GTK_DIALOG_MODAL, types[icon],
            messageButtons == vrnplat::MessageButtons::Ok ? GTK_BUTTONS_OK : GTK_BUTTONS_OK_CANCEL,
            "%s", text.c_str());
        gtk_window_set_title(GTK_WINDOW(messageBox), caption.c_str());
        g_signal_connect(messageBox, "response",
                         G_CALLBACK(+[](GtkDialog*, gint response, gpointer self) {
                             auto* me = static_cast<Program*>(self);
                             // With an OK button alone, Escape or closing the box counts as OK
                             // too, since the host refuses a Cancel it did not offer. With both
                             // buttons, anything but OK is Cancel.
                             bool ok = response == GTK_RESPONSE_OK ||
                                       me->messageButtons == vrnplat::MessageButtons::Ok;
                             me->answer(ok ? kDialogOk : kDialogCancel);
                         }),
                         this);
        gtk_widget_show_all(messageBox);
    }

    // A message box in front takes the driven presses.
    bool driveMessageBox(const vrnplat::UserAction& action) {
        if (action.kind == vrnplat::UserAction::Close) {
            // gtk_dialog_response runs the response handler before it returns, so the Answer goes
            // out before the Driven that drive sends afterwards.
            gtk_dialog_response(GTK_DIALOG(messageBox), GTK_RESPONSE_DELETE_EVENT);
            return true;
        }
        if (action.kind != vrnplat::UserAction::Press)
            return false;
        if (action.id == kDialogOk)
            gtk_dialog_response(GTK_DIALOG(messageBox), GTK_RESPONSE_OK);
        else if (action.id == kDialogCancel && messageButtons == vrnplat::MessageButtons::OkCancel)
            gtk_dialog_response(GTK_DIALOG(messageBox), GTK_RESPONSE_CANCEL);
        else
            return false;
        return true;
    }

    void showHelp(const std::string& file) {
        if (!g_file_test(file.c_str(), G_FILE_TEST_IS_REGULAR)) {
            say("the help file " + file + " cannot be found");
            return;
        }
        // g_filename_to_uri needs an absolute path, so a relative name is first resolved against
        // the current directory.
        char* absolute = g_canonicalize_filename(file.c_str(), nullptr);
        char* uri = g_filename_to_uri(absolute, nullptr, nullptr);
        GError* error = nullptr;
        if (uri == nullptr || !gtk_show_uri_on_window(dialog ? dialog->window() : nullptr, uri,
                                                      GDK_CURRENT_TIME, &error))
            say("the help file " + file + " cannot be opened" +
                (error ? std::string(": ") + error->message : std::string()));
        if (error)
            g_error_free(error);
        g_free(uri);
        g_free(absolute);
    }

    // Driven is sent even when the action could not be done, because the host holds back its next
    // drive until it arrives.
    void drive(const vrnplat::UserAction& action) {
        bool done = messageBox != nullptr ? driveMessageBox(action)
                                          : dialog != nullptr && dialog->drive(action);
        wire::Writer w(wire::Type::Driven);
        w.boolean(done);
        send(w);
    }

    // The simple messages are read to the end and checked with done() before they are acted on.
    // Open and State leave that check to DialogWindow.
    void handle(const std::string& body) {
        wire::Reader r(body);
        wire::Type type = r.type();
        switch (type) {
        case wire::Type::Open: {
            if (dialog)
                return malformed(type);
            dialog = std::make_unique<vrndialog::DialogWindow>();
            bool built = dialog->build(r, [this](uint32_t seq, const vrnplat::UserAction& action) {
                wire::Writer w(wire::Type::Action);
                w.u32(seq);
                wire::writeAction(w, action);
                send(w);
            });
            dialog->onShown = [this](int x, int y, int width, int height) {
                wire::Writer w(wire::Type::Shown);
                w.i32(x).i32(y).i32(width).i32(height);
                // Shown goes out before the waiting drive is run, so the host has the new geometry
                // by the time it reads the Driven.
                send(w);
                if (waitingDrive) {
                    vrnplat::UserAction action = std::move(*waitingDrive);
                    waitingDrive.reset();
                    drive(action);
                }
            };
            if (!built)
                return malformed(type);
            return;
        }
        case wire::Type::State:
            if (!dialog || !dialog->applyState(r))
                return malformed(type);
            return;
        case wire::Type::Close:
            r.i32();
            if (!r.done())
                return malformed(type);
            return stop(kDone);
        case wire::Type::MessageBox: {
            std::string text = r.str();
            std::string caption = r.str();
            uint8_t icon = r.enumeration(wire::kLastIcon);
            uint8_t buttons = r.enumeration(wire::kLastButtons);
            // One box at a time: messageBox is a single pointer, and a second box would overwrite
            // it and lose the first.
            if (!r.done() || messageBox != nullptr)
                return malformed(type);
            return showMessage(text, caption, icon, buttons);
        }
        case wire::Type::Beep:
            // The icon is checked for range, but GDK has one beep for all of them.
            r.enumeration(wire::kLastIcon);
            if (!r.done())
                return malformed(type);
            gdk_display_beep(gdk_display_get_default());
            return;
        case wire::Type::WaitCursor: {
            bool on = r.boolean();
            if (!r.done())
                return malformed(type);
            if (dialog)
                dialog->setWaitCursor(on);
            return;
        }
        case wire::Type::Help: {
            std::string file = r.str();
            r.i32(); // a file viewer has no context numbers
            if (!r.done())
                return malformed(type);
            return showHelp(file);
        }
        case wire::Type::Hold: {
            bool on = r.boolean();
            if (!r.done())
                return malformed(type);
            if (dialog)
                dialog->hold(on);
            return;
        }
        case wire::Type::Drive: {
            std::optional<vrnplat::UserAction> action = wire::readAction(r);
            if (!action || !r.done())
                return malformed(type);
            // One slot is enough, as the host sends no second drive before the Driven for the
            // first. That Driven is sent when onShown runs the waiting action. A message box that
            // is already up takes the drive at once.
            if (messageBox == nullptr && dialog != nullptr && !dialog->onScreen()) {
                waitingDrive = std::move(action);
                return;
            }
            return drive(*action);
        }
        default:
            return malformed(type);
        }
    }
};

// Handles one frame per call; while more are waiting the descriptor stays readable and GLib calls
// again.
gboolean onReadable(gint fd, GIOCondition, gpointer data) {
    auto* program = static_cast<Program*>(data);
    std::string body;
    switch (wire::receiveFrame(fd, body, 0)) {
    case wire::Received::Frame:
        program->handle(body);
        // A State body may hold a password, so the buffer is wiped as soon as it has been handled.
        wire::wipe(body);
        // After a Close the status is still kDone, so the watch stays and gtk_main_quit is what
        // ends the loop. A malformed message sets the status and takes the watch away.
        return program->status == kDone ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    case wire::Received::TimedOut:
        return G_SOURCE_CONTINUE;
    case wire::Received::Malformed:
        say("malformed frame refused");
        program->stop(kMalformed);
        return G_SOURCE_REMOVE;
    case wire::Received::Closed:
        program->stop(kDone);
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_REMOVE;
}

} // namespace

int main(int argc, char** argv) {
    int fd = -1;
    if (argc == 3 && std::strcmp(argv[1], "--fd") == 0) {
        const char* end = argv[2] + std::strlen(argv[2]);
        // The whole argument must be a number: "7" gives 7, while "7x" stops before the end and
        // "-3" is below zero, and both lead to the usage message.
        auto [p, ec] = std::from_chars(argv[2], end, fd);
        if (ec != std::errc() || p != end || fd < 0)
            fd = -1;
    }
    if (fd < 0) {
        say("usage: vrndialog --fd N (started by the dialog host, which speaks on descriptor N)");
        return kBadArguments;
    }
    // gtk_init_check returns false where gtk_init would end the process, which leaves room for an
    // exit status of our own. Ready is sent after it, so to the host Ready means that the display
    // could be opened.
    if (!gtk_init_check(nullptr, nullptr)) {
        say("cannot open the display");
        return kNoDisplay;
    }
    Program program;
    program.fd = fd;
    wire::Writer ready(wire::Type::Ready);
    ready.u32(wire::kVersion);
    if (!wire::sendFrame(fd, ready.finish()))
        return kDone;
    g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), onReadable,
                  &program);
    gtk_main();
    // Destroying the box emits no response, so no Answer is sent here. The widgets go before the
    // descriptor is closed, because their callbacks write to it.
    if (program.messageBox != nullptr)
        gtk_widget_destroy(program.messageBox);
    program.dialog.reset();
    ::close(fd);
    return program.status;
}
