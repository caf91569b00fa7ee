// Helpers that spell information table entries as the tables are written:
// one line per item, checked at compile time to be sorted. Used by the
// framework's default table and by a server driver's own table.
#ifndef KES_FRAMEWORK_BASEINFOENTRIES_H
#define KES_FRAMEWORK_BASEINFOENTRIES_H

#include <cstddef>
#include <iterator>

#include "framework/baseinfo.h"

namespace baseinfo {

constexpr BaseInfoEntry number(uint16_t item, BaseInfoValType kind, uint32_t value) {
    return {item, kind, value, nullptr, nullptr};
}
constexpr BaseInfoEntry string(uint16_t item, const char* text) {
    return {item, INFO_STRING, 0, text, nullptr};
}
// A text of the server driver, by number.
constexpr BaseInfoEntry driverText(uint16_t item, uint32_t textNumber) {
    return {item, INFO_DRIVER_TEXT, textNumber, nullptr, nullptr};
}
// Answered by the connection's getAskedForInfo.
constexpr BaseInfoEntry asked(uint16_t item) {
    return {item, INFO_ASKED, 0, nullptr, nullptr};
}
// Words joined as they stand into one text (null-terminated list).
constexpr BaseInfoEntry words(uint16_t item, const char* const* list) {
    return {item, INFO_STRING_LIST, 0, nullptr, list};
}

template <std::size_t N> constexpr bool isSortedByItem(const BaseInfoEntry (&entries)[N]) {
    for (std::size_t i = 1; i < N; ++i)
        if (entries[i - 1].item >= entries[i].item)
            return false;
    return true;
}

} // namespace baseinfo

#endif
