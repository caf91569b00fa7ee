/*
 * Answers questions about datatype codes (validity, width, server code), reverses the byte order
 * of values in place, and converts between dates and day numbers. The functions keep no state
 * between calls. swapValue relies on fixedWidth to reject wrong lengths, and the two date
 * functions undo each other.
 */
#include "platform/protocol/values.h"

#include <algorithm>

namespace kesproto {

bool isKnownType(int t) {
    // Codes 2, 3 and 20 are gaps in the numbering and are refused.
    return (t >= 0 && t <= 19 && t != 2 && t != 3) || t == kTypeSensitivity || t == kTypeBoundary;
}

size_t fixedWidth(int t) {
    switch (t) {
    case kTypeTinyInt:
    case kTypeBit:
        return 1;
    case kTypeSmallInt:
        return 2;
    case kTypeInt:
    case kTypeReal:
    case kTypeSmallDateTime:
    case kTypeSmallMoney:
        return 4;
    case kTypeFloat:
    case kTypeDateTime:
    case kTypeMoney:
        return 8;
    default:
        // Unknown codes get 0 as well, so 0 alone does not prove a valid variable-length type.
        // Numeric widths come from numericWireBytes.
        return 0;
    }
}

size_t numericWireBytes(int precision) {
    static const uint8_t magnitude[39] = {1,  1,  1,  2,  2,  3,  3,  3,  4,  4,  5,  5,  5,
                                          6,  6,  7,  7,  8,  8,  8,  9,  9,  10, 10, 10, 11,
                                          11, 12, 12, 13, 13, 13, 14, 14, 15, 15, 15, 16, 16};
    // Clamping keeps the index inside the table. Precision 10 reads 5, because 9,999,999,999 does
    // not fit in 4 bytes, and the sign byte makes the result 6.
    if (precision < 1) precision = 1;
    if (precision > 38) precision = 38;
    return 1 + magnitude[precision];
}

uint8_t serverTypeCode(int t, size_t maxLength, bool nullable) {
    switch (t) {
    case kTypeChar:
        return 47;
    case kTypeVarChar:
        return 39;
    case kTypeBinary:
        return 45;
    case kTypeVarBinary:
        return 37;
    case kTypeText:
        return 35;
    case kTypeImage:
        return 34;
    case kTypeTinyInt:
        // Nullable integers of all three sizes share 38, so the code alone does not tell the
        // width. Reals, datetimes and money types share codes in the same way.
        return nullable ? 38 : 48;
    case kTypeSmallInt:
        return nullable ? 38 : 52;
    case kTypeInt:
        return nullable ? 38 : 56;
    case kTypeReal:
        return nullable ? 109 : 59;
    case kTypeFloat:
        return nullable ? 109 : 62;
    case kTypeBit:
        return 50;
    case kTypeDateTime:
        return nullable ? 111 : 61;
    case kTypeSmallDateTime:
        return nullable ? 111 : 58;
    case kTypeMoney:
        return nullable ? 110 : 60;
    case kTypeSmallMoney:
        return nullable ? 110 : 122;
    case kTypeNumeric:
        return 108;
    case kTypeDecimal:
        return 106;
    case kTypeSensitivity:
        return 103;
    case kTypeBoundary:
        return 104;
    default:
        (void)maxLength;
        return 0;
    }
}

bool hostIsBigEndian() {
    const uint16_t probe = 1;
    // A little-endian host stores the 1 in the first byte, so a zero there means big-endian.
    return *reinterpret_cast<const uint8_t*>(&probe) == 0;
}

// Swapping twice restores the value, so the same call serves both directions.
void swapValue(int t, uint8_t* v, size_t n) {
    switch (t) {
    case kTypeSmallInt:
    case kTypeInt:
    case kTypeReal:
    case kTypeFloat:
    case kTypeSmallMoney:
        if (n == fixedWidth(t)) std::reverse(v, v + n);
        return;
    case kTypeMoney:
    case kTypeDateTime:
        if (n == 8) {
            // These values are two 4-byte halves that keep their order: bytes 1 2 3 4 5 6 7 8
            // become 4 3 2 1 8 7 6 5.
            std::reverse(v, v + 4);
            std::reverse(v + 4, v + 8);
        }
        return;
    case kTypeSmallDateTime:
        if (n == 4) {
            std::swap(v[0], v[1]);
            std::swap(v[2], v[3]);
        }
        return;
    default:
        return;
    }
}

// The civil-date arithmetic of the proleptic Gregorian calendar, counted
// from 1 March of year 0 so that leap days fall at the end of a year.
int32_t daysFromCivil(int y, int m, int d) {
    // January and February count as months 10 and 11 of the previous year. For 1 January 1900 that
    // gives y 1899, era 4, yoe 299 and doy 306, and the final result is 0.
    y -= m <= 2;
    // Shifting negative years first makes the division round down, so yoe stays within 0 to 399.
    const int era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = unsigned((153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1);
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const int32_t fromEpoch1970 = era * 146097 + int32_t(doe) - 719468;
    return fromEpoch1970 + 25567; // 1900-01-01 is 25567 days before 1970-01-01
}

void civilFromDays(int32_t days, int& year, int& month, int& day) {
    int32_t z = days - 25567 + 719468;
    const int era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    // The corrections take out the leap days before dividing by 365; without them, late days of an
    // era would land in the next year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int y = int(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = int(doy - (153 * mp + 2) / 5 + 1);
    // Turns March-based months back: mp 10 is January, and the next line then adds 1 to the year.
    month = int(mp < 10 ? mp + 3 : mp - 9);
    year = y + (month <= 2);
}

} // namespace kesproto
