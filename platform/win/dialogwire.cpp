/*
 * Encodes and decodes the messages exchanged with the dialog program and moves them over a socket.
 * A frame is a four-byte length, most significant byte first, then a body of one type byte and its
 * fields. Writer builds a frame and finish() fills in the length; Reader takes the fields out in
 * the same order. Reader's errors are sticky: after one, reads give zero or empty values, so a
 * caller can read everything and check once at the end.
 */
#include "platform/win/dialogwire.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vrnplat::wire {

Writer::Writer(Type type) {
    // Room for the length, which is not known until finish().
    frame_.assign(4, '\0');
    frame_.push_back(static_cast<char>(type));
}

Writer::~Writer() {
    // A frame can carry text the user typed, so its bytes are cleared before the memory is
    // released.
    wipe(frame_);
}

Writer& Writer::u8(uint8_t value) {
    frame_.push_back(static_cast<char>(value));
    return *this;
}

Writer& Writer::u32(uint32_t value) {
    // Most significant byte first: 258 becomes the bytes 0, 0, 1, 2.
    for (int shift = 24; shift >= 0; shift -= 8)
        frame_.push_back(static_cast<char>((value >> shift) & 0xFF));
    return *this;
}

Writer& Writer::str(std::string_view text) {
    u32(static_cast<uint32_t>(text.size()));
    frame_.append(text);
    return *this;
}

const std::string& Writer::finish() {
    // The length leaves out its own four bytes: a type byte and one u32 give 5. Writing over the
    // reserved bytes makes a repeated call harmless.
    uint32_t n = static_cast<uint32_t>(frame_.size() - 4);
    for (int i = 0; i < 4; ++i)
        frame_[static_cast<size_t>(i)] = static_cast<char>((n >> (24 - 8 * i)) & 0xFF);
    return frame_;
}

Reader::Reader(std::string_view body) : body_(body) {
    if (body_.empty())
        ok_ = false;
    else
        type_ = static_cast<Type>(static_cast<unsigned char>(body_[0]));
}

bool Reader::need(size_t n) {
    // Compares with what is left instead of adding n to pos_, which a huge n could overflow.
    if (!ok_ || body_.size() - pos_ < n) {
        ok_ = false;
        return false;
    }
    return true;
}

uint8_t Reader::u8() {
    if (!need(1))
        return 0;
    return static_cast<unsigned char>(body_[pos_++]);
}

bool Reader::boolean() {
    uint8_t v = u8();
    // Bytes other than 0 and 1 make the whole message invalid instead of counting as true.
    if (v > 1)
        ok_ = false;
    return v == 1;
}

uint32_t Reader::u32() {
    if (!need(4))
        return 0;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v = (v << 8) | static_cast<unsigned char>(body_[pos_++]);
    return v;
}

std::string Reader::str() {
    uint32_t n = u32();
    // If the length itself could not be read, n is 0 but ok_ is already false, so this still
    // fails.
    if (!need(n))
        return {};
    std::string text(body_.substr(pos_, n));
    pos_ += n;
    return text;
}

uint32_t Reader::count(size_t minBytes) {
    uint32_t n = u32();
    // Rejects a count that the rest of the body cannot hold, before a caller makes room for it.
    // With 100 bytes left and at least 4 per element, 25 passes and 26 fails.
    if (n > kMaxCount || (ok_ && n * minBytes > body_.size() - pos_)) {
        ok_ = false;
        return 0;
    }
    return n;
}

uint8_t Reader::enumeration(uint8_t last) {
    uint8_t v = u8();
    if (v > last) {
        ok_ = false;
        return 0;
    }
    return v;
}

std::optional<uint32_t> bodyLength(const unsigned char prefix[4]) {
    uint32_t n = (uint32_t{prefix[0]} << 24) | (uint32_t{prefix[1]} << 16) |
                 (uint32_t{prefix[2]} << 8) | prefix[3];
    // Zero is invalid because a body has at least its type byte.
    if (n == 0 || n > kMaxFrameBytes)
        return std::nullopt;
    return n;
}

void wipe(std::string& buffer) {
    if (!buffer.empty())
        explicit_bzero(buffer.data(), buffer.size());
    buffer.clear();
}

void writeAction(Writer& writer, const UserAction& action) {
    // The field order must match readAction, as the fields carry no names or tags.
    writer.u8(static_cast<uint8_t>(action.kind)).i32(action.id).str(action.text).boolean(action.on);
}

std::optional<UserAction> readAction(Reader& reader) {
    UserAction action{static_cast<UserAction::Kind>(reader.enumeration(kLastActionKind))};
    action.id = reader.i32();
    action.text = reader.str();
    action.on = reader.boolean();
    // One check covers all four fields, including an unknown kind that enumeration turned into 0.
    if (!reader.ok())
        return std::nullopt;
    return action;
}

bool sendFrame(int fd, const std::string& frame) {
    const char* p = frame.data();
    size_t left = frame.size();
    while (left > 0) {
        // A stream socket may take only part of the data, hence the loop. MSG_NOSIGNAL turns a
        // vanished peer into an error return instead of a SIGPIPE that could end the process.
        ssize_t n = ::send(fd, p, left, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

namespace {

// Reads exactly n bytes; false at end of stream or on an error.
bool readExactly(int fd, char* into, size_t n) {
    while (n > 0) {
        ssize_t got = ::read(fd, into, n);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        into += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

} // namespace

Received receiveFrame(int fd, std::string& body, int timeoutMs) {
    wipe(body);
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        // The timeout covers the wait for a frame to begin; the reads below block until the rest
        // has arrived. A negative value waits without limit.
        int r = ::poll(&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return Received::Closed;
        if (r == 0)
            return Received::TimedOut;
        break;
    }
    unsigned char prefix[4];
    ssize_t got;
    // The first byte is read alone to tell two cases apart: an end here falls between frames and
    // is Closed, while an end after it cuts a frame short and is Malformed.
    do
        got = ::read(fd, prefix, 1);
    while (got < 0 && errno == EINTR);
    if (got <= 0)
        return Received::Closed;
    if (!readExactly(fd, reinterpret_cast<char*>(prefix) + 1, 3))
        return Received::Malformed;
    std::optional<uint32_t> n = bodyLength(prefix);
    if (!n)
        return Received::Malformed;
    body.resize(*n);
    if (!readExactly(fd, body.data(), *n)) {
        // Clears the part that did arrive, so a caller never sees half a message.
        wipe(body);
        return Received::Malformed;
    }
    return Received::Frame;
}

} // namespace vrnplat::wire
