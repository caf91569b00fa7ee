// Statement attributes: SQLGetStmtAttr, SQLSetStmtAttr, SQLSetScrollOptions
// and the checked fetch and store behind them. Values the driver cannot
// honour are changed to the nearest it can, with 01S02 ("Option value
// changed."); every value is read and written at its full 64-bit width.
#include "framework/baseconnection.h"
#include "framework/basedescriptor.h"
#include "framework/baseenv.h"
#include "framework/baseinfo.h"
#include "framework/basestatement.h"

namespace {

// The driver-private query of the current result's row count.
constexpr SQLINTEGER kRowCountQuery = 1047;

// SQLSTATE table entries.
constexpr uint16_t kInvalidAttributeValue = 80; // HY024
constexpr uint16_t kAutomaticDescriptor = 74;   // HY017
constexpr uint16_t kNotImplemented = 102;       // HYC00

// Capability word bits of a cursor type.
enum : uint32_t { NativeBookmarks = 0x40, EmulatedBookmarks = 0x400000 };

// Only posts the warning. The caller carries on with the replaced value, or with the old setting
// where nothing is stored.
void optionChanged() {
    addOdbcWarning(9);
}

// Guards the downgrade below, which would hand back an unknown value unchanged.
bool isCursorType(SQLULEN v) {
    return v == SQL_CURSOR_FORWARD_ONLY || v == SQL_CURSOR_KEYSET_DRIVEN || v == SQL_CURSOR_DYNAMIC ||
           v == SQL_CURSOR_STATIC;
}

bool isConcurrency(SQLULEN v) {
    return v == SQL_CONCUR_READ_ONLY || v == SQL_CONCUR_LOCK || v == SQL_CONCUR_ROWVER || v == SQL_CONCUR_VALUES;
}

// The nearest cursor type the driver's SQL_SCROLL_OPTIONS offer.
SQLULEN downgradeCursorType(SQLULEN type, uint32_t offered, bool staticToKeyset) {
    // The three tests run from the most capable type down, each seeing the result of the one
    // before. If only static cursors are offered, dynamic becomes static here and passes the other
    // two unchanged. Mixed cursors are enough to keep dynamic.
    if (type == SQL_CURSOR_DYNAMIC && !(offered & (SQL_SO_DYNAMIC | SQL_SO_MIXED)))
        type = (offered & SQL_SO_KEYSET_DRIVEN) ? SQL_CURSOR_KEYSET_DRIVEN
               : (offered & SQL_SO_STATIC)      ? SQL_CURSOR_STATIC
                                                : SQL_CURSOR_FORWARD_ONLY;
    if (type == SQL_CURSOR_KEYSET_DRIVEN && !(offered & SQL_SO_KEYSET_DRIVEN))
        type = (offered & SQL_SO_STATIC) ? SQL_CURSOR_STATIC : SQL_CURSOR_FORWARD_ONLY;
    // After the steps above a static type still missing from the offer can only be one the
    // application asked for. This test is last, so a keyset-driven type chosen here is not turned
    // back into static.
    if (type == SQL_CURSOR_STATIC && !(offered & SQL_SO_STATIC))
        type = staticToKeyset && (offered & SQL_SO_KEYSET_DRIVEN) ? SQL_CURSOR_KEYSET_DRIVEN
                                                                  : SQL_CURSOR_FORWARD_ONLY;
    // Forward-only is the last resort and is returned without checking that it is offered.
    return type;
}

// The nearest concurrency the driver's SQL_SCROLL_CONCURRENCY offers.
SQLULEN downgradeConcurrency(SQLULEN c, uint32_t offered) {
    // Locking falls to row versions, then to comparing values, then to read-only.
    if (c == SQL_CONCUR_LOCK && !(offered & SQL_SCCO_LOCK))
        c = (offered & SQL_SCCO_OPT_ROWVER)   ? SQL_CONCUR_ROWVER
            : (offered & SQL_SCCO_OPT_VALUES) ? SQL_CONCUR_VALUES
                                              : SQL_CONCUR_READ_ONLY;
    if (c == SQL_CONCUR_ROWVER && !(offered & SQL_SCCO_OPT_ROWVER))
        c = (offered & SQL_SCCO_OPT_VALUES) ? SQL_CONCUR_VALUES : SQL_CONCUR_READ_ONLY;
    // Row versions and values replace each other, depending on which is offered. There is no
    // endless exchange: each test runs once and switches only to an offered kind or to read-only.
    if (c == SQL_CONCUR_VALUES && !(offered & SQL_SCCO_OPT_VALUES))
        c = (offered & SQL_SCCO_OPT_ROWVER) ? SQL_CONCUR_ROWVER : SQL_CONCUR_READ_ONLY;
    return c;
}

} // namespace

// These attributes live in the descriptors, not in `options`, so a change made on the descriptor
// shows here at once. A missing descriptor or an unknown attribute reads as 0, and pointers are
// returned as integers.
SQLULEN BaseStatement::getHeaderOption(SQLINTEGER attribute) const {
    auto p = [](const void* pointer) { return reinterpret_cast<SQLULEN>(pointer); };
    switch (attribute) {
    case SQL_ATTR_ROW_BIND_TYPE:
        return ard ? ard->bindType : 0;
    case SQL_ATTR_ROW_BIND_OFFSET_PTR:
        return ard ? p(ard->bindOffsetPtr) : 0;
    // The ARD and the IRD both have an arrayStatusPtr. The ARD's is the application's operation
    // array, the IRD's receives the row statuses, and the APD and IPD divide the parameter side in
    // the same way.
    case SQL_ATTR_ROW_OPERATION_PTR:
        return ard ? p(ard->arrayStatusPtr) : 0;
    case SQL_ATTR_ROW_ARRAY_SIZE:
        return ard ? ard->arraySize : 0;
    case SQL_ATTR_ROW_STATUS_PTR:
        return ird ? p(ird->arrayStatusPtr) : 0;
    case SQL_ATTR_ROWS_FETCHED_PTR:
        return ird ? p(ird->rowsProcessedPtr) : 0;
    case SQL_ATTR_PARAM_BIND_TYPE:
        return apd ? apd->bindType : 0;
    case SQL_ATTR_PARAM_BIND_OFFSET_PTR:
        return apd ? p(apd->bindOffsetPtr) : 0;
    case SQL_ATTR_PARAM_OPERATION_PTR:
        return apd ? p(apd->arrayStatusPtr) : 0;
    case SQL_ATTR_PARAMSET_SIZE:
        return apd ? apd->arraySize : 0;
    case SQL_ATTR_PARAM_STATUS_PTR:
        return ipd ? p(ipd->arrayStatusPtr) : 0;
    case SQL_ATTR_PARAMS_PROCESSED_PTR:
        return ipd ? p(ipd->rowsProcessedPtr) : 0;
    // The descriptor in use, which is the user's own while one is installed and the implicit one
    // otherwise.
    case SQL_ATTR_APP_ROW_DESC:
        return p(ard);
    case SQL_ATTR_APP_PARAM_DESC:
        return p(apd);
    case SQL_ATTR_IMP_ROW_DESC:
        return p(ird);
    case SQL_ATTR_IMP_PARAM_DESC:
        return p(ipd);
    default:
        return 0;
    }
}

// The counterpart of getHeaderOption. The statement's descriptors must exist, so initDescriptors
// comes first. If a user descriptor is installed the value is written into it, and every other
// statement using that descriptor sees the change.
void BaseStatement::setHeaderOption(SQLINTEGER attribute, SQLULEN value) {
    // Three readings of the same value; each case uses the one that fits its field.
    auto* statuses = reinterpret_cast<SQLUSMALLINT*>(value);
    auto* offset = reinterpret_cast<SQLLEN*>(value);
    auto* processed = reinterpret_cast<SQLULEN*>(value);
    switch (attribute) {
    case SQL_ATTR_ROW_BIND_TYPE:
        ard->bindType = value;
        break;
    case SQL_ATTR_ROW_BIND_OFFSET_PTR:
        ard->bindOffsetPtr = offset;
        break;
    case SQL_ATTR_ROW_OPERATION_PTR:
        ard->arrayStatusPtr = statuses;
        break;
    case SQL_ATTR_ROW_ARRAY_SIZE:
        ard->arraySize = value;
        break;
    case SQL_ATTR_ROW_STATUS_PTR:
        ird->arrayStatusPtr = statuses;
        break;
    case SQL_ATTR_ROWS_FETCHED_PTR:
        ird->rowsProcessedPtr = processed;
        break;
    case SQL_ATTR_PARAM_BIND_TYPE:
        apd->bindType = value;
        break;
    case SQL_ATTR_PARAM_BIND_OFFSET_PTR:
        apd->bindOffsetPtr = offset;
        break;
    case SQL_ATTR_PARAM_OPERATION_PTR:
        apd->arrayStatusPtr = statuses;
        break;
    case SQL_ATTR_PARAMSET_SIZE:
        apd->arraySize = value;
        break;
    case SQL_ATTR_PARAM_STATUS_PTR:
        ipd->arrayStatusPtr = statuses;
        break;
    case SQL_ATTR_PARAMS_PROCESSED_PTR:
        ipd->rowsProcessedPtr = processed;
        break;
    // The four descriptor handles end here and are ignored. Installing one needs the checks of
    // setAppRowDesc and setAppParamDesc.
    default:
        break;
    }
}

// An attribute the connection does not support fails with HYC00 and leaves *value untouched. The
// ceiling matters only when setting.
NxStatus BaseStatement::getStmtOption(SQLINTEGER attribute, SQLULEN* value) {
    SQLULEN ceiling = 0;
    if (!connection->getStmtCanDo(attribute, &ceiling)) {
        addOdbcError(kNotImplemented);
        return NX_ERROR;
    }
    *value = options.getOption(this, attribute);
    return NX_OK;
}

// The order is: supported at all, valid value, ceiling, what the driver can honour, store.
// Validity comes first among the value checks so that a meaningless value is an error and is not
// quietly changed into something else.
NxStatus BaseStatement::setStmtOption(SQLINTEGER attribute, SQLULEN value, SQLINTEGER stringLength) {
    SQLULEN ceiling = 0;
    if (!connection->getStmtCanDo(attribute, &ceiling)) {
        addOdbcError(kNotImplemented);
        return NX_ERROR;
    }
    switch (attribute) {
    case SQL_ATTR_ROW_ARRAY_SIZE:
    case SQL_ATTR_PARAMSET_SIZE:
    case SQL_ROWSET_SIZE:
        // Arrays are sized from these.
        if (value == 0) {
            addOdbcError(kInvalidAttributeValue);
            return NX_ERROR;
        }
        break;
    case SQL_ATTR_CURSOR_TYPE:
        // SQL_CURSOR_FORWARD_ONLY is 0, so unlike the sizes above a zero is a valid value here.
        if (!isCursorType(value)) {
            addOdbcError(kInvalidAttributeValue);
            return NX_ERROR;
        }
        break;
    case SQL_ATTR_CONCURRENCY:
        if (!isConcurrency(value)) {
            addOdbcError(kInvalidAttributeValue);
            return NX_ERROR;
        }
        break;
    default:
        break;
    }
    // A ceiling of 0 means no limit. With a ceiling of 100, a value of 500 is stored as 100 and
    // the warning is posted.
    if (ceiling && value > ceiling) {
        optionChanged();
        value = ceiling;
    }
    switch (attribute) {
    case SQL_ATTR_CURSOR_TYPE: {
        uint32_t offered = 0;
        // If the driver's offer cannot be read the call fails and the old cursor type stays.
        if (infoNumber(SQL_SCROLL_OPTIONS, &offered) != NX_OK)
            return NX_ERROR;
        bool staticToKeyset = connection->connectionFlags & BaseConnection::STATIC_TO_KEYSET;
        SQLULEN given = value;
        value = downgradeCursorType(value, offered, staticToKeyset);
        // Compared with the value after the ceiling, so the warning here reports only a change
        // made by the downgrade.
        if (value != given)
            optionChanged();
        break;
    }
    case SQL_ATTR_CONCURRENCY: {
        uint32_t offered = 0;
        if (infoNumber(SQL_SCROLL_CONCURRENCY, &offered) != NX_OK)
            return NX_ERROR;
        SQLULEN given = value;
        value = downgradeConcurrency(value, offered);
        if (value != given)
            optionChanged();
        break;
    }
    case SQL_ATTR_USE_BOOKMARKS:
        // A value beyond the known range is ignored: the warning is posted and the present setting
        // stays.
        if (value > SQL_UB_VARIABLE) {
            optionChanged();
            return NX_OK;
        }
        // Judged by the cursor type set at this moment, so an application has to choose its cursor
        // type before it asks for bookmarks. Without native or emulated support they are switched
        // off with the warning.
        if (value && !(connection->cursorCapabilityWord(options.cursorType) & (NativeBookmarks | EmulatedBookmarks))) {
            optionChanged();
            value = SQL_UB_OFF;
        }
        break;
    case SQL_ATTR_KEYSET_SIZE:
    case SQL_ATTR_SIMULATE_CURSOR:
        // These two are never stored. A nonzero value gets the warning, zero is accepted in
        // silence.
        if (value)
            optionChanged();
        return NX_OK;
    case SQL_ATTR_APP_ROW_DESC:
    case SQL_ATTR_APP_PARAM_DESC: {
        // Null is allowed and puts the statement's implicit descriptor back.
        auto* d = reinterpret_cast<BaseDescriptor*>(value);
        // Only an application descriptor may be installed; a statement's
        // implementation descriptors are refused as automatic ones.
        if (d && !d->isApplication()) {
            addOdbcError(d->isAutomatic() ? kAutomaticDescriptor : kInvalidAttributeValue);
            return NX_ERROR;
        }
        auto* a = static_cast<BaseAXD*>(d);
        // The install methods check further, for instance that the descriptor belongs to the same
        // connection. A descriptor is not kept in `options`, hence the return without reaching the
        // store below.
        return attribute == SQL_ATTR_APP_ROW_DESC ? setAppRowDesc(a) : setAppParamDesc(a);
    }
    case SQL_ATTR_IMP_ROW_DESC:
    case SQL_ATTR_IMP_PARAM_DESC:
        return NX_OK;
    default:
        break;
    }
    options.setOption(attribute, value, stringLength, this);
    return NX_OK;
}

// Unlike setStmtOption this does not look for the nearest value: what the driver does not offer is
// refused with HYC00. All checks come before the first assignment, so a refused call changes
// nothing.
NxStatus BaseStatement::setScrollOptions(SQLUSMALLINT concurrency, SQLLEN keyset, SQLUSMALLINT rowsetSize) {
    uint32_t scrollConcurrency = 0, scrollOptions = 0;
    if (infoNumber(SQL_SCROLL_CONCURRENCY, &scrollConcurrency) != NX_OK ||
        infoNumber(SQL_SCROLL_OPTIONS, &scrollOptions) != NX_OK)
        return NX_ERROR;
    // Turns the single concurrency value into its bit in the driver's mask. An unknown value
    // becomes 0 and is refused together with those not offered.
    uint32_t needed = concurrency == SQL_CONCUR_READ_ONLY ? SQL_SCCO_READ_ONLY
                      : concurrency == SQL_CONCUR_LOCK    ? SQL_SCCO_LOCK
                      : concurrency == SQL_CONCUR_ROWVER  ? SQL_SCCO_OPT_ROWVER
                      : concurrency == SQL_CONCUR_VALUES  ? SQL_SCCO_OPT_VALUES
                                                          : 0;
    if (!needed || !(scrollConcurrency & needed)) {
        addOdbcError(kNotImplemented);
        return NX_ERROR;
    }
    SQLULEN cursorType;
    SQLULEN keysetSize = 0;
    uint32_t option;
    // `keyset` is either one of the SQL_SCROLL constants or a number of rows, which the default
    // case handles.
    switch (keyset) {
    case SQL_SCROLL_FORWARD_ONLY:
        cursorType = SQL_CURSOR_FORWARD_ONLY;
        option = SQL_SO_FORWARD_ONLY;
        break;
    case SQL_SCROLL_KEYSET_DRIVEN:
        cursorType = SQL_CURSOR_KEYSET_DRIVEN;
        option = SQL_SO_KEYSET_DRIVEN;
        break;
    case SQL_SCROLL_DYNAMIC:
        cursorType = SQL_CURSOR_DYNAMIC;
        option = SQL_SO_DYNAMIC;
        break;
    case SQL_SCROLL_STATIC:
        cursorType = SQL_CURSOR_STATIC;
        option = SQL_SO_STATIC;
        break;
    default:
        cursorType = SQL_CURSOR_KEYSET_DRIVEN;
        keysetSize = static_cast<SQLULEN>(keyset);
        // A keyset of 50 rows makes a keyset-driven cursor with keysetSize 50 and needs mixed
        // cursors. The value 1 and unknown negative ones give no option bit and are refused below.
        option = keyset >= 2 ? SQL_SO_MIXED : 0;
        break;
    }
    if (!option || !(scrollOptions & option)) {
        addOdbcError(kNotImplemented);
        return NX_ERROR;
    }
    options.concurrency = concurrency;
    options.cursorType = cursorType;
    options.keysetSize = keysetSize;
    options.rowsetSize = rowsetSize;
    // SQL_ATTR_ROW_ARRAY_SIZE is read from the ARD, so the rowset size is stored there as well as
    // in the options.
    if (ard)
        ard->arraySize = rowsetSize;
    return NX_OK;
}

// ---- ODBC functions ----

SQLRETURN BaseStatement::SQLGetStmtAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER, SQLINTEGER*) {
    // The result is written as a whole SQLULEN whatever the attribute, so the caller's variable
    // must be that wide. The two length arguments are not used.
    return runCall(SQL_API_SQLGETSTMTATTR, [&]() -> SQLRETURN {
        if (!value) {
            addOdbcError(SQLSTATE_HY009);
            return SQL_ERROR;
        }
        auto* out = static_cast<SQLULEN*>(value);
        // These two ask about the current row and need an open cursor standing on one. All other
        // attributes go straight to getStmtOption.
        if (attribute == SQL_GET_BOOKMARK || attribute == SQL_ROW_NUMBER) {
            // Positions 0 and -1 both mean that the cursor is on no row.
            if (state != StateCursorOpen || position == 0 || position == -1) {
                addOdbcError(SQLSTATE_24000);
                return SQL_ERROR;
            }
            // The status is consulted only where the IRD holds one for this row. A deleted,
            // missing or failed row has no number or bookmark to give.
            if (ird && rowInRowset < ird->rowStatusCount) {
                SQLUSMALLINT status = ird->rowStatus[rowInRowset];
                if (status == SQL_ROW_DELETED || status == SQL_ROW_NOROW || status == SQL_ROW_ERROR) {
                    addOdbcError(99);
                    return SQL_ERROR;
                }
            }
            // `position` is the number of the rowset's first row and rowInRowset counts from 0, so
            // position 21 and index 3 give row 24.
            auto current = static_cast<SQLULEN>(position + rowInRowset);
            if (attribute == SQL_ROW_NUMBER) {
                *out = current;
                return SQL_SUCCESS;
            }
            if (options.useBookmarks == SQL_UB_OFF) {
                addOdbcError(68);
                return SQL_ERROR;
            }
            // An emulated bookmark is simply the row number. Otherwise control leaves the block
            // and getStmtOption supplies the bookmark.
            if (connection->cursorCapabilityWord(options.cursorType) & EmulatedBookmarks) {
                *out = current;
                return SQL_SUCCESS;
            }
        }
        SQLULEN v = 0;
        // Read into a local first, so the caller's variable is written only on success.
        if (getStmtOption(attribute, &v) != NX_OK)
            return SQL_ERROR;
        *out = v;
        return SQL_SUCCESS;
    });
}

SQLRETURN BaseStatement::SQLSetStmtAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength) {
    return runCall(SQL_API_SQLSETSTMTATTR, [&]() -> SQLRETURN {
        // The one attribute for which a set call returns something: `value` is the address the
        // count is written to, so null is refused. It is answered before setStmtOption, which
        // would take the address for a number.
        if (attribute == kRowCountQuery) {
            if (!value) {
                addOdbcError(SQLSTATE_HY009);
                return SQL_ERROR;
            }
            SQLULEN rows = 0;
            if (getCachedNumRows(&rows) != NX_OK)
                return SQL_ERROR;
            // The query's answer is a 32-bit count.
            *static_cast<SQLUINTEGER*>(value) = rows > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<SQLUINTEGER>(rows);
            return SQL_SUCCESS;
        }
        // For the other attributes the pointer argument is the value itself, carried as an
        // integer; only some of them, such as the descriptors and status arrays, read it as an
        // address again.
        return setStmtOption(attribute, reinterpret_cast<SQLULEN>(value), stringLength) == NX_OK ? SQL_SUCCESS
                                                                                                 : SQL_ERROR;
    });
}

SQLRETURN BaseStatement::SQLSetScrollOptions(SQLUSMALLINT concurrency, SQLLEN keyset, SQLUSMALLINT rowsetSize) {
    return runCall(SQL_API_SQLSETSCROLLOPTIONS, [&]() -> SQLRETURN {
        return setScrollOptions(concurrency, keyset, rowsetSize) == NX_OK ? SQL_SUCCESS : SQL_ERROR;
    });
}
