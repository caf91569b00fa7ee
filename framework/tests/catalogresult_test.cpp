// Catalog results: their shapes against ODBC 3's definitions, the IRD that
// describeCatalogColumns builds, the row orders (NULLs in a fixed place,
// equal rows in arrival order), the delivery rules of each function, and
// results pushed over one another.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/basecataloginfo.h"
#include "framework/basedescriptor.h"
#include "framework/tests/stmtdriver.h"

namespace {

using testdriver::StmtFixture;

// ODBC 3's catalog result columns: "NAME TYPE" with "?" for nullable.
const std::vector<std::pair<BaseCatalogKind, std::vector<std::string>>> odbc3Shapes = {
    {CatalogTypeInfo,
     {"TYPE_NAME VARCHAR", "DATA_TYPE SMALLINT", "COLUMN_SIZE INTEGER?", "LITERAL_PREFIX VARCHAR?",
      "LITERAL_SUFFIX VARCHAR?", "CREATE_PARAMS VARCHAR?", "NULLABLE SMALLINT", "CASE_SENSITIVE SMALLINT",
      "SEARCHABLE SMALLINT", "UNSIGNED_ATTRIBUTE SMALLINT?", "FIXED_PREC_SCALE SMALLINT",
      "AUTO_UNIQUE_VALUE SMALLINT?", "LOCAL_TYPE_NAME VARCHAR?", "MINIMUM_SCALE SMALLINT?",
      "MAXIMUM_SCALE SMALLINT?", "SQL_DATA_TYPE SMALLINT", "SQL_DATETIME_SUB SMALLINT?",
      "NUM_PREC_RADIX INTEGER?", "INTERVAL_PRECISION SMALLINT?"}},
    {CatalogColumnPrivileges,
     {"TABLE_CAT VARCHAR?", "TABLE_SCHEM VARCHAR?", "TABLE_NAME VARCHAR", "COLUMN_NAME VARCHAR",
      "GRANTOR VARCHAR?", "GRANTEE VARCHAR", "PRIVILEGE VARCHAR", "IS_GRANTABLE VARCHAR?"}},
    {CatalogColumns,
     {"TABLE_CAT VARCHAR?", "TABLE_SCHEM VARCHAR?", "TABLE_NAME VARCHAR", "COLUMN_NAME VARCHAR",
      "DATA_TYPE SMALLINT", "TYPE_NAME VARCHAR", "COLUMN_SIZE INTEGER?", "BUFFER_LENGTH INTEGER?",
      "DECIMAL_DIGITS SMALLINT?", "NUM_PREC_RADIX SMALLINT?", "NULLABLE SMALLINT", "REMARKS VARCHAR?",
      "COLUMN_DEF VARCHAR?", "SQL_DATA_TYPE SMALLINT", "SQL_DATETIME_SUB SMALLINT?",
      "CHAR_OCTET_LENGTH INTEGER?", "ORDINAL_POSITION INTEGER", "IS_NULLABLE VARCHAR?"}},
    {CatalogForeignKeys,
     {"PKTABLE_CAT VARCHAR?", "PKTABLE_SCHEM VARCHAR?", "PKTABLE_NAME VARCHAR", "PKCOLUMN_NAME VARCHAR",
      "FKTABLE_CAT VARCHAR?", "FKTABLE_SCHEM VARCHAR?", "FKTABLE_NAME VARCHAR", "FKCOLUMN_NAME VARCHAR",
      "KEY_SEQ SMALLINT", "UPDATE_RULE SMALLINT?", "DELETE_RULE SMALLINT?", "FK_NAME VARCHAR?",
      "PK_NAME VARCHAR?", "DEFERRABILITY SMALLINT?"}},
    {CatalogPrimaryKeys,
     {"TABLE_CAT VARCHAR?", "TABLE_SCHEM VARCHAR?", "TABLE_NAME VARCHAR", "COLUMN_NAME VARCHAR",
      "KEY_SEQ SMALLINT", "PK_NAME VARCHAR?"}},
    {CatalogProcedureColumns,
     {"PROCEDURE_CAT VARCHAR?", "PROCEDURE_SCHEM VARCHAR?", "PROCEDURE_NAME VARCHAR", "COLUMN_NAME VARCHAR",
      "COLUMN_TYPE SMALLINT", "DATA_TYPE SMALLINT", "TYPE_NAME VARCHAR", "COLUMN_SIZE INTEGER?",
      "BUFFER_LENGTH INTEGER?", "DECIMAL_DIGITS SMALLINT?", "NUM_PREC_RADIX SMALLINT?", "NULLABLE SMALLINT",
      "REMARKS VARCHAR?", "COLUMN_DEF VARCHAR?", "SQL_DATA_TYPE SMALLINT", "SQL_DATETIME_SUB SMALLINT?",
      "CHAR_OCTET_LENGTH INTEGER?", "ORDINAL_POSITION INTEGER", "IS_NULLABLE VARCHAR?"}},
    {CatalogProcedures,
     {"PROCEDURE_CAT VARCHAR?", "PROCEDURE_SCHEM VARCHAR?", "PROCEDURE_NAME VARCHAR",
      "NUM_INPUT_PARAMS INTEGER?", "NUM_OUTPUT_PARAMS INTEGER?", "NUM_RESULT_SETS INTEGER?",
      "REMARKS VARCHAR?", "PROCEDURE_TYPE SMALLINT?"}},
    {CatalogSpecialColumns,
     {"SCOPE SMALLINT?", "COLUMN_NAME VARCHAR", "DATA_TYPE SMALLINT", "TYPE_NAME VARCHAR",
      "COLUMN_SIZE INTEGER?", "BUFFER_LENGTH INTEGER?", "DECIMAL_DIGITS SMALLINT?", "PSEUDO_COLUMN SMALLINT?"}},
    {CatalogStatistics,
     {"TABLE_CAT VARCHAR?", "TABLE_SCHEM VARCHAR?", "TABLE_NAME VARCHAR", "NON_UNIQUE SMALLINT?",
      "INDEX_QUALIFIER VARCHAR?", "INDEX_NAME VARCHAR?", "TYPE SMALLINT", "ORDINAL_POSITION SMALLINT?",
      "COLUMN_NAME VARCHAR?", "ASC_OR_DESC CHAR?", "CARDINALITY INTEGER?", "PAGES INTEGER?",
      "FILTER_CONDITION VARCHAR?"}},
    {CatalogTablePrivileges,
     {"TABLE_CAT VARCHAR?", "TABLE_SCHEM VARCHAR?", "TABLE_NAME VARCHAR", "GRANTOR VARCHAR?", "GRANTEE VARCHAR",
      "PRIVILEGE VARCHAR", "IS_GRANTABLE VARCHAR?"}},
    {CatalogTables,
     {"TABLE_CAT VARCHAR?", "TABLE_SCHEM VARCHAR?", "TABLE_NAME VARCHAR?", "TABLE_TYPE VARCHAR?",
      "REMARKS VARCHAR?"}},
};

// A type outside the four that catalog results use is printed by number, so a wrong shape shows up
// in the failure message instead of being hidden.
std::string typeName(SQLSMALLINT t) {
    switch (t) {
    case SQL_CHAR:
        return "CHAR";
    case SQL_VARCHAR:
        return "VARCHAR";
    case SQL_SMALLINT:
        return "SMALLINT";
    case SQL_INTEGER:
        return "INTEGER";
    default:
        return "type " + std::to_string(t);
    }
}

// Each shape is turned into the notation of odbc3Shapes and compared as a whole, so a missing,
// extra or swapped column fails as much as a wrong type. Lengths are not part of this check.
TEST(CatalogShapes, EveryResultHasOdbc3sNamesTypesAndOrder) {
    for (const auto& [kind, expected] : odbc3Shapes) {
        BaseCatalogShape shape = baseCatalogShape(kind);
        std::vector<std::string> actual;
        for (uint16_t i = 0; i < shape.count; ++i) {
            const BaseCatalogColumn& c = shape.columns[i];
            // The type is not marked when it is wrong; the message of the comparison shows both
            // lists, with "?" standing for SQL_NULLABLE.
            actual.push_back(std::string(c.name) + " " + typeName(c.sqlType) +
                             (c.nullable == SQL_NULLABLE ? "?" : ""));
        }
        EXPECT_EQ(actual, expected) << "kind " << kind;
    }
}

// A statement holding a catalog result of its own making.
class CatalogResult : public ::testing::Test {
  protected:
    // Plain StmtFixture: no catalog hooks are needed, because the tests fill the rows themselves.
    StmtFixture f;
    BaseStatement* s() { return f.statement; }

    // Does by hand what a catalog function does after its hook: push the result, describe its
    // columns on the IRD, mark the statement. The push comes first, because a pushed result gets
    // its own description and leaves the covered one as it was. The statement then destroys the
    // result, so tests must not delete the pointer.
    template <typename Info> Info* install() {
        auto* info = new Info(s());
        EXPECT_EQ(s()->pushCatalogResult(info), NX_OK);
        // SQLSpecialColumns has no column for a catalog name, which the -1 says; with 0 a column
        // that is not a qualifier could be widened.
        EXPECT_EQ(s()->describeCatalogColumns(info->shape(), info->kind == CatalogSpecialColumns ? -1 : 0), NX_OK);
        s()->prepareKind = BaseStatement::PreparedByCatalog;
        return info;
    }
    // The row is added first and filled through the returned pointer, so the order in the result
    // is the order of the calls and not one by value.
    template <typename Row> Row* addRow(BaseCatalogInfo* info) {
        auto* row = new Row();
        EXPECT_EQ(info->rows.add(row), NX_OK);
        return row;
    }
    // Column `column` of the current row as text; "NULL" for NULL.
    std::string read(BaseCatalogInfo* info, uint16_t column) {
        // Collects the errors of this one read, whose first text is printed if the read fails.
        testdriver::ErrorScope scope;
        // Larger than the longest described column, 255, so that values are not cut.
        char buffer[300] = {};
        SQLLEN length = 0;
        BaseOutString out(buffer, sizeof buffer, &length);
        EXPECT_EQ(info->getColumnData(column, SQL_C_CHAR, &out), NX_OK) << scope.text(1);
        return length == SQL_NULL_DATA ? "NULL" : std::string(buffer);
    }
    // Gives name, type, size and "?" for nullable as one text, such as "PAGES INTEGER 10?", by way
    // of the ODBC call an application would use.
    std::string describedName(uint16_t column) {
        char name[64] = {};
        SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        EXPECT_EQ(s()->SQLDescribeCol(column, reinterpret_cast<SQLCHAR*>(name), sizeof name, &length, &type, &size,
                                      &digits, &nullable),
                  SQL_SUCCESS);
        return std::string(name) + " " + typeName(type) + " " + std::to_string(size) + (nullable ? "?" : "");
    }
};

// The second install covers the first, and the description follows the result on top: column 7
// exists in the statistics result but not in the five columns of the tables result.
TEST_F(CatalogResult, DescribesItsColumnsOnTheIrd) {
    install<BaseTablesInfo>();
    SQLSMALLINT count = 0;
    ASSERT_EQ(s()->SQLNumResultCols(&count), SQL_SUCCESS);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(describedName(1), "TABLE_CAT VARCHAR 128?");
    EXPECT_EQ(describedName(5), "REMARKS VARCHAR 254?");
    install<BaseStatisticsInfo>();
    // SMALLINT has size 5 and INTEGER size 10, their numbers of decimal digits; TYPE has no "?" as
    // it cannot be NULL.
    EXPECT_EQ(describedName(7), "TYPE SMALLINT 5");
    EXPECT_EQ(describedName(12), "PAGES INTEGER 10?");
}

TEST_F(CatalogResult, LongQualifiersWidenTheCatalogColumns) {
    // Must be set before install(), because the sizes are fixed while the columns are described.
    f.connection->connectionFlags |= BaseConnection::USE_LONG_QUALIFIERS;
    install<BaseForeignKeysInfo>();
    EXPECT_EQ(describedName(1), "PKTABLE_CAT VARCHAR 255?");
    // The foreign key result has two catalog columns, 1 and 5, and both have to grow from 128 to
    // 255. Table names, such as column 3, keep 128.
    EXPECT_EQ(describedName(5), "FKTABLE_CAT VARCHAR 255?");
    EXPECT_EQ(describedName(3), "PKTABLE_NAME VARCHAR 128");
    install<BaseSpecialColumnsInfo>(); // no qualifier column
    EXPECT_EQ(describedName(2), "COLUMN_NAME VARCHAR 128");
}

// Results stack up: a push covers the current result and its IRD, and a pop brings back the same
// result, the same IRD object and its column count, here 18 back to 5. The description must still
// be readable afterwards, not just the pointer equal.
TEST_F(CatalogResult, APoppedResultGivesBackTheDescriptionItCovered) {
    BaseTablesInfo* outer = install<BaseTablesInfo>();
    BaseIRD* outerIrd = s()->ird;
    install<BaseColumnsInfo>();
    EXPECT_NE(s()->ird, outerIrd);
    EXPECT_EQ(s()->resultColumns, 18);
    s()->popCatalogResult();
    EXPECT_EQ(s()->catalogResult, outer);
    EXPECT_EQ(s()->ird, outerIrd);
    EXPECT_EQ(s()->resultColumns, 5);
    EXPECT_EQ(describedName(4), "TABLE_TYPE VARCHAR 128?");
    // Builds a chain of two again, so that the reset has more than one result to destroy.
    install<BaseStatisticsInfo>();
    ASSERT_EQ(s()->resetToAllocated(0), NX_OK); // destroys the whole chain
    EXPECT_EQ(s()->catalogResult, nullptr);
    // The first result was described on the IRD that the statement itself keeps, so that IRD is
    // still there when the whole chain is gone.
    EXPECT_EQ(s()->ird, outerIrd);
}

// The order of two rows given by their values: -1, 0 or 1.
template <typename Row> int order(const std::vector<std::pair<uint16_t, const char*>>& a,
                                  const std::vector<std::pair<uint16_t, const char*>>& b) {
    // Columns that a test does not list stay as the row's constructor leaves them, the same in
    // both rows, so they do not decide the order.
    Row x, y;
    // A null pointer makes the column NULL, a text starting with "#" is a number ("#10" is 10),
    // and anything else is taken as text.
    auto fill = [](Row& r, const std::vector<std::pair<uint16_t, const char*>>& values) {
        for (auto [column, text] : values) {
            if (!text)
                r.setNull(column);
            else if (text[0] == '#')
                r.setNumber(column, std::stoi(text + 1));
            else
                r.setText(column, text);
        }
    };
    fill(x, a);
    fill(y, b);
    // Both directions are compared because a sort may ask either way. If a NULL were handled for
    // one side only, the two answers would not be opposites and the order of the rows would be
    // undefined.
    int forward = x.compare(&y), backward = y.compare(&x);
    EXPECT_EQ(forward, -backward) << "the order is not antisymmetric";
    return forward;
}

TEST(CatalogRowOrder, NullsOrderFirstWhicheverRowHoldsThem) {
    // A null key on either side decides the same way: the row with it first.
    EXPECT_EQ(order<TablesRowInfo>({{4, "TABLE"}, {3, nullptr}}, {{4, "TABLE"}, {3, "a"}}), -1);
    EXPECT_EQ(order<TablesRowInfo>({{4, "TABLE"}, {3, "a"}}, {{4, "TABLE"}, {3, nullptr}}), 1);
    // NULL in both rows is a tie, not a decision: the catalogs are equal and the table names b and
    // a decide.
    EXPECT_EQ(order<TablesRowInfo>({{4, "TABLE"}, {1, nullptr}, {3, "b"}}, {{4, "TABLE"}, {1, nullptr}, {3, "a"}}), 1);
    // The same rule holds for a numeric key: a NULL KEY_SEQ comes before 1.
    EXPECT_EQ(order<ForeignRowInfo>({{3, "p"}, {7, "f"}, {9, nullptr}}, {{3, "p"}, {7, "f"}, {9, "#1"}}), -1);
    // Numbers are compared as numbers. As text, "10" would come before "2".
    EXPECT_EQ(order<PrimaryRowInfo>({{5, "#2"}}, {{5, "#10"}}), -1);
}

TEST(CatalogRowOrder, EachFunctionOrdersByItsKeys) {
    // SQLTables: TABLE_TYPE before the names.
    EXPECT_EQ(order<TablesRowInfo>({{4, "VIEW"}, {3, "a"}}, {{4, "TABLE"}, {3, "z"}}), 1);
    // Rows with equal keys compare as 0, which leaves their order to the sort and its rule of
    // arrival order.
    EXPECT_EQ(order<TablesRowInfo>({{4, "TABLE"}, {2, "dbo"}, {3, "a"}}, {{4, "TABLE"}, {2, "dbo"}, {3, "a"}}), 0);
    // SQLProcedureColumns: return value, parameters, result columns, then ordinal.
    EXPECT_EQ(order<ProcColsRowInfo>({{3, "p"}, {5, "#3"}, {18, "#1"}}, {{3, "p"}, {5, "#5"}, {18, "#9"}}), 1);
    // Type 5, the return value, comes before type 4, an output parameter, although both its code
    // and its ordinal are higher. Sorting by the plain code would be wrong.
    EXPECT_EQ(order<ProcColsRowInfo>({{3, "p"}, {5, "#5"}, {18, "#2"}}, {{3, "p"}, {5, "#4"}, {18, "#1"}}), -1);
    // Types 1 and 2 are both parameters and rank the same, so the ordinals 2 and 1 decide.
    // Otherwise input and output parameters would be torn out of their declared order.
    EXPECT_EQ(order<ProcColsRowInfo>({{3, "p"}, {5, "#1"}, {18, "#2"}}, {{3, "p"}, {5, "#2"}, {18, "#1"}}), 1);
    // SQLColumnPrivileges: column name, then privilege.
    EXPECT_EQ(order<ColPrivsRowInfo>({{4, "a"}, {7, "UPDATE"}}, {{4, "a"}, {7, "INSERT"}}), 1);
    // SQLStatistics: index rows by NON_UNIQUE, TYPE, qualifier, name, ordinal.
    EXPECT_EQ(order<StatRowInfo>({{4, "#0"}, {7, "#3"}, {6, "b"}, {8, "#1"}}, {{4, "#1"}, {7, "#3"}, {6, "a"}}), -1);
    // Everything up to the index name is equal, so ORDINAL_POSITION decides and keeps the columns
    // of one index in sequence.
    EXPECT_EQ(order<StatRowInfo>({{4, "#0"}, {7, "#3"}, {6, "a"}, {8, "#2"}}, {{4, "#0"}, {7, "#3"}, {6, "a"}, {8, "#1"}}),
              1);
}

// The row that describes the table itself has a NULL in NON_UNIQUE, the first key, so its place
// depends on where the source sorts NULLs: in front for LOW and START, at the back for HIGH and
// END.
TEST(CatalogRowOrder, TheTableStatisticsRowFollowsTheNullCollation) {
    for (uint32_t collation : {SQL_NC_LOW, SQL_NC_START, SQL_NC_HIGH, SQL_NC_END}) {
        StatRowInfo tableRow, indexRow;
        // Both rows need the value, since either of them may be the one whose compare() is called.
        tableRow.nullCollation = indexRow.nullCollation = collation;
        tableRow.setNumber(7, SQL_TABLE_STAT);
        indexRow.setNumber(7, SQL_INDEX_OTHER);
        indexRow.setNumber(4, 0);
        int expected = collation == SQL_NC_HIGH || collation == SQL_NC_END ? 1 : -1;
        EXPECT_EQ(tableRow.compare(&indexRow), expected) << collation;
        EXPECT_EQ(indexRow.compare(&tableRow), -expected) << collation;
    }
}

TEST_F(CatalogResult, EqualRowsKeepTheirArrivalOrder) {
    // Columns whose ordinal positions are all 0 (what the server's column
    // procedure gives) stay in the server's order; others sort by position.
    PerTableInfo table;
    // Position 0 comes three times, as c, a, b. These stay in that order, followed by x at 1 and y
    // at 2, which gives "cabxy". A sort that is not stable could give "abcxy" or another mix.
    const std::vector<std::pair<int, const char*>> arrived = {{0, "c"}, {0, "a"}, {2, "y"}, {1, "x"}, {0, "b"}};
    for (auto [position, name] : arrived) {
        auto* column = new PerColumnInfo();
        column->setNumber(17, position);
        column->setText(4, name);
        ASSERT_EQ(table.columns.add(column), NX_OK);
    }
    // Nothing is sorted while the columns are being added; the order is established in this step.
    ASSERT_EQ(table.columns.realResort(), NX_OK);
    std::string names;
    for (uint32_t i = 0; i < table.columns.count; ++i)
        names += static_cast<PerColumnInfo*>(table.columns.getAt(i))->text(4);
    EXPECT_EQ(names, "cabxy");
}

// A columns result has two levels: table rows, each with its own list of column rows. fetchNext()
// steps through the columns, and the names of the table are read from the row above them.
TEST_F(CatalogResult, ColumnsDeliverTheTypeRules) {
    auto* info = install<BaseColumnsInfo>();
    auto* table = addRow<PerTableInfo>(info);
    table->setText(3, "t");
    // The values that go into a column row, and what an application must read from it, as pairs of
    // result column and text.
    struct Case {
        SQLSMALLINT type;
        int size, digits;
        std::vector<std::pair<uint16_t, std::string>> expected;
    };
    // DATA_TYPE splits into a verbose type and a subcode: 108 gives 10 and 8, and 93 gives 9 and
    // 3. A size of 0 is replaced by the size of the type, 15 for FLOAT and 10 for INTEGER. The
    // digits are stored as 0 for FLOAT and VARCHAR as well, yet must read NULL, because a scale
    // has no meaning there.
    const std::vector<Case> cases = {
        {SQL_INTERVAL_DAY_TO_HOUR, 2, 0, {{5, "108"}, {14, "10"}, {15, "8"}}},
        {SQL_FLOAT, 0, 0, {{7, "15"}, {8, "8"}, {9, "NULL"}, {10, "10"}, {14, "6"}, {15, "NULL"}}},
        {SQL_TYPE_TIMESTAMP, 23, 3, {{5, "93"}, {9, "3"}, {10, "NULL"}, {14, "9"}, {15, "3"}}},
        {SQL_VARCHAR, 30, 0, {{7, "30"}, {8, "30"}, {9, "NULL"}, {10, "NULL"}, {16, "NULL"}}},
        {SQL_INTEGER, 0, 0, {{7, "10"}, {8, "4"}, {9, "0"}, {10, "10"}}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        auto* column = new PerColumnInfo();
        column->setText(4, "c");
        column->setNumber(5, cases[i].type);
        column->setNumber(7, cases[i].size);
        column->setNumber(9, cases[i].digits);
        // The ordinals run from 1 to 5 in the order of the cases, so the fetch loop meets the
        // columns in the same order as the expectations.
        column->setNumber(17, static_cast<int32_t>(i + 1));
        ASSERT_EQ(table->columns.add(column), NX_OK);
    }
    for (const Case& c : cases) {
        // Starts with the opposite of what is expected, here and after the loop, so that a
        // fetchNext() that forgets to write it is noticed.
        bool end = true;
        ASSERT_EQ(info->fetchNext(&end), NX_OK);
        ASSERT_FALSE(end);
        EXPECT_EQ(read(info, 3), "t") << "the table's name on every column row";
        for (const auto& [column, value] : c.expected)
            EXPECT_EQ(read(info, column), value) << "type " << c.type << " column " << column;
    }
    bool end = false;
    ASSERT_EQ(info->fetchNext(&end), NX_OK);
    EXPECT_TRUE(end);
}

// The row stores the ODBC 3 code 93. The change to 11 happens on delivery and depends on the
// environment, which the true passed to the fixture makes an ODBC 2 one.
TEST(CatalogResultOdbc2, DatesReadAsTheirOdbc2Types) {
    StmtFixture f(true);
    auto* info = new BaseSpecialColumnsInfo(f.statement);
    ASSERT_EQ(f.statement->pushCatalogResult(info), NX_OK);
    ASSERT_EQ(f.statement->describeCatalogColumns(info->shape(), -1), NX_OK);
    auto* row = new SpecialRowInfo();
    row->setNumber(3, SQL_TYPE_TIMESTAMP);
    ASSERT_EQ(info->rows.add(row), NX_OK);
    bool end = true;
    info->fetchNext(&end);
    testdriver::ErrorScope scope;
    SQLSMALLINT type = 0;
    SQLLEN length = 0;
    // The value is read as a C short and not as text, so the mapping is checked on the number an
    // application would store.
    BaseOutString out(&type, sizeof type, &length);
    ASSERT_EQ(info->getColumnData(3, SQL_C_SSHORT, &out), NX_OK);
    EXPECT_EQ(type, SQL_TIMESTAMP);
}

// The three rows get nearly the same raw values, so the differences in the output come from the
// type rules. The result comes as 4, 1, 3, the order of the add() calls, because nothing sorts it
// here.
TEST_F(CatalogResult, TypeInformationReportsColumnsOnlyForTheTypesTheyFit) {
    auto* info = install<BaseGetTypesInfo>();
    auto add = [&](SQLSMALLINT type, int32_t radix) {
        auto* row = addRow<GetTypeRowInfo>(info);
        // The rules look at sqlType, which is set apart from DATA_TYPE in column 2; a row needs
        // both.
        row->sqlType = type;
        row->setNumber(2, type);
        // A COLUMN_SIZE of 0 means unknown and is delivered as NULL for all three types.
        row->setNumber(3, 0);
        row->setNumber(10, 0);
        // The same minimum scale of 2 gives three answers: 0 for INTEGER, which has no fraction,
        // NULL for CHAR and 2 for DECIMAL.
        row->setNumber(14, 2);
        row->setNumber(18, radix); // what a server row carries: often nothing
    };
    // The radix of 0 is replaced by 10 for a numeric type and reads NULL for CHAR.
    add(SQL_INTEGER, 0);
    add(SQL_CHAR, 0);
    add(SQL_DECIMAL, 10);
    const std::vector<std::vector<std::string>> expected = {
        // COLUMN_SIZE, UNSIGNED_ATTRIBUTE, MINIMUM_SCALE, SQL_DATA_TYPE, NUM_PREC_RADIX
        {"NULL", "0", "0", "4", "10"},
        {"NULL", "NULL", "NULL", "1", "NULL"},
        {"NULL", "0", "2", "3", "10"},
    };
    for (const auto& values : expected) {
        bool end = true;
        info->fetchNext(&end);
        EXPECT_EQ(std::vector<std::string>({read(info, 3), read(info, 10), read(info, 14), read(info, 16),
                                            read(info, 18)}),
                  values);
    }
}

// The raw rows hold values on purpose where the application must see NULL, so the test covers the
// delivery and not just rows with gaps.
TEST_F(CatalogResult, ForeignKeysStatisticsAndProceduresReadNullWhereNothingIsKnown) {
    auto* keys = install<BaseForeignKeysInfo>();
    auto* key = addRow<ForeignRowInfo>(keys);
    // -1 stands for an unknown rule and reads NULL. SQL_CASCADE is 0, so a check that took 0 as
    // unknown would lose it.
    key->setNumber(10, -1);
    key->setNumber(11, SQL_CASCADE);
    bool end = true;
    keys->fetchNext(&end);
    EXPECT_EQ(read(keys, 10), "NULL");
    EXPECT_EQ(read(keys, 11), std::to_string(SQL_CASCADE));
    // DEFERRABILITY was not set on the row; the result supplies SQL_NOT_DEFERRABLE itself.
    EXPECT_EQ(read(keys, 14), std::to_string(SQL_NOT_DEFERRABLE));

    auto* stats = install<BaseStatisticsInfo>();
    auto* tableRow = addRow<StatRowInfo>(stats);
    tableRow->setNumber(7, SQL_TABLE_STAT);
    // NON_UNIQUE has no meaning for the row about the table, so this 0 must be hidden, while the 1
    // of the index row is delivered.
    tableRow->setNumber(4, 0);
    tableRow->setNumber(11, 42);
    tableRow->setNumber(12, -1);
    auto* indexRow = addRow<StatRowInfo>(stats);
    indexRow->setNumber(7, SQL_INDEX_OTHER);
    indexRow->setNumber(4, 1);
    // The same 42 as in the table row: cardinality is passed on for the table and withheld for the
    // index.
    indexRow->setNumber(11, 42);
    stats->fetchNext(&end);
    EXPECT_EQ(read(stats, 4), "NULL");
    EXPECT_EQ(read(stats, 11), "42");
    EXPECT_EQ(read(stats, 12), "NULL");
    stats->fetchNext(&end);
    EXPECT_EQ(read(stats, 4), "1");
    EXPECT_EQ(read(stats, 11), "NULL");

    auto* procedures = install<BaseProceduresInfo>();
    auto* procedure = addRow<ProcsRowInfo>(procedures);
    procedure->setText(3, "p");
    // The number of input parameters reads NULL even though the row carries a 3.
    procedure->setNumber(4, 3);
    procedures->fetchNext(&end);
    EXPECT_EQ(read(procedures, 3), "p");
    EXPECT_EQ(read(procedures, 4), "NULL");
}

// Positions count column rows across the tables: a1, a2, b1, b2 are 1 to 4.
TEST_F(CatalogResult, FetchAbsoluteAcrossTables) {
    auto* info = install<BaseColumnsInfo>();
    for (const char* name : {"a", "b"}) {
        auto* table = addRow<PerTableInfo>(info);
        table->setText(3, name);
        for (int i = 1; i <= 2; ++i) {
            auto* column = new PerColumnInfo();
            // The joined string dies at the end of this statement, so the row must hold its own
            // copy of the text.
            column->setText(4, (std::string(name) + std::to_string(i)).c_str());
            column->setNumber(17, i);
            ASSERT_EQ(table->columns.add(column), NX_OK);
        }
    }
    // Four column rows are counted, not the two table rows that info->rows holds.
    EXPECT_EQ(info->rowCount(), 4u);
    bool beyond = true;
    // Row 3 lies in the second table, so the move has to carry on past the end of the first one.
    ASSERT_EQ(info->fetchAbsolute(3, &beyond), NX_OK);
    EXPECT_FALSE(beyond);
    EXPECT_EQ(read(info, 4), "b1");
    ASSERT_EQ(info->fetchAbsolute(2, &beyond), NX_OK); // backwards starts again
    EXPECT_EQ(read(info, 4), "a2");
    // One past the last row is no error: the call returns NX_OK and reports it through beyond.
    ASSERT_EQ(info->fetchAbsolute(5, &beyond), NX_OK);
    EXPECT_TRUE(beyond);
}

} // namespace
