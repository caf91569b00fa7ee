// The measuring loop of the connect benchmark: one logon and logoff per
// round, timed over all rounds, with the process's resident memory and open
// descriptors taken after the warm-up rounds and again at the end, so that a
// leak shows as growth. One line per run, read by bench/connect/run:
//   who rounds seconds rounds/s rss-after-warmup-KiB rss-end-KiB
//   fds-after-warmup fds-end cpu-seconds
#ifndef KES_BENCH_CONNECT_CONNECTLOOP_H
#define KES_BENCH_CONNECT_CONNECTLOOP_H

#include <dirent.h>

#include <cstdio>
#include <cstdlib>

#include "bench/common/benchreport.h"

namespace bench {

// Resident memory now (not the peak), in KiB.
inline long residentKiB() {
    long pages = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f)
        return -1;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
        resident = -1;
    std::fclose(f);
    return resident < 0 ? -1 : resident * 4;
}

// Descriptors open now (the directory's own one not counted).
inline int openDescriptors() {
    DIR* d = opendir("/proc/self/fd");
    if (!d)
        return -1;
    int n = 0;
    while (readdir(d))
        ++n;
    closedir(d);
    return n - 3; // ".", ".." and the directory's own descriptor
}

// Runs `round` (returns false on failure, having said why) `rounds` times
// after `warmup` untimed rounds; prints the line; the exit status.
template <typename Round> int runConnectLoop(const char* who, int warmup, int rounds, Round&& round) {
    for (int i = 0; i < warmup; ++i)
        if (!round())
            return 1;
    long rssStart = residentKiB();
    int fdsStart = openDescriptors();
    BenchClock clock;
    for (int i = 0; i < rounds; ++i)
        if (!round()) {
            std::fprintf(stderr, "%s: round %d failed\n", who, i + 1);
            return 1;
        }
    double seconds = clock.seconds();
    double cpu = clock.cpu();
    std::printf("%s %d %.3f %.1f %ld %ld %d %d %.3f\n", who, rounds, seconds, rounds / seconds,
                rssStart, residentKiB(), fdsStart, openDescriptors(), cpu);
    return 0;
}

// The rounds and warm-up rounds from the command line's `at`th argument.
inline int roundsArgument(int argc, char** argv, int at, int fallback) {
    return argc > at ? std::atoi(argv[at]) : fallback;
}

} // namespace bench

#endif
