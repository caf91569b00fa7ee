// Finding escape clauses and expanding them: the function names,
// BaseConnection::findEscape and BaseConnection::expandEscapes, and the
// framework's expandNativeEscape, which refuses every clause.
#include "framework/baseescape.h"

#include <cstring>

#include "framework/baseconnection.h"
#include "framework/basestring.h"
#include "framework/escapescan.h"
#include "platform/win/codepage.h"
#include "support/ram.h"
#include "support/str.h"

using namespace escapescan;

namespace {

struct FunctionName {
    const char* name;
    EscapeFunctionType function;
};

// Both lookups walk this table, so row order is free and does not follow the enum: LTRIM has the
// value 8 but stands at index 9. The table must not be indexed by value. EscapeFnNone has no row,
// which is why its name comes out as "".
constexpr FunctionName kFunctions[] = {
    {"ASCII", EscapeFnAscii},
    {"CHAR", EscapeFnChar},
    {"CONCAT", EscapeFnConcat},
    {"DIFFERENCE", EscapeFnDifference},
    {"INSERT", EscapeFnInsert},
    {"LCASE", EscapeFnLcase},
    {"LEFT", EscapeFnLeft},
    {"LENGTH", EscapeFnLength},
    {"LOCATE", EscapeFnLocate},
    {"LTRIM", EscapeFnLtrim},
    {"REPEAT", EscapeFnRepeat},
    {"REPLACE", EscapeFnReplace},
    {"RIGHT", EscapeFnRight},
    {"RTRIM", EscapeFnRtrim},
    {"SOUNDEX", EscapeFnSoundex},
    {"SPACE", EscapeFnSpace},
    {"SUBSTRING", EscapeFnSubstring},
    {"UCASE", EscapeFnUcase},
    {"ABS", EscapeFnAbs},
    {"ACOS", EscapeFnAcos},
    {"ASIN", EscapeFnAsin},
    {"ATAN", EscapeFnAtan},
    {"ATAN2", EscapeFnAtan2},
    {"CEILING", EscapeFnCeiling},
    {"COS", EscapeFnCos},
    {"COT", EscapeFnCot},
    {"DEGREES", EscapeFnDegrees},
    {"EXP", EscapeFnExp},
    {"FLOOR", EscapeFnFloor},
    {"LOG", EscapeFnLog},
    {"LOG10", EscapeFnLog10},
    {"MOD", EscapeFnMod},
    {"PI", EscapeFnPi},
    {"POWER", EscapeFnPower},
    {"RADIANS", EscapeFnRadians},
    {"RAND", EscapeFnRand},
    {"ROUND", EscapeFnRound},
    {"SIGN", EscapeFnSign},
    {"SIN", EscapeFnSin},
    {"SQRT", EscapeFnSqrt},
    {"TAN", EscapeFnTan},
    {"TRUNCATE", EscapeFnTruncate},
    {"CURDATE", EscapeFnCurdate},
    {"CURTIME", EscapeFnCurtime},
    {"DAYNAME", EscapeFnDayname},
    {"DAYOFMONTH", EscapeFnDayofmonth},
    {"DAYOFWEEK", EscapeFnDayofweek},
    {"DAYOFYEAR", EscapeFnDayofyear},
    {"HOUR", EscapeFnHour},
    {"MINUTE", EscapeFnMinute},
    {"MONTH", EscapeFnMonth},
    {"MONTHNAME", EscapeFnMonthname},
    {"NOW", EscapeFnNow},
    {"QUARTER", EscapeFnQuarter},
    {"SECOND", EscapeFnSecond},
    {"EXTRACT", EscapeFnExtract},
    {"TIMESTAMPADD", EscapeFnTimestampadd},
    {"TIMESTAMPDIFF", EscapeFnTimestampdiff},
    {"WEEK", EscapeFnWeek},
    {"YEAR", EscapeFnYear},
    {"USER", EscapeFnUser},
    {"DATABASE", EscapeFnDatabase},
    {"IFNULL", EscapeFnIfnull},
    {"CONVERT", EscapeFnConvert},
    {"SECONDS_SINCE_MIDNIGHT", EscapeFnSecondsSinceMidnight},
    {"JULIAN_DAY", EscapeFnJulianDay},
};

// The forms of the escapes opened inside the one whose closer is sought,
// one bit each (1: the vendor form), innermost last. Nesting is only as
// deep as the text is long, so the stack grows on the allocator beyond
// what it holds inline.
class FormStack {
  public:
    FormStack() = default;
    // No copies, because words_ may point at this object's own inline_ or at a block the
    // destructor frees.
    FormStack(const FormStack&) = delete;
    FormStack& operator=(const FormStack&) = delete;
    ~FormStack() {
        if (words_ != inline_)
            ramFree(words_);
    }
    bool empty() const { return depth_ == 0; }
    // Needs a non-empty stack: with depth_ at 0 the index would wrap around. Level 70, counted
    // from 0, is bit 6 of word 1.
    EscapeForm top() const {
        uint64_t i = depth_ - 1;
        return (words_[i / 64] >> (i % 64)) & 1 ? EscapeFormVendor : EscapeFormBrace;
    }
    void pop() { --depth_; }
    NxStatus push(EscapeForm form) {
        // The four inline words hold 256 levels; the next push grows the stack first. If that
        // fails, the stack is unchanged.
        if (depth_ == uint64_t{capacity_} * 64 && grow() != NX_OK)
            return NX_ERROR;
        uint64_t i = depth_++;
        uint64_t bit = uint64_t{1} << (i % 64);
        // The bit is cleared as well as set, since pop leaves old bits behind and grow does not
        // clear the words it adds.
        words_[i / 64] = form == EscapeFormVendor ? words_[i / 64] | bit : words_[i / 64] & ~bit;
        return NX_OK;
    }

  private:
    // Doubles the room, from 4 words to 8 at the first call. The old block is released after its
    // words are copied, and a failed allocation leaves the stack as it was.
    NxStatus grow() {
        size_t words = size_t{capacity_} * 2;
        auto* bigger = static_cast<uint64_t*>(ramAlloc(words * sizeof(uint64_t)));
        if (!bigger)
            return NX_ERROR;
        std::memcpy(bigger, words_, size_t{capacity_} * sizeof(uint64_t));
        if (words_ != inline_)
            ramFree(words_);
        words_ = bigger;
        capacity_ = static_cast<uint32_t>(words);
        return NX_OK;
    }
    uint64_t inline_[4] = {};
    uint64_t* words_ = inline_;
    uint32_t capacity_ = 4; // words
    uint64_t depth_ = 0;
};

// Bytes at the separator positions are not looked at, so with kDate both 2024-01-31 and 2024/01/31
// pass. This tests the shape of a literal, not the ranges of its numbers.
bool isDigits(const char* value, uint32_t length, const uint32_t* separators, uint32_t count) {
    for (uint32_t i = 0; i < length; ++i) {
        bool separator = false;
        for (uint32_t k = 0; k < count; ++k)
            separator = separator || separators[k] == i;
        if (!separator && (value[i] < '0' || value[i] > '9'))
            return false;
    }
    return true;
}

// The literal checks of dates, times and timestamps; records the message.
NxStatus checkLiteral(EscapeType kind, const char* value, uint32_t n) {
    static constexpr uint32_t kDate[] = {4, 7};
    static constexpr uint32_t kTime[] = {2, 5};
    static constexpr uint32_t kTimestamp[] = {4, 7, 10, 13, 16, 19};
    // Kinds without a branch below pass unchecked.
    bool ok = true;
    uint16_t message = 0;
    if (kind == EscapeDate) {
        ok = n == 10 && isDigits(value, n, kDate, 2);
        message = 6029;
    } else if (kind == EscapeTime) {
        ok = n == 8 && isDigits(value, n, kTime, 2);
        message = 6030;
    } else if (kind == EscapeTimestamp) {
        // 19 bytes is a timestamp without a fraction; 21 to 29 have a separator at position 19 and
        // one to nine digits behind it. A length of 20 would leave no digit there and is refused.
        ok = (n == 19 || (n >= 21 && n <= 29)) && isDigits(value, n, kTimestamp, 6);
        message = 6031;
    }
    return ok ? NX_OK : refuse(message);
}

// The interval kind of an INTERVAL clause, by the qualifier words its
// content holds; false when it holds none.
bool intervalKind(const char* content, uint32_t length, EscapeType& kind) {
    // The whole content is searched, so the order of the tests decides. A qualifier of two fields
    // must be tested before the single words it contains: DAY TO MINUTE also holds DAY and MIN,
    // and has to reach the TO MIN test before the one for DAY alone.
    auto has = [&](const char* word) { return strFindCi(content, length, word) != nullptr; };
    if (has("TO MONTH"))
        kind = EscapeIntervalYearToMonth;
    else if (has("YEAR"))
        kind = EscapeIntervalYear;
    else if (has("MONTH"))
        kind = EscapeIntervalMonth;
    else if (has("TO HOUR"))
        kind = EscapeIntervalDayToHour;
    else if (has("TO MIN") && has("DAY"))
        kind = EscapeIntervalDayToMinute;
    else if (has("TO MIN") && has("HOUR"))
        kind = EscapeIntervalHourToMinute;
    else if (has("TO SEC") && has("DAY"))
        kind = EscapeIntervalDayToSecond;
    else if (has("TO SEC") && has("HOUR"))
        kind = EscapeIntervalHourToSecond;
    else if (has("TO SEC") && has("MIN"))
        kind = EscapeIntervalMinuteToSecond;
    else if (has("DAY"))
        kind = EscapeIntervalDay;
    else if (has("HOUR"))
        kind = EscapeIntervalHour;
    else if (has("MIN"))
        kind = EscapeIntervalMinute;
    else if (has("SEC"))
        kind = EscapeIntervalSecond;
    else
        return false;
    return true;
}

// What expandEscapes passes on to each clause.
struct ExpandRequest {
    unsigned keepReturnMarker;
    unsigned* returnValueParam;
    unsigned* procedureCall;
};

// Expands the clause whose opener (of `form`) stands at `opener` of the
// unread input. Leaves the unread input behind the clause, or behind its
// "{" when a brace clause is not an escape.
NxStatus expandClause(BaseConnection& connection, NxReplaceString& rewrite, uint32_t opener,
                      EscapeForm form, const ExpandRequest& request) {
    uint32_t valueArea = opener + openerLength(form);
    uint32_t closer = valueArea;
    EscapeForm closerForm = form;
    // Given a form, findEscape looks for the matching closer and steps over nested clauses. No
    // marker count is passed: markers inside the clause are counted by a later search, if the
    // expansion is pushed back.
    if (connection.findEscape(rewrite.text, rewrite.length, nullptr, closer, closerForm) != NX_OK)
        return NX_ERROR;
    if (closerForm == EscapeFormNone)
        return refuse(6021);
    const char* content = rewrite.text + valueArea;
    uint32_t contentLength = strRightTrim(content, closer - valueArea);
    NxScanner scanner(content, contentLength);
    setQuotes(connection, scanner);
    NxToken token;
    if (form == EscapeFormVendor) {
        static const char* const kVendorClause[] = {"VENDOR",  "(", "MICROSOFT", ")", ",",
                                                    "PRODUCT", "(", "ODBC",      ")"};
        // Besides checking the names, the loop moves the scanner past them, so the keyword is read
        // the same way for both forms.
        for (const char* expected : kVendorClause) {
            scanner.getToken(token);
            if (!tokenIs(token, expected))
                return refuse(6028);
        }
    }
    scanner.getToken(token);
    EscapeType kind = EscapeFunction;
    EscapeFunctionType function = EscapeFnNone;
    bool call = false;
    if (tokenIs(token, "D"))
        kind = EscapeDate;
    else if (tokenIs(token, "T"))
        kind = EscapeTime;
    else if (tokenIs(token, "TS"))
        kind = EscapeTimestamp;
    else if (tokenIs(token, "FN")) {
        scanner.getToken(token);
        if (token.type == TOKEN_END)
            return refuse(6049);
        function = escapeFunctionByName(token.text, token.length);
        if (function == EscapeFnNone) {
            addOdbcError(SQLSTATE_42000, 6027) << NxSubString(token.text, token.length);
            return NX_ERROR;
        }
    } else if (tokenIs(token, "INTERVAL")) {
        if (!intervalKind(content, contentLength, kind))
            return refuse(6005);
    } else if (tokenIs(token, "OJ"))
        kind = EscapeOuterJoin;
    else if (tokenIs(token, "ESCAPE"))
        kind = EscapeLikeEscape;
    else if (tokenIs(token, "B"))
        kind = EscapeBinary;
    else if (tokenIs(token, "L"))
        kind = EscapeBit;
    else if (tokenIs(token, "CALL")) {
        kind = EscapeCall;
        call = true;
    } else if (token.type == tokenOperator('?')) {
        scanner.getToken(token);
        if (token.type != tokenOperator('='))
            return refuse(6005);
        scanner.getToken(token);
        if (!tokenIs(token, "CALL"))
            return refuse(6005);
        call = true;
        // The value starts behind CALL in both cases, so the text handed on lacks the leading
        // marker. The kind tells expandNativeEscape whether to account for it; when it is dropped,
        // the caller learns so through returnValueParam.
        if ((connection.connectionFlags & BaseConnection::SERVER_RETURN_VALUE_CALLS) ||
            request.keepReturnMarker) {
            kind = EscapeCallWithReturn;
        } else {
            kind = EscapeCall;
            if (request.returnValueParam)
                *request.returnValueParam = 1;
        }
    } else if (form == EscapeFormVendor) {
        return refuse(6005);
    } else {
        // A brace that opens no escape stays as written; what it holds is
        // searched on.
        rewrite.keepBytes(opener + 1);
        return NX_OK;
    }
    // expandEscapes zeroes this once before the first clause, so one call clause anywhere in the
    // text leaves it at 1.
    if (call && request.procedureCall)
        *request.procedureCall = 1;

    // token is by now the last one read: the keyword, the function name or CALL. A clause that
    // ends there has no value, so {fn NOW} is refused while {fn NOW()} goes on with the value ().
    uint32_t valueStart = skipBlanks(content, closer - valueArea, token.position + token.length);
    if (valueStart >= contentLength)
        return refuse(6005);
    uint32_t n = contentLength - valueStart;
    bool optionalQuotes =
        kind == EscapeDate || kind == EscapeTime || kind == EscapeTimestamp || kind == EscapeBinary;
    // n > 1 keeps a lone quote from counting as both ends. In {d '2024-01-31'} n goes from 12 to
    // 10, the length checkLiteral wants for a date. The closing quote stays unread and is skipped
    // with the closer.
    if (optionalQuotes && n > 1 && content[valueStart] == '\'' &&
        content[valueStart + n - 1] == '\'') {
        ++valueStart;
        n -= 2;
    }
    if (checkLiteral(kind, content + valueStart, n) != NX_OK)
        return NX_ERROR;

    uint32_t consumed = valueArea + valueStart;
    // The bytes from the closer to the end of the text stay as they are
    // through the expansion of all but an outer join, so their count finds
    // the closer again.
    rewrite.keepBytes(opener);
    rewrite.skipBytes(consumed - opener);
    // In a text that is just {d '2024-01-31'}, closer is 15 and consumed is 4. That leaves 12
    // bytes unread, and tail is 12 - 11 = 1, the closer itself.
    uint32_t tail = rewrite.length - (closer - consumed);
    // The blank keeps the expansion apart from a word directly before the opener. mark is taken
    // after it, so the blank stays in the output when the expansion is pushed back.
    if (rewrite.addBytes(" ", 1) != NX_OK)
        return NX_ERROR;
    uint32_t mark = rewrite.written;
    if (connection.expandNativeEscape(&rewrite, n, kind, function) != NX_OK)
        return NX_ERROR;
    if (kind == EscapeOuterJoin) {
        // The rewrite leaves the blanks and the closer at the head.
        uint32_t at = skipBlanks(rewrite.text, rewrite.length, 0);
        if (!closerAt(rewrite.text, rewrite.length, at, form)) {
            addOdbcError(SQLSTATE_HY000);
            return NX_ERROR;
        }
        rewrite.skipBytes(at + closerLength(form));
    } else {
        if (rewrite.length < tail) { // the expansion read past its value
            addOdbcError(SQLSTATE_HY000);
            return NX_ERROR;
        }
        // In the date example, an expansion that has read its 10 bytes leaves 2, and 2 - 1 + 1 = 2
        // drops the quote and the closer. Any part of the value left unread is dropped the same
        // way.
        rewrite.skipBytes(rewrite.length - tail + closerLength(form));
    }
    // The output of these five kinds is final. Other expansions return to the unread input, so
    // that the next search finds clauses nested in them and counts their markers.
    bool literal = kind == EscapeTime || kind == EscapeDate || kind == EscapeTimestamp ||
                   kind == EscapeBinary || kind == EscapeBit;
    if (!literal)
        rewrite.pushBack(mark);
    return NX_OK;
}

} // namespace

// name is taken with its length and need not end in a zero byte. expandClause turns EscapeFnNone
// into an error that quotes the name.
EscapeFunctionType escapeFunctionByName(const char* name, uint32_t length) {
    for (const FunctionName& f : kFunctions)
        if (strEqualCi(name, length, f.name, static_cast<uint32_t>(std::strlen(f.name))))
            return f.function;
    return EscapeFnNone;
}

const char* escapeFunctionName(EscapeFunctionType function) {
    for (const FunctionName& f : kFunctions)
        if (f.function == function)
            return f.name;
    return "";
}

// kind chooses the search. With EscapeFormNone the first opener ends it; with a form, position
// must lie behind that opener and the matching closer ends it. A miss is NX_OK with kind reset and
// position unchanged, so callers must test kind too. The scan starts outside quotes, so position
// must not lie inside a quoted stretch.
NxStatus BaseConnection::findEscape(const char* rest, uint32_t length, uint16_t* markerCount,
                                    uint32_t& position, EscapeForm& kind) const {
    FormStack nested;
    const char* end = rest + length;
    unsigned char quote = 0;
    uint32_t p = position;
    while (p < length) {
        // Multi-byte characters are stepped over whole, since in some code pages a trailing byte
        // can have the value of a brace.
        uint32_t size = static_cast<uint32_t>(vrnplat::charSize(rest + p, end));
        unsigned char c = static_cast<unsigned char>(rest[p]);
        if (size != 1) {
            p += size;
            continue;
        }
        // Inside quotes, braces and markers are plain text. A doubled quote needs no case of its
        // own: in 'it''s' the second quote ends the stretch and the third starts a new one. A
        // quote left open hides the rest of the text.
        if (quote) {
            if (c == quote)
                quote = 0;
            ++p;
            continue;
        }
        if (isQuote(*this, c)) {
            quote = c;
            ++p;
            continue;
        }
        if (c == '?') {
            if (markerCount && nested.empty())
                ++*markerCount;
            ++p;
            continue;
        }
        EscapeForm opener = openerAt(rest, length, p);
        if (opener != EscapeFormNone) {
            if (kind == EscapeFormNone) {
                kind = opener;
                position = p;
                return NX_OK;
            }
            if (nested.push(opener) != NX_OK)
                return NX_ERROR;
            p += openerLength(opener);
            continue;
        }
        // A closer must fit the innermost open form; one of the other form is plain text. For {fn
        // A({fn B(x)})} searched from 1, the brace at 6 is pushed, the one at 14 pops it and the
        // one at 16 is the result.
        EscapeForm innermost = nested.empty() ? kind : nested.top();
        if (innermost != EscapeFormNone && closerAt(rest, length, p, innermost)) {
            if (nested.empty()) {
                position = p;
                return NX_OK;
            }
            nested.pop();
            p += closerLength(innermost);
            continue;
        }
        ++p;
    }
    kind = EscapeFormNone;
    return NX_OK;
}

// Alternates findEscape and expandClause until no opener is left. markerCount is added to, not
// zeroed, so the caller sets its start. No marker counts twice, because a search covers unread
// input and expandClause moves what stands before the opener to the output.
NxStatus BaseConnection::expandEscapes(BaseInString* text, unsigned keepReturnMarker,
                                       uint16_t* markerCount, unsigned* returnValueParam, long,
                                       unsigned* procedureCall) {
    if (procedureCall)
        *procedureCall = 0;
    uint32_t opener = 0;
    EscapeForm form = EscapeFormNone;
    if (findEscape(text->text, text->length, markerCount, opener, form) != NX_OK)
        return NX_ERROR;
    if (form == EscapeFormNone)
        return NX_OK; // nothing to rewrite, and the caller's text is not copied
    if (text->makeCopy() != NX_OK)
        return NX_ERROR;
    // A text already longer than maxExpandedLength gets its own length as the limit, so it is
    // refused for growing and not for its size.
    uint64_t limit = text->length > maxExpandedLength ? text->length : maxExpandedLength;
    const ExpandRequest request{keepReturnMarker, returnValueParam, procedureCall};
    NxReplaceString rewrite(text);
    for (;;) {
        if (expandClause(*this, rewrite, opener, form, request) != NX_OK)
            return NX_ERROR;
        // Output and unread input together make the current length, summed in 64 bits so that it
        // cannot wrap. Pushed-back output may hold new clauses, so this also stops a chain of
        // expansions that keeps growing.
        if (uint64_t{rewrite.written} + rewrite.length > limit) {
            addOdbcError(SQLSTATE_42000, 6090) << maxExpandedLength;
            return NX_ERROR;
        }
        opener = 0;
        form = EscapeFormNone;
        if (findEscape(rewrite.text, rewrite.length, markerCount, opener, form) != NX_OK)
            return NX_ERROR;
        if (form == EscapeFormNone)
            return NX_OK;
    }
}

NxStatus BaseConnection::expandNativeEscape(NxReplaceString*, uint32_t, EscapeType,
                                            EscapeFunctionType) {
    // Reached after expandClause has checked closer, keyword and literal, so a malformed clause
    // fails with its own message instead of this one.
    return refuse(6022);
}
