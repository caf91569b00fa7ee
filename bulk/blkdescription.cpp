// The table description once read: what each column is for the
// application, and releasing it all when the transfer ends.
#include <algorithm>
#include <cstring>

#include "bulk/blkerror.h"
#include "bulk/blkops.h"

namespace bulk {

// Turns the raw column descriptions into what the rest of the transfer works with, and takes the
// whole transfer down at its end. blkFinishDescription maps server types to client types, derives
// the counters and the labelled flag, and fills the formats. blkApplicationColumns and
// blkTableColumn then rely on that flag to translate between the application's column numbers and
// table indexes. blkReleaseTransfer returns this state to its defaults, so one descriptor can
// serve several transfers in turn.
int32_t blkClientTypeOf(uint8_t serverType, int32_t length)
{
    switch (serverType) {
    case 37: case 45: return VC_BINARY_TYPE;
    case 39: case 47: return VC_CHAR_TYPE;
    case 48: return VC_TINYINT_TYPE;
    case 52: return VC_SMALLINT_TYPE;
    case 56: return VC_INT_TYPE;
    case 59: return VC_REAL_TYPE;
    case 62: return VC_FLOAT_TYPE;
    case 58: return VC_SMALLDATETIME_TYPE;
    case 61: return VC_DATETIME_TYPE;
    case 122: return VC_SMALLMONEY_TYPE;
    case 60: return VC_MONEY_TYPE;
    case 50: return VC_BIT_TYPE;
    case 35: return VC_TEXT_TYPE;
    case 34: return VC_IMAGE_TYPE;
    case 108: return VC_NUMERIC_TYPE;
    case 106: return VC_DECIMAL_TYPE;
    case 103: return VC_SENSITIVITY_TYPE;
    case 104: return VC_BOUNDARY_TYPE;
    case 38:
        return length == 1 ? VC_TINYINT_TYPE : length == 2 ? VC_SMALLINT_TYPE
                                             : length == 4 ? VC_INT_TYPE : -1;
    case 109: return length == 4 ? VC_REAL_TYPE : length == 8 ? VC_FLOAT_TYPE : -1;
    case 111: return length == 4 ? VC_SMALLDATETIME_TYPE : length == 8 ? VC_DATETIME_TYPE : -1;
    case 110: return length == 4 ? VC_SMALLMONEY_TYPE : length == 8 ? VC_MONEY_TYPE : -1;
    default: return -1;
    }
}

namespace {

// Guards the choice of the identity column: the identity status bit counts only on integer,
// decimal and numeric types.
bool isNumberType(uint8_t serverType)
{
    switch (serverType) {
    case 48: case 52: case 56: case 38: case 106: case 108: return true;
    default: return false;
    }
}

} // namespace

// Needs columns and columnFormats filled to the same length, as both are indexed together. Returns
// 1, or the result of blkError for an unknown type or impossible row lengths; the fields set
// before an error keep their new values.
int32_t blkFinishDescription(BlkDesc* desc)
{
    desc->textColumns = 0;
    desc->defaultColumns = 0;
    desc->identityColumn = -1;
    desc->variableColumns = 0;
    for (size_t i = 0; i < desc->columns.size(); ++i) {
        BlkColumn& column = desc->columns[i];
        int32_t type = blkClientTypeOf(column.serverType, column.length);
        // Also catches a known type with an impossible length, such as server type 38 with length
        // 3.
        if (type < 0)
            return blkError(desc, blkOriginClient, 13,
                            {blkCurrentApiName(desc), blkNumber(column.serverType)});
        column.clientType = type;
        if (blkIsTextType(column.serverType) || blkIsLabelType(column.serverType))
            ++desc->textColumns;
        if (column.hasDefault)
            ++desc->defaultColumns;
        // The first match wins; the test for a negative index keeps later columns from replacing
        // it.
        if (column.identity() && isNumberType(column.serverType) && desc->identityColumn < 0)
            desc->identityColumn = static_cast<int32_t>(i);
        // Variable columns carry a negated number as offset, so the highest one is kept: offsets
        // 2, -1 and -2 give 2.
        if (column.isVariable())
            desc->variableColumns = std::max(desc->variableColumns, column.variableNumber());
        column.conversionFormat = column.serverType == blkBinary ? COM_FMT_FIXED_BINARY
                                  : column.serverType == blkChar ? COM_FMT_FIXED_CHAR
                                                                 : 0;
    }
    // A row has at least one byte, and its longest form cannot be shorter than its shortest.
    if (desc->minlen < 1 || desc->maxlen < desc->minlen)
        return blkError(desc, blkOriginDescription, 21,
                        {blkCurrentApiName(desc), blkNumber(desc->columnCount)});
    // A labelled table: a sensitivity label, then an int named "information".
    desc->labelled = false;
    // The size test comes first because both leading entries are read. The label's length is set
    // here, before the loop below copies lengths to the formats, so its maxLength becomes 255 as
    // well.
    if (desc->columns.size() >= 2 && desc->columns[0].serverType == blkSensitivity &&
        desc->columns[1].clientType == VC_INT_TYPE && desc->columns[1].length == 4 &&
        std::strcmp(desc->columnFormats[1].name, "information") == 0) {
        desc->labelled = true;
        desc->columns[0].length = 255;
    }
    for (size_t i = 0; i < desc->columns.size(); ++i) {
        const BlkColumn& column = desc->columns[i];
        ClientDataFormat& format = desc->columnFormats[i];
        format.datatype = column.clientType;
        format.maxLength = column.length;
        format.precision = column.precision;
        format.scale = column.scale;
        format.status = (column.nullable() ? VC_STATUS_NULLABLE : 0) |
                        (column.identity() ? VC_STATUS_IDENTITY : 0);
        format.count = 1;
    }
    return 1;
}

// The "information" column is always hidden from the application, and the label too unless labels
// were asked for. A labelled table of 5 columns thus shows 4 with labels and 3 without.
int32_t blkApplicationColumns(const BlkDesc* desc)
{
    if (!desc->labelled)
        return desc->columnCount;
    return desc->columnCount - (desc->labels ? 1 : 2);
}

// Gives the zero-based table index for a one-based application column, or -1 when out of range. In
// a labelled table index 1 is skipped: with labels, columns 1, 2, 3 become 0, 2, 3; without them,
// 1 and 2 become 2 and 3.
int32_t blkTableColumn(const BlkDesc* desc, int32_t colnum)
{
    if (colnum < 1 || colnum > blkApplicationColumns(desc))
        return -1;
    if (!desc->labelled)
        return colnum - 1;
    if (desc->labels)
        return colnum == 1 ? 0 : colnum;
    return colnum + 1;
}

// Can be called at any stage and more than once: freed pointers are set to null and the vectors
// emptied. The connection, context and client pointers stay, since they outlast one transfer.
void blkReleaseTransfer(BlkDesc* desc)
{
    // Pending results are cancelled first, because ct_cmd_drop refuses a command that still has
    // some. A failed drop is reported, but the cleanup goes on and the pointer is forgotten.
    if (desc->command != nullptr) {
        if (desc->resultsPending)
            desc->client->cancel(nullptr, desc->command, VC_CANCEL_ALL);
        if (desc->client->cmdDrop(desc->command) != 1)
            blkError(desc, blkOriginClient, 14, {blkCurrentApiName(desc), "ct_cmd_drop"});
        desc->command = nullptr;
    }
    desc->descFlags &= ~(blkCommandAllocated | blkRowChecked);
    // The default values are plain arrays owned by the library; clearing the vector alone would
    // leak them.
    for (BlkColumn& column : desc->columns)
        delete[] column.defaultValue;
    desc->columns.clear();
    desc->columnFormats.clear();
    delete[] desc->rowBuffer;
    desc->rowBuffer = nullptr;
    delete[] desc->conversionBuffer;
    desc->conversionBuffer = nullptr;
    desc->textQueue = BlkTextQueue{};
    desc->out = BlkCopyOut{};
    desc->resultsPending = false;
    desc->columnCount = desc->minlen = desc->maxlen = desc->variableColumns = 0;
    desc->textColumns = desc->defaultColumns = 0;
    desc->identityColumn = -1;
    desc->identityExplicit = false;
    desc->labelled = false;
    desc->columnsBound = desc->rowsInBatch = desc->unboundText = 0;
    desc->rowsPerBind = 1;
    desc->rowsPerBindFixed = false;
    desc->rowsTransferred = 0;
    desc->direction = 0;
    desc->phase = BlkPhase::none;
    std::memset(desc->tableName, 0, sizeof desc->tableName);
    std::memset(desc->databaseName, 0, sizeof desc->databaseName);
}

} // namespace bulk
