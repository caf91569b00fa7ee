// The window backend with the real vrndialog on an X server of the test's
// own: the test drives the real widgets through the pipe, as a user would.
#include "platform/win/windowdialogs.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "platform/win/dialogwire.h"
#include "platform/win/scripteddialogs.h"
#include "platform/win/tests/tempfolder.h"
#include "platform/win/tests/xvfb.h"
#include "platform/win/tests/xwdimage.h"

// POSIX leaves this declaration to the program; DirectProgram hands it on to execve().
extern char** environ;

namespace {

using vrnplat::ControlKind;
using vrnplat::DialogEvent;
using vrnplat::kDialogCancel;
using vrnplat::kDialogOk;
using vrnplat::UserAction;

// Without KES_BUILD_DIR this gives ./bin/vrndialog, and SetUp() reports the path if nothing
// executable is there.
std::string vrndialogPath() {
    const char* build = std::getenv("KES_BUILD_DIR");
    return std::string(build ? build : ".") + "/bin/vrndialog";
}

// Builds one scripted user action. `on` defaults to true, so a plain Check action turns its
// control on.
UserAction act(UserAction::Kind kind, int id = 0, std::string text = {}, bool on = true) {
    UserAction a{kind};
    a.id = id;
    a.text = std::move(text);
    a.on = on;
    return a;
}

// The handler and the scripted actions refer to controls by these ids alone. Buttons 306 and 307
// stand next to each other because a run of radio buttons forms one group. Button 900 gives a test
// a moment to run code while the window is up.
const vrnplat::DialogTemplate logonTemplate{
    1,
    "Kestrion Logon",
    {
        {300, ControlKind::ComboBox, "&Server Name"},
        {301, ControlKind::Edit, "&Login ID"},
        {302, ControlKind::Password, "&Password"},
        {305, ControlKind::CheckBox, "Use &trusted connection"},
        {306, ControlKind::RadioButton, "&Default database"},
        {307, ControlKind::RadioButton, "&Other database"},
        {303, ControlKind::Label, "Database:"},
        {1, ControlKind::Button, "OK"},
        {2, ControlKind::Button, "Cancel"},
        {900, ControlKind::Button, "Snapshot"},
        {1001, ControlKind::MenuItem, "&About"},
    }};

// A logon dialog as the driver writes one: values in, a check on OK that keeps
// the dialog open with a message box, and hooks for what a test must do while
// the window is up.
class LogonHandler : public vrnplat::DialogHandler {
  public:
    // The starting state differs from what the logon test ends with: button 306 is on and "alpha"
    // is not the server asked for. The values read on OK therefore show that the scripted actions
    // arrived.
    void onInit(vrnplat::Dialog& d) override {
        // This limit turns the typed "administrator" into "administ", which the logon test
        // expects.
        d.limitText(301, 8);
        for (const char* server : {"alpha", "beta"})
            d.addItem(300, server);
        d.selectItem(300, "be");
        d.setChecked(306, true);
        d.setFocus(301);
    }
    // Returning true means the command was dealt with here. Returning false leaves it to the
    // default, which for Cancel ends the dialog with kDialogCancel. The dialog stays open after OK
    // unless end() is called.
    bool onCommand(vrnplat::Dialog& d, int id, DialogEvent event) override {
        // Recorded before any early return, so a test can compare the complete list of commands.
        events.push_back(id);
        // Read at the moment of the double click, since the selection may change before OK.
        if (id == 300 && event == DialogEvent::DoubleClicked)
            doubleClicked = d.getText(300);
        // The hook runs inside the callback, while the dialog is still open; it may even kill the
        // window's program.
        if (id == 301 && event == DialogEvent::TextChanged && onTyping)
            onTyping();
        if (id == 900 && whileShown)
            whileShown();
        if (id == 1001) {
            menuPressed = true;
            return true;
        }
        if (id != kDialogOk)
            return false;
        // Lives to the end of the function, so it is still in force while the message box below is
        // up.
        vrnplat::WaitCursor wait;
        // A wrong password opens a nested message box and returns without end(), so the user can
        // correct the text and press OK again. The logon test goes through here once with "bad"
        // and then passes with "good".
        if (d.getText(302) != "good") {
            messageAnswer =
                vrnplat::messageBox("Login failed.", "Logon", vrnplat::MessageIcon::Warning);
            return true;
        }
        // Results are copied only on a successful OK, so a cancelled dialog leaves them at their
        // defaults.
        server = d.getText(300);
        login = d.getText(301);
        trusted = d.isChecked(305);
        // Needs 307 on and 306 off, which proves that checking one cleared the other.
        otherDatabase = d.isChecked(307) && !d.isChecked(306);
        d.end(kDialogOk);
        return true;
    }
    std::string server, login, doubleClicked;
    bool trusted = false, otherDatabase = false, menuPressed = false;
    int messageAnswer = 0;
    std::vector<int> events;
    // Both may stay empty; onCommand() tests them before calling.
    std::function<void()> onTyping, whileShown;
};

// One X server serves the whole suite: it starts before the first test and stops after the last,
// so a test that changes DISPLAY must put it back.
class WindowDialogsTest : public testing::Test {
  protected:
    static void SetUpTestSuite() { xvfb = new Xvfb(); }
    static void TearDownTestSuite() {
        delete xvfb;
        xvfb = nullptr;
    }
    void SetUp() override {
        // The Xvfb constructor reports trouble through failure() instead of throwing. A fatal
        // failure in SetUp() keeps the test body from running.
        ASSERT_TRUE(xvfb->failure().empty()) << xvfb->failure();
        ASSERT_EQ(::access(vrndialogPath().c_str(), X_OK), 0) << vrndialogPath() << " is not built";
    }
    static Xvfb* xvfb;
};
Xvfb* WindowDialogsTest::xvfb = nullptr;

TEST_F(WindowDialogsTest, LogonIsTypedIntoTheRealWindowAndConfirmed) {
    vrnplat::WindowDialogs windows(vrndialogPath());
    ASSERT_TRUE(windows.canShowDialogs());
    // The actions form one queue that is used up in order by whichever window is in front. The
    // first OK is refused because of "bad" and opens the message box, so the second OK answers
    // that box, and the later ones go to the logon dialog again.
    windows
        .drive(act(UserAction::Fill, 301, "administrator")) // cut to 8 by the host
        .drive(act(UserAction::Fill, 302, "bad"))
        .drive(act(UserAction::Press, kDialogOk))
        .drive(act(UserAction::Press, kDialogOk)) // the message box's OK
        .drive(act(UserAction::Choose, 300, "alpha"))
        .drive(act(UserAction::DoubleClick, 300))
        .drive(act(UserAction::Check, 305))
        .drive(act(UserAction::Check, 307))
        .drive(act(UserAction::Press, 1001))
        .drive(act(UserAction::Fill, 302, "good"))
        .drive(act(UserAction::Press, kDialogOk));
    // Declared after the backend, so the scope ends before the backend it refers to is destroyed.
    vrnplat::ScopedDialogBackend scope(windows);
    LogonHandler handler;
    EXPECT_EQ(vrnplat::runDialog(logonTemplate, handler), kDialogOk);
    EXPECT_EQ(handler.login, "administ");
    EXPECT_EQ(handler.server, "alpha");
    EXPECT_EQ(handler.doubleClicked, "alpha");
    EXPECT_TRUE(handler.trusted);
    EXPECT_TRUE(handler.menuPressed);
    EXPECT_EQ(handler.messageAnswer, kDialogOk);
    // Checking one radio button of a run turns the others off.
    EXPECT_TRUE(handler.otherDatabase);
    // With no window left open there is no front process.
    EXPECT_EQ(windows.frontProcess(), -1);
}

TEST_F(WindowDialogsTest, ScreenshotShowsTheWindowWhereAndAsLargeAsItSaysItIs) {
    TempFolder folder;
    vrnplat::WindowDialogs windows(vrndialogPath());
    windows.drive(act(UserAction::Press, 900)).drive(act(UserAction::Press, kDialogCancel));
    vrnplat::ScopedDialogBackend scope(windows);
    LogonHandler handler;
    std::unique_ptr<XwdImage> shot;
    vrnplat::WindowGeometry shown;
    // Runs inside the Press on 900, so the window is on the screen for both the geometry and the
    // screenshot. The captured locals outlive runDialog(), which is the only caller.
    handler.whileShown = [&] {
        shown = windows.lastShown();
        shot = std::make_unique<XwdImage>(folder.file("logon.xwd"));
    };
    EXPECT_EQ(vrnplat::runDialog(logonTemplate, handler), kDialogCancel);
    // Stays null if the button's command never reached the handler.
    ASSERT_TRUE(shot);
    ASSERT_TRUE(shot->failure().empty()) << shot->failure();
    EXPECT_GT(shown.width, 150);
    EXPECT_GT(shown.height, 100);
    // The bounding box of all pixels that aren't black. It equals the window only because the root
    // is black and no other window is up.
    Rect drawn = shot->drawnArea();
    // The position may be off by 2 pixels and the size by 4, so each edge has about 2 pixels of
    // play.
    EXPECT_NEAR(drawn.x, shown.x, 2);
    EXPECT_NEAR(drawn.y, shown.y, 2);
    EXPECT_NEAR(drawn.width, shown.width, 4);
    EXPECT_NEAR(drawn.height, shown.height, 4);
    // Also shows that the window does not cover the screen's corner.
    EXPECT_EQ(shot->pixel(0, 0), 0u); // the black root around it
}

const vrnplat::DialogTemplate generalPage{
    2,
    "General",
    {{401, ControlKind::Edit, "Data Source &Name"}, {9, ControlKind::Button, "Help"}}};
const vrnplat::DialogTemplate advancedPage{
    3, "Advanced", {{324, ControlKind::CheckBox, "&Quoted"}}};

// One handler class serves both pages; `key` names the control whose value onApply() saves.
class PageHandler : public vrnplat::DialogHandler {
  public:
    explicit PageHandler(int keyControl) : key(keyControl) {}
    void onInit(vrnplat::Dialog& d) override { d.setText(key, "dsn"); }
    // Keeps the sheet's OK enabled only while the name isn't empty, judged anew on each change of
    // the text.
    bool onCommand(vrnplat::Dialog& d, int id, DialogEvent event) override {
        if (id == 401 && event == DialogEvent::TextChanged)
            d.enableSheetOk(!d.getText(401).empty());
        return id == 401;
    }
    // A check box is saved as "1" or "0", other controls as their text. The kind is looked up at
    // run time because the same code runs for controls 401 and 324.
    bool onApply(vrnplat::Dialog& d) override {
        saved = d.control(key)->kind == ControlKind::CheckBox ? (d.isChecked(key) ? "1" : "0")
                                                              : d.getText(key);
        return true;
    }
    int key;
    std::string saved;
};

TEST_F(WindowDialogsTest, PropertySheetPagesAreShownCheckedAndApplied) {
    vrnplat::WindowDialogs windows(vrndialogPath());
    // Clearing the name disables OK, so the first SheetOk must do nothing. If it went through, the
    // sheet would end with an empty name instead of "mine". Filling in "mine" enables OK again for
    // the last action. Pages count from 0, so ShowPage 1 brings up Advanced before its box is
    // checked.
    windows.drive(act(UserAction::Fill, 401, ""))
        .drive(act(UserAction::SheetOk)) // not pressable: the name is empty
        .drive(act(UserAction::Fill, 401, "mine"))
        .drive(act(UserAction::ShowPage, 1))
        .drive(act(UserAction::Check, 324))
        .drive(act(UserAction::SheetOk));
    vrnplat::ScopedDialogBackend scope(windows);
    PageHandler general(401), advanced(324);
    // The handlers are passed by pointer and are read again after the sheet closes, so they must
    // outlive this call.
    int result =
        vrnplat::runPropertySheet("Kestrion Setup", {{&generalPage, "General", &general},
                                                     {&advancedPage, "Advanced", &advanced}});
    EXPECT_EQ(result, kDialogOk);
    EXPECT_EQ(general.saved, "mine");
    EXPECT_EQ(advanced.saved, "1");
}

TEST_F(WindowDialogsTest, MessageBoxesWithoutADialogAreAnswered) {
    vrnplat::WindowDialogs windows(vrndialogPath());
    // Queued before either box opens: the first box takes Cancel and the second takes OK.
    windows.drive(act(UserAction::Press, kDialogCancel)).drive(act(UserAction::Press, kDialogOk));
    vrnplat::ScopedDialogBackend scope(windows);
    EXPECT_EQ(vrnplat::messageBox("Remove the data source?", "Setup",
                                  vrnplat::MessageIcon::Question,
                                  vrnplat::MessageButtons::OkCancel),
              kDialogCancel);
    EXPECT_EQ(vrnplat::messageBox("Done.", "Setup", vrnplat::MessageIcon::Information), kDialogOk);
    vrnplat::beep(vrnplat::MessageIcon::Error); // a program of its own rings and goes
    // Capturing starts here so that only the output of showHelp() is searched.
    testing::internal::CaptureStderr();
    vrnplat::showHelp("/nonexistent/kestrion.hlp", 12);
    EXPECT_NE(
        testing::internal::GetCapturedStderr().find("/nonexistent/kestrion.hlp cannot be found"),
        std::string::npos);
}

TEST_F(WindowDialogsTest, AKilledProgramCancelsTheDialogAndTheHostGoesOn) {
    vrnplat::WindowDialogs windows(vrndialogPath());
    windows.drive(act(UserAction::Fill, 301, "sa"));
    vrnplat::ScopedDialogBackend scope(windows);
    LogonHandler handler;
    pid_t killed = -1;
    // The scripted Fill on 301 raises TextChanged, which kills the program in the middle of the
    // dialog.
    handler.onTyping = [&] {
        // Kills once only, so `killed` keeps the id of the first program.
        if (killed < 0) {
            killed = windows.frontProcess();
            ::kill(killed, SIGKILL);
        }
    };
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(vrnplat::runDialog(logonTemplate, handler), kDialogCancel);
    EXPECT_GT(killed, 0);
    // The host has to notice the dead program by itself; this bound turns a hang-like wait into a
    // failure.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    // OK was never reached, so nothing was copied out of the dialog.
    EXPECT_EQ(handler.login, "");
    // The next dialog gets a program of its own.
    windows.drive(act(UserAction::Press, kDialogCancel));
    LogonHandler again;
    EXPECT_EQ(vrnplat::runDialog(logonTemplate, again), kDialogCancel);
    // Cancel is the sole command, so nothing left over from the killed dialog reaches the new one.
    EXPECT_EQ(again.events, (std::vector<int>{kDialogCancel}));
}

// Opens a second dialog from inside the first one's callback, all on a worker thread. The queue
// feeds the window in front: Press 319 goes to the outer dialog, the next two actions to the inner
// one, and the final Cancel to the outer one again.
TEST_F(WindowDialogsTest, ADialogOpenedFromADialogOnAnotherThreadTakesTheNextActions) {
    const vrnplat::DialogTemplate outer{
        10,
        "Setup",
        {{319, ControlKind::Button, "&Options..."}, {2, ControlKind::Button, "Cancel"}}};
    const vrnplat::DialogTemplate inner{
        11, "Options", {{324, ControlKind::CheckBox, "&Quoted"}, {1, ControlKind::Button, "OK"}}};
    struct Inner : vrnplat::DialogHandler {
        // Reads the box while the dialog is still open, then returns false so that the default
        // ends it with kDialogOk.
        bool onCommand(vrnplat::Dialog& d, int id, DialogEvent) override {
            if (id == kDialogOk)
                quoted = d.isChecked(324);
            return false;
        }
        bool quoted = false;
    };
    struct Outer : vrnplat::DialogHandler {
        const vrnplat::DialogTemplate* innerTemplate = nullptr;
        vrnplat::WindowDialogs* windows = nullptr;
        Inner inner;
        int innerResult = 0;
        pid_t outerProcess = -1, innerProcess = -1;
        bool onCommand(vrnplat::Dialog&, int id, DialogEvent) override {
            if (id != 319)
                return false;
            // Taken before the inner dialog opens, so this is the outer window's own program.
            outerProcess = windows->frontProcess();
            // Wraps the inner handler to note which process is in front while the inner window is
            // up, and passes each command on unchanged.
            struct Spy : vrnplat::DialogHandler {
                Inner* real;
                vrnplat::WindowDialogs* windows;
                pid_t* seen;
                bool onCommand(vrnplat::Dialog& d, int id, DialogEvent e) override {
                    *seen = windows->frontProcess();
                    return real->onCommand(d, id, e);
                }
            } spy;
            spy.real = &inner;
            spy.windows = windows;
            spy.seen = &innerProcess;
            // Blocks inside the outer dialog's callback until the inner one closes. That is why
            // `spy` can be a local and the outer dialog carries on only afterwards.
            innerResult = vrnplat::runDialog(*innerTemplate, spy);
            return true;
        }
    };
    vrnplat::WindowDialogs windows(vrndialogPath());
    windows.drive(act(UserAction::Press, 319))
        .drive(act(UserAction::Check, 324))
        .drive(act(UserAction::Press, kDialogOk))
        .drive(act(UserAction::Press, kDialogCancel));
    vrnplat::ScopedDialogBackend scope(windows);
    Outer handler;
    handler.innerTemplate = &inner;
    handler.windows = &windows;
    int result = 0;
    // The backend was set on the main thread but must be found on this one too.
    std::thread worker([&] { result = vrnplat::runDialog(outer, handler); });
    // Joining first makes it sound to read `result` and the handler's fields below.
    worker.join();
    EXPECT_EQ(result, kDialogCancel);
    EXPECT_EQ(handler.innerResult, kDialogOk);
    EXPECT_TRUE(handler.inner.quoted);
    EXPECT_GT(handler.outerProcess, 0);
    EXPECT_GT(handler.innerProcess, 0);
    EXPECT_NE(handler.outerProcess, handler.innerProcess); // a program per window
}

// A stand-in vrndialog that says Ready, sends `after` (octal escapes for
// printf) and reads until the host hangs up.
std::string fakeProgram(const TempFolder& folder, const std::string& after) {
    std::string path = folder.file("fake-vrndialog");
    // The doubled backslashes leave the octal escapes for the shell's printf, so the script itself
    // holds no NUL bytes. Descriptor 3 is the connection to the host. The closing cat keeps it
    // open, so the host meets the bad message and not a hang-up.
    TempFolder::write(path, "#!/bin/sh\nprintf '\\000\\000\\000\\005\\100\\000\\000\\000\\001" +
                                after + "' >&3\nexec cat <&3 >/dev/null\n");
    ::chmod(path.c_str(), 0700);
    return path;
}

TEST_F(WindowDialogsTest, TheHostRefusesMalformedMessagesAndCancels) {
    TempFolder folder;
    for (const char* after : {
             "\\000\\000\\000\\000",                // an empty frame
             "\\377\\377\\377\\377",                // a frame longer than any allowed
             "\\000\\000\\000\\003\\102\\000\\000", // an action cut short
             "\\000\\000\\000\\001\\077",           // an unknown message
         }) {
        // A new backend for each round; the script has just been rewritten under the same name
        // with the next message.
        vrnplat::WindowDialogs windows(fakeProgram(folder, after));
        vrnplat::ScopedDialogBackend scope(windows);
        LogonHandler handler;
        testing::internal::CaptureStderr();
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(vrnplat::runDialog(logonTemplate, handler), kDialogCancel) << after;
        std::string said = testing::internal::GetCapturedStderr();
        // The fake program waits for the host to hang up, so a quick end means that the host
        // itself gave up on the message.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << after;
        EXPECT_NE(said.find("malformed"), std::string::npos) << after << ": " << said;
    }
}

TEST_F(WindowDialogsTest, AStateTooLargeToSendEndsTheDialogCancelled) {
    // Replaces the logon set-up without calling it, so the oversized list is the only thing added.
    struct Huge : LogonHandler {
        void onInit(vrnplat::Dialog& d) override {
            // 17 items of 1,048,576 bytes make 17,825,792 bytes of text in one state.
            for (int i = 0; i < 17; ++i)
                d.addItem(300, std::string(1u << 20, 'x'));
        }
    } handler;
    vrnplat::WindowDialogs windows(vrndialogPath());
    vrnplat::ScopedDialogBackend scope(windows);
    testing::internal::CaptureStderr();
    EXPECT_EQ(vrnplat::runDialog(logonTemplate, handler), kDialogCancel);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("too large"), std::string::npos);
}

// vrndialog itself, spoken to directly over its socket.
struct DirectProgram {
    // Both stay -1 if no socket pair can be made, and the test checks fd before using it.
    pid_t pid = -1;
    int fd = -1;
    DirectProgram() {
        int fds[2];
        // Both ends are marked to close on exec; the program talks through the duplicate on
        // descriptor 3.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            return;
        pid = ::fork();
        if (pid == 0) {
            ::dup2(fds[1], 3);
            std::string program = vrndialogPath();
            const char* argv[] = {program.c_str(), "--fd", "3", nullptr};
            ::execve(program.c_str(), const_cast<char**>(argv), environ);
            ::_exit(127);
        }
        ::close(fds[1]);
        // The child's end has been closed on this side, so the program's exit shows up here as the
        // end of the stream.
        fd = fds[0];
    }
    // The exit status, or -1 when it did not exit on its own in time.
    int exitStatus() {
        // 3000 rounds of 10 ms, so about 30 seconds plus the time the calls take.
        for (int i = 0; i < 3000; ++i) {
            int status = 0;
            // With WNOHANG the result is 0 while the program still runs. A death by signal counts
            // as -1, not as an exit.
            if (::waitpid(pid, &status, WNOHANG) == pid)
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            ::usleep(10000);
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        // The killed program has been waited for as well, so no zombie is left.
        return -1;
    }
    ~DirectProgram() {
        if (fd >= 0)
            ::close(fd);
    }
};

TEST_F(WindowDialogsTest, VrndialogRefusesMalformedMessagesAndExits) {
    namespace wire = vrnplat::wire;
    struct Case {
        const char* what;
        std::string frame;
    };
    // Well formed in itself; it is wrong only because no Open message came before it.
    wire::Writer stateFirst(wire::Type::State);
    stateFirst.u32(0).u32(0).u32(1).i32(0).boolean(true).u32(0);
    // Announces 5000 controls and then ends, so the count must be checked against the bytes that
    // are left.
    wire::Writer hugeCount(wire::Type::Open);
    hugeCount.str("x").boolean(false).u32(1).str("x").i32(1).u32(5000);
    // Announces one control and supplies it, but with 42 as its kind.
    wire::Writer badKind(wire::Type::Open);
    badKind.str("x").boolean(false).u32(1).str("x").i32(1).u32(1).i32(1).u8(42).str("c");
    // The second byte is one more than the message has use for.
    wire::Writer trailing(wire::Type::Beep);
    trailing.u8(0).u8(0);
    const Case cases[] = {
        {"a state before any dialog", stateFirst.finish()},
        {"more controls than the message holds", hugeCount.finish()},
        {"an unknown control kind", badKind.finish()},
        {"bytes left over", trailing.finish()},
        {"a length beyond the limit", std::string("\x7f\xff\xff\xff", 4)},
    };
    for (const Case& c : cases) {
        // Each case needs its own program, because a refused message makes it exit.
        DirectProgram program;
        ASSERT_GE(program.fd, 0);
        std::string body;
        // The program speaks first, so its Ready has to be taken off the socket before the bad
        // frame is sent.
        ASSERT_EQ(wire::receiveFrame(program.fd, body, 30000), wire::Received::Frame) << c.what;
        EXPECT_EQ(wire::Reader(body).type(), wire::Type::Ready);
        ASSERT_TRUE(wire::sendFrame(program.fd, c.frame));
        // Status 3 is the program's own refusal. A failed exec would give 127, and a crash or a
        // timeout -1, so neither can pass for it.
        EXPECT_EQ(program.exitStatus(), 3) << c.what;
    }
}

TEST_F(WindowDialogsTest, TheDefaultBackendShowsWindowsOnlyWhereADisplayOpens) {
    // Null selects the default backend, the one this test is about.
    vrnplat::setDialogBackend(nullptr);
    EXPECT_TRUE(vrnplat::dialogsAvailable()); // vrndialog found beside the library
    // Copied so that DISPLAY can be put back at the end for the tests that share this server.
    std::string real = xvfb->display();
    ::setenv("DISPLAY", ":65000", 1);
    // The variable is set but names no running server, so a check for its presence alone would not
    // be enough.
    EXPECT_FALSE(vrnplat::dialogsAvailable());
    ::unsetenv("DISPLAY");
    EXPECT_FALSE(vrnplat::dialogsAvailable());
    ::setenv("DISPLAY", real.c_str(), 1);
}

} // namespace
