/*
 * Turns the first SIGINT or SIGTERM into a flag for the copy to poll, and leaves the second to the
 * default action, which ends the process.
 */
#include "tools/kcopy/interrupt.h"

#include <signal.h>

#include <atomic>

namespace kcopy {

namespace {

std::atomic<bool> g_interrupted{false};

void onInterrupt(int) {
    g_interrupted.store(true, std::memory_order_relaxed);
    // The next one takes the default way out.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
}

} // namespace

void watchInterrupts() {
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    // A system call the signal cuts into is restarted where possible instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool interrupted() { return g_interrupted.load(std::memory_order_relaxed); }

} // namespace kcopy
