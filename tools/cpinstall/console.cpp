/*
 * Each text goes through the optional translation and then to one of two writers. error() adds the
 * program's frame first and then takes the same path as printError(), so the frame is translated
 * along with the message.
 */
#include "tools/cpinstall/console.h"

#include <cstdio>

#include "tools/cpinstall/messagelines.h"

namespace cpinstall {
namespace {

void writeTo(std::FILE* stream, const std::string& text) {
    // The length is passed explicitly, so a zero byte inside the text does not end it.
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

} // namespace

Console::Console()
    : out_([](const std::string& text) { writeTo(stdout, text); }),
      err_([](const std::string& text) { writeTo(stderr, text); }) {}

std::string Console::translated(const std::string& text) const {
    return translation_ ? translation_(text) : text;
}

void Console::print(const std::string& text) const { out_(translated(text)); }

void Console::printError(const std::string& text) const { err_(translated(text)); }

void Console::error(const std::string& message) const { printError(programErrorLines(message)); }

} // namespace cpinstall
