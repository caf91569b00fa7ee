// Any text parses, rewriting it changes nothing, and a setting that is
// accepted for writing reads back exactly, from the document and from its
// rewritten text. Input: a code-page byte, the file text, then 0x01 and the
// section, key and value separated by 0x02.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/win/codepage.h"
#include "platform/win/inidocument.h"

namespace {

void failed(int line) {
    std::fprintf(stderr, "check on line %d failed\n", line);
    std::abort();
}
#define check(condition) ((condition) ? void() : failed(__LINE__))

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    vrnplat::selectCodePage((data[0] & 1) ? vrnplat::CodePage::DoubleByte : vrnplat::CodePage::SingleByte);
    std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    size_t split = input.find('\x01');
    std::string_view text = input.substr(0, split);

    vrnplat::IniDocument doc = vrnplat::IniDocument::parse(text);
    std::string rewritten = doc.text();
    check(vrnplat::IniDocument::parse(rewritten).text() == rewritten);
    for (const std::string& section : doc.sections())
        for (const std::string& key : doc.keys(section))
            check(doc.value(section, key).has_value());

    if (split != std::string_view::npos) {
        std::string_view rest = input.substr(split + 1);
        size_t first = rest.find('\x02');
        size_t second = first == std::string_view::npos ? first : rest.find('\x02', first + 1);
        if (second != std::string_view::npos) {
            std::string section(rest.substr(0, first));
            std::string key(rest.substr(first + 1, second - first - 1));
            std::string value(rest.substr(second + 1));
            if (vrnplat::isWritableSectionName(section) && vrnplat::isWritableKeyName(key) &&
                vrnplat::isWritableValue(value)) {
                std::vector<std::string> sectionsBefore = doc.sections();
                doc.set(section, key, value);
                check(doc.value(section, key) == value);
                vrnplat::IniDocument reread = vrnplat::IniDocument::parse(doc.text());
                check(reread.value(section, key) == value);
                // Other sections keep their keys: nothing was injected.
                for (const std::string& other : sectionsBefore)
                    if (!vrnplat::sameSettingName(other, trimmed(section)))
                        check(reread.keys(other) == vrnplat::IniDocument::parse(text).keys(other));
            }
        }
    }
    vrnplat::selectCodePage(vrnplat::CodePage::SingleByte);
    return 0;
}
