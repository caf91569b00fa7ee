// Reads every row of the benchmark table from PostgreSQL through libpq in
// single-row mode (the client never holds the whole result), and prints the
// same report line as the other readers.
//   postgresread CONNINFO TABLE
#include <libpq-fe.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/fetch/readreport.h"

namespace {

template <class T>
T parse(const char* text, int length) {
    T value{};
    std::from_chars(text, text + length, value);
    return value;
}

// "yyyy-mm-dd hh:mm:ss[.fff]" as seconds since 1900-01-01.
int64_t stampSeconds(const char* text, int length) {
    if (length < 19) return -1;
    const int64_t days = daysSince1900(parse<int>(text, 4), parse<unsigned>(text + 5, 2), parse<unsigned>(text + 8, 2));
    return days * 86400 + parse<int>(text + 11, 2) * 3600 + parse<int>(text + 14, 2) * 60 + parse<int>(text + 17, 2);
}

} // namespace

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
            const int id = parse<int>(PQgetvalue(res, 0, 0), PQgetlength(res, 0, 0));
            const double amount = parse<double>(PQgetvalue(res, 0, 2), PQgetlength(res, 0, 2));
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
