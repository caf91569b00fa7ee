// What cpinstall writes for client-library and server messages, and for its
// own errors.
#ifndef KES_TOOLS_CPINSTALL_MESSAGELINES_H
#define KES_TOOLS_CPINSTALL_MESSAGELINES_H

#include <cstdint>
#include <optional>
#include <string>

namespace cpinstall {

struct ClientMessage {
    int32_t number = 0; // layer, origin, severity and number in bits 24-31, 16-23, 8-15, 0-7
    std::string text;
    std::optional<std::string> osText;
};

struct ServerMessage {
    int32_t number = 0;
    int32_t severity = 0;
    int32_t state = 0;
    int32_t line = 0;
    std::string server;    // empty when not given
    std::string procedure; // empty when not given
    std::string text;
};

std::string clientMessageLines(const ClientMessage& message);
// Empty for the messages that are not shown (2409, 2411, 5701).
std::string serverMessageLines(const ServerMessage& message);
// "\nCPINSTALL Error: <message>\n".
std::string programErrorLines(const std::string& message);

} // namespace cpinstall

#endif
