// The support library on its own: contexts, locales, the message queue,
// conversions (text to decimal above all) and date cracking.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/client/supportlibrary.h"

namespace {

// Gives each test a fresh context with its message queue switched on, so that a failed call can be
// checked by the numbers it leaves behind. Tests call takeMessages after the calls they expect to
// fail; what is left in the queue would turn up in the next check.
class Context : public testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so the tests can take ctx as valid.
    void SetUp() override {
        ASSERT_EQ(cs_ctx_alloc(VC_VERSION_1100, &ctx), VC_SUCCEED);
        ASSERT_EQ(cs_diag(ctx, VC_INIT, VC_UNUSED, VC_UNUSED, nullptr), VC_SUCCEED);
    }
    void TearDown() override { EXPECT_EQ(cs_ctx_drop(ctx), VC_SUCCEED); }

    // The queued messages' numbers (low bytes), then the queue is cleared.
    std::vector<int> takeMessages() {
        int32_t n = 0;
        EXPECT_EQ(cs_diag(ctx, VC_MSG_COUNT, VC_UNUSED, VC_UNUSED, &n), VC_SUCCEED);
        std::vector<int> numbers;
        // Messages are numbered from 1, so the last index is the count itself.
        for (int i = 1; i <= n; ++i) {
            ClientMessage m{};
            EXPECT_EQ(cs_diag(ctx, VC_GET, VC_UNUSED, i, &m), VC_SUCCEED);
            EXPECT_GT(m.textLength, 0);
            numbers.push_back(VC_MESSAGE_NUMBER(m.number));
            // Kept on the side and not cleared between calls: back() is the severity of the latest
            // message taken.
            severities.push_back(VC_MESSAGE_SEVERITY(m.number));
        }
        EXPECT_EQ(cs_diag(ctx, VC_CLEAR, VC_UNUSED, VC_UNUSED, nullptr), VC_SUCCEED);
        return numbers;
    }

    // Text to a numeric of the precision and scale; the decimal text back.
    int32_t textToNumeric(const char* text, int precision, int scale, std::string* back) {
        ClientDataFormat from{};
        from.datatype = VC_CHAR_TYPE;
        // The length leaves out the terminator, so empty text is passed with length 0.
        from.maxLength = int32_t(std::strlen(text));
        ClientDataFormat to{};
        to.datatype = VC_DECIMAL_TYPE;
        to.precision = precision;
        to.scale = scale;
        to.maxLength = VC_NUMERIC_SIZE;
        ClientNumeric n{};
        int32_t length = 0;
        int32_t r = cs_convert(ctx, &from, const_cast<char*>(text), &to, &n, &length);
        // The way back is tried after a success alone. On a failure *back keeps what it had, and
        // the caller gets the result of the first conversion.
        if (r == VC_SUCCEED && back) {
            EXPECT_EQ(n.precision, precision);
            EXPECT_EQ(n.scale, scale);
            // The numeric is now the source, described by the same precision and scale that it was
            // made with.
            ClientDataFormat num = to;
            ClientDataFormat chars{};
            chars.datatype = VC_CHAR_TYPE;
            chars.maxLength = 64;
            // The terminator is needed because out is then read as a C string. Its 64 bytes have
            // room for 38 digits, a sign and a point.
            chars.format = VC_FMT_NULLTERM;
            char out[64];
            EXPECT_EQ(cs_convert(ctx, &num, &n, &chars, out, &length), VC_SUCCEED);
            *back = out;
        }
        return r;
    }

    ClientContext* ctx = nullptr;
    std::vector<int> severities;
};

} // namespace

TEST_F(Context, TextToDecimalAndBack) {
    struct Case {
        const char* text;
        int precision, scale;
        const char* back; // nullptr: fails
        int message;      // the message of a failure
    };
    // 1.005 tells decimal work from binary: as a double it lies just below 1.005 and would round
    // to 1.00. 123.45 at precision 5 and scale 3 leaves 5 - 3 = 2 digits before the point, and it
    // needs three. Negative zero comes back without its sign.
    const Case cases[] = {
        {"12.3456", 10, 4, "12.3456", 0},
        {"  -0.5 ", 5, 2, "-0.50", 0},
        {"1.005", 10, 2, "1.01", 0}, // rounded half away from zero
        {"-1.005", 10, 2, "-1.01", 0},
        {"99999999999999999999999999999999999999", 38, 0,
         "99999999999999999999999999999999999999", 0},
        {"1e3", 10, 1, "1000.0", 0},
        {"0.000", 5, 3, "0.000", 0},
        {"-0", 5, 0, "0", 0},
        {"123456", 5, 0, nullptr, 20},  // more digits than the precision
        {"123.45", 5, 3, nullptr, 20},  // fits only without the scale
        {"12a", 10, 2, nullptr, 26},
        {"", 10, 2, nullptr, 26},
        {"1.2.3", 10, 2, nullptr, 26},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string back;
        int32_t r = textToNumeric(c.text, c.precision, c.scale, &back);
        // Taken for each case, good or bad, so that one case's messages are not counted against
        // the next.
        std::vector<int> messages = takeMessages();
        if (c.back) {
            EXPECT_EQ(r, VC_SUCCEED);
            EXPECT_EQ(back, c.back);
            EXPECT_TRUE(messages.empty());
        } else {
            EXPECT_EQ(r, VC_FAIL);
            EXPECT_EQ(messages, std::vector<int>{c.message});
        }
    }
}

TEST_F(Context, NumbersBetweenDatatypes) {
    // Builds both formats from plain arguments. The targets all ask for a terminator, which
    // matters for the text ones; precision and scale stay 0 unless given.
    auto convert = [&](int fromType, const void* value, int fromLength, int toType, void* out,
                       int toLength, int precision = 0, int scale = 0) {
        ClientDataFormat from{};
        from.datatype = fromType;
        from.maxLength = fromLength;
        ClientDataFormat to{};
        to.datatype = toType;
        to.maxLength = toLength;
        to.precision = precision;
        to.scale = scale;
        to.format = VC_FMT_NULLTERM;
        int32_t length = 0;
        return cs_convert(ctx, &from, const_cast<void*>(value), &to, out, &length);
    };
    // Money is a 64-bit count of ten-thousandths, split into a high and a low half: 123456 / 10000
    // is 12.3456.
    ClientMoney money{0, 123456}; // 12.3456
    char text[64];
    ASSERT_EQ(convert(VC_MONEY_TYPE, &money, 8, VC_CHAR_TYPE, text, 64), VC_SUCCEED);
    EXPECT_STREQ(text, "12.3456");
    // The two halves together are -1 in two's complement, the smallest step below zero.
    ClientMoney negative{-1, 0xFFFFFFFFu}; // -0.0001
    ASSERT_EQ(convert(VC_MONEY_TYPE, &negative, 8, VC_CHAR_TYPE, text, 64), VC_SUCCEED);
    EXPECT_STREQ(text, "-0.0001");
    // The four-byte form has the same unit: -50000 / 10000 is -5.
    int32_t smallMoney = -50000;
    ASSERT_EQ(convert(VC_SMALLMONEY_TYPE, &smallMoney, 4, VC_CHAR_TYPE, text, 64), VC_SUCCEED);
    EXPECT_STREQ(text, "-5.0000");
    double d = 0.1;
    ASSERT_EQ(convert(VC_FLOAT_TYPE, &d, 8, VC_CHAR_TYPE, text, 64), VC_SUCCEED);
    EXPECT_STREQ(text, "0.1");
    // A 16-bit integer ends at 32767. The overflow gives the same message number as a decimal with
    // too many digits.
    const char* big = "70000";
    int16_t s = 0;
    EXPECT_EQ(convert(VC_CHAR_TYPE, big, 5, VC_SMALLINT_TYPE, &s, 2), VC_FAIL);
    EXPECT_EQ(takeMessages(), std::vector<int>{20});
    // Text to an integer drops the fraction, giving 3 and not 4, while text to a decimal rounds.
    // As money it is 3.75 * 10000 = 37500.
    const char* pi = "3.75";
    int32_t i = 0;
    ASSERT_EQ(convert(VC_CHAR_TYPE, pi, 4, VC_INT_TYPE, &i, 4), VC_SUCCEED);
    EXPECT_EQ(i, 3);
    ClientMoney m{};
    ASSERT_EQ(convert(VC_CHAR_TYPE, pi, 4, VC_MONEY_TYPE, &m, 8), VC_SUCCEED);
    EXPECT_EQ(m.low, 37500u);
    // Two bytes hold one digit and the terminator. The call still succeeds, and the queued message
    // is the sign that something was lost.
    int32_t n = 42;
    ASSERT_EQ(convert(VC_INT_TYPE, &n, 4, VC_CHAR_TYPE, text, 2), VC_SUCCEED);
    EXPECT_STREQ(text, "4") << "cut to fit, with its terminator";
    std::vector<int> messages = takeMessages();
    EXPECT_EQ(messages, std::vector<int>{36});
    EXPECT_EQ(severities.back(), 0) << "a truncation is a warning";
    ClientDateTime dt{0, 0};
    EXPECT_EQ(convert(VC_DATETIME_TYPE, &dt, 8, VC_INT_TYPE, &n, 4), VC_FAIL);
    EXPECT_EQ(takeMessages(), std::vector<int>{24});
    // Day 0 is 1 January 1900. A hundred years of 365 days and 24 leap days, 1900 not being one,
    // make 36524. The time is in 1/300 s. In the text a one-digit day or hour is padded with a
    // space.
    ClientDateTime stamp{36524, (13 * 3600 + 45 * 60) * 300};
    ASSERT_EQ(convert(VC_DATETIME_TYPE, &stamp, 8, VC_CHAR_TYPE, text, 64), VC_SUCCEED);
    EXPECT_STREQ(text, "Jan  1 2000  1:45PM");
}

TEST_F(Context, DateCracking) {
    ClientDateRec r{};
    // Shows where the counts start: months and weekdays at 0, with Sunday as 0, but days of the
    // month and of the year at 1.
    ClientDateTime epoch{0, 0};
    ASSERT_EQ(cs_dt_crack(ctx, VC_DATETIME_TYPE, &epoch, &r), VC_SUCCEED);
    EXPECT_EQ(r.year, 1900);
    EXPECT_EQ(r.month, 0);
    EXPECT_EQ(r.dayOfMonth, 1);
    EXPECT_EQ(r.dayOfYear, 1);
    EXPECT_EQ(r.weekday, 1); // a Monday
    // 59 days after 1 January is 29 February, the 60th day of the year. The extra 150 ticks are
    // 150 / 300 s, or 500 ms.
    ClientDateTime y2k{36524 + 59, (13 * 3600 + 45 * 60 + 30) * 300 + 150};
    ASSERT_EQ(cs_dt_crack(ctx, VC_DATETIME_TYPE, &y2k, &r), VC_SUCCEED);
    EXPECT_EQ(r.year, 2000);
    EXPECT_EQ(r.month, 1); // 29 February, counted from 0
    EXPECT_EQ(r.dayOfMonth, 29);
    EXPECT_EQ(r.dayOfYear, 60);
    EXPECT_EQ(r.weekday, 2);
    EXPECT_EQ(r.hour, 13);
    EXPECT_EQ(r.minute, 45);
    EXPECT_EQ(r.second, 30);
    EXPECT_EQ(r.millisecond, 500);
    // Two ticks are 6.67 ms, rounded to 7 and not cut to 6.
    ClientDateTime ticks{0, 2};
    ASSERT_EQ(cs_dt_crack(ctx, VC_DATETIME_TYPE, &ticks, &r), VC_SUCCEED);
    EXPECT_EQ(r.millisecond, 7) << "1/300 s steps";
    // Days before 1900 are negative. 53690 is exactly 7670 weeks, so this is a Monday like day 0.
    ClientDateTime before{-53690, 0}; // 1 January 1753
    ASSERT_EQ(cs_dt_crack(ctx, VC_DATETIME_TYPE, &before, &r), VC_SUCCEED);
    EXPECT_EQ(r.year, 1753);
    EXPECT_EQ(r.weekday, 1);
    // The small form counts minutes and not ticks, so seconds and milliseconds come out as 0.
    ClientSmallDateTime small{1, 23 * 60 + 59};
    ASSERT_EQ(cs_dt_crack(ctx, VC_SMALLDATETIME_TYPE, &small, &r), VC_SUCCEED);
    EXPECT_EQ(r.dayOfMonth, 2);
    EXPECT_EQ(r.hour, 23);
    EXPECT_EQ(r.minute, 59);
    EXPECT_EQ(r.second, 0);
    EXPECT_EQ(r.millisecond, 0);
    // A day has 300 * 86400 ticks, numbered from 0, so this is the first value past its end.
    ClientDateTime bad{0, 300u * 86400u};
    EXPECT_EQ(cs_dt_crack(ctx, VC_DATETIME_TYPE, &bad, &r), VC_FAIL);
    EXPECT_EQ(cs_dt_crack(ctx, VC_INT_TYPE, &bad, &r), VC_FAIL);
    EXPECT_EQ(takeMessages(), (std::vector<int>{20, 103}));
}

TEST_F(Context, LocalesAndConfiguration) {
    ClientLocale* locale = nullptr;
    ASSERT_EQ(cs_loc_alloc(ctx, &locale), VC_SUCCEED);
    char buffer[64];
    // The whole locale is written as language, dot, character set; the parts can then be read and
    // set one by one.
    ASSERT_EQ(cs_locale(ctx, VC_SET, locale, VC_LC_ALL, const_cast<char*>("french.utf8"), VC_NULLTERM, nullptr), VC_SUCCEED);
    ASSERT_EQ(cs_locale(ctx, VC_GET, locale, VC_LC_LANGUAGE, buffer, sizeof buffer, nullptr), VC_SUCCEED);
    EXPECT_STREQ(buffer, "french");
    ASSERT_EQ(cs_locale(ctx, VC_SET, locale, VC_LC_CHARSET, const_cast<char*>("iso_1"), VC_NULLTERM, nullptr), VC_SUCCEED);
    // Ten is the exact length of the name, in place of the VC_NULLTERM used for the others.
    ASSERT_EQ(cs_locale(ctx, VC_SET, locale, VC_LC_LANGUAGE, const_cast<char*>("us_english"), 10, nullptr), VC_SUCCEED);
    ASSERT_EQ(cs_locale(ctx, VC_GET, locale, VC_LC_ALL, buffer, sizeof buffer, nullptr), VC_SUCCEED);
    EXPECT_STREQ(buffer, "us_english.iso_1");
    EXPECT_EQ(cs_locale(ctx, VC_SET, locale, VC_LC_ALL, const_cast<char*>("nodot"), VC_NULLTERM, nullptr), VC_FAIL);
    EXPECT_EQ(cs_locale(ctx, VC_SET, locale, 10, const_cast<char*>("x"), VC_NULLTERM, nullptr), VC_FAIL);
    ASSERT_EQ(cs_config(ctx, VC_SET, VC_PROP_LOCALE, locale, VC_UNUSED, nullptr), VC_SUCCEED);
    ClientLocale* current = nullptr;
    ASSERT_EQ(cs_config(ctx, VC_GET, VC_PROP_LOCALE, &current, sizeof current, nullptr), VC_SUCCEED);
    // The context hands back the very same pointer, not a copy of the locale.
    EXPECT_EQ(current, locale);
    int32_t off = 1;
    ASSERT_EQ(cs_config(ctx, VC_SET, VC_PROP_NO_API_CHECK, &off, 4, nullptr), VC_SUCCEED);
    int32_t version = 0;
    ASSERT_EQ(cs_config(ctx, VC_GET, VC_PROP_VERSION, &version, 4, nullptr), VC_SUCCEED);
    EXPECT_EQ(version, 1100);
    // An unknown property is still refused after the property set above. With the text without a
    // dot and the unknown category, it makes the three messages checked at the end.
    EXPECT_EQ(cs_config(ctx, VC_SET, 1234, &off, 4, nullptr), VC_FAIL);
    // Dropped while the context still uses it, so the context has to let go of the pointer or it
    // would dangle.
    ASSERT_EQ(cs_loc_drop(ctx, locale), VC_SUCCEED);
    ASSERT_EQ(cs_config(ctx, VC_GET, VC_PROP_LOCALE, &current, sizeof current, nullptr), VC_SUCCEED);
    EXPECT_EQ(current, nullptr) << "a dropped locale is no longer the context's";
    EXPECT_EQ(takeMessages(), (std::vector<int>{103, 103, 103}));
}

// Allocates its own contexts, since the fixture's is already made with one fixed version. The
// property gives back the number that was asked for.
TEST(ContextVersions, OnlyTheTwoVersionsExist) {
    ClientContext* c = nullptr;
    EXPECT_EQ(cs_ctx_alloc(1000, &c), VC_FAIL);
    ASSERT_EQ(cs_ctx_alloc(VC_VERSION_112, &c), VC_SUCCEED);
    int32_t version = 0;
    ASSERT_EQ(cs_config(c, VC_GET, VC_PROP_VERSION, &version, 4, nullptr), VC_SUCCEED);
    EXPECT_EQ(version, 112);
    EXPECT_EQ(cs_ctx_drop(c), VC_SUCCEED);
}
