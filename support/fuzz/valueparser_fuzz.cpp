// Fuzzes the attribute-list parser: connection strings come from
// applications and users. The first byte chooses the code page and the
// separator; the rest is the list.
//
// Checked: parsed keywords and values lie inside the text; a list that
// parses is written out (buildString) and parses back to the same
// attributes; a value added with addAttribute parses back to itself once
// its quotes are removed.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/win/codepage.h"
#include "support/nxerror.h"
#include "support/nxvalueparser.h"

namespace {

void require(bool condition) {
    if (!condition)
        std::abort();
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

std::string str(const NxSubString* s) { return std::string(s->text ? s->text : "", s->length); }

Pairs attributesOf(const NxValueParser& parser) {
    Pairs out;
    for (uint16_t i = 0; i < parser.getAttributeCount(); ++i)
        out.emplace_back(str(parser.getAttributeKey(i)),
                         str(static_cast<const NxSubString*>(parser.attributes.getPtrDataAtIndex(i))));
    return out;
}

void inside(const NxSubString* s, const std::string& text) {
    require(s->length == 0 || (s->text >= text.data() && s->text + s->length <= text.data() + text.size()));
}

void roundTrip(const std::string& text, char separator) {
    NxSubString view(text.data(), static_cast<uint32_t>(text.size()));
    NxValueParser parser(&view, separator, nullptr);
    NxStatus status = parser.initialize();
    for (uint16_t i = 0; i < parser.getAttributeCount(); ++i) {
        inside(parser.getAttributeKey(i), text);
        inside(static_cast<const NxSubString*>(parser.attributes.getPtrDataAtIndex(i)), text);
    }
    if (status != NX_OK)
        return;
    NxString built;
    require(parser.buildString(&built) == NX_OK);
    std::string again(built.text ? built.text : "", built.length);
    NxSubString againView(again.data(), static_cast<uint32_t>(again.size()));
    NxValueParser reparsed(&againView, separator, nullptr);
    require(reparsed.initialize() == NX_OK);
    require(attributesOf(reparsed) == attributesOf(parser));
}

// Whether every lead byte has its trail byte (quoting drops a lone one).
bool wholeCharacters(const std::string& value) {
    for (size_t i = 0; i < value.size(); ++i)
        if (vrnplat::isLeadByte(static_cast<unsigned char>(value[i])) && ++i >= value.size())
            return false;
    return value.find('\0') == std::string::npos;
}

void addedValue(const std::string& value, char separator) {
    if (!wholeCharacters(value))
        return;
    NxSubString empty;
    NxValueParser parser(&empty, separator, nullptr);
    require(parser.initialize() == NX_OK);
    require(parser.addAttribute("DSN", "x", nullptr) == NX_OK);
    require(parser.addAttribute("PWD", value.c_str(), nullptr) == NX_OK);
    NxString built;
    require(parser.buildString(&built) == NX_OK);
    std::string text(built.text, built.length);
    NxSubString view(text.data(), static_cast<uint32_t>(text.size()));
    NxValueParser reparsed(&view, separator, nullptr);
    require(reparsed.initialize() == NX_OK);
    const NxSubString* got = reparsed.getAttributeValue("PWD");
    require(got != nullptr);
    NxString plain;
    require(plain.initialize(got->text, got->length) == NX_OK);
    if (plain.length && plain.text[0] == '\'')
        plain.removeQuotes();
    require(std::string(plain.text ? plain.text : "", plain.length) == value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    NxErrorList errors;
    NxErrorKeeper::setErrorList(&errors);
    vrnplat::selectCodePage((data[0] & 1) ? vrnplat::CodePage::DoubleByte : vrnplat::CodePage::SingleByte);
    char separator = (data[0] & 2) ? '\0' : ';';
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    roundTrip(text, separator);
    addedValue(text, separator);
    NxErrorKeeper::giveUpErrorList();
    return 0;
}
