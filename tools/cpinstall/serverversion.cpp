/*
 * Splits the server's version text at its slashes and dots, then picks the script by comparing the
 * numbers. Parsing accepts any product name; isKestrion() is a separate check that the caller
 * makes before choosing a script.
 */
#include "tools/cpinstall/serverversion.h"

#include <charconv>
#include <string_view>

namespace cpinstall {
namespace {

// The leading decimal digits of a part, 0 when there are none.
long leadingNumber(std::string_view part) {
    // from_chars leaves the value alone when it finds no digits or the number does not fit, so
    // both cases give 0.
    long value = 0;
    std::from_chars(part.data(), part.data() + part.size(), value);
    return value;
}

} // namespace

std::optional<ServerVersion> parseServerVersion(const std::string& versionText) {
    size_t first = versionText.find('/');
    if (first == std::string::npos)
        return std::nullopt;
    size_t second = versionText.find('/', first + 1);
    if (second == std::string::npos)
        return std::nullopt;
    ServerVersion version;
    version.product = versionText.substr(0, first);
    // A view into versionText, without a copy. "Kestrion/4.9.2/P" leaves "4.9.2" here.
    std::string_view numbers = std::string_view(versionText).substr(first + 1, second - first - 1);
    long* parts[] = {&version.major, &version.minor, &version.patch};
    for (long* part : parts) {
        size_t dot = numbers.find('.');
        *part = leadingNumber(numbers.substr(0, dot));
        // The last part has been read and the rest keep their 0: "11" gives 11, 0, 0. A fourth
        // part is ignored.
        if (dot == std::string_view::npos)
            break;
        numbers.remove_prefix(dot + 1);
    }
    return version;
}

bool isKestrion(const ServerVersion& version) {
    return version.product == "Kestrion" || version.product == "Varnel Kestrion";
}

std::optional<ScriptChoice> chooseScript(const ServerVersion& version) {
    // Minor and patch do not matter here, whereas 4.9.1 or 4.9.3 fails the next test.
    if (version.major == 10 || version.major == 11)
        return ScriptChoice{"VRCSP11.SQL", "vrnsystemprocs"};
    if (version.major == 4 && version.minor == 9 && version.patch == 2)
        return ScriptChoice{"VRCSP492.SQL", "master"};
    return std::nullopt;
}

} // namespace cpinstall
