// SQL_C_WCHAR in the value engines. Fetching: character text of the
// connection's set becomes UTF-16; everything else (numbers, dates,
// hexadecimal bytes) is ASCII text made by the character rules with the
// wide buffer's room in characters, so its cuts and errors are those of
// SQL_C_CHAR. Parameters: the UTF-16 value becomes the connection's text,
// checked against a column size counted in characters, and goes on as
// SQL_C_CHAR.
#include <cstring>
#include <string>

#include "framework/basevalueconvert.h"
#include "framework/basewidetext.h"
#include "framework/convertdiag.h"

using namespace convertdiag;

namespace {

bool isCharSql(SQLSMALLINT t) { return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR; }
bool isDateTimeSql(SQLSMALLINT t) { return t == SQL_TYPE_DATE || t == SQL_TYPE_TIME || t == SQL_TYPE_TIMESTAMP; }
bool isNumberSql(SQLSMALLINT t) {
    return t == SQL_NUMERIC || t == SQL_DECIMAL || t == SQL_INTEGER || t == SQL_SMALLINT || t == SQL_BIT ||
           t == SQL_TINYINT || t == SQL_BIGINT || t == SQL_FLOAT || t == SQL_DOUBLE || t == SQL_REAL;
}

} // namespace

NxStatus BaseConvertInternalToWide(const BaseValueShape& column, BaseOutString* out, const void* data,
                                   int64_t length, uint16_t sourceType, uint16_t flags, uint32_t workArounds,
                                   bool binaryCTypeHandled) {
    if (out->checkLength() != NX_OK)
        return NX_ERROR;
    if (sourceType == IT_CHAR && !isDateTimeSql(column.sqlType) && !isNumberSql(column.sqlType)) {
        NxWideText& converter = baseWideTextOr(column.wideText);
        NxWideString wide;
        NxWideResult r = converter.toWide(static_cast<const char*>(data), static_cast<size_t>(length), &wide);
        if (r != NxWideResult::OK) {
            baseAddWideError(r, converter.characterSet());
            return NX_ERROR;
        }
        return baseDeliverWide(wide.data(), wide.size(), out, nullptr);
    }
    size_t room = out->buffer ? out->bufferLength / sizeof(NxWideChar) : 0;
    std::string ascii(room ? room : 1, '\0');
    SQLLEN asciiLength = 0;
    BaseOutString narrow(out->buffer ? ascii.data() : nullptr, static_cast<int64_t>(room), &asciiLength);
    if (BaseConvertInternalToC(column, SQL_C_CHAR, &narrow, data, length, sourceType, flags, workArounds,
                               binaryCTypeHandled) != NX_OK)
        return NX_ERROR;
    if (room) {
        size_t written = static_cast<size_t>(asciiLength) < room - 1 ? static_cast<size_t>(asciiLength) : room - 1;
        auto* target = static_cast<char*>(out->buffer);
        for (size_t i = 0; i <= written; ++i) {
            NxWideChar unit = i < written ? static_cast<unsigned char>(ascii[i]) : 0;
            std::memcpy(target + i * sizeof unit, &unit, sizeof unit);
        }
    }
    out->setLength(static_cast<int64_t>(asciiLength) * static_cast<int64_t>(sizeof(NxWideChar)));
    return NX_OK;
}

NxStatus BaseConvertWideToInternal(const BaseValueShape& param, const void* source, int64_t sourceLength,
                                   uint16_t targetType, void* target, int64_t* outLength, int64_t limit,
                                   uint16_t flags) {
    if (!source || (sourceLength < 0 && sourceLength != SQL_NTS))
        return fail(S22018);
    int64_t units = baseWideValueUnits(source, sourceLength);
    NxWideText& converter = baseWideTextOr(param.wideText);
    if (units < 0) {
        baseAddWideError(NxWideResult::INVALID_WIDE, converter.characterSet());
        return NX_ERROR;
    }
    // The application's buffer need not be aligned for UTF-16 units.
    NxWideString wide(static_cast<size_t>(units), u'\0');
    if (units)
        std::memcpy(wide.data(), source, static_cast<size_t>(units) * sizeof(NxWideChar));
    BaseValueShape narrowShape = param;
    if (isCharSql(param.sqlType)) {
        auto columnSize = static_cast<int64_t>(param.lengthOrPrecision);
        if (columnSize > 0 && units > columnSize) {
            if (flags & CONVERT_ODBC3)
                return fail(S22001);
            warn(S01004);
            units = static_cast<int64_t>(nxWideFit(wide.data(), wide.size(), static_cast<size_t>(columnSize)));
        }
        // Checked in characters: the bytes of the set may be more.
        narrowShape.lengthOrPrecision = 0;
    }
    std::string narrow;
    NxWideResult r = converter.fromWide(wide.data(), static_cast<size_t>(units), &narrow);
    if (r != NxWideResult::OK) {
        baseAddWideError(r, converter.characterSet());
        return NX_ERROR;
    }
    return BaseConvertCToInternal(SQL_C_CHAR, narrowShape, narrow.data(), static_cast<int64_t>(narrow.size()),
                                  targetType, target, outLength, limit, flags);
}
