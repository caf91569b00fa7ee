// Descriptors through unixODBC's Driver Manager against kestriond: an
// application's own descriptors, their fields at full width, records,
// copies and release, and the errors the application reads back.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "driver/tests/odbcdiag.h"
#include "driver/tests/odbcplace.h"
#include "server/tests/serverfixture.h"

using namespace kes::odbctest;
using kes::test::KestriondProcess;

namespace {

class OdbcDescriptors : public ::testing::Test {
  protected:
    static KestriondProcess* server;

    static void SetUpTestSuite() {
        OdbcPlace& place = odbcPlace();
        server = new KestriondProcess;
        ASSERT_TRUE(server->start(kes::test::testPlace().root + "/descdata"));
        writeAddressFile({{"KESTRION", "npsock32,127.0.0.1," + std::to_string(server->port())}});
        place.writeDriver(0);
        place.writeSystemIni("[kes]\nDriver=Kestrion\nServerName=KESTRION\nLogonID=sa\n");
    }
    static void TearDownTestSuite() { delete server; }

    void SetUp() override {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)));
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)));
        std::string in = std::string("DSN=kes;PWD=") + kes::test::kAdminPassword;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, nullptr, 0,
                                                   nullptr, SQL_DRIVER_NOPROMPT)))
            << states(diagnostics(&SQLGetDiagRec, SQL_HANDLE_DBC, dbc));
    }
    void TearDown() override {
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    std::string descStates(SQLHDESC d) { return states(diagnostics(&SQLGetDiagRec, SQL_HANDLE_DESC, d)); }

    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
};

KestriondProcess* OdbcDescriptors::server = nullptr;

TEST_F(OdbcDescriptors, AnApplicationsDescriptorFieldByField) {
    SQLHDESC desc = SQL_NULL_HDESC;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &desc), SQL_SUCCESS);
    SQLSMALLINT alloc = 0;
    ASSERT_EQ(SQLGetDescField(desc, 0, SQL_DESC_ALLOC_TYPE, &alloc, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(alloc, SQL_DESC_ALLOC_USER);
    // A value that needs all 64 bits arrives and leaves whole.
    const SQLULEN size = 0x100000003ULL;
    ASSERT_EQ(SQLSetDescField(desc, 0, SQL_DESC_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(size), 0), SQL_SUCCESS);
    SQLULEN back = 0;
    ASSERT_EQ(SQLGetDescField(desc, 0, SQL_DESC_ARRAY_SIZE, &back, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(back, size);
    ASSERT_EQ(SQLSetDescField(desc, 0, SQL_DESC_COUNT, reinterpret_cast<SQLPOINTER>(2), 0), SQL_SUCCESS);
    int32_t values[4];
    SQLLEN lengths[4], indicators[4];
    ASSERT_EQ(SQLSetDescRec(desc, 1, SQL_C_SLONG, 0, 4, 0, 0, values, lengths, indicators), SQL_SUCCESS);
    SQLPOINTER data = nullptr;
    ASSERT_EQ(SQLGetDescField(desc, 1, SQL_DESC_DATA_PTR, &data, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(data, values);
    ASSERT_EQ(SQLSetDescField(desc, 2, SQL_DESC_TYPE, reinterpret_cast<SQLPOINTER>(SQL_DATETIME), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetDescField(desc, 2, SQL_DESC_DATETIME_INTERVAL_CODE, reinterpret_cast<SQLPOINTER>(SQL_CODE_DATE),
                              0),
              SQL_SUCCESS);
    SQLSMALLINT concise = 0;
    ASSERT_EQ(SQLGetDescField(desc, 2, SQL_DESC_CONCISE_TYPE, &concise, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(concise, SQL_TYPE_DATE);
    // A record beyond the count, and a field no application descriptor has.
    SQLSMALLINT type = 0;
    EXPECT_EQ(SQLGetDescField(desc, 3, SQL_DESC_TYPE, &type, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(descStates(desc), "07009");
    SQLSMALLINT searchable = 0;
    EXPECT_EQ(SQLGetDescField(desc, 1, SQL_DESC_SEARCHABLE, &searchable, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(descStates(desc), "HY091");
    // A copy carries the header and the records.
    SQLHDESC copy = SQL_NULL_HDESC;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &copy), SQL_SUCCESS);
    ASSERT_EQ(SQLCopyDesc(desc, copy), SQL_SUCCESS) << descStates(copy);
    SQLSMALLINT count = 0, subType = -1, precision, scale, nullable;
    SQLLEN length = -1;
    SQLCHAR name[8];
    SQLSMALLINT nameLength = -1;
    ASSERT_EQ(SQLGetDescField(copy, 0, SQL_DESC_COUNT, &count, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(count, 2);
    ASSERT_EQ(SQLGetDescRec(copy, 2, name, sizeof name, &nameLength, &type, &subType, &length, &precision, &scale,
                            &nullable),
              SQL_SUCCESS);
    EXPECT_EQ(type, SQL_DATETIME);
    EXPECT_EQ(subType, SQL_CODE_DATE);
    EXPECT_EQ(nameLength, 0);
    ASSERT_EQ(SQLGetDescField(copy, 1, SQL_DESC_DATA_PTR, &data, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(data, values);
    ASSERT_EQ(SQLGetDescField(copy, 0, SQL_DESC_ARRAY_SIZE, &back, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(back, size);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, copy), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, desc), SQL_SUCCESS);
}

// A user descriptor as a statement's ARD: installed, given bindings, taken
// back (the implicit ARD keeps none of them), and freed while installed.
TEST_F(OdbcDescriptors, AUserArdOnAStatement) {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    SQLHDESC implicitArd = SQL_NULL_HDESC, ird = SQL_NULL_HDESC, user = SQL_NULL_HDESC;
    ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, &implicitArd, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_IMP_ROW_DESC, &ird, 0, nullptr), SQL_SUCCESS);
    SQLSMALLINT alloc = 0, count = -1;
    ASSERT_EQ(SQLGetDescField(implicitArd, 0, SQL_DESC_ALLOC_TYPE, &alloc, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(alloc, SQL_DESC_ALLOC_AUTO);
    // The IRD of a statement never prepared.
    EXPECT_EQ(SQLGetDescField(ird, 0, SQL_DESC_COUNT, &count, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(descStates(ird), "HY007");
    // An automatic descriptor cannot be freed.
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, implicitArd), SQL_ERROR);

    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &user), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, user, 0), SQL_SUCCESS);
    int32_t values[2];
    SQLLEN indicators[2];
    ASSERT_EQ(SQLSetDescField(user, 0, SQL_DESC_COUNT, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetDescRec(user, 1, SQL_C_SLONG, 0, 4, 0, 0, values, indicators, indicators), SQL_SUCCESS);
    // Array size and bind type set on the statement land in its ARD, the user's.
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(2), 0), SQL_SUCCESS);
    SQLULEN size = 0;
    ASSERT_EQ(SQLGetDescField(user, 0, SQL_DESC_ARRAY_SIZE, &size, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(size, 2u);

    // Back to the implicit ARD. The Driver Manager answers
    // SQL_ATTR_APP_ROW_DESC from its own records, so the driver's side shows
    // in where the statement's array size lands.
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, SQL_NULL_HDESC, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLGetDescField(implicitArd, 0, SQL_DESC_COUNT, &count, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(count, 0);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(5), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLGetDescField(implicitArd, 0, SQL_DESC_ARRAY_SIZE, &size, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(size, 5u);
    ASSERT_EQ(SQLGetDescField(user, 0, SQL_DESC_ARRAY_SIZE, &size, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(size, 2u);

    // Installed again, then freed: the statement has its implicit ARD back.
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, user, 0), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, user), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLGetDescField(implicitArd, 0, SQL_DESC_ARRAY_SIZE, &size, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
}

// Rows land in the buffers of whichever ARD the statement holds at the
// fetch: the user's while it is installed, the implicit one's after the
// application sets SQL_ATTR_APP_ROW_DESC back to NULL.
TEST_F(OdbcDescriptors, AFetchAfterTheUserArdIsRemovedFillsTheImplicitArd) {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    SQLINTEGER implicitValue = -1, userValue = -1;
    SQLLEN implicitLength = 0, userLength = 0;
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, &implicitValue, 0, &implicitLength), SQL_SUCCESS);
    SQLHDESC user = SQL_NULL_HDESC;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &user), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, user, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, &userValue, 0, &userLength), SQL_SUCCESS);

    ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)"select 7 union all select 8", SQL_NTS), SQL_SUCCESS)
        << states(diagnostics(&SQLGetDiagRec, SQL_HANDLE_STMT, stmt));
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    EXPECT_EQ(userValue, 7);
    EXPECT_EQ(implicitValue, -1);

    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, SQL_NULL_HDESC, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << states(diagnostics(&SQLGetDiagRec, SQL_HANDLE_STMT, stmt));
    EXPECT_EQ(implicitValue, 8);
    EXPECT_EQ(implicitLength, SQLLEN{sizeof(SQLINTEGER)});
    EXPECT_EQ(userValue, 7);
    EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);

    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, user), SQL_SUCCESS);
}

// Descriptors the application did not free go with their connection.
TEST_F(OdbcDescriptors, DescriptorsLeftAllocatedGoWithTheConnection) {
    SQLHDESC desc = SQL_NULL_HDESC;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &desc), SQL_SUCCESS);
    ASSERT_EQ(SQLSetDescField(desc, 0, SQL_DESC_COUNT, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS);
    SQLHSTMT statement = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &statement), SQL_SUCCESS);
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
}

} // namespace
