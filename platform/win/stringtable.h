// Numbered message texts compiled into a library: the stand-in for string
// resources. Each library keeps its texts in a text file of numbered messages;
// the build turns that file into a StringTable inside the library (see
// kes_string_table in cmake/StringTable.cmake), and the library looks its texts
// up here.
#ifndef KES_PLATFORM_WIN_STRINGTABLE_H
#define KES_PLATFORM_WIN_STRINGTABLE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/vrnexport.h"

namespace vrnplat {

struct StringEntry {
    uint32_t number;
    uint32_t length; // bytes of text, without a terminator
    const char* text; // zero-terminated
};

// Entries sorted by number, each number once (the generator checks both).
struct StringTable {
    const StringEntry* entries;
    size_t count;
};

// The text of message `number`, or nothing when the table does not hold it.
VRN_EXPORT std::optional<std::string_view> findString(const StringTable& table,
                                                      uint32_t number);

// Copies message `number` into buffer with the resource-loading rules: at most
// size - 1 bytes and a terminator (a two-byte character is never split); a
// missing message gives the empty text. Returns the bytes copied, without the
// terminator. With size <= 0 nothing is written and the answer is 0.
VRN_EXPORT int loadString(const StringTable& table, uint32_t number, char* buffer,
                          int size);

} // namespace vrnplat

#endif
