// A client library that plays a server for the bulk-copy tests: it answers
// the description queries from a table definition, decodes the bulk stream
// with the row-image reader, and records every call the library makes.
// With asynchronous network I/O its calls answer -2 and complete one at a
// time inside ct_poll, through the installed completion handler.
#ifndef KES_BULK_TESTS_FAKECLIENT_H
#define KES_BULK_TESTS_FAKECLIENT_H

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bulk/blkclient.h"
#include "bulk/bulkcp.h"

namespace faketest {

using Bytes = std::vector<uint8_t>;

struct Column {
    Column() = default;
    Column(std::string n, int t, int len, int st, int off)
        : name(std::move(n)), type(t), length(len), status(st), offset(off)
    {
    }
    std::string name;
    int type = 56;      // server type
    int length = 4;
    int status = 0;
    int offset = 0;     // >= 0 fixed, < 0 variable number
    int defaultId = 0;  // non-zero: the column has a default
    Bytes defaultValue; // in the column's client datatype
    int precision = 0, scale = 0;
};

struct Table {
    std::string name;
    int minlen = 1, maxlen = 1962;
    std::vector<Column> columns;
};

struct Value {
    bool isInt = false;
    int64_t number = 0;
    Bytes bytes;
    static Value of(int64_t n) { Value v; v.isInt = true; v.number = n; return v; }
    static Value of(const std::string& s) { Value v; v.bytes.assign(s.begin(), s.end()); return v; }
    static Value of(const Bytes& b) { Value v; v.bytes = b; return v; }
};

struct Result {
    int32_t type = VC_CMD_DONE;
    std::vector<ClientDataFormat> formats;
    std::vector<std::vector<Value>> rows;
    int32_t count = -1;
};

// One row as the server decoded it: the row image and, by table column,
// the column's bytes (absent when it has no data).
struct DecodedRow {
    Bytes image;
    std::map<int, Bytes> values;
    std::map<int, Bytes> texts;
};

struct FakeServer {
    // Connection and context properties.
    int32_t bulkLogin = 1;
    int32_t level = 7364;
    int32_t netio = VC_SYNC_IO;
    int32_t contextVersion = 112;
    int32_t notify = 0;
    Bytes connectionData;
    bool refuseBatch = false; // the server fails the next batch end
    int32_t describeAs = 0;   // non-zero: describe tables as at this level
    std::string allocationFailsAt; // this call throws std::bad_alloc once ("send", "results", "send_data")
    bool discard = false;     // count the stream's pieces and keep nothing (benchmarks)
    int64_t discardedPieces = 0;
    int64_t discardedBytes = 0;
    Table table;

    // Handlers the library and the tests installed.
    ClientMessageHandler clientHandler = nullptr;
    CompletionHandler completionHandler = nullptr;

    // What happened.
    std::vector<std::string> log;       // one line per server-facing call
    std::vector<std::string> languages; // language texts sent
    std::vector<DecodedRow> rows;       // rows decoded from bulk streams
    std::vector<int32_t> batchCounts;   // row count of every batch end
    Bytes stream;                       // the bulk stream of the open batch
    bool streamOpen = false;

    // Replies of the command being read.
    std::deque<Result> pending;
    Result current;
    size_t rowCursor = 0;
    struct Binding {
        ClientDataFormat format{};
        void* buffer = nullptr;
        int32_t* copied = nullptr;
    };
    std::map<int32_t, Binding> bindings;

    // Asynchronous completions waiting for ct_poll.
    std::deque<int32_t> completions;
    int32_t commandsAllocated = 0;

    ClientConnection* connection();
    ClientContext* context();
    ClientCommand* command();
    const bulk::BlkClient& client();

    std::vector<Result> answer(const std::string& text);
    void endBatch();
    int32_t finish(int32_t code); // the answer of a call that talks to the server
};

// The server of the running test.
FakeServer& server();
void resetServer();

// Client messages the library reported, with their texts.
struct Reported {
    int origin, number;
    std::string text;
};
extern std::vector<Reported> reported;
int32_t recordMessage(ClientContext*, ClientConnection*, ClientMessage* message);

// Column values in the client's layouts.
Bytes int32Bytes(int32_t v);

} // namespace faketest

#endif
