// A server that takes bulk copy-in of the benchmark's table and discards
// the rows: what the client side costs alone. It answers "insert bulk" with
// the description of (id int, name varchar(40), amount float, stamp
// datetime, price money) as kestriond lays it out, every other batch with a
// plain done, and each bulk stream with the number of rows it held (read
// from the rows' length prefixes, nothing else).
//   discardserver           (user sa, password from KESTRION_PASSWORD)
// Prints "listening on npsock32,127.0.0.1,PORT" and runs until SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "platform/server/serverlibrary.h"

namespace {

ServerLoginVerifier verifier;

int32_t lookup(void*, const char* name, ServerLoginVerifier* out) {
    if (std::strcmp(name, "sa") != 0) return SRV_FAIL;
    *out = verifier;
    return SRV_SUCCEED;
}

struct TableColumn {
    const char* name;
    uint8_t type;
    int32_t length;
    int16_t offset;
};
// Fixed columns from offset 2, the varchar as variable column 1.
const TableColumn loadColumns[] = {{"id", 56, 4, 2},      {"name", 39, 40, -1}, {"amount", 62, 8, 6},
                                   {"stamp", 61, 8, 14}, {"price", 60, 8, 22}};
constexpr int16_t loadMinlen = 30;
constexpr int16_t loadMaxlen = loadMinlen + 2 + 40 + 2 + 1;

void describe(ServerThread* t, int item, const char* name, int type, int maxLength) {
    ClientDataFormat f{};
    std::strncpy(f.name, name, sizeof f.name - 1);
    f.nameLength = SRV_NULLTERM;
    f.datatype = type;
    f.maxLength = maxLength;
    srv_descfmt(t, SRV_SET, SRV_ROWDATA, item, &f);
}

void sendDescription(ServerThread* t, int32_t level) {
    struct Item {
        const char* name;
        int type, length;
    } items[] = {{"minlen", VC_SMALLINT_TYPE, 2}, {"maxlen", VC_SMALLINT_TYPE, 2},
                 {"colcnt", VC_SMALLINT_TYPE, 2}, {"name", VC_CHAR_TYPE, 132},
                 {"colid", VC_TINYINT_TYPE, 1},   {"type", VC_TINYINT_TYPE, 1},
                 {"length", VC_INT_TYPE, 4},      {"status", VC_TINYINT_TYPE, 1},
                 {"offset", VC_SMALLINT_TYPE, 2}, {"dflt", VC_TINYINT_TYPE, 1},
                 {"prec", VC_TINYINT_TYPE, 1},    {"scale", VC_TINYINT_TYPE, 1}};
    const int count = level >= 7364 ? 12 : 10;
    for (int i = 0; i < count; ++i) describe(t, i + 1, items[i].name, items[i].type, items[i].length);
    int16_t minlen = loadMinlen, maxlen = loadMaxlen, colcnt = 5, offset = 0;
    uint8_t colid = 0, type = 0, zero = 0;
    int32_t length = 0, nameLength = 0;
    char name[132];
    void* vars[12] = {&minlen, &maxlen, &colcnt, name, &colid, &type, &length, &zero, &offset, &zero, &zero, &zero};
    for (int i = 0; i < count; ++i)
        srv_bind(t, SRV_SET, SRV_ROWDATA, i + 1, nullptr, vars[i], i == 3 ? &nameLength : nullptr, nullptr);
    for (const TableColumn& c : loadColumns) {
        nameLength = static_cast<int32_t>(std::strlen(c.name));
        std::memcpy(name, c.name, static_cast<size_t>(nameLength));
        ++colid;
        type = c.type;
        length = c.length;
        offset = c.offset;
        srv_xferdata(t, SRV_SEND, SRV_ROWDATA);
    }
    srv_senddone(t, SRV_DONE_COUNT, 0, colcnt);
}

int32_t onLanguage(ServerThread* t) {
    const char* text = nullptr;
    int32_t length = 0;
    srv_language_text(t, &text, &length);
    int32_t level = 0;
    srv_thread_props(t, SRV_GET, SRV_T_FULL_LEVEL, &level, 4, nullptr);
    std::string batch(text, static_cast<size_t>(length));
    if (batch.rfind("insert bulk ", 0) == 0 && batch.find("nodescribe") == std::string::npos && level >= 7363)
        sendDescription(t, level);
    else
        srv_senddone(t, SRV_DONE_FINAL, 0, 0);
    return SRV_SUCCEED;
}

// Walks the rows' 2-byte length prefixes across the pieces.
int32_t onBulk(ServerThread* t) {
    const void* data = nullptr;
    int32_t length = 0;
    int64_t rows = 0;
    size_t skip = 0;      // bytes of the current row still to pass
    int prefixBytes = 0;  // bytes of a length prefix split between pieces
    uint8_t prefix[2] = {};
    int32_t r;
    while ((r = srv_get_piece(t, &data, &length)) == SRV_SUCCEED) {
        const auto* p = static_cast<const uint8_t*>(data);
        size_t n = static_cast<size_t>(length), i = 0;
        while (i < n) {
            if (skip > 0) {
                size_t step = skip < n - i ? skip : n - i;
                skip -= step;
                i += step;
                continue;
            }
            prefix[prefixBytes++] = p[i++];
            if (prefixBytes == 2) {
                skip = static_cast<size_t>(prefix[0] | prefix[1] << 8);
                prefixBytes = 0;
                ++rows;
            }
        }
    }
    if (r == SRV_END_DATA) srv_senddone(t, SRV_DONE_COUNT, 0, static_cast<int32_t>(rows));
    return SRV_SUCCEED;
}

volatile std::sig_atomic_t stopping = 0;
void onSignal(int) { stopping = 1; }

} // namespace

int main() {
    const char* password = std::getenv("KESTRION_PASSWORD");
    if (password == nullptr || *password == '\0') {
        std::fprintf(stderr, "discardserver: KESTRION_PASSWORD is not set\n");
        return 2;
    }
    srv_make_verifier(password, SRV_NULLTERM, 1000, &verifier);
    ServerInstance* server = nullptr;
    if (srv_server_alloc(&server) != SRV_SUCCEED) return 1;
    srv_login_lookup(server, lookup, nullptr);
    srv_handle(server, SRV_EV_LANGUAGE, onLanguage);
    srv_handle(server, SRV_EV_BULK, onBulk);
    if (srv_listen(server, "npsock32", "127.0.0.1 0") != SRV_SUCCEED) {
        std::fprintf(stderr, "discardserver: cannot listen\n");
        return 1;
    }
    int32_t port = 0;
    srv_server_props(server, SRV_GET, SRV_S_PORT, &port, 4, nullptr);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    std::printf("listening on npsock32,127.0.0.1,%d\n", port);
    std::fflush(stdout);
    while (!stopping) pause();
    srv_stop(server);
    srv_server_drop(server);
    return 0;
}
