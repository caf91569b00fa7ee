/*
 * Runs one test server for the whole test program and gives tests a ready client session, a record
 * of its messages and a check of fetched rows. A Session installs the two handlers on its context
 * and stores a pointer to its own record as the connection's user data; a handler follows that
 * pointer back to the record the test inspects. The records share one lock, and the server exists
 * only between the environment's SetUp and TearDown. A test normally connects, sends a batch, then
 * either drains the results into a short string or binds and checks the rows.
 */
#include "platform/client/tests/clienttesting.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

// Receives messages that cannot be tied to a Session, such as those posted without a connection or
// before the user data is set.
Recorded contextMessages;
// A cancel from another thread may post while the connection's own thread does.
std::mutex recordLock;

// Accepts the user data only if the read succeeds, returns exactly one pointer's worth of bytes
// and is not null; otherwise the shared context record is used. The pointer is good only as long
// as its Session lives.
Recorded* recordOf(ClientConnection* con) {
    Recorded* r = nullptr;
    int32_t n = 0;
    // User data holds a pointer; reading it from inside a handler is allowed.
    if (con && ct_con_props(con, VC_GET, VC_PROP_USERDATA, &r, sizeof r, &n) == VC_SUCCEED &&
        n == sizeof r && r)
        return r;
    return &contextMessages;
}

int32_t onClient(ClientContext*, ClientConnection* con, ClientMessage* m) {
    Recorded* r = recordOf(con);
    std::unique_lock<std::mutex> guard(recordLock);
    r->client.push_back(VC_MESSAGE_NUMBER(m->number));
    r->clientSeverity.push_back(VC_MESSAGE_SEVERITY(m->number));
    r->texts.push_back(std::string(m->text, size_t(m->textLength)));
    // Released before ct_cancel, which may post a message and so enter this handler again on the
    // same thread. std::mutex is not recursive, so holding it here could deadlock.
    guard.unlock();
    if (r->cancelOnTimeout && VC_MESSAGE_NUMBER(m->number) == 63) {
        EXPECT_EQ(ct_cancel(con, nullptr, VC_CANCEL_ATTN), VC_SUCCEED);
    }
    return VC_SUCCEED;
}

int32_t onServer(ClientContext*, ClientConnection* con, ServerMessage* m) {
    Recorded* r = recordOf(con);
    std::lock_guard<std::mutex> guard(recordLock);
    r->server.push_back(m->number);
    r->texts.push_back(std::string(m->text, size_t(m->textLength)));
    return VC_SUCCEED;
}

class ServerEnvironment : public testing::Environment {
public:
    // gtest calls SetUp once before the first test and TearDown after the last, so tests share
    // this server and its counters. Compare a counter with an earlier reading, not with a fixed
    // number.
    void SetUp() override { server_ = new TestServer(); }
    void TearDown() override {
        delete server_;
        server_ = nullptr;
    }
    static TestServer* server_;
};
TestServer* ServerEnvironment::server_ = nullptr;

// The variable exists only so that its initializer registers the environment before main runs.
// gtest takes ownership of the object, so nothing here deletes it.
[[maybe_unused]] testing::Environment* const environment =
    testing::AddGlobalTestEnvironment(new ServerEnvironment);

} // namespace

// Dereferences a null pointer outside SetUp to TearDown, so static initializers must not call it.
TestServer& server() { return *ServerEnvironment::server_; }

bool Recorded::has(int n) const { return std::find(client.begin(), client.end(), n) != client.end(); }
bool Recorded::hasServer(int n) const {
    return std::find(server.begin(), server.end(), n) != server.end();
}
// Empties the records but leaves cancelOnTimeout as the test set it.
void Recorded::clear() {
    client.clear();
    clientSeverity.clear();
    server.clear();
    texts.clear();
}

// The handlers are set on the context before the connection is allocated and serve it from there.
// The user data points into this object, so a Session must stay at one address while its
// connection exists.
Session::Session(int version) {
    EXPECT_EQ(cs_ctx_alloc(version, &context), VC_SUCCEED);
    EXPECT_EQ(ct_init(context, version), VC_SUCCEED);
    EXPECT_EQ(ct_callback(context, nullptr, VC_SET, VC_CLIENTMSG_CB,
                          reinterpret_cast<void*>(&onClient)),
              VC_SUCCEED);
    EXPECT_EQ(ct_callback(context, nullptr, VC_SET, VC_SERVERMSG_CB,
                          reinterpret_cast<void*>(&onServer)),
              VC_SUCCEED);
    EXPECT_EQ(ct_con_alloc(context, &connection), VC_SUCCEED);
    Recorded* self = &messages;
    EXPECT_EQ(ct_con_props(connection, VC_SET, VC_PROP_USERDATA, &self, sizeof self, nullptr),
              VC_SUCCEED);
}

Session::~Session() {
    int32_t status = 0;
    ct_con_props(connection, VC_GET, VC_PROP_STATUS, &status, 4, nullptr);
    // A forced close works even with results pending, as after a test that stopped halfway. The
    // order matters: connection first, then ct_exit, then the context itself.
    if ((status & VC_CONSTAT_CONNECTED) && !(status & VC_CONSTAT_DEAD))
        ct_close(connection, VC_FORCE_CLOSE);
    EXPECT_EQ(ct_exit(context, VC_FORCE_EXIT), VC_SUCCEED);
    EXPECT_EQ(cs_ctx_drop(context), VC_SUCCEED);
}

// Level 0 and a negative byteOrder mean "leave the default"; byte order 0 is a real value, so it
// cannot serve as that mark. Properties are set before ct_connect because login properties are
// fixed once connected.
bool Session::connect(const char* serverName, const char* user, const char* password, int level,
                      int byteOrder) {
    ct_con_props(connection, VC_SET, VC_PROP_USER, const_cast<char*>(user), VC_NULLTERM, nullptr);
    ct_con_props(connection, VC_SET, VC_PROP_PASSWORD, const_cast<char*>(password), VC_NULLTERM,
                 nullptr);
    const char* app = "clienttests";
    ct_con_props(connection, VC_SET, VC_PROP_APPLICATION, const_cast<char*>(app), VC_NULLTERM,
                 nullptr);
    if (level) {
        EXPECT_EQ(ct_con_props(connection, VC_SET, VC_PROP_LEVEL, &level, 4, nullptr), VC_SUCCEED);
    }
    if (byteOrder >= 0) {
        EXPECT_EQ(ct_con_props(connection, VC_SET, VC_PROP_BYTE_ORDER, &byteOrder, 4, nullptr),
                  VC_SUCCEED);
    }
    return ct_connect(connection, serverName, VC_NULLTERM) == VC_SUCCEED;
}

ClientCommand* Session::send(const std::string& text) {
    ClientCommand* cmd = nullptr;
    EXPECT_EQ(ct_cmd_alloc(connection, &cmd), VC_SUCCEED);
    EXPECT_EQ(ct_command(cmd, VC_LANG_CMD, text.c_str(), VC_NULLTERM, VC_UNUSED), VC_SUCCEED);
    EXPECT_EQ(ct_send(cmd), VC_SUCCEED);
    return cmd;
}

// Turns the remaining results into one comparable string: "count 5" gives "4047:5 4046:5 -205". It
// returns at the first code other than VC_SUCCEED and appends it, so a failure shows up in the
// text.
std::string Session::drain(ClientCommand* cmd) {
    std::string out;
    int32_t type = 0, r;
    while ((r = ct_results(cmd, &type)) == VC_SUCCEED) {
        if (!out.empty()) out += ' ';
        out += std::to_string(type);
        if (type == VC_CMD_SUCCEED || type == VC_CMD_DONE || type == VC_CMD_FAIL) {
            int32_t count = 0;
            EXPECT_EQ(ct_res_info(cmd, VC_ROW_COUNT, &count, 4, nullptr), VC_SUCCEED);
            // A negative count means the statement has none, and it is left out; a count of 0 is
            // printed as ":0".
            if (count >= 0) out += ":" + std::to_string(count);
        }
        if (type == VC_ROW_RESULT) {
            int32_t items = 0;
            ct_res_info(cmd, VC_NUM_ITEMS, &items, 4, nullptr);
            out += "(" + std::to_string(items) + ")";
            // Unread rows would make the next ct_results fail, so they are dropped here.
            EXPECT_EQ(ct_cancel(nullptr, cmd, VC_CANCEL_CURRENT), VC_SUCCEED);
        }
    }
    if (!out.empty()) out += ' ';
    out += std::to_string(r);
    return out;
}

namespace {

// Buffers for one bound column, with one entry per array row. The library writes to them at each
// fetch, so the vectors must not be resized after ct_bind.
struct Column {
    ClientDataFormat format{};
    std::vector<uint8_t> values;
    std::vector<int32_t> copied;
    std::vector<int16_t> indicators;
};

} // namespace

// Call it once ct_results has reported a row result. It reads to the end of the rows and returns
// how many there were, or 0 if the column count is wrong.
int fetchAndCheckRows(ClientCommand* cmd, int count) {
    int32_t items = 0;
    EXPECT_EQ(ct_res_info(cmd, VC_NUM_ITEMS, &items, 4, nullptr), VC_SUCCEED);
    EXPECT_EQ(items, kRowColumns);
    if (items != kRowColumns) return 0;
    Column columns[kRowColumns];
    const int expectTypes[kRowColumns] = {
        VC_TINYINT_TYPE, VC_SMALLINT_TYPE, VC_INT_TYPE,      VC_REAL_TYPE,
        VC_FLOAT_TYPE,   VC_BIT_TYPE,      VC_DATETIME_TYPE, VC_SMALLDATETIME_TYPE,
        VC_MONEY_TYPE,   VC_SMALLMONEY_TYPE, VC_NUMERIC_TYPE, VC_DECIMAL_TYPE,
        VC_VARCHAR_TYPE, VC_CHAR_TYPE,     VC_VARBINARY_TYPE};
    for (int c = 0; c < kRowColumns; ++c) {
        Column& col = columns[c];
        EXPECT_EQ(ct_describe(cmd, c + 1, &col.format), VC_SUCCEED);
        EXPECT_EQ(col.format.datatype, expectTypes[c]) << "column " << c + 1;
        EXPECT_TRUE(col.format.status & VC_STATUS_NULLABLE);
        col.format.count = count;
        // The filler values differ from valid answers: an indicator of 0 or -1 and a length of 0
        // all mean something, so an entry the library never wrote stands out as -77.
        col.values.assign(size_t(col.format.maxLength) * size_t(count), 0xEE);
        col.copied.assign(size_t(count), -77);
        col.indicators.assign(size_t(count), -77);
        EXPECT_EQ(ct_bind(cmd, c + 1, &col.format, col.values.data(), col.copied.data(),
                          col.indicators.data()),
                  VC_SUCCEED);
    }
    EXPECT_EQ(columns[10].format.precision, 38);
    EXPECT_EQ(columns[10].format.scale, 4);
    EXPECT_EQ(columns[12].format.maxLength, 30);
    EXPECT_EQ(std::string(columns[6].format.name), "stamp");
    int total = 0;
    int32_t rows = 0, r;
    while ((r = ct_fetch(cmd, VC_UNUSED, VC_UNUSED, VC_UNUSED, &rows)) == VC_SUCCEED) {
        EXPECT_GT(rows, 0);
        EXPECT_LE(rows, count);
        for (int k = 0; k < rows; ++k) {
            // i numbers the row in the whole result, while k is its place in the buffers, which
            // each fetch fills again from the start. With 100 rows already read, k = 5 is row 105.
            const int i = total + k;
            ExpectedRow e = expectRow(i);
            SCOPED_TRACE(testing::Message() << "row " << i);
            auto at = [&](int c) { return columns[c].values.data() + size_t(k) * size_t(columns[c].format.maxLength); };
            for (int c = 0; c < 12; ++c) {
                if (e.nullFixed) {
                    EXPECT_EQ(columns[c].indicators[size_t(k)], -1) << "column " << c + 1;
                    EXPECT_EQ(columns[c].copied[size_t(k)], 0);
                } else {
                    EXPECT_EQ(columns[c].indicators[size_t(k)], 0) << "column " << c + 1;
                }
            }
            if (!e.nullFixed) {
                EXPECT_EQ(*at(0), e.tiny);
                int16_t s;
                // The buffers are plain bytes with no promised alignment, so values are copied out
                // instead of being read through a cast pointer.
                std::memcpy(&s, at(1), 2);
                EXPECT_EQ(s, e.small);
                int32_t n;
                std::memcpy(&n, at(2), 4);
                EXPECT_EQ(n, e.integer);
                float f;
                std::memcpy(&f, at(3), 4);
                EXPECT_EQ(f, e.real);
                double d;
                std::memcpy(&d, at(4), 8);
                EXPECT_EQ(d, e.dbl);
                EXPECT_EQ(*at(5), e.bit);
                ClientDateTime dt;
                std::memcpy(&dt, at(6), 8);
                EXPECT_EQ(dt.days, e.datetime.days);
                EXPECT_EQ(dt.ticks, e.datetime.ticks);
                ClientSmallDateTime sdt;
                std::memcpy(&sdt, at(7), 4);
                EXPECT_EQ(sdt.days, e.smalldatetime.days);
                EXPECT_EQ(sdt.minutes, e.smalldatetime.minutes);
                ClientMoney m;
                std::memcpy(&m, at(8), 8);
                // The high half is widened to 64 bits before the shift. For example, high -1 with
                // low 0xFFFFFFFF gives -1.
                EXPECT_EQ(int64_t((uint64_t(uint32_t(m.high)) << 32) | m.low), e.money);
                std::memcpy(&n, at(9), 4);
                EXPECT_EQ(n, e.smallmoney);
                // 19 bytes in total: one for precision, one for scale and the 17 compared below.
                // The decimal column has 8 in the same way, 2 plus 6.
                EXPECT_EQ(columns[10].copied[size_t(k)], 3 + 16);
                EXPECT_EQ(at(10)[0], 38);
                EXPECT_EQ(at(10)[1], 4);
                EXPECT_EQ(std::memcmp(at(10) + 2, e.numeric.array, 17), 0);
                EXPECT_EQ(columns[11].copied[size_t(k)], 3 + 5);
                EXPECT_EQ(std::memcmp(at(11) + 2, e.decimal.array, 6), 0);
            }
            // The varchar has its own NULL pattern, independent of the twelve fixed columns.
            if (e.nullText) {
                EXPECT_EQ(columns[12].indicators[size_t(k)], -1);
            } else {
                EXPECT_EQ(std::string(reinterpret_cast<char*>(at(12)), size_t(columns[12].copied[size_t(k)])),
                          e.varchar);
            }
            EXPECT_EQ(std::string(reinterpret_cast<char*>(at(13)), size_t(columns[13].copied[size_t(k)])),
                      e.chars);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(at(14)), size_t(columns[14].copied[size_t(k)])),
                      e.binary);
        }
        total += rows;
    }
    // The loop also stops on VC_ROW_FAIL or an error; only a proper end of data passes.
    EXPECT_EQ(r, VC_END_DATA);
    return total;
}
