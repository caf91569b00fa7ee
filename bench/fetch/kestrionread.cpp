// Reads every row of a (int, varchar(40), float, datetime) table from a
// running kestriond through the client library, with array binding, and
// prints one line: rows, seconds, rows per second, peak memory, checksum.
//   kestrionread SERVER USER TABLE [rows per fetch] [packet size] [language|cursor]
// `language` (the default) sends the SELECT as a language command and reads
// its rows as they stream; `cursor` declares a read-only server cursor on
// it, asks for `rows per fetch` rows at a time and opens it (one send),
// fetches batch by batch and closes it. The password comes from
// KESTRION_PASSWORD, never from the command line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/common/kestrionsession.h"
#include "bench/common/readreport.h"

namespace {

// One bound column: an array of `batch` elements of the given type.
struct Column {
    ClientDataFormat format{};
    std::vector<uint8_t> values;
    std::vector<int32_t> lengths;
    std::vector<int16_t> indicators;
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: kestrionread SERVER USER TABLE [rows per fetch] [packet size] [language|cursor]\n");
        return 2;
    }
    const int batch = argc > 4 ? std::atoi(argv[4]) : 100;
    bench::KestrionLogin login;
    login.program = "kestrionread";
    login.server = argv[1];
    login.user = argv[2];
    // The server's default largest packet; a larger one must be allowed there.
    if (argc > 5) login.packetSize = std::atoi(argv[5]);
    const std::string way = argc > 6 ? argv[6] : "language";
    if (way != "language" && way != "cursor") {
        std::fprintf(stderr, "kestrionread: the way is language or cursor, not %s\n", way.c_str());
        return 2;
    }
    const bool cursor = way == "cursor";
    bench::KestrionSession session;
    if (!session.open(login)) return 1;
    ClientCommand* cmd = session.command();
    const std::string text = std::string("select id, name, amount, stamp from ") + argv[3];
    bench::BenchClock clock;
    if (cursor) {
        ct_cursor(cmd, VC_CURSOR_DECLARE, "kestrionread", VC_NULLTERM, text.c_str(), VC_NULLTERM, VC_READ_ONLY);
        ct_cursor(cmd, VC_CURSOR_ROWS, nullptr, VC_UNUSED, nullptr, VC_UNUSED, batch);
        ct_cursor(cmd, VC_CURSOR_OPEN, nullptr, VC_UNUSED, nullptr, VC_UNUSED, VC_UNUSED);
    } else {
        ct_command(cmd, VC_LANG_CMD, text.c_str(), VC_NULLTERM, VC_UNUSED);
    }
    if (ct_send(cmd) != VC_SUCCEED) return 1;
    int32_t type = 0;
    const int32_t wanted = cursor ? VC_CURSOR_RESULT : VC_ROW_RESULT;
    while (ct_results(cmd, &type) == VC_SUCCEED && type != wanted && type != VC_CMD_FAIL) {
    }
    if (type != wanted) {
        std::fprintf(stderr, "kestrionread: no rows\n");
        return 1;
    }
    // Each column bound in its own type: no conversion in the client.
    const int32_t types[4] = {VC_INT_TYPE, VC_CHAR_TYPE, VC_FLOAT_TYPE, VC_DATETIME_TYPE};
    const int32_t sizes[4] = {4, 40, 8, 8};
    Column columns[4];
    for (int i = 0; i < 4; ++i) {
        Column& c = columns[i];
        c.format.datatype = types[i];
        c.format.maxLength = sizes[i];
        c.format.count = batch;
        c.values.resize(size_t(sizes[i]) * size_t(batch));
        c.lengths.resize(size_t(batch));
        c.indicators.resize(size_t(batch));
        if (ct_bind(cmd, i + 1, &c.format, c.values.data(), c.lengths.data(), c.indicators.data()) !=
            VC_SUCCEED) {
            std::fprintf(stderr, "kestrionread: cannot bind column %d\n", i + 1);
            return 1;
        }
    }
    ReadChecksum sum;
    int32_t got = 0;
    int32_t rc;
    while ((rc = ct_fetch(cmd, VC_UNUSED, VC_UNUSED, VC_UNUSED, &got)) == VC_SUCCEED) {
        for (int32_t r = 0; r < got; ++r) {
            int32_t id;
            double amount;
            ClientDateTime stamp;
            std::memcpy(&id, columns[0].values.data() + size_t(r) * 4, 4);
            std::memcpy(&amount, columns[2].values.data() + size_t(r) * 8, 8);
            std::memcpy(&stamp, columns[3].values.data() + size_t(r) * 8, 8);
            const char* name = reinterpret_cast<const char*>(columns[1].values.data()) + size_t(r) * 40;
            sum.add(id, std::string_view(name, size_t(columns[1].lengths[size_t(r)])), amount,
                    int64_t(stamp.days) * 86400 + stamp.ticks / 300);
        }
    }
    if (rc != VC_END_DATA) {
        std::fprintf(stderr, "kestrionread: fetch ended with %d\n", rc);
        return 1;
    }
    while (ct_results(cmd, &type) == VC_SUCCEED) {
    }
    if (cursor) {
        ct_cursor(cmd, VC_CURSOR_CLOSE, nullptr, VC_UNUSED, nullptr, VC_UNUSED, VC_DEALLOC);
        if (ct_send(cmd) != VC_SUCCEED) return 1;
        while (ct_results(cmd, &type) == VC_SUCCEED)
            if (type == VC_CMD_FAIL) {
                std::fprintf(stderr, "kestrionread: the cursor did not close\n");
                return 1;
            }
    }
    printReadReport(cursor ? "kestriond-cursor" : "kestriond", sum, clock);
    return 0;
}
