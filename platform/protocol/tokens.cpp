/*
 * Writes and reads the protocol's tokens, one encoder and decoder pair for nearly every kind.
 * Encoders put the code byte first, while decoders expect the caller to have consumed it already.
 * Nothing on the wire labels the fields, so both halves of a pair must keep the same order and
 * widths. Decoders answer Short when bytes are missing and Bad when a limit or rule is broken, and
 * their output may be partly filled unless they return Ok. Rows carry no column count or types, so
 * both sides must hold the same column format, which has to be exchanged first.
 */
#include "platform/protocol/tokens.h"

namespace kesproto {

namespace {

// Decoders read fixed-width fields without testing each one and rely on the cursor still reporting
// a shortage here. The limit is tested first, because more input can't mend a broken one.
Decode finish(const ByteCursor& in) {
    if (in.tooLong()) return Decode::Bad;
    return in.isShort() ? Decode::Short : Decode::Ok;
}

// A text that failed to decode is Short unless a limit was broken.
Decode fail(const ByteCursor& in) { return in.tooLong() ? Decode::Bad : Decode::Short; }

// Shared by the plain and compute formats. The count is cast to 16 bits and the decoder refuses
// zero or more than kMaxColumns, so callers must stay within that range.
void encodeColumns(ByteOutput& out, const RowFormatToken& t) {
    out.u16(uint16_t(t.columns.size()));
    for (const ColumnFormat& c : t.columns) {
        out.text8(c.name);
        out.u8(c.clientType);
        out.u8(c.serverType);
        out.u32(c.maxLength);
        out.u8(c.precision);
        out.u8(c.scale);
        out.u32(c.status);
        out.i32(c.userType);
        out.text8(c.baseTable);
        out.text8(c.baseColumn);
    }
}

// The format drives the loop, not the row: missing values go out as empty ones and surplus values
// are ignored. The reader therefore finds exactly one value per column.
void encodeValues(ByteOutput& out, const std::vector<ColumnFormat>& format, const RowValues& row) {
    for (size_t i = 0; i < format.size(); ++i) {
        std::string_view v = i < row.values.size() ? row.values[i] : std::string_view();
        if (valuePrefixSize(format[i].clientType) == 4) {
            out.u32(uint32_t(v.size()));
        } else {
            // A one-byte prefix can't state more than 255. Without the cut, a 300-byte value would
            // be announced as 44 (300 - 256) and the reader would take its remaining bytes for the
            // next column.
            if (v.size() > 255) v = v.substr(0, 255);
            out.u8(uint8_t(v.size()));
        }
        out.put(v.data(), v.size());
    }
}

// Values become views of the bytes the cursor hands out, not copies, so the input buffer must
// outlive the row.
Decode decodeValues(ByteCursor& in, const std::vector<ColumnFormat>& format, RowValues& row) {
    row.values.resize(format.size());
    for (size_t i = 0; i < format.size(); ++i) {
        size_t n = valuePrefixSize(format[i].clientType) == 4 ? in.u32() : in.u8();
        if (in.isShort()) return Decode::Short;
        // Tested before taking the bytes, so an oversized length is Bad at once instead of Short,
        // which would suggest waiting for more input.
        if (n > kMaxLongValue) return Decode::Bad;
        const uint8_t* b;
        if (!in.take(n, &b)) return Decode::Short;
        row.values[i] = std::string_view(reinterpret_cast<const char*>(b), n);
    }
    return Decode::Ok;
}

} // namespace

void encode(ByteOutput& out, const LoginToken& t) {
    out.u8(kTokenLogin);
    out.u16(t.level);
    out.u8(t.byteOrder);
    out.u8(t.flags);
    out.u32(t.packetSize);
    out.text8(t.user);
    out.text8(t.application);
    out.text8(t.host);
    out.text8(t.language);
    out.text8(t.charset);
    out.text8(t.clientVersion);
    out.text8(t.nonce);
}

Decode decode(ByteCursor& in, LoginToken& t) {
    t.level = in.u16();
    t.byteOrder = in.u8();
    t.flags = in.u8();
    t.packetSize = in.u32();
    if (!in.text8(t.user) || !in.text8(t.application) || !in.text8(t.host) ||
        !in.text8(t.language) || !in.text8(t.charset) || !in.text8(t.clientVersion) ||
        !in.text8(t.nonce))
        return fail(in);
    // The byte order may be no greater than kBigEndian, and the nonce must have its exact size.
    if (t.byteOrder > kBigEndian || t.nonce.size() != kNonceSize) return Decode::Bad;
    return finish(in);
}

void encode(ByteOutput& out, const ProofToken& t) {
    out.u8(kTokenProof);
    out.text8(t.proof);
}

Decode decode(ByteCursor& in, ProofToken& t) {
    if (!in.text8(t.proof)) return fail(in);
    // The proof is the only field, so once its text has been read nothing can be short and finish
    // isn't needed.
    return t.proof.size() == kProofSize ? Decode::Ok : Decode::Bad;
}

void encode(ByteOutput& out, const LanguageToken& t) {
    out.u8(kTokenLanguage);
    out.u8(t.status);
    out.text32(t.text);
}

Decode decode(ByteCursor& in, LanguageToken& t) {
    t.status = in.u8();
    uint32_t n = 0;
    {
        // A copy of the cursor reads the length without moving the real one. That separates a
        // length over the limit (Bad) from text that hasn't fully arrived (Short); view32 then
        // reads the same length again from its proper place.
        ByteCursor peek = in;
        n = peek.u32();
        if (peek.isShort()) return Decode::Short;
    }
    if (n > kMaxLanguageText) return Decode::Bad;
    if (!in.view32(t.text, kMaxLanguageText)) return Decode::Short;
    return Decode::Ok;
}

void encode(ByteOutput& out, const RpcToken& t) {
    out.u8(kTokenRpc);
    out.u8(t.options);
    out.text8(t.name);
}

Decode decode(ByteCursor& in, RpcToken& t) {
    t.options = in.u8();
    if (!in.text8(t.name)) return fail(in);
    return finish(in);
}

void encode(ByteOutput& out, const DynamicToken& t) {
    out.u8(kTokenDynamic);
    out.u16(t.operation);
    out.text8(t.id);
    out.text32(t.text);
}

Decode decode(ByteCursor& in, DynamicToken& t) {
    t.operation = in.u16();
    if (!in.text8(t.id)) return fail(in);
    // Copied only after the id has been read, so that the peeked number is the length of the text
    // that follows.
    ByteCursor peek = in;
    uint32_t n = peek.u32();
    if (peek.isShort()) return Decode::Short;
    if (n > kMaxLanguageText) return Decode::Bad;
    if (!in.view32(t.text, kMaxLanguageText)) return Decode::Short;
    return Decode::Ok;
}

void encode(ByteOutput& out, const CursorToken& t) {
    out.u8(kTokenCursor);
    out.u16(t.operation);
    out.u16(t.option);
    out.u32(t.rows);
    out.text8(t.name);
    out.text32(t.text);
}

Decode decode(ByteCursor& in, CursorToken& t) {
    t.operation = in.u16();
    t.option = in.u16();
    t.rows = in.u32();
    if (!in.text8(t.name)) return fail(in);
    ByteCursor peek = in;
    uint32_t n = peek.u32();
    if (peek.isShort()) return Decode::Short;
    if (n > kMaxLanguageText) return Decode::Bad;
    if (!in.view32(t.text, kMaxLanguageText)) return Decode::Short;
    return Decode::Ok;
}

void encode(ByteOutput& out, const OptionToken& t) {
    out.u8(kTokenOption);
    out.u16(t.option);
    out.u8(t.action);
    out.text16(t.argument);
}

Decode decode(ByteCursor& in, OptionToken& t) {
    t.option = in.u16();
    t.action = in.u8();
    if (!in.text16(t.argument)) return fail(in);
    return finish(in);
}

void encode(ByteOutput& out, const BulkDataToken& t) {
    out.u8(kTokenBulkData);
    out.text32(t.bytes);
}

Decode decode(ByteCursor& in, BulkDataToken& t) {
    ByteCursor peek = in;
    uint32_t n = peek.u32();
    if (peek.isShort()) return Decode::Short;
    // Bulk bytes are held to the limit for long values, not the one for language text.
    if (n > kMaxLongValue) return Decode::Bad;
    if (!in.view32(t.bytes, kMaxLongValue)) return Decode::Short;
    return Decode::Ok;
}

void encode(ByteOutput& out, const SendDataToken& t) {
    out.u8(kTokenSendData);
    out.u8(t.datatype);
    out.u32(t.total);
    out.u8(t.flags);
    out.text8(t.name);
    out.text8(t.textPointer);
    out.text8(t.timestamp);
}

Decode decode(ByteCursor& in, SendDataToken& t) {
    t.datatype = in.u8();
    t.total = in.u32();
    t.flags = in.u8();
    if (!in.text8(t.name) || !in.text8(t.textPointer) || !in.text8(t.timestamp)) return fail(in);
    // Total only announces a size; the data itself isn't in this token. These rules run after the
    // texts are read, so a token cut off inside them is Short even if its datatype is wrong.
    if (t.total > kMaxLongValue || (t.datatype != 4 && t.datatype != 5)) return Decode::Bad;
    return finish(in);
}

void encodeLogout(ByteOutput& out) { out.u8(kTokenLogout); }

void encode(ByteOutput& out, const ChallengeToken& t) {
    out.u8(kTokenChallenge);
    out.text8(t.salt);
    out.u32(t.iterations);
    out.text8(t.nonce);
}

Decode decode(ByteCursor& in, ChallengeToken& t) {
    if (!in.text8(t.salt)) return fail(in);
    t.iterations = in.u32();
    if (!in.text8(t.nonce)) return fail(in);
    // Both salt bounds are inclusive, while the nonce has one permitted size.
    if (t.salt.size() < kSaltMin || t.salt.size() > kSaltMax || t.nonce.size() != kNonceSize)
        return Decode::Bad;
    return finish(in);
}

void encode(ByteOutput& out, const LoginAckToken& t) {
    out.u8(kTokenLoginAck);
    out.u8(t.status);
    out.u16(t.level);
    out.u32(t.packetSize);
    out.text8(t.serverName);
    out.text8(t.versionText);
    out.text8(t.proof);
}

Decode decode(ByteCursor& in, LoginAckToken& t) {
    t.status = in.u8();
    t.level = in.u16();
    t.packetSize = in.u32();
    if (!in.text8(t.serverName) || !in.text8(t.versionText) || !in.text8(t.proof))
        return fail(in);
    return finish(in);
}

void encode(ByteOutput& out, const EnvChangeToken& t) {
    out.u8(kTokenEnvChange);
    out.u8(t.kind);
    out.text8(t.oldValue);
    out.text8(t.newValue);
}

Decode decode(ByteCursor& in, EnvChangeToken& t) {
    t.kind = in.u8();
    if (!in.text8(t.oldValue) || !in.text8(t.newValue)) return fail(in);
    return finish(in);
}

// One layout serves several codes (row, parameter, output parameter and describe), so the caller
// names the one to write.
void encode(ByteOutput& out, const RowFormatToken& t, uint8_t code) {
    out.u8(code);
    encodeColumns(out, t);
}

Decode decode(ByteCursor& in, RowFormatToken& t) {
    uint16_t count = in.u16();
    if (in.isShort()) return Decode::Short;
    // Checked before the resize, so a hostile or damaged count can't ask for more than kMaxColumns
    // entries. Refusing zero also lets an empty format mean that none has been received, which
    // decodeRow relies on.
    if (count == 0 || count > kMaxColumns) return Decode::Bad;
    t.columns.resize(count);
    for (ColumnFormat& c : t.columns) {
        if (!in.text8(c.name)) return fail(in);
        c.clientType = in.u8();
        c.serverType = in.u8();
        c.maxLength = in.u32();
        c.precision = in.u8();
        c.scale = in.u8();
        c.status = in.u32();
        c.userType = in.i32();
        if (!in.text8(c.baseTable) || !in.text8(c.baseColumn)) return fail(in);
        if (c.clientType > 22) return Decode::Bad;
        // The declared maximum has to fit the length prefix that the column's values will use: 255
        // for a one-byte prefix, kMaxLongValue otherwise.
        if (valuePrefixSize(c.clientType) == 1 ? c.maxLength > 255 : c.maxLength > kMaxLongValue)
            return Decode::Bad;
        // Precision is capped at 38 for every type, but scale is compared with it only for types
        // 16 and 17. Precision 5 with scale 7 is thus Bad for type 16 and accepted for type 4.
        if (c.precision > 38 || (c.scale > c.precision && (c.clientType == 16 || c.clientType == 17)))
            return Decode::Bad;
    }
    return finish(in);
}

void encode(ByteOutput& out, const DoneToken& t) {
    out.u8(kTokenDone);
    out.u16(t.status);
    out.u16(t.transactionState);
    out.i32(t.count);
}

Decode decode(ByteCursor& in, DoneToken& t) {
    t.status = in.u16();
    t.transactionState = in.u16();
    t.count = in.i32();
    return finish(in);
}

void encode(ByteOutput& out, const MessageToken& t) {
    out.u8(kTokenMessage);
    out.i32(t.number);
    out.u8(t.state);
    out.u8(t.severity);
    out.i32(t.line);
    out.text8(t.server);
    out.text8(t.procedure);
    out.text16(t.text);
}

Decode decode(ByteCursor& in, MessageToken& t) {
    t.number = in.i32();
    t.state = in.u8();
    t.severity = in.u8();
    t.line = in.i32();
    if (!in.text8(t.server) || !in.text8(t.procedure) || !in.text16(t.text)) return fail(in);
    return finish(in);
}

void encode(ByteOutput& out, const ReturnStatusToken& t, uint8_t byteOrder) {
    out.u8(kTokenReturnStatus);
    uint32_t v = uint32_t(t.status);
    uint8_t b[4];
    // Byte i of the value, counted from the lowest, goes to place i or, for big-endian, to 3 - i.
    // A status of 1 is sent as 1 0 0 0 or as 0 0 0 1.
    for (int i = 0; i < 4; ++i)
        b[byteOrder == kBigEndian ? 3 - i : i] = uint8_t(v >> (8 * i));
    out.put(b, 4);
}

// The caller must pass the order used for writing: 0 0 0 1 is 1 in big-endian but 16777216 in
// little-endian.
Decode decode(ByteCursor& in, ReturnStatusToken& t, uint8_t byteOrder) {
    const uint8_t* b;
    if (!in.take(4, &b)) return Decode::Short;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= uint32_t(b[byteOrder == kBigEndian ? 3 - i : i]) << (8 * i);
    t.status = int32_t(v);
    return Decode::Ok;
}

void encode(ByteOutput& out, const CursorInfoToken& t) {
    out.u8(kTokenCursorInfo);
    out.text8(t.name);
    out.u16(t.status);
    out.u32(t.rows);
}

Decode decode(ByteCursor& in, CursorInfoToken& t) {
    if (!in.text8(t.name)) return fail(in);
    t.status = in.u16();
    t.rows = in.u32();
    return finish(in);
}

void encode(ByteOutput& out, const DynamicInfoToken& t) {
    out.u8(kTokenDynamicInfo);
    out.text8(t.id);
    out.u16(t.status);
}

Decode decode(ByteCursor& in, DynamicInfoToken& t) {
    if (!in.text8(t.id)) return fail(in);
    t.status = in.u16();
    return finish(in);
}

void encodeComputeFormat(ByteOutput& out, uint16_t computeId, const RowFormatToken& t) {
    out.u8(kTokenComputeFormat);
    out.u16(computeId);
    encodeColumns(out, t);
}

// The id comes before an ordinary column list, so the row format decoder does the rest and applies
// the same column rules.
Decode decodeComputeFormat(ByteCursor& in, uint16_t& computeId, RowFormatToken& t) {
    computeId = in.u16();
    if (in.isShort()) return Decode::Short;
    return decode(in, t);
}

void encodeRow(ByteOutput& out, const std::vector<ColumnFormat>& format, const RowValues& row,
               uint8_t code) {
    out.u8(code);
    encodeValues(out, format, row);
}

Decode decodeRow(ByteCursor& in, const std::vector<ColumnFormat>& format, RowValues& row) {
    // With no columns, decodeValues would read nothing and return Ok, and the row's bytes would
    // then be taken for the next token.
    if (format.empty()) return Decode::Bad;
    return decodeValues(in, format, row);
}

void encodeComputeRow(ByteOutput& out, uint16_t computeId, const std::vector<ColumnFormat>& format,
                      const RowValues& row) {
    out.u8(kTokenComputeRow);
    out.u16(computeId);
    encodeValues(out, format, row);
}

Decode decodeComputeRow(ByteCursor& in, const std::vector<ColumnFormat>& format,
                        uint16_t& computeId, RowValues& row) {
    // The id is stored before the values are read, so it may be set even when the result isn't Ok.
    computeId = in.u16();
    if (in.isShort()) return Decode::Short;
    return decodeRow(in, format, row);
}

} // namespace kesproto
