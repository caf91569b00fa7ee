// Wide entry points of connections: connecting, browsing, connection
// attributes, driver information and SQLNativeSqlW.
//
// Before a logon the connection does not know its character set yet, so
// the connect functions take it from what the logon will use: the Charset
// (CS) keyword of the connection string, else the data source's Charset
// setting, else the client library's default (utf8 in a UTF-8 locale,
// iso_1 otherwise).
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <string>
#include <tuple>

#include "driver/odbcwide.h"
#include "framework/baseconnection.h"
#include "framework/baseinfo.h"
#include "platform/client/localedefault.h"
#include "support/ntprofile.h"

using namespace odbcwide;

namespace {

// Compares without regard to ASCII case: "charset" matches "Charset", while "DSN2" fails against
// "DSN" on length alone, which also keeps the loop within both texts.
bool sameKey(const std::string& key, const char* name) {
    size_t n = std::char_traits<char>::length(name);
    if (key.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        char c = key[i];
        // Folded by hand, so the outcome does not hang on the process locale. Bytes outside a to
        // z, those of multibyte UTF-8 characters included, must match exactly.
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        char d = name[i];
        if (d >= 'a' && d <= 'z')
            d = static_cast<char>(d - 'a' + 'A');
        if (c != d)
            return false;
    }
    return true;
}

// The value of `key` (or `otherKey`) in a connection string of
// "key=value;" pairs, a value possibly in braces; empty when absent.
std::string keywordValue(const std::string& text, const char* key, const char* otherKey) {
    // p is the start of the pair being read. It moves past one semicolon per round, so the scan
    // ends.
    size_t p = 0;
    while (p < text.size()) {
        // A remainder without an equals sign holds no further pair.
        size_t equals = text.find('=', p);
        if (equals == std::string::npos)
            break;
        // Blanks around the name are dropped, so " DSN =sales" is found as DSN. Blanks in the
        // value are kept.
        std::string name = text.substr(p, equals - p);
        while (!name.empty() && name.front() == ' ')
            name.erase(0, 1);
        while (!name.empty() && name.back() == ' ')
            name.pop_back();
        size_t start = equals + 1, end;
        std::string value;
        // Braces let a value contain semicolons. In "DSN={my;src};CS=utf8" start is 4 and the
        // closing brace is at 11, so the value is the 6 characters "my;src"; the search for the
        // separator then begins at the brace, finds 12, and the next pair starts at 13.
        if (start < text.size() && text[start] == '{') {
            end = text.find('}', start + 1);
            // An unclosed brace makes the rest of the text the value; the search for a semicolon
            // then finds none.
            if (end == std::string::npos)
                end = text.size();
            value = text.substr(start + 1, end - start - 1);
            end = text.find(';', end);
        } else {
            end = text.find(';', start);
            // The last pair may lack its semicolon, and then the value runs to the end of the
            // text.
            value = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        }
        // The first pair matching either name wins, whichever name that is:
        // "Charset=iso_1;CS=utf8" gives iso_1. An empty value, as in "CS=;", is returned as empty
        // and looks to the caller just like an absent keyword.
        if (sameKey(name, key) || (otherKey && sameKey(name, otherKey)))
            return value;
        if (end == std::string::npos)
            break;
        p = end + 1;
    }
    return {};
}

// The data source's Charset setting; empty when it has none.
std::string dataSourceCharset(const std::string& dataSource) {
    if (dataSource.empty())
        return {};
    // Zeroed, so that the return reads an empty, terminated text even if nothing is written here.
    // The setting gets at most 64 bytes, its NUL included.
    char value[64] = {};
    ntGetProfileString(dataSource.c_str(), "Charset", "", value, sizeof value, "ODBC.INI");
    return value;
}

// A wide text as UTF-8, to look for keywords in (keywords are ASCII);
// empty when it is not valid UTF-16.
std::string asUtf8(const SQLWCHAR* units, int64_t length) {
    std::string out;
    // SQL_NTS is itself negative, so it has to be excepted before other negative lengths are
    // turned away.
    if (!units || (length < 0 && length != SQL_NTS))
        return out;
    auto* w = reinterpret_cast<const NxWideChar*>(units);
    size_t count = length == SQL_NTS ? nxWideLength(w) : static_cast<size_t>(length);
    // A converter of its own, fixed to utf8: the connection's set is what the caller is still
    // trying to find out, so connection->wideText cannot serve yet.
    NxWideText utf8;
    utf8.setCharacterSet("utf8", 4);
    // Clearing drops whatever part was converted before the fault, so that keywords are not looked
    // for in half a text.
    if (utf8.fromWide(w, count, &out) != NxWideResult::OK)
        out.clear();
    return out;
}

// Names the set the coming logon will use, unless the connection is
// already logged on (the narrow method then refuses the call).
void chooseLogonSet(BaseConnection* connection, const std::string& charset, const std::string& dataSource) {
    // Text of a live connection is converted by the set its logon settled; a second connect call
    // must not change that.
    if (connection->connectionFlags & BaseConnection::CONNECTED)
        return;
    // The data source is read only when the connection string named no set. With
    // "DSN=sales;CS=utf8" the setting of sales is not looked at.
    std::string name = charset.empty() ? dataSourceCharset(dataSource) : charset;
    if (name.empty())
        name = defaultClientCharset();
    // Conversions for the logon go by this set, so the connect functions call here before they
    // take any NarrowArg.
    connection->wideText.setCharacterSet(name.c_str(), name.size());
}

// Gets both inputs of the choice from one string. CS and Charset are two spellings of one keyword;
// DSN has no second one, hence the nullptr.
void chooseSetFromString(BaseConnection* connection, const SQLWCHAR* text, int64_t length) {
    std::string utf8 = asUtf8(text, length);
    chooseLogonSet(connection, keywordValue(utf8, "CS", "Charset"), keywordValue(utf8, "DSN", nullptr));
}

// Tells whether the value pointer of an attribute is text. The others go to the narrow method
// untouched, so a text attribute absent from this list would have its UTF-16 read as narrow bytes.
bool isStringConnectAttr(SQLINTEGER attribute) {
    return attribute == SQL_ATTR_CURRENT_CATALOG || attribute == SQL_ATTR_TRANSLATE_LIB ||
           attribute == SQL_ATTR_TRACEFILE;
}

// Unchecked cast; callers have already turned a null handle away.
BaseConnection* connectionOf(SQLHDBC handle) {
    return static_cast<BaseConnection*>(handle);
}

// A connect-string answer (SQLDriverConnectW, SQLBrowseConnectW): the
// narrow method runs once, so its buffer holds any answer it can give.
constexpr size_t kConnectAnswerMax = 32767;

} // namespace

extern "C" {

VRN_EXPORT SQLRETURN SQL_API SQLConnectW(SQLHDBC connection, SQLWCHAR* serverName, SQLSMALLINT serverLength,
                                         SQLWCHAR* userName, SQLSMALLINT userLength, SQLWCHAR* authentication,
                                         SQLSMALLINT authenticationLength) {
    if (!connection)
        return SQL_INVALID_HANDLE;
    WideHandle h = WideHandle::connection(connection);
    // There is no connection string here, so the charset is passed empty, and the server name
    // serves as the name of the data source whose setting is looked up.
    chooseLogonSet(connectionOf(connection), {}, asUtf8(serverName, serverLength));
    // Declared outside the loop because their data() pointers are used after it.
    NarrowArg server, user, password;
    // The tuples hold pointers to the three objects, so the loop fills the objects themselves.
    // Server, user and password are converted in that order, and the first failure ends the call
    // before any logon is tried.
    for (auto [arg, units, length] : {std::tuple{&server, serverName, serverLength},
                                      std::tuple{&user, userName, userLength},
                                      std::tuple{&password, authentication, authenticationLength}})
        if (!arg->take(h, units, length, WideUnits::CHARACTERS))
            return h.failArgument(SQL_API_SQLCONNECT, *arg);
    return SQLConnect(connection, server.data(), server.shortLength(), user.data(), user.shortLength(),
                      password.data(), password.shortLength());
}

VRN_EXPORT SQLRETURN SQL_API SQLDriverConnectW(SQLHDBC connection, SQLHWND window, SQLWCHAR* inString,
                                               SQLSMALLINT inLength, SQLWCHAR* outString,
                                               SQLSMALLINT bufferLength, SQLSMALLINT* outLength,
                                               SQLUSMALLINT completion) {
    if (!connection)
        return SQL_INVALID_HANDLE;
    WideHandle h = WideHandle::connection(connection);
    // Must come before text.take(): the same string is read twice, first as UTF-8 to find its
    // character set, then converted into that set for the logon.
    chooseSetFromString(connectionOf(connection), inString, inLength);
    NarrowArg text;
    if (!text.take(h, inString, inLength, WideUnits::CHARACTERS))
        return h.failArgument(SQL_API_SQLDRIVERCONNECT, text);
    // One more than the longest answer, for the NUL: 32768 bytes.
    WideAnswer answer(kConnectAnswerMax + 1);
    SQLSMALLINT narrowLength = 0;
    // A negative length is passed on unchanged for the narrow function to judge. Otherwise the
    // narrow function gets the room of the answer, not the application's, and fitting the text to
    // outString is left to deliverAnswer.
    SQLSMALLINT room = bufferLength < 0 ? bufferLength : answer.shortCapacity();
    // Called directly instead of through readAnswer, which may call again for a longer answer: a
    // second call would be a second logon.
    SQLRETURN rc = SQLDriverConnect(connection, window, text.data(), text.shortLength(), answer.buffer(), room,
                                    &narrowLength, completion);
    // The narrow function writes a SQLSMALLINT, so the length goes through a local before
    // deliverAnswer can find it in the answer.
    answer.narrowLength = narrowLength;
    return deliverAnswer(h, answer, rc, outString, bufferLength, WideUnits::CHARACTERS, outLength);
}

VRN_EXPORT SQLRETURN SQL_API SQLBrowseConnectW(SQLHDBC connection, SQLWCHAR* inString, SQLSMALLINT inLength,
                                               SQLWCHAR* outString, SQLSMALLINT bufferLength,
                                               SQLSMALLINT* outLength) {
    if (!connection)
        return SQL_INVALID_HANDLE;
    WideHandle h = WideHandle::connection(connection);
    // Chosen anew from the string of each call, as long as the connection is not logged on.
    chooseSetFromString(connectionOf(connection), inString, inLength);
    NarrowArg text;
    if (!text.take(h, inString, inLength, WideUnits::CHARACTERS))
        return h.failArgument(SQL_API_SQLBROWSECONNECT, text);
    WideAnswer answer(kConnectAnswerMax + 1);
    SQLSMALLINT narrowLength = 0;
    SQLSMALLINT room = bufferLength < 0 ? bufferLength : answer.shortCapacity();
    // One call is one step of the browsing dialogue, so like SQLDriverConnect it must run exactly
    // once. Its return code, SQL_NEED_DATA included, goes on to deliverAnswer.
    SQLRETURN rc = SQLBrowseConnect(connection, text.data(), text.shortLength(), answer.buffer(), room,
                                    &narrowLength);
    answer.narrowLength = narrowLength;
    return deliverAnswer(h, answer, rc, outString, bufferLength, WideUnits::CHARACTERS, outLength);
}

VRN_EXPORT SQLRETURN SQL_API SQLGetConnectAttrW(SQLHDBC connection, SQLINTEGER attribute, SQLPOINTER value,
                                                SQLINTEGER bufferLength, SQLINTEGER* stringLength) {
    if (!connection)
        return SQL_INVALID_HANDLE;
    // Numeric attributes have no text to widen, and a negative length is left for the narrow
    // method to refuse.
    if (!isStringConnectAttr(attribute) || bufferLength < 0)
        return connectionOf(connection)->SQLGetConnectAttr(attribute, value, bufferLength, stringLength);
    WideHandle h = WideHandle::connection(connection);
    // The length is in bytes and a UTF-16 unit has two, so a buffer of 7 bytes, say, cannot be
    // filled with whole units.
    if (bufferLength % 2)
        return h.failOddLength(SQL_API_SQLGETCONNECTATTR);
    WideAnswer answer(256);
    // Reading an attribute can be repeated, so 256 is only a first size. The lambda asks for
    // answer.capacity() inside the call, not before it, so that a repeated reading sees the grown
    // buffer.
    SQLRETURN rc = readAnswer<SQLINTEGER>(answer, [&](SQLCHAR* buffer, SQLINTEGER* length) {
        return connectionOf(connection)->SQLGetConnectAttr(attribute, buffer, answer.capacity(), length);
    });
    return deliverAnswer(h, answer, rc, value, bufferLength, WideUnits::BYTES, stringLength);
}

VRN_EXPORT SQLRETURN SQL_API SQLSetConnectAttrW(SQLHDBC connection, SQLINTEGER attribute, SQLPOINTER value,
                                                SQLINTEGER stringLength) {
    if (!connection)
        return SQL_INVALID_HANDLE;
    if (!isStringConnectAttr(attribute))
        return connectionOf(connection)->SQLSetConnectAttr(attribute, value, stringLength);
    // Only past the test above may the value be taken for SQLWCHAR; for other attributes it can be
    // a number in a pointer's clothing.
    WideHandle h = WideHandle::connection(connection);
    NarrowArg text;
    if (!text.take(h, static_cast<SQLWCHAR*>(value), stringLength, WideUnits::BYTES))
        return text.result() == NxWideResult::INVALID_WIDE && stringLength % 2
                   ? h.failOddLength(SQL_API_SQLSETCONNECTATTR)
                   : h.failArgument(SQL_API_SQLSETCONNECTATTR, text);
    return connectionOf(connection)->SQLSetConnectAttr(attribute, text.data(), text.length());
}

VRN_EXPORT SQLRETURN SQL_API SQLGetInfoW(SQLHDBC connection, SQLUSMALLINT infoType, SQLPOINTER infoValue,
                                         SQLSMALLINT bufferLength, SQLSMALLINT* stringLength) {
    if (!connection)
        return SQL_INVALID_HANDLE;
    BaseConnection* c = connectionOf(connection);
    // The declared width of the information type decides: anything but a string, such as a number
    // or bit mask, is written by the narrow method straight into the application's buffer.
    if (baseInfoDeclaredWidth(infoType) != INFO_WIDTH_STRING || bufferLength < 0)
        return c->SQLGetInfo(infoType, infoValue, bufferLength, stringLength);
    WideHandle h = WideHandle::connection(connection);
    if (bufferLength % 2)
        return h.failOddLength(SQL_API_SQLGETINFO);
    WideAnswer answer(256);
    // SQLGetInfo has SQLSMALLINT lengths, hence this template argument and shortCapacity() where
    // the attribute functions use SQLINTEGER and capacity().
    SQLRETURN rc = readAnswer<SQLSMALLINT>(answer, [&](SQLCHAR* buffer, SQLSMALLINT* length) {
        return c->SQLGetInfo(infoType, buffer, answer.shortCapacity(), length);
    });
    return deliverAnswer(h, answer, rc, infoValue, bufferLength, WideUnits::BYTES, stringLength);
}

VRN_EXPORT SQLRETURN SQL_API SQLNativeSqlW(SQLHDBC connection, SQLWCHAR* inText, SQLINTEGER inLength,
                                           SQLWCHAR* outText, SQLINTEGER bufferLength, SQLINTEGER* outLength) {
    if (!connection)
        return SQL_INVALID_HANDLE;
    BaseConnection* c = connectionOf(connection);
    WideHandle h = WideHandle::connection(connection);
    NarrowArg text;
    if (!text.take(h, inText, inLength, WideUnits::CHARACTERS))
        return h.failArgument(SQL_API_SQLNATIVESQL, text);
    // The statement is converted by now, so bad text is reported ahead of a bad buffer length. The
    // output pointer is replaced by nullptr, as a narrow method must not write to a wide buffer.
    if (bufferLength < 0)
        return c->SQLNativeSql(text.data(), text.length(), nullptr, bufferLength, outLength);
    // Sized from the converted statement, on the expectation that the answer is about as long: 100
    // bytes give 164, an empty statement gives 64. A longer answer is left to readAnswer.
    WideAnswer answer(static_cast<size_t>(text.length() > 0 ? text.length() : 0) + 64);
    SQLRETURN rc = readAnswer<SQLINTEGER>(answer, [&](SQLCHAR* buffer, SQLINTEGER* length) {
        return c->SQLNativeSql(text.data(), text.length(), buffer, answer.capacity(), length);
    });
    return deliverAnswer(h, answer, rc, outText, bufferLength, WideUnits::CHARACTERS, outLength);
}

} // extern "C"
