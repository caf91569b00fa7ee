// The shared steps of the wide entry points (driver/odbcwide.h).
#include "driver/odbcwide.h"

#include <cstring>
#include <mutex>

#include "framework/baseconnection.h"
#include "framework/basedescriptor.h"
#include "framework/baseenv.h"
#include "framework/basestatement.h"
#include "framework/basewidetext.h"

namespace odbcwide {

namespace {

// An environment's diagnostics are the driver's own ASCII texts; any byte
// of iso_1 has a UTF-16 form.
NxWideText& environmentText() {
    static NxWideText text;
    static std::once_flag once;
    // The character set is put in place exactly once, before the first caller gets the converter
    // back, even when several threads arrive together.
    std::call_once(once, [] { text.setCharacterSet("iso_1", 5); });
    return text;
}

} // namespace

WideHandle WideHandle::connection(SQLHDBC handle) {
    WideHandle h;
    h.connection_ = static_cast<BaseConnection*>(handle);
    // The address is taken only from a real connection; for a null handle `list_` stays null,
    // which `addTruncation` tests for.
    h.list_ = h.connection_ ? &h.connection_->errorList : nullptr;
    return h;
}

// Text is converted by the connection's converter, while diagnostics go to the statement's own
// list.
WideHandle WideHandle::statement(SQLHSTMT handle) {
    WideHandle h;
    h.statement_ = static_cast<BaseStatement*>(handle);
    if (h.statement_) {
        h.connection_ = h.statement_->connection;
        h.list_ = &h.statement_->errorList;
    }
    return h;
}

WideHandle WideHandle::descriptor(SQLHDESC handle) {
    WideHandle h;
    h.descriptor_ = static_cast<BaseDescriptor*>(handle);
    if (h.descriptor_) {
        h.connection_ = h.descriptor_->connection;
        h.list_ = &h.descriptor_->errorList;
    }
    return h;
}

// Other handle types, the environment's among them, give an empty handle: `text()` then falls back
// to the environment's converter and `inCall` answers SQL_INVALID_HANDLE.
WideHandle WideHandle::of(SQLSMALLINT handleType, SQLHANDLE handle) {
    switch (handleType) {
    case SQL_HANDLE_DBC:
        return connection(handle);
    case SQL_HANDLE_STMT:
        return statement(handle);
    case SQL_HANDLE_DESC:
        return descriptor(handle);
    default:
        return WideHandle{};
    }
}

NxWideText& WideHandle::text() const {
    return connection_ ? connection_->wideText : environmentText();
}

// Runs `work` between the entrance and exit of the object the handle stands for. The statement and
// descriptor are tested before the connection because their handles carry `connection_` too; the
// other order would enter the call on the connection instead. A refused entrance skips `work` but
// still goes through the exit.
template <typename Work> SQLRETURN WideHandle::inCall(uint16_t functionId, Work&& work) const {
    BaseCall call;
    if (statement_) {
        if (statement_->standardEntrance(call, functionId) != NX_OK)
            return statement_->standardExit(call, SQL_ERROR);
        work();
        return statement_->standardExit(call, SQL_ERROR);
    }
    if (descriptor_) {
        if (descriptor_->standardEntrance(call, functionId) != NX_OK)
            return descriptor_->standardExit(call, SQL_ERROR);
        work();
        return descriptor_->standardExit(call, SQL_ERROR);
    }
    if (connection_) {
        if (connection_->standardEntrance(call, functionId) != NX_OK)
            return connection_->standardExit(call, SQL_ERROR);
        work();
        return connection_->standardExit(call, SQL_ERROR);
    }
    return SQL_INVALID_HANDLE;
}

SQLRETURN WideHandle::failArgument(uint16_t functionId, const NarrowArg& arg) const {
    return inCall(functionId, [&] { baseAddWideError(arg.result(), arg.setName()); });
}

SQLRETURN WideHandle::failOddLength(uint16_t functionId) const {
    return inCall(functionId, [] { addOdbcError(SQLSTATE_HY090); });
}

// With no list, `addTruncation` still turns SQL_SUCCESS into SQL_SUCCESS_WITH_INFO but records no
// warning.
WideHandle WideHandle::postingNothing() const {
    WideHandle h = *this;
    h.list_ = nullptr;
    return h;
}

SQLRETURN WideHandle::addTruncation(SQLRETURN rc) const {
    if (!list_ || !connection_)
        return rc == SQL_SUCCESS ? SQL_SUCCESS_WITH_INFO : rc;
    // The narrow call is over: its records stay, and the warning joins
    // them under the same locks a call takes.
    BaseCall call;
    // The mode locks come before the statement lock and are released after it. The list is
    // installed only once the locks are held, and diagnostics end before they are let go.
    connection_->takeModeLocks(call);
    if (statement_)
        call.takeStatementLock(&statement_->statementLock);
    call.installList(list_);
    addOdbcWarning(SQLSTATE_01004);
    call.endDiagnostics();
    call.releaseStatementLock();
    call.releaseModeLock();
    return rc == SQL_SUCCESS ? SQL_SUCCESS_WITH_INFO : rc;
}

// Returns false when the text can't be converted, with the reason in `result_`. The set's name is
// stored first so that `failArgument` can report it after any failure.
bool NarrowArg::take(const WideHandle& handle, const SQLWCHAR* units, int64_t length, WideUnits unitKind) {
    setName_ = handle.text().characterSet();
    text_.clear();
    result_ = NxWideResult::OK;
    null_ = units == nullptr;
    // For a refused length `text_` stays empty but `data()` is not null; only a null `units` makes
    // it so.
    if (!units || (length < 0 && length != SQL_NTS)) {
        // The narrow method decides what a null text or a refused length
        // means, exactly as for its own callers.
        length_ = static_cast<SQLINTEGER>(length < INT32_MIN ? INT32_MIN : length);
        return true;
    }
    int64_t count;
    if (length == SQL_NTS) {
        count = static_cast<int64_t>(nxWideLength(reinterpret_cast<const NxWideChar*>(units)));
    } else if (unitKind == WideUnits::BYTES) {
        // A UTF-16 unit takes two bytes, so 6 bytes are 3 units and 7 are refused.
        if (length % 2) {
            result_ = NxWideResult::INVALID_WIDE;
            return false;
        }
        count = length / 2;
    } else {
        count = length;
    }
    result_ = handle.text().fromWide(reinterpret_cast<const NxWideChar*>(units), static_cast<size_t>(count), &text_);
    if (result_ != NxWideResult::OK)
        return false;
    // The limit is on the converted bytes, since `length_` is an SQLINTEGER.
    if (text_.size() > INT32_MAX) {
        result_ = NxWideResult::NOT_IN_SET;
        return false;
    }
    length_ = static_cast<SQLINTEGER>(text_.size());
    return true;
}

SQLCHAR* NarrowArg::data() {
    if (null_)
        return nullptr;
    return reinterpret_cast<SQLCHAR*>(text_.data());
}

// Clamps instead of wrapping: 40000 becomes 32767, where a plain cast would turn it negative.
SQLSMALLINT NarrowArg::shortLength() const {
    if (length_ > 32767)
        return 32767;
    return static_cast<SQLSMALLINT>(length_ < -32768 ? -32768 : length_);
}

SQLSMALLINT WideAnswer::shortCapacity() const {
    return static_cast<SQLSMALLINT>(text.size() > 32767 ? 32767 : text.size());
}

// A narrow answer needs one byte beyond its length for the terminator. With a 10-byte buffer,
// length 9 fits; length 10 enlarges it to 11 and returns true. The buffer is then all zeros, so
// the narrow call must run again to fill it.
bool WideAnswer::needsMore() {
    if (narrowLength < 0 || static_cast<size_t>(narrowLength) < text.size())
        return false;
    text.assign(static_cast<size_t>(narrowLength) + 1, '\0');
    return true;
}

void WideAnswer::deliver(NxWideText& converter, void* out, int64_t bufferLength, WideUnits units, int64_t* full) {
    // The reported length can exceed what the buffer holds, so it is cut to the bytes present; a
    // negative one counts as empty.
    size_t length = narrowLength < 0 ? 0 : static_cast<size_t>(narrowLength);
    if (length > text.size())
        length = text.size();
    NxWideString wide;
    // If conversion fails, each byte becomes one unit of the same value. The unsigned cast keeps
    // 0xE9 as 0x00E9 instead of sign-extending it.
    if (converter.toWide(text.data(), length, &wide) != NxWideResult::OK) {
        wide.clear();
        for (size_t i = 0; i < length; ++i)
            wide.push_back(static_cast<unsigned char>(text[i]));
    }
    // The full length, without terminator, is set before `out` is tested, so a caller passing no
    // buffer still learns it: 5 units give 5, or 10 in bytes.
    size_t unitSize = sizeof(NxWideChar);
    *full = static_cast<int64_t>(units == WideUnits::BYTES ? wide.size() * unitSize : wide.size());
    if (!out)
        return;
    // An odd byte count rounds down: 7 bytes hold 3 units, two of text and the terminator.
    int64_t roomUnits = units == WideUnits::BYTES ? bufferLength / 2 : bufferLength;
    // Without room for even the terminator nothing is written, and the answer counts as truncated
    // even when the text is empty.
    if (roomUnits <= 0) {
        truncated = true;
        return;
    }
    size_t fit = nxWideFit(wide.data(), wide.size(), static_cast<size_t>(roomUnits - 1));
    auto* target = static_cast<char*>(out);
    std::memcpy(target, wide.data(), fit * unitSize);
    const NxWideChar nul = 0;
    std::memcpy(target + fit * unitSize, &nul, unitSize);
    truncated = fit < wide.size();
}

// A null target is skipped, and a larger value is reported as 32767.
void writeLength(SQLSMALLINT* to, int64_t value) {
    if (to)
        *to = static_cast<SQLSMALLINT>(value > 32767 ? 32767 : value);
}

void writeLength(SQLINTEGER* to, int64_t value) {
    if (to)
        *to = static_cast<SQLINTEGER>(value > INT32_MAX ? INT32_MAX : value);
}

bool isStringField(SQLSMALLINT field) {
    switch (field) {
    case SQL_DESC_BASE_COLUMN_NAME:
    case SQL_DESC_BASE_TABLE_NAME:
    case SQL_DESC_CATALOG_NAME:
    case SQL_DESC_LABEL:
    case SQL_DESC_LITERAL_PREFIX:
    case SQL_DESC_LITERAL_SUFFIX:
    case SQL_DESC_LOCAL_TYPE_NAME:
    case SQL_DESC_NAME:
    case SQL_DESC_SCHEMA_NAME:
    case SQL_DESC_TABLE_NAME:
    case SQL_DESC_TYPE_NAME:
    // Its number differs from SQL_DESC_NAME's (1 against 1011), so it needs its own label.
    case SQL_COLUMN_NAME: // the ODBC 2 name of a column attribute
        return true;
    default:
        return false;
    }
}

} // namespace odbcwide
