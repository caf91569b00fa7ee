// One column's values as text: reading a field of the file into the
// column's own client datatype (so the bulk library converts nothing), and
// writing a fetched value as the text kcopy's files hold.
//
// Text forms: integers and floats as the dialect writes them; bit 0 or 1;
// money and numerics exactly ("-922337203685477.5808"; money may carry a
// "$"); binary as hexadecimal, with or without "0x"; dates as
// datetimetext.h reads and writes them. Character values are taken as they
// are.
#ifndef KES_TOOLS_KCOPY_VALUETEXT_H
#define KES_TOOLS_KCOPY_VALUETEXT_H

#include <cstdint>
#include <string>
#include <string_view>

namespace kcopy {

// A column of the table (or of the query's result).
struct ColumnInfo {
    std::string name;
    int32_t datatype = 0;   // VC_*_TYPE
    int32_t maxLength = 0;  // bytes of a value (character and binary columns: their length)
    int32_t precision = 0;
    int32_t scale = 0;
    bool nullable = true;
    bool identity = false;
};

// Whether values of the datatype have a fixed size, and that size (the
// bound size: a numeric's precision and scale bytes in front).
bool isFixedType(int32_t datatype);
int32_t fixedValueSize(int32_t datatype);

// Whether the value is a character or binary string of variable length.
bool isCharacterType(int32_t datatype);
bool isBinaryType(int32_t datatype);

// Reads a field into a fixed-size value at out (fixedValueSize bytes;
// *length gets the bytes the bulk library is to take). False with the
// reason when the text is not a value of the column's type or is out of
// its range.
bool parseFixedValue(const ColumnInfo& column, std::string_view text, uint8_t* out,
                     int32_t* length, std::string& reason);

// Reads a hexadecimal field (with or without 0x) into bytes.
bool parseHex(std::string_view text, std::string& out, std::string& reason);

// Appends the text of a value of the column's type (length bytes at value).
void formatValue(const ColumnInfo& column, const uint8_t* value, int32_t length,
                 std::string& out);

// The name of a datatype for messages ("int", "datetime").
const char* typeName(int32_t datatype);

} // namespace kcopy

#endif
