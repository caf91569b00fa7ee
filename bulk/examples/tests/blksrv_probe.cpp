// Calls every server-side entry point of bulkcp32 on a descriptor that
// blk_init opened on the KESTRION entry, with a stand-in for a server thread,
// and prints what they answered, whether vserver is loaded, and how many
// messages came. The test runs it with and without libvserver.so beside
// the libraries.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "bulk/blksrv_api.h"
#include "platform/client/clientlibrary.h"
#include "platform/client/supportlibrary.h"

namespace {

int messages = 0;
int32_t onMessage(ClientContext*, ClientConnection*, ClientMessage*)
{
    ++messages;
    return VC_SUCCEED;
}

bool vserverLoaded()
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("libvserver") != std::string::npos)
            return true;
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    const char* password = std::getenv("KES_PROBE_PASSWORD");
    if (argc != 2 || password == nullptr)
        return 2;
    ClientContext* context = nullptr;
    ClientConnection* connection = nullptr;
    int32_t level = 7364, bulk = 1;
    cs_ctx_alloc(VC_VERSION_112, &context);
    ct_init(context, VC_VERSION_112);
    ct_callback(context, nullptr, VC_SET, VC_CLIENTMSG_CB, reinterpret_cast<void*>(&onMessage));
    ct_con_alloc(context, &connection);
    ct_con_props(connection, VC_SET, VC_PROP_USER, const_cast<char*>("sa"), VC_NULLTERM, nullptr);
    ct_con_props(connection, VC_SET, VC_PROP_PASSWORD, const_cast<char*>(password), VC_NULLTERM, nullptr);
    ct_con_props(connection, VC_SET, VC_PROP_LEVEL, &level, 4, nullptr);
    ct_con_props(connection, VC_SET, VC_PROP_BULK_LOGIN, &bulk, 4, nullptr);
    BlkDesc* desc = nullptr;
    if (ct_connect(connection, "KESTRION", VC_NULLTERM) != VC_SUCCEED) {
        std::printf("no connection\n");
        return 1;
    }
    if (blk_alloc(connection, BLK_VERSION_112, &desc) != BLK_SUCCEED ||
        blk_init(desc, BLK_IN, argv[1], VC_NULLTERM) != BLK_SUCCEED) {
        std::printf("blk_init failed\n");
        return 1;
    }
    // Zeroed memory where a server thread would be: no vserver routine
    // takes it for a session.
    static uint64_t thread[1 << 13];
    auto* t = reinterpret_cast<ServerThread*>(thread);
    static uint8_t rowMemory[4096];
    auto* row = reinterpret_cast<CS_BLK_ROW*>(rowMemory);
    CS_BLK_ROW* allocated = nullptr;
    char buffer[16];
    int32_t length = 0;
    std::printf("vserver=%d srvinit=%d getrow=%d colval=%d gettext=%d rowalloc=%d rowdrop=%d",
                vserverLoaded() ? 1 : 0, blk_srvinit(t, desc), blk_getrow(t, desc, row),
                blk_colval(t, desc, row, 1, buffer, sizeof buffer, &length),
                blk_gettext(t, desc, row, buffer, sizeof buffer, &length),
                blk_rowalloc(t, desc, &allocated), blk_rowdrop(t, desc, row));
    std::printf(" messages=%d\n", messages);
    blk_done(desc, CS_BLK_ALL, nullptr);
    blk_drop(desc);
    ct_close(connection, VC_FORCE_CLOSE);
    ct_con_drop(connection);
    ct_exit(context, VC_FORCE_EXIT);
    cs_ctx_drop(context);
    return 0;
}
