/*
 * Cuts outgoing messages into packets and joins incoming packets into message bodies. The writer
 * collects packets between begin and end, and sends them when a chunk is full, when eager sending
 * is on, or when asked. The reader takes bytes from its source into a raw buffer, strips the
 * headers there and moves the payload to a body buffer. Each message must be read or skipped up to
 * its last packet before the next one begins. Attention bytes are recognised only where a header
 * could start, since payload may hold the same values.
 */
#include "platform/protocol/packetio.h"

#include <algorithm>
#include <cstring>

namespace kesproto {

PacketWriter::PacketWriter(PacketSink* sink, size_t packetSize, size_t chunkSize)
    : sink_(sink), packetSize_(packetSize), chunkSize_(chunkSize) {}

// put works out its room from packetSize_, so a new size also applies to a packet already open;
// change it between messages, not within one.
void PacketWriter::setPacketSize(size_t packetSize) {
    if (packetSize < kPacketSizeMin) packetSize = kPacketSizeMin;
    if (packetSize > kPacketSizeMax) packetSize = kPacketSizeMax;
    packetSize_ = packetSize;
}

// Only reserves the header: the length and the last mark are not known until closePacket fills
// them in.
void PacketWriter::openPacket() {
    packetStart_ = pos_;
    pos_ += kPacketHeaderSize;
    // The buffer grows as replies need it (at most a chunk and a packet), so
    // that an idle connection holds next to nothing.
    size_t need = packetStart_ + packetSize_;
    // With an empty buffer and 4096-byte packets, three packets in a row need 4096, 8192 and 12288
    // bytes, and the buffer becomes 4096, 8192 and 16384, unless the cap on doubling is lower.
    if (buf_.size() < need) buf_.resize(std::max(need, std::min(buf_.size() * 2, chunkSize_ + kPacketSizeMax)));
}

void PacketWriter::closePacket(bool last) {
    // The length includes the header and goes out low byte first: 300 is sent as 0x2c, 0x01.
    size_t length = pos_ - packetStart_;
    uint8_t* h = buf_.data() + packetStart_;
    h[0] = type_;
    h[1] = last ? kPacketLast : 0;
    h[2] = uint8_t(length);
    h[3] = uint8_t(length >> 8);
}

// Sends everything up to pos_, so the open packet must be closed or taken back first. A failure is
// remembered and the buffered bytes are dropped; a caller that goes on writing has to open a new
// packet.
bool PacketWriter::flush() {
    if (pos_ > 0 && !failed_) {
        if (!sink_->writeAll(buf_.data(), pos_)) failed_ = true;
    }
    pos_ = 0;
    packetStart_ = 0;
    return !failed_;
}

void PacketWriter::begin(uint8_t type) {
    type_ = type;
    eager_ = 0;
    eagerTimed_ = false;
    inMessage_ = true;
    pos_ = 0;
    openPacket();
}

void PacketWriter::put(const void* data, size_t size) {
    if (failed_) return;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        size_t room = packetStart_ + packetSize_ - pos_;
        // A full packet is closed only once more data has to follow. One that is filled exactly
        // stays open, so that end can still mark it as the last instead of sending an empty
        // packet.
        if (room == 0) {
            closePacket(false);
            const size_t full = pos_;
            if (pos_ >= chunkSize_ || eager()) {
                // The sent bytes, headers included, come off the eager allowance before flush sets
                // pos_ to 0. With 5000 allowed and packets of 4096, 904 remain after the first and
                // none after the second.
                eager_ = eager_ > full ? eager_ - full : 0;
                if (!flush()) return;
            }
            openPacket();
            continue;
        }
        size_t n = size < room ? size : room;
        std::memcpy(buf_.data() + pos_, p, n);
        pos_ += n;
        p += n;
        size -= n;
    }
}

bool PacketWriter::end() {
    if (!inMessage_) return !failed_;
    closePacket(true);
    inMessage_ = false;
    return flush();
}

// Sending stays eager while either the byte allowance or the deadline lasts. Once the deadline has
// passed the flag is dropped, so the clock is not read again.
bool PacketWriter::eager() {
    if (eager_ > 0) return true;
    if (!eagerTimed_) return false;
    if (std::chrono::steady_clock::now() < eagerUntil_) return true;
    eagerTimed_ = false;
    return false;
}

// Sends what there is without ending the message: the partly filled packet goes out unmarked and a
// new one is opened. The two limits then decide how long full packets are sent at once; zero for
// both returns to sending by chunks.
bool PacketWriter::flushNow(size_t eagerBytes, int eagerMilliseconds) {
    if (!inMessage_ || failed_) return !failed_;
    if (pos_ > packetStart_ + kPacketHeaderSize) {
        closePacket(false);
    } else {
        pos_ = packetStart_; // the open packet is empty: it is not sent
    }
    flush();
    openPacket();
    eager_ = eagerBytes;
    eagerTimed_ = eagerMilliseconds > 0;
    if (eagerTimed_)
        eagerUntil_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(eagerMilliseconds);
    return !failed_;
}

// Drops only what is still buffered; packets already flushed are not taken back. A following end
// does nothing but report the failure state.
void PacketWriter::discard() {
    pos_ = 0;
    packetStart_ = 0;
    inMessage_ = false;
    eager_ = 0;
    eagerTimed_ = false;
}

MessageReader::MessageReader(PacketSource* source, bool acceptAttention, size_t maxBody)
    : source_(source), acceptAttention_(acceptAttention), maxBody_(maxBody) {
    // Grown by fillRaw as packets need it: a connection that sends little
    // holds little.
    raw_.resize(8192);
    body_.reset(new uint8_t[65536]);
    bodySize_ = 65536;
}

// Makes sure that atLeast unread bytes lie together in the raw buffer. Bytes gathered before a
// timeout stay there, so the call can be repeated. Moving or growing the buffer makes earlier
// pointers into it stale.
ReadStatus MessageReader::fillRaw(size_t atLeast) {
    while (rawEnd_ - rawStart_ < atLeast) {
        if (rawStart_ > 0 && rawStart_ == rawEnd_) rawStart_ = rawEnd_ = 0;
        if (raw_.size() - rawEnd_ < 4096) {
            std::memmove(raw_.data(), raw_.data() + rawStart_, rawEnd_ - rawStart_);
            rawEnd_ -= rawStart_;
            rawStart_ = 0;
        }
        constexpr size_t kRawMax = 65536 + kPacketSizeMax;
        // Grows only if moving the unread bytes to the front did not free 4096 bytes: with 5000
        // unread in 8192, 3192 are free and the buffer doubles.
        if (raw_.size() < kRawMax && (raw_.size() - rawEnd_ < 4096 || raw_.size() < atLeast))
            raw_.resize(std::min(kRawMax, std::max(raw_.size() * 2, atLeast + 4096)));
        size_t got = 0;
        SourceResult r = source_->read(raw_.data() + rawEnd_, raw_.size() - rawEnd_, &got);
        switch (r) {
        case SourceResult::Data:
            rawEnd_ += got;
            break;
        case SourceResult::Urgent:
            // The urgent byte only wakes the reader: on TCP it may overtake
            // the requests before it, so the in-band attention byte is
            // what counts.
            break;
        case SourceResult::TimedOut:
            return ReadStatus::TimedOut;
        case SourceResult::Gone:
            return ReadStatus::Gone;
        case SourceResult::Error:
            return ReadStatus::Error;
        }
    }
    return ReadStatus::Ok;
}

// Reads the next packet header. Within a message the packet must carry the
// message's type; an attention byte is taken out of the stream wherever a
// header could start (server side).
ReadStatus MessageReader::nextPacketHeader(bool sameMessage) {
    for (;;) {
        // One byte is enough to recognise an attention or urgent byte. Neither has a header behind
        // it, so waiting for a whole one could block.
        ReadStatus s = fillRaw(1);
        if (s != ReadStatus::Ok) return s;
        const uint8_t* h = raw_.data() + rawStart_;
        if (acceptAttention_ && h[0] == kPacketUrgentHint) {
            ++rawStart_; // the urgent byte, arrived in band
            continue;
        }
        if (acceptAttention_ && h[0] == kPacketAttention) {
            ++rawStart_;
            attention_ = true;
            // The client gave up the message it was sending: it ends here.
            if (sameMessage) lastSeen_ = true;
            return ReadStatus::Attention;
        }
        s = fillRaw(kPacketHeaderSize);
        if (s != ReadStatus::Ok) return s;
        // fillRaw may have moved the buffer, so the pointer is taken again.
        h = raw_.data() + rawStart_;
        // Client side: the server stopped its reply for an attention and
        // acknowledges it; the header stays for skipToAttentionAck.
        if (!acceptAttention_ && sameMessage && h[0] == kPacketAttentionAck &&
            packetType_ != kPacketAttentionAck)
            return ReadStatus::Attention;
        size_t length = size_t(h[2]) | size_t(h[3]) << 8;
        // A length below the header size would make the subtraction below wrap around.
        if (length < kPacketHeaderSize || length > packetSize_ || (h[1] & ~kPacketLast) != 0)
            return ReadStatus::Malformed;
        if (sameMessage && h[0] != packetType_) return ReadStatus::Malformed;
        packetType_ = h[0];
        lastSeen_ = (h[1] & kPacketLast) != 0;
        packetLeft_ = length - kPacketHeaderSize;
        rawStart_ += kPacketHeaderSize;
        return ReadStatus::Ok;
    }
}

ReadStatus MessageReader::beginMessage(uint8_t* type) {
    // The previous message must have been read or skipped to its end, or payload would be taken
    // for a header.
    if (!lastPacketSeen()) return ReadStatus::Malformed;
    bodyStart_ = bodyEnd_ = 0;
    ReadStatus s = nextPacketHeader(false);
    if (s != ReadStatus::Ok) return s;
    type_ = packetType_;
    *type = type_;
    return ReadStatus::Ok;
}

// Moves the unread bytes to the front and leaves room for need bytes in all, which must cover the
// unread ones. The size doubles: a need of 70000 turns 65536 into 131072. Pointers into the body
// are stale afterwards.
void MessageReader::compactBody(size_t need) {
    const size_t live = bodyEnd_ - bodyStart_;
    if (bodySize_ < need) {
        size_t size = bodySize_;
        while (size < need) size *= 2;
        std::unique_ptr<uint8_t[]> grown(new uint8_t[size]);
        std::memcpy(grown.get(), body_.get() + bodyStart_, live);
        body_ = std::move(grown);
        bodySize_ = size;
    } else if (bodyStart_ > 0) {
        std::memmove(body_.get(), body_.get() + bodyStart_, live);
    }
    bodyStart_ = 0;
    bodyEnd_ = live;
}

// Moves payload bytes of the current packet from the raw buffer to the body,
// reading the next packet header when the current one is used up.
ReadStatus MessageReader::movePayload() {
    for (;;) {
        if (packetLeft_ == 0) {
            if (lastSeen_) return ReadStatus::EndOfMessage;
            ReadStatus s = nextPacketHeader(true);
            if (s != ReadStatus::Ok) return s;
            continue;
        }
        ReadStatus s = fillRaw(1);
        if (s != ReadStatus::Ok) return s;
        size_t n = rawEnd_ - rawStart_;
        // Bytes beyond the current packet belong to the next header and stay in the raw buffer.
        // One call may thus move less than a packet.
        if (n > packetLeft_) n = packetLeft_;
        if (bodySize_ - bodyEnd_ < n) compactBody(bodyEnd_ - bodyStart_ + n);
        std::memcpy(body_.get() + bodyEnd_, raw_.data() + rawStart_, n);
        bodyEnd_ += n;
        rawStart_ += n;
        packetLeft_ -= n;
        return ReadStatus::Ok;
    }
}

// Does nothing while unread bytes remain. The value of keep is only a threshold; the new body has
// 65536 bytes whatever it says.
void MessageReader::trimBody(size_t keep) {
    if (available() != 0 || bodySize_ <= keep) return;
    body_.reset(new uint8_t[65536]);
    bodySize_ = 65536;
    bodyStart_ = bodyEnd_ = 0;
}

ReadStatus MessageReader::more() { return movePayload(); }

ReadStatus MessageReader::need(size_t n) {
    if (n > maxBody_) return ReadStatus::Malformed;
    while (available() < n) {
        if (bodySize_ - bodyStart_ < n) compactBody(n);
        ReadStatus s = movePayload();
        // The message ended before the n bytes the caller counts on, which is an error here and
        // not a normal end.
        if (s == ReadStatus::EndOfMessage) return ReadStatus::Malformed;
        if (s != ReadStatus::Ok) return s;
    }
    return ReadStatus::Ok;
}

ReadStatus MessageReader::readWholeMessage() {
    for (;;) {
        // The limit is tested before each move, so the body can pass it by one move at most. The
        // rest of the message stays unread, and the caller has to skip it.
        if (available() > maxBody_) return ReadStatus::TooLong;
        ReadStatus s = movePayload();
        if (s == ReadStatus::EndOfMessage) return ReadStatus::Ok;
        if (s != ReadStatus::Ok) return s;
    }
}

// Reads past what is left of the current packet without keeping it.
ReadStatus MessageReader::dropPacketRest() {
    while (packetLeft_ > 0) {
        ReadStatus s = fillRaw(1);
        if (s != ReadStatus::Ok) return s;
        size_t n = rawEnd_ - rawStart_;
        if (n > packetLeft_) n = packetLeft_;
        rawStart_ += n;
        packetLeft_ -= n;
    }
    return ReadStatus::Ok;
}

ReadStatus MessageReader::skipMessage() {
    bodyStart_ = bodyEnd_ = 0;
    for (;;) {
        if (ReadStatus s = dropPacketRest(); s != ReadStatus::Ok) return s;
        if (lastSeen_) return ReadStatus::Ok;
        ReadStatus s = nextPacketHeader(true);
        if (s != ReadStatus::Ok) return s;
    }
}

// Looks for an attention between messages with at most one read, and only if no raw bytes are
// waiting. A timeout means that nothing has come and counts as Ok.
ReadStatus MessageReader::pollAttention() {
    if (rawEnd_ == rawStart_) {
        rawStart_ = rawEnd_ = 0;
        size_t got = 0;
        switch (source_->read(raw_.data(), raw_.size(), &got)) {
        case SourceResult::Data:
            rawEnd_ = got;
            break;
        case SourceResult::Urgent:
        case SourceResult::TimedOut:
            return ReadStatus::Ok;
        case SourceResult::Gone:
            return ReadStatus::Gone;
        case SourceResult::Error:
            return ReadStatus::Error;
        }
    }
    // Inside a message the next byte may be payload that merely equals the attention value.
    if (packetLeft_ != 0 || !lastSeen_) return ReadStatus::Ok;
    while (rawEnd_ > rawStart_ && raw_[rawStart_] == kPacketUrgentHint) ++rawStart_;
    if (rawEnd_ > rawStart_ && raw_[rawStart_] == kPacketAttention) {
        ++rawStart_;
        attention_ = true;
        return ReadStatus::Attention;
    }
    return ReadStatus::Ok;
}

ReadStatus MessageReader::skipToAttentionAck() {
    bodyStart_ = bodyEnd_ = 0;
    for (;;) {
        if (ReadStatus s = dropPacketRest(); s != ReadStatus::Ok) return s;
        // Passing false accepts packets of any type, among them the acknowledgement header that an
        // interrupted read left in the raw buffer.
        ReadStatus s = nextPacketHeader(false);
        if (s != ReadStatus::Ok) return s;
        if (packetType_ == kPacketAttentionAck) {
            type_ = packetType_;
            // The acknowledgement has to be a single packet.
            if (!lastSeen_) return ReadStatus::Malformed;
            return readWholeMessage();
        }
    }
}

} // namespace kesproto
