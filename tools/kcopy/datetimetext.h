// Date and time texts as the server's dialect reads them, turned into the
// client library's datetime (days since 1900-01-01 and 1/300 seconds) and
// back into the one form kcopy writes, "yyyy-mm-dd hh:mm:ss.mmm", which
// reads back to the same value.
//
// Read: yyyymmdd, yyyy-mm-dd (also yyyy-m-d), yyyy/mm/dd, mm/dd/yy[yy],
// Mon dd yyyy, each with an optional time after a blank (or a T); or a
// time alone (the date is 1900-01-01). Times: hh:mm, hh:mm:ss,
// hh:mm:ss.fff... (any number of digits), hh:mm:ss:mmm (milliseconds after
// a colon), each with an optional AM or PM; hhAM.
#ifndef KES_TOOLS_KCOPY_DATETIMETEXT_H
#define KES_TOOLS_KCOPY_DATETIMETEXT_H

#include <cstdint>
#include <string>
#include <string_view>

namespace kcopy {

// A point in time before it is fitted to a datetime or smalldatetime.
struct CivilTime {
    int32_t days = 0;          // since 1900-01-01
    int64_t nanoseconds = 0;   // since midnight, below a day
};

// False when the text is none of the forms above or names no real day.
bool parseCivilTime(std::string_view text, CivilTime& out);

// Fits the time to a datetime (milliseconds round to the nearest 1/300
// second) within 1753-01-01 to 9999-12-31: false when outside.
bool toDateTime(const CivilTime& t, int32_t& days, uint32_t& ticks);
// Fits it to a smalldatetime (29.998 seconds round down, 30 up) within
// 1900-01-01 to 2079-06-06 23:59: false when outside.
bool toSmallDateTime(const CivilTime& t, uint16_t& days, uint16_t& minutes);

// "yyyy-mm-dd hh:mm:ss.mmm" and "yyyy-mm-dd hh:mm", appended to out.
void formatDateTime(int32_t days, uint32_t ticks, std::string& out);
void formatSmallDateTime(uint16_t days, uint16_t minutes, std::string& out);

} // namespace kcopy

#endif
