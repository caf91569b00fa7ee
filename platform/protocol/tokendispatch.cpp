/*
 * Reads one token code from the cursor and hands the rest of the token to the matching decoder.
 * Format tokens leave their columns in the caller's state, and later row, parameter and compute
 * rows are read against them, so one state must follow a stream from its start and tokens must be
 * decoded in order. Other tokens are decoded into locals and dropped, leaving only the result and
 * the cursor's new position. The cursor isn't rewound on Short, so a caller that wants to retry
 * must keep its own starting position.
 */
#include "platform/protocol/tokendispatch.h"

namespace kesproto {

Decode decodeAnyToken(ByteCursor& in, DecodeState& state, uint8_t* code) {
    *code = in.u8();
    // Tested before the switch, so that whatever an empty cursor returned isn't taken for a token
    // code.
    if (in.isShort()) return Decode::Short;
    switch (*code) {
    case kTokenLogin: {
        LoginToken t;
        return decode(in, t);
    }
    case kTokenProof: {
        ProofToken t;
        return decode(in, t);
    }
    case kTokenLanguage: {
        LanguageToken t;
        return decode(in, t);
    }
    case kTokenRpc: {
        RpcToken t;
        return decode(in, t);
    }
    case kTokenDynamic: {
        DynamicToken t;
        return decode(in, t);
    }
    case kTokenCursor: {
        CursorToken t;
        return decode(in, t);
    }
    case kTokenOption: {
        OptionToken t;
        return decode(in, t);
    }
    case kTokenBulkData: {
        BulkDataToken t;
        return decode(in, t);
    }
    case kTokenSendData: {
        SendDataToken t;
        return decode(in, t);
    }
    // The code byte is the whole token.
    case kTokenLogout:
        return Decode::Ok;
    case kTokenChallenge: {
        ChallengeToken t;
        return decode(in, t);
    }
    case kTokenLoginAck: {
        LoginAckToken t;
        return decode(in, t);
    }
    case kTokenEnvChange: {
        EnvChangeToken t;
        return decode(in, t);
    }
    case kTokenRowFormat:
    case kTokenParamFormat:
    case kTokenOutParamFormat:
    case kTokenDescribe: {
        RowFormatToken t;
        Decode d = decode(in, t);
        // Stored formats are replaced only after a complete, valid decode. A describe token has
        // the same layout but changes no state.
        if (d != Decode::Ok) return d;
        if (*code == kTokenRowFormat) state.rowFormat = std::move(t.columns);
        else if (*code == kTokenParamFormat) state.paramFormat = std::move(t.columns);
        else if (*code == kTokenOutParamFormat) state.outParamFormat = std::move(t.columns);
        return Decode::Ok;
    }
    case kTokenRow: {
        RowValues row;
        return decodeRow(in, state.rowFormat, row);
    }
    case kTokenParams: {
        RowValues row;
        return decodeRow(in, state.paramFormat, row);
    }
    case kTokenOutParams: {
        RowValues row;
        return decodeRow(in, state.outParamFormat, row);
    }
    case kTokenDone: {
        DoneToken t;
        return decode(in, t);
    }
    case kTokenMessage: {
        MessageToken t;
        return decode(in, t);
    }
    case kTokenReturnStatus: {
        ReturnStatusToken t;
        // The four bytes are read in the order held in state, which a login token decoded here
        // doesn't update.
        return decode(in, t, state.byteOrder);
    }
    case kTokenCursorInfo: {
        CursorInfoToken t;
        return decode(in, t);
    }
    case kTokenDynamicInfo: {
        DynamicInfoToken t;
        return decode(in, t);
    }
    case kTokenComputeFormat: {
        uint16_t id;
        RowFormatToken t;
        Decode d = decodeComputeFormat(in, id, t);
        if (d == Decode::Ok) state.computeFormat = std::move(t.columns);
        return d;
    }
    case kTokenComputeRow: {
        uint16_t id;
        RowValues row;
        return decodeComputeRow(in, state.computeFormat, id, row);
    }
    // An unknown code gives no length to skip by, so decoding can't go on past it.
    default:
        return Decode::Bad;
    }
}

} // namespace kesproto
