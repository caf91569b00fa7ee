// The client library's connection and command records, and the reading
// machinery they share: a deadline on every wait, the token reader over
// the connection's reply, and message posting.
#ifndef KES_PLATFORM_CLIENT_CLIENTSTATE_H
#define KES_PLATFORM_CLIENT_CLIENTSTATE_H

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/client/clientlibrary.h"
#include "platform/client/contextstate.h"
#include "platform/protocol/packetio.h"
#include "platform/protocol/tokens.h"
#include "platform/protocol/transportdriver.h"

// Reads of a connection end at a deadline (no deadline: -1).
class DeadlineSource : public kesproto::PacketSource {
public:
    kesproto::SourceResult read(uint8_t* buffer, size_t capacity, size_t* got) override;
    void setDeadline(int seconds);
    kesproto::TransportEndpoint* endpoint = nullptr;

private:
    std::chrono::steady_clock::time_point deadline_{};
    bool limited_ = false;
};

struct Binding {
    bool set = false;
    int32_t datatype = 0;
    int32_t format = 0;
    int32_t maxLength = 0;
    int32_t stride = 0;
    uint8_t* buffer = nullptr;
    int32_t* copied = nullptr;
    int16_t* indicator = nullptr;
    int32_t count = 1;
    bool convert = false; // the bound datatype differs from the column's
};

enum class Phase {
    Idle,        // nothing sent
    Reading,     // sent; the next token decides the next result
    InRows,      // a row result whose rows are not all read
    Held,        // a result whose rows are held by the command (4041, 4042, 4043)
    Described,   // a describe result (4051): formats only
    RowsDone,    // the DONE after the rows was read: 4046 comes next
    DonePending, // 4047 or 4048 answered: 4046 comes next
    Ended        // no more results
};

// A parameter as it travels: its format and its value in the wire layout
// (an empty value is NULL).
struct Parameter {
    kesproto::ColumnFormat format;
    std::string value;
};

// One operation of a procedure call, dynamic statement or cursor, gathered
// by ct_command, ct_dynamic or ct_cursor and sent by ct_send.
struct PendingRequest {
    uint16_t operation = 0;
    uint16_t option = 0;
    std::string name; // procedure, statement id or cursor name
    std::string text;
    std::vector<Parameter> params;
};

// Command kinds of our own beside the ct_command kinds.
constexpr int32_t kKindDynamic = 1;
constexpr int32_t kKindCursor = 2;

struct ClientCommand {
    uint32_t magic = kCommandMagic;
    ClientConnection* connection = nullptr;
    uint8_t userData[16] = {};
    int32_t userDataLength = 0;
    int32_t kind = 0;
    std::string text;
    bool commandSet = false;

    Phase phase = Phase::Idle;
    bool moreAfterDone = false;
    int32_t rowCount = -1;
    std::vector<kesproto::ColumnFormat> format;
    std::vector<Binding> binds;

    // Procedure calls, dynamic statements and cursors.
    std::vector<PendingRequest> requests;
    int32_t heldType = 0;               // the result type of the held rows
    std::vector<std::string> held;      // rows (their values, without the token code)
    size_t heldNext = 0;
    std::string cursorName;
    int32_t cursorRows = 1;
    bool cursorAtEnd = false;

    // The last fetched row, for ct_get_data and ct_data_info.
    std::string lastRow;
    bool lastRowValid = false;
    int32_t getItem = 0;
    size_t getOffset = 0;
    bool getItemDone = false;

    // Long values sent with ct_send_data.
    ClientIoDesc ioDesc{};
    bool ioDescSet = false;
    bool streaming = false; // a packet 0x07 message is open
    uint64_t streamed = 0;
};

struct ClientConnection {
    uint32_t magic = kConnectionMagic;
    ClientContext* context = nullptr;

    // Properties.
    std::string user, password, application, host, directoryProvider, securityProvider;
    int32_t level = 7364;
    int32_t packetSize = 4096;
    uint8_t userData[16] = {};
    int32_t userDataLength = 0;
    int32_t netio = VC_SYNC_IO;
    int32_t bulkLogin = 0;
    ClientLocale* locale = nullptr;
    int32_t notify = 0;
    int32_t passwordEncryption = 0;
    int32_t byteOrder = 0;
    ClientMessageHandler clientHandler = nullptr;
    ServerMessageHandler serverHandler = nullptr;
    CompletionHandler completionHandler = nullptr;

    // State.
    bool connected = false;
    bool dead = false;
    bool loggingIn = false;
    bool swap = false;
    int readDepth = 0; // calls that are reading the reply (handlers run inside)
    std::unique_ptr<kesproto::TransportEndpoint> endpoint;
    DeadlineSource source;
    std::unique_ptr<kesproto::PacketWriter> writer;
    std::unique_ptr<kesproto::MessageReader> reader;
    ClientCommand* active = nullptr; // whose reply is on the wire
    bool replyOpen = false;          // the reply's last DONE is not read yet
    bool replyBegun = false;         // its first packet header has been read
    std::string serverName, serverVersion, database;
    std::vector<ClientCommand*> commands;
    ClientCommand* streaming = nullptr; // whose long value or bulk stream is being written
    std::vector<std::pair<int32_t, std::string>> options; // what ct_options set

    // One asynchronous operation at a time (docs/protocol.md section 15).
    ClientCommand* asyncCommand = nullptr;
    int32_t asyncFunction = 0; // 0: none pending
    int32_t asyncStatus = 0;
    int32_t* asyncResultType = nullptr;
    int32_t* asyncRows = nullptr;
    bool asyncDeferred = false; // started in deferred mode: done when polled
    bool polling = false;       // inside ct_poll: calls complete at once
    int32_t debugFlags = 0;
    int debugFd = -1;
    std::string routine; // the call running, for message texts

    // Threads. One thread at a time makes calls on a connection and its
    // commands; each call holds callLock for its length. ct_cancel may come
    // from another thread: when callLock is taken, it only sends the
    // attention, under writeLock, and the call under way reads up to the
    // acknowledgement. writeLock also guards replyAwaited and the endpoint's
    // life, so that the attention goes out only while a reply is awaited.
    std::recursive_mutex callLock;
    std::recursive_mutex cancelLock; // held by each ct_cancel, before callLock
    std::mutex writeLock;
    bool replyAwaited = false;             // a request is out and its reply not all read (writeLock)
    std::atomic<bool> attentionSent{false}; // set before the attention byte is written
    bool interrupted = false; // the call under way met the acknowledgement of an attention

    ~ClientConnection();

    // Messages.
    void post(int number, int severity, const std::string& text, int osNumber = 0);
    // As post, for a routine other than the one in `routine` (another thread's).
    void postAs(const std::string& routineName, int number, int severity, const std::string& text,
                int osNumber = 0);
    void postServer(const kesproto::MessageToken& m);
    void debug(const std::string& line);

    // Reading the reply. Every false means the call fails: the reason has
    // been posted, and the connection may now be dead.
    bool beginRead(int timeoutSeconds);
    bool need(size_t n);
    bool more();
    bool onReadFailure(kesproto::ReadStatus s);
    bool drainAttention();
    bool sendAttention();
    // Writes one request whole under the write lock, so that an attention
    // from another thread never lands inside it, and marks its reply awaited;
    // a failed write ends the connection.
    template <class Write> bool writeRequest(Write write) {
        bool written;
        {
            std::lock_guard<std::mutex> writing(writeLock);
            written = write();
            if (written) replyAwaited = true;
        }
        if (!written) die(5, "writing to the server failed.");
        return written;
    }
    // The acknowledgement met where a reply or its next packet was due.
    bool acknowledgementMet(bool headerRead);
    // Ends the long value or bulk stream of cmd unsent: attention, acknowledgement.
    bool cancelStream(ClientCommand* cmd);
    // ct_cancel from a thread other than the one whose call is under way.
    int32_t cancelFromAnotherThread(int32_t kind);
    void die(int number, const std::string& text);
    void closeTransport();
    bool writeAttention(); // under writeLock
    int queryTimeout() const;

    template <class Token, class Decoder> bool readToken(Token& t, Decoder decode) {
        for (;;) {
            kesproto::ByteCursor in(reader->data() + 1, reader->available() - 1);
            kesproto::Decode d = decode(in, t);
            if (d == kesproto::Decode::Ok) {
                reader->consume(1 + size_t(in.position() - (reader->data() + 1)));
                return true;
            }
            if (d == kesproto::Decode::Bad) {
                die(6, "the server sent a malformed reply.");
                return false;
            }
            if (!more()) return false;
        }
    }
    // After the reply's last DONE: the message must end there.
    bool endReply();
};

// Holds a connection for the length of a call (see callLock).
using CallGuard = std::lock_guard<std::recursive_mutex>;

// Keeps the connection's "reading" mark for the length of a call.
struct ReadScope {
    explicit ReadScope(ClientConnection* c) : c_(c) { ++c_->readDepth; }
    ~ReadScope() { --c_->readDepth; }
    ClientConnection* c_;
};

inline bool validConnection(const ClientConnection* c) {
    return c && c->magic == kConnectionMagic;
}
inline bool validCommand(const ClientCommand* c) { return c && c->magic == kCommandMagic; }

// Routines shared by the files of the library.
std::string clientVersionText();
bool resolveServer(ClientConnection* c, const std::string& name, std::string* driver,
                   std::string* address);
bool loginExchange(ClientConnection* c);
void dropCommandState(ClientCommand* cmd);
// Asynchronous operations (async.cpp): whether a call on the connection
// goes pending now; whether the connection is free of a pending operation
// (else message 163 is posted); and the start of a pending operation.
bool asynchronous(const ClientConnection* c);
bool asyncIdle(ClientConnection* c);
int32_t startAsync(ClientConnection* c, ClientCommand* cmd, int32_t function, int32_t* resultType,
                   int32_t* rowsRead);
int32_t resultsNow(ClientCommand* cmd, int32_t* resultType);
int32_t fetchNow(ClientCommand* cmd, int32_t* rowsRead);
bool writeRequests(ClientConnection* c, ClientCommand* cmd);
// A language batch with the positional parameters ct_param gave it.
bool writeLanguage(ClientConnection* c, ClientCommand* cmd);
int32_t setProcedureCall(ClientCommand* cmd, const void* text, int32_t length);
bool endStream(ClientConnection* c, ClientCommand* cmd);
int32_t setIoDesc(ClientCommand* cmd, const ClientIoDesc* d);
bool skipRows(ClientCommand* cmd);
// The usage message for a text above kMaxLanguageText ("command",
// "statement", "cursor").
inline std::string tooLongText(const char* what, size_t length) {
    return std::string("the ") + what + " text of " + std::to_string(length) +
           " bytes is longer than the client allows (" +
           std::to_string(kesproto::kMaxLanguageText) + " bytes).";
}

#endif
