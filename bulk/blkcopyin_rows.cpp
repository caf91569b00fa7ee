// blk_rowxfer and blk_textxfer on copy-in: turning the bound values into
// row images and sending them, with the text and image values that follow.
#include <algorithm>
#include <cstring>

#include "bulk/blkerror.h"
#include "bulk/blkops.h"

namespace bulk {

namespace {

// Turns bound program values into row images and sends them through the client's sendData as a
// chain of asynchronous steps. blkRowXferIn checks the bindings, then rowBuild, rowSent and
// rowTexts pass control round once for each array element, sending the image and after it the text
// and label values held in memory. Values without memory stay in desc->textQueue, and
// blkTextXferIn sends them in pieces, once blkTextXferCheck has accepted the piece. Progress lives
// in the descriptor (rowIndex, textIndex, the queue), because every step returns before the next
// one runs.
enum class Built { ok, refused, reported };

bool isTextType(uint8_t type) { return blkIsTextType(type); }

// The bytes a fixed-size bound datatype takes; 0 for the variable ones.
int32_t fixedSize(int32_t type)
{
    switch (type) {
    case VC_TINYINT_TYPE: case VC_BIT_TYPE: return 1;
    case VC_SMALLINT_TYPE: return 2;
    case VC_INT_TYPE: case VC_REAL_TYPE: case VC_SMALLDATETIME_TYPE: case VC_SMALLMONEY_TYPE: return 4;
    case VC_FLOAT_TYPE: case VC_DATETIME_TYPE: case VC_MONEY_TYPE: return 8;
    case VC_NUMERIC_TYPE: case VC_DECIMAL_TYPE: return VC_NUMERIC_SIZE;
    // Callers read 0 as "no fixed size" and fall back to the bound or column length.
    default: return 0;
    }
}

// A skipped column does not reach the row builder, so its missing value cannot raise error 24 in
// buildRow.
bool skipped(const BlkDesc* desc, size_t index)
{
    // In a labelled table "information" is the server's, and the label
    // column is sent only when the rows carry labels.
    return desc->labelled && (index == 1 || (index == 0 && !desc->labels));
}

// Row check: the bindings fit together (only when they changed).
int32_t checkRow(BlkDesc* desc)
{
    // The flag is set only after every check has passed, so bindings that fail are checked again
    // on the next call.
    if (desc->descFlags & blkRowChecked)
        return 1;
    const char* api = "blk_rowxfer()";
    // Unbound text needs one row per call: its pieces arrive through blk_textxfer after the row,
    // while rowBuild would go straight on to the next element and clear the queue.
    if (desc->rowsPerBind > 1 && desc->unboundText > 0)
        return blkError(desc, blkOriginUser, 11, {api});
    // An identity column must be bound exactly when explicit identity values were asked for; a
    // mismatch either way ends the call with 0.
    if (desc->identityColumn >= 0) {
        bool bound = desc->columns[static_cast<size_t>(desc->identityColumn)].bound;
        if (bound != desc->identityExplicit)
            return 0;
    }
    if (desc->labelled && desc->columns[0].bound != (desc->labels != 0))
        return 0;
    // Among the bound text columns, those with memory must come before the unbound ones. rowTexts
    // sends all values in memory right after the row and blk_textxfer sends the rest later, so
    // another order would put the values on the wire out of column order.
    bool sawUnbound = false;
    for (size_t i = 0; i < desc->columns.size(); ++i) {
        const BlkColumn& column = desc->columns[i];
        if (desc->rowsPerBind > 1 && column.bound) {
            switch (column.boundType) {
            case 2: case 3: case 18: case 19: case 20: return 0; // no array form
            default: break;
            }
        }
        if (!isTextType(column.serverType) || !column.bound)
            continue;
        if (column.textUnbound)
            sawUnbound = true;
        else if (sawUnbound)
            return blkError(desc, blkOriginUser, 27, {api});
    }
    desc->descFlags |= blkRowChecked;
    return 1;
}

// Builds the row image of the current array element into rowBuffer.
Built buildRow(BlkDesc* desc, int32_t rowNumber, int32_t* length)
{
    BlkRowBuilder builder(desc->rowBuffer, blkRowBufferSize);
    if (!builder.begin(desc->minlen, desc->variableColumns))
        return Built::refused;
    BlkTextQueue& queue = desc->textQueue;
    // The queue describes one row only; what the previous row left is dropped here.
    queue.entries.clear();
    queue.position = 0;
    queue.sentBytes = 0;
    queue.unboundSent = 0;
    queue.unboundDue = 0;

    for (size_t i = 0; i < desc->columns.size(); ++i) {
        if (skipped(desc, i))
            continue;
        BlkColumn& column = desc->columns[i];
        const uint8_t* value = nullptr;
        // Inside the loop this hides the out parameter of the same name, which is written only
        // after the loop.
        int32_t length = 0;
        bool isNull = true;
        bool unboundText = false;
        if (column.bound) {
            // Without a length array the length stays VC_UNUSED and is worked out below. A length
            // of 0 or an indicator of -1 makes the value null.
            length = column.datalen != nullptr ? *column.datalen : VC_UNUSED;
            bool nullIndicator = column.indicator != nullptr && *column.indicator == -1;
            if (column.textUnbound) {
                // An unbound text needs a positive length up front, because the header announces
                // the total before any piece is sent.
                unboundText = length > 0 && !nullIndicator;
                isNull = !unboundText;
            } else if (length != 0 && !nullIndicator) {
                isNull = false;
                value = column.value;
            }
        }
        bool fromDefault = false;
        // For a null the order matters: a column default wins over a null, even in a nullable
        // column. Only then come the server-assigned identity and, last, error 24.
        if (isNull) {
            if (column.hasDefault && column.defaultValue != nullptr) {
                value = column.defaultValue;
                length = column.defaultLength;
                fromDefault = true;
            } else if (column.nullable()) {
                value = nullptr;
                length = 0;
            } else if (static_cast<int32_t>(i) == desc->identityColumn && !desc->identityExplicit) {
                // The server assigns the value.
                static const uint8_t zeros[VC_NUMERIC_SIZE] = {};
                // The zeros are static because the builder keeps variable values until finish,
                // after this scope has ended.
                value = zeros;
                length = column.serverType == blkNumeric || column.serverType == blkDecimal
                             ? column.length + 2 : column.length;
            } else {
                // Columns and rows are reported counting from 1: index 2 is column 3.
                blkError(desc, blkOriginData, 24,
                         {"blk_rowxfer()", blkNumber(static_cast<int64_t>(i) + 1), blkNumber(rowNumber)});
                return Built::reported;
            }
        } else if (!unboundText) {
            if (length == VC_UNUSED) {
                // With a converter the length is that of the program's type, so a VC_INT_TYPE
                // value is read as 4 bytes whatever the column's length; without one, the column
                // length applies.
                int32_t size = fixedSize(column.boundType);
                length = column.convert != nullptr && size != 0 ? size : column.length;
            }
            if (column.convert != nullptr && !fromDefault) {
                ComConvValue source{const_cast<uint8_t*>(value), length, 0, 0, 0, 0};
                // The result may take the column's length, or VC_NUMERIC_SIZE for numeric and
                // decimal, but no more than the shared conversion buffer holds.
                ComConvValue target{desc->conversionBuffer, 0,
                                    std::min(blkConversionBufferSize,
                                             column.clientType == VC_NUMERIC_TYPE ||
                                                     column.clientType == VC_DECIMAL_TYPE
                                                 ? VC_NUMERIC_SIZE : column.length),
                                    column.precision, column.scale, column.conversionFormat};
                int32_t r = column.convert(&source, &target);
                if (r != COM_CONV_SUCCEED) {
                    blkError(desc, blkOriginData, r == COM_CONV_SYNTAX ? 26 : 25,
                             {"blk_rowxfer()", blkNumber(static_cast<int64_t>(i) + 1), blkNumber(rowNumber)});
                    return Built::reported;
                }
                // The result is copied into the column because the next column overwrites the
                // conversion buffer, while the builder may still need this value at finish.
                column.converted.assign(desc->conversionBuffer, desc->conversionBuffer + target.length);
                value = column.converted.data();
                length = target.length;
            }
        }

        if (isTextType(column.serverType) || blkIsLabelType(column.serverType)) {
            if (value == nullptr && !unboundText)
                continue; // a null: no data, no queue entry
            BlkTextEntry entry;
            // A null value marks an entry as unbound; rowTexts and textPieceSent tell the two
            // kinds apart by this alone.
            entry.value = unboundText ? nullptr : value;
            entry.total = length;
            entry.serverType = column.serverType;
            // Only the low byte is kept: an offset of 300 (0x12C) gives 44 (0x2C).
            entry.offsetLow = static_cast<uint8_t>(column.offset & 0xFF);
            entry.column = static_cast<int32_t>(i);
            if (isTextType(column.serverType)) {
                if (builder.place(column.layout(), value, length) != BlkPlaceResult::placed)
                    return Built::refused;
            } else if (builder.putVariable(column.variableNumber(), value,
                                           std::min(length, column.length)) != BlkPlaceResult::placed) {
                return Built::refused;
            }
            queue.entries.push_back(entry);
            if (unboundText)
                ++queue.unboundDue;
            continue;
        }
        // Swapping happens in the column's own copy, so the program's variables and the stored
        // default keep the host's order. Numeric and decimal values go out as they are, and text
        // and label values have already left the loop pass above.
        if (value != nullptr && desc->wireBigEndian != blkHostIsBigEndian() &&
            column.serverType != blkNumeric && column.serverType != blkDecimal) {
            // The builder keeps variable values until finish: the copy in
            // the wire's order lives in the column.
            if (value != column.converted.data())
                column.converted.assign(value, value + length);
            blkSwapNumberOrder(column.serverType, column.converted.data(), length);
            value = column.converted.data();
        }
        if (builder.place(column.layout(), value, length) != BlkPlaceResult::placed)
            return Built::refused;
    }
    int32_t rowLength = builder.finish(desc->maxlen, desc->wireBigEndian);
    if (rowLength < 0)
        return Built::refused;
    // Offsets are asked for in a second pass, since variable values are laid out only at finish.
    for (BlkTextEntry& entry : queue.entries)
        entry.placeholderOffset =
            builder.variableOffset(desc->columns[static_cast<size_t>(entry.column)].variableNumber());
    if (queue.unboundDue > 0) {
        // Moves to the first unbound entry, where blk_textxfer starts. With two values in memory
        // followed by an unbound one, position becomes 2.
        while (queue.position < queue.entries.size() && queue.entries[queue.position].value != nullptr)
            ++queue.position;
    }
    *length = builder.size();
    return Built::ok;
}

// The header sent before the first bytes of a text, image or label value.
int32_t textHeader(BlkDesc* desc, const BlkTextEntry& entry)
{
    // Used for values in memory and for unbound ones alike. The header is written into
    // desc->textHeader, which must stay untouched until its send is done; the result is its size
    // in bytes.
    BlkTextHeader header;
    header.serverType = entry.serverType;
    header.offsetLow = entry.offsetLow;
    header.placeholderOffset = entry.placeholderOffset;
    header.total = entry.total;
    return blkPutTextHeader(header, desc->textHeader, desc->wireBigEndian);
}

void stepBindings(BlkDesc* desc)
{
    for (BlkColumn& column : desc->columns) {
        if (!column.bound)
            continue;
        // A fixed-size type steps by its full size even for a null element. Variable values lie
        // end to end, each taking its own length: with lengths 3, 0 and 5 the third element starts
        // at byte 3.
        int32_t step = fixedSize(column.boundType);
        if (step == 0 && column.value != nullptr) {
            bool isNull = column.indicator != nullptr && *column.indicator == -1;
            int32_t length = column.datalen != nullptr ? *column.datalen : VC_UNUSED;
            if (length == VC_UNUSED)
                length = column.boundLength > 0 ? column.boundLength : column.length;
            step = isNull || length < 0 ? 0 : length;
        }
        // The step is taken from the current length and indicator, so those two pointers may move
        // only after it is known.
        if (column.value != nullptr)
            column.value += step;
        if (column.datalen != nullptr)
            ++column.datalen;
        if (column.indicator != nullptr)
            ++column.indicator;
    }
}

void rewindBindings(BlkDesc* desc)
{
    // Puts back the pointers that stepBindings moved, so the next blk_rowxfer reads from the first
    // element again. Every way out of the row loop, good or bad, has to pass through here.
    for (BlkColumn& column : desc->columns) {
        column.value = column.valueStart;
        column.datalen = column.datalenStart;
        column.indicator = column.indicatorStart;
    }
}

int32_t sendFailed(BlkDesc* desc)
{
    rewindBindings(desc);
    return blkError(desc, blkOriginClient, 14, {blkCurrentApiName(desc), "ct_send_data"});
}

// Declared ahead because the steps form a circle: rowBuild leads to rowSent, rowSent to rowTexts,
// and rowTexts back to rowBuild.
int32_t rowBuild(ComAsyncOp* op, int32_t status);

int32_t rowTexts(ComAsyncOp* op, int32_t status);

int32_t rowTextSent(ComAsyncOp* op, int32_t status)
{
    BlkDesc* desc = blkDescOf(op);
    if (status != 1)
        return sendFailed(desc);
    // Moves on only after the value itself is sent, since rowTextHeaderSent still needs the index
    // to find the entry.
    ++desc->textIndex;
    return rowTexts(op, 1);
}

int32_t rowTextHeaderSent(ComAsyncOp* op, int32_t status)
{
    BlkDesc* desc = blkDescOf(op);
    if (status != 1)
        return sendFailed(desc);
    const BlkTextEntry& entry = desc->textQueue.entries[desc->textIndex];
    int32_t bytes = blkIsLabelType(entry.serverType) ? std::min(entry.total, 255) : entry.total;
    // The next step is named before the send starts; nothing runs here after sendData returns.
    blkThen(desc, rowTextSent);
    return desc->client->sendData(desc->command, entry.value, bytes);
}

int32_t rowTexts(ComAsyncOp* op, int32_t)
{
    BlkDesc* desc = blkDescOf(op);
    BlkTextQueue& queue = desc->textQueue;
    // Unbound entries are passed over and left for blk_textxfer.
    while (desc->textIndex < queue.entries.size() && queue.entries[desc->textIndex].value == nullptr)
        ++desc->textIndex;
    if (desc->textIndex < queue.entries.size()) {
        int32_t size = textHeader(desc, queue.entries[desc->textIndex]);
        blkThen(desc, rowTextHeaderSent);
        return desc->client->sendData(desc->command, desc->textHeader, size);
    }
    // With no value left to send, the bindings move to the next element and the row loop goes on.
    stepBindings(desc);
    ++desc->rowIndex;
    return rowBuild(op, 1);
}

int32_t rowSent(ComAsyncOp* op, int32_t status)
{
    BlkDesc* desc = blkDescOf(op);
    if (status != 1)
        return sendFailed(desc);
    // A row counts as soon as its image is sent, before its text values follow.
    ++desc->rowsInBatch;
    ++desc->rowsTransferred;
    desc->textIndex = 0;
    return rowTexts(op, 1);
}

int32_t rowBuild(ComAsyncOp* op, int32_t)
{
    BlkDesc* desc = blkDescOf(op);
    // With three rows per bind, indexes 0 to 2 are built and index 3 ends the call. BLK_HAS_TEXT
    // then tells the caller that the last row still waits for values through blk_textxfer.
    if (desc->rowIndex >= desc->rowsPerBind) {
        rewindBindings(desc);
        desc->rowsPerBindFixed = false;
        return desc->textQueue.unboundDue > 0 ? BLK_HAS_TEXT : 1;
    }
    int32_t length = 0;
    Built built = buildRow(desc, desc->rowIndex + 1, &length);
    if (built != Built::ok) {
        rewindBindings(desc);
        // Emptying the queue makes blkTextXferCheck refuse pieces for a row that was not sent.
        // Rows sent earlier in this call stay counted.
        desc->textQueue = BlkTextQueue{};
        return 0;
    }
    blkThen(desc, rowSent);
    return desc->client->sendData(desc->command, desc->rowBuffer, length);
}

// ---- blk_textxfer ---------------------------------------------------------

int32_t textPieceSent(ComAsyncOp* op, int32_t status)
{
    BlkDesc* desc = blkDescOf(op);
    if (status != 1)
        return sendFailed(desc);
    BlkTextQueue& queue = desc->textQueue;
    queue.sentBytes += desc->pieceLength;
    if (desc->pieceOut != nullptr)
        *desc->pieceOut = desc->pieceLength;
    const BlkTextEntry& entry = queue.entries[queue.position];
    // For a total of 1000, pieces of 400 and 400 return 1 here, and a further 200 completes the
    // value.
    if (queue.sentBytes < entry.total)
        return 1;
    ++queue.unboundSent;
    // Back to 0, so that the next unbound value starts with its own header.
    queue.sentBytes = 0;
    ++queue.position;
    // Entries with memory in between went out with the row and are stepped over.
    while (queue.position < queue.entries.size() && queue.entries[queue.position].value != nullptr)
        ++queue.position;
    if (queue.unboundSent < queue.unboundDue)
        return 1;
    // The last value is complete; the empty queue makes a further blk_textxfer fail its check.
    desc->textQueue = BlkTextQueue{};
    return BLK_END_DATA;
}

int32_t textPiece(ComAsyncOp* op, int32_t status)
{
    // Runs either as the step after the header or directly, with status 1, for later pieces.
    // pieceBuffer and pieceLength must be set by then.
    BlkDesc* desc = blkDescOf(op);
    if (status != 1)
        return sendFailed(desc);
    blkThen(desc, textPieceSent);
    return desc->client->sendData(desc->command, desc->pieceBuffer, desc->pieceLength);
}

} // namespace

int32_t blkRowXferIn(ComAsyncOp* op, int32_t)
{
    BlkDesc* desc = blkDescOf(op);
    if (checkRow(desc) != 1)
        return 0;
    // Checked before the first row is built, so a client without ct_send_data fails with nothing
    // sent.
    if (desc->client->sendData == nullptr)
        return blkError(desc, blkOriginClient, 14, {"blk_rowxfer()", "ct_send_data"});
    desc->rowIndex = 0;
    return rowBuild(op, 1);
}

int32_t blkTextXferIn(ComAsyncOp* op, int32_t)
{
    BlkDesc* desc = blkDescOf(op);
    BlkTextQueue& queue = desc->textQueue;
    // Bytes already sent mean the header went out with an earlier piece, so only data follows. The
    // queue is indexed without a check below, so blkTextXferCheck has to succeed first.
    if (queue.sentBytes > 0)
        return textPiece(op, 1);
    int32_t size = textHeader(desc, queue.entries[queue.position]);
    blkThen(desc, textPiece);
    return desc->client->sendData(desc->command, desc->textHeader, size);
}

// The checks blk_textxfer makes before it sends: a value must be due and
// the piece must fit in what is left of it.
int32_t blkTextXferCheck(BlkDesc* desc, int32_t buflen)
{
    const BlkTextQueue& queue = desc->textQueue;
    if (queue.unboundSent >= queue.unboundDue || queue.position >= queue.entries.size())
        return blkError(desc, blkOriginUser, 7, {"blk_textxfer()", blkNumber(buflen), "0"});
    const BlkTextEntry& entry = queue.entries[queue.position];
    // With a total of 1000 and 800 sent, a piece of 200 passes and one of 201 is refused. The
    // message gives the total, not the remainder.
    if (buflen > entry.total - queue.sentBytes)
        return blkError(desc, blkOriginUser, 7,
                        {"blk_textxfer()", blkNumber(buflen), blkNumber(entry.total)});
    if (desc->client->sendData == nullptr)
        return blkError(desc, blkOriginClient, 14, {"blk_textxfer()", "ct_send_data"});
    return 1;
}

} // namespace bulk
