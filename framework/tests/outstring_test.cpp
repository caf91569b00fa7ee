/*
 * Pins down how BaseOutString returns a string, its length and a NULL indicator to an ODBC
 * caller's own variables. Each test wraps local variables, calls setters or moves the pointers,
 * then inspects the raw memory and, where one is set up, the diagnostics gathered by an
 * ErrorScope. Variables are filled beforehand with known bytes, so that a write that is too long,
 * too short or missing shows up.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "framework/basestring.h"
#include "framework/tests/testdriver.h"

namespace {

using testdriver::ErrorScope;

TEST(OutString, TruncatesWithWarningAndTerminates) {
    struct Case {
        int64_t bufferLength;
        unsigned terminate;
        std::string stored;
        bool warned;
    } cases[] = {
        {10, 1, "012345678", true}, // 10 bytes and a NUL do not fit in 10
        {11, 1, "0123456789", false},
        {10, 0, "0123456789", false},
        {4, 0, "0123", true},
        {1, 1, "", true},
        {0, 1, "", true}, // nothing stored at all
    };
    for (const Case& c : cases) {
        ErrorScope scope;
        char buffer[16];
        // The fill tells a written NUL from an untouched byte: with length 4 and no terminator,
        // buffer[4] must still be '#'.
        std::memset(buffer, '#', sizeof buffer);
        SQLLEN length = 0;
        BaseOutString out(buffer, c.bufferLength, &length);
        ASSERT_EQ(out.setValue("0123456789", 10, c.terminate), NX_OK);
        // The length is that of the whole value even when it was cut, so the caller learns how
        // much room it needs.
        EXPECT_EQ(length, 10) << c.bufferLength;
        EXPECT_EQ(std::string(buffer, c.stored.size()), c.stored) << c.bufferLength;
        size_t terminator = c.stored.size();
        if (c.terminate && c.bufferLength > 0)
            EXPECT_EQ(buffer[terminator], 0) << c.bufferLength;
        else
            EXPECT_EQ(buffer[terminator], '#') << c.bufferLength;
        EXPECT_EQ(scope.list.count, c.warned ? 1u : 0u) << c.bufferLength;
        if (c.warned) {
            // state and text count records from 1 while list.at counts from 0, so all three lines
            // look at the same record.
            EXPECT_EQ(scope.state(1), "01004");
            EXPECT_EQ(scope.text(1), "String data, right truncated.");
            EXPECT_TRUE(scope.list.at(0)->isWarning());
        }
    }
}

TEST(OutString, WritesLengthsAtTheCallersWidth) {
    ErrorScope scope;
    char buffer[8];
    SQLLEN wide;
    // With every byte at 0x7f, a 4-byte write of 3 would leave the upper half set and the
    // comparison with 3 would fail.
    std::memset(&wide, 0x7f, sizeof wide);
    SQLINTEGER narrow[2] = {0x7f7f7f7f, 0x7f7f7f7f};
    SQLSMALLINT shortLength = 0;
    SQLINTEGER flag = 5;
    BaseOutString a(buffer, sizeof buffer, &wide, &flag);
    ASSERT_EQ(a.setStrValue(reinterpret_cast<const unsigned char*>("abc")), NX_OK);
    EXPECT_EQ(wide, 3); // all eight bytes written
    EXPECT_EQ(flag, 0);
    EXPECT_STREQ(buffer, "abc");
    BaseOutString b(buffer, sizeof buffer, narrow);
    ASSERT_EQ(b.setBufValue("xy", 2), NX_OK);
    EXPECT_EQ(narrow[0], 2);
    EXPECT_EQ(narrow[1], 0x7f7f7f7f); // nothing beyond the 4 bytes
    BaseOutString c(buffer, sizeof buffer, &shortLength);
    ASSERT_EQ(c.setNull(), NX_OK);
    EXPECT_EQ(shortLength, SQL_NULL_DATA);
    EXPECT_EQ(buffer[0], 0);
    // NULL needs no character buffer; the length and the flag alone carry it.
    BaseOutString d(nullptr, 0, &wide, &flag);
    ASSERT_EQ(d.setNull(), NX_OK);
    EXPECT_EQ(wide, SQL_NULL_DATA);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(scope.list.count, 0u);
}

TEST(OutString, NullWithoutIndicatorIs22002) {
    ErrorScope scope;
    char buffer[4] = "xyz";
    // The cast picks the overload, since a bare nullptr would fit several length types.
    BaseOutString out(buffer, sizeof buffer, static_cast<SQLLEN*>(nullptr));
    EXPECT_EQ(out.setNull(), NX_ERROR);
    EXPECT_EQ(scope.state(1), "22002");
    EXPECT_EQ(scope.text(1), "Indicator variable required but not supplied.");
    EXPECT_STREQ(buffer, "xyz");
}

// A descriptor's indicator kept apart from its length: NULL needs only it,
// and a value sets it to 0 beside the length.
TEST(OutString, AnIndicatorApartFromTheLength) {
    ErrorScope scope;
    char buffer[4] = "xyz";
    SQLLEN indicator = 7;
    BaseOutString null(buffer, sizeof buffer, static_cast<SQLLEN*>(nullptr));
    null.indicator = &indicator;
    EXPECT_EQ(null.setNull(), NX_OK);
    EXPECT_EQ(indicator, SQL_NULL_DATA);
    SQLLEN length = 0;
    BaseOutString value(buffer, sizeof buffer, &length);
    value.indicator = &indicator;
    EXPECT_EQ(value.setValue("ab", 2, 1), NX_OK);
    EXPECT_EQ(indicator, 0);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(scope.list.count, 0u);
}

TEST(OutString, RefusesNegativeBufferLengthsBeforeWriting) {
    // -9 lies just past SQL_IS_SMALLINT (-8) and -99 just before the SQL_LEN_BINARY_ATTR range,
    // which starts at -100.
    for (int64_t bad : {-1LL, -2LL, -9LL, -99LL}) {
        ErrorScope scope;
        char buffer[4] = "xyz";
        SQLLEN length = 77;
        BaseOutString out(buffer, bad, &length);
        EXPECT_EQ(out.setValue("ab", 2, 1), NX_ERROR) << bad;
        EXPECT_EQ(out.setNull(), NX_ERROR) << bad;
        EXPECT_STREQ(buffer, "xyz");
        EXPECT_EQ(length, 77);
        EXPECT_EQ(scope.state(1), "HY090");
    }
    for (int64_t special : {int64_t{SQL_NTS}, int64_t{SQL_IS_POINTER}, int64_t{SQL_IS_SMALLINT},
                            int64_t{SQL_LEN_BINARY_ATTR(0)}, int64_t{SQL_LEN_BINARY_ATTR(20)}}) {
        ErrorScope scope;
        EXPECT_TRUE(BaseOutString::isValidBufferLength(special)) << special;
        char buffer[4] = "xyz";
        SQLLEN length = 0;
        BaseOutString out(buffer, special, &length);
        EXPECT_EQ(out.setValue("ab", 2, 1), NX_OK) << special;
        EXPECT_EQ(length, 2);
        EXPECT_STREQ(buffer, "xyz"); // a special length holds no character data
    }
}

TEST(OutString, BumpsThroughBoundArrays) {
    char buffer[200];
    SQLLEN lengths[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    BaseOutString columnWise(buffer, 20, lengths);
    // An offset of 0 means column-wise binding: 3 rows move the buffer by 3 * 20 = 60 bytes and
    // the length pointer by 3 elements.
    columnWise.bumpUp(0, 3);
    EXPECT_EQ(columnWise.buffer, buffer + 60);
    EXPECT_EQ(columnWise.longLength, lengths + 3);
    // Counted from the moved pointer, so index 2 reads lengths[3 + 2].
    EXPECT_EQ(columnWise.getOdbcReturnLen(2), 5);
    columnWise.bumpBack(0, 3);
    EXPECT_EQ(columnWise.buffer, buffer);
    BaseOutString rowWise(buffer, 20, lengths);
    // A nonzero offset is the size of a whole row, so both pointers move by the same 2 * 40 = 80
    // bytes.
    rowWise.bumpUp(40, 2);
    EXPECT_EQ(rowWise.buffer, buffer + 80);
    EXPECT_EQ(rowWise.longLength, reinterpret_cast<char*>(lengths) + 80);
    BaseOutString nothing(nullptr, 20, static_cast<SQLLEN*>(nullptr));
    // Null pointers must stay null, because a moved null would look like a bound address later.
    nothing.bumpUp(0, 3);
    EXPECT_EQ(nothing.buffer, nullptr);
    EXPECT_EQ(nothing.getOdbcReturnLen(0), -1);
}

} // namespace
