// The server library's inner records: the server with its listener and
// sessions, and one session (a ServerThread) with its reader and writer.
#ifndef KES_PLATFORM_SERVER_SERVERSTATE_H
#define KES_PLATFORM_SERVER_SERVERSTATE_H

#include <atomic>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/protocol/packetio.h"
#include "platform/protocol/tokens.h"
#include "platform/protocol/transportdriver.h"
#include "platform/server/serverlibrary.h"

struct ServerInstance {
    std::mutex lock;
    std::string name = "KESTRION";
    std::string version = "Kestrion/11.0.2/P/Linux/x86_64/1/OPT/2026";
    int32_t maxPacket = int32_t(kesproto::kServerPacketSizeMaxDefault);
    int32_t maxLevel = kesproto::kLevelHighest;
    int32_t maxText = int32_t(kesproto::kMaxLanguageText);
    int32_t loginTimeout = 60;
    int32_t maxPending = 64;
    std::atomic<int32_t> pending{0}; // sessions accepted whose login has not ended
    uint8_t userData[16] = {};
    int32_t userDataLength = 0;
    ServerEventHandler handlers[SRV_EV_COUNT] = {};
    ServerLoginLookup lookup = nullptr;
    void* lookupData = nullptr;
    uint8_t decoyKey[32] = {}; // derives decoy salts for unknown users

    std::shared_ptr<kesproto::TransportDriver> driver;
    std::unique_ptr<kesproto::TransportEndpoint> listener;
    std::thread acceptor;
    std::atomic<bool> stopping{false};
    int32_t port = 0;
    std::atomic<int32_t> nextSession{1};
    std::atomic<int32_t> running{0};
    std::list<std::unique_ptr<ServerThread>> sessions; // under lock
};

struct ServerColumn {
    kesproto::ColumnFormat format;
    // How its values travel, fixed when it is described.
    enum class Shape : uint8_t { Fixed, Numeric, Variable } shape = Shape::Variable;
    uint8_t prefix = 1;      // bytes of the length prefix (4 for text and image)
    uint8_t width = 0;       // a fixed-length value's bytes
    uint32_t sending = 0;    // the current row's value bytes (0: NULL)
    bool empty = false;      // the current row's value is empty: sent as one byte
    int32_t boundType = -1;
    int32_t boundMaxLength = 0;
    const uint8_t* data = nullptr;
    const int32_t* length = nullptr;
    const int16_t* indicator = nullptr;
};

struct ServerThread : kesproto::PacketSink {
    explicit ServerThread(ServerInstance* server);
    ~ServerThread() override;

    bool writeAll(const uint8_t* data, size_t size) override;

    void run();
    bool login();
    // Closes a connection accepted over the bound of pending logins, after
    // telling the program (SRV_EV_LOGIN_REFUSED) who was refused.
    void refuseBeforeLogin(const char* reason);
    void serve();
    void beginReply();
    void finishReply();
    bool noticeAttention(int milliseconds);
    void sendMessage(int32_t number, int32_t severity, const std::string& text);
    bool sendRowFormat(uint8_t code = kesproto::kTokenRowFormat);

    ServerInstance* server;
    std::unique_ptr<kesproto::TransportEndpoint> endpoint;
    std::unique_ptr<kesproto::MessageReader> reader;
    std::unique_ptr<kesproto::PacketWriter> writer;
    std::thread thread;
    std::atomic<bool> finished{false};

    int32_t session = 0;
    kesproto::LoginToken login_;
    std::string peer;    // the client's address, for the program's log
    std::string refusal; // why the login was refused
    uint16_t level = kesproto::kLevelHighest;
    int32_t maxText = 0; // the server's maximum text when the session began
    bool swapValues = false;
    std::string database;
    bool databaseChanged = false;
    uint8_t userData[16] = {};
    int32_t userDataLength = 0;
    int32_t bulkState = 0;

    // The reply being written.
    bool replyOpen = false;
    bool replyEnded = false;
    bool attention = false;
    bool failed = false; // the client has gone or the writer failed
    std::string_view batch;
    std::vector<ServerColumn> columns;
    bool formatSent = false;
    std::vector<uint8_t> rowBuffer;

    // The request of the running event (procedure, dynamic, cursor, option).
    ServerRequest request{};
    std::vector<kesproto::ColumnFormat> params;
    std::vector<std::string> paramValues; // host byte order; NULL when paramNull
    std::vector<bool> paramNull;
    bool moreRequests = false; // more operations of the message follow this one
    bool requestDone = false;  // this operation's DONE has been sent

    // A long value or bulk stream being read.
    kesproto::SendDataToken sendData;
    bool streamOpen = false;
    size_t pieceToConsume = 0;

    // The bulk routines (serverbulk.h): the piece being read byte by byte,
    // and character-set translation problems not yet reported.
    static constexpr uint32_t kMagic = 0x4b534254; // a live session
    uint32_t magic = kMagic;
    const uint8_t* bulkPiece = nullptr;
    int32_t bulkPieceLength = 0;
    int32_t bulkPieceUsed = 0;
    bool bulkEnded = false;
    bool bulkGone = false; // the stream ended without the client's end
    int32_t charsetProblems = 0;

    void serveRequests(uint8_t type);
    bool refuseOverlong();
    void sendTooLong();
    void serveStream();
    void noteBulkRequest();  // an "insert bulk" batch starts a bulk copy-in
    void beginBulkStream();  // the bulk routines' view of a new stream
    bool readParams(kesproto::ByteCursor& in);
    void runRequest(int event);
};

ServerEventHandler handlerOf(ServerInstance* s, int event);

#endif
