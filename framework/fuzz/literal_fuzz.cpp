// Fuzzes the literal parameters: the first bytes pick the C type, the SQL
// type, the column size, the decimal digits and a few switches, the rest is
// the C value. Whatever the value, the text must keep its words around the
// marker, and what replaces the marker must be exactly one literal: a
// quoted string (the tokenizer finds one quoted token), NULL, a number, or
// hexadecimal digits after 0x.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/sqltokenizer.h"
#include "framework/tests/stmtdriver.h"

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

constexpr SQLSMALLINT kCTypes[] = {SQL_C_CHAR,    SQL_C_BINARY,   SQL_C_LONG,      SQL_C_SHORT,
                                   SQL_C_TINYINT, SQL_C_BIT,      SQL_C_DOUBLE,    SQL_C_FLOAT,
                                   SQL_C_SBIGINT, SQL_C_NUMERIC,  SQL_C_TYPE_DATE, SQL_C_TYPE_TIME,
                                   SQL_C_TYPE_TIMESTAMP, SQL_C_DEFAULT, SQL_C_ULONG, SQL_C_UTINYINT};
constexpr SQLSMALLINT kSqlTypes[] = {SQL_CHAR,      SQL_VARCHAR,   SQL_LONGVARCHAR, SQL_INTEGER,
                                     SQL_SMALLINT,  SQL_TINYINT,   SQL_BIGINT,      SQL_BIT,
                                     SQL_NUMERIC,   SQL_DECIMAL,   SQL_FLOAT,       SQL_REAL,
                                     SQL_DOUBLE,    SQL_BINARY,    SQL_VARBINARY,   SQL_LONGVARBINARY,
                                     SQL_TYPE_DATE, SQL_TYPE_TIME, SQL_TYPE_TIMESTAMP, SQL_INTERVAL_DAY};

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isHexDigit(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// [-+]? (digits [. digits?] | . digits) ([eE] [-+]? digits)?
bool isNumber(const std::string& s) {
    size_t i = 0;
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
        ++i;
    size_t digits = 0;
    while (i < s.size() && isDigit(s[i]))
        ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && isDigit(s[i]))
            ++i, ++digits;
    }
    if (!digits)
        return false;
    if (i < s.size() && (s[i] == 'E' || s[i] == 'e')) {
        ++i;
        if (i < s.size() && (s[i] == '-' || s[i] == '+'))
            ++i;
        size_t exponent = 0;
        while (i < s.size() && isDigit(s[i]))
            ++i, ++exponent;
        if (!exponent)
            return false;
    }
    return i == s.size();
}

bool isHex(const std::string& s) {
    if (s.size() < 2 || s[0] != '0' || s[1] != 'x')
        return false;
    for (size_t i = 2; i < s.size(); ++i)
        if (!isHexDigit(s[i]))
            return false;
    return true;
}

bool isQuoted(const std::string& s, char quote) {
    const char quotes[3] = {quote, 0, 0};
    SqlTokenizer tokens(s.data(), static_cast<uint32_t>(s.size()), quotes);
    SqlToken t = tokens.next();
    return t.type == SqlTokenType::Quoted && t.offset == 0 && t.length == s.size() &&
           tokens.next().type == SqlTokenType::End;
}

std::string trimmed(const std::string& s) {
    size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos)
        return "";
    size_t e = s.find_last_not_of(' ');
    return s.substr(b, e - b + 1);
}

struct Setup {
    testdriver::StmtFixture fixture;
    Setup() {
        fixture.statement->literalParams = true;
        // No server: the statement is prepared, its text kept for literals.
        check(fixture.prepare("SELECT a FROM t WHERE b = ? ORDER BY a") == SQL_SUCCESS);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup setup;
    if (size < 6)
        return 0;
    BaseStatement* s = setup.fixture.statement;
    SQLSMALLINT cType = kCTypes[data[0] % std::size(kCTypes)];
    SQLSMALLINT sqlType = kSqlTypes[data[1] % std::size(kSqlTypes)];
    SQLULEN columnSize = static_cast<SQLULEN>(data[2] | (data[3] << 8));
    auto digits = static_cast<SQLSMALLINT>(static_cast<int8_t>(data[4]));
    uint8_t switches = data[5];
    char quote = (switches & 4) ? '"' : '\'';
    setup.fixture.connection->literalQuotes[0] = quote;
    setup.fixture.env->flags = (switches & 8) ? uint32_t{BaseEnv::ODBC2} : 0u;

    // The value, padded so that a fixed-size C type never reads past it.
    std::string value(reinterpret_cast<const char*>(data + 6), size - 6);
    value.resize(value.size() + 64, '\0');
    SQLLEN length = static_cast<SQLLEN>(size - 6);
    if (switches & 1)
        length = SQL_NULL_DATA;
    else if (switches & 2)
        length = SQL_NTS;

    testdriver::ErrorScope errors(setup.fixture.connection);
    SQLLEN indicator = length;
    if (!SQL_SUCCEEDED(s->SQLBindParameter(1, SQL_PARAM_INPUT, cType, sqlType, columnSize, digits, value.data(),
                                           static_cast<SQLLEN>(value.size()), &indicator)))
        return 0;
    if (s->textualBindParam(1, value.data(), length) != NX_OK)
        return 0;
    std::string text(s->paramText.text, s->paramText.length);
    const std::string before = "SELECT a FROM t WHERE b = ", after = " ORDER BY a";
    check(text.size() >= before.size() + after.size());
    check(text.compare(0, before.size(), before) == 0);
    check(text.compare(text.size() - after.size(), after.size(), after) == 0);
    std::string literal = trimmed(text.substr(before.size(), text.size() - before.size() - after.size()));
    // Character values take the connection's quote; the server's date and
    // time forms take its own apostrophe.
    check(literal == "NULL" || isNumber(literal) || isHex(literal) || isQuoted(literal, quote) ||
          isQuoted(literal, '\''));
    s->paramText.unInitialize();
    return 0;
}
