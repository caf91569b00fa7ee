// How the benchmarks log on to a running kestriond through the client
// library: one context, connection and command, with the server's and the
// library's messages printed on stderr.
#ifndef KES_BENCH_COMMON_KESTRIONSESSION_H
#define KES_BENCH_COMMON_KESTRIONSESSION_H

#include <cstdint>

#include "platform/client/clientlibrary.h"

namespace bench {

struct KestrionLogin {
    const char* program = "";  // names the program in its messages
    const char* server = "";   // a server name the client library resolves
    const char* user = "sa";
    int32_t version = VC_VERSION_1100;
    int32_t packetSize = 8192;  // the server's default largest packet
    bool bulk = false;          // a bulk copy login
};

// Closes and drops what it opened, in order, when it goes.
class KestrionSession {
public:
    KestrionSession() = default;
    KestrionSession(const KestrionSession&) = delete;
    KestrionSession& operator=(const KestrionSession&) = delete;
    ~KestrionSession();

    // Logs on with the password from KESTRION_PASSWORD (never from the
    // command line) and allocates the command; false, having said why on
    // stderr, when that fails.
    bool open(const KestrionLogin& login);

    ClientConnection* connection() const { return con_; }
    ClientCommand* command() const { return cmd_; }

private:
    ClientContext* ctx_ = nullptr;
    ClientConnection* con_ = nullptr;
    ClientCommand* cmd_ = nullptr;
    bool initialised_ = false;
    bool connected_ = false;
};

} // namespace bench

#endif
