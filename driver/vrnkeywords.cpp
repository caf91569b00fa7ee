// The server driver's connection keywords: the table the setup dialog and
// SQLBrowseConnect read, and connectInit, which reads their values.
#include <charconv>

#include "driver/vrnconnection.h"
#include "framework/connectdiag.h"
#include "support/nxvalueparser.h"

namespace {

// Describes the connection keywords to dialogs and browsing, and turns the values of a connect
// into fields of VrnConnection. The table is handed out through two accessors, while connectInit
// names its keywords and defaults itself, so a change to a keyword usually has to be made in both
// places. Each value is fetched by getConnectionValue under a short and a long name, then stored
// as text or passed through readNumber. The first value that fails ends the connect, and fields
// set before it keep their new values. Logging on later relies on these fields, so connectInit has
// to run first.
const BaseKeyword kKeywords[] = {
    {"Description", VrnConnection::KW_DESCRIPTION, BaseKeyword::TEXT, nullptr, nullptr, 80, nullptr, 0, true},
    {"ServerName", VrnConnection::KW_SERVER_NAME, BaseKeyword::TEXT, nullptr, nullptr, 128, "SRVR", 1, false},
    {"Servers", VrnConnection::KW_SERVERS, BaseKeyword::TEXT, nullptr, nullptr, 255, nullptr, 0, true},
    {"Database", VrnConnection::KW_DATABASE, BaseKeyword::TEXT, nullptr, nullptr, 80, "DB", 2, true},
    {"Databases", VrnConnection::KW_DATABASES, BaseKeyword::TEXT, nullptr, nullptr, 255, nullptr, 0, true},
    {"LogonID", VrnConnection::KW_LOGON_ID, BaseKeyword::TEXT, nullptr, nullptr, 30, "UID", 1, false},
    {"InterfacesFile", VrnConnection::KW_INTERFACES_FILE, BaseKeyword::TEXT, nullptr, nullptr, 255, "IFILE", 1, true},
    {"Charset", VrnConnection::KW_CHARSET, BaseKeyword::TEXT, nullptr, nullptr, 255, "CS", 1, true},
    {"WorkStationID", VrnConnection::KW_WORKSTATION_ID, BaseKeyword::TEXT, nullptr, nullptr, 15, "WSID", 1, true},
    {"Language", VrnConnection::KW_LANGUAGE, BaseKeyword::TEXT, nullptr, nullptr, 255, "LANG", 1, true},
    {"ApplicationName", VrnConnection::KW_APPLICATION_NAME, BaseKeyword::TEXT, nullptr, nullptr, 255, "APP", 1, true},
    {"OptimizePrepare", VrnConnection::KW_OPTIMIZE_PREPARE, BaseKeyword::LIST, "0 - None,1 - Partial, 2 - Full",
     "1 - Partial", 255, "OP", 1, true},
    {"ArraySize", VrnConnection::KW_ARRAY_SIZE, BaseKeyword::TEXT, nullptr, "50", 255, "AS", 1, true},
    {"SelectMethod", VrnConnection::KW_SELECT_METHOD, BaseKeyword::LIST, "0 - Cursor,1 - Direct", "0 - Cursor", 0,
     "SM", 1, true},
    {"PacketSize", VrnConnection::KW_PACKET_SIZE, BaseKeyword::TEXT, nullptr, "0", 255, "PS", 1, true},
    {"CursorCacheSize", VrnConnection::KW_CURSOR_CACHE_SIZE, BaseKeyword::TEXT, nullptr, "1", 255, "CCS", 1, true},
    {"PasswordEncryption", VrnConnection::KW_PASSWORD_ENCRYPTION, BaseKeyword::CHECK_BOX, "0", "0", 0, "PE", 1, true},
    {"ApplicationUsingThreads", VrnConnection::KW_APPLICATION_USING_THREADS, BaseKeyword::CHECK_BOX, "1", "1", 0,
     "AUT", 1, true},
    {"EnableQuotedIdentifiers", VrnConnection::KW_ENABLE_QUOTED_IDENTIFIERS, BaseKeyword::CHECK_BOX, "0", "0", 0,
     "EQI", 1, true},
    {"SecurityServiceProvider", VrnConnection::KW_SECURITY_SERVICE_PROVIDER, BaseKeyword::TEXT, nullptr, nullptr,
     255, "SSP", 1, true},
    {"DirectoryServiceProvider", VrnConnection::KW_DIRECTORY_SERVICE_PROVIDER, BaseKeyword::TEXT, nullptr, nullptr,
     15, "DSP", 1, true},
    {"InitializationString", VrnConnection::KW_INITIALIZATION_STRING, BaseKeyword::TEXT, nullptr, nullptr, 255, "IS",
     1, true},
};

// How a numeric keyword is read.
enum class Digits { WHOLE, LEADING };

// A number in [low, high]: the whole value, or its leading digits ("1 -
// Partial" reads as 1). Out of range or not a number fails the connect.
NxStatus readNumber(const NxString& value, const char* longName, Digits digits, int64_t low,
                    int64_t high, int64_t* out) {
    *out = 0;
    // A missing or empty value is no error: it reads as 0, even where low is above 0, because the
    // range test is skipped.
    if (!value.text || value.length == 0)
        return NX_OK;
    const char* begin = value.text;
    const char* end = value.text + value.length;
    // Cuts the value after an optional minus sign and its digits, so that the texts of the list
    // keywords can be read. For "2 - Full" the end moves to just behind the 2. A text such as
    // "Full" leaves nothing to read and is refused below as not a number.
    if (digits == Digits::LEADING) {
        const char* p = begin;
        if (p < end && *p == '-')
            ++p;
        while (p < end && *p >= '0' && *p <= '9')
            ++p;
        end = p;
    }
    int64_t n = 0;
    // from_chars skips no blanks and takes no plus sign, so with Digits::WHOLE " 50" and "+50"
    // both fail. It also needs no terminating null, which lets the shortened end work.
    auto [stop, ec] = std::from_chars(begin, end, n);
    // Two cases share this message: digits too many for 64 bits, and a number read to its end but
    // outside low to high. The test for stop keeps "70000x" out of here, so that it is reported as
    // not a number, while "70000" against a high of 65535 is out of range.
    if (ec == std::errc::result_out_of_range || (ec == std::errc() && stop == end && (n < low || n > high))) {
        addOdbcError(SQLSTATE_HY000, connectdiag::M_KEYWORD_OUT_OF_RANGE) << longName;
        return NX_ERROR;
    }
    // Catches values with no digits at all and, for whole values, anything left behind the digits:
    // "50x" stops at the x. The out value stays 0 on both failures.
    if (ec != std::errc() || stop != end) {
        addOdbcError(SQLSTATE_HY000, connectdiag::M_KEYWORD_NOT_A_NUMBER) << longName;
        return NX_ERROR;
    }
    *out = n;
    return NX_OK;
}

} // namespace

const BaseKeyword* vrnKeywordTable() {
    return kKeywords;
}

// Derived from the array, so a row added to the table is counted without a change here. The table
// has no end marker, which makes this count the only bound for a caller walking it.
uint16_t vrnKeywordCount() {
    return static_cast<uint16_t>(sizeof kKeywords / sizeof kKeywords[0]);
}

NxStatus VrnConnection::connectInit(NxValueParser* parser) {
    // Both lambdas write into this one value and source, so each fetch overwrites the one before.
    // Whatever is to be kept must be copied or converted before the next keyword is read.
    NxString value;
    BaseValueSource source;
    auto text = [&](const char* shortName, const char* longName, NxString* target) {
        if (getConnectionValue(parser, shortName, longName, nullptr, &value, &source) != NX_OK)
            return NX_ERROR;
        // A keyword found nowhere clears the target instead of leaving an earlier connect's text
        // in it. Later code tests the text pointer for null to tell that nothing was given.
        if (source == VALUE_NOWHERE) {
            target->unInitialize();
            return NX_OK;
        }
        return target->initialize(value.text, value.length);
    };
    // The default is text and goes through the same reading and range test as a given value, so a
    // default outside low to high would fail the connect.
    auto number = [&](const char* shortName, const char* longName, const char* def, Digits digits,
                      int64_t low, int64_t high, int64_t* out) {
        if (getConnectionValue(parser, shortName, longName, def, &value, &source) != NX_OK)
            return NX_ERROR;
        return readNumber(value, longName, digits, low, high, out);
    };
    int64_t n = 0;
    if (text("APP", "ApplicationName", &applicationName) != NX_OK ||
        number("AS", "ArraySize", "50", Digits::WHOLE, 0, UINT16_MAX, &n) != NX_OK)
        return NX_ERROR;
    // The narrowing casts in this method lose nothing, because the range passed to readNumber is
    // that of the field's type.
    arraySize = static_cast<uint16_t>(n);
    if (text("CS", "Charset", &charset) != NX_OK)
        return NX_ERROR;
    // The framework's database name doubles as the Database keyword.
    NxString database;
    // Read into a local string because text() clears its target when the keyword is missing.
    // Reading straight into databaseName would wipe a name the connection already has.
    if (text("DB", "Database", &database) != NX_OK)
        return NX_ERROR;
    if (database.text && databaseName.initialize(database.text, database.length) != NX_OK)
        return NX_ERROR;
    if (text("WSID", "WorkstationID", &workstationId) != NX_OK)
        return NX_ERROR;
    // The names are tried in turn, WSID, then WKID, then HostName, and each later one only while
    // no text has been found. Without these tests a missing later name would clear the value an
    // earlier one gave.
    if (!workstationId.text && text("WKID", "WorkstationID", &workstationId) != NX_OK)
        return NX_ERROR;
    if (!workstationId.text && text("WKID", "HostName", &workstationId) != NX_OK)
        return NX_ERROR;
    if (text("IFILE", "InterfacesFile", &interfacesFile) != NX_OK ||
        text("LANG", "Language", &language) != NX_OK)
        return NX_ERROR;
    if (getConnectionValue(parser, "GW", "Gateway", "0", &value, &source) != NX_OK)
        return NX_ERROR;
    // Only the first character counts: "1" and "10" switch the gateway on, while "0", "yes" and an
    // empty value leave it off. PasswordEncryption is read the same way.
    gateway = value.length && value.text[0] == '1';
    // Through a gateway the types are the gateway's, from a fixed table.
    typeTableCount = 0;
    // The count is zeroed first because the table function, which fills it, runs only with a
    // gateway. Without one the pair is a null table and a count of 0.
    typeTable = gateway ? vrnGatewayTypeTable(&typeTableCount) : nullptr;
    if (text("SRVR", "ServerName", &serverName) != NX_OK)
        return NX_ERROR;
    if (getConnectionValue(parser, "PE", "PasswordEncryption", "0", &value, &source) != NX_OK)
        return NX_ERROR;
    passwordEncryption = value.length && value.text[0] == '1';
    if (number("OP", "OptimizePrepare", "1", Digits::LEADING, 0, UINT16_MAX, &n) != NX_OK)
        return NX_ERROR;
    optimizePrepare = static_cast<uint16_t>(n);
    if (number("SM", "SelectMethod", "0", Digits::LEADING, 0, UINT16_MAX, &n) != NX_OK)
        return NX_ERROR;
    selectMethod = static_cast<uint16_t>(n);
    // The low bound of -1 is deliberate: logonToServer takes -1 as the request to negotiate. There
    // 0 sets no size, 1 to 10 count units of 512 bytes, and anything larger is a number of bytes.
    if (number("PS", "PacketSize", "0", Digits::WHOLE, -1, INT16_MAX, &n) != NX_OK)
        return NX_ERROR;
    packetSizeUnits = static_cast<int16_t>(n);
    if (number("CCS", "CursorCacheSize", "4", Digits::WHOLE, 0, UINT16_MAX, &n) != NX_OK)
        return NX_ERROR;
    cursorCacheSize = static_cast<uint16_t>(n);
    if (text("IS", "InitializationString", &initializationString) != NX_OK ||
        number("EQI", "EnableQuotedIdentifiers", "0", Digits::WHOLE, 0, UINT16_MAX, &n) != NX_OK)
        return NX_ERROR;
    enableQuotedIdentifiers = static_cast<uint16_t>(n);
    if (text("DSP", "DirectoryServiceProvider", &directoryServiceProvider) != NX_OK ||
        text("SSP", "SecurityServiceProvider", &securityServiceProvider) != NX_OK)
        return NX_ERROR;
    // Only a given LoginTimeOut overrides the application's login time-out;
    // its default of 15 is the attribute's own default.
    if (getConnectionValue(parser, "LTO", "LoginTimeOut", nullptr, &value, &source) != NX_OK ||
        readNumber(value, "LoginTimeOut", Digits::LEADING, 0, INT32_MAX, &n) != NX_OK)
        return NX_ERROR;
    // Zero stands for not given: configureLink lets this field override the application's time-out
    // only when it is not 0, so LoginTimeOut=0 has the same effect as leaving the keyword out.
    loginTimeOutKeyword = static_cast<int32_t>(n);
    if (text("DFN", "DebugFileName", &debugFileName) != NX_OK ||
        number("AC", "ApiCheck", "1", Digits::WHOLE, 0, UINT16_MAX, &n) != NX_OK)
        return NX_ERROR;
    apiCheck = static_cast<uint16_t>(n);
    return NX_OK;
}
