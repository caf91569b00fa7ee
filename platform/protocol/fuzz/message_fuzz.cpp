// Feeds arbitrary bytes to the packet reader of both ends and decodes every
// token of every message it yields. Nothing may read out of bounds, hang or
// grow without limit, whatever the input.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/protocol/packetio.h"
#include "platform/protocol/tokendispatch.h"

namespace {

class MemorySource : public kesproto::PacketSource {
public:
    MemorySource(const uint8_t* data, size_t size) : p_(data), left_(size) {}
    kesproto::SourceResult read(uint8_t* buffer, size_t capacity, size_t* got) override {
        if (left_ == 0) return kesproto::SourceResult::Gone;
        // Small, uneven chunks so that tokens and headers straddle reads.
        size_t n = 1 + (p_[0] % 97);
        if (n > left_) n = left_;
        if (n > capacity) n = capacity;
        std::memcpy(buffer, p_, n);
        p_ += n;
        left_ -= n;
        *got = n;
        return kesproto::SourceResult::Data;
    }

private:
    const uint8_t* p_;
    size_t left_;
};

void run(const uint8_t* data, size_t size, bool serverSide) {
    MemorySource source(data, size);
    // A small maximum now and then, so that over-long messages are skipped.
    kesproto::MessageReader reader(&source, serverSide, (data[0] & 2) ? 600 : 1 << 20);
    kesproto::DecodeState state;
    for (int messages = 0; messages < 64; ++messages) {
        uint8_t type = 0;
        kesproto::ReadStatus s = reader.beginMessage(&type);
        if (s == kesproto::ReadStatus::Attention) {
            reader.clearAttention();
            continue;
        }
        if (s != kesproto::ReadStatus::Ok) return;
        if (!serverSide && type == 0x10 && (data[0] & 1)) {
            if (reader.skipToAttentionAck() != kesproto::ReadStatus::Ok) return;
        } else if ((s = reader.readWholeMessage()) == kesproto::ReadStatus::TooLong) {
            s = reader.skipMessage();
            if (s == kesproto::ReadStatus::Attention) reader.clearAttention();
            else if (s != kesproto::ReadStatus::Ok) return;
            reader.trimBody(4096);
            continue;
        } else if (s != kesproto::ReadStatus::Ok) {
            return;
        }
        kesproto::ByteCursor in(reader.data(), reader.available());
        while (in.remaining() > 0) {
            uint8_t code = 0;
            if (kesproto::decodeAnyToken(in, state, &code) != kesproto::Decode::Ok) break;
        }
        reader.consume(reader.available());
        reader.trimBody(4096);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    run(data, size, true);
    run(data, size, false);
    return 0;
}
