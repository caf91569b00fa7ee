// blk_bind on copy-in: the application's variables for a column.
#include "bulk/blkerror.h"
#include "bulk/blkops.h"

namespace bulk {

namespace {

bool isTextType(int32_t type) { return type == VC_TEXT_TYPE || type == VC_IMAGE_TYPE; }

// Leaves the descriptor's counts alone, so the caller has to reset columnsBound and unboundText
// itself.
void clearBinding(BlkColumn& column)
{
    column.bound = false;
    column.textUnbound = false;
    column.value = column.valueStart = nullptr;
    column.datalen = column.datalenStart = nullptr;
    column.indicator = column.indicatorStart = nullptr;
    column.convert = nullptr;
}

} // namespace

int32_t blkBindIn(BlkDesc* desc, int32_t colnum, ClientDataFormat* format, void* buffer,
                  int32_t* datalen, int16_t* indicator)
{
    const char* api = "blk_bind()";
    // VC_UNUSED with four null pointers takes back all bindings. It also frees the array size, so
    // the next bind may choose another count.
    if (colnum == VC_UNUSED && format == nullptr && buffer == nullptr && datalen == nullptr &&
        indicator == nullptr) {
        for (BlkColumn& column : desc->columns)
            clearBinding(column);
        desc->columnsBound = 0;
        desc->unboundText = 0;
        desc->rowsPerBindFixed = false;
        desc->rowsPerBind = 1;
        desc->descFlags &= ~blkRowChecked;
        return 1;
    }
    int32_t index = blkTableColumn(desc, colnum);
    if (index < 0)
        return blkError(desc, blkOriginUser, 4, {api, "colnum", blkNumber(colnum)});
    if (blkCheckBindFormat(desc, format, false) != 1)
        return 0;
    BlkColumn& column = desc->columns[static_cast<size_t>(index)];
    // A count of 0 means one row, the same as 1.
    int32_t rows = format->count == 0 ? 1 : format->count;
    bool textColumn = isTextType(column.clientType);
    // A null buffer is accepted only for a text or image column, and then only with one row per
    // transfer.
    if (buffer == nullptr) {
        if (!textColumn)
            return blkError(desc, blkOriginUser, 6, {api, "buf"});
        if (rows > 1)
            return blkError(desc, blkOriginUser, 11, {api});
    }
    // The first successful bind fixes the array size for all columns: after a bind of 1,000 rows,
    // one of 500 is refused.
    if (desc->rowsPerBindFixed && rows != desc->rowsPerBind)
        return blkError(desc, blkOriginUser, 12, {api});
    ComConvRoutine convert = nullptr;
    // No converter is looked up for text and image columns, whatever type the variable has. For
    // the others convert stays null when the types already agree.
    if (format->datatype != column.clientType && !textColumn) {
        convert = com_conv_func(desc->context, format->datatype, column.clientType);
        if (convert == nullptr)
            return blkError(desc, blkOriginUser, 10,
                            {api, blkNumber(format->datatype), blkNumber(column.clientType)});
    }

    // The checks that can refuse the call are all above this point, so a refused bind leaves the
    // column, the array size and the counts as they were.
    if (!desc->rowsPerBindFixed) {
        desc->rowsPerBind = rows;
        desc->rowsPerBindFixed = true;
    }
    // Binding a bound column again replaces its variables without counting it twice.
    if (!column.bound)
        ++desc->columnsBound;
    bool wasUnbound = column.textUnbound;
    column.bound = true;
    column.value = column.valueStart = static_cast<uint8_t*>(buffer);
    column.datalen = column.datalenStart = datalen;
    column.indicator = column.indicatorStart = indicator;
    column.boundType = format->datatype;
    column.boundLength = format->maxLength;
    column.boundPrecision = format->precision;
    column.boundScale = format->scale;
    column.convert = convert;
    column.textUnbound = textColumn && buffer == nullptr;
    // unboundText moves only when the column changes sides: binding it twice with a null buffer
    // counts once, and a later bind with a real buffer takes that one off.
    if (column.textUnbound && !wasUnbound)
        ++desc->unboundText;
    else if (!column.textUnbound && wasUnbound)
        --desc->unboundText;
    desc->descFlags &= ~blkRowChecked;
    return 1;
}

} // namespace bulk
