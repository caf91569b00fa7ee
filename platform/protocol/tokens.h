// Every token of docs/protocol.md as a structure with its encoder and
// decoder. Encoders write the code byte and the fields; decoders start after
// the code byte (the reader dispatches on it) and answer Short when the
// bytes end early, Bad when a field breaks a limit.
#ifndef KES_PLATFORM_PROTOCOL_TOKENS_H
#define KES_PLATFORM_PROTOCOL_TOKENS_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/protocol/bytes.h"
#include "platform/protocol/wireformat.h"

namespace kesproto {

struct LoginToken {
    uint16_t level = kLevelHighest;
    uint8_t byteOrder = kLittleEndian;
    uint8_t flags = 0;
    uint32_t packetSize = kPacketSizeDefault;
    std::string user, application, host, language, charset, clientVersion, nonce;
};

struct ProofToken {
    std::string proof;
};

struct LanguageToken {
    uint8_t status = 0;
    std::string_view text; // points into the decoded bytes
};

struct RpcToken {
    uint8_t options = 0;
    std::string name;
};

struct DynamicToken {
    uint16_t operation = 0;
    std::string id;
    std::string_view text;
};

struct CursorToken {
    uint16_t operation = 0;
    uint16_t option = 0;
    uint32_t rows = 0;
    std::string name;
    std::string_view text;
};

struct OptionToken {
    uint16_t option = 0;
    uint8_t action = 0;
    std::string argument;
};

struct SendDataToken {
    uint8_t datatype = 0;
    uint32_t total = 0;
    uint8_t flags = 0;
    std::string name, textPointer, timestamp;
};

struct BulkDataToken {
    std::string_view bytes;
};

struct ChallengeToken {
    std::string salt;
    uint32_t iterations = 0;
    std::string nonce;
};

struct LoginAckToken {
    uint8_t status = 0; // 0 accepted, 1 refused
    uint16_t level = 0;
    uint32_t packetSize = 0;
    std::string serverName, versionText, proof;
};

struct EnvChangeToken {
    uint8_t kind = 0;
    std::string oldValue, newValue;
};

struct ColumnFormat {
    std::string name;
    uint8_t clientType = 0;
    uint8_t serverType = 0;
    uint32_t maxLength = 0;
    uint8_t precision = 0;
    uint8_t scale = 0;
    uint32_t status = 0;
    int32_t userType = 0;
    std::string baseTable, baseColumn;
};

// ROWFMT, and the same layout for PARAMFMT, output PARAMFMT and DESCRIBE.
struct RowFormatToken {
    std::vector<ColumnFormat> columns;
};

struct DoneToken {
    uint16_t status = 0;
    uint16_t transactionState = 0;
    int32_t count = -1;
};

struct MessageToken {
    int32_t number = 0;
    uint8_t state = 0;
    uint8_t severity = 0;
    int32_t line = 0;
    std::string server, procedure, text;
};

struct ReturnStatusToken {
    int32_t status = 0;
};

struct CursorInfoToken {
    std::string name;
    uint16_t status = 0;
    uint32_t rows = 0;
};

struct DynamicInfoToken {
    std::string id;
    uint16_t status = 0;
};

// A row's values as views into the decoded bytes; an empty view is NULL.
struct RowValues {
    std::vector<std::string_view> values;
};

void encode(ByteOutput& out, const LoginToken& t);
void encode(ByteOutput& out, const ProofToken& t);
void encode(ByteOutput& out, const LanguageToken& t);
void encode(ByteOutput& out, const RpcToken& t);
void encode(ByteOutput& out, const DynamicToken& t);
void encode(ByteOutput& out, const CursorToken& t);
void encode(ByteOutput& out, const OptionToken& t);
void encode(ByteOutput& out, const BulkDataToken& t);
void encode(ByteOutput& out, const SendDataToken& t);
void encodeLogout(ByteOutput& out);
void encode(ByteOutput& out, const ChallengeToken& t);
void encode(ByteOutput& out, const LoginAckToken& t);
void encode(ByteOutput& out, const EnvChangeToken& t);
// code: kTokenRowFormat, kTokenParamFormat, kTokenOutParamFormat or kTokenDescribe.
void encode(ByteOutput& out, const RowFormatToken& t, uint8_t code = kTokenRowFormat);
void encode(ByteOutput& out, const DoneToken& t);
void encode(ByteOutput& out, const MessageToken& t);
// status is written in the given value byte order.
void encode(ByteOutput& out, const ReturnStatusToken& t, uint8_t byteOrder);
void encode(ByteOutput& out, const CursorInfoToken& t);
void encode(ByteOutput& out, const DynamicInfoToken& t);
void encodeComputeFormat(ByteOutput& out, uint16_t computeId, const RowFormatToken& t);
// Values are already in the wire layout; an empty value is NULL.
// code: kTokenRow, kTokenParams, kTokenOutParams.
void encodeRow(ByteOutput& out, const std::vector<ColumnFormat>& format,
               const RowValues& row, uint8_t code = kTokenRow);
void encodeComputeRow(ByteOutput& out, uint16_t computeId,
                      const std::vector<ColumnFormat>& format, const RowValues& row);

Decode decode(ByteCursor& in, LoginToken& t);
Decode decode(ByteCursor& in, ProofToken& t);
Decode decode(ByteCursor& in, LanguageToken& t);
Decode decode(ByteCursor& in, RpcToken& t);
Decode decode(ByteCursor& in, DynamicToken& t);
Decode decode(ByteCursor& in, CursorToken& t);
Decode decode(ByteCursor& in, OptionToken& t);
Decode decode(ByteCursor& in, BulkDataToken& t);
Decode decode(ByteCursor& in, SendDataToken& t);
Decode decode(ByteCursor& in, ChallengeToken& t);
Decode decode(ByteCursor& in, LoginAckToken& t);
Decode decode(ByteCursor& in, EnvChangeToken& t);
Decode decode(ByteCursor& in, RowFormatToken& t);
Decode decode(ByteCursor& in, DoneToken& t);
Decode decode(ByteCursor& in, MessageToken& t);
Decode decode(ByteCursor& in, ReturnStatusToken& t, uint8_t byteOrder);
Decode decode(ByteCursor& in, CursorInfoToken& t);
Decode decode(ByteCursor& in, DynamicInfoToken& t);
Decode decodeComputeFormat(ByteCursor& in, uint16_t& computeId, RowFormatToken& t);
Decode decodeRow(ByteCursor& in, const std::vector<ColumnFormat>& format, RowValues& row);
Decode decodeComputeRow(ByteCursor& in, const std::vector<ColumnFormat>& format,
                        uint16_t& computeId, RowValues& row);

// The length prefix of one value: 4 bytes for text and image, else 1.
inline size_t valuePrefixSize(uint8_t clientType) {
    return clientType == 4 || clientType == 5 ? 4 : 1;
}

} // namespace kesproto

#endif
