// Result sets from the server: describing the columns into the IRD with the
// server's datatype map, binding them for array fetches of ArraySize rows,
// making the rows current one by one, and reading the columns that are not
// bound (a text or image column and those after it) with ct_get_data.
#include <cstring>

#include "driver/vrnconnection.h"
#include "driver/vrndescriptor.h"
#include "driver/vrnstatement.h"
#include "framework/basedescriptor.h"
#include "framework/currentlist.h"
#include "support/ram.h"

namespace {

// Used twice in describeResult: a character column gets one more byte of valueWidth for its NUL,
// and is bound with VC_FMT_NULLTERM. A datatype added here changes both.
bool isCharacterDatatype(int32_t datatype) {
    return datatype == VC_CHAR_TYPE || datatype == VC_VARCHAR_TYPE || datatype == VC_SENSITIVITY_TYPE ||
           datatype == VC_BOUNDARY_TYPE;
}

// A long column ends the bound part of a result. describeResult leaves it and the columns after it
// out of the binding and fetches one row at a time.
bool isLongDatatype(int32_t datatype) {
    return datatype == VC_TEXT_TYPE || datatype == VC_IMAGE_TYPE;
}

// User types of fixed-length char and binary columns.
constexpr int32_t kUserTypeChar = 1, kUserTypeBinary = 3;
// The largest signed 32-bit and 16-bit values, reported as length and precision of text and image
// columns in place of the server's maxLength.
constexpr int32_t kLongLength = 2147483647;
constexpr SQLSMALLINT kLongPrecision = 32767;

// The ODBC description of a server datatype.
NxStatus applyDatatypeMap(VrnIRDRecord* r) {
    const ClientDataFormat& f = r->format;
    const char* typeName = nullptr;
    SQLLEN width = f.maxLength;
    // For the cases that take their size from here. A case that does not call it keeps the
    // precision and scale that describeResult stored before the call, and leaves length and
    // octetLength alone.
    auto sizes = [r](SQLLEN length, SQLSMALLINT precision, SQLSMALLINT scale) {
        r->length = length;
        r->octetLength = length;
        r->precision = precision;
        r->scale = scale;
    };
    switch (f.datatype) {
    case VC_CHAR_TYPE:
        // Fixed and variable character columns arrive under this one datatype, so the user type
        // tells them apart: 1 gives char and SQL_CHAR, another value varchar and SQL_VARCHAR.
        typeName = f.userType == kUserTypeChar ? "char" : "varchar";
        r->type = f.userType == kUserTypeChar ? SQL_CHAR : SQL_VARCHAR;
        sizes(width, static_cast<SQLSMALLINT>(width), 0);
        r->attributeBits |= BaseRecord::ATTR_CASE_SENSITIVE;
        break;
    case VC_VARCHAR_TYPE:
    case VC_SENSITIVITY_TYPE:
    case VC_BOUNDARY_TYPE:
        typeName = "varchar";
        r->type = SQL_VARCHAR;
        sizes(width, static_cast<SQLSMALLINT>(width), 0);
        r->attributeBits |= BaseRecord::ATTR_CASE_SENSITIVE;
        break;
    case VC_BINARY_TYPE:
        // Tested before the user type, so a timestamp column keeps its own type name even where
        // the user type says binary. To ODBC it is plain SQL_VARBINARY data.
        if (f.status & VC_STATUS_TIMESTAMP) {
            typeName = "timestamp";
            r->type = SQL_VARBINARY;
        } else if (f.userType == kUserTypeBinary) {
            typeName = "binary";
            r->type = SQL_BINARY;
        } else {
            typeName = "varbinary";
            r->type = SQL_VARBINARY;
        }
        sizes(width, static_cast<SQLSMALLINT>(width), 0);
        break;
    case VC_VARBINARY_TYPE:
        typeName = "varbinary";
        r->type = SQL_VARBINARY;
        sizes(width, static_cast<SQLSMALLINT>(width), 0);
        break;
    case VC_TEXT_TYPE:
        typeName = "text";
        r->type = SQL_LONGVARCHAR;
        sizes(kLongLength, kLongPrecision, 0);
        r->attributeBits |= BaseRecord::ATTR_CASE_SENSITIVE;
        // In ODBC terms the column can be searched with LIKE but not with comparisons. This
        // replaces the SQL_PRED_SEARCHABLE that describeResult set first.
        r->searchable = SQL_PRED_CHAR;
        break;
    case VC_IMAGE_TYPE:
        typeName = "image";
        r->type = SQL_LONGVARBINARY;
        sizes(kLongLength, kLongPrecision, 0);
        r->searchable = SQL_PRED_CHAR;
        break;
    case VC_TINYINT_TYPE:
        typeName = "tinyint";
        r->type = SQL_TINYINT;
        r->attributeBits |= BaseRecord::ATTR_UNSIGNED;
        r->searchable = SQL_PRED_BASIC;
        break;
    case VC_SMALLINT_TYPE:
        typeName = "smallint";
        r->type = SQL_SMALLINT;
        r->searchable = SQL_PRED_BASIC;
        break;
    case VC_INT_TYPE:
        typeName = "int";
        r->type = SQL_INTEGER;
        r->searchable = SQL_PRED_BASIC;
        break;
    case VC_REAL_TYPE:
        typeName = "real";
        r->type = SQL_REAL;
        r->searchable = SQL_PRED_BASIC;
        // describeResult sets SERVER_COLUMN before it calls this function, and real and float take
        // it back. With the two steps in the other order the bit would stay on.
        r->stringBits &= ~BaseIRDRecord::SERVER_COLUMN;
        break;
    case VC_FLOAT_TYPE:
        typeName = "float";
        r->type = SQL_FLOAT;
        r->searchable = SQL_PRED_BASIC;
        r->stringBits &= ~BaseIRDRecord::SERVER_COLUMN;
        break;
    case VC_BIT_TYPE:
        typeName = "bit";
        r->type = SQL_BIT;
        r->length = 1;
        r->searchable = SQL_PRED_NONE;
        break;
    case VC_DATETIME_TYPE:
    case VC_SMALLDATETIME_TYPE: {
        bool small = f.datatype == VC_SMALLDATETIME_TYPE;
        typeName = small ? "smalldatetime" : "datetime";
        r->type = SQL_TYPE_TIMESTAMP;
        // SQL_TYPE_TIMESTAMP is the concise type; ODBC descriptors carry the subcode beside it.
        r->datetimeIntervalCode = SQL_CODE_TIMESTAMP;
        // 16 is the size in bytes of SQL_TIMESTAMP_STRUCT. The precision counts characters:
        // yyyy-mm-dd hh:mm:ss.fff has 23 with its 3 decimals, and yyyy-mm-dd hh:mm has 16 with
        // none.
        sizes(16, small ? 16 : 23, small ? 0 : 3);
        break;
    }
    case VC_MONEY_TYPE:
    case VC_SMALLMONEY_TYPE: {
        bool small = f.datatype == VC_SMALLMONEY_TYPE;
        typeName = small ? "smallmoney" : "money";
        r->type = SQL_DECIMAL;
        // With the 4 decimals below, money has 15 digits before the point and smallmoney 6.
        r->precision = small ? 10 : 19;
        r->scale = 4;
        r->attributeBits |= BaseRecord::ATTR_FIXED_PREC_SCALE;
        r->searchable = SQL_PRED_BASIC;
        break;
    }
    case VC_NUMERIC_TYPE:
    case VC_DECIMAL_TYPE:
        typeName = f.datatype == VC_NUMERIC_TYPE ? "numeric" : "decimal";
        r->type = f.datatype == VC_NUMERIC_TYPE ? SQL_NUMERIC : SQL_DECIMAL;
        // Replaces the byte width that describeResult stored as the precision. For numeric and
        // decimal the server's own digits count.
        r->precision = static_cast<SQLSMALLINT>(f.precision);
        r->scale = static_cast<SQLSMALLINT>(f.scale);
        r->searchable = SQL_PRED_BASIC;
        break;
    default:
        // A datatype this driver does not know arrives as its bytes.
        typeName = "varbinary";
        r->type = SQL_VARBINARY;
        sizes(width, static_cast<SQLSMALLINT>(width), 0);
        break;
    }
    return r->setTypeName(typeName);
}

} // namespace

// Works in two passes. The first describes the columns and settles how many rows a batch can have;
// the second allocates the arrays for that number. bindColumns and fetchRow depend on what it
// leaves: the formats, the arrays, rowsPerBatch and boundColumns.
NxStatus VrnStatement::describeResult() {
    int32_t items = 0;
    if (ct_res_info(command, VC_NUM_ITEMS, &items, sizeof items, nullptr) != VC_SUCCEED)
        return NX_ERROR;
    // A result without columns counts as described, and returns before the IRD is touched and
    // without newResultDescribed.
    if (items <= 0) {
        resultColumns = 0;
        resultDescribed = true;
        return NX_OK;
    }
    // 65534 is the limit because n + 1 must still fit in 16 bits for unboundCount_. It also lets
    // the uint16_t loops up to n end: at 65535 the counter would wrap to 0 before it passed n.
    if (items > 0xfffe) {
        addOdbcError(SQLSTATE_HY000);
        return NX_ERROR;
    }
    auto n = static_cast<uint16_t>(items);
    if (allocArrays(n, ArraysIRD) != NX_OK)
        return NX_ERROR;
    resultColumns = n;
    // Despite its name this is the number of the first column that is not bound; 0 means that the
    // whole row is bound.
    boundColumns = 0;
    // An array size of 0 counts as 1. The loop below may lower the number but does not raise it.
    uint64_t rows = vrnConnection()->arraySize ? vrnConnection()->arraySize : 1;
    for (uint16_t i = 1; i <= n; ++i) {
        auto* r = static_cast<VrnIRDRecord*>(ird->record(i));
        r->attributeBits = 0;
        // The record may still hold arrays sized for another result. They go before the format
        // that describes them is cleared.
        r->freeArrays();
        r->format = ClientDataFormat{};
        if (ct_describe(command, i, &r->format) != VC_SUCCEED)
            return NX_ERROR;
        const ClientDataFormat& f = r->format;
        r->serverDatatype = f.datatype;
        // The distance in bytes between two rows in the value array: a character column of 30
        // takes 31 with its NUL. columnValue finds a row with the same width.
        r->valueWidth = f.maxLength + (isCharacterDatatype(f.datatype) ? 1 : 0);
        if (f.nameLength > 0 && r->setName(f.name, static_cast<size_t>(f.nameLength)) != NX_OK)
            return NX_ERROR;
        // First guesses for the datatypes whose case in applyDatatypeMap sets no precision or
        // scale. The cut at 32767 keeps a longer column from wrapping to a negative SQLSMALLINT.
        r->precision = static_cast<SQLSMALLINT>(f.maxLength > 32767 ? 32767 : f.maxLength);
        r->scale = static_cast<SQLSMALLINT>(f.scale);
        r->nullable = (f.status & VC_STATUS_NULLABLE) ? SQL_NULLABLE : SQL_NO_NULLS;
        r->updatable = SQL_ATTR_READWRITE_UNKNOWN;
        if (f.status & VC_STATUS_IDENTITY)
            r->attributeBits |= BaseRecord::ATTR_AUTO_UNIQUE;
        r->searchable = SQL_PRED_SEARCHABLE;
        r->stringBits |= BaseIRDRecord::SERVER_COLUMN;
        if (applyDatatypeMap(r) != NX_OK)
            return NX_ERROR;
        // The origin is extra information: when the server gives none, the column stays described
        // without table names and the call goes on.
        ClientColumnOrigin origin{};
        if (ct_describe_origin(command, i, &origin) == VC_SUCCEED) {
            if (origin.tableLength > 0 &&
                (r->setBaseTableName(origin.table) != NX_OK || r->setTableName(origin.table) != NX_OK))
                return NX_ERROR;
            if (origin.columnLength > 0 && r->setBaseColumnName(origin.column) != NX_OK)
                return NX_ERROR;
        }
        // The first long column sets the boundary and later ones leave it. The batch shrinks to
        // one row because ct_get_data reads from the row just fetched.
        if (isLongDatatype(f.datatype)) {
            if (!boundColumns)
                boundColumns = i;
            rows = 1;
        } else if (r->valueWidth > 0 && rows > 4294967295u / static_cast<uint32_t>(r->valueWidth)) {
            // Keeps rows times width within 32 bits for this column. At a width of 256 at most
            // 16777215 rows are left.
            rows = 4294967295u / static_cast<uint32_t>(r->valueWidth);
        }
    }
    rowsPerBatch = static_cast<uint32_t>(rows);
    // With a text column at 3 of 5, boundColumns is 3, so columns 1 and 2 are bound and 3 to 5 are
    // read later. With one at 1 this is 0 and nothing is bound.
    uint16_t lastBound = boundColumns ? static_cast<uint16_t>(boundColumns - 1) : n;
    for (uint16_t i = 1; i <= lastBound; ++i) {
        auto* r = static_cast<VrnIRDRecord*>(ird->record(i));
        // Must wait for this second pass, as a later column may still have lowered the row count.
        if (r->allocArrays(rowsPerBatch) != NX_OK)
            return NX_ERROR;
        // From here on the format describes the program's buffer, with the NUL counted, and no
        // longer the server's column. bindColumns passes it on as it stands.
        r->format.maxLength = r->valueWidth;
        r->format.count = static_cast<int32_t>(rowsPerBatch);
        r->format.format = isCharacterDatatype(r->format.datatype) ? VC_FMT_NULLTERM : VC_FMT_UNUSED;
    }
    if (boundColumns) {
        // One entry more than there are columns, so that the column number is the index and entry
        // 0 stays unused. The zeroed memory gives each entry no buffer and a capacity of 0, from
        // which readUnbound starts.
        unbound_ = static_cast<UnboundValue*>(ramAllocZ(sizeof(UnboundValue) * (n + 1u)));
        if (!unbound_)
            return NX_ERROR;
        unboundCount_ = static_cast<uint16_t>(n + 1);
        for (uint16_t i = 0; i <= n; ++i)
            unbound_[i].length = -1;
    }
    // An empty batch makes the first fetchRow go to the server.
    batchRow = batchRows = 0;
    nextColumn = 0;
    resultDescribed = true;
    newResultDescribed();
    return NX_OK;
}

// Needs describeResult first: the formats, arrays and row count come from there. ct_bind keeps the
// addresses for later fetches, so the arrays must stay in place while rows are read.
NxStatus VrnStatement::bindColumns() {
    uint16_t lastBound = boundColumns ? static_cast<uint16_t>(boundColumns - 1) : resultColumns;
    for (uint16_t i = 1; i <= lastBound; ++i) {
        auto* r = static_cast<VrnIRDRecord*>(ird->record(i));
        if (ct_bind(command, i, &r->format, r->valueArray, r->copiedLengths, r->indicators) != VC_SUCCEED)
            return NX_ERROR;
    }
    return NX_OK;
}

// Makes the next row current, going to the server only when the batch is used up. *noData starts
// as 1, so an error return also says that there is no row.
NxStatus VrnStatement::fetchRow(uint16_t* noData) {
    *noData = 1;
    if (execMode & LinkLost) {
        addOdbcError(27); // 08S01: the rows went with the link
        return NX_ERROR;
    }
    // Asking again after the end is no error: the answer is once more no data, without a call to
    // the server.
    if (!command || (cursorState & EndOfResults))
        return NX_OK;
    // With batches of 10 and 25 rows, the server is asked at rows 1, 11 and 21, and once more
    // after row 25 to learn of the end.
    if (batchRow >= batchRows) {
        batchRow = 0;
        int32_t rowsRead = 0;
        setQueryTimeout();
        int32_t rc = ct_fetch(command, VC_UNUSED, VC_UNUSED, VC_UNUSED, &rowsRead);
        if (rc == VC_END_DATA) {
            cursorState |= EndOfResults;
            // With batchRow also 0, columnValue now answers 24000 instead of handing out the last
            // row again.
            batchRows = 0;
            // Read ahead past the done record: when nothing follows the
            // connection is free for the other statements. What the next
            // result says waits for SQLMoreResults.
            uint32_t before = baseCurrentRecordCount();
            int32_t type = 0;
            lastResults = ct_results(command, &type);
            while (lastResults == VC_SUCCEED && type == VC_CMD_DONE)
                lastResults = ct_results(command, &type);
            // The type is kept because ct_results has already moved on to that result and would
            // not report it a second time.
            if (lastResults == VC_SUCCEED)
                nextResultType = type;
            else if (lastResults == VC_FAIL)
                return NX_ERROR;
            holdMessagesFrom(before);
            return NX_OK;
        }
        if (rc == VC_CANCELLED) {
            lastResults = VC_CANCELLED;
            addOdbcError(65);
            return NX_ERROR;
        }
        // A cut value (VC_ROW_FAIL) is a problem of its row, reported with
        // the value; anything else is the server's or the link's failure.
        if (rc != VC_SUCCEED && rc != VC_ROW_FAIL) {
            // A dead link is dropped first. The general HY000 is added only where the list has no
            // error yet, so that the failure has a diagnostic without hiding a more exact one.
            if (vrnConnection()->isLinkDead(linkInUse()))
                dropConnection();
            if (!baseCurrentListHasError())
                addOdbcError(SQLSTATE_HY000);
            return NX_ERROR;
        }
        // A fetch that delivered counts as at least one row, even when it gives no row count.
        batchRows = rowsRead > 0 ? static_cast<uint32_t>(rowsRead) : 1;
    }
    // Counts from 1, since 0 stands for no current row; columnValue subtracts one for the index.
    ++batchRow;
    *noData = 0;
    nextColumn = 0;
    // Marks the values of the row before as gone, but keeps their buffers and capacities for the
    // next row.
    for (uint16_t i = 0; unbound_ && i < unboundCount_; ++i)
        unbound_[i].length = -1;
    return NX_OK;
}

// ct_get_data goes forward only, so columns passed over on the way to the one wanted are read and
// kept in unbound_ as well. The application can then still ask for them.
NxStatus VrnStatement::readUnbound(uint16_t column) {
    for (uint16_t c = static_cast<uint16_t>(nextColumn + 1); c <= column; ++c) {
        UnboundValue& v = unbound_[c];
        v.length = 0;
        for (;;) {
            // Each read gets at least 4096 bytes of room. The buffer starts at 8192 and doubles,
            // first when more than 4096 bytes of it are filled.
            if (v.capacity - v.length < 4096) {
                int64_t grown = v.capacity ? v.capacity * 2 : 8192;
                // ct_get_data takes 32-bit lengths. The buffer can reach 1073741824 bytes; the
                // next doubling would be 2147483648 and ends in HY001.
                if (grown > INT32_MAX) {
                    addOdbcError(SQLSTATE_HY001);
                    return NX_ERROR;
                }
                if (ramResize(&v.data, static_cast<size_t>(grown)) != NX_OK)
                    return NX_ERROR;
                v.capacity = grown;
            }
            int32_t got = 0;
            // VC_SUCCEED means that more of this column follows, so the loop goes on. VC_END_ITEM
            // and VC_END_DATA end the column, and the bytes that came with them still count.
            int32_t rc = ct_get_data(command, c, v.data + v.length, static_cast<int32_t>(v.capacity - v.length), &got);
            if (rc != VC_SUCCEED && rc != VC_END_ITEM && rc != VC_END_DATA)
                return NX_ERROR;
            v.length += got > 0 ? got : 0;
            if (rc != VC_SUCCEED)
                break;
        }
        // Nothing at all is NULL: the server keeps an empty value as a blank.
        if (v.length == 0) {
            v.length = -1;
        } else if (auto* r = static_cast<VrnIRDRecord*>(irdRecord(c));
                   r->serverDatatype == VC_NUMERIC_TYPE || r->serverDatatype == VC_DECIMAL_TYPE) {
            // A bound numeric starts with its precision and scale; a value
            // read in pieces has only its sign and digits.
            std::memmove(v.data + 2, v.data, static_cast<size_t>(v.length));
            // With precision 10, scale 2 and 5 bytes read, the value becomes 7 bytes: 10, 2 and
            // the five. decodeValue thus gets one layout for both ways of reading.
            v.data[0] = static_cast<char>(r->format.precision);
            v.data[1] = static_cast<char>(r->format.scale);
            v.length += 2;
        }
        nextColumn = c;
    }
    return NX_OK;
}

// Finds the raw bytes of a column in the current row, in the fetch arrays or in the buffers of
// readUnbound, and leaves the conversion to decodeValue. A raw length of -1 stands for NULL on
// both ways.
NxStatus VrnStatement::columnValue(uint16_t column, const void** data, int64_t* length, uint16_t* sourceType) {
    auto* r = static_cast<VrnIRDRecord*>(irdRecord(column));
    if (!r || batchRow == 0) {
        addOdbcError(SQLSTATE_24000);
        return NX_ERROR;
    }
    const void* raw = nullptr;
    int64_t rawLength = -1;
    if (boundColumns && column >= boundColumns) {
        // A column already passed in this row comes from its buffer, since the server would not
        // send it again.
        if (column > nextColumn && readUnbound(column) != NX_OK)
            return NX_ERROR;
        raw = unbound_[column].data;
        rawLength = unbound_[column].length;
    } else {
        // The third row of a batch has index 2; at a width of 31 its value starts at byte 62.
        uint32_t row = batchRow - 1;
        bool isNull = r->indicators[row] == -1;
        raw = static_cast<const char*>(r->valueArray) + static_cast<size_t>(r->valueWidth) * row;
        rawLength = isNull ? -1 : r->copiedLengths[row];
        if (rawLength == 0)
            rawLength = -1; // the server sends no empty values: none is NULL
    }
    return decodeValue(r, raw, rawLength, data, length, sourceType);
}
