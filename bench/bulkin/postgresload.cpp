// Loads the benchmark's rows into PostgreSQL with COPY FROM STDIN in the
// binary format through libpq, one COPY (and so one transaction) per
// batch, and prints the same line as the other loaders.
//   postgresload CONNINFO TABLE ROWS [batch rows]
// The password comes from PGPASSWORD.
#include <libpq-fe.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bulkin/loadrows.h"

namespace {

// Fills `values` from the first row of the result, one column for each entry the vector already
// has, so the caller sets the column count by its size. A failed statement prints the server's
// message and leaves the vector as it was.
bool exec(PGconn* pg, const std::string& text, std::vector<double>* values = nullptr) {
    PGresult* r = PQexec(pg, text.c_str());
    const ExecStatusType status = PQresultStatus(r);
    bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    if (!ok) std::fprintf(stderr, "postgresload: %s", PQerrorMessage(pg));
    if (ok && values) {
        for (size_t k = 0; k < values->size(); ++k) {
            const char* v = PQgetvalue(r, 0, int(k));
            // libpq gives a NULL as an empty string, from which from_chars reads no number and
            // leaves the entry at the caller's starting value.
            std::from_chars(v, v + std::strlen(v), (*values)[k]);
        }
    }
    PQclear(r);
    return ok;
}

// The binary COPY format: network byte order throughout.
struct CopyBuffer {
    std::vector<char> bytes;
    // Appends the low n bytes of v, highest first, whatever the byte order of the host: be(5, 2)
    // adds 00 05.
    void be(uint64_t v, int n) {
        for (int k = n - 1; k >= 0; --k) bytes.push_back(char(v >> (8 * k)));
    }
    // The length word counts the data alone, not its own four bytes.
    void field(const void* data, int32_t length) {
        be(uint32_t(length), 4);
        const char* p = static_cast<const char*>(data);
        bytes.insert(bytes.end(), p, p + length);
    }
};

constexpr int64_t kMicrosPerDay = 86400LL * 1000000;
// 2026-01-01 from 2000-01-01, PostgreSQL's epoch.
constexpr int64_t kStampFrom2000 = loadbench::kStampDay - loadbench::daysFromCivil(2000, 1, 1);

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: postgresload CONNINFO TABLE ROWS [batch rows]\n");
        return 2;
    }
    const std::string table = argv[2];
    const int64_t total = std::atoll(argv[3]);
    const int64_t batchRows = argc > 4 ? std::atoll(argv[4]) : 100000;
    PGconn* pg = PQconnectdb(argv[1]);
    if (PQstatus(pg) != CONNECTION_OK) {
        std::fprintf(stderr, "postgresload: %s", PQerrorMessage(pg));
        return 1;
    }
    exec(pg, "drop table if exists " + table);
    if (!exec(pg, "create table " + table +
                      " (id int not null, name varchar(40) not null, amount float8 not null,"
                      " stamp timestamp(3) not null, price money not null)"))
        return 1;

    bench::BenchClock clock;
    CopyBuffer buffer;
    // Room for twice the 64 KiB at which the rows are sent. A row adds under 100 bytes and clear()
    // keeps the capacity, so the buffer does not grow during the timed load.
    buffer.bytes.reserve(1 << 17);
    const std::string copy = "copy " + table + " from stdin with (format binary)";
    int64_t sent = 0;
    while (sent < total) {
        PGresult* start = PQexec(pg, copy.c_str());
        const bool copying = PQresultStatus(start) == PGRES_COPY_IN;
        PQclear(start);
        if (!copying) {
            std::fprintf(stderr, "postgresload: %s", PQerrorMessage(pg));
            return 1;
        }
        static const char header[] = "PGCOPY\n\377\r\n\0\0\0\0\0\0\0\0\0";
        // An 11-byte signature, then a flags word and an extension length of four zero bytes each.
        // Counting 19 leaves out the literal's own terminating null. Each COPY is a stream of its
        // own and needs the header again.
        buffer.bytes.assign(header, header + 19);
        // The last batch may be short: 250000 rows in batches of 100000 go as 100000, 100000 and
        // 50000.
        const int64_t end = std::min(total, sent + batchRows);
        for (int64_t i = sent; i < end; ++i) {
            // A row opens with its 16-bit field count, and each field with its 32-bit byte length.
            buffer.be(5, 2);
            buffer.be(4, 4);
            buffer.be(uint32_t(int32_t(i)), 4);
            char name[40];
            // nameOf has filled `name` by the time field() reads it, and returns the length
            // without the null: row 7 sends the 13 bytes of "kestrel row 7".
            buffer.field(name, loadbench::nameOf(i, name));
            double amount = double(i) / 4;
            uint64_t bits;
            // Takes the double's bit pattern as an integer, so that be() can put it in network
            // order.
            std::memcpy(&bits, &amount, 8);
            buffer.be(8, 4);
            buffer.be(bits, 8);
            buffer.be(8, 4);
            // Microseconds from 2000-01-01: row 0 is 9497 days, or 820540800000000, and each later
            // row adds 1000000.
            buffer.be(uint64_t(kStampFrom2000 * kMicrosPerDay + i * 1000000), 8);
            buffer.be(8, 4);
            buffer.be(uint64_t(i), 8);  // cents
            if (buffer.bytes.size() >= (1 << 16)) {
                if (PQputCopyData(pg, buffer.bytes.data(), int(buffer.bytes.size())) != 1) return 1;
                buffer.bytes.clear();
            }
        }
        // A field count of -1 in place of a row's 5 ends the stream.
        buffer.be(0xffff, 2);
        if (PQputCopyData(pg, buffer.bytes.data(), int(buffer.bytes.size())) != 1 || PQputCopyEnd(pg, nullptr) != 1)
            return 1;
        // The COPY's own outcome comes only after the end of the data. Its row count must equal
        // the batch, and the loop below reads on to the null that ends the command.
        PGresult* r = PQgetResult(pg);
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK && std::atoll(PQcmdTuples(r)) == end - sent;
        if (!ok) std::fprintf(stderr, "postgresload: %s", PQerrorMessage(pg));
        PQclear(r);
        while ((r = PQgetResult(pg)) != nullptr) PQclear(r);
        if (!ok) return 1;
        sent = end;
    }
    loadbench::LoadReport report;
    report.stop(clock);
    // No expected minimum or count is -1 for a loaded table, so a column left unread shows as
    // WRONG.
    std::vector<double> v(5, -1);
    const bool ok =
        exec(pg,
             "select count(*), count(distinct id), min(id), max(id), "
             "sum(case when name = 'kestrel row ' || id and amount = id / 4.0 "
             "and stamp = timestamp '2026-01-01' + id * interval '1 second' "
             "and price = (id / 100.0)::numeric::money then 1 else 0 end) from " + table,
             &v) &&
        loadbench::Expected(total).matches(v.data());
    report.print("postgresql", total, ok ? "ok" : "WRONG");
    PQfinish(pg);
    return 0;
}
