// A small server program on vserver for the client library's tests: it
// knows two logins and answers a tiny command language, one statement per
// ';'-separated piece of a batch:
//   rows N      a row result of N rows of every datatype (see expectRow)
//   endless     rows until the client interrupts
//   count N     a statement that changed N rows
//   fail        error 208 and a failed statement
//   msg         an informational message, severity 0
//   sleep MS    busy for MS milliseconds, watching for attention
//   level       one row: thread properties 203 and 204
//   use NAME    changes the database
//   longvalue NAME  one row (7, the long value stored under NAME as image, "tail")
// and, in featureserver.cpp: the procedures addmul and nulls, prepared
// statements "echo ? ...", cursors on "numbers N", long values and bulk
// streams kept by name, and options 5029 and 5032.
// It listens through both transport drivers, and a fixture writes the
// address file and driver list into a temporary base directory.
#ifndef KES_PLATFORM_CLIENT_TESTS_TESTSERVER_H
#define KES_PLATFORM_CLIENT_TESTS_TESTSERVER_H

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/client/clientdataformat.h"
#include "platform/server/serverlibrary.h"

constexpr int kRowColumns = 15;

// The values of row i of "rows N", as the client must see them.
struct ExpectedRow {
    bool nullFixed; // columns 1-12 are NULL
    bool nullText;  // column 13 is NULL
    uint8_t tiny;
    int16_t small;
    int32_t integer;
    float real;
    double dbl;
    uint8_t bit;
    ClientDateTime datetime;
    ClientSmallDateTime smalldatetime;
    int64_t money;
    int32_t smallmoney;
    ClientNumeric numeric; // numeric(38,4)
    ClientNumeric decimal; // decimal(10,2)
    std::string varchar;
    std::string chars;
    std::string binary;
};
ExpectedRow expectRow(int i);

class TestServer {
public:
    // Starts both listeners and writes the base directory's files.
    TestServer();
    ~TestServer();

    const std::string& baseDir() const { return base_; }
    int port() const { return port_; }
    int sessions() const; // running sessions of both listeners
    std::atomic<int> attentions{0};
    std::atomic<int> disconnects{0};

private:
    ServerInstance* socketServer_ = nullptr;
    ServerInstance* pipeServer_ = nullptr;
    std::string base_;
    int port_ = 0;
};

void handleFeatures(ServerInstance* server);
bool sendLongValue(ServerThread* thread, const std::string& name, bool last);
// What a long value or bulk stream ("bulk") left on the server.
std::string storedLongValue(const std::string& name);

// Server entries of the address file.
constexpr const char* kSocketServer = "KES_SOCKET";
constexpr const char* kPipeServer = "KES_PIPE";
constexpr const char* kUser = "tester";
constexpr const char* kPassword = "s3cret-pass";

#endif
