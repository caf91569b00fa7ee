// Descriptors: the field table for every kind (who may read and set each
// field, and at which width), the type couplings, copying between kinds, and
// what user descriptors shared by statements do when they go.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "framework/baseconvert.h"
#include "framework/basedescriptor.h"
#include "framework/basestatement.h"
#include "framework/basetyperules.h"
#include "framework/tests/descfixture.h"
#include "platform/win/sysmem.h"
#include "support/ram.h"

namespace {

using descfixture::Column;
using descfixture::DescribedStatement;
using descfixture::DescriptorTest;

// One bit per descriptor kind, so that a field's permissions are a mask tested with `f.get &
// kind`. Subject maps A to the ARD, R to the IRD and P to the IPD; the APD has no bit of its own.
enum Kinds : unsigned { A = 1, R = 2, P = 4, ALL = A | R | P, NONE = 0 };
// The values are byte counts, and readField uses them as such. STR is a marker for a string field,
// whose size comes from the buffer offered.
enum Width : int { W16 = 2, W32 = 4, W64 = 8, STR = 0 };

// One row of the permission table. The test derives the expected return codes and states from the
// two masks, so a change in who may read or set a field is made in its row.
struct FieldCase {
    SQLSMALLINT field;
    const char* name;
    Width width;
    // Kinds that may read the field; the others must answer HY091.
    unsigned get;
    // Kinds that may set the field. A refusal is HY016 on the IRD and HY091 on the other kinds.
    unsigned set;
    SQLLEN value; // set, then read back where the kind may read it
};

// A store cut to 32 bits would read back as 0x23456789. OCTET_LENGTH uses FULL + 1, so that mixing
// it up with LENGTH would show as well.
constexpr SQLLEN FULL = 0x123456789LL; // needs all 64 bits
// A bit pattern and not an address: it is stored and read back, and must not be dereferenced. Its
// eight bytes all differ, so a copy that is cut or shifted does not compare equal.
constexpr SQLLEN PTR = 0x1122334455667788LL;

// Columns are field, name for the trace, width, who may read, who may set, and the value. COUNT is
// set to 2 because Subject has already made it 1. On the IPD, INDICATOR_PTR and DATA_PTR can be
// set but not read back. String rows keep 0 as their value, since the test sets "par" instead.
const FieldCase kFields[] = {
    {SQL_DESC_ALLOC_TYPE, "ALLOC_TYPE", W16, ALL, NONE, 0},
    {SQL_DESC_COUNT, "COUNT", W16, ALL, A | P, 2},
    {SQL_DESC_ARRAY_SIZE, "ARRAY_SIZE", W64, A, A, FULL},
    {SQL_DESC_ARRAY_STATUS_PTR, "ARRAY_STATUS_PTR", W64, ALL, ALL, PTR},
    {SQL_DESC_BIND_OFFSET_PTR, "BIND_OFFSET_PTR", W64, A, A, PTR},
    {SQL_DESC_BIND_TYPE, "BIND_TYPE", W32, A, A, 24},
    {SQL_DESC_ROWS_PROCESSED_PTR, "ROWS_PROCESSED_PTR", W64, R | P, R | P, PTR},
    {SQL_DESC_CONCISE_TYPE, "CONCISE_TYPE", W16, ALL, A | P, SQL_INTEGER},
    {SQL_DESC_TYPE, "TYPE", W16, ALL, A | P, SQL_INTEGER},
    {SQL_DESC_DATETIME_INTERVAL_CODE, "DATETIME_INTERVAL_CODE", W16, ALL, A | P, 3},
    {SQL_DESC_DATETIME_INTERVAL_PRECISION, "DATETIME_INTERVAL_PRECISION", W32, ALL, A | P, 6},
    {SQL_DESC_LENGTH, "LENGTH", W64, ALL, A | P, FULL},
    {SQL_DESC_OCTET_LENGTH, "OCTET_LENGTH", W64, ALL, A | P, FULL + 1},
    {SQL_DESC_OCTET_LENGTH_PTR, "OCTET_LENGTH_PTR", W64, A, A, PTR},
    {SQL_DESC_INDICATOR_PTR, "INDICATOR_PTR", W64, A, A | P, PTR},
    {SQL_DESC_DATA_PTR, "DATA_PTR", W64, A, A | P, PTR},
    {SQL_DESC_PRECISION, "PRECISION", W16, ALL, A | P, 12},
    {SQL_DESC_SCALE, "SCALE", W16, ALL, A | P, 3},
    {SQL_DESC_NULLABLE, "NULLABLE", W16, ALL, A | P, SQL_NO_NULLS},
    {SQL_DESC_NAME, "NAME", STR, ALL, P, 0},
    {SQL_DESC_UNNAMED, "UNNAMED", W16, R | P, P, SQL_NAMED},
    {SQL_DESC_PARAMETER_TYPE, "PARAMETER_TYPE", W16, P, P, SQL_PARAM_OUTPUT},
    {SQL_DESC_UNSIGNED, "UNSIGNED", W16, R | P, NONE, 0},
    {SQL_DESC_FIXED_PREC_SCALE, "FIXED_PREC_SCALE", W16, R | P, NONE, 0},
    {SQL_DESC_CASE_SENSITIVE, "CASE_SENSITIVE", W32, R | P, NONE, 0},
    {SQL_DESC_AUTO_UNIQUE_VALUE, "AUTO_UNIQUE_VALUE", W32, R, NONE, 0},
    {SQL_DESC_UPDATABLE, "UPDATABLE", W16, R, NONE, 0},
    {SQL_DESC_SEARCHABLE, "SEARCHABLE", W16, R, NONE, 0},
    {SQL_DESC_DISPLAY_SIZE, "DISPLAY_SIZE", W64, R, NONE, 0},
    {SQL_DESC_NUM_PREC_RADIX, "NUM_PREC_RADIX", W32, ALL, NONE, 0},
    {SQL_DESC_TYPE_NAME, "TYPE_NAME", STR, R | P, NONE, 0},
    {SQL_DESC_LOCAL_TYPE_NAME, "LOCAL_TYPE_NAME", STR, R | P, NONE, 0},
    {SQL_DESC_LITERAL_PREFIX, "LITERAL_PREFIX", STR, R, NONE, 0},
    {SQL_DESC_LITERAL_SUFFIX, "LITERAL_SUFFIX", STR, R, NONE, 0},
    {SQL_DESC_MINIMUM_SCALE, "MINIMUM_SCALE", W16, R, NONE, 0},
    {SQL_DESC_MAXIMUM_SCALE, "MAXIMUM_SCALE", W16, R, NONE, 0},
    {SQL_DESC_TABLE_NAME, "TABLE_NAME", STR, R, NONE, 0},
    {SQL_DESC_BASE_TABLE_NAME, "BASE_TABLE_NAME", STR, R, NONE, 0},
    {SQL_DESC_SCHEMA_NAME, "SCHEMA_NAME", STR, R, NONE, 0},
    {SQL_DESC_CATALOG_NAME, "CATALOG_NAME", STR, R, NONE, 0},
    {SQL_DESC_BASE_COLUMN_NAME, "BASE_COLUMN_NAME", STR, R, NONE, 0},
    {SQL_DESC_LABEL, "LABEL", STR, R, NONE, 0},
    {1902, "server column", W16, R, NONE, 0},
};

// Tells which fields are asked on record 0; the rest are asked on record 1. A header field added
// to kFields must be added here too, because asking for it with the wrong record number can fail
// with 07009 instead of the state under test.
bool isHeader(SQLSMALLINT f) {
    return f == SQL_DESC_ALLOC_TYPE || f == SQL_DESC_COUNT || f == SQL_DESC_ARRAY_SIZE ||
           f == SQL_DESC_ARRAY_STATUS_PTR || f == SQL_DESC_BIND_OFFSET_PTR || f == SQL_DESC_BIND_TYPE ||
           f == SQL_DESC_ROWS_PROCESSED_PTR;
}

// A statement with one described VARCHAR column and one parameter record;
// `which` picks its ARD, IRD or IPD.
struct Subject {
    // Owns the statement and through it the descriptors, so it must live as long as `descriptor`
    // is used.
    std::unique_ptr<DescribedStatement> statement;
    // Borrowed from the statement and never deleted here.
    BaseDescriptor* descriptor = nullptr;
    // The checks in the constructor are EXPECT and not ASSERT, because a fatal assertion returns
    // from the function, which a constructor does not allow. A failed setup is therefore reported
    // and the test goes on.
    Subject(BaseConnection* c, Kinds which) : statement(new DescribedStatement(c)) {
        statement->columns = {Column{"v", SQL_VARCHAR, 10, 10}};
        // Without a state the IRD would refuse to answer with HY007, as
        // TheIrdOfAnUnpreparedStatement shows.
        statement->state = 1;
        BaseDescriptor* all[] = {statement->ard, statement->ird, statement->ipd};
        descriptor = all[which == A ? 0 : which == R ? 1 : 2];
        // The IRD gets its record from the describe and refuses to be set. The other kinds start
        // with no records, so the count has to come first: setting a type on a record beyond the
        // count fails with 07009.
        if (which != R) {
            EXPECT_EQ(descriptor->SQLSetDescField(0, SQL_DESC_COUNT, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
            EXPECT_EQ(descriptor->SQLSetDescField(1, SQL_DESC_TYPE, reinterpret_cast<SQLPOINTER>(SQL_VARCHAR), 0),
                      SQL_SUCCESS);
        }
    }
};

// Not zero, so that a short field written too wide is noticed: 2 written as eight bytes would put
// zeros over six guard bytes.
constexpr unsigned char CANARY = 0xA5;

// Reads a field into the middle of a canary-filled buffer; answers the
// return code and whether only `width` bytes were written.
SQLRETURN readField(BaseDescriptor* d, SQLSMALLINT rec, const FieldCase& f, SQLLEN* value, bool* onlyItsWidth,
                    std::string* text) {
    // Sixteen guard bytes, sixteen for the answer, sixteen guard bytes. The front part catches
    // writes before the pointer and the back part those that run on past it.
    unsigned char buffer[48];
    std::memset(buffer, CANARY, sizeof buffer);
    SQLINTEGER length = -1;
    // Fields of fixed width are asked with buffer length 0: the field alone decides how much is
    // written. Strings are offered 16 bytes.
    SQLRETURN rc = d->SQLGetDescField(rec, f.field, buffer + 16, f.width == STR ? 16 : 0, &length);
    *onlyItsWidth = true;
    // For a W16 field the bytes 16 and 17 may change and the other 46 must keep the canary. A
    // string may use all of its 16 bytes, so nothing within them is checked.
    int written = f.width == STR ? 16 : f.width;
    for (int i = 0; i < 48; ++i)
        if ((i < 16 || i >= 16 + written) && buffer[i] != CANARY)
            *onlyItsWidth = false;
    *value = 0;
    // The value is read at the field's own width and widened with its sign, so that one SQLLEN
    // comparison serves all widths. memcpy is used because the buffer promises no alignment.
    if (f.width == W16) {
        SQLSMALLINT v;
        std::memcpy(&v, buffer + 16, 2);
        *value = v;
    } else if (f.width == W32) {
        SQLINTEGER v;
        std::memcpy(&v, buffer + 16, 4);
        *value = v;
    } else if (f.width == W64) {
        std::memcpy(value, buffer + 16, 8);
    } else {
        // strnlen stops at 16 even when no terminator was written, as after a refused read. The
        // text is then leftover canary bytes, which the caller ignores because of the return code.
        text->assign(reinterpret_cast<char*>(buffer + 16), strnlen(reinterpret_cast<char*>(buffer + 16), 16));
    }
    return rc;
}

// For each row and kind the test reads the field, sets it, and reads it again, with the masks
// deciding which of these must succeed. A refused read is still followed by the attempt to set.
TEST_F(DescriptorTest, EveryFieldOfEveryKindAtItsWidth) {
    for (const FieldCase& f : kFields) {
        for (Kinds kind : {A, R, P}) {
            SCOPED_TRACE(std::string(f.name) + (kind == A ? " on the ARD" : kind == R ? " on the IRD" : " on the IPD"));
            // A fresh statement for each pair, so a value set for one field cannot change the
            // answer for the next, as a type does with its interval code.
            Subject s(connection, kind);
            SQLSMALLINT rec = isHeader(f.field) ? 0 : 1;
            SQLLEN value;
            bool onlyItsWidth;
            std::string text;
            SQLRETURN rc = readField(s.descriptor, rec, f, &value, &onlyItsWidth, &text);
            if (f.get & kind) {
                EXPECT_EQ(rc, SQL_SUCCESS) << state(s.descriptor->errorList);
                EXPECT_TRUE(onlyItsWidth);
            } else {
                EXPECT_EQ(rc, SQL_ERROR);
                EXPECT_EQ(state(s.descriptor->errorList), "HY091");
            }
            // Integer fields travel in the pointer argument itself, as ODBC has it; a string field
            // passes a real address with SQL_NTS as its length.
            SQLPOINTER setValue = f.width == STR ? const_cast<char*>("par") : reinterpret_cast<SQLPOINTER>(f.value);
            rc = s.descriptor->SQLSetDescField(rec, f.field, setValue, f.width == STR ? SQL_NTS : 0);
            if (!(f.set & kind)) {
                EXPECT_EQ(rc, SQL_ERROR);
                // The IRD refuses as a whole, because it cannot be modified, so the state there
                // does not depend on the field.
                EXPECT_EQ(state(s.descriptor->errorList), kind == R ? "HY016" : "HY091");
                continue;
            }
            EXPECT_EQ(rc, SQL_SUCCESS) << state(s.descriptor->errorList);
            // Reached by the pointers that the IPD accepts but does not give back; there is
            // nothing to compare.
            if (!(f.get & kind))
                continue;
            ASSERT_EQ(readField(s.descriptor, rec, f, &value, &onlyItsWidth, &text), SQL_SUCCESS);
            if (f.width == STR)
                EXPECT_EQ(text, "par");
            else
                EXPECT_EQ(value, f.value);
        }
    }
}

TEST_F(DescriptorTest, ANewStatementsDescriptorsAndAUserDescriptor) {
    DescribedStatement s(connection);
    // Needed for the IRD alone, which otherwise answers HY007. As no columns were given, its count
    // is 0 like that of the others.
    s.state = 1;
    testdriver::TestDescriptor user(connection);
    // The casts give the list one element type; the descriptors are of different classes and the
    // user descriptor lives on the stack.
    for (BaseDescriptor* d : {static_cast<BaseDescriptor*>(s.ard), static_cast<BaseDescriptor*>(s.apd),
                              static_cast<BaseDescriptor*>(s.ird), static_cast<BaseDescriptor*>(s.ipd),
                              static_cast<BaseDescriptor*>(&user)}) {
        SQLSMALLINT count = -1, alloc = -1;
        ASSERT_EQ(d->SQLGetDescField(0, SQL_DESC_COUNT, &count, 0, nullptr), SQL_SUCCESS);
        ASSERT_EQ(d->SQLGetDescField(0, SQL_DESC_ALLOC_TYPE, &alloc, 0, nullptr), SQL_SUCCESS);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(alloc, d == &user ? SQL_DESC_ALLOC_USER : SQL_DESC_ALLOC_AUTO);
    }
    SQLULEN size = 0;
    // An application that never sets an array size fetches one row at a time, so the field starts
    // at 1 and not at 0.
    EXPECT_EQ(s.ard->SQLGetDescField(0, SQL_DESC_ARRAY_SIZE, &size, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(size, 1u);
    // The IRD's record 0 keeps its creation length until a describe.
    EXPECT_EQ(s.ird->record(0)->length, -11);
    // A parameter is an input parameter until told otherwise, and record 0 already carries that.
    EXPECT_EQ(static_cast<BaseIPDRecord*>(s.ipd->record(0))->parameterType, SQL_PARAM_INPUT);
}

TEST_F(DescriptorTest, RecordNumbersOutsideTheCount) {
    DescribedStatement s(connection);
    SQLULEN size;
    // The record number is checked for a header field too: with a count of 0, record 1 is outside,
    // although ARRAY_SIZE belongs to no record.
    EXPECT_EQ(s.ard->SQLGetDescField(1, SQL_DESC_ARRAY_SIZE, &size, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(state(s.ard->errorList), "07009");
    ASSERT_EQ(s.apd->SQLSetDescField(0, SQL_DESC_COUNT, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
    // Record 3 with a count of 1 is refused and not created, and the count must still be 1
    // afterwards.
    EXPECT_EQ(s.apd->SQLSetDescField(3, SQL_DESC_TYPE, reinterpret_cast<SQLPOINTER>(SQL_INTEGER), 0), SQL_ERROR);
    EXPECT_EQ(state(s.apd->errorList), "07009");
    EXPECT_EQ(s.apd->count(), 1); // records come only from the count and the binding functions
    EXPECT_EQ(s.apd->SQLSetDescField(-1, SQL_DESC_TYPE, reinterpret_cast<SQLPOINTER>(SQL_INTEGER), 0), SQL_ERROR);
    // The count is judged as a signed number: -1 is an invalid value, HY024, and must not be taken
    // for the 65535 that its low 16 bits would give.
    EXPECT_EQ(s.apd->SQLSetDescField(0, SQL_DESC_COUNT, reinterpret_cast<SQLPOINTER>(-1), 0), SQL_ERROR);
    EXPECT_EQ(state(s.apd->errorList), "HY024");
    SQLCHAR name[8];
    EXPECT_EQ(s.apd->SQLGetDescRec(2, name, 8, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              SQL_ERROR);
    EXPECT_EQ(state(s.apd->errorList), "07009");
}

// Fields set in order on an application record, and what the record then holds.
TEST_F(DescriptorTest, TypeAndIntervalCodeCouplings) {
    // One field of record 1 and the value put there.
    struct Step {
        SQLSMALLINT field;
        SQLLEN value;
    };
    // SQL_DATETIME is 9 and its concise types are 90 plus the code: code 3 gives 93. SQL_INTERVAL
    // is 10 and its types are 100 plus the code: 10 gives 110, while 14, past the last interval
    // code 13, falls back to 1 and gives 101. A concise value set as the type is taken apart
    // again, so 113 reads as 10 and 13.
    const struct {
        std::vector<Step> steps;
        SQLSMALLINT concise, verbose, code;
    } cases[] = {
        {{{SQL_DESC_DATETIME_INTERVAL_CODE, 3}, {SQL_DESC_TYPE, SQL_DATETIME}}, 93, 9, 3},
        {{{SQL_DESC_DATETIME_INTERVAL_CODE, 10}, {SQL_DESC_TYPE, SQL_INTERVAL}}, 110, 10, 10},
        {{{SQL_DESC_DATETIME_INTERVAL_CODE, 14}, {SQL_DESC_TYPE, SQL_INTERVAL}}, 101, 10, 1},
        {{{SQL_DESC_TYPE, 101}}, 101, 10, 1},
        {{{SQL_DESC_TYPE, 113}}, 113, 10, 13},
        {{{SQL_DESC_TYPE, SQL_TYPE_TIME}, {SQL_DESC_DATETIME_INTERVAL_CODE, 1}}, 91, 9, 1},
        {{{SQL_DESC_TYPE, 103}, {SQL_DESC_DATETIME_INTERVAL_CODE, 8}}, 108, 10, 8},
        {{{SQL_DESC_TYPE, SQL_INTEGER}, {SQL_DESC_DATETIME_INTERVAL_CODE, 2}}, SQL_INTEGER, SQL_INTEGER, 2},
        {{{SQL_DESC_CONCISE_TYPE, 93}}, 93, 9, 3},
        {{{SQL_DESC_CONCISE_TYPE, 112}}, 112, 10, 12},
        {{{SQL_DESC_CONCISE_TYPE, 93}, {SQL_DESC_CONCISE_TYPE, SQL_INTEGER}}, SQL_INTEGER, SQL_INTEGER, 0},
    };
    // The steps run in order and the order matters. A code set first waits for the type to pick it
    // up; set afterwards it rebuilds the concise type, so 92 with code 1 becomes 91. On an INTEGER
    // the code is stored without touching the type, and a concise type without a code clears it to
    // 0.
    for (const auto& c : cases) {
        for (bool onIpd : {false, true}) {
            DescribedStatement s(connection);
            BaseDescriptor* d = onIpd ? static_cast<BaseDescriptor*>(s.ipd) : static_cast<BaseDescriptor*>(s.ard);
            ASSERT_EQ(d->SQLSetDescField(0, SQL_DESC_COUNT, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
            for (const Step& step : c.steps)
                ASSERT_EQ(d->SQLSetDescField(1, step.field, reinterpret_cast<SQLPOINTER>(step.value), 0), SQL_SUCCESS);
            // These fields are written as two bytes, so the variables are SQLSMALLINT.
            SQLSMALLINT concise = 0, verbose = 0, code = 0;
            d->SQLGetDescField(1, SQL_DESC_CONCISE_TYPE, &concise, 0, nullptr);
            d->SQLGetDescField(1, SQL_DESC_TYPE, &verbose, 0, nullptr);
            d->SQLGetDescField(1, SQL_DESC_DATETIME_INTERVAL_CODE, &code, 0, nullptr);
            EXPECT_EQ(concise, c.concise) << "case " << (&c - cases) << (onIpd ? " IPD" : " ARD");
            EXPECT_EQ(verbose, c.verbose) << "case " << (&c - cases);
            EXPECT_EQ(code, c.code) << "case " << (&c - cases);
            // boundCType is a field of application records, so the cast is done for the ARD and
            // not for the IPD. It has to follow the concise type, whichever field changed it.
            if (!onIpd) {
                EXPECT_EQ(static_cast<BaseAXDRecord*>(d->record(1))->boundCType, c.concise);
            }
        }
    }
    // A character type resets length and precision.
    DescribedStatement s(connection);
    s.ard->SQLSetDescField(0, SQL_DESC_COUNT, reinterpret_cast<SQLPOINTER>(1), 0);
    // The 9 has to be there before the type is set, or the reset to 0 would prove nothing.
    s.ard->SQLSetDescField(1, SQL_DESC_PRECISION, reinterpret_cast<SQLPOINTER>(9), 0);
    s.ard->SQLSetDescField(1, SQL_DESC_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CHAR), 0);
    EXPECT_EQ(s.ard->record(1)->length, 1);
    EXPECT_EQ(s.ard->record(1)->precision, 0);
}

TEST_F(DescriptorTest, SetDescRecCouplesAndLeavesTheIpdsBufferAlone) {
    DescribedStatement s(connection);
    char data[8];
    SQLLEN length = 0, indicator = 0;
    s.ard->SQLSetDescField(0, SQL_DESC_COUNT, reinterpret_cast<SQLPOINTER>(1), 0);
    // The type and subtype are combined as with single fields: SQL_DATETIME and code 3 give 93 in
    // both `type` and `boundCType`. The three pointers are stored as given, so the caller's
    // variables must outlive the binding.
    ASSERT_EQ(s.ard->SQLSetDescRec(1, SQL_DATETIME, SQL_CODE_TIMESTAMP, 16, 0, 3, data, &length, &indicator),
              SQL_SUCCESS);
    auto* r = static_cast<BaseAXDRecord*>(s.ard->record(1));
    EXPECT_EQ(r->type, SQL_TYPE_TIMESTAMP);
    EXPECT_EQ(r->boundCType, SQL_TYPE_TIMESTAMP);
    EXPECT_EQ(r->dataPtr, data);
    EXPECT_EQ(r->octetLengthPtr, &length);
    EXPECT_EQ(r->indicatorPtr, &indicator);
    s.ipd->SQLSetDescField(0, SQL_DESC_COUNT, reinterpret_cast<SQLPOINTER>(1), 0);
    // A data pointer is accepted on the IPD without error but not kept: parameter buffers are
    // those of the APD. Precision and scale go to `ipdPrecision` and `ipdScale`, from which
    // SQLGetDescRec must read them back below.
    ASSERT_EQ(s.ipd->SQLSetDescRec(1, SQL_DECIMAL, 0, 0, 10, 2, data, nullptr, nullptr), SQL_SUCCESS);
    auto* p = static_cast<BaseIPDRecord*>(s.ipd->record(1));
    EXPECT_EQ(p->dataPtr, nullptr);
    EXPECT_EQ(p->ipdPrecision, 10);
    EXPECT_EQ(p->ipdScale, 2);
    SQLSMALLINT type, sub, precision, scale, nullable;
    SQLLEN len;
    SQLCHAR name[4];
    SQLSMALLINT nameLength = -1;
    ASSERT_EQ(s.ipd->SQLGetDescRec(1, name, 4, &nameLength, &type, &sub, &len, &precision, &scale, &nullable),
              SQL_SUCCESS);
    EXPECT_EQ(type, SQL_DECIMAL);
    EXPECT_EQ(precision, 10);
    EXPECT_EQ(scale, 2);
    EXPECT_EQ(nameLength, 0);
    // The rule that the IRD cannot be modified holds for whole records as for single fields.
    EXPECT_EQ(s.ird->SQLSetDescRec(1, SQL_INTEGER, 0, 0, 0, 0, nullptr, nullptr, nullptr), SQL_ERROR);
    EXPECT_EQ(state(s.ird->errorList), "HY016");
}

TEST_F(DescriptorTest, IpdFieldsWithTheirChecks) {
    DescribedStatement s(connection);
    s.ipd->SQLSetDescField(0, SQL_DESC_COUNT, reinterpret_cast<SQLPOINTER>(1), 0);
    // The IPD's data pointer needs a type first, and stores nothing.
    EXPECT_EQ(s.ipd->SQLSetDescField(1, SQL_DESC_DATA_PTR, &s, 0), SQL_ERROR);
    EXPECT_EQ(state(s.ipd->errorList), "HY021");
    // A negative length other than SQL_NTS, -3, is invalid, and the name is refused with HY090.
    EXPECT_EQ(s.ipd->SQLSetDescField(1, SQL_DESC_NAME, const_cast<char*>("@p"), -5), SQL_ERROR);
    EXPECT_EQ(state(s.ipd->errorList), "HY090");
    // With an explicit length two characters are taken from the five, and the stored copy gets its
    // own terminator.
    ASSERT_EQ(s.ipd->SQLSetDescField(1, SQL_DESC_NAME, const_cast<char*>("@pxyz"), 2), SQL_SUCCESS);
    EXPECT_STREQ(s.ipd->record(1)->name, "@p");
    SQLSMALLINT unnamed = -1;
    s.ipd->SQLGetDescField(1, SQL_DESC_UNNAMED, &unnamed, 0, nullptr);
    EXPECT_EQ(unnamed, SQL_UNNAMED);
    s.ipd->SQLSetDescField(1, SQL_DESC_UNNAMED, reinterpret_cast<SQLPOINTER>(SQL_NAMED), 0);
    s.ipd->SQLGetDescField(1, SQL_DESC_UNNAMED, &unnamed, 0, nullptr);
    EXPECT_EQ(unnamed, SQL_NAMED);
    // A wide character type is the server's character type, set either way,
    // as SQLBindParameter makes it.
    const struct {
        SQLSMALLINT wide, narrow;
        bool byRecord;
    } wideTypes[] = {{SQL_WCHAR, SQL_CHAR, false}, {SQL_WVARCHAR, SQL_VARCHAR, false},
                     {SQL_WLONGVARCHAR, SQL_LONGVARCHAR, true}, {SQL_WVARCHAR, SQL_VARCHAR, true}};
    for (const auto& w : wideTypes) {
        // The cases run one after the other on the same record, so each must replace the type left
        // by the one before. The wide codes are negative, hence the step through SQLLEN: it keeps
        // the sign when the value becomes a pointer.
        if (w.byRecord)
            ASSERT_EQ(s.ipd->SQLSetDescRec(1, w.wide, 0, 10, 0, 0, nullptr, nullptr, nullptr), SQL_SUCCESS);
        else
            ASSERT_EQ(s.ipd->SQLSetDescField(1, SQL_DESC_CONCISE_TYPE, reinterpret_cast<SQLPOINTER>(SQLLEN{w.wide}), 0),
                      SQL_SUCCESS);
        SQLSMALLINT concise = 0;
        s.ipd->SQLGetDescField(1, SQL_DESC_CONCISE_TYPE, &concise, 0, nullptr);
        EXPECT_EQ(concise, w.narrow) << w.wide;
    }
}

TEST_F(DescriptorTest, AStringFieldThatDoesNotFitIsCutWith01004) {
    DescribedStatement s(connection);
    s.columns = {Column{"abcde", SQL_VARCHAR, 5}, Column{"", SQL_INTEGER}};
    s.state = 1;
    char buffer[4];
    SQLINTEGER length = 0;
    // Four bytes hold three characters and the terminator. `length` is the 5 of the whole name,
    // not the 3 delivered.
    EXPECT_EQ(s.ird->SQLGetDescField(1, SQL_DESC_NAME, buffer, 4, &length), SQL_SUCCESS_WITH_INFO);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(length, 5);
    EXPECT_EQ(state(s.ird->errorList), "01004");
    // Here the buffer length is negative, which is an error and not a truncation.
    EXPECT_EQ(s.ird->SQLGetDescField(1, SQL_DESC_NAME, buffer, -2, &length), SQL_ERROR);
    EXPECT_EQ(state(s.ird->errorList), "HY090");
    // No name at all: an empty string of length 0.
    SQLCHAR name[8] = "zzz";
    // The buffer starts as "zzz" and the length as -1, so a call that left either untouched would
    // fail the checks.
    SQLSMALLINT nameLength = -1;
    ASSERT_EQ(s.ird->SQLGetDescRec(2, name, 8, &nameLength, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(name), "");
    EXPECT_EQ(nameLength, 0);
}

TEST_F(DescriptorTest, TheIrdOfAnUnpreparedStatement) {
    DescribedStatement s(connection);
    SQLSMALLINT count;
    // The statement was given no state, so there is nothing to describe. The request must fail
    // before the driver is asked, which the describe counter of 0 confirms.
    EXPECT_EQ(s.ird->SQLGetDescField(0, SQL_DESC_COUNT, &count, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(state(s.ird->errorList), "HY007");
    EXPECT_EQ(s.describes, 0);
    testdriver::TestDescriptor user(connection);
    // The source cannot answer, yet the error is recorded on the target, the descriptor on which
    // the copy was called.
    EXPECT_EQ(user.SQLCopyDesc(s.ird), SQL_ERROR);
    EXPECT_EQ(state(user.errorList), "HY007");
}

TEST_F(DescriptorTest, TheIrdNamesLabelFirstAndHidesTheDriversColumns) {
    DescribedStatement s(connection);
    // The last two texts are the base name and the label. Record 1 has all three names and answers
    // with the label, record 2 has its plain name, and record 3 has neither label nor name and
    // falls back to "base".
    s.columns = {Column{"alias", SQL_INTEGER, 0, 0, 0, false, "col", "label"}, Column{"n", SQL_INTEGER},
                 Column{"", SQL_INTEGER, 0, 0, 0, false, "base"}, Column{"hidden", SQL_INTEGER}};
    s.hidden = 1;
    s.state = 1;
    SQLSMALLINT count = 0;
    ASSERT_EQ(s.ird->SQLGetDescField(0, SQL_DESC_COUNT, &count, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(count, 3);
    char text[16];
    s.ird->SQLGetDescField(1, SQL_DESC_NAME, text, 16, nullptr);
    EXPECT_STREQ(text, "label");
    s.ird->SQLGetDescField(1, SQL_DESC_BASE_COLUMN_NAME, text, 16, nullptr);
    EXPECT_STREQ(text, "col");
    s.ird->SQLGetDescField(3, SQL_DESC_NAME, text, 16, nullptr);
    EXPECT_STREQ(text, "base");
    // The fourth column exists in the result, but with one hidden the count is 4 - 1 = 3 and
    // record 4 is out of range.
    EXPECT_EQ(s.ird->SQLGetDescField(4, SQL_DESC_NAME, text, 16, nullptr), SQL_ERROR);
    EXPECT_EQ(state(s.ird->errorList), "07009");
    // All these reads were served by the describe that the first one triggered.
    EXPECT_EQ(s.describes, 1);
}

TEST_F(DescriptorTest, IrdAnswersThatDependOnTheType) {
    DescribedStatement s(connection);
    s.columns = {Column{"i", SQL_INTEGER, 4, 10}, Column{"v", SQL_VARCHAR, 20, 20}, Column{"f", SQL_DOUBLE},
                 Column{"t", 113, 0, 9, 6}};
    s.state = 1;
    // LENGTH is for types that have one: the INTEGER's 4 is reported as 0, the VARCHAR's 20 as it
    // is. A type that is not a number counts as unsigned and has radix 0; exact numbers have radix
    // 10 and the DOUBLE 2. The DOUBLE came without a precision and gets 15.
    const struct {
        SQLSMALLINT rec, field;
        SQLLEN expected;
    } cases[] = {
        {1, SQL_DESC_LENGTH, 0},          {2, SQL_DESC_LENGTH, 20},
        {2, SQL_DESC_UNSIGNED, SQL_TRUE}, {1, SQL_DESC_UNSIGNED, SQL_FALSE},
        {1, SQL_DESC_NUM_PREC_RADIX, 10}, {3, SQL_DESC_NUM_PREC_RADIX, 2},
        {2, SQL_DESC_NUM_PREC_RADIX, 0},  {4, SQL_DESC_TYPE, SQL_INTERVAL},
        {4, SQL_DESC_DATETIME_INTERVAL_CODE, 0}, // as the describe left it
        {1, SQL_DESC_PRECISION, 10},      {3, SQL_DESC_PRECISION, 15}, // the default precision
    };
    for (const auto& c : cases) {
        // Zeroed, because most of these fields fill two or four of the eight bytes. On a
        // little-endian machine they are the low ones, and the cast below restores the sign.
        SQLLEN value = 0;
        ASSERT_EQ(s.ird->SQLGetDescField(c.rec, c.field, &value, 0, nullptr), SQL_SUCCESS);
        // Read at the field's own width from the low bytes.
        SQLLEN narrowed = c.field == SQL_DESC_LENGTH ? value
                          : c.field == SQL_DESC_NUM_PREC_RADIX ? static_cast<SQLINTEGER>(value)
                                                                : static_cast<SQLSMALLINT>(value);
        EXPECT_EQ(narrowed, c.expected) << "record " << c.rec << " field " << c.field;
    }
}

TEST_F(DescriptorTest, DisplaySizes) {
    // Numbers count digits, a sign unless unsigned, and a point when the scale is positive:
    // DECIMAL 10,2 gives 12. A negative scale adds trailing zeros, so 5,-2 gives 5 + 1 + 2 = 8. A
    // binary byte shows as two characters, 10 as 20, but 2147483647 stays as it is, since doubled
    // it would not fit 32 bits.
    const struct {
        SQLSMALLINT type;
        SQLLEN length;
        SQLSMALLINT precision, scale;
        bool isUnsigned;
        SQLLEN size;
    } cases[] = {
        {SQL_VARCHAR, 12, 12, 0, false, 12},       {SQL_DECIMAL, 0, 10, 2, false, 12},
        {SQL_DECIMAL, 0, 10, 2, true, 11},         {SQL_DECIMAL, 0, 5, -2, false, 8},
        {SQL_NUMERIC, 0, 5, 0, false, 6},          {SQL_INTEGER, 0, 10, 0, false, 11},
        {SQL_INTEGER, 0, 10, 0, true, 10},         {SQL_SMALLINT, 0, 5, 0, false, 6},
        {SQL_TINYINT, 0, 3, 0, true, 3},           {SQL_BIGINT, 0, 19, 0, false, 20},
        {SQL_DOUBLE, 0, 15, 0, false, 22},         {SQL_REAL, 0, 7, 0, false, 13},
        {SQL_BIT, 0, 1, 0, false, 1},              {SQL_TYPE_DATE, 0, 10, 0, false, 10},
        {SQL_TYPE_TIME, 0, 8, 0, false, 8},        {SQL_TYPE_TIMESTAMP, 0, 23, 3, false, 23},
        {SQL_TYPE_TIMESTAMP, 0, 19, 0, false, 19}, {SQL_BINARY, 10, 10, 0, false, 20},
        {SQL_LONGVARBINARY, 2147483647, 0, 0, false, 2147483647},
    };
    for (const auto& c : cases) {
        // No descriptor or statement is attached: the display size must come from the record's own
        // fields.
        BaseIRDRecord r(nullptr);
        r.type = c.type;
        r.length = c.length;
        r.precision = c.precision;
        r.scale = c.scale;
        r.attributeBits = c.isUnsigned ? BaseRecord::ATTR_UNSIGNED : 0;
        EXPECT_EQ(BaseDisplaySize(r), c.size) << "type " << c.type << " scale " << c.scale;
    }
}

TEST_F(DescriptorTest, TypeInfoIsCopiedBeforeItChanges) {
    char typeName[] = "int";
    // Stands for type information that several records point to. It is declared before the record,
    // so it outlives it.
    TypeInfoStruct shared;
    shared.typeName = typeName;
    shared.localTypeNameId = 0;
    BaseIRDRecord r(nullptr);
    r.typeInfo = &shared;
    // The first setter gives the record its own copy, so the new id must not appear in `shared`.
    // The copy takes over what was there, as the type name "int" shows.
    ASSERT_EQ(r.setLocalTypeNameID(3800), NX_OK);
    EXPECT_EQ(shared.localTypeNameId, 0);
    EXPECT_NE(r.typeInfo, &shared);
    EXPECT_STREQ(r.typeInfo->typeName, "int");
    ASSERT_EQ(r.setLiteralPrefix("'"), NX_OK);
    EXPECT_EQ(shared.literalPrefix, nullptr);
    // Replacing a string is the harder case: the old "int" belongs to the shared structure and
    // must be neither overwritten nor released.
    ASSERT_EQ(r.setTypeName("integer"), NX_OK);
    EXPECT_STREQ(shared.typeName, "int");
}

TEST_F(DescriptorTest, TypeNamesAndTheLocalNameFromTheDriverTexts) {
    DescribedStatement s(connection);
    s.columns = {Column{"v", SQL_INTEGER}};
    s.state = 1;
    uint16_t count = 0;
    // The describe makes record 1, so it has to run before the record is fetched and given its
    // type information.
    ASSERT_EQ(s.ensureDescribed(&count), NX_OK);
    char typeName[] = "int";
    TypeInfoStruct shared;
    shared.typeName = typeName;
    shared.attributes[TypeInfoStruct::MAXIMUM_SCALE] = 4;
    auto* r = s.irdRecord(1);
    r->typeInfo = &shared;
    char text[32];
    // Without an id for a local name the plain type name answers; once an id is set, the text
    // comes from the driver.
    s.ird->SQLGetDescField(1, SQL_DESC_LOCAL_TYPE_NAME, text, 32, nullptr);
    EXPECT_STREQ(text, "int");
    ASSERT_EQ(r->setLocalTypeNameID(3800), NX_OK);
    s.ird->SQLGetDescField(1, SQL_DESC_LOCAL_TYPE_NAME, text, 32, nullptr);
    EXPECT_STREQ(text, "Server text 3800.");
    SQLSMALLINT maximum = 0;
    // Read after setLocalTypeNameID has replaced the structure by a copy, so the 4 also shows that
    // the numeric attributes were copied.
    s.ird->SQLGetDescField(1, SQL_DESC_MAXIMUM_SCALE, &maximum, 0, nullptr);
    EXPECT_EQ(maximum, 4);
}

TEST_F(DescriptorTest, CopyAcrossTheKinds) {
    DescribedStatement s(connection);
    s.columns = {Column{"a", SQL_DECIMAL, 0, 10, 2}, Column{"b", SQL_TYPE_TIMESTAMP, 0, 23, -1}};
    s.state = 1;
    testdriver::TestDescriptor user(connection);
    // Into the IRD: refused.
    EXPECT_EQ(s.ird->SQLCopyDesc(&user), SQL_ERROR);
    EXPECT_EQ(state(s.ird->errorList), "HY016");
    // IRD to a user ARD: types, precisions, names; a negative timestamp scale as 0.
    ASSERT_EQ(user.SQLCopyDesc(s.ird), SQL_SUCCESS);
    ASSERT_EQ(user.count(), 2);
    // The target becomes an application descriptor, so its records are of that class and the
    // server's type also lands in boundCType.
    auto* a1 = static_cast<BaseAXDRecord*>(user.record(1));
    EXPECT_EQ(a1->boundCType, SQL_DECIMAL);
    EXPECT_EQ(a1->precision, 10);
    EXPECT_EQ(a1->scale, 2);
    EXPECT_STREQ(a1->name, "a");
    EXPECT_EQ(user.record(2)->scale, 0);
    // The ARD's pointers reach the IPD's records? No: an IPD takes types and sizes only.
    char data[4];
    SQLLEN length;
    // The pointers and the array size are put in directly, so that the next two copies have
    // something to drop or to carry along.
    a1->dataPtr = data;
    a1->octetLengthPtr = &length;
    user.arraySize = 5;
    ASSERT_EQ(s.ipd->SQLCopyDesc(&user), SQL_SUCCESS);
    auto* p1 = static_cast<BaseIPDRecord*>(s.ipd->record(1));
    EXPECT_EQ(p1->type, SQL_DECIMAL);
    // The value moves from `precision` in the application record to `ipdPrecision`, where the IPD
    // keeps it.
    EXPECT_EQ(p1->ipdPrecision, 10);
    EXPECT_EQ(p1->dataPtr, nullptr);
    EXPECT_EQ(p1->octetLengthPtr, nullptr);
    // The source has no parameter type to offer, so the default remains.
    EXPECT_EQ(p1->parameterType, SQL_PARAM_INPUT);
    // Between application descriptors the application's pointers and header go along.
    ASSERT_EQ(s.apd->SQLCopyDesc(&user), SQL_SUCCESS);
    EXPECT_EQ(s.apd->record(1)->dataPtr, data);
    EXPECT_EQ(s.apd->record(1)->octetLengthPtr, &length);
    EXPECT_EQ(s.apd->arraySize, 5u);
    // IPD to IPD keeps the parameter facts.
    p1->parameterType = SQL_PARAM_OUTPUT;
    // A second statement supplies an IPD of its own. The changed SQL_PARAM_OUTPUT tells a real
    // copy from the default SQL_PARAM_INPUT, and the copied record must carry its number, 1.
    DescribedStatement t(connection);
    ASSERT_EQ(t.ipd->SQLCopyDesc(s.ipd), SQL_SUCCESS);
    EXPECT_EQ(static_cast<BaseIPDRecord*>(t.ipd->record(1))->parameterType, SQL_PARAM_OUTPUT);
    EXPECT_EQ(static_cast<BaseIPDRecord*>(t.ipd->record(1))->recordNumber, 1);
}

// The IRD's records own their length and indicator buffers; a copy must not
// point into them, or the next describe leaves the ARD dangling.
TEST_F(DescriptorTest, AnArdCopiedFromTheIrdSurvivesTheNextDescribe) {
    DescribedStatement s(connection);
    s.columns = {Column{"a", SQL_VARCHAR, 8, 8}};
    s.state = 1;
    uint16_t count = 0;
    ASSERT_EQ(s.ensureDescribed(&count), NX_OK);
    auto* ir = s.irdRecord(1);
    // Taken from the heap with ramAllocZ because the record owns and releases them; variables of
    // this test would not do.
    ir->octetLengthPtr = static_cast<SQLLEN*>(ramAllocZ(sizeof(SQLLEN)));
    ir->indicatorPtr = static_cast<SQLLEN*>(ramAllocZ(sizeof(SQLLEN)));
    testdriver::TestDescriptor user(connection);
    ASSERT_EQ(user.SQLCopyDesc(s.ird), SQL_SUCCESS);
    EXPECT_EQ(user.record(1)->octetLengthPtr, nullptr);
    EXPECT_EQ(user.record(1)->indicatorPtr, nullptr);
    // The new describe replaces the records and frees both buffers, so `ir` must not be used from
    // here on.
    s.newResult({Column{"b", SQL_INTEGER}});
    ASSERT_EQ(s.ensureDescribed(&count), NX_OK);
    char buffer[8] = {};
    // The user ARD is now bound like that of an application, as text in 8 bytes, and given no
    // length pointer. The conversion must therefore find null and write no length at all.
    ASSERT_EQ(user.SQLSetDescField(1, SQL_DESC_CONCISE_TYPE, reinterpret_cast<SQLPOINTER>(SQL_C_CHAR), 0), SQL_SUCCESS);
    ASSERT_EQ(user.SQLSetDescField(1, SQL_DESC_DATA_PTR, buffer, 0), SQL_SUCCESS);
    ASSERT_EQ(user.SQLSetDescField(1, SQL_DESC_OCTET_LENGTH, reinterpret_cast<SQLPOINTER>(8), 0), SQL_SUCCESS);
    ASSERT_EQ(s.setAppRowDesc(&user), NX_OK);
    testdriver::ErrorScope scope;
    int32_t value = 5;
    // Under the sanitizer: no length is written through a freed pointer.
    EXPECT_EQ(s.convertBoundColumn(1, 0, &value, 4, IT_SLONG), NX_OK);
    EXPECT_STREQ(buffer, "5");
}

TEST_F(DescriptorTest, FreeingAUserArdSharedByTwoStatements) {
    DescribedStatement s1(connection), s2(connection);
    // On the heap, because the test has to destroy it while both statements live on.
    auto* user = new testdriver::TestDescriptor(connection);
    ASSERT_EQ(s1.setAppRowDesc(user), NX_OK);
    ASSERT_EQ(s2.setAppRowDesc(user), NX_OK);
    ASSERT_EQ(user->addValidated(&s1), NX_OK);
    ASSERT_EQ(user->addValidated(&s2), NX_OK);
    // Cleared so that a true value afterwards can come from freeing the descriptor and not from
    // installing it.
    s1.bindingsChanged = s2.bindingsChanged = false;
    // SQLFreeDesc detaches the descriptor from its statements but does not delete the object; that
    // is the next line's task. Both statements must be back on their implicit ARD, or they would
    // keep a pointer to freed memory.
    EXPECT_EQ(user->SQLFreeDesc(), SQL_SUCCESS);
    delete user;
    EXPECT_EQ(s1.ard, s1.implicitArd);
    EXPECT_EQ(s2.ard, s2.implicitArd);
    EXPECT_TRUE(s1.bindingsChanged);
    EXPECT_TRUE(s2.bindingsChanged);
    // An automatic descriptor cannot be freed, nor installed on another statement.
    EXPECT_EQ(s1.implicitArd->SQLFreeDesc(), SQL_ERROR);
    EXPECT_EQ(state(s1.implicitArd->errorList), "HY017");
    // setAppRowDesc is an internal call that returns an NxStatus. Its error is read from the scope
    // and not from a handle's error list.
    testdriver::ErrorScope scope;
    EXPECT_EQ(s1.setAppRowDesc(s2.implicitArd), NX_ERROR);
    EXPECT_EQ(scope.state(1), "HY017");
    EXPECT_EQ(s1.setAppRowDesc(s1.ird), NX_ERROR);
    // Null is a valid argument and means the statement's own implicit ARD.
    EXPECT_EQ(s1.setAppRowDesc(nullptr), NX_OK);
    EXPECT_EQ(s1.ard, s1.implicitArd);
}

TEST_F(DescriptorTest, TheValidatedListFollowsChangesResultsAndStatements) {
    testdriver::TestDescriptor user(connection);
    // On the heap so that it can be destroyed before the descriptor. The descriptor is declared
    // first and so outlives s2 and the vector's statements as well.
    auto* s1 = new DescribedStatement(connection);
    DescribedStatement s2(connection);
    s1->columns = s2.columns = {Column{"a", SQL_INTEGER}};
    s1->state = s2.state = 1;
    ASSERT_EQ(s1->setAppRowDesc(&user), NX_OK);
    ASSERT_EQ(s2.setAppRowDesc(&user), NX_OK);
    user.SQLSetDescField(0, SQL_DESC_COUNT, reinterpret_cast<SQLPOINTER>(1), 0);
    // Growing past the first seven entries.
    std::vector<std::unique_ptr<DescribedStatement>> more;
    // Nine statements here and two below make eleven entries. Growing the list must keep those
    // already in it, which the loop over `more` checks.
    for (int i = 0; i < 9; ++i) {
        more.emplace_back(new DescribedStatement(connection));
        ASSERT_EQ(user.addValidated(more.back().get()), NX_OK);
    }
    ASSERT_EQ(user.addValidated(s1), NX_OK);
    ASSERT_EQ(user.addValidated(&s2), NX_OK);
    for (auto& m : more)
        EXPECT_TRUE(user.hasValidated(m.get()));
    // SQL_DESC_NULLABLE keeps the list; the data pointer drops it.
    user.SQLSetDescField(1, SQL_DESC_NULLABLE, reinterpret_cast<SQLPOINTER>(SQL_NO_NULLS), 0);
    EXPECT_TRUE(user.hasValidated(s1));
    char buffer[4];
    // A binding checked against one buffer says nothing about another, so the whole list goes, not
    // just the entry of one statement. The record is marked as changed too.
    user.SQLSetDescField(1, SQL_DESC_DATA_PTR, buffer, 0);
    EXPECT_FALSE(user.hasValidated(s1));
    EXPECT_TRUE(user.record(1)->recordBits & BaseRecord::BINDING_CHANGED);
    // A new result on a statement: its bindings are checked again.
    uint16_t count = 0;
    // s2 is described once and both statements are entered again, since the data pointer emptied
    // the list. The describe after newResult is then the event that must remove s2.
    ASSERT_EQ(s2.ensureDescribed(&count), NX_OK);
    ASSERT_EQ(user.addValidated(s1), NX_OK);
    ASSERT_EQ(user.addValidated(&s2), NX_OK);
    s2.bindingsChanged = false;
    s2.newResult({Column{"d", SQL_TYPE_DATE}});
    ASSERT_EQ(s2.ensureDescribed(&count), NX_OK);
    EXPECT_FALSE(user.hasValidated(&s2));
    EXPECT_TRUE(s2.bindingsChanged);
    // The new result concerned s2 alone; s1 shares the descriptor but keeps its entry.
    EXPECT_TRUE(user.hasValidated(s1));
    // A destroyed statement leaves the list.
    const void* gone = s1;
    delete s1;
    // The address is compared and not followed. An entry left behind could be mistaken for a later
    // statement created at the same address.
    EXPECT_FALSE(user.hasValidated(static_cast<const BaseStatement*>(gone)));
}

// Memory runs out while records are added: the call fails with the memory
// error, the records made before stay, and the descriptor works on.
TEST_F(DescriptorTest, RunningOutOfMemoryWhileGrowingRecords) {
    DescribedStatement s(connection);
    testdriver::TestDescriptor user(connection);
    // More failures than the call can use up, so that no retry gets through while the records are
    // being made.
    vrnplat::systemFailNextAllocations(1000000);
    SQLRETURN rc = user.SQLSetDescField(0, SQL_DESC_COUNT, reinterpret_cast<SQLPOINTER>(30000), 0);
    // Switched off before the first assertion: a fatal one would leave the test with the failures
    // still active, and reporting needs memory itself.
    vrnplat::systemFailNextAllocations(0);
    ASSERT_EQ(rc, SQL_ERROR);
    EXPECT_EQ(state(user.errorList), "HY001");
    uint16_t made = user.count();
    EXPECT_LT(made, 30000);
    // The count must not promise more than exists, so record 0 and all up to `made` are looked up.
    // The index is 32 bits wide, so `i <= made` ends even for a count of 65535.
    for (uint32_t i = 0; i <= made; ++i)
        ASSERT_NE(user.record(i), nullptr);
    // The descriptor must still be usable, with its count brought to exactly 3.
    ASSERT_EQ(user.SQLSetDescField(0, SQL_DESC_COUNT, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS);
    EXPECT_EQ(user.count(), 3);
}

TEST_F(DescriptorTest, ParameterRecordsAnswerFromTheMatchingApdRecord) {
    DescribedStatement s(connection);
    // Parameter n is described by record n of both descriptors, so both need a record 1 before the
    // IPD record can find its partner.
    s.apd->setCount(1);
    s.ipd->setCount(1);
    auto* a = static_cast<BaseAXDRecord*>(s.apd->record(1));
    auto* p = static_cast<BaseIPDRecord*>(s.ipd->record(1));
    p->type = SQL_INTEGER;
    // The APD record has no C type yet, so the parameter's own SQL type decides: INTEGER gives
    // SQL_C_LONG. Once boundCType is set below, it takes precedence.
    EXPECT_EQ(p->getCType(), SQL_C_LONG); // SQL_C_DEFAULT resolved
    char buffer[8];
    SQLLEN length = 0, indicator = 0;
    a->boundCType = SQL_C_CHAR;
    a->dataPtr = buffer;
    a->octetLengthPtr = &length;
    a->indicatorPtr = &indicator;
    a->octetLength = 8;
    EXPECT_EQ(p->getCType(), SQL_C_CHAR);
    // Nothing was stored in the IPD record. These getters fetch the application's pointers from
    // APD record 1 at the time of the call.
    EXPECT_EQ(p->getParamBuf(), buffer);
    EXPECT_EQ(p->getParamLen(), &length);
    EXPECT_EQ(p->getParamIndicator(), &indicator);
    EXPECT_EQ(p->getParamMaxLen(), 8);
    EXPECT_EQ(p->getDriverInfo(), nullptr);
}

TEST_F(DescriptorTest, CurrentOfCursorRecordsCopyTheirValueAtMostTheBuffersSize) {
    DescribedStatement s(connection);
    BaseCofC* from = nullptr;
    BaseCofC* to = nullptr;
    ASSERT_EQ(s.allocCofC(&from), NX_OK);
    ASSERT_EQ(s.allocCofC(&to), NX_OK);
    // The caller owns what allocCofC returns. Declared after the statement, both are destroyed
    // before it.
    std::unique_ptr<BaseCofC> keepFrom(from), keepTo(to);
    ASSERT_EQ(from->setTrueCount(1), NX_OK);
    auto* r = static_cast<BaseCofCRecord*>(from->record(0));
    EXPECT_EQ(r->recordNumber, 65535);
    // Allocated with ramAllocZ because the record takes the buffer over.
    r->valueBuffer = ramAllocZ(40);
    std::memcpy(r->valueBuffer, "key value", 9);
    r->bufferSize = 40;
    r->valueLength = 4000; // claims more than the buffer holds
    r->cType = SQL_C_CHAR;
    r->columnNumber = 2;
    // The copy must go by the buffer size, 40, and not by the claimed 4000, which would read 3960
    // bytes past the end. The claim itself is carried over, so getParamLen still gives 4000.
    ASSERT_EQ(to->copy(from), NX_OK);
    auto* c = static_cast<BaseCofCRecord*>(to->record(0));
    // Each record needs a buffer of its own, or both would release the same one.
    EXPECT_NE(c->valueBuffer, r->valueBuffer);
    EXPECT_EQ(c->bufferSize, 40);
    EXPECT_EQ(std::memcmp(c->valueBuffer, "key value", 9), 0);
    EXPECT_EQ(c->columnNumber, 2);
    EXPECT_EQ(c->getParamBuf(), c->valueBuffer);
    EXPECT_EQ(*c->getParamLen(), 4000);
    EXPECT_EQ(to->setTrueCount(0), NX_OK);
    EXPECT_EQ(to->records.count, 0u);
}

// With 0 as the third argument BIGINT has 19 digits, with 1, unsigned, 20, and with 2 the given 7
// stays. DECIMAL 10,-2 takes 10 + 1 + 2 = 13 characters, but a length that is passed in, 7, wins.
// A timestamp takes 16 bytes and an interval 28, the sizes of their C structures.
TEST(TypeRules, CatalogColumnsFromTypeAndSizes) {
    EXPECT_EQ(deducePrecision(SQL_BIGINT, 7, 0), 19);
    EXPECT_EQ(deducePrecision(SQL_BIGINT, 7, 1), 20);
    EXPECT_EQ(deducePrecision(SQL_BIGINT, 7, 2), 7);
    EXPECT_EQ(deducePrecision(SQL_VARCHAR, 30, 0), 30);
    EXPECT_EQ(deduceLength(SQL_DECIMAL, 10, 2, 0), 12);
    EXPECT_EQ(deduceLength(SQL_DECIMAL, 10, -2, 0), 13);
    EXPECT_EQ(deduceLength(SQL_DECIMAL, 10, 2, 7), 7);
    EXPECT_EQ(deduceLength(SQL_TYPE_TIMESTAMP, 23, 3, 0), 16);
    EXPECT_EQ(deduceLength(113, 0, 0, 0), 28);
    EXPECT_EQ(deduceScale(SQL_FLOAT, 5), BASE_NOT_APPLICABLE);
    EXPECT_EQ(deduceScale(SQL_INTEGER, 5), 0);
    // The given 2 is replaced by 10, unlike the IRD's NUM_PREC_RADIX, which answers 2 for a
    // DOUBLE. Dates and character types have no radix.
    EXPECT_EQ(deduceRadix(SQL_DOUBLE, 2), 10);
    EXPECT_EQ(deduceRadix(SQL_TYPE_DATE, 0), BASE_NOT_APPLICABLE);
    EXPECT_EQ(deduceRadix(SQL_VARCHAR, 0), BASE_NOT_APPLICABLE);
}

} // namespace
