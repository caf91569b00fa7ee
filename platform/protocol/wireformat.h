// The numbers of the wire protocol (docs/protocol.md): packet types, token
// codes, status bits and limits. Both ends take them from here.
#ifndef KES_PLATFORM_PROTOCOL_WIREFORMAT_H
#define KES_PLATFORM_PROTOCOL_WIREFORMAT_H

#include <cstddef>
#include <cstdint>

namespace kesproto {

constexpr size_t kPacketHeaderSize = 4;
constexpr uint8_t kPacketLast = 0x01;

enum PacketType : uint8_t {
    kPacketLogin = 0x01,
    kPacketAuth = 0x02,
    kPacketLanguage = 0x03,
    kPacketRpc = 0x04,
    kPacketDynamic = 0x05,
    kPacketCursor = 0x06,
    kPacketBulk = 0x07,
    kPacketOptions = 0x08,
    kPacketLogout = 0x09,
    kPacketAttention = 0x0A, // one byte, no header, in band
    kPacketUrgentHint = 0x0C, // one byte, written with the urgent flag; ignored
    kPacketReply = 0x10,
    kPacketAttentionAck = 0x11,
};

enum TokenCode : uint8_t {
    kTokenLogin = 0x01,
    kTokenProof = 0x02,
    kTokenLanguage = 0x03,
    kTokenRpc = 0x04,
    kTokenParamFormat = 0x05,
    kTokenParams = 0x06,
    kTokenDynamic = 0x07,
    kTokenCursor = 0x08,
    kTokenOption = 0x09,
    kTokenBulkData = 0x0A,
    kTokenLogout = 0x0B,
    kTokenSendData = 0x0C,

    kTokenChallenge = 0x81,
    kTokenLoginAck = 0x82,
    kTokenEnvChange = 0x83,
    kTokenRowFormat = 0x84,
    kTokenRow = 0x85,
    kTokenDone = 0x86,
    kTokenMessage = 0x87,
    kTokenReturnStatus = 0x88,
    kTokenOutParamFormat = 0x89,
    kTokenOutParams = 0x8A,
    kTokenCursorInfo = 0x8B,
    kTokenDynamicInfo = 0x8C,
    kTokenDescribe = 0x8D,
    kTokenComputeFormat = 0x8E,
    kTokenComputeRow = 0x8F,
};

// Every token code above, for checks that miss none.
constexpr uint8_t kAllTokenCodes[] = {
    kTokenLogin,        kTokenProof,        kTokenLanguage,      kTokenRpc,
    kTokenParamFormat,  kTokenParams,       kTokenDynamic,       kTokenCursor,
    kTokenOption,       kTokenBulkData,     kTokenLogout,       kTokenSendData,        kTokenChallenge,
    kTokenLoginAck,     kTokenEnvChange,    kTokenRowFormat,     kTokenRow,
    kTokenDone,         kTokenMessage,      kTokenReturnStatus,  kTokenOutParamFormat,
    kTokenOutParams,    kTokenCursorInfo,   kTokenDynamicInfo,   kTokenDescribe,
    kTokenComputeFormat, kTokenComputeRow,
};

enum DoneStatus : uint16_t {
    kDoneMore = 0x0001,
    kDoneError = 0x0002,
    kDoneCount = 0x0010,
    kDoneAttention = 0x0020,
    kDoneInProcedure = 0x0040,
};

enum EnvChangeKind : uint8_t {
    kEnvDatabase = 1,
    kEnvLanguage = 2,
    kEnvCharset = 3,
    kEnvPacketSize = 4,
};

enum LoginFlags : uint8_t {
    kLoginBulkCopy = 0x01,
    kLoginPasswordEncryption = 0x02,
};

enum ByteOrder : uint8_t { kLittleEndian = 0, kBigEndian = 1 };

constexpr uint16_t kLevelLowest = 7360;
constexpr uint16_t kLevelHighest = 7364;

constexpr uint32_t kPacketSizeMin = 512;
constexpr uint32_t kPacketSizeMax = 65535;
constexpr uint32_t kPacketSizeDefault = 4096;
constexpr uint32_t kServerPacketSizeMaxDefault = 16384;

constexpr size_t kNonceSize = 32;
constexpr size_t kProofSize = 32;
constexpr size_t kSaltMin = 8;
constexpr size_t kSaltMax = 64;
constexpr uint32_t kIterationsMin = 1000;
constexpr uint32_t kIterationsMax = 10000000;

constexpr size_t kMaxColumns = 1024;
constexpr size_t kMaxLongValue = 64u << 20;
// A language text (and a prepared or cursor text) may be this long: a 32 MiB
// hexadecimal literal (a 16 MiB image) travels with room to spare. A server
// may set a lower maximum of its own.
constexpr size_t kMaxLanguageText = 64u << 20;
// What a request message may carry besides its text: the token fields and
// the parameters' formats and values other than long ones.
constexpr size_t kMaxRequestOverhead = 1u << 20;

// Cursor operations (CURSOR token) and CURSORINFO status bits.
enum CursorOperation : uint16_t {
    kCursorDeclare = 700,
    kCursorOpen = 701,
    kCursorFetch = 702,
    kCursorRows = 703,
    kCursorClose = 706,
    kCursorDealloc = 707,
};
enum CursorStatus : uint16_t { kCursorIsOpen = 0x0001, kCursorAtEnd = 0x0002 };
constexpr uint16_t kCursorCloseDealloc = 711;

// Dynamic-statement operations (DYNAMIC token).
enum DynamicOperation : uint16_t {
    kDynamicCursor = 700,
    kDynamicDealloc = 711,
    kDynamicPrepare = 717,
    kDynamicExecute = 718,
    kDynamicDescribeOutput = 721,
};

// Parameter status bits (PARAMFMT).
// LANGUAGE status: a PARAMFMT and PARAMS follow the token, bound in order
// to the text's @0001, @0002 ...
constexpr uint8_t kLanguageHasParams = 0x01;

constexpr uint32_t kParamInput = 0x0100;
constexpr uint32_t kParamOutput = 0x0400;

// The largest piece of a long value or bulk stream in one BULKDATA token.
constexpr size_t kBulkPieceMax = 32768;

// Server messages the server library raises itself.
constexpr int32_t kMsgLoginFailed = 4002;
constexpr int32_t kMsgPacketTooLarge = 4024;
constexpr int32_t kMsgUnsupportedRequest = 16301;
constexpr int32_t kMsgRequestTooLong = 16302;

} // namespace kesproto

#endif
