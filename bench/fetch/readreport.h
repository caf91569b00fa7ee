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

struct ReadClock {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    double seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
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

// reader rows seconds rows/s maxrss-KiB checksum
inline void printReadReport(const char* reader, const ReadChecksum& sum, double seconds) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%s %lld %.3f %.0f %ld %lld/%lld/%lld\n", reader, (long long)sum.rows, seconds,
                double(sum.rows) / seconds, usage.ru_maxrss, (long long)sum.ids, (long long)sum.nameBytes,
                (long long)sum.quarterAmounts);
}

#endif
