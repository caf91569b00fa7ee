// Building the requests other than language batches: procedure calls with
// their parameters, dynamic statements, cursor operations, and the long
// values and bulk streams that ct_send_data writes piece by piece.
#include <cstring>

#include "platform/client/clientlibrary.h"
#include "platform/client/clientstate.h"
#include "platform/protocol/values.h"
#include "platform/vrnexport.h"

using namespace kesproto;

namespace {

// Client calls are checked here and turned into requests that wait on the ClientCommand until a
// later send encodes them through the connection's PacketWriter. setProcedureCall, ct_dynamic and
// ct_cursor queue a request, ct_param adds values to the newest one, and writeRequests or
// writeLanguage writes the queue and empties it. Long values and bulk data bypass the queue:
// ct_send_data encodes pieces at once, and endStream completes the message. Both sides share the
// command's kind, commandSet and phase, which decide what call may come next. Usage errors go
// through fail, which posts a message on the connection and returns VC_FAIL.
int32_t fail(ClientCommand* cmd, int number, const std::string& text) {
    cmd->connection->post(number, VC_SEV_USAGE, text);
    return VC_FAIL;
}

// Idle and Ended are the phases in which a command is free for a new request. Held and RowsDone
// count as pending too, an answer ct_cursor relaxes for its own held rows.
bool resultsPending(const ClientCommand* cmd) {
    return cmd->phase != Phase::Idle && cmd->phase != Phase::Ended;
}

// A name argument: VC_NULLTERM, a length, or none (null, 0, VC_UNUSED).
bool nameArgument(const char* p, int32_t length, std::string& out, size_t limit) {
    out.clear();
    if (!p || length == 0 || length == VC_UNUSED) return true;
    size_t n;
    // Scanning stops one byte past the limit, so an overlong name is caught without running to its
    // end: with a limit of 255, a 300-byte name gives 256 and is refused below.
    if (length == VC_NULLTERM) n = strnlen(p, limit + 1);
    else if (length < 0) return false;
    else n = size_t(length);
    if (n > limit) return false;
    out.assign(p, n);
    return true;
}

// Starts a new set of requests of a kind, or adds to the cursor operations
// gathered since the last send.
void startKind(ClientCommand* cmd, int32_t kind) {
    // Requests survive only while the same kind is still being gathered. Both callers clear the
    // list again afterwards, so a procedure call or dynamic statement ends up with exactly one
    // request.
    if (cmd->kind != kind || !cmd->commandSet) cmd->requests.clear();
    cmd->kind = kind;
    cmd->commandSet = true;
    cmd->phase = Phase::Idle;
}

// Writes one format token describing the columns, then one token with the values. Both lists are
// built in the same order because a value is matched to its format by position. With no parameters
// nothing is written at all.
void writeParams(ByteOutput& out, const std::vector<Parameter>& params) {
    if (params.empty()) return;
    RowFormatToken f;
    RowValues row;
    for (const Parameter& p : params) f.columns.push_back(p.format);
    for (const Parameter& p : params) row.values.push_back(p.value);
    encode(out, f, kTokenParamFormat);
    encodeRow(out, f.columns, row, kTokenParams);
}

} // namespace

// Writes the gathered requests of a procedure call, dynamic statement or
// cursor command as one message (ct_send has checked the connection).
bool writeRequests(ClientConnection* c, ClientCommand* cmd) {
    PacketWriter& w = *c->writer;
    if (cmd->kind == VC_RPC_CMD) {
        // The queue must not be empty here. setProcedureCall leaves a single request, so the front
        // one is the whole call.
        const PendingRequest& r = cmd->requests.front();
        w.begin(kPacketRpc);
        // The option byte is 0x02 when parameter tokens follow and 0 otherwise, so it has to agree
        // with what writeParams does next.
        encode(w, RpcToken{uint8_t(r.params.empty() ? 0 : 0x02), r.name});
        writeParams(w, r.params);
    } else if (cmd->kind == kKindDynamic) {
        w.begin(kPacketDynamic);
        for (const PendingRequest& r : cmd->requests) {
            encode(w, DynamicToken{r.operation, r.name, r.text});
            writeParams(w, r.params);
        }
    } else {
        w.begin(kPacketCursor);
        for (const PendingRequest& r : cmd->requests) {
            // Every token carries the rows per fetch: a rows operation
            // travels alone only when nothing else is sent with it.
            if (r.operation == kCursorRows && cmd->requests.size() > 1) continue;
            // The row count is read from the command at send time, not when the operation was
            // queued. Declare, rows 50, open therefore goes out as two tokens, declare and open,
            // both carrying 50.
            encode(w, CursorToken{r.operation, r.option, uint32_t(cmd->cursorRows), r.name, r.text});
            writeParams(w, r.params);
        }
    }
    c->debug("send request kind " + std::to_string(cmd->kind) + " with " +
             std::to_string(cmd->requests.size()) + " operations");
    // The queue is emptied before the message is ended, so the requests are gone even if end()
    // fails. The log line above needs the count and so comes first; it includes a rows operation
    // that was skipped.
    cmd->requests.clear();
    return w.end();
}

bool writeLanguage(ClientConnection* c, ClientCommand* cmd) {
    PacketWriter& w = *c->writer;
    w.begin(kPacketLanguage);
    // A batch's parameters hang on the first queued request, while its text is kept on the command
    // itself. The flag in the language token must match whether writeParams is called.
    const bool withParams = !cmd->requests.empty() && !cmd->requests.front().params.empty();
    encode(w, LanguageToken{uint8_t(withParams ? kLanguageHasParams : 0), cmd->text});
    if (withParams) writeParams(w, cmd->requests.front().params);
    cmd->requests.clear();
    return w.end();
}

// A procedure call: the name is kept until ct_send, parameters follow.
int32_t setProcedureCall(ClientCommand* cmd, const void* text, int32_t length) {
    std::string name;
    // nameArgument accepts a missing name and leaves it empty, so emptiness needs its own test
    // here.
    if (!nameArgument(static_cast<const char*>(text), length, name, 255) || name.empty())
        return fail(cmd, 103, "a procedure call needs the procedure's name (at most 255 bytes).");
    startKind(cmd, VC_RPC_CMD);
    cmd->requests.clear();
    PendingRequest r;
    r.name = name;
    cmd->requests.push_back(std::move(r));
    return VC_SUCCEED;
}

// Builds one parameter from the caller's format and value and appends it to the newest request.
// The value is copied, so the caller's buffer may change after the call. The append is the last
// step, so a refused parameter leaves those already gathered as they were.
VRN_EXPORT int32_t ct_param(ClientCommand* cmd, ClientDataFormat* fmt, void* data, int32_t length,
                            int16_t indicator) {
    if (!validCommand(cmd)) return VC_FAIL;
    CallGuard call(cmd->connection->callLock);
    cmd->connection->routine = "ct_param";
    if (!cmd->commandSet || cmd->requests.empty() || cmd->kind == VC_BULK_CMD ||
        cmd->kind == VC_SEND_DATA_CMD)
        return fail(cmd, 181,
                    "parameters need a language batch, a procedure call, a dynamic execute or a "
                    "cursor open.");
    if (!fmt) return fail(cmd, 103, "no format.");
    if (!isKnownType(fmt->datatype)) return fail(cmd, 103, "unknown datatype.");
    // Parameters join the request queued last, so those of a cursor open must be given before
    // another ct_cursor call queues something else.
    PendingRequest& r = cmd->requests.back();
    if (r.params.size() >= kMaxColumns) return fail(cmd, 103, "too many parameters.");
    Parameter p;
    ColumnFormat& f = p.format;
    if (!nameArgument(fmt->name, fmt->nameLength, f.name, VC_MAX_NAME - 1))
        return fail(cmd, 103, "bad parameter name length.");
    f.clientType = uint8_t(fmt->datatype);
    // Only the input and output bits are taken from the caller; with neither set the parameter is
    // an input. The nullable bit is then added to every parameter.
    f.status = uint32_t(fmt->status) & (kParamInput | kParamOutput);
    if (f.status == 0) f.status = kParamInput;
    f.status |= kStatusNullable;
    // A value is NULL by indicator -1, by a null pointer with VC_UNUSED, or by a null pointer on
    // an output parameter. A null pointer in other cases is an error.
    const bool isNull = indicator == -1 || (!data && length == VC_UNUSED) ||
                        (!data && (f.status & kParamOutput));
    if (!data && !isNull) return fail(cmd, 103, "no parameter value.");
    const int ct = fmt->datatype;
    // For fixed-width types the caller's length is ignored and exactly w bytes are read from data.
    if (size_t w = fixedWidth(ct)) {
        f.maxLength = uint32_t(w);
        if (!isNull) {
            p.value.assign(static_cast<const char*>(data), w);
            // The swap works on the copy in p.value, so the caller's own value keeps its byte
            // order.
            if (cmd->connection->swap) swapValue(ct, reinterpret_cast<uint8_t*>(p.value.data()), w);
        }
    } else if (isNumericType(ct)) {
        const auto* n = static_cast<const ClientNumeric*>(data);
        // A precision in the format overrides the value's own, and the scale then comes from the
        // format too. A NULL passed without data has no value to ask, so it needs a precision in
        // the format or the range check refuses it.
        int precision = fmt->precision > 0 ? fmt->precision : (n ? n->precision : 0);
        int scale = fmt->precision > 0 ? fmt->scale : (n ? n->scale : 0);
        if (precision < 1 || precision > VC_MAX_PRECISION || scale < 0 || scale > precision)
            return fail(cmd, 103, "a numeric parameter needs a precision of 1 to 38 and a scale within it.");
        f.precision = uint8_t(precision);
        f.scale = uint8_t(scale);
        f.maxLength = uint32_t(numericWireBytes(precision));
        if (!isNull) {
            // The magnitude's stored size follows from the value's own precision; if that is out
            // of range, the parameter's precision is used instead.
            size_t have = numericWireBytes(n->precision >= 1 && n->precision <= 38 ? n->precision : precision);
            size_t want = f.maxLength;
            // Nothing is rescaled here: 1.50 with scale 2 is refused for a parameter of scale 1.
            if (n->scale != scale) return fail(cmd, 103, "the numeric value's scale differs from the parameter's.");
            // Sign, then the magnitude right-aligned in the bytes the precision needs.
            std::string v(want, '\0');
            v[0] = char(n->array[0] ? 1 : 0);
            const uint8_t* m = n->array + 1;
            size_t mh = have - 1, mw = want - 1;
            // Narrowing is allowed only over leading zero bytes. With have 5 and want 3, mh is 4
            // and mw is 2, so m[0] and m[1] must be zero and the last two bytes are kept.
            for (size_t i = 0; mh > mw && i < mh - mw; ++i)
                if (m[i] != 0) return fail(cmd, 103, "the numeric value does not fit its precision.");
            if (mh > mw) {
                m += mh - mw;
                mh = mw;
            }
            // A shorter magnitude is padded on the left by the zeros already in v: with mh 2 and
            // mw 4 it lands at offset 3, after the sign and two zero bytes.
            std::memcpy(v.data() + 1 + (mw - mh), m, mh);
            p.value = std::move(v);
        }
    } else {
        size_t n = 0;
        if (!isNull) {
            if (length == VC_NULLTERM) n = std::strlen(static_cast<const char*>(data));
            else if (length < 0) return fail(cmd, 103, "bad parameter length.");
            else n = size_t(length);
        }
        const size_t limit = isLongType(ct) ? kMaxLongValue : 255;
        // The declared maximum grows to fit the value and is at least 1. For a type that is not
        // long, a maximum of 400 with a 20-byte value is cut to 255, whereas a 300-byte value is
        // refused.
        size_t maxLength = fmt->maxLength > 0 ? size_t(fmt->maxLength) : n;
        if (maxLength < n) maxLength = n;
        if (maxLength == 0) maxLength = 1;
        if (maxLength > limit) {
            if (n > limit) return fail(cmd, 103, "the parameter value is too long for its datatype.");
            maxLength = limit;
        }
        f.maxLength = uint32_t(maxLength);
        if (!isNull) {
            // Length 0 is NULL on the wire: an empty value is one blank or zero byte.
            if (n == 0) p.value.assign(1, isCharType(ct) ? ' ' : '\0');
            else p.value.assign(static_cast<const char*>(data), n);
        }
    }
    f.serverType = serverTypeCode(ct, f.maxLength, true);
    f.userType = fmt->userType;
    r.params.push_back(std::move(p));
    return VC_SUCCEED;
}

// Replaces whatever was queued with one dynamic operation. All arguments are checked before the
// command is touched, so a refused call leaves the earlier request in place.
VRN_EXPORT int32_t ct_dynamic(ClientCommand* cmd, int32_t type, const char* id, int32_t idLength,
                              const char* text, int32_t textLength) {
    if (!validCommand(cmd)) return VC_FAIL;
    CallGuard call(cmd->connection->callLock);
    cmd->connection->routine = "ct_dynamic";
    if (resultsPending(cmd)) return fail(cmd, 163, "results are pending: read or cancel them first.");
    if (type != VC_PREPARE && type != VC_EXECUTE && type != VC_DESCRIBE_OUTPUT &&
        type != VC_DEALLOC && type != VC_CURSOR_DECLARE)
        return fail(cmd, 103, "unknown dynamic-statement type.");
    PendingRequest r;
    r.operation = uint16_t(type);
    if (!nameArgument(id, idLength, r.name, 255) || r.name.empty())
        return fail(cmd, 103, "a dynamic statement needs its identifier (at most 255 bytes).");
    if (type == VC_PREPARE) {
        if (!text) return fail(cmd, 103, "no statement text.");
        size_t n = textLength == VC_NULLTERM ? std::strlen(text) : textLength >= 0 ? size_t(textLength) : SIZE_MAX;
        if (n == SIZE_MAX) return fail(cmd, 103, "bad statement text length.");
        if (n > kMaxLanguageText) return fail(cmd, 103, tooLongText("statement", n));
        r.text.assign(text, n);
    } else if (type == VC_CURSOR_DECLARE) {
        if (!nameArgument(text, textLength, r.text, 255)) return fail(cmd, 103, "bad cursor name length.");
        // Without a cursor name the statement's identifier serves as one: identifier "s1" and no
        // text declares cursor "s1".
        if (r.text.empty()) r.text = r.name;
    }
    startKind(cmd, kKindDynamic);
    cmd->requests.clear();
    if (type == VC_CURSOR_DECLARE) {
        // Later ct_cursor calls take the cursor's name from here.
        cmd->cursorName = r.text;
        cmd->cursorAtEnd = false;
    }
    cmd->requests.push_back(std::move(r));
    return VC_SUCCEED;
}

VRN_EXPORT int32_t ct_cursor(ClientCommand* cmd, int32_t type, const char* name, int32_t nameLength,
                             const char* text, int32_t textLength, int32_t option) {
    if (!validCommand(cmd)) return VC_FAIL;
    CallGuard call(cmd->connection->callLock);
    cmd->connection->routine = "ct_cursor";
    // A cursor's rows are held by its command, so its next operation may
    // come while some are unread; anything on the wire must be read first.
    const bool heldCursor = cmd->heldType == VC_CURSOR_RESULT && cmd->connection->active != cmd &&
                            (cmd->phase == Phase::Held || cmd->phase == Phase::RowsDone);
    if (resultsPending(cmd) && !heldCursor)
        return fail(cmd, 163, "results are pending: read or cancel them first.");
    if (heldCursor) {
        // Rows still held are discarded, so they cannot be fetched after this call. Ended makes
        // the command count as free again.
        cmd->held.clear();
        cmd->heldNext = 0;
        cmd->heldType = 0;
        cmd->phase = Phase::Ended;
    }
    PendingRequest r;
    r.operation = uint16_t(type);
    switch (type) {
    case VC_CURSOR_DECLARE: {
        if (!nameArgument(name, nameLength, r.name, 255) || r.name.empty())
            return fail(cmd, 103, "a cursor needs a name (at most 255 bytes).");
        if (!text) return fail(cmd, 103, "no cursor text.");
        size_t n = textLength == VC_NULLTERM ? std::strlen(text) : textLength >= 0 ? size_t(textLength) : SIZE_MAX;
        if (n == SIZE_MAX) return fail(cmd, 103, "bad cursor text length.");
        if (n > kMaxLanguageText) return fail(cmd, 103, tooLongText("cursor", n));
        r.text.assign(text, n);
        if (option != VC_UNUSED && option != VC_READ_ONLY && option != 0)
            return fail(cmd, 103, "unknown cursor option.");
        r.option = option == VC_READ_ONLY ? VC_READ_ONLY : 0;
        cmd->cursorName = r.name;
        break;
    }
    case VC_CURSOR_ROWS:
        if (option < 1) return fail(cmd, 103, "the rows per fetch must be at least 1.");
        // The count is stored on the command, where writeRequests reads it for every cursor token.
        cmd->cursorRows = option;
        break;
    case VC_CURSOR_OPEN:
    case VC_CURSOR_DEALLOC:
        break;
    case VC_CURSOR_CLOSE:
        if (option != VC_UNUSED && option != VC_DEALLOC) return fail(cmd, 103, "unknown close option.");
        r.option = option == VC_DEALLOC ? kCursorCloseDealloc : 0;
        break;
    default:
        return fail(cmd, 103, "unknown cursor type.");
    }
    if (type != VC_CURSOR_DECLARE) {
        // Operations other than declare use the name remembered from the last declare; the name
        // argument is ignored for them.
        if (cmd->cursorName.empty()) return fail(cmd, 181, "no cursor has been declared on this command.");
        r.name = cmd->cursorName;
    }
    if (type == VC_CURSOR_OPEN) cmd->cursorAtEnd = false;
    // Operations gather until ct_send; a cursor declared by ct_dynamic
    // continues here with its rows and open.
    if (cmd->kind != kKindCursor || !cmd->commandSet) {
        // Queued requests of another kind are dropped here, so a cursor declared by ct_dynamic has
        // to be sent before this call. Its name survives in cursorName.
        cmd->requests.clear();
        cmd->kind = kKindCursor;
    }
    cmd->commandSet = true;
    cmd->phase = Phase::Idle;
    cmd->requests.push_back(std::move(r));
    return VC_SUCCEED;
}

// Writes one piece of a stream. The first piece also opens the message, sends the long value's
// description and claims the connection; later pieces only add data tokens. endStream finishes the
// message.
VRN_EXPORT int32_t ct_send_data(ClientCommand* cmd, void* buffer, int32_t length) {
    if (!validCommand(cmd)) return VC_FAIL;
    CallGuard call(cmd->connection->callLock);
    ClientConnection* c = cmd->connection;
    c->routine = "ct_send_data";
    if (!cmd->commandSet || (cmd->kind != VC_SEND_DATA_CMD && cmd->kind != VC_BULK_CMD))
        return fail(cmd, 181, "the command is not a long value or a bulk stream.");
    if (length < 0 || (length > 0 && !buffer)) return fail(cmd, 103, "bad piece.");
    if (c->dead) return fail(cmd, 182, "the connection is dead.");
    if (!cmd->streaming) {
        // Checked only before the first piece, since the stream then holds the connection through
        // c->streaming until it ends or fails.
        if (c->replyOpen || c->streaming || (c->active && c->active != cmd))
            return fail(cmd, 163, "results are pending on this connection: read or cancel them first.");
        if (cmd->kind == VC_SEND_DATA_CMD && !cmd->ioDescSet)
            return fail(cmd, 181, "describe the long value with ct_data_info first.");
        c->writer->begin(kPacketBulk);
        if (cmd->kind == VC_SEND_DATA_CMD) {
            const ClientIoDesc& d = cmd->ioDesc;
            SendDataToken t;
            t.datatype = uint8_t(d.datatype);
            t.total = uint32_t(d.totalLength);
            t.flags = d.logOn ? 1 : 0;
            t.name.assign(d.name, size_t(d.nameLength));
            t.textPointer.assign(reinterpret_cast<const char*>(d.textPointer), size_t(d.textPointerLength));
            t.timestamp.assign(reinterpret_cast<const char*>(d.timestamp), size_t(d.timestampLength));
            encode(*c->writer, t);
        }
        cmd->streaming = true;
        cmd->streamed = 0;
        c->streaming = cmd;
    }
    // Tested before the piece is encoded, so a refused piece adds nothing to the stream: with a
    // total of 10 and 8 streamed, 3 more bytes are refused but 2 still fit. Bulk streams have no
    // such total.
    if (cmd->kind == VC_SEND_DATA_CMD && cmd->streamed + uint64_t(length) > uint64_t(cmd->ioDesc.totalLength))
        return fail(cmd, 103, "the pieces are longer than the value's total length.");
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    size_t left = size_t(length);
    do {
        // Pieces above kBulkPieceMax are split over several tokens. The loop body runs at least
        // once, so a length of 0 still writes one empty token, which endStream relies on for an
        // empty stream.
        size_t n = left < kBulkPieceMax ? left : kBulkPieceMax;
        encode(*c->writer, BulkDataToken{std::string_view(reinterpret_cast<const char*>(p), n)});
        p += n;
        left -= n;
    } while (left > 0);
    cmd->streamed += uint64_t(length);
    if (c->writer->failed()) {
        // Both stream marks are cleared before the connection is declared dead, so neither the
        // command nor the connection still claims an open stream.
        cmd->streaming = false;
        c->streaming = nullptr;
        c->die(5, "writing to the server failed.");
        return VC_FAIL;
    }
    return VC_SUCCEED;
}

// Ends the long value or bulk stream that ct_send_data wrote (ct_send).
bool endStream(ClientConnection* c, ClientCommand* cmd) {
    if (!cmd->streaming) {
        // Nothing was sent: an empty stream, or a long value of no bytes.
        int32_t r = ct_send_data(cmd, nullptr, 0);
        if (r != VC_SUCCEED) return false;
    }
    // A short value leaves the stream open, so the remaining pieces can still be sent before
    // ending it again. A long value with total 0 passes with nothing streamed.
    if (cmd->kind == VC_SEND_DATA_CMD && cmd->streamed != uint64_t(cmd->ioDesc.totalLength)) {
        c->post(103, VC_SEV_USAGE, "the pieces sent are shorter than the value's total length.");
        return false;
    }
    cmd->streaming = false;
    c->streaming = nullptr;
    if (!c->writeRequest([&] { return c->writer->end(); })) return false;
    c->debug("sent " + std::to_string(cmd->streamed) + " bytes of a stream");
    return true;
}

// ct_data_info with VC_SET: the long value that follows.
int32_t setIoDesc(ClientCommand* cmd, const ClientIoDesc* d) {
    if (cmd->kind != VC_SEND_DATA_CMD || !cmd->commandSet)
        return fail(cmd, 181, "ct_data_info sets a long value of a send-data command.");
    if (d->datatype != VC_TEXT_TYPE && d->datatype != VC_IMAGE_TYPE)
        return fail(cmd, 103, "a long value is text or image.");
    if (d->totalLength < 0 || size_t(d->totalLength) > kMaxLongValue)
        return fail(cmd, 103, "the total length is out of range.");
    // ct_send_data later uses these lengths unchecked to copy the name, text pointer and
    // timestamp, so their bounds have to hold from here on.
    if (d->nameLength < 0 || d->nameLength >= VC_MAX_NAME || d->textPointerLength < 0 ||
        d->textPointerLength > 16 || d->timestampLength < 0 || d->timestampLength > 8)
        return fail(cmd, 103, "bad name, text pointer or timestamp length.");
    // Once streaming, the total has already been written in the opening token and later pieces are
    // measured against it, so the description must not change.
    if (cmd->streaming) return fail(cmd, 181, "the long value is being sent.");
    cmd->ioDesc = *d;
    cmd->ioDescSet = true;
    return VC_SUCCEED;
}
