// envshow: prints the value of one vendor-environment setting (the process
// environment, else the user settings, else the machine settings), so that
// scripts can find the installation directory and similar values.
//
//   envshow <name>              the value on standard output, without a newline
//   envshow <name> <file>       the value and a newline into the file
//   envshow -v                  the version
//
// A name set nowhere gives the empty value.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/win/stringtable.h"
#include "platform/win/vendorenv.h"
#include "tools/common/messageformat.h"
#include "tools/envshow/envshowTexts.h"
#include "tools/envshow/envshowversion.h"

namespace {

enum EnvshowText : uint32_t { kUsage = 1, kCannotCreate = 2, kCannotWrite = 3 };

std::string text(EnvshowText number) {
    return std::string(vrnplat::findString(envshowTexts(), number).value_or(""));
}

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

void report(const std::string& message) {
    std::string line = message + "\n";
    writeAll(STDERR_FILENO, line);
}

int writeToFile(const char* path, const std::string& value) {
    // Shared access: no lock is taken, others may read and write it too.
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        report(kestools::formatMessage(text(kCannotCreate), {path, std::strerror(errno)}));
        return 1;
    }
    bool written = writeAll(fd, value + "\n");
    int writeError = errno;
    if (::close(fd) != 0 && written) {
        written = false;
        writeError = errno;
    }
    if (!written) {
        report(kestools::formatMessage(text(kCannotWrite), {std::strerror(writeError)}));
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::string usage = text(kUsage) + "\n";
        return writeAll(STDOUT_FILENO, usage) ? 0 : 1;
    }
    if (std::strcmp(argv[1], "-v") == 0) {
        std::string_view version = kEnvshowVersionText;
        size_t slash = version.find('/');
        std::string line = "envshow" +
                           std::string(slash == std::string_view::npos ? "" : version.substr(slash)) +
                           "\n";
        return writeAll(STDOUT_FILENO, line) ? 0 : 1;
    }

    std::string value = vrnplat::vendorEnvironment(argv[1]).value_or("");
    if (argc >= 3)
        return writeToFile(argv[2], value);
    if (!writeAll(STDOUT_FILENO, value)) {
        report(kestools::formatMessage(text(kCannotWrite), {std::strerror(errno)}));
        return 1;
    }
    return 0;
}
