// Driver information: the information tables that SQLGetInfo and the
// framework's own lookups read, the value one lookup answers, and the width
// at which ODBC declares each item.
//
// A connection searches the server driver's table first (its constructor
// sets BaseConnection::infoTable), then each further table, then the
// framework's default table. Items the tables mark INFO_ASKED are answered
// by the driver's BaseConnection::getAskedForInfo hook; a few are computed
// from the connection's state before any table is read.
//
// Framework code asks for a limit or a capability with
//
//     BaseInfoValue v;
//     if (connection->getInfo(SQL_MAX_COLUMN_NAME_LEN, v) != NX_OK)
//         return NX_ERROR;      // the reason is recorded
//     uint32_t limit = v.number;
#ifndef KES_FRAMEWORK_BASEINFO_H
#define KES_FRAMEWORK_BASEINFO_H

#include <cstdint>

#include "support/nxstring.h"

// How a table entry holds its value, and what a lookup answered.
enum BaseInfoValType : uint8_t {
    INFO_USHORT = 0,      // 16-bit unsigned number
    INFO_UINT = 1,        // 32-bit number
    INFO_BITMASK = 2,     // 32-bit bit mask
    INFO_STRING = 3,      // a text
    INFO_DRIVER_TEXT = 4, // number of a text of the server driver
    INFO_ASKED = 5,       // answered by getAskedForInfo
    INFO_MISSING = 6,     // no table knows the item
    INFO_STRING_LIST = 7  // words to be joined into one text
};

struct BaseInfoEntry {
    uint16_t item;
    BaseInfoValType kind;
    uint32_t number;          // INFO_USHORT, INFO_UINT, INFO_BITMASK, INFO_DRIVER_TEXT
    const char* text;         // INFO_STRING
    const char* const* words; // INFO_STRING_LIST: null-terminated, joined as they stand
};

// Entries sorted by item number; `further` is searched when an item is
// missing here (null: none).
struct BaseInfoTable {
    uint16_t count;
    const BaseInfoTable* further;
    const BaseInfoEntry* entries;
};

// The framework's default table, searched last.
VRN_EXPORT const BaseInfoTable& baseDefaultInfoTable();

// The entry for `item` in `table` alone, or null.
VRN_EXPORT const BaseInfoEntry* baseFindInfoEntry(const BaseInfoTable& table, uint16_t item);

// The width at which ODBC declares an item's InfoValue.
enum BaseInfoWidth : uint8_t {
    INFO_WIDTH_USMALLINT, // SQLUSMALLINT
    INFO_WIDTH_UINTEGER,  // SQLUINTEGER
    INFO_WIDTH_ULEN,      // SQLULEN (handles)
    INFO_WIDTH_STRING,    // characters, by BufferLength
    INFO_WIDTH_UNKNOWN    // not an ODBC item: the answer's kind decides
};
VRN_EXPORT BaseInfoWidth baseInfoDeclaredWidth(uint16_t item);

// True for the ids of the ODBC 3.0 functions (SQL_API_*): what the
// framework's isFunctionSupported answers yes for.
VRN_EXPORT bool baseIsOdbcFunction(uint16_t functionId);

// One lookup's answer. A string answer is a view of a static text or of
// `owned`, which the value frees.
class VRN_EXPORT BaseInfoValue {
  public:
    BaseInfoValType kind = INFO_MISSING;
    uint32_t number = 0;      // numeric kinds
    uint64_t handle = 0;      // INFO_WIDTH_ULEN items
    NxSubString text;         // INFO_STRING
    NxString owned;           // storage of a computed string

    BaseInfoValue() = default;
    BaseInfoValue(const BaseInfoValue&) = delete;
    BaseInfoValue& operator=(const BaseInfoValue&) = delete;

    void setNumber(BaseInfoValType numericKind, uint32_t value);
    // A text that outlives the value (a table's): not copied.
    void setStaticText(const char* zeroTerminated);
    // A copy of the bytes; fails with the memory error recorded.
    NxStatus setText(const char* bytes, uint32_t length);
    NxStatus setText(const char* zeroTerminated);
    bool isString() const { return kind == INFO_STRING; }
    bool isNumber() const { return kind <= INFO_BITMASK; }
};

#endif
