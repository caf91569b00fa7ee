/*
 * Turns the value of an ODBC escape clause, which stands at the head of the unread input, into
 * text for the server. The entry point at the end picks a writer by the kind of clause. The date,
 * time, timestamp and hexadecimal writers only add output, and the entry point drops the value
 * once they succeed; the function and call writers use up the value themselves. Functions are
 * looked up in one table whose form decides how they are written, and the same table answers
 * whether a function is expanded at all. The server version matters only for CONVERT.
 */
#include "driver/vrnnativeescape.h"

#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#include "framework/escapescan.h"
#include "support/nxscanner.h"

using escapescan::refuse;

namespace {

// Writing can move the text buffer, so a pointer into the unread value must not be used after this
// call; read text->text again.
NxStatus write(NxReplaceString* text, std::string_view bytes) {
    return text->addBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// Compares plain ASCII, so a negative char is simply no digit, where std::isdigit would need a
// cast first.
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Whether the bytes at the positions a literal copies are digits: a value
// from a parameter reaches here unchecked, and its bytes end up inside a
// quoted literal.
bool digitsAt(const char* value, uint32_t from, uint32_t to) {
    // The range excludes `to`; an empty range passes.
    for (uint32_t i = from; i < to; ++i)
        if (!isDigit(value[i]))
            return false;
    return true;
}

// The hour hh (two digits at value) on the 12-hour clock, and whether it is
// after noon; false for an hour past 23.
bool twelveHour(const char* value, char (&out)[2], bool& afternoon) {
    // Both bytes must be known to be digits already, so callers test digitsAt earlier in the same
    // condition.
    int hour = (value[0] - '0') * 10 + (value[1] - '0');
    if (hour > 23)
        return false;
    afternoon = hour >= 12;
    // 00 becomes 12 AM, 12 stays 12 PM, 13 becomes 01 PM and 23 becomes 11 PM. The two characters
    // in out have no terminating NUL.
    int twelve = hour == 0 ? 12 : hour > 12 ? hour - 12 : hour;
    out[0] = static_cast<char>('0' + twelve / 10);
    out[1] = static_cast<char>('0' + twelve % 10);
    return true;
}

// yyyy-mm-dd → 'yyyymmdd'
NxStatus writeDate(NxReplaceString* text, const char* v, uint32_t n) {
    // The length is tested first, so the positions are read only when they exist. The separators
    // at 4 and 7 are not compared, because they are never copied: 2024/03/09 also gives
    // '20240309'.
    if (n != 10 || !digitsAt(v, 0, 4) || !digitsAt(v, 5, 7) || !digitsAt(v, 8, 10))
        return refuse(6029);
    // The literal is built in a local array because v points into the text that the write may
    // move.
    char out[10] = {'\'', v[0], v[1], v[2], v[3], v[5], v[6], v[8], v[9], '\''};
    return write(text, std::string_view(out, sizeof out));
}

// hh:mm:ss → 'hh:mm:ssAM' on the 12-hour clock
NxStatus writeTime(NxReplaceString* text, const char* v, uint32_t n) {
    char hour[2];
    bool afternoon = false;
    if (n != 8 || !digitsAt(v, 0, 2) || !digitsAt(v, 3, 5) || !digitsAt(v, 6, 8) ||
        !twelveHour(v, hour, afternoon))
        return refuse(6030);
    // 13:05:09 gives '01:05:09PM'. The colons are written afresh rather than copied from the
    // value.
    char out[12] = {'\'', hour[0], hour[1], ':', v[3], v[4], ':', v[6], v[7], afternoon ? 'P' : 'A',
                    'M',  '\''};
    return write(text, std::string_view(out, sizeof out));
}

// yyyy-mm-dd hh:mm[:ss[.fff...]] → 'yyyymmdd hh:mm:ss:mmmAM'; the fraction
// gives milliseconds (three digits at most, not rounded), written only when
// not 0, with a last digit 3 or 6 raised by one so that the server's
// 1/300-second ticks keep the value the application wrote.
NxStatus writeTimestamp(NxReplaceString* text, const char* v, uint32_t n) {
    // Accepted lengths are 16 (to the minute), 19 (to the second), 20 (one more byte, which is
    // ignored) and longer ones with a fraction; 17 and 18 are refused. All fraction digits are
    // checked, including those past the third that are never copied.
    bool shape = n == 16 || n >= 19;
    if (n > 20)
        shape = shape && digitsAt(v, 20, n);
    char hour[2];
    bool afternoon = false;
    // The shape comes first in the condition, so a short value is refused before a position past
    // its end is read.
    if (!shape || !digitsAt(v, 0, 4) || !digitsAt(v, 5, 7) || !digitsAt(v, 8, 10) ||
        !digitsAt(v, 11, 13) || !digitsAt(v, 14, 16) || (n >= 19 && !digitsAt(v, 17, 19)) ||
        !twelveHour(v + 11, hour, afternoon))
        return refuse(6031);
    // 2024-03-09 13:05:07.123 becomes '20240309 01:05:07:124PM': the date loses its dashes, the
    // hour goes to the 12-hour clock and the final 3 is raised to 4.
    std::string out = {'\'', v[0], v[1],    v[2],    v[3], v[5],  v[6], v[8],
                       v[9], ' ',  hour[0], hour[1], ':',  v[14], v[15]};
    if (n >= 19)
        out += {':', v[17], v[18]};
    if (n > 20) {
        // Starting from zeros pads a short fraction on the right: .5 gives 500. A fraction such as
        // .0004 has only zeros in its first three digits, so no milliseconds are written.
        char ms[3] = {'0', '0', '0'};
        for (uint32_t i = 20; i < n && i < 23; ++i)
            ms[i - 20] = v[i];
        if (ms[0] != '0' || ms[1] != '0' || ms[2] != '0') {
            // Only 3 and 6 are raised, to 4 and 7, so there is never a carry into the digit
            // before.
            if (ms[2] == '3' || ms[2] == '6')
                ++ms[2];
            out += {':', ms[0], ms[1], ms[2]};
        }
    }
    out += {afternoon ? 'P' : 'A', 'M', '\''};
    return write(text, out);
}

// A binary (hexadecimal digits) or bit (decimal digits) value as 0x...; an
// empty value is the empty binary 0x.
NxStatus writeHex(NxReplaceString* text, const char* v, uint32_t n, bool bit) {
    // The whole value is checked before anything is written: v is still valid here, and a refusal
    // leaves the output untouched.
    for (uint32_t i = 0; i < n; ++i) {
        char c = v[i];
        bool hex = isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (bit ? !isDigit(c) : !hex)
            return refuse(6005);
    }
    if (write(text, "0x") != NX_OK)
        return NX_ERROR;
    return text->addBytes(text->text, n); // writing may have moved the value
}

// EXEC [? =] name args: the parentheses of the argument list go.
NxStatus writeCall(const BaseConnection& connection, NxReplaceString* text, uint32_t n,
                   bool withReturn) {
    // p(1,2) becomes EXEC p 1,2 and, with a return value, EXEC ? = p 1,2. A name without an
    // argument list is kept as it is.
    if (write(text, withReturn ? "EXEC ? = " : "EXEC ") != NX_OK)
        return NX_ERROR;
    uint32_t open = 0;
    while (open < n && text->text[open] != '(')
        if (escapescan::stepOver(connection, text->text, n, open, open) != NX_OK)
            return NX_ERROR;
    text->keepBytes(open);
    if (open == n)
        return NX_OK;
    // Counts the bytes after the "(", the closing ")" included. For p(1,2), n is 6 and open is 1,
    // so rest is 4 and the ")" is at index 4 of what is still unread. It must be the last byte of
    // the value. For p() rest is 1 and no argument bytes are kept.
    uint32_t rest = n - open - 1;
    if (rest == 0 || text->text[n - open - 1] != ')')
        return refuse(6005);
    text->skipBytes(1);
    if (write(text, " ") != NX_OK)
        return NX_ERROR;
    text->keepBytes(rest - 1);
    text->skipBytes(1);
    return NX_OK;
}

// Each server text ends in a comma because it is put directly in front of the argument.
struct ConvertType {
    const char* odbcName;
    const char* serverText;
};

// Character and binary targets get the type's full length: without one the
// server would cut a value at 30 bytes without a word.
constexpr ConvertType kConvertTypes[] = {
    {"SQL_CHAR", "char(255),"},
    {"SQL_VARCHAR", "varchar(255),"},
    {"SQL_LONGVARCHAR", "text,"},
    {"SQL_NUMERIC", "numeric(38,4),"},
    {"SQL_DECIMAL", "decimal(38,4),"},
    {"SQL_INTEGER", "int,"},
    {"SQL_SMALLINT", "smallint,"},
    {"SQL_TINYINT", "tinyint,"},
    {"SQL_BIT", "bit,"},
    {"SQL_FLOAT", "float,"},
    {"SQL_DOUBLE", "float,"},
    {"SQL_REAL", "real,"},
    {"SQL_TYPE_TIMESTAMP", "datetime,"},
    {"SQL_TIMESTAMP", "datetime,"},
    {"SQL_BINARY", "binary(255),"},
    {"SQL_VARBINARY", "varbinary(255),"},
    {"SQL_LONGVARBINARY", "image,"},
};

// CONVERT(type, x): the argument is written, the type read behind it, then
// the argument pushed back so that the type text can go in front of it.
NxStatus writeConvert(BaseConnection& connection, uint32_t serverVersion, NxReplaceString* text,
                      uint32_t n) {
    // With the value (x, SQL_INTEGER) the output first reads CONVERT(x), while the unread rest, of
    // the updated length n, still holds the type name.
    if (write(text, "CONVERT") != NX_OK)
        return NX_ERROR;
    // Remembers where the argument's "(" will land in the output, so that the type can be inserted
    // right behind it later.
    uint32_t open = text->written;
    if (connection.copyEscapeArgument(text, &n, 1, ArgOpenParen | ArgCloseParen) != NX_OK)
        return NX_ERROR;
    NxScanner scanner(text->text, n);
    escapescan::setQuotes(connection, scanner);
    NxToken token;
    scanner.getToken(token); // (
    scanner.getToken(token); // ,
    scanner.getToken(token);
    const char* serverText = nullptr;
    for (const ConvertType& t : kConvertTypes)
        if (token.type == TOKEN_IDENTIFIER && escapescan::tokenIs(token, t.odbcName))
            serverText = t.serverText;
    // Covers an unknown name, a token that is no identifier, and a missing type. At the end of the
    // input the message gets an empty string instead of the token's text.
    if (!serverText) {
        addOdbcError(SQLSTATE_42000, 6045) << NxSubString(
            token.type == TOKEN_END ? "" : token.text, token.type == TOKEN_END ? 0 : token.length);
        return NX_ERROR;
    }
    if (serverVersion < VRN_FIRST_DECIMAL_SERVER && std::strcmp(serverText, "decimal(38,4),") == 0)
        serverText = "money,";
    // Nothing but the ")" may follow the type name, so a target such as SQL_CHAR(10) is refused.
    NxToken close, end;
    scanner.getToken(close);
    scanner.getToken(end);
    if (close.type != tokenOperator(')') || end.type != TOKEN_END)
        return refuse(6041);
    // In the example this is 2, for x). Pushing back to open + 1 leaves CONVERT( as output and
    // makes x) unread again; int, is written, x) is kept, and the remaining n bytes with the ODBC
    // type are dropped. The result is CONVERT(int,x).
    uint32_t argument = text->written - open - 1; // the argument and ")"
    text->pushBack(open + 1);
    if (write(text, serverText) != NX_OK)
        return NX_ERROR;
    text->keepBytes(argument);
    text->skipBytes(n);
    return NX_OK;
}

// Same and Rename are written alike, as a name followed by the untouched argument list. DatePart
// replaces the "(" with a longer head, Composed is built in writeComposed, and Refused has no
// server form.
enum class Form { Same, Rename, DatePart, Composed, Refused };

struct NativeFunction {
    EscapeFunctionType function;
    Form form;
    // Must be set for Same, Rename and DatePart, since write makes a string_view of it; null for
    // Composed and Refused.
    const char* text; // the server's name, or the DATEPART / DATENAME head
};

// A function that is not listed counts as refused. An entry marked Composed also needs a case in
// writeComposed, otherwise vrnIsEscapeFunctionExpanded reports it as available while its expansion
// fails.
constexpr NativeFunction kNativeFunctions[] = {
    {EscapeFnAscii, Form::Same, "ASCII"},
    {EscapeFnChar, Form::Same, "CHAR"},
    {EscapeFnConcat, Form::Composed, nullptr},
    {EscapeFnDifference, Form::Same, "DIFFERENCE"},
    {EscapeFnInsert, Form::Refused, nullptr},
    {EscapeFnLcase, Form::Rename, "LOWER"},
    {EscapeFnLeft, Form::Composed, nullptr},
    {EscapeFnLtrim, Form::Same, "LTRIM"},
    // Characters without the trailing blanks, as ODBC defines LENGTH.
    {EscapeFnLength, Form::Rename, "LEN"},
    {EscapeFnLocate, Form::Refused, nullptr},
    {EscapeFnRepeat, Form::Rename, "REPLICATE"},
    {EscapeFnReplace, Form::Refused, nullptr},
    {EscapeFnRight, Form::Same, "RIGHT"},
    {EscapeFnRtrim, Form::Same, "RTRIM"},
    {EscapeFnSoundex, Form::Same, "SOUNDEX"},
    {EscapeFnSpace, Form::Same, "SPACE"},
    {EscapeFnSubstring, Form::Same, "SUBSTRING"},
    {EscapeFnUcase, Form::Rename, "UPPER"},
    {EscapeFnAbs, Form::Same, "ABS"},
    {EscapeFnAcos, Form::Same, "ACOS"},
    {EscapeFnAsin, Form::Same, "ASIN"},
    {EscapeFnAtan, Form::Same, "ATAN"},
    {EscapeFnAtan2, Form::Composed, nullptr},
    {EscapeFnCeiling, Form::Same, "CEILING"},
    {EscapeFnCos, Form::Same, "COS"},
    {EscapeFnCot, Form::Same, "COT"},
    {EscapeFnDegrees, Form::Same, "DEGREES"},
    {EscapeFnExp, Form::Same, "EXP"},
    {EscapeFnFloor, Form::Same, "FLOOR"},
    {EscapeFnLog, Form::Same, "LOG"},
    {EscapeFnLog10, Form::Same, "LOG10"},
    {EscapeFnMod, Form::Composed, nullptr},
    {EscapeFnPi, Form::Same, "PI"},
    {EscapeFnPower, Form::Same, "POWER"},
    {EscapeFnRadians, Form::Same, "RADIANS"},
    {EscapeFnRand, Form::Same, "RAND"},
    {EscapeFnRound, Form::Same, "ROUND"},
    {EscapeFnSign, Form::Same, "SIGN"},
    {EscapeFnSin, Form::Same, "SIN"},
    {EscapeFnSqrt, Form::Same, "SQRT"},
    {EscapeFnTan, Form::Same, "TAN"},
    {EscapeFnTruncate, Form::Refused, nullptr},
    {EscapeFnCurdate, Form::Refused, nullptr},
    {EscapeFnCurtime, Form::Refused, nullptr},
    {EscapeFnDayname, Form::DatePart, "DATENAME(weekday,"},
    {EscapeFnDayofmonth, Form::DatePart, "DATEPART(day,"},
    {EscapeFnDayofweek, Form::DatePart, "DATEPART(weekday,"},
    {EscapeFnDayofyear, Form::DatePart, "DATEPART(dy,"},
    {EscapeFnHour, Form::DatePart, "DATEPART(hour,"},
    {EscapeFnMinute, Form::DatePart, "DATEPART(minute,"},
    {EscapeFnMonth, Form::DatePart, "DATEPART(month,"},
    {EscapeFnMonthname, Form::DatePart, "DATENAME(month,"},
    {EscapeFnNow, Form::Rename, "GETDATE"},
    {EscapeFnQuarter, Form::DatePart, "DATEPART(quarter,"},
    {EscapeFnSecond, Form::DatePart, "DATEPART(second,"},
    {EscapeFnTimestampadd, Form::Refused, nullptr},
    {EscapeFnTimestampdiff, Form::Refused, nullptr},
    {EscapeFnWeek, Form::DatePart, "DATEPART(week,"},
    {EscapeFnYear, Form::DatePart, "DATEPART(year,"},
    {EscapeFnExtract, Form::Refused, nullptr},
    // The database user, as SQL_USER_NAME answers; SUSER_NAME would be the login.
    {EscapeFnUser, Form::Rename, "USER_NAME"},
    {EscapeFnDatabase, Form::Rename, "DB_NAME"},
    {EscapeFnIfnull, Form::Rename, "ISNULL"},
    {EscapeFnConvert, Form::Composed, nullptr},
    {EscapeFnSecondsSinceMidnight, Form::Composed, nullptr},
    {EscapeFnJulianDay, Form::Composed, nullptr},
};

const NativeFunction* nativeFunction(EscapeFunctionType function) {
    for (const NativeFunction& f : kNativeFunctions)
        if (f.function == function)
            return &f;
    return nullptr;
}

// One step of a composed form: a text, or an argument with its flags.
struct Piece {
    const char* text; // null: argument `argument` with `flags`
    // Counted from 1; 0 and unused when text is set.
    uint16_t argument;
    uint16_t flags;
};

// Each argument step gets the address of this local n, so a later step works with the length the
// earlier ones left. The last argument step of a list carries ArgLast, because the entry point
// does not drop the value of a function afterwards.
NxStatus writePieces(BaseConnection& connection, NxReplaceString* text, uint32_t n,
                     std::initializer_list<Piece> pieces) {
    for (const Piece& p : pieces) {
        NxStatus status = p.text ? write(text, p.text)
                                 : connection.copyEscapeArgument(text, &n, p.argument, p.flags);
        if (status != NX_OK)
            return NX_ERROR;
    }
    return NX_OK;
}

NxStatus writeComposed(BaseConnection& connection, uint32_t serverVersion, NxReplaceString* text,
                       uint32_t n, EscapeFunctionType function) {
    // The parenthesis opened with the first argument is closed with the second, so the operator
    // expression stays one unit within the surrounding SQL.
    constexpr uint16_t kFirst = ArgOpenParen | ArgWrap;
    constexpr uint16_t kSecond = ArgWrap | ArgCloseParen | ArgLast;
    switch (function) {
    case EscapeFnConcat:
        return writePieces(connection, text, n,
                           {{nullptr, 1, kFirst}, {"+", 0, 0}, {nullptr, 2, kSecond}});
    case EscapeFnMod:
        return writePieces(connection, text, n,
                           {{nullptr, 1, kFirst}, {"%", 0, 0}, {nullptr, 2, kSecond}});
    // LEFT(name,3) becomes SUBSTRING(name,1,3).
    case EscapeFnLeft:
        return writePieces(connection, text, n,
                           {{"SUBSTRING", 0, 0},
                            {nullptr, 1, ArgOpenParen},
                            {",1", 0, 0},
                            {nullptr, 2, ArgComma | ArgCloseParen | ArgLast}});
    // The second argument is written first, so ArgKeep leaves it in the input while the first is
    // copied. The closing ArgNone step writes nothing and only finishes off the value.
    case EscapeFnAtan2:
        // ODBC's ATAN2(x, y) is the angle of the point (x, y); the server's
        // ATN2 takes y first.
        return writePieces(connection, text, n,
                           {{"ATN2", 0, 0},
                            {nullptr, 2, ArgOpenParen | ArgKeep},
                            {nullptr, 1, ArgComma | ArgCloseParen},
                            {nullptr, 2, ArgNone | ArgLast}});
    // The argument is copied three times and kept until the last. For 13:05:07 the result is
    // (13*60+5)*60+7 = 47107.
    case EscapeFnSecondsSinceMidnight:
        return writePieces(connection, text, n,
                           {{"((DATEPART(HOUR,", 0, 0},
                            {nullptr, 1, ArgKeep},
                            {")*60+DATEPART(MINUTE,", 0, 0},
                            {nullptr, 1, ArgKeep},
                            {"))*60+DATEPART(SECOND,", 0, 0},
                            {nullptr, 1, ArgLast},
                            {"))", 0, 0}});
    // The constant is the Julian day number of 1753-01-01. For 2000-01-01 the difference is 90214
    // days, which gives 2451545.
    case EscapeFnJulianDay:
        return writePieces(
            connection, text, n,
            {{"(DATEDIFF(DAY,'1753-1-1',", 0, 0}, {nullptr, 1, ArgLast}, {")+2361331)", 0, 0}});
    case EscapeFnConvert:
        return writeConvert(connection, serverVersion, text, n);
    default:
        return refuse(6022);
    }
}

NxStatus writeFunction(BaseConnection& connection, uint32_t serverVersion, NxReplaceString* text,
                       uint32_t n, EscapeFunctionType function) {
    const NativeFunction* f = nativeFunction(function);
    // Refused before the first write, so the output is unchanged.
    if (!f || f->form == Form::Refused)
        return refuse(6022);
    switch (f->form) {
    case Form::Same:
    case Form::Rename:
        if (write(text, f->text) != NX_OK)
            return NX_ERROR;
        // Keeps the argument list with its parentheses, so NOW() becomes GETDATE().
        text->keepBytes(n);
        return NX_OK;
    case Form::DatePart:
        // The head already contains a "(", so the value's own one is skipped: HOUR(d) becomes
        // DATEPART(hour,d). The length is tested before the first byte is read.
        if (n == 0 || text->text[0] != '(')
            return refuse(6041);
        text->skipBytes(1);
        if (write(text, f->text) != NX_OK)
            return NX_ERROR;
        text->keepBytes(n - 1);
        return NX_OK;
    default:
        return writeComposed(connection, serverVersion, text, n, function);
    }
}

} // namespace

NxStatus vrnExpandNativeEscape(BaseConnection& connection, uint32_t serverVersion,
                               NxReplaceString* text, uint32_t valueLength, EscapeType kind,
                               EscapeFunctionType function) {
    if (valueLength > text->length) { // a caller's fault: never read past the text
        addOdbcError(SQLSTATE_HY000);
        return NX_ERROR;
    }
    const char* value = text->text;
    NxStatus status;
    switch (kind) {
    case EscapeDate:
        status = writeDate(text, value, valueLength);
        break;
    case EscapeTime:
        status = writeTime(text, value, valueLength);
        break;
    case EscapeTimestamp:
        status = writeTimestamp(text, value, valueLength);
        break;
    case EscapeBinary:
    case EscapeBit:
        status = writeHex(text, value, valueLength, kind == EscapeBit);
        break;
    case EscapeFunction:
        // Returns directly, as do the call and outer join cases: the skip at the end would
        // otherwise remove text behind the clause.
        return writeFunction(connection, serverVersion, text, valueLength, function);
    case EscapeCall:
    case EscapeCallWithReturn:
        return writeCall(connection, text, valueLength, kind == EscapeCallWithReturn);
    case EscapeOuterJoin:
        return connection.processOuterJoinEscape(text, valueLength, OuterJoinStarEqual);
    default:
        return refuse(6022);
    }
    // The literal writers leave the value unread, so it is dropped here, and only on success.
    if (status == NX_OK)
        text->skipBytes(valueLength);
    return status;
}

// Answers for the function, not for its arguments: CONVERT counts as expanded although
// writeConvert refuses target types that its table does not list.
bool vrnIsEscapeFunctionExpanded(EscapeFunctionType function) {
    const NativeFunction* f = nativeFunction(function);
    return f && f->form != Form::Refused;
}
