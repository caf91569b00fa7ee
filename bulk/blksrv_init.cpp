// blk_srvinit: the gateway answers its client's "insert bulk" with the
// table description that blk_init brought from the server, in the two
// results a server sends: one row per column, then the default values.
#include <cstring>
#include <string>

#include "bulk/blksrv_internal.h"
#include "platform/vrnexport.h"

using namespace bulk;

namespace {

// Also the size of the name buffer in sendColumns, so a name sent there cannot exceed its
// described length.
constexpr int32_t kNameLength = 132;

// The maximum length a default value's column is described with; -1 for a
// datatype that cannot be described.
int32_t defaultLength(int32_t clientType)
{
    // Character and binary defaults are described with 132 whatever the column's own length. The
    // actual length travels separately, through the length variable bound in sendDefaults.
    switch (clientType) {
    case VC_CHAR_TYPE: case VC_BINARY_TYPE: case VC_VARCHAR_TYPE: case VC_VARBINARY_TYPE:
        return kNameLength;
    case VC_TINYINT_TYPE: case VC_BIT_TYPE: return 1;
    case VC_SMALLINT_TYPE: return 2;
    case VC_INT_TYPE: case VC_REAL_TYPE: case VC_SMALLDATETIME_TYPE: case VC_SMALLMONEY_TYPE: return 4;
    case VC_FLOAT_TYPE: case VC_DATETIME_TYPE: case VC_MONEY_TYPE: return 8;
    case VC_TEXT_TYPE: case VC_IMAGE_TYPE: return 0;
    default: return -1;
    }
}

// The format is zeroed and the copy stops one byte short, so the name is terminated, as
// SRV_NULLTERM requires. Items are numbered from 1.
bool describe(ServerThread* thread, int32_t item, const char* name, int32_t type, int32_t length)
{
    ClientDataFormat format{};
    std::strncpy(format.name, name, sizeof format.name - 1);
    format.nameLength = SRV_NULLTERM;
    format.datatype = type;
    format.maxLength = length;
    format.status = VC_STATUS_NULLABLE;
    return blkServer().descfmt(thread, SRV_SET, SRV_ROWDATA, item, &format) == 1;
}

// The first result: one row per table column.
bool sendColumns(ServerThread* thread, const BlkDesc* desc, int32_t count)
{
    const BlkServerRoutines& srv = blkServer();
    struct Item {
        const char* name;
        int32_t type, length;
    };
    // The order must match the values array below, since both are indexed by the same item. A
    // count of 10 leaves out the last two, prec and scale.
    static const Item items[] = {
        {"minlen", VC_SMALLINT_TYPE, 2}, {"maxlen", VC_SMALLINT_TYPE, 2},
        {"colcount", VC_SMALLINT_TYPE, 2}, {"name", VC_CHAR_TYPE, kNameLength},
        {"colid", VC_TINYINT_TYPE, 1},   {"type", VC_TINYINT_TYPE, 1},
        {"length", VC_INT_TYPE, 4},      {"status", VC_TINYINT_TYPE, 1},
        {"offset", VC_SMALLINT_TYPE, 2}, {"dflt", VC_TINYINT_TYPE, 1},
        {"prec", VC_TINYINT_TYPE, 1},    {"scale", VC_TINYINT_TYPE, 1}};
    for (int32_t i = 0; i < count; ++i)
        if (!describe(thread, i + 1, items[i].name, items[i].type, items[i].length))
            return false;
    // These variables are bound once, by address, and refilled for each row, so they must live
    // until the last row is sent.
    int16_t minlen = static_cast<int16_t>(desc->minlen), maxlen = static_cast<int16_t>(desc->maxlen);
    int16_t columns = static_cast<int16_t>(desc->columnCount), offset = 0;
    uint8_t colid = 0, type = 0, status = 0, dflt = 0, precision = 0, scale = 0;
    int32_t length = 0, nameLength = 0;
    char name[kNameLength];
    void* values[] = {&minlen, &maxlen, &columns, name,  &colid,     &type,
                      &length, &status, &offset,  &dflt, &precision, &scale};
    // Item 3 is the name, the one value whose length changes from row to row, so it alone is bound
    // with a length variable.
    for (int32_t i = 0; i < count; ++i)
        if (srv.bind(thread, SRV_SET, SRV_ROWDATA, i + 1, nullptr, values[i],
                     i == 3 ? &nameLength : nullptr, nullptr) != 1)
            return false;
    for (size_t i = 0; i < desc->columns.size(); ++i) {
        const BlkColumn& column = desc->columns[i];
        const ClientDataFormat& format = desc->columnFormats[i];
        // A name that fills all 132 bytes has no terminator, so the length is capped and sent with
        // the row.
        nameLength = static_cast<int32_t>(strnlen(format.name, kNameLength));
        std::memcpy(name, format.name, static_cast<size_t>(nameLength));
        colid = column.colid;
        type = column.serverType;
        length = column.length;
        status = column.status;
        offset = column.offset;
        dflt = column.hasDefault ? 1 : 0;
        precision = static_cast<uint8_t>(column.precision);
        scale = static_cast<uint8_t>(column.scale);
        // Sends the current contents of the bound variables as one row, so every variable must be
        // set before this call.
        if (srv.xferdata(thread, SRV_SEND, SRV_ROWDATA) != 1)
            return false;
    }
    return true;
}

// The second result: one column per column with a default, one row.
int32_t sendDefaults(ServerThread* thread, const BlkDesc* desc, const char* call)
{
    const BlkServerRoutines& srv = blkServer();
    // The first pass counts the defaults so that both arrays can be allocated at their final size.
    // The bindings take addresses inside them, so they must not move afterwards.
    int32_t count = 0;
    for (const BlkColumn& column : desc->columns) {
        if (!column.hasDefault)
            continue;
        if (defaultLength(column.clientType) < 0)
            return blkServerError(thread, 16044, call, std::to_string(column.clientType).c_str());
        ++count;
    }
    size_t formatsSize = sizeof(ClientDataFormat) * static_cast<size_t>(count);
    size_t lengthsSize = sizeof(int32_t) * static_cast<size_t>(count);
    auto* formats = static_cast<ClientDataFormat*>(srv.alloc(formatsSize));
    if (formats == nullptr)
        return blkServerError(thread, 16008, call, "column formats", std::to_string(formatsSize).c_str());
    auto* lengths = static_cast<int32_t*>(srv.alloc(lengthsSize));
    // The formats are already allocated here and have to be given back before the error is
    // reported.
    if (lengths == nullptr) {
        srv.free(formats);
        return blkServerError(thread, 16008, call, "column lengths", std::to_string(lengthsSize).c_str());
    }
    // The names are copied below without a terminator, and fields that are not set should be zero.
    srv.bzero(formats, formatsSize);
    // After the first failure the remaining columns are skipped, and control still reaches the two
    // frees below.
    bool sent = true;
    int32_t item = 0;
    for (const BlkColumn& column : desc->columns) {
        if (!column.hasDefault || !sent)
            continue;
        ClientDataFormat& format = formats[item];
        // Each default is named by its column's id in digits: id 12 gives the name "12" with
        // length 2.
        std::string name = std::to_string(column.colid);
        std::memcpy(format.name, name.data(), name.size());
        format.nameLength = static_cast<int32_t>(name.size());
        format.datatype = column.clientType;
        format.maxLength = defaultLength(column.clientType);
        format.status = VC_STATUS_NULLABLE;
        lengths[item] = column.defaultLength;
        // Raised before the calls because they number items from 1, so the length of this item is
        // at item - 1.
        ++item;
        sent = srv.descfmt(thread, SRV_SET, SRV_ROWDATA, item, &format) == 1 &&
               srv.bind(thread, SRV_SET, SRV_ROWDATA, item, &format, column.defaultValue,
                        &lengths[item - 1], nullptr) == 1;
    }
    // All the defaults go out as a single row. The arrays are freed only afterwards, because the
    // row is sent from the bound addresses.
    sent = sent && srv.xferdata(thread, SRV_SEND, SRV_ROWDATA) == 1;
    srv.free(lengths);
    srv.free(formats);
    return sent ? 1 : blkServerError(thread, 16319, call);
}

} // namespace

extern "C" VRN_EXPORT int32_t blk_srvinit(ServerThread* thread, BlkDesc* desc)
{
    const char* call = "blk_srvinit()";
    const BlkServerRoutines& srv = blkServer();
    // The thread is verified first, since the errors below are reported through it.
    if (srv.chksrvproc(thread, call) != 1)
        return 0;
    if (desc == nullptr)
        return blkServerError(thread, 16108, call, "blkhandle");
    if (desc->magic != blkMagic)
        return blkServerError(thread, 16218, call);
    if (srv.stVerify(thread, call) != 1)
        return 0;
    int32_t level = 0;
    if (srv.threadProps(thread, SRV_GET, SRV_T_LEVEL, &level, 4, nullptr) != 1)
        return 0;
    // Below level 8 the call succeeds without sending a description.
    if (level < 8)
        return 1;
    int32_t state = 0;
    // The client must be in bulk state 1. A failed query and a wrong state both give error 16200.
    if (srv.threadProps(thread, SRV_GET, SRV_T_BULK_STATE, &state, 4, nullptr) != 1 || state != 1)
        return blkServerError(thread, 16200, call);
    // A default that cannot be described is refused before anything is sent.
    for (const BlkColumn& column : desc->columns)
        if (column.hasDefault && defaultLength(column.clientType) < 0)
            return blkServerError(thread, 16044, call, std::to_string(column.clientType).c_str());
    // Levels above 8 get 12 items per column, and level 8 gets 10, without precision and scale.
    if (!sendColumns(thread, desc, level > 8 ? 12 : 10))
        return blkServerError(thread, 16319, call);
    if (desc->defaultColumns == 0)
        return 1;
    // Closes the first result with the column count, and the MORE flag announces that the defaults
    // follow. Without defaults the function has already returned.
    if (srv.senddone(thread, SRV_DONE_MORE | SRV_DONE_COUNT, SRV_TRAN_NONE, desc->columnCount) != 1)
        return blkServerError(thread, 16319, call);
    return sendDefaults(thread, desc, call);
}
