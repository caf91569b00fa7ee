/* An application that connects by browsing, as a connection wizard does:
 * it picks the data source from the Driver Manager's list, then sends
 * SQLBrowseConnect what each round asks for, answering from its command
 * line as a user would from the wizard's fields, until the connection is
 * made; then it asks the server where it is.
 *
 *   kes_browse_client DSN [KEY=VALUE ...]
 *
 * A requested keyword is answered by the KEY=VALUE whose KEY is its short
 * or long name; an optional one without an answer is left out. A value
 * that a list was offered for must be one of the list. It prints each
 * round (with the password hidden) and its diagnostics. Exit status: 0
 * connected, 1 an ODBC error, 2 a required keyword without an answer or
 * a value not offered, 3 the same round asked again (a refusal), 4 no
 * such data source. */
#define _GNU_SOURCE /* strcasestr */
#include <sql.h>
#include <sqlext.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#define MAX_TEXT 4096

static int argCount;
static char** args;

static void printDiagnostics(SQLSMALLINT type, SQLHANDLE handle) {
    SQLCHAR state[6], text[1024];
    SQLINTEGER native;
    SQLSMALLINT length;
    for (SQLSMALLINT i = 1;
         SQL_SUCCEEDED(SQLGetDiagRec(type, handle, i, state, &native, text, sizeof text, &length)); ++i)
        printf("  diagnostic %s %d %s\n", (char*)state, (int)native, (char*)text);
}

/* The answer given for a keyword, by short or long name; NULL when none. */
static const char* answerFor(const char* shortName, const char* longName) {
    for (int i = 2; i < argCount; ++i) {
        const char* equals = strchr(args[i], '=');
        if (!equals)
            continue;
        size_t n = (size_t)(equals - args[i]);
        if ((shortName && strlen(shortName) == n && strncasecmp(args[i], shortName, n) == 0) ||
            (strlen(longName) == n && strncasecmp(args[i], longName, n) == 0))
            return equals + 1;
    }
    return NULL;
}

/* Whether `value` is one of the comma-separated `list`. */
static int offered(const char* list, const char* value) {
    size_t n = strlen(value);
    for (const char* p = list; p;) {
        const char* comma = strchr(p, ',');
        size_t length = comma ? (size_t)(comma - p) : strlen(p);
        if (length == n && strncmp(p, value, n) == 0)
            return 1;
        p = comma ? comma + 1 : NULL;
    }
    return 0;
}

/* The connection string with the password's value hidden, for printing. */
static void printHidden(const char* what, const char* text) {
    char copy[MAX_TEXT];
    snprintf(copy, sizeof copy, "%s", text);
    for (char* p = copy; (p = strcasestr(p, "PWD=")) != NULL;)
        for (p += 4; *p && *p != ';'; ++p)
            *p = '*';
    printf("%s %s\n", what, copy);
}

/* Answers each keyword the round asks for into `next`; 0, or the exit status. */
static int answerRound(char* request, char* next, size_t size) {
    next[0] = '\0';
    for (char* entry = strtok(request, ";"); entry; entry = strtok(NULL, ";")) {
        int optional = entry[0] == '*';
        char* name = entry + optional;
        char* equals = strchr(name, '=');
        if (!equals)
            continue;
        *equals = '\0';
        char* value = equals + 1;
        char* colon = strchr(name, ':');
        const char* shortName = colon ? name : NULL;
        const char* longName = colon ? colon + 1 : name;
        if (colon)
            *colon = '\0';
        const char* answer = answerFor(shortName, longName);
        if (!answer) {
            if (optional)
                continue;
            printf("no answer for %s\n", longName);
            return 2;
        }
        size_t listLength = strlen(value);
        if (value[0] == '{' && listLength >= 2 && value[listLength - 1] == '}') {
            value[listLength - 1] = '\0';
            if (!offered(value + 1, answer)) {
                printf("%s is not among the offered %s\n", answer, longName);
                return 2;
            }
        }
        size_t used = strlen(next);
        snprintf(next + used, size - used, "%s%s=%s", used ? ";" : "", shortName ? shortName : longName, answer);
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s DSN [KEY=VALUE ...]\n", argv[0]);
        return 2;
    }
    argCount = argc;
    args = argv;
    SQLHENV env;
    SQLHDBC dbc;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);

    /* The first round is the application's: the data sources there are. */
    SQLCHAR name[256], description[256];
    SQLSMALLINT nameLength, descriptionLength;
    int found = 0;
    for (SQLUSMALLINT direction = SQL_FETCH_FIRST;
         SQL_SUCCEEDED(SQLDataSources(env, direction, name, sizeof name, &nameLength, description,
                                      sizeof description, &descriptionLength));
         direction = SQL_FETCH_NEXT) {
        printf("data source %s (%s)\n", (char*)name, (char*)description);
        found |= strcmp((char*)name, argv[1]) == 0;
    }
    if (!found) {
        printf("no data source %s\n", argv[1]);
        return 4;
    }

    char in[MAX_TEXT], out[MAX_TEXT], previous[MAX_TEXT] = "";
    snprintf(in, sizeof in, "DSN=%s", argv[1]);
    for (int round = 1; round <= 8; ++round) {
        SQLSMALLINT outLength = 0;
        printHidden("send", in);
        SQLRETURN rc = SQLBrowseConnect(dbc, (SQLCHAR*)in, SQL_NTS, (SQLCHAR*)out, sizeof out, &outLength);
        if (rc == SQL_NEED_DATA) {
            printf("need %s\n", out);
            printDiagnostics(SQL_HANDLE_DBC, dbc);
            if (strcmp(out, previous) == 0) {
                printf("asked again\n");
                return 3;
            }
            snprintf(previous, sizeof previous, "%s", out);
            int status = answerRound(out, in, sizeof in);
            if (status != 0)
                return status;
            continue;
        }
        if (!SQL_SUCCEEDED(rc)) {
            printf("failed\n");
            printDiagnostics(SQL_HANDLE_DBC, dbc);
            return 1;
        }
        printHidden("connected", out);
        printDiagnostics(SQL_HANDLE_DBC, dbc);
        SQLHSTMT stmt;
        SQLCHAR database[128] = "", user[128] = "";
        SQLLEN n1 = 0, n2 = 0;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
        if (!SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"select db_name(), user_name()", SQL_NTS)) ||
            !SQL_SUCCEEDED(SQLFetch(stmt)) ||
            !SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_CHAR, database, sizeof database, &n1)) ||
            !SQL_SUCCEEDED(SQLGetData(stmt, 2, SQL_C_CHAR, user, sizeof user, &n2))) {
            printDiagnostics(SQL_HANDLE_STMT, stmt);
            return 1;
        }
        printf("in %s as %s\n", (char*)database, (char*)user);
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
        return 0;
    }
    printf("too many rounds\n");
    return 1;
}
