// Reporting the library's numbered errors to the application's
// client-message handler.
#ifndef KES_BULK_BLKERROR_H
#define KES_BULK_BLKERROR_H

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

struct BlkDesc;

namespace bulk {

enum BlkOrigin : int {
    blkOriginUser = 1,
    blkOriginData = 2,
    blkOriginClient = 3,
    blkOriginDescription = 7
};

constexpr int blkLayer = 1;

// The four-byte number of an error (layer 1).
uint32_t blkErrorNumber(int origin, int number);

// Builds the message from bulkcp.loc and hands it to the connection's (else
// the context's) client-message handler. Always answers 0 (BLK_FAIL).
int32_t blkError(BlkDesc* desc, int origin, int number,
                 std::initializer_list<std::string_view> params);

std::string blkNumber(int64_t value);

} // namespace bulk

#endif
