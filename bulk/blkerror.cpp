/*
 * Turns a numbered error into a message for the application's handler. blkError looks up the
 * handler, builds the text from one of the descriptor's two message sets and calls the handler
 * with a flag set on the descriptor, which the entry checks use to refuse nested calls. The number
 * passed on also encodes origin and severity, so both must agree with the message sections.
 * Reporting answers 0, which lets a caller report and fail in one return statement.
 */
#include "bulk/blkerror.h"

#include <charconv>
#include <cstring>
#include <vector>

#include "bulk/blkdesc.h"

namespace bulk {

namespace {

int severityOf(int origin, int number)
{
    if (origin == blkOriginUser || origin == blkOriginData)
        return VC_SEV_USAGE;
    // Numbers 22 and 23 are the exceptions: client error 14 gets communication severity, while
    // user error 14 is a usage error.
    if (origin == blkOriginClient && (number == 22 || number == 23))
        return VC_SEV_USAGE;
    return VC_SEV_COMMUNICATION;
}

// A user error whose number a client-library error also has takes its text
// from its own section, since texts are found by the number alone.
bool hasOwnUserText(int origin, int number)
{
    return origin == blkOriginUser && number == 18;
}

} // namespace

uint32_t blkErrorNumber(int origin, int number)
{
    return COM_ERRNUM(blkLayer, origin, severityOf(origin, number), number);
}

std::string blkNumber(int64_t value)
{
    // The longest int64_t takes 20 characters with its sign, so the conversion cannot run out of
    // room.
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    (void)ec;
    return std::string(digits, end);
}

int32_t blkError(BlkDesc* desc, int origin, int number,
                 std::initializer_list<std::string_view> params)
{
    if (desc == nullptr || desc->client == nullptr)
        return 0;
    const BlkClient& client = *desc->client;
    ClientMessageHandler handler = nullptr;
    if (client.callback != nullptr) {
        // The connection's handler wins; the context's is asked for only when the connection has
        // none.
        client.callback(nullptr, desc->connection, VC_GET, VC_CLIENTMSG_CB, &handler);
        if (handler == nullptr && desc->context != nullptr)
            client.callback(desc->context, nullptr, VC_GET, VC_CLIENTMSG_CB, &handler);
    }
    if (handler == nullptr)
        return 0;

    // The views may lack a terminator, as a counted table name does, so each is copied. The
    // pointers are taken after the vector is complete and stay valid through the call below.
    std::vector<std::string> owned(params.begin(), params.end());
    std::vector<const char*> texts;
    for (const std::string& s : owned)
        texts.push_back(s.c_str());
    ClientMessage message{};
    message.number = static_cast<int32_t>(blkErrorNumber(origin, number));
    message.severity = severityOf(origin, number);
    static_assert(sizeof message.text >= COM_ERRMSG_SIZE);
    const ComErrSet* messageTexts = hasOwnUserText(origin, number) && desc->userMessages != nullptr
                                    ? desc->userMessages : desc->messages;
    com_build_errmsg(messageTexts, static_cast<uint32_t>(message.number), texts.data(),
                     static_cast<int32_t>(texts.size()), message.text, &message.textLength);

    // Nested reports (a bulk call made from inside the handler) keep the
    // outer report's flag.
    uint32_t before = desc->descFlags & blkInMessageCallback;
    desc->descFlags |= blkInMessageCallback;
    handler(desc->context, desc->connection, &message);
    desc->descFlags = (desc->descFlags & ~blkInMessageCallback) | before;
    return 0;
}

} // namespace bulk
