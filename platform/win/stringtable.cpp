/*
 * Finds numbered texts by binary search and copies them into caller buffers. The copy starts from
 * the lookup's view and walks it character by character, so the cut falls between characters.
 */
#include "platform/win/stringtable.h"

#include <algorithm>
#include <cstring>

#include "platform/win/codepage.h"

namespace vrnplat {

std::optional<std::string_view> findString(const StringTable& table, uint32_t number) {
    const StringEntry* end = table.entries + table.count;
    const StringEntry* found = std::lower_bound(
        table.entries, end, number,
        [](const StringEntry& entry, uint32_t n) { return entry.number < n; });
    // The search stops at the first number not below the wanted one, which may be a larger number
    // or the end.
    if (found == end || found->number != number)
        return std::nullopt;
    return std::string_view(found->text, found->length);
}

int loadString(const StringTable& table, uint32_t number, char* buffer, int size) {
    if (buffer == nullptr || size <= 0)
        return 0;
    std::optional<std::string_view> text = findString(table, number);
    if (!text) {
        buffer[0] = '\0';
        return 0;
    }
    const char* p = text->data();
    const char* end = p + text->size();
    size_t room = static_cast<size_t>(size) - 1;
    size_t copied = 0;
    while (p < end) {
        size_t n = charSize(p, end);
        // With size 4 the room is 3, so of two two-byte characters one is copied and 2 is
        // returned.
        if (copied + n > room)
            break;
        p += n;
        copied += n;
    }
    std::memcpy(buffer, text->data(), copied);
    buffer[copied] = '\0';
    return static_cast<int>(copied);
}

} // namespace vrnplat
