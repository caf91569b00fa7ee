// Packets over a byte stream (docs/protocol.md section 3). The writer cuts a
// message into packets of the agreed size and hands the transport large
// chunks; the reader takes large chunks from the transport, strips packet
// headers and keeps the message body contiguous for the token decoders.
// Neither allocates once its buffers have grown to their working size.
#ifndef KES_PLATFORM_PROTOCOL_PACKETIO_H
#define KES_PLATFORM_PROTOCOL_PACKETIO_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/protocol/bytes.h"
#include "platform/protocol/wireformat.h"

namespace kesproto {

class PacketSink {
public:
    virtual ~PacketSink() = default;
    // Writes every byte or answers false.
    virtual bool writeAll(const uint8_t* data, size_t size) = 0;
};

class PacketWriter : public ByteOutput {
public:
    explicit PacketWriter(PacketSink* sink, size_t packetSize = kPacketSizeDefault,
                          size_t chunkSize = 65536);

    void setPacketSize(size_t packetSize);
    size_t packetSize() const { return packetSize_; }

    void begin(uint8_t type);
    void put(const void* data, size_t size) override;
    // Room for n bytes inside the current packet, to be filled in place by
    // the caller; null when they do not fit (then put() them instead).
    uint8_t* reserve(size_t n) {
        if (failed_ || packetStart_ + packetSize_ - pos_ < n) return nullptr;
        uint8_t* at = buf_.data() + pos_;
        pos_ += n;
        return at;
    }
    // Ends the message: marks its last packet and writes everything out.
    bool end();
    // Writes out what the message holds so far (the open packet ends as a
    // packet of its own, not the last); for the next eagerBytes bytes, and
    // for eagerMilliseconds however many bytes that is, every packet then
    // goes out as soon as it is full instead of once a chunk is.
    bool flushNow(size_t eagerBytes = 0, int eagerMilliseconds = 0);
    // Drops what is buffered and not yet written (after an attention).
    void discard();
    bool failed() const { return failed_; }
    void clearFailure() { failed_ = false; }
    bool inMessage() const { return inMessage_; }

private:
    void closePacket(bool last);
    void openPacket();
    bool flush();

    PacketSink* sink_;
    size_t packetSize_;
    size_t chunkSize_;
    std::vector<uint8_t> buf_;
    size_t packetStart_ = 0;
    size_t pos_ = 0;
    uint8_t type_ = 0;
    bool inMessage_ = false;
    bool failed_ = false;
    size_t eager_ = 0; // bytes still to go out packet by packet
    bool eagerTimed_ = false;
    std::chrono::steady_clock::time_point eagerUntil_;
    bool eager();
};

// What the transport gave: bytes in band, the urgent (attention) byte, or
// nothing because the wait ended, the peer left or an error happened.
enum class SourceResult { Data, Urgent, TimedOut, Gone, Error };

class PacketSource {
public:
    virtual ~PacketSource() = default;
    // Reads up to capacity bytes into buffer; *got is set for Data.
    virtual SourceResult read(uint8_t* buffer, size_t capacity, size_t* got) = 0;
};

// Attention: on the server, the client's attention byte; on the client, an
// acknowledgement packet where the reply's next packet was due. TooLong: the
// message grew past the reader's maximum body; skipMessage() drops the rest.
enum class ReadStatus { Ok, EndOfMessage, Attention, TimedOut, Gone, Error, Malformed, TooLong };

class MessageReader {
public:
    // acceptAttention: the server side, where an attention byte may start a
    // packet. maxBody bounds how much of one message is held at once.
    MessageReader(PacketSource* source, bool acceptAttention, size_t maxBody);

    void setPacketSize(size_t packetSize) { packetSize_ = packetSize; }
    // A login is held to a few kilobytes before the peer is known; the
    // requests after it to the server's maximum.
    void setMaxBody(size_t maxBody) { maxBody_ = maxBody; }

    // Reads up to the first packet of the next message and gives its type.
    ReadStatus beginMessage(uint8_t* type);
    // Makes at least n body bytes of the current message contiguous at data().
    ReadStatus need(size_t n);
    // Pulls whatever the transport has next into the body (at least a byte).
    ReadStatus more();
    // Reads the rest of the message into the body; TooLong when it does not
    // fit the maximum body.
    ReadStatus readWholeMessage();
    // Drops the body and the message's packets still to come, so that the
    // next message can be read (after TooLong). Attention when the peer gave
    // the message up midway (server side).
    ReadStatus skipMessage();
    // The body buffer's size, for checks that a large message's memory is
    // given back.
    size_t bodyCapacity() const { return bodySize_; }

    const uint8_t* data() const { return body_.get() + bodyStart_; }
    size_t available() const { return bodyEnd_ - bodyStart_; }
    void consume(size_t n) { bodyStart_ += n; }
    // True when the message's last packet has been read and its body used up.
    bool messageDone() const { return lastSeen_ && packetLeft_ == 0 && available() == 0; }
    bool lastPacketSeen() const { return lastSeen_ && packetLeft_ == 0; }
    uint8_t messageType() const { return type_; }

    // Discards body and packets up to and including the next attention
    // acknowledgement packet; its DONE is left in the body.
    ReadStatus skipToAttentionAck();
    // Server side, between requests or while replying: takes one read from
    // the transport when nothing is buffered (call it only when input is
    // waiting) and notes an attention byte that starts the next packet.
    // Urgent bytes are dropped; other bytes stay buffered.
    ReadStatus pollAttention();
    // True once an attention byte arrived (server side); cleared by the caller.
    bool attentionSeen() const { return attention_; }
    void clearAttention() { attention_ = false; }
    // Between messages: gives back a body buffer that one large message
    // grew beyond keep bytes, so a session or connection does not hold on
    // to it.
    void trimBody(size_t keep);
    // Whether transport bytes past the current message are already buffered.
    bool hasBufferedInput() const { return rawEnd_ > rawStart_; }

private:
    ReadStatus dropPacketRest();
    ReadStatus fillRaw(size_t atLeast);
    ReadStatus nextPacketHeader(bool sameMessage);
    ReadStatus movePayload();
    void compactBody(size_t need);

    PacketSource* source_;
    bool acceptAttention_;
    size_t maxBody_;
    size_t packetSize_ = kPacketSizeMax;
    std::vector<uint8_t> raw_;
    size_t rawStart_ = 0, rawEnd_ = 0;
    // Not value-initialised: a body grown for a message of megabytes takes
    // memory only for the bytes that arrive.
    std::unique_ptr<uint8_t[]> body_;
    size_t bodySize_ = 0;
    size_t bodyStart_ = 0, bodyEnd_ = 0;
    size_t packetLeft_ = 0; // payload bytes of the current packet not yet moved
    uint8_t type_ = 0;
    uint8_t packetType_ = 0;
    bool lastSeen_ = true;
    bool attention_ = false;
};

} // namespace kesproto

#endif
