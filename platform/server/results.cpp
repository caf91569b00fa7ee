// Result sending for a program's handlers: row formats, rows from bound
// variables, done records and messages.
#include <cstring>

#include "platform/protocol/values.h"
#include "platform/server/serverlibrary.h"
#include "platform/server/serverstate.h"
#include "platform/vrnexport.h"

using namespace kesproto;

namespace {

bool sameFamily(int a, int b) {
    if (a == b) return true;
    auto family = [](int t) {
        if (isCharType(t)) return 1;
        if (t == kTypeBinary || t == kTypeVarBinary || t == kTypeImage) return 2;
        return 10 + t;
    };
    return family(a) == family(b);
}

bool usable(ServerThread* t) { return t && t->replyOpen && !t->replyEnded; }

bool knownKind(int32_t type) {
    return type == SRV_ROWDATA || type == SRV_RPCDATA || type == SRV_DESCRIBEDATA;
}

} // namespace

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
    if (item < 1 || size_t(item) > kMaxColumns || size_t(item) > t->columns.size() + 1)
        return SRV_FAIL;
    if (!isKnownType(fmt->datatype)) return SRV_FAIL;
    ColumnFormat c;
    size_t nameLength = fmt->nameLength == -9 ? strnlen(fmt->name, VC_MAX_NAME)
                                              : size_t(fmt->nameLength);
    if (fmt->nameLength < 0 && fmt->nameLength != -9) nameLength = 0;
    if (nameLength > VC_MAX_NAME) return SRV_FAIL;
    c.name.assign(fmt->name, nameLength);
    c.clientType = uint8_t(fmt->datatype);
    const bool nullable = (fmt->status & VC_STATUS_NULLABLE) != 0;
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
    c.serverType = serverTypeCode(fmt->datatype, c.maxLength, nullable);
    if (size_t(item) > t->columns.size()) t->columns.resize(size_t(item));
    t->columns[size_t(item) - 1] = ServerColumn{};
    t->columns[size_t(item) - 1].format = std::move(c);
    return SRV_SUCCEED;
}

VRN_EXPORT int32_t srv_bind(ServerThread* t, int32_t action, int32_t type, int32_t item,
                            ClientDataFormat* fmt, void* data, int32_t* length,
                            int16_t* indicator) {
    if (!usable(t) || action != SRV_SET || !knownKind(type)) return SRV_FAIL;
    if (item < 1 || size_t(item) > t->columns.size()) return SRV_FAIL;
    ServerColumn& c = t->columns[size_t(item) - 1];
    int32_t bound = fmt ? fmt->datatype : c.format.clientType;
    if (!sameFamily(bound, c.format.clientType)) return SRV_FAIL;
    c.boundType = bound;
    c.boundMaxLength = fmt ? fmt->maxLength : 0;
    c.data = static_cast<const uint8_t*>(data);
    c.length = length;
    c.indicator = indicator;
    return SRV_SUCCEED;
}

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
    std::vector<uint8_t>& row = t->rowBuffer;
    row.clear();
    row.push_back(type == SRV_RPCDATA ? kTokenOutParams : kTokenRow);
    for (const ServerColumn& c : t->columns) {
        const int ct = c.format.clientType;
        const size_t prefix = valuePrefixSize(uint8_t(ct));
        auto putLength = [&](size_t n) {
            if (prefix == 4) {
                for (int i = 0; i < 4; ++i) row.push_back(uint8_t(n >> (8 * i)));
            } else {
                row.push_back(uint8_t(n));
            }
        };
        if (!c.data || (c.indicator && *c.indicator == -1)) {
            putLength(0);
            continue;
        }
        if (size_t w = fixedWidth(ct)) {
            putLength(w);
            size_t at = row.size();
            row.insert(row.end(), c.data, c.data + w);
            if (t->swapValues) swapValue(ct, row.data() + at, w);
        } else if (isNumericType(ct)) {
            const uint8_t* v = c.data; // precision, scale, sign, magnitude
            if (v[0] < 1 || v[0] > 38 || v[1] != c.format.scale) return SRV_FAIL;
            size_t have = numericWireBytes(v[0]) - 1;
            size_t want = size_t(c.format.maxLength) - 1;
            const uint8_t* magnitude = v + 3;
            if (have > want) {
                for (size_t i = 0; i < have - want; ++i)
                    if (magnitude[i] != 0) return SRV_FAIL; // does not fit the column
                magnitude += have - want;
                have = want;
            }
            putLength(want + 1);
            row.push_back(v[2] ? 1 : 0);
            row.insert(row.end(), want - have, 0);
            row.insert(row.end(), magnitude, magnitude + have);
        } else {
            size_t n;
            if (!c.length || *c.length == -9) {
                if (!isCharType(ct)) return SRV_FAIL;
                n = strnlen(reinterpret_cast<const char*>(c.data), c.format.maxLength + 1);
            } else if (*c.length < 0) {
                return SRV_FAIL;
            } else {
                n = size_t(*c.length);
            }
            if (n > c.format.maxLength) return SRV_FAIL;
            if (n == 0) {
                // Length 0 means NULL on the wire: an empty value is one
                // blank or one zero byte.
                putLength(1);
                row.push_back(isCharType(ct) ? ' ' : 0);
            } else {
                putLength(n);
                row.insert(row.end(), c.data, c.data + n);
            }
        }
    }
    if (type == SRV_RPCDATA) {
        // The output parameters: one format and one row, then the
        // parameters are done with.
        if (!t->sendRowFormat(kTokenOutParamFormat)) return SRV_FAIL;
        t->writer->put(row.data(), row.size());
        t->columns.clear();
        t->formatSent = false;
        return t->writer->failed() || t->failed || t->attention ? SRV_FAIL : SRV_SUCCEED;
    }
    if (!t->formatSent && !t->sendRowFormat()) return SRV_FAIL;
    t->writer->put(row.data(), row.size());
    return t->writer->failed() || t->failed || t->attention ? SRV_FAIL : SRV_SUCCEED;
}

VRN_EXPORT int32_t srv_senddone(ServerThread* t, int32_t status, int32_t transactionState,
                                int32_t count) {
    if (!usable(t) || t->failed || t->attention) return SRV_FAIL;
    if (!t->columns.empty() && !t->formatSent) t->sendRowFormat();
    DoneToken d;
    d.status = uint16_t(status & (kDoneMore | kDoneError | kDoneCount));
    d.transactionState = uint16_t(transactionState);
    d.count = (status & kDoneCount) ? count : -1;
    if (!(status & kDoneMore)) {
        // The operation's last DONE; the reply goes on when more operations
        // of the request follow.
        t->requestDone = true;
        if (t->moreRequests) {
            d.status |= kDoneMore;
            status |= kDoneMore;
        }
    }
    encode(*t->writer, d);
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
        std::lock_guard<std::mutex> guard(t->server->lock);
        m.server = t->server->name;
    }
    if (procedure) m.procedure.assign(procedure, strnlen(procedure, 255));
    size_t n = textLength == -9 || textLength < 0 ? std::strlen(text) : size_t(textLength);
    m.text.assign(text, n > 65535 ? 65535 : n);
    encode(*t->writer, m);
    return t->writer->failed() || t->failed || t->attention ? SRV_FAIL : SRV_SUCCEED;
}
