// What every program of the benchmarks measures and prints: the wall and
// CPU time of the measured part, and one line per run that the run scripts
// read by column:
//   who rows seconds rows/s maxrss-KiB cpu-seconds result
#ifndef KES_BENCH_COMMON_BENCHREPORT_H
#define KES_BENCH_COMMON_BENCHREPORT_H

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace bench {

// The process's user and system time so far, in seconds.
inline double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Started after logging on (and any setup), so that neither figure counts it.
struct BenchClock {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    double startCpu = cpuSeconds();
    double seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    double cpu() const { return cpuSeconds() - startCpu; }
};

// The line, with the process's peak resident memory so far; `result` is the
// program's own column (a checksum, or whether the rows checked out), and
// `extra`, when given, one more column after it.
inline void printBenchLine(const char* who, int64_t rows, double seconds, double cpu, const char* result,
                           const char* extra = nullptr) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%s %lld %.3f %.0f %ld %.3f %s%s%s\n", who, (long long)rows, seconds, double(rows) / seconds,
                usage.ru_maxrss, cpu, result, extra ? " " : "", extra ? extra : "");
}

} // namespace bench

#endif
