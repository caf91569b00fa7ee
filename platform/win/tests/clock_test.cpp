/*
 * Tests the local clock and file dates under time zones set through TZ. The fixture saves the zone
 * and puts it back with the real clock, because both are state of the whole process and would leak
 * into later tests.
 */
#include "platform/win/clock.h"
#include "platform/win/filestamp.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdlib>
#include <string>

#include "platform/win/tests/tempfolder.h"

namespace {

using namespace std::chrono;

// 2024-02-29 23:59:58.123 UTC
system_clock::time_point leapEvening() {
    return system_clock::time_point(seconds(1709251198)) + milliseconds(123);
}

class TimeZoneTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("TZ");
        // An unset TZ and an empty one mean different things to the C library, so which it was is
        // kept apart from the text.
        hadZone = old != nullptr;
        if (hadZone)
            savedZone = old;
    }
    void TearDown() override {
        if (hadZone)
            setenv("TZ", savedZone.c_str(), 1);
        else
            unsetenv("TZ");
        // The C library may keep using the zone it read earlier until tzset reads TZ again.
        tzset();
        vrnplat::setClockForTests(nullptr);
    }
    void useZone(const char* zone) {
        setenv("TZ", zone, 1);
        tzset();
    }
    bool hadZone = false;
    std::string savedZone;
};

TEST_F(TimeZoneTest, LocalTimeComesFromTheInjectedClockInTheLocalZone) {
    vrnplat::setClockForTests(&leapEvening);
    useZone("UTC0");
    vrnplat::LocalDateTime t = vrnplat::localDateTime();
    EXPECT_EQ((std::vector<int>{t.day, t.month, t.year, t.hour, t.minute, t.second, t.millisecond}),
              (std::vector<int>{29, 2, 2024, 23, 59, 58, 123}));
    useZone("EAST-14"); // fourteen hours ahead of UTC
    t = vrnplat::localDateTime();
    // 23:59:58 plus fourteen hours is 13:59:58 on the next day, and the leap year makes that 1
    // March by way of 29 February.
    EXPECT_EQ((std::vector<int>{t.day, t.month, t.year, t.hour, t.minute, t.second, t.millisecond}),
              (std::vector<int>{1, 3, 2024, 13, 59, 58, 123}));

    vrnplat::setClockForTests(nullptr);
    auto drift = vrnplat::currentTime() - system_clock::now();
    EXPECT_LT(std::chrono::abs(drift), seconds(5));
}

TEST_F(TimeZoneTest, FileStampIsTheStoredDateAndTheSize) {
    TempFolder folder;
    std::string file = folder.file("odsrv32.so");
    TempFolder::write(file, std::string(1234, 'x'));
    // 9 January 1997, 23:30 UTC: already the 10th in a zone east of UTC.
    struct timespec times[2] = {{852852600, 0}, {852852600, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    useZone("EAST-14");
    vrnplat::FileStamp stamp{};
    ASSERT_TRUE(vrnplat::fileStamp(file, stamp));
    // A local date would read 10 in this zone, so 9 pins the stamp to UTC.
    EXPECT_EQ(stamp.day, 9);
    EXPECT_EQ(stamp.month, 1);
    EXPECT_EQ(stamp.year, 1997);
    EXPECT_EQ(stamp.size, 1234u);

    // A missing file and a folder are both refused, and the caller's stamp must keep its old
    // contents.
    vrnplat::FileStamp untouched{1, 2, 3, 4};
    EXPECT_FALSE(vrnplat::fileStamp(folder.file("missing"), untouched));
    EXPECT_FALSE(vrnplat::fileStamp(folder.path().string(), untouched));
    EXPECT_EQ(untouched.size, 4u);
}

} // namespace
