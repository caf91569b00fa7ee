// The wide functions of the driver loaded with dlopen, without a Driver
// Manager (which would read diagnostics on its own schedule and convert
// lengths itself): answers cut one character short keep whole characters,
// report their full length and warn with 01004; the diagnostic functions
// warn only through their return code; odd byte lengths are HY090; and a
// character the connection's set cannot hold is refused.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <functional>
#include <string>
#include <vector>

#include "driver/tests/odbcplace.h"
#include "server/tests/serverfixture.h"

using namespace kes::odbctest;

namespace {

using Wide = std::u16string;

SQLWCHAR* w(const Wide& s) {
    return reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(s.c_str()));
}

Wide fromUtf8(const std::string& s) {
    Wide out;
    for (size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        uint32_t cp;
        int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        cp = n == 1 ? c : c & (0x3F >> (n - 1));
        for (int k = 1; k < n; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        i += n;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string toUtf8(const Wide& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t cp = s[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size())
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[++i] - 0xDC00);
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

size_t wideLength(const SQLWCHAR* s) {
    size_t n = 0;
    while (s[n])
        ++n;
    return n;
}

struct Driver {
    void* library = nullptr;
    SQLRETURN (*allocHandle)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*);
    SQLRETURN (*freeHandle)(SQLSMALLINT, SQLHANDLE);
    SQLRETURN (*setEnvAttr)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER);
    SQLRETURN (*disconnect)(SQLHDBC);
    SQLRETURN (*driverConnectW)(SQLHDBC, SQLHWND, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLSMALLINT*,
                                SQLUSMALLINT);
    SQLRETURN (*execDirectW)(SQLHSTMT, SQLWCHAR*, SQLINTEGER);
    SQLRETURN (*describeColW)(SQLHSTMT, SQLUSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLSMALLINT*, SQLSMALLINT*,
                              SQLULEN*, SQLSMALLINT*, SQLSMALLINT*);
    SQLRETURN (*colAttributeW)(SQLHSTMT, SQLUSMALLINT, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*,
                               SQLLEN*);
    SQLRETURN (*getInfoW)(SQLHDBC, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*);
    SQLRETURN (*getDiagRecW)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLWCHAR*, SQLINTEGER*, SQLWCHAR*, SQLSMALLINT,
                             SQLSMALLINT*);
    SQLRETURN (*getDiagFieldW)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLSMALLINT,
                               SQLSMALLINT*);
    SQLRETURN (*bindParameter)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLULEN, SQLSMALLINT,
                               SQLPOINTER, SQLLEN, SQLLEN*);
    SQLRETURN (*fetch)(SQLHSTMT);
    SQLRETURN (*getData)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*);
    SQLRETURN (*closeCursor)(SQLHSTMT);
    SQLRETURN (*setCursorNameW)(SQLHSTMT, SQLWCHAR*, SQLSMALLINT);
    SQLRETURN (*getCursorNameW)(SQLHSTMT, SQLWCHAR*, SQLSMALLINT, SQLSMALLINT*);
    SQLRETURN (*nativeSqlW)(SQLHDBC, SQLWCHAR*, SQLINTEGER, SQLWCHAR*, SQLINTEGER, SQLINTEGER*);
    SQLRETURN (*getConnectAttrW)(SQLHDBC, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*);
    SQLRETURN (*getStmtAttr)(SQLHSTMT, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*);
    SQLRETURN (*getDescRecW)(SQLHDESC, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLSMALLINT*, SQLSMALLINT*,
                             SQLSMALLINT*, SQLLEN*, SQLSMALLINT*, SQLSMALLINT*, SQLSMALLINT*);
    SQLRETURN (*getDescFieldW)(SQLHDESC, SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLINTEGER, SQLINTEGER*);
    SQLRETURN (*paramData)(SQLHSTMT, SQLPOINTER*);
    SQLRETURN (*putData)(SQLHSTMT, SQLPOINTER, SQLLEN);

    template <typename F> void bind(F& f, const char* name) {
        f = reinterpret_cast<F>(dlsym(library, name));
        ASSERT_NE(f, nullptr) << name;
    }
    void load() {
        library = dlopen(odbcPlace().driverPath.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        bind(allocHandle, "SQLAllocHandle");
        bind(freeHandle, "SQLFreeHandle");
        bind(setEnvAttr, "SQLSetEnvAttr");
        bind(disconnect, "SQLDisconnect");
        bind(driverConnectW, "SQLDriverConnectW");
        bind(execDirectW, "SQLExecDirectW");
        bind(describeColW, "SQLDescribeColW");
        bind(colAttributeW, "SQLColAttributeW");
        bind(getInfoW, "SQLGetInfoW");
        bind(getDiagRecW, "SQLGetDiagRecW");
        bind(getDiagFieldW, "SQLGetDiagFieldW");
        bind(bindParameter, "SQLBindParameter");
        bind(fetch, "SQLFetch");
        bind(getData, "SQLGetData");
        bind(closeCursor, "SQLCloseCursor");
        bind(setCursorNameW, "SQLSetCursorNameW");
        bind(getCursorNameW, "SQLGetCursorNameW");
        bind(nativeSqlW, "SQLNativeSqlW");
        bind(getConnectAttrW, "SQLGetConnectAttrW");
        bind(getStmtAttr, "SQLGetStmtAttr");
        bind(getDescRecW, "SQLGetDescRecW");
        bind(getDescFieldW, "SQLGetDescFieldW");
        bind(paramData, "SQLParamData");
        bind(putData, "SQLPutData");
    }
};

class WideDirect : public ::testing::Test {
  protected:
    static kes::test::KestriondProcess* server;
    static Driver driver;
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;

    static void SetUpTestSuite() {
        odbcPlace().writeSystemIni("[wutf8]\nDriver=Kestrion\nServerName=KESTRION\nLogonID=sa\nCharset=utf8\n"
                                   "[wlatin]\nDriver=Kestrion\nServerName=KESTRION\nLogonID=sa\nCharset=iso_1\n");
        server = new kes::test::KestriondProcess;
        ASSERT_TRUE(server->start(kes::test::testPlace().data));
        driver.load();
    }
    static void TearDownTestSuite() {
        delete server;
        if (driver.library)
            dlclose(driver.library);
    }
    void TearDown() override {
        if (stmt)
            driver.freeHandle(SQL_HANDLE_STMT, stmt);
        if (dbc) {
            driver.disconnect(dbc);
            driver.freeHandle(SQL_HANDLE_DBC, dbc);
        }
        if (env)
            driver.freeHandle(SQL_HANDLE_ENV, env);
    }

    // A connection in character set `charset`, with a statement.
    void open(const char* charset) {
        ASSERT_EQ(driver.allocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
        driver.setEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        ASSERT_EQ(driver.allocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
        Wide in = fromUtf8(std::string("SRVR=KESTRION;UID=sa;PWD=") + kes::test::kAdminPassword + ";CS=" + charset);
        SQLWCHAR out[256];
        SQLSMALLINT n = 0;
        ASSERT_TRUE(SQL_SUCCEEDED(
            driver.driverConnectW(dbc, nullptr, w(in), SQL_NTS, out, 256, &n, SQL_DRIVER_NOPROMPT)))
            << toUtf8(message(SQL_HANDLE_DBC, dbc));
        ASSERT_EQ(driver.allocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    }
    SQLRETURN exec(const std::string& utf8) {
        Wide text = fromUtf8(utf8);
        return driver.execDirectW(stmt, w(text), SQL_NTS);
    }
    // The first record's text and SQLSTATE.
    Wide message(SQLSMALLINT type, SQLHANDLE h, std::string* state = nullptr) {
        SQLWCHAR s[6] = {};
        SQLWCHAR text[1024] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT n = 0;
        if (!SQL_SUCCEEDED(driver.getDiagRecW(type, h, 1, s, &native, text, 1024, &n)))
            return u"";
        if (state)
            *state = std::string(s, s + 5);
        return Wide(reinterpret_cast<char16_t*>(text), static_cast<size_t>(n));
    }
    int records(SQLSMALLINT type, SQLHANDLE h) {
        SQLINTEGER count = -1;
        driver.getDiagFieldW(type, h, 0, SQL_DIAG_NUMBER, &count, 0, nullptr);
        return count;
    }
};

kes::test::KestriondProcess* WideDirect::server = nullptr;
Driver WideDirect::driver;

// A cut answer: what arrived in the buffer, the length reported, and the
// return code.
struct Cut {
    Wide text;
    int64_t full;
    SQLRETURN rc;
};

TEST_F(WideDirect, DescribeColCutsNamesOnACharacterBoundary) {
    open("utf8");
    // Names of two-byte, three-byte and four-byte (surrogate pair) characters.
    const std::vector<std::string> names = {"Größe", "名前の列", "ab\xf0\x9f\x98\x80"};
    std::string list;
    for (size_t i = 0; i < names.size(); ++i)
        list += (i ? ", " : "") + std::string("1 as [") + names[i] + "]";
    ASSERT_TRUE(SQL_SUCCEEDED(exec("select " + list))) << toUtf8(message(SQL_HANDLE_STMT, stmt));
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        Wide name = fromUtf8(names[i]);
        auto column = static_cast<SQLUSMALLINT>(i + 1);
        SQLWCHAR full[64] = {};
        SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        ASSERT_EQ(driver.describeColW(stmt, column, full, 64, &length, &type, &size, &digits, &nullable), SQL_SUCCESS);
        EXPECT_EQ(Wide(reinterpret_cast<char16_t*>(full)), name);
        EXPECT_EQ(length, static_cast<SQLSMALLINT>(name.size()));

        // One character short: the buffer holds all but the last unit.
        SQLWCHAR cut[64];
        std::fill(std::begin(cut), std::end(cut), SQLWCHAR{0x7777});
        length = 0;
        auto room = static_cast<SQLSMALLINT>(name.size()); // no room for the NUL
        ASSERT_EQ(driver.describeColW(stmt, column, cut, room, &length, &type, &size, &digits, &nullable),
                  SQL_SUCCESS_WITH_INFO);
        Wide expected = name.substr(0, name.size() - 1);
        if (!expected.empty() && expected.back() >= 0xD800 && expected.back() <= 0xDBFF)
            expected.pop_back(); // never half a pair
        EXPECT_EQ(Wide(reinterpret_cast<char16_t*>(cut)), expected);
        EXPECT_EQ(length, static_cast<SQLSMALLINT>(name.size()));
        std::string state;
        message(SQL_HANDLE_STMT, stmt, &state);
        EXPECT_EQ(state, "01004");
    }
}

TEST_F(WideDirect, GetInfoAndColAttributeCountBytesAndRefuseOddLengths) {
    open("utf8");
    SQLWCHAR value[64] = {};
    SQLSMALLINT length = 0;
    ASSERT_EQ(driver.getInfoW(dbc, SQL_DBMS_NAME, value, sizeof value, &length), SQL_SUCCESS);
    Wide name(reinterpret_cast<char16_t*>(value));
    EXPECT_EQ(name, u"Kestrion");
    EXPECT_EQ(length, static_cast<SQLSMALLINT>(2 * name.size()));

    // One character short, in bytes.
    SQLWCHAR cut[64] = {};
    length = 0;
    ASSERT_EQ(driver.getInfoW(dbc, SQL_DBMS_NAME, cut, static_cast<SQLSMALLINT>(2 * name.size()), &length),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(Wide(reinterpret_cast<char16_t*>(cut)), name.substr(0, name.size() - 1));
    EXPECT_EQ(length, static_cast<SQLSMALLINT>(2 * name.size()));
    std::string state;
    message(SQL_HANDLE_DBC, dbc, &state);
    EXPECT_EQ(state, "01004");

    EXPECT_EQ(driver.getInfoW(dbc, SQL_DBMS_NAME, value, 7, &length), SQL_ERROR);
    message(SQL_HANDLE_DBC, dbc, &state);
    EXPECT_EQ(state, "HY090");
    // A number is no string: its length is its own.
    SQLUSMALLINT number = 0;
    ASSERT_EQ(driver.getInfoW(dbc, SQL_MAX_COLUMN_NAME_LEN, &number, sizeof number, nullptr), SQL_SUCCESS);
    EXPECT_GT(number, 0);

    ASSERT_TRUE(SQL_SUCCEEDED(exec("select 1 as [Größe]")));
    SQLWCHAR label[16] = {};
    SQLSMALLINT labelLength = 0;
    ASSERT_EQ(driver.colAttributeW(stmt, 1, SQL_DESC_LABEL, label, 10, &labelLength, nullptr), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(Wide(reinterpret_cast<char16_t*>(label)), u"Größ");
    EXPECT_EQ(labelLength, 10);
    EXPECT_EQ(driver.colAttributeW(stmt, 1, SQL_DESC_LABEL, label, 9, &labelLength, nullptr), SQL_ERROR);
}

TEST_F(WideDirect, EveryOtherWideAnswerCountsItsUnitsAndCutsTheSameWay) {
    open("utf8");
    // What each function answers, read whole and one character short: the
    // text, the full length in its units and the return code of the cut.
    Wide cursor = fromUtf8("Zeiger_\xc3\xa4\xf0\x9f\x98\x80");
    ASSERT_EQ(driver.setCursorNameW(stmt, w(cursor), SQL_NTS), SQL_SUCCESS);
    Wide nativeIn = fromUtf8("select '\xe6\x97\xa5' where 1 = {fn abs(-1)}");
    ASSERT_TRUE(SQL_SUCCEEDED(exec("select 1 as [Gr\xc3\xb6\xc3\x9f" "e]")));
    SQLHDESC ird = nullptr;
    ASSERT_EQ(driver.getStmtAttr(stmt, SQL_ATTR_IMP_ROW_DESC, &ird, 0, nullptr), SQL_SUCCESS);

    // Each reader fills `out` (room in its units) and the full length.
    struct Reader {
        const char* name;
        bool bytes; // lengths in bytes, else in characters
        std::function<SQLRETURN(SQLWCHAR* out, int64_t room, int64_t* full)> read;
    };
    const std::vector<Reader> readers = {
        {"SQLGetCursorNameW", false,
         [&](SQLWCHAR* out, int64_t room, int64_t* full) {
             SQLSMALLINT n = 0;
             SQLRETURN rc = driver.getCursorNameW(stmt, out, static_cast<SQLSMALLINT>(room), &n);
             *full = n;
             return rc;
         }},
        {"SQLNativeSqlW", false,
         [&](SQLWCHAR* out, int64_t room, int64_t* full) {
             SQLINTEGER n = 0;
             SQLRETURN rc = driver.nativeSqlW(dbc, w(nativeIn), SQL_NTS, out, static_cast<SQLINTEGER>(room), &n);
             *full = n;
             return rc;
         }},
        {"SQLGetConnectAttrW", true,
         [&](SQLWCHAR* out, int64_t room, int64_t* full) {
             SQLINTEGER n = 0;
             SQLRETURN rc = driver.getConnectAttrW(dbc, SQL_ATTR_CURRENT_CATALOG, out,
                                                   static_cast<SQLINTEGER>(room), &n);
             *full = n;
             return rc;
         }},
        {"SQLGetDescRecW", false,
         [&](SQLWCHAR* out, int64_t room, int64_t* full) {
             SQLSMALLINT n = 0;
             SQLRETURN rc = driver.getDescRecW(ird, 1, out, static_cast<SQLSMALLINT>(room), &n, nullptr, nullptr,
                                               nullptr, nullptr, nullptr, nullptr);
             *full = n;
             return rc;
         }},
        {"SQLGetDescFieldW", true,
         [&](SQLWCHAR* out, int64_t room, int64_t* full) {
             SQLINTEGER n = 0;
             SQLRETURN rc = driver.getDescFieldW(ird, 1, SQL_DESC_NAME, out, static_cast<SQLINTEGER>(room), &n);
             *full = n;
             return rc;
         }},
    };
    for (const Reader& r : readers) {
        SCOPED_TRACE(r.name);
        int64_t unit = r.bytes ? 2 : 1;
        SQLWCHAR whole[128] = {};
        int64_t full = 0;
        ASSERT_EQ(r.read(whole, 128 * unit, &full), SQL_SUCCESS);
        Wide text(reinterpret_cast<char16_t*>(whole));
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(full, static_cast<int64_t>(text.size()) * unit);

        SQLWCHAR cut[128] = {};
        int64_t cutFull = 0;
        ASSERT_EQ(r.read(cut, static_cast<int64_t>(text.size()) * unit, &cutFull), SQL_SUCCESS_WITH_INFO);
        Wide expected = text.substr(0, text.size() - 1);
        if (!expected.empty() && expected.back() >= 0xD800 && expected.back() <= 0xDBFF)
            expected.pop_back();
        EXPECT_EQ(Wide(reinterpret_cast<char16_t*>(cut)), expected);
        EXPECT_EQ(cutFull, full);
    }
    // The answers themselves.
    SQLWCHAR name[64] = {};
    SQLSMALLINT n = 0;
    ASSERT_EQ(driver.getCursorNameW(stmt, name, 64, &n), SQL_SUCCESS);
    EXPECT_EQ(Wide(reinterpret_cast<char16_t*>(name)), cursor);
    SQLWCHAR native[128] = {};
    SQLINTEGER nativeLength = 0;
    ASSERT_EQ(driver.nativeSqlW(dbc, w(nativeIn), SQL_NTS, native, 128, &nativeLength), SQL_SUCCESS);
    EXPECT_NE(Wide(reinterpret_cast<char16_t*>(native)).find(fromUtf8("'\xe6\x97\xa5'")), Wide::npos);
    EXPECT_EQ(Wide(reinterpret_cast<char16_t*>(native)).find(u"{fn"), Wide::npos);
    EXPECT_EQ(driver.getConnectAttrW(dbc, SQL_ATTR_CURRENT_CATALOG, name, 7, nullptr), SQL_ERROR); // odd bytes
}

TEST_F(WideDirect, GetDiagRecCutsTheMessageAndPostsNothingAboutItself) {
    open("utf8");
    ASSERT_EQ(exec("select * from [Tabelle_Größe_日本]"), SQL_ERROR);
    int before = records(SQL_HANDLE_STMT, stmt);
    ASSERT_GE(before, 1);
    Wide whole = message(SQL_HANDLE_STMT, stmt);
    ASSERT_NE(whole.find(fromUtf8("Tabelle_Größe_日本")), Wide::npos);

    // Cut right after the first non-ASCII character of the name.
    size_t at = whole.find(u'\u00f6') + 1;
    SQLWCHAR state[6] = {};
    SQLWCHAR text[512];
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    ASSERT_EQ(driver.getDiagRecW(SQL_HANDLE_STMT, stmt, 1, state, &native, text, static_cast<SQLSMALLINT>(at + 1),
                                 &length),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(Wide(reinterpret_cast<char16_t*>(text)), whole.substr(0, at));
    EXPECT_EQ(length, static_cast<SQLSMALLINT>(whole.size()));
    EXPECT_EQ(Wide(reinterpret_cast<char16_t*>(state)), u"42S02");
    EXPECT_EQ(native, 208);
    EXPECT_EQ(records(SQL_HANDLE_STMT, stmt), before);

    // The message field in bytes, one character short.
    SQLWCHAR field[512] = {};
    SQLSMALLINT fieldLength = 0;
    auto bytes = static_cast<SQLSMALLINT>(2 * whole.size());
    ASSERT_EQ(driver.getDiagFieldW(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_MESSAGE_TEXT, field, bytes, &fieldLength),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(Wide(reinterpret_cast<char16_t*>(field)), whole.substr(0, whole.size() - 1));
    EXPECT_EQ(fieldLength, bytes);
    EXPECT_EQ(driver.getDiagFieldW(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_MESSAGE_TEXT, field, 3, &fieldLength),
              SQL_ERROR);
    EXPECT_EQ(records(SQL_HANDLE_STMT, stmt), before);
}

TEST_F(WideDirect, AnIsoLatinConnectionKeepsLatinTextAndRefusesWhatItCannotHold) {
    open("iso_1");
    ASSERT_TRUE(SQL_SUCCEEDED(exec("create table wlat (k int, t varchar(20) NULL)")));
    ASSERT_TRUE(SQL_SUCCEEDED(exec("insert into wlat values (1, 'Grüße')")));

    // A wide parameter that iso_1 cannot hold: refused, nothing stored.
    Wide japanese = fromUtf8("日本語");
    SQLLEN length = SQL_NTS;
    ASSERT_EQ(driver.bindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 20, 0, w(japanese), 0,
                                   &length),
              SQL_SUCCESS);
    EXPECT_EQ(exec("insert into wlat values (2, ?)"), SQL_ERROR);
    std::string state;
    Wide text = message(SQL_HANDLE_STMT, stmt, &state);
    EXPECT_EQ(state, "22018");
    EXPECT_NE(text.find(u"iso_1"), Wide::npos);
    // So is statement text.
    EXPECT_EQ(exec("insert into wlat values (3, '日本語')"), SQL_ERROR);
    message(SQL_HANDLE_STMT, stmt, &state);
    EXPECT_EQ(state, "22018");

    ASSERT_TRUE(SQL_SUCCEEDED(exec("select t from wlat order by k")));
    ASSERT_EQ(driver.fetch(stmt), SQL_SUCCESS);
    SQLWCHAR value[32] = {};
    SQLLEN got = 0;
    ASSERT_EQ(driver.getData(stmt, 1, SQL_C_WCHAR, value, sizeof value, &got), SQL_SUCCESS);
    EXPECT_EQ(Wide(reinterpret_cast<char16_t*>(value)), u"Grüße");
    EXPECT_EQ(got, 10);
    EXPECT_EQ(driver.fetch(stmt), SQL_NO_DATA);
}

TEST_F(WideDirect, AConnectionStringIsReadInTheSetItsLogonWillUse) {
    // An application name only UTF-8 holds: the data source's Charset
    // decides whether the string itself can be read.
    const struct {
        const char* dataSource;
        SQLRETURN rc;
        const char* state;
    } cases[] = {{"wutf8", SQL_SUCCESS, ""}, {"wlatin", SQL_ERROR, "22018"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dataSource);
        ASSERT_EQ(driver.allocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
        driver.setEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        ASSERT_EQ(driver.allocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
        Wide in = fromUtf8(std::string("DSN=") + c.dataSource + ";PWD=" + kes::test::kAdminPassword +
                           ";APP=\xe6\x97\xa5\xe6\x9c\xac");
        SQLWCHAR out[256];
        SQLSMALLINT n = 0;
        EXPECT_EQ(driver.driverConnectW(dbc, nullptr, w(in), SQL_NTS, out, 256, &n, SQL_DRIVER_NOPROMPT), c.rc);
        std::string state;
        message(SQL_HANDLE_DBC, dbc, &state);
        EXPECT_EQ(state, c.state);
        if (c.rc == SQL_SUCCESS) {
            // The connection string comes back with the name intact.
            EXPECT_NE(Wide(reinterpret_cast<char16_t*>(out)).find(u"APP=日本"), Wide::npos);
            EXPECT_EQ(n, static_cast<SQLSMALLINT>(wideLength(out)));
        }
        TearDown();
        env = SQL_NULL_HENV;
        dbc = SQL_NULL_HDBC;
    }
}

TEST_F(WideDirect, DataAtExecutionPiecesMayPartACharacter) {
    open("utf8");
    ASSERT_TRUE(SQL_SUCCEEDED(exec("create table wdae (t text NULL)")));
    Wide value = fromUtf8("x\xf0\x9f\x98\x80 Gr\xc3\xbc\xc3\x9f" "e");
    SQLLEN atExecution = SQL_DATA_AT_EXEC;
    ASSERT_EQ(driver.bindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WLONGVARCHAR, 0, 0,
                                   reinterpret_cast<SQLPOINTER>(1), 0, &atExecution),
              SQL_SUCCESS);
    ASSERT_EQ(exec("insert into wdae values (?)"), SQL_NEED_DATA);
    SQLPOINTER token = nullptr;
    ASSERT_EQ(driver.paramData(stmt, &token), SQL_NEED_DATA);
    // Pieces of 3, 2 and the rest of the bytes: the first ends inside a
    // unit, the second between the halves of the pair.
    const char* bytes = reinterpret_cast<const char*>(value.data());
    SQLLEN total = static_cast<SQLLEN>(2 * value.size());
    ASSERT_EQ(driver.putData(stmt, const_cast<char*>(bytes), 3), SQL_SUCCESS);
    ASSERT_EQ(driver.putData(stmt, const_cast<char*>(bytes + 3), 2), SQL_SUCCESS);
    ASSERT_EQ(driver.putData(stmt, const_cast<char*>(bytes + 5), total - 5), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(driver.paramData(stmt, &token))) << toUtf8(message(SQL_HANDLE_STMT, stmt));

    ASSERT_TRUE(SQL_SUCCEEDED(exec("select t from wdae")));
    ASSERT_EQ(driver.fetch(stmt), SQL_SUCCESS);
    SQLWCHAR back[32] = {};
    SQLLEN length = 0;
    ASSERT_EQ(driver.getData(stmt, 1, SQL_C_WCHAR, back, sizeof back, &length), SQL_SUCCESS);
    EXPECT_EQ(Wide(reinterpret_cast<char16_t*>(back)), value);
    EXPECT_EQ(length, total);
}

TEST_F(WideDirect, LongTextArrivesInWidePiecesThatNeverPartACharacter) {
    open("utf8");
    ASSERT_TRUE(SQL_SUCCEEDED(exec("create table wlong (t text NULL)")));
    std::string utf8;
    for (int i = 0; i < 300; ++i)
        utf8 += "a\xf0\x9f\x98\x80"; // a, then a pair
    ASSERT_TRUE(SQL_SUCCEEDED(exec("insert into wlong values ('" + utf8 + "')")));
    ASSERT_TRUE(SQL_SUCCEEDED(exec("select t from wlong")));
    ASSERT_EQ(driver.fetch(stmt), SQL_SUCCESS);
    Wide expected = fromUtf8(utf8), got;
    SQLRETURN rc;
    // Pieces of two units and a NUL: a piece that would end on the first
    // half of a pair stops before it.
    SQLWCHAR piece[3];
    SQLLEN length = 0;
    int pieces = 0;
    while ((rc = driver.getData(stmt, 1, SQL_C_WCHAR, piece, sizeof piece, &length)) != SQL_NO_DATA) {
        ASSERT_TRUE(SQL_SUCCEEDED(rc));
        if (pieces == 0) {
            EXPECT_EQ(length, static_cast<SQLLEN>(2 * expected.size()));
        }
        Wide part(reinterpret_cast<char16_t*>(piece));
        ASSERT_FALSE(part.empty());
        EXPECT_FALSE(part.back() >= 0xD800 && part.back() <= 0xDBFF);
        got += part;
        ++pieces;
    }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(pieces, 600); // "a", then the pair, each time
}

} // namespace
