/*
 * Drives dialogs, property sheets and message boxes without a screen. A test queues user actions
 * in a scripted backend, installs it and runs a dialog; the backend feeds the actions to the
 * handler and records snapshots, messages and refusals, which the test then checks. The whole
 * script must be queued before the run call, since that call returns when the dialog has ended.
 * The last test covers running with no display at all.
 */
#include "platform/win/dialoghost.h"
#include "platform/win/scripteddialogs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using vrnplat::ControlKind;
using vrnplat::DialogEvent;
using vrnplat::kDialogCancel;
using vrnplat::kDialogOk;

// The tests address controls by these numbers. The label 303 and the combo box 304 have different
// roles: one takes no text by its kind, the other because the handler disables it.
const vrnplat::DialogTemplate logonTemplate{
    1,
    "Logon",
    {
        {300, ControlKind::ComboBox, "Server Name"},
        {301, ControlKind::Edit, "Login ID"},
        {302, ControlKind::Password, "Password"},
        {303, ControlKind::Label, "Database:"},
        {304, ControlKind::ComboBox, "Database"},
        {1, ControlKind::Button, "OK"},
        {2, ControlKind::Button, "Cancel"},
        {319, ControlKind::Button, "Advanced..."},
    }};

const vrnplat::DialogTemplate optionsTemplate{
    3, "Options", {{324, ControlKind::CheckBox, "Quoted"}, {2, ControlKind::Button, "Cancel"}}};

// A logon dialog in the way the driver's is written: values in on opening,
// a check on OK that keeps the dialog open with an error box.
class LogonHandler : public vrnplat::DialogHandler {
public:
    void onInit(vrnplat::Dialog& d) override {
        d.limitText(300, 128);
        d.limitText(301, 30);
        d.limitText(302, 30);
        for (const char* server : {"alpha", "beta"})
            d.addItem(300, server);
        // The choice matches the start of an item without regard to case: "BE" picks "beta", as
        // the opening snapshot confirms.
        d.selectItem(300, "BE");
        d.setText(301, "");
        d.enable(304, false);
        // The login has just been set empty, so the focus goes to 301; with a login filled in it
        // would go to the password.
        d.setFocus(d.getText(301).empty() ? 301 : 302);
    }
    // Returns true for an event it has dealt with. False leaves the event to the default handling,
    // which is how Cancel closes this dialog.
    bool onCommand(vrnplat::Dialog& d, int id, DialogEvent event) override {
        if (id == 319 && event == DialogEvent::Clicked) {
            // The base handler adds no behaviour of its own, so the nested dialog relies on
            // default handling and ends by its Cancel button. The outer command does not return
            // until then.
            vrnplat::DialogHandler options;
            nestedResult = vrnplat::runDialog(optionsTemplate, options);
            return true;
        }
        if (id != kDialogOk)
            return false;
        // Lasts until the handler returns, on the failing path as well, so each press of OK shows
        // the wait cursor once.
        vrnplat::WaitCursor wait;
        if (d.getText(302) != "good") {
            vrnplat::messageBox("Login failed.", "Warning", vrnplat::MessageIcon::Warning);
            // Returning without a call to end keeps the dialog open for another try.
            return true;
        }
        // The texts are copied into the handler because the test reads them after the dialog has
        // closed.
        server = d.getText(300);
        login = d.getText(301);
        d.end(kDialogOk);
        return true;
    }
    std::string server, login;
    int nestedResult = 0;
};

TEST(DialogTest, ScriptedLogonIsFilledAndConfirmed) {
    vrnplat::ScriptedDialogs user;
    // The 40 characters exceed the limit of 30 set on opening. The first OK meets the wrong
    // password, and the second goes through in the same dialog.
    user.fill(301, std::string(40, 'u'))
        .fill(302, "bad")
        .press(kDialogOk)
        .choose(300, "alpha")
        .fill(302, "good")
        .press(kDialogOk);
    // Declared after the script, so it is destroyed first and the script outlives its use as
    // backend.
    vrnplat::ScopedDialogBackend scope(user);
    LogonHandler handler;
    EXPECT_EQ(vrnplat::runDialog(logonTemplate, handler), kDialogOk);

    EXPECT_EQ(handler.server, "alpha");
    EXPECT_EQ(handler.login, std::string(30, 'u')); // cut to the limit as typed
    // One entry for two presses of OK shows that the failed login did not open the dialog again.
    ASSERT_EQ(user.shown().size(), 1u);
    const vrnplat::ShownDialog& shown = user.shown()[0];
    EXPECT_EQ(shown.result, kDialogOk);
    const vrnplat::DialogSnapshot& opening = shown.opened.at(0);
    EXPECT_EQ(opening.templateNumber, 1);
    EXPECT_EQ(opening.focus, 301);
    EXPECT_EQ(opening.at(300).text, "beta");
    EXPECT_EQ(opening.at(300).items, (std::vector<std::string>{"alpha", "beta"}));
    EXPECT_EQ(opening.at(303).text, "Database:");
    EXPECT_FALSE(opening.at(304).enabled);
    EXPECT_EQ(shown.closed.at(0).at(302).text, "good");

    ASSERT_EQ(user.messages().size(), 1u);
    EXPECT_EQ(user.messages()[0].text, "Login failed.");
    EXPECT_EQ(user.messages()[0].icon, vrnplat::MessageIcon::Warning);
    // One show for each press of OK; the cursor must be off again at the end.
    EXPECT_EQ(user.waitCursorShows(), 2);
    EXPECT_FALSE(user.waitCursorOn());
    EXPECT_TRUE(user.refusals().empty());
    // The last queued action ended the dialog, so the script was not asked for more than it held.
    EXPECT_FALSE(user.exhausted());
}

TEST(DialogTest, ActionsAUserCouldNotTakeAreRefusedAndReported) {
    vrnplat::ScriptedDialogs user;
    // A refused action is noted and the script goes on to the next one, so a single run collects
    // all five reasons and still reaches Cancel.
    user.fill(304, "db")     // disabled
        .fill(303, "x")      // a label
        .choose(300, "gamma") // not in the list
        .press(999)          // no such control
        .check(301)          // not a box
        .press(kDialogCancel);
    vrnplat::ScopedDialogBackend scope(user);
    LogonHandler handler;
    EXPECT_EQ(vrnplat::runDialog(logonTemplate, handler), kDialogCancel);
    EXPECT_EQ(user.refusals(),
              (std::vector<std::string>{"fill 304: control 304 is disabled",
                                        "fill 303: control 303 takes no text",
                                        "choose 300: combo box 300 has no item 'gamma'",
                                        "press 999: no control 999",
                                        "check 301: control 301 is not a box"}));
    // Refused actions must leave no trace: the disabled box is still empty and the server is still
    // the one picked on opening.
    const vrnplat::DialogSnapshot& closing = user.shown()[0].closed.at(0);
    EXPECT_EQ(closing.at(304).text, "");
    EXPECT_EQ(closing.at(300).text, "beta");
}

TEST(DialogTest, NestedDialogTakesTheNextActionsAndAnExhaustedScriptCancels) {
    vrnplat::ScriptedDialogs user;
    // The press of 319 opens the options dialog inside the outer handler's command, so the check
    // and the Cancel go to the nested dialog. Nothing is left for the outer one, which is then
    // cancelled by the empty script.
    user.press(319).check(324).press(kDialogCancel);
    vrnplat::ScopedDialogBackend scope(user);
    LogonHandler handler;
    EXPECT_EQ(vrnplat::runDialog(logonTemplate, handler), kDialogCancel);
    EXPECT_EQ(handler.nestedResult, kDialogCancel);
    EXPECT_TRUE(user.exhausted());
    // Dialogs are listed in the order they opened, so the outer one comes first although it closed
    // last.
    ASSERT_EQ(user.shown().size(), 2u);
    EXPECT_EQ(user.shown()[0].opened[0].templateNumber, 1);
    EXPECT_EQ(user.shown()[1].opened[0].templateNumber, 3);
    EXPECT_TRUE(user.shown()[1].closed[0].at(324).checked);
    EXPECT_EQ(user.shown()[0].result, kDialogCancel);
}

const vrnplat::DialogTemplate generalPage{
    2, "General", {{401, ControlKind::Edit, "Data Source Name"}, {9, ControlKind::Button, "Help"}}};
const vrnplat::DialogTemplate advancedPage{3, "Advanced", {{324, ControlKind::CheckBox, "Quoted"}}};

// A page handler that counts its calls and keeps the value seen at the last apply. The key control
// is the one it fills on opening and reads on applying, either a text field or a check box.
class PageHandler : public vrnplat::DialogHandler {
public:
    explicit PageHandler(int keyControl) : key(keyControl) {}
    void onInit(vrnplat::Dialog& d) override {
        ++inits;
        d.setText(key, "dsn");
    }
    bool onCommand(vrnplat::Dialog& d, int id, DialogEvent event) override {
        // The sheet's OK follows the name field: emptying it disables OK and typing a name enables
        // it again.
        if (id == 401 && event == DialogEvent::TextChanged)
            d.enableSheetOk(!d.getText(401).empty());
        return id == 401;
    }
    void onLeave(vrnplat::Dialog&) override { ++leaves; }
    bool onApply(vrnplat::Dialog& d) override {
        ++applies;
        // A check box is saved as "1" or "0", other controls by their text.
        saved = d.control(key)->kind == ControlKind::CheckBox ? (d.isChecked(key) ? "1" : "0")
                                                                : d.getText(key);
        // Refuses as many times as the counter was set to: from 1 the first call compares 1 and
        // refuses, the next compares 0 and accepts.
        return refuseApply-- <= 0;
    }
    int key;
    int inits = 0, leaves = 0, applies = 0, refuseApply = 0;
    std::string saved;
};

TEST(DialogTest, PropertySheetInitialisesPagesWhenShownAndAppliesThemOnOk) {
    PageHandler general(401), advanced(324);
    // Makes the first apply fail, so the script needs one more press of OK than a willing page
    // would.
    general.refuseApply = 1;
    vrnplat::ScriptedDialogs user;
    user.fill(401, "")
        .pressSheetOk()  // refused: the name is empty
        .fill(401, "mine")
        .showPage(1)
        .check(324)
        .pressSheetOk()  // the general page refuses once and comes to the front
        .pressSheetOk();
    vrnplat::ScopedDialogBackend scope(user);
    int result = vrnplat::runPropertySheet(
        "Setup", {{&generalPage, "General", &general}, {&advancedPage, "Advanced", &advanced}});
    EXPECT_EQ(result, kDialogOk);
    // The page's own refusal to apply is not a refused user action, so the list holds just the
    // press made while OK was disabled.
    EXPECT_EQ(user.refusals(), (std::vector<std::string>{"sheet OK: the sheet's OK is disabled"}));
    // Coming back to the front after the refusal does not initialise the page a second time.
    EXPECT_EQ(general.inits, 1);
    EXPECT_EQ(advanced.inits, 1);
    EXPECT_EQ(general.saved, "mine");
    EXPECT_EQ(advanced.saved, "1");
    EXPECT_EQ(general.applies, 2);
    // The general page is applied first, and its refusal ends that round before the advanced page
    // is reached; hence 2 applies against 1.
    EXPECT_EQ(advanced.applies, 1);
    // The page was in front twice, at the start and after its refusal, and was left each time.
    EXPECT_EQ(general.leaves, 2);
    const vrnplat::ShownDialog& shown = user.shown().at(0);
    EXPECT_TRUE(shown.isSheet);
    EXPECT_EQ(shown.opened.at(0).at(401).text, "dsn");
    // The snapshot is taken when the page is first shown, before the script checks the box.
    EXPECT_EQ(shown.opened.at(1).at(324).checked, false);

    // A page that is never shown is neither initialised nor applied.
    PageHandler general2(401), advanced2(324);
    vrnplat::ScriptedDialogs user2;
    user2.pressSheetOk();
    vrnplat::setDialogBackend(&user2);
    EXPECT_EQ(vrnplat::runPropertySheet(
                  "Setup", {{&generalPage, "General", &general2}, {&advancedPage, "Advanced", &advanced2}}),
              kDialogOk);
    EXPECT_EQ(advanced2.inits + advanced2.applies, 0);
    EXPECT_EQ(general2.applies, 1);
}

// A main window run as a dialog: a list whose double-click acts, a menu
// command, a help button, and an exit button that ends it.
TEST(DialogTest, ListDoubleClickMenuCommandAndHelp) {
    const vrnplat::DialogTemplate window{
        100,
        "NETPING Utility",
        {{101, ControlKind::ComboBox, ""},
         {102, ControlKind::Button, "&Ping"},
         {103, ControlKind::Button, "&Exit"},
         {9, ControlKind::Button, "Help"},
         {1001, ControlKind::MenuItem, "About"}}};
    // Keeps the text of the list at each ping, so the test can tell which entry was acted on and
    // how often.
    struct Handler : vrnplat::DialogHandler {
        void onInit(vrnplat::Dialog& d) override {
            d.addItem(101, "alpha");
            d.addItem(101, "beta");
        }
        bool onCommand(vrnplat::Dialog& d, int id, DialogEvent event) override {
            // A single click or a change of selection in the list also arrives as a command for
            // 101, so the event has to be checked; for the button the number is enough.
            if ((id == 101 && event == DialogEvent::DoubleClicked) || id == 102)
                pinged.push_back(d.getText(101));
            else if (id == 1001) {
                vrnplat::beep(vrnplat::MessageIcon::Information);
                vrnplat::messageBox("version", "Netping", vrnplat::MessageIcon::Information);
            } else if (id == 9)
                vrnplat::showHelp("netping.hlp", 12);
            else if (id == 103)
                d.end(103);
            return true;
        }
        std::vector<std::string> pinged;
    } handler;
    vrnplat::ScriptedDialogs user;
    // The first double-click comes before anything is chosen and is refused. After "beta" is
    // chosen, the second double-click and the Ping button each add one ping.
    user.doubleClick(101).choose(101, "beta").doubleClick(101).press(102).press(1001).press(9).press(103);
    vrnplat::ScopedDialogBackend scope(user);
    EXPECT_EQ(vrnplat::runDialog(window, handler), 103);
    EXPECT_EQ(handler.pinged, (std::vector<std::string>{"beta", "beta"}));
    EXPECT_EQ(user.refusals(), (std::vector<std::string>{"double-click 101: control 101 has no chosen item"}));
    EXPECT_EQ(user.beeps(), 1);
    ASSERT_EQ(user.messages().size(), 1u);
    EXPECT_EQ(user.messages()[0].caption, "Netping");
    EXPECT_EQ(user.helpShown(), (std::vector<std::pair<std::string, int>>{{"netping.hlp", 12}}));
}

TEST(DialogTest, CheckingARadioButtonClearsTheOthersOfItsRun) {
    // A run is a stretch of neighbouring radio buttons in template order, so the label in the
    // middle makes two groups: 501 with 502, and 504 with 505.
    const vrnplat::DialogTemplate choices{
        5,
        "Choices",
        {{501, ControlKind::RadioButton, "A"},
         {502, ControlKind::RadioButton, "B"},
         {503, ControlKind::Label, "--"},
         {504, ControlKind::RadioButton, "C"},
         {505, ControlKind::RadioButton, "D"},
         {2, ControlKind::Button, "Cancel"}}};
    struct Handler : vrnplat::DialogHandler {
        void onInit(vrnplat::Dialog& d) override {
            // Each run starts with its first button set, so the script's checks have something to
            // clear. Both stay set side by side because they belong to different runs.
            d.setChecked(501, true);
            d.setChecked(504, true);
        }
    } handler;
    vrnplat::ScriptedDialogs user;
    user.check(502).check(505).press(kDialogCancel);
    vrnplat::ScopedDialogBackend scope(user);
    vrnplat::runDialog(choices, handler);
    const vrnplat::DialogSnapshot& closing = user.shown().at(0).closed.at(0);
    EXPECT_FALSE(closing.at(501).checked);
    EXPECT_TRUE(closing.at(502).checked);
    EXPECT_FALSE(closing.at(504).checked); // the label ends the first run
    EXPECT_TRUE(closing.at(505).checked);
}

TEST(DialogTest, HeadlessShowsNoDialogAndWritesMessagesToStandardError) {
    // Without a display the default backend is the headless one.
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    // Null drops any backend set earlier and goes back to the default choice.
    vrnplat::setDialogBackend(nullptr);
    EXPECT_FALSE(vrnplat::dialogsAvailable());
    LogonHandler handler;
    EXPECT_EQ(vrnplat::runDialog(logonTemplate, handler), vrnplat::kDialogNotShown);
    // The handler has taken no login, as the dialog did not run.
    EXPECT_EQ(handler.login, "");

    testing::internal::CaptureStderr();
    int answer = vrnplat::messageBox("The ODBC installer is missing.", "ODBC Installer Error",
                                     vrnplat::MessageIcon::Error, vrnplat::MessageButtons::OkCancel);
    std::string written = testing::internal::GetCapturedStderr();
    // With nobody to ask, the box answers OK by itself even though Cancel was offered.
    EXPECT_EQ(answer, kDialogOk);
    EXPECT_EQ(written, "ODBC Installer Error (error): The ODBC installer is missing.\n");

    vrnplat::ScriptedDialogs offline;
    // The script can refuse dialogs and still answer message boxes, so the two results are checked
    // apart.
    offline.refuseDialogs().answerMessage(kDialogCancel);
    vrnplat::ScopedDialogBackend scope(offline);
    EXPECT_EQ(vrnplat::runDialog(logonTemplate, handler), vrnplat::kDialogNotShown);
    EXPECT_EQ(vrnplat::messageBox("Proceed?", "Q", vrnplat::MessageIcon::Question,
                                  vrnplat::MessageButtons::OkCancel),
              kDialogCancel);
    // A dialog that was refused is not recorded as shown.
    EXPECT_TRUE(offline.shown().empty());
}

} // namespace
