// Value layouts of docs/protocol.md section 7: the client datatype codes,
// their fixed widths, the server type codes they travel with, numeric sizes,
// and the byte swap between the two byte orders.
#ifndef KES_PLATFORM_PROTOCOL_VALUES_H
#define KES_PLATFORM_PROTOCOL_VALUES_H

#include <cstddef>
#include <cstdint>

namespace kesproto {

enum ClientType : uint8_t {
    kTypeChar = 0,
    kTypeBinary = 1,
    kTypeText = 4,
    kTypeImage = 5,
    kTypeTinyInt = 6,
    kTypeSmallInt = 7,
    kTypeInt = 8,
    kTypeReal = 9,
    kTypeFloat = 10,
    kTypeBit = 11,
    kTypeDateTime = 12,
    kTypeSmallDateTime = 13,
    kTypeMoney = 14,
    kTypeSmallMoney = 15,
    kTypeNumeric = 16,
    kTypeDecimal = 17,
    kTypeVarChar = 18,
    kTypeVarBinary = 19,
    kTypeSensitivity = 21,
    kTypeBoundary = 22,
};

constexpr uint32_t kStatusNullable = 0x20;

// Whether the code is one of the datatypes above.
bool isKnownType(int clientType);

// The width of a fixed-length datatype, 0 for the variable ones.
size_t fixedWidth(int clientType);

inline bool isNumericType(int t) { return t == kTypeNumeric || t == kTypeDecimal; }
inline bool isLongType(int t) { return t == kTypeText || t == kTypeImage; }
inline bool isCharType(int t) {
    return t == kTypeChar || t == kTypeVarChar || t == kTypeText || t == kTypeSensitivity ||
           t == kTypeBoundary;
}

// Bytes of a numeric value of this precision on the wire: sign + magnitude.
size_t numericWireBytes(int precision);

// The server type code a column of this datatype travels with.
uint8_t serverTypeCode(int clientType, size_t maxLength, bool nullable);

bool hostIsBigEndian();

// Turns a value between the two byte orders, in place (section 7's
// "swapped" column). Lengths that do not match the datatype are left alone.
void swapValue(int clientType, uint8_t* value, size_t length);

// Days from 1 January 1900 to the given date (proleptic Gregorian), and back.
int32_t daysFromCivil(int year, int month, int day);
void civilFromDays(int32_t days, int& year, int& month, int& day);

} // namespace kesproto

#endif
