// What every reader of the fetch benchmark prints: one line with the rows
// read, the time, the rate, the peak resident memory of the process and a
// checksum that shows every reader saw the same rows.
#ifndef KES_BENCH_FETCH_READREPORT_H
#define KES_BENCH_FETCH_READREPORT_H

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>

// The process's user and system time so far, in seconds.
inline double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Started after logging on, so that neither figure counts the login.
struct ReadClock {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    double startCpu = cpuSeconds();
    double seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    double cpu() const { return cpuSeconds() - startCpu; }
};

// The amounts are multiples of 1/4, so their sum is exact in any order.
struct ReadChecksum {
    int64_t rows = 0;
    int64_t ids = 0;
    int64_t nameBytes = 0;
    int64_t quarterAmounts = 0;
    void add(int64_t id, size_t nameLength, double amount) {
        ++rows;
        ids += id;
        nameBytes += int64_t(nameLength);
        quarterAmounts += std::llround(amount * 4);
    }
};

// reader rows seconds rows/s maxrss-KiB cpu-seconds checksum
inline void printReadReport(const char* reader, const ReadChecksum& sum, const ReadClock& clock) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double seconds = clock.seconds();
    const double cpu = clock.cpu();
    std::printf("%s %lld %.3f %.0f %ld %.3f %lld/%lld/%lld\n", reader, (long long)sum.rows, seconds,
                double(sum.rows) / seconds, usage.ru_maxrss, cpu, (long long)sum.ids,
                (long long)sum.nameBytes, (long long)sum.quarterAmounts);
}

#endif
