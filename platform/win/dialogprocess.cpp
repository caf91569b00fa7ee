/*
 * Starts the dialog program, holds the socket to it and makes sure that it goes away. start()
 * spawns the program with one end of a socket pair and returns an object only after a Ready frame
 * with the matching version. send and receive then carry frames, and a failure closes the socket,
 * after which both fail at once. The destructor closes the socket before it waits, since the
 * closed socket is the program's signal to leave.
 */
#include "platform/win/dialogprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

extern char** environ;

namespace vrnplat {
namespace {

// The first number after standard input, output and error, so that all descriptors above it can be
// closed in one step.
constexpr int kChildFd = 3;
// How long a program that was told to go may take before it is killed.
constexpr int kExitGraceMs = 2000;

void sleepMs(int ms) {
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    // An interrupted nanosleep writes the remaining time back into t, so the loop sleeps only for
    // the rest.
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

// Waits for the program to end; kills it when it does not in time. A process
// that ignores SIGCHLD has its children reaped for it: waitpid then fails with
// ECHILD, which is as good as done.
void reap(pid_t pid, int graceMs) {
    // Polls every 10 ms; waitpid with WNOHANG answers 0 while the program still runs. A grace of
    // 2000 ms means about 200 rounds before the kill.
    for (int waited = 0;; waited += 10) {
        pid_t r = ::waitpid(pid, nullptr, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR))
            return;
        if (waited >= graceMs)
            break;
        sleepMs(10);
    }
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

void writeError(const std::string& text) {
    std::string line = "vrndialog: " + text + "\n";
    ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
}

} // namespace

std::unique_ptr<DialogProcess> DialogProcess::start(const std::string& program,
                                                    int readyTimeoutMs) {
    int fds[2];
    // Close-on-exec keeps both ends out of other programs the application starts. The copy that
    // adddup2 makes for the child does not inherit the flag.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return nullptr;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Comes before the two opens, which replace descriptors 0 and 1: the socket itself could have
    // one of those numbers.
    posix_spawn_file_actions_adddup2(&actions, fds[1], kChildFd);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // Descriptors of the application that are not close-on-exec stay out.
    posix_spawn_file_actions_addclosefrom_np(&actions, kChildFd + 1);
    std::string fdText = std::to_string(kChildFd);
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--fd"), fdText.data(),
                    nullptr};
    pid_t pid = -1;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    // Our copy of the child's end must be closed too, or the socket would not report its end when
    // the program exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return nullptr;
    }
    // From here the object owns the socket and the process, so each early return below also closes
    // and reaps.
    std::unique_ptr<DialogProcess> process(new DialogProcess(pid, fds[0]));
    std::string body;
    if (process->receive(body, readyTimeoutMs) != wire::Received::Frame)
        return nullptr;
    wire::Reader reader(body);
    uint32_t version = reader.u32();
    if (reader.type() != wire::Type::Ready || !reader.done() || version != wire::kVersion) {
        process->refuse("the program is not the one this library speaks to");
        return nullptr;
    }
    return process;
}

DialogProcess::~DialogProcess() {
    hangUp();
    // Also reaps a program that refuse() has killed, as refuse() itself does not wait.
    reap(pid_, kExitGraceMs);
}

void DialogProcess::hangUp() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool DialogProcess::send(wire::Writer& writer) {
    if (fd_ < 0)
        return false;
    const std::string& frame = writer.finish();
    // The four bytes of the length prefix do not count towards the limit, just as in bodyLength on
    // the receiving side.
    if (frame.size() - 4 > wire::kMaxFrameBytes) {
        refuse("a dialog's state is too large to send");
        return false;
    }
    if (!wire::sendFrame(fd_, frame)) {
        hangUp();
        return false;
    }
    return true;
}

wire::Received DialogProcess::receive(std::string& body, int timeoutMs) {
    if (fd_ < 0)
        return wire::Received::Closed;
    wire::Received r = wire::receiveFrame(fd_, body, timeoutMs);
    if (r == wire::Received::Malformed)
        refuse("a message from the program is malformed");
    else if (r != wire::Received::Frame)
        hangUp();
    return r;
}

void DialogProcess::refuse(const char* why) {
    writeError(std::string(why) + "; the dialog ends as cancelled");
    hangUp();
    ::kill(pid_, SIGKILL);
}

} // namespace vrnplat
