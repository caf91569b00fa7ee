// The compile step's rewrites of a statement's text, without a server: the
// EXEC analysis and the nullability rewrite, as tables of texts in and out.
#include <gtest/gtest.h>

#include <string>

#include "driver/vrnproceduretext.h"

namespace {

// The text after the analysis and what was found: "call", "status",
// "exec" (an EXEC that stays a language command) or "" (no EXEC).
std::pair<std::string, std::string> analyze(const std::string& sql) {
    BaseSqlString text(reinterpret_cast<const unsigned char*>(sql.data()),
                       static_cast<int32_t>(sql.size()));
    text.getVerb();
    uint32_t found = 99;
    EXPECT_EQ(vrnAnalyzeExec(&text, &found), NX_OK) << sql;
    std::string what = (found & VRN_EXEC_CALL) ? "call" : (found & VRN_EXEC_TEXT) ? "exec" : "";
    if (found & VRN_EXEC_RETURN_STATUS)
        what += "+status";
    return {std::string(text.text, text.length), what};
}

TEST(ProcedureText, ExecAnalysis) {
    struct Case {
        const char* in;
        const char* out;
        const char* found;
    } cases[] = {
        // Procedure calls: the text becomes the name.
        {" EXEC p ?, ?", "p", "call"},
        {"exec p", "p", "call"},
        {"EXECUTE p ?", "p", "call"},
        {" EXEC ? = p ?", "p", "call+status"},
        {"exec ?=p", "p", "call+status"},
        {"exec db.owner.p;2 ?,?", "db.owner.p;2", "call"},
        {"exec db..p ?", "db..p", "call"},
        {"exec #tmp$1 ?", "#tmp$1", "call"},
        {"exec _p ?", "_p", "call"},
        {"exec [my db]..\"p\" ?", "[my db]..\"p\"", "call"},
        // Language commands: anything but markers and commas among the
        // arguments; a status marker and its "=" go.
        {"exec p 5, ?", "exec p 5, ?", "exec"},
        {"exec p ?, 'x'", "exec p ?, 'x'", "exec"},
        {"exec p @a = ?", "exec p @a = ?", "exec"},
        {"exec p ? output", "exec p ? output", "exec"},
        {"exec p ?,", "exec p ?,", "exec"},
        {"exec p ? ?", "exec p ? ?", "exec"},
        {"exec p;x ?", "exec p;x ?", "exec"},
        {"exec @s = p ?", "exec @s = p ?", "exec"},
        {"EXEC ? = p 5, ?", "EXEC  p 5, ?", "exec+status"},
        {"exec ? p", "exec ? p", "exec"},
        {"exec 'p'", "exec 'p'", "exec"},
        {"exec p [x]", "exec p [x]", "exec"},
        // Not EXEC at all.
        {"select 1", "select 1", ""},
        {"executed p", "executed p", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        auto [out, found] = analyze(c.in);
        EXPECT_EQ(out, c.out) << c.in;
        EXPECT_EQ(found, c.found) << c.in;
    }
}

TEST(ProcedureText, TheCallsMarkersGoWithTheText) {
    // A procedure call's parameters are sent as its own: no marker stays.
    std::string sql = "exec p ?, ?";
    BaseSqlString text(reinterpret_cast<const unsigned char*>(sql.data()),
                       static_cast<int32_t>(sql.size()));
    text.getVerb();
    ASSERT_EQ(text.scanSql(ScanMarkers, nullptr), NX_OK);
    ASSERT_EQ(text.markerCount(), 2u);
    uint32_t found = 0;
    ASSERT_EQ(vrnAnalyzeExec(&text, &found), NX_OK);
    EXPECT_EQ(text.markerCount(), 0u);
    // The markers after a removed status marker stay, moved with the text.
    sql = "exec ? = p 1, ?";
    BaseSqlString status(reinterpret_cast<const unsigned char*>(sql.data()),
                         static_cast<int32_t>(sql.size()));
    status.getVerb();
    ASSERT_EQ(status.scanSql(ScanMarkers, nullptr), NX_OK);
    ASSERT_EQ(vrnAnalyzeExec(&status, &found), NX_OK);
    ASSERT_EQ(status.markerCount(), 1u);
    EXPECT_EQ(status.text[status.markerOffsets.getAt(0)], '?');
}

TEST(ProcedureText, NullabilityRewrite) {
    struct Case {
        const char* in;
        const char* out;
        uint32_t changes;
    } cases[] = {
        {"CREATE TABLE t (a int, b bit, c char(5) NULL)",
         "CREATE TABLE t (a int NULL, b bit NOT NULL, c char(5) NULL)",
         VRN_NULL_ADDED_BESIDE_NULL | VRN_NOT_NULL_ADDED},
        {"create table t (a numeric(10, 2),b varchar(3))",
         "create table t (a numeric(10, 2) NULL,b varchar(3) NULL)", 0},
        {"create table t (a int not null, b int default 1, c int identity, d int null)",
         "create table t (a int not null, b int default 1, c int identity, d int null)", 0},
        {"create table t (a int, constraint k primary key (a, b), unique (a), b BIT)",
         "create table t (a int NULL, constraint k primary key (a, b), unique (a), b BIT NOT NULL)",
         VRN_NOT_NULL_ADDED},
        {"create table t (a int, check (a > 0))", "create table t (a int NULL, check (a > 0))", 0},
        {"create table t ( \"a b\" int , [c] int )",
         "create table t ( \"a b\" int NULL , [c] int NULL )", 0},
        {"create table t (a bit(1))", "create table t (a bit(1) NOT NULL)", VRN_NOT_NULL_ADDED},
        {"alter table t add c int", "alter table t add c int NULL", 0},
        {"alter table t add c int, d bit", "alter table t add c int NULL, d bit NOT NULL",
         VRN_NOT_NULL_ADDED},
        {"alter table t add (c int, d varchar(2))", "alter table t add (c int NULL, d varchar(2) NULL)",
         0},
        {"alter table t drop c", "alter table t drop c", 0},
        // What cannot be read is left for the server to refuse.
        {"create table t", "create table t", 0},
        {"create table t (a", "create table t (a", 0},
        {"create table t (a int", "create table t (a int NULL", 0},
        {"create table t (a numeric(10", "create table t (a numeric(10", 0},
        {"create table t (, a int)", "create table t (, a int NULL)", 0},
    };
    for (const Case& c : cases) {
        BaseSqlString text(reinterpret_cast<const unsigned char*>(c.in),
                           static_cast<int32_t>(std::char_traits<char>::length(c.in)));
        text.getVerb();
        uint32_t changes = 99;
        EXPECT_EQ(vrnRewriteNullability(&text, &changes), NX_OK) << c.in;
        EXPECT_EQ(std::string(text.text, text.length), c.out) << c.in;
        EXPECT_EQ(changes, c.changes) << c.in;
    }
}

} // namespace
