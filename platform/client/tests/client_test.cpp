// The client library against a real server built on vserver, over both
// transport drivers: logons, batches, array fetch, byte order, cancel and
// attention, time-outs, properties and the debug file.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/client/tests/clienttesting.h"

namespace {

// Tests that loop over this list expect identical results from both transports, so an expectation
// that differs by driver needs a test of its own.
const char* const kServers[] = {kSocketServer, kPipeServer};

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Uses EXPECT because gtest's ASSERT macros cannot appear in a function that returns a value. A
// get that fails without writing leaves -1 as the result.
int32_t intProperty(ClientConnection* con, int property) {
    int32_t v = -1;
    EXPECT_EQ(ct_con_props(con, VC_GET, property, &v, 4, nullptr), VC_SUCCEED);
    return v;
}

} // namespace

TEST(Logon, RightAndWrongPasswordAtEveryLevelOverBothDrivers) {
    server();
    // Indexed by level - 7360, so 7360 to 7362 expect 7, 7363 expects 8 and 7364 expects 9.
    const int shortLevel[] = {7, 7, 7, 8, 9};
    for (const char* name : kServers) {
        for (int level = 7360; level <= 7364; ++level) {
            SCOPED_TRACE(testing::Message() << name << " level " << level);
            Session s;
            ASSERT_TRUE(s.connect(name, kUser, kPassword, level));
            EXPECT_EQ(intProperty(s.connection, VC_PROP_LEVEL), level);
            EXPECT_EQ(intProperty(s.connection, VC_PROP_STATUS), VC_CONSTAT_CONNECTED);
            ClientCommand* cmd = s.send("level");
            int32_t type = 0;
            ASSERT_EQ(ct_results(cmd, &type), VC_SUCCEED);
            ASSERT_EQ(type, VC_ROW_RESULT);
            ClientDataFormat f{};
            ASSERT_EQ(ct_describe(cmd, 1, &f), VC_SUCCEED);
            int32_t values[2] = {0, 0};
            // One row per fetch, so a single int32_t per column is room enough. The format
            // described for column 1 also serves to bind column 2.
            f.count = 1;
            ASSERT_EQ(ct_bind(cmd, 1, &f, &values[0], nullptr, nullptr), VC_SUCCEED);
            ASSERT_EQ(ct_bind(cmd, 2, &f, &values[1], nullptr, nullptr), VC_SUCCEED);
            int32_t rows = 0;
            ASSERT_EQ(ct_fetch(cmd, VC_UNUSED, VC_UNUSED, VC_UNUSED, &rows), VC_SUCCEED);
            EXPECT_EQ(rows, 1);
            EXPECT_EQ(values[0], shortLevel[level - 7360]);
            EXPECT_EQ(values[1], level);
            // The end of the rows has to be fetched before drain() runs, since ct_results fails
            // while rows are unread.
            EXPECT_EQ(ct_fetch(cmd, VC_UNUSED, VC_UNUSED, VC_UNUSED, &rows), VC_END_DATA);
            // drain() writes each result type with its row count, then the code that ended its
            // loop. Here one result with a count of 1 is left, followed by -205.
            EXPECT_EQ(s.drain(cmd), "4046:1 -205");
            EXPECT_TRUE(s.messages.client.empty());
            EXPECT_EQ(ct_cmd_drop(cmd), VC_SUCCEED);
            EXPECT_EQ(ct_close(s.connection, VC_UNUSED), VC_SUCCEED);

            Session wrong;
            EXPECT_FALSE(wrong.connect(name, kUser, "not-the-password", level));
            EXPECT_TRUE(wrong.messages.hasServer(4002));
            EXPECT_TRUE(wrong.messages.has(7));
            // A refused logon leaves the connection structure readable, with no status bit set.
            EXPECT_EQ(intProperty(wrong.connection, VC_PROP_STATUS), 0);
        }
    }
}

// The unknown name must bring the same server message, 4002, as a wrong password, so that message
// does not tell which of the two was wrong. The swapped case pairs a valid user with a password
// that belongs to a different user.
TEST(Logon, UnknownUserLooksLikeAWrongPasswordAndOtherUsersWork) {
    Session unknown;
    EXPECT_FALSE(unknown.connect(kSocketServer, "nobody", kPassword));
    EXPECT_TRUE(unknown.messages.hasServer(4002));
    Session other;
    EXPECT_TRUE(other.connect(kSocketServer, "other", "other-pass"));
    Session swapped;
    EXPECT_FALSE(swapped.connect(kSocketServer, "other", kPassword)) << "another user's password";
}

TEST(Logon, PacketSizeAboveTheServersLimitIsRefusedWith4024) {
    Session s;
    int32_t size = 32768;
    ASSERT_EQ(ct_con_props(s.connection, VC_SET, VC_PROP_PACKET_SIZE, &size, 4, nullptr), VC_SUCCEED);
    EXPECT_FALSE(s.connect(kSocketServer));
    EXPECT_TRUE(s.messages.hasServer(4024));
    s.messages.clear();
    // The second attempt reuses the connection that was just refused, so a failed logon must leave
    // it fit for another ct_connect with changed properties.
    size = 8192;
    ASSERT_EQ(ct_con_props(s.connection, VC_SET, VC_PROP_PACKET_SIZE, &size, 4, nullptr), VC_SUCCEED);
    ASSERT_TRUE(s.connect(kSocketServer));
    EXPECT_EQ(intProperty(s.connection, VC_PROP_PACKET_SIZE), 8192);
}

TEST(Logon, ServerNamesResolveThroughTheAddressFile) {
    {
        Session s;
        EXPECT_TRUE(s.connect("kes_indirect")) << "a QUERY entry naming another entry";
        char db[64] = {};
        // connect() sets no database, so the name read here is not an echo of something the test
        // supplied.
        ASSERT_EQ(ct_con_props(s.connection, VC_GET, VC_PROP_DATABASE, db, sizeof db, nullptr), VC_SUCCEED);
        EXPECT_STREQ(db, "testdb");
    }
    struct Case {
        const char* name;
        const char* why;
    };
    for (Case c : {Case{"NO_SUCH_SERVER", "not in the address file"},
                   Case{"KES_UNLISTED", "driver not in vnet.cfg"}}) {
        Session s;
        EXPECT_FALSE(s.connect(c.name)) << c.why;
        EXPECT_TRUE(s.messages.has(3)) << c.why;
    }
    // No name: the default server setting.
    setenv("VARNEL_DEFAULT_SERVER", kPipeServer, 1);
    Session s;
    // ct_connect is called directly because this case needs a null name with length 0, while
    // Session::connect() passes VC_NULLTERM. User and password are therefore set by hand. A
    // failing ASSERT here would return before unsetenv and leave the variable set for later tests,
    // which an EXPECT does not.
    EXPECT_EQ(ct_con_props(s.connection, VC_SET, VC_PROP_USER, const_cast<char*>(kUser), VC_NULLTERM, nullptr), VC_SUCCEED);
    EXPECT_EQ(ct_con_props(s.connection, VC_SET, VC_PROP_PASSWORD, const_cast<char*>(kPassword), VC_NULLTERM, nullptr), VC_SUCCEED);
    EXPECT_EQ(ct_connect(s.connection, nullptr, 0), VC_SUCCEED);
    unsetenv("VARNEL_DEFAULT_SERVER");
}

TEST(Results, ABatchGivesEachStatementsResultCountAndMessages) {
    for (const char* name : kServers) {
        SCOPED_TRACE(name);
        Session s;
        ASSERT_TRUE(s.connect(name));
        ClientCommand* cmd = s.send("rows 3;count 5;fail;msg;rows 0;use pubs;count 0");
        // Reading the trace by statement: "rows 3" gives 4040(15) for a result of 15 columns, then
        // 4046:3. "count 5" gives 4047:5 4046:5, and "fail" gives 4048 4046 with no counts. "msg"
        // and "use pubs" each give 4047 4046, also without counts, whereas "count 0" does print
        // its :0. The rows are skipped by drain(), yet their full count is still reported.
        EXPECT_EQ(s.drain(cmd),
                  "4040(15) 4046:3 4047:5 4046:5 4048 4046 4047 4046 4040(15) 4046:0 4047 4046 "
                  "4047:0 4046:0 -205");
        // The whole vector is compared, so an extra, missing or reordered server message fails the
        // test, including one that arrives during the logon.
        EXPECT_EQ(s.messages.server, (std::vector<int>{208, 5701}));
        char db[64] = {};
        // The client never set this property; its value has to follow the "use pubs" that ran
        // inside the batch.
        ASSERT_EQ(ct_con_props(s.connection, VC_GET, VC_PROP_DATABASE, db, sizeof db, nullptr), VC_SUCCEED);
        EXPECT_STREQ(db, "pubs");
        // The command can be used again, and ct_results after the end stays at the end.
        int32_t type;
        EXPECT_EQ(ct_results(cmd, &type), VC_END_RESULTS);
        ASSERT_EQ(ct_command(cmd, VC_LANG_CMD, "count 9", VC_NULLTERM, VC_UNUSED), VC_SUCCEED);
        ASSERT_EQ(ct_send(cmd), VC_SUCCEED);
        EXPECT_EQ(s.drain(cmd), "4047:9 4046:9 -205");
        ct_cmd_drop(cmd);
    }
}

// The steps build on each other: the unread rows of the first command are what make the later
// ct_results, the second ct_send and the plain ct_close fail. Reordering them changes what is
// being tested.
TEST(Results, MisuseFailsWithAMessage) {
    Session s;
    ASSERT_TRUE(s.connect(kSocketServer));
    ClientCommand* cmd = nullptr;
    ASSERT_EQ(ct_cmd_alloc(s.connection, &cmd), VC_SUCCEED);
    int32_t type;
    // No ct_command has been given to this command yet, so there is nothing to send.
    EXPECT_EQ(ct_send(cmd), VC_FAIL);
    EXPECT_TRUE(s.messages.has(181));
    ASSERT_EQ(ct_command(cmd, VC_LANG_CMD, "rows 5", VC_NULLTERM, VC_UNUSED), VC_SUCCEED);
    ASSERT_EQ(ct_send(cmd), VC_SUCCEED);
    ASSERT_EQ(ct_results(cmd, &type), VC_SUCCEED);
    s.messages.clear();
    EXPECT_EQ(ct_results(cmd, &type), VC_FAIL) << "rows are unread";
    EXPECT_TRUE(s.messages.has(163));
    ClientDataFormat f{};
    // Columns are numbered from 1 and the result has 15, so 16 is the first number past the end.
    EXPECT_EQ(ct_describe(cmd, 16, &f), VC_FAIL);
    EXPECT_TRUE(s.messages.has(103));
    ASSERT_EQ(ct_describe(cmd, 6, &f), VC_SUCCEED); // bit
    // Turning the described bit format into datetime asks for a conversion that is not available.
    // The refusal comes from ct_bind itself, before any row is fetched.
    f.datatype = VC_DATETIME_TYPE;
    f.maxLength = 8;
    uint8_t buffer[8];
    EXPECT_EQ(ct_bind(cmd, 6, &f, buffer, nullptr, nullptr), VC_FAIL);
    EXPECT_TRUE(s.messages.has(24));
    ClientCommand* second = nullptr;
    ASSERT_EQ(ct_cmd_alloc(s.connection, &second), VC_SUCCEED);
    // Preparing a second command is allowed while the first has results pending; it is the send
    // that needs the connection to be free.
    ASSERT_EQ(ct_command(second, VC_LANG_CMD, "count 1", VC_NULLTERM, VC_UNUSED), VC_SUCCEED);
    EXPECT_EQ(ct_send(second), VC_FAIL) << "one active command per connection";
    EXPECT_EQ(ct_close(s.connection, VC_UNUSED), VC_FAIL) << "results pending";
    EXPECT_EQ(ct_cancel(nullptr, cmd, VC_CANCEL_ALL), VC_SUCCEED);
    // The text given to the second command survived its failed send, so it goes out now without
    // another ct_command.
    EXPECT_EQ(ct_send(second), VC_SUCCEED);
    EXPECT_EQ(s.drain(second), "4047:1 4046:1 -205");
    int32_t password = 0;
    EXPECT_EQ(ct_con_props(s.connection, VC_GET, VC_PROP_PASSWORD, &password, 4, nullptr), VC_FAIL)
        << "the password is never read back";
}

TEST(Fetch, ArraysOfAHundredRowsWithNullsAndEveryFixedDatatype) {
    for (const char* name : kServers) {
        SCOPED_TRACE(name);
        Session s;
        ASSERT_TRUE(s.connect(name));
        // 1050 is not a multiple of the 100-row array, so with full arrays there are ten fetches
        // of 100 and a last one of 50. The trailing "count 2" shows that reading resumes at the
        // right place after the rows.
        ClientCommand* cmd = s.send("rows 1050;count 2");
        int32_t type = 0;
        ASSERT_EQ(ct_results(cmd, &type), VC_SUCCEED);
        ASSERT_EQ(type, VC_ROW_RESULT);
        EXPECT_EQ(fetchAndCheckRows(cmd, 100), 1050);
        EXPECT_EQ(s.drain(cmd), "4046:1050 4047:2 4046:2 -205");
        EXPECT_TRUE(s.messages.client.empty());
    }
}

TEST(Fetch, AClientDeclaringTheOtherByteOrderGetsTheSameValues) {
    Session s;
    // Finds the host's byte order from the first byte of kRowColumns, whose value is 15. A
    // little-endian host has 15 there and declares 1; a big-endian host has 0 there and declares
    // 0.
    const int other = (reinterpret_cast<const uint8_t*>(&kRowColumns)[0] == 0) ? 0 : 1;
    ASSERT_TRUE(s.connect(kSocketServer, kUser, kPassword, 0, other));
    EXPECT_EQ(intProperty(s.connection, VC_PROP_BYTE_ORDER), other);
    ClientCommand* cmd = s.send("rows 250");
    int32_t type = 0;
    ASSERT_EQ(ct_results(cmd, &type), VC_SUCCEED);
    // The helper copies bound bytes straight into native types, so it passes only if values arrive
    // in the host's order, whatever order the logon declared.
    EXPECT_EQ(fetchAndCheckRows(cmd, 100), 250);
}

TEST(Fetch, ConversionsAndCutValuesOnBind) {
    Session s;
    ASSERT_TRUE(s.connect(kSocketServer));
    ClientCommand* cmd = s.send("rows 2");
    int32_t type = 0;
    ASSERT_EQ(ct_results(cmd, &type), VC_SUCCEED);
    // int as text, numeric as text, varchar into 3 bytes.
    ClientDataFormat asText{};
    asText.datatype = VC_CHAR_TYPE;
    // The array stride is maxLength, so it has to equal the inner dimension of ints and numerics,
    // 60. With count 2, both rows land in a single fetch.
    asText.maxLength = 60;
    asText.format = VC_FMT_NULLTERM;
    asText.count = 2;
    char ints[2][60], numerics[2][60], cut[2][3];
    int32_t intLengths[2], cutLengths[2];
    int16_t cutIndicators[2];
    ASSERT_EQ(ct_bind(cmd, 3, &asText, ints, intLengths, nullptr), VC_SUCCEED);
    ASSERT_EQ(ct_bind(cmd, 11, &asText, numerics, nullptr, nullptr), VC_SUCCEED);
    ClientDataFormat small = asText;
    small.datatype = VC_VARCHAR_TYPE;
    // Without a terminator all 3 bytes hold data, which is why cut[1] is later read with an
    // explicit length and not as a C string.
    small.format = VC_FMT_UNUSED;
    small.maxLength = 3;
    ASSERT_EQ(ct_bind(cmd, 13, &small, cut, cutLengths, cutIndicators), VC_SUCCEED);
    int32_t rows = 0;
    // A value that was cut makes the fetch return VC_ROW_FAIL, yet both rows are delivered and
    // counted. A loop that runs only on VC_SUCCEED would miss them.
    EXPECT_EQ(ct_fetch(cmd, VC_UNUSED, VC_UNUSED, VC_UNUSED, &rows), VC_ROW_FAIL);
    EXPECT_EQ(rows, 2);
    EXPECT_STREQ(ints[0], "-7");
    EXPECT_STREQ(ints[1], "993");
    EXPECT_EQ(intLengths[1], 3);
    // These numbers have more significant digits than a double can hold, so an exact match rules
    // out a conversion by way of floating point.
    EXPECT_STREQ(numerics[0], "10000000000000000000000000.0007");
    EXPECT_STREQ(numerics[1], "-20000000000000000000000000.0007");
    EXPECT_EQ(cutIndicators[0], -1) << "row 0's varchar is NULL";
    EXPECT_EQ(std::string(cut[1], 3), "row");
    // Row 1's varchar is 5 bytes long and 3 fit, so the indicator is 5. An indicator thus has
    // three meanings here: -1 for NULL, 0 for a whole value, and a positive original length for a
    // cut one.
    EXPECT_EQ(cutIndicators[1], 5) << "the indicator gives the whole length";
    EXPECT_TRUE(s.messages.has(36));
}

TEST(Cancel, CurrentSkipsTheRestOfAResultAndAllStopsALongOne) {
    for (const char* name : kServers) {
        SCOPED_TRACE(name);
        Session s;
        ASSERT_TRUE(s.connect(name));
        ClientCommand* cmd = s.send("rows 20000;count 4");
        int32_t type = 0, rows = 0;
        ASSERT_EQ(ct_results(cmd, &type), VC_SUCCEED);
        ClientDataFormat f{};
        ASSERT_EQ(ct_describe(cmd, 3, &f), VC_SUCCEED);
        int32_t values[10];
        f.count = 10;
        ASSERT_EQ(ct_bind(cmd, 3, &f, values, nullptr, nullptr), VC_SUCCEED);
        ASSERT_EQ(ct_fetch(cmd, VC_UNUSED, VC_UNUSED, VC_UNUSED, &rows), VC_SUCCEED);
        EXPECT_EQ(values[8], expectRow(8).integer);
        // Only 10 of the 20000 rows were fetched. The cancel drops the others but leaves the batch
        // running, so the full row count and the results of "count 4" still follow.
        ASSERT_EQ(ct_cancel(nullptr, cmd, VC_CANCEL_CURRENT), VC_SUCCEED);
        EXPECT_EQ(s.drain(cmd), "4046:20000 4047:4 4046:4 -205");

        const int attentionsBefore = server().attentions;
        cmd = s.send("endless;count 4");
        ASSERT_EQ(ct_results(cmd, &type), VC_SUCCEED);
        // The format is carried over from the first command, still an int with 10 rows per fetch,
        // so it fits the values array without another ct_describe.
        ASSERT_EQ(ct_bind(cmd, 3, &f, values, nullptr, nullptr), VC_SUCCEED);
        for (int i = 0; i < 5; ++i)
            ASSERT_EQ(ct_fetch(cmd, VC_UNUSED, VC_UNUSED, VC_UNUSED, &rows), VC_SUCCEED);
        auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(ct_cancel(s.connection, nullptr, VC_CANCEL_ALL), VC_SUCCEED);
        // The statement has no end of its own, so a cancel that tried to read through its rows
        // would not come back within this bound.
        EXPECT_LT(secondsSince(start), 10.0);
        // After VC_CANCEL_ALL the command is simply finished: "count 4" gives no results and no
        // VC_CANCELLED is reported.
        EXPECT_EQ(ct_results(cmd, &type), VC_END_RESULTS);
        // Shows that the cancel reached the server and was not just rows thrown away on the client
        // side.
        EXPECT_GT(server().attentions, attentionsBefore);
        // The connection goes on.
        ClientCommand* next = s.send("count 6");
        EXPECT_EQ(s.drain(next), "4047:6 4046:6 -205");
        // The command has already been drained, so this cancel succeeds without work and only
        // posts message 245.
        EXPECT_EQ(ct_cancel(nullptr, next, VC_CANCEL_ALL), VC_SUCCEED);
        EXPECT_TRUE(s.messages.has(245)) << "nothing left to cancel";
    }
}

TEST(Cancel, AttentionStopsABusyServerAndASecondOneAlsoSucceeds) {
    for (const char* name : kServers) {
        SCOPED_TRACE(name);
        Session s;
        ASSERT_TRUE(s.connect(name));
        ClientCommand* cmd = s.send("sleep 60000;count 1");
        auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(ct_cancel(s.connection, nullptr, VC_CANCEL_ATTN), VC_SUCCEED);
        // Sent before any result has been read, so the first attention is still unacknowledged to
        // the caller. Repeating it must not count as an error.
        EXPECT_EQ(ct_cancel(s.connection, nullptr, VC_CANCEL_ATTN), VC_SUCCEED);
        EXPECT_TRUE(s.messages.has(112));
        int32_t type = 0;
        // Unlike VC_CANCEL_ALL, an attention is reported by ct_results: VC_CANCELLED once, then
        // VC_END_RESULTS. The test reads both before it sends the next command.
        EXPECT_EQ(ct_results(cmd, &type), VC_CANCELLED);
        EXPECT_LT(secondsSince(start), 10.0);
        EXPECT_EQ(ct_results(cmd, &type), VC_END_RESULTS);
        ClientCommand* next = s.send("count 3");
        EXPECT_EQ(s.drain(next), "4047:3 4046:3 -205");
    }
}

TEST(Timeouts, AQueryTimeoutGives63AndInterruptsTheServer) {
    for (const char* name : kServers) {
        SCOPED_TRACE(name);
        Session s;
        ASSERT_TRUE(s.connect(name));
        int32_t seconds = 1;
        // Set on the context after the connection is already open, so the limit has to apply to
        // existing connections as well.
        ASSERT_EQ(ct_config(s.context, VC_SET, VC_PROP_QUERY_TIMEOUT, &seconds, 4, nullptr), VC_SUCCEED);
        s.messages.cancelOnTimeout = true; // as the driver's handler does
        ClientCommand* cmd = s.send("sleep 30000");
        auto start = std::chrono::steady_clock::now();
        int32_t type = 0;
        EXPECT_EQ(ct_results(cmd, &type), VC_FAIL);
        double waited = secondsSince(start);
        // The lower bound shows that the call really waited for the limit instead of failing at
        // once. It sits slightly under one second to leave room for timer rounding.
        EXPECT_GE(waited, 0.9);
        EXPECT_LT(waited, 10.0);
        // An ASSERT, because the next line reads element 0 of a vector that would be empty if no
        // message had arrived.
        ASSERT_TRUE(s.messages.has(63));
        EXPECT_EQ(s.messages.clientSeverity[0], VC_SEV_RETRY);
        // Equality, not a bit test: the connected bit must be set and the dead bit must not be.
        // The attention sent from the handler is what lets the connection go on after the
        // time-out.
        EXPECT_EQ(intProperty(s.connection, VC_PROP_STATUS), VC_CONSTAT_CONNECTED);
        seconds = VC_NO_LIMIT;
        ASSERT_EQ(ct_config(s.context, VC_SET, VC_PROP_QUERY_TIMEOUT, &seconds, 4, nullptr), VC_SUCCEED);
        ClientCommand* next = s.send("count 2");
        EXPECT_EQ(s.drain(next), "4047:2 4046:2 -205");
    }
}

TEST(Timeouts, ALoginTimeoutGives63) {
    // A listener that never answers: the kernel accepts, nobody replies.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The address was zeroed, so the port is 0 and the kernel picks a free one. getsockname reads
    // back which one, for the server entry written below.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(fd, 4), 0);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    // A new entry each run: the first section of a name is the one found.
    static int runs = 0;
    const std::string name = "SILENT" + std::to_string(++runs);
    {
        // The inner block closes the stream, and so flushes the entry to disk, before connect()
        // looks the name up.
        std::ofstream ini(server().baseDir() + "/ini/sql.ini", std::ios::app);
        ini << "[" << name << "]\nquery=npsock32,127.0.0.1," << ntohs(a.sin_port) << "\n";
    }
    Session s;
    int32_t seconds = 1;
    ASSERT_EQ(ct_config(s.context, VC_SET, VC_PROP_LOGIN_TIMEOUT, &seconds, 4, nullptr), VC_SUCCEED);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(s.connect(name.c_str()));
    EXPECT_LT(secondsSince(start), 10.0);
    EXPECT_TRUE(s.messages.has(63));
    close(fd);
}

TEST(Properties, ConfigCallbacksAndUserData) {
    Session s;
    char text[1024] = {};
    int32_t length = 0;
    ASSERT_EQ(ct_config(s.context, VC_GET, VC_PROP_VERSION_TEXT, text, sizeof text, &length), VC_SUCCEED);
    EXPECT_NE(std::string(text).find("VCLIENT/11.0.2"), std::string::npos);
    // The returned length does not include the terminating zero.
    EXPECT_EQ(length, int32_t(std::strlen(text)));
    int32_t v = 0;
    ASSERT_EQ(ct_config(s.context, VC_GET, VC_PROP_VERSION, &v, 4, nullptr), VC_SUCCEED);
    EXPECT_EQ(v, 1100);
    for (int property : {VC_PROP_NETIO, VC_PROP_TEXT_LIMIT, VC_PROP_EXPOSE_FORMATS, VC_PROP_NO_API_CHECK,
                         VC_PROP_LOGIN_TIMEOUT}) {
        // VC_PROP_NETIO gets an I/O mode and VC_PROP_TEXT_LIMIT the largest int32_t, which must
        // come back unchanged; the other properties get 1.
        int32_t set = property == VC_PROP_NETIO ? VC_DEFER_IO : property == VC_PROP_TEXT_LIMIT ? 2147483647 : 1;
        ASSERT_EQ(ct_config(s.context, VC_SET, property, &set, 4, nullptr), VC_SUCCEED) << property;
        int32_t got = 0;
        ASSERT_EQ(ct_config(s.context, VC_GET, property, &got, 4, nullptr), VC_SUCCEED);
        EXPECT_EQ(got, set) << property;
    }
    EXPECT_EQ(ct_config(s.context, VC_SET, 4242, &v, 4, nullptr), VC_FAIL);

    void* handler = nullptr;
    ASSERT_EQ(ct_callback(s.context, nullptr, VC_GET, VC_CLIENTMSG_CB, &handler), VC_SUCCEED);
    EXPECT_NE(handler, nullptr);
    // handler still holds the context's pointer from the previous get, so a null here means this
    // call wrote it. The Session installs its handlers on the context only.
    ASSERT_EQ(ct_callback(nullptr, s.connection, VC_GET, VC_SERVERMSG_CB, &handler), VC_SUCCEED);
    EXPECT_EQ(handler, nullptr) << "the connection has none of its own";

    ClientCommand* cmd = nullptr;
    ASSERT_EQ(ct_cmd_alloc(s.connection, &cmd), VC_SUCCEED);
    void* pointer = &s;
    // The property value is the pointer itself, so the call takes the address of the pointer
    // variable and the size of a pointer.
    ASSERT_EQ(ct_cmd_props(cmd, VC_SET, VC_PROP_USERDATA, &pointer, sizeof pointer, nullptr), VC_SUCCEED);
    void* back = nullptr;
    ASSERT_EQ(ct_cmd_props(cmd, VC_GET, VC_PROP_USERDATA, &back, sizeof back, nullptr), VC_SUCCEED);
    EXPECT_EQ(back, pointer);
    ClientContext* parent = nullptr;
    ASSERT_EQ(ct_con_props(s.connection, VC_GET, VC_PROP_PARENT, &parent, sizeof parent, nullptr), VC_SUCCEED);
    EXPECT_EQ(parent, s.context);
    int32_t on = 1;
    ASSERT_EQ(ct_con_props(s.connection, VC_SET, VC_PROP_PASSWORD_ENCRYPTION, &on, 4, nullptr), VC_SUCCEED);
    EXPECT_EQ(intProperty(s.connection, VC_PROP_PASSWORD_ENCRYPTION), 1);
    ASSERT_EQ(ct_con_props(s.connection, VC_SET, VC_PROP_BULK_LOGIN, &on, 4, nullptr), VC_SUCCEED);
    const char* provider = "ldap";
    // Setting the provider succeeds but still posts message 75, so the return code alone does not
    // tell the caller everything.
    ASSERT_EQ(ct_con_props(s.connection, VC_SET, VC_PROP_DIRECTORY_PROVIDER, const_cast<char*>(provider), VC_NULLTERM, nullptr), VC_SUCCEED);
    EXPECT_TRUE(s.messages.has(75));
    int32_t badLevel = 7000;
    EXPECT_EQ(ct_con_props(s.connection, VC_SET, VC_PROP_LEVEL, &badLevel, 4, nullptr), VC_FAIL);
    EXPECT_TRUE(s.messages.has(103));
    // The logon has to work with the properties set above, and after the refused level. Being
    // connected is also the precondition for the failure checked next.
    ASSERT_TRUE(s.connect(kSocketServer));
    EXPECT_EQ(ct_con_props(s.connection, VC_SET, VC_PROP_USER, const_cast<char*>("x"), VC_NULLTERM, nullptr), VC_FAIL)
        << "login properties are fixed while connected";
}

TEST(Debug, TheDebugFileIsPrivateAndHoldsNoPassword) {
    const std::string path = server().baseDir() + "/debug.log";
    Session s;
    // Tracing is switched on before connect() so that it covers the logon, where the password is
    // used. Started later, the password check below would prove nothing.
    ASSERT_EQ(ct_debug(s.context, s.connection, VC_DEBUG_SET_FLAGS, VC_DEBUG_PROTOCOL, nullptr, VC_UNUSED), VC_SUCCEED);
    ASSERT_EQ(ct_debug(s.context, s.connection, VC_DEBUG_FILE, VC_UNUSED, path.c_str(), VC_NULLTERM), VC_SUCCEED);
    ASSERT_TRUE(s.connect(kSocketServer));
    EXPECT_EQ(s.drain(s.send("count 1;fail")), "4047:1 4046:1 4048 4046 -205");
    struct stat st{};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file type bits from st_mode, leaving the permissions: read and write for
    // the owner, nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::stringstream content;
    content << std::ifstream(path).rdbuf();
    // Finding the batch text and the server message first shows that the file was really written;
    // an empty file would also contain no password.
    EXPECT_NE(content.str().find("count 1;fail"), std::string::npos);
    EXPECT_NE(content.str().find("server message 208"), std::string::npos);
    EXPECT_EQ(content.str().find(kPassword), std::string::npos);
    EXPECT_EQ(ct_debug(s.context, s.connection, VC_DEBUG_FILE, VC_UNUSED, "/nonexistent/dir/x", VC_NULLTERM), VC_FAIL);
    EXPECT_TRUE(s.messages.has(147));
}
