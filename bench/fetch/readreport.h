// What every reader of the fetch benchmark prints: one line with the rows
// read, the time, the rate, the peak resident memory of the process and a
// checksum that shows every reader saw the same rows.
#ifndef KES_BENCH_FETCH_READREPORT_H
#define KES_BENCH_FETCH_READREPORT_H

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "bench/common/benchreport.h"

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
inline void printReadReport(const char* reader, const ReadChecksum& sum, const bench::BenchClock& clock) {
    const double seconds = clock.seconds();
    const double cpu = clock.cpu();
    char checksum[64];
    std::snprintf(checksum, sizeof checksum, "%lld/%lld/%lld", (long long)sum.ids, (long long)sum.nameBytes,
                  (long long)sum.quarterAmounts);
    bench::printBenchLine(reader, sum.rows, seconds, cpu, checksum);
}

#endif
