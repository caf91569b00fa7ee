// The client's side of the login exchange.
#include <cstring>

#include "platform/client/clientstate.h"
#include "platform/protocol/authentication.h"
#include "platform/protocol/values.h"

using namespace kesproto;

namespace {

// Reads the tokens of one login reply, handing messages and changes on.
struct LoginReply {
    // loginExchange uses a fresh LoginReply for each of the two replies, so a token from the first
    // cannot pass for one from the second.
    bool haveChallenge = false;
    ChallengeToken challenge;
    bool haveAck = false;
    LoginAckToken ack;
};

// True means only that the reply was well formed, not that the login was accepted; the caller must
// look at the have flags.
bool readLoginReply(ClientConnection* c, LoginReply& r) {
    uint8_t type = 0;
    ReadStatus s = c->reader->beginMessage(&type);
    if (s != ReadStatus::Ok) return c->onReadFailure(s);
    if (type != kPacketReply) {
        c->die(6, "the server sent a packet of an unknown type.");
        return false;
    }
    // The whole message is buffered first, so the cursor below can run to its end without further
    // reads.
    s = c->reader->readWholeMessage();
    if (s != ReadStatus::Ok) return c->onReadFailure(s);
    ByteCursor in(c->reader->data(), c->reader->available());
    while (in.remaining() > 0) {
        uint8_t code = in.u8();
        // Starts as Bad so that an unknown token code, which falls to the default case, ends the
        // login as malformed.
        Decode d = Decode::Bad;
        switch (code) {
        case kTokenChallenge:
            d = decode(in, r.challenge);
            r.haveChallenge = d == Decode::Ok;
            break;
        case kTokenLoginAck:
            d = decode(in, r.ack);
            r.haveAck = d == Decode::Ok;
            break;
        case kTokenMessage: {
            MessageToken m;
            d = decode(in, m);
            // Server messages are posted while reading, so the server's own reason arrives before
            // the general refusal from loginExchange.
            if (d == Decode::Ok) c->postServer(m);
            break;
        }
        case kTokenEnvChange: {
            EnvChangeToken e;
            d = decode(in, e);
            if (d == Decode::Ok && e.kind == kEnvDatabase) c->database = e.newValue;
            break;
        }
        case kTokenDone: {
            DoneToken t;
            d = decode(in, t);
            break;
        }
        default:
            break;
        }
        if (d != Decode::Ok) {
            c->die(6, "the server sent a malformed login reply.");
            return false;
        }
    }
    c->reader->consume(c->reader->available());
    return true;
}

} // namespace

// Sends the login with a fresh nonce, reads the challenge, sends a proof computed from the
// password, and checks the server's proof in return. The password itself is not put into a token.
// The connection takes over the agreed settings only after all checks have passed.
bool loginExchange(ClientConnection* c) {
    LoginToken t;
    t.level = uint16_t(c->level);
    t.byteOrder = uint8_t(c->byteOrder);
    t.flags = uint8_t((c->bulkLogin ? kLoginBulkCopy : 0) |
                      (c->passwordEncryption ? kLoginPasswordEncryption : 0));
    t.packetSize = uint32_t(c->packetSize);
    t.user = c->user;
    t.application = c->application;
    t.host = c->host;
    // The connection's own locale goes before the context's; with neither, the language is
    // us_english and the charset comes from the environment.
    const ClientLocale* locale = c->locale ? c->locale : c->context->locale;
    t.language = locale ? locale->language : "us_english";
    t.charset = locale ? locale->charset : defaultClientCharset();
    t.clientVersion = clientVersionText();
    t.nonce.resize(kNonceSize);
    if (!randomBytes(reinterpret_cast<uint8_t*>(t.nonce.data()), kNonceSize)) {
        c->post(50, VC_SEV_RESOURCE, "no random bytes for the login.");
        return false;
    }
    c->writer->begin(kPacketLogin);
    encode(*c->writer, t);
    if (!c->writer->end()) {
        c->die(5, "writing to the server failed.");
        return false;
    }
    LoginReply first;
    if (!readLoginReply(c, first)) return false;
    if (!first.haveChallenge) {
        c->post(7, VC_SEV_COMMUNICATION, "the server refused the login.");
        return false;
    }
    const ChallengeToken& ch = first.challenge;
    // The count comes from the server, so it is checked before clientProof uses it for the hash.
    if (ch.iterations < kIterationsMin || ch.iterations > kIterationsMax) {
        c->post(7, VC_SEV_COMMUNICATION, "the server asked for an unusable password hash.");
        return false;
    }
    // Binds both nonces, the user and the salt into the proof; t.nonce must therefore still be the
    // one sent in the login token.
    const std::string message = authMessage(t.user, t.nonce, ch.nonce, ch.salt);
    uint8_t proof[kKeySize], expected[kKeySize];
    // Also yields the proof expected from the server, which is kept until the second reply has
    // arrived.
    if (!clientProof(c->password, ch.salt, ch.iterations, message, proof, expected)) {
        c->post(7, VC_SEV_COMMUNICATION, "the login proof could not be computed.");
        return false;
    }
    c->writer->begin(kPacketAuth);
    encode(*c->writer, ProofToken{std::string(reinterpret_cast<char*>(proof), kKeySize)});
    wipe(proof, sizeof proof);
    if (!c->writer->end()) {
        c->die(5, "writing to the server failed.");
        return false;
    }
    LoginReply second;
    if (!readLoginReply(c, second)) return false;
    if (!second.haveAck || second.ack.status != 0) {
        c->post(7, VC_SEV_COMMUNICATION, "the server refused the login.");
        return false;
    }
    const LoginAckToken& ack = second.ack;
    // The size is tested first, as the comparison reads kKeySize bytes from the token.
    if (ack.proof.size() != kKeySize ||
        !sameBytes(reinterpret_cast<const uint8_t*>(ack.proof.data()), expected, kKeySize)) {
        c->post(7, VC_SEV_COMMUNICATION, "the server could not prove that it knows the login.");
        return false;
    }
    // The server may lower what was asked for but not raise it: after a request for 4096 bytes,
    // 8192 is refused, while 2048 passes if it is not below kPacketSizeMin.
    if (ack.level < kLevelLowest || ack.level > t.level || ack.packetSize < kPacketSizeMin ||
        ack.packetSize > t.packetSize) {
        c->die(6, "the server agreed a protocol level or packet size that was not asked for.");
        return false;
    }
    if (ack.packetSize < t.packetSize)
        c->post(78, VC_SEV_INFORM,
                "the server lowered the packet size to " + std::to_string(ack.packetSize) + ".");
    c->level = ack.level;
    c->packetSize = int32_t(ack.packetSize);
    c->serverName = ack.serverName;
    c->serverVersion = ack.versionText;
    // Writer and reader change size together, and only now that both replies are read, so the
    // whole login runs at the former size.
    c->writer->setPacketSize(ack.packetSize);
    c->reader->setPacketSize(ack.packetSize);
    return true;
}
