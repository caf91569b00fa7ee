/*
 * Converts text between two character sets and detects loss. When both names mean the same set,
 * open() leaves translation_ null and convert() passes text through; otherwise convert()
 * translates into buffer_, which the next call overwrites.
 */
#include "tools/kcopy/charsetconversion.h"

#include <algorithm>

namespace kcopy {

namespace {

std::string canonical(const std::string& name) {
    std::string s;
    for (char c : name) {
        if (c == '-' || c == '_')
            continue;
        s += c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    }
    return s;
}

} // namespace

bool CharsetConversion::open(const std::string& from, const std::string& to, std::string& error) {
    if (canonical(from) == canonical(to))
        return true;
    if (intl_open(from.c_str(), to.c_str(), &translation_) != INTL_SUCCEED) {
        // Null keeps the destructor from closing a translation that was not opened. convert()
        // would now pass text through unchanged, so the caller must stop here.
        translation_ = nullptr;
        error = "cannot convert between the character sets " + from + " and " + to;
        return false;
    }
    return true;
}

bool CharsetConversion::convert(std::string_view text, std::string_view& out) {
    if (translation_ == nullptr || text.empty()) {
        out = text;
        return true;
    }
    buffer_.resize(text.size() * 4 + 16);
    int32_t written = 0;
    int32_t r = intl_xlate(translation_, text.data(), int32_t(text.size()), buffer_.data(),
                           int32_t(buffer_.size()), &written);
    // The first size is an estimate; written is now taken as the size needed, and the call is
    // repeated once.
    if (r == INTL_TRUNCATED) {
        buffer_.resize(size_t(written));
        r = intl_xlate(translation_, text.data(), int32_t(text.size()), buffer_.data(),
                       int32_t(buffer_.size()), &written);
    }
    if (r != INTL_SUCCEED)
        return false;
    out = std::string_view(buffer_.data(), size_t(written));
    // The translation writes '?' for what it cannot carry over: more of them
    // than the text had means a character was lost.
    return std::count(out.begin(), out.end(), '?') == std::count(text.begin(), text.end(), '?');
}

CharsetConversion::~CharsetConversion() {
    if (translation_)
        intl_close(translation_);
}

} // namespace kcopy
