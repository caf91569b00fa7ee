// Runs SQLExecDirect("select 1"), fetches its row and closes the cursor,
// again and again for a number of seconds, through an ODBC driver, and
// prints the benchmarks' report line (the rounds as its rows):
//   roundtrip WHO "CONNECTION STRING" PASSWORD-VARIABLE [seconds] [warm-up rounds]
// Every round checks that the value read is 1.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/common/benchreport.h"
#include "bench/common/odbcsession.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: roundtrip WHO CONNECTION-STRING PASSWORD-VARIABLE [seconds] [warm-up rounds]\n");
        return 2;
    }
    const char* who = argv[1];
    const double duration = argc > 4 ? std::atof(argv[4]) : 10;
    const int warmup = argc > 5 ? std::atoi(argv[5]) : 100;
    bench::OdbcSession session;
    if (!session.open(who, argv[2], argv[3])) return 1;
    SQLHSTMT stmt = session.statement();
    SQLINTEGER value = 0;
    SQLLEN length = 0;
    if (!session.ok(SQLBindCol(stmt, 1, SQL_C_SLONG, &value, 0, &length), "SQLBindCol")) return 1;
    auto round = [&]() {
        value = 0;
        if (!session.ok(SQLExecDirect(stmt, (SQLCHAR*)"select 1", SQL_NTS), "SQLExecDirect") ||
            !session.ok(SQLFetch(stmt), "SQLFetch") || !session.ok(SQLCloseCursor(stmt), "SQLCloseCursor"))
            return false;
        if (value != 1 || length == SQL_NULL_DATA) {
            std::fprintf(stderr, "%s: select 1 gave %d\n", who, int(value));
            return false;
        }
        return true;
    };
    for (int i = 0; i < warmup; ++i)
        if (!round()) return 1;
    bench::BenchClock clock;
    int64_t rounds = 0;
    // The clock is read every 64 rounds: reading it costs little, but not
    // nothing against a round of a few microseconds of client time.
    while ((rounds & 63) != 0 || clock.seconds() < duration) {
        if (!round()) return 1;
        ++rounds;
    }
    bench::printBenchLine(who, rounds, clock.seconds(), clock.cpu(), "values-checked");
    return 0;
}
