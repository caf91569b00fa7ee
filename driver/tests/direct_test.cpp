// The driver loaded with dlopen, without a Driver Manager: what only the
// driver's own entry points show (the connection cache, SQLError's record
// cursor, ODBC 2 SQLSTATEs, handle types the Driver Manager would refuse,
// freeing an environment that still has connections, translation
// libraries set on a connection).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdlib>

#include "driver/tests/loadeddriver.h"
#include "driver/tests/odbcdiag.h"
#include "driver/tests/odbcplace.h"
#include "server/tests/serverfixture.h"

using namespace kes::odbctest;

namespace {

using Driver = LoadedDriver;

// Every test here shares one server process and one loaded copy of the driver, but builds and
// frees its own environment and connections. That separation matters because the connection cache
// can hand an existing connection to a later allocation in the same environment. Calls go through
// the pointers held in `driver`, so return codes and handles are the driver's own.
class DirectDriver : public ::testing::Test {
  protected:
    static kes::test::KestriondProcess* server;
    static Driver driver;

    static void SetUpTestSuite() {
        // The two data sources differ in name and in WorkArounds only. A test on "kes" asks for
        // sharing in its connection string, while "shared" carries the option in the ini because
        // SQLConnect has no connection string to put it in.
        odbcPlace().writeSystemIni("[kes]\nDriver=Kestrion\nServerName=KESTRION\nLogonID=sa\n"
                                   "[shared]\nDriver=Kestrion\nServerName=KESTRION\nLogonID=sa\nWorkArounds=260\n");
        server = new kes::test::KestriondProcess;
        // A failed ASSERT returns from this function at once, so driver.load() is not reached when
        // the server does not start. That is why the teardown tests `library` before closing it.
        ASSERT_TRUE(server->start(kes::test::testPlace().data));
        driver.load();
    }
    static void TearDownTestSuite() {
        delete server;
        if (driver.library)
            dlclose(driver.library);
    }

    SQLHENV newEnv(SQLINTEGER version = SQL_OV_ODBC3) {
        SQLHENV env = SQL_NULL_HENV;
        EXPECT_EQ(driver.allocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
        // The version travels in the pointer argument itself, not behind it, and is widened to
        // intptr_t first so that the cast keeps the pointer's size. ODBC requires it to be set
        // before a connection is allocated on the environment.
        driver.setEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(intptr_t{version}), 0);
        return env;
    }
    // The handle returned is not necessarily a new one: with sharing on, it can equal a connection
    // already allocated in `env`. Each call still needs its own freeHandle.
    SQLHDBC newDbc(SQLHENV env) {
        SQLHDBC dbc = SQL_NULL_HDBC;
        EXPECT_EQ(driver.allocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
        return dbc;
    }
    // `extra` is appended to the connection string as it stands, so it must begin with its own
    // semicolon. The return code goes back unchecked, because some tests expect SQL_ERROR or
    // SQL_SUCCESS_WITH_INFO from here.
    SQLRETURN connect(SQLHDBC dbc, const std::string& extra = "") {
        std::string in = std::string("DSN=kes;PWD=") + kes::test::kAdminPassword + extra;
        SQLCHAR out[512];
        SQLSMALLINT n = 0;
        return driver.driverConnect(dbc, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, out, sizeof out, &n,
                                    SQL_DRIVER_NOPROMPT);
    }
    std::vector<Diag> diags(SQLSMALLINT type, SQLHANDLE h) { return diagnostics(driver.getDiagRec, type, h); }
    // Serves as the check that a connection still answers. The return code is ignored: the zeroed
    // buffer turns a call that writes nothing into an empty string, which then fails the
    // comparison with "master".
    std::string catalog(SQLHDBC dbc) {
        char name[64] = {};
        SQLINTEGER n = 0;
        driver.getConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, name, sizeof name, &n);
        return name;
    }
};

kes::test::KestriondProcess* DirectDriver::server = nullptr;
Driver DirectDriver::driver;

// WorkArounds 4 (share) and 0x100 (one connection per driver).
constexpr const char* kShare = ";WA=260";

TEST_F(DirectDriver, TheConnectionCacheSharesWithinOneEnvironmentAndOneLogon) {
    SQLHENV env = newEnv();
    SQLHDBC first = newDbc(env);
    ASSERT_EQ(connect(first, kShare), SQL_SUCCESS) << texts(diags(SQL_HANDLE_DBC, first));
    SQLHDBC second = newDbc(env);
    // Fatal on purpose: everything below treats the two names as one handle, including the frees
    // that must balance the two allocations.
    ASSERT_EQ(second, first);
    EXPECT_EQ(connect(second, kShare), SQL_SUCCESS);
    // Another user on the shared link is refused, and the link stays.
    std::string other = ";UID=pat";
    // The string now ends in ";WA=260;UID=pat", and the UID conflicts with the sa logon the link
    // was opened with.
    EXPECT_EQ(connect(second, std::string(kShare) + other), SQL_ERROR);
    EXPECT_EQ(states(diags(SQL_HANDLE_DBC, second)), "08002");
    EXPECT_EQ(catalog(first), "master");
    // Another environment gets a connection of its own.
    SQLHENV otherEnv = newEnv();
    SQLHDBC third = newDbc(otherEnv);
    EXPECT_NE(third, first);
    EXPECT_EQ(driver.freeHandle(SQL_HANDLE_DBC, third), SQL_SUCCESS);
    EXPECT_EQ(driver.freeHandle(SQL_HANDLE_ENV, otherEnv), SQL_SUCCESS);
    // The first free and disconnect only drop the share.
    EXPECT_EQ(driver.disconnect(second), SQL_SUCCESS);
    // `first` has the same pointer value and stays valid after this call, since two allocations
    // were made and only one has been given back.
    EXPECT_EQ(driver.freeHandle(SQL_HANDLE_DBC, second), SQL_SUCCESS);
    EXPECT_EQ(catalog(first), "master");
    // An environment with a live connection is not freed.
    EXPECT_EQ(driver.freeHandle(SQL_HANDLE_ENV, env), SQL_ERROR);
    // The refused free leaves the environment intact, so its diagnostics can still be read and the
    // same handle is freed successfully once the connection is gone.
    EXPECT_EQ(states(diags(SQL_HANDLE_ENV, env)), "HY010");
    EXPECT_EQ(driver.disconnect(first), SQL_SUCCESS);
    EXPECT_EQ(driver.freeHandle(SQL_HANDLE_DBC, first), SQL_SUCCESS);
    EXPECT_EQ(driver.freeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

TEST_F(DirectDriver, SqlConnectOnASharedConnectionChecksTheDataSourceAndUser) {
    // dlsym yields an untyped pointer, so the compiler cannot check this signature. It has to
    // match the ODBC prototype of SQLConnect exactly.
    auto sqlConnect = reinterpret_cast<SQLRETURN (*)(SQLHDBC, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT,
                                                     SQLCHAR*, SQLSMALLINT)>(dlsym(driver.library, "SQLConnect"));
    ASSERT_NE(sqlConnect, nullptr);
    SQLHENV env = newEnv();
    SQLHDBC first = newDbc(env);
    std::string in = std::string("DSN=shared;PWD=") + kes::test::kAdminPassword;
    // No output buffer and no length pointer are passed here, which the driver must accept.
    // Sharing comes from WorkArounds=260 in the "shared" section.
    ASSERT_EQ(driver.driverConnect(first, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                   SQL_DRIVER_NOPROMPT),
              SQL_SUCCESS);
    SQLHDBC second = newDbc(env);
    ASSERT_EQ(second, first);
    SQLCHAR* pw = (SQLCHAR*)kes::test::kAdminPassword;
    EXPECT_EQ(sqlConnect(second, (SQLCHAR*)"shared", SQL_NTS, (SQLCHAR*)"sa", SQL_NTS, pw, SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(sqlConnect(second, (SQLCHAR*)"shared", SQL_NTS, (SQLCHAR*)"pat", SQL_NTS, pw, SQL_NTS), SQL_ERROR);
    EXPECT_EQ(states(diags(SQL_HANDLE_DBC, second)), "08002");
    // "kes" names the same server and LogonID as "shared", yet it is refused: agreeing on server
    // and user is not enough when the data source name differs.
    EXPECT_EQ(sqlConnect(second, (SQLCHAR*)"kes", SQL_NTS, (SQLCHAR*)"sa", SQL_NTS, pw, SQL_NTS), SQL_ERROR);
    EXPECT_EQ(catalog(first), "master");
    // A share can be given back without a disconnect of its own. Only the remaining holder
    // disconnects before its free.
    EXPECT_EQ(driver.freeHandle(SQL_HANDLE_DBC, second), SQL_SUCCESS);
    EXPECT_EQ(driver.disconnect(first), SQL_SUCCESS);
    EXPECT_EQ(driver.freeHandle(SQL_HANDLE_DBC, first), SQL_SUCCESS);
    EXPECT_EQ(driver.freeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

TEST_F(DirectDriver, TheShareCountStopsBeforeItCarriesIntoTheNextBit) {
    SQLHENV env = newEnv();
    SQLHDBC first = newDbc(env);
    ASSERT_EQ(connect(first, kShare), SQL_SUCCESS);
    std::vector<SQLHDBC> shares;
    // Fifteen extra shares are the most one connection takes. 15 is binary 1111, the largest
    // four-bit count, and one more would carry into a fifth bit.
    for (int i = 0; i < 15; ++i) {
        shares.push_back(newDbc(env));
        EXPECT_EQ(shares.back(), first) << i;
    }
    SQLHDBC sixteenth = newDbc(env);
    // Reaching the limit is not an error: newDbc still expects SQL_SUCCESS, and the caller simply
    // gets a separate connection handle.
    EXPECT_NE(sixteenth, first);
    // WorkArounds above the share count is unchanged.
    EXPECT_EQ(driver.freeHandle(SQL_HANDLE_DBC, sixteenth), SQL_SUCCESS);
    // All fifteen entries hold the same pointer value, so this loop frees one handle fifteen
    // times, dropping one share each time. The allocation behind `first` remains, which the
    // catalog call then confirms.
    for (SQLHDBC h : shares)
        EXPECT_EQ(driver.freeHandle(SQL_HANDLE_DBC, h), SQL_SUCCESS);
    EXPECT_EQ(catalog(first), "master");
    EXPECT_EQ(driver.disconnect(first), SQL_SUCCESS);
    EXPECT_EQ(driver.freeHandle(SQL_HANDLE_DBC, first), SQL_SUCCESS);
    // Freed: the cache hands out nothing stale.
    SQLHDBC fresh = newDbc(env);
    // `fresh` was never connected, so it needs no disconnect. The environment's free succeeding
    // afterwards shows that no connection is left in it.
    EXPECT_EQ(driver.freeHandle(SQL_HANDLE_DBC, fresh), SQL_SUCCESS);
    EXPECT_EQ(driver.freeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

TEST_F(DirectDriver, SqlErrorWalksTheRecordsOfTheLastCallOnce) {
    SQLHENV env = newEnv();
    SQLHDBC dbc = newDbc(env);
    // Each unknown keyword adds one warning record, so the connection succeeds with exactly two
    // records to walk.
    ASSERT_EQ(connect(dbc, ";Foo=1;Bar=2"), SQL_SUCCESS_WITH_INFO);
    SQLCHAR state[6];
    SQLINTEGER native;
    SQLCHAR text[512];
    SQLSMALLINT n;
    std::string seen;
    // The texts are joined before being searched, so the test does not depend on which keyword is
    // reported first.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(driver.error(env, dbc, SQL_NULL_HSTMT, state, &native, text, sizeof text, &n), SQL_SUCCESS);
        seen += reinterpret_cast<char*>(text);
    }
    EXPECT_NE(seen.find("Foo"), std::string::npos);
    EXPECT_NE(seen.find("Bar"), std::string::npos);
    EXPECT_EQ(driver.error(env, dbc, SQL_NULL_HSTMT, state, &native, text, sizeof text, &n), SQL_NO_DATA);
    // A new call starts from its own first record.
    EXPECT_EQ(driver.setConnectAttr(dbc, SQL_ATTR_PACKET_SIZE, reinterpret_cast<SQLPOINTER>(4096), 0), SQL_ERROR);
    // The failed call left a single record. Had the cursor kept its place after the two earlier
    // ones, this would return SQL_NO_DATA instead of HY011, the state for an attribute that cannot
    // be set now.
    ASSERT_EQ(driver.error(env, dbc, SQL_NULL_HSTMT, state, &native, text, sizeof text, &n), SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(state), "HY011");
    driver.disconnect(dbc);
    driver.freeHandle(SQL_HANDLE_DBC, dbc);
    driver.freeHandle(SQL_HANDLE_ENV, env);
}

TEST_F(DirectDriver, AnOdbc2EnvironmentReadsOdbc2States) {
    SQLHENV env = newEnv(SQL_OV_ODBC2);
    SQLHDBC dbc = newDbc(env);
    ASSERT_EQ(connect(dbc), SQL_SUCCESS);
    // The login timeout cannot be changed on an open connection. ODBC 3 reports this as HY011, and
    // the version 2 environment must see S1011 for the same condition.
    EXPECT_EQ(driver.setConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(3), 0), SQL_ERROR);
    EXPECT_EQ(states(diags(SQL_HANDLE_DBC, dbc)), "S1011");
    SQLCHAR state[6] = {};
    SQLSMALLINT n = 0;
    // SQLGetDiagField has to map the state as SQLGetDiagRec does, so both routes are checked
    // against the same record.
    EXPECT_EQ(driver.getDiagField(SQL_HANDLE_DBC, dbc, 1, SQL_DIAG_SQLSTATE, state, sizeof state, &n), SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(state), "S1011");
    driver.disconnect(dbc);
    driver.freeHandle(SQL_HANDLE_DBC, dbc);
    driver.freeHandle(SQL_HANDLE_ENV, env);
}

TEST_F(DirectDriver, HandleTypesAndCallsTheDriverManagerWouldNotPassOn) {
    SQLHENV env = newEnv();
    // A recognisable value that is no real handle: finding it unchanged proves that the refused
    // allocation wrote nothing to the output.
    SQLHANDLE untouched = reinterpret_cast<SQLHANDLE>(0x5a5a);
    EXPECT_EQ(driver.allocHandle(99, env, &untouched), SQL_ERROR);
    EXPECT_EQ(untouched, reinterpret_cast<SQLHANDLE>(0x5a5a));
    EXPECT_EQ(driver.freeHandle(99, env), SQL_ERROR);
    EXPECT_EQ(driver.freeHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE), SQL_SUCCESS);
    SQLCHAR state[6];
    SQLINTEGER native;
    SQLSMALLINT n;
    EXPECT_EQ(driver.getDiagRec(99, env, 1, state, &native, nullptr, 0, &n), SQL_ERROR);
    SQLHDBC dbc = newDbc(env);
    ASSERT_EQ(connect(dbc), SQL_SUCCESS);
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    ASSERT_EQ(driver.allocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    EXPECT_EQ(driver.endTran(SQL_HANDLE_STMT, stmt, SQL_COMMIT), SQL_SUCCESS);
    // The statement handle is passed under the descriptor type, and the call still succeeds.
    EXPECT_EQ(driver.endTran(SQL_HANDLE_DESC, stmt, SQL_ROLLBACK), SQL_SUCCESS);
    EXPECT_EQ(driver.endTran(SQL_HANDLE_ENV, env, SQL_COMMIT), SQL_SUCCESS);
    SQLLEN rows = 7;
    // Nothing has been executed on `stmt` at this point, and the row count field is refused.
    EXPECT_EQ(driver.getDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_ROW_COUNT, &rows, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(driver.freeStmt(stmt, 77), SQL_ERROR);
    EXPECT_EQ(states(diags(SQL_HANDLE_STMT, stmt)), "HY092");
    EXPECT_EQ(driver.freeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    EXPECT_EQ(driver.freeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
    // Without a buffer only the lengths come back, whatever BufferLength says.
    SQLINTEGER length = -1;
    EXPECT_EQ(driver.getConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, nullptr, 0, &length), SQL_SUCCESS);
    EXPECT_EQ(driver.getConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, nullptr, 0, &length), SQL_SUCCESS_WITH_INFO);
    // Six is the length of "master" without its terminator. The missing buffer counts as
    // truncation for this text attribute, hence SQL_SUCCESS_WITH_INFO, while the integer
    // autocommit attribute returns plain success.
    EXPECT_EQ(length, 6);
    driver.disconnect(dbc);
    driver.freeHandle(SQL_HANDLE_DBC, dbc);
    driver.freeHandle(SQL_HANDLE_ENV, env);
}

TEST_F(DirectDriver, ATranslationLibraryNeedsBothEntryPoints) {
    SQLHENV env = newEnv();
    SQLHDBC dbc = newDbc(env);
    ASSERT_EQ(connect(dbc), SQL_SUCCESS);
    // KES_BUILD_DIR must be set in the environment, since its value is turned into a string
    // directly.
    std::string sample = std::string(std::getenv("KES_BUILD_DIR")) + "/lib/libkes_sampletranslator.so";
    EXPECT_EQ(driver.setConnectAttr(dbc, SQL_ATTR_TRANSLATE_LIB, (SQLPOINTER)sample.c_str(), SQL_NTS), SQL_SUCCESS);
    char path[512] = {};
    SQLINTEGER n = 0;
    EXPECT_EQ(driver.getConnectAttr(dbc, SQL_ATTR_TRANSLATE_LIB, path, sizeof path, &n), SQL_SUCCESS);
    EXPECT_NE(std::string(path).find("libkes_sampletranslator.so"), std::string::npos) << path;
    // The driver itself exports neither function.
    EXPECT_EQ(driver.setConnectAttr(dbc, SQL_ATTR_TRANSLATE_LIB, (SQLPOINTER)odbcPlace().driverPath.c_str(),
                                    SQL_NTS),
              SQL_ERROR);
    // The driver's own file is a loadable library, so this case reaches the lookup of the entry
    // points, whereas the path below fails at loading.
    EXPECT_EQ(states(diags(SQL_HANDLE_DBC, dbc)), "IM009");
    EXPECT_EQ(driver.setConnectAttr(dbc, SQL_ATTR_TRANSLATE_LIB, (SQLPOINTER) "/no/such/lib.so", SQL_NTS), SQL_ERROR);
    EXPECT_EQ(driver.getConnectAttr(dbc, SQL_ATTR_TRANSLATE_LIB, path, sizeof path, &n), SQL_SUCCESS);
    // A failed set does not bring back the sample library accepted earlier: the attribute now
    // reads as empty.
    EXPECT_EQ(n, 0);
    driver.disconnect(dbc);
    driver.freeHandle(SQL_HANDLE_DBC, dbc);
    driver.freeHandle(SQL_HANDLE_ENV, env);
}

// Items the Driver Manager answers itself, as the driver answers them.
TEST_F(DirectDriver, SqlGetInfoAnswersWhatTheDriverManagerKeepsToItself) {
    SQLHENV env = newEnv();
    SQLHDBC dbc = newDbc(env);
    ASSERT_EQ(connect(dbc), SQL_SUCCESS);
    // The thread mode: per connection once the client library is of version 11.
    SQLUSMALLINT mode = 0xCCCC;
    EXPECT_EQ(driver.getInfo(dbc, SQL_ATTR_DRIVER_THREADING, &mode, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(mode, 1);
    char name[16] = {};
    SQLSMALLINT length = 0;
    EXPECT_EQ(driver.getInfo(dbc, SQL_DATA_SOURCE_NAME, name, sizeof name, &length), SQL_SUCCESS);
    EXPECT_STREQ(name, "kes");
    EXPECT_EQ(driver.getInfo(dbc, SQL_XOPEN_CLI_YEAR, name, sizeof name, &length), SQL_SUCCESS);
    EXPECT_STREQ(name, "1995");
    SQLULEN handle = 0;
    EXPECT_EQ(driver.getInfo(dbc, SQL_DRIVER_HDBC, &handle, 0, nullptr), SQL_SUCCESS);
    // With no Driver Manager between them, the handles the test holds are the driver's own, so the
    // reported values must equal them. SQLULEN is wide enough to carry a pointer.
    EXPECT_EQ(handle, reinterpret_cast<SQLULEN>(dbc));
    EXPECT_EQ(driver.getInfo(dbc, SQL_DRIVER_HENV, &handle, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(handle, reinterpret_cast<SQLULEN>(env));
    driver.disconnect(dbc);
    driver.freeHandle(SQL_HANDLE_DBC, dbc);
    driver.freeHandle(SQL_HANDLE_ENV, env);
}

} // namespace
