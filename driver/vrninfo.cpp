// VrnConnection's answers to the information items its table leaves to it:
// from the server's properties (sp_server_info, read at logon), from the
// connection's keywords and versions, or from a query to the server.
#include <sql.h>
#include <sqlext.h>

#include <charconv>
#include <cstring>

#include "driver/vrnconnection.h"
#include "driver/vrninfo.h"
#include "driver/vrnmessages.h"

namespace {

// SQL_OJ_CAPABILITIES: left, right (the escape expansion writes it with
// "=*"), nested, in any order, inner tables in inner joins. Not every
// comparison operator: the server's "*=" and "=*" join on equality only, so
// the expansion refuses any other comparison in an ON condition.
constexpr uint32_t kOuterJoins = SQL_OJ_LEFT | SQL_OJ_RIGHT | SQL_OJ_NESTED | SQL_OJ_NOT_ORDERED |
                                 SQL_OJ_INNER;
// Through a gateway the joins may be neither in any order nor nested
// freely.
constexpr uint32_t kGatewayOuterJoins = SQL_OJ_LEFT | SQL_OJ_RIGHT | SQL_OJ_NESTED | SQL_OJ_INNER;

// The server version number (1102 for 11.0.2) as SQL_DBMS_VER's ten
// characters: "11.00.2000"; 492 gives "04.90.2000".
void formatDbmsVersion(uint32_t version, char (&out)[11]) {
    // Picks one decimal digit of the version by its place: for 1102, place 100 gives 1102 / 100 =
    // 11, and 11 % 10 = 1.
    auto digit = [&](uint32_t place) { return static_cast<char>('0' + (version / place) % 10); };
    // Only four digits come from the version; the dots and the other zeros are fixed. So 1254
    // gives "12.50.4000": 12, then 5 with a fixed 0, then 4 with three of them.
    const char text[] = {digit(1000), digit(100), '.', digit(10), '0', '.', digit(1), '0', '0', '0', 0};
    // Ten characters and the terminating zero. A change to the pattern that alters its length
    // stops the build here instead of overrunning the caller's buffer.
    static_assert(sizeof text == sizeof out);
    for (size_t i = 0; i < sizeof out; ++i)
        out[i] = text[i];
}

// SQL_IDENTIFIER_CASE from the server's IDENTIFIER_CASE word.
uint32_t identifierCase(const NxString& word) {
    static constexpr struct {
        const char* word;
        uint32_t answer;
    } kCases[] = {{"UPPER", SQL_IC_UPPER}, {"LOWER", SQL_IC_LOWER}, {"MIXED", SQL_IC_MIXED}};
    // The length is compared first, so an empty word never reaches memcmp and a longer word such
    // as "UPPERCASE" does not match on its beginning. The comparison is exact: "upper" is not
    // found.
    for (const auto& c : kCases)
        if (word.length == std::strlen(c.word) && std::memcmp(word.text, c.word, word.length) == 0)
            return c.answer;
    // Whatever is not one of the three words, an empty one included, is answered as case
    // sensitive.
    return SQL_IC_SENSITIVE;
}

} // namespace

// A server property as a number (kind INFO_USHORT or INFO_UINT).
NxStatus VrnConnection::serverInfoNumber(const char* name, const char* otherName,
                                         BaseInfoValType kind, BaseInfoValue& value) {
    const NxString* text = nullptr;
    if (lookupServerInfo(name, otherName, &text) != NX_OK)
        return NX_ERROR;
    // The whole text must be a plain decimal number. from_chars skips no blanks and takes no sign
    // for an unsigned type, so "30 " stops before the end and " 30" fails at once. An empty text
    // fails too, and so does a number beyond 32 bits.
    uint32_t n = 0;
    const char* end = text->text + text->length;
    auto [at, error] = std::from_chars(text->text, end, n);
    // A 16-bit item refuses 70000 rather than returning its low half. The message names the
    // property by its first name, even where a second one was given to the lookup.
    if (error != std::errc() || at != end || (kind == INFO_USHORT && n > 0xFFFF)) {
        addNativeResourceError(SQLSTATE_HY000, VRN_M_SERVER_INFO_MISSING) << name;
        return NX_ERROR;
    }
    value.setNumber(kind, n);
    return NX_OK;
}

// A server property passed on as text, unchecked. A property with a null text is answered as an
// empty string, since setText is given "" in its place.
NxStatus VrnConnection::serverInfoText(const char* name, const char* otherName, BaseInfoValue& value) {
    const NxString* text = nullptr;
    if (lookupServerInfo(name, otherName, &text) != NX_OK)
        return NX_ERROR;
    return value.setText(text->text ? text->text : "", text->length);
}

// Answers the items that the driver's table marks as asked. Several answers turn on the select
// method and must agree with each other, so they share the one flag below.
NxStatus VrnConnection::getAskedForInfo(uint16_t item, BaseInfoValue& value) {
    bool direct = selectMethod != 0; // results read without a server cursor
    switch (item) {
    case SQL_MAX_CONCURRENT_ACTIVITIES:
        // 1 because rows read without a server cursor occupy the connection until they are
        // finished; in ODBC, 0 states no limit.
        value.setNumber(INFO_USHORT, direct ? 1 : 0);
        return NX_OK;
    case SQL_SERVER_NAME:
        return value.setText(serverName.text ? serverName.text : "", serverName.length);
    case SQL_DATABASE_NAME:
    case SQL_USER_NAME: {
        // These two are queried from the server and not kept here, because the current database
        // can change during the connection, for instance by a USE statement.
        NxString answer;
        if (readOneValue(item == SQL_DATABASE_NAME ? "select DB_NAME ()" : "select USER_NAME (-1)",
                         &answer) != NX_OK)
            return NX_ERROR;
        return value.setText(answer.text ? answer.text : "", answer.length);
    }
    case SQL_DBMS_NAME:
        return serverInfoText("DBMS_NAME", nullptr, value);
    case SQL_DBMS_VER: {
        char text[11];
        formatDbmsVersion(serverVersion, text);
        return value.setText(text);
    }
    case SQL_ACCESSIBLE_TABLES:
        return serverInfoText("ACCESSIBLE_TABLES", nullptr, value);
    case SQL_ACCESSIBLE_PROCEDURES:
        return serverInfoText("ACCESSIBLE_SPROC", "ACCESSIBLE_PROCEDURES", value);
    case SQL_CURSOR_COMMIT_BEHAVIOR:
    case SQL_CURSOR_ROLLBACK_BEHAVIOR:
        // Under a server cursor the application is told that its cursors outlive the end of a
        // transaction; without one, that they are closed but their statements stay prepared.
        value.setNumber(INFO_USHORT, direct ? SQL_CB_CLOSE : SQL_CB_PRESERVE);
        return NX_OK;
    case SQL_DEFAULT_TXN_ISOLATION:
        return serverInfoNumber("TX_ISOLATION", "DEFAULT_TXN_ISOLATION", INFO_UINT, value);
    case SQL_IDENTIFIER_CASE: {
        const NxString* word = nullptr;
        if (lookupServerInfo("IDENTIFIER_CASE", nullptr, &word) != NX_OK)
            return NX_ERROR;
        // The word is dereferenced without a test: a successful lookup must have set it.
        value.setNumber(INFO_USHORT, identifierCase(*word));
        return NX_OK;
    }
    case SQL_IDENTIFIER_QUOTE_CHAR:
        // A single blank is ODBC's way to say that quoted identifiers are not supported; an empty
        // string would not say it.
        value.setStaticText(enableQuotedIdentifiers != 0 ? "\"" : " ");
        return NX_OK;
    case SQL_MAX_COLUMN_NAME_LEN:
        return serverInfoNumber("COLUMN_LENGTH", "MAX_COLUMN_NAME_LEN", INFO_USHORT, value);
    case SQL_MAX_OWNER_NAME_LEN:
        return serverInfoNumber("MAX_OWNER_NAME_LENGTH", nullptr, INFO_USHORT, value);
    case SQL_MAX_QUALIFIER_NAME_LEN:
        return serverInfoNumber("MAX_QUAL_LENGTH", "MAX_QUALIFIER_NAME_LENGTH", INFO_USHORT, value);
    case SQL_MAX_TABLE_NAME_LEN:
        return serverInfoNumber("TABLE_LENGTH", "MAX_TABLE_NAME_LENGTH", INFO_USHORT, value);
    case SQL_MULT_RESULT_SETS:
        return serverInfoText("MULTI_RESULT_SETS", "MULT_RESULT_SETS", value);
    case SQL_OWNER_TERM:
        return serverInfoText("OWNER_TERM", nullptr, value);
    case SQL_QUALIFIER_TERM:
        return serverInfoText("QUALIFIER_TERM", nullptr, value);
    case SQL_TABLE_TERM:
        return serverInfoText("TABLE_TERM", nullptr, value);
    case SQL_TXN_CAPABLE:
        value.setNumber(INFO_USHORT, SQL_TC_DML);
        return NX_OK;
    case SQL_TXN_ISOLATION_OPTION: {
        // The levels add up with the version: 492 gives read committed alone (2), 1002 adds
        // serializable (2 + 8 = 10), and 1102 adds read uncommitted as well (11). Repeatable read
        // is not offered at any version.
        uint32_t levels = SQL_TXN_READ_COMMITTED;
        if (serverVersion >= 1000)
            levels |= SQL_TXN_SERIALIZABLE;
        if (serverVersion >= 1100)
            levels |= SQL_TXN_READ_UNCOMMITTED;
        value.setNumber(INFO_BITMASK, levels);
        return NX_OK;
    }
    case SQL_OJ_CAPABILITIES:
        value.setNumber(INFO_BITMASK, gateway ? kGatewayOuterJoins : kOuterJoins);
        return NX_OK;
    case SQL_CREATE_VIEW:
        value.setNumber(INFO_BITMASK, serverVersion >= 1000 ? SQL_CV_CREATE_VIEW | SQL_CV_CHECK_OPTION
                                                            : SQL_CV_CREATE_VIEW);
        return NX_OK;
    case SQL_ASYNC_MODE:
        value.setNumber(INFO_UINT, direct ? SQL_AM_STATEMENT : SQL_AM_CONNECTION);
        return NX_OK;
    case SQL_MAX_ASYNC_CONCURRENT_STATEMENTS:
        // Goes with SQL_ASYNC_MODE above: one asynchronous statement where the mode is per
        // connection, and no stated limit where it is per statement. Change the two together.
        value.setNumber(INFO_UINT, direct ? 0 : 1);
        return NX_OK;
    default:
        // An item marked as asked in the table but without a case here ends up with the
        // framework's answer.
        return BaseConnection::getAskedForInfo(item, value);
    }
}

// Cannot fail: supported is set on every call, to the framework's own answer except for
// SQLDescribeParam, which is denied so that applications do not rely on it.
NxStatus VrnConnection::isFunctionSupported(uint16_t functionId, bool& supported) {
    // Parameters are not described by the server.
    supported = functionId != SQL_API_SQLDESCRIBEPARAM && baseIsOdbcFunction(functionId);
    return NX_OK;
}
