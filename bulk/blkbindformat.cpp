// The data-format checks blk_bind makes in both directions.
#include "bulk/blkerror.h"
#include "bulk/blkops.h"

namespace bulk {

// Answers 1 for a usable format. Otherwise the first check that fails decides the message, and its
// blkError result is returned. Copy-in passes false for numericMayOmitPrecision, so its numeric
// formats must state their precision.
int32_t blkCheckBindFormat(BlkDesc* desc, const ClientDataFormat* format, bool numericMayOmitPrecision)
{
    const char* api = "blk_bind()";
    if (format == nullptr)
        return blkError(desc, blkOriginUser, 6, {api, "datafmt"});
    if (format->count < 0)
        return blkError(desc, blkOriginUser, 5, {api, "count", blkNumber(format->count)});
    if (format->datatype < 0 || format->datatype > 23)
        return blkError(desc, blkOriginUser, 5, {api, "datatype", blkNumber(format->datatype)});
    bool numeric = format->datatype == VC_NUMERIC_TYPE || format->datatype == VC_DECIMAL_TYPE;
    // Other types leave here with their precision and scale unread.
    if (!numeric || (numericMayOmitPrecision && format->precision == 0 && format->scale == 0))
        return 1;
    if (format->precision < 1 || format->precision > VC_MAX_PRECISION)
        return blkError(desc, blkOriginUser, 5, {api, "precision", blkNumber(format->precision)});
    if (format->scale < 0 || format->scale > VC_MAX_PRECISION)
        return blkError(desc, blkOriginUser, 5, {api, "scale", blkNumber(format->scale)});
    // Both values are in range by now: precision 5 with scale 2 passes, while precision 5 with
    // scale 6 is refused.
    if (format->scale > format->precision)
        return blkError(desc, blkOriginUser, 8, {api});
    return 1;
}

} // namespace bulk
