// One client session on its own thread: the login exchange, then requests
// until the client leaves; attention at any point of a reply.
#include <openssl/hmac.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "platform/protocol/authentication.h"
#include "platform/protocol/values.h"
#include "platform/server/serverstate.h"

using namespace kesproto;

namespace {

constexpr size_t kMaxLoginBody = 4096;
// A session keeps a request buffer this large between requests; a larger
// one (a batch of megabytes) is given back once its request is answered.
constexpr size_t kKeptRequestBody = 1u << 20;

// The client's address as a log shows it: "host:port" for TCP ("[host]:port"
// for IPv6), "pipe" for a local pipe.
std::string peerAddress(int fd) {
    sockaddr_storage a{};
    socklen_t n = sizeof a;
    if (fd < 0 || getpeername(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) return "unknown";
    char host[INET6_ADDRSTRLEN] = {};
    if (a.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
        inet_ntop(AF_INET, &v4->sin_addr, host, sizeof host);
        return std::string(host) + ":" + std::to_string(ntohs(v4->sin_port));
    }
    if (a.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
        inet_ntop(AF_INET6, &v6->sin6_addr, host, sizeof host);
        return "[" + std::string(host) + "]:" + std::to_string(ntohs(v6->sin6_port));
    }
    if (a.ss_family == AF_UNIX) return "pipe";
    return "unknown";
}

} // namespace

ServerEventHandler handlerOf(ServerInstance* s, int event) {
    std::lock_guard<std::mutex> guard(s->lock);
    return s->handlers[event];
}

ServerThread::ServerThread(ServerInstance* s) : server(s) {}

ServerThread::~ServerThread() { magic = 0; }

// The writer's sink: before each chunk goes out, look for an attention, so
// that a long reply stops soon after the client asks.
bool ServerThread::writeAll(const uint8_t* data, size_t size) {
    if (failed) return false;
    if (replyOpen && !attention && noticeAttention(0)) return false;
    if (!endpoint->writeAll(data, size)) {
        failed = true;
        return false;
    }
    return true;
}

bool ServerThread::noticeAttention(int milliseconds) {
    if (attention) return true;
    if (failed) return false;
    if (reader->hasBufferedInput()) {
        ReadStatus s = reader->pollAttention(); // reads nothing: bytes are buffered
        if (s == ReadStatus::Attention || reader->attentionSeen()) {
            reader->clearAttention();
            attention = true;
            return true;
        }
        if (reader->hasBufferedInput()) {
            // A request sent ahead: an attention can only come behind it.
            // Wait the time asked for all the same, without spinning.
            if (milliseconds > 0) endpoint->waitReadable(milliseconds);
            return false;
        }
    }
    if (!endpoint->waitReadable(milliseconds)) return false;
    ReadStatus s = reader->pollAttention();
    if (s == ReadStatus::Attention || reader->attentionSeen()) {
        reader->clearAttention();
        attention = true;
    } else if (s == ReadStatus::Gone || s == ReadStatus::Error) {
        failed = true;
    }
    return attention;
}

void ServerThread::run() {
    // A request's body is held whole while it runs: at most the largest text
    // and the parameters that travel with it.
    {
        std::lock_guard<std::mutex> guard(server->lock);
        maxText = server->maxText;
    }
    // Until the login is done, a message of a few kilobytes at most.
    reader = std::make_unique<MessageReader>(endpoint.get(), true, kMaxLoginBody);
    writer = std::make_unique<PacketWriter>(this, kPacketSizeDefault);
    int32_t loginTimeout;
    {
        std::lock_guard<std::mutex> guard(server->lock);
        loginTimeout = server->loginTimeout;
    }
    // A client that connects and never finishes its login must not hold
    // a thread for ever: the whole login, however its bytes trickle in,
    // within the time-out.
    endpoint->setReadDeadline(loginTimeout * 1000);
    bool loggedIn = login();
    --server->pending;
    endpoint->setReadDeadline(-1);
    reader->setMaxBody(size_t(maxText) + kMaxRequestOverhead);
    if (loggedIn) serve();
    if (ServerEventHandler h = handlerOf(server, SRV_EV_DISCONNECT)) h(this);
    {
        // Closed under the server's lock, so that srv_stop never interrupts
        // a descriptor that has been closed and reused.
        std::lock_guard<std::mutex> guard(server->lock);
        endpoint->close();
    }
    --server->running;
    finished = true;
}

void ServerThread::refuseBeforeLogin(const char* reason) {
    peer = peerAddress(endpoint->handle());
    refusal = reason;
    if (ServerEventHandler h = handlerOf(server, SRV_EV_LOGIN_REFUSED)) h(this);
    endpoint->close();
}

void ServerThread::sendMessage(int32_t number, int32_t severity, const std::string& text) {
    MessageToken m;
    m.number = number;
    m.severity = uint8_t(severity);
    m.state = 1;
    {
        std::lock_guard<std::mutex> guard(server->lock);
        m.server = server->name;
    }
    m.text = text;
    encode(*writer, m);
}

bool ServerThread::login() {
    uint8_t type = 0;
    if (reader->beginMessage(&type) != ReadStatus::Ok || type != kPacketLogin) return false;
    reader->setPacketSize(kPacketSizeMax);
    if (reader->readWholeMessage() != ReadStatus::Ok || reader->available() > kMaxLoginBody)
        return false;
    ByteCursor in(reader->data(), reader->available());
    if (in.u8() != kTokenLogin || decode(in, login_) != Decode::Ok || in.remaining() != 0)
        return false;
    reader->consume(reader->available());
    peer = peerAddress(endpoint->handle());

    int32_t maxPacket, maxLevel;
    {
        std::lock_guard<std::mutex> guard(server->lock);
        maxPacket = server->maxPacket;
        maxLevel = server->maxLevel;
    }
    // Tells the client, then the program (for its log) why: the client
    // hears no more than the message.
    auto refuse = [this](int32_t number, int32_t severity, const std::string& text,
                         const char* reason) {
        writer->begin(kPacketReply);
        sendMessage(number, severity, text);
        encode(*writer, LoginAckToken{1, 0, 0, "", "", ""});
        encode(*writer, DoneToken{kDoneError, 0, -1});
        writer->end();
        refusal = reason;
        if (ServerEventHandler h = handlerOf(server, SRV_EV_LOGIN_REFUSED)) h(this);
        return false;
    };
    if (login_.packetSize > uint32_t(maxPacket))
        return refuse(kMsgPacketTooLarge, 16,
                      "The packet size requested (" + std::to_string(login_.packetSize) +
                          ") is larger than the server allows (" + std::to_string(maxPacket) +
                          ").",
                      "packet size too large");
    if (login_.packetSize < kPacketSizeMin || login_.level < kLevelLowest)
        return refuse(kMsgLoginFailed, 14, "Login failed.", "unsupported packet size or level");
    level = uint16_t(login_.level > maxLevel ? maxLevel : login_.level);
    swapValues = (login_.byteOrder == kBigEndian) != hostIsBigEndian();

    // The verifier, or a decoy for an unknown user that behaves the same.
    LoginVerifier verifier;
    bool known = false;
    ServerLoginLookup lookup;
    void* lookupData;
    {
        std::lock_guard<std::mutex> guard(server->lock);
        lookup = server->lookup;
        lookupData = server->lookupData;
    }
    ServerLoginVerifier found{};
    if (lookup && lookup(lookupData, login_.user.c_str(), &found) == SRV_SUCCEED &&
        found.saltLength >= int32_t(kSaltMin) && found.saltLength <= int32_t(kSaltMax) &&
        found.iterations >= kIterationsMin && found.iterations <= kIterationsMax) {
        known = true;
        verifier.salt.assign(reinterpret_cast<char*>(found.salt), size_t(found.saltLength));
        verifier.iterations = found.iterations;
        std::memcpy(verifier.storedKey, found.storedKey, kKeySize);
        std::memcpy(verifier.serverKey, found.serverKey, kKeySize);
    } else {
        uint8_t decoy[32];
        unsigned int n = 0;
        HMAC(EVP_sha256(), server->decoyKey, sizeof server->decoyKey,
             reinterpret_cast<const unsigned char*>(login_.user.data()), login_.user.size(), decoy,
             &n);
        verifier.salt.assign(reinterpret_cast<char*>(decoy), 16);
        verifier.iterations = 4096;
        randomBytes(verifier.storedKey, kKeySize);
    }
    wipe(&found, sizeof found);

    ChallengeToken challenge;
    challenge.salt = verifier.salt;
    challenge.iterations = verifier.iterations;
    challenge.nonce.resize(kNonceSize);
    randomBytes(reinterpret_cast<uint8_t*>(challenge.nonce.data()), kNonceSize);
    writer->begin(kPacketReply);
    encode(*writer, challenge);
    if (!writer->end()) return false;

    if (reader->beginMessage(&type) != ReadStatus::Ok || type != kPacketAuth ||
        reader->readWholeMessage() != ReadStatus::Ok || reader->available() > kMaxLoginBody)
        return false;
    ByteCursor proofIn(reader->data(), reader->available());
    ProofToken proof;
    if (proofIn.u8() != kTokenProof || decode(proofIn, proof) != Decode::Ok ||
        proofIn.remaining() != 0)
        return false;
    reader->consume(reader->available());

    const std::string message =
        authMessage(login_.user, login_.nonce, challenge.nonce, challenge.salt);
    uint8_t serverProof[kKeySize];
    bool accepted = known && checkProof(verifier, message, proof.proof, serverProof);
    wipe(verifier.serverKey, kKeySize);
    if (!accepted)
        return refuse(kMsgLoginFailed, 14, "Login failed.",
                      known ? "wrong password" : "unknown login");

    writer->setPacketSize(login_.packetSize);
    reader->setPacketSize(login_.packetSize);
    beginReply();
    {
        std::lock_guard<std::mutex> guard(server->lock);
        encode(*writer, LoginAckToken{0, level, login_.packetSize, server->name, server->version,
                                      std::string(reinterpret_cast<char*>(serverProof), kKeySize)});
    }
    if (ServerEventHandler h = handlerOf(server, SRV_EV_CONNECT)) {
        if (h(this) != SRV_SUCCEED) {
            writer->discard();
            replyOpen = false;
            writer->setPacketSize(kPacketSizeDefault);
            return refuse(kMsgLoginFailed, 14, "Login failed.", "refused by the server program");
        }
    }
    finishReply();
    return !failed;
}

void ServerThread::beginReply() {
    writer->clearFailure();
    writer->begin(kPacketReply);
    replyOpen = true;
    replyEnded = false;
    attention = false;
    columns.clear();
    formatSent = false;
    if (databaseChanged) {
        databaseChanged = false;
        encode(*writer, EnvChangeToken{kEnvDatabase, "", database});
    }
}

// Ends the reply the program left open: with a final DONE when it did not
// send one, or, after an attention, with the acknowledgement alone.
void ServerThread::finishReply() {
    if (!replyOpen) return;
    if (!attention && !failed && !replyEnded) {
        encode(*writer, DoneToken{0, 0, -1});
        writer->end();
        replyEnded = true;
    }
    if (!attention && !failed) noticeAttention(0);
    replyOpen = false;
    if (attention) {
        writer->discard();
        if (ServerEventHandler h = handlerOf(server, SRV_EV_ATTENTION)) h(this);
        writer->clearFailure();
        writer->begin(kPacketAttentionAck);
        encode(*writer, DoneToken{kDoneAttention, 0, -1});
        if (!writer->end()) failed = true;
        attention = false;
    }
    columns.clear();
}

// Within a reply: why the request (or one operation) is refused.
void ServerThread::sendTooLong() {
    sendMessage(kMsgRequestTooLong, 16,
                "The request is longer than this server accepts (texts of at most " +
                    std::to_string(maxText) + " bytes).");
}

// A request longer than a session holds: the rest of it is read and
// dropped, and the client hears why; the session goes on. False when the
// session must end (the client left or broke the stream).
bool ServerThread::refuseOverlong() {
    ReadStatus s = reader->skipMessage();
    reader->trimBody(kKeptRequestBody);
    if (s == ReadStatus::Attention) {
        // The client gave the request up itself: only the acknowledgement.
        reader->clearAttention();
        replyOpen = true;
        attention = true;
        finishReply();
        return !failed;
    }
    if (s != ReadStatus::Ok) return false;
    beginReply();
    sendTooLong();
    srv_senddone(this, SRV_DONE_ERROR, SRV_TRAN_NONE, 0);
    finishReply();
    return !failed;
}

void ServerThread::serve() {
    for (;;) {
        uint8_t type = 0;
        ReadStatus s = reader->beginMessage(&type);
        if (s == ReadStatus::Attention) {
            // An attention that came after the reply was complete: it is
            // acknowledged all the same, as the client waits for it.
            reader->clearAttention();
            replyOpen = true;
            attention = true;
            finishReply();
            if (failed) return;
            continue;
        }
        if (s != ReadStatus::Ok) return;
        if (type == kPacketLogout) return;
        if (type == kPacketBulk) {
            serveStream();
            if (failed) return;
            continue;
        }
        s = reader->readWholeMessage();
        if (s == ReadStatus::TooLong) {
            if (!refuseOverlong()) return;
            continue;
        }
        if (s != ReadStatus::Ok) return;
        if (type == kPacketLanguage) {
            ByteCursor in(reader->data(), reader->available());
            LanguageToken t;
            if (in.u8() != kTokenLanguage || decode(in, t) != Decode::Ok) return;
            if (t.text.size() > size_t(maxText)) {
                if (!refuseOverlong()) return;
                continue;
            }
            // Positional parameters travel after the text when its status
            // says so; the program reads them with srv_numparams/srv_param.
            if ((t.status & kLanguageHasParams) && (in.remaining() == 0 || !readParams(in)))
                return;
            if (in.remaining() != 0) return;
            batch = t.text;
            noteBulkRequest();
            beginReply();
            if (ServerEventHandler h = handlerOf(server, SRV_EV_LANGUAGE)) h(this);
            finishReply();
            batch = std::string_view();
            params.clear();
            paramValues.clear();
            paramNull.clear();
            reader->consume(reader->available());
        } else if (type == kPacketRpc || type == kPacketDynamic || type == kPacketCursor ||
                   type == kPacketOptions) {
            serveRequests(type);
        } else {
            return; // a request type no client sends: the session ends
        }
        if (failed) return;
        reader->trimBody(kKeptRequestBody);
    }
}
