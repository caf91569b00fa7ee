// The translator chooser of the setup pages: the translation libraries
// registered in odbcinst.ini, one to pick (or none) and the option it is
// given. A translator is a section of odbcinst.ini named in its
// "ODBC Translators" section, whose Translator entry is the library's path:
//
//   [ODBC Translators]
//   Swap Case=Installed
//   [Swap Case]
//   Translator=/opt/varnel/lib/libswapcase.so
#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/basemessages.h"
#include "framework/basesetupdialog.h"
#include "platform/win/dialoghost.h"
#include "support/ntprofile.h"

namespace {

using vrnplat::ControlKind;
using vrnplat::Dialog;

constexpr const char* kNoTranslator = "<No Translator>";
constexpr const char* kTranslatorList = "ODBC Translators";
constexpr size_t kOptionLimit = 10; // 4294967295
constexpr uint16_t kChooseInstalled = 6122, kOptionNotANumber = 6123;

std::string profileValue(const char* section, const char* key, const char* file) {
    char value[1024] = {};
    uint32_t n = ntGetProfileString(section, key, "", value, sizeof value, file);
    return std::string(value, n);
}

bool isOption(const std::string& text) {
    uint32_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    return ec == std::errc() && end == text.data() + text.size();
}

struct Translator {
    std::string name;    // its section in odbcinst.ini
    std::string library; // the Translator entry there
};

// The translators odbcinst.ini registers, in its order.
std::vector<Translator> installedTranslators() {
    std::vector<char> names(4096);
    uint32_t n = ntGetProfileString(kTranslatorList, nullptr, "", names.data(),
                                    static_cast<uint32_t>(names.size()), "ODBCINST.INI");
    std::vector<Translator> found;
    for (size_t start = 0; start < n;) {
        std::string name(names.data() + start);
        start += name.size() + 1;
        if (name.empty())
            break;
        std::string library = profileValue(name.c_str(), "Translator", "ODBCINST.INI");
        if (!library.empty())
            found.push_back({name, library});
    }
    return found;
}

const vrnplat::DialogTemplate& chooserTemplate() {
    static const vrnplat::DialogTemplate chooser{
        20,
        "Select Translator",
        {{BASE_TRANSLATOR_LIST, ControlKind::ComboBox, "Installed Translators"},
         {BASE_TRANSLATOR_LIBRARY, ControlKind::Label, ""},
         {BASE_TRANSLATOR_OPTION, ControlKind::Edit, "Translation Option"},
         {vrnplat::kDialogOk, ControlKind::Button, "OK"},
         {vrnplat::kDialogCancel, ControlKind::Button, "Cancel"}}};
    return chooser;
}

class TranslatorChooser final : public vrnplat::DialogHandler {
  public:
    explicit TranslatorChooser(DSNInfoStruct& request) : info(request), installed(installedTranslators()) {}

    void onInit(Dialog& dialog) override {
        std::string name = info.translationName, library = info.translationLibrary;
        std::string option = info.translationOption;
        if (!info.translatorChosen && info.previousName.length) {
            name = profileValue(info.previousName.text, "TranslationName", "ODBC.INI");
            library = profileValue(info.previousName.text, "TranslationDLL", "ODBC.INI");
            option = profileValue(info.previousName.text, "TranslationOption", "ODBC.INI");
        }
        // The section's library, whether or not it is registered, is one of
        // the choices, so OK without a choice keeps it.
        const Translator* current = nullptr;
        for (const Translator& t : installed)
            if (!library.empty() && t.library == library && (name.empty() || t.name == name))
                current = &t;
        if (!current && !library.empty()) {
            installed.push_back({name.empty() ? library : name, library});
            current = &installed.back();
        }
        dialog.addItem(BASE_TRANSLATOR_LIST, kNoTranslator);
        for (const Translator& t : installed)
            dialog.addItem(BASE_TRANSLATOR_LIST, t.name);
        // Shown by its whole name (selecting an item goes by a name's start,
        // and one translator's name may begin another's).
        dialog.setText(BASE_TRANSLATOR_LIST, current ? current->name : kNoTranslator);
        dialog.limitText(BASE_TRANSLATOR_OPTION, kOptionLimit);
        dialog.setText(BASE_TRANSLATOR_OPTION, option);
        showLibrary(dialog);
        dialog.setFocus(BASE_TRANSLATOR_LIST);
    }

    bool onCommand(Dialog& dialog, int id, vrnplat::DialogEvent event) override {
        if (id == BASE_TRANSLATOR_LIST) {
            showLibrary(dialog);
            return true;
        }
        if (id != vrnplat::kDialogOk || event != vrnplat::DialogEvent::Clicked)
            return false;
        std::string name = dialog.getText(BASE_TRANSLATOR_LIST);
        std::string option = dialog.getText(BASE_TRANSLATOR_OPTION);
        const Translator* chosen = find(name);
        if (!chosen && name != kNoTranslator) {
            vrnplat::messageBox(baseMessageText(kChooseInstalled), "Error", vrnplat::MessageIcon::Error);
            return true;
        }
        if (chosen && !option.empty() && !isOption(option)) {
            vrnplat::messageBox(baseMessageText(kOptionNotANumber), "Error", vrnplat::MessageIcon::Error);
            dialog.setFocus(BASE_TRANSLATOR_OPTION);
            return true;
        }
        info.translatorChosen = true;
        info.translationName = chosen ? chosen->name : "";
        info.translationLibrary = chosen ? chosen->library : "";
        info.translationOption = chosen ? option : "";
        return false; // the host ends the dialog with OK
    }

  private:
    const Translator* find(const std::string& name) const {
        for (const Translator& t : installed)
            if (t.name == name)
                return &t;
        return nullptr;
    }
    void showLibrary(Dialog& dialog) {
        const Translator* t = find(dialog.getText(BASE_TRANSLATOR_LIST));
        dialog.setText(BASE_TRANSLATOR_LIBRARY, t ? t->library : "");
        dialog.enable(BASE_TRANSLATOR_OPTION, t != nullptr);
    }

    DSNInfoStruct& info;
    std::vector<Translator> installed;
};

} // namespace

int BaseGetTranslator(DSNInfoStruct& info) {
    TranslatorChooser chooser(info);
    return vrnplat::runDialog(chooserTemplate(), chooser);
}
