/*
 * Carries wide text between the application and the framework: it turns a failed conversion into a
 * diagnostic, supplies a converter, maps wide SQL types to narrow ones, and measures or delivers
 * UTF-16 values. Lengths on the application's side are in bytes and those inside are in two-byte
 * units, so both directions convert at this border. The one lasting state is the fallback
 * converter, shared by callers that bring none.
 */
#include "framework/basewidetext.h"

#include <cstring>
#include <mutex>

#include "framework/baseerror.h"
#include "framework/basestring.h"

namespace {

constexpr uint16_t kSqlState22018 = 41;
constexpr uint16_t kMsgNotInSet = 6100;
constexpr uint16_t kMsgBrokenUtf16 = 6101;
constexpr uint16_t kMsgUnknownSet = 6102;

} // namespace

void baseAddWideError(NxWideResult result, const char* setName) {
    switch (result) {
    case NxWideResult::OK:
        break;
    case NxWideResult::INVALID_WIDE:
        addOdbcError(kSqlState22018, kMsgBrokenUtf16);
        break;
    case NxWideResult::NOT_IN_SET:
        addOdbcError(kSqlState22018, kMsgNotInSet) << setName;
        break;
    case NxWideResult::UNKNOWN_SET:
        addOdbcError(SQLSTATE_HY000, kMsgUnknownSet) << setName;
        break;
    }
}

NxWideText& baseWideTextOr(NxWideText* converter) {
    if (converter)
        return *converter;
    static NxWideText utf8;
    static std::once_flag once;
    // Concurrent first callers wait here until the character set is chosen.
    std::call_once(once, [] { utf8.setCharacterSet("utf8", 4); });
    return utf8;
}

SQLSMALLINT baseNarrowSqlType(SQLSMALLINT sqlType) {
    switch (sqlType) {
    case SQL_WCHAR:
        return SQL_CHAR;
    case SQL_WVARCHAR:
        return SQL_VARCHAR;
    case SQL_WLONGVARCHAR:
        return SQL_LONGVARCHAR;
    default:
        return sqlType;
    }
}

int64_t baseWideValueUnits(const void* source, int64_t length) {
    if (length == SQL_NTS) {
        const char* p = static_cast<const char*>(source);
        int64_t n = 0;
        for (NxWideChar u = 1;; ++n) {
            // Copied bytewise because the value may start at an odd address.
            std::memcpy(&u, p + n * sizeof u, sizeof u);
            if (!u)
                return n;
        }
    }
    // Other negative lengths, SQL_NULL_DATA among them, also end as -1; 6 bytes give 3 units.
    if (length < 0 || length % 2)
        return -1;
    return length / 2;
}

NxStatus baseDeliverWide(const NxWideChar* units, size_t count, BaseOutString* out, size_t* delivered) {
    if (delivered)
        *delivered = 0;
    if (out->checkLength() != NX_OK)
        return NX_ERROR;
    // Set before the null-buffer return and before any cut, so the application learns the full
    // size either way.
    out->setLength(static_cast<int64_t>(count * sizeof(NxWideChar)));
    if (!out->buffer)
        return NX_OK;
    size_t room = out->bufferLength / sizeof(NxWideChar); // units, with the NUL
    // One unit is kept for the NUL: 7 bytes give room 3 and at most 2 units of text. With room 0
    // not even the NUL is written, yet any text still counts as cut.
    size_t fit = room ? nxWideFit(units, count, room - 1) : 0;
    // The application's buffer need not be aligned for UTF-16 units.
    auto* target = static_cast<char*>(out->buffer);
    if (fit)
        std::memcpy(target, units, fit * sizeof(NxWideChar));
    if (room) {
        const NxWideChar nul = 0;
        std::memcpy(target + fit * sizeof(NxWideChar), &nul, sizeof nul);
    }
    if (fit < count)
        addOdbcWarning(SQLSTATE_01004);
    if (delivered)
        *delivered = fit;
    return NX_OK;
}
