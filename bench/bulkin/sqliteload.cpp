// Inserts the benchmark's rows straight into a new SQLite file in one
// transaction with one prepared INSERT: the floor for any loader that goes
// over a network. Datetimes and money are stored as integers, the way a
// server on SQLite keeps them.
//   sqliteload FILE ROWS
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bulkin/loadrows.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: sqliteload FILE ROWS\n");
        return 2;
    }
    const int64_t total = std::atoll(argv[2]);
    // A file left by an earlier run would already hold the table. The result is ignored, as there
    // may be no such file.
    std::remove(argv[1]);
    sqlite3* db = nullptr;
    if (sqlite3_open(argv[1], &db) != SQLITE_OK) {
        std::fprintf(stderr, "sqliteload: %s\n", sqlite3_errmsg(db));
        return 1;
    }
    sqlite3_exec(db,
                 "create table load (id integer not null, name text not null, amount real not null,"
                 " stamp integer not null, price integer not null)",
                 nullptr, nullptr, nullptr);
    bench::BenchClock clock;
    // Without this each INSERT would commit by itself.
    sqlite3_exec(db, "begin", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "insert into load values (?, ?, ?, ?, ?)", -1, &insert, nullptr);
    for (int64_t i = 0; i < total; ++i) {
        char name[40];
        const int n = loadbench::nameOf(i, name);
        sqlite3_bind_int(insert, 1, int(i));
        // SQLITE_STATIC makes SQLite read `name` in place, without a copy. The array must
        // therefore live until sqlite3_step below has run, which it does within the same pass.
        sqlite3_bind_text(insert, 2, name, n, SQLITE_STATIC);
        sqlite3_bind_double(insert, 3, double(i) / 4);
        // Counts 1/300 second from 1970-01-01, so each row is 300 above the one before.
        sqlite3_bind_int64(insert, 4, (loadbench::kStampDay * 86400 + i) * 300);
        // Price in 1/10000 of the unit: row 7 costs 0.07 and is stored as 700.
        sqlite3_bind_int64(insert, 5, i * 100);
        if (sqlite3_step(insert) != SQLITE_DONE) {
            std::fprintf(stderr, "sqliteload: %s\n", sqlite3_errmsg(db));
            return 1;
        }
        // Readies the statement for the next row. Reset keeps the old bindings, but the next pass
        // replaces all five before it steps.
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    // The commit comes before the clock stops, so its cost is part of the measured time.
    if (sqlite3_exec(db, "commit", nullptr, nullptr, nullptr) != SQLITE_OK) return 1;
    loadbench::LoadReport report;
    report.stop(clock);
    sqlite3_stmt* q = nullptr;
    // A comparison in SQLite yields 1 or 0, so the sum counts the rows in which every column is
    // right.
    const std::string check =
        "select count(*), count(distinct id), min(id), max(id), "
        "sum(name = 'kestrel row ' || id and amount = id / 4.0 and stamp = (" +
        std::to_string(loadbench::kStampDay * 86400) + " + id) * 300 and price = id * 100) from load";
    sqlite3_prepare_v2(db, check.c_str(), -1, &q, nullptr);
    std::vector<double> v(5, -1);
    // Any outcome but a row leaves the -1 entries, which cannot match.
    if (sqlite3_step(q) == SQLITE_ROW)
        for (int k = 0; k < 5; ++k) v[size_t(k)] = sqlite3_column_double(q, k);
    sqlite3_finalize(q);
    report.print("sqlite", total, loadbench::Expected(total).matches(v.data()) ? "ok" : "WRONG");
    sqlite3_close(db);
    return 0;
}
