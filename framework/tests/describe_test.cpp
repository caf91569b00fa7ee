// Result-set description: one describe per result, the default precisions,
// and what SQLNumResultCols, SQLDescribeCol and SQLColAttribute answer.
#include <gtest/gtest.h>

#include "framework/basedescriptor.h"
#include "framework/basestatement.h"
#include "framework/tests/descfixture.h"

namespace {

using descfixture::Column;
using descfixture::DescribedStatement;
using descfixture::DescriptorTest;

using DescribeTest = DescriptorTest;

// Two of the four columns are hidden, so 4 - 2 = 2 are visible. Column 3 is in the result but must
// be refused with 07009 as if it lay past the end, and both ways of asking for the count must
// answer 2.
TEST_F(DescribeTest, HiddenColumnsAreNeverVisible) {
    DescribedStatement s(connection);
    s.columns = {Column{"a", SQL_INTEGER}, Column{"b", SQL_INTEGER}, Column{"h1", SQL_INTEGER},
                 Column{"h2", SQL_INTEGER}};
    s.hidden = 2;
    s.state = 1;
    EXPECT_EQ(s.SQLNumResultCols(nullptr), SQL_SUCCESS);
    EXPECT_EQ(s.describes, 0); // a null pointer describes nothing
    SQLSMALLINT count = -1;
    ASSERT_EQ(s.SQLNumResultCols(&count), SQL_SUCCESS);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(s.SQLDescribeCol(3, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr), SQL_ERROR);
    EXPECT_EQ(state(s.errorList), "07009");
    SQLLEN n = -1;
    ASSERT_EQ(s.SQLColAttribute(0, SQL_DESC_COUNT, nullptr, 0, nullptr, &n), SQL_SUCCESS);
    EXPECT_EQ(n, 2);
    // Several calls needed the description and the counter still reads 1: the first of them
    // describes the result and the later ones reuse it.
    EXPECT_EQ(s.describes, 1);
}

// Without columns the count succeeds with 0, while questions about column 1 fail. Column 1 is also
// beyond a count of 0, so the test fixes which state wins: 07005, not 07009.
TEST_F(DescribeTest, NoResultColumns) {
    DescribedStatement s(connection);
    s.state = 5;
    SQLSMALLINT count = -1;
    ASSERT_EQ(s.SQLNumResultCols(&count), SQL_SUCCESS);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(s.SQLDescribeCol(1, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr), SQL_ERROR);
    EXPECT_EQ(state(s.errorList), "07005");
    SQLLEN n;
    EXPECT_EQ(s.SQLColAttribute(1, SQL_DESC_TYPE, nullptr, 0, nullptr, &n), SQL_ERROR);
    EXPECT_EQ(state(s.errorList), "07005");
}

TEST_F(DescribeTest, DefaultPrecisionsOnEveryDescribe) {
    DescribedStatement s(connection);
    // The describe must correct some of these values and keep others. The INTEGER comes in with
    // precision 0 and scale 4 and ends with 10 and 0, the unsigned BIGINT gets 20 digits, the
    // DECIMAL keeps 12 and 3, and the CHAR loses its scale of 2.
    s.columns = {Column{"i", SQL_INTEGER, 0, 0, 4}, Column{"b", SQL_BIGINT, 0, 0, 0, true},
                 Column{"d", SQL_DECIMAL, 0, 12, 3}, Column{"c", SQL_CHAR, 5, 5, 2}};
    s.state = 1;
    uint16_t visible = 0;
    ASSERT_EQ(s.ensureDescribed(&visible), NX_OK);
    EXPECT_EQ(s.irdRecord(1)->precision, 10);
    EXPECT_EQ(s.irdRecord(1)->scale, 0);
    EXPECT_EQ(s.irdRecord(2)->precision, 20);
    EXPECT_EQ(s.irdRecord(3)->precision, 12); // as the server said
    EXPECT_EQ(s.irdRecord(3)->scale, 3);
    EXPECT_EQ(s.irdRecord(4)->scale, 0);
    // The defaults must be worked out again for a second result. TIME gives 8, the length of
    // hh:mm:ss; a value left from the INTEGER in record 1 would read 10.
    s.newResult({Column{"t", SQL_TYPE_TIME}});
    ASSERT_EQ(s.ensureDescribed(&visible), NX_OK);
    EXPECT_EQ(s.irdRecord(1)->precision, 8);
}

TEST_F(DescribeTest, DescribeColNamesTypesAndSizes) {
    DescribedStatement s(connection);
    s.columns = {Column{"name", SQL_VARCHAR, 0, 30}, Column{"ts", SQL_TYPE_TIMESTAMP, 0, 23, -1},
                 Column{"", SQL_INTEGER}, Column{"longname", SQL_CHAR, 8, 8}};
    s.columns[1].type = SQL_TYPE_TIMESTAMP;
    s.state = 1;
    SQLCHAR name[16];
    SQLSMALLINT nameLength, type, digits, nullable;
    SQLULEN size;
    ASSERT_EQ(s.SQLDescribeCol(1, name, 16, &nameLength, &type, &size, &digits, &nullable), SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(name), "name");
    EXPECT_EQ(type, SQL_VARCHAR);
    EXPECT_EQ(size, 30u); // a zero length reports the precision
    ASSERT_EQ(s.SQLDescribeCol(2, name, 16, &nameLength, &type, &size, &digits, &nullable), SQL_SUCCESS);
    EXPECT_EQ(type, SQL_TYPE_TIMESTAMP);
    EXPECT_EQ(digits, 0); // a negative timestamp scale
    ASSERT_EQ(s.SQLDescribeCol(3, name, 16, &nameLength, nullptr, nullptr, nullptr, nullptr), SQL_SUCCESS);
    EXPECT_EQ(nameLength, 0);
    // Five bytes hold four characters and the terminator, so the name is cut. The reported length
    // stays the full 8, from which a caller can tell how large a buffer it needs.
    ASSERT_EQ(s.SQLDescribeCol(4, name, 5, &nameLength, nullptr, &size, nullptr, nullptr), SQL_SUCCESS_WITH_INFO);
    EXPECT_STREQ(reinterpret_cast<char*>(name), "long");
    EXPECT_EQ(nameLength, 8);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(state(s.errorList), "01004");
    // Unnamed columns as C and their number.
    connection->workArounds = 0x40;
    // Column 3 was already described when the flag changed, and the very next call must follow the
    // flag.
    ASSERT_EQ(s.SQLDescribeCol(3, name, 16, &nameLength, nullptr, nullptr, nullptr, nullptr), SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(name), "C3");
    char text[8];
    SQLSMALLINT length;
    ASSERT_EQ(s.SQLColAttribute(3, SQL_DESC_NAME, text, 8, &length, nullptr), SQL_SUCCESS);
    EXPECT_STREQ(text, "C3");
}

TEST_F(DescribeTest, AnOdbc2ApplicationSeesItsDateTypes) {
    // The column is stored as SQL_TYPE_TIMESTAMP, 93, and an ODBC 2 application has to see
    // SQL_TIMESTAMP, 11, from both functions.
    env->flags |= BaseEnv::ODBC2;
    DescribedStatement s(connection);
    s.columns = {Column{"ts", SQL_TYPE_TIMESTAMP, 0, 23, 3}};
    s.state = 1;
    SQLSMALLINT type;
    ASSERT_EQ(s.SQLDescribeCol(1, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr), SQL_SUCCESS);
    EXPECT_EQ(type, SQL_TIMESTAMP);
    SQLLEN n = 0;
    ASSERT_EQ(s.SQLColAttribute(1, SQL_DESC_CONCISE_TYPE, nullptr, 0, nullptr, &n), SQL_SUCCESS);
    EXPECT_EQ(n, SQL_TIMESTAMP);
    // 1002 is the driver's server-column field for them.
    s.irdRecord(1)->stringBits |= BaseIRDRecord::SERVER_COLUMN;
    // SQL_DESC_TYPE has the number 1002, so this application gets the SERVER_COLUMN bit set just
    // above, read as 1, and not a type code.
    ASSERT_EQ(s.SQLColAttribute(1, SQL_DESC_TYPE, nullptr, 0, nullptr, &n), SQL_SUCCESS);
    EXPECT_EQ(n, 1);
}

TEST_F(DescribeTest, ColumnAttributesAtFullWidth) {
    DescribedStatement s(connection);
    s.columns = {Column{"d", SQL_DECIMAL, 0, 10, 2},      Column{"z", SQL_DECIMAL, 0, 10, 0},
                 Column{"u", SQL_DECIMAL, 0, 10, 2, true}, Column{"iv", 113, 20, 9, 6},
                 Column{"big", SQL_LONGVARBINARY, 2147483647}};
    s.state = 1;
    // A decimal's length counts its digits, a sign and a decimal point: column 1 gives 10 + 1 + 1
    // = 12, column 2 has scale 0 and no point, 11, and column 3 is unsigned and has no sign, 11.
    // Column 5 must report 2147483647 for precision, display size and octet length without
    // overflowing.
    const struct {
        SQLUSMALLINT column, field;
        SQLLEN expected;
    } cases[] = {
        {1, SQL_COLUMN_LENGTH, 12},
        {2, SQL_COLUMN_LENGTH, 11},
        {3, SQL_COLUMN_LENGTH, 11},
        {1, SQL_DESC_DISPLAY_SIZE, 12},
        {3, SQL_DESC_UNSIGNED, SQL_TRUE},
        {1, SQL_DESC_UNSIGNED, SQL_FALSE},
        {4, SQL_DESC_TYPE, SQL_INTERVAL},
        {4, SQL_DESC_CONCISE_TYPE, 113},
        {1, SQL_DESC_PRECISION, 10},
        {1, SQL_COLUMN_PRECISION, 10},
        {5, SQL_COLUMN_PRECISION, 2147483647},
        {5, SQL_DESC_DISPLAY_SIZE, 2147483647},
        {5, SQL_DESC_OCTET_LENGTH, 2147483647},
        {1, SQL_DESC_NUM_PREC_RADIX, 10},
        {1, SQL_DESC_NULLABLE, SQL_NULLABLE},
        {1, SQL_DESC_UNNAMED, SQL_NAMED},
        {1, SQL_DESC_UPDATABLE, 0},
    };
    for (const auto& c : cases) {
        SQLLEN n = 0x5A5A5A5A5A5A5A5ALL; // every byte must be written
        ASSERT_EQ(s.SQLColAttribute(c.column, c.field, nullptr, 0, nullptr, &n), SQL_SUCCESS)
            << "column " << c.column << " field " << c.field << " " << state(s.errorList);
        // Were just two bytes written for 12, n would read 0x5A5A5A5A5A5A000C and the comparison
        // would fail.
        EXPECT_EQ(n, c.expected) << "column " << c.column << " field " << c.field;
    }
    char text[16];
    SQLSMALLINT length = -1;
    ASSERT_EQ(s.SQLColAttribute(1, SQL_DESC_LABEL, text, 16, &length, nullptr), SQL_SUCCESS);
    EXPECT_STREQ(text, "d");
    EXPECT_EQ(length, 1);
    SQLLEN n;
    // An unknown field of a valid column is HY091; a valid field of column 6, past the five
    // columns, is 07009.
    EXPECT_EQ(s.SQLColAttribute(1, 9999, text, 16, &length, &n), SQL_ERROR);
    EXPECT_EQ(state(s.errorList), "HY091");
    EXPECT_EQ(s.SQLColAttribute(6, SQL_DESC_TYPE, nullptr, 0, nullptr, &n), SQL_ERROR);
    EXPECT_EQ(state(s.errorList), "07009");
}

// A driver that knows fields of its own: one as text, one as a number.
class ExtraFieldsStatement : public DescribedStatement {
  public:
    using DescribedStatement::DescribedStatement;
    // The override answers its two numbers and must hand the rest to the base class, which is how
    // 1952 comes to fail with HY091 below. `numeric` may be null when the caller wants no number,
    // so it is tested before the store. Column 2 gives 1000 + 2 = 1002.
    NxStatus nonStdColAttributes(uint16_t column, SQLUSMALLINT field, BaseOutString* out, SQLLEN* numeric) override {
        if (field == 1950)
            return out->setStrValue(reinterpret_cast<const unsigned char*>("extra"));
        if (field == 1951) {
            if (numeric)
                *numeric = 1000 + column;
            return NX_OK;
        }
        return DescribedStatement::nonStdColAttributes(column, field, out, numeric);
    }
};

TEST_F(DescribeTest, FieldsOnlyTheDriverKnows) {
    ExtraFieldsStatement s(connection);
    s.columns = {Column{"a", SQL_INTEGER}, Column{"b", SQL_INTEGER}};
    s.state = 1;
    char text[8] = {};
    SQLSMALLINT length = 0;
    // Both routes, SQLColAttribute on the statement and SQLGetDescField on the IRD, must reach the
    // same override and give the same answers.
    ASSERT_EQ(s.SQLColAttribute(1, 1950, text, 8, &length, nullptr), SQL_SUCCESS);
    EXPECT_STREQ(text, "extra");
    SQLLEN n = 0;
    ASSERT_EQ(s.SQLColAttribute(2, 1951, nullptr, 0, nullptr, &n), SQL_SUCCESS);
    EXPECT_EQ(n, 1002);
    SQLINTEGER textLength = 0;
    ASSERT_EQ(s.ird->SQLGetDescField(1, 1950, text, 8, &textLength), SQL_SUCCESS);
    EXPECT_STREQ(text, "extra");
    ASSERT_EQ(s.ird->SQLGetDescField(2, 1951, &n, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(n, 1002);
    EXPECT_EQ(s.ird->SQLGetDescField(2, 1952, &n, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(state(s.ird->errorList), "HY091");
    // Only the IRD asks the driver.
    EXPECT_EQ(s.ard->SQLGetDescField(0, 1950, text, 8, &textLength), SQL_ERROR);
    EXPECT_EQ(state(s.ard->errorList), "HY091");
}

// A describe that has not finished answers SQL_STILL_EXECUTING and
// describes again on the next call.
class SlowStatement : public DescribedStatement {
  public:
    using DescribedStatement::DescribedStatement;
    int calls = 0;
    // The first call returns NX_OK without the base class's work, so nothing has been described
    // although no error occurred; that combination is what the caller reports as still executing.
    // The second call does the work.
    NxStatus calcNumResultCols() override {
        if (++calls == 1)
            return NX_OK;
        return DescribedStatement::calcNumResultCols();
    }
};

TEST_F(DescribeTest, AnAsynchronousDescribe) {
    SlowStatement s(connection);
    s.columns = {Column{"a", SQL_INTEGER}};
    s.state = 1;
    SQLSMALLINT count = -1;
    // The application polls by repeating the same call with the same arguments, and the count is
    // looked at after the call that succeeds.
    EXPECT_EQ(s.SQLNumResultCols(&count), SQL_STILL_EXECUTING);
    EXPECT_EQ(s.SQLNumResultCols(&count), SQL_SUCCESS);
    EXPECT_EQ(count, 1);
}

} // namespace
