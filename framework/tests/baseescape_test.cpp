// The escape translation of the framework: finding clauses, their checks,
// the push-back that expands nested clauses, the argument and outer-join
// building blocks, and SQLNativeSql, through a connection whose server
// forms are simple enough to read in the expected texts.
#include <gtest/gtest.h>

#include <string>

#include "framework/basestring.h"
#include "framework/tests/testdriver.h"
#include "platform/win/codepage.h"

namespace {

using testdriver::ErrorScope;

// Server forms for the tests: literals as <kind:value>, functions by their
// name with the argument list as written, CONCAT, LEFT and
// SECONDS_SINCE_MIDNIGHT through copyEscapeArgument, calls as EXEC, outer
// joins through processOuterJoinEscape.
class EscapeConnection : public testdriver::TestConnection {
  public:
    using TestConnection::TestConnection;
    // Picks the join syntax that processOuterJoinEscape produces. Tests may change it between
    // calls, because SetUp builds a new connection for each test.
    BaseOuterJoinTypes notation = OuterJoinStarEqual;

    // The clause's remaining n bytes stand at text->text. Each case handled here writes its server
    // form and also accounts for those bytes: it skips them, keeps them in place or consumes them
    // through a helper. A new case must do the same, or the source text would be left behind its
    // translation.
    NxStatus expandNativeEscape(NxReplaceString* text, uint32_t n, EscapeType kind,
                                EscapeFunctionType function) override {
        auto write = [text](const std::string& s) {
            return text->addBytes(s.data(), static_cast<uint32_t>(s.size()));
        };
        switch (kind) {
        case EscapeDate:
        case EscapeTime:
        case EscapeTimestamp:
        case EscapeBinary:
        case EscapeBit: {
            // The value is copied out before skipBytes moves past it, since it is written back
            // afterwards inside the new text. The number in front is the numeric value of kind, so
            // {d '2001-02-03'} becomes <1:2001-02-03>. Renumbering EscapeType would change the
            // expected texts.
            std::string value(text->text, n);
            text->skipBytes(n);
            return write("<" + std::to_string(kind) + ":" + value + ">");
        }
        case EscapeCall:
        case EscapeCallWithReturn:
            if (write(kind == EscapeCall ? "EXEC " : "EXEC ? = ") != NX_OK)
                return NX_ERROR;
            // The procedure name and its arguments stay as written behind EXEC, so markers among
            // them survive to be counted.
            text->keepBytes(n);
            return NX_OK;
        case EscapeOuterJoin:
            return processOuterJoinEscape(text, n, notation);
        case EscapeFunction:
            break;
        default:
            return BaseConnection::expandNativeEscape(text, n, kind, function);
        }
        // The count of clause bytes is shared by the successive copyEscapeArgument calls through
        // its address, which is why one variable has to serve the whole argument list.
        uint32_t left = n;
        switch (function) {
        case EscapeFnConcat:
            // ArgOpenParen gives the outer parenthesis and ArgWrap a pair around the argument
            // itself. With concat(a, b) this call writes ((a), then comes the plus sign, and the
            // last call adds ( b)), the space being the one after the source comma.
            if (copyEscapeArgument(text, &left, 1, ArgOpenParen | ArgWrap) != NX_OK ||
                write("+") != NX_OK)
                return NX_ERROR;
            return copyEscapeArgument(text, &left, 2, ArgWrap | ArgCloseParen | ArgLast);
        case EscapeFnLeft:
            // The start position 1 is a constant slipped in between the two arguments: left(s,3)
            // becomes SUBSTRING(s followed by ,1 and then ,3).
            if (write("SUBSTRING") != NX_OK ||
                copyEscapeArgument(text, &left, 1, ArgOpenParen) != NX_OK || write(",1") != NX_OK)
                return NX_ERROR;
            return copyEscapeArgument(text, &left, 2, ArgComma | ArgCloseParen | ArgLast);
        case EscapeFnSecondsSinceMidnight:
            // One argument is needed three times. ArgKeep leaves it readable for the next call, so
            // t.d gives F(t.d,t.d,t.d); the last call omits the flag and checks the end of the
            // list. The opening parenthesis is already in the written "F(", hence no ArgOpenParen
            // here.
            if (write("F(") != NX_OK || copyEscapeArgument(text, &left, 1, ArgKeep) != NX_OK ||
                copyEscapeArgument(text, &left, 1, ArgComma | ArgKeep) != NX_OK ||
                copyEscapeArgument(text, &left, 1, ArgComma | ArgCloseParen | ArgLast) != NX_OK)
                return NX_ERROR;
            return NX_OK;
        default:
            // The name comes from the function code and not from the source, so ucase(x) is
            // written as UCASE(x).
            if (write(escapeFunctionName(function)) != NX_OK)
                return NX_ERROR;
            text->keepBytes(n);
            return NX_OK;
        }
    }
};

// Gives each test its own environment and connection, and wraps expandEscapes so that a success
// and a failure can both be compared as one string.
class Escapes : public ::testing::Test {
  protected:
    void SetUp() override {
        testdriver::registerTexts();
        env = BaseEnv::create(ODBC_DRIVER_SERVER);
        ASSERT_NE(env, nullptr);
        connection = new EscapeConnection(env);
        // Makes the double quote delimit quoted text too, so a clause inside "{fn x}" is left
        // alone.
        connection->literalQuotes[1] = '"';
        // A list of words, each ended by a null; the literal's own terminator supplies the second
        // null at the end. FOR is what lets the outer-join test place its WHERE before FOR UPDATE.
        connection->clauseKeywords = "COMPUTE\0FOR\0";
    }
    // The connection goes first because it was built on the environment.
    void TearDown() override {
        delete connection;
        delete env;
    }

    struct Outcome {
        std::string text; // the rewritten text, or "!" and the message number
        uint16_t markers = 0;
        unsigned returnValue = 0;
        unsigned procedureCall = 0;
    };

    // Runs one translation under its own error scope. A failure yields "!" and the first record's
    // number, or "!0" when there is no record; a success must leave no records at all. The
    // rewritten text is copied into the outcome because the text object ends with this function.
    Outcome expand(const std::string& sql, unsigned keepReturnMarker = 0) {
        ErrorScope errors(connection);
        BaseInString text(reinterpret_cast<const unsigned char*>(sql.data()),
                          static_cast<int32_t>(sql.size()));
        Outcome o;
        // A start value that is neither 0 nor 1, so a test expecting 0 fails if expandEscapes
        // doesn't set the flag.
        o.procedureCall = 7;
        if (connection->expandEscapes(&text, keepReturnMarker, &o.markers, &o.returnValue, 0,
                                      &o.procedureCall) != NX_OK) {
            NxError* record = errors.list.getErrorAtPos(1);
            o.text = "!" + std::to_string(record ? record->number : 0);
            if (record && record->number != 0) {
                EXPECT_EQ(errors.state(1), "42000") << sql;
            }
            return o;
        }
        EXPECT_EQ(errors.list.recordCount(), 0u) << sql;
        o.text.assign(text.text, text.length);
        return o;
    }
    std::string rewrite(const std::string& sql) { return expand(sql).text; }

    BaseEnv* env = nullptr;
    EscapeConnection* connection = nullptr;
};

// An expansion begins with a space of its own, which explains the two spaces after SELECT in the
// expected texts. An unknown word in braces stays as text while clauses nested in it still expand,
// but in the vendor form it is an error. Timestamp fractions may have nine digits; ten, or a point
// with none, are refused.
TEST_F(Escapes, FindsClausesOutsideQuotesAndChecksTheirForm) {
    struct Case {
        const char* sql;
        const char* expected;
    } cases[] = {
        {"SELECT a FROM t", "SELECT a FROM t"},
        {"SELECT '{d 1}', \"{fn x}\" FROM t", "SELECT '{d 1}', \"{fn x}\" FROM t"},
        {"SELECT {d '2001-02-03'}", "SELECT  <1:2001-02-03>"},
        {"SELECT {d 2001-02-03}", "SELECT  <1:2001-02-03>"},
        {"SELECT {D   '2001-02-03'   }", "SELECT  <1:2001-02-03>"},
        {"SELECT {d '2001-2-3'}", "!6029"},
        {"SELECT {t '13:45:00'}", "SELECT  <0:13:45:00>"},
        {"SELECT {t '13:45'}", "!6030"},
        {"SELECT {ts '2001-02-03 04:05:06'}", "SELECT  <2:2001-02-03 04:05:06>"},
        {"SELECT {ts '2001-02-03 04:05:06.'}", "!6031"},
        {"SELECT {ts '2001-02-03 04:05:06.1234567890'}", "!6031"},
        {"SELECT {ts '2001-02-03 04:05:06.123456789'}",
         "SELECT  <2:2001-02-03 04:05:06.123456789>"},
        {"SELECT {b 'FF00'}, {b ''}, {l 1}", "SELECT  <21:FF00>,  <21:>,  <22:1>"},
        {"SELECT {fn}", "!6049"},
        {"SELECT {fn FOO(1)}", "!6027"},
        {"SELECT {fn ucase(x)}", "SELECT  UCASE(x)"},
        {"SELECT {fn ucase}", "!6005"},
        {"SELECT {d }", "!6005"},
        {"SELECT {fn ucase(x)", "!6021"},
        {"SELECT --(*vendor(Microsoft),product(ODBC) fn ucase(x)", "!6021"},
        {"SELECT --(*vendor(Microsoft),product(ODBC) fn ucase(x)*)--", "SELECT  UCASE(x)"},
        {"SELECT --(*VENDOR ( microsoft ), Product(odbc) d '2001-02-03' *)-- x",
         "SELECT  <1:2001-02-03> x"},
        {"SELECT --(*vendor(X),product(ODBC) fn ucase(x)*)--", "!6028"},
        {"SELECT --(*vendor(Microsoft),product(ODBC) nonsense*)--", "!6005"},
        {"SELECT {nonsense {fn ucase(x)}} FROM t", "SELECT {nonsense  UCASE(x)} FROM t"},
        {"SELECT {} FROM t", "SELECT {} FROM t"},
        {"SELECT {escape '\\'}", "!6022"},
        {"SELECT {interval '1' year}", "!6022"},
    };
    // The source text is the failure message, as it alone tells which row of the table failed.
    for (const Case& c : cases)
        EXPECT_EQ(rewrite(c.sql), c.expected) << c.sql;

    ErrorScope errors(connection);
    // Called directly, because expand keeps only the message number and this checks that the text
    // names the function. It also passes null for the optional results.
    BaseInString text(reinterpret_cast<const unsigned char*>("{fn FOO(1)}"), SQL_NTS);
    ASSERT_EQ(connection->expandEscapes(&text, 0, nullptr, nullptr, 0, nullptr), NX_ERROR);
    EXPECT_NE(errors.text(1).find("Unrecognized function escape: FOO."), std::string::npos);
}

// In the concat case the outer clause is rewritten first, giving (({fn ucase(a)})+( {d
// '2001-02-03'})), and the inner clauses are then expanded where they landed. The date has two
// spaces before it: one from the source after the comma, one from its own expansion.
TEST_F(Escapes, ExpandsNestedClausesOuterFirstAndInBothForms) {
    EXPECT_EQ(rewrite("SELECT {fn UCASE({fn LTRIM(x)})}"), "SELECT  UCASE( LTRIM(x))");
    EXPECT_EQ(rewrite("SELECT {fn concat({fn ucase(a)}, {d '2001-02-03'})} FROM t"),
              "SELECT  (( UCASE(a))+(  <1:2001-02-03>)) FROM t");
    EXPECT_EQ(rewrite("SELECT --(*vendor(Microsoft),product(ODBC) fn concat(a, b)*)--"),
              rewrite("SELECT {fn concat(a, b)}"));
    // A nested vendor clause is one argument, its commas included.
    EXPECT_EQ(rewrite("SELECT {fn concat(--(*vendor(Microsoft),product(ODBC) fn lcase(a)*)--, b)}"),
              "SELECT  (( LCASE(a))+( b))");
    // An escape quoted inside an argument stays text.
    EXPECT_EQ(rewrite("SELECT {fn concat('{d x}', 'a,b')}"), "SELECT  (('{d x}')+( 'a,b'))");
}

// By default the return marker is taken out of the text and reported through returnValue, leaving
// one marker in p(?). When it is kept, it counts as an ordinary marker, making two, and
// returnValue is 0.
TEST_F(Escapes, CountsMarkersAfterExpansionAndReportsCalls) {
    Outcome o = expand("{?=call p(?)}");
    EXPECT_EQ(o.text, " EXEC p(?)");
    EXPECT_EQ(o.markers, 1u);
    EXPECT_EQ(o.returnValue, 1u);
    EXPECT_EQ(o.procedureCall, 1u);

    o = expand("{?=call p(?)}", 1);
    EXPECT_EQ(o.text, " EXEC ? = p(?)");
    EXPECT_EQ(o.markers, 2u);
    EXPECT_EQ(o.returnValue, 0u);

    // With this flag the return marker stays in the text even though keepReturnMarker is 0. The
    // quoted '?' is not counted.
    connection->connectionFlags |= BaseConnection::SERVER_RETURN_VALUE_CALLS;
    o = expand("{ ? = call p(?, '?')}");
    EXPECT_EQ(o.text, " EXEC ? = p(?, '?')");
    EXPECT_EQ(o.markers, 2u);
    EXPECT_EQ(o.returnValue, 0u);

    // The marker inside the function clause counts once and the one in the literal doesn't, which
    // makes two.
    o = expand("SELECT ? FROM t WHERE a = {fn ucase(?)} AND b = '?'");
    EXPECT_EQ(o.markers, 2u);
    EXPECT_EQ(o.procedureCall, 0u);
    EXPECT_EQ(expand("{? call p}").text, "!6005");
    EXPECT_EQ(expand("{?=p}").text, "!6005");
}

// Commas inside nested parentheses don't separate arguments. Error 6040 stands for an argument
// list that ends too early, 6041 for one that doesn't open after the name or has text behind its
// closing parenthesis. A surplus argument, as in left(s, 3, 4), is dropped.
TEST_F(Escapes, CopiesArgumentsAndChecksTheListEnd) {
    struct Case {
        const char* sql;
        const char* expected;
    } cases[] = {
        {"{fn left(s,3)}", " SUBSTRING(s,1,3)"},
        {"{fn left(s, 3, 4)}", " SUBSTRING(s,1, 3)"},
        {"{fn left(substring(s, 1, 2), (3))}", " SUBSTRING(substring(s, 1, 2),1, (3))"},
        {"{fn left(s)}", "!6040"},
        {"{fn left(s,3) x}", "!6041"},
        {"{fn left s}", "!6041"},
        {"{fn concat(a, b}", "!6040"},
        {"{fn seconds_since_midnight(t.d)}", " F(t.d,t.d,t.d)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rewrite(c.sql), c.expected) << c.sql;
}

// The join condition moves to the front of WHERE, and an existing condition is put in parentheses
// so that an OR in it can't bind to the join condition. Without a WHERE, one is inserted before
// the next clause or the subquery's closing parenthesis. The star faces the table whose rows are
// all kept, so b.y = a.x under a LEFT join of a turns into b.y =* a.x.
TEST_F(Escapes, RewritesOuterJoinsIntoTheWhereClause) {
    struct Case {
        const char* sql;
        const char* expected;
    } cases[] = {
        {"SELECT * FROM {oj a LEFT OUTER JOIN b ON a.x = b.y} WHERE a.z = 1",
         "SELECT * FROM  a , b  WHERE a.x *= b.y AND ( a.z = 1)"},
        {"SELECT * FROM {oj a LEFT OUTER JOIN b ON a.x = b.y} WHERE a.z = 1 ORDER BY a.x",
         "SELECT * FROM  a , b  WHERE a.x *= b.y AND ( a.z = 1 )ORDER BY a.x"},
        {"SELECT * FROM {oj a RIGHT OUTER JOIN b ON a.x = b.y}",
         "SELECT * FROM  a , b  WHERE a.x =* b.y "},
        {"SELECT * FROM {oj a left outer join b ON a.x = b.y AND a.k = 1} GROUP BY a.x",
         "SELECT * FROM  a , b   WHERE a.x *= b.y AND a.k *= 1 GROUP BY a.x"},
        {"SELECT * FROM {oj a LEFT OUTER JOIN b ON b.y = a.x}",
         "SELECT * FROM  a , b  WHERE b.y =* a.x "},
        {"SELECT * FROM {oj a LEFT OUTER JOIN b LEFT OUTER JOIN c ON b.x = c.x ON a.x = b.x}",
         "SELECT * FROM  a , b , c  WHERE b.x *= c.x  AND ( a.x *= b.x )"},
        {"SELECT * FROM t WHERE k IN (SELECT k FROM {oj a LEFT OUTER JOIN b ON a.x = b.y}) AND 1 = "
         "1",
         "SELECT * FROM t WHERE k IN (SELECT k FROM  a , b  WHERE a.x *= b.y ) AND 1 = 1"},
        {"SELECT * FROM {oj a LEFT OUTER JOIN b ON a.x = b.y} FOR UPDATE",
         "SELECT * FROM  a , b   WHERE a.x *= b.y FOR UPDATE"},
        {"SELECT * FROM {oj a LEFT OUTER JOIN b ON a.x = {fn ucase(b.y)}}",
         "SELECT * FROM  a , b  WHERE a.x *=  UCASE(b.y) "},
        {"SELECT * FROM {oj a INNER JOIN b ON a.x = b.y}", "!6046"},
        {"SELECT * FROM {oj a LEFT OUTER JOIN b}", "!6047"},
        {"SELECT * FROM {oj a FULL OUTER JOIN b ON a.x = b.y}", "!6022"},
        {"SELECT * FROM {oj a LEFT OUTER JOIN b ON a.x > b.y}", "!6022"},
        {"SELECT * FROM {oj a LEFT OUTER JOIN b ON a.x = b.y AND b.z IS NULL}", "!6022"},
        {"SELECT * FROM {oj a LEFT OUTER JOIN b ON a.x = b.y AND b.n LIKE 'a%'}", "!6022"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rewrite(c.sql), c.expected) << c.sql;

    // Under this workaround only the outermost join is converted; the inner one keeps its LEFT
    // OUTER JOIN text in the FROM list.
    connection->workArounds |= BaseConnection::WA_OUTERMOST_JOIN_ONLY;
    EXPECT_EQ(
        rewrite(
            "SELECT * FROM {oj a LEFT OUTER JOIN b LEFT OUTER JOIN c ON b.x = c.x ON a.x = b.x}"),
        "SELECT * FROM  a , b LEFT OUTER JOIN c ON b.x = c.x  WHERE a.x *= b.x ");
}

// The plus forms mark the optional table's column, in every comparison or only in the first. The
// OUTER form leaves the condition unchanged and marks the table instead, so a RIGHT join has to
// swap the tables to put the optional one second.
TEST_F(Escapes, WritesTheOtherJoinNotations) {
    const char* sql = "SELECT * FROM {oj a LEFT OUTER JOIN b ON (a.x = b.y AND a.z = b.z)}";
    connection->notation = OuterJoinPlusEach;
    EXPECT_EQ(rewrite(sql), "SELECT * FROM  a , b  WHERE (a.x = b.y (+) AND a.z = b.z (+)) ");
    connection->notation = OuterJoinPlusFirst;
    EXPECT_EQ(rewrite(sql), "SELECT * FROM  a , b  WHERE (a.x = b.y (+) AND a.z = b.z) ");
    connection->notation = OuterJoinOuterKeyword;
    EXPECT_EQ(rewrite(sql), "SELECT * FROM  a , OUTER ( b ) WHERE (a.x = b.y AND a.z = b.z) ");
    EXPECT_EQ(rewrite("SELECT * FROM {oj a RIGHT OUTER JOIN b ON a.x = b.y}"),
              "SELECT * FROM   b , OUTER (a ) WHERE a.x = b.y ");
}

TEST_F(Escapes, StepsOverDoubleByteCharacters) {
    // The code page outlives this test, so it is set back at the end. The checks between are
    // EXPECT, which don't leave the function early and skip that step.
    vrnplat::selectCodePage(vrnplat::CodePage::DoubleByte);
    // Trail bytes 0x7B and 0x7D are no braces.
    EXPECT_EQ(rewrite("SELECT \x81\x7B FROM t"), "SELECT \x81\x7B FROM t");
    // Taking the trail byte 0x7D for a brace would close the clause in the middle of the
    // character.
    EXPECT_EQ(rewrite("SELECT {fn ucase(x\x81\x7D)} FROM t"), "SELECT  UCASE(x\x81\x7D) FROM t");
    // The double-byte character 0x81 0x40 counts as white space after fn. A hex escape takes in
    // every hex digit that follows, so the name after it must not begin with one.
    EXPECT_EQ(rewrite("SELECT {fn\x81\x40ucase(x)}"), "SELECT  UCASE(x)");
    vrnplat::selectCodePage(vrnplat::CodePage::SingleByte);
}

// Each level writes its argument three times, so six levels hold 3^6 = 729 copies of x. The source
// is only 175 bytes, below the limit of 200, which means that the growth during expansion has to
// trigger the error.
TEST_F(Escapes, RefusesATranslationLongerThanTheLimit) {
    connection->maxExpandedLength = 200;
    std::string sql = "x";
    for (int i = 0; i < 6; ++i)
        sql = "{fn seconds_since_midnight(" + sql + ")}";
    EXPECT_EQ(rewrite(sql), "!6090");
    connection->maxExpandedLength = 1 << 20;
    // The same text passes under the larger limit: a level turns length L into 3L + 6, so 1 grows
    // through 9, 33, 105, 321 and 969 to 2913 bytes.
    std::string expanded = rewrite(sql);
    EXPECT_GT(expanded.size(), 200u);
    EXPECT_EQ(expanded.find('{'), std::string::npos);
}

// Without a clause, the text object must still refer to the caller's buffer after a successful
// call.
TEST_F(Escapes, LeavesTheCallersTextAloneAndNestsDeeply) {
    std::string sql = "SELECT a FROM t";
    BaseInString text(reinterpret_cast<const unsigned char*>(sql.data()), SQL_NTS);
    ErrorScope errors(connection);
    ASSERT_EQ(connection->expandEscapes(&text, 0, nullptr, nullptr, 0, nullptr), NX_OK);
    EXPECT_TRUE(text.isCallerText());

    // Deeper than the closer search holds inline.
    std::string deep(5000, '{');
    deep += std::string(5000, '}');
    EXPECT_EQ(rewrite(deep), deep);
    EXPECT_EQ(rewrite(std::string(5000, '{')), "!6021");
}

// A short buffer gets a terminated prefix, SELE in 5 bytes, while the length still reports the
// full 16 so the caller can retry with enough room. A null statement and a negative length other
// than SQL_NTS are errors.
TEST_F(Escapes, NativeSqlCopiesTheTranslationWithTheOdbcRules) {
    SQLCHAR out[64];
    SQLINTEGER length = 0;
    const char* sql = "SELECT {fn ucase(x)}";
    EXPECT_EQ(connection->SQLNativeSql((SQLCHAR*)sql, SQL_NTS, out, sizeof out, &length),
              SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(out), "SELECT  UCASE(x)");
    EXPECT_EQ(length, 16);
    EXPECT_EQ(connection->SQLNativeSql((SQLCHAR*)sql, SQL_NTS, out, 5, &length),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_STREQ(reinterpret_cast<char*>(out), "SELE");
    EXPECT_EQ(length, 16);
    EXPECT_EQ(connection->SQLNativeSql(nullptr, SQL_NTS, out, sizeof out, &length), SQL_ERROR);
    EXPECT_EQ(connection->SQLNativeSql((SQLCHAR*)sql, -5, out, sizeof out, &length), SQL_ERROR);
    EXPECT_EQ(connection->SQLNativeSql((SQLCHAR*)"{fn ucase(x)", SQL_NTS, out, sizeof out, &length),
              SQL_ERROR);
    SQLCHAR state[6];
    SQLINTEGER native = 0;
    SQLCHAR message[256];
    SQLSMALLINT messageLength = 0;
    // Reads the record left by the unclosed clause just above. ODBC functions clear a handle's
    // earlier records, so no other call on the connection may come between the two.
    ASSERT_EQ(connection->errorList.SQLGetDiagRec(1, state, &native, message, sizeof message,
                                                  &messageLength),
              SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(state), "42000");
    EXPECT_NE(std::string(reinterpret_cast<char*>(message)).find("beginning with --(* or {"),
              std::string::npos);
}

} // namespace
