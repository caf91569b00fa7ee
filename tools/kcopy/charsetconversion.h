// Character-set conversion of a copy's character values, through vlocale's
// intl_* translation. Sets that are the same (by name, ignoring case, "-"
// and "_": utf8 and UTF-8) need none, and values then pass untouched.
#ifndef KES_TOOLS_KCOPY_CHARSETCONVERSION_H
#define KES_TOOLS_KCOPY_CHARSETCONVERSION_H

#include <string>
#include <string_view>

#include "platform/common/intl.h"

namespace kcopy {

class CharsetConversion {
public:
    CharsetConversion() = default;
    CharsetConversion(const CharsetConversion&) = delete;
    CharsetConversion& operator=(const CharsetConversion&) = delete;
    ~CharsetConversion();

    // False with the reason when a set is unknown.
    bool open(const std::string& from, const std::string& to, std::string& error);
    bool needed() const { return translation_ != nullptr; }

    // The text in the target set (a view of text itself when no conversion
    // is needed, else of a buffer kept until the next call). False when a
    // character of the text has no place in the target set.
    bool convert(std::string_view text, std::string_view& out);

private:
    IntlTranslation* translation_ = nullptr;
    std::string buffer_;
};

} // namespace kcopy

#endif
