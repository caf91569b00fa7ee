// What every reader of the fetch benchmarks prints: one line with the rows
// read, the time, the rate, the peak resident memory of the process and a
// checksum that shows every reader saw the same rows.
#ifndef KES_BENCH_COMMON_READREPORT_H
#define KES_BENCH_COMMON_READREPORT_H

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "bench/common/benchreport.h"

// Every column of every row folds into it: the ids, the names' bytes (a
// hash of each name, summed), the amounts (multiples of 1/4, so their sum
// is exact in any order) and the stamps (seconds since 1900-01-01), so a
// reader that returns a wrong value anywhere cannot match the others.
struct ReadChecksum {
    int64_t rows = 0;
    int64_t ids = 0;
    uint64_t names = 0;
    int64_t quarterAmounts = 0;
    int64_t stampSeconds = 0;
    void add(int64_t id, std::string_view name, double amount, int64_t stamp) {
        ++rows;
        ids += id;
        uint64_t h = 1469598103934665603ull;  // FNV-1a
        for (unsigned char c : name) h = (h ^ c) * 1099511628211ull;
        names += h;
        quarterAmounts += std::llround(amount * 4);
        stampSeconds += stamp;
    }
};

// Days from 1900-01-01 to a civil date (the epoch of the server's datetime).
constexpr int64_t daysSince1900(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468 + 25567;
}

// A number from its text, as an application binding C types would parse it
// (0 when the text is not one).
template <class T> T parseText(const char* text, size_t length) {
    T value{};
    std::from_chars(text, text + length, value);
    return value;
}

// "yyyy-mm-dd hh:mm:ss[.fff]" as seconds since 1900-01-01; -1 when shorter.
inline int64_t stampSeconds(const char* text, size_t length) {
    if (length < 19) return -1;
    const int64_t days = daysSince1900(parseText<int>(text, 4), parseText<unsigned>(text + 5, 2),
                                       parseText<unsigned>(text + 8, 2));
    return days * 86400 + parseText<int>(text + 11, 2) * 3600 + parseText<int>(text + 14, 2) * 60 +
           parseText<int>(text + 17, 2);
}

// reader rows seconds rows/s maxrss-KiB cpu-seconds checksum
// (and, when given, an extra last column: the odbcfetch readers' time to
// the first row).
inline void printReadReport(const char* reader, const ReadChecksum& sum, const bench::BenchClock& clock,
                            const char* extra = nullptr) {
    const double seconds = clock.seconds();
    const double cpu = clock.cpu();
    char checksum[128];
    std::snprintf(checksum, sizeof checksum, "%lld/%016llx/%lld/%lld", (long long)sum.ids,
                  (unsigned long long)sum.names, (long long)sum.quarterAmounts, (long long)sum.stampSeconds);
    bench::printBenchLine(reader, sum.rows, seconds, cpu, checksum, extra);
}

#endif
