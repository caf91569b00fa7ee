// Parameter values for the server: each bound value is converted from the
// application's C type into the client library's datatype for its SQL type
// and kept in the parameter's block until ct_param sends it with the batch.
//
// Character and binary values longer than a char or binary parameter holds
// (255 bytes) go as text and image parameters, which carry any length; an
// empty value stays an empty value (the client library sends it as the one
// blank or zero byte the server keeps), never NULL.
#include <charconv>
#include <cstring>

#include "driver/vrnconnection.h"
#include "driver/vrndescriptor.h"
#include "driver/vrnstatement.h"
#include "framework/basedescriptor.h"
#include "framework/baseconvert.h"
#include "framework/basewidetext.h"

namespace {

constexpr uint16_t kMsgNullBit = 1221;
constexpr uint16_t kSqlState23000 = 43;
constexpr uint16_t kSqlStateHYC00 = 102;
// The longest value of a char or binary parameter.
constexpr int64_t kShortValueMax = 255;
// The text of a number before cs_convert makes it a numeric: sign, 38
// digits, point, and room for an exponent-free float's digits.
constexpr int64_t kNumberTextMax = 80;

// How an SQL type travels: the client datatype, the internal type the
// framework converts into, and the bytes of a fixed-size value (0: sized by
// the value).
struct ParamShape {
    int32_t datatype;
    uint16_t internalType;
    int32_t fixedSize;
    bool numeric; // converted to text, then to a numeric with cs_convert
};

bool shapeOf(SQLSMALLINT sqlType, ParamShape* shape) {
    switch (sqlType) {
    case SQL_CHAR:
    case SQL_VARCHAR:
        *shape = {VC_CHAR_TYPE, IT_CHAR, 0, false};
        return true;
    case SQL_LONGVARCHAR:
        *shape = {VC_TEXT_TYPE, IT_CHAR, 0, false};
        return true;
    case SQL_BINARY:
    case SQL_VARBINARY:
        *shape = {VC_BINARY_TYPE, IT_RAW, 0, false};
        return true;
    case SQL_LONGVARBINARY:
        *shape = {VC_IMAGE_TYPE, IT_RAW, 0, false};
        return true;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
        *shape = {VC_NUMERIC_TYPE, IT_CHAR, 0, true};
        return true;
    case SQL_BIGINT: // an int when the value fits, else a numeric (bindBigint)
        *shape = {VC_INT_TYPE, IT_SBIGINT, 8, false};
        return true;
    case SQL_INTEGER:
        *shape = {VC_INT_TYPE, IT_SLONG, 4, false};
        return true;
    case SQL_SMALLINT:
        *shape = {VC_SMALLINT_TYPE, IT_SSHORT, 2, false};
        return true;
    case SQL_TINYINT:
        *shape = {VC_TINYINT_TYPE, IT_UTINYINT, 1, false};
        return true;
    case SQL_BIT:
        *shape = {VC_BIT_TYPE, IT_BIT, 1, false};
        return true;
    case SQL_FLOAT:
    case SQL_DOUBLE:
        *shape = {VC_FLOAT_TYPE, IT_DOUBLE, 8, false};
        return true;
    case SQL_REAL:
        *shape = {VC_REAL_TYPE, IT_FLOAT, 4, false};
        return true;
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP:
        *shape = {VC_CHAR_TYPE, IT_CHAR, 0, false};
        return true;
    default:
        return false;
    }
}

} // namespace

NxStatus VrnStatement::bindParam(uint16_t serverNumber, const void* data, SQLLEN length, ParamBindChunkType chunk) {
    BaseIPDRecord* p = getParam(serverNumber);
    auto* block = p ? static_cast<VrnParamBlock*>(p->getDriverInfo()) : nullptr;
    ParamShape shape{};
    if (!block || chunk != ChunkWhole || !shapeOf(p->type, &shape)) {
        addOdbcError(kSqlStateHYC00);
        return NX_ERROR;
    }
    // Bytes declared as text (pyodbc's fast_executemany declares every
    // parameter a varchar) travel as bytes: they are no characters of the
    // connection's set, and the server makes them what the column is.
    if (p->getCType() == SQL_C_BINARY && shape.internalType == IT_CHAR && !shape.numeric && !shape.fixedSize &&
        (p->type == SQL_CHAR || p->type == SQL_VARCHAR || p->type == SQL_LONGVARCHAR))
        shape = {p->type == SQL_LONGVARCHAR ? VC_IMAGE_TYPE : VC_BINARY_TYPE, IT_RAW, 0, false};
    block->format = ClientDataFormat{};
    block->format.nameLength = 0; // positional: the batch names it @0001 ...
    block->format.datatype = shape.datatype;
    block->format.maxLength = VC_UNUSED;
    // An input/output parameter sends its input value.
    block->format.status = VC_STATUS_INPUTVALUE;
    if (p->type == SQL_TINYINT)
        p->attributeBits |= BaseRecord::ATTR_UNSIGNED;
    // A procedure call's name and output mark; an output parameter sends
    // no value (its buffer is the application's output buffer).
    markProcedureParam(p, &block->format);
    bool outputOnly = p->paramTypeInEffect == SQL_PARAM_OUTPUT;
    if (outputOnly || length == SQL_NULL_DATA || length == SQL_DEFAULT_PARAM) {
        if (p->type == SQL_BIT && !outputOnly) {
            addNativeResourceError(kSqlState23000, kMsgNullBit);
            return NX_ERROR;
        }
        block->valueLength = -1;
        if (shape.numeric) {
            block->format.precision = 38;
            block->format.scale = 0;
        }
        return NX_OK;
    }
    // The framework names the parameter in what a conversion posts.
    auto convert = [&](const void* source, SQLLEN sourceLength, uint16_t target, void* into, int64_t* written,
                       int64_t limit) {
        bool sized = BaseRecord::isCharOrBinaryType(p->type);
        return convertCToInternal(p->getCType(), static_cast<SQLULEN>(sized ? (p->length > 0 ? p->length : 0)
                                                                            : p->ipdPrecision),
                                  p->ipdScale, p->attributeBits & BaseRecord::ATTR_UNSIGNED, source, sourceLength,
                                  p->type, target, into, written, limit);
    };
    int64_t converted = 0;
    if (p->type == SQL_BIGINT) {
        // The unsigned C type keeps its whole range: up to 20 digits.
        bool isUnsigned = p->getCType() == SQL_C_UBIGINT;
        uint64_t bits = 0;
        if (convertCToInternal(p->getCType(), 0, 0, isUnsigned, data, length, SQL_BIGINT,
                               isUnsigned ? IT_UBIGINT : IT_SBIGINT, &bits, &converted, sizeof bits) != NX_OK)
            return NX_ERROR;
        return bindBigint(block, bits, isUnsigned);
    }
    if (shape.fixedSize) {
        if (vrnparam::reserve(block, shape.fixedSize) != NX_OK)
            return NX_ERROR;
        if (convert(data, length, shape.internalType, block->value, &converted, shape.fixedSize) != NX_OK)
            return NX_ERROR;
        block->valueLength = shape.fixedSize;
        return NX_OK;
    }
    // Character and binary values, and numbers as text: converted into a
    // buffer sized from the value, grown once when the value needs more.
    SQLSMALLINT cType = p->getCType();
    int64_t guess = length >= 0 ? length : 0;
    if (length == SQL_NTS && cType == SQL_C_CHAR)
        guess = static_cast<int64_t>(std::strlen(static_cast<const char*>(data)));
    else if (cType == SQL_C_WCHAR)
        guess = 4 * baseWideValueUnits(data, length); // the most bytes a UTF-16 unit becomes
    else if (cType != SQL_C_CHAR && cType != SQL_C_BINARY)
        guess = kNumberTextMax; // the text of a number or a date
    if (guess < 1)
        guess = 1;
    if (guess > INT32_MAX - 1) {
        addOdbcError(SQLSTATE_HY090);
        return NX_ERROR;
    }
    if (vrnparam::reserve(block, static_cast<int32_t>(guess) + 1) != NX_OK)
        return NX_ERROR;
    if (convert(data, length, shape.internalType, block->value, &converted, guess) != NX_OK)
        return NX_ERROR;
    if (converted > guess) {
        if (converted > INT32_MAX - 1) {
            addOdbcError(SQLSTATE_HY090);
            return NX_ERROR;
        }
        if (vrnparam::reserve(block, static_cast<int32_t>(converted) + 1) != NX_OK ||
            convert(data, length, shape.internalType, block->value, &converted, converted) != NX_OK)
            return NX_ERROR;
    }
    if (!shape.numeric) {
        block->valueLength = static_cast<int32_t>(converted);
        if (shape.internalType == IT_CHAR && converted && connection->translation.isLoaded() &&
            connection->toDataSource(p->type, block->value, static_cast<SQLINTEGER>(converted)) != NX_OK)
            return NX_ERROR;
        if (converted > kShortValueMax && shape.datatype == VC_CHAR_TYPE)
            block->format.datatype = VC_TEXT_TYPE;
        else if (converted > kShortValueMax && shape.datatype == VC_BINARY_TYPE)
            block->format.datatype = VC_IMAGE_TYPE;
        return NX_OK;
    }
    // A number: its text becomes a numeric of the parameter's precision and scale.
    char text[kNumberTextMax + 1];
    std::memcpy(text, block->value, static_cast<size_t>(converted));
    int32_t precision = p->ipdPrecision >= 1 && p->ipdPrecision <= 38 ? p->ipdPrecision : 38;
    int32_t scale = p->ipdScale >= 0 && p->ipdScale <= precision ? p->ipdScale : 0;
    return bindNumericText(block, text, converted, precision, scale);
}

NxStatus VrnStatement::bindNumericText(VrnParamBlock* block, const char* text, int64_t length, int32_t precision,
                                       int32_t scale) {
    ClientDataFormat from{};
    from.datatype = VC_CHAR_TYPE;
    from.maxLength = static_cast<int32_t>(length);
    ClientDataFormat to{};
    to.datatype = VC_NUMERIC_TYPE;
    to.maxLength = VC_NUMERIC_SIZE;
    to.precision = precision;
    to.scale = scale;
    if (vrnparam::reserve(block, VC_NUMERIC_SIZE) != NX_OK)
        return NX_ERROR;
    int32_t written = 0;
    VrnConnection* c = vrnConnection();
    if (cs_convert(c->context, &from, const_cast<char*>(text), &to, block->value, &written) != VC_SUCCEED) {
        c->addContextError();
        return NX_ERROR;
    }
    block->format.datatype = VC_NUMERIC_TYPE;
    block->format.precision = to.precision;
    block->format.scale = to.scale;
    block->format.maxLength = VC_NUMERIC_SIZE;
    block->valueLength = VC_NUMERIC_SIZE;
    return NX_OK;
}

NxStatus VrnStatement::bindBigint(VrnParamBlock* block, uint64_t bits, bool isUnsigned) {
    auto value = static_cast<int64_t>(bits);
    bool fitsInt = isUnsigned ? bits <= INT32_MAX : value >= INT32_MIN && value <= INT32_MAX;
    if (fitsInt) {
        auto small = static_cast<int32_t>(value);
        if (vrnparam::reserve(block, sizeof small) != NX_OK)
            return NX_ERROR;
        std::memcpy(block->value, &small, sizeof small);
        block->format.datatype = VC_INT_TYPE;
        block->valueLength = sizeof small;
        return NX_OK;
    }
    // Beyond an int: a numeric of 19 digits, or 20 for the unsigned range.
    char text[24];
    auto end = isUnsigned ? std::to_chars(text, text + sizeof text, bits).ptr
                          : std::to_chars(text, text + sizeof text, value).ptr;
    return bindNumericText(block, text, end - text, isUnsigned ? 20 : 19, 0);
}

NxStatus VrnStatement::unbindParams(uint16_t) {
    for (uint16_t n = 1; ipd && n <= ipd->count(); ++n)
        if (auto* p = static_cast<BaseIPDRecord*>(ipd->record(n)))
            if (auto* block = static_cast<VrnParamBlock*>(p->getDriverInfo()))
                vrnparam::release(block);
    return NX_OK;
}

NxStatus VrnStatement::sendParams() {
    for (uint16_t n = firstSentParam(); n <= serverParamCount(); ++n) {
        BaseIPDRecord* p = getParam(n);
        auto* block = p ? static_cast<VrnParamBlock*>(p->getDriverInfo()) : nullptr;
        if (!block) {
            addOdbcError(15, 6012) << n;
            return NX_ERROR;
        }
        bool isNull = block->valueLength < 0;
        if (ct_param(command, &block->format, isNull ? nullptr : block->value, isNull ? VC_UNUSED : block->valueLength,
                     static_cast<int16_t>(isNull ? -1 : 0)) != VC_SUCCEED)
            return NX_ERROR;
    }
    return NX_OK;
}
