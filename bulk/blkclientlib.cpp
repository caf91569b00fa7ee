/*
 * Binds the table of client calls to the linked client library and allocates descriptors over it.
 * blk_alloc hands this table to blkAllocWith, so the operations of such a descriptor reach the
 * library through its pointers.
 */
#include "bulk/blkclient.h"
#include "bulk/bulkcp.h"
#include "platform/vrnexport.h"

#include "platform/client/clientlibrary.h"
#include "platform/client/supportlibrary.h"

namespace bulk {

const BlkClient& blkClientLibrary()
{
    // A local static is built once, on the first call, even when threads race for it. It lasts
    // until the program ends, which keeps the rule that the table outlives its descriptors.
    static const BlkClient library = {
        .conProps = ct_con_props,
        .config = ct_config,
        .callback = ct_callback,
        .locale = cs_locale,
        .cmdAlloc = ct_cmd_alloc,
        .cmdProps = ct_cmd_props,
        .cmdDrop = ct_cmd_drop,
        .command = ct_command,
        .send = ct_send,
        .results = ct_results,
        .resInfo = ct_res_info,
        .describe = ct_describe,
        .bind = ct_bind,
        .fetch = ct_fetch,
        .cancel = ct_cancel,
        // The stream's pieces are only read; the call's buffer is not const.
        .sendData = [](ClientCommand* command, const void* buffer, int32_t length) {
            return ct_send_data(command, const_cast<void*>(buffer), length);
        },
        .options = ct_options,
        .poll = ct_poll,
        .wakeup = ct_wakeup,
        .getData = ct_get_data,
    };
    return library;
}

} // namespace bulk

extern "C" VRN_EXPORT int32_t blk_alloc(ClientConnection* connection, int32_t version, BlkDesc** result)
{
    return blkAllocWith(bulk::blkClientLibrary(), connection, version, result);
}
