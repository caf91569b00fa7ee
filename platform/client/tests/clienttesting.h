// What the end-to-end tests share: one test server per program, and a
// client session that records every message its handlers receive.
#ifndef KES_PLATFORM_CLIENT_TESTS_CLIENTTESTING_H
#define KES_PLATFORM_CLIENT_TESTS_CLIENTTESTING_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/client/clientlibrary.h"
#include "platform/client/supportlibrary.h"
#include "platform/client/tests/testserver.h"

TestServer& server();

struct Recorded {
    std::vector<int> client; // low bytes
    std::vector<int> clientSeverity;
    std::vector<int> server;
    std::vector<std::string> texts;
    bool cancelOnTimeout = false;
    bool has(int clientNumber) const;
    bool hasServer(int number) const;
    void clear();
};

class Session {
public:
    explicit Session(int version = VC_VERSION_1100);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Logs on; level 0 and byteOrder -1 keep the defaults.
    bool connect(const char* serverName, const char* user = kUser,
                 const char* password = kPassword, int level = 0, int byteOrder = -1);
    // A command with the batch sent.
    ClientCommand* send(const std::string& text);
    // Reads every result of the command (rows cancelled), in order, as
    // "type" or "type:count" words.
    std::string drain(ClientCommand* cmd);

    ClientContext* context = nullptr;
    ClientConnection* connection = nullptr;
    Recorded messages;
};

// Binds the 15 columns of a "rows N" result, count rows at a time, and checks
// every fetched row against expectRow. Answers the rows read.
int fetchAndCheckRows(ClientCommand* cmd, int count);

#endif
