// The descriptor's life, the entry protocol and the argument checks, over
// the client that plays a server.
#include <gtest/gtest.h>

#include <string>

#include "bulk/blkclient.h"
#include "bulk/blksrv_api.h"
#include "bulk/blksrv_internal.h"
#include "bulk/bulkcp.h"
#include "bulk/tests/fakeclient.h"

using namespace faketest;

namespace {

// The fixture's default table. minlen 5 fits the fixed column id, whose four bytes start at offset
// 1 (1 + 4); name has the negative offset -1, the way the t2 table further down marks its variable
// column.
Table smallTable()
{
    Table t;
    t.name = "t1";
    t.minlen = 5;
    t.columns = {Column{"id", 56, 4, 0, 1}, Column{"name", 39, 10, 8, -1}};
    return t;
}

// Gives each test a freshly reset server and an allocated, uninitialized descriptor. A test that
// drops desc itself must set it back to nullptr, because TearDown uses any pointer that is left.
struct Descriptor : ::testing::Test {
    BlkDesc* desc = nullptr;

    void SetUp() override
    {
        // The server is shared by all tests and they change its mode, handlers and table, so the
        // reset has to come before anything is configured or allocated.
        resetServer();
        server().table = smallTable();
        server().clientHandler = recordMessage;
        // A fatal failure here makes gtest skip the test body but still run TearDown, which is why
        // TearDown tests for null.
        ASSERT_EQ(blkAllocWith(server().client(), server().connection(), BLK_VERSION_112, &desc), 1);
        ASSERT_NE(desc, nullptr);
    }
    void TearDown() override
    {
        if (desc != nullptr) {
            // A drop is refused while a transfer is open, so the cancel goes first. Its result is
            // not checked, since a test may end with no transfer to cancel.
            blk_done(desc, CS_BLK_CANCEL, nullptr);
            EXPECT_EQ(blk_drop(desc), 1);
        }
    }
    // The one message reported since the last call, as origin/number.
    std::string lastError()
    {
        if (reported.empty())
            return "none";
        // Reads the newest message without removing it: origin 1 with number 4 gives "1/4". An
        // older message would satisfy a later check, so tests that repeat an error clear reported
        // between calls.
        std::string r = std::to_string(reported.back().origin) + "/" + std::to_string(reported.back().number);
        return r;
    }
    std::string lastText() { return reported.empty() ? "" : reported.back().text; }
};

TEST(BlkAlloc, OnlyVersion112)
{
    resetServer();
    // Starts from a non-null junk value so the check after the refused version can tell that the
    // call itself wrote nullptr.
    BlkDesc* desc = reinterpret_cast<BlkDesc*>(0x1);
    EXPECT_EQ(blkAllocWith(server().client(), server().connection(), 111, &desc), 0);
    EXPECT_EQ(desc, nullptr);
    EXPECT_EQ(blkAllocWith(server().client(), nullptr, 112, &desc), 0);
    EXPECT_EQ(blkAllocWith(server().client(), server().connection(), 112, nullptr), 0);
    EXPECT_STREQ(__varnel_DLL_info(), "bulkcp32;10.0.4;;P;Aug 20 1996;");
    EXPECT_EQ(blk_init(nullptr, BLK_IN, "t1", VC_NULLTERM), 0);
}

TEST_F(Descriptor, CallsTheStateRefusesReportTheEventAndState)
{
    ClientDataFormat format{};
    int32_t value = 0, length = 4;
    EXPECT_EQ(blk_bind(desc, 1, &format, &value, &length, nullptr), 0);
    ASSERT_EQ(lastError(), "1/1");
    EXPECT_EQ(lastText(), "bulk-copy library: user error: STATE EVENT: the event blk_bind() is not "
                          "allowed in the state uninitialized.");
    // No direction has been chosen yet, and the event is still named with the IN direction.
    EXPECT_EQ(blk_rowxfer(desc), 0);
    EXPECT_NE(lastText().find("blk_rowxfer() - IN"), std::string::npos);
    EXPECT_EQ(blk_done(desc, CS_BLK_BATCH, nullptr), 0);
    EXPECT_NE(lastText().find("blk_done(CS_BLK_BATCH)"), std::string::npos);
    // An unknown option is reported as a bad argument, 1/4, and not as the state error 1/1 that
    // the valid option just above receives in the same state.
    EXPECT_EQ(blk_done(desc, 7, nullptr), 0);
    EXPECT_EQ(lastError(), "1/4");
    EXPECT_NE(lastText().find("option"), std::string::npos);
    EXPECT_TRUE(server().log.empty()) << "nothing reached the server";
}

TEST_F(Descriptor, DropIsRefusedWhileInitialisedAndAllowedAfterTheTransfer)
{
    ASSERT_EQ(blk_init(desc, BLK_IN, "t1", VC_NULLTERM), 1);
    EXPECT_EQ(blk_drop(desc), 0);
    EXPECT_EQ(lastError(), "1/1");
    EXPECT_NE(lastText().find("blkdrop()"), std::string::npos);
    EXPECT_NE(lastText().find("initialized"), std::string::npos);
    EXPECT_EQ(blk_props(desc, VC_CLEAR, BLK_IDENTITY, nullptr, VC_UNUSED, nullptr), 0) << "props only before init";
    // Starting at -1 shows that the call wrote the count: 0 is the real answer for a transfer
    // without rows.
    int32_t rows = -1;
    ASSERT_EQ(blk_done(desc, CS_BLK_ALL, &rows), 1);
    EXPECT_EQ(rows, 0);
    EXPECT_EQ(server().commandsAllocated, 0) << "the transfer's command was dropped";
    EXPECT_EQ(blk_drop(desc), 1);
    // Keeps TearDown from cancelling and dropping a descriptor that is already gone.
    desc = nullptr;
}

TEST_F(Descriptor, PropertiesRules)
{
    int32_t one = 1, two = 2, got = -1, outlen = 0;
    EXPECT_EQ(blk_props(desc, VC_SET, BLK_IDENTITY, &one, VC_UNUSED, nullptr), 1);
    EXPECT_EQ(blk_props(desc, VC_GET, BLK_IDENTITY, &got, VC_UNUSED, &outlen), 1);
    EXPECT_EQ(got, 1);
    EXPECT_EQ(outlen, 4);
    // got still holds 1 from the identity query, so reading 0 shows both that the call wrote it
    // and that setting one property leaves the other alone.
    EXPECT_EQ(blk_props(desc, VC_GET, BLK_SENSITIVITY_LABELS, &got, VC_UNUSED, &outlen), 1);
    EXPECT_EQ(got, 0);

    // Each row breaks one rule: the value 2 is not accepted for a flag, action 36 and property 3
    // are unknown, a clear takes neither buffer nor length, and a get needs a buffer. A set with
    // length 4 is refused although the value has four bytes, because the length must be VC_UNUSED.
    // The last field is a word the message must contain, which ties the error to the right
    // argument.
    struct Case { int32_t action, property; void* buffer; int32_t buflen; const char* error, *word; } cases[] = {
        {VC_SET, BLK_IDENTITY, &two, VC_UNUSED, "1/4", "buffer"},
        {36, BLK_IDENTITY, &one, VC_UNUSED, "1/4", "action"},
        {VC_SET, 3, &one, VC_UNUSED, "1/4", "property"},
        {VC_CLEAR, BLK_IDENTITY, &one, VC_UNUSED, "1/31", "buffer"},
        {VC_CLEAR, BLK_IDENTITY, nullptr, 4, "1/32", "buflen"},
        {VC_GET, BLK_IDENTITY, nullptr, VC_UNUSED, "1/6", "buffer"},
        {VC_SET, BLK_IDENTITY, &one, 4, "1/32", "buflen"},
    };
    for (const Case& c : cases) {
        reported.clear();
        EXPECT_EQ(blk_props(desc, c.action, c.property, c.buffer, c.buflen, &outlen), 0) << c.error;
        EXPECT_EQ(lastError(), c.error);
        EXPECT_NE(lastText().find(c.word), std::string::npos) << lastText();
    }
    // Identity was set to 1 before the loop, and the refused calls include sets and clears of it,
    // so a refusal that still took effect could show here.
    EXPECT_EQ(blk_props(desc, VC_GET, BLK_IDENTITY, &got, VC_UNUSED, &outlen), 1);
    EXPECT_EQ(got, 1) << "refused calls changed nothing";
    EXPECT_EQ(blk_props(desc, VC_CLEAR, BLK_IDENTITY, nullptr, VC_UNUSED, nullptr), 1);
    EXPECT_EQ(blk_props(desc, VC_GET, BLK_IDENTITY, &got, VC_UNUSED, &outlen), 1);
    EXPECT_EQ(got, 0);
}

TEST_F(Descriptor, InitChecksComeBeforeAnythingIsSent)
{
    // The name becomes part of the "insert bulk" command text, so names that carry more than a
    // table name are refused: a second statement, an option, four dotted parts, or quote and
    // comment characters. Lengths 0 and 93 are refused as tblnamelen, separately from the name's
    // content. The first row fails on the connection's bulk setting even though its arguments are
    // good.
    struct Case { int32_t bulk, direction; const char* name; int32_t length; const char* error, *word; } cases[] = {
        {0, BLK_IN, "t1", VC_NULLTERM, "3/22", "bulk copy"},
        {1, 3, "t1", VC_NULLTERM, "1/15", "direction"},
        {1, BLK_IN, nullptr, VC_NULLTERM, "1/6", "tblname"},
        {1, BLK_IN, "t1", 0, "1/4", "tblnamelen"},
        {1, BLK_IN, "t1", 93, "1/4", "tblnamelen"},
        {1, BLK_IN, "t1; drop table t1", VC_NULLTERM, "1/4", "tblname"},
        {1, BLK_IN, "t1 with nodescribe", VC_NULLTERM, "1/4", "tblname"},
        {1, BLK_IN, "a.b.c.d", VC_NULLTERM, "1/4", "tblname"},
        {1, BLK_IN, "t\")--", VC_NULLTERM, "1/4", "tblname"},
    };
    for (const Case& c : cases) {
        reported.clear();
        server().bulkLogin = c.bulk;
        EXPECT_EQ(blk_init(desc, c.direction, c.name, c.length), 0) << c.error;
        EXPECT_EQ(lastError(), c.error);
        EXPECT_NE(lastText().find(c.word), std::string::npos) << lastText();
    }
    EXPECT_TRUE(server().log.empty());
    EXPECT_EQ(server().commandsAllocated, 0);

    // A length counts only its bytes; the name needs no terminator.
    server().bulkLogin = 1;
    // With this context version even a good call is refused, with 3/23 and no command allocated.
    // Restoring 112 lets the identical call through.
    server().contextVersion = 1100;
    reported.clear();
    EXPECT_EQ(blk_init(desc, BLK_IN, "t1xyz", 2), 0);
    EXPECT_EQ(lastError(), "3/23");
    EXPECT_EQ(server().commandsAllocated, 0);
    server().contextVersion = 112;
    EXPECT_EQ(blk_init(desc, BLK_IN, "t1xyz", 2), 1);
    // Comparing the whole list proves two things: only the first two bytes of "t1xyz" were used,
    // and none of the refused attempts before it sent a command.
    EXPECT_EQ(server().languages, std::vector<std::string>{"insert bulk t1"});
}

// count stays 0, and a bind with this format still sends one row per blk_rowxfer, as the
// synchronous test's count of 1 shows. Tests that bind arrays set count themselves.
ClientDataFormat intFormat()
{
    ClientDataFormat f{};
    f.datatype = VC_INT_TYPE;
    f.maxLength = 4;
    return f;
}

// The message handler is a plain function with no argument for test data, so the test passes the
// descriptor through this global and must set it before installing the handler.
BlkDesc* callbackDesc = nullptr;
int nestedCalls = 0;

int32_t reenteringHandler(ClientContext* c, ClientConnection* con, ClientMessage* message)
{
    recordMessage(c, con, message);
    // The nested call is refused with a message of its own, which enters this handler again. The
    // counter lets only the first entry make a nested call; without it the two would recurse
    // without end.
    if (nestedCalls++ == 0) {
        ClientDataFormat format{};
        EXPECT_EQ(blk_describe(callbackDesc, 1, &format), 0);
    }
    return 1;
}

TEST_F(Descriptor, ACallFromInsideTheMessageHandlerIsRefused)
{
    callbackDesc = desc;
    nestedCalls = 0;
    server().clientHandler = reenteringHandler;
    ClientDataFormat format = intFormat();
    int32_t v = 0, n = 4;
    EXPECT_EQ(blk_bind(desc, 1, &format, &v, &n, nullptr), 0);
    // The handler records before it makes the nested call, so the bind's message comes first and
    // the nested refusal second. Origin and number are folded into one value: 1/1 becomes 101 and
    // 1/3 becomes 103.
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported[0].origin * 100 + reported[0].number, 101) << "the bind's own state error";
    EXPECT_EQ(reported[1].origin * 100 + reported[1].number, 103);
    EXPECT_NE(reported[1].text.find("blk_describe()"), std::string::npos);
    // Once out of the handler calls work again.
    server().clientHandler = recordMessage;
    EXPECT_EQ(blk_init(desc, BLK_IN, "t1", VC_NULLTERM), 1);
}

// One entry per completion, as function code and final status. The polling loops stop once it is
// non-empty, so it must be cleared before each operation that is to be waited for.
std::vector<std::pair<int32_t, int32_t>> completions;
int32_t appCompletion(ClientConnection*, ClientCommand*, int32_t function, int32_t status)
{
    completions.emplace_back(function, status);
    return 1;
}

TEST_F(Descriptor, AsynchronousInitAnswersPendingAndCompletesWith504)
{
    completions.clear();
    server().netio = VC_ASYNC_IO;
    server().completionHandler = appCompletion;
    ASSERT_EQ(blk_init(desc, BLK_IN, "t1", VC_NULLTERM), BLK_PENDING);
    EXPECT_EQ(server().notify, 1);

    // While it runs every call is busy and changes nothing.
    ClientDataFormat format = intFormat();
    int32_t v = 0, n = 4;
    // Busy is a return code only: no message is reported, which the empty list below confirms.
    // Even cancel and drop have to wait for the completion.
    EXPECT_EQ(blk_bind(desc, 1, &format, &v, &n, nullptr), BLK_BUSY);
    EXPECT_EQ(blk_done(desc, CS_BLK_CANCEL, nullptr), BLK_BUSY);
    EXPECT_EQ(blk_drop(desc), BLK_BUSY);
    EXPECT_TRUE(reported.empty());

    int polls = 0;
    // The limit turns an operation that never completes into a failed size check instead of an
    // endless loop.
    while (completions.empty() && polls < 100) {
        ++polls;
        server().client().poll(nullptr, server().connection(), 0, nullptr, nullptr, nullptr, nullptr);
    }
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0], std::make_pair(504, 1));
    EXPECT_GT(polls, 3) << "the description took several round trips";
    EXPECT_EQ(server().completionHandler, appCompletion) << "the application's handler is back";
    EXPECT_EQ(server().notify, 0);
    EXPECT_EQ(blk_bind(desc, 1, &format, &v, &n, nullptr), 1) << "initialized now";

    // A done in the same mode completes the same way, with 505.
    completions.clear();
    int32_t rows = -1;
    ASSERT_EQ(blk_done(desc, CS_BLK_ALL, &rows), BLK_PENDING);
    while (completions.empty())
        ASSERT_EQ(server().client().poll(nullptr, server().connection(), 0, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(completions[0], std::make_pair(505, 1));
    EXPECT_EQ(rows, 0);
    // TearDown expects its drop to answer 1 directly, so the connection goes back to synchronous
    // mode first.
    server().netio = VC_SYNC_IO;
}

// Polls until the application's completion handler has run once.
void pollUntilComplete()
{
    // If the limit is reached the function returns quietly with completions still empty, so
    // callers have to check the list afterwards.
    for (int polls = 0; completions.empty() && polls < 10000; ++polls)
        server().client().poll(nullptr, server().connection(), 0, nullptr, nullptr, nullptr, nullptr);
}

TEST_F(Descriptor, AsynchronousRowsTextAndBatchEnds)
{
    // t2: id int at 1, note text null as variable 1.
    server().table.name = "t2";
    server().table.columns = {Column{"id", 56, 4, 0, 1}, Column{"note", 35, 16, 8, -1}};
    completions.clear();
    server().netio = VC_DEFER_IO;
    server().completionHandler = appCompletion;
    ASSERT_EQ(blk_init(desc, BLK_IN, "t2", VC_NULLTERM), BLK_PENDING);
    pollUntilComplete();
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(server().netio, VC_DEFER_IO) << "the connection's mode is back";

    ClientDataFormat format = intFormat();
    int32_t ids[3] = {1, 2, 3}, lens[3] = {4, 4, 4};
    // With count 3 the bound addresses are arrays, and a single blk_rowxfer sends three rows. The
    // note column is left unbound for these rows.
    format.count = 3;
    ASSERT_EQ(blk_bind(desc, 1, &format, ids, lens, nullptr), 1);
    completions.clear();
    ASSERT_EQ(blk_rowxfer(desc), BLK_PENDING);
    pollUntilComplete();
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0], std::make_pair(506, 1));

    // One row whose text comes in a piece.
    ClientDataFormat text{};
    text.datatype = VC_TEXT_TYPE;
    int32_t noteLen = 5;
    format.count = 1;
    ASSERT_EQ(blk_bind(desc, 1, &format, ids, lens, nullptr), 1);
    // A null buffer with a length of 5 announces that the text follows through blk_textxfer, so
    // the row call answers BLK_HAS_TEXT instead of finishing the row.
    ASSERT_EQ(blk_bind(desc, 2, &text, nullptr, &noteLen, nullptr), 1);
    // One send: the entry point's own poll completes it, so the final code
    // comes back at once and no completion follows.
    completions.clear();
    ASSERT_EQ(blk_rowxfer(desc), BLK_HAS_TEXT);
    EXPECT_TRUE(completions.empty());
    EXPECT_TRUE(server().completions.empty());
    char note[] = "hello";
    int32_t out = 0;
    // The piece holds all five announced bytes, so this one call finishes the text and completes
    // with BLK_END_DATA rather than 1.
    ASSERT_EQ(blk_textxfer(desc, note, 5, &out), BLK_PENDING);
    pollUntilComplete();
    EXPECT_EQ(completions.at(0), std::make_pair(507, BLK_END_DATA));
    EXPECT_EQ(out, 5);

    completions.clear();
    int32_t rows = -1;
    ASSERT_EQ(blk_done(desc, CS_BLK_BATCH, &rows), BLK_PENDING);
    pollUntilComplete();
    EXPECT_EQ(completions.at(0), std::make_pair(505, 1));
    // Three rows from the array bind plus the one with text make 4. That last row is rows[3], and
    // its text is filed under column number 2.
    EXPECT_EQ(rows, 4);
    ASSERT_EQ(server().rows.size(), 4u);
    EXPECT_EQ(server().rows[3].texts.at(2), (Bytes{'h', 'e', 'l', 'l', 'o'}));
    server().netio = VC_SYNC_IO;
}

TEST_F(Descriptor, SynchronousCallsReturnTheirFinalCodes)
{
    ASSERT_EQ(blk_init(desc, BLK_IN, "t1", VC_NULLTERM), 1);
    ClientDataFormat format = intFormat();
    int32_t v = 5, n = 4;
    ASSERT_EQ(blk_bind(desc, 1, &format, &v, &n, nullptr), 1);
    EXPECT_EQ(blk_rowxfer(desc), 1);
    int32_t rows = -1;
    EXPECT_EQ(blk_done(desc, CS_BLK_ALL, &rows), 1);
    EXPECT_EQ(rows, 1);
    EXPECT_TRUE(server().completions.empty());
    // Makes sure the loop below has lines to look at; with an empty log it would pass without
    // checking anything.
    EXPECT_FALSE(server().log.empty());
    for (const std::string& line : server().log)
        EXPECT_EQ(line.find("wakeup"), std::string::npos) << "no completion in synchronous mode";
}

TEST_F(Descriptor, MessagesWithoutAHandlerAreOnlyReturned)
{
    server().clientHandler = nullptr;
    ClientDataFormat format = intFormat();
    int32_t v = 0, n = 4;
    // The call still fails with 0 when nobody is there to receive the message.
    EXPECT_EQ(blk_bind(desc, 1, &format, &v, &n, nullptr), 0);
    EXPECT_TRUE(reported.empty());
}

} // namespace

namespace {

// Exhausted memory inside a step (the injected failure throws from the
// client call the step makes): the call answers -1, the descriptor is not
// left busy, and the same transfer can be started again and committed.
TEST_F(Descriptor, ExhaustedMemoryInsideAStepEndsTheOperation)
{
    struct Case {
        int32_t netio;
        const char* failingCall;
    };
    // The failure is injected by the name of the client call, so the cases hit different steps of
    // blk_init, with "results" tried in both modes.
    const Case cases[] = {{VC_SYNC_IO, "send"}, {VC_SYNC_IO, "results"}, {VC_ASYNC_IO, "results"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.netio == VC_SYNC_IO ? "sync " : "async ") + c.failingCall);
        completions.clear();
        server().netio = c.netio;
        server().completionHandler = appCompletion;
        server().allocationFailsAt = c.failingCall;
        int32_t r = blk_init(desc, BLK_IN, "t1", VC_NULLTERM);
        // An asynchronous call answers -1 at once when its first step fails,
        // otherwise it completes with -1.
        if (r == BLK_PENDING) {
            pollUntilComplete();
            ASSERT_EQ(completions.size(), 1u);
            EXPECT_EQ(completions[0], std::make_pair(504, BLK_NO_MEMORY));
            EXPECT_EQ(server().completionHandler, appCompletion) << "the application's handler is back";
            // Takes the completion's status as the result, so the check below covers both ways of
            // answering.
            r = completions[0].second;
        }
        EXPECT_EQ(r, BLK_NO_MEMORY);
        // The name is emptied once the failure has fired. This proves the step was reached, and it
        // also means the blk_init that follows is not hit again.
        EXPECT_TRUE(server().allocationFailsAt.empty()) << "the failure was injected";
        server().netio = VC_SYNC_IO;
        // Not busy, and back in the state before blk_init.
        ClientDataFormat format = intFormat();
        int32_t v = 7, n = 4;
        // A result of 0 with the state error 1/1, rather than BLK_BUSY, is what tells a descriptor
        // returned to uninitialized from one still occupied.
        EXPECT_EQ(blk_bind(desc, 1, &format, &v, &n, nullptr), 0);
        EXPECT_EQ(lastError(), "1/1");
        ASSERT_EQ(blk_init(desc, BLK_IN, "t1", VC_NULLTERM), 1);
        ASSERT_EQ(blk_bind(desc, 1, &format, &v, &n, nullptr), 1);
        ASSERT_EQ(blk_rowxfer(desc), 1);
        int32_t rows = -1;
        ASSERT_EQ(blk_done(desc, CS_BLK_ALL, &rows), 1);
        // Only the new transfer's single row is counted; the failed start leaves nothing behind in
        // the total.
        EXPECT_EQ(rows, 1);
    }
    // A row whose sending runs out of memory: the row call answers -1, and a
    // cancel still ends the transfer.
    ClientDataFormat format = intFormat();
    int32_t v = 8, n = 4;
    ASSERT_EQ(blk_init(desc, BLK_IN, "t1", VC_NULLTERM), 1);
    ASSERT_EQ(blk_bind(desc, 1, &format, &v, &n, nullptr), 1);
    // Armed only after blk_init and the bind have succeeded, so that the failure falls on the
    // row's own data.
    server().allocationFailsAt = "send_data";
    EXPECT_EQ(blk_rowxfer(desc), BLK_NO_MEMORY);
    EXPECT_EQ(blk_done(desc, CS_BLK_CANCEL, nullptr), 1);
}

} // namespace

namespace {

// Forwarding a row that was never received is refused with its own text,
// not the one of an unexpected client-library result that shares its number.
TEST_F(Descriptor, SendingARowNeverReceivedIsRefusedWithItsOwnText)
{
    ASSERT_EQ(blk_init(desc, BLK_IN, "t1", VC_NULLTERM), 1);
    // A zeroed row stands for one that no receive call has filled in. The transfer is initialized
    // first so that the refusal comes from the row's status and not from the descriptor's state.
    CS_BLK_ROW row{};
    EXPECT_EQ(blk_sendrow(desc, &row), 0);
    EXPECT_EQ(lastError(), "1/18");
    EXPECT_EQ(lastText(), "bulk-copy library: user error: blksendrow(): the row status shows that this "
                          "row was never received.");
}

} // namespace
