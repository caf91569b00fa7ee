// Result-set description: describing the current result once, the default
// precisions of the fixed-size types, and SQLNumResultCols, SQLDescribeCol
// and SQLColAttribute over the IRD.
#include "framework/baseconnection.h"
#include "framework/basedescriptor.h"
#include "framework/basedescstates.h"
#include "framework/baseenv.h"
#include "framework/basefieldanswer.h"
#include "framework/basestatement.h"
#include "framework/basetyperules.h"

namespace {

// Lets the ODBC functions below post a state and return from their lambda in one expression.
SQLRETURN failWith(uint16_t state) {
    addOdbcError(state);
    return SQL_ERROR;
}

// The type an application sees: ODBC 2 applications know 9-11 for dates.
SQLSMALLINT reportedType(const BaseStatement* s, SQLSMALLINT type) {
    // The three ODBC 3 codes are consecutive, so one subtraction maps them: 91 - 82 = 9 for a
    // date, up to 93 - 82 = 11 for a timestamp.
    if (s->connection->env->isOdbc2() && type >= SQL_TYPE_DATE && type <= SQL_TYPE_TIMESTAMP)
        return static_cast<SQLSMALLINT>(type - 82);
    return type;
}

// The name of a column, an empty one when it has none.
const char* columnName(const BaseStatement* s, const BaseIRDRecord* r, uint16_t column, char (&scratch)[16]) {
    // The scratch array belongs to the caller and has to live until the returned name has been
    // copied.
    const char* name = baseResultColumnName(r, column, s->connection->workArounds, scratch);
    return name ? name : "";
}

} // namespace

NxStatus BaseStatement::calcNumResultCols() {
    // The framework has no server to ask: what the IRD holds is the result;
    // a positioned statement has none.
    if (positioned)
        deleteResultDescription();
    // Set after the deletion above, which clears the flag. A positioned statement thus ends as
    // described with no columns.
    resultDescribed = true;
    return NX_OK;
}

// Overwrites the precision of the types listed and sets their scale to 0. Types without a case,
// such as decimals and timestamps, keep what the IRD holds.
void BaseStatement::fillDefaultPrecisions() {
    // Columns count from 1, and the first missing record ends the loop even if resultColumns is
    // higher.
    for (uint16_t c = 1; c <= resultColumns; ++c) {
        BaseIRDRecord* r = irdRecord(c);
        if (!r)
            break;
        // -1 stands for "no default for this type" and is tested after the switch.
        SQLSMALLINT precision = -1;
        switch (r->type) {
        case SQL_INTEGER:
        case SQL_TYPE_DATE:
            // Ten digits for 2147483647, and ten characters for a date written yyyy-mm-dd.
            precision = 10;
            break;
        case SQL_SMALLINT:
            precision = 5;
            break;
        case SQL_FLOAT:
        case SQL_DOUBLE:
            precision = 15;
            break;
        case SQL_REAL:
            precision = 7;
            break;
        case SQL_TYPE_TIME:
            // The characters of hh:mm:ss.
            precision = 8;
            break;
        case SQL_BIT:
            precision = 1;
            break;
        case SQL_TINYINT:
            precision = 3;
            break;
        case SQL_BIGINT:
            // 18446744073709551615 has 20 digits, the largest signed value 9223372036854775807 has
            // 19.
            precision = (r->attributeBits & BaseRecord::ATTR_UNSIGNED) ? 20 : 19;
            break;
        default:
            // Character and binary columns have no scale, but their precision is left alone.
            if (BaseRecord::isCharOrBinaryType(r->type))
                r->scale = 0;
            break;
        }
        if (precision >= 0) {
            r->precision = precision;
            r->scale = 0;
        }
    }
}

// Every function on the result goes through here first. The description is made on the first call
// and reused until deleteResultDescription clears the flag. NX_OK with *pending set means there is
// no answer yet and *visible has not been filled, so callers test pending before they use the
// count.
NxStatus BaseStatement::ensureDescribed(uint16_t* visible, bool* pending) {
    if (pending)
        *pending = false;
    if (!resultDescribed) {
        if (calcNumResultCols() != NX_OK)
            return NX_ERROR;
        // Success alone does not prove that the description is there, so both the flag and the
        // asynchronous state are checked before the IRD is used.
        if (!resultDescribed || (stmtFlags & AsyncPending)) { // still running asynchronously
            if (pending)
                *pending = true;
            return NX_OK;
        }
        fillDefaultPrecisions();
        // Marks the bindings for a new check at the next fetch and restarts piecewise reading,
        // since both refer to the previous result.
        newResultDescribed();
    }
    if (hiddenColumns > resultColumns)
        hiddenColumns = resultColumns;
    // No column is reported for which the IRD has no record.
    if (ird && resultColumns > ird->count())
        resultColumns = ird->count();
    // Hidden columns are part of resultColumns: 7 columns with 2 hidden give 5. The callers accept
    // column numbers up to this count, so the hidden ones are those at the end.
    if (visible)
        *visible = static_cast<uint16_t>(resultColumns - hiddenColumns);
    return NX_OK;
}

// The end of the line for fields that SQLColAttribute has no case for. This implementation knows
// none and refuses with HY091.
NxStatus BaseStatement::nonStdColAttributes(uint16_t, SQLUSMALLINT, BaseOutString*, SQLLEN*) {
    addOdbcError(DESC_HY091);
    return NX_ERROR;
}

SQLRETURN BaseStatement::SQLNumResultCols(SQLSMALLINT* count) {
    BaseCall call;
    if (standardEntrance(call, SQL_API_SQLNUMRESULTCOLS) != NX_OK)
        return standardExit(call, SQL_ERROR);
    // The returns inside leave only the lambda, so each outcome still passes through standardExit.
    SQLRETURN rc = baseProtected([&]() -> SQLRETURN {
        // Without a place for the answer the call succeeds and the result is not even described.
        if (!count)
            return SQL_SUCCESS;
        uint16_t visible = 0;
        bool pending = false;
        if (ensureDescribed(&visible, &pending) != NX_OK)
            return SQL_ERROR;
        if (pending)
            return SQL_STILL_EXECUTING;
        *count = static_cast<SQLSMALLINT>(visible);
        return SQL_SUCCESS;
    });
    return standardExit(call, rc);
}

// Fills whichever outputs the caller supplied. The name goes first, and if storing it fails the
// others are not written.
SQLRETURN BaseStatement::SQLDescribeCol(SQLUSMALLINT column, SQLCHAR* name, SQLSMALLINT bufferLength,
                                        SQLSMALLINT* nameLength, SQLSMALLINT* dataType, SQLULEN* columnSize,
                                        SQLSMALLINT* decimalDigits, SQLSMALLINT* nullable) {
    BaseCall call;
    if (standardEntrance(call, SQL_API_SQLDESCRIBECOL) != NX_OK)
        return standardExit(call, SQL_ERROR);
    SQLRETURN rc = baseProtected([&]() -> SQLRETURN {
        uint16_t visible = 0;
        bool pending = false;
        if (ensureDescribed(&visible, &pending) != NX_OK)
            return SQL_ERROR;
        if (pending)
            return SQL_STILL_EXECUTING;
        // Tested before the column number, so a statement without a result answers 07005 and not
        // 07009.
        if (resultColumns == 0)
            return failWith(DESC_07005);
        // Hidden columns lie above `visible` and are refused like numbers that do not exist.
        // Column 0 passes the comparison, so there the IRD decides.
        BaseIRDRecord* r = column <= visible ? irdRecord(column) : nullptr;
        if (!r)
            return failWith(DESC_07009);
        char scratch[16];
        BaseOutString out(name, bufferLength, nameLength);
        if (out.setStrValue(reinterpret_cast<const unsigned char*>(columnName(this, r, column, scratch))) != NX_OK)
            return SQL_ERROR;
        if (dataType)
            *dataType = reportedType(this, r->type);
        if (columnSize) {
            // A character or binary column reports its length, or its precision when the length is
            // 0. Other types report the precision. A negative size is reported as 0.
            SQLLEN size = BaseRecord::isCharOrBinaryType(r->type) && r->length ? r->length : r->precision;
            *columnSize = static_cast<SQLULEN>(size < 0 ? 0 : size);
        }
        // A negative scale is turned into 0 for timestamps only; other types pass it on unchanged.
        if (decimalDigits)
            *decimalDigits =
                r->scale < 0 && (r->type == SQL_TYPE_TIMESTAMP || r->datetimeIntervalCode == SQL_CODE_TIMESTAMP)
                    ? 0
                    : r->scale;
        if (nullable)
            *nullable = r->nullable;
        return SQL_SUCCESS;
    });
    return standardExit(call, rc);
}

// Answers one field of one column. Numbers go through `answer`, texts through `answerText`, and
// the fields that need no special treatment here are looked up by baseAnswerField.
SQLRETURN BaseStatement::SQLColAttribute(SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER characterAttribute,
                                         SQLSMALLINT bufferLength, SQLSMALLINT* stringLength,
                                         SQLLEN* numericAttribute) {
    BaseCall call;
    if (standardEntrance(call, SQL_API_SQLCOLATTRIBUTE) != NX_OK)
        return standardExit(call, SQL_ERROR);
    SQLRETURN rc = baseProtected([&]() -> SQLRETURN {
        uint16_t visible = 0;
        bool pending = false;
        if (ensureDescribed(&visible, &pending) != NX_OK)
            return SQL_ERROR;
        if (pending)
            return SQL_STILL_EXECUTING;
        if (resultColumns == 0)
            return failWith(DESC_07005);
        // A null numericAttribute is allowed: the value is dropped and the call still succeeds.
        auto answer = [&](SQLLEN value) {
            if (numericAttribute)
                *numericAttribute = value;
            return SQL_SUCCESS;
        };
        // The count belongs to the whole result, so it is answered before the column number is
        // looked at.
        if (field == SQL_DESC_COUNT)
            return answer(visible);
        BaseIRDRecord* r = column <= visible ? irdRecord(column) : nullptr;
        if (!r)
            return failWith(DESC_07009);
        // Changing `field` here redirects the switch: an ODBC 2 application never reaches the
        // SQL_DESC_TYPE case and gets the answer of baseAnswerField instead.
        if (field == SQL_DESC_TYPE && connection->env->isOdbc2())
            field = DESC_SERVER_COLUMN;
        BaseOutString out(characterAttribute, bufferLength, stringLength);
        auto answerText = [&](const char* text) {
            return out.setStrValue(reinterpret_cast<const unsigned char*>(text ? text : "")) == NX_OK ? SQL_SUCCESS
                                                                                                     : SQL_ERROR;
        };
        bool charOrBinary = BaseRecord::isCharOrBinaryType(r->type);
        switch (field) {
        case SQL_DESC_CONCISE_TYPE:
            return answer(reportedType(this, r->type));
        case SQL_COLUMN_LENGTH: {
            if (charOrBinary)
                return answer(r->length);
            // Other types have their length deduced from type, precision and scale. For an
            // unsigned DECIMAL or NUMERIC one is taken off, so a deduced 12 is answered as 11.
            SQLLEN length = deduceLength(r->type, r->precision, r->scale, 0);
            bool unsignedExact = (r->type == SQL_DECIMAL || r->type == SQL_NUMERIC) &&
                                 (r->attributeBits & BaseRecord::ATTR_UNSIGNED);
            return answer(unsignedExact ? length - 1 : length);
        }
        case SQL_COLUMN_PRECISION:
            // The ODBC 2 field gives the length for character and binary columns, whereas
            // SQL_DESC_PRECISION below gives the precision for every type.
            return answer(charOrBinary ? r->length : r->precision);
        case SQL_COLUMN_SCALE:
        case SQL_DESC_SCALE:
            return answer(r->type == SQL_TYPE_TIMESTAMP && r->scale < 0 ? 0 : r->scale);
        case SQL_DESC_UPDATABLE:
            // This changes the IRD record itself, so later readers of an unnamed column also see
            // it as not updatable.
            if (r->isUnnamed())
                r->updatable = 0;
            return answer(r->updatable);
        case SQL_DESC_TYPE:
            return answer(BaseRecord::verboseType(r->type));
        case SQL_DESC_PRECISION:
            return answer(r->precision);
        case SQL_DESC_NAME: {
            char scratch[16];
            return answerText(columnName(this, r, column, scratch));
        }
        case SQL_DESC_DISPLAY_SIZE:
        case SQL_DESC_UNSIGNED:
        case SQL_DESC_FIXED_PREC_SCALE:
        case SQL_DESC_AUTO_UNIQUE_VALUE:
        case SQL_DESC_CASE_SENSITIVE:
        case SQL_DESC_SEARCHABLE:
        case SQL_DESC_TYPE_NAME:
        case SQL_DESC_LITERAL_PREFIX:
        case SQL_DESC_LITERAL_SUFFIX:
        case SQL_DESC_LOCAL_TYPE_NAME:
        case SQL_DESC_TABLE_NAME:
        case SQL_DESC_BASE_TABLE_NAME:
        case SQL_DESC_SCHEMA_NAME:
        case SQL_DESC_CATALOG_NAME:
        case SQL_DESC_BASE_COLUMN_NAME:
        case SQL_DESC_LABEL:
        case SQL_DESC_NUM_PREC_RADIX:
        case SQL_DESC_LENGTH:
        case SQL_DESC_NULLABLE:
        case SQL_DESC_UNNAMED:
        case SQL_DESC_OCTET_LENGTH:
        case DESC_SERVER_COLUMN: {
            BaseFieldAnswer a;
            // The kind set in `a` tells which answer is valid. Text is copied out by answerText, a
            // pointer is answered as 0 and anything else as a number.
            if (baseAnswerField(ird, column, static_cast<SQLSMALLINT>(field), &a, &out, numericAttribute) != NX_OK)
                return SQL_ERROR;
            if (a.kind == BaseFieldAnswer::STRING)
                return answerText(a.text);
            return answer(a.kind == BaseFieldAnswer::POINTER ? 0 : a.number);
        }
        default:
            return nonStdColAttributes(column, field, &out, numericAttribute) == NX_OK ? SQL_SUCCESS : SQL_ERROR;
        }
    });
    return standardExit(call, rc);
}
