// Result sending for a program's handlers: row formats, rows from bound
// variables, done records and messages.
#include <cstring>

#include "platform/protocol/values.h"
#include "platform/server/serverlibrary.h"
#include "platform/server/serverstate.h"
#include "platform/vrnexport.h"

using namespace kesproto;

namespace {

// Decides whether a variable of one type may be bound to a column of another. Character types mix
// among themselves, as do the three binary types; any other type matches only itself.
bool sameFamily(int a, int b) {
    if (a == b) return true;
    auto family = [](int t) {
        if (isCharType(t)) return 1;
        if (t == kTypeBinary || t == kTypeVarBinary || t == kTypeImage) return 2;
        // The offset keeps a single type's number clear of the families 1 and 2.
        return 10 + t;
    };
    return family(a) == family(b);
}

// Leaves failed and attention to the callers: describing and binding are still accepted after a
// cancel, while the sending routines test both themselves.
bool usable(ServerThread* t) { return t && t->replyOpen && !t->replyEnded; }

bool knownKind(int32_t type) {
    return type == SRV_ROWDATA || type == SRV_RPCDATA || type == SRV_DESCRIBEDATA;
}

} // namespace

// Sends the description of all columns under the given token. formatSent is set even if the write
// fails; from then on srv_descfmt and srv_descorigin refuse to change the columns.
bool ServerThread::sendRowFormat(uint8_t code) {
    RowFormatToken f;
    f.columns.reserve(columns.size());
    for (const ServerColumn& c : columns) f.columns.push_back(c.format);
    encode(*writer, f, code);
    formatSent = true;
    return !writer->failed();
}

VRN_EXPORT int32_t srv_descfmt(ServerThread* t, int32_t action, int32_t type, int32_t item,
                               ClientDataFormat* fmt) {
    if (!usable(t) || action != SRV_SET || !knownKind(type) || !fmt || t->formatSent)
        return SRV_FAIL;
    // Columns are described in order, since an item may be at most one past those present: with
    // two columns, items 1 to 3 are accepted and 4 is refused. An earlier item may be described
    // again.
    if (item < 1 || size_t(item) > kMaxColumns || size_t(item) > t->columns.size() + 1)
        return SRV_FAIL;
    if (!isKnownType(fmt->datatype)) return SRV_FAIL;
    ColumnFormat c;
    // A length of -9 means the name ends in a zero byte. Any other negative length is turned into
    // an empty name just below.
    size_t nameLength = fmt->nameLength == -9 ? strnlen(fmt->name, VC_MAX_NAME)
                                              : size_t(fmt->nameLength);
    if (fmt->nameLength < 0 && fmt->nameLength != -9) nameLength = 0;
    if (nameLength > VC_MAX_NAME) return SRV_FAIL;
    c.name.assign(fmt->name, nameLength);
    c.clientType = uint8_t(fmt->datatype);
    const bool nullable = (fmt->status & VC_STATUS_NULLABLE) != 0;
    // The length kept for each kind differs: fixed types take their own width whatever the caller
    // gave, numerics the wire size for their precision, long types the given length or the maximum
    // when it is out of range, and the rest must be from 1 to 255.
    if (size_t w = fixedWidth(fmt->datatype)) {
        c.maxLength = uint32_t(w);
    } else if (isNumericType(fmt->datatype)) {
        if (fmt->precision < 1 || fmt->precision > 38 || fmt->scale < 0 ||
            fmt->scale > fmt->precision)
            return SRV_FAIL;
        c.precision = uint8_t(fmt->precision);
        c.scale = uint8_t(fmt->scale);
        c.maxLength = uint32_t(numericWireBytes(fmt->precision));
    } else if (isLongType(fmt->datatype)) {
        c.maxLength = fmt->maxLength > 0 && size_t(fmt->maxLength) <= kMaxLongValue
                          ? uint32_t(fmt->maxLength)
                          : uint32_t(kMaxLongValue);
    } else {
        if (fmt->maxLength < 1 || fmt->maxLength > 255) return SRV_FAIL;
        c.maxLength = uint32_t(fmt->maxLength);
    }
    c.status = uint32_t(fmt->status);
    c.userType = fmt->userType;
    // Depends on the final maximum length and on nullability, so it comes after both are settled.
    c.serverType = serverTypeCode(fmt->datatype, c.maxLength, nullable);
    if (size_t(item) > t->columns.size()) t->columns.resize(size_t(item));
    ServerColumn& column = t->columns[size_t(item) - 1];
    // Describing a column again also drops its earlier binding, so srv_bind must come after
    // srv_descfmt.
    column = ServerColumn{};
    // The prefix, shape and width are worked out once here, so that measureRow and encodeRow need
    // not look up the type for each row.
    column.prefix = uint8_t(valuePrefixSize(c.clientType));
    if (size_t w = fixedWidth(c.clientType)) {
        column.shape = ServerColumn::Shape::Fixed;
        column.width = uint8_t(w);
    } else if (isNumericType(c.clientType)) {
        column.shape = ServerColumn::Shape::Numeric;
    }
    column.format = std::move(c);
    return SRV_SUCCEED;
}

// Adds the base table and column names to a column already described. It must come after
// srv_descfmt, which replaces the whole format, and before the format is sent.
VRN_EXPORT int32_t srv_descorigin(ServerThread* t, int32_t action, int32_t type, int32_t item,
                                  const ClientColumnOrigin* origin) {
    if (!usable(t) || action != SRV_SET || !knownKind(type) || !origin || t->formatSent)
        return SRV_FAIL;
    if (item < 1 || size_t(item) > t->columns.size()) return SRV_FAIL;
    auto length = [](const char* name, int32_t n) {
        return n == SRV_NULLTERM ? strnlen(name, VC_MAX_NAME) : n < 0 ? 0 : size_t(n);
    };
    size_t tableLength = length(origin->table, origin->tableLength);
    size_t columnLength = length(origin->column, origin->columnLength);
    if (tableLength > VC_MAX_NAME || columnLength > VC_MAX_NAME) return SRV_FAIL;
    ColumnFormat& c = t->columns[size_t(item) - 1].format;
    c.baseTable.assign(origin->table, tableLength);
    c.baseColumn.assign(origin->column, columnLength);
    return SRV_SUCCEED;
}

// Stores only the addresses. The variables are read at each srv_xferdata, so they must stay valid
// until then, and a handler can bind once and change their contents from row to row. Binding again
// between rows is allowed, as the format is not touched.
VRN_EXPORT int32_t srv_bind(ServerThread* t, int32_t action, int32_t type, int32_t item,
                            ClientDataFormat* fmt, void* data, int32_t* length,
                            int16_t* indicator) {
    if (!usable(t) || action != SRV_SET || !knownKind(type)) return SRV_FAIL;
    if (item < 1 || size_t(item) > t->columns.size()) return SRV_FAIL;
    ServerColumn& c = t->columns[size_t(item) - 1];
    // Without a format the variable is taken to have the column's own client type.
    int32_t bound = fmt ? fmt->datatype : c.format.clientType;
    if (!sameFamily(bound, c.format.clientType)) return SRV_FAIL;
    c.boundType = bound;
    c.boundMaxLength = fmt ? fmt->maxLength : 0;
    c.data = static_cast<const uint8_t*>(data);
    c.length = length;
    c.indicator = indicator;
    return SRV_SUCCEED;
}

namespace {

// Writes the length little-endian and moves p past it: with a prefix of 4, 300 becomes 2C 01 00
// 00. Any other prefix gets a single byte.
void putLength(uint8_t*& p, uint8_t prefix, uint32_t n) {
    if (prefix == 4) {
        p[0] = uint8_t(n);
        p[1] = uint8_t(n >> 8);
        p[2] = uint8_t(n >> 16);
        p[3] = uint8_t(n >> 24);
        p += 4;
    } else {
        *p++ = uint8_t(n);
    }
}

// A column that was never bound, or was bound to a null address, goes out as NULL, as does one
// whose indicator is -1.
bool isNull(const ServerColumn& c) { return !c.data || (c.indicator && *c.indicator == -1); }

// Checks the bound values of the row and notes each one's bytes on the wire
// in `sending`; the row's whole size, or 0 when a value cannot be sent.
size_t measureRow(std::vector<ServerColumn>& columns) {
    // Counting the token also keeps the size of a valid row above 0, which leaves 0 free to mean
    // failure.
    size_t total = 1; // the token
    for (ServerColumn& c : columns) {
        total += c.prefix;
        if (isNull(c)) {
            c.sending = 0;
            continue;
        }
        switch (c.shape) {
        case ServerColumn::Shape::Fixed:
            c.sending = c.width;
            break;
        case ServerColumn::Shape::Numeric: {
            const uint8_t* v = c.data; // precision, scale, sign, magnitude
            // The variable carries its own precision, which may differ from the column's, but its
            // scale must match because no rescaling is done.
            if (v[0] < 1 || v[0] > 38 || v[1] != c.format.scale) return 0;
            // Both counts are magnitude bytes, without the sign byte.
            size_t have = numericWireBytes(v[0]) - 1;
            size_t want = size_t(c.format.maxLength) - 1;
            // Leading bytes that encodeRow will cut off must be zero. With 5 bytes given and room
            // for 3, v[3] and v[4] are tested.
            for (size_t i = 0; i + want < have; ++i)
                if (v[3 + i] != 0) return 0; // does not fit the column
            c.sending = uint32_t(want + 1);
            break;
        }
        case ServerColumn::Shape::Variable: {
            size_t n;
            if (!c.length || *c.length == -9) {
                if (!isCharType(c.format.clientType)) return 0;
                // Looks one byte past the column's maximum, so an overlong string is noticed
                // without scanning all of it: for a maximum of 10 the scan stops at 11, which the
                // test below refuses.
                n = strnlen(reinterpret_cast<const char*>(c.data), c.format.maxLength + 1);
            } else if (*c.length < 0) {
                return 0;
            } else {
                n = size_t(*c.length);
            }
            if (n > c.format.maxLength) return 0;
            // Length 0 means NULL on the wire: an empty value is one blank
            // or one zero byte.
            c.empty = n == 0;
            c.sending = n == 0 ? 1 : uint32_t(n);
            break;
        }
        }
        total += c.sending;
    }
    return total;
}

// Writes the measured row at p.
void encodeRow(const std::vector<ServerColumn>& columns, uint8_t token, bool swap, uint8_t* p) {
    *p++ = token;
    // Relies on measureRow having just set sending and empty for these same columns; p must have
    // room for the size it returned, as nothing is checked here.
    for (const ServerColumn& c : columns) {
        const uint32_t n = c.sending;
        putLength(p, c.prefix, n);
        // NULL is the zero length alone, with no value bytes after it.
        if (n == 0) continue;
        switch (c.shape) {
        case ServerColumn::Shape::Fixed:
            // Sizes known here copy without a call.
            switch (n) {
            case 1: *p = *c.data; break;
            case 2: std::memcpy(p, c.data, 2); break;
            case 4: std::memcpy(p, c.data, 4); break;
            default: std::memcpy(p, c.data, 8); break;
            }
            // The swap is done on the copy in the packet, so the program's variable keeps its
            // value for the next row.
            if (swap) swapValue(c.format.clientType, p, n);
            break;
        case ServerColumn::Shape::Numeric: {
            const uint8_t* v = c.data;
            size_t have = numericWireBytes(v[0]) - 1;
            size_t want = n - 1;
            const uint8_t* magnitude = v + 3;
            // Fits the most significant bytes to the column: extra leading bytes, already found to
            // be zero, are skipped, and missing ones are filled with zeros. With 5 given and 3
            // wanted, it starts at the third byte; with 2 given and 3 wanted, one zero goes in
            // front.
            if (have > want) {
                magnitude += have - want;
                have = want;
            }
            // Any nonzero sign byte of the program is sent as 1.
            p[0] = v[2] ? 1 : 0;
            std::memset(p + 1, 0, want - have);
            std::memcpy(p + 1 + (want - have), magnitude, have);
            break;
        }
        case ServerColumn::Shape::Variable:
            if (c.empty)
                *p = isCharType(c.format.clientType) ? ' ' : 0;
            else
                std::memcpy(p, c.data, n);
            break;
        }
        p += n;
    }
}

} // namespace

// Sends one row from the bound variables, putting the format ahead of the first one. For a result
// set the columns and bindings stay for further rows; for output parameters and descriptions they
// are cleared after a single sending.
VRN_EXPORT int32_t srv_xferdata(ServerThread* t, int32_t direction, int32_t type) {
    if (!usable(t) || direction != SRV_SEND || !knownKind(type) || t->columns.empty() ||
        t->failed || t->attention)
        return SRV_FAIL;
    if (type == SRV_DESCRIBEDATA) {
        // A describe-output reply: the formats alone.
        if (t->formatSent) return SRV_FAIL;
        t->sendRowFormat(kTokenDescribe);
        t->columns.clear();
        t->formatSent = false;
        return t->writer->failed() || t->failed ? SRV_FAIL : SRV_SUCCEED;
    }
    if (type == SRV_RPCDATA && t->formatSent) return SRV_FAIL; // a row result is under way
    // The row is checked before its format goes out, so a value that cannot be sent writes nothing
    // and the handler may correct it and call again.
    const size_t size = measureRow(t->columns);
    if (size == 0) return SRV_FAIL;
    const uint8_t token = type == SRV_RPCDATA ? kTokenOutParams : kTokenRow;
    if (type == SRV_RPCDATA) {
        // The output parameters: one format and one row, then the
        // parameters are done with.
        if (!t->sendRowFormat(kTokenOutParamFormat)) return SRV_FAIL;
    } else if (!t->formatSent && !t->sendRowFormat()) {
        return SRV_FAIL;
    }
    // A row is written in place in the packet when it fits there, which
    // most rows do; otherwise it is put together aside first.
    if (uint8_t* at = t->writer->reserve(size)) {
        encodeRow(t->columns, token, t->swapValues, at);
    } else {
        t->rowBuffer.resize(size);
        encodeRow(t->columns, token, t->swapValues, t->rowBuffer.data());
        t->writer->put(t->rowBuffer.data(), size);
    }
    if (type == SRV_RPCDATA) {
        // Left in place, the columns would be taken by srv_senddone for a result still to be
        // described.
        t->columns.clear();
        t->formatSent = false;
    }
    return t->writer->failed() || t->failed || t->attention ? SRV_FAIL : SRV_SUCCEED;
}

// Closes a result or the whole operation. Without the "more" bit it is the operation's last DONE,
// and it ends the reply too unless further operations of the request wait.
VRN_EXPORT int32_t srv_senddone(ServerThread* t, int32_t status, int32_t transactionState,
                                int32_t count) {
    if (!usable(t) || t->failed || t->attention) return SRV_FAIL;
    // A result that had no rows still gets its format, so the client learns its columns.
    if (!t->columns.empty() && !t->formatSent) t->sendRowFormat();
    DoneToken d;
    d.status = uint16_t(status & (kDoneMore | kDoneError | kDoneCount));
    d.transactionState = uint16_t(transactionState);
    // -1 stands for no count, so that 0 can mean a counted result of no rows.
    d.count = (status & kDoneCount) ? count : -1;
    if (!(status & kDoneMore)) {
        // The operation's last DONE; the reply goes on when more operations
        // of the request follow.
        t->requestDone = true;
        if (t->moreRequests) {
            d.status |= kDoneMore;
            // The caller's status is changed along with the token's, because the test below uses
            // it to decide whether the reply ends.
            status |= kDoneMore;
        }
    }
    encode(*t->writer, d);
    // Each DONE finishes the current description, so the handler can describe another result after
    // a DONE marked "more".
    t->columns.clear();
    t->formatSent = false;
    if (!(status & kDoneMore)) {
        t->writer->end();
        t->replyEnded = true;
    }
    return t->writer->failed() || t->failed || t->attention ? SRV_FAIL : SRV_SUCCEED;
}

VRN_EXPORT int32_t srv_sendmsg(ServerThread* t, int32_t number, int32_t state, int32_t severity,
                               int32_t line, const char* procedure, const char* text,
                               int32_t textLength) {
    if (!usable(t) || t->failed || t->attention || !text) return SRV_FAIL;
    MessageToken m;
    m.number = number;
    m.state = uint8_t(state);
    m.severity = uint8_t(severity);
    m.line = line;
    {
        // The server's name is shared between session threads, so it is copied under the lock,
        // which is released before anything is written to the client.
        std::lock_guard<std::mutex> guard(t->server->lock);
        m.server = t->server->name;
    }
    if (procedure) m.procedure.assign(procedure, strnlen(procedure, 255));
    // Any negative length is taken as text ending in a zero byte. Texts beyond 65535 bytes are
    // cut, not refused.
    size_t n = textLength == -9 || textLength < 0 ? std::strlen(text) : size_t(textLength);
    m.text.assign(text, n > 65535 ? 65535 : n);
    encode(*t->writer, m);
    return t->writer->failed() || t->failed || t->attention ? SRV_FAIL : SRV_SUCCEED;
}
