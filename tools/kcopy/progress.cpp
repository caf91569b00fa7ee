/*
 * Times a copy and turns its row and byte counts into text: a line redrawn in place on stderr, and
 * a closing summary. The header's row() leads to maybeDraw, which returns early when the last
 * drawing is less than a quarter second old. drawn_ tells whether a line stands on the terminal,
 * so clear() and say() erase one only then. restart() moves the starting point of the rates, the
 * time left and the summary.
 */
#include "tools/kcopy/progress.h"

#include <time.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>

namespace kcopy {

namespace {

int64_t nanosNow(clockid_t clock) {
    timespec t;
    clock_gettime(clock, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// A number with a fixed count of decimals, without the locale.
std::string fixed(double v, int decimals) {
    char text[64];
    auto [p, ec] = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, decimals);
    return std::string(text, size_t(p - text));
}

// Minutes are not split into hours: 125 gives 2:05 and 3600 gives 60:00.
std::string clockText(int64_t seconds) {
    std::string s = std::to_string(seconds / 60) + ":";
    int64_t rest = seconds % 60;
    if (rest < 10)
        s += '0';
    return s + std::to_string(rest);
}

} // namespace

bool stderrIsTerminal() { return isatty(2) == 1; }

Progress::Progress(bool shown, int64_t inputBytes)
    : shown_(shown), inputBytes_(inputBytes), startNanos_(nanosNow(CLOCK_MONOTONIC)) {}

void Progress::restart() { startNanos_ = nanosNow(CLOCK_MONOTONIC); }

double Progress::seconds() const { return double(nanosNow(CLOCK_MONOTONIC) - startNanos_) / 1e9; }

void Progress::maybeDraw(int64_t rows, int64_t bytes) {
    int64_t now = nanosNow(CLOCK_MONOTONIC_COARSE);
    if (now - lastDrawNanos_ < 250000000)
        return;
    std::lock_guard<std::mutex> hold(lock_);
    lastDrawNanos_ = now;
    double elapsed = double(now - startNanos_) / 1e9;
    // The coarse clock can lag the one startNanos_ came from, so just after the start this may be
    // zero or negative and no rate can be formed.
    if (elapsed <= 0)
        return;
    std::string line = "\r" + std::to_string(rows) + " rows, " + fixed(double(rows) / elapsed, 0) +
                       " rows/s";
    if (inputBytes_ > 0 && bytes > 0) {
        double done = double(bytes) / double(inputBytes_);
        line += ", " + fixed(done * 100, 0) + "%";
        // Assumes the pace so far holds: 10 s at 25% done gives 10 * 0.75 / 0.25, or 0:30 left.
        // Near zero progress the quotient would be huge and jumpy.
        if (done > 0.001)
            line += ", " + clockText(int64_t(elapsed * (1 - done) / done)) + " left";
    }
    // The spaces cover the tail of a slightly longer line drawn before, as \r erases nothing.
    line += "   ";
    std::fwrite(line.data(), 1, line.size(), stderr);
    drawn_ = true;
}

void Progress::clear() {
    std::lock_guard<std::mutex> hold(lock_);
    if (!drawn_)
        return;
    std::fputs("\r\033[K", stderr);
    drawn_ = false;
}

void Progress::say(const std::string& line) {
    std::lock_guard<std::mutex> hold(lock_);
    if (drawn_)
        std::fputs("\r\033[K", stderr);
    drawn_ = false;
    std::fprintf(stderr, "%s\n", line.c_str());
}

std::string Progress::summary(const CopyCounts& counts, bool load) const {
    double s = seconds();
    std::string text = std::to_string(counts.copied) + " rows copied";
    if (load)
        text += ", " + std::to_string(counts.rejected) + " rejected, " +
                std::to_string(counts.batches) + (counts.batches == 1 ? " batch" : " batches");
    text += ", " + fixed(s, 2) + " s";
    if (s > 0)
        text += ", " + fixed(double(counts.copied) / s, 0) + " rows/s";
    return text;
}

} // namespace kcopy
