// Fuzzes the quoting and unquoting functions: connection-string values and
// SQL literals reach them from outside. Each input's first byte chooses the
// code page and the quote; the rest is the text.
//
// Checked: no read or write outside exact-size buffers (the sanitizers),
// a quoted value never escapes its literal, and unquoting gives the value
// back (less any lead byte that had no trail byte).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win/codepage.h"
#include "support/nxstring.h"
#include "support/str.h"

namespace {

void require(bool condition) {
    if (!condition)
        std::abort();
}

// Where a literal that opens at text[0] closes, read as the server's
// scanner reads it; -1 when it does not close.
long literalEnd(const std::string& text, char quote) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    for (const char* p = begin + 1; p < end;) {
        size_t size = vrnplat::charSize(p, end);
        if (size == 1 && *p == quote) {
            if (p + 1 < end && p[1] == quote) {
                p += 2;
                continue;
            }
            return p - begin;
        }
        p += size;
    }
    return -1;
}

// The value with every lead byte that has no trail byte taken out.
std::string withoutLoneLeads(const std::string& value) {
    std::string kept;
    const char* end = value.data() + value.size();
    for (const char* p = value.data(); p < end;) {
        size_t size = vrnplat::charSize(p, end);
        if (!(size == 1 && vrnplat::isLeadByte(static_cast<unsigned char>(*p))))
            kept.append(p, size);
        p += size;
    }
    return kept;
}

std::string unquoteExact(const std::string& text) {
    std::vector<char> out(text.size() + 1);
    char* end = strCopyUnquoted(out.data(), text.data(), static_cast<uint32_t>(text.size()));
    require(end >= out.data() && end < out.data() + out.size() && *end == '\0');
    return std::string(out.data(), end);
}

void checkQuoting(const std::string& value, char quote) {
    uint32_t count = static_cast<uint32_t>(value.size());
    std::vector<char> out(strQuotedSize(value.data(), count, quote));
    char* end = strCopyQuoted(out.data(), value.data(), count, quote);
    require(end == out.data() + out.size() - 1 && *end == '\0');
    std::string literal(out.data(), end);
    require(literalEnd(literal, quote) == static_cast<long>(literal.size()) - 1);
    require(unquoteExact(literal) == withoutLoneLeads(value));

    std::string inPlace = literal;
    uint32_t kept = strRemoveQuotes(inPlace.data(), static_cast<uint32_t>(inPlace.size()), quote);
    require(inPlace.substr(0, kept) == withoutLoneLeads(value));

    NxString s;
    require(s.initialize(value.data(), count) == NX_OK);
    require(s.addQuotes(quote) == NX_OK);
    require(std::string(s.text, s.length) == literal);
    s.removeQuotes();
    require(std::string(s.text, s.length) == withoutLoneLeads(value));

    NxString target;
    require(target.initialize("()") == NX_OK);
    {
        NxReplaceString rewrite(&target);
        rewrite.keepBytes(1);
        require(rewrite.addQuotedBytes(value.data(), count, quote) == NX_OK);
        rewrite.keepBytes(1);
    }
    require(std::string(target.text, target.length) == "(" + literal + ")");
}

void checkUnquoting(const std::string& text) {
    std::string plain = unquoteExact(text);
    require(plain.size() <= text.size());

    // Over a caller's buffer with no byte of room behind the text.
    std::vector<char> exact(text.begin(), text.end());
    NxString adopted;
    adopted.initializeWithBuffer(exact.empty() ? nullptr : exact.data(), static_cast<uint32_t>(exact.size()),
                                 static_cast<uint32_t>(exact.size()));
    if (!exact.empty()) {
        adopted.removeQuotes();
        require(std::string(adopted.text, adopted.length) == plain);
    }

    NxSubString view(text.data(), static_cast<uint32_t>(text.size()));
    NxString copy;
    require(view.copyQuotedStr(&copy) == NX_OK);
    require(std::string(copy.text ? copy.text : "", copy.length) == plain);

    std::string inPlace = text;
    uint32_t kept = strRemoveQuotes(inPlace.data(), static_cast<uint32_t>(inPlace.size()), text.empty() ? '\'' : text[0]);
    require(kept <= text.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    static const char quotes[] = {'\'', '"', '[', ']', '\\', '@'};
    vrnplat::selectCodePage((data[0] & 1) ? vrnplat::CodePage::DoubleByte : vrnplat::CodePage::SingleByte);
    char quote = quotes[(data[0] >> 1) % sizeof quotes];
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    checkQuoting(text, quote);
    checkUnquoting(text);
    return 0;
}
