// The libraries the product depends on are installed and work: SQLite for the
// server's storage, OpenSSL's PBKDF2 for password hashes, and unixODBC's
// Driver Manager and installer library, which are loaded by name at run time.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sqlite3.h>

#include <cstring>
#include <string>

namespace {

TEST(Dependencies, SqliteRunsInMemory) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "create table t(a int); insert into t values (41);", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "select a + 1 from t", -1, &stmt, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(stmt, 0), 42);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

TEST(Dependencies, OpensslHashesWithPbkdf2) {
    // RFC 6070 test vector for PBKDF2-HMAC-SHA1, "password" / "salt", 2 rounds.
    const char* password = "password";
    const unsigned char salt[] = {'s', 'a', 'l', 't'};
    unsigned char out[20];
    ASSERT_EQ(PKCS5_PBKDF2_HMAC(password, static_cast<int>(std::strlen(password)), salt,
                                sizeof salt, 2, EVP_sha1(), sizeof out, out),
              1);
    const unsigned char expected[20] = {0xea, 0x6c, 0x01, 0x4d, 0xc7, 0x2d, 0x6f,
                                        0x8c, 0xcd, 0x1e, 0xd9, 0x2a, 0xce, 0x1d,
                                        0x41, 0xf0, 0xd8, 0xde, 0x89, 0x57};
    EXPECT_EQ(std::memcmp(out, expected, sizeof out), 0);
}

void expectLoadsWithSymbol(const char* library, const char* symbol) {
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << library << ": " << dlerror();
    EXPECT_NE(dlsym(handle, symbol), nullptr) << library << " lacks " << symbol;
    dlclose(handle);
}

TEST(Dependencies, UnixOdbcDriverManagerLoadsByName) {
    expectLoadsWithSymbol("libodbc.so.2", "SQLAllocHandle");
}

TEST(Dependencies, UnixOdbcInstallerLoadsByName) {
    expectLoadsWithSymbol("libodbcinst.so.2", "SQLGetPrivateProfileString");
    expectLoadsWithSymbol("libodbcinst.so.2", "SQLWriteDSNToIni");
}

} // namespace
