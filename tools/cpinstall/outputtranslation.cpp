/*
 * Opens a translation from the client's character set to the terminal's and hands the console a
 * function that applies it to each text. With no setting, an empty one or the client's own set,
 * the console stays as it was and this counts as success.
 */
#include "tools/cpinstall/outputtranslation.h"

#include <memory>
#include <optional>

#include "platform/common/intl.h"
#include "platform/win/vendorenv.h"

namespace cpinstall {
namespace {

std::string translate(IntlTranslation* translation, const std::string& text) {
    // A first guess at the size: a text of 10 bytes gets room for 36.
    std::string out(text.size() * 2 + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        int32_t written = 0;
        int32_t rc = intl_xlate(translation, text.data(), static_cast<int32_t>(text.size()),
                                out.data(), static_cast<int32_t>(out.size()), &written);
        if (rc == INTL_SUCCEED) {
            out.resize(static_cast<size_t>(written));
            return out;
        }
        if (rc != INTL_TRUNCATED || written <= 0)
            break;
        // The count reported with the truncation is taken as the size for the second and last try.
        out.assign(static_cast<size_t>(written), '\0');
    }
    return text; // a text that cannot be translated is shown as it is, never lost
}

} // namespace

bool setUpOutputTranslation(Console& console, std::string* unknownSet) {
    std::optional<std::string> target = vrnplat::vendorEnvironment("VARNEL_TERMINAL_CHARSET");
    if (!target || target->empty() || *target == kClientCharset)
        return true;
    IntlTranslation* raw = nullptr;
    if (intl_open(kClientCharset, target->c_str(), &raw) != INTL_SUCCEED) {
        if (unknownSet)
            *unknownSet = *target;
        return false;
    }
    // The console's function shares ownership, so the translation stays open as long as a copy of
    // that function exists and is closed with the last one.
    std::shared_ptr<IntlTranslation> translation(raw, [](IntlTranslation* t) { intl_close(t); });
    console.setTranslation(
        [translation](const std::string& text) { return translate(translation.get(), text); });
    return true;
}

} // namespace cpinstall
