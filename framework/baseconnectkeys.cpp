// Connection keywords: reading one keyword's value from the connection
// string, the data source's settings or a default; choosing the data
// source; and the keywords every driver of the framework shares.
#include <sys/resource.h>

#include <charconv>
#include <cstring>

#include "framework/baseconnection.h"
#include "framework/connectdiag.h"
#include "support/ntprofile.h"
#include "support/nxvalueparser.h"

using namespace connectdiag;

namespace {

constexpr const char* kOdbcIni = "ODBC.INI";
// The longest value a data source's setting may hold.
constexpr uint32_t kProfileValueMax = 255;

// A value as the application wrote it, without the quotes or braces around
// it: 'a''b' gives a'b, {a;b} gives a;b and a "}}" inside braces one '}'.
NxStatus unwrapValue(const NxSubString& raw, NxString* out) {
    // The loop below rewrites out->text in place, so it must first hold the whole raw value; n
    // stays below i, so the writes never outrun that length.
    if (out->initialize(raw.text, raw.length) != NX_OK)
        return NX_ERROR;
    if (raw.length == 0)
        return NX_OK;
    char first = raw.text[0];
    if (first == '\'' || first == '"') {
        out->removeQuotes();
        out->cString();
        return NX_OK;
    }
    if (first == '{' && raw.length >= 2 && raw.text[raw.length - 1] == '}') {
        uint32_t n = 0;
        for (uint32_t i = 1; i + 1 < raw.length; ++i) {
            out->text[n++] = raw.text[i];
            // A pair counts only when its second brace comes before the closing one: {a}}b} gives
            // a}b, while in {a}} the last brace closes the value and the result is a}.
            if (raw.text[i] == '}' && i + 2 < raw.length && raw.text[i + 1] == '}')
                ++i;
        }
        out->length = n;
        out->text[n] = 0;
    }
    return NX_OK;
}

} // namespace

// Tries the connection string, then the data source's settings, then defaultValue, and tells
// through source which one answered. A keyword present in the string ends the search even when its
// value is empty, while an empty setting counts as absent and falls through to the default. With
// no answer at all the result is NX_OK, VALUE_NOWHERE and an uninitialised value. A null parser
// skips the string.
NxStatus BaseConnection::getConnectionValue(NxValueParser* parser, const char* shortName,
                                            const char* longName, const char* defaultValue,
                                            NxString* value, BaseValueSource* source) {
    value->unInitialize();
    *source = VALUE_NOWHERE;
    // DRIVER in the string rules out the data source's settings for this lookup.
    bool profileAllowed = !(parser && parser->isAttributeValue("DRIVER"));
    if (parser) {
        const NxSubString* found = nullptr;
        const char* first = shortName ? shortName : longName;
        if (parser->getAttributeValue(first, longName, found) != NX_OK)
            return NX_ERROR;
        if (found) {
            *source = VALUE_FROM_STRING;
            return unwrapValue(*found, value);
        }
    }
    // Settings are looked up by the long name only, so a keyword without one cannot come from the
    // profile.
    if (profileAllowed && dataSourceName.length && longName) {
        // One byte more than a setting may hold tells a cut value apart.
        char buffer[kProfileValueMax + 2];
        uint32_t n = ntGetProfileString(dataSourceName.cString(), longName, "", buffer,
                                        sizeof buffer, kOdbcIni);
        // A setting of 256 characters or more lands here; it is refused rather than used cut
        // short.
        if (n > kProfileValueMax) {
            addOdbcError(SHY000, M_PROFILE_VALUE_TOO_LONG) << longName << kProfileValueMax;
            return NX_ERROR;
        }
        if (n > 0) {
            *source = VALUE_FROM_PROFILE;
            return value->initialize(buffer, n);
        }
    }
    if (defaultValue) {
        *source = VALUE_FROM_DEFAULT;
        return value->initialize(defaultValue);
    }
    return NX_OK;
}

// Looks in the connection string alone, with no fallback to settings or a default. A missing
// keyword is no error: it returns NX_OK and leaves value uninitialised. The parser must not be
// null.
NxStatus BaseConnection::getStringValue(NxValueParser* parser, const char* keyword, NxString* value) {
    value->unInitialize();
    const NxSubString* found = parser->getAttributeValue(keyword);
    return found ? unwrapValue(*found, value) : NX_OK;
}

const BaseKeyword* BaseConnection::findKeyword(uint16_t keywordId) const {
    for (uint16_t i = 0; i < keywordCount; ++i)
        if (keywordTable[i].id == keywordId)
            return &keywordTable[i];
    return nullptr;
}

// Turns the id into its short and long names and hands over to the lookup by name. An id missing
// from the table fails with HY000 instead of passing as a keyword without a value.
NxStatus BaseConnection::getConnectionValue(NxValueParser* parser, uint16_t keywordId,
                                            const char* defaultValue, NxString* value,
                                            BaseValueSource* source) {
    const BaseKeyword* keyword = findKeyword(keywordId);
    if (!keyword) {
        addOdbcError(SHY000);
        return NX_ERROR;
    }
    return getConnectionValue(parser, keyword->shortName, keyword->longName, defaultValue, value,
                              source);
}

// Settles the name under which getConnectionValue reads settings, so it has to run before any
// keyword that may come from them. A name without a Driver setting in ODBC.INI is no error:
// Default is taken in its place, as it is for a null or empty name.
NxStatus BaseConnection::chooseDataSource(const char* name, uint32_t length) {
    if (name && length) {
        NxString candidate;
        if (candidate.initialize(name, length) != NX_OK)
            return NX_ERROR;
        // Only the presence of Driver matters, so a value cut to this small buffer is good enough.
        char driver[8];
        if (ntGetProfileString(candidate.text, "Driver", "", driver, sizeof driver, kOdbcIni) > 0)
            return dataSourceName.initialize(candidate.text, candidate.length);
    }
    return dataSourceName.initialize("Default");
}

namespace {

// A keyword's value as an unsigned number that fits `limit`; an empty
// value counts as 0. A value that is not a number, or too large, fails.
NxStatus keywordNumber(const NxString& value, const char* longName, uint64_t limit,
                       uint64_t* out) {
    *out = 0;
    if (!value.text || value.length == 0)
        return NX_OK;
    uint64_t n = 0;
    // from_chars takes no leading blank and no sign here and stops at the first character that is
    // not a digit; the test on end below turns 12x into an error instead of 12.
    auto [end, ec] = std::from_chars(value.text, value.text + value.length, n);
    if (ec == std::errc::result_out_of_range) {
        addOdbcError(SHY000, M_KEYWORD_OUT_OF_RANGE) << longName;
        return NX_ERROR;
    }
    if (ec != std::errc() || end != value.text + value.length) {
        addOdbcError(SHY000, M_KEYWORD_NOT_A_NUMBER) << longName;
        return NX_ERROR;
    }
    if (n > limit) {
        addOdbcError(SHY000, M_KEYWORD_OUT_OF_RANGE) << longName;
        return NX_ERROR;
    }
    *out = n;
    return NX_OK;
}

bool firstCharNotZero(const NxString& value) {
    return value.text && value.length && value.text[0] != '0';
}

} // namespace

// value and source are shared by every read below, so each result must be used or copied before
// the next call. The first failure returns at once and leaves the fields set so far as they are.
NxStatus BaseConnection::readFrameworkKeywords(NxValueParser* parser, BaseCall& call) {
    NxString value;
    BaseValueSource source;
    auto read = [&](const char* shortName, const char* longName, const char* def) {
        return getConnectionValue(parser, shortName, longName, def, &value, &source);
    };
    if (!userId.text) {
        if (read("UID", "LogonID", nullptr) != NX_OK)
            return NX_ERROR;
        if (source != VALUE_NOWHERE) {
            if (userId.initialize(value.text ? value.text : "", value.length) != NX_OK)
                return NX_ERROR;
            if (source == VALUE_FROM_PROFILE)
                connectionFlags |= USER_FROM_PROFILE;
        }
    }
    if (!password.text) {
        if (read("PWD", "Password", nullptr) != NX_OK)
            return NX_ERROR;
        if (source != VALUE_NOWHERE) {
            if (password.initialize(value.text ? value.text : "", value.length) != NX_OK)
                return NX_ERROR;
            if (source == VALUE_FROM_PROFILE)
                connectionFlags |= PASSWORD_FROM_PROFILE;
        }
    }
    uint64_t n = 0;
    if (read("MS", "ModifySql", "1") != NX_OK)
        return NX_ERROR;
    // Only a leading 0 switches this off; an empty value leaves it on, unlike the switches tested
    // with firstCharNotZero.
    if (value.text && value.length && value.text[0] == '0')
        connectionFlags &= ~MODIFY_SQL;
    else
        connectionFlags |= MODIFY_SQL;
    if (read("WA", "WorkArounds", "0") != NX_OK ||
        keywordNumber(value, "WorkArounds", UINT32_MAX, &n) != NX_OK)
        return NX_ERROR;
    // The share count in bits 12-15 belongs to the connection cache.
    workArounds = (static_cast<uint32_t>(n) & ~WA_SHARE_COUNT_MASK) |
                  (workArounds & WA_SHARE_COUNT_MASK);
    if (read("WA2", "WorkArounds2", "0") != NX_OK ||
        keywordNumber(value, "WorkArounds2", UINT32_MAX, &n) != NX_OK)
        return NX_ERROR;
    workArounds2 = static_cast<uint32_t>(n);
    // Kilobytes, stored in bytes: the product must fit the 32-bit count the
    // statements work with.
    if (read("DLDBL", "DefaultLongDataBuffLen", "1024") != NX_OK ||
        keywordNumber(value, "DefaultLongDataBuffLen", UINT32_MAX / 1024, &n) != NX_OK)
        return NX_ERROR;
    // The limit of 4194303 KB gives 4294966272 bytes, the largest multiple of 1024 that fits 32
    // bits; the default 1024 gives 1048576.
    defaultLongDataBuffLen = n * 1024;
    if (read("CO", "CatalogOptions", "0") != NX_OK ||
        keywordNumber(value, "CatalogOptions", UINT32_MAX, &n) != NX_OK)
        return NX_ERROR;
    catalogOptions = static_cast<uint32_t>(n);
    if (read("MRS", "MaxRowsetSize", "0") != NX_OK ||
        keywordNumber(value, "MaxRowsetSize", UINT32_MAX, &n) != NX_OK)
        return NX_ERROR;
    maxRowsetSize = n ? n : 10000;
    if (read("FH", "FileHandles", "0") != NX_OK ||
        keywordNumber(value, "FileHandles", UINT32_MAX, &n) != NX_OK)
        return NX_ERROR;
    if (n) {
        // Raised as far as the hard limit allows; never lowered.
        struct rlimit limit;
        // The limit applies to the whole process. With a soft limit of 1024, a hard limit of 4096
        // and FileHandles=10000, the soft limit becomes 4096. A failed call does not fail the
        // connection.
        if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < n) {
            limit.rlim_cur = n < limit.rlim_max ? n : limit.rlim_max;
            setrlimit(RLIMIT_NOFILE, &limit);
        }
    }
    // The translation library is a setting of the data source only.
    bool profileAllowed = !(parser && parser->isAttributeValue("DRIVER"));
    if (profileAllowed) {
        // The null parser keeps the string out of this lookup, but it also hides DRIVER from
        // getConnectionValue; hence the separate profileAllowed test around it.
        if (getConnectionValue(nullptr, nullptr, "TranslationDLL", nullptr, &value, &source) !=
            NX_OK)
            return NX_ERROR;
        if (value.length) {
            // value is about to be overwritten by TranslationOption, so the library name moves to
            // a string of its own.
            NxString library;
            if (library.initialize(value.text, value.length) != NX_OK)
                return NX_ERROR;
            if (getConnectionValue(nullptr, nullptr, "TranslationOption", "0", &value, &source) !=
                    NX_OK ||
                keywordNumber(value, "TranslationOption", UINT32_MAX, &n) != NX_OK)
                return NX_ERROR;
            translateOption = static_cast<SQLUINTEGER>(n);
            if (translation.load(library.text, library.length) != NX_OK)
                return NX_ERROR;
        }
    }
    if (read("STK", "StaticToKeyset", "0") != NX_OK)
        return NX_ERROR;
    if (firstCharNotZero(value))
        connectionFlags |= STATIC_TO_KEYSET;
    if (read("ULQ", "UseLongQualifiers", "0") != NX_OK)
        return NX_ERROR;
    if (firstCharNotZero(value))
        connectionFlags |= USE_LONG_QUALIFIERS;
    if (read("AUT", "ApplicationUsingThreads", "1") != NX_OK)
        return NX_ERROR;
    if (firstCharNotZero(value))
        connectionFlags |= APPLICATION_USES_THREADS;
    else
        connectionFlags &= ~APPLICATION_USES_THREADS;
    // Without a default, value.text stays null when the keyword is nowhere, and the thread
    // capability is left alone.
    if (read("TCA", "ThreadCapability", nullptr) != NX_OK)
        return NX_ERROR;
    if (value.text)
        setThreadCapability(value.text, value.length);
    if (!(connectionFlags & APPLICATION_USES_THREADS))
        switchOffLocking(call);
    return NX_OK;
}
