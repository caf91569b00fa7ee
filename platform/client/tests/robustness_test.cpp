// Sessions that end badly must not harm the server or the other sessions:
// a client that vanishes mid-result, thousands of malformed or truncated
// messages, and many sessions at once.
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "platform/client/tests/clienttesting.h"
#include "platform/protocol/authentication.h"
#include "platform/protocol/packetio.h"
#include "platform/protocol/tokens.h"
#include "platform/protocol/transportdriver.h"

using namespace kesproto;

namespace {

// Polls about every 10 ms for roughly five seconds, then looks one last time after the final
// sleep. A condition that holds at once costs no wait. The condition runs on the calling thread.
bool waitFor(const std::function<bool()>& condition) {
    for (int i = 0; i < 500; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// What a raw session sees after sending something: a reply, or the close.
enum class Answer { Reply, Closed, Nothing };

// The bytes are thrown away: a reply means that one read brought data, not that a whole message
// came. The timeout is set on the endpoint and stays there for later reads. A result that none of
// the three tests matches leads to another read.
Answer readAnswer(TransportEndpoint& e) {
    e.setReadTimeout(5000);
    uint8_t buffer[4096];
    size_t got = 0;
    for (;;) {
        SourceResult r = e.read(buffer, sizeof buffer, &got);
        if (r == SourceResult::Gone || r == SourceResult::Error) return Answer::Closed;
        if (r == SourceResult::TimedOut) return Answer::Nothing;
        if (r == SourceResult::Data) return Answer::Reply;
    }
}

// Logs on by hand with the same exchange as halfServer has on its side: login, challenge, proof,
// answer. The reader and writer must be on the endpoint that was connected. True means that a
// whole message followed the proof; its tokens are not looked at here.
bool rawLogin(TransportEndpoint& e, MessageReader& reader, PacketWriter& writer) {
    LoginToken t;
    t.user = kUser;
    t.nonce.assign(kNonceSize, 'n');
    writer.begin(kPacketLogin);
    encode(writer, t);
    if (!writer.end()) return false;
    uint8_t type;
    if (reader.beginMessage(&type) != ReadStatus::Ok || reader.readWholeMessage() != ReadStatus::Ok)
        return false;
    // The first byte of the message is the token type, and decode starts after it. The challenge
    // is decoded from the reader's buffer, so this has to come before the consume below.
    ByteCursor in(reader.data(), reader.available());
    ChallengeToken ch;
    if (in.u8() != kTokenChallenge || decode(in, ch) != Decode::Ok) return false;
    // Without this the next beginMessage would still have the challenge in front of the server's
    // answer.
    reader.consume(reader.available());
    uint8_t proof[kKeySize], expected[kKeySize];
    // The order is user, client nonce, server nonce, salt. halfServer builds its message in the
    // same order; a different order on one side would make the proof fail.
    clientProof(kPassword, ch.salt, ch.iterations, authMessage(t.user, t.nonce, ch.nonce, ch.salt),
                proof, expected);
    writer.begin(kPacketAuth);
    encode(writer, ProofToken{std::string(reinterpret_cast<char*>(proof), kKeySize)});
    if (!writer.end()) return false;
    if (reader.beginMessage(&type) != ReadStatus::Ok || reader.readWholeMessage() != ReadStatus::Ok)
        return false;
    reader.consume(reader.available());
    (void)e;
    return true;
}

} // namespace

TEST(Robustness, AClientThatVanishesMidResultEndsOnlyItsSession) {
    for (const char* name : {kSocketServer, kPipeServer}) {
        SCOPED_TRACE(name);
        // Taken before the session exists, so that a later, higher count shows that a session
        // ended after this point.
        const int before = server().disconnects;
        {
            Session s;
            ASSERT_TRUE(s.connect(name));
            ClientCommand* cmd = s.send("endless");
            int32_t type = 0, rows = 0;
            ASSERT_EQ(ct_results(cmd, &type), VC_SUCCEED);
            ClientDataFormat f{};
            // One row is described, bound and fetched first, which shows that rows were flowing
            // when the client left.
            ASSERT_EQ(ct_describe(cmd, 1, &f), VC_SUCCEED);
            uint8_t v[1];
            ASSERT_EQ(ct_bind(cmd, 1, &f, v, nullptr, nullptr), VC_SUCCEED);
            ASSERT_EQ(ct_fetch(cmd, VC_UNUSED, VC_UNUSED, VC_UNUSED, &rows), VC_SUCCEED);
            // Closed at once, with the reply still streaming.
            ASSERT_EQ(ct_close(s.connection, VC_FORCE_CLOSE), VC_SUCCEED);
            EXPECT_TRUE(s.messages.has(55));
        }
        // The server notices the loss on its own time, after ct_close has returned here, so the
        // count is polled.
        EXPECT_TRUE(waitFor([&] { return server().disconnects > before; }));
        Session again;
        ASSERT_TRUE(again.connect(name));
        // The same words end the expected result in SixtyFourSessionsAtOnce, where the 300 rows of
        // an earlier statement come before them.
        EXPECT_EQ(again.drain(again.send("count 1")), "4047:1 4046:1 -205");
    }
}

TEST(Robustness, AClientThatVanishesWhileTheServerIsBusyStopsTheProgram) {
    // The count and the clock are both taken before connecting, so the ten-second bound below
    // covers the connect and the send as well as the wait.
    const int before = server().disconnects;
    auto start = std::chrono::steady_clock::now();
    {
        Session s;
        ASSERT_TRUE(s.connect(kSocketServer));
        // No result is asked for, so the connection closes while the statement still has nearly
        // all of its sleep ahead of it.
        s.send("sleep 60000");
        ASSERT_EQ(ct_close(s.connection, VC_FORCE_CLOSE), VC_SUCCEED);
    }
    // The busy statement sees the client gone at its next check.
    EXPECT_TRUE(waitFor([&] { return server().disconnects > before; }));
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 10.0);
}

// Each turn of the outer loop opens a new connection, and i % 4 picks what goes over it: random
// bytes, a damaged login, or, for 2 and 3, a real login followed by up to 20 requests. What the
// server does is counted as a reply or as a close, and silence fails the test.
TEST(Robustness, TenThousandMalformedOrTruncatedMessagesAreAnsweredOrClosed) {
    server();
    std::string error;
    // This program is not in lib/: the driver is named by its path there.
    const char* build = std::getenv("KES_BUILD_DIR");
    // Must stop the test here, since building a std::string from a null pointer is undefined.
    ASSERT_NE(build, nullptr);
    auto driver = TransportDriver::load(std::string(build) + "/lib/libnpsock32.so", &error);
    ASSERT_TRUE(driver) << error;
    const std::string address = "127.0.0.1 " + std::to_string(server().port());
    // The fixed seed and the plain modulo give the same damage on each run, as long as the
    // sessions close at the same points, so a message number in a failure can be reached again.
    std::mt19937 random(12345);

    // A valid login and batch to cut and to corrupt.
    ByteBuffer loginBody;
    LoginToken t;
    t.user = kUser;
    t.nonce.assign(kNonceSize, 'n');
    // The token alone, with no packet header. The header is put on by hand below, where its length
    // can be made wrong.
    encode(loginBody, t);
    // Requests to cut and corrupt: a plain batch, and a batch and a
    // procedure call with parameters of every value layout (fixed, numeric,
    // one-byte and four-byte length prefix).
    std::vector<ColumnFormat> formats(4);
    formats[0].clientType = VC_INT_TYPE;
    formats[0].maxLength = 4;
    formats[1].name = "@v";
    formats[1].clientType = VC_CHAR_TYPE;
    formats[1].maxLength = 10;
    formats[2].clientType = VC_NUMERIC_TYPE;
    formats[2].precision = 10;
    formats[2].scale = 2;
    formats[3].clientType = VC_TEXT_TYPE;
    // The magnitude has its high byte first: 0x3039 is 12345, or 123.45 at scale 2. Precision 10
    // takes five bytes, since four reach no further than 4294967295.
    const uint8_t numeric[6] = {0, 0, 0, 0, 0x30, 0x39}; // sign, then the magnitude
    // Longer than 255, so a one-byte length could not hold it.
    const std::string longText(300, 't');
    RowValues values;
    // The integer needs its length spelled out: a view made from the bare literal would end at the
    // first zero byte, after one byte instead of four.
    values.values = {std::string_view("\x01\0\0\0", 4), "abc",
                     std::string_view(reinterpret_cast<const char*>(numeric), sizeof numeric),
                     std::string_view(longText)};
    ByteBuffer plain, withParams, call;
    encode(plain, LanguageToken{0, "rows 3"});
    // The flag announces the parameters. Their formats come next and then the values, which are
    // laid out by those formats.
    encode(withParams, LanguageToken{kLanguageHasParams, "rows 3"});
    encode(withParams, RowFormatToken{formats}, kTokenParamFormat);
    encodeRow(withParams, formats, values, kTokenParams);
    encode(call, RpcToken{0x02, "proc"});
    encode(call, RowFormatToken{formats}, kTokenParamFormat);
    encodeRow(call, formats, values, kTokenParams);
    const std::vector<uint8_t>* requests[] = {&plain.bytes, &withParams.bytes, &call.bytes};

    int replies = 0, closes = 0;
    const int kMessages = 10000;
    // The header does not advance i, because a logged-in session uses up several numbers. A
    // session that starts at 2 and takes 20 requests leaves i at 22, and 22 % 4 is 2 again, so the
    // next connection logs in too. A close at the third request leaves 5, which gives a damaged
    // login next.
    for (int i = 0; i < kMessages;) {
        TransportEndpoint e(driver);
        ASSERT_TRUE(e.connect(address));
        const int kind = i % 4;
        std::vector<uint8_t> bytes;
        if (kind == 0) { // random bytes where a login belongs
            bytes.resize(1 + random() % 300);
            for (auto& b : bytes) b = uint8_t(random());
        } else if (kind == 1) { // a login packet cut short or with a bad length
            std::vector<uint8_t> body = loginBody.bytes;
            // The cut lies between 0 and one less than the size, so at least the last byte of the
            // login is missing.
            size_t cut = random() % body.size();
            body.resize(cut);
            // The length counts the four header bytes. In about one case of three it also promises
            // up to 49 bytes that do not follow; otherwise the packet is complete and the token
            // inside it ends too early.
            uint16_t length = uint16_t(body.size() + 4 + (random() % 3 == 0 ? random() % 50 : 0));
            bytes = {kPacketLogin, kPacketLast, uint8_t(length), uint8_t(length >> 8)};
            bytes.insert(bytes.end(), body.begin(), body.end());
        } else { // after a real login: corrupted or truncated requests, several per session
            MessageReader reader(&e, false, 1 << 20);
            PacketWriter writer(&e, 512);
            ASSERT_TRUE(rawLogin(e, reader, writer));
            bool open = true;
            for (int k = 0; k < 20 && open && i < kMessages; ++k, ++i) {
                // A copy, so that the damage does not carry over to later messages.
                std::vector<uint8_t> body = *requests[random() % 3];
                switch (random() % 4) {
                // The first byte, the token type, is left alone. The mask runs from 1 to 255 and
                // is not zero, so the byte chosen does change.
                case 0: body[1 + random() % (body.size() - 1)] ^= uint8_t(1 + random() % 255); break;
                // May leave nothing at all, which sends a bare header with length 4.
                case 1: body.resize(random() % body.size()); break;
                case 2: body.assign(1 + random() % 64, 0); for (auto& b : body) b = uint8_t(random()); break;
                default: break; // the batch whole, perhaps under another request kind
                }
                // Every request kind meets bodies that are not its own.
                const uint8_t kinds[] = {kPacketRpc,    kPacketDynamic, kPacketCursor,
                                         kPacketBulk,   kPacketOptions};
                uint8_t type = (random() % 2) ? kinds[random() % 5] : uint8_t(kPacketLanguage);
                // Unlike the damaged logins, this length is true. The fault lies inside the body,
                // and the server has a whole packet to answer without waiting for more.
                uint16_t length = uint16_t(body.size() + 4);
                std::vector<uint8_t> packet = {type, kPacketLast, uint8_t(length), uint8_t(length >> 8)};
                packet.insert(packet.end(), body.begin(), body.end());
                if (!e.writeAll(packet.data(), packet.size())) {
                    ++closes;
                    open = false;
                    break;
                }
                // Read the whole answer: a reply message, or the close.
                uint8_t replyType;
                ReadStatus s = reader.beginMessage(&replyType);
                if (s == ReadStatus::Ok) s = reader.readWholeMessage();
                if (s == ReadStatus::Ok) {
                    ++replies;
                    // The session goes on, so the reply has to be out of the way before the next
                    // one is read.
                    reader.consume(reader.available());
                } else {
                    ASSERT_EQ(s, ReadStatus::Gone) << "neither a reply nor a clean close";
                    ++closes;
                    open = false;
                }
            }
            // The inner loop has already moved i on; the code below would count another message.
            continue;
        }
        // The server may close before it has taken the bytes, so a failed write is accepted when
        // the peer is gone.
        ASSERT_TRUE(e.writeAll(bytes.data(), bytes.size()) || e.peerGone());
        // Nothing more comes: the server sees the end of the stream where the
        // rest of a cut message should be.
        shutdown(e.handle(), SHUT_WR);
        Answer a = readAnswer(e);
        ASSERT_NE(a, Answer::Nothing) << "message " << i << ": no answer and no close";
        if (a == Answer::Reply) ++replies;
        else ++closes;
        ++i;
    }
    EXPECT_EQ(replies + closes, kMessages);
    // Both outcomes have to occur, or the run would have tried just one way of dealing with bad
    // input.
    EXPECT_GT(closes, 0);
    EXPECT_GT(replies, 0);
    // The server is still whole.
    Session s;
    ASSERT_TRUE(s.connect(kSocketServer));
    EXPECT_EQ(s.drain(s.send("count 1")), "4047:1 4046:1 -205");
}

TEST(Robustness, AClientThatNeverLogsInIsDroppedAfterTheLoginTimeout) {
    server();
    const char* build = std::getenv("KES_BUILD_DIR");
    ASSERT_NE(build, nullptr);
    std::string error;
    auto driver = TransportDriver::load(std::string(build) + "/lib/libnpsock32.so", &error);
    ASSERT_TRUE(driver) << error;
    TransportEndpoint e(driver);
    ASSERT_TRUE(e.connect("127.0.0.1 " + std::to_string(server().port())));
    // The header promises 40 bytes, and five are sent: the header itself and the token type. The
    // server is left waiting for the other 35.
    const uint8_t half[] = {kPacketLogin, kPacketLast, 40, 0, kTokenLogin};
    ASSERT_TRUE(e.writeAll(half, sizeof half));
    auto start = std::chrono::steady_clock::now();
    // Longer than the 25 seconds allowed below, so a server that keeps the connection shows up as
    // a timeout and not as a test that hangs.
    e.setReadTimeout(30000);
    uint8_t buffer[64];
    size_t got = 0;
    // A single read must find the close, so a server that sent something first would fail here.
    EXPECT_EQ(e.read(buffer, sizeof buffer, &got), SourceResult::Gone);
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The lower bound tells a timeout from a server that turns the half message away at once.
    EXPECT_GT(waited, 7.0);
    EXPECT_LT(waited, 25.0);
}

TEST(Robustness, SixtyFourSessionsAtOnce) {
    // Called before the threads start, so that none of them is the first to ask for the server.
    server();
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int n = 0; n < 64; ++n)
        threads.emplace_back([&good, n] {
            Session s;
            // Odd numbers take the socket and even ones the pipe, 32 sessions each. A session that
            // fails returns early and is missing from the count.
            if (!s.connect(n % 2 ? kSocketServer : kPipeServer)) return;
            ClientCommand* cmd = s.send("rows 300;count 1");
            int32_t type = 0;
            if (ct_results(cmd, &type) != VC_SUCCEED || type != VC_ROW_RESULT) return;
            if (fetchAndCheckRows(cmd, 64) != 300) return;
            if (s.drain(cmd) != "4046:300 4047:1 4046:1 -205") return;
            ++good;
        });
    // The threads hold good by reference, so they must end before it is read or goes out of scope.
    for (auto& t : threads) t.join();
    EXPECT_EQ(good, 64);
    EXPECT_TRUE(waitFor([] { return server().sessions() == 0; }));
}

namespace {

// A server of the test's own on the codec: it logs the client on, answers
// the first request with part of a reply (or with bytes that break the
// protocol), and goes away.
void halfServer(std::shared_ptr<TransportDriver> driver, TransportEndpoint* listener, bool garbage) {
    // Serves one connection on a thread of its own. The listener belongs to the caller and has to
    // outlive this function.
    TransportEndpoint e(driver);
    if (!e.accept(*listener)) return;
    MessageReader reader(&e, true, 1 << 20);
    PacketWriter writer(&e, 512);
    uint8_t type;
    if (reader.beginMessage(&type) != ReadStatus::Ok || reader.readWholeMessage() != ReadStatus::Ok) return;
    ByteCursor in(reader.data(), reader.available());
    LoginToken login;
    in.u8();
    if (decode(in, login) != Decode::Ok) return;
    reader.consume(reader.available());
    LoginVerifier v;
    // The challenge carries the same salt and iteration count as this verifier, which lets a
    // client with kPassword work out a matching proof.
    makeVerifier(kPassword, "0123456789abcdef", 1000, v);
    ChallengeToken ch{v.salt, v.iterations, std::string(kNonceSize, 's')};
    writer.begin(kPacketReply);
    encode(writer, ch);
    writer.end();
    if (reader.beginMessage(&type) != ReadStatus::Ok || reader.readWholeMessage() != ReadStatus::Ok) return;
    ByteCursor pin(reader.data() + 1, reader.available() - 1);
    ProofToken proof;
    decode(pin, proof);
    reader.consume(reader.available());
    uint8_t serverProof[kKeySize];
    // Also fills serverProof, which the login answer below carries, so the check has to come
    // before that answer.
    if (!checkProof(v, authMessage(login.user, login.nonce, ch.nonce, ch.salt), proof.proof, serverProof))
        return;
    writer.begin(kPacketReply);
    encode(writer, LoginAckToken{0, login.level, login.packetSize, "HALF", "Kestrion/11.0.2",
                                 std::string(reinterpret_cast<char*>(serverProof), kKeySize)});
    encode(writer, DoneToken{0, 0, -1});
    writer.end();
    // Waits for the first request, whatever it says, so that the client has finished its login and
    // has a command under way when things go wrong.
    if (reader.beginMessage(&type) != ReadStatus::Ok || reader.readWholeMessage() != ReadStatus::Ok) return;
    if (garbage) {
        // The framing is right: length 8 is the header and four bytes, and the packet is marked as
        // the last. What breaks the protocol is the body.
        const uint8_t junk[] = {kPacketReply, kPacketLast, 8, 0, 0x7f, 1, 2, 3};
        e.writeAll(junk, sizeof junk);
    } else {
        ByteBuffer body;
        RowFormatToken f;
        f.columns.resize(1);
        f.columns[0].name = "x";
        f.columns[0].clientType = 8;
        f.columns[0].serverType = 56;
        f.columns[0].maxLength = 4;
        encode(body, f);
        // The length is given because the row holds zero bytes. The client side of the test reads
        // the value 1 from it.
        body.put("\x85\x04\x01\x00\x00\x00", 6);
        // One packet that is not the last, then the connection closes.
        const uint16_t length = uint16_t(body.bytes.size() + 4);
        std::vector<uint8_t> packet = {kPacketReply, 0, uint8_t(length), uint8_t(length >> 8)};
        packet.insert(packet.end(), body.bytes.begin(), body.bytes.end());
        e.writeAll(packet.data(), packet.size());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    e.close();
}

} // namespace

TEST(Robustness, AServerThatGoesAwayOrBreaksTheProtocolLeavesADeadConnection) {
    const char* build = std::getenv("KES_BUILD_DIR");
    ASSERT_NE(build, nullptr);
    std::string error;
    auto driver = TransportDriver::load(std::string(build) + "/lib/libnpsock32.so", &error);
    ASSERT_TRUE(driver) << error;
    for (bool garbage : {false, true}) {
        SCOPED_TRACE(garbage ? "garbage" : "gone");
        TransportEndpoint listener(driver);
        // Port 0 lets the system choose a free port, which getsockname then reports for the ini
        // entry. Listening starts before the client can look the name up.
        ASSERT_TRUE(listener.listen("127.0.0.1 0"));
        sockaddr_in a{};
        socklen_t len = sizeof a;
        getsockname(listener.handle(), reinterpret_cast<sockaddr*>(&a), &len);
        static int runs = 0; // a new entry each run: the first of a name is found
        const std::string name = (garbage ? "GARBAGE" : "HALFWAY") + std::to_string(++runs);
        {
            // Appending keeps the other entries. The block ends the stream's life, so the entry is
            // written out before the client connects.
            std::ofstream ini(server().baseDir() + "/ini/sql.ini", std::ios::app);
            ini << "[" << name << "]\nquery=npsock32,127.0.0.1," << ntohs(a.sin_port) << "\n";
        }
        std::thread fake(halfServer, driver, &listener, garbage);
        // A failed ASSERT returns from the test, and destroying a thread that was not joined would
        // end the program. Declared after the thread, this joins it first, and before the listener
        // goes.
        struct Join {
            std::thread& t;
            ~Join() { t.join(); }
        } join{fake};
        {
            Session s;
            ASSERT_TRUE(s.connect(name.c_str()));
            ClientCommand* cmd = s.send("anything");
            int32_t type = 0, rows = 0;
            if (!garbage) {
                ASSERT_EQ(ct_results(cmd, &type), VC_SUCCEED);
                ClientDataFormat f{};
                ASSERT_EQ(ct_describe(cmd, 1, &f), VC_SUCCEED);
                int32_t values[10];
                // Room for ten rows where one arrives: the fetch fails when the connection ends,
                // yet still has to report the row it got.
                f.count = 10;
                ASSERT_EQ(ct_bind(cmd, 1, &f, values, nullptr, nullptr), VC_SUCCEED);
                EXPECT_EQ(ct_fetch(cmd, VC_UNUSED, VC_UNUSED, VC_UNUSED, &rows), VC_FAIL);
                EXPECT_EQ(rows, 1) << "the row that came before the end";
                EXPECT_EQ(values[0], 1);
                EXPECT_TRUE(s.messages.has(4) || s.messages.has(6));
            } else {
                EXPECT_EQ(ct_results(cmd, &type), VC_FAIL);
                EXPECT_TRUE(s.messages.has(6));
            }
            int32_t status = 0;
            ASSERT_EQ(ct_con_props(s.connection, VC_GET, VC_PROP_STATUS, &status, 4, nullptr), VC_SUCCEED);
            EXPECT_TRUE(status & VC_CONSTAT_DEAD);
            // Cleared so that the last check sees messages posted from here on, not those of the
            // first failure.
            s.messages.clear();
            EXPECT_EQ(ct_results(cmd, &type), VC_END_RESULTS);
            EXPECT_EQ(ct_send(cmd), VC_FAIL);
            EXPECT_FALSE(s.messages.client.empty()) << "a failure always posts a message";
        }
    }
}
