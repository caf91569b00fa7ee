// Messages cut into packets and put back together, across packet sizes and
// read chunk sizes; malformed headers; the attention byte in band and out
// of band; skipping a reply up to its attention acknowledgement.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/protocol/packetio.h"
#include "platform/protocol/tokens.h"

using namespace kesproto;

namespace {

class Pipe : public PacketSink, public PacketSource {
public:
    bool writeAll(const uint8_t* data, size_t size) override {
        ++writes;
        bytes.insert(bytes.end(), data, data + size);
        return true;
    }
    SourceResult read(uint8_t* buffer, size_t capacity, size_t* got) override {
        if (urgentAt >= 0 && size_t(urgentAt) == pos) {
            urgentAt = -1;
            return SourceResult::Urgent;
        }
        if (pos == bytes.size()) return SourceResult::Gone;
        size_t n = chunk < capacity ? chunk : capacity;
        if (n > bytes.size() - pos) n = bytes.size() - pos;
        if (urgentAt > long(pos) && n > size_t(urgentAt) - pos) n = size_t(urgentAt) - pos;
        std::memcpy(buffer, bytes.data() + pos, n);
        pos += n;
        *got = n;
        return SourceResult::Data;
    }
    std::vector<uint8_t> bytes;
    size_t pos = 0;
    size_t chunk = 65536;
    long urgentAt = -1;
    int writes = 0;
};

std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char('a' + i % 26);
    return s;
}

} // namespace

TEST(PacketIo, MessagesSurviveEveryPacketAndChunkSize) {
    for (size_t packetSize : {512u, 513u, 4096u, 65535u}) {
        for (size_t chunk : {1u, 7u, 4096u, 65536u}) {
            SCOPED_TRACE(testing::Message() << "packet " << packetSize << " chunk " << chunk);
            Pipe pipe;
            pipe.chunk = chunk;
            PacketWriter w(&pipe, packetSize);
            const std::string text = pattern(100000);
            w.begin(kPacketLanguage);
            encode(w, LanguageToken{0, text});
            ASSERT_TRUE(w.end());
            w.begin(kPacketLogout);
            encodeLogout(w);
            ASSERT_TRUE(w.end());

            MessageReader r(&pipe, true, 1 << 20);
            uint8_t type = 0;
            ASSERT_EQ(r.beginMessage(&type), ReadStatus::Ok);
            EXPECT_EQ(type, kPacketLanguage);
            ASSERT_EQ(r.readWholeMessage(), ReadStatus::Ok);
            ByteCursor in(r.data() + 1, r.available() - 1);
            LanguageToken t;
            ASSERT_EQ(decode(in, t), Decode::Ok);
            EXPECT_EQ(t.text, text);
            r.consume(r.available());
            EXPECT_TRUE(r.messageDone());
            ASSERT_EQ(r.beginMessage(&type), ReadStatus::Ok);
            EXPECT_EQ(type, kPacketLogout);
            ASSERT_EQ(r.need(1), ReadStatus::Ok);
            EXPECT_EQ(r.data()[0], kTokenLogout);
            r.consume(1);
            EXPECT_EQ(r.need(1), ReadStatus::Malformed) << "the message has no more bytes";
            EXPECT_EQ(r.beginMessage(&type), ReadStatus::Gone);
        }
    }
}

TEST(PacketIo, WriterHandsTheTransportLargeChunks) {
    Pipe pipe;
    PacketWriter w(&pipe, 512);
    w.begin(kPacketReply);
    const std::string row = pattern(50);
    for (int i = 0; i < 20000; ++i) w.put(row.data(), row.size());
    ASSERT_TRUE(w.end());
    // A million bytes in 512-byte packets would be ~2000 writes one by one.
    EXPECT_LT(pipe.writes, 30);
    EXPECT_GT(pipe.bytes.size(), 1000000u);
}

TEST(PacketIo, MalformedHeadersEndTheMessage) {
    struct Bad {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const Bad cases[] = {
        {"length below the header", {0x10, 0x01, 0x03, 0x00}},
        {"length above the packet size", {0x10, 0x01, 0x01, 0x02}},
        {"unknown flag bits", {0x10, 0x81, 0x05, 0x00, 0x00}},
        {"second packet of another type", {0x10, 0x00, 0x05, 0x00, 0x86, 0x03, 0x01, 0x05, 0x00, 0x00}},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.name);
        Pipe pipe;
        pipe.bytes = c.bytes;
        MessageReader r(&pipe, false, 1 << 20);
        r.setPacketSize(512);
        uint8_t type;
        ReadStatus s = r.beginMessage(&type);
        if (s == ReadStatus::Ok) s = r.readWholeMessage();
        EXPECT_EQ(s, ReadStatus::Malformed);
    }
}

TEST(PacketIo, TruncatedStreamReportsThePeerGone) {
    Pipe pipe;
    PacketWriter w(&pipe, 512);
    w.begin(kPacketReply);
    encode(w, DoneToken{0, 0, 5});
    ASSERT_TRUE(w.end());
    pipe.bytes.pop_back();
    MessageReader r(&pipe, false, 1 << 20);
    uint8_t type;
    ASSERT_EQ(r.beginMessage(&type), ReadStatus::Ok);
    EXPECT_EQ(r.need(11), ReadStatus::Gone);
}

// Where the next packet of a message was due: on the client an attention
// acknowledgement stops the reply (its header stays for the skip); on the
// server an attention byte ends the client's message.
TEST(PacketIo, AnAttentionOrItsAcknowledgementWhereTheNextPacketWasDue) {
    {
        Pipe pipe;
        pipe.bytes = {0x10, 0x00, 0x06, 0x00, 0xAA, 0xBB};
        PacketWriter ack(&pipe, 512);
        ack.begin(kPacketAttentionAck);
        encode(ack, DoneToken{kDoneAttention, 0, -1});
        ASSERT_TRUE(ack.end());
        MessageReader r(&pipe, false, 1 << 20);
        uint8_t type;
        ASSERT_EQ(r.beginMessage(&type), ReadStatus::Ok);
        EXPECT_EQ(r.readWholeMessage(), ReadStatus::Attention);
        ASSERT_EQ(r.skipToAttentionAck(), ReadStatus::Ok);
        EXPECT_EQ(r.messageType(), kPacketAttentionAck);
        EXPECT_EQ(r.data()[0], kTokenDone);
    }
    {
        Pipe pipe;
        // One whole packet of a stream, not the last, then the attention.
        pipe.bytes = {kPacketBulk, 0x00, 0x08, 0x00, 1, 2, 3, 4, kPacketAttention};
        PacketWriter w(&pipe, 512);
        w.begin(kPacketLanguage);
        encode(w, LanguageToken{0, "next"});
        ASSERT_TRUE(w.end());
        MessageReader r(&pipe, true, 1 << 20);
        uint8_t type;
        ASSERT_EQ(r.beginMessage(&type), ReadStatus::Ok);
        EXPECT_EQ(r.readWholeMessage(), ReadStatus::Attention);
        r.clearAttention();
        ASSERT_EQ(r.beginMessage(&type), ReadStatus::Ok) << "the next message reads clean";
        EXPECT_EQ(type, kPacketLanguage);
    }
}

TEST(PacketIo, AttentionCountsInBandAndUrgentBytesOnlyWake) {
    Pipe pipe;
    pipe.bytes.push_back(kPacketUrgentHint); // an urgent byte that arrived in band
    pipe.bytes.push_back(kPacketAttention);
    PacketWriter w(&pipe, 512);
    w.begin(kPacketLanguage);
    encode(w, LanguageToken{0, "x"});
    ASSERT_TRUE(w.end());
    pipe.urgentAt = long(pipe.bytes.size()); // one out of band: no attention by itself
    pipe.bytes.push_back(kPacketAttention);

    MessageReader r(&pipe, true, 1 << 20);
    uint8_t type;
    EXPECT_EQ(r.beginMessage(&type), ReadStatus::Attention);
    EXPECT_TRUE(r.attentionSeen());
    r.clearAttention();
    ASSERT_EQ(r.beginMessage(&type), ReadStatus::Ok);
    EXPECT_EQ(type, kPacketLanguage);
    ASSERT_EQ(r.readWholeMessage(), ReadStatus::Ok);
    r.consume(r.available());
    EXPECT_EQ(r.pollAttention(), ReadStatus::Ok) << "the urgent byte is dropped";
    EXPECT_FALSE(r.attentionSeen());
    EXPECT_EQ(r.pollAttention(), ReadStatus::Attention);
    r.clearAttention();
    EXPECT_EQ(r.beginMessage(&type), ReadStatus::Gone);
}

TEST(PacketIo, ClientSkipsTheInterruptedReplyUpToTheAcknowledgement) {
    Pipe pipe;
    PacketWriter w(&pipe, 512);
    w.begin(kPacketReply);
    const std::string filler = pattern(3000);
    w.put(filler.data(), filler.size());
    // The server stops mid-message: no last packet, then the acknowledgement.
    w.discard();
    w.begin(kPacketReply);
    w.put(filler.data(), 1000);
    w.discard();
    Pipe out;
    PacketWriter w2(&out, 512);
    w2.begin(kPacketReply);
    w2.put(filler.data(), 2000);
    // Write two full packets of an unfinished reply by hand.
    std::vector<uint8_t> stream;
    for (int i = 0; i < 2; ++i) {
        uint8_t h[4] = {kPacketReply, 0, 0x00, 0x02};
        stream.insert(stream.end(), h, h + 4);
        stream.insert(stream.end(), filler.begin(), filler.begin() + 508);
    }
    w2.discard();
    Pipe pipe2;
    pipe2.bytes = stream;
    pipe2.chunk = 100;
    PacketWriter ack(&pipe2, 512);
    ack.begin(kPacketAttentionAck);
    encode(ack, DoneToken{kDoneAttention, 0, -1});
    ASSERT_TRUE(ack.end());

    MessageReader r(&pipe2, false, 1 << 20);
    uint8_t type;
    ASSERT_EQ(r.beginMessage(&type), ReadStatus::Ok);
    ASSERT_EQ(r.need(10), ReadStatus::Ok);
    ASSERT_EQ(r.skipToAttentionAck(), ReadStatus::Ok);
    ASSERT_GE(r.available(), 1u);
    EXPECT_EQ(r.data()[0], kTokenDone);
    ByteCursor in(r.data() + 1, r.available() - 1);
    DoneToken d;
    ASSERT_EQ(decode(in, d), Decode::Ok);
    EXPECT_EQ(d.status, kDoneAttention);
}

// A flush sends what the message holds at once (the open packet ending
// early), then packets go out one by one for the eager bytes, then in
// chunks again; the message reads back whole.
TEST(PacketIo, FlushSendsNowThenPacketByPacket) {
    Pipe pipe;
    PacketWriter w(&pipe, 512);
    w.begin(kPacketReply);
    const std::string head = pattern(100), body = pattern(20000);
    w.put(head.data(), head.size());
    EXPECT_EQ(pipe.writes, 0);
    ASSERT_TRUE(w.flushNow(2048));
    ASSERT_EQ(pipe.writes, 1);
    EXPECT_EQ(pipe.bytes.size(), kPacketHeaderSize + head.size());
    EXPECT_EQ(pipe.bytes[1], 0); // not the last packet
    ASSERT_TRUE(w.flushNow(2048)); // nothing new: no empty packet
    EXPECT_EQ(pipe.writes, 1);
    w.put(body.data(), body.size());
    // 2048 bytes of full packets went one at a time (four of 512), the
    // rest waits for its chunk or the end.
    EXPECT_EQ(pipe.writes, 1 + 4);
    ASSERT_TRUE(w.end());
    EXPECT_EQ(pipe.writes, 1 + 4 + 1);
    // For a time instead: every full packet goes while it lasts.
    Pipe timed;
    PacketWriter t(&timed, 512);
    t.begin(kPacketReply);
    ASSERT_TRUE(t.flushNow(0, 60000));
    t.put(body.data(), body.size());
    EXPECT_EQ(timed.writes, int(body.size() / 508));
    ASSERT_TRUE(t.end());

    MessageReader r(&pipe, true, 1 << 20);
    uint8_t type = 0;
    ASSERT_EQ(r.beginMessage(&type), ReadStatus::Ok);
    ASSERT_EQ(r.readWholeMessage(), ReadStatus::Ok);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data()), r.available()), head + body);
}

// A message above the reader's maximum is reported as too long, its rest is
// skipped, and the next message reads as usual; the body grown for a large
// message is given back by trimBody once it is used up, not before.
TEST(PacketIo, OverlongMessageIsSkippedAndLargeBodiesAreGivenBack) {
    Pipe pipe;
    pipe.chunk = 1000;
    PacketWriter w(&pipe, 512);
    const std::string big = pattern(300000), small = pattern(40000), large = pattern(3u << 20);
    for (const std::string* text : {&big, &small, &large}) {
        w.begin(kPacketLanguage);
        encode(w, LanguageToken{0, *text});
        ASSERT_TRUE(w.end());
    }
    MessageReader r(&pipe, true, 100000);
    uint8_t type = 0;
    ASSERT_EQ(r.beginMessage(&type), ReadStatus::Ok);
    EXPECT_EQ(r.readWholeMessage(), ReadStatus::TooLong);
    EXPECT_LT(r.bodyCapacity(), 300000u) << "the body stops growing at the maximum";
    ASSERT_EQ(r.skipMessage(), ReadStatus::Ok);
    EXPECT_TRUE(r.messageDone());

    ASSERT_EQ(r.beginMessage(&type), ReadStatus::Ok);
    ASSERT_EQ(r.readWholeMessage(), ReadStatus::Ok);
    ByteCursor in(r.data() + 1, r.available() - 1);
    LanguageToken t;
    ASSERT_EQ(decode(in, t), Decode::Ok);
    EXPECT_EQ(t.text, small);
    r.consume(r.available());

    r.setMaxBody(4u << 20);
    ASSERT_EQ(r.beginMessage(&type), ReadStatus::Ok);
    ASSERT_EQ(r.readWholeMessage(), ReadStatus::Ok);
    const size_t grown = r.bodyCapacity();
    EXPECT_GE(grown, large.size());
    r.trimBody(1u << 20);
    EXPECT_EQ(r.bodyCapacity(), grown) << "the body is still unread";
    r.consume(r.available());
    r.trimBody(1u << 20);
    EXPECT_LE(r.bodyCapacity(), 65536u);
    EXPECT_EQ(r.beginMessage(&type), ReadStatus::Gone);
}

// The peer gives a message up midway with an attention (server side): the
// skip stops there and the reader is between messages.
TEST(PacketIo, SkipStopsAtAnAttention) {
    Pipe pipe;
    for (int i = 0; i < 3; ++i) {
        const uint8_t h[4] = {kPacketLanguage, 0, 0x00, 0x02};
        pipe.bytes.insert(pipe.bytes.end(), h, h + 4);
        pipe.bytes.insert(pipe.bytes.end(), 508, uint8_t('x'));
    }
    pipe.bytes.push_back(kPacketAttention);
    MessageReader r(&pipe, true, 600);
    uint8_t type = 0;
    ASSERT_EQ(r.beginMessage(&type), ReadStatus::Ok);
    ASSERT_EQ(r.readWholeMessage(), ReadStatus::TooLong);
    EXPECT_EQ(r.skipMessage(), ReadStatus::Attention);
    EXPECT_TRUE(r.attentionSeen());
    r.clearAttention();
    EXPECT_EQ(r.beginMessage(&type), ReadStatus::Gone);
}
