/*
 * Prints the prompt, then reads the password byte by byte while an EchoOff object keeps the
 * terminal quiet. That object and the signal handler share the saved settings and the descriptor
 * in file-level variables, since a handler receives nothing but the signal number. Only one
 * EchoOff may therefore exist at a time.
 */
#include "tools/cpinstall/passwordprompt.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "tools/cpinstall/cpinstalltexts.h"

namespace cpinstall {
namespace {

// The terminal's settings while echo is off, so that an interrupt can give
// them back before the program ends.
int echoFd = -1;
termios savedTerminal;

// Gives the terminal back first, then restores the default action and raises the signal again, so
// that it has its usual effect. The signal is blocked while its handler runs and is delivered once
// this returns.
void restoreAndReraise(int signalNumber) {
    if (echoFd >= 0)
        ::tcsetattr(echoFd, TCSAFLUSH, &savedTerminal);
    ::signal(signalNumber, SIG_DFL);
    ::raise(signalNumber);
}

class EchoOff {
public:
    explicit EchoOff(int fd) {
        // Fails when the input is not a terminal, such as a pipe; then nothing is changed and the
        // destructor has nothing to undo.
        if (::tcgetattr(fd, &savedTerminal) != 0)
            return;
        termios quiet = savedTerminal;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK);
        struct sigaction action {};
        action.sa_handler = restoreAndReraise;
        for (int signalNumber : {SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGTSTP})
            ::sigaction(signalNumber, &action, &previous_[index(signalNumber)]);
        installed_ = true;
        // Set before echo goes off, so that a signal arriving just afterwards finds the descriptor
        // to restore.
        echoFd = fd;
        if (::tcsetattr(fd, TCSAFLUSH, &quiet) != 0)
            echoFd = -1;
    }
    ~EchoOff() {
        if (!installed_)
            return;
        if (echoFd >= 0)
            ::tcsetattr(echoFd, TCSAFLUSH, &savedTerminal);
        echoFd = -1;
        for (int signalNumber : {SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGTSTP})
            ::sigaction(signalNumber, &previous_[index(signalNumber)], nullptr);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    // The slot in previous_ for each handled signal; SIGTSTP takes the last. A further signal
    // needs its own slot and a larger array.
    static int index(int signalNumber) {
        switch (signalNumber) {
        case SIGINT: return 0;
        case SIGTERM: return 1;
        case SIGQUIT: return 2;
        case SIGHUP: return 3;
        default: return 4;
        }
    }
    struct sigaction previous_[5] {};
    bool installed_ = false;
};

} // namespace

std::string promptForPassword(int input, const Console& console) {
    console.print(text(kPasswordPrompt));
    std::string password;
    {
        EchoOff quiet(input);
        char c;
        while (true) {
            ssize_t n = ::read(input, &c, 1);
            if (n < 0 && errno == EINTR)
                continue;
            // End of input or a read error ends the password too, and what was read so far is
            // kept.
            if (n <= 0 || c == '\n' || c == '\r')
                break;
            // Characters beyond the limit are still read, so they are not left over in the input.
            if (password.size() < kMaxTypedPassword)
                password += c;
        }
    }
    // The user's Enter was not echoed, so the line is ended here.
    console.print("\n");
    return password;
}

} // namespace cpinstall
