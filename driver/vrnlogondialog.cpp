// The logon dialog (template 1) and what its OK does.
#include "driver/vrnlogondialog.h"

#include <string>

#include "driver/vrnconnection.h"
#include "driver/vrnmessages.h"
#include "driver/vrnmodule.h"
#include "framework/basemessages.h"
#include "framework/basesetupdialog.h"
#include "platform/win/dialoghost.h"
#include "support/ntprofile.h"

namespace {

using vrnplat::ControlKind;
using vrnplat::Dialog;

// Shows the logon dialog and performs the logon from within it. The dialog opens with what the
// connection already knows; on OK the typed values go into the connection, then into the data
// source's profile section, and then the connect is finished. A refused logon shows its errors and
// leaves the dialog open for another try, while a successful one shows any warnings and closes it.
// The handler works directly on the caller's connection, so values typed before a failed try stay
// there.
constexpr int kHelpContext = 10380;
constexpr const char* kHelpFile = "kestrion-odbc.html";
constexpr uint32_t kWarningCaption = 6066; // "Warning"

// The items of a data source's comma-separated profile list.
void addListItems(Dialog& dialog, int id, const char* dataSource, const char* key) {
    char list[1024] = {};
    // The returned length bounds the view, so an entry missing from the profile gives an empty
    // view. The list is limited by the 1024-byte buffer.
    uint32_t n = ntGetProfileString(dataSource, key, "", list, sizeof list, VRN_PROFILE_NAME);
    for (const std::string& item : baseListItems(std::string_view(list, n)))
        dialog.addItem(id, item);
}

// The controls need a real string, and a value that was never given has a null text.
const char* textOf(NxString& s) {
    return s.text ? s.cString() : "";
}

// With emptyIsNone an empty field becomes a null text, which the logon reads as not given: no
// server name is passed on, and no database is selected. Without it an empty field is stored as an
// empty string.
NxStatus takeText(NxString& target, const std::string& text, bool emptyIsNone) {
    if (emptyIsNone && text.empty()) {
        target.unInitialize();
        return NX_OK;
    }
    return target.initialize(text.data(), static_cast<uint32_t>(text.size()));
}

class LogonHandler final : public vrnplat::DialogHandler {
  public:
    explicit LogonHandler(VrnConnection& c) : connection(c) {}

    void onInit(Dialog& dialog) override {
        // Without a data source the lists are read from the section "Default". saveToDataSource
        // makes no such substitution.
        const char* dataSource = connection.dataSourceName.length ? connection.dataSourceName.cString() : "Default";
        // The lists are filled before the texts are set, so the connection's own value is what the
        // combo box shows in the end.
        addListItems(dialog, VRN_LOGON_SERVER, dataSource, "Servers");
        addListItems(dialog, VRN_LOGON_DATABASE, dataSource, "Databases");
        dialog.setText(VRN_LOGON_SERVER, textOf(connection.serverName));
        dialog.setText(VRN_LOGON_USER, textOf(connection.userId));
        if (connection.password.length)
            dialog.setText(VRN_LOGON_PASSWORD, connection.password.cString());
        dialog.setText(VRN_LOGON_DATABASE, textOf(connection.databaseName));
        // The focus goes to the first empty field in the order shown: with server and user filled
        // in but no password, it lands on the password. If all have text, the server field keeps
        // it.
        int focus = VRN_LOGON_SERVER;
        for (int id : {VRN_LOGON_SERVER, VRN_LOGON_USER, VRN_LOGON_PASSWORD, VRN_LOGON_DATABASE})
            if (dialog.getText(id).empty()) {
                focus = id;
                break;
            }
        dialog.setFocus(focus);
    }

    // True tells the dialog that the event was dealt with. Events other than clicks, and buttons
    // other than Help and OK, Cancel among them, return false and are left to the dialog itself.
    bool onCommand(Dialog& dialog, int id, vrnplat::DialogEvent event) override {
        if (event != vrnplat::DialogEvent::Clicked)
            return false;
        if (id == VRN_LOGON_HELP) {
            vrnplat::showHelp(kHelpFile, kHelpContext);
            return true;
        }
        if (id != vrnplat::kDialogOk)
            return false;
        vrnplat::WaitCursor wait;
        // Only success ends the dialog with kDialogOk, and the warnings are shown before it
        // closes. After a failure the event still counts as handled, and the user can correct the
        // fields.
        if (logOn(dialog)) {
            showWarnings();
            dialog.end(vrnplat::kDialogOk);
        } else {
            connection.errorList.displayErrorWin(nullptr);
        }
        return true;
    }

  private:
    // What a successful logon warned of is shown as a refusal is, and stays
    // on the list for SQLDriverConnect's caller.
    void showWarnings() {
        BaseErrorList& list = connection.errorList;
        std::string text;
        NxString one;
        // Record positions start at 1, not 0. A record that is missing or cannot be composed ends
        // the loop, and the messages gathered so far are still shown.
        for (uint32_t n = 1; n <= list.recordCount(); ++n) {
            NxError* record = list.getErrorAtPos(static_cast<int32_t>(n));
            if (!record || list.composeMessage(*record, &one) != NX_OK)
                break;
            // Puts a line break between messages but not before the first, so two warnings appear
            // on two lines of one box.
            text += (text.empty() ? "" : "\n") + std::string(one.text ? one.text : "", one.length);
        }
        if (!text.empty())
            vrnplat::messageBox(text, baseMessageText(kWarningCaption), vrnplat::MessageIcon::Warning);
    }

    // The values typed become the connection's and, but for the password,
    // the data source's; then the logon.
    bool logOn(Dialog& dialog) {
        std::string user = dialog.getText(VRN_LOGON_USER);
        std::string server = dialog.getText(VRN_LOGON_SERVER);
        std::string database = dialog.getText(VRN_LOGON_DATABASE);
        // The values are stored from left to right until one fails, so after a failure the earlier
        // ones have already changed. An empty user or password stays an empty string, while an
        // empty server or database becomes none.
        if (takeText(connection.userId, user, false) != NX_OK ||
            takeText(connection.serverName, server, true) != NX_OK ||
            takeText(connection.password, dialog.getText(VRN_LOGON_PASSWORD), false) != NX_OK ||
            takeText(connection.databaseName, database, true) != NX_OK)
            return false;
        // The user and password now come from the dialog, so the marks that they were read from
        // the profile must go.
        connection.connectionFlags &= ~(BaseConnection::USER_FROM_PROFILE | BaseConnection::PASSWORD_FROM_PROFILE);
        // Saving comes before the connect, so the typed values are kept in the data source even if
        // the server then refuses the logon.
        saveToDataSource(user, server, database);
        return connection.finishConnect() == NX_OK;
    }

    // Into the file that holds the data source's section. A file that cannot
    // be written costs the saving, not the logon: a warning says so.
    void saveToDataSource(const std::string& user, const std::string& server, const std::string& database) {
        if (!connection.dataSourceName.length)
            return;
        const char* dataSource = connection.dataSourceName.cString();
        bool saved = true;
        // A failed write does not stop the loop, so the other keys still get their chance. An
        // empty field is written as an empty value.
        for (auto [key, value] : {std::pair{"LogonID", &user}, {"ServerName", &server}, {"Database", &database}})
            if (ntWriteDataSourceString(dataSource, key, value->c_str()) != NX_OK) {
                // Takes the write's own error off the list, so that one warning stands for all
                // failed keys and nothing is left to look like a failed logon.
                NxErrorKeeper::clearLastError();
                saved = false;
            }
        if (!saved)
            addNativeResourceWarning(SQLSTATE_01000, VRN_M_LOGON_NOT_SAVED) << dataSource;
    }

    // Held by reference and not owned, so the connection has to outlive the handler.
    VrnConnection& connection;
};

} // namespace

// Built once, on first use, and shared by later dialogs. The length limits for server, login and
// database, 128, 30 and 80, match the rows ServerName, LogonID and Database of the keyword table
// and should change together with them.
const vrnplat::DialogTemplate& vrnLogonTemplate() {
    static const vrnplat::DialogTemplate logon{1,
                                               "Logon to Varnel",
                                               {{VRN_LOGON_SERVER, ControlKind::ComboBox, "Server Name", 128},
                                                {VRN_LOGON_USER, ControlKind::Edit, "Login ID", 30},
                                                {VRN_LOGON_PASSWORD, ControlKind::Password, "Password", 30},
                                                {VRN_LOGON_DATABASE, ControlKind::ComboBox, "Database", 80},
                                                {vrnplat::kDialogOk, ControlKind::Button, "OK"},
                                                {vrnplat::kDialogCancel, ControlKind::Button, "Cancel"},
                                                {VRN_LOGON_HELP, ControlKind::Button, "Help"}}};
    return logon;
}

// The handler lives only for this call. A result of kDialogOk from its OK button means that the
// connection is already logged on, not merely that values were entered.
int vrnRunLogonDialog(VrnConnection& connection) {
    LogonHandler handler(connection);
    return vrnplat::runDialog(vrnLogonTemplate(), handler);
}
