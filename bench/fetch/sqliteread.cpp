// Scans the benchmark table directly in the SQLite file that kestriond
// keeps it in, as fast as SQLite reads in process (no mutex, the file
// mapped, a large page cache, the four columns by position with one call
// per value): the floor for any reader over a network.
//   sqliteread FILE TABLE
#include <sqlite3.h>

#include <cstdio>
#include <string>

#include "bench/common/readreport.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: sqliteread FILE TABLE\n");
        return 2;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "sqliteread: %s\n", sqlite3_errmsg(db));
        return 1;
    }
    sqlite3_exec(db, "pragma mmap_size = 4294967296; pragma cache_size = -262144", nullptr, nullptr, nullptr);
    const std::string text = std::string("select id, name, amount, stamp from \"") + argv[2] + "\"";
    bench::BenchClock clock;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, text.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "sqliteread: %s\n", sqlite3_errmsg(db));
        return 1;
    }
    ReadChecksum sum;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
        // The stamp is kept as 1/300 seconds since 1900-01-01.
        sum.add(sqlite3_column_int64(stmt, 0), std::string_view(name, size_t(sqlite3_column_bytes(stmt, 1))),
                sqlite3_column_double(stmt, 2), sqlite3_column_int64(stmt, 3) / 300);
    }
    if (rc != SQLITE_DONE) {
        std::fprintf(stderr, "sqliteread: %s\n", sqlite3_errmsg(db));
        return 1;
    }
    printReadReport("sqlite", sum, clock);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return sum.stampSeconds == 0 ? 1 : 0;  // the stamps were read, and are there
}
