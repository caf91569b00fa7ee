// Numbers to decimal or hexadecimal text and back, and comparisons of raw
// stored values.
#ifndef KES_SUPPORT_CONVERT_H
#define KES_SUPPORT_CONVERT_H

#include <cstddef>
#include <cstdint>

#include "platform/vrnexport.h"
#include "support/nxstatus.h"

// Text to number. Leading blanks (white space, the double-byte blank) and
// plus signs are skipped, then decimal digits, then trailing blanks. On
// NX_ERROR exactly one message is recorded (2701 "Number too large: %s1",
// 2702 "Number contains an invalid character: %s1") and *value is left
// alone. A text without digits gives 0.
VRN_EXPORT NxStatus convert(const char* text, uint32_t* value);
VRN_EXPORT NxStatus convert(const char* text, int32_t* value);
VRN_EXPORT NxStatus convert(const char* text, uint16_t* value);
VRN_EXPORT NxStatus convert(const char* text, int16_t* value);
VRN_EXPORT NxStatus convert(const char* text, uint8_t* value);
VRN_EXPORT NxStatus convert(const char* text, int8_t* value);
// The first `length` bytes of text, parsed where they are (any length).
VRN_EXPORT NxStatus convert(const char* text, uint32_t length, uint16_t* value);
VRN_EXPORT NxStatus convert(const char* text, uint32_t length, uint32_t* value);

// Number to text: terminated decimal digits; returns their count.
VRN_EXPORT uint16_t convert(char* buffer, uint32_t value);
VRN_EXPORT uint16_t convert(char* buffer, int32_t value);
// A field of `width` characters (the buffer needs width + 1 bytes): right
// aligned with spaces in front, or left aligned with spaces behind; 0
// writes no digit. A value too wide for the field fills it with asterisks
// and returns 0. Returns the number of digits written.
VRN_EXPORT uint16_t convert(char* buffer, uint16_t width, uint32_t value, int leftAlign);

// Upper-case hexadecimal of value, at least minimumDigits (and one) digits,
// terminated; returns the number of digits.
VRN_EXPORT uint16_t hexify(char* buffer, uint32_t value, uint16_t minimumDigits);
// Two digits per source byte, high half first, no terminator; the
// destination may be the source. Returns 2 * length.
VRN_EXPORT size_t hexify(char* destination, const void* source, size_t length);
VRN_EXPORT size_t hexifyHuge(char* destination, const void* source, size_t length);
// length hexadecimal digits (either case) to bytes; an odd last digit is a
// high half. A byte that is not a digit records 2708 and fails; the bytes
// before it are written.
VRN_EXPORT NxStatus dehexify(void* destination, const char* source, size_t length);
// As dehexify, and each output byte equal to escapeByte is written twice;
// *count receives the number of bytes written.
VRN_EXPORT NxStatus dehexify(void* destination, const char* source, size_t length,
                             unsigned char escapeByte, size_t* count);
VRN_EXPORT NxStatus dehexifyHuge(void* destination, const char* source, size_t length);
// 1 when all length bytes are hexadecimal digits (length 0 too).
VRN_EXPORT int isHexString(const char* text, size_t length);

// Orders two little-endian IEEE doubles by their bytes.
VRN_EXPORT int16_t floatCompare(const void* left, const void* right);
VRN_EXPORT int16_t memCompareHuge(const void* left, const void* right, size_t length);

#endif
