/*
 * Converts between numbers and decimal or hexadecimal text, and compares raw values. Decimal
 * parsing runs through one unsigned core: the signed form takes off the minus sign first, and the
 * narrow forms check their range afterwards. A failed parse adds a message and leaves the caller's
 * value untouched. The formatting functions write into caller buffers whose size they cannot
 * check.
 */
#include "support/convert.h"

#include <cstring>

#include "platform/win/codepage.h"
#include "support/nxerror.h"
#include "support/nxstring.h"
#include "support/str.h"

namespace {

// Skips white space and double-byte blanks, and plus signs when asked.
const char* skipBlanks(const char* p, const char* end, bool plusSigns) {
    // Blanks and plus signs may come in any mixture, so "+ +5" is skipped up to the 5. The
    // double-byte blank counts only where the code page has 0x81 as a lead byte, and takes two
    // bytes.
    while (p < end) {
        if (strIsWhiteSpace(*p) || (plusSigns && *p == '+'))
            ++p;
        else if (vrnplat::isDoubleByteBlank(p, end) && vrnplat::isLeadByte(0x81))
            p += 2;
        else
            break;
    }
    return p;
}

// The text may have no terminator, so the message gets it as start and length.
void reportNumber(uint16_t number, const char* from, const char* end) {
    addResourceError(number) << NxSubString(from, static_cast<uint32_t>(end - from));
}

// The core of every parsing form: blanks and plus signs, digits, blanks.
NxStatus parseUnsigned(const char* p, const char* end, uint32_t* value) {
    // No digit is required: empty or blank text gives 0 and NX_OK. Callers that need a number must
    // check for empty text themselves.
    p = skipBlanks(p, end, true);
    const char* start = p;
    uint32_t result = 0;
    while (p < end && *p >= '0' && *p <= '9') {
        uint32_t digit = static_cast<uint32_t>(*p - '0');
        // Tested before multiplying, because unsigned overflow would wrap unnoticed. The largest
        // value is 4294967295, so after 429496729 the last digit may be at most 5.
        if (result > 429496729u || (result == 429496729u && digit > 5)) {
            reportNumber(2701, start, end);
            return NX_ERROR;
        }
        result = result * 10 + digit;
        ++p;
    }
    // Only blanks may follow the digits: "12 " is accepted, while "12x" and "12+" give message
    // 2702.
    p = skipBlanks(p, end, false);
    if (p < end) {
        reportNumber(2702, start, end);
        return NX_ERROR;
    }
    *value = result;
    return NX_OK;
}

NxStatus parseSigned(const char* p, const char* end, int32_t* value) {
    // Plus signs are not skipped here, so a minus must come first: "-+5" gives -5, but "+-5" fails
    // because the core then meets the minus.
    p = skipBlanks(p, end, false);
    bool negative = p < end && *p == '-';
    if (negative)
        ++p;
    uint32_t magnitude = 0;
    if (parseUnsigned(p, end, &magnitude) != NX_OK)
        return NX_ERROR;
    // The negative side reaches one further, to -2147483648. Its magnitude does not fit a positive
    // int32_t, so the sign is applied below in unsigned arithmetic.
    if (magnitude > (negative ? 2147483648u : 2147483647u)) {
        reportNumber(2701, p, end);
        return NX_ERROR;
    }
    *value = negative ? static_cast<int32_t>(0u - magnitude) : static_cast<int32_t>(magnitude);
    return NX_OK;
}

const char* endOf(const char* text) { return text + std::strlen(text); }

template <typename Narrow>
NxStatus narrowUnsigned(const char* text, const char* end, Narrow* value, uint32_t maximum) {
    uint32_t wide = 0;
    if (parseUnsigned(text, end, &wide) != NX_OK)
        return NX_ERROR;
    // The text is parsed at full width first, so "300" for a uint8_t is reported as out of range
    // instead of becoming 44.
    if (wide > maximum) {
        reportNumber(2701, text, end);
        return NX_ERROR;
    }
    *value = static_cast<Narrow>(wide);
    return NX_OK;
}

template <typename Narrow>
NxStatus narrowSigned(const char* text, Narrow* value, int32_t minimum, int32_t maximum) {
    const char* end = endOf(text);
    int32_t wide = 0;
    if (parseSigned(text, end, &wide) != NX_OK)
        return NX_ERROR;
    if (wide < minimum || wide > maximum) {
        reportNumber(2701, text, end);
        return NX_ERROR;
    }
    *value = static_cast<Narrow>(wide);
    return NX_OK;
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// An odd last digit becomes the high half of a byte: "ABC" gives AB and C0. On a bad digit the
// bytes before it are already written, and count, if given, says how many.
NxStatus dehexifyInto(unsigned char* out, const char* source, size_t length, bool escape,
                      unsigned char escapeByte, size_t* count) {
    size_t written = 0;
    for (size_t i = 0; i < length; i += 2) {
        int high = hexValue(source[i]);
        int low = i + 1 < length ? hexValue(source[i + 1]) : 0;
        if (high < 0 || low < 0) {
            if (count)
                *count = written;
            addResourceError(2708);
            return NX_ERROR;
        }
        unsigned char byte = static_cast<unsigned char>(high << 4 | low);
        out[written++] = byte;
        // The escape byte is written twice, so in this mode the output can need twice the number
        // of decoded bytes.
        if (escape && byte == escapeByte)
            out[written++] = byte;
    }
    if (count)
        *count = written;
    return NX_OK;
}

} // namespace

NxStatus convert(const char* text, uint32_t* value) { return parseUnsigned(text, endOf(text), value); }
NxStatus convert(const char* text, int32_t* value) { return parseSigned(text, endOf(text), value); }
NxStatus convert(const char* text, uint16_t* value) {
    return narrowUnsigned(text, endOf(text), value, 65535u);
}
NxStatus convert(const char* text, uint8_t* value) { return narrowUnsigned(text, endOf(text), value, 255u); }
NxStatus convert(const char* text, int16_t* value) { return narrowSigned(text, value, -32768, 32767); }
NxStatus convert(const char* text, int8_t* value) { return narrowSigned(text, value, -128, 127); }

// The forms with a length read no further than that, so the text needs no terminator.
NxStatus convert(const char* text, uint32_t length, uint16_t* value) {
    return narrowUnsigned(text, text + length, value, 65535u);
}

NxStatus convert(const char* text, uint32_t length, uint32_t* value) {
    return parseUnsigned(text, text + length, value);
}

// Digits come out lowest first and are then reversed. The do loop makes 0 give "0". The longest
// value has ten digits, so the buffer needs 11 bytes.
uint16_t convert(char* buffer, uint32_t value) {
    char digits[10];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    for (int i = 0; i < n; ++i)
        buffer[i] = digits[n - 1 - i];
    buffer[n] = '\0';
    return static_cast<uint16_t>(n);
}

uint16_t convert(char* buffer, int32_t value) {
    if (value >= 0)
        return convert(buffer, static_cast<uint32_t>(value));
    buffer[0] = '-';
    // Negating as unsigned also works for -2147483648, whose positive value does not fit an
    // int32_t. The buffer needs 12 bytes for that number.
    return static_cast<uint16_t>(1 + convert(buffer + 1, 0u - static_cast<uint32_t>(value)));
}

// Fills a field of exactly width characters plus a terminator. Zero leaves the field blank and
// returns 0; a number that does not fit fills it with stars and also returns 0.
uint16_t convert(char* buffer, uint16_t width, uint32_t value, int leftAlign) {
    std::memset(buffer, ' ', width);
    buffer[width] = '\0';
    char digits[11];
    uint16_t n = value ? convert(digits, value) : 0;
    if (n > width) {
        std::memset(buffer, '*', width);
        return 0;
    }
    if (n == 0)
        return 0;
    // Right aligned numbers end at the right edge of their ten places.
    uint16_t places = width < 10 ? width : 10;
    // 345 in a width of 12 starts at 2 + 10 - 3 = 9, and in a width of 6 at 0 + 6 - 3 = 3, so it
    // ends at the right edge both times.
    uint16_t start = leftAlign ? 0 : static_cast<uint16_t>((width > 10 ? width - 10 : 0) + places - n);
    std::memcpy(buffer + start, digits, n);
    return n;
}

// The minimum pads with zeros but never cuts: 0x1F with 4 gives "001F", and 0x12345 with 2 gives
// "12345". Zero with a minimum of 0 still gives one "0".
uint16_t hexify(char* buffer, uint32_t value, uint16_t minimumDigits) {
    char digits[8];
    int n = 0;
    while (value && n < 8) {
        digits[n++] = kHexDigits[value & 0xF];
        value >>= 4;
    }
    uint16_t total = static_cast<uint16_t>(n > minimumDigits ? n : minimumDigits);
    if (total == 0)
        total = 1;
    for (uint16_t i = 0; i < total; ++i) {
        int place = total - 1 - i;
        buffer[i] = place < n ? digits[place] : '0';
    }
    buffer[total] = '\0';
    return total;
}

size_t hexify(char* destination, const void* source, size_t length) {
    const unsigned char* bytes = static_cast<const unsigned char*>(source);
    // From the last byte backwards, so the destination may be the source.
    for (size_t i = length; i-- > 0;) {
        // The byte is saved first because for i = 0 an in-place conversion overwrites it. No
        // terminator is added; the destination needs 2 * length bytes.
        unsigned char byte = bytes[i];
        destination[2 * i + 1] = kHexDigits[byte & 0xF];
        destination[2 * i] = kHexDigits[byte >> 4];
    }
    return 2 * length;
}

size_t hexifyHuge(char* destination, const void* source, size_t length) {
    return hexify(destination, source, length);
}

NxStatus dehexify(void* destination, const char* source, size_t length) {
    return dehexifyInto(static_cast<unsigned char*>(destination), source, length, false, 0, nullptr);
}

NxStatus dehexify(void* destination, const char* source, size_t length, unsigned char escapeByte,
                  size_t* count) {
    return dehexifyInto(static_cast<unsigned char*>(destination), source, length, true, escapeByte,
                        count);
}

NxStatus dehexifyHuge(void* destination, const char* source, size_t length) {
    return dehexify(destination, source, length);
}

// Empty text passes, and so does an odd number of digits, which dehexify accepts too.
int isHexString(const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (hexValue(text[i]) < 0)
            return 0;
    }
    return 1;
}

// Orders two 8-byte doubles by their bytes, with byte 7, holding the sign and upper exponent bits,
// as the highest. No floating-point comparison takes place, so -0.0 sorts below 0.0 and even NaN
// gets a fixed place.
int16_t floatCompare(const void* left, const void* right) {
    unsigned char a[8];
    unsigned char b[8];
    std::memcpy(a, left, 8);
    std::memcpy(b, right, 8);
    bool aNegative = a[7] & 0x80;
    bool bNegative = b[7] & 0x80;
    if (aNegative != bNegative)
        return aNegative ? -1 : 1;
    for (int i = 7; i >= 0; --i) {
        if (a[i] != b[i]) {
            bool aLarger = a[i] > b[i];
            // Between negative numbers the larger bytes mean the smaller value: for -1.0 and -2.0
            // byte 7 is BF against C0, so a is not larger in bytes and the result is 1.
            return (aLarger != aNegative) ? 1 : -1;
        }
    }
    return 0;
}

int16_t memCompareHuge(const void* left, const void* right, size_t length) {
    // memcmp must not be given null pointers even for no bytes, so a length of 0 is answered as
    // equal without calling it.
    int r = length ? std::memcmp(left, right, length) : 0;
    return static_cast<int16_t>((r > 0) - (r < 0));
}
