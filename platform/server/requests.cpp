// Requests other than language batches: procedure calls, dynamic-statement
// and cursor operations and options, each with its parameters, handed to
// the program one operation at a time; and long values and bulk streams,
// whose pieces the program reads as they arrive.
#include <cstring>

#include "platform/protocol/values.h"
#include "platform/server/serverlibrary.h"
#include "platform/server/serverstate.h"
#include "platform/vrnexport.h"

using namespace kesproto;

namespace {

// Only points at the token's text, without copying it, so the token must outlive each use of the
// request. The length is needed because a string view need not end in a zero byte.
void setText(const char** p, int32_t* n, std::string_view s) {
    *p = s.data();
    *n = int32_t(s.size());
}

// Stays true after the reply has ended, so a handler can still read its request and parameters;
// the routines that write test replyEnded themselves.
bool inEvent(const ServerThread* t) { return t && t->replyOpen; }

} // namespace

// Reads the optional parameter block after an operation into params, paramValues and paramNull,
// which stay index for index alike. No block is a valid case and gives zero parameters; false
// means a malformed one, and serveRequests then ends the session.
bool ServerThread::readParams(ByteCursor& in) {
    params.clear();
    paramValues.clear();
    paramNull.clear();
    if (in.remaining() == 0 || in.position()[0] != kTokenParamFormat) return true;
    in.u8();
    RowFormatToken f;
    if (decode(in, f) != Decode::Ok) return false;
    if (in.remaining() == 0 || in.u8() != kTokenParams) return false;
    RowValues row;
    if (decodeRow(in, f.columns, row) != Decode::Ok) return false;
    params = std::move(f.columns);
    for (size_t i = 0; i < params.size(); ++i) {
        const ColumnFormat& c = params[i];
        std::string v(row.values[i]);
        // A zero length is how NULL arrives, so an empty value cannot be told from NULL here.
        const bool isNull = v.empty();
        if (!isNull && fixedWidth(c.clientType)) {
            // The width is checked before swapping, because swapValue works in place on the bytes
            // of the value.
            if (v.size() != fixedWidth(c.clientType)) return false;
            if (swapValues) swapValue(c.clientType, reinterpret_cast<uint8_t*>(v.data()), v.size());
        } else if (!isNull && isNumericType(c.clientType)) {
            // The program's layout: precision, scale, sign, magnitude.
            if (c.precision < 1 || c.precision > 38 || v.size() != numericWireBytes(c.precision))
                return false;
            // Both inserts go to the front, so the scale goes in first for the precision to end up
            // before it. A numeric(10,2) gets the bytes 10, 2 ahead of its sign and magnitude.
            v.insert(v.begin(), char(c.scale));
            v.insert(v.begin(), char(c.precision));
        }
        paramValues.push_back(std::move(v));
        paramNull.push_back(isNull);
    }
    return true;
}

// Runs the program's handler for one operation and closes the operation
// with a DONE when the handler did not.
void ServerThread::runRequest(int event) {
    // srv_senddone sets this when the handler sends its last DONE; without the reset, the flag of
    // the previous operation would suppress the closing DONE below.
    requestDone = false;
    // A row description left by the previous operation must not leak into this one: srv_senddone
    // would send it as an empty result.
    columns.clear();
    formatSent = false;
    ServerEventHandler h = handlerOf(server, event);
    if (!h) {
        sendMessage(kMsgUnsupportedRequest, 16, "This server does not handle this kind of request.");
        srv_senddone(this, SRV_DONE_ERROR, SRV_TRAN_NONE, 0);
    } else {
        h(this);
    }
    // Also covers a handler that sent only DONEs marked "more", since those do not set
    // requestDone.
    if (!requestDone && !replyEnded && !attention && !failed)
        srv_senddone(this, SRV_DONE_FINAL, SRV_TRAN_NONE, 0);
    columns.clear();
    formatSent = false;
}

// Serves each operation of a request message in turn within a single reply. Each pass takes a
// token, then its parameters, then runs the handler, so the cursor must end exactly at the next
// operation's token. A failure, an attention or an ended reply stops the loop.
void ServerThread::serveRequests(uint8_t type) {
    ByteCursor in(reader->data(), reader->available());
    beginReply();
    while (in.remaining() > 0 && !failed && !attention && !replyEnded) {
        request = ServerRequest{};
        const uint8_t code = in.u8();
        int event = 0;
        RpcToken rpc;
        DynamicToken dynamic;
        CursorToken cursor;
        OptionToken option;
        // The token must suit the packet type, and decoding is tried only when it does, so the
        // cursor is not moved by a wrong guess. A mismatch falls to the last branch like a
        // decoding error.
        if (type == kPacketRpc && code == kTokenRpc && decode(in, rpc) == Decode::Ok) {
            setText(&request.name, &request.nameLength, rpc.name);
            event = SRV_EV_RPC;
        } else if (type == kPacketDynamic && code == kTokenDynamic &&
                   decode(in, dynamic) == Decode::Ok) {
            request.operation = dynamic.operation;
            setText(&request.name, &request.nameLength, dynamic.id);
            setText(&request.text, &request.textLength, dynamic.text);
            event = SRV_EV_DYNAMIC;
        } else if (type == kPacketCursor && code == kTokenCursor && decode(in, cursor) == Decode::Ok) {
            request.operation = cursor.operation;
            request.option = cursor.option;
            // The wire count is unsigned; larger values are capped so that they do not turn
            // negative in the request.
            request.rows = int32_t(cursor.rows > 0x7fffffff ? 0x7fffffff : cursor.rows);
            setText(&request.name, &request.nameLength, cursor.name);
            setText(&request.text, &request.textLength, cursor.text);
            event = SRV_EV_CURSOR;
        } else if (type == kPacketOptions && code == kTokenOption && decode(in, option) == Decode::Ok) {
            request.operation = option.option;
            request.option = option.action;
            setText(&request.name, &request.nameLength, option.argument);
            event = SRV_EV_OPTION;
        } else {
            failed = true; // malformed: the session ends
            break;
        }
        if (!readParams(in)) {
            failed = true;
            break;
        }
        // Must be set before the handler runs: srv_senddone reads it to decide whether the
        // operation's last DONE also ends the reply. With two operations it is true for the first
        // and false for the second.
        moreRequests = in.remaining() > 0;
        if (request.textLength > maxText) {
            // A prepared or cursor text above the server's maximum: this
            // operation fails, the others of the message go on.
            requestDone = false;
            sendTooLong();
            srv_senddone(this, SRV_DONE_ERROR, SRV_TRAN_NONE, 0);
        } else {
            runRequest(event);
        }
    }
    moreRequests = false;
    // The request still points at text of a token that went out of scope with the loop, so it is
    // emptied before anything can read it.
    request = ServerRequest{};
    params.clear();
    paramValues.clear();
    paramNull.clear();
    if (!failed) finishReply();
    // Drops the message only now, since the cursor has been reading straight from the reader's
    // buffer.
    reader->consume(reader->available());
}

// Serves a message whose content is read as it arrives, either one long value or a bulk stream.
// The handler pulls pieces through srv_get_piece; whatever it leaves is drained before the reply
// is finished, so the next request starts at a message boundary.
void ServerThread::serveStream() {
    beginReply();
    streamOpen = true;
    pieceToConsume = 0;
    // Clears the previous value's description; srv_senddata_info takes a datatype of 0 to mean
    // that no long value is being sent.
    sendData = SendDataToken{};
    int event = SRV_EV_BULK;
    // One byte is enough to tell the two kinds of stream apart.
    ReadStatus first = reader->need(1);
    if (first == ReadStatus::Attention) {
        reader->clearAttention();
        attention = true;
        streamOpen = false;
        finishReply();
        return;
    }
    if (first != ReadStatus::Ok) {
        failed = true;
        return;
    }
    if (reader->data()[0] == kTokenSendData) {
        for (;;) {
            // The token may span packets, so decoding starts again from its first byte after each
            // read. The cursor is rebuilt each time because more() changes what the reader holds.
            ByteCursor in(reader->data() + 1, reader->available() - 1);
            Decode d = decode(in, sendData);
            if (d == Decode::Ok) {
                // Takes off the token byte plus what the decoder used, leaving the reader at the
                // first data piece.
                reader->consume(1 + size_t(in.position() - (reader->data() + 1)));
                break;
            }
            if (d == Decode::Bad || reader->more() != ReadStatus::Ok) {
                failed = true;
                return;
            }
        }
        event = SRV_EV_SENDDATA;
    }
    if (event == SRV_EV_BULK) beginBulkStream();
    ServerEventHandler h = handlerOf(server, event);
    const void* piece;
    int32_t length;
    if (h) {
        h(this);
    } else {
        // Without a handler the stream is read to its end before the error message goes out.
        while (srv_get_piece(this, &piece, &length) == SRV_SUCCEED) {
        }
        if (!failed) {
            sendMessage(kMsgUnsupportedRequest, 16, "This server does not handle this kind of request.");
            srv_senddone(this, SRV_DONE_ERROR, SRV_TRAN_NONE, 0);
        }
    }
    // What the program left unread is read and dropped.
    while (!failed && srv_get_piece(this, &piece, &length) == SRV_SUCCEED) {
    }
    streamOpen = false;
    if (event == SRV_EV_BULK) bulkState = 0; // the copy-in ends with its stream
    if (!failed) finishReply();
}

VRN_EXPORT int32_t srv_request(ServerThread* t, ServerRequest* out) {
    if (!inEvent(t) || !out) return SRV_FAIL;
    *out = t->request;
    return SRV_SUCCEED;
}

VRN_EXPORT int32_t srv_numparams(ServerThread* t, int32_t* count) {
    if (!inEvent(t) || !count) return SRV_FAIL;
    *count = int32_t(t->params.size());
    return SRV_SUCCEED;
}

// Items count from 1. Each output is optional, and data points into the thread's own copy, which
// lasts until the next operation's parameters are read or the request is finished.
VRN_EXPORT int32_t srv_param(ServerThread* t, int32_t item, ClientDataFormat* fmt, const void** data,
                             int32_t* length) {
    if (!inEvent(t) || item < 1 || size_t(item) > t->params.size()) return SRV_FAIL;
    const ColumnFormat& c = t->params[size_t(item) - 1];
    const std::string& v = t->paramValues[size_t(item) - 1];
    const bool isNull = t->paramNull[size_t(item) - 1];
    if (fmt) {
        std::memset(fmt, 0, sizeof *fmt);
        // A long name is cut one short of VC_MAX_NAME, so the cleared structure keeps a zero byte
        // after it.
        size_t n = c.name.size() < VC_MAX_NAME - 1 ? c.name.size() : VC_MAX_NAME - 1;
        std::memcpy(fmt->name, c.name.data(), n);
        fmt->nameLength = int32_t(n);
        fmt->datatype = c.clientType;
        // Numerics report the program's structure size, not the wire size, because readParams has
        // put precision and scale in front. The length given below is that of the actual value.
        fmt->maxLength = isNumericType(c.clientType) ? VC_NUMERIC_SIZE : int32_t(c.maxLength);
        fmt->precision = c.precision;
        fmt->scale = c.scale;
        fmt->status = int32_t(c.status);
        fmt->userType = c.userType;
    }
    // A null pointer with length 0 marks NULL.
    if (data) *data = isNull ? nullptr : v.data();
    if (length) *length = isNull ? 0 : int32_t(v.size());
    return SRV_SUCCEED;
}

VRN_EXPORT int32_t srv_returnstatus(ServerThread* t, int32_t status) {
    if (!inEvent(t) || t->replyEnded || t->failed || t->attention) return SRV_FAIL;
    encode(*t->writer, ReturnStatusToken{status}, t->login_.byteOrder);
    return t->writer->failed() ? SRV_FAIL : SRV_SUCCEED;
}

// Refused once a row format has gone out, so the cursor information comes before the rows it
// belongs to.
VRN_EXPORT int32_t srv_cursor_status(ServerThread* t, int32_t status) {
    if (!inEvent(t) || t->replyEnded || t->failed || t->attention || t->formatSent) return SRV_FAIL;
    CursorInfoToken info;
    info.name.assign(t->request.name ? t->request.name : "", size_t(t->request.nameLength));
    // Only the open and at-end bits pass to the client; other bits in status are dropped.
    info.status = uint16_t(status & (kCursorIsOpen | kCursorAtEnd));
    // A fetch size that is missing or not positive is reported as 1.
    info.rows = uint32_t(t->request.rows > 0 ? t->request.rows : 1);
    encode(*t->writer, info);
    return t->writer->failed() ? SRV_FAIL : SRV_SUCCEED;
}

// Works only inside a long-value stream. It copies the description out, so the caller's structure
// stays valid after the stream is over.
VRN_EXPORT int32_t srv_senddata_info(ServerThread* t, ClientIoDesc* d) {
    if (!t || !t->streamOpen || !d || t->sendData.datatype == 0) return SRV_FAIL;
    std::memset(d, 0, sizeof *d);
    const SendDataToken& s = t->sendData;
    d->datatype = s.datatype;
    d->totalLength = int32_t(s.total);
    d->logOn = s.flags & 1;
    size_t n = s.name.size() < VC_MAX_NAME - 1 ? s.name.size() : VC_MAX_NAME - 1;
    std::memcpy(d->name, s.name.data(), n);
    d->nameLength = int32_t(n);
    // The pointer and the timestamp are cut to 16 and 8 bytes, and the lengths reported are those
    // after the cut.
    n = s.textPointer.size() < 16 ? s.textPointer.size() : 16;
    std::memcpy(d->textPointer, s.textPointer.data(), n);
    d->textPointerLength = int32_t(n);
    n = s.timestamp.size() < 8 ? s.timestamp.size() : 8;
    std::memcpy(d->timestamp, s.timestamp.data(), n);
    d->timestampLength = int32_t(n);
    return SRV_SUCCEED;
}

// Hands out the next piece straight from the reader's buffer, without a copy. The pointer holds
// only until the next call, which releases the piece; the caller must use or copy the bytes before
// then.
VRN_EXPORT int32_t srv_get_piece(ServerThread* t, const void** data, int32_t* length) {
    if (!t || !t->streamOpen || t->failed || t->attention || !data || !length) return SRV_FAIL;
    MessageReader& r = *t->reader;
    if (t->pieceToConsume) {
        r.consume(t->pieceToConsume);
        t->pieceToConsume = 0;
    }
    // An attention between packets: the client gave the stream up, and the
    // reply becomes the acknowledgement alone.
    auto stopped = [t](ReadStatus s) {
        if (s == ReadStatus::Attention) {
            t->reader->clearAttention();
            t->attention = true;
        } else {
            t->failed = true;
        }
        return SRV_FAIL;
    };
    // The end of data is recognised only between pieces. Once a piece has begun, running out of
    // message is an error, because need() below then does not return Ok.
    if (r.available() == 0) {
        if (r.messageDone()) return SRV_END_DATA;
        ReadStatus s = r.more();
        if (s == ReadStatus::EndOfMessage) return SRV_END_DATA;
        if (s != ReadStatus::Ok) return stopped(s);
    }
    // Five bytes are the token and a four-byte length.
    ReadStatus s = r.need(5);
    if (s != ReadStatus::Ok) return stopped(s);
    if (r.data()[0] != kTokenBulkData) return stopped(ReadStatus::Malformed);
    const uint8_t* p = r.data() + 1;
    // The length is little-endian whatever the client's byte order: 2C 01 00 00 is 300, and
    // pieceToConsume becomes 305.
    size_t n = size_t(p[0]) | size_t(p[1]) << 8 | size_t(p[2]) << 16 | size_t(p[3]) << 24;
    // Checked before waiting for the data, so a huge length is refused without reading that much
    // in.
    if (n > kMaxLongValue) return stopped(ReadStatus::Malformed);
    // The pointer is taken only after this call, which may read more into the buffer.
    if ((s = r.need(5 + n)) != ReadStatus::Ok) return stopped(s);
    *data = r.data() + 5;
    *length = int32_t(n);
    t->pieceToConsume = 5 + n;
    return SRV_SUCCEED;
}
