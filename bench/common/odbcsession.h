// How the ODBC benchmarks talk to a data source through the unixODBC Driver
// Manager, whichever driver it names: one environment, one connection from
// a connection string (the password appended from an environment variable,
// never from the command line), one statement, the diagnostics of a failed
// call printed on stderr, and everything freed in order when it goes.
#ifndef KES_BENCH_COMMON_ODBCSESSION_H
#define KES_BENCH_COMMON_ODBCSESSION_H

#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace bench {

// Prints every diagnostic record of a handle on stderr.
inline void printDiagnostics(SQLSMALLINT type, SQLHANDLE handle) {
    SQLCHAR state[6], text[512];
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    for (SQLSMALLINT i = 1;
         SQLGetDiagRec(type, handle, i, state, &native, text, sizeof text, &length) == SQL_SUCCESS; ++i)
        std::fprintf(stderr, "  %s (%d) %s\n", state, static_cast<int>(native), text);
}

class OdbcSession {
public:
    OdbcSession() = default;
    OdbcSession(const OdbcSession&) = delete;
    OdbcSession& operator=(const OdbcSession&) = delete;
    ~OdbcSession() {
        if (stmt_) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
        if (connected_) {
            // A transaction the program left open is rolled back, not kept.
            SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
            SQLDisconnect(dbc_);
        }
        if (dbc_) SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
        if (env_) SQLFreeHandle(SQL_HANDLE_ENV, env_);
    }

    // Connects with SQL_DRIVER_NOPROMPT and allocates the statement; false,
    // having said why on stderr, when that fails. `who` names the program's
    // reader in its messages.
    bool open(const char* who, const std::string& connection, const char* passwordVariable) {
        who_ = who;
        const char* password = std::getenv(passwordVariable);
        const std::string text = connection + ";PWD={" + (password ? password : "") + "}";
        if (SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_) != SQL_SUCCESS ||
            SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0) !=
                SQL_SUCCESS ||
            SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_) != SQL_SUCCESS) {
            std::fprintf(stderr, "%s: no ODBC environment\n", who);
            return false;
        }
        SQLRETURN rc = SQLDriverConnect(dbc_, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                        SQL_DRIVER_NOPROMPT);
        if (!SQL_SUCCEEDED(rc)) {
            std::fprintf(stderr, "%s: SQLDriverConnect gave %d\n", who, rc);
            printDiagnostics(SQL_HANDLE_DBC, dbc_);
            return false;
        }
        connected_ = true;
        return ok(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_), "SQLAllocHandle(STMT)", SQL_HANDLE_DBC, dbc_);
    }

    SQLHDBC connection() const { return dbc_; }
    SQLHSTMT statement() const { return stmt_; }

    // True when rc is a success; otherwise says which call failed, with the
    // handle's diagnostics (the statement's unless another is named).
    bool ok(SQLRETURN rc, const char* call, SQLSMALLINT type = SQL_HANDLE_STMT,
            SQLHANDLE handle = SQL_NULL_HANDLE) const {
        if (SQL_SUCCEEDED(rc)) return true;
        std::fprintf(stderr, "%s: %s gave %d\n", who_, call, rc);
        printDiagnostics(type, handle ? handle : stmt_);
        return false;
    }

private:
    const char* who_ = "";
    SQLHENV env_ = SQL_NULL_HENV;
    SQLHDBC dbc_ = SQL_NULL_HDBC;
    SQLHSTMT stmt_ = SQL_NULL_HSTMT;
    bool connected_ = false;
};

} // namespace bench

#endif
