// Statement attributes: each value stored and read back at full width, the
// values the driver changes (01S02) and the ones it refuses.
#include <gtest/gtest.h>

#include <cstring>

#include "framework/tests/stmtdriver.h"

namespace {

using testdriver::StmtFixture;

// Fills all 64 bits, so a write of only four bytes leaves half of the pattern visible.
constexpr SQLULEN kCanary = 0xA5A5A5A5A5A5A5A5u;

// Reads an attribute into the middle of a canary-filled buffer: the value
// must fill exactly one SQLULEN.
SQLULEN readBack(StmtFixture& f, SQLINTEGER attribute, SQLRETURN* rc = nullptr) {
    // The middle element starts as the canary too: a value cut to 32 bits keeps canary bits in its
    // upper half, and a call that writes nothing returns the canary itself.
    SQLULEN buffer[3] = {kCanary, kCanary, kCanary};
    SQLRETURN r = f.statement->SQLGetStmtAttr(attribute, &buffer[1], sizeof(SQLULEN), nullptr);
    if (rc)
        *rc = r;
    // The neighbours catch a write that is too wide or misplaced. These checks also run when the
    // call failed.
    EXPECT_EQ(buffer[0], kCanary) << attribute;
    EXPECT_EQ(buffer[2], kCanary) << attribute;
    return buffer[1];
}

SQLRETURN set(StmtFixture& f, SQLINTEGER attribute, SQLULEN value) {
    // ODBC passes integer attributes inside the pointer argument itself, so numbers and real
    // addresses go through the same cast.
    return f.statement->SQLSetStmtAttr(attribute, reinterpret_cast<SQLPOINTER>(value), 0);
}

TEST(StatementAttributes, StoredAndReadAtFullWidth) {
    SQLULEN big = 0x123456789ABCull; // above 32 bits: a cut value shows
    SQLULEN pointer = reinterpret_cast<SQLULEN>(&big);
    struct Case {
        SQLINTEGER attribute;
        SQLULEN value;
    };
    // The rows are applied to one statement in this order, each read back straight after it is
    // set. The static cursor must come before the bookmarks, since bookmark support is looked up
    // for the cursor type.
    const Case cases[] = {
        {SQL_ATTR_MAX_LENGTH, big},
        {SQL_ATTR_MAX_ROWS, big},
        {SQL_ATTR_QUERY_TIMEOUT, 30},
        {SQL_ATTR_KEYSET_SIZE, 0},
        {SQL_ROWSET_SIZE, 20},
        {SQL_ATTR_ROW_ARRAY_SIZE, 50},
        {SQL_ATTR_PARAMSET_SIZE, 7},
        {SQL_ATTR_ROW_BIND_TYPE, 48},
        {SQL_ATTR_PARAM_BIND_TYPE, 24},
        {SQL_ATTR_ROW_BIND_OFFSET_PTR, pointer},
        {SQL_ATTR_PARAM_BIND_OFFSET_PTR, pointer},
        {SQL_ATTR_ROW_OPERATION_PTR, pointer},
        {SQL_ATTR_PARAM_OPERATION_PTR, pointer},
        {SQL_ATTR_ROW_STATUS_PTR, pointer},
        {SQL_ATTR_PARAM_STATUS_PTR, pointer},
        {SQL_ATTR_ROWS_FETCHED_PTR, pointer},
        {SQL_ATTR_PARAMS_PROCESSED_PTR, pointer},
        {SQL_ATTR_FETCH_BOOKMARK_PTR, pointer},
        {SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC},
        {SQL_ATTR_CONCURRENCY, SQL_CONCUR_LOCK},
        {SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE},
        {SQL_ATTR_ASYNC_ENABLE, SQL_ASYNC_ENABLE_ON},
        {SQL_ATTR_NOSCAN, SQL_NOSCAN_ON},
        {SQL_ATTR_RETRIEVE_DATA, SQL_RD_OFF},
        {SQL_ATTR_METADATA_ID, SQL_TRUE},
    };
    StmtFixture f;
    // Without these flags the timeout and asynchronous rows would be refused with HYC00, as
    // RefusedValues shows.
    f.connection->connectionFlags |= BaseConnection::SUPPORTS_QUERY_TIMEOUT | BaseConnection::SUPPORTS_ASYNC;
    // The ceiling has to lie above the rowset sizes 20 and 50, or they would be lowered with
    // 01S02.
    f.connection->maxRowsetSize = 10000;
    f.connection->cursorCapabilities[SQL_CURSOR_STATIC] = 0x40; // native bookmarks
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attribute);
        EXPECT_EQ(set(f, c.attribute, c.value), SQL_SUCCESS);
        EXPECT_EQ(readBack(f, c.attribute), c.value);
    }
    // The defaults of a new statement.
    StmtFixture g;
    // Read from a second statement, because the first one now holds the values of the table.
    EXPECT_EQ(readBack(g, SQL_ATTR_RETRIEVE_DATA), static_cast<SQLULEN>(SQL_RD_ON));
    EXPECT_EQ(readBack(g, SQL_ATTR_ROW_ARRAY_SIZE), 1u);
    EXPECT_EQ(readBack(g, SQL_ATTR_CONCURRENCY), static_cast<SQLULEN>(SQL_CONCUR_READ_ONLY));
    EXPECT_EQ(readBack(g, SQL_ATTR_APP_ROW_DESC), reinterpret_cast<SQLULEN>(g.statement->implicitArd));
    EXPECT_EQ(readBack(g, SQL_ATTR_IMP_PARAM_DESC), reinterpret_cast<SQLULEN>(g.statement->ipd));
}

// A request the driver cannot meet is replaced by the nearest value it offers: the call succeeds
// with 01S02, and the attribute reads back as the replacement. What is on offer comes from the
// connection fields that each row of the table sets.
TEST(StatementAttributes, ChangedValues) {
    struct Case {
        const char* what;
        SQLINTEGER attribute;
        SQLULEN value;
        SQLULEN stored;
        uint32_t scrollOptions;
        uint32_t scrollConcurrency;
        bool staticToKeyset;
    };
    constexpr uint32_t FO = SQL_SO_FORWARD_ONLY, ST = SQL_SO_STATIC, KS = SQL_SO_KEYSET_DRIVEN;
    // A dynamic cursor becomes keyset-driven where that is offered, even beside static, and static
    // otherwise. A static cursor falls back to forward-only although keyset is offered, unless the
    // connection carries STATIC_TO_KEYSET.
    const Case cases[] = {
        {"dynamic to static", SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_DYNAMIC, SQL_CURSOR_STATIC, FO | ST, 1, false},
        {"dynamic to keyset", SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_DYNAMIC, SQL_CURSOR_KEYSET_DRIVEN, FO | KS | ST, 1, false},
        {"static to keyset", SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC, SQL_CURSOR_KEYSET_DRIVEN, FO | KS, 1, true},
        {"static to forward", SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC, SQL_CURSOR_FORWARD_ONLY, FO | KS, 1, false},
        {"lock to read only", SQL_ATTR_CONCURRENCY, SQL_CONCUR_LOCK, SQL_CONCUR_READ_ONLY, FO, SQL_SCCO_READ_ONLY, false},
        {"lock to values", SQL_ATTR_CONCURRENCY, SQL_CONCUR_LOCK, SQL_CONCUR_VALUES, FO,
         SQL_SCCO_READ_ONLY | SQL_SCCO_OPT_VALUES, false},
        {"row array above the ceiling", SQL_ATTR_ROW_ARRAY_SIZE, 20000, 10000, FO, 1, false},
        {"paramset above 65535", SQL_ATTR_PARAMSET_SIZE, 70000, 65535, FO, 1, false},
        {"keyset size", SQL_ATTR_KEYSET_SIZE, 100, 0, FO, 1, false},
        {"bookmarks without cursor support", SQL_ATTR_USE_BOOKMARKS, SQL_UB_ON, SQL_UB_OFF, FO, 1, false},
        {"bookmarks 5 keeps the old value", SQL_ATTR_USE_BOOKMARKS, 5, SQL_UB_OFF, FO, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new statement for each row keeps the record count at exactly one and lets no earlier
        // setting influence the next.
        StmtFixture f;
        f.connection->scrollOptions = c.scrollOptions;
        f.connection->scrollConcurrency = c.scrollConcurrency;
        // This is the ceiling to which the row array size of 20000 is lowered.
        f.connection->maxRowsetSize = 10000;
        f.connection->cursorCapabilities[SQL_CURSOR_KEYSET_DRIVEN] = 1; // bookmarks settable, none offered
        if (c.staticToKeyset)
            f.connection->connectionFlags |= BaseConnection::STATIC_TO_KEYSET;
        EXPECT_EQ(set(f, c.attribute, c.value), SQL_SUCCESS_WITH_INFO);
        EXPECT_EQ(f.state(), "01S02");
        EXPECT_EQ(f.records(), 1u);
        EXPECT_EQ(readBack(f, c.attribute), c.stored);
    }
    // NOSCAN 2 clears the flag; KEYSET_SIZE 0 is silent.
    StmtFixture f;
    set(f, SQL_ATTR_NOSCAN, 1);
    // The flag was set just before, so reading 0 afterwards shows that it was really cleared.
    EXPECT_EQ(set(f, SQL_ATTR_NOSCAN, 2), SQL_SUCCESS);
    EXPECT_EQ(readBack(f, SQL_ATTR_NOSCAN), 0u);
    // Zero is what any other keyset size is changed to, so asking for it alters nothing and gives
    // no warning.
    EXPECT_EQ(set(f, SQL_ATTR_KEYSET_SIZE, 0), SQL_SUCCESS);
}

TEST(StatementAttributes, RefusedValues) {
    struct Case {
        const char* what;
        SQLINTEGER attribute;
        SQLULEN value;
        const char* sqlState;
    };
    // Zero sizes and unknown enumeration values are wrong in themselves and give HY024. The HYC00
    // rows ask for something this connection does not offer; a query timeout is accepted once its
    // flag is set.
    const Case cases[] = {
        {"row array size 0", SQL_ATTR_ROW_ARRAY_SIZE, 0, "HY024"},
        {"paramset size 0", SQL_ATTR_PARAMSET_SIZE, 0, "HY024"},
        {"rowset size 0", SQL_ROWSET_SIZE, 0, "HY024"},
        {"cursor type 9", SQL_ATTR_CURSOR_TYPE, 9, "HY024"},
        {"concurrency 0", SQL_ATTR_CONCURRENCY, 0, "HY024"},
        {"query timeout without support", SQL_ATTR_QUERY_TIMEOUT, 5, "HYC00"},
        {"async without support", SQL_ATTR_ASYNC_ENABLE, 1, "HYC00"},
        {"an unknown attribute", 999, 1, "HYC00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StmtFixture f;
        // Read before the attempt, so the comparison does not depend on knowing the default. For
        // an attribute that cannot be read, both reads can return the canary and still compare
        // equal.
        SQLULEN before = readBack(f, c.attribute);
        EXPECT_EQ(set(f, c.attribute, c.value), SQL_ERROR);
        EXPECT_EQ(f.state(), c.sqlState);
        EXPECT_EQ(readBack(f, c.attribute), before);
    }
    StmtFixture f;
    // A read without a place for the value is refused with HY009.
    EXPECT_EQ(f.statement->SQLGetStmtAttr(SQL_ATTR_MAX_ROWS, nullptr, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(f.state(), "HY009");
}

TEST(StatementAttributes, ApplicationDescriptors) {
    StmtFixture f;
    // Brings its own connection, which is what makes its descriptors foreign to the first
    // statement.
    StmtFixture other;
    BaseStatement* s = f.statement;
    auto* user = new testdriver::TestDescriptor(f.connection);
    auto* foreign = new testdriver::TestDescriptor(other.connection);
    // A user descriptor is installed; NULL and the implicit one both give
    // the implicit descriptor back.
    for (SQLINTEGER attribute : {SQL_ATTR_APP_ROW_DESC, SQL_ATTR_APP_PARAM_DESC}) {
        SCOPED_TRACE(attribute);
        // Each attribute has its own implicit descriptor, and the pairing matters: the checks
        // below expect that very one back.
        BaseAXD* implicit = attribute == SQL_ATTR_APP_ROW_DESC ? s->implicitArd : s->implicitApd;
        EXPECT_EQ(set(f, attribute, reinterpret_cast<SQLULEN>(user)), SQL_SUCCESS);
        EXPECT_EQ(readBack(f, attribute), reinterpret_cast<SQLULEN>(user));
        EXPECT_EQ(set(f, attribute, 0), SQL_SUCCESS);
        EXPECT_EQ(readBack(f, attribute), reinterpret_cast<SQLULEN>(implicit));
        set(f, attribute, reinterpret_cast<SQLULEN>(user));
        EXPECT_EQ(set(f, attribute, reinterpret_cast<SQLULEN>(implicit)), SQL_SUCCESS);
        EXPECT_EQ(readBack(f, attribute), reinterpret_cast<SQLULEN>(implicit));
        // Refused: an implementation descriptor, another statement's
        // implicit one (HY017), another connection's (HY024).
        EXPECT_EQ(set(f, attribute, reinterpret_cast<SQLULEN>(s->ird)), SQL_ERROR);
        EXPECT_EQ(f.state(), "HY017");
        EXPECT_EQ(set(f, attribute, reinterpret_cast<SQLULEN>(s->ipd)), SQL_ERROR);
        EXPECT_EQ(f.state(), "HY017");
        // This descriptor is both implicit and from another connection. HY017 shows that being
        // implicit is judged before the connection is.
        EXPECT_EQ(set(f, attribute, reinterpret_cast<SQLULEN>(other.statement->implicitArd)), SQL_ERROR);
        EXPECT_EQ(f.state(), "HY017");
        EXPECT_EQ(set(f, attribute, reinterpret_cast<SQLULEN>(foreign)), SQL_ERROR);
        EXPECT_EQ(f.state(), "HY024");
        // None of the four refusals disturbed the descriptor that was installed before them.
        EXPECT_EQ(readBack(f, attribute), reinterpret_cast<SQLULEN>(implicit));
    }
    // The implementation descriptors cannot be replaced, and setting them
    // changes nothing.
    EXPECT_EQ(set(f, SQL_ATTR_IMP_ROW_DESC, reinterpret_cast<SQLULEN>(user)), SQL_SUCCESS);
    // The call above reports success, yet the statement keeps its own descriptor.
    EXPECT_EQ(readBack(f, SQL_ATTR_IMP_ROW_DESC), reinterpret_cast<SQLULEN>(s->ird));
    // Both are deleted while the connections still exist. The loop ended with the implicit
    // descriptors installed, so the statement no longer points at user.
    delete foreign;
    delete user;
}

TEST(StatementAttributes, RowNumberAndBookmark) {
    StmtFixture f;
    f.connection->cursorCapabilities[SQL_CURSOR_STATIC] = 0x400000; // emulated bookmarks
    f.statement->options.cursorType = SQL_CURSOR_STATIC;
    SQLRETURN rc;
    // Nothing has been executed yet, so there is no cursor to have a row number and the answer is
    // 24000.
    readBack(f, SQL_ROW_NUMBER, &rc);
    EXPECT_EQ(rc, SQL_ERROR);
    EXPECT_EQ(f.state(), "24000");
    // Makes the next execution produce a result with one column, and so open a cursor.
    f.statement->resultColumnsToDescribe = 1;
    ASSERT_EQ(f.execDirect("SELECT a FROM t"), SQL_SUCCESS);
    // The third rowset of 10 rows, on its second row.
    f.statement->position = 21;
    // position counts from 1 and rowInRowset from 0: the third rowset starts at row 21, and its
    // second row is 21 + 1 = 22.
    f.statement->rowInRowset = 1;
    EXPECT_EQ(readBack(f, SQL_ROW_NUMBER), 22u);
    // Bookmarks are still off, so the same row that has a number has no bookmark, and HY011 is
    // reported.
    readBack(f, SQL_GET_BOOKMARK, &rc);
    EXPECT_EQ(rc, SQL_ERROR);
    EXPECT_EQ(f.state(), "HY011");
    // Written to the options directly, as the cursor is already open. The emulated bookmark is
    // then the row number, 22.
    f.statement->options.useBookmarks = SQL_UB_VARIABLE;
    EXPECT_EQ(readBack(f, SQL_GET_BOOKMARK), 22u);
    // A deleted row has no number.
    ASSERT_EQ(f.statement->ird->resetRowStatus(10), NX_OK);
    f.statement->ird->rowStatus[1] = SQL_ROW_DELETED;
    readBack(f, SQL_ROW_NUMBER, &rc);
    EXPECT_EQ(rc, SQL_ERROR);
    EXPECT_EQ(f.state(), "HY109");
}

TEST(StatementAttributes, ScrollOptions) {
    StmtFixture f;
    f.connection->scrollOptions = SQL_SO_FORWARD_ONLY | SQL_SO_MIXED;
    f.connection->scrollConcurrency = SQL_SCCO_READ_ONLY;
    // The arguments are concurrency, keyset size and rowset size. A keyset of 100 that is larger
    // than the rowset of 10 asks for a mixed cursor, which is stored as keyset-driven with a
    // keyset size.
    ASSERT_EQ(f.statement->SQLSetScrollOptions(SQL_CONCUR_READ_ONLY, 100, 10), SQL_SUCCESS);
    EXPECT_EQ(readBack(f, SQL_ATTR_CURSOR_TYPE), static_cast<SQLULEN>(SQL_CURSOR_KEYSET_DRIVEN));
    // Here the keyset size is kept, whereas setting SQL_ATTR_KEYSET_SIZE to 100 stores 0.
    EXPECT_EQ(readBack(f, SQL_ATTR_KEYSET_SIZE), 100u);
    EXPECT_EQ(readBack(f, SQL_ROWSET_SIZE), 10u);
    // One rowset argument fills both the older and the newer size attribute.
    EXPECT_EQ(readBack(f, SQL_ATTR_ROW_ARRAY_SIZE), 10u);
    // Only read-only concurrency is offered, and this call refuses the request instead of lowering
    // it with 01S02.
    EXPECT_EQ(f.statement->SQLSetScrollOptions(SQL_CONCUR_LOCK, 0, 1), SQL_ERROR);
    EXPECT_EQ(f.state(), "HYC00");
    // Dynamic scrolling is not among the offered options either, and the refusal must come before
    // any of the values is stored.
    EXPECT_EQ(f.statement->SQLSetScrollOptions(SQL_CONCUR_READ_ONLY, SQL_SCROLL_DYNAMIC, 1), SQL_ERROR);
    EXPECT_EQ(readBack(f, SQL_ATTR_KEYSET_SIZE), 100u); // nothing stored
}

TEST(StatementAttributes, RowCountQuery) {
    StmtFixture f;
    // The value of this attribute is the address that receives the count, so 0 is a null pointer
    // and gives HY009.
    EXPECT_EQ(set(f, 1047, 0), SQL_ERROR);
    EXPECT_EQ(f.state(), "HY009");
    SQLUINTEGER rows = 7;
    EXPECT_EQ(set(f, 1047, reinterpret_cast<SQLULEN>(&rows)), SQL_ERROR); // the framework counts no rows
    EXPECT_EQ(f.state(), "HYC00");

    // With a server that counts: a 32-bit answer, asked once per result.
    f.statement->resultRows = 1234;
    f.statement->numRowsAsked = 0;
    f.statement->resultColumnsToDescribe = 1;
    ASSERT_EQ(f.execDirect("SELECT a FROM t"), SQL_SUCCESS);
    // The middle element receives the answer and its neighbours guard it, as in readBack(), but
    // with 32-bit elements because the answer is that wide.
    SQLUINTEGER answer[3] = {0xA5A5A5A5u, 0xA5A5A5A5u, 0xA5A5A5A5u};
    EXPECT_EQ(set(f, 1047, reinterpret_cast<SQLULEN>(&answer[1])), SQL_SUCCESS);
    EXPECT_EQ(set(f, 1047, reinterpret_cast<SQLULEN>(&answer[1])), SQL_SUCCESS);
    EXPECT_EQ(answer[1], 1234u);
    EXPECT_EQ(answer[0], 0xA5A5A5A5u);
    EXPECT_EQ(answer[2], 0xA5A5A5A5u);
    // The attribute was set twice, yet the server was asked once: the second answer came from the
    // count kept with the result.
    EXPECT_EQ(f.statement->numRowsAsked, 1);
    // A new result asks again.
    ASSERT_EQ(f.statement->SQLFreeStmt(SQL_CLOSE), SQL_SUCCESS);
    // Closing and executing again drops the kept count, so the next request raises the counter to
    // 2.
    ASSERT_EQ(f.execDirect("SELECT a FROM t"), SQL_SUCCESS);
    EXPECT_EQ(set(f, 1047, reinterpret_cast<SQLULEN>(&answer[1])), SQL_SUCCESS);
    EXPECT_EQ(f.statement->numRowsAsked, 2);
}

// Statement attributes set on the connection: every statement of the
// connection takes them, and so does every new one.
TEST(StatementAttributes, SetOnTheConnection) {
    // This statement exists before the connection attributes are set, so it shows that they reach
    // statements already open.
    StmtFixture f;
    f.connection->maxRowsetSize = 100;
    ASSERT_EQ(f.connection->SQLSetConnectAttr(SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(10), 0), SQL_SUCCESS);
    EXPECT_EQ(readBack(f, SQL_ATTR_MAX_ROWS), 10u);
    // Above the ceiling: lowered, with 01S02.
    EXPECT_EQ(f.connection->SQLSetConnectAttr(SQL_ROWSET_SIZE, reinterpret_cast<SQLPOINTER>(500), 0),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(readBack(f, SQL_ROWSET_SIZE), 100u);
    // Declared after the fixture, so it is destroyed first, while the connection it uses is still
    // alive.
    testdriver::StmtStatement fresh(f.connection);
    ASSERT_EQ(fresh.initialize(), NX_OK);
    EXPECT_EQ(fresh.options.maxRows, 10u);
    // A new statement takes the lowered value of 100, not the 500 that was asked for.
    EXPECT_EQ(fresh.options.rowsetSize, 100);
    // ODBC 2's SQL_BIND_TYPE lives in the ARD: existing and new statements.
    ASSERT_EQ(f.connection->SQLSetConnectAttr(SQL_BIND_TYPE, reinterpret_cast<SQLPOINTER>(64), 0), SQL_SUCCESS);
    EXPECT_EQ(readBack(f, SQL_ATTR_ROW_BIND_TYPE), 64u);
    testdriver::StmtStatement later(f.connection);
    ASSERT_EQ(later.initialize(), NX_OK);
    // The bind type is read from the descriptor, where initialize() has placed the value kept by
    // the connection.
    EXPECT_EQ(later.ard->bindType, 64u);
    // Refused as on a statement.
    EXPECT_EQ(f.connection->SQLSetConnectAttr(SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(5), 0), SQL_ERROR);
}

} // namespace

