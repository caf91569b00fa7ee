// Connects and disconnects through the unixODBC Driver Manager in one
// process, the way an application without a connection pool does: one
// environment, then per round SQLAllocHandle(DBC), SQLDriverConnect with
// SQL_DRIVER_NOPROMPT, SQLDisconnect, SQLFreeHandle.
//
//   odbcconnect WHO "CONNECTION STRING" PASSWORD-VARIABLE [rounds] [warm-up]
//
// The password comes from the environment variable named, never from the
// command line, and is appended as PWD.
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/common/odbcsession.h"
#include "bench/connect/connectloop.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s WHO CONNECTION-STRING PASSWORD-VARIABLE [rounds] [warm-up]\n",
                     argv[0]);
        return 2;
    }
    const char* who = argv[1];
    const char* password = std::getenv(argv[3]);
    std::string connect = std::string(argv[2]) + ";PWD={" + (password ? password : "") + "}";
    int rounds = bench::roundsArgument(argc, argv, 4, 1000);
    int warmup = bench::roundsArgument(argc, argv, 5, 20);

    SQLHENV env = SQL_NULL_HENV;
    if (SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env) != SQL_SUCCESS ||
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0) !=
            SQL_SUCCESS) {
        std::fprintf(stderr, "%s: no ODBC environment\n", who);
        return 1;
    }
    auto round = [&]() {
        SQLHDBC dbc = SQL_NULL_HDBC;
        if (SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc) != SQL_SUCCESS) {
            bench::printDiagnostics(SQL_HANDLE_ENV, env);
            return false;
        }
        SQLRETURN rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR*)connect.c_str(), SQL_NTS, nullptr,
                                        0, nullptr, SQL_DRIVER_NOPROMPT);
        bool ok = SQL_SUCCEEDED(rc);
        if (!ok) {
            std::fprintf(stderr, "%s: SQLDriverConnect gave %d\n", who, rc);
            bench::printDiagnostics(SQL_HANDLE_DBC, dbc);
        } else if (SQLDisconnect(dbc) != SQL_SUCCESS) {
            std::fprintf(stderr, "%s: SQLDisconnect failed\n", who);
            bench::printDiagnostics(SQL_HANDLE_DBC, dbc);
            ok = false;
        }
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        return ok;
    };
    int status = bench::runConnectLoop(who, warmup, rounds, round);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return status;
}
