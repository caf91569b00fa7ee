// ODBC escape clauses in SQL text: the kinds of clause, the scalar functions
// a function clause may name, the outer-join notations and the argument
// flags that the server driver's expansion (expandNativeEscape) works with.
//
// BaseConnection::expandEscapes finds every clause ("{...}" or the vendor
// form "--(*vendor(Microsoft),product(ODBC) ...*)--"), checks it and hands
// its value to expandNativeEscape, which writes the server's form through an
// NxReplaceString: the bytes left of the read position are output, the rest
// is unread input. The output of every clause that may hold further clauses
// (functions, calls, joins) is pushed back into the unread input and searched
// again, so nested clauses are expanded outer first.
#ifndef KES_FRAMEWORK_BASEESCAPE_H
#define KES_FRAMEWORK_BASEESCAPE_H

#include <cstdint>

#include "platform/vrnexport.h"

// The kind of an escape clause; the same values name the literal kinds that
// parameter values are written in.
enum EscapeType : int32_t {
    EscapeTime = 0,
    EscapeDate = 1,
    EscapeTimestamp = 2,
    EscapeFunction = 3,
    EscapeOuterJoin = 4,
    EscapeLikeEscape = 5,
    EscapeCall = 6,           // CALL, or ? = CALL with the marker dropped
    EscapeCallWithReturn = 7, // ? = CALL keeping its return-value marker
    EscapeIntervalYear = 8,
    EscapeIntervalMonth = 9,
    EscapeIntervalDay = 10,
    EscapeIntervalHour = 11,
    EscapeIntervalMinute = 12,
    EscapeIntervalSecond = 13,
    EscapeIntervalYearToMonth = 14,
    EscapeIntervalDayToHour = 15,
    EscapeIntervalDayToMinute = 16,
    EscapeIntervalDayToSecond = 17,
    EscapeIntervalHourToMinute = 18,
    EscapeIntervalHourToSecond = 19,
    EscapeIntervalMinuteToSecond = 20,
    EscapeBinary = 21,
    EscapeBit = 22
};

// The scalar function of a function clause.
enum EscapeFunctionType : int32_t {
    EscapeFnNone = 0,
    EscapeFnAscii = 1,
    EscapeFnChar = 2,
    EscapeFnConcat = 3,
    EscapeFnDifference = 4,
    EscapeFnInsert = 5,
    EscapeFnLcase = 6,
    EscapeFnLeft = 7,
    EscapeFnLtrim = 8,
    EscapeFnLength = 9,
    EscapeFnLocate = 10,
    EscapeFnRepeat = 11,
    EscapeFnReplace = 12,
    EscapeFnRight = 13,
    EscapeFnRtrim = 14,
    EscapeFnSoundex = 15,
    EscapeFnSpace = 16,
    EscapeFnSubstring = 17,
    EscapeFnUcase = 18,
    EscapeFnAbs = 19,
    EscapeFnAcos = 20,
    EscapeFnAsin = 21,
    EscapeFnAtan = 22,
    EscapeFnAtan2 = 23,
    EscapeFnCeiling = 24,
    EscapeFnCos = 25,
    EscapeFnCot = 26,
    EscapeFnDegrees = 27,
    EscapeFnExp = 28,
    EscapeFnFloor = 29,
    EscapeFnLog = 30,
    EscapeFnLog10 = 31,
    EscapeFnMod = 32,
    EscapeFnPi = 33,
    EscapeFnPower = 34,
    EscapeFnRadians = 35,
    EscapeFnRand = 36,
    EscapeFnRound = 37,
    EscapeFnSign = 38,
    EscapeFnSin = 39,
    EscapeFnSqrt = 40,
    EscapeFnTan = 41,
    EscapeFnTruncate = 42,
    EscapeFnCurdate = 43,
    EscapeFnCurtime = 44,
    EscapeFnDayname = 45,
    EscapeFnDayofmonth = 46,
    EscapeFnDayofweek = 47,
    EscapeFnDayofyear = 48,
    EscapeFnHour = 49,
    EscapeFnMinute = 50,
    EscapeFnMonth = 51,
    EscapeFnMonthname = 52,
    EscapeFnNow = 53,
    EscapeFnQuarter = 54,
    EscapeFnSecond = 55,
    EscapeFnTimestampadd = 56,
    EscapeFnTimestampdiff = 57,
    EscapeFnWeek = 58,
    EscapeFnYear = 59,
    EscapeFnExtract = 60,
    EscapeFnUser = 61,
    EscapeFnDatabase = 62,
    EscapeFnIfnull = 63,
    EscapeFnConvert = 64,
    EscapeFnSecondsSinceMidnight = 65,
    EscapeFnJulianDay = 66,
    EscapeFnCount = 67 // one past the last value
};

// The notation processOuterJoinEscape writes an outer join in.
enum BaseOuterJoinTypes : int32_t {
    OuterJoinPlusEach = 0,     // " (+)" marks the optional side of every comparison
    OuterJoinStarEqual = 1,    // "*=" for a left join, "=*" for a right join
    OuterJoinOuterKeyword = 2, // left, OUTER (right)
    OuterJoinPlusFirst = 3     // " (+)" on the first comparison only
};

// copyEscapeArgument's flags, acting in this order: ArgOpenParen, ArgComma,
// ArgWrap's "(", the argument (unless ArgNone; left unread with ArgKeep),
// ArgWrap's ")", ArgCloseParen, then ArgLast.
enum : uint16_t {
    ArgOpenParen = 0x01,  // "(" first
    ArgWrap = 0x02,       // "(" before the argument and ")" after it
    ArgCloseParen = 0x04, // ")" after everything else
    ArgLast = 0x08,       // the list ends here: check and skip its remains
    ArgComma = 0x10,      // ","
    ArgNone = 0x20,       // no argument; only the punctuation
    ArgKeep = 0x40        // the argument stays unread, to be copied again
};

// Which opener findEscape met, or which closer it is asked for.
enum EscapeForm : int32_t { EscapeFormNone = 0, EscapeFormVendor = 1, EscapeFormBrace = 2 };

// The function of an FN clause by its name in any case; EscapeFnNone when
// the name is none of them.
VRN_EXPORT EscapeFunctionType escapeFunctionByName(const char* name, uint32_t length);
// The ODBC name of a function ("UCASE"); "" for a value out of range.
VRN_EXPORT const char* escapeFunctionName(EscapeFunctionType function);

#endif
