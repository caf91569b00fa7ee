// The engines give the same answers whatever the process's locale, and from
// many threads at once: a battery of conversions runs in the "C" locale,
// again in a decimal-comma locale built for the test, and then on 8 threads
// together.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "framework/basevalueconvert.h"
#include "framework/tests/converttest.h"

using namespace converttest;

namespace {

// Runs a fixed series of conversions and returns each outcome as text, so that whole runs compare
// with ==. Its order matters: each input text adds two entries, so text i sits at 2i and 2i+1, and
// the test reads entries 0 and 10 by index. It works on local variables, which lets several
// threads call it together. The fixture builds and removes the comma locale; the test takes its
// expected results in "C" before switching, then repeats the series in the new locale, alone and
// on threads.
std::vector<std::string> battery() {
    std::vector<std::string> results;
    const char* texts[] = {"0.05", "-1.5e2", "123.456", "1e300", "  +42 ", "1,5", "3.7", "-0.000125"};
    for (const char* t : texts) {
        results.push_back(textToText(t, 30, 2));
        double x = 0;
        Diagnostics d;
        BaseConvertNum(IT_CHAR, t, static_cast<int64_t>(std::strlen(t)), IT_DOUBLE, &x, nullptr, 0, 0,
                       CONVERT_MODE_FETCH, FETCH3);
        // The bit pattern is compared instead of a printed value, so a difference in the last bit
        // shows and no formatting of doubles gets in between.
        uint64_t bits;
        std::memcpy(&bits, &x, 8);
        results.push_back(std::to_string(bits) + d.states());
    }
    const double doubles[] = {1.0 / 3, 123456789.125, 1.5e-10, -2.5, 6.02214076e23};
    for (double x : doubles) {
        results.push_back(toText(IT_DOUBLE, &x, 8, 22, 0));
        // The same value with a limit of 8 instead of 22 characters has to be shortened, which
        // takes the engine through its rounding.
        results.push_back(toText(IT_DOUBLE, &x, 8, 8, 0));
        float f = static_cast<float>(x);
        results.push_back(toText(IT_FLOAT, &f, 4, 13, 0));
    }
    // The fraction counts billionths of a second, so this is .123456789, and the scale of 6 asks
    // for fewer digits than it has.
    TIMESTAMP_STRUCT ts{2000, 12, 31, 23, 59, 58, 123456789};
    results.push_back(toText(IT_TIMESTAMP, &ts, 16, 40, 6));
    double day = 0;
    {
        // The braces end this list before the next toText makes its own list current.
        Diagnostics d;
        BaseConvertNum(IT_TIMESTAMP, &ts, 16, IT_DOUBLE, &day, nullptr, 0, 0, CONVERT_MODE_FETCH, FETCH3);
    }
    results.push_back(toText(IT_DOUBLE, &day, 8, 22, 0));
    {
        Diagnostics d;
        TIMESTAMP_STRUCT parsed{};
        const char* text = "2000-01-02 12:34:56.5";
        BaseStrToTimestamp(text, static_cast<int64_t>(std::strlen(text)), &parsed, FETCH3);
        results.push_back(std::to_string(parsed.fraction));
        SQL_INTERVAL_STRUCT v{};
        // Text to struct and back to text, so the fractional seconds pass through both parsing and
        // printing.
        BaseConvertStringToInterval(SQL_IS_DAY_TO_SECOND, "INTERVAL '-1 02:03:04.5' DAY TO SECOND", &v);
        char literal[INTERVAL_LITERAL_SIZE];
        BaseConvertIntervalToString(SQL_IS_DAY_TO_SECOND, v, literal, 18, 6);
        results.push_back(literal);
        SQL_NUMERIC_STRUCT n{};
        SQLLEN length;
        BaseOutString out(&n, sizeof n, &length);
        BaseValueShape column;
        column.sqlType = SQL_DECIMAL;
        column.lengthOrPrecision = 20;
        column.scale = 4;
        BaseConvertInternalToC(column, SQL_C_NUMERIC, &out, "-1234.5678", 10, IT_CHAR, FETCH3);
        // val holds the magnitude with its low byte first, so val[0] reacts to a change in the
        // last digits. The states cover all the conversions in this block, which share one list.
        results.push_back(std::to_string(n.precision) + "," + std::to_string(n.scale) + "," + std::to_string(n.val[0]) +
                          d.states());
    }
    return results;
}

// Builds a German locale into a temporary folder and makes it current.
class DecimalCommaLocale : public ::testing::Test {
protected:
    std::filesystem::path folder;
    void SetUp() override {
        // mkdtemp replaces the X's in place, so this must be a writable array.
        char pattern[] = "/tmp/convertlocale.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        std::string command = "localedef -c -i de_DE -f UTF-8 '" + (folder / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
        int rc = std::system(command.c_str());
        // The output is checked, not the exit code, because localedef can report failure for mere
        // warnings after writing the locale.
        ASSERT_TRUE(std::filesystem::exists(folder / "de_DE.UTF-8")) << "localedef failed: " << rc;
        // glibc searches LOCPATH when setlocale runs, so it must be set before the test asks for
        // de_DE.UTF-8.
        setenv("LOCPATH", folder.c_str(), 1);
    }
    void TearDown() override {
        std::setlocale(LC_ALL, "C");
        unsetenv("LOCPATH");
        // The error_code form does not throw, so a failed cleanup cannot fail the test.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

TEST_F(DecimalCommaLocale, SameResultsAsTheCLocaleAndFromEightThreads) {
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    const std::vector<std::string> expected = battery();
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    // Shows that the comma is really in force; otherwise the comparison below would pass without
    // testing anything.
    ASSERT_STREQ(probe, "1,5") << "the locale does not use a decimal comma";

    EXPECT_EQ(battery(), expected);
    // Two fixed answers guard against both runs being wrong in the same way.
    EXPECT_EQ(expected[0], ".05");
    EXPECT_EQ(expected[10], "!22018"); // "1,5" is not a number in any locale

    // Sized before the threads start, so the references they capture stay valid and each thread
    // writes its own element.
    std::vector<std::vector<std::string>> perThread(8);
    std::vector<std::thread> threads;
    for (auto& results : perThread)
        threads.emplace_back([&results] {
            // Repeating makes the threads overlap; the last round's results are the ones compared.
            for (int round = 0; round < 50; ++round)
                results = battery();
        });
    for (auto& t : threads)
        t.join();
    for (const auto& results : perThread)
        EXPECT_EQ(results, expected);
}

} // namespace
