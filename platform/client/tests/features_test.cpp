// Procedure calls, dynamic statements, cursors, long values, bulk streams
// and options between the client library and the test server.
#include <cstring>
#include <random>
#include <thread>

#include "platform/client/tests/clienttesting.h"

namespace {

// Drives the client library against the test server and compares return codes, result types,
// values and message numbers with what the server's handlers are written to answer. Each test
// opens its own Session, queues a request on a command, sends it, then reads the results in the
// order the server produced them, mostly ending with drain, whose words show that nothing was left
// unread. The format helpers describe parameters and bound columns alike. The asynchronous tests
// share one global pointer to a Completion, which installCompletion must set before any operation
// can complete.
ClientDataFormat intFormat(const char* name = "", int status = VC_STATUS_INPUTVALUE) {
    ClientDataFormat f{};
    // The zeroed struct and the copy limit of one less than the array keep the name terminated,
    // even when a longer name is cut.
    std::strncpy(f.name, name, sizeof f.name - 1);
    // An empty name gives length 0, which makes the parameter positional; the server's paramIndex
    // tests for exactly that.
    f.nameLength = name[0] ? VC_NULLTERM : 0;
    f.datatype = VC_INT_TYPE;
    f.maxLength = 4;
    f.status = status;
    return f;
}

// The name length stays 0 from the zeroed struct, so a parameter described this way is positional.
// Callers that bind a buffer with it make the buffer one byte larger than maxLength.
ClientDataFormat charFormat(int maxLength) {
    ClientDataFormat f{};
    f.datatype = VC_VARCHAR_TYPE;
    f.maxLength = maxLength;
    f.status = VC_STATUS_INPUTVALUE;
    return f;
}

// Reads the next result, which must be of the given type.
void expectResult(ClientCommand* cmd, int32_t type) {
    int32_t got = 0;
    // A failed ASSERT leaves this helper but not the test that called it, so the test goes on and
    // its later checks may fail as a consequence; look at the first failure.
    ASSERT_EQ(ct_results(cmd, &got), VC_SUCCEED);
    ASSERT_EQ(got, type);
}

// Binds every column of the current result as int32 and fetches its row.
std::vector<int32_t> fetchInts(ClientCommand* cmd) {
    // Uses EXPECT throughout because the ASSERT macros return without a value and so do not
    // compile in a function that returns one.
    int32_t items = 0;
    EXPECT_EQ(ct_res_info(cmd, VC_NUM_ITEMS, &items, 4, nullptr), VC_SUCCEED);
    // Starts every slot at -1, so a column the fetch did not write shows up as a wrong value
    // instead of a plausible 0.
    std::vector<int32_t> values(size_t(items), -1);
    for (int i = 1; i <= items; ++i) {
        ClientDataFormat f = intFormat();
        // Columns are numbered from 1 and the vector from 0. The vector has its full size before
        // the first bind, so the addresses handed over stay valid for the fetch below.
        EXPECT_EQ(ct_bind(cmd, i, &f, &values[size_t(i - 1)], nullptr, nullptr), VC_SUCCEED);
    }
    int32_t rows = 0;
    EXPECT_EQ(ct_fetch(cmd, VC_UNUSED, VC_UNUSED, VC_UNUSED, &rows), VC_SUCCEED);
    EXPECT_EQ(rows, 1);
    // The second fetch proves there was exactly one row and reads the result to its end, so the
    // caller can go on to the next result.
    EXPECT_EQ(ct_fetch(cmd, VC_UNUSED, VC_UNUSED, VC_UNUSED, &rows), VC_END_DATA);
    return values;
}

// Looks at the lowest-addressed byte of a 16-bit 1: it is 1 on a little-endian host and 0 on a
// big-endian one.
bool kesHostIsBigEndian() {
    const uint16_t one = 1;
    uint8_t first;
    std::memcpy(&first, &one, 1);
    return first == 0;
}

// Mixes in one byte at a time, xor first and then a multiplication that wraps modulo 2^64, so the
// order of the bytes matters. Passing an earlier result as h continues it: summing a value piece
// by piece equals summing it whole. With n 0 the pointer is not read and h comes back unchanged.
uint64_t checksum(const uint8_t* p, size_t n, uint64_t h = 1469598103934665603ull) {
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

} // namespace

TEST(Procedures, TwoOutputParametersAndAReturnStatusByPositionAndByName) {
    // Picks the byte order the host does not have, 1 on a little-endian host and 0 on a big-endian
    // one, so that integers must be converted.
    const int otherOrder = kesHostIsBigEndian() ? 0 : 1;
    // Run 0 is positional and run 1 named, both in the default byte order; runs 2 and 3 repeat the
    // pair in the other order.
    for (int run = 0; run < 4; ++run) {
        const bool named = run % 2 == 1;
        const int byteOrder = run < 2 ? -1 : otherOrder; // values swapped both ways
        SCOPED_TRACE(testing::Message() << (named ? "named" : "positional") << " byte order " << byteOrder);
        Session s;
        ASSERT_TRUE(s.connect(kSocketServer, kUser, kPassword, 0, byteOrder));
        ClientCommand* cmd = nullptr;
        ASSERT_EQ(ct_cmd_alloc(s.connection, &cmd), VC_SUCCEED);
        ASSERT_EQ(ct_command(cmd, VC_RPC_CMD, "addmul", VC_NULLTERM, VC_UNUSED), VC_SUCCEED);
        int32_t a = 6, b = 7, none = 0;
        // Named parameters may come in any order: outputs first here.
        ClientDataFormat product = intFormat(named ? "@product" : "", VC_STATUS_OUTPUT);
        // Outputs carry no input the server uses: it takes just their positions. One is passed
        // with a dummy value and the other as NULL, so both ways of giving an output are covered.
        ClientDataFormat sum = intFormat(named ? "@sum" : "", VC_STATUS_OUTPUT);
        ClientDataFormat fa = intFormat(named ? "@a" : ""), fb = intFormat(named ? "@b" : "");
        if (named) {
            ASSERT_EQ(ct_param(cmd, &product, &none, 4, 0), VC_SUCCEED);
            ASSERT_EQ(ct_param(cmd, &fb, &b, 4, 0), VC_SUCCEED);
            ASSERT_EQ(ct_param(cmd, &sum, nullptr, VC_UNUSED, -1), VC_SUCCEED);
            ASSERT_EQ(ct_param(cmd, &fa, &a, 4, 0), VC_SUCCEED);
        } else {
            // Without names the order must be the procedure's own: a, b, sum, product.
            ASSERT_EQ(ct_param(cmd, &fa, &a, 4, 0), VC_SUCCEED);
            ASSERT_EQ(ct_param(cmd, &fb, &b, 4, 0), VC_SUCCEED);
            ASSERT_EQ(ct_param(cmd, &sum, nullptr, VC_UNUSED, -1), VC_SUCCEED);
            ASSERT_EQ(ct_param(cmd, &product, &none, 4, 0), VC_SUCCEED);
        }
        ASSERT_EQ(ct_send(cmd), VC_SUCCEED);
        expectResult(cmd, VC_PARAM_RESULT);
        ClientDataFormat f{};
        ASSERT_EQ(ct_describe(cmd, 1, &f), VC_SUCCEED);
        // Outputs come back in the order they were passed, so the first is @product in the named
        // runs and @sum in the positional ones. The names are there in both cases because the
        // server describes the columns itself.
        EXPECT_EQ(std::string(f.name, size_t(f.nameLength)), named ? "@product" : "@sum");
        std::vector<int32_t> out = fetchInts(cmd);
        ASSERT_EQ(out.size(), 2u);
        // With a = 6 and b = 7 the sum is 13 and the product 42; the two change places with the
        // parameter order.
        EXPECT_EQ(out[0], named ? 42 : 13);
        EXPECT_EQ(out[1], named ? 13 : 42);
        // The return status arrives as a result of its own after the output parameters, and reads
        // like a row with one integer column.
        expectResult(cmd, VC_STATUS_RESULT);
        if (run < 2) {
            EXPECT_EQ(fetchInts(cmd), std::vector<int32_t>{42});
        } else {
            // The status read as the catalog calls read it: fetched unbound,
            // then taken with ct_get_data.
            int32_t rows = 0, status = 0, n = 0;
            ASSERT_EQ(ct_fetch(cmd, VC_UNUSED, VC_UNUSED, VC_UNUSED, &rows), VC_SUCCEED);
            // The status is the row's last column and four bytes take all of it, so the call
            // answers VC_END_DATA and not VC_SUCCEED.
            ASSERT_EQ(ct_get_data(cmd, 1, &status, 4, &n), VC_END_DATA);
            EXPECT_EQ(n, 4);
            EXPECT_EQ(status, 42);
            EXPECT_EQ(ct_fetch(cmd, VC_UNUSED, VC_UNUSED, VC_UNUSED, &rows), VC_END_DATA);
        }
        // What remains after the parameters and the status: the command's success, its end, and
        // the end of all results. A request the server refuses shows 4048 in the place of 4047.
        EXPECT_EQ(s.drain(cmd), "4047 4046 -205");
        // No client message may have been recorded, so the byte swapping and the NULL output went
        // through without complaint.
        EXPECT_TRUE(s.messages.client.empty());
        EXPECT_EQ(ct_cmd_drop(cmd), VC_SUCCEED);
    }
}

TEST(Procedures, NullsInBothFormsAndAnUnknownProcedure) {
    Session s;
    ASSERT_TRUE(s.connect(kPipeServer));
    ClientCommand* cmd = nullptr;
    ASSERT_EQ(ct_cmd_alloc(s.connection, &cmd), VC_SUCCEED);
    ASSERT_EQ(ct_command(cmd, VC_RPC_CMD, "nulls", VC_NULLTERM, VC_UNUSED), VC_SUCCEED);
    int32_t v = 5;
    ClientDataFormat in = intFormat();
    ClientDataFormat text = charFormat(10);
    ClientDataFormat mask = intFormat("", VC_STATUS_OUTPUT);
    ASSERT_EQ(ct_param(cmd, &in, &v, 4, 0), VC_SUCCEED);            // 1: a value
    ASSERT_EQ(ct_param(cmd, &in, &v, 4, -1), VC_SUCCEED);           // 2: NULL by indicator
    ASSERT_EQ(ct_param(cmd, &text, nullptr, VC_UNUSED, 0), VC_SUCCEED); // 3: NULL as no data
    ASSERT_EQ(ct_param(cmd, &text, const_cast<char*>(""), 0, 0), VC_SUCCEED); // 4: empty, not NULL
    ASSERT_EQ(ct_param(cmd, &mask, nullptr, VC_UNUSED, -1), VC_SUCCEED);
    ASSERT_EQ(ct_send(cmd), VC_SUCCEED);
    expectResult(cmd, VC_PARAM_RESULT);
    // Parameters 2 and 3 are NULL, which sets bits 1 and 2: 2 + 4 = 6. The empty string in 4
    // leaves its bit clear, and the server skips 5 because it is an output.
    EXPECT_EQ(fetchInts(cmd), std::vector<int32_t>{0x6});
    expectResult(cmd, VC_STATUS_RESULT);
    // The status is the number of parameters the server received, the output included.
    EXPECT_EQ(fetchInts(cmd), std::vector<int32_t>{5});
    EXPECT_EQ(s.drain(cmd), "4047 4046 -205");

    // A missing value without the NULL forms is refused at once.
    ASSERT_EQ(ct_command(cmd, VC_RPC_CMD, "nosuch", VC_NULLTERM, VC_UNUSED), VC_SUCCEED);
    // Null data with a length of 4 and indicator 0 is neither of the NULL forms used above. The
    // refusal leaves the command usable: it is sent next without parameters, and the failure
    // drained then comes from the server.
    EXPECT_EQ(ct_param(cmd, &in, nullptr, 4, 0), VC_FAIL);
    EXPECT_TRUE(s.messages.has(103));
    ASSERT_EQ(ct_send(cmd), VC_SUCCEED);
    EXPECT_EQ(s.drain(cmd), "4048 4046 -205");
    EXPECT_TRUE(s.messages.hasServer(2812));
    // Parameters need a language batch, procedure call, dynamic execute or
    // cursor open: a long value takes none.
    ASSERT_EQ(ct_command(cmd, VC_SEND_DATA_CMD, nullptr, VC_UNUSED, VC_UNUSED), VC_SUCCEED);
    EXPECT_EQ(ct_param(cmd, &in, &v, 4, 0), VC_FAIL);
    EXPECT_TRUE(s.messages.has(181));
    EXPECT_EQ(ct_cmd_drop(cmd), VC_SUCCEED);
}

TEST(Dynamic, PreparedOnceDescribedAndExecutedAThousandTimes) {
    Session s;
    ASSERT_TRUE(s.connect(kSocketServer));
    ClientCommand* cmd = nullptr;
    ASSERT_EQ(ct_cmd_alloc(s.connection, &cmd), VC_SUCCEED);
    // The server keeps the text under the id "st1" and runs nothing yet, so preparing yields
    // success and no rows.
    ASSERT_EQ(ct_dynamic(cmd, VC_PREPARE, "st1", VC_NULLTERM, "echo ? ?", VC_NULLTERM), VC_SUCCEED);
    ASSERT_EQ(ct_send(cmd), VC_SUCCEED);
    EXPECT_EQ(s.drain(cmd), "4047 4046 -205");

    ASSERT_EQ(ct_dynamic(cmd, VC_DESCRIBE_OUTPUT, "st1", VC_NULLTERM, nullptr, VC_UNUSED), VC_SUCCEED);
    ASSERT_EQ(ct_send(cmd), VC_SUCCEED);
    expectResult(cmd, VC_DESCRIBE_RESULT);
    int32_t items = 0;
    ASSERT_EQ(ct_res_info(cmd, VC_NUM_ITEMS, &items, 4, nullptr), VC_SUCCEED);
    // One column is described for each question mark in "echo ? ?", named p1 and p2 by the server.
    EXPECT_EQ(items, 2);
    ClientDataFormat d{};
    ASSERT_EQ(ct_describe(cmd, 2, &d), VC_SUCCEED);
    EXPECT_EQ(std::string(d.name, size_t(d.nameLength)), "p2");
    EXPECT_EQ(s.drain(cmd), "4047 4046 -205");

    for (int i = 0; i < 1000; ++i) {
        // Each round starts the execute afresh and supplies its parameters again; just the
        // prepared text lives on in the server between rounds.
        ASSERT_EQ(ct_dynamic(cmd, VC_EXECUTE, "st1", VC_NULLTERM, nullptr, VC_UNUSED), VC_SUCCEED);
        // Runs from -3000 to 6993, so both negative and positive integers make the round trip.
        int32_t n = i * 7 - 3000;
        std::string text = "value " + std::to_string(i);
        ClientDataFormat fi = intFormat(), ft = charFormat(20);
        ASSERT_EQ(ct_param(cmd, &fi, &n, 4, 0), VC_SUCCEED);
        // Every tenth text is sent as NULL. The indicator -1 decides this although a valid pointer
        // and length are passed as well.
        ASSERT_EQ(ct_param(cmd, &ft, text.data(), int32_t(text.size()), i % 10 == 0 ? -1 : 0), VC_SUCCEED);
        ASSERT_EQ(ct_send(cmd), VC_SUCCEED);
        expectResult(cmd, VC_ROW_RESULT);
        int32_t got = 0, gotLength = 0;
        int16_t gotNull = 0;
        // One byte more than the bound maximum of 20. The comparison below goes by the returned
        // length and does not depend on a terminator.
        char buf[21] = {};
        ClientDataFormat bi = intFormat(), bt = charFormat(20);
        ASSERT_EQ(ct_bind(cmd, 1, &bi, &got, nullptr, nullptr), VC_SUCCEED);
        ASSERT_EQ(ct_bind(cmd, 2, &bt, buf, &gotLength, &gotNull), VC_SUCCEED);
        int32_t rows = 0;
        ASSERT_EQ(ct_fetch(cmd, VC_UNUSED, VC_UNUSED, VC_UNUSED, &rows), VC_SUCCEED);
        ASSERT_EQ(got, n);
        if (i % 10 == 0) {
            ASSERT_EQ(gotNull, -1);
        } else {
            ASSERT_EQ(std::string(buf, size_t(gotLength)), text);
        }
        // Reading past the one row ends the row result; without it drain would still find rows to
        // deal with.
        ASSERT_EQ(ct_fetch(cmd, VC_UNUSED, VC_UNUSED, VC_UNUSED, &rows), VC_END_DATA);
        // After a row result just the end of the command is left, with its row count of 1; the
        // separate success word appears for commands without rows.
        ASSERT_EQ(s.drain(cmd), "4046:1 -205");
    }
    // Deallocated, it is gone; a statement that does not prepare fails.
    ASSERT_EQ(ct_dynamic(cmd, VC_DEALLOC, "st1", VC_NULLTERM, nullptr, VC_UNUSED), VC_SUCCEED);
    ASSERT_EQ(ct_send(cmd), VC_SUCCEED);
    EXPECT_EQ(s.drain(cmd), "4047 4046 -205");
    // No parameters are needed here: the server looks up the id before it counts them, so it
    // answers 3701 and not a wrong count.
    ASSERT_EQ(ct_dynamic(cmd, VC_EXECUTE, "st1", VC_NULLTERM, nullptr, VC_UNUSED), VC_SUCCEED);
    ASSERT_EQ(ct_send(cmd), VC_SUCCEED);
    EXPECT_EQ(s.drain(cmd), "4048 4046 -205");
    EXPECT_TRUE(s.messages.hasServer(3701));
    ASSERT_EQ(ct_dynamic(cmd, VC_PREPARE, "st2", VC_NULLTERM, "echo bad", VC_NULLTERM), VC_SUCCEED);
    ASSERT_EQ(ct_send(cmd), VC_SUCCEED);
    EXPECT_EQ(s.drain(cmd), "4048 4046 -205");
    EXPECT_TRUE(s.messages.hasServer(102));
    EXPECT_EQ(ct_cmd_drop(cmd), VC_SUCCEED);
}

namespace {

// Fetches the next row of a cursor bound one row at a time.
struct CursorReader {
    // The bound addresses are members of this object, so it must stay where it is while rows are
    // being fetched.
    ClientCommand* cmd = nullptr;
    int32_t value = 0;
    char name[16] = {};
    int32_t nameLength = 0;

    // To be called after each open, once VC_CURSOR_RESULT has been read: a reopened cursor is a
    // new result and is bound again.
    void bind() {
        ClientDataFormat fi = intFormat(), fn = charFormat(15);
        ASSERT_EQ(ct_bind(cmd, 1, &fi, &value, nullptr, nullptr), VC_SUCCEED);
        ASSERT_EQ(ct_bind(cmd, 2, &fn, name, &nameLength, nullptr), VC_SUCCEED);
    }
    // The row's value, or 0 at the end.
    int32_t next() {
        int32_t rows = 0;
        int32_t r = ct_fetch(cmd, VC_UNUSED, VC_UNUSED, VC_UNUSED, &rows);
        // 0 can mark the end because the server numbers its rows from 1.
        if (r == VC_END_DATA) return 0;
        EXPECT_EQ(r, VC_SUCCEED);
        // Checks the second column against the first, so a row put together from two different
        // rows would be noticed.
        EXPECT_EQ(std::string(name, size_t(nameLength)), "n" + std::to_string(value));
        return value;
    }
};

void send(ClientCommand* cmd) { ASSERT_EQ(ct_send(cmd), VC_SUCCEED); }

} // namespace

TEST(Cursors, TwoInterleavedOnOneConnectionClosedEarlyAndReopened) {
    Session s;
    ASSERT_TRUE(s.connect(kSocketServer));
    CursorReader a, b;
    ASSERT_EQ(ct_cmd_alloc(s.connection, &a.cmd), VC_SUCCEED);
    ASSERT_EQ(ct_cmd_alloc(s.connection, &b.cmd), VC_SUCCEED);

    // The name is given once, at the declare. The later cursor calls on this command pass null, so
    // the command itself has to remember which cursor it holds.
    ASSERT_EQ(ct_cursor(a.cmd, VC_CURSOR_DECLARE, "ca", VC_NULLTERM, "numbers 10", VC_NULLTERM, VC_READ_ONLY), VC_SUCCEED);
    // Sets three rows for each batch: the ten rows arrive as 3, 3, 3 and 1.
    ASSERT_EQ(ct_cursor(a.cmd, VC_CURSOR_ROWS, nullptr, VC_UNUSED, nullptr, VC_UNUSED, 3), VC_SUCCEED);
    ASSERT_EQ(ct_cursor(a.cmd, VC_CURSOR_OPEN, nullptr, VC_UNUSED, nullptr, VC_UNUSED, VC_UNUSED), VC_SUCCEED);
    // One send carries the declare, the row count and the open. The declare reports its own
    // success and end before the open gives the cursor result.
    send(a.cmd);
    expectResult(a.cmd, VC_CMD_SUCCEED); // the declare
    expectResult(a.cmd, VC_CMD_DONE);
    expectResult(a.cmd, VC_CURSOR_RESULT);
    a.bind();

    // The second declares first, then its rows and open with a parameter.
    ASSERT_EQ(ct_cursor(b.cmd, VC_CURSOR_DECLARE, "cb", VC_NULLTERM, "numbers ?", VC_NULLTERM, VC_UNUSED), VC_SUCCEED);
    send(b.cmd);
    EXPECT_EQ(s.drain(b.cmd), "4047 4046 -205");
    // With two rows for each batch and seven in total, this cursor gets 2, 2, 2 and 1, out of step
    // with the first one's batches of three.
    ASSERT_EQ(ct_cursor(b.cmd, VC_CURSOR_ROWS, nullptr, VC_UNUSED, nullptr, VC_UNUSED, 2), VC_SUCCEED);
    ASSERT_EQ(ct_cursor(b.cmd, VC_CURSOR_OPEN, nullptr, VC_UNUSED, nullptr, VC_UNUSED, VC_UNUSED), VC_SUCCEED);
    int32_t seven = 7;
    ClientDataFormat fi = intFormat();
    // The parameter belongs to the open and fills the question mark of "numbers ?", so it has to
    // follow the open call and precede the send.
    ASSERT_EQ(ct_param(b.cmd, &fi, &seven, 4, 0), VC_SUCCEED);
    send(b.cmd);
    expectResult(b.cmd, VC_CURSOR_RESULT);
    b.bind();

    // In turn: each fetch past a batch asks the server for the next one.
    std::vector<int32_t> seenA, seenB;
    for (int i = 0; i < 4; ++i) {
        seenA.push_back(a.next());
        seenB.push_back(b.next());
    }
    // Four rows take the first cursor into its second batch, with 5 and 6 still unread, while the
    // second has used up exactly two batches. Neither may see the other's rows.
    EXPECT_EQ(seenA, (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(seenB, (std::vector<int32_t>{1, 2, 3, 4}));

    // Close the first early, reopen it: it starts again.
    ASSERT_EQ(ct_cursor(a.cmd, VC_CURSOR_CLOSE, nullptr, VC_UNUSED, nullptr, VC_UNUSED, VC_UNUSED), VC_SUCCEED);
    send(a.cmd);
    EXPECT_EQ(s.drain(a.cmd), "4047 4046 -205");
    // The other cursor goes on at 5: closing one leaves its neighbour's position alone.
    EXPECT_EQ(b.next(), 5);
    ASSERT_EQ(ct_cursor(a.cmd, VC_CURSOR_OPEN, nullptr, VC_UNUSED, nullptr, VC_UNUSED, VC_UNUSED), VC_SUCCEED);
    send(a.cmd);
    expectResult(a.cmd, VC_CURSOR_RESULT);
    a.bind();
    EXPECT_EQ(a.next(), 1);
    EXPECT_EQ(b.next(), 6);
    EXPECT_EQ(b.next(), 7);
    EXPECT_EQ(b.next(), 0);
    EXPECT_EQ(s.drain(b.cmd), "4046:1 -205"); // the last batch held one row
    // Starts at 1 for the row already read after the reopening; the loop adds the other nine.
    int count = 1;
    while (a.next()) ++count;
    EXPECT_EQ(count, 10);

    // Closed with deallocation, the second cursor is gone on the server.
    ASSERT_EQ(ct_cursor(b.cmd, VC_CURSOR_CLOSE, nullptr, VC_UNUSED, nullptr, VC_UNUSED, VC_DEALLOC), VC_SUCCEED);
    send(b.cmd);
    EXPECT_EQ(s.drain(b.cmd), "4047 4046 -205");
    // The command still sends the open under its old name, so the refusal is the server's, which
    // no longer finds the cursor.
    ASSERT_EQ(ct_cursor(b.cmd, VC_CURSOR_OPEN, nullptr, VC_UNUSED, nullptr, VC_UNUSED, VC_UNUSED), VC_SUCCEED);
    send(b.cmd);
    EXPECT_EQ(s.drain(b.cmd), "4048 4046 -205");
    EXPECT_TRUE(s.messages.hasServer(16916));
    // The first: closed and deallocated in one request.
    ASSERT_EQ(ct_cursor(a.cmd, VC_CURSOR_CLOSE, nullptr, VC_UNUSED, nullptr, VC_UNUSED, VC_UNUSED), VC_SUCCEED);
    ASSERT_EQ(ct_cursor(a.cmd, VC_CURSOR_DEALLOC, nullptr, VC_UNUSED, nullptr, VC_UNUSED, VC_UNUSED), VC_SUCCEED);
    send(a.cmd);
    // Both operations report separately even though they travelled in one request, hence two pairs
    // of success and end.
    EXPECT_EQ(s.drain(a.cmd), "4047 4046 4047 4046 -205");
    EXPECT_EQ(ct_cmd_drop(a.cmd), VC_SUCCEED);
    EXPECT_EQ(ct_cmd_drop(b.cmd), VC_SUCCEED);
}

TEST(Cursors, OnAPreparedStatementWithArrayFetch) {
    Session s;
    ASSERT_TRUE(s.connect(kPipeServer));
    ClientCommand* cmd = nullptr;
    ASSERT_EQ(ct_cmd_alloc(s.connection, &cmd), VC_SUCCEED);
    ASSERT_EQ(ct_dynamic(cmd, VC_PREPARE, "sel", VC_NULLTERM, "numbers ?", VC_NULLTERM), VC_SUCCEED);
    send(cmd);
    EXPECT_EQ(s.drain(cmd), "4047 4046 -205");
    // Declares the cursor on the prepared statement "sel"; the server copies the statement's text
    // into the cursor. The rows and open calls that follow work as for a cursor declared with its
    // own text.
    ASSERT_EQ(ct_dynamic(cmd, VC_CURSOR_DECLARE, "sel", VC_NULLTERM, nullptr, VC_UNUSED), VC_SUCCEED);
    send(cmd);
    EXPECT_EQ(s.drain(cmd), "4047 4046 -205");
    ASSERT_EQ(ct_cursor(cmd, VC_CURSOR_ROWS, nullptr, VC_UNUSED, nullptr, VC_UNUSED, 4), VC_SUCCEED);
    ASSERT_EQ(ct_cursor(cmd, VC_CURSOR_OPEN, nullptr, VC_UNUSED, nullptr, VC_UNUSED, VC_UNUSED), VC_SUCCEED);
    int32_t nine = 9;
    ClientDataFormat fi = intFormat();
    ASSERT_EQ(ct_param(cmd, &fi, &nine, 4, 0), VC_SUCCEED);
    send(cmd);
    expectResult(cmd, VC_CURSOR_RESULT);
    int32_t values[4] = {};
    ClientDataFormat bi = intFormat();
    // Binds an array of four values, so one fetch can fill several rows. The name column is left
    // unbound.
    bi.count = 4;
    ASSERT_EQ(ct_bind(cmd, 1, &bi, values, nullptr, nullptr), VC_SUCCEED);
    std::vector<int32_t> all;
    int32_t rows = 0, r;
    // rows tells how many slots this fetch filled, and just those are copied. Nine rows come in
    // batches of 4, 4 and 1, and after the last one the other slots still hold older values.
    while ((r = ct_fetch(cmd, VC_UNUSED, VC_UNUSED, VC_UNUSED, &rows)) == VC_SUCCEED)
        all.insert(all.end(), values, values + rows);
    EXPECT_EQ(r, VC_END_DATA);
    EXPECT_EQ(all, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(s.drain(cmd), "4046:1 -205");
    EXPECT_TRUE(s.messages.client.empty());
    EXPECT_EQ(ct_cmd_drop(cmd), VC_SUCCEED);
}

TEST(LongValues, TenMebibyteImageSentAndReadBackInPieces) {
    Session s;
    ASSERT_TRUE(s.connect(kSocketServer));
    std::vector<uint8_t> image(10u << 20);
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(8);
    for (auto& byte : image) byte = uint8_t(random());
    ClientCommand* cmd = nullptr;
    ASSERT_EQ(ct_cmd_alloc(s.connection, &cmd), VC_SUCCEED);

    ASSERT_EQ(ct_command(cmd, VC_SEND_DATA_CMD, nullptr, VC_UNUSED, VC_UNUSED), VC_SUCCEED);
    char junk[1] = {0};
    EXPECT_EQ(ct_send_data(cmd, junk, 1), VC_FAIL) << "the value must be described first";
    ClientIoDesc io{};
    io.datatype = VC_IMAGE_TYPE;
    io.totalLength = int32_t(image.size());
    std::strcpy(io.name, "pics.img");
    io.nameLength = 8;
    ASSERT_EQ(ct_data_info(cmd, VC_SET, VC_UNUSED, &io), VC_SUCCEED);
    // Ten pieces of 999999 bytes and a last one of 485770 make up the 10485760 bytes.
    for (size_t at = 0; at < image.size(); at += 999999) {
        size_t n = std::min<size_t>(999999, image.size() - at);
        ASSERT_EQ(ct_send_data(cmd, image.data() + at, int32_t(n)), VC_SUCCEED);
    }
    // The announced length is already reached, so even one more byte is refused. The refusal must
    // not spoil the value: the send below completes it.
    EXPECT_EQ(ct_send_data(cmd, junk, 1), VC_FAIL) << "past the total length";
    ASSERT_EQ(ct_send(cmd), VC_SUCCEED);
    EXPECT_EQ(s.drain(cmd), "4047:1 4046:1 -205");
    // Reads the server's store directly, which works because client and server run in one process.
    // Comparing checksums avoids printing ten mebibytes on a failure.
    EXPECT_EQ(checksum(reinterpret_cast<const uint8_t*>(storedLongValue("pics.img").data()),
                       storedLongValue("pics.img").size()),
              checksum(image.data(), image.size()));

    for (bool skip : {false, true}) {
        SCOPED_TRACE(skip ? "skipping the rest of the image" : "reading it all");
        ASSERT_EQ(ct_command(cmd, VC_LANG_CMD, "longvalue pics.img", VC_NULLTERM, VC_UNUSED), VC_SUCCEED);
        ASSERT_EQ(ct_send(cmd), VC_SUCCEED);
        expectResult(cmd, VC_ROW_RESULT);
        int32_t id = 0;
        ClientDataFormat fi = intFormat();
        // Binds just the first column. The fetch delivers it and leaves the next two to be read in
        // pieces, in column order.
        ASSERT_EQ(ct_bind(cmd, 1, &fi, &id, nullptr, nullptr), VC_SUCCEED);
        int32_t rows = 0;
        ASSERT_EQ(ct_fetch(cmd, VC_UNUSED, VC_UNUSED, VC_UNUSED, &rows), VC_SUCCEED);
        EXPECT_EQ(id, 7);
        ClientIoDesc got{};
        // Asks for the type and total length of column 2 before any of it is read.
        ASSERT_EQ(ct_data_info(cmd, VC_GET, 2, &got), VC_SUCCEED);
        EXPECT_EQ(got.datatype, VC_IMAGE_TYPE);
        EXPECT_EQ(got.totalLength, int32_t(image.size()));
        std::vector<uint8_t> piece(7000);
        // A checksum over no bytes yields the start value, which the loop then carries from piece
        // to piece.
        uint64_t h = checksum(nullptr, 0);
        size_t total = 0, pieces = 0;
        int32_t r, n = 0;
        // Full pieces answer VC_SUCCEED. 10485760 bytes make 1497 of them, and the remaining 6760
        // come with VC_END_ITEM, which ends the loop and is added after it.
        while ((r = ct_get_data(cmd, 2, piece.data(), 7000, &n)) == VC_SUCCEED) {
            ASSERT_EQ(n, 7000);
            h = checksum(piece.data(), size_t(n), h);
            total += size_t(n);
            // The skipping pass stops after 21000 bytes, so the next read has to discard the rest
            // of the image to reach column 3.
            if (++pieces == 3 && skip) break;
        }
        if (!skip) {
            ASSERT_EQ(r, VC_END_ITEM);
            h = checksum(piece.data(), size_t(n), h);
            total += size_t(n);
            EXPECT_EQ(total, image.size());
            EXPECT_EQ(h, checksum(image.data(), image.size()));
            EXPECT_EQ(pieces, image.size() / 7000);
        }
        char tail[10] = {};
        ASSERT_EQ(ct_get_data(cmd, 3, tail, 2, &n), VC_SUCCEED);
        // The second half of "tail" ends the last column, so the answer is VC_END_DATA, where the
        // image, with a column after it, ended in VC_END_ITEM. The zeroed buffer supplies the
        // terminator.
        ASSERT_EQ(ct_get_data(cmd, 3, tail + 2, 8, &n), VC_END_DATA);
        EXPECT_EQ(n, 2);
        EXPECT_EQ(std::string(tail), "tail");
        EXPECT_EQ(ct_get_data(cmd, 2, piece.data(), 7000, &n), VC_FAIL) << "cannot go back";
        EXPECT_TRUE(s.messages.has(181));
        // Forgets the 181 of this pass; otherwise the second pass would find the old one and its
        // check would prove nothing.
        s.messages.clear();
        ASSERT_EQ(ct_fetch(cmd, VC_UNUSED, VC_UNUSED, VC_UNUSED, &rows), VC_END_DATA);
        EXPECT_EQ(s.drain(cmd), "4046:1 -205");
    }
    EXPECT_EQ(ct_cmd_drop(cmd), VC_SUCCEED);
}

TEST(LongValues, BulkStreamArrivesWholeAndInOrder) {
    Session s;
    ASSERT_TRUE(s.connect(kPipeServer));
    ClientCommand* cmd = nullptr;
    ASSERT_EQ(ct_cmd_alloc(s.connection, &cmd), VC_SUCCEED);
    EXPECT_EQ(ct_command(cmd, VC_BULK_CMD, nullptr, VC_UNUSED, 5), VC_FAIL);
    ASSERT_EQ(ct_command(cmd, VC_BULK_CMD, nullptr, VC_UNUSED, VC_BULK_DATA), VC_SUCCEED);
    std::string sent;
    for (int row = 0; row < 2000; ++row) {
        // Lengths run from 2 to 98. The first two bytes then hold the piece's own length, low byte
        // first.
        std::string image(size_t(2 + row % 97), char('a' + row % 26));
        image[0] = char(image.size() & 0xff);
        image[1] = char(image.size() >> 8);
        ASSERT_EQ(ct_send_data(cmd, image.data(), int32_t(image.size())), VC_SUCCEED);
        sent += image;
    }
    // Nothing else may use the connection while the stream is open.
    ClientCommand* other = nullptr;
    ASSERT_EQ(ct_cmd_alloc(s.connection, &other), VC_SUCCEED);
    ASSERT_EQ(ct_command(other, VC_LANG_CMD, "count 1", VC_NULLTERM, VC_UNUSED), VC_SUCCEED);
    EXPECT_EQ(ct_send(other), VC_FAIL);
    EXPECT_TRUE(s.messages.has(163));
    ASSERT_EQ(ct_send(cmd), VC_SUCCEED);
    // The server counts pieces, so 2000 shows that the boundaries between them survived as well as
    // the bytes.
    EXPECT_EQ(s.drain(cmd), "4047:2000 4046:2000 -205");
    EXPECT_EQ(storedLongValue("bulk"), sent);
    // An empty stream is one empty piece.
    ASSERT_EQ(ct_command(cmd, VC_BULK_CMD, nullptr, VC_UNUSED, VC_BULK_DATA), VC_SUCCEED);
    ASSERT_EQ(ct_send(cmd), VC_SUCCEED);
    EXPECT_EQ(s.drain(cmd), "4047:1 4046:1 -205");
    // The earlier value was not empty, so this shows that the empty stream replaced it.
    EXPECT_EQ(storedLongValue("bulk"), "");
    // The command refused earlier is sent as it stands: a send refused because the connection was
    // busy keeps its request.
    ASSERT_EQ(ct_send(other), VC_SUCCEED);
    EXPECT_EQ(s.drain(other), "4047:1 4046:1 -205");
}

TEST(Options, SetGetAndClearIdentityOptions) {
    Session s;
    ASSERT_TRUE(s.connect(kSocketServer));
    char table[] = "dbo.items";
    ASSERT_EQ(ct_options(s.connection, VC_SET, VC_OPT_IDENTITY_ON, table, VC_NULLTERM, nullptr), VC_SUCCEED);
    char got[32] = {};
    int32_t n = 0;
    ASSERT_EQ(ct_options(s.connection, VC_GET, VC_OPT_IDENTITY_ON, got, sizeof got, &n), VC_SUCCEED);
    EXPECT_EQ(std::string(got), "dbo.items");
    // The length is that of the text, without a terminator.
    EXPECT_EQ(n, 9);
    // Clearing an option that was not set succeeds and must not disturb the other one.
    ASSERT_EQ(ct_options(s.connection, VC_CLEAR, VC_OPT_IDENTITY_OFF, table, VC_NULLTERM, nullptr), VC_SUCCEED);
    ASSERT_EQ(ct_options(s.connection, VC_CLEAR, VC_OPT_IDENTITY_ON, table, VC_NULLTERM, nullptr), VC_SUCCEED);
    ASSERT_EQ(ct_options(s.connection, VC_GET, VC_OPT_IDENTITY_ON, got, sizeof got, &n), VC_SUCCEED);
    EXPECT_EQ(n, 0);
    // The server refuses what it does not know; the library keeps nothing.
    EXPECT_EQ(ct_options(s.connection, VC_SET, 5999, table, VC_NULLTERM, nullptr), VC_FAIL);
    EXPECT_TRUE(s.messages.hasServer(5101));
    // Asking for the refused option is no error; it just has no value, hence length 0.
    ASSERT_EQ(ct_options(s.connection, VC_GET, 5999, got, sizeof got, &n), VC_SUCCEED);
    EXPECT_EQ(n, 0);
    // Here 36 stands where the other calls pass VC_SET, VC_GET or VC_CLEAR, and the call is
    // refused.
    EXPECT_EQ(ct_options(s.connection, 36, VC_OPT_IDENTITY_ON, table, VC_NULLTERM, nullptr), VC_FAIL);
    // The connection is still in step.
    ClientCommand* cmd = s.send("count 3");
    EXPECT_EQ(s.drain(cmd), "4047:3 4046:3 -205");
}

namespace {

// What the callback saw last, and how often it ran. A test compares it with what ct_poll reported
// for the same operation.
struct Completion {
    ClientConnection* connection = nullptr;
    ClientCommand* command = nullptr;
    int32_t function = 0;
    int32_t status = 0;
    int calls = 0;
    int32_t resultInCallback = 0; // what ct_results gave inside the callback
    bool readResults = false;
};
Completion* completion = nullptr;

int32_t onCompletion(ClientConnection* con, ClientCommand* cmd, int32_t function, int32_t status) {
    completion->connection = con;
    completion->command = cmd;
    completion->function = function;
    completion->status = status;
    ++completion->calls;
    // Inside the callback the connection's calls complete at once, as the
    // driver's callback reads the first result there.
    if (completion->readResults && function == VC_FN_SEND) {
        int32_t type = 0;
        if (ct_results(cmd, &type) == VC_SUCCEED) completion->resultInCallback = type;
    }
    return VC_SUCCEED;
}

// The callback has no argument for data of the caller's, so it finds its Completion through the
// global pointer. The pointer is set before the callback is registered because onCompletion uses
// it without a null check.
void installCompletion(Session& s, Completion& c) {
    completion = &c;
    ASSERT_EQ(ct_callback(nullptr, s.connection, VC_SET, VC_COMPLETION_CB,
                          reinterpret_cast<void*>(&onCompletion)),
              VC_SUCCEED);
}

void setNetio(ClientConnection* con, int32_t mode) {
    ASSERT_EQ(ct_con_props(con, VC_SET, VC_PROP_NETIO, &mode, 4, nullptr), VC_SUCCEED);
}

// Polls without waiting until an operation completes, counting the polls.
int pollUntilDone(Session& s, int32_t* function, int32_t* status) {
    int polls = 0;
    ClientConnection* con = nullptr;
    ClientCommand* cmd = nullptr;
    int32_t r;
    // The loop ends on any answer but VC_NOTHING_DONE, so an error stops it too and is then
    // reported by the check below.
    while ((r = ct_poll(nullptr, s.connection, 0, &con, &cmd, function, status)) == VC_NOTHING_DONE) {
        ++polls;
        std::this_thread::sleep_for(std::chrono::milliseconds(2)); // the test's "other work"
    }
    EXPECT_EQ(r, VC_SUCCEED);
    EXPECT_EQ(con, s.connection);
    return polls;
}

} // namespace

TEST(Async, AQueryPolledToCompletionWhileTheCallerWorks) {
    Session s;
    ASSERT_TRUE(s.connect(kSocketServer));
    Completion seen;
    installCompletion(s, seen);
    // With nothing under way the answer is VC_QUIET, distinct from VC_NOTHING_DONE for an
    // operation that has not finished.
    EXPECT_EQ(ct_poll(nullptr, s.connection, 0, nullptr, nullptr, nullptr, nullptr), VC_QUIET);
    // Switched after connecting, so the logon itself ran synchronously.
    setNetio(s.connection, VC_ASYNC_IO);
    ClientCommand* cmd = nullptr;
    ASSERT_EQ(ct_cmd_alloc(s.connection, &cmd), VC_SUCCEED);
    ASSERT_EQ(ct_command(cmd, VC_LANG_CMD, "sleep 300; count 5", VC_NULLTERM, VC_UNUSED), VC_SUCCEED);
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(ct_send(cmd), VC_PENDING);
    // One operation at a time on the connection.
    ClientCommand* other = nullptr;
    ASSERT_EQ(ct_cmd_alloc(s.connection, &other), VC_SUCCEED);
    ASSERT_EQ(ct_command(other, VC_LANG_CMD, "count 1", VC_NULLTERM, VC_UNUSED), VC_SUCCEED);
    EXPECT_EQ(ct_send(other), VC_FAIL);
    EXPECT_TRUE(s.messages.has(163));
    EXPECT_EQ(seen.calls, 0) << "callbacks run only inside ct_poll";

    int32_t function = 0, status = 0;
    int polls = pollUntilDone(s, &function, &status);
    // The server sleeps 300 ms; the limit of 250 leaves some room for timers.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
    EXPECT_GT(polls, 10) << "the caller kept working while the server did";
    EXPECT_EQ(function, VC_FN_SEND);
    EXPECT_EQ(status, VC_SUCCEED);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.connection, s.connection);
    EXPECT_EQ(seen.command, cmd);
    EXPECT_EQ(seen.function, VC_FN_SEND);

    // Results complete through the poll too.
    std::vector<std::string> results;
    for (;;) {
        // The result type is written when the operation completes inside the poll, so this
        // variable must live until the poll returns.
        int32_t type = 0;
        ASSERT_EQ(ct_results(cmd, &type), VC_PENDING);
        ASSERT_EQ(ct_poll(nullptr, s.connection, VC_NO_LIMIT, nullptr, nullptr, &function, &status), VC_SUCCEED);
        EXPECT_EQ(function, VC_FN_RESULTS);
        EXPECT_EQ(seen.status, status);
        if (status != VC_SUCCEED) {
            EXPECT_EQ(status, VC_END_RESULTS);
            break;
        }
        results.push_back(std::to_string(type));
    }
    // The batch holds two commands, the sleep and the count, and each gives a success and an end.
    EXPECT_EQ(results, (std::vector<std::string>{"4047", "4046", "4047", "4046"}));
    // ct_wakeup passes the caller's id and code through.
    ASSERT_EQ(ct_wakeup(s.connection, cmd, 504, -2), VC_SUCCEED);
    EXPECT_EQ(seen.function, 504);
    EXPECT_EQ(seen.status, -2);
    // Back to synchronous mode, so that the send answers with its outcome and not with VC_PENDING.
    setNetio(s.connection, VC_SYNC_IO);
    ASSERT_EQ(ct_send(other), VC_SUCCEED);
    EXPECT_EQ(s.drain(other), "4047:1 4046:1 -205");
}

TEST(Async, APendingQueryIsCancelledWithAnAttention) {
    Session s;
    ASSERT_TRUE(s.connect(kPipeServer));
    Completion seen;
    installCompletion(s, seen);
    setNetio(s.connection, VC_ASYNC_IO);
    ClientCommand* cmd = nullptr;
    ASSERT_EQ(ct_cmd_alloc(s.connection, &cmd), VC_SUCCEED);
    ASSERT_EQ(ct_command(cmd, VC_LANG_CMD, "sleep 20000", VC_NULLTERM, VC_UNUSED), VC_SUCCEED);
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(ct_send(cmd), VC_PENDING);
    int32_t function = 0, status = 0;
    // Waits up to 50 ms, and the unfinished answer shows that the query really is running when the
    // cancel comes.
    EXPECT_EQ(ct_poll(nullptr, s.connection, 50, nullptr, nullptr, &function, &status), VC_NOTHING_DONE);
    // A full cancel is refused while an operation is pending; the attention on the next line is
    // the form that gets through.
    EXPECT_EQ(ct_cancel(s.connection, nullptr, VC_CANCEL_ALL), VC_BUSY);
    ASSERT_EQ(ct_cancel(s.connection, nullptr, VC_CANCEL_ATTN), VC_SUCCEED);
    ASSERT_EQ(ct_poll(nullptr, s.connection, VC_NO_LIMIT, nullptr, nullptr, &function, &status), VC_SUCCEED);
    EXPECT_EQ(function, VC_FN_SEND);
    int32_t type = 0;
    // The pending send completes first. The cancellation itself is reported as the status of the
    // following ct_results.
    ASSERT_EQ(ct_results(cmd, &type), VC_PENDING);
    ASSERT_EQ(ct_poll(nullptr, s.connection, VC_NO_LIMIT, nullptr, nullptr, &function, &status), VC_SUCCEED);
    EXPECT_EQ(status, VC_CANCELLED);
    // Well under the 20 seconds of the sleep, so the query was broken off and not waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    setNetio(s.connection, VC_SYNC_IO);
    ClientCommand* next = s.send("count 2");
    EXPECT_EQ(s.drain(next), "4047:2 4046:2 -205");
}

TEST(Async, ADeferredConnectionDoesItsWorkInsidePoll) {
    Session s;
    // The mode set on the context is every connection's mode.
    int32_t deferred = VC_DEFER_IO;
    ASSERT_EQ(ct_config(s.context, VC_SET, VC_PROP_NETIO, &deferred, 4, nullptr), VC_SUCCEED);
    int32_t mode = 0;
    ASSERT_EQ(ct_con_props(s.connection, VC_GET, VC_PROP_NETIO, &mode, 4, nullptr), VC_SUCCEED);
    EXPECT_EQ(mode, VC_DEFER_IO);
    // The connection took the deferred mode from the context, so it is set back for the logon,
    // whose outcome connect has to report directly.
    setNetio(s.connection, VC_SYNC_IO);
    ASSERT_TRUE(s.connect(kSocketServer));
    setNetio(s.connection, VC_DEFER_IO);
    Completion seen;
    seen.readResults = true;
    installCompletion(s, seen);
    ClientCommand* cmd = nullptr;
    ASSERT_EQ(ct_cmd_alloc(s.connection, &cmd), VC_SUCCEED);
    ASSERT_EQ(ct_command(cmd, VC_LANG_CMD, "count 4", VC_NULLTERM, VC_UNUSED), VC_SUCCEED);
    ASSERT_EQ(ct_send(cmd), VC_PENDING);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The 50 ms pass without a poll, and so without a completion.
    EXPECT_EQ(seen.calls, 0);
    // The context-wide poll finds the connection's operation.
    ClientConnection* con = nullptr;
    ClientCommand* done = nullptr;
    int32_t function = 0, status = 0;
    // A timeout of 0 is enough because the deferred work is done within the call itself.
    ASSERT_EQ(ct_poll(s.context, nullptr, 0, &con, &done, &function, &status), VC_SUCCEED);
    EXPECT_EQ(con, s.connection);
    EXPECT_EQ(done, cmd);
    EXPECT_EQ(function, VC_FN_SEND);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.resultInCallback, VC_CMD_SUCCEED);
    // The finished operation has been reported once and is not reported again.
    EXPECT_EQ(ct_poll(s.context, nullptr, 0, nullptr, nullptr, nullptr, nullptr), VC_QUIET);
    setNetio(s.connection, VC_SYNC_IO);
    // The success result was already read inside the callback, so the count's end is the first
    // thing left.
    EXPECT_EQ(s.drain(cmd), "4046:4 -205");
}
