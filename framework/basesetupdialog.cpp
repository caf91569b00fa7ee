// Moving values between the setup dialogs' controls and a data-source
// request, and writing them.
#include "framework/basesetupdialog.h"

#include <sys/stat.h>
#include <time.h>

#include <charconv>
#include <cstring>
#include <string>

#include "framework/basemessages.h"
#include "platform/win/dialoghost.h"
#include "support/ntprofile.h"

namespace {

// Bytes that the name field accepts while the user types. BaseSaveToInfoArray does not apply this
// limit again.
constexpr size_t kNameLimit = 32;
// Used twice: as the typing limit of control 402, and as the cut for text read back from any
// control that is neither a check box nor a list.
constexpr size_t kValueLimit = 255;
constexpr uint16_t kInvalidName = 6120;

// Leading blanks of a list choice go; a full-width double-byte space counts.
std::string_view withoutLeadingBlanks(std::string_view item) {
    // Each round drops one blank, either a single byte or the pair 0x81 0x40, so mixed runs go
    // too. A lone 0x81 stays, and an item made of blanks alone ends up empty.
    for (;;) {
        if (!item.empty() && (item[0] == ' ' || item[0] == '\t'))
            item.remove_prefix(1);
        else if (item.size() >= 2 && static_cast<unsigned char>(item[0]) == 0x81 && item[1] == '\x40')
            item.remove_prefix(2);
        else
            return item;
    }
}

} // namespace

std::vector<std::string> baseListItems(std::string_view list) {
    std::vector<std::string> items;
    while (!list.empty()) {
        // Without a further comma the position is npos, and substr then takes the whole rest as
        // the last item. Trailing blanks are kept: "a ,b" gives "a " and "b".
        size_t comma = list.find(',');
        std::string_view item = withoutLeadingBlanks(list.substr(0, comma));
        if (!item.empty())
            items.emplace_back(item);
        // The last item has to empty the view explicitly: npos + 1 wraps to 0, which would start
        // the list over and loop forever.
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
    return items;
}

namespace {

// Text without a space is returned whole, because find then gives npos; text that starts with a
// space gives an empty string.
std::string upToFirstSpace(const std::string& text) {
    return text.substr(0, text.find(' '));
}

std::string number(uint64_t n) {
    char text[24];
    // The largest 64-bit number has 20 digits, so 24 bytes suffice and the error code needs no
    // test. No terminator is written, which is why the string is built up to `end`.
    auto [end, ec] = std::to_chars(text, text + sizeof text, n);
    (void)ec;
    return std::string(text, end);
}

std::string twoDigits(int n) {
    return (n < 10 ? "0" : "") + number(static_cast<uint64_t>(n));
}

} // namespace

void BaseInitSetupDialog(vrnplat::Dialog& dialog, DSNInfoStruct& info) {
    if (dialog.hasControl(BASE_SETUP_NAME)) {
        dialog.limitText(BASE_SETUP_NAME, kNameLimit);
        dialog.setText(BASE_SETUP_NAME, info.newName.text ? std::string_view(info.newName.text, info.newName.length)
                                                          : std::string_view());
        if (info.request == DSNInfoStruct::ADD && info.newName.length) {
            dialog.enable(BASE_SETUP_NAME, false);
            dialog.enable(BASE_SETUP_NAME_LABEL, false);
        }
    }
    // values[i] belongs to keywords[i]. Keywords without a control on this page are skipped, so a
    // page can show just a part of the request.
    for (uint16_t i = 0; i < info.keywordCount; ++i) {
        const BaseKeyword& keyword = info.keywords[i];
        if (!dialog.hasControl(keyword.id))
            continue;
        const NxString& value = info.values[i];
        std::string_view text = value.text ? std::string_view(value.text, value.length) : std::string_view();
        switch (keyword.kind) {
        case BaseKeyword::CHECK_BOX:
            // Exactly "1" checks the box. An empty or other value shows as unchecked, and saving
            // then stores "0".
            dialog.setChecked(keyword.id, text == "1");
            break;
        case BaseKeyword::LIST: {
            dialog.clearItems(keyword.id);
            for (const std::string& choice : baseListItems(keyword.choices ? keyword.choices : ""))
                dialog.addItem(keyword.id, choice);
            // A negative result means that no item was selected; the stored text is then put into
            // the control as it stands, so a value outside the choices stays visible.
            if (dialog.selectItem(keyword.id, text) < 0)
                dialog.setText(keyword.id, text);
            break;
        }
        default:
            dialog.limitText(keyword.id, keyword.id == 402 ? kValueLimit : keyword.maxLength);
            dialog.setText(keyword.id, text);
        }
    }
}

NxStatus BaseSaveToInfoArray(vrnplat::Dialog& dialog, DSNInfoStruct& info) {
    if (dialog.hasControl(BASE_SETUP_NAME) && info.newName.initialize(dialog.getText(BASE_SETUP_NAME).c_str()) != NX_OK)
        return NX_ERROR;
    for (uint16_t i = 0; i < info.keywordCount; ++i) {
        const BaseKeyword& keyword = info.keywords[i];
        std::string text;
        if (!dialog.hasControl(keyword.id)) {
            // A stored list value is cut at its first space even when this page has no control for
            // it. Other kinds, and a list keyword without a value, are left as they are.
            if (keyword.kind != BaseKeyword::LIST || !info.values[i].text)
                continue;
            text = upToFirstSpace(std::string(info.values[i].text, info.values[i].length));
        } else if (keyword.kind == BaseKeyword::CHECK_BOX) {
            text = dialog.isChecked(keyword.id) ? "1" : "0";
        } else if (keyword.kind == BaseKeyword::LIST) {
            text = upToFirstSpace(dialog.getText(keyword.id));
        } else {
            text = dialog.getText(keyword.id).substr(0, kValueLimit);
        }
        // Stops at the first failure; the name and the values stored before it stay changed in the
        // request.
        if (BaseSetInfoValue(info, keyword.id, text.c_str()) != NX_OK)
            return NX_ERROR;
    }
    return NX_OK;
}

bool BaseWriteValuesToIni(vrnplat::Dialog& dialog, DSNInfoStruct& info) {
    info.installErrors();
    if (BaseSaveToInfoArray(dialog, info) != NX_OK)
        return false;
    // The controls have already been moved into the request here, so the user's entries remain in
    // it although nothing is written.
    if (!info.newName.length || !ntValidDSN(info.newName.text)) {
        info.errors.clear();
        vrnplat::messageBox(baseMessageText(kInvalidName), "Error", vrnplat::MessageIcon::Error);
        return false;
    }
    if (SetDSNAttributes(info))
        return true;
    // The text is fetched before clear(), because it comes from the errors that clear() removes.
    std::string why = info.errorText();
    info.errors.clear();
    vrnplat::messageBox(why, "Error", vrnplat::MessageIcon::Error);
    return false;
}

void BaseInitAboutDialog(vrnplat::Dialog& dialog, const char* libraryPath, const char* version) {
    const char* slash = std::strrchr(libraryPath, '/');
    dialog.setText(605, slash ? slash + 1 : libraryPath);
    dialog.setText(606, version);
    struct stat file {};
    // When the file cannot be examined, the name and version already set stay and the date and
    // size controls are not touched.
    if (stat(libraryPath, &file) != 0)
        return;
    struct tm when {};
    // The date is the UTC day, which near midnight can differ from the local one. tm_year counts
    // from 1900 and tm_mon from 0, so 124, 2 and 5 give "2024-03-05".
    gmtime_r(&file.st_mtime, &when);
    dialog.setText(607, number(static_cast<uint64_t>(when.tm_year + 1900)) + "-" + twoDigits(when.tm_mon + 1) + "-" +
                            twoDigits(when.tm_mday));
    dialog.setText(608, number(static_cast<uint64_t>(file.st_size)));
}
