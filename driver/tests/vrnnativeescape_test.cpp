// The server forms of escape clauses, without a server: a framework
// connection whose expandNativeEscape is the server driver's expansion at a
// given server version.
#include <gtest/gtest.h>

#include <string>

#include "driver/vrnnativeescape.h"
#include "framework/basestring.h"
#include "framework/tests/testdriver.h"

namespace {

using testdriver::ErrorScope;

// Sends the framework's escape expansion to the driver's function, with this object as the
// connection. Parsing stays in the framework, so the tests cover both halves together.
class NativeConnection : public testdriver::TestConnection {
  public:
    using TestConnection::TestConnection;
    // A plain field, so a test can change the version between two expansions. At this value
    // SQL_DECIMAL converts to decimal(38,4), at 492 to money.
    uint32_t serverVersion = 1102;
    NxStatus expandNativeEscape(NxReplaceString* text, uint32_t n, EscapeType kind,
                                EscapeFunctionType function) override {
        return vrnExpandNativeEscape(*this, serverVersion, text, n, kind, function);
    }
};

class NativeEscapes : public ::testing::Test {
  protected:
    void SetUp() override {
        testdriver::registerTexts();
        env = BaseEnv::create(ODBC_DRIVER_SERVER);
        ASSERT_NE(env, nullptr);
        connection = new NativeConnection(env);
        // With the double quote known as a quote character, the parenthesis inside "a(b" in the
        // call test belongs to the name and does not open the argument list.
        connection->literalQuotes[1] = '"';
        // Each keyword ends with a NUL, and the literal's own terminator adds the empty entry that
        // ends the list. The outer join test needs COMPUTE here, as the generated WHERE must go in
        // front of that clause.
        connection->clauseKeywords = "COMPUTE\0FOR\0";
        connection->connectionFlags |= BaseConnection::SERVER_RETURN_VALUE_CALLS;
    }
    void TearDown() override {
        delete connection;
        delete env;
    }
    // The text without its leading blank, or "!" and the message number.
    std::string expand(const std::string& sql) {
        // A scope for each call, so that position 1 holds this call's first error and not one from
        // an earlier case.
        ErrorScope errors(connection);
        BaseInString text(reinterpret_cast<const unsigned char*>(sql.data()),
                          static_cast<int32_t>(sql.size()));
        if (connection->expandEscapes(&text, 0, nullptr, nullptr, 0, nullptr) != NX_OK) {
            // A failure without a record gives "!0". One with a number must also carry state
            // 42000, and 6045 has its text added because the text names the rejected type.
            NxError* record = errors.list.getErrorAtPos(1);
            if (record && record->number) {
                EXPECT_EQ(errors.state(1), "42000") << sql;
            }
            return "!" + std::to_string(record ? record->number : 0) +
                   (record && record->number == 6045 ? std::string(":") + errors.text(1) : "");
        }
        std::string out(text.text, text.length);
        // Only one blank goes. Those written before nested escapes stay, which is why the expected
        // texts contain forms such as "UPPER( LTRIM(x))".
        return out.size() && out[0] == ' ' ? out.substr(1) : out;
    }
    // What the statement path writes for a parameter value of a literal kind.
    std::string literal(EscapeType kind, const std::string& value) {
        // Calls the expansion directly with the bare value, with no braces or quotes, so the
        // framework's parser has checked nothing beforehand.
        ErrorScope errors(connection);
        NxString target;
        EXPECT_EQ(target.initialize(value.data(), static_cast<uint32_t>(value.size())), NX_OK);
        NxStatus status;
        {
            // The inner block ends the rewrite object's life before target is read below.
            NxReplaceString rewrite(&target);
            status = connection->expandNativeEscape(&rewrite, static_cast<uint32_t>(value.size()),
                                                    kind, EscapeFnNone);
        }
        if (status != NX_OK)
            return "!" + std::to_string(errors.list.getErrorAtPos(1)->number);
        return std::string(target.text, target.length);
    }

    BaseEnv* env = nullptr;
    NativeConnection* connection = nullptr;
};

// Hours 0 and 12 are both written as 12, with AM and PM, and hour 24 is refused. The expected
// fractions fit the server's datetime steps of 1/300 second, rounded up to a whole millisecond:
// .003 is one step, 3.33 ms, written 004; .006 is two, 6.67 ms, written 007; .123456 falls on step
// 37, 123.33 ms, written 124; .5 is step 150, exactly 500. A zero fraction is left out.
TEST_F(NativeEscapes, WritesDatesTimesAndTimestampsOnTheTwelveHourClock) {
    struct Case {
        const char* sql;
        const char* expected;
    } cases[] = {
        {"{d '2001-02-03'}", "'20010203'"},
        {"{t '13:45:00'}", "'01:45:00PM'"},
        {"{t '00:10:00'}", "'12:10:00AM'"},
        {"{t '12:00:00'}", "'12:00:00PM'"},
        {"{t '24:00:00'}", "!6030"},
        {"{ts '2001-02-03 04:05:06'}", "'20010203 04:05:06AM'"},
        {"{ts '2001-02-03 23:05:06.123456'}", "'20010203 11:05:06:124PM'"},
        {"{ts '2001-02-03 04:05:06.5'}", "'20010203 04:05:06:500AM'"},
        {"{ts '2001-02-03 04:05:06.003'}", "'20010203 04:05:06:004AM'"},
        {"{ts '2001-02-03 04:05:06.006'}", "'20010203 04:05:06:007AM'"},
        {"{ts '2001-02-03 04:05:06.000'}", "'20010203 04:05:06AM'"},
        {"{b 'FF00'}", "0xFF00"},
        {"{b ''}", "0x"},
        {"{b 'FF0G'}", "!6005"},
        {"{l 1}", "0x1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(expand(c.sql), c.expected) << c.sql;
}

// A timestamp may stop after the minutes, but a half-written seconds field or a missing time is
// refused. The date "2001-02-0'" has the right length, so only a check of each character catches
// the quote, which would otherwise end the literal early. Binary values are written without
// quotes, so anything but hex digits must be refused; an empty one is valid and gives 0x.
TEST_F(NativeEscapes, ChecksParameterValuesBeforeReadingThem) {
    EXPECT_EQ(literal(EscapeTimestamp, "2001-02-03 16:05"), "'20010203 04:05PM'");
    EXPECT_EQ(literal(EscapeTimestamp, "2001-02-03 16:05:0"), "!6031");
    EXPECT_EQ(literal(EscapeTimestamp, "2001-02-03"), "!6031");
    EXPECT_EQ(literal(EscapeDate, "2001-02"), "!6029");
    EXPECT_EQ(literal(EscapeDate, "2001-02-0'"), "!6029");
    EXPECT_EQ(literal(EscapeTime, ""), "!6030");
    EXPECT_EQ(literal(EscapeTime, "1x:00:00"), "!6030");
    EXPECT_EQ(literal(EscapeBinary, ""), "0x");
    EXPECT_EQ(literal(EscapeBinary, "00'; DROP TABLE t --"), "!6005");
    EXPECT_EQ(literal(EscapeBit, "0"), "0x0");
}

// Shows three outcomes: a plain rename, a composed expression, or a refusal. concat and mod put
// parentheses around each operand and the whole, so operators inside an argument or around the
// call cannot regroup it. atan2 swaps its arguments, and the blank after the comma moves with the
// second one. For 01:02:03, seconds_since_midnight gives (1*60+2)*60+3 = 3723. The errors differ:
// 6040 for too few arguments, 6041 for a missing parenthesis, 6022 for a function or clause with
// no server form.
TEST_F(NativeEscapes, RenamesAndComposesScalarFunctions) {
    struct Case {
        const char* sql;
        const char* expected;
    } cases[] = {
        {"{fn ucase(x)}", "UPPER(x)"},
        {"{fn lcase(x)}", "LOWER(x)"},
        {"{fn length(x)}", "LEN(x)"},
        {"{fn repeat(x, 2)}", "REPLICATE(x, 2)"},
        {"{fn atan2(1, 0)}", "ATN2( 0,1)"},
        {"{fn now()}", "GETDATE()"},
        {"{fn user()}", "USER_NAME()"},
        {"{fn database()}", "DB_NAME()"},
        {"{fn ifnull(a, 0)}", "ISNULL(a, 0)"},
        {"{fn soundex(x)}", "SOUNDEX(x)"},
        {"{fn dayname(d)}", "DATENAME(weekday,d)"},
        {"{fn monthname(d)}", "DATENAME(month,d)"},
        {"{fn dayofyear(d)}", "DATEPART(dy,d)"},
        {"{fn week (d)}", "DATEPART(week,d)"},
        {"{fn year d}", "!6041"},
        {"{fn concat(a, 'b')}", "((a)+( 'b'))"},
        {"{fn mod(7, 3)}", "((7)%( 3))"},
        {"{fn left(s,3,4)}", "SUBSTRING(s,1,3)"},
        {"{fn left(s)}", "!6040"},
        {"{fn seconds_since_midnight(d)}",
         "((DATEPART(HOUR,d)*60+DATEPART(MINUTE,d))*60+DATEPART(SECOND,d))"},
        {"{fn julian_day(d)}", "(DATEDIFF(DAY,'1753-1-1',d)+2361331)"},
        {"{fn ucase({fn ltrim(x)})}", "UPPER( LTRIM(x))"},
        {"{fn curdate()}", "!6022"},
        {"{fn insert(a, 1, 2, b)}", "!6022"},
        {"{fn locate(a, b)}", "!6022"},
        {"{fn truncate(1.5, 0)}", "!6022"},
        {"{escape '\\'}", "!6022"},
        {"{interval '1' day}", "!6022"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(expand(c.sql), c.expected) << c.sql;
}

// Type names match in either case. The escape carries no length or precision, so the expansion
// supplies them: 255 for the character and binary types, (38,4) for decimal. A missing type is
// reported as an empty name, and text after the closing parenthesis gives 6041.
TEST_F(NativeEscapes, ConvertsToTheServersTypes) {
    struct Case {
        const char* sql;
        const char* expected;
    } cases[] = {
        {"{fn CONVERT(x, sql_varchar)}", "CONVERT(varchar(255),x)"},
        {"{fn CONVERT(x, SQL_CHAR)}", "CONVERT(char(255),x)"},
        {"{fn CONVERT(x, SQL_INTEGER)}", "CONVERT(int,x)"},
        {"{fn CONVERT({fn ucase(x)}, SQL_LONGVARCHAR)}", "CONVERT(text, UPPER(x))"},
        {"{fn CONVERT(x, SQL_DECIMAL)}", "CONVERT(decimal(38,4),x)"},
        {"{fn CONVERT(x, SQL_TYPE_TIMESTAMP)}", "CONVERT(datetime,x)"},
        {"{fn CONVERT(x, SQL_VARBINARY)}", "CONVERT(varbinary(255),x)"},
        {"{fn CONVERT(x, SQL_DATE)}", "!6045:'SQL_DATE' is not a valid ODBC SQL type for CONVERT"},
        {"{fn CONVERT(x)}", "!6045:'' is not a valid ODBC SQL type for CONVERT"},
        {"{fn CONVERT(x, SQL_BIT) y}", "!6041"},
    };
    for (const Case& c : cases) {
        std::string got = expand(c.sql);
        // The message begins with bracketed prefixes. This keeps what follows "driver]", seven
        // characters long, so the table holds only the wording.
        if (got.rfind("!6045:", 0) == 0)
            got = "!6045:" + got.substr(got.find("driver]") + 7);
        EXPECT_EQ(got, c.expected) << c.sql;
    }
    // The connection is built anew for each test, so this change does not reach the others.
    connection->serverVersion = 492;
    EXPECT_EQ(expand("{fn CONVERT(x, SQL_DECIMAL)}"), "CONVERT(money,x)");
}

// A call loses its parentheses, so p() leaves a trailing blank, while an unclosed list or text
// after it gives 6005. An outer join becomes a comma list, its ON condition moving to a WHERE
// placed before any ORDER BY or COMPUTE, with *= for left and =* for right. Those operators cannot
// express a full join, so it is refused.
TEST_F(NativeEscapes, WritesCallsAndOuterJoins) {
    struct Case {
        const char* sql;
        const char* expected;
    } cases[] = {
        {"{call p}", "EXEC p"},
        {"{call p(?, ?)}", "EXEC p ?, ?"},
        {"{?=call p(?)}", "EXEC ? = p ?"},
        {"{call p()}", "EXEC p "},
        {"{call p(}", "!6005"},
        {"{call p(1) x}", "!6005"},
        {"{call \"a(b\"(1)}", "EXEC \"a(b\" 1"},
        {"SELECT * FROM {oj a RIGHT OUTER JOIN b ON a.x = b.y} ORDER BY 1",
         "SELECT * FROM  a , b   WHERE a.x =* b.y ORDER BY 1"},
        {"SELECT * FROM {oj a LEFT OUTER JOIN b ON a.x = b.y} COMPUTE count(*)",
         "SELECT * FROM  a , b   WHERE a.x *= b.y COMPUTE count(*)"},
        {"SELECT * FROM {oj a FULL OUTER JOIN b ON a.x = b.y}", "!6022"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(expand(c.sql), c.expected) << c.sql;
}

// Keeps vrnIsEscapeFunctionExpanded in step with the expansion itself, including for functions
// added to the enumeration later. The four arguments do not suit every function, so an expanded
// one may still fail with another number; what counts is that 6022 appears exactly when the
// predicate says no.
TEST_F(NativeEscapes, EveryFunctionIsExpandedOrRefused) {
    for (int f = 1; f < EscapeFnCount; ++f) {
        auto function = static_cast<EscapeFunctionType>(f);
        std::string sql =
            std::string("{fn ") + escapeFunctionName(function) + "(a, b, c, SQL_INTEGER)}";
        std::string got = expand(sql);
        if (vrnIsEscapeFunctionExpanded(function))
            EXPECT_NE(got, "!6022") << sql;
        else
            EXPECT_EQ(got, "!6022") << sql;
    }
}

} // namespace
