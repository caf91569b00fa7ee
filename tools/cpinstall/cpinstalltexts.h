// cpinstall's messages, by number in its string table.
#ifndef KES_TOOLS_CPINSTALL_CPINSTALLTEXTS_H
#define KES_TOOLS_CPINSTALL_CPINSTALLTEXTS_H

#include <cstdint>
#include <string>

namespace cpinstall {

// The values are keys into the string table, so they are written out one by one: moving a line
// here changes nothing, while changing a value makes text() fetch another message.
enum Text : uint32_t {
    kUsageSyntaxError = 1,
    kUsageProgram = 2,
    kUsagePassword = 3,
    kUsageServer = 4,
    kUsageUser = 5,
    kPasswordPrompt = 6,
    kErrorFrame = 7,
    kCtxAllocFailed = 8,
    kInitFailed = 9,
    kClientCallbackFailed = 10,
    kServerCallbackFailed = 11,
    kConfigFailed = 12,
    kConAllocFailed = 13,
    kUserPropertyFailed = 14,
    kPasswordPropertyFailed = 15,
    kConnectFailed = 16,
    kNoVersion = 17,
    kNoVersionParts = 18,
    kNotKestrion = 19,
    kCannotLoad = 20,
    kVersionNotSupported = 21,
    kSupportedVersions = 22,
    kCloseFailed = 23,
    kConDropFailed = 24,
    kExitFailed = 25,
    kCtxDropFailed = 26,
    kNoMemory = 27,
    kNoDatabase = 28,
    kNoScriptFile = 29,
    kInputTooBig = 30,
    kInvalidInput = 31,
    kInstallFailed = 32,
    kInstalled = 33,
    kCmdAllocFailed = 34,
    kCommandFailed = 35,
    kSendFailed = 36,
    kCancelFailed = 37,
    kReadFailed = 38,
    // The numbering goes from 38 to 40, so a loop from kFirstText to kLastText meets one value
    // that has no name here.
    kClientMessageHeader = 40,
    kClientMessageNumber = 41,
    kClientMessageSeverity = 42,
    // Shared by client and server messages, which both end their numbered lines with the message's
    // own text.
    kMessageString = 43,
    kOsError = 44,
    kServerMessageShort = 45,
    kServerMessageHeader = 46,
    kServerMessageNumber = 47,
    kServerMessageState = 48,
    kServerMessageServer = 49,
    kServerMessageProcedure = 50,
};

inline constexpr Text kFirstText = kUsageSyntaxError;
// Has to follow the highest value when a message is added at the end.
inline constexpr Text kLastText = kServerMessageProcedure;

// The text, or empty for a number the table lacks.
std::string text(Text number);

} // namespace cpinstall

#endif
