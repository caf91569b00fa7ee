// The local date and time, from a clock that tests can replace.
#ifndef KES_PLATFORM_WIN_CLOCK_H
#define KES_PLATFORM_WIN_CLOCK_H

#include <chrono>
#include <cstdint>

#include "platform/vrnexport.h"

namespace vrnplat {

struct LocalDateTime {
    uint16_t day;    // 1-31
    uint16_t month;  // 1-12
    uint16_t year;   // four digits
    uint16_t hour;   // 0-23
    uint16_t minute;
    uint16_t second;
    uint16_t millisecond; // 0-999
};

using ClockFunction = std::chrono::system_clock::time_point (*)();

// Now, from the system clock or the test's clock.
VRN_EXPORT std::chrono::system_clock::time_point currentTime();

// currentTime in the process's time zone (the TZ setting).
VRN_EXPORT LocalDateTime localDateTime();

// The time point in the process's time zone.
VRN_EXPORT LocalDateTime toLocalDateTime(std::chrono::system_clock::time_point when);

// Test hook: currentTime answers what `clock` answers; null restores the
// system clock.
VRN_EXPORT void setClockForTests(ClockFunction clock);

} // namespace vrnplat

#endif
