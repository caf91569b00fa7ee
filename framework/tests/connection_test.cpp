// The framework's side of a connection on the test driver (whose logon
// always works): how keyword values are read, unwrapped and range-checked,
// how attributes set before a logon are applied after it, and the
// translation library.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "framework/tests/testdriver.h"

using testdriver::TestConnection;

namespace {

// Puts a TestConnection through ODBC calls and checks what a caller would see: the return code,
// the SQLSTATEs on the connection's error list and the fields a logon fills. Every fixture test
// starts with its own environment and an unconnected connection. The usual path is connect(),
// which logs on without a prompt, then states(), which turns the diagnostics into one text, then
// SQLDisconnect before the next logon. The thread mode test builds its objects itself, because it
// needs a connection whose logon step is replaced.
class Connection : public ::testing::Test {
  protected:
    void SetUp() override {
        testdriver::registerTexts();
        env = BaseEnv::create(ODBC_DRIVER_SERVER);
        ASSERT_NE(env, nullptr);
        connection = new TestConnection(env);
    }
    // The connection was built on the environment, so it goes first. After a failed SetUp both
    // pointers may still be null, and deleting null does nothing.
    void TearDown() override {
        delete connection;
        delete env;
    }
    // The completed connection string is dropped here. The buffer is roomy because a cut output
    // string would turn SQL_SUCCESS into SQL_SUCCESS_WITH_INFO with 01004 and spoil the callers'
    // checks.
    SQLRETURN connect(const std::string& in) {
        SQLCHAR out[512];
        SQLSMALLINT n = 0;
        return connection->SQLDriverConnect(nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, out, sizeof out, &n,
                                            SQL_DRIVER_NOPROMPT);
    }
    std::string states() {
        std::string s;
        // Record positions start at 1, not 0. Two records read as "HYC00,IM006", and an empty list
        // gives "".
        for (uint32_t i = 1; i <= connection->errorList.recordCount(); ++i)
            s += std::string(i > 1 ? "," : "") + baseSqlStateOf(*connection->errorList.getErrorAtPos(int32_t(i)));
        return s;
    }
    BaseEnv* env = nullptr;
    TestConnection* connection = nullptr;
};

// Inside braces a semicolon does not end the value and "}}" stands for one brace, so {a;b}}c}
// gives a;b}c. Inside quotes the doubled quote does the same. An empty password, bare or as {},
// still logs on.
TEST_F(Connection, KeywordValuesLoseTheirQuotesAndBraces) {
    struct Case {
        const char* given;
        const char* password;
    } cases[] = {
        {"{a;b}}c}", "a;b}c"}, {"'it''s'", "it's"}, {"\"q;r\"", "q;r"}, {"", ""}, {"plain", "plain"}, {"{}", ""},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(connect(std::string("DRIVER=x;UID=u;PWD=") + c.given), SQL_SUCCESS) << c.given << " " << states();
        // Building the string from text and length checks the stored length too, not just the
        // characters.
        EXPECT_EQ(std::string(connection->password.text, connection->password.length), c.password) << c.given;
        EXPECT_EQ(connection->SQLDisconnect(), SQL_SUCCESS);
    }
}

// The accepted and refused values sit on both sides of each limit. DLDBL is multiplied by 1024:
// 4194303 gives 4294966272, while 4194304 would give exactly 2^32. WA takes the full 32 bits. A
// sign, a trailing letter or a number too long for 64 bits is refused, but an empty value is not.
TEST_F(Connection, NumericKeywordsAreCheckedInTheirRange) {
    struct Case {
        const char* keyword;
        bool accepted;
    } cases[] = {
        {"DLDBL=4194303", true},         {"DLDBL=4194304", false}, {"DefaultLongDataBuffLen=99999999999999999999", false},
        {"WA=4294967295", true},         {"WA=4294967296", false}, {"WorkArounds2=-1", false},
        {"MRS=12x", false},              {"CO=", true},
    };
    for (const Case& c : cases) {
        SQLRETURN rc = connect(std::string("DRIVER=x;UID=u;PWD=p;") + c.keyword);
        EXPECT_EQ(rc, c.accepted ? SQL_SUCCESS : SQL_ERROR) << c.keyword << " " << states();
        if (!c.accepted) {
            EXPECT_EQ(states(), "HY000") << c.keyword;
        }
        // Runs after refused logons as well, where there may be nothing to disconnect, so the
        // result is not checked.
        connection->SQLDisconnect();
    }
    ASSERT_EQ(connect("DRIVER=x;UID=u;PWD=p;DLDBL=4194303;MRS=0"), SQL_SUCCESS);
    // The uint64_t operand makes the product 64-bit; as plain int it would overflow.
    EXPECT_EQ(connection->defaultLongDataBuffLen, uint64_t{4194303} * 1024);
    // MRS=0 is accepted but does not mean a rowset of zero rows: the field reads 10000.
    EXPECT_EQ(connection->maxRowsetSize, 10000u);
}

TEST_F(Connection, AttributesSetBeforeLogonApplyAfterItAndARefusedOneOnlyWarns) {
    // An integer attribute travels in the pointer argument itself, so nothing is dereferenced and
    // the length is 0.
    ASSERT_EQ(connection->SQLSetConnectAttr(SQL_ATTR_ACCESS_MODE, reinterpret_cast<SQLPOINTER>(SQL_MODE_READ_ONLY), 0),
              SQL_SUCCESS);
    // Accepted while not connected; the framework alone cannot switch
    // databases, so after the logon it is refused.
    ASSERT_EQ(connection->SQLSetConnectAttr(SQL_ATTR_CURRENT_CATALOG, (SQLPOINTER) "db", SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(connect("DRIVER=x;UID=u;PWD=p"), SQL_SUCCESS_WITH_INFO);
    // Read in the diagnostics' order: the refusal's class ranks first.
    EXPECT_EQ(states(), "HYC00,IM006");
    EXPECT_EQ(connection->accessMode, SQLUINTEGER{SQL_MODE_READ_ONLY});
    EXPECT_TRUE(connection->isConnected());
    // The second logon tells whether the refused catalog is still pending: if it were, this would
    // again be SQL_SUCCESS_WITH_INFO.
    ASSERT_EQ(connection->SQLDisconnect(), SQL_SUCCESS);
    // The refused attribute left the list; the other applies again.
    EXPECT_EQ(connect("DRIVER=x;UID=u;PWD=p"), SQL_SUCCESS) << states();
    EXPECT_EQ(connection->accessMode, SQLUINTEGER{SQL_MODE_READ_ONLY});
}

TEST_F(Connection, AnAttributeWithoutABufferWritesNothingOfTheApplications) {
    SQLINTEGER length = -1;
    // BufferLength 1 must not make an 8-byte answer overrun the scratch.
    EXPECT_EQ(connection->SQLGetConnectAttr(SQL_ATTR_QUIET_MODE, nullptr, 1, &length), SQL_SUCCESS);
    // With neither a buffer nor a place for the length, the call has nowhere to write and must
    // still succeed.
    EXPECT_EQ(connection->SQLGetConnectAttr(SQL_ATTR_LOGIN_TIMEOUT, nullptr, 0, nullptr), SQL_SUCCESS);
}

// Covers both forms of toDriver and toDataSource: three arguments convert the bytes where they
// lie, six write to a separate buffer and report the count. The sample library is looked up under
// KES_BUILD_DIR, so the test fails at once when that variable is not set.
TEST_F(Connection, ATranslationLibraryConvertsInPlaceAndCopying) {
    const char* build = std::getenv("KES_BUILD_DIR");
    ASSERT_NE(build, nullptr);
    std::string sample = std::string(build) + "/lib/libkes_sampletranslator.so";
    testdriver::ErrorScope scope(connection);
    ASSERT_EQ(connection->translation.load(sample.c_str(), uint32_t(sample.size())), NX_OK) << scope.text(1);
    char data[] = "Hello";
    EXPECT_EQ(connection->toDriver(SQL_CHAR, data, 5), NX_OK);
    EXPECT_STREQ(data, "hELLO");
    char out[4] = {};
    SQLINTEGER n = 0;
    EXPECT_EQ(connection->toDataSource(SQL_CHAR, "abc", 3, out, sizeof out, &n), NX_OK);
    // The result is read by its count, since nothing here relies on a terminator.
    EXPECT_EQ(std::string(out, size_t(n)), "ABC");
    // The sample library refuses this option, which shows that the option reaches it and that its
    // own message comes back in the first record.
    connection->translateOption = 99;
    EXPECT_EQ(connection->toDriver(SQL_CHAR, data, 5), NX_ERROR);
    EXPECT_NE(scope.text(1).find("option 99 refused"), std::string::npos) << scope.text(1);
    // Without a library the copying form copies and cuts with 01004.
    connection->translation.unload();
    // Emptied so that the coming truncation is record 1 and the failed load after it is record 2.
    scope.list.deleteRecords();
    EXPECT_EQ(connection->toDriver(SQL_CHAR, "abcdef", 6, out, sizeof out, &n), NX_OK);
    // Six bytes into four fill the whole buffer with no terminator, and n is the 4 bytes written,
    // not the 6 available. The cut is only a warning, so the call returned NX_OK.
    EXPECT_EQ(std::string(out, size_t(n)), "abcd");
    EXPECT_EQ(scope.state(1), "01004");
    EXPECT_EQ(connection->translation.load("/no/such/library.so", 19), NX_ERROR);
    EXPECT_EQ(scope.state(2), "IM009");
}

} // namespace

namespace {

// A driver whose logon changes the thread mode, as a server driver does
// when its client library can serve each connection on its own.
class SwitchingConnection : public TestConnection {
  public:
    using TestConnection::TestConnection;
    NxStatus connectLogon() override {
        // The mode changes in the middle of SQLDriverConnect. A release that went by the new mode
        // would miss a lock taken under the old one.
        switchThreadMode(THREAD_PER_CONNECTION);
        return NX_OK;
    }
};

// Whether another thread could take the lock now.
bool freeForOtherThreads(NxCriticalSection* lock) {
    bool free = false;
    // The probe needs a second thread: if the mutex is recursive, a thread that already holds it
    // could take it again and the lock would look free.
    std::thread other([&] {
        free = pthread_mutex_trylock(&lock->section) == 0;
        if (free)
            pthread_mutex_unlock(&lock->section);
    });
    // Joining also orders the other thread's write to free before the return reads it.
    other.join();
    return free;
}

TEST(ConnectionThreadMode, ALogonThatSwitchesModesLeavesNoLockHeld) {
    testdriver::registerTexts();
    BaseEnv* env = BaseEnv::create(ODBC_DRIVER_SERVER);
    ASSERT_NE(env, nullptr);
    auto* connection = new SwitchingConnection(env);
    // Set by hand so that the logon starts in the mode it is about to leave.
    connection->threadMode = THREAD_PER_DRIVER;
    SQLCHAR out[256];
    SQLSMALLINT n = 0;
    ASSERT_EQ(connection->SQLDriverConnect(nullptr, (SQLCHAR*)"DRIVER=x;UID=u;PWD=p", SQL_NTS, out, sizeof out, &n,
                                           SQL_DRIVER_NOPROMPT),
              SQL_SUCCESS);
    EXPECT_EQ(connection->threadMode, THREAD_PER_CONNECTION);
    // Both locks are probed, because the old mode's or the new mode's could be the one left
    // behind.
    EXPECT_TRUE(freeForOtherThreads(baseDriverLock(ODBC_DRIVER_SERVER)));
    EXPECT_TRUE(freeForOtherThreads(&connection->connectionLock));
    EXPECT_EQ(connection->SQLDisconnect(), SQL_SUCCESS);
    EXPECT_TRUE(freeForOtherThreads(&connection->connectionLock));
    delete connection;
    delete env;
}

} // namespace

namespace {

TEST_F(Connection, APositionedStatementFindsItsCursorByNameInAnyCase) {
    auto* first = new testdriver::TestStatement(connection);
    auto* second = new testdriver::TestStatement(connection);
    ASSERT_EQ(first->cursorName.initialize("SQL_CUR1"), NX_OK);
    ASSERT_EQ(second->cursorName.initialize("orders_cursor"), NX_OK);
    EXPECT_EQ(connection->findStmtByCursorName("ORDERS_CURSOR", 13), second);
    EXPECT_EQ(connection->findStmtByCursorName("sql_cur1", 8), first);
    // The whole name must match: the first 7 characters of SQL_CUR1 find nothing.
    EXPECT_EQ(connection->findStmtByCursorName("sql_cur", 7), nullptr);
    // Deleting a statement must also take it out of the connection's search, or the next lookup
    // would return a dangling pointer.
    delete first;
    EXPECT_EQ(connection->findStmtByCursorName("SQL_CUR1", 8), nullptr);
    delete second;
}

} // namespace

namespace {

// With WA=2048 the keyword DB comes back as DATABASE, while XDB, which merely ends in the same
// letters, stays. Other keywords keep the caller's spelling, as LogonID does, and quotes around a
// value are dropped.
TEST_F(Connection, TheOutputStringSpellsOutDatabaseWhenWorkAroundsAsks) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"DRIVER=x;UID=u;PWD=p;DB=d", "DRIVER=x;UID=u;PWD=p;DB=d"},
        {"DRIVER=x;LogonID=u;PWD=p;WA=2048;XDB=1;DB=d", "DRIVER=x;LogonID=u;PWD=p;WA=2048;XDB=1;DATABASE=d"},
        // A value that holds DB= keeps it.
        {"DRIVER=x;UID=u;PWD='DB=x';WA=2048", "DRIVER=x;UID=u;PWD=DB=x;WA=2048"},
    };
    for (const Case& c : cases) {
        SQLCHAR out[256] = {};
        SQLSMALLINT n = 0;
        ASSERT_TRUE(SQL_SUCCEEDED(connection->SQLDriverConnect(nullptr, (SQLCHAR*)c.in, SQL_NTS, out, sizeof out, &n,
                                                               SQL_DRIVER_NOPROMPT)))
            << c.in;
        EXPECT_STREQ(reinterpret_cast<char*>(out), c.out) << c.in;
        connection->SQLDisconnect();
    }
    // A short buffer: cut, terminated, 01004, and the full length told.
    SQLCHAR shortOut[8];
    SQLSMALLINT n = 0;
    EXPECT_EQ(connection->SQLDriverConnect(nullptr, (SQLCHAR*)"DRIVER=x;UID=u;PWD=p", SQL_NTS, shortOut,
                                           sizeof shortOut, &n, SQL_DRIVER_NOPROMPT),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(states(), "01004");
    // The full string has 20 characters; the 8-byte buffer holds 7 of them, "DRIVER=", and the
    // terminator.
    EXPECT_EQ(n, 20);
    EXPECT_STREQ(reinterpret_cast<char*>(shortOut), "DRIVER=");
}

} // namespace
