// Scans the benchmark table directly in the SQLite file that kestriond
// keeps it in: the floor for any reader over a network.
//   sqliteread FILE TABLE
#include <sqlite3.h>

#include <cstdio>
#include <string>

#include "bench/fetch/readreport.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: sqliteread FILE TABLE\n");
        return 2;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "sqliteread: %s\n", sqlite3_errmsg(db));
        return 1;
    }
    const std::string text = std::string("select * from \"") + argv[2] + "\"";
    bench::BenchClock clock;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, text.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "sqliteread: %s\n", sqlite3_errmsg(db));
        return 1;
    }
    const int columns = sqlite3_column_count(stmt);
    int idColumn = -1, nameColumn = -1, amountColumn = -1, stampColumn = -1;
    for (int i = 0; i < columns; ++i) {
        const std::string name = sqlite3_column_name(stmt, i);
        if (name == "id") idColumn = i;
        if (name == "name") nameColumn = i;
        if (name == "amount") amountColumn = i;
        if (name == "stamp") stampColumn = i;
    }
    if (idColumn < 0 || nameColumn < 0 || amountColumn < 0 || stampColumn < 0) {
        std::fprintf(stderr, "sqliteread: the table lacks id, name, amount or stamp\n");
        return 1;
    }
    ReadChecksum sum;
    int rc;
    int64_t stamps = 0;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        const int64_t id = sqlite3_column_int64(stmt, idColumn);
        sqlite3_column_text(stmt, nameColumn);
        const int nameLength = sqlite3_column_bytes(stmt, nameColumn);
        const double amount = sqlite3_column_double(stmt, amountColumn);
        stamps += sqlite3_column_int64(stmt, stampColumn);
        sum.add(id, size_t(nameLength), amount);
    }
    if (rc != SQLITE_DONE) {
        std::fprintf(stderr, "sqliteread: %s\n", sqlite3_errmsg(db));
        return 1;
    }
    printReadReport("sqlite", sum, clock);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return stamps == 0 ? 1 : 0;  // the stamps were read, and are there
}
