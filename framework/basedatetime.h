// Calendar values and intervals: date validation, Julian day numbers, the
// fixed-position parsers of date, time and timestamp text, the date-time
// engine BaseConvertDateTime, and the interval functions over
// SQL_INTERVAL_STRUCT. Free functions without state; diagnostics go to the
// calling thread's current error list.
#ifndef KES_FRAMEWORK_BASEDATETIME_H
#define KES_FRAMEWORK_BASEDATETIME_H

#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "platform/vrnexport.h"
#include "support/nxstatus.h"

// Julian day numbers of 0001-01-01 and 9999-12-31, the dates we can name.
constexpr int32_t JULIAN_FIRST_DAY = 1721426;
constexpr int32_t JULIAN_LAST_DAY = 5373484;

VRN_EXPORT bool isLeapYear(int32_t year);
// Year 1-9999, month 1-12, a day of that month.
VRN_EXPORT bool isValidDate(int32_t year, uint32_t month, uint32_t day);
// isValidDate, posting 22007 when it is not.
VRN_EXPORT NxStatus BaseValidateDate(int16_t year, uint16_t month, uint16_t day);
// No validation: callers validate first.
VRN_EXPORT int32_t BaseDateToJulian(int16_t year, uint16_t month, uint16_t day);
// Meaningful for JULIAN_FIRST_DAY to JULIAN_LAST_DAY.
VRN_EXPORT void BaseJulianToDate(int32_t julianDay, int16_t* year, uint16_t* month, uint16_t* day);

// Today's local date, from the platform clock (which tests replace).
VRN_EXPORT DATE_STRUCT baseToday();

// Fixed-position parsers: a date reads 10 characters, a time 8; flags are
// the conversion flags (baseconvert.h). Failures post 22018 for ODBC 3 and
// 22008 for ODBC 2.
VRN_EXPORT NxStatus BaseStrToDate(const char* text, DATE_STRUCT* out, uint16_t flags);
VRN_EXPORT NxStatus BaseStrToTime(const char* text, TIME_STRUCT* out, uint16_t flags);
VRN_EXPORT NxStatus BaseStrToTimestamp(const char* text, int64_t length, TIMESTAMP_STRUCT* out,
                                       uint16_t flags);
// At least 8 characters, colons at 2 and 5, and exactly 8 or a point at 8.
VRN_EXPORT bool isValidTime(const char* text, int64_t length);

// The date-time engine, with BaseConvertNum's signature; pairs that are not
// date-time pairs go to BaseConvertNum. `scale` is the fraction digits of a
// timestamp's text (-2 minutes, -4 hours).
VRN_EXPORT NxStatus BaseConvertDateTime(uint16_t sourceType, const void* source, int64_t sourceLength,
                                        uint16_t targetType, void* target, int64_t* outLength,
                                        int64_t limit, int16_t scale, uint16_t mode, uint16_t flags);

// Intervals.
enum IntervalClass : uint16_t { INTERVAL_YEAR_MONTH = 1, INTERVAL_DAY_TIME = 2 };
enum : uint32_t {
    FIELD_SECOND = 0x01,
    FIELD_MINUTE = 0x02,
    FIELD_HOUR = 0x04,
    FIELD_DAY = 0x08,
    FIELD_MONTH = 0x10,
    FIELD_YEAR = 0x20,
};
// The class and field mask of kind 1-13; other kinds leave both alone.
VRN_EXPORT void getMeaningfulIntervalFields(int kind, uint16_t* intervalClass, uint32_t* mask);
// Skips blanks, reads decimal digits into *value; the position behind them,
// or null without a digit or above 4294967295. Stops at end.
VRN_EXPORT const char* getNumFromString(const char* text, const char* end, uint32_t* value);
// Parses an interval literal of kind 1-13 ("INTERVAL '-1 02:03:04.5' ...").
VRN_EXPORT NxStatus BaseConvertStringToInterval(int kind, const char* text, int64_t length,
                                                SQL_INTERVAL_STRUCT* out);
VRN_EXPORT NxStatus BaseConvertStringToInterval(int kind, const char* text, SQL_INTERVAL_STRUCT* out);
// Room a printed interval literal needs, terminator included.
constexpr int INTERVAL_LITERAL_SIZE = 80;
// Writes "INTERVAL '...' QUALIFIER" terminated into out (INTERVAL_LITERAL_SIZE
// bytes); nothing is written on failure. *length (may be null) gets its length.
VRN_EXPORT NxStatus BaseConvertIntervalToString(int kind, const SQL_INTERVAL_STRUCT& value, char* out,
                                                uint32_t columnSize, int16_t secondsPrecision,
                                                int64_t* length = nullptr);
// The one field of a single-field interval (kinds 1-6) as an exact number
// with its sign (seconds with their fraction); 07006 for other kinds.
struct DecimalDigits;
VRN_EXPORT NxStatus BaseIntervalFieldToDigits(int kind, const SQL_INTERVAL_STRUCT& value, DecimalDigits* out);
// Converts between kinds of one class; fields outside the target kind's
// mask are not written.
VRN_EXPORT NxStatus BaseConvertInterval(int sourceKind, const SQL_INTERVAL_STRUCT& source, int targetKind,
                                        SQL_INTERVAL_STRUCT* target);

#endif
