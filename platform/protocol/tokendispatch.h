// Decodes any token by its code, keeping the formats that later ROW, PARAMS
// and COMPUTEROW tokens are read against. Used where a whole stream of
// mixed tokens must be checked (the fuzz target, tests, diagnostics).
#ifndef KES_PLATFORM_PROTOCOL_TOKENDISPATCH_H
#define KES_PLATFORM_PROTOCOL_TOKENDISPATCH_H

#include "platform/protocol/tokens.h"

namespace kesproto {

struct DecodeState {
    uint8_t byteOrder = kLittleEndian;
    std::vector<ColumnFormat> rowFormat, paramFormat, outParamFormat, computeFormat;
};

// Reads the code byte and the token; *code gets the code read.
Decode decodeAnyToken(ByteCursor& in, DecodeState& state, uint8_t* code);

} // namespace kesproto

#endif
