// blk_init for copy-in: learn the table's description and open the bulk
// stream. At protocol levels 7363 and 7364 the server describes the table
// in answer to "insert bulk"; at older levels the library reads the
// catalog itself. Results of every batch go through one reader that hands
// row results to the phase's handlers.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "bulk/blkerror.h"
#include "bulk/blkops.h"
#include "bulk/blktablename.h"

namespace bulk {

namespace {

// The steps here run under blk_init and, between batches, under blk_done, so messages take the
// name of the call in progress.
const char* api(BlkDesc* desc) { return blkCurrentApiName(desc); }

int32_t clientFailed(BlkDesc* desc, const char* function)
{
    return blkError(desc, blkOriginClient, 14, {api(desc), function});
}

// Gives up on the results still to come of the command being read.
int32_t failPending(BlkDesc* desc)
{
    // Nothing is cancelled once the results have been read to their end or when the send itself
    // failed, since resultsPending is false then. transferFailed is set in either case.
    if (desc->resultsPending && desc->command != nullptr) {
        desc->client->cancel(nullptr, desc->command, VC_CANCEL_ALL);
        desc->resultsPending = false;
    }
    desc->transferFailed = true;
    return 0;
}

// The steps form a circle: readNext asks for a result, gotResult takes it and starts fetching, and
// fetched goes on to the next row or back to readNext. At the end of the results phaseEnd may send
// another batch, which enters the circle again through afterSend. A step that pushes nothing ends
// the chain, and its answer goes to the step stacked below.
int32_t readNext(ComAsyncOp* op, int32_t status);
int32_t gotResult(ComAsyncOp* op, int32_t status);
int32_t fetched(ComAsyncOp* op, int32_t status);
int32_t afterSend(ComAsyncOp* op, int32_t status);
int32_t sendBatch(BlkDesc* desc, const std::string& text, BlkPhase phase);
int32_t openStream(BlkDesc* desc);
int32_t describeFromServer(BlkDesc* desc);
int32_t catalogQueries(BlkDesc* desc);
int32_t defaultQueries(BlkDesc* desc);
int32_t insertBulkOlder(BlkDesc* desc);
int32_t precisionQuery(BlkDesc* desc);
int32_t afterDescription(BlkDesc* desc);

// The client library writes to value on later fetches, after this function has returned. The
// callers therefore pass fields of the descriptor, never locals.
int32_t bindInt(BlkDesc* desc, int32_t item, int32_t* value)
{
    ClientDataFormat format{};
    format.datatype = VC_INT_TYPE;
    format.maxLength = 4;
    format.count = 1;
    if (desc->client->bind(desc->command, item, &format, value, nullptr, nullptr) != 1)
        return clientFailed(desc, "ct_bind");
    return 1;
}

// The buffer is not relied on to be terminated: setName and rowsEnded end the text themselves,
// using the length left in copied.
int32_t bindText(BlkDesc* desc, int32_t item, char* buffer, int32_t size, int32_t* copied)
{
    ClientDataFormat format{};
    format.datatype = VC_CHAR_TYPE;
    format.maxLength = size;
    format.count = 1;
    if (desc->client->bind(desc->command, item, &format, buffer, copied, nullptr) != 1)
        return clientFailed(desc, "ct_bind");
    return 1;
}

int32_t itemCount(BlkDesc* desc, int32_t* count)
{
    *count = 0;
    if (desc->client->resInfo(desc->command, VC_NUM_ITEMS, count, 4, nullptr) != 1)
        return clientFailed(desc, "ct_res_info");
    return 1;
}

int32_t allocateColumns(BlkDesc* desc, int32_t count)
{
    // The count comes from the server, so it is checked before it sizes the two arrays.
    if (count < 1 || count > 1024)
        return blkError(desc, blkOriginDescription, 21, {api(desc), blkNumber(count)});
    desc->columnCount = count;
    desc->columns.assign(static_cast<size_t>(count), BlkColumn{});
    desc->columnFormats.assign(static_cast<size_t>(count), ClientDataFormat{});
    desc->rowIndex = 0;
    return 1;
}

void setName(BlkDesc* desc, size_t column)
{
    ClientDataFormat& format = desc->columnFormats[column];
    int32_t length = desc->descRow.nameLength;
    // A length that leaves no room for the terminator, or a negative one, is not used; the name is
    // then measured in the buffer, up to VC_MAX_NAME - 1 characters.
    if (length < 0 || length > VC_MAX_NAME - 1)
        length = static_cast<int32_t>(strnlen(desc->descRow.name, VC_MAX_NAME - 1));
    std::memcpy(format.name, desc->descRow.name, static_cast<size_t>(length));
    format.name[length] = '\0';
    format.nameLength = length;
}

// ---- levels 7363 and 7364 -------------------------------------------------

// The description result: one row per column.
int32_t describeTableResult(BlkDesc* desc)
{
    int32_t count = 0;
    if (itemCount(desc, &count) != 1)
        return 0;
    // Level 7364 adds precision and scale as items 11 and 12; level 7363 stops at 10.
    int32_t expected = desc->protocolLevel >= 7364 ? 12 : 10;
    if (count != expected)
        return blkError(desc, blkOriginDescription, 21, {api(desc), blkNumber(count)});
    for (int32_t item = 1; item <= count; ++item) {
        ClientDataFormat format{};
        if (desc->client->describe(desc->command, item, &format) != 1)
            return clientFailed(desc, "ct_describe");
        // Item k goes to values[k - 1], and item 4, the name, to its own buffer. values[3] is thus
        // left unused, so that the other indexes still follow the item numbers.
        int32_t r = item == 4 ? bindText(desc, item, desc->descRow.name, VC_MAX_NAME,
                                         &desc->descRow.nameLength)
                              : bindInt(desc, item, &desc->descRow.values[item - 1]);
        if (r != 1)
            return 0;
    }
    // Cleared so that describeTableEnd can recognise a result without rows; the first row sets the
    // real count.
    desc->columnCount = 0;
    desc->rowIndex = 0;
    return 1;
}

int32_t describeTableRow(BlkDesc* desc)
{
    const int32_t* v = desc->descRow.values;
    // The lengths and the column count concern the whole table and are taken from the first row
    // only. The arrays must exist before that same row is stored as column 0.
    if (desc->rowIndex == 0) {
        if (allocateColumns(desc, v[2]) != 1)
            return 0;
        desc->minlen = v[0];
        desc->maxlen = v[1];
    }
    // With 5 columns announced, a sixth row is refused here and reported as 6.
    if (desc->rowIndex >= desc->columnCount)
        return blkError(desc, blkOriginDescription, 21, {api(desc), blkNumber(desc->rowIndex + 1)});
    auto index = static_cast<size_t>(desc->rowIndex++);
    BlkColumn& column = desc->columns[index];
    setName(desc, index);
    column.colid = static_cast<uint8_t>(v[4]);
    column.serverType = static_cast<uint8_t>(v[5]);
    column.length = v[6];
    column.status = static_cast<uint8_t>(v[7]);
    column.offset = static_cast<int16_t>(v[8]);
    // A default id of 0 means that the column has no default.
    column.hasDefault = v[9] != 0;
    column.defaultId = v[9];
    // At 7363 these two values were never bound, so precisionQuery fetches them later.
    if (desc->protocolLevel >= 7364) {
        column.precision = v[10];
        column.scale = v[11];
    }
    return 1;
}

int32_t describeTableEnd(BlkDesc* desc)
{
    // Too few rows are an error too, since the columns without a row would stay blank.
    if (desc->columnCount < 1 || desc->rowIndex != desc->columnCount)
        return blkError(desc, blkOriginDescription, 21, {api(desc), blkNumber(desc->rowIndex)});
    // This has to run before the defaults result arrives, which depends on defaultColumns and
    // clientType; the row handler sets neither.
    return blkFinishDescription(desc);
}

// The defaults result: one column per column that has a default, typed as
// that column. At older levels one result per default instead.
int32_t bindDefault(BlkDesc* desc, int32_t item, BlkColumn& column, const ClientDataFormat& described)
{
    // Room for the larger of the described and the column's length, and at least one byte: a
    // described length of 4 on a column of 255 gives 255.
    int32_t size = std::max({described.maxLength, column.length, 1});
    if (column.clientType == VC_NUMERIC_TYPE || column.clientType == VC_DECIMAL_TYPE)
        size = std::max(size, static_cast<int32_t>(VC_NUMERIC_SIZE));
    delete[] column.defaultValue;
    // The column owns this buffer. The fetch writes into it and into defaultLength, so both must
    // stay in place until the result has been read.
    column.defaultValue = new uint8_t[static_cast<size_t>(size)]();
    column.defaultLength = 0;
    ClientDataFormat format{};
    format.datatype = column.clientType;
    format.maxLength = size;
    // The column's own precision comes first. The described one serves only while the column's is
    // still 0, and the scale is taken from the same source as the precision.
    format.precision = column.precision != 0 ? column.precision : described.precision;
    format.scale = column.precision != 0 ? column.scale : described.scale;
    format.count = 1;
    if (desc->client->bind(desc->command, item, &format, column.defaultValue,
                           &column.defaultLength, nullptr) != 1)
        return clientFailed(desc, "ct_bind");
    return 1;
}

int32_t describedDefaultsResult(BlkDesc* desc)
{
    int32_t count = 0;
    if (itemCount(desc, &count) != 1)
        return 0;
    if (count != desc->defaultColumns)
        return blkError(desc, blkOriginDescription, 29,
                        {api(desc), blkNumber(count), blkNumber(desc->defaultColumns)});
    int32_t item = 0;
    for (BlkColumn& column : desc->columns) {
        if (!column.hasDefault)
            continue;
        // Items are numbered over the columns that have a default: if these are columns 2 and 5,
        // their defaults are items 1 and 2.
        ++item;
        ClientDataFormat format{};
        if (desc->client->describe(desc->command, item, &format) != 1)
            return clientFailed(desc, "ct_describe");
        // Here the default must already have the column's type. At older levels defaultsResult
        // makes no such check and binds to the column's type directly.
        if (format.datatype != column.clientType)
            return blkError(desc, blkOriginData, 19, {api(desc), "datatype"});
        if (bindDefault(desc, item, column, format) != 1)
            return 0;
    }
    return 1;
}

// ---- older levels ---------------------------------------------------------

int32_t catalogResult(BlkDesc* desc)
{
    // The cases follow the order of the three selects in catalogQueries, so a change there has to
    // be made here and in catalogRow as well.
    switch (desc->resultIndex) {
    case 0: return bindInt(desc, 1, &desc->descRow.values[0]);
    case 1:
        return bindInt(desc, 1, &desc->descRow.values[0]) == 1 &&
               bindInt(desc, 2, &desc->descRow.values[1]) == 1;
    case 2: {
        if (bindText(desc, 1, desc->descRow.name, VC_MAX_NAME, &desc->descRow.nameLength) != 1)
            return 0;
        // Item 1 is the name; items 2 to 7 land in values[1] to values[6], where catalogRow reads
        // them.
        for (int32_t item = 2; item <= 7; ++item)
            if (bindInt(desc, item, &desc->descRow.values[item - 1]) != 1)
                return 0;
        desc->rowIndex = 0;
        return 1;
    }
    default:
        return blkError(desc, blkOriginClient, 18, {api(desc), blkNumber(desc->resultIndex + 1), "ct_results"});
    }
}

int32_t catalogRow(BlkDesc* desc)
{
    const int32_t* v = desc->descRow.values;
    switch (desc->resultIndex) {
    // The first select yields the number of columns, which must size the arrays before the third
    // one fills them.
    case 0: return allocateColumns(desc, v[0]);
    case 1:
        desc->minlen = v[0];
        desc->maxlen = v[1];
        return 1;
    // Only the third result gets here, because catalogResult refuses a fourth before any of its
    // rows is fetched.
    default: {
        if (desc->columnCount < 1 || desc->rowIndex >= desc->columnCount)
            return blkError(desc, blkOriginDescription, 21,
                            {api(desc), blkNumber(desc->rowIndex + 1)});
        auto index = static_cast<size_t>(desc->rowIndex++);
        BlkColumn& column = desc->columns[index];
        setName(desc, index);
        column.length = v[1];
        column.offset = static_cast<int16_t>(v[2]);
        column.colid = static_cast<uint8_t>(v[3]);
        column.serverType = static_cast<uint8_t>(v[4]);
        column.status = static_cast<uint8_t>(v[5]);
        column.defaultId = v[6];
        column.hasDefault = v[6] != 0;
        return 1;
    }
    }
}

// Gives the type to which a default is converted on the server, so that it arrives in a form the
// column can be bound to. For a type not listed it answers null, and defaultQueries then asks for
// the default unconverted.
const char* defaultTypeName(uint8_t serverType)
{
    switch (serverType) {
    case 37: case 45: return "varbinary(255)";
    case 39: case 47: return "varchar(255)";
    case 48: return "tinyint";
    case 52: return "smallint";
    case 56: return "int";
    case 38: return "int null";
    case 59: return "real";
    case 62: return "float";
    case 109: return "float null";
    case 58: return "smalldatetime";
    case 61: return "datetime";
    case 111: return "datetime null";
    case 122: return "smallmoney";
    case 60: return "money";
    case 110: return "money null";
    case 108: return "numeric";
    case 106: return "decimal";
    default: return nullptr;
    }
}

int32_t defaultsResult(BlkDesc* desc)
{
    // Result k holds the default of the k-th column that has one.
    int32_t k = desc->resultIndex;
    for (BlkColumn& column : desc->columns) {
        if (!column.hasDefault)
            continue;
        // k counts down over the columns with a default. With defaults on columns 2 and 5, result
        // 1 passes column 2, which brings k to 0, and stops at column 5.
        if (k-- != 0)
            continue;
        ClientDataFormat format{};
        if (desc->client->describe(desc->command, 1, &format) != 1)
            return clientFailed(desc, "ct_describe");
        return bindDefault(desc, 1, column, format);
    }
    return blkError(desc, blkOriginDescription, 29,
                    {api(desc), blkNumber(desc->resultIndex + 1), blkNumber(desc->defaultColumns)});
}

// ---- precision and scale below 7364 ---------------------------------------

// Below 7364 neither the description nor the column query carries the
// precision and scale of numeric and decimal columns; without them no value
// can be converted into such a column, nor its default be read exactly.
bool needsPrecision(const BlkDesc* desc)
{
    if (desc->protocolLevel >= 7364)
        return false;
    return std::any_of(desc->columns.begin(), desc->columns.end(), [](const BlkColumn& c) {
        return c.clientType == VC_NUMERIC_TYPE || c.clientType == VC_DECIMAL_TYPE;
    });
}

int32_t precisionRow(BlkDesc* desc)
{
    const int32_t* v = desc->descRow.values;
    for (size_t i = 0; i < desc->columns.size(); ++i) {
        BlkColumn& column = desc->columns[i];
        // Matched by column id, not by position, because the query returns only the numeric and
        // decimal columns.
        if (column.colid != v[0] ||
            (column.clientType != VC_NUMERIC_TYPE && column.clientType != VC_DECIMAL_TYPE))
            continue;
        if (v[1] < 1 || v[1] > VC_MAX_PRECISION || v[2] < 0 || v[2] > v[1])
            return blkError(desc, blkOriginDescription, 21, {api(desc), blkNumber(v[1])});
        // Stored in both places, since blkFinishDescription has already run and will not carry the
        // values over to the format.
        column.precision = v[1];
        column.scale = v[2];
        desc->columnFormats[i].precision = v[1];
        desc->columnFormats[i].scale = v[2];
        // Counts matches here rather than rows, for precisionEnd to compare.
        ++desc->rowIndex;
    }
    return 1;
}

int32_t precisionEnd(BlkDesc* desc)
{
    int32_t numeric = static_cast<int32_t>(std::count_if(
        desc->columns.begin(), desc->columns.end(), [](const BlkColumn& c) {
            return c.clientType == VC_NUMERIC_TYPE || c.clientType == VC_DECIMAL_TYPE;
        }));
    // A numeric column left without its precision shows up as a difference: three such columns and
    // two matches are refused.
    if (desc->rowIndex != numeric)
        return blkError(desc, blkOriginDescription, 21, {api(desc), blkNumber(desc->rowIndex)});
    return afterDescription(desc);
}

// ---- the result reader ----------------------------------------------------

int32_t rowResult(BlkDesc* desc)
{
    // Binds the variables for a result before its first fetch. A result that the phase does not
    // expect, such as rows in answer to a batch end, falls through to the error below.
    switch (desc->phase) {
    case BlkPhase::describe:
        if (desc->resultIndex == 0)
            return describeTableResult(desc);
        // The second result is expected only if the description found columns with defaults.
        if (desc->resultIndex == 1 && desc->defaultColumns > 0)
            return describedDefaultsResult(desc);
        break;
    case BlkPhase::catalog:
        return catalogResult(desc);
    case BlkPhase::databaseName:
        if (desc->resultIndex == 0)
            return bindText(desc, 1, desc->databaseName, blkDatabaseNameMax + 1,
                            &desc->descRow.nameLength);
        break;
    case BlkPhase::defaults:
        return defaultsResult(desc);
    case BlkPhase::precision:
        if (desc->resultIndex == 0)
            return bindInt(desc, 1, &desc->descRow.values[0]) == 1 &&
                   bindInt(desc, 2, &desc->descRow.values[1]) == 1 &&
                   bindInt(desc, 3, &desc->descRow.values[2]) == 1;
        break;
    default:
        break;
    }
    return blkError(desc, blkOriginClient, 18, {api(desc), blkNumber(desc->resultIndex + 1), "ct_results"});
}

int32_t rowArrived(BlkDesc* desc)
{
    // The other phases need nothing done per row, as the fetch has already written the value into
    // the bound buffer.
    switch (desc->phase) {
    case BlkPhase::describe:
        return desc->resultIndex == 0 ? describeTableRow(desc) : 1;
    case BlkPhase::catalog:
        return catalogRow(desc);
    case BlkPhase::precision:
        return precisionRow(desc);
    default:
        return 1;
    }
}

int32_t rowsEnded(BlkDesc* desc)
{
    // The description has to be finished between its first result and the defaults that follow it.
    // The catalog's rows are checked in phaseEnd instead.
    if (desc->phase == BlkPhase::describe && desc->resultIndex == 0)
        return describeTableEnd(desc);
    if (desc->phase == BlkPhase::databaseName) {
        int32_t length = desc->descRow.nameLength;
        if (length < 0 || length > blkDatabaseNameMax)
            length = 0;
        desc->databaseName[length] = '\0';
        // The name goes into the default queries: take it only as a name.
        BlkTableName parts;
        if (!blkParseTableName(std::string_view(desc->databaseName, static_cast<size_t>(length)), parts) ||
            !parts.owner.empty() || !parts.database.empty())
            return blkError(desc, blkOriginClient, 18, {api(desc), "db_name", "ct_fetch"});
    }
    return 1;
}

// Decides what follows once the results of a batch are used up. A case either ends the operation
// or sends the next batch and returns the status of that send, which afterSend then takes.
int32_t phaseEnd(BlkDesc* desc)
{
    // Cleared first: nothing is left to cancel, so a failure below makes failPending skip the
    // cancel.
    desc->resultsPending = false;
    // A failed batch end is let through because blkBatchEnded still has to report the row count
    // and open the next batch or end the transfer.
    if (desc->commandFailed && desc->phase != BlkPhase::batchEnd)
        return clientFailed(desc, "ct_results() - CS_CMD_FAIL");
    switch (desc->phase) {
    case BlkPhase::describe:
        if (desc->columnCount < 1)
            return blkError(desc, blkOriginDescription, 21, {api(desc), "0"});
        // resultIndex now holds the number of row results read: 2 means the description and the
        // defaults.
        if (desc->defaultColumns > 0 && desc->resultIndex < 2)
            return blkError(desc, blkOriginDescription, 29,
                            {api(desc), "0", blkNumber(desc->defaultColumns)});
        return needsPrecision(desc) ? precisionQuery(desc) : afterDescription(desc);
    case BlkPhase::catalog:
        // Three results are required, and as many column rows as the first of them announced.
        if (desc->resultIndex != 3 || desc->columnCount < 1 || desc->rowIndex != desc->columnCount)
            return blkError(desc, blkOriginDescription, 21, {api(desc), blkNumber(desc->rowIndex)});
        if (blkFinishDescription(desc) != 1)
            return 0;
        return needsPrecision(desc) ? precisionQuery(desc) : afterDescription(desc);
    case BlkPhase::precision:
        return precisionEnd(desc);
    case BlkPhase::databaseName:
        return defaultQueries(desc);
    case BlkPhase::defaults:
        // Each default came as a result of its own, so the two counts must agree.
        if (desc->resultIndex != desc->defaultColumns)
            return blkError(desc, blkOriginDescription, 29,
                            {api(desc), blkNumber(desc->resultIndex), blkNumber(desc->defaultColumns)});
        return insertBulkOlder(desc);
    case BlkPhase::insertBulk:
        return openStream(desc);
    case BlkPhase::batchEnd:
        return blkBatchEnded(desc);
    default:
        return blkError(desc, blkOriginClient, 18, {api(desc), "results", "ct_results"});
    }
}

// Used both as a step and as a plain call, hence the ignored status. gotResult is pushed before
// the client call so that it takes the answer, whether that comes at once or later.
int32_t readNext(ComAsyncOp* op, int32_t)
{
    BlkDesc* desc = blkDescOf(op);
    blkThen(desc, gotResult);
    return desc->client->results(desc->command, &desc->resultType);
}

int32_t gotResult(ComAsyncOp* op, int32_t status)
{
    BlkDesc* desc = blkDescOf(op);
    if (status == VC_END_RESULTS) {
        int32_t r = phaseEnd(desc);
        // BLK_PENDING is no failure: phaseEnd may have sent another batch whose answer is still to
        // come.
        return r == 1 || r == BLK_PENDING ? r : failPending(desc);
    }
    if (status != 1) {
        clientFailed(desc, desc->commandFailed ? "ct_results() - CS_CMD_FAIL" : "ct_results");
        return failPending(desc);
    }
    switch (desc->resultType) {
    case VC_ROW_RESULT:
        if (rowResult(desc) != 1)
            return failPending(desc);
        // Counts the result as started; fetched steps back by one while its handlers run, then
        // forward again.
        ++desc->resultIndex;
        blkThen(desc, fetched);
        return desc->client->fetch(desc->command, VC_UNUSED, VC_UNUSED, VC_UNUSED, &desc->rowsRead);
    case VC_CMD_FAIL:
    case VC_CMD_SUCCEED:
        // The failure is only noted. Reading goes on to VC_END_RESULTS, so the command's remaining
        // results are consumed before phaseEnd acts on it.
        if (desc->resultType == VC_CMD_FAIL)
            desc->commandFailed = true;
        if (desc->phase == BlkPhase::batchEnd) {
            int32_t rows = -1;
            if (desc->client->resInfo(desc->command, VC_ROW_COUNT, &rows, 4, nullptr) != 1) {
                clientFailed(desc, "ct_res_info");
                return failPending(desc);
            }
            // If several command results arrive, the count of the last one stands.
            desc->batchRows = rows;
        }
        return readNext(op, 1);
    case VC_CMD_DONE:
    case VC_ROWFMT_RESULT:
    case VC_COMPUTEFMT_RESULT:
        return readNext(op, 1);
    default:
        blkError(desc, blkOriginClient, 18, {api(desc), blkNumber(desc->resultType), "ct_results"});
        return failPending(desc);
    }
}

// Handles one fetch at a time. The bound variables hold a single row, so rowArrived must store it
// before the next fetch overwrites it.
int32_t fetched(ComAsyncOp* op, int32_t status)
{
    BlkDesc* desc = blkDescOf(op);
    // The handlers look at the result just started, numbered from 0.
    --desc->resultIndex;
    if (status == 1) {
        int32_t r = rowArrived(desc);
        ++desc->resultIndex;
        if (r != 1)
            return failPending(desc);
        blkThen(desc, fetched);
        return desc->client->fetch(desc->command, VC_UNUSED, VC_UNUSED, VC_UNUSED, &desc->rowsRead);
    }
    if (status == VC_END_DATA) {
        int32_t r = rowsEnded(desc);
        ++desc->resultIndex;
        if (r != 1)
            return failPending(desc);
        return readNext(op, 1);
    }
    // Any other status, a failed row included, ends the operation: a description with a gap cannot
    // be used.
    ++desc->resultIndex;
    blkError(desc, blkOriginClient, 20, {api(desc), "ct_fetch"});
    return failPending(desc);
}

int32_t afterSend(ComAsyncOp* op, int32_t status)
{
    BlkDesc* desc = blkDescOf(op);
    // resultsPending is still false here, so there is nothing to cancel.
    if (status != 1) {
        clientFailed(desc, "ct_send");
        desc->transferFailed = true;
        return 0;
    }
    desc->resultsPending = true;
    return readNext(op, 1);
}

// Resets the reader's state for the new phase, then sends. On success the answer is that of the
// send, and the rest of the work happens in the steps that follow, so callers must return it at
// once.
int32_t sendBatch(BlkDesc* desc, const std::string& text, BlkPhase phase)
{
    desc->phase = phase;
    desc->resultIndex = 0;
    desc->commandFailed = false;
    if (desc->client->command(desc->command, VC_LANG_CMD, text.c_str(), VC_NULLTERM, VC_UNUSED) != 1)
        return clientFailed(desc, "ct_command");
    blkThen(desc, afterSend);
    return desc->client->send(desc->command);
}

int32_t openStream(BlkDesc* desc)
{
    // The buffers are allocated for the first batch and used again by the later ones.
    if (desc->rowBuffer == nullptr)
        desc->rowBuffer = new uint8_t[blkRowBufferSize]();
    if (desc->conversionBuffer == nullptr)
        desc->conversionBuffer = new uint8_t[blkConversionBufferSize]();
    if (desc->client->command(desc->command, VC_BULK_CMD, nullptr, VC_UNUSED, 192) != 1)
        return clientFailed(desc, "ct_command");
    desc->rowsInBatch = 0;
    desc->phase = BlkPhase::none;
    // The stream is open for the next batch in either case. The answer is 0 when the batch before
    // it failed, which is how blk_done reports that; blkInitIn clears the flag, so the first
    // opening is not affected.
    return desc->batchFailed ? 0 : 1;
}

// For a table named load, the first batch sends "insert bulk load" and a later one "insert bulk
// load with nodescribe". Below level 7363 neither option is added.
std::string insertBulkText(const BlkDesc* desc, bool nodescribe)
{
    std::string text = "insert bulk ";
    text += desc->tableName;
    if (desc->protocolLevel >= 7363) {
        if (nodescribe)
            text += desc->labels ? " with nodescribe, with labels" : " with nodescribe";
        else if (desc->labels)
            text += " with labels";
    }
    return text;
}

int32_t describeFromServer(BlkDesc* desc)
{
    return sendBatch(desc, insertBulkText(desc, false), BlkPhase::describe);
}

// For a database named sales this gives "sales..", with the owner left out; an empty name leaves
// just the two dots.
std::string databasePrefix(const BlkDesc* desc) { return std::string(desc->databaseName) + ".."; }

int32_t catalogQueries(BlkDesc* desc)
{
    // The three selects travel as one batch and answer as results 0, 1 and 2, the numbers that
    // catalogResult and catalogRow switch on.
    std::string db = databasePrefix(desc), table = desc->tableName;
    std::string text =
        "select count(c.id) from " + db + "syscolumns c where c.id = object_id (\"" + table + "\")\n" +
        "select i.minlen, i.maxlen from " + db + "sysindexes i where i.id = object_id('" + table +
        "') and i.indid < 2\n" +
        "select c.name, c.length, c.offset, c.colid, c.type, c.status, c.cdefault from " + db +
        "syscolumns c where c.id = object_id (\"" + table + "\")";
    return sendBatch(desc, text, BlkPhase::catalog);
}

// «and c.type in (106, 108)»: numeric and decimal columns only, whose
// precision is never null.
int32_t precisionQuery(BlkDesc* desc)
{
    // The describing rows used the same counter, so it starts again from 0 for precisionRow.
    desc->rowIndex = 0;
    std::string table = desc->tableName;
    return sendBatch(desc,
                     "select c.colid, c.prec, c.scale from " + databasePrefix(desc) +
                         "syscolumns c where c.id = object_id (\"" + table +
                         "\") and c.type in (106, 108)",
                     BlkPhase::precision);
}

// The description is complete: at 7363 the stream opens; at older levels
// the defaults are read, then insert bulk goes out.
int32_t afterDescription(BlkDesc* desc)
{
    // From 7363 on the defaults came with the description and "insert bulk" has already been sent,
    // so only the stream is left to open.
    if (desc->protocolLevel >= 7363)
        return openStream(desc);
    if (desc->defaultColumns == 0)
        return insertBulkOlder(desc);
    // getdefault is given a database name, so the current one is asked for when the table name did
    // not bring its own.
    if (desc->databaseName[0] == '\0')
        return sendBatch(desc, "select db_name()", BlkPhase::databaseName);
    return defaultQueries(desc);
}

int32_t defaultQueries(BlkDesc* desc)
{
    std::string text, db = desc->databaseName;
    // One select per default, in column order, because defaultsResult finds the column of a result
    // by its number alone.
    for (const BlkColumn& column : desc->columns) {
        if (!column.hasDefault)
            continue;
        if (!text.empty())
            text += ' ';
        std::string type = defaultTypeName(column.serverType) ? defaultTypeName(column.serverType) : "";
        // A bare "numeric" has scale 0 and would cut the default's fraction.
        if ((column.serverType == blkNumeric || column.serverType == blkDecimal) && column.precision > 0)
            type += "(" + blkNumber(column.precision) + "," + blkNumber(column.scale) + ")";
        std::string number = blkNumber(column.defaultId);
        // A numeric column of precision 10 and scale 2 with default id 77 in database sales gives
        // "select x = convert(numeric(10,2), (getdefault('sales',77)))".
        if (!type.empty())
            text += "select x = convert(" + type + ", (getdefault('" + db + "'," + number + ")))";
        else
            text += "select x = getdefault('" + db + "', " + number + ")";
    }
    return sendBatch(desc, text, BlkPhase::defaults);
}

int32_t insertBulkOlder(BlkDesc* desc)
{
    return sendBatch(desc, insertBulkText(desc, false), BlkPhase::insertBulk);
}

int32_t identitySet(ComAsyncOp* op, int32_t status)
{
    BlkDesc* desc = blkDescOf(op);
    // The connection's own data goes back whether or not the option was set. A failure to restore
    // it is reported but does not end the operation.
    if (desc->savedConnectionData) {
        if (desc->client->conProps(desc->connection, VC_SET, VC_PROP_USERDATA,
                                   desc->previousConnectionData,
                                   desc->previousConnectionDataLength, nullptr) != 1)
            clientFailed(desc, "blk__set_userdata");
        desc->savedConnectionData = false;
    }
    if (status != 1)
        return clientFailed(desc, "ct_options");
    // Tells blkBatchEnded to clear the option when the transfer ends.
    desc->identityExplicit = true;
    return describeFromServer(desc);
}

} // namespace

// The identity option is a connection-level call: while it runs the
// descriptor lives in the connection's user data, whose content is kept and
// put back.
int32_t blkSetConnectionData(BlkDesc* desc)
{
    const BlkClient& client = *desc->client;
    desc->previousConnectionDataLength = 0;
    if (client.conProps(desc->connection, VC_GET, VC_PROP_USERDATA, desc->previousConnectionData,
                        sizeof desc->previousConnectionData,
                        &desc->previousConnectionDataLength) != 1)
        return clientFailed(desc, "blk__get_userdata");
    BlkDesc* self = desc;
    if (client.conProps(desc->connection, VC_SET, VC_PROP_USERDATA, &self, sizeof self, nullptr) != 1)
        return clientFailed(desc, "blk__set_userdata");
    // Set only after the replacement succeeded, so identitySet and identityCleared put back only
    // what was really replaced.
    desc->savedConnectionData = true;
    return 1;
}

int32_t blkInitIn(ComAsyncOp* op, int32_t)
{
    BlkDesc* desc = blkDescOf(op);
    // Cleared here because an earlier transfer on this descriptor may have left them set:
    // openStream would answer 0, and blkBatchEnded would clear an option this transfer never set.
    desc->batchFailed = false;
    desc->identityExplicit = false;
    if (desc->protocolLevel < 7363)
        return catalogQueries(desc);
    // The option is set only from level 7364 on; at 7363 the transfer goes straight to the
    // description.
    if (desc->identity && desc->protocolLevel >= 7364) {
        if (desc->client->options == nullptr)
            return clientFailed(desc, "ct_options");
        // The descriptor must be in the connection's user data before the options call starts, and
        // identitySet takes it out again.
        if (blkSetConnectionData(desc) != 1)
            return 0;
        blkThen(desc, identitySet);
        return desc->client->options(desc->connection, VC_SET, 5029, desc->tableName,
                                     VC_NULLTERM, nullptr);
    }
    return describeFromServer(desc);
}

// Starts the next batch once the last one has ended.
int32_t blkRestartBatch(BlkDesc* desc)
{
    // The columns are already known, so the server is asked not to describe them again; phase
    // insertBulk expects no rows and leads straight to openStream.
    return sendBatch(desc, insertBulkText(desc, true), BlkPhase::insertBulk);
}

int32_t blkReadBatchEnd(ComAsyncOp* op, int32_t status)
{
    BlkDesc* desc = blkDescOf(op);
    if (status != 1) {
        clientFailed(desc, "ct_send");
        desc->transferFailed = true;
        return 0;
    }
    // Prepares the reader as sendBatch does, but for the results of the stream just ended.
    // batchRows starts at -1 so that blkBatchEnded can tell a missing count from a count of 0.
    desc->phase = BlkPhase::batchEnd;
    desc->resultIndex = 0;
    desc->commandFailed = false;
    desc->batchRows = -1;
    desc->resultsPending = true;
    return readNext(op, 1);
}

} // namespace bulk
