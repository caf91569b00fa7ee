// The string arguments of the catalog functions: turning what the
// application passed into the identifier the server is asked about and the
// pattern the collected rows are filtered by (SQL_ATTR_METADATA_ID,
// identifier quotes, search-pattern escapes, the driver's name lengths),
// and matching a row's name against such a pattern.
#include <cstring>

#include "framework/basecataloginfo.h"
#include "framework/baseconnection.h"
#include "framework/baseinfo.h"
#include "framework/basestatement.h"
#include "platform/win/codepage.h"
#include "support/ram.h"
#include "support/str.h"

using vrnplat::charSize;
using vrnplat::nextChar;
using vrnplat::upperBuffer;

namespace {

// workArounds: catalog arguments go to the server in upper case.
constexpr uint32_t WA_UPPER_CASE_CATALOG_ARGUMENTS = 0x400000;

// The message of a name longer than the driver's maximum, by its kind.
uint16_t tooLongMessage(uint16_t infoType) {
    switch (infoType) {
    case SQL_MAX_CATALOG_NAME_LEN:
        return 6016;
    case SQL_MAX_SCHEMA_NAME_LEN:
        return 6017;
    case SQL_MAX_TABLE_NAME_LEN:
        return 6018;
    case SQL_MAX_COLUMN_NAME_LEN:
        return 6019;
    default:
        return 6020; // SQL_MAX_PROCEDURE_NAME_LEN
    }
}

uint32_t characterCount(const char* text, size_t length) {
    uint32_t n = 0;
    for (const char* p = text, *end = text + length; p < end; p = nextChar(p, end))
        ++n;
    return n;
}

bool enclosedIn(const char* text, size_t length, char quote) {
    return quote && length >= 2 && text[0] == quote && text[length - 1] == quote;
}

// A ramAlloc'ed copy of `length` bytes; null with the memory error recorded.
char* copyOf(const char* text, size_t length) { return ramAllocStr(text, length); }

// Deletes every escape character that precedes another character (the
// identifier takes the escaped characters literally).
void unescapeIdentifier(char* text, char escape) {
    char* out = text;
    const char* end = text + std::strlen(text);
    for (const char* p = text; p < end;) {
        size_t size = charSize(p, end);
        if (size == 1 && *p == escape && p + 1 < end) {
            ++p;
            size = charSize(p, end);
        }
        std::memmove(out, p, size);
        out += size;
        p += size;
    }
    *out = '\0';
}

// Deletes every escape character that escapes nothing a pattern knows: the
// pairs before "%", "_" and the escape character itself stay whole.
void unescapePattern(char* text, char escape) {
    char* out = text;
    const char* end = text + std::strlen(text);
    for (const char* p = text; p < end;) {
        size_t size = charSize(p, end);
        if (size == 1 && *p == escape) {
            if (p + 1 < end && (p[1] == '%' || p[1] == '_' || p[1] == escape)) {
                *out++ = *p++;
                *out++ = *p++;
                continue;
            }
            ++p;
            continue;
        }
        std::memmove(out, p, size);
        out += size;
        p += size;
    }
    *out = '\0';
}

} // namespace

NxStatus BaseStatement::readCatalogNaming(BaseCatalogNaming* naming) const {
    BaseInfoValue identifierCase, quote, escape;
    if (connection->getInfo(SQL_IDENTIFIER_CASE, identifierCase) != NX_OK ||
        connection->getInfo(SQL_IDENTIFIER_QUOTE_CHAR, quote) != NX_OK ||
        connection->getInfo(SQL_SEARCH_PATTERN_ESCAPE, escape) != NX_OK)
        return NX_ERROR;
    naming->identifierCase = identifierCase.number;
    naming->quote = quote.text.length && quote.text.text[0] != ' ' ? quote.text.text[0] : 0;
    naming->escape = escape.text.length ? escape.text.text[0] : 0;
    return NX_OK;
}

NxStatus BaseStatement::prepareCatalogArgument(const SQLCHAR* argument, SQLSMALLINT argumentLength,
                                               uint16_t infoType, BaseCatalogName* identifier,
                                               BaseCatalogName* pattern, bool keepEscapes) {
    identifier->adopt(nullptr);
    if (pattern)
        pattern->adopt(nullptr);
    const bool metadataId = options.isOn(BaseStmtOptions::MetadataId);
    uint32_t maximum = 0;
    if (infoNumber(infoType, &maximum) != NX_OK)
        return NX_ERROR;
    if (!argument) {
        // An identifier argument cannot be null: a kind of name the
        // driver does not have can.
        if (metadataId && maximum != 0) {
            addOdbcError(SQLSTATE_HY009);
            return NX_ERROR;
        }
        return NX_OK;
    }
    if (argumentLength < 0 && argumentLength != SQL_NTS) {
        addOdbcError(SQLSTATE_HY090);
        return NX_ERROR;
    }
    BaseCatalogNaming naming;
    if (readCatalogNaming(&naming) != NX_OK)
        return NX_ERROR;

    const char* text = reinterpret_cast<const char*>(argument);
    size_t length = argumentLength == SQL_NTS ? std::strlen(text) : static_cast<size_t>(argumentLength);
    if (metadataId) {
        while (length && text[0] == ' ')
            ++text, --length;
        while (length && text[length - 1] == ' ')
            --length;
    }
    const bool enclosed = enclosedIn(text, length, naming.quote);
    if (pattern && !metadataId && length == 1 && text[0] == '%')
        return NX_OK; // no restriction

    // The working copy: with an identifier argument, the pattern characters
    // in it are literal.
    NxString work;
    if (work.initialize("") != NX_OK)
        return NX_ERROR;
    for (size_t i = 0; i < length; ++i) {
        char c = text[i];
        if (pattern && metadataId && naming.escape && (c == '%' || c == '_') && work.concat(naming.escape) != NX_OK)
            return NX_ERROR;
        if (work.concat(c) != NX_OK)
            return NX_ERROR;
    }
    char* value = copyOf(work.text, work.length);
    if (!value)
        return NX_ERROR;

    // The quote rule: quoted names are taken as they stand, unquoted ones
    // fold when the data source folds identifiers.
    if (metadataId && naming.identifierCase != SQL_IC_SENSITIVE) {
        uint32_t count = static_cast<uint32_t>(std::strlen(value));
        if (enclosedIn(value, count, naming.quote))
            value[strRemoveQuotes(value, count, naming.quote)] = '\0';
        else
            upperBuffer(value, count);
    } else if (naming.quote) {
        strRemoveQuotes(value, naming.quote);
    }

    char* patternValue = nullptr;
    if (pattern) {
        patternValue = value;
        value = copyOf(patternValue, std::strlen(patternValue));
        if (!value) {
            ramFree(patternValue);
            return NX_ERROR;
        }
        if (naming.escape && !keepEscapes) {
            unescapeIdentifier(value, naming.escape);
            unescapePattern(patternValue, naming.escape);
        }
    }
    identifier->adopt(value);
    if (pattern)
        pattern->adopt(patternValue);

    uint32_t characters = characterCount(value, std::strlen(value));
    if (characters > maximum) {
        addOdbcError(SQLSTATE_HY090, tooLongMessage(infoType)) << value << maximum;
        return NX_ERROR;
    }
    if (characters == 0 && maximum == 0) {
        addOdbcError(SQLSTATE_HYC00);
        return NX_ERROR;
    }
    if ((connection->workArounds & WA_UPPER_CASE_CATALOG_ARGUMENTS) && !enclosed) {
        upperBuffer(value, std::strlen(value));
        if (patternValue)
            upperBuffer(patternValue, std::strlen(patternValue));
    }
    return NX_OK;
}

bool BaseCatalogInfo::matchesPattern(const char* value, const char* pattern) const {
    if (!pattern)
        return true;
    if (!value)
        return false;
    BaseCatalogNaming naming;
    BaseInfoValue quotedCase;
    if (statement->readCatalogNaming(&naming) != NX_OK ||
        statement->connection->getInfo(SQL_QUOTED_IDENTIFIER_CASE, quotedCase) != NX_OK)
        return false;
    bool ignoreCase = !naming.quote || quotedCase.number == SQL_IC_UPPER || quotedCase.number == SQL_IC_LOWER ||
                      naming.identifierCase == SQL_IC_SENSITIVE;
    if (statement->options.isOn(BaseStmtOptions::MetadataId) && !naming.escape)
        return ignoreCase ? strEqualCi(value, pattern) : std::strcmp(value, pattern) == 0;
    return strLike(value, pattern, '%', '_', naming.escape, ignoreCase ? 0 : 1, 0);
}
