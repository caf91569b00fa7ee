// The six ODBC descriptor functions: argument and kind checks, the IRD
// preamble (the statement must be prepared; its result is described first),
// setting fields with their couplings, and copying.
#include <cstring>

#include "framework/baseconnection.h"
#include "framework/basedescriptor.h"
#include "framework/basedescstates.h"
#include "framework/basefieldanswer.h"
#include "framework/basestatement.h"
#include "framework/basewidetext.h"

namespace {

// The public functions share one frame: standardEntrance, a body run inside baseProtected, and
// standardExit on every path. Reading functions, and copying for its source, first let irdPreamble
// describe the result; then checkRecord validates the number before a record is touched. The
// helpers post a diagnostic and return NX_ERROR, which the bodies turn into SQL_ERROR. Setting a
// type or an interval code re-derives the other, and changes that affect bindings end in
// recordsChanged().
NxStatus post(uint16_t state) {
    addOdbcError(state);
    return NX_ERROR;
}
// The counterpart of post for the function bodies, which return an SQLRETURN.
SQLRETURN failWith(uint16_t state) {
    addOdbcError(state);
    return SQL_ERROR;
}

// An IRD answers only for a prepared or executed statement, and only after
// its result is described. *pending: the describe runs asynchronously.
NxStatus irdPreamble(const BaseDescriptor* d, bool* pending) {
    *pending = false;
    // Other kinds pass without a statement being looked at.
    if (!d->isIRD())
        return NX_OK;
    BaseStatement* s = static_cast<const BaseIXD*>(d)->statement;
    // State 0 is refused before any describe is tried.
    if (s->state == 0)
        return post(DESC_HY007);
    // Callers test the returned status first and *pending second, answering SQL_STILL_EXECUTING
    // when it is set; going on would read columns that are not described yet.
    return s->ensureDescribed(nullptr, pending);
}

// The records an application may address: on the IRD the visible columns.
uint32_t addressableCount(const BaseDescriptor* d) {
    if (d->isIRD()) {
        const BaseStatement* s = static_cast<const BaseIXD*>(d)->statement;
        // With 5 result columns of which 2 are hidden, 3 is the highest number accepted, and 4
        // draws 07009.
        return static_cast<uint32_t>(s->resultColumns - s->hiddenColumns);
    }
    return d->count();
}

NxStatus checkRecord(const BaseDescriptor* d, SQLSMALLINT recNumber, SQLSMALLINT field) {
    if (baseIsHeaderField(field))
        return recNumber == 0 ? NX_OK : post(DESC_07009);
    // Record 0 passes the range test, so record() decides about it. The null test is what lets
    // callers use record(recNumber) afterwards without checking it again.
    if (recNumber < 0 || static_cast<uint32_t>(recNumber) > addressableCount(d) ||
        !d->record(static_cast<uint32_t>(recNumber)))
        return post(DESC_07009);
    return NX_OK;
}

// Type coupling after the type field was set (SQL_DESC_TYPE, SQLSetDescRec).
void coupleType(BaseRecord* r) {
    // Works on r->type and r->datetimeIntervalCode, so both must be stored before the call.
    // Character types lose their length and precision here, so a caller with values of its own
    // writes them afterwards.
    switch (r->type) {
    case SQL_CHAR:
    case SQL_VARCHAR:
        r->length = 1;
        r->precision = 0;
        break;
    case SQL_DATETIME:
        // The verbose type is replaced by a concise one chosen by the code; a code that is neither
        // date nor time gives a timestamp.
        r->type = r->datetimeIntervalCode == SQL_CODE_DATE   ? SQL_TYPE_DATE
                  : r->datetimeIntervalCode == SQL_CODE_TIME ? SQL_TYPE_TIME
                                                             : SQL_TYPE_TIMESTAMP;
        break;
    case SQL_INTERVAL:
        // Code 3 gives 103, SQL_INTERVAL_DAY. Code 1 takes the other branch but also ends at 101,
        // SQL_INTERVAL_YEAR, like any code out of range.
        r->type = static_cast<SQLSMALLINT>(r->datetimeIntervalCode >= 2 && r->datetimeIntervalCode <= 13
                                               ? 100 + r->datetimeIntervalCode
                                               : SQL_INTERVAL_YEAR);
        break;
    default:
        break;
    }
    // Writes the code back from the final type, so a corrected type and its code agree:
    // SQL_DATETIME with code 0 became timestamp, 93, and the code is now 3.
    if (r->type >= SQL_TYPE_DATE && r->type <= SQL_TYPE_TIMESTAMP)
        r->datetimeIntervalCode = static_cast<SQLSMALLINT>(r->type - 90);
    else if (r->type >= SQL_INTERVAL_YEAR && r->type <= SQL_INTERVAL_MINUTE_TO_SECOND)
        r->datetimeIntervalCode = static_cast<SQLSMALLINT>(r->type - 100);
}

// Interval-code coupling: a datetime or interval type follows its code.
void coupleCode(BaseRecord* r) {
    // A date, type 91, whose code is set to 2 becomes a time, 92. A type outside both ranges stays
    // as it is and only the code is kept.
    SQLSMALLINT code = r->datetimeIntervalCode;
    if (r->type >= SQL_TYPE_DATE && r->type <= SQL_TYPE_TIMESTAMP)
        r->type = code == SQL_CODE_DATE ? SQL_TYPE_DATE : code == SQL_CODE_TIME ? SQL_TYPE_TIME : SQL_TYPE_TIMESTAMP;
    else if (r->type >= SQL_INTERVAL_YEAR && r->type <= SQL_INTERVAL_MINUTE_TO_SECOND)
        r->type = static_cast<SQLSMALLINT>(code >= 2 && code <= 13 ? 100 + code : SQL_INTERVAL_YEAR);
}

// The concise type set directly: the verbose type and the code follow it.
void setConcise(BaseRecord* r, SQLSMALLINT concise) {
    // Stored first because coupleType reads it. A concise 93 gives code 3 and 110 gives 10; the
    // two verbose types are resolved with the code already in the record, and any other type
    // clears the code.
    r->type = concise;
    if (concise >= SQL_TYPE_DATE && concise <= SQL_TYPE_TIMESTAMP)
        r->datetimeIntervalCode = static_cast<SQLSMALLINT>(concise - 90);
    else if (concise >= SQL_INTERVAL_YEAR && concise <= SQL_INTERVAL_MINUTE_TO_SECOND)
        r->datetimeIntervalCode = static_cast<SQLSMALLINT>(concise - 100);
    else if (concise == SQL_DATETIME || concise == SQL_INTERVAL)
        coupleType(r);
    else
        r->datetimeIntervalCode = 0;
}

// After the type of an application record changed, the bound C type follows.
void typeChanged(BaseDescriptor* d, BaseRecord* r) {
    // Reading the type of an application record goes through boundCType, so without this step a
    // get after a set would still answer the old type. Other records must not be cast this way.
    if (d->isApplication())
        static_cast<BaseAXDRecord*>(r)->boundCType = r->type;
}

// ODBC passes integer attributes in the pointer argument itself, so it is converted and never
// dereferenced; intptr_t keeps the sign.
SQLLEN asNumber(SQLPOINTER value) {
    return static_cast<SQLLEN>(reinterpret_cast<intptr_t>(value));
}

// Sets a header field.
NxStatus setHeader(BaseDescriptor* d, SQLSMALLINT field, SQLPOINTER value, bool* recordsChanged) {
    switch (field) {
    case SQL_DESC_ALLOC_TYPE:
        return post(DESC_HY091);
    case SQL_DESC_COUNT: {
        SQLLEN n = asNumber(value);
        // 32767 is the largest record number an SQLSMALLINT can carry, and the range also keeps
        // the cast to uint16_t exact.
        if (n < 0 || n > 32767)
            return post(DESC_HY024);
        *recordsChanged = true;
        // The flag is raised before this call, so the caller announces the change even when
        // setCount fails.
        return d->setCount(static_cast<uint16_t>(n));
    }
    case SQL_DESC_ARRAY_STATUS_PTR:
        d->arrayStatusPtr = static_cast<SQLUSMALLINT*>(value);
        return NX_OK;
    case SQL_DESC_ROWS_PROCESSED_PTR:
        // The test must come before the cast: application descriptors have no rowsProcessedPtr.
        if (!d->isImplementation())
            return post(DESC_HY091);
        static_cast<BaseIXD*>(d)->rowsProcessedPtr = static_cast<SQLULEN*>(value);
        return NX_OK;
    default:
        break;
    }
    if (!d->isApplication())
        return post(DESC_HY091);
    auto* axd = static_cast<BaseAXD*>(d);
    switch (field) {
    case SQL_DESC_ARRAY_SIZE:
        axd->arraySize = static_cast<SQLULEN>(asNumber(value));
        return NX_OK;
    case SQL_DESC_BIND_OFFSET_PTR:
        axd->bindOffsetPtr = static_cast<SQLLEN*>(value);
        return NX_OK;
    // Works as a default only because baseIsHeaderField lets nothing else in. A header field added
    // there without a case here would overwrite bindType on an application descriptor.
    default: // SQL_DESC_BIND_TYPE
        axd->bindType = static_cast<SQLULEN>(asNumber(value));
        return NX_OK;
    }
}

// Sets a record field of an application descriptor or the IPD.
NxStatus setRecordField(BaseDescriptor* d, BaseRecord* r, SQLSMALLINT field, SQLPOINTER value,
                               SQLINTEGER bufferLength) {
    bool app = d->isApplication(), ipd = d->isIPD();
    // Cut to 16 bits for the fields of that width; lengths and pointers take the full value below.
    auto small = static_cast<SQLSMALLINT>(asNumber(value));
    if (!app && !ipd)
        return post(DESC_HY091);
    // The wide character types of a parameter travel as the server's
    // character types in the connection's set, as SQLBindParameter has them.
    if (ipd && (field == SQL_DESC_CONCISE_TYPE || field == SQL_DESC_TYPE))
        small = baseNarrowSqlType(small);
    switch (field) {
    case SQL_DESC_CONCISE_TYPE:
        setConcise(r, small);
        typeChanged(d, r);
        return NX_OK;
    case SQL_DESC_TYPE:
        r->type = small;
        // The order in which type and code are set does not matter: with code 1 already stored,
        // SQL_DATETIME becomes a date here; set first with code 0, it becomes a timestamp, and
        // code 1 then turns that into a date.
        coupleType(r);
        typeChanged(d, r);
        return NX_OK;
    case SQL_DESC_DATETIME_INTERVAL_CODE:
        r->datetimeIntervalCode = small;
        coupleCode(r);
        typeChanged(d, r);
        return NX_OK;
    case SQL_DESC_DATETIME_INTERVAL_PRECISION:
        r->datetimeIntervalPrecision = static_cast<SQLINTEGER>(asNumber(value));
        return NX_OK;
    case SQL_DESC_LENGTH:
        r->length = asNumber(value);
        return NX_OK;
    case SQL_DESC_OCTET_LENGTH:
        r->octetLength = asNumber(value);
        return NX_OK;
    case SQL_DESC_INDICATOR_PTR:
        r->indicatorPtr = static_cast<SQLLEN*>(value);
        return NX_OK;
    case SQL_DESC_PRECISION:
        // An IPD record holds precision twice, and the get functions answer ipdPrecision, so both
        // are written; scale works the same way.
        r->precision = small;
        if (ipd)
            static_cast<BaseIPDRecord*>(r)->ipdPrecision = small;
        return NX_OK;
    case SQL_DESC_SCALE:
        r->scale = small;
        if (ipd)
            static_cast<BaseIPDRecord*>(r)->ipdScale = small;
        return NX_OK;
    case SQL_DESC_NULLABLE:
        r->nullable = small;
        return NX_OK;
    case SQL_DESC_DATA_PTR:
        if (app) {
            r->dataPtr = value;
            return NX_OK;
        }
        // The IPD's data pointer is a buffer of its own: only the check runs.
        return r->type ? NX_OK : post(DESC_HY021);
    case SQL_DESC_OCTET_LENGTH_PTR:
        if (!app)
            return post(DESC_HY091);
        r->octetLengthPtr = static_cast<SQLLEN*>(value);
        return NX_OK;
    default:
        break;
    }
    // The remaining fields can be set only on parameters, and the cast below depends on it.
    if (!ipd)
        return post(DESC_HY091);
    auto* p = static_cast<BaseIPDRecord*>(r);
    switch (field) {
    case SQL_DESC_NAME: {
        if (bufferLength < 0 && bufferLength != SQL_NTS)
            return post(DESC_HY090);
        const char* name = static_cast<const char*>(value);
        // A null name has length 0, whatever the buffer length. Only SQL_NTS needs a terminator;
        // otherwise the given length counts.
        size_t length = !name ? 0 : bufferLength == SQL_NTS ? std::strlen(name) : static_cast<size_t>(bufferLength);
        return r->setName(name, length);
    }
    case SQL_DESC_UNNAMED:
        // Any value other than SQL_NAMED clears the bit.
        if (small == SQL_NAMED)
            r->attributeBits |= BaseRecord::ATTR_NAMED;
        else
            r->attributeBits &= ~BaseRecord::ATTR_NAMED;
        return NX_OK;
    case SQL_DESC_PARAMETER_TYPE:
        // Both members change together, so an earlier type in effect does not outlive the new
        // setting.
        p->parameterType = p->paramTypeInEffect = small;
        return NX_OK;
    default:
        return post(DESC_HY091);
    }
}

} // namespace

SQLRETURN BaseDescriptor::SQLGetDescField(SQLSMALLINT recNumber, SQLSMALLINT field, SQLPOINTER value,
                                          SQLINTEGER bufferLength, SQLINTEGER* stringLength) {
    BaseCall call;
    if (standardEntrance(call, SQL_API_SQLGETDESCFIELD) != NX_OK)
        return standardExit(call, SQL_ERROR);
    SQLRETURN rc = baseProtected([&]() -> SQLRETURN {
        bool pending = false;
        // Describing comes before checkRecord, whose limit on an IRD is taken from the statement's
        // result columns.
        if (irdPreamble(this, &pending) != NX_OK)
            return SQL_ERROR;
        if (pending)
            return SQL_STILL_EXECUTING;
        if (checkRecord(this, recNumber, field) != NX_OK)
            return SQL_ERROR;
        // The output string and the numeric argument below share the application's buffer; the
        // answer's kind decides which of them is used.
        BaseOutString out(value, bufferLength, stringLength);
        BaseFieldAnswer answer;
        // A field only the driver knows is written by its hook, as a string
        // into `out` or as a number into the value.
        if (baseAnswerField(this, static_cast<uint16_t>(recNumber), field, &answer, &out,
                            static_cast<SQLLEN*>(value)) != NX_OK)
            return SQL_ERROR;
        // A missing text is no error: an unnamed column returns success with an empty string.
        if (answer.kind == BaseFieldAnswer::STRING)
            return out.setStrValue(reinterpret_cast<const unsigned char*>(answer.text ? answer.text : "")) == NX_OK
                       ? SQL_SUCCESS
                       : SQL_ERROR;
        // After DONE the hook's value is already in place, and writing again could only spoil it.
        if (answer.kind != BaseFieldAnswer::DONE)
            baseWriteNumber(answer, value);
        return SQL_SUCCESS;
    });
    return standardExit(call, rc);
}

SQLRETURN BaseDescriptor::SQLSetDescField(SQLSMALLINT recNumber, SQLSMALLINT field, SQLPOINTER value,
                                          SQLINTEGER bufferLength) {
    BaseCall call;
    if (standardEntrance(call, SQL_API_SQLSETDESCFIELD) != NX_OK)
        return standardExit(call, SQL_ERROR);
    SQLRETURN rc = baseProtected([&]() -> SQLRETURN {
        // Tested before the record number, so any other field on an IRD draws HY016 even when the
        // number is bad too.
        if (isIRD() && field != SQL_DESC_ARRAY_STATUS_PTR && field != SQL_DESC_ROWS_PROCESSED_PTR)
            return failWith(DESC_HY016);
        if (checkRecord(this, recNumber, field) != NX_OK)
            return SQL_ERROR;
        if (baseIsHeaderField(field)) {
            bool changed = false;
            NxStatus status = setHeader(this, field, value, &changed);
            // Only SQL_DESC_COUNT raises the flag, and the notice goes out before the status is
            // looked at.
            if (changed)
                recordsChanged();
            return status == NX_OK ? SQL_SUCCESS : SQL_ERROR;
        }
        BaseRecord* r = record(static_cast<uint32_t>(recNumber));
        if (setRecordField(this, r, field, value, bufferLength) != NX_OK)
            return SQL_ERROR;
        // Nullability does not affect a binding, so it alone leaves the record unmarked. A refused
        // value has already returned and marks nothing either.
        if (field != SQL_DESC_NULLABLE) {
            r->recordBits |= BaseRecord::BINDING_CHANGED;
            recordsChanged();
        }
        return SQL_SUCCESS;
    });
    return standardExit(call, rc);
}

SQLRETURN BaseDescriptor::SQLGetDescRec(SQLSMALLINT recNumber, SQLCHAR* name, SQLSMALLINT bufferLength,
                                        SQLSMALLINT* stringLength, SQLSMALLINT* type, SQLSMALLINT* subType,
                                        SQLLEN* length, SQLSMALLINT* precision, SQLSMALLINT* scale,
                                        SQLSMALLINT* nullable) {
    BaseCall call;
    if (standardEntrance(call, SQL_API_SQLGETDESCREC) != NX_OK)
        return standardExit(call, SQL_ERROR);
    SQLRETURN rc = baseProtected([&]() -> SQLRETURN {
        bool pending = false;
        if (irdPreamble(this, &pending) != NX_OK)
            return SQL_ERROR;
        if (pending)
            return SQL_STILL_EXECUTING;
        // The name field is passed so that the rule for record fields applies, not the one for
        // header fields.
        if (checkRecord(this, recNumber, SQL_DESC_NAME) != NX_OK)
            return SQL_ERROR;
        auto n = static_cast<uint16_t>(recNumber);
        const BaseRecord* r = record(n);
        BaseFieldAnswer answer;
        // Null for the last two arguments is enough, since a name is answered before the driver's
        // hook could use them.
        if (baseAnswerField(this, n, SQL_DESC_NAME, &answer, nullptr, nullptr) != NX_OK)
            return SQL_ERROR;
        BaseOutString out(name, bufferLength, stringLength);
        if (out.setStrValue(reinterpret_cast<const unsigned char*>(answer.text ? answer.text : "")) != NX_OK)
            return SQL_ERROR;
        // Chosen as in answerCommon, so this function and SQLGetDescField report the same type.
        // Each output pointer below may be null and is then skipped.
        SQLSMALLINT concise = isApplication() ? static_cast<const BaseAXDRecord*>(r)->boundCType : r->type;
        if (type)
            *type = BaseRecord::verboseType(concise);
        if (subType)
            *subType = r->datetimeIntervalCode;
        if (length)
            *length = BaseRecord::isCharOrBinaryType(r->type) ? r->length : 0;
        if (precision)
            *precision = isIPD() ? static_cast<const BaseIPDRecord*>(r)->ipdPrecision : r->precision;
        if (scale)
            *scale = isIPD() ? static_cast<const BaseIPDRecord*>(r)->ipdScale : r->scale;
        if (nullable)
            *nullable = r->nullable;
        return SQL_SUCCESS;
    });
    return standardExit(call, rc);
}

SQLRETURN BaseDescriptor::SQLSetDescRec(SQLSMALLINT recNumber, SQLSMALLINT type, SQLSMALLINT subType,
                                        SQLLEN length, SQLSMALLINT precision, SQLSMALLINT scale, SQLPOINTER data,
                                        SQLLEN* stringLength, SQLLEN* indicator) {
    BaseCall call;
    if (standardEntrance(call, SQL_API_SQLSETDESCREC) != NX_OK)
        return standardExit(call, SQL_ERROR);
    SQLRETURN rc = baseProtected([&]() -> SQLRETURN {
        if (isIRD())
            return failWith(DESC_HY016);
        if (!isApplication() && !isIPD())
            return failWith(DESC_HY091);
        if (checkRecord(this, recNumber, SQL_DESC_TYPE) != NX_OK)
            return SQL_ERROR;
        BaseRecord* r = record(static_cast<uint32_t>(recNumber));
        r->type = isIPD() ? baseNarrowSqlType(type) : type;
        r->datetimeIntervalCode = subType;
        // Has to run after type and code are stored and before the length and precision are: for
        // SQL_VARCHAR with length 20, a later call would reset the length to 1.
        coupleType(r);
        r->length = length;
        r->precision = precision;
        r->scale = scale;
        // An IPD record takes its second copy of precision and scale but not the data pointer; an
        // application record gets the bound C type and the data pointer instead.
        if (isIPD()) {
            static_cast<BaseIPDRecord*>(r)->ipdPrecision = precision;
            static_cast<BaseIPDRecord*>(r)->ipdScale = scale;
        } else {
            typeChanged(this, r);
            r->dataPtr = data;
        }
        r->octetLengthPtr = stringLength;
        r->indicatorPtr = indicator;
        r->recordBits |= BaseRecord::BINDING_CHANGED;
        recordsChanged();
        return SQL_SUCCESS;
    });
    return standardExit(call, rc);
}

SQLRETURN BaseDescriptor::SQLCopyDesc(BaseDescriptor* source) {
    BaseCall call;
    if (standardEntrance(call, SQL_API_SQLCOPYDESC) != NX_OK)
        return standardExit(call, SQL_ERROR);
    SQLRETURN rc = baseProtected([&]() -> SQLRETURN {
        // This descriptor is the target, and an IRD cannot be written.
        if (isIRD())
            return failWith(DESC_HY016);
        // Must come before irdPreamble, which dereferences the source.
        if (!source)
            return failWith(SQLSTATE_HY009);
        bool pending = false;
        if (irdPreamble(source, &pending) != NX_OK)
            return SQL_ERROR;
        if (pending)
            return SQL_STILL_EXECUTING;
        // Copying onto itself succeeds without work or a change notice, but only after the source
        // checks have passed.
        if (source == this)
            return SQL_SUCCESS;
        NxStatus status = copy(source);
        // Runs whatever copy returned, so a failed copy is announced as well.
        recordsChanged();
        return status == NX_OK ? SQL_SUCCESS : SQL_ERROR;
    });
    return standardExit(call, rc);
}

SQLRETURN BaseDescriptor::SQLFreeDesc() {
    BaseCall call;
    if (standardEntrance(call, SQL_API_SQLFREEHANDLE) != NX_OK)
        return standardExit(call, SQL_ERROR);
    // Refuses an automatically allocated descriptor. Success for any other only says that it may
    // go; nothing is released here.
    SQLRETURN rc = isAutomatic() ? failWith(DESC_HY017) : SQL_SUCCESS;
    return standardExit(call, rc);
}
