/*
 * Runs Xvfb as a child process and learns its display number through a pipe. The constructor
 * returns once the server accepts clients and DISPLAY is set, or else leaves the reason in
 * failure_. The destructor stops the server and clears DISPLAY. That variable belongs to the whole
 * process, so only one of these objects should be alive at a time.
 */
#include "platform/win/tests/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace {
constexpr const char* kXvfb = "/usr/bin/Xvfb";
constexpr int kStartTimeoutMs = 30000;
} // namespace

Xvfb::Xvfb() {
    if (::access(kXvfb, X_OK) != 0) {
        failure_ = std::string(kXvfb) +
                   " is missing: the window tests need it (scripts/setup installs xvfb)";
        return;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        failure_ = "cannot make a pipe for Xvfb";
        return;
    }
    std::string fdText = std::to_string(fds[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], fds[1]); // keeps it across exec
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {kXvfb,         "-displayfd", fdText.c_str(), "-screen", "0",
                          "1024x768x24", "-br",        "-nolisten",    "tcp",     nullptr};
    int rc = posix_spawn(&pid_, kXvfb, &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // posix_spawn() returns the error number itself and leaves pid_ unspecified on failure, hence
    // the reset to -1.
    if (rc != 0) {
        ::close(fds[0]);
        pid_ = -1;
        failure_ = "cannot start Xvfb";
        return;
    }
    // Xvfb writes its display number and a newline once it accepts clients.
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    // The number may arrive in pieces; only the newline marks it as complete.
    while (number.find('\n') == std::string::npos) {
        int r = ::poll(&p, 1, kStartTimeoutMs);
        if (r < 0 && errno == EINTR)
            continue;
        char buffer[32];
        // A timeout and a server that died both give 0 here, the latter because this side has
        // closed its write end.
        ssize_t n = r > 0 ? ::read(fds[0], buffer, sizeof buffer) : 0;
        if (n <= 0)
            break;
        number.append(buffer, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    if (number.find('\n') == std::string::npos) {
        // pid_ stays set, so the destructor still stops the process.
        failure_ = "Xvfb did not start";
        return;
    }
    display_ = ":" + number.substr(0, number.find('\n'));
    ::setenv("DISPLAY", display_.c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
}

Xvfb::~Xvfb() {
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    // A signal may interrupt the wait, which is then taken up again so that the child is reaped.
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    ::unsetenv("DISPLAY");
}
