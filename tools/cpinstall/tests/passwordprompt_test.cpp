/*
 * Runs the password prompt on a pseudo-terminal and on a pipe. The terminal test needs a second
 * thread, because the prompt blocks until a line arrives and the test has to watch the echo
 * setting meanwhile. The pipe tests write everything beforehand and call the prompt directly.
 */
#include "tools/cpinstall/passwordprompt.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

namespace {

// Keeps a reference to out, so the string must outlive the console.
cpinstall::Console capture(std::string& out) {
    return cpinstall::Console([&](const std::string& t) { out += t; }, [](const std::string&) {});
}

std::string drain(int fd) {
    std::string got;
    char buffer[256];
    pollfd p{fd, POLLIN, 0};
    // Stops once nothing has arrived for 50 milliseconds, since a read on the open terminal would
    // otherwise block.
    while (poll(&p, 1, 50) > 0) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

TEST(PasswordPrompt, TerminalDoesNotEchoAndGetsItsSettingsBack) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    termios before;
    ASSERT_EQ(tcgetattr(terminal, &before), 0);
    ASSERT_TRUE(before.c_lflag & ECHO);

    // Input waiting when the prompt switches echo off is discarded with the
    // switch, so the user types once echo is off.
    std::string out;
    std::string password;
    std::thread reader([&] { password = cpinstall::promptForPassword(terminal, capture(out)); });
    termios during;
    // Polls for up to about five seconds, 500 rounds of 10 milliseconds, and ends early once echo
    // is off.
    for (int i = 0; i < 500 && tcgetattr(terminal, &during) == 0 && (during.c_lflag & ECHO); ++i)
        usleep(10000);
    EXPECT_FALSE(during.c_lflag & ECHO);
    // Writing to the master side acts as typing at the terminal.
    ASSERT_EQ(write(master, "s3cr3t\n", 7), 7);
    reader.join();

    EXPECT_EQ(password, "s3cr3t");
    EXPECT_EQ(out, "Password: \n");
    EXPECT_EQ(drain(master).find("s3cr3t"), std::string::npos) << "the password was echoed";
    termios after;
    ASSERT_EQ(tcgetattr(terminal, &after), 0);
    EXPECT_TRUE(after.c_lflag & ECHO) << "echo is switched back on";
    close(terminal);
    close(master);
}

TEST(PasswordPrompt, PipedInputKeepsThirtyCharacters) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Of the 40 characters 30 are kept. The other ten must still be consumed with their newline,
    // or the read below would find them in place of "next".
    std::string typed = std::string(40, 'p') + "\nnext line\n";
    ASSERT_EQ(write(fds[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    close(fds[1]);
    std::string out;
    EXPECT_EQ(cpinstall::promptForPassword(fds[0], capture(out)), std::string(30, 'p'));
    char rest[16] = {};
    EXPECT_EQ(read(fds[0], rest, 4), 4);
    EXPECT_STREQ(rest, "next") << "only the password's line is taken";
    close(fds[0]);

    ASSERT_EQ(pipe(fds), 0);
    // With the write end closed and nothing written, the prompt meets end of file at once.
    close(fds[1]);
    EXPECT_EQ(cpinstall::promptForPassword(fds[0], capture(out)), "") << "end of input";
    close(fds[0]);
}

} // namespace
