// The driver's own dialogs as real windows: vrndialog, on an X server of the
// test's own, shows the setup pages, the translator chooser, the About
// dialog and the logon dialog; the test types into their widgets through the
// pipe as a user would, checks what the driver made of it, and checks a
// screenshot of each window for the window. With KES_SCREENSHOTS=FOLDER the
// screenshots are also kept there as PNG files (docs/images holds them).
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "driver/tests/loadeddriver.h"
#include "driver/tests/odbcplace.h"
#include "platform/win/scripteddialogs.h"
#include "platform/win/tests/xvfb.h"
#include "platform/win/tests/xwdimage.h"
#include "platform/win/windowdialogs.h"
#include "server/tests/serverfixture.h"

using namespace kes::odbctest;
using vrnplat::UserAction;

namespace {

// A made-up but non-null parent handle. ODBC set-up and logon calls show their dialogs only when
// given a parent window, so a null here would leave the scripts with nothing to drive.
SQLHWND const kWindow = reinterpret_cast<SQLHWND>(1);

// Actions that address no control, such as Close and SheetOk, keep id 0. For ShowPage the id
// carries the page index instead of a control.
UserAction act(UserAction::Kind kind, int id = 0, std::string text = {}) {
    UserAction a{kind};
    a.id = id;
    a.text = std::move(text);
    return a;
}

// One screenshot with what was known about its window at that moment. The geometry was recorded at
// the window's first action, so checkShots can compare the picture with where the window was put.
struct Shot {
    std::string name;
    std::string caption;          // of the dialog in front
    vrnplat::WindowGeometry shown; // where that window is
    bool alone = false;           // the only window on the screen
    std::unique_ptr<XwdImage> image;
};

// The window backend, with a screenshot taken whenever the window in front
// reports the action a test waits for: by then the window is on the screen
// and the action done to it.
class Photographed final : public vrnplat::DialogBackend {
  public:
    // Holds a reference to the window backend, which must therefore outlive this object; the
    // folder receives the .xwd files.
    Photographed(vrnplat::WindowDialogs& w, std::string folder) : windows(w), place(std::move(folder)) {}

    // After the next action of this kind on this control, a screenshot named so.
    void snapAfter(UserAction::Kind kind, int id, std::string name) { wanted.push_back({kind, id, std::move(name)}); }
    // Filled in the order of the snapAfter calls, so a test can index it by that order.
    std::vector<Shot> shots;
    // Not zero after the dialogs are done when a requested action never came, or came out of its
    // turn.
    size_t waiting() const { return wanted.size(); }

    bool canShowDialogs() const override { return windows.canShowDialogs(); }
    // Counts sessions that are up at the same time: a dialog opened over the set-up sheet makes it
    // 2, and a shot taken then is not marked alone.
    void opened(const vrnplat::DialogSession& session) override {
        ++open;
        windows.opened(session);
    }
    // The inner backend delivers the action first, and the screenshot is taken before the action
    // is returned. The picture thus shows the control already changed, but not yet what the driver
    // does in answer.
    std::optional<UserAction> nextAction(const vrnplat::DialogSession& session) override {
        std::optional<UserAction> action = windows.nextAction(session);
        // A window is shown before it reports its first action; the windows
        // it opens later are shown after it.
        if (action && !where.count(&session))
            where[&session] = windows.lastShown();
        // Only the front request is compared, so requests must be queued in the order their
        // actions occur. One that never matches holds back those behind it, and waiting() then
        // reports them.
        if (action && !wanted.empty() && wanted.front().kind == action->kind && wanted.front().id == action->id) {
            // The image starts null because its file path is built from the name stored here.
            Shot shot{wanted.front().name, session.caption, where[&session], open == 1, nullptr};
            shot.image = std::make_unique<XwdImage>(place + "/" + shot.name + ".xwd", XwdImage::Settle::Settled);
            wanted.pop_front();
            shots.push_back(std::move(shot));
        }
        return action;
    }
    void refused(const vrnplat::DialogSession& s, const UserAction& a, const std::string& why) override {
        windows.refused(s, a, why);
    }
    // Sessions are known by address, so the entry must go: a later dialog at the same address
    // would otherwise inherit this one's geometry.
    void closed(const vrnplat::DialogSession& session, int result) override {
        --open;
        where.erase(&session);
        windows.closed(session, result);
    }
    // The text is recorded before the box is shown, so a test can check what the user was told
    // after the script has dismissed it.
    int messageBox(const std::string& text, const std::string& caption, vrnplat::MessageIcon icon,
                   vrnplat::MessageButtons buttons) override {
        messages.push_back(text);
        return windows.messageBox(text, caption, icon, buttons);
    }
    void beep(vrnplat::MessageIcon icon) override { windows.beep(icon); }
    void setWaitCursor(bool on) override { windows.setWaitCursor(on); }
    void showHelp(const std::string& file, int context) override { windows.showHelp(file, context); }

    std::vector<std::string> messages;

  private:
    struct Wanted {
        UserAction::Kind kind;
        int id;
        std::string name;
    };
    vrnplat::WindowDialogs& windows;
    std::string place;
    std::deque<Wanted> wanted;
    std::map<const vrnplat::DialogSession*, vrnplat::WindowGeometry> where; // of the sessions up
    int open = 0;
};

// The X server, kestriond and the loaded driver are shared by the whole suite, while each test
// gets its own environment and connection handles. Calls go to the entry points of the library
// loaded here.
class DriverWindows : public ::testing::Test {
  protected:
    static Xvfb* xvfb;
    static kes::test::KestriondProcess* server;
    static LoadedDriver driver;
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;

    static void SetUpTestSuite() {
        // vrndialog's toolkit settings: a cursor that does not blink, so
        // that a window at rest looks the same in every screenshot.
        std::string settings = kes::test::testPlace().root + "/config";
        std::filesystem::create_directories(settings + "/gtk-3.0");
        std::ofstream(settings + "/gtk-3.0/settings.ini") << "[Settings]\ngtk-cursor-blink=false\n";
        ::setenv("XDG_CONFIG_HOME", settings.c_str(), 1);
        xvfb = new Xvfb();
        sample = std::string(std::getenv("KES_BUILD_DIR")) + "/lib/libkes_sampletranslator.so";
        odbcPlace().writeDriverAndTranslators({{"Swap Case", sample}});
        odbcPlace().writeSystemIni("");
        server = new kes::test::KestriondProcess;
        ASSERT_TRUE(server->start(kes::test::testPlace().data));
        driver.load();
    }
    static void TearDownTestSuite() {
        delete server;
        delete xvfb;
        // Null when set-up stopped at a failed server start, before driver.load() was reached.
        if (driver.library)
            dlclose(driver.library);
    }
    void SetUp() override {
        // The X server was started once for the suite, so its failure is reported here, in each
        // test that needs it.
        ASSERT_TRUE(xvfb->failure().empty()) << xvfb->failure();
        ASSERT_EQ(::access(program().c_str(), X_OK), 0) << program() << " is not built";
        ASSERT_EQ(driver.allocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
        // ODBC wants the version declared before a connection handle is allocated on the
        // environment. The value is an integer passed in the pointer argument itself, not an
        // address.
        driver.setEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(intptr_t{SQL_OV_ODBC3}), 0);
        ASSERT_EQ(driver.allocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    }
    // The order follows ODBC: a connection must be closed before its handle is freed, and freed
    // before its environment. The set-up test never connects, so the result of the disconnect is
    // ignored.
    void TearDown() override {
        driver.disconnect(dbc);
        driver.freeHandle(SQL_HANDLE_DBC, dbc);
        driver.freeHandle(SQL_HANDLE_ENV, env);
    }
    static std::string program() { return std::string(std::getenv("KES_BUILD_DIR")) + "/bin/vrndialog"; }
    static std::string shotFolder() { return kes::test::testPlace().root; }

    // Each screenshot shows its window whole where vrndialog says it is,
    // and, when it is the only window, nothing else; kept as PNG when asked.
    static void checkShots(const Photographed& camera, size_t expected) {
        EXPECT_EQ(camera.waiting(), 0u) << "a screenshot was not taken";
        ASSERT_EQ(camera.shots.size(), expected);
        const char* keep = std::getenv("KES_SCREENSHOTS");
        for (const Shot& shot : camera.shots) {
            SCOPED_TRACE(shot.name + " (" + shot.caption + ")");
            ASSERT_TRUE(shot.image->failure().empty()) << shot.image->failure();
            // Lower bounds that reject an empty or collapsed geometry, for which the comparisons
            // below would mean little.
            EXPECT_GT(shot.shown.width, 150);
            EXPECT_GT(shot.shown.height, 80);
            Rect window{shot.shown.x, shot.shown.y, shot.shown.width, shot.shown.height};
            // Up to 2% of the window may look undrawn: for 400 by 300 pixels, fewer than 2400 of
            // 120000.
            EXPECT_GT(shot.image->drawnShare(window), 0.98);
            // The drawn area covers whatever is on the screen, so it matches one window only when
            // no other is up. Each edge may be off by 2 pixels; with both off outwards the size
            // differs by 4, hence the wider tolerance there.
            if (shot.alone) {
                Rect drawn = shot.image->drawnArea();
                EXPECT_NEAR(drawn.x, window.x, 2);
                EXPECT_NEAR(drawn.y, window.y, 2);
                EXPECT_NEAR(drawn.width, window.width, 4);
                EXPECT_NEAR(drawn.height, window.height, 4);
            }
            if (keep) {
                EXPECT_TRUE(shot.image->writePng(std::string(keep) + "/" + shot.name + ".png", window));
            }
        }
    }
    // Path of the sample translator, kept because the set-up test expects to find it in the saved
    // TranslationDLL entry.
    static std::string sample;
};

Xvfb* DriverWindows::xvfb = nullptr;
kes::test::KestriondProcess* DriverWindows::server = nullptr;
LoadedDriver DriverWindows::driver;
std::string DriverWindows::sample;

// Page indices, passed as the id of a ShowPage action.
enum Page { GENERAL = 0, ADVANCED = 1, CONNECTION = 2, PERFORMANCE = 3 };

TEST_F(DriverWindows, TheSetupPagesTheTranslatorChooserAndAboutAreUsedInRealWindows) {
    // No scripted action touches WorkArounds, so finding 260 again in the saved file shows that a
    // save keeps settings the user left alone.
    odbcPlace().writeUserIni("[winsetup]\nDriver=Kestrion\nServerName=KESTRION\nWorkArounds=260\n");
    vrnplat::WindowDialogs windows(program());
    Photographed camera(windows, shotFolder());
    // The whole script is queued before configDsn, which returns only when the sheet is finished.
    // Its order is the order of use: the actions after pressing 318 go to the translator chooser
    // until its OK, and the next ones to the sheet again.
    windows.drive(act(UserAction::Fill, 402, "Sales figures"))
        .drive(act(UserAction::Fill, 304, "tempdb"))
        .drive(act(UserAction::ShowPage, ADVANCED))
        .drive(act(UserAction::Check, 324))
        .drive(act(UserAction::Press, 318)) // Translate...
        .drive(act(UserAction::Choose, 700, "Swap Case"))
        .drive(act(UserAction::Fill, 702, "3"))
        .drive(act(UserAction::Press, vrnplat::kDialogOk))
        .drive(act(UserAction::ShowPage, CONNECTION))
        .drive(act(UserAction::Fill, 305, "KESTRION,SMALL"))
        .drive(act(UserAction::ShowPage, PERFORMANCE))
        .drive(act(UserAction::Choose, 316, "1 - Direct"))
        .drive(act(UserAction::ShowPage, GENERAL))
        .drive(act(UserAction::Press, 600)) // About...
        .drive(act(UserAction::Close))
        .drive(act(UserAction::SheetOk));
    // Requests follow the script's order, and each names the last change made on its page, so the
    // picture includes the earlier ones: 402 is already filled when 304 is.
    camera.snapAfter(UserAction::Fill, 304, "setup-general");
    camera.snapAfter(UserAction::Check, 324, "setup-advanced");
    camera.snapAfter(UserAction::Fill, 702, "setup-translator");
    camera.snapAfter(UserAction::Fill, 305, "setup-connection");
    camera.snapAfter(UserAction::Choose, 316, "setup-performance");
    // Id 0 matches the Close action, which names no control. The shot is taken before the driver
    // receives the Close.
    camera.snapAfter(UserAction::Close, 0, "setup-about");
    vrnplat::ScopedDialogBackend scope(camera);
    // The attribute list must end in two null characters: the written one and the literal's own.
    ASSERT_EQ(driver.configDsn(kWindow, 2, "Kestrion", "DSN=winsetup\0"), 1);
    std::string saved = odbcPlace().userIniText();
    // All but WorkArounds come from the script; choosing "1 - Direct", for example, is saved as
    // SelectMethod=1.
    for (const std::string& line :
         {std::string("Description=Sales figures\n"), std::string("Database=tempdb\n"),
          std::string("EnableQuotedIdentifiers=1\n"), std::string("Servers=KESTRION,SMALL\n"),
          std::string("SelectMethod=1\n"), "TranslationDLL=" + sample + "\n", std::string("TranslationOption=3\n"),
          std::string("WorkArounds=260\n")})
        EXPECT_NE(saved.find(line), std::string::npos) << line << " in\n" << saved;
    checkShots(camera, 6);
    EXPECT_EQ(camera.shots[2].caption, "Select Translator");
    EXPECT_EQ(camera.shots[5].caption, "About Varnel Driver");
}

// The first OK sends a wrong password, the second dismisses the refusal, and the third logs on.
// Only the password is typed again, so the dialog must have kept the server, user and database
// through the refusal.
TEST_F(DriverWindows, TheLogonDialogShowsARefusalAndLogsOnWithWhatIsTyped) {
    enum { SERVER = 300, USER = 301, PASSWORD = 302, DATABASE = 304 };
    odbcPlace().writeUserIni("[winlogon]\nDriver=Kestrion\nServers=KESTRION,SMALL\nDatabases=master,tempdb\n");
    vrnplat::WindowDialogs windows(program());
    Photographed camera(windows, shotFolder());
    windows.drive(act(UserAction::Choose, SERVER, "KESTRION"))
        .drive(act(UserAction::Fill, USER, "sa"))
        .drive(act(UserAction::Fill, PASSWORD, "wrong"))
        .drive(act(UserAction::Choose, DATABASE, "tempdb"))
        .drive(act(UserAction::Press, vrnplat::kDialogOk))
        .drive(act(UserAction::Press, vrnplat::kDialogOk)) // the message box's
        .drive(act(UserAction::Fill, PASSWORD, kes::test::kAdminPassword))
        .drive(act(UserAction::Press, vrnplat::kDialogOk));
    // At this point all four fields are filled, with the wrong password still in place.
    camera.snapAfter(UserAction::Choose, DATABASE, "logon");
    vrnplat::ScopedDialogBackend scope(camera);
    SQLCHAR out[1024] = {};
    SQLSMALLINT n = 0;
    // SQL_DRIVER_PROMPT asks for the dialog whatever the connection string already supplies.
    ASSERT_EQ(driver.driverConnect(dbc, kWindow, (SQLCHAR*)"DSN=winlogon", SQL_NTS, out, sizeof out, &n,
                                   SQL_DRIVER_PROMPT),
              SQL_SUCCESS)
        << texts(diagnostics(driver.getDiagRec, SQL_HANDLE_DBC, dbc));
    char catalog[64] = {};
    driver.getConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, catalog, sizeof catalog, nullptr);
    EXPECT_STREQ(catalog, "tempdb");
    // Exactly one message: the refusal, and none for the logon that succeeds.
    ASSERT_EQ(camera.messages.size(), 1u);
    EXPECT_NE(camera.messages[0].find("Login failed"), std::string::npos) << camera.messages[0];
    std::string saved = odbcPlace().userIniText();
    EXPECT_NE(saved.find("LogonID=sa\n"), std::string::npos) << saved;
    // The user name is remembered in the data source, but the password must not appear in the
    // file.
    EXPECT_EQ(saved.find(kes::test::kAdminPassword), std::string::npos) << saved;
    checkShots(camera, 1);
    EXPECT_EQ(camera.shots[0].caption, "Logon to Varnel");
}

} // namespace
