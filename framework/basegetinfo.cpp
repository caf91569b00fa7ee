// SQLGetInfo: the items only the application's call answers, the
// adjustments made to getInfo's answers for the application, and writing
// each answer at the width ODBC declares for its item.
#include <sql.h>
#include <sqlext.h>

#include <cstring>

#include "framework/baseconnection.h"
#include "framework/baseenv.h"
#include "framework/basestring.h"

namespace {

// What the cursor library of the framework adds to SQL_*_CURSOR_ATTRIBUTES1
// for each capability it emulates (the high bit of a capability word).
constexpr struct {
    uint32_t emulated;
    uint32_t attribute;
} kEmulatedAttributes[] = {
    {0x10000, SQL_CA1_POS_UPDATE},    {0x20000, SQL_CA1_POS_DELETE},
    {0x40000, SQL_CA1_POS_REFRESH},   {0x80000, SQL_CA1_POS_POSITION},
    {0x100000, SQL_CA1_BULK_ADD},     {0x200000, SQL_CA1_LOCK_NO_CHANGE},
    {0x400000, SQL_CA1_BOOKMARK}};

constexpr uint32_t kEmulatedBookmarks = 0x400000;

uint32_t emulatedAttributes(uint32_t word) {
    uint32_t added = 0;
    for (const auto& a : kEmulatedAttributes)
        if (word & a.emulated)
            added |= a.attribute;
    return added;
}

bool emulatesBookmarks(const BaseConnection& c) {
    return ((c.cursorCapabilityWord(SQL_CURSOR_DYNAMIC) |
             c.cursorCapabilityWord(SQL_CURSOR_KEYSET_DRIVEN) |
             c.cursorCapabilityWord(SQL_CURSOR_STATIC)) &
            kEmulatedBookmarks) != 0;
}

// The application's view of a numeric answer.
void adjustForApplication(const BaseConnection& c, uint16_t item, BaseInfoValue& v) {
    if (!v.isNumber())
        return;
    switch (item) {
    case SQL_MAX_DRIVER_CONNECTIONS:
        // A connection shared per process stays invisible to the application.
        if (v.number == 1 && (c.workArounds & (0x4 | 0x100)))
            v.number = 0;
        break;
    case SQL_FETCH_DIRECTION:
        if (emulatesBookmarks(c))
            v.number |= SQL_FD_FETCH_BOOKMARK;
        break;
    case SQL_CURSOR_COMMIT_BEHAVIOR:
    case SQL_CURSOR_ROLLBACK_BEHAVIOR:
        if ((c.workArounds & 0x1) && v.number == SQL_CB_DELETE)
            v.number = SQL_CB_CLOSE;
        break;
    case SQL_BOOKMARK_PERSISTENCE:
        if (emulatesBookmarks(c))
            v.number |= SQL_BP_UPDATE | SQL_BP_SCROLL;
        break;
    case SQL_DYNAMIC_CURSOR_ATTRIBUTES1:
        v.number |= emulatedAttributes(c.cursorCapabilityWord(SQL_CURSOR_DYNAMIC));
        break;
    case SQL_KEYSET_CURSOR_ATTRIBUTES1:
        v.number |= emulatedAttributes(c.cursorCapabilityWord(SQL_CURSOR_KEYSET_DRIVEN));
        break;
    case SQL_STATIC_CURSOR_ATTRIBUTES1:
        v.number |= emulatedAttributes(c.cursorCapabilityWord(SQL_CURSOR_STATIC));
        break;
    case SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1:
        if (c.cursorCapabilityWord(SQL_CURSOR_FORWARD_ONLY) & 0x100000)
            v.number |= SQL_CA1_BULK_ADD;
        break;
    default:
        break;
    }
}

// Writes a number at `width` bytes; the InfoValue is never written when null.
void writeNumber(SQLPOINTER infoValue, SQLSMALLINT* stringLength, BaseInfoWidth width,
                 uint64_t value) {
    SQLSMALLINT size;
    if (width == INFO_WIDTH_USMALLINT) {
        SQLUSMALLINT n = static_cast<SQLUSMALLINT>(value);
        size = sizeof n;
        if (infoValue)
            std::memcpy(infoValue, &n, sizeof n);
    } else if (width == INFO_WIDTH_ULEN) {
        SQLULEN n = static_cast<SQLULEN>(value);
        size = sizeof n;
        if (infoValue)
            std::memcpy(infoValue, &n, sizeof n);
    } else {
        SQLUINTEGER n = static_cast<SQLUINTEGER>(value);
        size = sizeof n;
        if (infoValue)
            std::memcpy(infoValue, &n, sizeof n);
    }
    if (stringLength)
        *stringLength = size;
}

} // namespace

// The answer for the application: the items SQLGetInfo alone answers, then
// getInfo with the application's adjustments.
static NxStatus applicationAnswer(BaseConnection& c, uint16_t item, BaseInfoValue& v) {
    switch (item) {
    case SQL_DRIVER_NAME: {
        NxString name;
        if (c.getDllName(name) != NX_OK)
            return NX_ERROR;
        return v.setText(name.text ? name.text : "", name.length);
    }
    case SQL_DRIVER_HDBC:
        v.kind = INFO_UINT;
        v.handle = reinterpret_cast<uintptr_t>(&c);
        return NX_OK;
    case SQL_DRIVER_HENV:
        v.kind = INFO_UINT;
        v.handle = reinterpret_cast<uintptr_t>(c.env);
        return NX_OK;
    case SQL_IDENTIFIER_QUOTE_CHAR:
        if (c.workArounds2 & 0x1) {
            v.setStaticText("`");
            return NX_OK;
        }
        break;
    case 1011: // the keyword list under its private number
        item = SQL_KEYWORDS;
        break;
    case 65002: // SQL_FILE_USAGE under its private number
        item = SQL_FILE_USAGE;
        break;
    default:
        break;
    }
    if (c.getInfo(item, v) != NX_OK)
        return NX_ERROR;
    adjustForApplication(c, item, v);
    return NX_OK;
}

SQLRETURN BaseConnection::SQLGetInfo(SQLUSMALLINT infoType, SQLPOINTER infoValue,
                                     SQLSMALLINT bufferLength, SQLSMALLINT* stringLength) {
    BaseCall call;
    if (standardEntrance(call, SQL_API_SQLGETINFO) != NX_OK)
        return standardExit(call, SQL_ERROR);
    SQLRETURN rc = baseProtected([&]() -> SQLRETURN {
        BaseInfoValue v;
        if (applicationAnswer(*this, infoType, v) != NX_OK)
            return SQL_ERROR;
        BaseInfoWidth width = baseInfoDeclaredWidth(infoType);
        if (width == INFO_WIDTH_UNKNOWN) // a private item: as its answer is
            width = v.isString()             ? INFO_WIDTH_STRING
                    : v.kind == INFO_USHORT ? INFO_WIDTH_USMALLINT
                                            : INFO_WIDTH_UINTEGER;
        if (width == INFO_WIDTH_STRING) {
            if (!v.isString()) {
                addOdbcError(SQLSTATE_HY000);
                return SQL_ERROR;
            }
            if (bufferLength < 0) {
                addOdbcError(SQLSTATE_HY090);
                return SQL_ERROR;
            }
            BaseOutString out(infoValue, bufferLength, stringLength);
            return out.setValue(v.text.text, v.text.length, 1) == NX_OK ? SQL_SUCCESS : SQL_ERROR;
        }
        if (v.isString()) {
            addOdbcError(SQLSTATE_HY000);
            return SQL_ERROR;
        }
        writeNumber(infoValue, stringLength, width,
                    width == INFO_WIDTH_ULEN ? v.handle : v.number);
        return SQL_SUCCESS;
    });
    return standardExit(call, rc);
}

NxStatus BaseConnection::getDllName(NxString& name) {
    return name.initialize("");
}
