/*
 * Runs netping as a dialog on the platform's dialog host. runNetpingWindow builds the template and
 * hands it to a NetpingHandler, whose onInit does the start-up and fills the server list before
 * any command can ping. From then on onCommand routes button, menu and list events, and ping()
 * passes the selected name to pingServer with the setup that onInit stored. Results and failures
 * alike are shown through showMessage.
 */
#include "tools/netping/netpingwindow.h"

#include <optional>

#include "platform/win/dialoghost.h"
#include "tools/netping/netping.h"
#include "tools/netping/netpingfiles.h"
#include "tools/netping/netpingtexts.h"

namespace netping {
namespace {

using vrnplat::ControlKind;

// Every message: a beep and a box titled with the window title.
void showMessage(const std::string& message, vrnplat::MessageIcon icon) {
    vrnplat::beep(icon);
    vrnplat::messageBox(message, text(kWindowTitle), icon);
}

// Adds nothing of its own: the About box gets by on the base class's behaviour.
class AboutHandler final : public vrnplat::DialogHandler {};

class NetpingHandler final : public vrnplat::DialogHandler {
public:
    explicit NetpingHandler(const std::string& versionText) : versionText_(versionText) {}

    void onInit(vrnplat::Dialog& dialog) override {
        // A warning is shown at once and start-up goes on; only a result without a setup ends the
        // dialog.
        StartResult start = startNetping(
            [](const std::string& warning) { showMessage(warning, vrnplat::MessageIcon::Warning); });
        if (!start.setup) {
            showMessage(start.failure, vrnplat::MessageIcon::Error);
            dialog.end(vrnplat::kDialogCancel);
            return;
        }
        // Kept for the life of the dialog, since each later ping needs the paths found here.
        setup_ = std::move(start.setup);
        std::vector<std::string> names = readServerNames(setup_->sqlIniPath);
        if (names.empty()) {
            showMessage(text(kNoServerNames), vrnplat::MessageIcon::Error);
            dialog.end(vrnplat::kDialogCancel);
            return;
        }
        for (const std::string& name : names)
            dialog.addItem(kServerList, name);
        dialog.setFocus(kServerList);
    }

    bool onCommand(vrnplat::Dialog& dialog, int controlId, vrnplat::DialogEvent event) override {
        // A double click on a server does the same as selecting it and pressing Ping.
        if (event == vrnplat::DialogEvent::DoubleClicked && controlId == kServerList) {
            ping(dialog);
            return true;
        }
        if (event != vrnplat::DialogEvent::Clicked)
            return false;
        switch (controlId) {
        case kPingButton:
            ping(dialog);
            return true;
        case kExitButton:
            dialog.end(0);
            return true;
        case kAboutCommand: {
            vrnplat::DialogTemplate about = aboutTemplate(versionText_);
            AboutHandler handler;
            vrnplat::runDialog(about, handler);
            return true;
        }
        default:
            return false;
        }
    }

private:
    void ping(vrnplat::Dialog& dialog) {
        int index = dialog.selectedIndex(kServerList);
        std::vector<std::string> items = dialog.items(kServerList);
        // Declared outside the inner block so that the wait cursor is gone before the message box
        // opens, while the outcome is still at hand.
        PingOutcome outcome;
        {
            vrnplat::WaitCursor wait;
            // Covers an empty selection and an index beyond the list. The sign is tested before
            // the cast, which would turn a negative index into a huge one.
            if (index < 0 || static_cast<size_t>(index) >= items.size())
                outcome = {false, text(kInvalidServer)};
            else
                outcome = pingServer(*setup_, items[static_cast<size_t>(index)]);
        }
        showMessage(outcome.message, outcome.success ? vrnplat::MessageIcon::Information
                                                     : vrnplat::MessageIcon::Error);
    }

    std::string versionText_;
    // Empty until onInit succeeds; ping() dereferences it without a test, so it must be set before
    // a server can be selected.
    std::optional<NetpingSetup> setup_;
};

} // namespace

vrnplat::DialogTemplate netpingTemplate() {
    return {kNetpingTemplate,
            text(kWindowCaption),
            {
                {kServerList, ControlKind::ComboBox, ""},
                {kPingButton, ControlKind::Button, text(kPingCaption)},
                {kExitButton, ControlKind::Button, text(kExitCaption)},
                {kAboutCommand, ControlKind::MenuItem, text(kAboutCommandCaption)},
            }};
}

vrnplat::DialogTemplate aboutTemplate(const std::string& versionText) {
    return {kAboutTemplate,
            text(kAboutCaption),
            {
                {kVersionLabel, ControlKind::Label, versionText},
                {vrnplat::kDialogOk, ControlKind::Button, text(kOkCaption)},
            }};
}

int runNetpingWindow(const std::string& versionText) {
    vrnplat::DialogTemplate window = netpingTemplate();
    NetpingHandler handler(versionText);
    int result = vrnplat::runDialog(window, handler);
    // Any result other than kDialogNotShown becomes 0, so the caller learns whether a window
    // appeared but not how it was left.
    return result == vrnplat::kDialogNotShown ? result : 0;
}

} // namespace netping
