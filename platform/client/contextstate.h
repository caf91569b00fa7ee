// The context record both client libraries work on: vsupport creates it and
// keeps its support part; vclient fills the client part at ct_init. Both
// libraries are built from this one header, so they agree on its layout.
#ifndef KES_PLATFORM_CLIENT_CONTEXTSTATE_H
#define KES_PLATFORM_CLIENT_CONTEXTSTATE_H

#include <cstdint>
#include <string>
#include <vector>

#include "platform/client/clientcodes.h"
#include "platform/client/clientdataformat.h"
#include "platform/client/localedefault.h"

constexpr uint32_t kContextMagic = 0x4b435458;    // "KCTX"
constexpr uint32_t kLocaleMagic = 0x4b4c4f43;     // "KLOC"
constexpr uint32_t kConnectionMagic = 0x4b434f4e; // "KCON"
constexpr uint32_t kCommandMagic = 0x4b434d44;    // "KCMD"
constexpr uint32_t kDropped = 0xdeadbeef;

struct ClientLocale {
    uint32_t magic = kLocaleMagic;
    std::string language = "us_english";
    std::string charset = defaultClientCharset();
};

struct ClientContext {
    uint32_t magic = kContextMagic;
    int32_t version = 0;

    // Support library.
    bool diagQueueing = false;
    std::vector<ClientMessage> diag;
    ClientLocale* locale = nullptr; // chosen with cs_config 9125; owned by the caller
    int32_t noApiCheck = 0;
    uint8_t userData[16] = {};
    int32_t userDataLength = 0;

    // Client library.
    bool clientReady = false;
    int32_t clientVersion = 0;
    int32_t netio = VC_SYNC_IO;
    int32_t textLimit = 32768;
    int32_t loginTimeout = 60;
    int32_t queryTimeout = VC_NO_LIMIT;
    int32_t exposeFormats = 0;
    std::string addressFile;
    ClientMessageHandler clientHandler = nullptr;
    ServerMessageHandler serverHandler = nullptr;
    CompletionHandler completionHandler = nullptr;
    std::vector<ClientConnection*> connections;
    int32_t debugFlags = 0;
    int debugFd = -1;
};

// Posts a support-library message: queued once cs_diag initialised the
// queue, else given to the context's client-message handler.
void postSupportMessage(ClientContext* context, int32_t number, int32_t severity,
                        const std::string& text);

inline bool validContext(const ClientContext* c) { return c && c->magic == kContextMagic; }

#endif
