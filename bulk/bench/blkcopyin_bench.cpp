// The client's own cost of copy-in: 1,000,000 rows of (int, varchar(40),
// float, datetime, money) bound in arrays of 1,000 and ended in batches of
// 100,000, sent to a server that discards them. Prints rows per second and
// the peak resident memory.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bulk/blkclient.h"
#include "bulk/bulkcp.h"
#include "bulk/tests/fakeclient.h"

using namespace faketest;

namespace {

// A multiple of arrayRows, since the loop sends whole arrays: 1,000 transfers of 1,000 rows end
// exactly at 1,000,000.
constexpr int rowsTotal = 1000000;
constexpr int arrayRows = 1000;
// Also a multiple of arrayRows, because the loop tests for the end of a batch only between arrays:
// 100,000 / 1,000 ends one after each 100th transfer.
constexpr int batchRows = 100000;

struct ClientMoneyValue {
    int32_t high;
    uint32_t low;
};
struct ClientDateTimeValue {
    int32_t days;
    uint32_t ticks;
};

int fail(const char* what)
{
    std::fprintf(stderr, "bench: %s failed\n", what);
    if (!reported.empty())
        std::fprintf(stderr, "  %s\n", reported.back().text.c_str());
    return 1;
}

} // namespace

int main()
{
    resetServer();
    FakeServer& s = server();
    s.clientHandler = recordMessage;
    s.discard = true;
    s.table.name = "load";
    // The fixed columns fill the row from offset 1: id takes 1 to 4, f 5 to 12, d 13 to 20 and m
    // 21 to 28, so the first 29 bytes are fixed. The name varies in length and has offset -1.
    s.table.minlen = 29;
    s.table.columns = {Column{"id", 56, 4, 0, 1}, Column{"name", 39, 40, 8, -1},
                       Column{"f", 62, 8, 0, 5}, Column{"d", 61, 8, 0, 13}, Column{"m", 60, 8, 0, 21}};

    BlkDesc* desc = nullptr;
    if (blkAllocWith(s.client(), s.connection(), BLK_VERSION_112, &desc) != 1)
        return fail("blk_alloc");

    std::vector<int32_t> ids(arrayRows), idLens(arrayRows, 4), nameLens(arrayRows), eight(arrayRows, 8);
    // Sized for the worst case of 40 bytes a name. The longest one made here, such as
    // name-999999-abcdefghij, is 22 characters, so the packed names end well before the buffer
    // does.
    std::vector<char> names(static_cast<size_t>(arrayRows) * 40);
    std::vector<double> floats(arrayRows);
    std::vector<ClientDateTimeValue> dates(arrayRows);
    std::vector<ClientMoneyValue> money(arrayRows);

    auto started = std::chrono::steady_clock::now();
    if (blk_init(desc, BLK_IN, "load", VC_NULLTERM) != 1)
        return fail("blk_init");
    auto bind = [&](int column, int32_t type, int32_t length, void* buffer, int32_t* lengths) {
        ClientDataFormat f{};
        f.datatype = type;
        f.maxLength = length;
        f.count = arrayRows;
        return blk_bind(desc, column, &f, buffer, lengths, nullptr) == 1;
    };
    int64_t sent = 0, committed = 0;
    while (sent < rowsTotal) {
        // Fill the arrays: names are packed, as the library steps them.
        size_t at = 0;
        for (int i = 0; i < arrayRows; ++i) {
            int64_t n = sent + i;
            ids[i] = static_cast<int32_t>(n);
            // The size of 41 allows 40 characters and the terminator. Since at advances by len
            // alone, the next name overwrites that terminator.
            int len = std::snprintf(names.data() + at, 41, "name-%lld-%s", static_cast<long long>(n),
                                    (n % 3) == 0 ? "abcdefghij" : "xy");
            nameLens[i] = len;
            at += static_cast<size_t>(len);
            floats[i] = static_cast<double>(n) / 7;
            dates[i] = {static_cast<int32_t>(40000 + n % 3650), static_cast<uint32_t>(n % 25920000)};
            money[i] = {0, static_cast<uint32_t>(n * 10000 + 1234)};
        }
        // Binding again sets the columns back to the start of the arrays before each transfer. The
        // count has to stay the same, since blkBindIn refuses a different one once the first bind
        // has fixed it.
        if (!bind(1, VC_INT_TYPE, 4, ids.data(), idLens.data()) ||
            !bind(2, VC_CHAR_TYPE, 40, names.data(), nameLens.data()) ||
            !bind(3, VC_FLOAT_TYPE, 8, floats.data(), eight.data()) ||
            !bind(4, VC_DATETIME_TYPE, 8, dates.data(), eight.data()) ||
            !bind(5, VC_MONEY_TYPE, 8, money.data(), eight.data()))
            return fail("blk_bind");
        if (blk_rowxfer(desc) != 1)
            return fail("blk_rowxfer");
        sent += arrayRows;
        if (sent % batchRows == 0) {
            int32_t rows = 0;
            if (blk_done(desc, CS_BLK_BATCH, &rows) != 1)
                return fail("blk_done batch");
            committed += rows;
        }
    }
    // The tenth batch ended inside the loop, at row 1,000,000, so this call ends the transfer with
    // an empty batch.
    int32_t rows = 0;
    if (blk_done(desc, CS_BLK_ALL, &rows) != 1)
        return fail("blk_done all");
    committed += rows;
    // Taken before blk_drop: the time covers blk_init, filling the arrays and the batch ends, but
    // not freeing the descriptor.
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    blk_drop(desc);

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("rows %lld committed %lld in %.3f s: %.0f rows/s; stream %lld bytes; peak RSS %ld KiB\n",
                static_cast<long long>(sent), static_cast<long long>(committed), seconds,
                static_cast<double>(sent) / seconds, static_cast<long long>(s.discardedBytes),
                usage.ru_maxrss);
    // The counts the server answered decide the exit code, not the number of rows handed over.
    return committed == rowsTotal ? 0 : fail("row count");
}
