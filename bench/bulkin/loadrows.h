// The rows every loader of the copy-in benchmark sends, the line each one
// prints, and the sums a loaded table must show afterwards.
//   row i: id i, name "kestrel row i", amount i/4, stamp 2026-01-01 00:00:00
//   plus i seconds, price i/100 (whole cents, exact in every server's type)
#ifndef KES_BENCH_BULKIN_LOADROWS_H
#define KES_BENCH_BULKIN_LOADROWS_H

#include <cstdint>
#include <cstdio>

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

// What a SELECT of count(*), sum(amount), sum(price) and the names' total
// length must answer after loading n rows.
struct Expected {
    double count, amounts, cents, nameBytes;
    explicit Expected(int64_t n) {
        count = double(n);
        amounts = double(n) * double(n - 1) / 8;
        cents = double(n) * double(n - 1) / 2;
        nameBytes = 0;
        char name[40];
        for (int64_t i = 0; i < n; ++i) nameBytes += nameOf(i, name);
    }
    bool matches(double c, double a, double price, double bytes) const {
        return c == count && a == amounts && price * 100 == cents && bytes == nameBytes;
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
