// The rows every loader of the copy-in benchmark sends, the line each one
// prints, and the sums a loaded table must show afterwards.
//   row i: id i, name "kestrel row i", amount i/4, stamp 2026-01-01 00:00:00
//   plus i seconds, price i/100 (whole cents, exact in every server's type)
#ifndef KES_BENCH_BULKIN_LOADROWS_H
#define KES_BENCH_BULKIN_LOADROWS_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "bench/common/benchreport.h"

namespace loadbench {

// Days from 1970-01-01 to a civil date.
constexpr int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

constexpr int64_t kStampDay = daysFromCivil(2026, 1, 1);  // from 1970-01-01

inline int nameOf(int64_t i, char* out) { return std::snprintf(out, 40, "kestrel row %lld", (long long)i); }

// What a loaded table of n rows must answer to its loader's check query:
// count(*), count(distinct id), min(id), max(id), and the number of rows
// whose every column is the one row i must have (name, amount, stamp and
// price computed again from id in the server). Together: ids 0..n-1 once
// each, every value of every row right.
struct Expected {
    int64_t n;
    explicit Expected(int64_t rows) : n(rows) {}
    bool matches(const double* v) const {
        return v[0] == double(n) && v[1] == double(n) && v[2] == 0 && v[3] == double(n - 1) && v[4] == double(n);
    }
};

// loader rows seconds rows/s maxrss-KiB cpu-seconds check
// (seconds and CPU are taken when the load ends, before the check runs)
struct LoadReport {
    double seconds = 0, cpu = 0;
    void stop(const bench::BenchClock& clock) {
        seconds = clock.seconds();
        cpu = clock.cpu();
    }
    void print(const char* loader, int64_t rows, const char* check) const {
        bench::printBenchLine(loader, rows, seconds, cpu, check);
    }
};

} // namespace loadbench

#endif
