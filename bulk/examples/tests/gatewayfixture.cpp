/*
 * Starts the server process and rewrites sql.ini so that a login reaches either it or a gateway.
 * startServer has to succeed first, because it records the address that writeIni puts under
 * KESREAL and that connectThrough restores under KESTRION.
 */
#include "bulk/examples/tests/gatewayfixture.h"

#include <fstream>

namespace kes::test {

namespace {

std::string realAddress;

void writeIni(const std::string& kestrion)
{
    std::ofstream(testPlace().base + "/ini/sql.ini")
        << "[KESTRION]\nQUERY=" << kestrion << "\n[KESREAL]\nQUERY=" << realAddress << "\n";
}

} // namespace

bool GatewayPlace::startServer()
{
    if (!server.start(testPlace().data + "/gateway"))
        return false;
    server_ = realAddress = "npsock32,127.0.0.1," + std::to_string(server.port());
    writeIni(server_);
    return true;
}

void GatewayPlace::setGateway(int32_t port) { gateway_ = "npsock32,127.0.0.1," + std::to_string(port); }

bool connectThrough(Client& client, const std::string& address)
{
    writeIni(address);
    bool ok = client.connect("sa", kAdminPassword);
    // Restored even when the login failed, so that later clients do not go through the gateway.
    writeIni(realAddress);
    return ok;
}

BulkLogin::BulkLogin(int32_t level, const std::string& through)
{
    int32_t one = 1;
    // Both properties have to be set before the login is sent.
    ct_con_props(client.connection(), VC_SET, VC_PROP_LEVEL, &level, 4, nullptr);
    ct_con_props(client.connection(), VC_SET, VC_PROP_BULK_LOGIN, &one, 4, nullptr);
    connected = through.empty() ? client.connect("sa", kAdminPassword) : connectThrough(client, through);
}

} // namespace kes::test
