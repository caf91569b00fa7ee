// The CURRENT OF emulation on the framework's test driver: the search
// condition a positioned statement becomes (which columns make the key, how
// their names are written, LIKE for columns searchable only so, IS NULL for
// a NULL key, rebuilt when that changes), the key values it binds behind its
// own parameters, and the 34000 errors of a cursor that cannot serve.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/basedescriptor.h"
#include "framework/baseconvert.h"
#include "framework/baserecord.h"
#include "framework/tests/stmtdriver.h"

using namespace testdriver;

namespace {

// A connection whose identifier quote a test sets (" " means none).
class QuoteConnection : public StmtConnection {
  public:
    std::string quote = "\"";
    explicit QuoteConnection(BaseEnv* env) : StmtConnection(env) {}
    NxStatus getAskedForInfo(uint16_t item, BaseInfoValue& value) override {
        if (item == SQL_IDENTIFIER_QUOTE_CHAR)
            return value.setText(quote.c_str());
        return StmtConnection::getAskedForInfo(item, value);
    }
    // Statements the framework creates itself record what they run.
    NxStatus allocStatement(BaseStatement** out) override {
        auto* s = new StmtStatement(this);
        s->initialize();
        *out = s;
        return NX_OK;
    }
};

// One result column of the cursor as the server would describe it.
struct Column {
    std::string label;      // what the application sees
    std::string base;       // the base column name ("" none)
    std::string table;      // the origin table ("" none)
    SQLSMALLINT searchable; // SQL_PRED_*
};

// A cursor statement whose result has the given columns (all varchar) and
// rows (values as text; "\x01" is NULL), fetched by fetchRow.
class CursorStatement : public StmtStatement {
  public:
    std::vector<Column> columns;
    std::vector<std::vector<std::string>> rows;
    size_t current = 0;

    explicit CursorStatement(BaseConnection* c) : StmtStatement(c) {}
    NxStatus executePreparedStmt() override {
        resultColumnsToDescribe = static_cast<uint16_t>(columns.size());
        if (StmtStatement::executePreparedStmt() != NX_OK || allocArrays(resultColumnsToDescribe, ArraysIRD) != NX_OK)
            return NX_ERROR;
        for (uint16_t i = 1; i <= columns.size(); ++i) {
            const Column& c = columns[i - 1];
            BaseIRDRecord* r = irdRecord(i);
            r->type = SQL_VARCHAR;
            r->length = r->precision = 20;
            r->octetLength = 20;
            r->searchable = c.searchable;
            r->updatable = SQL_ATTR_READWRITE_UNKNOWN;
            r->stringBits |= BaseIRDRecord::SERVER_COLUMN;
            if (r->setName(c.label.c_str(), c.label.size()) != NX_OK ||
                (!c.base.empty() && r->setBaseColumnName(c.base.c_str()) != NX_OK) ||
                (!c.table.empty() && r->setBaseTableName(c.table.c_str()) != NX_OK))
                return NX_ERROR;
        }
        current = 0;
        return NX_OK;
    }
    NxStatus fetchRow(uint16_t* noData) override {
        *noData = current >= rows.size();
        if (!*noData)
            ++current;
        return NX_OK;
    }
    NxStatus columnValue(uint16_t column, const void** data, int64_t* length, uint16_t* sourceType) override {
        const std::string& v = rows.at(current - 1).at(column - 1u);
        *sourceType = IT_CHAR;
        *data = v.data();
        *length = v == "\x01" ? -1 : static_cast<int64_t>(v.size());
        return NX_OK;
    }
};

class CurrentOf : public ::testing::Test {
  protected:
    DriverFixture<QuoteConnection, StmtStatement> f;
    CursorStatement* cursor = nullptr;

    void TearDown() override { delete cursor; }

    // The cursor c1 on `select`, fetched `fetches` rows.
    void openCursor(const std::vector<Column>& columns, const std::vector<std::vector<std::string>>& rows,
                    const char* select, int fetches) {
        cursor = new CursorStatement(f.connection);
        cursor->initialize();
        cursor->columns = columns;
        cursor->rows = rows;
        ASSERT_EQ(cursor->SQLSetCursorName((SQLCHAR*)"c1", SQL_NTS), SQL_SUCCESS);
        ASSERT_EQ(cursor->SQLExecDirect((SQLCHAR*)select, SQL_NTS), SQL_SUCCESS);
        for (int i = 0; i < fetches; ++i)
            ASSERT_EQ(cursor->SQLFetch(), SQL_SUCCESS);
    }
};

// Which columns make the key and how the condition writes them.
TEST_F(CurrentOf, TheConditionUsesTheTargetTablesBaseColumnsQuotedAndComparedAsSearchable) {
    struct Case {
        const char* what;
        std::string quote;
        std::vector<Column> columns;
        const char* positioned;
        const char* compiled;
        std::vector<std::string> keyValues; // bound behind the own parameters
    };
    const std::vector<Case> cases = {
        {"base names, not labels", "\"",
         {{"label_k", "k", "t", SQL_PRED_SEARCHABLE}, {"a", "a", "t", SQL_PRED_SEARCHABLE}},
         "UPDATE t SET a = ? WHERE CURRENT OF c1",
         "UPDATE t SET a = ? WHERE (\"k\" = ?) AND (\"a\" = ?)", {"1", "x"}},
        {"embedded quotes doubled", "\"",
         {{"w", "we\"ird", "t", SQL_PRED_SEARCHABLE}},
         "DELETE FROM t WHERE CURRENT OF c1", "DELETE FROM t WHERE (\"we\"\"ird\" = ?)", {"1"}},
        {"no quote: a name that is not an identifier is left out", " ",
         {{"w", "we ird", "t", SQL_PRED_SEARCHABLE}, {"a", "a", "t", SQL_PRED_SEARCHABLE}},
         "DELETE FROM t WHERE CURRENT OF c1", "DELETE FROM t WHERE (a = ?)", {"x"}},
        {"only the target table's columns", " ",
         {{"k", "k", "u", SQL_PRED_SEARCHABLE}, {"a", "a", "dbo.T", SQL_PRED_SEARCHABLE}},
         "UPDATE t SET a = ? WHERE CURRENT OF c1", "UPDATE t SET a = ? WHERE (a = ?)", {"x"}},
        {"LIKE for a column searchable only with it; no base name is no key", " ",
         {{"k", "k", "t", SQL_PRED_CHAR}, {"expr", "", "t", SQL_PRED_SEARCHABLE}},
         "DELETE FROM t WHERE CURRENT OF c1", "DELETE FROM t WHERE (k LIKE ?)", {"1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        f.connection->quote = c.quote;
        delete cursor;
        openCursor(c.columns, {{"0", "y"}, {"1", "x"}}, "SELECT k, a FROM t FOR UPDATE", 2);
        f.statement->compiled.clear();
        f.statement->bound.clear();
        f.statement->rowCounts = {1};
        ASSERT_EQ(f.prepare(c.positioned), SQL_SUCCESS) << f.text();
        // Not compiled before the key values are known.
        EXPECT_TRUE(f.statement->compiled.empty());
        SQLCHAR own[] = "new";
        SQLLEN ownLength = SQL_NTS;
        bool hasOwn = std::string(c.positioned).find('?') != std::string::npos;
        if (hasOwn)
            f.statement->SQLBindParameter(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, own, 4, &ownLength);
        ASSERT_EQ(f.statement->SQLExecute(), SQL_SUCCESS) << f.text();
        ASSERT_EQ(f.statement->compiled.size(), 1u);
        EXPECT_EQ(f.statement->compiled[0], c.compiled);
        std::vector<std::string> keys;
        for (const BoundValue& v : f.statement->bound)
            if (!hasOwn || v.serverNumber > 1)
                keys.push_back(v.bytes);
        EXPECT_EQ(keys, c.keyValues);
        EXPECT_EQ(f.statement->preparedText->markerCount(), (hasOwn ? 1u : 0u) + c.keyValues.size());
        f.statement->SQLFreeStmt(SQL_CLOSE);
    }
}

// A prepared positioned statement on a row whose key is NULL tests it with
// IS NULL; on the next row, whose key has a value, it is compiled again with
// the comparison, and a third row like the second keeps that compilation.
TEST_F(CurrentOf, ANullKeyBecomesIsNullAndTheTextIsRebuiltWhenThatChanges) {
    f.connection->quote = " ";
    openCursor({{"k", "k", "t", SQL_PRED_SEARCHABLE}, {"a", "a", "t", SQL_PRED_SEARCHABLE}},
               {{"\x01", "p"}, {"2", "q"}, {"3", "r"}}, "SELECT k, a FROM t FOR UPDATE", 1);
    f.statement->rowCounts = {1, 1, 1};
    ASSERT_EQ(f.prepare("DELETE FROM t WHERE CURRENT OF c1"), SQL_SUCCESS);
    ASSERT_EQ(f.statement->SQLExecute(), SQL_SUCCESS) << f.text();
    ASSERT_EQ(cursor->SQLFetch(), SQL_SUCCESS);
    ASSERT_EQ(f.statement->SQLExecute(), SQL_SUCCESS) << f.text();
    ASSERT_EQ(cursor->SQLFetch(), SQL_SUCCESS);
    ASSERT_EQ(f.statement->SQLExecute(), SQL_SUCCESS) << f.text();
    EXPECT_EQ(f.statement->compiled,
              (std::vector<std::string>{"DELETE FROM t WHERE (k IS NULL) AND (a = ?)",
                                        "DELETE FROM t WHERE (k = ?) AND (a = ?)"}));
    EXPECT_EQ(f.statement->valuesOf(1), (std::vector<std::string>{"p", "2", "3"}));
    EXPECT_EQ(f.statement->valuesOf(2), (std::vector<std::string>{"q", "r"}));
}

// The row count of an emulated statement: more than one row or none is a
// warning of its own (none is also SQL_NO_DATA, as for any searched UPDATE
// or DELETE).
TEST_F(CurrentOf, ARowCountOtherThanOneWarns) {
    f.connection->quote = " ";
    openCursor({{"k", "k", "t", SQL_PRED_SEARCHABLE}}, {{"1"}}, "SELECT k FROM t FOR UPDATE", 1);
    struct Case {
        SQLLEN rows;
        SQLRETURN rc;
        const char* message;
    };
    const Case cases[] = {{1, SQL_SUCCESS, ""},
                          {2, SQL_SUCCESS_WITH_INFO, "More than one row was affected"},
                          {0, SQL_NO_DATA, "No rows were affected"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows);
        f.statement->rowCounts = {c.rows};
        EXPECT_EQ(f.execDirect("DELETE FROM t WHERE CURRENT OF c1"), c.rc);
        EXPECT_NE(f.text().find(c.message), std::string::npos) << f.text();
        if (*c.message) {
            EXPECT_EQ(f.state(), "01001");
        }
    }
}

// A cursor that cannot serve: none of that name, no FOR UPDATE, no key
// column, not on a row; each is 34000 and nothing is compiled.
TEST_F(CurrentOf, ACursorThatCannotServeIs34000) {
    f.connection->quote = " ";
    struct Case {
        const char* what;
        const char* select;
        std::vector<Column> columns;
        int fetches;
        const char* positioned;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"no such cursor", "SELECT k FROM t FOR UPDATE", {{"k", "k", "t", SQL_PRED_SEARCHABLE}}, 1,
         "DELETE FROM t WHERE CURRENT OF c2", "Unable to locate SELECT statement"},
        {"no FOR UPDATE", "SELECT k FROM t", {{"k", "k", "t", SQL_PRED_SEARCHABLE}}, 1,
         "DELETE FROM t WHERE CURRENT OF c1", "is not a SELECT FOR UPDATE"},
        {"no key of the target table", "SELECT k FROM t FOR UPDATE", {{"k", "k", "u", SQL_PRED_SEARCHABLE}}, 1,
         "DELETE FROM t WHERE CURRENT OF c1", "does not contain any columns useable"},
        {"not on a row", "SELECT k FROM t FOR UPDATE", {{"k", "k", "t", SQL_PRED_SEARCHABLE}}, 0,
         "DELETE FROM t WHERE CURRENT OF c1", "is not positioned on a row"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        delete cursor;
        openCursor(c.columns, {{"1"}}, c.select, c.fetches);
        f.statement->compiled.clear();
        EXPECT_EQ(f.execDirect(c.positioned), SQL_ERROR);
        EXPECT_EQ(f.state(), "34000");
        EXPECT_NE(f.text().find(c.message), std::string::npos) << f.text();
        EXPECT_TRUE(f.statement->compiled.empty());
    }
}

// On a cursor type whose capability word offers the framework's update and
// delete, SQLSetPos runs them as positioned statements on the statement's
// child: the bound columns' values set, the current row's keys found, the
// row status telling the outcome; a bulk add inserts the bound values.
TEST_F(CurrentOf, SetPosUpdatesAndDeletesTheCurrentRowThroughTheChild) {
    f.connection->quote = " ";
    f.connection->cursorCapabilities[SQL_CURSOR_STATIC] = 0x10000 | 0x20000 | 0x200000;
    cursor = new CursorStatement(f.connection);
    cursor->initialize();
    cursor->columns = {{"k", "k", "t", SQL_PRED_SEARCHABLE}, {"a", "a", "t", SQL_PRED_SEARCHABLE}};
    cursor->rows = {{"1", "x"}, {"2", "y"}};
    ASSERT_TRUE(SQL_SUCCEEDED(cursor->SQLSetStmtAttr(SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(cursor->SQLSetStmtAttr(SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_LOCK, 0)));
    SQLUSMALLINT status = 99;
    ASSERT_EQ(cursor->SQLSetStmtAttr(SQL_ATTR_ROW_STATUS_PTR, &status, 0), SQL_SUCCESS);
    ASSERT_EQ(cursor->SQLSetCursorName((SQLCHAR*)"c1", SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(cursor->SQLExecDirect((SQLCHAR*)"SELECT k, a FROM t FOR UPDATE", SQL_NTS), SQL_SUCCESS);
    char a[8] = {};
    SQLLEN aLength = 0;
    ASSERT_EQ(cursor->SQLBindCol(2, SQL_C_CHAR, a, sizeof a, &aLength), SQL_SUCCESS);
    ASSERT_EQ(cursor->SQLFetch(), SQL_SUCCESS);
    ASSERT_EQ(cursor->SQLFetch(), SQL_SUCCESS);
    std::strcpy(a, "new");
    aLength = SQL_NTS;
    ASSERT_EQ(cursor->SQLSetPos(1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS);
    EXPECT_EQ(status, SQL_ROW_UPDATED);
    ASSERT_EQ(cursor->SQLSetPos(1, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS);
    EXPECT_EQ(status, SQL_ROW_DELETED);
    auto* child = static_cast<StmtStatement*>(cursor->child);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->compiled, (std::vector<std::string>{"UPDATE t SET a=? WHERE (k = ?) AND (a = ?)",
                                                         "DELETE FROM t WHERE (k = ?) AND (a = ?)"}));
    EXPECT_EQ(child->valuesOf(1), (std::vector<std::string>{"new", "2"}));
    EXPECT_EQ(child->valuesOf(2), (std::vector<std::string>{"2", "y"}));
    EXPECT_EQ(child->valuesOf(3), (std::vector<std::string>{"y"}));
    // With bulk add in the word, the bound value goes into an INSERT.
    f.connection->cursorCapabilities[SQL_CURSOR_STATIC] |= 0x100000;
    ASSERT_EQ(cursor->SQLBulkOperations(SQL_ADD), SQL_SUCCESS);
    EXPECT_EQ(status, SQL_ROW_ADDED);
    ASSERT_EQ(child->compiled.size(), 3u);
    EXPECT_EQ(child->compiled[2], "INSERT INTO t (a) values(?)");
    EXPECT_EQ(child->valuesOf(1).back(), "new");
    // A lock the word lacks is HYC00, a row past the rowset HY107.
    EXPECT_EQ(cursor->SQLSetPos(0, SQL_UPDATE, SQL_LOCK_EXCLUSIVE), SQL_ERROR);
    EXPECT_EQ(std::string(baseSqlStateOf(*cursor->errorList.getErrorAtPos(1))), "HYC00");
    EXPECT_EQ(cursor->SQLSetPos(2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
    EXPECT_EQ(std::string(baseSqlStateOf(*cursor->errorList.getErrorAtPos(1))), "HY107");
}

} // namespace
