/*
 * Tells the time and splits it into local calendar fields. Every reading of the present goes
 * through currentTime, so a test's clock moves localDateTime as well. toLocalDateTime works only
 * on the time point it is given.
 */
#include "platform/win/clock.h"

#include <atomic>
#include <ctime>

namespace vrnplat {
namespace {

std::atomic<ClockFunction> testClock{nullptr};

} // namespace

std::chrono::system_clock::time_point currentTime() {
    // Loaded once, so that the null check and the call see the same pointer even if another thread
    // swaps the clock in between.
    ClockFunction clock = testClock.load();
    return clock != nullptr ? clock() : std::chrono::system_clock::now();
}

LocalDateTime toLocalDateTime(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    // floor rounds down before 1970 too, which keeps the milliseconds in 0-999: -0.25 s becomes
    // second -1 and 750 ms.
    auto seconds = floor<std::chrono::seconds>(when);
    auto millis = duration_cast<milliseconds>(when - seconds).count();
    std::time_t t = system_clock::to_time_t(seconds);
    std::tm local{};
    ::localtime_r(&t, &local);
    // tm_mon counts from 0 and tm_year from 1900, so 2024 arrives as 124.
    return LocalDateTime{static_cast<uint16_t>(local.tm_mday),
                         static_cast<uint16_t>(local.tm_mon + 1),
                         static_cast<uint16_t>(local.tm_year + 1900),
                         static_cast<uint16_t>(local.tm_hour),
                         static_cast<uint16_t>(local.tm_min),
                         static_cast<uint16_t>(local.tm_sec),
                         static_cast<uint16_t>(millis)};
}

LocalDateTime localDateTime() { return toLocalDateTime(currentTime()); }

void setClockForTests(ClockFunction clock) { testClock.store(clock); }

} // namespace vrnplat
