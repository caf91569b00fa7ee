/*
 * Compares text without regard to case by folding copies to upper case through the code page, and
 * trims blanks by narrowing a view.
 */
#include "tools/common/textcompare.h"

#include "platform/win/codepage.h"

namespace kestools {

std::string folded(std::string_view text) {
    std::string out(text);
    vrnplat::upperBuffer(out.data(), out.size());
    return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    // Folding works in place and keeps the length, so unequal sizes settle the answer without
    // making copies.
    return a.size() == b.size() && folded(a) == folded(b);
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && folded(text.substr(0, prefix.size())) == folded(prefix);
}

// The result points into the caller's text and is valid as long as that text is.
std::string_view trimmed(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace kestools
