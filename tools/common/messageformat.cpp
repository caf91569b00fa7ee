/*
 * Builds a message in one pass over the text, copying plain characters and putting the next value
 * at each place. Values go straight to the output and are not scanned again, so a '%' inside one
 * has no effect; values beyond the last place are ignored.
 */
#include "tools/common/messageformat.h"

#include <charconv>

namespace kestools {

std::string formatMessage(std::string_view text, std::initializer_list<std::string_view> values) {
    std::string out;
    out.reserve(text.size() + 32);
    auto next = values.begin();
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // A '%' that ends the text is copied here, which also guarantees that rest[0] exists
        // below.
        if (c != '%' || i + 1 == text.size()) {
            out += c;
            continue;
        }
        std::string_view rest = text.substr(i + 1);
        size_t placeLength = 0;
        if (rest[0] == '%') {
            out += '%';
            ++i;
            continue;
        }
        if (rest[0] == 's' || rest[0] == 'd' || rest[0] == 'i' || rest[0] == 'u')
            placeLength = 1;
        else if (rest.size() >= 2 && rest[0] == 'l' && (rest[1] == 'd' || rest[1] == 'u'))
            placeLength = 2;
        if (placeLength == 0) {
            out += c;
            continue;
        }
        if (next != values.end())
            out += *next++;
        // Skips the letters after '%', and the loop's own step skips the '%': for "%ld" the index
        // moves on by 2 + 1.
        i += placeLength;
    }
    return out;
}

std::string decimal(long long number) {
    char buffer[24];
    // A 64-bit value needs at most 20 characters with its sign, so the buffer suffices. to_chars
    // writes no terminator, hence the length from result.ptr.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    return std::string(buffer, result.ptr);
}

} // namespace kestools
