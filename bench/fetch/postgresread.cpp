// Reads every row of the benchmark table from PostgreSQL through libpq in
// single-row mode (the client never holds the whole result), and prints the
// same report line as the other readers.
//   postgresread CONNINFO TABLE
#include <libpq-fe.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/common/readreport.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: postgresread CONNINFO TABLE\n");
        return 2;
    }
    PGconn* conn = PQconnectdb(argv[1]);
    if (PQstatus(conn) != CONNECTION_OK) {
        std::fprintf(stderr, "postgresread: %s", PQerrorMessage(conn));
        return 1;
    }
    const std::string text = std::string("select id, name, amount, stamp from ") + argv[2];
    bench::BenchClock clock;
    if (!PQsendQuery(conn, text.c_str()) || !PQsetSingleRowMode(conn)) {
        std::fprintf(stderr, "postgresread: %s", PQerrorMessage(conn));
        return 1;
    }
    ReadChecksum sum;
    bool failed = false;
    while (PGresult* res = PQgetResult(conn)) {
        const ExecStatusType status = PQresultStatus(res);
        if (status == PGRES_SINGLE_TUPLE) {
            // Values arrive as text; the numbers are parsed, as an
            // application binding them to C types would.
            const int id = parseText<int>(PQgetvalue(res, 0, 0), PQgetlength(res, 0, 0));
            const double amount = parseText<double>(PQgetvalue(res, 0, 2), PQgetlength(res, 0, 2));
            sum.add(id, std::string_view(PQgetvalue(res, 0, 1), size_t(PQgetlength(res, 0, 1))), amount,
                    stampSeconds(PQgetvalue(res, 0, 3), PQgetlength(res, 0, 3)));
        } else if (status != PGRES_TUPLES_OK) {
            std::fprintf(stderr, "postgresread: %s", PQresultErrorMessage(res));
            failed = true;
        }
        PQclear(res);
    }
    if (failed) return 1;
    printReadReport("postgresql", sum, clock);
    PQfinish(conn);
    return 0;
}
