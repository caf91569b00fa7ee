// Commands: sending a language batch, walking its results, describing and
// binding columns, fetching rows into bound arrays, and cancelling.
#include <cstring>

#include "platform/client/clientlibrary.h"
#include "platform/client/clientstate.h"
#include "platform/client/supportlibrary.h"
#include "platform/protocol/values.h"
#include "platform/vrnexport.h"

using namespace kesproto;

namespace {

// Posts a usage error on the command's connection and hands back VC_FAIL, so a caller can end with
// one return statement. The command must already have passed validCommand, because its connection
// is read without a check.
int32_t fail(ClientCommand* cmd, int number, const std::string& text) {
    cmd->connection->post(number, VC_SEV_USAGE, text);
    return VC_FAIL;
}

// The dead test comes first so that a broken connection is reported as 182, even if it is also no
// longer marked connected; 181 is left for one that is simply not open.
bool usableConnection(ClientCommand* cmd) {
    ClientConnection* c = cmd->connection;
    if (c->dead) {
        c->post(182, VC_SEV_USAGE, "the connection is dead.");
        return false;
    }
    if (!c->connected) {
        c->post(181, VC_SEV_USAGE, "the connection is not open.");
        return false;
    }
    return true;
}

// Two types of one family hold the same bytes on the client, so ct_bind lets their values be
// copied without cs_convert. A char column bound as varchar matches (both 1). A type outside the
// three groups gets 10 + t, which equals only its own code's result, so two different ones do not
// match.
bool sameFamily(int a, int b) {
    if (a == b) return true;
    auto family = [](int t) {
        if (t == kTypeChar || t == kTypeVarChar || t == kTypeText || t == kTypeSensitivity ||
            t == kTypeBoundary)
            return 1;
        if (t == kTypeBinary || t == kTypeVarBinary || t == kTypeImage) return 2;
        if (t == kTypeNumeric || t == kTypeDecimal) return 3;
        return 10 + t;
    };
    return family(a) == family(b);
}

// A numeric is handed out with its precision and scale bytes in front, so the length told to the
// caller is that of the whole client form and not the column's length on the wire.
int32_t describedLength(const ColumnFormat& f) {
    if (isNumericType(f.clientType)) return VC_NUMERIC_SIZE;
    return int32_t(f.maxLength);
}

// One value from the wire into element `row` of a binding. Answers false
// when the value was cut to fit.
bool copyValue(ClientCommand* cmd, const ColumnFormat& f, Binding& b, int32_t row,
               const uint8_t* src, size_t len) {
    // Array fetches put row n at n strides from the start: with a stride of 20, row 2 begins at
    // byte 40. The copied and indicator arrays advance by one element per row in the same way, and
    // either may be absent.
    uint8_t* dst = b.buffer + size_t(row) * size_t(b.stride);
    int32_t* copied = b.copied ? b.copied + row : nullptr;
    int16_t* indicator = b.indicator ? b.indicator + row : nullptr;
    // A zero length is how the wire shows a null. It is reported as indicator -1 and length 0, and
    // the bound element keeps whatever it held before. An empty string arrives in the same form
    // and is reported the same way.
    if (len == 0) {
        if (copied) *copied = 0;
        if (indicator) *indicator = -1;
        return true;
    }
    const int ct = f.clientType;
    ClientConnection* con = cmd->connection;
    if (!b.convert) {
        // The bytes are swapped in the destination after the copy, so the source row stays in wire
        // order and can still be kept or read again. ct_bind has refused an element shorter than
        // the bound type's width.
        if (size_t w = fixedWidth(ct)) {
            if (len != w) return true; // a bad width was refused when the row was read
            std::memcpy(dst, src, w);
            if (con->swap) swapValue(ct, dst, w);
            if (copied) *copied = int32_t(w);
            if (indicator) *indicator = 0;
            return true;
        }
        if (isNumericType(ct)) {
            // The client form is precision, scale, then the value bytes, so 9 wire bytes need 11.
            // A number is not cut to fit: if the element is too short nothing is copied, and the
            // indicator gives the size that was needed.
            size_t need = 2 + len;
            if (size_t(b.maxLength) < need) {
                if (copied) *copied = 0;
                if (indicator) *indicator = int16_t(need);
                return false;
            }
            dst[0] = f.precision;
            dst[1] = f.scale;
            std::memcpy(dst + 2, src, len);
            if (copied) *copied = int32_t(need);
            if (indicator) *indicator = 0;
            return true;
        }
        // Character and binary: as many bytes as fit.
        size_t room = size_t(b.maxLength);
        // The terminator's byte is set aside before the data is measured. With maxLength 10 and a
        // 12-byte value, room is 9, nine bytes are copied, dst[9] becomes zero, copied is 9 and
        // the indicator 12.
        const bool nullTerm = (b.format & VC_FMT_NULLTERM) != 0;
        if (nullTerm && room > 0) --room;
        size_t n = len < room ? len : room;
        std::memcpy(dst, src, n);
        size_t end = n;
        // Padding fills up to room, and so leaves the terminator's byte free. Four bytes in an
        // element of 10 with blanks and a terminator get five blanks, and copied becomes 9: it
        // counts the padding but not the terminator. Blanks win if both padding flags are set.
        if (b.format & (VC_FMT_PADBLANK | VC_FMT_PADNULL)) {
            std::memset(dst + n, (b.format & VC_FMT_PADBLANK) ? ' ' : 0, room - n);
            end = room;
        }
        if (nullTerm && size_t(b.maxLength) > end) dst[end] = 0;
        if (copied) *copied = int32_t(end);
        // The indicator is 16 bits wide, so a cut value longer than 32767 bytes is reported as
        // 32767. A value that fitted gives 0.
        if (indicator) *indicator = n < len ? int16_t(len > 32767 ? 32767 : len) : 0;
        return n == len;
    }
    // A conversion: the value in its native form first.
    uint8_t native[VC_NUMERIC_SIZE + 8];
    // Character and binary values are converted straight from the row's bytes. The other two kinds
    // must first be rebuilt in native: fixed-width ones put into the client's byte order, numerics
    // given their precision and scale bytes.
    const uint8_t* value = src;
    ClientDataFormat from{};
    from.datatype = ct;
    from.maxLength = int32_t(len);
    from.precision = f.precision;
    from.scale = f.scale;
    // There is no length test here as there is in the plain copy: this branch relies on rowExtent
    // having refused a nonzero length other than the type's width before the row reached copyRow.
    if (size_t w = fixedWidth(ct)) {
        std::memcpy(native, src, w);
        if (con->swap) swapValue(ct, native, w);
        value = native;
    } else if (isNumericType(ct)) {
        native[0] = f.precision;
        native[1] = f.scale;
        std::memcpy(native + 2, src, len < VC_NUMERIC_SIZE - 2 ? len : VC_NUMERIC_SIZE - 2);
        value = native;
    }
    ClientDataFormat to{};
    to.datatype = b.datatype;
    to.maxLength = b.maxLength;
    to.format = b.format;
    to.precision = f.precision;
    to.scale = f.scale;
    int32_t out = 0;
    ClientContext* ctx = con->context;
    // cs_convert reports to the context, but the application expects errors of a fetch on the
    // connection. Queueing is forced on for the call, whatever was added past the old size is
    // taken out, and the queue and flag are put back. With 2 messages waiting and 1 added, posted
    // gets that one and the queue is 2 long again.
    size_t before = ctx->diag.size();
    bool saved = ctx->diagQueueing;
    ctx->diagQueueing = true; // the conversion's messages become ours
    int32_t r = cs_convert(ctx, &from, const_cast<uint8_t*>(value), &to, dst, &out);
    std::vector<ClientMessage> posted(ctx->diag.begin() + long(before), ctx->diag.end());
    ctx->diag.resize(before);
    ctx->diagQueueing = saved;
    bool truncated = false;
    for (const ClientMessage& m : posted) {
        // The low byte of the number selects the case. Truncation (36) is only noted here, since
        // the fetch posts one message for the whole call; an overflow (20) becomes 247 and the
        // rest become 24.
        int number = m.number & 0xff;
        if (number == 36) truncated = true;
        else if (number == 20) con->post(247, VC_SEV_USAGE, "a value overflowed its bound datatype.");
        else con->post(24, VC_SEV_USAGE, "a value cannot be converted to its bound datatype.");
    }
    // A failed conversion leaves the same length and indicator as a null. What tells them apart is
    // the false answer, which makes copyRow report Cut and the fetch return VC_ROW_FAIL, together
    // with the messages posted above.
    if (r != VC_SUCCEED) {
        if (copied) *copied = 0;
        if (indicator) *indicator = -1;
        return false;
    }
    if (copied) *copied = out;
    if (indicator) *indicator = truncated ? int16_t(len > 32767 ? 32767 : len) : 0;
    return !truncated;
}

// Cut means the row was read whole but at least one bound value was shortened or not delivered;
// reading goes on with the next row. Failed means the row could not be read, and the caller must
// give up the call.
enum class RowRead { Ok, Cut, Failed };

size_t lengthAt(const uint8_t* p, size_t prefix) {
    // A prefix is one byte, or else four bytes with the lowest first: 2C 01 00 00 is 300. Each
    // byte is widened before its shift, so the result does not depend on the machine's byte order
    // or on alignment.
    return prefix == 1 ? p[0]
                       : size_t(p[0]) | size_t(p[1]) << 8 | size_t(p[2]) << 16 | size_t(p[3]) << 24;
}

// The bytes of the values of a ROW (or PARAMS) token whose code is at the
// reader's position, checked against the format and made contiguous.
bool rowExtent(ClientCommand* cmd, size_t* extent) {
    ClientConnection* c = cmd->connection;
    // The count starts at 1 to step over the token code, which stays unconsumed. Nothing is
    // consumed in the whole walk, so when it succeeds the complete row can be read from one
    // pointer at data() + 1.
    size_t offset = 1;
    for (const ColumnFormat& f : cmd->format) {
        size_t prefix = valuePrefixSize(f.clientType);
        if (!c->need(offset + prefix)) return false;
        size_t len = lengthAt(c->reader->data() + offset, prefix);
        size_t fixed = fixedWidth(f.clientType);
        // Zero passes as a null. Otherwise the length must keep within the column's maximum, equal
        // the width of a fixed type, and equal the size that the precision gives a numeric. An int
        // with length 2 therefore brings the connection down. copyValue and copyRow depend on
        // these checks and do not repeat them.
        if (len > f.maxLength || (fixed && len != 0 && len != fixed) ||
            (isNumericType(f.clientType) && len != 0 && len != numericWireBytes(f.precision))) {
            c->die(6, "the server sent a value that does not match its column.");
            return false;
        }
        offset += prefix + len;
    }
    // Inside the loop need() covers a prefix and the values before it, so the last value's bytes
    // still have to be asked for. For one int column the offset ends at 1 + 1 + 4 = 6, and the
    // extent, without the token code, is 5.
    if (!c->need(offset)) return false;
    *extent = offset - 1;
    return true;
}

// Copies a row's values into element `row` of the bindings.
RowRead copyRow(ClientCommand* cmd, const uint8_t* p, int32_t row) {
    // The pointer must be at the first length prefix of a row that rowExtent has accepted, either
    // in the reader or in a held copy, because no bounds are checked here. A cut value does not
    // stop the loop, so the columns after it are still delivered.
    bool cut = false;
    for (size_t i = 0; i < cmd->format.size(); ++i) {
        const ColumnFormat& f = cmd->format[i];
        size_t prefix = valuePrefixSize(f.clientType);
        size_t len = lengthAt(p, prefix);
        p += prefix;
        if (i < cmd->binds.size() && cmd->binds[i].set &&
            !copyValue(cmd, f, cmd->binds[i], row, p, len))
            cut = true;
        p += len;
    }
    return cut ? RowRead::Cut : RowRead::Ok;
}

// The fetches ask this to decide whether the raw row must be kept in lastRow. When every column is
// bound, the values are already in the caller's buffers and the extra copy is saved.
bool anyUnbound(const ClientCommand* cmd) {
    for (size_t i = 0; i < cmd->format.size(); ++i)
        if (i >= cmd->binds.size() || !cmd->binds[i].set) return true;
    return false;
}

// The bytes include the length prefixes, in the layout copyRow walks. Each call replaces the row
// kept before and rewinds the item position, so an array fetch of three rows ends with the third
// one kept.
void keepRow(ClientCommand* cmd, const uint8_t* p, size_t n) {
    cmd->lastRow.assign(reinterpret_cast<const char*>(p), n);
    cmd->lastRowValid = true;
    cmd->getItem = 0;
    cmd->getOffset = 0;
    cmd->getItemDone = false;
}

// Reads one ROW token (its code is at the reader's position) into element
// `row` of the bindings; a null `row` target (-1) only skips it.
RowRead readRow(ClientCommand* cmd, int32_t row, bool keep = false) {
    ClientConnection* c = cmd->connection;
    size_t extent = 0;
    if (!rowExtent(cmd, &extent)) return RowRead::Failed;
    RowRead r = RowRead::Ok;
    // Copying and keeping both read from the reader's buffer, so they must come before consume().
    // With row -1 the extent is still checked, and a malformed row fails even when it is being
    // skipped.
    if (row >= 0) r = copyRow(cmd, c->reader->data() + 1, row);
    if (keep) keepRow(cmd, c->reader->data() + 1, extent);
    c->reader->consume(1 + extent);
    return r;
}

// Reads one ROW or PARAMS token into the command's held rows.
bool holdRow(ClientCommand* cmd) {
    size_t extent = 0;
    if (!rowExtent(cmd, &extent)) return false;
    ClientConnection* c = cmd->connection;
    // The token code is left out, so a held row starts at its first length prefix, exactly as
    // copyRow expects it from the reader.
    cmd->held.emplace_back(reinterpret_cast<const char*>(c->reader->data() + 1), extent);
    c->reader->consume(1 + extent);
    return true;
}

// A change of database is the one kind that alters the connection's state; other kinds are written
// to the debug log and nothing more.
bool applyEnvChange(ClientConnection* c, const EnvChangeToken& e) {
    if (e.kind == kEnvDatabase) c->database = e.newValue;
    c->debug("environment change " + std::to_string(e.kind) + ": " + e.newValue);
    return true;
}

// Handles the tokens that may come anywhere: messages and environment
// changes. Answers false when the token is something else.
bool readSideToken(ClientConnection* c, uint8_t code, bool* failed) {
    *failed = false;
    // A true answer means the token was a side token, not that it was read: the caller must look
    // at failed before it goes on. On false nothing has been consumed, and the token is still
    // there for the caller.
    if (code == kTokenMessage) {
        MessageToken m;
        if (!c->readToken(m, [](ByteCursor& in, MessageToken& t) { return decode(in, t); })) {
            *failed = true;
            return true;
        }
        // Posting may run a handler of the application, and that handler may call ct_cancel. That
        // is why readNextResult, fetchRows and skipRows look for a sent attention once a side
        // token has been handled.
        c->postServer(m);
        return true;
    }
    if (code == kTokenEnvChange) {
        EnvChangeToken e;
        if (!c->readToken(e, [](ByteCursor& in, EnvChangeToken& t) { return decode(in, t); })) {
            *failed = true;
            return true;
        }
        applyEnvChange(c, e);
        return true;
    }
    return false;
}

// Reads a row, parameter or describe format into the command's format.
bool readFormat(ClientConnection* c, ClientCommand* cmd) {
    RowFormatToken f;
    if (!c->readToken(f, [](ByteCursor& in, RowFormatToken& t) { return decode(in, t); }))
        return false;
    // The bindings are left alone here. ct_bind indexes binds by column number after checking
    // against format, so a caller that goes on to a bindable phase must bring binds to the same
    // size.
    cmd->format = std::move(f.columns);
    return true;
}

// Besides decoding the record this updates the command: rowCount is the server's count, or -1 when
// it gave none, and moreAfterDone tells whether another result follows. The phase is left to the
// caller, because what comes next depends on where the DONE was met.
bool readDone(ClientCommand* cmd, DoneToken& d) {
    ClientConnection* c = cmd->connection;
    if (!c->readToken(d, [](ByteCursor& in, DoneToken& t) { return kesproto::decode(in, t); }))
        return false;
    // The acknowledgement of an attention belongs to drainAttention. Met here, it means that
    // client and server no longer agree on where the reply stands, so the connection is given up.
    if (d.status & kDoneAttention) {
        c->die(6, "the server acknowledged an attention inside a reply.");
        return false;
    }
    cmd->rowCount = (d.status & kDoneCount) ? d.count : -1;
    cmd->moreAfterDone = (d.status & kDoneMore) != 0;
    // The last DONE also closes the reply on the connection; one that announces more leaves it
    // open for the next ct_results.
    if (!cmd->moreAfterDone && !c->endReply()) return false;
    return true;
}

// The attention sent earlier (by a handler or ct_cancel 6002) is drained
// before anything else is read.
int32_t drainIfInterrupted(ClientCommand* cmd) {
    ClientConnection* c = cmd->connection;
    // An attention concerns the command that owns the reply, so for another command this does
    // nothing. After a drain the whole reply is gone, including results not yet seen, hence the
    // phase goes straight to Ended.
    if (!c->attentionSent || c->active != cmd) return VC_SUCCEED;
    if (!c->drainAttention()) return VC_FAIL;
    cmd->phase = Phase::Ended;
    return VC_CANCELLED;
}

// After a CURSORINFO: the batch's format, rows and DONE, read whole so that
// the connection is free again when the call returns.
bool readCursorBatch(ClientCommand* cmd) {
    ClientConnection* c = cmd->connection;
    CursorInfoToken info;
    if (!c->readToken(info, [](ByteCursor& in, CursorInfoToken& t) { return decode(in, t); }))
        return false;
    // The count is taken before the new format arrives and compared with it at the end. When it is
    // unchanged the bindings survive, so the application binds once and fetches across many
    // batches; 3 bound columns followed by a batch of 4 clears them all.
    const size_t boundColumns = cmd->binds.size();
    cmd->held.clear();
    cmd->heldNext = 0;
    bool haveFormat = false;
    for (;;) {
        if (!c->need(1)) return false;
        uint8_t code = c->reader->data()[0];
        bool failed;
        if (readSideToken(c, code, &failed)) {
            if (failed) return false;
            continue;
        }
        if (code == kTokenRowFormat) {
            if (!readFormat(c, cmd)) return false;
            haveFormat = true;
        } else if (code == kTokenRow && haveFormat) {
            // An announced count of 0 is treated as 1. The count is tested before the row is read,
            // so a surplus row is not stored. The failure of holdRow also lands here, and the
            // message is skipped if the connection is already down.
            if (cmd->held.size() >= size_t(info.rows ? info.rows : 1) || !holdRow(cmd)) {
                if (c->connected && !c->dead) c->die(6, "the server sent more cursor rows than asked.");
                return false;
            }
        } else if (code == kTokenDone) {
            DoneToken d;
            if (!readDone(cmd, d)) return false;
            if (d.status & kDoneError) return false;
            break;
        } else {
            c->die(6, "the server sent an unexpected token inside a cursor result.");
            return false;
        }
    }
    // A batch may be empty of rows, but it must bring its format, since the columns would
    // otherwise be described and copied by whatever format the command had before.
    if (!haveFormat) {
        c->die(6, "the server sent cursor rows without their format.");
        return false;
    }
    if (boundColumns != cmd->format.size()) cmd->binds.assign(cmd->format.size(), Binding{});
    cmd->cursorAtEnd = (info.status & kCursorAtEnd) != 0;
    cmd->heldType = VC_CURSOR_RESULT;
    // The batch's DONE has been read by now, so the rows are served from memory. cursorAtEnd tells
    // fetchHeld whether to ask the server again when they are used up.
    cmd->phase = Phase::Held;
    return true;
}

// Asks for the cursor's next rows (operation 702) and reads them.
bool fetchCursorBatch(ClientCommand* cmd) {
    ClientConnection* c = cmd->connection;
    // The command may itself still be the active one, as it is between two batches, but its
    // previous reply must have been read to the end. Another command's results or a stream being
    // sent block the request.
    if (c->replyOpen || c->streaming || (c->active && c->active != cmd)) {
        c->post(163, VC_SEV_USAGE, "results are pending on this connection: read or cancel them first.");
        return false;
    }
    if (!c->writeRequest([&] {
            c->writer->begin(kPacketCursor);
            encode(*c->writer, CursorToken{kCursorFetch, 0, uint32_t(cmd->cursorRows), cmd->cursorName, ""});
            return c->writer->end();
        }))
        return false;
    c->debug("fetch " + std::to_string(cmd->cursorRows) + " rows of cursor " + cmd->cursorName);
    // Set once the request is out, so that a cancel finds the reply and its owner and knows that
    // an attention is needed.
    c->active = cmd;
    c->replyOpen = true;
    c->replyBegun = false;
    if (!c->beginRead(c->queryTimeout())) return false;
    for (;;) {
        if (!c->need(1)) return false;
        uint8_t code = c->reader->data()[0];
        bool failed;
        if (readSideToken(c, code, &failed)) {
            if (failed) return false;
            continue;
        }
        if (code == kTokenCursorInfo) return readCursorBatch(cmd);
        // A DONE in place of CURSORINFO means there is no batch, and the fetch fails even if the
        // record carries no error flag. A reply still open after it is a breach of the protocol,
        // because one cursor fetch has one result.
        if (code == kTokenDone) {
            DoneToken d;
            if (!readDone(cmd, d)) return false;
            if (c->replyOpen) {
                c->die(6, "the server sent more than a cursor's rows.");
                return false;
            }
            return false; // the server's message says why
        }
        c->die(6, "the server sent an unexpected token for a cursor fetch.");
        return false;
    }
}

} // namespace

// Brings the command back to its unsent phase without a result. The command text, the requests and
// the held rows are not touched.
void dropCommandState(ClientCommand* cmd) {
    cmd->phase = Phase::Idle;
    cmd->format.clear();
    cmd->binds.clear();
    cmd->rowCount = -1;
}

// Reads the rest of the current row result without keeping it.
bool skipRows(ClientCommand* cmd) {
    ClientConnection* c = cmd->connection;
    while (cmd->phase == Phase::InRows) {
        if (!c->need(1)) return false;
        uint8_t code = c->reader->data()[0];
        bool failed;
        if (readSideToken(c, code, &failed)) {
            if (failed) return false;
            continue;
        }
        if (code == kTokenRow) {
            // The skipped rows still pass through rowExtent: their lengths are the only way to
            // find where the next token starts.
            if (readRow(cmd, -1) == RowRead::Failed) return false;
        } else if (code == kTokenDone) {
            DoneToken d;
            if (!readDone(cmd, d)) return false;
            cmd->phase = Phase::RowsDone;
        } else {
            c->die(6, "the server sent an unexpected token inside a row result.");
            return false;
        }
        // When an attention went out during the skip, this returns true with the phase still
        // InRows. The caller must then drain the reply, as cancelHere does after its call.
        if (c->attentionSent) return true;
    }
    return true;
}

// The new command is entered in the connection's list and stays allocated until it is dropped. The
// out variable is written on success alone, so a failed call leaves the caller's pointer as it
// was.
VRN_EXPORT int32_t ct_cmd_alloc(ClientConnection* con, ClientCommand** out) {
    if (!validConnection(con)) return VC_FAIL;
    CallGuard call(con->callLock);
    con->routine = "ct_cmd_alloc";
    if (!out) {
        con->post(103, VC_SEV_USAGE, "no command variable.");
        return VC_FAIL;
    }
    // The non-throwing new lets a failed allocation be posted as a message, instead of an
    // exception leaving through the exported interface.
    auto* cmd = new (std::nothrow) ClientCommand();
    if (!cmd) {
        con->post(50, VC_SEV_RESOURCE, "out of memory.");
        return VC_FAIL;
    }
    cmd->connection = con;
    con->commands.push_back(cmd);
    *out = cmd;
    return VC_SUCCEED;
}

VRN_EXPORT int32_t ct_cmd_props(ClientCommand* cmd, int32_t action, int32_t property,
                                void* buffer, int32_t length, int32_t* outLength) {
    if (!validCommand(cmd)) return VC_FAIL;
    CallGuard call(cmd->connection->callLock);
    cmd->connection->routine = "ct_cmd_props";
    if (property == VC_PROP_USERDATA) {
        if (action == VC_SET) {
            // User data is copied into the command, so the caller's buffer may go away afterwards.
            // A length of 0 is accepted, but the buffer pointer must still be given.
            if (!buffer || length < 0 || length > 16) return fail(cmd, 103, "user data is 0 to 16 bytes.");
            std::memcpy(cmd->userData, buffer, size_t(length));
            cmd->userDataLength = length;
            return VC_SUCCEED;
        }
        if (action == VC_GET) {
            if (!buffer || length < cmd->userDataLength) return fail(cmd, 103, "the buffer is too small.");
            std::memcpy(buffer, cmd->userData, size_t(cmd->userDataLength));
            if (outLength) *outLength = cmd->userDataLength;
            return VC_SUCCEED;
        }
        if (action == VC_CLEAR) {
            cmd->userDataLength = 0;
            return VC_SUCCEED;
        }
    } else if (property == VC_PROP_PARENT && action == VC_GET) {
        // The caller must provide room for a pointer; the length argument is not consulted for
        // this property.
        if (!buffer) return fail(cmd, 103, "no buffer.");
        *static_cast<ClientConnection**>(buffer) = cmd->connection;
        if (outLength) *outLength = int32_t(sizeof(void*));
        return VC_SUCCEED;
    }
    return fail(cmd, 103, "unknown property or action.");
}

VRN_EXPORT int32_t ct_cmd_drop(ClientCommand* cmd) {
    if (!validCommand(cmd)) return VC_FAIL;
    // The lock belongs to the connection, which is still there when the guard releases it, after
    // the command itself has been deleted.
    CallGuard call(cmd->connection->callLock);
    cmd->connection->routine = "ct_cmd_drop";
    ClientConnection* c = cmd->connection;
    // On a dead connection the unread reply and the unfinished stream no longer hold back the
    // drop, since nothing can be finished there. An asynchronous operation holds it back in either
    // case, because it still refers to the command.
    if (c->active == cmd && c->replyOpen && !c->dead)
        return fail(cmd, 163, "results are pending: read or cancel them first.");
    if (c->asyncFunction && c->asyncCommand == cmd)
        return fail(cmd, 163, "an asynchronous operation of the command is under way.");
    if (c->streaming == cmd && !c->dead)
        return fail(cmd, 163, "the command's long value or bulk stream is being sent: end it with ct_send.");
    // The connection's pointer to its active command and its entry in the list must both go before
    // the delete, or a later call on the connection would follow freed memory.
    if (c->active == cmd) c->active = nullptr;
    auto& list = c->commands;
    for (auto it = list.begin(); it != list.end(); ++it)
        if (*it == cmd) {
            list.erase(it);
            break;
        }
    cmd->magic = kDropped;
    delete cmd;
    return VC_SUCCEED;
}

// Sets up what the next ct_send will transmit, and sends nothing itself. It is refused while
// results are unread or a stream is open, so the state of a running reply is not overwritten.
VRN_EXPORT int32_t ct_command(ClientCommand* cmd, int32_t kind, const void* text, int32_t length,
                              int32_t option) {
    if (!validCommand(cmd)) return VC_FAIL;
    CallGuard call(cmd->connection->callLock);
    cmd->connection->routine = "ct_command";
    if (kind != VC_LANG_CMD && kind != VC_RPC_CMD && kind != VC_BULK_CMD && kind != VC_SEND_DATA_CMD)
        return fail(cmd, 103, "unknown command kind.");
    if (cmd->phase != Phase::Idle && cmd->phase != Phase::Ended)
        return fail(cmd, 163, "results are pending: read or cancel them first.");
    if (cmd->streaming) return fail(cmd, 181, "a long value or bulk stream is being sent.");
    if (kind == VC_RPC_CMD) return setProcedureCall(cmd, text, length);
    if (kind == VC_BULK_CMD || kind == VC_SEND_DATA_CMD) {
        if (kind == VC_BULK_CMD && option != VC_BULK_DATA && option != VC_UNUSED)
            return fail(cmd, 103, "a bulk command takes option 192 (bulk data).");
        // These two kinds carry no text and no requests. Anything left from an earlier command is
        // cleared, along with the mark that a descriptor was set.
        cmd->requests.clear();
        cmd->text.clear();
        cmd->kind = kind;
        cmd->commandSet = true;
        cmd->ioDescSet = false;
        cmd->phase = Phase::Idle;
        return VC_SUCCEED;
    }
    if (!text) return fail(cmd, 103, "no command text.");
    const char* p = static_cast<const char*>(text);
    // SIZE_MAX stands for a bad length: VC_NULLTERM measures the string, zero or more is taken as
    // given, and another negative number ends in the error below. The limit is tested before the
    // text is copied.
    size_t n = length == VC_NULLTERM ? std::strlen(p) : length >= 0 ? size_t(length) : SIZE_MAX;
    if (n == SIZE_MAX) return fail(cmd, 103, "bad command text length.");
    if (n > kMaxLanguageText) return fail(cmd, 103, tooLongText("command", n));
    cmd->text.assign(p, n);
    cmd->requests.clear();
    cmd->requests.emplace_back(); // holds the batch's parameters (ct_param)
    cmd->kind = kind;
    cmd->commandSet = true;
    cmd->phase = Phase::Idle;
    return VC_SUCCEED;
}

VRN_EXPORT int32_t ct_send(ClientCommand* cmd) {
    if (!validCommand(cmd)) return VC_FAIL;
    CallGuard call(cmd->connection->callLock);
    cmd->connection->routine = "ct_send";
    ClientConnection* c = cmd->connection;
    if (!asyncIdle(c)) return VC_FAIL;
    if (!usableConnection(cmd)) return VC_FAIL;
    if (!cmd->commandSet) return fail(cmd, 181, "no command has been set.");
    // A command may pass here while it is itself the one streaming, because for bulk and send-data
    // kinds ct_send is the call that ends the stream. Someone else's stream, an open reply or
    // another active command refuses it.
    const bool ownStream = c->streaming == cmd;
    if (c->replyOpen || (c->streaming && !ownStream) || (c->active && c->active != cmd && !ownStream))
        return fail(cmd, 163, "results are pending on this connection: read or cancel them first.");
    if (cmd->phase != Phase::Idle && cmd->phase != Phase::Ended)
        return fail(cmd, 163, "results are pending: read or cancel them first.");
    if (cmd->kind == VC_BULK_CMD || cmd->kind == VC_SEND_DATA_CMD) {
        if (!endStream(c, cmd)) return VC_FAIL;
    } else {
        if (cmd->kind != VC_LANG_CMD && cmd->requests.empty())
            return fail(cmd, 181, "no operation has been set.");
        if (cmd->kind == VC_LANG_CMD)
            c->debug("send language batch of " + std::to_string(cmd->text.size()) + " bytes: " +
                     cmd->text.substr(0, 256));
        if (!c->writeRequest([&] {
                return cmd->kind == VC_LANG_CMD ? writeLanguage(c, cmd) : writeRequests(c, cmd);
            }))
            return VC_FAIL;
    }
    // The old results are cleared after the request has gone out. A failed write returns earlier
    // and leaves commandSet as it was; after a good send it is false, so ct_command must set the
    // command again before another ct_send.
    cmd->held.clear();
    cmd->heldNext = 0;
    cmd->heldType = 0;
    cmd->lastRowValid = false;
    cmd->commandSet = false;
    cmd->phase = Phase::Reading;
    cmd->format.clear();
    cmd->binds.clear();
    cmd->rowCount = -1;
    c->active = cmd;
    c->replyOpen = true;
    c->replyBegun = false;
    if (asynchronous(c)) return startAsync(c, cmd, VC_FN_SEND, nullptr, nullptr);
    return VC_SUCCEED;
}

VRN_EXPORT int32_t ct_results(ClientCommand* cmd, int32_t* resultType) {
    if (!validCommand(cmd)) return VC_FAIL;
    CallGuard call(cmd->connection->callLock);
    cmd->connection->routine = "ct_results";
    ClientConnection* c = cmd->connection;
    if (!resultType) return fail(cmd, 103, "no result type variable.");
    if (!asyncIdle(c)) return VC_FAIL;
    if (asynchronous(c)) return startAsync(c, cmd, VC_FN_RESULTS, resultType, nullptr);
    return resultsNow(cmd, resultType);
}

namespace {

// A call that failed because the acknowledgement of an attention stopped
// its read answers cancelled.
template <class Work> int32_t interruptible(ClientConnection* c, Work work) {
    // The flag is cleared on both sides of the work, so that an earlier acknowledgement cannot
    // turn an unrelated failure into a cancel, now or in a later call. Results other than VC_FAIL
    // pass unchanged.
    c->interrupted = false;
    int32_t r = work();
    if (r == VC_FAIL && c->interrupted) r = VC_CANCELLED;
    c->interrupted = false;
    return r;
}

int32_t readNextResult(ClientCommand* cmd, int32_t* resultType);
int32_t fetchRows(ClientCommand* cmd, int32_t* rowsRead);

} // namespace

int32_t resultsNow(ClientCommand* cmd, int32_t* resultType) {
    return interruptible(cmd->connection, [&] { return readNextResult(cmd, resultType); });
}

int32_t fetchNow(ClientCommand* cmd, int32_t* rowsRead) {
    return interruptible(cmd->connection, [&] { return fetchRows(cmd, rowsRead); });
}

namespace {

int32_t readNextResult(ClientCommand* cmd, int32_t* resultType) {
    ClientConnection* c = cmd->connection;
    c->routine = "ct_results";
    // Ended is tested before the dead connection: a command that has given all its results keeps
    // answering VC_END_RESULTS even if the connection broke afterwards.
    if (cmd->phase == Phase::Ended) return VC_END_RESULTS;
    if (cmd->phase == Phase::Idle) return fail(cmd, 181, "the command has not been sent.");
    if (c->dead) return fail(cmd, 182, "the connection is dead.");
    ReadScope scope(c);
    int32_t r = drainIfInterrupted(cmd);
    if (r != VC_SUCCEED) return r;
    if (cmd->phase == Phase::Held) {
        // Rows the command holds need no reading off the wire: they go.
        cmd->held.clear();
        cmd->heldNext = 0;
        // A cursor batch was read together with its DONE, so it goes to RowsDone and this call
        // reports VC_CMD_DONE. After a status or parameter row the following tokens are still on
        // the wire, so reading goes on.
        cmd->phase = cmd->heldType == VC_CURSOR_RESULT ? Phase::RowsDone : Phase::Reading;
        cmd->heldType = 0;
    } else if (cmd->phase == Phase::Described) {
        cmd->phase = Phase::Reading;
    }
    switch (cmd->phase) {
    case Phase::InRows:
        return fail(cmd, 163, "rows of the current result are unread: fetch or cancel them first.");
    case Phase::RowsDone:
    case Phase::DonePending:
        *resultType = VC_CMD_DONE;
        // With two selects in a batch, the first DONE announces more and the phase returns to
        // Reading, so the next call finds the second row format. After the last one the phase is
        // Ended and the next call answers VC_END_RESULTS.
        cmd->phase = cmd->moreAfterDone ? Phase::Reading : Phase::Ended;
        return VC_SUCCEED;
    default:
        break;
    }
    if (!c->beginRead(c->queryTimeout())) return VC_FAIL;
    for (;;) {
        if (!c->need(1)) return VC_FAIL;
        // Tested again after the wait for data, because an attention may have been sent from
        // another thread while this one was blocked in need().
        if ((r = drainIfInterrupted(cmd)) != VC_SUCCEED) return r;
        uint8_t code = c->reader->data()[0];
        bool failed;
        if (readSideToken(c, code, &failed)) {
            if (failed) return VC_FAIL;
            if ((r = drainIfInterrupted(cmd)) != VC_SUCCEED) return r;
            continue;
        }
        if (code == kTokenRowFormat) {
            if (!readFormat(c, cmd)) return VC_FAIL;
            // A new row result starts with empty bindings, one per column, so buffers bound for
            // the previous result are not written with values of another shape.
            cmd->binds.assign(cmd->format.size(), Binding{});
            cmd->phase = Phase::InRows;
            *resultType = VC_ROW_RESULT;
            c->debug("result 4040 with " + std::to_string(cmd->format.size()) + " columns");
            return VC_SUCCEED;
        }
        if (code == kTokenReturnStatus) {
            // The token is its code and a 4-byte value. It is turned into a one-column row as the
            // wire would carry it, a length byte of 4 and then the raw bytes, so that fetching,
            // byte swapping and conversion work as for an ordinary row.
            if (!c->need(5)) return VC_FAIL;
            ColumnFormat f;
            f.clientType = kTypeInt;
            f.serverType = 56;
            f.maxLength = 4;
            cmd->format.assign(1, f);
            cmd->binds.assign(1, Binding{});
            cmd->held.assign(1, std::string(1, '\x04'));
            cmd->held[0].append(reinterpret_cast<const char*>(c->reader->data() + 1), 4);
            c->reader->consume(5);
            cmd->heldNext = 0;
            cmd->heldType = VC_STATUS_RESULT;
            cmd->phase = Phase::Held;
            *resultType = VC_STATUS_RESULT;
            return VC_SUCCEED;
        }
        if (code == kTokenOutParamFormat) {
            if (!readFormat(c, cmd)) return VC_FAIL;
            cmd->binds.assign(cmd->format.size(), Binding{});
            // The values must follow their format directly; even a message between the two is
            // refused. They are read at once, so the phase becomes Held and ct_fetch does not wait
            // for the server.
            if (!c->need(1)) return VC_FAIL;
            if (c->reader->data()[0] != kTokenOutParams) {
                c->die(6, "the server sent output parameters' format without their values.");
                return VC_FAIL;
            }
            cmd->held.clear();
            if (!holdRow(cmd)) return VC_FAIL;
            cmd->heldNext = 0;
            cmd->heldType = VC_PARAM_RESULT;
            cmd->phase = Phase::Held;
            *resultType = VC_PARAM_RESULT;
            return VC_SUCCEED;
        }
        if (code == kTokenDescribe) {
            if (!readFormat(c, cmd)) return VC_FAIL;
            // A described statement has columns but no rows. ct_bind refuses this phase, so no
            // bindings are set up; ct_describe and ct_res_info work from the format.
            cmd->binds.clear();
            cmd->phase = Phase::Described;
            *resultType = VC_DESCRIBE_RESULT;
            return VC_SUCCEED;
        }
        if (code == kTokenCursorInfo) {
            if (!readCursorBatch(cmd)) return VC_FAIL;
            *resultType = VC_CURSOR_RESULT;
            return VC_SUCCEED;
        }
        // The token is decoded to get past it and its contents are not used; the loop goes on to
        // the token that makes a result.
        if (code == kTokenDynamicInfo) {
            DynamicInfoToken info;
            if (!c->readToken(info, [](ByteCursor& in, DynamicInfoToken& t) { return decode(in, t); }))
                return VC_FAIL;
            continue;
        }
        if (code == kTokenDone) {
            DoneToken d;
            if (!readDone(cmd, d)) return VC_FAIL;
            // This DONE came without rows in front of it. The outcome is reported first and the
            // phase set to DonePending, so that the following call reports VC_CMD_DONE without
            // reading.
            cmd->format.clear();
            cmd->binds.clear();
            cmd->phase = Phase::DonePending;
            *resultType = (d.status & kDoneError) ? VC_CMD_FAIL : VC_CMD_SUCCEED;
            c->debug("result " + std::to_string(*resultType) + " count " +
                     std::to_string(cmd->rowCount));
            return VC_SUCCEED;
        }
        c->die(6, "the server sent a token this version does not know.");
        return VC_FAIL;
    }
}

// Whether the command stands at a result whose columns it can describe:
// rows, held output values or a described statement.
bool hasDescribedResult(const ClientCommand* cmd) {
    // RowsDone is included, so the columns can still be described after the last row has been
    // fetched, until ct_results moves on.
    return cmd->phase == Phase::InRows || cmd->phase == Phase::RowsDone || cmd->phase == Phase::Held ||
           cmd->phase == Phase::Described;
}

// The format of column `item` (from 1) of the current result, or null after
// posting why there is none.
const ColumnFormat* describedColumn(ClientCommand* cmd, int32_t item) {
    if (!hasDescribedResult(cmd)) {
        fail(cmd, 181, "there is no result to describe.");
        return nullptr;
    }
    if (item < 1 || size_t(item) > cmd->format.size()) {
        fail(cmd, 103, "item " + std::to_string(item) + " is out of range.");
        return nullptr;
    }
    // The pointer leads into the command's own format vector and holds until that vector is
    // replaced, so callers use it before reading further. Items count from 1, so item 1 is element
    // 0.
    return &cmd->format[size_t(item) - 1];
}

// A name into a fixed field, cut to fit with room for a terminating zero
// (the fields are zeroed beforehand).
void copyName(const std::string& from, char* to, int32_t* length) {
    size_t n = from.size() < VC_MAX_NAME - 1 ? from.size() : VC_MAX_NAME - 1;
    std::memcpy(to, from.data(), n);
    *length = int32_t(n);
}

} // namespace

VRN_EXPORT int32_t ct_res_info(ClientCommand* cmd, int32_t kind, void* buffer, int32_t length,
                               int32_t* outLength) {
    if (!validCommand(cmd)) return VC_FAIL;
    CallGuard call(cmd->connection->callLock);
    cmd->connection->routine = "ct_res_info";
    // A length of VC_UNUSED skips the size check, and the caller then vouches for at least 4
    // bytes.
    if (!buffer || (length != VC_UNUSED && length < 4)) return fail(cmd, 103, "no buffer.");
    int32_t v;
    if (kind == VC_ROW_COUNT) {
        // This is -1 until a DONE with a count has been read, and again after one without a count.
        // It tells what the server reported, not how many rows were fetched.
        v = cmd->rowCount;
    } else if (kind == VC_NUM_ITEMS) {
        v = hasDescribedResult(cmd) ? int32_t(cmd->format.size()) : 0;
    } else {
        return fail(cmd, 103, "unknown kind of result information.");
    }
    // Copied as bytes, so the caller's buffer need not be aligned for an int32_t.
    std::memcpy(buffer, &v, 4);
    if (outLength) *outLength = 4;
    return VC_SUCCEED;
}

VRN_EXPORT int32_t ct_describe(ClientCommand* cmd, int32_t item, ClientDataFormat* out) {
    if (!validCommand(cmd)) return VC_FAIL;
    CallGuard call(cmd->connection->callLock);
    cmd->connection->routine = "ct_describe";
    if (!out) return fail(cmd, 103, "no format.");
    const ColumnFormat* column = describedColumn(cmd, item);
    if (!column) return VC_FAIL;
    const ColumnFormat& f = *column;
    // The zeroing must come before copyName, which writes no terminator of its own.
    std::memset(out, 0, sizeof *out);
    copyName(f.name, out->name, &out->nameLength);
    out->datatype = f.clientType;
    out->format = VC_FMT_UNUSED;
    out->maxLength = describedLength(f);
    out->scale = f.scale;
    out->precision = f.precision;
    out->status = int32_t(f.status);
    out->count = 0;
    out->userType = f.userType;
    out->locale = nullptr;
    return VC_SUCCEED;
}

VRN_EXPORT int32_t ct_describe_origin(ClientCommand* cmd, int32_t item, ClientColumnOrigin* out) {
    if (!validCommand(cmd)) return VC_FAIL;
    CallGuard call(cmd->connection->callLock);
    cmd->connection->routine = "ct_describe_origin";
    if (!out) return fail(cmd, 103, "no origin.");
    const ColumnFormat* column = describedColumn(cmd, item);
    if (!column) return VC_FAIL;
    // As in ct_describe, clearing the structure first is what terminates the two names copied
    // below.
    std::memset(out, 0, sizeof *out);
    copyName(column->baseTable, out->table, &out->tableLength);
    copyName(column->baseColumn, out->column, &out->columnLength);
    return VC_SUCCEED;
}

VRN_EXPORT int32_t ct_bind(ClientCommand* cmd, int32_t item, ClientDataFormat* fmt, void* buffer,
                           int32_t* copied, int16_t* indicator) {
    if (!validCommand(cmd)) return VC_FAIL;
    CallGuard call(cmd->connection->callLock);
    cmd->connection->routine = "ct_bind";
    // The call with everything unused takes back all bindings. It comes before the phase test, so
    // it works even when there is no result.
    if (item == VC_UNUSED && !fmt && !buffer && !copied && !indicator) {
        for (Binding& b : cmd->binds) b = Binding{};
        return VC_SUCCEED;
    }
    if (cmd->phase != Phase::InRows && cmd->phase != Phase::RowsDone && cmd->phase != Phase::Held)
        return fail(cmd, 181, "there is no row result to bind.");
    if (item < 1 || size_t(item) > cmd->format.size())
        return fail(cmd, 103, "item " + std::to_string(item) + " is out of range.");
    Binding& b = cmd->binds[size_t(item) - 1];
    // A missing format takes back this one column's binding and leaves the others. The column then
    // counts as unbound, so later fetches keep the raw row.
    if (!fmt) {
        b = Binding{};
        return VC_SUCCEED;
    }
    if (!buffer) return fail(cmd, 103, "no buffer.");
    const ColumnFormat& col = cmd->format[size_t(item) - 1];
    if (!isKnownType(fmt->datatype)) return fail(cmd, 103, "unknown datatype.");
    if (fmt->count < 0) return fail(cmd, 103, "the count must not be negative.");
    // An int with no maximum given gets its own width of 4, and one given as 2 is refused. A char
    // has no width to fall back on, so its maximum is required. A numeric may be bound shorter
    // than its full size, since copyValue checks the room for each value.
    int32_t width = int32_t(fixedWidth(fmt->datatype));
    if (isNumericType(fmt->datatype) && fmt->maxLength <= 0) width = VC_NUMERIC_SIZE;
    int32_t maxLength = fmt->maxLength > 0 ? fmt->maxLength : width;
    if (maxLength <= 0) return fail(cmd, 103, "the maximum length must be positive.");
    if (width > 0 && maxLength < width && !isNumericType(fmt->datatype))
        return fail(cmd, 103, "the maximum length is smaller than the datatype.");
    // The binding is built aside and stored at the very end, so a refused call leaves the column's
    // earlier binding working.
    Binding nb;
    nb.set = true;
    nb.datatype = fmt->datatype;
    nb.format = fmt->format;
    nb.maxLength = maxLength;
    // The rows of an array lie end to end: a maximum length of 20 and a count of 3 need a buffer
    // of 60 bytes, and three elements in each of copied and indicator that is given. The memory
    // stays the caller's and must last as long as fetches may write to it.
    nb.stride = maxLength;
    nb.buffer = static_cast<uint8_t*>(buffer);
    nb.copied = copied;
    nb.indicator = indicator;
    nb.count = fmt->count > 0 ? fmt->count : 1;
    // Values of one family are copied as they are, the rest go through cs_convert at each fetch.
    // For a numeric, precision and scale both 0 mean that the caller accepts the column's own.
    nb.convert = !sameFamily(fmt->datatype, col.clientType) ||
                 (isNumericType(col.clientType) &&
                  (fmt->precision != 0 || fmt->scale != 0) &&
                  (fmt->precision != col.precision || fmt->scale != col.scale));
    if (nb.convert) {
        // Refuse at once what can never convert.
        const bool fromBytes = col.clientType == kTypeBinary || col.clientType == kTypeVarBinary ||
                               col.clientType == kTypeImage;
        const bool toChar = isCharType(fmt->datatype);
        const bool toBytes = fmt->datatype == kTypeBinary || fmt->datatype == kTypeVarBinary ||
                             fmt->datatype == kTypeImage;
        const bool fromStamp = col.clientType == kTypeDateTime || col.clientType == kTypeSmallDateTime;
        const bool toStamp = fmt->datatype == kTypeDateTime || fmt->datatype == kTypeSmallDateTime;
        // Binary columns may go to characters or binary, dates to characters or dates, and nothing
        // else becomes binary or a date. So binary to int and char to datetime fail here once,
        // instead of on every row fetched.
        if ((fromBytes && !toChar && !toBytes) || (toBytes && !fromBytes) ||
            (fromStamp && !toChar && !toStamp) || (toStamp && !fromStamp))
            return fail(cmd, 24, "the column cannot be converted to the bound datatype.");
    }
    b = nb;
    return VC_SUCCEED;
}

// Rows the command holds: the parameter or status row, or a cursor's batch
// (the next batch is asked for when this one is used up).
static int32_t fetchHeld(ClientCommand* cmd, int32_t* rowsRead) {
    ClientConnection* c = cmd->connection;
    // The first bound column decides how many rows one call delivers, and the other counts are not
    // compared with it. All arrays must therefore have room for that many rows. With nothing
    // bound, one row is taken.
    int32_t count = 1;
    for (const Binding& b : cmd->binds)
        if (b.set) {
            count = b.count;
            break;
        }
    const bool keep = anyUnbound(cmd);
    cmd->lastRowValid = false;
    int32_t rows = 0;
    bool cut = false;
    ReadScope scope(c);
    // One array may span several batches. With a count of 10 and batches of 4, the call takes 4, 4
    // and 2 rows, and the remaining 2 wait at heldNext for the next call.
    while (rows < count) {
        if (cmd->heldNext < cmd->held.size()) {
            const std::string& r = cmd->held[cmd->heldNext++];
            const uint8_t* p = reinterpret_cast<const uint8_t*>(r.data());
            if (copyRow(cmd, p, rows) == RowRead::Cut) cut = true;
            if (keep) keepRow(cmd, p, r.size());
            ++rows;
            continue;
        }
        if (cmd->heldType != VC_CURSOR_RESULT || cmd->cursorAtEnd) break;
        if (!fetchCursorBatch(cmd)) {
            // The rows copied before the failure are already in the caller's buffers, so their
            // number is reported although the call fails.
            if (rowsRead) *rowsRead = rows;
            return VC_FAIL;
        }
        // An empty batch ends the loop even if the server did not mark the end; otherwise the same
        // request would be repeated without progress.
        if (cmd->held.empty()) break;
    }
    if (rowsRead) *rowsRead = rows;
    // The end is reported by a call that finds no rows at all, so a short last array is still a
    // success. A cursor's DONE has been read already, hence RowsDone; after a status or parameter
    // row the reply continues on the wire, hence Reading.
    if (rows == 0) {
        cmd->held.clear();
        cmd->heldNext = 0;
        if (cmd->heldType == VC_CURSOR_RESULT) {
            cmd->phase = Phase::RowsDone;
        } else {
            cmd->phase = Phase::Reading;
        }
        cmd->heldType = cmd->heldType == VC_CURSOR_RESULT ? VC_CURSOR_RESULT : 0;
        return VC_END_DATA;
    }
    if (cut) {
        c->post(36, VC_SEV_USAGE, "a value did not fit its bound buffer and was cut.");
        return VC_ROW_FAIL;
    }
    return VC_SUCCEED;
}

// The type, offset and option are accepted and ignored: rows come in the order the server sends
// them, as many per call as the bound count asks for.
VRN_EXPORT int32_t ct_fetch(ClientCommand* cmd, int32_t type, int32_t offset, int32_t option,
                            int32_t* rowsRead) {
    (void)type;
    (void)offset;
    (void)option;
    if (!validCommand(cmd)) return VC_FAIL;
    CallGuard call(cmd->connection->callLock);
    cmd->connection->routine = "ct_fetch";
    if (!asyncIdle(cmd->connection)) return VC_FAIL;
    if (asynchronous(cmd->connection))
        return startAsync(cmd->connection, cmd, VC_FN_FETCH, nullptr, rowsRead);
    return fetchNow(cmd, rowsRead);
}

namespace {

int32_t fetchRows(ClientCommand* cmd, int32_t* rowsRead) {
    ClientConnection* c = cmd->connection;
    c->routine = "ct_fetch";
    // Set before the first possible return, so that a call ending early does not leave an old
    // number in the caller's variable.
    if (rowsRead) *rowsRead = 0;
    // The phase stays as it is, so fetching again after the end gives the same answer until
    // ct_results is called.
    if (cmd->phase == Phase::RowsDone) return VC_END_DATA;
    if (cmd->phase == Phase::Held) return fetchHeld(cmd, rowsRead);
    if (cmd->phase != Phase::InRows) return fail(cmd, 181, "there is no row result to fetch.");
    if (c->dead) return fail(cmd, 182, "the connection is dead.");
    ReadScope scope(c);
    int32_t r = drainIfInterrupted(cmd);
    if (r != VC_SUCCEED) return r;
    int32_t count = 1;
    // The same rule as in fetchHeld: the first bound column's count holds for the whole call.
    for (const Binding& b : cmd->binds)
        if (b.set) {
            count = b.count;
            break;
        }
    if (!c->beginRead(c->queryTimeout())) return VC_FAIL;
    int32_t rows = 0;
    bool cut = false;
    const bool keep = anyUnbound(cmd);
    cmd->lastRowValid = false;
    while (rows < count) {
        if (!c->need(1)) return VC_FAIL;
        uint8_t code = c->reader->data()[0];
        if (code == kTokenRow) {
            RowRead rr = readRow(cmd, rows, keep);
            if (rr == RowRead::Failed) return VC_FAIL;
            if (rr == RowRead::Cut) cut = true;
            ++rows;
            // Updated with each row, so that if a later read fails or is cancelled the caller
            // still learns how many elements were filled.
            if (rowsRead) *rowsRead = rows;
            continue;
        }
        bool failed;
        if (readSideToken(c, code, &failed)) {
            if (failed) return VC_FAIL;
        } else if (code == kTokenDone) {
            DoneToken d;
            if (!readDone(cmd, d)) return VC_FAIL;
            // The end may come before the array is full. With a count of 10 and 7 rows left, this
            // call succeeds with 7, and the next one answers VC_END_DATA from the phase set here.
            cmd->phase = Phase::RowsDone;
            break;
        } else {
            c->die(6, "the server sent an unexpected token inside a row result.");
            return VC_FAIL;
        }
        if ((r = drainIfInterrupted(cmd)) != VC_SUCCEED) return r;
    }
    if (rowsRead) *rowsRead = rows;
    if (rows == 0) return VC_END_DATA;
    if (cut) {
        c->post(36, VC_SEV_USAGE, "a value did not fit its bound buffer and was cut.");
        return VC_ROW_FAIL;
    }
    return VC_SUCCEED;
}

// ct_cancel on the thread that owns the connection (no other call is under
// way, or this one runs inside a handler of that call).
int32_t cancelHere(ClientConnection* c, ClientCommand* cmd, int32_t kind) {
    c->routine = "ct_cancel";
    if (c->asyncFunction && !c->polling && kind != VC_CANCEL_ATTN) {
        // An operation is under way: only an attention may interrupt it.
        c->post(163, VC_SEV_USAGE, "an asynchronous operation is under way; cancel with an attention (6002).");
        return VC_BUSY;
    }
    if (kind != VC_CANCEL_CURRENT && kind != VC_CANCEL_ALL && kind != VC_CANCEL_ATTN) {
        c->post(103, VC_SEV_USAGE, "unknown cancel kind.");
        return VC_FAIL;
    }
    // A named command wins; without one the cancel applies to the command whose results are
    // active, or else to the one sending a stream. The target may still be null, which is answered
    // further down as nothing to cancel.
    ClientCommand* target = cmd ? cmd : c->active ? c->active : c->streaming;
    if (target && target->streaming) {
        // A long value or bulk stream being written: it is given up unsent.
        if (kind == VC_CANCEL_CURRENT) {
            c->post(245, VC_SEV_INFORM, "there was no row result to cancel.");
            return VC_SUCCEED;
        }
        ReadScope scope(c);
        c->source.setDeadline(c->queryTimeout());
        if (!c->cancelStream(target)) return VC_FAIL;
        target->phase = Phase::Ended;
        return VC_SUCCEED;
    }
    if (target && (target->phase == Phase::Held || target->phase == Phase::Described)) {
        // What the command holds is dropped without reading.
        const bool onTheWire = c->replyOpen && c->active == target;
        const bool cursor = target->heldType == VC_CURSOR_RESULT;
        target->held.clear();
        target->heldNext = 0;
        target->heldType = 0;
        if (kind == VC_CANCEL_CURRENT) {
            // After a cursor batch only its VC_CMD_DONE is left to report. A cancelled status row
            // still has the rest of its reply on the wire, so ct_results must be able to read on;
            // without an open reply the command is finished.
            target->phase = cursor ? Phase::RowsDone : onTheWire ? Phase::Reading : Phase::Ended;
            return VC_SUCCEED;
        }
        if (!onTheWire) {
            target->phase = Phase::Ended;
            return VC_SUCCEED;
        }
        // The held rows are gone but the reply is still open, so a cancel of everything continues
        // below as for a command that is reading, and stops the server with an attention.
        target->phase = Phase::Reading;
    }
    if (!target || target->phase == Phase::Idle || target->phase == Phase::Ended) {
        c->post(245, VC_SEV_INFORM, "there was nothing to cancel.");
        return VC_SUCCEED;
    }
    // Nothing can be sent or drained on a dead connection, so the command is closed locally and
    // the cancel succeeds.
    if (c->dead) {
        target->phase = Phase::Ended;
        return VC_SUCCEED;
    }
    const bool onTheWire = c->replyOpen && c->active == target;
    // From inside a handler (a read is under way), only the attention is
    // sent; the interrupted call drains the reply when the handler returns.
    if (kind == VC_CANCEL_ATTN || (c->readDepth > 0 && onTheWire)) {
        if (!onTheWire) {
            target->phase = Phase::Ended;
            return VC_SUCCEED;
        }
        // A second attention is not sent while the first is unanswered, so there is one
        // acknowledgement to wait for.
        if (c->attentionSent) {
            c->post(112, VC_SEV_INFORM, "an attention is already under way.");
            return VC_SUCCEED;
        }
        return c->sendAttention() ? VC_SUCCEED : VC_FAIL;
    }
    ReadScope scope(c);
    if (kind == VC_CANCEL_ALL) {
        // The reply is drained up to the acknowledgement before returning, so the connection can
        // take a new command at once. Without an open reply the command's state is all there is to
        // clear.
        if (onTheWire) {
            c->source.setDeadline(c->queryTimeout());
            if (!c->sendAttention() || !c->drainAttention()) return VC_FAIL;
        }
        target->phase = Phase::Ended;
        target->format.clear();
        target->binds.clear();
        return VC_SUCCEED;
    }
    // Cancel current: the rest of the current row result is read and
    // dropped; its done record comes next.
    if (c->attentionSent && onTheWire) {
        // The attention already out ends the whole reply on the server, so the results behind the
        // current one cannot be saved and the command ends.
        if (!c->drainAttention()) return VC_FAIL;
        target->phase = Phase::Ended;
        return VC_SUCCEED;
    }
    if (target->phase != Phase::InRows) {
        c->post(245, VC_SEV_INFORM, "there was no row result to cancel.");
        return VC_SUCCEED;
    }
    if (!c->beginRead(c->queryTimeout())) return VC_FAIL;
    if (!skipRows(target)) return VC_FAIL;
    if (c->attentionSent && !c->drainAttention()) return VC_FAIL;
    return VC_SUCCEED;
}

} // namespace

VRN_EXPORT int32_t ct_cancel(ClientConnection* con, ClientCommand* cmd, int32_t kind) {
    // The command, when given, decides the connection, and the connection argument is not looked
    // at.
    if (cmd && !validCommand(cmd)) return VC_FAIL;
    if (!cmd && !validConnection(con)) return VC_FAIL;
    ClientConnection* c = cmd ? cmd->connection : con;
    // Cancels follow one another, so a call lock held elsewhere is never a
    // cancel's.
    CallGuard cancelling(c->cancelLock);
    // The mutex is recursive, so a handler calling from inside a running call on this thread gets
    // the lock and reaches cancelHere. Another thread does not get it, and must not block, since
    // the call it wants to stop may be waiting for the server.
    std::unique_lock<std::recursive_mutex> call(c->callLock, std::try_to_lock);
    if (!call.owns_lock()) {
        // Another thread's call is under way: it keeps the connection's
        // state; this thread may only ask the server to stop.
        if (kind != VC_CANCEL_CURRENT && kind != VC_CANCEL_ALL && kind != VC_CANCEL_ATTN) {
            // postAs carries the routine's name with the message. Setting c->routine, as other
            // calls do, would overwrite a field that belongs to the call under way.
            c->postAs("ct_cancel", 103, VC_SEV_USAGE, "unknown cancel kind.");
            return VC_FAIL;
        }
        return c->cancelFromAnotherThread(kind);
    }
    // The acknowledgement met while cancelling is the cancel's success.
    c->interrupted = false;
    int32_t r = cancelHere(c, cmd, kind);
    if (r == VC_FAIL && c->interrupted) r = VC_SUCCEED;
    c->interrupted = false;
    return r;
}

namespace {

// Sends a set or clear of an option and reads its reply.
int32_t sendOption(ClientConnection* c, int32_t option, int32_t action, const std::string& argument) {
    // The same two checks as usableConnection, made here on the connection itself, since an option
    // has no command.
    if (c->dead) {
        c->post(182, VC_SEV_USAGE, "the connection is dead.");
        return VC_FAIL;
    }
    if (!c->connected) {
        c->post(181, VC_SEV_USAGE, "the connection is not open.");
        return VC_FAIL;
    }
    // Any active command refuses the option, even one whose reply has been read whole, and so does
    // a stream being sent.
    if (c->replyOpen || c->active || c->streaming) {
        c->post(163, VC_SEV_USAGE, "results are pending on this connection: read or cancel them first.");
        return VC_FAIL;
    }
    ReadScope scope(c);
    if (!c->writeRequest([&] {
            c->writer->begin(kPacketOptions);
            encode(*c->writer, OptionToken{uint16_t(option), uint8_t(action), argument});
            return c->writer->end();
        }))
        return VC_FAIL;
    // The reply is marked open without an active command: it belongs to the connection alone, and
    // this function must read it to the end.
    c->replyOpen = true;
    c->replyBegun = false;
    if (!c->beginRead(c->queryTimeout())) return VC_FAIL;
    bool failedStatement = false;
    for (;;) {
        if (!c->need(1)) return VC_FAIL;
        uint8_t code = c->reader->data()[0];
        bool failed;
        if (readSideToken(c, code, &failed)) {
            if (failed) return VC_FAIL;
            continue;
        }
        if (code != kTokenDone) {
            c->die(6, "the server sent an unexpected token for an option.");
            return VC_FAIL;
        }
        DoneToken d;
        // The token is read directly and not by readDone, which would need a command to store the
        // count and the more flag in.
        if (!c->readToken(d, [](ByteCursor& in, DoneToken& t) { return kesproto::decode(in, t); }))
            return VC_FAIL;
        // An error in one DONE is remembered while reading goes on, because stopping early would
        // leave the rest of the reply in front of the next request.
        if (d.status & kDoneError) failedStatement = true;
        if (!(d.status & kDoneMore)) break;
    }
    if (!c->endReply()) return VC_FAIL;
    return failedStatement ? VC_FAIL : VC_SUCCEED;
}

} // namespace

VRN_EXPORT int32_t ct_options(ClientConnection* c, int32_t action, int32_t option, void* argument,
                              int32_t length, int32_t* outLength) {
    if (!validConnection(c)) return VC_FAIL;
    CallGuard call(c->callLock);
    c->routine = "ct_options";
    if (!asyncIdle(c)) return VC_FAIL;
    // The number travels as 16 bits, so a larger one would be cut to a different option by the
    // cast in sendOption.
    if (option < 1 || option > 65535) {
        c->post(103, VC_SEV_USAGE, "unknown option.");
        return VC_FAIL;
    }
    auto found = c->options.end();
    for (auto it = c->options.begin(); it != c->options.end(); ++it)
        if (it->first == option) found = it;
    if (action == VC_GET) {
        // The value comes from the connection's own record of options set successfully, without
        // asking the server. An option not in that record reads as an empty string, not as an
        // error.
        const std::string value = found == c->options.end() ? std::string() : found->second;
        // The length is stored before the size check, so a caller with too small a buffer can
        // learn it and try again. A value of "on" reports 2 and needs 3 bytes, for the terminating
        // zero.
        if (outLength) *outLength = int32_t(value.size());
        if (!argument || length < int32_t(value.size()) + 1) {
            c->post(103, VC_SEV_USAGE, "the buffer is too small.");
            return VC_FAIL;
        }
        std::memcpy(argument, value.c_str(), value.size() + 1);
        return VC_SUCCEED;
    }
    if (action != VC_SET && action != VC_CLEAR) {
        c->post(103, VC_SEV_USAGE, "unknown action.");
        return VC_FAIL;
    }
    std::string value;
    if (argument) {
        const char* p = static_cast<const char*>(argument);
        if (length == VC_NULLTERM) value.assign(p, strnlen(p, 65536));
        else if (length >= 0 && length <= 65535) value.assign(p, size_t(length));
        else {
            c->post(103, VC_SEV_USAGE, "bad argument length.");
            return VC_FAIL;
        }
    } else if (action == VC_SET) {
        c->post(103, VC_SEV_USAGE, "no argument.");
        return VC_FAIL;
    }
    // The server is asked first and the local record changed after it agreed, so a refused option
    // does not show up in a later VC_GET. A clear may come without an argument and then sends an
    // empty one.
    int32_t r = sendOption(c, option, action, value);
    if (r != VC_SUCCEED) return r;
    if (action == VC_CLEAR) {
        if (found != c->options.end()) c->options.erase(found);
    } else if (found != c->options.end()) {
        found->second = value;
    } else {
        c->options.emplace_back(option, value);
    }
    return VC_SUCCEED;
}
