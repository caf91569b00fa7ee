// The server-side entry points in a gateway of the test's own: a vserver
// program in this process whose handlers call blk_srvinit, blk_getrow,
// blk_colval, blk_gettext, blk_sendrow and blk_sendtext on a descriptor
// that blk_init opened on a running kestriond, with a bulkcp32 client in
// front of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "bulk/blksrv_api.h"
#include "bulk/examples/tests/gatewayfixture.h"
#include "bulk/rowimage.h"
#include "platform/client/supportlibrary.h"
#include "platform/server/serverlibrary.h"

namespace kes::test {
namespace {

// What a handler does: set by each test before the client sends.
std::mutex hookLock;
std::function<void(ServerThread*)> languageHook, bulkHook;

// Runs a copy of the hook, so that a test may set the next one meanwhile.
int32_t runHook(const std::function<void(ServerThread*)>& hook, ServerThread* t)
{
    std::function<void(ServerThread*)> h;
    {
        std::lock_guard<std::mutex> hold(hookLock);
        h = hook;
    }
    if (h)
        h(t);
    return SRV_SUCCEED;
}

int32_t onLanguage(ServerThread* t) { return runHook(languageHook, t); }
int32_t onBulk(ServerThread* t) { return runHook(bulkHook, t); }

ServerLoginVerifier verifier;
int32_t lookup(void*, const char* user, ServerLoginVerifier* out)
{
    if (std::strcmp(user, "sa") != 0)
        return SRV_FAIL;
    *out = verifier;
    return SRV_SUCCEED;
}

// The client messages the gateway side's descriptor reports (layer 1).
std::vector<std::pair<int, int>> libraryMessages;
int32_t onLibraryMessage(ClientContext*, ClientConnection*, ClientMessage* m)
{
    libraryMessages.push_back({(m->number >> 16) & 0xFF, m->number & 0xFF});
    if (std::getenv("KES_TRACE_MESSAGES") != nullptr)
        std::fprintf(stderr, "library message: %.*s\n", m->textLength, m->text);
    return VC_SUCCEED;
}

class ServerSide : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        place = new GatewayPlace;
        ASSERT_TRUE(place->startServer());
        srv_make_verifier(kAdminPassword, SRV_NULLTERM, 1000, &verifier);
        ASSERT_EQ(srv_server_alloc(&gateway), SRV_SUCCEED);
        srv_login_lookup(gateway, lookup, nullptr);
        srv_handle(gateway, SRV_EV_LANGUAGE, onLanguage);
        srv_handle(gateway, SRV_EV_BULK, onBulk);
        ASSERT_EQ(srv_listen(gateway, "npsock32", "127.0.0.1 0"), SRV_SUCCEED);
        int32_t port = 0;
        srv_server_props(gateway, SRV_GET, SRV_S_PORT, &port, 4, nullptr);
        place->setGateway(port);
        // The gateway's own descriptor, on a bulk login to kestriond.
        back = new BulkLogin(7364);
        ASSERT_TRUE(back->connected);
        ct_callback(nullptr, back->client.connection(), VC_SET, VC_CLIENTMSG_CB,
                    reinterpret_cast<void*>(&onLibraryMessage));
        ASSERT_EQ(blk_alloc(back->client.connection(), BLK_VERSION_112, &desc), BLK_SUCCEED);
    }
    static void TearDownTestSuite()
    {
        srv_server_drop(gateway);
        blk_drop(desc);
        delete back;
        delete place;
    }
    void TearDown() override
    {
        std::lock_guard<std::mutex> hold(hookLock);
        languageHook = bulkHook = nullptr;
    }
    static Reply admin(const std::string& batch)
    {
        Client c;
        EXPECT_TRUE(c.connect("sa", kAdminPassword));
        return c.run(batch);
    }
    // The hook for "insert bulk": blk_init for the table on kestriond, then
    // blk_srvinit to the client; its answer goes to *answer.
    static void describeWith(const std::string& table, int32_t* answer)
    {
        std::lock_guard<std::mutex> hold(hookLock);
        languageHook = [table, answer](ServerThread* t) {
            *answer = blk_init(desc, BLK_IN, table.c_str(), VC_NULLTERM) == BLK_SUCCEED
                          ? blk_srvinit(t, desc) : -999;
        };
    }
    static GatewayPlace* place;
    static ServerInstance* gateway;
    static BulkLogin* back;
    static BlkDesc* desc;
};
GatewayPlace* ServerSide::place = nullptr;
ServerInstance* ServerSide::gateway = nullptr;
BulkLogin* ServerSide::back = nullptr;
BlkDesc* ServerSide::desc = nullptr;

TEST_F(ServerSide, ClientBelowLevel7363GetsNoDescription)
{
    admin("create table g0 (a int, b varchar(10) null)");
    int32_t answer = 0;
    describeWith("g0", &answer);
    BulkLogin front(7360, place->gatewayAddress());
    ASSERT_TRUE(front.connected);
    Reply r = front.client.run("insert bulk g0");
    EXPECT_EQ(answer, 1);
    EXPECT_TRUE(r.errors().empty());
    for (const Result& result : r.results)
        EXPECT_NE(result.type, VC_ROW_RESULT);
    blk_done(desc, CS_BLK_ALL, nullptr);
}

// The description: 10 columns at 7363, 12 at 7364; one row per column, and
// a second result of the defaults when columns have them.
TEST_F(ServerSide, DescriptionHasOneRowPerColumnAndTheDefaults)
{
    admin("create table g1 (a int, b varchar(10) null)");
    admin("create table g2 (a int default 5, b varchar(10) default 'xy', c int null)");
    for (int32_t level : {7363, 7364}) {
        SCOPED_TRACE(level);
        const size_t width = level == 7364 ? 12 : 10;
        int32_t answer = 0;
        describeWith("g1", &answer);
        BulkLogin front(level, place->gatewayAddress());
        ASSERT_TRUE(front.connected);
        Reply plain = front.client.run("insert bulk g1");
        EXPECT_EQ(answer, 1);
        ASSERT_EQ(plain.types(), std::vector<int32_t>({VC_ROW_RESULT, VC_CMD_DONE}));
        EXPECT_EQ(plain.results[0].formats.size(), width);
        ASSERT_EQ(plain.results[0].rows.size(), 2u);
        EXPECT_EQ(plain.results[0].rows[0][3], "a");
        EXPECT_EQ(plain.results[0].rows[1][3], "b");
        EXPECT_EQ(plain.results[0].rows[1][2], "2"); // the column count
        blk_done(desc, CS_BLK_ALL, nullptr);

        describeWith("g2", &answer);
        Reply defaults = front.client.run("insert bulk g2");
        EXPECT_EQ(answer, 1);
        ASSERT_EQ(defaults.types(),
                  std::vector<int32_t>({VC_ROW_RESULT, VC_CMD_DONE, VC_ROW_RESULT, VC_CMD_DONE}));
        EXPECT_EQ(defaults.results[0].rows.size(), 3u);
        EXPECT_EQ(defaults.results[0].rows[0][9], "1"); // dflt
        EXPECT_EQ(defaults.results[0].rows[2][9], "0");
        ASSERT_EQ(defaults.results[2].formats.size(), 2u);
        EXPECT_EQ(std::string(defaults.results[2].formats[0].name), "1");
        EXPECT_EQ(defaults.results[0].rows[0][2], "3");
        // The descriptor keeps a character default as the server's
        // description gave it, padded to its column's length.
        std::string values = defaults.rows(1);
        EXPECT_EQ(values.substr(0, values.find_last_not_of(' ') + 1), "5|xy");
        blk_done(desc, CS_BLK_ALL, nullptr);
    }
}

TEST_F(ServerSide, NumericDefaultCannotBeDescribed)
{
    admin("create table g3 (a int, n numeric(10,2) default 1.5)");
    int32_t answer = -1;
    describeWith("g3", &answer);
    BulkLogin front(7364, place->gatewayAddress());
    ASSERT_TRUE(front.connected);
    Reply r = front.client.run("insert bulk g3");
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(r.errors(), std::vector<int32_t>({16044}));
    for (const Result& result : r.results)
        EXPECT_NE(result.type, VC_ROW_RESULT);
    blk_done(desc, CS_BLK_ALL, nullptr);
}

TEST_F(ServerSide, RowNeverReceivedIsNotSent)
{
    admin("create table g4 (a int)");
    int32_t sent = -1;
    {
        std::lock_guard<std::mutex> hold(hookLock);
        languageHook = [&sent](ServerThread* t) {
            if (blk_init(desc, BLK_IN, "g4", VC_NULLTERM) != BLK_SUCCEED)
                return;
            CS_BLK_ROW* row = nullptr;
            ASSERT_EQ(blk_rowalloc(t, desc, &row), BLK_SUCCEED);
            libraryMessages.clear();
            sent = blk_sendrow(desc, row);
            blk_rowdrop(t, desc, row);
        };
    }
    BulkLogin front(7364, place->gatewayAddress());
    ASSERT_TRUE(front.connected);
    front.client.run("insert bulk g4");
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(libraryMessages, (std::vector<std::pair<int, int>>{{1, 18}}));
    blk_done(desc, CS_BLK_ALL, nullptr);
}

// What the gateway saw of one row: blk_getrow's answer, the int column's
// value, and each blk_gettext answer with its bytes.
struct SeenRow {
    int32_t answer = 0;
    int32_t id = 0;
    std::vector<std::pair<int32_t, std::string>> pieces;
    bool operator==(const SeenRow&) const = default;
};

// Reads every row of the stream with blk_getrow and blk_gettext (pieces of
// at most `piece` bytes), forwards them, and ends the batch on kestriond.
// On the first row it also asks for values blk_colval must refuse.
void forwardAll(ServerThread* t, BlkDesc* d, std::vector<SeenRow>& seen, int32_t piece)
{
    CS_BLK_ROW* row = nullptr;
    ASSERT_EQ(blk_rowalloc(t, d, &row), BLK_SUCCEED);
    char buffer[64];
    for (;;) {
        SeenRow s;
        s.answer = blk_getrow(t, d, row);
        if (s.answer == BLK_END_DATA)
            break;
        ASSERT_TRUE(s.answer == BLK_SUCCEED || s.answer == BLK_HAS_TEXT) << s.answer;
        int32_t length = 0;
        EXPECT_EQ(blk_colval(t, d, row, 1, &s.id, 4, &length), BLK_SUCCEED);
        EXPECT_EQ(length, 4);
        if (seen.empty()) {
            int32_t wide = 0;
            EXPECT_EQ(blk_colval(t, d, row, 0, &wide, 4, &length), 0);  // 16049
            EXPECT_EQ(blk_colval(t, d, row, 1, &wide, 2, &length), 0);  // 16128
        }
        ASSERT_EQ(blk_sendrow(d, row), BLK_SUCCEED);
        if (s.answer == BLK_HAS_TEXT) {
            for (;;) {
                int32_t n = -1;
                int32_t r = blk_gettext(t, d, row, buffer, piece, &n);
                s.pieces.push_back({r, std::string(buffer, static_cast<size_t>(std::max(n, 0)))});
                ASSERT_EQ(blk_sendtext(d, row, buffer, n), BLK_SUCCEED);
                if (r != BLK_SUCCEED)
                    break;
            }
        }
        seen.push_back(s);
    }
    blk_rowdrop(t, d, row);
    int32_t rows = -1;
    ASSERT_EQ(blk_done(d, CS_BLK_ALL, &rows), BLK_SUCCEED);
    srv_senddone(t, SRV_DONE_COUNT, SRV_TRAN_NONE, rows);
}

// A bulkcp32 client's column: its buffer, length and indicator.
struct Column {
    char buffer[64] = {};
    int32_t length = 0;
    int16_t indicator = 0;
    void set(const void* v, int32_t n)
    {
        indicator = v != nullptr ? 0 : -1;
        length = v != nullptr ? n : 0;
        if (v != nullptr)
            std::memcpy(buffer, v, static_cast<size_t>(n));
    }
};

bool bind(BlkDesc* d, int32_t colnum, int32_t type, Column& c)
{
    ClientDataFormat f{};
    f.datatype = type;
    f.maxLength = sizeof c.buffer;
    f.count = 1;
    return blk_bind(d, colnum, &f, c.buffer, &c.length, &c.indicator) == BLK_SUCCEED;
}

// Ends the copy (blk_done of all its rows, which must succeed) and drops it;
// the numbers of the server messages the end brought, in order, and the row
// count it reported in rows.
std::vector<int32_t> endCopy(BlkDesc* d, int32_t& rows)
{
    std::vector<ServerMessage> messages;
    collectMessages(&messages);
    rows = -1;
    EXPECT_EQ(blk_done(d, CS_BLK_ALL, &rows), BLK_SUCCEED);
    collectMessages(nullptr);
    blk_drop(d);
    std::vector<int32_t> numbers;
    for (const ServerMessage& m : messages)
        numbers.push_back(m.number);
    return numbers;
}

struct Cell {
    const char* bytes; // null: NULL
    int32_t length;
};

TEST_F(ServerSide, RowsAndTextValuesAsTheGatewayReadsThem)
{
    struct Case {
        const char* table;
        std::vector<int32_t> types;                     // columns 2...
        std::vector<std::vector<Cell>> rows;            // columns 2... of rows 1, 2, ...
        std::vector<SeenRow> seen;
        const char* select;
        const char* expected;
    };
    const Case cases[] = {
        {"create table g5 (id int, c char(3) null, v varchar(10) null)",
         {VC_CHAR_TYPE, VC_CHAR_TYPE},
         {{{"x", 1}, {"abc", 3}}, {{nullptr, 0}, {nullptr, 0}}},
         {{1, 1, {}}, {1, 2, {}}},
         "select id, c, v from g5 order by id",
         "1|x  |abc;2|NULL|NULL"},
        // Text and image values in pieces of 4; null ones are done at once.
        {"create table g6 (id int, v varchar(20) null, t text null, im image null)",
         {VC_CHAR_TYPE, VC_TEXT_TYPE, VC_IMAGE_TYPE},
         {{{"a", 1}, {nullptr, 0}, {nullptr, 0}},
          {{"bb", 2}, {"hello world", 11}, {"\x01\x02", 2}},
          {{nullptr, 0}, {nullptr, 0}, {"\xff", 1}}},
         {{BLK_HAS_TEXT, 1, {{BLK_END_DATA, ""}}},
          {BLK_HAS_TEXT, 2, {{1, "hell"}, {1, "o wo"}, {1, "rld"}, {BLK_END_DATA, "\x01\x02"}}},
          {BLK_HAS_TEXT, 3, {{BLK_END_DATA, "\xff"}}}},
         "select id, v, convert(varchar(20), t), datalength(im) from g6 order by id",
         "1|a|NULL|NULL;2|bb|hello world|2;3|NULL|NULL|1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        ASSERT_TRUE(admin(c.table).errors().empty());
        std::string table = std::string(c.table).substr(13, 2);
        int32_t answer = 0;
        std::vector<SeenRow> seen;
        describeWith(table, &answer);
        {
            std::lock_guard<std::mutex> hold(hookLock);
            bulkHook = [&seen](ServerThread* t) { forwardAll(t, desc, seen, 4); };
        }
        BulkLogin front(7364, place->gatewayAddress());
        ASSERT_TRUE(front.connected);
        BlkDesc* d = nullptr;
        ASSERT_EQ(blk_alloc(front.client.connection(), BLK_VERSION_112, &d), BLK_SUCCEED);
        ASSERT_EQ(blk_init(d, BLK_IN, table.c_str(), VC_NULLTERM), BLK_SUCCEED);
        std::vector<Column> columns(c.types.size() + 1);
        ASSERT_TRUE(bind(d, 1, VC_INT_TYPE, columns[0]));
        for (size_t k = 0; k < c.types.size(); ++k)
            ASSERT_TRUE(bind(d, static_cast<int32_t>(k) + 2, c.types[k], columns[k + 1]));
        int32_t id = 0;
        for (const auto& row : c.rows) {
            ++id;
            columns[0].set(&id, 4);
            for (size_t k = 0; k < row.size(); ++k)
                columns[k + 1].set(row[k].bytes, row[k].length);
            ASSERT_EQ(blk_rowxfer(d), BLK_SUCCEED);
        }
        int32_t rows = -1;
        const std::vector<int32_t> numbers = endCopy(d, rows);
        EXPECT_EQ(rows, static_cast<int32_t>(c.rows.size()));
        EXPECT_EQ(seen, c.seen);
        EXPECT_EQ(numbers, std::vector<int32_t>({16049, 16128}));
        EXPECT_EQ(admin(c.select).rows(), c.expected);
    }
}

// A client that declared the other byte order at login sends its row
// lengths and numbers in that order: the gateway reads the row (whose
// variable part crosses offset 256, so the adjust table counts) after
// turning the length inside the row around, and forwards the row and its
// numbers in its own order.
TEST_F(ServerSide, RowLengthOfAClientOfTheOtherByteOrder)
{
    ASSERT_TRUE(admin("create table g7 (id int, v varchar(255) null, w varchar(100) null)").errors().empty());
    int32_t answer = 0;
    std::vector<SeenRow> seen;
    describeWith("g7", &answer);
    {
        std::lock_guard<std::mutex> hold(hookLock);
        bulkHook = [&seen](ServerThread* t) { forwardAll(t, desc, seen, 4); };
    }
    const uint16_t probe = 1;
    const bool hostBig = *reinterpret_cast<const uint8_t*>(&probe) == 0;
    int32_t other = hostBig ? 0 : 1;
    Client front(VC_VERSION_112);
    int32_t level = 7364, one = 1;
    ct_con_props(front.connection(), VC_SET, VC_PROP_LEVEL, &level, 4, nullptr);
    ct_con_props(front.connection(), VC_SET, VC_PROP_BULK_LOGIN, &one, 4, nullptr);
    ct_con_props(front.connection(), VC_SET, VC_PROP_BYTE_ORDER, &other, 4, nullptr);
    ASSERT_TRUE(connectThrough(front, place->gatewayAddress()));
    Reply description = front.run("insert bulk g7");
    ASSERT_EQ(answer, 1);
    ASSERT_EQ(description.results.size(), 2u);
    const auto& columns = description.results[0].rows; // minlen is the first value
    ASSERT_EQ(columns.size(), 3u);
    int32_t minlen = std::stoi(columns[0][0]);

    // The row as such a client builds it: an id of 1 and 250 and 40 bytes
    // of variable values.
    uint8_t image[bulk::blkRowBufferSize];
    bulk::BlkRowBuilder builder(image, sizeof image);
    ASSERT_TRUE(builder.begin(minlen, 2));
    const int32_t id = 0x01000000; // the bytes of 1 in the other order
    const std::string v(250, 'v'), w(40, 'w');
    ASSERT_EQ(builder.putFixed(std::stoi(columns[0][8]), &id, 4), bulk::BlkPlaceResult::placed);
    ASSERT_EQ(builder.putVariable(1, v.data(), 250), bulk::BlkPlaceResult::placed);
    ASSERT_EQ(builder.putVariable(2, w.data(), 40), bulk::BlkPlaceResult::placed);
    ASSERT_GT(builder.finish(2000, !hostBig), 256);

    ClientCommand* cmd = nullptr;
    ASSERT_EQ(ct_cmd_alloc(front.connection(), &cmd), VC_SUCCEED);
    ASSERT_EQ(ct_command(cmd, VC_BULK_CMD, nullptr, VC_UNUSED, 192), VC_SUCCEED);
    ASSERT_EQ(ct_send_data(cmd, const_cast<uint8_t*>(builder.data()), builder.size()), VC_SUCCEED);
    ASSERT_EQ(ct_send(cmd), VC_SUCCEED);
    int32_t type = 0, count = -1;
    while (ct_results(cmd, &type) == VC_SUCCEED)
        if (type == VC_CMD_DONE || type == VC_CMD_SUCCEED)
            ct_res_info(cmd, VC_ROW_COUNT, &count, sizeof count, nullptr);
    ct_cmd_drop(cmd);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(seen, (std::vector<SeenRow>{{1, 1, {}}}));
    EXPECT_EQ(admin("select id, datalength(v), datalength(w), substring(w, 39, 2) from g7").rows(),
              "1|250|40|ww");
}

// Character values of a client of another character set: translated into
// the server's set when both are single-byte sets, kept as they came (and
// reported with message 2402) when the client's set is not.
TEST_F(ServerSide, CharacterValuesOfAClientOfAnotherCharacterSet)
{
    ASSERT_TRUE(admin("create table g8 (id int, v varchar(10) null, t text null)").errors().empty());
    struct Case {
        const char* charset;
        std::string sent, stored;
        std::vector<int32_t> messages;
    };
    const Case cases[] = {
        {"cp850", "\x82\x81", "\xe9\xfc", {16049, 16128}},
        {"utf8", "\xc3\xa9", "\xc3\xa9", {2402, 16049, 16128, 2402}}, // the row, then the text
    };
    int32_t id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.charset);
        int32_t answer = 0;
        std::vector<SeenRow> seen;
        describeWith("g8", &answer);
        {
            std::lock_guard<std::mutex> hold(hookLock);
            bulkHook = [&seen](ServerThread* t) { forwardAll(t, desc, seen, 64); };
        }
        Client front(VC_VERSION_112);
        int32_t level = 7364, one = 1;
        ct_con_props(front.connection(), VC_SET, VC_PROP_LEVEL, &level, 4, nullptr);
        ct_con_props(front.connection(), VC_SET, VC_PROP_BULK_LOGIN, &one, 4, nullptr);
        ClientContext* context = nullptr;
        ct_con_props(front.connection(), VC_GET, VC_PROP_PARENT, &context, sizeof context, nullptr);
        ClientLocale* locale = nullptr;
        ASSERT_EQ(cs_loc_alloc(context, &locale), VC_SUCCEED);
        ASSERT_EQ(cs_locale(context, VC_SET, locale, VC_LC_CHARSET, const_cast<char*>(c.charset),
                            VC_NULLTERM, nullptr), VC_SUCCEED);
        ASSERT_EQ(ct_con_props(front.connection(), VC_SET, VC_PROP_LOCALE, locale, VC_UNUSED, nullptr),
                  VC_SUCCEED);
        ASSERT_TRUE(connectThrough(front, place->gatewayAddress()));
        BlkDesc* d = nullptr;
        ASSERT_EQ(blk_alloc(front.connection(), BLK_VERSION_112, &d), BLK_SUCCEED);
        ASSERT_EQ(blk_init(d, BLK_IN, "g8", VC_NULLTERM), BLK_SUCCEED);
        std::vector<Column> columns(3);
        ASSERT_TRUE(bind(d, 1, VC_INT_TYPE, columns[0]));
        ASSERT_TRUE(bind(d, 2, VC_CHAR_TYPE, columns[1]));
        ASSERT_TRUE(bind(d, 3, VC_TEXT_TYPE, columns[2]));
        ++id;
        columns[0].set(&id, 4);
        columns[1].set(c.sent.data(), static_cast<int32_t>(c.sent.size()));
        columns[2].set(c.sent.data(), static_cast<int32_t>(c.sent.size()));
        ASSERT_EQ(blk_rowxfer(d), BLK_SUCCEED);
        int32_t rows = -1;
        EXPECT_EQ(endCopy(d, rows), c.messages);
        ASSERT_EQ(seen.size(), 1u);
        ASSERT_EQ(seen[0].pieces.size(), 1u);
        EXPECT_EQ(seen[0].pieces[0].second, c.stored);
        EXPECT_EQ(admin("select v, t from g8 where id = " + std::to_string(id)).rows(),
                  c.stored + "|" + c.stored);
        cs_loc_drop(context, locale);
    }
}

} // namespace
} // namespace kes::test
