// Parameters written into the statement text as literals, for servers or
// statements that cannot take parameters: paramText is rebuilt from the
// prepared text, each marker replaced by its value's literal.
//
// Every value goes through the conversion engine first, which checks it
// against the parameter's SQL type (numbers are numbers, binary values are
// hexadecimal digits, dates are dates); dates, times, timestamps, bits and
// binary values are then written in the server's own form by the
// connection's native expansion; only character literals carry the
// application's bytes, inside quotes with the quote character doubled. So no
// parameter value can become SQL.
#include <cstring>

#include "framework/baseconnection.h"
#include "framework/basedescriptor.h"
#include "framework/baseenv.h"
#include "framework/baseescape.h"
#include "framework/basesqlstring.h"
#include "framework/basestatement.h"
#include "framework/basewidetext.h"
#include "framework/basevalueconvert.h"
#include "support/ram.h"

namespace {

enum class LiteralForm { Quoted, Number, Float, Native, Unsupported };

LiteralForm formOf(SQLSMALLINT sqlType) {
    switch (sqlType) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
        return LiteralForm::Quoted;
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
        return LiteralForm::Float;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_TINYINT:
    case SQL_BIGINT:
        return LiteralForm::Number;
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP:
    case SQL_BIT:
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
        return LiteralForm::Native;
    default:
        return LiteralForm::Unsupported;
    }
}

// The escape clause whose server form a native literal takes.
EscapeType nativeKindOf(SQLSMALLINT sqlType) {
    switch (sqlType) {
    case SQL_TYPE_DATE:
        return EscapeDate;
    case SQL_TYPE_TIME:
        return EscapeTime;
    case SQL_TYPE_TIMESTAMP:
        return EscapeTimestamp;
    case SQL_BIT:
        return EscapeBit;
    default:
        return EscapeBinary;
    }
}

// Appends the server's form of a checked value (the ODBC escape form of a
// date, time or timestamp, a bit's digit, a binary's hexadecimal digits),
// written by the connection's native expansion as for an escape clause.
NxStatus appendNativeLiteral(BaseConnection* connection, SQLSMALLINT sqlType, const NxSubString& value,
                             NxString* out) {
    NxString scratch;
    if (scratch.initialize(value.text, value.length) != NX_OK)
        return NX_ERROR;
    {
        NxReplaceString rewrite(&scratch);
        if (connection->expandNativeEscape(&rewrite, value.length, nativeKindOf(sqlType), EscapeFnNone) != NX_OK)
            return NX_ERROR;
        rewrite.skipBytes(rewrite.length); // what the expansion left of the value
    }
    if (out->concat(' ') != NX_OK || out->concat(scratch.text, scratch.length) != NX_OK)
        return NX_ERROR;
    return out->concat(' ');
}

bool isDateTime(SQLSMALLINT sqlType) {
    return sqlType == SQL_TYPE_DATE || sqlType == SQL_TYPE_TIME || sqlType == SQL_TYPE_TIMESTAMP;
}

// Frees a conversion buffer on every way out.
struct ScratchBuffer {
    char* bytes = nullptr;
    ~ScratchBuffer() { ramFree(bytes); }
};

} // namespace

NxStatus BaseStatement::textualBindParam(uint16_t number, const void* value, SQLLEN length) {
    BaseIPDRecord* p = getParam(number);
    if (!preparedText || !p || number == 0 || number > preparedText->markerCount()) {
        addOdbcError(15, 6012) << number;
        return NX_ERROR;
    }
    if (number == 1) {
        paramText.unInitialize();
        if (paramText.initialize(static_cast<uint32_t>(0)) != NX_OK)
            return NX_ERROR;
        literalReadPos_ = 0;
    }
    // The text from the previous marker up to this one stays; the marker
    // itself is dropped. With a return value the escape translation took its
    // marker away, so server parameter n is marker n.
    uint32_t marker = preparedText->markerOffsets.getAt(number - 1u);
    if (marker < literalReadPos_ ||
        paramText.concat(preparedText->text + literalReadPos_, marker - literalReadPos_) != NX_OK)
        return NX_ERROR;
    literalReadPos_ = marker + 1;

    NxStatus written = NX_OK;
    if (length == SQL_NULL_DATA || !value) {
        written = paramText.concat(" NULL ");
    } else {
        LiteralForm form = formOf(p->type);
        if (form == LiteralForm::Unsupported) {
            addOdbcError(102, 6059);
            return NX_ERROR;
        }
        bool odbc2 = connection->env->isOdbc2();
        SQLSMALLINT cType = p->getCType();
        if (cType == SQL_C_CHAR && length == SQL_NTS)
            length = static_cast<SQLLEN>(std::strlen(static_cast<const char*>(value)));
        if (cType == SQL_C_WCHAR && length == SQL_NTS)
            length = static_cast<SQLLEN>(2 * baseWideValueUnits(value, SQL_NTS));
        if (length < 0 && (cType == SQL_C_CHAR || cType == SQL_C_WCHAR || cType == SQL_C_BINARY)) {
            addOdbcError(SQLSTATE_HY090, 6001) << number;
            return NX_ERROR;
        }
        BaseValueShape shape;
        shape.sqlType = p->type;
        bool sized = BaseRecord::isCharOrBinaryType(p->type);
        shape.lengthOrPrecision = static_cast<SQLULEN>(sized ? p->length : p->precision);
        shape.scale = p->scale;
        // Room for the character form: the value's own length (twice that as
        // hexadecimal), at least 256 bytes for numbers and dates.
        int64_t room = 256;
        shape.wideText = &connection->wideText;
        if (cType == SQL_C_WCHAR && length >= 0 && length / 2 * 4 > room)
            room = length / 2 * 4; // the most bytes a UTF-16 unit becomes
        if (cType == SQL_C_CHAR || cType == SQL_C_BINARY) {
            bool hexadecimal = form == LiteralForm::Native && p->type != SQL_BIT && !isDateTime(p->type);
            int64_t need = hexadecimal && cType != SQL_C_CHAR ? 2 * int64_t{length} : int64_t{length};
            if (need > room)
                room = need;
        }
        ScratchBuffer scratch;
        scratch.bytes = static_cast<char*>(ramAlloc(static_cast<size_t>(room) + 1));
        if (!scratch.bytes)
            return NX_ERROR;
        int64_t textLength = 0;
        uint16_t flags = CONVERT_PARAM | (odbc2 ? CONVERT_ODBC2 : CONVERT_ODBC3);
        if (BaseConvertCToInternal(cType, shape, value, length, IT_CHAR, scratch.bytes, &textLength, room, flags) !=
            NX_OK) {
            appendMessageToLastError(6073) << number;
            return NX_ERROR;
        }
        NxSubString text(scratch.bytes, static_cast<uint32_t>(textLength));
        char quote = connection->literalQuotes[0] ? connection->literalQuotes[0] : '\'';
        switch (form) {
        case LiteralForm::Quoted:
            written = paramText.addQuotedBytes(text, quote);
            break;
        case LiteralForm::Native:
            written = appendNativeLiteral(connection, p->type, text, &paramText);
            break;
        case LiteralForm::Float:
        case LiteralForm::Number: {
            bool exponent = form == LiteralForm::Float && text.length > 9 && text.findChar('E') == text.length &&
                            text.findChar('e') == text.length;
            written = paramText.concat(' ');
            if (written == NX_OK)
                written = paramText.concat(text.text, text.length);
            if (written == NX_OK && exponent)
                written = paramText.concat("E0");
            if (written == NX_OK)
                written = paramText.concat(' ');
            break;
        }
        case LiteralForm::Unsupported:
            break;
        }
    }
    if (written != NX_OK)
        return NX_ERROR;
    // After the last parameter the rest of the text follows.
    if (number == preparedText->markerCount())
        return paramText.concat(preparedText->text + literalReadPos_, preparedText->length - literalReadPos_);
    return NX_OK;
}
