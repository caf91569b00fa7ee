// Fuzzes the scanner: SQL statements and connection strings reach it from
// outside. The first byte chooses the code page, the search mode and the
// options; the rest is the text.
//
// Checked: every token lies inside the text and starts at or behind the
// previous one, each step moves on until the end, delimited items and lists
// stay inside the text, and rewriting a token keeps the string consistent.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/win/codepage.h"
#include "support/nxerror.h"
#include "support/nxscanner.h"

namespace {

void require(bool condition) {
    if (!condition)
        std::abort();
}

void requireInside(const NxToken& token, const char* text, uint32_t length) {
    require(token.position <= length);
    require(token.length <= length - token.position);
    require(token.text == text + token.position);
}

void configure(NxScanner& scanner, uint8_t options) {
    scanner.groupOptions = options & 3;
    if (options & 4)
        scanner.scanFlags |= NxScanner::SCAN_COMMENTS;
    if (options & 8) {
        scanner.openDelimiter = '[';
        scanner.closeDelimiter = ']';
    }
}

void scanTokens(const std::string& text, uint8_t options) {
    NxScanner scanner(text.data(), static_cast<uint32_t>(text.size()));
    configure(scanner, options);
    SearchType search = static_cast<SearchType>((options >> 4) % 3);
    NxToken token;
    uint32_t last = 0;
    for (size_t step = 0;; ++step) {
        require(step <= text.size() + 1);
        uint32_t before = scanner.position;
        scanner.getToken(token, search);
        requireInside(token, text.data(), static_cast<uint32_t>(text.size()));
        require(token.position >= last);
        last = token.position;
        if (token.type == TOKEN_END)
            break;
        require(scanner.position > before);
        require(token.length > 0);
    }
}

void scanDelimited(const std::string& text, uint8_t options) {
    const char delimiters[] = {';', ',', '\0', '|'};
    char delimiter = delimiters[(options >> 6) & 3];
    NxScanner scanner(text.data(), static_cast<uint32_t>(text.size()));
    configure(scanner, options);
    NxArray items;
    require(scanner.parseList(&items, delimiter) == NX_OK);
    require(items.count >= 1 && items.count <= text.size() + 1);
    for (uint32_t i = 0; i < items.count; ++i) {
        auto* item = static_cast<NxSubString*>(items.getAt(i));
        require(item->length == 0 || (item->text >= text.data() && item->text + item->length <= text.data() + text.size()));
    }
}

void rewrite(const std::string& text) {
    NxString source;
    require(source.initialize(text.data(), static_cast<uint32_t>(text.size())) == NX_OK);
    NxScanner scanner(&source);
    NxToken token;
    int n = 0;
    for (;;) {
        scanner.getToken(token);
        if (token.type == TOKEN_END)
            break;
        if (token.type == tokenOperator('?'))
            require(scanner.changeToken(&token, NxSubString("@p")) == NX_OK);
        else if ((++n & 7) == 0)
            require(scanner.insertToken(&token, NxSubString(" ")) == NX_OK);
        require(scanner.text == source.text && scanner.length == source.length);
        require(scanner.position <= scanner.length);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    NxErrorList errors;
    NxErrorKeeper::setErrorList(&errors);
    vrnplat::selectCodePage((data[0] & 0x80) && (data[0] & 0x40) ? vrnplat::CodePage::DoubleByte
                                                                  : vrnplat::CodePage::SingleByte);
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    scanTokens(text, data[0]);
    scanDelimited(text, data[0]);
    rewrite(text);
    NxErrorKeeper::giveUpErrorList();
    return 0;
}
