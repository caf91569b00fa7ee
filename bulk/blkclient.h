// The client-library calls that bulk copy makes, gathered in one table so
// that the whole library reaches the client library through it. The
// library's own table binds vclient; tests give a table that plays a server
// and records what the library sends.
#ifndef KES_BULK_BLKCLIENT_H
#define KES_BULK_BLKCLIENT_H

#include <cstdint>

#include "platform/client/clientcodes.h"
#include "platform/client/clientdataformat.h"

namespace bulk {

struct BlkClient {
    int32_t (*conProps)(ClientConnection*, int32_t action, int32_t property, void* buffer,
                        int32_t length, int32_t* outLength);
    int32_t (*config)(ClientContext*, int32_t action, int32_t property, void* buffer,
                      int32_t length, int32_t* outLength);
    int32_t (*callback)(ClientContext*, ClientConnection*, int32_t action, int32_t kind,
                        void* handler);
    int32_t (*locale)(ClientContext*, int32_t action, ClientLocale*, int32_t type, char* buffer,
                      int32_t length, int32_t* outLength);
    int32_t (*cmdAlloc)(ClientConnection*, ClientCommand**);
    int32_t (*cmdProps)(ClientCommand*, int32_t action, int32_t property, void* buffer,
                        int32_t length, int32_t* outLength);
    int32_t (*cmdDrop)(ClientCommand*);
    int32_t (*command)(ClientCommand*, int32_t kind, const void* text, int32_t length,
                       int32_t option);
    int32_t (*send)(ClientCommand*);
    int32_t (*results)(ClientCommand*, int32_t* resultType);
    int32_t (*resInfo)(ClientCommand*, int32_t kind, void* buffer, int32_t length,
                       int32_t* outLength);
    int32_t (*describe)(ClientCommand*, int32_t item, ClientDataFormat*);
    int32_t (*bind)(ClientCommand*, int32_t item, ClientDataFormat*, void* buffer,
                    int32_t* copied, int16_t* indicator);
    int32_t (*fetch)(ClientCommand*, int32_t type, int32_t offset, int32_t option,
                     int32_t* rowsRead);
    int32_t (*cancel)(ClientConnection*, ClientCommand*, int32_t kind);
    // A table of a client without these (a test double) may leave them
    // null: an operation that needs one then fails with message 3/14.
    int32_t (*sendData)(ClientCommand*, const void* buffer, int32_t length);
    int32_t (*options)(ClientConnection*, int32_t action, int32_t option, void* param,
                       int32_t length, int32_t* outLength);
    int32_t (*poll)(ClientContext*, ClientConnection*, int32_t milliseconds,
                    ClientConnection** connection, ClientCommand** command, int32_t* function,
                    int32_t* status);
    int32_t (*wakeup)(ClientConnection*, ClientCommand*, int32_t function, int32_t status);
    int32_t (*getData)(ClientCommand*, int32_t item, void* buffer, int32_t length,
                       int32_t* outLength);
};

// The table that binds vclient and vsupport.
const BlkClient& blkClientLibrary();

} // namespace bulk

// Allocates a descriptor that reaches the client library through `client`
// (blk_alloc uses blkClientLibrary()). The table must outlive the descriptor.
struct BlkDesc;
int32_t blkAllocWith(const bulk::BlkClient& client, ClientConnection* connection,
                     int32_t version, BlkDesc** result);

#endif
