// libpq's logon alone, the counterpart of kestrionlogon: per round
// PQconnectdb (scram-sha-256; the password from PGPASSWORD) and PQfinish.
//
//   pglogon "CONNINFO" [rounds] [warm-up]
#include <libpq-fe.h>

#include <cstdio>

#include "bench/connect/connectloop.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CONNINFO [rounds] [warm-up]\n", argv[0]);
        return 2;
    }
    return bench::runConnectLoop("postgresql-logon", bench::roundsArgument(argc, argv, 3, 20),
                                 bench::roundsArgument(argc, argv, 2, 1000), [&]() {
                                     PGconn* c = PQconnectdb(argv[1]);
                                     bool ok = PQstatus(c) == CONNECTION_OK;
                                     if (!ok)
                                         std::fprintf(stderr, "pglogon: %s", PQerrorMessage(c));
                                     PQfinish(c);
                                     return ok;
                                 });
}
