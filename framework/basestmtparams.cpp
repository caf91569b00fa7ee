// Binding, counting and describing parameters, and the checks made on a
// parameter's declared type.
#include "framework/baseconnection.h"
#include "framework/baseconvert.h"
#include "framework/basedescriptor.h"
#include "framework/baseenv.h"
#include "framework/baseinfo.h"
#include "framework/basestatement.h"
#include "framework/basewidetext.h"

namespace {

// Bits tested in the connection's workArounds. WaKeepParamTypes is declared again beside the
// execution code, and the two values must agree.
enum : uint32_t {
    WaKeepParamTypes = 0x20,
    WaWideDecimals = 0x80000,
    WaCharSizeZero = 0x100000,
    WaCharSizeMax = 0x200000
};

// The ODBC 2 date and time codes become their ODBC 3 forms.
SQLSMALLINT odbc3Type(SQLSMALLINT type) {
    // Serves C types as well as SQL types, because ODBC gives SQL_C_DATE, SQL_C_TIME and
    // SQL_C_TIMESTAMP the same numbers as the SQL codes.
    switch (type) {
    case SQL_DATE:
        return SQL_TYPE_DATE;
    case SQL_TIME:
        return SQL_TYPE_TIME;
    case SQL_TIMESTAMP:
        return SQL_TYPE_TIMESTAMP;
    default:
        return type;
    }
}

// SQL_DESC_DATETIME_INTERVAL_CODE of a concise type; 0 for the others.
SQLSMALLINT intervalCode(SQLSMALLINT type) {
    // The subtraction relies on how ODBC numbers its concise types: SQL_TYPE_TIMESTAMP is 93 and
    // gives 3, SQL_INTERVAL_MINUTE_TO_SECOND is 113 and gives 13.
    if (type >= SQL_TYPE_DATE && type <= SQL_TYPE_TIMESTAMP)
        return static_cast<SQLSMALLINT>(type - 90);
    if (type >= SQL_INTERVAL_YEAR && type <= SQL_INTERVAL_MINUTE_TO_SECOND)
        return static_cast<SQLSMALLINT>(type - 100);
    if (type >= SQL_C_INTERVAL_YEAR && type <= SQL_C_INTERVAL_MINUTE_TO_SECOND)
        return static_cast<SQLSMALLINT>(type - 100);
    return 0;
}

// An interval's leading precision: the column size less the characters of
// its fixed part.
SQLINTEGER leadingPrecision(SQLSMALLINT type, SQLULEN columnSize, SQLSMALLINT digits) {
    SQLULEN fixed;
    switch (type) {
    case SQL_INTERVAL_SECOND:
        fixed = digits > 0 ? digits + 1u : 0u;
        break;
    case SQL_INTERVAL_DAY_TO_HOUR:
    case SQL_INTERVAL_DAY_TO_MINUTE:
    case SQL_INTERVAL_HOUR_TO_MINUTE:
    case SQL_INTERVAL_MINUTE_TO_SECOND:
        fixed = 3;
        break;
    case SQL_INTERVAL_DAY_TO_SECOND:
        // Nine characters are the blank and HH:MM:SS after the days; a fraction adds its point and
        // digits. With size 15 and 3 digits, fixed is 13 and the days get 2.
        fixed = digits > 0 ? digits + 10u : 9u;
        break;
    case SQL_INTERVAL_HOUR_TO_SECOND:
        fixed = digits > 0 ? digits + 7u : 6u;
        break;
    default:
        fixed = digits > 0 ? digits + 4u : 3u;
        break;
    }
    // The sizes are unsigned, so the comparison must come first: a size of 2 less 9 would wrap to
    // a huge number.
    return columnSize > fixed ? static_cast<SQLINTEGER>(columnSize - fixed) : 0;
}

// A plain cast of 40000 would turn negative in 16 bits; it becomes 32767 instead.
SQLSMALLINT clampPrecision(SQLULEN value) {
    return static_cast<SQLSMALLINT>(value > 32767 ? 32767 : value);
}

bool isOutputKind(SQLSMALLINT parameterType) {
    return parameterType == SQL_PARAM_OUTPUT || parameterType == SQL_PARAM_INPUT_OUTPUT;
}

} // namespace

// Records a binding in two halves: the IPD record gets the declared type and direction, the APD
// record the application's buffer. data and lengthOrIndicator are only stored here;
// executeParameter reads through them, so they must still be valid at execution.
SQLRETURN BaseStatement::SQLBindParameter(SQLUSMALLINT number, SQLSMALLINT parameterType,
                                          SQLSMALLINT cType, SQLSMALLINT sqlType,
                                          SQLULEN columnSize, SQLSMALLINT decimalDigits,
                                          SQLPOINTER data, SQLLEN bufferLength,
                                          SQLLEN* lengthOrIndicator) {
    return runCall(SQL_API_SQLBINDPARAMETER, [&]() -> SQLRETURN {
        if (number == 0) {
            addOdbcError(19);
            return SQL_ERROR;
        }
        // Used for the pointer check only. The APD keeps SQL_C_DEFAULT as given, and
        // checkParamType and paramBuffers resolve it when they need the real type.
        SQLSMALLINT effectiveC = cType == SQL_C_DEFAULT ? BaseMapSqlTypeToCType(sqlType) : cType;
        if (isOutputKind(parameterType) && bufferLength > 0 && !data &&
            (effectiveC == SQL_C_CHAR || effectiveC == SQL_C_BINARY)) {
            addOdbcError(SQLSTATE_HY009);
            return SQL_ERROR;
        }
        // Comes before the test of output support, so an output binding with this length is
        // accepted as an input one.
        if (bufferLength == -1)
            parameterType = SQL_PARAM_INPUT;
        bool emulated = false;
        uint32_t flags = connection->connectionFlags;
        // When the connection lacks output parameters, an input/output one is still accepted and
        // sent as input. A pure output has no value to send, so it is refused, except as parameter
        // 1 where the connection supports a return value.
        if (!(flags & BaseConnection::OUTPUT_PARAMETERS)) {
            if (parameterType == SQL_PARAM_INPUT_OUTPUT) {
                emulated = true;
            } else if (parameterType == SQL_PARAM_OUTPUT &&
                       !(number == 1 && (flags & BaseConnection::RETURN_VALUE_PARAMETER))) {
                addOdbcError(95);
                return SQL_ERROR;
            }
        }
        // Must succeed before the descriptors are used: the record pointers taken from ipd and apd
        // below are dereferenced directly.
        if (allocArrays(number, ArraysParams) != NX_OK)
            return SQL_ERROR;
        // Has to precede intervalCode and the switch on sqlType, which know only the ODBC 3 codes.
        if (connection->env->isOdbc2()) {
            cType = odbc3Type(cType);
            sqlType = odbc3Type(sqlType);
        }
        // Wide SQL types travel as the server's character types.
        sqlType = baseNarrowSqlType(sqlType);
        auto* p = static_cast<BaseIPDRecord*>(ipd->record(number));
        p->type = sqlType;
        p->datetimeIntervalCode = intervalCode(sqlType);
        p->datetimeIntervalPrecision = sqlType >= SQL_INTERVAL_YEAR && sqlType <= SQL_INTERVAL_MINUTE_TO_SECOND
                                           ? leadingPrecision(sqlType, columnSize, decimalDigits)
                                           : 0;
        uint32_t wa = connection->workArounds;
        switch (sqlType) {
        case SQL_NUMERIC:
        case SQL_DECIMAL:
            // Under this work-around the application's own precision and scale are ignored and
            // each decimal is declared as 40 and 20.
            p->precision = (wa & WaWideDecimals) ? 40 : clampPrecision(columnSize);
            p->scale = (wa & WaWideDecimals) ? 20 : decimalDigits;
            break;
        case SQL_TYPE_TIME:
        case SQL_TYPE_TIMESTAMP:
            p->precision = clampPrecision(columnSize);
            p->scale = decimalDigits;
            break;
        default:
            if (sqlType == SQL_CHAR || sqlType == SQL_VARCHAR) {
                // Without its work-around bit a size of 0 is stored as it is, and checkParamType
                // later refuses it for any value but NULL. The other size replaced is the largest
                // 32-bit number, which becomes 2000.
                if (columnSize == 0 && (wa & WaCharSizeZero))
                    columnSize = 256;
                else if (columnSize == 4294967295u && (wa & WaCharSizeMax))
                    columnSize = 2000;
            }
            // length keeps the whole size, while precision holds at most 32767.
            p->length = static_cast<SQLLEN>(columnSize);
            p->precision = clampPrecision(columnSize);
            p->scale = decimalDigits;
            break;
        }
        p->ipdPrecision = p->precision;
        p->ipdScale = p->scale;
        p->parameterType = parameterType;
        // Two directions are kept: parameterType is what the application asked for and what
        // checkTypesUnchanged compares, paramTypeInEffect is what executeParameter acts on.
        p->paramTypeInEffect = emulated ? SQL_PARAM_INPUT : parameterType;
        // Assigned, not or-ed, so that ParamTypeChecked is dropped and the new binding is checked
        // afresh.
        p->paramBits = emulated ? uint32_t{ParamOutputEmulated} : 0u;
        if (emulated)
            stmtFlags |= EmulatedOutputParams;

        auto* a = static_cast<BaseAXDRecord*>(apd->record(number));
        a->type = a->boundCType = cType;
        a->datetimeIntervalCode = intervalCode(cType);
        a->dataPtr = data;
        // One variable serves as length and indicator. They differ only when the descriptor fields
        // are set apart, which valueLength allows for.
        a->octetLengthPtr = lengthOrIndicator;
        a->indicatorPtr = lengthOrIndicator;
        a->octetLength = bufferLength;

        // executeParameter checks only parameters that are input in effect, so real outputs get
        // their check here. Inputs wait until execution, when a NULL value can excuse a missing
        // size.
        if (isOutputKind(parameterType) && checkParamType(number, false, 0) != NX_OK)
            return SQL_ERROR;
        // With WaKeepParamTypes, checkTypesUnchanged compares nothing at execution; a binding made
        // after the first execution goes through unbindParams here instead.
        if (!(prepFlags & FirstExecute) && state != StateAllocated && (wa & WaKeepParamTypes) &&
            unbindParams(0) != NX_OK)
            return SQL_ERROR;
        return SQL_SUCCESS;
    });
}

// Checks the declared type once per binding and brings precision, length and scale to the form
// execution uses. ParamTypeChecked is set only at the end, so a failure or the early return for
// NULL leaves the check to be made again.
NxStatus BaseStatement::checkParamType(uint16_t number, bool atExecution, SQLLEN valueLength) {
    BaseIPDRecord* p = getActualParam(number);
    auto* a = apd ? static_cast<BaseAXDRecord*>(apd->record(number)) : nullptr;
    if (!p || !a) {
        addOdbcError(15, 6012) << number;
        return NX_ERROR;
    }
    if (p->paramBits & ParamTypeChecked)
        return NX_OK;
    SQLSMALLINT cType = a->type == SQL_C_DEFAULT ? BaseMapSqlTypeToCType(p->type) : a->type;
    if (checkParamConversion(number, cType, p->type) != NX_OK)
        return NX_ERROR;
    uint32_t flags = connection->connectionFlags;
    // Overrides what the application declared: an SQL_INTEGER bound with size 4 ends up with
    // precision 10 and length 4. This also keeps checkTypesUnchanged from seeing a change where
    // only a meaningless size differs.
    auto fixed = [p](SQLSMALLINT precision, SQLLEN length) {
        p->precision = p->ipdPrecision = precision;
        p->length = length;
        p->scale = p->ipdScale = 0;
    };
    switch (p->type) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_BINARY:
    case SQL_VARBINARY:
        if (p->length == 0) {
            // A NULL needs no size; the next row's value may, so the check
            // stays open.
            if (atExecution && valueLength == SQL_NULL_DATA)
                return NX_OK;
            addOdbcError(94, 6053) << number;
            return NX_ERROR;
        }
        break;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
        if (p->scale < 0 && !(flags & BaseConnection::NEGATIVE_SCALES)) {
            addOdbcError(78, 6056) << number;
            return NX_ERROR;
        }
        if (p->precision == 0) {
            addOdbcError(94, 6053) << number;
            return NX_ERROR;
        }
        break;
    case SQL_INTEGER:
        fixed(10, 4);
        break;
    case SQL_SMALLINT:
        fixed(5, 2);
        break;
    case SQL_FLOAT:
    case SQL_DOUBLE:
        fixed(15, 8);
        break;
    case SQL_REAL:
        fixed(7, 4);
        break;
    case SQL_BIT:
        fixed(1, 1);
        break;
    case SQL_TINYINT:
        fixed(3, 1);
        break;
    case SQL_BIGINT:
        fixed(20, 8);
        break;
    case SQL_TYPE_TIME:
        p->scale = p->ipdScale = 0;
        break;
    case SQL_TYPE_TIMESTAMP: {
        SQLSMALLINT precision = p->precision, scale = p->scale;
        if (scale < 0) {
            addOdbcError(78);
            return NX_ERROR;
        }
        // With no scale given, the column size decides, as the length of yyyy-mm-dd hh:mm:ss.fff:
        // 23 gives scale 3, 19 gives 0, 16 ends at the minutes. A size of 20 would end in a bare
        // point and is refused.
        if (scale == 0) {
            if (precision == 13)
                scale = -4; // hours only
            else if (precision == 16)
                scale = -2; // to minutes
            else if (precision >= 21 && precision <= 29)
                scale = static_cast<SQLSMALLINT>(precision - 20);
            else if (precision != 19) {
                addOdbcError(94, 6054) << number << precision;
                return NX_ERROR;
            }
        } else if (scale > 9 || precision != 20 + scale) {
            addOdbcError(78, 6055) << number << precision << scale;
            return NX_ERROR;
        }
        // The stored scale may now be negative, which this same check refuses. ParamTypeChecked is
        // what keeps it from running again on the same binding.
        p->scale = p->ipdScale = scale;
        break;
    }
    case SQL_LONGVARCHAR:
    case SQL_LONGVARBINARY:
        if (!(flags & BaseConnection::NATIVE_PARAMETERS)) {
            uint32_t maxLiteral = 0;
            uint16_t item = p->type == SQL_LONGVARCHAR ? SQL_MAX_CHAR_LITERAL_LEN : SQL_MAX_BINARY_LITERAL_LEN;
            if (infoNumber(item, &maxLiteral) != NX_OK)
                return NX_ERROR;
            // A limit of 0 means none is known, so nothing is cut. With a limit of 4000, a length
            // of 10000 becomes 4000 and the application gets a warning, not an error.
            if (maxLiteral && static_cast<SQLULEN>(p->length) > maxLiteral) {
                p->length = maxLiteral;
                addOdbcWarning(SQLSTATE_01000, 6076) << number;
            }
        }
        break;
    default:
        break;
    }
    p->paramBits |= ParamTypeChecked;
    return NX_OK;
}

SQLRETURN BaseStatement::SQLNumParams(SQLSMALLINT* count) {
    return runCall(SQL_API_SQLNUMPARAMS, [&]() -> SQLRETURN {
        // paramCount includes the marker of a return value, unlike the getNumParams bound in
        // SQLDescribeParam. A null count is accepted.
        if (count)
            *count = static_cast<SQLSMALLINT>(paramCount);
        return SQL_SUCCESS;
    });
}

SQLRETURN BaseStatement::SQLDescribeParam(SQLUSMALLINT number, SQLSMALLINT* sqlType,
                                          SQLULEN* columnSize, SQLSMALLINT* decimalDigits,
                                          SQLSMALLINT* nullable) {
    return runCall(SQL_API_SQLDESCRIBEPARAM, [&]() -> SQLRETURN {
        if (number == 0 || number > getNumParams()) {
            addOdbcError(19);
            return SQL_ERROR;
        }
        return doDescrParam(number, sqlType, columnSize, decimalDigits, nullable) == NX_OK ? SQL_SUCCESS
                                                                                           : SQL_ERROR;
    });
}
