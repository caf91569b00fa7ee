// The catalog functions end to end on the test driver: entry and failure,
// asynchronous hooks, SQLGetTypeInfo from a connection's type table,
// SQLColumns' describe fall-back and SQLSpecialColumns' derived row
// identifier, each against canned server answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/baserecord.h"
#include "framework/tests/catalogdriver.h"

namespace {

using testdriver::CannedRow;
using testdriver::CatalogFixture;
using testdriver::ErrorScope;

// ODBC's entry points take SQLCHAR* without const even for input, so the cast drops it. The
// argument is usually a literal and must not be written through.
SQLCHAR* sql(const char* text) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text)); }

// The helpers call the statement's ODBC functions directly and read the result back as one string,
// so a test compares values, NULLs and row order in a single expectation.
class CatalogFunctions : public ::testing::Test {
  protected:
    CatalogFixture f;
    testdriver::CatalogStatement* s() { return f.statement; }

    // Every row of the current result: columns joined by "|", rows by ";".
    std::string rows(std::vector<uint16_t> columns, SQLSMALLINT cType = SQL_C_CHAR) {
        std::string out;
        BaseCatalogInfo* info = s()->catalogResult;
        // Tells a statement without a catalog result apart from a result without rows, which gives
        // an empty string.
        if (!info)
            return "(no result)";
        bool end = false;
        // Reading moves the result's own position to the end, so a second rows() on the same
        // result would not give the rows again.
        for (info->fetchNext(&end); !end; info->fetchNext(&end)) {
            if (!out.empty())
                out += ";";
            for (size_t i = 0; i < columns.size(); ++i) {
                // A fresh scope for each value, so that the message shown on a failed read belongs
                // to that column.
                ErrorScope scope;
                char buffer[80] = {};
                SQLLEN length = 0;
                BaseOutString text(buffer, sizeof buffer, &length);
                EXPECT_EQ(s()->getCatalogData(columns[i], cType, &text), NX_OK) << scope.text(1);
                // The length decides, not the buffer: a NULL leaves the buffer empty and would
                // otherwise look like an empty text.
                out += (i ? "|" : "") + (length == SQL_NULL_DATA ? std::string("NULL") : std::string(buffer));
            }
        }
        return out;
    }
    // Null pointers are passed on as null and "" as an empty name. The difference matters to
    // SQLTables: empty names around a "%" ask for a list of catalogs or schemas, which null
    // pointers do not.
    SQLRETURN tables(const char* catalog, const char* schema, const char* table, const char* types = nullptr) {
        return s()->SQLTables(catalog ? sql(catalog) : nullptr, SQL_NTS, schema ? sql(schema) : nullptr, SQL_NTS,
                              table ? sql(table) : nullptr, SQL_NTS, types ? sql(types) : nullptr, SQL_NTS);
    }
    // The catalog is fixed to "cat" and the schema left null, so the [dbo] in the texts compiled
    // later comes from the rows of the "tables" hook.
    SQLRETURN columns(const char* table, const char* column = nullptr) {
        return s()->SQLColumns(sql("cat"), SQL_NTS, nullptr, 0, sql(table), SQL_NTS, column ? sql(column) : nullptr,
                               SQL_NTS);
    }
};

// The server sends b before a and the result delivers a;b, so the rows are collected and sorted
// before the application fetches them.
TEST_F(CatalogFunctions, ACatalogCallLeavesAResultToFetch) {
    s()->answers["tables"] = {{"cat", "dbo", "b", "TABLE", {}}, {"cat", "dbo", "a", "TABLE", {}}};
    ASSERT_EQ(tables("cat", "dbo", "%"), SQL_SUCCESS) << f.text();
    EXPECT_EQ(s()->state, BaseStatement::StateCursorOpen);
    EXPECT_EQ(s()->prepareKind, BaseStatement::PreparedByCatalog);
    SQLSMALLINT count = 0;
    ASSERT_EQ(s()->SQLNumResultCols(&count), SQL_SUCCESS);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(rows({3}), "a;b");
    EXPECT_EQ(tables("cat", "dbo", "%"), SQL_ERROR) << "the first result is still open";
    EXPECT_EQ(f.state(), "24000");
    // Besides reporting that nothing follows, this ends the open result: the next SQLTables
    // succeeds where the one before it got 24000.
    EXPECT_EQ(s()->SQLMoreResults(), SQL_NO_DATA) << "a catalog result is the only one";
    s()->answers["tables"] = {};
    EXPECT_EQ(tables("cat", "dbo", "zzz"), SQL_SUCCESS) << "nothing found is an empty success";
    EXPECT_EQ(rows({3}), "");
}

// After each failure the statement can be used at once for another call. The second and third
// calls fail for a different reason, a null table name, which gives HY009 instead of the server's
// 42000.
TEST_F(CatalogFunctions, AFailedHookResetsTheStatement) {
    s()->failingHook = "primary";
    EXPECT_EQ(s()->SQLPrimaryKeys(nullptr, 0, nullptr, 0, sql("t"), SQL_NTS), SQL_ERROR);
    EXPECT_EQ(f.state(), "42000");
    EXPECT_EQ(s()->catalogResult, nullptr);
    EXPECT_EQ(s()->state, BaseStatement::StateAllocated);
    EXPECT_EQ(s()->SQLPrimaryKeys(nullptr, 0, nullptr, 0, nullptr, 0), SQL_ERROR);
    EXPECT_EQ(f.state(), "HY009");
    EXPECT_EQ(s()->SQLStatistics(nullptr, 0, nullptr, 0, nullptr, 0, SQL_INDEX_ALL, 0), SQL_ERROR);
    EXPECT_EQ(f.state(), "HY009");
}

// An empty catalog and table with "%" as schema is ODBC's request for the list of schemas. Just
// the schema column carries a value; the others read NULL.
TEST_F(CatalogFunctions, CatalogAndSchemaListsNeedTheDriverToHaveThem) {
    s()->answers["tables"] = {{{}, "dbo", {}, {}, {}}, {{}, "guest", {}, {}, {}}};
    ASSERT_EQ(tables("", "%", ""), SQL_SUCCESS);
    EXPECT_EQ(rows({1, 2, 3}), "NULL|dbo|NULL;NULL|guest|NULL");
    // The open result has to be closed first, or the next call would fail with 24000 and not reach
    // the check of maxSchema.
    ASSERT_EQ(s()->SQLFreeStmt(SQL_CLOSE), SQL_SUCCESS);
    f.connection->maxSchema = 0;
    EXPECT_EQ(tables("", "%", ""), SQL_ERROR);
    EXPECT_EQ(f.state(), "HYC00");
}

// Call 1 stops in the hook. Call 2 gets past the hook and stops in the fetch of the first row.
// Call 3 finishes. The hook list holds one entry, which shows that call 3 went on with the fetch
// and did not ask the server again.
TEST_F(CatalogFunctions, APendingHookResumesWhereItStopped) {
    s()->answers["procedures"] = {{"cat", "dbo", "p", 0, 0, 0, {}, SQL_PT_PROCEDURE}};
    s()->hookPolls = 1;
    s()->fetchPolls = 1;
    EXPECT_EQ(s()->SQLProcedures(nullptr, 0, nullptr, 0, sql("%"), SQL_NTS), SQL_STILL_EXECUTING);
    EXPECT_EQ(s()->SQLProcedures(nullptr, 0, nullptr, 0, sql("%"), SQL_NTS), SQL_STILL_EXECUTING) << "the fetch";
    ASSERT_EQ(s()->SQLProcedures(nullptr, 0, nullptr, 0, sql("%"), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(s()->hooks, std::vector<std::string>{"procedures"});
    EXPECT_EQ(rows({3, 8}), "p|" + std::to_string(SQL_PT_PROCEDURE));
}

// A type table as a server driver installs it: INTEGER, CHAR, VARCHAR,
// TIMESTAMP.
TypeInfoStruct typeEntry(const char* name, SQLSMALLINT type, SQLINTEGER size, SQLSMALLINT createParams,
                         uint16_t localName, SQLSMALLINT flags) {
    // Attributes not assigned here keep what TypeInfoStruct gives them. The name is stored as a
    // pointer, so it must outlive the table, as a literal does. A 0 for createParams or localName
    // means no text and is delivered as NULL.
    TypeInfoStruct t;
    t.typeName = const_cast<char*>(name);
    t.dataType = type;
    t.columnSize = size;
    t.localTypeNameId = localName;
    t.attributes[TypeInfoStruct::CREATE_PARAMS] = createParams;
    t.attributes[TypeInfoStruct::NULLABLE] = SQL_NULLABLE;
    t.attributes[TypeInfoStruct::SEARCHABLE] = SQL_SEARCHABLE;
    t.attributes[TypeInfoStruct::FLAGS] = flags;
    return t;
}
// The entries are out of order on purpose of the test below: as data types they run 12, 93, 4, 1,
// while the result must come sorted as 1, 4, 12, 93.
const TypeInfoStruct typeTable[] = {
    typeEntry("VARCHAR", SQL_VARCHAR, 254, 20109, 20116, TypeInfoStruct::FLAG_CASE_SENSITIVE),
    typeEntry("TIMESTAMP", SQL_TYPE_TIMESTAMP, 26, 0, 0, 0),
    typeEntry("INTEGER", SQL_INTEGER, 10, 0, 20121, 0),
    typeEntry("CHAR", SQL_CHAR, 254, 20109, 0, TypeInfoStruct::FLAG_CASE_SENSITIVE),
};

// With a type table on the connection the rows are built from it and the "types" hook stays
// uncalled. CREATE_PARAMS 20109 becomes "max length" through getDriverResourceStr(), and
// UNSIGNED_ATTRIBUTE and NUM_PREC_RADIX have values for INTEGER alone.
TEST_F(CatalogFunctions, TypeInformationFromTheConnectionsTable) {
    f.connection->typeTable = typeTable;
    // Must equal the number of entries in typeTable, since the connection holds a bare pointer.
    f.connection->typeTableCount = 4;
    ASSERT_EQ(s()->SQLGetTypeInfo(SQL_ALL_TYPES), SQL_SUCCESS);
    EXPECT_EQ(s()->hooks, std::vector<std::string>{}) << "the server is not asked";
    // TYPE_NAME, DATA_TYPE, CREATE_PARAMS, CASE_SENSITIVE, UNSIGNED_ATTRIBUTE, LOCAL_TYPE_NAME, NUM_PREC_RADIX
    EXPECT_EQ(rows({1, 2, 6, 8, 10, 13, 18}),
              "CHAR|1|max length|1|NULL|NULL|NULL;INTEGER|4|NULL|0|0|INTEGER|10;VARCHAR|12|max length|1|NULL|VARCHAR|NULL;"
              "TIMESTAMP|93|NULL|0|NULL|NULL|NULL");
    ASSERT_EQ(s()->SQLFreeStmt(SQL_CLOSE), SQL_SUCCESS);
    ASSERT_EQ(s()->SQLGetTypeInfo(SQL_VARCHAR), SQL_SUCCESS);
    EXPECT_EQ(rows({1}), "VARCHAR");
}

// Three outcomes are kept apart: a type ODBC defines but the table lacks is an empty success, -150
// is refused as not supported with HYC00, and 99 is refused as no valid type with HY004.
TEST_F(CatalogFunctions, TypesTheSourceLacksAreEmptyOrRefused) {
    f.connection->typeTable = typeTable;
    f.connection->typeTableCount = 4;
    for (SQLSMALLINT wide : {SQL_WCHAR, SQL_WVARCHAR, SQL_WLONGVARCHAR, SQL_BIGINT, SQL_INTERVAL_DAY}) {
        EXPECT_EQ(s()->SQLGetTypeInfo(wide), SQL_SUCCESS) << wide;
        EXPECT_EQ(rows({1}), "") << wide;
        ASSERT_EQ(s()->SQLFreeStmt(SQL_CLOSE), SQL_SUCCESS);
    }
    EXPECT_EQ(s()->SQLGetTypeInfo(-150), SQL_ERROR);
    EXPECT_EQ(f.state(), "HYC00");
    EXPECT_EQ(s()->SQLGetTypeInfo(99), SQL_ERROR);
    EXPECT_EQ(f.state(), "HY004");
}

// The table holds the ODBC 3 code 93 for the timestamp. An ODBC 2 application asks with 11, and
// the entry must be found and its DATA_TYPE given back as 11.
TEST(CatalogFunctionsOdbc2, AnOdbc2ApplicationAsksForTimestampAs11) {
    CatalogFixture f(true);
    f.connection->typeTable = typeTable;
    f.connection->typeTableCount = 4;
    ASSERT_EQ(f.statement->SQLGetTypeInfo(SQL_TIMESTAMP), SQL_SUCCESS);
    BaseCatalogInfo* info = f.statement->catalogResult;
    // Starts as true so that the assertion fails if fetchNext() does not write it.
    bool end = true;
    info->fetchNext(&end);
    ASSERT_FALSE(end);
    EXPECT_EQ(info->deliveredValue(2).number, SQL_TIMESTAMP);
}

// A column row of the server's SQLColumns answer.
CannedRow columnRow(const char* table, const char* column, int32_t type, int32_t ordinal) {
    // Thirteen values are listed and the resize adds NULLs up to the 18 columns of SQLColumns.
    // Result column n sits at index n - 1, so index 16 is ORDINAL_POSITION and index 10 is
    // NULLABLE.
    CannedRow r = {"cat", "dbo", table, column, type, "int", 10, 4, 0, 10, SQL_NO_NULLS, {}, {}};
    r.resize(18);
    r[16] = ordinal;
    return r;
}

// The "tables" answer is there as bait: if the describe fall-back ran in spite of the server's
// rows, the hook list and the compiled texts would show it. The rows arrive with ordinals 2, 1 and
// leave as 1, 2.
TEST_F(CatalogFunctions, ColumnsTheServerAnswersAreNotDescribedAgain) {
    s()->answers["columns"] = {columnRow("t_1", "b", SQL_INTEGER, 2), columnRow("t_1", "a", SQL_INTEGER, 1)};
    s()->answers["tables"] = {{"cat", "dbo", "t_1", "TABLE", {}}};
    ASSERT_EQ(columns("t_1"), SQL_SUCCESS) << f.text();
    EXPECT_EQ(s()->hooks, std::vector<std::string>{"columns"});
    EXPECT_EQ(rows({3, 4, 17}), "t_1|a|1;t_1|b|2");
    EXPECT_TRUE(s()->compiled.empty());
}

// With no rows from "columns", the tables are listed and a SELECT is compiled for each usable
// name. The texts come in sorted table order, not arrival order. A name containing ] could end the
// bracketed identifier early, so it is left out. t_gone has no entry in describes, so its describe
// fails with 208, and that error must not reach the application.
TEST_F(CatalogFunctions, WithoutAServerAnswerEachTableIsDescribedSafely) {
    s()->answers["tables"] = {{"cat", "dbo", "t_2", "TABLE", {}},
                              {"cat", "dbo", "tx] drop table y --", "TABLE", {}},
                              {"cat", "dbo", "t_gone", "TABLE", {}},
                              {"cat", "dbo", "t_1", "TABLE", {}}};
    // Ordinals come from the position in this list: id is 1 and name is 2.
    s()->describes["SELECT * FROM [cat].[dbo].[t_1]"] = {{"id", SQL_INTEGER}, {"name", SQL_VARCHAR}};
    s()->describes["SELECT * FROM [cat].[dbo].[t_2]"] = {{"k", SQL_INTEGER}};
    ASSERT_EQ(columns("t%"), SQL_SUCCESS) << f.text();
    EXPECT_EQ(s()->hooks, (std::vector<std::string>{"columns", "tables"}));
    EXPECT_EQ(s()->compiled, (std::vector<std::string>{"SELECT * FROM [cat].[dbo].[t_1]", "SELECT * FROM [cat].[dbo].[t_2]",
                                                       "SELECT * FROM [cat].[dbo].[t_gone]"}))
        << "the name holding ] is never sent";
    EXPECT_EQ(rows({3, 4, 5, 17, 18}), "t_1|id|4|1|YES;t_1|name|12|2|YES;t_2|k|4|1|YES");
    EXPECT_EQ(f.statement->errorList.recordCount(), 0u) << "the table that cannot be opened posts nothing";
    // The compiled SELECTs had IRDs of one or two columns. A count of 18 shows that the statement
    // describes the catalog result again.
    SQLSMALLINT count = 0;
    ASSERT_EQ(s()->SQLNumResultCols(&count), SQL_SUCCESS);
    EXPECT_EQ(count, 18) << "the describes' own IRDs are gone";
    EXPECT_EQ(s()->prepareKind, BaseStatement::PreparedByCatalog);
}

// The pattern is applied after the describe, so a column that passes keeps its position in the
// table: name stays 2 although it is the sole row.
TEST_F(CatalogFunctions, TheDescribedColumnsPassTheColumnPattern) {
    s()->answers["tables"] = {{"cat", "dbo", "t", "TABLE", {}}};
    s()->describes["SELECT * FROM [cat].[dbo].[t]"] = {{"id", SQL_INTEGER}, {"name", SQL_VARCHAR}};
    ASSERT_EQ(columns("t", "na%"), SQL_SUCCESS) << f.text();
    EXPECT_EQ(rows({4, 17}), "name|2");
}

// The server knows no row identifier: the unique indexes and the columns
// give it.
class DerivedRowIdentifier : public CatalogFunctions {
  protected:
    // No answer is set for "special", so executeSpecial() reports no result and the search through
    // indexes starts. Of the three indexes, ix_email has a nullable column, ix_pair names a column
    // that the table does not have, and pk_id is complete.
    void SetUp() override {
        // NON_UNIQUE, INDEX_NAME, TYPE, ORDINAL_POSITION, COLUMN_NAME
        auto index = [](const char* name, int32_t ordinal, const char* column) {
            return CannedRow{"cat", "dbo", "t", 0, {}, name, SQL_INDEX_OTHER, ordinal, column, "A", {}, {}, {}};
        };
        s()->answers["statistics"] = {index("ix_email", 1, "email"), index("ix_pair", 1, "a"),
                                      index("ix_pair", 2, "gone"), index("pk_id", 1, "id")};
        CannedRow email = columnRow("t", "email", SQL_VARCHAR, 2);
        // Index 10 is NULLABLE; columnRow() sets it to SQL_NO_NULLS, so email is the one column
        // here that may be NULL.
        email[10] = SQL_NULLABLE;
        s()->answers["columns"] = {columnRow("t", "id", SQL_INTEGER, 1), email, columnRow("t", "a", SQL_INTEGER, 3)};
    }
    // The scope is fixed to the session, which is the 2 that the derived row shows in SCOPE.
    SQLRETURN special(SQLUSMALLINT type, SQLUSMALLINT nullable) {
        return s()->SQLSpecialColumns(type, nullptr, 0, nullptr, 0, sql("t"), SQL_NTS, SQL_SCOPE_SESSION, nullable);
    }
};

// Nullable columns are accepted here, so ix_email, the first index in the list, is taken although
// pk_id would do as well. Column 8 reads 1, the code for a column that is not a pseudo column.
TEST_F(DerivedRowIdentifier, TheFirstCompleteIndexWins) {
    ASSERT_EQ(special(SQL_BEST_ROWID, SQL_NULLABLE), SQL_SUCCESS) << f.text();
    EXPECT_EQ(rows({1, 2, 3, 4, 8}), "2|email|12|int|1");
}

// An index is dropped whole as soon as one column does not qualify. Keeping just column a of
// ix_pair would name a key that does not identify a row.
TEST_F(DerivedRowIdentifier, NullableKeysAndMissingColumnsDropTheirWholeIndex) {
    // ix_email is nullable, ix_pair lost "gone": only pk_id identifies a row.
    ASSERT_EQ(special(SQL_BEST_ROWID, SQL_NO_NULLS), SQL_SUCCESS) << f.text();
    EXPECT_EQ(rows({2, 3}), "id|4");
    EXPECT_EQ(s()->hooks, (std::vector<std::string>{"special", "statistics", "columns"}));
}

// Unique indexes say nothing about row versions, so SQL_ROWVER gives an empty success when the
// server has no answer.
TEST_F(DerivedRowIdentifier, RowVersionsAndTheWorkaround) {
    ASSERT_EQ(special(SQL_ROWVER, SQL_NULLABLE), SQL_SUCCESS);
    EXPECT_EQ(rows({2}), "");
    ASSERT_EQ(s()->SQLFreeStmt(SQL_CLOSE), SQL_SUCCESS);
    // With this bit set the "special" hook is skipped and the indexes are read straight away.
    f.connection->workArounds |= 0x200;
    // The SQL_ROWVER call above has already recorded its hooks, which would spoil the comparison.
    s()->hooks.clear();
    ASSERT_EQ(special(SQL_BEST_ROWID, SQL_NO_NULLS), SQL_SUCCESS);
    EXPECT_EQ(s()->hooks, (std::vector<std::string>{"statistics", "columns"}));
}

// Once the server gives a row, the indexes set up for this fixture are not read, so the hook list
// ends after "special".
TEST_F(DerivedRowIdentifier, TheServersAnswerStands) {
    s()->answers["special"] = {{SQL_SCOPE_CURROW, "rid", SQL_INTEGER, "int", 10, 4, 0, SQL_PC_NOT_PSEUDO}};
    ASSERT_EQ(special(SQL_BEST_ROWID, SQL_NULLABLE), SQL_SUCCESS);
    EXPECT_EQ(rows({2}), "rid");
    EXPECT_EQ(s()->hooks, std::vector<std::string>{"special"});
}

} // namespace
