// Reads N rows (default 1,000,000) of the test server's 15-column result
// with array binding, and prints the time taken and the rows per second.
// The server runs in this process on its own threads, over loopback TCP.
//   fetchbench [rows] [rows per fetch]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/client/clientlibrary.h"
#include "platform/client/supportlibrary.h"
#include "platform/client/tests/testserver.h"

// Times one query of a language batch from send to last result, binding each column to arrays so
// that one ct_fetch can deliver many rows. Context, connection and command are made in that order
// and released in reverse. The buffers bound before the first fetch are overwritten by each later
// one, so the loop takes what it needs before fetching again.
int main(int argc, char** argv) {
    const long rows = argc > 1 ? std::atol(argv[1]) : 1000000;
    const int batch = argc > 2 ? std::atoi(argv[2]) : 100;
    TestServer server;
    ClientContext* ctx = nullptr;
    ClientConnection* con = nullptr;
    ClientCommand* cmd = nullptr;
    if (cs_ctx_alloc(VC_VERSION_1100, &ctx) != VC_SUCCEED || ct_init(ctx, VC_VERSION_1100) != VC_SUCCEED ||
        ct_con_alloc(ctx, &con) != VC_SUCCEED)
        return 1;
    ct_con_props(con, VC_SET, VC_PROP_USER, const_cast<char*>(kUser), VC_NULLTERM, nullptr);
    ct_con_props(con, VC_SET, VC_PROP_PASSWORD, const_cast<char*>(kPassword), VC_NULLTERM, nullptr);
    // Asked for before ct_connect; a connection otherwise starts from 4096 bytes.
    int32_t packet = 16384;
    ct_con_props(con, VC_SET, VC_PROP_PACKET_SIZE, &packet, 4, nullptr);
    if (ct_connect(con, kSocketServer, VC_NULLTERM) != VC_SUCCEED) {
        std::fprintf(stderr, "cannot connect\n");
        return 1;
    }
    ct_cmd_alloc(con, &cmd);
    const std::string text = "rows " + std::to_string(rows);
    auto start = std::chrono::steady_clock::now();
    ct_command(cmd, VC_LANG_CMD, text.c_str(), VC_NULLTERM, VC_UNUSED);
    ct_send(cmd);
    int32_t type = 0;
    if (ct_results(cmd, &type) != VC_SUCCEED || type != VC_ROW_RESULT) return 1;
    int32_t items = 0;
    ct_res_info(cmd, VC_NUM_ITEMS, &items, 4, nullptr);
    // The outer vectors get their full size here and don't grow later, so the addresses given to
    // ct_bind stay valid through the fetch loop.
    std::vector<ClientDataFormat> formats(static_cast<size_t>(items));
    std::vector<std::vector<uint8_t>> values(static_cast<size_t>(items));
    std::vector<std::vector<int32_t>> lengths(static_cast<size_t>(items));
    std::vector<std::vector<int16_t>> indicators(static_cast<size_t>(items));
    for (int i = 0; i < items; ++i) {
        ct_describe(cmd, i + 1, &formats[size_t(i)]);
        // The count turns this into an array binding: with maxLength 4 and a batch of 100, the
        // column's buffer is 400 bytes, one element per row.
        formats[size_t(i)].count = batch;
        values[size_t(i)].resize(size_t(formats[size_t(i)].maxLength) * size_t(batch));
        lengths[size_t(i)].resize(size_t(batch));
        indicators[size_t(i)].resize(size_t(batch));
        ct_bind(cmd, i + 1, &formats[size_t(i)], values[size_t(i)].data(), lengths[size_t(i)].data(),
                indicators[size_t(i)].data());
    }
    long total = 0;
    int64_t checksum = 0;
    int32_t got = 0;
    while (ct_fetch(cmd, VC_UNUSED, VC_UNUSED, VC_UNUSED, &got) == VC_SUCCEED) {
        total += got;
        int32_t v;
        // Reads only the first row's element of the third column, so the checksum depends on the
        // batch size as well as the data.
        std::memcpy(&v, values[2].data(), 4);
        checksum += v;
    }
    // Reads the results left after the rows; ct_close without VC_FORCE_CLOSE needs none pending.
    while (ct_results(cmd, &type) == VC_SUCCEED) {
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%ld rows of %d columns, %d per fetch: %.3f s, %.0f rows/s (checksum %lld)\n", total,
                items, batch, seconds, double(total) / seconds, (long long)checksum);
    ct_cmd_drop(cmd);
    ct_close(con, VC_UNUSED);
    ct_con_drop(con);
    ct_exit(ctx, VC_UNUSED);
    cs_ctx_drop(ctx);
    // A short or overlong row count makes the exit status 1.
    return total == rows ? 0 : 1;
}
