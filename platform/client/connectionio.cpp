// Reading a connection's replies: deadlines, failures that kill the
// connection, time-outs that interrupt the reply, and attention.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "platform/client/clientstate.h"
#include "platform/protocol/authentication.h"

using namespace kesproto;

namespace {

// A connection keeps a reply buffer this large between replies; one grown
// for a large value (megabytes) is given back once its reply is read.
constexpr size_t kKeptReplyBody = 1u << 20;

std::string osText(int number) {
    if (number == 0) return std::string();
    char buf[256];
    const char* s = strerror_r(number, buf, sizeof buf);
    return s ? std::string(s) : std::string();
}

void copyField(char* out, int32_t* outLength, size_t capacity, const std::string& s) {
    size_t n = s.size() < capacity - 1 ? s.size() : capacity - 1;
    std::memcpy(out, s.data(), n);
    out[n] = '\0';
    *outLength = int32_t(n);
}

} // namespace

SourceResult DeadlineSource::read(uint8_t* buffer, size_t capacity, size_t* got) {
    if (limited_) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline_ - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) return SourceResult::TimedOut;
        endpoint->setReadTimeout(int(left > 0x7fffffff ? 0x7fffffff : left));
    } else {
        endpoint->setReadTimeout(-1);
    }
    return endpoint->read(buffer, capacity, got);
}

void DeadlineSource::setDeadline(int seconds) {
    limited_ = seconds > 0;
    if (limited_) deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
}

ClientConnection::~ClientConnection() {
    closeTransport();
    if (!password.empty()) wipe(password.data(), password.size());
    if (debugFd >= 0) ::close(debugFd);
}

void ClientConnection::closeTransport() {
    std::lock_guard<std::mutex> guard(writeLock);
    replyAwaited = false;
    attentionSent = false;
    if (endpoint) endpoint->close();
    endpoint.reset();
    reader.reset();
    writer.reset();
    source.endpoint = nullptr;
}

void ClientConnection::debug(const std::string& line) {
    int fd = debugFd >= 0 ? debugFd : context->debugFd;
    if (fd < 0) return;
    std::string l = line + "\n";
    ssize_t ignored = ::write(fd, l.data(), l.size());
    (void)ignored;
}

void ClientConnection::post(int number, int severity, const std::string& text, int osNumber) {
    postAs(routine, number, severity, text, osNumber);
}

void ClientConnection::postAs(const std::string& routineName, int number, int severity,
                              const std::string& text, int osNumber) {
    ClientMessage m{};
    m.severity = severity;
    m.number = (severity << 8) | (number & 0xff);
    copyField(m.text, &m.textLength, sizeof m.text,
              (routineName.empty() ? std::string() : routineName + "(): ") + text);
    m.osNumber = osNumber;
    copyField(m.osText, &m.osTextLength, sizeof m.osText, osText(osNumber));
    debug("client message " + std::to_string(number) + " severity " + std::to_string(severity) +
          ": " + m.text);
    ClientMessageHandler h = clientHandler ? clientHandler : context->clientHandler;
    if (h) h(context, this, &m);
}

void ClientConnection::postServer(const MessageToken& t) {
    ServerMessage m{};
    m.number = t.number;
    m.state = t.state;
    m.severity = t.severity;
    copyField(m.text, &m.textLength, sizeof m.text, t.text);
    copyField(m.server, &m.serverLength, sizeof m.server, t.server);
    copyField(m.procedure, &m.procedureLength, sizeof m.procedure, t.procedure);
    m.line = t.line;
    debug("server message " + std::to_string(t.number) + " severity " +
          std::to_string(t.severity) + ": " + t.text);
    ServerMessageHandler h = serverHandler ? serverHandler : context->serverHandler;
    if (h) h(context, this, &m);
}

int ClientConnection::queryTimeout() const {
    int t = loggingIn ? context->loginTimeout : context->queryTimeout;
    return t > 0 ? t : 0;
}

void ClientConnection::die(int number, const std::string& text) {
    const int os = endpoint ? endpoint->lastError().osCode : 0;
    dead = true;
    replyOpen = false;
    if (active) active->phase = Phase::Ended;
    active = nullptr;
    if (streaming) {
        streaming->streaming = false;
        streaming = nullptr;
    }
    closeTransport();
    post(number, VC_SEV_CONNECTION_LOST, text, os);
}

bool ClientConnection::beginRead(int timeoutSeconds) {
    source.setDeadline(timeoutSeconds);
    if (!replyBegun) {
        uint8_t type = 0;
        ReadStatus s = reader->beginMessage(&type);
        if (s != ReadStatus::Ok) return onReadFailure(s);
        if (type == kPacketAttentionAck) return acknowledgementMet(true);
        if (type != kPacketReply) {
            die(6, "the server sent a packet of an unknown type.");
            return false;
        }
        replyBegun = true;
    }
    return true;
}

bool ClientConnection::need(size_t n) {
    if (reader->available() >= n) return true;
    ReadStatus s = reader->need(n);
    return s == ReadStatus::Ok || onReadFailure(s);
}

bool ClientConnection::more() {
    ReadStatus s = reader->more();
    if (s == ReadStatus::EndOfMessage) s = ReadStatus::Malformed;
    return s == ReadStatus::Ok || onReadFailure(s);
}

bool ClientConnection::onReadFailure(ReadStatus s) {
    switch (s) {
    case ReadStatus::Ok:
        return true;
    case ReadStatus::TimedOut:
        if (loggingIn) {
            // A login time-out is a time-out, not a lost connection.
            closeTransport();
            post(63, VC_SEV_RETRY, "the login timed out.");
            return false;
        }
        post(63, VC_SEV_RETRY, "the wait for the server's reply timed out.");
        if (dead) return false;
        if (!sendAttention()) return false;
        drainAttention();
        return false;
    case ReadStatus::Gone:
        die(4, "the server closed the connection.");
        return false;
    case ReadStatus::Error:
        die(4, "reading from the server failed.");
        return false;
    case ReadStatus::Attention:
        return acknowledgementMet(false);
    case ReadStatus::Malformed:
    case ReadStatus::TooLong:
    case ReadStatus::EndOfMessage:
        die(6, "the server sent a malformed reply.");
        return false;
    }
    return false;
}

// In band, where the server meets it in order after the request; then the
// urgent byte, which wakes a server that waits on its handle.
bool ClientConnection::writeAttention() {
    const uint8_t attention = kPacketAttention;
    return endpoint && endpoint->writeAll(&attention, 1) && endpoint->writeUrgent(kPacketUrgentHint);
}

bool ClientConnection::sendAttention() {
    bool written;
    {
        std::lock_guard<std::mutex> guard(writeLock);
        if (attentionSent) return true;
        // Set first: the acknowledgement may be read before this thread
        // runs again.
        attentionSent = true;
        written = writeAttention();
    }
    if (!written) {
        die(5, "writing to the server failed.");
        return false;
    }
    debug("attention");
    return true;
}

int32_t ClientConnection::cancelFromAnotherThread(int32_t kind) {
    static const std::string name = "ct_cancel";
    if (kind == VC_CANCEL_CURRENT) {
        postAs(name, 163, VC_SEV_USAGE,
               "another call on this connection is under way: from another thread, cancel with 6001 or 6002.");
        return VC_BUSY;
    }
    enum { Sent, AlreadySent, NoReplyAwaited, WriteFailed } outcome;
    {
        std::lock_guard<std::mutex> guard(writeLock);
        if (!replyAwaited || !endpoint) {
            outcome = NoReplyAwaited;
        } else if (attentionSent) {
            outcome = AlreadySent;
        } else {
            attentionSent = true;
            outcome = writeAttention() ? Sent : WriteFailed;
            // The connection is lost: the waiting call's read must fail too
            // rather than wait for an acknowledgement that cannot come.
            if (outcome == WriteFailed) endpoint->interrupt();
            else debug("attention from another thread");
        }
    }
    switch (outcome) {
    case Sent:
        return VC_SUCCEED;
    case AlreadySent:
        postAs(name, 112, VC_SEV_INFORM, "an attention is already under way.");
        return VC_SUCCEED;
    case NoReplyAwaited:
        postAs(name, 163, VC_SEV_USAGE,
               "another call on this connection is under way and is not waiting for the server.");
        return VC_BUSY;
    case WriteFailed:
        break;
    }
    postAs(name, 5, VC_SEV_CONNECTION_LOST, "writing to the server failed.");
    return VC_FAIL;
}

// Reads and drops the interrupted reply up to the acknowledgement.
bool ClientConnection::drainAttention() {
    if (!attentionSent) return true;
    // A fresh wait: the server needs a moment to stop, however long the
    // interrupted wait was.
    int t = context->queryTimeout > 0 ? context->queryTimeout : 0;
    source.setDeadline(t > 0 && t < 10 ? 10 : t);
    ReadStatus s = reader->skipToAttentionAck();
    if (s != ReadStatus::Ok) {
        die(s == ReadStatus::Malformed ? 6 : 4,
            s == ReadStatus::TimedOut ? "the server did not acknowledge the attention in time."
                                      : "the connection failed while cancelling.");
        return false;
    }
    reader->consume(reader->available());
    reader->trimBody(kKeptReplyBody);
    {
        std::lock_guard<std::mutex> guard(writeLock);
        attentionSent = false;
        replyAwaited = false;
    }
    replyOpen = false;
    replyBegun = false;
    if (active) active->phase = Phase::Ended;
    active = nullptr;
    return true;
}

// The acknowledgement came where the reply, or its next packet, was due:
// the attention (from another thread, or a handler) stopped the reply. The
// call under way fails with `interrupted` set, and answers cancelled.
bool ClientConnection::acknowledgementMet(bool headerRead) {
    if (!attentionSent) {
        die(6, "the server acknowledged an attention that was not sent.");
        return false;
    }
    if (headerRead) {
        ReadStatus s = reader->readWholeMessage();
        if (s != ReadStatus::Ok) return onReadFailure(s == ReadStatus::Attention ? ReadStatus::Malformed : s);
        // drainAttention finds the acknowledgement read: nothing is skipped.
        reader->consume(reader->available());
        std::lock_guard<std::mutex> guard(writeLock);
        attentionSent = false;
        replyAwaited = false;
    } else if (!drainAttention()) {
        return false;
    }
    replyOpen = false;
    replyBegun = false;
    if (active) active->phase = Phase::Ended;
    active = nullptr;
    interrupted = true;
    return false;
}

// The stream's complete packets may be out already: the rest is dropped, and
// the attention goes where the next packet's header would, so the server
// leaves the stream out and acknowledges.
bool ClientConnection::cancelStream(ClientCommand* cmd) {
    writer->discard();
    cmd->streaming = false;
    streaming = nullptr;
    debug("cancel a stream after " + std::to_string(cmd->streamed) + " bytes");
    {
        std::lock_guard<std::mutex> guard(writeLock);
        replyAwaited = true; // the acknowledgement
    }
    return sendAttention() && drainAttention();
}

bool ClientConnection::endReply() {
    if (!reader->messageDone()) {
        // The last DONE must be the last token of the reply's last packet.
        ReadStatus s = reader->more();
        if (s != ReadStatus::EndOfMessage || !reader->messageDone()) {
            die(6, "the server sent bytes after the end of its reply.");
            return false;
        }
    }
    bool lateAttention;
    {
        std::lock_guard<std::mutex> guard(writeLock);
        replyAwaited = false;
        lateAttention = attentionSent;
    }
    replyOpen = false;
    replyBegun = false;
    active = nullptr;
    reader->trimBody(kKeptReplyBody);
    // An attention sent as the reply ended: its acknowledgement comes next
    // and is read now, so that the next reply starts clean.
    if (lateAttention) return drainAttention();
    return true;
}
