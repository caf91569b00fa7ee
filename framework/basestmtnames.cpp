// Names for the statements positioned operations generate (basestmtnames.h).
#include "framework/basestmtnames.h"

#include <cstring>

#include "framework/sqltokenizer.h"
#include "platform/win/codepage.h"

namespace basenames {

namespace {

// Three characters without a closing NUL, so this is no C string. The tokenizers take all three,
// but lastPart unquotes only the last two, since a single quote delimits a literal and not a name.
constexpr char kQuotes[3] = {'\'', '"', '`'};

bool isNameChar(char c, bool first) {
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    if (first)
        return letter;
    return letter || (c >= '0' && c <= '9') || c == '@' || c == '#' || c == '$';
}

// The last part of a possibly qualified, possibly quoted name.
NxStatus lastPart(const char* text, uint32_t length, NxString* out) {
    // Each dot outside quotes moves start past it, so the last such dot wins: in "a.b".c the first
    // dot is skipped while open is set, and the result is c. A doubled quote closes and reopens at
    // once, which leaves the state right.
    uint32_t start = 0;
    char open = 0;
    for (uint32_t i = 0; i < length; ++i) {
        char c = text[i];
        if (open) {
            if (c == open)
                open = 0;
        } else if (c == '"' || c == '`') {
            open = c;
        } else if (c == '.') {
            start = i + 1;
        }
    }
    const char* part = text + start;
    uint32_t n = length - start;
    if (n >= 2 && (part[0] == '"' || part[0] == '`') && part[n - 1] == part[0]) {
        // Unquoted: a doubled quote inside stands for one.
        char q = part[0];
        if (out->initialize("") != NX_OK)
            return NX_ERROR;
        // Stops short of the closing quote, and i + 2 < n keeps that quote from being taken as
        // half of a pair. For "a""b" n is 6: at i = 2 the pair is seen, i moves to 3, one quote is
        // copied, then b.
        for (uint32_t i = 1; i + 1 < n; ++i) {
            if (part[i] == q && i + 2 < n && part[i + 1] == q)
                ++i;
            if (out->concat(part + i, 1) != NX_OK)
                return NX_ERROR;
        }
        return NX_OK;
    }
    return out->initialize(part, n);
}

} // namespace

NxStatus targetTable(const BaseSqlString* text, NxString* out) {
    const char* sql = reinterpret_cast<const char*>(text->text);
    SqlTokenizer reader(sql, text->length, kQuotes);
    SqlToken verb = reader.next();
    SqlToken t = reader.next();
    // Without FROM, t already holds the token after DELETE, which is the table, just as it is for
    // UPDATE.
    if (reader.isWord(verb, "DELETE") && reader.isWord(t, "FROM"))
        t = reader.next();
    // A qualified name: parts joined by dots with no blanks between.
    uint32_t start = t.offset, end = t.offset;
    // If t is neither word nor quoted name the loop does not run, end stays equal to start and the
    // name comes out empty.
    while (t.type == SqlTokenType::Word || t.type == SqlTokenType::Quoted) {
        end = t.end();
        uint32_t saved = reader.position();
        SqlToken dot = reader.next();
        if (!dot.isChar('.') || dot.offset != end) {
            reader.setPosition(saved);
            break;
        }
        end = dot.end();
        t = reader.next();
        if (t.offset != end)
            break;
    }
    return lastPart(sql + start, end - start, out);
}

bool sameTable(const char* origin, const NxString& target) {
    // An empty target matches nothing, so a statement whose table targetTable could not find
    // claims no column.
    if (!origin || !*origin || !target.length)
        return false;
    NxString name;
    // Only origin is reduced to its last part; target must already be in the form targetTable
    // returns.
    if (lastPart(origin, static_cast<uint32_t>(std::strlen(origin)), &name) != NX_OK)
        return false;
    return vrnplat::collateIgnoringCase(name.text, name.length, target.text, target.length) == 0;
}

bool isPlainIdentifier(const char* name) {
    // An empty name fails here, because its NUL is not a name character. Reserved words are not
    // looked for: ORDER passes.
    if (!name || !isNameChar(name[0], true))
        return false;
    for (const char* p = name + 1; *p; ++p)
        if (!isNameChar(*p, false))
            return false;
    return true;
}

NxStatus appendName(NxString* out, const char* name, char quote) {
    if (!quote)
        return out->concat(name);
    if (out->concat(&quote, 1) != NX_OK)
        return NX_ERROR;
    // With a double quote as quote, a"b is appended as "a""b". After a failure out may hold part
    // of the name.
    for (const char* p = name; *p; ++p) {
        if (out->concat(p, 1) != NX_OK || (*p == quote && out->concat(&quote, 1) != NX_OK))
            return NX_ERROR;
    }
    return out->concat(&quote, 1);
}

NxStatus fromList(const char* text, uint32_t length, NxString* out, bool* multiTable) {
    static constexpr const char* kEnds[] = {"WHERE", "ORDER", "FOR", "GROUP", "INTERSECT", "MINUS", "HAVING", "UNION"};
    *multiTable = false;
    SqlTokenizer reader(text, length, kQuotes);
    int depth = 0;
    uint32_t start = 0, end = 0;
    bool inList = false;
    // Only tokens at depth 0 open or end the list, so in SELECT (SELECT MAX(x) FROM u) FROM t the
    // inner FROM is passed over and the result is t. Likewise a comma between the arguments of a
    // function does not set *multiTable.
    for (SqlToken t = reader.next(); t.type != SqlTokenType::End; t = reader.next()) {
        if (t.isChar('(')) {
            ++depth;
        } else if (t.isChar(')')) {
            --depth;
        } else if (depth == 0 && !inList && reader.isWord(t, "FROM")) {
            inList = true;
            // Both ends start right after FROM, so a text that stops there gives an empty list.
            start = end = t.end();
            continue;
        } else if (depth == 0 && inList) {
            bool ends = false;
            for (const char* word : kEnds)
                ends = ends || reader.isWord(t, word);
            if (ends)
                break;
            if (t.isChar(',') || reader.isWord(t, "JOIN"))
                *multiTable = true;
        }
        if (inList)
            end = t.end();
    }
    // Only leading blanks need trimming, as end sits at the end of a token.
    while (start < end && (text[start] == ' ' || text[start] == '\t' || text[start] == '\r' || text[start] == '\n'))
        ++start;
    return out->initialize(text + start, end - start);
}

} // namespace basenames
