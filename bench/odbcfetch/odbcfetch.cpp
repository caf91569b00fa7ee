// Reads every row of a (int, varchar(40), float, datetime) table through an
// ODBC driver, with column-wise arrays of rows, and prints the fetch
// benchmarks' report line with the time to the first row at its end:
//   odbcfetch WHO "CONNECTION STRING" PASSWORD-VARIABLE TABLE c|char [rows per fetch]
// `c` binds each column in its own C type (SQL_C_SLONG, SQL_C_CHAR,
// SQL_C_DOUBLE, SQL_C_TYPE_TIMESTAMP); `char` binds all four as SQL_C_CHAR
// and parses the texts, since drivers write them differently (".25" and
// "0.25"), before they go into the checksum.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bench/common/odbcsession.h"
#include "bench/common/readreport.h"

namespace {

// One bound column: `rows` elements of `width` bytes, and their lengths.
struct Column {
    SQLSMALLINT type = SQL_C_CHAR;
    SQLLEN width = 0;
    std::vector<char> values;
    std::vector<SQLLEN> lengths;
    const char* at(size_t row) const { return values.data() + row * size_t(width); }
};

template <class T> T valueAt(const Column& c, size_t row) {
    T v;
    std::memcpy(&v, c.at(row), sizeof v);
    return v;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr,
                     "usage: odbcfetch WHO CONNECTION-STRING PASSWORD-VARIABLE TABLE c|char [rows per fetch]\n");
        return 2;
    }
    const char* who = argv[1];
    const std::string_view mode = argv[5];
    const bool asText = mode == "char";
    if (!asText && mode != "c") {
        std::fprintf(stderr, "%s: the mode is c or char, not %s\n", who, argv[5]);
        return 2;
    }
    const int batch = argc > 6 ? std::atoi(argv[6]) : 100;
    if (batch < 1) {
        std::fprintf(stderr, "%s: rows per fetch must be at least 1\n", who);
        return 2;
    }
    bench::OdbcSession session;
    if (!session.open(who, argv[2], argv[3])) return 1;
    SQLHSTMT stmt = session.statement();

    const SQLSMALLINT cTypes[4] = {SQL_C_SLONG, SQL_C_CHAR, SQL_C_DOUBLE, SQL_C_TYPE_TIMESTAMP};
    const SQLLEN cWidths[4] = {sizeof(SQLINTEGER), 41, sizeof(double), sizeof(SQL_TIMESTAMP_STRUCT)};
    const SQLLEN textWidths[4] = {16, 41, 40, 32};
    Column columns[4];
    SQLULEN fetched = 0;
    if (!session.ok(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE, (SQLPOINTER)SQL_BIND_BY_COLUMN, 0),
                    "SQLSetStmtAttr(ROW_BIND_TYPE)") ||
        !session.ok(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)(SQLULEN)batch, 0),
                    "SQLSetStmtAttr(ROW_ARRAY_SIZE)") ||
        !session.ok(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), "SQLSetStmtAttr(ROWS_FETCHED_PTR)"))
        return 1;
    for (int i = 0; i < 4; ++i) {
        Column& c = columns[i];
        c.type = asText ? SQL_C_CHAR : cTypes[i];
        c.width = asText ? textWidths[i] : cWidths[i];
        c.values.resize(size_t(c.width) * size_t(batch));
        c.lengths.resize(size_t(batch));
        if (!session.ok(SQLBindCol(stmt, SQLUSMALLINT(i + 1), c.type, c.values.data(), c.width, c.lengths.data()),
                        "SQLBindCol"))
            return 1;
    }

    const std::string text = std::string("select id, name, amount, stamp from ") + argv[4];
    bench::BenchClock clock;
    if (!session.ok(SQLExecDirect(stmt, (SQLCHAR*)text.c_str(), SQL_NTS), "SQLExecDirect")) return 1;
    ReadChecksum sum;
    double firstRow = -1;
    SQLRETURN rc;
    while ((rc = SQLFetch(stmt)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
        if (firstRow < 0) firstRow = clock.seconds();
        if (rc == SQL_SUCCESS_WITH_INFO) {
            std::fprintf(stderr, "%s: a fetch gave a warning\n", who);
            bench::printDiagnostics(SQL_HANDLE_STMT, stmt);
            return 1;
        }
        for (size_t r = 0; r < fetched; ++r) {
            for (const Column& c : columns)
                if (c.lengths[r] == SQL_NULL_DATA) {
                    std::fprintf(stderr, "%s: a NULL where the table has none\n", who);
                    return 1;
                }
            const std::string_view name(columns[1].at(r), size_t(columns[1].lengths[r]));
            if (asText) {
                sum.add(parseText<int64_t>(columns[0].at(r), size_t(columns[0].lengths[r])), name,
                        parseText<double>(columns[2].at(r), size_t(columns[2].lengths[r])),
                        stampSeconds(columns[3].at(r), size_t(columns[3].lengths[r])));
            } else {
                const auto stamp = valueAt<SQL_TIMESTAMP_STRUCT>(columns[3], r);
                sum.add(valueAt<SQLINTEGER>(columns[0], r), name, valueAt<double>(columns[2], r),
                        daysSince1900(stamp.year, stamp.month, stamp.day) * 86400 + stamp.hour * 3600 +
                            stamp.minute * 60 + stamp.second);
            }
        }
    }
    if (rc != SQL_NO_DATA) {
        session.ok(rc, "SQLFetch");
        return 1;
    }
    if (!session.ok(SQLCloseCursor(stmt), "SQLCloseCursor")) return 1;
    char first[32];
    std::snprintf(first, sizeof first, "%.1f", firstRow < 0 ? -1.0 : firstRow * 1000);
    printReadReport(who, sum, clock, first);
    return 0;
}
