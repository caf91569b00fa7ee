// The client library's logon alone, as the ODBC driver does it for every
// connect: per round a context, a connection, the logon, and all of it
// dropped again.
//
//   kestrionlogon SERVER [rounds] [warm-up]     (password from KESTRION_PASSWORD)
#include <cstdio>

#include "bench/common/kestrionsession.h"
#include "bench/connect/connectloop.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s SERVER [rounds] [warm-up]\n", argv[0]);
        return 2;
    }
    bench::KestrionLogin login;
    login.program = "kestrionlogon";
    login.server = argv[1];
    return bench::runConnectLoop("kestrion-logon", bench::roundsArgument(argc, argv, 3, 20),
                                 bench::roundsArgument(argc, argv, 2, 1000), [&]() {
                                     bench::KestrionSession session;
                                     return session.open(login);
                                 });
}
