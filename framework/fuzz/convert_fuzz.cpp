// Fuzz target for the text parsers of conversion: numbers, dates, times,
// timestamps and interval literals. The first byte picks the parser and its
// options; the rest is the text. Beside "no crash", it checks that what the
// engines print they also read back the same way.
#include <cstdint>
#include <initializer_list>
#include <cstdlib>
#include <cstring>

#include "framework/baseconvert.h"
#include "framework/basedatetime.h"
#include "framework/baseerror.h"

namespace {

// Aborts instead of using assert, so a broken property stops the fuzzer even when NDEBUG is
// defined.
void check(bool condition) {
    if (!condition)
        std::abort();
}

// Indexed by the low two bits of the options: bit 0 chooses ODBC 2 or 3, bit 1 chooses fetch or
// parameter.
const uint16_t FLAGS[4] = {CONVERT_ODBC2 | CONVERT_FETCH, CONVERT_ODBC3 | CONVERT_FETCH, CONVERT_ODBC2 | CONVERT_PARAM,
                           CONVERT_ODBC3 | CONVERT_PARAM};

// Parses the text into decimal digits and, if that succeeds, prints and reparses them. The
// conversions to other targets then run whether or not the text was a number.
void fuzzNumber(const char* text, int64_t length, uint8_t options) {
    uint16_t flags = FLAGS[options & 3];
    uint16_t mode = (options >> 2) % 3;
    DecimalDigits digits{};
    if (BaseConvertNum(IT_CHAR, text, length, IT_DIGITS, &digits, nullptr, DECIMAL_DIGITS_MAX, 40, mode, flags) ==
        NX_OK) {
        check(digits.digitCount >= 1 && digits.digitCount <= DECIMAL_DIGITS_MAX);
        // Printed in full and read again, a number is the same number.
        char printed[400];
        int64_t n = 0;
        // The reported length is tested as well as the status, so that the read-back stays inside
        // printed.
        if (BaseConvertNum(IT_DIGITS, &digits, decimalDigitsSize(digits.digitCount), IT_CHAR, printed, &n, 399, 0,
                           CONVERT_MODE_CHAR, flags) == NX_OK &&
            n <= 399) {
            DecimalDigits again{};
            check(BaseConvertNum(IT_CHAR, printed, n, IT_DIGITS, &again, nullptr, DECIMAL_DIGITS_MAX, 40,
                                 CONVERT_MODE_CHAR, flags) == NX_OK);
            // Only the digits in use are compared; the rest of the array carries no value.
            check(again.digitCount == digits.digitCount && again.pointPosition == digits.pointPosition &&
                  std::memcmp(again.digits, digits.digits, digits.digitCount) == 0);
        }
    }
    char small[32];
    int64_t limit = options >> 5; // 0-7
    int64_t n = 0;
    if (BaseConvertNum(IT_CHAR, text, length, IT_CHAR, small, &n, limit, static_cast<int16_t>(options & 7), mode,
                       flags) == NX_OK)
        check(n >= 0);
    unsigned char out[96];
    // From here on the results are ignored: the calls may fail, but must not crash or write
    // outside out.
    BaseConvertNum(IT_CHAR, text, length, IT_DOUBLE, out, nullptr, 0, 0, mode, flags);
    BaseConvertNum(IT_CHAR, text, length, IT_FLOAT, out, nullptr, 0, 0, mode, flags);
    BaseConvertNum(IT_CHAR, text, length, IT_SLONG, out, nullptr, 0, 0, mode, flags);
    BaseConvertNum(IT_CHAR, text, length, IT_UBIGINT, out, nullptr, 0, 0, mode, flags);
    BaseConvertNum(IT_CHAR, text, length, IT_PACKED, out, nullptr, 1 + (options & 63), options & 7, mode, flags);
    BaseConvertNum(IT_CHAR, text, length, IT_TIMESTAMP, out, nullptr, 0, 0, mode, flags);
}

void fuzzDate(const char* text, int64_t length, uint8_t options) {
    uint16_t flags = FLAGS[options & 3];
    uint16_t mode = (options >> 2) % 3;
    TIMESTAMP_STRUCT ts{};
    // The same text is tried as each of the three types; one it does not parse as is skipped. ts
    // has room for the largest, and the date and time forms use its first bytes.
    for (uint16_t target : {IT_DATE, IT_TIME, IT_TIMESTAMP}) {
        if (BaseConvertDateTime(IT_CHAR, text, length, target, &ts, nullptr, 0, 0, mode, flags) != NX_OK)
            continue;
        char printed[40];
        int64_t n = 0;
        // A value the parser has just accepted must also be printable, so a failure here is an
        // error rather than a skip.
        check(BaseConvertDateTime(target, &ts, 16, IT_CHAR, printed, &n, 39, 9, CONVERT_MODE_CHAR, flags) == NX_OK);
        // What was printed reads back as the same value.
        TIMESTAMP_STRUCT again{};
        check(BaseConvertDateTime(IT_CHAR, printed, n, target, &again, nullptr, 0, 0, CONVERT_MODE_CHAR, flags) ==
              NX_OK);
        // DATE_STRUCT and TIME_STRUCT are three two-byte fields, hence 6 bytes; a timestamp is
        // compared whole, with its fraction.
        check(std::memcmp(&ts, &again, target == IT_TIMESTAMP ? sizeof ts : 6) == 0);
    }
    // BaseStrToDate receives no length, so it is given only texts that hold at least the ten bytes
    // of a yyyy-mm-dd date.
    if (length >= 10) {
        DATE_STRUCT d;
        BaseStrToDate(text, &d, flags);
    }
}

void fuzzInterval(const char* text, int64_t length, uint8_t options) {
    // Maps onto the ODBC interval codes 1 to 13: options 12 gives 13, and options 13 starts again
    // at 1.
    int kind = 1 + options % 13;
    SQL_INTERVAL_STRUCT v{};
    if (BaseConvertStringToInterval(kind, text, length, &v) != NX_OK)
        return;
    check(v.interval_type == kind);
    char literal[INTERVAL_LITERAL_SIZE];
    int64_t n = 0;
    if (BaseConvertIntervalToString(kind, v, literal, 40, 9, &n) == NX_OK) {
        // The terminator matters because the literal is read back through the overload that takes
        // no length.
        check(n > 0 && n < INTERVAL_LITERAL_SIZE && literal[n] == 0);
        SQL_INTERVAL_STRUCT again{};
        check(BaseConvertStringToInterval(kind, literal, &again) == NX_OK);
        // Both structures start zeroed, so the fields this kind does not use compare equal too.
        check(std::memcmp(&v, &again, sizeof v) == 0);
    }
    for (int target = 1; target <= 13; ++target) {
        SQL_INTERVAL_STRUCT w{};
        BaseConvertInterval(kind, v, target, &w);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096)
        return 0;
    BaseErrorList list;
    // The engines post their diagnostics on the thread's current list. This one lives on the
    // stack, so it has to be given up before the function returns.
    NxErrorKeeper::setErrorList(&list);
    const char* text = reinterpret_cast<const char*>(data + 1);
    auto length = static_cast<int64_t>(size - 1);
    uint8_t options = data[0];
    // The remainder picks the parser and the quotient becomes its options. A first byte of 100
    // runs fuzzDate with options 33, which means FLAGS[1] and mode 2.
    switch (options % 3) {
    case 0: fuzzNumber(text, length, static_cast<uint8_t>(options / 3)); break;
    case 1: fuzzDate(text, length, static_cast<uint8_t>(options / 3)); break;
    default: fuzzInterval(text, length, static_cast<uint8_t>(options / 3)); break;
    }
    NxErrorKeeper::giveUpErrorList();
    return 0;
}
