// Runs one of our programs as a user would, with a chosen environment and
// standard input, and gathers what it wrote and how it ended.
#ifndef KES_TOOLS_COMMON_TESTS_RUNPROGRAM_H
#define KES_TOOLS_COMMON_TESTS_RUNPROGRAM_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

struct ProgramRun {
    int status = -1; // the exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// The process environment, without the settings that would let a test see the
// user's own installation or locale.
inline std::map<std::string, std::string> cleanEnvironment() {
    std::map<std::string, std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text = *entry;
        // The split is at the first '=', so a value may hold more of them: "A=b=c" gives "A" the
        // value "b=c".
        size_t eq = text.find('=');
        if (eq == std::string::npos)
            continue;
        env[text.substr(0, eq)] = text.substr(eq + 1);
    }
    for (const char* name : {"VARNEL", "LC_ALL", "LANG", "VARNEL_USER_SETTINGS",
                             "VARNEL_MACHINE_SETTINGS", "DISPLAY", "WAYLAND_DISPLAY"})
        env.erase(name);
    return env;
}

// Feeds input to the program while gathering both of its output streams, then waits for it to end.
// If the pipes can't be made, the result keeps status -1 and empty texts. The environment passed
// in replaces the caller's entirely.
inline ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& env,
                             const std::string& input = "",
                             const std::string& directory = "") {
    ProgramRun run;
    int inPipe[2], outPipe[2], errPipe[2];
    // Close-on-exec keeps the pipe ends themselves out of the new program; the copies that dup2
    // makes as 0, 1 and 2 don't carry the flag.
    if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0 ||
        pipe2(errPipe, O_CLOEXEC) != 0)
        return run;

    std::vector<std::string> argText{program};
    argText.insert(argText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers are taken once argText is complete, because a growing vector may move its
    // strings. The same holds for envText, and both must live until execve.
    for (std::string& a : argText)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envText;
    for (const auto& [name, value] : env)
        envText.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        // The directory changes before execve, so a relative program path is resolved from there.
        // execve does not search PATH.
        if (!directory.empty() && chdir(directory.c_str()) != 0)
            _exit(126);
        execve(program.c_str(), argv.data(), envp.data());
        // _exit leaves the parent's buffered output and exit handlers alone in the child. Status
        // 127 means the program could not be started, 126 that the directory could not be entered.
        _exit(127);
    }
    close(inPipe[0]);
    // While the parent held a write end open, its reads would not reach end of file and the loop
    // below would not finish.
    close(outPipe[1]);
    close(errPipe[1]);
    // A program that exits without reading its input then makes write fail instead of killing the
    // test. The setting applies to the whole process and remains after the return.
    signal(SIGPIPE, SIG_IGN);

    size_t written = 0;
    int inFd = inPipe[1];
    // With nothing to send, closing at once lets the program see the end of its input.
    if (input.empty()) {
        close(inFd);
        inFd = -1;
    }
    bool outOpen = true, errOpen = true;
    // Both streams are watched together, so a program filling one pipe is not held up while the
    // other is being read. The loop ends when both are closed, not when the program exits.
    while (outOpen || errOpen) {
        pollfd fds[3];
        int n = 0;
        if (outOpen)
            fds[n++] = {outPipe[0], POLLIN, 0};
        if (errOpen)
            fds[n++] = {errPipe[0], POLLIN, 0};
        if (inFd >= 0)
            fds[n++] = {inFd, POLLOUT, 0};
        if (poll(fds, n, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < n; ++i) {
            // A hang-up or error also sets revents, so the read or write below meets it and closes
            // that side.
            if (fds[i].revents == 0)
                continue;
            if (fds[i].fd == inFd) {
                ssize_t w = write(inFd, input.data() + written, input.size() - written);
                if (w > 0)
                    written += static_cast<size_t>(w);
                if (w <= 0 || written == input.size()) {
                    close(inFd);
                    inFd = -1;
                }
                continue;
            }
            char buffer[4096];
            ssize_t r = read(fds[i].fd, buffer, sizeof buffer);
            bool isOut = fds[i].fd == outPipe[0];
            if (r <= 0) {
                (isOut ? outOpen : errOpen) = false;
                continue;
            }
            (isOut ? run.out : run.err).append(buffer, static_cast<size_t>(r));
        }
    }
    // Still open when the program closed its outputs before taking all of its input.
    if (inFd >= 0)
        close(inFd);
    close(outPipe[0]);
    close(errPipe[0]);
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return run;
}

#endif
