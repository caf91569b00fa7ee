// Statement-level conversion: values delivered into bound arrays found by
// bind offset, bind type and row, NULL through a separate indicator, long
// values read in pieces, output and input parameters, and the column or
// parameter number on every diagnostic.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "framework/baseconvert.h"
#include "framework/basedescriptor.h"
#include "framework/basestatement.h"
#include "framework/tests/descfixture.h"

namespace {

using descfixture::Column;
using descfixture::DescribedStatement;
using descfixture::DescriptorTest;
using testdriver::ErrorScope;

// Checks conversions at statement level without running any SQL: a test describes its result
// columns by hand, binds buffers where the call needs them, passes a value in its internal type
// and then looks at the buffers and the recorded diagnostics. described() has to come first,
// because bind() works on the ARD of the statement that described() creates. The ErrorScope is
// made afterwards, and its records are counted from 1 in the order they were raised. The values
// themselves are supplied by the tests, with NULL given as a null pointer and length -1.
class StatementConvert : public DescriptorTest {
  protected:
    void TearDown() override {
        statement.reset(); // before its connection
        DescriptorTest::TearDown();
    }
    // A statement with the result described and a current error list.
    DescribedStatement* described(std::vector<Column> columns) {
        // The previous statement is destroyed here, so a pointer returned by an earlier call of
        // described() must not be used again.
        statement.reset(new DescribedStatement(connection));
        statement->columns = std::move(columns);
        statement->state = 6;
        uint16_t visible = 0;
        // EXPECT is needed because this function returns a value: the fatal ASSERT macros work
        // only in functions returning void.
        EXPECT_EQ(statement->ensureDescribed(&visible), NX_OK);
        return statement.get();
    }
    // Binds column `column` of the ARD the way SQLBindCol does.
    void bind(uint16_t column, SQLSMALLINT cType, void* data, SQLLEN bufferLength, SQLLEN* length,
              SQLLEN* indicator) {
        BaseAXD* ard = statement->ard;
        // The count only grows, so rebinding column 1 leaves the record of column 2 in place. A
        // failed ASSERT here ends bind() alone, and the calling test runs on.
        if (ard->count() < column) {
            ASSERT_EQ(ard->setCount(column), NX_OK);
        }
        auto* r = static_cast<BaseAXDRecord*>(ard->record(column));
        r->type = r->boundCType = cType;
        // Only addresses are stored, so the caller's data, length and indicator variables must
        // live until the last conversion that uses them.
        r->dataPtr = data;
        r->octetLength = bufferLength;
        r->octetLengthPtr = length;
        r->indicatorPtr = indicator;
    }
    std::unique_ptr<DescribedStatement> statement;
};

// An element lies at the bound address plus the bind offset plus row times bind type. With the
// offset at one Row, row 2 lands in rows[3] and row 1 in rows[2], which is why four elements are
// needed for rows up to 2.
TEST_F(StatementConvert, RowWiseArraysWithABindOffset) {
    DescribedStatement* s = described({Column{"n", SQL_INTEGER}, Column{"t", SQL_VARCHAR, 10, 10}});
    struct Row {
        int32_t n;
        SQLLEN nLength;
        char t[6];
        SQLLEN tLength;
    } rows[4] = {};
    SQLLEN offset = sizeof(Row); // the application moved its array by one row
    s->ard->bindType = sizeof(Row);
    s->ard->bindOffsetPtr = &offset;
    // Length and indicator share one address here, so a NULL shows up as SQL_NULL_DATA in the
    // length field itself.
    bind(1, SQL_C_SLONG, &rows[0].n, 4, &rows[0].nLength, &rows[0].nLength);
    bind(2, SQL_C_CHAR, rows[0].t, 6, &rows[0].tLength, &rows[0].tLength);
    ErrorScope scope;
    int32_t value = 42;
    ASSERT_EQ(s->convertBoundColumn(1, 2, &value, 4, IT_SLONG), NX_OK);
    // Eight characters meet a buffer of six: five are stored with the terminator, while the length
    // still reports the full 8. Truncation is a warning, so the call returns NX_OK.
    ASSERT_EQ(s->convertBoundColumn(2, 2, "abcdefgh", 8, IT_CHAR), NX_OK);
    EXPECT_EQ(rows[3].n, 42);
    EXPECT_EQ(rows[3].nLength, 4);
    EXPECT_STREQ(rows[3].t, "abcde");
    EXPECT_EQ(rows[3].tLength, 8);
    // Had the offset been ignored, row 2 would have been written here.
    EXPECT_EQ(rows[2].n, 0);
    EXPECT_EQ(scope.state(1), "01004");
    ASSERT_EQ(s->convertBoundColumn(2, 1, nullptr, -1, IT_CHAR), NX_OK);
    EXPECT_EQ(rows[2].tLength, SQL_NULL_DATA);
}

// The bind type is left as the new statement has it, so each array is stepped by the size of its
// own element. The filler -7 tells a slot that was written with 0 from one that was not touched.
TEST_F(StatementConvert, ColumnWiseArraysAndAnIndicatorApart) {
    DescribedStatement* s = described({Column{"n", SQL_INTEGER}});
    int32_t values[3] = {};
    SQLLEN lengths[3] = {-7, -7, -7};
    SQLLEN indicators[3] = {-7, -7, -7};
    bind(1, SQL_C_SLONG, values, 4, lengths, indicators);
    ErrorScope scope;
    int32_t v = 9;
    ASSERT_EQ(s->convertBoundColumn(1, 1, &v, 4, IT_SLONG), NX_OK);
    EXPECT_EQ(values[1], 9);
    EXPECT_EQ(lengths[1], 4);
    // A value that is not NULL sets a separate indicator to 0; it does not repeat the length
    // there.
    EXPECT_EQ(indicators[1], 0);
    ASSERT_EQ(s->convertBoundColumn(1, 2, nullptr, -1, IT_SLONG), NX_OK);
    EXPECT_EQ(indicators[2], SQL_NULL_DATA);
    // NULL is written to both addresses when they differ, so an application that looks only at the
    // length still sees it.
    EXPECT_EQ(lengths[2], SQL_NULL_DATA);
    // Only an indicator: NULL is no 22002.
    bind(1, SQL_C_SLONG, values, 4, nullptr, indicators);
    ASSERT_EQ(s->convertBoundColumn(1, 0, nullptr, -1, IT_SLONG), NX_OK);
    EXPECT_EQ(indicators[0], SQL_NULL_DATA);
    // Neither: 22002 with the column's number.
    bind(1, SQL_C_SLONG, values, 4, nullptr, nullptr);
    EXPECT_EQ(s->convertBoundColumn(1, 0, nullptr, -1, IT_SLONG), NX_ERROR);
    EXPECT_EQ(scope.state(1), "22002");
    EXPECT_NE(scope.text(1).find("Error in column 1."), std::string::npos) << scope.text(1);
}

TEST_F(StatementConvert, EveryDiagnosticCarriesTheColumnNumber) {
    DescribedStatement* s = described({Column{"a", SQL_INTEGER}, Column{"b", SQL_VARCHAR, 20, 20}});
    int8_t tiny = 0;
    SQLLEN length;
    BaseOutString out(&tiny, 1, &length);
    ErrorScope scope;
    // This form takes its target directly, so nothing is bound. 300 is above 127, the largest
    // value of a signed byte, and gives 22003.
    EXPECT_EQ(s->convertInternalToC(2, SQL_C_STINYINT, &out, "300", 3, IT_CHAR), NX_ERROR);
    EXPECT_EQ(scope.state(1), "22003");
    EXPECT_NE(scope.text(1).find(" Error in column 2."), std::string::npos) << scope.text(1);
    // Only two columns are described, so number 7 is refused with 07009 even though "3" would fit.
    // The record joins the first one in the list and is therefore number 2.
    EXPECT_EQ(s->convertInternalToC(7, SQL_C_STINYINT, &out, "3", 1, IT_CHAR), NX_ERROR);
    EXPECT_EQ(scope.state(2), "07009");
}

TEST_F(StatementConvert, NumericTargetsTakeTheArdsPrecisionAndScale) {
    DescribedStatement* s = described({Column{"d", SQL_DECIMAL, 0, 38, 2}});
    SQL_NUMERIC_STRUCT n{};
    SQLLEN length = 0;
    bind(1, SQL_C_NUMERIC, &n, sizeof n, &length, &length);
    // bind() sets no precision or scale, so they are filled in after it. They differ from the
    // column's own precision of 38, which shows that the descriptor's value is the one used.
    s->ard->record(1)->precision = 20;
    s->ard->record(1)->scale = 2;
    ErrorScope scope;
    // Eighteen digits before the point and two after it fill the precision of 20 exactly, so
    // nothing has to be rounded or cut.
    ASSERT_EQ(s->convertBoundColumn(1, 0, "123456789012345678.25", 21, IT_CHAR), NX_OK);
    EXPECT_EQ(n.precision, 20);
    EXPECT_EQ(n.scale, 2);
    // The bytes of val run from the lowest to the highest, so the loop starts at index 15 and
    // shifts downwards. The result is the value without its point: 123456789012345678.25 at scale
    // 2 becomes 12345678901234567825.
    unsigned __int128 v = 0;
    for (int i = 15; i >= 0; --i)
        v = v << 8 | n.val[i];
    EXPECT_TRUE(v == static_cast<unsigned __int128>(12345678901234567825ull));
    EXPECT_EQ(scope.list.recordCount(), 0u);
}

// A buffer of 1000 holds 999 characters and a terminator. Ten full pieces deliver 9990 characters
// and the eleventh the last 10. Since 999 is not a multiple of 26, a repeated or skipped piece
// would break the alphabet pattern in the collected text.
TEST_F(StatementConvert, ACharacterValueInPieces) {
    std::string text(10000, ' ');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>('a' + i % 26);
    DescribedStatement* s = described({Column{"t", SQL_LONGVARCHAR, 10000, 0}});
    ErrorScope scope;
    std::string collected;
    char buffer[1000];
    SQLLEN length = 0;
    for (int piece = 0; piece < 11; ++piece) {
        // Cleared for each piece, so that record 1 belongs to this call and the last piece can be
        // seen to raise none.
        scope.list.deleteRecords();
        BaseOutString out(buffer, sizeof buffer, &length);
        bool noData = false;
        // The whole value is passed again each time; the statement remembers for the column how
        // far it has been read.
        ASSERT_EQ(s->convertInternalToCHuge(1, SQL_C_CHAR, &out, text.data(), 10000, IT_CHAR, &noData), NX_OK);
        ASSERT_FALSE(noData) << "piece " << piece;
        // The length is what was left before this piece: 10000, then 9001, and finally 10.
        EXPECT_EQ(length, 10000 - 999 * piece) << "the remaining length";
        collected += buffer;
        EXPECT_EQ(scope.state(1), piece < 10 ? "01004" : "") << "piece " << piece;
    }
    EXPECT_EQ(collected, text);
    // A refused buffer length delivers nothing and leaves the column as it was.
    BaseOutString refused(buffer, -1, &length);
    EXPECT_EQ(s->convertInternalToCHuge(1, SQL_C_CHAR, &refused, text.data(), 10000, IT_CHAR), NX_ERROR);
    EXPECT_EQ(scope.state(1), "HY090");
    BaseOutString out(buffer, sizeof buffer, &length);
    bool noData = false;
    ASSERT_EQ(s->convertInternalToCHuge(1, SQL_C_CHAR, &out, text.data(), 10000, IT_CHAR, &noData), NX_OK);
    EXPECT_TRUE(noData);
}

TEST_F(StatementConvert, BinaryInPiecesAsHexadecimalAndAsBytes) {
    const unsigned char bytes[] = {0x01, 0x23, 0x45, 0x67, 0x89};
    // Two columns with the same bytes, because the read position belongs to the column: the first
    // is used up as hexadecimal, and the second starts afresh as bytes.
    DescribedStatement* s = described({Column{"b", SQL_VARBINARY, 5, 0}, Column{"c", SQL_VARBINARY, 5, 0}});
    ErrorScope scope;
    char buffer[6];
    SQLLEN length = 0;
    std::string hex;
    bool noData = false;
    for (int piece = 0; piece < 3; ++piece) {
        BaseOutString out(buffer, sizeof buffer, &length); // room 5, made even: two bytes a piece
        ASSERT_EQ(s->convertInternalToCHuge(1, SQL_C_CHAR, &out, bytes, 5, IT_RAW, &noData), NX_OK);
        // Five bytes make ten digits. Four go out per call, so the reported lengths are 10, 6 and
        // 2. An odd cut would split a byte between two pieces.
        EXPECT_EQ(length, 10 - 4 * piece);
        hex += buffer;
    }
    EXPECT_EQ(hex, "0123456789");
    // The list is not cleared in the loop, so this is the record of the first piece.
    EXPECT_EQ(scope.state(1), "01004");
    EXPECT_EQ(scope.text(1), "Data truncated, column 1.");
    BaseOutString again(buffer, sizeof buffer, &length);
    ASSERT_EQ(s->convertInternalToCHuge(1, SQL_C_CHAR, &again, bytes, 5, IT_RAW, &noData), NX_OK);
    EXPECT_TRUE(noData);
    // As bytes: the offset moves by the buffer length.
    unsigned char raw[3];
    BaseOutString first(raw, 3, &length);
    ASSERT_EQ(s->convertInternalToCHuge(2, SQL_C_BINARY, &first, bytes, 5, IT_RAW, &noData), NX_OK);
    EXPECT_EQ(length, 5);
    // Binary data takes no terminator, so all three bytes of the buffer carry data, and the second
    // call finds two left.
    EXPECT_EQ(raw[2], 0x45);
    BaseOutString second(raw, 3, &length);
    ASSERT_EQ(s->convertInternalToCHuge(2, SQL_C_BINARY, &second, bytes, 5, IT_RAW, &noData), NX_OK);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(raw[0], 0x67);
    EXPECT_EQ(raw[1], 0x89);
    BaseOutString third(raw, 3, &length);
    ASSERT_EQ(s->convertInternalToCHuge(2, SQL_C_BINARY, &third, bytes, 5, IT_RAW, &noData), NX_OK);
    EXPECT_TRUE(noData);
}

// A converted value comes once: an application that loops while it sees
// 01004 must reach SQL_NO_DATA.
TEST_F(StatementConvert, AConvertedValueIsDeliveredOnce) {
    DescribedStatement* s = described({Column{"d", SQL_DECIMAL, 0, 5, 2}, Column{"n", SQL_INTEGER}});
    ErrorScope scope;
    char buffer[3];
    SQLLEN length = 0;
    bool noData = false;
    BaseOutString out(buffer, sizeof buffer, &length);
    ASSERT_EQ(s->convertInternalToCHuge(1, SQL_C_CHAR, &out, "1.25", 4, IT_CHAR, &noData), NX_OK);
    // Three bytes hold "1." and the terminator. The remaining "25" is not offered later: the next
    // call reports no data, unlike the long character value above, which continues.
    EXPECT_STREQ(buffer, "1.");
    EXPECT_EQ(length, 4);
    EXPECT_EQ(scope.state(1), "01004");
    BaseOutString again(buffer, sizeof buffer, &length);
    ASSERT_EQ(s->convertInternalToCHuge(1, SQL_C_CHAR, &again, "1.25", 4, IT_CHAR, &noData), NX_OK);
    EXPECT_TRUE(noData);
    // A NULL, then no data either; another C type on a started column is HY003.
    SQLLEN indicator = 0;
    BaseOutString null(buffer, sizeof buffer, &indicator);
    ASSERT_EQ(s->convertInternalToCHuge(2, SQL_C_SLONG, &null, nullptr, -1, IT_SLONG, &noData), NX_OK);
    EXPECT_EQ(indicator, SQL_NULL_DATA);
    // The NULL counts as the delivery, so the second read finds the column finished.
    ASSERT_EQ(s->convertInternalToCHuge(2, SQL_C_SLONG, &null, nullptr, -1, IT_SLONG, &noData), NX_OK);
    EXPECT_TRUE(noData);
}

TEST_F(StatementConvert, ParametersInAndOut) {
    // No result columns are needed: parameters are described by the IPD for the SQL side and the
    // APD for the application side, both filled by hand below.
    DescribedStatement* s = described({});
    ASSERT_EQ(s->apd->setCount(2), NX_OK);
    ASSERT_EQ(s->ipd->setCount(2), NX_OK);
    auto* p1 = static_cast<BaseIPDRecord*>(s->ipd->record(1));
    auto* p2 = static_cast<BaseIPDRecord*>(s->ipd->record(2));
    p1->type = SQL_INTEGER;
    p1->ipdPrecision = 10;
    p2->type = SQL_SMALLINT;
    p2->ipdPrecision = 5;
    auto* a1 = static_cast<BaseAXDRecord*>(s->apd->record(1));
    auto* a2 = static_cast<BaseAXDRecord*>(s->apd->record(2));
    char text[3][8] = {};
    SQLLEN lengths[3] = {};
    a1->boundCType = SQL_C_CHAR;
    a1->dataPtr = text;
    // The buffer length is also the step between parameter sets, so set 2 starts 16 bytes in, at
    // text[2].
    a1->octetLength = 8;
    a1->octetLengthPtr = lengths;
    s->apd->arraySize = 3;
    ErrorScope scope;
    // Output value into parameter-set row 2.
    int32_t v = 1234;
    ASSERT_EQ(s->convertInternalToC(1, &v, 4, IT_SLONG, 2), NX_OK);
    EXPECT_STREQ(text[2], "1234");
    EXPECT_EQ(lengths[2], 4);
    ASSERT_EQ(s->convertInternalToC(1, nullptr, -1, IT_SLONG, 1), NX_OK);
    EXPECT_EQ(lengths[1], SQL_NULL_DATA);
    // No data pointer: nothing happens.
    EXPECT_EQ(s->convertInternalToC(2, &v, 4, IT_SLONG, 0), NX_OK);
    // Input: the IPD's SQL type and the APD's C type (SQL_C_DEFAULT resolved).
    int16_t small = 7;
    a2->dataPtr = &small;
    int32_t target = 0;
    int64_t written = 0;
    ASSERT_EQ(s->convertCToInternal(2, &small, 2, IT_SSHORT, &target, &written, 0), NX_OK);
    // Two bytes were written into the four-byte target, so only the 16-bit part is compared.
    EXPECT_EQ(static_cast<int16_t>(target), 7);
    a1->boundCType = SQL_C_CHAR;
    // The trailing x is no digit, so the text is refused with 22018, and the message names a
    // parameter where result columns name a column.
    EXPECT_EQ(s->convertCToInternal(1, "12x", 3, IT_SLONG, &target, &written, 0), NX_ERROR);
    EXPECT_EQ(scope.state(1), "22018");
    EXPECT_NE(scope.text(1).find(" Error in parameter 1."), std::string::npos) << scope.text(1);
    ASSERT_EQ(s->convertCToInternal(1, "42", 2, IT_SLONG, &target, &written, 0), NX_OK);
    EXPECT_EQ(target, 42);
}

// The caller names no internal type here; the conversion picks it from the column's description
// and returns it. 65535 fits 16 bits only without a sign, so the small integer column has to come
// back as IT_USHORT.
TEST_F(StatementConvert, AValueForAResultColumnInItsNaturalType) {
    DescribedStatement* s = described({Column{"n", SQL_SMALLINT, 0, 5, 0, true}, Column{"t", SQL_VARCHAR, 4, 4}});
    ErrorScope scope;
    unsigned char target[16] = {};
    uint16_t type = 0;
    int64_t written = 0;
    ASSERT_EQ(s->convertCToInternal(1, SQL_C_CHAR, "65535", 5, target, &type, &written, 0), NX_OK);
    EXPECT_EQ(type, IT_USHORT);
    uint16_t u;
    // The target is a plain byte array, so the number is copied out instead of being read through
    // a cast pointer.
    std::memcpy(&u, target, 2);
    EXPECT_EQ(u, 65535);
    // The count of written bytes is optional, and null is accepted for it.
    ASSERT_EQ(s->convertCToInternal(2, SQL_C_CHAR, "ab", 2, target, &type, nullptr, 16), NX_OK);
    EXPECT_EQ(type, IT_CHAR);
    EXPECT_STREQ(reinterpret_cast<char*>(target), "ab");
    // The first form: all facts given.
    int32_t slong = 0;
    ASSERT_EQ(s->convertCToInternal(SQL_C_CHAR, 10, 0, false, "-5", 2, SQL_INTEGER, IT_SLONG, &slong, &written, 0),
              NX_OK);
    EXPECT_EQ(slong, -5);
}

} // namespace
