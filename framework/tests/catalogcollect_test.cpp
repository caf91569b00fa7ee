// Catalog results collected from a server: the arguments normalised into
// identifiers and patterns, the row loop over canned server rows with each
// function's filters, the privilege expansion, SQLTables' modes and type
// list, and SQLGetData's view of a catalog result.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/tests/catalogdriver.h"

namespace {

using testdriver::CannedRow;
using testdriver::CatalogFixture;
using testdriver::ErrorScope;

// A null pointer passes through the cast unchanged, which the cases for a missing argument depend
// on.
const SQLCHAR* sql(const char* text) { return reinterpret_cast<const SQLCHAR*>(text); }

struct ArgumentCase {
    bool metadataId;
    const char* text; // null: no argument
    bool withPattern;
    const char* identifier; // "-" null; "!STATE" a failure
    const char* pattern;
};

class CatalogArguments : public ::testing::Test {
  protected:
    CatalogFixture f;
    // Runs one argument through prepareCatalogArgument and folds the outcome into strings: "-" for
    // a null name, "!" and the first state for a failure. On failure it returns before writing
    // *pattern, so callers must not compare the pattern then. `info` selects the length limit that
    // applies.
    std::string prepare(const ArgumentCase& c, std::string* pattern, uint16_t info = SQL_MAX_TABLE_NAME_LEN) {
        ErrorScope scope;
        // The flag is set or cleared on each call, so a case does not inherit METADATA_ID from the
        // one before it.
        f.statement->options.optionFlags = c.metadataId ? f.statement->options.optionFlags | BaseStmtOptions::MetadataId
                                                        : f.statement->options.optionFlags & ~BaseStmtOptions::MetadataId;
        BaseCatalogName identifier, patternName;
        NxStatus status = f.statement->prepareCatalogArgument(sql(c.text), SQL_NTS, info, &identifier,
                                                              c.withPattern ? &patternName : nullptr);
        if (status != NX_OK)
            return "!" + scope.state(1);
        *pattern = patternName.isNull() ? "-" : patternName.get();
        return identifier.isNull() ? "-" : identifier.get();
    }
};

TEST_F(CatalogArguments, IdentifiersAndPatterns) {
    // The two results differ where a wildcard is meant literally. "t\_1" gives the identifier
    // "t_1" with the escape removed, while the pattern keeps the escape so that "_" matches just
    // itself; under METADATA_ID the pattern gains an escape that the caller did not write.
    const std::vector<ArgumentCase> cases = {
        {false, nullptr, true, "-", "-"},
        {false, "%", true, "-", "-"},          // no restriction
        {false, "%", false, "%", "-"},         // an identifier argument keeps it
        {false, "t_1", true, "t_1", "t_1"},    // "_" stays a pattern character
        {false, "t\\_1", true, "t_1", "t\\_1"}, // escaped: literal in both
        {false, "a\\b", true, "ab", "ab"},     // an escape before nothing special goes
        {false, "\"Mixed\"", true, "Mixed", "Mixed"},
        {true, "  orders  ", true, "ORDERS", "ORDERS"}, // blanks trimmed, folded (not case-sensitive)
        {true, "%", true, "%", "\\%"},         // METADATA_ID: a literal "%"
        {true, nullptr, true, "!HY009", ""},   // a null identifier argument
    };
    for (const ArgumentCase& c : cases) {
        std::string pattern;
        EXPECT_EQ(prepare(c, &pattern), c.identifier) << (c.text ? c.text : "(null)");
        if (c.identifier[0] != '!') {
            EXPECT_EQ(pattern, c.pattern) << (c.text ? c.text : "(null)");
        }
    }
}

TEST_F(CatalogArguments, UnquotedIdentifiersFoldWhereTheServerFolds) {
    // Under METADATA_ID the unquoted name folds to upper case, while the quoted one loses its
    // quotes and keeps its letters. The last two fields of these cases stay empty because
    // prepare() does not read them.
    f.connection->identifierCase = SQL_IC_UPPER;
    std::string pattern;
    EXPECT_EQ(prepare({true, "orders", false, "", ""}, &pattern), "ORDERS");
    EXPECT_EQ(prepare({true, "\"orders\"", false, "", ""}, &pattern), "orders");
    f.connection->workArounds |= 0x400000; // catalog arguments in upper case
    // With the server's case set to mixed and METADATA_ID off, the upper case seen below can come
    // only from the workaround bit. It reaches both the identifier and the pattern, but still
    // leaves quoted names alone.
    f.connection->identifierCase = SQL_IC_MIXED;
    EXPECT_EQ(prepare({false, "orders", true, "", ""}, &pattern), "ORDERS");
    EXPECT_EQ(pattern, "ORDERS");
    EXPECT_EQ(prepare({false, "\"orders\"", true, "", ""}, &pattern), "orders");
}

TEST_F(CatalogArguments, NamesLongerThanTheDriverAllowsAreRefused) {
    // 200 characters exceed the limit of 128 that the message below quotes for a catalog name.
    const std::string name(200, 'q');
    ErrorScope scope;
    BaseCatalogName identifier;
    ASSERT_EQ(f.statement->prepareCatalogArgument(sql(name.c_str()), SQL_NTS, SQL_MAX_CATALOG_NAME_LEN, &identifier,
                                                  nullptr),
              NX_ERROR);
    EXPECT_EQ(scope.state(1), "HY090");
    EXPECT_NE(scope.text(1).find("The qualifier '" + name + "' was larger than SQL_MAX_QUALIFIER_LEN from SQLGetInfo (128)."),
              std::string::npos)
        << scope.text(1);
    // A limit of 0 means the feature is missing. An empty schema then gives HYC00, a real name is
    // too long for the limit and gives HY090, and a null one under METADATA_ID is accepted as
    // null, where a table name would fail with HY009.
    f.connection->maxSchema = 0; // a driver without schemas
    std::string pattern;
    EXPECT_EQ(prepare({false, "", false, "", ""}, &pattern, SQL_MAX_SCHEMA_NAME_LEN), "!HYC00");
    EXPECT_EQ(prepare({false, "dbo", false, "", ""}, &pattern, SQL_MAX_SCHEMA_NAME_LEN), "!HY090");
    EXPECT_EQ(prepare({true, nullptr, false, "", ""}, &pattern, SQL_MAX_SCHEMA_NAME_LEN), "-");
}

// A statement with a result of `Info` installed, fed by canned rows.
class CatalogCollect : public ::testing::Test {
  protected:
    CatalogFixture f;
    // Pushes the new result on the statement and describes its columns from its own shape. Tests
    // set filters through the returned pointer before they call collect(), and do not delete it.
    // The checks are EXPECT because ASSERT needs a function that returns void.
    template <typename Info> Info* install() {
        auto* info = new Info(f.statement);
        EXPECT_EQ(f.statement->pushCatalogResult(info), NX_OK);
        EXPECT_EQ(f.statement->describeCatalogColumns(info->shape(), 0), NX_OK);
        f.statement->prepareKind = BaseStatement::PreparedByCatalog;
        return info;
    }
    // Replaces the canned rows left by an earlier call and runs the row loop over them once.
    NxStatus collect(std::vector<CannedRow> rows) {
        f.statement->serverRows.assign(rows.begin(), rows.end());
        return f.statement->collectCatalogRows();
    }
    // Columns of every row joined: "a|b;c|d".
    std::string table(std::vector<uint16_t> columns) {
        std::string out;
        BaseCatalogInfo* info = f.statement->catalogResult;
        // Set when there is no first row, in which case the loop is skipped and the text is empty.
        // Starting from row 1 lets a test read the same result several times.
        bool beyond = false;
        EXPECT_EQ(info->fetchAbsolute(1, &beyond), NX_OK);
        for (bool end = beyond; !end; info->fetchNext(&end)) {
            if (!out.empty())
                out += ";";
            for (size_t i = 0; i < columns.size(); ++i) {
                ErrorScope scope;
                char buffer[64] = {};
                SQLLEN length = 0;
                BaseOutString text(buffer, sizeof buffer, &length);
                EXPECT_EQ(f.statement->getCatalogData(columns[i], SQL_C_CHAR, &text), NX_OK);
                // A null column is told by its length and written as NULL, so it cannot be
                // mistaken for an empty string.
                out += (i ? "|" : "") + (length == SQL_NULL_DATA ? std::string("NULL") : std::string(buffer));
            }
        }
        return out;
    }
};

TEST_F(CatalogCollect, TablesFilterByTypeAndPatternSortAndDropDuplicates) {
    auto* info = install<BaseTablesInfo>();
    // The list is 19 characters long. Quoted and bare names are both read, and CUBE sets no bit
    // because it is not a known type.
    info->tableTypes = baseTableTypeBits("'VIEW','TABLE',CUBE", 19);
    ASSERT_EQ(info->tableTypes, uint32_t{BaseTablesInfo::TypeView | BaseTablesInfo::TypeTable});
    ASSERT_EQ(info->schemaPattern.assign("db%"), NX_OK);
    // Four of the seven rows survive: "sysobjects" has a known type whose bit is not set, "t0"
    // fails the schema pattern "db%", and the second "t1" is a duplicate. The rest come out
    // sorted, although "t2" was sent first.
    ASSERT_EQ(collect({
                  {"cat", "dbo", "t2", "TABLE", {}},
                  {"cat", "dbo", "v1", "VIEW", {}},
                  {"cat", "dbo", "sysobjects", "SYSTEM TABLE", {}},
                  {"cat", "dbo", "t1", "TABLE", {}},
                  {"cat", "dbo", "c1", "CUBE", {}}, // not one of the seven: passes
                  {"cat", "guest", "t0", "TABLE", {}},
                  {"cat", "dbo", "t1", "TABLE", {}}, // sent twice
              }),
              NX_OK);
    EXPECT_EQ(table({2, 3, 4}), "dbo|c1|CUBE;dbo|t1|TABLE;dbo|t2|TABLE;dbo|v1|VIEW");
    EXPECT_EQ(f.statement->setToAllocatedCalls, 1) << "the server's result is released";
}

TEST_F(CatalogCollect, TableTypesFromTheHooksBitsComeOutSorted) {
    auto* info = install<BaseTablesInfo>();
    info->enumerationMode = BaseTablesInfo::ListTableTypes;
    info->tableTypes = BaseTablesInfo::TypeTable | BaseTablesInfo::TypeView | BaseTablesInfo::TypeSystemTable;
    ASSERT_EQ(info->addTypeRowsFromBits(), NX_OK);
    // The rows built from the bits are already in place. The server's row adds nothing in this
    // mode, so three types are expected and not four.
    ASSERT_EQ(collect({{{}, {}, {}, "IGNORED", {}}}), NX_OK);
    EXPECT_EQ(table({1, 3, 4}), "NULL|NULL|SYSTEM TABLE;NULL|NULL|TABLE;NULL|NULL|VIEW");
}

TEST(CatalogTablesMode, DecidedOnTheRawArguments) {
    struct Case {
        const char *catalog, *schema, *table, *types;
        int32_t mode;
    };
    // An enumeration needs exactly "%" in one argument and empty strings, not nulls, in the other
    // names. "%%" is therefore an ordinary search, although as a pattern it would match the same
    // names.
    const std::vector<Case> cases = {
        {"%", "", "", nullptr, BaseTablesInfo::ListCatalogs},
        {"", "%", "", nullptr, BaseTablesInfo::ListSchemas},
        {"", "", "", "%", BaseTablesInfo::ListTableTypes},
        {"%", nullptr, nullptr, nullptr, BaseTablesInfo::SearchTables}, // null is not empty
        {"", "", "%", nullptr, BaseTablesInfo::SearchTables},
        {"%%", "", "", nullptr, BaseTablesInfo::SearchTables},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BaseTablesInfo::modeOf(sql(c.catalog), SQL_NTS, sql(c.schema), SQL_NTS, sql(c.table), SQL_NTS,
                                         sql(c.types), SQL_NTS),
                  c.mode)
            << c.catalog << "," << (c.schema ? c.schema : "null");
    // The lengths decide and not the terminators: "%x" with length 1 is "%", and "y" and "z" with
    // length 0 are empty.
    EXPECT_EQ(BaseTablesInfo::modeOf(sql("%x"), 1, sql("y"), 0, sql("z"), 0, nullptr, 0), BaseTablesInfo::ListCatalogs);
}

TEST_F(CatalogCollect, AllPrivilegesExpandIntoEachPrivilege) {
    install<BaseColumnPrivilegesInfo>();
    // ALL on a column stands for four privileges, and the table result below adds DELETE as a
    // fifth. Column "a" comes out first though it was sent second, because the rows are sorted
    // after the expansion.
    ASSERT_EQ(collect({{"c", "dbo", "t", "b", "dbo", "guest", "ALL", "NO"},
                       {"c", "dbo", "t", "a", "dbo", "guest", "SELECT", "NO"}}),
              NX_OK);
    EXPECT_EQ(table({4, 6, 7, 8}),
              "a|guest|SELECT|NO;b|guest|INSERT|NO;b|guest|REFERENCES|NO;b|guest|SELECT|NO;b|guest|UPDATE|NO");
    auto* tables = install<BaseTablePrivilegesInfo>();
    // The object pattern drops the row of table "u", so its ALL leaves no privileges in the
    // result.
    ASSERT_EQ(tables->objectPattern.assign("t"), NX_OK);
    ASSERT_EQ(collect({{"c", "dbo", "t", "dbo", "guest", "ALL", {}}, {"c", "dbo", "u", "dbo", "guest", "ALL", {}}}),
              NX_OK);
    EXPECT_EQ(table({3, 6}), "t|DELETE;t|INSERT;t|REFERENCES;t|SELECT;t|UPDATE");
}

TEST_F(CatalogCollect, PatternsFollowTheDataSourcesCase) {
    auto* info = install<BaseProceduresInfo>();
    ASSERT_EQ(info->objectPattern.assign("get\\_%"), NX_OK);
    EXPECT_TRUE(info->matchesPattern("get_rows", "get\\_%"));
    EXPECT_FALSE(info->matchesPattern("getxrows", "get\\_%"));
    EXPECT_FALSE(info->matchesPattern("GET_ROWS", "get\\_%")) << "quoted names keep their case";
    // A null value fails even the pattern "%", while a null pattern means no restriction and lets
    // a null value through.
    EXPECT_FALSE(info->matchesPattern(nullptr, "%"));
    EXPECT_TRUE(info->matchesPattern(nullptr, nullptr));
    // Once quoted names are folded by the data source, the comparison ignores case and the
    // lower-case pattern finds GET_ROWS.
    f.connection->quotedCase = SQL_IC_UPPER;
    EXPECT_TRUE(info->matchesPattern("GET_ROWS", "get\\_%"));
    // The escaped "_" drops "getxrows". Column 4 is sent as 1 but reads back as NULL, while
    // columns 7 and 8 come through as sent.
    ASSERT_EQ(collect({{"c", "dbo", "get_rows", 1, 2, 3, "r", 1}, {"c", "dbo", "getxrows", 1, 2, 3, "r", 1}}), NX_OK);
    EXPECT_EQ(table({3, 4, 7, 8}), "get_rows|NULL|r|1");
}

TEST_F(CatalogCollect, ProcedureColumnsNumberTheirParametersPerProcedure) {
    auto* info = install<BaseProcedureColumnsInfo>();
    ASSERT_EQ(info->columnPattern.assign("@%"), NX_OK); // the dropped row still counts its procedure
    auto column = [](const char* procedure, const char* name, int32_t type, int32_t ordinal) {
        CannedRow r = {"c", "dbo", procedure, name, type, SQL_INTEGER, "int", 10, 4, 0, 10, SQL_NO_NULLS};
        // Twelve values are given and the row is widened to 19. Index 17 is column 18, the
        // ordinal; a 0 passed to this helper leaves it empty, so that the row loop has to number
        // the parameter itself.
        r.resize(19);
        if (ordinal)
            r[17] = ordinal;
        return r;
    };
    // The return value gets 0 and uses up no number, so "@a" is 1 and "@b" is 2. The count
    // restarts at "q", where "dropped" takes 1 before the pattern removes it and "@x" becomes 2.
    // An ordinal from the server, such as 7, is kept.
    ASSERT_EQ(collect({column("p", "@RETURN_VALUE", SQL_RETURN_VALUE, 0), column("p", "@a", SQL_PARAM_INPUT, 0),
                       column("p", "@b", SQL_PARAM_OUTPUT, 0), column("q", "dropped", SQL_PARAM_INPUT, 0),
                       column("q", "@x", SQL_PARAM_INPUT, 0),
                       column("q", "@y", SQL_PARAM_INPUT, 7)}),
              NX_OK);
    EXPECT_EQ(table({3, 4, 18, 19}), "p|@RETURN_VALUE|0|NO;p|@a|1|NO;p|@b|2|NO;q|@x|2|NO;q|@y|7|NO");
}

TEST_F(CatalogCollect, TypeRowsFromTheServerGetTheirRadixFromTheType) {
    auto* info = install<BaseGetTypesInfo>();
    info->requestedType = SQL_ALL_TYPES;
    auto type = [](const char* name, int32_t sqlType) {
        CannedRow r = {name, sqlType, 10, {}, {}, {}, 1, 0, 2, 0, 0, 0, name, 0, 0};
        r.resize(19); // columns 18 and 19: nothing
        return r;
    };
    ASSERT_EQ(collect({type("varchar", SQL_VARCHAR), type("int", SQL_INTEGER), type("datetime", SQL_TYPE_TIMESTAMP)}),
              NX_OK);
    // The rows are ordered by type number (4, 12, 93) and not by name, which would put datetime
    // first. Column 18 was sent empty and is filled with 10 for the integer, while the text and
    // timestamp types keep NULL.
    EXPECT_EQ(table({1, 2, 18}), "int|4|10;varchar|12|NULL;datetime|93|NULL");
    auto* one = install<BaseGetTypesInfo>();
    // A single requested type makes the row loop drop the others, even when the server sends them.
    one->requestedType = SQL_INTEGER;
    ASSERT_EQ(collect({type("varchar", SQL_VARCHAR), type("int", SQL_INTEGER)}), NX_OK);
    EXPECT_EQ(table({1, 18}), "int|10");
}

TEST_F(CatalogCollect, APendingFetchResumesTheRowLoop) {
    install<BasePrimaryKeysInfo>();
    f.statement->fetchPolls = 1;
    // Assigned directly and not through collect(), which would load the rows anew on the second
    // call and hide whether the loop resumes where it stopped.
    f.statement->serverRows = {{"c", "dbo", "t", "b", 2, "pk"}, {"c", "dbo", "t", "a", 1, "pk"}};
    ASSERT_EQ(f.statement->collectCatalogRows(), NX_OK);
    // A pending fetch also returns NX_OK, so the flag is the sign that the collection is not
    // finished.
    ASSERT_TRUE(f.statement->stmtFlags & BaseStatement::AsyncPending);
    // The code is popped before the loop is entered again, so the second call starts with it off
    // the continuation stack.
    EXPECT_EQ(f.statement->continuation.pop(), 2u); // the row loop's resume code
    ASSERT_EQ(f.statement->collectCatalogRows(), NX_OK);
    EXPECT_FALSE(f.statement->stmtFlags & BaseStatement::AsyncPending);
    EXPECT_EQ(table({4, 5}), "a|1;b|2");
}

TEST_F(CatalogCollect, WorkaroundsBlankTheQualifierColumns) {
    install<BaseStatisticsInfo>();
    ASSERT_EQ(collect({{"c", "dbo", "t", 0, "q", "ix", SQL_INDEX_OTHER, 1, "a", "A", {}, {}, {}}}), NX_OK);
    EXPECT_EQ(table({1, 5, 6}), "c|q|ix");
    // The bits act when a column is read and not when rows are collected, so one collected result
    // gives three different readings. 0x10 blanks column 5 and 0x2 blanks column 1; the bits add
    // up, so the last reading shows both as NULL.
    f.connection->workArounds |= 0x10;
    EXPECT_EQ(table({1, 5, 6}), "c|NULL|ix");
    f.connection->workArounds |= 0x2;
    EXPECT_EQ(table({1, 5, 6}), "NULL|NULL|ix");
}

} // namespace
