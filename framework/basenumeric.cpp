// SQL_C_NUMERIC's 128-bit magnitude as decimal digits and back.
#include <cstring>

#include "framework/baseconvert.h"
#include "framework/convertdiag.h"

using namespace convertdiag;

namespace {
using u128 = unsigned __int128;

// Computed in a loop because C++ has no integer literal this large; the value still fits in 128
// bits.
u128 tenTo38() {
    u128 p = 1;
    for (int i = 0; i < 38; ++i)
        p *= 10;
    return p;
}
} // namespace

NxStatus BaseConvertHexHugeToNumString(const unsigned char (&value)[16], char* out) {
    u128 v = 0;
    // The lowest byte comes first, so reading starts at the top: bytes 0x39, 0x30 and then zeros
    // give 0x3039, which is 12345.
    for (int i = 15; i >= 0; --i)
        v = v << 8 | value[i];
    // Keeps the result to 38 digits, so out needs 39 bytes with the NUL.
    if (v >= tenTo38())
        return fail(S22003);
    char reversed[40];
    int n = 0;
    do {
        reversed[n++] = static_cast<char>('0' + static_cast<int>(v % 10));
        v /= 10;
    } while (v);
    for (int i = 0; i < n; ++i)
        out[i] = reversed[n - 1 - i];
    out[n] = 0;
    return NX_OK;
}

NxStatus BaseConvertNumStringToHexHuge(const char* digits, uint32_t digitCount, unsigned char (&value)[16]) {
    // 38 digits always fit in 128 bits, so the sum below cannot overflow. No digits at all give
    // zero.
    if (digitCount > 38)
        return fail(S22003);
    u128 v = 0;
    for (uint32_t i = 0; i < digitCount; ++i) {
        if (digits[i] < '0' || digits[i] > '9')
            return fail(S22018);
        v = v * 10 + static_cast<unsigned>(digits[i] - '0');
    }
    for (int i = 0; i < 16; ++i) {
        value[i] = static_cast<unsigned char>(v);
        v >>= 8;
    }
    return NX_OK;
}

NxStatus BaseNumericToDecimalDigits(const SQL_NUMERIC_STRUCT& numeric, DecimalDigits* out) {
    char digits[40];
    if (BaseConvertHexHugeToNumString(numeric.val, digits) != NX_OK)
        return NX_ERROR;
    DecimalDigits d{};
    d.digitCount = static_cast<uint16_t>(std::strlen(digits));
    std::memcpy(d.digits, digits, d.digitCount);
    // The scale moves the point left from the end: 12345 with scale 2 has its point after 3
    // digits, 123.45.
    d.pointPosition = static_cast<int16_t>(d.digitCount - numeric.scale);
    d.flags = numeric.sign == 0 ? DecimalDigits::NEGATIVE : 0;
    BaseNormaliseDigits(&d);
    // In ODBC sign 0 means negative. The flag is set again after normalising, except when the
    // digits are a single 0.
    if (numeric.sign == 0 && !(d.digitCount == 1 && d.digits[0] == '0'))
        d.flags = DecimalDigits::NEGATIVE;
    *out = d;
    return NX_OK;
}
