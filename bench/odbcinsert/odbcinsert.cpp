// Inserts rows of (int, varchar(40), float, datetime) through an ODBC
// driver with one prepared INSERT and column-wise parameter arrays, all in
// one transaction, and prints the benchmarks' report line:
//   odbcinsert WHO "CONNECTION STRING" PASSWORD-VARIABLE TABLE [rows] [rows per execute]
// The table must exist and be empty. The rows are those of the fetch
// benchmarks (id 0..n-1, "kestrel row N", id / 4, a datetime one second
// apart from 2026-01-01). After the commit the program reads back the
// count, the largest id, the sum of the amounts (exact: quarters) and the
// names' total length, and the last column says whether they are the rows
// sent.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/common/benchreport.h"
#include "bench/common/odbcsession.h"
#include "bench/common/readreport.h"

namespace {

// 2026-01-01 00:00:00 plus `seconds`, for seconds within a month.
SQL_TIMESTAMP_STRUCT stampOf(int64_t seconds) {
    SQL_TIMESTAMP_STRUCT t{};
    t.year = 2026;
    t.month = 1;
    t.day = SQLUSMALLINT(1 + seconds / 86400);
    t.hour = SQLUSMALLINT(seconds / 3600 % 24);
    t.minute = SQLUSMALLINT(seconds / 60 % 60);
    t.second = SQLUSMALLINT(seconds % 60);
    return t;
}

// The first column of the one row of `query` as text.
bool readOne(bench::OdbcSession& s, const std::string& query, std::string& out) {
    SQLHSTMT stmt = s.statement();
    char buf[64];
    SQLLEN length = 0;
    if (!s.ok(SQLExecDirect(stmt, (SQLCHAR*)query.c_str(), SQL_NTS), "SQLExecDirect") ||
        !s.ok(SQLFetch(stmt), "SQLFetch") ||
        !s.ok(SQLGetData(stmt, 1, SQL_C_CHAR, buf, sizeof buf, &length), "SQLGetData") ||
        !s.ok(SQLCloseCursor(stmt), "SQLCloseCursor"))
        return false;
    out.assign(buf, length > 0 ? size_t(length) : 0);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr,
                     "usage: odbcinsert WHO CONNECTION-STRING PASSWORD-VARIABLE TABLE [rows] [rows per execute]\n");
        return 2;
    }
    const char* who = argv[1];
    const std::string table = argv[4];
    const int64_t rows = argc > 5 ? std::atoll(argv[5]) : 100000;
    const SQLULEN batch = argc > 6 ? SQLULEN(std::atoll(argv[6])) : 1000;
    // Seconds apart from 2026-01-01 must stay within January.
    if (rows < 1 || rows > 2678400 || batch < 1) {
        std::fprintf(stderr, "%s: rows from 1 to 2678400 and at least 1 row per execute\n", who);
        return 2;
    }
    bench::OdbcSession session;
    if (!session.open(who, argv[2], argv[3])) return 1;
    SQLHDBC dbc = session.connection();
    SQLHSTMT stmt = session.statement();

    std::vector<SQLINTEGER> ids(batch);
    std::vector<char> names(batch * 41);
    std::vector<double> amounts(batch);
    std::vector<SQL_TIMESTAMP_STRUCT> stamps(batch);
    std::vector<SQLLEN> idLen(batch, 0), nameLen(batch), amountLen(batch, 0), stampLen(batch, 0);
    std::vector<SQLUSMALLINT> status(batch);
    SQLULEN processed = 0;
    if (!session.ok(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0),
                    "SQLSetConnectAttr(AUTOCOMMIT)", SQL_HANDLE_DBC, dbc))
        return 1;
    const std::string insert = "insert into " + table + " (id, name, amount, stamp) values (?, ?, ?, ?)";
    if (!session.ok(SQLPrepare(stmt, (SQLCHAR*)insert.c_str(), SQL_NTS), "SQLPrepare") ||
        !session.ok(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_BIND_TYPE, (SQLPOINTER)SQL_PARAM_BIND_BY_COLUMN, 0),
                    "SQLSetStmtAttr(PARAM_BIND_TYPE)") ||
        !session.ok(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, status.data(), 0),
                    "SQLSetStmtAttr(PARAM_STATUS_PTR)") ||
        !session.ok(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0),
                    "SQLSetStmtAttr(PARAMS_PROCESSED_PTR)") ||
        !session.ok(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids.data(), 0,
                                     idLen.data()),
                    "SQLBindParameter(1)") ||
        !session.ok(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, names.data(), 41,
                                     nameLen.data()),
                    "SQLBindParameter(2)") ||
        !session.ok(SQLBindParameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, amounts.data(), 0,
                                     amountLen.data()),
                    "SQLBindParameter(3)") ||
        !session.ok(SQLBindParameter(stmt, 4, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 3,
                                     stamps.data(), 0, stampLen.data()),
                    "SQLBindParameter(4)"))
        return 1;

    bench::BenchClock clock;
    int64_t nameBytes = 0;
    double amountSum = 0;
    for (int64_t done = 0; done < rows;) {
        const SQLULEN n = SQLULEN(std::min<int64_t>(int64_t(batch), rows - done));
        for (SQLULEN k = 0; k < n; ++k) {
            const int64_t id = done + int64_t(k);
            ids[k] = SQLINTEGER(id);
            nameLen[k] = std::snprintf(&names[k * 41], 41, "kestrel row %lld", (long long)id);
            amounts[k] = double(id) / 4;
            stamps[k] = stampOf(id);
            nameBytes += nameLen[k];
            amountSum += amounts[k];
        }
        if (!session.ok(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)n, 0),
                        "SQLSetStmtAttr(PARAMSET_SIZE)") ||
            !session.ok(SQLExecute(stmt), "SQLExecute"))
            return 1;
        if (processed != n) {
            std::fprintf(stderr, "%s: %llu of %llu rows processed\n", who, (unsigned long long)processed,
                         (unsigned long long)n);
            return 1;
        }
        for (SQLULEN k = 0; k < n; ++k)
            if (status[k] != SQL_PARAM_SUCCESS && status[k] != SQL_PARAM_SUCCESS_WITH_INFO) {
                std::fprintf(stderr, "%s: row %lld failed (status %u)\n", who, (long long)(done + int64_t(k)),
                             unsigned(status[k]));
                return 1;
            }
        done += int64_t(n);
    }
    if (!session.ok(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), "SQLEndTran(COMMIT)", SQL_HANDLE_DBC, dbc))
        return 1;
    const double seconds = clock.seconds();
    const double cpu = clock.cpu();

    // What the table holds now, against what was sent.
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)1, 0);
    std::string count, last, amounts2, lengths;
    if (!readOne(session, "select count(*) from " + table, count) ||
        !readOne(session, "select max(id) from " + table, last) ||
        !readOne(session, "select sum(amount) from " + table, amounts2) ||
        !readOne(session, "select sum({fn LENGTH(name)}) from " + table, lengths))
        return 1;
    SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT);
    const bool same = parseText<int64_t>(count.data(), count.size()) == rows &&
                      parseText<int64_t>(last.data(), last.size()) == rows - 1 &&
                      parseText<double>(amounts2.data(), amounts2.size()) == amountSum &&
                      parseText<int64_t>(lengths.data(), lengths.size()) == nameBytes;
    if (!same)
        std::fprintf(stderr, "%s: the table holds count %s, largest id %s, amounts %s, name bytes %s\n", who,
                     count.c_str(), last.c_str(), amounts2.c_str(), lengths.c_str());
    bench::printBenchLine(who, rows, seconds, cpu, same ? "rows-checked" : "ROWS-DIFFER");
    return same ? 0 : 1;
}
