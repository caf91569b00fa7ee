// BaseConnection::processOuterJoinEscape: an outer-join clause rewritten
// into a table list and a condition in the statement's WHERE clause, in one
// of the older join notations.
#include <cstring>

#include "framework/baseconnection.h"
#include "framework/escapescan.h"
#include "support/str.h"

using namespace escapescan;

namespace {

enum class Join { Left, Right, Full };

// Whether the token starts a join keyword; on a match the scanner stands
// behind its three words.
bool isJoinKeyword(NxScanner& scanner, NxToken& token, Join& join) {
    if (scanner.isEqualCi(token, "LEFT OUTER JOIN"))
        join = Join::Left;
    else if (scanner.isEqualCi(token, "RIGHT OUTER JOIN"))
        join = Join::Right;
    else if (scanner.isEqualCi(token, "FULL OUTER JOIN"))
        join = Join::Full;
    else
        return false;
    return true;
}

NxStatus add(NxString& out, const char* bytes, uint32_t count) {
    return out.concat(bytes, count);
}
NxStatus add(NxString& out, const char* text) {
    return out.concat(text);
}

bool isWord(const NxToken& token, const char* const* words) {
    for (; *words; ++words)
        if (tokenIs(token, *words))
            return true;
    return false;
}

// Comparisons that "*=" and "=*" cannot express: the server would apply
// them after the join, dropping the rows the join must keep.
bool isOtherComparison(const NxToken& token) {
    static const uint32_t kOperators[] = {
        tokenOperator('<'),      tokenOperator('>'),      tokenOperator('<', '='),
        tokenOperator('>', '='), tokenOperator('<', '>'), tokenOperator('!', '='),
        tokenOperator('!', '<'), tokenOperator('!', '>'), tokenOperator('=', '<'),
        tokenOperator('=', '>'), tokenOperator('=', '='), tokenOperator('*', '='),
        tokenOperator('=', '*')};
    static const char* const kWords[] = {"LIKE", "BETWEEN", "IN", "IS", "NOT", "EXISTS", nullptr};
    for (uint32_t op : kOperators)
        if (token.type == op)
            return true;
    return token.type == TOKEN_IDENTIFIER && isWord(token, kWords);
}

bool isComparison(const NxToken& token) {
    static const uint32_t kOperators[] = {tokenOperator('='),      tokenOperator('<'),
                                          tokenOperator('>'),      tokenOperator('<', '='),
                                          tokenOperator('>', '='), tokenOperator('<', '>'),
                                          tokenOperator('!', '=')};
    for (uint32_t op : kOperators)
        if (token.type == op)
            return true;
    return false;
}

// The names a table list holds (table names, the last part of dotted
// names, and aliases), so that a column's qualifier tells its side.
class TableNames {
  public:
    TableNames(const BaseConnection& connection, const char* text, uint32_t length)
        : connection_(connection), text_(text), length_(length) {}
    bool holds(const NxSubString& name) const {
        static const char* const kKeywords[] = {"AS",   "OUTER", "JOIN", "LEFT", "RIGHT",
                                                "FULL", "ON",    "AND",  "OR",   nullptr};
        NxScanner scanner(text_, length_);
        setQuotes(connection_, scanner);
        NxToken token;
        for (scanner.getToken(token); token.type != TOKEN_END; scanner.getToken(token))
            if (token.type == TOKEN_IDENTIFIER && !isWord(token, kKeywords) &&
                strEqualCi(token.text, token.length, name.text, name.length))
                return true;
        return false;
    }

  private:
    const BaseConnection& connection_;
    const char* text_;
    uint32_t length_;
};

// The tables left and right of the join keyword.
struct JoinSides {
    TableNames left;
    TableNames right;
};

// Rewrites the condition token by token into out, keeping the blanks in
// front of each token.
NxStatus rewriteCondition(const BaseConnection& connection, const char* condition, uint32_t length,
                          Join join, BaseOuterJoinTypes notation, const JoinSides& sides,
                          NxString& out) {
    NxScanner scanner(condition, length);
    setQuotes(connection, scanner);
    NxToken token, before1, before2, before3; // the three tokens before this one
    NxString held;                            // ")" tokens waiting behind a marker
    bool marked = false;
    uint32_t previousEnd = 0;
    auto placeMarker = [&]() -> NxStatus {
        if (notation == OuterJoinPlusFirst && marked)
            return NX_OK;
        marked = true;
        return add(out, " (+)");
    };
    for (scanner.getToken(token); token.type != TOKEN_END; scanner.getToken(token)) {
        const char* lead = condition + previousEnd;
        uint32_t leadLength = token.position - previousEnd;
        previousEnd = token.position + token.length;
        if (notation == OuterJoinStarEqual) {
            if (isOtherComparison(token))
                return refuse(6022);
            if (add(out, lead, leadLength) != NX_OK)
                return NX_ERROR;
            if (token.type == tokenOperator('=')) {
                // "*=" keeps the rows of its left operand's table, "=*"
                // those of its right one: a left operand that names a
                // table right of the join keyword turns the operator round.
                bool flipped = before1.type == TOKEN_IDENTIFIER &&
                               before2.type == tokenOperator('.') &&
                               before3.type == TOKEN_IDENTIFIER && sides.right.holds(before3) &&
                               !sides.left.holds(before3);
                bool right = join == Join::Right;
                if (add(out, right != flipped ? "=*" : "*=") != NX_OK)
                    return NX_ERROR;
            } else if (add(out, token.text, token.length) != NX_OK) {
                return NX_ERROR;
            }
        } else if (notation == OuterJoinOuterKeyword) {
            if (add(out, lead, leadLength + token.length) != NX_OK)
                return NX_ERROR;
        } else {
            if (token.type == tokenOperator(')')) {
                if (add(held, lead, leadLength + token.length) != NX_OK)
                    return NX_ERROR;
                continue;
            }
            bool place = join == Join::Left ? tokenIs(token, "AND") || tokenIs(token, "OR")
                                            : isComparison(token);
            if (place && placeMarker() != NX_OK)
                return NX_ERROR;
            if (add(out, held.text, held.length) != NX_OK ||
                add(out, lead, leadLength + token.length) != NX_OK)
                return NX_ERROR;
            held.length = 0;
        }
        before3 = before2;
        before2 = before1;
        before1 = token;
    }
    if ((notation == OuterJoinPlusEach || notation == OuterJoinPlusFirst) && join == Join::Left &&
        placeMarker() != NX_OK)
        return NX_ERROR;
    if (add(out, held.text, held.length) != NX_OK)
        return NX_ERROR;
    return add(out, condition + previousEnd, length - previousEnd);
}

// Places the condition in the WHERE clause of the statement behind the
// escape (the unread input: the escape's blanks and closer, then the rest),
// and pushes what it wrote back into the unread input.
NxStatus placeInWhere(const BaseConnection& connection, NxReplaceString* text,
                      const NxString& condition) {
    static const char kClauseEnds[] =
        "GROUP BY\0HAVING\0UNION\0ORDER BY\0FOR UPDATE OF\0FOR UPDATE\0";
    uint32_t start = skipBlanks(text->text, text->length, 0);
    if (closerAt(text->text, text->length, start, EscapeFormBrace))
        start += 1;
    else if (closerAt(text->text, text->length, start, EscapeFormVendor))
        start += 4;
    else
        start = 0;
    NxScanner scanner(text->text + start, text->length - start);
    setQuotes(connection, scanner);
    scanner.groupOptions = NxScanner::GROUP_PARENS;
    uint32_t whereEnd = 0;
    uint32_t end = 0;
    NxToken token;
    for (;;) {
        scanner.getToken(token);
        end = token.position;
        if (token.type == TOKEN_END)
            break;
        if (token.type == tokenOperator(')')) {
            uint32_t at = start + token.position;
            bool inCloser = at > 0 && text->text[at - 1] == '*' && at + 2 < text->length &&
                            text->text[at + 1] == '-' && text->text[at + 2] == '-';
            if (!inCloser)
                break; // closes a parenthesis the escape stands in
            continue;
        }
        if (tokenIs(token, "WHERE"))
            whereEnd = start + token.position + token.length;
        else if (scanner.isInSetCi(token, kClauseEnds) ||
                 scanner.isInSetCi(token, connection.clauseKeywords))
            break;
    }
    end += start;
    uint32_t mark = text->written;
    if (whereEnd) {
        text->keepBytes(whereEnd);
        if (text->addBytes(condition.text, condition.length) != NX_OK ||
            text->addBytes(" AND (", 6) != NX_OK)
            return NX_ERROR;
        text->keepBytes(end - whereEnd);
        if (text->addBytes(")", 1) != NX_OK)
            return NX_ERROR;
    } else {
        text->keepBytes(end);
        if (text->addBytes(" WHERE", 6) != NX_OK ||
            text->addBytes(condition.text, condition.length) != NX_OK ||
            text->addBytes(" ", 1) != NX_OK)
            return NX_ERROR;
    }
    text->pushBack(mark);
    return NX_OK;
}

} // namespace

NxStatus BaseConnection::processOuterJoinEscape(NxReplaceString* text, uint32_t valueLength,
                                                BaseOuterJoinTypes notation) {
    const uint32_t listMark = text->written;
    for (bool firstPass = true;; firstPass = false) {
        // The join keyword; nested escapes are not looked into.
        NxScanner scanner(text->text, valueLength);
        setQuotes(*this, scanner);
        scanner.groupOptions = NxScanner::GROUP_BRACES;
        NxToken token;
        Join join = Join::Left;
        for (scanner.getToken(token); token.type != TOKEN_END; scanner.getToken(token))
            if (isJoinKeyword(scanner, token, join))
                break;
        if (token.type == TOKEN_END) {
            if (firstPass)
                return refuse(6046);
            text->keepBytes(valueLength);
            return NX_OK;
        }
        if (join == Join::Full && !(connectionFlags & FULL_OUTER_JOIN))
            return refuse(6022);

        // The left tables stay, then the separator; in the OUTER notation a
        // right join moves them behind the right tables.
        uint32_t keyword = token.position;
        uint32_t rest = valueLength - keyword - token.length;
        NxString left;
        if (left.initialize(text->text, keyword) != NX_OK)
            return NX_ERROR;
        bool outerKeyword = notation == OuterJoinOuterKeyword;
        if (outerKeyword && join == Join::Right)
            text->skipBytes(keyword);
        else
            text->keepBytes(keyword);
        text->skipBytes(token.length);
        const char* separator = outerKeyword ? (join == Join::Left ? ", OUTER (" : "") : ",";
        if (text->addBytes(separator, static_cast<uint32_t>(std::strlen(separator))) != NX_OK)
            return NX_ERROR;

        // The ON of this join: each further join keyword opens a level that
        // the next ON closes.
        NxScanner onScanner(text->text, rest);
        setQuotes(*this, onScanner);
        onScanner.groupOptions =
            NxScanner::GROUP_BRACES | (outerKeyword ? 0 : NxScanner::GROUP_PARENS);
        uint32_t level = 0;
        Join nestedJoin;
        for (;;) {
            onScanner.getToken(token);
            if (token.type == TOKEN_END)
                return refuse(6047);
            if (isJoinKeyword(onScanner, token, nestedJoin))
                ++level;
            else if (tokenIs(token, "ON") && level-- == 0)
                break;
        }
        uint32_t on = token.position;
        NxString right;
        if (right.initialize(text->text, on) != NX_OK)
            return NX_ERROR;
        text->keepBytes(on);
        text->skipBytes(2);
        rest -= on + 2;
        if (outerKeyword) {
            if (join == Join::Right && (text->addBytes(", OUTER (", 9) != NX_OK ||
                                        text->addBytes(left.text, left.length) != NX_OK))
                return NX_ERROR;
            if (text->addBytes(")", 1) != NX_OK)
                return NX_ERROR;
        }

        // The condition leaves the input and goes to the WHERE clause.
        JoinSides sides{TableNames(*this, left.text, left.length),
                        TableNames(*this, right.text, right.length)};
        NxString condition;
        if (condition.initialize(uint32_t{0}) != NX_OK ||
            rewriteCondition(*this, text->text, rest, join, notation, sides, condition) != NX_OK)
            return NX_ERROR;
        text->skipBytes(rest);
        if (placeInWhere(*this, text, condition) != NX_OK)
            return NX_ERROR;

        // Nested joins in the right tables are rewritten on the next pass.
        if (workArounds & WA_OUTERMOST_JOIN_ONLY)
            return NX_OK;
        valueLength = text->written - listMark;
        text->pushBack(listMark);
    }
}
