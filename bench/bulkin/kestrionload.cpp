// Loads the benchmark's rows into a table of a running kestriond (or of the
// discarding server) through bulkcp32, bound in arrays and ended in
// batches, and prints one line: rows, seconds, rows per second, peak
// memory, CPU, and whether the table reads back with the expected sums
// (against the discarding server, "discard": reported as client-alone).
//   kestrionload SERVER TABLE ROWS [array rows] [batch rows] [check|discard]
// User sa; the password comes from KESTRION_PASSWORD.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bulkin/loadrows.h"
#include "bench/common/kestrionsession.h"
#include "bulk/bulkcp.h"

namespace {

// Runs a batch and drains its results; the values of its first row go to
// `values` as floats.
bool run(ClientCommand* cmd, const std::string& text, std::vector<double>* values = nullptr) {
    if (ct_command(cmd, VC_LANG_CMD, text.c_str(), VC_NULLTERM, VC_UNUSED) != VC_SUCCEED ||
        ct_send(cmd) != VC_SUCCEED)
        return false;
    bool ok = true;
    int32_t type = 0, r;
    while ((r = ct_results(cmd, &type)) == VC_SUCCEED) {
        if (type == VC_CMD_FAIL) ok = false;
        if (type != VC_ROW_RESULT) continue;
        std::vector<ClientDataFormat> formats(values ? values->size() : 0);
        for (size_t k = 0; k < formats.size(); ++k) {
            formats[k].datatype = VC_FLOAT_TYPE;
            formats[k].maxLength = 8;
            formats[k].count = 1;
            ct_bind(cmd, static_cast<int32_t>(k) + 1, &formats[k], &(*values)[k], nullptr, nullptr);
        }
        int32_t got = 0;
        while (ct_fetch(cmd, VC_UNUSED, VC_UNUSED, VC_UNUSED, &got) == VC_SUCCEED) {
        }
    }
    return ok && r == VC_END_RESULTS;
}

// One bound column: an array of elements of one type.
struct Column {
    ClientDataFormat format{};
    std::vector<uint8_t> values;
    std::vector<int32_t> lengths;
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: kestrionload SERVER TABLE ROWS [array rows] [batch rows] [check|discard]\n");
        return 2;
    }
    const std::string table = argv[2];
    const int64_t total = std::atoll(argv[3]);
    const int arrayRows = argc > 4 ? std::atoi(argv[4]) : 1000;
    const int64_t batchRows = argc > 5 ? std::atoll(argv[5]) : 100000;
    const bool check = argc <= 6 || std::strcmp(argv[6], "discard") != 0;
    if (total < 1 || arrayRows < 1 || batchRows < arrayRows || batchRows % arrayRows != 0 ||
        total % arrayRows != 0) {
        std::fprintf(stderr, "kestrionload: rows and batch rows must be multiples of array rows\n");
        return 2;
    }
    bench::KestrionLogin login;
    login.program = "kestrionload";
    login.server = argv[1];
    login.version = VC_VERSION_112;
    login.bulk = true;
    bench::KestrionSession session;
    if (!session.open(login)) return 1;
    ClientConnection* con = session.connection();
    ClientCommand* cmd = session.command();
    run(cmd, "drop table " + table);
    if (!run(cmd, "create table " + table +
                      " (id int, name varchar(40), amount float, stamp datetime, price money)")) {
        std::fprintf(stderr, "kestrionload: cannot create %s\n", table.c_str());
        return 1;
    }

    // Each column bound in its own type: no conversion in the library.
    const int32_t types[5] = {VC_INT_TYPE, VC_CHAR_TYPE, VC_FLOAT_TYPE, VC_DATETIME_TYPE, VC_MONEY_TYPE};
    const int32_t sizes[5] = {4, 40, 8, 8, 8};
    Column columns[5];
    bench::BenchClock clock;
    BlkDesc* desc = nullptr;
    if (blk_alloc(con, BLK_VERSION_112, &desc) != BLK_SUCCEED ||
        blk_init(desc, BLK_IN, table.c_str(), VC_NULLTERM) != BLK_SUCCEED) {
        std::fprintf(stderr, "kestrionload: blk_init failed\n");
        return 1;
    }
    for (int k = 0; k < 5; ++k) {
        Column& c = columns[k];
        c.format.datatype = types[k];
        c.format.maxLength = sizes[k];
        c.format.count = arrayRows;
        c.values.resize(size_t(sizes[k]) * size_t(arrayRows));
        c.lengths.assign(size_t(arrayRows), sizes[k]);
        if (blk_bind(desc, k + 1, &c.format, c.values.data(), c.lengths.data(), nullptr) != BLK_SUCCEED) {
            std::fprintf(stderr, "kestrionload: cannot bind column %d\n", k + 1);
            return 1;
        }
    }
    int64_t sent = 0;
    while (sent < total) {
        const int rows = arrayRows;  // ROWS is a multiple of the array rows
        // Character elements are packed: each takes its own length.
        uint8_t* name = columns[1].values.data();
        for (int r = 0; r < rows; ++r) {
            const int64_t i = sent + r;
            int32_t id = int32_t(i);
            std::memcpy(columns[0].values.data() + size_t(r) * 4, &id, 4);
            char text[40];
            int n = loadbench::nameOf(i, text);
            std::memcpy(name, text, size_t(n));
            name += n;
            columns[1].lengths[size_t(r)] = n;
            double amount = double(i) / 4;
            std::memcpy(columns[2].values.data() + size_t(r) * 8, &amount, 8);
            ClientDateTime stamp;
            const int64_t days1900 = loadbench::kStampDay + 25567 + i / 86400;  // 1900-01-01 to 1970: 25567 days
            stamp.days = int32_t(days1900);
            stamp.ticks = uint32_t(i % 86400 * 300);
            std::memcpy(columns[3].values.data() + size_t(r) * 8, &stamp, 8);
            const int64_t units = i * 100;  // 1/10000 of the money unit
            ClientMoney price{int32_t(units >> 32), uint32_t(units & 0xffffffff)};
            std::memcpy(columns[4].values.data() + size_t(r) * 8, &price, 8);
        }
        if (blk_rowxfer(desc) != BLK_SUCCEED) {
            std::fprintf(stderr, "kestrionload: blk_rowxfer failed after %lld rows\n", (long long)sent);
            return 1;
        }
        sent += rows;
        if (sent % batchRows == 0 && sent < total) {
            int32_t count = -1;
            if (blk_done(desc, CS_BLK_BATCH, &count) != BLK_SUCCEED || count != batchRows) {
                std::fprintf(stderr, "kestrionload: batch ended with %d rows\n", count);
                return 1;
            }
        }
    }
    int32_t count = -1;
    if (blk_done(desc, CS_BLK_ALL, &count) != BLK_SUCCEED) {
        std::fprintf(stderr, "kestrionload: the last batch failed\n");
        return 1;
    }
    loadbench::LoadReport report;
    report.stop(clock);
    blk_drop(desc);
    const char* verdict = "unchecked";
    if (check) {
        std::vector<double> v(5, -1);
        bool ok = run(cmd,
                      "select count(*), count(distinct id), min(id), max(id), "
                      "sum(case when name = 'kestrel row ' + convert(varchar(12), id) "
                      "and amount = convert(float, id) / 4 and stamp = dateadd(second, id, '2026-01-01') "
                      "and price = convert(money, id) / 100 then 1 else 0 end) from " + table,
                      &v) &&
                  loadbench::Expected(total).matches(v.data());
        verdict = ok ? "ok" : "WRONG";
    }
    report.print(check ? "kestriond" : "client-alone", total, verdict);
    return 0;
}
