/* A C application through unixODBC that mixes narrow and wide calls on one
 * utf8 connection: rows written by either kind of call, as statement text or
 * as parameters, read back the same through both; column names and driver
 * information agree. Prints each check and exits non-zero on the first
 * difference.
 * Usage: kes_narrowwide_client CONNECTION-STRING */
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Writes one non-ASCII text to a table in four ways, then reads each row back through a narrow and
   a wide buffer and compares it with the two constants here, which must spell the same text. A
   column name and the DBMS name are then checked through both kinds of call. All steps share one
   global statement handle, so each result is closed and its bindings dropped before the next step.
   Failed calls that are checked end the program through fail(), and differences make main return
   1. */
static const char kText[] = "Gr\xc3\xbc\xc3\x9f" "e \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80"; /* UTF-8 */
/* These 11 units before the terminator match the 19 bytes above. The last two are a surrogate pair
   for a single character that takes four bytes in UTF-8. */
static const SQLWCHAR kWide[] = {'G', 'r', 0xfc, 0xdf, 'e', ' ', 0x65e5, 0x672c, ' ', 0xd83d, 0xde00, 0};

static SQLHENV env;
static SQLHDBC dbc;
static SQLHSTMT stmt;

/* Prints the first diagnostic record only and never returns. State and text start empty, so a
   missing handle or record prints as blanks. */
static void fail(const char* what, SQLSMALLINT type, SQLHANDLE handle) {
    SQLCHAR state[6] = "", text[512] = "";
    SQLINTEGER native = 0;
    SQLSMALLINT n = 0;
    if (handle)
        SQLGetDiagRec(type, handle, 1, state, &native, text, sizeof text, &n);
    printf("%s: failed [%s] %s\n", what, state, text);
    exit(1);
}

/* Looks for the diagnostic on the statement handle, so it suits statement calls only; connection
   calls go to fail() with dbc. SQL_SUCCESS_WITH_INFO passes. */
static void ok(SQLRETURN rc, const char* what) {
    if (!SQL_SUCCEEDED(rc))
        fail(what, SQL_HANDLE_STMT, stmt);
}

/* Counts UTF-16 units, not characters, so a surrogate pair counts as two. */
static size_t wideLength(const SQLWCHAR* s) {
    size_t n = 0;
    while (s[n])
        ++n;
    return n;
}

/* SQL text as UTF-16, from ASCII with the text's place marked by '#'. */
static void wideStatement(const char* ascii, SQLWCHAR* out) {
    /* Nothing here checks the size of `out`. The longest statement built below takes 45 units and
       a terminator, within the callers' 128. */
    size_t o = 0;
    for (const char* p = ascii; *p; ++p) {
        if (*p == '#') {
            memcpy(out + o, kWide, wideLength(kWide) * sizeof(SQLWCHAR));
            o += wideLength(kWide);
        } else {
            out[o++] = (SQLWCHAR)(unsigned char)*p;
        }
    }
    out[o] = 0;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s CONNECTION-STRING\n", argv[0]);
        return 2;
    }
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, NULL, (SQLCHAR*)argv[1], SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT)))
        fail("connect", SQL_HANDLE_DBC, dbc);
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);

    ok(SQLExecDirect(stmt, (SQLCHAR*)"create table nw (k int, t varchar(40) NULL)", SQL_NTS), "create");
    /* 1: narrow text; 2: wide text; 3: a wide parameter; 4: a narrow one. */
    char narrowSql[128];
    snprintf(narrowSql, sizeof narrowSql, "insert into nw values (1, '%s')", kText);
    ok(SQLExecDirect(stmt, (SQLCHAR*)narrowSql, SQL_NTS), "narrow insert");
    SQLWCHAR wideSql[128];
    wideStatement("insert into nw values (2, '#')", wideSql);
    ok(SQLExecDirectW(stmt, wideSql, SQL_NTS), "wide insert");
    /* SQL_NTS as the indicator makes the driver find the terminator itself. Value and indicator
       are read at execution, not at binding, so both must still exist then. */
    SQLLEN wideLen = SQL_NTS, narrowLen = SQL_NTS;
    ok(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 40, 0, (SQLPOINTER)kWide, 0, &wideLen),
       "bind wide");
    ok(SQLExecDirect(stmt, (SQLCHAR*)"insert into nw values (3, ?)", SQL_NTS), "wide parameter");
    ok(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, (SQLPOINTER)kText, 0, &narrowLen),
       "bind narrow");
    ok(SQLExecDirect(stmt, (SQLCHAR*)"insert into nw values (4, ?)", SQL_NTS), "narrow parameter");
    /* Removes the parameter binding, which would otherwise stay on the reused statement. */
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);

    /* Every row through a narrow and through a wide buffer. */
    for (int wide = 0; wide < 2; ++wide) {
        ok(SQLExecDirect(stmt, (SQLCHAR*)"select k, t from nw order by k", SQL_NTS), "select");
        SQLINTEGER k = 0;
        char narrowValue[64];
        SQLWCHAR wideValue[64];
        SQLLEN kLen = 0, tLen = 0;
        ok(SQLBindCol(stmt, 1, SQL_C_SLONG, &k, 0, &kLen), "bind k");
        if (wide)
            ok(SQLBindCol(stmt, 2, SQL_C_WCHAR, wideValue, sizeof wideValue, &tLen), "bind wide t");
        else
            ok(SQLBindCol(stmt, 2, SQL_C_CHAR, narrowValue, sizeof narrowValue, &tLen), "bind narrow t");
        int rows = 0;
        SQLRETURN rc;
        /* SQL_SUCCESS_WITH_INFO also ends the loop, so a truncated value is caught by the check of
           the last code below. */
        while ((rc = SQLFetch(stmt)) == SQL_SUCCESS) {
            ++rows;
            /* Fetched lengths are in bytes and leave out the terminator: 22 for the wide text with
               2-byte units, 19 for the narrow. The comparisons include the terminator. */
            int same = wide ? tLen == (SQLLEN)(wideLength(kWide) * sizeof(SQLWCHAR)) &&
                                  memcmp(wideValue, kWide, sizeof kWide) == 0
                            : tLen == (SQLLEN)strlen(kText) && strcmp(narrowValue, kText) == 0;
            if (!same) {
                printf("row %d through a %s buffer differs (length %ld)\n", (int)k, wide ? "wide" : "narrow",
                       (long)tLen);
                return 1;
            }
        }
        if (rc != SQL_NO_DATA || rows != 4) {
            printf("%s read: %d rows, last code %d\n", wide ? "wide" : "narrow", rows, (int)rc);
            return 1;
        }
        SQLCloseCursor(stmt);
        /* The bound variables belong to this pass of the loop, so the statement must not keep
           pointers to them. */
        SQLFreeStmt(stmt, SQL_UNBIND);
        printf("rows through %s buffers: ok\n", wide ? "wide" : "narrow");
    }

    /* A column name through SQLDescribeCol and SQLDescribeColW. */
    wideStatement("select t as [#] from nw where k = 1", wideSql);
    ok(SQLExecDirectW(stmt, wideSql, SQL_NTS), "named select");
    SQLCHAR narrowName[64];
    SQLWCHAR wideName[64];
    SQLSMALLINT narrowNameLen = 0, wideNameLen = 0;
    ok(SQLDescribeCol(stmt, 1, narrowName, sizeof narrowName, &narrowNameLen, NULL, NULL, NULL, NULL), "describe");
    /* SQLDescribeColW counts its buffer and the returned length in characters, hence 64 rather
       than sizeof, and 11 for this name. */
    ok(SQLDescribeColW(stmt, 1, wideName, 64, &wideNameLen, NULL, NULL, NULL, NULL), "describe wide");
    if (strcmp((char*)narrowName, kText) != 0 || narrowNameLen != (SQLSMALLINT)strlen(kText) ||
        memcmp(wideName, kWide, sizeof kWide) != 0 || wideNameLen != (SQLSMALLINT)wideLength(kWide)) {
        printf("column names differ: narrow %s (%d), wide length %d\n", narrowName, narrowNameLen, wideNameLen);
        return 1;
    }
    printf("column names: ok\n");
    SQLCloseCursor(stmt);

    char dbms[64];
    SQLWCHAR wideDbms[64];
    SQLSMALLINT dbmsLen = 0, wideDbmsLen = 0;
    /* SQLGetInfoW, unlike SQLDescribeColW, takes and returns byte counts, so an 8-character name
       gives 8 here and 16 from the wide call. */
    if (!SQL_SUCCEEDED(SQLGetInfo(dbc, SQL_DBMS_NAME, dbms, sizeof dbms, &dbmsLen)) ||
        !SQL_SUCCEEDED(SQLGetInfoW(dbc, SQL_DBMS_NAME, wideDbms, sizeof wideDbms, &wideDbmsLen)))
        fail("getinfo", SQL_HANDLE_DBC, dbc);
    int sameInfo = wideDbmsLen == 2 * dbmsLen;
    /* Running to i == dbmsLen compares the terminators too. Widening each byte to a unit is enough
       only for an ASCII name. */
    for (int i = 0; sameInfo && i <= dbmsLen; ++i)
        sameInfo = wideDbms[i] == (SQLWCHAR)(unsigned char)dbms[i];
    if (!sameInfo) {
        printf("driver information differs: %s (%d bytes wide)\n", dbms, wideDbmsLen);
        return 1;
    }
    printf("driver information: ok\n");

    /* Handles go in reverse order of allocation, and the connection must be closed before its
       handle can be freed. */
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    printf("done\n");
    return 0;
}
