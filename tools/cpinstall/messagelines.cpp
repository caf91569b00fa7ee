/*
 * Turns client messages, server messages and the program's own errors into finished text by
 * passing their values to templates from the string table. Nothing is written here; the caller
 * gets a string and decides where it goes.
 */
#include "tools/cpinstall/messagelines.h"

#include "tools/common/messageformat.h"
#include "tools/cpinstall/cpinstalltexts.h"

namespace cpinstall {
namespace {

using kestools::decimal;
using kestools::formatMessage;

// Takes one byte of the packed number. The cast to unsigned keeps the sign bit of a negative
// number out of the shift. For example, 0x01020304 gives 1, 2, 3 and 4 for shifts 24, 16, 8 and 0.
std::string bits(int32_t number, int shift) {
    return decimal((static_cast<uint32_t>(number) >> shift) & 0xff);
}

} // namespace

std::string clientMessageLines(const ClientMessage& message) {
    std::string out = text(kClientMessageHeader);
    out += formatMessage(text(kClientMessageNumber),
                         {bits(message.number, 24), bits(message.number, 16)});
    out += formatMessage(text(kClientMessageSeverity),
                         {bits(message.number, 8), bits(message.number, 0)});
    out += formatMessage(text(kMessageString), {message.text});
    if (message.osText)
        out += formatMessage(text(kOsError), {*message.osText});
    return out;
}

std::string serverMessageLines(const ServerMessage& message) {
    // Number 0 has the short form: the text alone, without severity, state, line, server or
    // procedure.
    if (message.number == 0)
        return formatMessage(text(kServerMessageShort), {message.text});
    if (message.number == 2409 || message.number == 2411 || message.number == 5701)
        return {};
    // The lines for server and procedure appear only when those names are given; the message text
    // comes last.
    std::string out = text(kServerMessageHeader);
    out += formatMessage(text(kServerMessageNumber),
                         {decimal(message.number), decimal(message.severity)});
    out += formatMessage(text(kServerMessageState), {decimal(message.state), decimal(message.line)});
    if (!message.server.empty())
        out += formatMessage(text(kServerMessageServer), {message.server});
    if (!message.procedure.empty())
        out += formatMessage(text(kServerMessageProcedure), {message.procedure});
    out += formatMessage(text(kMessageString), {message.text});
    return out;
}

std::string programErrorLines(const std::string& message) {
    return formatMessage(text(kErrorFrame), {message});
}

} // namespace cpinstall
