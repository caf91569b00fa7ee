// Cursor names: SQLSetCursorName and SQLGetCursorName, and the names the
// driver makes up for a statement with a result that has none. Names are
// unique on a connection without regard to case, as positioned statements
// find their cursor without regard to case.
#include <atomic>
#include <cstring>

#include "framework/baseconnection.h"
#include "framework/basestatement.h"

namespace {

constexpr uint16_t SQLSTATE_34000 = 47;
constexpr uint16_t SQLSTATE_HY015 = 72;
// Longest name an application may give: longer ones are refused.
constexpr uint32_t kMaxCursorName = 18;

// Generated names come from one counter for the process; a name already in
// use on the connection is skipped.
std::atomic<uint32_t> cursorNameCounter{0};

bool startsWith(const char* text, uint32_t length, const char* prefix) {
    size_t n = std::strlen(prefix);
    return length >= n && std::memcmp(text, prefix, n) == 0;
}

} // namespace

SQLRETURN BaseStatement::SQLSetCursorName(SQLCHAR* name, SQLSMALLINT length) {
    return runCall(SQL_API_SQLSETCURSORNAME, [&]() -> SQLRETURN {
        if (!name) {
            addOdbcError(SQLSTATE_HY009);
            return SQL_ERROR;
        }
        if (length != SQL_NTS && length <= 0) {
            addOdbcError(SQLSTATE_HY090);
            return SQL_ERROR;
        }
        if (state == StateCursorOpen || (state >= StateNeedData && state <= StateCanPut)) {
            addOdbcError(SQLSTATE_24000);
            return SQL_ERROR;
        }
        const char* text = reinterpret_cast<const char*>(name);
        uint32_t n = length == SQL_NTS ? static_cast<uint32_t>(std::strlen(text)) : static_cast<uint32_t>(length);
        if (n > kMaxCursorName || startsWith(text, n, "SQLCUR") || startsWith(text, n, "SQL_CUR")) {
            addOdbcError(SQLSTATE_34000);
            return SQL_ERROR;
        }
        BaseStatement* holder = connection->findStmtByCursorName(text, n);
        if (holder && holder != this) {
            addOdbcError(SQLSTATE_34000);
            return SQL_ERROR;
        }
        cursorName.unInitialize();
        return cursorName.initialize(text, n) == NX_OK ? SQL_SUCCESS : SQL_ERROR;
    });
}

SQLRETURN BaseStatement::SQLGetCursorName(SQLCHAR* name, SQLSMALLINT bufferLength, SQLSMALLINT* nameLength) {
    return runCall(SQL_API_SQLGETCURSORNAME, [&]() -> SQLRETURN {
        if (bufferLength < 0) {
            addOdbcError(SQLSTATE_HY090);
            return SQL_ERROR;
        }
        if (!cursorName.text) {
            addOdbcError(SQLSTATE_HY015);
            return SQL_ERROR;
        }
        BaseOutString out(name, bufferLength, nameLength);
        return out.setValue(cursorName.text, cursorName.length, 1) == NX_OK ? SQL_SUCCESS : SQL_ERROR;
    });
}

NxStatus BaseStatement::makeCursorName() {
    if (cursorName.text)
        return NX_OK;
    static const char hex[] = "0123456789ABCDEF";
    char text[16] = "SQL_CUR";
    for (;;) {
        uint32_t value = ++cursorNameCounter;
        // The counter's bytes from the least significant on, two digits each.
        for (int i = 0; i < 4; ++i) {
            auto byte = static_cast<uint8_t>(value >> (8 * i));
            text[7 + 2 * i] = hex[byte >> 4];
            text[8 + 2 * i] = hex[byte & 0xf];
        }
        text[15] = 0;
        if (!connection->findStmtByCursorName(text, 15))
            return cursorName.initialize(text, 15);
    }
}
