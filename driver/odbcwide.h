// What the wide (W) entry points share. Each W function converts its
// UTF-16 arguments into the connection's character set, calls the narrow
// method, and converts the narrow answer back into the application's
// buffer:
//
//     WideHandle h = WideHandle::statement(handle);
//     NarrowArg text;
//     if (!text.take(h, units, length, WideUnits::CHARACTERS))
//         return h.failArgument(SQL_API_SQLEXECDIRECT, text);
//     return stmt->SQLExecDirect(text.data(), text.length());
//
// Lengths follow ODBC: string arguments and answers of the functions that
// name characters count UTF-16 units; SQLGetInfoW, SQLColAttributeW, the
// attribute and field functions count bytes, and an odd byte length is
// HY090. A cut answer keeps whole characters (never half a surrogate
// pair), reports its full length and adds 01004 to the handle's
// diagnostics; the diagnostic functions only return SQL_SUCCESS_WITH_INFO.
#ifndef KES_DRIVER_ODBCWIDE_H
#define KES_DRIVER_ODBCWIDE_H

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <string>

#include "support/nxwidetext.h"

class BaseConnection;
class BaseDescriptor;
class BaseErrorList;
class BaseStatement;

namespace odbcwide {

enum class WideUnits : uint8_t { CHARACTERS, BYTES };

class NarrowArg;

// The handle a wide call reports on and the text converter it uses.
class WideHandle {
  public:
    static WideHandle connection(SQLHDBC handle);
    static WideHandle statement(SQLHSTMT handle);
    static WideHandle descriptor(SQLHDESC handle);
    // A handle of SQLGetDiagRecW's kinds; an environment has no
    // connection and converts as iso_1.
    static WideHandle of(SQLSMALLINT handleType, SQLHANDLE handle);

    NxWideText& text() const;
    // Runs the call protocol around one error: the argument could not be
    // converted (22018, or HY000 for a set iconv does not know), or a
    // byte length was odd (HY090).
    SQLRETURN failArgument(uint16_t functionId, const NarrowArg& arg) const;
    SQLRETURN failOddLength(uint16_t functionId) const;
    // After the narrow call: the answer was cut for the application's
    // buffer, so 01004 joins the handle's diagnostics; SQL_SUCCESS becomes
    // SQL_SUCCESS_WITH_INFO.
    SQLRETURN addTruncation(SQLRETURN rc) const;
    // The same handle for the diagnostic functions: a cut only changes
    // the return code.
    WideHandle postingNothing() const;

  private:
    BaseConnection* connection_ = nullptr;
    BaseStatement* statement_ = nullptr;
    BaseDescriptor* descriptor_ = nullptr;
    BaseErrorList* list_ = nullptr;
    template <typename Work> SQLRETURN inCall(uint16_t functionId, Work&& work) const;
};

// A wide input argument in the connection's set. A null pointer stays
// null and a length the narrow method will refuse (negative, not SQL_NTS)
// is passed on unchanged, so the narrow method reports it as it would.
class NarrowArg {
  public:
    // False when the text could not be converted; `result()` says why.
    bool take(const WideHandle& handle, const SQLWCHAR* units, int64_t length, WideUnits unitKind);
    SQLCHAR* data();
    // The narrow length for the narrow method: bytes, or the caller's
    // refused length, or SQL_NTS for a null pointer given SQL_NTS.
    SQLINTEGER length() const { return length_; }
    SQLSMALLINT shortLength() const;
    NxWideResult result() const { return result_; }
    const char* setName() const { return setName_; }
    bool isNull() const { return null_; }

  private:
    std::string text_;
    SQLINTEGER length_ = 0;
    bool null_ = true;
    NxWideResult result_ = NxWideResult::OK;
    const char* setName_ = "";
};

// A narrow answer on its way to a wide buffer.
struct WideAnswer {
    std::string text;         // the narrow method's buffer
    SQLINTEGER narrowLength = 0;
    bool truncated = false;   // set by deliver

    explicit WideAnswer(size_t capacity) : text(capacity, '\0') {}
    SQLCHAR* buffer() { return reinterpret_cast<SQLCHAR*>(text.data()); }
    SQLSMALLINT shortCapacity() const;
    SQLINTEGER capacity() const { return static_cast<SQLINTEGER>(text.size()); }
    // True when the narrow method answered more than the buffer held:
    // the buffer grows to the full answer and the call must run again.
    bool needsMore();

    // Converts the narrow answer (narrowLength bytes) into `out`, whose
    // room is bufferLength in `units`; *full receives the complete length
    // in the same units. The answer is already given, so it always
    // arrives: should iconv not know the set, its bytes are taken as
    // iso_1.
    void deliver(NxWideText& converter, void* out, int64_t bufferLength, WideUnits units, int64_t* full);
};



// Writes a full length through whichever pointer the call has.
void writeLength(SQLSMALLINT* to, int64_t value);
void writeLength(SQLINTEGER* to, int64_t value);

// Runs the narrow method, `call(buffer, &length)`, until its answer fits
// the answer's buffer; the functions that answer text change nothing, so
// they may run again. Returns the last call's code.
template <typename Length, typename Call> SQLRETURN readAnswer(WideAnswer& answer, Call&& call) {
    SQLRETURN rc;
    do {
        Length length = 0;
        rc = call(answer.buffer(), &length);
        answer.narrowLength = length;
    } while (SQL_SUCCEEDED(rc) && answer.needsMore());
    return rc;
}

// Delivers what a narrow call that returned `rc` answered into the
// application's buffer, writes its full length, and reports a cut.
template <typename Length>
SQLRETURN deliverAnswer(const WideHandle& handle, WideAnswer& answer, SQLRETURN rc, void* out,
                        int64_t bufferLength, WideUnits units, Length* lengthOut) {
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NEED_DATA)
        return rc;
    int64_t full = 0;
    answer.deliver(handle.text(), out, bufferLength, units, &full);
    writeLength(lengthOut, full);
    return answer.truncated ? handle.addTruncation(rc) : rc;
}

// The string-valued items of the descriptor fields and column attributes
// (SQL_DESC_NAME, SQL_DESC_LABEL, ... and their ODBC 2 column forms).
bool isStringField(SQLSMALLINT field);

} // namespace odbcwide

#endif
