// A kestriond for the gateway tests, and client logins that reach either it
// or a gateway in front of it.
#ifndef KES_BULK_EXAMPLES_TESTS_GATEWAYFIXTURE_H
#define KES_BULK_EXAMPLES_TESTS_GATEWAYFIXTURE_H

#include <string>

#include "bulk/bulkcp.h"
#include "server/tests/serverfixture.h"

namespace kes::test {

// sql.ini names the server KESTRION (the entry the fixture's clients use)
// and KESREAL (the entry a gateway program forwards to); a gateway's
// address is set aside for the logins that go through it.
class GatewayPlace {
public:
    bool startServer();
    void setGateway(int32_t port);
    const std::string& gatewayAddress() const { return gateway_; }
    const std::string& serverAddress() const { return server_; }
    KestriondProcess server;

private:
    std::string server_, gateway_;
};

// Points KESTRION at address while a client logs in, then back at the
// server.
bool connectThrough(Client& client, const std::string& address);

// A login with the bulk-copy flag at a protocol level, to the server or
// through a gateway (its address).
struct BulkLogin {
    explicit BulkLogin(int32_t level, const std::string& through = "");
    Client client{VC_VERSION_112};
    bool connected = false;
};

} // namespace kes::test

#endif
