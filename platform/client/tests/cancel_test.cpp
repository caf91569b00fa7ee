// Cancels against the test server over both drivers: a long value or bulk
// stream given up before ct_send, and ct_cancel from a second thread while
// the first waits for the server.
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "platform/client/tests/clienttesting.h"

namespace {

const char* const kServers[] = {kSocketServer, kPipeServer};

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int32_t connectionStatus(ClientConnection* con) {
    int32_t v = -1;
    EXPECT_EQ(ct_con_props(con, VC_GET, VC_PROP_STATUS, &v, 4, nullptr), VC_SUCCEED);
    return v;
}

// Runs a batch on a command of its own and gives its results as drain does.
std::string run(Session& s, const std::string& batch) {
    ClientCommand* cmd = s.send(batch);
    std::string out = s.drain(cmd);
    EXPECT_EQ(ct_cmd_drop(cmd), VC_SUCCEED);
    return out;
}

bool lostOrMalformed(const Recorded& r) { return r.has(4) || r.has(5) || r.has(6); }

TEST(CancelStream, GivesTheStreamUpUnsentAndTheConnectionGoesOn) {
    struct Case {
        int32_t kind;
        bool longValue;     // a long value (send data) rather than a bulk stream
        size_t bytes;       // 300: all still buffered; 300000: packets are out already
        bool viaConnection; // ct_cancel(connection, NULL) rather than (NULL, command)
    };
    const Case cases[] = {
        {VC_CANCEL_ALL, false, 300, false},   {VC_CANCEL_ALL, false, 300000, false},
        {VC_CANCEL_ATTN, false, 300000, true}, {VC_CANCEL_ALL, false, 300000, true},
        {VC_CANCEL_ALL, true, 300000, false},  {VC_CANCEL_ATTN, true, 300, true},
    };
    for (const char* name : kServers) {
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(name) + " kind " + std::to_string(k.kind) + (k.longValue ? " long value " : " bulk ") +
                         std::to_string(k.bytes) + (k.viaConnection ? " via connection" : " via command"));
            Session s;
            ASSERT_TRUE(s.connect(name));
            ClientCommand* cmd = nullptr;
            ASSERT_EQ(ct_cmd_alloc(s.connection, &cmd), VC_SUCCEED);
            const std::string valueName = k.longValue ? "cancelled.v" : "bulk";
            // What arrived last, so that a stream that must not arrive shows.
            auto sendWhole = [&](const std::string& value) {
                if (k.longValue) {
                    ASSERT_EQ(ct_command(cmd, VC_SEND_DATA_CMD, nullptr, VC_UNUSED, VC_UNUSED), VC_SUCCEED);
                    ClientIoDesc io{};
                    io.datatype = VC_IMAGE_TYPE;
                    io.totalLength = int32_t(k.bytes);
                    std::strcpy(io.name, valueName.c_str());
                    io.nameLength = int32_t(valueName.size());
                    ASSERT_EQ(ct_data_info(cmd, VC_SET, VC_UNUSED, &io), VC_SUCCEED);
                } else {
                    ASSERT_EQ(ct_command(cmd, VC_BULK_CMD, nullptr, VC_UNUSED, VC_BULK_DATA), VC_SUCCEED);
                }
                for (size_t at = 0; at < value.size(); at += 7001) {
                    std::string piece = value.substr(at, 7001);
                    ASSERT_EQ(ct_send_data(cmd, piece.data(), int32_t(piece.size())), VC_SUCCEED);
                }
            };
            const std::string kept(k.bytes, 'k');
            sendWhole(kept);
            ASSERT_EQ(ct_send(cmd), VC_SUCCEED);
            ASSERT_EQ(s.drain(cmd).substr(0, 5), "4047:");
            ASSERT_EQ(storedLongValue(valueName), kept);

            const int attentionsBefore = server().attentions;
            sendWhole(std::string(k.bytes, 'x'));
            s.messages.clear();
            if (k.viaConnection)
                ASSERT_EQ(ct_cancel(s.connection, nullptr, k.kind), VC_SUCCEED);
            else
                ASSERT_EQ(ct_cancel(nullptr, cmd, k.kind), VC_SUCCEED);
            EXPECT_FALSE(s.messages.has(245)) << "the stream was something to cancel";
            EXPECT_EQ(server().attentions, attentionsBefore + 1);
            int32_t type = 0;
            EXPECT_EQ(ct_results(cmd, &type), VC_END_RESULTS);
            EXPECT_EQ(storedLongValue(valueName), kept) << "the cancelled stream must not arrive";
            EXPECT_EQ(connectionStatus(s.connection), VC_CONSTAT_CONNECTED);
            EXPECT_EQ(run(s, "count 2"), "4047:2 4046:2 -205");
            // The same command streams again, whole.
            const std::string again(k.bytes, 'a');
            sendWhole(again);
            ASSERT_EQ(ct_send(cmd), VC_SUCCEED);
            EXPECT_EQ(s.drain(cmd).substr(0, 5), "4047:");
            EXPECT_EQ(storedLongValue(valueName), again);
            EXPECT_FALSE(lostOrMalformed(s.messages));
        }
    }
}

// A second thread cancels while the first waits for the server: in
// ct_results before any reply (the acknowledgement comes first), in a fetch
// after packets of rows while the server is busy (it comes where the next
// packet was due), and in the middle of a long array fetch.
TEST(CancelFromAnotherThread, TheWaitingCallAnswersCancelledAndTheConnectionGoesOn) {
    enum class Wait { ResultsBeforeAnyReply, FetchAfterRows, Fetch };
    for (const char* name : kServers) {
        for (Wait wait : {Wait::ResultsBeforeAnyReply, Wait::FetchAfterRows, Wait::Fetch}) {
            for (int32_t kind : {VC_CANCEL_ATTN, VC_CANCEL_ALL}) {
                SCOPED_TRACE(std::string(name) + " wait " + std::to_string(int(wait)) + " kind " +
                             std::to_string(kind));
                Session s;
                ASSERT_TRUE(s.connect(name));
                const char* batch = wait == Wait::ResultsBeforeAnyReply ? "sleep 60000;count 1"
                                    : wait == Wait::FetchAfterRows      ? "rows 3000;sleep 60000;count 1"
                                                                        : "endless;count 1";
                ClientCommand* cmd = s.send(batch);
                int32_t type = 0, rows = 0;
                std::vector<int32_t> values(2000000);
                const bool fetching = wait != Wait::ResultsBeforeAnyReply;
                if (fetching) {
                    ASSERT_EQ(ct_results(cmd, &type), VC_SUCCEED);
                    ASSERT_EQ(type, VC_ROW_RESULT);
                    ClientDataFormat f{};
                    ASSERT_EQ(ct_describe(cmd, 3, &f), VC_SUCCEED);
                    f.count = int32_t(values.size());
                    ASSERT_EQ(ct_bind(cmd, 3, &f, values.data(), nullptr, nullptr), VC_SUCCEED);
                }
                const auto start = std::chrono::steady_clock::now();
                std::atomic<int32_t> cancelled{0};
                std::thread canceller([&] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    cancelled = ct_cancel(s.connection, nullptr, kind);
                });
                int32_t r = fetching ? ct_fetch(cmd, VC_UNUSED, VC_UNUSED, VC_UNUSED, &rows)
                                     : ct_results(cmd, &type);
                canceller.join();
                EXPECT_EQ(cancelled, VC_SUCCEED);
                EXPECT_EQ(r, VC_CANCELLED);
                EXPECT_LT(secondsSince(start), 10.0);
                if (fetching) {
                    // The rows that came before the acknowledgement.
                    EXPECT_GT(rows, 0);
                    EXPECT_LE(rows, wait == Wait::Fetch ? int32_t(values.size()) - 1 : 3000);
                }
                EXPECT_EQ(ct_results(cmd, &type), VC_END_RESULTS);
                EXPECT_EQ(connectionStatus(s.connection), VC_CONSTAT_CONNECTED);
                EXPECT_EQ(run(s, "count 3"), "4047:3 4046:3 -205");
                EXPECT_FALSE(lostOrMalformed(s.messages));
            }
        }
    }
}

TEST(CancelFromAnotherThread, CancelCurrentIsRefusedWhileACallWaits) {
    Session s;
    ASSERT_TRUE(s.connect(kSocketServer));
    ClientCommand* cmd = s.send("sleep 60000;count 1");
    std::atomic<int32_t> current{0}, attention{0};
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        current = ct_cancel(nullptr, cmd, VC_CANCEL_CURRENT);
        attention = ct_cancel(nullptr, cmd, VC_CANCEL_ATTN);
    });
    int32_t type = 0;
    EXPECT_EQ(ct_results(cmd, &type), VC_CANCELLED);
    canceller.join();
    EXPECT_EQ(current, VC_BUSY);
    EXPECT_EQ(attention, VC_SUCCEED);
    EXPECT_TRUE(s.messages.has(163));
    EXPECT_EQ(run(s, "count 1"), "4047:1 4046:1 -205");
}

// The cancel lands anywhere: before the request, while the reply is read,
// after it was complete (its acknowledgement then follows the reply), or
// between two calls. Whatever the moment, the results read are a prefix of
// the whole, they end cancelled or complete, and the next batch is exact.
TEST(CancelFromAnotherThread, ACancelAtAnyMomentLeavesTheConnectionExact) {
    const char* batch = "rows 400;count 1";
    std::mt19937 random(13);
    for (const char* name : kServers) {
        SCOPED_TRACE(name);
        Session s;
        ASSERT_TRUE(s.connect(name));
        // Cancels spread over about twice the time the whole batch takes,
        // the spread following the outcomes so that both stay frequent.
        const auto start = std::chrono::steady_clock::now();
        const std::string whole = run(s, batch);
        double spread = 2 * secondsSince(start) * 1e6 + 1;
        ASSERT_EQ(whole.substr(whole.size() - 4), "-205");
        ClientCommand* cmd = nullptr;
        ASSERT_EQ(ct_cmd_alloc(s.connection, &cmd), VC_SUCCEED);
        int completed = 0, stopped = 0;
        for (int i = 0; i < 150; ++i) {
            const int delayMicros = int(random() % unsigned(spread + 1));
            const int32_t kind = random() % 2 ? VC_CANCEL_ALL : VC_CANCEL_ATTN;
            std::atomic<int32_t> cancelled{0};
            std::thread canceller([&] {
                std::this_thread::sleep_for(std::chrono::microseconds(delayMicros));
                cancelled = ct_cancel(s.connection, nullptr, kind);
            });
            ASSERT_EQ(ct_command(cmd, VC_LANG_CMD, batch, VC_NULLTERM, VC_UNUSED), VC_SUCCEED);
            ASSERT_EQ(ct_send(cmd), VC_SUCCEED);
            std::string got = s.drain(cmd);
            canceller.join();
            // A cancel between two calls ends the command under its reader:
            // the row result it was given then describes no columns.
            for (size_t at; (at = got.find("4040(0)")) != std::string::npos;) got.replace(at, 7, "4040(15)");
            EXPECT_TRUE(cancelled == VC_SUCCEED || cancelled == VC_BUSY) << cancelled;
            const bool complete = got == whole;
            const bool cut = got.size() >= 4 && (got.substr(got.size() - 4) == "-202" || got.substr(got.size() - 4) == "-205") &&
                             whole.compare(0, got.size() - 4, got, 0, got.size() - 4) == 0;
            EXPECT_TRUE(complete || cut) << "delay " << delayMicros << ": " << got;
            (complete ? completed : stopped)++;
            spread *= complete ? 0.9 : 1.1;
            ASSERT_EQ(run(s, "count 7"), "4047:7 4046:7 -205") << "delay " << delayMicros;
            ASSERT_FALSE(lostOrMalformed(s.messages)) << "delay " << delayMicros;
        }
        // Both outcomes must have been seen for the loop to have tested anything.
        EXPECT_GT(completed, 0);
        EXPECT_GT(stopped, 0);
    }
}

} // namespace

namespace {

// ct_close with the force option from another thread ends the wait of the
// call under way (it fails, the connection is lost) and closes; the
// connection can be opened again.
TEST(CloseFromAnotherThread, AForcedCloseEndsTheWaitingCall) {
    for (const char* name : kServers) {
        SCOPED_TRACE(name);
        Session s;
        ASSERT_TRUE(s.connect(name));
        ClientCommand* cmd = s.send("sleep 60000;count 1");
        const auto start = std::chrono::steady_clock::now();
        std::atomic<int32_t> closed{0};
        std::thread closer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            closed = ct_close(s.connection, VC_FORCE_CLOSE);
        });
        int32_t type = 0;
        EXPECT_EQ(ct_results(cmd, &type), VC_FAIL);
        closer.join();
        EXPECT_EQ(closed, VC_SUCCEED);
        EXPECT_LT(secondsSince(start), 10.0);
        EXPECT_EQ(connectionStatus(s.connection), 0);
        EXPECT_EQ(ct_connect(s.connection, name, VC_NULLTERM), VC_SUCCEED);
        EXPECT_EQ(run(s, "count 4"), "4047:4 4046:4 -205");
    }
}

} // namespace
