// The setup property sheet of ConfigDSN and the pages' handlers.
#include "driver/vrnsetup.h"

#include <dlfcn.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "driver/vrnconnection.h"
#include "driver/vrnmessages.h"
#include "framework/basesetupdialog.h"
#include "platform/win/dialoghost.h"
#include "support/ntprofile.h"

namespace {

using vrnplat::ControlKind;
using vrnplat::Dialog;
using vrnplat::DialogTemplate;

constexpr const char* kHelpFile = "kestrion-odbc.html";
// Control numbers of the buttons. The templates place them and the onCommand handlers compare
// against them.
constexpr int kHelp = 9, kTranslateButton = 318, kAdvancedButton = 319, kAboutButton = 600;
constexpr int kVersionText = 20107;
constexpr int kAboutCaptions = 615; // the About page's four captions, 615 to 618

// The buffer is cleared first, so if nothing is written to it the result is an empty string.
std::string driverText(uint32_t number) {
    char text[256] = {};
    vrnDriverText(number, text, sizeof text);
    return text;
}

// Built once, on the first call, and constant afterwards, so references to its elements stay good
// while the driver is loaded. The fields use the KW_ numbers of VrnConnection as control numbers,
// the same ones that BaseSetInfoValue takes.
const std::vector<DialogTemplate>& templates() {
    using V = VrnConnection;
    static const std::vector<DialogTemplate> all = {
        {2, "ODBC Varnel Driver Setup",
         {{BASE_SETUP_NAME_LABEL, ControlKind::Label, "Data Source Name"},
          {BASE_SETUP_NAME, ControlKind::Edit, ""}, // captioned by the label before it
          {V::KW_DESCRIPTION, ControlKind::Edit, "Description"},
          {V::KW_SERVER_NAME, ControlKind::Edit, "Server Name"},
          {V::KW_DATABASE, ControlKind::Edit, "Database Name"},
          {kAdvancedButton, ControlKind::Button, "Advanced..."},
          {kAboutButton, ControlKind::Button, "About..."},
          {kHelp, ControlKind::Button, "Help"}}},
        {3, "ODBC Varnel Advanced Driver Setup",
         {{V::KW_INITIALIZATION_STRING, ControlKind::Edit, "Initialization String"},
          {V::KW_ENABLE_QUOTED_IDENTIFIERS, ControlKind::CheckBox, "Enable Quoted Identifiers"},
          {V::KW_APPLICATION_USING_THREADS, ControlKind::CheckBox, "Application Using Threads"},
          {kHelp, ControlKind::Button, "Help"},
          {kTranslateButton, ControlKind::Button, "Translate..."}}},
        {4, "ODBC Varnel Performance Setup",
         {{V::KW_OPTIMIZE_PREPARE, ControlKind::ComboBox, "Prepare Method"},
          {V::KW_ARRAY_SIZE, ControlKind::Edit, "Fetch Array Size"},
          {V::KW_SELECT_METHOD, ControlKind::ComboBox, "Select Method"},
          {V::KW_PACKET_SIZE, ControlKind::Edit, "Packet Size"},
          {V::KW_CURSOR_CACHE_SIZE, ControlKind::Edit, "Connection Cache Size"},
          {kHelp, ControlKind::Button, "Help"}}},
        {5, "ODBC Varnel Connection Setup",
         {{V::KW_SERVERS, ControlKind::Edit, "Server List"},
          {V::KW_DATABASES, ControlKind::Edit, "Database List"},
          {V::KW_LOGON_ID, ControlKind::Edit, "Default Logon Id"},
          {V::KW_INTERFACES_FILE, ControlKind::Edit, "Interfaces File"},
          {V::KW_CHARSET, ControlKind::Edit, "Charset"},
          {V::KW_WORKSTATION_ID, ControlKind::Edit, "Workstation ID"},
          {kHelp, ControlKind::Button, "Help"}}},
        {10, "About Varnel Driver",
         // Each value after the label that captions it.
         {{kAboutCaptions, ControlKind::Label, "File Name"},
          {605, ControlKind::Label, ""},
          {kAboutCaptions + 1, ControlKind::Label, "Version"},
          {606, ControlKind::Label, ""},
          {kAboutCaptions + 2, ControlKind::Label, "File Date"},
          {607, ControlKind::Label, ""},
          {kAboutCaptions + 3, ControlKind::Label, "File Size"},
          {608, ControlKind::Label, ""},
          {609, ControlKind::Label, ""},
          {610, ControlKind::Label, ""},
          {611, ControlKind::Label, ""}}}};
    return all;
}

// The path of this driver library.
std::string libraryPath() {
    // dladdr tells which loaded library an address lies in, so the function asked about must be
    // one of this driver. If it fails the path is empty.
    Dl_info where{};
    if (dladdr(reinterpret_cast<void*>(&vrnRunSetupSheet), &where) && where.dli_fname)
        return where.dli_fname;
    return "";
}

class AboutPage final : public vrnplat::DialogHandler {
  public:
    void onInit(Dialog& dialog) override {
        BaseInitAboutDialog(dialog, libraryPath().c_str(), driverText(kVersionText).c_str());
    }
};

// A keyword page: values in when opened, out when left or applied.
class KeywordPage : public vrnplat::DialogHandler {
  public:
    // Keeps a reference to the request, which must outlive the page. The pages of a sheet share
    // one request, so what one page saves the others can see.
    KeywordPage(DSNInfoStruct& request, int context) : info(request), helpContext(context) {}
    void onInit(Dialog& dialog) override {
        // Tells the General page that this page has been opened and has controls to read. A page
        // that was not opened keeps null here.
        shown = &dialog;
        BaseInitSetupDialog(dialog, info);
    }
    // True means that the event was dealt with here; false leaves it to the host.
    bool onCommand(Dialog&, int id, vrnplat::DialogEvent event) override {
        if (event != vrnplat::DialogEvent::Clicked)
            return false;
        if (id == kTranslateButton) {
            BaseGetTranslator(info);
            return true;
        }
        if (id != kHelp)
            return false;
        vrnplat::showHelp(kHelpFile, helpContext);
        return true;
    }
    // Saves when the user changes pages, so the values are in the request before another page
    // needs them. A failure here goes unreported, while onApply passes it on.
    void onLeave(Dialog& dialog) override { BaseSaveToInfoArray(dialog, info); }
    bool onApply(Dialog& dialog) override { return BaseSaveToInfoArray(dialog, info) == NX_OK; }

    DSNInfoStruct& info;
    int helpContext;
    Dialog* shown = nullptr; // while the sheet is up
};

// The Advanced page on its own, from the General page's button: OK keeps its
// values.
class AdvancedDialog final : public KeywordPage {
  public:
    // The same help context as the Advanced page of the sheet, since the fields are the same.
    explicit AdvancedDialog(DSNInfoStruct& request) : KeywordPage(request, 507) {}
    bool onCommand(Dialog& dialog, int id, vrnplat::DialogEvent event) override {
        // The values must be saved before the host closes the dialog. Cancel takes the other way,
        // into KeywordPage::onCommand, which saves nothing for it.
        if (id == vrnplat::kDialogOk && event == vrnplat::DialogEvent::Clicked) {
            BaseSaveToInfoArray(dialog, info);
            return false; // the host ends the dialog with OK
        }
        return KeywordPage::onCommand(dialog, id, event);
    }
};

// Template 3 with the OK and Cancel of a dialog of its own.
const DialogTemplate& advancedDialogTemplate() {
    static const DialogTemplate alone = [] {
        // A copy, so the two buttons added here do not appear on the sheet's own Advanced page. It
        // is made once and then shared by later calls.
        DialogTemplate t = vrnSetupTemplate(3);
        t.controls.push_back({vrnplat::kDialogOk, ControlKind::Button, "OK"});
        t.controls.push_back({vrnplat::kDialogCancel, ControlKind::Button, "Cancel"});
        return t;
    }();
    return alone;
}

// The General page writes: after the other pages gave their values.
class GeneralPage final : public KeywordPage {
  public:
    // The page keeps plain pointers and does not own the others; they must live as long as the
    // sheet is up.
    GeneralPage(DSNInfoStruct& request, std::vector<KeywordPage*> others) : KeywordPage(request, 505), pages(others) {}
    void onInit(Dialog& dialog) override {
        // Must come first: it puts the name into the field that is read two lines below.
        KeywordPage::onInit(dialog);
        dialog.setFocus(BASE_SETUP_NAME);
        // A data source needs a name, so the sheet's OK stays off while the field is empty.
        // onCommand repeats this at each change of the text.
        dialog.enableSheetOk(!dialog.getText(BASE_SETUP_NAME).empty());
    }
    bool onCommand(Dialog& dialog, int id, vrnplat::DialogEvent event) override {
        if (id == BASE_SETUP_NAME && event == vrnplat::DialogEvent::TextChanged) {
            dialog.enableSheetOk(!dialog.getText(BASE_SETUP_NAME).empty());
            return true;
        }
        if (event == vrnplat::DialogEvent::Clicked && (id == kAdvancedButton || id == kAboutButton)) {
            if (id == kAboutButton) {
                AboutPage about;
                vrnplat::runDialog(vrnSetupTemplate(10), about);
            } else {
                // Works on the same request as the sheet, so its OK changes the values that the
                // sheet's pages save and show.
                AdvancedDialog advanced(info);
                // What it changed shows on the sheet's own Advanced page.
                if (vrnplat::runDialog(advancedDialogTemplate(), advanced) == vrnplat::kDialogOk)
                    for (KeywordPage* page : pages)
                        if (page->shown && page->shown->dialogTemplate().number == 3)
                            BaseInitSetupDialog(*page->shown, info);
            }
            return true;
        }
        // Help and the events not used here take the common way.
        return KeywordPage::onCommand(dialog, id, event);
    }
    // Collects the other opened pages into the request, then writes. If one of them cannot be
    // saved, false is returned before anything is written. A page that was not opened has no
    // controls to read, and its values stay as the request has them.
    bool onApply(Dialog& dialog) override {
        for (KeywordPage* page : pages)
            if (page->shown && BaseSaveToInfoArray(*page->shown, info) != NX_OK)
                return false;
        return BaseWriteValuesToIni(dialog, info);
    }

  private:
    std::vector<KeywordPage*> pages;
};

// A new data source starts from the defaults the driver's odbcinst.ini
// section asks for.
void applyAlternativeDefaults(DSNInfoStruct& info) {
    char text[101] = {};
    // Without the entry the text is the default "0", and nothing is changed.
    ntGetProfileString(info.driver.text, "AltDefaults", "0", text, sizeof text, "ODBCINST.INI");
    int64_t n = 0;
    // Reads a leading number: 1, -1 and 2x all switch the defaults on. Text without one, a leading
    // blank or a number too large gives an error code and counts as off.
    auto [end, ec] = std::from_chars(text, text + std::strlen(text), n);
    (void)end;
    if (ec != std::errc() || n == 0)
        return;
    // Set in the request before the sheet opens, so the pages show these values and the user can
    // still change them.
    BaseSetInfoValue(info, VrnConnection::KW_SELECT_METHOD, "1 - Direct");
    BaseSetInfoValue(info, VrnConnection::KW_OPTIMIZE_PREPARE, "2 - Full");
}

} // namespace

// Finds a template by its number, not by its place in the list. An unknown number gives the first
// one, the General page, so callers get a valid reference in either case.
const vrnplat::DialogTemplate& vrnSetupTemplate(int number) {
    for (const DialogTemplate& t : templates())
        if (t.number == number)
            return t;
    return templates().front();
}

// Shows the sheet and returns false only if it could not be shown; a sheet that the user cancels
// still gives true. Writing the data source is left to GeneralPage::onApply.
bool vrnRunSetupSheet(DSNInfoStruct& info) {
    // Only for a new data source, so that an existing one keeps its settings.
    if (info.request == DSNInfoStruct::ADD)
        applyAlternativeDefaults(info);
    // The handlers live in this function, and the sheet and the General page hold pointers to
    // them. That works because runPropertySheet returns before they go out of scope.
    KeywordPage advanced(info, 507), connection(info, 511), performance(info, 510);
    GeneralPage general(info, {&advanced, &connection, &performance});
    AboutPage about;
    // The order here is that of the sheet, with Connection (5) before Performance (4).
    std::vector<vrnplat::SheetPage> pages = {
        {&vrnSetupTemplate(2), driverText(20152), &general},
        {&vrnSetupTemplate(3), driverText(20150), &advanced},
        {&vrnSetupTemplate(5), driverText(20151), &connection},
        {&vrnSetupTemplate(4), driverText(20153), &performance},
        {&vrnSetupTemplate(10), driverText(20149), &about}};
    info.propertySheet = &pages;
    int result = vrnplat::runPropertySheet("ODBC Varnel Driver Setup", pages);
    // `pages` ends with this function, so the request must not keep its address.
    info.propertySheet = nullptr;
    return result != vrnplat::kDialogNotShown;
}
