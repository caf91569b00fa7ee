// Reading a fetched row's columns in pieces (ct_get_data) and describing
// long values (ct_data_info).
#include <cstring>

#include "platform/client/clientlibrary.h"
#include "platform/client/clientstate.h"
#include "platform/protocol/values.h"
#include "platform/vrnexport.h"

using namespace kesproto;

namespace {

int32_t fail(ClientCommand* cmd, int number, const std::string& text) {
    cmd->connection->post(number, VC_SEV_USAGE, text);
    return VC_FAIL;
}

// The value of column item (from 1) of the kept row.
bool valueOf(const ClientCommand* cmd, int32_t item, const uint8_t** value, size_t* length) {
    // Walks the row from its first column, since each value is found only by stepping over the
    // length prefixes and bytes before it. The pointer returned leads into lastRow and is good
    // only while that row stays unchanged. The caller must have checked item against the format.
    const uint8_t* p = reinterpret_cast<const uint8_t*>(cmd->lastRow.data());
    const uint8_t* end = p + cmd->lastRow.size();
    for (int32_t i = 0; i < item; ++i) {
        size_t prefix = valuePrefixSize(cmd->format[size_t(i)].clientType);
        // Each length is compared with what is left of the row before it is used, so a short row
        // gives false instead of a read past its end.
        if (size_t(end - p) < prefix) return false;
        // A prefix that is not one byte is read as four, lowest byte first: 2C 01 00 00 is 300.
        size_t n = prefix == 1 ? p[0]
                               : size_t(p[0]) | size_t(p[1]) << 8 | size_t(p[2]) << 16 |
                                     size_t(p[3]) << 24;
        p += prefix;
        if (size_t(end - p) < n) return false;
        if (i == item - 1) {
            *value = p;
            *length = n;
            return true;
        }
        p += n;
    }
    return false;
}

} // namespace

// Reads one column in pieces, moving forward only. With a value of 10 bytes and a buffer of 4,
// three calls give 4, 4 and 2 bytes; the first two return VC_SUCCEED and the third VC_END_ITEM, or
// VC_END_DATA if it is the last column.
VRN_EXPORT int32_t ct_get_data(ClientCommand* cmd, int32_t item, void* buffer, int32_t length,
                               int32_t* outLength) {
    if (!validCommand(cmd)) return VC_FAIL;
    CallGuard call(cmd->connection->callLock);
    cmd->connection->routine = "ct_get_data";
    if (outLength) *outLength = 0;
    if (!cmd->lastRowValid && cmd->phase == Phase::Held && cmd->heldNext == 0 &&
        !cmd->held.empty() && cmd->heldType != VC_CURSOR_RESULT) {
        // A parameter or status result has one row: it is the current one.
        cmd->lastRow = cmd->held[0];
        // Marks the row as taken and starts the reading position before the first column, so later
        // calls go on from there instead of loading it again.
        cmd->lastRowValid = true;
        cmd->heldNext = 1;
        cmd->getItem = 0;
        cmd->getOffset = 0;
        cmd->getItemDone = false;
    }
    if (!cmd->lastRowValid) return fail(cmd, 181, "there is no fetched row to read from.");
    if (item < 1 || size_t(item) > cmd->format.size())
        return fail(cmd, 103, "item " + std::to_string(item) + " is out of range.");
    if (length < 0 || (length > 0 && !buffer)) return fail(cmd, 103, "bad buffer.");
    // The current column may be continued until its last byte has been handed out; earlier ones
    // are closed.
    if (item < cmd->getItem || (item == cmd->getItem && cmd->getItemDone))
        return fail(cmd, 181, "a column that has been read or passed cannot be read again.");
    if (item > cmd->getItem) {
        // A later column: what is left of the current one is skipped.
        cmd->getItem = item;
        cmd->getOffset = 0;
        cmd->getItemDone = false;
    }
    const uint8_t* value = nullptr;
    size_t total = 0;
    if (!valueOf(cmd, item, &value, &total)) return fail(cmd, 181, "the row is not readable.");
    const ColumnFormat& f = cmd->format[size_t(item) - 1];
    std::string native;
    // The whole value is swapped in a copy before the offset is applied, so pieces of one number
    // fit together across calls. lastRow keeps its byte order, and each call can start from it
    // again.
    if (fixedWidth(f.clientType) && total && cmd->connection->swap) {
        native.assign(reinterpret_cast<const char*>(value), total);
        swapValue(f.clientType, reinterpret_cast<uint8_t*>(native.data()), total);
        value = reinterpret_cast<const uint8_t*>(native.data());
    }
    // Cannot wrap, as the offset grows by no more than what was left.
    size_t left = total - cmd->getOffset;
    size_t n = left < size_t(length) ? left : size_t(length);
    if (n) std::memcpy(buffer, value + cmd->getOffset, n);
    cmd->getOffset += n;
    if (outLength) *outLength = int32_t(n);
    // An empty value is finished by its first call, with 0 bytes. A call with length 0 on a value
    // that has bytes left moves nothing and returns VC_SUCCEED.
    if (cmd->getOffset < total) return VC_SUCCEED;
    cmd->getItemDone = true;
    return size_t(item) == cmd->format.size() ? VC_END_DATA : VC_END_ITEM;
}

VRN_EXPORT int32_t ct_data_info(ClientCommand* cmd, int32_t action, int32_t item,
                                ClientIoDesc* desc) {
    if (!validCommand(cmd)) return VC_FAIL;
    CallGuard call(cmd->connection->callLock);
    cmd->connection->routine = "ct_data_info";
    if (!desc) return fail(cmd, 103, "no description.");
    // Setting a description needs no fetched row, so it branches off before the row checks.
    if (action == VC_SET) return setIoDesc(cmd, desc);
    if (action != VC_GET) return fail(cmd, 103, "unknown action.");
    // Works on a row that is already kept; unlike ct_get_data, it does not take one from the held
    // results.
    if (!cmd->lastRowValid) return fail(cmd, 181, "there is no fetched row.");
    if (item < 1 || size_t(item) > cmd->format.size())
        return fail(cmd, 103, "item " + std::to_string(item) + " is out of range.");
    const uint8_t* value = nullptr;
    size_t total = 0;
    if (!valueOf(cmd, item, &value, &total)) return fail(cmd, 181, "the row is not readable.");
    const ColumnFormat& f = cmd->format[size_t(item) - 1];
    std::memset(desc, 0, sizeof *desc);
    desc->datatype = f.clientType;
    desc->totalLength = int32_t(total);
    desc->userType = f.userType;
    // The name is table.column when both are known, else the column's name in the result.
    std::string name = !f.baseTable.empty() && !f.baseColumn.empty()
                           ? f.baseTable + "." + f.baseColumn
                           : f.name;
    // A longer name is cut without a message, and nameLength gives the length after the cut.
    if (name.size() > VC_MAX_NAME - 1) name.resize(VC_MAX_NAME - 1);
    std::memcpy(desc->name, name.data(), name.size());
    desc->nameLength = int32_t(name.size());
    return VC_SUCCEED;
}
