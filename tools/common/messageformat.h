// Filling a message text's printf-style places (%s, %d, %ld) with values that
// are already text. The texts come from string tables and the values from
// files, servers and users, so nothing is ever handed to printf itself.
#ifndef KES_TOOLS_COMMON_MESSAGEFORMAT_H
#define KES_TOOLS_COMMON_MESSAGEFORMAT_H

#include <initializer_list>
#include <string>
#include <string_view>

namespace kestools {

// Replaces each %s, %d, %ld, %i, %u and %lu of `text`, in order, with the next
// value (a place with no value left becomes empty); "%%" gives "%". Any other
// '%' is kept as it stands.
std::string formatMessage(std::string_view text, std::initializer_list<std::string_view> values);

// A number in decimal, without regard to the locale.
std::string decimal(long long number);

} // namespace kestools

#endif
