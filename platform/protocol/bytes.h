// Bounds-checked reading and little-endian writing of token fields. A
// ByteCursor never reads past its end: a short read marks it short, and every
// later read fails too, so a decoder checks once at the end.
#ifndef KES_PLATFORM_PROTOCOL_BYTES_H
#define KES_PLATFORM_PROTOCOL_BYTES_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace kesproto {

enum class Decode { Ok, Short, Bad };

class ByteCursor {
public:
    ByteCursor(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}

    size_t remaining() const { return short_ ? 0 : size_t(end_ - p_); }
    const uint8_t* position() const { return p_; }
    bool isShort() const { return short_; }

    bool take(size_t n, const uint8_t** out) {
        if (short_ || size_t(end_ - p_) < n) {
            short_ = true;
            return false;
        }
        *out = p_;
        p_ += n;
        return true;
    }
    uint8_t u8() {
        const uint8_t* b;
        return take(1, &b) ? b[0] : 0;
    }
    uint16_t u16() {
        const uint8_t* b;
        return take(2, &b) ? uint16_t(b[0] | b[1] << 8) : 0;
    }
    uint32_t u32() {
        const uint8_t* b;
        return take(4, &b) ? uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 |
                                 uint32_t(b[3]) << 24
                           : 0;
    }
    int32_t i32() { return int32_t(u32()); }
    // Length-prefixed text; false when short or longer than maxLength.
    bool text8(std::string& out, size_t maxLength = 255) { return textN(u8(), out, maxLength); }
    bool text16(std::string& out, size_t maxLength = 65535) {
        return textN(u16(), out, maxLength);
    }
    bool text32(std::string& out, size_t maxLength) { return textN(u32(), out, maxLength); }
    bool view32(std::string_view& out, size_t maxLength) {
        uint32_t n = u32();
        const uint8_t* b;
        if (short_ || n > maxLength || !take(n, &b)) return false;
        out = std::string_view(reinterpret_cast<const char*>(b), n);
        return true;
    }

private:
    bool textN(size_t n, std::string& out, size_t maxLength) {
        const uint8_t* b;
        if (short_) return false;
        if (n > maxLength) {
            tooLong_ = true;
            return false;
        }
        if (!take(n, &b)) return false;
        out.assign(reinterpret_cast<const char*>(b), n);
        return true;
    }

public:
    bool tooLong() const { return tooLong_; }

private:
    const uint8_t* p_;
    const uint8_t* end_;
    bool short_ = false;
    bool tooLong_ = false;
};

// Where encoders append bytes: a plain buffer or a packet writer.
class ByteOutput {
public:
    virtual ~ByteOutput() = default;
    virtual void put(const void* data, size_t size) = 0;

    void u8(uint8_t v) { put(&v, 1); }
    void u16(uint16_t v) {
        uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
        put(b, 2);
    }
    void u32(uint32_t v) {
        uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        put(b, 4);
    }
    void i32(int32_t v) { u32(uint32_t(v)); }
    // Text longer than its prefix allows is cut; callers check limits first.
    void text8(std::string_view s) {
        size_t n = s.size() > 255 ? 255 : s.size();
        u8(uint8_t(n));
        put(s.data(), n);
    }
    void text16(std::string_view s) {
        size_t n = s.size() > 65535 ? 65535 : s.size();
        u16(uint16_t(n));
        put(s.data(), n);
    }
    void text32(std::string_view s) {
        u32(uint32_t(s.size()));
        put(s.data(), s.size());
    }
};

class ByteBuffer : public ByteOutput {
public:
    void put(const void* data, size_t size) override {
        const uint8_t* b = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), b, b + size);
    }
    std::vector<uint8_t> bytes;
};

} // namespace kesproto

#endif
