/*
 * Checks how SQL text is classified, scanned and rewritten by BaseSqlString, and how BaseInString
 * takes a caller's bytes. In the scanning tests getVerb always runs before scanSql, which then
 * records parameter markers, clauses, the cursor name and the ORDER BY rewrite in the string's
 * members. Later edits must keep those recorded offsets and tokens on the same bytes. Several
 * tests keep a separate copy of the input to show that the application's buffer is not written to.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/basesqlstring.h"
#include "framework/tests/testdriver.h"

namespace {

using testdriver::ErrorScope;

std::string textOf(const NxSubString& s) {
    // A token that was not found has a null text, which std::string must not be given. The length
    // is passed because a token points into a longer text and does not end in a NUL.
    return s.text ? std::string(s.text, s.length) : std::string();
}

const unsigned char* u(const char* s) {
    return reinterpret_cast<const unsigned char*>(s);
}

std::vector<uint32_t> markers(const BaseSqlString& s) {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < s.markerOffsets.count; ++i)
        out.push_back(s.markerOffsets.getAt(i));
    return out;
}

TEST(SqlVerb, ClassifiesTheFirstWordAndTheObjectKind) {
    // Leading blanks and parentheses are skipped, so "  ((select 1" is a SELECT. The whole word
    // has to match, which makes SELECTX another verb, and a text that starts with a quote or a
    // brace has none.
    struct Case {
        const char* sql;
        NxSqlVerb verb;
        int32_t kind;
        const char* verbWord;
    } cases[] = {
        {"", VerbNone, ObjectNone, ""},
        {"  ((select 1", VerbSelect, ObjectNone, "select"},
        {"SELECTX a", VerbOther, ObjectOther, "SELECTX"},
        {"create view v as select 1", VerbCreate, ObjectView, "create"},
        {"Drop Index t.i", VerbDrop, ObjectIndex, "Drop"},
        {"CREATE TABLE t (a int)", VerbCreate, ObjectTable, "CREATE"},
        {"create synonym s for t", VerbCreate, ObjectSynonym, "create"},
        {"insert into t values (1)", VerbInsert, ObjectOther, "insert"},
        {"update t set a = 1", VerbUpdate, ObjectOther, "update"},
        {"DELETE t", VerbDelete, ObjectOther, "DELETE"},
        {"grant all on t to u", VerbGrant, ObjectOther, "grant"},
        {"revoke all on t from u", VerbRevoke, ObjectOther, "revoke"},
        {"alter table t add c int", VerbAlter, ObjectTable, "alter"},
        {"{call p}", VerbNone, ObjectOther, ""},
        {"exec p", VerbOther, ObjectOther, "exec"},
        {"'select'", VerbNone, ObjectNone, ""},
    };
    for (const Case& c : cases) {
        BaseSqlString s(u(c.sql), SQL_NTS);
        EXPECT_EQ(s.getVerb(), c.verb) << c.sql;
        EXPECT_EQ(s.objectKind, c.kind) << c.sql;
        EXPECT_EQ(textOf(s.verbToken), c.verbWord) << c.sql;
        // A second call has to give the same answer as the first.
        EXPECT_EQ(s.getVerb(), c.verb) << "cached: " << c.sql;
    }
}

TEST(SqlScan, FindsMarkersOutsideQuotedTokens) {
    ErrorScope scope;
    // Offsets are byte positions counted from 0. An unterminated quote hides everything up to the
    // end of the text, and a doubled quote does not end a literal.
    struct Case {
        const char* sql;
        std::vector<uint32_t> offsets;
    } cases[] = {
        {"SELECT * FROM t WHERE a = ?", {26}},
        {"SELECT 'a?b', \"c?\", `d?` FROM t WHERE x = ?", {42}},
        {"INSERT INTO t VALUES (?,?, ?)", {22, 24, 27}},
        {"SELECT a FROM t -- is ? a marker", {22}}, // comments are not special
        {"SELECT 'it''s?' FROM t", {}},
        {"SELECT 'unterminated ?", {}},
    };
    for (const Case& c : cases) {
        BaseSqlString s(u(c.sql), SQL_NTS);
        s.getVerb();
        ASSERT_EQ(s.scanSql(ScanMarkers, nullptr), NX_OK) << c.sql;
        EXPECT_EQ(markers(s), c.offsets) << c.sql;
    }
    // A quote slot switched off no longer hides markers.
    BaseSqlString s(u("SELECT `?` FROM t"), SQL_NTS);
    // Slot 2 holds the backquote. With it off, the character is ordinary text, and the marker at 7
    // + 1 = 8 becomes visible.
    s.quoteChars[2] = 0;
    s.getVerb();
    ASSERT_EQ(s.scanSql(ScanMarkers, nullptr), NX_OK);
    EXPECT_EQ(markers(s), std::vector<uint32_t>{8});
}

TEST(SqlScan, RecordsTheClausesOfASelect) {
    ErrorScope scope;
    // tableList is set by a comma in the outer FROM clause. Commas in the select list, inside
    // parentheses, in GROUP BY or after UNION or MINUS do not count.
    struct Case {
        const char* sql;
        uint32_t tableList, groupBy, unionSeen, intersect, having;
    } cases[] = {
        {"SELECT * FROM a, b WHERE x = ?", 1, 0, 0, 0, 0},
        {"SELECT * FROM a WHERE x IN (1, 2)", 0, 0, 0, 0, 0},
        {"SELECT * FROM (SELECT x, y FROM b) d", 0, 0, 0, 0, 0},
        {"SELECT a, b FROM t", 0, 0, 0, 0, 0},
        {"SELECT a FROM t GROUP  BY a HAVING COUNT(*) > 1", 0, 1, 0, 0, 1},
        {"SELECT a FROM t GROUP BY a, b", 0, 1, 0, 0, 0},
        {"SELECT a FROM t UNION SELECT b FROM u, v", 0, 0, 1, 0, 0},
        {"SELECT a FROM t INTERSECT SELECT b FROM u", 0, 0, 0, 1, 0},
        {"SELECT a FROM t MINUS SELECT b FROM u, v", 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        BaseSqlString s(u(c.sql), SQL_NTS);
        s.getVerb();
        ASSERT_EQ(s.scanSql(ScanMarkers, nullptr), NX_OK) << c.sql;
        EXPECT_EQ(s.hasTableList, c.tableList) << c.sql;
        EXPECT_EQ(s.hasGroupBy, c.groupBy) << c.sql;
        EXPECT_EQ(s.hasUnion, c.unionSeen) << c.sql;
        EXPECT_EQ(s.hasIntersect, c.intersect) << c.sql;
        EXPECT_EQ(s.hasHaving, c.having) << c.sql;
    }
}

TEST(SqlScan, StopsAtForUpdate) {
    ErrorScope scope;
    const char* sql = "SELECT * FROM t FOR UPDATE OF c ORDER BY x";
    BaseSqlString s(u(sql), SQL_NTS);
    s.getVerb();
    // Starts above 0 so that the check shows the scan storing 0 itself.
    uint16_t hidden = 7;
    ASSERT_EQ(s.scanSql(ScanMarkers | ScanOrderByColumns, &hidden), NX_OK);
    // "SELECT * FROM t " is 16 bytes long. The ORDER BY behind this point is not looked at, so no
    // columns are added.
    EXPECT_EQ(s.forUpdateOffset, 16u);
    EXPECT_EQ(hidden, 0);
    EXPECT_EQ(textOf(s), sql);
    // Cuts at the recorded offset, which leaves the blank before FOR in place.
    s.stripForUpdate();
    EXPECT_EQ(textOf(s), "SELECT * FROM t ");
}

TEST(SqlScan, FindsWhereCurrentOf) {
    ErrorScope scope;
    {
        const char* sql = "UPDATE t SET a=1 WHERE  CURRENT   OF c1";
        BaseSqlString s(u(sql), SQL_NTS);
        s.getVerb();
        ASSERT_EQ(s.scanSql(ScanMarkers | ScanCurrentOf, nullptr), NX_OK);
        EXPECT_EQ(textOf(s.cursorNameToken), "c1");
        // The recorded piece starts at CURRENT, not at WHERE, and runs to the end of the cursor
        // name. Here that is offset 24 and length 15, extra blanks included.
        EXPECT_EQ(s.currentOfOffset, std::string(sql).find("CURRENT"));
        EXPECT_EQ(s.currentOfLength, std::strlen("CURRENT   OF c1"));
    }
    {
        BaseSqlString s(u("SELECT a FROM t WHERE CURRENT OF c1"),
                        SQL_NTS); // only UPDATE and DELETE
        s.getVerb();
        ASSERT_EQ(s.scanSql(ScanCurrentOf, nullptr), NX_OK);
        // 0 stands for not found; it cannot be a real position, because the verb comes first.
        EXPECT_EQ(s.currentOfOffset, 0u);
    }
    BaseSqlString s(u("DELETE FROM t WHERE CURRENT OF"), SQL_NTS);
    s.getVerb();
    EXPECT_EQ(s.scanSql(ScanCurrentOf, nullptr), NX_ERROR);
    EXPECT_EQ(scope.state(1), "42000");
    EXPECT_EQ(scope.text(1), "Cursor name missing after WHERE CURRENT OF");
    EXPECT_EQ(scope.list.at(0)->number, 6051);
}

TEST(SqlScan, RewritesOrderByIntoColumnNumbers) {
    ErrorScope scope;
    // ORDER BY terms are appended to the select list and replaced by their column numbers: after a
    // and b, c becomes 3 and d becomes 4, with 2 hidden columns. DESC is kept, while ASC is
    // dropped as the default. Texts stay as they are where extra columns would be wrong: after
    // DISTINCT they change which rows are equal, in a UNION both sides must match, and after * the
    // number of columns is unknown.
    struct Case {
        const char* sql;
        const char* rewritten; // null: left as it is
        uint16_t hidden;
    } cases[] = {
        {"SELECT a, b FROM t ORDER BY c DESC, d", "SELECT a, b ,c,d FROM t ORDER BY 3 DESC,4 ", 2},
        {"SELECT a, b FROM t ORDER  BY c", "SELECT a, b ,c FROM t ORDER  BY 3 ", 1},
        {"SELECT a FROM t ORDER BY b ASC", "SELECT a ,b FROM t ORDER BY 2 ", 1},
        {"SELECT CAST(a AS int), b FROM t ORDER BY CAST(c AS int) DESC",
         "SELECT CAST(a AS int), b ,CAST(c AS int) FROM t ORDER BY 3 DESC ", 1},
        {"SELECT f(a, b), c FROM t ORDER BY g(x, y), z",
         "SELECT f(a, b), c ,g(x, y),z FROM t ORDER BY 3,4 ", 2},
        {"SELECT (SELECT MAX(x) FROM u ORDER BY y), b FROM t ORDER BY c",
         "SELECT (SELECT MAX(x) FROM u ORDER BY y), b ,c FROM t ORDER BY 3 ", 1},
        {"SELECT a FROM t WHERE b IN (SELECT c FROM u ORDER BY d)", nullptr, 0},
        {"SELECT * FROM t ORDER BY a", nullptr, 0},
        {"SELECT t.* FROM t ORDER BY a", nullptr, 0},
        {"SELECT DISTINCT a FROM t ORDER BY b", nullptr, 0},
        {"SELECT a FROM t UNION SELECT b FROM u ORDER BY 1", nullptr, 0},
        {"SELECT a FROM t MINUS SELECT b FROM u ORDER BY c", nullptr, 0},
        {"SELECT a, b FROM t ORDER BY 2", nullptr, 0},
        {"SELECT a, b FROM t ORDER BY c, 1", nullptr, 0},
        {"SELECT a FROM t ORDER BY b FOR READ ONLY", nullptr, 0},
        {"SELECT a FROM t ORDER BY b + ?", nullptr, 0},
        {"SELECT a FROM t", nullptr, 0},
    };
    for (const Case& c : cases) {
        BaseSqlString s(u(c.sql), SQL_NTS);
        s.getVerb();
        // A value that no case expects shows that hidden is set to 0 also when the text is left
        // alone.
        uint16_t hidden = 99;
        ASSERT_EQ(s.scanSql(ScanMarkers | ScanOrderByColumns, &hidden), NX_OK) << c.sql;
        EXPECT_EQ(textOf(s), c.rewritten ? c.rewritten : c.sql) << c.sql;
        EXPECT_EQ(hidden, c.hidden) << c.sql;
    }
}

TEST(SqlScan, MarkersAfterFromMoveWithTheOrderByRewrite) {
    ErrorScope scope;
    // The rewrite puts the 3 bytes ",b " in front of FROM. The marker in the select list stays at
    // 10, while the two behind it move from 29 to 32 and from 39 to 42.
    const char* sql = "SELECT a, ? FROM t WHERE x = ? AND y = ? ORDER BY b DESC";
    std::string callerCopy = sql;
    BaseSqlString s(u(callerCopy.c_str()), SQL_NTS);
    s.getVerb();
    uint16_t hidden = 0;
    ASSERT_EQ(s.scanSql(ScanMarkers | ScanOrderByColumns, &hidden), NX_OK);
    std::string out = textOf(s);
    EXPECT_EQ(out, "SELECT a, ? ,b FROM t WHERE x = ? AND y = ? ORDER BY 3 DESC ");
    EXPECT_EQ(hidden, 1);
    ASSERT_EQ(s.markerOffsets.count, 3u);
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(out[s.markerOffsets.getAt(i)], '?') << i;
    EXPECT_EQ(callerCopy, sql); // the application's buffer is never written
    // The rewritten text lives in another buffer, so the verb token has to point there and not
    // into the old one.
    EXPECT_EQ(textOf(s.verbToken), "SELECT");
}

TEST(SqlScan, OrderByListsLongerThanTheMarksStayAsTheyAre) {
    ErrorScope scope;
    auto build = [](int items) {
        std::string sql = "SELECT a FROM t ORDER BY ";
        for (int i = 0; i < items; ++i)
            sql += (i ? ", c" : "c") + std::to_string(i);
        return sql;
    };
    // 256 terms are the most that can be rewritten. One more leaves the whole statement unchanged
    // and still returns NX_OK, so the caller has to look at hidden.
    std::string longest = build(256), tooLong = build(257);
    BaseSqlString fits(u(longest.c_str()), SQL_NTS), over(u(tooLong.c_str()), SQL_NTS);
    uint16_t hidden = 0;
    fits.getVerb();
    ASSERT_EQ(fits.scanSql(ScanOrderByColumns, &hidden), NX_OK);
    EXPECT_EQ(hidden, 256);
    // The select list has one column, so the added ones are numbered from 2.
    EXPECT_NE(textOf(fits).find("ORDER BY 2,3,"), std::string::npos);
    over.getVerb();
    ASSERT_EQ(over.scanSql(ScanOrderByColumns, &hidden), NX_OK);
    EXPECT_EQ(hidden, 0);
    EXPECT_EQ(textOf(over), tooLong);
}

TEST(SqlString, StripParamsCutsAtTheFirstClauseOutsideParentheses) {
    ErrorScope scope;
    struct Case {
        const char* sql;
        const char* stripped;
    } cases[] = {
        {"SELECT a FROM t", "SELECT a FROM t"},
        {"SELECT a FROM t WHERE b = ?", "SELECT a FROM t "},
        {"SELECT a FROM t WHERE b IN (SELECT c FROM u WHERE d = 1)", "SELECT a FROM t "},
        {"SELECT (SELECT x FROM u WHERE y = 1) FROM t ORDER BY 1",
         "SELECT (SELECT x FROM u WHERE y = 1) FROM t "},
        {"SELECT a FROM t group by a", "SELECT a FROM t "},
        {"SELECT a FROM t HAVING 1=1", "SELECT a FROM t "},
        {"SELECT a FROM t FOR UPDATE", "SELECT a FROM t "},
        {"SELECT a FROM t UNION SELECT b FROM u", "SELECT a FROM t "},
        {"SELECT 'WHERE' FROM t", "SELECT 'WHERE' FROM t"},
    };
    for (const Case& c : cases) {
        // No getVerb or scan comes first: stripParams finds the clauses by itself. Keywords inside
        // parentheses or quotes do not end the text, so the WHERE of the subquery in the select
        // list survives.
        BaseSqlString s(u(c.sql), SQL_NTS);
        NxString out;
        ASSERT_EQ(s.stripParams(&out), NX_OK) << c.sql;
        EXPECT_EQ(textOf(out), c.stripped) << c.sql;
    }
}

TEST(SqlString, AddForUpdateCopiesFirst) {
    ErrorScope scope;
    std::string caller = "SELECT a FROM t";
    BaseSqlString s(u(caller.c_str()), static_cast<int32_t>(caller.size()));
    ASSERT_EQ(s.addForUpdate(), NX_OK);
    EXPECT_EQ(textOf(s), "SELECT a FROM t FOR UPDATE");
    // The offset is the old length, 15, so it includes the blank that was added before FOR.
    // Stripping therefore gives back exactly the original text.
    EXPECT_EQ(s.forUpdateOffset, caller.size());
    EXPECT_EQ(caller, "SELECT a FROM t");
    s.stripForUpdate();
    EXPECT_EQ(textOf(s), "SELECT a FROM t");
}

TEST(SqlString, ReplaceKeepsTokensMarkersAndOffsetsOnTheirBytes) {
    ErrorScope scope;
    std::string caller = "UPDATE t SET a = ? WHERE CURRENT OF c1";
    BaseSqlString s(u(caller.c_str()), SQL_NTS);
    s.getVerb();
    ASSERT_EQ(s.scanSql(ScanMarkers | ScanCurrentOf, nullptr), NX_OK);
    ASSERT_EQ(textOf(s.objectToken), "t");
    NxSubString table = s.objectToken;
    // The piece is passed as a copy of the token, so the string's own objectToken can be checked
    // separately. The text grows by 8 bytes, and everything behind the table name moves with it:
    // the marker goes from 17 to 25.
    ASSERT_EQ(s.replaceSubString(&table, u("owner.tbl"), 9), NX_OK);
    std::string out = textOf(s);
    EXPECT_EQ(out, "UPDATE owner.tbl SET a = ? WHERE CURRENT OF c1");
    EXPECT_EQ(textOf(s.verbToken), "UPDATE");
    EXPECT_EQ(textOf(s.objectToken), "owner.tbl");
    EXPECT_EQ(textOf(s.cursorNameToken), "c1");
    EXPECT_EQ(out[s.markerOffsets.getAt(0)], '?');
    EXPECT_EQ(out.substr(s.currentOfOffset, s.currentOfLength), "CURRENT OF c1");
    EXPECT_EQ(caller, "UPDATE t SET a = ? WHERE CURRENT OF c1");

    // Removing bytes in front moves everything back; a piece not in the text
    // is refused.
    NxSubString owner(s.text + 7, 6);
    // The piece is "owner.", 6 bytes at offset 7, taken from s.text after the first replacement,
    // because a pointer into the earlier text would no longer belong to the string. The marker
    // moves back from 25 to 19.
    ASSERT_EQ(s.replaceSubString(&owner, u(""), 0), NX_OK);
    out = textOf(s);
    EXPECT_EQ(out, "UPDATE tbl SET a = ? WHERE CURRENT OF c1");
    EXPECT_EQ(out[s.markerOffsets.getAt(0)], '?');
    EXPECT_EQ(out.substr(s.currentOfOffset, s.currentOfLength), "CURRENT OF c1");
    NxSubString outside("elsewhere", 9);
    // A piece is recognised by its address, so it must point into the string's present text.
    EXPECT_EQ(s.replaceSubString(&outside, u("x"), 1), NX_ERROR);
}

void numbered(unsigned char* buffer, unsigned short number) {
    std::string text = "@p" + std::to_string(number);
    // The extra byte copies the NUL, which marks the end of the replacement for a caller that is
    // given no length.
    std::memcpy(buffer, text.c_str(), text.size() + 1);
}

TEST(SqlString, SubstitutesMarkersAndCopies) {
    ErrorScope scope;
    BaseSqlString s(u("INSERT INTO t VALUES (?, 'x?', ?)"), SQL_NTS);
    s.getVerb();
    ASSERT_EQ(s.scanSql(ScanMarkers, nullptr), NX_OK);
    NxString out;
    // Numbers start at 1, and the question mark inside the quotes is not a recorded marker, so the
    // last one becomes @p2.
    ASSERT_EQ(s.paramSubstFmtCnt(&out, &numbered, 0), NX_OK);
    EXPECT_EQ(textOf(out), "INSERT INTO t VALUES (@p1, 'x?', @p2)");

    BaseSqlString call(u("{? = call p(?, ?)}"), SQL_NTS);
    call.getVerb();
    ASSERT_EQ(call.scanSql(ScanMarkers, nullptr), NX_OK);
    // The last argument is the number of leading markers to leave alone. The return value's marker
    // stays, and numbering still starts at @p1 with the next one.
    ASSERT_EQ(call.paramSubstFmtCnt(&out, &numbered, 1), NX_OK);
    EXPECT_EQ(textOf(out), "{? = call p(@p1, @p2)}");

    BaseSqlString copy;
    // The verb and the marker offsets hold for any copy of the text and are taken over. Tokens are
    // pointers into the source's buffer, so the copy starts with them empty, and its object kind
    // starts at 0.
    ASSERT_EQ(copy.copyFrom(s), NX_OK);
    EXPECT_EQ(textOf(copy), textOf(s));
    EXPECT_NE(copy.text, s.text);
    EXPECT_EQ(copy.verb, VerbInsert);
    EXPECT_EQ(markers(copy), markers(s));
    EXPECT_EQ(copy.objectKind, 0);
    EXPECT_EQ(copy.verbToken.text, nullptr);
}

TEST(InString, TakesTheCallersBytesWithoutCopying) {
    const char* text = "abc\0def";
    // SQL_NTS stops at the first NUL, giving 3, while an explicit 7 keeps the NUL and the bytes
    // after it. A null pointer counts as empty whatever length comes with it.
    BaseInString nts(u(text), SQL_NTS), counted(u(text), 7), none(nullptr, 5);
    EXPECT_EQ(nts.length, 3u);
    EXPECT_EQ(counted.length, 7u);
    EXPECT_EQ(none.length, 0u);
    EXPECT_EQ(nts.text, text);
    EXPECT_TRUE(nts.isCallerText());
    // After makeCopy the string has its own bytes, so it no longer depends on the caller keeping
    // the buffer. The embedded NUL must survive the copy.
    ASSERT_EQ(counted.makeCopy(), NX_OK);
    EXPECT_NE(counted.text, text);
    EXPECT_EQ(std::string(counted.text, counted.length), std::string(text, 7));
    EXPECT_TRUE(BaseInString::isValidLength(SQL_NTS));
    EXPECT_FALSE(BaseInString::isValidLength(-1));
}

} // namespace
